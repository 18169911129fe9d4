// The body's note and curve layers in paint order: curve segments, note blobs, pitch curves,
// guide notes, note labels and warp markers, each with the pending drag applied.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <span>

#include "ui-core/context.hpp"
#include "ui-core/painter.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-pitch-kit/canvas/canvas_records.hpp"

namespace velt_pitch_kit {

// What a kept layer was drawn from, folded into one number.
struct KeyHash {
  std::uint64_t h = 0x84222325cbf29ce4ull;
  void mix(std::uint64_t v) {
    h = (h ^ v) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 31;
  }
  void real(float v) { mix(std::bit_cast<std::uint32_t>(v)); }
  void real(double v) { mix(std::bit_cast<std::uint64_t>(v)); }
  void colour(ui_core::Color c) {
    mix((std::uint64_t{c.r} << 24) | (std::uint64_t{c.g} << 16) | (std::uint64_t{c.b} << 8) | c.a);
  }
  void rect(const ui_core::Rect& r) { real(r.min.x), real(r.min.y), real(r.max.x), real(r.max.y); }
  template <class T>
  void span(std::span<const T> s) {
    mix(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(s.data())));
    mix(s.size());
  }
  // The theme's colours and flags, the painter's clip and opacity, the geometry.
  void canvas(const ui_core::Painter& p, const PlotGeometry& g, const velt_kit::Theme& theme);
  void theme(const velt_kit::Theme& theme);
};

// Paints `body(painter)` through `p`, kept by `content` (none: unknown, never kept): drawn
// from the last frame's tessellation while `content` stays what it was. New content is kept
// from its first frame, unless the content changed in the frame before too: what changes
// with every frame is painted without copying its meshes for nothing.
template <class Fn>
void paint_kept(ui_core::Context& ctx, ui_core::Painter& p, ui_core::Id id, std::optional<std::uint64_t> content, Fn&& body) {
  const ui_core::Id last = id.child("content");
  const ui_core::Id changing = id.child("changing");
  bool keep = false;
  if (content) {
    const std::optional<std::uint64_t> was = ctx.memory().get<std::uint64_t>(last);
    const bool same = was == content;
    keep = same || !ctx.memory().get<bool>(changing).value_or(false);
    ctx.memory().insert(last, *content);
    ctx.memory().insert(changing, was && !same);
  } else {
    ctx.memory().remove<std::uint64_t>(last);
    ctx.memory().remove<bool>(changing);
  }
  if (keep) p.kept_group(id.value, *content, ui_core::Vec2{}, body);
  else body(p);
}

void paint_note_layers(ui_core::Context& ctx, ui_core::Painter& p, const PlotGeometry& g, const velt_kit::Theme& theme,
                       const CanvasFrame& frame, const CanvasView& view, std::optional<BlobKey> hovered);

}  // namespace velt_pitch_kit
