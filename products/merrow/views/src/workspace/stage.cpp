// The stage tools row, the zoom group, the reference guide menu and the overview strip.
//
// Sections:
//   texts and layout figures
//   tool groups and the legend
//   geometry
//   the zoom group
//   the guide menu
//   the overview
#include "merrow-views/workspace/stage.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "merrow-engine/document/project_lookup.hpp"
#include "merrow-views/shell/app_texts.hpp"
#include "ui-core/area.hpp"
#include "ui-core/painter.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/containers.hpp"
#include "velt-kit/widgets/menu_behaviour.hpp"
#include "velt-pitch-kit/view/canvas_view.hpp"
#include "velt-pitch-kit/view/pitch_names.hpp"
#include "velt-studio-kit/enabled_buttons.hpp"
#include "velt-studio-kit/waveform_preview.hpp"
#include "workspace/once_per_frame.hpp"

namespace merrow_views {

namespace {

// Draws the stage's row of controls and the waveform strip, and turns clicks on them into view
// state changes or queued app actions. stage_tools_row picks the form of its buttons from the
// width, lays its groups out from the left and gives the zoom group the room that remains. The
// geometry functions draw nothing and only compute sizes, texts and positions. Flips and zoom
// steps go through first_time_this_frame, because a second layout pass reports the same click
// again. Panels sized by their content reserve a shape slot before the content and fill it
// afterwards, so they lie underneath.
constexpr float kThumbTrack = 52.0f;  // the pan thumb's track

// ---- texts and layout figures ----

// The palette's and the edit strip's frame: the buttons inset 2 (not on the right), 2 apart,
// in a panel of radius 7.
constexpr float kGroupInset = 2.0f;
constexpr float kGroupGap = 2.0f;
constexpr std::uint8_t kGroupRadius = 7;
// The pan thumb: a 16-point cell, its track inset 4 from top and bottom, the thumb 10 tall at 3
// so it stands 1 out of the track; never narrower than 12 however far the view is zoomed.
constexpr float kThumbHeight = 16.0f;
constexpr float kThumbTrackInset = 4.0f;
constexpr float kThumbTop = 3.0f, kThumbBottom = 13.0f;
constexpr float kThumbMinWidth = 12.0f;
constexpr std::uint8_t kThumbRadius = 4;
// The loudness legend "pp ■■■■ ff": four swatches 10.5 wide every 11.5 from x 18, between the
// two marks inset 1 from the ends.
constexpr float kLegendWidth = 84.0f, kLegendHeight = 18.0f;
constexpr float kLegendFont = 9.5f;
constexpr float kLegendMarkInset = 1.0f;
constexpr float kSwatchLeft = 18.0f, kSwatchStep = 11.5f, kSwatchWidth = 10.5f, kSwatchHalfHeight = 3.5f;
constexpr std::uint8_t kSwatchRadius = 2;
// The stage row's narrowest width, and where its buttons turn into icons (the tests' tables).
constexpr float kStageMinWidth = 240.0f;
// As the row shrinks, the guide button turns into an icon first, then the view toggles, then
// ripple: at 1000 the first two are icons and ripple still shows its text.
constexpr float kRippleIconBelow = 960.0f, kViewIconsBelow = 1040.0f, kGuideIconBelow = 1180.0f;
// The zoom group's items by the room it has left (fit and zoom in and out always).
constexpr float kLevelFrom = 165.0f, kPitchZoomFrom = 235.0f, kPanThumbFrom = 440.0f;
constexpr float kZoomGap = 3.0f;
constexpr float kZoomFont = 11.0f;  // the row height readout
constexpr float kZoomLabelHeight = 24.0f;  // a small icon button's height
constexpr float kLevelMinWidth = 48.0f;  // the zoom level button, wide enough for "10×"
// The guide menu: 252 wide, its rows inset 4 and 2 apart, at most 400 tall; the hint above
// them wrapped to the menu's width less its margins of 8 across and 4 down.
constexpr float kGuideMenuWidth = 252.0f;
constexpr float kGuideMenuInset = 4.0f;
constexpr float kGuideRowsWidth = 244.0f;  // the menu less its insets
constexpr float kGuideRowsMaxHeight = 400.0f;
constexpr float kGuideRowGap = 2.0f;
constexpr std::uint8_t kGuideMenuRadius = 8;
constexpr float kHintMinWidth = 228.0f, kHintMaxWidth = 260.0f;
constexpr float kHintMargins = 16.0f, kHintMarginX = 8.0f;
constexpr float kHintMarginsY = 8.0f, kHintMarginY = 4.0f;
constexpr float kHintFont = 11.0f;
constexpr float kStageGap = 4.0f;  // between the stage row's groups
// The overview's plot lines up with the canvas's: its key column on the left, its scroll bar
// and margin on the right. The visible window's box is at least 6 wide, inset 2 top and bottom.
constexpr float kOverviewLeftInset = 64.0f, kOverviewRightInset = 27.0f;
constexpr float kOverviewMinPlot = 8.0f;
constexpr float kWindowBoxMinWidth = 6.0f, kWindowBoxInset = 2.0f;
constexpr std::uint8_t kWindowBoxRadius = 4;
constexpr float kWindowBoxStroke = 1.3f;

// ---- tool groups and the legend ----

std::string_view stage_text(const ViewContext& view, std::string_view key) {
  return merrow::app_text(view.language, key);
}

velt_kit::IconButton stage_icon_button(std::string_view label, velt_kit::IconId icon,
                                       std::uint8_t kind, bool selected = false) {
  velt_kit::IconButton b;
  b.label = label;
  b.icon = icon;
  b.kind = velt_kit::button_kind_from_byte(kind);
  b.size = velt_kit::ControlSize::Small;
  b.selected = selected;
  return b;
}

// "{label} ({keys})" written into `out` (cut to its size): tooltips are made every frame,
// so they live in the caller's buffer rather than on the heap.
std::string_view tip_text(std::span<char> out, std::string_view label, std::string_view keys) {
  // format_to_n reports the length the whole text would have had, so it is cut to the buffer: a
  // text of 200 bytes in a buffer of 160 gives a view of 160. The view points into `out`, which
  // must outlive the button that shows it.
  const auto r = fmt::format_to_n(out.data(), out.size(), "{} ({})", label, keys);
  return {out.data(), std::min(out.size(), static_cast<std::size_t>(r.size))};
}
using TipBuffer = std::array<char, 160>;

// The value is what the canvas stores as its tool, and the cap is the shortcut shown in the
// tooltip.
struct ToolRow {
  std::uint8_t value;
  std::string_view key;
  std::string_view cap;
  velt_kit::IconId icon;
};
// The values are neither positions nor shortcut digits: 6 is left out, and the tool with value 5
// shows "6 / F6" while value 7 shows "7 / F7".
constexpr std::array<ToolRow, 8> kTools{{{0, "tool.select", "1 / F1", 126},
                                         {1, "tool.draw", "2 / F2", 82},
                                         {2, "tool.formant", "3 / F3", 103},
                                         {3, "tool.gain", "4 / F4", 116},
                                         {4, "tool.vibrato", "5 / F5", 177},
                                         {5, "tool.split", "6 / F6", 83},
                                         {7, "tool.warp", "7 / F7", 101},
                                         {8, "tool.pan", "H", 20}}};

// The palette's and the strip's frame: inset 2, radius 7, panel fill.
template <class Fn>
void tool_group_frame(ui_core::Region& row, std::string_view id, Fn&& body) {
  const velt_kit::Theme theme = velt_kit::theme_for_ui(row);
  ui_core::Painter painter = row.painter();
  // Reserved before the buttons are drawn, as the panel must lie under them but its size is known
  // only once they are laid out.
  const ui_core::ShapeSlot slot = painter.reserve_slot();
  const ui_core::Rect avail = row.available_rect();
  ui_core::Region inner =
      row.child(ui_core::Layout::left_to_right(),
                ui_core::Rect{avail.min + ui_core::Vec2{kGroupInset, kGroupInset},
                              avail.max - ui_core::Vec2{0.0f, kGroupInset}},
                ui_core::Id::global(id));
  inner.set_spacing({kGroupGap, kGroupGap});
  body(inner);
  // The frame grows from what the buttons really used: 100 by 24 of buttons makes a panel of 104
  // by 28. The right inset comes from here, since the child region has none.
  const ui_core::Rect used = inner.used_rect();
  const ui_core::Rect frame{used.min - ui_core::Vec2{kGroupInset, kGroupInset},
                            used.max + ui_core::Vec2{kGroupInset, kGroupInset}};
  painter.fill_slot(slot, [&](ui_core::Painter& p) { p.rect_filled(frame, ui_core::Radii::same(kGroupRadius), theme.surface); });
  // Claims the panel from the row, so the next group starts after it.
  row.allocate_rect(frame);
}

void tool_palette(ui_core::Region& row, const ViewContext& view, std::uint8_t& tool) {
  tool_group_frame(row, "pitch-stage-tools", [&](ui_core::Region& group) {
    for (const ToolRow& t : kTools) {
      // One buffer per turn is enough, because the button is drawn before the text goes out of
      // scope.
      TipBuffer buffer;
      const std::string_view tip = tip_text(buffer, stage_text(view, t.key), t.cap);
      // Storing the same tool again in a second pass changes nothing, so this click needs no
      // guard.
      if (velt_kit::icon_button_ui(stage_icon_button(tip, t.icon, 5, tool == t.value), group)
              .clicked)
        tool = t.value;
    }
  });
}

// Builds a table of six buttons for the current selection and queues the action of the one
// clicked. The selection is only read here; what happens to the notes is left to the app.
void note_edit_strip(ui_core::Region& row, const ViewContext& view, const ViewState& state,
                     Actions& actions) {
  const bool ready = view.status == merrow::AppStatus::Ready;
  const std::size_t selected = state.selection.size();
  const bool can = ready && selected > 0;
  // From two selected notes on, the second button glues instead of splitting. This flag picks only
  // text, icon and action; whether the button is enabled is decided by `can`.
  const bool glue = selected >= 2;
  struct EditRow {
    std::string_view tip;
    bool enabled;
    velt_kit::IconId icon;
    merrow::AppAction action;
  };
  // Each tooltip has its own buffer because the table below holds views of all four until the loop
  // draws them; with a shared one they would all show the last text.
  std::array<TipBuffer, 4> tips;
  const std::array<EditRow, 6> rows{{
      {stage_text(view, "action.snap_selected"), can, 217, merrow::AppAction::SnapSelected{}},
      {stage_text(view, glue ? "action.glue_selected" : "action.split_mid"), can,
       glue ? velt_kit::IconId{71} : velt_kit::IconId{83},
       glue ? merrow::AppAction{merrow::AppAction::GlueSelected{}}
            : merrow::AppAction{merrow::AppAction::SplitMid{}}},
      {tip_text(tips[0], stage_text(view, "action.copy_notes"), "Ctrl+C"), can, 79,
       merrow::AppAction::CopyNotes{}},
      {tip_text(tips[1], stage_text(view, "action.paste_notes"), "Ctrl+V"),
       can && view.clipboard_has_settings, 68, merrow::AppAction::PasteNotes{}},
      {tip_text(tips[2], stage_text(view, "action.reset_selected"), "Ctrl+Backspace"), can, 93,
       merrow::AppAction::ResetSelected{}},
      {tip_text(tips[3], stage_text(view, "action.delete_notes"), "Del"), can, 81,
       merrow::AppAction::DeleteNotes{}},
  }};
  tool_group_frame(row, "pitch-stage-note-edits", [&](ui_core::Region& group) {
    for (const EditRow& r : rows) {
      // The row's enabled flag is tested again beside the click, so a disabled button queues
      // nothing whatever its response says.
      if (velt_studio_kit::enabled_icon_button(group, r.enabled,
                                               stage_icon_button(r.tip, r.icon, 5))
              .clicked &&
          r.enabled)
        actions.push_back(r.action);
    }
  });
}

// Only reports the click; the caller flips the flag, guarded against a second pass.
bool view_toggle_button(ui_core::Region& row, std::string_view label, bool selected) {
  velt_kit::Button b = velt_kit::button_ghost(label);
  b.size = velt_kit::ControlSize::Small;
  b.selected = selected;
  return velt_kit::button_ui(b, row).clicked;
}

void pan_thumb(ui_core::Region& row, velt_pitch_kit::CanvasView& view, double total) {
  const velt_kit::Theme theme = velt_kit::theme_for_ui(row);
  const ui_core::Rect rect = row.allocate({kThumbTrack, kThumbHeight});
  const PanThumb thumb = pan_thumb_geometry(view, total, rect.min.x);
  // While the whole content fits or the view is busy, the track senses hovering only, so a press
  // on it does not move the view.
  const ui_core::Sense sense = thumb.interactive ? ui_core::Sense::clicks_and_drags() : ui_core::Sense::hover();
  const ui_core::Response r = row.interact(rect, ui_core::Id::global("pitch-toolbar-pan-thumb"), sense);
  const ui_core::Rect track{{rect.min.x, rect.min.y + kThumbTrackInset},
                            {rect.max.x, rect.max.y - kThumbTrackInset}};
  ui_core::Painter p = row.painter();
  p.rect_filled(track, ui_core::Radii::same(kThumbRadius), theme.background);
  p.rect_stroke(track, ui_core::Radii::same(kThumbRadius), ui_core::Stroke{1.0f, theme.border}, ui_core::StrokeKind::inside);
  p.rect_filled(ui_core::Rect{{thumb.x, rect.min.y + kThumbTop},
                              {thumb.x + thumb.width, rect.min.y + kThumbBottom}},
                ui_core::Radii::same(kThumbRadius),
                thumb.interactive ? theme.accent : theme.border);
  if (thumb.interactive && (r.dragged || r.clicked || r.drag_started)) {
    if (const auto pointer = row.context().pointer_interact_position()) {
      // Half the thumb's width is taken off so that the thumb centres on the pointer. At zoom 2
      // the thumb is 26 wide with 26 to travel, and a pointer 26 into the track gives (26 - 13) /
      // 26 = 0.5.
      const float f = std::clamp((pointer->x - rect.min.x - thumb.width * 0.5f) / thumb.travel, 0.0f, 1.0f);
      // Sets an absolute position and not a step, so handling the same press twice gives the same
      // result.
      velt_pitch_kit::set_scroll_fraction(view, total, f);
    }
  }
}

void loudness_legend(ui_core::Region& row) {
  const velt_kit::Theme theme = velt_kit::theme_for_ui(row);
  const ui_core::Rect rect = row.allocate({kLegendWidth, kLegendHeight});
  // Marks and swatches are all centred on this line, whatever the height of the text.
  const float c = rect.center().y;
  ui_core::Context& ctx = row.context();
  ui_core::Painter p = row.painter();
  const velt_kit::TextLayout pp = velt_kit::layout_single_line(ctx, "pp", ui_core::FontId{kLegendFont});
  const velt_kit::TextLayout ff = velt_kit::layout_single_line(ctx, "ff", ui_core::FontId{kLegendFont});
  velt_kit::paint_laid_out_text(p, pp, {rect.min.x + kLegendMarkInset, c - pp->size.y * 0.5f}, theme.text_muted);
  constexpr std::array<float, 4> values{0.22f, 0.5f, 0.78f, 1.08f};
  // The swatches start at 18, 29.5, 41 and 52.5 from the left, so the last one ends at 63 and
  // leaves 21 for the right-hand mark.
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float x = rect.min.x + kSwatchLeft + kSwatchStep * static_cast<float>(i);
    p.rect_filled(
        ui_core::Rect{{x, c - kSwatchHalfHeight}, {x + kSwatchWidth, c + kSwatchHalfHeight}},
        ui_core::Radii::same(kSwatchRadius),
        velt_pitch_kit::heat_color(theme.dark, values[i]).fill);
  }
  velt_kit::paint_laid_out_text(p, ff, {rect.max.x - kLegendMarkInset - ff->size.x, c - ff->size.y * 0.5f}, theme.text_muted);
}

}  // namespace

