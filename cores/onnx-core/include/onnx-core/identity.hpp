// OnnxRuntimeIdentity and SHA-256 measurement of files and bytes.
//
// A trusted artefact (the ONNX Runtime library, the pitch model) is identified by its byte
// length and its SHA-256 written as 64 lowercase hexadecimal digits. Files are hashed as a
// stream in 65536-byte chunks through one buffer, never read whole.
//
// Every function here may run on any thread; none keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

namespace onnx_core {

// The ONNX Runtime library file that a process binds. A value type, copied freely.
struct OnnxRuntimeIdentity {
  std::filesystem::path path;  // canonical absolute path (symbolic links resolved)
  std::string sha256;          // 64 lowercase hexadecimal digits
  std::uint64_t bytes = 0;     // file length

  friend bool operator==(const OnnxRuntimeIdentity&, const OnnxRuntimeIdentity&) = default;
};

// True when `bytes` is not 0 and `sha256` is exactly 64 characters of 0-9 or a-f
// (uppercase digits are invalid).
bool is_valid_identity(const OnnxRuntimeIdentity& identity) noexcept;

// True for exactly 64 characters of 0-9 or a-f.
bool is_lowercase_sha256(std::string_view text) noexcept;

// SHA-256 of a file's bytes as lowercase hex. Opens the file read-only and reads it to its
// end in chunks of at most 65536 bytes; the first open or read error is returned (a
// libcrypto failure as EIO). The file is closed on every path.
std::expected<std::string, std::error_code> sha256_file(const std::filesystem::path& path);

// The same for an already open descriptor, read from its current offset to its end. The
// descriptor stays open: the caller can go on to use the very file it measured.
std::expected<std::string, std::error_code> sha256_fd(int fd);

// SHA-256 of bytes in memory as lowercase hex; empty if libcrypto fails.
std::string sha256_hex(std::span<const std::byte> bytes);

}  // namespace onnx_core
