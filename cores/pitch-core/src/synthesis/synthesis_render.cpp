#include "pitch-core/synthesis/synthesis_render.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "pcm-core/numeric.hpp"

namespace pitch_core {
namespace {

// Frames of [a.start, a.end) inside [b.start, b.end).
std::uint64_t overlap(SourceSpan a, SourceSpan b) noexcept {
  const std::uint64_t start = std::max(a.start, b.start);
  const std::uint64_t end = std::min(a.end, b.end);
  return end > start ? end - start : 0;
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

// Where epoch tracking breaks inside a voiced run (a new vowel, a legato step) the next
// region starts some periods later. Left alone, that gap keeps the source's own sound
// between two fades: a burst of the unshifted voice. A region followed by another in its
// run is therefore rendered on across the gap until the next region has faded in over it
// and a fade length more, so that the two renders cross without the source between them.
// The natural method's grains do so across a gap of at most 3 periods, the last period
// repeating; a longer gap is read the classic way from epochs laid on through it.
constexpr std::uint64_t kJoinGapPeriods = 3;

// At the start and end of a voiced run the moved voice takes over from the source (whose
// unvoiced sound lies beyond) within this time: time enough not to click.
constexpr std::uint64_t kRunEdgeFadeMs = 2;

// The natural method's grains fade in and out within this time over the classic render
// beneath them, whose periods lie on the same pulses (over the source they take their own
// fade, at least 8 ms).
constexpr std::uint64_t kGrainsOverClassicFadeMs = 4;

// Below and above this source pitch an epoch laid from the contour takes the tracked
// period beside it instead (as epoch detection, which tracks nothing outside it).
constexpr double kLowestEpochHz = 25.0;
constexpr double kHighestEpochShare = 0.2;

// Where a region's renders reach.
struct RegionReach {
  // From the start of its voiced run (the run's first region) or its first epoch, to the
  // end of its run (the run's last region) or past the next region's first epoch by both
  // fades.
  SourceSpan extent;
  std::uint64_t natural_end = 0;  // where the natural method's grains stop
  bool run_start = false;         // extent starts at the start of the run
  bool run_end = false;           // extent ends at the end of the run
  // Past the last epoch: the last period repeats (across a short gap), or epochs are laid
  // on through the source (to the run's end, or across a longer gap).
  bool laid_after = false;
};

bool same_run(const EpochRegion& a, const EpochRegion& b) noexcept {
  return a.run_start == b.run_start && a.run_end == b.run_end;
}

RegionReach region_reach(std::span<const EpochRegion> regions, std::size_t index,
                         std::uint32_t rate) noexcept {
  const EpochRegion& region = regions[index];
  RegionReach reach;
  const bool first_of_run = index == 0 || !same_run(regions[index - 1], region);
  reach.run_start = first_of_run;
  reach.extent.start = first_of_run ? std::min(region.run_start, region.first_epoch) : region.first_epoch;
  reach.natural_end = region.last_epoch;
  if (index + 1 == regions.size() || !same_run(regions[index + 1], region)) {
    reach.run_end = true;
    reach.laid_after = true;
    reach.extent.end = std::max(region.run_end, region.last_epoch);
    return reach;
  }
  const EpochRegion& next = regions[index + 1];
  if (next.first_epoch <= region.last_epoch) {
    reach.extent.end = region.last_epoch;
    return reach;
  }
  // Past the next region's first epoch by both fades (each at most the longer of the
  // region's longest period and the natural method's fade, the longer of the two methods').
  const std::uint64_t method_fade = static_cast<std::uint64_t>(rate) *
                                    synthesis_method_params(SynthesisMethodValue::TdPsola).fade_ms / 1000;
  const std::uint64_t fade_before = std::max(region.max_spacing, method_fade);
  const std::uint64_t fade_after = std::max(next.max_spacing, method_fade);
  reach.extent.end = std::min(next.first_epoch + fade_before + fade_after + 1, next.last_epoch);
  const std::vector<std::uint64_t>& e = region.epochs;
  const std::uint64_t last_period = e.size() >= 2 ? e[e.size() - 1] - e[e.size() - 2] : 0;
  const std::uint64_t first_period = next.epochs.size() >= 2 ? next.epochs[1] - next.epochs[0] : 0;
  if (next.first_epoch - region.last_epoch <= kJoinGapPeriods * std::max(last_period, first_period)) {
    reach.natural_end = reach.extent.end;
  } else {
    reach.laid_after = true;
  }
  return reach;
}

// `region` with epochs laid on before its first down to `span.start` and (`lay_after`) after
// its last up to `span.end`, within its run: each a source period from the one before (the period of
// the source contour there, or of the tracked period beside it where the contour's pitch
// lies outside what epoch detection tracks), so that reads beyond the tracked epochs go on
// through the source as the voice's own periods would. `anchor` is the first tracked epoch.
struct ExtendedRegion {
  EpochRegion region;
  std::size_t anchor = 0;
};

ExtendedRegion extended_region(const EpochRegion& region, const PitchContour& contour,
                               SourceSpan span, bool lay_after) {
  const std::vector<std::uint64_t>& e = region.epochs;
  const std::size_t m = e.size();
  const double rate = static_cast<double>(contour.source_rate);
  const double first_period = exact_epoch(region, 1) - exact_epoch(region, 0);
  const double last_period = exact_epoch(region, m - 1) - exact_epoch(region, m - 2);
  const auto period_at = [&](double x, double beside) {
    const std::optional<float> f = pitch_at(contour, pcm_core::saturate_cast<std::uint64_t>(std::floor(x)));
    if (!f || !(*f >= kLowestEpochHz) || !(*f <= kHighestEpochShare * rate)) return beside;
    return rate / static_cast<double>(*f);
  };
  const double lowest = static_cast<double>(region.run_start);
  const double highest = static_cast<double>(region.run_end > 0 ? region.run_end - 1 : 0);
  std::vector<double> before;
  // One more before the run's start: a pulse that begins before the earliest epoch reads the
  // period from it, the silence or the sound before the voice, not the voice's first
  // period early.
  for (double x = exact_epoch(region, 0); x > static_cast<double>(span.start);) {
    x -= period_at(x - 1.0, first_period);
    if (x < 0.0) break;
    before.push_back(x);
    if (x < lowest) break;
  }
  std::vector<double> after;
  for (double x = exact_epoch(region, m - 1); lay_after && x < static_cast<double>(span.end);) {
    x += period_at(x, last_period);
    if (x > highest) break;
    after.push_back(x);
  }
  ExtendedRegion out;
  out.anchor = before.size();
  EpochRegion& r = out.region;
  r.run_start = region.run_start;
  r.run_end = region.run_end;
  r.epochs.reserve(before.size() + m + after.size());
  r.fractions.reserve(r.epochs.capacity());
  const auto add = [&](double x) {
    const double whole = std::floor(x + 0.5);
    const auto frame = pcm_core::saturate_cast<std::uint64_t>(whole);
    // Laid periods are longer than a frame (at most 0.2 x rate): the list stays increasing.
    if (!r.epochs.empty() && frame <= r.epochs.back()) return;
    r.epochs.push_back(frame);
    r.fractions.push_back(static_cast<float>(x - whole));
  };
  for (auto x = before.rbegin(); x != before.rend(); ++x) add(*x);
  out.anchor = r.epochs.size();
  for (std::size_t k = 0; k < m; ++k) {
    r.epochs.push_back(e[k]);
    r.fractions.push_back(k < region.fractions.size() ? region.fractions[k] : 0.0f);
  }
  for (const double x : after) add(x);
  r.first_epoch = r.epochs.front();
  r.last_epoch = r.epochs.back();
  r.max_spacing = region.max_spacing;
  for (std::size_t k = 1; k < r.epochs.size(); ++k) {
    r.max_spacing = std::max(r.max_spacing, r.epochs[k] - r.epochs[k - 1]);
  }
  return out;
}

// Period by period reads of a voice that starts from digital silence move its first periods
// by up to a period (a period read at a pulse half a period earlier, or one compressed to a
// raised pitch), and the reads before a run's first tracked epoch lay them into the silence
// before the onset; after its last one past the end. Where the source is digitally silent
// the moved voice is too: before a run's first tracked epoch and after its last, each frame
// is scaled by the share of frames within kSilenceReachSeconds either side in which the
// source sounds (1 all through a note, so nothing changes there; a ramp of twice that time
// across an onset or an end).
constexpr double kSilenceReachSeconds = 0.001;

void silence_where_source_is_silent(SynthesisWorkingRegion& working, const SynthesisPcmView& source,
                                    SourceSpan zone, std::uint64_t reach) {
  pcm_core::AudioBuffer& out = working.pcm;
  const std::size_t channels = out.channel_count();
  if (channels == 0 || source.channels == 0) return;
  const std::size_t frames = out.samples.size() / channels;
  const std::uint64_t first = working.context_start;
  zone.start = std::max(zone.start, first);
  zone.end = std::min({zone.end, first + frames, static_cast<std::uint64_t>(source.frames)});
  if (zone.start >= zone.end) return;
  const std::uint64_t lo = zone.start - std::min(zone.start, reach);
  const std::uint64_t hi = std::min(zone.end + reach, static_cast<std::uint64_t>(source.frames));
  // sounding[i]: how many of frames [lo, lo + i) of the source are not silent.
  std::vector<std::uint64_t> sounding(hi - lo + 1, 0);
  const std::size_t read_channels = std::min<std::size_t>(source.channels, 2);
  for (std::uint64_t n = lo; n < hi; ++n) {
    bool sounds = false;
    for (std::size_t c = 0; c < read_channels; ++c) {
      sounds = sounds || source.samples[source.planar ? n + c * source.frames : n * source.channels + c] != 0.0f;
    }
    sounding[n - lo + 1] = sounding[n - lo] + (sounds ? 1 : 0);
  }
  for (std::uint64_t n = zone.start; n < zone.end; ++n) {
    const std::uint64_t a = (n >= lo + reach ? n - reach : lo) - lo;
    const std::uint64_t b = std::min(n + reach + 1, hi) - lo;
    const std::uint64_t count = sounding[b] - sounding[a];
    if (count == b - a) continue;
    const double g = static_cast<double>(count) / static_cast<double>(b - a);
    const std::size_t i = n - first;
    for (std::size_t c = 0; c < channels; ++c) {
      float& v = out.samples[out.planar ? i + c * frames : i * channels + c];
      v = static_cast<float>(static_cast<double>(v) * g);
    }
  }
}

// Where the source falls into digital silence soon after a run's last tracked epoch, what
// lies between is the voice's own decay and the small sounds that end it (a lip or tongue
// tick). Read on at the new pitch from laid periods, such a tick is moved by up to a period
// and comes louder than the decay around it, and the laid periods end on a step where the
// source falls silent; the moved voice therefore hands the decay back to the source over the
// run's edge fade, when the silence begins within this many of the last tracked periods (the
// demo's last note decays for some seven periods after the tracker lets it go).
constexpr double kDecayHandoverPeriods = 10.0;

bool sounds_at(const SynthesisPcmView& source, std::uint64_t n) noexcept {
  const std::size_t read_channels = std::min<std::size_t>(source.channels, 2);
  for (std::size_t c = 0; c < read_channels; ++c) {
    if (source.samples[source.planar ? n + c * source.frames : n * source.channels + c] != 0.0f) return true;
  }
  return false;
}

// The end of `region`'s render when the source is digitally silent from within
// kDecayHandoverPeriods of its last epoch on to `end`: its last epoch and the fade after it.
std::uint64_t decay_handover_end(const SynthesisPcmView& source, const EpochRegion& region, std::uint64_t end,
                                 std::uint64_t fade) noexcept {
  const std::size_t m = region.epochs.size();
  if (m < 2 || source.channels == 0) return end;
  const double period = exact_epoch(region, m - 1) - exact_epoch(region, m - 2);
  const std::uint64_t last = region.last_epoch;
  const std::uint64_t stop = std::min<std::uint64_t>(end, source.frames);
  std::uint64_t quiet = stop;
  while (quiet > last && !sounds_at(source, quiet - 1)) --quiet;
  if (quiet == stop && stop == end) return end;  // the source sounds on to the run's end
  if (static_cast<double>(quiet - last) > kDecayHandoverPeriods * period) return end;
  return std::min(end, last + fade);
}

}  // namespace

SourceSpan epoch_region_reach(std::span<const EpochRegion> regions, std::size_t index,
                              std::uint32_t rate) noexcept {
  return region_reach(regions, index, rate).extent;
}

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
    const std::uint64_t edge_fade = std::max<std::uint64_t>(static_cast<std::uint64_t>(rate) * kRunEdgeFadeMs / 1000, 1);

