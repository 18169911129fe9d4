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

#include <cstddef>
#include <string_view>
#include <vector>

#include "tessarynth/editor_app.hpp"
#include "tessarynth/editor_sync.hpp"
#include "tessarynth/editor_ui_state.hpp"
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

// The title and "{active} of {total} active" (or "{active}/{total}" when that does not fit)
// on one line, texts in `language`.
void show_chain_count_header(ui_core::Region& region, std::string_view title, std::size_t active, std::size_t total,
                             velt_kit::Language language);

}  // namespace tessarynth
