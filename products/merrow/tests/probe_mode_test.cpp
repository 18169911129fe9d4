// The program itself as the scanner's probe child, answering for the built Tessarynth bundle.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fstream>
#include <iterator>
#include <vector>

#include "merrow/companion_identity.hpp"
#include "project-core/files/sha256.hpp"
#include "sync-core/cancel_token.hpp"
#include "test_paths.hpp"
#include "vst3-host-core/probe.hpp"

namespace merrow {
namespace {

namespace vhc = vst3_host_core;

// A minute, not the default eight seconds: starting the whole program and loading the module
// may be slow on a loaded machine.
vhc::ScannerConfig program_as_child() {
  vhc::ScannerConfig config;
  config.program = MERROW_EXECUTABLE;
  config.timeout = std::chrono::seconds(60);
  return config;
}

// The built module sits in <bundle>/Contents/x86_64-linux.
std::filesystem::path module_file() { return std::filesystem::path(TESSARYNTH_MODULE); }
std::filesystem::path bundle() { return module_file().parent_path().parent_path().parent_path(); }

TEST(ProbeMode, TessarynthBundleAnswersTheExactCompactReply) {
  auto reply = vhc::run_probe_child(
      program_as_child(), {"--vst3-probe", bundle().string(), module_file().string()}, {});
  ASSERT_TRUE(reply.has_value()) << reply.error().display();
  EXPECT_EQ(std::string(reply->begin(), reply->end()),
            R"({"version":1,"result":{"Ok":[{"uid":"546573736172796e7468456666656374",)"
            R"("name":"Tessarynth","vendor":"Ostrel Software","version":"0.1.1",)"
            R"("sub_categories":"Fx","ostrel_product_id":"tessarynth"}]}})");

  auto classes = vhc::probe_bundle(program_as_child(), bundle(), {});
  ASSERT_TRUE(classes.has_value()) << classes.error().display();
  ASSERT_EQ(classes->size(), 1u);
  EXPECT_EQ((*classes)[0].bundle_path, bundle().string());
  EXPECT_EQ((*classes)[0].module_file, module_file().string());
  EXPECT_EQ((*classes)[0].category, "Audio Module Class");
}

TEST(ProbeMode, PresetsModeListsTheFactoryVoicesOfTheClass) {
  auto classes = vhc::probe_bundle(program_as_child(), bundle(), {});
  ASSERT_TRUE(classes.has_value()) << classes.error().display();
  auto catalog = vhc::probe_presets(program_as_child(), classes->front(), "Merrow", 4096, 48000.0, {});
  ASSERT_TRUE(catalog.has_value()) << catalog.error().display();
  ASSERT_GE(catalog->presets.size(), 28u);
  for (std::size_t i = 0; i < catalog->presets.size(); ++i) {
    EXPECT_EQ(catalog->presets[i].index, i);
    EXPECT_FALSE(catalog->presets[i].name.empty());
  }

  // A class id the module does not export is the child's error, reported through the reply.
  auto other = classes->front();
  other.uid = std::string(32, '0');
  auto missing = vhc::probe_presets(program_as_child(), other, "Merrow", 4096, 48000.0, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, vhc::ScanErrorKind::InspectionFailed);
  EXPECT_NE(missing.error().display().find(other.uid), std::string::npos) << missing.error().display();
}

TEST(ProbeMode, RecordedCompanionIdentityIsTheBuiltModules) {
  std::ifstream in(module_file(), std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto recorded = companion_identity();
  EXPECT_EQ(recorded.size, bytes.size());
  EXPECT_EQ(recorded.sha256, project_core::sha256_hex(bytes));
  auto verified = vhc::verified_companion_module({bundle(), recorded});
  EXPECT_TRUE(verified.has_value()) << verified.error().display();
}

TEST(ProbeMode, ServicesProbeInCopiesOfThisProgramAndLookInItsInstallation) {
  auto config = plugin_services_config({});
  EXPECT_EQ(config.scanner.program, std::optional<std::filesystem::path>("/proc/self/exe"));
  EXPECT_EQ(config.scanner.timeout, std::chrono::seconds(8));
  ASSERT_TRUE(config.companion.has_value());
  EXPECT_EQ(config.companion->bundle.filename(), "Tessarynth.vst3");
  EXPECT_EQ(config.companion->bundle.parent_path().parent_path().parent_path().filename(), "lib");
  EXPECT_EQ(config.companion->module.sha256, companion_identity().sha256);
}

}  // namespace
}  // namespace merrow
