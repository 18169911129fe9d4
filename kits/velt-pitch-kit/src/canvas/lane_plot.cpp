/*
 * Shows one value per note, for one lane at a time, as bars around the lane's default, with tabs
 * for choosing the lane, and turns clicks and drags into events. The notes are never written here:
 * the caller applies the returned events and passes the new values in on a later call. A drag
 * outlives the call as a state in the context's memory, holding the values its notes started from
 * and one offset shared by them. Input is handled before the bars are painted, so a drag shows in
 * the frame that moves it.
 */
#include "velt-pitch-kit/canvas/lane_plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "canvas_paint.hpp"
#include "pcm-core/numeric.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-pitch-kit/canvas/note_painters.hpp"
#include "velt-pitch-kit/view/blob_geometry.hpp"

namespace velt_pitch_kit {
namespace {

struct LaneColours {
  ui_core::Color dark;
  ui_core::Color light;
};
// Indexed by the numeric value of LaneKind, so the rows must stay in that enum's order.
constexpr std::array<LaneColours, kLaneCount> kLaneColours{{
    {paint::rgb(242, 126, 58), paint::rgb(204, 78, 18)},
    {paint::rgb(138, 174, 226), paint::rgb(66, 108, 168)},
    {paint::rgb(232, 178, 96), paint::rgb(186, 120, 32)},
    {paint::rgb(228, 114, 102), paint::rgb(192, 68, 56)},
    {paint::rgb(168, 192, 218), paint::rgb(84, 112, 146)},
}};

// What a drag keeps between frames. A note's new value is always its start plus `delta`, not its
// last value plus a step, so rounding does not build up and dragging back to the press point
// restores the spread between notes.
struct LaneDragState {
  std::vector<DragEntry> targets;
  BlobKey grabbed = 0;
  // The grabbed note's value before the drag; `delta` is the pointer's value minus this.
  float grabbed_value = 0.0f;
  float delta = 0.0f;
  // The lane the start values belong to; they mean nothing in another one.
  LaneKind lane = LaneKind::Gain;
  std::vector<std::uint32_t> by_id = {};  // of `targets` (index_drag_entries)
};

// A NaN or infinite value counts as the lane's default, which keeps the drag sums and the bar
// positions finite.
float value_or_default(LaneKind lane, float v) { return std::isfinite(v) ? v : lane_spec(lane).default_value; }

bool selected(const LanePlot& plot, BlobKey id) { return plot.selection && plot.selection->contains(id); }

// The selection's ids copied in order once a frame, so that every bar looks its note up in a
// flat list instead of the tree.
struct LaneScratch {
  std::vector<BlobKey> selected;
};

// Each note is clamped on its own. In a lane that tops out at 12, starts of 10 and 4 with a delta
// of 5 give 12 and 9; since the starts are untouched, a delta of 0 gives 10 and 4 again.
std::vector<KeyValue> moved(const std::vector<DragEntry>& targets, float delta, LaneKind lane) {
  std::vector<KeyValue> out;
  out.reserve(targets.size());
  for (const DragEntry& t : targets) out.push_back({t.id, lane_value_clamp(lane, t.start + delta)});
  return out;
}

}  // namespace

// Negative times become 0, and so does NaN, because fmax returns its other argument.
LanePlot lane_plot_playhead(LanePlot plot, double t) {
  plot.playhead = std::fmax(t, 0.0);
  return plot;
}

// A tab click takes effect only once the caller passes the new `active_lane`; this call goes on
// painting the old lane. In a LaneValues event the flag is false while a drag is running and true
// for its end or for a single click.
std::vector<LanePlotEvent> lane_plot_ui(ui_core::Region& region, const LanePlot& plot) {
  ui_core::Context& ctx = region.context();
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  const bool dark = theme.dark;
  // The lane indexes the name and colour tables below, so an invalid one is replaced by Gain
  // first.
  const LaneKind lane = lane_kind_valid(static_cast<std::uint8_t>(plot.active_lane)) ? plot.active_lane : LaneKind::Gain;
  const LaneSpec& spec = lane_spec(lane);
  const auto colour_of = [dark](LaneKind k) {
    const LaneColours& c = kLaneColours[static_cast<std::size_t>(k)];
    return dark ? c.dark : c.light;
  };
  std::vector<LanePlotEvent> events;

  const ui_core::Rect avail = region.available_rect();
  const float height =
      std::isnan(avail.height()) ? 84.0f : pcm_core::ordered_clamp(avail.height(), 84.0f, 200.0f);
  const ui_core::Rect r = region.allocate({std::fmax(avail.width(), 180.0f), height});
  const float label_w = std::isfinite(plot.label_width) ? std::fmax(plot.label_width, 0.0f) : 64.0f;
  ui_core::Painter p = region.painter().with_clip(r);
  paint::fill(p, r, paint::pick(dark, paint::rgb(16, 17, 23), paint::rgb(245, 247, 251)));
  paint::vline(p, r.min.x + label_w, r.min.y, r.max.y, 1.0f, theme.border);

  // Lane tabs.
  {
    const ui_core::Rect column_rect{{r.min.x + 6.0f, r.min.y + 3.0f},
                                    {r.min.x + label_w - 2.0f, r.max.y - 3.0f}};
    ui_core::Region column = region.child(ui_core::Layout::top_down(), column_rect, plot.id.child("lanes"));
    column.set_spacing({column.spacing().x, 1.5f});
    // The column lines up with the canvas's key column, so it keeps its width: a tab takes
    // the column's width, and a name longer than that ("Formant" needs 65 of 56 points,
    // "Вибрато" more) is elided, whole on hover, instead of being cut at the divider.
    column.set_clip_rect(ui_core::Rect{{r.min.x, r.min.y}, {r.min.x + label_w - 0.5f, r.max.y}});
    for (LaneKind k : kLaneKinds) {
      velt_kit::Button b = velt_kit::button_min_width(velt_kit::button_ghost(plot.lane_names[static_cast<std::size_t>(k)]),
                                                      std::fmax(label_w - 8.0f, 40.0f));
      b.fill_width = true;
      b.size = velt_kit::ControlSize::Small;
      b.selected = k == lane;
      const ui_core::Response resp = velt_kit::button_ui(b, column);
      paint::fill(p,
                  ui_core::Rect{{r.min.x + 2.0f, resp.rect.min.y + 3.5f},
                                {r.min.x + 4.5f, resp.rect.max.y - 3.5f}},
                  k == lane ? colour_of(k) : paint::faded(colour_of(k), 0.42f), 1);
      if (resp.clicked && k != lane) events.emplace_back(SelectLane{k});
    }
  }

  // The value area.
  const float left = r.min.x + label_w;
  // Leaves 27 points free at the right but keeps the area at least 20 wide, so the time scale
  // stays positive. A strip of 180 with a label column of 64 has 89 points for the bars.
  const float right = std::fmax(r.max.x - 27.0f, left + 20.0f);
  const float top = r.min.y + 10.0f;
  const float bottom = r.max.y - 10.0f;
  const float h = bottom - top;
  const float range = spec.max - spec.min;
  // Screen y grows downwards, so the fraction is taken up from the bottom; values out of range sit
  // on the edge.
  const auto y_of = [&](float v) {
    return bottom - pcm_core::ordered_clamp((v - spec.min) / range, 0.0f, 1.0f) * h;
  };
  // The inverse of `y_of`. In a lane from -12 to 12 with h at 64, a pointer 48 points above the
  // bottom is at 0.75 and gives 6; beyond either end it gives the limit.
  const auto value_at = [&](float y) {
    const float v =
        pcm_core::ordered_clamp((bottom - y) / std::fmax(h, 1.0f), 0.0f, 1.0f) * range + spec.min;
    return std::isfinite(v) ? v : spec.default_value;
  };
  // The floor keeps an empty window from dividing by zero here and in the packing test below.
  const double length = std::fmax(plot.window_length, 0.000001);
  const auto x_of = [&](double t) {
    return static_cast<float>(left + (t - plot.window_start) / length * static_cast<double>(right - left));
  };
  const float default_y = y_of(spec.default_value);
  paint::hline(p, left, right, default_y, 1.0f, paint::faded(theme.border, 0.85f));
  const ui_core::FontId small{9.0f, ui_core::FontFamily::proportional};
  paint::text_at(ctx, p, spec.axis_top, small, {left + 8.0f, top}, paint::Anchor::min,
                 paint::Anchor::min, theme.text_muted);
  paint::text_at(ctx, p, spec.axis_bottom, small, {left + 8.0f, bottom}, paint::Anchor::min,
                 paint::Anchor::max, theme.text_muted);

  // Interaction.
  const ui_core::Id state_key = plot.id.child("active-lane-drag");
  const ui_core::Rect area{{left, r.min.y}, {right, r.max.y}};
  const ui_core::Id area_id = plot.id.child("plot");
  const ui_core::Response resp = region.interact(area, area_id, ui_core::Sense::clicks_and_drags());
  ctx.describe(area_id, ui_core::Role::slider, plot.lane_names[static_cast<std::size_t>(lane)]);
  // A copy: changes to it last beyond this call only if inserted again.
  std::optional<LaneDragState> state = ctx.memory().get<LaneDragState>(state_key);
  // A lane change in mid-drag drops the drag without a final event, since its starts and offset
  // are in the old lane's units.
  if (state && state->lane != lane) {
    ctx.memory().remove<LaneDragState>(state_key);
    state.reset();
  }
  if (!plot.editable) {
    ctx.memory().remove<LaneDragState>(state_key);
    state.reset();
  } else {
    const bool starts = resp.drag_started;
    // A keyboard click has no pointer height to read a value from, so it sets nothing.
    const bool clicked = resp.clicked && !resp.keyboard_clicked;
    if (starts || clicked) {
      // By the time a drag is recognised the pointer may have left the note it pressed, so the
      // press point picks the note.
      const std::optional<ui_core::Vec2> at =
          starts ? ctx.pointer_press_origin() : ctx.pointer_interact_position();
      const NoteBlob* hit = nullptr;
      if (at)
        for (const NoteBlob& n : plot.notes) {
          const float x0 = x_of(n.start);
          // Only x counts, so a note can be grabbed at any height, with 3 points of slack and a
          // minimum width: one from x 100 to 102 answers from 97 to 110. The first match in note
          // order wins.
          if (at->x >= x0 - 3.0f && at->x <= std::fmax(x_of(n.end), x0 + 7.0f) + 3.0f) {
            hit = &n;
            break;
          }
        }
      if (hit) {
        const float v = value_at(at->y);
        const float g = value_or_default(lane, note_lane_value(*hit, lane));
        // The grabbed note goes to the pointer's height and the others shift equally: grabbed at 2
        // with the pointer at 5, the delta is 3 and a note at -1 goes to 2.
        LaneDragState s{{}, hit->id, g, v - g, lane};
        // Grabbing an unselected note moves it alone and leaves the selected ones where they are.
        const bool group = selected(plot, hit->id);
        for (const NoteBlob& n : plot.notes)
          if (n.id == hit->id || (group && selected(plot, n.id)))
            s.targets.push_back({n.id, value_or_default(lane, note_lane_value(n, lane))});
        // Has to follow the filling of `targets`, as the bars look their preview up through this
        // index.
        index_drag_entries(s.targets, s.by_id);
        if (starts) {
          events.emplace_back(LaneValues{moved(s.targets, s.delta, lane), false, lane});
          // Stored before the move on the next line empties `s`; `state` then feeds this frame's
          // bars.
          ctx.memory().insert(state_key, s);
          state = std::move(s);
        } else {
          events.emplace_back(LaneValues{moved(s.targets, s.delta, lane), true, lane});
          ctx.memory().remove<LaneDragState>(state_key);
          state.reset();
        }
      }
    } else if (state && resp.dragged) {
      if (const auto pos = ctx.pointer_latest_position()) {
        state->delta = value_at(pos->y) - state->grabbed_value;
        events.emplace_back(LaneValues{moved(state->targets, state->delta, lane), false, lane});
        ctx.memory().insert(state_key, *state);
      }
    }
    // Not an else branch, so a drag that starts and stops within one frame still sends its final
    // event.
    if (state && resp.drag_stopped) {
      if (const auto pos = ctx.pointer_latest_position()) state->delta = value_at(pos->y) - state->grabbed_value;
      events.emplace_back(LaneValues{moved(state->targets, state->delta, lane), true, lane});
      ctx.memory().remove<LaneDragState>(state_key);
      state.reset();
    }
  }

  // Bars. Where the selected notes in view are too many to show apart, a selected note's dot
  // is drawn as the others' are: its ring and larger dot would only pile up.
  std::vector<BlobKey>& selected_ids = ctx.scratch<LaneScratch>().selected;
  // The scratch list still holds the last frame's ids. The binary search needs it ascending, which
  // it takes from the selection's own iteration order.
  selected_ids.clear();
  if (plot.selection != nullptr)
    selected_ids.insert(selected_ids.end(), plot.selection->begin(), plot.selection->end());
  const auto is_selected = [&](BlobKey id) {
    return std::binary_search(selected_ids.begin(), selected_ids.end(), id);
  };
  std::size_t selected_in_view = 0;
  if (!selected_ids.empty())
    for (const NoteBlob& n : plot.notes)
      if (n.end >= plot.window_start && n.start <= plot.window_start + length && is_selected(n.id))
        ++selected_in_view;
  // Packed means under 4 points per selected note in view: on 89 points, 22 notes have 4.05 each
  // and stay apart, 23 have 3.87 and are packed.
  const bool selection_packed = blob_aggregation_wanted(
      selected_in_view, length, static_cast<double>(right - left) / length, false);
  const ui_core::Color lane_colour = colour_of(lane);
  const ui_core::Color bar_plain = paint::faded(lane_colour, 0.24f);
  const ui_core::Color bar_emphasised = paint::faded(lane_colour, 0.44f);
  ui_core::Painter bars = p.with_clip(ui_core::Rect{{left, r.min.y}, {right, r.max.y}});
  for (const NoteBlob& n : plot.notes) {
    const float x0 = x_of(n.start);
    // Skips rather than stops, so the notes need not be in start order.
    if (x0 > right) continue;
    const float x1 = std::fmax(x_of(n.end), x0 + 6.0f);
    if (x1 < left) continue;
    // While a drag runs, its value replaces the note's own, so the bar follows the pointer whether
    // or not the caller has applied the events yet.
    std::optional<float> preview;
    if (state)
      if (const DragEntry* e = find_drag_entry(state->targets, state->by_id, n.id))
        preview = lane_value_clamp(lane, e->start + state->delta);
    const float value = value_or_default(lane, preview.value_or(note_lane_value(n, lane)));
    const bool emphasised = preview.has_value() || is_selected(n.id);
    const bool ringed = emphasised && !selection_packed;
    const float vy = y_of(value);
    float bar_top = std::fmin(default_y, vy);
    float bar_bottom = std::fmax(default_y, vy);
    // A value at or near the default would leave no bar to see, so it gets 2 points around its
    // middle: edges at 50 and 50.5 become 49.25 and 51.25.
    if (bar_bottom - bar_top < 2.0f) {
      const float mid = (bar_top + bar_bottom) * 0.5f;
      bar_top = mid - 1.0f;
      bar_bottom = mid + 1.0f;
    }
    const float bx0 = std::fmax(x0, left);
    const float bx1 = std::fmin(x1, right);
    paint::fill(bars, ui_core::Rect{{bx0, bar_top}, {bx1, bar_bottom}},
                emphasised ? bar_emphasised : bar_plain, 2);
    paint::hline(bars, bx0, bx1, vy, emphasised ? 2.2f : 1.5f, lane_colour);
    // Centred on the whole note, not on its visible part, so the dot does not slide along when the
    // note is cut off at an edge.
    const ui_core::Vec2 dot{(x0 + x1) * 0.5f, vy};
    bars.circle_filled(dot, ringed ? 4.4f : 3.0f, lane_colour);
    if (ringed) bars.circle_stroke(dot, 4.4f, ui_core::Stroke{1.0f, theme.background});
    if (state && preview && n.id == state->grabbed) {
      std::string text = lane_value_text(lane, value);
      if (state->targets.size() >= 2) text += " (" + std::to_string(state->targets.size()) + ")";
      // Painted with the strip's painter, not the bars' one, so the text may run past the value
      // area's sides; its centre stays at least 8 points below the strip's top.
      paint::text_at(ctx, p, text, ui_core::FontId{10.0f, ui_core::FontFamily::proportional},
                     {dot.x, std::fmax(vy - 11.0f, r.min.y + 8.0f)}, paint::Anchor::center,
                     paint::Anchor::center, theme.text);
    }
  }
  if (const float x = x_of(plot.playhead); x >= left && x <= right)
    paint::vline(
        p, x, r.min.y, r.max.y, 1.2f,
        paint::faded(paint::pick(dark, paint::rgb(241, 245, 249), paint::rgb(30, 41, 59)), 0.9f));
  p.rect_stroke(r, ui_core::Radii{}, ui_core::Stroke{1.0f, paint::faded(theme.border, 0.5f)},
                ui_core::StrokeKind::inside);
  return events;
}

}  // namespace velt_pitch_kit
