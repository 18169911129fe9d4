/*
 * Splits the bytes of a Standard MIDI File into header and track chunks, decodes a chunk event by
 * event, and does the reverse for writing. read_smf_chunks checks the declared lengths and hands
 * out views into the caller's bytes, which must outlive them. TrackEventReader walks one chunk,
 * carrying position, absolute tick and running status from one next() call to the following one.
 * TrackChunkWriter appends events to a buffer with its own running status, and write_smf_chunks
 * frames finished buffers as a file. Failures travel as plain strings.
 */
#include "smf_chunks.hpp"

#include <fmt/format.h>

#include <cstring>
#include <limits>

namespace midi_core::detail {

namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}
std::uint16_t be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace

// Only the framing is checked here; the contents of a track stay undecoded. A metrical division of
// 0 passes as well, so the caller has to refuse it.
std::expected<SmfChunks, std::string> read_smf_chunks(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8 || std::memcmp(bytes.data(), "MThd", 4) != 0) {
    return std::unexpected(std::string("the file does not start with an MThd header chunk"));
  }
  const std::uint32_t header_length = be32(bytes.data() + 4);
  if (header_length < 6) {
    return std::unexpected(fmt::format("the header chunk holds {} bytes, expected 6", header_length));
  }
  // The size is at least 8 at this point, so the subtraction cannot wrap. Header bytes beyond the
  // sixth are accepted and skipped through header_length.
  if (header_length > bytes.size() - 8) {
    return std::unexpected(std::string("the header chunk runs past the end of the file"));
  }
  SmfChunks chunks;
  SmfHeader& h = chunks.header;
  const std::uint8_t* p = bytes.data() + 8;
  h.format = be16(p);
  h.track_count = be16(p + 2);
  const std::uint16_t division = be16(p + 4);
  if (h.format > 2) return std::unexpected(fmt::format("unknown file format {}", h.format));
  if (h.format == 0 && h.track_count != 1) {
    return std::unexpected(
        fmt::format("a format 0 file holds exactly one track, this one declares {}", h.track_count));
  }
  if ((division & 0x8000) == 0) {
    h.metrical = true;
    h.ticks_per_quarter = division;
  } else {
    h.metrical = false;
    // The high byte is the negative frame rate in two's complement.
    const int fps = 256 - (division >> 8);
    // For example, division 0xE728 has the high byte 0xE7 = 231, giving 256 - 231 = 25 frames per
    // second, and the low byte 0x28 gives 40 subframes.
    switch (fps) {
      case 24: h.frame_rate = FrameRate::Fps24; break;
      case 25: h.frame_rate = FrameRate::Fps25; break;
      case 29: h.frame_rate = FrameRate::Fps29; break;
      case 30: h.frame_rate = FrameRate::Fps30; break;
      default:
        return std::unexpected(fmt::format("unknown time-code frame rate {} in the division", fps));
    }
    h.subframes = static_cast<std::uint8_t>(division & 0xFF);
  }

  // Chunks after the header: MTrk chunks in order, any other chunk type skipped.
  std::size_t pos = 8 + std::size_t{header_length};
  // A chunk takes at least 8 bytes, so the bytes left cap the reservation: a tiny file declaring
  // 65535 tracks cannot force a large allocation.
  chunks.tracks.reserve(std::min<std::size_t>(h.track_count, (bytes.size() - pos) / 8));
  // Only MTrk chunks count towards the declared number, and reading stops once it is reached, so
  // trailing bytes are ignored. pos never passes the end of the file, because each length is
  // checked before it is added.
  while (chunks.tracks.size() < h.track_count) {
    const std::size_t remaining = bytes.size() - pos;
    if (remaining < 8) {
      return std::unexpected(fmt::format("the file ends after {} of {} declared track chunks",
                                         chunks.tracks.size(), h.track_count));
    }
    const std::uint32_t length = be32(bytes.data() + pos + 4);
    if (length > remaining - 8) {
      return std::unexpected(fmt::format("a chunk declares {} bytes but only {} remain", length,
                                         remaining - 8));
    }
    if (std::memcmp(bytes.data() + pos, "MTrk", 4) == 0) {
      chunks.tracks.push_back(bytes.subspan(pos + 8, length));
    }
    pos += 8 + std::size_t{length};
  }
  return chunks;
}

std::string TrackEventReader::error(const std::string& what) const {
  return fmt::format("track chunk {}: {}", chunk_number_, what);
}

