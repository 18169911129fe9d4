/*
 * Follows the embedded demo vocal from its FLAC bytes through decoded samples and detected notes
 * to the WAV file written into a folder. The writing tests compare bytes, inodes and permission
 * bits, and a hard link made beforehand keeps the earlier file reachable, so that replacing a file
 * can be told from keeping it. The folder rules are tested first on plain strings and then through
 * the real XDG_CACHE_HOME variable, which a scope object sets and restores. The file helpers rely
 * on POSIX calls and look at a name itself, not at what a link points to.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "harmony-core/key_estimate.hpp"
#include "merrow-engine/api/demo_vocal.hpp"
#include "merrow-engine/document/key_evidence.hpp"
#include "pitch-core/contour/yin_detection.hpp"
#include "pitch-core/notes/note_segmentation.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "sync-core/cancel_token.hpp"
#include "test_paths.hpp"

namespace merrow_engine {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty vector, with no error, so a caller for whom that
// matters has to check for emptiness.
std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Uses lstat, so a symbolic link reports its own inode. Two inode numbers tell files apart only
// while both files exist, as a freed number may be used again; the tests hold the old file with a
// hard link for that reason.
ino_t inode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a
// directory's 040755 becomes 0755.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(DemoVocal, EmbedsTheCommittedTake) {
  const auto embedded = demo_vocal_flac();
  const auto committed = read_file(MERROW_ENGINE_DEMO_FLAC);
  // Two empty ranges compare equal, so without this check an unreadable file could match an empty
  // embedded take.
  ASSERT_FALSE(committed.empty());
  // The form of std::equal with both ends also fails when the lengths differ.
  EXPECT_TRUE(std::equal(embedded.begin(), embedded.end(), committed.begin(), committed.end()));
}

TEST(DemoVocal, DecodesToTheMonoTake) {
  const pcm_core::AudioBuffer pcm = demo_vocal_pcm();
  EXPECT_EQ(pcm.layout, pcm_core::ChannelLayout::mono());
  EXPECT_EQ(pcm.sample_rate, 44100u);
  EXPECT_EQ(pcm.frames(), kDemoVocalFrames);
  ASSERT_TRUE(pcm_core::validate_pcm(pcm).has_value());
  float peak = 0.0f;
  for (float x : pcm.samples) peak = std::max(peak, std::abs(x));
  const double peak_db = 20.0 * std::log10(static_cast<double>(peak));
  // A peak of -3 dB is an amplitude of about 0.708, and the tolerance admits about 0.668 to 0.750.
  // A silent take gives minus infinity and fails here.
  EXPECT_NEAR(peak_db, -3.0, 0.5);
}

// The demo take must give the analysis a melody to work with, and the key estimate of its
// notes a major key, so the demo project picks a scale.
TEST(DemoVocal, YinFindsTheTuneAndItsMajorKey) {
  const pcm_core::AudioBuffer pcm = demo_vocal_pcm();
  const auto cancel = sync_core::cancel_token_new();
  auto track = pitch_core::run_yin_detection(pcm, pitch_core::PitchDetectionSettings{}, cancel, {});
  ASSERT_TRUE(track.has_value()) << track.error().display();
  auto notes = pitch_core::segment_notes_from_pcm(*track, pcm, std::nullopt,
                                                  pitch_core::NoteSegmentationSettings{}, cancel);
  ASSERT_TRUE(notes.has_value()) << notes.error().display();
  ASSERT_GE(notes->notes.size(), 10u);
  for (const pitch_core::Note& n : notes->notes) {
    // Converts hertz to a MIDI note number: 440 Hz gives 69, and each doubling adds 12. The bounds
    // 59.5 and 69.5 admit centres that round to 60 through 69, roughly 254 to 453 Hz, so an octave
    // error in most of the notes would show.
    const double midi = 69.0 + 12.0 * std::log2(static_cast<double>(n.center) / 440.0);
    EXPECT_GE(midi, 59.5) << "note " << n.id.value;
    EXPECT_LE(midi, 69.5) << "note " << n.id.value;
  }

  auto key = key_evidence_from_notes(notes->notes, 440.0);
  ASSERT_TRUE(key.has_value()) << key.error().display();
  ASSERT_TRUE(key->key.has_value());
  EXPECT_EQ(key->key->mode, harmony_core::KeyMode::Major);
  EXPECT_EQ(key->key->tonic, harmony_core::PitchClass::C);
  // The best candidate's score; the margin over the runner-up, (best - second) / best,
  // cannot reach 0.45 for any evidence under this scoring (about 0.26 at most), so the
  // margin is held to what a clearly tonal take gives.
  EXPECT_GE(key->best_score, 0.45f);
  EXPECT_GE(key->confidence, 0.15f);
}

TEST(DemoVocal, WavBytesAreTheFloatFileOfTheTake) {
  auto bytes = demo_vocal_wav_bytes();
  ASSERT_TRUE(bytes.has_value());
  // One mono frame is one four-byte float, and the rest of the file takes 68 bytes. A second of
  // 44100 frames would make 176468 bytes.
  EXPECT_EQ(bytes->size(), 68u + 4u * kDemoVocalFrames);
}

TEST(DemoVocal, WritesIntoAPrivateFolderOnce) {
  scratch_dir::ScratchDir scratch("demo-vocal");
  const fs::path folder = scratch / "a" / "b";
  auto written = write_demo_vocal(folder);
  ASSERT_TRUE(written.has_value()) << written.error().display();
  EXPECT_EQ(*written, folder / "studio-singing-demo-v5.wav");
  // The mask 077 picks out the group and other permissions: 0700 gives 0, 0755 gives 055. Both
  // levels are checked because the call had to create the parent as well as the folder.
  EXPECT_EQ(mode_of(scratch / "a") & 077, 0u);
  EXPECT_EQ(mode_of(folder) & 077, 0u);
  const auto expected = demo_vocal_wav_bytes();
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(read_file(*written), *expected);

  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  // The same bytes again: the file is kept, not rewritten (a second name pins its inode).
  const fs::path pinned = scratch / "pinned";
  fs::create_hard_link(*written, pinned);
  auto again = write_demo_vocal(folder);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(inode_of(*again), inode_of(pinned));

  // A file where a folder should be: the I/O error, nothing written.
  write_file(scratch / "plain", {1});
  // "plain" is a regular file, so no folder can be created beneath it.
  auto refused = write_demo_vocal(scratch / "plain" / "demo");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, EngineErrorKind::Io);
}

TEST(DemoVocal, ReplacesAnythingButTheExactFile) {
  const auto expected = demo_vocal_wav_bytes();
  ASSERT_TRUE(expected.has_value());
  std::vector<std::uint8_t> same_size = *expected;
  // Flips one bit in the last byte and leaves the length alone. Only a comparison that reads the
  // content to its end can notice it.
  same_size.back() ^= 0x40;

  struct Case {
    const char* what;
    std::vector<std::uint8_t> existing;
  } cases[] = {
      {"same size, one byte differs", same_size},
      {"2,000,001 bytes", std::vector<std::uint8_t>(2000001, 7)},
      {"2,000,000 bytes", std::vector<std::uint8_t>(2000000, 7)},
      {"one byte longer", [&] {
         // The right content followed by one more byte: a comparison that stopped at the expected
         // length would take this file for the real one.
         auto v = *expected;
         v.push_back(0);
         return v;
       }()},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    // Each case needs its own directory, since create_hard_link throws when "pinned" is already
    // there.
    scratch_dir::ScratchDir scratch("demo-vocal");
    const fs::path target = scratch / "studio-singing-demo-v5.wav";
    write_file(target, c.existing);
    // A second name keeps the old file (and its inode) alive: it must be replaced by a
    // new file, never rewritten in place.
    const fs::path pinned = scratch / "pinned";
    fs::create_hard_link(target, pinned);
    auto written = write_demo_vocal(scratch.path());
    ASSERT_TRUE(written.has_value()) << c.what << ": " << written.error().display();
    // Three things together prove a replacement: the target has a new inode, the old inode still
    // holds the old bytes, and the target holds the take.
    EXPECT_NE(inode_of(target), inode_of(pinned)) << c.what;
    EXPECT_EQ(read_file(pinned), c.existing) << c.what;
    EXPECT_EQ(read_file(target), *expected) << c.what;
  }
}

TEST(DemoVocal, NeverWritesThroughALink) {
  scratch_dir::ScratchDir scratch("demo-vocal");
  const fs::path elsewhere = scratch / "elsewhere.wav";
  write_file(elsewhere, {1, 2, 3});
  // The folder is made here, ahead of the call, so that the link can already be waiting under the
  // file's name.
  fs::create_directory(scratch / "demo");
  const fs::path target = scratch / "demo" / "studio-singing-demo-v5.wav";
  fs::create_symlink(elsewhere, target);

  auto written = write_demo_vocal(scratch / "demo");
  ASSERT_TRUE(written.has_value()) << written.error().display();
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(read_file(elsewhere), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(read_file(target), *demo_vocal_wav_bytes());

  // A folder in the file's place is not removed: the write fails with the I/O error.
  scratch_dir::ScratchDir other("demo-vocal");
  fs::create_directory(other / "studio-singing-demo-v5.wav");
  auto refused = write_demo_vocal(other.path());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, EngineErrorKind::Io);
}

// XDG_CACHE_HOME counts only when it is an absolute path. Unset, empty or relative, it gives way
// to .cache under HOME, which must be absolute too; "home/u" is refused. The values are passed in
// as arguments, so this test leaves the environment alone.
TEST(DemoVocal, FolderComesFromTheUsersCache) {
  struct Case {
    std::optional<std::string_view> xdg;
    std::optional<std::string_view> home;
    const char* folder;  // nullptr: refused
  } cases[] = {
      {"/x/cache", "/home/u", "/x/cache/merrow/demo"},
      {"relative/cache", "/home/u", "/home/u/.cache/merrow/demo"},
      {"", "/home/u", "/home/u/.cache/merrow/demo"},
      {std::nullopt, "/home/u", "/home/u/.cache/merrow/demo"},
      {std::nullopt, "home/u", nullptr},
      {"cache", std::nullopt, nullptr},
      {std::nullopt, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    auto folder = demo_folder_for(c.xdg, c.home);
    // The null case must be handled before the other branch, as building a path from a null
    // pointer is undefined.
    if (c.folder == nullptr) {
      ASSERT_FALSE(folder.has_value());
      EXPECT_EQ(folder.error().display(),
                "invalid input: no absolute XDG_CACHE_HOME or HOME to keep the demo vocal in");
    } else {
      ASSERT_TRUE(folder.has_value());
      EXPECT_EQ(*folder, fs::path(c.folder));
    }
  }
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is copied into a string because setenv may invalidate the pointer that getenv
  // returned. The environment belongs to the whole process, so no other thread should be using it
  // while such an object is set up or destroyed.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // A variable that was not set before is removed again, not left behind as an empty string.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals used here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DemoVocal, DefaultFolderIsPrivate) {
  scratch_dir::ScratchDir scratch("demo-vocal");
  {
    // Has to be in place before default_demo_folder is called, and stays in force until the end of
    // the block.
    ScopedEnv env("XDG_CACHE_HOME", (scratch / "cache").string());
    auto folder = default_demo_folder();
    ASSERT_TRUE(folder.has_value()) << folder.error().display();
    EXPECT_EQ(*folder, scratch / "cache" / "merrow" / "demo");
    EXPECT_EQ(mode_of(*folder) & 077, 0u);

    // Opened up by someone: closed again.
    ::chmod(folder->c_str(), 0755);
    // The second call finds the folder already there with mode 0755 and must bring it back to
    // 0700.
    ASSERT_TRUE(default_demo_folder().has_value());
    EXPECT_EQ(mode_of(*folder), 0700u);
  }
  {
    // A link in the folder's place is refused, not followed.
    fs::create_directories(scratch / "other" / "merrow");
    // The link leads to a real directory that this user owns, so a check that followed it would
    // find nothing to object to.
    fs::create_directory(scratch / "target");
    fs::create_symlink(scratch / "target", scratch / "other" / "merrow" / "demo");
    ScopedEnv env("XDG_CACHE_HOME", (scratch / "other").string());
    auto folder = default_demo_folder();
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().display(),
              "invalid input: demo folder is not a directory owned by this user");
  }
}

}  // namespace
}  // namespace merrow_engine
