// The workspace toolbar row: transport, scale group with its popover, companion button.
//
// Sections:
//   helpers, readout and meter
//   scale helpers
//   widths, texts and commands
//   transport
//   the scale group and popover
//   the companion button
//   the toolbar
#include "merrow-views/workspace/toolbar.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "merrow-engine/document/project_files_extents.hpp"
#include "merrow-engine/document/project_lookup.hpp"
#include "merrow-views/shell/app_texts.hpp"
#include "pcm-core/numeric.hpp"
#include "ui-core/area.hpp"
#include "ui-core/painter.hpp"
#include "velt-kit/texts/texts.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/containers.hpp"
#include "velt-kit/widgets/dialog_sheet.hpp"
#include "velt-kit/widgets/fields.hpp"
#include "velt-pitch-kit/canvas/key_column.hpp"
#include "velt-studio-kit/enabled_buttons.hpp"
#include "velt-studio-kit/preset_menu.hpp"
#include "workspace/once_per_frame.hpp"

namespace merrow_views {

namespace {

// Draws the workspace toolbar anew each frame from a read-only view, and turns clicks into entries
// on an action list instead of changing the project. The entry point paints the band, derives a
// width class from the room inside it, then lays out transport, scale group and companion button
// from left to right, the last against the right edge. The view state carries what must outlast a
// frame here: the held clip light, the remembered key and the snap flag. The shown scale has to be
// worked out before the scale controls run, because that step also refreshes the remembered key
// which the lock controls queue.
constexpr ui_core::Color kMeterHot = ui_core::Color::opaque(0xEF, 0x44, 0x44);
// Compared with the numeric value of the project's scale kind. A scale of this kind lights the
// custom button and is kept out of the remembered key.
constexpr std::uint16_t kCustomKind = 13;

// The toolbar band: the row inset 12 across and 6 down, the band 12 taller than the row.
constexpr float kBandInsetX = 12.0f, kBandInsetY = 6.0f;
// 2 x 6 = 12, added to the row height to get the band's height.
constexpr float kBandInsets = 2.0f * kBandInsetY;  // above and below the row together
constexpr float kRowGap = 6.0f, kCompactRowGap = 4.0f, kRowGapY = 4.0f;
// The readout and meter boxes: radius 6; the time readout's text 11.5 mono, its parts 4
// apart inside margins of 8 (compact: the position alone in a 64 box).
constexpr std::uint8_t kBoxRadius = 6;
constexpr float kReadoutFont = 11.5f;
constexpr float kCompactReadoutWidth = 64.0f;
constexpr float kReadoutMargin = 8.0f, kReadoutGap = 4.0f;
constexpr float kReadoutMargins = 2.0f * kReadoutMargin + 2.0f * kReadoutGap;  // 8 a side and two gaps of 4
// The level meter: two bars 4.5 tall, 1.5 either side of the centre, inset 6 in a 58 box.
constexpr float kMeterWidth = 58.0f;
// In the 58 box the insets take 12, which leaves bars 46 long. The minimum of 16 would matter only
// if the box became narrower than 28.
constexpr float kMeterInset = 6.0f, kMeterInsets = 2.0f * kMeterInset, kMeterMinBar = 16.0f;
constexpr float kMeterOuter = 6.0f, kMeterInner = 1.5f;  // the bars' edges from the centre
constexpr float kMeterMinFill = 0.5f;  // a thinner fill is not drawn
constexpr std::uint8_t kMeterRadius = 2;
constexpr float kMeterClipLight = 5.0f;  // the held clip light's width, over the bars' right ends
// The scale selects: field and popup widths, the kind's narrower when compact.
constexpr float kTonicFieldWidth = 72.0f, kTonicPopupWidth = 140.0f;
constexpr float kKindFieldWidth = 96.0f, kCompactKindFieldWidth = 82.0f, kKindPopupWidth = 152.0f;
// The toolbar's narrowest width and its compact and wide classes (the tests' tables).
constexpr float kToolbarMinWidth = 240.0f;
// From 1080 up to just below 1180 neither class applies: the row has its full labels but no level
// meter.
constexpr float kCompactBelow = 1080.0f, kWideFrom = 1180.0f;
// Transport: the play button's and the A/B control's widths, narrower when compact.
constexpr float kPlayMinWidth = 78.0f, kCompactPlayMinWidth = 68.0f;
constexpr float kCompareWidth = 130.0f, kCompactCompareWidth = 108.0f;
// The custom scale popover: 324 wide, its body inset 8 across and 6 down, at most 600 tall.
constexpr float kPopoverWidth = 324.0f;
constexpr float kPopoverInsetX = 8.0f, kPopoverInsetY = 6.0f;
// 324 less 8 on either side leaves a body 308 wide. The height is only a ceiling for the layout;
// the card is later cut to what the body used.
constexpr float kPopoverBodyWidth = kPopoverWidth - 2.0f * kPopoverInsetX, kPopoverBodyMaxHeight = 600.0f;
constexpr float kPopoverGap = 8.0f;
constexpr std::uint8_t kPopoverRadius = 8;
constexpr float kRibbonHeight = 28.0f;  // the popover's scale ribbon, a toolbar row tall
constexpr float kKeyLineFont = 11.5f;
// The companion button: its preset menu 116 wide, the current preset's name only from 1260.
constexpr float kPresetMenuWidth = 116.0f;
// Compared with the row's width inside the band insets, not with the width of the whole panel.
constexpr float kPresetNameFrom = 1260.0f;
constexpr float kRightGap = 4.0f;

// ---- helpers, readout and meter ----

std::string_view toolbar_text(const ViewContext& view, std::string_view key) {
  return merrow::app_text(view.language, key);
}

// Joins a label and its key as in "Stop (Enter)". The result is an owned string, so a caller that
// hands on a view of it must keep it alive.
std::string with_key_cap(std::string_view label, std::string_view cap) { return fmt::format("{} ({})", label, cap); }

velt_kit::IconButton toolbar_icon_button(std::string_view label, velt_kit::IconId icon,
                                         velt_kit::ControlSize size, bool selected = false) {
  // The one place that sets the kind shared by the toolbar's icon buttons. Buttons without an on
  // state leave selected at its default.
  velt_kit::IconButton b;
  b.label = label;
  b.icon = icon;
  b.kind = velt_kit::button_kind_from_byte(5);
  b.size = size;
  b.selected = selected;
  return b;
}

// A framed box for the readout and the meter: dark fill, border, radius 6.
void paint_readout_box(ui_core::Region& row, ui_core::Rect rect, const velt_kit::Theme& theme) {
  ui_core::Painter p = row.painter();
  // A dark theme gets a fixed, nearly black fill instead of its own background colour; a light
  // theme uses its background.
  const ui_core::Color fill =
      theme.dark ? ui_core::Color::opaque(0x0D, 0x0F, 0x14) : theme.background;
  p.rect_filled(rect, ui_core::Radii::same(kBoxRadius), fill);
  // The stroke lies inside the rectangle, so the border does not spill over the space allocated in
  // the row.
  p.rect_stroke(rect, ui_core::Radii::same(kBoxRadius), ui_core::Stroke{1.0f, theme.border}, ui_core::StrokeKind::inside);
}

void time_readout(ui_core::Region& row, const ViewContext& view, bool compact,
                  const velt_kit::Theme& theme) {
  ui_core::Context& ctx = row.context();
  const ui_core::FontId font{kReadoutFont, ui_core::FontFamily::monospace};
  const ui_core::Color position_color = view.playing ? theme.accent_strong : theme.text;
  // Laid out before any space is allocated, because the full readout's box is sized from its
  // texts.
  const velt_kit::TextLayout position = velt_kit::layout_single_line(ctx, time_text(view.playhead), font);
  if (compact) {
    // The compact box has a fixed width, so the row does not move as the digits change. The branch
    // returns before the duration is looked up.
    const ui_core::Rect box = row.allocate({kCompactReadoutWidth, kToolbarRowHeight});
    paint_readout_box(row, box, theme);
    const ui_core::Vec2 c = box.center();
    velt_kit::paint_laid_out_text(row.painter(), position, {c.x - position->size.x * 0.5f, c.y - position->size.y * 0.5f},
                                  position_color);
    return;
  }
  const double duration = take_seconds(view);
  const velt_kit::TextLayout slash = velt_kit::layout_single_line(ctx, "/", font);
  const velt_kit::TextLayout total = velt_kit::layout_single_line(ctx, time_text(duration), font);
  // The margins add 2 x 8 + 2 x 4 = 24. Texts of 50, 5 and 50 therefore need a box 129 wide.
  const float width = position->size.x + slash->size.x + total->size.x + kReadoutMargins;
  const ui_core::Rect box = row.allocate({width, kToolbarRowHeight});
  paint_readout_box(row, box, theme);
  const float cy = box.center().y;
  // x walks from the left margin over each text and the gap after it. Its steps must add up to the
  // width computed above, or the total would not end 8 short of the right edge.
  float x = box.min.x + kReadoutMargin;
  // Each text is centred by its own height, so parts of different heights still share the centre
  // line.
  velt_kit::paint_laid_out_text(row.painter(), position, {x, cy - position->size.y * 0.5f}, position_color);
  x += position->size.x + kReadoutGap;
  velt_kit::paint_laid_out_text(row.painter(), slash, {x, cy - slash->size.y * 0.5f}, theme.text_muted);
  x += slash->size.x + kReadoutGap;
  velt_kit::paint_laid_out_text(row.painter(), total, {x, cy - total->size.y * 0.5f}, theme.text_muted);
}

void level_meter(ui_core::Region& row, const ViewContext& view, ViewState& state,
                 const velt_kit::Theme& theme) {
  const ui_core::Rect box = row.allocate({kMeterWidth, kToolbarRowHeight});
  paint_readout_box(row, box, theme);
  const bool recording = view.capture.active;
  // A capture supplies a single level, which drives both bars. Otherwise each bar has its own
  // playback level.
  const std::array<float, 2> levels = recording ? std::array<float, 2>{view.capture.level, view.capture.level}
                                                : std::array<float, 2>{view.level_a, view.level_b};
  // Playback's levels are capped at full scale: reaching it is an over, held until clicked.
  if (!recording && (levels[0] >= 1.0f || levels[1] >= 1.0f)) state.meter_clip = true;
  // Handled after the over test, so a click wins within its frame. If the level is still at full
  // scale in the next frame, the light comes on again.
  const ui_core::Response r = row.interact(box, ui_core::Id::global("pitch-toolbar-meter"), ui_core::Sense{true, false, false});
  if (r.clicked) state.meter_clip = false;
  const ui_core::Color normal = recording ? theme.danger : theme.accent;
  const ui_core::Color track = theme.dark ? ui_core::Color::opaque(0x1E, 0x22, 0x2C)
                                          : ui_core::Color::opaque(0xE0, 0xE4, 0xEC);
  const float c = box.center().y;
  // With the present sizes this is 58 - 12 = 46.
  const float w = std::max(box.width() - kMeterInsets, kMeterMinBar);
  // Vertical spans around the centre: -6 to -1.5 and 1.5 to 6. Each bar is 4.5 tall, with 3
  // between them.
  const std::array<std::pair<float, float>, 2> spans{{{c - kMeterOuter, c - kMeterInner}, {c + kMeterInner, c + kMeterOuter}}};
  ui_core::Painter p = row.painter();
  for (std::size_t i = 0; i < 2; ++i) {
    // The finite test has to come first, because clamp would let a NaN through into the
    // rectangle's width. Such a level is drawn as an empty bar.
    const float level = std::isfinite(levels[i]) ? std::clamp(levels[i], 0.0f, 1.0f) : 0.0f;
    const float left = box.min.x + kMeterInset;
    p.rect_filled(ui_core::Rect{{left, spans[i].first}, {left + w, spans[i].second}},
                  ui_core::Radii::same(kMeterRadius), track);
    // A level of 0.5 fills 23 of the 46. A level of 0.01 gives 0.46, which is under the 0.5
    // minimum, so only the track shows.
    const float filled = level * w;
    if (filled > kMeterMinFill) {
      p.rect_filled(ui_core::Rect{{left, spans[i].first}, {left + filled, spans[i].second}},
                    ui_core::Radii::same(kMeterRadius), meter_bar_color(level, normal));
    }
  }
  if (state.meter_clip) {
    // The bars end 6 + 46 = 52 from the box's left, so the light covers 47 to 52 and spans both
    // bars. It is painted last to lie over their fills.
    const float right = box.min.x + kMeterInset + w;
    p.rect_filled(
        ui_core::Rect{{right - kMeterClipLight, c - kMeterOuter}, {right, c + kMeterOuter}},
        ui_core::Radii::same(kMeterRadius), kMeterHot);
    // The tip is attached only while the light is on, since that is when a click has something to
    // clear.
    ui_core::hover_text(row.context(), r, toolbar_text(view, "meter.clip_tip"));
  }
}

// ---- scale helpers ----

bool project_locked(const ViewContext& view, harmony_core::Scale* out) {
  // Locked means that tuning rules exist and their scale is not Chromatic. Without rules, out is
  // left untouched; with a Chromatic scale it is filled although the result is false. Callers must
  // therefore go by the result and not by the scale.
  if (!view.project.project || !view.project.project->tuning.rules) return false;
  const harmony_core::Scale& scale = view.project.project->tuning.rules->scale;
  if (out != nullptr) *out = scale;
  return scale.kind != harmony_core::ScaleKind::Chromatic;
}

velt_pitch_kit::ScaleMask project_scale_mask(const ViewContext& view) {
  // The chromatic mask is both the starting value and the answer for an unlocked project.
  velt_pitch_kit::ScaleMask mask = velt_pitch_kit::chromatic_scale_mask();
  harmony_core::Scale scale;
  if (!project_locked(view, &scale)) return mask;
  // Asks about each pitch class from 0 to 11 with the whole scale passed in, so a custom scale
  // goes through the same path as a named one.
  for (std::uint8_t pc = 0; pc < 12; ++pc) mask.allowed[pc] = harmony_core::scale_contains(scale, harmony_core::PitchClass{pc});
  mask.tonic = static_cast<std::uint8_t>(scale.tonic);
  return mask;
}

void queue_scale(Actions& actions, std::uint8_t tonic, std::uint16_t kind, std::uint16_t mask) {
  // Only appends a request; the project's scale is not touched here. The lock controls use tonic
  // 12, one past the real range of 0 to 11, with kind 0 and mask 0 to ask for an unlock.
  merrow::AppAction::SetScale set;
  set.tonic = tonic;
  set.kind = kind;
  set.custom_mask = mask;
  actions.emplace_back(set);
}

void scale_selects(ui_core::Region& row, const ViewContext& view, ViewState& state,
                   const ShownScale& shown, bool compact, Actions& actions) {
  row.scope(ui_core::Layout::left_to_right(), [&](ui_core::Region& scope) {
    scope.set_spacing(row.spacing());
    // This only dims the selects. They are not disabled, so a choice made while unlocked still
    // queues a scale.
    if (!shown.locked) scope.multiply_opacity(0.6f);
    std::array<velt_kit::SelectItem, 12> tonics{};
    for (std::uint8_t pc = 0; pc < 12; ++pc) tonics[pc].label = merrow::tonic_name(pc);
    // The index must fall within the twelve entries, so a tonic of 12 or more displays entry 0.
    // The shown scale itself is not altered.
    std::size_t tonic_index = shown.tonic < 12 ? shown.tonic : 0;
    velt_kit::Select tonic_select;
    tonic_select.id_salt = "pitch-toolbar-tonic";
    tonic_select = velt_kit::select_popup_width(velt_kit::select_field_width(tonic_select, kTonicFieldWidth), kTonicPopupWidth);
    tonic_select.size = velt_kit::ControlSize::Medium;
    // The new tonic is written to the remembered key first and then queued with the remembered
    // kind and mask.
    if (velt_kit::select_ui(tonic_select, scope, tonic_index, tonics).changed) {
      state.key_tonic = static_cast<std::uint8_t>(tonic_index);
      queue_scale(actions, state.key_tonic, state.key_scale, state.key_mask);
    }

    std::array<velt_kit::SelectItem, 9> kinds{};
    // Stays at 0 when the shown kind is not in the toolbar's list, so the select then displays the
    // first entry.
    std::size_t kind_index = 0;
    for (std::size_t i = 0; i < kinds.size(); ++i)
      kinds[i].label = toolbar_text(view, scale_name_key(kToolbarScaleKinds[i]));
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      if (kToolbarScaleKinds[i] == shown.kind) {
        kind_index = i;
        break;
      }
    }
    velt_kit::Select kind_select;
    kind_select.id_salt = "pitch-toolbar-scale";
    kind_select = velt_kit::select_popup_width(velt_kit::select_field_width(kind_select, compact ? kCompactKindFieldWidth : kKindFieldWidth), kKindPopupWidth);
    kind_select.size = velt_kit::ControlSize::Medium;
    if (velt_kit::select_ui(kind_select, scope, kind_index, kinds).changed) {
      // Takes over the shown tonic, so the remembered key and the queued request agree.
      state.key_tonic = shown.tonic;
      // The index is capped at the last of the nine entries: 8 stays 8, and anything larger
      // becomes 8 instead of reading past the table.
      state.key_scale = kToolbarScaleKinds[std::min<std::size_t>(kind_index, kinds.size() - 1)];
      // A kind picked from this list is queued without a custom mask, so an older mask must not
      // stay in the remembered key.
      state.key_mask = 0;
      queue_scale(actions, shown.tonic, state.key_scale, 0);
    }
  });
}

// ---- widths, texts and commands ----

velt_kit::Button sized(velt_kit::Button b, velt_kit::ControlSize size, velt_kit::IconId icon,
                       bool selected) {
  // The button came in by value, so this edits a copy. That lets calls wrap the result of a button
  // factory directly.
  b.size = size;
  b.leading_icon = icon;
  b.selected = selected;
  return b;
}

}  // namespace

