// libFuzzer target: opening a project bundle from arbitrary bytes. A bundle that opens must
// save, and the saved file must open again to the same document state.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <system_error>

#include "merrow-engine/document/project_files.hpp"
#include "scratch-dir/scratch_dir.hpp"

namespace {

using namespace merrow_engine;

struct Scratch {
  scratch_dir::ScratchDir dir{"merrow-bundle-fuzz"};
};

bool same_state(const DocumentState& a, const DocumentState& b) {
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
  const auto input = scratch.dir / "input.merrow";
  {
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto opened = open_project_document(input, ProjectRules{});
  if (!opened) {
    (void)opened.error().display();
    return 0;
  }
  const auto copy = scratch.dir / "copy.merrow";
  auto saved = write_project_bundle(opened->state, opened->saved.revision, copy, std::nullopt, true);
  if (!saved) __builtin_trap();  // what opened must save
  auto reopened = open_project_document(saved->path, ProjectRules{});
  if (!reopened || !same_state(opened->state, reopened->state) ||
      reopened->saved.revision != opened->saved.revision || reopened->recovery) {
    __builtin_trap();
  }
  return 0;
}
