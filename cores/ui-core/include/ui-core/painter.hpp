// The painter: adds shapes to a layer, clipped to a rectangle, faded by an opacity. Shapes
// are kept per pass and tessellated by ImGui once the pass is kept. Colours are
// premultiplied RGBA8 (color.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ui-core/color.hpp"
#include "ui-core/geometry.hpp"
#include "ui-core/id.hpp"

namespace ui_core {

class Context;

enum class Order : std::uint8_t { background, middle, foreground, tooltip };
struct LayerId {
  Order order = Order::background;
  Id id{};
  friend constexpr bool operator==(LayerId, LayerId) = default;
};

struct LayerIdHash {
  std::size_t operator()(LayerId l) const noexcept {
    return static_cast<std::size_t>(l.id.value * 31 + static_cast<std::uint64_t>(l.order));
  }
};

// Where a layer's content lands on the screen: scaled about the origin, then moved.
struct LayerTransform {
  Vec2 translation;
  float scale = 1.0f;
  Vec2 apply(Vec2 p) const { return p * scale + translation; }
  Rect apply(const Rect& r) const { return {apply(r.min), apply(r.max)}; }
  bool identity() const { return scale == 1.0f && translation == Vec2{}; }
  friend constexpr bool operator==(const LayerTransform&, const LayerTransform&) = default;
};

// Corner radii in the order north-west, north-east, south-west, south-east.
struct Radii {
  std::uint8_t nw = 0, ne = 0, sw = 0, se = 0;
  static constexpr Radii same(std::uint8_t r) { return {r, r, r, r}; }
  friend constexpr bool operator==(Radii, Radii) = default;
};

enum class StrokeKind : std::uint8_t { inside, centered, outside };
// A line or path stroke narrower than a pixel is drawn a pixel wide, its colour scaled by its
// width (as ImGui fades thin lines), so widths under a pixel still differ on the screen.
struct Stroke {
  float width = 0.0f;
  Color color;
};

struct Shadow {
  Color color;
  std::int8_t offset_x = 0;
  std::int8_t offset_y = 0;
  std::uint8_t blur = 0;    // up to 44 in the kit
  std::uint8_t spread = 0;
};

// One line of a batch (Painter::lines).
struct LineSegment {
  Vec2 a, b;
  Stroke stroke;
};

// A vertex of a mesh, in points; colour premultiplied.
struct MeshVertex {
  Vec2 position;
  Color color;
};

enum class ShapeKind : std::uint8_t { rect_filled, rect_stroke, circle_filled, circle_stroke, line, path, mesh, shadow, text, image };

struct LaidOutText;

// What the widget record of a frame shows of a shape.
struct ShapeRecord {
  ShapeKind kind;
  Rect rect;     // bounds
  Color color;   // fill or stroke colour, opacity applied
  LayerId layer;
  // What a replay of the shape needs besides (benchmarks draw the records again).
  Radii radii{};
  float stroke_width = 0.0f;
  Rect clip{};
  // A path's points, whether it is closed and its stroke colour (`color` is its fill); a
  // mesh's vertices and indices. Filled in captured frames only.
  std::vector<Vec2> points{};
  bool closed = false;
  Color stroke_color{};
  std::vector<MeshVertex> vertices{};
  std::vector<std::uint32_t> indices{};
};

// What the frame record shows of a painted text.
struct TextRecord {
  std::string text;
  Rect rect;
  Color color;
  LayerId layer;
  Rect clip;  // what of `rect` shows: a text reaching past it is cut
};

// The glyph atlas texture as the renderer must hold it, sent when it changed.
inline constexpr std::uint64_t kGlyphAtlasTexture = 2;
// A texture's new image, or a patch of the image the renderer holds from the updates before.
struct TextureUpdate {
  std::uint64_t texture = kGlyphAtlasTexture;
  int width = 0;   // of `pixels`: the whole image, or the patch
  int height = 0;
  std::vector<std::uint8_t> pixels;  // RGBA8, premultiplied, rows from the top
  // Set: `pixels` replace the width x height rectangle at (x, y), the rest stays.
  std::optional<std::array<int, 2>> position{};
};

// Whether `update` can be applied over an image of held_width x held_height: its pixels match
// its sizes (at least 1 x 1) and, for a patch, its rectangle lies inside the held image (the
// held size does not matter for a whole image). Renderers that keep only the size call this.
bool texture_update_fits(const TextureUpdate& update, int held_width, int held_height);

// Applies `update` to `image`, a whole image kept from earlier updates of the same texture:
// a whole image replaces it, a patch is copied in. False (and `image` unchanged) where
// texture_update_fits says no, or for a patch over an image whose pixels do not match its sizes.
bool apply_texture_update(TextureUpdate& image, const TextureUpdate& update);

// A slot reserved now and filled later, so that a frame drawn after its content is painted
// behind it.
struct ShapeSlot {
  std::uint32_t index = 0;
  std::uint64_t pass = 0;
};

class Painter {
 public:
  Painter(Context& ctx, LayerId layer, Rect clip, float opacity = 1.0f);

