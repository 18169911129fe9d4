// The decision dialog: whether to save changes before closing, opening another file,
// starting a new document or switching, on the dialog sheet. A warning header with title and
// message, an optional card naming the unsaved document, a busy row while a save runs, and
// a footer with save, discard and keep-editing buttons. Enter and Ctrl+S answer Save when
// saving is offered.
//
// Immediate mode: the caller rebuilds the value each frame and stops showing it to close it;
// at most one outcome per frame, latched under the dialog id with "decision". GUI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui-core/context.hpp"
#include "velt-kit/texts/texts.hpp"

namespace velt_kit {

struct DecisionKind {
  enum class Tag : std::uint8_t { CloseApp = 0, OpenOther = 1, NewDocument = 2, SwitchTo = 3, Custom = 4 };
  Tag tag = Tag::OpenOther;
  std::string_view text{};     // CloseApp: the product; SwitchTo: the target; Custom: the title
  std::string_view message{};  // Custom only

  static DecisionKind close_app(std::string_view product) { return {Tag::CloseApp, product, {}}; }
  static DecisionKind open_other() { return {Tag::OpenOther, {}, {}}; }
  static DecisionKind new_document() { return {Tag::NewDocument, {}, {}}; }
  static DecisionKind switch_to(std::string_view target) { return {Tag::SwitchTo, target, {}}; }
  static DecisionKind custom(std::string_view title, std::string_view message) { return {Tag::Custom, title, message}; }
};

struct DecisionTexts {
  std::string title;
  std::string_view message;
  std::string_view save_label;
  std::string_view discard_label;
  std::string_view keep_label;
};

struct ConfirmDialog {
  DecisionKind kind{};
  ui_core::Id id{};
  std::optional<std::string_view> detail{};  // the unsaved document's name or path
  std::optional<std::string_view> note{};
  std::optional<std::string_view> save_label{};
  std::optional<std::string_view> discard_label{};
  std::optional<std::string_view> keep_label{};
  bool can_save = true;
  bool save_as = false;
  bool busy = false;  // a save runs: buttons disabled, no dismissal, no keys
};

enum class ConfirmOutcome : std::uint8_t { None = 0, Save = 1, Discard = 2, Keep = 3 };

ConfirmDialog confirm_dialog(std::string_view id, DecisionKind kind);
// A non-empty text becomes the detail (note); an empty one keeps the previous value.
ConfirmDialog confirm_dialog_detail(ConfirmDialog dialog, std::string_view text);
ConfirmDialog confirm_dialog_note(ConfirmDialog dialog, std::string_view text);

// The title, message and button labels for the kind in the texts' language.
DecisionTexts decision_message(DialogTexts texts, const DecisionKind& kind, bool can_save, bool save_as,
                               std::optional<std::string_view> save_label, std::optional<std::string_view> discard_label,
                               std::optional<std::string_view> keep_label);

ConfirmOutcome show_confirm_dialog(const ConfirmDialog& dialog, ui_core::Context& ctx);

}  // namespace velt_kit
