// Harmony voice stem windows: the page-wise attack analysis of a voice stem, kept as a
// `TimedVoicePlan` in the cache's voice_plans section under the voice's origin digest, so
// that after an edit only the pages the edit touched are analysed again.
//
// Stem frames are the source frames of the voice plan's timing map (the clip's source
// clock). Pages are 256 hops of max(1, rate / 1000) frames. Dirty ranges are the stem
// ranges in which the voice changed since the cached plan was built.
//
// Threads: the voice render's; stem windows fan out on the render pool. Records are
// immutable; a refreshed record shares its unchanged pages with the old one.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "merrow-engine/context/engine.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "merrow-engine/service/prepared_source.hpp"
#include "merrow-engine/service/render/gain.hpp"
#include "merrow-engine/service/render/voice_render.hpp"
#include "pitch-core/voices/voice_plan.hpp"
#include "resample-core/stretch/stretch_profile.hpp"
#include "resample-core/stretch/wsola_settings.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {

// The value of the voice_plans section.
struct TimedVoicePlan {
  resample_core::StretchProfile pages;  // of the voice stem
  std::shared_ptr<const AttackList> attacks;
  std::optional<resample_core::StretchProfile> stretched_pages;  // both maps warped
  std::shared_ptr<const AttackList> stretched_attacks;            // present with them
  std::shared_ptr<const pitch_core::VoicePlan> plan;               // the plan it was built for
  GainCurve silenced;  // the removed notes silenced in the stem it was built from
};

// The removed notes of the clip (its own notes against the analysis' notes) as gain-0
// segments ordered by start; the voice stem is silent there.
GainCurve voice_silenced_notes(const VoiceRenderRequest& request);

// The plan's estimate, the page estimates, 40 + 8 per attack slot per list, plus 120
// (each term saturating).
std::uint64_t voice_plan_size(const TimedVoicePlan& record) noexcept;

// The stem ranges in which `plan` sounds different from the record's plan (widened by the
// reach of the formant processing), plus the ranges whose removed-note silence changed:
// a deleted note changes the stem without changing any pitch. Harmony errors.
std::expected<std::vector<pitch_core::SourceSpan>, EngineError> voice_pitch_changes(
    const TimedVoicePlan& record, const PreparedSource& source, const pitch_core::VoicePlan& plan,
    const GainCurve& silenced);

// What the attack analysis of a voice made.
struct StretchWindowResult {
  std::optional<resample_core::StretchProfile> pages;  // absent for a one-shot detection
  std::optional<resample_core::StretchProfile> stretched_pages;
  std::shared_ptr<const AttackList> attacks;
  std::shared_ptr<const AttackList> stretched_attacks;  // when both maps warp
  std::uint64_t analysed_frames = 0;  // stem frames rendered for the analysis
};

// The attack lists of the voice stem and, when both the plan's and the clip's maps warp, of
// the stem stretched through the plan's map. `paged` keeps page analyses; with a cached
// record only the pages covering `dirty` are rendered and analysed again (the stretched
// stem is analysed afresh whenever anything changed).
std::expected<StretchWindowResult, EngineError> stretch_window_render(
    Engine& engine, const VoiceRenderRequest& request,
    const std::shared_ptr<const pitch_core::VoicePlan>& plan, const PreparedSource& source,
    const resample_core::WsolaSettings& settings, bool paged, const TimedVoicePlan* cached,
    std::span<const pitch_core::SourceSpan> dirty, const sync_core::CancelToken& cancel);

// The attack lists a voice window [start, end) (clip render frames at the asset's rate)
// stretches with when taken from a cached record as it is.
struct ReusedVoiceAttacks {
  std::shared_ptr<const AttackList> plan_pass;  // the stem's list
  std::shared_ptr<const AttackList> clip_pass;  // null when the clip's map is the identity
};

// The reuse test of a cached record for a preview window: plans the window on the clip's
// map and then on the plan's map with the record's lists, and answers nothing (not
// reusable) when a dirty stem frame lies before the furthest source frame those stretches
// need, when both maps warp and the record has no stretched lists or another render
// length, or when the stretched stem the window reads changed. Stretch errors pass through.
std::expected<std::optional<ReusedVoiceAttacks>, EngineError> voice_window_render(
    const TimedVoicePlan& cached, const VoiceRenderRequest& request,
    const pitch_core::VoicePlan& plan, std::span<const pitch_core::SourceSpan> dirty,
    std::uint64_t start, std::uint64_t end, const resample_core::WsolaSettings& settings,
    const sync_core::CancelToken& cancel);

// Page-aligned cover of `ranges` for pages of `page_length` frames of a stem of `length`
// frames, in order, overlapping or touching ranges merged; empty ranges dropped.
std::vector<pitch_core::SourceSpan> union_voice_pages(
    std::span<const pitch_core::SourceSpan> ranges, std::uint64_t page_length,
    std::uint64_t length);

}  // namespace merrow_engine
