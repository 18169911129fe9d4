// Native file dialogs through the XDG desktop portal's FileChooser interface: an open or save
// dialog with extension filters and a proposed name, answered with one local file path.
//
// Each call opens a private bus connection of its own and closes it before returning, so it
// may run on any thread; it blocks that thread until the user answers or `cancel` is set.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace portal_core {

struct FileFilter {
  std::string name;                // "Tessarynth Preset"
  std::vector<std::string> globs;  // {"*.json"}
};

enum class FileDialogMode : std::uint8_t { Open, Save };

struct FileDialogRequest {
  FileDialogMode mode = FileDialogMode::Open;
  std::string title;
  std::vector<FileFilter> filters;  // the first is the one selected at start
  std::string proposed_name;        // Save only ("current_name")
  std::string parent_window;        // "" or "x11:<hex id>"
  bool directory = false;           // Open only: the answer is a folder
};

struct PortalError {
  std::string text;          // shown to the user as is
  bool unavailable = false;  // no bus or no file chooser on it: another dialog may serve
};

// Blocks until the user answers. A chosen file gives its path; a dismissed dialog gives nullopt.
// `cancel` is polled at least every 100 ms: once set, the open request is closed through the
// portal and the result is nullopt. `bus_address` empty = the session bus (tests pass a private bus).
std::expected<std::optional<std::filesystem::path>, PortalError> run_file_dialog(
    const FileDialogRequest& request, const std::atomic<bool>& cancel, const std::string& bus_address = {});

}  // namespace portal_core
