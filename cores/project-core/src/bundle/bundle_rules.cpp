// Profiles, name rules, manifest checks, reconciliation, document headers and targets.
#include "bundle/bundle_rules.hpp"

#include <sys/stat.h>

#include <set>

#include "pcm-core/numeric.hpp"
#include "project-core/files/sha256.hpp"
#include "project-core/json/json_read.hpp"
#include "project-core/json/json_write.hpp"

namespace project_core {

namespace {

// Holds the rules that decide whether a bundle may be written or accepted. A BundleProfile
// supplies the product, schema range and limits, and validate_bundle_profile checks the profile
// itself. The small name, media type and digest predicates are combined by validate_asset_input
// for assets about to be stored and by validate_bundle_manifest for a manifest's records.
// reconcile_bundle_directory then compares a manifest with the ZIP directory, and
// verify_entry_digest compares content with a recorded digest. Checks stop at the first failure
// and return it as a BundleError, so their order decides which error a caller sees.
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

}  // namespace

// Minimum and current schema both start at schema_version, so a new profile accepts exactly one
// version until the caller lowers schema_minimum. Nothing is checked here; validate_bundle_profile
// does that.
BundleProfile new_bundle_profile(std::string product, std::string extension,
                                 std::uint32_t schema_version) {
  BundleProfile p;
  p.product = std::move(product);
  p.extension = std::move(extension);
  p.schema_current = schema_version;
  p.schema_minimum = schema_version;
  // The count includes the manifest and document entries, so 64 leaves room for 62 assets.
  p.max_entries = 64;
  p.max_manifest_bytes = 2 * kMiB;
  p.max_document_bytes = 32 * kMiB;
  p.max_entry_bytes = kGiB;
  p.max_total_bytes = 4 * kGiB;
  p.max_compression_ratio = 200;
  p.max_entry_name_bytes = 255;
  p.max_original_name_bytes = 255;
  return p;
}

BundleProfile project_bundle_profile() {
  BundleProfile p = new_bundle_profile("merrow", "merrow", 2);
  // Version 1 documents stay readable, while a check with require_current accepts version 2 alone.
  p.schema_minimum = 1;
  p.max_entries = 2050;  // 2048 assets and the two reserved entries
  // Tightens the 1 GiB default per entry. The 4 GiB total is kept, so 16 assets of the full 256
  // MiB already reach it and leave no room for the JSON entries.
  p.max_entry_bytes = 256 * kMiB;
  return p;
}

// Checks the settings the other rules rely on. The order is product, extension, schema range,
// limits, and the first failure is returned.
std::expected<void, BundleError> validate_bundle_profile(const BundleProfile& p) {
  const std::string_view product = p.product;
  // The emptiness test must come first, because front() and back() on an empty view are undefined.
  // A name such as "my-app2" passes, while "-app", "app-" and "App" fail.
  const bool product_ok =
      !product.empty() && product.size() <= 128 && product.front() != '-' &&
      product.back() != '-' && product.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") ==
                                    std::string_view::npos;
  if (!product_ok) {
    return std::unexpected(
        BundleError::invalid_spec("product must be a non-empty kebab-case identifier"));
  }
  std::string_view ext = p.extension;
  // One leading dot is optional, so ".merrow" and "merrow" are equivalent. A lone "." becomes
  // empty and is rejected below. locate_bundle_target strips the dot in the same way.
  if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  const bool ext_ok =
      !ext.empty() && ext.size() <= 32 &&
      ext.find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") == std::string_view::npos;
  if (!ext_ok) {
    return std::unexpected(BundleError::invalid_spec(
        "extension must contain only ASCII letters, digits, or hyphens"));
  }
  if (p.schema_minimum < 1 || p.schema_minimum > p.schema_current) {
    return std::unexpected(BundleError::invalid_spec("schema range must be non-zero and ordered"));
  }
  // A minimum of two entries keeps room for the manifest and the document. A zero ratio limit
  // would make check_compression_ratio refuse every non-empty entry.
  if (p.max_entries < 2 || p.max_manifest_bytes == 0 || p.max_document_bytes == 0 ||
      p.max_entry_bytes == 0 || p.max_total_bytes == 0 || p.max_compression_ratio == 0 ||
      p.max_entry_name_bytes == 0 || p.max_original_name_bytes == 0) {
    return std::unexpected(BundleError::invalid_spec(
        "all limits must be non-zero and max_entries must include two reserved entries"));
  }
  return {};
}

namespace bundle {

namespace {

// Control characters (general category Cc): U+0000..U+001F, U+007F..U+009F, the latter
// as their UTF-8 forms C2 80..C2 9F.
bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // In valid UTF-8 the byte C2 occurs only as a lead byte, so this pair cannot match inside
    // another character. C2 85 is a control character, whereas C2 A9 is an ordinary one.
    if (c == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

// Accepts only relative, slash-separated UTF-8 paths whose parts can't climb out of the folder
// they are resolved against. max_bytes counts bytes, not characters.
bool is_safe_entry_name(std::string_view name, std::uint64_t max_bytes) {
  if (name.empty() || name.size() > max_bytes) return false;
  if (name.front() == '/' || name.back() == '/') return false;
  // The explicit length 3 keeps the trailing NUL in the search set; built from the literal alone,
  // the view would end before it.
  if (name.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
  if (has_control(name) || !is_valid_utf8(name)) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = name.find('/', start);
    // On the last part slash is npos, so the count is huge and substr clamps it to the end of the
    // name. "a/../b" yields "a" and then "..", which fails; "a//b" fails on its empty middle part.
    const std::string_view part = name.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

// An original name is a single file name, so unlike an entry name it may not contain any slash.
bool is_safe_original_name(std::string_view name, std::uint64_t max_bytes) {
  if (name.empty() || name.size() > max_bytes || name == "." || name == "..") return false;
  if (name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return false;
  return !has_control(name);
}

// Checks only length and control characters; the type/subtype form is not examined, so "abc"
// passes.
bool is_valid_media_type(std::string_view media_type) {
  return !media_type.empty() && media_type.size() <= 255 && !has_control(media_type);
}

// Both letter cases are accepted, which is why digests must be compared with
// equal_ignoring_ascii_case and not with ==.
bool is_sha256_text(std::string_view text) {
  return text.size() == 64 &&
         text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// Folds A to Z only and leaves other bytes alone, so the result doesn't depend on the locale.
// "Art/Cover.PNG" and "art/cover.png" share a key, while names differing in the case of a
// non-ASCII letter stay distinct.
std::string duplicate_key(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Folding never changes the length, so comparing sizes first avoids building two strings for an
  // obvious mismatch.
  return a.size() == b.size() && duplicate_key(a) == duplicate_key(b);
}

// Ignores case so that an asset can't take a name differing from the manifest or document entry by
// letter case alone.
bool is_reserved_name(std::string_view name) {
  return equal_ignoring_ascii_case(name, kManifestEntry) ||
         equal_ignoring_ascii_case(name, kDocumentEntry);
}

std::expected<void, BundleError> check_compression_ratio(std::string_view entry,
                                                         std::uint64_t size,
                                                         std::uint64_t compressed_size,
                                                         std::uint64_t max_ratio) {
  // An empty entry has nothing to expand. For the rest, 4 compressed bytes at a limit of 200 allow
  // up to 800 bytes, so a size of 1000 fails. A non-empty entry claiming 0 compressed bytes has a
  // bound of 0 and fails too.
  if (size == 0) return {};
  const auto bound = pcm_core::checked_mul(compressed_size, max_ratio);
  if (!bound || size <= *bound) return {};
  return std::unexpected(
      BundleError::compression_ratio_exceeded(std::string(entry), size, compressed_size, max_ratio));
}

// Checks the manifest against the profile alone, without looking at the archive;
// reconcile_bundle_directory does that part. Format version and product come first, so a foreign
// bundle is reported as such and not through some later detail.
std::expected<void, BundleError> validate_bundle_manifest(const BundleProfile& profile,
                                                          const BundleManifest& m) {
  if (m.bundle_version != kBundleFormatVersion) {
    return std::unexpected(
        BundleError::unsupported_bundle_version(m.bundle_version, kBundleFormatVersion));
  }
  if (m.product != profile.product) {
    return std::unexpected(BundleError::wrong_product(profile.product, m.product));
  }
  if (m.document_schema_version < profile.schema_minimum ||
      m.document_schema_version > profile.schema_current) {
    return std::unexpected(BundleError::unsupported_schema(
        m.document_schema_version, profile.schema_minimum, profile.schema_current));
  }
  // The document's location is fixed. The comparison is exact, so a different letter case is
  // refused as well.
  if (m.document.entry != kDocumentEntry) {
    return std::unexpected(
        BundleError::for_entry(BundleErrorKind::MissingEntry, std::string(kDocumentEntry)));
  }
  if (m.document.size_bytes > profile.max_document_bytes) {
    return std::unexpected(BundleError::entry_too_large(
        std::string(kDocumentEntry), m.document.size_bytes, profile.max_document_bytes));
  }
  if (!is_sha256_text(m.document.sha256)) {
    return std::unexpected(
        BundleError::for_entry(BundleErrorKind::InvalidSha256, std::string(kDocumentEntry)));
  }
  // The manifest's asset list leaves out the two reserved entries, so they are added before
  // comparing. With a limit of 2050, 2048 assets pass and 2049 fail. If the addition overflows,
  // the largest 64-bit value is reported as the count.
  const auto entries = pcm_core::checked_add<std::uint64_t>(m.assets.size(), 2);
  if (!entries || *entries > profile.max_entries) {
    return std::unexpected(BundleError::too_many_entries(
        entries.value_or(std::numeric_limits<std::uint64_t>::max()), profile.max_entries));
  }
  std::set<std::string, std::less<>> seen;
  for (const AssetManifest& a : m.assets) {
    if (!is_safe_entry_name(a.entry, profile.max_entry_name_bytes)) {
      return std::unexpected(BundleError::for_entry(BundleErrorKind::UnsafeEntryPath, a.entry));
    }
    if (is_reserved_name(a.entry)) {
      return std::unexpected(BundleError::for_entry(BundleErrorKind::ReservedEntry, a.entry));
    }
    // insert reports false when the folded name is already there, so "A.png" followed by "a.png"
    // is a duplicate. Such a pair would collide on a file system that ignores case.
    if (!seen.insert(duplicate_key(a.entry)).second) {
      return std::unexpected(BundleError::for_entry(BundleErrorKind::DuplicateEntry, a.entry));
    }
    if (!is_safe_original_name(a.original_name, profile.max_original_name_bytes)) {
      return std::unexpected(BundleError::invalid_original_name(a.original_name));
    }
    if (!is_valid_media_type(a.media_type)) {
      return std::unexpected(BundleError::invalid_media_type(a.entry, a.media_type));
    }
    if (a.size_bytes > profile.max_entry_bytes) {
      return std::unexpected(
          BundleError::entry_too_large(a.entry, a.size_bytes, profile.max_entry_bytes));
    }
    if (!is_sha256_text(a.sha256)) {
      return std::unexpected(BundleError::for_entry(BundleErrorKind::InvalidSha256, a.entry));
    }
  }
  return {};
}

// Requires the manifest and the ZIP directory to describe the same set of entries, by exact name.
// Assets are compared first, then the document, then both name sets in each direction.
std::expected<void, BundleError> reconcile_bundle_directory(const BundleManifest& m,
                                                            const BundleDirectory& directory) {
  std::set<std::string, std::less<>> expected{std::string(kManifestEntry),
                                              std::string(kDocumentEntry)};
  for (const AssetManifest& a : m.assets) {
    expected.insert(a.entry);
    const auto it = directory.find(a.entry);
    if (it == directory.end()) {
      return std::unexpected(BundleError::for_entry(BundleErrorKind::MissingEntry, a.entry));
    }
    if (it->second.size != a.size_bytes) {
      return std::unexpected(BundleError::size_mismatch(a.entry, a.size_bytes, it->second.size));
    }
    // Assets must be stored uncompressed, as write_entries does. Method and sizes are both tested,
    // since a header could name the stored method and still give two different sizes.
    if (it->second.method != kZipMethodStored || it->second.compressed_size != it->second.size) {
      return std::unexpected(BundleError::for_entry(BundleErrorKind::CompressedAsset, a.entry));
    }
  }
  const auto doc = directory.find(kDocumentEntry);
  const std::uint64_t doc_size = doc == directory.end() ? 0 : doc->second.size;
  // A missing document is reported as a size mismatch with 0 found. The separate end() test
  // matters when the manifest records 0 bytes, because the sizes alone would then agree.
  if (doc == directory.end() || doc_size != m.document.size_bytes) {
    return std::unexpected(
        BundleError::size_mismatch(std::string(kDocumentEntry), m.document.size_bytes, doc_size));
  }
  // Assets and document were found above, so the manifest's own entry is the one name that can
  // still be missing here.
  for (const std::string& name : expected) {
    if (!directory.contains(name)) {
      return std::unexpected(BundleError::for_entry(BundleErrorKind::MissingEntry, name));
    }
  }
  // The reverse direction refuses extra entries, so nothing can sit in the archive without being
  // listed.
  for (const auto& [name, entry] : directory) {
    if (!expected.contains(name)) {
      return std::unexpected(BundleError::for_entry(BundleErrorKind::UnexpectedEntry, name));
    }
  }
  return {};
}

std::expected<void, BundleError> verify_entry_digest(std::string_view entry,
                                                     std::span<const std::uint8_t> bytes,
                                                     std::string_view expected) {
  // A malformed expected digest gets its own error, which separates a bad record from content that
  // doesn't match.
  if (!is_sha256_text(expected)) {
    return std::unexpected(BundleError::for_entry(BundleErrorKind::InvalidSha256, std::string(entry)));
  }
  if (!equal_ignoring_ascii_case(sha256_hex(bytes), expected)) {
    return std::unexpected(BundleError::for_entry(BundleErrorKind::DigestMismatch, std::string(entry)));
  }
  return {};
}

// Parses the whole document but checks only its product and schema version. With require_current
// the accepted range shrinks to the current version; otherwise older versions down to
// schema_minimum pass.
std::expected<ParsedDocument, BundleError> parse_document(const BundleProfile& profile,
                                                          std::span<const std::uint8_t> document,
                                                          bool require_current) {
  auto value = parse_json_value(
      std::string_view(reinterpret_cast<const char*>(document.data()), document.size()));
  if (!value) {
    return std::unexpected(BundleError::json_failure(kBundleStepDocumentHeader, value.error()));
  }
  if (!value->is_object()) {
    return std::unexpected(
        BundleError::invalid_document("top-level JSON value must be an object"));
  }
  const auto product = value->find("product");
  if (product == value->end() || !product->is_string()) {
    return std::unexpected(BundleError::invalid_document("missing string field 'product'"));
  }
  // This reference points into the parsed value, so it must be used before the value is moved into
  // the result.
  const auto& product_text = product->get_ref<const std::string&>();
  if (product_text != profile.product) {
    return std::unexpected(BundleError::wrong_product(profile.product, product_text));
  }
  const auto version = value->find("schemaVersion");
  // The parser stores non-negative integers as unsigned.
  if (version == value->end() || !version->is_number_unsigned()) {
    return std::unexpected(
        BundleError::invalid_document("missing unsigned integer field 'schemaVersion'"));
  }
  // Read as 64 bits so that a large number is compared whole. Narrowed to 32 bits, 4294967298
  // would look like version 2.
  const auto found = version->get<std::uint64_t>();
  const std::uint32_t lower = require_current ? profile.schema_current : profile.schema_minimum;
  if (found < lower || found > profile.schema_current) {
    return std::unexpected(BundleError::unsupported_schema(found, lower, profile.schema_current));
  }
  ParsedDocument out;
  out.header = {product_text, found};
  out.value = std::move(*value);
  return out;
}

}  // namespace bundle

// Runs the same checks as parse_document and drops the parsed JSON, for callers that need just the
// header.
std::expected<DocumentHeader, BundleError> read_document_header(const BundleProfile& profile,
                                                                std::span<const std::uint8_t> document,
                                                                bool require_current) {
  auto parsed = bundle::parse_document(profile, document, require_current);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return std::move(parsed->header);
}

// Applies the manifest's naming rules to one asset before it is read. Size, digest and duplicate
// names need the content or the other assets, so prepare handles them.
std::expected<void, BundleError> validate_asset_input(const BundleProfile& profile,
                                                      const AssetInput& input) {
  if (!bundle::is_safe_entry_name(input.entry, profile.max_entry_name_bytes)) {
    return std::unexpected(BundleError::for_entry(BundleErrorKind::UnsafeEntryPath, input.entry));
  }
  if (bundle::is_reserved_name(input.entry)) {
    return std::unexpected(BundleError::for_entry(BundleErrorKind::ReservedEntry, input.entry));
  }
  if (!bundle::is_safe_original_name(input.original_name, profile.max_original_name_bytes)) {
    return std::unexpected(BundleError::invalid_original_name(input.original_name));
  }
  if (!bundle::is_valid_media_type(input.media_type)) {
    return std::unexpected(BundleError::invalid_media_type(input.entry, input.media_type));
  }
  return {};
}

// Returns the path to write to, with the profile's extension applied, and requires its directory
// to exist already. Nothing is created here.
std::expected<std::filesystem::path, BundleError> locate_bundle_target(
    const BundleProfile& profile, const std::filesystem::path& destination) {
  std::string_view ext = profile.extension;
  if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  // "dir/", "." and ".." name no file: nothing to give an extension to.
  const std::filesystem::path name = destination.filename();
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(BundleError::invalid_spec("bundle target must have a file name"));
  }
  std::filesystem::path target = destination;
  const std::string current = destination.extension().string();  // with its dot, or empty
  // The size test skips an absent extension and a lone dot before substr(1). With "merrow" as the
  // extension, "song.MERROW" is kept as typed, "song" becomes "song.merrow" and "song.txt" also
  // becomes "song.merrow".
  const bool same = current.size() > 1 && bundle::equal_ignoring_ascii_case(
                                              std::string_view(current).substr(1), ext);
  if (!same) target.replace_extension(std::string(ext));
  std::filesystem::path dir = target.parent_path();
  // A bare file name has no parent path, and stat on an empty path fails, so the current directory
  // is named explicitly.
  if (dir.empty()) dir = ".";
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(BundleError::io_failure(
        kBundleStepLocate, dir, io_error(IoErrorKind::NotFound, "bundle directory does not exist")));
  }
  return target;
}

}  // namespace project_core
