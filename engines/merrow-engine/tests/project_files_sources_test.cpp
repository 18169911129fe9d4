// Fingerprints, audio import, and the re-checks of asset and MIDI files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "merrow-engine/document/project_files_sources.hpp"
#include "project-core/files/sha256.hpp"
#include "project_files_support.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {
namespace {

std::string project_files_sources_text_of(const ProjectError& e) { return e.display(); }

sync_core::CancelToken fresh() { return sync_core::cancel_token_new(); }

// The token is set before it is handed over, so the tests need no second thread or timing to reach
// the cancelled path.
sync_core::CancelToken cancelled_token() {
  auto token = sync_core::cancel_token_new();
  sync_core::cancel(token);
  return token;
}

// Since 131 is odd, the values run through all 256 bytes before repeating (7, 138, 13, ...).
// Neighbours therefore differ, and a lost or doubled byte shows up in the digest.
std::vector<std::uint8_t> pattern_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i * 131 + 7) & 0xff);
  return out;
}

// ---- fingerprint_source_file ----

TEST(FingerprintSourceFile, HashesWholeFileAcrossPieces) {
  test_support::Scratch dir;
  // Sizes around the 65536-byte piece: the running hash must see every byte once.
  for (std::size_t size : {std::size_t{0}, std::size_t{3}, kFingerprintPiece - 1, kFingerprintPiece,
                           kFingerprintPiece + 1, 3 * kFingerprintPiece + 17}) {
    const auto bytes = pattern_bytes(size);
    test_support::write_file(dir / "a.bin", bytes);
    // The limit equals the file size, so this also proves that the limit is inclusive, down to an
    // empty file with a limit of 0.
    auto fp = fingerprint_source_file(dir / "a.bin", size, fresh());
    ASSERT_TRUE(fp) << size << ": " << project_files_sources_text_of(fp.error());
    EXPECT_EQ(fp->encoded_bytes, size);
    // The expected digest is taken over the whole buffer at once, and the tested one over pieces.
    // The largest size leaves a last piece of just 17 bytes.
    EXPECT_EQ(fp->sha256, project_core::sha256_hex(bytes)) << size;
  }
}

