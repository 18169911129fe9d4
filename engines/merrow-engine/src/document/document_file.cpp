// "project.json" in its two forms, and the conversion of the legacy form.
#include "merrow-engine/document/document_file.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

#include <nlohmann/json.hpp>

#include "document_json_support.hpp"
#include "project_tree_paths.hpp"

namespace merrow_engine {

namespace {

// The revision and hash take the default reader of their type; the path names its own reader, and
// so has to state its presence as well.
constexpr JsonField kSavedFileFields[] = {
    json_field<&SavedFile::path>("path", JsonPresence::Required, detail::kFilePathReader),
    json_field<&SavedFile::revision>("revision"),
    json_field<&SavedFile::sha256>("sha256"),
};
constexpr JsonRecord kSavedFileRecord{"struct SavedFile", kSavedFileFields};

constexpr JsonField kRecoveryFields[] = {
    json_field<&Recovery::base>("base", JsonPresence::Optional),
};
constexpr JsonRecord kRecoveryRecord{"struct Recovery", kRecoveryFields};

// These key names must agree with write_document, which spells them out again.
constexpr JsonField kDocumentFields[] = {
    json_field<&Document::product>("product"),
    json_field<&Document::schema_version>("schemaVersion"),
    json_field<&Document::revision>("revision"),
    json_field<&Document::project>("project"),
    json_field<&Document::analyses>("analyses"),
    json_field<&Document::recovery>("recovery", JsonPresence::Optional),
};
constexpr JsonRecord kDocumentRecord{"struct Document", kDocumentFields};

// In the legacy form id, name, assets and tracks sit at the top level, not inside a project. A
// zero sample rate is refused on reading, since the conversion derives the render and export
// settings from it.
constexpr JsonField kLegacyFields[] = {
    json_field<&LegacyDocument::product>("product"),
    json_field<&LegacyDocument::schema_version>("schemaVersion"),
    json_field<&LegacyDocument::revision>("revision"),
    json_field<&LegacyDocument::id>("id"),
    json_field<&LegacyDocument::name>("name"),
    json_field<&LegacyDocument::sample_rate>("sampleRate", JsonPresence::Required,
                                             project_core::json_nonzero_u32_reader),
    json_field<&LegacyDocument::assets>("assets"),
    json_field<&LegacyDocument::tracks>("tracks"),
};
constexpr JsonRecord kLegacyRecord{"struct LegacyDocument", kLegacyFields};

// The members of a form-2 document; `ids` must already be in ascending order.
void write_document(JsonWriter& w, std::string_view product, std::uint32_t schema_version,
                    std::uint64_t revision, const Project& project,
                    const std::vector<AssetId>& ids) {
  w.begin_object();
  w.key("product");
  w.string_value(product);
  w.key("schemaVersion");
  w.uint_value(schema_version);
  w.key("revision");
  w.uint_value(revision);
  w.key("project");
  write_json(w, project);
  w.key("analyses");
  w.begin_array();
  // Nothing is sorted here, so the order of the ids goes straight into the text. Ascending order
  // gives the same set of analyses the same output each time.
  for (const AssetId& id : ids) write_json(w, id);
  w.end_array();
  w.key("recovery");
  // The writer takes no recovery argument and puts out null whatever a Document holds in that
  // member.
  w.null_value();
  w.end_object();
}

}  // namespace

// The project is held as a shared pointer to const, so several states can refer to one object
// without copying it. The analyses start empty.
DocumentState new_document_state(Project project) {
  return DocumentState{std::make_shared<const Project>(std::move(project)), {}};
}

void write_json(JsonWriter& w, const Document& document) {
  // The document is const and its ids may be in any order, so a copy is sorted.
  std::vector<AssetId> ids = document.analyses;
  std::sort(ids.begin(), ids.end());
  write_document(w, document.product, document.schema_version, document.revision,
                 document.project, ids);
}

std::expected<std::string, JsonError> document_to_json(const Document& document) {
  return to_json_text(document, JsonStyle::Pretty);
}

std::expected<std::string, JsonError> document_state_to_json(const DocumentState& state,
                                                             std::uint64_t revision) {
  std::vector<AssetId> ids;
  ids.reserve(state.analyses.size());
  for (const auto& entry : state.analyses) ids.push_back(entry.first);  // map order: ascending
  // The caller must supply a project, because it is dereferenced below. The assert tests this only
  // in builds without NDEBUG.
  assert(state.project != nullptr);
  JsonWriter w(JsonStyle::Pretty);
  write_document(w, kProductId, kDocumentSchemaVersion, revision, *state.project, ids);
  // finish() is called on an rvalue, so the writer is not to be used afterwards. Its result is
  // either the text or an error.
  return std::move(w).finish();
}

std::expected<Document, JsonError> document_from_value(const nlohmann::json& value) {
  // This function adds no test of the product or schema version, so a caller that depends on them
  // has to look at the result.
  return project_core::read_json_value<Document>(value);
}

std::expected<LegacyDocument, JsonError> legacy_document_from_value(const nlohmann::json& value) {
  return project_core::read_json_value<LegacyDocument>(value);
}

std::expected<Document, ProjectError> convert_legacy_document(LegacyDocument legacy) {
  // The header is tested before anything is moved out of the legacy document, and a mismatch in
  // either value refuses the whole conversion.
  if (legacy.product != kProductId || legacy.schema_version != kLegacySchemaVersion) {
    return std::unexpected(ProjectError::invalid(std::string(kLegacyHeaderText)));
  }
  Document document;
  document.product = std::string(kProductId);
  document.schema_version = kDocumentSchemaVersion;
  // The revision carries over unchanged, while the schema version is set to the current one.
  // Analyses and recovery are not touched and keep their initial values.
  document.revision = legacy.revision;
  Project& project = document.project;
  project.id = legacy.id;
  project.name = std::move(legacy.name);
  project.assets = std::move(legacy.assets);
  project.tracks = std::move(legacy.tracks);
  // The single legacy rate feeds both settings: a document at 48000 gets render and export
  // settings that are each made from 48000.
  project.render = new_render_settings(legacy.sample_rate);
  project.export_settings = new_export_settings(legacy.sample_rate);
  // LegacyDocument's table has no project-wide correction, formant or tuning, so all three start
  // from their defaults.
  project.correction = pitch_core::CorrectionParams{};
  project.formant = fx_core::FormantSettings{};
  project.tuning = TuningSettings{};
  return document;
}

}  // namespace merrow_engine

namespace project_core {

constinit const JsonValueReader JsonRead<merrow_engine::SavedFile>::reader =
    json_record_reader(merrow_engine::kSavedFileRecord);
constinit const JsonValueReader JsonRead<merrow_engine::Recovery>::reader =
    json_record_reader(merrow_engine::kRecoveryRecord);
constinit const JsonValueReader JsonRead<merrow_engine::Document>::reader =
    json_record_reader(merrow_engine::kDocumentRecord);
constinit const JsonValueReader JsonRead<merrow_engine::LegacyDocument>::reader =
    json_record_reader(merrow_engine::kLegacyRecord);

}  // namespace project_core
