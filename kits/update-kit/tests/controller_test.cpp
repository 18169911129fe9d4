// The controller's frame: the daily schedule, the dialog's requests, closing and reopening,
// the Help menu's row and the preference writes that fail.
#include <gtest/gtest.h>

#include <algorithm>

#include "child_process.hpp"
#include "ui-core/area.hpp"
#include "ui-core/region.hpp"
#include "update-core/update_error.hpp"
#include "update-core/update_settings.hpp"
#include "update_fixture.hpp"

namespace update_kit {
namespace controller_test {

namespace uc = update_core;

// Seconds in a day, 24 * 60 * 60. The type is unsigned, so subtracting multiples of it from a
// clock value needs a clock later than that many days.
constexpr std::uint64_t kDay = 86'400;

// A complete release for the phases that carry one. The digest is 64 repeated characters, the
// length of a SHA-256 in hex, and is not computed from any file.
uc::Download release_130() {
  uc::Download d;
  d.version = "1.3.0";
  d.file_name = "merrow-1.3.0-linux-x64.AppImage";
  d.size = 1'234'567;
  d.sha256 = std::string(64, 'a');
  // Needs file_name to be set already, because the address ends in it.
  d.url = "https://downloads.merrow.test/downloads/merrow/" + d.file_name;
  d.platform = "linux-x64";
  d.arch = "x86_64";
  d.kind = "appimage";
  return d;
}

// Asks only which alternative the phase holds; the payload is not compared.
template <class P>
bool holds(const uc::UpdatePhase& phase) {
  return std::holds_alternative<P>(phase);
}

// Googletest builds a new fixture for each test, so preferences, fake clock and held jobs do not
// carry over between tests. Jobs handed to the starter are counted but wait until a test runs or
// drops them, which lets a test look at the state while a check is still pending.
class Controller : public ::testing::Test {
 protected:
  // Bundles the faked setup with the given starter into a callable that the harness can draw as a
  // frame. Tests may still change the setup before drawing.
  update_kit::test::ControllerFrame frame_with(uc::ThreadStarter starter) {
    update_kit::test::ControllerFrame f;
    f.setup = fakes.setup(std::move(starter));
    return f;
  }
  // Puts the state straight into a phase without starting the job that would normally lead there.
  // Phase and dialog flag change under one lock, so another holder of the mutex cannot see one
  // without the other.
  void set_phase(update_core::UpdateState& s, uc::UpdatePhase p, bool open) {
    std::lock_guard lock(s.mutex);
    s.phase = std::move(p);
    s.dialog_open = open;
  }

