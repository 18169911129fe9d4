#include "pitch-core/synthesis/synthesis_render.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace pitch_core {
namespace {

// Frames of [a.start, a.end) inside [b.start, b.end).
std::uint64_t overlap(SourceSpan a, SourceSpan b) noexcept {
  const std::uint64_t start = std::max(a.start, b.start);
  const std::uint64_t end = std::min(a.end, b.end);
  return end > start ? end - start : 0;
}

// [a.start, a.end) within [b.start, b.end), empty at a.start when they do not meet.
SourceSpan overlap_span(SourceSpan a, SourceSpan b) noexcept {
  const std::uint64_t start = std::max(a.start, b.start);
  return SourceSpan{start, std::max(start, std::min(a.end, b.end))};
}

// Below this ratio of source to output period the natural method's grains, each one source
// period long, no longer overlap enough to sum to a steady envelope: they fade between
// pulses and the high band comes in a burst once a period, a buzz. There a region is read
// period by period as the classic method does, which keeps the sound continuous.
constexpr double kNaturalMinOverlapRatio = 0.7;

bool natural_overlaps(const std::vector<PitchPulse>& pulses, const EpochRegion& region,
                      SourceSpan clipped) noexcept {
  for (const PitchPulse& p : pulses) {
    if (p.time + p.period <= static_cast<double>(clipped.start) ||
        p.time >= static_cast<double>(clipped.end)) {
      continue;
    }
    const double source_period = exact_epoch(region, p.epoch + 1) - exact_epoch(region, p.epoch);
    if (source_period < kNaturalMinOverlapRatio * p.period) return false;
  }
  return true;
}

// Where epoch tracking breaks inside a voiced run (a new vowel changes the waveform faster
// than the tracking follows) the next region starts a period or two later. Left alone, that
// gap keeps the source's own sound between two fades: a burst of the unshifted voice, which
// a moved voice hears as a click. A region followed that closely by the next one of its run
// is therefore rendered on across the gap, its last period repeating at the target pitch,
// until the next region has faded in over it and a fade length more, so that the two
// renders cross without the source between them.
constexpr std::uint64_t kJoinGapPeriods = 3;

// The end of `region`'s render when the next region joins it: past the next region's first
// epoch by both fades (each at most the longer of the region's longest period and the
// natural method's fade, the longer of the two methods'), else its last epoch.
std::uint64_t joined_end(const std::vector<EpochRegion>& regions,
                         std::vector<EpochRegion>::const_iterator region,
                         std::uint32_t rate) noexcept {
  const auto next = std::next(region);
  if (next == regions.end() || next->run_start != region->run_start ||
      next->run_end != region->run_end || next->first_epoch <= region->last_epoch) {
    return region->last_epoch;
  }
  const std::vector<std::uint64_t>& e = region->epochs;
  const std::uint64_t last_period = e[e.size() - 1] - e[e.size() - 2];
  const std::uint64_t first_period = next->epochs[1] - next->epochs[0];
  if (next->first_epoch - region->last_epoch > kJoinGapPeriods * std::max(last_period, first_period)) {
    return region->last_epoch;
  }
  const std::uint64_t method_fade = static_cast<std::uint64_t>(rate) *
                                    synthesis_method_params(SynthesisMethodValue::TdPsola).fade_ms / 1000;
  const std::uint64_t fade_before = std::max(region->max_spacing, method_fade);
  const std::uint64_t fade_after = std::max(next->max_spacing, method_fade);
  return std::min(next->first_epoch + fade_before + fade_after + 1, next->last_epoch);
}

}  // namespace

