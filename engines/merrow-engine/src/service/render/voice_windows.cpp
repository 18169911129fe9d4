#include "merrow-engine/service/render/voice_windows.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <span>
#include <utility>

#include "domain/range_union.hpp"
#include "pcm-core/numeric.hpp"
#include "pcm-core/regions.hpp"
#include "pitch-core/voices/voice_pitch_changes.hpp"
#include "resample-core/stretch/stretch_signal.hpp"
#include "service/render/voice_stretch.hpp"

namespace merrow_engine {
namespace {

using namespace voice_detail;
using pcm_core::saturating_add;

std::uint64_t list_size(const AttackList* list) noexcept {
  return list == nullptr ? 0 : attack_list_charge(*list);
}

// Attacks of a whole stem, from fresh pages when `paged`, else by one-shot detection.
std::expected<std::pair<std::optional<resample_core::StretchProfile>, AttackList>, EngineError>
analyse_whole(const pcm_core::AudioBuffer& pcm, bool paged, const sync_core::CancelToken& cancel) {
  const auto check = [&cancel] { return sync_core::is_cancelled(cancel); };
  auto view = resample_core::make_signal_view(pcm, pcm.sample_rate);
  if (!view) return stretch_failure(std::move(view.error()));
  if (!paged) {
    auto attacks = resample_core::detect_attacks(*view, resample_core::CancelCheck(check));
    if (!attacks) return stretch_failure(std::move(attacks.error()));
    return std::pair{std::optional<resample_core::StretchProfile>{}, std::move(*attacks)};
  }
  auto profile = resample_core::build_stretch_profile(*view, resample_core::CancelCheck(check));
  if (!profile) return stretch_failure(std::move(profile.error()));
  auto attacks = resample_core::stretch_profile_pages(*profile, resample_core::CancelCheck(check));
  if (!attacks) return stretch_failure(std::move(attacks.error()));
  return std::pair{std::optional<resample_core::StretchProfile>(std::move(*profile)),
                   std::move(*attacks)};
}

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
  for (const auto& range : pages) {
    auto pcm = render(range.start, range.end);
    if (!pcm) return std::unexpected(std::move(pcm.error()));
    auto next = resample_core::profile_pages_for_range(profile, range.start, range.end, *pcm,
                                                       resample_core::CancelCheck(check));
    if (!next) return stretch_failure(std::move(next.error()));
    profile = std::move(*next);
  }
  if (pages.empty()) return RefreshedPages{std::move(profile), std::move(kept)};
  auto attacks = resample_core::stretch_profile_pages(profile, resample_core::CancelCheck(check));
  if (!attacks) return stretch_failure(std::move(attacks.error()));
  return RefreshedPages{std::move(profile),
                        std::make_shared<const AttackList>(std::move(*attacks))};
}

}  // namespace

std::uint64_t voice_plan_size(const TimedVoicePlan& record) noexcept {
  std::uint64_t bytes = record.plan ? pitch_core::voice_plan_size(*record.plan) : 0;
  bytes = saturating_add(bytes, resample_core::stretch_profile_size(record.pages));
  if (record.stretched_pages) {
    bytes = saturating_add(bytes, resample_core::stretch_profile_size(*record.stretched_pages));
  }
  bytes = saturating_add(bytes, list_size(record.attacks.get()));
  bytes = saturating_add(bytes, list_size(record.stretched_attacks.get()));
  return saturating_add<std::uint64_t>(bytes, 120);
}

GainCurve voice_silenced_notes(const VoiceRenderRequest& request) {
  const pitch_core::NoteSequence* own = request.clip->notes ? &*request.clip->notes : nullptr;
  const pitch_core::NoteSequence* detected = request.analysis ? &request.analysis->notes : nullptr;
  GainCurve curve;
  for (const FrameSpan& r : removed_note_ranges(own, detected)) {
    if (r.start <= r.end) curve.segments.push_back(GainSegment{r.start, r.end, 0.0f});
  }
  std::stable_sort(curve.segments.begin(), curve.segments.end(),
                   [](const GainSegment& a, const GainSegment& b) { return a.start < b.start; });
  return curve;
}

std::expected<std::vector<pitch_core::SourceSpan>, EngineError> voice_pitch_changes(
    const TimedVoicePlan& record, const PreparedSource& source, const pitch_core::VoicePlan& plan,
    const GainCurve& silenced) {
  if (!record.plan) return std::vector<pitch_core::SourceSpan>{{0, record.pages.length}};
  auto changes = pitch_core::plan_voice_pitch_changes(source.source, *record.plan, plan);
  if (!changes) return harmony_failure(std::move(changes.error()));
  for (const FrameSpan& r : gain_curve_changes(record.silenced, silenced)) {
    changes->push_back({r.start, r.end});
  }
  return std::move(*changes);
}