ToolbarWidth toolbar_width_class(float available) {
  ToolbarWidth w;
  // NaN and both infinities give 240, the same as a width that is too small. The comparisons below
  // therefore see a finite number of at least 240.
  w.width = std::isfinite(available) ? std::max(available, kToolbarMinWidth) : kToolbarMinWidth;
  // 1079 is compact and 1080 is not; 1180 is already wide. The two flags can never both be set.
  w.compact = w.width < kCompactBelow;
  w.wide = w.width >= kWideFrom;
  return w;
}

double take_seconds(const ViewContext& view) {
  // The analysed contour's duration is the fallback for each early exit below, and 0 stands in
  // when there is no contour.
  const double shown = view.contour != nullptr ? view.contour->duration : 0.0;
  if (!view.project.project) return shown;
  const merrow_engine::Project& project = *view.project.project;
  const merrow_engine::Clip* clip = merrow_engine::find_clip(project, view.current_clip);
  // The zero test guards the division further down.
  if (clip == nullptr || project.render.sample_rate == 0) return shown;
  for (const merrow_engine::AudioAsset& asset : project.assets) {
    // The clip refers to its asset by id, and the asset's own sample rate is needed to work out
    // the extent.
    if (asset.id != clip->asset) continue;
    const auto extent = merrow_engine::clip_render_extent(*clip, asset.sample_rate, project.render.sample_rate);
    if (!extent) return shown;
    // The extent is counted in frames at the render rate, so 96000 frames at 48000 give 2 seconds.
    return static_cast<double>(extent->end - extent->start) / static_cast<double>(project.render.sample_rate);
  }
  // Reached when no asset in the project carries the clip's asset id.
  return shown;
}

