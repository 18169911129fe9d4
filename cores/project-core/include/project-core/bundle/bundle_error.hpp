// BundleError: the error of every project bundle operation, with its fixed display texts.
//
// One kind per refusal; each kind fills the fields its text names and leaves the others at
// their defaults. Io, Zip and Json wrap the error of the layer below (kept as the source)
// together with the step that failed, one of the kBundleStep* texts.
//
// Threads: a plain value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "project-core/bundle/zip_archive.hpp"
#include "project-core/files/io_error.hpp"
#include "project-core/json/json_error.hpp"

namespace project_core {

enum class BundleErrorKind : std::uint8_t {
  InvalidSpec,               // reason
  InvalidDocument,           // reason
  WrongProduct,              // expected_product, actual_product
  UnsupportedSchema,         // found, minimum, current
  UnsupportedBundleVersion,  // found, supported
  UnsafeEntryPath,           // entry
  ReservedEntry,             // entry
  DuplicateEntry,            // entry
  InvalidOriginalName,       // name
  InvalidMediaType,          // entry, media_type
  InvalidSha256,             // entry
  TooManyEntries,            // found, maximum
  EntryTooLarge,             // entry, size, maximum
  TotalSizeExceeded,         // size, maximum
  CompressionRatioExceeded,  // entry, size, compressed_size, maximum (the ratio)
  UnsupportedCompression,    // entry
  CompressedAsset,           // entry
  NonRegularEntry,           // entry
  MissingEntry,              // entry
  UnexpectedEntry,           // entry
  SizeMismatch,              // entry, expected, actual
  DigestMismatch,            // entry
  AssetNotFound,             // entry
  SizeOverflow,              // -
  Io,                        // step, path, io
  Zip,                       // step, zip
  Json,                      // step (the context), json
};

// The steps named by Io, Zip and Json errors.
inline constexpr std::string_view kBundleStepOpen = "opening the project bundle";
inline constexpr std::string_view kBundleStepInspect = "inspecting the project bundle";
inline constexpr std::string_view kBundleStepDirectoryEntry = "reading a ZIP directory entry";
inline constexpr std::string_view kBundleStepReadEntry = "reading a project bundle entry";
inline constexpr std::string_view kBundleStepManifest = "deserializing the bundle manifest";
inline constexpr std::string_view kBundleStepDocumentHeader = "reading the project document header";
inline constexpr std::string_view kBundleStepDocument = "deserializing the project document";
inline constexpr std::string_view kBundleStepSerializeDocument = "serializing the project document";
inline constexpr std::string_view kBundleStepSerializeManifest = "serializing the bundle manifest";
inline constexpr std::string_view kBundleStepLocate = "locating the bundle directory";
inline constexpr std::string_view kBundleStepPrepare = "preparing a project bundle";
inline constexpr std::string_view kBundleStepStartEntry = "starting a project bundle entry";
inline constexpr std::string_view kBundleStepWriteEntry = "writing a project bundle entry";
inline constexpr std::string_view kBundleStepStartAsset = "starting an asset entry";
inline constexpr std::string_view kBundleStepRewind = "rewinding a local asset";
inline constexpr std::string_view kBundleStepHash = "hashing a local asset";
inline constexpr std::string_view kBundleStepOpenAsset = "opening a local asset";
inline constexpr std::string_view kBundleStepAssetMetadata = "reading local asset metadata";
inline constexpr std::string_view kBundleStepReadAsset = "reading a declared asset";
inline constexpr std::string_view kBundleStepWriteAsset = "writing a declared asset";
inline constexpr std::string_view kBundleStepFinish = "finishing the project bundle";
inline constexpr std::string_view kBundleStepPublish = "publishing the project bundle";
inline constexpr std::string_view kBundleStepMeasure = "measuring compressed entry size";
inline constexpr std::string_view kBundleStepVerifyRatio = "verifying compressed entry ratio";

struct BundleError {
  BundleErrorKind kind = BundleErrorKind::SizeOverflow;
  std::string reason;            // InvalidSpec, InvalidDocument
  std::string entry;             // the entry kinds
  std::string name;              // InvalidOriginalName
  std::string media_type;        // InvalidMediaType
  std::string expected_product;  // WrongProduct
  std::string actual_product;    // WrongProduct
  std::uint64_t found = 0;       // UnsupportedSchema, UnsupportedBundleVersion, TooManyEntries
  std::uint32_t minimum = 0;     // UnsupportedSchema
  std::uint32_t current = 0;     // UnsupportedSchema
  std::uint32_t supported = 0;   // UnsupportedBundleVersion
  std::uint64_t maximum = 0;     // TooManyEntries, EntryTooLarge, TotalSizeExceeded; the ratio
  std::uint64_t size = 0;        // EntryTooLarge, TotalSizeExceeded, CompressionRatioExceeded
  std::uint64_t compressed_size = 0;  // CompressionRatioExceeded
  std::uint64_t expected = 0;         // SizeMismatch
  std::uint64_t actual = 0;           // SizeMismatch
  std::string_view step;              // Io, Zip, Json: a kBundleStep* text
  std::filesystem::path path;         // Io
  IoError io;                         // Io: the source
  ZipError zip;                       // Zip: the source
  JsonError json;                     // Json: the source

  static BundleError invalid_spec(std::string reason);
  static BundleError invalid_document(std::string reason);
  static BundleError wrong_product(std::string expected, std::string actual);
  static BundleError unsupported_schema(std::uint64_t found, std::uint32_t minimum,
                                        std::uint32_t current);
  static BundleError unsupported_bundle_version(std::uint64_t found, std::uint32_t supported);
  // The kinds whose only field is the entry name.
  static BundleError for_entry(BundleErrorKind kind, std::string entry);
  static BundleError invalid_original_name(std::string name);
  static BundleError invalid_media_type(std::string entry, std::string media_type);
  static BundleError too_many_entries(std::uint64_t found, std::uint64_t maximum);
  static BundleError entry_too_large(std::string entry, std::uint64_t size, std::uint64_t maximum);
  static BundleError total_size_exceeded(std::uint64_t size, std::uint64_t maximum);
  static BundleError compression_ratio_exceeded(std::string entry, std::uint64_t size,
                                                std::uint64_t compressed_size,
                                                std::uint64_t maximum_ratio);
  static BundleError size_mismatch(std::string entry, std::uint64_t expected,
                                   std::uint64_t actual);
  static BundleError size_overflow();
  static BundleError io_failure(std::string_view step, std::filesystem::path path, IoError io);
  static BundleError zip_failure(std::string_view step, ZipError zip);
  static BundleError json_failure(std::string_view step, JsonError json);

  // The user text, e.g. "bundle has 65 entries; maximum is 64".
  std::string display() const;
};

}  // namespace project_core
