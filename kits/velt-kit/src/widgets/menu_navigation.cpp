/*
 * Keeps one MenuNavigation record for a menu in the context memory, under an id derived from the
 * menu's id. begin_menu_pass clears that record and stamps it with the pass number; after it, rows
 * drawn in the tagged region add their state and widths, and align_menu_width turns the widest
 * report into the stored width. Reports from a region without the tag, or whose record carries
 * another pass number, are dropped. next_menu_item keeps no state and picks the next enabled row
 * from a list given to it.
 */
#include "velt-kit/widgets/menu_navigation.hpp"

#include <algorithm>
#include <any>
#include <cmath>

#include "velt-kit/theme/kit_state.hpp"

namespace velt_kit {

namespace {

constexpr const char* kMenuScopeTag = "velt-menu";

// Runs fn on the record of the region's menu when the menu body runs in this pass.
template <class Fn>
void in_current_menu(ui_core::Region& region, Fn&& fn) {
  const auto menu = menu_scope(region);
  if (!menu) return;
  ui_core::Context& ctx = region.context();
  const std::uint64_t pass = ctx.pass_number();
  ctx.memory().update(menu_navigation_id(*menu), MenuNavigation{}, [&](MenuNavigation& nav) {
    // A record stamped by an earlier pass is left untouched, so begin_menu_pass has to run before
    // the rows of the same pass report.
    if (nav.pass == pass) fn(nav);
    return 0;
  });
}

}  // namespace

Id menu_navigation_id(Id menu) {
  // Asked for several times per row of an open menu: the text is hashed once.
  static const ui_core::IdText kNavigation("velt-menu-navigation");
  return menu.child(kNavigation);
}

MenuNavigation menu_navigation(ui_core::Context& ctx, Id menu) {
  return ctx.memory().get<MenuNavigation>(menu_navigation_id(menu)).value_or(MenuNavigation{});
}

void store_menu_navigation(ui_core::Context& ctx, Id menu, const MenuNavigation& nav) {
  ctx.memory().insert(menu_navigation_id(menu), nav);
}

void set_menu_scope(ui_core::Region& region, Id menu) { region.set_tag(kMenuScopeTag, menu); }

std::optional<Id> menu_scope(const ui_core::Region& region) {
  if (const std::any* tag = region.find_tag(kMenuScopeTag))
    if (const Id* id = std::any_cast<Id>(tag)) return *id;
  return std::nullopt;
}

float menu_min_width(ui_core::Context& ctx, Id menu) {
  // Read in place: the record's row list is not copied for its width.
  return ctx.memory().read<MenuNavigation>(menu_navigation_id(menu), [](const MenuNavigation* nav) {
    if (!nav || std::isnan(nav->width)) return kMenuMinWidth;
    return std::max(nav->width, kMenuMinWidth);
  });
}

std::uint8_t begin_menu_pass(ui_core::Context& ctx, Id menu, Id bar, bool pointer_moved) {
  const std::uint64_t pass = ctx.pass_number();
  return ctx.memory().update(menu_navigation_id(menu), MenuNavigation{}, [&](MenuNavigation& nav) {
    // Taken before the reset below: the caller gets the pending value once, and later passes see 2
    // until another value is stored.
    const std::uint8_t pending = nav.pending_focus;
    nav.rows.clear();
    nav.hovered = Id{};
    nav.pass = pass;
    nav.bar = bar;
    nav.measured_width = 0.0f;
    nav.closed_by_keyboard = false;
    nav.pending_focus = 2;
    if (pointer_moved) nav.keyboard_active = false;
    return pending;
  });
}

bool align_menu_width(ui_core::Region& region, Id menu) {
  ui_core::Context& ctx = region.context();
  const bool changed = ctx.memory().update(menu_navigation_id(menu), MenuNavigation{}, [](MenuNavigation& nav) {
    const float working = std::isnan(nav.width) ? kMenuMinWidth : std::max(nav.width, kMenuMinWidth);
    const float wanted = std::max(nav.measured_width, kMenuMinWidth);
    // Differences up to half a unit are ignored, so rounding noise cannot keep asking for new
    // frames. With both widths above the minimum, 200 against 200.4 stays and 200 against 201 is
    // replaced.
    if (!(std::abs(wanted - working) > 0.5f)) return false;
    nav.width = wanted;
    return true;
  });
  if (!changed) return false;
  // The rows of this pass were laid out with the old width. A sizing pass tries to be discarded;
  // if that is refused, or the pass is a normal one, a repaint picks up the new width.
  if (!(region.is_sizing_pass() && ctx.request_discard("align menu row widths"))) ctx.request_repaint();
  return true;
}

void report_menu_row_width(ui_core::Region& region, float width) {
  if (!std::isfinite(width)) return;
  in_current_menu(region, [&](MenuNavigation& nav) { nav.measured_width = std::max(nav.measured_width, width); });
}

void with_menu_navigation(ui_core::Region& region, const ui_core::Response& row) {
  in_current_menu(region, [&](MenuNavigation& nav) {
    if (row.hovered) nav.hovered = row.id;
    // A row that reports twice in a pass keeps its first place in the order and only refreshes its
    // enabled flag.
    for (MenuRow& r : nav.rows)
      if (r.id == row.id) {
        r.enabled = row.enabled;
        return;
      }
    nav.rows.push_back({row.id, row.enabled});
  });
}

std::optional<Id> next_menu_item(std::span<const MenuRow> rows, std::optional<Id> focused, std::uint8_t mode,
                                 bool backwards) {
  std::vector<Id> enabled;
  for (const MenuRow& r : rows)
    if (r.enabled) enabled.push_back(r.id);
  const std::size_t n = enabled.size();
  if (n == 0) return std::nullopt;
  if (mode == 0) return enabled.front();
  if (mode == 1) return enabled.back();
  const auto at = focused ? std::find(enabled.begin(), enabled.end(), *focused) : enabled.end();
  // With no focus, or focus on a row that is gone or disabled, stepping enters the list at the end
  // it would come from.
  if (at == enabled.end()) return backwards ? enabled.back() : enabled.front();
  const auto k = static_cast<std::size_t>(at - enabled.begin());
  // Adding n first keeps the unsigned subtraction from wrapping below zero: with n = 3, k = 0
  // backwards gives 2, and k = 2 forwards gives 0.
  return backwards ? enabled[(k + n - 1) % n] : enabled[(k + 1) % n];
}

}  // namespace velt_kit
