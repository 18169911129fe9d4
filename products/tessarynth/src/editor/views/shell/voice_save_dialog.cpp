/*
 * Draws the modal dialog that saves the current voice under a name, overwrites it or asks for its
 * deletion. show_voice_save_dialog classifies the selected voice once per call, and that kind
 * steers the title, status line, save button and delete button. The body stacks a summary card,
 * the name row and a footer. Bank and rack are only read; user actions leave as entries in the
 * requests vector. The field's text is refreshed from the bank's save_name on each call with an
 * open dialog, so typed changes have to reach the bank through VoiceNameText requests.
 */
#include "tessarynth/editor/views/shell/voice_save_dialog.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "tessarynth/editor/views/shell/editor_shell.hpp"
#include "tessarynth/editor/views/shell/settings_dialog.hpp"
#include "ui-core/area.hpp"
#include "ui-core/painter.hpp"
#include "velt-kit/about/about_dialog.hpp"
#include "velt-kit/plugin_small/plugin_fields.hpp"
#include "velt-kit/settings_row/settings_row.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/dialog_sheet.hpp"
#include "velt-kit/widgets/modal.hpp"

namespace tessarynth {
namespace {

// The dialog: 450 wide; the voice card 12 above the name row. The card: rows inset 14 across and
// 12 down, 8 apart, radius 10; its header 24 tall, the name at 15.5 (at least 80 wide, 64 left
// for the edited badge). The name row 32 tall, its field all but 128 for the buttons (at least
// 160). The factory notice at 11; 4 above the delete button.
constexpr float kSaveDialogWidth = 450.0f, kCardToName = 12.0f;
constexpr float kSaveDialogCardInsetX = 14.0f, kSaveDialogCardInsetY = 12.0f, kSaveDialogCardRowGap = 8.0f;
constexpr std::uint8_t kSaveDialogCardRadius = 10;
constexpr float kSaveDialogHeaderHeight = 24.0f, kSaveDialogNameFont = 15.5f, kMinName = 80.0f,
                kSaveDialogBadgeRoom = 64.0f;
constexpr float kNameRowHeight = 32.0f, kSaveDialogButtonsRoom = 128.0f, kMinField = 160.0f;
constexpr float kNoticeFont = 11.0f, kAboveDelete = 4.0f;

// Keeps both languages of a text together. The views below refer to string literals, so they stay
// valid for the whole run.
struct SaveDialogTextPair {
  std::string_view english;
  std::string_view chinese;
  std::string_view in(bool zh) const { return zh ? chinese : english; }
};

constexpr SaveDialogTextPair kSaveTitle{"Save voice", "保存音色"};
constexpr SaveDialogTextPair kUpdateTitle{"Update voice", "更新音色"};
constexpr SaveDialogTextPair kFactoryStatus{"Factory voice · read-only; enter a name for your copy",
                                            "原厂音色（只读）；请输入新名称保存副本"};
constexpr SaveDialogTextPair kUserStatus{"Your save · overwrite with Save or enter a new name",
                                         "自定义音色 · 可直接覆盖保存或输入新名称"};
constexpr SaveDialogTextPair kNotSavedStatus{"Not saved yet · name this voice and press Save voice",
                                             "尚未保存 · 命名后点击保存音色"};
constexpr SaveDialogTextPair kCancel{"Cancel", "取消"};
constexpr SaveDialogTextPair kNameHint{"Name this voice…", "输入音色名称…"};
constexpr SaveDialogTextPair kNameLabel{"Voice name", "音色名称"};
constexpr SaveDialogTextPair kSaveButton{"Save", "保存"};
constexpr SaveDialogTextPair kModules{"Modules", "模块"};
constexpr SaveDialogTextPair kMaster{"Master", "总输出"};
constexpr SaveDialogTextPair kEdited{"edited", "已修改"};
constexpr SaveDialogTextPair kSaveDialogHostProject{"Host project", "宿主工程"};
// The {} slot takes the factory voice's name in show_save_footer, so a translation has to keep it.
constexpr SaveDialogTextPair kFactoryNotice{
    "{} is a factory voice — your save is a second voice under Yours, and the factory one stays read-only.",
    "\u201c{}\u201d是原厂音色 — 您的保存将新建为我的音色，原厂音色保持只读。"};
constexpr SaveDialogTextPair kSaveDialogDeleteVoice{"Delete this voice", "删除当前音色"};

constexpr velt_kit::IconId kSaveIcon = 65;
constexpr velt_kit::IconId kSaveDialogDeleteIcon = 81;

// Searches this frame's events for an Enter press. Releases are skipped, so letting go of the key
// does not count as a second Enter.
bool enter_pressed(const ui_core::Context& ctx) {
  for (const ui_core::Event& e : ctx.events())
    if (const auto* key = std::get_if<ui_core::KeyEvent>(&e); key && key->pressed && key->key == ui_core::Key::Enter)
      return true;
  return false;
}

// The card summing up the voice in the rack.
void show_current_voice_card(ui_core::Region& region, const EditorViewModel& model, const velt_kit::Theme& theme) {
  const bool zh = model.ui_language_is_chinese;
  // This text stays when there is no bank or no voice is selected in it.
  std::string_view name = kSaveDialogHostProject.in(zh);
  if (model.bank != nullptr && model.bank->selected) name = *model.bank->selected;
  ui_core::Painter painter = region.painter();
  // The background belongs under the contents, yet its height is known only once they are laid
  // out. The slot reserves the place in the paint order now, and fill_slot supplies the shapes at
  // the end.
  const ui_core::ShapeSlot slot = painter.reserve_slot();
  const ui_core::Rect avail = region.available_rect();
  const ui_core::Vec2 top = region.cursor();
  // The child gets a practically unbounded height of 100000; the height really needed is read from
  // used_rect further down.
  ui_core::Region card =
      region.child(ui_core::Layout::top_down(),
                   ui_core::Rect{{avail.min.x + kSaveDialogCardInsetX, top.y + kSaveDialogCardInsetY},
                                 {avail.max.x - kSaveDialogCardInsetX, top.y + 1e5f}},
                   region.id().child("voice-card"));
  card.set_spacing({card.spacing().x, kSaveDialogCardRowGap});
  const float width = card.available_rect().width();
  {
    const ui_core::Rect row_rect{card.cursor(),
                                 {card.available_rect().max.x, card.cursor().y + kSaveDialogHeaderHeight}};
    ui_core::Region row = card.child(ui_core::Layout::left_to_right(), row_rect, card.id().child("header"));
    // The badge's room is taken from the name only for an edited voice: a 400 wide row then leaves
    // 336 for the name, otherwise the name gets all 400.
    const float name_width =
        model.edited ? std::max(width - kSaveDialogBadgeRoom, kMinName) : std::max(width, kMinName);
    const ui_core::Rect cell = row.allocate({name_width, kSaveDialogHeaderHeight});
    const velt_kit::ElidedText text =
        velt_kit::layout_elided(row.context(), name, ui_core::FontId{.size = kSaveDialogNameFont}, name_width);
    // Starting half the text's height above the cell's centre centres it vertically, and the clip
    // keeps it inside the cell.
    velt_kit::paint_laid_out_text(row.painter().with_clip(cell), text.text,
                                  {cell.min.x, cell.center().y - text.text->size.y * 0.5f}, theme.text);
    const ui_core::Response over = row.interact(cell, row.id().child("voice-name"), ui_core::Sense::hover());
    row.context().describe(over.id, ui_core::Role::label, name);
    // The full name is offered on hover only when the painted one was shortened.
    if (text.elided) ui_core::hover_text(row.context(), over, name);
    if (model.edited) velt_kit::dialog_badge_ui(row, theme, std::nullopt, kEdited.in(zh), velt_kit::Tone::Warning, 0.0f, false);
    // Claims the whole header height in the card, so the fields below start under it whatever the
    // row itself used.
    card.allocate_rect(row_rect);
  }
  // Formatted into the frame's own buffers: an open dialog allocates nothing.
  const std::size_t active = tessarynth_engine::rack_enabled_count(model.rack);
  // The text is written into this stack buffer, which therefore has to live until the field has
  // been drawn.
  std::array<char, 64> modules{};
  velt_kit::labeled_field_ui(card, kModules.in(zh), active_modules_text_into(modules, active, kRackModuleCount, zh),
                             false, true);
  std::array<char, 48> level{};
  velt_kit::labeled_field_ui(card, kMaster.in(zh), master_level_text_into(level, model.rack.master.level_db), true,
                             false);
  // Spans the full available width and adds the lower inset: contents ending at 130 give a frame
  // ending at 142.
  const ui_core::Rect frame{{avail.min.x, top.y}, {avail.max.x, card.used_rect().max.y + kSaveDialogCardInsetY}};
  region.allocate_rect(frame);
  painter.fill_slot(slot, [&](ui_core::Painter& p) {
    p.rect_filled(frame, ui_core::Radii::same(kSaveDialogCardRadius), theme.surface_raised);
    p.rect_stroke(frame, ui_core::Radii::same(kSaveDialogCardRadius), ui_core::Stroke{1.0f, theme.border},
                  ui_core::StrokeKind::inside);
  });
}

// Draws the name field and the save button side by side and queues what they ask for. Enter in the
// focused field and a click on the button can both lead to SaveVoice; overwriting the selected
// voice with the field left blank is possible through the button only.
void show_voice_name_row(ui_core::Region& region, const EditorViewModel& model, EditorUiState& ui_state,
                         std::vector<EditRequest>& requests, CurrentVoiceKind kind) {
  const bool zh = model.ui_language_is_chinese;
  const ui_core::Rect row_rect{region.cursor(), {region.available_rect().max.x, region.cursor().y + kNameRowHeight}};
  region.allocate_rect(row_rect);
  ui_core::Region row = region.child(ui_core::Layout::left_to_right(), row_rect, region.id().child("name-row"));
  // Called at once, so the early return for a button that was not clicked leaves just this block.
  [&] {
    velt_kit::TextField field;
    field.id = ui_core::Id::global("preset-name");
    field.text = &ui_state.voice_name_field;
    field.hint = kNameHint.in(zh);
    field.accessible_label = kNameLabel.in(zh);
    field.icon = kSaveIcon;
    // A 400 wide row gives the field 272 and leaves 128 for the button. In rows narrower than 288
    // the field stays at 160 and the button's room shrinks instead.
    field.width = std::max(row.available_rect().width() - kSaveDialogButtonsRoom, kMinField);
    field.request_focus = ui_state.focus_voice_name;
    const ui_core::Response r = velt_kit::text_field_ui(row, field);
    // A pass that only measures the new dialog does not take the focus: ask again in the next.
    if (r.has_focus || !row.is_sizing_pass()) ui_state.focus_voice_name = false;
    if (r.has_focus) ui_state.keyboard_consumed = true;
    // Carries the edit to the bank. Without it the next call would copy the old save_name back
    // over what was typed.
    if (r.changed) push_if_absent(requests, request::VoiceNameText{ui_state.voice_name_field});
    const std::string_view name = trimmed_voice_name(ui_state.voice_name_field);
    if (r.has_focus && enter_pressed(row.context())) {
      // Enter is consumed even when the name is blank, although only a name that is not empty
      // after trimming is saved.
      row.context().consume_enter();
      if (!name.empty()) push_if_absent(requests, request::SaveVoice{std::string(name)});
    }

    // A blank field on a user's own voice turns the button into plain Save, which overwrites the
    // selected voice. With a name typed, or for another kind of voice, it is Save voice and needs
    // a name.
    const bool resave = name.empty() && kind == CurrentVoiceKind::UserSave;
    velt_kit::Button save = velt_kit::button_primary(resave ? kSaveButton.in(zh) : kSaveTitle.in(zh));
    save.size = velt_kit::ControlSize::Medium;
    save.fill_width = true;  // the row ends at the card's right edge whatever the label's length
    const bool enabled = resave ? (model.bank != nullptr && model.bank->selected.has_value()) : !name.empty();
    // The button gets a child region of its own, so disabling it does not disable the row that
    // holds the field.
    ui_core::Region scope = row.child(ui_core::Layout::left_to_right(), std::nullopt, row.id().child("save"));
    if (!enabled) scope.disable();
    const ui_core::Response clicked = velt_kit::button_ui(save, scope);
    row.allocate_rect(scope.used_rect());
    // The enabled test is repeated here, so a blank name cannot become a SaveVoice request
    // whatever the button reports.
    if (!clicked.clicked || !enabled) return;
    if (resave) {
      push_if_absent(requests, request::ResaveSelected{});
    } else {
      push_if_absent(requests, request::SaveVoice{std::string(name)});
    }
  }();
}

// The notice depends on the typed name and the delete button on the selected voice's kind. The two
// are independent: with a user voice selected and a factory voice's name typed, both appear.
void show_save_footer(ui_core::Region& region, const EditorViewModel& model, const EditorUiState& ui_state,
                      std::vector<EditRequest>& requests, CurrentVoiceKind kind, const velt_kit::Theme& theme) {
  const bool zh = model.ui_language_is_chinese;
  // Without a bank the span is empty, so the lookup has nothing to match and the notice is left
  // out.
  const std::span<const VoiceRef> voices =
      model.bank != nullptr ? std::span<const VoiceRef>(model.bank->voices) : std::span<const VoiceRef>{};
  if (const auto factory = find_voice_by_name(voices, ui_state.voice_name_field, VoiceKind::Factory)) {
    velt_kit::dialog_space(region, 6.0f);
    // Formatted again only when the voice or the language changes.
    struct FactoryNotice {
      std::string format, name, notice;
    };
    FactoryNotice& shown = region.context().scratch<FactoryNotice>();
    if (shown.format != kFactoryNotice.in(zh) || shown.name != voices[*factory].name) {
      shown.format = kFactoryNotice.in(zh);
      shown.name = voices[*factory].name;
      // The name goes in as an argument and not as part of the template, so braces in it stay
      // plain text.
      shown.notice = fmt::format(fmt::runtime(shown.format), shown.name);
    }
    velt_kit::dialog_text_ui(region, shown.notice, ui_core::FontId{.size = kNoticeFont}, theme.text_muted,
                             region.available_rect().width());
  }
  // Factory and unsaved voices get no delete button. UserSave also implies a bank with a
  // selection, as current_voice_kind checks both, and the dereference of selected below depends on
  // that.
  if (kind != CurrentVoiceKind::UserSave) return;
  velt_kit::dialog_space(region, kAboveDelete);
  velt_kit::Button remove = velt_kit::button_ghost(kSaveDialogDeleteVoice.in(zh));
  remove.leading_icon = kSaveDialogDeleteIcon;
  remove.tone = velt_kit::Tone::Danger;
  if (velt_kit::button_ui(remove, region).clicked) {
    // Queues the closing of this dialog first and the delete question second; nothing is deleted
    // here.
    push_if_absent(requests, request::SetSaveVoiceOpen{false});
    push_if_absent(requests, request::AskDelete{*model.bank->selected});
  }
}

}  // namespace

// The name and its kind must both be present: a selection without a kind counts as NotSaved, just
// like a null bank. Code that sees UserSave may therefore dereference bank and selected.
CurrentVoiceKind current_voice_kind(const BankState* bank) noexcept {
  if (bank == nullptr || !bank->selected || !bank->selected_kind) return CurrentVoiceKind::NotSaved;
  return *bank->selected_kind == VoiceKind::User ? CurrentVoiceKind::UserSave : CurrentVoiceKind::Factory;
}

// Only a user's own voice can be updated in place, so Factory and NotSaved share the save title.
std::string_view save_dialog_title(CurrentVoiceKind kind, bool chinese) noexcept {
  return (kind == CurrentVoiceKind::UserSave ? kUpdateTitle : kSaveTitle).in(chinese);
}

// NotSaved breaks out of the switch to the final return, which also gives a text for a value
// outside the enumeration.
std::string_view save_dialog_status_line(CurrentVoiceKind kind, bool chinese) noexcept {
  switch (kind) {
    case CurrentVoiceKind::Factory: return kFactoryStatus.in(chinese);
    case CurrentVoiceKind::UserSave: return kUserStatus.in(chinese);
    case CurrentVoiceKind::NotSaved: break;
  }
  return kNotSavedStatus.in(chinese);
}

// Runs one pass of the dialog, or nothing while save_voice_open is false. The flag is not written
// here: closing is queued as SetSaveVoiceOpen, so the dialog keeps appearing until that request is
// applied.
void show_voice_save_dialog(ui_core::Context& ctx, const EditorViewModel& model, EditorUiState& ui_state,
                            std::vector<EditRequest>& requests) {
  if (!ui_state.save_voice_open) return;
  const bool zh = model.ui_language_is_chinese;
  const CurrentVoiceKind kind = current_voice_kind(model.bank);
  // The bank holds the typed name; the field edits a copy of it.
  if (model.bank != nullptr && ui_state.voice_name_field != model.bank->save_name)
    ui_state.voice_name_field = model.bank->save_name;
  const velt_kit::Theme theme = velt_kit::theme_for_ctx(ctx);
  velt_kit::Modal modal = velt_kit::modal("tessarynth-save-voice", save_dialog_title(kind, zh));
  modal.subtitle = save_dialog_status_line(kind, zh);
  modal.icon = kSaveIcon;
  modal.close_label = kCancel.in(zh);
  modal = velt_kit::modal_width(modal, kSaveDialogWidth);
  // One pointer captured: the body fits in the std::function without a heap block.
  const auto body = [&] (ui_core::Region& col) {
    // Automatic vertical spacing is turned off, so the gaps between the parts come from the
    // explicit dialog_space calls.
    col.set_spacing({col.spacing().x, 0.0f});
    show_current_voice_card(col, model, theme);
    velt_kit::dialog_space(col, kCardToName);
    show_voice_name_row(col, model, ui_state, requests, kind);
    show_save_footer(col, model, ui_state, requests, kind, theme);
  };
  const velt_kit::ModalOutcome outcome = velt_kit::modal_ui(
      modal, ctx, [&body](ui_core::Region& region) { region.scope(ui_core::Layout::top_down(), body); });
  if (outcome.closed) push_if_absent(requests, request::SetSaveVoiceOpen{false});
}

}  // namespace tessarynth