std::string time_text(double seconds) {
  // Negative, NaN and infinite times read as 00:00.00.
  const double t = std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
  // Whole hundredths first, so 59.996 reads 01:00.00 and never 00:60.00.
  const auto hundredths = pcm_core::saturate_cast<std::uint64_t>(std::round(t * 100.0));
  // 6000 hundredths make a minute. 125.5 seconds is 12550, which splits into 2 minutes and a rest
  // of 550, printed as 02:05.50.
  const std::uint64_t minutes = std::min<std::uint64_t>(hundredths / 6000, 0xFFFFFFFFu);
  // Uses the uncapped quotient, so the rest stays between 0 and 5999 even when the printed minutes
  // are capped.
  const std::uint64_t rest = hundredths - (hundredths / 6000) * 6000;
  return fmt::format("{:02}:{:02}.{:02}", minutes, rest / 100, rest % 100);
}

ShownScale shown_scale(const ViewContext& view, ViewState& state) {
  // While unlocked this returns the remembered key; while locked it returns the project's scale
  // and also copies it into the remembered key. That is how unlocking and locking again brings
  // back the same tonic and kind.
  ShownScale shown;
  harmony_core::Scale scale;
  shown.locked = project_locked(view, &scale);
  if (!shown.locked) {
    shown.tonic = state.key_tonic;
    shown.kind = state.key_scale;
    shown.mask = state.key_mask;
    return shown;
  }
  shown.tonic = static_cast<std::uint8_t>(scale.tonic);
  shown.kind = static_cast<std::uint16_t>(scale.kind);
  shown.mask = scale.custom_mask;
  // The tonic is remembered for a custom scale too, unlike the kind and mask below.
  state.key_tonic = shown.tonic;
  // With a custom scale the remembered kind and mask stay at the last other scale seen or picked,
  // while the returned value still reports the custom one.
  if (shown.kind != kCustomKind) {
    state.key_scale = shown.kind;
    state.key_mask = shown.mask;
  }
  return shown;
}

