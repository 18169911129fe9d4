// libFuzzer target: opening a project bundle from arbitrary bytes, with the rules the
// session opens projects with (its whole-project validation), so that validation is fuzzed
// too. A bundle that opens must save, and the saved file must open again to the same
// document state.
//
// With MERROW_FUZZ_STATS set in the environment, the counts of inputs, opened bundles and
// completed save-and-reopen checks are printed at exit, to show how deep a corpus reaches.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <system_error>

#include "merrow-engine/document/project_files.hpp"
#include "merrow-engine/domain/project_checks.hpp"
#include "scratch-dir/scratch_dir.hpp"

namespace {

struct Scratch {
  scratch_dir::ScratchDir dir{"merrow-bundle-fuzz"};
};

struct Stats {
  bool enabled = std::getenv("MERROW_FUZZ_STATS") != nullptr;
  std::uint64_t inputs = 0, opened = 0, reopened = 0;
  ~Stats() {
    if (enabled) {
      std::fprintf(stderr, "bundle-open stats: %llu inputs, %llu opened, %llu saved and reopened\n",
                   static_cast<unsigned long long>(inputs), static_cast<unsigned long long>(opened),
                   static_cast<unsigned long long>(reopened));
    }
  }
};
Stats stats;

bool same_state(const merrow_engine::DocumentState& a, const merrow_engine::DocumentState& b) {
  if (!a.project || !b.project || !(*a.project == *b.project)) return false;
  if (a.analyses.size() != b.analyses.size()) return false;
  auto ib = b.analyses.begin();
  for (const auto& [id, analysis] : a.analyses) {
    if (id != ib->first || !(*analysis == *ib->second)) return false;
    ++ib;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch;
  ++stats.inputs;
  const auto input = scratch.dir / "input.merrow";
  {
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  static const merrow_engine::ProjectRules rules = merrow_engine::session_project_rules();
  auto opened = merrow_engine::open_project_document(input, rules);
  if (!opened) {
    (void)opened.error().display();
    return 0;
  }
  ++stats.opened;
  const auto copy = scratch.dir / "copy.merrow";
  auto saved = merrow_engine::write_project_bundle(opened->state, opened->saved.revision, copy,
                                                   std::nullopt, true);
  if (!saved) __builtin_trap();  // what opened must save
  auto reopened = open_project_document(saved->path, rules);
  if (!reopened || !same_state(opened->state, reopened->state) ||
      reopened->saved.revision != opened->saved.revision || reopened->recovery) {
    __builtin_trap();
  }
  ++stats.reopened;
  return 0;
}
