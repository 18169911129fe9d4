/*
 * Launches jobs from their per-kind structs and checks what the hub reports back. One test runs a
 * real import on an engine and polls the event channel until the result arrives. The other
 * installs a thread starter that fails on each call, so no job body runs and the launch errors are
 * all there is to compare. Both go through `launch_job`, which returns success or an error with
 * the thread's name and the reason.
 */
#include "merrow-app/job_bodies.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "merrow-engine/context/engine.hpp"

namespace merrow {
namespace {

using namespace std::chrono_literals;

TEST(JobLaunch, AnImportOpensANewGenerationAndReportsItsFailureAsText) {
  auto engine = merrow_engine::new_engine(merrow_engine::default_engine_settings());
  ASSERT_TRUE(engine.has_value());
  std::atomic<int> repaint_calls{0};
  // The repaint callback writes to `repaint_calls` by reference, so the counter is declared before
  // the hub and outlives it.
  Jobs jobs(std::shared_ptr<merrow_engine::Engine>(std::move(*engine)), [&] { ++repaint_calls; });
  ASSERT_TRUE(launch_job(jobs, ImportJob{"/nonexistent/take.wav"}));
  EXPECT_EQ(jobs.generation(), 2u);

  std::vector<JobEvent> events;
  // Up to 10,000 polls with a 1 ms sleep give the import at least ten seconds; the loop ends early
  // once the newest event is the result.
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
  EXPECT_FALSE(imported->result.error().text.empty());
  // At least one repaint for the progress and one for the result.
  EXPECT_GE(repaint_calls.load(), 2);
  shut_down_jobs(jobs);
  EXPECT_EQ(jobs.live_threads(), 0u);
}

// Each job starts on its kind's thread, and a thread that cannot start is the launch's error.
TEST(JobLaunch, AJobWhoseThreadCannotStartSaysSoWithItsKindsThread) {
  Jobs jobs(nullptr, {});
  jobs.set_thread_starter([](std::string, std::move_only_function<void()>)
                              -> std::expected<std::thread, std::string> {
    return std::unexpected(std::string("Resource temporarily unavailable"));
  });
  auto render = launch_job(jobs, RenderJob{});
  ASSERT_FALSE(render);
  EXPECT_EQ(render.error().display(),
            "could not start the pitch-render job: Resource temporarily unavailable");

  // An unexpected success yields an empty name, so the comparison below fails too. EXPECT is used
  // because ASSERT cannot return from a lambda that returns a value.
  const auto thread_of = [&jobs](auto job) {
    auto launched = launch_job(jobs, std::move(job));
    EXPECT_FALSE(launched);
    return launched ? std::string() : launched.error().thread_name;
  };
  // Each job's thread next to the one its kind names.
  const std::vector<std::pair<std::string, std::string_view>> threads{
      {thread_of(DemoJob{}), "pitch-demo"},
      {thread_of(ImportJob{}), "pitch-import"},
      {thread_of(OpenProjectJob{}), "pitch-open"},
      {thread_of(PitchCacheJob{}), "pitch-reanalyze"},
      {thread_of(AnalysisJob{}), "pitch-resegment"},
      {thread_of(ReferenceGuideJob{}), "pitch-guide"},
      {thread_of(ReferenceStagingJob{}), "pitch-guide"},
      {thread_of(ExportJob{}), "pitch-export"},
      {thread_of(BounceJob{}), "pitch-export-wav"},
      {thread_of(SaveJob{}), "pitch-save"},
      {thread_of(RenderJob{}), "pitch-render"},
      {thread_of(ContourAndRenderJob{}), "pitch-render"},
  };
  for (const auto& [started, named] : threads) EXPECT_EQ(started, named);
}

}  // namespace
}  // namespace merrow
