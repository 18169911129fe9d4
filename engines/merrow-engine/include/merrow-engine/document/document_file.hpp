// The project document "project.json" of a .merrow bundle, and the document state it stores.
//
// Two forms of the text:
// - form 2, Document {"product", "schemaVersion", "revision", "project", "analyses",
//   "recovery"}: written by every save (pretty), read by every open of a version-2 file;
// - form 1, LegacyDocument {"product", "schemaVersion", "revision", "id", "name",
//   "sampleRate", "assets", "tracks"}: only read, then converted into a current document.
// The bundle layer parses the text and checks its header; the readers here map the parsed
// value (keys in byte order, a repeated key keeps its last value, missing keys looked for
// afterwards in field order). Every record refuses a key it does not name and is also read
// from an array of all its values in field order ("recovery" and "base" included). Only
// "recovery" and "base" may be missing from an object (none); nothing else has a default.
//
// Writing: the six members in order, "analyses" as UUID strings in ascending byte order,
// "recovery" always null (no operation writes a recovery section). Writing fails only when a
// value of the project cannot be written (an asset or MIDI path that is not UTF-8, a
// non-finite float where the reader refuses null).
//
// Threads: plain values and pure functions. A DocumentState is immutable once made and may be
// shared between threads; its project and analyses are shared read-only.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "merrow-engine/document/document_ids.hpp"
#include "merrow-engine/document/pitch_analysis_result.hpp"
#include "merrow-engine/document/project_error.hpp"
#include "merrow-engine/document/project_tree.hpp"
#include "project-core/json/json_error.hpp"
#include "project-core/json/json_read.hpp"
#include "project-core/json/json_write.hpp"

namespace merrow_engine {

inline constexpr std::string_view kProductId = "merrow";
inline constexpr std::uint32_t kDocumentSchemaVersion = 2;
inline constexpr std::uint32_t kLegacySchemaVersion = 1;

inline constexpr std::string_view kLegacyHeaderText = "invalid version-one header";

// A saved project file: its path, the document revision it holds and the SHA-256 of its bytes
// (64 lower-case hexadecimal digits). Opening and saving make one for the file they read or
// wrote; in a recovery section it names the file the autosave derives from.
struct SavedFile {
  std::filesystem::path path;
  std::uint64_t revision = 0;
  std::string sha256;

  friend bool operator==(const SavedFile&, const SavedFile&) = default;
};

// The section that marks an autosave file.
struct Recovery {
  std::optional<SavedFile> base;

  friend bool operator==(const Recovery&, const Recovery&) = default;
};

// Form 2 of "project.json".
struct Document {
  std::string product{kProductId};
  std::uint32_t schema_version = kDocumentSchemaVersion;
  std::uint64_t revision = 0;  // the revision counter of the saved document state
  Project project;
  std::vector<AssetId> analyses;   // the assets that have an "analysis/<id>.json" entry
  std::optional<Recovery> recovery;  // only an autosave file has one

  friend bool operator==(const Document&, const Document&) = default;
};

// Form 1 of "project.json": only read.
struct LegacyDocument {
  std::string product;
  std::uint32_t schema_version = 0;
  std::uint64_t revision = 0;
  Uuid id;  // the project id
  std::string name;
  std::uint32_t sample_rate = 0;  // never 0 once read
  std::vector<AudioAsset> assets;
  std::vector<Track> tracks;

  friend bool operator==(const LegacyDocument&, const LegacyDocument&) = default;
};

// One immutable version of the document: the project and, per analysed asset, its analysis,
// kept in ascending order of the id's 16 bytes. Both are shared, never changed in place.
struct DocumentState {
  std::shared_ptr<const Project> project;
  std::map<AssetId, std::shared_ptr<const AnalysisResult>> analyses;
};

// The state of `project` with no analyses.
DocumentState new_document_state(Project project);

// The pretty text of `document`, or the writer's error. "analyses" is written sorted;
// "recovery" is written as null whatever the document holds.
std::expected<std::string, project_core::JsonError> document_to_json(const Document& document);

// The pretty text of the form-2 document a save of `state` at `revision` writes: product
// "merrow", schema version 2, the state's project (which must be set) and its analysis ids,
// no recovery.
std::expected<std::string, project_core::JsonError> document_state_to_json(
    const DocumentState& state, std::uint64_t revision);

// Map the parsed value of "project.json" onto each form (the reader's first error, no
// position).
std::expected<Document, project_core::JsonError> document_from_value(const nlohmann::json& value);
std::expected<LegacyDocument, project_core::JsonError> legacy_document_from_value(
    const nlohmann::json& value);

// The current document of a form-1 one. Its "product" must be "merrow" and its
// "schemaVersion" 1, else Invalid kLegacyHeaderText. The result keeps the revision, id, name,
// assets and tracks, has no analyses and no recovery, and takes a new project's settings at
// the legacy sample rate: render {rate, "final", "natural"}, export {rate, audio "wav-float",
// no dither}, the default correction, formant and tuning settings.
std::expected<Document, ProjectError> convert_legacy_document(LegacyDocument legacy);

void write_json(project_core::JsonWriter& w, const Document& document);

}  // namespace merrow_engine

namespace project_core {

template <>
struct JsonRead<merrow_engine::SavedFile> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<merrow_engine::Recovery> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<merrow_engine::Document> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<merrow_engine::LegacyDocument> {
  static const JsonValueReader reader;
};

}  // namespace project_core