// ---- geometry ----

StageWidth stage_width_class(float available) {
  StageWidth w;
  // A region narrower than 240, or a width that is not finite, counts as 240. Every button then
  // takes its icon form, and the row may reach past the region.
  w.width = std::isfinite(available) ? std::max(available, kStageMinWidth) : kStageMinWidth;
  w.icon_ripple = w.width < kRippleIconBelow;
  w.narrow = w.width < kViewIconsBelow;
  w.medium = w.width < kGuideIconBelow;
  return w;
}

// Despite its name, h is the width left for the group. At 300 the level button and the pitch zoom
// are shown, but not the pan thumb.
ZoomGroupItems zoom_group_items(float h) {
  ZoomGroupItems items;
  items.level = h >= kLevelFrom;
  items.pitch_zoom = h >= kPitchZoomFrom;
  items.pan_thumb = h >= kPanThumbFrom;
  return items;
}

std::string zoom_level_text(double zoom, std::string_view fit_text) {
  // Written as a negation so that a NaN also gives the fit text. pan_thumb_geometry and the
  // overview's window box use the same limit of 1.02, so all three agree on when the view counts
  // as zoomed.
  if (!(zoom > 1.02)) return std::string(fit_text);
  // One decimal below ten and none from there on: 1.4 reads "1.4×" and 12.4 reads "12×".
  if (zoom < 10.0) return fmt::format("{:.1f}\u00D7", zoom);
  return fmt::format("{:.0f}\u00D7", zoom);
}

