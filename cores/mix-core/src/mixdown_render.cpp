/*
 * Renders a window of a stem mix to interleaved stereo, with an optional peak ceiling. The request
 * is checked first, then the audible stems become placements, which are mixed block by block
 * through one reused accumulator. Without a ceiling a single pass mixes, measures and writes. With
 * one, the gain depends on the peak of the whole window, so a first pass only measures and a
 * second mixes again and writes the scaled samples. Cancellation is polled per stem and per block,
 * and an error returns no partial audio.
 */
#include "mix-core/mixdown_render.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "pcm-core/large_buffer.hpp"
#include "pcm-core/numeric.hpp"

namespace mix_core {

namespace {

std::unexpected<MixError> fail(MixErrorKind kind) { return std::unexpected(MixError{kind}); }

// One pass over the window, block by block: the token is checked before every block, the
// accumulator is cleared and every placement added in order, then `visit` sees each mixed
// sample in frame order, left before right. A visit error ends the pass.
template <class Visit>
std::expected<void, MixError> mix_pass(const std::vector<StemPlacement>& placements,
                                       std::uint64_t frames, const sync_core::CancelToken& cancel,
                                       std::vector<MixFrame>& block, Visit&& visit) {
  for (std::uint64_t at = 0; at < frames; at += kMixBlockFrames) {
    if (sync_core::is_cancelled(cancel)) return fail(MixErrorKind::Cancelled);
    const std::uint64_t n = std::min(kMixBlockFrames, frames - at);
    const std::span<MixFrame> acc(block.data(), static_cast<std::size_t>(n));
    // The accumulator still holds the previous block, and stems are added onto it.
    std::fill(acc.begin(), acc.end(), MixFrame{});
    for (const StemPlacement& p : placements) accumulate_stem(p, at, acc);
    for (const MixFrame& f : acc) {
      if (auto ok = visit(f.left); !ok) return ok;
      if (auto ok = visit(f.right); !ok) return ok;
    }
  }
  return {};
}

// Turns a failed allocation, or a size beyond what a vector can hold, into false, so that callers
// report a memory budget error instead of throwing.
bool reserve_output(std::vector<float>& out, std::uint64_t samples) {
  try {
    out.reserve(static_cast<std::size_t>(samples));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

}  // namespace

std::expected<MixdownResult, MixError> mixdown_render(const MixdownRequest& request,
                                                      const sync_core::CancelToken& cancel) {
  // Must come before the unsigned subtraction, which would wrap to a huge frame count.
  if (request.end_frame < request.start_frame) return fail(MixErrorKind::MemoryBudget);
  const std::uint64_t frames = request.end_frame - request.start_frame;
  // 2 x frames samples of 4 bytes each must fit the budget; the doubling itself may overflow.
  const auto samples = pcm_core::checked_mul<std::uint64_t>(2, frames);
  // Dividing the budget avoids a second multiplication that could overflow. A budget of 4096 bytes
  // admits 1024 samples, which is 512 frames.
  if (!samples || *samples > request.memory_budget / 4) return fail(MixErrorKind::MemoryBudget);

  // Negated as a whole so that a NaN ceiling is rejected too.
  if (request.ceiling && !(*request.ceiling > 0.0f && *request.ceiling <= 1.0f)) {
    return fail(MixErrorKind::InvalidCeiling);
  }
  // Muted stems are checked here as well, although their PCM is not looked at later.
  for (const MixStem& stem : request.stems) {
    if (auto valid = stem_mix_is_valid(stem.mix); !valid) return std::unexpected(valid.error());
  }

  // A muted solo does not count: if the only soloed stem is also muted, the other stems stay
  // audible.
  const bool solo_active = std::any_of(request.stems.begin(), request.stems.end(),
                                       [](const MixStem& s) { return s.mix.solo && !s.mix.mute; });
  std::vector<StemPlacement> placements;
  for (const MixStem& stem : request.stems) {
    if (sync_core::is_cancelled(cancel)) return fail(MixErrorKind::Cancelled);
    // Skipped stems never reach `prepare_stem`, so a missing or mismatched buffer on one of them
    // does not fail the render.
    if (stem.mix.mute || (solo_active && !stem.mix.solo) || stem.mix.gain == 0.0f) continue;
    auto placed = prepare_stem(stem, request.sample_rate, request.start_frame, request.end_frame);
    if (!placed) return std::unexpected(placed.error());
    if (*placed) placements.push_back(std::move(**placed));
  }

  MixdownResult result;
  result.audio.layout = pcm_core::ChannelLayout::stereo();
  result.audio.sample_rate = request.sample_rate;
  result.audio.planar = false;
  std::vector<float>& out = result.audio.samples;

  std::vector<MixFrame> block;
  try {
    block.resize(static_cast<std::size_t>(std::min(kMixBlockFrames, frames)));
  } catch (const std::bad_alloc&) {
    return fail(MixErrorKind::MemoryBudget);
  }

  constexpr double kFloatMax = static_cast<double>(std::numeric_limits<float>::max());
  if (!request.ceiling) {
    // One pass straight into the output, sized once; each block is measured and written in
    // a plain loop (a call per sample cost more than the mixing on long renders).
    if (!reserve_output(out, *samples)) return fail(MixErrorKind::MemoryBudget);
    // Done between reserve and resize, because resize is the first to write to this memory.
    pcm_core::advise_large_buffer(out.data(), out.capacity() * sizeof(float));
    out.resize(static_cast<std::size_t>(*samples));
    float* write = out.data();
    for (std::uint64_t at = 0; at < frames; at += kMixBlockFrames) {
      if (sync_core::is_cancelled(cancel)) return fail(MixErrorKind::Cancelled);
      const std::uint64_t n = std::min(kMixBlockFrames, frames - at);
      const std::span<MixFrame> acc(block.data(), static_cast<std::size_t>(n));
      std::fill(acc.begin(), acc.end(), MixFrame{});
      for (const StemPlacement& p : placements) accumulate_stem(p, at, acc);
      double peak = result.peak;
      std::uint64_t clipped = 0;
      bool representable = true;
      for (const MixFrame& f : acc) {
        const double l = std::fabs(f.left);
        const double r = std::fabs(f.right);
        peak = std::max(peak, std::max(l, r));
        // Counts samples, not frames: a frame over full scale on both sides adds 2, and exactly
        // 1.0 adds nothing.
        clipped += static_cast<std::uint64_t>(l > 1.0) + static_cast<std::uint64_t>(r > 1.0);
        // A NaN fails these comparisons as well, so it also ends in OutOfRange.
        representable = representable && l <= kFloatMax && r <= kFloatMax;
        *write++ = static_cast<float>(f.left);
        *write++ = static_cast<float>(f.right);
      }
      if (!representable) return fail(MixErrorKind::OutOfRange);
      result.peak = peak;
      result.clipped_samples += clipped;
    }
    return result;
  }

  // Measures only. The peak and the clipped count describe the mix before the ceiling's gain.
  auto first = mix_pass(placements, frames, cancel, block,
                        [&](double x) -> std::expected<void, MixError> {
                          const double m = std::fabs(x);
                          result.peak = std::max(result.peak, m);
                          if (m > 1.0) ++result.clipped_samples;
                          return {};
                        });
  if (!first) return std::unexpected(first.error());

  const double ceiling = *request.ceiling;
  // Only ever turns down: ceiling 0.9 with peak 1.8 gives 0.5, with peak 0.6 it gives 1. The
  // division is reached only when the peak is above a positive ceiling, so a silent mix never
  // divides by zero.
  result.gain = ceiling < result.peak ? ceiling / result.peak : 1.0;
  if (!reserve_output(out, *samples)) return fail(MixErrorKind::MemoryBudget);
  pcm_core::advise_large_buffer(out.data(), out.capacity() * sizeof(float));
  const double gain = result.gain;
  // Must use the same placements in the same order as the first pass, so that the sums match those
  // the peak was measured on. It visits 2 x frames samples, exactly what was reserved, so
  // push_back does not reallocate.
  auto second = mix_pass(placements, frames, cancel, block,
                         [&](double x) -> std::expected<void, MixError> {
                           out.push_back(static_cast<float>(x * gain));
                           return {};
                         });
  if (!second) return std::unexpected(second.error());
  return result;
}

}  // namespace mix_core
