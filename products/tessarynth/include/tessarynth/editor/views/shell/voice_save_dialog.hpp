// The "Save voice" modal: a card summing up the voice in the rack (name, "edited" marker,
// active modules, master level), the name row (field and Save button), the notice shown when
// the typed name is a factory voice's, and "Delete this voice" for a user voice. Nothing is
// saved here: the views queue requests the bank carries out after the frame.
//
// Threads: the editor thread, inside the frame.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tessarynth/editor/editor_app.hpp"
#include "tessarynth/editor/editor_sync.hpp"
#include "tessarynth/editor/editor_ui_state.hpp"
#include "tessarynth/editor/views/panels/voice_names.hpp"
#include "tessarynth/plugin/preset_bank.hpp"
#include "ui-core/context.hpp"

namespace tessarynth {

enum class CurrentVoiceKind : std::uint8_t { Factory = 0, UserSave = 1, NotSaved = 2 };
CurrentVoiceKind current_voice_kind(const BankState* bank) noexcept;

std::string_view save_dialog_title(CurrentVoiceKind kind, bool chinese) noexcept;
std::string_view save_dialog_status_line(CurrentVoiceKind kind, bool chinese) noexcept;

// The modal while the save-voice flag is set; dismissing it queues SetSaveVoiceOpen(false).
void show_voice_save_dialog(ui_core::Context& ctx, const EditorViewModel& model, EditorUiState& ui_state,
                            std::vector<EditRequest>& requests);

}  // namespace tessarynth
