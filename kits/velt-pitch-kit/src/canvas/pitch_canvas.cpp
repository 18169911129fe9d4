// The frame run: sizes, wheel, ruler, the scrolled body with grid and key column, and the
// two scroll bars, in that order.
#include "velt-pitch-kit/canvas/pitch_canvas.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "canvas_paint.hpp"
#include "note_layers.hpp"
#include "pcm-core/numeric.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-pitch-kit/canvas/canvas_wheel.hpp"
#include "velt-pitch-kit/canvas/context_menu.hpp"
#include "velt-pitch-kit/canvas/edit_checks.hpp"
#include "velt-pitch-kit/canvas/edit_overlays.hpp"
#include "velt-pitch-kit/canvas/gestures.hpp"
#include "velt-pitch-kit/canvas/grid.hpp"
#include "velt-pitch-kit/canvas/key_column.hpp"
#include "velt-pitch-kit/canvas/scroll_bars.hpp"
#include "velt-pitch-kit/canvas/time_ruler.hpp"
#include "velt-pitch-kit/view/blob_geometry.hpp"
#include "velt-pitch-kit/view/pitch_names.hpp"

namespace velt_pitch_kit {
namespace {

// Runs one frame of the canvas from the caller's frame data and the persistent view, and collects
// the user's changes as edits in the output. The order matters: the wheel may change the view, so
// the visible window is read again after it, and the scroll offset is settled before the body is
// placed. canvas_body_ui then handles the pointer before painting, so that hover marks belong to
// the same frame. The ruler, pointer handling and context menu all append to one edit list, which
// is filtered at the end. The vertical offset lives in the context's memory and is mirrored in the
// view.
constexpr float kRulerHeight = 26.0f;
constexpr float kBarThickness = 13.0f;

// What the body needs of the frame run.
struct BodyInputs {
  ui_core::Rect content;   // the whole body, scrolled
  ui_core::Rect viewport;  // its visible part
  VisibleWindow window;
  // Pitch of the note under the playhead, or none when no note spans it; it marks the active key.
  std::optional<float> playhead_pitch;
};

// The live pitch of the pressed note of a pitch drag, as the key column marks it.
std::optional<float> dragged_pitch(const CanvasView& view, const ScaleMask& scale) {
  // Gives none unless a pitch drag is under way and the pressed note is among its entries.
  if (!view.drag) return std::nullopt;
  const auto* drag = std::get_if<PitchDrag>(&*view.drag);
  if (!drag) return std::nullopt;
  for (const DragEntry& e : drag->entries) {
    if (e.id != drag->note) continue;
    // Limited before snapping so that the snap starts from a pitch in range, and again after it
    // because the snapped result may lie elsewhere. A start of 95 dragged by 3 enters the snap as
    // 96, not 98.
    float p = pcm_core::ordered_clamp(e.start + drag->delta, 24.0f, 96.0f);
    if (drag->snap) p = snap_pitch_to_scale(scale, p);
    return std::isnan(p) ? 60.0f : pcm_core::ordered_clamp(p, 24.0f, 96.0f);
  }
  return std::nullopt;
}

PointerReadout canvas_body_ui(ui_core::Region& ui, const CanvasFrame& frame, CanvasView& view, const BodyInputs& in,
                              std::vector<CanvasEdit>& edits) {
  ui_core::Context& ctx = ui.context();
  const velt_kit::Theme theme = velt_kit::theme_for_ui(ui);
  const ui_core::Id id = canvas_id(frame).child("grid");
  // Only the part of the content inside the viewport reacts, so rows scrolled out under the ruler
  // or the bars take no clicks.
  const ui_core::Response resp = ui.interact(in.content.intersect(in.viewport), id, ui_core::Sense::clicks_and_drags());
  ctx.describe(id, ui_core::Role::image, label_of(frame.labels, CanvasLabel::RulerCaption));
  // Taken once, before the pointer handling, so that hit testing and every layer of this frame
  // work from one geometry.
  const PlotGeometry g = plot_geometry(in.content, in.window, view.row_height);
  PointerReadout readout = canvas_pointer_ui(ui, resp, g, frame, view, in.viewport.min.y, edits);

  ui_core::Painter p = ui.painter().with_clip(in.viewport);
  GridInputs grid;
  grid.scale = &frame.scale_mask;
  grid.spectrum = frame.grid_extra;
  grid.show_spectrum = view.show_spectrum;
  grid.hover_pitch = readout.hover_pitch;
  if (frame.loop_range) grid.loop_range = std::pair{frame.loop_range->start, frame.loop_range->end};
  // The grid and backdrop are kept like the note layers (the spectrum is the application's
  // data), the rows apart from what moves with the time axis, so that a pan keeps them.
  std::optional<std::uint64_t> rows_content, time_content;
  // With revision 0 both keys stay empty, and paint_kept then paints the two layers anew every
  // frame.
  if (frame.revision != 0) {
    KeyHash k;
    k.rect(g.rect), k.rect(g.plot), k.rect(p.clip_rect()), k.real(g.row_height), k.real(p.opacity());
    k.theme(theme);
    for (const bool a : frame.scale_mask.allowed) k.mix(a);
    k.mix(frame.scale_mask.tonic);
    // The flag goes in beside the value, so that no hover and a hover at pitch 0 give different
    // keys.
    k.mix(grid.hover_pitch.has_value()), k.real(grid.hover_pitch.value_or(0.0f));
    rows_content = k.h;
    // The time key goes on from the rows key, so whatever repaints the rows repaints the time grid
    // too. A pan changes only what is mixed in from here on, after rows_content was taken.
    k.real(g.view_start), k.real(g.view_duration);
    k.mix(frame.revision);
    // The spectrum enters by its address, not its contents: data rewritten in place is noticed
    // only if the revision changes as well.
    k.mix(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(frame.grid_extra)));
    k.mix(grid.show_spectrum);
    k.mix(grid.loop_range.has_value());
    if (grid.loop_range) k.real(grid.loop_range->first), k.real(grid.loop_range->second);
    time_content = k.h;
  }
  paint_kept(ctx, p, id.child("kept"), rows_content,
             [&](ui_core::Painter& q) { paint_canvas_rows(q, g, theme, grid); });
  paint_kept(ctx, p, id.child("kept-time"), time_content,
             [&](ui_core::Painter& q) { paint_canvas_time_grid(q, g, theme, grid); });
  paint_note_layers(ctx, p, g, theme, frame, view, readout.hovered_note);
  paint_playhead_line(p, g, theme, frame.playhead);
  OverlayInputs overlay{frame.notes, &frame.scale_mask, {}, readout.pointer, readout.hover_rect, readout.hovered_note,
                        ctx.held_modifiers().alt};
  // The lane names are read as one consecutive block starting at LaneGain, so their order in the
  // label list must match the lanes' order.
  for (std::size_t i = 0; i < kLaneCount; ++i)
    overlay.lane_labels[i] = frame.labels[static_cast<std::size_t>(CanvasLabel::LaneGain) + i];
  // The overlays' clip starts at the plot, so the bubble never covers the key column.
  ui_core::Painter over = p.with_clip(ui_core::Rect{{g.plot.min.x, g.rect.min.y}, g.rect.max});
  paint_edit_overlays(ctx, over, g, theme, view, overlay);
  if (frame.notes.empty()) paint_empty_hint(ctx, p, g, theme, label_of(frame.labels, CanvasLabel::EmptyHint));

