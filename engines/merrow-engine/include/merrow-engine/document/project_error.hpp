// ProjectError: the error of opening, saving and editing a project and of the checks of the
// project tree and its settings.
//
// A plain value: the kind plus what its text needs. `display()` is the user text. Audio, Io,
// Bundle and Json wrap the error of the layer below unchanged: their text is the wrapped
// error's own, and so is their source (cause). The other kinds have no source.
//
// Threads: plain values and pure functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "codec-core/decode_error.hpp"
#include "merrow-engine/document/document_ids.hpp"
#include "pitch-core/notes/notes_error.hpp"
#include "project-core/bundle/bundle_error.hpp"
#include "project-core/files/atomic_output.hpp"
#include "project-core/json/json_error.hpp"

namespace merrow_engine {

enum class ProjectErrorKind : std::uint8_t {
  Invalid = 0,             // "invalid project: {text}"
  Missing = 1,             // "project object does not exist: {text}"
  Revision = 2,            // "project edit expected revision {expected}, current revision is {actual}"
  RevisionExhausted = 3,   // "project revision range exhausted"
  NothingToUndo = 4,       // "nothing to undo"
  NothingToRedo = 5,       // "nothing to redo"
  SaveDestination = 6,     // "project needs a save destination"
  FileChanged = 7,         // "project file at {path} changed after it was opened"
  AssetMissing = 8,        // "audio asset {asset} is missing at {path}"
  AssetChanged = 9,        // "audio asset bytes differ from the recorded identity at {path}"
  Cancelled = 10,          // "project operation cancelled"
  StaleRecovery = 11,      // "the recovery file does not contain newer edits for this project"
  RecoveryRequired = 12,   // "use recovery to open an autosave file"
  Io = 13,                 // the I/O error's own text
  Bundle = 14,             // the bundle error's own text
  Json = 15,               // the JSON error's own text
  Audio = 16,              // the decode error's own text
  FileBusy = 17,           // kFileBusyText with {path}
  NonFiniteAudio = 18,     // "invalid project: original audio contains nonfinite samples"
};

// The open's refusal of a file that kept changing while it was read.
inline constexpr std::string_view kFileBusyText =
    "project file at {} kept changing while it was read: another program is saving it, try again in a moment";

struct ProjectError {
  ProjectErrorKind kind = ProjectErrorKind::Invalid;
  std::string text;                // Invalid, Missing
  std::uint64_t expected = 0;      // Revision
  std::uint64_t actual = 0;        // Revision
  std::filesystem::path path;      // FileChanged, FileBusy, AssetMissing, AssetChanged
  AssetId asset;                   // AssetMissing
  codec_core::DecodeError audio;   // Audio
  project_core::IoError io;        // Io
  project_core::BundleError bundle;  // Bundle
  project_core::JsonError json;    // Json

  static ProjectError invalid(std::string text);
  static ProjectError missing(std::string text);
  static ProjectError revision(std::uint64_t expected, std::uint64_t actual);
  static ProjectError file_changed(std::filesystem::path path);
  static ProjectError file_busy(std::filesystem::path path);
  static ProjectError asset_missing(AssetId asset, std::filesystem::path path);
  static ProjectError asset_changed(std::filesystem::path path);
  // The kinds without data (RevisionExhausted ... RecoveryRequired).
  static ProjectError of(ProjectErrorKind kind);
  // Audio whose samples include NaN or infinity: nothing can be rendered from it.
  static ProjectError non_finite_audio();

  // The conversions from the layers below: each kept whole, except a note-model error,
  // which becomes Invalid carrying its display text ("invalid project: vocal notes overlap").
  static ProjectError from(codec_core::DecodeError error);
  static ProjectError from(project_core::IoError error);
  static ProjectError from(project_core::BundleError error);
  static ProjectError from(project_core::JsonError error);
  static ProjectError from(const pitch_core::NotesError& error);

  // The user text (see ProjectErrorKind). Paths in their platform text form.
  std::string display() const;
  // The variant's name ("Revision", "AssetMissing").
  std::string_view debug_name() const noexcept;
};

// The display text of the error's source (cause): for Audio, Io, Bundle and Json the wrapped
// error's own source, none for the other kinds. A decode error has a source only when it is
// an I/O failure, a bundle error only when it wraps an I/O, ZIP or JSON error; an
// operating-system error and a JSON error have none.
std::optional<std::string> project_error_source(const ProjectError& error);

}  // namespace merrow_engine