  // Declared first and therefore destroyed last, after the fakes and the held jobs are gone.
  update_kit::test::TemporaryHome home;
  update_kit::test::Fakes fakes;
  update_kit::test::HeldJobs jobs;
};

// Covers both sides of the one-day limit. A check starts at an age of 86,400 seconds or more, or
// when the recorded time lies in the future; otherwise the frame asks to be repainted when the
// rest of the day has passed, so 3,600 seconds of age gives 82,800. With the automatic check off
// there is neither a job nor a repaint.
TEST_F(Controller, DailySchedule) {
  struct Case {
    const char* name;
    bool automatic;
    // Signed, because a negative age stands for a last check later than now.
    std::int64_t since_last;  // now - last_check
    bool checks;
    std::optional<double> repaint_after;
  };
  const Case cases[] = {
      {"last check in the future (clock set back)", true, -3600, true, std::nullopt},
      {"exactly one day", true, 86'400, true, std::nullopt},
      {"more than a day", true, 200'000, true, std::nullopt},
      {"one second early", true, 86'399, false, 1.0},
      {"an hour after", true, 3600, false, 82'800.0},
      {"automatic off, a week after", false, 7 * 86'400, false, std::nullopt},
      {"automatic off, one second early", false, 86'399, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t now = fakes.now.load();
    // The subtraction is done in signed arithmetic so that a negative age works: now - (-3600)
    // records a check one hour ahead of the clock.
    home.write_prefs(update_core::Prefs{
        c.automatic, static_cast<std::uint64_t>(static_cast<std::int64_t>(now) - c.since_last), std::nullopt});
    // The update state hangs on the harness's context, so a new harness makes each row start from
    // the preferences just written.
    ui_harness::Harness h;
    const auto& out = h.frame(frame_with(jobs.starter()));
    const auto state = update_state_of(h.context());
    ASSERT_TRUE(state);
    EXPECT_EQ(jobs.count(), c.checks ? 1u : 0u);
    EXPECT_EQ(holds<uc::PhaseChecking>(update_kit::test::phase_of(*state)), c.checks);
    EXPECT_EQ(out.repaint_after, c.repaint_after);
    if (c.checks) {
      // The next frame neither checks again nor schedules: the check runs.
      const auto& next = h.frame(frame_with(jobs.starter()));
      EXPECT_EQ(jobs.count(), 1u);
      EXPECT_EQ(next.repaint_after, std::nullopt);
    }
    // The held jobs are shared by all rows; without this the next row's count would include this
    // row's check.
    jobs.drop();
  }
}

// A build that names no update origins: the daily check never runs, and the dialog says
// plainly who updates this build, with no failure, no check offered and the switch off and
// out of reach, whatever the stored preference says.
TEST_F(Controller, ABuildWithoutUpdatesSaysThePackageManagerUpdatesIt) {
  // Automatic is on and the last check is three days old, so a check would be due. That no job
  // starts must then come from the missing origins, not from the schedule.
  home.write_prefs(update_core::Prefs{true, fakes.now.load() - 3 * kDay, std::nullopt});
  ui_harness::Harness h;
  auto frame = frame_with(jobs.starter());
  // Replaces the faked settings with those of the build itself, before the first frame creates the
  // state.
  frame.setup.base.settings = uc::build_update_settings();
  ASSERT_FALSE(uc::origins_configured(frame.setup.base.settings)) << "the default build names no origin";
  h.frame(frame);
  const auto state = update_state_of(h.context());
  ASSERT_TRUE(state);
  EXPECT_EQ(jobs.count(), 0u) << "no check is started";
  // Opens the dialog by hand, since nothing in this setup opens it.
  set_phase(*state, uc::PhaseIdle{}, true);
  update_kit::test::settle(h, frame, 40);
  const auto& out = h.frame(frame);
  // Matches a whole painted text, not a part of one.
  const auto shows = [&](std::string_view text) {
    return std::any_of(out.texts.begin(), out.texts.end(), [&](const auto& t) { return t.text == text; });
  };
  EXPECT_TRUE(shows("This build is updated by your system\u2019s package manager."));
  EXPECT_FALSE(shows("Update did not complete"));
  EXPECT_FALSE(shows(uc::kNotAvailableText));
  EXPECT_EQ(h.widget_labelled("Check for updates"), nullptr);
  const auto* sw = h.widget_labelled("Automatically check for updates");
  ASSERT_NE(sw, nullptr);
  // The stored preference is true, yet the switch has to read false.
  EXPECT_EQ(sw->value, "false");
  EXPECT_FALSE(sw->enabled);
  // Clicks the disabled switch all the same and then draws two frames, so that any action it
  // raised would have time to reach the preferences.
  h.click_at(sw->rect.center());
  h.frame(frame);
  h.frame(frame);
  EXPECT_TRUE(home.read_prefs().automatic) << "the stored choice is left alone";
  EXPECT_EQ(jobs.count(), 0u);
  EXPECT_TRUE(holds<uc::PhaseIdle>(update_kit::test::phase_of(*state)));
}

// Only the root viewport may run the controller. The preferences hold both a reason to check (last
// check at 0) and a pending version, so a frame in viewport 7 that did any work would leave a job,
// a state or a widget behind. The same context then gets its state once the root viewport draws.
TEST_F(Controller, ASecondViewportDoesNothing) {
  home.write_prefs(update_core::Prefs{true, 0, "0.2.0"});
  ui_harness::Harness h;
  h.set_viewport_id(7);
  const auto& out = h.frame(frame_with(jobs.starter()));
  EXPECT_EQ(update_state_of(h.context()), nullptr);
  EXPECT_EQ(jobs.count(), 0u);
  EXPECT_TRUE(out.widgets.empty()) << "no dialog, though a pending update would open it";
  h.set_viewport_id(ui_core::kRootViewport);
  h.frame(frame_with(jobs.starter()));
  EXPECT_NE(update_state_of(h.context()), nullptr);
  jobs.drop();
}

// The first frame starts nothing although three days have passed, because automatic is off.
// Turning it on writes the preference, and the following frame finds the check overdue and starts
// it.
TEST_F(Controller, SwitchingAutomaticOnAfterADayChecksInTheNextFrame) {
  home.write_prefs(update_core::Prefs{false, fakes.now.load() - 3 * kDay, std::nullopt});
  ui_harness::Harness h;
  h.frame(frame_with(jobs.starter()));
  const auto state = update_state_of(h.context());
  EXPECT_EQ(jobs.count(), 0u);
  // Hands the action over directly, with no dialog drawn and no click.
  apply_dialog_actions(state, std::vector<DialogAction>{SetAutomatic{true}}, uc::PhaseIdle{});
  EXPECT_TRUE(home.read_prefs().automatic);
  h.frame(frame_with(jobs.starter()));
  EXPECT_EQ(jobs.count(), 1u);
  EXPECT_TRUE(holds<uc::PhaseChecking>(update_kit::test::phase_of(*state)));
  jobs.drop();
}

// Another running copy checked within the day, between this copy's decision and its claim:
// the job ends in Idle and the next check is due a day after the other copy's.
TEST_F(Controller, AnotherInstancesClaimWithinTheDayEndsInIdle) {
  // The other copy is a separate process and cannot see the fake clock, so the fake one is set to
  // real time to make both agree.
  const std::uint64_t real_now = uc::unix_now_seconds();
  fakes.now = real_now;
  // Two days old, so the check is due for this copy and for the other one.
  home.write_prefs(update_core::Prefs{true, real_now - 2 * kDay, std::nullopt});
  ui_harness::Harness h;
  h.frame(frame_with(jobs.starter()));
  const auto state = update_state_of(h.context());
  // The job is started but held. This is the gap between decision and claim in which the other
  // copy gets its turn.
  ASSERT_EQ(jobs.count(), 1u);

  auto other = uc::test::spawn_child("claim-check", {home.prefs_path().string()});
  char due = 0;
  ASSERT_TRUE(other.read_byte(due));
  EXPECT_EQ(due, 'C');
  // Waiting for the child to exit before reading the preferences makes sure its write has
  // finished.
  EXPECT_EQ(other.wait(), 0);
  const std::uint64_t theirs = home.read_prefs().last_check;
  ASSERT_GE(theirs, real_now);
  // The other copy read the real clock; a second may have passed since ours was read, and a
  // claim older than the record would count as a clock set back.
  fakes.now = std::max(theirs, uc::unix_now_seconds());

  jobs.run_next();  // this copy's check job, on this thread
  EXPECT_TRUE(holds<uc::PhaseIdle>(update_kit::test::phase_of(*state)));
  EXPECT_GE(fakes.wakes.load(), 1) << "the outcome wakes the window";
  {
    // The enclosing braces release the mutex before the next frame works on the same state.
    std::lock_guard lock(state->mutex);
    // The state must have taken over the other copy's time; the old value from two days ago would
    // make the next frame check again.
    EXPECT_EQ(state->prefs.last_check, theirs);
    EXPECT_FALSE(state->dialog_open);
  }
  // One hour after the other copy's check, 86,400 - 3,600 = 82,800 seconds remain, so the wait
  // counts from that check and not from this copy's own decision.
  fakes.now = theirs + 3600;
  const auto& out = h.frame(frame_with(jobs.starter()));
  EXPECT_EQ(jobs.count(), 0u);
  EXPECT_EQ(out.repaint_after, std::optional<double>(static_cast<double>(kDay - 3600)));
}

// The two harnesses play two starts of the app that share only the preferences on disk. In the
// first, the pending version leads to Incomplete and Escape clears it; the second shows that the
// clearing was stored and not just held in memory.
TEST_F(Controller, ClosingAnIncompleteDialogClearsThePendingVersion) {
  home.write_prefs(update_core::Prefs{false, 5, "0.2.0"});
  {
    ui_harness::Harness h;
    auto frame = frame_with(jobs.starter());
    h.frame(frame);
    const auto state = update_state_of(h.context());
    EXPECT_TRUE(holds<uc::PhaseIncomplete>(update_kit::test::phase_of(*state)));
    EXPECT_TRUE(state->dialog_open) << "an unfinished update opens the dialog by itself";
    update_kit::test::settle(h, frame, 5);
    EXPECT_NE(h.widget(update_dialog_block_id(kUpdateDialogId, "uk-incomplete-callout")), nullptr);
    h.key_tap(ui_core::Key::Escape);
    h.frame(frame);
    EXPECT_TRUE(holds<uc::PhaseIdle>(update_kit::test::phase_of(*state)));
    EXPECT_FALSE(state->dialog_open);
    EXPECT_EQ(home.read_prefs().pending, std::nullopt);
    // One more frame, since the frame that handles Escape may still have drawn the callout.
    h.frame(frame);
    EXPECT_EQ(h.widget(update_dialog_block_id(kUpdateDialogId, "uk-incomplete-callout")), nullptr);
  }
  // Had the pending version stayed in the file, this start would open the dialog again.
  ui_harness::Harness next_start;
  next_start.frame(frame_with(jobs.starter()));
  const auto state = update_state_of(next_start.context());
  EXPECT_TRUE(holds<uc::PhaseIdle>(update_kit::test::phase_of(*state)));
  EXPECT_FALSE(state->dialog_open);
}

// Visibility and progress are independent: Escape changes only dialog_open, and an outcome that
// arrives later changes only the phase. The menu row then sets dialog_open again, and the dialog
// shows Ready, the phase reached while it was closed.
TEST_F(Controller, ClosingKeepsThePhaseAndJobsAndTheMenuRowReopens) {
  home.write_prefs(update_core::Prefs{false, 5, std::nullopt});
  ui_harness::Harness h;
  auto frame = frame_with(jobs.starter());
  h.frame(frame);
  const auto state = update_state_of(h.context());
  // Only the phase is planted; no download job runs behind it.
  set_phase(*state, uc::PhaseDownloading{400'000, 1'234'567}, true);
  update_kit::test::settle(h, frame, 5);
  EXPECT_NE(h.widget(update_dialog_block_id(kUpdateDialogId, "uk-download-bar")), nullptr);
  h.key_tap(ui_core::Key::Escape);
  h.frame(frame);
  EXPECT_FALSE(state->dialog_open);
  EXPECT_TRUE(holds<uc::PhaseDownloading>(update_kit::test::phase_of(*state))) << "closing ends no job";
  // The download finishes while the dialog is closed.
  uc::apply_update_outcome(*state, uc::PhaseReady{release_130(), "/x/merrow-1.3.0-linux-x64.AppImage", std::nullopt}, false);
  h.frame(frame);
  EXPECT_FALSE(state->dialog_open) << "a finished download does not open the dialog";

  // The Help menu's row opens it again.
  const ui_core::Id help = ui_core::Id::global("help");
  // Draws the controller's frame and then a menu under a fixed anchor, so that the row is clicked
  // inside a real popup.
  auto menu = [&](ui_core::Context& ctx) {
    frame(ctx);
    ui_core::show_popup_below(ctx, help, {{10, 10}, {60, 30}}, [&](ui_core::Region& r) {
      // The explicit pointer type makes the build fail if update_menu_row stops matching the
      // signature that the menu expects.
      bool (*hook)(void*, ui_core::Region&) = update_menu_row;  // as the Help menu calls it
      const bool clicked = hook(nullptr, r);
      // Context memory carries the result out of the nested callbacks to the test below.
      ctx.memory().insert(ui_core::Id::global("clicked"), clicked);
    });
  };
  ui_core::Context& ctx = h.context();
  ctx.open_popup(help);
  h.frame(menu);
  const auto* row = h.widget_labelled("Software Update");
  ASSERT_NE(row, nullptr);
  h.click_at(row->rect.center());
  // The click is only queued by the harness; this frame delivers it to the row.
  h.frame(menu);
  EXPECT_TRUE(ctx.memory().get<bool>(ui_core::Id::global("clicked")).value_or(false));
  EXPECT_TRUE(state->dialog_open);
  EXPECT_FALSE(ctx.any_popup_open()) << "the row closes its menu";
  // Draws the controller alone from here on, without the menu.
  settle(h, frame, 5);
  EXPECT_NE(h.widget(update_dialog_block_id(kUpdateDialogId, "uk-ready")), nullptr);
  EXPECT_NE(h.widget_labelled("Install update"), nullptr);
}

// Without a controller frame the context has no update state, and the row has to cope with that by
// drawing nothing and reporting no click. The flag starts as true, so the false below can only
// come from the call.
TEST_F(Controller, TheMenuRowBeforeTheFirstFrameShowsNothing) {
  ui_harness::Harness h;
  bool clicked = true;
  const auto& out = h.frame([&](ui_core::Context& ctx) {
    ui_core::Region r(ctx, ui_core::Id::global("help-menu"), {{0, 0}, {240, 200}});
    clicked = update_menu_item(r);
  });
  EXPECT_FALSE(clicked);
  EXPECT_TRUE(out.widgets.empty());
  EXPECT_TRUE(out.texts.empty());
}

// Icon 61 marks the two phases in which a release waits for the user, to be downloaded or to be
// installed. The other phases share 93, including those with a running job.
TEST_F(Controller, MenuIconFollowsThePhase) {
  struct Case {
    uc::UpdatePhase phase;
    std::uint8_t icon;
  };
  const Case cases[] = {
      {uc::PhaseIdle{}, 93},
      {uc::PhaseChecking{}, 93},
      {uc::PhaseUpToDate{}, 93},
      {uc::PhaseAvailable{release_130()}, 61},
      {uc::PhaseDownloading{1, 2}, 93},
      {uc::PhaseReady{release_130(), "/x", std::nullopt}, 61},
      {uc::PhaseInstalling{}, 93},
      {uc::PhaseInstalled{}, 93},
      {uc::PhaseFailed{"x"}, 93},
      {uc::PhaseIncomplete{}, 93},
  };
  // The index is the position of the alternative in the variant; it names the failing row in the
  // output.
  for (const Case& c : cases) EXPECT_EQ(update_menu_icon(c.phase), c.icon) << "phase " << c.phase.index();
}

// A reveal error has a place to go only in Ready, which carries an optional error. In another
// phase the same failing action must leave the kind of phase unchanged.
TEST_F(Controller, FailedRevealShowsOnlyInReady) {
  home.write_prefs(update_core::Prefs{false, 5, std::nullopt});
  ui_harness::Harness h;
  h.frame(frame_with(jobs.starter()));
  const auto state = update_state_of(h.context());
  // The file is never created, which is what makes the reveal fail.
  const std::filesystem::path missing = home.root() / "gone.AppImage";
  const uc::PhaseReady ready{release_130(), missing, std::nullopt};
  const std::vector<DialogAction> reveal{RevealInstaller{missing}};

  set_phase(*state, ready, true);
  apply_dialog_actions(state, reveal, ready);
  auto now = update_kit::test::phase_of(*state);
  ASSERT_TRUE(holds<uc::PhaseReady>(now));
  const auto& shown = std::get<uc::PhaseReady>(now);
  // Release and staged path must survive next to the error, because the install action is built
  // from them.
  EXPECT_EQ(shown.release, ready.release);
  EXPECT_EQ(shown.staged, missing);
  ASSERT_TRUE(shown.error.has_value());
  // Looks for the file name only, so the rest of the wording is free to change.
  EXPECT_NE(shown.error->find("gone.AppImage"), std::string::npos) << *shown.error;

  for (const uc::UpdatePhase& other : {uc::UpdatePhase{uc::PhaseAvailable{release_130()}},
                                        uc::UpdatePhase{uc::PhaseInstalled{}}}) {
    set_phase(*state, other, true);
    apply_dialog_actions(state, reveal, other);
    EXPECT_EQ(update_kit::test::phase_of(*state).index(), other.index());
  }
}

// A switch write that cannot take the lock (another copy holds it): Failed in the phases
// without a job; during a job the phase stays and the stored value shows.
TEST_F(Controller, FailedSwitchWrite) {
  // The rows run against one state and one lock holder. Each row sets its own phase first, so a
  // Failed left by the row before has no effect.
  struct Case {
    const char* name;
    uc::UpdatePhase phase;
    bool becomes_failed;
  };
  const Case cases[] = {
      {"idle", uc::PhaseIdle{}, true},
      {"up to date", uc::PhaseUpToDate{}, true},
      {"ready", uc::PhaseReady{release_130(), "/x", std::nullopt}, true},
      {"downloading", uc::PhaseDownloading{10, 20}, false},
      {"checking", uc::PhaseChecking{}, false},
      {"installing", uc::PhaseInstalling{}, false},
  };
  // Stored as off, so each click asks for on, and a value of true anywhere later would mean that a
  // write got through.
  home.write_prefs(update_core::Prefs{false, 5, std::nullopt});
  ui_harness::Harness h;
  auto frame = frame_with(jobs.starter());
  // The state is created while the lock is still free; only the later writes meet it taken.
  h.frame(frame);
  const auto state = update_state_of(h.context());
  auto holder = uc::test::spawn_child("hold-lock", {(home.prefs_path().parent_path() / "updates.lock").string()});
  char locked = 0;
  // The byte arrives once the child holds the lock. Clicking earlier would be a race that the
  // write could win.
  ASSERT_TRUE(holder.read_byte(locked));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_phase(*state, c.phase, true);
    update_kit::test::settle(h, frame, 3);
    // Looked up again in each row, because the blocks shown for a phase can move the switch.
    const auto* sw = h.widget_labelled("Automatically check for updates");
    ASSERT_NE(sw, nullptr);
    h.click_at(sw->rect.center());
    h.frame(frame);
    const auto now = update_kit::test::phase_of(*state);
    if (c.becomes_failed) {
      ASSERT_TRUE(holds<uc::PhaseFailed>(now));
      EXPECT_EQ(std::get<uc::PhaseFailed>(now).message, uc::kSettingsBusyText);
    } else {
      EXPECT_EQ(now.index(), c.phase.index());
      // Draws once more so that the records read below show the state after the refused write, not
      // the frame that handled the click.
      h.frame(frame);
      EXPECT_EQ(h.widget_labelled("Check for updates"), nullptr) << "no second job offered";
      EXPECT_EQ(h.widget_labelled("Automatically check for updates")->value, "false") << "the stored value";
    }
    // Released at the end of the iteration, before set_phase takes the same mutex for the next
    // row.
    std::lock_guard lock(state->mutex);
    EXPECT_FALSE(state->prefs.automatic);
  }
  EXPECT_EQ(holder.wait(), 0);
  // Read after the holder has exited, so a refused write that was made up for later would show
  // here.
  EXPECT_FALSE(home.read_prefs().automatic);
}

}  // namespace controller_test
}  // namespace update_kit