    // The classic render of `region` over `span`, written within `frames` and counted
    // within `counted`.
    const auto render_classic = [&](const EpochRegion& region, std::size_t anchor, SourceSpan span,
                                    SourceSpan frames, std::uint64_t start_fade, std::uint64_t end_fade,
                                    SourceSpan counted,
                                    std::uint64_t onset) -> std::expected<void, SynthesisError> {
      const SourceSpan part{std::max(frames.start, context.start), std::min(frames.end, context.end)};
      if (part.start >= part.end) return {};
      auto pulses = place_pitch_pulses(region, PulseSpan{span, part, anchor, onset}, target, classic_params, cancel);
      if (!pulses) return std::unexpected(pulses.error());
      if (!bank) bank = shared_classic_bank();
      if (!bank) return std::unexpected(SynthesisError::invalid_input(kInvalidRateRatioReason));
      const RegionRender input{*pulses, region, PulseSpan{span, part, anchor, onset}, start_fade, rate, end_fade,
                               counted};
      return render_classic_region(*bank, view, input, *working, cancel);
    };

    // The frames rendered before a run's first tracked epoch and after its last.
    std::vector<SourceSpan> untracked;
    const std::uint64_t silence_reach =
        std::max<std::uint64_t>(static_cast<std::uint64_t>(kSilenceReachSeconds * static_cast<double>(rate)), 1);

