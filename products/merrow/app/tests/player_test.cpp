// The player: the worker's rules driven command by command with a fake audition and a
// hand-driven clock, then the GUI side and the thread together.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "player_fakes.hpp"

namespace merrow {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kPlayerRate = 48000;

std::uint64_t frames(double seconds) {
  return static_cast<std::uint64_t>(std::llround(seconds * kPlayerRate));
}

class PlayerWorker : public ::testing::Test {
 protected:
  void TearDown() override { player_worker_finish(state); }

  void run(PlayerCommand command) { EXPECT_TRUE(handle_player_command(state, std::move(command))); }
  void sources(double seconds) {
    run(PlayerSetSources{1, nullptr, test_support::silent_cells(seconds),
                         test_support::silent_cells(seconds)});
  }
  TransportState transport() const { return shared->transport.snapshot(); }
  void poll_at(double seconds, bool running = true, bool finished = false) {
    log->set_poll(frames(seconds), kPlayerRate, running, finished);
    player_poll_step(state);
  }

  std::shared_ptr<test_support::FakeAuditionLog> log =
      std::make_shared<test_support::FakeAuditionLog>();
  std::shared_ptr<PlayerShared> shared = std::make_shared<PlayerShared>();
  test_support::ManualClock clock;
  PlayerWorkerState state =
      player_worker_state(shared, std::make_shared<test_support::FakeBackend>(log), clock, {});
};

TEST_F(PlayerWorker, SetSourcesStartsTheAuditionAndMakesThePlayerReady) {
  sources(4.0);
  EXPECT_TRUE(shared->ready.load());
  EXPECT_DOUBLE_EQ(state.duration, 4.0);
  EXPECT_EQ(log->take_calls(), (std::vector<std::string>{"start Vocal Mix r1 preview"}));

  // A second render replaces the audition: the new one starts before the old one stops.
  run(PlayerSetCompare{true});
  run(PlayerSetSources{2, nullptr, test_support::silent_cells(4.0),
                       test_support::silent_cells(4.0)});
  EXPECT_EQ(log->take_calls(),
            (std::vector<std::string>{"source original", "start Vocal Mix r2 original", "stop"}));
}

// A render still running hands over its first cells as they are mixed: they take the places
// of the playing mix's cells, whose buffers go at once (two whole mixes never live side by
// side); the last cell (where the mix ends), the length and the revision stay. Cells on
// another grid or rate change nothing, and a device at another rate plays its own converted
// copy, so only the worker's mix takes them.
TEST_F(PlayerWorker, ARunningRendersFirstCellsTakeThePlayingCellsPlacesAndFreeThem) {
  constexpr std::uint64_t kCell = 4800;
  const auto mix_of = [&](std::size_t count) {
    auto mix = std::make_shared<pcm_core::CellAudio>();
    mix->sample_rate = kPlayerRate;
    mix->cell_frames = kCell;
    for (std::size_t i = 0; i < count; ++i)
      mix->cells.push_back(test_support::silent_mix(i + 1 < count ? 0.1 : 0.05));
    mix->frames = kCell * (count - 1) + kCell / 2;
    return mix;
  };
  auto playing = mix_of(4);
  std::vector<std::weak_ptr<const pcm_core::AudioBuffer>> old(playing->cells.begin(), playing->cells.end());
  const auto fresh = mix_of(4)->cells;
  run(PlayerSetSources{5, nullptr, test_support::silent_cells(0.35), std::move(playing)});
  (void)log->take_calls();

  run(PlayerTakeCells{{fresh[0], fresh[1]}, kCell, kPlayerRate});
  EXPECT_EQ(log->take_calls(), (std::vector<std::string>{"replace 5"}));
  ASSERT_NE(log->preview_cells, nullptr);
  EXPECT_EQ(log->preview_cells->cells, (std::vector<std::shared_ptr<const pcm_core::AudioBuffer>>{
                                           fresh[0], fresh[1], old[2].lock(), old[3].lock()}));
  EXPECT_EQ(log->preview_cells->frames, kCell * 3 + kCell / 2);
  EXPECT_TRUE(old[0].expired() && old[1].expired()) << "a replaced cell is still held";

  // Every cell of a longer render: the last one playing stays until the render's end.
  run(PlayerTakeCells{{fresh[0], fresh[1], fresh[2], fresh[3]}, kCell, kPlayerRate});
  EXPECT_EQ(log->take_calls(), (std::vector<std::string>{"replace 5"}));
  EXPECT_EQ(log->preview_cells->cells[2], fresh[2]);
  EXPECT_EQ(log->preview_cells->cells[3], old[3].lock());
  EXPECT_TRUE(old[2].expired());
  EXPECT_DOUBLE_EQ(state.duration, 0.35);

  const auto other = mix_of(2)->cells;
  run(PlayerTakeCells{{other[0]}, kCell + 1, kPlayerRate});
  run(PlayerTakeCells{{other[0]}, kCell, 44100});
  run(PlayerTakeCells{{fresh[0], fresh[1], fresh[2]}, kCell, kPlayerRate});  // nothing new
  EXPECT_TRUE(log->take_calls().empty());

  log->device_rate = 44100;
  run(PlayerTakeCells{{other[0]}, kCell, kPlayerRate});
  EXPECT_TRUE(log->take_calls().empty());
  EXPECT_EQ(state.edited->cells[0], other[0]);
}

TEST_F(PlayerWorker, AFailedStartShowsTheErrorAndChangesNothingElse) {
  log->start_error = "no device";
  sources(4.0);
  EXPECT_FALSE(shared->ready.load());
  EXPECT_EQ(transport().error, "invalid input: no device");
  EXPECT_EQ(state.audition, nullptr);
  log->start_error.reset();
  sources(4.0);
  EXPECT_EQ(transport().error, std::nullopt);
}

// Without a device the worker still keeps the mixes: a later render replaces the edited one
// and keeps the original (no second pair is rendered for it), each tried on the device as
// the first was, so a device that came back opens with the kept original.
TEST_F(PlayerWorker, WithoutADeviceARenderReplacesTheKeptMixAndTriesTheDeviceAgain) {
  log->start_error = "no device";
  const auto original = test_support::silent_cells(4.0);
  run(PlayerSetSources{1, nullptr, original, test_support::silent_cells(4.0)});
  ASSERT_FALSE(shared->ready.load());
  const auto edited = test_support::silent_cells(3.0);
  run(PlayerReplaceRender{2, edited});
  EXPECT_FALSE(shared->ready.load());
  EXPECT_EQ(state.original, original);
  EXPECT_EQ(state.edited, edited);
  EXPECT_DOUBLE_EQ(state.duration, 3.0);
  EXPECT_EQ(transport().error, "invalid input: no device");
  EXPECT_EQ(log->take_calls(), (std::vector<std::string>{"start Vocal Mix r1 preview", "start Vocal Mix r2 preview"}));

  log->start_error.reset();
  run(PlayerReplaceRender{3, test_support::silent_cells(3.0)});
  EXPECT_TRUE(shared->ready.load());
  EXPECT_EQ(transport().error, std::nullopt);
  EXPECT_EQ(state.original, original);
  EXPECT_EQ(log->take_calls(), (std::vector<std::string>{"start Vocal Mix r3 preview"}));
}

TEST_F(PlayerWorker, ASeekShowsItsTargetUntilTheAuditionGetsThereOrFor180Ms) {
  sources(20.0);
  run(PlayerPlay{});
  run(PlayerSeek{10.0});
  EXPECT_EQ(log->last_seek(), frames(10.0));
  poll_at(9.5);
  EXPECT_DOUBLE_EQ(transport().position, 10.0);
  clock.advance(179ms);
  poll_at(9.5);
  EXPECT_DOUBLE_EQ(transport().position, 10.0);
  clock.advance(1ms);
  poll_at(9.5);
  EXPECT_DOUBLE_EQ(transport().position, 9.5);

  // Within 0.12 s of the target the polled position shows at once, and the seek is settled.
  run(PlayerSeek{5.0});
  poll_at(5.1);
  EXPECT_DOUBLE_EQ(transport().position, 5.1);
  poll_at(2.0);
  EXPECT_DOUBLE_EQ(transport().position, 2.0);
}

TEST_F(PlayerWorker, AFinishedReportInsideTheStartGraceIsIgnoredUnlessSeenRunning) {
  sources(2.0);
  run(PlayerPlay{});
  clock.advance(100ms);
  poll_at(0.0, false, true);  // a stale "ended" from before the play
  EXPECT_TRUE(state.playing);
  EXPECT_TRUE(transport().playing);
  clock.advance(80ms);  // the grace is over
  poll_at(0.0, false, true);
  EXPECT_FALSE(state.playing);
  EXPECT_FALSE(transport().playing);

  run(PlayerPlay{});
  poll_at(1.9, true, false);
  poll_at(2.0, false, true);  // seen running, so this end is real
  EXPECT_FALSE(state.playing);
}

TEST_F(PlayerWorker, PlayNearTheEndRestartsAtZeroOrAtTheLoopStart) {
  struct Case {
    const char* name;
    bool loop;
    double position;
    std::optional<std::uint64_t> restart;  // the seek Play makes, if any
  };
  const Case cases[] = {
      {"mid-mix plays on", false, 1.0, std::nullopt},
      {"within 0.03 s of the end", false, 1.975, 0},
      {"at the end, looping", true, 2.0, frames(0.5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sources(2.0);
    run(PlayerSetLoop{c.loop, LoopRange{0.5, 1.5}});
    run(PlayerSeek{c.position});
    clock.advance(200ms);
    log->set_poll(frames(c.position), kPlayerRate, false, false);
    const std::size_t seeks_before = log->seek_frames.size();
    run(PlayerPlay{});
    if (c.restart) {
      ASSERT_EQ(log->seek_frames.size(), seeks_before + 1);
      EXPECT_EQ(log->seek_frames.back(), *c.restart);
    } else {
      EXPECT_EQ(log->seek_frames.size(), seeks_before);
    }
    EXPECT_TRUE(transport().playing);
    run(PlayerClear{});
  }
}

TEST_F(PlayerWorker, PlayAtPastTheEndStarts20MsBeforeIt) {
  sources(2.0);
  run(PlayerPlayAt{5.0});
  EXPECT_EQ(log->last_seek(), frames(1.98));
  EXPECT_DOUBLE_EQ(transport().position, 1.98);
  EXPECT_TRUE(transport().playing);
  run(PlayerPlayAt{-3.0});
  EXPECT_EQ(log->last_seek(), 0U);
}

TEST_F(PlayerWorker, LoopingWithoutARangeTakesTheWholeMixOnlyAbove200Ms) {
  sources(0.2);
  run(PlayerSetLoop{true, std::nullopt});
  EXPECT_EQ(state.loop_range, std::nullopt);
  EXPECT_EQ(transport().loop_range, std::nullopt);
  EXPECT_EQ(log->loops.back(), std::nullopt);

  sources(0.25);
  run(PlayerSetLoop{true, std::nullopt});
  EXPECT_EQ(state.loop_range, (LoopRange{0.0, 0.25}));
  EXPECT_EQ(transport().loop_range, (LoopRange{0.0, 0.25}));
  EXPECT_EQ(log->loops.back(), (std::pair<std::uint64_t, std::uint64_t>{0, 12000}));
}

TEST_F(PlayerWorker, ReplaceRenderShortensOrDropsALoopThatNoLongerFits) {
  struct Case {
    double new_seconds;
    std::optional<LoopRange> want;
  };
  const Case cases[] = {
      {3.0, LoopRange{1.0, 1.8}},   // still fits
      {1.5, LoopRange{1.0, 1.5}},   // the end follows the mix
      {1.05, std::nullopt},         // start no longer 0.05 s before the end
      {0.5, std::nullopt},          // the mix ends before the loop starts
      {0.09, std::nullopt},         // too short for any loop
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.new_seconds);
    sources(3.0);
    run(PlayerSetLoop{true, LoopRange{1.0, 1.8}});
    run(PlayerSeek{2.5});
    run(PlayerReplaceRender{7, test_support::silent_cells(c.new_seconds)});
    EXPECT_EQ(state.loop_range, c.want);
    EXPECT_EQ(transport().loop_range, c.want);
    EXPECT_DOUBLE_EQ(transport().position, std::min(2.5, c.new_seconds));
    EXPECT_EQ(log->loops.back(), c.want ? std::optional(std::pair{frames(c.want->first), frames(c.want->second)})
                                        : std::nullopt);
    run(PlayerClear{});
  }
}

TEST_F(PlayerWorker, ClearKeepsCompareAndDropsEverythingElse) {
  sources(3.0);
  run(PlayerSetCompare{true});
  run(PlayerSetLoop{true, LoopRange{1.0, 2.0}});
  run(PlayerAudition{60.0f, 440.0f});
  run(PlayerPlay{});
  log->take_calls();
  run(PlayerClear{});
  EXPECT_EQ(log->take_calls(), (std::vector<std::string>{"stop", "stop tone"}));
  EXPECT_FALSE(shared->ready.load());
  EXPECT_TRUE(state.compare);
  EXPECT_FALSE(state.playing);
  EXPECT_FALSE(state.loop_enabled);
  EXPECT_EQ(state.loop_range, std::nullopt);
  EXPECT_DOUBLE_EQ(state.duration, 0.0);
  // Without an audition the tone goes to the tone slot.
  run(PlayerAudition{60.0f, 440.0f});
  EXPECT_EQ(log->take_calls(), (std::vector<std::string>{"tone alone"}));
}

TEST_F(PlayerWorker, PauseKeepsThePolledPositionAndStopReturnsToTheStart) {
  sources(3.0);
  run(PlayerPlay{});
  clock.advance(200ms);
  poll_at(1.25);
  log->set_poll(frames(1.5), kPlayerRate, true, false);
  run(PlayerPause{});
  EXPECT_DOUBLE_EQ(transport().position, 1.5);
  EXPECT_FALSE(transport().playing);
  run(PlayerSetLoop{true, LoopRange{0.5, 1.0}});
  run(PlayerStop{});
  EXPECT_EQ(log->last_seek(), frames(0.5));
  EXPECT_DOUBLE_EQ(transport().position, 0.5);
  EXPECT_FALSE(handle_player_command(state, PlayerShutdown{}));
}

// An open output stream costs a core's time even while it plays silence: the device goes
// once nothing played for a while, and the next play opens it again where the transport is.
TEST_F(PlayerWorker, AnIdleDeviceIsLetGoAndOpenedAgainByPlay) {
  sources(4.0);
  EXPECT_EQ(log->running, 1);
  clock.advance(kIdleDeviceRelease - 1ms);
  EXPECT_FALSE(player_release_idle_device(state));
  clock.advance(1ms);
  EXPECT_TRUE(player_release_idle_device(state));
  EXPECT_EQ(log->running, 0);
  EXPECT_TRUE(shared->ready.load()) << "the mixes stay: play stays available";

  // Moved while closed: the transport keeps compare, loop, position and the newest render.
  run(PlayerSetCompare{true});
  run(PlayerSeek{1.5});
  run(PlayerReplaceRender{7, test_support::silent_cells(4.0)});
  log->take_calls();
  run(PlayerPlay{});
  EXPECT_EQ(log->running, 1);
  EXPECT_EQ(log->take_calls(), (std::vector<std::string>{"start Vocal Mix r7 original", "seek 72000@48000", "play"}));
  EXPECT_TRUE(transport().playing);

  // Playing, or paused for less than the while, keeps it.
  clock.advance(kIdleDeviceRelease * 2);
  EXPECT_FALSE(player_release_idle_device(state));
  run(PlayerPause{});
  clock.advance(kIdleDeviceRelease / 2);
  EXPECT_FALSE(player_release_idle_device(state));
  run(PlayerPlay{});
  clock.advance(kIdleDeviceRelease * 2);
  EXPECT_FALSE(player_release_idle_device(state));
  EXPECT_EQ(log->running, 1);
}

// Compare pressed before the original mix is made keeps the edited mix sounding (the window
// says the original is being prepared); the original then goes into the running audition
// where playback stands, and Compare hears it: no new stream, so nothing falls silent. An
// audition that cannot take it opens again with it, playing on.
TEST_F(PlayerWorker, CompareBeforeTheOriginalPlaysTheEditedMixUntilItGoesInWhereItPlays) {
  run(PlayerSetSources{1, nullptr, nullptr, test_support::silent_cells(4.0)});
  run(PlayerPlay{});
  (void)log->take_calls();
  run(PlayerSetCompare{true});
  EXPECT_EQ(log->take_calls(), (std::vector<std::string>{"source preview"}));

  const auto original = test_support::silent_cells(4.0);
  run(PlayerSetOriginal{original});
  EXPECT_EQ(log->take_calls(), (std::vector<std::string>{"replace original", "source original"}));
  EXPECT_EQ(log->running, 1);
  EXPECT_EQ(log->original, original->cells.front());
  EXPECT_TRUE(transport().playing);
  run(PlayerSetCompare{false});
  run(PlayerSetCompare{true});
  EXPECT_EQ(log->take_calls(), (std::vector<std::string>{"source preview", "source original"}));

  log->replace_original_error = "the live track player has closed";
  run(PlayerSetOriginal{test_support::silent_cells(4.0)});
  EXPECT_EQ(log->take_calls(),
            (std::vector<std::string>{"replace original", "start Vocal Mix r1 original", "stop", "play"}));
  EXPECT_EQ(log->running, 1);
}

// A tone played while no audition holds the device opens an output stream of its own: it
// goes once the tone has had its time, and before an audition opens (a hardware device takes
// one stream), so a nudge of a note leaves no stream running after Stop.
TEST_F(PlayerWorker, AToneWithoutAnAuditionLetsItsStreamGo) {
  sources(4.0);
  clock.advance(kIdleDeviceRelease);
  ASSERT_TRUE(player_release_idle_device(state));
  (void)log->take_calls();
  run(PlayerAudition{61.0f, 440.0f});
  EXPECT_EQ(log->take_calls(), (std::vector<std::string>{"tone alone"}));
  clock.advance(kIdleDeviceRelease - 1ms);
  EXPECT_FALSE(player_release_idle_device(state));
  clock.advance(1ms);
  EXPECT_TRUE(player_release_idle_device(state));
  EXPECT_EQ(log->take_calls(), (std::vector<std::string>{"stop tone"}));
  EXPECT_FALSE(player_release_idle_device(state));

  run(PlayerAudition{62.0f, 440.0f});
  run(PlayerPlay{});
  EXPECT_EQ(log->take_calls(),
            (std::vector<std::string>{"tone alone", "stop tone", "start Vocal Mix r1 preview", "play"}));
  run(PlayerStop{});
  clock.advance(kIdleDeviceRelease);
  EXPECT_TRUE(player_release_idle_device(state));
  EXPECT_EQ(log->running, 0);
  const std::vector<std::string> calls = log->take_calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "stop tone"), 0) << "no tone held since";
}

