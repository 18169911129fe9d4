/*
 * Turns drawing calls into ShapeData records that the context holds until tessellation. A shape
 * call drops input it cannot draw, clamps or rejects coordinates beyond the limit, multiplies the
 * painter's opacity into the colours, works out a bounding rect and passes the record to add_shape
 * along with the painter. Painters are small values over one shared context: the with_ calls
 * return changed copies, while command tags, spare buffers and the mesh being written in place
 * live in the context. That mesh stays parked there between begin_mesh and end_mesh.
 */
#include "ui-core/painter.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "context_impl.hpp"

namespace ui_core {
namespace {

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }
// Caps the upper end only: a negative or NaN width passes through, so callers test for those
// first.
float width_of(float w) { return std::min(w, kCoordinateLimit); }

// Most painters are fully opaque: their colours are only checked, not scaled.
Color faded(Color c, float opacity) { return opacity == 1.0f ? c.clamped() : c.multiplied(opacity); }

// Starts inverted so that the first point sets both corners. An empty span returns the inverted
// infinite rect, so callers pass at least one point.
Rect bounds(std::span<const Vec2> points) {
  Rect r{{INFINITY, INFINITY}, {-INFINITY, -INFINITY}};
  for (const Vec2& p : points) {
    r.min = {std::min(r.min.x, p.x), std::min(r.min.y, p.y)};
    r.max = {std::max(r.max.x, p.x), std::max(r.max.y, p.y)};
  }
  return r;
}

// The bounds of a mesh written in place, or nothing when a vertex is not finite or lies
// beyond the coordinate limit. One pass over (x, y) pairs without early exits: a
// coordinate's magnitude bits above the limit's mean too large, infinite or NaN, so no
// comparison can let a NaN through, and the loop stays branch-free.
std::optional<Rect> checked_bounds(std::span<const MeshVertex> verts) {
  // Two vertices' (x, y) to a register and two registers a step: four independent running
  // minima and maxima, so the loop is not held up by one chain of comparisons.
  using Quad = float __attribute__((vector_size(16)));
  using Bits = std::int32_t __attribute__((vector_size(16)));
  constexpr std::int32_t kLimitBits = std::bit_cast<std::int32_t>(kCoordinateLimit);
  const auto pair_of = [&](std::size_t i, std::size_t j) {
    const Vec2 a = verts[i].position, b = verts[j].position;
    return Quad{a.x, a.y, b.x, b.y};
  };
  Quad lo_a = {INFINITY, INFINITY, INFINITY, INFINITY}, lo_b = lo_a;
  Quad hi_a = -lo_a, hi_b = -lo_a;
  Bits outside = {0, 0, 0, 0};
  const auto take = [&](Quad p, Quad& lo, Quad& hi) {
    // Masking off the sign leaves the magnitude, and non-negative floats order like their bits
    // read as integers: 1.0 is 0x3f800000, infinity 0x7f800000, and NaNs lie above that. A failing
    // lane turns to all ones and stays set through the OR.
    outside |= (std::bit_cast<Bits>(p) & 0x7fffffff) > kLimitBits;
    lo = p < lo ? p : lo;
    hi = p > hi ? p : hi;
  };
  const std::size_t n = verts.size();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    take(pair_of(i, i + 1), lo_a, hi_a);
    take(pair_of(i + 2, i + 3), lo_b, hi_b);
  }
  // The last one to three, each paired with itself.
  for (; i < n; ++i) take(pair_of(i, i), lo_a, hi_a);
  if ((outside[0] | outside[1] | outside[2] | outside[3]) != 0) return std::nullopt;
  lo_a = lo_b < lo_a ? lo_b : lo_a;
  hi_a = hi_b > hi_a ? hi_b : hi_a;
  // Lanes 0 and 2 hold x, lanes 1 and 3 hold y.
  return Rect{{std::min(lo_a[0], lo_a[2]), std::min(lo_a[1], lo_a[3])},
              {std::max(hi_a[0], hi_a[2]), std::max(hi_a[1], hi_a[3])}};
}

