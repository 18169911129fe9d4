// The confirmation the bank asks for before replacing a voice, deleting one, or loading a
// voice over a rack with unsaved edits. The kit's typed confirmation, in English or Chinese;
// Enter cancels ("Keep it"), never confirms.
//
// Threads: the editor thread, inside the frame.
#pragma once

#include <string_view>
#include <vector>

#include "tessarynth/editor/editor_sync.hpp"
#include "tessarynth/plugin/preset_bank.hpp"
#include "ui-core/context.hpp"
#include "velt-kit/confirm/typed_confirm.hpp"

namespace tessarynth {

struct ConfirmationTexts {
  velt_kit::ConfirmKind kind;
  std::string_view title;
  std::string_view message;  // "{}" takes the voice name
  std::string_view confirm;
  std::string_view cancel;
};
// The texts of a pending confirmation; none pending: empty texts.
ConfirmationTexts confirmation_texts(const PendingConfirmation& pending, bool chinese) noexcept;
// The voice a pending confirmation is about ("" when none).
std::string_view confirmation_subject(const PendingConfirmation& pending) noexcept;

// Shows the dialog while something is pending: Confirm on accept, Cancel on cancel or
// dismissal, nothing while the user has not answered.
void show_voice_confirmation(ui_core::Context& ctx, const PendingConfirmation& pending, bool chinese,
                             std::vector<EditRequest>& requests);

}  // namespace tessarynth
