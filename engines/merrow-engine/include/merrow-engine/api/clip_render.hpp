// Clip render: the corrected lead of one clip over the part of the clip inside a range of
// the project clock, with the frame where it sounds. Rendered windows are kept in the
// artefact cache's rendered_pcm section under "merrow/lead-v17", keyed by everything the
// window depends on, so a render after an edit renders again only the windows whose inputs
// changed.
//
// Threads: the project render's thread or a render pool worker; the cache locks itself.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "merrow-engine/context/engine.hpp"
#include "merrow-engine/document/cache_keys.hpp"
#include "merrow-engine/document/pitch_analysis_result.hpp"
#include "merrow-engine/document/project_settings.hpp"
#include "merrow-engine/document/project_tree.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "pitch-core/correction/correction.hpp"
#include "pitch-core/synthesis/synthesis.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {

struct StemMix {
  float fader = 1.0f;
  float pan = 0.0f;
  bool mute = false;
  bool solo = false;
};

// The per-clip inputs of a lead render, built by the project render.
struct ClipRenderRequest {
  TuningSettings tuning;
  RenderSettings render;
  std::shared_ptr<const pitch_core::SynthesisMethod> method;
  RenderPool* pool = nullptr;
  std::shared_ptr<const pcm_core::AudioBuffer> source;  // the decoded clip asset
  Clip clip;
  pitch_core::CorrectionSet correction;  // the clip's resolved correction state
  std::shared_ptr<const AnalysisResult> analysis;
  fx_core::FormantSettings formant;
  std::optional<CacheKey> notes_digest;  // of the clip's own notes
  bool harmony_preview = false;
  RenderSource render_source = RenderSource::Corrected;
  StemMix mix;
};

struct RenderedClip {
  std::shared_ptr<const pcm_core::AudioBuffer> pcm;
  std::int64_t position = 0;  // project frame of the buffer's first frame
  CacheKey key{};             // the rendered_pcm key it is kept under
};

// The "merrow/lead-v17" key of window [start, end) relative to the clip start, and the
// analysis' pitch digest beside it (absent without an analysis). Json on a writer failure.
std::expected<std::pair<CacheKey, std::optional<CacheKey>>, EngineError> lead_render_key(
    Engine& engine, const ClipRenderRequest& request, const AudioAsset& asset,
    std::uint64_t window_start, std::uint64_t window_end);

// The clip's lead over [range_start, range_end) of the project clock, or nothing when the
// clip [clip_start, clip_end) does not overlap the range. A render finished after the token
// was set is returned but not stored.
std::expected<std::optional<RenderedClip>, EngineError> render_clip(
    Engine& engine, const ClipRenderRequest& request, const AudioAsset& asset,
    std::uint64_t clip_start, std::uint64_t clip_end, std::uint64_t range_start,
    std::uint64_t range_end, const sync_core::CancelToken& cancel);

// The length of the project render's window grid in seconds: a clip's lead (and each harmony
// voice) is rendered in cells of this many seconds counted from its own start, so that an
// edit renders again only the cells it reaches.
inline constexpr std::uint32_t kRenderWindowSeconds = 10;

struct LeadRenderPlan;

// The source frames [start, end) window [window_start, window_end) of an identity-mapped
// clip reaches, and whether it has pitch work of its own: the plan has pitch work and its
// corrected curve departs from the detected one somewhere in that reach. A window without
// is keyed and rendered as under a plan without pitch work, so an edit that turns the
// clip's pitch work on leaves the windows it does not reach as they were.
struct LeadWindowReach {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool pitched = false;
};
std::expected<LeadWindowReach, EngineError> lead_window_reach(const LeadRenderPlan& plan,
                                                              const ClipRenderRequest& request,
                                                              std::uint64_t window_start,
                                                              std::uint64_t window_end);

// The "merrow/lead-window-v11" key of window [start, end) of an identity-mapped clip: the
// inputs that are the same for every frame of the clip, and the part of the plan (corrected
// pitch, gain, note formant regions) that reaches the window's source frames. An edit
// elsewhere in the clip leaves it unchanged. Json on a writer failure.
std::expected<CacheKey, EngineError> lead_window_key(Engine& engine,
                                                     const ClipRenderRequest& request,
                                                     const AudioAsset& asset,
                                                     const LeadRenderPlan& plan,
                                                     std::uint64_t window_start,
                                                     std::uint64_t window_end);

// The clip's lead over [range_start, range_end) in cells of `window_frames` (at the render
// rate) counted from the clip start, in order. Identity-mapped clips key each cell with
// lead_window_key; a warped clip's cells use the clip-wide key of lead_render_key, since a
// stretch can follow attacks anywhere in the corrected lead. Renders finished after the
// token was set are returned but not stored.
std::expected<std::vector<RenderedClip>, EngineError> render_clip_windows(
    Engine& engine, const ClipRenderRequest& request, const AudioAsset& asset,
    std::uint64_t clip_start, std::uint64_t clip_end, std::uint64_t range_start,
    std::uint64_t range_end, std::uint64_t window_frames, const sync_core::CancelToken& cancel);

// The lead of an identity-mapped clip as render_clip_windows cuts and keys it, each cell
// rendered only when asked: a mix whose cells are found already mixed needs none of them.
struct LeadWindowSlot {
  CacheKey key;
  std::int64_t position = 0;  // on the project clock
  std::uint64_t start = 0;    // [start, end) relative to the clip start
  std::uint64_t end = 0;
};
struct LazyLeadWindows;
struct LazyLead {
  std::shared_ptr<const LazyLeadWindows> windows;
  std::vector<LeadWindowSlot> slots;
};
// Nothing for a warped clip (its cells share one clip-wide key); otherwise as
// render_clip_windows without rendering.
std::expected<std::optional<LazyLead>, EngineError> lazy_lead_windows(
    Engine& engine, const ClipRenderRequest& request, const AudioAsset& asset,
    std::uint64_t clip_start, std::uint64_t clip_end, std::uint64_t range_start,
    std::uint64_t range_end, std::uint64_t window_frames, const sync_core::CancelToken& cancel);
// One slot's audio, from the cache or rendered (and stored) now.
std::expected<std::shared_ptr<const pcm_core::AudioBuffer>, EngineError> render_lazy_lead_window(
    Engine& engine, const LazyLeadWindows& windows, const LeadWindowSlot& slot,
    const sync_core::CancelToken& cancel);

}  // namespace merrow_engine
