/*
 * Draws the editor's menu bar and turns clicks into edit requests. menu_bar_snapshot copies the
 * few facts the menus depend on out of the model and the UI state, and show_menu_strip draws from
 * that copy. Clicks are queued with push_if_absent, so a request equal to one already waiting is
 * dropped, and EditorSync::apply_requests carries the queue out later. The rail mode is the
 * exception: it is written straight to the UI state.
 */
#include "tessarynth/editor/editor_menus.hpp"

#include <string_view>

#include "tessarynth/editor/editor_app.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/menu_bar.hpp"
#include "velt-kit/widgets/menu_behaviour.hpp"

namespace tessarynth {
namespace {

struct MenuTextPair {
  std::string_view english;
  std::string_view chinese;
};

// The menus fill this by position, so field order matters: {{"Voices", "音色"}, 73, true,
// snapshot.rail_mode == 0} sets icon, enabled and checked. Swapping two of the bools would still
// compile but change what the rows mean.
struct Row {
  MenuTextPair text;
  velt_kit::IconId icon;
  bool enabled = true;
  bool checked = false;
  bool destructive = false;
  std::optional<velt_kit::KeyboardShortcut> shortcut{};
};

bool row_clicked(ui_core::Region& rows, bool chinese, const Row& row) {
  velt_kit::MenuItem item = velt_kit::menu_item(chinese ? row.text.chinese : row.text.english);
  item.icon = row.icon;
  item.enabled = row.enabled;
  item.checked = row.checked;
  item.danger = row.destructive;
  item.shortcut = row.shortcut;
  return velt_kit::menu_item_clicked(rows, item);
}

}  // namespace

MenuBarSnapshot menu_bar_snapshot(const EditorViewModel& model, const EditorUiState& ui_state) {
  MenuBarSnapshot s;
  // A factory voice, no selection or no bank leaves the name empty, and an empty name disables the
  // delete row.
  if (model.bank != nullptr && model.bank->selected && model.bank->selected_kind == VoiceKind::User)
    s.user_voice_name = *model.bank->selected;
  s.settings_open = ui_state.settings_open;
  s.rail_mode = ui_state.rail_mode;
  return s;
}

void show_menu_strip(ui_core::Region& region, const MenuBarSnapshot& snapshot, std::vector<EditRequest>& requests,
                     EditorUiState& ui_state) {
  ui_core::Context& ctx = region.context();
  const auto title = [&](MenuTextPair pair) { return ui_language_is_chinese(ctx) ? pair.chinese : pair.english; };
  // The body gets the language as a flag because each row picks its own text in row_clicked.
  const auto menu = [&](ui_core::Region& bar, MenuTextPair pair, auto&& body) {
    velt_kit::menu_popup_ui(bar, title(pair), [&](ui_core::Region& m, const velt_kit::MenuIds& ids) {
      velt_kit::keyboard_menu_ui(m, ids, [&](ui_core::Region& rows) { body(rows, ui_language_is_chinese(ctx)); });
    });
  };

  velt_kit::themed_menu_bar(region, [&](ui_core::Region& strip) {
    velt_kit::menu_bar_ui(strip, [&](ui_core::Region& bar) {
      menu(bar, {"Voice", "音色"}, [&](ui_core::Region& rows, bool zh) {
        if (row_clicked(rows, zh, {{"Save voice…", "保存音色…"}, 65})) push_if_absent(requests, request::BeginSaveVoice{});
        if (row_clicked(rows, zh, {{"Import preset…", "导入预设…"}, 63})) push_if_absent(requests, request::StartImport{});
        if (row_clicked(rows, zh, {{"Export preset…", "导出预设…"}, 64})) push_if_absent(requests, request::StartExport{});
        const bool has_user_voice = snapshot.user_voice_name.has_value();
        // has_user_voice is tested again after the click because the name is dereferenced below.
        // The request only sets a pending confirmation; nothing is deleted yet.
        if (row_clicked(rows, zh, {{"Delete this voice", "删除当前音色"}, 81, has_user_voice, false, true}) &&
            has_user_voice) {
          push_if_absent(requests, request::AskDelete{*snapshot.user_voice_name});
        }
        velt_kit::menu_separator(rows);
        if (row_clicked(rows, zh, {{"Open preset folder", "打开预设目录"}, 51}))
          push_if_absent(requests, request::OpenPresetFolder{});
      });
      menu(bar, {"Edit", "编辑"}, [&](ui_core::Region& rows, bool zh) {
        // Two queued toggles would swap the slots and swap them back, so keeping one matters here.
        if (row_clicked(rows, zh, {{"Toggle A/B Compare", "切换 A/B 对比"}, 93})) push_if_absent(requests, request::ToggleAB{});
        if (row_clicked(rows, zh, {{"Copy Active to Other Slot", "复制到另一槽位"}, 79}))
          push_if_absent(requests, request::CopyActiveSlot{});
        velt_kit::menu_separator(rows);
        if (row_clicked(rows, zh, {{"Reset Vocal Chain", "重置人声效果链"}, 77}))
          push_if_absent(requests, request::ResetChain{});
      });
      menu(bar, {"View", "视图"}, [&](ui_core::Region& rows, bool zh) {
        // The check mark follows the snapshot, not the value just written, so it moves once a new
        // snapshot is taken.
        if (row_clicked(rows, zh, {{"Voices", "音色"}, 73, true, snapshot.rail_mode == 0})) ui_state.rail_mode = 0;
        if (row_clicked(rows, zh, {{"Modules", "模块"}, 100, true, snapshot.rail_mode == 1})) ui_state.rail_mode = 1;
        // Declared for its hint only; the editor binds no key to it.
        const velt_kit::KeyboardShortcut comma{velt_kit::ShortcutModifiers{.command = true},
                                               velt_kit::ShortcutKey::Comma};
        // The request carries the wanted state, not a flip: with the settings open in the
        // snapshot, a click sends false.
        if (row_clicked(rows, zh, {{"Settings…", "设置…"}, 195, true, snapshot.settings_open, false, comma}))
          push_if_absent(requests, request::SetSettingsOpen{!snapshot.settings_open});
      });
      menu(bar, {"Help", "帮助"}, [&](ui_core::Region& rows, bool zh) {
        if (row_clicked(rows, zh, {{"About Tessarynth", "关于 Tessarynth"}, 132}))
          push_if_absent(requests, request::SetAboutOpen{true});
      });
    });
  });
}

}  // namespace tessarynth
