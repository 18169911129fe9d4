/*
 * Checks how paths and web addresses are handed to desktop programs, without starting a real one.
 * Pure functions for the URI and the command line are tested directly. The remaining tests put
 * fake programs on PATH, call open_path or open_web_address, wait for the background workers with
 * wait_for_path_workers, and then read what the fakes recorded. That wait has to come before
 * reading a log, since the calls return before the handler is done. PATH and the current directory
 * belong to the whole process, so the fixture saves and restores them.
 */
#include "project-core/files/path_opener.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "scratch-dir/scratch_dir.hpp"

namespace project_core {
namespace {

namespace fs = std::filesystem;

// Fake "gdbus" and "xdg-open" first (and alone) on PATH. Each records its arguments, one
// per line, to <name>.log, and what each of its open descriptors refers to, to <name>.fds;
// it may first block reading a FIFO so the test can look at the process while the worker
// waits; then it exits with the given status.
class PathOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(bin);
    // Copied into a string, because the pointer from getenv may become invalid once setenv
    // replaces the variable.
    if (const char* path = std::getenv("PATH")) saved_path = path;
    ::setenv("PATH", bin.c_str(), 1);
  }
  void TearDown() override {
    // Comes first, so that no worker is still running a fake or looking at PATH while the
    // environment is put back and the scratch directory goes away.
    wait_for_path_workers();
    if (saved_path) ::setenv("PATH", saved_path->c_str(), 1);
    fs::current_path(saved_cwd);
  }

  // Writes a shell script whose steps run in order: the optional wait on the FIFO, the descriptor
  // list, the arguments, the exit. A log therefore exists once the fake has got past the wait,
  // even if it was given no arguments.
  void install_fake(const std::string& name, int exit_status, bool block_on_fifo = false) {
    const fs::path script = bin / name;
    const fs::path log = dir / (name + ".log");
    std::ofstream out(script);
    out << "#!/bin/sh\n";
    if (block_on_fifo) {
      const fs::path fifo = dir / (name + ".fifo");
      ::mkfifo(fifo.c_str(), 0600);
      out << "read line < '" << fifo.native() << "'\n";
    }
    // PATH holds only the fakes during a test, so readlink needs the system directories for this
    // one command.
    out << "for f in /proc/$$/fd/*; do PATH=/usr/bin:/bin readlink \"$f\"; done > '" << (dir / (name + ".fds")).native() << "'\n"
        << ": > '" << log.native() << "'\n"
        << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log.native() << "'; done\n"
        << "exit " << exit_status << "\n";
    // Must be closed before the script is started: this flushes the text, and Linux refuses to
    // execute a file that is still open for writing.
    out.close();
    fs::permissions(script, fs::perms::owner_all);
  }

  // Returns nullopt when the file does not exist, which tests use as proof that the fake never
  // ran; an empty list means it ran without arguments.
  std::optional<std::vector<std::string>> recorded(const std::string& name, const char* what = ".log") {
    std::ifstream in(dir / (name + what));
    if (!in) return std::nullopt;
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
  }

  // Opens the fake's FIFO (which waits until the fake reads it), returns the OS thread names
  // of this process at that moment, then lets the fake go on.
  std::vector<std::string> thread_names_while_blocked(const std::string& name) {
    // Opening a FIFO for writing blocks until a reader has it open, so from here on the fake is
    // known to be running and stuck in its read.
    int fd = ::open((dir / (name + ".fifo")).c_str(), O_WRONLY);
    std::vector<std::string> names;
    // Linux lists each thread of the process as a directory here, with its name in comm.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string line;
      std::getline(comm, line);
      names.push_back(line);
    }
    (void)!::write(fd, "\n", 1);
    ::close(fd);
    return names;
  }

  // The URI is placed in single quotes inside a GVariant array, so a raw quote in a path would end
  // the string early; file_uri avoids that by writing it as %27. The last argument is an empty
  // string and must still be passed.
  static std::vector<std::string> gdbus_arguments(const std::string& uri) {
    return {"call",
            "--session",
            "--dest",
            "org.freedesktop.FileManager1",
            "--object-path",
            "/org/freedesktop/FileManager1",
            "--method",
            "org.freedesktop.FileManager1.ShowItems",
            "['" + uri + "']",
            ""};
  }

  scratch_dir::ScratchDir scratch;
  // Members are initialised in declaration order, so dir and bin rely on scratch standing above
  // them. The working directory is likewise captured before a test body can change it.
  fs::path dir = scratch.path();
  fs::path bin = dir / "bin";
  fs::path saved_cwd = fs::current_path();
  std::optional<std::string> saved_path;
};

