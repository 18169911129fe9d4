#include "merrow-engine/api/clip_render.hpp"

#include <algorithm>
#include <limits>

#include "merrow-engine/service/artifact_cache.hpp"
#include "merrow-engine/service/render/lead.hpp"
#include "merrow-engine/service/render/window.hpp"

namespace merrow_engine {

std::expected<std::pair<CacheKey, std::optional<CacheKey>>, EngineError> lead_render_key(
    Engine& engine, const ClipRenderRequest& request, const AudioAsset& asset,
    std::uint64_t window_start, std::uint64_t window_end) {
  std::optional<AnalysisDigests> digests;
  if (request.analysis) {
    auto d = memoized_input_digest(engine.artifacts, request.analysis);
    if (!d) return std::unexpected(std::move(d.error()));
    digests = *d;
  }
  const ClipCorrection correction{request.correction.base, request.correction.clip_patch,
                                  request.correction.note_edits,
                                  request.correction.selection_edits};
  const LeadKeyInputs inputs{asset.fingerprint,
                             request.clip.time_map,
                             request.clip.warp_transients,
                             request.notes_digest,
                             request.clip.note_formants,
                             request.clip.target_regions,
                             correction,
                             digests,
                             request.formant,
                             request.render,
                             request.tuning,
                             request.render_source,
                             FrameRange{window_start, window_end}};
  auto key = hash_lead_key(kLeadKeyTag, inputs);
  if (!key) return std::unexpected(EngineError::from(std::move(key.error())));
  std::optional<CacheKey> pitch_digest;
  if (digests) pitch_digest = digests->pitch;
  return std::pair{*key, pitch_digest};
}

namespace {

std::uint64_t sample_slot_charge(const pcm_core::AudioBuffer& pcm) noexcept {
  const std::uint64_t slots = pcm.samples.capacity();
  return slots > std::numeric_limits<std::uint64_t>::max() / 4 ? std::numeric_limits<std::uint64_t>::max()
                                                               : slots * 4;
}

}  // namespace

std::expected<std::optional<RenderedClip>, EngineError> render_clip(
    Engine& engine, const ClipRenderRequest& request, const AudioAsset& asset,
    std::uint64_t clip_start, std::uint64_t clip_end, std::uint64_t range_start,
    std::uint64_t range_end, const sync_core::CancelToken& cancel) {
  const std::uint64_t from = std::max(clip_start, range_start);
  const std::uint64_t to = std::min(clip_end, range_end);
  if (from >= to) return std::optional<RenderedClip>{};
  const std::uint64_t window_start = from - clip_start;
  const std::uint64_t window_end = to - clip_start;

  auto key = lead_render_key(engine, request, asset, window_start, window_end);
  if (!key) return std::unexpected(std::move(key.error()));

  std::shared_ptr<const pcm_core::AudioBuffer> rendered = engine.artifacts.rendered_pcm.get(key->first);
  if (!rendered) {
    LeadRenderRequest lead;
    lead.source = request.source;
    lead.clip = request.clip;
    lead.correction = request.correction;
    lead.analysis = request.analysis;
    lead.tuning = request.tuning;
    lead.formant = request.formant;
    lead.render_source = request.render_source;
    auto plan = build_lead_render_plan(lead, cancel);
    if (!plan) return std::unexpected(std::move(plan.error()));

    const LeadRenderInputs inputs{request.method, request.render.engine,
                                  request.pool != nullptr ? request.pool : &engine.render_pool};
    std::optional<PreparedWindow> prepared_window;
    const LeadRenderContext context{
        *plan, inputs, engine, asset, request.render.quality, request.harmony_preview,
        key->second, cancel,
        [&](std::uint64_t s, std::uint64_t e) {
          return prepare_clip_source(engine, *plan, inputs, asset, s, e, cancel);
        },
        &prepared_window, nullptr};
    auto window = render_clip_window(*plan, request.render.sample_rate, window_start, window_end,
                                     context);
    if (!window) return std::unexpected(std::move(window.error()));

    const std::uint64_t a = window->source_start;
    const std::uint64_t b = window->source_end;
    const std::uint64_t widest = std::max({b - a, window->render_end - window->render_start,
                                           window->requested_frames});
    const std::size_t channels = std::max<std::size_t>(1, request.source->channel_count());
    const pcm_core::u128 bytes = static_cast<pcm_core::u128>(widest) * channels * 4;
    const std::uint64_t ceiling = engine.settings().memory_ceiling_bytes;
    if (bytes > ceiling) return std::unexpected(EngineError::import_limit(bytes, ceiling));

    const auto prepare = [&](std::uint64_t s, std::uint64_t e) {
      return prepare_clip_source(engine, *plan, inputs, asset, s, e, cancel);
    };
    PreparedPcm source_pcm;
    if (!prepared_window || !prepared_window->pcm) {
      auto fresh = prepare(a, b);
      if (!fresh) return std::unexpected(std::move(fresh.error()));
      source_pcm = std::move(*fresh);
    } else if (prepared_window->start <= a && b <= prepared_window->end) {
      auto cut = slice_rendered_window(prepared_window->pcm, prepared_window->start, a, b);
      if (!cut) return std::unexpected(std::move(cut.error()));
      source_pcm = std::move(*cut);
    } else {
      auto joined = render_window_region(
          a, b, CachedWindow{prepared_window->start, prepared_window->end, prepared_window->pcm},
          prepare);
      if (!joined) return std::unexpected(std::move(joined.error()));
      source_pcm = std::move(*joined);
    }
    auto out = render_window_direct(*window, std::move(source_pcm), request.clip.time_map,
                                    *inputs.pool, cancel);
    if (!out) return std::unexpected(std::move(out.error()));
    auto shared = std::make_shared<const pcm_core::AudioBuffer>(std::move(*out));
    if (engine.hooks.clip_window_rendered) engine.hooks.clip_window_rendered();
    if (!is_cancelled(cancel)) {
      engine.artifacts.rendered_pcm.put(key->first, shared, sample_slot_charge(*shared));
    }
    rendered = std::move(shared);
  }
  if (from > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(EngineError::invalid_input(std::string(kMixPositionRangeText)));
  }
  return std::optional<RenderedClip>{RenderedClip{std::move(rendered), static_cast<std::int64_t>(from)}};
}

}  // namespace merrow_engine