// Each byte gives seven bits, high group first, and a clear top bit marks the last one: 0x81 0x48
// gives (1 << 7) | 0x48 = 200. Four bytes hold at most 0x0FFFFFFF, so the value cannot overflow.
std::expected<std::uint32_t, std::string> TrackEventReader::read_vlq() {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= data_.size()) return std::unexpected(error("an event runs past the end of the chunk"));
    const std::uint8_t b = data_[pos_++];
    value = (value << 7) | (b & 0x7Fu);
    if ((b & 0x80) == 0) return value;
  }
  return std::unexpected(error("a variable-length quantity is longer than 4 bytes"));
}

// An empty optional means the chunk is finished, either by an end-of-track event or simply because
// its bytes ran out between events. An error leaves the position inside the failed event, so
// reading cannot sensibly resume after one.
std::expected<std::optional<SmfEvent>, std::string> TrackEventReader::next() {
  if (ended_ || pos_ >= data_.size()) return std::optional<SmfEvent>{};
  SmfEvent event;
  auto delta = read_vlq();
  if (!delta) return std::unexpected(delta.error());
  event.delta = *delta;
  // The writer cannot put a later tick in a file, and summing unchecked deltas lets a few
  // kilobytes claim hundreds of billions of ticks.
  tick_ += *delta;
  if (tick_ > kMaxSmfTick) {
    return std::unexpected(error(fmt::format(
        "an event lies at tick {}, past the last tick a file can hold ({})", tick_, kMaxSmfTick)));
  }
  if (pos_ >= data_.size()) return std::unexpected(error("an event runs past the end of the chunk"));

  std::uint8_t status = data_[pos_];
  if (status >= 0x80) {
    ++pos_;
  } else if (running_status_ >= 0) {
    // The byte just seen is already data, so the position stays on it and take() reads it again as
    // the first data byte.
    status = static_cast<std::uint8_t>(running_status_);
  } else {
    return std::unexpected(error(fmt::format("data byte 0x{:02X} without a running status", status)));
  }

  auto take = [&](std::size_t n) -> std::expected<std::span<const std::uint8_t>, std::string> {
    // Comparing with the bytes left, rather than adding n to the position, keeps a huge declared
    // length from overflowing the check.
    if (n > data_.size() - pos_) return std::unexpected(error("an event runs past the end of the chunk"));
    auto out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  };

  if (status < 0xF0) {
    // Only channel messages set the running status. Meta and SysEx events leave it alone, so a
    // data byte after them still continues the last channel message.
    running_status_ = status;
    const std::uint8_t type = status >> 4;
    const std::size_t count = (type == 0xC || type == 0xD) ? 1 : 2;
    auto data = take(count);
    if (!data) return std::unexpected(data.error());
    for (std::uint8_t b : *data) {
      if (b >= 0x80) {
        return std::unexpected(error(fmt::format("data byte 0x{:02X} has its high bit set", b)));
      }
    }
    event.channel = status & 0x0F;
    event.data1 = (*data)[0];
    event.data2 = count == 2 ? (*data)[1] : 0;
    switch (type) {
      case 0x8: event.kind = SmfEventKind::NoteOff; break;
      // A note-on with velocity 0 is passed on as NoteOn; treating it as a release is left to the
      // consumer.
      case 0x9: event.kind = SmfEventKind::NoteOn; break;
      case 0xA: event.kind = SmfEventKind::KeyPressure; break;
      case 0xB: event.kind = SmfEventKind::Controller; break;
      case 0xC: event.kind = SmfEventKind::ProgramChange; break;
      case 0xD: event.kind = SmfEventKind::ChannelPressure; break;
      default: event.kind = SmfEventKind::PitchBend; break;
    }
    return event;
  }

  if (status == 0xFF) {
    auto type = take(1);
    if (!type) return std::unexpected(type.error());
    auto length = read_vlq();
    if (!length) return std::unexpected(length.error());
    auto data = take(*length);
    if (!data) return std::unexpected(data.error());
    const std::uint8_t meta = (*type)[0];
    // Returns the error text on a mismatch and nothing when the length fits. The fixed indexes
    // into data below rely on this check coming first.
    auto expect_length = [&](std::size_t n, const char* what) -> std::optional<std::string> {
      if (data->size() == n) return std::nullopt;
      return error(fmt::format("{} event holds {} bytes, expected {}", what, data->size(), n));
    };
    switch (meta) {
      case 0x03:
        event.kind = SmfEventKind::TrackName;
        event.text = *data;
        break;
      case 0x51:
        if (auto bad = expect_length(3, "a tempo")) return std::unexpected(*bad);
        event.kind = SmfEventKind::Tempo;
        // Three bytes, high one first: 07 A1 20 gives 0x07A120 = 500000 microseconds per quarter.
        event.tempo = (std::uint32_t{(*data)[0]} << 16) | (std::uint32_t{(*data)[1]} << 8) | (*data)[2];
        break;
      case 0x58:
        if (auto bad = expect_length(4, "a time-signature")) return std::unexpected(*bad);
        event.kind = SmfEventKind::TimeSignature;
        event.data1 = (*data)[0];
        // This is the exponent of the denominator, not the note value: 6/8 arrives as 6 and 3.
        event.data2 = (*data)[1];
        break;
      case 0x2F:
        if (auto bad = expect_length(0, "an end-of-track")) return std::unexpected(*bad);
        event.kind = SmfEventKind::EndOfTrack;
        ended_ = true;  // bytes after it are not events
        break;
      default: event.kind = SmfEventKind::OtherMeta; break;
    }
    return event;
  }

  if (status == 0xF0 || status == 0xF7) {
    auto length = read_vlq();
    if (!length) return std::unexpected(length.error());
    // The payload is measured and stepped over but not kept, so that the next event starts at the
    // right byte.
    auto data = take(*length);
    if (!data) return std::unexpected(data.error());
    event.kind = SmfEventKind::SysEx;
    return event;
  }

  return std::unexpected(error(fmt::format("status byte 0x{:02X} cannot appear in a file", status)));
}

