/*
 * Pins the exact wording that display() gives for resample errors, and for the window error that
 * either wraps one of them or reports cancellation. Callers and other tests compare these texts
 * literally, so a changed word shows up here.
 */
#include <gtest/gtest.h>

#include "resample-core/resample/resample_error.hpp"

namespace resample_core {
namespace {

TEST(ResampleErrorTest, DisplaysExactTexts) {
  // The cast has to come before the shift, since shifting a plain int by 64 is undefined. The
  // value needs more than 64 bits, so a byte count cut to 64 bits would print 7.
  const pcm_core::u128 beyond_64_bits = (static_cast<pcm_core::u128>(3) << 64) + 7;
  const struct {
    ResampleError error;
    const char* text;
  } cases[] = {
      {ResampleError::unsupported_sample_rate(0), "unsupported sample rate: 0"},
      {ResampleError::unsupported_sample_rate(4294967295u), "unsupported sample rate: 4294967295"},
      {ResampleError::unsupported_channel_layout("playback needs at least one source channel"),
       "unsupported channel layout: playback needs at least one source channel"},
      {ResampleError::processing("output frame count overflow"),
       "resample failed: output frame count overflow"},
      {ResampleError::allocation_failed("resampling window", 16384),
       "audio allocation failed for resampling window (16384 bytes requested)"},
      {ResampleError::allocation_failed("prepared playback frames", beyond_64_bits),
       "audio allocation failed for prepared playback frames (55340232221128654855 bytes "
       "requested)"},
      {ResampleError::backend_unavailable("no converter"), "backend unavailable: no converter"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

TEST(ResampleErrorTest, WindowErrorShowsWrappedTextOrCancelled) {
  EXPECT_EQ(ResampleWindowError::cancelled().display(), "sample rate conversion cancelled");
  // Copy initialization makes this depend on an implicit conversion from ResampleError; an
  // explicit constructor would not compile.
  const ResampleWindowError wrapped = ResampleError::processing("input window overflow");
  EXPECT_EQ(wrapped.kind, ResampleWindowErrorKind::Resample);
  EXPECT_EQ(wrapped.display(), "resample failed: input window overflow");
}

}  // namespace
}  // namespace resample_core
