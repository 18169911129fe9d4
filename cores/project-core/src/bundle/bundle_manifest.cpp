/*
 * Converts a BundleManifest to JSON text and back. Reading is driven by tables that tie each JSON
 * key to a member, wrapped in records and published as JsonRead specializations; writing is a
 * plain sequence of JsonWriter calls. The keys therefore stand in two places, and a field added,
 * renamed or removed in a table needs the same change in manifest_to_json.
 */
#include "project-core/bundle/bundle_manifest.hpp"

#include "project-core/json/json_read.hpp"
#include "project-core/json/json_write.hpp"

namespace project_core {

namespace {

constexpr JsonField kDocumentFields[] = {
    json_field<&DocumentManifest::entry>("entry"),
    json_field<&DocumentManifest::size_bytes>("sizeBytes"),
    json_field<&DocumentManifest::sha256>("sha256"),
};
constexpr JsonRecord kDocumentRecord{"struct DocumentManifest", kDocumentFields};

constexpr JsonField kAssetFields[] = {
    json_field<&AssetManifest::entry>("entry"),
    json_field<&AssetManifest::original_name>("originalName"),
    json_field<&AssetManifest::media_type>("mediaType"),
    json_field<&AssetManifest::size_bytes>("sizeBytes"),
    json_field<&AssetManifest::sha256>("sha256"),
};
constexpr JsonRecord kAssetRecord{"struct AssetManifest", kAssetFields};

}  // namespace

// A specialization cannot stand inside the unnamed namespace, so that namespace is closed here and
// reopened below. This one and the next come before kManifestFields, whose document and assets
// fields are made of these types.
template <>
struct JsonRead<DocumentManifest> {
  static constexpr JsonValueReader reader = json_record_reader(kDocumentRecord);
};

template <>
struct JsonRead<AssetManifest> {
  static constexpr JsonValueReader reader = json_record_reader(kAssetRecord);
};

namespace {

constexpr JsonField kManifestFields[] = {
    json_field<&BundleManifest::bundle_version>("bundleVersion"),
    json_field<&BundleManifest::product>("product"),
    json_field<&BundleManifest::document_schema_version>("documentSchemaVersion"),
    json_field<&BundleManifest::document>("document"),
    json_field<&BundleManifest::assets>("assets"),
};
constexpr JsonRecord kManifestRecord{"struct BundleManifest", kManifestFields};

}  // namespace

template <>
struct JsonRead<BundleManifest> {
  static constexpr JsonValueReader reader = json_record_reader(kManifestRecord);
};

// Members come out in the order of the calls, which is also the order of the tables. A manifest
// without assets still gets the key, with [] as its value.
std::expected<std::string, JsonError> manifest_to_json(const BundleManifest& manifest) {
  JsonWriter w(JsonStyle::Pretty);
  w.begin_object();
  w.key("bundleVersion");
  w.uint_value(manifest.bundle_version);
  w.key("product");
  w.string_value(manifest.product);
  w.key("documentSchemaVersion");
  w.uint_value(manifest.document_schema_version);
  w.key("document");
  w.begin_object();
  w.key("entry");
  w.string_value(manifest.document.entry);
  w.key("sizeBytes");
  w.uint_value(manifest.document.size_bytes);
  w.key("sha256");
  w.string_value(manifest.document.sha256);
  w.end_object();
  w.key("assets");
  w.begin_array();
  for (const AssetManifest& a : manifest.assets) {
    w.begin_object();
    w.key("entry");
    w.string_value(a.entry);
    w.key("originalName");
    w.string_value(a.original_name);
    w.key("mediaType");
    w.string_value(a.media_type);
    w.key("sizeBytes");
    w.uint_value(a.size_bytes);
    w.key("sha256");
    w.string_value(a.sha256);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  // A string that is not valid UTF-8 surfaces only here, as the calls above return nothing.
  // finish() can be called only on an rvalue, hence the move.
  return std::move(w).finish();
}

std::expected<BundleManifest, JsonError> manifest_from_json(std::string_view text) {
  return read_json_text<BundleManifest>(text);
}

// Views the bytes as characters without copying them; the explicit string_view selects the other
// overload.
std::expected<BundleManifest, JsonError> manifest_from_json(std::span<const std::uint8_t> bytes) {
  return manifest_from_json(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace project_core