// ---- writing ----

void TrackChunkWriter::vlq(std::uint32_t value) {
  // Groups are collected low first and written in reverse, with the top bit set on all but the
  // last: 200 becomes 0x81 0x48. The value must not exceed 0x0FFFFFFF, since only four groups are
  // kept.
  std::uint8_t groups[4];
  int n = 0;
  do {
    groups[n++] = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0 && n < 4);
  while (n > 1) bytes_.push_back(static_cast<std::uint8_t>(groups[--n] | 0x80));
  bytes_.push_back(groups[0]);
}

void TrackChunkWriter::status(std::uint8_t status) {
  // A repeated status byte is left out, as the reader can supply it from the previous message.
  if (running_status_ != status) bytes_.push_back(status);
  running_status_ = status;
}

void TrackChunkWriter::channel_message(std::uint32_t delta, std::uint8_t status_byte,
                                       std::uint8_t data1) {
  vlq(delta);
  status(status_byte);
  bytes_.push_back(data1);
}

void TrackChunkWriter::channel_message(std::uint32_t delta, std::uint8_t status_byte,
                                       std::uint8_t data1, std::uint8_t data2) {
  channel_message(delta, status_byte, data1);
  bytes_.push_back(data2);
}

void TrackChunkWriter::meta(std::uint32_t delta, std::uint8_t type,
                            std::span<const std::uint8_t> data) {
  vlq(delta);
  bytes_.push_back(0xFF);
  bytes_.push_back(type);
  vlq(static_cast<std::uint32_t>(data.size()));
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  running_status_ = -1;  // readers may drop running status after a meta event
}

std::expected<std::vector<std::uint8_t>, std::string> write_smf_chunks(
    std::uint16_t format, std::uint16_t ticks_per_quarter,
    std::span<const std::vector<std::uint8_t>> tracks) {
  if (tracks.size() > std::numeric_limits<std::uint16_t>::max()) {
    return std::unexpected(fmt::format("{} track chunks do not fit in the header", tracks.size()));
  }
  // Bit 15 of the division marks time code, so a larger value would be read back as a frame rate.
  if (ticks_per_quarter == 0 || ticks_per_quarter > 0x7FFF) {
    return std::unexpected(fmt::format("{} ticks per quarter is not a metrical division", ticks_per_quarter));
  }
  // 14 bytes are the MThd chunk: 8 of chunk header and 6 of data.
  std::size_t total = 14;
  for (const auto& track : tracks) {
    if (track.size() > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(fmt::format("a track chunk of {} bytes is too long", track.size()));
    }
    total += 8 + track.size();
  }
  std::vector<std::uint8_t> out;
  out.reserve(total);
  out.insert(out.end(), {'M', 'T', 'h', 'd'});
  put32(out, 6);
  put16(out, format);
  put16(out, static_cast<std::uint16_t>(tracks.size()));
  put16(out, ticks_per_quarter);
  for (const auto& track : tracks) {
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    put32(out, static_cast<std::uint32_t>(track.size()));
    // The bytes are copied as they are, so each buffer must already hold its end-of-track event.
    out.insert(out.end(), track.begin(), track.end());
  }
  return out;
}

}  // namespace midi_core::detail
