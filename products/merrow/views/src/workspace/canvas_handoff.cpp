// The canvas and lane inputs copied out of the contour, their frames and their records.
#include "merrow-views/workspace/canvas_handoff.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "merrow-views/shell/app_texts.hpp"
#include "merrow-views/workspace/page.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/containers.hpp"
#include "velt-pitch-kit/view/canvas_view.hpp"

namespace merrow_views {

namespace vpk = velt_pitch_kit;

namespace {

// Copies an engine contour's notes, curves, guide and markers into CanvasInputs, then builds the
// frames that the pitch canvas and the expression lane are drawn from. The notes go first:
// canvas_curve_span works out from them and the current view which stretch of the curves is
// needed, and fill_canvas_curves copies that stretch. The buffers are refilled in place, and a
// revision number rises only when the contour's data differs from the last call. Canvas and lane
// share one ViewState, so they agree on window, selection and active lane. What they report comes
// back as state changes or queued actions.
constexpr float kLaneLabelWidth = 64.0f;  // the lane's names line up with the canvas's key column

// Red lands in the top byte and the lowest byte is a full alpha: rgba(138, 174, 226) is
// 0x8AAEE2FF. Each channel must stay within 0..255, or its high bits would run into the channel
// above.
constexpr std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r << 24 | g << 16 | b << 8 | 0xFFu; }

// voice_curve_colour takes the index modulo 4 for this table and the light one alike, so both must
// keep four entries.
constexpr std::array<std::uint32_t, 4> kVoiceDark{rgba(138, 174, 226), rgba(168, 192, 218), rgba(232, 178, 96),
                                                  rgba(228, 114, 102)};
constexpr std::array<std::uint32_t, 4> kVoiceLight{rgba(66, 108, 168), rgba(84, 112, 146), rgba(186, 120, 32),
                                                   rgba(192, 68, 56)};

// Matched by position with vpk::CanvasLabel, and lane_labels reads the lane names as one run from
// LaneGain on. Reordering the keys puts the wrong words on a control, and a list that is too short
// still compiles, with empty keys at its end.
constexpr std::array<std::string_view, vpk::kCanvasLabelCount> kCanvasLabelKeys{
    "action.snap_selected", "action.reset_selected", "action.split_mid",   "action.glue_selected",
    "action.octave_up",     "action.octave_down",    "action.copy_notes",  "action.paste_notes",
    "action.delete_notes",  "lane.gain",             "lane.formant",       "lane.vibrato",
    "lane.drift",           "lane.fine",             "action.reanalyze",   "canvas.empty_hint",
    "canvas.pitch_ruler"};

vpk::ContourPoint canvas_point(const merrow_engine::ContourPoint& p) {
  vpk::ContourPoint out;
  out.voiced = p.voiced;
  out.pitch = p.pitch;
  out.time = p.time;
  return out;
}

// The points from one before the first at or after `from` to one after the last at or before
// `to` (the curves are in time order).
void fill_points(std::vector<vpk::ContourPoint>& out, std::span<const merrow_engine::ContourPoint> in, double from,
                 double to) {
  // Both searches are binary, so they rely on the time order. With points at 0, 1, 2, 3, 4 and a
  // span of 1.5 to 2.5, first finds 2 and last stops at 3; after the widening below the copy holds
  // 1, 2 and 3.
  auto first = std::partition_point(in.begin(), in.end(), [&](const merrow_engine::ContourPoint& p) { return p.time < from; });
  // Searching from first, not from the beginning, keeps last at or after first even when `to` lies
  // before `from`, so the size below cannot go negative.
  auto last = std::partition_point(first, in.end(), [&](const merrow_engine::ContourPoint& p) { return p.time <= to; });
  // The extra point on each side gives a line that crosses the edge of the span both of its ends.
  if (first != in.begin()) --first;
  if (last != in.end()) ++last;
  out.resize(static_cast<std::size_t>(last - first));
  std::transform(first, last, out.begin(), canvas_point);
}

// Bit for bit, so that a NaN equals itself.
template <class T>
bool handoff_same_bits(const T& a, const T& b) {
  // Zero and minus zero count as different here, which costs no more than a needless swap and a
  // new revision.
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Compares field by field because the levels live in a separate buffer that a memcmp of the whole
// struct would not look into. A field added to fill_note_blob has to be added here too, or
// fill_canvas_notes will miss a change in it and keep the old blob.
bool handoff_same_blob(const vpk::NoteBlob& a, const vpk::NoteBlob& b) {
  // The sizes are compared first so that memcmp stays inside both buffers, and the empty test
  // keeps a null data() away from it.
  return a.levels.size() == b.levels.size() &&
         (a.levels.empty() || std::memcmp(a.levels.data(), b.levels.data(), a.levels.size() * sizeof(float)) == 0) &&
         a.id == b.id && handoff_same_bits(a.start, b.start) && handoff_same_bits(a.end, b.end) &&
         handoff_same_bits(a.natural_length, b.natural_length) && handoff_same_bits(a.detected_pitch, b.detected_pitch) &&
         handoff_same_bits(a.pitch, b.pitch) && handoff_same_bits(a.weight, b.weight) && handoff_same_bits(a.vibrato, b.vibrato) &&
         handoff_same_bits(a.drift, b.drift) && handoff_same_bits(a.formant, b.formant) && handoff_same_bits(a.gain, b.gain) &&
         handoff_same_bits(a.fine, b.fine);
}

// The contour's data besides its notes as one number: the whole curves, the voices, the guide
// and the markers (a few thousand values; the curves are thinned).
std::uint64_t handoff_data_print(const merrow_engine::ContourRender* contour) {
  if (contour == nullptr) return 0;
  // The FNV-1a start value and multiplier, applied to a whole value at a time instead of to single
  // bytes.
  std::uint64_t h = 0xcbf29ce484222325ull;
  // The bits start at zero so that a bool or a float leaves no stray bytes in the upper part. A
  // value wider than eight bytes would overrun `bits`.
  const auto mix = [&h](auto v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof(v));
    h = (h ^ bits) * 0x100000001b3ull;
  };
  for (const auto* curve : {&contour->source_curve, &contour->corrected_curve}) {
    // Each list's length is mixed in ahead of its items, so a point that moves from the end of one
    // curve to the start of the next still alters the input of the print.
    mix(curve->size());
    for (const merrow_engine::ContourPoint& p : *curve) mix(p.voiced), mix(p.pitch), mix(p.time);
  }
  mix(contour->voices.size());
  for (const merrow_engine::ContourVoice& voice : contour->voices) {
    mix(voice.audible), mix(voice.intervals.size());
    for (const merrow_engine::ContourInterval& iv : voice.intervals) mix(iv.start), mix(iv.end), mix(iv.pitch);
  }
  mix(contour->reference.size());
  for (const merrow_engine::ContourGuide& g : contour->reference)
    mix(g.start), mix(g.end), mix(g.pitch), mix(static_cast<std::uint8_t>(g.status));
  mix(contour->warp_markers.size());
  for (const merrow_engine::ContourMarker& m : contour->warp_markers) mix(m.index), mix(m.source_time), mix(m.render_time);
  mix(contour->duration);
  return h;
}

}  // namespace

