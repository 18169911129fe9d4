// Project render: the current document of a session view turned into one stereo mix. It
// selects the clips and harmony voices of the range, renders each clip's lead and voices
// (as a fork-join pair on the render pool when both halves have work), runs the tracks'
// inserts, mixes and meters the result.
//
// Leads and voices are rendered in cells of kRenderWindowSeconds counted from the clip's
// (or voice's) own start, each cached on its own, and the mix is put together from cells of
// the same length on the project clock, so after an edit only the cells the edit reaches are
// synthesised and mixed again.
//
// Threads: the caller's job thread and the render pool; clips one after another.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "merrow-engine/api/clip_render.hpp"
#include "merrow-engine/context/engine.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "merrow-engine/domain/project_session.hpp"
#include "merrow-engine/service/render/mixdown.hpp"
#include "merrow-engine/service/render/selection.hpp"
#include "merrow-engine/service/render/voice_render.hpp"
#include "pcm-core/audio_buffer.hpp"
#include "pcm-core/cell_audio.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {

struct ProjectRenderOutput {
  pcm_core::AudioBuffer mix;  // stereo, [start, end) at the project's render rate
  Uuid project_id;
  std::uint64_t revision = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  double applied_gain = 1.0;
  double peak = 0.0;        // of the metering range when one was given
  std::uint64_t overs = 0;  // samples above full scale, likewise
  RenderQuality quality = RenderQuality::Preview;
};

// See the file comment. InvalidInput for the selection's refusals and kMeteringOutsideText;
// ImportLimit for the output buffer and for the running count of decoded sources and
// rendered stems (4 bytes per sample) past memory_ceiling_bytes; Cancelled; the errors of
// decoding, resolution, digests, clip, voice and track renders and the mixdown unchanged.
std::expected<ProjectRenderOutput, EngineError> render_project_mix(
    Engine& engine, const SessionView& view, const ProjectRenderRequest& request,
    std::optional<FrameSpan64> metering, const InsertSource& inserts,
    const sync_core::CancelToken& cancel);

// No metering range and no inserts.
std::expected<ProjectRenderOutput, EngineError> render_project_simple(
    Engine& engine, const SessionView& view, const ProjectRenderRequest& request,
    const sync_core::CancelToken& cancel);

// No metering range; the live inserts of `inserts` when given.
std::expected<ProjectRenderOutput, EngineError> render_project_with_inserts(
    Engine& engine, const SessionView& view, const ProjectRenderRequest& request,
    const std::optional<InsertSource>& inserts, const sync_core::CancelToken& cancel);

// A render as cells of kRenderWindowSeconds on the project clock (render_project_cells).
struct ProjectCellsOutput {
  std::shared_ptr<const pcm_core::CellAudio> audio;
  std::uint64_t revision = 0;
  double peak = 0.0;
  std::uint64_t overs = 0;
};

// render_project_with_inserts handed back as the mix's cells instead of one buffer (the
// same samples; a cell whose sides are the same is mono). A cell mixed before and still held
// (by the player of the previous render) is taken as it is, and the lead cells of an
// identity-mapped clip on a track without a processing insert are rendered only for the
// cells not found, so an edit touching one note costs the cells it reaches. The cells keep
// the decoded sources alive (CellAudio::keep) for the next render. A range that does not
// start on the cell grid comes back as one cell.
//
// `made`, when given, is told of each cell as soon as it is mixed, in order, with its index
// (the same buffers the output holds), so a consumer can take them while the rest renders
// instead of holding a second whole mix until the end. Called on the rendering thread; a
// range off the grid tells nothing.
using RenderedCellSink = std::function<void(std::size_t index, std::shared_ptr<const pcm_core::AudioBuffer> cell)>;
std::expected<ProjectCellsOutput, EngineError> render_project_cells(
    Engine& engine, const SessionView& view, const ProjectRenderRequest& request,
    const std::optional<InsertSource>& inserts, const sync_core::CancelToken& cancel,
    const RenderedCellSink& made = {});

// The lead and voice halves of one clip as a fork-join pair on the pool (in order on the
// caller when the pool is busy or absent). The lead half renders the clip's cells into
// `lead`; the voice half appends each voice stem to `voice_stems`, adding 4 bytes per
// sample to `running_bytes` (ImportLimit past `ceiling`). A lead failure wins over a
// voice failure.
std::expected<void, EngineError> render_clip_and_voices(
    Engine& engine, const ClipRenderRequest& lead_request, const AudioAsset& asset,
    std::uint64_t clip_start, std::uint64_t clip_end, std::uint64_t start, std::uint64_t end,
    bool with_lead, std::vector<RenderedClip>& lead, const VoiceRenderRequest& voice_request,
    std::span<const VoiceExtent> extents, const TrackStemMix& track,
    std::vector<mix_core::MixStem>& voice_stems, std::uint64_t& running_bytes,
    std::uint64_t ceiling, const sync_core::CancelToken& cancel,
    std::vector<CacheKey>* voice_keys = nullptr);

// The extents cut at the window grid of each voice (cells counted from the voice's start).
std::vector<VoiceExtent> voice_window_cells(std::span<const VoiceExtent> extents,
                                            std::uint64_t window_frames);

}  // namespace merrow_engine