TEST(FileUriTest, EncodesEveryByteOutsideTheUnreservedSetAsUpperCaseHex) {
  struct Case {
    const char* path;
    const char* uri;
  };
  // Letters, digits, - _ . ~ and the slash stay as they are. Other bytes are encoded one by one,
  // so é, two bytes in UTF-8, becomes %C3%A9, and a literal % becomes %25.
  for (const Case& c : {
           Case{"/home/me/take 1.wav", "file:///home/me/take%201.wav"},
           Case{"/it's/\"q\"", "file:///it%27s/%22q%22"},
           Case{"/caf\xC3\xA9/\xE6\xAD\x8C.mid", "file:///caf%C3%A9/%E6%AD%8C.mid"},
           Case{"/A-Z_a.z~0/9", "file:///A-Z_a.z~0/9"},
           Case{"/100%/a+b,c;d#e?f", "file:///100%25/a%2Bb%2Cc%3Bd%23e%3Ff"},
       }) {
    EXPECT_EQ(file_uri(c.path), c.uri) << c.path;
  }
}

TEST(OpenerCommandTest, OpensThePathOrItsParentFolder) {
  struct Case {
    const char* path;
    PathOpenMode mode;
    const char* argument;
  };
  // The trailing slash in /a/b/ is ignored, giving /a. Plain parent_path() would return /a/b
  // there.
  for (const Case& c : {Case{"/a/b/c.txt", PathOpenMode::Open, "/a/b/c.txt"},
                        Case{"/a/b/c.txt", PathOpenMode::Reveal, "/a/b"},
                        Case{"/a/b/", PathOpenMode::Reveal, "/a"},
                        Case{"/a", PathOpenMode::Reveal, "/"}}) {
    auto command = opener_command({c.path, c.mode});
    ASSERT_TRUE(command) << c.path;
    EXPECT_EQ(command->program, "xdg-open");
    EXPECT_THAT(command->arguments, ::testing::ElementsAre(c.argument)) << c.path;
  }
  auto root = opener_command({"/", PathOpenMode::Reveal});
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().kind, IoErrorKind::InvalidInput);
  EXPECT_EQ(root.error().display(), "file has no parent directory");
  // A relative path could begin with '-' and reach the handler as an option.
  for (const Case& c : {Case{"-n", PathOpenMode::Open, ""}, Case{"--help/x", PathOpenMode::Reveal, ""},
                        Case{"a/b", PathOpenMode::Open, ""}}) {
    auto relative = opener_command({c.path, c.mode});
    ASSERT_FALSE(relative) << c.path;
    EXPECT_EQ(relative.error().kind, IoErrorKind::InvalidInput);
    EXPECT_EQ(relative.error().display(), "path is not absolute");
  }
}

TEST_F(PathOpenerTest, RevealHandsGdbusOnePercentEncodedUri) {
  install_fake("gdbus", 0);
  install_fake("xdg-open", 0);
  fs::create_directory(dir / "songs");
  const fs::path file = dir / "songs" / "it's a \xC3\xB1.wav";
  ASSERT_TRUE(open_path({file, PathOpenMode::Reveal}));
  wait_for_path_workers();

  // The scratch path is inserted unencoded, so this expectation holds only while that path has no
  // characters that need encoding.
  const std::string uri = "file://" + dir.native() + "/songs/it%27s%20a%20%C3%B1.wav";
  auto args = recorded("gdbus");
  ASSERT_TRUE(args);
  EXPECT_THAT(*args, ::testing::ElementsAreArray(gdbus_arguments(uri)));
  // Once gdbus succeeds, the fallback must not open a second window.
  EXPECT_FALSE(recorded("xdg-open"));
}

