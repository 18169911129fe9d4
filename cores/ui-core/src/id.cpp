#include "ui-core/id.hpp"

#include <cstring>

namespace ui_core {
namespace {

// FNV-1a over a tagged encoding (the tag keeps a text "3" apart from the number 3), then
// the splitmix64 finaliser to spread the bits. Fixed forever: persisted ids depend on it.
constexpr std::uint64_t kOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kPrime = 0x100000001b3ull;
enum Tag : unsigned char { kText = 1, kNumber = 2, kTuple = 3 };

struct Hasher {
  std::uint64_t h = kOffset;
  void byte(unsigned char b) { h = (h ^ b) * kPrime; }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) byte(static_cast<unsigned char>(v >> (8 * i)));
  }
  void text(std::string_view s) {
    u64(s.size());
    for (const char c : s) byte(static_cast<unsigned char>(c));
  }
  Id finish() const {
    std::uint64_t z = h;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    return Id{z == 0 ? 1 : z};
  }
};

Hasher start(Id parent, Tag tag) {
  Hasher h;
  h.u64(parent.value);
  h.byte(tag);
  return h;
}

}  // namespace

IdText::IdText(std::string_view text) noexcept {
  // P to the number of bytes Hasher::text feeds, then their sum for each low byte.
  for (std::uint64_t k = 0; k < 8 + text.size(); ++k) power_ *= kPrime;
  for (unsigned low = 0; low < 256; ++low) {
    Hasher h;
    h.h = low;
    h.text(text);
    sums_[low] = h.h - low * power_;
  }
}

Id Id::child(const IdText& text) const noexcept {
  Hasher h = start(*this, kText);
  h.h = text.apply(h.h);
  return h.finish();
}

Id Id::child(const IdText& text, std::int64_t number) const noexcept {
  Hasher h = start(*this, kTuple);
  h.h = text.apply(h.h);
  h.u64(static_cast<std::uint64_t>(number));
  return h.finish();
}

Id Id::global(std::string_view text) noexcept { return kNoId.child(text); }

Id Id::child(std::string_view text) const noexcept {
  Hasher h = start(*this, kText);
  h.text(text);
  return h.finish();
}

Id Id::child(std::int64_t number) const noexcept {
  Hasher h = start(*this, kNumber);
  h.u64(static_cast<std::uint64_t>(number));
  return h.finish();
}

Id Id::child(std::string_view text, std::int64_t number) const noexcept {
  Hasher h = start(*this, kTuple);
  h.text(text);
  h.u64(static_cast<std::uint64_t>(number));
  return h.finish();
}

}  // namespace ui_core
