// The pointer handler of the canvas body and its gesture machine.
//
// Sections:
//   lanes, targets and edit lists
//   the gesture machine
//   cursors and hit tests
//   the pointer handler
#include "velt-pitch-kit/canvas/gestures.hpp"

#include <cmath>
#include <utility>

#include "pcm-core/numeric.hpp"
#include "velt-pitch-kit/canvas/canvas_wheel.hpp"
#include "velt-pitch-kit/canvas/click_actions.hpp"
#include "velt-pitch-kit/canvas/context_menu.hpp"
#include "velt-pitch-kit/canvas/retime.hpp"
#include "velt-pitch-kit/view/pitch_names.hpp"

namespace velt_pitch_kit {
namespace {

// ---- lanes, targets and edit lists ----

bool inside_inclusive(ui_core::Rect r, ui_core::Vec2 p) {
  // Points on any of the four edges count as inside, and a NaN coordinate fails its comparison, so
  // it is outside.
  return p.x >= r.min.x && p.x <= r.max.x && p.y >= r.min.y && p.y <= r.max.y;
}

// `scale` and `fine_scale` are pointer points per unit of lane value, and `span` bounds the
// accumulated delta in both directions. On the Gain lane 15 points upward add 2 units (15 / 7.5);
// with shift the same 2 units take 60 points. Each lane's fine scale is four times its normal one.
struct LaneDragSpec {
  float span;
  float scale;
  float fine_scale;
};
LaneDragSpec lane_drag_spec(LaneKind lane) {
  switch (lane) {
    case LaneKind::Gain: return {36.0f, 7.5f, 30.0f};
    case LaneKind::Formant: return {24.0f, 16.0f, 64.0f};
    case LaneKind::Vibrato: return {2.0f, 90.0f, 360.0f};
    case LaneKind::Drift: return {1.0f, 100.0f, 400.0f};
    case LaneKind::Fine: return {200.0f, 1.5f, 6.0f};
  }
  // The switch has no default, so this line serves only a value outside the listed enumerators,
  // which then drags like Gain.
  return {36.0f, 7.5f, 30.0f};
}

// Everything one frame of the machine reads.
struct GestureContext {
  // The context lives for one call of canvas_pointer_ui and holds references, so a drag started or
  // dropped through `view` is seen at once by the next hit test made with the same context.
  ui_core::Context& ctx;
  const PlotGeometry& g;
  const CanvasFrame& frame;
  CanvasView& view;
  float visible_top;
  ui_core::Modifiers mods;
  std::vector<CanvasEdit>& edits;