std::optional<merrow::CompanionCommand> companion_command(std::uint8_t outcome, const ViewContext& view,
                                                          std::uint64_t preset_value) {
  using Kind = merrow::CompanionCommand::Kind;
  merrow::CompanionCommand c;
  // The commands address the current track by its identifier; the rescan case below clears it
  // again.
  c.track_id = view.current_track.uuid.bytes;
  switch (outcome) {
    case 0: c.kind = Kind::AttachOpen; break;
    case 1: c.kind = Kind::OpenEditor; break;
    case 2: c.kind = Kind::CloseEditor; break;
    case 3:
      c.kind = Kind::SetBypass;
      // Queues an explicit target, the opposite of the state shown now, so the command carries the
      // wanted value and not a request to flip.
      c.bypass = !companion_button_state(view).bypassed;
      break;
    case 4: c.kind = Kind::Detach; break;
    case 5:
      c.kind = Kind::LoadPreset;
      // Undoes the packing of companion_preset_value: the list id is in the upper 32 bits, the
      // index in the lower. 8589934597 is 2 x 2^32 + 5, so list 2, index 5.
      c.preset_list = preset_value >> 32;
      c.preset_index = static_cast<std::uint32_t>(preset_value & 0xFFFFFFFFu);
      break;
    case 7: c.kind = Kind::RefreshPresets; break;
    case 8:
      c.kind = Kind::Rescan;
      // A rescan belongs to no track, so both the identifier and the flag are cleared.
      c.track_id = {};
      c.has_track = false;
      break;
    default: return std::nullopt;  // 6, 9 and above queue nothing
  }
  return c;
}