TEST(FingerprintSourceFile, KnownDigest) {
  test_support::Scratch dir;
  test_support::write_file(dir / "abc", std::string_view("abc"));
  auto fp = fingerprint_source_file(dir / "abc", 3, fresh());
  ASSERT_TRUE(fp);
  // A well-known SHA-256 test value. Other tests compute their expected digest with sha256_hex, so
  // this literal is what ties the result to the standard and to lowercase hex.
  EXPECT_EQ(fp->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(FingerprintSourceFile, Refusals) {
  test_support::Scratch dir;
  test_support::write_file(dir / "four", std::string_view("1234"));
  std::filesystem::create_directory(dir / "folder");
  // A plain blocking open of a fifo for reading waits for a writer, and none exists here. If the
  // code opened it that way, the test would hang instead of failing.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "four", dir / "link");

  struct Case {
    const char* name;
    std::filesystem::path path;
    std::uint64_t limit;
    ProjectErrorKind kind;
    std::string text;
  };
  // Both refusals are Invalid, but the texts differ: the wrong file type is named alone, while
  // four bytes against a limit of 3 bring in the resource limit.
  const std::vector<Case> cases = {
      {"directory", dir / "folder", 100, ProjectErrorKind::Invalid,
       "invalid project: file is not a regular source"},
      {"fifo", dir / "fifo", 100, ProjectErrorKind::Invalid,
       "invalid project: file is not a regular source"},
      {"over limit", dir / "four", 3, ProjectErrorKind::Invalid,
       "invalid project: file is not a regular source or exceeds the project resource limit"},
      {"missing", dir / "none", 100, ProjectErrorKind::Io, std::strerror(ENOENT)},
  };
  for (const Case& c : cases) {
    auto fp = fingerprint_source_file(c.path, c.limit, fresh());
    ASSERT_FALSE(fp) << c.name;
    EXPECT_EQ(fp.error().kind, c.kind) << c.name;
    EXPECT_EQ(project_files_sources_text_of(fp.error()), c.text) << c.name;
  }
  // A link to a regular file is followed.
  auto linked = fingerprint_source_file(dir / "link", 4, fresh());
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->encoded_bytes, 4u);
  // The largest limit must not overflow the read window.
  EXPECT_TRUE(fingerprint_source_file(dir / "four", std::numeric_limits<std::uint64_t>::max(), fresh()));
}

TEST(FingerprintSourceFile, CancelledBeforeReading) {
  test_support::Scratch dir;
  test_support::write_file(dir / "a", std::string_view("data"));
  // The file is regular and far below the limit, so the token is the only possible reason for
  // refusal.
  auto fp = fingerprint_source_file(dir / "a", 100, cancelled_token());
  ASSERT_FALSE(fp);
  EXPECT_EQ(project_files_sources_text_of(fp.error()), "project operation cancelled");
}

// ---- import_audio_source ----

TEST(ImportAudioSource, BuildsAssetFromDecodedSource) {
  test_support::Scratch dir;
  test_support::write_file(dir / "take.wav", test_support::quiet_wav(44100, 2, 12345));
  std::filesystem::create_symlink(dir / "take.wav", dir / "alias.wav");

  // Imports through the link so the stored path can be told apart from the given one. The
  // comparison below also needs the scratch directory's own path to be free of links.
  auto asset = import_audio_source(dir / "alias.wav", test_support::engine_limits(),
                                   test_support::kPacketFrames, fresh());
  ASSERT_TRUE(asset) << project_files_sources_text_of(asset.error());
  EXPECT_EQ(asset->path, dir / "take.wav");  // canonical: the link resolved
  EXPECT_EQ(asset->sample_rate, 44100u);
  EXPECT_EQ(asset->channels, 2);
  EXPECT_EQ(asset->source_frames, 12345u);
  // The limit only has to exceed the file size. The asset's fingerprint must equal one taken
  // separately from the file, covering the encoded bytes and not the decoded samples.
  auto fp = fingerprint_source_file(dir / "take.wav", 1 << 20, fresh());
  ASSERT_TRUE(fp);
  EXPECT_EQ(asset->fingerprint, *fp);
  EXPECT_EQ(asset->id.uuid.bytes[6] >> 4, 4);  // version 4
  // The top two bits of this byte hold the UUID variant and must be binary 10.
  EXPECT_EQ(asset->id.uuid.bytes[8] & 0xC0, 0x80);

  // Small packets: the frame count is the end of the last packet, not of the first.
  auto small = import_audio_source(dir / "take.wav", test_support::engine_limits(), 1000, fresh());
  ASSERT_TRUE(small) << project_files_sources_text_of(small.error());
  // 12345 frames are 12 packets of 1000 and 345 over, so a count taken from the first packet, or
  // from full packets only, would be wrong here.
  EXPECT_EQ(small->source_frames, 12345u);
  EXPECT_NE(small->id, asset->id);  // same file, new identity
  EXPECT_EQ(small->fingerprint, asset->fingerprint);
}

TEST(ImportAudioSource, Refusals) {
  test_support::Scratch dir;
  test_support::write_file(dir / "empty.wav", std::vector<std::uint8_t>{});
  test_support::write_file(dir / "nan.wav",
                           test_support::float_wav(8000, 1, 100, [](std::uint32_t i) {
                             // The bad value sits in the middle, with finite samples on both
                             // sides, so looking at just the first or last sample would miss it.
                             return i == 50 ? std::numeric_limits<double>::quiet_NaN() : 0.0;
                           }));
  test_support::write_file(dir / "inf.wav",
                           test_support::float_wav(8000, 1, 100, [](std::uint32_t i) {
                             // Frame 99 is the last of 100, so the check has to run to the very
                             // end. The negative sign covers the other infinity.
                             return i == 99 ? -std::numeric_limits<double>::infinity() : 0.0;
                           }));
  test_support::write_file(dir / "text.wav",
                           std::string_view("this is not audio at all, only words"));
  test_support::write_file(dir / "big.wav", test_support::quiet_wav(8000, 1, 1000));

  struct Case {
    const char* name;
    std::filesystem::path path;
    codec_core::DecodeLimits limits;
    ProjectErrorKind kind;
    std::string text;  // empty: only the kind is checked (the decoder's own words)
  };
  // The order of checks shows in the kinds: file type, size and existence are judged before
  // decoding, so "big.wav" is Invalid although it is valid audio. An empty file passes those
  // checks and fails only in the decoder, as Audio.
  const std::vector<Case> cases = {
      {"zero bytes reach the decoder", dir / "empty.wav", test_support::engine_limits(),
       ProjectErrorKind::Audio, ""},
      {"not audio", dir / "text.wav", test_support::engine_limits(), ProjectErrorKind::Audio, ""},
      {"nan sample", dir / "nan.wav", test_support::engine_limits(),
       ProjectErrorKind::NonFiniteAudio,
       "invalid project: original audio contains nonfinite samples"},
      {"infinite sample", dir / "inf.wav", test_support::engine_limits(),
       ProjectErrorKind::NonFiniteAudio,
       "invalid project: original audio contains nonfinite samples"},
      {"over the byte ceiling", dir / "big.wav", test_support::engine_limits(100),
       ProjectErrorKind::Invalid,
       "invalid project: file is not a regular source or exceeds the project resource limit"},
      {"missing", dir / "gone.wav", test_support::engine_limits(), ProjectErrorKind::Io,
       std::strerror(ENOENT)},
  };
  for (const Case& c : cases) {
    auto asset = import_audio_source(c.path, c.limits, test_support::kPacketFrames, fresh());
    ASSERT_FALSE(asset) << c.name;
    EXPECT_EQ(asset.error().kind, c.kind) << c.name << ": " << project_files_sources_text_of(asset.error());
    // Rows with no text leave the decoder free to word its own message; their kind has already
    // been checked above.
    if (!c.text.empty()) {
      EXPECT_EQ(project_files_sources_text_of(asset.error()), c.text) << c.name;
    }
  }
}

TEST(ImportAudioSource, CancelledBetweenPackets) {
  test_support::Scratch dir;
  test_support::write_file(dir / "a.wav", test_support::quiet_wav(8000, 1, 100));
  auto asset = import_audio_source(dir / "a.wav", test_support::engine_limits(),
                                   test_support::kPacketFrames, cancelled_token());
  ASSERT_FALSE(asset);
  // The same kind of file imports well elsewhere with a fresh token, so Cancelled can only come
  // from the token.
  EXPECT_EQ(asset.error().kind, ProjectErrorKind::Cancelled);
}

// ---- open_asset_source and open_guide_file ----

TEST(OpenAssetSource, ProvesRecordedBytes) {
  test_support::Scratch dir;
  test_support::write_file(dir / "v.wav", test_support::quiet_wav(8000, 1, 400));
  // This asset is the fixed record for the whole test. The file on disk is then altered,
  // lengthened and removed in turn, and each open is judged against this first import.
  auto asset = import_audio_source(dir / "v.wav", test_support::engine_limits(),
                                   test_support::kPacketFrames, fresh());
  ASSERT_TRUE(asset) << project_files_sources_text_of(asset.error());

  auto same = open_asset_source(*asset, dir / "v.wav", fresh());
  ASSERT_TRUE(same) << project_files_sources_text_of(same.error());
  EXPECT_EQ(*same, dir / "v.wav");

  // Same length, different bytes: only the digest can tell.
  auto changed = test_support::read_file(dir / "v.wav");
  // Flipping one bit of the last byte keeps the length, so a size comparison passes and the hash
  // has to run to the end of the file to notice.
  changed.back() ^= 0x01;
  test_support::write_file(dir / "v.wav", changed);
  auto differs = open_asset_source(*asset, dir / "v.wav", fresh());
  ASSERT_FALSE(differs);
  EXPECT_EQ(project_files_sources_text_of(differs.error()),
            "audio asset bytes differ from the recorded identity at " + (dir / "v.wav").string());

  // Another length is refused before any read (a set token would otherwise show).
  changed.push_back(0);
  test_support::write_file(dir / "v.wav", changed);
  auto longer = open_asset_source(*asset, dir / "v.wav", cancelled_token());
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().kind, ProjectErrorKind::AssetChanged);  // not Cancelled: no read ran

  // A file that is gone gets its own error, which names the asset id as well as the path, unlike
  // the changed-bytes error, which names only the path.
  std::filesystem::remove(dir / "v.wav");
  auto gone = open_asset_source(*asset, dir / "v.wav", fresh());
  ASSERT_FALSE(gone);
  EXPECT_EQ(project_files_sources_text_of(gone.error()), "audio asset " + uuid_text(asset->id.uuid) + " is missing at " +
                                       (dir / "v.wav").string());
}