TEST_F(PathOpenerTest, RevealOfARelativePathFallsBackToXdgOpenOfTheAbsoluteParent) {
  install_fake("gdbus", 1);  // no file manager on the bus
  install_fake("xdg-open", 0);
  fs::create_directory(dir / "songs");
  fs::current_path(dir);
  ASSERT_TRUE(open_path({"songs/take.wav", PathOpenMode::Reveal}));
  fs::current_path(saved_cwd);  // the worker must not depend on the directory any more
  wait_for_path_workers();

  auto gdbus = recorded("gdbus");
  ASSERT_TRUE(gdbus);
  EXPECT_THAT(*gdbus, ::testing::ElementsAreArray(
                          gdbus_arguments("file://" + dir.native() + "/songs/take.wav")));
  auto opener = recorded("xdg-open");
  ASSERT_TRUE(opener);
  EXPECT_THAT(*opener, ::testing::ElementsAre((dir / "songs").native()));
}

TEST_F(PathOpenerTest, RevealWithoutGdbusOpensTheParentFolder) {
  install_fake("xdg-open", 0);
  // The folder is never created, so opening does not depend on the path existing. The space also
  // shows that the folder arrives as a single argument.
  ASSERT_TRUE(open_path({dir / "a b" / "c.wav", PathOpenMode::Reveal}));
  wait_for_path_workers();
  auto opener = recorded("xdg-open");
  ASSERT_TRUE(opener);
  EXPECT_THAT(*opener, ::testing::ElementsAre((dir / "a b").native()));
}

TEST_F(PathOpenerTest, OpenStartsXdgOpenWithTheAbsolutePath) {
  install_fake("xdg-open", 3);  // the handler's exit status is of no interest
  fs::current_path(dir);
  ASSERT_TRUE(open_path({"notes.txt", PathOpenMode::Open}));
  wait_for_path_workers();
  auto opener = recorded("xdg-open");
  ASSERT_TRUE(opener);
  EXPECT_THAT(*opener, ::testing::ElementsAre((dir / "notes.txt").native()));
}

TEST_F(PathOpenerTest, APathBeginningWithADashReachesTheHandlerAbsolute) {
  install_fake("xdg-open", 0);
  fs::current_path(dir);
  // Made absolute before it is passed on, so the handler sees a path starting with a slash and
  // cannot read it as an option.
  ASSERT_TRUE(open_path({"--help", PathOpenMode::Open}));
  wait_for_path_workers();
  auto opener = recorded("xdg-open");
  ASSERT_TRUE(opener);
  EXPECT_THAT(*opener, ::testing::ElementsAre((dir / "--help").native()));
}

TEST_F(PathOpenerTest, WebAddressesOfHttpOrHttpsAloneReachTheHandler) {
  install_fake("xdg-open", 0);
  // The last address holds a space, quotes and $(z), and must still arrive as one unchanged
  // argument, which would fail if a shell interpreted it.
  for (const char* address : {"https://example.org/a?b=c&d", "http://example.org", "https://x y'\"$(z)"}) {
    ASSERT_TRUE(open_web_address(address)) << address;
    wait_for_path_workers();
    auto opener = recorded("xdg-open");
    ASSERT_TRUE(opener) << address;
    EXPECT_THAT(*opener, ::testing::ElementsAre(address));
  }
  // The accepted addresses left a log behind. Without removing it, the final check could not show
  // that the refused ones started nothing.
  fs::remove(dir / "xdg-open.log");
  using namespace std::string_view_literals;
  // The sv literals keep the full length of the last entry, which has a NUL inside; as a C string
  // it would end there and look like a valid address. The scheme match is case-sensitive and has
  // to begin at the first character.
  for (const std::string_view address : {"-https://example.org"sv, "--help"sv, ""sv, "file:///etc/passwd"sv,
                                         "HTTPS://EXAMPLE.ORG"sv, " https://example.org"sv, "https:"sv,
                                         "https://example.org\0--help"sv}) {
    auto refused = open_web_address(address);
    ASSERT_FALSE(refused) << address;
    EXPECT_EQ(refused.error().kind, IoErrorKind::InvalidInput);
    EXPECT_EQ(refused.error().display(), "not a web address");
  }
  wait_for_path_workers();
  EXPECT_FALSE(recorded("xdg-open"));
}

