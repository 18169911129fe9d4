// Sections:
//   events and waits
//   generations and the render thread
//   the channel, shut-down and thread names
//   exceptions
//   progress

#include "merrow-app/jobs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <new>
#include <stdexcept>
#include <set>
#include <string>
#include <thread>

#include "sync-core/named_thread.hpp"

namespace merrow {
namespace {

using namespace std::chrono_literals;

// ---- events and waits ----

JobEvent progress_event(std::uint64_t generation) {
  return JobEvent{
      JobEvent::Progress{.generation = generation, .fraction = 0.5f, .stage = JobStage::Analysing}};
}
// The result is a dummy error, because the tests that use this look at the generation and the
// render number and not at any audio.
JobEvent rendered_event(std::uint64_t generation, std::uint64_t sequence) {
  JobEvent::Rendered rendered;
  rendered.result = std::unexpected(std::string("x"));
  rendered.generation = generation;
  rendered.render_sequence = sequence;
  return JobEvent{std::move(rendered)};
}
JobEvent exported_event(std::uint64_t generation) {
  return JobEvent{JobEvent::Exported{.generation = generation,
                                     .result = std::vector<std::filesystem::path>{"a.wav"}}};
}

// Waits (bounded) for a condition another thread makes true.
template <class F>
bool eventually(F condition) {
  // At least five seconds in 1 ms steps. The condition may run thousands of times, so a condition
  // that drains the channel must add to variables outside itself: an event is handed out once.
  for (int i = 0; i < 5000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One last look, for a change made during the final sleep.
  return condition();
}

// Threads of this process whose OS name is `name`.
std::size_t os_threads_named(const std::string& name) {
  std::size_t count = 0;
  // Linux lists each thread of the process as a directory here, with its name in `comm`. The
  // kernel keeps 15 bytes of a name, so a longer `name` would never match. A thread that ends
  // during the scan can leave an empty line, which is not counted for a non-empty name.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++count;
  }
  return count;
}

// ---- generations and the render thread ----

TEST(Jobs, ConsumerAcceptsEventsOfItsGenerationAndRenderNumberOnly) {
  struct Case {
    const char* name;
    JobEvent event;
    bool accepted;
  };
  const std::uint64_t generation = 7;
  const std::uint64_t sequence = 3;
  // With generation 7 and render number 3 current, progress and imports need the same generation,
  // and a render needs the same number: (6, 3) passes while (7, 2) does not. An export passes even
  // from generation 1, since the files it wrote still matter to the user.
  Case cases[] = {
      {"current progress", progress_event(7), true},
      {"older generation progress", progress_event(6), false},
      {"newer generation progress", progress_event(8), false},
      {"current render", rendered_event(7, 3), true},
      {"older render number, same generation", rendered_event(7, 2), false},
      // A load started since; until it is adopted, the open project is the one rendered.
      {"current render number, older generation", rendered_event(6, 3), true},
      {"export of the current generation", exported_event(7), true},
      {"export of an older generation", exported_event(1), true},
      {"import of an older generation",
       JobEvent{JobEvent::Imported{
           .source = "take.wav", .generation = 6, .result = std::unexpected(std::string("e"))}},
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(job_event_accepted(c.event, generation, sequence), c.accepted) << c.name;
  }
}

TEST(Jobs, NewGenerationCancelsAndReplacesBothTokensAndSaturates) {
  Jobs jobs(nullptr, {});
  EXPECT_EQ(jobs.generation(), 1u);
  EXPECT_EQ(jobs.render_sequence(), 0u);
  // Copies taken before the change: the hub replaces its own tokens, so the old ones can be
  // examined only through these.
  const auto old_foreground = jobs.foreground_token();
  const auto old_render = jobs.render_token();
  EXPECT_EQ(new_job_generation(jobs), 2u);
  EXPECT_TRUE(sync_core::is_cancelled(old_foreground));
  EXPECT_TRUE(sync_core::is_cancelled(old_render));
  EXPECT_FALSE(sync_core::is_cancelled(jobs.foreground_token()));
  EXPECT_FALSE(sync_core::is_cancelled(jobs.render_token()));

  // At the largest value the counter stays where it is. Wrapping round to 0 would bring back
  // numbers that older events may still carry.
  const auto top = std::numeric_limits<std::uint64_t>::max();
  jobs.set_generation_for_test(top);
  EXPECT_EQ(new_job_generation(jobs), top);
  EXPECT_EQ(jobs.generation(), top);
}

TEST(Jobs, LaunchesFollowTheGenerationRules) {
  Jobs jobs(nullptr, {});
  // Both bodies echo the generation, and the render the number, that their context was given, so
  // the events show what each launch was assigned. The import below uses this body too and
  // therefore also sends a `GuideAligned`.
  auto report = [](JobContext& context) {
    context.send(JobEvent{JobEvent::GuideAligned{.generation = context.generation,
                                                 .result = std::unexpected(std::string("g"))}});
  };
  auto render = [](JobContext& context) {
    context.send(rendered_event(context.generation, context.render_sequence));
  };

  ASSERT_TRUE(launch_job(jobs, JobKind::Render, render));
  const auto first_render_token = jobs.render_token();
  const auto foreground = jobs.foreground_token();
  ASSERT_TRUE(launch_job(jobs, JobKind::Render, render));
  // A render cancels only the render before it.
  EXPECT_TRUE(sync_core::is_cancelled(first_render_token));
  // The foreground token belongs to the generation, which a render does not change.
  EXPECT_FALSE(sync_core::is_cancelled(foreground));
  EXPECT_EQ(jobs.generation(), 1u);
  EXPECT_EQ(jobs.render_sequence(), 2u);

  // A guide works on the open project, so it stays in generation 1; the import after it opens
  // generation 2.
  ASSERT_TRUE(launch_job(jobs, JobKind::ReferenceGuide, report));
  EXPECT_EQ(jobs.generation(), 1u);
  const auto second_render_token = jobs.render_token();
  ASSERT_TRUE(launch_job(jobs, JobKind::Import, report));
  EXPECT_EQ(jobs.generation(), 2u);
  EXPECT_TRUE(sync_core::is_cancelled(foreground));
  EXPECT_FALSE(sync_core::is_cancelled(second_render_token)) << "a load leaves the open project's render";
  EXPECT_EQ(jobs.render_sequence(), 2u);

  // The first render may have been overtaken before it ran; the latest always runs.
  std::vector<JobEvent> events;
  // Looks for render number 2 and not for a count of renders, because whether render 1 ran depends
  // on timing.
  auto latest_render_came = [&] {
    return std::any_of(events.begin(), events.end(), [](const JobEvent& e) {
      const auto* r = std::get_if<JobEvent::Rendered>(&e.value);
      return r != nullptr && r->render_sequence == 2;
    });
  };
  // Three events are certain: the guide's, the import's and the latest render's. The one thread
  // that may remain is the render worker, which stays alive between requests.
  ASSERT_TRUE(eventually([&] {
    for (auto& e : drain_job_events(jobs)) events.push_back(std::move(e));
    return latest_render_came() && events.size() >= 3 && jobs.live_threads() <= 1;
  }));
  // A job can send after the loop's last drain and before its thread is counted, so one more drain
  // picks up what is left.
  for (auto& e : drain_job_events(jobs)) events.push_back(std::move(e));
  // Pairs the generation with the index of the event's alternative: 4 is `Rendered` and 7 is
  // `GuideAligned`. So {2, 7} is the import's report and {1, 7} the guide's.
  std::multiset<std::pair<std::uint64_t, std::size_t>> seen;
  std::size_t accepted = 0;
  for (const auto& e : events) {
    seen.insert({job_event_generation(e), e.value.index()});
    if (job_event_accepted(e, jobs.generation(), jobs.render_sequence())) ++accepted;
  }
  // The renders and the guide ran in generation 1; the import opened generation 2.
  EXPECT_GE(seen.count({1, 4}), 1u);
  // One render if the second overtook the first before it began, two if both ran.
  EXPECT_LE(seen.count({1, 4}), 2u);
  EXPECT_EQ(seen.count({1, 7}), 1u);
  EXPECT_EQ(seen.count({2, 7}), 1u);
  // Accepted are render 2, by its number although its generation is now old, and the import's
  // report from generation 2. The guide of generation 1 is refused, and so is render 1 if it ran.
  EXPECT_EQ(accepted, 2u);
}

// One render thread for any number of requests: while a render runs, newer requests wait in
// one place, each replacing the one before, and only the latest runs after it, with the
// render number the hub gave it.
TEST(Jobs, RendersShareOneThreadThatRunsOnlyTheLatestWaitingRequest) {
  Jobs jobs(nullptr, {});
  std::atomic<int> starts{0};
  jobs.set_thread_starter([&](std::string name, std::move_only_function<void()> body)
                              -> std::expected<std::thread, std::string> {
    // Counts the threads the hub asks for and still starts real ones, so the test can tell one
    // reused worker from a new thread for each request.
    ++starts;
    return sync_core::spawn_named_thread(std::move(name), std::move(body));
  });
  struct Ran {
    std::uint64_t sequence;
    std::uint64_t generation;
    bool cancelled_when_done;
  };
  std::mutex lock;
  std::vector<Ran> ran;
  std::latch first_started(1);
  std::promise<void> release;
  auto released = release.get_future().share();
  // Render 1 holds the worker until `release` is set, which lets the burst pile up behind it.
  // Later renders pass straight through. The shared future is captured by value, so each copy of
  // the body has its own handle.
  auto render = [&, released](JobContext& context) {
    if (context.render_sequence == 1) {
      first_started.count_down();
      released.wait();
    }
    {
      // The worker writes `ran` while the test thread reads it later, so both take the lock.
      std::lock_guard guard(lock);
      ran.push_back({context.render_sequence, context.generation, sync_core::is_cancelled(context.cancel)});
    }
    context.send(rendered_event(context.generation, context.render_sequence));
  };

  ASSERT_TRUE(launch_job(jobs, JobKind::Render, render));
  // Without this wait the burst could replace render 1 before it ran, and a single render would be
  // left.
  first_started.wait();
  const auto first_token = jobs.render_token();
  constexpr int kBurst = 20;
  // These get the numbers 2 to 21. Each replaces the one waiting before it, so only 21 is left to
  // run after render 1.
  for (int i = 0; i < kBurst; ++i) ASSERT_TRUE(launch_job(jobs, JobKind::Render, render));
  EXPECT_TRUE(sync_core::is_cancelled(first_token)) << "the running render is told to stop";
  EXPECT_EQ(jobs.live_threads(), 1u);
  EXPECT_EQ(os_threads_named("pitch-render"), 1u);
  EXPECT_FALSE(jobs.idle());

  release.set_value();
  std::vector<JobEvent> events;
  ASSERT_TRUE(eventually([&] {
    for (auto& e : drain_job_events(jobs)) events.push_back(std::move(e));
    // Two events, from render 1 and render 21.
    return events.size() == 2;
  }));
  // Gives a wrongly kept request time to run and show up as a third event.
  std::this_thread::sleep_for(20ms);  // nothing else may follow
  for (auto& e : drain_job_events(jobs)) events.push_back(std::move(e));

  std::lock_guard guard(lock);
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[0].sequence, 1u);
  // Render 1 still finishes and sends its event: cancelling sets a flag, and this body records the
  // flag without stopping for it.
  EXPECT_TRUE(ran[0].cancelled_when_done);
  EXPECT_EQ(ran[1].sequence, 1u + kBurst);
  EXPECT_EQ(ran[1].generation, 1u);
  EXPECT_FALSE(ran[1].cancelled_when_done);
  EXPECT_EQ(jobs.render_sequence(), 1u + kBurst);
  // Of the 21 requests two ran, so 20 - 1 = 19 were replaced while they waited.
  EXPECT_EQ(jobs.overtaken_renders(), static_cast<std::uint64_t>(kBurst - 1));
  EXPECT_EQ(starts.load(), 1);
  // The worker stays for the next request, and is idle once the latest has run.
  EXPECT_TRUE(eventually([&] { return jobs.idle(); }));
  EXPECT_EQ(jobs.live_threads(), 1u);
  ASSERT_EQ(events.size(), 2u);
  // Both events are of generation 1, so the render number decides: 1 is stale against 21, and 21
  // matches.
  EXPECT_FALSE(job_event_accepted(events[0], jobs.generation(), jobs.render_sequence()));
  EXPECT_TRUE(job_event_accepted(events[1], jobs.generation(), jobs.render_sequence()));
}

TEST(Jobs, ARenderThreadThatCouldNotStartIsTriedAgainByTheNextRender) {
  Jobs jobs(nullptr, {});
  bool fail = true;
  jobs.set_thread_starter([&](std::string name, std::move_only_function<void()> body)
                              -> std::expected<std::thread, std::string> {
    if (fail) return std::unexpected(std::string("Resource temporarily unavailable"));
    return sync_core::spawn_named_thread(std::move(name), std::move(body));
  });
  std::atomic<int> runs{0};
  auto render = [&](JobContext& context) {
    ++runs;
    context.send(rendered_event(context.generation, context.render_sequence));
  };
  auto launched = launch_job(jobs, JobKind::Render, render);
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error().display(), "could not start the pitch-render job: Resource temporarily unavailable");
  // A failed start must not leave a worker on the books, or the next render would be queued for a
  // thread that does not exist.
  EXPECT_EQ(jobs.live_threads(), 0u);
  fail = false;
  ASSERT_TRUE(launch_job(jobs, JobKind::Render, render));
  std::vector<JobEvent> events;
  ASSERT_TRUE(eventually([&] {
    for (auto& e : drain_job_events(jobs)) events.push_back(std::move(e));
    return !events.empty();
  }));
  EXPECT_EQ(runs.load(), 1) << "the failed launch's request never runs";
  // The failed launch used up number 1, so the render that runs carries 2.
  EXPECT_EQ(std::get<JobEvent::Rendered>(events.front().value).render_sequence, 2u);
}

// Freed memory goes back after a load or an export, and from the render thread once renders
// stopped coming: never after each render of a burst, nor after other jobs.
TEST(Jobs, MemoryIsTrimmedAfterLoadsAndExportsAndOnceAfterTheLastRender) {
  Jobs jobs(nullptr, {});
  std::atomic<int> trims{0};
  // The counter stands in for the real trim, and 150 ms is how long renders must have stopped
  // before the render thread trims.
  jobs.set_memory_trim({[&] { ++trims; }, 150ms});
  const auto nothing = [](JobContext&) {};
  ASSERT_TRUE(launch_job(jobs, JobKind::Import, nothing));
  // Waiting for the hub to be idle as well ties each new count to the job just launched.
  ASSERT_TRUE(eventually([&] { return trims.load() == 1 && jobs.idle(); }));
  ASSERT_TRUE(launch_job(jobs, JobKind::Export, nothing));
  ASSERT_TRUE(eventually([&] { return trims.load() == 2 && jobs.idle(); }));
  ASSERT_TRUE(launch_job(jobs, JobKind::Analysis, nothing));
  ASSERT_TRUE(launch_job(jobs, JobKind::Save, nothing));
  // Nothing is asserted about trims here. Had the analysis or the save trimmed, the count would
  // pass 3 once the renders are done, and the checks below would fail.
  ASSERT_TRUE(eventually([&] { return jobs.idle(); }));

  // The second render is posted while the first runs: the thread goes from one to the next.
  std::latch first_started(1);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> renders{0};
  auto render = [&, released](JobContext& context) {
    if (context.render_sequence == 1) {
      first_started.count_down();
      released.wait();
    }
    ++renders;
  };
  ASSERT_TRUE(launch_job(jobs, JobKind::Render, render));
  first_started.wait();
  ASSERT_TRUE(launch_job(jobs, JobKind::Render, render));
  // Released only after the second render is waiting, so the worker finds it at once and has no
  // quiet time between the two.
  release.set_value();
  // Three trims in all: the import's, the export's, and one for both renders together.
  ASSERT_TRUE(eventually([&] { return renders.load() == 2 && trims.load() == 3; }));
  // More than twice the 150 ms, so a repeated trim would have come by now.
  std::this_thread::sleep_for(400ms);  // nothing else may follow
  EXPECT_EQ(trims.load(), 3);
  shut_down_jobs(jobs);
  // Stopping the worker adds no trim of its own.
  EXPECT_EQ(trims.load(), 3);
}

// A render's contour stops with the hub: shutting down does not wait for it to end.
TEST(Jobs, ARendersGenerationTokenIsCancelledByALoadAndByTheShutDownButNotByTheNextRender) {
  Jobs jobs(nullptr, {});
  std::mutex lock;
  // Keeps each render's `generation_cancel`, which is a different token from the `cancel` that the
  // next render sets. Index 0 is render 1 and index 1 is render 3; render 2 is replaced while it
  // waits and never gets here.
  std::vector<sync_core::CancelToken> tokens;
  std::latch started(1);
  std::promise<void> release;
  auto released = release.get_future().share();
  auto render = [&, released](JobContext& context) {
    {
      std::lock_guard guard(lock);
      tokens.push_back(context.generation_cancel);
    }
    if (context.render_sequence == 1) {
      started.count_down();
      released.wait();
    }
  };
  ASSERT_TRUE(launch_job(jobs, JobKind::Render, render));
  // Render 1 has stored its token before it counts down, so `tokens.at(0)` exists from here on.
  started.wait();
  ASSERT_TRUE(launch_job(jobs, JobKind::Render, render));
  {
    std::lock_guard guard(lock);
    EXPECT_FALSE(sync_core::is_cancelled(tokens.at(0))) << "a newer render leaves the contour";
  }
  ASSERT_TRUE(launch_job(jobs, JobKind::Import, [](JobContext&) {}));
  {
    std::lock_guard guard(lock);
    EXPECT_TRUE(sync_core::is_cancelled(tokens.at(0))) << "a load cancels it";
  }
  // The render of the loaded project overtakes the one that waited, with a token of its own.
  ASSERT_TRUE(launch_job(jobs, JobKind::Render, render));
  release.set_value();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard guard(lock);
    return tokens.size() == 2;
  }));
  // The lock stays held while `shut_down_jobs` joins the worker. That works because both renders
  // have already stored their tokens and neither takes the lock again; a body that locked later
  // would deadlock here.
  std::lock_guard guard(lock);
  EXPECT_FALSE(sync_core::is_cancelled(tokens.at(1)));
  shut_down_jobs(jobs);
  // Render 3 has already returned, yet its token is cancelled, because the token belongs to the
  // generation and not to the single render.
  EXPECT_TRUE(sync_core::is_cancelled(tokens.at(1)));
}