std::optional<std::string> detected_key_line_text(const ViewContext& view) {
  // An empty result makes the popover leave out the whole detected-key section, its apply button
  // included.
  if (view.contour == nullptr) return std::nullopt;
  const merrow_engine::ContourKey& key = view.contour->key;
  std::optional<merrow_engine::ContourKeyCandidate> chosen = key.best;
  // The first candidate stands in when no best key was settled on.
  if (!chosen && !key.candidates.empty()) chosen = key.candidates.front();
  if (!chosen) return std::nullopt;
  // A confidence that is not finite prints as 0%, and one outside 0 to 1 is brought to the nearer
  // end.
  const double confidence =
      std::isfinite(key.confidence) ? std::clamp(static_cast<double>(key.confidence), 0.0, 1.0) : 0.0;
  // Rounded, not cut off: 0.876 prints as 88.
  const auto pct = pcm_core::saturate_cast<std::uint32_t>(std::round(confidence * 100.0));
  return fmt::format(
      "{}: {} ({}%)", toolbar_text(view, "scale.detected"),
      merrow::key_text(view.language, chosen->tonic, static_cast<std::uint8_t>(chosen->mode)), pct);
}

ui_core::Color meter_bar_color(float level, ui_core::Color normal) {
  // Cleans the level itself, so callers may pass a raw reading.
  const float l = std::isfinite(level) ? std::clamp(level, 0.0f, 1.0f) : 0.0f;
  // The test is strict: 0.92 keeps the normal colour. This shade is separate from the held clip
  // light, which needs a playback level of 1.0.
  return l > 0.92f ? kMeterHot : normal;
}

// ---- transport ----

