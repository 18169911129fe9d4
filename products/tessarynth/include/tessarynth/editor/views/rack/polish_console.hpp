// The rack page's polish console and the chain count of its header.
//
// The console sits above the module cards: four one-knob macros (Warmth, Clarity, De-Ess,
// Air) read from and written to a handful of module parameters, four voice looks that load a
// factory voice, and a small display animated by the output meter. It keeps no state of its
// own: the macro positions are read back from the rack every frame, and every change is a
// request the editor carries out after the frame (a macro write is a one-shot edit per
// changed frame, so a host may record one undo step per frame of a macro drag).
//
// The chain count header is the rack header's "Vocal Chain  3 of 12 active" line, which
// shortens its count and then its title to fit.
//
// Threads: the editor thread, inside the frame.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "tessarynth/editor/editor_app.hpp"
#include "tessarynth/editor/editor_sync.hpp"
#include "tessarynth/editor/editor_ui_state.hpp"
#include "tessarynth/editor/views/rack/macro_dial_row.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/texts/language.hpp"

namespace tessarynth {

struct ConsoleInputs {
  const EditorViewModel& model;
  EditorUiState& ui_state;
  std::vector<EditRequest>& requests;
  velt_kit::Language language = velt_kit::Language::en;
  // The editor's bypass: the console is drawn disabled and its meter reads silence.
  bool bypassed = false;
};

// Draws the console over the region's full available width and queues its requests.
void show_polish_console(ui_core::Region& region, const ConsoleInputs& in);

// The macros in control order: Warmth, Clarity, De-Ess, Air.
inline constexpr std::size_t kPolishMacroCount = 4;

// The four macro positions (0..1) read back from the rack. Warmth ignores the preamp gain and
// Clarity the high-pass frequency although writing them sets both; De-Ess and Air read 0
// while their module is off. Non-finite values read as 0.
std::array<float, kPolishMacroCount> polish_macro_positions(const tessarynth_engine::RackState& rack);

// Queues `value` (plain, in the parameter's unit) for the module's parameter `key`; nothing
// when the module has no such parameter.
void queue_parameter_by_key(std::vector<EditRequest>& requests, tessarynth_engine::ModuleKind kind,
                            std::string_view key, float value);

// Queues what moving macro `index` to `v` (0..1) changes, in order: switching its module on
// (De-Ess and Air also off at 0.005 or below), then its parameters. Air sets the reverb's mix
// only while the reverb is on. An index past the four queues nothing.
void queue_macro_write(std::vector<EditRequest>& requests, const tessarynth_engine::RackState& rack, std::size_t index,
                       float v);

// The factory voices behind the four looks, and the look a voice name selects (exact bytes).
inline constexpr std::array<std::string_view, 4> kPolishLookVoices{"Studio Lead", "Modern Pop Gloss", "Velvet R&B",
                                                                   "Podcast Broadcast"};
std::optional<std::size_t> polish_selected_look(std::optional<std::string_view> voice_name);

// The display's meter: live while not bypassed and the output shows a level above silence
// (-60 dBFS); then level = (dBFS + 54) / 48 and reduction = dB / 14, both within 0..1.
struct PolishMeter {
  bool live = false;
  float level = 0.0f;
  float reduction = 0.0f;
  friend bool operator==(const PolishMeter&, const PolishMeter&) = default;
};
PolishMeter polish_meter(bool bypassed, float level_db, float reduction_db);

}  // namespace tessarynth
