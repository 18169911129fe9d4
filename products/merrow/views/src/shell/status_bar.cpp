// The status bar (busy state, the hovered note or the key, and the engine facts) and the
// floating toast of the current notice.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "merrow-views/shell/app_texts.hpp"
#include "merrow-views/shell/root_layout.hpp"
#include "pcm-core/numeric.hpp"
#include "ui-core/area.hpp"
#include "ui-core/painter.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/texts/texts.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/containers.hpp"
#include "velt-kit/widgets/modal.hpp"
#include "velt-pitch-kit/view/pitch_names.hpp"

namespace merrow_views {

namespace me = merrow_engine;

namespace {

inline constexpr velt_kit::IconId kCloseIcon = 76;

// The toast stays 5 s, fading out over its last 0.35 s down to 0.15.
constexpr float kToastSeconds = 5.0f, kToastFadeSeconds = 0.35f, kToastFaintest = 0.15f;
// Its width: the screen beside the page less 48, kept between 240 and 520.
constexpr float kToastMargin = 48.0f, kToastMinWidth = 240.0f, kToastMaxWidth = 520.0f;
// It floats 42 above the bottom, or 38 above the lane (its height kept to 132..200) when shown.
constexpr float kToastLift = 42.0f, kToastLiftOverLane = 38.0f;
constexpr float kToastLaneMinHeight = 132.0f, kToastLaneMaxHeight = 200.0f;  // the lane's clamp
// Inside: margins 12 left, 8 right and top, 9 bottom; the dot's 8 cell, the text and the
// close button 8 apart; the text at 12.5, a line at least 18, the row at least 22.
constexpr float kToastInsetLeft = 12.0f, kToastInsetRight = 8.0f, kToastInsetTop = 8.0f, kToastInsetBottom = 9.0f;
// The sum of kToastInsetLeft and kToastInsetRight, 12 + 8; it must follow them.
constexpr float kToastInsetsX = 20.0f;  // left and right together
// The row has three items and so two gaps: kToastGaps is twice kToastGap.
constexpr float kToastGap = 8.0f, kToastGaps = 16.0f;
constexpr float kCloseWidth = 24.0f;  // a small icon button
// A floor for the text's width. The narrowest toast leaves 240 - 20 - 8 - 16 - 24 = 172, so the
// floor matters only if the sizes above change.
constexpr float kMinTextRoom = 10.0f;
constexpr float kToastFont = 12.5f;
constexpr float kToastLineHeight = 18.0f, kToastRowHeight = 22.0f, kToastLineGrow = 4.0f;
constexpr float kDotCellWidth = 8.0f, kDotRadius = 4.0f;
constexpr std::uint8_t kToastRadius = 10;
constexpr std::int8_t kToastShadowY = 6;
constexpr std::uint8_t kToastShadowBlur = 18;
// The kind's line along the bottom: inset 10 across, 1.5 thick, 2 above the edge; only on a
// toast wider than the line's insets.
constexpr float kLineInset = 10.0f, kLineThickness = 1.5f, kLineLift = 2.0f, kLineMinToast = 21.0f;
constexpr std::uint8_t kLineRadius = 1;

// Rounds to the nearest whole number before converting, so 87.6 becomes 88 and not 87.
std::uint32_t rounded_u32(double value) { return pcm_core::saturate_cast<std::uint32_t>(std::round(value)); }

// The ids drawn every frame, hashed once.
const ui_core::Id kStatusTextsId = ui_core::Id::global("merrow-status-texts");
const ui_core::Id kStatusPanelId = ui_core::Id::global("merrow-status-panel");
const ui_core::Id kStatusId = ui_core::Id::global("merrow-status");
const ui_core::Id kToastId = ui_core::Id::global("pitch-floating-toast");

std::string_view status_bar_text(const ViewContext& view, std::string_view key) {
  return merrow::app_text(view.language, key);
}

// Describes the note under the pointer: name, cents, frequency, length, gain and formant. Gives
// nothing when no note is hovered or its id is no longer in the contour, and the message then
// falls back to key and scale.
std::optional<std::string> hovered_note_text(const ViewContext& view, const ViewState& state) {
  if (!state.hovered_note || view.contour == nullptr) return std::nullopt;
  for (const me::ContourNote& note : view.contour->notes) {
    if (note.id != *state.hovered_note) continue;
    const float pitch = note.target_pitch;
    const velt_pitch_kit::PitchName name = velt_pitch_kit::pitch_name(pitch, note_spelling(view));
    // The project's concert pitch, or 440 Hz without a project.
    const double reference = view.project.project ? view.project.project->tuning.concert_pitch.hz() : 440.0;
    // Equal temperament around note 69, which sounds at the reference itself. With 440 Hz, pitch
    // 81 gives 2^(12/12) * 440 = 880 Hz and pitch 57 gives 220 Hz.
    const double hz = std::exp2((static_cast<double>(pitch) - 69.0) / 12.0) * reference;
    // Note times are in seconds, so a note from 1.5 to 1.75 shows as 250 ms.
    const std::uint32_t ms = rounded_u32((note.end - note.start) * 1000.0);
    // The two gains add up first and the sum is then held to -24..12 dB: 10 + 6 shows as +12.0 dB.
    const float gain = std::clamp(note.level_offset_db + note.gain_db, -24.0f, 12.0f);
    const float formant = note.formant_semitones + note.formant_offset;
    return fmt::format("{} {:+}\u00A2 \u00B7 {:.1f} Hz \u00B7 {} ms \u00B7 {:+.1f} dB \u00B7 {:+.1f} st", name.name,
                       name.cents, hz, ms, gain, formant);
  }
  return std::nullopt;
}

std::optional<std::string> detected_key_text(const ViewContext& view) {
  if (view.contour == nullptr) return std::nullopt;
  const me::ContourKey& key = view.contour->key;
  std::optional<me::ContourKeyCandidate> chosen = key.best;
  // Without a settled best key the first candidate stands in; with neither there is no key text.
  if (!chosen && !key.candidates.empty()) chosen = key.candidates.front();
  if (!chosen) return std::nullopt;
  // A confidence that is not finite shows as 0%, and others are held to 0..1 first: 0.87 gives
  // 87%.
  const double confidence = std::isfinite(key.confidence) ? std::clamp(static_cast<double>(key.confidence), 0.0, 1.0) : 0.0;
  return fmt::format("{} ({}%)", merrow::key_text(view.language, chosen->tonic, static_cast<std::uint8_t>(chosen->mode)),
                     rounded_u32(confidence * 100.0));
}

std::optional<std::string> project_scale_text(const ViewContext& view) {
  if (!view.project.project || !view.project.project->tuning.rules) return std::nullopt;
  const harmony_core::Scale& scale = view.project.project->tuning.rules->scale;
  // A chromatic scale counts as no scale, so the message uses its own "chromatic" wording instead.
  if (scale.kind == harmony_core::ScaleKind::Chromatic) return std::nullopt;
  return fmt::format("{} {}", merrow::tonic_name(static_cast<std::uint8_t>(scale.tonic)),
                     status_bar_text(view, scale_name_key(static_cast<std::uint16_t>(scale.kind))));
}

ui_core::Color kind_color(merrow::NoticeKind kind, const velt_kit::Theme& theme) {
  switch (kind) {
    case merrow::NoticeKind::Success: return ui_core::Color::opaque(52, 211, 153);
    case merrow::NoticeKind::Warning: return ui_core::Color::opaque(251, 191, 36);
    case merrow::NoticeKind::Error: return ui_core::Color::opaque(248, 113, 113);
    case merrow::NoticeKind::Neutral: break;
  }
  // Neutral notices, and a value outside the enum, take the theme's accent.
  return theme.accent;
}

// Scales a base alpha by the toast's opacity: 238 at the faintest 0.15 is 35.7, rounded to 36.
std::uint8_t alpha_of(float base, float opacity) {
  return static_cast<std::uint8_t>(std::clamp(std::round(base * opacity), 0.0f, 255.0f));
}

// A take still being loaded has no detector and no notes yet.
bool loading_take(const ViewContext& view) {
  const bool loading = view.status == merrow::AppStatus::LoadingDemo || view.status == merrow::AppStatus::Importing ||
                       view.status == merrow::AppStatus::Analyzing;
  // Loading while notes already exist, as when a take is analysed again, does not count, so the
  // old take's facts stay in view.
  return loading && (view.contour == nullptr || view.contour->notes.empty());
}

// What the status bar's two texts are made of; equal inputs give equal texts.
struct InfoInputs {
  bool loading = false;
  merrow::DetectorChoice detector = merrow::DetectorChoice::SwiftF0;
  std::uint32_t sample_rate = 0;
  std::size_t notes = 0;
  double zoom = 0.0;
  velt_kit::Language language = velt_kit::Language::en;
  // Compares every field. A zoom that is not a number differs even from itself, so the text would
  // then be rebuilt in each frame.
  bool operator==(const InfoInputs&) const = default;
};

// The values the message is compared by. Anything newly shown in status_message_text needs a field
// here, or a change to it would leave the old text standing.
struct MessageInputs {
  merrow::AppStatus status = merrow::AppStatus::Ready;
  float progress = 0.0f;
  bool preparing_original = false;
  float original_progress = 0.0f;
  velt_kit::Language language = velt_kit::Language::en;
  bool hovered = false;
  float pitch = 0.0f;
  double length = 0.0;
  float gain = 0.0f;
  float formant = 0.0f;
  double reference = 0.0;
  bool has_key = false;
  std::uint8_t tonic = 0;
  std::uint8_t mode = 0;
  float confidence = 0.0f;
  bool has_scale = false;
  std::uint8_t scale_tonic = 0;
  std::uint16_t scale_kind = 0;
  bool operator==(const MessageInputs&) const = default;
};

// Collects the values behind status_info_text. The raw zoom is compared, so a change too small to
// alter the shown percentage still rebuilds the text.
InfoInputs info_inputs(const ViewContext& view, const ViewState& state) {
  return InfoInputs{loading_take(view), view.detector, view.project.project ? view.project.project->render.sample_rate : 0u,
                    view.contour != nullptr ? view.contour->notes.size() : 0, state.canvas.zoom, view.language};
}

// Follows the order of precedence in status_message_text and returns as soon as the winning case
// is filled in. Fields of the other cases keep their defaults, so a change to something not on
// display does not rebuild the text.
MessageInputs message_inputs(const ViewContext& view, const ViewState& state) {
  MessageInputs in;
  in.status = view.status;
  in.progress = view.progress;
  in.language = view.language;
  // While the program is busy, only status, progress and language count.
  if (view.status != merrow::AppStatus::Ready) return in;
  in.preparing_original = view.preparing_original;
  if (view.preparing_original) {
    in.original_progress = view.original_progress;
    return in;
  }
  const me::Project* project = view.project.project.get();
  if (project) in.reference = project->tuning.concert_pitch.hz();
  if (state.hovered_note && view.contour != nullptr) {
    for (const me::ContourNote& note : view.contour->notes) {
      if (note.id != *state.hovered_note) continue;
      in.hovered = true;
      in.pitch = note.target_pitch;
      in.length = note.end - note.start;
      // The unclamped sum is compared while the text shows the clamped one, so a change beyond the
      // limits rebuilds an equal text, which does no harm.
      in.gain = note.level_offset_db + note.gain_db;
      in.formant = note.formant_semitones + note.formant_offset;
      return in;
    }
  }
  if (view.contour != nullptr) {
    const me::ContourKey& key = view.contour->key;
    // The same choice as in detected_key_text; the two must stay in step, or the comparison would
    // watch another key than the one shown.
    std::optional<me::ContourKeyCandidate> chosen = key.best;
    if (!chosen && !key.candidates.empty()) chosen = key.candidates.front();
    if (chosen) {
      in.has_key = true;
      in.tonic = static_cast<std::uint8_t>(chosen->tonic);
      in.mode = static_cast<std::uint8_t>(chosen->mode);
      in.confidence = key.confidence;
    }
  }
  if (project && project->tuning.rules) {
    // Set for a chromatic scale too, although the text leaves that one out.
    in.has_scale = true;
    in.scale_tonic = static_cast<std::uint8_t>(project->tuning.rules->scale.tonic);
    in.scale_kind = static_cast<std::uint16_t>(project->tuning.rules->scale.kind);
  }
  return in;
}

// The texts of the last frame, kept in the context's memory: a steady frame neither formats
// nor allocates them again.
struct StatusTexts {
  // Empty until the first frame, so the first comparison always differs, even when the inputs
  // equal their defaults.
  std::optional<InfoInputs> info_inputs;
  std::string info;
  std::optional<MessageInputs> message_inputs;
  std::string message;
};

// Finds this context's cache or creates it on first use. The memory holds a shared pointer, so
// changes made through the reference are seen in the next frame.
StatusTexts& status_texts(ui_core::Context& ctx) {
  const ui_core::Id id = kStatusTextsId;
  std::shared_ptr<StatusTexts> texts = ctx.memory().get<std::shared_ptr<StatusTexts>>(id).value_or(nullptr);
  if (!texts) {
    texts = std::make_shared<StatusTexts>();
    ctx.memory().insert(id, texts);
  }
  return *texts;  // the memory holds it for the context's life
}

}  // namespace

// Picks one message by precedence: a busy status, then the original mix being prepared, then the
// hovered note, then scale and key, and at last the plain ready text. message_inputs has to follow
// the same order.
std::string status_message_text(const ViewContext& view, const ViewState& state) {
  const auto with_progress = [&](std::string_view key, float progress) {
    std::string busy(status_bar_text(view, key));
    // Progress of 0.001 or less shows the status alone, without a percentage; 0.42 adds 42 percent
    // after the dot.
    if (progress > 0.001f) {
      busy += " \u00B7 ";
      busy += velt_kit::format_percent(view.language, rounded_u32(static_cast<double>(progress) * 100.0));
    }
    return busy;
  };
  if (view.status != merrow::AppStatus::Ready) return with_progress(merrow::app_status_key(view.status), view.progress);
  // Compare pressed before the original mix was made: what plays meanwhile is the edited mix.
  if (view.preparing_original) return with_progress("status.preparing_original", view.original_progress);
  if (auto note = hovered_note_text(view, state)) return *note;
  const std::optional<std::string> key = detected_key_text(view);
  const std::optional<std::string> scale = project_scale_text(view);
  // Project scale and detected key stand side by side when both exist. A key alone is shown after
  // the "chromatic" label, since no other scale is set.
  if (scale && key) {
    return fmt::format("{}: {} \u00B7 {}: {}", status_bar_text(view, "scale.label"), *scale,
                       status_bar_text(view, "scale.detected"), *key);
  }
  if (scale) return fmt::format("{}: {}", status_bar_text(view, "scale.label"), *scale);
  if (key)
    return fmt::format("{} \u00B7 {}: {}", status_bar_text(view, "scale.chromatic"),
                       status_bar_text(view, "scale.detected"), *key);
  return std::string(status_bar_text(view, "status.ready"));
}

std::string status_info_text(const ViewContext& view, const ViewState& state) {
  // Divided as a double to keep the fraction: 44100 gives 44.1 kHz. Without a project the rate
  // shows as 0.0.
  const double rate = view.project.project ? view.project.project->render.sample_rate / 1000.0 : 0.0;
  const std::size_t count = view.contour != nullptr ? view.contour->notes.size() : 0;
  // The shown zoom is held to 100..2400: a zoom of 1.35 gives 135%, and one that is not finite
  // gives 100%.
  const double zoom = std::isfinite(state.canvas.zoom) ? std::clamp(std::round(state.canvas.zoom * 100.0), 100.0, 2400.0)
                                                       : 100.0;
  // A take still being loaded has no detector and no notes yet: naming the fall-back
  // detector and "0 notes" would read as a finished, empty analysis.
  if (loading_take(view)) {
    return fmt::format("{} \u00B7 {:.1f} kHz \u00B7 {}%", status_bar_text(view, "status.analyzing"), rate,
                       static_cast<int>(zoom));
  }
  const std::string_view detector = merrow::detector_label(view.detector);
  const std::string notes = merrow::app_text(view.language, "status.notes_count", {{"count", std::to_string(count)}});
  return fmt::format("{} \u00B7 {:.1f} kHz \u00B7 {} \u00B7 {}%", detector, rate, notes, static_cast<int>(zoom));
}

// Refreshes the two cached texts where their inputs have changed, then draws the bar from them.
// The texts are compared separately, so moving the pointer over notes does not format the engine
// facts again.
void show_status_bar(ui_core::Context& ctx, const ViewContext& view, ViewState& state) {
  StatusTexts& texts = status_texts(ctx);
  const InfoInputs info = info_inputs(view, state);
  if (texts.info_inputs != info) {
    // The text is built before its inputs are stored. Should the formatting throw, the old inputs
    // remain and the next frame tries again.
    texts.info = status_info_text(view, state);
    texts.info_inputs = info;
  }
  const MessageInputs message = message_inputs(view, state);
  if (texts.message_inputs != message) {
    texts.message = status_message_text(view, state);
    texts.message_inputs = message;
  }
  velt_kit::StatusBar bar;
  bar.id = kStatusId;
  bar.title = texts.info;
  bar.detail = texts.message;
  bar.rounded = velt_kit::root_corner_radius(ctx) > 0.0f;
  ui_core::Region region(ctx, kStatusPanelId, ctx.screen_rect());
  (void)velt_kit::status_bar_frame_ui(bar, region);
}

// Full opacity until the fade begins at 4.65 s, then falling in a straight line: at 4.825 s it is
// 0.175 / 0.35 = 0.5. The lower clamp keeps 0.15 even past 5 s. A held toast is always opaque, and
// an age that is not finite counts as new.
float toast_opacity(float age, bool held) {
  if (held) return 1.0f;
  const float a = std::isfinite(age) ? std::max(age, 0.0f) : 0.0f;
  return std::clamp((kToastSeconds - a) / kToastFadeSeconds, kToastFaintest, 1.0f);
}

// A screen of 1200 with a page of 800 leaves 1200 - 800 - 48 = 352. With a page of 1000 the 152
// left over is raised to the minimum of 240.
float toast_width(float screen_width, float page_width) {
  return std::clamp(screen_width - page_width - kToastMargin, kToastMinWidth, kToastMaxWidth);
}

// Draws the current notice and handles its close button and hover. The hover is stored at the end
// and read at the start of the next pass, which is how pointing at the toast keeps it from fading.
// Sizes are worked out from the wrapped text first, since the frame depends on its height.
void show_floating_toast(ui_core::Context& ctx, const ViewContext& view, ViewState& state, Actions& actions) {
  if (view.notice == nullptr) {
    // Cleared here because the code that normally updates it does not run without a notice; the
    // next one would otherwise start out as held.
    state.notice_hover = false;
    return;
  }
  const velt_kit::Theme theme = velt_kit::theme_for_ctx(ctx);
  // A failure stays until closed: it never fades, and no frame is asked for its fade.
  const bool stays = state.notice_hover || !merrow::notice_expires(view.notice->kind);
  const float o = toast_opacity(view.notice_age, stays);
  // Frames for the fade of the last 0.35 s; the expiry itself is the frame's timer.
  if (!stays && std::isfinite(view.notice_age)) {
    // At age 2 this is 5 - 0.35 - 2 = 2.65 s, so one repaint is scheduled for the start of the
    // fade and none before it.
    const float fade_starts = kToastSeconds - kToastFadeSeconds - std::max(view.notice_age, 0.0f);
    if (fade_starts > 0.0f) ctx.request_repaint_after(static_cast<double>(fade_starts));
    else if (o > kToastFaintest) ctx.request_repaint();
  }
  const ui_core::Color background =
      theme.dark ? ui_core::Color::from_straight(22, 25, 34, alpha_of(238.0f, o))
                 : ui_core::Color::from_straight(255, 255, 255, alpha_of(246.0f, o));
  const ui_core::Color border =
      theme.dark ? ui_core::Color::from_straight(255, 255, 255, alpha_of(28.0f, o))
                 : ui_core::Color::from_straight(15, 23, 42, alpha_of(24.0f, o));
  // Text, dot, border, background and shadow all take the same opacity, so the toast fades as one
  // piece.
  const ui_core::Color text_color = theme.text.multiplied(o);
  const ui_core::Color dot = kind_color(view.notice->kind, theme).multiplied(o);

  const ui_core::Rect screen = ctx.screen_rect();
  const float width = toast_width(screen.width(), state.page_width);
  // Half the page's width to the left centres the toast in the space beside the page: on a 1000
  // screen with a 400 page, 500 - 200 = 300, the middle of the remaining 600. The shift stops at a
  // quarter of the screen, here 250.
  const float shift = std::clamp(state.page_width * 0.5f, 0.0f, screen.width() * 0.25f);
  // A lane 150 high lifts the toast by 150 + 38 = 188; one of 90 counts as 132 and gives 170.
  const float up = state.lane_shown ? std::clamp(state.lane_height, kToastLaneMinHeight, kToastLaneMaxHeight) + kToastLiftOverLane : kToastLift;
  // The whole notice, wrapped: an error's cause must not be cut off. The toast grows upwards.
  const float text_room = std::max(width - kToastInsetsX - kDotCellWidth - kToastGaps - kCloseWidth, kMinTextRoom);
  // The text is laid out before the frame exists, because its wrapped height decides how tall the
  // toast becomes.
  const velt_kit::TextLayout laid = ctx.layout_text(view.notice->text, ui_core::FontId{kToastFont}, text_room);
  const float line_height = std::max(laid->size.y, kToastLineHeight);
  // A single line gives 8 + max(18 + 4, 22) + 9 = 39, and a text 60 high gives 8 + 64 + 9 = 81.
  const float height = kToastInsetTop + std::max(line_height + kToastLineGrow, kToastRowHeight) + kToastInsetBottom;
  const float cx = screen.center().x - shift;
  // The bottom edge is fixed and the top moves up with the text, but not past the top of the
  // screen.
  const ui_core::Rect frame{{cx - width * 0.5f, std::max(screen.max.y - up - height, screen.min.y)},
                            {cx + width * 0.5f, screen.max.y - up}};

  const ui_core::Id id = kToastId;
  // The painter, the hover area and the row share this foreground layer, so the toast's drawing
  // and its input stay together above the panels.
  const ui_core::LayerId layer{ui_core::Order::foreground, id};
  ui_core::Painter painter(ctx, layer, screen);
  painter.shadow(frame, ui_core::Radii::same(kToastRadius),
                 ui_core::Shadow{ui_core::Color::from_straight(0, 0, 0, alpha_of(92.0f, o)), 0,
                                 kToastShadowY, kToastShadowBlur, 0});
  painter.rect_filled(frame, ui_core::Radii::same(kToastRadius), background);
  painter.rect_stroke(frame, ui_core::Radii::same(kToastRadius), ui_core::Stroke{1.0f, border}, ui_core::StrokeKind::inside);
  const ui_core::Response hover = ctx.interact(frame, id, ui_core::Sense::hover(), true, layer);

  const ui_core::Rect inner{{frame.min.x + kToastInsetLeft, frame.min.y + kToastInsetTop},
                            {frame.max.x - kToastInsetRight, frame.max.y - kToastInsetBottom}};
  ui_core::Region row(ctx, id.child("row"), inner,
                      laid->size.y > kToastRowHeight ? ui_core::Layout::left_to_right(ui_core::Align::min) : ui_core::Layout::left_to_right(),
                      layer);
  row.set_spacing({kToastGap, kToastGap});
  // The dot and the close button stay by the first line.
  const ui_core::Rect cell = row.allocate({kDotCellWidth, kToastLineHeight});
  painter.circle_filled(cell.center(), kDotRadius, dot);
  // Takes all the room left over, which puts the close button at the right end: 12 + 8 + 8 + 172 +
  // 8 + 24 + 8 = 240 for the narrowest toast.
  const ui_core::Rect text_cell = row.allocate({text_room, line_height});
  velt_kit::paint_laid_out_text(painter, laid,
                                {text_cell.min.x, text_cell.center().y - laid->size.y * 0.5f}, text_color);
  const ui_core::Response close = velt_kit::icon_button_ui(
      velt_kit::IconButton{status_bar_text(view, "action.close"), kCloseIcon, std::nullopt,
                           velt_kit::ButtonKind::Ghost, velt_kit::ControlSize::Small, false},
      row);
  // Only asks for the dismissal; the notice is still drawn to the end of this pass.
  if (close.clicked) actions.emplace_back(merrow::AppAction::DismissNotice{});
  // A failure's technical text, for whoever needs the system's own words.
  // Above the toast, so that it never covers the notice's own lines.
  if (!view.notice->detail.empty()) ui_core::hover_text_above(ctx, hover, view.notice->detail);

  // The line is inset by 10 on both sides, so a toast of 20 or less would give it no width.
  if (frame.width() > kLineMinToast) {
    const ui_core::Rect line{{frame.min.x + kLineInset, frame.max.y - kLineLift - kLineThickness},
                             {frame.max.x - kLineInset, frame.max.y - kLineLift}};
    painter.rect_filled(line, ui_core::Radii::same(kLineRadius), kind_color(view.notice->kind, theme).multiplied(0.55f * o));
  }
  // The close button is counted as well, since the pointer over it may not register as hovering
  // the toast beneath.
  state.notice_hover = hover.hovered || close.hovered;
}

}  // namespace merrow_views
