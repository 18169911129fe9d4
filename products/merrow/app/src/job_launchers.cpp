/*
 * Packages background jobs for the job hub: each launcher moves its arguments into a closure and
 * hands that to launch_job together with a JobKind. The kind, not the closure, settles which
 * earlier work is cancelled, which thread runs the job and which event reports a failure. The
 * closures are mutable because they move their captures on into the body, so each may run only
 * once. A launch that fails is reported through the returned LaunchResult, and the body then never
 * runs.
 */
#include "merrow-app/job_launchers.hpp"

#include <utility>

#include "merrow-app/job_bodies.hpp"

namespace merrow {

namespace fs = std::filesystem;
namespace me = merrow_engine;

// A load kind: launch_job cancels the foreground token and raises the generation before the job's
// context is built. With the hub at generation 4, this job carries 5, and a pitch cache result
// stamped 4 is no longer accepted.
LaunchResult spawn_demo_job(Jobs& jobs, fs::path scratch_folder) {
  return launch_job(jobs, JobKind::Demo, [folder = std::move(scratch_folder)](JobContext& context) mutable {
    run_demo_job(context, std::move(folder));
  });
}

// Replaces foreground work just as the demo load does, but leaves a running render alone, since
// the open project stays until a load is adopted.
LaunchResult spawn_import_job(Jobs& jobs, fs::path audio) {
  return launch_job(jobs, JobKind::Import, [audio = std::move(audio)](JobContext& context) mutable {
    run_import_job(context, std::move(audio));
  });
}

LaunchResult spawn_open_project_job(Jobs& jobs, fs::path project) {
  return launch_job(jobs, JobKind::OpenProject,
                    [project = std::move(project)](JobContext& context) mutable {
                      run_open_project_job(context, std::move(project));
                    });
}

// Cancels nothing: the job shares the current foreground token and generation, so a load started
// later cancels it and makes its result stale.
LaunchResult spawn_pitch_cache_job(Jobs& jobs, me::SessionView view, me::AssetId asset,
                                   std::uint8_t detector) {
  return launch_job(jobs, JobKind::PitchCache,
                    [view = std::move(view), asset, detector](JobContext& context) mutable {
                      run_pitch_cache_job(context, std::move(view), asset, detector);
                    });
}

LaunchResult spawn_analysis_job(Jobs& jobs, me::SessionView view, me::ClipId clip,
                                std::uint64_t start, std::uint64_t end) {
  return launch_job(jobs, JobKind::Analysis,
                    [view = std::move(view), clip, start, end](JobContext& context) mutable {
                      run_analysis_job(context, std::move(view), clip, start, end);
                    });
}

LaunchResult spawn_reference_guide_job(Jobs& jobs, me::SessionView view, me::ClipId clip,
                                       std::optional<fs::path> midi_guide,
                                       std::optional<fs::path> vocal_reference,
                                       std::optional<me::ReferenceTrack> current_guide) {
  return launch_job(jobs, JobKind::ReferenceGuide,
                    [view = std::move(view), clip, midi = std::move(midi_guide),
                     vocal = std::move(vocal_reference),
                     current = std::move(current_guide)](JobContext& context) mutable {
                      run_reference_guide_job(context, std::move(view), clip, std::move(midi),
                                              std::move(vocal), std::move(current));
                    });
}

// Shares JobKind::ReferenceGuide with the guide job above, so both use the same thread name, and
// an exception from either body arrives as a GuideAligned failure.
LaunchResult spawn_reference_staging_job(Jobs& jobs, me::SessionView view, me::ClipId clip,
                                         VocalReference reference) {
  return launch_job(jobs, JobKind::ReferenceGuide,
                    [view = std::move(view), clip, reference = std::move(reference)](JobContext& context) mutable {
                      run_reference_staging_job(context, std::move(view), clip, std::move(reference));
                    });
}

// Exported events are accepted whatever the generation, and an exception is reported even after
// cancellation, so a load started meanwhile does not hide how the export ended.
LaunchResult spawn_export_job(Jobs& jobs, me::SessionView view, std::vector<ExportTarget> targets,
                              std::optional<me::SharedTrackRegistry> registry,
                              bool allow_overwrite) {
  return launch_job(jobs, JobKind::Export,
                    [view = std::move(view), targets = std::move(targets),
                     registry = std::move(registry), allow_overwrite](JobContext& context) mutable {
                      run_export_job(context, std::move(view), std::move(targets),
                                     std::move(registry), allow_overwrite);
                    });
}

LaunchResult spawn_bounce_job(Jobs& jobs, me::SessionView view, ExportTarget target,
                              std::optional<me::ExportSettings> settings,
                              std::optional<me::SharedTrackRegistry> registry) {
  // Copied before the closure is built: the capture list moves target away first, so reading
  // target.path there would find a moved-from path.
  fs::path destination = target.path;
  return launch_job(jobs, JobKind::Bounce,
                    [view = std::move(view), target = std::move(target),
                     settings = std::move(settings), registry = std::move(registry),
                     destination = std::move(destination)](JobContext& context) mutable {
                      run_bounce_job(context, std::move(view), std::move(target),
                                     std::move(settings), std::move(registry),
                                     std::move(destination));
                    });
}

// Shutdown waits for this kind without a time limit, while other jobs may be left running once the
// bound passes.
LaunchResult spawn_save_job(Jobs& jobs, me::SaveSnapshot snapshot) {
  return launch_job(jobs, JobKind::Save, [snapshot = std::move(snapshot)](JobContext& context) mutable {
    run_save_job(context, std::move(snapshot));
  });
}

// Runs on the hub's render worker instead of a thread of its own. Each launch cancels the previous
// render and raises the render sequence, so after going from 7 to 8 a result stamped 7 is refused.
LaunchResult spawn_render_job(Jobs& jobs, me::SessionView view,
                              std::optional<me::SharedTrackRegistry> registry,
                              bool with_original) {
  return launch_job(jobs, JobKind::Render,
                    [view = std::move(view), registry = std::move(registry),
                     with_original](JobContext& context) mutable {
                      run_render_job(context, std::move(view), std::move(registry), with_original);
                    });
}

// Uses the Render kind too, so it and a plain render replace each other and only the newest of the
// two has its result accepted.
LaunchResult spawn_contour_and_render_job(Jobs& jobs, me::SessionView view, ContourRequest contour,
                                          std::optional<me::SharedTrackRegistry> registry,
                                          bool with_original) {
  return launch_job(jobs, JobKind::Render,
                    [view = std::move(view), contour = std::move(contour), registry = std::move(registry),
                     with_original](JobContext& context) mutable {
                      run_contour_and_render_job(context, std::move(view), std::move(contour),
                                                 std::move(registry), with_original);
                    });
}

}  // namespace merrow