  std::optional<float> hovered = readout.hover_pitch;
  std::optional<float> active = in.playhead_pitch;
  // During a pitch drag both marks move to the dragged pitch, replacing the hovered key and the
  // playhead's key.
  if (const std::optional<float> live = dragged_pitch(view, frame.scale_mask)) hovered = active = live;
  // Comes after the notes and overlays, so the keys lie on top of anything that reaches into their
  // column.
  paint_key_column(ctx, p, g, theme, frame.scale_mask, hovered, active);

  const ui_core::Rect clip = p.clip_rect();
  // The bottom edge is taken from the clip, because the content usually continues below the
  // visible part and its own lower edge would be out of sight.
  const float bottom = clip.max.y - 0.5f;
  paint::hline(p, clip.min.x, clip.max.x, bottom, 1.0f, theme.border);
  p.rect_stroke(
      ui_core::Rect{{g.rect.min.x + 0.5f, g.rect.min.y + 0.5f}, {g.rect.max.x - 0.5f, bottom}},
      ui_core::Radii{}, ui_core::Stroke{1.0f, paint::faded(theme.border, 0.5f)},
      ui_core::StrokeKind::centered);
  canvas_context_menu_ui(ui, frame, view, edits);
  return readout;
}

// The row height and centre of the automatic fit: the pitch range of the notes (and of the
// emphasised curves when shown) with about 8 % trimmed at each end.
std::optional<float> auto_fit(const CanvasFrame& frame, CanvasView& view, float plot_h) {
  // Returns the centre pitch and writes the row height straight into the view. With no finite
  // pitch it returns none and leaves the view alone. Non-finite pitches must stay out, as NaN
  // would break the ordering that the sort relies on.
  std::vector<float> pitches;
  pitches.reserve(frame.notes.size());
  for (const NoteBlob& n : frame.notes)
    if (std::isfinite(n.pitch)) pitches.push_back(n.pitch);
  if (view.show_curves)
    for (const CurveSegment& s : frame.curves)
      if (s.emphasised != 0)
        for (const CurveItem& item : s.items)
          if (std::isfinite(item.pitch)) pitches.push_back(item.pitch);
  if (pitches.empty()) return std::nullopt;
  std::stable_sort(pitches.begin(), pitches.end());
  const std::size_t n = pitches.size();
  // Drops n / 12 values at each end: 24 pitches use indices 2 and 21, while fewer than 12 lose
  // none.
  const std::size_t lo_i = std::min(n - 1, n / 12);
  const std::size_t hi_i = std::max(n - 1 - n / 12, lo_i);
  const float lo = pitches[lo_i];
  const float hi = pitches[hi_i];
  // The extra 3.5 rows leave a margin around the range. A plot of 400 with pitches from 55 to 67
  // gives 400 / 15.5, about 25.8, and a centre of 61; the result always stays within 20 to 30.
  view.row_height = pcm_core::ordered_clamp(plot_h / std::fmax(hi - lo + 3.5f, 8.0f), 20.0f, 30.0f);
  return (lo + hi) / 2.0f;
}

// The glyphs of the labels that change as the view moves or a drag goes on (note names,
// cents, times, lane values, readouts), in the fonts that show them, rasterised before a
// frame needs them: a panned view's first C-sharp or 7 then rasterises and allocates nothing.
// Each frame, so that they come back after the atlas was cleared; otherwise lookups only.
void warm_label_glyphs(ui_core::Context& ctx) {
  static constexpr std::string_view kGlyphs =
      "ABCDEFG\u266f\u266d 0123456789+-\u2212.:%()\u00a2\u00b7\u00d7\u2013sdBtmpx";
  using ui_core::FontFamily;
  using ui_core::FontId;
  // These have to match the fonts the changing labels are drawn in; a label in another font or
  // size is not warmed by this list.
  static constexpr std::array kFonts{FontId{9.5f},
                                     FontId{8.5f},
                                     FontId{9.0f, FontFamily::proportional},
                                     FontId{10.0f, FontFamily::proportional},
                                     FontId{10.0f, FontFamily::monospace},
                                     FontId{11.0f, FontFamily::monospace}};
  for (const FontId& font : kFonts) ctx.prepare_glyphs(*ctx.layout_text(kGlyphs, font));
}

}  // namespace

