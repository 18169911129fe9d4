// Revealing and opening paths and web addresses on the desktop.
//
// `open_path` hands a path to the desktop's default handler ("xdg-open") or shows it
// selected in the file manager (the org.freedesktop.FileManager1 ShowItems method, called
// through "gdbus"); `open_web_address` hands an http or https address to the handler.
// Commands are started with an argument vector (posix_spawnp, searched on PATH, no shell)
// from short-lived detached worker threads that reap every child, so the calling (GUI)
// thread never waits for a command to finish. A child inherits only the standard streams:
// every other descriptor is closed in it, so a handler that lives on (a browser, a file
// manager) never holds our files, sockets or pipes open. The path is made absolute
// (against the current directory, links not resolved) before anything else, so the URI
// and the parent folder never depend on a later change of directory, and nothing handed
// to the handler can begin with '-' and be taken for one of its options.
//
// Threads: every call may run on any thread; calls share nothing. Worker threads are
// named "desktop-path-opener" and "desktop-path-reveal" (the OS keeps the first 15 bytes).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "project-core/files/io_error.hpp"

namespace project_core {

enum class PathOpenMode {
  Open,    // the path itself goes to the default handler
  Reveal,  // the path is shown selected in the file manager
};

struct PathOpenRequest {
  std::filesystem::path path;
  PathOpenMode mode = PathOpenMode::Open;
};

// A program (looked up on PATH) and its arguments, without argv[0].
struct OpenerCommand {
  std::string program;
  std::vector<std::string> arguments;
};

// Open mode: returns once "xdg-open" has been started (or failed to start; its start
// error is returned). Reveal mode: returns once the reveal worker has been started; what
// it meets later is silent. A path without a parent directory cannot be revealed ("file
// has no parent directory"); an empty path cannot be made absolute.
std::expected<void, IoError> open_path(const PathOpenRequest& request);

// Starts "xdg-open" with the address, the way open mode starts it with a path. Only an
// address beginning "http://" or "https://" without a NUL byte is taken (InvalidInput
// "not a web address"); callers that allow less check that first.
std::expected<void, IoError> open_web_address(std::string_view address);

// "xdg-open" with the path (open) or its parent directory (reveal). The request's path is
// used as given and must be absolute (InvalidInput "path is not absolute"); open_path
// passes it absolute.
std::expected<OpenerCommand, IoError> opener_command(const PathOpenRequest& request);

// Starts the command on a "desktop-path-opener" worker and waits only for its start report;
// the worker then waits for the child to exit. "path opener worker exited" when the worker
// ended without reporting.
std::expected<void, IoError> run_opener_command(OpenerCommand command);

// The reveal worker's body: "gdbus ... ShowItems ['<uri>'] ''" and, when gdbus cannot be
// started or fails, the opener on the parent directory. Blocks until gdbus exits.
void reveal_in_file_manager(const PathOpenRequest& request);

// "file://" + the path's bytes, each byte outside [A-Za-z0-9-./_~] written as %XX.
std::string file_uri(const std::filesystem::path& path);

// For tests: blocks until every worker thread started by these calls has finished (their
// children reaped), including workers started while waiting.
void wait_for_path_workers();

}  // namespace project_core
