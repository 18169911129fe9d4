/*
 * Picks one module's input level, gain reduction and, when available, analysis from the meter
 * readouts; an out-of-range index gives a value-initialized result.
 */
#include "tessarynth/editor/views/screens/screen_meter.hpp"

namespace tessarynth {

ModuleScreenMeter module_screen_meter(const tessarynth_engine::MeterReadouts& meters, std::uint8_t kind) noexcept {
  if (kind >= meters.modules.size()) return {};
  const tessarynth_engine::ModuleMeter& m = meters.modules[kind];
  ModuleScreenMeter out{m.input_db, m.reduction_db, {}};
  if (m.has_analysis) out.analysis = m.analysis;
  return out;
}

}  // namespace tessarynth
