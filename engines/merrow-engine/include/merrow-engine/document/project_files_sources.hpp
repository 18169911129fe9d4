// The files a project refers to but never stores: imported audio and MIDI references.
//
// A project keeps each outside file as a canonical absolute path plus an AssetFingerprint
// (byte count and SHA-256). Everything here proves that a file still has the recorded
// bytes before it is used again; a mismatch is reported, never repaired.
//
// Files are hashed while streamed in 65536-byte pieces through one reused buffer, and the
// byte count is checked against the size the open file had: a file that grows past its
// limit or changes length while read is AssetChanged, not a size refusal.
//
// Every call blocks on file I/O and polls the caller's CancelToken between reads (and
// between decoded packets on import); a set token is ProjectError Cancelled. No state is
// kept between calls; any thread may call.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "codec-core/audio_decode.hpp"
#include "merrow-engine/document/document_ids.hpp"
#include "merrow-engine/document/project_error.hpp"
#include "merrow-engine/document/project_tree.hpp"
#include "midi-core/smf_parse.hpp"
#include "sync-core/cancel_token.hpp"

namespace merrow_engine {

// The largest MIDI reference file read (16 MiB).
inline constexpr std::uint64_t kMidiReferenceLimit = 16777216;
// Bytes read per piece while hashing.
inline constexpr std::size_t kFingerprintPiece = 65536;

// Hashes one regular file of at most `limit` bytes.
// Invalid "file is not a regular source" when the path (links followed) is not a regular
// file; Invalid "file is not a regular source or exceeds the project resource limit" when
// the open file is not regular or larger than `limit`; AssetChanged (path as given) when
// more than `limit` bytes are read or the count at the end differs from the opened size.
std::expected<AssetFingerprint, ProjectError> fingerprint_source_file(
    const std::filesystem::path& path, std::uint64_t limit, const sync_core::CancelToken& cancel);

// Imports an audio file as a new asset: canonical path, fingerprint (limit
// limits.max_encoded_bytes), a full decode through codec-core within `limits` (no PCM is
// kept: only the frame count), then a second fingerprint that must equal the first. The
// asset gets a fresh version-4 id and is checked with validate_audio_asset.
std::expected<AudioAsset, ProjectError> import_audio_source(
    const std::filesystem::path& path, const codec_core::DecodeLimits& limits,
    std::uint64_t packet_frame_limit, const sync_core::CancelToken& cancel);

// Proves that `path` holds the asset's recorded bytes; returns the canonical path.
// AssetMissing {asset id, path as given} when the file does not exist; AssetChanged when
// its size differs (without hashing) or its digest does. A file proved before, unchanged
// since (same device, inode, size, modification and change times) and last changed two
// seconds or more before that proof, is not hashed again.
std::expected<std::filesystem::path, ProjectError> open_asset_source(
    const AudioAsset& asset, const std::filesystem::path& path,
    const sync_core::CancelToken& cancel);

// Proves that a MIDI reference still has `recorded` (16 MiB limit); returns the canonical
// path, or AssetChanged (canonical path).
std::expected<std::filesystem::path, ProjectError> open_guide_file(
    const std::filesystem::path& path, const AssetFingerprint& recorded,
    const sync_core::CancelToken& cancel);

// The whole file of at most 16 MiB, unparsed: Invalid "MIDI input must be a regular file of
// at most 16 MiB"; AssetChanged (path as given) when the byte count differs from the opened
// size.
std::expected<std::vector<std::uint8_t>, ProjectError> read_midi_bytes(
    const std::filesystem::path& path, const sync_core::CancelToken& cancel);

struct MidiFileRead {
  std::vector<std::uint8_t> bytes;
  midi_core::ParsedMidi parsed;
};

// Reads a whole Standard MIDI File of at most 16 MiB and parses it. Invalid "MIDI input
// must be a regular file of at most 16 MiB"; AssetChanged (path as given) when the byte
// count differs from the opened size; a parse failure is Invalid with the MIDI error's text.
std::expected<MidiFileRead, ProjectError> read_midi_file(const std::filesystem::path& path,
                                                         const sync_core::CancelToken& cancel);

struct LoadedMidiReference {
  std::filesystem::path path;  // canonical
  AssetFingerprint fingerprint;
};

// Reads a MIDI file as a melody reference. `track` indexes the parsed per-channel tracks;
// an index not below their count is Invalid "MIDI reference track index is outside the
// file". The fingerprint is of exactly the bytes that were parsed.
std::expected<LoadedMidiReference, ProjectError> load_midi_reference(
    const std::filesystem::path& path, std::optional<std::uint64_t> track,
    const sync_core::CancelToken& cancel);

}  // namespace merrow_engine
