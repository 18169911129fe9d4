// Opening a bundle: the directory walk, entry reads and the checks against the manifest.
#include <sys/stat.h>

#include <memory>
#include <new>
#include <optional>
#include <set>

#include "bundle/bundle_rules.hpp"
#include "files/outside_file.hpp"
#include "pcm-core/numeric.hpp"
#include "project-core/bundle/project_bundle.hpp"

namespace project_core {

namespace {

constexpr std::uint32_t kTypeBits = 070000;  // any file type but a regular file
constexpr std::uint32_t kDosDirectory = 0x10;

// An open bundle file and its archive; the reader points into this object, so it lives
// on the heap and never moves.
struct BundleFile {
  // Members are destroyed in reverse order, so zip goes before the source it reads through, and
  // source before the descriptor is closed. Keep this order.
  UniqueFd fd;
  std::uint64_t length = 0;
  std::optional<FileZipSource> source;
  std::optional<ZipReader> zip;
};

// The checks use the open descriptor and not the path, so the file inspected is the one read
// later, even if the path is replaced meanwhile.
std::expected<std::unique_ptr<BundleFile>, BundleError> open_bundle_file(
    const std::filesystem::path& path) {
  auto file = std::make_unique<BundleFile>();
  auto fd = open_outside_file(path);
  if (!fd) return std::unexpected(BundleError::io_failure(kBundleStepOpen, path, fd.error()));
  file->fd = std::move(*fd);
  struct stat st {};
  if (::fstat(file->fd.get(), &st) != 0) {
    return std::unexpected(
        BundleError::io_failure(kBundleStepInspect, path, io_error_from_errno(errno)));
  }
  // For other file types st_size is no dependable length, and length is used below as the size of
  // the archive.
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(BundleError::io_failure(
        kBundleStepInspect, path,
        io_error(IoErrorKind::InvalidInput, "project bundle is not a regular file")));
  }
  file->length = static_cast<std::uint64_t>(st.st_size);
  file->source.emplace(file->fd.get(), file->length);
  auto zip = ZipReader::open(*file->source);
  if (!zip) return std::unexpected(BundleError::zip_failure(kBundleStepOpen, zip.error()));
  file->zip.emplace(std::move(*zip));
  return file;
}

// For Unix entries the upper 16 bits hold the file mode. A regular 0100644 masked with 070000
// gives 0 and passes; a directory's 040755 gives 040000 and a symlink's 0120777 gives 020000, so
// both are refused. For MS-DOS entries only the directory bit counts. Zero attributes and other
// creator systems are not refused.
bool records_non_regular(const ZipEntry& e) {
  if (e.external_attributes == 0) return false;
  if (e.creator_system() == kZipSystemUnix) return ((e.external_attributes >> 16) & kTypeBits) != 0;
  if (e.creator_system() == kZipSystemMsDos) return (e.external_attributes & kDosDirectory) != 0;
  return false;
}

std::uint64_t size_limit(const BundleProfile& profile, std::string_view name) {
  if (name == kManifestEntry) return profile.max_manifest_bytes;
  if (name == kDocumentEntry) return profile.max_document_bytes;
  return profile.max_entry_bytes;
}

// Works from the sizes the directory states, so the limits apply before read_bundle_entry reads
// any content. The first broken rule ends the walk, and no partial directory is returned.
std::expected<bundle::BundleDirectory, BundleError> read_bundle_directory(
    BundleFile& file, const BundleProfile& profile) {
  ZipReader& zip = *file.zip;
  // Before any entry is opened.
  if (zip.entry_count() > profile.max_entries) {
    return std::unexpected(BundleError::too_many_entries(zip.entry_count(), profile.max_entries));
  }
  zip.rewind();
  bundle::BundleDirectory directory;
  std::set<std::string, std::less<>> keys;
  std::uint64_t total = 0;
  for (;;) {
    auto next = zip.next_entry();
    if (!next) return std::unexpected(BundleError::zip_failure(kBundleStepDirectoryEntry, next.error()));
    // The outer expected carries a read error, the inner optional the end of the directory.
    if (!*next) break;
    ZipEntry& e = **next;
    auto data_offset = zip.open_entry(e);
    if (!data_offset) {
      return std::unexpected(BundleError::zip_failure(kBundleStepDirectoryEntry, data_offset.error()));
    }
    if (!bundle::is_safe_entry_name(e.name, profile.max_entry_name_bytes)) {
      return std::unexpected(BundleError::for_entry(BundleErrorKind::UnsafeEntryPath, e.name));
    }
    if (records_non_regular(e)) {
      return std::unexpected(BundleError::for_entry(BundleErrorKind::NonRegularEntry, e.name));
    }
    // The set holds keys and not raw names, so two different names with the same duplicate_key are
    // refused as well.
    if (!keys.insert(bundle::duplicate_key(e.name)).second) {
      return std::unexpected(BundleError::for_entry(BundleErrorKind::DuplicateEntry, e.name));
    }
    const std::uint64_t limit = size_limit(profile, e.name);
    if (e.size > limit) return std::unexpected(BundleError::entry_too_large(e.name, e.size, limit));
    // An entry cannot hold more packed bytes than the whole file. A claim of 900 in a file of 500
    // is reported as "has 500 bytes; expected 900".
    if (e.compressed_size > file.length) {
      return std::unexpected(BundleError::size_mismatch(e.name, e.compressed_size, file.length));
    }
    // Checked, because a wrapped sum would come out small and pass the limit below. The total
    // counts expanded sizes, manifest and document included.
    const auto sum = pcm_core::checked_add(total, e.size);
    if (!sum) return std::unexpected(BundleError::size_overflow());
    total = *sum;
    if (total > profile.max_total_bytes) {
      return std::unexpected(BundleError::total_size_exceeded(total, profile.max_total_bytes));
    }
    // Only the manifest and the document may be deflated, so only they need the ratio check;
    // everything else has to be stored.
    if (e.method == kZipMethodDeflate) {
      if (e.name != kManifestEntry && e.name != kDocumentEntry) {
        return std::unexpected(BundleError::for_entry(BundleErrorKind::CompressedAsset, e.name));
      }
      if (auto r = bundle::check_compression_ratio(e.name, e.size, e.compressed_size,
                                                   profile.max_compression_ratio);
          !r) {
        return std::unexpected(r.error());
      }
    } else if (e.method != kZipMethodStored) {
      return std::unexpected(BundleError::for_entry(BundleErrorKind::UnsupportedCompression, e.name));
    }
    bundle::DirectoryEntry d;
    d.size = e.size;
    d.compressed_size = e.compressed_size;
    d.method = e.method;
    d.data_offset = *data_offset;
    // The name is copied and the fields above are read before e is moved into d.zip; e must not be
    // used after that.
    std::string name = e.name;
    d.zip = std::move(e);
    directory.emplace(std::move(name), std::move(d));
  }
  return directory;
}

// The declared size is held against the limit first, so the read asks for at most one byte more
// than the limit.
std::expected<std::vector<std::uint8_t>, BundleError> read_bundle_entry(
    BundleFile& file, const bundle::BundleDirectory& directory, const std::filesystem::path& path,
    std::string_view name, std::uint64_t limit) {
  const auto it = directory.find(name);
  if (it == directory.end()) {
    return std::unexpected(BundleError::for_entry(BundleErrorKind::MissingEntry, std::string(name)));
  }
  const bundle::DirectoryEntry& d = it->second;
  if (d.size > limit) return std::unexpected(BundleError::entry_too_large(std::string(name), d.size, limit));
  // One byte more than declared shows data that runs on.
  const std::uint64_t window = pcm_core::checked_add<std::uint64_t>(d.size, 1).value_or(d.size);
  auto bytes = file.zip->read_entry(d.zip, d.data_offset, window);
  if (!bytes) return std::unexpected(BundleError::io_failure(kBundleStepReadEntry, path, bytes.error()));
  // With a declared size of 100 the window is 101: getting 101 bytes means the data runs on, 99
  // that it ends early, and both fail here.
  if (bytes->size() != d.size) {
    return std::unexpected(BundleError::size_mismatch(std::string(name), d.size, bytes->size()));
  }
  return std::move(*bytes);
}

BundleError out_of_memory(std::string_view step, const std::filesystem::path& path) {
  return BundleError::io_failure(step, path, io_error(IoErrorKind::Other, "out of memory"));
}

// The order matters: the manifest is validated and matched with the directory before its size and
// digest are used to judge the document. Asset contents are not read here; read_asset checks their
// digest on request.
std::expected<OpenedBundle, BundleError> open_bundle(const BundleProfile& profile,
                                                     const std::filesystem::path& path) {
  if (auto r = validate_bundle_profile(profile); !r) return std::unexpected(r.error());
  auto file = open_bundle_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto directory = read_bundle_directory(**file, profile);
  if (!directory) return std::unexpected(std::move(directory.error()));

  auto manifest_bytes = read_bundle_entry(**file, *directory, path, kManifestEntry,
                                          profile.max_manifest_bytes);
  if (!manifest_bytes) return std::unexpected(std::move(manifest_bytes.error()));
  auto manifest = manifest_from_json(*manifest_bytes);
  if (!manifest) return std::unexpected(BundleError::json_failure(kBundleStepManifest, manifest.error()));
  if (auto r = bundle::validate_bundle_manifest(profile, *manifest); !r) return std::unexpected(r.error());
  if (auto r = bundle::reconcile_bundle_directory(*manifest, *directory); !r) {
    return std::unexpected(r.error());
  }

  auto document = read_bundle_entry(**file, *directory, path, kDocumentEntry,
                                    profile.max_document_bytes);
  if (!document) return std::unexpected(std::move(document.error()));
  // read_bundle_entry compared the bytes with the size in the ZIP directory; this compares them
  // with the size the manifest states.
  if (document->size() != manifest->document.size_bytes) {
    return std::unexpected(BundleError::size_mismatch(
        std::string(kDocumentEntry), manifest->document.size_bytes, document->size()));
  }
  // The digest covers the raw bytes and is checked before parsing, so altered content is reported
  // as such and not as a parse error.
  if (auto r = bundle::verify_entry_digest(kDocumentEntry, *document, manifest->document.sha256); !r) {
    return std::unexpected(r.error());
  }
  auto parsed = bundle::parse_document(profile, *document, false);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // The version stands in both the document and the manifest, and the two must agree: 3 in one and
  // 4 in the other is refused.
  if (parsed->header.schema_version != manifest->document_schema_version) {
    return std::unexpected(BundleError::invalid_document(
        "schema version " + std::to_string(parsed->header.schema_version) +
        " does not match manifest version " + std::to_string(manifest->document_schema_version)));
  }
  // The result keeps the path and the profile but no open file, so read_asset has to open the
  // bundle again.
  OpenedBundle out;
  out.path = path;
  out.profile = profile;
  out.manifest = std::move(*manifest);
  out.document = std::move(parsed->value);
  return out;
}

// The file may have changed since it was opened, so its directory is walked again and matched with
// the manifest kept from then. The digest also comes from that kept manifest, so replaced asset
// bytes fail the check.
std::expected<std::vector<std::uint8_t>, BundleError> read_asset(const OpenedBundle& bundle,
                                                                 std::string_view entry) {
  const AssetManifest* asset = nullptr;
  for (const AssetManifest& a : bundle.manifest.assets) {
    if (a.entry == entry) {
      asset = &a;
      break;
    }
  }
  // An undeclared name fails before the file is touched.
  if (asset == nullptr) {
    return std::unexpected(BundleError::for_entry(BundleErrorKind::AssetNotFound, std::string(entry)));
  }
  auto file = open_bundle_file(bundle.path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto directory = read_bundle_directory(**file, bundle.profile);
  if (!directory) return std::unexpected(std::move(directory.error()));
  if (auto r = bundle::reconcile_bundle_directory(bundle.manifest, *directory); !r) {
    return std::unexpected(r.error());
  }
  // The smaller of the profile's limit and the declared size applies, so an entry larger than the
  // manifest says is refused before it is read.
  auto bytes = read_bundle_entry(**file, *directory, bundle.path, asset->entry,
                                 std::min(bundle.profile.max_entry_bytes, asset->size_bytes));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto r = bundle::verify_entry_digest(asset->entry, *bytes, asset->sha256); !r) {
    return std::unexpected(r.error());
  }
  return std::move(*bytes);
}

}  // namespace

// Turns a failed allocation into an ordinary error, with the read-entry step named wherever it
// happened. Other exceptions pass through.
std::expected<OpenedBundle, BundleError> open_project_bundle(const BundleProfile& profile,
                                                             const std::filesystem::path& path) {
  try {
    return open_bundle(profile, path);
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory(kBundleStepReadEntry, path));
  }
}

std::expected<std::vector<std::uint8_t>, BundleError> read_declared_asset(
    const OpenedBundle& bundle, std::string_view entry) {
  try {
    return read_asset(bundle, entry);
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory(kBundleStepReadEntry, bundle.path));
  }
}

}  // namespace project_core
