// What a module screen reads of the editor's meter copy: the module's input level, its gain
// reduction and its analysis block (the resonance suppressor's live cuts).
//
// Threads: the editor thread, inside the frame.
#pragma once

#include <cstdint>

#include "tessarynth-engine/service/prepared_chain.hpp"
#include "tessarynth/editor/views/screens/screen_frame.hpp"

namespace tessarynth {

// The module's readings; its analysis points into `meters` (empty when the module has
// none). A kind outside the rack reads at rest.
ModuleScreenMeter module_screen_meter(const tessarynth_engine::MeterReadouts& meters, std::uint8_t kind) noexcept;

}  // namespace tessarynth