// ---- the channel, shut-down and thread names ----

TEST(Jobs, DrainingAnEmptyChannelReturnsNothingWithoutBlocking) {
  Jobs jobs(nullptr, {});
  std::promise<void> release;
  auto released = release.get_future().share();
  // A live job that has sent nothing yet: the drain must not wait for it.
  ASSERT_TRUE(launch_job(jobs, JobKind::Analysis, [released](JobContext&) { released.wait(); }));
  EXPECT_TRUE(drain_job_events(jobs).empty());
  EXPECT_TRUE(drain_job_events(jobs).empty());
  // Lets the job end, so the hub's destructor can join it.
  release.set_value();
}

TEST(Jobs, SenderBlockedOnTheFullChannelFailsWhenTheHubCloses) {
  Jobs jobs(nullptr, {});
  std::atomic<int> delivered{0};
  std::atomic<bool> last_send_failed{false};
  ASSERT_TRUE(launch_job(jobs, JobKind::Export, [&](JobContext& context) {
    // One send more than the channel holds. Nobody drains, so the first `kJobChannelCapacity`
    // sends succeed and the last one has to wait.
    for (std::size_t i = 0; i <= kJobChannelCapacity; ++i) {
      if (!context.sender.send(exported_event(context.generation))) {
        // True only when the failing send is the extra one; an earlier failure leaves it false.
        last_send_failed = i == kJobChannelCapacity;
        return;
      }
      ++delivered;
    }
  }));
  // Shut-down must come after the sender is blocked. Otherwise the send might simply meet a closed
  // channel, and waking a waiting sender would go untested.
  ASSERT_TRUE(eventually([&] { return jobs.blocked_senders() == 1; }));
  EXPECT_EQ(delivered.load(), static_cast<int>(kJobChannelCapacity));
  // Closing the channel makes the blocked send return false and the body return; without that the
  // join would never end.
  shut_down_jobs(jobs);
  EXPECT_TRUE(last_send_failed.load());
  EXPECT_EQ(jobs.live_threads(), 0u);
}

