// The context's private state, shared by the context, the painter and the regions.
//
// Sections:
//   helpers and the records frames keep
//   context-wide state
//   a pass's shapes and their spare blocks
//   kept groups
//   frames and passes
//   areas, layers and hit tests
//   starting a pass
//   focus, clicks and commit
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <iterator>
#include <unordered_map>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "imgui_session.hpp"
#include "text/glyph_atlas.hpp"
#include "shape_data.hpp"
#include "texture_table.hpp"
#include "ui-core/context.hpp"
#include "ui-core/region.hpp"

namespace ui_core {

// ---- helpers and the records frames keep ----

inline int button_index(PointerButton b) { return static_cast<int>(b); }

inline std::uint64_t next_context_serial() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}


// One press of a pointer button until its release, as seen in this frame.
struct Gesture {
  PointerButton button = PointerButton::Primary;
  Vec2 origin;
  std::optional<Id> target;
  bool target_focusable = false;
  bool began_now = false;     // pressed in this frame
  bool ended_now = false;     // released (or cancelled) in this frame
  bool click = false;
  bool dragging = false;
  bool drag_started = false;  // crossed the slop in this frame
  bool drag_stopped = false;
  Vec2 frame_from;            // where this frame's part of the gesture started
  Vec2 last;                  // latest position
};

struct ClickMemory {
  double time = 0.0;
  Vec2 origin;
  Id id;
};

struct HitEntry {
  Id id;
  Rect rect;
  Sense sense;
  bool enabled = true;
  std::uint64_t z = 0;  // paint order of its layer: order, then the area's place in its stack
};

struct AreaState {
  Rect rect;
  std::uint64_t last_pass = 0;
  bool blocks = false;  // a modal: nothing below it reacts
};

// What carries from one frame to the next; a pass works on a copy and the kept pass commits.
struct Committed {
  std::optional<Vec2> latest;
  std::array<bool, kPointerButtons> down{};
  std::optional<Gesture> held;  // a press still down at the end of the frame
  std::optional<ClickMemory> last_click;
  std::optional<Id> focused;
  bool focus_by_pointer = false;  // the focus came from a press, not from Tab or a request
  bool window_focused = true;
  std::optional<ViewportState> viewport;
  std::uint64_t viewport_id = kRootViewport;
};

struct Context::Impl {
  // ---- context-wide state ----

  const std::uint64_t serial = next_context_serial();
  // The frame's time, readable without the lock: every animated widget asks for it.
  std::atomic<double> frame_time{0.0};
  bool capture_painted = false;
  bool paint_output = false;
  bool kept_meshes = false;
  // The painted lists of a recycled output, emptied with their capacity kept: the next
  // frame's painted output is written into them.
  PaintedFrame spare_painted;
  std::uint64_t frame_number = 0;
  bool in_frame = false;  // a frame is running: another may not start inside it
  CursorIcon cursor_icon = CursorIcon::arrow;
  std::optional<Rect> text_input;
  std::vector<std::string> open_urls;
  std::vector<WindowCommand> window_commands;
  std::vector<WindowZone> window_zones;
  std::shared_ptr<TextureTable> textures = std::make_shared<TextureTable>();
  TextSystem text;
  GlyphAtlas atlas{text};
  Clipboard clipboard;
  std::string own_clipboard;  // used while the shell gives no clipboard

  // ---- a pass's shapes and their spare blocks ----

