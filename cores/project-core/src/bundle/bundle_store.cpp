// Writing a bundle: asset preparation, the JSON entries' compression and the archive.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <new>
#include <set>

#include "bundle/bundle_rules.hpp"
#include "files/outside_file.hpp"
#include "pcm-core/numeric.hpp"
#include "project-core/bundle/project_bundle.hpp"
#include "project-core/files/atomic_output.hpp"
#include "project-core/files/sha256.hpp"

namespace project_core {

namespace {

// Builds a bundle archive from a document and its assets. store runs the sequence: it checks
// profile, target and document, prepares and sorts the assets, builds the manifest from their
// records, picks a compression for the two JSON entries and hands everything to write_entries.
// Assets are hashed during preparation and again while being copied, so a change in between stops
// the write before the output is published. Limits are checked before the output file is created.
// The public functions at the end wrap these steps and turn std::bad_alloc into a BundleError.
constexpr std::size_t kPiece = 65536;

// Gives a view, not a copy, so the string must outlive every use of the span.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Two checksums of the same bytes: the SHA-256 text goes into the manifest record, and the CRC-32
// into the ZIP entry header.
struct LocalHash {
  std::string sha256;
  std::uint32_t crc32 = 0;
};

std::expected<void, BundleError> rewind(int fd, const std::filesystem::path& path) {
  if (::lseek(fd, 0, SEEK_SET) < 0) {
    return std::unexpected(BundleError::io_failure(kBundleStepRewind, path, io_error_from_errno(errno)));
  }
  return {};
}

// Reads up to one piece; 0 at the end of the file.
std::expected<std::size_t, IoError> read_piece(int fd, std::span<std::uint8_t> buf) {
  // A read interrupted by a signal is retried. A short read is returned as it is, so callers must
  // loop until they get 0 and not take a partly filled buffer for the end.
  for (;;) {
    const ssize_t got = ::read(fd, buf.data(), buf.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(io_error_from_errno(errno));
  }
}

// Computes both checksums in one pass from the start of the file, wherever the offset was. The
// descriptor must be seekable; it is left open, and on success its offset is back at 0.
std::expected<LocalHash, BundleError> hash_file(int fd, const std::filesystem::path& path) {
  if (auto r = rewind(fd, path); !r) return std::unexpected(r.error());
  Sha256 sha;
  std::uint32_t crc = 0;
  std::vector<std::uint8_t> buf(kPiece);
  for (;;) {
    auto got = read_piece(fd, buf);
    if (!got) return std::unexpected(BundleError::io_failure(kBundleStepHash, path, got.error()));
    if (*got == 0) break;
    const auto piece = std::span<const std::uint8_t>(buf).first(*got);
    sha.update(piece);
    // Feeding the previous value back in makes the result cover the whole file and not just the
    // last piece.
    crc = zip_crc32(piece, crc);
  }
  if (auto r = rewind(fd, path); !r) return std::unexpected(r.error());
  auto digest = sha.finish();
  if (!digest) return std::unexpected(BundleError::io_failure(kBundleStepHash, path, digest.error()));
  return LocalHash{to_hex(*digest), crc};
}

// Hands the archive to the atomic output file through a 64 KiB buffer.
class OutputSink final : public ZipSink {
 public:
  explicit OutputSink(AtomicOutputFile& out) : buffer_(out, kPiece) {}
  std::expected<void, IoError> write(std::span<const std::uint8_t> bytes) override {
    return buffer_.write(bytes);
  }
  // Must be called after the last write and before the output file is persisted, or bytes still in
  // the buffer would be missing from it.
  std::expected<void, IoError> flush() { return buffer_.flush(); }

 private:
  OutputBuffer buffer_;
};

// Checksum and both sizes are needed before any data is written, so callers have to compress or
// hash the content first.
ZipEntryHeader header_for(std::string_view name, std::uint16_t method, std::uint32_t crc,
                          std::uint64_t size, std::uint64_t compressed, ZipDosTime when) {
  ZipEntryHeader h;
  h.name = std::string(name);
  h.method = method;
  h.crc32 = crc;
  h.size = size;
  h.compressed_size = compressed;
  h.dos_time = when.time;
  h.dos_date = when.date;
  return h;
}

// The bytes of a JSON entry as they go into the archive.
std::expected<std::vector<std::uint8_t>, ZipError> entry_data(std::span<const std::uint8_t> bytes,
                                                              EntryCompression compression) {
  if (compression == EntryCompression::Deflate) return zip_deflate(bytes);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Streams one asset into the entry that write_entries has just started. Its header already carries
// the prepared size and CRC, so the content must still match the record; size and SHA-256 are both
// checked again here.
std::expected<void, BundleError> copy_asset(ZipWriter& zip, PreparedAsset& asset) {
  const AssetManifest& rec = asset.record;
  const std::filesystem::path where = rec.original_name;
  LocalAssetFile* local = std::get_if<LocalAssetFile>(&asset.source);
  if (local != nullptr) {
    // Reading moves the descriptor's offset, so the copy seeks to the start itself and doesn't
    // rely on where an earlier read stopped.
    if (::lseek(local->fd(), 0, SEEK_SET) < 0) {
      return std::unexpected(BundleError::io_failure(kBundleStepRewind, where, io_error_from_errno(errno)));
    }
  }
  Sha256 sha;
  std::uint64_t count = 0;
  // Only file assets need a buffer. Memory assets are read in place through a span that borrows
  // from asset.source.
  std::vector<std::uint8_t> buf(local != nullptr ? kPiece : 0);
  std::span<const std::uint8_t> memory;
  if (local == nullptr) memory = std::get<std::vector<std::uint8_t>>(asset.source);
  for (;;) {
    std::span<const std::uint8_t> piece;
    if (local != nullptr) {
      auto got = read_piece(local->fd(), buf);
      if (!got) return std::unexpected(BundleError::io_failure(kBundleStepReadAsset, where, got.error()));
      piece = std::span<const std::uint8_t>(buf).first(*got);
    } else {
      // Cuts memory into the same piece size as file reads. 150000 bytes give pieces of 65536,
      // 65536 and 18928, and then an empty one that ends the loop just as a read of 0 does.
      piece = memory.first(std::min(memory.size(), kPiece));
      memory = memory.subspan(piece.size());
    }
    if (piece.empty()) break;
    const auto next = pcm_core::checked_add<std::uint64_t>(count, piece.size());
    if (!next) return std::unexpected(BundleError::size_overflow());
    count = *next;
    // Tested before the piece is written, so the entry never receives more bytes than its header
    // announced. If a file recorded at 100000 bytes has grown, a full second piece brings the
    // count to 131072 and stops the copy.
    if (count > rec.size_bytes) {
      return std::unexpected(BundleError::size_mismatch(rec.entry, rec.size_bytes, count));
    }
    sha.update(piece);
    if (auto r = zip.write_data(piece); !r) {
      return std::unexpected(BundleError::io_failure(kBundleStepWriteAsset, where, r.error()));
    }
  }
  // Catches a source that has become shorter since it was prepared.
  if (count != rec.size_bytes) {
    return std::unexpected(BundleError::size_mismatch(rec.entry, rec.size_bytes, count));
  }
  auto digest = sha.finish();
  if (!digest) return std::unexpected(BundleError::io_failure(kBundleStepWriteAsset, where, digest.error()));
  // Finds content that changed while keeping its length. The bytes are already in the unfinished
  // archive by now, but the error makes write_entries return before it publishes.
  if (!bundle::equal_ignoring_ascii_case(to_hex(*digest), rec.sha256)) {
    return std::unexpected(BundleError::for_entry(BundleErrorKind::DigestMismatch, rec.entry));
  }
  return {};
}

// Writes the manifest, then the document, then the assets in the order given. It doesn't check
// that the manifest describes these assets; the caller must pass matching parts. An error on the
// way returns before persist_atomic_output is reached.
std::expected<void, BundleError> write_entries(const std::filesystem::path& destination,
                                               std::span<const std::uint8_t> manifest,
                                               EntryCompression manifest_compression,
                                               std::span<const std::uint8_t> document,
                                               EntryCompression document_compression,
                                               std::span<PreparedAsset> assets) {
  auto out = create_atomic_output(destination, true, OutputAccess::Shared);
  if (!out) return std::unexpected(BundleError::io_failure(kBundleStepPrepare, destination, out.error()));
  OutputSink sink(*out);
  ZipWriter zip(sink);
  // Taken once, so all entries carry the same time even if the write is slow.
  const ZipDosTime now = zip_dos_time(std::time(nullptr));

  const struct {
    std::string_view name;
    std::span<const std::uint8_t> bytes;
    EntryCompression compression;
  } json_entries[] = {{kManifestEntry, manifest, manifest_compression},
                      {kDocumentEntry, document, document_compression}};
  for (const auto& j : json_entries) {
    // The whole entry is compressed in memory first, because its header needs the compressed size.
    auto data = entry_data(j.bytes, j.compression);
    if (!data) return std::unexpected(BundleError::zip_failure(kBundleStepStartEntry, data.error()));
    const std::uint16_t method =
        j.compression == EntryCompression::Deflate ? kZipMethodDeflate : kZipMethodStored;
    // CRC and size describe the uncompressed bytes, while the last size is that of the data
    // actually written. For a stored entry the two sizes are equal.
    if (auto r = zip.start_entry(header_for(j.name, method, zip_crc32(j.bytes), j.bytes.size(),
                                            data->size(), now));
        !r) {
      return std::unexpected(BundleError::zip_failure(kBundleStepStartEntry, r.error()));
    }
    if (auto r = zip.write_data(*data); !r) {
      return std::unexpected(BundleError::io_failure(kBundleStepWriteEntry, j.name, r.error()));
    }
  }
  for (PreparedAsset& asset : assets) {
    const AssetManifest& rec = asset.record;
    // Assets are stored as they are, so the recorded size serves as both sizes.
    // reconcile_bundle_directory requires exactly this.
    if (auto r = zip.start_entry(header_for(rec.entry, kZipMethodStored, asset.crc32,
                                            rec.size_bytes, rec.size_bytes, now));
        !r) {
      return std::unexpected(BundleError::zip_failure(kBundleStepStartAsset, r.error()));
    }
    if (auto r = copy_asset(zip, asset); !r) return r;
  }
  // The order matters: finish writes the archive's closing records into the sink, flush passes the
  // buffered rest to the output file, and only then may the file be persisted. The sink must not
  // be written to after the file is moved away.
  if (auto r = zip.finish(); !r) return std::unexpected(BundleError::zip_failure(kBundleStepFinish, r.error()));
  if (auto r = sink.flush(); !r) {
    return std::unexpected(BundleError::zip_failure(kBundleStepFinish, ZipError::from_io(r.error())));
  }
  if (auto r = persist_atomic_output(std::move(*out)); !r) {
    return std::unexpected(BundleError::io_failure(kBundleStepPublish, destination, r.error()));
  }
  return {};
}

// Turns inputs into records with size and checksums, keeping their order. File content is not
// loaded into memory; an open descriptor is kept for copy_asset.
std::expected<std::vector<PreparedAsset>, BundleError> prepare(const BundleProfile& profile,
                                                               std::vector<AssetInput> inputs) {
  std::vector<PreparedAsset> prepared;
  prepared.reserve(inputs.size());
  std::set<std::string, std::less<>> seen;
  for (AssetInput& input : inputs) {
    if (auto r = validate_asset_input(profile, input); !r) return std::unexpected(r.error());
    // Uses the folded name as validate_bundle_manifest does, so a pair that would make the
    // finished manifest invalid is refused before the second asset is read.
    if (!seen.insert(bundle::duplicate_key(input.entry)).second) {
      return std::unexpected(BundleError::for_entry(BundleErrorKind::DuplicateEntry, input.entry));
    }
    PreparedAsset p;
    p.record.entry = input.entry;
    p.record.original_name = input.original_name;
    p.record.media_type = input.media_type;
    if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&input.source)) {
      if (bytes->size() > profile.max_entry_bytes) {
        return std::unexpected(
            BundleError::entry_too_large(input.entry, bytes->size(), profile.max_entry_bytes));
      }
      // Size and both checksums have to be taken before the vector is moved into the prepared
      // asset below.
      auto digest = sha256_digest(*bytes);
      if (!digest) {
        return std::unexpected(
            BundleError::io_failure(kBundleStepPrepare, input.original_name, digest.error()));
      }
      p.record.size_bytes = bytes->size();
      p.record.sha256 = to_hex(*digest);
      p.crc32 = zip_crc32(*bytes);
      p.source = std::move(*bytes);
    } else {
      const auto& path = std::get<std::filesystem::path>(input.source);
      auto fd = open_outside_file(path);
      if (!fd) return std::unexpected(BundleError::io_failure(kBundleStepOpenAsset, path, fd.error()));
      struct stat st {};
      // Asks the open descriptor and not the path, so the answers concern the very file that gets
      // hashed and copied, even if the path is replaced meanwhile.
      if (::fstat(fd->get(), &st) != 0) {
        return std::unexpected(
            BundleError::io_failure(kBundleStepAssetMetadata, path, io_error_from_errno(errno)));
      }
      // Directories, pipes and devices have no fixed content to record, and hashing as well as
      // copying needs a file that can be rewound.
      if (!S_ISREG(st.st_mode)) {
        return std::unexpected(BundleError::for_entry(BundleErrorKind::NonRegularEntry, input.entry));
      }
      const auto size = static_cast<std::uint64_t>(st.st_size);
      if (size > profile.max_entry_bytes) {
        return std::unexpected(BundleError::entry_too_large(input.entry, size, profile.max_entry_bytes));
      }
      auto hash = hash_file(fd->get(), path);
      if (!hash) return std::unexpected(std::move(hash.error()));
      // This size comes from fstat, while the checksums come from reading to the end. If the file
      // changed between the two, the recount in copy_asset no longer fits the record and the write
      // fails.
      p.record.size_bytes = size;
      p.record.sha256 = std::move(hash->sha256);
      p.crc32 = hash->crc32;
      // release gives up the descriptor without closing it, which makes LocalAssetFile its sole
      // owner. It stays open until the prepared asset is destroyed.
      p.source = LocalAssetFile(fd->release(), path);
    }
    prepared.push_back(std::move(p));
  }
  return prepared;
}

// Picks Deflate unless the result would break the profile's own ratio limit, in which case the
// entry is stored. Otherwise a very repetitive JSON text could produce a bundle that
// check_compression_ratio refuses.
std::expected<EntryCompression, BundleError> choose_compression(const BundleProfile& profile,
                                                                std::string_view entry,
                                                                std::span<const std::uint8_t> bytes) {
  // Deflate output is at least one byte, so the ratio can't exceed the input size. With a limit of
  // 200, an input of 200 bytes or fewer needs no trial.
  if (bytes.size() <= profile.max_compression_ratio) return EntryCompression::Deflate;
  // The same compressor and entry options as the real write, measured by reading back.
  MemoryZipSink sink;
  ZipWriter zip(sink);
  auto data = zip_deflate(bytes);
  if (!data) return std::unexpected(BundleError::zip_failure(kBundleStepMeasure, data.error()));
  if (auto r = zip.start_entry(header_for(entry, kZipMethodDeflate, zip_crc32(bytes), bytes.size(),
                                          data->size(), zip_dos_time(std::time(nullptr))));
      !r) {
    return std::unexpected(BundleError::zip_failure(kBundleStepMeasure, r.error()));
  }
  if (auto r = zip.write_data(*data); !r) {
    return std::unexpected(BundleError::io_failure(kBundleStepMeasure, entry, r.error()));
  }
  if (auto r = zip.finish(); !r) return std::unexpected(BundleError::zip_failure(kBundleStepMeasure, r.error()));
  MemoryZipSource source(sink.bytes());
  auto reader = ZipReader::open(source);
  if (!reader) return std::unexpected(BundleError::zip_failure(kBundleStepVerifyRatio, reader.error()));
  auto e = reader->next_entry();
  // Two failures are told apart: the reader returned an error, or it succeeded but found no entry.
  if (!e || !*e) {
    return std::unexpected(BundleError::zip_failure(
        kBundleStepVerifyRatio, e ? ZipError::malformed("the trial archive is empty") : e.error()));
  }
  // A failed check is not an error here; it only selects the other method. If 1000000 bytes shrink
  // to 1000, a limit of 200 allows 200000, so the entry is stored.
  if (bundle::check_compression_ratio(entry, (*e)->size, (*e)->compressed_size,
                                      profile.max_compression_ratio)) {
    return EntryCompression::Deflate;
  }
  // Stored data has equal sizes and thus a ratio of 1, which meets any non-zero limit.
  return EntryCompression::Stored;
}

// Carries the full write and returns the final path, whose extension may differ from the
// destination's. The document arrives as a result, so a serialization error is reported only after
// profile and target have passed.
std::expected<std::filesystem::path, BundleError> store(
    const BundleProfile& profile, const std::filesystem::path& destination,
    const std::expected<std::string, JsonError>& doc, std::vector<AssetInput> inputs) {
  if (auto r = validate_bundle_profile(profile); !r) return std::unexpected(r.error());
  auto target = locate_bundle_target(profile, destination);
  if (!target) return std::unexpected(std::move(target.error()));

  if (!doc) return std::unexpected(BundleError::json_failure(kBundleStepSerializeDocument, doc.error()));
  if (doc->size() > profile.max_document_bytes) {
    return std::unexpected(BundleError::entry_too_large(std::string(kDocumentEntry), doc->size(),
                                                        profile.max_document_bytes));
  }
  // Parses the serialized text again, so product and version are verified in the bytes that will
  // be stored. The last argument demands the current schema: with a range of 1 to 2, a version 1
  // document can be read but not written.
  auto header = read_document_header(profile, bytes_of(*doc), true);
  if (!header) return std::unexpected(std::move(header.error()));

  auto assets = prepare(profile, std::move(inputs));
  if (!assets) return std::unexpected(std::move(assets.error()));
  // Sorting by name bytes makes manifest and archive order independent of the input order.
  // Uppercase sorts before lowercase, so "B.png" precedes "a.png".
  std::stable_sort(assets->begin(), assets->end(), [](const PreparedAsset& a, const PreparedAsset& b) {
    return a.record.entry < b.record.entry;
  });
  // Same count as in validate_bundle_manifest, with two added for the manifest and document
  // entries.
  const auto entries = pcm_core::checked_add<std::uint64_t>(assets->size(), 2);
  if (!entries || *entries > profile.max_entries) {
    return std::unexpected(BundleError::too_many_entries(
        entries.value_or(std::numeric_limits<std::uint64_t>::max()), profile.max_entries));
  }

  BundleManifest manifest;
  manifest.bundle_version = kBundleFormatVersion;
  manifest.product = profile.product;
  // The cast loses nothing, because read_document_header has just required the version to equal
  // the 32-bit schema_current.
  manifest.document_schema_version = static_cast<std::uint32_t>(header->schema_version);
  auto doc_digest = sha256_digest(bytes_of(*doc));
  if (!doc_digest) {
    return std::unexpected(
        BundleError::io_failure(kBundleStepPrepare, std::string(kDocumentEntry), doc_digest.error()));
  }
  manifest.document = {std::string(kDocumentEntry), doc->size(), to_hex(*doc_digest)};
  manifest.assets.reserve(assets->size());
  // Records are copied, not moved, since write_entries still needs them for the entry headers.
  for (const PreparedAsset& a : *assets) manifest.assets.push_back(a.record);
  auto manifest_text = manifest_to_json(manifest);
  if (!manifest_text) {
    return std::unexpected(BundleError::json_failure(kBundleStepSerializeManifest, manifest_text.error()));
  }
  if (manifest_text->size() > profile.max_manifest_bytes) {
    return std::unexpected(BundleError::entry_too_large(
        std::string(kManifestEntry), manifest_text->size(), profile.max_manifest_bytes));
  }

  // Adds up uncompressed sizes, whatever compression is chosen later. Once an addition overflows,
  // total stays empty and the loop skips the rest, so the overflow can't be hidden by a wrapped
  // sum.
  std::optional<std::uint64_t> total = pcm_core::checked_add<std::uint64_t>(manifest_text->size(), doc->size());
  for (const PreparedAsset& a : *assets) {
    if (total) total = pcm_core::checked_add(*total, a.record.size_bytes);
  }
  if (!total) return std::unexpected(BundleError::size_overflow());
  if (*total > profile.max_total_bytes) {
    return std::unexpected(BundleError::total_size_exceeded(*total, profile.max_total_bytes));
  }

  // Only the two JSON entries need a choice, as assets are always stored.
  auto manifest_compression = choose_compression(profile, kManifestEntry, bytes_of(*manifest_text));
  if (!manifest_compression) return std::unexpected(std::move(manifest_compression.error()));
  auto document_compression = choose_compression(profile, kDocumentEntry, bytes_of(*doc));
  if (!document_compression) return std::unexpected(std::move(document_compression.error()));

  // The spans point into manifest_text and doc, which both live until this call has returned.
  if (auto r = write_entries(*target, bytes_of(*manifest_text), *manifest_compression, bytes_of(*doc),
                             *document_compression, *assets);
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  return std::move(*target);
}

BundleError store_out_of_memory(std::string_view step, const std::filesystem::path& path) {
  return BundleError::io_failure(step, path, io_error(IoErrorKind::Other, "out of memory"));
}

}  // namespace

// Leaves -1 in the source, so that just one of the two objects closes the descriptor.
LocalAssetFile::LocalAssetFile(LocalAssetFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

LocalAssetFile& LocalAssetFile::operator=(LocalAssetFile&& other) noexcept {
  // Without this test, self-assignment would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

LocalAssetFile::~LocalAssetFile() {
  // A negative value means nothing is owned, as after a move.
  if (fd_ >= 0) ::close(fd_);
}

// Takes over the buffer without checking anything; names, type and size are examined when the
// asset is prepared.
AssetInput new_memory_entry(std::vector<std::uint8_t> bytes, std::string entry,
                            std::string original_name, std::string media_type) {
  return {std::move(entry), std::move(original_name), std::move(media_type), std::move(bytes)};
}

// The caller keeps ownership of fd, and path is used only in error reports. On success the offset
// is at the start of the file.
std::expected<std::string, BundleError> hash_local_asset(int fd, const std::filesystem::path& path) {
  try {
    auto h = hash_file(fd, path);
    if (!h) return std::unexpected(std::move(h.error()));
    return std::move(h->sha256);
  } catch (const std::bad_alloc&) {
    return std::unexpected(store_out_of_memory(kBundleStepHash, path));
  }
}

std::expected<std::vector<PreparedAsset>, BundleError> prepare_assets(const BundleProfile& profile,
                                                                      std::vector<AssetInput> inputs) {
  try {
    return prepare(profile, std::move(inputs));
  } catch (const std::bad_alloc&) {
    // The path is left empty because the failure can't be tied to one of the inputs.
    return std::unexpected(store_out_of_memory(kBundleStepPrepare, {}));
  }
}

std::expected<EntryCompression, BundleError> choose_entry_compression(
    const BundleProfile& profile, std::string_view entry, std::span<const std::uint8_t> bytes) {
  try {
    return choose_compression(profile, entry, bytes);
  } catch (const std::bad_alloc&) {
    // There is no file involved, so the entry name takes the place of the path in the error.
    return std::unexpected(store_out_of_memory(kBundleStepMeasure, entry));
  }
}

// Exposes the writing step alone. Limits, names and agreement between manifest and assets are not
// checked here, so callers must have done that already.
std::expected<void, BundleError> write_bundle_entries(const std::filesystem::path& destination,
                                                      std::span<const std::uint8_t> manifest,
                                                      EntryCompression manifest_compression,
                                                      std::span<const std::uint8_t> document,
                                                      EntryCompression document_compression,
                                                      std::span<PreparedAsset> assets) {
  try {
    return write_entries(destination, manifest, manifest_compression, document,
                         document_compression, assets);
  } catch (const std::bad_alloc&) {
    return std::unexpected(store_out_of_memory(kBundleStepPrepare, destination));
  }
}

std::expected<std::filesystem::path, BundleError> store_project_bundle(
    const BundleProfile& profile, const std::filesystem::path& destination,
    const BundleDocumentWriter& document, std::vector<AssetInput> assets) {
  try {
    JsonWriter writer(JsonStyle::Pretty);
    // The callback runs inside the try block, so running out of memory there is reported like any
    // other failure. It runs before the profile and target are checked, so it is called even when
    // the store is then refused.
    document(writer);
    return store(profile, destination, std::move(writer).finish(), std::move(assets));
  } catch (const std::bad_alloc&) {
    return std::unexpected(store_out_of_memory(kBundleStepPrepare, destination));
  }
}

std::expected<std::filesystem::path, BundleError> store_project_bundle_text(
    const BundleProfile& profile, const std::filesystem::path& destination,
    const std::string& document_text, std::vector<AssetInput> assets) {
  try {
    // The text is stored byte for byte, with its own spacing and key order, after passing the same
    // header check. Copying it into the argument can run out of memory, so that happens inside the
    // try block too.
    return store(profile, destination, document_text, std::move(assets));
  } catch (const std::bad_alloc&) {
    return std::unexpected(store_out_of_memory(kBundleStepPrepare, destination));
  }
}

// Delegates to the callback overload, which also handles running out of memory. ordered_json keeps
// insertion order, so the keys reach write_json_value in the order they were added.
std::expected<std::filesystem::path, BundleError> store_project_bundle(
    const BundleProfile& profile, const std::filesystem::path& destination,
    const nlohmann::ordered_json& document, std::vector<AssetInput> assets) {
  // Capturing by reference is enough, because the callback is called before store_project_bundle
  // returns.
  return store_project_bundle(
      profile, destination, [&](JsonWriter& w) { write_json_value(w, document); },
      std::move(assets));
}

}  // namespace project_core
