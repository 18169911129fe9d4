#include <gtest/gtest.h>

#include <elf.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "project-core/files/sha256.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "test_paths.hpp"
#include "vst3-host-core/companion.hpp"

namespace companion_test {

namespace fs = std::filesystem;

std::vector<std::uint8_t> file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

vst3_host_core::CompanionIdentity identity_of(const fs::path& p) {
  auto identity = vst3_host_core::module_image_identity(p);
  EXPECT_TRUE(identity.has_value()) << identity.error();
  return identity.value_or(vst3_host_core::CompanionIdentity{});
}

// The file offset of a byte in the middle of the module's executable segment: what the loader
// maps and runs.
std::size_t loaded_code_offset(const std::vector<std::uint8_t>& bytes) {
  Elf64_Ehdr ehdr{};
  std::memcpy(&ehdr, bytes.data(), sizeof ehdr);
  for (std::size_t i = 0; i < ehdr.e_phnum; ++i) {
    Elf64_Phdr ph{};
    std::memcpy(&ph, bytes.data() + ehdr.e_phoff + i * sizeof ph, sizeof ph);
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0) return ph.p_offset + ph.p_filesz / 2;
  }
  ADD_FAILURE() << "no executable segment";
  return 0;
}

// An installation tree: lib/tessarynth/plugins/Tessarynth.vst3 holding a fixture module
// under the companion's name and build metadata naming the companion product.
struct Installation {
  scratch_dir::ScratchDir dir{"vst3-companion"};
  fs::path bundle = dir / "lib/tessarynth/plugins/Tessarynth.vst3";
  fs::path module = bundle / "Contents/x86_64-linux/Tessarynth.so";
  vst3_host_core::CompanionIdentity identity;

  Installation() {
    fs::create_directories(module.parent_path());
    fs::create_directories(bundle / "Contents/Resources");
    fs::copy_file(fs::path(VST3_FIXTURE_DIR) / "fixture-good.so", module);
    std::ofstream(bundle / "Contents/Resources/build.json")
        << R"({"schema":"ostrel.vst3-bundle.v1","product":"tessarynth"})";
    identity = identity_of(module);
  }
  vst3_host_core::CompanionLocation location() const { return {bundle, identity}; }
};

TEST(Companion, ModuleIsVerifiedBySizeAndDigestBeforeItLoads) {
  Installation inst;
  auto ok = vst3_host_core::verified_companion_module(inst.location());
  ASSERT_TRUE(ok.has_value()) << ok.error().display();
  EXPECT_EQ(*ok, fs::canonical(inst.module));

  const std::string mismatch = "failed to load VST3 library " + fs::canonical(inst.module).string() + ": " +
                               std::string(vst3_host_core::kCompanionMismatchText);
  struct Case {
    const char* what;
    vst3_host_core::CompanionIdentity identity;
  };
  vst3_host_core::CompanionIdentity other_digest = inst.identity;
  other_digest.sha256[0] = other_digest.sha256[0] == '0' ? '1' : '0';
  const Case cases[] = {
      {"size off by one", {inst.identity.size + 1, inst.identity.sha256}},
      {"other digest", other_digest},
      {"no recorded digest", {inst.identity.size, ""}},
  };
  for (const auto& c : cases) {
    auto r = vst3_host_core::verified_companion_module({inst.bundle, c.identity});
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().display(), mismatch) << c.what;
  }

  // Same size, one loaded byte changed: the digest catches it, and no class is scanned in
  // process.
  auto bytes = file_bytes(inst.module);
  bytes[loaded_code_offset(bytes)] ^= 0x01;
  std::ofstream(inst.module, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  auto tampered = verified_companion_module(inst.location());
  ASSERT_FALSE(tampered.has_value());
  EXPECT_EQ(tampered.error().display(), mismatch);
  auto report = vst3_host_core::scan_companion_in_process(inst.location());
  EXPECT_TRUE(report.classes.empty());
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0], inst.bundle.string() + ": " + mismatch);
  EXPECT_FALSE(vst3_host_core::open_companion_module(inst.location()).has_value());
}