  // Shapes of the pass; a slot being filled takes them instead.
  std::vector<ShapeData> shapes;
  ShapeData* filling_slot = nullptr;
  // Storage of the reordering by layer (a popup over a dialog reorders every frame), kept
  // so that the reordering allocates nothing once it has run at the frame's size.
  std::vector<std::pair<std::uint64_t, std::size_t>> layer_keys;
  std::vector<ShapeData> layer_ordered;
  // Extra blocks of the last pass's shapes, emptied with their capacity kept, in the order
  // they were taken: a steady frame's paths, meshes and slots take them back and allocate
  // nothing.
  std::vector<std::unique_ptr<ShapeExtra>> spare_extras;
  // Those that held a long path (a pitch curve's run), kept apart for the next long paths:
  // in a panned view the paths change places from frame to frame, and a long one taking a
  // short one's block would grow it every frame.
  static constexpr std::size_t kLongPath = 256;
  // Those that held a path of more than a few points (a glide, a short run), likewise.
  static constexpr std::size_t kShortPath = 8;
  std::vector<std::unique_ptr<ShapeExtra>> spare_paths;
  std::vector<std::unique_ptr<ShapeExtra>> spare_long;
  // With `points`: a block that holds that many points without growing, when one of the
  // last few spares of its kind does (a longer path looks at the short and the long paths'
  // blocks alike, so that it grows one only when none of them has room).
  // With `vertices`: likewise for a mesh written in place.
  std::unique_ptr<ShapeExtra> take_extra(std::size_t points = 0, std::size_t vertices = 0, std::size_t indices = 0) {
    if (points > kShortPath && !(spare_paths.empty() && spare_long.empty())) {
      // Of the last few, the smallest that holds it, else the roomiest.
      const auto better = [&](std::size_t c, std::size_t b) {
        return c >= points ? (b < points || c < b) : (b < points && c > b);
      };
      std::vector<std::unique_ptr<ShapeExtra>>* from = nullptr;
      std::size_t best = 0;
      for (std::vector<std::unique_ptr<ShapeExtra>>* spares : {&spare_paths, &spare_long}) {
        const std::size_t n = spares->size();
        for (std::size_t k = n - std::min<std::size_t>(n, 32); k < n; ++k)
          if (!from || better((*spares)[k]->points.capacity(), (*from)[best]->points.capacity())) {
            from = spares;
            best = k;
          }
      }
      std::swap((*from)[best], from->back());
      std::unique_ptr<ShapeExtra> e = std::move(from->back());
      from->pop_back();
      return e;
    }
    const auto fits = [&](const ShapeExtra& e) {
      return e.points.capacity() >= points && e.vertices.capacity() >= vertices && e.indices.capacity() >= indices;
    };
    const std::size_t n = spare_extras.size();
    for (std::size_t k = 1; k <= std::min<std::size_t>(n, 16); ++k)
      if (fits(*spare_extras[n - k])) {
        std::swap(spare_extras[n - k], spare_extras.back());
        std::unique_ptr<ShapeExtra> e = std::move(spare_extras.back());
        spare_extras.pop_back();
        return e;
      }
    // A longer path's spare holds a short path too, and goes back to its own pool when
    // recycled: borrowing one keeps a frame with more short paths than the last (or whose
    // blocks went to other kinds) from allocating.
    if (points > 0 && vertices == 0 && indices == 0)
      for (std::vector<std::unique_ptr<ShapeExtra>>* spares : {&spare_paths, &spare_fill_lists, &spare_long})
        if (!spares->empty()) {
          std::unique_ptr<ShapeExtra> e = std::move(spares->back());
          spares->pop_back();
          return e;
        }
    if (spare_extras.empty()) return std::make_unique<ShapeExtra>();
    std::unique_ptr<ShapeExtra> e = std::move(spare_extras.back());
    spare_extras.pop_back();
    return e;
  }
  // A block that holds a path of `points` points. One that must grow grows to the room of the
  // spares it will go back to (a short path's to kShortPath, a longer one's to half as much
  // again, for a panned view's runs that change length each frame): grown past kShortPath,
  // a short path's block would be put with the longer paths' and the next frame's short
  // path would find none and grow another.
  std::unique_ptr<ShapeExtra> take_path_extra(std::size_t points) {
    std::unique_ptr<ShapeExtra> e = take_extra(points);
    if (e->points.capacity() < points) e->points.reserve(points <= kShortPath ? kShortPath : points + points / 2);
    return e;
  }
  // Those that held a batch of lines or of fills, kept apart by kind and room: batches of a
  // few to a couple of hundred come and go as a panned view's notes do, and one taking a
  // block too small (or a curve's path block) would grow it. A block that must grow takes a
  // power of two.
  std::vector<std::unique_ptr<ShapeExtra>> spare_line_lists;
  std::vector<std::unique_ptr<ShapeExtra>> spare_fill_lists;
  template <class Room>
  std::unique_ptr<ShapeExtra> take_batch_extra(std::vector<std::unique_ptr<ShapeExtra>>& pool, std::size_t need,
                                               Room&& room) {
    std::unique_ptr<ShapeExtra> e;
    if (!pool.empty()) {
      // Of the last few, the smallest that holds them, else the roomiest.
      const std::size_t n = pool.size();
      std::size_t best = n - 1;
      for (std::size_t k = n - std::min<std::size_t>(n, 32); k < n; ++k) {
        const std::size_t c = room(*pool[k]).capacity(), b = room(*pool[best]).capacity();
        if (c >= need ? (b < need || c < b) : (b < need && c > b)) best = k;
      }
      std::swap(pool[best], pool.back());
      e = std::move(pool.back());
      pool.pop_back();
    } else {
      // Not another kind's spare: it would leave this pool for good, and that kind's next
      // shape would grow a new one.
      e = std::make_unique<ShapeExtra>();
    }
    if (room(*e).capacity() < need) room(*e).reserve(std::bit_ceil(std::max<std::size_t>(need, 16)));
    return e;
  }
  std::unique_ptr<ShapeExtra> take_lines_extra(std::size_t lines) {
    return take_batch_extra(spare_line_lists, lines, [](ShapeExtra& e) -> auto& { return e.lines; });
  }
  std::unique_ptr<ShapeExtra> take_fills_extra(std::size_t points) {
    return take_batch_extra(spare_fill_lists, points, [](ShapeExtra& e) -> auto& { return e.points; });
  }
  // A group slot of this many shapes or more that was kept gives its storage back: a layer
  // painted once and replayed from then on (a zoomed-out canvas's thousands of shapes) does
  // not hold its room for ever.
  static constexpr std::size_t kLargeSlot = 4096;
  // Those that held a group's or a slot's shapes, kept apart for the next groups: a group
  // taking a path's block would grow its list of shapes each time a new tile is painted.
  std::vector<std::unique_ptr<ShapeExtra>> spare_lists;
  // Blocks that held a group replayed from its kept mesh, which paints nothing into a list:
  // such a group takes one of these, and leaves the lists to the groups painted this frame
  // (a panned view's kept tiles took them all, and the tile painted anew grew one).
  std::vector<std::unique_ptr<ShapeExtra>> spare_heads;
  std::unique_ptr<ShapeExtra> take_head_extra() {
    if (spare_heads.empty()) return take_extra();
    std::unique_ptr<ShapeExtra> e = std::move(spare_heads.back());
    spare_heads.pop_back();
    return e;
  }
  std::unique_ptr<ShapeExtra> take_list_extra() {
    if (spare_lists.empty()) return take_extra();
    std::size_t best = 0;  // the roomiest
    for (std::size_t k = 1; k < spare_lists.size(); ++k)
      if (spare_lists[k]->slot.capacity() > spare_lists[best]->slot.capacity()) best = k;
    std::swap(spare_lists[best], spare_lists.back());
    std::unique_ptr<ShapeExtra> e = std::move(spare_lists.back());
    spare_lists.pop_back();
    return e;
  }
  // A group's or slot's list that is full moves its shapes into the roomiest spare list, when
  // that has more room, instead of growing: the list a group took at its start was a guess
  // (a tile meeting denser content than last frame's took one too small).
  void take_roomier_list(std::vector<ShapeData>& list) {
    ShapeExtra* roomiest = nullptr;
    for (const std::unique_ptr<ShapeExtra>& e : spare_lists)
      if (!roomiest || e->slot.capacity() > roomiest->slot.capacity()) roomiest = e.get();
    if (!roomiest || roomiest->slot.capacity() <= list.capacity()) return;
    std::swap(list, roomiest->slot);
    std::vector<ShapeData>& full = roomiest->slot;
    list.insert(list.end(), std::make_move_iterator(full.begin()), std::make_move_iterator(full.end()));
    roomiest->slot.clear();
  }
  void recycle_extras(std::vector<ShapeData>& list) {
    for (ShapeData& s : list) {
      if (!s.extra) continue;
      std::unique_ptr<ShapeExtra> e = std::move(s.extra);
      e->points.clear();
      e->lines.clear();
      const bool fills = e->corners > 0;
      e->corners = 0;
      // A mesh's lists keep their size: every mesh sets them whole, and one written in place
      // over the last frame's of the same size is then not zeroed first.
      const bool kept_group = e->group && e->group->state == GroupMesh::State::ready;
      e->group.reset();
      e->origin = {};
      e->placed = false;
      ShapeExtra& kept = *e;
      const bool head = kept_group && kept.slot.capacity() == 0 && kept.points.capacity() == 0 &&
                        kept.vertices.capacity() == 0 && kept.indices.capacity() == 0 && kept.lines.capacity() == 0;
      (head                                    ? spare_heads
       : kept.slot.capacity() > 0              ? spare_lists
       : kept.lines.capacity() > 0             ? spare_line_lists
       : fills                                 ? spare_fill_lists
       : kept.points.capacity() >= kLongPath   ? spare_long
       : kept.points.capacity() > kShortPath   ? spare_paths
                                               : spare_extras)
          .push_back(std::move(e));
      recycle_extras(kept.slot);
      kept.slot.clear();
      if (kept_group && kept.slot.capacity() >= kLargeSlot) std::vector<ShapeData>().swap(kept.slot);
    }
  }
  // The extra block a mesh is being written into in place (Painter::mesh_in_place).
  std::unique_ptr<ShapeExtra> mesh_in_place;
  void add_shape(const Painter& painter, ShapeData&& shape);
  std::uint32_t next_command_tag = 0;  // Painter::own_command's tags
  ShapeSlot reserve_slot(const Painter& painter);
  void begin_slot(ShapeSlot slot);
  void end_slot();

