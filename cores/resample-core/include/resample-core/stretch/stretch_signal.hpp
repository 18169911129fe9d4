// Stretch signal view: validated PCM seen as (part of) a clip's source.
//
// The time stretch and the attack detector read PCM by absolute source frame. A
// `SignalView` borrows an `AudioBuffer` that holds source frames
// [first_frame, first_frame + frames) and answers frame reads in those coordinates, so a
// render can be fed only the source frames it needs. Views are made only from PCM that
// passes `pcm_core::validate_pcm` at the expected rate; reads never fail.
//
// `CancelCheck` is the stop question the stretch operations poll: a non-owning reference
// to any callable returning bool ("true: stop now"). The render service wraps its
// `sync_core::CancelToken` in one, e.g. `[&] { return sync_core::is_cancelled(token); }`.
//
// Threads: a view is a read-only borrow; any number of threads may read one view at once
// while nobody changes the buffer. The buffer must outlive every view of it.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <type_traits>
#include <utility>

#include "pcm-core/audio_buffer.hpp"
#include "resample-core/stretch/stretch_error.hpp"

namespace resample_core {

// Non-owning reference to a callable answering whether to stop. Bind it to a callable
// that outlives the call it is passed to (passing a lambda straight as an argument is
// fine; storing a CancelCheck made from a temporary is not).
class CancelCheck {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, CancelCheck> &&
             std::is_invocable_r_v<bool, F&>)
  CancelCheck(F&& f) noexcept  // NOLINT: implicit on purpose, callers pass lambdas
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o) -> bool {
          return static_cast<bool>((*static_cast<std::remove_reference_t<F>*>(o))());
        }) {}

  bool operator()() const { return call_(object_); }

 private:
  void* object_;
  bool (*call_)(void*);
};

// A check that never asks to stop (tests, benchmarks, callers without a token).
inline constexpr auto never_cancel = []() noexcept { return false; };

// One frame as the stretch reads it: mono sources leave `right` at 0.
struct StereoFrame {
  float left = 0.0f;
  float right = 0.0f;
  friend bool operator==(const StereoFrame&, const StereoFrame&) = default;
};

struct SignalView {
  const pcm_core::AudioBuffer* pcm = nullptr;  // borrowed
  std::size_t channels = 0;                    // 1 or 2
  std::uint64_t frames = 0;                    // frames held by the buffer
  std::uint64_t first_frame = 0;               // absolute source frame of buffer frame 0
  std::uint32_t sample_rate = 0;
};

// A view of `pcm` as source frames [first_frame, first_frame + frames). SourceFormat when
// the buffer's rate differs from `expected_rate` or it fails `validate_pcm` (no rate, not
// mono/stereo, incomplete frames, a nonfinite sample). One pass over the samples.
std::expected<SignalView, StretchError> make_signal_view(const pcm_core::AudioBuffer& pcm,
                                                         std::uint32_t expected_rate,
                                                         std::uint64_t first_frame = 0);
// A view must not outlive its buffer: temporaries are refused at compile time.
std::expected<SignalView, StretchError> make_signal_view(pcm_core::AudioBuffer&& pcm,
                                                         std::uint32_t expected_rate,
                                                         std::uint64_t first_frame = 0) =
    delete;

// The frame at absolute source frame `frame`; a silent frame outside the view.
inline StereoFrame signal_frame(const SignalView& view, std::uint64_t frame) noexcept {
  if (frame < view.first_frame || frame - view.first_frame >= view.frames) return {};
  const auto f = static_cast<std::size_t>(frame - view.first_frame);
  const pcm_core::AudioBuffer& b = *view.pcm;
  if (view.channels == 1) return {b.samples[f], 0.0f};
  if (b.planar) return {b.samples[f], b.samples[static_cast<std::size_t>(view.frames) + f]};
  return {b.samples[2 * f], b.samples[2 * f + 1]};
}

// The frame a piece over source frames [s0, s1) reads at `frame`: at or past s1 the read
// folds back by reflection with the edge frame repeated (s1 reads s1 - 1, s1 + 1 reads
// s1 - 2, ..., and after a whole span it turns forward again from s0). Needs s0 < s1 and
// frame >= s0.
inline StereoFrame signal_frame_reflected(const SignalView& view, std::uint64_t s0,
                                          std::uint64_t s1, std::uint64_t frame) noexcept {
  if (frame >= s1) {
    const std::uint64_t span = s1 - s0;
    const std::uint64_t x = frame - s0;
    const std::uint64_t m = x % span;
    frame = ((x / span) % 2 == 0) ? s0 + m : s0 + span - 1 - m;
  }
  return signal_frame(view, frame);
}

// Contiguous samples of frames [frame, frame + count) of a mono view, or nullptr when the
// view is stereo or does not hold all of them.
inline const float* signal_mono_run(const SignalView& view, std::uint64_t frame,
                                    std::uint64_t count) noexcept {
  if (view.channels != 1 || frame < view.first_frame) return nullptr;
  const std::uint64_t rel = frame - view.first_frame;
  if (rel > view.frames || count > view.frames - rel) return nullptr;
  return view.pcm->samples.data() + rel;
}

// Level of one frame for attack detection: |mono sample|, or the larger of |left| and
// |right|. A NaN raises nothing (it counts as 0; in stereo the other channel decides).
inline float frame_level(float left, float right, std::size_t channels) noexcept {
  const float a = std::isnan(left) ? 0.0f : std::fabs(left);
  if (channels == 1) return a;
  const float b = std::isnan(right) ? 0.0f : std::fabs(right);
  return a < b ? b : a;
}

}  // namespace resample_core
