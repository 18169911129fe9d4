/*
 * Checks the functions that write a file under a temporary name beside its destination and then
 * publish it in one step. Most tests run in a scratch directory, make an output succeed, fail, be
 * cancelled or lose a race, and then look at the destination and at what is left in the directory.
 * Forked children are used where a file size limit or a killed writer is needed, because neither
 * can be tried in the test process itself. The last tests cover how errno values and error codes
 * become an IoError.
 */
#include "project-core/files/atomic_output.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "../src/files/file_ops.hpp"
#include "scratch-dir/scratch_dir.hpp"

namespace project_core::atomic_output_test {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so tests compare with non-empty text or
// check existence separately.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, std::string_view text) {
  // The stream is a temporary that closes at the end of this statement, so the bytes are in the
  // file when the helper returns.
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Every ".output-*.part" file in dir.
std::vector<std::string> leftovers(const fs::path& dir) {
  // Looks at the directory itself, not at its subdirectories.
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".output-") && name.ends_with(".part")) found.push_back(name);
  }
  return found;
}

// Each test gets its own fixture object, so cancelling `token` in one test does not reach another.
// `dir` is taken from `scratch` and must stay declared after it.
class AtomicOutputTest : public ::testing::Test {
 protected:
  scratch_dir::ScratchDir scratch;
  fs::path dir = scratch.path();
  sync_core::CancelToken token = sync_core::cancel_token_new();
};

TEST_F(AtomicOutputTest, PublishesBytesWithMode0600AndLeavesNothingBehind) {
  const fs::path dest = dir / "take.mid";
  // The explicit length keeps the zero bytes, which would otherwise end the string after "MThd".
  // The literal has 14 characters, so 15 also takes in its terminating zero.
  const std::string payload("MThd\0\0\0\6 bytes", 15);
  ASSERT_TRUE(write_bytes_atomic(dest, bytes_of(payload), false, token));
  EXPECT_EQ(read_file(dest), payload);
  struct stat st {};
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  // The mask 07777 keeps the set-id and sticky bits in the comparison, so these must be clear too.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_THAT(leftovers(dir), ::testing::IsEmpty());
}

TEST_F(AtomicOutputTest, TemporaryFileIsNamedBesideTheDestinationAndRemovedWhenDropped) {
  const fs::path dest = dir / "out.wav";
  fs::path temporary;
  {
    // The output lives only in this block and is not persisted, so leaving the block is what has
    // to remove the temporary.
    auto out = create_atomic_output(dest, false);
    ASSERT_TRUE(out) << out.error().display();
    temporary = out->temporary_path();
    EXPECT_EQ(temporary.parent_path(), dir);
    // regex_match must cover the whole name, so exactly six letters or digits are accepted.
    EXPECT_TRUE(std::regex_match(temporary.filename().string(),
                                 std::regex(R"(\.output-[A-Za-z0-9]{6}\.part)")));
    EXPECT_TRUE(fs::exists(temporary));
    ASSERT_TRUE(out->write_all(std::string_view("half")));
  }
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(AtomicOutputTest, RelativeDestinationIsMadeAbsoluteAgainstTheCurrentDirectory) {
  // "rel" has to exist, because the kernel resolves "rel/.." through it when the file is opened.
  fs::create_directory(dir / "rel");
  const fs::path before = fs::current_path();
  // The working directory belongs to the whole process. It is put back before the first assertion,
  // so a failure here cannot disturb later tests.
  fs::current_path(dir);
  auto out = create_atomic_output("rel/../song.json", false);
  fs::current_path(before);  // a later cwd change must not move the output
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->destination(), dir / "rel/../song.json");  // not normalised, not resolved
  // Paths compare by their text, so "rel/.." differs from `dir` even though both name the same
  // directory.
  EXPECT_EQ(out->temporary_path().parent_path(), dir / "rel/..");
  ASSERT_TRUE(persist_atomic_output(std::move(*out)));
  EXPECT_TRUE(fs::exists(dir / "song.json"));
}

