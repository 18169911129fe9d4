/*
 * Builds BundleError values and turns them into messages. Each factory starts from of(), which
 * sets the kind, and then fills just the fields that display() reads for that kind; the rest keep
 * their defaults. A factory and its case in display() therefore form a pair: a field added to the
 * message has to be filled in the factory too, or the text shows a default. Fields such as found,
 * size and maximum serve several kinds and mean something only together with kind.
 */
#include "project-core/bundle/bundle_error.hpp"

#include <fmt/format.h>

namespace project_core {

namespace {

// The factories all go through here, so a detail that one of them does not set holds the default
// of a fresh BundleError.
BundleError of(BundleErrorKind kind) {
  BundleError e;
  e.kind = kind;
  return e;
}

// Serves the two kinds whose message is a fixed prefix plus free text. The reason is taken by
// value and moved on, so a temporary string is not copied.
BundleError with_reason(BundleErrorKind kind, std::string reason) {
  BundleError e = of(kind);
  e.reason = std::move(reason);
  return e;
}

}  // namespace

BundleError BundleError::invalid_spec(std::string reason) {
  return with_reason(BundleErrorKind::InvalidSpec, std::move(reason));
}

BundleError BundleError::invalid_document(std::string reason) {
  return with_reason(BundleErrorKind::InvalidDocument, std::move(reason));
}

BundleError BundleError::wrong_product(std::string expected, std::string actual) {
  BundleError e = of(BundleErrorKind::WrongProduct);
  e.expected_product = std::move(expected);
  e.actual_product = std::move(actual);
  return e;
}

// Both bounds are inclusive: found 7 with minimum 2 and current 5 reads "7 is unsupported;
// expected 2 through 5". found is 64 bits wide while the bounds are 32, so an oversized version
// number can be passed without being cut.
BundleError BundleError::unsupported_schema(std::uint64_t found, std::uint32_t minimum,
                                            std::uint32_t current) {
  BundleError e = of(BundleErrorKind::UnsupportedSchema);
  e.found = found;
  e.minimum = minimum;
  e.current = current;
  return e;
}

BundleError BundleError::unsupported_bundle_version(std::uint64_t found, std::uint32_t supported) {
  BundleError e = of(BundleErrorKind::UnsupportedBundleVersion);
  e.found = found;
  e.supported = supported;
  return e;
}

// For kinds whose message needs the entry name and nothing else, such as DuplicateEntry or
// MissingEntry. A kind that also prints numbers, such as SizeMismatch, needs its own factory,
// since its numbers would stay at their defaults here.
BundleError BundleError::for_entry(BundleErrorKind kind, std::string entry) {
  BundleError e = of(kind);
  e.entry = std::move(entry);
  return e;
}

// Fills name and not entry, because display() reads name for this kind.
BundleError BundleError::invalid_original_name(std::string name) {
  BundleError e = of(BundleErrorKind::InvalidOriginalName);
  e.name = std::move(name);
  return e;
}

BundleError BundleError::invalid_media_type(std::string entry, std::string media_type) {
  BundleError e = of(BundleErrorKind::InvalidMediaType);
  e.entry = std::move(entry);
  e.media_type = std::move(media_type);
  return e;
}

BundleError BundleError::too_many_entries(std::uint64_t found, std::uint64_t maximum) {
  BundleError e = of(BundleErrorKind::TooManyEntries);
  e.found = found;
  e.maximum = maximum;
  return e;
}

BundleError BundleError::entry_too_large(std::string entry, std::uint64_t size,
                                         std::uint64_t maximum) {
  BundleError e = of(BundleErrorKind::EntryTooLarge);
  e.entry = std::move(entry);
  e.size = size;
  e.maximum = maximum;
  return e;
}

BundleError BundleError::total_size_exceeded(std::uint64_t size, std::uint64_t maximum) {
  BundleError e = of(BundleErrorKind::TotalSizeExceeded);
  e.size = size;
  e.maximum = maximum;
  return e;
}

// The limit goes into maximum as the left side of an N:1 ratio, not as a byte count. Size 5000,
// compressed_size 10 and maximum_ratio 200 read "expands from 10 to 5000 bytes, above the 200:1
// limit".
BundleError BundleError::compression_ratio_exceeded(std::string entry, std::uint64_t size,
                                                    std::uint64_t compressed_size,
                                                    std::uint64_t maximum_ratio) {
  BundleError e = of(BundleErrorKind::CompressionRatioExceeded);
  e.entry = std::move(entry);
  e.size = size;
  e.compressed_size = compressed_size;
  e.maximum = maximum_ratio;
  return e;
}

// The arguments come in the reverse order of the message: 100, 101 gives "has 101 bytes; expected
// 100". Both have the same type, so the compiler does not catch a swap.
BundleError BundleError::size_mismatch(std::string entry, std::uint64_t expected,
                                       std::uint64_t actual) {
  BundleError e = of(BundleErrorKind::SizeMismatch);
  e.entry = std::move(entry);
  e.expected = expected;
  e.actual = actual;
  return e;
}

// Carries no numbers, since a sum that overflowed has no 64-bit value to show.
BundleError BundleError::size_overflow() { return of(BundleErrorKind::SizeOverflow); }

// The step has to read on after the word "while", because display() writes "I/O error while {step}
// at {path}"; the same holds for zip_failure and json_failure. The nested error adds its own text
// at the end.
BundleError BundleError::io_failure(std::string_view step, std::filesystem::path path, IoError io) {
  BundleError e = of(BundleErrorKind::Io);
  e.step = step;
  e.path = std::move(path);
  e.io = std::move(io);
  return e;
}

BundleError BundleError::zip_failure(std::string_view step, ZipError zip) {
  BundleError e = of(BundleErrorKind::Zip);
  e.step = step;
  e.zip = std::move(zip);
  return e;
}

BundleError BundleError::json_failure(std::string_view step, JsonError json) {
  BundleError e = of(BundleErrorKind::Json);
  e.step = step;
  e.json = std::move(json);
  return e;
}

// The escaped copies are made before the switch, whatever the kind, so a case that prints an
// entry, original name, media type or actual product takes the shown_ copy instead of the field.
std::string BundleError::display() const {
  // Names come from the archive or the document: shown escaped, never raw.
  const std::string shown_entry = printable_entry_name(entry);
  const std::string shown_name = printable_entry_name(name);
  const std::string shown_media_type = printable_entry_name(media_type);
  const std::string shown_product = printable_entry_name(actual_product);
  switch (kind) {
    case BundleErrorKind::InvalidSpec: return "invalid bundle specification: " + reason;
    case BundleErrorKind::InvalidDocument: return "invalid project document: " + reason;
    case BundleErrorKind::WrongProduct:
      return fmt::format("project belongs to '{}', expected '{}'", shown_product,
                         expected_product);
    case BundleErrorKind::UnsupportedSchema:
      return fmt::format("project schema version {} is unsupported; expected {} through {}",
                         found, minimum, current);
    case BundleErrorKind::UnsupportedBundleVersion:
      return fmt::format("bundle format version {} is unsupported; expected {}", found, supported);
    case BundleErrorKind::UnsafeEntryPath: return fmt::format("unsafe ZIP entry path '{}'", shown_entry);
    case BundleErrorKind::ReservedEntry:
      return fmt::format("ZIP entry '{}' is reserved by the project bundle format", shown_entry);
    case BundleErrorKind::DuplicateEntry: return fmt::format("duplicate ZIP entry '{}'", shown_entry);
    case BundleErrorKind::InvalidOriginalName:
      return fmt::format("unsafe original asset name '{}'", shown_name);
    case BundleErrorKind::InvalidMediaType:
      return fmt::format("asset '{}' has invalid media type '{}'", shown_entry, shown_media_type);
    case BundleErrorKind::InvalidSha256:
      return fmt::format("entry '{}' has an invalid SHA-256 digest", shown_entry);
    case BundleErrorKind::TooManyEntries:
      return fmt::format("bundle has {} entries; maximum is {}", found, maximum);
    case BundleErrorKind::EntryTooLarge:
      return fmt::format("entry '{}' has {} bytes; maximum is {}", shown_entry, size, maximum);
    case BundleErrorKind::TotalSizeExceeded:
      return fmt::format("bundle expands to {} bytes; maximum is {}", size, maximum);
    case BundleErrorKind::CompressionRatioExceeded:
      return fmt::format("entry '{}' expands from {} to {} bytes, above the {}:1 limit", shown_entry,
                         compressed_size, size, maximum);
    case BundleErrorKind::UnsupportedCompression:
      return fmt::format("entry '{}' uses unsupported ZIP compression", shown_entry);
    case BundleErrorKind::CompressedAsset:
      return fmt::format("asset entry '{}' must be stored without ZIP compression", shown_entry);
    case BundleErrorKind::NonRegularEntry:
      return fmt::format("ZIP entry '{}' is not a regular file", shown_entry);
    case BundleErrorKind::MissingEntry: return fmt::format("bundle is missing entry '{}'", shown_entry);
    case BundleErrorKind::UnexpectedEntry:
      return fmt::format("bundle contains unreferenced entry '{}'", shown_entry);
    case BundleErrorKind::SizeMismatch:
      return fmt::format("entry '{}' has {} bytes; expected {}", shown_entry, actual, expected);
    case BundleErrorKind::DigestMismatch:
      return fmt::format("entry '{}' failed SHA-256 verification", shown_entry);
    case BundleErrorKind::AssetNotFound:
      return fmt::format("bundle has no declared asset '{}'", shown_entry);
    case BundleErrorKind::SizeOverflow: return "bundle size calculation overflowed";
    case BundleErrorKind::Io:
      return fmt::format("I/O error while {} at {}: {}", step, path.string(), io.display());
    case BundleErrorKind::Zip: return fmt::format("ZIP error while {}: {}", step, zip.display());
    case BundleErrorKind::Json: return fmt::format("JSON error while {}: {}", step, json.display());
  }
  // Reached only when kind matches no case; it keeps control from running off the end of the
  // function. The switch has no default, so a compiler can warn about an enumerator without a
  // case.
  return "bundle size calculation overflowed";
}

}  // namespace project_core
