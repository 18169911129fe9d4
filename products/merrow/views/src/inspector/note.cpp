// The note inspector: readout, faders and cents buttons for the selected notes.
//
// Sections:
//   texts and layout figures
//   labels and fader headers
//   queued changes
//   one note and several
//   cents buttons and faders
//   the inspector
#include "merrow-views/inspector/note.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "merrow-views/shell/app_texts.hpp"
#include "merrow-views/shell/correction_knobs.hpp"
#include "pcm-core/numeric.hpp"
#include "ui-core/area.hpp"
#include "ui-core/painter.hpp"
#include "velt-kit/icons/icons.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-pitch-kit/view/pitch_names.hpp"

namespace merrow_views {

namespace me = merrow_engine;

namespace {

// ---- texts and layout figures ----

// Texts drawn every frame are formatted into the caller's buffer (cut to its size).
template <std::size_t N, class... Args>
std::string_view format_into(std::array<char, N>& out, fmt::format_string<Args...> format, Args&&... args) {
  // format_to_n returns the full length the text would have had, not what was written, so it is
  // capped at N; with N = 160 and a 200-character result the view covers 160. The view points into
  // out, so it must be used up before the same buffer is formatted into again.
  const auto r = fmt::format_to_n(out.data(), N, format, std::forward<Args>(args)...);
  return {out.data(), std::min(N, static_cast<std::size_t>(r.size))};
}

constexpr velt_kit::IconId kNoteResetIcon = 93;
// One figure serves three units: cents for manual pitch, decibels for gain and semitones for
// formant. The comparisons are strict and on the absolute value, so a stored offset of exactly
// 0.05 still reads as inherited.
constexpr float kOverrideThreshold = 0.05f;

// Type sizes of the column: labels and values, the captions under them, the detail line, the
// inherit badge, and the note's name, which leads the readout.
constexpr float kNoteLabelFont = 11.5f;
constexpr float kCaptionFont = 11.0f;
constexpr float kDetailFont = 10.5f;
constexpr float kBadgeFont = 10.0f;
constexpr float kNoteNameFont = 14.5f;
// Below this the column does not narrow its contents; the inspector pane is never narrower.
constexpr float kNoteMinColumnWidth = 200.0f;
// The readout's gap above the first fader, and the gap between faders.
constexpr float kReadoutGap = 4.0f;
constexpr float kNoteFaderGap = 2.0f;

// A fader's header row: label, override dot, inherit badge, value and reset button.
constexpr float kHeaderHeight = 18.0f;
constexpr float kNoteHeaderGap = 5.0f;
constexpr float kDotCellWidth = 6.0f, kDotCellHeight = 12.0f;  // the override dot's cell
constexpr float kDotRadius = 2.8f;
// The inherit badge grows its text by 5 a side across and 1 up and down.
constexpr float kBadgeGrowX = 10.0f, kBadgeGrowY = 2.0f;
// Half of the growth above, which centres the text in the badge; change the two pairs together.
constexpr float kBadgeTextX = 5.0f, kBadgeTextY = 1.0f;
constexpr std::uint8_t kBadgeRadius = 4;
// The reset button: a 16-point square with the icon inset 2.5 and a hover fill.
constexpr float kResetSize = 16.0f;
constexpr float kResetInset = 2.5f;
constexpr std::uint8_t kResetRadius = 4;

// A fader's track: as tall as the reset button; the bar runs inset by the dragged handle's
// radius on each side so the handle never leaves the track.
constexpr float kTrackHeight = 16.0f;
// Equal to kHandleDragged, the largest handle radius, and half of kTrackInsets; the three figures
// have to move together or the handle leaves the track at its ends.
constexpr float kTrackInset = 6.0f;
constexpr float kTrackInsets = 12.0f;  // both sides
constexpr float kMinTrackLength = 12.0f;
constexpr float kBarHalfHeight = 2.5f;
constexpr std::uint8_t kBarRadius = 3;
constexpr float kZeroTickHalf = 5.0f;  // the bipolar fader's tick at zero, above and below the bar
constexpr float kMinFillWidth = 0.75f;  // a narrower fill from zero is not drawn
constexpr float kHandleDragged = 6.0f, kHandleHovered = 5.5f, kHandleIdle = 4.8f;  // radii
constexpr float kHandleStroke = 1.5f;
constexpr float kHandleDot = 1.8f;  // the overridden handle's centre

// Cents buttons: six in a row from 252 points (five gaps of 3), else two rows of three (two
// gaps of 4); a button never narrower than its label needs.
constexpr float kSixInARowWidth = 252.0f;
// At the 252-point limit the six buttons get floor((252 - 15) / 6) = 39 points, so the row takes 6
// * 39 + 15 = 249 points.
constexpr float kSixRowGaps = 15.0f, kSixRowGap = 3.0f, kSixMinButton = 34.0f;
constexpr float kThreeRowGaps = 8.0f, kThreeRowGap = 4.0f, kThreeMinButton = 48.0f;

// ---- labels and fader headers ----

std::string_view note_text(const ViewContext& view, std::string_view key) {
  return merrow::app_text(view.language, key);
}

void add_note_space(ui_core::Region& region, float height) { region.allocate({0.0f, height}); }

// Lays the text out first so that exactly its size is allocated, which lets labels follow one
// another in rows running either way. The rectangle is returned for callers that attach a hover
// area to the text, as the several-notes header does.
ui_core::Rect paint_label(ui_core::Region& region, std::string_view s, float size,
                          ui_core::Color color) {
  const velt_kit::TextLayout laid = velt_kit::layout_single_line(region.context(), s, ui_core::FontId{size});
  const ui_core::Rect r = region.allocate(laid->size);
  velt_kit::paint_laid_out_text(region.painter(), laid, r.min, color);
  return r;
}

// Sums in double and narrows at the end. An empty list would divide zero by zero and give NaN, so
// callers must check first; several_notes returns before its first call when it found no notes.
// The field is a plain function pointer, so lambdas passed here cannot capture.
float mean_of(const std::vector<const me::ContourNote*>& notes, float (*field)(const me::ContourNote&)) {
  double sum = 0.0;
  for (const me::ContourNote* n : notes) sum += static_cast<double>(field(*n));
  return static_cast<float>(sum / static_cast<double>(notes.size()));
}

// A linear search by id, null when the contour has no such note. The result points into
// contour.notes, so it holds just as long as that contour is left unchanged.
const me::ContourNote* find_note(const me::ContourRender& contour, std::uint64_t key) {
  const auto& notes = contour.notes;
  const auto it = std::find_if(notes.begin(), notes.end(), [&](const me::ContourNote& n) { return n.id == key; });
  return it == notes.end() ? nullptr : &*it;
}

// The reset button of an overridden fader's header: 16 x 16, icon inset 2.5, hover fill.
bool reset_button(ui_core::Region& row, const FaderSpec& spec, const velt_kit::Theme& theme) {
  // The id is a child of the fader's own id, so the button and the track under the header keep
  // separate interaction state.
  const ui_core::Id id = ui_core::Id::global(spec.id).child("reset");
  const ui_core::Response r = row.allocate_response({kResetSize, kResetSize}, id, ui_core::Sense::clicks());
  row.context().describe(id, ui_core::Role::button, spec.reset_text);
  ui_core::Painter p = row.painter();
  if (r.hovered) p.rect_filled(r.rect, ui_core::Radii::same(kResetRadius), theme.control);
  velt_kit::paint_icon(kNoteResetIcon, p,
                       ui_core::Rect{r.rect.min + ui_core::Vec2{kResetInset, kResetInset},
                                     r.rect.max - ui_core::Vec2{kResetInset, kResetInset}},
                       r.hovered ? theme.text : theme.text_muted);
  ui_core::hover_text(row.context(), r, spec.reset_text);
  return r.clicked;
}

// Draws the header inside a fixed rectangle and reports whether reset was clicked. The left part
// is filled from the left with dot, label and badge, the right part from the right with reset
// button and value. The dot and reset button appear for an overridden setting, the badge for an
// inherited one, so dot and badge are not seen together.
bool fader_header(ui_core::Region& region, const FaderSpec& spec, float width,
                  const velt_kit::Theme& theme) {
  bool reset = false;
  const ui_core::Rect avail = region.available_rect();
  const ui_core::Rect row_rect{avail.min, {avail.min.x + width, avail.min.y + kHeaderHeight}};
  ui_core::Region row = region.child(ui_core::Layout::left_to_right(), row_rect);
  row.set_spacing({kNoteHeaderGap, 0.0f});
  if (spec.overridden) {
    const ui_core::Rect dot = row.allocate({kDotCellWidth, kDotCellHeight});
    row.painter().circle_filled(dot.center(), kDotRadius, theme.accent);
  }
  paint_label(row, spec.label, kNoteLabelFont, spec.overridden ? theme.text : theme.text_muted);
  if (!spec.overridden && !spec.inherit_text.empty()) {
    const velt_kit::TextLayout laid =
        velt_kit::layout_single_line(row.context(), spec.inherit_text, ui_core::FontId{kBadgeFont});
    const ui_core::Rect badge =
        row.allocate({laid->size.x + kBadgeGrowX, laid->size.y + kBadgeGrowY});
    const ui_core::Color fill = theme.dark ? ui_core::Color::from_straight(148, 162, 184, 24)
                                           : ui_core::Color::from_straight(100, 116, 139, 22);
    row.painter().rect_filled(badge, ui_core::Radii::same(kBadgeRadius), fill);
    velt_kit::paint_laid_out_text(
        row.painter(), laid, badge.min + ui_core::Vec2{kBadgeTextX, kBadgeTextY}, theme.text_muted);
  }
  // In a right-to-left region the first item sits furthest right: the reset button goes to the
  // edge and the value to its left. Without an override the value itself takes the edge.
  ui_core::Region right = row.child(ui_core::Layout::right_to_left());
  right.set_spacing({kNoteHeaderGap, 0.0f});
  if (spec.overridden) reset = reset_button(right, spec, theme);
  paint_label(right, spec.value_text, kNoteLabelFont, theme.text);
  // Reserves the whole row in the parent, so the track starts 18 points lower whatever the header
  // contained.
  region.allocate_rect(row_rect);
  return reset;
}

// ---- queued changes ----

void queue_note_value(Actions& actions, std::uint8_t tag, std::uint64_t key, float value, bool from_drag) {
  const merrow::AppAction::NoteValue v{key, value, from_drag};
  switch (tag) {
    case merrow::AppAction::SetNotePitchOffset::tag: actions.emplace_back(merrow::AppAction::SetNotePitchOffset{v}); break;
    case merrow::AppAction::SetNoteGain::tag: actions.emplace_back(merrow::AppAction::SetNoteGain{v}); break;
    case merrow::AppAction::SetNoteFormant::tag: actions.emplace_back(merrow::AppAction::SetNoteFormant{v}); break;
    case merrow::AppAction::SetNoteVibrato::tag: actions.emplace_back(merrow::AppAction::SetNoteVibrato{v}); break;
    default: actions.emplace_back(merrow::AppAction::SetNoteDrift{v}); break;
  }
}

// The counterpart for several notes. The keys are copied into the action, because the span looks
// at scratch storage that is refilled on the next frame. There is no pitch case: pitch for several
// notes goes through show_cents_buttons as a nudge. As above, an unlisted tag becomes drift.
void queue_notes_value(Actions& actions, std::uint8_t tag, NoteKeySpan keys, float value, bool from_drag) {
  const merrow::AppAction::NotesValue v{merrow::NoteKeys(keys.begin(), keys.end()), value, from_drag};
  switch (tag) {
    case merrow::AppAction::SetNotesGain::tag: actions.emplace_back(merrow::AppAction::SetNotesGain{v}); break;
    case merrow::AppAction::SetNotesFormant::tag: actions.emplace_back(merrow::AppAction::SetNotesFormant{v}); break;
    case merrow::AppAction::SetNotesVibrato::tag: actions.emplace_back(merrow::AppAction::SetNotesVibrato{v}); break;
    default: actions.emplace_back(merrow::AppAction::SetNotesDrift{v}); break;
  }
}

// Reset alone, else the change, then the end of the drag.
template <class Change>
void handle_fader(const FaderOutcome& out, NoteKeySpan keys, std::uint8_t setting, Actions& actions, Change&& change) {
  if (out.reset) {
    actions.emplace_back(merrow::AppAction::ResetNoteSetting{merrow::NoteKeys(keys.begin(), keys.end()), setting});
    return;
  }
  if (out.changed) change();
  if (out.drag_ended) actions.emplace_back(merrow::AppAction::EndEditGesture{});
}

// The two texts that the faders of one pass share, looked up once and handed to each
// specification.
struct FaderTexts {
  std::string_view inherit;
  std::string_view reset;
};

// The value text is made by the caller before fader_ui reads the pointer, so during a drag the
// header shows the value the frame started with while the handle is already painted at the new
// one.
FaderSpec fader_spec(std::string_view id, std::string_view label, const FaderTexts& t, float min, float max,
                     bool bipolar, bool overridden, std::string value_text) {
  FaderSpec s;
  s.id = id;
  s.label = label;
  s.value_text = std::move(value_text);
  s.min = min;
  s.max = max;
  s.bipolar = bipolar;
  s.overridden = overridden;
  s.inherit_text = t.inherit;
  s.reset_text = t.reset;
  return s;
}

// ---- one note and several ----

void one_note(ui_core::Region& region, const ViewContext& view, const me::ContourNote& note,
              Actions& actions) {
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  // A one-element key list, so a single note can use the same reset and cents-button code as a
  // selection. The array has to outlive the calls below, which hold a view of it.
  const std::array<velt_pitch_kit::BlobKey, 1> keys{note.id};
  const FaderTexts texts{note_text(view, "note.inherit_global"),
                         note_text(view, "note.reset_inherit")};
  const me::Project* project = view.project.project.get();

  // The pitch the canvas draws the note at and names it by, so that both read the same.
  const velt_pitch_kit::PitchName pn = velt_pitch_kit::pitch_name(note.target_pitch, note_spelling(view));
  // Without a project the reference falls back to 440 Hz. Pitch 69 gives the reference itself and
  // every 12 steps double it: with 440 Hz, pitch 81 gives exp2(12 / 12) * 440 = 880 Hz.
  const double reference = project != nullptr ? project->tuning.concert_pitch.hz() : 440.0;
  const float frequency =
      static_cast<float>(std::exp2((static_cast<double>(note.target_pitch) - 69.0) / 12.0) * reference);
  // Note times are in seconds, so a note of 0.25 reads as 250 ms. A NaN or infinite length is
  // replaced by 0 before the conversion to an integer.
  const double length = std::round((note.end - note.start) * 1000.0);
  const auto length_ms = pcm_core::saturate_cast<std::uint32_t>(std::isfinite(length) ? length : 0.0);
  std::array<char, 160> line;
  // The buffer is formatted again for the vibrato line below; that is possible because the readout
  // has already painted this text when it returns.
  show_note_readout(region, format_into(line, "{} {:+}\u00A2", pn.name, pn.cents), frequency, length_ms, theme);
  // The detail line is left out for a vibrato depth of 2 cents or less, and the faders then move
  // up by its height.
  if (note.vibrato_depth_cents > 2.0f) {
    paint_label(
        region,
        format_into(line, "{} {:.1f} Hz \u00B7 \u00B1{:.0f}\u00A2", note_text(view, "lane.vibrato"),
                    note.vibrato_rate_hz, note.vibrato_depth_cents),
        kDetailFont, theme.text_muted);
  }
  add_note_space(region, kReadoutGap);

  // Manual pitch, in semitones on the fader and cents in the action.
  float pitch = std::clamp((note.manual_cents + note.fine_cents) / 100.0f, -12.0f, 12.0f);
  FaderOutcome out =
      fader_ui(region,
               fader_spec("note-fader-pitch", note_text(view, "note.manual_pitch"), texts, -12.0f,
                          12.0f, true, std::fabs(note.manual_cents) > kOverrideThreshold,
                          signed_value_text(pitch, 2, " st")),
               pitch);
  handle_fader(out, keys, 0, actions, [&] {
    queue_note_value(actions, merrow::AppAction::SetNotePitchOffset::tag, note.id,
                     std::clamp(pitch * 100.0f - note.fine_cents, -3600.0f, 3600.0f), out.from_drag);
  });
  // Passing the note's own offset makes the buttons queue an absolute new offset instead of a
  // nudge.
  show_cents_buttons(region, CentsTarget{keys, note.manual_cents}, actions);
  add_note_space(region, kNoteFaderGap);

  // Shown as the sum of the note's gain and its level offset, and split again in the action. With
  // a gain of 2 dB and an offset of -3 dB the fader stands at -1; dragged to +1 it queues 1 - (-3)
  // = 4 dB. The result is clamped again because the subtraction can leave the range.
  float gain = std::clamp(note.gain_db + note.level_offset_db, -24.0f, 12.0f);
  out = fader_ui(
      region,
      fader_spec("note-fader-gain", note_text(view, "note.gain"), texts, -24.0f, 12.0f, true,
                 std::fabs(note.gain_db) > kOverrideThreshold, signed_value_text(gain, 1, " dB")),
      gain);
  handle_fader(out, keys, 1, actions, [&] {
    queue_note_value(actions, merrow::AppAction::SetNoteGain::tag, note.id,
                     std::clamp(gain - note.level_offset_db, -24.0f, 12.0f), out.from_drag);
  });

  // The formant fader shows the note's total, while the action carries the difference from the
  // project's knob: with the project at 2 st, dragging to 5 st queues 3. Without a project the
  // difference is the total itself.
  const float project_formant = project != nullptr ? knobs_from_project(*project)[kKnobFormant] : 0.0f;
  float formant = std::clamp(note.formant_semitones, -12.0f, 12.0f);
  out = fader_ui(region,
                 fader_spec("note-fader-formant", note_text(view, "note.formant"), texts, -12.0f,
                            12.0f, true, std::fabs(note.formant_offset) > kOverrideThreshold,
                            signed_value_text(formant, 1, " st")),
                 formant);
  handle_fader(out, keys, 2, actions, [&] {
    queue_note_value(actions, merrow::AppAction::SetNoteFormant::tag, note.id,
                     std::clamp(formant - project_formant, -12.0f, 12.0f), out.from_drag);
  });

  // Kept as a factor from 0 to 2 and shown as 0 to 200 percent, hence the division on the way
  // back. Whether it is overridden comes from a flag, since a note may be set to the same value it
  // would inherit.
  float vibrato = note.vibrato_preserve * 100.0f;
  out = fader_ui(region,
                 fader_spec("note-fader-vibrato", note_text(view, "note.vibrato"), texts, 0.0f,
                            200.0f, false, note.preserve_set, percent_text(vibrato)),
                 vibrato);
  handle_fader(out, keys, 3, actions, [&] {
    queue_note_value(actions, merrow::AppAction::SetNoteVibrato::tag, note.id, std::clamp(vibrato / 100.0f, 0.0f, 2.0f),
                     out.from_drag);
  });

  // The same percent conversion as for vibrato, with a factor from 0 to 1.
  float drift = note.drift * 100.0f;
  out = fader_ui(region,
                 fader_spec("note-fader-drift", note_text(view, "knob.drift"), texts, 0.0f, 100.0f,
                            false, note.drift_set, percent_text(drift)),
                 drift);
  handle_fader(out, keys, 4, actions, [&] {
    queue_note_value(actions, merrow::AppAction::SetNoteDrift::tag, note.id, std::clamp(drift / 100.0f, 0.0f, 1.0f),
                     out.from_drag);
  });
}

void several_notes(ui_core::Region& region, const ViewContext& view, const ViewState& state,
                   Actions& actions) {
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  // Drawn every frame: the header is filled into a buffer, the lists reuse their storage.
  std::array<char, 160> header_buffer;
  std::string_view header = note_text(view, "note.multi");
  // The placeholder is replaced by hand because the translated text is known only at run time; 7
  // is the length of "{count}". With three notes selected, "{count} notes" becomes "3 notes". A
  // text without the placeholder is shown unchanged. The number is the size of the selection,
  // which may exceed the notes found in the contour.
  if (const std::size_t at = header.find("{count}"); at != std::string_view::npos) {
    const auto r = fmt::format_to_n(header_buffer.data(), header_buffer.size(), "{}{}{}", header.substr(0, at),
                                    state.selection.size(), header.substr(at + 7));
    header = {header_buffer.data(), std::min(header_buffer.size(), static_cast<std::size_t>(r.size))};
  }
  const ui_core::Rect header_rect = paint_label(region, header, kNoteLabelFont, theme.text);
  const ui_core::Id header_id = ui_core::Id::global("note-multi-header");
  (void)region.interact(header_rect, header_id, ui_core::Sense::hover());
  region.context().describe(header_id, ui_core::Role::label, header);

  // Working storage held by the context between frames, so that the two lists need not allocate
  // anew for each one.
  struct SeveralScratch {
    std::vector<const me::ContourNote*> found;
    merrow::NoteKeys selected;
  };
  SeveralScratch& scratch = region.context().scratch<SeveralScratch>();
  // The selection's ids in order, once: each note of the contour is looked up in this flat list.
  merrow::NoteKeys& selected = scratch.selected;
  // The binary search below needs ascending ids, so this relies on the selection iterating in
  // ascending order.
  selected.assign(state.selection.begin(), state.selection.end());
  std::vector<const me::ContourNote*>& found = scratch.found;
  // Pointers left from the previous frame may refer to a contour that is gone, so the list is
  // emptied before anything reads it.
  found.clear();
  if (view.contour != nullptr) {
    for (const me::ContourNote& n : view.contour->notes)
      if (std::binary_search(selected.begin(), selected.end(), n.id)) found.push_back(&n);
  }
  // Nothing to average over: the faders would read NaN and edit notes that are not there.
  if (found.empty()) return;
  // A view of the scratch list, which must not be altered until the last fader is done. It holds
  // the selected ids, including those the contour lacks, whereas the means below are taken over
  // the notes found.
  const NoteKeySpan keys = selected;
  const FaderTexts texts{note_text(view, "note.inherit_global"),
                         note_text(view, "note.reset_inherit")};

  add_note_space(region, kNoteFaderGap);
  paint_label(region, note_text(view, "note.manual_pitch"), kCaptionFont, theme.text_muted);
  // No own offset is given, because the notes may differ; the buttons then queue a relative nudge,
  // which names the change rather than a common target.
  show_cents_buttons(region, CentsTarget{keys, std::nullopt}, actions);
  add_note_space(region, kNoteFaderGap);

  // One overridden note is enough to mark the fader as overridden and offer its reset.
  const auto any = [&](auto&& pred) { return std::any_of(found.begin(), found.end(), [&](auto* n) { return pred(*n); }); };
  // The fader stands at the mean of the totals: notes at 2 and 4 dB give 3 dB. Moving it queues a
  // single action with the fader's value for the whole selection, not one action per note.
  float gain = std::clamp(mean_of(found, [](const me::ContourNote& n) { return n.gain_db + n.level_offset_db; }), -24.0f, 12.0f);
  FaderOutcome out = fader_ui(region,
                              fader_spec("multi-fader-gain", note_text(view, "note.gain"), texts,
                                         -24.0f, 12.0f, true, any([](const me::ContourNote& n) {
                                           return std::fabs(n.gain_db) > kOverrideThreshold;
                                         }),
                                         signed_value_text(gain, 1, " dB")),
                              gain);
  handle_fader(out, keys, 1, actions,
               [&] { queue_notes_value(actions, merrow::AppAction::SetNotesGain::tag, keys, gain, out.from_drag); });

  // Again the mean of the totals, while the override test reads the notes' own offsets.
  float formant = std::clamp(mean_of(found, [](const me::ContourNote& n) { return n.formant_semitones; }), -12.0f, 12.0f);
  out = fader_ui(region,
                 fader_spec("multi-fader-formant", note_text(view, "note.formant"), texts, -12.0f,
                            12.0f, true, any([](const me::ContourNote& n) {
                              return std::fabs(n.formant_offset) > kOverrideThreshold;
                            }),
                            signed_value_text(formant, 1, " st")),
                 formant);
  handle_fader(out, keys, 2, actions,
               [&] { queue_notes_value(actions, merrow::AppAction::SetNotesFormant::tag, keys, formant, out.from_drag); });

  // Notes at 0.8 and 1.2 show as 100 percent. The mean is turned back into a factor in the action,
  // as for a single note.
  float vibrato = mean_of(found, [](const me::ContourNote& n) { return n.vibrato_preserve; }) * 100.0f;
  out = fader_ui(
      region,
      fader_spec("multi-fader-vibrato", note_text(view, "note.vibrato"), texts, 0.0f, 200.0f, false,
                 any([](const me::ContourNote& n) { return n.preserve_set; }),
                 percent_text(vibrato)),
      vibrato);
  handle_fader(out, keys, 3, actions, [&] {
    queue_notes_value(actions, merrow::AppAction::SetNotesVibrato::tag, keys, std::clamp(vibrato / 100.0f, 0.0f, 2.0f),
                      out.from_drag);
  });

  float drift = mean_of(found, [](const me::ContourNote& n) { return n.drift; }) * 100.0f;
  out = fader_ui(
      region,
      fader_spec("multi-fader-drift", note_text(view, "knob.drift"), texts, 0.0f, 100.0f, false,
                 any([](const me::ContourNote& n) { return n.drift_set; }), percent_text(drift)),
      drift);
  handle_fader(out, keys, 4, actions, [&] {
    queue_notes_value(actions, merrow::AppAction::SetNotesDrift::tag, keys, std::clamp(drift / 100.0f, 0.0f, 1.0f),
                      out.from_drag);
  });
}

}  // namespace

// ---- cents buttons and faders ----

namespace {

// On the pitch fader, whose range is 24 semitones, an arrow moves 0.24 st and with Shift 0.048 st.
constexpr float kFaderKeyStep = 0.01f, kFaderFineKeyStep = 0.002f;  // of the range

// A focused fader's arrow key this frame, consumed: the step as a share of the range.
std::optional<float> fader_key_step(ui_core::Context& ctx) {
  struct StepKey {
    ui_core::Key key;
    float sign;
  };
  static constexpr std::array<StepKey, 4> kKeys{{{ui_core::Key::ArrowUp, 1.0f},
                                                 {ui_core::Key::ArrowRight, 1.0f},
                                                 {ui_core::Key::ArrowDown, -1.0f},
                                                 {ui_core::Key::ArrowLeft, -1.0f}}};
  // Held as a copy, so consuming a key cannot disturb the loop that is walking the events.
  const std::vector<ui_core::Event> events = ctx.events();
  // The keys are the outer loop, so with several arrows pressed in one frame the table's order
  // decides, not the order of the events: Up comes first. At most one step is taken per frame.
  for (const StepKey& sk : kKeys) {
    for (const ui_core::Event& e : events) {
      const auto* k = std::get_if<ui_core::KeyEvent>(&e);
      if (k == nullptr || !k->pressed || k->key != sk.key) continue;
      // Arrows with Alt or Ctrl are left unconsumed for other handlers, and the search ends there
      // without a step.
      if (k->modifiers.alt || k->modifiers.ctrl) return std::nullopt;
      // Consumed with the Shift state it was pressed with, so that the fine step is taken out of
      // the queue as well as the plain one.
      ctx.consume_key(sk.key, ui_core::Modifiers{.shift = k->modifiers.shift});
      return sk.sign * (k->modifiers.shift ? kFaderFineKeyStep : kFaderKeyStep);
    }
  }
  return std::nullopt;
}

}  // namespace

// The sign is written for positive values and zero too: 1.5 with two decimals and " st" gives
// "+1.50 st".
std::string signed_value_text(float value, int decimals, std::string_view unit) {
  return fmt::format("{:+.{}f}{}", value, decimals, unit);
}

std::string percent_text(float value) { return fmt::format("{:.0f}%", value); }

// The width is first raised to the column minimum, which also replaces a NaN or infinite width.
// Button widths are floored so that the row does not outgrow the column: 251 points give three
// buttons of floor((251 - 8) / 3) = 81, and 200 points give 64.
CentsButtonsLayout cents_buttons_layout(float available_width) {
  const float w = std::isfinite(available_width) ? std::max(available_width, kNoteMinColumnWidth)
                                                 : kNoteMinColumnWidth;
  if (w >= kSixInARowWidth) return {6, std::max(std::floor((w - kSixRowGaps) / 6.0f), kSixMinButton), kSixRowGap};
  return {3, std::max(std::floor((w - kThreeRowGaps) / 3.0f), kThreeMinButton), kThreeRowGap};
}

void show_cents_buttons(ui_core::Region& region, const CentsTarget& target, Actions& actions) {
  static constexpr std::array<std::pair<std::string_view, float>, 6> kButtons{{
      {"-1st", -100.0f}, {"-10\u00A2", -10.0f}, {"-1\u00A2", -1.0f}, {"+1\u00A2", 1.0f}, {"+10\u00A2", 10.0f}, {"+1st", 100.0f}}};
  const CentsButtonsLayout layout = cents_buttons_layout(region.available_rect().width());
  const float height = velt_kit::button_metrics(velt_kit::ControlSize::Small, velt_kit::theme_for_ui(region).comfortable).height;
  // Steps through the buttons one row at a time. The inner loop has no bounds check of its own: it
  // relies on per_row dividing the six buttons evenly, as 6 and 3 do. Another row length would
  // read past the table.
  for (std::size_t first = 0; first < kButtons.size(); first += layout.per_row) {
    if (first > 0) region.allocate({0.0f, layout.gap});
    region.scope(ui_core::Layout::left_to_right(ui_core::Align::min), [&](ui_core::Region& row) {
      row.set_spacing({layout.gap, 0.0f});
      for (std::size_t i = first; i < first + layout.per_row; ++i) {
        velt_kit::Button b = velt_kit::button_secondary(kButtons[i].first);
        b.size = velt_kit::ControlSize::Small;
        b.fill_width = true;
        // A cell of the fixed width; the button fills it.
        ui_core::Region cell =
            row.child(ui_core::Layout::top_down(), row.allocate({layout.width, height}));
        if (!velt_kit::button_ui(b, cell).clicked) continue;
        const float change = kButtons[i].second;
        // A single note gets its new absolute offset, clamped to 3600 cents either way: 3550 with
        // "+1st" becomes 3600. Otherwise the bare change is queued for all the keys. The check for
        // empty keys protects front(). Neither counts as a drag, so no end of gesture follows.
        if (target.own_offset && !target.keys.empty()) {
          const float own = std::clamp(*target.own_offset + change, -3600.0f, 3600.0f);
          queue_note_value(actions, merrow::AppAction::SetNotePitchOffset::tag, target.keys.front(), own, false);
        } else {
          actions.emplace_back(
              merrow::AppAction::NudgeNotesPitch{merrow::NoteKeys(target.keys.begin(), target.keys.end()), change});
        }
      }
    });
  }
}

void show_note_readout(ui_core::Region& region, std::string_view name, float frequency_hz,
                       std::uint32_t length_ms, const velt_kit::Theme& theme) {
  paint_label(region, name, kNoteNameFont, theme.accent_strong);
  std::array<char, 96> line;
  paint_label(region, format_into(line, "{:.1f} Hz \u00B7 {} ms", frequency_hz, length_ms), kCaptionFont, theme.text_muted);
}

// Draws the header and track, reads the input, then paints with the result. The value is both
// input and output: it is written only when changed is set, so callers can convert it straight
// into an action. Reset is merely reported; carrying it out is left to handle_fader.
FaderOutcome fader_ui(ui_core::Region& region, const FaderSpec& spec, float& value) {
  ui_core::Context& ctx = region.context();
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  FaderOutcome out;
  const float width = std::max(region.available_rect().width(), kNoteMinColumnWidth);
  out.reset = fader_header(region, spec, width, theme);

  // The id comes from the specification alone, so two faders in one frame must not share a name;
  // the one-note and several-notes faders use different prefixes.
  const ui_core::Id id = ui_core::Id::global(spec.id);
  const ui_core::Rect avail = region.available_rect();
  const ui_core::Rect track{avail.min, {avail.min.x + width, avail.min.y + kTrackHeight}};
  region.allocate_rect(track);
  const ui_core::Response r = region.interact(track, id, ui_core::Sense::clicks_and_drags());
  ctx.describe(id, ui_core::Role::slider, spec.label, spec.value_text);
  const float left = track.min.x + kTrackInset;
  const float length = std::max(track.width() - kTrackInsets, kMinTrackLength);
  // Keeps the divisions by span defined when the minimum and maximum are equal.
  const float span = std::max(spec.max - spec.min, 0.00001f);

  // The last computed value, kept in the context's memory under a child of the fader's id. A fine
  // drag continues from it, so motion too small to be reported as a change still adds up.
  struct FineValue {
    float value = 0.0f;
  };
  const ui_core::Id fine_key = id.child("fine");
  const float before = value;
  float next = value;
  // A double click acts as the reset button. It leaves next untouched, and the check on out.reset
  // below keeps any key step of the same frame from being reported as well.
  if (r.double_clicked) {
    out.reset = true;
  } else if ((r.dragged || r.drag_stopped) && ctx.held_modifiers().shift) {
    // The release's frame may still bring motion: the value ends where the button rose.
    const float start = ctx.memory().get<FineValue>(fine_key).value_or(FineValue{value}).value;
    // The fine drag is relative, at a quarter of the normal speed. On a track 188 points long with
    // a range of 24 semitones, moving 10 points adds 10 / 188 * 24 * 0.25, about 0.32 st, to the
    // stored value.
    next = std::clamp(start + r.drag_delta.x / length * span * 0.25f, spec.min, spec.max);
  } else if (r.dragged || r.drag_stopped || r.clicked) {
    // Without Shift the value follows the pointer's position, so a click jumps there: 141 of 188
    // points on the pitch fader gives -12 + 0.75 * 24 = +6 st. With no known position the value
    // stays as it was.
    if (const std::optional<ui_core::Vec2> at = ctx.pointer_latest_position())
      next = spec.min + std::clamp((at->x - left) / length, 0.0f, 1.0f) * span;
  }
  // A press focuses the fader: its arrows are its own, as a knob's, and move it instead of
  // stepping through or moving the notes.
  if (r.has_focus) {
    ctx.set_focus_lock_filter(id, ui_core::FocusLockFilter{.horizontal_arrows = true, .vertical_arrows = true});
    if (const std::optional<float> step = fader_key_step(ctx))
      next = std::clamp((std::isfinite(next) ? next : spec.min) + *step * span, spec.min, spec.max);
  }
  // Stored on every frame, dragged or not, so a fine drag starts from the value currently shown
  // rather than from where an earlier drag ended.
  ctx.memory().insert(fine_key, FineValue{next});
  // Differences up to 0.0001 are ignored, so holding the handle still does not queue an action on
  // each frame.
  if (!out.reset && std::isfinite(next) && std::fabs(next - before) > 0.0001f) {
    value = next;
    out.changed = true;
    // Tells drags from clicks and arrow keys; the frame of the release still counts as part of the
    // drag.
    out.from_drag = r.dragged || r.drag_stopped;
  }
  // Set even when the release brought no change, so that the gesture is still closed.
  out.drag_ended = r.drag_stopped;

  // Paint.
  const bool active = r.hovered || r.dragged;
  ui_core::Painter p = region.painter();
  const float cy = track.center().y;
  const ui_core::Rect bar{{left, cy - kBarHalfHeight}, {left + length, cy + kBarHalfHeight}};
  p.rect_filled(
      bar, ui_core::Radii::same(kBarRadius),
      theme.dark ? ui_core::Color::opaque(13, 16, 22) : ui_core::Color::opaque(225, 230, 238));
  p.rect_stroke(bar, ui_core::Radii::same(kBarRadius), ui_core::Stroke{1.0f, theme.border.multiplied(active ? 1.35f : 0.85f)},
                ui_core::StrokeKind::inside);
  // Maps a value to the bar and clamps it, so a value outside the range is painted at the nearer
  // end.
  const auto x_of = [&](float v) { return left + std::clamp((v - spec.min) / span, 0.0f, 1.0f) * length; };
  // The fill starts at zero on a bipolar fader and at the left end otherwise. Gain runs from -24
  // to 12, so its zero lies at 24 / 36, two thirds along the bar.
  const float zero_x = spec.bipolar ? x_of(0.0f) : left;
  if (spec.bipolar) p.line({zero_x, cy - kZeroTickHalf}, {zero_x, cy + kZeroTickHalf}, ui_core::Stroke{1.0f, theme.text_muted.multiplied(0.55f)});
  const float value_x = x_of(std::isfinite(value) ? value : spec.min);
  ui_core::Color bar_color =
      theme.dark ? ui_core::Color::opaque(96, 112, 134) : ui_core::Color::opaque(138, 152, 174);
  if (spec.overridden) bar_color = active ? theme.accent_strong : theme.accent;
  if (std::fabs(value_x - zero_x) > kMinFillWidth) {
    // The ends are sorted because a value below zero fills to the left of the tick.
    p.rect_filled(ui_core::Rect{{std::min(zero_x, value_x), cy - kBarHalfHeight},
                                {std::max(zero_x, value_x), cy + kBarHalfHeight}},
                  ui_core::Radii::same(kBarRadius), bar_color);
  }
  const float radius = r.dragged ? kHandleDragged : r.hovered ? kHandleHovered : kHandleIdle;
  const ui_core::Vec2 handle{value_x, cy};
  p.circle_filled(
      handle, radius,
      theme.dark ? ui_core::Color::opaque(236, 240, 248) : ui_core::Color::opaque(255, 255, 255));
  p.circle_stroke(handle, radius, ui_core::Stroke{kHandleStroke, active ? bar_color : theme.border});
  if (spec.overridden) p.circle_filled(handle, kHandleDot, bar_color);
  return out;
}

// ---- the inspector ----

void show_note_inspector(ui_core::Region& region, const ViewContext& view, const ViewState& state,
                         Actions& actions) {
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  // With nothing selected a hint is shown. A single note gets the detailed view, and nothing is
  // drawn when there is no contour or the note is not in it. For more notes several_notes checks
  // the contour itself, so its header with the count appears even without one.
  if (state.selection.empty()) {
    paint_label(region, note_text(view, "note.none"), kNoteLabelFont, theme.text_muted);
    return;
  }
  if (state.selection.size() == 1) {
    if (view.contour == nullptr) return;
    if (const me::ContourNote* note = find_note(*view.contour, *state.selection.begin()))
      one_note(region, view, *note, actions);
    return;
  }
  several_notes(region, view, state, actions);
}

}  // namespace merrow_views
