// Aligning a clip's recording notes to its reference guide, and the engine operation the
// application's guide job runs around it.
//
// align_clip_guide: the clip (InvalidInput "unknown clip"), the analysis of its asset
// (InvalidInput "analyze the lead before aligning a guide"; the recording notes are the
// clip's own, else the analysis'), the guide's own check (Project), the lead asset's
// identity (Project), then the reference notes: a vocal guide's asset proven unchanged and
// its analysis' notes (InvalidInput "analyze the guide asset before aligning it"); a MIDI
// guide's file read once within the 16 MiB reference limit, its recorded size and SHA-256
// checked on the bytes read, and those same bytes parsed into the melody on the recording's
// clock at the project's concert pitch (a guide path that is one of the project's audio
// files is InvalidInput "project guide has inconsistent media type"). The alignment's
// failure is Alignment.
//
// prepare_guide_alignment adds the timing warp when the guide follows timing
// (pitch-and-duration with a timing strength above 0) and a match is matched or manual.
//
// Threads: the caller's job thread; reads files, shares nothing but the cancel token.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "merrow-engine/context/engine.hpp"
#include "merrow-engine/document/guides_reference.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "merrow-engine/domain/project_session.hpp"
#include "pitch-core/alignment/alignment_types.hpp"
#include "resample-core/stretch/time_map.hpp"

namespace merrow_engine {

inline constexpr std::string_view kUnknownClipText = "unknown clip";
inline constexpr std::string_view kAnalyzeLeadText = "analyze the lead before aligning a guide";
inline constexpr std::string_view kAnalyzeGuideText = "analyze the guide asset before aligning it";
inline constexpr std::string_view kGuideMediaText = "project guide has inconsistent media type";

std::expected<pitch_core::SavedAlignment, EngineError> align_clip_guide(
    const SessionView& view, const ClipId& clip, const ReferenceTrack& guide,
    const sync_core::CancelToken& cancel);

struct GuideAlignment {
  ReferenceTrack guide;
  pitch_core::SavedAlignment alignment;
  std::optional<std::vector<resample_core::WarpMarker>> timing_warp;
  ClipId clip;
  Uuid session_id;
  std::uint64_t revision = 0;
};

std::expected<GuideAlignment, EngineError> prepare_guide_alignment(
    Engine& engine, const SessionView& view, const ClipId& clip, const ReferenceTrack& guide,
    const sync_core::CancelToken& cancel);

}  // namespace merrow_engine
