// The project bundle container: one ZIP archive holding "manifest.json" (the
// BundleManifest), "project.json" (the document) and the declared assets.
//
// Opening walks the whole ZIP directory before reading anything (entry count, names,
// file types, duplicate names ignoring ASCII case, size and compression-ratio limits,
// compression methods), reads and checks the manifest, reconciles every entry with it,
// then reads "project.json" with its exact size and SHA-256 and checks its header. Reading
// an asset later opens the file again and repeats the walk and the reconciliation, so a
// bundle changed on disk after opening is caught. Every limit is checked before the memory
// it bounds is committed; no size, offset, count or name from the archive is trusted.
//
// Writing serialises the document, prepares the assets (names, duplicates, sizes,
// digests), fills the manifest and writes manifest, document and assets (in ascending byte
// order of entry name, always stored) into an atomic output file published by one rename:
// on any failure the destination keeps its previous content and no temporary file stays.
// The two JSON entries are Deflate-compressed unless that would break the ratio limit.
//
// Files from outside are opened non-blocking before their type is checked, so a FIFO in
// place of a bundle or an asset cannot hang a worker.
//
// Threads: no state between calls; every call blocks on file I/O and is meant for worker
// threads. Two calls on the same bundle file are not coordinated here.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "project-core/bundle/bundle_error.hpp"
#include "project-core/bundle/bundle_manifest.hpp"
#include "project-core/json/json_write.hpp"

namespace project_core {

inline constexpr std::string_view kManifestEntry = "manifest.json";
inline constexpr std::string_view kDocumentEntry = "project.json";
inline constexpr std::uint32_t kBundleFormatVersion = 1;

// The identity and limits of one bundle format. Sizes are bytes of expanded data.
struct BundleProfile {
  std::string product;    // kebab-case product id, the manifest's and document's "product"
  std::string extension;  // file extension, with or without one leading "."
  std::uint32_t schema_current = 0;  // the only document schema version written
  std::uint32_t schema_minimum = 0;  // the oldest one read
  std::uint64_t max_entries = 0;     // ZIP entries, the two reserved ones included
  std::uint64_t max_manifest_bytes = 0;
  std::uint64_t max_document_bytes = 0;
  std::uint64_t max_entry_bytes = 0;  // any other entry
  std::uint64_t max_total_bytes = 0;  // all entries together
  std::uint64_t max_compression_ratio = 0;  // expanded : compressed, for Deflate entries
  std::uint64_t max_entry_name_bytes = 0;
  std::uint64_t max_original_name_bytes = 0;

  friend bool operator==(const BundleProfile&, const BundleProfile&) = default;
};

// 64 entries, 2 MiB manifest, 32 MiB document, 1 GiB per other entry, 4 GiB in total,
// ratio 200, 255-byte names; current and minimum schema both `schema_version`.
BundleProfile new_bundle_profile(std::string product, std::string extension,
                                 std::uint32_t schema_version);
// The project format: "merrow", schema 1 through 2, 2050 entries, 256 MiB per asset.
BundleProfile project_bundle_profile();

// Product, extension, schema range and limits; InvalidSpec with the broken rule.
std::expected<void, BundleError> validate_bundle_profile(const BundleProfile& profile);

struct DocumentHeader {
  std::string product;
  std::uint64_t schema_version = 0;
};

// The document's "product" and "schemaVersion": the text must be one JSON object whose
// product is the profile's and whose version lies in the profile's range (exactly the
// current one when `require_current`).
std::expected<DocumentHeader, BundleError> read_document_header(const BundleProfile& profile,
                                                                std::span<const std::uint8_t> document,
                                                                bool require_current);

struct OpenedBundle {
  std::filesystem::path path;
  BundleProfile profile;
  BundleManifest manifest;
  nlohmann::json document;  // "project.json" as a parsed value (keys in byte order)
};

// Opens and checks a bundle; holds no file open afterwards.
std::expected<OpenedBundle, BundleError> open_project_bundle(const BundleProfile& profile,
                                                             const std::filesystem::path& path);

// The bytes of one asset the manifest declares, re-checking the bundle on disk first and
// the asset's size and SHA-256 after reading it.
std::expected<std::vector<std::uint8_t>, BundleError> read_declared_asset(
    const OpenedBundle& bundle, std::string_view entry);

// An asset a caller declares for a bundle: bytes in memory or a local file's path.
struct AssetInput {
  std::string entry;          // name inside the bundle, e.g. "analysis/<id>.json"
  std::string original_name;  // a plain file name
  std::string media_type;
  std::variant<std::vector<std::uint8_t>, std::filesystem::path> source;
};

AssetInput new_memory_entry(std::vector<std::uint8_t> bytes, std::string entry,
                            std::string original_name, std::string media_type);

// A local file kept open from preparation until it is copied.
class LocalAssetFile {
 public:
  LocalAssetFile(int fd, std::filesystem::path path) noexcept : fd_(fd), path_(std::move(path)) {}
  LocalAssetFile(LocalAssetFile&& other) noexcept;
  LocalAssetFile& operator=(LocalAssetFile&& other) noexcept;
  LocalAssetFile(const LocalAssetFile&) = delete;
  LocalAssetFile& operator=(const LocalAssetFile&) = delete;
  ~LocalAssetFile();

