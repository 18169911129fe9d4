/*
 * Drives a project session through commits, undo and redo, and checks its history, revision, dirty
 * flag and views after them. Edits go in as a changed copy of the current document state: it is
 * committed, and on success the resulting change set is published, while undo and redo are called
 * directly. The history keeps earlier states in an undo queue and undone ones in a redo queue, and
 * both share one entry limit and one byte budget. The fixed scenarios pin single rules with known
 * names and counts, and a seeded random run then checks that the bookkeeping holds under mixed
 * operations.
 */
#include "merrow-engine/domain/project_session.hpp"

#include <limits>
#include <numeric>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "merrow-engine/api/session_api.hpp"
#include "session_fixtures.hpp"

namespace merrow_engine {
namespace {

// Fills the whole key with one byte, so equal arguments give the same undo group and different
// ones give separate groups.
UndoGroupKey key(std::uint8_t b) {
  UndoGroupKey k{};
  k.fill(b);
  return k;
}

ProjectSession fixture_session() {
  return new_session(
      new_project_history(test_support::state_of(test_support::fixture_project()), 0));
}

// The project is shared through a pointer to const, so the edit works on a copy under a new
// pointer. Undo entries that hold the old pointer therefore keep the old name, and the session
// changes only when the returned state is committed.
DocumentState renamed(const ProjectSession& session, const std::string& name) {
  DocumentState next = *session.history.current;
  Project project = *next.project;
  project.name = name;
  next.project = std::make_shared<const Project>(std::move(project));
  return next;
}

std::expected<ChangeSet, ProjectError> rename(ProjectSession& session, const std::string& name,
                                              std::optional<UndoGroupKey> group = std::nullopt) {
  auto result = commit_document(session, renamed(session, name), group);
  // A refused commit has no change set to publish, so the error goes straight back to the caller.
  if (result) publish_change(session, *result);
  return result;
}

// The reference points into the current project. Read it before the next commit, undo or redo,
// which replaces that state and may free it.
const std::string& current_name(const ProjectSession& session) {
  return session.history.current->project->name;
}

TEST(ProjectSession, CommittingAnEqualStateChangesNothing) {
  ProjectSession session = fixture_session();
  // Gives the baseline of revision 1, one undo entry and group key 1. The commits below use key 2,
  // so a commit without effect that still touched the group would show.
  ASSERT_TRUE(rename(session, "One", key(1)));
  const auto token = session.revision_token;
  const auto view = session_view(session);

  // A copy with the same shared project, and a rebuilt equal project: both equal.
  DocumentState same = *session.history.current;
  DocumentState rebuilt = same;
  // An equal project behind a different pointer: comparing pointers alone would take this for a
  // change and add an undo step.
  rebuilt.project = std::make_shared<const Project>(*same.project);
  for (DocumentState next : {same, rebuilt}) {
    auto changes = commit_document(session, std::move(next), key(2));
    ASSERT_TRUE(changes);
    publish_change(session, *changes);
    EXPECT_EQ(changes->old_revision, 1u);
    EXPECT_EQ(changes->new_revision, 1u);
    EXPECT_TRUE(changes->ranges.empty());
    EXPECT_FALSE(changes->name_changed);
    EXPECT_EQ(changes->project_id, session.history.current->project->id);
  }
  EXPECT_EQ(session.history.undo.size(), 1u);
  EXPECT_EQ(session.history.undo_group_key, key(1));
  EXPECT_EQ(session.revision_token, token);
  EXPECT_TRUE(view.is_current());
}

TEST(ProjectSession, UndoGroupsAndRedo) {
  ProjectSession session = fixture_session();
  // Only the first commit of the group stores a state, "Song". B and C join it and add no entry,
  // yet each commit still raises the revision, which gives one entry at revision 3.
  for (const char* name : {"A", "B", "C"}) ASSERT_TRUE(rename(session, name, key(7)));
  EXPECT_EQ(session.history.undo.size(), 1u);
  EXPECT_EQ(session.history.revision, 3u);

  // One undo returns to the state before the first commit of the group.
  auto undone = undo(session);
  ASSERT_TRUE(undone);
  EXPECT_EQ(current_name(session), "Song");
  EXPECT_EQ(undone->old_revision, 3u);
  // Undo counts as a new revision and does not return to the old number, so 3 becomes 4 and the
  // redo below makes it 5.
  EXPECT_EQ(undone->new_revision, 4u);
  EXPECT_TRUE(undone->name_changed);
  auto redone = redo(session);
  ASSERT_TRUE(redone);
  EXPECT_EQ(current_name(session), "C");
  EXPECT_EQ(redone->new_revision, 5u);

  // After end_undo_group the same key starts a new step.
  end_undo_group(session);
  ASSERT_TRUE(rename(session, "D", key(7)));
  // The entries are now "Song" from the first group and "C", the state that "D" replaced.
  EXPECT_EQ(session.history.undo.size(), 2u);

  // A changing commit after undo clears redo.
  ASSERT_TRUE(undo(session));
  EXPECT_TRUE(session_status(session).can_redo);
  ASSERT_TRUE(rename(session, "E"));
  EXPECT_FALSE(session_status(session).can_redo);
  auto no_redo = redo(session);
  ASSERT_FALSE(no_redo);
  EXPECT_EQ(no_redo.error().display(), "nothing to redo");
}

TEST(ProjectSession, EntryLimitDropsOldestUndoThenFarthestRedo) {
  ProjectSession session = fixture_session();
  // The 65 commits push the states they replace, "Song" and then N1 to N64. That is one more than
  // the 64 entries kept, so the oldest goes.
  for (int i = 1; i <= 65; ++i) ASSERT_TRUE(rename(session, std::string("N").append(std::to_string(i))));
  ASSERT_EQ(session.history.undo.size(), 64u);
  EXPECT_EQ(session.history.undo.front().state->project->name, "N1");  // "Song" was dropped

  ProjectSession small = fixture_session();
  small.history.entry_limit = 3;
  for (const char* name : {"B", "C", "D"}) ASSERT_TRUE(rename(small, name));
  ASSERT_TRUE(undo(small));
  ASSERT_TRUE(undo(small));  // current B, undo [Song], redo [D, C]
  // The lower limit is applied at the next push, not on assignment: one undo and two redo entries
  // stay until the undo below moves B over and trims.
  small.history.entry_limit = 2;
  ASSERT_TRUE(undo(small));  // redo would be [D, C, B]: D, the farthest, goes
  EXPECT_EQ(current_name(small), "Song");
  ASSERT_EQ(small.history.redo.size(), 2u);
  // The front of the redo queue is the farthest step and the back is the next one, so the redos
  // below give B and then C.
  EXPECT_EQ(small.history.redo.front().state->project->name, "C");
  ASSERT_TRUE(redo(small));
  ASSERT_TRUE(redo(small));
  EXPECT_EQ(current_name(small), "C");
  EXPECT_EQ(redo(small).error().display(), "nothing to redo");
}

TEST(ProjectSession, OversizedStatesEmptyTheHistory) {
  ProjectSession session = fixture_session();
  ASSERT_TRUE(rename(session, "A"));
  ASSERT_TRUE(rename(session, "B"));
  const std::uint64_t size = estimate_document_bytes(*session.history.current);

  // Undo from a state larger than the whole budget fails and keeps the history.
  session.history.byte_budget = size - 1;
  const auto undo_entries = session.history.undo.size();
  const auto total = session.history.total_bytes;
  auto refused = undo(session);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "nothing to undo");
  EXPECT_EQ(session.history.undo.size(), undo_entries);
  EXPECT_EQ(session.history.total_bytes, total);
  EXPECT_EQ(current_name(session), "B");

