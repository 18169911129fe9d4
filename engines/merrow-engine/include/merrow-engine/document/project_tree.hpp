// The project tree: a Project with the audio assets it refers to, its tracks and their clips,
// and the project-wide settings; the checks on names and assets; the construction of a clip.
//
// Every asset, track and clip carries an identifier assigned once, when the item is made, and
// kept unchanged by saving and reopening. The tree is plain data: the editing session keeps
// each version as an immutable value and replaces it whole; nothing here mutates a project.
//
// JSON (the pretty form inside "project.json", the compact form of cache keys), keys in the
// field order below:
// - Project: all nine keys written; "correction", "formant" and "tuning" may be missing on
//   reading (their defaults). Array form: the first six values required.
// - AudioAsset: all six keys written and required; "sampleRate" refuses 0 ("a nonzero u32").
//   A path that is not UTF-8 cannot be written ("path contains invalid UTF-8 characters").
// - Track: "vocalPlugin" written only when there is a slot; "correction" and "vocalPlugin"
//   may be missing. Array form: the first seven values required.
// - VocalPluginSlot: the optional texts written only when present; "bypassed" and
//   "presetIsUser" default to false. Array form: the first three values required.
// - Clip: "id" to "voiceWarpTransients" always written; "notes", "reference" and
//   "referenceAlignment" only when present, each list only when not empty. Reading requires
//   "id" to "timeMap"; absent transients settings are "corrected". Array form: five values.
// - WarpMarker {"source", "render"}: both required. "timeMap" is the array of markers, handed
//   to resample-core's time-map constructor, whose refusal is kTimeMapText.
// - WarpTransients: "corrected" or "recording".
// Every record refuses a key it does not name; null is accepted only for optional values.
// A track's gain and pan are refused as null and beyond the f32 range ("a finite f32"), and
// a write fails when either is not finite, so whatever is written reads back.
//
// Threads: plain values and pure functions; new_clip may be called from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harmony-core/targets.hpp"
#include "merrow-engine/document/correction_edits.hpp"
#include "merrow-engine/document/document_ids.hpp"
#include "merrow-engine/document/document_json.hpp"
#include "merrow-engine/document/guides_reference.hpp"
#include "merrow-engine/document/note_analysis_json.hpp"
#include "merrow-engine/document/project_error.hpp"
#include "merrow-engine/document/project_settings.hpp"
#include "merrow-engine/document/voices_json.hpp"
#include "pitch-core/alignment/alignment_types.hpp"
#include "pitch-core/correction/correction.hpp"
#include "pitch-core/notes/note_sequence.hpp"
#include "pitch-core/voices/voice_spec.hpp"
#include "resample-core/stretch/time_map.hpp"

namespace merrow_engine {

// One imported audio file, referred to by absolute path and fingerprint.
struct AudioAsset {
  AssetId id;
  std::filesystem::path path;    // absolute path of the file on disk
  AssetFingerprint fingerprint;  // size and SHA-256 of the file's bytes
  std::uint32_t sample_rate = 0;    // Hz of the decoded source; never 0 once read
  std::uint8_t channels = 0;        // 1 or 2 when valid
  std::uint64_t source_frames = 0;  // length of the decoded source in frames

  friend bool operator==(const AudioAsset&, const AudioAsset&) = default;
};

// The effect plug-in inserted on a track. The state bytes are opaque to the project.
struct VocalPluginSlot {
  std::string product_id;
  std::optional<std::string> plugin_uid;  // the plug-in class
  std::string plugin_name;
  bool bypassed = false;
  std::optional<std::string> preset_name;  // the preset last chosen in the slot
  bool preset_is_user = false;             // that preset comes from the user's bank
  std::optional<std::string> state_b64;    // the component's state, standard Base64

