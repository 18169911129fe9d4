// The byte sources the decoder reads: an inspected file snapshot (a file whose length was
// fixed at open time, with an optional four-byte patch) and an in-memory copy, plus a
// cursor with the seek rules both entries share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "codec-core/decode_error.hpp"

namespace codec_core::detail {

inline constexpr std::string_view kSeekOutsideText =
    "audio decoder attempted to seek outside the inspected file snapshot";

// Four bytes that replace the file's bytes at `position` in every read.
struct SnapshotPatch {
  std::uint64_t position = 0;
  std::array<std::uint8_t, 4> bytes{};
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The inspected length; nothing past it is ever read.
  std::uint64_t length() const noexcept { return length_; }
  // Reads up to out.size() bytes at `position` (clamped to the length). Returns the count
  // read; 0 only at or past the length, or when the file shrank under us.
  virtual std::expected<std::size_t, DecodeError> read_at(std::uint64_t position,
                                                          std::span<std::uint8_t> out) = 0;

 protected:
  std::uint64_t length_ = 0;
};

// A regular file opened read-only. Opening never blocks: the file is opened non-blocking and
// anything but a regular file is refused before a byte is read (a FIFO cannot hang us).
class FileSnapshot final : public ByteSource {
 public:
  ~FileSnapshot() override;
  FileSnapshot(const FileSnapshot&) = delete;
  FileSnapshot& operator=(const FileSnapshot&) = delete;

  // Opens and checks the file; `max_bytes` refuses a longer file ("encoded byte count").
  static std::expected<std::unique_ptr<FileSnapshot>, DecodeError> open(
      const std::filesystem::path& path, std::uint64_t max_bytes);

  std::expected<std::size_t, DecodeError> read_at(std::uint64_t position,
                                                  std::span<std::uint8_t> out) override;
  void set_patch(const SnapshotPatch& patch) noexcept { patch_ = patch; }

 private:
  FileSnapshot() = default;
  int fd_ = -1;
  std::optional<SnapshotPatch> patch_;
};

class MemorySnapshot final : public ByteSource {
 public:
  explicit MemorySnapshot(std::vector<std::uint8_t> bytes) noexcept;
  std::expected<std::size_t, DecodeError> read_at(std::uint64_t position,
                                                  std::span<std::uint8_t> out) override;

 private:
  std::vector<std::uint8_t> bytes_;
};

// A read position over a source, with the snapshot's seek rules.
class SnapshotCursor {
 public:
  explicit SnapshotCursor(ByteSource& source) noexcept : source_(&source) {}

  std::uint64_t position() const noexcept { return position_; }
  std::uint64_t length() const noexcept { return source_->length(); }
  // Reads up to out.size() bytes; 0 at the end.
  std::expected<std::size_t, DecodeError> read(std::span<std::uint8_t> out);
  // Fills `out` completely; a short source is UnexpectedEof "failed to fill whole buffer".
  std::expected<void, DecodeError> read_exact(std::span<std::uint8_t> out);
  // whence: SEEK_SET, SEEK_CUR or SEEK_END. A target below 0, overflowing or past the
  // length is InvalidInput "audio decoder attempted to seek outside ...".
  std::expected<std::uint64_t, DecodeError> seek(std::int64_t offset, int whence);

 private:
  ByteSource* source_;
  std::uint64_t position_ = 0;
};

}  // namespace codec_core::detail
