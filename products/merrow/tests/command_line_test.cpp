#include "merrow/command_line.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace merrow {
namespace {

// Which service ran with what.
struct Calls {
  std::vector<std::string> log;
};

EntryServices recording_services(Calls& calls, bool fail) {
  EntryServices s;
  s.probe = [&calls](std::span<const std::string> args) {
    calls.log.push_back("probe " + std::to_string(args.size()));
    return 7;
  };
  s.acceptance = [&calls, fail](const std::string& dir) -> std::expected<std::string, std::string> {
    calls.log.push_back("acceptance " + dir);
    if (fail) return std::unexpected(std::string("disk full"));
    return std::string("{\"ok\":true}");
  };
  s.gui = [&calls, fail](const std::optional<std::string>& file) -> std::expected<void, std::string> {
    calls.log.push_back("gui " + file.value_or("<none>"));
    if (fail) return std::unexpected(std::string("no display"));
    return {};
  };
  return s;
}

const std::string kUsage =
    "Merrow\n\nUsage: merrow [VOCAL_AUDIO | PROJECT.merrow | --acceptance-smoke --output-dir "
    "<dir> | --version | --help]\n";
const std::string kAcceptanceUsage =
    "Usage: merrow --acceptance-smoke --output-dir <existing-directory>\n";

TEST(CommandLine, DispatchTable) {
  struct Case {
    std::vector<std::string> args;
    bool fail;
    int code;
    std::string out;
    std::string err;
    std::vector<std::string> calls;
  };
  const std::string latin1 = "caf\xe9.wav";  // not UTF-8: passed on byte for byte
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
      {{"--acceptance-smoke"}, false, 2, "", kAcceptanceUsage, {}},
      {{"--acceptance-smoke", "--output-dir"}, false, 2, "", kAcceptanceUsage, {}},
      {{"--acceptance-smoke", "--output-dir", "d", "more"}, false, 2, "", kAcceptanceUsage, {}},
      {{"--acceptance-smoke", "--outputdir", "d"}, false, 2, "", kAcceptanceUsage, {}},
      {{"--Acceptance-smoke", "--output-dir", "d"}, false, 0, "", "", {"gui <none>"}},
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

// Runs the built program with `args` (shell-quoted by the caller); standard error joins
// standard output.
ProgramRun run_program(const std::string& args) {
  const std::string command = std::string(MERROW_EXECUTABLE) + " " + args + " 2>&1";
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

TEST(CommandLine, TheProgramSaysWhatIsNotBuiltYet) {
  const std::pair<std::string, ProgramRun> cases[] = {
      {"--version", {0, "merrow 0.1.0\n"}},
      {"--help", {0, kUsage}},
      {"--acceptance-smoke", {2, kAcceptanceUsage}},
      {"", {1, "Merrow could not start: the desktop window is not built yet\n"}},
      {"--acceptance-smoke --output-dir /nonexistent",
       {1, "Merrow acceptance smoke failed: the acceptance run is not built yet\n"}},
      {"--vst3-probe a b", {1, "merrow: the plug-in probe modes are not built yet\n"}},
  };
  for (const auto& [args, expected] : cases) {
    const ProgramRun run = run_program(args);
    EXPECT_EQ(run.code, expected.code) << args;
    EXPECT_EQ(run.out, expected.out) << args;
  }
}

}  // namespace
}  // namespace merrow
