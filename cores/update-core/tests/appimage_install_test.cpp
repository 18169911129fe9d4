/*
 * Tests how a running AppImage is recognised and replaced, using small synthetic files in a
 * scratch folder. The fixture sets up an installed file, a staged successor and a matching release
 * record; a test spoils one of them and then looks at the error text, the installed bytes and
 * leftover temporary files. Child processes supply what one process cannot: a competing writer, a
 * lock holder and a user without write permission. The last test runs a real program that replaces
 * its own AppImage.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "loopback.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "test_paths.hpp"
#include "update-core/appimage_install.hpp"
#include "update-core/update_log.hpp"

namespace update_core {
namespace {

// A file that cannot be opened reads as an empty string.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream closes the file at the end of its statement, before the mode is set. The
// explicit chmod makes the mode independent of the umask. An existing file is truncated in place
// and so remains the same file.
void put(const std::filesystem::path& p, const std::string& bytes, mode_t mode = 0755) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  ::chmod(p.c_str(), mode);
}

// An ELF identification with the AppImage type 2 mark, then `payload`.
std::string synthetic_appimage(const std::string& payload, bool marked = true) {
  // The literal is split because \x7FE would be read as one escape. The explicit length of 8 keeps
  // the final zero byte. With 3 bytes for the mark and 5 zeros the header is 16 bytes long, and
  // the mark sits at offsets 8 to 10.
  std::string s("\x7F" "ELF\x02\x01\x01\x00", 8);
  s += marked ? std::string("AI\x02", 3) : std::string(3, '\0');
  s += std::string(5, '\0');
  return s + payload;
}

// Version and file name are fixed; size and digest come from the bytes, so a test that changes the
// bytes on purpose must build the release again.
Download release_of(const std::string& bytes) {
  Download d;
  d.version = "1.3.0";
  d.file_name = "merrow-1.3.0-linux-x64.AppImage";
  d.size = bytes.size();
  d.sha256 = test::sha256_hex_of(bytes);
  return d;
}

// Finds temporary files that an installation left behind, by their .tmp prefix.
std::size_t temp_files_in(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.path().filename().string().starts_with(".tmp");
  return n;
}

// The members are public because the plain functions in the case tables reach them through a
// reference. The scratch folder is declared first, as the paths after it are built from it.
class AppImageTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::filesystem::create_directories(appdir / "usr" / "bin");
    std::filesystem::create_directories(apps);
    std::filesystem::create_directories(cache);
    // The two files get different modes, so a test can tell whose permissions the result has.
    put(installed, old_bytes, 0750);
    put(staged, new_bytes, 0600);
  }
  // Describes a program running from its mounted AppImage. The executable itself is never created
  // in this fixture; its folder is enough for locate_appimage.
  AppImageEnvironment env() const {
    return {installed.string(), appdir.string(), appdir / "usr" / "bin" / "merrow"};
  }
  AppImageIdentity identity() const {
    auto id = locate_appimage(env());
    EXPECT_TRUE(id);
    // A failed lookup is reported above, and the default value avoids reading an empty optional.
    return id.value_or(AppImageIdentity{});
  }

  scratch_dir::ScratchDir dir{"update-appimage"};
  std::filesystem::path appdir = dir / "mount" / "squashfs-root";
  std::filesystem::path apps = dir / "Applications";
  std::filesystem::path cache = dir / "cache";
  std::filesystem::path installed = apps / "merrow.AppImage";
  std::filesystem::path staged = cache / "merrow-1.3.0-linux-x64.AppImage";
  std::string old_bytes = synthetic_appimage("old program 0.1.0");
  std::string new_bytes = synthetic_appimage("new program 1.3.0, a little longer");
  Download release = release_of(new_bytes);
};

TEST_F(AppImageTest, LocatesOnlyAValidRunningAppImage) {
  struct stat st {};
  ASSERT_EQ(::stat(installed.c_str(), &st), 0);
  auto id = locate_appimage(env());
  ASSERT_TRUE(id);
  EXPECT_EQ(id->path, installed);
  EXPECT_EQ(id->inode, st.st_ino);
  EXPECT_EQ(id->size, static_cast<std::int64_t>(old_bytes.size()));
  EXPECT_EQ(id->modified_nanoseconds, st.st_mtim.tv_nsec);

  std::filesystem::create_symlink(installed, apps / "link.AppImage");
  put(apps / "plain-elf", synthetic_appimage("x", false));
  put(apps / "short", "\x7F" "ELF");
  using Edit = void (*)(AppImageEnvironment&, const std::filesystem::path&);
  // Each edit starts from a valid environment. For APPDIR "/" the executable moves to
  // /usr/bin/merrow, so it still lies in usr/bin and the refusal is due to the root folder alone.
  // The look-alike usr/binx begins with the same characters as usr/bin, which a plain text prefix
  // test would accept.
  const std::pair<const char*, Edit> cases[] = {
      {"no APPDIR", [](AppImageEnvironment& e, const std::filesystem::path&) { e.appdir.reset(); }},
      {"no APPIMAGE", [](AppImageEnvironment& e, const std::filesystem::path&) { e.appimage.reset(); }},
      {"APPDIR is /", [](AppImageEnvironment& e, const std::filesystem::path&) { e.appdir = "/"; e.executable = "/usr/bin/merrow"; }},
      {"APPDIR missing", [](AppImageEnvironment& e, const std::filesystem::path& d) { e.appdir = (d / "nowhere").string(); }},
      {"executable outside usr/bin", [](AppImageEnvironment& e, const std::filesystem::path&) { e.executable = e.executable.parent_path().parent_path() / "merrow"; }},
      {"executable in a look-alike folder", [](AppImageEnvironment& e, const std::filesystem::path&) { e.executable = *e.appdir + "/usr/binx/merrow"; }},
      {"relative APPIMAGE", [](AppImageEnvironment& e, const std::filesystem::path&) { e.appimage = "Applications/merrow.AppImage"; }},
      {"APPIMAGE a link", [](AppImageEnvironment& e, const std::filesystem::path& d) { e.appimage = (d / "Applications" / "link.AppImage").string(); }},
      {"APPIMAGE without the mark", [](AppImageEnvironment& e, const std::filesystem::path& d) { e.appimage = (d / "Applications" / "plain-elf").string(); }},
      {"APPIMAGE too short", [](AppImageEnvironment& e, const std::filesystem::path& d) { e.appimage = (d / "Applications" / "short").string(); }},
  };
  for (const auto& [name, edit] : cases) {
    AppImageEnvironment e = env();
    edit(e, dir.path());
    EXPECT_FALSE(locate_appimage(e)) << name;
  }
  // The short file holds 4 bytes, so it ends before the mark. A link and a folder share one error
  // text.
  EXPECT_EQ(check_appimage_file(apps / "short").error().text, kEarlyEofText);
  EXPECT_EQ(check_appimage_file(apps / "plain-elf").error().text, kNotAppImageText);
  EXPECT_EQ(check_appimage_file(apps / "link.AppImage").error().text, kNotRegularAppImageText);
  EXPECT_EQ(check_appimage_file(apps).error().text, kNotRegularAppImageText);
}

TEST_F(AppImageTest, ReplacesTheFileKeepingItsPermissionBits) {
  // The set-user-ID bit is added to show that it does not pass to the new file: 04750 becomes
  // 0750, and the staged file's 0600 is not taken over either.
  ASSERT_EQ(::chmod(installed.c_str(), 04750), 0);
  const AppImageIdentity id = identity();
  auto r = install_staged_update(id, staged, release);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(slurp(installed), new_bytes);
  struct stat st {};
  ASSERT_EQ(::stat(installed.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(temp_files_in(apps), 0u);
  EXPECT_EQ(slurp(staged), new_bytes) << "the staged installer stays";
}

TEST_F(AppImageTest, RefusesWithoutTouchingTheInstalledFile) {
  struct Case {
    // A null prepare stands for a program that does not run from an AppImage; the loop then passes
    // no identity.
    const char* name;
    void (*prepare)(AppImageTest&, AppImageIdentity&);
    std::string_view error;
  };
  // The corrupted file differs from the real one in its last letter alone, so its size still
  // matches and the digest has to catch it.
  const Case cases[] = {
      {"no AppImage", nullptr, kRunAppImageText},
      {"staged file corrupted",
       [](AppImageTest& t, AppImageIdentity&) { put(t.staged, synthetic_appimage("new program 1.3.0, a little longes"), 0600); },
       kSavedInstallerFailedText},
      {"staged without the mark",
       [](AppImageTest& t, AppImageIdentity&) {
         // The release is rebuilt to fit these bytes, so size and digest agree and the missing
         // mark is the sole reason to refuse.
         t.new_bytes = synthetic_appimage("unmarked", false);
         put(t.staged, t.new_bytes, 0600);
         t.release = release_of(t.new_bytes);
       },
       kNotAppImageText},
      {"installed file touched",
       [](AppImageTest& t, AppImageIdentity&) {
         // Changes the modification time alone, to 1,000,000 seconds and 5 nanoseconds; UTIME_OMIT
         // leaves the access time as it was.
         const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 5}};
         ::utimensat(AT_FDCWD, t.installed.c_str(), times, 0);
       },
       kAppImageChangedText},
      {"installed file replaced",
       [](AppImageTest& t, AppImageIdentity&) {
         // Removed first, because put() on an existing file would rewrite it in place. The bytes
         // and mode are the same, yet it is another file.
         std::filesystem::remove(t.installed);
         put(t.installed, t.old_bytes, 0750);
       },
       kAppImageChangedText},
      {"installed file grown",
       [](AppImageTest& t, AppImageIdentity&) { std::ofstream(t.installed, std::ios::app) << "x"; }, kAppImageChangedText},
      {"installed path now a link",
       [](AppImageTest& t, AppImageIdentity&) {
         // The link leads to the very file that was recorded, so it is the link itself that gets
         // refused.
         std::filesystem::rename(t.installed, t.apps / "moved.AppImage");
         std::filesystem::create_symlink(t.apps / "moved.AppImage", t.installed);
       },
       kNotRegularAppImageText},
  };
  for (const auto& c : cases) {
    // GoogleTest calls SetUp once per test, so the loop restores the files itself. The bytes and
    // the release are reset too, since a case may have replaced them.
    SetUp();
    put(installed, old_bytes, 0750);
    new_bytes = synthetic_appimage("new program 1.3.0, a little longer");
    release = release_of(new_bytes);
    put(staged, new_bytes, 0600);
    // Taken before prepare runs, as a program records its file at start and the change comes
    // later.
    std::optional<AppImageIdentity> id = identity();
    if (c.prepare == nullptr) {
      id.reset();
    } else {
      c.prepare(*this, *id);
    }
    // Read after prepare, because some cases change the installed file themselves.
    const std::string before = slurp(installed);
    auto r = install_staged_update(id, staged, release);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text, c.error) << c.name;
    EXPECT_EQ(temp_files_in(apps), 0u) << c.name;
    EXPECT_EQ(slurp(installed), before) << c.name;
    // The last case leaves a link here; without this removal, put() in a further case would write
    // through it into the moved file.
    std::filesystem::remove(installed);
    std::filesystem::remove(apps / "moved.AppImage");
  }
}

TEST_F(AppImageTest, CopyThatFailsVerificationIsRemoved) {
  // The staged file no longer matches the record between the check and the copy.
  put(staged, synthetic_appimage("different"), 0600);
  // Calls the copying step directly. Through install_staged_update the same mismatch ends earlier,
  // with kSavedInstallerFailedText, and the copy's own verification would not be reached.
  auto r = install_staged_appimage(identity(), staged, release);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, kStagedCopyFailedText);
  EXPECT_EQ(slurp(installed), old_bytes);
  EXPECT_EQ(temp_files_in(apps), 0u);
}

TEST_F(AppImageTest, StagedFileRewrittenDuringInstallationNeverInstallsUnverifiedBytes) {
  // Another process flips one byte of the staged file back and forth while installations
  // run: each one either installs exactly the verified bytes or refuses.
  const std::string payload(8 << 20, 'g');
  new_bytes = synthetic_appimage(payload);
  release = release_of(new_bytes);
  put(staged, new_bytes, 0600);
  // The file has 8,388,624 bytes, so this is offset 4,194,312, well past the 16-byte header and
  // inside the run of g. The child swaps that byte between b and g.
  const std::size_t middle = new_bytes.size() / 2;
  auto scribbler = test::spawn_child("scribble", {staged.string(), std::to_string(middle), "b", "g"});
  char c = 0;
  // Waits for the child's byte before the first round starts.
  ASSERT_TRUE(scribbler.read_byte(c));
  int installed_count = 0;
  // A round may end either way, depending on timing, so the count is recorded and not checked.
  // What must hold is that the result is the whole verified file or the untouched old one.
  for (int round = 0; round < 12; ++round) {
    put(installed, old_bytes, 0750);
    auto r = install_staged_update(identity(), staged, release);
    if (r) {
      ++installed_count;
      EXPECT_EQ(test::sha256_hex_of(slurp(installed)), release.sha256) << "round " << round;
    } else {
      EXPECT_EQ(r.error().text, kSavedInstallerFailedText) << "round " << round;
      EXPECT_EQ(slurp(installed), old_bytes) << "round " << round;
    }
    EXPECT_EQ(temp_files_in(apps), 0u);
  }
  // The child must be gone before the staged file is written again, or it could spoil the last
  // installation.
  EXPECT_EQ(scribbler.wait(), 0);
  // Once the file holds the verified bytes again, the installation goes through.
  put(staged, new_bytes, 0600);
  put(installed, old_bytes, 0750);
  auto r = install_staged_update(identity(), staged, release);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(slurp(installed), new_bytes);
  RecordProperty("installed_while_rewritten", installed_count);
}

TEST_F(AppImageTest, SecondReplacementFailsAtOnce) {
  const AppImageIdentity id = identity();
  auto holder = test::spawn_child("hold-lock", {installed.string()});
  char c = 0;
  // The byte is awaited so that the installation meets a lock already taken.
  ASSERT_TRUE(holder.read_byte(c));
  auto r = install_staged_update(id, staged, release);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, kAppImageBusyText);
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_EQ(slurp(installed), old_bytes);
}

TEST_F(AppImageTest, PathWithoutFolderIsRefused) {
  AppImageIdentity id = identity();
  const auto cwd = std::filesystem::current_path();
  // The file can be found from this folder by its bare name, so the refusal comes from the missing
  // folder part and not from a missing file.
  std::filesystem::current_path(apps);
  id.path = "merrow.AppImage";
  auto r = install_staged_update(id, staged, release);
  // Restored before the assertion, which would leave the test at once; the working directory
  // belongs to the whole process.
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, kInvalidAppImageLocationText);
}

TEST_F(AppImageTest, RenameCommitsEvenWhenTheFolderFlushFails) {
  std::vector<std::string> lines;
  auto previous = set_update_log_sink([&](std::string_view l) { lines.emplace_back(l); });
  InstallOptions options;
  // Stands in for the flush of the folder after the rename. By then the new file is in place, so
  // the failure may be logged but must not turn the result into an error.
  options.sync_folder = [](const std::filesystem::path&) -> std::expected<void, int> { return std::unexpected(EIO); };
  auto r = install_staged_update(identity(), staged, release, options);
  // Restored before the assertions because the sink refers to the local vector.
  set_update_log_sink(std::move(previous));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(slurp(installed), new_bytes);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Input/output error"), std::string::npos) << lines[0];
}

// Runs the installation in a forked child that cannot write to the folder: a root child
// works from inside the folder (its ancestors are private to root) as uid 65534.
std::string install_in_child(const AppImageIdentity& id, const std::filesystem::path& folder,
                             const std::filesystem::path& staged, const Download& release) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    AppImageIdentity child_id = id;
    std::filesystem::path child_staged = staged;
    // Root is not held back by permission bits, so the child has to give up its rights. It changes
    // folder while it still can, and drops the group before the user, as afterwards it could no
    // longer change the group.
    if (::geteuid() == 0) {
      if (::chdir(folder.c_str()) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      // Reaches the file through the working directory, with no need to walk the private
      // ancestors. The path also keeps a folder part, without which the installation would be
      // refused for another reason.
      child_id.path = std::filesystem::path("/proc/self/cwd") / id.path.filename();
      child_staged = std::filesystem::path("/proc/self/cwd") / staged.filename();
    }
    auto r = install_staged_update(child_id, child_staged, release);
    const std::string text = r ? "ok" : r.error().text;
    // The child leaves with _exit, so the parent's test objects and exit handlers do not run a
    // second time in it.
    if (::write(pipe_fds[1], text.data(), text.size()) < 0) ::_exit(4);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buf[256];
  // Reads until the end of the pipe, which comes because the parent has closed its own write end.
  // A child that failed early gives an empty text and so fails the comparison.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

TEST_F(AppImageTest, ReadOnlyOrVanishedFolderFailsWithTheSystemsText) {
  // The staged copy sits beside the installed file so that the child reaches both.
  const auto beside = apps / staged.filename();
  put(beside, new_bytes, 0644);
  const AppImageIdentity id = identity();
  // The extra read bit for others lets the child open the installed file, so that the folder is
  // what stops it.
  ASSERT_EQ(::chmod(installed.c_str(), 0754), 0);
  const AppImageIdentity readable = identity();
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(apps.c_str(), 65534, 65534), 0);
  }
  // Without write permission no new file can be made in the folder, even by its owner.
  ASSERT_EQ(::chmod(apps.c_str(), 0555), 0);
  EXPECT_EQ(install_in_child(readable, apps, beside, release), "Permission denied");
  // Made writable again so that the folder can be emptied below.
  ASSERT_EQ(::chmod(apps.c_str(), 0755), 0);
  EXPECT_EQ(slurp(installed), old_bytes);
  EXPECT_EQ(temp_files_in(apps), 0u);
  (void)id;

  // The folder goes while the program runs: the recorded file is gone with it.
  std::filesystem::remove_all(apps);
  // The staged file lies in the cache folder and still exists, so the error is about the installed
  // one.
  auto r = install_staged_update(readable, staged, release);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "No such file or directory");
}

}  // namespace
}  // namespace update_core

namespace update_core {
namespace {

// Runs a program with extra environment entries; its standard output.
std::string run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& extra_env) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  // The pointers are collected after the strings are complete, because a growing vector would move
  // them and leave the pointers dangling.
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = program.string();
  std::vector<std::string> copy = args;
  std::vector<char*> argv{self.data()};
  for (auto& s : copy) argv.push_back(s.data());
  argv.push_back(nullptr);
  int fds[2];
  // Both ends close on exec, while the copy that dup2 puts on standard output stays open. The read
  // below therefore ends when the program does. If the program cannot be started, the output is
  // empty.
  if (::pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// The probe's bytes with the AppImage mark and the given version patched in.
std::string patched_probe(const std::string& version) {
  std::string bytes = slurp(UPDATE_CORE_APPIMAGE_PROBE);
  // The same offsets, 8 to 10, as in synthetic_appimage.
  bytes[8] = 'A';
  bytes[9] = 'I';
  bytes[10] = '\x02';
  // A replacement must be as long as the marker, as 0.2.0 is for 0.1.0; with 0.10.0 everything
  // behind it in the program would shift. A missing marker leaves the bytes unchanged, which the
  // test checks for the new version.
  const std::string marker = "UPDATE-PROBE-VERSION=0.1.0;";
  const std::size_t at = bytes.find(marker);
  if (at != std::string::npos) bytes.replace(at, marker.size(), "UPDATE-PROBE-VERSION=" + version + ";");
  return bytes;
}

TEST(AppImageEndToEnd, ProgramReplacesItsOwnAppImage) {
  scratch_dir::ScratchDir dir("update-e2e");
  const auto appdir = dir / "squashfs-root";
  std::filesystem::create_directories(appdir / "usr" / "bin");
  const auto inside = appdir / "usr" / "bin" / "merrow";
  // This copy plays the program inside the mounted image. It is the one that runs the
  // installation, while the file it replaces is the AppImage beside it.
  std::filesystem::copy_file(UPDATE_CORE_APPIMAGE_PROBE, inside);
  const auto appimage = dir / "merrow.AppImage";
  put(appimage, patched_probe("0.1.0"), 0755);
  const std::string next = patched_probe("0.2.0");
  ASSERT_NE(next.find("UPDATE-PROBE-VERSION=0.2.0;"), std::string::npos);
  const auto staged = dir / "merrow-0.2.0-linux-x64.AppImage";
  put(staged, next, 0600);
  // Shows that the patched file starts and prints its version, so the later 0.2.0 must come from
  // the replacement.
  ASSERT_EQ(run_program(appimage, {}, {}), "0.1.0\n");

  const std::vector<std::string> env = {"APPIMAGE=" + appimage.string(), "APPDIR=" + appdir.string()};
  EXPECT_EQ(run_program(inside, {"--install", staged.string(), std::to_string(next.size()), test::sha256_hex_of(next)}, env),
            "installed\n");
  EXPECT_EQ(run_program(appimage, {}, {}), "0.2.0\n");
  struct stat st {};
  ASSERT_EQ(::stat(appimage.c_str(), &st), 0);
  // The staged file had mode 0600; the result keeps the mode of the file it replaced and can still
  // be started.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Run from outside its AppImage it cannot update itself.
  EXPECT_EQ(run_program(inside, {"--install", staged.string(), std::to_string(next.size()), test::sha256_hex_of(next)}, {}),
            std::string(kRunAppImageText) + "\n");
}

}  // namespace
}  // namespace update_core
