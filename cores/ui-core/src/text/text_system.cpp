// Sections:
//   sizes and fonts
//   the layout cache's keys and entries
//   shaped glyphs and clusters
//   fonts and caches
//   sized fonts
//   shaping
//   laying out paragraphs
//   the public calls

#include <hb.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "text/embedded_fonts.hpp"
#include "text/line_break_internal.hpp"
#include "ui-core/text.hpp"
#include "ui-core/utf8.hpp"

namespace ui_core {
namespace {

// ---- sizes and fonts ----

constexpr float kDefaultSize = 14.0f;
constexpr float kMaxSize = 1000.0f;
constexpr int kSubpixel = 64;  // HarfBuzz units per point

}  // namespace

// In detail rather than the anonymous namespace: TextSystem::Impl, a class with linkage, holds
// these and the types in the detail blocks below.
namespace detail {

// One added font: HarfBuzz's face and a parent font carrying the variation coordinates.
struct Font {
  std::string name;
  FontData data;
  hb_face_t* face = nullptr;
  hb_font_t* font = nullptr;
  std::vector<hb_variation_t> variations;
};

}  // namespace detail

namespace {

std::vector<hb_variation_t> hb_variations(const std::vector<FontVariation>& vs) {
  std::vector<hb_variation_t> out;
  for (const FontVariation& v : vs) {
    if (!std::isfinite(v.value)) continue;
    out.push_back({HB_TAG(v.tag[0], v.tag[1], v.tag[2], v.tag[3]), v.value});
  }
  return out;
}

}  // namespace

namespace detail {

// ---- the layout cache's keys and entries ----

// Keys are looked up by view (no allocation for a cached label) and stored owning.
struct KeyView {
  std::string_view text;
  float size;
  FontFamily family;
  float wrap;
};
struct Key {
  std::string text;
  float size;
  FontFamily family;
  float wrap;
  KeyView view() const { return {text, size, family, wrap}; }
};
struct KeyHash {
  using is_transparent = void;
  // The sizes are mixed as bits (std::hash<float> hashes bytes again); +0 and -0 compare
  // equal, so they hash alike.
  static std::uint64_t bits(float v) { return v == 0.0f ? 0u : std::bit_cast<std::uint32_t>(v); }
  std::size_t operator()(const KeyView& k) const noexcept {
    std::size_t h = std::hash<std::string_view>{}(k.text);
    const std::uint64_t sizes = (bits(k.size) << 32 | bits(k.wrap)) * 0x9E3779B97F4A7C15ull;
    h ^= sizes + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h ^ static_cast<std::size_t>(k.family.index);
  }
  std::size_t operator()(const Key& k) const noexcept { return (*this)(k.view()); }
};
struct KeyEqual {
  using is_transparent = void;
  static KeyView v(const Key& k) { return k.view(); }
  static KeyView v(const KeyView& k) { return k; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    const KeyView x = v(a), y = v(b);
    return x.text == y.text && x.size == y.size && x.family == y.family && x.wrap == y.wrap;
  }
};

}  // namespace detail

namespace {

// Valid UTF-8 needs no copy; most labels are ASCII.
bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i == s.size() || utf8_is_valid(s.substr(i));
}

bool is_space_at(std::string_view s, std::uint32_t byte) {
  if (byte >= s.size()) return false;
  const char c = s[byte];
  return c == ' ' || c == '\t' || s.substr(byte, 3) == "\xE3\x80\x80";
}

}  // namespace

namespace detail {

struct Entry {
  std::shared_ptr<const LaidOutText> layout;
  std::uint32_t idle = 0;  // frames ended since it was last asked for
};

// Entries found lately, by a hash of the text's length and ends and the sizes: most labels
// are found again there without hashing the whole text or walking a bucket. Map nodes stay
// put until erased; every erase forgets the lot.
struct RecentEntry {
  const Key* key = nullptr;
  Entry* entry = nullptr;
};

}  // namespace detail

