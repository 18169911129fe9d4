// The editor's root view: window background, title bar (product mark, name, current voice,
// menu strip), the deck with the voice stepper, A/B controls and meters, the status strip
// along the bottom, and the body between them split into the side panel, the centre and
// the studio rail. Every user action becomes a request for the editor to carry out after
// the frame; nothing here changes the rack or the bank.
//
// The editor is always hosted: no window buttons, no moving the window from the title bar,
// and no keys of its own (Space, Ctrl+Z, Ctrl+Comma stay the host's).
//
// Threads: the editor thread, inside the frame.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessarynth/editor/editor_app.hpp"
#include "tessarynth/editor/editor_sync.hpp"
#include "tessarynth/editor/editor_ui_state.hpp"
#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/widgets/containers.hpp"

namespace tessarynth {

inline constexpr float kTitleBarHeight = 44.0f;
inline constexpr float kDeckHeight = 40.0f;
inline constexpr float kStatusStripHeight = 29.0f;
inline constexpr float kLeftRailMinWindow = 760.0f;
inline constexpr float kRightRailMinWindow = 1020.0f;
inline constexpr float kDeckMetersMinWidth = 820.0f;
inline constexpr float kVoiceNameMinWidth = 32.0f;
inline constexpr float kSidePanelPreferred = 232.0f;
inline constexpr float kStudioRailPreferred = 236.0f;

struct RailsShown {
  bool left = false;
  bool right = false;
  friend bool operator==(const RailsShown&, const RailsShown&) = default;
};
// Which rails fit a window `width` points wide.
RailsShown rails_for_width(float width) noexcept;

// The body's two splits with their size rules: side panel 180 with 420 left for the rest;
// studio rail 190 (at the right) with 320 left for the centre.
velt_kit::SplitPane left_split_pane();
velt_kit::SplitPane right_split_pane();

// The sum of the titles' widths plus 14 each and 1 per gap; 0 without titles.
float measure_menu_titles(ui_core::Context& ctx, std::span<const std::string_view> titles);
// Width left for the voice name in the title row, or none when it is under 32 (the name and
// its separator are then not drawn).
std::optional<float> voice_name_room(float available, float menu_width, float spacing) noexcept;

// The voice the stepper loads: from `current` (none when the current voice is not listed)
// one step back or forward, wrapping; none for an empty list.
std::optional<std::size_t> step_voice_target(std::size_t count, std::optional<std::size_t> current, bool forward) noexcept;
std::optional<std::size_t> current_voice_index(std::span<const VoiceRef> voices, const std::optional<std::string>& name,
                                               const std::optional<VoiceKind>& kind) noexcept;

struct AbLabel {
  std::string_view label;  // "A/B · A" or "A/B · B"
  velt_kit::Tone tone;     // success with A, warning with B
  bool selected;           // B shows the selected look
};
AbLabel ab_label(char active_slot) noexcept;
// The Copy button's tooltip: the active slot's letter first.
std::string_view ab_copy_tooltip(char active_slot) noexcept;

// The status strip's two texts: the engine line and the hosting note.
ui_core::Response show_editor_status_bar(ui_core::Region& region, std::string_view primary, std::string_view secondary);

// The current voice card's values.
std::string master_level_text(float db);  // "+0.0 dB", "-3.5 dB"
std::string active_modules_text(std::size_t active, std::size_t total, bool chinese);
// The same written into `out`, cut to its size; a view formats into its own buffer this way
// and allocates nothing.
std::string_view master_level_text_into(std::span<char> out, float db);
std::string_view active_modules_text_into(std::span<char> out, std::size_t active, std::size_t total, bool chinese);

// The whole frame; an EditorViewTree.
void show_editor(ui_core::Context& ctx, const EditorViewModel& model, EditorUiState& ui_state,
                 std::vector<EditRequest>& requests);

}  // namespace tessarynth
