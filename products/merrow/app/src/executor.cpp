// The executor's dispatch and queue: each action goes to its handler (action_handlers.hpp),
// the frame's queued actions run in order, those that may open a dialog wait for the frame's
// end; and the helpers the handlers share.
#include "merrow-app/executor.hpp"

#include <random>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "action_handlers.hpp"
#include "merrow-engine/api/session_api.hpp"

namespace merrow {

namespace me = merrow_engine;

namespace actions {

std::string text(const App& app, std::string_view key, std::initializer_list<TextArg> args) {
  return app_text(app, key, args);
}

std::shared_ptr<const me::Project> project(const App& app) { return me::session_status(app.session).project; }

bool dirty(const App& app) { return me::session_status(app.session).dirty; }

void show_launch(App& app, const LaunchResult& launched) {
  if (launched) return;
  show_notice(app, NoticeKind::Error, launched.error().display());
  app.status = AppStatus::Ready;
  app.progress = 0.0f;
}

void render(App& app) {
  show_launch(app, app.edit_gesture ? request_render_contour_later(app) : request_render(app));
}

// The drag's closing record still carries the drag's key, so the whole drag is one undo step.
UndoKey gesture_key(App& app, bool continuing) {
  if (!continuing) return std::exchange(app.edit_gesture, std::nullopt);
  if (!app.edit_gesture) {
    std::random_device random;
    me::UndoGroupKey key{};
    for (auto& byte : key) byte = static_cast<std::uint8_t>(random());
    key[6] = static_cast<std::uint8_t>((key[6] & 0x0FU) | 0x40U);  // version 4
    key[8] = static_cast<std::uint8_t>((key[8] & 0x3FU) | 0x80U);  // variant
    app.edit_gesture = key;
  }
  return app.edit_gesture;
}

std::optional<std::filesystem::path> ask(App& app, ExecutorHooks& hooks,
                                         const portal_core::FileDialogRequest& request) {
  if (hooks.dialogs == nullptr) {
    show_notice(app, NoticeKind::Error, "No file dialog is available");
    return std::nullopt;
  }
  auto answer = hooks.dialogs->run(request);
  if (!answer) {
    show_notice(app, NoticeKind::Error, std::move(answer.error()));
    return std::nullopt;
  }
  return std::move(*answer);
}

}  // namespace actions

void finish_edit(App& app, const EditOutcome& outcome) {
  switch (outcome.kind) {
    case EditOutcome::Kind::Failed: show_notice(app, NoticeKind::Error, outcome.text); break;
    case EditOutcome::Kind::Changed: actions::render(app); break;
    case EditOutcome::Kind::Unchanged: break;
  }
}

void run_actions(App& app, ExecutorHooks& hooks, AppAction action) {
  std::visit([&](auto& a) { actions::handle(app, hooks, std::move(a)); }, action.payload);
}

bool action_may_open_dialog(const AppAction& action) {
  using A = AppAction;
  return std::visit(
      [](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, A::ResolveUnsaved>) {
          return a.save_first;
        } else {
          return std::is_same_v<T, A::Save> || std::is_same_v<T, A::SaveAs> || std::is_same_v<T, A::OpenFileDialog> ||
                 std::is_same_v<T, A::ExportAudio> || std::is_same_v<T, A::ExportMidi>;
        }
      },
      action.payload);
}

void run_queued_actions(App& app, ExecutorHooks& hooks, std::vector<AppAction> actions) {
  for (auto& action : actions) {
    // A dialog pumps the window while the user chooses: inside the frame that would run a
    // frame within this one. It and everything queued after it run once the frame is over.
    if (hooks.dialogs_after_frame && (action_may_open_dialog(action) || !app.after_frame.empty())) {
      app.after_frame.push_back(std::move(action));
      continue;
    }
    run_actions(app, hooks, std::move(action));
  }
}

std::size_t update_app_pass(App& app, ExecutorHooks& hooks, int pass_index, const WorkspaceViews& views,
                            const std::function<bool()>& will_discard) {
  const ViewStateSlots slots{app.workspace, app.frame_workspace, app.action_queue,
                             &app.spare_workspace};
  sync_view_state(slots, pass_index);
  if (auto working = std::exchange(app.frame_workspace, std::nullopt)) {
    auto [state, actions] = views(std::move(*working));
    store_view_state(slots, std::move(state), std::move(actions));
  }
  if (will_discard && will_discard()) return 0;
  std::vector<AppAction> actions = commit_view_state(slots, false);
  const std::size_t taken = actions.size();
  run_queued_actions(app, hooks, std::move(actions));
  return taken;
}

bool run_after_frame_actions(App& app, ExecutorHooks& hooks) {
  if (app.after_frame.empty()) return false;
  std::vector<AppAction> actions = std::exchange(app.after_frame, {});
  for (auto& action : actions) run_actions(app, hooks, std::move(action));
  return true;
}

}  // namespace merrow
