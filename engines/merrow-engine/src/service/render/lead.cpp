/*
 * Renders a planned lead and places it in a time-stretched clip window. Audio passes through pitch
 * synthesis, then the formant stage, then gain, and each stage is skipped when the plan leaves it
 * out. For a stretched clip, render_lead_window also needs the attacks of the lead: it takes them
 * from the source, or from a cached record that it refreshes just where the new plan differs. The
 * cached record keeps the gain, formant and pitch it was made with, which is what makes that
 * comparison possible.
 */
#include "merrow-engine/service/render/lead.hpp"

#include <algorithm>
#include <limits>

#include "fx-core/formant/formant_block.hpp"
#include "merrow-engine/context/detection_settings.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "merrow-engine/service/analysis_artifacts.hpp"
#include "merrow-engine/service/source_decode.hpp"
#include "pcm-core/regions.hpp"
#include "pitch-core/synthesis/pitch_change_spans.hpp"

namespace merrow_engine {
namespace {

// A process-wide count of synthesis calls. Relaxed ordering is enough because no other data is
// published through it.
std::atomic<std::uint64_t> g_synthesis_calls{0};

// Moves the buffer out when the block owns it and copies it when the block shares it, so that the
// caller can apply gain in place without altering the shared source.
pcm_core::AudioBuffer owned_copy(PreparedPcm&& block) {
  if (auto* owned = std::get_if<pcm_core::AudioBuffer>(&block)) return std::move(*owned);
  return *std::get<1>(block);
}

// The reference points into the block or the buffer it shares, so the block must outlive it.
const pcm_core::AudioBuffer& block_ref(const PreparedPcm& block) {
  if (const auto* owned = std::get_if<pcm_core::AudioBuffer>(&block)) return *owned;
  return *std::get<1>(block);
}

std::uint64_t source_frames(const LeadRenderPlan& plan) noexcept {
  return plan.request.source ? plan.request.source->frames() : 0;
}

// Per STFT frame: the effective shift of the lane value at the frame's centre.
fx_core::ShiftProvider lane_shifts(const LeadRenderPlan& plan) {
  const std::size_t hop = plan.formant ? plan.formant->hop : 1;
  // The plan is captured by reference and must outlive the returned provider. Each STFT frame k
  // reads the lane at window_start + k * hop, so a note's shift takes effect to the nearest hop,
  // not to the sample.
  return [&plan, hop](std::size_t window_start, std::size_t, std::size_t count)
             -> std::expected<std::vector<float>, fx_core::FormantError> {
    const FormantLane lane{plan.note_regions, plan.formant_settings};
    std::vector<float> shifts(count);
    for (std::size_t k = 0; k < count; ++k) {
      const LaneValue v = lane_value_at(lane, window_start + k * hop);
      auto shift = fx_core::effective_formant_shift(
          {v.shift_semitones, v.preserve, v.pitch_envelope_shift_semitones});
      if (!shift) return std::unexpected(shift.error());
      shifts[k] = *shift;
    }
    return shifts;
  };
}

std::expected<fx_core::FormantGeometry, EngineError> formant_geometry(const LeadRenderPlan& plan) {
  auto geometry = fx_core::formant_plan_for_rate(plan.rate);
  if (!geometry) return std::unexpected(EngineError::from(geometry.error()));
  return *geometry;
}

// Without a pool the whole range is rendered in one call on this thread, and cancellation is
// checked here just once, before it starts.
std::expected<pcm_core::AudioBuffer, EngineError> run_blocks(
    const LeadRenderInputs& inputs, BlockDriver& driver, std::uint64_t start, std::uint64_t end,
    const sync_core::CancelToken& cancel) {
  if (inputs.pool == nullptr) {
    if (is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
    return driver.render(start, end);
  }
  return render_blocks(*inputs.pool, driver, start, end, cancel);
}

// Exact on purpose, unlike the tolerance in lane_changes: NaN counts as different even from
// itself, so a doubtful value leads to a full redo and not to stale audio.
bool f32_differs(float a, float b) noexcept { return !(a == b); }

bool formant_values_differ(const LaneValue& a, const LaneValue& b) noexcept {
  return f32_differs(a.shift_semitones, b.shift_semitones) || f32_differs(a.preserve, b.preserve) ||
         f32_differs(a.pitch_envelope_shift_semitones, b.pitch_envelope_shift_semitones);
}

}  // namespace

std::shared_ptr<const pitch_core::SynthesisMethod> shared_synthesis_method(RenderEngine engine) {
  return pitch_core::synthesis_method_for(engine == RenderEngine::Natural ? 0u : 1u);
}

std::uint64_t lead_synthesis_calls() noexcept {
  return g_synthesis_calls.load(std::memory_order_relaxed);
}

// Gives the lead for from to to before formant and gain. Without a pitch plan that is the source
// itself; with one, the range is synthesised from the prepared source if there is one, or else
// from the raw PCM and both contours.
std::expected<PreparedPcm, EngineError> lead_block_source(const LeadRenderPlan& plan,
                                                          const LeadRenderInputs& inputs,
                                                          const PreparedSource* prepared,
                                                          std::uint64_t from, std::uint64_t to,
                                                          const sync_core::CancelToken& cancel) {
  const auto& source = plan.request.source;
  if (!source) return std::unexpected(EngineError::invalid_input(std::string(kZeroSourceRateText)));
  if (!plan.pitch) {
    // A request for the whole source shares its buffer, so no samples are copied.
    if (from == 0 && to == source->frames()) return PreparedPcm{source};
    auto region = pcm_core::pcm_region(*source, from, to);
    if (!region) return std::unexpected(EngineError::from(region.error()));
    return PreparedPcm{std::move(*region)};
  }
  if (!inputs.method || inputs.method->ops == nullptr) {
    return std::unexpected(EngineError::invalid_input("no synthesis method"));
  }
  // Counted before the call, so failed and cancelled syntheses are included.
  g_synthesis_calls.fetch_add(1, std::memory_order_relaxed);
  const pitch_core::SourceSpan selection{from, to};
  auto out = prepared != nullptr
                 ? inputs.method->ops->synthesize_from_source(prepared->source, plan.pitch->corrected,
                                                              selection, 0, cancel)
                 : inputs.method->ops->synthesize_from_pcm(
                       pitch_core::SynthesisRequest{selection, *source, plan.pitch->source,
                                                    plan.pitch->corrected, 0},
                       cancel);
  if (!out) return std::unexpected(EngineError::from(std::move(out.error())));
  return PreparedPcm{std::move(out->pcm)};
}

// Renders start to end, reading the source over the widened range that the formant windows need.
// The widened range must come from widen_for_formant for the same plan: without a formant stage
// the result covers the widened range, which is then equal to start to end.
std::expected<pcm_core::AudioBuffer, EngineError> render_prepared_blocks(
    const LeadRenderPlan& plan, const LeadRenderInputs& inputs, const PreparedSource* prepared,
    std::uint64_t start, std::uint64_t end, std::uint64_t widened_start,
    std::uint64_t widened_end, const sync_core::CancelToken& cancel) {
  if (!plan.formant) {
    auto block = lead_block_source(plan, inputs, prepared, widened_start, widened_end, cancel);
    if (!block) return std::unexpected(std::move(block.error()));
    pcm_core::AudioBuffer owned = owned_copy(std::move(*block));
    // The buffer begins at widened_start here, so the gain curve is anchored there.
    if (!plan.gain.segments.empty()) apply_gain_curve(plan.gain, owned, widened_start, plan.rate);
    return owned;
  }
  auto geometry = formant_geometry(plan);
  if (!geometry) return std::unexpected(std::move(geometry.error()));
  auto block_len = fx_core::formant_block_len(*geometry);
  if (!block_len) return std::unexpected(EngineError::from(block_len.error()));
  const std::uint64_t total = source_frames(plan);
  const fx_core::ShiftProvider shifts = lane_shifts(plan);

  BlockDriver driver;
  driver.block_length = *block_len;
  driver.channels = plan.request.source->channel_count();
  // Declared outside the branch because the render callback refers to it and runs later, in
  // run_blocks.
  std::expected<PreparedPcm, EngineError> whole = PreparedPcm{};
  // Synthesis per block needs a prepared source, the Natural engine and a pitch plan. In other
  // cases the widened range is produced once up front and the blocks all read from it.
  const bool per_block_synthesis = prepared != nullptr && inputs.engine == RenderEngine::Natural &&
                                   plan.pitch.has_value();
  if (!per_block_synthesis) {
    whole = lead_block_source(plan, inputs, prepared, widened_start, widened_end, cancel);
    if (!whole) return std::unexpected(std::move(whole.error()));
    driver.render = [&](std::uint64_t s, std::uint64_t e)
        -> std::expected<pcm_core::AudioBuffer, EngineError> {
      // widened_start tells the formant stage where the buffer sits in the source, since s and e
      // are source positions and not offsets into the buffer.
      auto out = fx_core::formant_stft_blocks(*plan.formant, block_ref(*whole), widened_start,
                                              total, s, e, shifts, cancel);
      if (!out) return std::unexpected(EngineError::from(std::move(out.error())));
      return std::move(*out);
    };
  } else {
    // Each block resynthesises just the source its formant window reads.
    driver.render = [&](std::uint64_t s, std::uint64_t e)
        -> std::expected<pcm_core::AudioBuffer, EngineError> {
      auto aligned = fx_core::align_range_to_blocks(*geometry, total, s, e);
      if (!aligned) return std::unexpected(EngineError::from(aligned.error()));
      auto src = lead_block_source(plan, inputs, prepared, aligned->start, aligned->end, cancel);
      if (!src) return std::unexpected(std::move(src.error()));
      auto out = fx_core::formant_stft_blocks(*plan.formant, block_ref(*src), aligned->start,
                                              total, s, e, shifts, cancel);
      if (!out) return std::unexpected(EngineError::from(std::move(out.error())));
      return std::move(*out);
    };
  }
  auto rendered = run_blocks(inputs, driver, start, end, cancel);
  if (!rendered) return rendered;
  // Gain comes last, and is anchored at start and not widened_start because the formant stage has
  // already trimmed the output to the requested range.
  if (!plan.gain.segments.empty()) apply_gain_curve(plan.gain, *rendered, start, plan.rate);
  return rendered;
}

// Grows the range to the formant block grid, so that the blocks have the source their windows
// read. Without a formant stage the range is returned as it is.
std::expected<std::pair<std::uint64_t, std::uint64_t>, EngineError> widen_for_formant(
    const LeadRenderPlan& plan, std::uint64_t start, std::uint64_t end) {
  if (!plan.formant) return std::pair{start, end};
  auto geometry = formant_geometry(plan);
  if (!geometry) return std::unexpected(std::move(geometry.error()));
  auto aligned = fx_core::align_range_to_blocks(*geometry, source_frames(plan), start, end);
  if (!aligned) return std::unexpected(EngineError::from(aligned.error()));
  return std::pair<std::uint64_t, std::uint64_t>{aligned->start, aligned->end};
}

// Finds where the corrected pitch moved between an earlier render and this plan. A null old_target
// means the earlier render had no correction, and an unset plan.pitch means this one has none; the
// source contour stands in for the missing side. Turning a correction on is thus compared as
// source against corrected, and turning it off as the old target against source.
std::expected<std::vector<resample_core::FrameRange>, EngineError> clip_pitch_changes(
    const LeadRenderPlan& plan, const pitch_core::PitchContour* old_target,
    const PreparedSource* prepared) {
  if (!plan.pitch && old_target == nullptr) return std::vector<resample_core::FrameRange>{};
  // Holds the contour when it has to be rebuilt from the analysis, so that the source pointer
  // stays valid to the end of the function.
  pitch_core::PitchContour analysed;
  const pitch_core::PitchContour* source = nullptr;
  if (plan.pitch) {
    source = &plan.pitch->source;
  } else {
    if (!plan.request.analysis) {
      return std::unexpected(EngineError::invalid_input(std::string(kNoOriginalAnalysisText)));
    }
    auto contour = pitch_core::pitch_contour_from_track(plan.request.analysis->pitch);
    if (!contour) return std::unexpected(engine_error_from_pitch(std::move(contour.error())));
    analysed = std::move(*contour);
    source = &analysed;
  }
  const pitch_core::PitchContour& before = old_target != nullptr ? *old_target : *source;
  const pitch_core::PitchContour& after = plan.pitch ? plan.pitch->corrected : *source;
  // The prepared source may be used only if it has a contour and spans the source from frame 0 to
  // its end; a partial one could not answer for frames outside its region.
  const bool whole_prepared = prepared != nullptr && prepared->source.contour &&
                              prepared->source.region_start == 0 &&
                              prepared->source.region_end >= source->source_frames;
  auto spans = whole_prepared ? pitch_core::build_pitch_changes(prepared->source, before, after)
                              : pitch_core::pitch_changes(*source, before, after);
  if (!spans) return std::unexpected(EngineError::from(std::move(spans.error())));
  std::vector<resample_core::FrameRange> out;
  out.reserve(spans->size());
  for (const auto& s : *spans) out.push_back({s.start, s.end});
  return out;
}

// Renders one range of the lead from start to finish: widen, check memory, prepare the source if
// the synthesis method can use it, then render.
std::expected<pcm_core::AudioBuffer, EngineError> prepare_clip_source(
    Engine& engine, const LeadRenderPlan& plan, const LeadRenderInputs& inputs,
    const AudioAsset& asset, std::uint64_t start, std::uint64_t end,
    const sync_core::CancelToken& cancel) {
  auto widened = widen_for_formant(plan, start, end);
  if (!widened) return std::unexpected(std::move(widened.error()));
  const auto [first, last] = *widened;
  const std::size_t channels = plan.request.source ? plan.request.source->channel_count() : 1;
  // Checked on the widened length, since that is what gets held in memory, and before any source
  // is prepared or synthesised.
  if (auto fits = check_pcm_ceiling(last - first, channels, engine.settings().memory_ceiling_bytes);
      !fits) {
    return std::unexpected(std::move(fits.error()));
  }

  std::shared_ptr<const PreparedSource> prepared;
  if (plan.request.analysis && plan.pitch &&
      method_allows_prepared_source(synthesis_method_for(inputs.engine))) {
    auto made = prepare_source(engine, plan.request.source, asset, plan.request.analysis,
                               FrameRange{first, last}, cancel);
    if (!made) return std::unexpected(std::move(made.error()));
    prepared = std::move(*made);
  }
  return render_prepared_blocks(plan, inputs, prepared.get(), start, end, first, last, cancel);
}

// Gain, formant settings and note regions are left out of the key. An edited clip therefore still
// finds its earlier record, and dirty_ranges works out what changed; with those in the key, each
// edit would miss and force a full analysis.
std::expected<CacheKey, EngineError> lead_attacks_key(const LeadRenderContext& context) {
  auto key = hash_lead_attacks_key(kLeadAttacksKeyTag, context.plan.request.clip.id,
                                   context.asset.fingerprint, context.pitch_digest,
                                   context.inputs.engine, context.quality);
  if (!key) return std::unexpected(EngineError::from(std::move(key.error())));
  return *key;
}

namespace {

// The source frames whose corrected lead differs between the cached record and the plan.
std::expected<std::vector<resample_core::FrameRange>, EngineError> dirty_ranges(
    const LeadRenderContext& context, const LeadAttacks& cached) {
  const LeadRenderPlan& plan = context.plan;
  const std::uint64_t frames = source_frames(plan);
  std::shared_ptr<const PreparedSource> prepared;
  // Looks in the cache only. On a miss the pointer stays null and clip_pitch_changes works from
  // the contours instead.
  if (context.pitch_digest) {
    auto key = hash_prepared_key(kPreparedKeyTag, context.asset.fingerprint, *context.pitch_digest,
                                 std::nullopt);
    if (!key) return std::unexpected(EngineError::from(std::move(key.error())));
    prepared = artifact_cache_get_prepared(context.engine.artifacts.prepared_sources, *key);
  }
  // The clip's formant settings apply wherever no note region does, so a change to them marks the
  // whole source.
  if (formant_values_differ(cached.formant, plan.formant_settings)) {
    return std::vector<resample_core::FrameRange>{{0, frames}};
  }
  auto pitch = clip_pitch_changes(plan, cached.pitch.get(), prepared.get());
  if (!pitch) return std::unexpected(std::move(pitch.error()));
  std::vector<resample_core::FrameRange> dirty = std::move(*pitch);
  for (const FrameSpan& g : gain_curve_changes(cached.gain, plan.gain)) {
    dirty.push_back({g.start, g.end});
  }
  // The old and new settings are equal by this point, so one shift speaks for both plans.
  auto base_shift = fx_core::effective_formant_shift({plan.formant_settings.shift_semitones,
                                                      plan.formant_settings.preserve,
                                                      plan.formant_settings.pitch_envelope_shift_semitones});
  if (!base_shift) return std::unexpected(EngineError::from(base_shift.error()));
  // Regions on either side count: if the last one was just removed, the frames it shaped still
  // have to be redone.
  const bool formant_active =
      !cached.note_regions.empty() || !plan.note_regions.empty() || *base_shift != 0.0f;
  if (!formant_active) return dirty;
  const FormantLane old_lane{cached.note_regions, cached.formant};
  const FormantLane new_lane{plan.note_regions, plan.formant_settings};
  for (const FrameSpan& l : lane_changes(old_lane, new_lane)) dirty.push_back({l.start, l.end});
  auto geometry = formant_geometry(plan);
  if (!geometry) return std::unexpected(std::move(geometry.error()));
  for (auto& range : dirty) {
    // A formant window reads neighbouring frames, so a change in pitch or gain also alters output
    // beyond its own range. Each range is widened to cover that.
    auto affected = fx_core::formant_affected_range(*geometry, frames, range.start, range.end);
    if (!affected) return std::unexpected(EngineError::from(affected.error()));
    range = {affected->start, affected->end};
  }
  return dirty;
}

}  // namespace

// Maps the request to a source window and, when the time map stretches, plans the stretch around
// the lead's attacks. An identity map returns straight after the mapping and needs no attacks.
std::expected<ClipWindow, EngineError> render_lead_window(std::uint32_t clip_rate,
                                                          const resample_core::TimeMap& map,
                                                          const WindowRequest& request,
                                                          const LeadRenderContext& context) {
  const LeadRenderPlan& plan = context.plan;
  const sync_core::CancelToken& cancel = context.cancel;
  auto window = map_window_request(clip_rate, map, request);
  if (!window) return window;
  if (resample_core::time_map_is_identity(map)) return window;
  // Called just for its error: a rate that cannot have a fade curve fails here, before the costly
  // analysis.
  if (auto setup = resample_core::stretch_fade_curve(clip_rate); !setup) {
    return std::unexpected(EngineError::from(setup.error()));
  }
  if (!plan.request.source) {
    return std::unexpected(EngineError::invalid_input(std::string(kZeroSourceRateText)));
  }

  std::shared_ptr<const AttackList> attacks;
  // With no pitch, formant or gain work the lead is the source, so the source's cached attacks fit
  // and no lead has to be rendered.
  const bool unchanged_lead = !plan.pitch && !plan.formant && plan.gain.segments.empty();
  if (plan.request.clip.warp_transients == WarpTransients::Recording || unchanged_lead) {
    auto own = cached_source_attacks(context.engine.artifacts, context.asset, *plan.request.source,
                                     clip_rate, cancel);
    if (!own) return std::unexpected(std::move(own.error()));
    attacks = std::move(*own);
    if (context.stats) context.stats->used_source_attacks = true;
  } else {
    auto key = lead_attacks_key(context);
    if (!key) return std::unexpected(std::move(key.error()));
    const std::shared_ptr<const LeadAttacks> cached = artifact_cache_get_lead_attacks(context.engine.artifacts.lead_attacks, *key);
    if (context.stats) context.stats->record_found = cached != nullptr;

    // Set exactly when a cached record was found, which is why the refresh branch further down can
    // dereference it unchecked.
    std::optional<std::vector<resample_core::FrameRange>> dirty;
    if (cached) {
      auto found = dirty_ranges(context, *cached);
      if (!found) return std::unexpected(std::move(found.error()));
      dirty = std::move(*found);
    }

    // A preview may reuse the old attacks if every change lies beyond what its window reads. The
    // window is planned on a copy with the cached attacks; if that needs frames up to 100000 and
    // the first change is at 120000, the copy is returned and the record is left as it was. If the
    // changes reach the window, the copy is dropped and the normal path runs.
    if (context.harmony_preview && cached && dirty) {
      // Starts at the maximum, so having no changes at all also counts as lying beyond the window.
      // Empty ranges are ignored.
      std::uint64_t first_dirty = std::numeric_limits<std::uint64_t>::max();
      for (const auto& r : *dirty) {
        if (r.start < r.end) first_dirty = std::min(first_dirty, r.start);
      }
      ClipWindow trial = *window;
      if (auto planned = plan_window_stretch(trial, clip_rate, map, *cached->attacks, cancel); !planned) {
        return std::unexpected(std::move(planned.error()));
      }
      // The stretch can look at attacks past the window's own source end, so the further of the
      // two limits applies.
      const std::uint64_t needed = std::max(trial.source_end, trial.stretched->attack_extent);
      if (first_dirty >= needed) {
        if (context.stats) context.stats->fast_reuse = true;
        return trial;
      }
    }

    ProfiledPcm profiled;
    std::optional<PreparedWindow> last;
    if (!cached) {
      const std::uint64_t frames = source_frames(plan);
      // With no record to build on, the whole lead is rendered and profiled from frame 0.
      auto lead = context.prepare(0, frames);
      if (!lead) return std::unexpected(std::move(lead.error()));
      auto fresh = profile_prepared_pcm(clip_rate, *lead, cancel);
      if (!fresh) return std::unexpected(std::move(fresh.error()));
      profiled = std::move(*fresh);
      if (context.stats) {
        context.stats->pages_analysed = profiled.pages.pages.size();
      }
      // The buffer is moved only now, after profiling has read it.
      last = PreparedWindow{0, frames, std::make_shared<const pcm_core::AudioBuffer>(std::move(*lead))};
    } else {
      // Changed ranges are turned into profile pages, since a page is the smallest unit that is
      // profiled again. Rendering goes through context.prepare for those pages, and the rest of
      // the profile comes from the record.
      auto merged = union_profile_pages(cached->pages, *dirty);
      if (!merged) return std::unexpected(std::move(merged.error()));
      auto refreshed = refresh_profile_pages({cached->pages, cached->attacks}, *merged,
                                             context.prepare, cancel);
      if (!refreshed) return std::unexpected(std::move(refreshed.error()));
      if (context.stats) context.stats->pages_analysed = refreshed->pages_analysed;
      if (refreshed->last_range) {
        last = PreparedWindow{refreshed->last_range->start, refreshed->last_range->end,
                              refreshed->last_pcm};
      }
      profiled = std::move(refreshed->profile);
    }
    // Hands the caller the last rendered range with its PCM, or an empty value if the refresh
    // rendered none.
    if (context.prepared_out != nullptr) *context.prepared_out = std::move(last);

    // The record must store each input that dirty_ranges compares. Leaving one out would make the
    // next render compare against the wrong state and keep stale attacks.
    auto record = std::make_shared<LeadAttacks>();
    record->note_regions = plan.note_regions;
    record->formant = plan.formant_settings;
    record->gain = plan.gain;
    record->pages = std::move(profiled.pages);
    record->attacks = profiled.attacks;
    // Left null when there is no correction, which clip_pitch_changes reads as the source contour.
    if (plan.pitch) record->pitch = std::make_shared<const pitch_core::PitchContour>(plan.pitch->corrected);
    attacks = profiled.attacks;
    // A cancelled run stores nothing, so the earlier record stays available for the next attempt.
    if (!is_cancelled(cancel)) {
      // Measured before the call below, because the record is moved away in that call's argument
      // list.
      const std::uint64_t size = lead_attacks_size(*record);
      artifact_cache_put_lead_attacks(context.engine.artifacts.lead_attacks, *key, std::move(record), size);
      if (context.stats) context.stats->record_stored = true;
    }
  }

  // Both branches arrive here with attacks set, and the original window, not the preview copy,
  // receives the stretch plan.
  if (auto planned = plan_window_stretch(*window, clip_rate, map, *attacks, cancel); !planned) {
    return std::unexpected(std::move(planned.error()));
  }
  return window;
}

// The plan's source rate serves as the clip rate, while render_rate describes the requested
// window, so start and end belong to the request and not to the source.
std::expected<ClipWindow, EngineError> render_clip_window(const LeadRenderPlan& plan,
                                                          std::uint32_t render_rate,
                                                          std::uint64_t start, std::uint64_t end,
                                                          const LeadRenderContext& context) {
  return render_lead_window(plan.rate, plan.request.clip.time_map,
                            WindowRequest{render_rate, start, end}, context);
}

}  // namespace merrow_engine
