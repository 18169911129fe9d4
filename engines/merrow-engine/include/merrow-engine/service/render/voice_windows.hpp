// Harmony voice stem windows: the page-wise attack analysis of a voice stem, kept as a
// `TimedVoicePlan` in the cache's voice_plans section under the voice's origin digest, so
// that after an edit only the pages the edit touched are analysed again.
//
// A voice window is planned in two passes (voice_clip_windows): the requested frames on the
// clip's map, then what that pass reads on the voice plan's map; render_voice_stems renders
// such a plan, and a preview renders the plan the reuse test (voice_window_render) returns.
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
#include "resample-core/resample/window.hpp"
#include "resample-core/stretch/stretch_profile.hpp"
#include "resample-core/stretch/stretch_window.hpp"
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

// One pass of a voice window through a time map: render frames [start, end) of the map's
// render axis, of which the map renders [start, have_end) (silence after), stretched with
// `attacks` by the planned `stretched` window and reading [source_start, source_end) of the
// axis below. Without attacks (an identity map, or no stretch) the pass reads its own range
// through; with attacks but nothing inside the map it reads nothing.
struct VoicePass {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t have_end = 0;
  std::shared_ptr<const AttackList> attacks;
  std::optional<resample_core::StretchWindow> stretched;
  std::uint64_t source_start = 0;
  std::uint64_t source_end = 0;
};

// A voice window planned in two passes, as the voice render renders it: the requested
// render frames mapped from the request rate to the asset's (absent at equal rates), the
// pass on the clip's map (clip source frames), the pass on the voice plan's map over the
// source range the first one reads (stem frames; absent when the first reads nothing), and
// the processing window: the stem frames that pass reads inside the stem, aligned as the
// voice's synthesis processes them (whole formant blocks with their context when the voice
// shifts its formants).
struct VoiceWindows {
  std::optional<resample_core::ResampleWindowPlan> resampling;
  std::uint64_t start = 0;  // asset-rate render frames of the request
  std::uint64_t end = 0;
  std::uint64_t requested_frames = 0;  // at the request rate
  VoicePass clip;
  std::optional<VoicePass> voice;
  pitch_core::SourceSpan processing;
};

// The attack lists of the two passes: the stem's for the plan's map, and for the clip's map
// the list on the clip's source axis (null when the clip's map is the identity).
struct VoicePassAttacks {
  std::shared_ptr<const AttackList> plan_pass;
  std::shared_ptr<const AttackList> clip_pass;
};

// Plans render frames [from, to) at the request rate of the voice. `marks`, when given, get
// the furthest source frame the stretches needed: [0] for the passes stretched with
// `attacks.plan_pass`, [1] for a clip pass stretched with `clip_pass_on_stretched` set.
// Resampling, stretch and harmony (alignment) errors.
std::expected<VoiceWindows, EngineError> voice_clip_windows(
    const VoiceRenderRequest& request, const pitch_core::VoicePlan& plan, std::uint64_t from,
    std::uint64_t to, const VoicePassAttacks& attacks, const resample_core::WsolaSettings& settings,
    const sync_core::CancelToken& cancel, std::uint64_t* marks = nullptr,
    bool clip_pass_on_stretched = false);

// Renders planned windows: the voice stem over what the plan's pass reads (silence past the
// stem), through the plan's pass, through the clip's pass, then to the request rate. The
// working sets are checked against the engine's memory ceiling (ImportLimit).
std::expected<pcm_core::AudioBuffer, EngineError> render_voice_stems(
    Engine& engine, const VoiceWindows& windows, const VoiceRenderRequest& request,
    const PreparedSource& source, const pitch_core::VoicePlan& plan,
    const resample_core::WsolaSettings& settings, const sync_core::CancelToken& cancel);

// The reuse test of a cached record for a preview window [from, to) (render frames at the
// request rate): plans the window with the record's lists (the clip pass on the stretched
// stem's list when both maps warp) and answers nothing (not reusable) when a dirty stem
// frame lies before the furthest source frame the passes on the stem's list need, when both
// maps warp and the record has no stretched lists or another render length, or when the
// stretched stem the clip pass reads changed. Otherwise the planned windows, ready for
// render_voice_stems. Planning errors pass through.
std::expected<std::optional<VoiceWindows>, EngineError> voice_window_render(
    const TimedVoicePlan& cached, const VoiceRenderRequest& request,
    const pitch_core::VoicePlan& plan, std::span<const pitch_core::SourceSpan> dirty,
    std::uint64_t from, std::uint64_t to, const resample_core::WsolaSettings& settings,
    const sync_core::CancelToken& cancel);

// Page-aligned cover of `ranges` for pages of `page_length` frames of a stem of `length`
// frames, in order, overlapping or touching ranges merged; empty ranges dropped.
std::vector<pitch_core::SourceSpan> union_voice_pages(
    std::span<const pitch_core::SourceSpan> ranges, std::uint64_t page_length,
    std::uint64_t length);

}  // namespace merrow_engine
