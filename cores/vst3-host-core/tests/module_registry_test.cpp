/*
 * Checks how plug-in libraries are loaded, shared, inspected and unloaded, using small fixture
 * libraries. Fixtures report events such as entry and exit by calling vst3_fixture_note in this
 * program, which counts them by fixture and event. Tests read those counts to see how often an
 * event happened and ask the dynamic loader through still_mapped whether a library is still in the
 * process. The last test runs the bundle scan over a directory tree it builds itself.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "scratch-dir/scratch_dir.hpp"
#include "test_paths.hpp"
#include "vst3-host-core/bundles.hpp"
#include "vst3-host-core/module_registry.hpp"

namespace module_registry_test {

namespace {
// Guards fixture_notes, because the concurrent test loads modules from several threads and a
// fixture may report from any of them.
std::mutex notes_mutex;
std::map<std::string, int> fixture_notes;  // "<fixture>:<event>" -> count
}  // namespace

// Fixture modules find this through the program's exported symbols.
extern "C" __attribute__((visibility("default"))) void vst3_fixture_note(const char* tag,
                                                                        const char* what) {
  std::lock_guard lock(notes_mutex);
  ++fixture_notes[std::string(tag) + ":" + what];
}

namespace {

namespace fs = std::filesystem;

int count(const std::string& key) {
  std::lock_guard lock(notes_mutex);
  // Indexing the map creates a zero entry for a key not seen so far, so an event that has not
  // happened reads as 0.
  return fixture_notes[key];
}
std::string fixture(const std::string& tag) {
  return std::string(VST3_FIXTURE_DIR) + "/fixture-" + tag + ".so";
}
bool still_mapped(const std::string& path) {
  // RTLD_NOLOAD returns a handle only if the library is already loaded, but that handle counts as
  // a reference. Without the dlclose, the probe itself would keep the library mapped.
  void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (h != nullptr) dlclose(h);
  return h != nullptr;
}

TEST(ClassUid, TextAndParse) {
  vst3_host_core::ClassUid uid{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                               0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(vst3_host_core::class_uid_text(uid), "0123456789abcdef0123456789abcdef");
  // Parsing accepts upper and lower case digits, even mixed, while class_uid_text writes lower
  // case.
  EXPECT_EQ(*vst3_host_core::parse_class_uid("0123456789ABCDEF0123456789abcdef"), uid);
  // One digit short, one too many, a letter that is not a hex digit, and no text at all.
  for (std::string bad : {std::string(31, 'a'), std::string(33, 'a'),
                          std::string(31, 'a') + "g", std::string()}) {
    auto r = vst3_host_core::parse_class_uid(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(), "invalid VST3 UID string: " + bad);
  }
}

TEST(FactoryText, NulTerminatedFieldsWithReplacement) {
  const char full[4] = {'a', 'b', 'c', 'd'};  // no NUL: the whole field
  EXPECT_EQ(vst3_host_core::c_string_field(full, 4), "abcd");
  // FF is not valid UTF-8 and becomes U+FFFD, the bytes EF BF BD. The z lies behind the NUL and
  // must not appear in the result.
  const char bad[5] = {'a', '\xff', 'b', '\0', 'z'};
  EXPECT_EQ(vst3_host_core::c_string_field(bad, 5),
            "a\xEF\xBF\xBD"
            "b");
  const char16_t wide[5] = {u'h', 0xD800, u'i', 0, u'z'};  // lone surrogate
  EXPECT_EQ(vst3_host_core::utf16_string_field(wide, 5), "h\xEF\xBF\xBDi");
  // The pair fills the field without a terminator, so both the length limit and the joining of the
  // two halves are covered.
  const char16_t pair[2] = {0xD83C, 0xDFB5};
  EXPECT_EQ(vst3_host_core::utf16_string_field(pair, 2), "\xF0\x9F\x8E\xB5");
}

TEST(ModuleRegistry, ConcurrentLoadsShareOneModuleAndEnterOnce) {
  // The counts last for the whole process and other tests load this fixture too, so the checks
  // below compare against these starting values.
  const int entries = count("good:entry");
  const int exits = count("good:exit");
  const int releases = count("good:factory-release");
  std::vector<vst3_host_core::SharedModule> got(6);
  {
    std::vector<std::thread> threads;
    // Each thread writes its own element of a vector that is already at full size, so the handles
    // need no lock.
    for (std::size_t i = 0; i < got.size(); ++i)
      threads.emplace_back([&, i] { got[i] = *vst3_host_core::load_plugin_module(fixture("good")); });
    for (auto& t : threads) t.join();
  }
  for (auto& m : got) EXPECT_EQ(m.get(), got[0].get());
  EXPECT_EQ(count("good:entry"), entries + 1);
  EXPECT_TRUE(got[0]->entered);

  // A link to the same file is the same module.
  scratch_dir::ScratchDir dir("vst3-module");
  fs::create_symlink(fixture("good"), dir / "link.so");
  auto via_link = vst3_host_core::load_plugin_module((dir / "link.so").string());
  ASSERT_TRUE(via_link);
  EXPECT_EQ(via_link->get(), got[0].get());
  EXPECT_EQ(count("good:entry"), entries + 1);

  got.clear();
  // got and via_link both hold handles to the one module. Exit and unmapping happen when the last
  // of them goes, so both must be dropped before the checks.
  via_link->reset();
  EXPECT_EQ(count("good:exit"), exits + 1);
  EXPECT_EQ(count("good:factory-release"), releases + 1);
  EXPECT_FALSE(still_mapped(fixture("good")));

  // Loading again after the module went enters again.
  auto again = vst3_host_core::load_plugin_module(fixture("good"));
  ASSERT_TRUE(again);
  EXPECT_EQ(count("good:entry"), entries + 2);
}

TEST(ModuleRegistry, LoadFailuresCarryTheirTexts) {
  struct Case {
    std::string path;
    std::string text;
  } cases[] = {
      {fixture("entryfalse"),
       "failed to load VST3 library " + fixture("entryfalse") + ": ModuleEntry returned false"},
      {fixture("nofactory"), "VST3 module does not export GetPluginFactory: " + fixture("nofactory")},
      {fixture("nullfactory"),
       "VST3 module does not export GetPluginFactory: " + fixture("nullfactory")},
  };
  for (const auto& c : cases) {
    auto r = vst3_host_core::load_plugin_module(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().display(), c.text);
    // A failed load must also undo its own mapping, or the library would stay in the process with
    // no handle to release it.
    EXPECT_FALSE(still_mapped(c.path)) << c.path;
  }
  EXPECT_EQ(count("entryfalse:exit"), 0);    // entry failed: no exit
  EXPECT_EQ(count("nullfactory:exit"), 1);   // entry succeeded: exit runs

  auto missing = vst3_host_core::load_plugin_module("/nonexistent/x.so");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, vst3_host_core::HostErrorKind::LibraryLoad);
  // A bare name would make the loader search its paths; only real files are opened.
  auto bare = vst3_host_core::load_plugin_module("libc.so.6");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().kind, vst3_host_core::HostErrorKind::LibraryLoad);
}

TEST(ModuleRegistry, InspectionReadsAudioClassesAndUnloads) {
  // The bundle path is only recorded in the classes found; the library is loaded from the second
  // argument.
  auto classes = vst3_host_core::load_and_inspect_bundle("/b/Good.vst3", fixture("good"));
  ASSERT_TRUE(classes) << classes.error().display();
  ASSERT_EQ(classes->size(), 1u);  // the controller class is skipped
  const auto& c = classes->front();
  EXPECT_EQ(c.uid, "202122232425262728292a2b2c2d2e00");
  EXPECT_EQ(c.name, "Fixture good");
  EXPECT_EQ(c.vendor, "Fixture Audio");  // the factory's vendor stands in
  EXPECT_EQ(c.version, "1.2.3");
  EXPECT_EQ(c.sub_categories, "Fx|Dynamics");
  EXPECT_EQ(c.category, "Audio Module Class");
  EXPECT_EQ(c.bundle_path, "/b/Good.vst3");
  EXPECT_EQ(c.module_file, fixture("good"));
  EXPECT_EQ(c.product_id, std::nullopt);
  EXPECT_FALSE(still_mapped(fixture("good")));
}

TEST(ModuleRegistry, ClassCountLimits) {
  auto ok = vst3_host_core::load_and_inspect_bundle("/b", fixture("classes4096"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 4095u);  // one of them is a controller class
  // 4096 classes are accepted above, so 4097 is the first count over the limit. A negative count
  // is refused with the same text.
  for (auto [tag, n] : {std::pair{"classes4097", "4097"}, {"classesneg", "-1"}}) {
    auto r = vst3_host_core::load_and_inspect_bundle("/b", fixture(tag));
    ASSERT_FALSE(r) << tag;
    EXPECT_EQ(r.error().display(),
              std::string("VST3 factory reported an unsupported class count of ") + n);
  }
}

TEST(ModuleRegistry, LiveModuleStaysMappedAfterItsLastHandle) {
  auto live = vst3_host_core::open_live_module(fixture("twin"));
  ASSERT_TRUE(live);
  // Dropping the last handle runs the module's exit but leaves the library mapped. The test has a
  // fixture to itself, because the lasting mapping would upset checks that expect a library to be
  // gone.
  live->reset();
  EXPECT_EQ(count("twin:exit"), 1);
  EXPECT_TRUE(still_mapped(fixture("twin")));
}

TEST(ScanInProcess, BundlesFromRootsWithProductIds) {
  scratch_dir::ScratchDir dir("vst3-inproc");
  fs::path bundle = dir / "Good.vst3";
  fs::create_directories(bundle / "Contents/x86_64-linux");
  fs::create_directories(bundle / "Contents/Resources");
  fs::copy_file(fixture("good"), bundle / "Contents/x86_64-linux/Good.so");
  std::ofstream(bundle / "Contents/Resources/build.json")
      << R"({"schema":"ostrel.vst3-bundle.v1","product":"tessarynth"})";
  // A bundle directory without a library inside. It must end up as one entry in the failures and
  // not stop the scan of its neighbour.
  fs::create_directories(dir / "Empty.vst3");
  // The program loads only the companion in process; the walk with an in-process probe is
  // what that scan runs.
  auto report = vst3_host_core::scan_plugin_roots_with(
      {dir.path()}, sync_core::CancelToken{},
      [](const fs::path& b) -> std::expected<std::vector<vst3_host_core::DiscoveredClass>, std::string> {
        auto module = vst3_host_core::bundle_binary_path(b);
        if (!module) return std::unexpected(module.error().display());
        auto classes = vst3_host_core::load_and_inspect_bundle(b, *module);
        if (!classes) return std::unexpected(classes.error().display());
        return *std::move(classes);
      });
  ASSERT_EQ(report.classes.size(), 1u);
  // The id is the product value from the build.json written above.
  EXPECT_EQ(report.classes[0].product_id, "tessarynth");
  // The path appears twice: the scan puts the bundle path in front, and the error text from
  // bundle_binary_path names it again.
  EXPECT_EQ(report.failures, std::vector<std::string>{(dir / "Empty.vst3").string() +
                                                      ": VST3 bundle not found at " +
                                                      (dir / "Empty.vst3").string()});
}

}  // namespace

}  // namespace module_registry_test