TEST(Jobs, ShutDownCancelsAndJoinsRunningJobs) {
  std::atomic<int> finished{0};
  // Counts both running bodies, so shut-down begins with each of them in its loop.
  std::latch started(2);
  {
    Jobs jobs(nullptr, {});
    auto wait_for_cancel = [&](JobContext& context) {
      started.count_down();
      while (!sync_core::is_cancelled(context.cancel)) std::this_thread::sleep_for(1ms);
      // Makes the job outlast its cancellation, so a hub that cancelled without joining would
      // return before `finished` reaches 2.
      std::this_thread::sleep_for(20ms);  // still working when shut-down begins to join
      ++finished;
    };
    // The next render cancels this one's token: it holds on until the hub shuts down.
    auto wait_for_shut_down = [&, hub = jobs.foreground_token()](JobContext&) {
      started.count_down();
      while (!sync_core::is_cancelled(hub)) std::this_thread::sleep_for(1ms);
      ++finished;
    };
    ASSERT_TRUE(launch_job(jobs, JobKind::Render, wait_for_shut_down));
    ASSERT_TRUE(launch_job(jobs, JobKind::PitchCache, wait_for_cancel));
    started.wait();
    // Waits behind the running render; shut-down drops it unrun.
    ASSERT_TRUE(launch_job(jobs, JobKind::Render, [&](JobContext&) { finished += 100; }));
    EXPECT_EQ(jobs.live_threads(), 2u);
    shut_down_jobs(jobs);
    // The dropped render would have added 100, so 2 shows that both running jobs ended and the
    // waiting one never ran.
    EXPECT_EQ(finished.load(), 2);
    EXPECT_EQ(jobs.live_threads(), 0u);
    EXPECT_TRUE(jobs.is_shut_down());
    // A launch after shut-down is refused with an ordinary error, in the same form as a thread
    // that could not start.
    auto late = launch_job(jobs, JobKind::Import, [](JobContext&) {});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().display(), "could not start the pitch-import job: the job hub is shut down");
  }
  // The destructor runs after an explicit shut-down here, and it must start nothing again.
  EXPECT_EQ(finished.load(), 2);
}

