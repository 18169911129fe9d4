// The program itself as the scanner's probe child, answering for the built Tessarynth bundle.
#include <elf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "merrow-engine/infrastructure/plugins/plugin_services.hpp"
#include "merrow/companion_identity.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "sync-core/cancel_token.hpp"
#include "test_paths.hpp"
#include "vst3-host-core/companion.hpp"
#include "vst3-host-core/probe.hpp"

namespace merrow {
namespace {

namespace vhc = vst3_host_core;

// A minute, not the default eight seconds: starting the whole program and loading the module
// may be slow on a loaded machine.
vhc::ScannerConfig program_as_child() {
  vhc::ScannerConfig config;
  // The built program is named by path, because /proc/self/exe, which the program's own
  // configuration uses, would be this test binary here.
  config.program = MERROW_EXECUTABLE;
  config.timeout = std::chrono::seconds(60);
  return config;
}

// The built module sits in <bundle>/Contents/x86_64-linux.
std::filesystem::path module_file() { return std::filesystem::path(TESSARYNTH_MODULE); }
// Each parent_path() drops one level: from the file to x86_64-linux, then to Contents, then to the
// bundle.
std::filesystem::path bundle() { return module_file().parent_path().parent_path().parent_path(); }

// Asks the same question twice: first as the raw bytes the child writes, then through
// probe_bundle, which turns the reply into classes.
TEST(ProbeMode, TessarynthBundleAnswersTheExactCompactReply) {
  auto reply = vhc::run_probe_child(
      program_as_child(), {"--vst3-probe", bundle().string(), module_file().string()}, {});
  ASSERT_TRUE(reply.has_value()) << reply.error().display();
  // Compared as one string, so key order, spacing and the version number all count; a new module
  // version has to be entered here too.
  EXPECT_EQ(std::string(reply->begin(), reply->end()),
            R"({"version":1,"result":{"Ok":[{"uid":"546573736172796e7468456666656374",)"
            R"("name":"Tessarynth","vendor":"Ostrel Software","version":"0.1.1",)"
            R"("sub_categories":"Fx","ostrel_product_id":"tessarynth"}]}})");

  auto classes = vhc::probe_bundle(program_as_child(), bundle(), {});
  ASSERT_TRUE(classes.has_value()) << classes.error().display();
  ASSERT_EQ(classes->size(), 1u);
  // The raw reply above has no bundle path, module file or category; the parsed class must carry
  // all three.
  EXPECT_EQ((*classes)[0].bundle_path, bundle().string());
  EXPECT_EQ((*classes)[0].module_file, module_file().string());
  EXPECT_EQ((*classes)[0].category, "Audio Module Class");
}

TEST(ProbeMode, PresetsModeListsTheFactoryVoicesOfTheClass) {
  auto classes = vhc::probe_bundle(program_as_child(), bundle(), {});
  ASSERT_TRUE(classes.has_value()) << classes.error().display();
  auto catalog = vhc::probe_presets(program_as_child(), classes->front(), "Merrow", 4096, 48000.0, {});
  ASSERT_TRUE(catalog.has_value()) << catalog.error().display();
  // A lower bound, so added voices do not break the test; the discovery test below holds its
  // catalogue to the same number.
  ASSERT_GE(catalog->presets.size(), 28u);
  for (std::size_t i = 0; i < catalog->presets.size(); ++i) {
    // Indices must run from 0 without gaps, in the order of the list.
    EXPECT_EQ(catalog->presets[i].index, i);
    EXPECT_FALSE(catalog->presets[i].name.empty());
  }

  // A class id the module does not export is the child's error, reported through the reply.
  auto other = classes->front();
  // Thirty-two digits, as long as the real uid, so the id has the right form and fails only
  // because the module has no such class.
  other.uid = std::string(32, '0');
  auto missing = vhc::probe_presets(program_as_child(), other, "Merrow", 4096, 48000.0, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, vhc::ScanErrorKind::InspectionFailed);
  EXPECT_NE(missing.error().display().find(other.uid), std::string::npos) << missing.error().display();
}

// Compares the identity compiled into the program with one computed now from the module file. The
// two drift apart when the module is rebuilt and the recorded identity is not.
TEST(ProbeMode, RecordedCompanionIdentityIsTheBuiltModules) {
  const auto built = vhc::module_image_identity(module_file());
  ASSERT_TRUE(built.has_value()) << built.error();
  const auto recorded = companion_identity();
  EXPECT_EQ(recorded.size, built->size);
  EXPECT_EQ(recorded.sha256, built->sha256);
  // The same pair once more through the check that takes a whole location, bundle and identity
  // together.
  auto verified = vhc::verified_companion_module({bundle(), recorded});
  EXPECT_TRUE(verified.has_value()) << verified.error().display();
}

// An installation as distributions leave it, its module stripped after the build: the
// discovery the window runs (probe children of this program) takes it as the companion. A
// module changed where it is loaded is no companion: the slot says "Unavailable" and its
// hover text (the services' status) names the bundle and why, as for a missing bundle.
TEST(ProbeMode, AStrippedInstallationKeepsItsCompanionAndAChangedModuleIsUnavailable) {
  namespace fs = std::filesystem;
  scratch_dir::ScratchDir dir{"merrow-stripped-install"};
  ::setenv("TESSARYNTH_DATA_HOME", (dir / "data").c_str(), 1);
  const fs::path installed = dir / "lib/tessarynth/plugins/Tessarynth.vst3";
  fs::create_directories(installed.parent_path());
  // Works on a copy: both strip and the byte change below rewrite the module, and the other tests
  // read the built one.
  fs::copy(bundle(), installed, fs::copy_options::recursive);
  const fs::path module = installed / "Contents/x86_64-linux/Tessarynth.so";
  // The quotes keep a path with spaces as one argument for the shell that std::system starts.
  const std::string strip = "strip --strip-unneeded --remove-section=.comment --remove-section=.note '" +
                            module.string() + "'";
  ASSERT_EQ(std::system(strip.c_str()), 0) << strip;
  // Had strip removed nothing, the discovery below would only repeat the case of an untouched
  // module.
  ASSERT_LT(fs::file_size(module), fs::file_size(module_file())) << "strip left the module as it was";

  // Each call builds its own services, so the second discovery takes no result over from the
  // first. When three minutes pass without an end, the view is returned as it stands and the
  // expectations after the call judge it.
  const auto discover = [&] {
    merrow_engine::PluginServicesConfig config;
    config.scanner.program = MERROW_EXECUTABLE;
    config.scanner.timeout = std::chrono::seconds(60);
    // The identity recorded for the program, not one computed from the installed file: the
    // stripped module has to match it, and the changed one must not.
    config.companion = vhc::CompanionLocation{installed, companion_identity()};
    merrow_engine::PluginServices services(config);
    services.start_companion_discovery();
    const merrow_engine::Project project;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    // Polling returns true once the discovery has ended; until then the loop sleeps 20 ms between
    // calls.
    while (!services.poll_companion_discovery(project) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return services.plugin_services_view();
  };
  const merrow_engine::PluginServicesView stripped = discover();
  EXPECT_TRUE(stripped.companion_known) << stripped.status_text.value_or("");
  EXPECT_GE(stripped.catalogue.size(), 28u);

  // One byte of the code changed, the size kept.
  std::vector<std::uint8_t> bytes;
  {
    std::ifstream in(module, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Headers are copied out with memcpy, as the byte vector holds no Elf64 objects to point at.
  Elf64_Ehdr ehdr{};
  std::memcpy(&ehdr, bytes.data(), sizeof ehdr);
  for (std::size_t i = 0; i < ehdr.e_phnum; ++i) {
    Elf64_Phdr ph{};
    std::memcpy(&ph, bytes.data() + ehdr.e_phoff + i * sizeof ph, sizeof ph);
    // Flips the lowest bit of the middle byte of an executable load segment's file contents: with
    // offset 0x1000 and file size 0x400, the byte at 0x1200. An XOR with 1 changes any value, so
    // the module is sure to differ.
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0) bytes[ph.p_offset + ph.p_filesz / 2] ^= 0x01;
  }
  // The stream is a temporary, closed at the end of this statement, so the changed module is fully
  // on disk before the next discovery starts.
  std::ofstream(module, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const merrow_engine::PluginServicesView changed = discover();
  EXPECT_FALSE(changed.companion_known);
  // Tells a discovery that ended and refused the module from one that merely ran out of time.
  EXPECT_FALSE(changed.discovery_running);
  ASSERT_TRUE(changed.status_text.has_value());
  EXPECT_NE(changed.status_text->find(installed.string()), std::string::npos) << *changed.status_text;
  EXPECT_NE(changed.status_text->find(vhc::kCompanionMismatchText), std::string::npos) << *changed.status_text;
}

// Checks the configuration only; no child is started and the bundle need not exist.
TEST(ProbeMode, ServicesProbeInCopiesOfThisProgramAndLookInItsInstallation) {
  auto config = plugin_services_config({});
  EXPECT_EQ(config.scanner.program, std::optional<std::filesystem::path>("/proc/self/exe"));
  EXPECT_EQ(config.scanner.timeout, std::chrono::seconds(8));
  ASSERT_TRUE(config.companion.has_value());
  EXPECT_EQ(config.companion->bundle.filename(), "Tessarynth.vst3");
  // Three levels above the bundle is lib, the same lib/tessarynth/plugins layout that the stripped
  // installation above is built in.
  EXPECT_EQ(config.companion->bundle.parent_path().parent_path().parent_path().filename(), "lib");
  EXPECT_EQ(config.companion->module.sha256, companion_identity().sha256);
}

}  // namespace
}  // namespace merrow
