// The checks shared by opening and writing bundles.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "project-core/bundle/project_bundle.hpp"
#include "project-core/bundle/zip_archive.hpp"

namespace project_core::bundle {

// One entry of the walked ZIP directory.
struct DirectoryEntry {
  std::uint64_t size = 0;
  std::uint64_t compressed_size = 0;
  std::uint16_t method = 0;
  ZipEntry zip;
  std::uint64_t data_offset = 0;
};

// Exact entry name to entry; std::map keeps ascending byte order.
using BundleDirectory = std::map<std::string, DirectoryEntry, std::less<>>;

bool is_safe_entry_name(std::string_view name, std::uint64_t max_bytes);
bool is_safe_original_name(std::string_view name, std::uint64_t max_bytes);
bool is_valid_media_type(std::string_view media_type);
bool is_sha256_text(std::string_view text);
bool is_reserved_name(std::string_view name);
std::string duplicate_key(std::string_view name);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Fails when a non-empty entry expands more than `max_ratio` times its compressed size;
// a product that overflows 64 bits passes.
std::expected<void, BundleError> check_compression_ratio(std::string_view entry,
                                                         std::uint64_t size,
                                                         std::uint64_t compressed_size,
                                                         std::uint64_t max_ratio);

std::expected<void, BundleError> validate_bundle_manifest(const BundleProfile& profile,
                                                          const BundleManifest& manifest);

std::expected<void, BundleError> reconcile_bundle_directory(const BundleManifest& manifest,
                                                            const BundleDirectory& directory);

std::expected<void, BundleError> verify_entry_digest(std::string_view entry,
                                                     std::span<const std::uint8_t> bytes,
                                                     std::string_view expected);

// The header check that also keeps the parsed value.
struct ParsedDocument {
  DocumentHeader header;
  nlohmann::json value;
};
std::expected<ParsedDocument, BundleError> parse_document(const BundleProfile& profile,
                                                          std::span<const std::uint8_t> document,
                                                          bool require_current);

}  // namespace project_core::bundle