TEST(Jobs, DestroyingTheHubJoinsItsJobs) {
  // The flag and the latch live outside the block because the job writes to them while the hub is
  // being destroyed.
  std::atomic<bool> finished{false};
  std::latch started(1);
  {
    Jobs jobs(nullptr, {});
    // This body ends only when its token is cancelled, and nothing here calls `shut_down_jobs`, so
    // the destructor has to cancel before it joins.
    ASSERT_TRUE(launch_job(jobs, JobKind::Demo, [&](JobContext& context) {
      started.count_down();
      while (!sync_core::is_cancelled(context.cancel)) std::this_thread::sleep_for(1ms);
      finished = true;
    }));
    started.wait();
  }
  EXPECT_TRUE(finished.load());
}

TEST(Jobs, ThreadStartFailureReachesTheCaller) {
  Jobs jobs(nullptr, {});
  bool ran = false;
  jobs.set_thread_starter([](std::string, std::move_only_function<void()>)
                              -> std::expected<std::thread, std::string> {
    return std::unexpected(std::string("Resource temporarily unavailable"));
  });
  auto launched = launch_job(jobs, JobKind::Import, [&](JobContext&) { ran = true; });
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error().display(),
            "could not start the pitch-import job: Resource temporarily unavailable");
  EXPECT_FALSE(ran);
  EXPECT_EQ(jobs.live_threads(), 0u);
  // The caller learns of the failure from the return value alone; no failure event follows, so it
  // is not reported twice.
  EXPECT_TRUE(drain_job_events(jobs).empty());
}

