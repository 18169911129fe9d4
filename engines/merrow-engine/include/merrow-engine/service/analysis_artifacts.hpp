// Analysis artefacts: the note spectrum of a pitch track and the notes segmented from it,
// for a whole source ("project/spectrum-v1", "project/notes-v3") or for a source range
// ("project/note-region-v1"), each looked up in its section of the engine and computed on
// a miss from the decoded source (itself cached) and the pitch track.
//
// Errors are never cached; a cancelled computation fails with Cancelled before anything is
// stored. A note section with a budget of 0 turns these into plain computations.
//
// Threads: the caller's; section locks are taken one at a time and never across a
// computation, so two callers may compute the same artefact (the later store wins).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include "merrow-engine/context/engine.hpp"
#include "merrow-engine/document/cache_keys.hpp"
#include "merrow-engine/document/pitch_analysis_result.hpp"
#include "merrow-engine/document/project_tree.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "merrow-engine/domain/project_session.hpp"
#include "pitch-core/contour/pitch_track.hpp"
#include "pitch-core/notes/note_segmentation.hpp"
#include "pitch-core/notes/note_sequence.hpp"
#include "merrow-engine/service/render/window.hpp"
#include "resample-core/stretch/stretch_error.hpp"
#include "resample-core/stretch/time_map.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {

inline constexpr std::string_view kConvertedPositionText =
    "converted position exceeds the delivery clock";

// Where the source PCM of an analysis comes from. A caller that already holds the decoded
// audio passes it along: a source too large for the decoded-PCM section is then not
// decoded a second time.
struct SourceRequest {
  Engine& engine;
  const SessionView& view;
  const AudioAsset& asset;
  const sync_core::CancelToken& cancel;
  std::shared_ptr<const pcm_core::AudioBuffer> decoded = nullptr;
};

// The request's decoded audio, or the asset decoded through the cache.
std::expected<std::shared_ptr<const pcm_core::AudioBuffer>, EngineError> request_audio(
    const SourceRequest& source);

// Notes of the whole track through its cached spectrum (not cached itself).
std::expected<pitch_core::NoteSequence, EngineError> segment_notes_with_spectrum(
    const SourceRequest& source, const ArtifactKey& pitch_key, const pitch_core::PitchTrack& track,
    const pitch_core::NoteSegmentationSettings& settings);

// The shared notes of the whole track, from "project/notes-v3" when cached.
std::expected<std::shared_ptr<const pitch_core::NoteSequence>, EngineError> cached_notes_analysis(
    const SourceRequest& source, const ArtifactKey& pitch_key, const pitch_core::PitchTrack& track,
    const pitch_core::NoteSegmentationSettings& settings);

// Notes of the analysis' pitch track within [start, end) (not cached).
std::expected<pitch_core::NoteSequence, EngineError> segment_note_region(
    const SourceRequest& source, const AnalysisResult& analysis, std::uint64_t start,
    std::uint64_t end, const pitch_core::NoteSegmentationSettings& settings);

// The same through "project/note-region-v1".
std::expected<std::shared_ptr<const pitch_core::NoteSequence>, EngineError> cached_note_region(
    const SourceRequest& source, const std::shared_ptr<const AnalysisResult>& analysis,
    std::uint64_t start, std::uint64_t end, const pitch_core::NoteSegmentationSettings& settings);

// The attacks of a decoded source: the stretch component's cancelled error when the token
// is set, its format error when the PCM's rate is not `expected_rate` or the PCM is invalid.
std::expected<AttackList, resample_core::StretchError> detect_source_attacks(
    std::uint32_t expected_rate, const pcm_core::AudioBuffer& pcm,
    const sync_core::CancelToken& cancel);

// The same through "merrow/attacks-v1" in the cache's source_attacks section; a list
// computed after the token was set is returned but not stored.
std::expected<std::shared_ptr<const AttackList>, EngineError> cached_source_attacks(
    ArtifactCache& cache, const AudioAsset& asset, const pcm_core::AudioBuffer& pcm,
    std::uint32_t expected_rate, const sync_core::CancelToken& cancel);

// What a stretch window renders from: ready-made voice attacks (the stem's list, and the
// stretched stem's for warped windows) or, without them, the decoded source's own attacks.
struct WindowAttackRequest {
  const VoiceAttacks* attacks = nullptr;
  Engine& engine;
  const AudioAsset& asset;
  std::shared_ptr<const pcm_core::AudioBuffer> decoded;  // source frames from 0
  const resample_core::TimeMap& map;
  const sync_core::CancelToken& cancel;
};

// Renders `window` (render frames at its rate) through `request.map`, keeping the attacks
// whole. `warped` asks for the list on the render axis: the voice attacks' second list, or
// the source's list carried through a non-identity map (whose source end must be the
// list's length). A list at another rate than the source is the stretch format error,
// before any work; stretch failures are Stretch errors.
std::expected<pcm_core::AudioBuffer, EngineError> render_window_with_attacks(
    const WindowAttackRequest& request, bool warped, const WindowRequest& window);

// (position x to + floor(from / 2)) / from in 128 bits; from must be nonzero.
std::expected<std::uint64_t, EngineError> convert_position_to_rate(std::uint64_t position,
                                                                   std::uint32_t from_rate,
                                                                   std::uint32_t to_rate);

}  // namespace merrow_engine
