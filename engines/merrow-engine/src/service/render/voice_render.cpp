/*
 * Renders the harmony voices of a clip as stems for the mix, going through several caches keyed by
 * content. render_clip_voices works out the digests of a voice's inputs, builds the PCM key from
 * them and renders on a miss only. A render plans the voice, finds the attack lists its stretch
 * passes need, plans the windows and passes them on to be rendered; render_voice_stem_window
 * supplies the stem before stretching. Results finished after a cancel are returned or dropped but
 * not cached. voice_render_is_cached follows the same keys without planning or rendering.
 */
#include "merrow-engine/service/render/voice_render.hpp"
#include "service/render/voice_stretch.hpp"
#include "merrow-engine/service/render/voice_windows.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

#include "fx-core/formant/formant_plan.hpp"
#include "merrow-engine/context/render_pool.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "merrow-engine/service/analysis_artifacts.hpp"
#include "merrow-engine/service/render/gain.hpp"
#include "merrow-engine/service/render/mixdown.hpp"
#include "merrow-engine/service/render/note_targets.hpp"
#include "merrow-engine/service/source_decode.hpp"
#include "pcm-core/numeric.hpp"
#include "pcm-core/regions.hpp"
#include "pitch-core/correction/pitch_contour.hpp"
#include "pitch-core/synthesis/synthesis.hpp"
#include "pitch-core/voices/voice_stem.hpp"
#include "resample-core/resample/window.hpp"
#include "resample-core/stretch/stretch_profile.hpp"
#include "resample-core/stretch/stretch_window.hpp"
#include "resample-core/stretch/wsola_settings.hpp"
#include "resample-core/stretch/wsola_stretch.hpp"

