// One card of the rack page per module in the chain: a header row (grip for dragging, stomp
// switch, the name area that opens and closes the drawer, reset and remove buttons) and,
// while the drawer is open, the module's screen, its controls and its detail sections.
// The card reports the drawer toggle and the grip's response to the page; everything else
// it asks for with requests.
//
// Threads: the editor thread, inside the frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth/editor/editor_app.hpp"
#include "tessarynth/editor/editor_sync.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/texts/language.hpp"

namespace tessarynth {

struct ModuleCardInputs {
  tessarynth_engine::ModuleKind kind{};
  const tessarynth_engine::ModuleValues& values;
  const EditorViewModel& model;  // meters and analysis for the screen
  std::vector<EditRequest>& requests;
  EditorUiState& ui_state;
  std::optional<ui_core::Id> scroll_area;  // the rack's, for bringing a section into view
  velt_kit::Language language = velt_kit::Language::en;
  bool focused = false;
  bool drawer_open = false;
  float sample_rate = 48000.0f;  // at least 8000
};

struct CardResponse {
  bool drawer_toggled = false;
  ui_core::Response grip;
  ui_core::Rect rect;
};

// The card's texts in one language: the display name, the blurb and the header's labels.
struct CardTexts {
  std::string_view name;
  std::string_view blurb;
  std::string_view bypassed_blurb;  // "Bypassed · {blurb}"
  std::string_view power;           // "{effect} power"
  std::string_view expand;
  std::string_view collapse;
  std::string_view reset;
  std::string_view reset_hint;
  std::string_view remove;
  std::string_view remove_hint;
  std::string_view grip_hint;
};
// Formed once per language on this thread and kept, so a steady frame formats nothing.
const CardTexts& card_texts(velt_kit::Language language, tessarynth_engine::ModuleKind kind);

// The module's display name in `language`.
std::string_view module_display_name(velt_kit::Language language, tessarynth_engine::ModuleKind kind);

CardResponse show_module_card(ui_core::Region& region, const ModuleCardInputs& in);

}  // namespace tessarynth