// A device that fails while playing, or cannot be opened again by play: the transport is
// stopped at once and the failure counted, so the window tells it once per play.
TEST_F(PlayerWorker, AStartOrDeviceFailureStopsTheTransport) {
  sources(4.0);
  run(PlayerPlay{});
  clock.advance(200ms);
  poll_at(1.0);
  {
    const std::lock_guard lock(log->mutex);
    log->poll.error = "audio output device is consuming samples without a playback clock";
  }
  player_poll_step(state);
  EXPECT_FALSE(transport().playing);
  EXPECT_DOUBLE_EQ(transport().position, 0.0);
  EXPECT_EQ(transport().error, "audio output device is consuming samples without a playback clock");
  EXPECT_EQ(transport().failed_plays, 1u);
  EXPECT_EQ(log->running, 0) << "the failed device is let go";

  // The next play opens the device again; one that cannot be opened fails the same way.
  {
    const std::lock_guard lock(log->mutex);
    log->poll.error.reset();
  }
  log->start_error = "no device";
  run(PlayerPlay{});
  EXPECT_FALSE(transport().playing);
  EXPECT_EQ(transport().error, "invalid input: no device");
  EXPECT_EQ(transport().failed_plays, 2u);
  log->start_error.reset();
  run(PlayerPlay{});
  EXPECT_TRUE(transport().playing);
  EXPECT_EQ(transport().failed_plays, 2u);
}

