// An open card's drawer: the place of the module's screen, the main grid of its first
// parameters and, for the larger modules, the rest in collapsible titled sections. Every
// control reads the module's plain values and queues its edits as requests; a drag is a
// begin, values and an end gesture, and a drag whose control stops being drawn (its card
// removed, the rack replaced, a section closed) is ended by `end_vanished_gestures`.
//
// Threads: the editor thread, inside the frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tessarynth-engine/domain/module_catalog.hpp"
#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth/editor/editor_sync.hpp"
#include "tessarynth/editor/editor_ui_state.hpp"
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

// Parameters the card's main grid shows, 0..N; the detail sections cover the rest.
std::size_t card_main_count(tessarynth_engine::ModuleKind kind) noexcept;

// The drawer's width below which the screen sits above the controls: 576 for the expander
// and the stereo detune, 420 for the others.
float drawer_stack_threshold(tessarynth_engine::ModuleKind kind) noexcept;

// One titled section of the detail view (an empty title: the chorus's engine row, shown
// without a header) over one or two index ranges of the module's parameters.
struct DetailRange {
  std::uint8_t start = 0;
  std::uint8_t end = 0;
  friend bool operator==(const DetailRange&, const DetailRange&) = default;
};
struct DetailSection {
  std::string_view title;  // English, a catalogue key
  std::array<DetailRange, 2> ranges{};
  std::uint8_t range_count = 1;
};
struct DetailSections {
  std::array<DetailSection, 5> sections{};
  std::uint8_t count = 0;
  // A view into this object: not offered on a temporary, whose sections would be gone.
  std::span<const DetailSection> list() const& { return {sections.data(), count}; }
  std::span<const DetailSection> list() const&& = delete;
};
// The sections a module shows for its values and enabled flag, in order; none for a module
// whose card shows every parameter.
DetailSections module_detail_sections(tessarynth_engine::ModuleKind kind, const tessarynth_engine::ModuleValues& values,
                                      bool enabled) noexcept;

// The width of one knob cell of a grid `W` wide whose range starts at `first_key`.
float grid_cell_width(tessarynth_engine::ModuleKind kind, std::string_view first_key, float W) noexcept;

// Where a section that just opened is scrolled to within the visible `clip`: its top when it
// starts above, its bottom (or its top, when taller than the view) when it ends below; none
// when it shows whole.
std::optional<ui_core::Align> section_reveal_align(ui_core::Rect target, ui_core::Rect clip) noexcept;

// The drawer body under a card's header; allocates what it uses in `region`.
ModuleDetailShown show_module_detail(ui_core::Region& region, const ModuleDetailInputs& in);

// Ends a module parameter drag whose control was not drawn in this frame: queues its
// EndGesture and forgets it. The rack page calls it once per frame after its cards.
void end_vanished_gestures(std::uint64_t frame, EditorUiState& ui_state, std::vector<EditRequest>& requests);

}  // namespace tessarynth