TEST(Jobs, JobThreadsCarryTheirNamesCutTo15Bytes) {
  const JobKind kinds[] = {JobKind::Demo,       JobKind::Import,         JobKind::OpenProject,
                           JobKind::PitchCache, JobKind::Analysis,       JobKind::ReferenceGuide,
                           JobKind::Export,     JobKind::Bounce,         JobKind::Render};
  Jobs jobs(nullptr, {});
  std::latch started(std::size(kinds));
  std::promise<void> release;
  auto released = release.get_future().share();
  for (JobKind kind : kinds) {
    // Each body holds its thread until the names have been read. It ignores its token on purpose
    // of the count: the loads in the list open new generations, and a job that stopped on
    // cancellation could be gone before the scan.
    ASSERT_TRUE(launch_job(jobs, kind, [&, released](JobContext&) {
      started.count_down();
      released.wait();
    }));
  }
  started.wait();
  std::multiset<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    // The prefix leaves out the test's own thread and any others in the process.
    if (name.starts_with("pitch-")) names.insert(name);
  }
  release.set_value();
  // "pitch-export-wav" has 16 bytes and loses its last letter, while "pitch-reanalyze" and
  // "pitch-resegment" have exactly 15 and stay whole.
  const std::multiset<std::string> expected{"pitch-demo",      "pitch-import",    "pitch-open",
                                            "pitch-reanalyze", "pitch-resegment", "pitch-guide",
                                            "pitch-export",    "pitch-export-wa", "pitch-render"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(job_thread_name(JobKind::Bounce), "pitch-export-wav");
}