// A device without a clock takes the whole take in a blink, often before its own clock check
// has decided: the end of such a run is told as that failure, the transport stopped. A run at
// the take's pace, or one a seek took near the end, ends as usual.
TEST_F(PlayerWorker, ATakePlayedFarFasterThanItLastsIsADeviceWithoutAClock) {
  const std::string no_clock = "audio output device is consuming samples without a playback clock";
  sources(7.58);
  run(PlayerPlay{});
  clock.advance(100ms);
  poll_at(3.2);
  clock.advance(250ms);
  poll_at(7.58, false, true);
  EXPECT_FALSE(transport().playing);
  EXPECT_EQ(transport().error, no_clock);
  EXPECT_EQ(transport().failed_plays, 1u);
  EXPECT_EQ(log->running, 0) << "the device is let go";

  run(PlayerPlay{});
  ASSERT_TRUE(state.playing);
  clock.advance(3s);
  poll_at(3.0);
  clock.advance(4580ms);
  poll_at(7.58, false, true);
  EXPECT_FALSE(transport().playing);
  EXPECT_EQ(transport().failed_plays, 1u) << "a run at the take's pace";

  run(PlayerPlay{});
  clock.advance(200ms);
  poll_at(0.2);
  run(PlayerSeek{7.3});
  clock.advance(300ms);
  poll_at(7.5);
  clock.advance(100ms);
  poll_at(7.58, false, true);
  EXPECT_FALSE(transport().playing);
  EXPECT_EQ(transport().failed_plays, 1u) << "a seek near the end";
}