void transport_bar(ui_core::Region& row, const ViewContext& view, ViewState& state,
                   const ToolbarWidth& width, Actions& actions) {
  const velt_kit::Theme theme = velt_kit::theme_for_ui(row);
  // Governs play, stop, loop and the A/B switch. Recording does not depend on it.
  const bool enabled = view.player_enabled;

  const std::string_view play_label =
      toolbar_text(view, view.playing ? "transport.pause" : "transport.play");
  // The minimum width keeps the controls to the right in place when the label changes between play
  // and pause, as long as both labels fit in it.
  velt_kit::Button play = velt_kit::button_min_width(velt_kit::button_primary(play_label), width.compact ? kCompactPlayMinWidth : kPlayMinWidth);
  play = sized(play, velt_kit::ControlSize::Medium, view.playing ? 105 : 104, false);
  const ui_core::Response play_r = velt_studio_kit::enabled_button(row, enabled, play);
  if (enabled) {
    ui_core::hover_text(row.context(), play_r, with_key_cap(play_label, "Space"));
  } else if (!view.playback_error.empty()) {
    // A greyed control takes no hover of its own: say why playback is unavailable anyway.
    ui_core::Response why = play_r;
    // The pointer may have no position, in which case the copied response counts as not hovered.
    // Only the copy is changed; the click test below uses the original.
    const std::optional<ui_core::Vec2> pointer = row.context().pointer_latest_position();
    why.hovered = pointer && play_r.rect.contains(*pointer);
    ui_core::hover_text(row.context(), why, view.playback_error);
  }
  // Tested again here, so a disabled button queues nothing whatever its response says. Stop, loop
  // and the A/B switch repeat the same check.
  if (enabled && play_r.clicked) {
    if (view.playing) actions.emplace_back(merrow::AppAction::Pause{});
    else actions.emplace_back(merrow::AppAction::Play{});
  }

  // Held in a local because the icon button is given only a view of the text.
  const std::string stop_tip = with_key_cap(toolbar_text(view, "transport.stop"), "Enter");
  if (velt_studio_kit::enabled_icon_button(
          row, enabled, toolbar_icon_button(stop_tip, 106, velt_kit::ControlSize::Medium))
          .clicked &&
      enabled)
    actions.emplace_back(merrow::AppAction::Stop{});
  const std::string loop_tip = with_key_cap(toolbar_text(view, "transport.loop"), "L");
  if (velt_studio_kit::enabled_icon_button(
          row, enabled,
          toolbar_icon_button(loop_tip, 112, velt_kit::ControlSize::Medium, view.loop_enabled))
          .clicked &&
      enabled)
    actions.emplace_back(merrow::AppAction::ToggleLoop{});

  // Record stays usable without a player.
  bool record = false;
  // Tested before the compact case, so a running capture shows its label and elapsed time on a
  // narrow row too.
  if (view.capture.active) {
    const std::string label = fmt::format("{} {}", toolbar_text(view, "transport.stop_record"),
                                          time_text(view.capture.seconds));
    record =
        velt_kit::button_ui(
            sized(velt_kit::button_tinted(label), velt_kit::ControlSize::Medium, 106, false), row)
            .clicked;
  } else if (width.compact) {
    record = velt_kit::icon_button_ui(toolbar_icon_button(toolbar_text(view, "transport.record"),
                                                          119, velt_kit::ControlSize::Medium),
                                      row)
                 .clicked;
  } else {
    const ui_core::Response r = velt_kit::button_ui(
        sized(velt_kit::button_secondary(toolbar_text(view, "transport.record")),
              velt_kit::ControlSize::Medium, 119, false),
        row);
    // The longer hint about the microphone is given only with this full-width form.
    ui_core::hover_text(row.context(), r, toolbar_text(view, "export.mic_hint"));
    record = r.clicked;
  }
  // One action both starts and stops, so the three button forms need only report a click.
  if (record) actions.emplace_back(merrow::AppAction::ToggleRecording{});

  time_readout(row, view, width.compact, theme);

  // The A/B switch: the segment shown follows the compare flag again next frame.
  std::size_t segment = view.compare ? 0 : 1;
  const std::array<velt_kit::Segment, 2> segments{
      velt_kit::Segment{toolbar_text(view, "transport.original"), 230, true},
      velt_kit::Segment{toolbar_text(view, "transport.edited"), 230, true}};
  velt_kit::SegmentedControl ab = velt_kit::segmented_width(velt_kit::SegmentedControl{}, width.compact ? kCompactCompareWidth : kCompareWidth);
  ab.id = "pitch-toolbar-ab";
  ab.size = velt_kit::ControlSize::Medium;
  bool switched = false;
  // A scope of its own keeps disable from reaching the level meter, which is laid out after it in
  // the same row.
  row.scope(ui_core::Layout::left_to_right(), [&](ui_core::Region& scope) {
    if (!enabled) scope.disable();
    switched = velt_kit::segmented_control_ui(ab, scope, segment, segments).changed;
  });
  // The action carries no target segment; it asks for a switch away from the current side.
  if (switched && enabled) actions.emplace_back(merrow::AppAction::SwitchCompare{});

  // Clip detection happens inside the meter, so the light can be set only on a row wide enough to
  // draw it.
  if (width.wide) level_meter(row, view, state, theme);
}

// ---- the scale group and popover ----

void toolbar_scale_group(ui_core::Region& row, const ViewContext& view, ViewState& state,
                         bool compact, Actions& actions) {
  // Taken once, before the controls below can alter the remembered key, so they all work from the
  // same scale within a frame.
  const ShownScale shown = shown_scale(view, state);
  const velt_kit::IconId lock_icon = shown.locked ? 137 : 138;
  bool lock_clicked = false;
  if (compact) {
    lock_clicked = velt_kit::icon_button_ui(
                       toolbar_icon_button(toolbar_text(view, "scale.lock_tip"), lock_icon,
                                           velt_kit::ControlSize::Medium, shown.locked),
                       row)
                       .clicked;
  } else {
    const ui_core::Response r =
        velt_kit::button_ui(sized(velt_kit::button_ghost(toolbar_text(view, "scale.label")),
                                  velt_kit::ControlSize::Medium, lock_icon, shown.locked),
                            row);
    ui_core::hover_text(row.context(), r, toolbar_text(view, "scale.lock_tip"));
    lock_clicked = r.clicked;
  }
  if (lock_clicked) {
    // Unlocking sends the out-of-range tonic 12; locking sends the remembered key.
    if (shown.locked) queue_scale(actions, 12, 0, 0);
    else queue_scale(actions, state.key_tonic, state.key_scale, state.key_mask);
  }

  scale_selects(row, view, state, shown, compact, actions);

  const ui_core::Response custom = velt_kit::icon_button_ui(
      toolbar_icon_button(toolbar_text(view, "scale.custom_popover_tip"), 123,
                          velt_kit::ControlSize::Medium, shown.locked && shown.kind == kCustomKind),
      row);
  // The toggle, the Escape check and the drawing call must use the same id to mean the same popup.
  const ui_core::Id popover = ui_core::Id::global("pitch-custom-scale-popover");
  ui_core::Context& ctx = row.context();
  // Comes before the drawing call, so that call already sees the new open or closed state.
  if (custom.clicked) toggle_popup(ctx, popover);
  // Escape closes it, as it closes a select's list.
  if (ctx.is_popup_open(popover) && ctx.consume_escape()) ctx.close_popup(popover);
  (void)ui_core::show_popup_below(
      ctx, popover, popup_anchor(ctx, custom.rect, kPopoverWidth), [&](ui_core::Region& area) {
        const velt_kit::Theme theme = velt_kit::theme_for_ui(area);
        ui_core::Painter painter = area.painter();
        // The card lies beneath the body, but its height is known only once the body has been laid
        // out. Reserving its place in the paint order first lets it be filled in afterwards
        // without covering the content.
        const ui_core::ShapeSlot card = painter.reserve_slot();
        const ui_core::Vec2 origin = area.max_rect().min;
        // Between 308 and 332 wide: margins 8 and 6 around the body.
        ui_core::Region body = area.child(
            ui_core::Layout::top_down(),
            ui_core::Rect{origin + ui_core::Vec2{kPopoverInsetX, kPopoverInsetY},
                          origin + ui_core::Vec2{kPopoverInsetX + kPopoverBodyWidth,
                                                 kPopoverInsetY + kPopoverBodyMaxHeight}});
        body.set_spacing({kPopoverGap, kPopoverGap});
        scale_popover_body(body, view, state, shown.locked, actions);
        // The width is fixed at 324; the height runs to the bottom of the body's content plus the
        // 6 margin.
        const ui_core::Rect used{origin, ui_core::Vec2{origin.x + kPopoverWidth,
                                                       body.used_rect().max.y + kPopoverInsetY}};
        painter.fill_slot(card, [&](ui_core::Painter& p) {
          p.rect_filled(used, ui_core::Radii::same(kPopoverRadius), theme.surface_raised);
          p.rect_stroke(used, ui_core::Radii::same(kPopoverRadius),
                        ui_core::Stroke{1.0f, theme.border}, ui_core::StrokeKind::inside);
        });
        // Claims the card with its margins, since the body was placed as a child and covers only
        // the inner part.
        area.allocate_rect(used);
      });

  bool snap_clicked = false;
  if (compact) {
    snap_clicked = velt_kit::icon_button_ui(
                       toolbar_icon_button(toolbar_text(view, "scale.snap_tip"), 217,
                                           velt_kit::ControlSize::Medium, state.scale_snap),
                       row)
                       .clicked;
  } else {
    const ui_core::Response r =
        velt_kit::button_ui(sized(velt_kit::button_secondary(toolbar_text(view, "scale.snap")),
                                  velt_kit::ControlSize::Medium, 217, state.scale_snap),
                            row);
    ui_core::hover_text(row.context(), r, toolbar_text(view, "scale.snap_tip"));
    snap_clicked = r.clicked;
  }
  // Snap is flipped directly in the view state, without an action. The guard lets that happen once
  // per frame, as a second flip in the same frame would cancel the first.
  if (snap_clicked && first_time_this_frame(row.context(), ui_core::Id::global("pitch-toolbar-snap")))
    state.scale_snap = !state.scale_snap;
}

