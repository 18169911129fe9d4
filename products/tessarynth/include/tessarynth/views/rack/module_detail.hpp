// An open card's drawer: the place of the module's screen, the main grid of its first
// parameters and, for the larger modules, the rest in collapsible titled sections. Every
// control reads the module's plain values and queues its edits as requests; a drag is a
// begin, values and an end gesture, and a drag whose control stops being drawn (its card
// removed, the rack replaced, a section closed) is ended by `end_vanished_gestures`.
//
// Threads: the editor thread, inside the frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tessarynth-engine/domain/module_catalog.hpp"
#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth/editor_sync.hpp"
#include "tessarynth/editor_ui_state.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/texts/language.hpp"

namespace tessarynth {

struct ModuleDetailInputs {
  tessarynth_engine::ModuleKind kind = tessarynth_engine::ModuleKind::Gate;
  const tessarynth_engine::ModuleValues& values;
  bool enabled = false;  // a bypassed module's controls draw inactive, their values kept
  velt_kit::Language language = velt_kit::Language::en;
  EditorUiState& ui_state;
  std::vector<EditRequest>& requests;
  // The scroll area around the rack, which a section brings into view on its opening frame
  // and the next; none: nothing scrolls.
  std::optional<ui_core::Id> scroll_area{};
};

struct ModuleDetailShown {
  // Where the module's screen goes (184 x 84 beside the grid, or the full width and 74
  // high above it in a narrow drawer); the caller paints it.
  ui_core::Rect screen;
  ui_core::Rect used;  // the whole drawer body
};

// The drawer body under a card's header; allocates what it uses in `region`.
ModuleDetailShown show_module_detail(ui_core::Region& region, const ModuleDetailInputs& in);

// Ends a module parameter drag whose control was not drawn in this frame: queues its
// EndGesture and forgets it. The rack page calls it once per frame after its cards.
void end_vanished_gestures(std::uint64_t frame, EditorUiState& ui_state, std::vector<EditRequest>& requests);

}  // namespace tessarynth
