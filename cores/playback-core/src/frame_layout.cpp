/*
 * Describes once how a buffer's samples are arranged, then reads single frames from that
 * description as stereo. Mono feeds both sides, and more than two channels are folded by index,
 * even ones to the left and odd ones to the right, each side averaged. Frames the samples do not
 * cover read as silence.
 */
#include "playback-core/frame_layout.hpp"

namespace playback_core {

FrameLayout frame_layout_for(const pcm_core::AudioBuffer& buffer) noexcept {
  const std::uint64_t n = buffer.channel_count();
  FrameLayout layout;
  if (n == 0) return layout;
  layout.channels = n;
  // The division drops an incomplete last frame: 7 stereo samples give 3 frames.
  layout.frames = buffer.samples.size() / n;
  if (n == 1) {
    layout.kind = FrameKind::Mono;
  } else if (n == 2) {
    layout.kind = buffer.planar ? FrameKind::StereoPlanar : FrameKind::StereoInterleaved;
  } else {
    layout.kind = buffer.planar ? FrameKind::FoldPlanar : FrameKind::FoldInterleaved;
    // With 5 channels, 0, 2 and 4 go left at gain 1/3, and 1 and 3 go right at 1/2.
    const std::uint64_t even = (n + 1) / 2;
    const std::uint64_t odd = n / 2;
    layout.left_gain = 1.0f / static_cast<float>(even);
    layout.right_gain = 1.0f / static_cast<float>(odd == 0 ? 1 : odd);
  }
  return layout;
}

StereoFrame read_direct_frame(const FrameLayout& layout, std::span<const float> samples,
                              std::uint64_t i) noexcept {
  const std::uint64_t size = samples.size();
  if (i >= layout.frames) return {};
  switch (layout.kind) {
    case FrameKind::Mono:
      if (i >= size) return {};
      return {samples[i], samples[i]};
    case FrameKind::StereoInterleaved:
      if (i >= size / 2) return {};
      return {samples[2 * i], samples[2 * i + 1]};
    case FrameKind::StereoPlanar:
      // i < frames <= size / 2 keeps i + frames inside.
      if (layout.frames > size / 2) return {};
      return {samples[i], samples[i + layout.frames]};
    case FrameKind::FoldInterleaved: {
      const std::uint64_t n = layout.channels;
      // Dividing the size instead of multiplying `i` keeps the check free of overflow.
      if (n == 0 || i >= size / n) return {};
      float lanes[2] = {0.0f, 0.0f};
      const std::uint64_t base = i * n;
      for (std::uint64_t c = 0; c < n; ++c) lanes[c & 1] += samples[base + c];
      return {lanes[0] * layout.left_gain, lanes[1] * layout.right_gain};
    }
    case FrameKind::FoldPlanar: {
      const std::uint64_t n = layout.channels;
      // With `i` below `frames`, the highest index stays under n x frames, which this check keeps
      // within the samples.
      if (n == 0 || layout.frames > size / n) return {};
      float lanes[2] = {0.0f, 0.0f};
      for (std::uint64_t c = 0; c < n; ++c) lanes[c & 1] += samples[i + c * layout.frames];
      return {lanes[0] * layout.left_gain, lanes[1] * layout.right_gain};
    }
  }
  return {};
}

}  // namespace playback_core