  // ---- kept groups ----

  // Cached groups by key, across frames; the group being painted and where its shapes go after.
  GroupMeshes groups;
  // Entries, meshes and replayed groups' blocks made ahead, the first time a placed group is
  // painted, for the groups a moving view brings later (a panned canvas reaches tile slots it
  // did not show at first): such a frame then makes no map node, mesh or block.
  static constexpr std::size_t kGroupsAhead = 32;
  bool groups_made_ahead = false;
  std::vector<decltype(groups)::node_type> spare_group_nodes;
  std::vector<std::shared_ptr<GroupMesh>> spare_group_meshes;
  void make_groups_ahead();
  std::shared_ptr<GroupMesh>& group_entry(std::uint64_t key);
  std::shared_ptr<GroupMesh> new_group_mesh();
  ShapeData* filling_group = nullptr;
  ShapeData* group_parent = nullptr;
  int group_depth = 0;
  bool begin_group(const Painter& painter, std::uint64_t key, Vec2 origin, std::optional<Color> color, std::uint64_t content);
  bool begin_placed(const Painter& painter, std::uint64_t key, std::optional<std::uint64_t> content, Vec2 origin,
                    Rect local_clip);
  void end_group();

  // ---- frames and passes ----

  int max_passes = 2;
  ImGuiSession imgui;

