// Layout regions: a maximum rectangle, a cursor moving in the layout's direction, and what
// children inherit (enabled state, opacity, clip, layer, spacing and a stack of tags).
// Widgets allocate space in a region; child regions are made from it and report their used
// rectangle back, so the parent advances past them.
#pragma once

#include <any>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ui-core/context.hpp"
#include "ui-core/painter.hpp"

namespace ui_core {

enum class Direction : std::uint8_t { left_to_right, right_to_left, top_down, bottom_up };
enum class Align : std::uint8_t { min, center, max };

struct Layout {
  Direction direction = Direction::top_down;
  bool wrap = false;               // horizontal rows continue on a new row when full
  Align cross_align = Align::min;  // placement across the direction
  bool cross_justify = false;      // items stretch across the direction

  static constexpr Layout left_to_right(Align cross = Align::center) { return {Direction::left_to_right, false, cross, false}; }
  static constexpr Layout right_to_left(Align cross = Align::center) { return {Direction::right_to_left, false, cross, false}; }
  static constexpr Layout top_down(Align cross = Align::min) { return {Direction::top_down, false, cross, false}; }
  static constexpr Layout bottom_up(Align cross = Align::min) { return {Direction::bottom_up, false, cross, false}; }
  // Top-down with every item centred horizontally.
  static constexpr Layout centered() { return {Direction::top_down, false, Align::center, false}; }
  static constexpr Layout wrapping(Direction d = Direction::left_to_right) { return {d, true, Align::min, false}; }
  constexpr Layout stretched() const { Layout l = *this; l.cross_justify = true; return l; }
  constexpr bool horizontal() const {
    return direction == Direction::left_to_right || direction == Direction::right_to_left;
  }
};

// The fade of a disabled scope; nested disabled scopes do not fade again.
inline constexpr float kDisabledOpacity = 0.45f;

class Region {
 public:
  // A root region over `max_rect` on `layer`, clipped to `clip` (default: `max_rect`).
  Region(Context& ctx, Id id, Rect max_rect, Layout layout = {}, LayerId layer = {},
         std::optional<Rect> clip = std::nullopt);

  Context& context() const { return *ctx_; }
  Id id() const { return id_; }
  const Layout& layout() const { return layout_; }
  Rect max_rect() const { return max_rect_; }
  Rect used_rect() const { return used_; }   // everything allocated so far
  Vec2 cursor() const { return cursor_; }
  // The space left in the direction of the layout (the rest of the current row for rows).
  Rect available_rect() const;
  Vec2 spacing() const { return spacing_; }
  void set_spacing(Vec2 s);
  float interact_height() const { return interact_height_; }
  void set_interact_height(float h);

  // Takes `size` at the cursor and moves it on; the rectangle is placed by the layout.
  Rect allocate(Vec2 size);
  // Takes an exact rectangle (a child's used rectangle) and moves the cursor past it.
  void allocate_rect(Rect rect);
  // Allocates and interacts in one step; a disabled region gives a disabled response.
  Response allocate_response(Vec2 size, Id id, Sense sense);
  Response interact(Rect rect, Id id, Sense sense);

  // A child over `max_rect` (default: the available rectangle) inheriting state and tags.
  Region child(Layout layout, std::optional<Rect> max_rect = std::nullopt, std::optional<Id> id = std::nullopt) const;
  // Runs body(child) in a child region of `layout` and allocates its used rectangle.
  template <class Fn>
  auto scope(Layout layout, Fn&& body) {
    Region c = child(layout);
    if constexpr (std::is_void_v<decltype(body(c))>) {
      body(c);
      allocate_rect(c.used_rect());
    } else {
      auto result = body(c);
      allocate_rect(c.used_rect());
      return result;
    }
  }
  // A row one interaction height tall (taller when its items are), items centred across it.
  template <class Fn>
  auto horizontal(Fn&& body) {
    Region c = child(Layout::left_to_right(), row_rect());
    if constexpr (std::is_void_v<decltype(body(c))>) {
      body(c);
      allocate_rect(c.used_rect());
    } else {
      auto result = body(c);
      allocate_rect(c.used_rect());
      return result;
    }
  }
  template <class Fn>
  auto vertical(Fn&& body) { return scope(Layout::top_down(), std::forward<Fn>(body)); }

  // Disabled from here on (and in every child made afterwards): fades by kDisabledOpacity
  // once, and widgets neither react nor take focus.
  void disable();
  bool enabled() const { return enabled_; }
  float opacity() const { return opacity_; }
  void multiply_opacity(float factor);  // non-finite ignored, clamped to 0..1
  Rect clip_rect() const { return clip_; }
  void set_clip_rect(Rect clip);  // intersected with the current clip
  LayerId layer() const { return layer_; }
  // Laid out to be measured, not shown: nothing painted, nothing reacts.
  void begin_sizing_pass();
  bool is_sizing_pass() const { return sizing_; }

  // Tags: named values on this region's node, visible to the child regions made afterwards.
  // A region makes its node on its first tag; until then it shares its parent's.
  void set_tag(std::string_view name, std::any value);
  // The same, without boxing the value anew when the slot the tag lands in already holds one
  // of its type (a tag set every frame on a pooled node): the held value is assigned.
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, std::any>)
  void set_tag(std::string_view name, T&& value) {
    std::any& slot = tag_slot(name);
    if (auto* held = std::any_cast<std::decay_t<T>>(&slot)) *held = std::forward<T>(value);
    else slot = std::forward<T>(value);
  }
  const std::any* find_tag(std::string_view name) const;  // nearest node first

  Painter painter() const { return Painter(*ctx_, layer_, clip_, opacity_); }

  // A region's tags; the context pools the nodes so that a region tagged every frame reuses
  // one instead of making it again. Entries past `used` are kept for their storage.
  struct TagNode {
    std::shared_ptr<const TagNode> parent;
    std::vector<std::pair<std::string, std::any>> tags;
    std::size_t used = 0;
  };

 private:

  std::any& tag_slot(std::string_view name);  // the named tag's value on this region's node
  void start_cursor();
  Rect row_rect() const;
  Rect place(Vec2 size);

  Context* ctx_;
  Id id_;
  Layout layout_;
  Rect max_rect_;
  Rect used_{};
  bool used_any_ = false;
  Vec2 cursor_;
  float row_extent_ = 0.0f;  // cross size of the current row (wrapping rows)
  Vec2 spacing_{8.0f, 4.0f};
  float interact_height_ = 20.0f;
  bool enabled_ = true;
  bool sizing_ = false;
  float opacity_ = 1.0f;
  Rect clip_;
  LayerId layer_;
  std::shared_ptr<TagNode> tags_;  // the nearest node: this region's own, or inherited
  bool own_tags_ = false;
  mutable std::int64_t children_made_ = 0;
};

}  // namespace ui_core
