// libFuzzer target: file_path_from_uri on arbitrary text. A path it accepts must be absolute,
// hold no NUL byte, and come back unchanged when written out fully escaped and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "portal-core/file_uri.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view uri(reinterpret_cast<const char*>(data), size);
  const auto path = portal_core::file_path_from_uri(uri);
  if (!path) {
    if (path.error().text.empty()) std::abort();
    return 0;
  }
  const std::string& s = path->native();
  if (!path->is_absolute() || s.find('\0') != std::string::npos) std::abort();
  std::string escaped = "file://";
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/') {
      escaped.push_back('/');
    } else {
      escaped.push_back('%');
      escaped.push_back(kHex[byte >> 4]);
      escaped.push_back(kHex[byte & 15]);
    }
  }
  const auto again = portal_core::file_path_from_uri(escaped);
  if (!again || *again != *path) std::abort();
  return 0;
}
