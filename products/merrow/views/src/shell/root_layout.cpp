// The root layout and the window's own title bar: product mark and project title, the menu
// bar, the window controls; the move zone and double-click maximize of the bar.
#include "merrow-views/shell/root_layout.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "merrow-views/shell/app_texts.hpp"
#include "merrow-views/shell/modal_host.hpp"
#include "ui-core/area.hpp"
#include "ui-core/painter.hpp"
#include "update-kit/update_controller.hpp"
#include "velt-kit/hosted/window_controls.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/menu_bar.hpp"
#include "velt-kit/widgets/modal.hpp"

namespace merrow_views {

namespace {

// Equals the 44-point panel less the 9-point inset above and below: 44 - 18 = 26. The three
// numbers must change together.
inline constexpr float kRowHeight = 26.0f;
// The width of the title's slot, reserved in full even for a short title.
inline constexpr float kTitleMaxWidth = 172.0f;
// The title bar's row sits inside its 44-point panel at 14 from the left, 12 from the right
// and 9 above and below, kRowHeight tall.
constexpr float kRowInsetLeft = 14.0f, kRowInsetRight = 12.0f, kRowInsetY = 9.0f;
constexpr float kNameFont = 13.0f, kTitleFont = 12.0f;
constexpr float kDropRadius = 10.0f;  // the drop overlay's corners

// The ids drawn every frame, hashed once.
const ui_core::Id kTitleTextId = ui_core::Id::global("ostrel-titlebar-title-text");
const ui_core::Id kTitleId = ui_core::Id::global("ostrel-titlebar-title");
const ui_core::Id kDragId = ui_core::Id::global("ostrel-titlebar-drag");
const ui_core::Id kTitlebarId = ui_core::Id::global("ostrel-window-titlebar");
const ui_core::Id kMenusId = ui_core::Id::global("ostrel-titlebar-menus");
const ui_core::Id kControlsId = ui_core::Id::global("ostrel-titlebar-controls");

// Clamps before the cast, since converting a float outside the byte's range is undefined in C++.
std::uint8_t radius_byte(float r) { return static_cast<std::uint8_t>(std::clamp(r, 0.0f, 255.0f)); }

// The title of the last frame, kept in the context's memory so a steady frame does not
// build the string again.
struct TitleText {
  // These three fields are the inputs the text was built from; a difference in one of them
  // rebuilds it.
  std::string name;
  bool dirty = false;
  bool has_project = false;
  std::string text;
  // False until the first build. Without it, a first frame with no project and no changes would
  // equal the defaults above and return an empty text.
  bool valid = false;
};

// Returns the title for this frame, rebuilding it through project_title_text only when the
// project's presence, its name or the unsaved flag has changed. The reference points into the
// cached object, so a later rebuild changes the string behind it.
const std::string& cached_title(ui_core::Context& ctx, const ViewContext& view) {
  const ui_core::Id id = kTitleTextId;
  // The memory stores a shared pointer, so the object changed below is the one the next frame
  // finds; there is no need to insert it again after a change.
  std::shared_ptr<TitleText> cached = ctx.memory().get<std::shared_ptr<TitleText>>(id).value_or(nullptr);
  if (!cached) {
    cached = std::make_shared<TitleText>();
    ctx.memory().insert(id, cached);
  }
  const bool has_project = view.project.project != nullptr;
  const std::string_view name = has_project ? std::string_view(view.project.project->name) : std::string_view();
  if (!cached->valid || cached->has_project != has_project || cached->dirty != view.dirty || cached->name != name) {
    // The name is copied because the view of it above ends with the project, while the cache
    // outlives the frame.
    cached->name.assign(name);
    cached->dirty = view.dirty;
    cached->has_project = has_project;
    cached->text = project_title_text(view);
    cached->valid = true;
  }
  return cached->text;  // the memory holds it for the context's life
}

// The mark, the name and the project title; true when clicked.
bool title_group(ui_core::Region& row, const ViewContext& view,
                 const velt_kit::TitlebarPalette& palette) {
  ui_core::Context& ctx = row.context();
  bool clicked = false;
  // Taken before anything is allocated, so it marks the left edge from which the clickable group
  // is measured further down.
  const ui_core::Rect start = row.available_rect();
  const ui_core::Response mark = velt_kit::titlebar_mark_ui(row);
  clicked |= mark.clicked;
  const velt_kit::TextLayout name = velt_kit::layout_single_line(ctx, "Merrow", ui_core::FontId{kNameFont});
  const ui_core::Rect name_rect = row.allocate({name->size.x, kRowHeight});
  velt_kit::paint_laid_out_text(row.painter(), name, {name_rect.min.x, name_rect.center().y - name->size.y * 0.5f},
                                palette.text);
  // The title takes a slot of its own fixed width, so the menus after it stay where they are
  // whatever the project's name and whether it has unsaved changes; a long name is elided
  // before the unsaved mark, which always shows.
  const std::string& full = cached_title(ctx, view);
  // Must stay the same text that project_title_text appends. If the two differ, the suffix is not
  // stripped and the mark is drawn twice: once within the name and once after it.
  constexpr std::string_view kDirtyMark = " \u2022";
  const std::string_view name_part =
      view.dirty && std::string_view(full).ends_with(kDirtyMark)
          ? std::string_view(full).substr(0, full.size() - kDirtyMark.size())
          : std::string_view(full);
  const velt_kit::TextLayout mark_text =
      view.dirty ? velt_kit::layout_single_line(ctx, kDirtyMark, ui_core::FontId{kTitleFont}) : nullptr;
  const float mark_width = mark_text ? mark_text->size.x : 0.0f;
  // The mark's width comes off the name's room first. With a mark 10 wide, the name is elided at
  // 172 - 10 = 162, and the mark still fits in the slot.
  const velt_kit::ElidedText title = velt_kit::layout_elided(ctx, name_part, ui_core::FontId{kTitleFont},
                                                             std::max(kTitleMaxWidth - mark_width, 0.0f));
  const ui_core::Rect title_rect = row.allocate({kTitleMaxWidth, kRowHeight});
  const float text_y = title_rect.center().y - title.text->size.y * 0.5f;
  velt_kit::paint_laid_out_text(row.painter(), title.text, {title_rect.min.x, text_y}, palette.weak_text);
  if (mark_text) {
    // Placed after the width the elided name really takes, so the mark follows a short name
    // closely instead of standing at the slot's end.
    velt_kit::paint_laid_out_text(row.painter(), mark_text, {title_rect.min.x + title.text->size.x, text_y},
                                  palette.weak_text);
  }
  // One click area from the mark to the end of the title's slot, including the empty part after a
  // short title.
  const ui_core::Rect group{start.min, {title_rect.max.x, start.min.y + kRowHeight}};
  const ui_core::Response r = row.interact(group, kTitleId, ui_core::Sense::clicks());
  if (title.elided) ui_core::hover_text(ctx, r, full);
  // Marks the group as a control inside the panel's move zone, so pressing here is a click on the
  // group and not the start of a window move.
  ctx.mark_window_zone(group, ui_core::WindowZoneKind::control);
  return clicked || r.clicked;
}

}  // namespace

// Builds "· Name", with " •" added for unsaved changes. Without a project only the leading dot and
// space remain, plus the mark if the view is dirty.
std::string project_title_text(const ViewContext& view) {
  std::string title = "\u00B7 ";
  if (view.project.project) title += view.project.project->name;
  if (view.dirty) title += " \u2022";
  return title;
}

// Draws the bar and handles its input in one pass. A click on the title group opens the about
// dialog through the state; the close button pushes a Quit request and is also returned. The
// window itself is not closed here.
bool show_titlebar(ui_core::Context& ctx, const ViewContext& view, ViewState& state, Actions& actions) {
  const velt_kit::WindowActionLabels labels = velt_kit::window_action_labels(view.language);
  const velt_kit::TitlebarPalette palette = velt_kit::titlebar_palette(ctx);
  const ui_core::Rect screen = ctx.screen_rect();
  const ui_core::Rect panel{screen.min, {screen.max.x, screen.min.y + kTitlebarHeight}};
  const std::uint8_t r = radius_byte(velt_kit::root_corner_radius(ctx));
  // Two corners follow the window's radius and the other two stay square, where the bar meets the
  // content below.
  const ui_core::Radii radii{r, r, 0, 0};
  ui_core::Painter painter(ctx, ui_core::LayerId{}, screen);
  painter.rect_filled(panel, radii, palette.panel_fill);

  // The drag area first, so the row's controls above it take their clicks.
  const ui_core::Response drag =
      ctx.interact(panel, kDragId, ui_core::Sense::clicks_and_drags());
  ctx.mark_window_zone(panel, ui_core::WindowZoneKind::move);
  // Read once and used twice, for the double-click command and for the window controls, so both go
  // by the same state in this frame.
  const bool maximized = ctx.viewport_maximized_fullscreen().first;
  // A double-click wins over a drag start in the same pass, so the window is not moved while it is
  // being maximized or restored.
  if (drag.double_clicked) {
    ctx.request_window_command(maximized ? ui_core::WindowCommand::restore : ui_core::WindowCommand::maximize);
  } else if (drag.drag_started) {
    velt_kit::start_window_drag(ctx);
  }

  const ui_core::Rect inner{{panel.min.x + kRowInsetLeft, panel.min.y + kRowInsetY},
                            {panel.max.x - kRowInsetRight, panel.max.y - kRowInsetY}};
  ui_core::Region row(ctx, kTitlebarId, inner, ui_core::Layout::left_to_right());
  row.set_interact_height(kRowHeight);
  const float spacing = row.spacing().x;
  // The room for the mark, title and menus: the row without the window controls and one gap. It is
  // held at zero, since a narrow window could make it negative.
  const float left_width = std::max(inner.width() - kWindowControlsWidth - spacing, 0.0f);
  bool about = false;
  ui_core::Region left =
      row.child(ui_core::Layout::left_to_right(),
                ui_core::Rect{inner.min, {inner.min.x + left_width, inner.max.y}});
  about = title_group(left, view, palette);
  // The menus start where the title group really ended, so title_group has to run before this
  // rectangle is computed.
  const ui_core::Rect menu_area{{left.used_rect().max.x + spacing, inner.min.y},
                                {inner.min.x + left_width, inner.max.y}};
  // In a window too narrow for them the menus are left out, rather than laid out in an empty or
  // negative rectangle.
  if (menu_area.width() > 0.0f) {
    ui_core::Region menus = row.child(ui_core::Layout::left_to_right(), menu_area, kMenusId);
    velt_kit::themed_menu_bar(
        menus, [&](ui_core::Region& bar) { show_menu_bar(bar, view, state, actions); });
    ctx.mark_window_zone(menus.used_rect(), ui_core::WindowZoneKind::control);
  }
  const ui_core::Rect controls_rect{{inner.max.x - kWindowControlsWidth, inner.min.y},
                                    {inner.max.x, inner.min.y + kRowHeight}};
  ui_core::Region controls =
      row.child(ui_core::Layout::left_to_right(), controls_rect, kControlsId);
  const bool active = ctx.window_focused();
  const bool close = velt_kit::window_controls_ui(controls, palette, maximized, active, labels);
  ctx.mark_window_zone(controls_rect, ui_core::WindowZoneKind::control);

  // Light or dark is judged from the red channel of the panel's own fill, and the highlight is
  // made stronger on a light bar.
  const bool light = palette.panel_fill.r >= 128;
  const std::uint8_t h = light ? 110 : 14;
  velt_kit::paint_top_highlight(painter, panel, radii, ui_core::Color{h, h, h, h});
  painter.line({panel.min.x, panel.max.y - 0.5f}, {panel.max.x, panel.max.y - 0.5f},
               ui_core::Stroke{1.0f, palette.noninteractive_border});

  if (about) state.about_open = true;
  if (close) {
    actions.emplace_back(merrow::AppAction::RequestFileAction{
        merrow::PendingFileAction{merrow::PendingFileAction::Kind::Quit, {}}});
  }
  return close;
}

// Copies what the menus need from the view and the state. The menus work on this copy, and
// apply_menu_state carries the results back.
WorkspaceMenuState menu_state(const ViewContext& view, const ViewState& state) {
  WorkspaceMenuState m;
  m.catalog = merrow::app_catalog(view.language);
  m.ready = view.status == merrow::AppStatus::Ready;
  m.selected_count = state.selection.size();
  m.can_undo = view.can_undo;
  m.can_redo = view.can_redo;
  m.note_settings_copied = view.clipboard_has_settings;
  m.playing = view.playing;
  m.original_audible = view.compare;
  m.playback_available = view.player_enabled;
  m.recording = view.capture.active;
  m.show_waveform = state.waveform_shown;
  m.show_expression_lane = state.lane_shown;
  m.show_reference_guides = state.references_shown;
  m.follow_playhead = state.follow_playhead;
  m.appearance = state.appearance;
  m.language = view.language;
  m.update_row = UpdateMenuRow{&update_kit::update_menu_row, nullptr};
  return m;
}

// The other half of menu_state: the four view switches are written back whether or not they
// changed, while a show flag can only open its dialog, so a false one leaves an open dialog alone.
void apply_menu_state(WorkspaceMenuState& menus, ViewState& state, Actions& actions) {
  state.waveform_shown = menus.show_waveform;
  state.lane_shown = menus.show_expression_lane;
  state.references_shown = menus.show_reference_guides;
  state.follow_playhead = menus.follow_playhead;
  if (menus.show_about) state.about_open = true;
  if (menus.show_shortcuts) state.shortcuts_open = true;
  if (menus.show_settings) state.settings_open = true;
  // Asking for the export while it is open is ignored; otherwise the scope the user has chosen
  // there would be reset.
  if (menus.show_export && !state.export_open) {
    state.export_open = true;
    state.export_scope = 0;  // opens on the full mix, what playback plays
  }
  // Appends after the actions already gathered in this pass, so their order is kept. The
  // moved-from entries are then cleared.
  for (merrow::AppAction& action : menus.actions) actions.push_back(std::move(action));
  menus.actions.clear();
}

void show_menu_bar(ui_core::Region& region, const ViewContext& view, ViewState& state,
                   Actions& actions) {
  WorkspaceMenuState menus = menu_state(view, state);
  (void)workspace_menu_bar(region, menus);
  apply_menu_state(menus, state, actions);
}

void show_drop_overlay(ui_core::Context& ctx, const ViewContext& view) {
  const velt_kit::Theme theme = velt_kit::theme_for_ctx(ctx);
  const ui_core::Rect screen = ctx.screen_rect();
  const ui_core::LayerId layer{ui_core::Order::foreground, ui_core::Id::global("pitch-drop")};
  velt_kit::paint_drop_overlay(ctx, ui_core::Painter(ctx, layer, screen), screen, kDropRadius, theme.dark, theme.accent,
                               merrow::app_text(view.language, "file.open_audio"));
}

// Runs one pass of the whole window and returns the actions it gathered. The order matters:
// shortcuts take their keys before the widgets run, panels are drawn from the back to the front,
// and the focus is recorded last for the next pass.
Actions show_root_layout(ui_core::Context& ctx, const RootInput& input, ViewState& state) {
  const ViewContext& view = input.view;
  Actions actions;
  // Shortcuts may change the selection, the zoom or the tool, and the parts drawn after this
  // already show the change in the same pass.
  handle_shortcuts(ctx, view, state, actions);
  (void)show_titlebar(ctx, view, state, actions);
  show_status_bar(ctx, view, state);

  const velt_kit::Theme theme = velt_kit::theme_for_ctx(ctx);
  const ui_core::Rect screen = ctx.screen_rect();
  // The workspace panes come here; until then the central panel is the theme's background.
  const ui_core::Rect central{{screen.min.x, screen.min.y + kTitlebarHeight},
                              {screen.max.x, screen.max.y - kStatusBarHeight}};
  // A window lower than the title and status bars together has no central panel, so neither the
  // background nor the workspace is drawn.
  if (central.height() > 0.0f) {
    ui_core::Painter(ctx, ui_core::LayerId{}, screen).rect_filled(central, ui_core::Radii{}, theme.background);
    // The workspace is optional twice over: the pointer may be null and the callable behind it may
    // be empty.
    if (input.workspace != nullptr && *input.workspace) {
      ui_core::Region body(ctx, ui_core::Id::global("pitch-workspace"), central);
      (*input.workspace)(body, view, state, actions);
    }
  }

  if (input.files_hovered) show_drop_overlay(ctx, view);
  velt_kit::paint_root_hairline(ctx);
  (void)velt_kit::edge_resize_zone(ctx);
  show_floating_toast(ctx, view, state, actions);
  show_start_screen(ctx, view, state, actions);
  // The modal dialogs come last, above everything.
  show_app_modals(ctx, view, state, actions);
  // Comes after all widgets, so that what it stores is the filter the focused control holds at the
  // end of this pass; handle_shortcuts reads it at the start of the next.
  remember_focus_keys(ctx);
  return actions;
}

}  // namespace merrow_views