  friend bool operator==(const VocalPluginSlot&, const VocalPluginSlot&) = default;
};

// Which transients a clip's render keeps: the corrected timeline's or the recording's.
enum class WarpTransients : std::uint8_t { Corrected = 0, Recording = 1 };

// A point of a clip's time map: a source frame and the frame (at the recording's own rate) at
// which it sounds in the clip.
using WarpMarker = resample_core::WarpMarker;

// One recording placed on a track, with everything edited on it.
struct Clip {
  ClipId id;
  AssetId asset;  // the recording the clip plays
  std::string name;
  std::uint64_t position = 0;  // first frame on the project timeline, at the render rate
  resample_core::TimeMap time_map;
  WarpTransients warp_transients = WarpTransients::Corrected;        // the lead voice
  WarpTransients voice_warp_transients = WarpTransients::Corrected;  // the harmony voices
  std::optional<pitch_core::NoteSequence> notes;  // the clip's own note analysis
  std::vector<pitch_core::NoteEdit> note_edits;
  std::vector<pitch_core::SelectionEdit> selections;
  std::vector<NoteFormant> note_formants;
  std::vector<harmony_core::TargetRegion> target_regions;
  std::vector<pitch_core::VoiceSpec> voices;
  std::optional<ReferenceTrack> reference;
  std::optional<pitch_core::SavedAlignment> reference_alignment;

  friend bool operator==(const Clip&, const Clip&) = default;
};

struct Track {
  TrackId id;
  std::string name;
  float gain_db = 0.0f;  // -120..=24 when valid
  float pan = 0.0f;      // -1..=1 when valid
  bool mute = false;
  bool solo = false;
  std::vector<Clip> clips;
  pitch_core::ParameterPatch correction;  // overrides of the project settings
  std::optional<VocalPluginSlot> vocal_plugin;

  friend bool operator==(const Track&, const Track&) = default;
};

struct Project {
  Uuid id;
  std::string name;
  std::vector<AudioAsset> assets;
  std::vector<Track> tracks;
  RenderSettings render;
  ExportSettings export_settings;  // "export"
  pitch_core::CorrectionParams correction;
  fx_core::FormantSettings formant;
  TuningSettings tuning;

  friend bool operator==(const Project&, const Project&) = default;
};

// ---- Construction and checks ----

// The clip import places on a track: a fresh id, the asset's id, the given name and
// position, the identity time map over the asset's source frames ((0, 0) and (n, n), or
// (0, 0) alone when n is 0), both transients settings "recording", nothing else. Checks
// nothing.
Clip new_clip(const AudioAsset& asset, std::string name, std::uint64_t position);

inline constexpr std::string_view kNameText = "name must contain 1 to 255 UTF-8 bytes";
inline constexpr std::string_view kAudioAssetText =
    "invalid audio asset identity, path or sample geometry";
inline constexpr std::string_view kTimeMapText =
    "a time map must start at (0, 0) and increase in at least one coordinate per segment";

// At most 255 bytes of valid UTF-8, at least one character that is not white space, no
// control character (below U+0020, U+007F to U+009F); else Invalid kNameText.
std::expected<void, ProjectError> validate_name(std::string_view name);

// A non-nil id, an absolute path (beginning with "/"), a well-formed fingerprint
// (is_sha256_hex), source frames above 0, 1 or 2 channels and a sample rate in
// 8000..=192000; else Invalid kAudioAssetText.
std::expected<void, ProjectError> validate_audio_asset(const AudioAsset& asset);

// ---- JSON writers ----

void write_json(project_core::JsonWriter& w, WarpTransients transients);
void write_json(project_core::JsonWriter& w, const WarpMarker& marker);
void write_json(project_core::JsonWriter& w, const resample_core::TimeMap& map);
void write_json(project_core::JsonWriter& w, const AudioAsset& asset);
void write_json(project_core::JsonWriter& w, const VocalPluginSlot& slot);
void write_json(project_core::JsonWriter& w, const Clip& clip);
void write_json(project_core::JsonWriter& w, const Track& track);
void write_json(project_core::JsonWriter& w, const Project& project);

}  // namespace merrow_engine

// ---- JSON readers (from_json_value / from_json_text of document_json.hpp) ----

namespace project_core {

template <>
struct JsonRead<merrow_engine::WarpTransients> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<merrow_engine::WarpMarker> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<resample_core::TimeMap> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<merrow_engine::AudioAsset> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<merrow_engine::VocalPluginSlot> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<merrow_engine::Clip> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<merrow_engine::Track> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<merrow_engine::Project> {
  static const JsonValueReader reader;
};

}  // namespace project_core
