// The rack page, the centre of the editor: a header strip (Add FX, reset the chain, open or
// close every drawer, the chain count), the polish console, and the chain as a column of
// module cards in chain order that can be reordered by dragging their grips. Like every
// view it never edits the rack: it reads the editor's copy and queues requests.
//
// Threads: the editor thread, inside the frame.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth/editor/editor_app.hpp"
#include "tessarynth/editor/editor_sync.hpp"
#include "tessarynth/editor/editor_ui_state.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/texts/language.hpp"

namespace tessarynth {

struct RackPageInputs {
  const EditorViewModel& model;
  EditorUiState& ui_state;
  std::vector<EditRequest>& requests;
  velt_kit::Language language = velt_kit::Language::en;
  bool peak_guard_strip = false;  // the layout asks for the peak guard in the header
};

void show_rack_page(ui_core::Region& region, const RackPageInputs& in);

// The kinds 0..20 not in the chain, in kind order.
struct AddableModules {
  std::array<tessarynth_engine::ModuleKind, tessarynth_engine::kModuleCount> kinds{};
  std::size_t count = 0;
  std::span<const tessarynth_engine::ModuleKind> list() const { return {kinds.data(), count}; }
};
AddableModules rack_addable_modules(const tessarynth_engine::RackState& rack) noexcept;

// A drawer state with 2 read as the module's enabled flag.
bool drawer_is_open(const EditorUiState& ui, const tessarynth_engine::RackState& rack,
                    tessarynth_engine::ModuleKind kind) noexcept;
// Any drawer of the chain open.
bool any_drawer_open(const EditorUiState& ui, const tessarynth_engine::RackState& rack) noexcept;

// The body of the Add FX popover: the modules rail's picker over the addable kinds, in a
// scroll area; the kind whose button was clicked this frame.
std::optional<tessarynth_engine::ModuleKind> show_add_fx_list(ui_core::Region& region,
                                                              std::span<const tessarynth_engine::ModuleKind> addable);

}  // namespace tessarynth