  // Across frames.
  Committed committed;
  double last_time = 0.0;
  bool had_frame = false;
  std::uint64_t pass_number = 0;
  std::vector<HitEntry> hits_last_pass;  // widgets of the latest pass, for hit tests
  std::optional<Id> focus_last_pass;     // focus at the end of the latest pass

  // The frame.
  FrameInput input;
  int pass_index = 0;
  bool discard_accepted = false;
  std::vector<std::string> discard_reasons;
  std::optional<double> repaint_after;

  // The pass.
  Committed state;
  std::vector<Event> events;
  Modifiers held_modifiers{};  // from the latest key, button or wheel event of any frame
  std::vector<Gesture> gestures;
  std::optional<Vec2> last_release;
  bool primary_pressed = false;
  bool primary_released = false;
  std::vector<HitEntry> hits;
  // Records [0, widget_count) belong to this pass; the rest are kept so that their labels'
  // storage is reused. The vector goes out with the frame and comes back through recycle().
  // Tag nodes of regions; one only the pool holds is free to be handed out again.
  std::vector<std::shared_ptr<Region::TagNode>> tag_pool;
  std::vector<WidgetRecord> widgets;
  std::size_t widget_count = 0;
  std::size_t widgets_last_frame = 0;  // reserved again when the caller kept the records
  std::optional<std::pair<Id, FocusLockFilter>> lock_filter;

  // ---- areas, layers and hit tests ----

  // Areas and their stacking, popups, hover texts.
  std::unordered_map<Id, AreaState, IdHash> areas;
  std::array<std::vector<Id>, 4> stacks;
  std::optional<Id> open_popup;
  std::unordered_map<LayerId, LayerTransform, LayerIdHash> transforms;

