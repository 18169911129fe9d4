// Building projects and tracks, resolving a clip's correction context (the lookups by id are
// project_lookup.hpp's), and the validation every project passes before a version of it is
// committed, a session starts from it or it is opened.
//
// Validation order (first failure wins): the name; the render rate; the export settings;
// the correction settings; the formant settings; the project's tuning rules; duplicate
// asset ids, then each asset (and its path as UTF-8); then per track: the track check, a
// duplicate track id, and per clip a duplicate clip id (across all tracks), its asset in the
// project (Missing with the asset id), a vocal guide's asset in the project, a MIDI guide's
// path as UTF-8, and validate_clip.
//
// The bundle stores paths as JSON text, which must be UTF-8: a path that is not is refused
// when the edit that brings it in is committed, not later when a save cannot write it.
//
// Threads: pure functions; new_project and new_track draw random ids.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "merrow-engine/document/project_error.hpp"
#include "merrow-engine/document/project_rules.hpp"
#include "merrow-engine/document/project_tree.hpp"
#include "merrow-engine/domain/clip_rules.hpp"

namespace merrow_engine {

inline constexpr std::string_view kDuplicateAssetsText = "duplicate asset identifiers";
inline constexpr std::string_view kDuplicateTracksText = "duplicate track identifiers";
inline constexpr std::string_view kDuplicateClipsText = "duplicate clip identifiers";
inline constexpr std::string_view kTrackText = "invalid track identity, gain or pan";
inline constexpr std::string_view kAssetRateText = "invalid asset sample rate";
inline constexpr std::string_view kAssetPathNotUtf8Text =
    "the audio file's path is not valid UTF-8; rename the file or its folder to use it in a "
    "project";
inline constexpr std::string_view kMidiPathNotUtf8Text =
    "the MIDI file's path is not valid UTF-8; rename the file or its folder to use it in a "
    "project";

// A fresh id, the name, no assets or tracks, render {rate, final, natural}, export {rate,
// wav-float, no dither}, default correction, formant and tuning; returned only when
// validate_project accepts it.
std::expected<Project, ProjectError> new_project(std::string name, std::uint32_t sample_rate);

// A fresh id, the name, gain and pan 0, not muted or soloed, no clips, no overrides, no
// plug-in. Not validated (the commit validates).
Track new_track(std::string name);

// 440 Hz, no rules, automatic.
TuningSettings default_tuning_settings();

std::expected<void, ProjectError> validate_project(const Project& project);

// 8000..=192000 Hz, else Invalid "project sample rate must be between 8000 and 192000 Hz".
std::expected<void, ProjectError> validate_sample_rate(std::uint32_t rate);

// The project's export settings: the rate as above, then dither only on integer PCM.
std::expected<void, ProjectError> validate_project_export(const Project& project);

// A nonzero rate, else Invalid "invalid asset sample rate".
std::expected<std::uint32_t, ProjectError> check_asset_sample_rate(std::uint32_t rate);

// Name, non-nil id, gain in -120..=24 and |pan| <= 1 (NaN fails), then the overrides, then
// the plug-in slot's texts as UTF-8 (else Invalid "string is not valid UTF-8").
std::expected<void, ProjectError> check_track(const Track& track);

struct ResolvedClip {
  const Track* track = nullptr;
  const Clip* clip = nullptr;
  ClipContext context;
};

// Missing "track TrackId(...)" or "clip ClipId(...)" when absent.
std::expected<ResolvedClip, ProjectError> resolve_track_clip(const Project& project,
                                                             const TrackId& track,
                                                             const ClipId& clip);

ClipContext resolve_clip_context(const Project& project, const Track& track, const Clip& clip);

// The session's rules for the file layer: validate_project and the clip guide check.
ProjectRules session_project_rules();

}  // namespace merrow_engine