void scale_popover_body(ui_core::Region& region, const ViewContext& view, ViewState& state,
                        bool locked, Actions& actions) {
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  // The toggle writes into this local copy through the pointer. The lock itself changes only
  // through the queued action, so the next call starts again from the locked argument.
  bool checked = locked;
  velt_kit::Toggle lock;
  lock.label = toolbar_text(view, "scale.lock_enable");
  lock.value = &checked;
  if (velt_kit::toggle_ui(lock, region).changed) {
    if (checked) queue_scale(actions, state.key_tonic, state.key_scale, state.key_mask);
    else queue_scale(actions, 12, 0, 0);
  }
  // Shows the project's own scale, and the chromatic mask while unlocked; the remembered key is
  // not drawn here.
  const velt_pitch_kit::ScaleRibbon ribbon = velt_pitch_kit::scale_ribbon_height(
      velt_pitch_kit::scale_ribbon(ui_core::Id::global("pitch-popover-scale-ribbon"), project_scale_mask(view)), kRibbonHeight);
  const velt_pitch_kit::RibbonClick click = velt_pitch_kit::scale_ribbon_ui(ribbon, region);
  // An index outside the twelve pitch classes is dropped before it can reach the action.
  if (click.clicked && click.index < 12) actions.emplace_back(merrow::AppAction::TogglePitchClass{click.index});

  const std::optional<std::string> line = detected_key_line_text(view);
  if (!line) return;
  velt_kit::dialog_separator_ui(region, theme);
  region.horizontal([&](ui_core::Region& row) {
    const velt_kit::TextLayout laid = velt_kit::layout_single_line(row.context(), *line, ui_core::FontId{kKeyLineFont});
    const ui_core::Rect r = row.allocate(laid->size);
    velt_kit::paint_laid_out_text(row.painter(), laid, r.min, theme.accent_strong);
    // Takes what is left of the line after the text and fills it from the right, which puts the
    // button at the right edge.
    ui_core::Region right = row.child(ui_core::Layout::right_to_left());
    if (velt_kit::button_ui(velt_kit::button_secondary(toolbar_text(view, "action.apply_key")),
                            right)
            .clicked) {
      actions.emplace_back(merrow::AppAction::ApplyKey{});
      row.context().close_open_popup();
    }
    // The button was laid out in a child region, so its space must be claimed in the row as well.
    row.allocate_rect(right.used_rect());
  });
}

// ---- the companion button ----