PanThumb pan_thumb_geometry(const velt_pitch_kit::CanvasView& view, double total, float left) {
  PanThumb t;
  // A zoom below 1 or one that is not finite counts as 1, which makes the thumb fill its track.
  const double zoom = std::isfinite(view.zoom) ? std::max(view.zoom, 1.0) : 1.0;
  // At zoom 4 the thumb is 13 wide with 39 to travel; at zoom 10 the share would be 5.2, so it
  // stays at 12 with 40 to travel.
  t.width = std::clamp(static_cast<float>(kThumbTrack / zoom), kThumbMinWidth, kThumbTrack);
  // At least 1, because pan_thumb divides by it and a thumb as wide as the track would leave 0.
  t.travel = std::max(kThumbTrack - t.width, 1.0f);
  t.x = left + velt_pitch_kit::scroll_fraction(view, total) * t.travel;
  // Tests the raw zoom and not the corrected one; a NaN fails the comparison and leaves the thumb
  // passive.
  t.interactive = view.zoom > 1.02 && !velt_pitch_kit::canvas_view_is_busy(view);
  return t;
}

// False without a project, and also when the current clip is not found in it.
bool clip_has_guide(const ViewContext& view) {
  if (!view.project.project) return false;
  const merrow_engine::Clip* clip = merrow_engine::find_clip(*view.project.project, view.current_clip);
  return clip != nullptr && clip->reference.has_value();
}

