// Lead rendering: the finished lead voice of any frame range of a clip from its
// LeadRenderPlan (gain.hpp), and the lead render window that keeps the corrected lead's
// attacks for the time stretch.
//
// A block's source is the decoded recording itself, or the voice resynthesised along the
// plan's corrected pitch (from the prepared source when there is one); formant processing
// follows in blocks on the formant grid when the plan has formant work; the gain curve is
// applied last. Positions are source frames of the clip; ranges [start, end).
//
// The lead window render (render_lead_window) plans a ClipWindow whose stretch follows
// either the recording's attacks or those of the corrected lead. The latter are cached as
// a LeadAttacks record ("merrow/lead-attacks-v11") and after an edit only the pages the
// edit touched are analysed again.
//
// Threads: a render job of one clip; blocks may fan out on the render pool. The plan and
// the shared buffers are read-only; the borrowed decoded source is never modified.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "merrow-engine/context/engine.hpp"
#include "merrow-engine/context/render_pool.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "merrow-engine/service/prepared_source.hpp"
#include "merrow-engine/service/render/gain.hpp"
#include "merrow-engine/service/render/profile.hpp"
#include "merrow-engine/service/render/window.hpp"
#include "pitch-core/synthesis/synthesis.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {

inline constexpr std::string_view kNoOriginalAnalysisText = "pitch revision has no original analysis";

// What a lead render needs beside its plan: the project's synthesis method and render
// engine, and the pool for block work (none: every block on the caller).
struct LeadRenderInputs {
  std::shared_ptr<const pitch_core::SynthesisMethod> method;
  RenderEngine engine = RenderEngine::Natural;
  RenderPool* pool = nullptr;
};

// The shared method object of synthesis_method_for(engine) ("natural": "td-psola-v1",
// "classic": "period-splice-v1"); a new shared handle each call.
std::shared_ptr<const pitch_core::SynthesisMethod> shared_synthesis_method(RenderEngine engine);

// How many resyntheses the lead blocks have run in this process (tests and benchmarks).
std::uint64_t lead_synthesis_calls() noexcept;

// Frames [from, to) of the lead before formant and gain work: the decoded source (shared
// when the range is all of it, an owned copy otherwise; Audio outside it) or, with a pitch
// plan, the resynthesised voice (Synthesis on failure).
std::expected<PreparedPcm, EngineError> lead_block_source(const LeadRenderPlan& plan,
                                                          const LeadRenderInputs& inputs,
                                                          const PreparedSource* prepared,
                                                          std::uint64_t from, std::uint64_t to,
                                                          const sync_core::CancelToken& cancel);

// The finished lead of [start, end), read from the widened range [widened_start,
// widened_end) that widen_for_formant gave.
std::expected<pcm_core::AudioBuffer, EngineError> render_prepared_blocks(
    const LeadRenderPlan& plan, const LeadRenderInputs& inputs, const PreparedSource* prepared,
    std::uint64_t start, std::uint64_t end, std::uint64_t widened_start,
    std::uint64_t widened_end, const sync_core::CancelToken& cancel);

// [start, end) widened to the formant block grid with its context and clamped to the
// source; unchanged without formant work. Formant on failure.
std::expected<std::pair<std::uint64_t, std::uint64_t>, EngineError> widen_for_formant(
    const LeadRenderPlan& plan, std::uint64_t start, std::uint64_t end);

// Source frames whose resynthesised sound differs between `old_target` (none: the
// recording's own pitch) and the plan's pitch (none: the recording's own pitch). With a
// whole-source prepared source only its epoch regions are searched. Without a pitch plan
// the recording's pitch comes from the analysis (InvalidInput "pitch revision has no
// original analysis" without one). Synthesis on a clock mismatch.
std::expected<std::vector<resample_core::FrameRange>, EngineError> clip_pitch_changes(
    const LeadRenderPlan& plan, const pitch_core::PitchContour* old_target,
    const PreparedSource* prepared);

// The lead audio of the clip for [start, end): widened for formant context (ImportLimit when
// the widened range would exceed memory_ceiling_bytes), prepared through prepare_source
// when the plan has pitch work and an analysis, then rendered by render_prepared_blocks.
std::expected<pcm_core::AudioBuffer, EngineError> prepare_clip_source(
    Engine& engine, const LeadRenderPlan& plan, const LeadRenderInputs& inputs,
    const AudioAsset& asset, std::uint64_t start, std::uint64_t end,
    const sync_core::CancelToken& cancel);

// The last source range the lead window render prepared, for the clip render to cut or join.
struct PreparedWindow {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::shared_ptr<const pcm_core::AudioBuffer> pcm;
};

// What one lead window render did with the attack record (tests and benchmarks).
struct LeadWindowStats {
  bool used_source_attacks = false;
  bool record_found = false;
  bool record_stored = false;
  bool fast_reuse = false;
  std::uint64_t pages_analysed = 0;
};

struct LeadRenderContext {
  const LeadRenderPlan& plan;
  const LeadRenderInputs& inputs;
  Engine& engine;
  const AudioAsset& asset;
  RenderQuality quality = RenderQuality::Preview;
  // The project render was given an explicit range at preview quality.
  bool harmony_preview = false;
  // The pitch digest of the clip's analysis, handed back beside the lead render key.
  std::optional<CacheKey> pitch_digest;
  const sync_core::CancelToken& cancel;
  // The lead audio of a source range (prepare_clip_source for the plan).
  LeadRangeSource prepare;
  std::optional<PreparedWindow>* prepared_out = nullptr;
  LeadWindowStats* stats = nullptr;
};

// Plans the clip window of `request` with the attacks the clip's warpTransients asks for,
// rebuilding and storing the corrected lead's LeadAttacks where needed.
std::expected<ClipWindow, EngineError> render_lead_window(std::uint32_t clip_rate,
                                                          const resample_core::TimeMap& map,
                                                          const WindowRequest& request,
                                                          const LeadRenderContext& context);

// render_lead_window for render frames [start, end) at `render_rate` with the plan's rate
// and the clip's time map.
std::expected<ClipWindow, EngineError> render_clip_window(const LeadRenderPlan& plan,
                                                          std::uint32_t render_rate,
                                                          std::uint64_t start, std::uint64_t end,
                                                          const LeadRenderContext& context);

// The LeadAttacks key of a clip's lead (Json on a key failure).
std::expected<CacheKey, EngineError> lead_attacks_key(const LeadRenderContext& context);

}  // namespace merrow_engine
