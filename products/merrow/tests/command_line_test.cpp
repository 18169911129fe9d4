#include "merrow/command_line.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "merrow-engine/api/pitch_analysis.hpp"
#include "merrow-engine/context/engine.hpp"
#include "pitch-core/contour/swift_f0_session.hpp"
#include "project-core/files/io_error.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "test_paths.hpp"

namespace merrow {
namespace {

// Which service ran with what.
struct Calls {
  std::vector<std::string> log;
};

constexpr std::string_view kYinLine = "Pitch detection: SwiftF0 is unavailable (x); using YIN.";

EntryServices recording_services(Calls& calls, bool fail) {
  EntryServices s;
  s.probe = [&calls](std::span<const std::string> args) {
    calls.log.push_back("probe " + std::to_string(args.size()));
    return 7;
  };
  // The library --ort-library handed on, if any, follows what ran.
  auto library = [](const RunOptions& options) {
    return options.ort_library ? " ort=" + options.ort_library->string() : std::string();
  };
  s.acceptance = [&calls, fail, library](const std::string& dir, const RunOptions& options,
                                          const NoticeSink& notice) -> std::expected<std::string, std::string> {
    calls.log.push_back("acceptance " + dir + library(options));
    if (dir.ends_with("yin")) notice(kYinLine);
    if (fail) return std::unexpected(std::string("disk full"));
    return std::string("{\"ok\":true}");
  };
  s.gui = [&calls, fail, library](const std::optional<std::string>& file,
                                  const RunOptions& options) -> std::expected<void, std::string> {
    calls.log.push_back("gui " + file.value_or("<none>") + library(options));
    if (fail) return std::unexpected(std::string("no display"));
    return {};
  };
  return s;
}

// The usage line heads the help text; what follows it is checked against the README and the
// manual page by install-tests/help_check.sh.
const std::string kUsageHead =
    "Merrow\n\nUsage: merrow [VOCAL_AUDIO | PROJECT.merrow | --acceptance-smoke --output-dir "
    "<dir> | --version | --help]\n\n";
const std::string kUsage = std::string(kUsageText);
const std::string kAcceptanceUsage =
    "Usage: merrow --acceptance-smoke --output-dir <existing-directory>\n";
const std::string kOrtUsage =
    "Usage: merrow --ort-library <library> [VOCAL_AUDIO | PROJECT.merrow | --acceptance-smoke --output-dir "
    "<dir>]\n";

TEST(CommandLine, DispatchTable) {
  ASSERT_TRUE(kUsage.starts_with(kUsageHead));
  struct Case {
    std::vector<std::string> args;
    bool fail;
    int code;
    std::string out;
    std::string err;
    std::vector<std::string> calls;
  };
  const std::string latin1 = "caf\xe9.wav";  // not UTF-8: passed on byte for byte
  const std::string cwd = std::filesystem::current_path().string();
  const Case cases[] = {
      {{}, false, 0, "", "", {"gui <none>"}},
      {{}, true, 1, "", "Merrow could not start: no display\n", {"gui <none>"}},
      {{"take.wav"}, false, 0, "", "", {"gui take.wav"}},
      {{"a.wav", "b.wav"}, false, 0, "", "", {"gui a.wav"}},
      {{latin1}, false, 0, "", "", {"gui " + latin1}},
      {{"-x", "take.wav"}, false, 0, "", "", {"gui <none>"}},
      {{"--version"}, false, 0, "merrow 0.1.0\n", "", {}},
      {{"--help"}, false, 0, kUsage, "", {}},
      {{"--version", "x"}, false, 0, "", "", {"gui <none>"}},
      {{"--help", "--help"}, false, 0, "", "", {"gui <none>"}},
      {{"--acceptance-smoke", "--output-dir", "/tmp/o"}, false, 0, "{\"ok\":true}\n", "",
       {"acceptance /tmp/o"}},
      {{"--acceptance-smoke", "--output-dir", "/tmp/o"}, true, 1, "",
       "Merrow acceptance smoke failed: disk full\n", {"acceptance /tmp/o"}},
      // A notice goes to standard error as it comes, before the report or the failure.
      {{"--acceptance-smoke", "--output-dir", "/tmp/yin"}, false, 0, "{\"ok\":true}\n",
       std::string(kYinLine) + "\n", {"acceptance /tmp/yin"}},
      {{"--acceptance-smoke", "--output-dir", "/tmp/yin"}, true, 1, "",
       std::string(kYinLine) + "\nMerrow acceptance smoke failed: disk full\n",
       {"acceptance /tmp/yin"}},
      {{"--acceptance-smoke"}, false, 2, "", kAcceptanceUsage, {}},
      {{"--acceptance-smoke", "--output-dir"}, false, 2, "", kAcceptanceUsage, {}},
      {{"--acceptance-smoke", "--output-dir", "d", "more"}, false, 2, "", kAcceptanceUsage, {}},
      {{"--acceptance-smoke", "--outputdir", "d"}, false, 2, "", kAcceptanceUsage, {}},
      {{"--Acceptance-smoke", "--output-dir", "d"}, false, 0, "", "", {"gui <none>"}},
      // An empty path is no file.
      {{""}, false, 0, "", "", {"gui <none>"}},
      {{"", "take.wav"}, false, 0, "", "", {"gui <none>"}},
      // --ort-library ahead of a form: handed on, absolute; after the first argument it is
      // one of the ignored ones.
      {{"--ort-library", "/opt/ort/lib.so", "--acceptance-smoke", "--output-dir", "/tmp/o"}, false, 0,
       "{\"ok\":true}\n", "", {"acceptance /tmp/o ort=/opt/ort/lib.so"}},
      {{"--ort-library=/opt/ort/lib.so", "take.wav"}, false, 0, "", "", {"gui take.wav ort=/opt/ort/lib.so"}},
      {{"--ort-library", "rel/lib.so"}, false, 0, "", "", {"gui <none> ort=" + cwd + "/rel/lib.so"}},
      {{"--ort-library", "/a.so", "--ort-library=/b.so", "x.merrow"}, false, 0, "", "", {"gui x.merrow ort=/b.so"}},
      {{"--ort-library", "/a.so", "--version"}, false, 0, "merrow 0.1.0\n", "", {}},
      {{"--ort-library", "/a.so", "--acceptance-smoke"}, false, 2, "", kAcceptanceUsage, {}},
      {{"take.wav", "--ort-library", "/a.so"}, false, 0, "", "", {"gui take.wav"}},
      {{"--ort-library", "/a.so", "--vst3-probe"}, false, 0, "", "", {"gui <none> ort=/a.so"}},
      {{"--ort-library"}, false, 2, "", kOrtUsage, {}},
      {{"--ort-library", ""}, false, 2, "", kOrtUsage, {}},
      {{"--ort-library=", "take.wav"}, false, 2, "", kOrtUsage, {}},
      {{"--ort-libraryx", "take.wav"}, false, 0, "", "", {"gui <none>"}},
      {{"--vst3-probe"}, false, 7, "", "", {"probe 1"}},
      {{"--vst3-presets", "a", "b", "c", "d", "e", "f"}, false, 7, "", "", {"probe 7"}},
  };
  for (const Case& c : cases) {
    Calls calls;
    std::ostringstream out;
    std::ostringstream err;
    const int code = run_entry(c.args, recording_services(calls, c.fail), out, err);
    std::string what;
    for (const auto& a : c.args) what += "[" + a + "]";
    EXPECT_EQ(code, c.code) << what;
    EXPECT_EQ(out.str(), c.out) << what;
    EXPECT_EQ(err.str(), c.err) << what;
    EXPECT_EQ(calls.log, c.calls) << what;
  }
}

struct ProgramRun {
  int code = -1;
  std::string out;
};

// Runs the built program with `args` (shell-quoted by the caller) after `prefix` (variable
// assignments or a wrapper); standard error joins standard output.
ProgramRun run_program_env(const std::string& prefix, const std::string& args) {
  const std::string command = prefix + std::string(MERROW_EXECUTABLE) + " " + args + " 2>&1";
  ProgramRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 256> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

ProgramRun run_program(const std::string& args) { return run_program_env("", args); }

constexpr std::string_view kProbeInternalTail =
    " is internal: the program starts itself with it to load a plug-in in a separate process, and it is not "
    "for use by hand\n";
const std::string kProbeInternal = std::string("merrow: --vst3-probe").append(kProbeInternalTail);

TEST(CommandLine, TheProgramsInformationUsageAndProbesNeedTheirChannel) {
  const std::pair<std::string, ProgramRun> cases[] = {
      {"--version", {0, "merrow 0.1.0\n"}},
      {"--help", {0, kUsage}},
      {"--acceptance-smoke", {2, kAcceptanceUsage}},
      {"--acceptance-smoke --output-dir", {2, kAcceptanceUsage}},
      {"--acceptance-smoke --output-dir /tmp extra", {2, kAcceptanceUsage}},
      // Probe modes are the program's own: typed by hand, one line says so. A wrong count is
      // a usage error, a missing socket a failure.
      {"--vst3-probe a", {2, std::string(kProbeInternal)}},
      {"--vst3-presets a b c d 48000 -1", {2, std::string("merrow: --vst3-presets").append(kProbeInternalTail)}},
      {"--vst3-probe a b </dev/null", {1, std::string(kProbeInternal)}},
  };
  for (const auto& [args, expected] : cases) {
    const ProgramRun run = run_program(args);
    EXPECT_EQ(run.code, expected.code) << args;
    EXPECT_EQ(run.out, expected.out) << args;
  }
}

// Without a display every GUI form fails cleanly with the window's own text: never a
// window on an invisible driver, never a silent success.
TEST(CommandLine, WithoutADisplayTheWindowCouldNotStart) {
  const std::string no_display = "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER ";
  for (const char* args : {"", "--help x", "-q", "--version x", "take.wav"}) {
    const ProgramRun run = run_program_env(no_display, args);
    EXPECT_EQ(run.code, 1) << args;
    const std::size_t line = run.out.find(kCouldNotStartPrefix);
    ASSERT_NE(line, std::string::npos) << args << ": " << run.out;
    EXPECT_TRUE(line == 0 || run.out[line - 1] == '\n') << run.out;
    EXPECT_EQ(run.out.back(), '\n');
    EXPECT_EQ(run.out.find("not built"), std::string::npos) << run.out;
  }
}

// An X display that only listens: a free display number's socket (the path and Linux's
// abstract name both, as X clients try either) that counts who connected.
class ListeningDisplay {
 public:
  ListeningDisplay() {
    for (int n = 300; n < 400 && name_.empty(); ++n) {
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
      if (std::filesystem::exists(path) || std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      const int on_path = listen_on(path, false);
      if (on_path < 0) continue;
      const int abstract = listen_on(path, true);
      if (abstract < 0) {
        ::close(on_path);
        ::unlink(path.c_str());
        continue;
      }
      fds_ = {on_path, abstract};
      path_ = path;
      name_ = std::to_string(n).insert(0, 1, ':');
    }
  }
  ~ListeningDisplay() {
    for (const int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  ListeningDisplay(const ListeningDisplay&) = delete;
  ListeningDisplay& operator=(const ListeningDisplay&) = delete;

  const std::string& name() const { return name_; }
  // Connections waiting on either socket (taken, so each counts once).
  int connections() const {
    int count = 0;
    for (const int fd : fds_) {
      for (int client = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); client >= 0;
           client = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) {
        ::close(client);
        ++count;
      }
    }
    return count;
  }

 private:
  static int listen_on(const std::string& path, bool abstract) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;  // abstract names start with a NUL
    path.copy(address.sun_path + offset, sizeof address.sun_path - 1 - offset);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  std::array<int, 2> fds_{-1, -1};
  std::string path_;
  std::string name_;
};

// The headless roles never reach for the display, even when one is named: a probe child or
// an acceptance run on a build machine must not depend on (or hang at) an X server.
TEST(CommandLine, TheHeadlessRolesMakeNoConnectionToTheDisplay) {
  ListeningDisplay display;
  ASSERT_FALSE(display.name().empty()) << "no free display number to listen on";
  scratch_dir::ScratchDir dir("merrow-headless-display");
  const std::string env = "env -u WAYLAND_DISPLAY DISPLAY=" + display.name() + " ORT_DYLIB_PATH=/nonexistent ";
  const std::pair<std::string, int> runs[] = {
      {"--vst3-probe a", 2},
      {"--vst3-probe a b </dev/null", 1},
      {"--vst3-presets a b c d 48000 -1", 2},
      {"--acceptance-smoke --output-dir " + (dir.path() / "out").string(), 0},
  };
  for (const auto& [args, code] : runs) {
    const ProgramRun run = run_program_env(env, args);
    EXPECT_EQ(run.code, code) << args << ": " << run.out;
    EXPECT_EQ(display.connections(), 0) << args;
  }
  // The listener does hear an X client: a GUI start knocks on it (and waits for an answer
  // that never comes, hence the time limit).
  (void)run_program_env("timeout -s KILL 3 " + env, "-q");
  EXPECT_GT(display.connections(), 0) << "the listening display was never tried, so the check above proves nothing";
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string quoted(const std::filesystem::path& path) { return std::string("'").append(path.string()).append("'"); }

// Whether this build's program analyses with SwiftF0: a model embedded and a runtime found.
bool swift_f0_expected() {
  if (pitch_core::embedded_swift_f0_model().expected_sha256.empty()) return false;
  auto engine = merrow_engine::new_engine(merrow_engine::default_engine_settings());
  return engine.has_value() && merrow_engine::onnx_runtime_available(**engine);
}

TEST(CommandLine, TheAcceptanceRunPrintsItsReport) {
  scratch_dir::ScratchDir dir("merrow-acceptance");
  struct Case {
    const char* name;
    std::string env;
    std::string detector;
  };
  std::vector<Case> cases = {{"yin", "ORT_DYLIB_PATH=/nonexistent ", "yin"}};
  const mode_t run_umask = 022;  // a desktop's usual one, set below for each run
  for (Case& c : cases) c.env.insert(0, "umask 022; ");
  const bool swift = swift_f0_expected();
  if (swift) cases.push_back({"swift-f0", "umask 022; ", "swift-f0"});
  for (const Case& c : cases) {
    const auto out = dir.path() / c.name / "out";  // made with its parent
    ProgramRun run = run_program_env(c.env, "--acceptance-smoke --output-dir " + quoted(out));
    ASSERT_EQ(run.code, 0) << c.name << ": " << run.out;
    // A YIN run first tells why, in one line of standard error; a SwiftF0 run says nothing.
    const std::string notice = "Pitch detection: SwiftF0 is unavailable (";
    std::string reason;
    if (c.detector == "yin") {
      ASSERT_TRUE(run.out.starts_with(notice)) << run.out;
      const auto line_end = run.out.find('\n');
      ASSERT_NE(line_end, std::string::npos);
      const std::string line = run.out.substr(0, line_end);
      EXPECT_TRUE(line.ends_with("); using YIN.")) << run.out;
      reason = line.substr(notice.size(), line.size() - notice.size() - 13);
      run.out.erase(0, line_end + 1);
    }
    EXPECT_EQ(run.out.find(notice), std::string::npos) << run.out;
    // Standard output: the pretty report and a line feed; the file: the same values compact
    // (the layout's spaces and line feeds gone, those inside strings kept).
    std::string compact;
    bool in_string = false;
    for (std::size_t i = 0; i < run.out.size(); ++i) {
      const char ch = run.out[i];
      if (ch == '"' && (i == 0 || run.out[i - 1] != '\\')) in_string = !in_string;
      if (in_string || (ch != ' ' && ch != '\n')) compact.push_back(ch);
    }
    EXPECT_EQ(compact + "\n", file_text(out / "report.json")) << c.name;
    EXPECT_NE(run.out.find("\"detector\": \"" + c.detector + "\""), std::string::npos) << run.out;
    // Every output, the demo's copy among them, has the mode a new file gets under the umask.
    for (const char* name : {"studio-singing-demo-v5.wav", "acceptance.merrow", "corrected.wav", "melody.mid"}) {
      struct stat st {};
      ASSERT_EQ(::stat((out / name).c_str(), &st), 0) << name;
      EXPECT_EQ(st.st_mode & 0777, 0666u & ~run_umask) << name;
    }
    // The report gives the same reason as the line, or null when SwiftF0 ran.
    const std::string fallback =
        c.detector == "yin" ? "\"detectorFallback\": \"" + reason + "\"" : "\"detectorFallback\": null";
    EXPECT_NE(run.out.find(fallback), std::string::npos) << run.out;
  }
  if (!swift) GTEST_SKIP() << "no SwiftF0 model or ONNX Runtime in this build: only the YIN run was checked";
}

// The library the user chose is the one tried: --ort-library before the setting
// "swift_f0.onnx_runtime" (absolute, "~/" or relative to the settings folder) before
// ORT_DYLIB_PATH. Each run names the library it could not load, and where it was given, in its
// YIN line; the headless run reads the settings without making a folder.
TEST(CommandLine, TheOnnxRuntimeTheUserChoseIsTheOneTried) {
  scratch_dir::ScratchDir dir("merrow-ort-choice");
  const auto home = dir.path() / "home";
  const auto settings_folder = home / ".config" / "Ostrel Software" / "Merrow";
  std::filesystem::create_directories(settings_folder);
  auto set_library = [&](const std::string& value) {
    std::ofstream(settings_folder / "settings.json") << "{\"swift_f0.onnx_runtime\": \"" << value << "\"}";
  };
  const std::string env = "env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u MERROW_RESOURCES HOME=" + quoted(home) +
                          " ORT_DYLIB_PATH=/nonexistent/from-env.so ";
  struct Case {
    const char* name;
    std::optional<std::string> setting;  // none: no settings file
    std::string option;                  // before the form
    std::string tried;
    std::string given_by;  // where the line says the path came from
  };
  const std::string option = "--ort-library";
  const std::string setting = "the swift_f0.onnx_runtime setting";
  const std::string environment = "ORT_DYLIB_PATH";
  const Case cases[] = {
      {"option", "/nonexistent/from-setting.so", "--ort-library /nonexistent/from-option.so ",
       "/nonexistent/from-option.so", option},
      {"option-joined", std::nullopt, "--ort-library=/nonexistent/joined.so ", "/nonexistent/joined.so", option},
      {"setting", "/nonexistent/from-setting.so", "", "/nonexistent/from-setting.so", setting},
      {"setting-relative", "ort/lib.so", "", (settings_folder / "ort/lib.so").string(), setting},
      {"setting-home", "~/ort/lib.so", "", (home / "ort/lib.so").string(), setting},
      {"setting-empty", "", "", "/nonexistent/from-env.so", environment},
      {"environment", std::nullopt, "", "/nonexistent/from-env.so", environment},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(settings_folder / "settings.json");
    if (c.setting) set_library(*c.setting);
    const auto out = dir.path() / c.name;
    const ProgramRun run = run_program_env(env, c.option + "--acceptance-smoke --output-dir " + quoted(out));
    ASSERT_EQ(run.code, 0) << c.name << ": " << run.out;
    const std::string first_line = run.out.substr(0, run.out.find('\n'));
    EXPECT_TRUE(first_line.starts_with("Pitch detection: SwiftF0 is unavailable (")) << c.name << ": " << first_line;
    EXPECT_NE(first_line.find(c.tried + " (given by " + c.given_by +
                              "). Supply an ONNX Runtime library via swift_f0.onnx_runtime or --ort-library."),
              std::string::npos)
        << c.name << ": " << first_line;
  }

  // Nothing of the user's is made by reading the settings.
  const auto fresh = dir.path() / "fresh-home";
  const ProgramRun plain = run_program_env(
      "env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME=" + quoted(fresh) + " ORT_DYLIB_PATH=/nonexistent/x.so ",
      "--acceptance-smoke --output-dir " + quoted(dir.path() / "fresh-out"));
  EXPECT_EQ(plain.code, 0) << plain.out;
  EXPECT_FALSE(std::filesystem::exists(fresh / ".config")) << "the headless run made the settings folder";

  // The option takes a real library in place of a failing ORT_DYLIB_PATH.
  if (!swift_f0_expected()) GTEST_SKIP() << "no SwiftF0 model or ONNX Runtime in this build: the working library was not tried";
  const auto library = std::filesystem::path(MERROW_EXECUTABLE).parent_path().parent_path() / "lib/merrow" /
                       "libonnxruntime.so.1.26.0";
  ASSERT_TRUE(std::filesystem::exists(library)) << library;
  const ProgramRun swift = run_program_env(env, "--ort-library " + quoted(library) +
                                                    " --acceptance-smoke --output-dir " + quoted(dir.path() / "swift"));
  ASSERT_EQ(swift.code, 0) << swift.out;
  EXPECT_NE(swift.out.find("\"detector\": \"swift-f0\""), std::string::npos) << swift.out;
}

TEST(CommandLine, AcceptanceRunUnderAReadOnlyFolderFails) {
  scratch_dir::ScratchDir dir("merrow-acceptance-ro");
  const auto parent = dir.path() / "locked";
  std::filesystem::create_directory(parent);
  ASSERT_EQ(::chmod(parent.c_str(), 0555), 0);
  // Root passes permission bits; the run goes without that privilege.
  const std::string prefix =
      ::geteuid() == 0 ? "setpriv --bounding-set -dac_override,-dac_read_search " : "";
  const ProgramRun run =
      run_program_env(prefix, "--acceptance-smoke --output-dir " + quoted(parent / "out"));
  ::chmod(parent.c_str(), 0755);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "Merrow acceptance smoke failed: " +
                         project_core::io_error_from_errno(EACCES).display() + "\n");
  EXPECT_FALSE(std::filesystem::exists(parent / "out"));
}

}  // namespace
}  // namespace merrow