  LayerTransform transform_of(LayerId layer) const {
    if (transforms.empty()) return {};  // the usual case: no hashing, no bucket division
    const auto it = transforms.find(layer);
    return it == transforms.end() ? LayerTransform{} : it->second;
  }
  std::vector<std::string> hover_texts;

  std::uint64_t z_of(LayerId layer) const {
    const auto& stack = stacks[static_cast<std::size_t>(layer.order)];
    const auto it = std::find(stack.begin(), stack.end(), layer.id);
    const std::uint64_t place = it == stack.end() ? 0 : static_cast<std::uint64_t>(it - stack.begin()) + 1;
    return (static_cast<std::uint64_t>(layer.order) << 32) | place;
  }

  void raise(LayerId layer) {
    auto& stack = stacks[static_cast<std::size_t>(layer.order)];
    const auto it = std::find(stack.begin(), stack.end(), layer.id);
    if (it == stack.end()) return;
    stack.erase(it);
    stack.push_back(layer.id);
  }

  // The highest layer with anything (even a widget that only senses hover) under p in the
  // latest pass; whatever lies below it is covered.
  // top_z_at of the latest pointer position, worked out once a pass: every widget asks.
  std::optional<std::optional<std::uint64_t>> covering_latest;
  std::optional<std::uint64_t> top_z_at_latest() {
    if (!covering_latest) covering_latest = state.latest ? top_z_at(*state.latest) : std::nullopt;
    return *covering_latest;
  }

  std::optional<std::uint64_t> top_z_at(Vec2 p) const {
    std::optional<std::uint64_t> top;
    for (const HitEntry& h : hits_last_pass)
      if (h.rect.contains(p) && (!top || h.z > *top)) top = h.z;
    return top;
  }

  std::optional<HitEntry> hit_test(Vec2 p) const {
    const auto top = top_z_at(p);
    if (!top) return std::nullopt;
    for (auto it = hits_last_pass.rbegin(); it != hits_last_pass.rend(); ++it)
      if (it->z == *top && it->enabled && (it->sense.click || it->sense.drag) && it->rect.contains(p)) return *it;
    return std::nullopt;
  }

  // A press on an area brings it to the top of its paint order.
  void raise_area_at(Vec2 p) {
    std::optional<std::pair<std::uint64_t, Id>> best;
    for (const auto& [id, a] : areas) {
      if (a.last_pass + 1 < pass_number) continue;
      for (std::size_t o = 0; o < stacks.size(); ++o) {
        const LayerId l{static_cast<Order>(o), id};
        if (!transform_of(l).apply(a.rect).contains(p)) continue;
        const std::uint64_t z = z_of(l);
        if ((z & 0xffffffffu) != 0 && (!best || z > best->first)) best = std::pair{z, id};
      }
    }
    if (best) raise(LayerId{static_cast<Order>(best->first >> 32), best->second});
  }

  // ---- starting a pass ----

