// The questions' stages: every transition from every stage, as a table. A transition from a
// stage it does not leave fails an assertion where assertions are kept, and changes nothing
// where they are not.
#include "merrow-app/unsaved_changes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace merrow::unsaved_changes_test {
namespace {

using Stage = UnsavedChanges::Stage;
using Kind = PendingFileAction::Kind;

// Drives UnsavedChanges through its stages by table and then checks the calls that do not fit one.
// at() brings a new object to a stage through public calls, a Transition wraps one call under a
// common signature, and a Case gives the stage that must follow or says that the call is refused.
// The recording question is set up with kQuit and the later stages with kOpen, so the kind handed
// back shows that the waiting action was returned. Separate tests cover the polls and which
// question is reported open.
const PendingFileAction kQuit{Kind::Quit, {}};
const PendingFileAction kOpen{Kind::OpenAudio, "/take.wav"};

// Reached through transitions each leaves its stage by.
UnsavedChanges at(Stage stage) {
  // Order matters here: save_started needs an open question, and save_finished(true) reaches
  // Resuming only from Saving.
  UnsavedChanges u;
  switch (stage) {
    case Stage::Idle: break;
    case Stage::RecordingQuestion: u.ask_about_recording(kQuit); break;
    case Stage::Asking: u.ask(kOpen); break;
    case Stage::Saving:
      u.ask(kOpen);
      u.save_started();
      break;
    case Stage::Resuming:
      u.ask(kOpen);
      u.save_started();
      u.save_finished(true);
      break;
  }
  // Checks the setup itself, so a wrong starting stage is reported here as well as in the row that
  // relies on it.
  EXPECT_EQ(u.stage(), stage);
  return u;
}

// Calls that return nothing are wrapped to give an empty optional, so the table can run every
// transition the same way.
struct Transition {
  const char* name;
  std::function<std::optional<PendingFileAction>(UnsavedChanges&)> run;  // the action it hands back
};

const Transition kAsk{"ask", [](UnsavedChanges& u) { u.ask(kQuit); return std::optional<PendingFileAction>{}; }};
const Transition kAskAboutRecording{
    "ask_about_recording", [](UnsavedChanges& u) { u.ask_about_recording(kQuit); return std::optional<PendingFileAction>{}; }};
const Transition kRecordingAnswered{"recording_answered", [](UnsavedChanges& u) { return u.recording_answered(); }};
const Transition kAskAgain{"ask_again", [](UnsavedChanges& u) { u.ask_again(); return std::optional<PendingFileAction>{}; }};
const Transition kSaveStarted{"save_started", [](UnsavedChanges& u) { u.save_started(); return std::optional<PendingFileAction>{}; }};
const Transition kDiscard{"discard", [](UnsavedChanges& u) { return u.discard(); }};
const Transition kKeep{"keep", [](UnsavedChanges& u) { u.keep(); return std::optional<PendingFileAction>{}; }};

struct Case {
  // Refers to one of the constants above, which live as long as the table.
  const Transition& transition;
  Stage from;
  std::optional<Stage> to;  // none: refused
  // Left out where nothing comes back. Three transitions end in Idle: recording_answered and
  // discard hand the action over, while keep drops it.
  std::optional<Kind> handed_back = std::nullopt;
};

const Case kCases[] = {
    {kAsk, Stage::Idle, Stage::Asking},
    {kAsk, Stage::Asking, Stage::Asking},
    {kAsk, Stage::RecordingQuestion, Stage::Asking},
    {kAsk, Stage::Saving, std::nullopt},
    {kAsk, Stage::Resuming, std::nullopt},
    {kAskAboutRecording, Stage::Idle, Stage::RecordingQuestion},
    {kAskAboutRecording, Stage::RecordingQuestion, std::nullopt},
    {kAskAboutRecording, Stage::Asking, std::nullopt},
    {kAskAboutRecording, Stage::Saving, std::nullopt},
    {kRecordingAnswered, Stage::RecordingQuestion, Stage::Idle, Kind::Quit},
    {kRecordingAnswered, Stage::Idle, std::nullopt},
    {kRecordingAnswered, Stage::Asking, std::nullopt},
    {kAskAgain, Stage::Asking, Stage::Asking},
    {kAskAgain, Stage::Saving, Stage::Asking},
    {kAskAgain, Stage::Idle, std::nullopt},
    {kAskAgain, Stage::RecordingQuestion, std::nullopt},
    {kAskAgain, Stage::Resuming, std::nullopt},
    {kSaveStarted, Stage::Asking, Stage::Saving},
    {kSaveStarted, Stage::Idle, std::nullopt},
    {kSaveStarted, Stage::RecordingQuestion, std::nullopt},
    {kSaveStarted, Stage::Saving, std::nullopt},
    {kDiscard, Stage::Asking, Stage::Idle, Kind::OpenAudio},
    {kDiscard, Stage::Resuming, Stage::Idle, Kind::OpenAudio},
    {kDiscard, Stage::Idle, std::nullopt},
    {kDiscard, Stage::RecordingQuestion, std::nullopt},
    {kDiscard, Stage::Saving, std::nullopt},
    {kKeep, Stage::RecordingQuestion, Stage::Idle},
    {kKeep, Stage::Asking, Stage::Idle},
    {kKeep, Stage::Saving, Stage::Idle},
    {kKeep, Stage::Resuming, Stage::Idle},
    {kKeep, Stage::Idle, std::nullopt},
};

std::string label(const Case& c) {
  return std::string(c.transition.name) + " from stage " + std::to_string(static_cast<int>(c.from));
}

TEST(UnsavedChanges, EachTransitionLeavesOnlyTheStagesItNames) {
  // This style re-runs the test binary for each death check instead of only forking, which is more
  // robust when other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : kCases) {
    // A new object for each row, so no row depends on the one before it.
    UnsavedChanges u = at(c.from);
    if (c.to) {
      const std::optional<PendingFileAction> handed = c.transition.run(u);
      EXPECT_EQ(u.stage(), *c.to) << label(c);
      EXPECT_EQ(handed.has_value(), c.handed_back.has_value()) << label(c);
      // A failed EXPECT does not stop the test, so both optionals are checked before they are
      // dereferenced.
      if (handed && c.handed_back) {
        EXPECT_EQ(handed->kind, *c.handed_back) << label(c);
      }
      // Only the questions' stages keep an action waiting.
      EXPECT_EQ(u.waiting().has_value(), *c.to != Stage::Idle) << label(c);
      continue;
    }
    // Copied before the call, so the later comparison is with the old action and not with the
    // object's current one.
    const std::optional<PendingFileAction> before = u.waiting();
#ifdef NDEBUG
    EXPECT_FALSE(c.transition.run(u).has_value()) << label(c);
    EXPECT_EQ(u.stage(), c.from) << label(c) << " changed the stage";
    EXPECT_EQ(u.waiting(), before) << label(c) << " changed the waiting action";
#else
    // The call runs in a child process, which must die with this text on its error output; u in
    // this process stays as it was.
    EXPECT_DEATH((void)c.transition.run(u), "does not leave") << label(c);
#endif
  }
}