std::expected<SynthesisOutput, SynthesisError> render_synthesis_region(
    SynthesisMethodValue method, const SynthesisSource& source, const PitchContour& target,
    const RenderGeometry& geometry, const sync_core::CancelToken& cancel) {
  if (!source.pcm || !source.contour) {
    return std::unexpected(SynthesisError::invalid_input(kTimeBaseMismatchReason));
  }
  const std::uint64_t lo = std::min(geometry.context_start, geometry.selection_start);
  const std::uint64_t hi = std::max(geometry.context_end, geometry.selection_end);
  if (lo < source.region_start || source.region_end < hi) {
    return std::unexpected(SynthesisError::invalid_input(kContextOutsidePreparedReason));
  }
  if (geometry.context_end < geometry.context_start) {
    return std::unexpected(SynthesisError::invalid_input(kInvalidSourceSelectionReason));
  }
  auto working = make_working_region(*source.pcm, geometry);
  if (!working) return std::unexpected(working.error());

  if (geometry.output_end != geometry.output_start && !(target == *source.contour)) {
    const SynthesisMethodParams params = synthesis_method_params(method);
    const SynthesisMethodParams classic_params =
        synthesis_method_params(SynthesisMethodValue::PeriodSplice);
    const std::vector<SourceSpan> spans = differing_spans(*source.contour, target);
    const SynthesisPcmView view = synthesis_pcm_view(*source.pcm);
    const std::uint32_t rate = source.pcm->sample_rate;
    const SourceSpan context{geometry.context_start, geometry.context_end};
    const SourceSpan selection{geometry.selection_start, geometry.selection_end};
    const std::vector<EpochRegion>& regions = source.regions;
    const ClassicBank* bank = nullptr;

    for (const SourceSpan& span : spans) {
      if (sync_core::is_cancelled(cancel)) return std::unexpected(SynthesisError::cancelled());
      if (overlap(span, context) == 0 && overlap(span, selection) == 0) continue;
      std::uint64_t uncovered = overlap(span, selection);
      auto region = std::partition_point(regions.begin(), regions.end(), [&](const EpochRegion& r) {
        return r.last_epoch <= span.start;
      });
      // Frames [.., rendered_end) of this span are already written by the region before.
      std::uint64_t rendered_end = span.start;
      for (; region != regions.end() && region->first_epoch < span.end; ++region) {
        const SourceSpan clipped{std::max(span.start, region->first_epoch),
                                 std::min(span.end, joined_end(regions, region, rate))};
        const SourceSpan fresh{std::max(clipped.start, rendered_end), clipped.end};
        if (fresh.start < fresh.end) uncovered -= overlap(fresh, selection);
        // A frame both renders write counts once: those after this render's first frame
        // (where its fade weighs nothing) and before the last the render before wrote.
        const SourceSpan twice = overlap_span(
            SourceSpan{clipped.start + 1, rendered_end > 0 ? rendered_end - 1 : 0}, clipped);
        rendered_end = std::max(rendered_end, clipped.end);
        const SourceSpan part{std::max(clipped.start, context.start),
                              std::min(clipped.end, context.end)};
        if (part.start >= part.end) continue;

        const PulseSpan pulse_span{clipped, part};
        bool natural = method == SynthesisMethodValue::TdPsola;
        const PulseSpan placed =
            natural ? PulseSpan{clipped, natural_pulse_context(clipped, part, rate, region->max_spacing)} : pulse_span;
        auto pulses = place_pitch_pulses(*region, placed, target, params, cancel);
        if (!pulses) return std::unexpected(pulses.error());
        if (natural && !natural_overlaps(*pulses, *region, clipped)) {
          natural = false;
          pulses = place_pitch_pulses(*region, pulse_span, target, classic_params, cancel);
          if (!pulses) return std::unexpected(pulses.error());
        }
        const SynthesisMethodParams& used = natural ? params : classic_params;
        const RegionRender input{*pulses, *region, pulse_span,
                                 span_fade_frames(used, rate, region->max_spacing, clipped),
                                 rate};
        const std::uint64_t written_before = working->stats.synthesized;
        std::expected<void, SynthesisError> done;
        if (natural) {
          done = render_natural_region(view, input, *working, cancel);
        } else {
          if (!bank) bank = shared_classic_bank();
          if (!bank) return std::unexpected(SynthesisError::invalid_input(kInvalidRateRatioReason));
          done = render_classic_region(*bank, view, input, *working, cancel);
        }
        if (!done) return std::unexpected(done.error());
        const std::uint64_t written = working->stats.synthesized - written_before;
        working->stats.synthesized -= std::min(written, overlap(overlap_span(twice, context), selection));
      }
      working->stats.uncovered += uncovered;
    }
  }
  return resample_synthesis_region(std::move(*working), geometry, cancel);
}

}  // namespace pitch_core