  int fd() const noexcept { return fd_; }
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

struct PreparedAsset {
  AssetManifest record;  // entry, original name, media type, SHA-256, size
  std::variant<std::vector<std::uint8_t>, LocalAssetFile> source;
  std::uint32_t crc32 = 0;  // of the bytes hashed, for the ZIP header
};

// Checks every input (names, duplicates ignoring ASCII case, size, regular file) and
// hashes it; the results are in input order. The first failure is returned.
std::expected<std::vector<PreparedAsset>, BundleError> prepare_assets(
    const BundleProfile& profile, std::vector<AssetInput> inputs);

// The entry-name, reserved-name, original-name and media-type rules for an asset.
std::expected<void, BundleError> validate_asset_input(const BundleProfile& profile,
                                                      const AssetInput& input);

enum class EntryCompression : std::uint8_t { Stored, Deflate };

// Deflate for a JSON entry unless its compressed form would break the ratio limit (small
// entries are not measured: they cannot break it).
std::expected<EntryCompression, BundleError> choose_entry_compression(
    const BundleProfile& profile, std::string_view entry, std::span<const std::uint8_t> bytes);

// Writes manifest, document and the prepared assets (in the given order) into an atomic
// output file for `destination` and publishes it. A local asset whose size or digest
// changed since preparation fails the write (SizeMismatch, DigestMismatch).
std::expected<void, BundleError> write_bundle_entries(const std::filesystem::path& destination,
                                                      std::span<const std::uint8_t> manifest,
                                                      EntryCompression manifest_compression,
                                                      std::span<const std::uint8_t> document,
                                                      EntryCompression document_compression,
                                                      std::span<PreparedAsset> assets);

// Writes the document as one JSON value; it may fail the writer with its own error.
using BundleDocumentWriter = std::function<void(JsonWriter& writer)>;

// Serialises the document (pretty), prepares the assets, fills the manifest and writes the
// bundle. Returns the path written: the destination with the profile's extension ensured.
std::expected<std::filesystem::path, BundleError> store_project_bundle(
    const BundleProfile& profile, const std::filesystem::path& destination,
    const BundleDocumentWriter& document, std::vector<AssetInput> assets);
std::expected<std::filesystem::path, BundleError> store_project_bundle(
    const BundleProfile& profile, const std::filesystem::path& destination,
    const nlohmann::ordered_json& document, std::vector<AssetInput> assets);
// The same with the document already serialised (pretty), for a caller that has checked
// the text it is about to publish.
std::expected<std::filesystem::path, BundleError> store_project_bundle_text(
    const BundleProfile& profile, const std::filesystem::path& destination,
    const std::string& document_text, std::vector<AssetInput> assets);

// SHA-256 of a whole open file, read in 64 KiB pieces from its start; the file is left at
// its start again.
std::expected<std::string, BundleError> hash_local_asset(int fd, const std::filesystem::path& path);

// The path a bundle is written to: the destination with the profile's extension (kept when
// it already has it in any letter case), in a directory that must exist.
std::expected<std::filesystem::path, BundleError> locate_bundle_target(
    const BundleProfile& profile, const std::filesystem::path& destination);

}  // namespace project_core