CanvasLabels canvas_default_labels() {
  // Labels are looked up by position, so this order must follow the CanvasLabel values.
  return {"Snap to Scale", "Reset Pitch Edit", "Split Note Here", "Merge with Next Note", "Shift +1 Octave",
          "Shift \u22121 Octave", "Copy Note Settings", "Paste Note Settings", "Delete Note", "Gain", "Formant",
          "Vibrato", "Drift", "Fine", "Reanalyze Region", "Drop a vocal take or load the studio demo to inspect pitch",
          "PITCH"};
}

const Selection& canvas_static_default() {
  // One shared empty selection that lives as long as the program, so a new frame's selection
  // pointer is valid before the caller sets its own.
  static const Selection empty;
  return empty;
}

CanvasFrame canvas_frame_new(std::string_view id_source, std::span<const NoteBlob> notes, double total) {
  CanvasFrame f;
  f.id = ui_core::Id::global(id_source).value;
  f.notes = notes;
  f.selection = &canvas_static_default();
  f.labels = canvas_default_labels();
  // At least half a second, which also covers a zero, negative or NaN length, since fmax returns
  // the other operand for NaN.
  f.total = std::fmax(total, 0.5);
  f.scale_mask = chromatic_scale_mask();
  return f;
}

CanvasFrame canvas_frame_playhead(CanvasFrame frame, double t) {
  // A negative or NaN time becomes 0.
  frame.playhead = std::fmax(t, 0.0);
  return frame;
}

CanvasOutput pitch_canvas_ui(ui_core::Region& ui, const CanvasFrame& frame, CanvasView& view) {
  CanvasOutput out;
  pitch_canvas_ui(ui, frame, view, out);
  return out;
}