namespace merrow_engine {
namespace {

// Counts synthesis calls as they start, across threads. Relaxed order is enough because no other
// data depends on it.
std::atomic<std::uint64_t> g_voice_syntheses{0};

// The largest fader a stem is handed out with; render_clip_voices moves any excess into the
// samples.
constexpr float kMaxFader = 16.0f;

// The analysis' notes digest, or the digest of the clip's own notes when it has them; with
// the correction the voice follows folded in when the lead is corrected at all.
std::expected<CacheKey, EngineError> lead_notes_digest(const VoiceRenderRequest& request,
                                                       const AnalysisDigests& digests) {
  CacheKey notes = digests.notes;
  if (request.clip->notes) {
    auto digest = digest_note_sequence(*request.clip->notes);
    if (!digest) return voice_detail::fail(std::move(digest.error()));
    notes = *digest;
  }
  // Without a correction the tuning and target regions stay out of the digest, in step with
  // prepare_voice_plan, which does not read them in that case.
  if (!correction_state_differs(request.correction)) return notes;
  const pitch_core::CorrectionSet& c = request.correction;
  auto lead = hash_voice_lead_key(kVoiceLeadKeyTag, notes, request.clip->target_regions,
                                  ClipCorrection{c.base, c.clip_patch, c.note_edits,
                                                 c.selection_edits},
                                  request.tuning);
  if (!lead) return voice_detail::fail(std::move(lead.error()));
  return *lead;
}

// The lists for the two stretch passes. Both stay null when neither map warps, since
// render_voice_window then skips voice_attack_pair.
struct VoiceAttackPair {
  std::shared_ptr<const AttackList> plan_pass;  // on the stem's axis
  std::shared_ptr<const AttackList> clip_pass;  // on the clip's source axis
};

}  // namespace

std::uint64_t voice_synthesis_count() noexcept {
  return g_voice_syntheses.load(std::memory_order_relaxed);
}

std::uint64_t voice_attacks_size(const VoiceAttacks& attacks) noexcept {
  std::uint64_t bytes = 0;
  // A list that is absent costs nothing.
  for (const auto* list : {attacks.first.get(), attacks.second.get()}) {
    if (list) bytes = pcm_core::saturating_add(bytes, attack_list_charge(*list));
  }
  return bytes;
}

// Identifies a voice by its settings rather than by its plan, so the key can be made before any
// planning. The clip's correction and its own notes are not hashed here, which is why
// look_up_voice_inputs also has to compare the lead digest.
std::expected<CacheKey, EngineError> voice_request_key(const AudioAsset& asset,
                                                       const VoiceRenderRequest& request,
                                                       const AnalysisDigests& digests,
                                                       const pitch_core::VoiceSpec& voice) {
  auto key = hash_voice_request_key(kVoiceRequestKeyTag, asset.fingerprint, request.clip->id,
                                    digests, voice, request.render.engine,
                                    request.render.quality, request.concert_pitch_hz);
  if (!key) return voice_detail::fail(std::move(key.error()));
  return *key;
}

// Makes the curve, guides and timing the voice is synthesised from. An uncorrected lead is planned
// from the analysed contour and the lead's notes directly; a corrected one first goes through its
// targets and the corrected curve.
std::expected<pitch_core::VoicePlan, EngineError> prepare_voice_plan(
    const VoiceRenderRequest& request, const AnalysisResult& analysis,
    const pitch_core::VoiceSpec& voice, const sync_core::CancelToken& cancel) {
  if (sync_core::is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
  auto contour = pitch_core::pitch_contour_from_track(analysis.pitch);
  if (!contour) return std::unexpected(engine_error_from_pitch(std::move(contour.error())));
  const pitch_core::NoteSequence& notes = voice_detail::lead_notes(request, analysis);
  if (!correction_state_differs(request.correction)) {
    auto plan = pitch_core::plan_voice(voice, notes, *contour, cancel, request.concert_pitch_hz);
    if (!plan) return voice_detail::harmony_failure(std::move(plan.error()));
    return std::move(*plan);
  }
  // The voice follows the lead as it sounds: the same corrected curve the lead render makes.
  auto targets = automatic_clip_targets(notes, request.tuning, request.clip->target_regions);
  if (!targets) return std::unexpected(std::move(targets.error()));
  auto corrected = corrected_clip_pitch(*contour, notes, *targets, request.correction, cancel);
  if (!corrected) return std::unexpected(std::move(corrected.error()));
  // The notes are moved onto the corrected curve before planning, so the plan gets notes and a
  // contour that describe the same lead.
  const pitch_core::NoteSequence moved = corrected_lead_notes(notes, *contour, *corrected);
  auto plan = pitch_core::plan_voice(voice, moved, *corrected, cancel, request.concert_pitch_hz);
  if (!plan) return voice_detail::harmony_failure(std::move(plan.error()));
  return std::move(*plan);
}

namespace {

// The voice's request key and lead digest, and the cached input digests stored under that
// key when they were made for the same lead notes.
struct VoiceInputLookup {
  AnalysisDigests digests;
  CacheKey request_key;
  CacheKey lead;
  // Null when nothing is cached or when the cached digests belong to another lead.
  std::shared_ptr<const VoiceInputDigests> hit;
};

std::expected<VoiceInputLookup, EngineError> look_up_voice_inputs(
    ArtifactCache& cache, const AudioAsset& asset, const VoiceRenderRequest& request,
    const std::shared_ptr<const AnalysisResult>& analysis, const pitch_core::VoiceSpec& voice) {
  auto digests = memoized_input_digest(cache, analysis);
  if (!digests) return std::unexpected(std::move(digests.error()));
  auto request_key = voice_request_key(asset, request, *digests, voice);
  if (!request_key) return std::unexpected(std::move(request_key.error()));
  auto lead = lead_notes_digest(request, *digests);
  if (!lead) return std::unexpected(std::move(lead.error()));
  auto hit = artifact_cache_get_voice_inputs(cache.voice_inputs, *request_key);
  // Correcting a note changes the lead digest but not the request key, so the lookup can find
  // digests made for the earlier lead. Using them would return audio that follows the old pitch.
  if (hit && hit->lead_notes != *lead) hit = nullptr;
  return VoiceInputLookup{*digests, *request_key, *lead, std::move(hit)};
}

}  // namespace

// Gives the digests that later keys are built on. On a cache hit the plan in the result is null,
// because planning was skipped; a caller that needs to render must then make the plan itself.
std::expected<VoiceInputs, EngineError> voice_input_artifacts(
    ArtifactCache& cache, const AudioAsset& asset, const VoiceRenderRequest& request,
    const std::shared_ptr<const AnalysisResult>& analysis, const pitch_core::VoiceSpec& voice,
    const sync_core::CancelToken& cancel) {
  auto looked_up = look_up_voice_inputs(cache, asset, request, analysis, voice);
  if (!looked_up) return std::unexpected(std::move(looked_up.error()));
  if (looked_up->hit) return VoiceInputs{*looked_up->hit, nullptr};
  const AnalysisDigests& digests = looked_up->digests;

  auto plan = prepare_voice_plan(request, *analysis, voice, cancel);
  if (!plan) return std::unexpected(std::move(plan.error()));
  std::vector<FrameRange> guides;
  if (plan->guides) {
    for (const auto& g : *plan->guides) guides.push_back(FrameRange{g.start, g.end});
  }
  // Keeps a plan without guides apart from a plan whose guide list is empty: the first hashes as
  // absent, the second as a list of length zero.
  const auto guide_spans = plan->guides ? std::optional<std::span<const FrameRange>>(guides)
                                        : std::nullopt;
  // Hashes what the plan came out as, not the settings that led to it. Two requests that end in
  // the same curve, formant shift, guides and timing share the same input key.
  auto input = hash_voice_input_key(kVoiceInputKeyTag, asset.fingerprint, digests.pitch,
                                    request.render.engine, request.render.quality, plan->curve,
                                    plan->formant_semitones, guide_spans, plan->timing);
  if (!input) return voice_detail::fail(std::move(input.error()));
  // Leaves the plan out on purpose of stability: the key stays the same while the voice's curve is
  // edited. voice_attack_pair uses it to find the pages of an earlier plan and analyse only what
  // differs.
  auto origin = hash_voice_origin_key(kVoiceOriginKeyTag, asset.fingerprint, digests.pitch,
                                      request.render.engine, request.render.quality,
                                      request.clip->id, voice.id);
  if (!origin) return voice_detail::fail(std::move(origin.error()));
  VoiceInputs out{VoiceInputDigests{*input, *origin, looked_up->lead},
                  std::make_shared<const pitch_core::VoicePlan>(std::move(*plan))};
  // Only the digests are stored, under the request key. The plan goes to the caller and is not
  // kept here.
  if (!sync_core::is_cancelled(cancel)) {
    artifact_cache_put_voice_inputs(cache.voice_inputs, looked_up->request_key,
                                    std::make_shared<const VoiceInputDigests>(out.digests), 64);
  }
  return out;
}

// The stem is silenced over deleted notes before it is cached, and deleting a note need not
// change the curve the plan follows: the silenced spans must reach every key built on it.
std::expected<CacheKey, EngineError> voice_stem_digest(const VoiceRenderRequest& request,
                                                       const CacheKey& input) {
  const GainCurve silenced = voice_silenced_notes(request);
  // With no silenced notes the input key passes through unchanged, so the stem is shared with
  // every request that has the same input.
  if (silenced.segments.empty()) return input;
  std::vector<FrameRange> spans;
  spans.reserve(silenced.segments.size());
  for (const GainSegment& s : silenced.segments) spans.push_back(FrameRange{s.start, s.end});
  auto key = hash_voice_silenced_key(kVoiceSilencedKeyTag, input, spans);
  if (!key) return voice_detail::fail(std::move(key.error()));
  return *key;
}

namespace {

// Adds to the stem digest what the later stages depend on: the clip's map, the choice of
// transients, the output rate and the window. The exact bounds are part of the key, so frames 0 to
// 1000 and 0 to 2000 are separate entries even though they overlap. Gain and pan are left out
// because render_clip_voices deals with them after the cached PCM is fetched.
std::expected<CacheKey, EngineError> voice_render_key(const VoiceRenderRequest& request,
                                                      const CacheKey& input_key,
                                                      std::uint64_t from, std::uint64_t to) {
  auto input = voice_stem_digest(request, input_key);
  if (!input) return std::unexpected(std::move(input.error()));
  auto key = hash_voice_key(kVoiceKeyTag, *input, request.clip->time_map,
                            request.clip->voice_warp_transients, request.render.sample_rate,
                            FrameRange{from, to});
  if (!key) return voice_detail::fail(std::move(key.error()));
  return *key;
}

}  // namespace

// Answers false whenever it would have to plan to find out, so false can also mean that the input
// digests are gone while the PCM is still there. A failure to build a key is returned as an error,
// not as false.
std::expected<bool, EngineError> voice_render_is_cached(
    ArtifactCache& cache, const AudioAsset& asset, const VoiceRenderRequest& request,
    const std::shared_ptr<const AnalysisResult>& analysis, const pitch_core::VoiceSpec& voice,
    std::uint64_t start, std::uint64_t end) {
  // Without an analysis there are no digests to look anything up by.
  if (!analysis) return false;
  auto looked_up = look_up_voice_inputs(cache, asset, request, analysis, voice);
  if (!looked_up) return std::unexpected(std::move(looked_up.error()));
  if (!looked_up->hit) return false;
  auto key = voice_render_key(request, looked_up->hit->input, start, end);
  if (!key) return std::unexpected(std::move(key.error()));
  return artifact_cache_get_pcm(cache.rendered_pcm, *key) != nullptr;
}

// Synthesises frames start to end of the voice on the stem's axis, before either time map is
// applied, and silences the removed notes in the result.
std::expected<pcm_core::AudioBuffer, EngineError> render_voice_stem_window(
    RenderPool& pool, const VoiceRenderRequest& request, const PreparedSource& source,
    const pitch_core::VoicePlan& plan, std::uint64_t start, std::uint64_t end,
    const sync_core::CancelToken& cancel) {
  if (sync_core::is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
  const auto method =
      pitch_core::synthesis_method_for(static_cast<std::uint32_t>(request.render.engine));
  // Renders one contiguous span. It is used directly for the simple case and as the callback of
  // the block driver, so one window may count as several syntheses.
  const auto piece = [&](std::uint64_t s,
                         std::uint64_t e) -> std::expected<pcm_core::AudioBuffer, EngineError> {
    g_voice_syntheses.fetch_add(1, std::memory_order_relaxed);
    auto stem = pitch_core::render_voice_stem(*method, source.source, plan,
                                              pitch_core::SourceSpan{s, e}, cancel);
    if (!stem) return voice_detail::harmony_failure(std::move(stem.error()));
    return voice_detail::interleaved(std::move(stem->audio));
  };
  const std::uint32_t rate = request.asset.sample_rate;
  std::expected<pcm_core::AudioBuffer, EngineError> stem;
  // A formant shift is worked out in blocks whose length depends on the rate, so a shifted stem is
  // rendered block by block through render_blocks. The Classic engine and a shift of exactly 0
  // need no such grid and take the window in one piece.
  if (request.render.engine == RenderEngine::Classic || plan.formant_semitones == 0.0f) {
    stem = piece(start, end);
  } else {
    auto geometry = fx_core::formant_plan_for_rate(rate);
    if (!geometry) return voice_detail::fail(std::move(geometry.error()));
    auto block = fx_core::formant_block_len(*geometry);
    if (!block) return voice_detail::fail(std::move(block.error()));
    BlockDriver driver;
    driver.block_length = *block;
    // Falls back to one channel when the request carries no source.
    driver.channels = request.source ? request.source->channel_count() : 1;
    driver.render = piece;
    stem = render_blocks(pool, driver, start, end, cancel);
  }
  if (!stem) return std::unexpected(std::move(stem.error()));

  const GainCurve removed = voice_silenced_notes(request);
  // The buffer begins at frame start of the stem, while the curve's segments are on the whole
  // stem's axis. Passing start lines the two up; without it, a window starting at 5000 would be
  // silenced 5000 frames off.
  if (!removed.segments.empty()) apply_gain_curve(removed, *stem, start, rate);
  return stem;
}

namespace {

// The attack lists of the two stretch passes, from "merrow/voice-attacks-v11" or detected
// now (stored unless cancelled). The clip pass is null when the clip's map is the identity.
// A preview whose window [from, to) a cached record still serves gets that record's planned
// windows in `reused` instead, with nothing analysed or stored.
std::expected<VoiceAttackPair, EngineError> voice_attack_pair(
    Engine& engine, const VoiceRenderRequest& request, const VoiceInputDigests& digests,
    const std::shared_ptr<const pitch_core::VoicePlan>& plan, const PreparedSource& prepared,
    const resample_core::WsolaSettings& settings, std::uint64_t from, std::uint64_t to,
    std::optional<VoiceWindows>& reused, const sync_core::CancelToken& cancel) {
  const Clip& clip = *request.clip;
  const bool clip_warps = !resample_core::time_map_is_identity(clip.time_map);
  const bool plan_warps = !resample_core::time_map_is_identity(plan->timing);
  // The source end of each map is the length of the axis its pass reads, and each attack list is
  // fitted to that length.
  const std::uint64_t clip_axis = resample_core::time_map_source_end(clip.time_map);
  const std::uint64_t stem_frames = resample_core::time_map_source_end(plan->timing);
  const std::uint32_t rate = request.asset.sample_rate;

  if (clip.voice_warp_transients == WarpTransients::Recording) {
    // The recording's own transients, carried through the plan's map for the clip pass.
    auto source = cached_source_attacks(engine.artifacts, request.asset, *request.source, rate,
                                        cancel);
    if (!source) return std::unexpected(std::move(source.error()));
    VoiceAttackPair pair{
        std::make_shared<const AttackList>(voice_detail::on_axis(**source, stem_frames)), nullptr};
    if (clip_warps) {
      AttackList carried = **source;
      // If the plan's map is the identity, the recording's positions already hold on the clip's
      // source axis and are used as they are.
      if (plan_warps) {
        auto mapped = resample_core::time_map_transients_to_render(plan->timing, *pair.plan_pass);
        if (!mapped) return voice_detail::stretch_failure(std::move(mapped.error()));
        carried = std::move(*mapped);
      }
      pair.clip_pass =
          std::make_shared<const AttackList>(voice_detail::on_axis(carried, clip_axis));
    }
    return pair;
  }

  // From here the attacks come from the voice's own stem. The key starts from the stem digest, so
  // deleting a note leads to a fresh list even when the curve is unchanged.
  auto stem_digest = voice_stem_digest(request, digests.input);
  if (!stem_digest) return std::unexpected(std::move(stem_digest.error()));
  auto key = hash_voice_attacks_key(kVoiceAttacksKeyTag, *stem_digest, clip_warps);
  if (!key) return voice_detail::fail(std::move(key.error()));
  std::shared_ptr<const VoiceAttacks> attacks = artifact_cache_get_voice_attacks(engine.artifacts.voice_attacks, *key);
  if (!attacks) {
    // Checked before any analysis, against the longer of the recording and the stem after the
    // plan's map, so an oversized job fails early.
    auto fits = check_pcm_ceiling(std::max(request.asset.source_frames,
                                           resample_core::time_map_render_end(plan->timing)),
                                  request.source->channel_count(),
                                  engine.settings().memory_ceiling_bytes);
    if (!fits) return std::unexpected(std::move(fits.error()));
    // With no budget for plan records there would be nowhere to keep pages, so the lookup is
    // skipped and no earlier plan is compared.
    const bool paged = engine.artifacts.voice_plans.budget_bytes() > 0;
    std::shared_ptr<const TimedVoicePlan> cached;
    std::vector<pitch_core::SourceSpan> dirty;
    if (paged) {
      cached = artifact_cache_get_voice_plan(engine.artifacts.voice_plans, digests.origin);
      // Pages of another length or rate do not line up with this stem. Dropping the record makes
      // the analysis below start afresh.
      if (cached && (cached->pages.length != stem_frames || cached->pages.sample_rate != rate)) {
        cached = nullptr;
      }
      if (cached) {
        // Lists the spans where the cached plan and the new one differ, silenced notes included.
        // These are the only spans that need new analysis.
        auto changes = voice_pitch_changes(*cached, prepared, *plan, voice_silenced_notes(request));
        if (!changes) return std::unexpected(std::move(changes.error()));
        dirty = std::move(*changes);
      }
    }
    // A preview whose window needs none of the changed frames stretches with the cached
    // lists as they are: no analysis, and nothing stored.
    if (cached && request.harmony_preview) {
      auto windows = voice_window_render(*cached, request, *plan, dirty, from, to, settings,
                                         cancel);
      if (!windows) return std::unexpected(std::move(windows.error()));
      // An empty result means the window does touch changed frames, so the preview falls through
      // to the normal analysis below.
      if (*windows) {
        VoiceAttackPair pair{cached->attacks, (*windows)->clip.attacks};
        reused = std::move(*windows);
        return pair;
      }
    }
    auto made = stretch_window_render(engine, request, plan, prepared, settings, paged,
                                      cached.get(), dirty, cancel);
    if (!made) return std::unexpected(std::move(made.error()));
    attacks = std::make_shared<const VoiceAttacks>(
        VoiceAttacks{made->attacks, made->stretched_attacks});
    // After a cancel the lists still go back to the caller, but they are kept out of both caches.
    if (!sync_core::is_cancelled(cancel)) {
      artifact_cache_put_voice_attacks(engine.artifacts.voice_attacks, *key, attacks, voice_attacks_size(*attacks));
      // The attacks above are stored under a key for this exact stem. The page record goes under
      // the origin key together with the plan and silenced notes it was made from, so that the
      // next edit of the same voice can be compared with it.
      if (made->pages) {
        auto record = std::make_shared<const TimedVoicePlan>(
            TimedVoicePlan{*made->pages, made->attacks, made->stretched_pages,
                           made->stretched_attacks, plan, voice_silenced_notes(request)});
        artifact_cache_put_voice_plan(engine.artifacts.voice_plans, digests.origin, record, voice_plan_size(*record));
      }
    }
  }
  VoiceAttackPair pair{attacks->first, nullptr};
  if (clip_warps) {
    // The clip pass reads the output of the plan pass. When the plan warps, its attacks are
    // therefore those found after stretching; when it does not, both passes share one axis and the
    // first list serves for both.
    const AttackList& base = (plan_warps && attacks->second) ? *attacks->second : *attacks->first;
    pair.clip_pass = std::make_shared<const AttackList>(voice_detail::on_axis(base, clip_axis));
  }
  return pair;
}

// Renders render frames [from, to) of the voice at the request's rate: the stem through the
// plan's map, through the clip's map, then converted from the asset's rate.
std::expected<pcm_core::AudioBuffer, EngineError> render_voice_window(
    Engine& engine, const VoiceRenderRequest& request,
    const std::shared_ptr<const pitch_core::VoicePlan>& shared_plan,
    const VoiceInputDigests& digests, std::uint64_t from, std::uint64_t to,
    const sync_core::CancelToken& cancel) {
  const pitch_core::VoicePlan& plan = *shared_plan;
  const Clip& clip = *request.clip;
  const std::uint32_t rate = request.asset.sample_rate;
  const std::uint32_t out_rate = request.render.sample_rate;
  const std::size_t channels = request.source->channel_count();
  const std::uint64_t ceiling = engine.settings().memory_ceiling_bytes;
  const std::uint64_t clip_render_end = resample_core::time_map_render_end(clip.time_map);

  // The window on the asset's clock fits before any work (the planned windows are checked
  // again before they render).
  std::uint64_t start = from;
  std::uint64_t end = to;
  // Translates the window to the asset's clock. With an asset at 44100 and output at 48000, a
  // window starting at frame 48000 starts near frame 44100 of the asset.
  if (out_rate != rate) {
    auto planned =
        resample_core::rescale_window_to_rate(rate, clip_render_end, out_rate, from, to);
    if (!planned) return voice_detail::fail(std::move(planned.error()));
    start = planned->clamped_input_start;
    end = planned->clamped_input_end;
  }
  // Both lengths must fit, the one before rate conversion and the one after, so the larger is
  // tested. In a conversion from 44100 to 48000, one second is tested as about 48000 frames.
  auto fits = check_pcm_ceiling(std::max(end - start, to - from), channels, ceiling);
  if (!fits) return std::unexpected(std::move(fits.error()));

  const bool clip_warps = !resample_core::time_map_is_identity(clip.time_map);
  const bool plan_warps = !resample_core::time_map_is_identity(plan.timing);
  auto settings = resample_core::stretch_fade_curve(rate);
  if (!settings) return voice_detail::stretch_failure(std::move(settings.error()));

  auto prepared = prepare_source(engine, request.source, request.asset, request.analysis,
                                 std::nullopt, cancel);
  if (!prepared) return std::unexpected(std::move(prepared.error()));

  VoiceAttackPair attacks;
  std::optional<VoiceWindows> windows;
  // Attacks guide stretching only. When both maps are the identity no detection is done and the
  // windows are planned with null lists.
  if (clip_warps || plan_warps) {
    auto pair = voice_attack_pair(engine, request, digests, shared_plan, **prepared, *settings,
                                  from, to, windows, cancel);
    if (!pair) return std::unexpected(std::move(pair.error()));
    attacks = std::move(*pair);
  }
  // Already filled only if a preview could reuse a cached record. Planning again here would
  // discard the windows that go with that record's attacks.
  if (!windows) {
    auto planned = voice_clip_windows(request, plan, from, to,
                                      VoicePassAttacks{attacks.plan_pass, attacks.clip_pass},
                                      *settings, cancel);
    if (!planned) return std::unexpected(std::move(planned.error()));
    windows = std::move(*planned);
  }
  return render_voice_stems(engine, *windows, request, **prepared, plan, *settings, cancel);
}

}  // namespace

// Produces the finished stem of one voice extent, from the cache if possible. key_out, when given,
// is written before the PCM lookup, so it is set on a hit as well as on a miss; it stays untouched
// if the call fails earlier.
std::expected<mix_core::MixStem, EngineError> render_clip_voices(
    Engine& engine, const VoiceRenderRequest& request, const VoiceExtent& extent,
    const TrackStemMix& track, const sync_core::CancelToken& cancel, CacheKey* key_out) {
  if (!request.analysis) {
    return std::unexpected(EngineError::invalid_input(std::string(kVoiceNeedsAnalysisText)));
  }
  if (sync_core::is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
  // A reversed extent is refused here because later lengths are unsigned differences, which would
  // wrap to huge values. Equal ends pass this check.
  if (!request.source || !request.clip || extent.to < extent.from) {
    return std::unexpected(EngineError::invalid_input("voice render request is incomplete"));
  }
  auto inputs = voice_input_artifacts(engine.artifacts, request.asset, request, request.analysis,
                                      extent.voice, cancel);
  if (!inputs) return std::unexpected(std::move(inputs.error()));
  auto key = voice_render_key(request, inputs->digests.input, extent.from, extent.to);
  if (!key) return std::unexpected(std::move(key.error()));
  if (key_out != nullptr) *key_out = *key;

  std::shared_ptr<const pcm_core::AudioBuffer> buffer =
      artifact_cache_get_pcm(engine.artifacts.rendered_pcm, *key);
  if (!buffer) {
    std::shared_ptr<const pitch_core::VoicePlan> plan = inputs->plan;
    // The plan is null when the digests came from the cache but the PCM did not, for example when
    // the same voice is asked for with a new window. It is then made from the same request the
    // digests describe.
    if (!plan) {
      auto made = prepare_voice_plan(request, *request.analysis, extent.voice, cancel);
      if (!made) return std::unexpected(std::move(made.error()));
      plan = std::make_shared<const pitch_core::VoicePlan>(std::move(*made));
    }
    auto rendered = render_voice_window(engine, request, plan, inputs->digests,
                                        extent.from, extent.to, cancel);
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    auto shared = std::make_shared<const pcm_core::AudioBuffer>(std::move(*rendered));
    // Called for real renders only, not for cache hits, and before the cancel check, so a render
    // whose result is not stored still counts.
    if (engine.hooks.voice_rendered) engine.hooks.voice_rendered();
    if (!sync_core::is_cancelled(cancel)) {
      artifact_cache_put_pcm(engine.artifacts.rendered_pcm, *key, shared, pcm_charge(*shared));
    }
    buffer = std::move(shared);
  }

  const pitch_core::VoiceSettings& settings = extent.voice.settings;
  const float g = settings.mix.gain * track.fader;
  float fader = g;
  // Keeps the fader within its limit without losing level. A voice gain of 4 and a track fader of
  // 8 give 32: the samples are scaled by 32 / 16 = 2 and the fader is set to 16. The scaled audio
  // goes into a new buffer, because the old one may be shared with the cache under a key that says
  // nothing about gain.
  if (g > kMaxFader) {
    auto scaled = pcm_core::apply_gain(*buffer, g / kMaxFader);
    if (!scaled) return voice_detail::fail(std::move(scaled.error()));
    buffer = std::make_shared<const pcm_core::AudioBuffer>(std::move(*scaled));
    fader = kMaxFader;
  }
  // Voice and track pan add up and are held to full left or right: 0.7 + 0.6 = 1.3 becomes 1.
  const float pan = std::clamp(settings.mix.pan + track.pan, -1.0f, 1.0f);
  // The mix takes signed positions, so a start above the signed 64-bit maximum would turn negative
  // in the cast.
  if (extent.at > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(EngineError::invalid_input(std::string(kMixPositionRangeText)));
  }
  return mix_core::MixStem{std::move(buffer), static_cast<std::int64_t>(extent.at),
                           mix_core::StemMix{fader, pan, false, false}};
}

// Renders the extents in order and appends their stems. running_bytes belongs to the caller and
// carries over between calls, so the ceiling can cover the stems of several clips together. The
// first failure stops the loop, and stems added before it stay in the vector.
std::expected<void, EngineError> render_clip_voice_stems(
    Engine& engine, const VoiceRenderRequest& request, std::span<const VoiceExtent> extents,
    const TrackStemMix& track, std::vector<mix_core::MixStem>& stems,
    std::uint64_t& running_bytes, std::uint64_t ceiling, const sync_core::CancelToken& cancel,
    std::vector<CacheKey>* keys) {
  for (const VoiceExtent& extent : extents) {
    CacheKey key{};
    auto stem = render_clip_voices(engine, request, extent, track, cancel, &key);
    if (!stem) return std::unexpected(std::move(stem.error()));
    // The size is known only once the stem exists, so it is tested after rendering but before the
    // stem is kept.
    if (auto fits = count_pcm_bytes(running_bytes, *stem->buffer, ceiling); !fits) {
      return std::unexpected(std::move(fits.error()));
    }
    stems.push_back(std::move(*stem));
    // Added right after its stem, so keys and stems keep the same order. The key stands for the
    // PCM before gain and pan; a caller comparing mixes by key has to account for those
    // separately.
    if (keys != nullptr) keys->push_back(key);
  }
  return {};
}

}  // namespace merrow_engine
