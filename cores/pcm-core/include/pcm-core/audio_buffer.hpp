// AudioBuffer: owned PCM as it moves between decoding, analysis, rendering and playback.
//
// Nothing is checked when a buffer is built; `validate_pcm` is the one place that
// decides whether a buffer may be processed. A `Channels` layout is never valid for
// processing: only `downmix_to_mono` and readers that walk channels themselves take it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

namespace pcm_core {

enum class ChannelLayoutKind : std::uint8_t { Mono, Stereo, Channels };

struct ChannelLayout {
  ChannelLayoutKind kind = ChannelLayoutKind::Mono;
  std::size_t count = 0;  // meaningful for Channels only

  static constexpr ChannelLayout mono() noexcept { return {ChannelLayoutKind::Mono, 0}; }
  static constexpr ChannelLayout stereo() noexcept { return {ChannelLayoutKind::Stereo, 0}; }
  static constexpr ChannelLayout channels(std::size_t n) noexcept {
    return {ChannelLayoutKind::Channels, n};
  }

  // 1 for Mono, 2 for Stereo, n for Channels.
  constexpr std::size_t channel_count() const noexcept {
    switch (kind) {
      case ChannelLayoutKind::Mono: return 1;
      case ChannelLayoutKind::Stereo: return 2;
      case ChannelLayoutKind::Channels: return count;
    }
    return 0;
  }

  // Same kind, and the same count when the kind is Channels.
  friend constexpr bool operator==(const ChannelLayout& a, const ChannelLayout& b) noexcept {
    return a.kind == b.kind && (a.kind != ChannelLayoutKind::Channels || a.count == b.count);
  }
};

struct AudioBuffer {
  ChannelLayout layout = ChannelLayout::mono();
  std::vector<float> samples;   // interleaved, or channel block after channel block when planar
  std::uint32_t sample_rate = 0;  // 0: missing, which makes the buffer invalid
  bool planar = false;

  std::size_t channel_count() const noexcept { return layout.channel_count(); }
  // Samples divided by channels (a trailing incomplete frame is not counted); 0 for no channels.
  std::size_t frames() const noexcept {
    const std::size_t c = channel_count();
    return c == 0 ? 0 : samples.size() / c;
  }
  // Index of (channel, frame) in `samples` for the storage order of this buffer.
  std::size_t index(std::size_t channel, std::size_t frame) const noexcept {
    return planar ? channel * frames() + frame : frame * channel_count() + channel;
  }
};

enum class PcmErrorKind : std::uint8_t {
  InvalidFormat = 0,
  NonFiniteSample = 1,
  RangeOutside = 2,
  FormatMismatch = 3,
  InvalidGain = 4,
  Capacity = 5,
};

struct PcmError {
  PcmErrorKind kind;
  // The user text, exactly as the product shows it.
  std::string_view display() const noexcept;
  friend bool operator==(const PcmError&, const PcmError&) = default;
};

// Checks, in order: a sample rate; a Mono or Stereo layout; whole stereo frames
// (InvalidFormat for any of these); then every sample finite (NonFiniteSample).
// The planar flag plays no part. One pass, no allocation.
std::expected<void, PcmError> validate_pcm(const AudioBuffer& buffer) noexcept;

// Mean of the channels per frame in 32-bit float, as an interleaved Mono buffer at the
// source rate. Never fails; nonfinite samples pass into the mean.
AudioBuffer downmix_to_mono(const AudioBuffer& buffer);

// A Stereo buffer whose two channels hold the same bits in every frame becomes Mono in
// place (its first channel, in half the memory; players read Mono on both sides alike).
// Returns whether it folded; any other buffer, or one with a trailing incomplete frame, is
// left unchanged. Reads the buffer once; allocates only the folded copy.
bool fold_identical_stereo(AudioBuffer& buffer);

}  // namespace pcm_core