  Context& context() const { return *ctx_; }
  LayerId layer() const { return layer_; }
  Rect clip_rect() const { return clip_; }
  float opacity() const { return opacity_; }
  Painter with_clip(Rect clip) const;      // intersected with this painter's clip
  Painter with_opacity(float factor) const;
  // This painter whose shapes form draw commands of their own (pixels are the same). A
  // software renderer keeps each command as one layer: a drawing that changes with every
  // frame (a meter, a moving pulse) kept apart leaves its neighbours' layers as they were.
  Painter own_command() const;
  std::uint32_t command_tag() const { return command_; }  // 0: the commands of its clip

  void rect_filled(Rect rect, Radii radii, Color fill);
  void rect_stroke(Rect rect, Radii radii, Stroke stroke, StrokeKind kind);
  void circle_filled(Vec2 center, float radius, Color fill);
  void circle_stroke(Vec2 center, float radius, Stroke stroke);
  void line(Vec2 a, Vec2 b, Stroke stroke);
  // Lines kept as one shape and drawn in order exactly as `line` draws each (the frame record
  // still shows one line record each): a strip of many short strokes tessellates without a
  // path per line.
  void lines(std::span<const LineSegment> segments);
  // Closed outlines of `corners` points each (`points` holds them one after another), filled in
  // `fill`, kept as one shape and drawn in order exactly as `path` fills each (the frame record
  // still shows one path record each): a ribbon of many quads without a block per quad.
  void fills(std::span<const Vec2> points, std::size_t corners, Color fill);
  // A path of points: stroked (open or closed), and filled when closed with a fill colour of
  // alpha > 0. Concave and self-touching outlines are filled by ear clipping.
  void path(std::span<const Vec2> points, bool closed, Color fill, Stroke stroke);
  void mesh(std::span<const MeshVertex> vertices, std::span<const std::uint32_t> indices);
  // A mesh written in place, for producers that already keep every vertex finite and within
  // the coordinate limit, every colour premultiplied (a channel above alpha is drawn at alpha) and every index below `vertex_count`:
  // `write(vertices, indices)` fills the spans it is given (of those sizes; an index count
  // that is not a multiple of 3 loses its last incomplete triangle) and returns whether to
  // draw them. The promises are checked once, in bulk, afterwards: a mesh that breaks one is
  // dropped whole. Nothing is written at opacity 0 or with no triangle to draw. No copy is
  // made, and a steady frame's meshes reuse the buffers of the last one's.
  template <class Fn>
  void mesh_in_place(std::size_t vertex_count, std::size_t index_count, Fn&& write) {
    const MeshTarget target = begin_mesh(vertex_count, index_count);
    if (target.vertices.empty()) return;
    end_mesh(write(target.vertices, target.indices));
  }
  // The rectangle moved by the offset, grown by the spread, blurred over the blur width.
  void shadow(Rect rect, Radii radii, const Shadow& shadow);
  // Laid-out text with its top left at `position`, every glyph in `color`.
  void text(Vec2 position, std::shared_ptr<const LaidOutText> text, Color color);
  // A texture's image (Context::create_texture) over `rect`, multiplied by `tint`; `uv` is the
  // part of the image shown, 0..1 across it.
  void image(Rect rect, std::uint64_t texture, Color tint = Color{255, 255, 255, 255},
             Rect uv = Rect{{0, 0}, {1, 1}});

  // Shapes in one colour whose tessellation depends only on `key` and on where they stand
  // relative to `origin` (an icon at one size): `body` paints them, through the painter it is
  // given, the first time; after that the kept mesh is moved to `origin` and drawn in `color`
  // without calling `body`. `body` only paints, in `color` or transparent; the key must
  // tell apart everything else its shapes depend on. Nothing is painted at opacity 0.
  template <class Fn>
  void cached_group(std::uint64_t key, Vec2 origin, Color color, Fn&& body) {
    if (begin_group(key, origin, color)) {
      body(*this);
      end_group();
    }
  }