// ---- the zoom group ----

void zoom_group(ui_core::Region& row, const ViewContext& view, ViewState& state,
                const StageInputs& inputs) {
  // Laid out from the right, so what is drawn first stands at the right end: the pitch zoom when
  // shown, with the legend last and furthest left.
  ui_core::Region group = row.child(ui_core::Layout::right_to_left());
  group.set_spacing({kZoomGap, kZoomGap});
  // Measured before anything is placed, so the choice of items does not shift as the group fills
  // up.
  const float h = group.available_rect().width();
  const ZoomGroupItems items = zoom_group_items(h);
  velt_pitch_kit::CanvasView& cv = state.canvas;
  ui_core::Context& ctx = row.context();
  // Shared by all the group's buttons, since each one is drawn before the next text is written.
  TipBuffer tip;
  // Asked only after the click itself, because a true answer also marks the id as used for this
  // frame. Each button has its own child id, so one does not block another.
  const auto once = [&](std::string_view id) { return first_time_this_frame(ctx, ui_core::Id::global("pitch-zoom").child(id)); };
  if (items.pitch_zoom) {
    const velt_kit::Theme theme = velt_kit::theme_for_ui(group);
    // The step in multiplies by 1.16 and the step out by 0.862069, which is 1 / 1.16, so the two
    // factors cancel up to rounding.
    if (velt_kit::icon_button_ui(
            stage_icon_button(tip_text(tip, stage_text(view, "action.zoom_pitch_in"), "Shift +"),
                              74, 5),
            group)
            .clicked &&
        once("pitch-in"))
      velt_pitch_kit::zoom_rows_about_center(cv, 1.16f);
    const std::string rows = fmt::format("{:.0f}px", static_cast<double>(cv.row_height));
    // Laid out before its space is taken, because the cell is exactly as wide as the text.
    const velt_kit::TextLayout laid = velt_kit::layout_single_line(group.context(), rows, ui_core::FontId{kZoomFont});
    const ui_core::Rect r = group.allocate({laid->size.x, kZoomLabelHeight});
    velt_kit::paint_laid_out_text(group.painter(), laid, {r.min.x, r.center().y - laid->size.y * 0.5f}, theme.text_muted);
    if (velt_kit::icon_button_ui(
            stage_icon_button(tip_text(tip, stage_text(view, "action.zoom_pitch_out"), "Shift -"),
                              75, 5),
            group)
            .clicked &&
        once("pitch-out"))
      velt_pitch_kit::zoom_rows_about_center(cv, 0.862069f);
    (void)velt_kit::toolbar_separator_ui(group);
  }
  if (items.pan_thumb) pan_thumb(group, cv, inputs.total);
  // Needs no guard, as a second pass fits the view to the same notes and selection again.
  if (velt_kit::icon_button_ui(
          stage_icon_button(tip_text(tip, stage_text(view, "action.fit_view"), "Z"), 25, 5), group)
          .clicked)
    velt_pitch_kit::fit_view_to_notes(cv, inputs.notes, state.selection, inputs.total);
  // This factor and the 1 / 1.4 of the zoom-out button are inverses. Each is a relative step, so a
  // click handled twice would zoom by 1.96 instead of 1.4.
  if (velt_kit::icon_button_ui(
          stage_icon_button(tip_text(tip, stage_text(view, "action.zoom_in"), "+"), 44, 5), group)
          .clicked &&
      once("in"))
    velt_pitch_kit::zoom_at(cv, inputs.total, 1.4, 0.5);
  if (items.level) {
    // Read after the zoom-in button has acted, so the label already shows that step. The zoom-out
    // button is drawn later, and its step appears in the next pass.
    const std::string label = zoom_level_text(cv.zoom, stage_text(view, "action.fit_view"));
    velt_kit::Button level = velt_kit::button_min_width(velt_kit::button_ghost(label), kLevelMinWidth);
    level.size = velt_kit::ControlSize::Small;
    if (velt_kit::button_ui(level, group).clicked) velt_pitch_kit::reset_canvas_view(cv);
  }
  if (velt_kit::icon_button_ui(
          stage_icon_button(tip_text(tip, stage_text(view, "action.zoom_out"), "-"), 45, 5), group)
          .clicked &&
      once("out"))
    velt_pitch_kit::zoom_at(cv, inputs.total, 1.0 / 1.4, 0.5);
  // The legend comes last and only if the room left holds it together with its separator and one
  // gap.
  if (group.available_rect().width() >= kLegendMinWidth + velt_kit::kToolbarSeparatorWidth + kZoomGap) {
    (void)velt_kit::toolbar_separator_ui(group);
    loudness_legend(group);
  }
  // Claims what the group used from the row, as the child region was laid out on its own.
  row.allocate_rect(group.used_rect());
}

