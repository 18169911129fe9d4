/*
 * Opens audio and MIDI files for a project and proves that their bytes are the ones recorded, by
 * size and SHA-256. Paths are first resolved to canonical form by the import, open and reference
 * loading functions, then the content is read in full through a size limit. Audio sources that
 * were proved once are kept in a process-wide table so that later opens can skip the hash.
 * Cancellation is polled between pieces of work, and a file that changes while being read is
 * reported as changed.
 */
#include "merrow-engine/document/project_files_sources.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "pcm-core/numeric.hpp"
#include "project-core/files/sha256.hpp"
#include "project_files_io.hpp"

namespace merrow_engine {

namespace {

constexpr const char* kNotRegular = "file is not a regular source";
constexpr const char* kNotRegularOrTooLarge =
    "file is not a regular source or exceeds the project resource limit";
constexpr const char* kMidiNotRegular = "MIDI input must be a regular file of at most 16 MiB";

ProjectError cancelled() { return ProjectError::of(ProjectErrorKind::Cancelled); }

// Sources proved to hold an asset's bytes, remembered by the file's identity at that moment:
// an analysis or render opens its source before and after its work, and hashing a long take
// each time costs more than a re-analysis from the caches. A later open of the same path
// whose device, inode, size, modification and change times are all unchanged skips the hash.
// Only a file whose last change lies two seconds or more before the hash began is
// remembered, so a write within a coarse file system's time granularity cannot hide behind
// an equal time stamp.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static FileIdentity of(const struct stat& st) noexcept {
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  }
  // The time stamps are compared field by field because timespec has no equality operator of its
  // own.
  friend bool operator==(const FileIdentity& a, const FileIdentity& b) noexcept {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
           a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
  }
};

struct VerifiedSource {
  std::filesystem::path path;
  FileIdentity identity;
  AssetFingerprint fingerprint;
};

// Bounds the table; when it is full, the oldest entry makes room for the new one.
constexpr std::size_t kVerifiedSourceEntries = 64;
constexpr time_t kSettledSeconds = 2;

// A small table of proved sources shared by all callers, so every access takes the mutex. Hashing
// happens outside it, and two threads may therefore hash the same file at once without harm to the
// table.
class VerifiedSources {
 public:
  // All three parts must match. A file that is unchanged on disk but is asked for under a
  // different fingerprint is not a hit. A hit does not move the entry, so eviction follows the
  // order of remembering, not of use.
  bool holds(const std::filesystem::path& path, const FileIdentity& identity,
             const AssetFingerprint& fingerprint) {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(), [&](const VerifiedSource& entry) {
      return entry.identity == identity && entry.fingerprint == fingerprint && entry.path == path;
    });
  }

  void remember(const std::filesystem::path& path, const FileIdentity& identity,
                const AssetFingerprint& fingerprint) {
    std::lock_guard lock(mutex_);
    // Dropping the old entry for this path first keeps at most one per path, and stops a
    // replacement from evicting an unrelated entry when the table is full.
    std::erase_if(entries_, [&](const VerifiedSource& entry) { return entry.path == path; });
    if (entries_.size() >= kVerifiedSourceEntries) entries_.pop_front();
    entries_.push_back(VerifiedSource{path, identity, fingerprint});
  }

 private:
  std::mutex mutex_;
  std::deque<VerifiedSource> entries_;  // oldest first
};

VerifiedSources& verified_sources() {
  // Built on first use; the language makes this initialisation safe across threads.
  static VerifiedSources sources;
  return sources;
}

bool settled_before(const FileIdentity& identity, const timespec& now) noexcept {
  // The later of the two times counts, since a change of metadata alone moves only the change
  // time. Whole seconds are compared: a file last touched in second 100 counts as settled from
  // second 102 on.
  const time_t latest = std::max(identity.modified.tv_sec, identity.changed.tv_sec);
  return latest <= now.tv_sec - kSettledSeconds;
}

}  // namespace

