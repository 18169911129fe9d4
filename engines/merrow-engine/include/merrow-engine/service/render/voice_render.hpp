// Harmony voice render: one harmony voice of one clip over a window of the project render,
// returned as a mix stem.
//
// The voice is planned against the clip's lead notes (pitch-core's plan_voice), its stem is
// resynthesised from the clip's own audio, moved through the voice plan's timing map and
// then the clip's map (WSOLA, following attack lists), and converted to the render rate.
// Every expensive intermediate is cached in the engine's artefact cache:
// - "merrow/voice-request-v1" (voice_inputs): the voice's input and origin digests;
// - "merrow/voice-attacks-v11" (voice_attacks): the attack lists of the stem and of the stem
//   stretched through the plan's map, only when both a map warps and the clip follows the
//   corrected voice's transients;
// - "merrow/voice-v14" (rendered_pcm): the rendered window.
// A value computed after the cancel token was set is returned but never stored; errors
// are never stored.
//
// Threads: the caller's (a project render thread or a render pool worker); formant blocks
// fan out on the engine's render pool in ordered blocks, so the samples do not depend on
// the pool's size. Cache sections lock themselves; the request's values are shared
// read-only.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "merrow-engine/context/engine.hpp"
#include "merrow-engine/context/render_pool.hpp"
#include "merrow-engine/document/cache_keys.hpp"
#include "merrow-engine/document/pitch_analysis_result.hpp"
#include "merrow-engine/document/project_settings.hpp"
#include "merrow-engine/document/project_tree.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "merrow-engine/service/prepared_source.hpp"
#include "mix-core/mixdown_audio.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "pitch-core/correction/correction.hpp"
#include "pitch-core/voices/voice_plan.hpp"
#include "pitch-core/voices/voice_spec.hpp"
#include "resample-core/stretch/time_map.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {

inline constexpr std::string_view kVoiceNeedsAnalysisText =
    "analyze the clip asset before rendering harmonies";

// What a voice render reads of its clip: the clip render request's voice half.
struct VoiceRenderRequest {
  AudioAsset asset;
  std::shared_ptr<const pcm_core::AudioBuffer> source;  // the asset's decoded PCM
  std::shared_ptr<const Clip> clip;
  std::shared_ptr<const AnalysisResult> analysis;  // null: the asset is not analysed
  RenderSettings render;                           // rate, quality and engine of the render
  double concert_pitch_hz = 440.0;                 // the project's A4
  // The lead's correction state and tuning, as its render gets them: the voice is planned on
  // the corrected lead, so a moved note moves its harmony with it.
  pitch_core::CorrectionSet correction;
  TuningSettings tuning;
  // A preview of an explicit range: a cached stretch record whose attacks the window does
  // not need changed may be reused without any analysis.
  bool harmony_preview = false;
};

// One voice over its overlap with a project render: the window [from, to) in render frames
// relative to the voice's start, which lies at `at` on the mix clock.
struct VoiceExtent {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::uint64_t at = 0;
  pitch_core::VoiceSpec voice;
};

// The fader and pan of the voice's track.
struct TrackStemMix {
  float fader = 1.0f;
  float pan = 0.0f;
};

// The value of "merrow/voice-request-v1". The request key names the analysis but not the
// clip's own notes, against which the voice is planned when the clip has them, nor the
// lead's correction: an entry is used only while the lead notes and correction it was
// planned against are still the clip's.
struct VoiceInputDigests {
  CacheKey input{};       // the "merrow/voice-input-v3" key
  CacheKey origin{};      // the "merrow/voice-origin-v11" key
  CacheKey lead_notes{};  // digest of the notes (and correction) the voice was planned against
  friend bool operator==(const VoiceInputDigests&, const VoiceInputDigests&) = default;
};

// The value of "merrow/voice-attacks-v11": the stem's attacks and, where both maps warp,
// the attacks of the stem stretched through the plan's map.
struct VoiceAttacks {
  std::shared_ptr<const AttackList> first;
  std::shared_ptr<const AttackList> second;  // may be null
};
std::uint64_t voice_attacks_size(const VoiceAttacks& attacks) noexcept;