namespace {

constexpr std::size_t kRecentEntries = 256;

std::size_t text_system_recent_slot(const detail::KeyView& k) {
  const std::string_view t = k.text;
  std::uint64_t head = 0, tail = 0;
  if (t.size() >= 8) {
    std::memcpy(&head, t.data(), 8);
    std::memcpy(&tail, t.data() + t.size() - 8, 8);
  } else {
    for (const char c : t) head = head << 8 | static_cast<unsigned char>(c);
  }
  const std::uint64_t h = head * 0x9E3779B97F4A7C15ull ^ tail * 0xC2B2AE3D27D4EB4Full ^
                          (t.size() + (detail::KeyHash::bits(k.size) << 16) + (std::uint64_t{k.family.index} << 48)) *
                              0x165667B19E3779F9ull ^
                          detail::KeyHash::bits(k.wrap);
  return static_cast<std::size_t>(h >> 56) & (kRecentEntries - 1);
}

}  // namespace

namespace detail {

// ---- shaped glyphs and clusters ----

// One glyph as shaped, in HarfBuzz's output order.
struct Shaped {
  std::uint32_t glyph = 0;
  std::uint16_t face = 0;
  std::uint32_t cluster = 0;  // byte in the paragraph
  float advance = 0.0f, x_offset = 0.0f, y_offset = 0.0f;
};

// One shaped cluster of a paragraph.
struct Cluster {
  std::uint32_t byte = 0;      // in the whole text
  std::uint32_t code_point = 0;  // index in the paragraph's code points
  std::uint32_t first_glyph = 0, glyph_count = 0;
  float advance = 0.0f;
};

}  // namespace detail

// ---- fonts and caches ----

struct TextSystem::Impl {
  std::vector<detail::Font> fonts;
  std::vector<std::vector<std::uint16_t>> families{{0}, {1}};
  std::vector<std::string> family_names{"", ""};  // named families from index 2
  hb_language_t language = HB_LANGUAGE_INVALID;
  hb_buffer_t* buffer = hb_buffer_create();
  using Cache = std::unordered_map<detail::Key, detail::Entry, detail::KeyHash, detail::KeyEqual>;
  Cache cache;
  std::array<detail::RecentEntry, kRecentEntries> recent{};
  // What entries dropped from the cache leave behind, kept for the next misses: map nodes
  // (their keys' storage) and layouts nobody else holds (their glyph and row storage), so
  // that labels scrolling into view each frame allocate nothing once the pools are filled.
  static constexpr std::size_t kSpares = 128;
  static constexpr std::size_t kSpareText = 24;  // bytes and glyphs a spare has room for
  std::vector<Cache::node_type> spare_nodes;
  std::vector<std::shared_ptr<LaidOutText>> spare_layouts;
  std::vector<detail::Shaped> shaped;  // a paragraph's shaped glyphs
  void clear_cache() {
    cache.clear();
    recent.fill({});
  }
  CacheStats stats;

  Impl() {
    // Filled from the start: a view panned from its first frames meets new labels before any
    // entry has been idle long enough to be dropped.
    spare_nodes.reserve(kSpares);
    spare_layouts.reserve(kSpares);
    for (std::size_t i = 0; i < kSpares; ++i) {
      auto layout = std::make_shared<LaidOutText>();
      layout->text.reserve(kSpareText);
      layout->glyphs.reserve(kSpareText);
      layout->rows.reserve(1);
      spare_layouts.push_back(std::move(layout));
      detail::Key key{std::string(kSpareText, static_cast<char>(i)), 0.0f, FontFamily{}, 0.0f};
      spare_nodes.push_back(cache.extract(cache.emplace(std::move(key), detail::Entry{}).first));
    }
    shaped.reserve(kSpareText);
    cache.reserve(2 * kSpares);  // buckets for the entries a panned view keeps, made once
    add("dejavu-sans", FontData{embedded_fonts::dejavu_sans(), 0, {}});
    add("dejavu-sans-mono", FontData{embedded_fonts::dejavu_sans_mono(), 0, {}});
  }

