// Our reader and writer of Standard MIDI File chunks and events.
//
// The reader never trusts a length: chunk lengths, meta and sysex lengths and
// variable-length quantities (at most 4 bytes, 0x0FFFFFFF) are checked against the bytes
// that remain, a chunk's absolute tick may not pass kMaxSmfTick, and its texts follow
// "invalid SMF data: ". The writer encodes events with running status for channel messages
// and assembles the header and track chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "midi-core/smf_parse.hpp"

namespace midi_core::detail {

inline constexpr std::uint32_t kMaxVlq = 0x0FFFFFFF;

enum class FrameRate : std::uint8_t { Fps24, Fps25, Fps29, Fps30 };

struct SmfHeader {
  std::uint16_t format = 0;
  std::uint16_t track_count = 0;  // as declared
  bool metrical = true;
  std::uint16_t ticks_per_quarter = 0;  // metrical: 0 to 32767
  FrameRate frame_rate = FrameRate::Fps24;  // time code
  std::uint8_t subframes = 0;               // time code
};

struct SmfChunks {
  SmfHeader header;
  std::vector<std::span<const std::uint8_t>> tracks;  // the MTrk chunks' data, in order
};

// The header and the track chunks' data (other chunk types are skipped).
std::expected<SmfChunks, std::string> read_smf_chunks(std::span<const std::uint8_t> bytes);

// Decodes the events of one track chunk, one at a time. The chunk ends after its
// end-of-track event or at its last byte. An event whose absolute tick would pass
// kMaxSmfTick is refused.
class TrackEventReader {
 public:
  // chunk_number counts from 1 and only names the chunk in error texts.
  TrackEventReader(std::span<const std::uint8_t> chunk, std::size_t chunk_number)
      : data_(chunk), chunk_number_(chunk_number) {}

  // The next event, nothing at the end of the chunk, or the error text.
  std::expected<std::optional<SmfEvent>, std::string> next();

  // The absolute tick of the last event read (0 before the first).
  std::uint64_t tick() const { return tick_; }

 private:
  std::string error(const std::string& what) const;
  std::expected<std::uint32_t, std::string> read_vlq();

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  std::size_t chunk_number_;
  std::uint64_t tick_ = 0;
  int running_status_ = -1;
  bool ended_ = false;
};

// Encodes the events of one track chunk. Deltas are at most kMaxVlq (the caller bridges
// longer gaps).
class TrackChunkWriter {
 public:
  void channel_message(std::uint32_t delta, std::uint8_t status, std::uint8_t data1);
  void channel_message(std::uint32_t delta, std::uint8_t status, std::uint8_t data1,
                       std::uint8_t data2);
  void meta(std::uint32_t delta, std::uint8_t type, std::span<const std::uint8_t> data);

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  void vlq(std::uint32_t value);
  void status(std::uint8_t status);

  std::vector<std::uint8_t> bytes_;
  int running_status_ = -1;
};

// The header chunk (metrical division) followed by one MTrk chunk per track.
std::expected<std::vector<std::uint8_t>, std::string> write_smf_chunks(
    std::uint16_t format, std::uint16_t ticks_per_quarter,
    std::span<const std::vector<std::uint8_t>> tracks);

}  // namespace midi_core::detail