CompanionButtonState companion_button_state(const ViewContext& view) {
  // Built up in layers: the project's stored slot first, then the services record, then the live
  // entry for the current track. Later layers win where they have something to say.
  CompanionButtonState b;
  const merrow_engine::VocalPluginSlot* slot = view.plugin_state ? &*view.plugin_state : nullptr;
  if (slot != nullptr) {
    // An empty name does not overwrite, so the default stays in place. The live entry below
    // follows the same rule.
    if (!slot->plugin_name.empty()) b.plugin_name = slot->plugin_name;
    if (slot->preset_name) b.current_preset = *slot->preset_name;
    b.attached = true;
    b.bypassed = slot->bypassed;
  }
  const merrow_engine::PluginServicesView* services = view.companion;
  // Without services a stored slot still counts as attached, while the installed and scanning
  // flags keep their defaults.
  if (services == nullptr) return b;
  b.installed = services->companion_known;
  b.scanning = services->discovery_running;
  // The general catalogue serves until the track's own insert brings a list that is not empty.
  b.presets = services->catalogue;
  if (services->status_text) b.status_text = *services->status_text;
  const auto entry = services->tracks.find(view.current_track);
  if (entry == services->tracks.end()) return b;
  const merrow_engine::TrackInsertView& insert = entry->second;
  if (!insert.plugin_name.empty()) b.plugin_name = insert.plugin_name;
  if (insert.preset_name) b.current_preset = *insert.preset_name;
  if (!insert.presets.empty()) b.presets = insert.presets;
  // A load error on this track takes the place of the general status text.
  if (insert.load_error) b.status_text = *insert.load_error;
  b.attached = true;
  // Overrides the stored slot without a condition, so the live insert decides when the two differ.
  b.bypassed = insert.bypassed;
  b.editor_open = insert.editor_open;
  return b;
}

std::uint64_t companion_preset_value(const merrow_engine::PluginPresetInfo& preset) {
  // The list id is narrowed to 32 unsigned bits before widening, so a negative id fills only the
  // upper half after the shift and cannot disturb the index. companion_command takes the value
  // apart again.
  return std::uint64_t{static_cast<std::uint32_t>(preset.list_id)} << 32 | (preset.index & 0xFFFFFFFFu);
}

void companion_toolbar_button(ui_core::Region& row, const ViewContext& view, float toolbar_width,
                              Actions& actions) {
  const CompanionButtonState state = companion_button_state(view);
  // Kept in the context between frames so a steady frame reuses the buffer; the entries borrow
  // the names of the frame's services record.
  struct PresetEntries {
    std::vector<velt_studio_kit::PresetEntry> entries;
  };
  std::vector<velt_studio_kit::PresetEntry>& entries =
      row.context().scratch<PresetEntries>().entries;
  // The buffer still holds the last frame's entries, whose borrowed names belong to that frame, so
  // it must be emptied before it is filled again.
  entries.clear();
  for (const merrow_engine::PluginPresetInfo& p : state.presets)
    entries.push_back({p.name, p.category, companion_preset_value(p), p.is_user});

  const velt_kit::PresetMenuTexts texts = velt_kit::preset_menu_texts("pitch-toolbar-tessarynth", view.language);
  velt_studio_kit::PresetMenu menu = velt_studio_kit::preset_menu_width(velt_studio_kit::preset_menu_new(texts), kPresetMenuWidth);
  menu.inline_layout = true;
  menu.installed = state.installed;
  menu.plugin_name = state.plugin_name;
  menu.attached = state.attached;
  menu.bypassed = state.bypassed;
  menu.rack_open = state.editor_open;
  menu.scanning = state.scanning;
  menu.status_text = state.status_text;
  menu.entries = entries;
  // The label shows only on a wide row beside a list.
  if (state.current_preset && toolbar_width >= kPresetNameFrom && !entries.empty()) menu.current_preset = state.current_preset;
  const velt_studio_kit::PresetMenuAction outcome = velt_studio_kit::preset_menu_ui(menu, row);
  // Outcome codes without a command give an empty result, and then nothing is queued.
  if (auto command = companion_command(static_cast<std::uint8_t>(outcome.code), view, outcome.value))
    actions.emplace_back(merrow::AppAction::RunCompanionCommand{*command});
}

// ---- the toolbar ----

void show_toolbar(ui_core::Region& region, const ViewContext& view, ViewState& state,
                  Actions& actions) {
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  const ui_core::Rect avail = region.available_rect();
  // The band takes the full available width, however wide the row inside it turns out.
  const ui_core::Rect frame{avail.min,
                            {avail.max.x, avail.min.y + kToolbarRowHeight + kBandInsets}};
  // Painted before the controls so that they appear on top of it.
  region.painter().rect_filled(frame, ui_core::Radii{}, theme.surface);
  const ui_core::Rect inner{frame.min + ui_core::Vec2{kBandInsetX, kBandInsetY},
                            frame.max - ui_core::Vec2{kBandInsetX, kBandInsetY}};
  // Judged after the insets: a region 1100 wide leaves 1076, which is compact.
  const ToolbarWidth width = toolbar_width_class(inner.width());
  // Uses the class's width and not the inner one, so in a region narrower than 264 the row keeps
  // its minimum of 240 and extends past the band's inset.
  ui_core::Region row = region.child(
      ui_core::Layout::left_to_right(),
      ui_core::Rect{inner.min, {inner.min.x + width.width, inner.min.y + kToolbarRowHeight}},
      ui_core::Id::global("pitch-toolbar"));
  row.set_spacing({width.compact ? kCompactRowGap : kRowGap, kRowGapY});
  row.set_interact_height(kToolbarRowHeight);
  transport_bar(row, view, state, width, actions);
  (void)velt_kit::toolbar_separator_ui(row);
  toolbar_scale_group(row, view, state, width.compact, actions);
  // Created after the scale group, so it gets the space that is left and fills it from the right
  // edge.
  ui_core::Region right = row.child(ui_core::Layout::right_to_left());
  right.set_spacing({kRightGap, kRightGap});
  companion_toolbar_button(right, view, width.width, actions);
  row.allocate_rect(right.used_rect());
  // Claims the whole band at its fixed height, so what the caller lays out next starts below it.
  region.allocate_rect(frame);
}

}  // namespace merrow_views