// Descriptors opened without O_CLOEXEC (as a library might) stay out of the handlers.
TEST_F(PathOpenerTest, HandlersInheritNoDescriptorButTheStandardStreams) {
  install_fake("gdbus", 1);
  install_fake("xdg-open", 0);
  const fs::path marker = dir / "held-open";
  std::ofstream(marker) << "x";
  const int low = ::open(marker.c_str(), O_RDONLY);
  ASSERT_GE(low, 3);
  // dup2 leaves close-on-exec unset on the copy. The high number checks that descriptors far above
  // the low range are kept out as well.
  const int high = ::dup2(low, 900);
  ASSERT_EQ(high, 900);
  // Deletes the list after checking it, so the next check of the same fake cannot pass on an old
  // recording. A failed ASSERT in here leaves only the lambda, not the test.
  const auto check = [&](const char* name) {
    auto targets = recorded(name, ".fds");
    ASSERT_TRUE(targets) << name;
    EXPECT_THAT(*targets, ::testing::Not(::testing::Contains(marker.native()))) << name;
    EXPECT_GE(targets->size(), 3u) << name;  // the standard streams stay
    fs::remove(dir / (std::string(name) + ".fds"));
  };
  ASSERT_TRUE(open_path({dir / "a.wav", PathOpenMode::Open}));
  wait_for_path_workers();
  check("xdg-open");
  ASSERT_TRUE(open_web_address("https://example.org"));
  wait_for_path_workers();
  check("xdg-open");
  ASSERT_TRUE(open_path({dir / "a.wav", PathOpenMode::Reveal}));  // gdbus fails, then the parent opens
  wait_for_path_workers();
  check("gdbus");
  check("xdg-open");
  ::close(high);
  ::close(low);
}

TEST_F(PathOpenerTest, SynchronousFailuresReachTheCaller) {
  // Nothing on PATH: opening reports the start error of xdg-open.
  auto missing = open_path({dir / "x.txt", PathOpenMode::Open});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
  EXPECT_EQ(missing.error().display(), "No such file or directory");

  // Both fakes are installed so that their missing logs below prove that nothing was started,
  // rather than that nothing could be found.
  install_fake("gdbus", 0);
  install_fake("xdg-open", 0);
  auto root = open_path({"/", PathOpenMode::Reveal});
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().display(), "file has no parent directory");
  auto empty = open_path({"", PathOpenMode::Open});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "cannot make an empty path absolute");
  wait_for_path_workers();
  EXPECT_FALSE(recorded("gdbus"));
  EXPECT_FALSE(recorded("xdg-open"));
}

TEST_F(PathOpenerTest, WorkersCarryTheirTruncatedThreadNames) {
  // Blocking the fakes keeps the worker alive and waiting while its thread name is read. gdbus
  // exits with 1 so that the xdg-open stage follows.
  install_fake("gdbus", 1, /*block_on_fifo=*/true);
  install_fake("xdg-open", 0, /*block_on_fifo=*/true);
  ASSERT_TRUE(open_path({dir / "v.wav", PathOpenMode::Reveal}));
  // Linux keeps at most 15 characters of a thread name, and both expected names are exactly that
  // long.
  EXPECT_THAT(thread_names_while_blocked("gdbus"), ::testing::Contains("desktop-path-re"));
  EXPECT_THAT(thread_names_while_blocked("xdg-open"), ::testing::Contains("desktop-path-op"));
  wait_for_path_workers();
  EXPECT_TRUE(recorded("xdg-open"));
}

}  // namespace
}  // namespace project_core
