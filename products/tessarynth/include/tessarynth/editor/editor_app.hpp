// The editor's application state on its editor thread, used through four operations per
// frame loop: before_frame (the host's language and dark mode, the theme and the fonts),
// ui (the synchronisation and painting step), on_exit (closes an open gesture) and
// needs_repaint (lets an idle editor sleep).
//
// ui runs in this order: the host context values; the pending bank dialog; the engine
// snapshot, latency and host kind; the view tree, which draws from the view model and
// collects the user's requests; the parameter gestures; the other requests; the status.
// The view tree belongs to the editor views and is set by whoever builds them; without one
// nothing is drawn.
//
// Host context values live in the GUI context's memory: "ostrel-host-dark" (bool) and
// "ostrel-host-language" (i32, an index into the kit's languages) are written by the frame
// loop from the host's events; "ostrel-host-language-locked" (bool) is set once a host
// language has been applied.
//
// Threads: the editor thread only.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessarynth/editor/editor_module.hpp"
#include "tessarynth/editor/editor_sync.hpp"
#include "tessarynth/editor/editor_ui_state.hpp"
#include "ui-core/context.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace tessarynth {

inline constexpr std::string_view kHostDarkKey = "ostrel-host-dark";
inline constexpr std::string_view kHostLanguageKey = "ostrel-host-language";
inline constexpr std::string_view kHostLanguageLockedKey = "ostrel-host-language-locked";
inline constexpr std::string_view kHostLabelEnglish = "Hosted by your DAW";
inline constexpr std::string_view kHostLabelChinese = "由宿主托管";

// What the views draw in one frame; valid during the view tree's call only.
struct EditorViewModel {
  const EditorSnapshot& snapshot;
  const tessarynth_engine::RackState& rack;
  const tessarynth_engine::MeterReadouts& meters;
  std::optional<std::uint32_t> latency;
  const BankState* bank;  // none without a data home
  std::string_view status;
  std::string_view host_label;  // shown under "Host project"
  std::string_view sample_rate_text;  // "48000 Hz · VST3"
  bool ui_language_is_chinese;
  char ab_active;
  ThemePreferences theme;
  bool edited = false;  // the rack differs from the voice last loaded, saved or restored
};

// The UI state is the editor's, lent for the frame: views write their own fields in it and
// ask for the rest with requests.
using EditorViewTree = void (*)(ui_core::Context& ctx, const EditorViewModel& model, EditorUiState& ui_state,
                                std::vector<EditRequest>& requests);

// True when the kit's active language is a Chinese one ("zh-CN", "zh-Hant"); none stored
// counts as the default language.
bool ui_language_is_chinese(const ui_core::Context& ctx);
// "{rate} Hz · {host}", the rate as a whole number of hertz.
std::string sample_rate_text(std::uint32_t sample_rate, std::string_view host_kind);
// The kit's theme for the preferences, with the editor's own colours on top.
velt_kit::Theme editor_theme(const ThemePreferences& preferences, ui_core::Context& ctx);
// The stored settings' appearance and accent texts for the preferences.
std::string_view appearance_text(Appearance appearance);
std::string_view accent_text(Accent accent);

class EditorApp {
 public:
  EditorApp(std::shared_ptr<HostBridge> bridge, EditorInitialState initial, EditorViewTree views = nullptr);
  EditorApp(const EditorApp&) = delete;
  EditorApp& operator=(const EditorApp&) = delete;

  void before_frame(ui_core::Context& ctx);
  void ui(ui_core::Context& ctx);
  void on_exit();
  bool needs_repaint() const;

  void set_view_tree(EditorViewTree views) noexcept { views_ = views; }
  const EditorSync& sync() const noexcept { return sync_; }
  EditorSync& sync() noexcept { return sync_; }
  std::string_view host_label() const noexcept { return host_label_; }
  const ThemePreferences& theme_preferences() const noexcept { return preferences_; }
  const std::optional<tessarynth_engine::StoredSettings>& settings() const noexcept { return settings_; }
  const EditorUiState& ui_state() const noexcept { return ui_state_; }
  EditorUiState& ui_state() noexcept { return ui_state_; }

 private:
  void apply_host_context(ui_core::Context& ctx);
  void apply_theme(ui_core::Context& ctx);
  void set_theme(ui_core::Context& ctx, const ThemePreferences& preferences);
  // Writes the language file when the views changed the interface language this frame.
  void keep_language(ui_core::Context& ctx);
  std::expected<std::filesystem::path, tessarynth_engine::StoreError> data_home() const;

  EditorSync sync_;
  EditorUiState ui_state_;
  EditorViewTree views_;
  std::optional<tessarynth_engine::StoredSettings> settings_;
  std::string host_label_;
  ThemePreferences preferences_;  // the user's, before the host's dark mode is applied
  bool language_chosen_ = false;
  // The interface language as the editor last applied or saw it; a change the views made
  // is written to the language file.
  std::optional<velt_kit::Language> known_language_;
  std::optional<std::int32_t> applied_host_language_;
  bool theme_applied_ = false;
  std::optional<bool> applied_host_dark_;
  bool fonts_installed_ = false;
  std::vector<EditRequest> requests_;  // reused between frames
  std::array<char, 64> rate_text_{};   // the sample rate line of the frame
};

}  // namespace tessarynth
