/*
 * Runs a menu that drops down from a control, on an immediate-mode interface where the code runs
 * again each frame. menu_row_outcome turns the control's click or arrow key into opening or
 * closing the popup, menu_row_popup then draws it if it is open, and the caller's rows can report
 * a choice through menu_row_item_clicked, which closes it. The functions share no object: open
 * state lives in the context under the popup's id, and the toggle memo, menu style and last panel
 * size live in the context's memory.
 */
#include "velt-studio-kit/menu_row_outcome.hpp"

#include <algorithm>
#include <memory>

#include "ui-core/area.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/theme/theme_style.hpp"
#include "velt-kit/widgets/menu_bar.hpp"
#include "velt-kit/widgets/menu_navigation.hpp"

namespace velt_studio_kit {

namespace {

// The popup toggles once a frame: a pass run again sees the same click.
struct ToggleMemo {
  std::uint64_t frame = 0;
  bool closed = false;
};

// The menu style made from the region's style and theme, kept with what it came from.
struct MenuStyleCache {
  velt_kit::Theme theme;
  std::shared_ptr<const velt_kit::Style> base;
  std::shared_ptr<const velt_kit::Style> menu;
};

// One slot under a global key serves the whole context, so regions with different styles or themes
// replace each other's entry and rebuild it.
std::shared_ptr<const velt_kit::Style> menu_style(ui_core::Region& region,
                                                  const velt_kit::Theme& theme) {
  const std::shared_ptr<const velt_kit::Style> base = velt_kit::region_style(region);
  const ui_core::Id key = ui_core::Id::global("velt-studio-menu-style");
  ui_core::Context& ctx = region.context();
  // The base style is compared by pointer, not content. The entry holds a reference to it, so its
  // address can't be reused by another style while cached.
  if (const auto cached = ctx.memory().get<MenuStyleCache>(key); cached && cached->base == base && cached->theme == theme)
    return cached->menu;
  // Works on a copy, as the region's own style is shared and const.
  auto menu = std::make_shared<velt_kit::Style>(*base);
  velt_kit::apply_theme_to_style(theme, *menu);
  velt_kit::apply_menu_style(*menu, theme);
  std::shared_ptr<const velt_kit::Style> out = std::move(menu);
  ctx.memory().insert(key, MenuStyleCache{theme, base, out});
  return out;
}

// The kit's keyboard opening: the menu's first (0) or last (1) row takes focus when drawn.
void focus_on_open(ui_core::Context& ctx, ui_core::Id popup, std::uint8_t mode) {
  // Read, changed and stored back whole, so the fields not set here keep their values.
  velt_kit::MenuNavigation nav = velt_kit::menu_navigation(ctx, popup);
  nav.pending_focus = mode;
  nav.keyboard_active = true;
  nav.closed_by_keyboard = false;
  velt_kit::store_menu_navigation(ctx, popup, nav);
}

ui_core::Id size_key(ui_core::Id popup) { return popup.child("velt-studio-panel-size"); }

}  // namespace

MenuRowOutcome menu_row_outcome(ui_core::Region& region, const ui_core::Response& button,
                                ui_core::Id popup) {
  ui_core::Context& ctx = region.context();
  MenuRowOutcome out;
  out.clicked = button.clicked && button.enabled;
  if (!button.enabled) {
    ctx.close_popup(popup);
    return out;
  }
  // Taken before anything below opens or closes the popup, so a click is judged by the state it
  // found.
  const bool open_at_start = ctx.is_popup_open(popup);

  bool keyboard_open = false;
  std::uint8_t mode = 0;
  if (button.has_focus && !open_at_start && !region.is_sizing_pass()) {
    if (velt_kit::menu_key_pressed(ctx, ui_core::Key::ArrowUp))
      keyboard_open = true, mode = 1;
    else if (velt_kit::menu_key_pressed(ctx, ui_core::Key::ArrowDown))
      keyboard_open = true, mode = 0;
  }
  // A keyboard click on a closed popup leaves mode at 0 and so focuses the first row; a pointer
  // click sets no row focus.
  if (keyboard_open || (button.keyboard_clicked && out.clicked && !open_at_start)) {
    focus_on_open(ctx, popup, mode);
    out.keyboard = true;
  }
  if (keyboard_open) {
    ctx.open_popup(popup);
    ctx.request_repaint();
  }
  if (out.clicked) {
    velt_kit::keyboard_activated(region, button);
    const ui_core::Id memo_id = popup.child("velt-studio-toggled");
    ToggleMemo memo = ctx.memory().get<ToggleMemo>(memo_id).value_or(ToggleMemo{});
    // Without this check a second pass would undo the first: in frame 41 pass one finds the popup
    // closed and opens it, then pass two finds it open and would close it. The stored 41 makes
    // pass two skip the toggle.
    if (memo.frame != ctx.frame_number()) {
      memo = {ctx.frame_number(), open_at_start};
      ctx.memory().insert(memo_id, memo);
      if (memo.closed) {
        ctx.close_popup(popup);
        // Closed by the pointer: the control does not keep the focus ring.
        if (!button.keyboard_clicked) ctx.surrender_focus(button.id);
      } else {
        ctx.open_popup(popup);
      }
      ctx.request_repaint();
    }
  }
  out.open = ctx.is_popup_open(popup);
  return out;
}

// Returns the area's rectangle, or nothing when the popup is closed on entry. The frame in which
// an outside press closes it still returns the rectangle.
std::optional<ui_core::Rect> menu_row_popup(ui_core::Region& region,
                                            const ui_core::Response& button, ui_core::Id popup,
                                            MenuPopupShape shape, velt_kit::MenuRowsFn rows) {
  ui_core::Context& ctx = region.context();
  if (!ctx.is_popup_open(popup)) return std::nullopt;
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  const std::shared_ptr<const velt_kit::Style> style = menu_style(region, theme);
  const velt_kit::Margin margin = style->spacing.menu_margin;
  const float width = std::isfinite(shape.min_width) ? std::max(shape.min_width, 1.0f) : velt_kit::kMenuMinWidth;
  // A non-finite height means practically no limit; a finite one is at least 28, so 10 becomes 28.
  const float max_height = std::isfinite(shape.max_height) ? std::max(shape.max_height, 28.0f) : 1e6f;
  const velt_kit::MenuIds ids{button.id, popup, ui_core::Id{}, ui_core::Id{}};

  // Below the control, moved up by the height it had when last shown to stay on the screen.
  const ui_core::Rect screen = ctx.screen_rect();
  const ui_core::Vec2 last =
      ctx.memory().get<ui_core::Vec2>(size_key(popup)).value_or(ui_core::Vec2{});
  ui_core::Vec2 at{button.rect.min.x, button.rect.max.y + 2.0f};
  // With a screen 600 high, a control from 560 to 584 and a last height of 200, 586 + 200
  // overflows, so the popup goes above at 560 - 2 - 200 = 358.
  if (at.y + last.y > screen.max.y) at.y = std::max(screen.min.y, button.rect.min.y - 2.0f - last.y);
  if (at.x + last.x > screen.max.x) at.x = std::max(screen.min.x, screen.max.x - last.x);

  ui_core::AreaOptions options;
  options.order = ui_core::Order::foreground;
  options.position = at;
  const ui_core::AreaShown shown =
      ui_core::show_area(ctx, popup, options, [&](ui_core::Region& area) {
        const ui_core::Vec2 origin = area.max_rect().min;
        velt_kit::Painter back = area.painter();
        // The panel's height is known only after the rows are laid out, yet it must lie behind
        // them, so its place in the paint order is reserved first.
        const ui_core::ShapeSlot slot = back.reserve_slot();
        ui_core::Region content =
            area.child(ui_core::Layout::top_down().stretched(),
                       ui_core::Rect{{origin.x + margin.left, origin.y + margin.top},
                                     {origin.x + margin.left + width, origin.y + 1e5f}},
                       popup.child("rows"));
        content.set_spacing(style->spacing.item_spacing);
        content.set_interact_height(style->spacing.interact_size.y);
        velt_kit::set_scoped_theme(content, theme, style);
        velt_kit::set_region_style(content, style);
        velt_kit::set_menu_scope(content, popup);
        velt_kit::keyboard_menu_ui(content, ids, [&](ui_core::Region& menu) {
          ui_core::scroll_area(menu, popup.child("scroll"), max_height, [&](ui_core::Region& list) {
            list.set_spacing({list.spacing().x, 0.0f});
            rows(list);
          });
        });
        // The max keeps the panel at least its two vertical margins high when no row is drawn.
        const ui_core::Rect panel{
            origin,
            {origin.x + margin.left + width + margin.right,
             std::max(content.used_rect().max.y, origin.y + margin.top) + margin.bottom}};
        const velt_kit::Visuals& v = style->visuals;
        back.fill_slot(slot, [&](velt_kit::Painter& p) {
          velt_kit::paint_shadow(p, panel, v.menu_corner_radius, v.popup_shadow);
          p.rect_filled(panel, v.menu_corner_radius, v.window_fill);
          p.rect_stroke(panel, v.menu_corner_radius, v.window_stroke, ui_core::StrokeKind::inside);
        });
        // Claims the margins as well as the rows, since the area's rectangle is used below for the
        // stored size and the outside-press test.
        area.allocate_rect(panel);
      });
  ctx.memory().insert(size_key(popup), shown.rect.size());

  // A press on the control is left to menu_row_outcome: closing here would let the click that
  // follows find the popup closed and open it again. A sizing pass is skipped because its
  // rectangle isn't settled.
  if (const auto press = ctx.primary_pressed_this_frame() ? ctx.pointer_interact_position() : std::nullopt;
      press && !shown.sizing_pass && !shown.rect.contains(*press) && !button.rect.contains(*press)) {
    ctx.close_popup(popup);
    ctx.request_repaint();
  }
  return shown.rect;
}

bool menu_row_item_clicked(ui_core::Region& rows, const velt_kit::MenuItem& item,
                           ui_core::Id popup) {
  const ui_core::Response r = velt_kit::menu_item_ui(item, rows);
  // A disabled row returns false and leaves the popup open.
  if (!(item.enabled && r.enabled && r.clicked)) return false;
  velt_kit::keyboard_activated(rows, r);
  ui_core::Context& ctx = rows.context();
  ctx.close_popup(popup);
  ctx.request_repaint();
  return true;
}

}  // namespace velt_studio_kit