TEST(OpenAssetSource, ARememberedProofStillSeesEveryWrite) {
  test_support::Scratch dir;
  const auto path = dir / "v.wav";
  test_support::write_file(path, test_support::quiet_wav(8000, 1, 400));
  auto asset = import_audio_source(path, test_support::engine_limits(), test_support::kPacketFrames,
                                   fresh());
  ASSERT_TRUE(asset) << project_files_sources_text_of(asset.error());
  // Only a file last changed two seconds before its proof is remembered.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  // The first open can record a proof and the later ones can answer from it. The result must be
  // the same whether the file was hashed or remembered.
  for (int i = 0; i < 3; ++i) {
    auto same = open_asset_source(*asset, path, fresh());
    ASSERT_TRUE(same) << project_files_sources_text_of(same.error());
  }
  // Taken before the bytes change, because these are the times that get put back afterwards.
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  // Other bytes of the same length, the modification time put back: the change time moved.
  auto changed = test_support::read_file(path);
  changed[changed.size() / 2] ^= 0x40;
  test_support::write_file(path, changed);
  // The order is fixed by utimensat: access time first, modification time second.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  // utimensat can set the access and modification times but not the change time, which the system
  // moves to now. Size and modification time now match the old state, so a proof keyed on those
  // two alone would wrongly accept the new bytes.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  auto differs = open_asset_source(*asset, path, fresh());
  ASSERT_FALSE(differs);
  EXPECT_EQ(differs.error().kind, ProjectErrorKind::AssetChanged);

  // A new file renamed over the old one with the recorded bytes is proved by its hash.
  const auto original = test_support::quiet_wav(8000, 1, 400);
  // Relies on quiet_wav giving the same bytes for the same arguments, since the recorded digest
  // came from the first such call.
  test_support::write_file(dir / "next.wav", original);
  // The rename puts a different file at the same path. A proof remembered for the old file, or the
  // refusal just given, must not decide the answer for this one.
  std::filesystem::rename(dir / "next.wav", path);
  auto restored = open_asset_source(*asset, path, fresh());
  EXPECT_TRUE(restored) << project_files_sources_text_of(restored.error());
}

