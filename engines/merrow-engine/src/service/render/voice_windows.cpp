/*
 * Works out which stem frames a requested stretch of harmony voice audio needs, renders that
 * audio, and keeps the attack lists that guide its time stretching. Audio passes through up to
 * three stages: stem to voice axis by the plan's timing map, voice axis to clip axis by the clip's
 * map, then conversion to the output rate. Planning walks this chain backwards, from the wanted
 * frames to the stem, and rendering pulls along the same chain, so the render must be given the
 * windows that were planned for it. A cached record supplies attacks, and it is reused only where
 * the changed ranges cannot affect the result; otherwise pages of it, or the whole stem, are
 * analysed again.
 */
#include "merrow-engine/service/render/voice_windows.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "domain/range_union.hpp"
#include "merrow-engine/service/render/window.hpp"
#include "pcm-core/numeric.hpp"
#include "pcm-core/regions.hpp"
#include "pitch-core/voices/voice_pitch_changes.hpp"
#include "pitch-core/voices/voice_stem.hpp"
#include "resample-core/resample/window.hpp"
#include "resample-core/stretch/stretch_signal.hpp"
#include "service/render/voice_stretch.hpp"

namespace merrow_engine {
namespace {

// A list that was never made costs nothing, so a record without stretched attacks can still be
// sized.
std::uint64_t list_size(const AttackList* list) noexcept {
  return list == nullptr ? 0 : attack_list_charge(*list);
}

// Attacks of a whole stem, from fresh pages when `paged`, else by one-shot detection.
std::expected<std::pair<std::optional<resample_core::StretchProfile>, AttackList>, EngineError>
analyse_whole(const pcm_core::AudioBuffer& pcm, bool paged, const sync_core::CancelToken& cancel) {
  // Holds the token by reference, so the callback is only good for the calls made in this scope.
  const auto check = [&cancel] { return sync_core::is_cancelled(cancel); };
  auto view = resample_core::make_signal_view(pcm, pcm.sample_rate);
  if (!view) return voice_detail::stretch_failure(std::move(view.error()));
  // Without pages the returned profile is empty, so nothing is kept that a later edit could
  // refresh piece by piece.
  if (!paged) {
    auto attacks = resample_core::detect_attacks(*view, resample_core::CancelCheck(check));
    if (!attacks) return voice_detail::stretch_failure(std::move(attacks.error()));
    return std::pair{std::optional<resample_core::StretchProfile>{}, std::move(*attacks)};
  }
  auto profile = resample_core::build_stretch_profile(*view, resample_core::CancelCheck(check));
  if (!profile) return voice_detail::stretch_failure(std::move(profile.error()));
  // Attacks are read out of the pages, not detected separately, so a full analysis and a later
  // page refresh obtain their lists by the same route.
  auto attacks = resample_core::stretch_profile_pages(*profile, resample_core::CancelCheck(check));
  if (!attacks) return voice_detail::stretch_failure(std::move(attacks.error()));
  return std::pair{std::optional<resample_core::StretchProfile>(std::move(*profile)),
                   std::move(*attacks)};
}

// The two belong together: the attacks are either read from this profile or are the kept list when
// no page changed.
struct RefreshedPages {
  resample_core::StretchProfile profile;
  std::shared_ptr<const AttackList> attacks;
};

// `profile` with each of `pages` profiled again from `render(start, end)`. The attacks are
// read from the pages again when any page changed, else `kept` still holds.
template <class Render>
std::expected<RefreshedPages, EngineError> refresh_pages(
    resample_core::StretchProfile profile, std::span<const pitch_core::SourceSpan> pages,
    const Render& render, std::shared_ptr<const AttackList> kept,
    const sync_core::CancelToken& cancel) {
  const auto check = [&cancel] { return sync_core::is_cancelled(cancel); };
  // Each range is profiled on top of the previous result, so the final profile holds every
  // refreshed page. The profile is this function's own copy, so an error or cancellation halfway
  // leaves the caller's record as it was.
  for (const auto& range : pages) {
    auto pcm = render(range.start, range.end);
    if (!pcm) return std::unexpected(std::move(pcm.error()));
    auto next = resample_core::profile_pages_for_range(profile, range.start, range.end, *pcm,
                                                       resample_core::CancelCheck(check));
    if (!next) return voice_detail::stretch_failure(std::move(next.error()));
    profile = std::move(*next);
  }
  // With nothing refreshed the old list is handed back by pointer, sharing it with the record
  // instead of building an equal one.
  if (pages.empty()) return RefreshedPages{std::move(profile), std::move(kept)};
  auto attacks = resample_core::stretch_profile_pages(profile, resample_core::CancelCheck(check));
  if (!attacks) return voice_detail::stretch_failure(std::move(attacks.error()));
  return RefreshedPages{std::move(profile),
                        std::make_shared<const AttackList>(std::move(*attacks))};
}

}  // namespace

// Memory charge of a cached record: its plan, both page profiles and both attack lists. Every
// addition saturates, because a wrapped sum would make a huge record look tiny.
std::uint64_t voice_plan_size(const TimedVoicePlan& record) noexcept {
  std::uint64_t bytes = record.plan ? pitch_core::voice_plan_size(*record.plan) : 0;
  bytes = pcm_core::saturating_add(bytes, resample_core::stretch_profile_size(record.pages));
  if (record.stretched_pages) {
    bytes = pcm_core::saturating_add(bytes,
                                     resample_core::stretch_profile_size(*record.stretched_pages));
  }
  bytes = pcm_core::saturating_add(bytes, list_size(record.attacks.get()));
  bytes = pcm_core::saturating_add(bytes, list_size(record.stretched_attacks.get()));
  return pcm_core::saturating_add<std::uint64_t>(bytes, 120);
}

// Gain curve that mutes the ranges removed_note_ranges reports for the clip's own notes against
// the detected ones. Either side may be null, when the clip has no edited notes or the request
// carries no analysis.
GainCurve voice_silenced_notes(const VoiceRenderRequest& request) {
  const pitch_core::NoteSequence* own = request.clip->notes ? &*request.clip->notes : nullptr;
  const pitch_core::NoteSequence* detected = request.analysis ? &request.analysis->notes : nullptr;
  GainCurve curve;
  for (const FrameSpan& r : removed_note_ranges(own, detected)) {
    // Reversed ranges are dropped, while a zero-length one such as 500 to 500 still gets a
    // segment.
    if (r.start <= r.end) curve.segments.push_back(GainSegment{r.start, r.end, 0.0f});
  }
  // Puts segments in order of start; those with equal starts keep the order in which they were
  // reported.
  std::stable_sort(curve.segments.begin(), curve.segments.end(),
                   [](const GainSegment& a, const GainSegment& b) { return a.start < b.start; });
  return curve;
}

// Stem ranges that may sound different under the new plan and silenced curve than under the
// record. Pitch changes come first and gain changes are appended, so the result is neither sorted
// nor merged; union_voice_pages takes it in that form.
std::expected<std::vector<pitch_core::SourceSpan>, EngineError> voice_pitch_changes(
    const TimedVoicePlan& record, const PreparedSource& source, const pitch_core::VoicePlan& plan,
    const GainCurve& silenced) {
  // With no earlier plan to compare against, the whole profiled length counts as changed.
  if (!record.plan) return std::vector<pitch_core::SourceSpan>{{0, record.pages.length}};
  auto changes = pitch_core::plan_voice_pitch_changes(source.source, *record.plan, plan);
  if (!changes) return voice_detail::harmony_failure(std::move(changes.error()));
  // The plan comparison is not given the silenced curves, so a difference in muting has to be
  // added here.
  for (const FrameSpan& r : gain_curve_changes(record.silenced, silenced)) {
    changes->push_back({r.start, r.end});
  }
  return std::move(*changes);
}

// Plans a window from the output back to the stem. With equal rates, two identity maps and a
// 1500-frame stem, a request for 1000 to 2000 gives clip and voice passes of 1000 to 2000, and a
// processing range that starts from 1000 to 1500 before alignment.
std::expected<VoiceWindows, EngineError> voice_clip_windows(
    const VoiceRenderRequest& request, const pitch_core::VoicePlan& plan, std::uint64_t from,
    std::uint64_t to, const VoicePassAttacks& attacks, const resample_core::WsolaSettings& settings,
    const sync_core::CancelToken& cancel, std::uint64_t* marks, bool clip_pass_on_stretched) {
  const std::uint32_t rate = request.asset.sample_rate;
  const std::uint32_t out_rate = request.render.sample_rate;
  const resample_core::TimeMap& clip_map = request.clip->time_map;
  // Must come before the subtraction below, since these counts are unsigned and a reversed window
  // would wrap to a huge length.
  if (auto ordered = check_ordered_window(from, to); !ordered) {
    return std::unexpected(std::move(ordered.error()));
  }
  VoiceWindows windows;
  windows.start = from;
  windows.end = to;
  windows.requested_frames = to - from;
  // The request counts frames at the output rate while the time maps count them at the asset's
  // rate. From here start and end are asset-rate frames, and requested_frames keeps the output
  // count.
  if (out_rate != rate) {
    auto planned = resample_core::rescale_window_to_rate(
        rate, resample_core::time_map_render_end(clip_map), out_rate, from, to);
    if (!planned) return voice_detail::fail(std::move(planned.error()));
    windows.resampling = *planned;
    windows.start = planned->clamped_input_start;
    windows.end = planned->clamped_input_end;
  }
  std::uint64_t* stem_mark = marks;
  // When the clip pass follows the stretched list its reach is on another axis and needs its own
  // slot, so marks must then point to two values. Otherwise both passes raise the same slot.
  std::uint64_t* clip_mark = marks == nullptr ? nullptr : clip_pass_on_stretched ? marks + 1 : marks;

  // The clip pass is planned first because its source range is the range the plan's pass has to
  // produce.
  auto clip = voice_detail::plan_voice_pass(clip_map, attacks.clip_pass, windows.start, windows.end,
                                            settings, cancel, clip_mark);
  if (!clip) return std::unexpected(std::move(clip.error()));
  windows.clip = std::move(*clip);
  const std::uint64_t stem_frames = resample_core::time_map_source_end(plan.timing);
  // An empty range clamped to the stem, so the early return below still leaves a valid value here.
  windows.processing = {std::min(windows.start, stem_frames), std::min(windows.start, stem_frames)};
  // Attacks without a stretch mean the window starts at or past the end of the clip's map. The
  // voice pass stays unset, which is fine because render_voice_pass then returns silence without
  // fetching.
  if (windows.clip.attacks != nullptr && !windows.clip.stretched) return windows;  // silence

  auto voice =
      voice_detail::plan_voice_pass(plan.timing, attacks.plan_pass, windows.clip.source_start,
                                    windows.clip.source_end, settings, cancel, stem_mark);
  if (!voice) return std::unexpected(std::move(voice.error()));
  windows.voice = std::move(*voice);
  // Clamps to the real stem. For 1000 stem frames, a source range of 900 to 1200 becomes 900 to
  // 1000, and 1200 to 1300 becomes the empty 1000 to 1000, which skips alignment.
  const std::uint64_t s = std::min(windows.voice->source_start, stem_frames);
  const std::uint64_t e = std::min(windows.voice->source_end, stem_frames);
  windows.processing = {s, std::max(s, e)};
  if (s < e) {
    auto aligned = pitch_core::voice_render_window(plan, pitch_core::SourceSpan{s, e});
    if (!aligned) return voice_detail::harmony_failure(std::move(aligned.error()));
    windows.processing = *aligned;
  }
  return windows;
}

// Renders planned windows by pulling: the clip pass fetches from voice_axis, which renders the
// plan's pass, which fetches from stem. Rate conversion, if planned, comes last.
std::expected<pcm_core::AudioBuffer, EngineError> render_voice_stems(
    Engine& engine, const VoiceWindows& windows, const VoiceRenderRequest& request,
    const PreparedSource& source, const pitch_core::VoicePlan& plan,
    const resample_core::WsolaSettings& settings, const sync_core::CancelToken& cancel) {
  const std::size_t channels = request.source->channel_count();
  const std::uint64_t ceiling = engine.settings().memory_ceiling_bytes;
  // Conversion can grow or shrink the frame count, so the larger side is checked. Going from 96000
  // to 48000, for instance, the input is about twice the output.
  auto fits = check_pcm_ceiling(std::max(windows.end - windows.start, windows.requested_frames),
                                channels, ceiling);
  if (!fits) return std::unexpected(std::move(fits.error()));

  const std::uint64_t stem_frames = resample_core::time_map_source_end(plan.timing);
  const auto stem = [&](std::uint64_t s,
                        std::uint64_t e) -> std::expected<pcm_core::AudioBuffer, EngineError> {
    // A stretch may read a longer source range than it produces, so each fetch is checked again on
    // its own size.
    auto fit = check_pcm_ceiling(e - s, channels, ceiling);
    if (!fit) return std::unexpected(std::move(fit.error()));
    // Only frames inside the stem are rendered. With 1000 stem frames, a fetch of 900 to 1200
    // renders 100 frames and pads 200 silent ones, so the caller gets the length it asked for.
    const std::uint64_t have = std::min(e, stem_frames);
    if (s >= have) return voice_detail::silence_like(*request.source, e - s);
    auto out = render_voice_stem_window(engine.render_pool, request, source, plan, s, have, cancel);
    if (!out) return out;
    voice_detail::pad_frames(*out, e - s);
    return out;
  };
  // The clip pass asks for exactly the range the plan's pass was planned for.
  const auto voice_axis = [&](std::uint64_t s,
                              std::uint64_t e) -> std::expected<pcm_core::AudioBuffer, EngineError> {
    // The clip pass fetches its own range on the identity path and its support range when
    // stretched; both were stored as the source range from which the voice pass was planned.
    // Windows that do not match are refused instead of yielding audio from the wrong place.
    if (!windows.voice || windows.voice->start != s || windows.voice->end != e) {
      return std::unexpected(EngineError::invalid_input(std::string(kOrderedClipWindowText)));
    }
    return voice_detail::render_voice_pass(*windows.voice, settings, *request.source,
                                           engine.render_pool, stem, cancel);
  };
  auto on_clip = voice_detail::render_voice_pass(windows.clip, settings, *request.source,
                                                 engine.render_pool, voice_axis, cancel);
  if (!on_clip) return on_clip;
  if (!windows.resampling) return on_clip;
  // The window's start tells the converter where the first frame of this partial buffer lies on
  // the asset-rate axis.
  auto converted = resample_core::resample_window(*windows.resampling, *on_clip, windows.start, cancel);
  if (!converted) {
    // Cancellation is turned into the engine's own cancelled error, so callers can tell it from a
    // failed conversion.
    if (converted.error().kind == resample_core::ResampleWindowErrorKind::Cancelled) {
      return std::unexpected(EngineError::cancelled());
    }
    return voice_detail::fail(std::move(converted.error()));
  }
  return voice_detail::interleaved(std::move(*converted));
}

// Decides whether the cached attack lists still hold for this window, and returns its plan if so.
// An empty answer is not an error: it means the record cannot serve the window. The checks go from
// cheap comparisons to full stretch planning.
std::expected<std::optional<VoiceWindows>, EngineError> voice_window_render(
    const TimedVoicePlan& cached, const VoiceRenderRequest& request,
    const pitch_core::VoicePlan& plan, std::span<const pitch_core::SourceSpan> dirty,
    std::uint64_t from, std::uint64_t to, const resample_core::WsolaSettings& settings,
    const sync_core::CancelToken& cancel) {
  using Answer = std::optional<VoiceWindows>;
  const auto check = [&cancel] { return sync_core::is_cancelled(cancel); };
  const resample_core::TimeMap& clip_map = request.clip->time_map;
  const bool clip_warps = !resample_core::time_map_is_identity(clip_map);
  const bool plan_warps = !resample_core::time_map_is_identity(plan.timing);
  if (!cached.attacks || !cached.plan) return Answer{};
  const std::uint64_t plan_end = resample_core::time_map_render_end(plan.timing);

  // The clip pass follows the stretched stem's list when both maps warp, which is only
  // sound while the record's map has the current render length.
  const bool clip_uses_stretched = clip_warps && plan_warps;
  // Stretched attacks are positions on the voice axis, so they mean nothing on an axis of another
  // length.
  if (clip_uses_stretched &&
      (!cached.stretched_attacks ||
       resample_core::time_map_render_end(cached.plan->timing) != plan_end)) {
    return Answer{};
  }
  VoicePassAttacks lists{cached.attacks, nullptr};
  if (clip_warps) {
    // If only the clip's map warps, the plan's timing is the identity, so voice axis and stem axis
    // coincide and the stem's own list serves.
    const AttackList& base = clip_uses_stretched ? *cached.stretched_attacks : *cached.attacks;
    // The list is cut to the axis the clip's map reads. With a source end of 1000, attacks at 100,
    // 900 and 1500 become 100 and 900 on an axis of length 1000.
    lists.clip_pass = std::make_shared<const AttackList>(
        voice_detail::on_axis(base, resample_core::time_map_source_end(clip_map)));
  }
  // [0]: furthest stem frame the passes on the stem's list need; [1]: furthest frame the
  // clip pass on the stretched list needs.
  std::uint64_t marks[2] = {0, 0};
  auto windows = voice_clip_windows(request, plan, from, to, lists, settings, cancel, marks,
                                    clip_uses_stretched);
  if (!windows) return std::unexpected(std::move(windows.error()));
  // The same reach that plan_voice_pass records in its high-water mark: the frames read or the
  // attacks consulted, whichever goes further.
  const auto need = [](const resample_core::StretchWindow& w) {
    return std::max(w.support_end, w.attack_extent);
  };

  // Starts at the maximum so that with no changed range every comparison below passes.
  std::uint64_t first_dirty = std::numeric_limits<std::uint64_t>::max();
  std::vector<resample_core::FrameRange> changed_source;
  const std::uint64_t stem_frames = resample_core::time_map_source_end(plan.timing);
  for (const auto& d : dirty) {
    // Empty ranges are skipped so they cannot pull first_dirty down and reject a usable record.
    if (d.start >= d.end) continue;
    first_dirty = std::min(first_dirty, d.start);
    const std::uint64_t e = std::min(d.end, stem_frames);
    if (d.start < e) changed_source.push_back({d.start, e});
  }
  // Marks are exclusive ends: with a mark of 5000, a change starting at 5000 is harmless and one
  // starting at 4999 rejects the record.
  if (first_dirty < marks[0]) return Answer{};

  // The clip pass read the stretched stem up to marks[1]: it must sound as it did when the
  // record was built, through the current map and over the changed stem frames.
  const bool map_changed = !(cached.plan->timing == plan.timing);
  // The second mark stays zero unless the clip pass ran on the stretched list, so other cases skip
  // this costly comparison.
  if (marks[1] > 0 && (!changed_source.empty() || map_changed)) {
    const std::uint64_t reach = std::min(marks[1], plan_end);
    // Both stretches start at frame 0 and use the cached attacks. That only holds for the current
    // map if no change falls within the reach of this stretch, which is tested before the second
    // one is planned.
    auto now = resample_core::render_stretch_window(*cached.attacks, plan.timing, 0, reach,
                                                    settings, resample_core::CancelCheck(check));
    if (!now) return voice_detail::stretch_failure(std::move(now.error()));
    if (first_dirty < need(*now)) return Answer{};
    auto then = resample_core::render_stretch_window(*cached.attacks, cached.plan->timing, 0,
                                                     reach, settings,
                                                     resample_core::CancelCheck(check));
    if (!then) return voice_detail::stretch_failure(std::move(then.error()));
    // Equal pieces show that the stretch is laid out the same way, but the stem frames under them
    // may still have changed. The next call checks that, and any changed output rejects the
    // record.
    if (!(then->pieces == now->pieces)) return Answer{};
    auto changed = resample_core::stretch_window_changes(*then, *now, changed_source,
                                                         resample_core::CancelCheck(check));
    if (!changed) return voice_detail::stretch_failure(std::move(changed.error()));
    if (!changed->empty()) return Answer{};
  }
  return Answer{std::move(*windows)};
}

// Widens each range to the pages it touches and merges the result, so a page hit by several ranges
// is not rendered repeatedly. Ranges are first cut to the length: with a length of 250, 240 to 400
// counts as 240 to 250, and 300 to 400 is dropped.
std::vector<pitch_core::SourceSpan> union_voice_pages(
    std::span<const pitch_core::SourceSpan> ranges, std::uint64_t page_length,
    std::uint64_t length) {
  std::vector<pitch_core::SourceSpan> pages;
  if (page_length == 0) return pages;
  for (const auto& r : ranges) {
    const std::uint64_t end = std::min(r.end, length);
    if (r.start >= end) continue;
    pages.push_back(page_cover(pitch_core::SourceSpan{r.start, end}, page_length, length));
  }
  return union_of_ranges(std::move(pages));
}

// Builds the attack lists for a plan, reusing a cached record where possible. The stem's list
// comes first because the stretched stem is rendered with it; the stretched list is only made when
// both maps warp.
std::expected<StretchWindowResult, EngineError> stretch_window_render(
    Engine& engine, const VoiceRenderRequest& request,
    const std::shared_ptr<const pitch_core::VoicePlan>& plan, const PreparedSource& source,
    const resample_core::WsolaSettings& settings, bool paged, const TimedVoicePlan* cached,
    std::span<const pitch_core::SourceSpan> dirty, const sync_core::CancelToken& cancel) {
  const auto check = [&cancel] { return sync_core::is_cancelled(cancel); };
  const std::uint64_t stem_frames = resample_core::time_map_source_end(plan->timing);
  const bool both_warp = !resample_core::time_map_is_identity(plan->timing) &&
                         !resample_core::time_map_is_identity(request.clip->time_map);
  StretchWindowResult result;

  // The stem rendered for the analysis, kept for the stretched stem when it is whole.
  std::optional<pcm_core::AudioBuffer> whole_stem;
  const auto render_stem = [&](std::uint64_t s, std::uint64_t e) {
    // Counts every stem frame requested for rendering, including those rendered again to build
    // stretched pages. Slices cut from a kept whole stem add nothing.
    result.analysed_frames = pcm_core::saturating_add(result.analysed_frames, e - s);
    return render_voice_stem_window(engine.render_pool, request, source, *plan, s, e, cancel);
  };

  if (cached != nullptr && paged) {
    const auto pages = union_voice_pages(dirty, cached->pages.page_length, stem_frames);
    auto refreshed = refresh_pages(cached->pages, pages, render_stem, cached->attacks, cancel);
    if (!refreshed) return std::unexpected(std::move(refreshed.error()));
    result.attacks = std::move(refreshed->attacks);
    result.pages = std::move(refreshed->profile);
    const bool same_map = cached->plan && cached->plan->timing == plan->timing;
    // Stretched pages carry over untouched only if no stem page was refreshed and the timing map
    // is equal, since either one could alter the stretched stem.
    if (both_warp && pages.empty() && same_map && cached->stretched_pages &&
        cached->stretched_attacks) {
      result.stretched_pages = cached->stretched_pages;
      result.stretched_attacks = cached->stretched_attacks;
      return result;
    }
  } else {
    auto stem = render_stem(0, stem_frames);
    if (!stem) return std::unexpected(std::move(stem.error()));
    auto analysed = analyse_whole(*stem, paged, cancel);
    if (!analysed) return std::unexpected(std::move(analysed.error()));
    result.pages = std::move(analysed->first);
    result.attacks = std::make_shared<const AttackList>(std::move(analysed->second));
    // Moved last, because the analysis above reads the stem.
    whole_stem = std::move(*stem);
  }
  // With at most one warping map the stem's own list is enough, the same rule voice_window_render
  // uses to choose its list.
  if (!both_warp) return result;

  // The stem stretched through the plan's map over its whole render length.
  const std::uint64_t voice_end = resample_core::time_map_render_end(plan->timing);
  const auto fetch = [&](std::uint64_t s,
                         std::uint64_t e) -> std::expected<pcm_core::AudioBuffer, EngineError> {
    const std::uint64_t have = std::min(e, stem_frames);
    if (s >= have) return voice_detail::silence_like(*request.source, e - s);
    // Cuts from the kept stem when there is one. After a page refresh there is none, so only the
    // requested part is rendered.
    if (whole_stem) {
      auto region = pcm_core::pcm_region(*whole_stem, s, have);
      if (!region) return voice_detail::fail(std::move(region.error()));
      voice_detail::pad_frames(*region, e - s);
      return std::move(*region);
    }
    auto out = render_stem(s, have);
    if (!out) return out;
    voice_detail::pad_frames(*out, e - s);
    return out;
  };
  // With a cached stretched profile of the same length, only the pages whose stretched
  // output changed are rendered and analysed again.
  if (cached != nullptr && paged && cached->stretched_pages && cached->plan &&
      resample_core::time_map_render_end(cached->plan->timing) == voice_end &&
      cached->stretched_pages->length == voice_end) {
    // Plans the whole stretch twice, with the record's map and attacks and with the current ones.
    // Equal render lengths put both on one axis, so their difference gives the voice frames to
    // refresh.
    auto old_window = resample_core::render_stretch_window(
        *cached->attacks, cached->plan->timing, 0, voice_end, settings,
        resample_core::CancelCheck(check));
    if (!old_window) return voice_detail::stretch_failure(std::move(old_window.error()));
    auto new_window = resample_core::render_stretch_window(
        *result.attacks, plan->timing, 0, voice_end, settings, resample_core::CancelCheck(check));
    if (!new_window) return voice_detail::stretch_failure(std::move(new_window.error()));
    std::vector<resample_core::FrameRange> changed_source;
    // These ranges are on the stem axis; the comparison below turns them, together with
    // differences between the two stretches, into ranges on the voice axis.
    for (const auto& d : dirty) {
      const std::uint64_t e = std::min(d.end, stem_frames);
      if (d.start < e) changed_source.push_back({d.start, e});
    }
    auto changed = resample_core::stretch_window_changes(*old_window, *new_window, changed_source,
                                                         resample_core::CancelCheck(check));
    if (!changed) return voice_detail::stretch_failure(std::move(changed.error()));
    std::vector<pitch_core::SourceSpan> ranges;
    for (const auto& c : *changed) ranges.push_back({c.start, c.end});
    // Pages here are laid on the voice axis, hence the stretched profile's page length and
    // voice_end as the limit, not the stem's values.
    const auto pages =
        union_voice_pages(ranges, cached->stretched_pages->page_length, voice_end);
    // Stretches just one page range through the current map with the refreshed attacks, pulling
    // from the stem only what that range needs.
    const auto stretch_piece = [&](std::uint64_t s, std::uint64_t e) {
      return voice_detail::through_map(plan->timing, result.attacks.get(), s, e, settings,
                                       *request.source, engine.render_pool, fetch, cancel);
    };
    auto refreshed = refresh_pages(*cached->stretched_pages, pages, stretch_piece,
                                   cached->stretched_attacks, cancel);
    if (!refreshed) return std::unexpected(std::move(refreshed.error()));
    result.stretched_attacks = std::move(refreshed->attacks);
    result.stretched_pages = std::move(refreshed->profile);
    return result;
  }
  // No comparable stretched profile exists, so the full stretched stem is rendered and analysed
  // from scratch.
  auto stretched =
      voice_detail::through_map(plan->timing, result.attacks.get(), 0, voice_end, settings,
                                *request.source, engine.render_pool, fetch, cancel);
  if (!stretched) return std::unexpected(std::move(stretched.error()));
  auto analysed = analyse_whole(*stretched, paged, cancel);
  if (!analysed) return std::unexpected(std::move(analysed.error()));
  result.stretched_pages = std::move(analysed->first);
  result.stretched_attacks = std::make_shared<const AttackList>(std::move(analysed->second));
  return result;
}

}  // namespace merrow_engine
