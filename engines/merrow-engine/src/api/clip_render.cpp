/*
 * Renders the corrected lead of a clip to PCM, one window at a time, and keeps the results in the
 * engine's rendered PCM cache under content hashes. A window is keyed either by all of the clip's
 * inputs or, when the time map is the identity, by just the plan content that reaches it, so an
 * edit elsewhere in the clip can leave its key unchanged. Rendering can happen at once, or lazily,
 * where the keys are worked out first and the audio is made per slot on demand. Both ways end in
 * the same planned window render, which fills the cache. Window positions are relative to the clip
 * start until the finished PCM is placed on the timeline.
 */
#include "merrow-engine/api/clip_render.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <string>

#include "merrow-engine/context/artifact_cache.hpp"
#include "merrow-engine/service/render/lead.hpp"
#include "merrow-engine/service/render/mixdown.hpp"
#include "merrow-engine/service/render/window.hpp"
#include "project-core/files/sha256.hpp"
#include "resample-core/stretch/time_map.hpp"

namespace merrow_engine {

namespace {

// The memoised digests of the clip's analysis; none without one.
std::expected<std::optional<AnalysisDigests>, EngineError> clip_analysis_digests(
    Engine& engine, const ClipRenderRequest& request) {
  if (!request.analysis) return std::nullopt;
  auto digests = memoized_input_digest(engine.artifacts, request.analysis);
  if (!digests) return std::unexpected(std::move(digests.error()));
  return *digests;
}

}  // namespace

// Keys a window by every clip-level input, so any edit to the clip changes it. The pitch digest is
// handed back as well because the render needs it, which saves callers a second digest lookup; it
// is empty when the request has no analysis.
std::expected<std::pair<CacheKey, std::optional<CacheKey>>, EngineError> lead_render_key(
    Engine& engine, const ClipRenderRequest& request, const AudioAsset& asset,
    std::uint64_t window_start, std::uint64_t window_end) {
  auto analysed = clip_analysis_digests(engine, request);
  if (!analysed) return std::unexpected(std::move(analysed.error()));
  const std::optional<AnalysisDigests>& digests = *analysed;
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

// Carries over what holds for the whole clip and no window bounds, which is why one plan built
// from it can serve every window of the clip.
LeadRenderRequest lead_request_of(const ClipRenderRequest& request) {
  LeadRenderRequest lead;
  lead.source = request.source;
  lead.clip = request.clip;
  lead.correction = request.correction;
  lead.analysis = request.analysis;
  lead.tuning = request.tuning;
  lead.formant = request.formant;
  lead.render_source = request.render_source;
  return lead;
}

// Renders clip-relative window [window_start, window_end) under `plan`, storing it under
// `key` unless the token is set.
std::expected<std::shared_ptr<const pcm_core::AudioBuffer>, EngineError> render_planned_window(
    Engine& engine, const ClipRenderRequest& request, const AudioAsset& asset,
    const LeadRenderPlan& clip_plan, const std::optional<CacheKey>& pitch_digest,
    const CacheKey& key, std::uint64_t window_start, std::uint64_t window_end,
    const sync_core::CancelToken& cancel) {
  // A window without pitch work of its own is rendered by the plan without it (see
  // lead_window_reach), as its key says.
  std::optional<LeadRenderPlan> unpitched;
  // The same reach test decides the pitched flag in lead_window_key, so key and audio agree on
  // whether pitch work applies. With a warped time map the clip's plan is used as it is.
  if (clip_plan.pitch && resample_core::time_map_is_identity(request.clip.time_map)) {
    auto reach = lead_window_reach(clip_plan, request, window_start, window_end);
    if (!reach) return std::unexpected(std::move(reach.error()));
    if (!reach->pitched) {
      // A copy of the plan with only the pitch part emptied; gain, note regions and formant work
      // still apply to the window.
      unpitched = LeadRenderPlan{clip_plan.gain,   clip_plan.note_regions, clip_plan.formant_settings,
                                 clip_plan.formant, std::nullopt,          clip_plan.request,
                                 clip_plan.rate};
    }
  }
  const LeadRenderPlan& plan = unpitched ? *unpitched : clip_plan;
  const LeadRenderInputs inputs{request.method, request.render.engine,
                                request.pool != nullptr ? request.pool : &engine.render_pool};
  // Used twice: by the window render through the context, and below for source frames that are
  // still lacking. It captures the chosen plan, so both uses prepare the source the same way.
  const auto prepare = [&](std::uint64_t s, std::uint64_t e) {
    return prepare_clip_source(engine, plan, inputs, asset, s, e, cancel);
  };
  // The context carries the address of this variable, so source prepared while the window is
  // worked out can be reused below instead of being prepared again. It must outlive the context.
  std::optional<PreparedWindow> prepared_window;
  const LeadRenderContext context{plan, inputs, engine, asset, request.render.quality,
                                  request.harmony_preview, pitch_digest, cancel, prepare,
                                  &prepared_window, nullptr};
  auto window = render_clip_window(plan, request.render.sample_rate, window_start, window_end,
                                   context);
  if (!window) return std::unexpected(std::move(window.error()));

  const std::uint64_t a = window->source_start;
  const std::uint64_t b = window->source_end;
  // The ceiling is tested against the largest of the three spans, since stretching can make the
  // source, the rendered range and the requested output differ in length. For spans of 900, 1200
  // and 1000 frames the test uses 1200.
  const std::uint64_t widest = std::max({b - a, window->render_end - window->render_start,
                                         window->requested_frames});
  // At least one channel is counted, so a source reporting zero channels cannot bring the estimate
  // down to nothing.
  const std::size_t channels = std::max<std::size_t>(1, request.source->channel_count());
  if (auto fits = check_pcm_ceiling(widest, channels, engine.settings().memory_ceiling_bytes);
      !fits) {
    return std::unexpected(std::move(fits.error()));
  }

  PreparedPcm source_pcm;
  // Three cases for the source range [a, b). With nothing prepared, all of it is prepared now.
  // With [100, 500) prepared, a request for [150, 400) is cut out of it, while [50, 400) takes the
  // joining path, which gets the prepared part along with the means to prepare the rest.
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
  // Fires once for each window really rendered, cancelled ones included. Cache hits never get
  // here.
  if (engine.hooks.clip_window_rendered) engine.hooks.clip_window_rendered();
  // The token is read again after the render, so a buffer finished under a set token is still
  // returned to the caller but not offered to later requests.
  if (!is_cancelled(cancel)) {
    engine.artifacts.rendered_pcm.put(key, shared, pcm_charge(*shared));
  }
  return shared;
}

// Mix positions are signed, so a start above the int64 maximum is refused before the cast rather
// than turned into a negative position.
std::expected<RenderedClip, EngineError> placed(std::shared_ptr<const pcm_core::AudioBuffer> pcm,
                                                std::uint64_t from, const CacheKey& key) {
  if (from > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(EngineError::invalid_input(std::string(kMixPositionRangeText)));
  }
  return RenderedClip{std::move(pcm), static_cast<std::int64_t>(from), key};
}

}  // namespace

// Renders the overlap of the clip with the range as a single window. A clip at [1000, 5000) and a
// range of [0, 2000) give from 1000 and to 2000, hence the window [0, 1000) placed at 1000. No
// overlap is not an error: the result is then an empty optional.
std::expected<std::optional<RenderedClip>, EngineError> render_clip(
    Engine& engine, const ClipRenderRequest& request, const AudioAsset& asset,
    std::uint64_t clip_start, std::uint64_t clip_end, std::uint64_t range_start,
    std::uint64_t range_end, const sync_core::CancelToken& cancel) {
  const std::uint64_t from = std::max(clip_start, range_start);
  const std::uint64_t to = std::min(clip_end, range_end);
  if (from >= to) return std::optional<RenderedClip>{};
  // Safe from unsigned wrap because from is at least clip_start and to is greater than from.
  const std::uint64_t window_start = from - clip_start;
  const std::uint64_t window_end = to - clip_start;

  auto key = lead_render_key(engine, request, asset, window_start, window_end);
  if (!key) return std::unexpected(std::move(key.error()));

  // The key needs no plan, so a hit skips building one altogether.
  std::shared_ptr<const pcm_core::AudioBuffer> rendered = engine.artifacts.rendered_pcm.get(key->first);
  if (!rendered) {
    auto plan = build_lead_render_plan(lead_request_of(request), cancel);
    if (!plan) return std::unexpected(std::move(plan.error()));
    auto made = render_planned_window(engine, request, asset, *plan, key->second, key->first,
                                      window_start, window_end, cancel);
    if (!made) return std::unexpected(std::move(made.error()));
    rendered = std::move(*made);
  }
  auto out = placed(std::move(rendered), from, key->first);
  if (!out) return std::unexpected(std::move(out.error()));
  return std::optional<RenderedClip>{std::move(*out)};
}

namespace {

// Hashes the bytes as they lie in memory, so digests depend on the host's byte order and on the
// exact width of the type passed.
void feed(project_core::Sha256& sha, const void* data, std::size_t size) {
  sha.update({static_cast<const std::uint8_t*>(data), size});
}
// Meant for plain values without padding, as padding bytes would make equal values hash
// differently. The callers here pass fixed-width integers.
template <typename T>
void feed_value(project_core::Sha256& sha, const T& value) {
  feed(sha, &value, sizeof(value));
}
void feed_float(project_core::Sha256& sha, float value) {
  feed_value(sha, std::bit_cast<std::uint32_t>(value));
}

// [a, b) widened to the contour points a pitch inside it is interpolated from.
void widen_to_neighbours(const pitch_core::PitchContour& contour, std::uint64_t& a, std::uint64_t& b) {
  // Needs points sorted by source position. With points at 0, 100, 200 and 300, the range [150,
  // 220) becomes [100, 301): the last point before the start, and the first at or after the end.
  // The end is exclusive, hence the + 1 to take that point in. Where no such neighbour exists,
  // that side stays as it was.
  const auto& p = contour.points;
  const auto at = [&](std::uint64_t frame) {
    return static_cast<std::size_t>(
        std::lower_bound(p.begin(), p.end(), frame,
                         [](const pitch_core::ContourPoint& c, std::uint64_t f) {
                           return c.source_position < f;
                         }) -
        p.begin());
  };
  const std::size_t i = at(a);
  if (i > 0) a = p[i - 1].source_position;
  const std::size_t j = at(b);
  if (j < p.size()) b = std::max(b, p[j].source_position + 1);
}

// Whether the corrected curve departs from the detected one at a point of [a, b) (a point
// the detected contour lacks counts as departing).
bool corrected_departs(const LeadPitchPlan& pitch, std::uint64_t a, std::uint64_t b) {
  // Both contours must be sorted by source position, as each is searched by bisection. The walk
  // goes over the corrected points and looks up each one's detected partner at exactly the same
  // frame.
  const auto& source = pitch.source.points;
  const auto& corrected = pitch.corrected.points;
  const auto first = std::lower_bound(corrected.begin(), corrected.end(), a,
                                      [](const pitch_core::ContourPoint& c, std::uint64_t f) {
                                        return c.source_position < f;
                                      });
  for (auto it = first; it != corrected.end() && it->source_position < b; ++it) {
    const auto at = std::lower_bound(source.begin(), source.end(), it->source_position,
                                     [](const pitch_core::ContourPoint& c, std::uint64_t f) {
                                       return c.source_position < f;
                                     });
    if (at == source.end() || at->source_position != it->source_position) return true;
    // A point that has a pitch on one side and none on the other is a departure, even though there
    // are no two values to compare.
    if (at->pitch.has_value() != it->pitch.has_value()) return true;
    // Compared bit for bit without tolerance: a window counts as untouched only when its pitches
    // are exactly the detected ones.
    if (at->pitch && std::bit_cast<std::uint32_t>(*at->pitch) != std::bit_cast<std::uint32_t>(*it->pitch)) return true;
  }
  return false;
}

}  // namespace

// Finds the source frames that can influence a window and whether pitch work applies there. Both
// the window key and the render rely on this answer, so a change here changes what is cached and
// what is rendered together. If the range were too narrow, an edit just outside it could alter the
// audio without altering the key.
std::expected<LeadWindowReach, EngineError> lead_window_reach(const LeadRenderPlan& plan,
                                                              const ClipRenderRequest& request,
                                                              std::uint64_t window_start,
                                                              std::uint64_t window_end) {
  // The window's source frames: the rate mapping's support, then the formant context.
  auto mapped = map_window_request(plan.rate, request.clip.time_map,
                                   WindowRequest{request.render.sample_rate, window_start, window_end});
  if (!mapped) return std::unexpected(std::move(mapped.error()));
  auto widened = widen_for_formant(plan, mapped->render_start, mapped->render_end);
  if (!widened) return std::unexpected(std::move(widened.error()));
  // Grains and gain edges reach a little past the frames they touch. A window is
  // synthesised from its own prepared range, so pulses start afresh in every window and a
  // target further away cannot move them.
  const std::uint64_t margin = std::max<std::uint64_t>(1, plan.rate / 20);
  const auto with_margin = [margin](std::uint64_t& a, std::uint64_t& b) {
    // Saturates at both ends instead of wrapping. At a margin of 2400, [1000, 20000) becomes [0,
    // 22400); an end too close to the 64-bit maximum is left alone.
    a = a > margin ? a - margin : 0;
    b = b > std::numeric_limits<std::uint64_t>::max() - margin ? b : b + margin;
  };
  LeadWindowReach out{widened->first, widened->second, false};
  if (plan.pitch) {
    // Worked on copies, so that if the window turns out to need no pitch work, the returned range
    // has not been stretched to distant contour points.
    std::uint64_t a = out.start;
    std::uint64_t b = out.end;
    widen_to_neighbours(plan.pitch->corrected, a, b);
    with_margin(a, b);
    // A window the correction leaves as it was detected (an edit elsewhere turned the
    // clip's pitch work on) is rendered as without it, the same samples as before the edit.
    if (corrected_departs(*plan.pitch, a, b)) return LeadWindowReach{a, b, true};
  }
  // Reached both by plans without pitch and by windows whose curve is unchanged, so the two get
  // the same range and, later, the same flag.
  with_margin(out.start, out.end);
  return out;
}

// Builds the key in three steps: a digest of the clip-wide inputs, a digest of the plan content
// within reach of the window, and a final digest over both plus the range. The plan passed in must
// come from the same request, since note-level edits are seen only through it.
std::expected<CacheKey, EngineError> lead_window_key(Engine& engine,
                                                     const ClipRenderRequest& request,
                                                     const AudioAsset& asset,
                                                     const LeadRenderPlan& plan,
                                                     std::uint64_t window_start,
                                                     std::uint64_t window_end) {
  auto analysed = clip_analysis_digests(engine, request);
  if (!analysed) return std::unexpected(std::move(analysed.error()));
  const std::optional<AnalysisDigests>& digests = *analysed;
  // What holds for the whole clip; the note-level inputs reach the window through the plan.
  const ClipCorrection correction{request.correction.base, request.correction.clip_patch, {}, {}};
  // The empty entries stand where lead_render_key puts the notes digest, note formants and target
  // regions. Filling them in would change every window's key on any note edit. The analysis
  // digests stay in, so a new analysis does renew all the keys.
  const LeadKeyInputs inputs{asset.fingerprint,
                             request.clip.time_map,
                             request.clip.warp_transients,
                             std::nullopt,
                             {},
                             {},
                             correction,
                             digests,
                             request.formant,
                             request.render,
                             request.tuning,
                             request.render_source,
                             FrameRange{window_start, window_end}};
  auto base = hash_lead_key(kLeadWindowKeyTag, inputs);
  if (!base) return std::unexpected(EngineError::from(std::move(base.error())));

  auto reach = lead_window_reach(plan, request, window_start, window_end);
  if (!reach) return std::unexpected(std::move(reach.error()));
  const std::uint64_t a = reach->start;
  const std::uint64_t b = reach->end;
  const bool pitched = reach->pitched;

  project_core::Sha256 content;
  // Bit 0 marks pitch work and bit 1 formant work, so a window with both hashes 3. The order of
  // everything fed from here on is part of the key: moving a line gives every window a new one.
  const std::uint8_t flags = static_cast<std::uint8_t>((pitched ? 1 : 0) | (plan.formant ? 2 : 0));
  feed_value(content, flags);
  feed_value(content, a);
  feed_value(content, b);
  feed_float(content, plan.formant_settings.shift_semitones);
  feed_float(content, plan.formant_settings.preserve);
  feed_float(content, plan.formant_settings.pitch_envelope_shift_semitones);
  // Curve points count only where pitch work applies. An edit that switches on the clip's pitch
  // elsewhere therefore adds nothing to this window's digest.
  if (pitched) {
    for (const auto& point : plan.pitch->corrected.points) {
      if (point.source_position < a || point.source_position >= b) continue;
      feed_value(content, point.source_position);
      // The presence byte keeps a point without pitch apart from one whose pitch is 0, since both
      // hash 0.0 as their value.
      feed_value(content, static_cast<std::uint8_t>(point.pitch ? 1 : 0));
      feed_float(content, point.pitch.value_or(0.0f));
    }
  }
  // Segments that merely touch the range are left out, as ends are exclusive. One that overlaps is
  // hashed with its full bounds, so moving its far end renews the key even when that end lies
  // outside the window.
  for (const auto& g : plan.gain.segments) {
    if (g.end <= a || g.start >= b) continue;
    feed_value(content, g.start);
    feed_value(content, g.end);
    feed_float(content, g.gain);
  }
  // Same overlap rule as for the gain segments, here with the formant values of each note region.
  for (const auto& r : plan.note_regions) {
    if (r.end <= a || r.start >= b) continue;
    feed_value(content, r.start);
    feed_value(content, r.end);
    feed_float(content, r.value.shift_semitones);
    feed_float(content, r.value.preserve);
    feed_float(content, r.value.pitch_envelope_shift_semitones);
  }
  auto content_digest = content.finish();
  if (!content_digest) return std::unexpected(EngineError::from(std::move(content_digest.error())));

  // ["merrow/lead-window-v11",[base],[a,b],[content]] as compact JSON.
  std::string text = "[\"";
  text += kLeadWindowKeyTag;
  text += "\",";
  // Writes a digest as a list of decimal byte values, so bytes 0, 17 and 255 appear as 0,17,255
  // between brackets.
  const auto digest_text = [&](const CacheKey& d) {
    text += '[';
    for (std::size_t i = 0; i < d.size(); ++i) {
      if (i != 0) text += ',';
      text += std::to_string(d[i]);
    }
    text += ']';
  };
  digest_text(*base);
  text += ",[" + std::to_string(a) + "," + std::to_string(b) + "],";
  digest_text(*content_digest);
  text += ']';
  auto key = project_core::sha256_digest(
      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  if (!key) return std::unexpected(EngineError::from(std::move(key.error())));
  return *key;
}

// Splits the overlap of clip and range into cells and returns them in timeline order, each already
// placed. An error or a set token gives up the whole list, though cells rendered before that have
// already been put in the cache.
std::expected<std::vector<RenderedClip>, EngineError> render_clip_windows(
    Engine& engine, const ClipRenderRequest& request, const AudioAsset& asset,
    std::uint64_t clip_start, std::uint64_t clip_end, std::uint64_t range_start,
    std::uint64_t range_end, std::uint64_t window_frames, const sync_core::CancelToken& cancel) {
  std::vector<RenderedClip> out;
  const std::uint64_t from = std::max(clip_start, range_start);
  const std::uint64_t to = std::min(clip_end, range_end);
  if (from >= to) return out;
  // A window size of zero becomes one frame; the grid arithmetic below divides by it.
  const std::uint64_t cell = std::max<std::uint64_t>(1, window_frames);
  const std::uint64_t first = from - clip_start;
  const std::uint64_t last = to - clip_start;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> cells;
  for (std::uint64_t s = first; s < last;) {
    // Cell edges are multiples of the cell size counted from the clip start, not from the range.
    // With cells of 1000, the span 1500 to 3200 gives [1500, 2000), [2000, 3000) and [3000, 3200).
    // Full cells thus keep the same bounds, and so can keep the same key, when the range moves.
    const std::uint64_t grid_end = (s / cell + 1) * cell;
    const std::uint64_t e = std::min(grid_end, last);
    cells.emplace_back(s, e);
    s = e;
  }

  // With a warped time map each cell goes through render_clip, which keys it by all the clip's
  // inputs and builds a plan for every cell not in the cache.
  if (!resample_core::time_map_is_identity(request.clip.time_map)) {
    for (const auto& [s, e] : cells) {
      if (is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
      auto one = render_clip(engine, request, asset, clip_start, clip_end, clip_start + s,
                             clip_start + e, cancel);
      if (!one) return std::unexpected(std::move(one.error()));
      if (*one) out.push_back(std::move(**one));
    }
    return out;
  }

  // One plan serves all the cells. It is built even if every cell is cached, because the window
  // keys are derived from it.
  auto plan = build_lead_render_plan(lead_request_of(request), cancel);
  if (!plan) return std::unexpected(std::move(plan.error()));
  auto analysed = clip_analysis_digests(engine, request);
  if (!analysed) return std::unexpected(std::move(analysed.error()));
  std::optional<CacheKey> pitch_digest;
  if (*analysed) pitch_digest = (*analysed)->pitch;
  for (const auto& [s, e] : cells) {
    if (is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
    auto key = lead_window_key(engine, request, asset, *plan, s, e);
    if (!key) return std::unexpected(std::move(key.error()));
    std::shared_ptr<const pcm_core::AudioBuffer> pcm = engine.artifacts.rendered_pcm.get(*key);
    if (!pcm) {
      auto made = render_planned_window(engine, request, asset, *plan, pitch_digest, *key, s, e,
                                        cancel);
      if (!made) return std::unexpected(std::move(made.error()));
      pcm = std::move(*made);
    }
    auto one = placed(std::move(pcm), clip_start + s, *key);
    if (!one) return std::unexpected(std::move(one.error()));
    out.push_back(std::move(*one));
  }
  return out;
}

// Everything a later render needs, held by value, so that slots can still be rendered after the
// request and asset passed to lazy_lead_windows are gone.
struct LazyLeadWindows {
  ClipRenderRequest request;
  AudioAsset asset;
  LeadRenderPlan plan;
  std::optional<CacheKey> pitch_digest;
};

// Works out the slots without rendering audio. An empty optional means the time map is warped and
// the caller must render another way; a value with no slots means the clip and range do not
// overlap.
std::expected<std::optional<LazyLead>, EngineError> lazy_lead_windows(
    Engine& engine, const ClipRenderRequest& request, const AudioAsset& asset,
    std::uint64_t clip_start, std::uint64_t clip_end, std::uint64_t range_start,
    std::uint64_t range_end, std::uint64_t window_frames, const sync_core::CancelToken& cancel) {
  if (!resample_core::time_map_is_identity(request.clip.time_map)) return std::nullopt;
  if (clip_start > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(EngineError::invalid_input(std::string(kMixPositionRangeText)));
  }
  auto plan = build_lead_render_plan(lead_request_of(request), cancel);
  if (!plan) return std::unexpected(std::move(plan.error()));
  auto analysed = clip_analysis_digests(engine, request);
  if (!analysed) return std::unexpected(std::move(analysed.error()));
  // Created before the keys so that they are computed from the very plan the later renders will
  // use.
  auto windows = std::make_shared<LazyLeadWindows>(LazyLeadWindows{request, asset, std::move(*plan), std::nullopt});
  if (*analysed) windows->pitch_digest = (*analysed)->pitch;
  LazyLead out;
  const std::uint64_t from = std::max(clip_start, range_start);
  const std::uint64_t to = std::min(clip_end, range_end);
  const std::uint64_t cell = std::max<std::uint64_t>(1, window_frames);
  // Without an overlap both s and last are 0 and the loop does not run, which also avoids an
  // unsigned subtraction below zero. The cells follow the same grid from the clip start as in
  // render_clip_windows, so equal cells get equal keys on both routes.
  for (std::uint64_t s = from < to ? from - clip_start : 0, last = from < to ? to - clip_start : 0; s < last;) {
    if (is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
    const std::uint64_t e = std::min((s / cell + 1) * cell, last);
    auto key = lead_window_key(engine, request, asset, windows->plan, s, e);
    if (!key) return std::unexpected(std::move(key.error()));
    out.slots.push_back(LeadWindowSlot{*key, static_cast<std::int64_t>(clip_start + s), s, e});
    s = e;
  }
  out.windows = std::move(windows);
  return std::optional<LazyLead>{std::move(out)};
}

// The slot must come from the same LazyLead as the windows, since its key describes that plan over
// exactly those bounds; a mismatch would store audio under the wrong key.
std::expected<std::shared_ptr<const pcm_core::AudioBuffer>, EngineError> render_lazy_lead_window(
    Engine& engine, const LazyLeadWindows& windows, const LeadWindowSlot& slot,
    const sync_core::CancelToken& cancel) {
  // Looked up at render time rather than when the slots are made, so a window rendered in the
  // meantime by another route is picked up.
  if (auto hit = engine.artifacts.rendered_pcm.get(slot.key)) return hit;
  return render_planned_window(engine, windows.request, windows.asset, windows.plan, windows.pitch_digest,
                               slot.key, slot.start, slot.end, cancel);
}

}  // namespace merrow_engine
