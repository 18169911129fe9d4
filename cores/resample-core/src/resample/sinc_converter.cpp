/*
 * Resamples a stream of equal-length chunks, carrying the read position and the unread tail of the
 * input from call to call. create fixes the ratio, kernel and channel count. Each process call
 * first renders the frames that begin in the saved history, then those that begin inside the new
 * chunk, and last rebuilds the history. Both passes advance the same position_, so the history
 * pass has to run first.
 */
#include "sinc_converter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pcm-core/numeric.hpp"

namespace resample_core::detail {

std::expected<SincConverter, std::string> SincConverter::create(std::uint32_t source_rate,
                                                                std::uint32_t target_rate,
                                                                std::size_t chunk_frames,
                                                                std::size_t channels) {
  if (source_rate == 0 || target_rate == 0) {
    return std::unexpected(std::string("converter needs two nonzero sample rates"));
  }
  if (chunk_frames == 0) {
    return std::unexpected(std::string("converter needs an input chunk of at least one frame"));
  }
  if (channels != 1 && channels != 2) {
    return std::unexpected(std::string("converter supports one or two channels"));
  }
  SincConverter c;
  c.kernel_ = sinc_kernel_for_cutoff(sinc_cutoff_for_rates(source_rate, target_rate));
  c.step_ = static_cast<double>(source_rate) / static_cast<double>(target_rate);
  // Rendering adds step_ before it evaluates, so this is the position before output frame 0, not
  // that of frame 0.
  c.position_ = -static_cast<double>(kHalfTaps);
  c.chunk_ = chunk_frames;
  c.channels_ = channels;
  // Read positions advance by about t, so a chunk of N frames determines about N / t
  // frames; two more cover the rounding of the positions.
  const pcm_core::u128 per_chunk =
      static_cast<pcm_core::u128>(chunk_frames) * target_rate / source_rate + 2;
  // 441-frame chunks from 44100 to 48000 give 480 + 2 = 482; a count too large for 64 bits becomes
  // UINT64_MAX.
  c.max_output_ = pcm_core::narrow_u128<std::uint64_t>(per_chunk).value_or(UINT64_MAX);
  c.history_len_ = kHalfTaps;
  for (std::size_t ch = 0; ch < channels; ++ch) {
    // Unless max_frames cuts a call short, the kept tail is at most 256 frames, so this size also
    // takes the next head without growing.
    c.history_[ch].assign(kSupport + kTaps, 0.0f);
  }
  return c;
}

std::size_t SincConverter::process(const float* const* input, float* const* output,
                                   std::size_t stride, std::size_t max_frames) {
  const std::size_t n_in = chunk_;
  const std::int64_t history_start = received_ - static_cast<std::int64_t>(history_len_);
  std::size_t produced = 0;

  // Frames whose first tap lies in the history also read up to 256 frames of the new
  // chunk: stage those behind the history and render there.
  if (history_len_ > 0) {
    // A frame starting at the last history index reads 256 frames beyond it, so a longer head
    // would go unread here.
    const std::size_t head = std::min(n_in, kTaps);
    const std::size_t staged = history_len_ + head;
    for (std::size_t c = 0; c < channels_; ++c) {
      if (history_[c].size() < staged) history_[c].resize(staged);
      std::memcpy(history_[c].data() + history_len_, input[c], head * sizeof(float));
    }
    if (staged >= kSupport) {
      RenderInput in;
      in.channels = channels_;
      for (std::size_t c = 0; c < channels_; ++c) in.channel[c] = history_[c].data();
      in.origin = static_cast<double>(history_start);
      // With 128 history frames and a full head this is min(127, 384 - 257) = 127, which covers
      // every history start. A shorter head lowers the limit and the remaining starts wait for the
      // next call.
      in.last_start = std::min(history_len_ - 1, staged - kSupport);
      RenderOutput out;
      out.stride = stride;
      for (std::size_t c = 0; c < channels_; ++c) out.channel[c] = output[c];
      produced += render_frames(*kernel_, in, step_, position_, max_frames, out);
    }
  }

  // The rest read the chunk in place.
  if (produced < max_frames && n_in >= kSupport) {
    RenderInput in;
    in.channels = channels_;
    for (std::size_t c = 0; c < channels_; ++c) in.channel[c] = input[c];
    in.origin = static_cast<double>(received_);
    in.last_start = n_in - kSupport;
    RenderOutput out;
    out.stride = stride;
    for (std::size_t c = 0; c < channels_; ++c) out.channel[c] = output[c] + produced * stride;
    produced += render_frames(*kernel_, in, step_, position_, max_frames - produced, out);
  }

  // Keep the input from the next pending frame's first tap on.
  const std::int64_t end = received_ + static_cast<std::int64_t>(n_in);
  const double next_first = std::floor(position_ + step_);
  // A large step can put the next start beyond this chunk; the clamp then leaves an empty history
  // and position_ alone records the gap.
  const std::int64_t keep_from =
      std::clamp(pcm_core::saturate_cast<std::int64_t>(next_first), history_start, end);
  const auto new_len = static_cast<std::size_t>(end - keep_from);
  for (std::size_t c = 0; c < channels_; ++c) {
    std::vector<float>& h = history_[c];
    if (h.size() < new_len + kTaps) h.resize(new_len + kTaps);
    if (keep_from >= received_) {
      const auto skip = static_cast<std::size_t>(keep_from - received_);
      std::memcpy(h.data(), input[c] + skip, new_len * sizeof(float));
    } else {
      const auto skip = static_cast<std::size_t>(keep_from - history_start);
      const std::size_t old_part = history_len_ - skip;
      // The old tail may overlap its destination, hence memmove. The whole chunk is copied behind
      // it because the staged head holds at most 256 frames of it.
      std::memmove(h.data(), h.data() + skip, old_part * sizeof(float));
      std::memcpy(h.data() + old_part, input[c], n_in * sizeof(float));
    }
  }
  history_len_ = new_len;
  received_ = end;
  return produced;
}

}  // namespace resample_core::detail