// ---- the guide menu ----

void guide_menu(ui_core::Region& region, const ViewContext& view, ViewState& state, bool has_guide,
                Actions& actions) {
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  // The hint: margins 8 and 4, wrapped to the menu's width.
  {
    const ui_core::Rect avail = region.available_rect();
    // In the menu's body of 244 the clamp changes nothing, and the text wraps at 244 - 16 = 228.
    // The margins are added back when the cell is allocated.
    const float width = std::clamp(avail.width(), kHintMinWidth, kHintMaxWidth) - kHintMargins;
    const velt_kit::TextLayout hint = region.context().layout_text(
        stage_text(view, "guide.hint"), ui_core::FontId{kHintFont}, width);
    const ui_core::Rect r = region.allocate({width + kHintMargins, hint->size.y + kHintMarginsY});
    velt_kit::paint_laid_out_text(region.painter(), hint,
                                  r.min + ui_core::Vec2{kHintMarginX, kHintMarginY},
                                  theme.text_muted);
  }
  velt_kit::menu_separator(region);
  // Draws one menu row and returns its click. The rows that need a guide test has_guide again
  // beside the click, so a disabled row has no effect.
  auto row = [&](std::string_view key, velt_kit::IconId icon, bool enabled, bool checked) {
    velt_kit::MenuItem item = velt_kit::menu_item(stage_text(view, key));
    item.icon = icon;
    item.enabled = enabled;
    item.checked = checked;
    return velt_kit::menu_item_ui(item, region).clicked;
  };
  // Every row's action closes the menu, as any menu's row does.
  const auto queue = [&](merrow::AppAction action) {
    actions.push_back(std::move(action));
    region.context().close_open_popup();
  };
  if (row("fx.open_midi_guide", 115, true, false)) queue(merrow::AppAction::OpenFileDialog{3});
  if (row("fx.open_vocal_guide", 57, true, false)) queue(merrow::AppAction::OpenFileDialog{2});
  velt_kit::menu_separator(region);
  if (row("fx.align_guide", 85, has_guide, false) && has_guide) queue(merrow::AppAction::AlignGuide{});
  // The guard comes last in the condition, so the frame is marked as used only when the flip
  // really follows.
  if (row("guide.show_overlay", 135, has_guide, state.references_shown) && has_guide &&
      first_time_this_frame(region.context(), ui_core::Id::global("pitch-ref-guide-overlay"))) {
    state.references_shown = !state.references_shown;
    // show_pitch_canvas copies the flag again when it draws; setting it here keeps the two equal
    // until then.
    state.canvas.show_guide = state.references_shown;
    // No action is queued for this row, so it closes the menu itself.
    region.context().close_open_popup();
  }
  if (row("fx.clear_guide", 81, has_guide, false) && has_guide) queue(merrow::AppAction::ClearGuide{});
}

