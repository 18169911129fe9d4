/*
 * Reads a whole regular file into a string and refuses one above a byte cap, judged first by its
 * stated size and then by what the reads deliver.
 */
#include "project-core/files/regular_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "project-core/files/unique_fd.hpp"

namespace project_core {

std::expected<std::string, IoError> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  auto fd = open_read_only(path);
  if (!fd) return std::unexpected(io_error_from_errno(fd.error()));
  struct stat st {};
  // Asks the open descriptor, not the path, so type and size belong to the very file being read.
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(io_error_from_errno(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(io_error(IoErrorKind::InvalidInput, "not a regular file"));
  const auto too_large = [] { return std::unexpected(io_error(IoErrorKind::FileTooLarge, "file too large")); };
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();
  // One byte more than allowed tells a file that grew past the cap while it was read.
  std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t have = 0;
  for (;;) {
    // The full buffer doubles, but stops at max_bytes + 1. With a cap of 10 and a stated size of 4
    // it goes from 5 to 10 to 11 bytes, and 11 bytes read is too large.
    if (have == bytes.size()) {
      if (have > max_bytes) return too_large();
      bytes.resize(std::min<std::uint64_t>(max_bytes + 1, bytes.size() * 2));
    }
    const ssize_t n = ::read(fd->get(), bytes.data() + have, bytes.size() - have);
    // End of file decides, not the stated size, which may be too high or too low.
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(io_error_from_errno(errno));
    }
    have += static_cast<std::size_t>(n);
  }
  if (have > max_bytes) return too_large();
  bytes.resize(have);
  return bytes;
}

}  // namespace project_core