void fill_note_blob(vpk::NoteBlob& blob, const merrow_engine::ContourNote& note, std::uint32_t asset_rate) {
  blob.levels.assign(note.envelope.begin(), note.envelope.end());
  blob.id = note.id;
  blob.start = note.start;
  blob.end = note.end;
  // An end frame at or before the start gives 0 here; the plain unsigned subtraction would wrap to
  // a huge length.
  const std::uint64_t frames = note.end_frame > note.start_frame ? note.end_frame - note.start_frame : 0;
  // Seconds at the asset's own rate: 48000 frames at 48000 Hz make 1.0. The floor of 8000 keeps a
  // rate of zero out of the division.
  blob.natural_length = static_cast<double>(frames) / static_cast<double>(std::max<std::uint32_t>(asset_rate, 8000));
  blob.detected_pitch = note.pitch;
  blob.pitch = note.target_pitch;
  // NaN stays NaN through clamp's comparisons; the canvas reads such a level as its floor.
  // 10^(dB / 20) as one exp; most notes have no leveling offset and skip it.
  const float level =
      note.level_offset_db == 0.0f ? note.intensity : note.intensity * std::exp(note.level_offset_db * 0.115129255f);
  // An intensity of 0.5 with an offset of 6 dB gives about 0.998, and with 12 dB it is cut to 1.
  // The finite test comes before the clamp, so an infinite level ends at 0.08 and not at 1.
  blob.weight = std::isfinite(level) ? std::clamp(level, 0.08f, 1.0f) : 0.08f;
  // The leveling offset counts in the shown gain as well as in the weight: a gain of 10 dB with an
  // offset of 4 makes 14, shown as 12.
  const float gain = note.gain_db + note.level_offset_db;
  blob.gain = std::isfinite(gain) ? std::clamp(gain, -24.0f, 12.0f) : 0.0f;
  // These four are copied as they come, NaN included; the bitwise comparison in handoff_same_blob
  // keeps such a value from looking like a change on every frame.
  blob.vibrato = note.vibrato_preserve;
  blob.drift = note.drift;
  blob.formant = note.formant_semitones;
  blob.fine = note.fine_cents;
}

