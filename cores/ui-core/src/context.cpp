// Sections:
//   shape records and input clean-up
//   construction, shapes and slots
//   kept groups
//   running a frame
//   passes and repaints
//   interaction and descriptions
//   input queries
//   layers, memory and text
//   window, textures, clipboard and popups
//   key consumption
//   focus

#include "ui-core/context.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "context_impl.hpp"
#include "sync-core/checked.hpp"
#include "ui-core/utf8.hpp"

namespace ui_core {
namespace {

// ---- shape records and input clean-up ----

// The shapes' records; the shapes of a placed group (`placed`) are moved to where it lands
// and take its clip.
void flatten_records(const std::vector<ShapeData>& shapes, std::vector<ShapeRecord>& out, const ShapeData* placed = nullptr) {
  // Shapes inside a placed group are stored relative to that group, so its origin is added to each
  // position here. Without `placed` the offset is zero and positions pass through unchanged.
  const Vec2 o = placed ? placed->extra->origin : Vec2{};
  for (const ShapeData& s : shapes) {
    const Rect clip = placed ? placed->clip : s.clip;
    // A line shape with `extra` is a batch of segments and yields one record per segment. The
    // record's rect is the box around the two ends, so the direction is lost: a segment from (5,
    // 2) to (1, 8) gives (1, 2) to (5, 8).
    if (!s.is_slot && s.kind == ShapeKind::line && s.extra) {
      for (const LineSegment& l : s.extra->lines)
        out.push_back(ShapeRecord{ShapeKind::line,
                                  {Vec2{std::min(l.a.x, l.b.x), std::min(l.a.y, l.b.y)} + o,
                                   Vec2{std::max(l.a.x, l.b.x), std::max(l.a.y, l.b.y)} + o},
                                  l.stroke.color, s.layer, Radii{}, l.stroke.width, clip});
    } else if (!s.is_slot) {
      ShapeRecord& r = out.emplace_back(ShapeRecord{s.kind, {s.rect.min + o, s.rect.max + o}, s.color, s.layer, s.radii, s.stroke.width, clip});
      if (s.kind == ShapeKind::path && s.extra && s.extra->corners > 0) {
        // A batch of fills: a record each, as `path` would have made.
        out.pop_back();
        // The pop above destroyed the element `r` refers to, so this branch must work through
        // `one` and leave `r` alone.
        const std::vector<Vec2>& pts = s.extra->points;
        const std::size_t n = s.extra->corners;
        // The points lie end to end, n to a polygon: 12 points with 4 corners give three records,
        // starting at 0, 4 and 8. A tail shorter than n is left out, as `at + n` would pass the
        // end.
        for (std::size_t at = 0; at + n <= pts.size(); at += n) {
          ShapeRecord& one = out.emplace_back(ShapeRecord{ShapeKind::path, {}, s.color, s.layer, s.radii, 0.0f, clip});
          one.points.assign(pts.begin() + static_cast<std::ptrdiff_t>(at), pts.begin() + static_cast<std::ptrdiff_t>(at + n));
          // Starting from an inside-out infinite box lets the first point set both corners. The
          // bounds are gathered from the points before they are moved, which is why the offset is
          // added to the box separately afterwards.
          Rect b{{INFINITY, INFINITY}, {-INFINITY, -INFINITY}};
          for (Vec2& p : one.points) {
            b.min = {std::min(b.min.x, p.x), std::min(b.min.y, p.y)};
            b.max = {std::max(b.max.x, p.x), std::max(b.max.y, p.y)};
            p = p + o;
          }
          one.rect = {b.min + o, b.max + o};
          one.closed = true;
          one.stroke_color = Color{};
        }
      } else if (s.kind == ShapeKind::path && s.extra) {
        r.points = s.extra->points;
        for (Vec2& p : r.points) p = p + o;
        r.closed = s.closed;
        r.stroke_color = s.stroke.color;
      } else if (s.kind == ShapeKind::mesh && s.extra) {
        r.vertices = s.extra->vertices;
        for (MeshVertex& v : r.vertices) v.position = v.position + o;
        r.indices = s.extra->indices;
      }
    } else if (placed) {
      continue;  // nothing nests in a placed group
    } else if (s.extra && s.extra->group && s.extra->slot.empty()) {
      // A replayed group shows the shapes it was painted with, moved and recoloured.
      const GroupMesh& g = *s.extra->group;
      const Vec2 at = s.extra->origin;
      // This branch is reached with an empty slot list, which is what a replay leaves: begin_group
      // and begin_placed attach the kept group and paint nothing into it. Records are relative to
      // the group's origin, so adding `at` puts them on the screen; layer and clip come from the
      // replaying shape.
      if (g.own_colours) {
        for (const ShapeRecord& r : g.records) {
          ShapeRecord& moved = out.emplace_back(r);
          moved.rect = {r.rect.min + at, r.rect.max + at};
          moved.layer = s.layer;
          moved.clip = s.clip;
          for (Vec2& p : moved.points) p = p + at;
          for (MeshVertex& v : moved.vertices) v.position = v.position + at;
        }
        continue;
      }
      // `records` and `record_coloured` run in parallel, filled in step by end_group. A flagged
      // record takes the colour of this replay, the others stay transparent, so one kept group can
      // be shown in a different colour each time.
      for (std::size_t i = 0; i < g.records.size(); ++i) {
        const ShapeRecord& r = g.records[i];
        out.push_back(ShapeRecord{r.kind, {r.rect.min + at, r.rect.max + at}, g.record_coloured[i] ? s.color : Color{}, s.layer,
                                  r.radii, r.stroke_width, s.clip});
      }
    } else if (s.extra) {
      // Passing `&s` only for a placed group makes its children take the group's origin and clip.
      // The children of an ordinary slot keep their own positions and clips.
      flatten_records(s.extra->slot, out, s.extra->placed ? &s : nullptr);
    }
  }
}

// Walks the slots like flatten_records but collects text. The offset handed down replaces the
// current one rather than adding to it, which suffices because reserve_slot, begin_group and
// begin_placed open nothing inside a placed group. A text's clip is moved together with its rect.
void flatten_texts(const std::vector<ShapeData>& shapes, std::vector<TextRecord>& out, Vec2 o = {}) {
  for (const ShapeData& s : shapes) {
    if (s.is_slot) {
      if (s.extra) flatten_texts(s.extra->slot, out, s.extra->placed ? s.extra->origin : Vec2{});
    } else if (s.kind == ShapeKind::text) {
      out.push_back(TextRecord{s.text->text, {s.rect.min + o, s.rect.max + o}, s.color, s.layer, {s.clip.min + o, s.clip.max + o}});
    }
  }
}

// Within an order, shapes paint in the stacking order of their layers (an area shown or
// raised later, such as a popup opened from a dialog, over the controls the dialog paints
// after it), and in call order within a layer. Mostly sorted already: sorts only when not.
void order_by_layer(std::vector<ShapeData>& shapes, const std::array<std::vector<Id>, 4>& stacks,
                    std::vector<std::pair<std::uint64_t, std::size_t>>& keys, std::vector<ShapeData>& ordered) {
  // The place of a layer in its order's stack, 0 for a layer that is no area's.
  const auto place = [&](LayerId layer) -> std::uint64_t {
    // The mask keeps the index within the four stacks whatever value the order holds.
    const auto& stack = stacks[static_cast<std::size_t>(layer.order) & 3u];
    const auto it = std::find(stack.begin(), stack.end(), layer.id);
    // The added 1 keeps 0 free for layers that are not in the stack, which therefore sort beneath
    // the areas of the same order.
    return it == stack.end() ? 0 : static_cast<std::uint64_t>(it - stack.begin()) + 1;
  };
  LayerId cached{};
  std::uint64_t cached_z = place(cached);
  // Neighbouring shapes tend to share a layer, so the stack is searched again only when the layer
  // changes from one shape to the next.
  const auto z = [&](const ShapeData& s) {
    if (!(s.layer == cached)) {
      cached = s.layer;
      cached_z = place(cached);
    }
    return cached_z;
  };
  bool sorted = true;
  // One running place per order: shapes of different orders may be interleaved and still count as
  // sorted, as long as the place does not fall within any single order. Places 1, 3, 2 within one
  // order trigger the sort.
  std::uint64_t previous[4] = {0, 0, 0, 0};
  for (const ShapeData& s : shapes) {
    const auto o = static_cast<std::size_t>(s.layer.order) & 3u;
    const std::uint64_t here = z(s);
    if (here < previous[o]) {
      sorted = false;
      break;
    }
    previous[o] = here;
  }
  if (sorted) return;
  keys.clear();
  keys.reserve(shapes.size());
  // The order sits in the high 32 bits of the key and the place in the low 32, so order decides
  // first. Order 2 at place 1 gives 0x200000001, which sorts after order 1 at place 9,
  // 0x100000009.
  for (std::size_t i = 0; i < shapes.size(); ++i)
    keys.emplace_back((static_cast<std::uint64_t>(shapes[i].layer.order) << 32) | z(shapes[i]), i);
  // Ties keep their painting order by the index in each key: a stable sort without the
  // temporary buffer std::stable_sort takes.
  std::sort(keys.begin(), keys.end());
  ordered.clear();
  ordered.reserve(shapes.size());
  // Moving leaves the old elements hollow, so `keys` must hold every index exactly once, which the
  // loop that fills it guarantees. `ordered` then becomes the list through the swap.
  for (const auto& [key, i] : keys) ordered.push_back(std::move(shapes[i]));
  shapes.swap(ordered);
  ordered.clear();  // the moved-from shapes; both lists keep their capacity for the next frame
}

std::vector<TextRecord> text_records(const std::vector<ShapeData>& shapes) {
  std::vector<TextRecord> out;
  flatten_texts(shapes, out);
  return out;
}

std::vector<ShapeRecord> shape_records(const std::vector<ShapeData>& shapes) {
  std::vector<ShapeRecord> out;
  flatten_records(shapes, out);
  return out;
}

// Modifiers and key repeat are ignored here, so Shift+Escape and a repeating Escape both count.
bool is_press(const Event& e, Key key) {
  const auto* k = std::get_if<KeyEvent>(&e);
  return k && k->pressed && k->key == key;
}

// Shift and alt are checked only when required, while ctrl has to agree both ways. With nothing
// required, Shift+Enter matches Enter but Ctrl+Enter does not, which leaves ctrl combinations for
// callers that ask for them.
bool matches(const KeyEvent& k, Key key, Modifiers required) {
  if (!k.pressed || k.key != key) return false;
  if (required.shift && !k.modifiers.shift) return false;
  if (required.alt && !k.modifiers.alt) return false;
  return required.ctrl ? k.modifiers.ctrl : !k.modifiers.ctrl;
}

// Drops what ImGui and the widgets must never see: non-finite positions and deltas; clamps
// huge ones.
// Written over the previous frame's input, whose event list keeps its capacity.
void sanitize_into(FrameInput& out, const FrameInput& in, double previous_time) {
  // Falling back to the previous time makes the frame's delta zero instead of letting a NaN spread
  // into every later time comparison.
  out.time = std::isfinite(in.time) ? in.time : previous_time;
  out.screen = in.screen.finite() ? in.screen.clamped() : Rect{{0, 0}, {1, 1}};
  // Written as a negated comparison so that a NaN width would take this branch too. The screen
  // ends up at least one point wide and high.
  if (!(out.screen.width() >= 1.0f)) out.screen.max.x = out.screen.min.x + 1.0f;
  if (!(out.screen.height() >= 1.0f)) out.screen.max.y = out.screen.min.y + 1.0f;
  // round_to_pixels divides by this value, so zero, negative and non-finite scales are replaced by
  // 1.
  out.pixels_per_point = std::isfinite(in.pixels_per_point) && in.pixels_per_point > 0.0f ? in.pixels_per_point : 1.0f;
  out.viewport = in.viewport;
  out.viewport_id = in.viewport_id;
  out.events.clear();
  // Each event is taken by value because it is edited before being stored, while the caller's
  // input stays as it was. `continue` drops the event altogether, so a pointer button with a
  // non-finite position produces neither a press nor a release.
  for (Event e : in.events) {
    if (auto* m = std::get_if<PointerMovedEvent>(&e)) {
      if (!m->position.finite()) continue;
      m->position = clamp_coordinates(m->position);
    } else if (auto* b = std::get_if<PointerButtonEvent>(&e)) {
      if (!b->position.finite()) continue;
      b->position = clamp_coordinates(b->position);
    } else if (auto* w = std::get_if<WheelEvent>(&e)) {
      if (!w->delta.finite()) continue;
      w->delta = clamp_coordinates(w->delta);
    } else if (auto* t = std::get_if<TextEvent>(&e)) {
      t->text = valid_utf8(t->text);
    } else if (auto* ime = std::get_if<ImeEvent>(&e)) {
      ime->text = valid_utf8(ime->text);
    }
    out.events.push_back(std::move(e));
  }
}

}  // namespace

// ---- construction, shapes and slots ----

Context::Context(ContextOptions options) : impl_(std::make_unique<Impl>()) {
  // A frame has one pass, or two when the first may be discarded and run again; other values are
  // pulled into that range.
  impl_->max_passes = std::clamp(options.max_passes, 1, 2);
  impl_->capture_painted = options.capture_painted;
  impl_->paint_output = options.paint_output;
  // Kept meshes need painted output and are switched off while painted shapes are captured,
  // whatever the option says.
  impl_->kept_meshes = options.paint_output && !options.capture_painted && options.kept_meshes;
  // Blocks move between these pools as groups are kept or freed, also in steady frames: room
  // for them up front keeps such a move from allocating.
  for (auto* pool :
       {&impl_->spare_extras, &impl_->spare_paths, &impl_->spare_long, &impl_->spare_lists, &impl_->spare_heads,
        &impl_->spare_line_lists, &impl_->spare_fill_lists})
    pool->reserve(256);
}

void Context::Impl::add_shape(const Painter& painter, ShapeData&& shape) {
  // Dropping the shape means nothing was appended. Code that takes `back()` of the list after
  // calling this, as begin_group and begin_placed do, has to test the opacity itself first.
  if (painter.opacity() <= 0.0f) return;  // invisible (a sizing pass, a faded-out scope)
  shape.layer = painter.layer();
  shape.clip = painter.clip_rect();
  shape.command = painter.command_tag();
  // A slot or group being filled collects the shapes in its own list, so they paint at the place
  // where it was reserved and not where they were added.
  if (filling_slot) {
    std::vector<ShapeData>& list = filling_slot->extra->slot;
    if (list.size() == list.capacity()) take_roomier_list(list);
    list.push_back(std::move(shape));
  } else {
    shapes.push_back(std::move(shape));
  }
}

ShapeSlot Context::Impl::reserve_slot(const Painter& painter) {
  if (filling_group) {  // a group holds plain shapes only: its content is painted every time
    // Marking the group refused makes later frames paint its content as plain shapes, where slots
    // work again. The handle returned carries the largest index, which begin_slot turns down, so
    // shapes meant for this slot simply follow the others in the group.
    if (filling_group->extra->group) filling_group->extra->group->state = GroupMesh::State::refused;
    return ShapeSlot{std::numeric_limits<std::uint32_t>::max(), pass_number};
  }
  ShapeData placeholder;
  placeholder.is_slot = true;
  placeholder.extra = take_list_extra();
  placeholder.layer = painter.layer();
  placeholder.clip = painter.clip_rect();
  placeholder.command = painter.command_tag();
  shapes.push_back(std::move(placeholder));
  // The index is taken after the push, so it names the placeholder itself. The pass number goes
  // with it because indices start afresh with a new shape list, and begin_slot uses it to turn
  // down a handle kept from an earlier pass.
  return ShapeSlot{static_cast<std::uint32_t>(shapes.size() - 1), pass_number};
}

void Context::Impl::begin_slot(ShapeSlot slot) {
  // A slot of another pass, or one already being filled, takes nothing: the shapes go on top.
  if (slot.pass == pass_number && slot.index < shapes.size() && shapes[slot.index].is_slot && !filling_slot)
    filling_slot = &shapes[slot.index];
}

void Context::Impl::end_slot() {
  if (!filling_group) filling_slot = nullptr;  // a slot begun inside a group took nothing
}

// ---- kept groups ----

bool Context::Impl::begin_group(const Painter& painter, std::uint64_t key, Vec2 origin, std::optional<Color> color,
                                std::uint64_t content) {
  // The result tells the caller what to do next: on true it paints the content and then calls
  // end_group, on false it does neither. Each path that returns false therefore leaves
  // `group_depth` as it found it.
  if (painter.opacity() <= 0.0f) return false;  // every shape would be dropped
  ++group_depth;
  // The depth has already been raised, so the caller's end_group still pairs up. Shapes of a
  // nested group land in the outer group's list and become part of it.
  if (group_depth > 1 || !origin.finite()) return true;  // painted as plain shapes
  std::shared_ptr<GroupMesh>& entry = groups[key];
  // Used the other way, or kept from other content: painted and kept anew in its place.
  if (entry && (entry->own_colours != !color || entry->content != content)) entry.reset();
  // With no `filling_group` set, the shapes go wherever plain shapes go and end_group merely
  // lowers the depth.
  if (entry && entry->state == GroupMesh::State::refused) return true;
  ShapeData s;
  s.is_slot = true;
  // A replay refers to the kept mesh and needs no shape list, so it takes the lighter block; a
  // group about to be painted needs one with a list.
  s.extra = entry && entry->state == GroupMesh::State::ready ? take_head_extra() : take_list_extra();
  s.extra->origin = origin;
  // An own-coloured group is drawn in white: its kept vertices keep their colours.
  s.color = color ? color->multiplied(painter.opacity()) : Color{255, 255, 255, 255};
  // A ready group is replayed by a single shape that shares ownership of the mesh, so the mesh
  // outlives a later `groups.clear()` for as long as that shape exists. The depth is undone here
  // because the caller will not call end_group.
  if (entry && entry->state == GroupMesh::State::ready) {
    s.extra->group = entry;
    add_shape(painter, std::move(s));
    --group_depth;
    return false;
  }
  if (!entry || entry->state == GroupMesh::State::stale) {
    if (groups.size() > 2048) {  // many keys: start again rather than grow without end
      // Clearing destroys the element `entry` refers to, so the key is looked up again and `entry`
      // must not be touched on this path.
      groups.clear();
      std::shared_ptr<GroupMesh>& fresh = groups[key];
      fresh = std::make_shared<GroupMesh>();
      fresh->own_colours = !color;
      fresh->content = content;
      s.extra->group = fresh;
    } else {
      entry = std::make_shared<GroupMesh>();
      entry->own_colours = !color;
      entry->content = content;
      s.extra->group = entry;
    }
  } else {
    s.extra->group = entry;  // pending: painted again, kept by whichever is tessellated first
  }
  add_shape(painter, std::move(s));
  // This picks the same list add_shape just appended to, which makes `back()` the group's own
  // shape. The opacity test at the top matters here: had add_shape dropped the shape, `back()`
  // would be some other one or none.
  std::vector<ShapeData>& target = filling_slot ? filling_slot->extra->slot : shapes;
  group_parent = filling_slot;
  // While the group is filled, add_shape appends to the group's own list and reserve_slot appends
  // nothing, so `target` does not grow and this pointer into it stays good until end_group clears
  // it.
  filling_group = &target.back();
  filling_slot = filling_group;
  return true;
}

void Context::Impl::make_groups_ahead() {
  // Runs its body once per context, at the first placed group that is to be kept, so contexts
  // without such groups do not pay for the reserve.
  if (groups_made_ahead) return;
  groups_made_ahead = true;
  groups.reserve(groups.size() + kGroupsAhead);
  spare_group_nodes.reserve(kGroupsAhead);
  spare_group_meshes.reserve(kGroupsAhead);
  for (std::uint64_t k = 0; spare_group_nodes.size() < kGroupsAhead; ++k) {
    const std::uint64_t key = ~k;  // any key not in use: the node's key is set when it is taken
    // A key in use must be skipped, because the extract below would pull a live group out of the
    // map.
    if (groups.contains(key)) continue;
    // Inserting an element and extracting it again is how a standard map hands out an allocated
    // node. group_entry later gives that node its real key and puts it back without allocating.
    groups.try_emplace(key);
    spare_group_nodes.push_back(groups.extract(key));
    spare_group_meshes.push_back(std::make_shared<GroupMesh>());
    spare_heads.push_back(std::make_unique<ShapeExtra>());
  }
}

std::shared_ptr<GroupMesh>& Context::Impl::group_entry(std::uint64_t key) {
  // The entry returned may be null, which begin_placed reads as a group still to be made. When the
  // spare nodes run out, the map allocates as usual.
  if (const auto it = groups.find(key); it != groups.end()) return it->second;
  if (spare_group_nodes.empty()) return groups[key];
  decltype(groups)::node_type node = std::move(spare_group_nodes.back());
  spare_group_nodes.pop_back();
  node.key() = key;
  // The node's mapped pointer is cleared so that the new key starts without a mesh. The lookup
  // above has shown the key to be absent, so the insert succeeds and its position is valid.
  node.mapped().reset();
  return groups.insert(std::move(node)).position->second;
}

std::shared_ptr<GroupMesh> Context::Impl::new_group_mesh() {
  if (spare_group_meshes.empty()) return std::make_shared<GroupMesh>();
  std::shared_ptr<GroupMesh> m = std::move(spare_group_meshes.back());
  spare_group_meshes.pop_back();
  return m;
}

bool Context::Impl::begin_placed(const Painter& painter, std::uint64_t key, std::optional<std::uint64_t> content,
                                 Vec2 origin, Rect local_clip) {
  // Unlike begin_group, nesting and a non-finite origin give false here: the content is left out
  // instead of being painted as plain shapes. False asks for no end_group, as there.
  if (painter.opacity() <= 0.0f || group_depth > 0 || !origin.finite()) return false;
  ++group_depth;
  ShapeData s;
  s.is_slot = true;
  s.color = Color{255, 255, 255, 255};
  std::shared_ptr<GroupMesh>* kept = nullptr;
  // Without a content number nothing is looked up or kept: the shapes are moved to the origin but
  // painted anew each time.
  if (content) {
    make_groups_ahead();
    std::shared_ptr<GroupMesh>& entry = group_entry(key);
    kept = &entry;
    // An entry that begin_group left under this key holds records made under other rules, so it is
    // dropped rather than reused.
    if (entry && (!entry->own_colours || !entry->placed)) entry.reset();
    if (!entry) {
      entry = new_group_mesh();
      entry->own_colours = true;
      entry->placed = true;
      // The content number is what decides between replaying and painting again. Calling with 7
      // and then 7 replays once the mesh is ready; calling with 7 and then 8 paints again. A
      // refused group also gets another chance when its number changes.
      entry->content = *content;
    } else if (entry->content != *content) {
      // New content in the old one's storage: a panned view's tiles take over each other's
      // meshes instead of allocating new ones.
      entry->state = GroupMesh::State::pending;
      entry->content = *content;
    }
  }
  const bool replayed = kept && (*kept)->state == GroupMesh::State::ready;
  s.extra = replayed ? take_head_extra() : take_list_extra();
  s.extra->origin = origin;
  s.extra->placed = true;
  // This clip is in the group's own coordinates and is what end_group compares the shapes' clips
  // with. A non-finite one becomes the default rect.
  s.extra->local_clip = local_clip.finite() ? local_clip.clamped() : Rect{};
  if (replayed) {
    s.extra->group = *kept;
    add_shape(painter, std::move(s));
    --group_depth;
    return false;
  }
  // For a refused group the link is left out, so end_group finds nothing to keep and the shapes
  // are painted every time under this content number.
  if (kept && (*kept)->state != GroupMesh::State::refused) s.extra->group = *kept;
  add_shape(painter, std::move(s));
  std::vector<ShapeData>& target = filling_slot ? filling_slot->extra->slot : shapes;
  group_parent = filling_slot;
  filling_group = &target.back();
  filling_slot = filling_group;
  return true;
}

void Context::Impl::end_group() {
  // An end without a begin is ignored. Nested ends only lower the depth, and a group that was
  // painted as plain shapes has no `filling_group` to close.
  if (group_depth <= 0) return;
  if (--group_depth > 0 || !filling_group) return;
  ShapeData& g = *filling_group;
  // Shapes that follow go back to the slot the group was begun in, or to the top list when there
  // was none.
  filling_slot = group_parent;
  filling_group = nullptr;
  group_parent = nullptr;
  if (!g.extra->group) return;  // placed, not kept
  GroupMesh& mesh = *g.extra->group;
  // Only a group waiting to be kept is recorded; one in another state has nothing to fill in.
  if (mesh.state != GroupMesh::State::pending && mesh.state != GroupMesh::State::stale) return;
  // Records relative to the origin; only shapes in the group's colour or transparent, on its
  // layer and clip, can be replayed. A placed group's shapes are relative to it already.
  mesh.records.clear();
  mesh.record_coloured.clear();
  // Subtracting the origin makes the records movable. With the group at (100, 50), a corner at
  // (110, 60) is kept as (10, 10), and a replay at (200, 50) shows it at (210, 60). Placed shapes
  // are relative from the start, so nothing is subtracted.
  const Vec2 o = g.extra->placed ? Vec2{} : g.extra->origin;
  const Rect clip = g.extra->placed ? g.extra->local_clip : g.clip;
  if (mesh.own_colours) {
    for (const ShapeData& c : g.extra->slot)
      if (c.is_slot || c.kind == ShapeKind::text || c.kind == ShapeKind::image || !(c.layer == g.layer) ||
          c.clip != clip) {
        // One unsuitable shape refuses the whole group, as a replay draws it as one piece with a
        // single layer and clip.
        mesh.state = GroupMesh::State::refused;
        return;
      }
    // Only a captured frame shows the records; others skip copying every point.
    if (capture_painted) {
      flatten_records(g.extra->slot, mesh.records);
      for (ShapeRecord& r : mesh.records) {
        r.rect = {r.rect.min - o, r.rect.max - o};
        for (Vec2& p : r.points) p = p - o;
        for (MeshVertex& v : r.vertices) v.position = v.position - o;
      }
    }
    return;
  }
  for (const ShapeData& c : g.extra->slot) {
    const bool plain = !c.is_slot && c.kind != ShapeKind::text && c.kind != ShapeKind::image &&
                       c.kind != ShapeKind::mesh && c.kind != ShapeKind::shadow &&
                       !(c.kind == ShapeKind::line && c.extra) && !(c.kind == ShapeKind::path && c.extra->corners > 0);
    // A replay can do just two things with a shape: give it the group's new colour or leave it
    // transparent. A third colour in the fill or the stroke could not be restored, so it refuses
    // the group.
    const auto ok = [&](Color col) { return col == g.color || col == Color{}; };
    if (!plain || !(c.layer == g.layer) || c.clip != g.clip || !ok(c.color) || !ok(c.stroke.color)) {
      mesh.state = GroupMesh::State::refused;
      return;
    }
    mesh.records.push_back(ShapeRecord{c.kind, {c.rect.min - o, c.rect.max - o}, Color{}, c.layer, c.radii, c.stroke.width, c.clip});
    // Pushed together with the record above; flatten_records reads both lists by the same index.
    mesh.record_coloured.push_back(c.color == g.color);
  }
}

// ---- running a frame ----

Context::~Context() = default;

// Runs one frame: cleans the input, then calls `fn` once per pass. A pass whose discard was
// accepted is ended without drawing and repeated with the same input; the last one has its shapes
// sorted by layer and painted. The results are then moved into the output. Anything asked for per
// pass, such as cursor, links and window zones, comes from the final pass alone.
FrameOutput Context::run_frame_impl(const FrameInput& raw, void (*call)(void*, Context&), void* fn) {
  Impl& m = *impl_;
  // A frame started from inside a frame would end the outer one's ImGui frame under it, and
  // the outer frame would present nothing: refused, the outer frame goes on.
  MERROW_CHECK_OR_RETURN(!m.in_frame, "a toolkit frame is not run inside another", FrameOutput{});
  m.in_frame = true;
  // The flag is cleared by a destructor so that an exception thrown from the callback cannot leave
  // the context refusing all later frames.
  struct Leave {
    bool& flag;
    ~Leave() { flag = false; }
  } leave{m.in_frame};
  ++m.frame_number;
  sanitize_into(m.input, raw, m.last_time);
  // The last event that carries modifiers wins. With no such event the value from earlier frames
  // stays, which sets held_modifiers() apart from latest_event_modifiers().
  for (const Event& e : m.input.events) {
    if (const auto* k = std::get_if<KeyEvent>(&e)) m.held_modifiers = k->modifiers;
    else if (const auto* b = std::get_if<PointerButtonEvent>(&e)) m.held_modifiers = b->modifiers;
    else if (const auto* w = std::get_if<WheelEvent>(&e)) m.held_modifiers = w->modifiers;
  }
  // input_time() reads this without taking the memory lock; the release store here pairs with its
  // acquire load.
  m.frame_time.store(m.input.time, std::memory_order_release);
  // The first frame has no earlier time to compare with, so it is given a sixtieth of a second.
  const double delta = m.had_frame ? m.input.time - m.last_time : 1.0 / 60.0;
  m.discard_reasons.clear();
  m.repaint_after.reset();

  FrameOutput out;
  for (m.pass_index = 0; m.pass_index < m.max_passes; ++m.pass_index) {
    m.begin_pass();
    // These are reset per pass, not per frame; otherwise a link opened or a zone marked in a
    // discarded pass would be reported a second time by the pass that replaces it.
    m.hover_texts.clear();
    m.cursor_icon = CursorIcon::arrow;
    m.text_input.reset();
    m.open_urls.clear();
    m.window_commands.clear();
    m.window_zones.clear();
    m.imgui.begin_pass(m.input, delta, m.pass_index == 0);
    call(fn, *this);
    // The last pass allowed is kept even if something asked for a discard, so the loop ends with a
    // painted pass.
    const bool again = m.discard_accepted && m.pass_index + 1 < m.max_passes;
    // These point into the shape lists, which order_by_layer is about to move and the next pass
    // refills. Clearing them here also closes a slot or group that the callback left open.
    m.filling_slot = nullptr;
    m.filling_group = m.group_parent = nullptr;
    m.group_depth = 0;
    if (again) {
      m.imgui.end_pass(false, {}, {}, m.atlas, nullptr);
    } else {
      order_by_layer(m.shapes, m.stacks, m.layer_keys, m.layer_ordered);
      // The records are taken after the sort, so a capture lists the shapes in the order they are
      // painted.
      if (m.capture_painted) {
        out.shapes = shape_records(m.shapes);
        out.texts = text_records(m.shapes);
      }
      const std::uint64_t resets = m.atlas.resets();
      // Puts the vertex, index and command storage handed back through recycle into the output, so
      // a steady frame can reuse it.
      if (m.capture_painted || m.paint_output) std::swap(out.painted, m.spare_painted);
      m.imgui.end_pass(true, m.shapes, m.transforms, m.atlas, m.capture_painted || m.paint_output ? &out.painted : nullptr,
                      &m.groups, m.kept_meshes);
      // A glyph atlas cleared while this frame drew leaves its earlier glyphs stale.
      if (m.atlas.resets() != resets) request_repaint();
    }
    std::swap(m.hits_last_pass, m.hits);  // both keep their capacity
    // Remembered for focus_held_or_kept, which falls back on it when nothing has the focus.
    m.focus_last_pass = m.state.focused;
    ++out.passes;
    if (!again) break;
  }
  m.pass_index = std::min(m.pass_index, m.max_passes - 1);
  m.commit();
  m.last_time = m.input.time;
  m.had_frame = true;
  out.atlas_update = m.atlas.take_update();
  m.text.end_frame();
  out.discard_reasons = m.discard_reasons;
  out.repaint_after = m.repaint_after;
  // interact reuses records in place, so those past `widget_count` are leftovers of a fuller
  // frame. With 12 stored and 9 used, the output carries 9.
  m.widgets.resize(m.widget_count);
  m.widgets_last_frame = m.widget_count;
  out.widgets = std::move(m.widgets);
  out.hover_texts = std::move(m.hover_texts);
  out.cursor_icon = m.cursor_icon;
  out.text_input = m.text_input;
  out.open_urls = std::move(m.open_urls);
  out.window_commands = std::move(m.window_commands);
  out.window_zones = std::move(m.window_zones);
  m.textures->take(out.texture_updates, out.texture_frees);
  return out;
}

// Hands a used output's storage back for the next frame; the contents themselves are not reused.
// Calling it is optional, as without it the lists simply grow again.
void Context::recycle(FrameOutput&& last) {
  Impl& m = *impl_;
  // Only storage that beats what the context holds now; a stale output never shrinks it.
  if (last.widgets.capacity() > m.widgets.capacity()) {
    m.widgets = std::move(last.widgets);
    // The records taken over are storage, not widgets of this frame: a count of zero lets interact
    // overwrite them one by one, keeping the capacity of their strings.
    m.widget_count = 0;
  }
  const auto take = [](auto& mine, auto& theirs) {
    // A list that already has entries is left alone, because the swap would throw them away.
    if (mine.empty() && theirs.capacity() > mine.capacity()) {
      theirs.clear();
      mine.swap(theirs);
    }
  };
  take(m.hover_texts, last.hover_texts);
  take(m.open_urls, last.open_urls);
  take(m.window_commands, last.window_commands);
  take(m.window_zones, last.window_zones);
  take(m.spare_painted.vertices, last.painted.vertices);
  take(m.spare_painted.indices, last.painted.indices);
  take(m.spare_painted.commands, last.painted.commands);
  take(m.spare_painted.meshes, last.painted.meshes);
}

// ---- passes and repaints ----

std::uint64_t Context::pass_number() const { return impl_->pass_number; }
bool Context::in_frame() const { return impl_->in_frame; }
int Context::pass_index() const { return impl_->pass_index; }
// With two passes this is true in pass 0 and false in pass 1.
bool Context::discard_possible() const { return impl_->pass_index + 1 < impl_->max_passes; }
bool Context::will_discard() const { return impl_->discard_accepted; }

bool Context::request_discard(std::string_view reason) {
  Impl& m = *impl_;
  if (!discard_possible()) return false;
  // Only the first reason in a pass is noted; later requests in the same pass still return true
  // but add nothing.
  if (!m.discard_accepted) m.discard_reasons.emplace_back(reason);
  m.discard_accepted = true;
  return true;
}

void Context::request_repaint() { request_repaint_after(0.0); }

// The earliest request of a frame wins: 0.5, then 0.1, then 2 leaves 0.1. A negative delay counts
// as at once, while NaN and infinity are ignored and leave an earlier request standing.
void Context::request_repaint_after(double seconds) {
  if (std::isnan(seconds)) return;
  seconds = std::max(seconds, 0.0);
  if (!std::isfinite(seconds)) return;  // "never" asks for nothing
  Impl& m = *impl_;
  m.repaint_after = m.repaint_after ? std::min(*m.repaint_after, seconds) : seconds;
}

// ---- interaction and descriptions ----

Response Context::interact(Rect rect, Id id, Sense sense, bool enabled, LayerId layer) {
  // Adds the widget to the hit list, matches it against this frame's gestures and keys, and
  // appends a record for the output. The response keeps the rect in the layer's own coordinates,
  // while the hit entry and the record hold it as it lies on the screen.
  Impl& m = *impl_;
  const std::unique_lock lock(memory_.lock());
  if (!rect.finite()) rect = Rect{};
  Response r;
  r.id = id;
  r.rect = rect;
  r.enabled = enabled;
  const bool interactive = enabled && (sense.click || sense.drag);
  const std::uint64_t z = m.z_of(layer);
  // The transform is used in both directions: the rect goes to the screen to be compared with the
  // pointer, and drag motion comes back divided by the scale. A pointer moving 10 points over a
  // layer at scale 2 drags by 5. set_layer_transform accepts only positive scales, which keeps
  // that division sound.
  const LayerTransform transform = m.transform_of(layer);
  const Rect laid = rect;
  rect = transform.apply(rect);  // on the screen, where the pointer is
  m.hits.push_back(HitEntry{id, rect, sense, enabled, z});

  // A widget that becomes disabled gives up the focus, so keys no longer reach it.
  if (!enabled && m.state.focused == id) m.state.focused.reset();

  if (interactive) {
    // A press on a widget new in this pass (or moved since) binds here, unless a higher
    // layer covered the press: that layer took it, even with nothing there to click.
    for (Gesture& g : m.gestures) {
      // Passes over a press that already has an owner, began in an earlier frame or started
      // outside this rect. The first widget to qualify takes it, and later ones find `target` set.
      if (g.target || !g.began_now || !rect.contains(g.origin)) continue;
      if (const auto top = m.top_z_at(g.origin); top && *top > z) continue;
      g.target = id;
      g.target_focusable = sense.focusable;
      if (g.button == PointerButton::Primary && sense.focusable) {
        m.state.focused = id;
        m.state.focus_by_pointer = true;
      }
      // `state.held` describes the same press separately; the shared origin identifies it. Without
      // the copied target, other widgets would not know that the press belongs to this one and
      // could still show hover.
      if (m.state.held && !m.state.held->target && m.state.held->origin == g.origin) m.state.held->target = id;
    }
    for (std::size_t i = 0; i < m.gestures.size(); ++i) {
      const Gesture& g = m.gestures[i];
      if (g.target != id) continue;
      const bool primary = g.button == PointerButton::Primary;
      if (primary && g.began_now) r.pressed = true;
      if (g.click && sense.click) {
        if (primary) {
          r.clicked = true;
          // A double click needs an earlier click on the same widget, close enough in both time
          // and place. Two quick clicks on neighbouring widgets stay single clicks.
          if (const auto before = m.click_before(i);
              before && before->id == id && m.input.time - before->time <= kDoubleClickTime &&
              distance(before->origin, g.origin) <= kDoubleClickSlop)
            r.double_clicked = true;
        } else if (g.button == PointerButton::Secondary) {
          r.secondary_clicked = true;
        }
      }
      if (primary && sense.drag) {
        // Several gestures may reach the widget in one frame, so the flags are combined instead of
        // overwritten.
        r.drag_started |= g.drag_started;
        r.drag_stopped |= g.drag_stopped;
        // The release's frame still carries its motion: a widget applying deltas would
        // otherwise end short of where the button rose.
        if (g.dragging) r.drag_delta = r.drag_delta + (g.last - g.frame_from) * (1.0f / transform.scale);
        // In the frame of the release `dragged` is already false although a last delta is given,
        // so a widget should apply the delta whenever there is one.
        if (g.dragging && !g.ended_now) r.dragged = true;
      }
      if (primary && !g.ended_now) r.held = true;
    }
    if (sense.click && m.state.focused == id) {
      // Reads `events`, from which consume_key removes entries, so a key consumed earlier in the
      // pass does not click here. Repeats are skipped: holding Enter gives one click.
      for (const Event& e : m.events) {
        const auto* k = std::get_if<KeyEvent>(&e);
        if (k && k->pressed && !k->repeat && (k->key == Key::Space || k->key == Key::Enter)) {
          r.clicked = r.keyboard_clicked = true;
          break;
        }
      }
    }
  }

  // While a press belongs to another widget this one does not light up, even if the pointer is
  // dragged across it.
  const bool other_holds = m.state.held && m.state.held->target && *m.state.held->target != id;
  const auto covering = m.top_z_at_latest();
  r.hovered = enabled && m.state.latest && rect.contains(*m.state.latest) && !other_holds &&
              (!covering || *covering <= z);
  r.has_focus = m.state.focused == id;
  // Compared with the committed focus, not the previous call's, so a widget asked twice in a pass
  // gets the same answer as long as the focus does not move in between.
  r.gained_focus = r.has_focus && m.committed.focused != id;
  r.lost_focus = !r.has_focus && m.committed.focused == id;

  // Grows the list only when no leftover record can be reused. A reused record still holds old
  // values, so each field is set or cleared below.
  if (m.widget_count == m.widgets.size()) m.widgets.emplace_back();
  WidgetRecord& rec = m.widgets[m.widget_count++];
  rec.id = id;
  rec.rect = rect;  // on the screen
  (void)laid;
  rec.role = Role::unknown;
  rec.label.clear();  // keeps its storage for this frame's label
  rec.value.clear();
  rec.enabled = enabled;
  rec.hovered = r.hovered;
  rec.focused = r.has_focus;
  // A press and release within a single frame is not held at the end, so `pressed` is included to
  // make it show.
  rec.pressed = r.pressed || r.held;
  rec.clicked = r.clicked;
  rec.selected = false;
  return r;
}

// Completes the record that interact made, so it has to come after it: interact resets role, label
// and value. If the id was used more than once the latest record is filled; an unknown id changes
// nothing.
void Context::describe(Id id, Role role, std::string_view label, std::string_view value, bool selected) {
  // The search runs backwards from the live end, because records past `widget_count` may hold the
  // same id from an earlier frame.
  const auto live_end = impl_->widgets.begin() + static_cast<std::ptrdiff_t>(impl_->widget_count);
  for (auto it = std::make_reverse_iterator(live_end); it != impl_->widgets.rend(); ++it) {
    if (it->id != id) continue;
    it->role = role;
    it->label = label;
    it->value = value;
    it->selected = selected;
    return;
  }
}

// ---- input queries ----

double Context::input_time() const { return impl_->frame_time.load(std::memory_order_acquire); }

std::uint64_t Context::serial() const { return impl_->serial; }

Rect Context::screen_rect() const {
  const std::unique_lock lock(memory_.lock());
  return impl_->input.screen;
}

bool Context::pointer_button_down(PointerButton button) const {
  const std::unique_lock lock(memory_.lock());
  return impl_->state.down[static_cast<std::size_t>(button_index(button))];
}

std::optional<Vec2> Context::pointer_press_origin() const {
  const std::unique_lock lock(memory_.lock());
  const Impl& m = *impl_;
  if (m.state.held) return m.state.held->origin;
  return std::nullopt;
}

std::optional<Vec2> Context::pointer_latest_position() const {
  const std::unique_lock lock(memory_.lock());
  return impl_->state.latest;
}

std::optional<Vec2> Context::pointer_interact_position() const {
  const std::unique_lock lock(memory_.lock());
  const Impl& m = *impl_;
  // During a press this stays at the point where the press began, however far the pointer has
  // moved since.
  if (m.state.held) return m.state.held->origin;
  return m.state.latest;
}

bool Context::primary_pressed_this_frame() const {
  const std::unique_lock lock(memory_.lock());
  return impl_->primary_pressed;
}

bool Context::primary_released_this_frame() const {
  const std::unique_lock lock(memory_.lock());
  return impl_->primary_released;
}

std::optional<Vec2> Context::last_release_position() const {
  const std::unique_lock lock(memory_.lock());
  return impl_->last_release;
}

bool Context::window_focused() const {
  const std::unique_lock lock(memory_.lock());
  return impl_->state.window_focused;
}

std::optional<ViewportState> Context::viewport() const {
  const std::unique_lock lock(memory_.lock());
  return impl_->state.viewport;
}

std::uint64_t Context::viewport_id() const {
  const std::unique_lock lock(memory_.lock());
  return impl_->state.viewport_id;
}

std::pair<bool, bool> Context::viewport_maximized_fullscreen() const {
  const std::unique_lock lock(memory_.lock());
  const auto& v = impl_->state.viewport;
  return v ? std::pair{v->maximized, v->fullscreen} : std::pair{false, false};
}

bool Context::escape_pressed() const {
  const std::unique_lock lock(memory_.lock());
  return std::any_of(impl_->events.begin(), impl_->events.end(), [](const Event& e) { return is_press(e, Key::Escape); });
}

bool Context::tab_or_pointer_press() const {
  const std::unique_lock lock(memory_.lock());
  return std::any_of(impl_->events.begin(), impl_->events.end(), [](const Event& e) {
    if (is_press(e, Key::Tab)) return true;
    const auto* b = std::get_if<PointerButtonEvent>(&e);
    return b && b->pressed;
  });
}

std::pair<bool, bool> Context::track_input_method(bool composing) const {
  const std::unique_lock lock(memory_.lock());
  bool seen = false;
  // Folds the frame's input method events, in order, over the state passed in. A non-empty preedit
  // followed by a commit returns {false, true}; an empty preedit also ends composing. With no such
  // event the caller's value comes back with false.
  for (const Event& e : impl_->events) {
    const auto* ime = std::get_if<ImeEvent>(&e);
    if (!ime) continue;
    seen = true;
    switch (ime->kind) {
      case ImeEvent::Kind::Preedit: composing = !ime->text.empty(); break;
      case ImeEvent::Kind::Commit:
      case ImeEvent::Kind::Disabled: composing = false; break;
      case ImeEvent::Kind::Enabled: break;
    }
  }
  return {composing, seen};
}

std::vector<Event> Context::events() const {
  const std::unique_lock lock(memory_.lock());
  return impl_->events;
}

Vec2 Context::wheel_delta() const {
  const std::unique_lock lock(memory_.lock());
  Vec2 sum;
  for (const Event& e : impl_->events)
    if (const auto* w = std::get_if<WheelEvent>(&e)) sum = sum + w->delta;
  return sum;
}

std::optional<Modifiers> Context::latest_event_modifiers() const {
  const std::unique_lock lock(memory_.lock());
  std::optional<Modifiers> latest;
  for (const Event& e : impl_->events) {
    if (const auto* k = std::get_if<KeyEvent>(&e)) latest = k->modifiers;
    else if (const auto* b = std::get_if<PointerButtonEvent>(&e)) latest = b->modifiers;
    else if (const auto* w = std::get_if<WheelEvent>(&e)) latest = w->modifiers;
  }
  return latest;
}

Modifiers Context::held_modifiers() const {
  const std::unique_lock lock(memory_.lock());
  return impl_->held_modifiers;
}

// Taking the sum and removing the events in one step means a second caller in the pass gets zero.
// erase_if applies the predicate once per element, so each delta is added once.
Vec2 Context::consume_wheel() {
  const std::unique_lock lock(memory_.lock());
  Vec2 sum;
  std::erase_if(impl_->events, [&](const Event& e) {
    const auto* w = std::get_if<WheelEvent>(&e);
    if (w) sum = sum + w->delta;
    return w != nullptr;
  });
  return sum;
}

// ---- layers, memory and text ----

void Context::set_layer_transform(LayerId layer, LayerTransform transform) {
  // An unusable transform is ignored, leaving the layer's earlier one in force. Interaction
  // divides by the scale, which is why zero is turned away as well.
  if (!std::isfinite(transform.scale) || !(transform.scale > 0.0f) || !transform.translation.finite()) return;
  transform.translation = clamp_coordinates(transform.translation);
  transform.scale = std::min(transform.scale, 1e3f);
  // An identity transform is kept as the absence of an entry, so the map holds just the layers
  // that are really moved or scaled.
  if (transform.identity()) impl_->transforms.erase(layer);
  else impl_->transforms[layer] = transform;
}

LayerTransform Context::layer_transform(LayerId layer) const { return impl_->transform_of(layer); }

std::size_t Context::atlas_bytes() const { return impl_->imgui.atlas_bytes() + impl_->atlas.bytes(); }
std::size_t Context::draw_list_bytes() const { return impl_->imgui.draw_list_bytes(); }
Context::KeptMeshBytes Context::kept_mesh_bytes() const {
  KeptMeshBytes b;
  for (const auto& [key, g] : impl_->groups) {
    if (!g) continue;
    const KeptMesh& m = g->mesh;
    // Groups that hold no vertices, such as refused or still unpainted ones, do not count as
    // meshes.
    b.meshes += m.vertex_count() > 0 ? 1u : 0u;
    b.vertices += m.vertex_count();
    b.indices += m.index_count();
    b.vertex_bytes += m.points.size() * sizeof(KeptPoint) + m.shades.size() + m.colours.size() * sizeof(std::uint32_t);
    b.index_bytes += m.index_bytes.size() + m.checkpoints.size() * sizeof(IndexCheckpoint);
    b.storage += m.bytes();
  }
  return b;
}
void Context::resend_atlas() { impl_->atlas.resend_whole(); }

std::shared_ptr<const LaidOutText> Context::layout_text(std::string_view text, FontId font, float wrap_width) {
  return impl_->text.layout(text, font, wrap_width);
}

void Context::prepare_glyphs(const LaidOutText& text) {
  // The glyphs are looked up for the effect on the atlas and the results are dropped.
  for (const PositionedGlyph& g : text.glyphs) (void)impl_->atlas.glyph(g.face, g.glyph, text.font.size);
}

TextSystem::CacheStats Context::text_cache_stats() const { return impl_->text.cache_stats(); }
TextSystem& Context::text_system() { return impl_->text; }

std::uint64_t Context::frame_number() const { return impl_->frame_number; }

// ---- window, textures, clipboard and popups ----

void Context::set_cursor_icon(CursorIcon icon) { impl_->cursor_icon = icon; }

void Context::request_text_input(Rect caret, LayerId layer) {
  if (!caret.finite()) return;
  // The caret is given in the layer's coordinates and stored in screen ones. The request is
  // cleared at the start of a pass, so an editor has to repeat it while it wants text input.
  impl_->text_input = impl_->transform_of(layer).apply(caret).clamped();
}

std::optional<SystemTheme> Context::system_theme_reported() const {
  const std::unique_lock lock(memory_.lock());
  std::optional<SystemTheme> out;
  // Looks at the frame's full input instead of the consumable list, so consumed events make no
  // difference. The last report wins.
  for (const Event& e : impl_->input.events)
    if (const auto* t = std::get_if<SystemThemeEvent>(&e)) out = t->theme;
  return out;
}

float Context::pixels_per_point() const { return impl_->input.pixels_per_point; }

Rect Context::round_to_pixels(Rect rect) const {
  const float ppp = impl_->input.pixels_per_point;
  const auto snap = [ppp](float v) { return std::isfinite(v) ? std::round(v * ppp) / ppp : v; };
  return {{snap(rect.min.x), snap(rect.min.y)}, {snap(rect.max.x), snap(rect.max.y)}};
}

void Context::request_window_command(WindowCommand command) { impl_->window_commands.push_back(command); }

void Context::mark_window_zone(Rect rect, WindowZoneKind kind) {
  if (!rect.finite() || rect.empty()) return;
  impl_->window_zones.push_back({rect.clamped(), kind});
}

TextureHandle Context::create_texture(std::string_view name) {
  return TextureHandle(impl_->textures, impl_->textures->create(), std::string(name));
}

std::size_t Context::live_textures() const { return impl_->textures->live_count(); }

void Context::open_url(std::string_view url) {
  // Only web addresses: a file or custom-scheme address could start a program.
  if (url.starts_with("https://") || url.starts_with("http://")) impl_->open_urls.emplace_back(url);
}

void Context::set_clipboard(Clipboard clipboard) { impl_->clipboard = std::move(clipboard); }

std::string Context::clipboard_text() const {
  // Text from outside is made valid UTF-8 when read, while the context's own copy was made valid
  // when it was stored. That copy is used when no reader has been set.
  if (impl_->clipboard.read) return valid_utf8(impl_->clipboard.read());
  return impl_->own_clipboard;
}

void Context::set_clipboard_text(std::string_view text) {
  if (impl_->clipboard.write) impl_->clipboard.write(text);
  else impl_->own_clipboard = valid_utf8(text);
}

// One id is held for the whole context, so opening a popup replaces the one that was open.
void Context::open_popup(Id id) { impl_->open_popup = id; }
void Context::close_popup(Id id) {
  // The id is compared first, so a popup that has been replaced cannot close its successor.
  if (impl_->open_popup == id) impl_->open_popup.reset();
}
bool Context::is_popup_open(Id id) const { return impl_->open_popup == id; }
bool Context::any_popup_open() const { return impl_->open_popup.has_value(); }
void Context::close_open_popup() { impl_->open_popup.reset(); }

// ---- key consumption ----

bool Context::consume_key(Key key, Modifiers required) {
  const std::unique_lock lock(memory_.lock());
  auto& ev = impl_->events;
  const auto before = ev.size();
  // Removes every matching press, so two presses in one frame are reported as one; releases stay
  // in the list. Later readers of `events`, including interact, no longer see the key, so whoever
  // asks first in a pass gets it.
  std::erase_if(ev, [&](const Event& e) {
    const auto* k = std::get_if<KeyEvent>(&e);
    return k && matches(*k, key, required);
  });
  return ev.size() != before;
}

bool Context::consume_escape() { return consume_key(Key::Escape); }
bool Context::consume_enter() { return consume_key(Key::Enter); }
bool Context::consume_command_key() { return consume_key(Key::S, Modifiers{.ctrl = true}); }

// Down is tried first. If both arrows were pressed this returns 1 and leaves the up press for a
// second call.
std::optional<int> Context::consume_vertical_step() {
  if (consume_key(Key::ArrowDown)) return 1;
  if (consume_key(Key::ArrowUp)) return -1;
  return std::nullopt;
}

// Keeps a focused widget that is handled later in the pass from being clicked by these keys.
void Context::consume_activation_keys() {
  consume_key(Key::Space);
  consume_key(Key::Enter);
}

// ---- focus ----

std::optional<Id> Context::focused() const {
  const std::unique_lock lock(memory_.lock());
  return impl_->state.focused;
}

bool Context::has_focus(Id id) const {
  const std::unique_lock lock(memory_.lock());
  return impl_->state.focused == id;
}

void Context::request_focus(Id id) {
  const std::unique_lock lock(memory_.lock());
  impl_->state.focused = id;
  // Marks the focus as not coming from the pointer, so focus_visible() turns true; a press in
  // interact sets the opposite.
  impl_->state.focus_by_pointer = false;
}

bool Context::focus_visible() const {
  const std::unique_lock lock(memory_.lock());
  return impl_->state.focused.has_value() && !impl_->state.focus_by_pointer;
}

// With ImGui navigation off there is no pending arrow-key move to clear: focus moves only
// by Tab, presses and these requests.
void Context::move_focus_to(Id id) { request_focus(id); }

void Context::surrender_focus(Id id) {
  const std::unique_lock lock(memory_.lock());
  // Lets go only if this id has the focus, so a late call from a widget that lost it does not take
  // it from the new owner.
  if (impl_->state.focused == id) impl_->state.focused.reset();
}

bool Context::focus_held_or_kept(Id id) const {
  const std::unique_lock lock(memory_.lock());
  const Impl& m = *impl_;
  // When something has the focus, that alone decides. Otherwise the widget focused at the end of
  // the last pass still counts, which covers focus given up during this pass.
  if (m.state.focused) return *m.state.focused == id;
  return m.focus_last_pass == id;
}

void Context::set_focus_lock_filter(Id id, FocusLockFilter filter) {
  const std::unique_lock lock(memory_.lock());
  // A filter from a widget without focus is ignored, so it cannot replace that of the focused one.
  if (impl_->state.focused == id) impl_->lock_filter = std::pair{id, filter};
}

FocusLockFilter Context::focus_lock_filter() const {
  const std::unique_lock lock(memory_.lock());
  const Impl& m = *impl_;
  // The filter is stored with its widget's id and applies only while that widget has the focus.
  // After the focus moves, the default filter is returned without anyone having to clear the old
  // one.
  if (m.lock_filter && m.state.focused == m.lock_filter->first) return m.lock_filter->second;
  return {};
}

}  // namespace ui_core