  // Shapes kept with the colours they were painted in (a canvas layer whose inputs did not
  // change), one mesh per `key`: while `content` stays the same, the kept mesh is moved to
  // `origin` and drawn without calling `body`; a new `content` paints and keeps anew in its
  // place. `content` must tell apart everything the shapes depend on besides `origin`,
  // colours and opacity included. Every shape must be on this painter's layer and clip;
  // text, images and slots cannot be kept (the group is then painted every time).
  template <class Fn>
  void kept_group(std::uint64_t key, std::uint64_t content, Vec2 origin, Fn&& body) {
    if (begin_group(key, origin, std::nullopt, content)) {
      body(*this);
      end_group();
    }
  }

  // Like kept_group, for shapes that must draw the same wherever they land (a panned
  // canvas's tiles): `body` paints in the group's own coordinates, through a painter clipped
  // to `local_clip`, and the group is drawn moved by `origin` under this painter's clip.
  // Replayed or painted anew, it draws the same vertices, since its tessellation never sees
  // where it lands. With `content` none nothing is kept and `body` paints every time. A
  // group whose key held other content takes over its storage. Not inside another group.
  template <class Fn>
  void placed_group(std::uint64_t key, std::optional<std::uint64_t> content, Vec2 origin, Rect local_clip, Fn&& body) {
    if (begin_placed(key, content, origin, local_clip)) {
      Painter local(*ctx_, layer_, local_clip, opacity_);
      body(local);
      end_group();
    }
  }

  ShapeSlot reserve_slot();
  // Fills a slot with the shapes painted by `body` through the given painter.
  template <class Fn>
  void fill_slot(ShapeSlot slot, Fn&& body) {
    begin_slot(slot);
    body(*this);
    end_slot();
  }

 private:
  friend class Context;
  struct MeshTarget {
    std::span<MeshVertex> vertices;
    std::span<std::uint32_t> indices;
  };
  MeshTarget begin_mesh(std::size_t vertex_count, std::size_t index_count);
  void end_mesh(bool draw);
  void begin_slot(ShapeSlot slot);
  void end_slot();
  // `color` none: own colours, kept while `content` is the same.
  bool begin_group(std::uint64_t key, Vec2 origin, std::optional<Color> color, std::uint64_t content = 0);
  bool begin_placed(std::uint64_t key, std::optional<std::uint64_t> content, Vec2 origin, Rect local_clip);
  void end_group();

  Context* ctx_;
  LayerId layer_;
  Rect clip_;
  float opacity_;
  std::uint32_t command_ = 0;
};

// Triangulates a simple polygon (either winding, concave allowed) by ear clipping: index
// triples into `points`. Collinear and repeated points are tolerated; a polygon that is not
// simple still gives triangles inside its outline where it can.
std::vector<std::array<std::uint32_t, 3>> triangulate_polygon(std::span<const Vec2> points);

// The tessellated output of a kept frame, for the software renderer and for tests: vertex
// positions in points, colours premultiplied, draw commands in paint order.
struct PaintedVertex {
  Vec2 position;
  Vec2 uv;
  Color color;
};
// A large kept mesh a renderer draws from where the toolkit keeps it instead of from the
// frame's vertices (ContextOptions::kept_meshes); valid until the context's next frame. A
// mesh of the same `id` has the same vertices and indices in every frame, so a renderer can
// upload it once and draw it again, moved by `offset`.
struct PaintedMesh {
  std::uint64_t id = 0;
  Vec2 offset;
  std::uint32_t vertex_count = 0;
  std::uint32_t index_count = 0;
  // Its vertices from `first` as PaintedVertex (positions before the offset), and its
  // indices from `first`, as many as `out` holds (none past the end).
  void vertices(std::uint32_t first, std::span<PaintedVertex> out) const;
  void indices(std::uint32_t first, std::span<std::uint32_t> out) const;
  const void* kept = nullptr;  // the toolkit's mesh
  Vec2 uv;                     // the white pixel's texture coordinates, every vertex's
};
inline constexpr std::uint32_t kNoMesh = 0xffffffffu;
struct PaintedCommand {
  Rect clip;
  std::uint64_t texture = 0;
  std::uint32_t first_index = 0;
  std::uint32_t index_count = 0;
  // A PaintedFrame::meshes index: the command draws that mesh's indices [first_index,
  // first_index + index_count) and vertices instead of the frame's.
  std::uint32_t mesh = kNoMesh;
};
struct PaintedFrame {
  std::vector<PaintedVertex> vertices;
  std::vector<std::uint32_t> indices;
  std::vector<PaintedCommand> commands;
  std::vector<PaintedMesh> meshes;
};

}  // namespace ui_core