bool indices_below(std::span<const std::uint32_t> idx, std::size_t count) {
  // No 32-bit index can reach such a count, and the cast below would truncate it.
  if (count > UINT32_MAX) return true;
  const auto limit = static_cast<std::uint32_t>(count);
  std::uint32_t beyond = 0;
  for (const std::uint32_t i : idx) beyond |= static_cast<std::uint32_t>(i >= limit);
  return beyond == 0;
}

}  // namespace

// A non-finite opacity counts as 1. Keeping opacity_ within 0 to 1 is what lets other methods test
// for exactly 1 (nothing to scale) and for 0 (nothing to draw).
Painter::Painter(Context& ctx, LayerId layer, Rect clip, float opacity)
    : ctx_(&ctx), layer_(layer), clip_(clip.finite() ? clip.clamped() : Rect{}), opacity_(std::clamp(finite_or(opacity, 1.0f), 0.0f, 1.0f)) {}

// Clips only narrow, by intersection with the current one; a non-finite clip leaves it as it was.
Painter Painter::with_clip(Rect clip) const {
  Painter p = *this;
  if (clip.finite()) p.clip_ = clip_.intersect(clip.clamped());
  return p;
}

Painter Painter::own_command() const {
  Painter p = *this;
  std::uint32_t& next = ctx_->impl_->next_command_tag;
  // 0 is the tag a ShapeData and each list start with, so the counter skips it when it wraps:
  // after 0xffffffff comes 1.
  if (++next == 0) next = 1;
  p.command_ = next;
  return p;
}

// Factors multiply, so 0.5 on a painter at 0.5 gives 0.25. A factor above 1 can undo fading but
// the result stops at 1.
Painter Painter::with_opacity(float factor) const {
  Painter p = *this;
  p.opacity_ = std::clamp(opacity_ * finite_or(factor, 1.0f), 0.0f, 1.0f);
  return p;
}

void Painter::rect_filled(Rect rect, Radii radii, Color fill) {
  if (!rect.finite() || rect.empty()) return;
  rect = rect.clamped();
  ShapeData s;
  s.kind = ShapeKind::rect_filled;
  s.rect = rect;
  s.radii = radii;
  s.color = faded(fill, opacity_);
  // The record leaves layer, clip and command tag unset, hence the painter goes along with it.
  ctx_->impl_->add_shape(*this, std::move(s));
}

// The rect stays the caller's outline; one_shape later shifts it by half the stroke width, inwards
// or outwards, according to the stroke kind.
void Painter::rect_stroke(Rect rect, Radii radii, Stroke stroke, StrokeKind kind) {
  // The negated comparison also catches a NaN width; the finite test is still needed for infinity.
  if (!rect.finite() || rect.empty() || !(stroke.width > 0.0f) || !std::isfinite(stroke.width)) return;
  rect = rect.clamped();
  stroke.width = width_of(stroke.width);
  ShapeData s;
  s.kind = ShapeKind::rect_stroke;
  s.rect = rect;
  s.radii = radii;
  s.stroke = {stroke.width, faded(stroke.color, opacity_)};
  s.color = s.stroke.color;
  s.stroke_kind = kind;
  ctx_->impl_->add_shape(*this, std::move(s));
}

void Painter::circle_filled(Vec2 center, float radius, Color fill) {
  if (!center.finite() || !(radius > 0.0f) || !std::isfinite(radius)) return;
  center = clamp_coordinates(center);
  radius = width_of(radius);
  ShapeData s;
  s.kind = ShapeKind::circle_filled;
  s.a = center;
  s.radius = radius;
  s.rect = {{center.x - radius, center.y - radius}, {center.x + radius, center.y + radius}};
  s.color = faded(fill, opacity_);
  ctx_->impl_->add_shape(*this, std::move(s));
}

