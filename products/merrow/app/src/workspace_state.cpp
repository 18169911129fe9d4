/*
 * Keeps one frame's edits on a copy of the committed view state: sync_view_state fills it on pass
 * 0, store_view_state puts back the edited state with its actions, and commit_view_state publishes
 * both unless the pass is discarded.
 */
#include "merrow-app/workspace_state.hpp"

#include <utility>

#include "merrow-app/app_action.hpp"

namespace merrow {

WorkspaceState workspace_defaults() { return WorkspaceState{}; }

void sync_view_state(ViewStateSlots slots, int pass_index) {
  if (pass_index != 0) return;
  // A value copy: nothing is shared with the committed state.
  if (slots.spare != nullptr) {
    *slots.spare = slots.workspace;  // into the storage the last commit left
    slots.frame_workspace = std::move(*slots.spare);
  } else {
    slots.frame_workspace = slots.workspace;
  }
  slots.action_queue.clear();
}

void store_view_state(ViewStateSlots slots, WorkspaceState state, std::vector<AppAction> actions) {
  slots.frame_workspace = std::move(state);
  // An empty list keeps the actions an earlier pass queued; a non-empty one replaces them.
  if (!actions.empty()) slots.action_queue = std::move(actions);
}

std::vector<AppAction> commit_view_state(ViewStateSlots slots, bool will_discard) {
  if (will_discard || !slots.frame_workspace) return {};
  if (slots.spare != nullptr) {
    // The swap hands the old committed state's storage to the spare, for the next sync to copy
    // into.
    std::swap(slots.workspace, *slots.frame_workspace);
    *slots.spare = std::move(*slots.frame_workspace);
  } else {
    slots.workspace = std::move(*slots.frame_workspace);
  }
  slots.frame_workspace.reset();
  return std::exchange(slots.action_queue, {});
}

}  // namespace merrow
