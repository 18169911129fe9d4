// Restarting the master section (kept apart from the section's processing file).
#include <cmath>

#include "fx-core/units/master_section.hpp"

namespace fx_core {

void master_section_reset(MasterSection& m) MERROW_NONBLOCKING {
  m.guard.gain = 1.0F;
  m.guard.depth = 0.0F;
  m.guard.hold_counter = 0;
  if (m.chain) {
    TruePeakChain& chain = *m.chain;
    limiter_reset(chain.limiter);
    chain.meter_left.ring.fill(0.0F);
    chain.meter_left.index = 0;
    chain.meter_right.ring.fill(0.0F);
    chain.meter_right.index = 0;
    chain.delay.fill({});
    chain.index = 0;
  }
  if (std::isfinite(m.level_target)) m.level = m.level_target;
}

}  // namespace fx_core