TEST_F(AtomicOutputTest, DestinationChecksRefuseWithTheRightKind) {
  write_file(dir / "existing", "old");
  // A link whose target is missing still occupies its name. A check that follows links would call
  // the destination free.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  write_file(dir / "readonly", "ro");
  // A rename over this file would succeed, since it needs write permission on the directory and
  // not on the file. The refusal expected below therefore has to come from a check of the file
  // itself.
  fs::permissions(dir / "readonly", fs::perms::owner_read | fs::perms::group_read);
  fs::create_directory(dir / "folder");
  fs::create_directory(dir / "locked");
  // The directory can be listed and entered, but no file can be created in it. Permission bits do
  // not stop root, so this case counts on an ordinary user.
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);

  struct Case {
    const char* name;
    bool replace;
    IoErrorKind kind;
    const char* text;
  };
  const Case cases[] = {
      {"existing", false, IoErrorKind::AlreadyExists, "File exists"},
      {"dangling", false, IoErrorKind::AlreadyExists, "File exists"},
      {"readonly", true, IoErrorKind::PermissionDenied, "Permission denied"},
      {"folder", true, IoErrorKind::IsADirectory, "Is a directory"},
      {"locked/new", true, IoErrorKind::PermissionDenied, "Permission denied"},
      {"locked/new", false, IoErrorKind::PermissionDenied, "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.replace ? " replace" : " no-replace"));
    // Each case goes through both entry points: creating an output and the one-call writer. Both
    // must give the same text, the second wrapped as an Io output error.
    auto out = create_atomic_output(dir / c.name, c.replace);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, c.kind);
    EXPECT_EQ(out.error().display(), c.text);
    auto written = write_bytes_atomic(dir / c.name, bytes_of("new"), c.replace, token);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, OutputErrorKind::Io);
    EXPECT_EQ(written.error().display(), c.text);
  }
  // A refusal must leave what was there untouched: the old bytes, the link itself and no temporary
  // in either directory.
  EXPECT_EQ(read_file(dir / "existing"), "old");
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_THAT(leftovers(dir), ::testing::IsEmpty());
  EXPECT_THAT(leftovers(dir / "locked"), ::testing::IsEmpty());
}

TEST_F(AtomicOutputTest, ReplaceExistingOverwritesAndNoReplaceKeepsTheOldFile) {
  const fs::path dest = dir / "mix.wav";
  write_file(dest, "old content");
  // The export writer replaces an existing file, while the MIDI writer below refuses one.
  ASSERT_TRUE(write_export_bytes_atomic(dest, bytes_of("new"), token));
  EXPECT_EQ(read_file(dest), "new");

  auto refused = write_midi_file_atomic(dest, bytes_of("newer"), token);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().io.kind, IoErrorKind::AlreadyExists);
  EXPECT_EQ(read_file(dest), "new");
  EXPECT_THAT(leftovers(dir), ::testing::IsEmpty());
}

TEST_F(AtomicOutputTest, DestinationAppearingBeforePublishingFailsTheNoReplaceOutput) {
  const fs::path dest = dir / "race.mid";
  // Both outputs are created while the destination is still free, so neither is refused here. The
  // second one can only be stopped at the moment of publishing.
  auto first = create_atomic_output(dest, false);
  auto second = create_atomic_output(dest, false);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->temporary_path(), second->temporary_path());
  ASSERT_TRUE(first->write_all(std::string_view("first")));
  ASSERT_TRUE(second->write_all(std::string_view("second")));
  ASSERT_TRUE(persist_atomic_output(std::move(*first)));
  // Both temporaries were complete, so what decides is which was published first. The loser's
  // temporary must be gone as well, as the last check shows.
  auto lost = persist_atomic_output(std::move(*second));
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind, IoErrorKind::AlreadyExists);
  EXPECT_EQ(read_file(dest), "first");
  EXPECT_THAT(leftovers(dir), ::testing::IsEmpty());
}

TEST_F(AtomicOutputTest, LinkFallbackPublishesOnceAndRefusesAnExistingDestination) {
  write_file(dir / "a.part", "A");
  write_file(dir / "b.part", "B");
  // Calls the publishing step directly. On success the source name disappears and the destination
  // holds its bytes.
  ASSERT_TRUE(detail::rename_no_replace(dir / "a.part", dir / "dest", false));
  EXPECT_FALSE(fs::exists(dir / "a.part"));
  EXPECT_EQ(read_file(dir / "dest"), "A");

  // On refusal both files stay as they were, including the source.
  auto refused = detail::rename_no_replace(dir / "b.part", dir / "dest", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, IoErrorKind::AlreadyExists);
  EXPECT_EQ(read_file(dir / "dest"), "A");
  EXPECT_TRUE(fs::exists(dir / "b.part"));  // the caller removes it
}

