#include "merrow-app/workspace_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "merrow-app/app_action.hpp"

namespace merrow {
namespace {

// The App's view-state fields, and one layout pass of the views over them.
struct Frame {
  WorkspaceState workspace = workspace_defaults();
  std::optional<WorkspaceState> working;
  std::vector<AppAction> queue;
  WorkspaceState spare;
  ViewStateSlots slots() { return {workspace, working, queue, &spare}; }

  // Views that select `key` and queue `actions`; returns what the pass hands to the executor.
  std::vector<AppAction> pass(int pass_index, bool discard, std::uint64_t key, std::vector<AppAction> actions) {
    sync_view_state(slots(), pass_index);
    auto state = std::move(*working);
    working.reset();
    state.selection.insert(key);
    store_view_state(slots(), std::move(state), std::move(actions));
    return commit_view_state(slots(), discard);
  }
};

std::vector<std::uint8_t> tags(const std::vector<AppAction>& actions) {
  std::vector<std::uint8_t> out;
  for (const auto& action : actions) out.push_back(action.tag());
  return out;
}

TEST(WorkspaceState, FrameWithoutActionsStillCommitsTheEdits) {
  Frame frame;
  EXPECT_TRUE(frame.pass(0, false, 5, {}).empty());
  EXPECT_TRUE(frame.workspace.selection.contains(5));
  EXPECT_FALSE(frame.working.has_value());
  EXPECT_TRUE(frame.queue.empty());
}

TEST(WorkspaceState, DiscardedPassesAndTheirQueuedActions) {
  const struct {
    const char* name;
    std::vector<AppAction> second_pass;
    std::vector<std::uint8_t> run;
  } cases[] = {
      {"second pass queues nothing: the first pass's two run", {}, {AppAction::Play::tag, AppAction::Undo::tag}},
      {"second pass queues one: only it runs", {AppAction{AppAction::Stop{}}}, {AppAction::Stop::tag}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Frame frame;
    EXPECT_TRUE(frame.pass(0, true, 1, {AppAction::Play{}, AppAction::Undo{}}).empty());
    EXPECT_FALSE(frame.workspace.selection.contains(1));  // nothing committed yet
    const auto run = frame.pass(1, false, 2, c.second_pass);
    EXPECT_EQ(tags(run), c.run);
    // The repeated pass continued from the first pass's working copy.
    EXPECT_TRUE(frame.workspace.selection.contains(1));
    EXPECT_TRUE(frame.workspace.selection.contains(2));
    EXPECT_TRUE(frame.queue.empty());
  }
}

TEST(WorkspaceState, NewFrameStartsFromTheCommittedCopyNotSharingIt) {
  Frame frame;
  frame.workspace.preset_name_input = "kept";
  frame.workspace.canvas.zoom = 3.0;
  sync_view_state(frame.slots(), 0);
  frame.working->preset_name_input += " edited";
  frame.working->selection.insert(9);
  frame.working->canvas.zoom = 5.0;
  EXPECT_EQ(frame.workspace.preset_name_input, "kept");
  EXPECT_TRUE(frame.workspace.selection.empty());
  EXPECT_EQ(frame.workspace.canvas.zoom, 3.0);
  // A stale queue from a discarded frame is dropped at the next frame's first pass.
  frame.queue.push_back(AppAction::Play{});
  sync_view_state(frame.slots(), 0);
  EXPECT_TRUE(frame.queue.empty());
  EXPECT_EQ(frame.working->preset_name_input, "kept");
}

// The working copy of each frame is copied into the storage the last commit left, so a large
// selection is neither allocated nor freed again frame after frame; nothing is shared.
TEST(WorkspaceState, TheWorkingCopyReusesTheStorageTheLastCommitReplaced) {
  Frame frame;
  for (std::uint64_t key = 0; key < 5000; ++key) frame.workspace.selection.insert(key);
  frame.pass(0, false, 5000, {});                  // the first frame's copy is new
  ASSERT_EQ(frame.spare.selection.size(), 5000u);  // the state this commit replaced
  const auto nodes = [](const auto& selection) {
    std::set<const void*> at;
    for (const std::uint64_t& key : selection) at.insert(&key);
    return at;
  };
  const std::set<const void*> kept = nodes(frame.spare.selection);
  sync_view_state(frame.slots(), 0);
  ASSERT_TRUE(frame.working.has_value());
  EXPECT_EQ(frame.working->selection, frame.workspace.selection);
  const std::set<const void*> used = nodes(frame.working->selection);
  EXPECT_EQ(
      std::count_if(used.begin(), used.end(), [&](const void* p) { return kept.contains(p); }),
      5000)
      << "the working copy's selection was allocated anew";
  frame.working->selection.erase(0);
  EXPECT_TRUE(frame.workspace.selection.contains(0));
}

TEST(WorkspaceState, DefaultsAndShortcutBlocking) {
  auto state = workspace_defaults();
  EXPECT_TRUE(state.shortcuts_blocked());  // the start screen covers the workspace
  state.start_screen = false;
  EXPECT_FALSE(state.shortcuts_blocked());
  state.settings_open = true;
  EXPECT_TRUE(state.shortcuts_blocked());
  EXPECT_EQ(state.appearance, 2);
  EXPECT_EQ(state.accent, 2);
  EXPECT_EQ(state.export_sample_rate, 44100U);
  EXPECT_EQ(state.export_scope, 0);  // the full mix
}

}  // namespace
}  // namespace merrow
