// ByteSink: the writable, seekable byte sink the WAV and FLAC writers encode into.
//
// The writers write forward, then seek back once to fill in sizes (WAV) or the stream
// information (FLAC) and return to the end. Failures are DecodeError's IoError kind with the
// operating-system error.
//
// Threads: a sink is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "codec-core/decode_error.hpp"

namespace codec_core {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all bytes at the current position (overwriting what is there).
  virtual std::expected<void, DecodeError> write(std::span<const std::uint8_t> bytes) = 0;
  // The current position in bytes from the start of the sink.
  virtual std::expected<std::uint64_t, DecodeError> position() = 0;
  // Moves the position to an absolute byte offset.
  virtual std::expected<void, DecodeError> seek(std::uint64_t position) = 0;
  // Pushes buffered bytes to the underlying storage (does not fsync).
  virtual std::expected<void, DecodeError> flush() = 0;
};

// Bytes in memory; seeking past the end and writing there fills the gap with zeros.
class MemorySink final : public ByteSink {
 public:
  std::expected<void, DecodeError> write(std::span<const std::uint8_t> bytes) override;
  std::expected<std::uint64_t, DecodeError> position() override { return position_; }
  std::expected<void, DecodeError> seek(std::uint64_t position) override;
  std::expected<void, DecodeError> flush() override { return {}; }

  const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// A buffered writer over an open file descriptor (8 KiB unless told), starting at the
// descriptor's current offset. Bytes reach the file when the buffer fills, on seek and on
// flush; the destructor does not flush and never closes the descriptor.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(int fd, std::size_t capacity = 8192);
  std::expected<void, DecodeError> write(std::span<const std::uint8_t> bytes) override;
  std::expected<std::uint64_t, DecodeError> position() override;
  std::expected<void, DecodeError> seek(std::uint64_t position) override;
  std::expected<void, DecodeError> flush() override;

 private:
  std::expected<void, DecodeError> write_through(std::span<const std::uint8_t> bytes);

  int fd_;
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
  std::uint64_t file_position_ = 0;  // where buffer_[0] goes
};

}  // namespace codec_core
