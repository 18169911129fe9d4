/*
 * Checks the sample rate against its limits, then scales the grain, search and edge lengths to it
 * and tabulates one fade weight per hop frame.
 */
#include "resample-core/stretch/wsola_settings.hpp"

#include <new>
#include <stdexcept>

namespace resample_core {

std::expected<WsolaSettings, StretchError> stretch_fade_curve(std::uint32_t sample_rate) {
  if (sample_rate < kWsolaMinRate || sample_rate > kWsolaMaxRate) {
    return std::unexpected(StretchError::of(StretchErrorKind::SampleRate));
  }
  const std::uint64_t rate = sample_rate;
  WsolaSettings s;
  s.hop = rate * 12 / 1000;
  s.radius = rate * 9 / 1000;
  // Integer division: 44100 gives step 3, while rates under 12000 give 0 and are raised to 1.
  s.step = rate / 12000 == 0 ? 1 : rate / 12000;
  s.edge = rate / 200;
  s.sample_rate = sample_rate;
  try {
    s.fade.resize(static_cast<std::size_t>(s.hop));
  } catch (const std::bad_alloc&) {
    return std::unexpected(StretchError::of(StretchErrorKind::Capacity));
  }
  const auto last = static_cast<float>(s.hop - 1);
  for (std::size_t i = 0; i < s.fade.size(); ++i) {
    s.fade[i] = stretch_smoothstep(static_cast<float>(i) / last);
  }
  return s;
}

}  // namespace resample_core