  // Alt inverts the stored setting instead of setting it: with `alt_drag` on, holding alt gives
  // false.
  bool alt_star() const { return mods.alt != view.alt_drag; }
  // The pointer looks into `view.drag`, so it must not be kept across a reset or a replacement of
  // the drag.
  const CanvasDrag* drag() const { return view.drag ? &*view.drag : nullptr; }
  std::optional<std::size_t> hit(ui_core::Vec2 at) const {
    return note_hit_index(frame.notes, *frame.selection, g, drag(), frame.scale_mask, at);
  }
};

// The pressed note's targets: the selection (in note order) when it holds the note, else the
// note alone.
template <class Fn>
void for_each_target(std::span<const NoteBlob> notes, const Selection& selection, BlobKey pressed, Fn&& fn) {
  // The selection read here is the frame's own, not one queued in the edit list. A press on an
  // unselected note therefore reaches that note alone, which agrees with the SetSelection that
  // select_alone_unless_selected queues for it.
  if (selection.contains(pressed)) {
    for (const NoteBlob& n : notes)
      if (selection.contains(n.id)) fn(n);
  } else {
    for (const NoteBlob& n : notes)
      if (n.id == pressed) {
        fn(n);
        break;
      }
  }
}

// The pitch is worked out from the start value plus the whole delta, not from the last shown
// pitch, so small movements are not lost to snapping. Snapping may land outside 24 to 96, hence
// the second clamp, and a result that is still not finite becomes 60. A start of 95 with a delta
// of 4 gives 99, clamped to 96 before any snap.
float drag_pitch(const PitchDrag& d, const DragEntry& e, const ScaleMask& scale) {
  float p = pcm_core::ordered_clamp(e.start + d.delta, 24.0f, 96.0f);
  if (d.snap) p = snap_pitch_to_scale(scale, p);
  p = pcm_core::ordered_clamp(p, 24.0f, 96.0f);
  return std::isfinite(p) ? p : 60.0f;
}

}  // namespace

// These spare buffers close a loop: recycle_canvas_edits puts list storage in, and pitch_record
// and lane_record take it out for the next preview.
EditLists& canvas_edit_lists(ui_core::Context& ctx) { return ctx.scratch<EditLists>(); }

// Call this once the records have been consumed, as it empties the list. Only the largest buffer
// of each kind survives: with a spare capacity of 8 and pitch records of 16 and 32, the spare
// becomes 16, then 32, and the smaller buffers are freed by the final clear.
void recycle_canvas_edits(ui_core::Context& ctx, std::vector<CanvasEdit>& edits) {
  EditLists& spare = canvas_edit_lists(ctx);
  for (CanvasEdit& e : edits) {
    if (auto* sp = std::get_if<SetPitches>(&e); sp && sp->pitches.capacity() > spare.pitches.capacity()) {
      // The list is emptied before the swap because pitch_record appends to the spare without
      // clearing it.
      sp->pitches.clear();
      std::swap(spare.pitches, sp->pitches);
    } else if (auto* lv = std::get_if<SetLaneValues>(&e); lv && lv->values.capacity() > spare.values.capacity()) {
      lv->values.clear();
      std::swap(spare.values, lv->values);
    }
  }
  edits.clear();
}

// ---- the gesture machine ----

namespace {

// Builds the absolute pitch of every dragged note, so a preview does not depend on the one before
// it and the commit record has the same form as the previews.
SetPitches pitch_record(EditLists& spare, const PitchDrag& d, const ScaleMask& scale, bool commit) {
  SetPitches r;
  // A steady drag's previews take the list the last frame's output handed back.
  if (spare.pitches.capacity() >= d.entries.size()) std::swap(r.pitches, spare.pitches);
  r.commit = commit;
  // This allocates only when the spare was too small to be taken; a spare that is too small stays
  // where it is.
  r.pitches.reserve(d.entries.size());
  for (const DragEntry& e : d.entries) r.pitches.push_back(KeyPitch{e.id, drag_pitch(d, e, scale)});
  return r;
}

SetLaneValues lane_record(EditLists& spare, const LaneDrag& d, bool commit) {
  SetLaneValues r;
  // The swap leaves an empty list as the spare, so a second record built before the next recycling
  // allocates its own storage.
  if (spare.values.capacity() >= d.entries.size()) std::swap(r.values, spare.values);
  r.commit = commit;
  r.lane = d.lane;
  r.values.reserve(d.entries.size());
  // The clamp applies to each note's result and not to the shared delta. A note that reaches its
  // limit stays there while the others move on, and it comes back to its old offset when the
  // pointer returns.
  for (const DragEntry& e : d.entries) r.values.push_back(KeyValue{e.id, lane_value_clamp(d.lane, e.start + d.delta)});
  return r;
}

// Gives the pitch of the note under the press, used for auditions, or nothing when that note is
// not among the entries.
std::optional<float> pressed_pitch(const PitchDrag& d, const ScaleMask& scale) {
  for (const DragEntry& e : d.entries)
    if (e.id == d.note) return drag_pitch(d, e, scale);
  return std::nullopt;
}

// The change is only queued as an edit; pressing a note that is already selected keeps the whole
// selection, so that a group can be dragged.
void select_alone_unless_selected(GestureContext& gc, BlobKey key) {
  if (!gc.frame.selection->contains(key)) gc.edits.emplace_back(SetSelection{Selection{key}});
}

// `y` becomes the reference for the first update, so passing the press position makes all the
// travel since the press count.
PitchDrag new_pitch_drag(std::vector<DragEntry> entries, BlobKey note, float y, const GestureContext& gc) {
  PitchDrag d;
  d.entries = std::move(entries);
  // The index is built after the move, from the entries at their final place in the drag.
  index_drag_entries(d.entries, d.by_id);
  d.note = note;
  d.last_y = y;
  // Shift turns snapping off outright, while alt flips the view's setting: setting on with alt
  // gives no snap, setting off with alt gives snap.
  d.snap = !gc.mods.shift && (gc.mods.alt != gc.view.snap_to_scale);
  d.fine = gc.mods.shift;
  return d;
}

// Decides from the press alone which gesture runs, in a fixed order: ctrl combinations, the hand
// tool, warp markers, empty plot, then the tool's action on the note. At most one of drag, marquee
// and stroke is set, and the caller must have finished the previous gesture first. Tools without a
// case here only change the selection.
void begin_gesture(GestureContext& gc, ui_core::Vec2 at) {
  CanvasView& view = gc.view;
  const PlotGeometry& g = gc.g;
  const CanvasFrame& frame = gc.frame;
  // Stores the anchor as a fraction of the plot width together with the starting zoom and row
  // height, because update_gesture computes each frame from these start values. The fmax keeps a
  // plot of no width from dividing by zero.
  const auto zoom_drag = [&] {
    view.drag = ZoomDrag{
        pcm_core::ordered_clamp(
            static_cast<double>((at.x - g.plot.min.x) / std::fmax(g.plot.width(), 1.0f)), 0.0, 1.0),
        view.zoom,
        at.x,
        at.y,
        std::fmax(at.y - gc.visible_top, 0.0f),
        view.row_height};
  };
  const std::optional<std::size_t> hit = gc.hit(at);
  // Ctrl (the command key): zoom with alt, pan with the hand tool, else the lane in force.
  if (gc.mods.ctrl) {
    if (gc.mods.alt) return zoom_drag();
    if (view.tool == 8 || !hit) {
      view.drag = PanDrag{at.x, at.y};
      return;
    }
    const NoteBlob& note = frame.notes[*hit];
    select_alone_unless_selected(gc, note.id);
    // The frame's selection does not hold a freshly pressed note even though its selection was
    // just queued; for_each_target then falls back to that note alone.
    LaneDrag d = begin_lane_gesture(frame.notes, *frame.selection, note.id, view.active_lane, at.y);
    d.quick_adjust = true;
    view.drag = std::move(d);
    return;
  }
  if (view.tool == 8) {
    view.drag = PanDrag{at.x, at.y};
    return;
  }
  // Markers are tested before notes, so a handle lying over a note can still be grabbed.
  if (const auto m = marker_hit_test(frame.markers, g, gc.visible_top, at)) {
    const CanvasWarpMarker& mk = frame.markers[*m];
    view.drag = MarkerDrag{mk.index, mk.source_time, mk.time};
    return;
  }
  if (!hit) {
    // Both corners start at the press, giving an empty box until the first update; shift is read
    // here once and decides at the commit whether the old selection is kept.
    view.marquee = Marquee{at.x, at.y, at.x, at.y, gc.mods.shift};
    return;
  }
  const NoteBlob& note = frame.notes[*hit];
  select_alone_unless_selected(gc, note.id);
  switch (view.tool) {
    case 0: {
      // The pitch targets are collected before the edge test because the edge gesture receives
      // them too: a TimeDrag that holds a pitch list can still turn into a pitch drag in
      // update_gesture.
      std::vector<DragEntry> targets;
      for_each_target(frame.notes, *frame.selection, note.id,
                      [&](const NoteBlob& n) { targets.push_back(DragEntry{n.id, note_pitch_or_60(n)}); });
      const BlobRect r = blob_rect(note, g, gc.drag(), frame.scale_mask);
      const BlobEdge edge = blob_edge_at(r, at.x, pitch_tool_edge_zone(r.width()));
      if (edge != BlobEdge::none)
        view.drag = begin_edge_gesture(frame.notes, note, edge == BlobEdge::start, std::move(targets), at.x, at.y,
                                       gc.alt_star());
      else
        view.drag = new_pitch_drag(std::move(targets), note.id, at.y, gc);
      break;
    }
    case 1:
      // The stroke begins with the press point itself, its time kept at zero or later, so even a
      // stroke without movement has one point to commit.
      view.stroke = PencilStroke{{StrokePoint{std::fmax(g.x_to_time(at.x), 0.0), y_to_pitch(g, at.y)}}, note.id};
      break;
    case 2: view.drag = begin_lane_gesture(frame.notes, *frame.selection, note.id, LaneKind::Formant, at.y); break;
    case 3: view.drag = begin_lane_gesture(frame.notes, *frame.selection, note.id, LaneKind::Gain, at.y); break;
    case 4: view.drag = begin_lane_gesture(frame.notes, *frame.selection, note.id, LaneKind::Vibrato, at.y); break;
    case 7: {
      const BlobRect r = blob_rect(note, g, gc.drag(), frame.scale_mask);
      view.drag = begin_retime_gesture(frame.notes, note, r.x0, r.x1, at.x, at.y);
      break;
    }
    default: break;
  }
}

// Adds the movement since the last call to the drag's delta and queues a preview of all its notes.
// With 20-point rows, 10 points upward add 0.5 semitone, or 0.125 with shift. Because each step is
// scaled on its own, pressing shift midway slows only the movement that follows and causes no
// jump.
void update_pitch_drag(GestureContext& gc, PitchDrag& d, float y) {
  const ScaleMask& scale = gc.frame.scale_mask;
  // Taken before the modifiers are refreshed, so a change of snapping that moves the note to
  // another semitone also triggers the audition.
  const std::optional<float> before = pressed_pitch(d, scale);
  d.snap = !gc.mods.shift && (gc.mods.alt != gc.view.snap_to_scale);
  d.fine = gc.mods.shift;
  const float k = d.fine ? 4.0f : 1.0f;
  const float step = (d.last_y - y) / (std::fmax(gc.g.row_height, 1.0f) * k);
  if (std::isfinite(step)) d.delta = pcm_core::ordered_clamp(d.delta + step, -24.0f, 24.0f);
  d.last_y = y;
  const std::optional<float> after = pressed_pitch(d, scale);
  // A note sounds only when its rounded pitch changes: without snap, going from 60.4 to 60.6
  // sounds it, going from 60.6 to 60.9 does not.
  if (after && before && std::round(*after) != std::round(*before)) gc.edits.emplace_back(AuditionPitch{*after});
  gc.edits.emplace_back(pitch_record(canvas_edit_lists(gc.ctx), d, scale, false));
}

// Advances whichever gesture is running and returns the vertical scroll for the caller to apply.
// Only a pan returns a nonzero value; its horizontal part goes straight into the view.
float update_gesture(GestureContext& gc, ui_core::Vec2 at) {
  CanvasView& view = gc.view;
  const PlotGeometry& g = gc.g;
  const double total = gc.frame.total;
  if (view.marquee) {
    view.marquee->to_x = at.x;
    view.marquee->to_y = at.y;
    return 0.0f;
  }
  if (view.stroke) {
    const double t = pcm_core::ordered_clamp(g.x_to_time(at.x), 0.0, total);
    // A point without a finite time is skipped, and the stroke goes on from its last good point.
    if (!std::isfinite(t)) return 0.0f;
    view.stroke->points.push_back(StrokePoint{t, y_to_pitch(g, at.y)});
    // Each preview carries the whole stroke so far, and the points stay in the view for the next
    // frame; only commit_gesture moves them out.
    gc.edits.emplace_back(DrawPitch{view.stroke->points, view.stroke->note, false});
    return 0.0f;
  }
  if (!view.drag) return 0.0f;
  CanvasDrag& drag = *view.drag;
  if (auto* pan = std::get_if<PanDrag>(&drag)) {
    const float dx = at.x - pan->last_x;
    const float dy = at.y - pan->last_y;
    pan->last_x = at.x;
    pan->last_y = at.y;
    pan_view(view, total, g.plot.width(), dx);
    return dy;
  }
  if (auto* zd = std::get_if<ZoomDrag>(&drag)) {
    // 110 points to the right double the zoom. Working from the start value means that returning
    // to the press position restores the starting zoom: a start of 2 gives 4 at 110 points, if
    // max_zoom allows it, and 2 again at 0.
    const double z = pcm_core::ordered_clamp(
        zd->zoom_start * std::exp2(static_cast<double>(at.x - zd->start_x) / 110.0), 1.0,
        max_zoom(total));
    // zoom_at takes a factor, so the target is divided by the current zoom; changes of a hundredth
    // of a percent or less are skipped.
    if (std::fabs(z / std::fmax(view.zoom, 1.0) - 1.0) > 1e-4) zoom_at(view, total, z / std::fmax(view.zoom, 1.0), zd->anchor);
    // Downward movement doubles the row height every 110 points: 16 becomes 32, and at 220 points
    // the 64 is cut to 44.
    const float r = pcm_core::ordered_clamp(
        zd->row_start * std::exp2((at.y - zd->start_y) / 110.0f), 12.0f, 44.0f);
    const float rows = std::fmax(view.row_height, 1.0f);
    if (std::fabs(r / rows - 1.0f) > 1e-4f) zoom_rows(view, r / rows, zd->start_below_top);
    return 0.0f;
  }
  if (auto* td = std::get_if<TimeDrag>(&drag)) {
    const float dy = std::fabs(at.y - td->press_y);
    // An unlocked edge drag of tool 0 becomes a pitch drag once the movement is clearly vertical.
    // With 5 points sideways, 6 points of height are not enough (1.3 * 5 = 6.5), but 7 are.
    if (!td->locked && view.tool == 0 && !td->pitch_list.empty() && dy > 4.5f &&
        dy > 1.3f * std::fabs(at.x - td->press_x)) {
      // The new drag starts at the original press height, so the vertical travel made before the
      // switch is not lost. It is built fully before `view.drag` is assigned, since that
      // assignment destroys the TimeDrag that `td` and `drag` refer to.
      PitchDrag pd = new_pitch_drag(std::move(td->pitch_list), td->note_id, td->press_y, gc);
      view.drag = std::move(pd);
      update_pitch_drag(gc, std::get<PitchDrag>(*view.drag), at.y);
      return 0.0f;
    }
    gc.edits.emplace_back(update_retime(*td, g, gc.mods.shift, gc.alt_star(), at.x, at.y, total));
    return 0.0f;
  }
  if (auto* md = std::get_if<MarkerDrag>(&drag)) {
    // fmax also turns a NaN time into 0, which the clamp then raises to 0.01.
    const double t = pcm_core::ordered_clamp(std::fmax(g.x_to_time(at.x), 0.0), 0.01, total);
    md->time = t;
    gc.edits.emplace_back(MoveWarpMarker{md->index, md->source_time, t, false});
    return 0.0f;
  }
  if (auto* ld = std::get_if<LaneDrag>(&drag)) {
    const LaneDragSpec spec = lane_drag_spec(ld->lane);
    const float step = (ld->last_y - at.y) / (gc.mods.shift ? spec.fine_scale : spec.scale);
    if (std::isfinite(step))
      ld->delta = pcm_core::ordered_clamp(ld->delta + step, -spec.span, spec.span);
    ld->last_y = at.y;
    gc.edits.emplace_back(lane_record(canvas_edit_lists(gc.ctx), *ld, false));
    return 0.0f;
  }
  // The ruler's two drag kinds match none of these branches, so they pass through unchanged.
  if (auto* pd = std::get_if<PitchDrag>(&drag)) update_pitch_drag(gc, *pd, at.y);
  return 0.0f;
}

// Ends the running gesture, if there is one, and queues its final record with the commit flag. Pan
// and zoom have already acted on the view and queue nothing. With no gesture held the call does
// nothing, which lets canvas_pointer_ui call it before every new start.
void commit_gesture(GestureContext& gc) {
  CanvasView& view = gc.view;
  const CanvasFrame& frame = gc.frame;
  if (view.marquee) {
    Marquee m = *view.marquee;
    view.marquee.reset();
    // A NaN start coordinate takes the end's value, which makes the box a line in that direction.
    if (std::isnan(m.from_x)) m.from_x = m.to_x;
    if (std::isnan(m.from_y)) m.from_y = m.to_y;
    const float x0 = std::fmin(m.from_x, m.to_x), x1 = std::fmax(m.from_x, m.to_x);
    const float y0 = std::fmin(m.from_y, m.to_y), y1 = std::fmax(m.from_y, m.to_y);
    // Without shift the new selection starts empty, so a box that touches no note clears the
    // selection.
    Selection next = m.additive ? *frame.selection : Selection{};
    for (const NoteBlob& n : frame.notes) {
      // Touching edges are enough to select a note. No drag is passed, so the rectangles are those
      // of the notes without drag offsets.
      const BlobRect r = blob_rect(n, gc.g, nullptr, frame.scale_mask);
      if (r.x0 <= x1 && r.x1 >= x0 && r.y0 <= y1 && r.y1 >= y0) next.insert(n.id);
    }
    gc.edits.emplace_back(SetSelection{std::move(next)});
    return;
  }
  if (view.stroke) {
    PencilStroke s = std::move(*view.stroke);
    view.stroke.reset();
    gc.edits.emplace_back(DrawPitch{std::move(s.points), s.note, true});
    return;
  }
  if (!view.drag) return;
  // Ruler drags are the ruler's to finish.
  if (std::holds_alternative<RulerRange>(*view.drag) || std::holds_alternative<RulerZoom>(*view.drag)) return;
  // The drag is moved out and the view cleared before any record is built, so the gesture has
  // ended by the time its commit is queued.
  CanvasDrag drag = std::move(*view.drag);
  view.drag.reset();
  if (auto* pd = std::get_if<PitchDrag>(&drag)) {
    if (const auto p = pressed_pitch(*pd, frame.scale_mask)) gc.edits.emplace_back(AuditionPitch{*p});
    gc.edits.emplace_back(pitch_record(canvas_edit_lists(gc.ctx), *pd, frame.scale_mask, true));
  } else if (auto* ld = std::get_if<LaneDrag>(&drag)) {
    gc.edits.emplace_back(lane_record(canvas_edit_lists(gc.ctx), *ld, true));
  } else if (auto* td = std::get_if<TimeDrag>(&drag)) {
    gc.edits.emplace_back(retime_record(*td, true));
  } else if (auto* md = std::get_if<MarkerDrag>(&drag)) {
    // The time is the one stored by the last update, or the marker's own time if the pointer never
    // moved.
    gc.edits.emplace_back(MoveWarpMarker{md->index, md->source_time, md->time, true});
  }
}

// On empty plot this starts playback at the clicked time; on a note it resets the tool's value for
// the targets and commits at once, with no preview.
void double_click(GestureContext& gc, ui_core::Vec2 at) {
  const CanvasFrame& frame = gc.frame;
  const std::optional<std::size_t> hit = gc.hit(at);
  if (!hit) {
    gc.edits.emplace_back(
        PlayFrom{pcm_core::ordered_clamp(gc.g.x_to_time(at.x), 0.0, frame.total)});
    return;
  }
  const BlobKey key = frame.notes[*hit].id;
  const auto lane_defaults = [&](LaneKind lane, float value) {
    SetLaneValues r;
    r.commit = true;
    r.lane = lane;
    for_each_target(frame.notes, *frame.selection, key, [&](const NoteBlob& n) { r.values.push_back(KeyValue{n.id, value}); });
    gc.edits.emplace_back(std::move(r));
  };
  switch (gc.view.tool) {
    case 0:
    case 1:
      // With snapping on, only the note ids are sent and the receiver of the edit finds the
      // pitches. Otherwise the nearest semitone is computed here, so 61.4 becomes 61.
      if (gc.view.snap_to_scale) {
        SnapToScale r;
        for_each_target(frame.notes, *frame.selection, key, [&](const NoteBlob& n) { r.keys.push_back(n.id); });
        gc.edits.emplace_back(std::move(r));
      } else {
        SetPitches r;
        r.commit = true;
        for_each_target(frame.notes, *frame.selection, key, [&](const NoteBlob& n) {
          r.pitches.push_back(KeyPitch{
              n.id, pcm_core::ordered_clamp(std::round(note_pitch_or_60(n)), 24.0f, 96.0f)});
        });
        if (!r.pitches.empty()) {
          // The audition must be queued first, as the next line moves the pitch list away.
          gc.edits.emplace_back(AuditionPitch{r.pitches.front().pitch});
          gc.edits.emplace_back(std::move(r));
        }
      }
      break;
    case 2: lane_defaults(LaneKind::Formant, 0.0f); break;
    case 3: lane_defaults(LaneKind::Gain, 0.0f); break;
    // The neutral value of Vibrato is 1, unlike the 0 used for Formant and Gain.
    case 4: lane_defaults(LaneKind::Vibrato, 1.0f); break;
    default: break;
  }
}

// ---- cursors and hit tests ----

std::optional<ui_core::Vec2> frame_press_position(const ui_core::Context& ctx) {
  // The last primary press among the frame's events wins. The position is not yet in layer
  // coordinates; the caller converts it.
  std::optional<ui_core::Vec2> at;
  for (const ui_core::Event& e : ctx.events())
    if (const auto* b = std::get_if<ui_core::PointerButtonEvent>(&e);
        b && b->pressed && b->button == ui_core::PointerButton::Primary)
      at = b->position;
  return at;
}

ui_core::CursorIcon drag_cursor(const CanvasDrag& drag, ui_core::CursorIcon keep) {
  if (std::holds_alternative<PitchDrag>(drag) || std::holds_alternative<LaneDrag>(drag))
    return ui_core::CursorIcon::resize_vertical;
  if (const auto* td = std::get_if<TimeDrag>(&drag))
    return td->move_whole ? ui_core::CursorIcon::grabbing : ui_core::CursorIcon::resize_horizontal;
  if (std::holds_alternative<MarkerDrag>(drag)) return ui_core::CursorIcon::resize_horizontal;
  if (std::holds_alternative<PanDrag>(drag)) return ui_core::CursorIcon::grabbing;
  return keep;  // zoom has no cursor of its own; the ruler's drags set theirs
}

// Checks the modifiers before the tool, as begin_gesture does, so that the cursor announces the
// gesture a press would start.
ui_core::CursorIcon hover_cursor(const GestureContext& gc, const PointerReadout& r,
                                 ui_core::Vec2 at) {
  const std::uint8_t tool = gc.view.tool;
  const ui_core::Modifiers mods = gc.mods;
  const ui_core::CursorIcon over =
      r.hovered_note ? ui_core::CursorIcon::resize_vertical : ui_core::CursorIcon::grab;
  if (mods.ctrl && mods.alt)
    return ui_core::CursorIcon::arrow;  // zoom: the toolkit has no zoom cursor
  if (mods.ctrl) return tool == 8 ? ui_core::CursorIcon::grab : over;
  if (tool == 8) return ui_core::CursorIcon::grab;
  switch (tool) {
    case 0:
      // Uses the same edge zone as the press in begin_gesture; a different width here would
      // promise a resize where a pitch drag begins.
      if (r.hover_rect && blob_edge_at(*r.hover_rect, at.x, pitch_tool_edge_zone(r.hover_rect->width())) != BlobEdge::none)
        return ui_core::CursorIcon::resize_horizontal;
      return r.hovered_note ? ui_core::CursorIcon::resize_vertical : ui_core::CursorIcon::arrow;
    case 1:
    case 5: return ui_core::CursorIcon::arrow;  // no crosshair shape in the toolkit
    case 6: return ui_core::CursorIcon::pointing_hand;
    case 7:
      if (marker_hit_test(gc.frame.markers, gc.g, gc.visible_top, at))
        return ui_core::CursorIcon::resize_horizontal;
      if (r.hover_rect)
        return blob_edge_at(*r.hover_rect, at.x, retime_tool_edge_zone(r.hover_rect->width())) !=
                       BlobEdge::none
                   ? ui_core::CursorIcon::resize_horizontal
                   : ui_core::CursorIcon::grab;
      return ui_core::CursorIcon::arrow;
    case 2:
    case 3:
    case 4: return ui_core::CursorIcon::resize_vertical;
    default: return ui_core::CursorIcon::arrow;
  }
}

}  // namespace

std::optional<std::size_t> marker_hit_test(std::span<const CanvasWarpMarker> markers,
                                           const PlotGeometry& g, float visible_top,
                                           ui_core::Vec2 at) {
  // The handle band reaches from `visible_top` to 20 points below it. It follows the visible top
  // and not the plot's, so the handles stay reachable when the canvas is scrolled.
  const float handle_y = visible_top + 10.0f;
  if (!(std::fabs(at.y - handle_y) <= 10.0f)) return std::nullopt;
  // Where handles lie within 8 points of the same position, the first in the list wins, not the
  // nearest.
  for (std::size_t i = 0; i < markers.size(); ++i)
    if (std::fabs(g.time_to_x(markers[i].time) - at.x) <= 8.0f) return i;
  return std::nullopt;
}

LaneDrag begin_lane_gesture(std::span<const NoteBlob> notes, const Selection& selection, BlobKey pressed, LaneKind lane,
                            float y) {
  LaneDrag d;
  d.note = pressed;
  d.lane = lane;
  d.last_y = y;
  // Start values are clamped to the lane's range, so a stored value outside it does not leave a
  // dead stretch at the start of the drag.
  for_each_target(notes, selection, pressed, [&](const NoteBlob& n) {
    d.entries.push_back(DragEntry{n.id, lane_value_clamp(lane, note_lane_value(n, lane))});
  });
  index_drag_entries(d.entries, d.by_id);
  return d;
}

float lane_drag_scale(LaneKind lane, bool fine) {
  const LaneDragSpec s = lane_drag_spec(lane);
  return fine ? s.fine_scale : s.scale;
}

// ---- the pointer handler ----

PointerReadout canvas_pointer_ui(ui_core::Region& ui, const ui_core::Response& resp, const PlotGeometry& g,
                                 const CanvasFrame& frame, CanvasView& view, float visible_top,
                                 std::vector<CanvasEdit>& edits) {
  ui_core::Context& ctx = ui.context();
  PointerReadout out;
  // Pointer positions are brought into the layer's coordinates before they are compared with the
  // plot geometry. With a translation of 10 and a scale of 2, a pointer at 110 becomes 50.
  const ui_core::LayerTransform transform = ctx.layer_transform(ui.layer());
  const auto to_layer = [&](std::optional<ui_core::Vec2> p) -> std::optional<ui_core::Vec2> {
    if (!p || transform.identity()) return p;
    return (*p - transform.translation) * (1.0f / transform.scale);
  };
  const std::optional<ui_core::Vec2> hover = to_layer(ctx.pointer_latest_position());
  std::optional<ui_core::Vec2> origin = to_layer(ctx.pointer_press_origin());
  // A press and release in one frame leave no held press: its origin is the frame's press.
  if (!origin && resp.drag_started) origin = to_layer(frame_press_position(ctx));
  const std::optional<ui_core::Vec2> at = to_layer(ctx.pointer_interact_position());
  GestureContext gc{ctx, g, frame, view, visible_top, ctx.held_modifiers(), edits};
  // A gesture's frames send a few records each (a preview, an audition, a selection): room
  // for them once when one starts, so that a held drag's frames never grow the list.
  if ((view.drag || view.stroke || view.marquee || resp.drag_started) && edits.capacity() < 8) edits.reserve(8);

  // 1. Hover readout.
  if (resp.hovered && hover) {
    // The pitch readout covers the whole canvas rectangle, the note lookup only the plot.
    if (inside_inclusive(g.rect, *hover)) out.hover_pitch = y_to_pitch(g, hover->y);
    if (inside_inclusive(g.plot, *hover)) {
      out.pointer = *hover;
      if (const auto i = gc.hit(*hover)) {
        out.hovered_note = frame.notes[*i].id;
        out.hover_rect = blob_rect(frame.notes[*i], g, gc.drag(), frame.scale_mask);
      }
    }
  }

  // 2 and 3. The key column: drag zooms the rows or scrolls, click auditions.
  if (resp.dragged && origin && inside_inclusive(g.keys, *origin) && !view.drag && !view.marquee && !view.stroke) {
    const ui_core::Vec2 d = resp.drag_delta;
    // A sideways movement must exceed one point and 1.4 times the vertical one to zoom; otherwise
    // the rows scroll. The factor is 1 + 0.012 per point, so 10 points give 1.12, while 20 points
    // would give 1.24 and are held to 1.18.
    if (std::fabs(d.x) > 1.0f && std::fabs(d.x) > 1.4f * std::fabs(d.y)) {
      zoom_rows(view, pcm_core::ordered_clamp(1.0f + 0.012f * d.x, 0.85f, 1.18f),
                origin->y - visible_top);
      ctx.set_cursor_icon(ui_core::CursorIcon::resize_vertical);
    } else {
      ctx.set_cursor_icon(ui_core::CursorIcon::grabbing);
      out.scroll_delta = d.y;
    }
    return out;
  }
  if (resp.clicked && !resp.keyboard_clicked && at && inside_inclusive(g.keys, *at))
    edits.emplace_back(AuditionPitch{std::round(y_to_pitch(g, at->y))});

  // 4. Pan with the secondary button (not from a note) or the middle button. The toolkit
  // reports drags of the primary button only: these are followed here from the pointer, the
  // last position kept in the context's memory.
  const ui_core::Id pan_key = canvas_id(frame).child("pan");
  const bool secondary = ctx.pointer_button_down(ui_core::PointerButton::Secondary);
  const bool middle = ctx.pointer_button_down(ui_core::PointerButton::Middle);
  const ui_core::Rect visible_plot = g.plot.intersect(resp.rect);
  // A stored position also serves as the sign that a pan is already running.
  std::optional<ui_core::Vec2> from = ctx.memory().get<ui_core::Vec2>(pan_key);
  bool pans = origin && hover &&
              ((secondary && inside_inclusive(visible_plot, *origin)) || (middle && inside_inclusive(resp.rect, *origin)));
  // The note test applies only before the pan starts, so a note that comes to lie under the press
  // origin later does not stop it.
  if (pans && !from && secondary && !middle && gc.hit(*origin)) pans = false;
  if (!pans) {
    ctx.memory().remove<ui_core::Vec2>(pan_key);
  } else if (from || ui_core::distance(*hover, *origin) > ui_core::kClickSlop / transform.scale) {
    // The first pan frame measures from the press, so the distance spent on passing the click slop
    // is included. The slop is divided by the layer scale because both positions are in layer
    // coordinates.
    const ui_core::Vec2 d = *hover - from.value_or(*origin);
    ctx.memory().insert(pan_key, *hover);
    pan_view(view, frame.total, g.plot.width(), d.x);
    ctx.set_cursor_icon(ui_core::CursorIcon::grabbing);
    out.scroll_delta = d.y;
    return out;
  } else {
    // The button is down but has not moved far enough to pan; the editing steps below wait
    // meanwhile.
    return out;
  }

  // 5. Everything below edits. A gesture left over when editing stops is dropped: its
  // previews were never applied.
  if (!frame.editable) {
    // Ruler drags are kept, since they change no notes and the ruler finishes them itself.
    if (view.drag && !std::holds_alternative<RulerRange>(*view.drag) && !std::holds_alternative<RulerZoom>(*view.drag))
      view.drag.reset();
    view.marquee.reset();
    view.stroke.reset();
    return out;
  }

  // 6. The context menu's target.
  if (resp.secondary_clicked && at && std::isfinite(at->x) && std::isfinite(at->y)) {
    if (const auto i = gc.hit(*at)) {
      const NoteBlob& n = frame.notes[*i];
      const MenuTarget target{n.id, std::fmax(g.x_to_time(at->x), 0.0)};
      view.menu_target = target;
      select_alone_unless_selected(gc, n.id);
      // The menu gets the position before the layer conversion. Dereferencing it is valid because
      // `at` has a value only when that position does.
      open_canvas_context_menu(ctx, canvas_id(frame), view, target, *ctx.pointer_interact_position());
    } else {
      view.menu_target.reset();
    }
  }

  // 7. Double click.
  if (resp.double_clicked && at && inside_inclusive(g.plot, *at)) double_click(gc, *at);

  // 8. Cursor.
  if (hover && inside_inclusive(g.rect, *hover)) {
    if (view.drag) {
      if (!std::holds_alternative<RulerRange>(*view.drag) && !std::holds_alternative<RulerZoom>(*view.drag))
        ctx.set_cursor_icon(drag_cursor(*view.drag, ui_core::CursorIcon::arrow));
    } else if (inside_inclusive(g.plot, *hover)) {
      ctx.set_cursor_icon(hover_cursor(gc, out, *hover));
    } else if (inside_inclusive(g.keys, *hover)) {
      ctx.set_cursor_icon(ui_core::CursorIcon::pointing_hand);
    }
  }

  // 9. The primary button's drag phases, updated at the pointer's latest position (ui-core's
  // interaction position stays at the press while the button is held).
  const std::optional<ui_core::Vec2> now = hover;
  if (resp.drag_started) {
    const std::optional<ui_core::Vec2> o = origin ? origin : now;
    if (o && inside_inclusive(g.plot, *o)) {
      commit_gesture(gc);  // one that lost its release ends before the next begins
      begin_gesture(gc, *o);
      // Compares squared distances, so the first update runs only after more than half a point of
      // travel.
      if (now && ui_core::distance(*now, *o) * ui_core::distance(*now, *o) > 0.25f)
        out.scroll_delta = update_gesture(gc, *now);
    }
    // Start and stop can arrive in the same frame, so the gesture just begun is committed here and
    // leaves nothing in the view.
    if (resp.drag_stopped) commit_gesture(gc);
  } else if (resp.dragged && now) {
    out.scroll_delta = update_gesture(gc, *now);
    if (resp.drag_stopped) commit_gesture(gc);
  } else if (resp.drag_stopped) {
    // Motion batched with the release still counts: the edit ends where the button rose.
    if (now && (resp.drag_delta.x != 0.0f || resp.drag_delta.y != 0.0f)) out.scroll_delta = update_gesture(gc, *now);
    commit_gesture(gc);
  }

  // 10. A plain click in the plot.
  if (resp.clicked && !resp.keyboard_clicked && at && inside_inclusive(g.plot, *at))
    canvas_click(gc.mods, g, frame.notes, *frame.selection, frame.scale_mask, *at, frame.total, view, edits);
  return out;
}

}  // namespace velt_pitch_kit