void Painter::circle_stroke(Vec2 center, float radius, Stroke stroke) {
  if (!center.finite() || !(radius > 0.0f) || !std::isfinite(radius) || !(stroke.width > 0.0f) ||
      !std::isfinite(stroke.width))
    return;
  center = clamp_coordinates(center);
  radius = width_of(radius);
  stroke.width = width_of(stroke.width);
  ShapeData s;
  s.kind = ShapeKind::circle_stroke;
  s.a = center;
  s.radius = radius;
  // Bounds the circle itself, without the stroke's width.
  s.rect = {{center.x - radius, center.y - radius}, {center.x + radius, center.y + radius}};
  s.stroke = {stroke.width, faded(stroke.color, opacity_)};
  s.color = s.stroke.color;
  ctx_->impl_->add_shape(*this, std::move(s));
}

void Painter::line(Vec2 a, Vec2 b, Stroke stroke) {
  if (!a.finite() || !b.finite() || !(stroke.width > 0.0f) || !std::isfinite(stroke.width)) return;
  a = clamp_coordinates(a);
  b = clamp_coordinates(b);
  stroke.width = width_of(stroke.width);
  ShapeData s;
  s.kind = ShapeKind::line;
  s.a = a;
  s.b = b;
  // Sorted per axis, because the ends may come in either order. A horizontal or vertical line
  // gives a rect with no height or no width.
  s.rect = {{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}};
  s.stroke = {stroke.width, faded(stroke.color, opacity_)};
  s.color = s.stroke.color;
  ctx_->impl_->add_shape(*this, std::move(s));
}

// Batches the segments into one shape of the line kind; the extra block is what tells one_shape to
// draw the list instead of a and b. An unusable segment is skipped without losing the others.
void Painter::lines(std::span<const LineSegment> segments) {
  if (segments.empty()) return;
  ShapeData s;
  s.kind = ShapeKind::line;
  s.extra = ctx_->impl_->take_lines_extra(segments.size());
  std::vector<LineSegment>& kept = s.extra->lines;
  Rect r{{INFINITY, INFINITY}, {-INFINITY, -INFINITY}};
  for (const LineSegment& l : segments) {
    if (!l.a.finite() || !l.b.finite() || !(l.stroke.width > 0.0f) || !std::isfinite(l.stroke.width)) continue;
    const Vec2 a = clamp_coordinates(l.a), b = clamp_coordinates(l.b);
    kept.push_back({a, b, Stroke{width_of(l.stroke.width), faded(l.stroke.color, opacity_)}});
    r.min = {std::min({r.min.x, a.x, b.x}), std::min({r.min.y, a.y, b.y})};
    r.max = {std::max({r.max.x, a.x, b.x}), std::max({r.max.y, a.y, b.y})};
  }
  if (kept.empty()) {
    // Nothing survived, so the buffer returns to the context for the next batch to reuse.
    ctx_->impl_->spare_line_lists.push_back(std::move(s.extra));
    return;
  }
  s.rect = r;
  // Stands for the batch as a whole; drawing reads each segment's own stroke.
  s.stroke = kept.front().stroke;
  s.color = s.stroke.color;
  ctx_->impl_->add_shape(*this, std::move(s));
}

// One non-finite point drops the whole path, since leaving out just that point would join its
// neighbours. The check comes before a buffer is taken, so the early return has none to give back.
void Painter::path(std::span<const Vec2> points, bool closed, Color fill, Stroke stroke) {
  if (points.size() < 2 || opacity_ <= 0.0f) return;
  for (const Vec2& p : points)
    if (!p.finite()) return;
  ShapeData s;
  s.kind = ShapeKind::path;
  s.extra = ctx_->impl_->take_path_extra(points.size());
  for (const Vec2& p : points) s.extra->points.push_back(clamp_coordinates(p));
  s.closed = closed;
  s.color = closed ? faded(fill, opacity_) : Color{};
  const bool stroked = stroke.width > 0.0f && std::isfinite(stroke.width);
  // An unusable width becomes 0, which path_shape reads as no stroke, so a closed path still gets
  // its fill.
  s.stroke = {stroked ? width_of(stroke.width) : 0.0f, faded(stroke.color, opacity_)};
  s.rect = bounds(s.extra->points);
  ctx_->impl_->add_shape(*this, std::move(s));
}

