// The native file dialogs the executor opens: the requests (titles, filters, proposed
// names) and one interface that answers them, so tests can script the answers.
//
// The native dialogs ask the desktop portal's file chooser from a dialog thread; without a
// reachable portal they start `zenity`. While the user chooses, the caller's `keep_alive`
// runs about sixty times a second so the window keeps taking events and presenting frames;
// when it returns false (the window is going away) the dialog is cancelled.
//
// Threads: `FileDialogs::run` is called on the GUI thread and blocks it, pumping the window.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "portal-core/file_chooser.hpp"

namespace merrow {

// A chosen path, nothing for a cancelled dialog, or the text of an error notice.
using DialogAnswer = std::expected<std::optional<std::filesystem::path>, std::string>;

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  virtual DialogAnswer run(const portal_core::FileDialogRequest& request) = 0;
};

struct NativeDialogOptions {
  std::string bus_address;          // "": the session bus
  std::function<bool()> keep_alive; // takes window events and presents; false cancels the dialog
  std::string zenity = "zenity";    // looked up on PATH
};
std::unique_ptr<FileDialogs> native_file_dialogs(NativeDialogOptions options);

// "x11:<hex id>" for a dialog's parent; "" without a window id.
std::string x11_parent(std::uint64_t window_id);

// The requests. Each filter lists its extensions in lower and upper case; an open dialog ends
// with an "All Files" filter, so a file named otherwise can still be chosen (the importer
// refuses what it cannot read with its own text). A save dialog proposes the stem made one
// file-name component (`file_stem_for_project`) with the format's extension.
enum class OpenDialogKind : std::uint8_t { Audio, Midi, Project };
portal_core::FileDialogRequest open_dialog_request(OpenDialogKind kind, std::string title, std::string parent);
portal_core::FileDialogRequest save_project_request(std::string_view stem, std::string title, std::string parent);
portal_core::FileDialogRequest save_audio_request(std::string_view stem, std::uint8_t encoding, std::string title,
                                                  std::string parent);
portal_core::FileDialogRequest save_midi_request(std::string_view stem, std::string title, std::string parent);
// An open dialog whose answer is a folder (no filters).
portal_core::FileDialogRequest folder_request(std::string title, std::string parent);
// A saved file gets the dialog's extension (`extension` without the dot) unless it already
// has it: "wav" and "flac" in any ASCII case, "mid" or "midi" in any ASCII case for "mid",
// exactly "merrow" (opening a project goes by the lower-case extension). So FLAC never lands
// in "x.wav" and "song.v2" becomes "song.v2.merrow"; a name ending in a dot just gets the
// extension after it.
std::filesystem::path with_default_extension(std::filesystem::path path, std::string_view extension);
// A save dialog run to the end: the request's answer with the extension fixed as above.
DialogAnswer run_save_dialog(FileDialogs& dialogs, const portal_core::FileDialogRequest& request,
                             std::string_view extension);

// zenity's argument vector for a request (program name first), and its answer.
std::vector<std::string> zenity_arguments(const portal_core::FileDialogRequest& request);
DialogAnswer zenity_answer(int exit_code, std::string_view output);

}  // namespace merrow
