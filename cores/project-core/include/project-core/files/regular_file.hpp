// Reading a small file whole, for files a user or another program may have swapped for
// something else: opened non-blocking (a FIFO in its place never holds the caller), refused
// when it is not a regular file, and never read past `max_bytes`.
//
// Threads: safe anywhere; the call blocks only on the file's own reads.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "project-core/files/io_error.hpp"

namespace project_core {

// Failures of our own (os_error 0): InvalidInput "not a regular file", FileTooLarge "file
// too large" (larger than max_bytes when opened, or grown past it while read). Else the
// errno of the open, stat or read.
std::expected<std::string, IoError> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// Whether `e` is read_regular_file's own refusal of a file that is not regular, or too large.
inline bool is_not_regular_file(const IoError& e) { return e.os_error == 0 && e.kind == IoErrorKind::InvalidInput; }
inline bool is_file_too_large(const IoError& e) { return e.os_error == 0 && e.kind == IoErrorKind::FileTooLarge; }

}  // namespace project_core