std::expected<AssetFingerprint, ProjectError> fingerprint_source_file(
    const std::filesystem::path& path, std::uint64_t limit, const sync_core::CancelToken& cancel) {
  struct stat st {};
  // The type is checked before opening so that a pipe or device is refused without being opened.
  // The same check is repeated on the descriptor below, because the path may name another file by
  // then.
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(files::io_from_errno(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(ProjectError::invalid(kNotRegular));

  auto fd = project_core::open_read_only(path);
  if (!fd) return std::unexpected(files::io_from_errno(fd.error()));
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(files::io_from_errno(errno));
  // This size is the one the count of bytes read must match at the end.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (!S_ISREG(st.st_mode) || st.st_size < 0 || size > limit) {
    return std::unexpected(ProjectError::invalid(kNotRegularOrTooLarge));
  }

  // Reading one byte past the limit is how growth beyond it is seen.
  const std::uint64_t window = pcm_core::checked_add<std::uint64_t>(limit, 1)
                                   .value_or(std::numeric_limits<std::uint64_t>::max());
  std::vector<std::uint8_t> buffer(kFingerprintPiece);
  project_core::Sha256 hasher;
  std::uint64_t total = 0;
  // With a limit of 10 the window is 11. A file that grew yields an eleventh byte, the total
  // passes the limit, and the loop ends with an error instead of hashing on without bound.
  while (total < window) {
    if (sync_core::is_cancelled(cancel)) return std::unexpected(cancelled());
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), window - total));
    auto got = files::read_some(fd->get(), buffer.data(), want);
    if (!got) return std::unexpected(files::io_from_errno(got.error()));
    if (*got == 0) break;
    hasher.update(std::span<const std::uint8_t>(buffer.data(), *got));
    total += *got;
    if (total > limit) return std::unexpected(ProjectError::asset_changed(path));
  }
  // Catches a file that shrank, or grew while staying within the limit, after its size was taken.
  if (total != size) return std::unexpected(ProjectError::asset_changed(path));
  auto digest = hasher.finish();
  if (!digest) return std::unexpected(ProjectError::from(std::move(digest.error())));
  return AssetFingerprint{total, project_core::to_hex(*digest)};
}

std::expected<AudioAsset, ProjectError> import_audio_source(
    const std::filesystem::path& path, const codec_core::DecodeLimits& limits,
    std::uint64_t packet_frame_limit, const sync_core::CancelToken& cancel) {
  auto canonical = files::canonical_path(path);
  if (!canonical) return std::unexpected(files::io_from_code(canonical.error()));

  // The file is hashed before and after decoding, and both results must agree. Otherwise the frame
  // count could describe different bytes from the fingerprint stored with it.
  auto first = fingerprint_source_file(*canonical, limits.max_encoded_bytes, cancel);
  if (!first) return std::unexpected(std::move(first.error()));

  auto decoder = codec_core::decode_snapshot_pcm(*canonical, limits, packet_frame_limit);
  if (!decoder) return std::unexpected(ProjectError::from(std::move(decoder.error())));
  const codec_core::SourceInfo& info = codec_core::source_info(*decoder);
  if (info.kind == codec_core::ContainerKind::Other) {
    return std::unexpected(
        ProjectError::invalid("project assets must be WAV, FLAC, MP3, AIFF or Ogg audio"));
  }

  // The whole file is decoded here only to check the samples and find the length; no audio is
  // kept.
  std::uint64_t source_frames = 0;
  for (;;) {
    if (sync_core::is_cancelled(cancel)) return std::unexpected(cancelled());
    auto packet = codec_core::read_source_snapshot(*decoder);
    if (!packet) return std::unexpected(ProjectError::from(std::move(packet.error())));
    // An empty packet value marks the end of the stream, as distinct from an error.
    if (!*packet) break;
    for (float sample : (*packet)->samples) {
      if (!std::isfinite(sample)) {
        return std::unexpected(ProjectError::non_finite_audio());
      }
    }
    // The decoder promises whole frames; a zero channel count leaves no clock to count on.
    if (info.channels == 0) {
      return std::unexpected(ProjectError::invalid("audio frame count exceeds the source clock"));
    }
    // Samples are counted over all channels, so 1024 samples in stereo are 512 frames.
    const std::uint64_t frames = (*packet)->samples.size() / info.channels;
    const auto end = pcm_core::checked_add<std::uint64_t>((*packet)->first_frame, frames);
    if (!end) {
      return std::unexpected(ProjectError::invalid("audio frame count exceeds the source clock"));
    }
    // The length is the end of the latest packet, not a sum of packet sizes. A packet of 512
    // frames that starts at 1000 sets it to 1512, so gaps between packets count. A stream without
    // packets leaves it at 0.
    source_frames = *end;
  }

  auto second = fingerprint_source_file(*canonical, limits.max_encoded_bytes, cancel);
  if (!second) return std::unexpected(std::move(second.error()));
  if (second->encoded_bytes != first->encoded_bytes || second->sha256 != first->sha256) {
    return std::unexpected(ProjectError::asset_changed(*canonical));
  }
  if (info.sample_rate == 0) return std::unexpected(ProjectError::invalid("invalid asset sample rate"));

  AudioAsset asset;
  // Each successful import gets a new id here, even for a file that was imported before.
  asset.id = new_asset_id();
  asset.path = *canonical;
  asset.fingerprint = std::move(*first);
  asset.sample_rate = info.sample_rate;
  // Above 255 the asset check refuses it anyway; saturate rather than wrap into range.
  asset.channels = static_cast<std::uint8_t>(std::min<std::uint64_t>(info.channels, 255));
  asset.source_frames = source_frames;
  if (auto valid = validate_audio_asset(asset); !valid) return std::unexpected(std::move(valid.error()));
  return asset;
}

