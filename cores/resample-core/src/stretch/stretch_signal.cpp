/*
 * Checks a PCM buffer against the expected sample rate and wraps it, without copying samples, in
 * the view used for analysis.
 */
#include "resample-core/stretch/stretch_signal.hpp"

namespace resample_core {

std::expected<SignalView, StretchError> make_signal_view(const pcm_core::AudioBuffer& pcm,
                                                         std::uint32_t expected_rate,
                                                         std::uint64_t first_frame) {
  if (pcm.sample_rate != expected_rate || !pcm_core::validate_pcm(pcm)) {
    return std::unexpected(StretchError::of(StretchErrorKind::SourceFormat));
  }
  SignalView view;
  // The view keeps only a pointer, so pcm must outlive it.
  view.pcm = &pcm;
  view.channels = pcm.channel_count();
  view.frames = pcm.frames();
  view.first_frame = first_frame;
  view.sample_rate = pcm.sample_rate;
  return view;
}

}  // namespace resample_core
