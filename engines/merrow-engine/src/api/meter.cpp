/*
 * Measures the left and right peak of the tracks sounding at a playback position. Each track's
 * peak over a short window is scaled by its gain and summed, capped at 1.
 */
#include "merrow-engine/api/meter.hpp"

#include <algorithm>
#include <cmath>

#include "pcm-core/numeric.hpp"

namespace merrow_engine {

MeterLevels audition_meter(std::span<const std::shared_ptr<const pcm_core::CellAudio>> tracks,
                           std::span<const float> gains, std::uint32_t device_rate, std::uint64_t position,
                           float overall_level) noexcept {
  MeterLevels out;
  if (device_rate == 0) return out;
  const std::size_t count = std::min(tracks.size(), gains.size());
  for (std::size_t t = 0; t < count; ++t) {
    const pcm_core::CellAudio* cells = tracks[t].get();
    // Written as a negated test so that a NaN gain is skipped too.
    if (cells == nullptr || !(gains[t] > 0.0f) || cells->sample_rate == 0) continue;
    const float g = gains[t] * overall_level;
    if (!(g > 0.0f)) continue;
    // The position counts device frames: 96000 at 48000 Hz is frame 88200 of cells at 44100 Hz.
    const double at = static_cast<double>(position) * static_cast<double>(cells->sample_rate) /
                      static_cast<double>(device_rate);
    const auto first = pcm_core::saturate_cast<std::uint64_t>(at);
    if (first >= cells->frames) continue;
    const std::uint64_t last = std::min(cells->frames, first + kMeterWindowFrames);
    float left = 0.0f;
    float right = 0.0f;
    for (std::uint64_t f = first; f < last; ++f) {
      const pcm_core::CellFrame frame = pcm_core::cell_frame_at(*cells, f);
      if (std::isfinite(frame.left)) left = std::max(left, std::abs(frame.left));
      if (std::isfinite(frame.right)) right = std::max(right, std::abs(frame.right));
    }
    // Peaks are added, not mixed: tracks at 0.7 and 0.6 show 1.0.
    out.left = std::min(1.0f, out.left + left * g);
    out.right = std::min(1.0f, out.right + right * g);
  }
  return out;
}

}  // namespace merrow_engine
