// The start screen: the kit's startup dialog with the program's texts, wired to its actions.
#include <array>

#include "merrow-views/shell/app_frame.hpp"
#include "merrow-views/shell/app_texts.hpp"
#include "merrow-views/shell/root_layout.hpp"
#include "ui-core/utf8.hpp"
#include "velt-kit/desktop/startup_dialog.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/theme.hpp"

namespace merrow_views {

namespace {

constexpr float kStartWidth = 588.0f;  // the start dialog's width

using Kind = merrow::PendingFileAction::Kind;

// Wraps a path in the request the program uses for opening files; here it serves the recent list,
// where the path is already known.
void push_file_action(Actions& actions, Kind kind, std::filesystem::path path) {
  actions.emplace_back(merrow::AppAction::RequestFileAction{merrow::PendingFileAction{kind, std::move(path)}});
}

}  // namespace

// Gives the path as text for the dialog, or nothing when its bytes are not valid UTF-8. Binding
// native() to a std::string relies on a platform whose native paths are char strings.
std::optional<std::string> recent_path_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (!ui_core::utf8_is_valid(bytes)) return std::nullopt;
  return bytes;
}

void show_start_screen(ui_core::Context& ctx, const ViewContext& view, ViewState& state, Actions& actions) {
  if (!state.start_screen) return;
  const auto text = [&](std::string_view key) { return merrow::app_text(view.language, key); };
  // The second field is the id that comes back in the outcome, so each must match a comparison in
  // the switch below.
  const std::array<velt_kit::StartupAction, 3> rows = {
      velt_kit::StartupAction{std::nullopt, "audio", text("file.open_audio"), 57, true},
      velt_kit::StartupAction{std::nullopt, "project", text("file.open_project"), 51, false},
      velt_kit::StartupAction{std::nullopt, "mic", text("file.record_mic"), 119, false},
  };
  std::vector<std::string> recent;
  recent.reserve(view.recent_files.size());
  for (const std::filesystem::path& path : view.recent_files) {
    // Paths that cannot be shown as text are left out, so the list may be shorter than
    // recent_files and its positions must not be used as indices into it.
    if (auto shown = recent_path_text(path)) recent.push_back(std::move(*shown));
  }
  velt_kit::StartupDialog dialog = velt_kit::startup_dialog("merrow-start", "Merrow");
  dialog.subtitle = text("start.subtitle");
  dialog.actions = rows;
  dialog.recent = recent;
  dialog.logo = velt_kit::IconPainting{[&ctx](ui_core::Painter p, ui_core::Rect r) {
    velt_kit::paint_document_glyph(p, r, velt_kit::theme_for_ctx(ctx));
  }};
  dialog.width = kStartWidth;
  dialog = velt_kit::startup_dialog_version(std::move(dialog), kProductVersion);
  dialog = velt_kit::startup_dialog_hint(std::move(dialog), text("start.hint"));
  dialog = velt_kit::startup_dialog_demo_label(std::move(dialog), text("start.demo"));
  dialog = velt_kit::startup_dialog_close_label(std::move(dialog), text("action.close"));

  const velt_kit::StartupOutcome outcome = velt_kit::show_startup_dialog(dialog, ctx);
  // Remembered so that the end of the function can tell whether this pass pushed something.
  const std::size_t before = actions.size();
  switch (outcome.kind) {
    case velt_kit::StartupOutcome::Kind::Action:
      // OpenFileDialog gets 0 for audio and 1 for a project.
      if (outcome.value == "audio") actions.emplace_back(merrow::AppAction::OpenFileDialog{0});
      else if (outcome.value == "project") actions.emplace_back(merrow::AppAction::OpenFileDialog{1});
      else if (outcome.value == "mic") actions.emplace_back(merrow::AppAction::ToggleRecording{});
      break;
    case velt_kit::StartupOutcome::Kind::OpenRecent:
      for (const std::filesystem::path& path : view.recent_files) {
        // Finds the path again by converting it the same way as for the list. A path without a
        // text never equals the outcome, and the first match is taken.
        if (recent_path_text(path) != outcome.value) continue;
        push_file_action(actions, is_project_path(path) ? Kind::OpenProject : Kind::OpenAudio, path);
        break;
      }
      break;
    case velt_kit::StartupOutcome::Kind::Demo:
    case velt_kit::StartupOutcome::Kind::Close: state.start_screen = false; break;
    case velt_kit::StartupOutcome::Kind::None:
    case velt_kit::StartupOutcome::Kind::ClearRecent: break;
  }
  // An action that starts something also closes the screen. An outcome that pushed nothing leaves
  // it open, so it is shown again in the next pass.
  if (actions.size() != before) state.start_screen = false;
}

}  // namespace merrow_views