TEST(Jobs, FinishedJobThreadsAreJoinedAtTheNextDrain) {
  Jobs jobs(nullptr, {});
  ASSERT_TRUE(launch_job(jobs, JobKind::Export, [](JobContext& context) {
    context.send(exported_event(context.generation));
  }));
  std::size_t events = 0;
  ASSERT_TRUE(eventually([&] {
    // Adds up over the passes, because the event may be drained in one pass and the finished
    // thread joined in a later one.
    events += drain_job_events(jobs).size();
    return events == 1 && jobs.live_threads() == 0;
  }));
}

// ---- exceptions ----

// A job body that throws must not end the program: every kind reports its own failure
// event, with a text a person can read.
TEST(Jobs, AnExceptionFromAnyJobBodyBecomesThatKindsFailureEvent) {
  struct Case {
    JobKind kind;
    std::size_t variant;  // the index of the kind's result event
  };
  // Export and bounce share alternative 8. The ten kinds and three exceptions make 30 runs, each
  // with a new hub, so no event or generation carries over.
  const Case cases[] = {
      {JobKind::Demo, 1},      {JobKind::Import, 2},         {JobKind::OpenProject, 3},
      {JobKind::Render, 4},    {JobKind::PitchCache, 5},     {JobKind::Analysis, 6},
      {JobKind::ReferenceGuide, 7}, {JobKind::Export, 8},    {JobKind::Bounce, 8},
      {JobKind::Save, 9},
  };
  struct Thrown {
    const char* name;
    std::function<void()> raise;
    std::string text;
  };
  // An allocation failure gets fixed wording, a standard exception passes on its own text, and a
  // thrown int, which has no text, gets the general one.
  const Thrown thrown[] = {
      {"allocation failure", [] { throw std::bad_alloc(); }, "out of memory"},
      {"library error", [] { throw std::runtime_error("vector::_M_range_check"); }, "vector::_M_range_check"},
      {"not an exception class", [] { throw 42; }, "unexpected error"},
  };
  for (const Case& c : cases) {
    for (const Thrown& t : thrown) {
      SCOPED_TRACE(std::string(job_thread_name(c.kind)) + ", " + t.name);
      Jobs jobs(nullptr, {});
      ASSERT_TRUE(launch_job(jobs, c.kind, [raise = t.raise](JobContext&) { raise(); }));
      std::vector<JobEvent> events;
      ASSERT_TRUE(eventually([&] {
        for (auto& e : drain_job_events(jobs)) events.push_back(std::move(e));
        // The render worker outlives its job; every other kind's thread ends.
        return !events.empty() && jobs.live_threads() == (c.kind == JobKind::Render ? 1u : 0u);
      }));
      ASSERT_EQ(events.size(), 1u);
      const JobEvent& event = events.front();
      EXPECT_EQ(event.value.index(), c.variant);
      // The failure must carry the current generation and render number; with stale ones the
      // consumer would drop it and the user would see nothing.
      EXPECT_TRUE(job_event_accepted(event, jobs.generation(), jobs.render_sequence()));
      std::visit(
          [&](const auto& e) {
            // Chosen at compile time for each alternative: those with a `result` have their error
            // text checked, and `Progress`, which has none, fails the test.
            if constexpr (requires { e.result; }) {
              ASSERT_FALSE(e.result.has_value());
              EXPECT_EQ(e.result.error().text, t.text);
            } else {
              ADD_FAILURE() << "a progress event";
            }
          },
          event.value);
    }
  }
}