std::uint32_t voice_curve_colour(std::size_t index, bool dark) { return (dark ? kVoiceDark : kVoiceLight)[index % 4]; }

// Builds every note anew in a spare blob and keeps it only where it differs from the copy of the
// last call. The revision rises by at most one per call, however many notes changed.
void fill_canvas_notes(CanvasInputs& out, const merrow_engine::ContourRender* contour) {
  bool changed = false;
  if (contour == nullptr) {
    changed = !out.notes.empty();
    out.notes.clear();
  } else {
    // Taken before the resize, which would make the two sizes equal and hide an added or removed
    // note.
    changed = out.notes.size() != contour->notes.size();
    // Resized, not cleared, so each blob keeps its level buffer from the frame before.
    out.notes.resize(contour->notes.size());
    vpk::NoteBlob& scratch = out.spare;
    for (std::size_t i = 0; i < contour->notes.size(); ++i) {
      fill_note_blob(scratch, contour->notes[i], contour->asset_rate);
      if (handoff_same_blob(scratch, out.notes[i])) continue;
      // The swap leaves the replaced blob's level buffer in the spare for the next note to fill.
      // Its stale contents do no harm, as fill_note_blob overwrites every field that is compared.
      std::swap(scratch, out.notes[i]);
      changed = true;
    }
  }
  // Taken over the whole contour and not over the visible stretch, so scrolling alone does not
  // raise the revision.
  const std::uint64_t print = handoff_data_print(contour);
  if (changed || print != out.data_print) ++out.revision;
  out.data_print = print;
}

// The span from `from` to `to` trims only the two contour curves; voices, guide and markers are
// copied whole.
void fill_canvas_curves(CanvasInputs& out, const merrow_engine::ContourRender* contour, bool dark, double from, double to) {
  if (contour == nullptr) {
    out.contour_a.clear();
    out.contour_b.clear();
    out.curve_items.clear();
    out.curves.clear();
    out.guide.clear();
    out.markers.clear();
    return;
  }
  fill_points(out.contour_a, contour->source_curve, from, to);
  fill_points(out.contour_b, contour->corrected_curve, from, to);

  out.curve_items.clear();
  for (const merrow_engine::ContourVoice& voice : contour->voices)
    for (const merrow_engine::ContourInterval& iv : voice.intervals) out.curve_items.push_back({iv.start, iv.end, iv.pitch});
  // The spans are made once every item is in place, since the pushes may move the buffer.
  out.curves.resize(contour->voices.size());
  // Voices with 2, 0 and 3 intervals get the item ranges [0, 2), [2, 2) and [2, 5), in the order
  // the loop above pushed them.
  std::size_t first = 0;
  for (std::size_t i = 0; i < contour->voices.size(); ++i) {
    const std::size_t n = contour->voices[i].intervals.size();
    out.curves[i].items = std::span<const vpk::CurveItem>(out.curve_items).subspan(first, n);
    out.curves[i].colour = voice_curve_colour(i, dark);
    out.curves[i].emphasised = contour->voices[i].audible ? 1 : 0;
    first += n;
  }

  out.guide.resize(contour->reference.size());
  for (std::size_t i = 0; i < contour->reference.size(); ++i) {
    const merrow_engine::ContourGuide& g = contour->reference[i];
    out.guide[i] = vpk::GuideNote{g.start, g.end, g.pitch, static_cast<std::uint8_t>(g.status)};
  }
  out.markers.resize(contour->warp_markers.size());
  for (std::size_t i = 0; i < contour->warp_markers.size(); ++i) {
    const merrow_engine::ContourMarker& m = contour->warp_markers[i];
    out.markers[i] = vpk::CanvasWarpMarker{m.index, m.source_time, m.render_time};
  }
}

