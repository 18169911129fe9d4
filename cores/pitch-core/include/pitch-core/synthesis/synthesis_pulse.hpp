// Pitch pulses and span fades: where each synthesized period goes, and how strongly the
// synthesized sound replaces the source near the ends of an edited span.
//
// Pulse placement walks one epoch region along the source clock: each synthesized period
// takes the length of the target pitch measured half a period ahead, never shorter than
// 1.5 samples and never outside the method's ratio range relative to the source period it
// is built from (the epoch interval whose middle the pulse has not yet passed). Pulses
// whose period had to be clamped are marked `limited`.
//
// Pure functions on the caller's thread; a pulse list lives for one epoch region.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <vector>

#include "pitch-core/correction/pitch_contour.hpp"
#include "pitch-core/synthesis/synthesis_error.hpp"
#include "pitch-core/synthesis/synthesis_source.hpp"
#include "sync-core/cancel_token.hpp"

namespace pitch_core {

// The one-byte method value passed down to the render driver.
enum class SynthesisMethodValue : std::uint8_t {
  TdPsola = 0,      // "td-psola-v1", render engine setting "natural"
  PeriodSplice = 1, // "period-splice-v1", render engine setting "classic"
};

struct SynthesisMethodParams {
  double min_ratio = 0.0;  // source period / synthesized period, inclusive range
  double max_ratio = 0.0;
  std::uint32_t fade_ms = 0;  // method fade: floor(rate x fade_ms / 1000) frames
};

// TdPsola: 0.45 ..= 2.25, 8 ms. PeriodSplice (and any other value): 0.25 ..= 4.0, 4 ms.
SynthesisMethodParams synthesis_method_params(SynthesisMethodValue method) noexcept;

// One synthesized period.
struct PitchPulse {
  double time = 0.0;    // source-clock position where the period is placed
  double period = 0.0;  // its length in source samples
  std::uint64_t epoch = 0;  // k: the source period used is [e(k), e(k + 1))
  bool limited = false;     // the wanted period was clamped to the ratio range

  friend bool operator==(const PitchPulse&, const PitchPulse&) = default;
};

// What pulse placement needs besides the region and the target.
struct PulseSpan {
  SourceSpan clipped;  // [u0, u1): the differing span within the region's reach
  SourceSpan context;  // [c0, c1): its part inside the render context
  // The first tracked epoch of a region that epochs laid a source period apart extend
  // towards the start of its voiced run (0 for a region as tracked).
  std::size_t anchor = 0;
  // Where the source rises from digital silence before the anchor (0: nowhere): the classic
  // render reads the source in place from there up to the first epoch after it.
  std::uint64_t onset = 0;
};

// The pulses of `region` covering `span` (from k, the last epoch at or before u0, up to
// min(c1, u1) + S + 2 with S the region's max_spacing; pulses before c0 - (ceil(2 S /
// min_ratio) + 1) are walked but not kept). The target's pitch is read at the pulse time
// and half a period ahead, both clamped into [u0, u1 - 1]; the target's source_rate turns
// pitches into periods. A span that starts before epoch `anchor` takes its pulses from
// that epoch on as a span starting there would, and before it pulses laid backwards from
// it (the pitch read at the pulse's end and half a period before) until one starts at or
// before u0: the pulses of the tracked epochs stay where they are whatever the extension.
// Such a pulse shorter than the epoch interval it would read (a raised voice) reads the last
// interval that ends by its own end, so that no period sounds sooner than the source has it.
// InvalidInput "target pitch is absent in an edited voiced region" when a read has no
// pitch; Cancelled (checked before the first pulse and every 32).
std::expected<std::vector<PitchPulse>, SynthesisError> place_pitch_pulses(
    const EpochRegion& region, const PulseSpan& span, const PitchContour& target,
    const SynthesisMethodParams& params, const sync_core::CancelToken& cancel);

// The fade length of a clipped span: min(max(S, M), max(floor(span length / 2), 1)), at
// least 1, with M = floor(rate x fade_ms / 1000) and S the region's max_spacing.
std::uint64_t span_fade_frames(const SynthesisMethodParams& params, std::uint32_t rate,
                               std::uint64_t max_spacing, SourceSpan clipped) noexcept;

// The smoothstep weight (3 - 2a) a^2, a = min(d / fade, 1), of frame n of the clipped span,
// d being n's distance to the nearer end (the last frame is u1 - 1).
// Inline: the renderers weigh every frame they write.
inline double span_fade_weight(SourceSpan clipped, std::uint64_t fade, std::uint64_t n) noexcept {
  const std::uint64_t d = std::min(n - clipped.start, (clipped.end - 1) - n);
  // Past the fade a is 1 and so is the weight, without the division.
  if (d >= fade && d > 0) return 1.0;
  const double a = std::min(static_cast<double>(d) / static_cast<double>(fade), 1.0);
  return (3.0 - 2.0 * a) * a * a;
}

// The same with a fade of `start_fade` frames at the span's start and `end_fade` at its
// end: a = min(d_start / start_fade, d_end / end_fade, 1).
inline double span_fade_weight(SourceSpan clipped, std::uint64_t start_fade, std::uint64_t end_fade,
                               std::uint64_t n) noexcept {
  if (start_fade == end_fade) return span_fade_weight(clipped, start_fade, n);
  const std::uint64_t from_start = n - clipped.start;
  const std::uint64_t to_end = (clipped.end - 1) - n;
  if (from_start >= start_fade && to_end >= end_fade && from_start > 0 && to_end > 0) return 1.0;
  const double a = std::min({static_cast<double>(from_start) / static_cast<double>(start_fade),
                             static_cast<double>(to_end) / static_cast<double>(end_fade), 1.0});
  return (3.0 - 2.0 * a) * a * a;
}

// The frames of the clipped span whose fade weight is 1, for renderers that weigh every
// frame: [start + max(start_fade, 1), end - max(end_fade, 1)), empty when the fades meet.
inline SourceSpan span_fade_full(SourceSpan clipped, std::uint64_t start_fade,
                                 std::uint64_t end_fade) noexcept {
  const std::uint64_t from = clipped.start + std::max<std::uint64_t>(start_fade, 1);
  const std::uint64_t back = std::max<std::uint64_t>(end_fade, 1);
  const std::uint64_t to = clipped.end >= back ? clipped.end - back : 0;
  return SourceSpan{from, std::max(from, to)};
}

}  // namespace pitch_core
