// The startup dialog: the kit's start screen on an instant dialog sheet. The product's mark,
// name, version and a one-line description, large action cards (open audio, open a project,
// record), the recently used files, and a footer with an optional demo button and the close
// button. The kit only reports the choice; opening anything is the caller's business.
//
// Recent paths are bytes as the file system gave them: shown with U+FFFD for invalid UTF-8,
// handed back unchanged in `OpenRecent`.
//
// Ids under the dialog id: ("action", i) for cards, ("recent", i) for rows, the latched
// outcome under "decision". GUI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/icons/icons.hpp"
#include "velt-kit/theme/theme.hpp"

namespace velt_kit {

struct StartupAction {
  std::optional<std::string_view> description{};
  std::string_view key;
  std::string_view label;
  IconId icon = 0;
  bool primary = false;
};

struct StartupDialog {
  ui_core::Id id{};
  std::string_view title;
  std::string_view subtitle;
  std::span<const StartupAction> actions{};
  std::span<const std::string> recent{};  // most recent first
  std::optional<std::string_view> version{};
  std::optional<std::string_view> hint{};
  IconContent logo = IconId{49};
  std::optional<std::string_view> demo_label{};  // present: a demo button (empty: the default label)
  std::optional<std::string_view> close_label{};
  float width = 520.0f;  // not finite: 520; else at least 240
  bool clearable = false;
};

StartupDialog startup_dialog(std::string_view id, std::string_view title);
// Each keeps the text only when it is not empty.
StartupDialog startup_dialog_version(StartupDialog dialog, std::string_view version);
StartupDialog startup_dialog_hint(StartupDialog dialog, std::string_view hint);
StartupDialog startup_dialog_close_label(StartupDialog dialog, std::string_view label);
// Stored even when empty (the default "Try Demo" then shows).
StartupDialog startup_dialog_demo_label(StartupDialog dialog, std::string_view label);

struct StartupOutcome {
  enum class Kind : std::uint8_t { None, Action, OpenRecent, ClearRecent, Demo, Close };
  Kind kind = Kind::None;
  std::string value;  // the action's key, or the recent path's bytes
  friend bool operator==(const StartupOutcome&, const StartupOutcome&) = default;
};

StartupOutcome show_startup_dialog(const StartupDialog& dialog, ui_core::Context& ctx);

// The icon of a file by its ending (ASCII case ignored): audio 57, music notation 115,
// JSON 56, documents 54, anything else 197.
IconId file_type_icon(std::string_view path);

// A recent path split for its row: the name, and the folder unless the path has none.
struct RecentPathParts {
  std::string_view name;
  std::optional<std::string_view> folder;
};
RecentPathParts split_recent_path(std::string_view path);
// The folder as a row shows it: "/home/<user>" and "/Users/<user>" become "~".
std::string recent_dir_label(std::string_view folder);

}  // namespace velt_kit
