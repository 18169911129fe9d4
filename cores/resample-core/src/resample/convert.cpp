/*
 * Converts a whole mono or stereo buffer to another sample rate in one call; equal rates return a
 * plain copy. It fixes the output length first and allocates it in full, then feeds the input and
 * its padding zeros through a SincConverter block by block until that length is reached. The
 * converter carries filter history between calls, so the blocks must go in order. Failures come
 * back as ResampleError values, and an outer wrapper turns leftover exceptions into the same type.
 */
#include "resample-core/resample/convert.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "allocation.hpp"
#include "pcm-core/numeric.hpp"
#include "sinc_converter.hpp"
#include "sinc_kernel.hpp"

namespace resample_core {

namespace {

constexpr const char* kInputContext = "sample rate conversion input";
constexpr const char* kOutputContext = "converted PCM";
constexpr const char* kKernelContext = "resampler kernel";
// Input frames per converter call: large enough that the per-call overhead vanishes,
// small enough to stay in cache.
constexpr std::size_t kBlockFrames = 16384;

std::expected<pcm_core::AudioBuffer, ResampleError> convert_impl(
    const pcm_core::AudioBuffer& buffer, std::uint32_t target_rate) {
  const std::uint32_t source_rate = buffer.sample_rate;
  // Tested before equality, so converting from 0 to 0 is an error and not a copy.
  if (source_rate == 0 || target_rate == 0) {
    return std::unexpected(ResampleError::unsupported_sample_rate(0));
  }
  if (source_rate == target_rate) {
    try {
      // This copy keeps the planar flag, whereas a converted result is interleaved. It is made
      // inside the try, so running out of memory is caught here.
      return buffer;
    } catch (const std::bad_alloc&) {
      return std::unexpected(detail::float_allocation_failed(kOutputContext, buffer.samples.size()));
    }
  }

  const std::size_t channels = buffer.channel_count();
  if (channels != 1 && channels != 2) {
    return std::unexpected(ResampleError::unsupported_channel_layout(
        "the resampler supports only mono and stereo, not " + std::to_string(channels) +
        " channels"));
  }
  const std::size_t in_frames = buffer.samples.size() / channels;

  // Rounds to the nearest frame, in 128 bits so the product cannot wrap: 441 frames from 44100 to
  // 48000 Hz give (21168000 + 22050) / 44100 = 480.
  const pcm_core::u128 out_frames_wide =
      (static_cast<pcm_core::u128>(in_frames) * target_rate + source_rate / 2) / source_rate;
  const auto out_frames = pcm_core::narrow_u128<std::uint64_t>(out_frames_wide);
  if (!out_frames) {
    return std::unexpected(ResampleError::processing("output frame count overflow"));
  }
  // Empty input ends here, and so does input too short to round up to one frame: 1 frame from
  // 48000 to 8000 Hz gives 32000 / 48000 = 0.
  if (*out_frames == 0) {
    return pcm_core::AudioBuffer{buffer.layout, {}, target_rate, false};
  }

  // The zeros after the signal flush the filter's tail: ceil(source / target) + 258 frames.
  // The padded signal goes through the converter in blocks: the frames are the same as
  // from one call over the whole padded signal, without a second copy of the input.
  const pcm_core::u128 pad =
      (static_cast<pcm_core::u128>(source_rate) + target_rate - 1) / target_rate + 258;
  const pcm_core::u128 padded = static_cast<pcm_core::u128>(in_frames) + pad;
  const auto chunk = static_cast<std::size_t>(std::min<pcm_core::u128>(padded, kBlockFrames));
  std::vector<float> input[2];
  for (std::size_t c = 0; c < channels; ++c) {
    if (auto e = detail::assign_zeros(input[c], chunk, kInputContext)) {
      return std::unexpected(std::move(*e));
    }
  }

  pcm_core::AudioBuffer result{buffer.layout, {}, target_rate, false};
  if (auto e = detail::assign_zeros(
          result.samples, static_cast<pcm_core::u128>(*out_frames) * channels, kOutputContext)) {
    return std::unexpected(std::move(*e));
  }

  // Declared as an error outside the try so that the converter outlives it while a failed
  // allocation in create is still caught.
  std::expected<detail::SincConverter, std::string> converter =
      std::unexpected(std::string());
  try {
    converter = detail::SincConverter::create(source_rate, target_rate, chunk, channels);
  } catch (const std::bad_alloc&) {
    return std::unexpected(detail::float_allocation_failed(
        kKernelContext, static_cast<pcm_core::u128>(detail::kTaps) * detail::kPhases));
  }
  if (!converter) return std::unexpected(ResampleError::processing(converter.error()));

  const float* in_ptrs[2] = {input[0].data(), channels == 2 ? input[1].data() : nullptr};
  const auto wanted = static_cast<std::size_t>(*out_frames);  // allocated above, so it fits
  std::size_t produced = 0;
  for (pcm_core::u128 fed = 0; fed < padded && produced < wanted; fed += chunk) {
    const auto first = static_cast<std::size_t>(fed);  // below the padded length
    // The test on first keeps the subtraction from wrapping once only padding is left. With 20000
    // input frames the first block takes 16384 and the second 3616, followed by 12768 zeros.
    const std::size_t take = first < in_frames ? std::min(chunk, in_frames - first) : 0;
    for (std::size_t c = 0; c < channels; ++c) {
      float* dst = input[c].data();
      if (buffer.planar) {
        std::copy_n(buffer.samples.data() + c * in_frames + first, take, dst);
      } else {
        const float* src = buffer.samples.data() + first * channels + c;
        for (std::size_t f = 0; f < take; ++f) dst[f] = src[f * channels];
      }
      std::fill(dst + take, dst + chunk, 0.0f);
    }
    // Both channels write into one interleaved buffer: the right pointer starts one sample later,
    // and process gets the channel count as its stride.
    float* out_ptrs[2] = {result.samples.data() + produced * channels,
                          result.samples.data() + produced * channels + 1};
    try {
      produced += converter->process(in_ptrs, out_ptrs, channels, wanted - produced);
    } catch (const std::bad_alloc&) {
      return std::unexpected(detail::float_allocation_failed(kInputContext, padded));
    }
  }
  // The result was allocated as zeros, so a shortfall would otherwise pass as a silent tail.
  if (produced < wanted) {
    return std::unexpected(
        ResampleError::processing("resampler did not flush the complete output duration"));
  }
  return result;
}

}  // namespace

std::expected<pcm_core::AudioBuffer, ResampleError> convert_sample_rate(
    const pcm_core::AudioBuffer& buffer, std::uint32_t target_rate) {
  try {
    return convert_impl(buffer, target_rate);
  } catch (const std::exception& e) {
    // Only an error text that could not be built reaches this.
    return std::unexpected(ResampleError::processing(e.what()));
  }
}

}  // namespace resample_core
