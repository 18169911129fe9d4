/*
 * Gives the decoder bounded reads over a file or a byte vector. Each source fixes length_ when it
 * is set up, and read_at takes an explicit position and clamps to that length, so the sources
 * track no read offset. SnapshotCursor holds the offset, advances it by what read_at returns and
 * keeps seeks within the length. It points at its source without owning it, so the source must
 * outlive the cursor.
 */
#include "audio_snapshot.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace codec_core::detail {

FileSnapshot::~FileSnapshot() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::unique_ptr<FileSnapshot>, DecodeError> FileSnapshot::open(
    const std::filesystem::path& path, std::uint64_t max_bytes) {
  // O_NONBLOCK: opening a FIFO without a writer (or a device) must not block the worker;
  // the regular-file check below refuses it right after.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(DecodeError::io_from_errno(errno));
  // The snapshot takes the descriptor before any check runs, so each early return below closes it
  // through the destructor.
  std::unique_ptr<FileSnapshot> snapshot(new FileSnapshot());
  snapshot->fd_ = fd;

  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(DecodeError::io_from_errno(errno));
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(DecodeError::not_regular_file(path));
  }
  // Non-blocking mode was needed only for the open. A failure to clear it is ignored and the
  // snapshot is still returned.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

  const auto length = static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size);
  if (length > max_bytes) {
    return std::unexpected(DecodeError::limit("encoded byte count", length, max_bytes));
  }
  snapshot->length_ = length;
  return snapshot;
}

std::expected<std::size_t, DecodeError> FileSnapshot::read_at(std::uint64_t position,
                                                              std::span<std::uint8_t> out) {
  if (position >= length_ || out.empty()) return 0;
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), length_ - position));
  ssize_t got;
  do {
    // pread takes the position as an argument and leaves the descriptor's own offset alone. It may
    // return fewer than want bytes, so the patch below is bounded by the count actually read.
    got = ::pread(fd_, out.data(), want, static_cast<off_t>(position));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::unexpected(DecodeError::io_from_errno(errno));
  const auto n = static_cast<std::size_t>(got);
  if (patch_ && n > 0) {
    // Overlay the patch bytes that fall inside [position, position + n).
    for (std::size_t i = 0; i < patch_->bytes.size(); ++i) {
      // With a patch at 100 and 4 bytes read from 98, patch bytes 0 and 1 land in out[2] and
      // out[3]; bytes 2 and 3 fall past the read and are skipped.
      const std::uint64_t at = patch_->position + i;
      if (at >= position && at < position + n)
        out[static_cast<std::size_t>(at - position)] = patch_->bytes[i];
    }
  }
  return n;
}

MemorySnapshot::MemorySnapshot(std::vector<std::uint8_t> bytes) noexcept
    : bytes_(std::move(bytes)) {
  // Taken from the member, because the parameter has already been moved from.
  length_ = bytes_.size();
}

std::expected<std::size_t, DecodeError> MemorySnapshot::read_at(std::uint64_t position,
                                                                std::span<std::uint8_t> out) {
  if (position >= length_) return 0;
  const std::size_t n =
      static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), length_ - position));
  std::memcpy(out.data(), bytes_.data() + position, n);
  return n;
}

std::expected<std::size_t, DecodeError> SnapshotCursor::read(std::span<std::uint8_t> out) {
  auto got = source_->read_at(position_, out);
  if (got) position_ += *got;
  return got;
}

// Loops because one read may be short. On an error or early end, the bytes already read stay in
// out and the cursor stays advanced past them.
std::expected<void, DecodeError> SnapshotCursor::read_exact(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    auto got = read(out.subspan(filled));
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) {
      return std::unexpected(
          DecodeError::io(IoErrorKind::UnexpectedEof, std::string(kUnexpectedEofText)));
    }
    filled += *got;
  }
  return {};
}

std::expected<std::uint64_t, DecodeError> SnapshotCursor::seek(std::int64_t offset, int whence) {
  pcm_core::i128 base;
  switch (whence) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR: base = static_cast<pcm_core::i128>(position_); break;
    case SEEK_END: base = static_cast<pcm_core::i128>(source_->length()); break;
    default:
      base = -1;
      break;
  }
  const pcm_core::i128 target = base + offset;
  // The 128-bit sum cannot wrap for any 64-bit offset. base is tested by itself because an unknown
  // whence sets it to -1, and an offset of 5 would otherwise give a valid-looking target of 4. A
  // target equal to the length is allowed, and a refused seek leaves position_ unchanged.
  if (base < 0 || target < 0 || target > static_cast<pcm_core::i128>(source_->length())) {
    return std::unexpected(
        DecodeError::io(IoErrorKind::InvalidInput, std::string(kSeekOutsideText)));
  }
  position_ = static_cast<std::uint64_t>(target);
  return position_;
}

}  // namespace codec_core::detail
