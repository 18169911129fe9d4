/*
 * Turns the address a file chooser hands back into an absolute local path, or into an error with
 * one fixed text per kind of fault. The raw bytes, scheme, host and query are checked on the still
 * encoded address; only then are percent escapes decoded and the finished path checked again. No
 * state is kept between calls, and the first check that fails decides which text the caller sees.
 */
#include "portal-core/file_uri.hpp"

#include <optional>
#include <string>

namespace portal_core {
namespace {

constexpr const char* kNotFile = "the file chooser returned something other than a file:// address";
constexpr const char* kRemote = "the file chooser returned a file on another computer";
constexpr const char* kNotAbsolute = "the file chooser returned a path that is not absolute";
constexpr const char* kQuery = "the file chooser returned an address with a query or fragment";
constexpr const char* kBadEscape = "the file chooser returned an address with a bad percent escape";
constexpr const char* kNul = "the file chooser returned an address with a NUL byte";
constexpr const char* kControl = "the file chooser returned an address with a control character";

std::unexpected<PortalError> refuse(const char* text) { return std::unexpected(PortalError{text}); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

}  // namespace

std::expected<std::filesystem::path, PortalError> file_path_from_uri(std::string_view uri) {
  for (const char c : uri) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as below 0x20;
    // the cast lets them through.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0) return refuse(kNul);
    if (byte < 0x20 || byte == 0x7f) return refuse(kControl);
  }
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size() || !equals_ignoring_case(uri.substr(0, kScheme.size()), kScheme))
    return refuse(kNotFile);
  const std::string_view rest = uri.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && !equals_ignoring_case(host, "localhost")) return refuse(kRemote);
  if (slash == std::string_view::npos) return refuse(kNotAbsolute);
  const std::string_view encoded = rest.substr(slash);
  // Looked for before decoding, so %3F and %23 still pass as part of a file name.
  if (encoded.find_first_of("?#") != std::string_view::npos) return refuse(kQuery);

  std::string path;
  path.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      path.push_back(encoded[i]);
      continue;
    }
    if (i + 2 >= encoded.size()) return refuse(kBadEscape);
    const auto high = hex_digit(encoded[i + 1]);
    const auto low = hex_digit(encoded[i + 2]);
    if (!high || !low) return refuse(kBadEscape);
    // For example %C3 gives 12 * 16 + 3 = 195. A decoded control character such as %0A is kept;
    // only zero is refused.
    const int byte = *high * 16 + *low;
    if (byte == 0) return refuse(kNul);
    path.push_back(static_cast<char>(static_cast<unsigned char>(byte)));
    i += 2;
  }
  // Checked on what we hand on, not on what we parsed.
  std::filesystem::path out(std::move(path));
  if (!out.is_absolute()) return refuse(kNotAbsolute);
  return out;
}

}  // namespace portal_core