  // Pushing such a state empties both queues.
  ASSERT_TRUE(rename(session, "C"));
  EXPECT_TRUE(session.history.undo.empty());
  EXPECT_TRUE(session.history.redo.empty());
  EXPECT_EQ(session.history.total_bytes, 0u);
  EXPECT_EQ(undo(session).error().display(), "nothing to undo");
}

TEST(ProjectSession, DirtyFlagFollowsTheSavedState) {
  ProjectSession session = fixture_session();
  EXPECT_TRUE(session_status(session).dirty);
  reset_history_api(session);
  auto status = session_status_api(session);
  EXPECT_FALSE(status.dirty);
  EXPECT_FALSE(status.can_undo);
  EXPECT_EQ(undo(session).error().display(), "nothing to undo");

  ASSERT_TRUE(rename(session, "Changed"));
  EXPECT_TRUE(session_status(session).dirty);
  ASSERT_TRUE(undo(session));
  EXPECT_FALSE(session_status(session).dirty);  // back at the saved document
  // The commit and the undo each raised the revision, so a clean flag at revision 2 shows that
  // dirty compares documents and not revision numbers.
  EXPECT_EQ(session_status(session).revision, 2u);
}

TEST(ProjectSession, FailuresLeaveTheSessionAsItWas) {
  ProjectSession session = fixture_session();
  ASSERT_TRUE(rename(session, "A"));
  const auto before = session.history.current;
  auto invalid = rename(session, "");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().display(), "invalid project: name must contain 1 to 255 UTF-8 bytes");
  EXPECT_EQ(session.history.current, before);
  EXPECT_EQ(session.history.revision, 1u);

  // No higher revision can be represented, so both calls must fail instead of wrapping to 0. The
  // undo queue still has an entry here, which means the revision is what stops the undo.
  session.history.revision = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(rename(session, "B").error().display(), "project revision range exhausted");
  EXPECT_EQ(undo(session).error().display(), "project revision range exhausted");
}

