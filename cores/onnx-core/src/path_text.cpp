#include "onnx-core/path_text.hpp"

#include <cstddef>
#include <vector>

namespace onnx_core {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Range {
  unsigned char lo;
  unsigned char hi;
};

// Allowed ranges of the bytes after a lead byte (well-formed UTF-8: no overlong forms,
// no surrogates, nothing above U+10FFFF). Returns the number of continuation bytes, or -1
// for a byte that cannot start a sequence.
int sequence_ranges(unsigned char lead, Range (&next)[3]) noexcept {
  constexpr Range cont{0x80, 0xBF};
  if (lead >= 0xC2 && lead <= 0xDF) {
    next[0] = cont;
    return 1;
  }
  if (lead == 0xE0) {
    next[0] = {0xA0, 0xBF};
    next[1] = cont;
    return 2;
  }
  if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    next[0] = cont;
    next[1] = cont;
    return 2;
  }
  if (lead == 0xED) {
    next[0] = {0x80, 0x9F};
    next[1] = cont;
    return 2;
  }
  if (lead == 0xF0) {
    next[0] = {0x90, 0xBF};
    next[1] = cont;
    next[2] = cont;
    return 3;
  }
  if (lead >= 0xF1 && lead <= 0xF3) {
    next[0] = cont;
    next[1] = cont;
    next[2] = cont;
    return 3;
  }
  if (lead == 0xF4) {
    next[0] = {0x80, 0x8F};
    next[1] = cont;
    next[2] = cont;
    return 3;
  }
  return -1;
}

// Components of a path without empty ones and without "." after the first.
std::vector<std::string_view> components(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find('/', i);
    if (j == std::string_view::npos) j = text.size();
    const std::string_view part = text.substr(i, j - i);
    if (!part.empty() && !(part == "." && (!parts.empty() || i > 0))) parts.push_back(part);
    i = j + 1;
  }
  return parts;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(bytes[i]);
      ++i;
      continue;
    }
    Range next[3]{};
    const int need = sequence_ranges(lead, next);
    if (need < 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t good = 1;  // lead plus the continuation bytes that fit so far
    for (int k = 0; k < need; ++k) {
      const std::size_t at = i + 1 + static_cast<std::size_t>(k);
      if (at >= bytes.size()) break;
      const auto b = static_cast<unsigned char>(bytes[at]);
      if (b < next[k].lo || b > next[k].hi) break;
      ++good;
    }
    if (good == static_cast<std::size_t>(need) + 1) {
      out.append(bytes.substr(i, good));
    } else {
      out.append(kReplacement);  // one replacement for the maximal invalid subpart
    }
    i += good;
  }
  return out;
}

std::string display_path(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) noexcept {
  const std::string& x = a.native();
  const std::string& y = b.native();
  if (x == y) return true;
  const bool x_rooted = !x.empty() && x.front() == '/';
  const bool y_rooted = !y.empty() && y.front() == '/';
  if (x_rooted != y_rooted) return false;
  try {
    return components(x) == components(y);
  } catch (...) {
    return false;  // allocation failure: treat as different, the safe answer for a latch
  }
}

}  // namespace onnx_core
