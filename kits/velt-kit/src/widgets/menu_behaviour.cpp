// Sections:
//   memory records and helpers
//   records
//   keys and focus
//   one keyboard menu
//   one menu entry
//   the bar
//   context menus
//   rows of the shell

#include "velt-kit/widgets/menu_behaviour.hpp"

#include <algorithm>
#include <any>
#include <cmath>
#include <memory>

#include "ui-core/area.hpp"
#include "velt-kit/theme/kit_state.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/menu_bar.hpp"

namespace velt_kit {

namespace {

// ---- memory records and helpers ----

constexpr const char* kMenuInfoTag = "velt-menu-ids";
constexpr const char* kBarTag = "velt-menu-bar-id";
constexpr IconId kSubmenuArrow = 3;  // a right chevron: the "⏵" glyph is in none of our fonts
constexpr float kLabelSize = 13.0f;

// What a menu body's region carries: its ids, the popup its chain hangs from, and where the
// chain's submenus note their rectangles (a press inside one must not close the popup).
struct MenuInfo {
  MenuIds ids;
  Id root_popup;
  // Points at a vector on the stack of the call that shows the root popup, so it is valid only
  // while that popup's body runs.
  std::vector<ui_core::Rect>* chain = nullptr;
};

// The submenu open in a menu and the pass it was last shown in.
struct MenuOpenItem {
  Id item;
  // Renewed by set_open_item in each pass that shows the submenu; menu_open_item treats a record
  // that missed a whole pass as closed.
  std::uint64_t shown_pass = 0;
};

// Entries take the next automatic id of their region: their place among this pass's entries.
struct EntryCounter {
  std::uint64_t pass = 0;
  std::int64_t next = 0;
};

// A heading's popup toggles once per frame: a redone pass sees the same click again.
struct ToggleMemo {
  std::uint64_t frame = 0;
  bool closed = false;  // the click closed the menu
};

// The menu style made for popups opened outside a themed bar, kept with what it came from.
struct MenuStyleCache {
  Theme theme;
  std::shared_ptr<const Style> base;
  std::shared_ptr<const Style> menu;
};

// The pointer leads into the region's tag and is not a copy. Null means the region is not inside a
// menu body, which is how menu_popup_ui tells a heading from a submenu row.
const MenuInfo* menu_info(const ui_core::Region& region) {
  if (const std::any* tag = region.find_tag(kMenuInfoTag)) return std::any_cast<MenuInfo>(tag);
  return nullptr;
}

Id bar_of(const ui_core::Region& region) {
  if (const std::any* tag = region.find_tag(kBarTag))
    if (const Id* id = std::any_cast<Id>(tag)) return *id;
  return Id{};
}

Id menu_state_id(Id menu) { return menu.child("menu_state"); }

bool keyboard_active(const ui_core::Context& ctx, Id menu) {
  return ctx.memory().read<MenuNavigation>(menu_navigation_id(menu),
                                           [](const MenuNavigation* nav) { return nav && nav->keyboard_active; });
}
Id root_heading_id(Id menu) { return menu_navigation_id(menu).child("root-heading"); }

// Stamps the current pass as well as the item, so it has to be called again in every pass the
// submenu stays open.
void set_open_item(ui_core::Context& ctx, Id menu, Id item) {
  ctx.memory().insert(menu_state_id(menu), MenuOpenItem{item, ctx.pass_number()});
}
void clear_open_item(ui_core::Context& ctx, Id menu) { ctx.memory().remove<MenuOpenItem>(menu_state_id(menu)); }

// A heading's menu opens again without the submenus it had.
void close_heading_popup(ui_core::Context& ctx, Id popup) {
  ctx.close_popup(popup);
  clear_open_item(ctx, popup);
}

bool pointer_moved_in_pass(const ui_core::Context& ctx) {
  for (const ui_core::Event& e : ctx.events())
    if (std::holds_alternative<ui_core::PointerMovedEvent>(e)) return true;
  return false;
}

// Also true when the pass has no events at all, so callers check separately that the pointer
// really moved.
bool only_pointer_motion(const ui_core::Context& ctx) {
  for (const ui_core::Event& e : ctx.events())
    if (!std::holds_alternative<ui_core::PointerMovedEvent>(e)) return false;
  return true;
}

std::vector<MenuRow> as_rows(const std::vector<BarHeading>& headings) {
  std::vector<MenuRow> rows;
  rows.reserve(headings.size());
  for (const BarHeading& h : headings) rows.push_back({h.id, h.enabled});
  return rows;
}

const BarHeading* find_heading(const std::vector<BarHeading>& headings, Id id) {
  for (const BarHeading& h : headings)
    if (h.id == id) return &h;
  return nullptr;
}

// The bar's record is moved out of the context's memory and back, never copied: its heading
// list keeps its storage from frame to frame, so a steady frame allocates nothing for it.
MenuBarNavigation take_bar(ui_core::Context& ctx, Id bar) {
  // Leaves a moved-from record in memory. Until store_bar puts it back, nothing may read or update
  // the bar's record there.
  return ctx.memory().update(menu_bar_navigation_id(bar), MenuBarNavigation{},
                             [](MenuBarNavigation& rec) { return std::move(rec); });
}

void store_bar(ui_core::Context& ctx, Id bar, MenuBarNavigation&& rec) {
  ctx.memory().insert(menu_bar_navigation_id(bar), std::move(rec));
}

// The hover switch state of a bar whose record menu_bar_ui has stored, read in place.
struct BarSwitch {
  Id hovered_heading{};
  std::uint8_t hover_switch = 2;
};
BarSwitch bar_switch(ui_core::Context& ctx, Id bar) {
  return ctx.memory().update(menu_bar_navigation_id(bar), MenuBarNavigation{}, [](const MenuBarNavigation& rec) {
    return BarSwitch{rec.hovered_heading, rec.hover_switch};
  });
}

// The last whole pass's headings, copied into the kept list's storage.
void keep_complete_headings(ui_core::Context& ctx, Id bar, const std::vector<BarHeading>& headings) {
  ctx.memory().update(menu_bar_navigation_id(bar).child("complete"), std::vector<BarHeading>{},
                      [&](std::vector<BarHeading>& kept) {
                        // Assignment reuses the kept vector's capacity, where inserting a fresh
                        // vector would allocate each time.
                        kept = headings;
                        return 0;
                      });
}

Id next_entry_id(ui_core::Region& region) {
  ui_core::Context& ctx = region.context();
  const std::uint64_t pass = ctx.pass_number();
  const std::int64_t n = ctx.memory().update(region.id().child("velt-menu-entries"), EntryCounter{},
                                             [&](EntryCounter& c) {
                                               // The first entry of a new pass restarts the count,
                                               // so the third entry of a region gets n = 2 in each
                                               // pass. Ids hold steady only while the entries keep
                                               // their order: leaving one out shifts the ids of
                                               // those after it.
                                               if (c.pass != pass) c = {pass, 0};
                                               return c.next++;
                                             });
  return region.id().child("velt-menu-entry", n);
}

// Modes are the ones keyboard_menu_ui uses: 0 is what Home asks for, 1 what End asks for, and 2
// means that nothing is pending. The request is stored under the menu's id before its body runs,
// and the menu picks it up in its own pass.
void set_pending_focus(ui_core::Context& ctx, Id menu, std::uint8_t mode) {
  ctx.memory().update(menu_navigation_id(menu), MenuNavigation{}, [&](MenuNavigation& nav) {
    nav.pending_focus = mode;
    nav.keyboard_active = true;
    nav.closed_by_keyboard = false;
    return 0;
  });
}

// Puts back a focus request that this pass could not fulfil, so that the next pass finds it again.
void write_pending_back(ui_core::Context& ctx, Id menu, std::uint8_t pending) {
  ctx.memory().update(menu_navigation_id(menu), MenuNavigation{}, [&](MenuNavigation& nav) {
    nav.pending_focus = pending;
    return 0;
  });
}

// Closes one level only. A submenu is open through its parent's open item, while a root menu is a
// popup of the context, so the two are closed in different ways.
void close_menu_from_keyboard(ui_core::Context& ctx, const MenuIds& ids) {
  if (ids.parent != Id{}) clear_open_item(ctx, ids.parent);
  else close_heading_popup(ctx, ids.menu);
  ctx.memory().update(menu_navigation_id(ids.menu), MenuNavigation{}, [](MenuNavigation& nav) {
    nav.keyboard_active = false;
    // Without this mark a pointer resting on the submenu's row would reopen it at once, since
    // hovering alone shows a submenu in menu_popup_ui.
    nav.closed_by_keyboard = true;
    return 0;
  });
  ctx.move_focus_to(ids.opener);
  ctx.request_repaint();
}

void move_across_bar(ui_core::Context& ctx, const MenuIds& ids, bool backwards) {
  // Context menus have no bar, so Left and Right do nothing across headings there.
  if (ids.bar == Id{}) return;
  const std::vector<BarHeading> headings =
      complete_bar_headings(ctx, ids.bar).value_or(menu_bar_navigation(ctx, ids.bar).headings);
  // From inside a submenu the opener is a row, not a heading, so the heading at the root of the
  // chain is looked up instead.
  const Id current = ids.parent != Id{} ? menu_root_heading(ctx, ids.menu).value_or(ids.opener) : ids.opener;
  const std::vector<MenuRow> rows = as_rows(headings);
  const std::optional<Id> next = next_menu_item(rows, current, 2, backwards);
  if (!next) return;
  // Relies on menu_popup_ui naming a heading's menu child("popup"); the same name is used
  // throughout the bar code and must change everywhere together.
  close_heading_popup(ctx, current.child("popup"));
  const std::uint64_t pass = ctx.pass_number();
  ctx.memory().update(menu_bar_navigation_id(ids.bar), MenuBarNavigation{}, [&](MenuBarNavigation& rec) {
    // The next heading is not opened here. It finds this request when it is drawn in a later pass
    // and opens itself, which also sets its pending focus.
    rec.pending_open = *next;
    rec.pending_open_pass = pass;
    return 0;
  });
  ctx.move_focus_to(*next);
  ctx.request_repaint();
}

std::shared_ptr<const Style> popup_style(ui_core::Region& region, const Theme& theme, bool in_menu) {
  if (in_menu) return region_style(region);  // already a menu's
  if (auto bar = bar_menu_style(region)) return bar;
  const std::shared_ptr<const Style> base = region_style(region);
  const Id key = Id::global("velt-menu-style");
  ui_core::Context& ctx = region.context();
  // One global entry, holding the result for the last theme and base asked for; a different pair
  // replaces it.
  if (const auto cached = ctx.memory().get<MenuStyleCache>(key); cached && cached->base == base && cached->theme == theme)
    return cached->menu;
  auto menu = std::make_shared<Style>(*base);
  apply_theme_to_style(theme, *menu);
  apply_menu_style(*menu, theme);
  std::shared_ptr<const Style> out = std::move(menu);
  ctx.memory().insert(key, MenuStyleCache{theme, base, out});
  return out;
}

// The menu's panel as an area at `position`: the style, theme and width of a menu, the body,
// and the panel painted behind it.
ui_core::AreaShown show_menu_panel(ui_core::Context& ctx, ui_core::Vec2 position, const MenuInfo& info,
                                   const Theme& theme, const std::shared_ptr<const Style>& style, MenuBodyFn body) {
  ui_core::AreaOptions options;
  options.order = ui_core::Order::foreground;
  options.position = position;
  return ui_core::show_area(ctx, info.ids.menu, options, [&](ui_core::Region& area) {
    const ui_core::Vec2 origin = area.max_rect().min;
    Painter back = area.painter();
    // The panel must lie behind the rows, but its height is known only after they are laid out.
    // The slot reserved here is filled once the body has run.
    const ui_core::ShapeSlot slot = back.reserve_slot();
    const Margin margin = style->spacing.menu_margin;
    const float width = menu_min_width(ctx, info.ids.menu);
    // The region is given practically unlimited height so that the rows are never squeezed; the
    // real height is read from used_rect afterwards.
    ui_core::Region content = area.child(ui_core::Layout::top_down().stretched(),
                                         ui_core::Rect{{origin.x + margin.left, origin.y + margin.top},
                                                       {origin.x + margin.left + width, origin.y + 1e5f}},
                                         info.ids.menu.child("rows"));
    content.set_spacing(style->spacing.item_spacing);
    content.set_interact_height(style->spacing.interact_size.y);
    set_scoped_theme(content, theme, style);
    set_region_style(content, style);
    set_menu_scope(content, info.ids.menu);
    // Must be set before the body runs: entries inside look this tag up to learn that they are
    // submenu rows and which popup they belong to.
    content.set_tag(kMenuInfoTag, info);
    body(content, info.ids);
    // The rows' extent plus the margins. With margins of 6, a width of 232 and rows ending 90
    // below the origin, the panel is 244 wide and 96 high. The max keeps a menu without rows at
    // least as high as its two margins.
    const ui_core::Rect panel{origin,
                              {origin.x + margin.left + width + margin.right,
                               std::max(content.used_rect().max.y, origin.y + margin.top) + margin.bottom}};
    const Visuals& v = style->visuals;
    back.fill_slot(slot, [&](Painter& p) {
      paint_shadow(p, panel, v.menu_corner_radius, v.popup_shadow);
      p.rect_filled(panel, v.menu_corner_radius, v.window_fill);
      p.rect_stroke(panel, v.menu_corner_radius, v.window_stroke, StrokeKind::inside);
    });
    // Claims the whole panel in the area, margins included, and not just the part the rows took.
    area.allocate_rect(panel);
  });
}

// Moves each side out by d, so the result is 2d wider and higher.
ui_core::Rect grown(ui_core::Rect r, float d) { return {{r.min.x - d, r.min.y - d}, {r.max.x + d, r.max.y + d}}; }

}  // namespace

// ---- records ----

Id menu_bar_navigation_id(Id bar) { return bar.child("velt-menu-bar-navigation"); }

// Returns a copy, and a default record for a bar that has none yet.
MenuBarNavigation menu_bar_navigation(ui_core::Context& ctx, Id bar) {
  return ctx.memory().get<MenuBarNavigation>(menu_bar_navigation_id(bar)).value_or(MenuBarNavigation{});
}

std::optional<std::vector<BarHeading>> complete_bar_headings(ui_core::Context& ctx, Id bar) {
  return ctx.memory().get<std::vector<BarHeading>>(menu_bar_navigation_id(bar).child("complete"));
}

std::optional<Id> menu_root_heading(ui_core::Context& ctx, Id menu) {
  return ctx.memory().get<Id>(root_heading_id(menu));
}

std::optional<Id> menu_open_item(ui_core::Context& ctx, Id menu) {
  const auto rec = ctx.memory().get<MenuOpenItem>(menu_state_id(menu));
  // The record counts in the pass that wrote it and in the next one. Written in pass 10, it still
  // holds in pass 11 and has lapsed in pass 12, so a submenu that is no longer drawn closes
  // without anyone clearing it.
  if (!rec || rec->item == Id{} || rec->shown_pass + 1 < ctx.pass_number()) return std::nullopt;
  return rec->item;
}

// ---- keys and focus ----

bool menu_key_pressed(ui_core::Context& ctx, ui_core::Key key) { return ctx.consume_key(key); }

void focus_menu_row(ui_core::Context& ctx, Id id) {
  ctx.move_focus_to(id);
  ctx.request_repaint();
}

// ---- one keyboard menu ----

void keyboard_menu_ui(ui_core::Region& region, const MenuIds& ids, MenuRowsFn rows) {
  ui_core::Context& ctx = region.context();
  // Hands back the focus request left for this menu, or 2 if there is none. From here on the
  // request has to be fulfilled or written back, or it is lost.
  const std::uint8_t pending = begin_menu_pass(ctx, ids.menu, ids.bar, pointer_moved_in_pass(ctx));
  // A submenu takes over the root its parent recorded, and a root menu records its opener. Each
  // level stores the answer under its own id, so a chain of any depth leads back to the same
  // heading.
  const Id root = ids.parent != Id{} ? menu_root_heading(ctx, ids.parent).value_or(ids.opener) : ids.opener;
  ctx.memory().insert(root_heading_id(ids.menu), root);
  if (menu_scope(region) != ids.menu) set_menu_scope(region, ids.menu);

  // The rows run before the keys are read. A focused submenu row can therefore take ArrowRight
  // first, and an open submenu that handles keys here too takes Escape before its parent does, so
  // Escape closes the innermost level.
  rows(region);
  align_menu_width(region, ids.menu);

  // The pointer moved onto another row: an open submenu (not driven from the keyboard) closes.
  if (const std::optional<Id> open = menu_open_item(ctx, ids.menu); open && pointer_moved_in_pass(ctx)) {
    const Id hovered = ctx.memory().read<MenuNavigation>(menu_navigation_id(ids.menu), [](const MenuNavigation* nav) {
      return nav ? nav->hovered : Id{};
    });
    // A submenu's id is child("submenu") of the row that opens it, so resting on that very row
    // does not count as leaving it.
    if (hovered != Id{} && hovered.child("submenu") != *open && !keyboard_active(ctx, *open)) {
      clear_open_item(ctx, ids.menu);
      ctx.request_repaint();
    }
  }

  const bool visible = region.opacity() > 0.0f && !region.clip_rect().empty();
  // Focus moved in a pass that only measures, is not visible or will be redone would not last, and
  // a key consumed there would be wasted. The request is kept for the pass that counts.
  if (region.is_sizing_pass() || !visible || ctx.will_discard()) {
    write_pending_back(ctx, ids.menu, pending);
    return;
  }
  if (menu_key_pressed(ctx, ui_core::Key::Escape)) {
    close_menu_from_keyboard(ctx, ids);
    return;
  }
  // The rows are read where they are kept, not copied every frame.
  const auto with_rows = [&](auto&& fn) {
    return ctx.memory().update(menu_navigation_id(ids.menu), MenuNavigation{},
                               [&](const MenuNavigation& n) { return fn(n.rows); });
  };
  // The keys are this menu's when nothing has the focus, when the opener has it, or when one of
  // the menu's own rows has it.
  const std::optional<Id> focused = ctx.focused();
  if (focused && *focused != ids.opener && with_rows([&](const std::vector<MenuRow>& kept) {
        return std::none_of(kept.begin(), kept.end(), [&](const MenuRow& r) { return r.id == *focused; });
      }))
    return;  // the keys belong to someone else

  std::uint8_t mode = pending;
  bool backwards = false;
  // A pending request skips the keys altogether and goes straight to its row. Without one, a key
  // this menu doesn't know ends the pass here.
  if (pending == 2) {
    if (menu_key_pressed(ctx, ui_core::Key::Home))
      mode = 0;
    else if (menu_key_pressed(ctx, ui_core::Key::End))
      mode = 1;
    else if (menu_key_pressed(ctx, ui_core::Key::ArrowUp))
      backwards = true;
    else if (menu_key_pressed(ctx, ui_core::Key::ArrowDown))
      backwards = false;
    else if (menu_key_pressed(ctx, ui_core::Key::ArrowLeft)) {
      // Left goes back one level in a submenu, but from a root menu it moves to the previous
      // heading.
      if (ids.parent != Id{}) close_menu_from_keyboard(ctx, ids);
      else move_across_bar(ctx, ids, true);
      return;
    } else if (menu_key_pressed(ctx, ui_core::Key::ArrowRight)) {
      // Reached when no submenu row took the key while the rows ran, so Right moves on to the next
      // heading from any depth.
      move_across_bar(ctx, ids, false);
      return;
    } else {
      return;
    }
  }
  const std::optional<Id> target =
      with_rows([&](const std::vector<MenuRow>& kept) { return next_menu_item(kept, focused, mode, backwards); });
  // No target means there is no row to go to yet. A pending request is then saved for the next
  // pass, while a plain arrow key is simply dropped.
  if (target) focus_menu_row(ctx, *target);
  else if (pending != 2) write_pending_back(ctx, ids.menu, pending);
  // From now on the pointer rule of the parent menu leaves this menu open, so a stray mouse
  // movement does not close what the keys are driving.
  ctx.memory().update(menu_navigation_id(ids.menu), MenuNavigation{}, [](MenuNavigation& n) {
    n.keyboard_active = true;
    return 0;
  });
}

// ---- one menu entry ----

MenuEntryResponse menu_popup_ui(ui_core::Region& region, std::string_view label, MenuBodyFn body) {
  // The same function draws a heading, which opens a popup of the context, and a row inside a
  // menu, which opens a submenu. The tag found by menu_info decides between the two, and in_menu
  // selects the branch from there on.
  ui_core::Context& ctx = region.context();
  const RegionTheme looks = region_theme(region);
  const Theme& theme = looks.theme;
  const MenuInfo* info = menu_info(region);
  const bool in_menu = info != nullptr;
  const Id bar = in_menu ? info->ids.bar : bar_of(region);
  const Id e = next_entry_id(region);
  // Other code rebuilds these ids from the entry's id, by child("popup") for headings and
  // child("submenu") for rows, so the names are a shared contract.
  const Id menu = in_menu ? e.child("submenu") : e.child("popup");
  const auto open_item = in_menu ? menu_open_item(ctx, info->ids.menu) : std::nullopt;
  // The state before this pass's input. The toggles below compare against it, as show may differ
  // by the end.
  const bool open_at_start = in_menu ? open_item == menu : ctx.is_popup_open(menu);

  // Place and interact.
  const TextLayout text = ctx.layout_text(label, FontId{kLabelSize});
  ui_core::Rect rect;
  if (in_menu) {
    // The 64 covers the 30 left of the text and 34 for the arrow. A label 100 wide asks for 164:
    // the text ends at 130 and the arrow starts at 141, leaving a gap of 11.
    const float want = text->size.x + 64.0f;
    report_menu_row_width(region, want);
    rect = region.allocate({want, region.interact_height()});
  } else {
    const ui_core::Vec2 pad = looks.style->spacing.button_padding;
    rect = region.allocate({text->size.x + 2.0f * pad.x, std::max(region.interact_height(), text->size.y + 2.0f * pad.y)});
  }
  const ui_core::Response r = region.interact(rect, e, ui_core::Sense::clicks());
  ctx.describe(e, in_menu ? ui_core::Role::menu_item : ui_core::Role::button, label, {}, open_at_start);

  // Registration.
  bool keyboard_open = false;
  std::uint8_t mode = 0;
  if (in_menu) {
    with_menu_navigation(region, r);
  } else {
    // A heading that becomes disabled while its menu is open closes it here, before show is worked
    // out.
    if (!r.enabled) ctx.close_popup(menu);
    if (bar != Id{}) {
      const std::uint64_t pass = ctx.pass_number();
      keyboard_open = ctx.memory().update(menu_bar_navigation_id(bar), MenuBarNavigation{}, [&](MenuBarNavigation& rec) {
        // True only while menu_bar_ui is drawing this bar in this pass, as it sets the pass just
        // before it calls the headings. The rectangles collected here serve the hover switch of
        // the next pass.
        if (rec.pass == pass) rec.headings.push_back({e, r.enabled, rect});
        // Opened in a later pass than the one that asked: a heading drawn later in the same
        // pass would open, and measure, in a pass whose focus moves may still be undone.
        if (rec.pending_open != e || rec.pending_open_pass >= pass) return false;
        // The request is used up even if the heading is disabled, so it cannot fire later when the
        // heading is enabled again.
        rec.pending_open = Id{};
        return r.enabled;
      });
    }
  }

  // Keyboard opening.
  if (r.enabled && r.has_focus && !keyboard_open) {
    // Down opens the menu at its first row and Up at its last. A submenu row leaves these two keys
    // alone, because its own menu needs them to move between rows.
    if (!in_menu) {
      if (menu_key_pressed(ctx, ui_core::Key::ArrowUp))
        keyboard_open = true, mode = 1;
      else if (menu_key_pressed(ctx, ui_core::Key::ArrowDown))
        keyboard_open = true, mode = 0;
    } else if (menu_key_pressed(ctx, ui_core::Key::ArrowRight)) {
      keyboard_open = true;
    }
  }
  const bool keyboard_activated_now = r.keyboard_clicked && r.enabled;
  // Enter or Space on an open entry is about to close it, so a focus request is left only when it
  // was closed before.
  if (keyboard_open || (keyboard_activated_now && !open_at_start)) set_pending_focus(ctx, menu, mode);
  if (keyboard_open) {
    // Focus stays on the entry for now; the menu moves it to a row once its rows are known. The
    // menu accepts keys while its opener has the focus.
    ctx.move_focus_to(e);
    ctx.request_repaint();
    if (in_menu) set_open_item(ctx, info->ids.menu, menu);
    else ctx.open_popup(menu);
  }
  if (r.clicked) keyboard_activated(region, r);

  // Whether the menu shows in this pass.
  bool show = false;
  bool toggled_closed = false;
  const Id memo_id = menu.child("toggled");
  if (in_menu) {
    // Read from the submenu's own record, where close_menu_from_keyboard sets it and
    // set_pending_focus clears it.
    const bool sub_closed_by_keyboard = ctx.memory().read<MenuNavigation>(
        menu_navigation_id(menu), [](const MenuNavigation* nav) { return nav && nav->closed_by_keyboard; });
    // Hovering is enough to open a submenu, and one that was open stays so when the pointer
    // travels off the row into its panel.
    show = r.enabled && (open_at_start || keyboard_open || r.clicked || r.hovered);
    if (keyboard_activated_now) {
      // Enter or Space toggles the submenu, once per frame however often the pass runs.
      ToggleMemo memo = ctx.memory().get<ToggleMemo>(memo_id).value_or(ToggleMemo{});
      // The first pass of the frame notes whether the submenu was open. If it was, the memo says
      // closed, and a redone pass hides it again instead of finding it closed and opening it.
      if (memo.frame != ctx.frame_number()) {
        memo = {ctx.frame_number(), open_at_start};
        ctx.memory().insert(memo_id, memo);
      }
      show = !memo.closed;
    }
    // After Escape or Left, the submenu stays shut under a resting pointer until the pointer
    // moves, the row is clicked or a key opens it.
    if (!r.clicked && !keyboard_open && !pointer_moved_in_pass(ctx) && sub_closed_by_keyboard) show = false;
    if (region.is_sizing_pass()) show = open_at_start;  // rows do not react while measured
    // Also renews the pass stamp of a submenu that was already open; without that it would lapse
    // two passes later.
    if (show) set_open_item(ctx, info->ids.menu, menu);
    else if (open_at_start && !region.is_sizing_pass()) clear_open_item(ctx, info->ids.menu);
  } else {
    ToggleMemo memo = ctx.memory().get<ToggleMemo>(memo_id).value_or(ToggleMemo{});
    // The memo is written before the popup changes, so it records the state the click met. Later
    // passes of the frame see the same click but find the frame number already noted and skip the
    // toggle.
    if (r.clicked && r.enabled && memo.frame != ctx.frame_number()) {
      memo = {ctx.frame_number(), ctx.is_popup_open(menu)};
      ctx.memory().insert(memo_id, memo);
      if (memo.closed) close_heading_popup(ctx, menu);
      else ctx.open_popup(menu);
    }
    // Stays true through all passes of the frame in which the click closed the menu, so the focus
    // is given up in the last one as well.
    toggled_closed = memo.frame == ctx.frame_number() && memo.closed && r.clicked;
    show = ctx.is_popup_open(menu);
    // A hover switch that finishes after the headings (no pass left to redo) measures the
    // new menu now, so that it shows at its size in the next frame.
    if (!show && bar != Id{} && r.enabled) {
      // Here the popup is not open yet: menu_bar_ui opens it after the headings have run, once it
      // knows that the target is still enabled. The menu is drawn now all the same.
      const BarSwitch rec = bar_switch(ctx, bar);
      show = rec.hover_switch == 0 && rec.hovered_heading == e;
    }
  }

  // Appearance.
  if (widget_visible(region, rect)) {
    Painter p = region.painter();
    const float cy = rect.center().y;
    const Color text_color = r.enabled ? theme.text : scale_channels(theme.text_muted, 0.5f);
    if (in_menu) {
      const ui_core::Rect fill_rect{{rect.min.x + 4.0f, rect.min.y + 1.0f}, {rect.max.x - 4.0f, rect.max.y - 1.0f}};
      const WidgetStates& w = looks.style->visuals.widgets;
      // A style without a corner radius for open widgets falls back to 6, the radius of the hover
      // fill.
      if (show) p.rect_filled(fill_rect, w.open.corner_radius == Radii{} ? Radii::same(6) : w.open.corner_radius,
                              w.open.weak_bg_fill);
      else if (r.hovered || r.has_focus) p.rect_filled(fill_rect, Radii::same(6), theme.accent_tint);
      if (r.has_focus)
        p.rect_stroke({{rect.min.x + 0.5f, rect.min.y + 0.5f}, {rect.max.x - 0.5f, rect.max.y - 0.5f}}, Radii::same(4),
                      Stroke{1.0f, theme.accent}, StrokeKind::inside);
      p.text({rect.min.x + 30.0f, cy - text->size.y / 2}, text, text_color);
      paint_icon(kSubmenuArrow, p, {{rect.max.x - 23.0f, cy - 8.0f}, {rect.max.x - 7.0f, cy + 8.0f}},
                 r.enabled ? theme.text_muted : text_color);
    } else {
      const WidgetStates& w = looks.style->visuals.widgets;
      const Radii radii = Radii::same(5);
      if (show && region.enabled()) {
        p.rect_filled(rect, radii, theme.accent_tint);
        p.rect_stroke(rect, radii, Stroke{1.0f, theme.accent_strong}, StrokeKind::inside);
      } else if (r.hovered) {
        p.rect_filled(rect, radii, w.hovered.weak_bg_fill);
      }
      p.text({rect.center().x - text->size.x / 2, cy - text->size.y / 2}, text, show && r.enabled ? theme.accent_strong : text_color);
    }
  }

  // The menu.
  MenuEntryResponse out{r, false};
  if (show) {
    const std::shared_ptr<const Style> style = popup_style(region, theme, in_menu);
    const MenuIds ids{e, menu, in_menu ? info->ids.menu : Id{}, bar};
    std::vector<ui_core::Rect> own_chain;
    // A submenu passes on its root popup and the root's rectangle list, while a heading starts
    // both afresh. Submenus at any depth thus report to the one list that the heading checks
    // against a press.
    const MenuInfo next_info{ids, in_menu ? info->root_popup : menu, in_menu ? info->chain : &own_chain};
    const Margin margin = style->spacing.menu_margin;
    const ui_core::Rect screen = ctx.screen_rect();
    const Id size_key = menu.child("velt-menu-panel-size");
    // Zero until the menu has been shown once, so the first time the position is not corrected for
    // height.
    const ui_core::Vec2 panel = ctx.memory().get<ui_core::Vec2>(size_key).value_or(ui_core::Vec2{});
    ui_core::Vec2 at{rect.min.x, rect.max.y + 2.0f};
    if (in_menu) {
      const float panel_w = menu_min_width(ctx, menu) + margin.left + margin.right;
      // Clears the parent's panel by 2 to the right, and starts higher by the top margin so that
      // the submenu's first row lines up with this one.
      at = {rect.max.x + margin.right + 2.0f, rect.min.y - margin.top};
      // Flips to the left if it would pass the screen's edge. On a screen 800 wide, a row from 500
      // to 732 with margins of 6 puts a panel of 244 at 740, which would end at 984; it goes to
      // 500 - 6 - 2 - 244 = 248 instead.
      if (at.x + panel_w > screen.max.x) at.x = std::max(screen.min.x, rect.min.x - margin.left - 2.0f - panel_w);
    }
    // Kept on the screen by the height it had when last shown.
    if (at.y + panel.y > screen.max.y) at.y = std::max(screen.min.y, screen.max.y - panel.y);
    const auto wrapped = [&](ui_core::Region& content, const MenuIds& menu_ids) {
      if (!in_menu && bar != Id{} && content.is_sizing_pass()) {
        // The menu just switched to is only being measured in this pass, so another pass is asked
        // for to show it at its real size within the same frame.
        const BarSwitch rec = bar_switch(ctx, bar);
        if (rec.hovered_heading == e && rec.hover_switch == 1) ctx.request_discard("measure the newly hovered menu");
      }
      body(content, menu_ids);
    };
    const ui_core::AreaShown shown = show_menu_panel(ctx, at, next_info, theme, style, MenuBodyFn(wrapped));
    out.shown = true;
    // Kept for the next pass, which uses the height to hold the menu on the screen.
    ctx.memory().insert(size_key, shown.rect.size());
    // A submenu driven from the keyboard stays open through the pointer rule of its parent
    // (which leaves keyboard-active submenus alone), so it needs no reopening here.
    if (in_menu) {
      // The rectangle of a measuring pass is not where the submenu will be seen, so it is left out
      // of the list.
      if (info->chain && !shown.sizing_pass) info->chain->push_back(shown.rect);
    } else if (const auto press = ctx.primary_pressed_this_frame() ? ctx.pointer_interact_position() : std::nullopt;
               press && !shown.sizing_pass && !shown.rect.contains(*press) && !rect.contains(*press) &&
               std::none_of(own_chain.begin(), own_chain.end(),
                            [&](const ui_core::Rect& c) { return c.contains(*press); })) {
      // The press was outside the panel, the heading and all submenus noted while the body ran.
      // The heading itself is excepted because a click there is handled by the toggle above;
      // closing here too would make that click open the menu again.
      close_heading_popup(ctx, menu);
      ctx.request_repaint();
    }
  }

  // Heading focus once its menu is closed.
  if (!in_menu && !ctx.is_popup_open(menu)) {
    // A mouse click that closes the menu also drops the focus, so no ring is left behind. After
    // Enter or Space the focus stays, for the keyboard to go on from.
    if (toggled_closed && !r.keyboard_clicked) {
      ctx.surrender_focus(e);
      ctx.request_repaint();
    }
    if (ctx.has_focus(e) && !r.hovered && widget_visible(region, rect))
      region.painter().rect_stroke(grown(rect, 0.75f), Radii::same(5), Stroke{1.0f, theme.accent_strong},
                                   StrokeKind::inside);
  }
  return out;
}

// ---- the bar ----

void menu_bar_ui(ui_core::Region& region, MenuRowsFn headings) {
  ui_core::Context& ctx = region.context();
  const Id bar = region.id();
  // Set before the headings run, since menu_popup_ui finds its bar through this tag.
  region.set_tag(kBarTag, bar);
  const std::uint64_t pass = ctx.pass_number();
  const std::uint64_t frame = ctx.frame_number();
  // The record is held here, outside the memory, until store_bar below. Code called in between
  // must not go through the bar's stored record.
  MenuBarNavigation rec = take_bar(ctx, bar);

  // The bar was not drawn in the previous pass, for instance last in 7 and now in 9. Its heading
  // rectangles may be out of date, so they are not used for a hover switch.
  if (rec.pass + 1 < pass) {
    rec.headings.clear();
    rec.pending_focus_heading = Id{};
  } else if (rec.pending_focus_heading != Id{}) {
    // Kept until the row holds the focus: a menu measured again drops it with its rows.
    if (ctx.is_popup_open(rec.pending_focus_heading.child("popup"))) focus_menu_row(ctx, rec.pending_focus_row);
    else rec.pending_focus_heading = Id{};
  }
  // Focus given by a hover switch in a pass that was redone is given again: the redone pass
  // starts from the frame's focus, while the popup it opened stays open.
  if (rec.switch_frame == frame && ctx.pass_index() > 0 && rec.switch_target != Id{} &&
      ctx.is_popup_open(rec.switch_target.child("popup")))
    ctx.move_focus_to(rec.switch_target);

  // Pointer motion, judged once per frame.
  const std::optional<ui_core::Vec2> latest = ctx.pointer_latest_position();
  if (rec.pointer_frame != frame) {
    // Compared with the last known position and not taken from the events, and then kept for the
    // whole frame, so a redone pass reaches the same verdict. The first position ever seen counts
    // as a move.
    rec.pointer_moved = latest && (!rec.last_pointer || !(*rec.last_pointer == *latest));
    rec.pointer_frame = frame;
  }
  if (latest) rec.last_pointer = latest;
  const bool moved = rec.pointer_moved;

  // Hover switch between open menus.
  std::uint8_t hover_switch = 2;
  Id hovered_heading{};
  // A press, a key or any other event in the same pass rules out a switch, so hovering does not
  // interfere with a click on a heading.
  if (moved && region.enabled() && only_pointer_motion(ctx) && latest) {
    std::optional<Id> open;
    // These are the previous pass's headings, as this pass has not drawn any yet. With no menu
    // open nothing is switched: hovering alone does not open the first menu.
    for (const BarHeading& h : rec.headings)
      if (ctx.is_popup_open(h.id.child("popup"))) {
        open = h.id;
        break;
      }
    std::optional<Id> hovered;
    for (const BarHeading& h : rec.headings)
      if (h.enabled && h.rect.contains(*latest)) {
        hovered = h.id;
        break;
      }
    if (open && hovered && *open != *hovered) {
      hovered_heading = *hovered;
      rec.switched_from = *open;
      if (ctx.discard_possible()) {
        // What the old menu had open and what held the focus are saved before they are cleared, in
        // case the switch has to be undone after the headings have run.
        rec.switched_from_open_item = menu_open_item(ctx, open->child("popup")).value_or(Id{});
        rec.switched_from_focus = ctx.focused();
        clear_open_item(ctx, open->child("popup"));
        ctx.request_discard("measure the newly hovered menu");
        ctx.open_popup(hovered->child("popup"));
        focus_menu_row(ctx, *hovered);
        // A request left by the arrow keys would otherwise open yet another heading after this
        // switch.
        rec.pending_open = Id{};
        rec.switch_frame = frame;
        rec.switch_target = *hovered;
        hover_switch = 1;
      } else {
        // No further pass can be had in this frame, so the popups are left alone for now and the
        // switch is completed after the headings.
        hover_switch = 0;
      }
    }
  }

  // Left and Right on a focused heading.
  keep_complete_headings(ctx, bar, rec.headings);
  if (const std::optional<Id> focused = ctx.focused(); focused && find_heading(rec.headings, *focused)) {
    std::optional<bool> backwards;
    if (menu_key_pressed(ctx, ui_core::Key::ArrowLeft))
      backwards = true;
    else if (menu_key_pressed(ctx, ui_core::Key::ArrowRight))
      backwards = false;
    if (backwards) {
      const std::vector<MenuRow> rows = as_rows(rec.headings);
      if (const std::optional<Id> next = next_menu_item(rows, *focused, 2, *backwards)) {
        // With the menu open, the next heading's menu opens in its place in a later pass. With it
        // closed, only the focus moves.
        if (ctx.is_popup_open(focused->child("popup"))) {
          close_heading_popup(ctx, focused->child("popup"));
          rec.pending_open = *next;
          rec.pending_open_pass = pass;
        }
        focus_menu_row(ctx, *next);
      }
    }
  }

  // Emptied but not released, so the headings of this pass go into the same storage.
  rec.headings.clear();
  rec.pass = pass;
  rec.hovered_heading = hovered_heading;
  rec.hover_switch = hover_switch;
  // The record has to be back in memory while the headings run, because menu_popup_ui adds itself
  // to it and reads the hover switch from it. It is taken out again for the checks that follow.
  store_bar(ctx, bar, std::move(rec));
  headings(region);
  rec = take_bar(ctx, bar);

  if (hover_switch == 1) {
    const BarHeading* target = find_heading(rec.headings, hovered_heading);
    // The switch was decided on the previous pass's list. Only now is it known whether the target
    // is still there and enabled.
    if (!(target && target->enabled)) {
      // The switch went to a heading that is disabled now: back to the menu it left.
      ctx.close_popup(hovered_heading.child("popup"));
      ctx.surrender_focus(hovered_heading);
      rec.switch_target = Id{};
      const BarHeading* old = find_heading(rec.headings, rec.switched_from);
      // The old menu comes back only if its heading is still usable and nothing else has opened
      // meanwhile.
      if (old && old->enabled && !ctx.any_popup_open()) {
        const Id old_popup = old->id.child("popup");
        // Stamped with the current pass, so the submenu still counts as open when the old menu is
        // drawn in the next one.
        if (rec.switched_from_open_item != Id{}) set_open_item(ctx, old_popup, rec.switched_from_open_item);
        ctx.open_popup(old_popup);
        if (rec.switched_from_focus) {
          // The focused row cannot take the focus yet, as its menu is not drawn in this pass. The
          // start of the following passes gives it the focus until it holds.
          rec.pending_focus_heading = old->id;
          rec.pending_focus_row = *rec.switched_from_focus;
          // Keeps the clean-up below from dropping the request in the same pass that made it.
          rec.switched_from_focus_set_now = true;
        }
        ctx.request_discard("menu hover target became disabled this pass");
        ctx.request_repaint();
      }
    }
  } else if (hover_switch == 0) {
    const BarHeading* target = find_heading(rec.headings, hovered_heading);
    const Id old_popup = rec.switched_from.child("popup");
    // The old menu may have been closed while the headings ran, for example by Escape. In that
    // case the hover has nothing to switch from and opens nothing.
    if (target && target->enabled && ctx.is_popup_open(old_popup)) {
      clear_open_item(ctx, old_popup);
      ctx.open_popup(hovered_heading.child("popup"));
      focus_menu_row(ctx, hovered_heading);
    }
  }
  // The request has done its work once the row holds the focus, and is pointless once the menu it
  // belongs to is closed.
  if (rec.pending_focus_heading != Id{} && !rec.switched_from_focus_set_now &&
      (ctx.has_focus(rec.pending_focus_row) || !ctx.is_popup_open(rec.pending_focus_heading.child("popup"))))
    rec.pending_focus_heading = Id{};
  rec.switched_from_focus_set_now = false;
  keep_complete_headings(ctx, bar, rec.headings);
  // The switch belongs to this pass alone; 2 tells later readers that there is none.
  rec.hover_switch = 2;
  store_bar(ctx, bar, std::move(rec));
}

// ---- context menus ----

bool context_menu_ui(ui_core::Region& region, Id popup, ui_core::Vec2 at, MenuBodyFn body) {
  ui_core::Context& ctx = region.context();
  // Opening the popup is up to the caller. False means that nothing was drawn.
  if (!ctx.is_popup_open(popup)) return false;
  const Theme theme = region_theme(region).theme;
  const std::shared_ptr<const Style> style = popup_style(region, theme, false);
  // The popup's id stands in for the opener, as there is no entry that opened it. With no parent,
  // Escape closes the popup itself, and with no bar, Left and Right have nowhere to go.
  const MenuIds ids{popup, popup, Id{}, Id{}};
  std::vector<ui_core::Rect> own_chain;
  const MenuInfo info{ids, popup, &own_chain};
  // Kept on the screen by the size the panel had when last shown.
  const ui_core::Rect screen = ctx.screen_rect();
  const Id size_key = popup.child("velt-menu-panel-size");
  const ui_core::Vec2 panel = ctx.memory().get<ui_core::Vec2>(size_key).value_or(ui_core::Vec2{});
  // Pushed back just far enough to fit: a panel 244 wide asked for at 700 on a screen 800 wide
  // goes to 556. A panel wider than the screen keeps its left edge visible.
  if (at.x + panel.x > screen.max.x) at.x = std::max(screen.min.x, screen.max.x - panel.x);
  if (at.y + panel.y > screen.max.y) at.y = std::max(screen.min.y, screen.max.y - panel.y);
  const ui_core::AreaShown shown = show_menu_panel(ctx, at, info, theme, style, body);
  ctx.memory().insert(size_key, shown.rect.size());
  // The submenus have added their rectangles by now, since the body has run, so a press inside one
  // of them does not close the menu.
  if (const auto press = ctx.primary_pressed_this_frame() ? ctx.pointer_interact_position() : std::nullopt;
      press && !shown.sizing_pass && !shown.rect.contains(*press) &&
      std::none_of(own_chain.begin(), own_chain.end(), [&](const ui_core::Rect& c) { return c.contains(*press); })) {
    close_heading_popup(ctx, popup);
    ctx.request_repaint();
  }
  // Still true when a press has just closed the menu, because it was drawn in this pass.
  return true;
}

// ---- rows of the shell ----

void close_menu_chain(ui_core::Region& region) {
  const MenuInfo* info = menu_info(region);
  // Outside a menu there is no chain to close, so a menu item drawn elsewhere can call this
  // freely.
  if (!info || info->root_popup == Id{}) return;
  ui_core::Context& ctx = region.context();
  // Clearing the root's open item is enough for the whole chain: deeper submenus are no longer
  // drawn, and their records lapse by their pass stamp.
  clear_open_item(ctx, info->root_popup);
  ctx.close_popup(info->root_popup);
  ctx.request_repaint();
}

bool menu_item_clicked(ui_core::Region& region, const MenuItem& item) {
  const ui_core::Response r = menu_item_ui(item, region);
  // Both the item's own flag and the response must be enabled, so an enabled item in a disabled
  // region does not fire.
  if (!(item.enabled && r.enabled && r.clicked)) return false;
  keyboard_activated(region, r);
  // Closes from the root popup, so choosing an item deep in a submenu shuts all levels at once.
  close_menu_chain(region);
  return true;
}

void menu_separator(ui_core::Region& region) {
  // Asks for height only; the strip's length follows from the rectangle the layout gives back.
  const ui_core::Rect rect = region.allocate({0.0f, 5.0f});
  if (!widget_visible(region, rect)) return;
  // A filled strip on whole pixels: one crisp pixel row.
  const float y = std::floor(rect.center().y);
  // With the centre at 102.5 the strip covers 102 to 103.
  region.painter().rect_filled({{rect.min.x + 4.0f, y}, {rect.max.x - 4.0f, y + 1.0f}}, Radii{}, theme_for_ui(region).border);
}

void menu_toggle_item(ui_core::Region& region, std::string_view label, IconId icon, bool& flag) {
  MenuItem item = menu_item(label);
  item.icon = icon;
  item.checked = flag;
  // The flag flips after the row was drawn from its old value, so the new state shows the next
  // time the item is drawn.
  if (menu_item_clicked(region, item)) flag = !flag;
}

}  // namespace velt_kit
