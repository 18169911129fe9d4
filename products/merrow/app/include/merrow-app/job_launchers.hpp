// The launchers: each starts one job body on its named thread through the hub, with the
// token and generation its kind takes (see launch_job), and returns at once. A thread that
// cannot start is returned to the caller, which shows the error and sets the status back to
// ready; nothing else reports it.
//
// Threads: the GUI thread, which owns the hub.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "merrow-app/export.hpp"
#include "merrow-app/job_bodies.hpp"
#include "merrow-app/jobs.hpp"
#include "merrow-engine/document/document_ids.hpp"
#include "merrow-engine/document/guides_reference.hpp"
#include "merrow-engine/domain/project_session.hpp"
#include "merrow-engine/infrastructure/plugins/plugin_registry.hpp"

namespace merrow {

using LaunchResult = std::expected<void, JobLaunchError>;

// Demo, import and open start a new generation.
LaunchResult spawn_demo_job(Jobs& jobs, std::filesystem::path scratch_folder);
LaunchResult spawn_import_job(Jobs& jobs, std::filesystem::path audio);
LaunchResult spawn_open_project_job(Jobs& jobs, std::filesystem::path project);

LaunchResult spawn_pitch_cache_job(Jobs& jobs, merrow_engine::SessionView view,
                                   merrow_engine::AssetId asset, std::uint8_t detector);
LaunchResult spawn_analysis_job(Jobs& jobs, merrow_engine::SessionView view,
                                merrow_engine::ClipId clip, std::uint64_t start, std::uint64_t end);
LaunchResult spawn_reference_guide_job(Jobs& jobs, merrow_engine::SessionView view,
                                       merrow_engine::ClipId clip,
                                       std::optional<std::filesystem::path> midi_guide,
                                       std::optional<std::filesystem::path> vocal_reference,
                                       std::optional<merrow_engine::ReferenceTrack> current_guide);
// On the guide's thread too: a vocal reference staged into a copy of the view's project.
LaunchResult spawn_reference_staging_job(Jobs& jobs, merrow_engine::SessionView view,
                                         merrow_engine::ClipId clip, VocalReference reference);
LaunchResult spawn_export_job(Jobs& jobs, merrow_engine::SessionView view,
                              std::vector<ExportTarget> targets,
                              std::optional<merrow_engine::SharedTrackRegistry> registry,
                              bool allow_overwrite);
// The job delivers the target's destination path when the bounce succeeds.
LaunchResult spawn_bounce_job(Jobs& jobs, merrow_engine::SessionView view, ExportTarget target,
                              std::optional<merrow_engine::ExportSettings> settings,
                              std::optional<merrow_engine::SharedTrackRegistry> registry);
// Writes a save snapshot off the GUI thread, in the current generation.
LaunchResult spawn_save_job(Jobs& jobs, merrow_engine::SaveSnapshot snapshot);
// Cancels the running render and takes the next render number.
LaunchResult spawn_render_job(Jobs& jobs, merrow_engine::SessionView view,
                              std::optional<merrow_engine::SharedTrackRegistry> registry,
                              bool with_original);
// The same, the clip's contour computed on the render thread first.
LaunchResult spawn_contour_and_render_job(Jobs& jobs, merrow_engine::SessionView view,
                                          ContourRequest contour,
                                          std::optional<merrow_engine::SharedTrackRegistry> registry,
                                          bool with_original);

}  // namespace merrow