TEST(Jobs, AJobThatThrowsAfterItsTokenWasCancelledSendsNothing) {
  Jobs jobs(nullptr, {});
  std::latch started(1);
  std::latch go(1);
  // The two latches fix the order: the body is running, then the generation changes, then it
  // throws. A throw before the change would rightly be reported.
  ASSERT_TRUE(launch_job(jobs, JobKind::Analysis, [&](JobContext&) {
    started.count_down();
    go.wait();
    throw std::runtime_error("late");
  }));
  started.wait();
  new_job_generation(jobs);  // another project: the analysis is stale
  go.count_down();
  std::size_t events = 0;
  ASSERT_TRUE(eventually([&] {
    events += drain_job_events(jobs).size();
    return jobs.live_threads() == 0;
  }));
  // Catches an event sent between the loop's last drain and its thread count.
  events += drain_job_events(jobs).size();
  EXPECT_EQ(events, 0u);
}

// ---- progress ----

struct FakeClock {
  // Time moves only when a test changes this field.
  std::chrono::steady_clock::time_point now{};
  JobProgress::Clock clock() {
    // The function keeps a pointer to this object, so the clock must outlive the `JobProgress`
    // that uses it and must not be moved.
    return [this] { return now; };
  }
};

std::vector<float> drained_fractions(sync_core::Receiver<JobEvent>& receiver) {
  std::vector<float> out;
  while (auto event = receiver.try_recv()) {
    // Expects progress events only: `std::get` throws if another kind is in the channel.
    out.push_back(std::get<JobEvent::Progress>(event->value).fraction);
  }
  return out;
}