void fill_canvas_inputs(CanvasInputs& out, const merrow_engine::ContourRender* contour, bool dark) {
  fill_canvas_notes(out, contour);
  fill_canvas_curves(out, contour, dark);
}

// Gives back an untouched CurveSpan while the view is busy, when there are no notes, or when a
// note's length is not finite.
CurveSpan canvas_curve_span(const vpk::CanvasView& view, std::span<const vpk::NoteBlob> notes, double total) {
  CurveSpan span;
  if (vpk::canvas_view_is_busy(view) || notes.empty()) return span;
  double longest = 0.0;
  for (const vpk::NoteBlob& n : notes) {
    const double d = n.end - n.start;
    // std::max would silently pass over a NaN, so it has to be caught before the comparison.
    if (!std::isfinite(d)) return span;
    longest = std::max(longest, d);
  }
  const vpk::VisibleWindow w = vpk::visible_window(view, total);
  // One window length plus the longest note on each side: a window from 10 to 14 with a longest
  // note of 2 pads by 6 and asks for 4 to 20.
  const double pad = w.duration + longest;
  span.from = w.start - pad;
  span.to = w.start + w.duration + pad;
  return span;
}

vpk::ScaleMask scale_pitch_class_mask(const merrow_engine::Project& project) {
  vpk::ScaleMask mask = vpk::chromatic_scale_mask();
  // Without tuning rules the chromatic mask is returned as it is; with them, each of the twelve
  // entries is overwritten below.
  if (!project.tuning.rules) return mask;
  const harmony_core::Scale& scale = project.tuning.rules->scale;
  for (std::uint8_t pc = 0; pc < 12; ++pc) mask.allowed[pc] = harmony_core::scale_contains(scale, harmony_core::PitchClass{pc});
  mask.tonic = static_cast<std::uint8_t>(scale.tonic);
  return mask;
}

vpk::CanvasLabels canvas_labels(velt_kit::Language language) {
  vpk::CanvasLabels labels{};
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = merrow::app_text(language, kCanvasLabelKeys[i]);
  return labels;
}

std::array<std::string_view, vpk::kLaneCount> lane_labels(velt_kit::Language language) {
  std::array<std::string_view, vpk::kLaneCount> names{};
  for (std::size_t i = 0; i < names.size(); ++i)
    names[i] = merrow::app_text(language, kCanvasLabelKeys[static_cast<std::size_t>(vpk::CanvasLabel::LaneGain) + i]);
  return names;
}

// A lane choice changes only the view state, while new values become an action for the app. The
// list is emptied at the end, as the values have been moved out of it.
void route_lane_events(std::vector<vpk::LanePlotEvent>& events, ViewState& state, Actions& actions) {
  for (vpk::LanePlotEvent& event : events) {
    if (const auto* pick = std::get_if<vpk::SelectLane>(&event)) {
      state.active_lane = pick->lane;
    } else if (auto* values = std::get_if<vpk::LaneValues>(&event)) {
      merrow::AppAction::SetLaneValue set;
      set.values = std::move(values->values);
      set.commit = values->commit;
      set.lane = values->lane;
      actions.emplace_back(std::move(set));
    }
  }
  events.clear();
}