TEST_F(AtomicOutputTest, EmptyPathIsRefusedWithItsText) {
  auto out = create_atomic_output("", false);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, IoErrorKind::InvalidInput);
  EXPECT_EQ(out.error().display(), "cannot make an empty path absolute");
  // The same refusal is expected with replacing allowed, so the flag makes no difference to an
  // empty path.
  auto written = write_bytes_atomic("", bytes_of("x"), true, token);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(), "cannot make an empty path absolute");
}

TEST_F(AtomicOutputTest, CancelBeforeCreatingTouchesNothing) {
  // Cancelled before either call, so both must stop without leaving so much as a temporary in the
  // directory.
  sync_core::cancel(token);
  const fs::path dest = dir / "never.json";
  auto json = write_json_file_atomic(dest, "{}", token);
  auto bytes = write_bytes_atomic(dest, bytes_of("x"), true, token);
  for (const auto& result : {json, bytes}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, OutputErrorKind::Cancelled);
    EXPECT_EQ(result.error().display(), "operation cancelled");
  }
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(AtomicOutputTest, CancelDuringWritingDropsTheOutput) {
  const fs::path dest = dir / "report.json";
  auto result = write_json_file_atomic(
      dest,
      [&](const JsonEmit& emit) -> std::expected<void, std::string> {
        emit("{\"ok\":");
        sync_core::cancel(token);  // arrives while the value is being written
        emit("true}");
        return {};
      },
      token);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "operation cancelled");
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(AtomicOutputTest, JsonWriterAppendsOneLineFeedAcrossBufferBoundaries) {
  // 3 x 5000 bytes: crosses the 8 KiB buffer twice, once with a piece larger than it.
  std::string expected;
  auto result = write_json_file_atomic(
      dir / "big.json",
      [&](const JsonEmit& emit) -> std::expected<void, std::string> {
        for (char c : {'a', 'b', 'c'}) {
          // 4998 letters and two quotes make 5000 bytes, so the pieces end at offsets 5000, 10000
          // and 15000.
          std::string piece = "\"" + std::string(4998, c) + "\"";
          expected += piece;
          // A false result from emit means that the callback should stop.
          if (!emit(piece)) return std::unexpected(std::string("stopped"));
        }
        std::string huge(20000, ' ');
        expected += huge;
        if (!emit(huge)) return std::unexpected(std::string("stopped"));
        return {};
      },
      token);
  ASSERT_TRUE(result) << result.error().display();
  // All 35000 bytes must arrive in order with a single line feed at the end, not one per piece or
  // per flush.
  EXPECT_EQ(read_file(dir / "big.json"), expected + "\n");

  // The overload that takes finished text adds the line feed too.
  ASSERT_TRUE(write_json_file_atomic(dir / "small.json", R"({"a":1})", token));
  EXPECT_EQ(read_file(dir / "small.json"), "{\"a\":1}\n");
}

TEST_F(AtomicOutputTest, SerializerFailureIsTheJsonErrorAndLeavesNothing) {
  auto result = write_json_file_atomic(
      dir / "bad.json",
      [](const JsonEmit& emit) -> std::expected<void, std::string> {
        // Some output is already emitted when the callback fails, so this also shows that a
        // half-written file is not published.
        emit("{\"x\":");
        return std::unexpected(std::string("float must be finite"));
      },
      token);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, OutputErrorKind::Json);
  // The callback's own string becomes the error text unchanged.
  EXPECT_EQ(result.error().display(), "float must be finite");
  EXPECT_TRUE(fs::is_empty(dir));
}