TEST(ProjectSession, ViewsAndLookups) {
  ProjectSession session = fixture_session();
  const AssetId asset = session.history.current->project->assets[0].id;
  DocumentState analysed = *session.history.current;
  auto analysis = std::make_shared<AnalysisResult>();
  analysis->asset = asset;
  // Only the analyses differ and the project pointer stays the same, yet this must count as a
  // change and make the older view stale.
  analysed.analyses[asset] = analysis;
  const auto old_view = session_view(session);
  auto stored = commit_document(session, analysed, std::nullopt);
  ASSERT_TRUE(stored);
  publish_change(session, *stored);
  EXPECT_FALSE(old_view.is_current());

  const auto view = session_view(session);
  EXPECT_TRUE(view.is_current());
  EXPECT_EQ(view.session_id, session.session_id);
  EXPECT_EQ(view.status.analysis_assets, std::vector<AssetId>{asset});
  ASSERT_EQ(view.analyses->size(), 1u);
  EXPECT_EQ(view.analyses->at(asset), analysis);
  EXPECT_EQ(find_analysis(session, asset), analysis);
  EXPECT_EQ(find_document_asset(session, asset)->id, asset);
  const AssetId unknown = new_asset_id();
  EXPECT_EQ(find_document_asset(session, unknown).error().display(),
            "project object does not exist: " + uuid_text(unknown.uuid));
  EXPECT_NE(
      new_session(new_project_history(test_support::state_of(test_support::fixture_project()), 0))
          .session_id,
      session.session_id);
}

// Random commits, grouped commits, undo, redo and group ends under small limits.
TEST(ProjectSession, RandomHistoryKeepsItsInvariants) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    ProjectSession session = fixture_session();
    // Half the seeds run with the real limits, half with small ones (0 disables history).
    if (seed > 10) {
      const std::uint64_t state_size = estimate_document_bytes(*session.history.current);
      // Gives 0 to 8 entries and a budget of one to ten state sizes plus up to 63 bytes, so either
      // limit can be the one that trims.
      session.history.entry_limit = random() % 9;
      session.history.byte_budget = state_size * (1 + random() % 10) + random() % 64;
    }
    std::uint64_t last_revision = session.history.revision;
    for (int step = 0; step < 200; ++step) {
      // Starts as an error so that steps without a change set, such as ending a group, skip the
      // change set checks below.
      std::expected<ChangeSet, ProjectError> result = std::unexpected(ProjectError::invalid(""));
      switch (random() % 6) {
        case 0:
        case 1: {
          DocumentState next = *session.history.current;
          Project project = *next.project;
          // Four names, two mute values and three positions make only 24 combinations, so commits
          // that change nothing also turn up.
          project.name = std::string("N").append(std::to_string(random() % 4));
          project.tracks[0].mute = random() % 2 == 0;
          project.tracks[0].clips[0].position = random() % 3 * 1000;
          next.project = std::make_shared<const Project>(std::move(project));
          const auto group = random() % 3 == 0 ? std::optional(key(static_cast<std::uint8_t>(random() % 2)))
                                               : std::nullopt;
          result = commit_document(session, std::move(next), group);
          if (result) publish_change(session, *result);
          break;
        }
        case 2: result = undo(session); break;
        case 3: result = redo(session); break;
        case 4: end_undo_group(session); break;
        case 5: reset_history(session); break;
      }
      const auto& history = session.history;
      // The total is recounted from both queues, because a running sum can drift when an entry is
      // moved or dropped.
      std::uint64_t sum = 0;
      for (const auto& e : history.undo) sum += e.bytes;
      for (const auto& e : history.redo) sum += e.bytes;
      EXPECT_EQ(history.total_bytes, sum);
      EXPECT_LE(history.undo.size() + history.redo.size(), history.entry_limit);
      EXPECT_LE(history.undo.size() + history.redo.size(), 64u);
      EXPECT_LE(history.total_bytes, history.byte_budget);
      if (result) {
        EXPECT_EQ(result->old_revision, last_revision);
        if (result->new_revision != result->old_revision) {
          EXPECT_EQ(result->new_revision, last_revision + 1);
        }
        for (std::size_t i = 0; i < result->ranges.size(); ++i) {
          EXPECT_LT(result->ranges[i].start, result->ranges[i].end);
          if (i > 0) {
            // Strictly greater: ranges 0 to 1000 and 1000 to 2000 touch and must arrive merged as
            // one.
            EXPECT_GT(result->ranges[i].start, result->ranges[i - 1].end);
          }
        }
      }
      EXPECT_GE(history.revision, last_revision);
      last_revision = history.revision;
    }
  }
}

}  // namespace
}  // namespace merrow_engine
