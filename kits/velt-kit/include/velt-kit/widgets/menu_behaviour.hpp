// Menus that behave like a desktop application's: a menu bar whose headings open their menus
// on a click and switch between them on hover, submenu rows with an arrow, rows aligned to
// the widest one, and keyboard navigation (arrows, Home, End, Enter, Space, Escape) that
// moves focus row by row, into and out of submenus and across the bar.
//
// A heading's menu is the context's popup (heading id + "popup"); a submenu is an area beside
// its row, kept open as its parent menu's open item ("menu_state" under the parent's id). All
// state that outlives a pass lives in the context's memory (MenuNavigation per menu,
// MenuBarNavigation per bar). Keys are never consumed in a sizing pass or in a pass that will
// be discarded; the deepest open menu sees a key first, because a submenu's body runs while
// its row is drawn.
//
// Typical use, in the title bar:
//   themed_menu_bar(root, [&](Region& bar) {
//     menu_bar_ui(bar, [&](Region& bar) {
//       menu_popup_ui(bar, "File", [&](Region& menu, const MenuIds& ids) {
//         keyboard_menu_ui(menu, ids, [&](Region& rows) { if (menu_item_clicked(rows, ...)) ...; });
//       });
//     });
//   });
//
// Threads: GUI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/icons/icons.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/menu_navigation.hpp"

namespace velt_kit {

// The ids a menu body gets from the entry that opened it.
struct MenuIds {
  ui_core::Id opener;  // the heading or submenu row
  ui_core::Id menu;    // heading + "popup", or row + "submenu"
  ui_core::Id parent;  // the enclosing menu's id; 0 for a heading's menu
  ui_core::Id bar;     // the menu bar's id; 0 outside a bar
  bool operator==(const MenuIds&) const = default;
};

// A non-owning reference to a callable, so the menu code stays out of the headers.
template <class... Args>
class MenuFn {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, MenuFn>)
  MenuFn(F&& f)  // NOLINT: implicit on purpose, lambdas are passed directly
      : object_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, Args... args) { (*static_cast<std::remove_reference_t<F>*>(o))(args...); }) {}
  void operator()(Args... args) const { call_(object_, args...); }

 private:
  void* object_;
  void (*call_)(void*, Args...);
};

using MenuRowsFn = MenuFn<ui_core::Region&>;
using MenuBodyFn = MenuFn<ui_core::Region&, const MenuIds&>;

struct BarHeading {
  ui_core::Id id;
  bool enabled = true;
  ui_core::Rect rect{};
  bool operator==(const BarHeading&) const = default;
};

// One record per bar, under the bar region's id + "velt-menu-bar-navigation".
struct MenuBarNavigation {
  std::vector<BarHeading> headings;   // drawn so far in this pass (the previous pass's at the start)
  ui_core::Id hovered_heading{};      // a hover switch moved to it in this pass
  std::uint8_t hover_switch = 2;      // 1 made in a pass to be redone, 0 finished after the headings, 2 none
  std::uint64_t pass = 0;
  ui_core::Id pending_open{};  // opens from the keyboard when drawn in a later pass
  std::uint64_t pending_open_pass = 0;
  ui_core::Id pending_focus_heading{};
  ui_core::Id pending_focus_row{};
  std::optional<ui_core::Vec2> last_pointer;
  // What a hover switch replaced, to undo it when the target turns out disabled.
  ui_core::Id switched_from{};
  ui_core::Id switched_from_open_item{};
  std::optional<ui_core::Id> switched_from_focus;
  bool switched_from_focus_set_now = false;  // pending focus set after this pass's headings
  ui_core::Id switch_target{};
  std::uint64_t switch_frame = 0;     // a switch made in a discarded pass keeps its focus
  // Pointer motion is judged once per frame, so a redone pass sees what the first one saw.
  std::uint64_t pointer_frame = 0;
  bool pointer_moved = false;
};

ui_core::Id menu_bar_navigation_id(ui_core::Id bar);
MenuBarNavigation menu_bar_navigation(ui_core::Context& ctx, ui_core::Id bar);
// The heading list of the last pass that drew the whole bar, if any.
std::optional<std::vector<BarHeading>> complete_bar_headings(ui_core::Context& ctx, ui_core::Id bar);

// The root heading of a menu's chain, kept under its navigation id + "root-heading".
std::optional<ui_core::Id> menu_root_heading(ui_core::Context& ctx, ui_core::Id menu);

// The submenu open in a menu (its menu id) while it was shown in the previous pass.
std::optional<ui_core::Id> menu_open_item(ui_core::Context& ctx, ui_core::Id menu);

// Removes every press of the key made without Ctrl; true when there was one.
bool menu_key_pressed(ui_core::Context& ctx, ui_core::Key key);
// Keyboard focus to the row (or heading), and a repaint.
void focus_menu_row(ui_core::Context& ctx, ui_core::Id id);

// The body of one keyboard menu: rows drawn by `rows`, the menu widened to its widest row,
// then the keys (Escape closes; Home, End, Up, Down move the focus; Left and Right leave a
// submenu or move across the bar).
void keyboard_menu_ui(ui_core::Region& region, const MenuIds& ids, MenuRowsFn rows);

struct MenuEntryResponse {
  ui_core::Response response;
  bool shown = false;  // the body ran in this pass
};
// One menu entry: a heading (in a bar, or any region outside a menu) or, inside a menu, a
// submenu row with the arrow at its end. The body runs in the opened menu's region with the
// menu style, its minimum width and the theme in force where the menu was opened.
MenuEntryResponse menu_popup_ui(ui_core::Region& region, std::string_view label, MenuBodyFn body);

// The body of a menu bar: hover switching between open menus, Left and Right across the
// headings, and the keyboard state handed from pass to pass. `region` is the bar row (as
// `themed_menu_bar` gives it).
void menu_bar_ui(ui_core::Region& region, MenuRowsFn headings);

// A context menu: while the popup `popup` is open (the caller opens it with
// Context::open_popup on its trigger), a menu panel at `at` (kept on the screen) whose body
// behaves as a heading's menu: rows, keys, hover and closing. A primary press outside closes
// it. True when the body ran in this pass.
bool context_menu_ui(ui_core::Region& region, ui_core::Id popup, ui_core::Vec2 at, MenuBodyFn body);

// Closes the menu chain the region is in (nothing outside a menu).
void close_menu_chain(ui_core::Region& region);

// The shell's row functions: a menu row; true when clicked by the primary button or from the
// keyboard (never when disabled), and then the menu chain closes.
bool menu_item_clicked(ui_core::Region& region, const MenuItem& item);
// The toolkit's separator line between groups of rows.
void menu_separator(ui_core::Region& region);
// An enabled row with the icon, checked while `flag` is true; a click flips it and closes.
void menu_toggle_item(ui_core::Region& region, std::string_view label, IconId icon, bool& flag);

}  // namespace velt_kit
