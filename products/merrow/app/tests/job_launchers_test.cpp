/*
 * Starts jobs through the spawn functions, one per job, and checks the same hub behaviour that a
 * caller sees. The import test needs a real engine and follows the job from launch through the
 * event channel to shut-down. The failure test replaces the thread starter before it launches
 * anything, so each spawn call returns its error at once.
 */
#include "merrow-app/job_launchers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "merrow-engine/context/engine.hpp"

namespace merrow {
namespace {

using namespace std::chrono_literals;

TEST(JobLaunchers, AnImportOpensANewGenerationAndReportsItsFailureAsText) {
  auto engine = merrow_engine::new_engine(merrow_engine::default_engine_settings());
  ASSERT_TRUE(engine.has_value());
  std::atomic<int> repaint_calls{0};
  Jobs jobs(std::shared_ptr<merrow_engine::Engine>(std::move(*engine)), [&] { ++repaint_calls; });
  ASSERT_TRUE(spawn_import_job(jobs, "/nonexistent/take.wav"));
  EXPECT_EQ(jobs.generation(), 2u);

  std::vector<JobEvent> events;
  // Events are gathered over many drains, since the progress and the result may arrive in
  // different ones. The wait is bounded at 10,000 sleeps of 1 ms.
  for (int i = 0; i < 10000; ++i) {
    for (auto& e : drain_job_events(jobs)) events.push_back(std::move(e));
    if (!events.empty() && std::holds_alternative<JobEvent::Imported>(events.back().value)) break;
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_FALSE(events.empty());
  // The import's first progress, then its result.
  const auto& progress = std::get<JobEvent::Progress>(events.front().value);
  EXPECT_EQ(progress.stage, JobStage::Importing);
  EXPECT_EQ(progress.generation, 2u);
  const auto* imported = std::get_if<JobEvent::Imported>(&events.back().value);
  ASSERT_NE(imported, nullptr);
  EXPECT_EQ(imported->source, "/nonexistent/take.wav");
  EXPECT_EQ(imported->generation, 2u);
  ASSERT_FALSE(imported->result.has_value());
  // Here the error is itself a string, so the text is tested directly.
  EXPECT_FALSE(imported->result.error().empty());
  EXPECT_GE(repaint_calls.load(), 2);
  shut_down_jobs(jobs);
  EXPECT_EQ(jobs.live_threads(), 0u);
}

TEST(JobLaunchers, ALauncherWhoseThreadCannotStartSaysSo) {
  Jobs jobs(nullptr, {});
  jobs.set_thread_starter([](std::string, std::move_only_function<void()>)
                              -> std::expected<std::thread, std::string> {
    return std::unexpected(std::string("Resource temporarily unavailable"));
  });
  // Empty arguments are enough: the starter fails before a body could use them.
  auto render = spawn_render_job(jobs, {}, std::nullopt, false);
  ASSERT_FALSE(render);
  EXPECT_EQ(render.error().display(),
            "could not start the pitch-render job: Resource temporarily unavailable");
  auto bounce = spawn_bounce_job(jobs, {}, {}, std::nullopt, std::nullopt);
  ASSERT_FALSE(bounce);
  // The error keeps the full 16-character name, not the shorter one the system shows for a thread.
  EXPECT_EQ(bounce.error().thread_name, "pitch-export-wav");
}

}  // namespace
}  // namespace merrow
