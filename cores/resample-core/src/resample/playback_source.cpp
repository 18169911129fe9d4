/*
 * Prepares a source for playback as separate left and right channels at the device rate.
 * FrameReader maps a mono, stereo or multichannel frame to a stereo pair, and PreparedResampler
 * wraps a SincConverter with fixed workspaces that the caller fills, processes and reads in turn.
 * prepare_impl joins the two: it works out the exact length, copies directly when the rates match,
 * and otherwise resamples chunk by chunk and flushes the filter with a chunk of zeros. A result of
 * any other length is reported as an error.
 */
#include "resample-core/resample/playback_source.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "allocation.hpp"
#include "pcm-core/numeric.hpp"
#include "sinc_converter.hpp"
#include "sinc_kernel.hpp"

namespace resample_core {

// The converter together with the buffers it reads and writes. It lives behind a unique_ptr, so
// moving a PreparedResampler leaves the buffers in place and spans handed out earlier still point
// at them.
struct PreparedResampler::State {
  detail::SincConverter converter;
  std::vector<float> left_in;
  std::vector<float> right_in;
  std::vector<float> left_out;
  std::vector<float> right_out;
  std::uint64_t look_ahead = 0;
};

PreparedResampler::PreparedResampler(std::unique_ptr<State> state) noexcept
    : state_(std::move(state)) {}
PreparedResampler::PreparedResampler(PreparedResampler&&) noexcept = default;
PreparedResampler& PreparedResampler::operator=(PreparedResampler&&) noexcept = default;
PreparedResampler::~PreparedResampler() = default;

std::expected<PreparedResampler, ResampleError> PreparedResampler::create(
    std::uint32_t source_rate, std::uint32_t device_rate) {
  std::expected<detail::SincConverter, std::string> converter = std::unexpected(std::string());
  try {
    // The chunk size and the two channels are fixed here; process relies on both, since it passes
    // neither an input length nor a channel count.
    converter = detail::SincConverter::create(source_rate, device_rate, kChunkFrames, 2);
  } catch (const std::bad_alloc&) {
    return std::unexpected(detail::float_allocation_failed(
        "resampler kernel", static_cast<pcm_core::u128>(detail::kTaps) * detail::kPhases));
  }
  if (!converter) return std::unexpected(ResampleError::processing(converter.error()));

  std::unique_ptr<State> state;
  try {
    state.reset(new State{std::move(*converter), {}, {}, {}, {}, 0});
  } catch (const std::bad_alloc&) {
    return std::unexpected(ResampleError::allocation_failed("prepared resampler", sizeof(State)));
  }
  // ceil(source / device) input frames plus the filter's support and one more. From 48000 to 44100
  // Hz the ratio rounds up to 2, giving kSupport + 3. The sum is taken in 64 bits so that two
  // large rates cannot wrap.
  state->look_ahead = (static_cast<std::uint64_t>(source_rate) + device_rate - 1) / device_rate +
                      detail::kSupport + 1;
  // The outputs hold the most frames the converter reports for one chunk, so process needs no
  // allocation of its own for them.
  const pcm_core::u128 out_frames = state->converter.max_output_per_chunk();
  if (auto e = detail::assign_zeros(state->left_in, kChunkFrames, "resampler left input workspace")) {
    return std::unexpected(std::move(*e));
  }
  if (auto e = detail::assign_zeros(state->right_in, kChunkFrames, "resampler right input workspace")) {
    return std::unexpected(std::move(*e));
  }
  if (auto e = detail::assign_zeros(state->left_out, out_frames, "resampler left output workspace")) {
    return std::unexpected(std::move(*e));
  }
  if (auto e = detail::assign_zeros(state->right_out, out_frames, "resampler right output workspace")) {
    return std::unexpected(std::move(*e));
  }
  return PreparedResampler(std::move(state));
}

// The accessors and process read through state_, which is null after a move, so a moved-from
// object must not be used.
std::span<float> PreparedResampler::left_input() noexcept { return state_->left_in; }
std::span<float> PreparedResampler::right_input() noexcept { return state_->right_in; }
std::span<const float> PreparedResampler::left_output() const noexcept { return state_->left_out; }
std::span<const float> PreparedResampler::right_output() const noexcept {
  return state_->right_out;
}
std::uint64_t PreparedResampler::look_ahead_frames() const noexcept { return state_->look_ahead; }

// Runs one chunk from the input workspaces and returns how many frames now stand at the front of
// the outputs. No input count is passed, so the caller must zero the unused end of a short chunk,
// or samples of the previous one would be converted again. The next call overwrites the outputs,
// so they must be copied out first.
std::expected<std::size_t, ResampleError> PreparedResampler::process(std::size_t max_frames) {
  const float* in[2] = {state_->left_in.data(), state_->right_in.data()};
  float* out[2] = {state_->left_out.data(), state_->right_out.data()};
  // Clamped to the workspace, so a large max_frames cannot cause a write past its end.
  const std::size_t limit = std::min(max_frames, state_->left_out.size());
  try {
    return state_->converter.process(in, out, 1, limit);
  } catch (const std::bad_alloc&) {
    // Only a limited call can leave more history than the converter reserved.
    return std::unexpected(detail::float_allocation_failed(
        "resampler history", static_cast<pcm_core::u128>(kChunkFrames) + detail::kSupport));
  }
}

namespace {

enum class ReadKind { MonoToBoth, StereoInterleaved, StereoPlanar, ChannelsInterleaved, ChannelsPlanar };

// How a frame of the source becomes a (left, right) pair.
struct FrameReader {
  ReadKind kind = ReadKind::MonoToBoth;
  float left_gain = 1.0f;
  float right_gain = 1.0f;
  std::size_t channels = 1;
  std::size_t frames = 0;
  // Points into the caller's buffer, which must outlive the reader.
  const float* s = nullptr;

