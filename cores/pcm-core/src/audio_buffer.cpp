#include "pcm-core/audio_buffer.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

namespace pcm_core {

std::string_view PcmError::display() const noexcept {
  switch (kind) {
    case PcmErrorKind::InvalidFormat:
      return "PCM needs a sample rate and complete mono or stereo frames";
    case PcmErrorKind::NonFiniteSample: return "PCM contains a nonfinite sample";
    case PcmErrorKind::RangeOutside: return "range is outside the PCM buffer";
    case PcmErrorKind::FormatMismatch:
      return "PCM formats must share a sample rate and channel layout";
    case PcmErrorKind::InvalidGain: return "gain is nonfinite or would overflow the PCM sample";
    case PcmErrorKind::Capacity: return "edited PCM does not fit in memory";
  }
  return "PCM error";
}

std::expected<void, PcmError> validate_pcm(const AudioBuffer& buffer) noexcept {
  if (buffer.sample_rate == 0) return std::unexpected(PcmError{PcmErrorKind::InvalidFormat});
  switch (buffer.layout.kind) {
    case ChannelLayoutKind::Mono: break;
    case ChannelLayoutKind::Stereo:
      if (buffer.samples.size() % 2 != 0)
        return std::unexpected(PcmError{PcmErrorKind::InvalidFormat});
      break;
    // Whatever its count: a Channels buffer must be downmixed or read channel by channel.
    case ChannelLayoutKind::Channels:
      return std::unexpected(PcmError{PcmErrorKind::InvalidFormat});
  }
  // A non-finite float has every exponent bit set. The test is an integer OR over the whole
  // buffer, which the compiler vectorises, where an early-out isfinite loop ran per sample;
  // exports check every mix this way.
  std::uint32_t non_finite = 0;
  for (const float s : buffer.samples) {
    const auto bits = std::bit_cast<std::uint32_t>(s);
    non_finite |= static_cast<std::uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
  }
  if (non_finite != 0) return std::unexpected(PcmError{PcmErrorKind::NonFiniteSample});
  return {};
}

AudioBuffer downmix_to_mono(const AudioBuffer& buffer) {
  AudioBuffer out;
  out.layout = ChannelLayout::mono();
  out.sample_rate = buffer.sample_rate;
  if (buffer.layout.kind == ChannelLayoutKind::Mono) {
    out.samples = buffer.samples;
    out.planar = buffer.planar;
    return out;
  }
  const std::size_t channels = buffer.channel_count();
  if (channels == 0 || buffer.samples.size() < channels) return out;

  // A trailing incomplete frame is ignored; F is also the planar channel length.
  const std::size_t frames = buffer.samples.size() / channels;
  const float divisor = static_cast<float>(channels);
  const float* const s = buffer.samples.data();
  out.samples.resize(frames);
  for (std::size_t k = 0; k < frames; ++k) {
    float sum = 0.0f;
    if (buffer.planar) {
      for (std::size_t c = 0; c < channels; ++c) sum += s[c * frames + k];
    } else {
      for (std::size_t c = 0; c < channels; ++c) sum += s[k * channels + c];
    }
    out.samples[k] = sum / divisor;
  }
  return out;
}

bool fold_identical_stereo(AudioBuffer& buffer) {
  if (buffer.layout.kind != ChannelLayoutKind::Stereo || buffer.samples.size() % 2 != 0) return false;
  const std::size_t frames = buffer.samples.size() / 2;
  const float* const s = buffer.samples.data();
  // Bits, not values: 0.0 and -0.0 (or two NaNs) would not play back the same.
  for (std::size_t k = 0; k < frames; ++k) {
    const float left = buffer.planar ? s[k] : s[2 * k];
    const float right = buffer.planar ? s[frames + k] : s[2 * k + 1];
    if (std::bit_cast<std::uint32_t>(left) != std::bit_cast<std::uint32_t>(right)) return false;
  }
  std::vector<float> mono(frames);
  for (std::size_t k = 0; k < frames; ++k) mono[k] = buffer.planar ? s[k] : s[2 * k];
  buffer.samples = std::move(mono);
  buffer.layout = ChannelLayout::mono();
  buffer.planar = false;
  return true;
}

}  // namespace pcm_core