void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void age(const fs::path& p, std::chrono::hours by) { fs::last_write_time(p, fs::file_time_type::clock::now() - by); }

// Sets how long ago both file times must lie before a read is remembered, for one scope.
struct SettleWindow {
  std::int64_t before;
  explicit SettleWindow(std::int64_t seconds) : before(vst3_host_core::set_companion_settle_seconds(seconds)) {}
  ~SettleWindow() { vst3_host_core::set_companion_settle_seconds(before); }
  SettleWindow(const SettleWindow&) = delete;
  SettleWindow& operator=(const SettleWindow&) = delete;
};

TEST(Companion, ModuleIsReadOncePerVersionOfTheFile) {
  // "Just now" must stay unsettled however slowly this test runs (the default window is two
  // seconds), while a time set an hour back is settled.
  const SettleWindow ten_minutes(600);
  Installation inst;
  age(inst.module, std::chrono::hours(1));
  const std::string mismatch = "failed to load VST3 library " + fs::canonical(inst.module).string() + ": " +
                               std::string(vst3_host_core::kCompanionMismatchText);
  auto reads = [last = vst3_host_core::companion_module_reads()]() mutable {
    const std::uint64_t now = vst3_host_core::companion_module_reads();
    return now - std::exchange(last, now);
  };

  // Its modification time was set back just now, its change time was not: read each time.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(vst3_host_core::verified_companion_module(inst.location()).has_value());
  EXPECT_EQ(reads(), 2u);

  // Once both times have settled (here: at once), it is read once.
  std::optional<SettleWindow> at_once(std::in_place, -1);
  ASSERT_TRUE(vst3_host_core::verified_companion_module(inst.location()).has_value());
  EXPECT_EQ(reads(), 1u);
  ASSERT_TRUE(vst3_host_core::verified_companion_module(inst.location()).has_value());
  ASSERT_TRUE(vst3_host_core::open_companion_module(inst.location()).has_value());
  EXPECT_TRUE(vst3_host_core::scan_companion_in_process(inst.location()).failures.empty());
  EXPECT_EQ(reads(), 0u);

  // Replaced by other bytes of the same size and age: checked again, and refused again.
  auto bytes = file_bytes(inst.module);
  auto altered = bytes;
  altered[loaded_code_offset(altered)] ^= 0x01;
  const fs::path next = inst.module.parent_path() / "next.so";
  write_bytes(next, altered);
  age(next, std::chrono::hours(1));
  fs::rename(next, inst.module);
  for (int i = 0; i < 2; ++i) {
    auto refused = vst3_host_core::verified_companion_module(inst.location());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), mismatch);
  }
  EXPECT_EQ(reads(), 1u);
  at_once.reset();

  // Rewritten in place: a file modified just now is read on every check, as its times
  // cannot yet tell a further rewrite apart.
  write_bytes(inst.module, bytes);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(vst3_host_core::verified_companion_module(inst.location()).has_value());
  EXPECT_EQ(reads(), 2u);
  write_bytes(inst.module, altered);
  EXPECT_FALSE(vst3_host_core::verified_companion_module(inst.location()).has_value());
  EXPECT_EQ(reads(), 1u);
}

