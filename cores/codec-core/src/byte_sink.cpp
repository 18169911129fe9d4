/*
 * Provides two seekable byte outputs, one growing in memory and one buffering in front of a file
 * descriptor. FileSink keeps file_position_ for bytes already written and used_ for bytes still
 * waiting, and their sum is the logical position. Callers must flush at the end, since small
 * writes may only have reached the buffer.
 */
#include "codec-core/byte_sink.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace codec_core {

std::expected<void, DecodeError> MemorySink::write(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  // Writes overwrite in place and grow the storage only past its end: with 10 bytes stored and
  // position 8, writing 4 replaces two and resizes to 12.
  if (position_ + bytes.size() > bytes_.size()) bytes_.resize(position_ + bytes.size());
  std::memcpy(bytes_.data() + position_, bytes.data(), bytes.size());
  position_ += bytes.size();
  return {};
}

std::expected<void, DecodeError> MemorySink::seek(std::uint64_t position) {
  if (position > std::numeric_limits<std::size_t>::max()) {
    return std::unexpected(DecodeError::io_from_errno(EINVAL));
  }
  position_ = static_cast<std::size_t>(position);
  return {};
}

FileSink::FileSink(int fd, std::size_t capacity) : fd_(fd), buffer_(capacity == 0 ? 1 : capacity) {
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  file_position_ = at < 0 ? 0 : static_cast<std::uint64_t>(at);
}

std::expected<void, DecodeError> FileSink::write_through(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(DecodeError::io_from_errno(errno));
    }
    // A zero-byte result makes no progress, so it becomes EIO instead of looping forever.
    if (n == 0) return std::unexpected(DecodeError::io_from_errno(EIO));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    file_position_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::expected<void, DecodeError> FileSink::write(std::span<const std::uint8_t> bytes) {
  // With capacity 8192 and 8000 bytes waiting, 192 more fit exactly, while 193 force a flush first
  // and then start the emptied buffer. Spans of at least the full capacity skip the buffer.
  if (used_ + bytes.size() <= buffer_.size()) {
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {};
  }
  if (auto r = flush(); !r) return r;
  if (bytes.size() >= buffer_.size()) return write_through(bytes);
  std::memcpy(buffer_.data(), bytes.data(), bytes.size());
  used_ = bytes.size();
  return {};
}

std::expected<std::uint64_t, DecodeError> FileSink::position() { return file_position_ + used_; }

std::expected<void, DecodeError> FileSink::seek(std::uint64_t position) {
  // Waiting bytes belong at the old offset, so they must go out before the descriptor moves.
  if (auto r = flush(); !r) return r;
  if (position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return std::unexpected(DecodeError::io_from_errno(EINVAL));
  }
  if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) {
    return std::unexpected(DecodeError::io_from_errno(errno));
  }
  file_position_ = position;
  return {};
}

std::expected<void, DecodeError> FileSink::flush() {
  if (used_ == 0) return {};
  const std::size_t n = used_;
  used_ = 0;  // a failed flush drops the bytes: the writer fails and the file is discarded
  return write_through(std::span<const std::uint8_t>(buffer_.data(), n));
}

}  // namespace codec_core