// Runs `body` in a child limited to `limit` bytes per file (SIGXFSZ ignored, so writes past
// the limit fail with EFBIG) and returns what the child reported on a pipe.
std::string in_size_limited_child(rlim_t limit, const std::function<std::string()>& body) {
  // The pipe carries the child's report. After the fork the child has its own copy of memory, so
  // variables that `body` changes, or expectations that fail inside it, would not be seen by the
  // parent.
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  // The limit is set after the fork, because it applies to a whole process and a lowered hard
  // limit cannot be raised again without privilege. The child ends with _exit, so it does not run
  // the rest of the tests or flush copied stdio buffers.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit rl{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &rl);
    std::string report = body();
    (void)!::write(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent has closed its write end, so reading stops when the child's end closes. Reading
  // before waitpid also keeps a long report from blocking the child on a full pipe.
  std::string report;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return report;
}

TEST_F(AtomicOutputTest, FailedWriteLeavesTheDestinationByteIdentical) {
  const fs::path dest = dir / "keep.bin";
  const std::string original = "original bytes that must survive\n";
  write_file(dest, original);
  // 64 KiB is sixteen times the limit of 4096 bytes set below, so the write cannot complete.
  const std::vector<std::uint8_t> big(64 * 1024, 0x5a);

  // Replacing is allowed here, so the old bytes survive only because the failed output is not
  // published.
  std::string bytes_report = in_size_limited_child(4096, [&] {
    auto r = write_bytes_atomic(dest, big, true, sync_core::cancel_token_new());
    if (r) return std::string("published");
    return std::string(r.error().kind == OutputErrorKind::Io ? "io: " : "other: ") +
           r.error().display();
  });
  EXPECT_EQ(bytes_report, "io: File too large");

  const fs::path json_dest = dir / "report.json";
  std::string json_report = in_size_limited_child(4096, [&] {
    // 20002 bytes, more than both the file size limit and the 8 KiB buffer.
    std::string text = "\"" + std::string(20000, 'x') + "\"";
    auto r = write_json_file_atomic(json_dest, text, sync_core::cancel_token_new());
    if (r) return std::string("published");
    return std::string(r.error().kind == OutputErrorKind::Json ? "json: " : "other: ") +
           r.error().display();
  });
  // The same system error counts as Json when it comes through the JSON writer, but as Io from the
  // byte writer above.
  EXPECT_EQ(json_report, "json: File too large");

  EXPECT_EQ(read_file(dest), original);
  EXPECT_FALSE(fs::exists(json_dest));
  EXPECT_THAT(leftovers(dir), ::testing::IsEmpty());
}

// ---- permissions ----

// Sets the umask for one scope.
class UmaskScope {
 public:
  // umask() returns the previous mask, which the destructor puts back. The mask belongs to the
  // whole process, so files created by other threads during the scope are affected too.
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t old_;
};

mode_t mode_of(const fs::path& path) {
  // Zeroed first, so a failed stat reports the failure and then returns mode 0.
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(AtomicOutputTest, SharedOutputsTakeTheUmaskAndPrivateOnesStay0600) {
  using Write = std::expected<void, OutputError> (*)(const fs::path&, const sync_core::CancelToken&);
  struct Writer {
    const char* name;
    Write write;
    bool shared;
  };
  // Static because the lambdas below become plain function pointers and so cannot capture
  // anything; a static variable needs no capture.
  static const std::vector<std::uint8_t> payload = bytes_of("bytes");
  const Writer writers[] = {
      {"private bytes", [](const fs::path& p, const sync_core::CancelToken& t) { return write_bytes_atomic(p, payload, true, t); }, false},
      {"private json", [](const fs::path& p, const sync_core::CancelToken& t) { return write_json_file_atomic(p, "{}", t); }, false},
      {"shared bytes",
       [](const fs::path& p, const sync_core::CancelToken& t) { return write_bytes_atomic(p, payload, true, t, OutputAccess::Shared); },
       true},
      {"shared json",
       [](const fs::path& p, const sync_core::CancelToken& t) { return write_json_file_atomic(p, "{}", t, OutputAccess::Shared); },
       true},
      {"midi export", [](const fs::path& p, const sync_core::CancelToken& t) { return write_midi_file_atomic(p, payload, t); }, true},
      {"overwriting export", [](const fs::path& p, const sync_core::CancelToken& t) { return write_export_bytes_atomic(p, payload, t); }, true},
  };
  // For shared outputs these masks give 0644, 0600, 0664 and 0666. Under 077 shared and private
  // outputs look alike, so the other masks are what tell them apart.
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}, mode_t{0}}) {
    for (const Writer& w : writers) {
      // Every pair of writer and mask gets a destination of its own, which the MIDI writer needs
      // because it refuses an existing file. The mask is printed in decimal, so 022 ends the name
      // as 18.
      const fs::path dest = dir / (std::string(w.name) + "-" + std::to_string(mask));
      {
        UmaskScope scope(mask);
        ASSERT_TRUE(w.write(dest, token)) << w.name;
      }
      EXPECT_EQ(mode_of(dest), w.shared ? (0666 & ~mask) : 0600u) << w.name << " under umask 0" << std::oct << mask;
    }
  }
  // Replacing a private file with a shared output gives the new file the usual mode too.
  const fs::path replaced = dir / "replaced.bin";
  write_file(replaced, "old");
  ::chmod(replaced.c_str(), 0600);
  {
    UmaskScope scope(022);
    // The old file is 0600, so a result of 0644 shows that the mode comes from the umask and not
    // from the file being replaced.
    ASSERT_TRUE(write_export_bytes_atomic(replaced, payload, token));
  }
  EXPECT_EQ(mode_of(replaced), 0644u);
  EXPECT_THAT(leftovers(dir), ::testing::IsEmpty());
}

