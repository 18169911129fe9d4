// BundleManifest: the table of contents of a project bundle ("manifest.json").
//
// It names the bundle format version, the product and the document's schema version, and
// lists the document entry and every asset entry with its size and SHA-256. The bundle
// container fills it when it writes a bundle and checks every ZIP entry against it when a
// bundle is opened; the values themselves (versions, names, digests) are checked there.
//
// JSON form (pretty, keys in field order):
//   {"bundleVersion": u32, "product": string, "documentSchemaVersion": u32,
//    "document": {"entry", "sizeBytes", "sha256"},
//    "assets": [{"entry", "originalName", "mediaType", "sizeBytes", "sha256"}, ...]}
// Read straight from text: every key required, unknown keys and repeated keys refused,
// each record also readable as an array of its values in key order.
//
// Threads: plain values and pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "project-core/json/json_error.hpp"

namespace project_core {

struct DocumentManifest {
  std::string entry;  // always "project.json" in a valid bundle
  std::uint64_t size_bytes = 0;
  std::string sha256;  // 64 hex digits

  friend bool operator==(const DocumentManifest&, const DocumentManifest&) = default;
};

struct AssetManifest {
  std::string entry;          // the entry name inside the bundle
  std::string original_name;  // the asset's original file name
  std::string media_type;
  std::uint64_t size_bytes = 0;
  std::string sha256;  // 64 hex digits

  friend bool operator==(const AssetManifest&, const AssetManifest&) = default;
};

struct BundleManifest {
  std::uint32_t bundle_version = 0;
  std::string product;
  std::uint32_t document_schema_version = 0;
  DocumentManifest document;
  std::vector<AssetManifest> assets;  // in ascending byte order of entry name

  friend bool operator==(const BundleManifest&, const BundleManifest&) = default;
};

// The pretty JSON text of a manifest (no newline at the end). Fails only for a string
// that is not UTF-8.
std::expected<std::string, JsonError> manifest_to_json(const BundleManifest& manifest);

// Reads a manifest straight from its text; errors carry their line and column.
std::expected<BundleManifest, JsonError> manifest_from_json(std::string_view text);
std::expected<BundleManifest, JsonError> manifest_from_json(std::span<const std::uint8_t> bytes);

}  // namespace project_core