std::expected<std::filesystem::path, ProjectError> open_asset_source(
    const AudioAsset& asset, const std::filesystem::path& path,
    const sync_core::CancelToken& cancel) {
  auto canonical = files::canonical_path(path);
  if (!canonical) {
    // Only a path that does not exist is reported as a missing asset; other failures, such as
    // denied access, remain I/O errors.
    if (canonical.error() == std::errc::no_such_file_or_directory) {
      return std::unexpected(ProjectError::asset_missing(asset.id, path));
    }
    return std::unexpected(files::io_from_code(canonical.error()));
  }
  struct stat st {};
  if (::stat(canonical->c_str(), &st) != 0) return std::unexpected(files::io_from_errno(errno));
  // A different size already proves a change, so no hashing is needed to refuse the file.
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) != asset.fingerprint.encoded_bytes) {
    return std::unexpected(ProjectError::asset_changed(*canonical));
  }
  // Taken before hashing, so that comparing it with the state afterwards covers the entire read.
  const FileIdentity before = FileIdentity::of(st);
  if (S_ISREG(st.st_mode) && verified_sources().holds(*canonical, before, asset.fingerprint)) {
    // The fast path does not reach the polling inside the hash loop, so it checks for cancellation
    // itself.
    if (sync_core::is_cancelled(cancel)) return std::unexpected(cancelled());
    return std::move(*canonical);
  }
  // The clock is read before the hash starts. Reading it afterwards would let a long hash make a
  // recent write look settled.
  timespec hashed_at{};
  ::clock_gettime(CLOCK_REALTIME, &hashed_at);
  auto fingerprint = fingerprint_source_file(*canonical, asset.fingerprint.encoded_bytes, cancel);
  if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
  if (*fingerprint != asset.fingerprint) return std::unexpected(ProjectError::asset_changed(*canonical));
  // Remembered only when nothing touched the file while it was hashed.
  struct stat after {};
  // A failure here affects only the table: the hash has matched, so the path is still returned and
  // the next open hashes again.
  if (::stat(canonical->c_str(), &after) == 0 && FileIdentity::of(after) == before &&
      settled_before(before, hashed_at)) {
    verified_sources().remember(*canonical, before, asset.fingerprint);
  }
  return std::move(*canonical);
}

std::expected<std::filesystem::path, ProjectError> open_guide_file(
    const std::filesystem::path& path, const AssetFingerprint& recorded,
    const sync_core::CancelToken& cancel) {
  auto canonical = files::canonical_path(path);
  if (!canonical) return std::unexpected(files::io_from_code(canonical.error()));
  // Guide files are hashed on every open and do not use the table of proved sources.
  auto fingerprint = fingerprint_source_file(*canonical, kMidiReferenceLimit, cancel);
  if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
  if (*fingerprint != recorded) return std::unexpected(ProjectError::asset_changed(*canonical));
  return std::move(*canonical);
}