TEST(OpenGuideFile, ComparesFingerprint) {
  test_support::Scratch dir;
  const auto midi = test_support::one_note_midi();
  test_support::write_file(dir / "g.mid", midi);
  // The length comes first and the digest second, both from the bytes in memory, so the record
  // does not depend on the fingerprint code.
  const AssetFingerprint recorded{midi.size(), project_core::sha256_hex(midi)};
  auto ok = open_guide_file(dir / "g.mid", recorded, fresh());
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, dir / "g.mid");

  AssetFingerprint other = recorded;
  // Picks a digit sure to differ from the present one; always writing '0' would change nothing if
  // the digest already began with it. The length stays right, so only the digest comparison can
  // refuse.
  other.sha256[0] = other.sha256[0] == '0' ? '1' : '0';
  auto bad = open_guide_file(dir / "g.mid", other, fresh());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ProjectErrorKind::AssetChanged);
  // The error carries the path as a field too, so callers need not take it out of the text.
  EXPECT_EQ(bad.error().path, dir / "g.mid");
}

// ---- read_midi_file and load_midi_reference ----

TEST(LoadMidiReference, FingerprintsParsedBytes) {
  test_support::Scratch dir;
  const auto midi = test_support::one_note_midi(3);
  test_support::write_file(dir / "ref.mid", midi);
  std::filesystem::create_symlink(dir / "ref.mid", dir / "alias.mid");

  // Choosing a track must not narrow the fingerprint: with no track and with track 0 it covers the
  // whole file.
  for (std::optional<std::uint64_t> track : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{0}}) {
    auto ref = load_midi_reference(dir / "alias.mid", track, fresh());
    ASSERT_TRUE(ref) << project_files_sources_text_of(ref.error());
    EXPECT_EQ(ref->path, dir / "ref.mid");
    EXPECT_EQ(ref->fingerprint.encoded_bytes, midi.size());
    EXPECT_EQ(ref->fingerprint.sha256, project_core::sha256_hex(midi));
  }
}