void pitch_canvas_ui(ui_core::Region& ui, const CanvasFrame& frame, CanvasView& view, CanvasOutput& out) {
  ui_core::Context& ctx = ui.context();
  // The overrides are written into the view, so they remain in force after a frame that no longer
  // carries them. An invalid lane value is ignored.
  if (frame.snap_override) view.snap_to_scale = *frame.snap_override;
  if (frame.lane_override && lane_kind_valid(static_cast<std::uint8_t>(*frame.lane_override)))
    view.active_lane = *frame.lane_override;
  // Has to come before the first edit of this frame is added, as the same output object may be
  // passed in again with the last frame's edits. The hover results are cleared for the same
  // reason.
  recycle_canvas_edits(ctx, out.edits);
  warm_label_glyphs(ctx);
  out.hovered_note.reset();
  out.hover_pitch.reset();
  const velt_kit::Theme theme = velt_kit::theme_for_ui(ui);

  const ui_core::Rect avail = ui.available_rect();
  const float height = std::fmax(avail.height(), frame.min_height);
  // The plot gets what the ruler and the bar leave: a height of 400 gives 400 - 26 - 13 = 361.
  // Below the minimum of 120 the canvas extends past the available space instead of shrinking
  // further.
  const float plot_h = std::fmax(height - kRulerHeight - kBarThickness, 120.0f);
  view.plot_height = plot_h;
  const float width = std::fmax(avail.width(), 180.0f);
  const float inner_w = std::fmax(width - kBarThickness, 140.0f);
  const ui_core::Vec2 at = ui.cursor();
  const double total = frame.total;

  VisibleWindow window = visible_window(view, total);
  const PlotGeometry whole =
      plot_geometry(ui_core::Rect{at, {at.x + inner_w, at.y + height}}, window, view.row_height);
  // The wheel needs the geometry of the current window and may change the view. The window is
  // therefore read again, and the ruler, body and output all use the new one. The value returned
  // scrolls the rows further down.
  const float wheel_left = canvas_wheel_ui(ctx, whole.rect, whole, view, total, frame.zoom_gesture);
  window = visible_window(view, total);

  // Ruler, with the corner above the vertical bar.
  const ui_core::Rect ruler{at, {at.x + inner_w, at.y + kRulerHeight}};
  {
    ui_core::Painter corner = ui.painter();
    const ui_core::Rect c{{at.x + inner_w, at.y}, {at.x + width, at.y + kRulerHeight}};
    paint::fill(corner, c, theme.surface);
    paint::hline(corner, c.min.x, c.max.x, c.max.y - 0.5f, 1.0f, theme.border);
  }
  const PlotGeometry ruler_g = plot_geometry(ruler, window, view.row_height);
  std::optional<std::pair<double, double>> loop;
  if (frame.loop_range) loop = std::pair{frame.loop_range->start, frame.loop_range->end};
  const RulerOutput ro = paint_ruler(ui, canvas_id(frame), ruler, ruler_g, theme, frame.playhead, total,
                                     label_of(frame.labels, CanvasLabel::RulerCaption), loop, view);
  if (ro.seek) out.edits.emplace_back(Seek{*ro.seek});
  switch (ro.loop_edit.kind) {
    case RulerLoopEdit::Kind::none: break;
    // Clearing the loop is sent as a LoopRange without a range.
    case RulerLoopEdit::Kind::clear: out.edits.emplace_back(LoopRange{}); break;
    case RulerLoopEdit::Kind::set:
      out.edits.emplace_back(LoopRange{TimeRange{ro.loop_edit.start, ro.loop_edit.end}});
      break;
  }

  // Centre request, or the one automatic fit of a view.
  std::optional<float> centre = view.pending_centre_pitch;
  view.pending_centre_pitch.reset();
  if (!centre && !view.auto_fitted && !frame.notes.empty()) centre = auto_fit(frame, view, plot_h);
  // Read back through plot_geometry after a possible fit, so the scroll arithmetic uses the same
  // row height as the geometry the body is painted with.
  const float row_h = plot_geometry(ui_core::Rect{}, window, view.row_height).row_height;
  const float rows_h = row_h * static_cast<float>(kPitchRows);
  const float content_h = std::isnan(rows_h) ? plot_h : std::fmax(plot_h, rows_h);
  const float max_offset = std::fmax(content_h - plot_h, 0.0f);

  // The plot's own scroll area: vertical only, the offset kept under "scroll".
  const ui_core::Id scroll_key = canvas_id(frame).child("scroll");
  const ui_core::Rect viewport{{at.x, at.y + kRulerHeight},
                               {at.x + inner_w, at.y + kRulerHeight + plot_h}};
  // Once an offset is stored, view.scroll_y no longer decides the position. To move the view from
  // outside, set pending_scroll_y.
  float offset = ctx.memory().get<float>(scroll_key).value_or(view.scroll_y);
  const std::optional<float> pending = view.pending_scroll_y;
  view.pending_scroll_y.reset();
  // An explicit offset wins over a centre pitch. Either one marks the view as fitted, so that a
  // later automatic fit does not move it.
  if (pending && std::isfinite(*pending)) {
    offset = pcm_core::ordered_clamp(*pending, 0.0f, max_offset);
    view.auto_fitted = true;
  } else if (centre && std::isfinite(*centre)) {
    // Puts the middle of the pitch's row at half the plot's height. For a pitch 10 rows below the
    // top, rows of 25 and a plot of 361, this is 262.5 - 180.5 = 82.
    offset = pcm_core::ordered_clamp(
        (static_cast<float>(kTopPitch) - *centre + 0.5f) * row_h - 0.5f * plot_h, 0.0f, max_offset);
    view.auto_fitted = true;
  }
  if (!std::isfinite(offset)) offset = 0.0f;
  // The wheel is consumed only when the pointer is over the plot and there is something to scroll;
  // otherwise it is left for whatever surrounds the canvas.
  if (const auto pointer = ctx.pointer_latest_position();
      wheel_left != 0.0f && pointer && viewport.contains(*pointer) && max_offset > 0.0f) {
    offset -= wheel_left;
    ctx.consume_wheel();
    ctx.request_repaint();
  }
  // Needed even without any scrolling, because a smaller row height or a taller plot can leave the
  // stored offset past the new end.
  offset = pcm_core::ordered_clamp(offset, 0.0f, max_offset);

  std::optional<float> playhead_pitch;
  for (const NoteBlob& n : frame.notes)
    if (n.start <= frame.playhead && frame.playhead <= n.end) {
      playhead_pitch = note_pitch_or_60(n);
      break;
    }

  // Row zooms in the body anchor on the offset this frame shows, not the last frame's.
  view.scroll_y = offset;
  // Scrolling is done by moving the whole content up by the offset; the clip set below hides what
  // then falls outside the viewport.
  BodyInputs body{ui_core::Rect{{at.x, viewport.min.y - offset},
                                {at.x + inner_w, viewport.min.y - offset + content_h}},
                  viewport, window, playhead_pitch};
  ui_core::Region body_region = ui.child(ui_core::Layout::top_down(), body.content, canvas_id(frame).child("body"));
  body_region.set_clip_rect(viewport);
  const PointerReadout readout = canvas_body_ui(body_region, frame, view, body, out.edits);
  // The body is already painted at this point, so a scroll made with the pointer is stored now and
  // shows in the next frame.
  if (std::isfinite(readout.scroll_delta) && readout.scroll_delta != 0.0f)
    offset = pcm_core::ordered_clamp(offset - readout.scroll_delta, 0.0f, max_offset);
  ctx.memory().insert(scroll_key, offset);
  view.scroll_y = offset;

  // Scroll bars; the ruler, plot and bars touch without the layout's item gap.
  const ui_core::Vec2 spacing = ui.spacing();
  ui.set_spacing({spacing.x, 0.0f});
  // Covers the ruler, plot and vertical bar in one allocation. The zero vertical spacing must be
  // in force here, so that the horizontal bar follows without a gap.
  ui.allocate_rect(ui_core::Rect{at, {at.x + width, viewport.max.y}});
  vertical_scrollbar_ui(ui, canvas_id(frame),
                        ui_core::Rect{{at.x + inner_w, viewport.min.y},
                                      {at.x + inner_w + kBarThickness, viewport.max.y}},
                        view, plot_h, content_h);
  ui.set_spacing(spacing);
  horizontal_scrollbar_ui(ui, canvas_id(frame), width, view, total);

  // Runs after the ruler, the pointer handling and the context menu have added their edits, so it
  // sees all of them.
  drop_invalid_canvas_edits(out.edits);
  out.hovered_note = readout.hovered_note;
  out.hover_pitch = readout.hover_pitch;
  // Reports the window this frame was painted with; changes that the pointer or the scroll bars
  // made to the view afterwards appear in the next frame.
  out.visible_start = window.start;
  out.visible_end = window.start + window.duration;
}

}  // namespace velt_pitch_kit
