// The editor as its whole-frame pictures show it: a factory and a user voice with the user's
// selected, the meters at a level, the editor's theme without motion. The headless pictures draw
// it, and the displayed editor's test shows it through the real loop to compare the two.
#pragma once

#include <vector>

#include "tessarynth/editor/editor_app.hpp"
#include "tessarynth/editor/views/shell/editor_shell.hpp"
#include "tessarynth/plugin/preset_bank.hpp"
#include "ui-core/context.hpp"
#include "velt-kit/texts/language.hpp"

namespace tessarynth_pictures {

struct EditorScene {
  tessarynth::EditorSnapshot snapshot{};
  tessarynth::BankState bank = tessarynth::make_bank_state(tessarynth::PresetBank{});
  bool edited = false;

  EditorScene() {
    snapshot.meters.input_db = -18.0f;
    snapshot.meters.output_db = -9.0f;
    snapshot.meters.peak_db = -4.0f;
    bank.voices = {{tessarynth::VoiceKind::Factory, "Airy Pop"}, {tessarynth::VoiceKind::User, "Night Air"}};
    bank.selected = "Night Air";
    bank.selected_kind = tessarynth::VoiceKind::User;
    bank.folder = "/home/singer/.local/share/tessarynth/presets";
  }
};

// The editor's own theme as a user who chose the appearance sees it, without motion.
inline tessarynth::ThemePreferences scene_preferences(bool dark) {
  tessarynth::ThemePreferences preferences;
  preferences.appearance = dark ? tessarynth::Appearance::Dark : tessarynth::Appearance::Light;
  preferences.reduced_motion = true;
  return preferences;
}

// One frame's view tree of the scene; the UI state and requests are the caller's.
inline void show_scene(ui_core::Context& ctx, const EditorScene& scene, velt_kit::Language language, bool dark,
                       tessarynth::EditorUiState& ui_state, std::vector<tessarynth::EditRequest>& requests) {
  velt_kit::set_language(ctx, language);
  const tessarynth::ThemePreferences preferences = scene_preferences(dark);
  velt_kit::install_theme(tessarynth::editor_theme(preferences, ctx), ctx);
  const bool chinese = language == velt_kit::Language::zh_cn;
  const tessarynth::EditorViewModel model{scene.snapshot,
                                          scene.snapshot.rack,
                                          scene.snapshot.meters,
                                          std::nullopt,
                                          &scene.bank,
                                          "",
                                          chinese ? tessarynth::kHostLabelChinese : tessarynth::kHostLabelEnglish,
                                          "48000 Hz · VST3",
                                          chinese,
                                          'A',
                                          preferences,
                                          scene.edited};
  tessarynth::show_editor(ctx, model, ui_state, requests);
}

}  // namespace tessarynth_pictures
