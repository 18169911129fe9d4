#include <hb.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "text/embedded_fonts.hpp"
#include "text/line_break_internal.hpp"
#include "ui-core/text.hpp"
#include "ui-core/utf8.hpp"

namespace ui_core {
namespace {

constexpr float kDefaultSize = 14.0f;
constexpr float kMaxSize = 1000.0f;
constexpr int kSubpixel = 64;  // HarfBuzz units per point

struct Face {
  hb_face_t* face = nullptr;
  hb_font_t* font = nullptr;  // at kSubpixel units per em-point... scaled per layout
  unsigned upem = 1000;
};

Face make_face(std::span<const unsigned char> bytes) {
  Face f;
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  f.face = hb_face_create(blob, 0);
  hb_blob_destroy(blob);
  f.upem = std::max(1u, hb_face_get_upem(f.face));
  f.font = hb_font_create(f.face);
  return f;
}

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
  std::size_t operator()(const KeyView& k) const noexcept {
    std::size_t h = std::hash<std::string_view>{}(k.text);
    h ^= std::hash<float>{}(k.size) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= std::hash<float>{}(k.wrap) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h ^ static_cast<std::size_t>(k.family);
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

struct Entry {
  std::shared_ptr<const LaidOutText> layout;
  bool used = true;
};

// One shaped cluster of a paragraph.
struct Cluster {
  std::uint32_t byte = 0;      // in the whole text
  std::uint32_t code_point = 0;  // index in the paragraph's code points
  std::uint32_t first_glyph = 0, glyph_count = 0;
  float advance = 0.0f;
};

}  // namespace

struct TextSystem::Impl {
  Face sans = make_face(embedded_fonts::dejavu_sans());
  Face mono = make_face(embedded_fonts::dejavu_sans_mono());
  hb_buffer_t* buffer = hb_buffer_create();
  std::unordered_map<Key, Entry, KeyHash, KeyEqual> cache;
  CacheStats stats;

  ~Impl() {
    for (auto& [key, sf] : sized) hb_font_destroy(sf.font);
    hb_buffer_destroy(buffer);
    for (Face* f : {&sans, &mono}) {
      hb_font_destroy(f->font);
      hb_face_destroy(f->face);
    }
  }

  Face& face_of(FontFamily family) { return family == FontFamily::monospace ? mono : sans; }

  // One HarfBuzz font per (family, size), its scale set once: changing a font's scale drops
  // HarfBuzz's caches of it.
  struct SizedFont {
    hb_font_t* font = nullptr;
    hb_font_extents_t extents{};
  };
  std::unordered_map<std::uint64_t, SizedFont> sized;

  SizedFont& sized_font(FontFamily family, float size) {
    const int scale = static_cast<int>(std::lround(size * kSubpixel));
    const std::uint64_t key = (static_cast<std::uint64_t>(family) << 32) | static_cast<std::uint32_t>(scale);
    auto [it, inserted] = sized.try_emplace(key);
    if (inserted) {
      it->second.font = hb_font_create_sub_font(face_of(family).font);
      hb_font_set_scale(it->second.font, scale, scale);
      hb_font_get_h_extents(it->second.font, &it->second.extents);
    }
    return it->second;
  }

  void set_size(Face& f, float size) {
    const int scale = static_cast<int>(std::lround(size * kSubpixel));
    hb_font_set_scale(f.font, scale, scale);
  }

