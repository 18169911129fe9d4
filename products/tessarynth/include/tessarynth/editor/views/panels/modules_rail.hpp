// The left rail's modules page and the module picker. The page shows all 21 modules as tiles,
// two to a row, each with the module's colour, a status badge and a still miniature of its
// screen: a tile of a module not in the chain inserts it, one in the chain focuses it, and a
// double click switches it on or off. The picker lists the offered modules by section for
// the rack page's Add FX popover, which turns the chosen kind into an insertion.
//
// Threads: the editor thread, inside the frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tessarynth/editor/editor_app.hpp"
#include "tessarynth/editor/editor_sync.hpp"
#include "tessarynth/editor/editor_ui_state.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace tessarynth {

inline constexpr float kModuleTileMinWidth = 74.0f;
inline constexpr float kModuleTileHeight = 58.0f;

// max((available − 6) / 2, 74); not finite: 74.
float module_tile_width(float available) noexcept;

struct ModuleTileState {
  bool in_chain = false;
  bool enabled = false;  // false when not in the chain
  bool focused = false;  // no module focused counts as the compressor
  friend bool operator==(const ModuleTileState&, const ModuleTileState&) = default;
};
ModuleTileState module_tile_state(const tessarynth_engine::RackState& rack, tessarynth_engine::ModuleKind kind,
                                  std::uint8_t focused_module) noexcept;

// Premultiplied channels blended directly, alpha included, each rounded and kept in 0..255.
ui_core::Color mix_premultiplied(ui_core::Color a, ui_core::Color b, float t) noexcept;

struct ModuleTileLook {
  ui_core::Color fill;
  ui_core::Color outline;
  float outline_width = 1.0f;
  ui_core::Color title;
  friend bool operator==(const ModuleTileLook&, const ModuleTileLook&) = default;
};
ModuleTileLook module_tile_look(const velt_kit::Theme& theme, const ModuleTileState& state, bool hovered,
                                ui_core::Color module_colour) noexcept;

// The English catalogue key of the tile's tooltip ("{summary} — Click to insert into chain", …).
std::string_view module_tile_tooltip_key(const ModuleTileState& state) noexcept;

// One tile of `size`; a click queues AddModule (not in the chain) or FocusModule and marks
// the kind selected for this frame; a double click in the chain queues ModuleEnabled. The
// second click of a double click that inserted the module does nothing.
void show_module_tile(ui_core::Region& region, tessarynth_engine::ModuleKind kind, ui_core::Vec2 size,
                      const EditorViewModel& model, EditorUiState& ui_state, std::vector<EditRequest>& requests,
                      const velt_kit::Theme& theme);

// The page: a scroll area ("modules-rail-scroll") with the tiles of kinds 0 to 20.
void show_modules_rail(ui_core::Region& region, const EditorViewModel& model, EditorUiState& ui_state,
                       std::vector<EditRequest>& requests, const velt_kit::Theme& theme);

// The offered kinds by module section (0..3), in the offered order; sections without kinds
// have a count of 0 and are not shown.
struct PickerSections {
  std::array<std::array<tessarynth_engine::ModuleKind, tessarynth_engine::kModuleCount>, 4> kinds{};
  std::array<std::uint8_t, 4> counts{};
};
PickerSections picker_sections(std::span<const tessarynth_engine::ModuleKind> offered) noexcept;

// The picker into `region`: per section its title in upper case, then one button per kind;
// a click writes the kind into `chosen`.
void show_module_picker(ui_core::Region& region, std::span<const tessarynth_engine::ModuleKind> offered,
                        std::optional<tessarynth_engine::ModuleKind>& chosen);

}  // namespace tessarynth
