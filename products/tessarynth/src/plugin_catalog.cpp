/*
 * Looks up interface text by its English wording in catalogue tables compiled into the program.
 * The English keys are hashed once, on first use, into a fixed table of entry numbers, and the
 * number found selects the same entry in the row of the wanted language. Text without an entry
 * comes back unchanged.
 */
#include "tessarynth/plugin_catalog.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

#include "plugin_catalog_table.hpp"

namespace tessarynth {
namespace {

constexpr std::size_t kSize = TESSARYNTH_CATALOGUE_SIZE;

// Row 0 is the English base, so language l sits at position l - 1. The table is built on the first
// call and shared afterwards.
const std::array<velt_kit::CatalogOverlay, velt_kit::kLanguageCount - 1>& overlays() {
  static const auto table = [] {
    std::array<velt_kit::CatalogOverlay, velt_kit::kLanguageCount - 1> out{};
    for (std::size_t l = 1; l < velt_kit::kLanguageCount; ++l)
      out[l - 1] = velt_kit::CatalogOverlay{velt_kit::tables::tessarynth_catalogue[l], static_cast<std::uint8_t>(l)};
    return out;
  }();
  return table;
}

// 64-bit FNV-1a. The cast to unsigned char keeps bytes above 0x7F from being sign-extended into
// the hash.
std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

// Open addressing over the English keys, at most a quarter full: slot -> entry + 1, 0 empty.
// Every language lists the keys in the English order (the generator checks it), so one
// index serves all ten.
constexpr std::size_t kSlots = [] {
  std::size_t n = 1;
  while (n < 4 * kSize) n *= 2;
  return n;
}();

struct Index {
  std::array<std::uint16_t, kSlots> slots{};
  Index() {
    for (std::size_t i = 0; i < kSize; ++i) {
      // A taken slot sends the entry to the next one, wrapping at the end. plugin_text must hash
      // and step in the same way to find it again.
      std::size_t s = fnv1a(velt_kit::tables::tessarynth_catalogue[0][i].key) & (kSlots - 1);
      while (slots[s] != 0) s = (s + 1) & (kSlots - 1);
      slots[s] = static_cast<std::uint16_t>(i + 1);
    }
  }
};
// Entry numbers are stored plus one in 16 bits, with 0 kept for an empty slot.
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

// A language outside the tables falls back to the English row. For unknown text the result is the
// caller's own view, so it lives only as long as the caller's string.
std::string_view plugin_text(velt_kit::Language language, std::string_view english) {
  const Index& idx = index();
  const auto l = static_cast<std::size_t>(language);
  const std::size_t row = l < velt_kit::kLanguageCount ? l : 0;
  for (std::size_t s = fnv1a(english) & (kSlots - 1);; s = (s + 1) & (kSlots - 1)) {
    const std::uint16_t at = idx.slots[s];
    if (at == 0) return english;
    const velt_kit::CatalogEntry& entry = velt_kit::tables::tessarynth_catalogue[0][at - 1];
    if (entry.key == english) return velt_kit::tables::tessarynth_catalogue[row][at - 1].text;
  }
}

}  // namespace tessarynth