  void lay_paragraph(LaidOutText& out, std::string_view para, std::uint32_t para_byte, hb_font_t* font, float wrap,
                     float& top) {
    // Shape the paragraph as one run.
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf8(buffer, para.data(), static_cast<int>(para.size()), 0, static_cast<int>(para.size()));
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);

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
        g.glyph = info[i].codepoint;
        g.advance = static_cast<float>(pos[i].x_advance) / kSubpixel;
        g.cluster = para_byte + info[i].cluster;
        g.position = {x + static_cast<float>(pos[i].x_offset) / kSubpixel,
                      top + out.ascent - static_cast<float>(pos[i].y_offset) / kSubpixel};
        x += g.advance;
        if (!is_space_at(para, info[i].cluster)) {
          width = x;
          visible_end = info[i].cluster + 1;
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
    std::vector<Cluster> clusters;
    std::vector<PositionedGlyph> glyphs(count);
    for (unsigned i = 0; i < count; ++i) {
      glyphs[i].glyph = info[i].codepoint;
      glyphs[i].advance = static_cast<float>(pos[i].x_advance) / kSubpixel;
      glyphs[i].cluster = para_byte + info[i].cluster;
      glyphs[i].position = {static_cast<float>(pos[i].x_offset) / kSubpixel, -static_cast<float>(pos[i].y_offset) / kSubpixel};
      if (clusters.empty() || clusters.back().byte != info[i].cluster) {
        clusters.push_back({info[i].cluster, cp_index_of_byte(info[i].cluster), i, 0, 0.0f});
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

  std::shared_ptr<const LaidOutText> lay(std::string text, FontId font, float wrap) {
    auto out = std::make_shared<LaidOutText>();
    out->text = std::move(text);
    out->font = font;
    out->wrap_width = wrap;
    SizedFont& sf = sized_font(font.family, font.size);
    const hb_font_extents_t ext = sf.extents;
    out->ascent = static_cast<float>(ext.ascender) / kSubpixel;
    out->row_height = static_cast<float>(ext.ascender - ext.descender + ext.line_gap) / kSubpixel;
    float top = 0.0f;
    std::string_view rest = out->text;
    std::uint32_t at = 0;
    while (true) {
      const std::size_t nl = rest.find('\n');
      const std::string_view para = rest.substr(0, nl);
      lay_paragraph(*out, para, at, sf.font, wrap, top);
      if (nl == std::string_view::npos) break;
      at += static_cast<std::uint32_t>(nl + 1);
      rest.remove_prefix(nl + 1);
    }
    out->size.y = top;
    return out;
  }
};

TextSystem::TextSystem() : impl_(std::make_unique<Impl>()) {}
TextSystem::~TextSystem() = default;

std::shared_ptr<const LaidOutText> TextSystem::layout(std::string_view text, FontId font, float wrap_width) {
  if (!std::isfinite(font.size) || !(font.size > 0.0f)) font.size = kDefaultSize;
  font.size = std::min(font.size, kMaxSize);
  if (!std::isfinite(wrap_width) || !(wrap_width > 0.0f)) wrap_width = std::numeric_limits<float>::infinity();
  // Keys are stored as valid UTF-8 only, so a hit on the text as given needs no check.
  auto& cache = impl_->cache;
  auto it = cache.find(KeyView{text, font.size, font.family, wrap_width});
  std::string repaired;
  if (it == cache.end() && !is_valid_utf8(text)) {
    repaired = valid_utf8(text);
    text = repaired;
    it = cache.find(KeyView{text, font.size, font.family, wrap_width});
  }
  if (it != cache.end()) {
    ++impl_->stats.hits;
    it->second.used = true;
    return it->second.layout;
  }
  ++impl_->stats.misses;
  Key key{std::string(text), font.size, font.family, wrap_width};
  auto laid = impl_->lay(key.text, font, wrap_width);
  impl_->cache.emplace(std::move(key), Entry{laid, true});
  return laid;
}

float TextSystem::nominal_advance(std::string_view text, FontId font) const {
  Impl& m = *impl_;
  Face& face = m.face_of(font.family);
  m.set_size(face, std::isfinite(font.size) && font.size > 0.0f ? std::min(font.size, kMaxSize) : kDefaultSize);
  float sum = 0.0f;
  for (const char32_t c : decode_utf8(text)) {
    hb_codepoint_t glyph = 0;
    hb_font_get_nominal_glyph(face.font, c, &glyph);
    sum += static_cast<float>(hb_font_get_glyph_h_advance(face.font, glyph)) / kSubpixel;
  }
  return sum;
}

TextSystem::CacheStats TextSystem::cache_stats() const {
  CacheStats s = impl_->stats;
  s.entries = impl_->cache.size();
  return s;
}

void TextSystem::end_frame() {
  auto& cache = impl_->cache;
  for (auto it = cache.begin(); it != cache.end();) {
    if (!it->second.used) {
      it = cache.erase(it);
    } else {
      it->second.used = false;
      ++it;
    }
  }
}

}  // namespace ui_core