  void begin_pass() {
    state = committed;
    events = input.events;
    gestures.clear();
    hits.clear();
    widget_count = 0;
    if (widgets.capacity() < widgets_last_frame) widgets.reserve(widgets_last_frame);
    const std::size_t spare_before = spare_extras.size();
    const std::size_t used = shapes.size();
    recycle_extras(shapes);
    std::reverse(spare_extras.begin() + static_cast<std::ptrdiff_t>(spare_before), spare_extras.end());
    shapes.clear();
    // Room the last pass used less than an eighth of is given back (a layer painted plainly
    // once is replayed from a kept group from then on), keeping twice what it used.
    if (shapes.capacity() >= kLargeSlot && used < shapes.capacity() / 8) {
      std::vector<ShapeData> fitted;
      fitted.reserve(std::max<std::size_t>(2 * used, 256));
      shapes.swap(fitted);
    }
    filling_slot = nullptr;
    lock_filter.reset();
    covering_latest.reset();
    last_release.reset();
    primary_pressed = primary_released = false;
    discard_accepted = false;
    ++pass_number;
    if (input.viewport) state.viewport = input.viewport;
    state.viewport_id = input.viewport_id;

    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::size_t active = kNone;
    if (state.held) {
      Gesture g = *state.held;
      g.began_now = g.ended_now = g.click = g.drag_started = g.drag_stopped = false;
      g.frame_from = state.latest.value_or(g.last);
      gestures.push_back(g);
      active = 0;
    }
    const auto move_active = [&](Vec2 p) {
      if (active == kNone) return;
      Gesture& g = gestures[active];
      g.last = p;
      if (!g.dragging && distance(p, g.origin) > kClickSlop) {
        g.dragging = true;
        g.drag_started = true;
      }
    };
    const auto end_active = [&](bool cancelled) {
      Gesture& g = gestures[active];
      g.ended_now = true;
      if (g.dragging) g.drag_stopped = true;
      else if (!cancelled) g.click = true;
      active = kNone;
    };

    for (const Event& e : events) {
      if (const auto* m = std::get_if<PointerMovedEvent>(&e)) {
        state.latest = m->position;
        move_active(m->position);
      } else if (const auto* b = std::get_if<PointerButtonEvent>(&e)) {
        const int bi = button_index(b->button);
        state.latest = b->position;
        state.down[static_cast<std::size_t>(bi)] = b->pressed;
        if (b->pressed) {
          if (b->button == PointerButton::Primary) primary_pressed = true;
          if (active != kNone) continue;  // a second button during a press belongs to that press
          // Once per frame: a later pass replays the same press, and raising again there
          // would sink an area the first pass opened above it (a popup opened by the press).
          if (pass_index == 0) raise_area_at(b->position);
          Gesture g;
          g.button = b->button;
          g.origin = g.frame_from = g.last = b->position;
          g.began_now = true;
          if (const auto hit = hit_test(b->position)) {
            g.target = hit->id;
            g.target_focusable = hit->sense.focusable;
          }
          if (b->button == PointerButton::Primary) {
            state.focused = g.target && g.target_focusable ? g.target : std::nullopt;
            state.focus_by_pointer = true;
          }
          gestures.push_back(g);
          active = gestures.size() - 1;
        } else {
          if (b->button == PointerButton::Primary) {
            primary_released = true;
            last_release = b->position;
          }
          if (active != kNone && gestures[active].button == b->button) {
            move_active(b->position);
            end_active(false);
          }
        }
      } else if (std::get_if<PointerGoneEvent>(&e)) {
        state.latest.reset();
      } else if (const auto* f = std::get_if<WindowFocusEvent>(&e)) {
        state.window_focused = f->focused;
        if (!f->focused) {
          state.down = {};
          if (active != kNone) end_active(true);
        }
      } else if (const auto* k = std::get_if<KeyEvent>(&e); k && k->pressed && k->key == Key::Tab) {
        move_focus_by_tab(k->modifiers.shift);
      }
    }
    state.held.reset();
    if (active != kNone) state.held = gestures[active];
  }

  // ---- focus, clicks and commit ----

  // Tab and Shift+Tab walk the focusable widgets of the latest pass in their order.
  void move_focus_by_tab(bool backwards) {
    std::vector<Id> order;
    for (const HitEntry& h : hits_last_pass)
      if (h.enabled && h.sense.focusable) order.push_back(h.id);
    if (order.empty()) return;
    state.focus_by_pointer = false;
    const auto at = state.focused ? std::find(order.begin(), order.end(), *state.focused) : order.end();
    if (at == order.end()) {
      state.focused = backwards ? order.back() : order.front();
      return;
    }
    const auto i = static_cast<std::size_t>(at - order.begin());
    state.focused = backwards ? order[(i + order.size() - 1) % order.size()] : order[(i + 1) % order.size()];
  }

  // The click before gesture `index`: an earlier click of this frame, else the remembered one.
  std::optional<ClickMemory> click_before(std::size_t index) const {
    for (std::size_t i = index; i-- > 0;) {
      const Gesture& g = gestures[i];
      if (g.click && g.target && g.button == PointerButton::Primary) return ClickMemory{input.time, g.origin, *g.target};
    }
    return committed.last_click;
  }

  void commit() {
    for (const Gesture& g : gestures)
      if (g.click && g.target && g.button == PointerButton::Primary)
        state.last_click = ClickMemory{input.time, g.origin, *g.target};
    committed = state;
  }
};

}  // namespace ui_core
