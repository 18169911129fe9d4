// Whole-buffer sample-rate conversion.
//
// Converts a finished buffer to another rate with the component's streaming sinc
// converter: 256 taps, 256 sub-phases per input frame with a linear blend between them,
// cutoff 0.95 x min(1, target / source) of the input's Nyquist frequency, Blackman-Harris
// window squared. Output frame k is read at position p(k) = -128 + t + ... + t (k + 1
// additions of t = source / target, each rounded to double), which centres it close to
// input frame (k + 1) t - 1; input frames outside the signal count as zeros. The windowed
// conversion and the playback preparation produce the same bits for the same frame.
//
// Thread rules: no shared state between calls (kernels are shared read-only); safe on
// any thread; no cancellation inside a call. Never throws.
#pragma once

#include <cstdint>
#include <expected>

#include "pcm-core/audio_buffer.hpp"
#include "resample-core/resample/resample_error.hpp"

namespace resample_core {

// `buffer` converted to `target_rate` (Hz). In order:
// - a rate of 0 on either side: UnsupportedSampleRate(0);
// - equal rates: an exact copy (layout, samples, planar flag), whatever the layout;
// - a layout of other than 1 or 2 channels: UnsupportedChannelLayout;
// - output frames = round(input frames x target / source), an exact half rounding up;
//   a trailing incomplete frame of the input is ignored;
// - the result keeps the input's layout value, is interleaved (planar false) and has the
//   target rate.
// Samples are not validated (callers run validate_pcm first). Memory that cannot be had
// is AllocationFailed naming the buffer: "sample rate conversion input", "converted PCM"
// or "resampler kernel".
std::expected<pcm_core::AudioBuffer, ResampleError> convert_sample_rate(
    const pcm_core::AudioBuffer& buffer, std::uint32_t target_rate);

}  // namespace resample_core