// Draws the button in one of two forms and hangs the menu below it. Both forms fill the same
// response, whose rectangle anchors the popup.
void guide_menu_button(ui_core::Region& row, const ViewContext& view, ViewState& state,
                       bool has_guide, bool icon_form, Actions& actions) {
  // Shown as selected only when there is a guide to see, even if the overlay flag is on.
  const bool selected = has_guide && state.references_shown;
  const ui_core::Id popup = ui_core::Id::global("pitch-ref-guide-menu");
  ui_core::Response r;
  if (icon_form) {
    velt_kit::IconButton b = stage_icon_button(stage_text(view, "view.references"), 46, 5, selected);
    // Its tooltip would lie over the menu it opened.
    b.hover_label = !row.context().is_popup_open(popup);
    r = velt_kit::icon_button_ui(b, row);
  } else {
    velt_kit::Button b = velt_kit::button_ghost(stage_text(view, "view.references"));
    b.size = velt_kit::ControlSize::Small;
    b.trailing_icon = velt_kit::IconId{5};
    b.selected = selected;
    r = velt_kit::button_ui(b, row);
  }
  ui_core::Context& ctx = row.context();
  // toggle_popup brings its own guard; without it, a second pass would close the menu that the
  // first had just opened. It runs before the popup call below, so that call already sees the new
  // state.
  if (r.clicked) toggle_popup(ctx, popup);
  (void)ui_core::show_popup_below(
      ctx, popup, popup_anchor(ctx, r.rect, kGuideMenuWidth), [&](ui_core::Region& area) {
        const velt_kit::Theme theme = velt_kit::theme_for_ui(area);
        ui_core::Painter painter = area.painter();
        // The card's height follows from the rows, so its place in the paint order is reserved
        // here and filled after they are laid out.
        const ui_core::ShapeSlot card = painter.reserve_slot();
        const ui_core::Vec2 origin = area.max_rect().min;
        ui_core::Region body = area.child(
            ui_core::Layout::top_down().stretched(),
            ui_core::Rect{origin + ui_core::Vec2{kGuideMenuInset, kGuideMenuInset},
                          origin + ui_core::Vec2{kGuideMenuInset + kGuideRowsWidth,
                                                 kGuideMenuInset + kGuideRowsMaxHeight}});
        body.set_spacing({0.0f, kGuideRowGap});
        guide_menu(body, view, state, has_guide, actions);
        // The width is fixed at 252, while the bottom edge follows the last row plus one inset.
        const ui_core::Rect used{origin, ui_core::Vec2{origin.x + kGuideMenuWidth,
                                                       body.used_rect().max.y + kGuideMenuInset}};
        painter.fill_slot(card, [&](ui_core::Painter& p) {
          p.rect_filled(used, ui_core::Radii::same(kGuideMenuRadius), theme.surface_raised);
          p.rect_stroke(used, ui_core::Radii::same(kGuideMenuRadius),
                        ui_core::Stroke{1.0f, theme.border}, ui_core::StrokeKind::inside);
        });
        // Gives the popup area the card's full size, inset included, not just that of the rows.
        area.allocate_rect(used);
      });
}

