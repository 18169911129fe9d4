/*
 * Lays out and draws the whole editor for one frame: background, title bar, deck, status bar, the
 * central panes, then the dialogs on top. show_editor splits the screen from top to bottom and
 * hands a rectangle to each part. The view model is read only; user actions become entries in the
 * shared requests list, while view state such as tabs, splits and open dialogs is changed directly
 * in EditorUiState. The window width decides which side rails appear, and the same width test
 * tells the rack page whether the right rail is hidden. Small helpers without drawing, such as the
 * stepping and naming rules, are kept apart from the painting code.
 */
#include "tessarynth/editor/views/shell/editor_shell.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "tessarynth/editor/editor_menus.hpp"
#include "tessarynth/editor/plugin_catalog.hpp"
#include "tessarynth/editor/signal_flow.hpp"
#include "tessarynth/editor/views/panels/level_meter.hpp"
#include "tessarynth/editor/views/panels/master_panel.hpp"
#include "tessarynth/editor/views/panels/modules_rail.hpp"
#include "tessarynth/editor/views/panels/palette.hpp"
#include "tessarynth/editor/views/screens/value_text.hpp"
#include "tessarynth/editor/views/panels/voices_rail.hpp"
#include "tessarynth/editor/views/rack/rack_page.hpp"
#include "tessarynth/editor/views/shell/settings_dialog.hpp"
#include "tessarynth/editor/views/shell/voice_confirmation.hpp"
#include "tessarynth/editor/views/shell/voice_save_dialog.hpp"
#include "ui-core/area.hpp"
#include "ui-core/painter.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/dialog_sheet.hpp"

