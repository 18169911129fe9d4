/*
 * Turns the program's arguments into one role and runs it. Parsing touches nothing outside its
 * result: it peels leading library options off the arguments, then matches what is left against
 * the known forms, with the window as the fallback. The dispatcher then calls the matching service
 * or prints a fixed text, and turns the outcome into the exit code: 0 for success, 1 for a failed
 * run, 2 for wrong usage, and a probe's own code unchanged.
 */
#include "merrow/command_line.hpp"

#include <algorithm>
#include <system_error>

namespace merrow {

namespace {

// "--ort-library=LIBRARY": the value; none for any other argument.
std::optional<std::string> joined_ort_library(const std::string& arg) {
  // The size test comes first so that the index below stays in range: the bare option has no
  // character after its name. "--ort-libraryx" fails on the '=' test, while "--ort-library=" gives
  // an empty string, not none.
  if (arg.size() <= kOrtLibraryOption.size() || !arg.starts_with(kOrtLibraryOption) ||
      arg[kOrtLibraryOption.size()] != '=') {
    return std::nullopt;
  }
  return arg.substr(kOrtLibraryOption.size() + 1);
}

}  // namespace

CommandLine parse_command_line(std::span<const std::string> args) {
  CommandLine line;
  if (args.empty()) return line;
  if (args[0] == "--vst3-probe" || args[0] == "--vst3-presets") {
    line.role = Role::Probe;
    return line;
  }
  // The options ahead of the forms; a probe child is only ever the first argument.
  while (!args.empty()) {
    std::optional<std::string> value = joined_ort_library(args[0]);
    std::size_t taken = 1;
    if (!value && args[0] == kOrtLibraryOption) {
      // A missing value becomes an empty one, so it meets the same usage error as
      // "--ort-library=".
      if (args.size() < 2) value = std::string();
      else value = args[1];
      taken = 2;
    }
    if (!value) break;
    if (value->empty()) {
      line.role = Role::OrtLibraryUsage;
      return line;
    }
    // A repeated option overwrites the earlier one: "--ort-library /a.so --ort-library=/b.so"
    // leaves "/b.so".
    line.ort_library = std::move(*value);
    args = args.subspan(std::min(taken, args.size()));
  }
  if (args.empty()) return line;
  const std::string& first = args[0];
  if (first == "--acceptance-smoke") {
    if (args.size() == 3 && args[1] == "--output-dir") {
      line.role = Role::Acceptance;
      line.output_dir = args[2];
    } else {
      line.role = Role::AcceptanceUsage;
    }
    return line;
  }
  // The count is of what remains after the options, so "--ort-library /a.so --version" still
  // matches, but "--version x" falls through to the window without a file.
  if (args.size() == 1 && first == "--version") {
    line.role = Role::Version;
    return line;
  }
  if (args.size() == 1 && first == "--help") {
    line.role = Role::Help;
    return line;
  }
  // "-" is one byte in UTF-8 and no replacement of an invalid sequence starts with it, so
  // the first byte decides. An empty path names no file: the window opens as without one.
  if (!first.empty() && first.front() != '-') line.file = first;
  return line;
}

int run_entry(std::span<const std::string> args, const EntryServices& services,
              std::ostream& out, std::ostream& err) {
  const CommandLine line = parse_command_line(args);
  RunOptions options;
  if (line.ort_library) {
    std::error_code ec;
    // A relative path is resolved against the current directory; if that fails, the path is kept
    // as typed.
    options.ort_library = std::filesystem::absolute(std::filesystem::path(*line.ort_library), ec);
    if (ec) options.ort_library = std::filesystem::path(*line.ort_library);
  }
  switch (line.role) {
    case Role::Probe: return services.probe(args);
    case Role::Acceptance: {
      const NoticeSink notice = [&err](std::string_view text) { err << text << '\n'; };
      auto report = services.acceptance(line.output_dir, options, notice);
      if (!report) {
        err << kAcceptanceFailedPrefix << report.error() << '\n';
        return 1;
      }
      out << *report << '\n';
      return 0;
    }
    case Role::AcceptanceUsage: err << kAcceptanceUsageLine << '\n'; return 2;
    case Role::OrtLibraryUsage: err << kOrtLibraryUsageLine << '\n'; return 2;
    case Role::Version: out << kVersionLine << '\n'; return 0;
    case Role::Help: out << kUsageText; return 0;
    case Role::Gui: {
      auto ran = services.gui(line.file, options);
      if (!ran) {
        err << kCouldNotStartPrefix << ran.error() << '\n';
        return 1;
      }
      return 0;
    }
  }
  return 1;
}

}  // namespace merrow
