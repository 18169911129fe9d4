// Paths in messages and path comparison.
//
// Paths are bytes on Linux and stay bytes wherever a file is opened or compared; only a
// message shows them as text, with every invalid UTF-8 sequence replaced by U+FFFD.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace onnx_core {

// The bytes as UTF-8 text: each maximal invalid subsequence becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// A path as shown in messages: lossy_utf8 of its bytes.
std::string display_path(const std::filesystem::path& path);

// Component-wise equality: repeated separators, a trailing separator and "." components
// after the first do not make two paths differ; a rooted path never equals a relative one.
// Nothing is resolved on disk.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) noexcept;

}  // namespace onnx_core