std::expected<std::vector<std::uint8_t>, ProjectError> read_midi_bytes(
    const std::filesystem::path& path, const sync_core::CancelToken& cancel) {
  if (sync_core::is_cancelled(cancel)) return std::unexpected(cancelled());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(files::io_from_errno(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(ProjectError::invalid(kMidiNotRegular));

  MidiFileRead result;
  {
    auto fd = project_core::open_read_only(path);
    if (!fd) return std::unexpected(files::io_from_errno(fd.error()));
    if (::fstat(fd->get(), &st) != 0) return std::unexpected(files::io_from_errno(errno));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (!S_ISREG(st.st_mode) || st.st_size < 0 || size > kMidiReferenceLimit) {
      return std::unexpected(ProjectError::invalid(kMidiNotRegular));
    }
    // One byte of room past the limit shows a file that grew; the buffer never exceeds it.
    constexpr std::uint64_t window = kMidiReferenceLimit + 1;
    // The extra byte lets an unchanged file finish without a resize: 100 bytes get a buffer of
    // 101, the read after them has room for one more, and it returns 0 at the end of the file. An
    // empty file gets one byte for the same reason.
    result.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size + 1, window)));
    std::size_t total = 0;
    for (;;) {
      // The buffer fills up only when the file has outgrown its measured size. It then doubles up
      // to the window, and a full window ends the loop.
      if (total == result.bytes.size()) {
        if (total >= window) break;
        result.bytes.resize(static_cast<std::size_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(total) * 2, window)));
      }
      auto got = files::read_some(fd->get(), result.bytes.data() + total, result.bytes.size() - total);
      if (!got) return std::unexpected(files::io_from_errno(got.error()));
      if (*got == 0) break;
      total += *got;
    }
    result.bytes.resize(total);
    // Also rejects the full window, since the measured size was at most the limit.
    if (static_cast<std::uint64_t>(total) != size) return std::unexpected(ProjectError::asset_changed(path));
  }
  return std::move(result.bytes);
}

std::expected<MidiFileRead, ProjectError> read_midi_file(const std::filesystem::path& path,
                                                         const sync_core::CancelToken& cancel) {
  auto bytes = read_midi_bytes(path, cancel);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  MidiFileRead result;
  result.bytes = std::move(*bytes);
  // Checked again so that a cancelled request does not go on to parse.
  if (sync_core::is_cancelled(cancel)) return std::unexpected(cancelled());
  auto parsed = midi_core::parse_smf(result.bytes);
  if (!parsed) return std::unexpected(ProjectError::invalid(parsed.error().display()));
  result.parsed = std::move(*parsed);
  return result;
}

std::expected<LoadedMidiReference, ProjectError> load_midi_reference(
    const std::filesystem::path& path, std::optional<std::uint64_t> track,
    const sync_core::CancelToken& cancel) {
  if (sync_core::is_cancelled(cancel)) return std::unexpected(cancelled());
  auto canonical = files::canonical_path(path);
  if (!canonical) return std::unexpected(files::io_from_code(canonical.error()));
  auto file = read_midi_file(*canonical, cancel);
  if (!file) return std::unexpected(std::move(file.error()));
  // Track indexes start at zero: a file with three tracks accepts 0 to 2. Without a track, the
  // file only has to parse.
  if (track && *track >= file->parsed.tracks.size()) {
    return std::unexpected(ProjectError::invalid("MIDI reference track index is outside the file"));
  }
  // The digest is taken from the bytes in memory that were just parsed, not from a second read, so
  // the fingerprint matches what was checked.
  auto digest = project_core::sha256_digest(file->bytes);
  if (!digest) return std::unexpected(ProjectError::from(std::move(digest.error())));
  return LoadedMidiReference{std::move(*canonical),
                       AssetFingerprint{file->bytes.size(), project_core::to_hex(*digest)}};
}

}  // namespace merrow_engine