TEST(JobProgress, ReportsOnlyMovesOfATenthOfAPercentOrAfter100Ms) {
  // Unbounded, because sender and receiver share one thread here and a full channel would block
  // the test with nobody to drain it.
  auto [sender, receiver] = sync_core::make_channel<JobEvent>(sync_core::kUnbounded);
  FakeClock time;
  int repaints = 0;
  JobProgress progress(sender, [&] { ++repaints; }, 5, time.clock());

  // An encoder reporting every block: 10,000 steps of 0.0001 give about 1,000 events.
  for (int i = 1; i < 10000; ++i) {
    // The clock stands still and the fraction stays below 1, so after the first report only the
    // size of the move can let one through.
    report_job_progress(progress, JobStage::Exporting, static_cast<float>(i) / 10000.0f);
  }
  auto fractions = drained_fractions(receiver);
  // A report is due every ten steps of 0.0001. Float rounding can make it eleven, and 9,999 / 11
  // is about 909, hence a lower limit of 900.
  EXPECT_GE(fractions.size(), 900u);
  EXPECT_LE(fractions.size(), 1000u);
  EXPECT_EQ(repaints, static_cast<int>(fractions.size()));
  for (std::size_t i = 1; i < fractions.size(); ++i) {
    // The factor allows for rounding in the subtraction of two floats.
    EXPECT_GE(fractions[i] - fractions[i - 1], kProgressMinStep * 0.999f) << i;
  }

  // Standing still: nothing until 100 ms have passed since the last report.
  const float last = fractions.back();
  report_job_progress(progress, JobStage::Exporting, last);
  time.now += 99ms;
  report_job_progress(progress, JobStage::Exporting, last);
  EXPECT_TRUE(drained_fractions(receiver).empty());
  // Brings the total to exactly 100 ms, so the limit itself is enough for a report.
  time.now += 1ms;
  report_job_progress(progress, JobStage::Exporting, last);
  EXPECT_EQ(drained_fractions(receiver).size(), 1u);

  // A change of stage and the final report always go.
  report_job_progress(progress, JobStage::Analysing, last);
  report_job_progress(progress, JobStage::Analysing, 1.0f);
  report_job_progress(progress, JobStage::Analysing, 1.0f);
  // The first goes for its new stage although the fraction is unchanged, and 1.0 goes both times
  // although nothing moved and no time passed.
  EXPECT_EQ(drained_fractions(receiver), (std::vector<float>{last, 1.0f, 1.0f}));
}

TEST(JobProgress, ClampsFractionsAndStampsTheGeneration) {
  auto [sender, receiver] = sync_core::make_channel<JobEvent>(sync_core::kUnbounded);
  JobProgress progress(sender, {}, 9);
  // NaN is turned into 0 and 3.0 into 1, so a consumer gets a fraction from 0 to 1 even when a job
  // divides badly.
  report_job_progress(progress, JobStage::Importing, std::numeric_limits<float>::quiet_NaN());
  report_job_progress(progress, JobStage::Importing, 3.0f);
  auto first = receiver.try_recv();
  ASSERT_TRUE(first);
  const auto& p = std::get<JobEvent::Progress>(first->value);
  EXPECT_EQ(p.generation, 9u);
  EXPECT_EQ(p.fraction, 0.0f);
  EXPECT_EQ(p.stage, JobStage::Importing);
  EXPECT_EQ(drained_fractions(receiver), std::vector<float>{1.0f});

  // A detector's observer: done / total, nothing for an empty total unless asked.
  auto observe = progress.observer(JobStage::Analysing);
  // A total of 0 gives no fraction to report, so nothing is sent.
  observe(0, 0);
  EXPECT_TRUE(drained_fractions(receiver).empty());
  observe(1, 4);
  EXPECT_EQ(drained_fractions(receiver), std::vector<float>{0.25f});
  // The second argument is the fraction to send for an empty total, here 0.5.
  auto observe_half = progress.observer(JobStage::Analysing, 0.5f);
  observe_half(0, 0);
  EXPECT_EQ(drained_fractions(receiver), std::vector<float>{0.5f});

  // A closed channel drops the report quietly.
  receiver.reset();
  // There is no expectation to check: the test passes if the call returns although the receiver is
  // gone.
  report_job_progress(progress, JobStage::Importing, 0.75f);
}

}  // namespace
}  // namespace merrow