TEST(LoadMidiReference, Refusals) {
  test_support::Scratch dir;
  test_support::write_file(dir / "ref.mid", test_support::one_note_midi());
  test_support::write_file(dir / "junk.mid", std::string_view("MThd garbage"));
  std::filesystem::create_directory(dir / "folder.mid");
  {
    // Sparse: one byte over the limit costs no disk.
    std::filesystem::path huge = dir / "huge.mid";
    test_support::write_file(huge, std::string_view(""));
    // resize_file needs an existing file, which is why an empty one is written first. One byte
    // over is the smallest size that must be refused.
    std::filesystem::resize_file(huge, kMidiReferenceLimit + 1);
  }
  const std::string not_regular =
      "invalid project: MIDI input must be a regular file of at most 16 MiB";
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::optional<std::uint64_t> track;
    std::string text;  // a prefix of the display text
  };
  // Track indexes count from zero, so index 1 is the first one outside a file with one track. The
  // largest index would expose arithmetic that wraps round to a valid track.
  const std::vector<Case> cases = {
      {"track index equal to the count", dir / "ref.mid", 1,
       "invalid project: MIDI reference track index is outside the file"},
      {"largest track index", dir / "ref.mid", std::numeric_limits<std::uint64_t>::max(),
       "invalid project: MIDI reference track index is outside the file"},
      {"directory", dir / "folder.mid", std::nullopt, not_regular},
      {"over 16 MiB", dir / "huge.mid", std::nullopt, not_regular},
      {"parse failure keeps the MIDI text", dir / "junk.mid", std::nullopt, "invalid project: "},
  };
  for (const Case& c : cases) {
    auto ref = load_midi_reference(c.path, c.track, fresh());
    ASSERT_FALSE(ref) << c.name;
    EXPECT_EQ(ref.error().kind, ProjectErrorKind::Invalid) << c.name;
    // Compares only as many characters as the row gives, so the junk row pins the prefix and
    // leaves the parser's words open. If the message is shorter, substr returns what there is and
    // the check fails without throwing.
    EXPECT_EQ(project_files_sources_text_of(ref.error()).substr(0, c.text.size()), c.text) << c.name << ": " << project_files_sources_text_of(ref.error());
  }
  auto cancelled = load_midi_reference(dir / "ref.mid", std::nullopt, cancelled_token());
  ASSERT_FALSE(cancelled);
  // Cancelling must keep its own kind and not be folded into Invalid like the refusals above.
  EXPECT_EQ(cancelled.error().kind, ProjectErrorKind::Cancelled);
}

TEST(ReadMidiFile, ParsesWholeFile) {
  test_support::Scratch dir;
  const auto midi = test_support::one_note_midi(0, 64);
  test_support::write_file(dir / "a.mid", midi);
  auto file = read_midi_file(dir / "a.mid", fresh());
  ASSERT_TRUE(file) << project_files_sources_text_of(file.error());
  // The result keeps the raw bytes beside the parsed form, and they must be the file's bytes
  // unchanged.
  EXPECT_EQ(file->bytes, midi);
  // These size checks use ASSERT because the next lines index into the vectors; going on after a
  // failure would read past the end.
  ASSERT_EQ(file->parsed.tracks.size(), 1u);
  ASSERT_EQ(file->parsed.tracks[0].notes.size(), 1u);
  // 64 is the second argument given to one_note_midi, so the value has survived writing, reading
  // and parsing.
  EXPECT_EQ(file->parsed.tracks[0].notes[0].key, 64);
}

}  // namespace
}  // namespace merrow_engine
