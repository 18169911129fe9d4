// The right studio rail's "Signal flow" section: the "Output" header with the master panel
// under it, then the "Signal flow" header and the signal chain of the rack, whose clicks and
// drags become requests (focus, switch on or off, move).
//
// Threads: the editor thread, inside the frame.
#pragma once

#include <functional>
#include <vector>

#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth/editor/editor_sync.hpp"
#include "tessarynth/editor/editor_ui_state.hpp"
#include "ui-core/region.hpp"
#include "velt-studio-kit/signal_chain.hpp"

namespace tessarynth {

// The chain's configuration as the rail gives it (ids, colours, labels in the language).
// `running`: the host processes; otherwise a flowing chain's pulses stand still.
velt_studio_kit::SignalChainConfig signal_flow_config(ui_core::Context& ctx, bool animate_flow, bool running = true);

// The widget's answer as requests, appended unless already queued: a selection focuses the
// module, a toggle switches it to the opposite of its state in `rack`, a move moves it.
// Node ids outside the module kinds are ignored.
void queue_signal_flow_requests(const velt_studio_kit::SignalChainResponse& response,
                                const tessarynth_engine::RackState& rack, std::vector<EditRequest>& requests);

// The section; `master_panel` draws the master panel under the "Output" header (nothing
// when empty).
void show_signal_flow(ui_core::Region& region, const tessarynth_engine::RackState& rack, const EditorUiState& ui_state,
                      bool animate_flow, bool running, std::vector<EditRequest>& requests,
                      const std::function<void(ui_core::Region&)>& master_panel = {});

}  // namespace tessarynth