void show_pitch_canvas(ui_core::Region& region, const CanvasInputs& inputs, double total,
                       const vpk::ScaleMask& scale, const ViewContext& view, ViewState& state,
                       Actions& actions) {
  // Set from references_shown on each call, so a change made to the canvas flag alone does not
  // last.
  state.canvas.show_guide = state.references_shown;
  state.canvas.show_spectrum = false;
  state.canvas.show_curves = false;

  vpk::CanvasFrame frame = vpk::canvas_frame_new("merrow-canvas", inputs.notes, total);
  frame.revision = inputs.revision;
  frame.contour_a = inputs.contour_a;
  frame.contour_b = inputs.contour_b;
  frame.curves = inputs.curves;
  frame.guide = inputs.guide;
  frame.markers = inputs.markers;
  frame.selection = &state.selection;
  frame.scale_mask = scale;
  frame.spelling = note_spelling(view);
  frame = vpk::canvas_frame_playhead(std::move(frame), view.playhead);
  // A stored range is passed on only while the loop is switched on.
  if (view.loop_enabled && view.loop_range) frame.loop_range = vpk::TimeRange{view.loop_range->first, view.loop_range->second};
  frame.labels = canvas_labels(view.language);
  // The canvas stays editable during rendering; the lane, by contrast, takes edits only when the
  // status is Ready.
  frame.editable = view.status == merrow::AppStatus::Rendering || view.status == merrow::AppStatus::Ready;
  frame.paste_available = view.clipboard_has_settings;
  frame.snap_override = state.scale_snap;
  frame.lane_override = state.active_lane;

  vpk::CanvasOutput out = vpk::pitch_canvas_ui(region, frame, state.canvas);
  state.hovered_note = out.hovered_note;
  // Routed after the canvas has run, because a SetSelection edit replaces the selection that the
  // frame points to.
  route_canvas_edits(out.edits, state, actions);
}

void show_expression_lane(ui_core::Region& region, std::span<const vpk::NoteBlob> notes, bool ready,
                          ViewState& state, Actions& actions, double total, double playhead) {
  // The same window the canvas shows, so that the lane's values stand under their notes.
  const vpk::VisibleWindow window = vpk::visible_window(state.canvas, total);
  vpk::LanePlot plot;
  plot.id = ui_core::Id::global("merrow-expression-lane");
  plot.notes = notes;
  plot.window_start = window.start;
  plot.window_length = window.duration;
  plot.selection = &state.selection;
  plot.active_lane = state.active_lane;
  plot.label_width = kLaneLabelWidth;
  plot.editable = ready;
  plot.lane_names = lane_labels(velt_kit::language_from_byte(state.language));
  plot = vpk::lane_plot_playhead(std::move(plot), playhead);
  std::vector<vpk::LanePlotEvent> events = vpk::lane_plot_ui(region, plot);
  route_lane_events(events, state, actions);
}

void show_canvas_and_lane(ui_core::Region& region, const CanvasInputs& inputs, double total,
                          const vpk::ScaleMask& scale, const ViewContext& view, ViewState& state,
                          Actions& actions) {
  // Returning here leaves lane_height alone, so the lane comes back at its former height.
  if (!state.lane_shown) {
    show_pitch_canvas(region, inputs, total, scale, view, state, actions);
    return;
  }
  // A NaN would pass through clamp unchanged, so a height that is not finite is replaced first.
  const float stored = std::isfinite(state.lane_height) ? state.lane_height : kLaneMinHeight;
  float length = std::clamp(stored, kLaneMinHeight, kLaneMaxHeight);
  velt_kit::SplitPane pane = velt_kit::split_pane("pitch-stage-lane-split", velt_kit::SplitOrientation::Bottom);
  pane = velt_kit::split_pane_default_first(pane, length);
  pane = velt_kit::split_pane_min_sizes(pane, kLaneMinHeight, kCanvasMinHeight);
  const bool ready = view.status == merrow::AppStatus::Ready;
  velt_kit::split_pane_show(
      pane, region, length,
      [&](ui_core::Region& lane) {
        // Takes the height the lane really got, which is stored below and is the starting point of
        // the next frame.
        length = lane.max_rect().height();
        show_expression_lane(lane, inputs.notes, ready, state, actions, total, view.playhead);
      },
      [&](ui_core::Region& canvas) {
        show_pitch_canvas(canvas, inputs, total, scale, view, state, actions);
      });
  state.lane_height = length;
}

}  // namespace merrow_views