  ~Impl() {
    for (auto& [key, sf] : sized) hb_font_destroy(sf.font);
    hb_buffer_destroy(buffer);
    for (detail::Font& f : fonts) {
      hb_font_destroy(f.font);
      hb_face_destroy(f.face);
    }
  }

  std::expected<std::uint16_t, UiError> add(std::string_view name, FontData data) {
    if (fonts.size() >= 0xFFFF) return std::unexpected(UiError{UiError::Kind::font_unreadable, "too many fonts"});
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(data.bytes.data()),
                                     static_cast<unsigned>(data.bytes.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    const unsigned faces = hb_face_count(blob);
    hb_face_t* face = data.face_index < faces ? hb_face_create(blob, data.face_index) : nullptr;
    hb_blob_destroy(blob);
    if (face == nullptr || hb_face_get_glyph_count(face) == 0) {
      if (face) hb_face_destroy(face);
      return std::unexpected(UiError{UiError::Kind::font_unreadable, std::string(name)});
    }
    detail::Font f;
    f.name = std::string(name);
    f.face = face;
    f.font = hb_font_create(face);
    f.variations = hb_variations(data.variations);
    if (!f.variations.empty())
      hb_font_set_variations(f.font, f.variations.data(), static_cast<unsigned>(f.variations.size()));
    f.data = std::move(data);
    fonts.push_back(std::move(f));
    return static_cast<std::uint16_t>(fonts.size() - 1);
  }

  const std::vector<std::uint16_t>& faces_of(FontFamily family) const {
    static const std::vector<std::uint16_t> fallback{0};
    if (family.index >= families.size() || families[family.index].empty()) return fallback;
    return families[family.index];
  }

  // ---- sized fonts ----

  // One HarfBuzz font per (font, size), its scale set once: changing a font's scale drops
  // HarfBuzz's caches of it.
  struct SizedFont {
    hb_font_t* font = nullptr;
    hb_font_extents_t extents{};
  };
  std::unordered_map<std::uint64_t, SizedFont> sized;

  SizedFont& sized_font(std::uint16_t face, float size) {
    const int scale = static_cast<int>(std::lround(size * kSubpixel));
    const std::uint64_t key = (static_cast<std::uint64_t>(face) << 32) | static_cast<std::uint32_t>(scale);
    auto [it, inserted] = sized.try_emplace(key);
    if (inserted) {
      const detail::Font& f = fonts[face];
      it->second.font = hb_font_create_sub_font(f.font);
      if (!f.variations.empty())
        hb_font_set_variations(it->second.font, f.variations.data(), static_cast<unsigned>(f.variations.size()));
      hb_font_set_scale(it->second.font, scale, scale);
      hb_font_get_h_extents(it->second.font, &it->second.extents);
    }
    return it->second;
  }

  // ---- shaping ----

  // Shapes bytes [begin, end) of the paragraph (the rest is context) with faces[level]; the
  // clusters that font lacks are shaped again with the next font of the list.
  void shape_range(std::string_view para, std::uint32_t begin, std::uint32_t end, std::span<const std::uint16_t> faces,
                   std::size_t level, float size, hb_direction_t direction, std::vector<detail::Shaped>& out) {
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf8(buffer, para.data(), static_cast<int>(para.size()), begin, static_cast<int>(end - begin));
    if (direction != HB_DIRECTION_INVALID) hb_buffer_set_direction(buffer, direction);
    if (language != HB_LANGUAGE_INVALID) hb_buffer_set_language(buffer, language);
    hb_buffer_guess_segment_properties(buffer);
    const std::uint16_t face = faces[level];
    hb_shape(sized_font(face, size).font, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    // Straight into the output: the common case, every glyph found, copies nothing more.
    const std::size_t base = out.size();
    bool any_missing = false;
    out.reserve(base + count);
    for (unsigned i = 0; i < count; ++i) {
      out.push_back({info[i].codepoint, face, info[i].cluster, static_cast<float>(pos[i].x_advance) / kSubpixel,
                     static_cast<float>(pos[i].x_offset) / kSubpixel, static_cast<float>(pos[i].y_offset) / kSubpixel});
      any_missing |= info[i].codepoint == 0;
    }
    if (level + 1 >= faces.size() || !any_missing) return;
    if (direction == HB_DIRECTION_INVALID) direction = hb_buffer_get_direction(buffer);
    const std::vector<detail::Shaped> run(out.begin() + static_cast<std::ptrdiff_t>(base), out.end());
    out.resize(base);

    const auto missing = [&](std::size_t from, std::size_t to) {
      for (std::size_t k = from; k < to; ++k)
        if (run[k].glyph == 0) return true;
      return false;
    };
    // Cluster starts in logical order give each cluster's byte end.
    std::vector<std::uint32_t> starts;
    starts.reserve(run.size());
    for (const detail::Shaped& g : run) starts.push_back(g.cluster);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    const auto cluster_end = [&](std::uint32_t c) {
      const auto it = std::upper_bound(starts.begin(), starts.end(), c);
      return it == starts.end() ? end : *it;
    };
    // Runs of neighbouring clusters with a missing glyph go down the list together.
    for (std::size_t i = 0; i < run.size();) {
      std::size_t j = i;
      while (j < run.size() && run[j].cluster == run[i].cluster) ++j;
      if (!missing(i, j)) {
        out.insert(out.end(), run.begin() + static_cast<std::ptrdiff_t>(i), run.begin() + static_cast<std::ptrdiff_t>(j));
        i = j;
        continue;
      }
      std::uint32_t lo = run[i].cluster, hi = cluster_end(run[i].cluster);
      std::size_t k = j;
      while (k < run.size()) {
        std::size_t m = k;
        while (m < run.size() && run[m].cluster == run[k].cluster) ++m;
        if (!missing(k, m)) break;
        lo = std::min(lo, run[k].cluster);
        hi = std::max(hi, cluster_end(run[k].cluster));
        k = m;
      }
      shape_range(para, lo, hi, faces, level + 1, size, direction, out);
      i = k;
    }
  }

  // ---- laying out paragraphs ----

  void lay_paragraph(LaidOutText& out, std::string_view para, std::uint32_t para_byte,
                     std::span<const std::uint16_t> faces, float size, float wrap, float& top) {
    shaped.clear();
    shape_range(para, 0, static_cast<std::uint32_t>(para.size()), faces, 0, size, HB_DIRECTION_INVALID, shaped);
    const auto count = static_cast<unsigned>(shaped.size());

    // Code points of the paragraph and the byte where each begins.
    if (!std::isfinite(wrap)) {
      // One row: no break rules to apply.
      TextRow row;
      row.first_glyph = static_cast<std::uint32_t>(out.glyphs.size());
      row.top = top;
      row.byte_begin = para_byte;
      float x = 0.0f;
      float width = 0.0f;
      std::uint32_t visible_end = 0;
      out.glyphs.reserve(out.glyphs.size() + count);
      for (unsigned i = 0; i < count; ++i) {
        PositionedGlyph g;
        g.glyph = shaped[i].glyph;
        g.face = shaped[i].face;
        g.advance = shaped[i].advance;
        g.cluster = para_byte + shaped[i].cluster;
        g.position = {x + shaped[i].x_offset, top + out.ascent - shaped[i].y_offset};
        x += g.advance;
        if (!is_space_at(para, shaped[i].cluster)) {
          width = x;
          visible_end = std::max(visible_end, shaped[i].cluster + 1);
        }
        out.glyphs.push_back(g);
      }
      // The row's text ends after its last visible cluster (trailing spaces hang).
      while (visible_end < para.size() && (static_cast<unsigned char>(para[visible_end]) & 0xC0) == 0x80) ++visible_end;
      row.byte_end = para_byte + visible_end;
      row.width = width;
      row.glyph_count = static_cast<std::uint32_t>(out.glyphs.size()) - row.first_glyph;
      out.rows.push_back(row);
      out.size.x = std::max(out.size.x, row.width);
      top += out.row_height;
      return;
    }

    // The text is valid UTF-8 here, so each code point's length follows from its lead byte.
    std::u32string cps;
    std::vector<std::uint32_t> cp_byte;
    const std::vector<char32_t> decoded = decode_utf8(para);
    cps.assign(decoded.begin(), decoded.end());
    cp_byte.reserve(cps.size());
    for (std::uint32_t at = 0; at < para.size();) {
      cp_byte.push_back(at);
      const auto lead = static_cast<unsigned char>(para[at]);
      at += lead < 0x80 ? 1u : lead < 0xE0 ? 2u : lead < 0xF0 ? 3u : 4u;
    }
    const auto cp_index_of_byte = [&](std::uint32_t byte) {
      return static_cast<std::uint32_t>(std::lower_bound(cp_byte.begin(), cp_byte.end(), byte) - cp_byte.begin());
    };

    // Clusters in logical order (left-to-right text).
    std::vector<detail::Cluster> clusters;
    std::vector<PositionedGlyph> glyphs(count);
    for (unsigned i = 0; i < count; ++i) {
      glyphs[i].glyph = shaped[i].glyph;
      glyphs[i].face = shaped[i].face;
      glyphs[i].advance = shaped[i].advance;
      glyphs[i].cluster = para_byte + shaped[i].cluster;
      glyphs[i].position = {shaped[i].x_offset, -shaped[i].y_offset};
      if (clusters.empty() || clusters.back().byte != shaped[i].cluster) {
        clusters.push_back({shaped[i].cluster, cp_index_of_byte(shaped[i].cluster), i, 0, 0.0f});
      }
      clusters.back().glyph_count++;
      clusters.back().advance += glyphs[i].advance;
    }

    const std::vector<bool> opportunity = line_break_opportunities(cps);
    const auto can_break_before = [&](std::size_t c) { return c > 0 && opportunity[clusters[c].code_point]; };
    const auto char_break_before = [&](std::size_t c) {
      const std::uint32_t cp = clusters[c].code_point;
      return c > 0 && cp > 0 && char_break_allowed(cps[cp - 1], cps[cp]);
    };
    const auto hangs = [&](std::size_t c) { return hangs_at_line_end(cps[clusters[c].code_point]); };

    const auto emit_row = [&](std::size_t begin, std::size_t end) {
      // Trailing spaces hang: not part of the row's width or text.
      std::size_t visible_end = end;
      while (visible_end > begin && hangs(visible_end - 1)) --visible_end;
      TextRow row;
      row.first_glyph = static_cast<std::uint32_t>(out.glyphs.size());
      row.top = top;
      row.byte_begin = begin < clusters.size() ? para_byte + clusters[begin].byte : para_byte + static_cast<std::uint32_t>(para.size());
      row.byte_end = visible_end < clusters.size() ? para_byte + clusters[visible_end].byte
                                                   : para_byte + static_cast<std::uint32_t>(para.size());
      if (visible_end == begin) row.byte_end = row.byte_begin;
      float x = 0.0f;
      for (std::size_t c = begin; c < end; ++c) {
        for (std::uint32_t g = 0; g < clusters[c].glyph_count; ++g) {
          PositionedGlyph pg = glyphs[clusters[c].first_glyph + g];
          pg.position = {x + pg.position.x, top + out.ascent + pg.position.y};
          x += pg.advance;
          out.glyphs.push_back(pg);
        }
        if (c < visible_end) row.width = x;
      }
      row.glyph_count = static_cast<std::uint32_t>(out.glyphs.size()) - row.first_glyph;
      out.rows.push_back(row);
      out.size.x = std::max(out.size.x, row.width);
      top += out.row_height;
    };

    if (clusters.empty()) {
      emit_row(0, 0);
      return;
    }
    std::size_t row_begin = 0;
    float width = 0.0f;
    std::size_t last_break = 0;  // a break opportunity inside the row, 0 when none
    for (std::size_t c = 0; c < clusters.size(); ++c) {
      if (c > row_begin && can_break_before(c)) last_break = c;
      const float next = width + clusters[c].advance;
      if (next > wrap && c > row_begin && !hangs(c)) {
        std::size_t at = last_break > row_begin ? last_break : 0;
        if (at == 0) {
          // A word longer than the row: between characters, as the rules allow.
          for (std::size_t k = c; k > row_begin; --k)
            if (char_break_before(k)) {
              at = k;
              break;
            }
        }
        if (at > row_begin) {
          emit_row(row_begin, at);
          row_begin = at;
          last_break = 0;
          width = 0.0f;
          for (std::size_t k = row_begin; k <= c; ++k) width += clusters[k].advance;
          continue;
        }
      }
      width = next;
    }
    emit_row(row_begin, clusters.size());
  }

  std::shared_ptr<const LaidOutText> lay(std::string_view text, FontId font, float wrap) {
    std::shared_ptr<LaidOutText> out;
    if (spare_layouts.empty()) {
      out = std::make_shared<LaidOutText>();
    } else {
      out = std::move(spare_layouts.back());
      spare_layouts.pop_back();
    }
    lay_into(*out, text, font, wrap);
    return out;
  }

  void lay_into(LaidOutText& out, std::string_view text, FontId font, float wrap) {
    out.glyphs.clear();
    out.rows.clear();
    out.size = {};
    out.text.assign(text);
    out.font = font;
    out.wrap_width = wrap;
    const std::vector<std::uint16_t>& faces = faces_of(font.family);
    const hb_font_extents_t ext = sized_font(faces.front(), font.size).extents;
    out.ascent = static_cast<float>(ext.ascender) / kSubpixel;
    out.row_height = static_cast<float>(ext.ascender - ext.descender + ext.line_gap) / kSubpixel;
    float top = 0.0f;
    std::string_view rest = out.text;
    std::uint32_t at = 0;
    while (true) {
      const std::size_t nl = rest.find('\n');
      const std::string_view para = rest.substr(0, nl);
      lay_paragraph(out, para, at, faces, font.size, wrap, top);
      if (nl == std::string_view::npos) break;
      at += static_cast<std::uint32_t>(nl + 1);
      rest.remove_prefix(nl + 1);
    }
    out.size.y = top;
  }
};

// ---- the public calls ----

TextSystem::TextSystem() : impl_(std::make_unique<Impl>()) {}
TextSystem::~TextSystem() = default;

std::shared_ptr<const LaidOutText> TextSystem::layout(std::string_view text, FontId font, float wrap_width) {
  if (!std::isfinite(font.size) || !(font.size > 0.0f)) font.size = kDefaultSize;
  font.size = std::min(font.size, kMaxSize);
  if (!std::isfinite(wrap_width) || !(wrap_width > 0.0f)) wrap_width = std::numeric_limits<float>::infinity();
  // Keys are stored as valid UTF-8 only, so a hit on the text as given needs no check.
  auto& cache = impl_->cache;
  const detail::KeyView view{text, font.size, font.family, wrap_width};
  detail::RecentEntry& recent = impl_->recent[text_system_recent_slot(view)];
  if (recent.entry && detail::KeyEqual{}(*recent.key, view)) {
    ++impl_->stats.hits;
    recent.entry->idle = 0;
    return recent.entry->layout;
  }
  auto it = cache.find(view);
  std::string repaired;
  if (it == cache.end() && !is_valid_utf8(text)) {
    repaired = valid_utf8(text);
    text = repaired;
    it = cache.find(detail::KeyView{text, font.size, font.family, wrap_width});
  }
  if (it != cache.end()) {
    ++impl_->stats.hits;
    it->second.idle = 0;
    if (repaired.empty()) recent = {&it->first, &it->second};
    return it->second.layout;
  }
  ++impl_->stats.misses;
  auto laid = impl_->lay(text, font, wrap_width);
  Impl::Cache::iterator placed;
  if (auto& spare = impl_->spare_nodes; !spare.empty()) {
    Impl::Cache::node_type node = std::move(spare.back());
    spare.pop_back();
    node.key().text.assign(text);
    node.key().size = font.size;
    node.key().family = font.family;
    node.key().wrap = wrap_width;
    node.mapped() = detail::Entry{laid, 0};
    placed = cache.insert(std::move(node)).position;
  } else {
    placed =
        cache.emplace(detail::Key{std::string(text), font.size, font.family, wrap_width}, detail::Entry{laid, 0}).first;
  }
  if (repaired.empty()) recent = {&placed->first, &placed->second};
  return laid;
}

void TextSystem::layout_into(LaidOutText& out, std::string_view text, FontId font) {
  if (!std::isfinite(font.size) || !(font.size > 0.0f)) font.size = kDefaultSize;
  font.size = std::min(font.size, kMaxSize);
  if (!is_valid_utf8(text)) {
    const std::string repaired = valid_utf8(text);
    impl_->lay_into(out, repaired, font, std::numeric_limits<float>::infinity());
    return;
  }
  impl_->lay_into(out, text, font, std::numeric_limits<float>::infinity());
}

float TextSystem::nominal_advance(std::string_view text, FontId font) const {
  Impl& m = *impl_;
  const float size = std::isfinite(font.size) && font.size > 0.0f ? std::min(font.size, kMaxSize) : kDefaultSize;
  hb_font_t* hb = m.sized_font(m.faces_of(font.family).front(), size).font;
  float sum = 0.0f;
  for (const char32_t c : decode_utf8(text)) {
    hb_codepoint_t glyph = 0;
    hb_font_get_nominal_glyph(hb, c, &glyph);
    sum += static_cast<float>(hb_font_get_glyph_h_advance(hb, glyph)) / kSubpixel;
  }
  return sum;
}

std::expected<void, UiError> TextSystem::add_font(std::string_view name, FontData data,
                                                  std::span<const FamilyPlacement> families) {
  Impl& m = *impl_;
  for (const detail::Font& f : m.fonts)
    if (f.name == name) return std::unexpected(UiError{UiError::Kind::font_name_taken, std::string(name)});
  auto added = m.add(name, std::move(data));
  if (!added) return std::unexpected(added.error());
  for (const FamilyPlacement& p : families) {
    if (p.family.index >= m.families.size()) continue;
    auto& list = m.families[p.family.index];
    if (std::find(list.begin(), list.end(), *added) != list.end()) continue;
    if (p.priority == FontPriority::first) list.insert(list.begin(), *added);
    else list.push_back(*added);
  }
  m.clear_cache();
  return {};
}

FontFamily TextSystem::named_family(std::string_view name) {
  Impl& m = *impl_;
  for (std::size_t i = 2; i < m.family_names.size(); ++i)
    if (m.family_names[i] == name) return FontFamily{static_cast<std::uint16_t>(i)};
  if (m.families.size() >= 0xFFFF) return FontFamily::proportional;
  m.family_names.emplace_back(name);
  m.families.emplace_back();
  return FontFamily{static_cast<std::uint16_t>(m.families.size() - 1)};
}

std::vector<std::string> TextSystem::family_fonts(FontFamily family) const {
  std::vector<std::string> out;
  if (family.index < impl_->families.size())
    for (const std::uint16_t f : impl_->families[family.index]) out.push_back(impl_->fonts[f].name);
  return out;
}

const FontData* TextSystem::font_data(std::uint16_t face) const {
  return face < impl_->fonts.size() ? &impl_->fonts[face].data : nullptr;
}

const FontData* TextSystem::font_data_named(std::string_view name) const {
  for (const detail::Font& f : impl_->fonts)
    if (f.name == name) return &f.data;
  return nullptr;
}

void TextSystem::set_language(std::string_view bcp47) {
  const hb_language_t lang =
      bcp47.empty() ? HB_LANGUAGE_INVALID : hb_language_from_string(bcp47.data(), static_cast<int>(bcp47.size()));
  if (lang == impl_->language) return;
  impl_->language = lang;
  impl_->clear_cache();
}

TextSystem::Elided TextSystem::layout_elided(std::string_view text, FontId font, float max_width,
                                             std::uint32_t max_rows) {
  static constexpr std::string_view kEllipsis = "\u2026";
  max_rows = std::max<std::uint32_t>(max_rows, 1);
  const bool wrapped = max_rows > 1;
  if (std::isnan(max_width) || max_width == std::numeric_limits<float>::infinity())
    return {layout(text, font), false};
  const float wrap = wrapped ? max_width : std::numeric_limits<float>::infinity();
  const auto fits = [&](const LaidOutText& t) {
    return wrapped ? t.rows.size() <= max_rows && t.size.x <= max_width + 0.5f : t.size.x <= max_width + 0.5f;
  };
  auto whole = layout(text, font, wrap);
  if (fits(*whole)) return {std::move(whole), false};
  auto ellipsis = layout(kEllipsis, font, wrap);
  if (ellipsis->size.x > max_width) return {std::move(ellipsis), true};

  // Kept rows stay whole; the cut falls in the last row allowed.
  const std::string& valid = whole->text;
  std::size_t keep = 0;
  if (wrapped && whole->rows.size() > max_rows) keep = whole->rows[max_rows - 1].byte_begin;
  std::vector<std::size_t> ends;  // byte end after each scalar value of the rest
  for (std::size_t at = keep; at < valid.size();) {
    const auto lead = static_cast<unsigned char>(valid[at]);
    at += lead < 0x80 ? 1u : lead < 0xE0 ? 2u : lead < 0xF0 ? 3u : 4u;
    ends.push_back(std::min(at, valid.size()));
  }
  std::string probe;
  const auto with_ellipsis = [&](std::size_t n) {
    probe.assign(valid, 0, n == 0 ? keep : ends[n - 1]);
    probe += kEllipsis;
    return layout(probe, font, wrap);
  };
  std::shared_ptr<const LaidOutText> best = keep == 0 ? ellipsis : with_ellipsis(0);
  std::size_t lo = 0, hi = ends.size();
  while (lo < hi) {
    const std::size_t mid = (lo + hi + 1) / 2;
    auto laid = with_ellipsis(mid);
    if (fits(*laid)) {
      best = std::move(laid);
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return {std::move(best), true};
}

TextSystem::CacheStats TextSystem::cache_stats() const {
  CacheStats s = impl_->stats;
  s.entries = impl_->cache.size();
  return s;
}

void TextSystem::end_frame() {
  auto& cache = impl_->cache;
  const std::size_t before = cache.size();
  // A crowded cache keeps only what the last frame used.
  const std::uint32_t keep = cache.size() > kMaxIdleEntries ? 1 : kIdleFramesKept;
  auto& m = *impl_;
  for (auto it = cache.begin(); it != cache.end();) {
    if (it->second.idle >= keep) {
      const auto next = std::next(it);
      Impl::Cache::node_type node = cache.extract(it);
      it = next;
      // Only a layout no frame output still holds can be written again.
      if (node.mapped().layout.use_count() == 1 && m.spare_layouts.size() < Impl::kSpares)
        m.spare_layouts.push_back(std::const_pointer_cast<LaidOutText>(std::move(node.mapped().layout)));
      node.mapped().layout.reset();
      if (m.spare_nodes.size() < Impl::kSpares) m.spare_nodes.push_back(std::move(node));
    } else {
      ++it->second.idle;
      ++it;
    }
  }
  if (cache.size() != before) impl_->recent.fill({});
}

}  // namespace ui_core