  explicit FrameReader(const pcm_core::AudioBuffer& pcm) : s(pcm.samples.data()) {
    channels = pcm.channel_count();
    frames = channels == 0 ? 0 : pcm.samples.size() / channels;
    if (channels == 1) {
      kind = ReadKind::MonoToBoth;
    } else if (channels == 2) {
      kind = pcm.planar ? ReadKind::StereoPlanar : ReadKind::StereoInterleaved;
    } else {
      kind = pcm.planar ? ReadKind::ChannelsPlanar : ReadKind::ChannelsInterleaved;
      // Even channels are averaged into left and odd ones into right, so adding channels does not
      // raise the level. With 5 channels, left takes 0, 2 and 4 at gain 1/3 and right takes 1 and
      // 3 at gain 1/2.
      left_gain = 1.0f / static_cast<float>((channels + 1) / 2);
      right_gain = 1.0f / static_cast<float>(channels / 2);
    }
  }

  // Frames [first, first + count) into left and right; frames past the end read as 0.
  void read(std::size_t first, std::size_t count, float* left, float* right) const noexcept {
    // Stays 0 when first is at or past the end, where frames - first would wrap.
    const std::size_t avail = first < frames ? std::min(count, frames - first) : 0;
    switch (kind) {
      case ReadKind::MonoToBoth:
        for (std::size_t n = 0; n < avail; ++n) left[n] = right[n] = s[first + n];
        break;
      case ReadKind::StereoInterleaved:
        for (std::size_t n = 0; n < avail; ++n) {
          left[n] = s[2 * (first + n)];
          right[n] = s[2 * (first + n) + 1];
        }
        break;
      case ReadKind::StereoPlanar:
        for (std::size_t n = 0; n < avail; ++n) {
          left[n] = s[first + n];
          // The right plane follows the whole left plane.
          right[n] = s[first + n + frames];
        }
        break;
      case ReadKind::ChannelsInterleaved:
      case ReadKind::ChannelsPlanar: {
        const bool planar = kind == ReadKind::ChannelsPlanar;
        for (std::size_t n = 0; n < avail; ++n) {
          const std::size_t i = first + n;
          float l = 0.0f;
          float r = 0.0f;
          for (std::size_t c = 0; c < channels; ++c) {
            const float v = planar ? s[i + c * frames] : s[i * channels + c];
            if (c % 2 == 0) {
              l += v;
            } else {
              r += v;
            }
          }
          left[n] = l * left_gain;
          right[n] = r * right_gain;
        }
        break;
      }
    }
    // The caller's buffers are reused between chunks, so the rest must be cleared and not left as
    // it was.
    std::fill(left + avail, left + count, 0.0f);
    std::fill(right + avail, right + count, 0.0f);
  }
};

std::expected<PlaybackSource, ResampleError> prepare_impl(const pcm_core::AudioBuffer& pcm,
                                                          std::uint32_t device_rate) {
  // Must come first: the source rate is a divisor below.
  if (auto e = playback_frames_error(pcm)) return std::unexpected(std::move(*e));
  // A device rate of 0 is treated as 1 Hz.
  const std::uint32_t device = device_rate == 0 ? 1 : device_rate;
  const std::uint32_t source = pcm.sample_rate;
  const FrameReader reader(pcm);

  // Rounds up, so a non-empty source yields at least one frame, unlike convert_sample_rate, which
  // rounds to nearest: 1 frame from 48000 to 8000 Hz gives 55999 / 48000 = 1 here and 0 there.
  const pcm_core::u128 wanted =
      (static_cast<pcm_core::u128>(reader.frames) * device + source - 1) / source;
  const auto g = pcm_core::narrow_u128<std::uint64_t>(wanted);
  // Eight bytes per frame: one float for each of the two channels.
  if (!g) return std::unexpected(ResampleError::allocation_failed("prepared playback frames", wanted * 8));

  PlaybackSource out;
  // Reserved but left empty, because the size of out.left serves below as the count of frames
  // produced so far.
  if (auto e = detail::reserve_floats(out.left, *g, "left playback channel")) {
    return std::unexpected(std::move(*e));
  }
  if (auto e = detail::reserve_floats(out.right, *g, "right playback channel")) {
    return std::unexpected(std::move(*e));
  }
  const auto total = static_cast<std::size_t>(*g);  // reserved, so it fits

  // Equal rates make total the source's own frame count, so the frames are read straight into the
  // output without filtering.
  if (source == device) {
    out.left.resize(total);
    out.right.resize(total);
    reader.read(0, total, out.left.data(), out.right.data());
    return out;
  }

  auto resampler = PreparedResampler::create(source, device);
  if (!resampler) return std::unexpected(std::move(resampler.error()));
  constexpr std::size_t kChunk = PreparedResampler::kChunkFrames;
  const auto append = [&](std::size_t n) {
    const auto l = resampler->left_output().first(n);
    const auto r = resampler->right_output().first(n);
    out.left.insert(out.left.end(), l.begin(), l.end());
    out.right.insert(out.right.end(), r.begin(), r.end());
  };

  for (std::size_t pos = 0; pos < reader.frames && out.left.size() < total; pos += kChunk) {
    reader.read(pos, kChunk, resampler->left_input().data(), resampler->right_input().data());
    // Asking for no more than is missing keeps the channels within their reserved capacity, so
    // append does not reallocate.
    const auto n = resampler->process(total - out.left.size());
    if (!n) return std::unexpected(std::move(n.error()));
    append(*n);
  }
  // The last frames depend on input after the end of the source, so one chunk of zeros pushes them
  // out. This is done only when the look-ahead fits in a single chunk; otherwise a shortfall goes
  // to the length check below.
  if (out.left.size() < total && resampler->look_ahead_frames() <= kChunk) {
    std::ranges::fill(resampler->left_input(), 0.0f);
    std::ranges::fill(resampler->right_input(), 0.0f);
    const auto n = resampler->process(total - out.left.size());
    if (!n) return std::unexpected(std::move(n.error()));
    append(*n);
  }
  if (out.left.size() != total) {
    return std::unexpected(ResampleError::processing(
        "resampler produced " + std::to_string(out.left.size()) + " of " +
        std::to_string(total) + " required frames"));
  }
  return out;
}

}  // namespace

std::optional<ResampleError> playback_frames_error(const pcm_core::AudioBuffer& pcm) {
  if (pcm.sample_rate == 0) return ResampleError::unsupported_sample_rate(0);
  // A multichannel layout carries its own count, which may be zero; without a channel there is
  // nothing to map to left and right.
  if (pcm.layout.kind == pcm_core::ChannelLayoutKind::Channels && pcm.layout.count == 0) {
    return ResampleError::unsupported_channel_layout("playback needs at least one source channel");
  }
  return std::nullopt;
}

std::expected<PlaybackSource, ResampleError> prepare_playback_source(
    const pcm_core::AudioBuffer& pcm, std::uint32_t device_rate) {
  try {
    return prepare_impl(pcm, device_rate);
  } catch (const std::exception& e) {
    // Only an error text that could not be built reaches this.
    return std::unexpected(ResampleError::processing(e.what()));
  }
}

}  // namespace resample_core
