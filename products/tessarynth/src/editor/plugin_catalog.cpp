#include "tessarynth/editor/plugin_catalog.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "plugin_catalog_table.hpp"

namespace tessarynth {
namespace {

constexpr std::size_t kSize = TESSARYNTH_CATALOGUE_SIZE;

const std::array<velt_kit::CatalogOverlay, velt_kit::kLanguageCount - 1>& overlays() {
  static const auto table = [] {
    std::array<velt_kit::CatalogOverlay, velt_kit::kLanguageCount - 1> out{};
    for (std::size_t l = 1; l < velt_kit::kLanguageCount; ++l)
      out[l - 1] = velt_kit::CatalogOverlay{velt_kit::tables::tessarynth_catalogue[l], static_cast<std::uint8_t>(l)};
    return out;
  }();
  return table;
}

// Eight bytes a step (the keys are short English phrases); any hash would do, this one is
// cheap enough that a lookup costs about what an unordered_map's does.
std::uint64_t key_hash(std::string_view s) {
  constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = k ^ s.size();
  const char* p = s.data();
  std::size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * k;
    h ^= h >> 32;
  }
  // The tail: the last eight bytes again when the key has them (a fixed-size load), else
  // byte by byte.
  std::uint64_t w = 0;
  if (n > 0 && s.size() >= 8) {
    std::memcpy(&w, s.data() + s.size() - 8, 8);
  } else {
    for (std::size_t i = 0; i < n; ++i) w |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  }
  return (h ^ w) * k;  // the high bits are the well-mixed ones
}

// Open addressing over the English keys, at most a quarter full: slot -> entry + 1, 0 empty.
// Every language lists the keys in the English order (the generator checks it), so one
// index serves all ten.
constexpr std::size_t kSlots = [] {
  std::size_t n = 1;
  while (n < 4 * kSize) n *= 2;
  return n;
}();
constexpr int kSlotBits = std::countr_zero(kSlots);
std::size_t home_slot(std::string_view key) { return static_cast<std::size_t>(key_hash(key) >> (64 - kSlotBits)); }

struct Index {
  std::array<std::uint16_t, kSlots> slots{};
  Index() {
    for (std::size_t i = 0; i < kSize; ++i) {
      std::size_t s = home_slot(velt_kit::tables::tessarynth_catalogue[0][i].key);
      while (slots[s] != 0) s = (s + 1) & (kSlots - 1);
      slots[s] = static_cast<std::uint16_t>(i + 1);
    }
  }
};
static_assert(kSize < 65535);

const Index& index() {
  static const Index built;
  return built;
}

}  // namespace

std::span<const velt_kit::CatalogEntry> plugin_catalog_base() { return velt_kit::tables::tessarynth_catalogue[0]; }

std::span<const velt_kit::CatalogOverlay> plugin_catalog_overlays() { return overlays(); }

velt_kit::Catalog plugin_catalog(velt_kit::Language language) {
  return velt_kit::Catalog{plugin_catalog_base(), overlays(), static_cast<std::uint8_t>(language)};
}

std::string_view plugin_text(velt_kit::Language language, std::string_view english) {
  const Index& idx = index();
  const auto l = static_cast<std::size_t>(language);
  const std::size_t row = l < velt_kit::kLanguageCount ? l : 0;
  for (std::size_t s = home_slot(english);; s = (s + 1) & (kSlots - 1)) {
    const std::uint16_t at = idx.slots[s];
    if (at == 0) return english;
    const velt_kit::CatalogEntry& entry = velt_kit::tables::tessarynth_catalogue[0][at - 1];
    if (entry.key == english) return velt_kit::tables::tessarynth_catalogue[row][at - 1].text;
  }
}

}  // namespace tessarynth