// Reads the points as consecutive outlines of `corners` points each and queues them as one shape
// in one colour. Leftover points are ignored: 11 points at 4 corners make two outlines and leave 3
// unused.
void Painter::fills(std::span<const Vec2> points, std::size_t corners, Color fill) {
  if (corners < 2 || corners > points.size() || opacity_ <= 0.0f) return;
  ShapeData s;
  s.kind = ShapeKind::path;
  s.extra = ctx_->impl_->take_fills_extra(points.size());
  std::vector<Vec2>& kept = s.extra->points;
  for (std::size_t at = 0; at + corners <= points.size(); at += corners) {
    const std::span<const Vec2> outline = points.subspan(at, corners);
    // As `path`, an outline with a point that is not a number is left out.
    if (!std::all_of(outline.begin(), outline.end(), [](const Vec2& p) { return p.finite(); })) continue;
    for (const Vec2& p : outline) kept.push_back(clamp_coordinates(p));
  }
  if (kept.empty()) {
    ctx_->impl_->spare_fill_lists.push_back(std::move(s.extra));
    return;
  }
  // A count above 0 makes path_shape split the points into separate outlines and skip the stroke.
  s.extra->corners = static_cast<std::uint32_t>(corners);
  s.closed = true;
  s.color = faded(fill, opacity_);
  s.rect = bounds(kept);
  ctx_->impl_->add_shape(*this, std::move(s));
}

// Copies the caller's mesh. Finite vertices beyond the limit are clamped here, whereas end_mesh
// discards a mesh that has one.
void Painter::mesh(std::span<const MeshVertex> vertices, std::span<const std::uint32_t> indices) {
  if (vertices.empty() || indices.size() < 3 || opacity_ <= 0.0f) return;
  for (const MeshVertex& v : vertices)
    if (!v.position.finite()) return;
  for (const std::uint32_t i : indices)
    if (i >= vertices.size()) return;  // a bad index would read outside the vertex list
  ShapeData s;
  s.kind = ShapeKind::mesh;
  s.extra = ctx_->impl_->take_extra(0, vertices.size(), indices.size());
  auto& verts = s.extra->vertices;
  verts.assign(vertices.begin(), vertices.end());
  for (MeshVertex& v : verts) {
    v.color = faded(v.color, opacity_);
    v.position = clamp_coordinates(v.position);
  }
  // Keeps whole triangles only: of 8 indices, the first 6.
  s.extra->indices.assign(indices.begin(), indices.end() - static_cast<std::ptrdiff_t>(indices.size() % 3));
  Rect r{{INFINITY, INFINITY}, {-INFINITY, -INFINITY}};
  for (const MeshVertex& v : verts) {
    r.min = {std::min(r.min.x, v.position.x), std::min(r.min.y, v.position.y)};
    r.max = {std::max(r.max.x, v.position.x), std::max(r.max.y, v.position.y)};
  }
  s.rect = r;
  s.color = verts.front().color;
  ctx_->impl_->add_shape(*this, std::move(s));
}

// Returns spans into buffers the context owns, to be filled before end_mesh and not used after it.
// A caller given an empty target must not call end_mesh: inside another mesh's writer, that would
// finish the outer mesh.
Painter::MeshTarget Painter::begin_mesh(std::size_t vertex_count, std::size_t index_count) {
  Context::Impl& impl = *ctx_->impl_;
  // A mesh written from inside another's writer has nowhere to go.
  if (vertex_count == 0 || index_count < 3 || opacity_ <= 0.0f || impl.mesh_in_place) return {};
  impl.mesh_in_place = impl.take_extra(0, vertex_count, index_count);
  ShapeExtra& e = *impl.mesh_in_place;
  e.vertices.resize(vertex_count);
  e.indices.resize(index_count);
  return {e.vertices, e.indices};
}