namespace tessarynth {
namespace {

struct ShellTextPair {
  std::string_view english;
  std::string_view chinese;
};

// Used here only to measure how much width the menus need, so the voice name can leave them room.
// The strip itself is built from menu_bar_snapshot, and the two have to agree for that room to
// fit.
constexpr std::array<std::string_view, 4> kMenuTitlesEnglish{"Voice", "Edit", "View", "Help"};
constexpr std::array<std::string_view, 4> kMenuTitlesChinese{"音色", "编辑", "视图", "帮助"};
constexpr ShellTextPair kShellHostProject{"Host project", "宿主工程"};
// After the name while the values differ from the voice's (the save dialog's badge text).
constexpr ShellTextPair kShellEdited{"edited", "已修改"};
constexpr float kEditedFont = 10.0f, kEditedGap = 5.0f;
// Width left free at the right end of the title row; both the heading's width and the menu strip's
// right edge subtract it.
constexpr float kTitleRowEnd = 55.0f;
// Meters showing a level are redrawn at 30 frames a second; a silent editor sleeps.
constexpr RepaintDelay kMeterRepaint{0, 33'333'333};
// The title bar's row: inset 14 left, 12 right and 9 above and below (as the desktop window's),
// 26 tall; the heading's clip reaches back up and down over those 9.
constexpr float kRowInsetLeft = 14.0f, kRowInsetRight = 12.0f, kRowInsetY = 9.0f;
constexpr float kShellRowHeight = 26.0f;
constexpr float kHeadingFont = 13.0f;
constexpr float kMenuTitleFont = 14.0f, kMenuTitlePadding = 14.0f;
// The product mark: a 26 square (radius 7) in a 30 × 26 cell, its strokes on a 64-unit grid at
// least 1.8 wide, a dot of 1.6 at 4.5 from the top right.
constexpr float kMarkCellWidth = 30.0f, kMarkSide = 26.0f;
constexpr std::uint8_t kMarkRadius = 7;
constexpr float kMarkGrid = 64.0f, kShellMarkStroke = 4.4f, kMarkMinStroke = 1.8f;
constexpr float kMarkDotInset = 4.5f, kMarkDot = 1.6f;
// The deck: inset 12 across, its controls 5 apart; the voice stepper's buttons 2 apart round a
// name box 0.15 of the deck (112..166) by 28, radius 6, its text at 11.6 inset 8; A/B 3 apart.
constexpr float kDeckInsetX = 12.0f, kDeckGap = 5.0f;
constexpr float kStepperGap = 2.0f, kAbGap = 3.0f;
constexpr float kNameBoxShare = 0.15f, kNameBoxMin = 112.0f, kNameBoxMax = 166.0f, kNameBoxHeight = 28.0f;
constexpr std::uint8_t kNameBoxRadius = 6;
constexpr float kNameBoxFont = 11.6f, kNameBoxInset = 8.0f, kNameBoxInsets = 16.0f, kShellMinNameWidth = 24.0f;
// The panes' margins, and the space under the side panel's tabs.
constexpr float kPaneMarginX = 12.0f, kStudioMarginX = 10.0f, kPaneMarginY = 10.0f;
constexpr float kBelowTabs = 10.0f;
// The split panes' smallest sides: the side panel and the rest, the studio rail and the rest.
constexpr float kSidePanelMin = 180.0f, kBesideSidePanelMin = 420.0f;
constexpr float kStudioRailMin = 190.0f, kBesideStudioRailMin = 320.0f;

// A rectangle too small for its insets collapses to zero size at the inset corner instead of
// turning inside out. Negative insets enlarge it, which the heading's clip relies on.
ui_core::Rect shell_inset(ui_core::Rect r, float left, float right, float top, float bottom) {
  return {{r.min.x + left, r.min.y + top}, {std::max(r.min.x + left, r.max.x - right), std::max(r.min.y + top, r.max.y - bottom)}};
}

void paint_editor_background(ui_core::Painter& p, ui_core::Rect rect, bool dark) {
  p.rect_filled(rect, ui_core::Radii{}, dark ? ui_core::Color::opaque(0x0D, 0x0E, 0x12) : ui_core::Color::opaque(0xF1, 0xF3, 0xF7));
}

// The mark's strokes in 64ths of its square: x, from y, to y, colour (0 cyan, 1 purple, 2 pink).
struct MarkStroke {
  float x, y0, y1;
  int colour;
};
constexpr MarkStroke kMarkStrokes[] = {
    {16, 26, 38, 0}, {24, 18, 46, 1}, {32, 12, 52, 2}, {40, 19, 45, 1}, {48, 26, 38, 0},
};

ui_core::Response show_product_mark(ui_core::Region& region, const velt_kit::Theme& theme, bool chinese) {
  ui_core::Context& ctx = region.context();
  const ui_core::Response r =
      region.allocate_response({kMarkCellWidth, kMarkSide}, region.id().child("product-mark"), ui_core::Sense::clicks());
  ctx.describe(r.id, ui_core::Role::button, "Tessarynth · About");
  const float side = kMarkSide;
  const ui_core::Vec2 c = r.rect.center();
  const ui_core::Rect sq{{c.x - side / 2, c.y - side / 2}, {c.x + side / 2, c.y + side / 2}};
  ui_core::Painter p = region.painter();
  p.rect_filled(sq, ui_core::Radii::same(kMarkRadius), ui_core::Color{30, 15, 44, 46});
  p.rect_stroke(sq, ui_core::Radii::same(kMarkRadius), ui_core::Stroke{1.0f, ui_core::Color{104, 53, 153, 158}},
                ui_core::StrokeKind::inside);
  // The order must match the colour numbers in kMarkStrokes, which index this array.
  const std::array<ui_core::Color, 3> colours{
      ensure_contrast(ui_core::Color::opaque(0x22, 0xD3, 0xEE), theme.surface),
      ensure_contrast(ui_core::Color::opaque(0xA8, 0x55, 0xF7), theme.surface),
      ensure_contrast(ui_core::Color::opaque(0xEC, 0x48, 0x99), theme.surface)};
  // 26/64 is about 0.406, so the nominal stroke of 4.4 comes to about 1.79 and the minimum of 1.8
  // takes over at this size.
  const float u = side / kMarkGrid;
  const float width = std::max(kShellMarkStroke * u, kMarkMinStroke);
  for (const MarkStroke& s : kMarkStrokes) {
    p.line({sq.min.x + s.x * u, sq.min.y + s.y0 * u}, {sq.min.x + s.x * u, sq.min.y + s.y1 * u},
           ui_core::Stroke{width, colours[static_cast<std::size_t>(s.colour)]});
  }
  p.circle_filled({sq.max.x - kMarkDotInset, sq.min.y + kMarkDotInset}, kMarkDot, colours[0]);
  if (r.hovered) ctx.set_cursor_icon(ui_core::CursorIcon::pointing_hand);
  ui_core::hover_text(ctx, r, chinese ? "关于 Tessarynth" : "About Tessarynth");
  return r;
}

// A one-line label at `size` points, drawn in `colour`; its allocation.
ui_core::Rect shell_show_text(ui_core::Region& region, const velt_kit::TextLayout& text, ui_core::Color colour) {
  const ui_core::Rect r = region.allocate(text->size);
  velt_kit::paint_laid_out_text(region.painter(), text, r.min, colour);
  return r;
}

// Draws the mark, the product name and, if there is room, a dot and the voice name. Returns
// whether the mark was clicked, also on the path that leaves out the name.
bool show_product_heading(ui_core::Region& region, const velt_kit::Theme& theme, std::string_view voice_name,
                          float menu_width, bool chinese) {
  ui_core::Context& ctx = region.context();
  const bool clicked = show_product_mark(region, theme, chinese).clicked;
  const ui_core::FontId font{.size = kHeadingFont};
  shell_show_text(region, velt_kit::layout_single_line(ctx, "Tessarynth", font), theme.text);
  const float s = region.spacing().x;
  // Measured after the mark and product name have been placed, so it works from the width still
  // free. The menus' width is taken off here because they are drawn later, to the right of the
  // name.
  const std::optional<float> room = voice_name_room(region.available_rect().width(), menu_width, s);
  if (voice_name.empty() || !room) return clicked;
  shell_show_text(region, velt_kit::layout_single_line(ctx, "·", font), theme.text_muted);
  const velt_kit::ElidedText name = velt_kit::layout_elided(ctx, voice_name, font, std::max(*room - s, 0.0f));
  const ui_core::Rect at = shell_show_text(region, name.text, theme.text);
  // A shortened name gets a hover area that shows it in full; a name that fits needs none.
  if (name.elided) {
    const ui_core::Response hover = region.interact(at, region.id().child("voice-name"), ui_core::Sense::hover());
    ui_core::hover_text(ctx, hover, voice_name);
  }
  return clicked;
}

// Draws the bar, then the heading, then the menu strip in the space the heading leaves. Menu
// actions go into requests, and the return value reports a click on the product mark.
bool show_title_bar(ui_core::Context& ctx, const EditorViewModel& model, EditorUiState& ui_state,
                    std::vector<EditRequest>& requests, const velt_kit::Theme& theme, ui_core::Rect bar,
                    float menu_width) {
  ui_core::Painter p(ctx, ui_core::LayerId{}, bar);
  p.rect_filled(bar, ui_core::Radii{}, theme.surface);
  // Judges by the red channel of the surface colour whether the theme is dark, and uses a much
  // weaker highlight there.
  const bool dim = theme.surface.r < 128;
  const std::uint8_t glow = dim ? 14 : 110;
  velt_kit::paint_top_highlight(p, bar, ui_core::Radii{}, ui_core::Color{glow, glow, glow, glow});
  // Half a unit up from the edge centres the 1-wide line within the bar's last row.
  p.line({bar.min.x, bar.max.y - 0.5f}, {bar.max.x, bar.max.y - 0.5f}, ui_core::Stroke{1.0f, theme.border});

  const ui_core::Rect row_rect = shell_inset(bar, kRowInsetLeft, kRowInsetRight, kRowInsetY, kRowInsetY);
  ui_core::Region row(ctx, ui_core::Id::global("ostrel-window-titlebar"), row_rect, ui_core::Layout::left_to_right());
  // The title bar reacts to nothing: the host owns the window.
  (void)row.interact(row_rect, ui_core::Id::global("ostrel-titlebar-drag"), ui_core::Sense::hover());
  const float s = row.spacing().x;
  const float heading_width = std::max(row.available_rect().width() - kTitleRowEnd - s, 0.0f);
  const ui_core::Rect heading_rect = ui_core::Rect::from_min_size(row.cursor(), {heading_width, kShellRowHeight});
  ui_core::Region heading = row.child(ui_core::Layout::left_to_right(), heading_rect, row.id().child("heading"));
  heading.set_clip_rect(shell_inset(heading_rect, 0, 0, -kRowInsetY, -kRowInsetY));
  const bool chinese = model.ui_language_is_chinese;
  std::string_view voice = chinese ? kShellHostProject.chinese : kShellHostProject.english;
  // A selected voice replaces the host project label, which stays when there is no bank or no
  // selection.
  if (model.bank != nullptr && model.bank->selected) voice = *model.bank->selected;
  const bool clicked = show_product_heading(heading, theme, voice, menu_width, chinese);
  // Advances the row by what the heading used, not by the full width offered to it, so the menus
  // start right after the name.
  row.allocate_rect(heading.used_rect());

  const float strip_right = row_rect.max.x - kTitleRowEnd;
  // On a narrow window the strip's right edge may fall left of the cursor; the maximum then gives
  // it zero width.
  const ui_core::Rect strip_rect{{row.cursor().x, row_rect.min.y},
                                 {std::max(strip_right, row.cursor().x), row_rect.max.y}};
  ui_core::Region strip = row.child(ui_core::Layout::left_to_right(), strip_rect, row.id().child("menus"));
  show_menu_strip(strip, menu_bar_snapshot(model, ui_state), requests, ui_state);
  return clicked;
}

// Draws the previous button, the name box and the next button. Stepping only files a LoadVoice
// request, so the box shows the new name once the model reports it.
void show_voice_stepper(ui_core::Region& row, const EditorViewModel& model, std::vector<EditRequest>& requests,
                        const velt_kit::Theme& theme) {
  ui_core::Context& ctx = row.context();
  const std::span<const VoiceRef> voices =
      model.bank != nullptr ? std::span<const VoiceRef>(model.bank->voices) : std::span<const VoiceRef>{};
  // Stays empty when the selection is not in the list. The buttons still work then: next loads the
  // first voice and previous the last.
  const std::optional<std::size_t> current =
      model.bank != nullptr ? current_voice_index(voices, model.bank->selected, model.bank->selected_kind) : std::nullopt;
  const bool enabled = !voices.empty();
  row.scope(ui_core::Layout::left_to_right(), [&](ui_core::Region& r) {
    r.set_spacing({kStepperGap, r.spacing().y});
    // A button gets a child region so that it alone can be disabled. The region's used rectangle
    // must then be allocated in the parent, or the next control would start at the same place.
    const auto step_button = [&](std::string_view label, velt_kit::IconId icon, bool forward) {
      ui_core::Region b = r.child(ui_core::Layout::left_to_right(), std::nullopt, r.id().child(label));
      if (!enabled) b.disable();
      const bool clicked =
          velt_kit::icon_button_ui({.label = label, .icon = icon, .kind = velt_kit::ButtonKind::Ghost,
                                    .size = velt_kit::ControlSize::Medium},
                                   b)
              .clicked;
      r.allocate_rect(b.used_rect());
      // An empty list stops here as well as in the disabled state, so voices is not indexed
      // without a target.
      if (!clicked || !enabled) return;
      if (const auto target = step_voice_target(voices.size(), current, forward))
        push_if_absent(requests, request::LoadVoice{voices[*target]});
    };
    step_button("Previous voice", 2, false);

    // With 900 available the box is 135 wide; 700 would give 105 and is raised to 112, and 1200
    // would give 180 and is cut to 166.
    const float width = std::clamp(kNameBoxShare * r.available_rect().width(), kNameBoxMin, kNameBoxMax);
    const ui_core::Response box = r.allocate_response({width, kNameBoxHeight}, r.id().child("voice-name"), ui_core::Sense::hover());
    ui_core::Painter p = r.painter();
    p.rect_filled(box.rect, ui_core::Radii::same(kNameBoxRadius), theme.background);
    p.rect_stroke(box.rect, ui_core::Radii::same(kNameBoxRadius), ui_core::Stroke{1.0f, theme.border}, ui_core::StrokeKind::inside);
    std::string_view name = model.ui_language_is_chinese ? kShellHostProject.chinese : kShellHostProject.english;
    if (model.bank != nullptr && model.bank->selected) name = *model.bank->selected;
    // Values that moved away from the voice (the editor, the host's automation or values, a
    // state) show with the name, so the box never names a voice the parameters left.
    float edited_width = 0.0f;
    if (model.edited) {
      const std::string_view mark = model.ui_language_is_chinese ? kShellEdited.chinese : kShellEdited.english;
      // The badge may take at most half the box, so the voice name keeps some space beside it.
      const velt_kit::ElidedText badge =
          velt_kit::layout_elided(ctx, mark, ui_core::FontId{.size = kEditedFont}, box.rect.width() * 0.5f);
      edited_width = badge.text->size.x + kEditedGap;
      velt_kit::paint_laid_out_text(p.with_clip(box.rect), badge.text,
                                    {box.rect.max.x - kNameBoxInset - badge.text->size.x,
                                     box.rect.center().y - badge.text->size.y * 0.5f},
                                    theme.warning);
    }
    // What remains after the insets and the badge: a 150-wide box without a badge leaves 134. The
    // floor of 24 can exceed the true remainder, so painting is clipped to the box.
    const float text_width = std::max(box.rect.width() - kNameBoxInsets - edited_width, kShellMinNameWidth);
    const velt_kit::ElidedText text = velt_kit::layout_elided(ctx, name, ui_core::FontId{.size = kNameBoxFont}, text_width);
    velt_kit::paint_laid_out_text(p.with_clip(box.rect), text.text,
                                  {box.rect.min.x + kNameBoxInset, box.rect.center().y - text.text->size.y * 0.5f}, theme.text);
    // The hover text carries the whole name, which the box may have shortened.
    ui_core::hover_text(ctx, box, name);

    step_button("Next voice", 3, true);
  });
}

// Both buttons only file requests. The label, tone and selected state come from the active letter
// passed in, so they change when the model does and not at the click.
void show_ab_controls(ui_core::Region& row, char active, std::vector<EditRequest>& requests) {
  const velt_kit::Language language = velt_kit::active_language(row.context());
  row.scope(ui_core::Layout::left_to_right(), [&](ui_core::Region& r) {
    r.set_spacing({kAbGap, r.spacing().y});
    const AbLabel ab = ab_label(active);
    velt_kit::Button slot = velt_kit::button_ghost(ab.label);
    slot.size = velt_kit::ControlSize::Medium;
    slot.tone = ab.tone;
    slot.selected = ab.selected;
    const ui_core::Response s = velt_kit::button_ui(slot, r);
    ui_core::hover_text(r.context(), s, "Toggle instant A/B vocal chain comparison");
    if (s.clicked) push_if_absent(requests, request::ToggleAB{});
    velt_kit::Button copy = velt_kit::button_ghost(plugin_text(language, "Copy"));
    copy.size = velt_kit::ControlSize::Medium;
    copy.leading_icon = 79;
    const ui_core::Response c = velt_kit::button_ui(copy, r);
    ui_core::hover_text(r.context(), c, ab_copy_tooltip(active));
    if (c.clicked) push_if_absent(requests, request::CopyActiveSlot{});
  });
}

void show_deck(ui_core::Context& ctx, const EditorViewModel& model, std::vector<EditRequest>& requests,
               const velt_kit::Theme& theme, ui_core::Rect deck) {
  ui_core::Painter p(ctx, ui_core::LayerId{}, deck);
  p.rect_filled(deck, ui_core::Radii{}, theme.surface);
  const ui_core::Rect inner = shell_inset(deck, kDeckInsetX, kDeckInsetX, 0, 0);
  ui_core::Region row(ctx, ui_core::Id::global("tessarynth-deck"), inner, ui_core::Layout::left_to_right());
  row.set_spacing({kDeckGap, row.spacing().y});
  // Read before any control takes space, so the decision to show the meters depends on the deck's
  // full inner width and not on how wide the voice name or labels are.
  const float deck_width = row.available_rect().width();
  show_voice_stepper(row, model, requests, theme);
  velt_kit::toolbar_separator_ui(row);
  show_ab_controls(row, model.ab_active, requests);
  if (deck_width >= kDeckMetersMinWidth) {
    velt_kit::toolbar_separator_ui(row);
    row.scope(ui_core::Layout::left_to_right(), [&](ui_core::Region& m) {
      show_deck_meters(m, DeckReadings{model.meters.input_db, model.meters.output_db, model.meters.peak_db,
                                       model.meters.clipping});
    });
  }
  // Drawn after the fill and the controls, so the fill cannot cover it.
  p.line({deck.min.x, deck.max.y - 0.5f}, {deck.max.x, deck.max.y - 0.5f},
         ui_core::Stroke{1.0f, scale_linear(theme.border, 0.8f)});
}

// A frame around a pane's contents, filled with the panel colour when asked.
ui_core::Region pane_frame(ui_core::Region& pane, const velt_kit::Theme& theme, float x, float y, bool filled) {
  // Claims all the space left in the pane and returns a region inset by the margins. The clip
  // stays at the outer rectangle, so contents may still draw into the margins, as the studio
  // rail's scroll bar does.
  const ui_core::Rect outer = pane.available_rect();
  if (filled) pane.painter().rect_filled(outer, ui_core::Radii{}, theme.surface);
  pane.allocate_rect(outer);
  ui_core::Region inner =
      pane.child(ui_core::Layout::top_down(), shell_inset(outer, x, x, y, y), pane.id().child("frame"));
  inner.set_clip_rect(outer);
  return inner;
}

// What every pane of the body draws from.
struct PaneInputs {
  const EditorViewModel& model;
  EditorUiState& ui_state;
  std::vector<EditRequest>& requests;
  const velt_kit::Theme& theme;
  bool chinese = false;
};

void show_side_panel(ui_core::Region& pane, const PaneInputs& in) {
  ui_core::Region body = pane_frame(pane, in.theme, kPaneMarginX, kPaneMarginY, true);
  const std::array<velt_kit::Segment, 2> tabs{
      {{in.chinese ? "音色" : "Voices", 73}, {in.chinese ? "模块" : "Modules", 100}}};
  // Any stored mode other than Modules shows the Voices tab, so an unexpected value still leads to
  // a valid one.
  std::size_t selected = in.ui_state.rail_mode == static_cast<std::uint8_t>(RailMode::Modules) ? 1 : 0;
  const velt_kit::SegmentedControl control{.id = "side-panel-tab"};
  // The control updates selected, and the mode is written back only on a change. The mode is read
  // again below, so a click on a tab switches the panel within the same frame.
  if (velt_kit::segmented_control_ui(control, body, selected, tabs).changed)
    in.ui_state.rail_mode = static_cast<std::uint8_t>(selected == 1 ? RailMode::Modules : RailMode::Voices);
  velt_kit::dialog_space(body, kBelowTabs);
  if (in.ui_state.rail_mode == static_cast<std::uint8_t>(RailMode::Modules)) {
    show_modules_rail(body, in.model, in.ui_state, in.requests, in.theme);
  } else {
    show_voices_rail(body, in.model, in.ui_state, in.requests, in.theme);
  }
}

void show_centre(ui_core::Region& pane, const PaneInputs& in) {
  ui_core::Region body = pane_frame(pane, in.theme, kPaneMarginX, kPaneMarginY, false);
  // The last argument is true when the studio rail is hidden. It applies rails_for_width to the
  // screen width, as show_central_area does, so page and layout agree.
  show_rack_page(body, RackPageInputs{in.model, in.ui_state, in.requests, velt_kit::active_language(body.context()),
                                      !rails_for_width(pane.context().screen_rect().width()).right});
}

void show_studio_rail(ui_core::Region& pane, const PaneInputs& in) {
  ui_core::Region body = pane_frame(pane, in.theme, kStudioMarginX, kPaneMarginY, true);
  const tessarynth_engine::MeterReadouts& m = in.model.meters;
  const MasterPanelInputs master{in.model.rack.master, m.input_db, m.output_db, m.peak_db, m.reduction_db,
                                 m.clipping, in.model.snapshot.sample_rate, in.model.latency};
  // Pulses need a visible input or output level and a theme without reduced motion.
  const bool flowing = !in.theme.reduced_motion &&
                       (meter_fraction_from_db(m.input_db) > 0.0f || meter_fraction_from_db(m.output_db) > 0.0f);
  // A long chain runs past the rail's foot: the section scrolls, its bar in the right margin.
  constexpr float kBarRoom = 8.0f;
  // The scroller reaches 8 further right than the frame, and the column inside gives those 8 back.
  // The contents so keep their width while the bar sits in the 10-wide margin.
  const ui_core::Rect frame = body.max_rect();
  ui_core::Region scroller =
      body.child(ui_core::Layout::top_down(), ui_core::Rect{frame.min, {frame.max.x + kBarRoom, frame.max.y}},
                 body.id().child("rail"));
  ui_core::scroll_area(scroller, scroller.id().child("scroll"), frame.height(), [&](ui_core::Region& content) {
    const ui_core::Rect room = content.max_rect();
    ui_core::Region column =
        content.child(ui_core::Layout::top_down(), ui_core::Rect{room.min, {room.max.x - kBarRoom, room.max.y}},
                      content.id().child("column"));
    // Two pointers: the closure stays inside std::function's own storage, so no frame allocates.
    // The pulses hold still, like the screens, while the host is not processing.
    show_signal_flow(column, in.model.rack, in.ui_state, flowing, in.model.snapshot.live, in.requests,
                     [panel = &master, requests = &in.requests](ui_core::Region& r) { show_master_panel(r, *panel, *requests); });
    // Reports the column's real height to the scroll region; without it the region would not learn
    // how far the contents reach.
    content.allocate_rect(column.used_rect());
  });
}

// Without the rail the centre fills the area. With it, the rail is the split's first pane,
// matching the default size and the minimums set in right_split_pane, so the two callbacks must
// keep their order.
void split_right_rail(ui_core::Region& area, const PaneInputs& in, bool right) {
  if (!right) {
    show_centre(area, in);
    return;
  }
  velt_kit::split_pane_show(
      right_split_pane(), area, in.ui_state.right_split, [&](ui_core::Region& rail) { show_studio_rail(rail, in); },
      [&](ui_core::Region& centre) { show_centre(centre, in); });
}

void show_central_area(ui_core::Context& ctx, const PaneInputs& in, ui_core::Rect body, float window_width) {
  // Cleared before any pane runs, so a value from the last frame does not carry over.
  in.ui_state.keyboard_consumed = false;
  const RailsShown rails = rails_for_width(window_width);
  ui_core::Region area(ctx, ui_core::Id::global("tessarynth-body"), body, ui_core::Layout::top_down());
  if (!rails.left) {
    split_right_rail(area, in, rails.right);
    return;
  }
  // The splits are nested: the side panel is cut off first, and the studio rail is then taken from
  // the rest. Each keeps its own state, so dragging one divider does not write the other's.
  velt_kit::split_pane_show(
      left_split_pane(), area, in.ui_state.left_split, [&](ui_core::Region& side) { show_side_panel(side, in); },
      [&](ui_core::Region& rest) { split_right_rail(rest, in, rails.right); });
}

}  // namespace

// Both limits are inclusive, and the two rails are decided independently of each other.
RailsShown rails_for_width(float width) noexcept {
  return {.left = width >= kLeftRailMinWindow, .right = width >= kRightRailMinWindow};
}

velt_kit::SplitPane left_split_pane() {
  velt_kit::SplitPane pane = velt_kit::split_pane("tessarynth-left-split", velt_kit::SplitOrientation::Left);
  // The preferred size belongs to the first pane, here the side panel. The minimum sizes take the
  // first pane and then the other one.
  pane = velt_kit::split_pane_default_first(pane, kSidePanelPreferred);
  return velt_kit::split_pane_min_sizes(pane, kSidePanelMin, kBesideSidePanelMin);
}

velt_kit::SplitPane right_split_pane() {
  velt_kit::SplitPane pane = velt_kit::split_pane("tessarynth-right-split", velt_kit::SplitOrientation::Right);
  pane = velt_kit::split_pane_default_first(pane, kStudioRailPreferred);
  return velt_kit::split_pane_min_sizes(pane, kStudioRailMin, kBesideStudioRailMin);
}

// Adds 14 of padding to each title and 1 between neighbours, so four titles add 56 + 3 to their
// text widths. The early return matters because size() - 1 would wrap round for an empty list.
float measure_menu_titles(ui_core::Context& ctx, std::span<const std::string_view> titles) {
  if (titles.empty()) return 0.0f;
  float sum = 0.0f;
  for (std::string_view t : titles) sum += velt_kit::text_width(ctx, t, ui_core::FontId{.size = kMenuTitleFont}) + kMenuTitlePadding;
  return sum + static_cast<float>(titles.size() - 1);
}

// Space for the voice name after the menus and one gap: 400 available, menus of 250 and a gap of 8
// leave 142. Returns nothing when that is under kVoiceNameMinWidth, so a name is left out instead
// of being cut to a stub.
std::optional<float> voice_name_room(float available, float menu_width, float spacing) noexcept {
  const float w = std::max(available - menu_width - spacing, 0.0f);
  // Written as a negated comparison so that a NaN width also counts as no room.
  if (!(w >= kVoiceNameMinWidth)) return std::nullopt;
  return w;
}

// Steps with wrap-around. For five voices, forward from 4 gives 0 and back from 0 gives 4.
std::optional<std::size_t> step_voice_target(std::size_t count, std::optional<std::size_t> current,
                                             bool forward) noexcept {
  if (count == 0) return std::nullopt;
  // A missing or out-of-range position counts as standing outside the list: forward enters at the
  // first voice and back at the last.
  if (!current || *current >= count) return forward ? 0 : count - 1;
  if (forward) return (*current + 1) % count;
  return *current == 0 ? count - 1 : *current - 1;
}

// Name and kind must both match, so voices of different kinds may share a name. If two entries
// agree in both, the first one wins.
std::optional<std::size_t> current_voice_index(std::span<const VoiceRef> voices, const std::optional<std::string>& name,
                                               const std::optional<VoiceKind>& kind) noexcept {
  if (!name || !kind) return std::nullopt;
  for (std::size_t i = 0; i < voices.size(); ++i)
    if (voices[i].kind == *kind && voices[i].name == *name) return i;
  return std::nullopt;
}

// Anything but 'B' counts as slot A. ab_copy_tooltip applies the same rule, so the label and the
// copy direction cannot disagree.
AbLabel ab_label(char active_slot) noexcept {
  if (active_slot == 'B') return {"A/B · B", velt_kit::Tone::Warning, true};
  return {"A/B · A", velt_kit::Tone::Success, false};
}

std::string_view ab_copy_tooltip(char active_slot) noexcept {
  return active_slot == 'B' ? "Copy Slot B into Slot A" : "Copy Slot A into Slot B";
}

ui_core::Response show_editor_status_bar(ui_core::Region& region, std::string_view primary, std::string_view secondary) {
  velt_kit::StatusBar bar;
  bar.title = primary;
  bar.detail = secondary;
  bar.id = ui_core::Id::global("tessarynth-statusbar");
  bar.rounded = true;
  return velt_kit::status_bar_frame_ui(bar, region);
}

// Writes into the caller's buffer and returns a view of it, valid only as long as the buffer is.
// 3.14 gives "+3.1 dB".
std::string_view master_level_text_into(std::span<char> out, float db) {
  // Infinity and NaN are shown as +0.0 dB.
  const float v = std::isfinite(db) ? db : 0.0f;
  const auto r = fmt::format_to_n(out.data(), out.size(), "{:+.1f} dB", v);
  // format_to_n reports the length the full text would have had, which can exceed the buffer; the
  // minimum keeps the view within what was written.
  return {out.data(), std::min(out.size(), static_cast<std::size_t>(r.size))};
}

std::string_view active_modules_text_into(std::span<char> out, std::size_t active, std::size_t total, bool chinese) {
  const auto r = chinese ? fmt::format_to_n(out.data(), out.size(), "已启用 {} / {}", active, total)
                         : fmt::format_to_n(out.data(), out.size(), "{} of {} active", active, total);
  return {out.data(), std::min(out.size(), static_cast<std::size_t>(r.size))};
}

std::string master_level_text(float db) {
  // Large enough for any finite float: a sign, up to 39 digits, ".0" and " dB" come to 45
  // characters.
  std::array<char, 48> buffer{};
  return std::string(master_level_text_into(buffer, db));
}

std::string active_modules_text(std::size_t active, std::size_t total, bool chinese) {
  // Two 64-bit counts of up to 20 digits need at most 53 bytes with the longer wording, the
  // Chinese one in UTF-8.
  std::array<char, 64> buffer{};
  return std::string(active_modules_text_into(buffer, active, total, chinese));
}

// Draws one frame and collects what the user asked for. Call order sets both the stacking and the
// input to the layout: the background comes first, the menu titles are measured before the title
// bar needs their width, and the dialogs come last.
void show_editor(ui_core::Context& ctx, const EditorViewModel& model, EditorUiState& ui_state,
                 std::vector<EditRequest>& requests) {
  const velt_kit::Theme& theme = velt_kit::theme_for_ctx(ctx);
  const ui_core::Rect screen = ctx.screen_rect();
  ui_core::Painter background(ctx, ui_core::LayerId{}, screen);
  paint_editor_background(background, screen, theme.dark);

  const bool chinese = model.ui_language_is_chinese;
  const float menu_width = measure_menu_titles(ctx, chinese ? kMenuTitlesChinese : kMenuTitlesEnglish);
  const float top = screen.min.y;
  const ui_core::Rect title{{screen.min.x, top}, {screen.max.x, top + kTitleBarHeight}};
  if (show_title_bar(ctx, model, ui_state, requests, theme, title, menu_width))
    push_if_absent(requests, request::SetAboutOpen{true});
  const ui_core::Rect deck{{screen.min.x, title.max.y}, {screen.max.x, title.max.y + kDeckHeight}};
  show_deck(ctx, model, requests, theme, deck);

  // On a very short window the strip's top may not rise above the deck's foot, so the body shrinks
  // to zero height instead of going negative.
  const float status_top = std::max(deck.max.y, screen.max.y - kStatusStripHeight);
  ui_core::Region status(ctx, ui_core::Id::global("tessarynth-status"), {{screen.min.x, deck.max.y}, screen.max},
                         ui_core::Layout::top_down());
  show_editor_status_bar(status, model.sample_rate_text, model.host_label);

  const PaneInputs panes{model, ui_state, requests, theme, chinese};
  show_central_area(ctx, panes, {{screen.min.x, deck.max.y}, {screen.max.x, status_top}}, screen.width());

  // The dialogs over everything, in this order: About, settings, save voice, confirmation.
  const velt_kit::Language language = velt_kit::active_language(ctx);
  // With no bank the folder is passed as an empty view.
  show_editor_about(ctx, ui_state.about_open, language, model.bank != nullptr ? model.bank->folder : std::string_view{},
                    requests);
  show_settings_dialog(ctx, ui_state.settings_open, SettingsInputs{model.theme, language}, requests);
  show_voice_save_dialog(ctx, model, ui_state, requests);
  // The pending confirmation is part of the bank, so there is nothing to ask without one.
  if (model.bank != nullptr) show_voice_confirmation(ctx, model.bank->pending_confirmation, chinese, requests);

  const tessarynth_engine::MeterReadouts& m = model.meters;
  // Unlike the pulse test in the studio rail, this also counts the peak and the clip flag, so the
  // meters keep updating until those have cleared too.
  const bool live = meter_fraction_from_db(m.input_db) > 0.0f || meter_fraction_from_db(m.output_db) > 0.0f ||
                    meter_fraction_from_db(m.peak_db) > 0.0f || m.clipping;
  // Asks for one more frame about 0.033 s ahead. The request is renewed by each live frame, so
  // redrawing stops by itself once a frame finds nothing to show.
  if (live) ctx.request_repaint_after(repaint_delay_seconds(kMeterRepaint));
}

}  // namespace tessarynth
