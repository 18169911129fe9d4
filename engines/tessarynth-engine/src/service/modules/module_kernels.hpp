// The builders of the 21 module processors, one per kernel file.
#pragma once

#include "tessarynth-engine/service/module_processor.hpp"

namespace tessarynth_engine::kernel {

// Factories that take the sample rate in hertz and return a processor, which pairs an operation
// table with the kernel state that its functions work on.
ModuleProcessor make_gate(float rate);
ModuleProcessor make_deesser(float rate);
ModuleProcessor make_deharsh(float rate);
ModuleProcessor make_compressor(float rate);
ModuleProcessor make_limiter(float rate);
ModuleProcessor make_preamp(float rate);
ModuleProcessor make_equalizer(float rate);
ModuleProcessor make_exciter(float rate);
ModuleProcessor make_radio(float rate);
ModuleProcessor make_pitch(float rate);
ModuleProcessor make_formant(float rate);
ModuleProcessor make_harmonizer(float rate);
ModuleProcessor make_doubler(float rate);
ModuleProcessor make_chorus(float rate);
ModuleProcessor make_delay(float rate);
ModuleProcessor make_reverb(float rate);
// The kind picks both the graph and the table here; a kind without a case of its own gets the
// stereo detune graph.
ModuleProcessor make_studio_unit(ModuleKind kind, float rate);

}  // namespace tessarynth_engine::kernel