std::expected<std::optional<ReusedVoiceAttacks>, EngineError> voice_window_render(
    const TimedVoicePlan& cached, const VoiceRenderRequest& request,
    const pitch_core::VoicePlan& plan, std::span<const pitch_core::SourceSpan> dirty,
    std::uint64_t start, std::uint64_t end, const resample_core::WsolaSettings& settings,
    const sync_core::CancelToken& cancel) {
  using Answer = std::optional<ReusedVoiceAttacks>;
  const auto check = [&cancel] { return sync_core::is_cancelled(cancel); };
  const resample_core::TimeMap& clip_map = request.clip->time_map;
  const bool clip_warps = !resample_core::time_map_is_identity(clip_map);
  const bool plan_warps = !resample_core::time_map_is_identity(plan.timing);
  if (!cached.attacks || !cached.plan) return Answer{};
  const std::uint64_t plan_end = resample_core::time_map_render_end(plan.timing);

  // The clip pass follows the stretched stem's list when both maps warp, which is only
  // sound while the record's map has the current render length.
  const bool clip_uses_stretched = clip_warps && plan_warps;
  if (clip_uses_stretched &&
      (!cached.stretched_attacks ||
       resample_core::time_map_render_end(cached.plan->timing) != plan_end)) {
    return Answer{};
  }
  ReusedVoiceAttacks lists{cached.attacks, nullptr};
  std::uint64_t mark1 = 0;  // furthest stem frame the stretches with the stem's list need
  std::uint64_t mark2 = 0;  // furthest frame the clip pass on the stretched list needs
  const auto need = [](const resample_core::StretchWindow& w) {
    return std::max(w.support_end, w.attack_extent);
  };

  std::uint64_t a = start;
  std::uint64_t b = end;
  if (clip_warps) {
    const AttackList& base = clip_uses_stretched ? *cached.stretched_attacks : *cached.attacks;
    lists.clip_pass = std::make_shared<const AttackList>(
        on_axis(base, resample_core::time_map_source_end(clip_map)));
    const std::uint64_t have = std::min(end, resample_core::time_map_render_end(clip_map));
    a = b = 0;
    if (start < have) {
      auto window = resample_core::render_stretch_window(*lists.clip_pass, clip_map, start, have,
                                                         settings, resample_core::CancelCheck(check));
      if (!window) return stretch_failure(std::move(window.error()));
      a = window->support_start;
      b = window->support_end;
      (clip_uses_stretched ? mark2 : mark1) = need(*window);
    }
  }
  if (plan_warps) {
    const std::uint64_t have = std::min(b, plan_end);
    if (a < have) {
      auto window = resample_core::render_stretch_window(*cached.attacks, plan.timing, a, have,
                                                         settings, resample_core::CancelCheck(check));
      if (!window) return stretch_failure(std::move(window.error()));
      mark1 = std::max(mark1, need(*window));
    }
  }

  std::uint64_t first_dirty = std::numeric_limits<std::uint64_t>::max();
  std::vector<resample_core::FrameRange> changed_source;
  const std::uint64_t stem_frames = resample_core::time_map_source_end(plan.timing);
  for (const auto& d : dirty) {
    if (d.start >= d.end) continue;
    first_dirty = std::min(first_dirty, d.start);
    const std::uint64_t e = std::min(d.end, stem_frames);
    if (d.start < e) changed_source.push_back({d.start, e});
  }
  if (first_dirty < mark1) return Answer{};

  // The clip pass read the stretched stem up to mark2: it must sound as it did when the
  // record was built, through the current map and over the changed stem frames.
  const bool map_changed = !(cached.plan->timing == plan.timing);
  if (mark2 > 0 && (!changed_source.empty() || map_changed)) {
    const std::uint64_t reach = std::min(mark2, plan_end);
    auto now = resample_core::render_stretch_window(*cached.attacks, plan.timing, 0, reach,
                                                    settings, resample_core::CancelCheck(check));
    if (!now) return stretch_failure(std::move(now.error()));
    if (first_dirty < need(*now)) return Answer{};
    auto then = resample_core::render_stretch_window(*cached.attacks, cached.plan->timing, 0,
                                                     reach, settings,
                                                     resample_core::CancelCheck(check));
    if (!then) return stretch_failure(std::move(then.error()));
    if (!(then->pieces == now->pieces)) return Answer{};
    auto changed = resample_core::stretch_window_changes(*then, *now, changed_source,
                                                         resample_core::CancelCheck(check));
    if (!changed) return stretch_failure(std::move(changed.error()));
    if (!changed->empty()) return Answer{};
  }
  return Answer{std::move(lists)};
}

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
    result.analysed_frames = saturating_add(result.analysed_frames, e - s);
    return render_voice_stem_window(engine.render_pool, request, source, *plan, s, e, cancel);
  };

  if (cached != nullptr && paged) {
    const auto pages = union_voice_pages(dirty, cached->pages.page_length, stem_frames);
    auto refreshed = refresh_pages(cached->pages, pages, render_stem, cached->attacks, cancel);
    if (!refreshed) return std::unexpected(std::move(refreshed.error()));
    result.attacks = std::move(refreshed->attacks);
    result.pages = std::move(refreshed->profile);
    const bool same_map = cached->plan && cached->plan->timing == plan->timing;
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
    whole_stem = std::move(*stem);
  }
  if (!both_warp) return result;

  // The stem stretched through the plan's map over its whole render length.
  const std::uint64_t voice_end = resample_core::time_map_render_end(plan->timing);
  const auto fetch = [&](std::uint64_t s,
                         std::uint64_t e) -> std::expected<pcm_core::AudioBuffer, EngineError> {
    const std::uint64_t have = std::min(e, stem_frames);
    if (s >= have) return silence_like(*request.source, e - s);
    if (whole_stem) {
      auto region = pcm_core::pcm_region(*whole_stem, s, have);
      if (!region) return fail(std::move(region.error()));
      pad_frames(*region, e - s);
      return std::move(*region);
    }
    auto out = render_stem(s, have);
    if (!out) return out;
    pad_frames(*out, e - s);
    return out;
  };
  // With a cached stretched profile of the same length, only the pages whose stretched
  // output changed are rendered and analysed again.
  if (cached != nullptr && paged && cached->stretched_pages && cached->plan &&
      resample_core::time_map_render_end(cached->plan->timing) == voice_end &&
      cached->stretched_pages->length == voice_end) {
    auto old_window = resample_core::render_stretch_window(
        *cached->attacks, cached->plan->timing, 0, voice_end, settings,
        resample_core::CancelCheck(check));
    if (!old_window) return stretch_failure(std::move(old_window.error()));
    auto new_window = resample_core::render_stretch_window(
        *result.attacks, plan->timing, 0, voice_end, settings, resample_core::CancelCheck(check));
    if (!new_window) return stretch_failure(std::move(new_window.error()));
    std::vector<resample_core::FrameRange> changed_source;
    for (const auto& d : dirty) {
      const std::uint64_t e = std::min(d.end, stem_frames);
      if (d.start < e) changed_source.push_back({d.start, e});
    }
    auto changed = resample_core::stretch_window_changes(*old_window, *new_window, changed_source,
                                                         resample_core::CancelCheck(check));
    if (!changed) return stretch_failure(std::move(changed.error()));
    std::vector<pitch_core::SourceSpan> ranges;
    for (const auto& c : *changed) ranges.push_back({c.start, c.end});
    const auto pages =
        union_voice_pages(ranges, cached->stretched_pages->page_length, voice_end);
    const auto stretch_piece = [&](std::uint64_t s, std::uint64_t e) {
      return through_map(plan->timing, result.attacks.get(), s, e, settings, *request.source,
                         engine.render_pool, fetch, cancel);
    };
    auto refreshed = refresh_pages(*cached->stretched_pages, pages, stretch_piece,
                                   cached->stretched_attacks, cancel);
    if (!refreshed) return std::unexpected(std::move(refreshed.error()));
    result.stretched_attacks = std::move(refreshed->attacks);
    result.stretched_pages = std::move(refreshed->profile);
    return result;
  }
  auto stretched = through_map(plan->timing, result.attacks.get(), 0, voice_end, settings,
                               *request.source, engine.render_pool, fetch, cancel);
  if (!stretched) return std::unexpected(std::move(stretched.error()));
  auto analysed = analyse_whole(*stretched, paged, cancel);
  if (!analysed) return std::unexpected(std::move(analysed.error()));
  result.stretched_pages = std::move(analysed->first);
  result.stretched_attacks = std::make_shared<const AttackList>(std::move(analysed->second));
  return result;
}

}  // namespace merrow_engine