// The polls every frame and every save end make change only the stage they are for.
TEST(UnsavedChanges, PollsChangeOnlyTheirOwnStage) {
  // Saving is left out because it is the stage save_finished acts on: true leads to Resuming and
  // false back to Asking.
  for (const Stage from : {Stage::Idle, Stage::RecordingQuestion, Stage::Asking, Stage::Resuming}) {
    UnsavedChanges u = at(from);
    u.save_finished(true);
    EXPECT_EQ(u.stage(), from) << "a save the answer did not start";
  }
  // Resuming is left out because there the poll does hand the action over, as checked below.
  for (const Stage from : {Stage::Idle, Stage::RecordingQuestion, Stage::Asking, Stage::Saving}) {
    UnsavedChanges u = at(from);
    EXPECT_FALSE(u.take_resumed().has_value());
    EXPECT_EQ(u.stage(), from);
  }
  UnsavedChanges saving = at(Stage::Saving);
  saving.save_finished(false);
  EXPECT_EQ(saving.stage(), Stage::Asking) << "a failed save asks again";
  UnsavedChanges resuming = at(Stage::Resuming);
  const std::optional<PendingFileAction> resumed = resuming.take_resumed();
  ASSERT_TRUE(resumed.has_value());
  // The path given to ask comes through the save unchanged.
  EXPECT_EQ(resumed->path, "/take.wav");
  EXPECT_EQ(resuming.stage(), Stage::Idle);
  // The first call went to Idle, so a poll on a later frame cannot run the action twice.
  EXPECT_FALSE(resuming.take_resumed().has_value()) << "once";
}

// Which question is up is read from the one stage.
TEST(UnsavedChanges, TheStageSaysWhichQuestionIsUp) {
  EXPECT_TRUE(at(Stage::RecordingQuestion).recording_question_open());
  EXPECT_FALSE(at(Stage::RecordingQuestion).question_open()) << "the unsaved-changes question comes after";
  // The question counts as open until the action is handed over or dropped, so it stays up while
  // the save runs.
  for (const Stage s : {Stage::Asking, Stage::Saving, Stage::Resuming}) {
    EXPECT_TRUE(at(s).question_open());
    EXPECT_FALSE(at(s).recording_question_open());
  }
  EXPECT_FALSE(at(Stage::Idle).question_open());
  EXPECT_FALSE(at(Stage::Idle).recording_question_open());
}

}  // namespace
}  // namespace merrow::unsaved_changes_test