// The groups are drawn from left to right with the zoom group last, since it measures the room the
// others leave. Width classes are settled once at the top, so all the buttons change form from the
// same figure.
void stage_tools_row(ui_core::Region& region, const ViewContext& view, ViewState& state,
                     const StageInputs& inputs, Actions& actions) {
  const StageWidth width = stage_width_class(region.available_rect().width());
  const ui_core::Rect avail = region.available_rect();
  ui_core::Region row = region.child(
      ui_core::Layout::left_to_right(),
      ui_core::Rect{avail.min, {avail.min.x + width.width, avail.min.y + kStageRowHeight}},
      ui_core::Id::global("pitch-stage-row"));
  row.set_spacing({kStageGap, kStageGap});
  row.set_interact_height(kStageRowHeight);

  tool_palette(row, view, state.canvas.tool);
  (void)velt_kit::toolbar_separator_ui(row);
  // Collects the click from whichever form is drawn, so the flip and its guard are written only
  // once.
  bool ripple = false;
  if (width.icon_ripple) {
    ripple = velt_kit::icon_button_ui(stage_icon_button(stage_text(view, "tool.ripple_tip"), 111, 2,
                                                        state.canvas.alt_drag),
                                      row)
                 .clicked;
  } else {
    velt_kit::Button b = velt_kit::button_secondary(stage_text(view, "tool.ripple"));
    b.size = velt_kit::ControlSize::Small;
    b.leading_icon = velt_kit::IconId{111};
    b.selected = state.canvas.alt_drag;
    const ui_core::Response r = velt_kit::button_ui(b, row);
    // The text button shows a short label and needs the tooltip added; the icon form already
    // carries the longer text as its label.
    ui_core::hover_text(row.context(), r, stage_text(view, "tool.ripple_tip"));
    ripple = r.clicked;
  }
  ui_core::Context& ctx = row.context();
  // A flip is undone by a second one, so without the guard a click seen in two passes would change
  // nothing.
  if (ripple && first_time_this_frame(ctx, ui_core::Id::global("pitch-stage-ripple"))) state.canvas.alt_drag = !state.canvas.alt_drag;
  (void)velt_kit::toolbar_separator_ui(row);
  note_edit_strip(row, view, state, actions);
  (void)velt_kit::toolbar_separator_ui(row);
  // The clicks are gathered first and applied after both buttons are drawn, so each shows the
  // state from before the click in this pass.
  bool flip_wave = false;
  bool flip_lane = false;
  if (width.narrow) {
    flip_wave =
        velt_kit::icon_button_ui(
            stage_icon_button(stage_text(view, "view.waveform"), 102, 2, state.waveform_shown), row)
            .clicked;
    flip_lane = velt_kit::icon_button_ui(
                    stage_icon_button(stage_text(view, "view.lane"), 100, 2, state.lane_shown), row)
                    .clicked;
  } else {
    flip_wave = view_toggle_button(row, stage_text(view, "view.waveform"), state.waveform_shown);
    flip_lane = view_toggle_button(row, stage_text(view, "view.lane"), state.lane_shown);
  }
  if (flip_wave && first_time_this_frame(ctx, ui_core::Id::global("pitch-stage-waveform")))
    state.waveform_shown = !state.waveform_shown;
  if (flip_lane && first_time_this_frame(ctx, ui_core::Id::global("pitch-stage-lane"))) state.lane_shown = !state.lane_shown;
  guide_menu_button(row, view, state, inputs.has_guide, width.medium, actions);
  zoom_group(row, view, state, inputs);
  // The same rectangle the row was given, claimed from the region now that the row is done.
  region.allocate_rect(
      ui_core::Rect{avail.min, {avail.min.x + width.width, avail.min.y + kStageRowHeight}});
}

// ---- the overview ----