    for (const SourceSpan& span : spans) {
      if (sync_core::is_cancelled(cancel)) return std::unexpected(SynthesisError::cancelled());
      if (overlap(span, context) == 0 && overlap(span, selection) == 0) continue;
      std::uint64_t uncovered = overlap(span, selection);
      auto region = std::partition_point(regions.begin(), regions.end(), [&](const EpochRegion& r) {
        return r.last_epoch <= span.start;
      });
      // The region before may reach on past its last epoch.
      if (region != regions.begin() &&
          region_reach(regions, static_cast<std::size_t>(region - regions.begin()) - 1, rate).extent.end >
              span.start) {
        --region;
      }
      // Frames [.., rendered_end) of this span are already within a region's reach, and
      // counted up to its last, which the render that reached there left unwritten.
      std::uint64_t rendered_end = span.start;
      for (; region != regions.end(); ++region) {
        const RegionReach reach = region_reach(regions, static_cast<std::size_t>(region - regions.begin()), rate);
        if (reach.extent.start >= span.end) break;
        SourceSpan clipped{std::max(span.start, reach.extent.start), std::min(span.end, reach.extent.end)};
        if (clipped.start >= clipped.end) continue;
        const SourceSpan fresh{std::max(clipped.start, rendered_end), clipped.end};
        if (fresh.start < fresh.end) uncovered -= overlap(fresh, selection);
        // The frames each render of this region owns, in order: from here on.
        std::uint64_t owned = rendered_end > clipped.start ? rendered_end - 1 : clipped.start;
        const auto owns = [&owned](std::uint64_t end) noexcept {
          const SourceSpan counted{owned, std::max(owned, end)};
          owned = counted.end;
          return counted;
        };
        rendered_end = std::max(rendered_end, clipped.end);
        const bool run_start_edge = reach.run_start && clipped.start == reach.extent.start;
        const bool run_end_edge = reach.run_end && clipped.end == reach.extent.end;
        if (run_end_edge && region->last_epoch < clipped.end) {
          clipped.end = std::max(decay_handover_end(view, *region, clipped.end, edge_fade), clipped.start + 1);
        }
        if (overlap(clipped, context) == 0) continue;

        // The natural method's grains keep to [first epoch, natural end).
        bool natural = method == SynthesisMethodValue::TdPsola;
        const SourceSpan grains{std::max(span.start, region->first_epoch),
                                std::min(span.end, reach.natural_end)};
        const SourceSpan grain_part{std::max(grains.start, context.start), std::min(grains.end, context.end)};
        std::expected<std::vector<PitchPulse>, SynthesisError> grain_pulses = std::vector<PitchPulse>{};
        if (natural && grain_part.start < grain_part.end) {
          grain_pulses = place_pitch_pulses(
              *region, PulseSpan{grains, natural_pulse_context(grains, grain_part, rate, region->max_spacing)},
              target, params, cancel);
          if (!grain_pulses) return std::unexpected(grain_pulses.error());
          natural = natural_overlaps(*grain_pulses, *region, grains);
        } else {
          natural = false;
        }

        // The classic render over the whole reach, or where the grains do not reach in
        // full: beyond them and under their fades.
        const bool extended = clipped.start < region->first_epoch ||
                              (reach.laid_after && clipped.end > region->last_epoch);
        ExtendedRegion wide;
        if (extended) wide = extended_region(*region, *source.contour, clipped, reach.laid_after);
        const EpochRegion& read = extended ? wide.region : *region;
        const std::size_t anchor = extended ? wide.anchor : 0;
        const std::uint64_t fade = span_fade_frames(classic_params, rate, region->max_spacing, clipped);
        const std::uint64_t half = std::max<std::uint64_t>(clipped.length() / 2, 1);
        const std::uint64_t start_fade = run_start_edge ? std::min(edge_fade, half) : fade;
        const std::uint64_t end_fade = run_end_edge ? std::min(edge_fade, half) : fade;
        // A run that opens in digital silence before its first tracked epoch: where the note
        // starts.
        std::uint64_t onset = 0;
        if (run_start_edge && clipped.start < region->first_epoch && !sounds_at(view, clipped.start)) {
          const std::uint64_t until = std::min<std::uint64_t>(region->first_epoch, view.frames);
          for (std::uint64_t n = clipped.start + 1; n < until; ++n) {
            if (sounds_at(view, n)) {
              onset = n;
              break;
            }
          }
        }
        if (clipped.start < region->first_epoch) untracked.push_back({clipped.start, region->first_epoch});
        if (region->last_epoch < clipped.end) untracked.push_back({region->last_epoch, clipped.end});
        if (!natural) {
          if (auto done =
                  render_classic(read, anchor, clipped, clipped, start_fade, end_fade, owns(clipped.end), onset);
              !done) {
            return std::unexpected(done.error());
          }
          continue;
        }
        // Over the source the grains fade in and out as before; over the classic render
        // beneath them more quickly.
        const std::uint64_t grain_fade = span_fade_frames(params, rate, region->max_spacing, grains);
        const std::uint64_t short_fade =
            std::min(std::max<std::uint64_t>(static_cast<std::uint64_t>(rate) * kGrainsOverClassicFadeMs / 1000, 1),
                     std::max<std::uint64_t>(grains.length() / 2, 1));
        const std::uint64_t grains_start_fade = clipped.start < grains.start ? short_fade : grain_fade;
        const std::uint64_t grains_end_fade = grains.end < clipped.end ? short_fade : grain_fade;
        // The classic head owns up to the grains' first frame, the grains up to their last
        // (which their fades leave unwritten), the classic tail the rest.
        const bool head = clipped.start < grains.start;
        const bool tail = grains.end < clipped.end;
        const SourceSpan head_counted = head ? owns(grains.start + 1) : SourceSpan{};
        const SourceSpan grains_counted = owns(tail ? grains.end - 1 : clipped.end);
        const SourceSpan tail_counted = owns(clipped.end);
        if (head) {
          const SourceSpan frames{clipped.start, std::min(grains.start + grains_start_fade, clipped.end)};
          if (auto done = render_classic(read, anchor, clipped, frames, start_fade, end_fade, head_counted, onset);
              !done) {
            return std::unexpected(done.error());
          }
        }
        if (tail) {
          const SourceSpan frames{
              std::max(grains.end > grains_end_fade ? grains.end - grains_end_fade : 0, clipped.start),
              clipped.end};
          if (auto done = render_classic(read, anchor, clipped, frames, start_fade, end_fade, tail_counted, onset);
              !done) {
            return std::unexpected(done.error());
          }
        }
        const RegionRender input{*grain_pulses, *region, PulseSpan{grains, grain_part}, grains_start_fade,
                                 rate, grains_end_fade, grains_counted};
        if (auto done = render_natural_region(view, input, *working, cancel); !done) {
          return std::unexpected(done.error());
        }
      }
      working->stats.uncovered += uncovered;
    }
    for (const SourceSpan& zone : untracked) silence_where_source_is_silent(*working, view, zone, silence_reach);
  }
  return resample_synthesis_region(std::move(*working), geometry, cancel);
}

}  // namespace pitch_core
