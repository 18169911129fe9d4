#include "merrow-app/frame_events.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "merrow-app/executor.hpp"
#include "merrow-app/failure_notice.hpp"
#include "merrow-app/job_bodies.hpp"
#include "merrow-engine/api/pitch_analysis.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "merrow-engine/service/waveform.hpp"

namespace merrow {

namespace me = merrow_engine;

namespace {

AppStatus status_of_stage(JobStage stage) noexcept {
  switch (stage) {
    case JobStage::LoadingDemo: return AppStatus::LoadingDemo;
    case JobStage::Importing: return AppStatus::Importing;
    case JobStage::Analysing: return AppStatus::Analyzing;
    case JobStage::Aligning: return AppStatus::Aligning;
    case JobStage::Exporting: return AppStatus::Exporting;
  }
  return AppStatus::Analyzing;
}

void set_ready(App& app) {
  app.status = AppStatus::Ready;
  app.progress = 0.0f;
}

void show_error(App& app, std::string text) { show_notice(app, NoticeKind::Error, std::move(text)); }

void show_launch_error(App& app, const LaunchResult& launched) {
  if (launched) return;
  show_error(app, launched.error().display());
  set_ready(app);
}

std::string project_name(const App& app) {
  const me::SessionStatus status = me::session_status_api(app.session);
  return status.project ? status.project->name : std::string();
}

std::string percent_text(float confidence) {
  const double pct = std::round(static_cast<double>(confidence) * 100.0);
  if (!(pct > 0.0)) return "0";
  if (pct >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::to_string(std::numeric_limits<std::uint32_t>::max());
  return std::to_string(static_cast<std::uint32_t>(pct));
}

void show_analysis_notice(App& app) {
  const std::string name = project_name(app);
  const std::size_t count = app.clip_contour ? app.clip_contour->notes.size() : 0;
  const std::string count_text = std::to_string(count);
  std::optional<me::ContourKeyCandidate> key;
  float confidence = 0.0f;
  if (app.clip_contour) {
    const me::ContourKey& k = app.clip_contour->key;
    confidence = k.confidence;
    if (k.best) key = k.best;
    else if (!k.candidates.empty()) key = k.candidates.front();
  }
  if (key && confidence >= kAutoKeyMinConfidence) {
    const std::string key_name =
        key_text(app_texts(app), app.workspace.language, key->tonic, static_cast<std::uint8_t>(key->mode));
    const std::string pct = percent_text(confidence);
    show_notice(app, NoticeKind::Success,
                app_text(app, "notice.analyzed_with_key",
                         {{"name", name}, {"count", count_text}, {"key", key_name}, {"pct", pct}}));
  } else {
    show_notice(app, NoticeKind::Success, app_text(app, "notice.analyzed", {{"name", name}, {"count", count_text}}));
  }
}

// A take that YIN analysed because SwiftF0 could not run says so, with the reason, behind
// the notice that announces the analysis.
void add_detector_fallback(App& app, const LoadedProject& loaded) {
  if (loaded.detector_fallback && app.notice) {
    app.notice->detail = me::detector_fallback_line(*loaded.detector_fallback);
  }
}

void on_rendered(App& app, JobEvent::Rendered& rendered) {
  if (!rendered.result) {
    // No original to switch to, whether it was to come alone or with the edited mix: Compare
    // goes back to the edited mix that plays, the notice says why, and the next press asks
    // for the original again. A job that failed outside its body says nothing of what it
    // carried: its number does.
    if (rendered.with_original || (app.original_sequence != 0 && rendered.render_sequence == app.original_sequence)) {
      if (player_preparing_original(*app.player)) player_switch_compare(*app.player);
      original_render_ended(app);
    }
    show_job_error(app, rendered.result.error());
    return;
  }
  if (rendered.original_only) {
    player_set_original(*app.player, std::move(rendered.original));
    // The edited mix of a newer revision, whose render this one overtook.
    if (player_holds_mix(*app.player) && app.player->mix_revision != me::session_status(app.session).revision) {
      show_launch_error(app, request_render(app));
    }
    return;
  }
  std::shared_ptr<const pcm_core::CellAudio> mix = std::move(*rendered.result);
  if (rendered.overview) {
    app.render_waveform = *rendered.overview;
  } else if (auto overview = me::compute_cells_waveform(*app.engine, *mix, kRenderOverviewBins)) {
    app.render_waveform = std::move(*overview);
  }
  // The player keeps its mixes with or without a device: a render after the first replaces
  // them the same way (its cells already handed over as they came), never a second pair.
  // The original mix comes only with a render that Compare asked it of, and joins the
  // audition that plays rather than opening another.
  if (player_holds_mix(*app.player)) {
    player_replace_render(*app.player, std::move(mix), rendered.session_revision);
    if (rendered.with_original) {
      if (rendered.original) {
        player_set_original(*app.player, std::move(rendered.original));
      } else {
        if (player_preparing_original(*app.player)) player_switch_compare(*app.player);  // it could not be made: the edited mix it is
        original_render_ended(app);
      }
    }
  } else {
    player_set_sources(*app.player, app.engine, std::move(rendered.original), std::move(mix),
                       rendered.session_revision);
  }
  // Compare was switched on while this render, without the original, was on its way.
  if (!rendered.with_original) show_launch_error(app, request_original_mix(app));
}

void stage_reference(App& app, VocalReference reference) {
  app.status = AppStatus::Aligning;
  app.progress = 0.4f;
  show_launch_error(
      app, launch_job(*app.jobs, ReferenceStagingJob{me::session_view(app.session),
                                                     app.current_clip, std::move(reference)}));
}

// The staged state replaces the current one in one commit, so one undo takes the asset, its
// analysis and the guide away together; then the guide is aligned as the current guide.
void commit_staged_reference(App& app, StagedReference& staged) {
  if (staged.session_id != app.session.session_id) return;  // another project since
  if (staged.revision != app.session.history.revision) {
    // Edited meanwhile: the copy would undo those edits, so stage on the newer project.
    return stage_reference(app, std::move(staged.reference));
  }
  auto committed = me::commit_document(app.session, std::move(staged.state), std::nullopt);
  if (!committed) return show_error(app, committed.error().display());
  me::publish_change(app.session, std::move(*committed));
  app.status = AppStatus::Aligning;
  app.progress = 0.6f;
  show_launch_error(
      app, launch_job(*app.jobs,
                      ReferenceGuideJob{me::session_view(app.session), staged.clip, std::nullopt,
                                        std::nullopt, std::move(staged.guide)}));
}

void on_guide_aligned(App& app, AlignedGuide& guide) {
  if (auto* reference = std::get_if<VocalReference>(&guide.value)) return stage_reference(app, std::move(*reference));
  if (auto* staged = std::get_if<StagedReference>(&guide.value)) return commit_staged_reference(app, *staged);
  auto* aligned = std::get_if<me::GuideAlignment>(&guide.value);
  if (aligned == nullptr) return;
  std::size_t matched = 0;
  for (const pitch_core::ReferenceMatch& match : aligned->alignment.matches) {
    if (match.status == pitch_core::MatchStatus::Matched || match.status == pitch_core::MatchStatus::Manual) ++matched;
  }
  me::ReferenceAlignmentResult result;
  result.reference = std::move(aligned->guide);
  result.alignment = std::move(aligned->alignment);
  result.time_map = std::move(aligned->timing_warp);
  result.session_id = aligned->session_id;
  result.revision = aligned->revision;
  result.clip = aligned->clip;
  if (auto applied = me::apply_reference_alignment_api(app.session, std::move(result)); !applied) {
    return show_error(app, applied.error().display());
  }
  app.workspace.canvas.show_guide = true;
  app.workspace.references_shown = true;
  show_launch_error(app, request_render(app));
  if (matched > 0) {
    show_notice(app, NoticeKind::Success,
                app_text(app, "notice.guide_aligned_count", {{"count", std::to_string(matched)}}));
  } else {
    show_notice(app, NoticeKind::Warning, app_text(app, "notice.guide_no_match"));
  }
}

}  // namespace

std::string_view tonic_name(std::uint8_t tonic) noexcept {
  static constexpr std::string_view kNames[12] = {"C",  "C\u266F", "D",  "E\u266D", "E",  "F",
                                                  "F\u266F", "G",  "A\u266D", "A",  "B\u266D", "B"};
  return kNames[tonic % 12];
}

std::string key_text(const AppTexts& texts, std::uint8_t language, std::uint8_t tonic, std::uint8_t mode) {
  std::string text(tonic_name(tonic));
  if (mode == 0 || mode == 1) {
    text += ' ';
    text += texts.text(language, mode == 0 ? "scale.major" : "scale.minor", {});
  }
  return text;
}

std::string peak_dbfs_text(double level) {
  if (!(level > 0.0) || !std::isfinite(level)) return "-∞";
  const double db = std::round(20.0 * std::log10(level) * 10.0) / 10.0;
  return fmt::format("{}{:.1f}", db > 0.0 ? "+" : "", db == 0.0 ? 0.0 : db);
}

void apply_job_event(App& app, JobEvent event) {
  if (!job_event_accepted(event, app.jobs->generation(), app.jobs->render_sequence())) return;
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, JobEvent::Progress>) {
          // Stages index a five-entry list; anything beyond it is ignored.
          if (static_cast<std::uint8_t>(e.stage) > static_cast<std::uint8_t>(JobStage::Exporting)) return;
          app.status = status_of_stage(e.stage);
          app.progress = e.fraction;
        } else if constexpr (std::is_same_v<E, JobEvent::Rendered>) {
          on_rendered(app, e);
        } else if constexpr (std::is_same_v<E, JobEvent::Saved>) {
          finish_project_save(app, e.result);  // a save never set the busy status
        } else if constexpr (std::is_same_v<E, JobEvent::RenderedCells>) {
          if (player_holds_mix(*app.player)) player_take_cells(*app.player, std::move(e.cells), e.cell_frames, e.sample_rate);
        } else if constexpr (std::is_same_v<E, JobEvent::OriginalProgress>) {
          app.original_progress = e.fraction;
        } else if constexpr (std::is_same_v<E, JobEvent::ContourRendered>) {
          // Renders overtaken while waiting never send theirs: keep the newest that came.
          if (e.contour && e.render_sequence > app.contour_sequence) {
            app.clip_contour = std::move(*e.contour);
            app.contour_sequence = e.render_sequence;
          }
        } else {
          set_ready(app);
          if constexpr (std::is_same_v<E, JobEvent::DemoLoaded>) {
            const bool startup = std::exchange(app.startup_demo, false);
            if (!e.result) {
              if (startup) return;  // the untitled project it started on stays
              return show_job_error(app, e.result.error());
            }
            adopt_loaded_project(app, **e.result);
            app.demo_loaded = true;
          } else if constexpr (std::is_same_v<E, JobEvent::Imported>) {
            if (!e.result) return show_failure(app, FailedTask::OpenAudio, e.source, e.result.error());
            push_recent_file(app, e.source);
            adopt_loaded_project(app, **e.result);
            show_analysis_notice(app);
            add_detector_fallback(app, **e.result);
          } else if constexpr (std::is_same_v<E, JobEvent::ProjectOpened>) {
            if (!e.result) return show_failure(app, FailedTask::OpenProject, e.project, e.result.error());
            push_recent_file(app, e.project);
            adopt_opened_project(app, **e.result);
          } else if constexpr (std::is_same_v<E, JobEvent::PitchCacheReady>) {
            if (!e.result) return show_job_error(app, e.result.error());
            app.detector = e.detector;
            // Stored only on the revision the job analysed: an edit made meanwhile is refused.
            if (auto stored = me::store_analysis_api(app.session, **e.result, true, e.revision); !stored) {
              return show_error(app, stored.error().display());
            }
            show_launch_error(app, request_render(app));
          } else if constexpr (std::is_same_v<E, JobEvent::Analyzed>) {
            if (!e.result) return show_job_error(app, e.result.error());
            if (auto applied = me::apply_note_reanalysis_api(app.session, (*e.result)->result); !applied) {
              return show_error(app, applied.error().display());
            }
            show_launch_error(app, request_render(app));
          } else if constexpr (std::is_same_v<E, JobEvent::GuideAligned>) {
            if (!e.result) return show_job_error(app, e.result.error());
            on_guide_aligned(app, **e.result);
          } else if constexpr (std::is_same_v<E, JobEvent::Exported>) {
            if (!e.result) return show_failure(app, FailedTask::Export, e.target, e.result.error());
            const auto& paths = *e.result;
            if (paths.size() == 1) {
              std::string text = app_text(app, "notice.exported_one", {{"path", paths.front().string()}});
              // A bounce tells the file's peak, and never clips it without saying so.
              const bool clipped = e.levels && e.levels->clipped > 0;
              if (e.levels) {
                text += " · " + app_text(app, "notice.export_peak", {{"peak", peak_dbfs_text(e.levels->peak)}});
                if (clipped) {
                  text += " · " + app_text(app, "notice.export_clipped",
                                           {{"count", std::to_string(e.levels->clipped)}});
                }
              }
              show_notice(app, clipped ? NoticeKind::Warning : NoticeKind::Success, std::move(text));
            } else {
              show_notice(app, NoticeKind::Success,
                          app_text(app, "notice.exported_many", {{"count", std::to_string(paths.size())}}));
            }
          }
        }
      },
      event.value);
}