void overview_waveform(ui_core::Region& region, const ViewContext& view, ViewState& state,
                       double total, Actions& actions) {
  // Draws the whole clip's waveform with the playhead, the loop and, when zoomed in, a box around
  // the part the canvas shows. A position picked in it is sent on as a seek.
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  // The finest level of the overview as the peaks and its RMS over them; 64 silent points
  // without one. Kept in the context between frames so a steady frame does not allocate.
  struct OverviewLevels {
    std::vector<float> peaks, overlay;
  };
  OverviewLevels& levels = region.context().scratch<OverviewLevels>();
  std::vector<float>& peaks = levels.peaks;
  std::vector<float>& overlay = levels.overlay;
  // Cleared, not rebuilt, so both buffers keep their capacity from the frame before.
  peaks.clear();
  overlay.clear();
  if (view.waveform != nullptr && !view.waveform->levels.empty()) {
    for (const pcm_core::LevelSpan& s : view.waveform->levels.front()) {
      peaks.push_back(s.peak);
      overlay.push_back(s.rms);
    }
  }
  // Covers a missing waveform, one without levels and one whose first level is empty. Both lists
  // are filled to the same length, as they are when read from a level.
  if (peaks.empty()) {
    peaks.assign(64, 0.0f);
    overlay.assign(64, 0.0f);
  }
  // Every time below is divided by this, so a total that is zero, negative or not finite falls
  // back to 8 s.
  const double duration = std::isfinite(total) && total > 0.0 ? total : 8.0;
  velt_studio_kit::WaveformPreview preview = velt_studio_kit::waveform_preview_new(
      ui_core::Id::global("pitch-overview-wave").value, peaks);
  preview.overlay = overlay;
  preview.left_inset = kOverviewLeftInset;
  preview.right_inset = kOverviewRightInset;
  preview.label = stage_text(view, "view.waveform");
  preview = velt_studio_kit::waveform_preview_height(preview, kOverviewHeight);
  preview = velt_studio_kit::waveform_preview_playhead(
      preview, static_cast<float>(std::clamp(view.playhead / duration, 0.0, 1.0)));
  if (view.loop_enabled && view.loop_range) {
    const double start = std::clamp(view.loop_range->first / duration, 0.0, 1.0);
    // The start serves as the lower bound, so the end never lies before it. In 10 s, a loop from 4
    // to 6 gives 0.4 to 0.6, and one from 6 to 4 shrinks to nothing at 0.6.
    const double end = std::clamp(view.loop_range->second / duration, start, 1.0);
    preview = velt_studio_kit::waveform_preview_range(preview, static_cast<float>(start), static_cast<float>(end));
  }
  const velt_studio_kit::WaveformPreviewOutput out = velt_studio_kit::waveform_preview_ui(preview, region);

  const velt_pitch_kit::CanvasView& cv = state.canvas;
  if (cv.zoom > 1.02) {
    const velt_pitch_kit::VisibleWindow window = velt_pitch_kit::visible_window(cv, duration);
    const ui_core::Rect rect = out.response.rect;
    // The same insets that were given to the preview, so that the box and the waveform share one
    // time scale.
    const float left = rect.min.x + kOverviewLeftInset;
    float right = rect.max.x - kOverviewRightInset;
    // A strip too narrow for its insets, or one without a finite edge, still gets a plot 8 wide,
    // so the width below stays positive.
    if (!std::isfinite(right) || right < left + kOverviewMinPlot) right = left + kOverviewMinPlot;
    const float width = right - left;
    const float x0 = left + static_cast<float>(std::clamp(window.start / duration, 0.0, 1.0)) * width;
    float x1 = left + static_cast<float>(std::clamp((window.start + window.duration) / duration, 0.0, 1.0)) * width;
    // In a plot 400 wide over 100 s, a window from 50 to 50.5 would be 2 wide; it is stretched to
    // the right to 6 so that it stays visible.
    if (!std::isfinite(x1) || x1 < x0 + kWindowBoxMinWidth) x1 = x0 + kWindowBoxMinWidth;
    const ui_core::Rect box{{x0, rect.min.y + kWindowBoxInset}, {x1, rect.max.y - kWindowBoxInset}};
    ui_core::Painter p = region.painter();
    p.rect_filled(box, ui_core::Radii::same(kWindowBoxRadius), velt_kit::scale_channels(theme.accent, 0.14f));
    p.rect_stroke(box, ui_core::Radii::same(kWindowBoxRadius), ui_core::Stroke{kWindowBoxStroke, velt_kit::scale_channels(theme.accent, 0.85f)},
                  ui_core::StrokeKind::inside);
  }
  // The reported position is a fraction of the plot: 0.25 of a total of 8 s seeks to 2 s.
  if (out.reported) actions.emplace_back(merrow::AppAction::Seek{static_cast<double>(out.position) * duration});
}

}  // namespace merrow_views
