#include "merrow/command_line.hpp"

namespace merrow {

CommandLine parse_command_line(std::span<const std::string> args) {
  CommandLine line;
  if (args.empty()) return line;
  const std::string& first = args[0];
  if (first == "--vst3-probe" || first == "--vst3-presets") {
    line.role = Role::Probe;
    return line;
  }
  if (first == "--acceptance-smoke") {
    if (args.size() == 3 && args[1] == "--output-dir") {
      line.role = Role::Acceptance;
      line.output_dir = args[2];
    } else {
      line.role = Role::AcceptanceUsage;
    }
    return line;
  }
  if (args.size() == 1 && first == "--version") {
    line.role = Role::Version;
    return line;
  }
  if (args.size() == 1 && first == "--help") {
    line.role = Role::Help;
    return line;
  }
  // "-" is one byte in UTF-8 and no replacement of an invalid sequence starts with it, so
  // the first byte decides.
  if (first.empty() || first.front() != '-') line.file = first;
  return line;
}

int run_entry(std::span<const std::string> args, const EntryServices& services,
              std::ostream& out, std::ostream& err) {
  const CommandLine line = parse_command_line(args);
  switch (line.role) {
    case Role::Probe: return services.probe(args);
    case Role::Acceptance: {
      const NoticeSink notice = [&err](std::string_view text) { err << text << '\n'; };
      auto report = services.acceptance(line.output_dir, notice);
      if (!report) {
        err << kAcceptanceFailedPrefix << report.error() << '\n';
        return 1;
      }
      out << *report << '\n';
      return 0;
    }
    case Role::AcceptanceUsage: err << kAcceptanceUsageLine << '\n'; return 2;
    case Role::Version: out << kVersionLine << '\n'; return 0;
    case Role::Help: out << kUsageText; return 0;
    case Role::Gui: {
      auto ran = services.gui(line.file);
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