std::size_t run_frame_events(App& app) {
  if (app.capture) {
    if (auto take = me::capture_worker_take(*app.capture)) finish_recording(app, *take);
  }
  std::vector<JobEvent> events = drain_job_events(*app.jobs);
  for (JobEvent& event : events) apply_job_event(app, std::move(event));
  player_flush(*app.player);
  // Once per play that a start or device failure stopped (the transport is stopped already).
  const TransportSnapshot transport = transport_snapshot(*app.player);
  if (transport.failed_plays != app.shown_play_failures) {
    app.shown_play_failures = transport.failed_plays;
    if (transport.error) show_notice(app, NoticeKind::Error, *transport.error);
  }
  return events.size();
}

bool app_close_request(App& app) {
  if (app.quit_confirmed) return true;
  // A close while the take's question is up, or while the save an answer started runs, waits
  // for them.
  if (app.unsaved.recording_question_open() || app.unsaved.awaits_save() || app.unsaved.resumes()) return false;
  if (app.capture && me::capture_is_active(*app.capture)) {
    // The take being recorded is asked about first; the unsaved changes after it.
    app.unsaved.ask_about_recording(PendingFileAction{PendingFileAction::Kind::Quit, {}});
    return false;
  }
  if (!me::session_status_api(app.session).dirty) return true;
  app.unsaved.ask(PendingFileAction{PendingFileAction::Kind::Quit, {}});
  return false;
}

bool run_plugin_poll(App& app, std::chrono::steady_clock::time_point now) {
  if (!poll_plugin_services(app, now)) return false;
  show_launch_error(app, request_render(app));
  return true;
}

}  // namespace merrow
