/*
 * Asks the user to confirm replacing a voice, deleting one, or loading one over unsaved edits. The
 * pending variant selects a set of fixed texts, the language flag picks English or Chinese, and
 * the voice name is formatted into the message. show_voice_confirmation draws the dialog for as
 * long as it is called with a pending question and turns the decision into a Confirm or Cancel
 * request; the action itself is not carried out here.
 */
#include "tessarynth/editor/views/shell/voice_confirmation.hpp"

#include <string>

#include <fmt/format.h>

namespace tessarynth {
namespace {

// Index 0 is English and index 1 Chinese in these tables, and confirmation_texts relies on that
// order. Each message has one {} slot for the voice name.
constexpr ConfirmationTexts kReplace[2] = {
    {velt_kit::ConfirmKind::Replace, "Replace this voice?", "\u201c{}\u201d is already in your bank. Saving replaces it.",
     "Replace", "Keep it"},
    {velt_kit::ConfirmKind::Replace, "覆盖已有音色？", "音色库中已存在\u201c{}\u201d。继续保存将覆盖它。", "覆盖", "取消"},
};
constexpr ConfirmationTexts kDelete[2] = {
    {velt_kit::ConfirmKind::Delete, "Delete this voice?",
     "\u201c{}\u201d will be removed from your bank. This cannot be undone.", "Delete", "Keep it"},
    {velt_kit::ConfirmKind::Delete, "删除音色？", "将从音色库永久删除\u201c{}\u201d，此操作无法撤销。", "删除", "取消"},
};
constexpr ConfirmationTexts kDiscardAndLoad[2] = {
    {velt_kit::ConfirmKind::Warning, "Discard these edits?",
     "\u201c{}\u201d replaces the rack you are editing. Those edits are not saved, and loading is not undoable.",
     "Load it", "Keep it"},
    {velt_kit::ConfirmKind::Warning, "放弃修改并切换音色？", "加载\u201c{}\u201d将替换当前未保存的修改，且无法撤销。", "继续加载",
     "取消"},
};

}  // namespace

ConfirmationTexts confirmation_texts(const PendingConfirmation& pending, bool chinese) noexcept {
  const std::size_t i = chinese ? 1 : 0;
  if (std::holds_alternative<ConfirmReplace>(pending)) return kReplace[i];
  if (std::holds_alternative<ConfirmDelete>(pending)) return kDelete[i];
  if (std::holds_alternative<ConfirmDiscardAndLoad>(pending)) return kDiscardAndLoad[i];
  // Reached when none of the three questions is pending: a neutral kind with empty texts.
  return {velt_kit::ConfirmKind::Neutral, {}, {}, {}, {}};
}

// The view refers to a name reached through pending, so use it only while pending stays alive and
// unchanged.
std::string_view confirmation_subject(const PendingConfirmation& pending) noexcept {
  if (const auto* replace = std::get_if<ConfirmReplace>(&pending)) return replace->name;
  if (const auto* remove = std::get_if<ConfirmDelete>(&pending)) return remove->name;
  if (const auto* load = std::get_if<ConfirmDiscardAndLoad>(&pending)) return load->voice.name;
  return {};
}

void show_voice_confirmation(ui_core::Context& ctx, const PendingConfirmation& pending, bool chinese,
                             std::vector<EditRequest>& requests) {
  if (std::holds_alternative<std::monostate>(pending)) return;
  const ConfirmationTexts texts = confirmation_texts(pending, chinese);
  const std::string_view subject = confirmation_subject(pending);
  // Formatted again only when the question changes, so a waiting dialog allocates nothing.
  // The name goes in as text: braces in a voice name are never read as a template.
  struct ShownMessage {
    std::string format, subject, message;
  };
  ShownMessage& shown = ctx.scratch<ShownMessage>();
  // The format differs by question and by language, so switching the language alone also rebuilds
  // the message.
  if (shown.format != texts.message || shown.subject != subject) {
    shown.format = texts.message;
    shown.subject = subject;
    shown.message = fmt::format(fmt::runtime(texts.message), subject);
  }
  const std::string_view message = shown.message;
  velt_kit::TypedConfirm dialog;
  dialog.id = ui_core::Id::global("tessarynth-confirm");
  dialog.kind = texts.kind;
  dialog.title = texts.title;
  dialog.message = message;
  dialog.confirm_label = texts.confirm;
  dialog.cancel_label = texts.cancel;
  dialog.subject = subject;
  dialog.enter_cancels = true;
  switch (velt_kit::show_typed_confirm(dialog, ctx)) {
    case velt_kit::ConfirmDecision::Confirm: push_if_absent(requests, request::Confirm{}); break;
    case velt_kit::ConfirmDecision::Cancel: push_if_absent(requests, request::Cancel{}); break;
    // Undecided: nothing is queued, and the next call shows the same question again.
    case velt_kit::ConfirmDecision::Pending: break;
  }
}

}  // namespace tessarynth