// ---- abandoned temporaries ----

void tag(const fs::path& file, std::string_view destination_name) {
  // Stores the name without a terminating zero. The file system must support user extended
  // attributes. A failed ASSERT leaves only this helper, and the calling test goes on.
  ASSERT_EQ(::setxattr(file.c_str(), "user.atomic-output.for", destination_name.data(), destination_name.size(), 0), 0)
      << std::strerror(errno);
}

TEST_F(AtomicOutputTest, OnlyAbandonedTemporariesOfTheDestinationAreRemoved) {
  const fs::path dest = dir / "song.merrow";
  struct Case {
    const char* what;
    std::string name;
    std::string tag;  // empty: untagged
    bool removed;
  };
  // The first two rows have both a name of the right form and the exact destination name as tag.
  // Each later row breaks just one of these conditions and must stay.
  const Case cases[] = {
      {"abandoned, tagged for the destination", ".output-Ab3dE9.part", "song.merrow", true},
      {"a second one", ".output-zzzzzz.part", "song.merrow", true},
      {"tagged for another destination", ".output-Q1w2E3.part", "other.merrow", false},
      {"untagged (not written by us)", ".output-R4t5Y6.part", "", false},
      {"tag of a longer name", ".output-U7i8O9.part", "song.merrow.bak", false},
      {"five random characters", ".output-abcde.part", "song.merrow", false},
      {"seven random characters", ".output-abcdefg.part", "song.merrow", false},
      {"a character outside the alphabet", ".output-abc-de.part", "song.merrow", false},
      {"another suffix", ".output-abcdef.partial", "song.merrow", false},
      {"a prefix before ours", "x.output-abcdef.part", "song.merrow", false},
  };
  for (const Case& c : cases) {
    write_file(dir / c.name, "half a project");
    // The untagged row gets no attribute at all, which is different from an empty one.
    if (!c.tag.empty()) tag(dir / c.name, c.tag);
  }
  // A link of our form to a tagged file: neither the link nor its target goes.
  write_file(dir / "target", "t");
  tag(dir / "target", "song.merrow");
  // Followed, this link would lead to a regular file with the right tag, so the cleaner must judge
  // the link itself.
  fs::create_symlink(dir / "target", dir / ".output-L1nk00.part");
  // A directory of our form.
  fs::create_directory(dir / ".output-D1r000.part");

  // The two are the rows marked `removed`; the link and the directory must not be counted.
  EXPECT_EQ(remove_abandoned_outputs(dest), 2u);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.what;
  EXPECT_TRUE(fs::is_symlink(dir / ".output-L1nk00.part"));
  EXPECT_TRUE(fs::exists(dir / "target"));
  EXPECT_TRUE(fs::is_directory(dir / ".output-D1r000.part"));

  // A leftover held by a live holder (here another open file of this process) stays.
  write_file(dir / ".output-H0ld00.part", "held");
  tag(dir / ".output-H0ld00.part", "song.merrow");
  {
    const int held = ::open((dir / ".output-H0ld00.part").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // A flock lock belongs to the open file and not to the process, so a second open of the same
    // file conflicts with it even within this process.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_EQ(remove_abandoned_outputs(dest), 0u);
    EXPECT_TRUE(fs::exists(dir / ".output-H0ld00.part"));
    ::close(held);
  }
  // Closing the descriptor released the lock. Nothing else about the file changed, so the lock
  // alone had kept it.
  EXPECT_EQ(remove_abandoned_outputs(dest), 1u);
  EXPECT_FALSE(fs::exists(dir / ".output-H0ld00.part"));
  // A missing folder counts as nothing to remove.
  EXPECT_EQ(remove_abandoned_outputs(dir / "missing-folder" / "x"), 0u);
}

TEST_F(AtomicOutputTest, KilledWritersTemporaryGoesWithTheNextOutputALiveOneStays) {
  const fs::path dest = dir / "song.merrow";
  // A writer in another process, stopped mid-write until it is killed.
  int ready[2];
  // The writer sends one byte once its temporary exists and holds data, so the parent need not
  // guess how long to wait.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::close(ready[0]);
    auto out = create_atomic_output(dest, true, OutputAccess::Shared);
    // Leaving here closes the pipe without a byte. The parent's read then returns 0 and its
    // assertion fails, where it would otherwise wait forever.
    if (!out || !out->write_all(std::string_view("half a project"))) ::_exit(1);
    (void)!::write(ready[1], "r", 1);
    // Keeps the child alive with its output open and out of the parent's test code until the
    // signal comes.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(leftovers(dir).size(), 1u);
  // Remembered now, since later there are two temporaries and the test must know which one is the
  // writer's.
  const std::string theirs = leftovers(dir).front();

  // While the writer lives, neither a cleaner nor another output to the destination (in
  // this process, itself still writing) touches its temporary.
  EXPECT_EQ(remove_abandoned_outputs(dest), 0u);
  // Creating an output to the same destination must leave the running writer's temporary alone, so
  // two are expected next.
  auto live = create_atomic_output(dest, true, OutputAccess::Shared);
  ASSERT_TRUE(live);
  EXPECT_EQ(leftovers(dir).size(), 2u);
  EXPECT_EQ(remove_abandoned_outputs(dest), 0u) << "the live output in this process is held too";

  ::kill(writer, SIGKILL);
  // Once waitpid returns, the writer has ended and its descriptors are closed, so it no longer
  // holds its temporary.
  int status = 0;
  ::waitpid(writer, &status, 0);
  // Makes sure that the writer died from the signal and did not leave through its own _exit(1).
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(fs::exists(dir / theirs)) << "a killed writer cannot remove its temporary";

  // The next output to the destination removes it; the live one in this process stays.
  ASSERT_TRUE(write_export_bytes_atomic(dest, bytes_of("saved"), token));
  EXPECT_FALSE(fs::exists(dir / theirs));
  // Exactly one temporary is left, and it is the one `live` still has open.
  EXPECT_EQ(leftovers(dir), std::vector<std::string>{live->temporary_path().filename().string()});
  // The surviving output must still be usable: it takes more data and replaces the "saved" file
  // just published.
  ASSERT_TRUE(live->write_all(std::string_view("saved again")));
  ASSERT_TRUE(persist_atomic_output(std::move(*live)));
  EXPECT_EQ(read_file(dest), "saved again");
  EXPECT_THAT(leftovers(dir), ::testing::IsEmpty());
}

TEST(IoErrorTest, ErrnoMapsToKindAndSystemText) {
  struct Case {
    int err;
    IoErrorKind kind;
    const char* text;
  };
  // EIO stands for errors without a kind of their own: it maps to Other but keeps the system's
  // text.
  for (const Case& c : {Case{ENOENT, IoErrorKind::NotFound, "No such file or directory"},
                        Case{EACCES, IoErrorKind::PermissionDenied, "Permission denied"},
                        Case{EEXIST, IoErrorKind::AlreadyExists, "File exists"},
                        Case{ENOSPC, IoErrorKind::StorageFull, "No space left on device"},
                        Case{EIO, IoErrorKind::Other, "Input/output error"}}) {
    IoError e = io_error_from_errno(c.err);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.display(), c.text);
  }
  // An error made from a kind and a text displays that text alone.
  EXPECT_EQ(io_error(IoErrorKind::Other, "path opener worker exited").display(),
            "path opener worker exited");
}

TEST(IoErrorTest, ErrorCodesMapByErrnoOnlyInTheSystemCategories) {
  // The same number in the system and the generic category; both hold errno values on this
  // platform.
  for (const std::error_code& code : {std::error_code(ENOENT, std::system_category()),
                                      std::make_error_code(std::errc::no_such_file_or_directory)}) {
    IoError e = io_error_from_code(code);
    EXPECT_EQ(e.kind, IoErrorKind::NotFound);
    EXPECT_EQ(e.os_error, ENOENT);
  }
  // Its value is EINTR's number, which must not be read as an errno.
  const std::error_code other = std::make_error_code(std::future_errc::broken_promise);
  // The number is the standard library's choice, so it is checked first. Without the match, the
  // checks below would not show that the category is looked at.
  ASSERT_EQ(other.value(), EINTR);
  IoError e = io_error_from_code(other);
  EXPECT_EQ(e.kind, IoErrorKind::Other);
  // Zero says that no errno is behind this error; the text comes from the code's own category.
  EXPECT_EQ(e.os_error, 0);
  EXPECT_EQ(e.display(), other.message());
}

}  // namespace
}  // namespace project_core::atomic_output_test
