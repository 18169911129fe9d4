/*
 * Builds projects and tracks with their starting settings, and tests a whole project against the
 * rules its parts must keep together. validate_project runs the checks from the project's own
 * settings through assets down to tracks and clips, and returns the first failure. Clips come last
 * because each is judged against its asset and against a context that resolve_clip_context gathers
 * from clip, track and project. new_project passes its result through the same checks, and
 * session_project_rules hands them on as a callable.
 */
#include "merrow-engine/domain/project_checks.hpp"

#include <cmath>
#include <set>
#include <utility>
#include <variant>

#include "merrow-engine/document/correction_edits.hpp"
#include "merrow-engine/document/project_lookup.hpp"
#include "merrow-engine/document/project_settings.hpp"
#include "merrow-engine/document/target_regions.hpp"
#include "project-core/json/json_write.hpp"

namespace merrow_engine {

namespace {

std::unexpected<ProjectError> project_checks_invalid(std::string_view text) {
  return std::unexpected(ProjectError::invalid(std::string(text)));
}

}  // namespace

// Both settings groups take the same rate, and validation runs last, so a bad name or rate comes
// back as an error instead of a half-usable project.
std::expected<Project, ProjectError> new_project(std::string name, std::uint32_t sample_rate) {
  Project project;
  project.id = new_uuid();
  project.name = std::move(name);
  project.render = new_render_settings(sample_rate);
  project.export_settings = new_export_settings(sample_rate);
  project.tuning = default_tuning_settings();
  if (auto valid = validate_project(project); !valid) return std::unexpected(valid.error());
  return project;
}

// The name is not checked here; check_track does that once the track is part of a validated
// project.
Track new_track(std::string name) {
  Track track;
  track.id = new_track_id();
  track.name = std::move(name);
  return track;
}

TuningSettings default_tuning_settings() { return TuningSettings{}; }

std::expected<void, ProjectError> validate_sample_rate(std::uint32_t rate) {
  if (rate < kMinProjectSampleRate || rate > kMaxProjectSampleRate) return project_checks_invalid(kSampleRateText);
  return {};
}

std::expected<void, ProjectError> validate_project_export(const Project& project) {
  return validate_export_settings(project.export_settings);
}

// Zero is the one rate refused. An asset may lie outside the range that validate_sample_rate sets
// for the project itself. The rate is handed back so that a caller can check and use it in one
// step.
std::expected<std::uint32_t, ProjectError> check_asset_sample_rate(std::uint32_t rate) {
  if (rate == 0) return project_checks_invalid(kAssetRateText);
  return rate;
}

std::expected<void, ProjectError> check_track(const Track& track) {
  if (auto named = validate_name(track.name); !named) return named;
  // Written as what is allowed, so NaN fails as well: each comparison with NaN is false. Exactly
  // -120 and 24 dB pass, 24.1 does not; pan runs from -1 to 1.
  const bool gain_ok = track.gain_db >= -120.0f && track.gain_db <= 24.0f;
  const bool pan_ok = std::fabs(track.pan) <= 1.0f;
  if (track.id.uuid.is_nil() || !gain_ok || !pan_ok) return project_checks_invalid(kTrackText);
  if (auto patch = validate_correction_patch(track.correction); !patch) return patch;
  // The slot's texts come from the plug-in; one that is not UTF-8 could never be saved.
  if (const auto& slot = track.vocal_plugin) {
    const auto utf8 = [](const std::optional<std::string>& text) {
      return !text || project_core::is_valid_utf8(*text);
    };
    if (!project_core::is_valid_utf8(slot->product_id) || !utf8(slot->plugin_uid) ||
        !project_core::is_valid_utf8(slot->plugin_name) || !utf8(slot->preset_name) ||
        !utf8(slot->state_b64)) {
      return project_checks_invalid(project_core::kJsonInvalidUtf8Text);
    }
  }
  return {};
}

std::expected<void, ProjectError> validate_project(const Project& project) {
  if (auto named = validate_name(project.name); !named) return named;
  if (auto rate = validate_sample_rate(project.render.sample_rate); !rate) return rate;
  if (auto exported = validate_project_export(project); !exported) return exported;
  if (auto correction = validate_correction_settings(project.correction); !correction) {
    return correction;
  }
  if (auto formant = validate_formant_settings(project.formant); !formant) return formant;
  // No clip is involved yet, so the rules derived from the tuning are tested on their own, before
  // validate_clip receives that tuning for each clip.
  if (auto rules = validate_clip_target_regions(effective_target_rules(project.tuning), {}, 0);
      !rules) {
    return rules;
  }

  std::set<AssetId> assets;
  for (const auto& asset : project.assets) assets.insert(asset.id);
  // The set drops repeats, so three assets of which two share an id leave a set of two, and 2 < 3
  // reports the duplicate.
  if (assets.size() < project.assets.size()) return project_checks_invalid(kDuplicateAssetsText);
  for (const auto& asset : project.assets) {
    if (auto valid = validate_audio_asset(asset); !valid) return valid;
    if (!project_core::is_valid_utf8(asset.path.native())) return project_checks_invalid(kAssetPathNotUtf8Text);
  }

  std::set<TrackId> tracks;
  // Declared outside the track loop, so clip ids must be unique across the project, not just
  // within a track. The edit code looks clips up by id alone and takes the first match, so a
  // repeated id would leave the later clip unreachable.
  std::set<ClipId> clips;
  for (const auto& track : project.tracks) {
    if (auto valid = check_track(track); !valid) return valid;
    if (!tracks.insert(track.id).second) return project_checks_invalid(kDuplicateTracksText);
    for (const auto& clip : track.clips) {
      if (!clips.insert(clip.id).second) return project_checks_invalid(kDuplicateClipsText);
      const AudioAsset* asset = find_asset(project, clip.asset);
      if (!asset) return std::unexpected(ProjectError::missing(uuid_text(clip.asset.uuid)));
      // A vocal reference must name an asset of this project. For a MIDI reference only the path's
      // text is tested here; the file is not opened.
      if (clip.reference) {
        if (const auto* vocal = std::get_if<VocalReference>(&clip.reference->source);
            vocal && !find_asset(project, vocal->asset)) {
          return std::unexpected(ProjectError::missing(uuid_text(vocal->asset.uuid)));
        }
        if (const auto* midi = std::get_if<MidiReference>(&clip.reference->source);
            midi && !project_core::is_valid_utf8(midi->path.native())) {
          return project_checks_invalid(kMidiPathNotUtf8Text);
        }
      }
      const ClipContext context = resolve_clip_context(project, track, clip);
      if (auto valid =
              validate_clip(clip, *asset, project.render.sample_rate, context, project.tuning);
          !valid) {
        return valid;
      }
    }
  }
  return {};
}

// Searches the named track only, so a clip that sits in another track is reported as missing. The
// result points into the project's own vectors and must not outlive the project or a change to its
// track or clip lists.
std::expected<ResolvedClip, ProjectError> resolve_track_clip(const Project& project,
                                                             const TrackId& track_id,
                                                             const ClipId& clip_id) {
  const Track* track = find_track(project, track_id);
  if (!track) return std::unexpected(ProjectError::missing("track " + debug_string(track_id)));
  for (const auto& clip : track->clips) {
    if (clip.id == clip_id) {
      return ResolvedClip{track, &clip, resolve_clip_context(project, *track, clip)};
    }
  }
  return std::unexpected(ProjectError::missing("clip " + debug_string(clip_id)));
}

// The clip's own note edits are combined with its notes and reference alignment, while track and
// project corrections are passed side by side, unmerged.
ClipContext resolve_clip_context(const Project& project, const Track& track, const Clip& clip) {
  ClipContext context;
  context.note_edits = effective_note_edits(clip.reference_alignment, clip.notes, clip.note_edits);
  context.selections = clip.selections;
  context.track_correction = track.correction;
  context.project_correction = project.correction;
  return context;
}

ProjectRules session_project_rules() {
  ProjectRules rules;
  rules.validate_project = [](const Project& project) { return validate_project(project); };
  return rules;
}

}  // namespace merrow_engine