void Painter::end_mesh(bool draw) {
  Context::Impl& impl = *ctx_->impl_;
  // Taken out first, so that whichever way this returns, the next begin_mesh finds the place free.
  std::unique_ptr<ShapeExtra> extra = std::move(impl.mesh_in_place);
  if (!extra) return;
  auto& verts = extra->vertices;
  auto& idx = extra->indices;
  idx.resize(idx.size() - idx.size() % 3);
  // With `draw` false the result is empty, so an abandoned mesh takes the same way out as an
  // invalid one.
  const std::optional<Rect> r = draw ? checked_bounds(verts) : std::nullopt;
  if (!r || !indices_below(idx, verts.size())) {
    // Clearing keeps the capacity, which is what makes the spare worth storing.
    verts.clear();
    idx.clear();
    impl.spare_extras.push_back(std::move(extra));
    return;
  }
  if (opacity_ != 1.0f) {
    for (MeshVertex& v : verts) v.color = v.color.multiplied(opacity_);
  }
  ShapeData s;
  s.kind = ShapeKind::mesh;
  s.rect = *r;
  s.color = verts.front().color.clamped();
  s.extra = std::move(extra);
  impl.add_shape(*this, std::move(s));
}

void Painter::shadow(Rect rect, Radii radii, const Shadow& shadow) {
  if (!rect.finite() || rect.width() <= 1.0f || rect.height() <= 1.0f || shadow.color.a == 0) return;
  ShapeData s;
  s.kind = ShapeKind::shadow;
  const Vec2 off{static_cast<float>(shadow.offset_x), static_cast<float>(shadow.offset_y)};
  const float spread = shadow.spread;
  // The offset moves the rect and the spread then widens it on both sides: a span of 10 to 50 with
  // offset 4 and spread 2 becomes 12 to 56.
  s.rect = Rect{rect.min + off - Vec2{spread, spread}, rect.max + off + Vec2{spread, spread}}.clamped();
  // Added as int and capped before narrowing: 250 + 10 gives 255, where a plain uint8_t would wrap
  // to 4.
  const auto grow = [&](std::uint8_t r) { return static_cast<std::uint8_t>(std::min(255, r + shadow.spread)); };
  s.radii = {grow(radii.nw), grow(radii.ne), grow(radii.sw), grow(radii.se)};
  s.shadow = shadow;
  // Drawing takes its colour from here; the copy in `shadow` stays unfaded and supplies the blur.
  s.color = faded(shadow.color, opacity_);
  ctx_->impl_->add_shape(*this, std::move(s));
}

void Painter::text(Vec2 position, std::shared_ptr<const LaidOutText> text, Color color) {
  if (!text || !position.finite()) return;
  ShapeData s;
  s.kind = ShapeKind::text;
  s.a = clamp_coordinates(position);
  s.rect = Rect::from_min_size(s.a, text->size).clamped();
  s.color = faded(color, opacity_);
  // Moved last, because the rect above still reads the text's size.
  s.text = std::move(text);
  ctx_->impl_->add_shape(*this, std::move(s));
}

void Painter::image(Rect rect, std::uint64_t texture, Color tint, Rect uv) {
  if (!rect.finite() || rect.empty() || texture == 0 || !uv.finite()) return;
  ShapeData s;
  s.kind = ShapeKind::image;
  s.rect = rect.clamped();
  s.texture = texture;
  // Images have no end points, so a and b carry the texture coordinates, which are checked for
  // finiteness but not clamped.
  s.a = uv.min;
  s.b = uv.max;
  s.color = faded(tint, opacity_);
  ctx_->impl_->add_shape(*this, std::move(s));
}

// Slots and groups are kept by the context. Calls that pass *this hand over this painter's state;
// begin_slot, end_slot and end_group do not, so any painter of the same context can make them.
ShapeSlot Painter::reserve_slot() { return ctx_->impl_->reserve_slot(*this); }
void Painter::begin_slot(ShapeSlot slot) { ctx_->impl_->begin_slot(slot); }
void Painter::end_slot() { ctx_->impl_->end_slot(); }
bool Painter::begin_group(std::uint64_t key, Vec2 origin, std::optional<Color> color, std::uint64_t content) {
  return ctx_->impl_->begin_group(*this, key, origin, color, content);
}
bool Painter::begin_placed(std::uint64_t key, std::optional<std::uint64_t> content, Vec2 origin, Rect local_clip) {
  return ctx_->impl_->begin_placed(*this, key, content, origin, local_clip);
}
void Painter::end_group() { ctx_->impl_->end_group(); }

}  // namespace ui_core
