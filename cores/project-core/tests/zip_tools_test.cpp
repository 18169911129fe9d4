// Other ZIP readers accept what we write: Info-ZIP's `unzip -t` and Python's zipfile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "project-core/bundle/project_bundle.hpp"
#include "project-core/files/sha256.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "test_zip_builder.hpp"

// POSIX leaves this declaration to the program. run passes it on so the child gets the environment
// of the tests.
extern char** environ;

namespace project_core {
namespace {

// A status of -1 means that the program did not start or did not exit normally, for example when a
// signal ended it.
struct RunResult {
  int status = -1;
  std::string output;
};

// Runs a program from PATH with an argument vector (no shell); nothing when the program is
// not installed.
std::optional<RunResult> run(std::vector<std::string> argv, const std::filesystem::path& log) {
  // posix_spawnp wants writable strings and a closing null pointer. The pointers refer to the
  // by-value argv, which must not change until the spawn.
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A program that asks a question reads end of file here instead of waiting for a terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Must follow the opening of descriptor 1, so that error messages land in the log too.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Only a missing program gives nothing, which callers turn into a skip. Other spawn errors fail
  // the test.
  if (rc == ENOENT) return std::nullopt;
  EXPECT_EQ(rc, 0) << "posix_spawnp " << argv[0];
  if (rc != 0) return RunResult{};
  int status = 0;
  // A signal can interrupt the wait before the child ends; without the retry the log might be read
  // half written.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::ifstream in(log);
  RunResult r;
  r.output.assign(std::istreambuf_iterator<char>(in), {});
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// With -c, sys.argv[0] is "-c", so the path is at 1 and the names follow. Lists are compared, so
// entry order counts. sys.exit with a text prints it to stderr and exits with 1, which run
// captures.
constexpr std::string_view kZipfileCheck = R"(
import sys, zipfile
path, expected = sys.argv[1], sys.argv[2:]
with zipfile.ZipFile(path) as z:
    bad = z.testzip()
    if bad is not None:
        sys.exit("corrupt entry " + bad)
    names = z.namelist()
    if names != expected:
        sys.exit("names %r" % names)
    for info in z.infolist():
        if len(z.read(info)) != info.file_size:
            sys.exit("size of " + info.filename)
        if info.external_attr >> 16 != 0o100600:
            sys.exit("mode %o of %s" % (info.external_attr >> 16, info.filename))
print("ok")
)";

// Returns void because ASSERT_TRUE leaves the function with a plain return.
void add_entry(ZipWriter& w, std::string name, const std::string& content, std::uint16_t method) {
  const auto bytes = test::bytes_of(content);
  const auto data = method == kZipMethodDeflate ? *zip_deflate(bytes) : bytes;
  ZipEntryHeader h;
  h.name = std::move(name);
  h.method = method;
  h.crc32 = zip_crc32(bytes);
  h.size = bytes.size();
  h.compressed_size = data.size();
  ASSERT_TRUE(w.start_entry(h));
  ASSERT_TRUE(w.write_data(data));
}

// GoogleTest makes a new fixture for each test, so both bundles are written afresh every time.
class ZipTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // A written bundle with a JSON document, a memory asset and a local file.
    const auto local = dir_.path() / "take.wav";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // bundle is stored.
    std::ofstream(local, std::ios::binary) << std::string(300000, 'w');
    std::vector<AssetInput> assets;
    assets.push_back(new_memory_entry(test::bytes_of("{\"notes\":[]}"), "analysis/a.json",
                                      "analysis-a.json", "application/json"));
    assets.push_back({"audio/take.wav", "take.wav", "audio/wav", local});
    nlohmann::ordered_json doc = {{"product", "merrow"}, {"schemaVersion", 2}, {"name", "Täke"}};
    auto written = store_project_bundle(project_bundle_profile(), dir_.path() / "song", doc,
                                        std::move(assets));
    ASSERT_TRUE(written) << written.error().display();
    // The path comes from the result, not from the "song" that was passed in.
    bundle_ = *written;

    // The same kind of bundle with every ZIP64 record forced.
    const std::string document = R"({"product": "merrow", "schemaVersion": 2})";
    const std::string asset = "forced";
    // This manifest is put together by hand, so its sizes and hashes must match the entries
    // written below. They describe the expanded bytes, whatever method stores them.
    BundleManifest m{1,
                     "merrow",
                     2,
                     {"project.json", document.size(), sha256_hex(test::bytes_of(document))},
                     {}};
    m.assets.push_back({"data/a.bin", "a.bin", "application/octet-stream", asset.size(),
                        sha256_hex(test::bytes_of(asset))});
    MemoryZipSink sink;
    ZipWriter w(sink, {.force_zip64 = true});
    // The order of these three calls is the order the Python test expects.
    add_entry(w, "manifest.json", *manifest_to_json(m), kZipMethodDeflate);
    add_entry(w, "project.json", document, kZipMethodDeflate);
    add_entry(w, "data/a.bin", asset, kZipMethodStored);
    ASSERT_TRUE(w.finish());
    zip64_ = dir_.path() / "forced.merrow";
    std::ofstream(zip64_, std::ios::binary)
        .write(reinterpret_cast<const char*>(sink.bytes().data()),
               static_cast<std::streamsize>(sink.bytes().size()));
  }

  // Declared first and so destroyed last, after the paths that point into it.
  scratch_dir::ScratchDir dir_;
  std::filesystem::path bundle_;
  std::filesystem::path zip64_;
};

// Checks our own reader first on the forced ZIP64 form: the stored asset must come back unchanged
// through the manifest.
TEST_F(ZipTools, ForcedZip64BundleOpensWithOurReader) {
  auto opened = open_project_bundle(project_bundle_profile(), zip64_);
  ASSERT_TRUE(opened) << opened.error().display();
  auto a = read_declared_asset(*opened, "data/a.bin");
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(std::string(a->begin(), a->end()), "forced");
}

TEST_F(ZipTools, UnzipTestsOurArchives) {
  for (const auto& path : {bundle_, zip64_}) {
    // -t expands each entry and checks its CRC without writing files; -qq keeps the output short,
    // and it is shown on failure.
    auto r = run({"unzip", "-t", "-qq", path.string()}, dir_.path() / "unzip.log");
    if (!r) GTEST_SKIP() << "unzip is not installed (Debian package unzip)";
    EXPECT_EQ(r->status, 0) << path << "\n" << r->output;
  }
}

TEST_F(ZipTools, PythonZipfileReadsOurArchives) {
  // The names stand in archive order: manifest, document, then the assets as SetUp handed them
  // over.
  const std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> cases = {
      {bundle_, {"manifest.json", "project.json", "analysis/a.json", "audio/take.wav"}},
      {zip64_, {"manifest.json", "project.json", "data/a.bin"}},
  };
  for (const auto& [path, names] : cases) {
    std::vector<std::string> argv = {"python3", "-c", std::string(kZipfileCheck), path.string()};
    argv.insert(argv.end(), names.begin(), names.end());
    auto r = run(argv, dir_.path() / "python.log");
    if (!r) GTEST_SKIP() << "python3 is not installed (Debian package python3)";
    EXPECT_EQ(r->status, 0) << path << "\n" << r->output;
    // An exact match also fails on a warning, since stderr shares the log.
    EXPECT_EQ(r->output, "ok\n") << path;
  }
}

}  // namespace
}  // namespace project_core
