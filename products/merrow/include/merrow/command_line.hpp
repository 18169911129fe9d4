// The process entry of merrow: which role the process takes, chosen from its raw arguments
// before anything else of the program starts.
//
// Roles in order: the plug-in probe child (first argument "--vst3-probe" or
// "--vst3-presets"), the headless acceptance run ("--acceptance-smoke" "--output-dir" DIR,
// exactly), the two informational options ("--version" or "--help" alone), and the desktop
// GUI with an optional file (the first argument, unless it begins with "-"; an empty one is
// no file). Any other first argument that begins with "-" is ignored: the window opens
// without a file. Arguments are operating-system strings compared byte for byte; a file path
// is passed on unchanged, whatever its encoding.
//
// Ahead of the acceptance run and the GUI forms, "--ort-library LIBRARY" (or
// "--ort-library=LIBRARY", given again: the last counts) names the ONNX Runtime library to
// use; it takes the place of the settings key "swift_f0.onnx_runtime", ORT_DYLIB_PATH and
// the installation's own library.
//
// Exit codes: 0 success, 1 failure, 2 wrong usage (of "--acceptance-smoke", or
// "--ort-library" without a library).
//
// Threads: the main thread, before any other thread exists.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace merrow {

inline constexpr std::string_view kVersionLine = "merrow 0.1.0";
// The usage line first, then what each form does, the environment and the files (as the
// manual page merrow.1 has them).
inline constexpr std::string_view kUsageText =
    "Merrow\n"
    "\n"
    "Usage: merrow [VOCAL_AUDIO | PROJECT.merrow | --acceptance-smoke --output-dir <dir> | "
    "--version | --help]\n"
    "\n"
    "  (no argument)          the window on the built-in demo take (so does \"\")\n"
    "  VOCAL_AUDIO            the window on a take: WAV, FLAC, MP3, AIFF or Ogg\n"
    "  PROJECT.merrow         the window on a project\n"
    "  --acceptance-smoke --output-dir <dir>\n"
    "                         the headless acceptance run: imports the demo vocal, analyses,\n"
    "                         edits, saves, reopens, renders and exports it, and writes\n"
    "                         acceptance.merrow, corrected.wav, melody.mid and report.json\n"
    "                         into the folder <dir>, created when missing\n"
    "  --version              the version\n"
    "  --help                 this text\n"
    "  -anything else         ignored: the window opens on the demo take\n"
    "\n"
    "Before any of the forms above:\n"
    "  --ort-library <library>\n"
    "                         the ONNX Runtime library the SwiftF0 pitch model runs on,\n"
    "                         used as it is, before the setting, ORT_DYLIB_PATH and the\n"
    "                         installation's own (--ort-library=<library> also works)\n"
    "\n"
    "ONNX Runtime, the first that is given: --ort-library; the setting\n"
    "\"swift_f0.onnx_runtime\" in settings.json (a path; relative to its folder); ORT_DYLIB_PATH;\n"
    "the pinned library in MERROW_RESOURCES, then beside the program (<prefix>/lib/merrow).\n"
    "Without one the pitch is detected with YIN.\n"
    "\n"
    "Environment:\n"
    "  MERROW_LANGUAGE        the interface language: en, zh-CN, zh-Hant, ja, ko, de, fr,\n"
    "                         es, pt or ru; else the saved choice, then LANGUAGE, LC_ALL,\n"
    "                         LC_MESSAGES and LANG\n"
    "  ORT_DYLIB_PATH         an ONNX Runtime library to use as it is\n"
    "  MERROW_RESOURCES       a folder searched first for the pinned ONNX Runtime\n"
    "  OSTREL_CJK_FONT_PATH   the CJK fallback font (else Debian's Noto Sans CJK)\n"
    "  TESSARYNTH_DATA_HOME   the companion plug-in's data folder\n"
    "  XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME\n"
    "                         the user's folders (~/.config, ~/.local/share, ~/.cache)\n"
    "  DISPLAY, WAYLAND_DISPLAY\n"
    "                         the display the window opens on\n"
    "\n"
    "Files:\n"
    "  $XDG_CONFIG_HOME/Ostrel Software/Merrow       settings (settings.json) and presets\n"
    "  $XDG_DATA_HOME/Ostrel Software/Merrow         recordings\n"
    "  $XDG_CACHE_HOME/merrow                        the demo vocal\n"
    "  $XDG_DATA_HOME/Ostrel Software/Tessarynth     the companion's voices and settings\n"
    "  <prefix>/lib/tessarynth/plugins/Tessarynth.vst3\n"
    "                         the companion plug-in, loaded only when its module is the one\n"
    "                         this program was built with\n"
    "  <prefix>/lib/merrow/libonnxruntime.so.1.26.0  ONNX Runtime for the SwiftF0 model\n";
inline constexpr std::string_view kAcceptanceUsageLine =
    "Usage: merrow --acceptance-smoke --output-dir <existing-directory>";
inline constexpr std::string_view kAcceptanceFailedPrefix = "Merrow acceptance smoke failed: ";
inline constexpr std::string_view kCouldNotStartPrefix = "Merrow could not start: ";
inline constexpr std::string_view kOrtLibraryOption = "--ort-library";
inline constexpr std::string_view kOrtLibraryUsageLine =
    "Usage: merrow --ort-library <library> [VOCAL_AUDIO | PROJECT.merrow | --acceptance-smoke "
    "--output-dir <dir>]";

enum class Role : std::uint8_t { Probe, Acceptance, AcceptanceUsage, Version, Help, Gui, OrtLibraryUsage };

struct CommandLine {
  Role role = Role::Gui;
  std::string output_dir;                  // Acceptance
  std::optional<std::string> file;         // Gui: the path's bytes
  std::optional<std::string> ort_library;  // --ort-library's value, as given
};

// What the acceptance run and the window take from the command line besides their form.
struct RunOptions {
  // --ort-library, made absolute against the working folder.
  std::optional<std::filesystem::path> ort_library;
};

// `args` are the arguments after the program name.
CommandLine parse_command_line(std::span<const std::string> args);

// Takes one line for standard error, without its line feed.
using NoticeSink = std::function<void(std::string_view line)>;

// What each role runs. A probe returns its exit code; the acceptance run its report text or
// an error text, and hands its notices (the detector fall-back line) to the sink as they
// come; the GUI nothing or an error text.
struct EntryServices {
  std::function<int(std::span<const std::string>)> probe;
  std::function<std::expected<std::string, std::string>(
      const std::string& output_dir, const RunOptions& options, const NoticeSink& notice)>
      acceptance;
  std::function<std::expected<void, std::string>(const std::optional<std::string>& file,
                                                 const RunOptions& options)>
      gui;
};

// Parses, runs the chosen role and returns the exit code; texts go to `out` and `err`.
int run_entry(std::span<const std::string> args, const EntryServices& services,
              std::ostream& out, std::ostream& err);

// The services of this build: the probe modes of the plug-in host, the acceptance run of
// the engine and the desktop window (run_gui).
EntryServices program_services();

}  // namespace merrow
