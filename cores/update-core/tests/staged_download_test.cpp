/*
 * Exercises downloading a release into a per-user cache folder, against a loopback server. A
 * typical test derives a release record from a body, sets the server's response for that file
 * name, calls download_release, then looks at the returned path or error, the files in the folder
 * and the server's counters. The fixture redirects XDG_CACHE_HOME, which is shared by the whole
 * process and so has to be put back afterwards. Together the tests pin down that a file takes its
 * final name after it has been verified, that a failed download keeps what was staged before, and
 * that a second concurrent download is refused.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "loopback.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "update-core/staged_download.hpp"

namespace update_core::staged_download_test {
namespace {

// Returns an empty string when the file cannot be opened, so a missing file and an empty one look
// the same to the caller.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next call reads it. The parent folder must exist, and old content is truncated.
void put(const std::filesystem::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Repeatable bytes that differ from their neighbours, so lost or shifted data shows up. With seed
// 'a', index 0 gives 'a', index 1 gives 'a' + 7, and index 36 gives 'a' + 1 because 252 % 251 is
// 1. The pattern repeats after 251 bytes.
std::string body_of(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + static_cast<char>(i * 7 % 251));
  return s;
}

// Records what a download reports. Both vectors grow under the same lock, so times[i] is the
// moment values[i] arrived. The sink captures this object by pointer, so the object must outlive
// the download that uses it.
struct Reports {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> values;
  std::vector<std::chrono::steady_clock::time_point> times;
  ProgressSink sink() {
    return [this](std::uint64_t a, std::uint64_t b) {
      std::lock_guard lock(mutex);
      values.emplace_back(a, b);
      times.push_back(std::chrono::steady_clock::now());
    };
  }
};

// Gives each test its own empty cache root through the environment. The updates folder itself is
// not created here: tests that need files in it beforehand create it, and the others leave that to
// the download.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)test::test_pki();  // made in the real cache folder, before it is redirected here
    const char* old = std::getenv("XDG_CACHE_HOME");
    // Copied into a string because the pointer from getenv may stop being valid after setenv. An
    // empty optional means the variable was unset, which TearDown must tell apart from set but
    // empty.
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CACHE_HOME", dir.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_CACHE_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CACHE_HOME");
    }
  }
  std::size_t temp_files() const {
    std::size_t n = 0;
    // A directory_iterator on a missing folder throws, and a download refused early may not have
    // created it.
    if (!std::filesystem::exists(folder)) return 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.path().filename().string().starts_with(".tmp");
    return n;
  }

  scratch_dir::ScratchDir dir{"update-cache"};
  // Has to spell out the same path that the code under test builds below XDG_CACHE_HOME; the first
  // test compares the two.
  std::filesystem::path folder = dir / "ostrel-software" / "merrow" / "updates";
  std::optional<std::string> saved_;
};

// Walks one release through three states: fetched from the server, found staged and valid, then
// damaged on disk. The last two run without a server, so success there can only come from the
// staged file.
TEST_F(DownloadTest, StagesAVerifiedFile) {
  // Held by pointer so that the server can be destroyed halfway through the test.
  auto lo = std::make_unique<test::Loopback>();
  const std::string body = body_of(300'000, 'a');
  const Download release = test::release_for(lo->settings, "1.3.0", body);
  lo->server.set_response("/downloads/merrow/" + release.file_name, https_test_server::Response{.body = body});
  Reports reports;
  auto r = download_release(lo->settings, "merrow", release, reports.sink());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, folder / "merrow-1.3.0-linux-x64.AppImage");
  EXPECT_EQ(slurp(*r), body);
  struct stat st {};
  ASSERT_EQ(::stat(r->c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: the owner alone may
  // read and write the file, and the folder below is closed to others too.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_FALSE(reports.values.empty());
  EXPECT_EQ(reports.values.back(), std::make_pair(std::uint64_t{300'000}, std::uint64_t{300'000}));
  EXPECT_TRUE(verify_staged_sha256(*r, release));
  EXPECT_EQ(temp_files(), 0u);

  // Staged and valid: taken with the server down, no report.
  const UpdateSettings settings = lo->settings;
  // The settings were copied just above because the originals belong to lo and go away with it.
  lo.reset();
  Reports again;
  auto cached = download_release(settings, "merrow", release, again.sink());
  ASSERT_TRUE(cached) << cached.error().text;
  EXPECT_EQ(*cached, *r);
  EXPECT_TRUE(again.values.empty());
  // With the server down, a wrong staged file cannot be replaced and stays as it was.
  put(*r, "damaged");
  auto refetch = download_release(settings, "merrow", release, again.sink());
  ASSERT_FALSE(refetch);
  // An Http error shows that the damaged file was noticed and a fetch was tried, rather than the
  // bad content being returned.
  EXPECT_EQ(refetch.error().kind, UpdateErrorKind::Http) << refetch.error().text;
  EXPECT_EQ(slurp(*r), "damaged");
  EXPECT_EQ(temp_files(), 0u);
}

// Runs one release through responses that must be refused, with two files already in the folder:
// one under the release's own name with wrong content, and one of an older version. Neither may
// change until a download succeeds, which the last part of the test then does.
TEST_F(DownloadTest, FailuresLeaveNoTemporaryAndKeepStagedFiles) {
  test::Loopback lo;
  const std::string body = body_of(5'000, 'k');
  const Download release = test::release_for(lo.settings, "1.3.0", body);
  const std::string path = "/downloads/merrow/" + release.file_name;
  std::filesystem::create_directories(folder);
  const auto staged = folder / release.file_name;
  const auto older = folder / "merrow-1.2.0-linux-x64.AppImage";
  struct Case {
    const char* name;
    https_test_server::Response response;
    std::string error;  // "*": the HTTP client's text; "?": any failure
  };
  // One flipped bit keeps the length right, so the hash is the one check that can catch it.
  std::string wrong = body;
  wrong[100] ^= 1;
  // The cases separate where a bad size is noticed. An extra byte without a declared length shows
  // up while the body is read, but a wrong declared length is refused from the headers; the case
  // with the body held back shows that no body byte is needed for that. A body one byte short and
  // without a length gets as far as the hash.
  const Case cases[] = {
      {"wrong hash", https_test_server::Response{.body = wrong}, std::string(kShaMismatchText)},
      {"body of size + 1", https_test_server::Response{.body = body + "x", .send_length = false},
       std::string(kLargerThanRecordText)},
      {"declared size + 1", https_test_server::Response{.body = body + "x"}, std::string(kUnexpectedResponseText)},
      {"declared size + 1, no body",
       https_test_server::Response{.body = body, .declared_length = body.size() + 1, .stall_after = 0},
       std::string(kUnexpectedResponseText)},
      {"short body without a length", https_test_server::Response{.body = body.substr(1), .send_length = false},
       std::string(kShaMismatchText)},
      {"truncated with a length", https_test_server::Response{.body = body, .truncate_after = 4'000}, "*"},
      // Without close_notify the client may see a read error or just a short body.
      {"truncated without a length",
       https_test_server::Response{.body = body, .send_length = false, .truncate_after = 4'000}, "?"},
      {"302", https_test_server::Response{.status = 302, .headers = {{"Location", lo.download_url(release.file_name)}}},
       std::string(kUnexpectedResponseText)},
      {"404", https_test_server::Response{.status = 404, .body = body}, std::string(kUnexpectedResponseText)},
  };
  for (const auto& c : cases) {
    // Written again for each case, so every round starts with a staged file that fails
    // verification and therefore forces a request.
    put(staged, "older content of the same name");
    put(older, "a staged 1.2.0");
    lo.server.set_response(path, c.response);
    // The server's request list grows over the whole loop, so each case compares against its own
    // starting count. One more request means no retry, and for the 302 that the redirect, which
    // points back at this server, was not followed.
    const std::size_t before = lo.server.requests().size();
    auto r = download_release(lo.settings, "merrow", release, {});
    ASSERT_FALSE(r) << c.name;
    if (c.error == "?") {
      EXPECT_TRUE(r.error().kind == UpdateErrorKind::Http || r.error().text == kShaMismatchText) << r.error().text;
    } else if (c.error == "*") {
      EXPECT_EQ(r.error().kind, UpdateErrorKind::Http) << c.name << ": " << r.error().text;
    } else {
      EXPECT_EQ(r.error().text, c.error) << c.name;
    }
    EXPECT_EQ(lo.server.requests().size(), before + 1) << c.name;
    EXPECT_EQ(temp_files(), 0u) << c.name;
    EXPECT_EQ(slurp(staged), "older content of the same name") << c.name;
    EXPECT_EQ(slurp(older), "a staged 1.2.0") << c.name;
  }

  // No declared length passes; the wrong staged file is replaced, older versions go, and
  // temporaries of aborted downloads are cleaned up first.
  put(folder / ".tmpAbCdEf", "left by a crash");
  // Cleanup goes by version order, not by "everything else": once 1.3.0 is staged, 1.2.0 is
  // removed and 1.4.0 is kept.
  put(folder / "merrow-1.4.0-linux-x64.AppImage", "newer stays");
  lo.server.set_response(path, https_test_server::Response{.body = body, .send_length = false});
  auto r = download_release(lo.settings, "merrow", release, {});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(slurp(staged), body);
  EXPECT_FALSE(std::filesystem::exists(older));
  EXPECT_TRUE(std::filesystem::exists(folder / "merrow-1.4.0-linux-x64.AppImage"));
  EXPECT_EQ(temp_files(), 0u);
}

// The link points at bytes that match the release exactly, so a refusal can only be due to the
// file being a link.
TEST_F(DownloadTest, SymbolicLinkAtTheStagedPathIsNeverTaken) {
  test::Loopback lo;
  const std::string body = body_of(2'000, 's');
  const Download release = test::release_for(lo.settings, "1.3.0", body);
  std::filesystem::create_directories(folder);
  put(dir / "elsewhere", body);
  std::filesystem::create_symlink(dir / "elsewhere", folder / release.file_name);
  EXPECT_FALSE(verify_staged_sha256(folder / release.file_name, release));
  // Control for the line above: the same bytes verify when reached through a regular path.
  EXPECT_TRUE(verify_staged_sha256(dir / "elsewhere", release));
  lo.server.set_response("/downloads/merrow/" + release.file_name, https_test_server::Response{.status = 503});
  auto r = download_release(lo.settings, "merrow", release, {});
  ASSERT_FALSE(r);
  // The request proves that the link was not accepted as an already staged file; otherwise the
  // call would have succeeded without the server.
  EXPECT_EQ(lo.server.requests().size(), 1u);
  // A good download replaces the link itself, not its target.
  lo.server.set_response("/downloads/merrow/" + release.file_name, https_test_server::Response{.body = body});
  ASSERT_TRUE(download_release(lo.settings, "merrow", release, {}));
  EXPECT_FALSE(std::filesystem::is_symlink(folder / release.file_name));
  // The target already held these same bytes, so this shows that it is still there and intact,
  // while the check above shows that the link became a real file.
  EXPECT_EQ(slurp(dir / "elsewhere"), body);
}

// A slow server spreads the body out: 48 pieces of 1 KiB with 15 ms between them take about 720
// ms, enough for several reports at least 120 ms apart.
TEST_F(DownloadTest, ProgressAtMostEvery120Milliseconds) {
  test::Loopback lo;
  const std::string body = body_of(48 * 1024, 'p');
  const Download release = test::release_for(lo.settings, "1.3.0", body);
  lo.server.set_response(
      "/downloads/merrow/" + release.file_name,
      https_test_server::Response{.body = body, .piece_bytes = 1024, .piece_pause = std::chrono::milliseconds(15)});
  Reports reports;
  ASSERT_TRUE(download_release(lo.settings, "merrow", release, reports.sink()));
  ASSERT_GE(reports.values.size(), 2u);
  // Leaves out the last report, which comes at completion and may follow the one before it sooner
  // than 120 ms. The reports before it must stay below the full size, so completion is announced
  // once.
  for (std::size_t i = 0; i + 1 < reports.values.size(); ++i) {
    EXPECT_LT(reports.values[i].first, body.size());
    EXPECT_EQ(reports.values[i].second, body.size());
    EXPECT_LE(reports.values[i].first, reports.values[i + 1].first);
    // The first report has no predecessor to measure from.
    if (i > 0) {
      EXPECT_GE(reports.times[i] - reports.times[i - 1], std::chrono::milliseconds(120));
    }
  }
  EXPECT_EQ(reports.values.back(), std::make_pair(std::uint64_t{body.size()}, std::uint64_t{body.size()}));

  // A small file in one piece: a single report (size, size).
  const std::string small = body_of(100, 'q');
  const Download one = test::release_for(lo.settings, "1.3.1", small);
  lo.server.set_response("/downloads/merrow/" + one.file_name, https_test_server::Response{.body = small});
  Reports single;
  ASSERT_TRUE(download_release(lo.settings, "merrow", one, single.sink()));
  ASSERT_EQ(single.values.size(), 1u);
  EXPECT_EQ(single.values[0], std::make_pair(std::uint64_t{100}, std::uint64_t{100}));
}

// The first download is held open in a thread by a response that stalls after 100 bytes, which
// leaves time to try a second one. The same refusal is then provoked by a child process that holds
// the lock file.
TEST_F(DownloadTest, SecondDownloadFailsAtOnce) {
  test::Loopback lo;
  const std::string body = body_of(10'000, 'c');
  const Download release = test::release_for(lo.settings, "1.3.0", body);
  lo.server.set_response("/downloads/merrow/" + release.file_name,
                         https_test_server::Response{.body = body, .stall_after = 100});
  auto stop = sync_core::cancel_token_new();
  // Starts as an error because std::expected needs some value before the thread assigns the real
  // one. It is read after join, so it needs no lock.
  std::expected<std::filesystem::path, UpdateError> first = std::unexpected(UpdateError{});
  std::thread t([&] {
    first = download_release(lo.settings, "merrow", release, [&](std::uint64_t, std::uint64_t) {}, &stop);
  });
  while (lo.server.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Waiting for the request above makes sure that the first download is under way; without it the
  // two calls could start in either order.
  auto second = download_release(lo.settings, "merrow", release, {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, kDownloadBusyText);
  // Still one request, so the second call was turned away before it reached the server.
  EXPECT_EQ(lo.server.requests().size(), 1u);
  // The stalled response would keep the thread waiting, so it has to be cancelled before join.
  sync_core::cancel(stop);
  t.join();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, UpdateErrorKind::Cancelled);
  EXPECT_EQ(temp_files(), 0u);
  // Another process holding the lock counts the same.
  auto holder = test::spawn_child("hold-lock", {(folder / "download.lock").string()});
  char c = 0;
  // Blocks until the child sends a byte to say that it has the lock; trying earlier could find the
  // lock free.
  ASSERT_TRUE(holder.read_byte(c));
  EXPECT_EQ(download_release(lo.settings, "merrow", release, {}).error().text, kDownloadBusyText);
  EXPECT_EQ(holder.wait(), 0);
}

// At 1 KiB every 50 ms the 200 KiB body would need about 10 seconds, far below the required 64 KiB
// per second. The window is cut to one second so that the test ends soon.
TEST_F(DownloadTest, TooSlowADownloadIsAbandoned) {
  test::Loopback lo;
  lo.settings.min_bytes_per_second = 64 * 1024;
  lo.settings.min_rate_window = std::chrono::seconds(1);
  const std::string body = body_of(200 * 1024, 'w');
  const Download release = test::release_for(lo.settings, "1.3.0", body);
  // About 20 KiB/s: bytes keep coming, so only the average rate can end it.
  lo.server.set_response(
      "/downloads/merrow/" + release.file_name,
      https_test_server::Response{.body = body, .piece_bytes = 1024, .piece_pause = std::chrono::milliseconds(50)});
  auto r = download_release(lo.settings, "merrow", release, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, kTooSlowText);
  EXPECT_EQ(temp_files(), 0u);
}

TEST_F(DownloadTest, HttpDownloadConnectsNowhere) {
  test::Loopback lo;
  const std::string body = body_of(100, 'h');
  Download release = test::release_for(lo.settings, "1.3.0", body);
  // Keeps the server's real port and swaps the scheme, so that an attempted connection would reach
  // the server and be counted.
  release.url = "http://downloads.merrow.test:" + std::to_string(lo.server.port()) + "/downloads/merrow/" + release.file_name;
  auto r = download_release(lo.settings, "merrow", release, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, UpdateErrorKind::Http) << r.error().text;
  EXPECT_EQ(lo.server.connections(), 0u);
  EXPECT_EQ(temp_files(), 0u);
}

// Covers the two helpers that work on staged files without a server. Nothing is actually revealed:
// both paths fail their checks first, and the error texts are built by hand.
TEST_F(DownloadTest, DiscardAndRevealStagedInstallers) {
  std::filesystem::create_directories(folder);
  put(folder / "merrow-1.2.0-linux-x64.AppImage", "x");
  discard_staged_installer("merrow", *parse_semver("1.2.0"), UpdatePlatform::LinuxX64);
  EXPECT_FALSE(std::filesystem::exists(folder / "merrow-1.2.0-linux-x64.AppImage"));
  discard_staged_installer("merrow", *parse_semver("9.9.9"), UpdatePlatform::LinuxX64);  // nothing there: ignored

  auto missing = reveal_staged_installer(folder / "nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "desktop delivery path does not exist: " + (folder / "nothing").string());
  // A folder exists but is not a file, so it gets a different text from the missing path above.
  auto not_file = reveal_staged_installer(folder);
  ASSERT_FALSE(not_file);
  EXPECT_EQ(not_file.error().display(), "desktop delivery path is not a file: " + folder.string());
  DeliveryPathError e{DeliveryPathError::Kind::ActionFailed, "/a/b\xff", DeliveryPathError::Mode::Reveal, "boom"};
  // Byte FF cannot occur in UTF-8, so it is shown as the replacement character U+FFFD, which is
  // encoded as EF BF BD. The text stays valid even when the path is not.
  EXPECT_EQ(e.display(), "could not reveal desktop delivery /a/b\xEF\xBF\xBD: boom");
  e.kind = DeliveryPathError::Kind::ResolveFailed;
  EXPECT_EQ(e.display(), "could not resolve desktop delivery path /a/b\xEF\xBF\xBD: boom");
}

}  // namespace
}  // namespace update_core::staged_download_test