// Distributions strip what they install (dh_strip, strip, objcopy): the module keeps its
// identity, since only sections outside the loaded image go; bytes outside it do not count,
// and a file that is no ELF module is refused with that reason.
TEST(Companion, StrippingKeepsTheModulesIdentity) {
  Installation inst;
  const auto whole_file = [](const fs::path& p) { return project_core::sha256_hex(file_bytes(p)); };
  const std::string original_file = whole_file(inst.module);
  const fs::path pristine = inst.dir / "pristine.so";
  fs::copy_file(inst.module, pristine);
  const char* const strips[] = {
      "strip", "strip --strip-unneeded", "strip --strip-debug",
      "strip --remove-section=.comment --remove-section=.note --strip-unneeded",
      "objcopy --strip-all --add-gnu-debuglink=/dev/null"};
  for (const char* strip : strips) {
    const fs::path copy = inst.module.parent_path() / "stripped.so";
    fs::copy_file(pristine, copy, fs::copy_options::overwrite_existing);
    const std::string command = std::string(strip) + " '" + copy.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ASSERT_NE(whole_file(copy), original_file) << strip << " changed nothing";
    auto identity = vst3_host_core::module_image_identity(copy);
    ASSERT_TRUE(identity.has_value()) << strip << ": " << identity.error();
    EXPECT_EQ(identity->size, inst.identity.size) << strip;
    EXPECT_EQ(identity->sha256, inst.identity.sha256) << strip;
    fs::rename(copy, inst.module);
    EXPECT_TRUE(vst3_host_core::verified_companion_module(inst.location()).has_value()) << strip;
  }

  // Bytes after the loaded image (where the section headers and symbols live) do not count.
  {
    std::ofstream(inst.module, std::ios::binary | std::ios::app) << "appended";
    EXPECT_TRUE(vst3_host_core::verified_companion_module(inst.location()).has_value());
  }
  write_bytes(inst.module, {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'});
  auto refused = vst3_host_core::verified_companion_module(inst.location());
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().display().find("not a 64-bit little-endian ELF module"), std::string::npos)
      << refused.error().display();
}

TEST(Companion, ModuleLinkedFromOutsideTheBundleIsRefused) {
  Installation inst;
  fs::path outside = inst.dir / "elsewhere.so";
  fs::rename(inst.module, outside);
  fs::create_symlink(outside, inst.module);
  auto r = vst3_host_core::verified_companion_module({inst.bundle, identity_of(outside)});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().display().find(vst3_host_core::kCompanionMismatchText), std::string::npos) << r.error().display();

  fs::remove(inst.module);
  auto none = verified_companion_module(inst.location());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, vst3_host_core::HostErrorKind::BundleNotFound);
}

TEST(Companion, ScanInProcessAndClassRecognition) {
  Installation inst;
  auto report = vst3_host_core::scan_companion_in_process(inst.location());
  ASSERT_TRUE(report.failures.empty()) << report.failures[0];
  ASSERT_FALSE(report.classes.empty());
  const vst3_host_core::DiscoveredClass found = report.classes[0];
  EXPECT_EQ(found.product_id, std::optional<std::string>("tessarynth"));
  EXPECT_TRUE(vst3_host_core::is_companion_class(found, inst.location()));

  // The same class named by another bundle, or without the product id, is not the companion.
  fs::path copy = inst.dir / "home/.vst3/Tessarynth.vst3";
  fs::create_directories(copy.parent_path());
  fs::copy(inst.bundle, copy, fs::copy_options::recursive);
  vst3_host_core::DiscoveredClass elsewhere = found;
  elsewhere.bundle_path = copy.string();
  vst3_host_core::DiscoveredClass unnamed = found;
  unnamed.product_id.reset();
  vst3_host_core::DiscoveredClass other_product = found;
  other_product.product_id = "tessarynth-beta";
  vst3_host_core::DiscoveredClass through_link = found;
  fs::create_symlink(inst.bundle, inst.dir / "link.vst3");
  through_link.bundle_path = (inst.dir / "link.vst3").string();
  EXPECT_FALSE(vst3_host_core::is_companion_class(elsewhere, inst.location()));
  EXPECT_FALSE(vst3_host_core::is_companion_class(unnamed, inst.location()));
  EXPECT_FALSE(vst3_host_core::is_companion_class(other_product, inst.location()));
  EXPECT_TRUE(vst3_host_core::is_companion_class(through_link, inst.location()));  // same bundle, canonically

  auto live = vst3_host_core::open_companion_module(inst.location());
  ASSERT_TRUE(live.has_value()) << live.error().display();
  EXPECT_EQ((*live)->module->key, fs::canonical(inst.module).string());
}

}  // namespace companion_test
