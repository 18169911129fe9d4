// The harmony voices, track mix and detector sections of the inspector.
#include "merrow-views/inspector/harmony.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "merrow-engine/document/project_lookup.hpp"
#include "merrow-views/inspector/note.hpp"
#include "merrow-views/shell/app_texts.hpp"
#include "ui-core/area.hpp"
#include "ui-core/painter.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/containers.hpp"

namespace merrow_views {

namespace me = merrow_engine;

namespace {

// Each frame this draws the current clip's voices and the current track's mix from the
// ViewContext, which it only reads, and turns clicks and fader moves into AppActions.
// show_harmony_section and show_track_section are the entry points, and both draw nothing without
// a current clip. The first adds recipes and runs voice_controls for each voice; the second edits
// the track's mix and picks the pitch detector. Faders go through mix_fader, which keeps a dragged
// value in the context's memory so that it is queued at the release, not at each step. Voice edits
// start from update_of, which fills in the stored gain, pan and formant.
constexpr velt_kit::IconId kRemoveIcon = 81;

// Type sizes: captions and values, a voice's title and its mode beside it.
constexpr float kHarmonyLabelFont = 11.5f;
constexpr float kTitleFont = 12.0f, kModeFont = 10.5f;
constexpr float kMinLabelWidth = 12.0f;  // the narrowest an elided label is laid out to
// A voice's header and interval rows: as tall as a small button (24), which is as wide.
constexpr float kRowHeight = 24.0f;
// The fixed rooms below are sized from this width: three buttons and two gaps of 4 take 80 of
// kHeaderButtonsRoom's 92; two buttons, two gaps and a value of 26 take 82 of kStepperRoom's 96. A
// wider button needs both raised.
constexpr float kSmallButtonWidth = 24.0f;
constexpr float kHarmonyRowGap = 4.0f, kHarmonyHeaderGap = 6.0f;
// Room on the right of the header for three buttons of 24 and their gaps; the title takes up
// to 0.55 of what is left.
constexpr float kHeaderButtonsRoom = 92.0f, kMinHeaderTextRoom = 40.0f, kTitleShare = 0.55f;
// Room on the right of the interval row for "-", the value (at least 26 wide) and "+".
constexpr float kStepperRoom = 96.0f, kMinValueWidth = 26.0f;
// The recipes two to a row in a column of at least 120; the gaps of the section.
constexpr float kRecipeGap = 4.0f, kMinRecipesWidth = 120.0f;
// Keeps the empty hint's wrapping width from collapsing in a very narrow column.
constexpr float kMinHintWidth = 60.0f;
constexpr float kHarmonySectionGap = 6.0f, kVoiceGap = 4.0f, kHarmonyFaderGap = 2.0f;
constexpr float kDetectorGap = 4.0f;  // between the track faders and the detector choice
constexpr float kDividerAlpha = 0.5f;

std::string_view harmony_text(const ViewContext& view, std::string_view key) {
  return merrow::app_text(view.language, key);
}

void add_harmony_space(ui_core::Region& region, float height) { region.allocate({0.0f, height}); }

// A label elided to `width`, with its whole text on hover when cut.
ui_core::Rect paint_fitted_label(ui_core::Region& region, ui_core::Id id, std::string_view s,
                                 float size, ui_core::Color color, float width) {
  // Callers pass what is left after subtracting fixed rooms, which can be tiny or negative. An
  // interval row 100 wide leaves 100 - 96 = 4, and the floor lays the label out to 12 instead.
  const velt_kit::ElidedText laid =
      velt_kit::layout_elided(region.context(), s, ui_core::FontId{size}, std::max(width, kMinLabelWidth));
  // Takes the size of the text as laid out, not the width offered, so a short label leaves the
  // rest of its share to what follows. voice_header relies on this when it gives the mode what the
  // title left over.
  const ui_core::Rect r = region.allocate(laid.text->size);
  velt_kit::paint_laid_out_text(region.painter(), laid.text, r.min, color);
  if (laid.elided) ui_core::hover_text(region.context(), region.interact(r, id, ui_core::Sense::hover()), s);
  return r;
}

// Null while no project is open. The lookup's result is passed on unchanged, so callers test the
// pointer before using it.
const me::Clip* current_clip(const ViewContext& view) {
  if (view.project.project == nullptr) return nullptr;
  return me::find_clip(*view.project.project, view.current_clip);
}

const me::Track* current_track(const ViewContext& view) {
  if (view.project.project == nullptr) return nullptr;
  return me::find_track(*view.project.project, view.current_track);
}

// A value being dragged: shown from memory until the release queues it.
struct HeldValue {
  // In the same unit as the fader's stored value (linear gain, pan, semitones or dB), since
  // mix_fader shows one in place of the other.
  float value = 0.0f;
};

// Callers fill this by position, so the order of the fields matters: swapping two of the floats
// would still compile and change a fader's range or reset point.
struct MixFader {
  std::string id;
  std::string_view label;
  std::string_view reset_text;
  float min = 0.0f;
  float max = 1.0f;
  float neutral = 0.0f;  // where a reset puts it; the accent shows away from it
  bool bipolar = false;
  // Has to be set, because mix_fader calls it without a null test.
  std::string (*value_text)(float) = nullptr;
};

// The value to queue this frame, if any.
std::optional<float> mix_fader(ui_core::Region& region, const MixFader& f, float stored) {
  ui_core::Context& ctx = region.context();
  const ui_core::Id held_id = ui_core::Id::global(f.id).child("held");
  // This is a copy taken before the fader runs, so it still tells at the end whether a drag was in
  // progress, even after the memory entry has been removed.
  const std::optional<HeldValue> held = ctx.memory().get<HeldValue>(held_id);
  float value = held ? held->value : stored;
  FaderSpec spec;
  spec.id = f.id;
  spec.label = f.label;
  spec.value_text = f.value_text(value);
  spec.min = f.min;
  spec.max = f.max;
  spec.bipolar = f.bipolar;
  // A deviation within 0.005 counts as neutral: a gain of 1.004 shows no accent, 1.01 does. Both
  // this and the text use the value from before the fader handles this frame's input.
  spec.overridden = std::fabs(value - f.neutral) > 0.005f;
  spec.reset_text = f.reset_text;
  const FaderOutcome out = fader_ui(region, spec, value);
  // A reset is tested first, so it wins over a value still held from a drag and drops it.
  if (out.reset) {
    ctx.memory().remove<HeldValue>(held_id);
    return f.neutral;
  }
  // While the drag goes on, the value lives only in memory and nothing is queued. Dragging a gain
  // from 1.0 over 1.3 to 1.5 stores 1.3, then 1.5, and the project keeps 1.0 until the release.
  if (out.changed && out.from_drag && !out.drag_ended) {
    ctx.memory().insert(held_id, HeldValue{value});
    return std::nullopt;
  }
  // Reached on the release, or on a change that is no drag. The held entry has to go here, or it
  // would go on hiding the stored value in later frames.
  if (out.drag_ended || out.changed) {
    ctx.memory().remove<HeldValue>(held_id);
    // The release frame itself may bring no change, so a held value is enough to queue: the 1.5
    // from the last drag frame is returned. A release with neither a change nor a held value
    // queues nothing.
    if (out.changed || held) return value;
  }
  return std::nullopt;
}

// These four have the one signature MixFader::value_text accepts; the further arguments of
// signed_value_text are bound here.
std::string gain_text(float gain) { return gain_db_text(gain); }
std::string pan_value_text(float pan) { return pan_text(pan); }
std::string semitones_text(float st) { return signed_value_text(st, 1, " st"); }
std::string db_text(float db) { return signed_value_text(db, 1, " dB"); }

// The voice's mode in a few words: "Scale +2", "+7 st", "Double".
std::string mode_text(const ViewContext& view, const pitch_core::VoiceMode& mode) {
  // The alternatives are tried in turn and whatever matches none reads as guided, so a new kind of
  // voice mode would show that text until it gets its own branch.
  if (const auto* d = std::get_if<pitch_core::DiatonicHarmony>(&mode))
    return fmt::format("{} {:+}", harmony_text(view, "harmony.scale_steps"), d->degrees);
  if (const auto* f = std::get_if<pitch_core::FixedHarmony>(&mode)) return fmt::format("{:+} st", f->semitones);
  if (std::holds_alternative<pitch_core::DoubleTrack>(mode))
    return std::string(harmony_text(view, "harmony.double"));
  return std::string(harmony_text(view, "harmony.guided"));
}

// An UpdateVoice carries gain, pan and formant together. Starting from the stored settings lets a
// caller overwrite one of them and send the other two back as they were, instead of resetting them
// to the action's defaults.
merrow::AppAction::UpdateVoice update_of(const pitch_core::VoiceSpec& v) {
  merrow::AppAction::UpdateVoice u;
  u.voice = v.id;
  u.gain = v.settings.mix.gain;
  u.pan = v.settings.mix.pan;
  u.formant_semitones = v.settings.formant_semitones;
  return u;
}

velt_kit::Button small_button(std::string_view label, bool selected) {
  velt_kit::Button b = velt_kit::button_secondary(label);
  b.size = velt_kit::ControlSize::Small;
  b.selected = selected;
  b.min_width = kSmallButtonWidth;
  return b;
}

// "-" value "+": the interval of a scale-step or fixed voice.
void interval_row(ui_core::Region& region, const ViewContext& view,
                  const pitch_core::VoiceSpec& voice, Actions& actions) {
  const auto* diatonic = std::get_if<pitch_core::DiatonicHarmony>(&voice.mode);
  const auto* fixed = std::get_if<pitch_core::FixedHarmony>(&voice.mode);
  // The other modes have no interval to step, so they get no row and take up no height. Past this
  // line exactly one of the two pointers is set.
  if (diatonic == nullptr && fixed == nullptr) return;
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  const int current = diatonic != nullptr ? diatonic->degrees : fixed->semitones;
  const ui_core::Rect avail = region.available_rect();
  const ui_core::Rect row_rect{avail.min, {avail.max.x, avail.min.y + kRowHeight}};
  ui_core::Region row = region.child(ui_core::Layout::left_to_right(), row_rect);
  row.set_spacing({kHarmonyRowGap, 0.0f});
  std::array<char, 32> value_buffer;
  const auto r = fmt::format_to_n(value_buffer.data(), value_buffer.size(), "{:+}", current);
  // format_to_n reports the length the full text would need, which can exceed the buffer, so the
  // view's length is capped at the buffer's size.
  const std::string_view value{value_buffer.data(), std::min(value_buffer.size(), static_cast<std::size_t>(r.size))};
  const std::string_view label =
      harmony_text(view, diatonic != nullptr ? "harmony.scale_steps" : "harmony.semitones");
  // The buttons and the value take about 90 points on the right; the label the rest.
  paint_fitted_label(
      row, ui_core::Id::global("harmony-interval-label").child(static_cast<std::int64_t>(voice.id)),
      label, kHarmonyLabelFont, theme.text_muted, row_rect.width() - kStepperRoom);
  // This region fills from the right edge inwards, so the calls run backwards: "+" first, then the
  // value, then "-". Reordering them would reorder the row on screen.
  ui_core::Region right = row.child(ui_core::Layout::right_to_left());
  right.set_spacing({kHarmonyRowGap, 0.0f});
  int wanted = current;
  if (velt_kit::button_ui(small_button("+", false), right).clicked) wanted = current + 1;
  const velt_kit::TextLayout laid =
      velt_kit::layout_single_line(right.context(), value, ui_core::FontId{kHarmonyLabelFont});
  // The minimum of 26 keeps the "-" button from shifting as the value gains or loses a digit. The
  // text is centred in the cell: one 18 wide starts 4 points in.
  const ui_core::Rect v = right.allocate({std::max(laid->size.x, kMinValueWidth), laid->size.y});
  velt_kit::paint_laid_out_text(right.painter(), laid, {v.center().x - laid->size.x * 0.5f, v.min.y}, theme.text);
  if (velt_kit::button_ui(small_button("\u2212", false), right).clicked) wanted = current - 1;
  // The row was drawn in a child region over row_rect. Claiming the whole rectangle in the parent
  // makes the next item start below the full 24 points, and it has to happen before the early
  // returns that follow.
  region.allocate_rect(row_rect);
  if (wanted == current) return;
  // Scale steps stop at 14 either way, semitones at 24. At +14, "+" asks for 15, the clamp returns
  // 14, and the next test queues nothing. Both limits fit the int8_t casts below.
  const int limit = diatonic != nullptr ? 14 : 24;
  const int next = std::clamp(wanted, -limit, limit);
  if (next == current) return;
  auto update = update_of(voice);
  // Scale steps skip zero: the executor turns a zero request to the step on the other side.
  if (diatonic != nullptr) {
    update.has_degrees = true;
    update.scale_degrees = static_cast<std::int8_t>(next);
  } else {
    update.has_interval = true;
    update.interval_semitones = static_cast<std::int8_t>(next);
  }
  actions.emplace_back(update);
}

void voice_header(ui_core::Region& region, const ViewContext& view,
                  const pitch_core::VoiceSpec& voice, std::size_t index, Actions& actions) {
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  const ui_core::Rect avail = region.available_rect();
  const ui_core::Rect row_rect{avail.min, {avail.max.x, avail.min.y + kRowHeight}};
  ui_core::Region row = region.child(ui_core::Layout::left_to_right(), row_rect);
  row.set_spacing({kHarmonyHeaderGap, 0.0f});
  const std::string title =
      merrow::app_text(view.language, "harmony.voice", {{"index", std::to_string(index + 1)}});
  const std::string mode = mode_text(view, voice.mode);
  // Three buttons of 24 with their gaps on the right: the texts share what is left.
  const float room = std::max(row_rect.width() - kHeaderButtonsRoom, kMinHeaderTextRoom);
  // Built from the voice's id and not its index, so a voice keeps its identity when one above it
  // is removed and the titles are renumbered.
  const ui_core::Id id = ui_core::Id::global("harmony-voice").child(static_cast<std::int64_t>(voice.id));
  const ui_core::Rect title_rect =
      paint_fitted_label(row, id.child("title"), title, kTitleFont, theme.text, room * kTitleShare);
  // The mode gets the room the title did not use. In a row 292 wide the room is 200 and the title
  // may take 110; a title of 50 leaves 200 - 50 - 6 = 144. At the smallest room of 40, a title of
  // 22 leaves 12, just the label minimum.
  paint_fitted_label(row, id.child("mode"), mode, kModeFont, theme.text_muted,
                     room - title_rect.width() - kHarmonyHeaderGap);

  // Filled from the right: remove ends up at the edge, then solo, with mute leftmost, so the row
  // reads M, S, remove.
  ui_core::Region right = row.child(ui_core::Layout::right_to_left());
  right.set_spacing({kHarmonyRowGap, 0.0f});
  velt_kit::IconButton remove;
  remove.label = harmony_text(view, "harmony.remove_tip");
  remove.icon = kRemoveIcon;
  remove.kind = velt_kit::button_kind_from_byte(5);
  remove.size = velt_kit::ControlSize::Small;
  if (velt_kit::icon_button_ui(remove, right).clicked) actions.emplace_back(merrow::AppAction::RemoveVoice{voice.id});
  // Their tips go above the row: below it lies the voice's gain, the next thing reached for.
  const ui_core::Response solo = velt_kit::button_ui(small_button("S", voice.settings.mix.solo), right);
  ui_core::hover_text_above(right.context(), solo, harmony_text(view, "harmony.solo_tip"));
  const ui_core::Response mute = velt_kit::button_ui(small_button("M", voice.settings.mix.mute), right);
  ui_core::hover_text_above(right.context(), mute, harmony_text(view, "harmony.mute_tip"));
  // Mute is switch A and solo is switch B. The actions only ask for a toggle; the buttons'
  // selected look comes from the stored mix.
  if (mute.clicked) actions.emplace_back(merrow::AppAction::ToggleVoiceSwitchA{voice.id});
  if (solo.clicked) actions.emplace_back(merrow::AppAction::ToggleVoiceSwitchB{voice.id});
  region.allocate_rect(row_rect);
}

void voice_controls(ui_core::Region& region, const ViewContext& view,
                    const pitch_core::VoiceSpec& voice, std::size_t index, Actions& actions) {
  voice_header(region, view, voice, index, actions);
  add_harmony_space(region, kHarmonyFaderGap);
  // The voice's id goes into the fader ids, under which mix_fader keeps held values. Without it,
  // the faders of different voices would share one drag value.
  const std::string base = fmt::format("harmony-voice-{}", voice.id);
  const std::string_view reset = harmony_text(view, "harmony.reset_tip");
  const auto& mix = voice.settings.mix;
  // Voice gain is a linear factor from 0 to 2 with 1 as neutral, shown in decibels: the top of the
  // range is about 6.02 dB. The track's gain fader further down works in dB directly.
  if (const auto v = mix_fader(region,
                               {base + "-gain", harmony_text(view, "note.gain"), reset, 0.0f, 2.0f,
                                1.0f, false, gain_text},
                               mix.gain)) {
    auto u = update_of(voice);
    u.gain = *v;
    actions.emplace_back(u);
  }
  if (const auto v = mix_fader(region,
                               {base + "-pan", harmony_text(view, "harmony.pan"), reset, -1.0f,
                                1.0f, 0.0f, true, pan_value_text},
                               mix.pan)) {
    auto u = update_of(voice);
    u.pan = *v;
    actions.emplace_back(u);
  }
  if (const auto v = mix_fader(region,
                               {base + "-formant", harmony_text(view, "note.formant"), reset,
                                -12.0f, 12.0f, 0.0f, true, semitones_text},
                               voice.settings.formant_semitones)) {
    auto u = update_of(voice);
    u.formant_semitones = *v;
    actions.emplace_back(u);
  }
  interval_row(region, view, voice, actions);
}

void divider(ui_core::Region& region, float alpha) {
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  const ui_core::Rect avail = region.available_rect();
  // A full-width point of height is allocated, so the line pushes the following items down by 1 in
  // addition to the gaps around it.
  const ui_core::Rect line = region.allocate({avail.width(), 1.0f});
  region.painter().rect_filled(ui_core::Rect{line.min, {avail.max.x, line.min.y + 1.0f}},
                               ui_core::Radii{}, theme.border.multiplied(alpha));
}

}  // namespace

std::string gain_db_text(float gain) {
  // Written as a negated comparison so that NaN lands here too, along with zero and negative
  // gains, and none of them reaches log10.
  if (!(gain > 0.0f)) return "-inf dB";
  return signed_value_text(20.0f * std::log10(gain), 1, " dB");
}

std::string pan_text(float pan) {
  // NaN and infinities become 0 before the clamp. The value is rounded before the centre test:
  // -0.304 gives "L30", while -0.004 rounds to zero and reads "C" rather than "L0".
  const float percent = std::isfinite(pan) ? std::round(std::clamp(pan, -1.0f, 1.0f) * 100.0f) : 0.0f;
  if (percent == 0.0f) return "C";
  return fmt::format("{}{:.0f}", percent < 0.0f ? 'L' : 'R', std::fabs(percent));
}

void show_harmony_section(ui_core::Region& region, const ViewContext& view, Actions& actions) {
  const me::Clip* clip = current_clip(view);
  if (clip == nullptr) return;
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  // The recipes, two to a row.
  const float gap = kRecipeGap;
  // Rounded down so that two cells and the gap never exceed the width: 300 gives (300 - 4) / 2 =
  // 148. Below 120 the cells stay at 58.
  const float cell = std::floor((std::max(region.available_rect().width(), kMinRecipesWidth) - gap) / 2.0f);
  const float height = velt_kit::button_metrics(velt_kit::ControlSize::Small, theme.comfortable).height;
  for (std::size_t first = 0; first < kHarmonyRecipeKeys.size(); first += 2) {
    if (first > 0) add_harmony_space(region, gap);
    region.scope(ui_core::Layout::left_to_right(ui_core::Align::min), [&](ui_core::Region& row) {
      row.set_spacing({gap, 0.0f});
      // Reads two keys without a bounds test, so kHarmonyRecipeKeys must hold an even number. The
      // index is also the recipe number sent with the action, so reordering the keys changes what
      // a button adds.
      for (std::size_t i = first; i < first + 2; ++i) {
        velt_kit::Button b = velt_kit::button_secondary(harmony_text(view, kHarmonyRecipeKeys[i]));
        b.size = velt_kit::ControlSize::Small;
        b.fill_width = true;
        ui_core::Region slot = row.child(ui_core::Layout::top_down(), row.allocate({cell, height}));
        if (velt_kit::button_ui(b, slot).clicked)
          actions.emplace_back(merrow::AppAction::AddHarmonyRecipe{static_cast<std::uint8_t>(i)});
      }
    });
  }
  add_harmony_space(region, kHarmonySectionGap);
  if (clip->voices.empty()) {
    const velt_kit::TextLayout hint = region.context().layout_text(
        harmony_text(view, "harmony.empty"), ui_core::FontId{kHarmonyLabelFont},
        std::max(region.available_rect().width(), kMinHintWidth));
    const ui_core::Rect r = region.allocate(hint->size);
    velt_kit::paint_laid_out_text(region.painter(), hint, r.min, theme.text_muted);
    return;
  }
  // Edits are only appended to the action list, so the voices do not change while this loop runs,
  // even when one of them is removed by a click.
  for (std::size_t i = 0; i < clip->voices.size(); ++i) {
    if (i > 0) {
      add_harmony_space(region, kVoiceGap);
      divider(region, kDividerAlpha);
      add_harmony_space(region, kVoiceGap);
    }
    voice_controls(region, view, clip->voices[i], i, actions);
  }
}

void show_track_section(ui_core::Region& region, const ViewContext& view, Actions& actions) {
  if (current_clip(view) == nullptr) return;
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  const std::string_view reset = harmony_text(view, "harmony.reset_tip");
  // A missing track only drops the two faders; the detector choice below is still shown.
  // SetTrackMix always carries gain and pan, so each fader sends the other's stored value along.
  if (const me::Track* track = current_track(view)) {
    if (const auto v = mix_fader(region,
                                 {"track-mix-gain", harmony_text(view, "note.gain"), reset, -36.0f,
                                  12.0f, 0.0f, true, db_text},
                                 track->gain_db))
      actions.emplace_back(merrow::AppAction::SetTrackMix{*v, track->pan});
    if (const auto v = mix_fader(region,
                                 {"track-mix-pan", harmony_text(view, "harmony.pan"), reset, -1.0f,
                                  1.0f, 0.0f, true, pan_value_text},
                                 track->pan))
      actions.emplace_back(merrow::AppAction::SetTrackMix{track->gain_db, *v});
    add_harmony_space(region, kDetectorGap);
  }
  paint_fitted_label(region, ui_core::Id::global("track-detector-label"),
                     harmony_text(view, "detector.label"), kHarmonyLabelFont, theme.text_muted,
                     region.available_rect().width());
  add_harmony_space(region, kHarmonyFaderGap);
  const std::array<velt_kit::Segment, 2> segments{velt_kit::Segment{"SwiftF0", 230, view.onnx_available},
                                                  velt_kit::Segment{"YIN", 230, true}};
  // Derived anew from the view each frame; the control writes the clicked segment into this local
  // only. The selection therefore moves for good once the view reports the new detector.
  std::size_t selected = view.detector == merrow::DetectorChoice::SwiftF0 ? 0 : 1;
  velt_kit::SegmentedControl control;
  control.id = "track-detector";
  control.size = velt_kit::ControlSize::Small;
  control.width = region.available_rect().width();
  // Any status but Ready blocks the choice: the control is drawn disabled, and the final test also
  // refuses a change.
  const bool busy = view.status != merrow::AppStatus::Ready;
  const ui_core::Response r =
      region.scope(ui_core::Layout::top_down(), [&](ui_core::Region& scope) {
        if (busy) scope.disable();
        return velt_kit::segmented_control_ui(control, scope, selected, segments);
      });
  if (!view.onnx_available)
    ui_core::hover_text(region.context(), r, harmony_text(view, "detector.model_missing"));
  // Clicking the segment already in use queues nothing, so no SetPitchDetector is sent for a
  // detector that is already set.
  if (r.changed && !busy && selected < 2 && selected != (view.detector == merrow::DetectorChoice::SwiftF0 ? 0U : 1U))
    actions.emplace_back(merrow::AppAction::SetPitchDetector{selected == 0 ? merrow::DetectorChoice::SwiftF0
                                                                           : merrow::DetectorChoice::Yin});
}

}  // namespace merrow_views
