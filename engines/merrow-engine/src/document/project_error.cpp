/*
 * Builds the engine's project errors and turns them into text. An error is one value with a kind
 * and a set of payload members, of which only those that belong to the kind are filled in. The
 * factories set both together, and the functions at the end switch on the kind to decide which
 * payload to read. A new kind therefore needs a factory or `of`, plus an entry in `display` and
 * `debug_name`, and one in `project_error_source` if it wraps another error.
 */
#include "merrow-engine/document/project_error.hpp"

#include <utility>

#include <fmt/format.h>

namespace merrow_engine {

namespace {

// The base of the factories: every member other than the kind keeps its default, so reading a
// payload that does not belong to the kind yields an empty value and not stale data.
ProjectError with_kind(ProjectErrorKind kind) {
  ProjectError e;
  e.kind = kind;
  return e;
}

ProjectError with_text(ProjectErrorKind kind, std::string text) {
  ProjectError e = with_kind(kind);
  e.text = std::move(text);
  return e;
}

ProjectError with_path(ProjectErrorKind kind, std::filesystem::path path) {
  ProjectError e = with_kind(kind);
  e.path = std::move(path);
  return e;
}

}  // namespace

ProjectError ProjectError::invalid(std::string text) {
  return with_text(ProjectErrorKind::Invalid, std::move(text));
}

ProjectError ProjectError::missing(std::string text) {
  return with_text(ProjectErrorKind::Missing, std::move(text));
}

// Both arguments have the same type, so swapping them compiles and only the message goes wrong.
// `revision(4, 7)` reads "project edit expected revision 4, current revision is 7".
ProjectError ProjectError::revision(std::uint64_t expected, std::uint64_t actual) {
  ProjectError e = with_kind(ProjectErrorKind::Revision);
  e.expected = expected;
  e.actual = actual;
  return e;
}

ProjectError ProjectError::file_changed(std::filesystem::path path) {
  return with_path(ProjectErrorKind::FileChanged, std::move(path));
}

ProjectError ProjectError::file_busy(std::filesystem::path path) {
  return with_path(ProjectErrorKind::FileBusy, std::move(path));
}

// Fills two payloads because the message names both the asset and the place where it was looked
// for.
ProjectError ProjectError::asset_missing(AssetId asset, std::filesystem::path path) {
  ProjectError e = with_kind(ProjectErrorKind::AssetMissing);
  e.asset = asset;
  e.path = std::move(path);
  return e;
}

ProjectError ProjectError::asset_changed(std::filesystem::path path) {
  return with_path(ProjectErrorKind::AssetChanged, std::move(path));
}

// Meant for kinds whose message needs no payload, such as `NothingToUndo` or `Cancelled`. With a
// kind like `FileChanged` the text would come out with an empty path.
ProjectError ProjectError::of(ProjectErrorKind kind) { return with_kind(kind); }

// Has a kind of its own although its message starts like that of `Invalid`, so code that must tell
// them apart should compare the kind and not the text.
ProjectError ProjectError::non_finite_audio() { return with_kind(ProjectErrorKind::NonFiniteAudio); }

// The decode error is kept whole instead of being reduced to text, which lets
// `project_error_source` look at its kind later. The I/O, bundle and JSON overloads keep theirs in
// the same way.
ProjectError ProjectError::from(codec_core::DecodeError error) {
  ProjectError e = with_kind(ProjectErrorKind::Audio);
  e.audio = std::move(error);
  return e;
}

ProjectError ProjectError::from(project_core::IoError error) {
  ProjectError e = with_kind(ProjectErrorKind::Io);
  e.io = std::move(error);
  return e;
}

ProjectError ProjectError::from(project_core::BundleError error) {
  ProjectError e = with_kind(ProjectErrorKind::Bundle);
  e.bundle = std::move(error);
  return e;
}

ProjectError ProjectError::from(project_core::JsonError error) {
  ProjectError e = with_kind(ProjectErrorKind::Json);
  e.json = std::move(error);
  return e;
}

// The exception among the `from` overloads: only the text of the notes error survives, under the
// kind `Invalid`. It is shown after "invalid project: " and has no source to report.
ProjectError ProjectError::from(const pitch_core::NotesError& error) {
  return invalid(error.display());
}

// The switch has no default label, so compilers that warn about unhandled enumerators can point
// out a kind that was added without a message. Wrapped errors supply their own text with no
// prefix.
std::string ProjectError::display() const {
  switch (kind) {
    case ProjectErrorKind::Audio: return audio.display();
    case ProjectErrorKind::Invalid: return "invalid project: " + text;
    case ProjectErrorKind::Missing: return "project object does not exist: " + text;
    case ProjectErrorKind::Revision:
      return fmt::format("project edit expected revision {}, current revision is {}", expected,
                         actual);
    case ProjectErrorKind::RevisionExhausted: return "project revision range exhausted";
    case ProjectErrorKind::NothingToUndo: return "nothing to undo";
    case ProjectErrorKind::NothingToRedo: return "nothing to redo";
    case ProjectErrorKind::SaveDestination: return "project needs a save destination";
    case ProjectErrorKind::FileChanged:
      return "project file at " + path.string() + " changed after it was opened";
    // `fmt::runtime` turns off the compile-time check of the format string. `kFileBusyText` must
    // fit a single string argument, since a placeholder without an argument throws when the
    // message is built.
    case ProjectErrorKind::FileBusy: return fmt::format(fmt::runtime(kFileBusyText), path.string());
    case ProjectErrorKind::NonFiniteAudio: return "invalid project: original audio contains nonfinite samples";
    case ProjectErrorKind::AssetMissing:
      return "audio asset " + uuid_text(asset.uuid) + " is missing at " + path.string();
    case ProjectErrorKind::AssetChanged:
      return "audio asset bytes differ from the recorded identity at " + path.string();
    case ProjectErrorKind::Cancelled: return "project operation cancelled";
    case ProjectErrorKind::StaleRecovery:
      return "the recovery file does not contain newer edits for this project";
    case ProjectErrorKind::RecoveryRequired: return "use recovery to open an autosave file";
    case ProjectErrorKind::Io: return io.display();
    case ProjectErrorKind::Bundle: return bundle.display();
    case ProjectErrorKind::Json: return json.display();
  }
  // Reached only when `kind` holds a value outside the cases above. `debug_name` falls back to
  // `Invalid` too, so both describe such an error alike.
  return "invalid project: " + text;
}

// Returns views of string literals, which live as long as the program, so the name may be kept
// after the error is gone.
std::string_view ProjectError::debug_name() const noexcept {
  switch (kind) {
    case ProjectErrorKind::Audio: return "Audio";
    case ProjectErrorKind::Invalid: return "Invalid";
    case ProjectErrorKind::Missing: return "Missing";
    case ProjectErrorKind::Revision: return "Revision";
    case ProjectErrorKind::RevisionExhausted: return "RevisionExhausted";
    case ProjectErrorKind::NothingToUndo: return "NothingToUndo";
    case ProjectErrorKind::NothingToRedo: return "NothingToRedo";
    case ProjectErrorKind::SaveDestination: return "SaveDestination";
    case ProjectErrorKind::FileChanged: return "FileChanged";
    case ProjectErrorKind::FileBusy: return "FileBusy";
    case ProjectErrorKind::NonFiniteAudio: return "NonFiniteAudio";
    case ProjectErrorKind::AssetMissing: return "AssetMissing";
    case ProjectErrorKind::AssetChanged: return "AssetChanged";
    case ProjectErrorKind::Cancelled: return "Cancelled";
    case ProjectErrorKind::StaleRecovery: return "StaleRecovery";
    case ProjectErrorKind::RecoveryRequired: return "RecoveryRequired";
    case ProjectErrorKind::Io: return "Io";
    case ProjectErrorKind::Bundle: return "Bundle";
    case ProjectErrorKind::Json: return "Json";
  }
  return "Invalid";
}

// Goes one level down, to the error inside a wrapped error. `Io` and `Json` errors give nothing
// here, because their `display` already returns the text of the wrapped error itself.
std::optional<std::string> project_error_source(const ProjectError& error) {
  switch (error.kind) {
    case ProjectErrorKind::Audio:
      // The I/O failure inside a decode error is its only cause; its text is the variant's.
      if (error.audio.kind == codec_core::DecodeErrorKind::IoError) return error.audio.text;
      return std::nullopt;
    case ProjectErrorKind::Bundle:
      // A bundle error has a kind of its own that says which nested error is filled in. For a zip
      // failure the source is the text of `bundle.zip`; for kinds that wrap none of these three
      // there is no source.
      switch (error.bundle.kind) {
        case project_core::BundleErrorKind::Io: return error.bundle.io.display();
        case project_core::BundleErrorKind::Zip: return error.bundle.zip.display();
        case project_core::BundleErrorKind::Json: return error.bundle.json.display();
        default: return std::nullopt;
      }
    default: return std::nullopt;
  }
}

}  // namespace merrow_engine
