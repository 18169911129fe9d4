// The bundle fuzz target opens with the session's project rules: its seeds that stand for a
// saved project must be ones the session opens, or every mutant of them stops at
// validation and nothing past it is fuzzed. scripts/make-fuzz-corpus.sh checks the same
// when it writes them; this catches a rule that changes afterwards.
#include <gtest/gtest.h>

#include <filesystem>

#include "merrow-engine/api/session_api.hpp"
#include "test_paths.hpp"

namespace {

TEST(BundleFuzzSeeds, SavedProjectsOpenAsSessions) {
  const std::filesystem::path seeds = std::filesystem::path(MERROW_FUZZ_CORPUS) / "merrow-engine-bundle-open-fuzz";
  for (const char* name : {"golden.merrow", "golden-stored.merrow", "golden-zip64.merrow", "minimal.merrow",
                           "legacy.merrow", "legacy-empty.merrow"}) {
    SCOPED_TRACE(name);
    const auto session = merrow_engine::open_project_session(seeds / name);
    ASSERT_TRUE(session.has_value()) << session.error().display();
  }
}

}  // namespace