struct VoiceInputs {
  VoiceInputDigests digests;
  std::shared_ptr<const pitch_core::VoicePlan> plan;  // null when the digests were cached
};

// The "merrow/voice-request-v1" key. Offset and mix are not part of it.
std::expected<CacheKey, EngineError> voice_request_key(const AudioAsset& asset,
                                                       const VoiceRenderRequest& request,
                                                       const AnalysisDigests& digests,
                                                       const pitch_core::VoiceSpec& voice);

// Plans the voice against the clip's own notes, or the analysis' notes when the clip has
// none. A cancelled contour is Cancelled, another contour failure Analysis; planning
// failures are Harmony.
std::expected<pitch_core::VoicePlan, EngineError> prepare_voice_plan(
    const VoiceRenderRequest& request, const AnalysisResult& analysis,
    const pitch_core::VoiceSpec& voice, const sync_core::CancelToken& cancel);

// The voice's digests from "merrow/voice-request-v1", or computed with the plan (which is
// then returned too) and stored unless the token is set.
std::expected<VoiceInputs, EngineError> voice_input_artifacts(
    ArtifactCache& cache, const AudioAsset& asset, const VoiceRenderRequest& request,
    const std::shared_ptr<const AnalysisResult>& analysis, const pitch_core::VoiceSpec& voice,
    const sync_core::CancelToken& cancel);

// The digest standing for the voice's stem in its render and attack keys: the input digest
// itself, or with the clip's deleted-note spans folded in when it has any.
std::expected<CacheKey, EngineError> voice_stem_digest(const VoiceRenderRequest& request,
                                                       const CacheKey& input);

// Whether the render of [start, end) of the voice is in rendered_pcm. Refreshes the
// recency of both entries; computes nothing.
std::expected<bool, EngineError> voice_render_is_cached(
    ArtifactCache& cache, const AudioAsset& asset, const VoiceRenderRequest& request,
    const std::shared_ptr<const AnalysisResult>& analysis, const pitch_core::VoiceSpec& voice,
    std::uint64_t start, std::uint64_t end);

// Renders the voice of `extent` and returns it as a stem: fader min(g, 16) with
// g = voice gain x track fader (above 16 the buffer carries g / 16), pan clamped to -1..=1,
// placed at `extent.at`.
// `key_out`, when given, receives the "merrow/voice-v14" key of the rendered window.
std::expected<mix_core::MixStem, EngineError> render_clip_voices(
    Engine& engine, const VoiceRenderRequest& request, const VoiceExtent& extent,
    const TrackStemMix& track, const sync_core::CancelToken& cancel,
    CacheKey* key_out = nullptr);

// Renders every extent in order, appending to `stems` (and each stem's key to `keys` when
// given); after each adds 4 bytes per sample to `running_bytes` and fails with ImportLimit
// once it passes `ceiling`. First failure wins.
std::expected<void, EngineError> render_clip_voice_stems(
    Engine& engine, const VoiceRenderRequest& request, std::span<const VoiceExtent> extents,
    const TrackStemMix& track, std::vector<mix_core::MixStem>& stems,
    std::uint64_t& running_bytes, std::uint64_t ceiling, const sync_core::CancelToken& cancel,
    std::vector<CacheKey>* keys = nullptr);

// The voice stem of stem frames [start, end) at the asset's rate: one pass with the
// classic engine or without a formant shift, else formant blocks of 32 hops on the render
// pool; ranges of removed notes (the clip's notes against the analysis' notes) are
// silenced with 6 ms edges.
std::expected<pcm_core::AudioBuffer, EngineError> render_voice_stem_window(
    RenderPool& pool, const VoiceRenderRequest& request, const PreparedSource& source,
    const pitch_core::VoicePlan& plan, std::uint64_t start, std::uint64_t end,
    const sync_core::CancelToken& cancel);

// How many voice stem syntheses ran in this process (one per synthesised piece); tests
// and benchmarks read the difference across a render.
std::uint64_t voice_synthesis_count() noexcept;

}  // namespace merrow_engine
