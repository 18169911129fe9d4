// Identifiers and small shared values of the project document.
//
// - Uuid: 128 bits, the identity of a project; AssetId, TrackId and ClipId wrap one each and
//   never convert into each other. The nil UUID is never a valid asset, track or clip id (the
//   project checks refuse it). Written as 36 lower-case hexadecimal characters in groups
//   8-4-4-4-12; read from that form, the 32 bare digits, the braced form and the
//   "urn:uuid:" form (digits and prefix in either case).
// - Notes are named by pitch-core's NoteId (nonzero u64); mixes of rendered stems by
//   mix-core's StemMix. Their JSON forms are in document_json.hpp with the rest.
// - AssetFingerprint: byte count and SHA-256 of a file kept outside the bundle.
// - SampleSpan: source frames [start, end), start <= end.
//
// Threads: plain values and pure functions; new_uuid may be called from any thread.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace merrow_engine {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};  // in text order: bytes[0] is the first two digits

  constexpr bool is_nil() const noexcept {
    for (std::uint8_t b : bytes) {
      if (b != 0) return false;
    }
    return true;
  }
  // Ascending order of the 16 bytes (the order analysis maps are kept in).
  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;
};

// A random version-4 UUID: 122 bits from the operating system's random source (getrandom),
// version nibble 4, variant bits 10. Never fails: without getrandom the bits come from
// /dev/urandom, and without that from the clock, the process id and a counter (reported
// once on standard error).
Uuid new_uuid();

// The 36-character lower-case hyphenated text.
std::string uuid_text(const Uuid& id);

// Parses one of the four accepted forms. The error is the parser's own message, shown by the
// readers after "UUID parsing failed: ".
std::expected<Uuid, std::string> parse_uuid(std::string_view text);

struct AssetId {
  Uuid uuid;
  friend constexpr auto operator<=>(const AssetId&, const AssetId&) = default;
};
struct TrackId {
  Uuid uuid;
  friend constexpr auto operator<=>(const TrackId&, const TrackId&) = default;
};
struct ClipId {
  Uuid uuid;
  friend constexpr auto operator<=>(const ClipId&, const ClipId&) = default;
};

inline AssetId new_asset_id() { return AssetId{new_uuid()}; }
inline TrackId new_track_id() { return TrackId{new_uuid()}; }
inline ClipId new_clip_id() { return ClipId{new_uuid()}; }

// Diagnostic texts: the type name with the UUID text in parentheses,
// e.g. "ClipId(67e55044-10b1-426f-9247-bb680e5fe0c8)". The session's "track ..." and
// "clip ..." lookup failures use them.
std::string debug_string(const AssetId& id);
std::string debug_string(const TrackId& id);
std::string debug_string(const ClipId& id);

// The identity of a file's bytes: "encodedBytes" then "sha256" in JSON.
struct AssetFingerprint {
  std::uint64_t encoded_bytes = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits when well formed

  friend bool operator==(const AssetFingerprint&, const AssetFingerprint&) = default;
};

// True when encoded_bytes > 0 and sha256 is exactly 64 characters of 0-9 and a-f
// (upper-case digits make it false).
bool is_sha256_hex(const AssetFingerprint& fingerprint) noexcept;

// Frames [start, end) of a clip's source; the reader refuses end < start.
struct SampleSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend constexpr bool operator==(const SampleSpan&, const SampleSpan&) = default;
};

}  // namespace merrow_engine
