// The update dialog: a kit modal 420 wide through which the user sees and drives the update
// flow. It draws from a copy of the phase and changes nothing itself; every request goes back
// to the controller as a DialogAction, in the order raised, with the wish to close.
//
// Each status block records itself in the frame's widget record under
// update_dialog_block_id(dialog id, key) with the keys "uk-checking-bar", "uk-up-to-date",
// "uk-available", "uk-download-bar", "uk-ready", "uk-ready-err", "uk-installing-bar",
// "uk-done-callout", "uk-error-callout", "uk-incomplete-callout" and "uk-package-managed".
//
// Threads: GUI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ui-core/context.hpp"
#include "update-core/update_state.hpp"
#include "update-kit/update_texts.hpp"

namespace update_kit {

inline constexpr std::string_view kUpdateDialogId = "ostrel.website.update";

struct SetAutomatic {
  bool value = true;
  friend bool operator==(const SetAutomatic&, const SetAutomatic&) = default;
};
struct CheckNow {
  friend bool operator==(const CheckNow&, const CheckNow&) = default;
};
struct StartDownload {
  update_core::Download release;
  friend bool operator==(const StartDownload&, const StartDownload&) = default;
};
struct StartInstall {
  update_core::Download release;
  std::filesystem::path staged;
  friend bool operator==(const StartInstall&, const StartInstall&) = default;
};
struct RevealInstaller {
  std::filesystem::path staged;
  friend bool operator==(const RevealInstaller&, const RevealInstaller&) = default;
};
using DialogAction = std::variant<SetAutomatic, CheckNow, StartDownload, StartInstall, RevealInstaller>;

struct DialogResult {
  std::vector<DialogAction> actions;
  bool closed = false;  // the close button, the header's close control, Escape or the scrim
};

// `offered` false: a build without updates of its own (its packages bring new versions). The
// dialog says so plainly, with the automatic check off and unavailable and no check offered.
DialogResult show_update_dialog(ui_core::Context& ctx, std::string_view dialog_id, std::string_view version,
                                bool automatic, const update_core::UpdatePhase& phase, const UpdateTexts& texts,
                                bool offered = true);

// The widget-record id of a status block.
ui_core::Id update_dialog_block_id(std::string_view dialog_id, std::string_view key);

// Header icon and tone of a phase.
struct PhaseHeader {
  std::uint8_t icon = 0;
  std::uint8_t tone = 0;  // 1 accent, 2 success, 3 warning, 4 danger
};
PhaseHeader phase_header(const update_core::UpdatePhase& phase);

// Bytes in decimal megabytes with one decimal ("1.2 MB" for 1,234,567), and the download
// progress ("0.4 / 1.2 MB").
std::string megabytes_text(std::uint64_t bytes);
std::string progress_text(std::uint64_t downloaded, std::uint64_t total);
// downloaded / total within 0..1; 0 when total is 0.
float progress_fraction(std::uint64_t downloaded, std::uint64_t total);

}  // namespace update_kit