// ---- GUI side and thread ----

struct GuiPlayer {
  GuiPlayer() {
    PlayerOptions options;
    options.backend = std::make_shared<test_support::FakeBackend>(log);
    options.clock = &clock;
    player = player_new([this] { repaints.fetch_add(1); }, std::move(options));
  }
  // Waits until the worker has taken every command and the fake has seen `done`.
  template <class Done>
  bool settle(Done done) {
    for (int i = 0; i < 5000; ++i) {
      player_flush(*player);
      if (player->waiting.empty() && player->shared->in_flight.load() == 0 && done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  std::shared_ptr<test_support::FakeAuditionLog> log =
      std::make_shared<test_support::FakeAuditionLog>();
  test_support::ManualClock clock;
  std::atomic<int> repaints{0};
  std::unique_ptr<Player> player;
};

TEST(PlayerGui, LoopsShorterThan50MsAreRefused) {
  GuiPlayer gui;
  struct Case {
    std::optional<LoopRange> range;
    bool accepted;
  };
  const Case cases[] = {
      {LoopRange{1.0, 1.049}, false},
      {LoopRange{1.0, 1.05}, true},
      {LoopRange{1.0, std::nan("")}, false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    player_set_loop(*gui.player, LoopRange{0.0, 1.0});
    player_set_loop(*gui.player, c.range);
    const TransportSnapshot s = transport_snapshot(*gui.player);
    EXPECT_EQ(s.loop_enabled, c.accepted);
    EXPECT_EQ(s.loop_range, c.accepted ? c.range : std::nullopt);
  }
}

TEST(PlayerGui, TransportUpdatesAreImmediateAndPlayWaitsForReady) {
  // Each command is let through before the next, so the worker's own write of an earlier
  // command (a seek clamped to an empty player, a play it started) cannot land between a
  // command and its read-back.
  GuiPlayer gui;
  Player& p = *gui.player;
  player_play(p);  // not ready: nothing at all
  EXPECT_FALSE(transport_snapshot(p).playing);
  player_seek(p, std::nan(""));
  EXPECT_DOUBLE_EQ(transport_snapshot(p).position, 0.0);

  player_set_sources(p, nullptr, test_support::silent_mix(4.0), test_support::silent_mix(4.0), 3);
  ASSERT_TRUE(gui.settle([&] { return player_ready(p); }));
  player_seek(p, 2.5);
  EXPECT_DOUBLE_EQ(transport_snapshot(p).position, 2.5);
  ASSERT_TRUE(gui.settle([] { return true; }));
  player_toggle_play_at(p, 1.0);
  EXPECT_TRUE(transport_snapshot(p).playing);
  EXPECT_DOUBLE_EQ(transport_snapshot(p).position, 1.0);
  ASSERT_TRUE(gui.settle([] { return true; }));
  player_toggle_play_at(p, 1.0);
  EXPECT_FALSE(transport_snapshot(p).playing);

  ASSERT_TRUE(gui.settle([] { return true; }));  // the worker's own writes are done
  player_switch_compare(p);
  player_clear(p);
  const TransportSnapshot s = transport_snapshot(p);
  EXPECT_TRUE(s.compare);
  EXPECT_FALSE(player_ready(p));
  TransportState want;
  want.compare = true;
  EXPECT_EQ(s, want);
  EXPECT_GT(gui.repaints.load(), 0);
}

TEST(PlayerGui, AfterAFailedSectionSnapshotsGiveTheInitialState) {
  GuiPlayer gui;
  Player& p = *gui.player;
  player_seek(p, 2.0);
  player_switch_compare(p);
  EXPECT_FALSE(p.shared->transport.update([](TransportState&) { throw std::runtime_error("mid-update"); }));
  EXPECT_TRUE(p.shared->transport.failed());
  EXPECT_EQ(transport_snapshot(p), TransportState{});
  player_seek(p, 3.0);  // the command still goes; the transport stays as it is
  player_switch_compare(p);  // nothing at all
  EXPECT_EQ(transport_snapshot(p), TransportState{});
  ASSERT_TRUE(gui.settle([] { return true; }));
}

TEST(PlayerGui, ThousandSeeksReturnWhileTheAuditionIsHeldAndTheLastWins) {
  GuiPlayer gui;
  Player& p = *gui.player;
  gui.log->hold();  // the worker is stuck opening the device
  player_set_sources(p, nullptr, test_support::silent_mix(30.0), test_support::silent_mix(30.0), 1);
  for (int i = 1; i <= 1000; ++i) player_seek(p, 0.01 * i);
  player_play_at(p, 0.5);  // not ready yet: dropped on the GUI side
  for (int i = 1; i <= 1000; ++i) player_seek(p, 0.02 * i);
  EXPECT_LE(p.waiting.size(), 1U);  // every seek beyond the channel collapsed into one
  EXPECT_DOUBLE_EQ(transport_snapshot(p).position, 20.0);
  gui.log->release();
  ASSERT_TRUE(gui.settle([&] { return gui.log->last_seek() == frames(20.0); }));
  EXPECT_LT(gui.log->seek_frames.size(), 200U);
}

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

TEST(PlayerGui, TheWorkerIsNamedAndJoinedAtShutDown) {
  GuiPlayer gui;
  auto count = [] {
    const auto names = thread_names();
    return std::count(names.begin(), names.end(), std::string(kPlayerThreadName));
  };
  player_set_sources(*gui.player, nullptr, test_support::silent_mix(1.0),
                     test_support::silent_mix(1.0), 1);
  ASSERT_TRUE(gui.settle([&] { return player_ready(*gui.player); }));  // the worker runs, named
  EXPECT_EQ(count(), 1);
  player_shutdown(*gui.player);
  EXPECT_FALSE(gui.player->worker.joinable());
  EXPECT_EQ(count(), 0);
  EXPECT_FALSE(player_ready(*gui.player));
  EXPECT_EQ(gui.log->running, 0);  // the audition stopped with the worker
  player_seek(*gui.player, 1.0);   // later calls are harmless
  player_shutdown(*gui.player);
}

// The worker wakes by itself to let a tone's stream go: nothing else need come.
TEST(PlayerGui, TheWorkerLetsAToneStreamGoWithoutAnotherCommand) {
  GuiPlayer gui;
  const auto called = [&](const std::string& call) {
    const std::lock_guard lock(gui.log->mutex);
    return std::find(gui.log->calls.begin(), gui.log->calls.end(), call) != gui.log->calls.end();
  };
  player_audition_pitch(*gui.player, 60.0f, 440.0f);
  ASSERT_TRUE(gui.settle([&] { return called("tone alone"); }));
  EXPECT_FALSE(called("stop tone"));
  gui.clock.advance(kIdleDeviceRelease);
  EXPECT_TRUE(gui.settle([&] { return called("stop tone"); }));
}

TEST(PlayerGui, AShutDownWithAFullChannelStillEnds) {
  GuiPlayer gui;
  gui.log->hold();
  player_set_sources(*gui.player, nullptr, test_support::silent_mix(1.0),
                     test_support::silent_mix(1.0), 1);
  for (int i = 0; i < 200; ++i) player_audition_pitch(*gui.player, 60.0f, 440.0f);
  std::thread release([&] {
    std::this_thread::sleep_for(20ms);
    gui.log->release();
  });
  player_shutdown(*gui.player);
  release.join();
  EXPECT_FALSE(gui.player->worker.joinable());
}

TEST(PlayerGui, WithoutAWorkerCommandsAreDropped) {
  auto log = std::make_shared<test_support::FakeAuditionLog>();
  PlayerOptions options;
  options.backend = std::make_shared<test_support::FakeBackend>(log);
  options.start_thread = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  auto player = player_new({}, std::move(options));
  EXPECT_FALSE(player->worker.joinable());
  player_set_sources(*player, nullptr, test_support::silent_mix(1.0), test_support::silent_mix(1.0),
                     1);
  player_seek(*player, 0.5);
  EXPECT_DOUBLE_EQ(transport_snapshot(*player).position, 0.5);
  EXPECT_TRUE(player->waiting.empty());
  EXPECT_TRUE(log->take_calls().empty());
}

}  // namespace
}  // namespace merrow
