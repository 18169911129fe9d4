// StretchError: the error type of the time map and of the time stretch.
//
// A plain value: a kind, plus the source frames of the offending segment for
// `UnsupportedRatio`. `display()` gives the user text exactly as the product shows it;
// the engine wraps the whole value and shows this text unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace resample_core {

enum class StretchErrorKind : std::uint8_t {
  InvalidMap = 0,        // a list of markers breaks the map's invariants
  InvalidMarker = 1,     // a marker edit names a bad index or a position that breaks the order
  SampleRate = 2,        // the stretch was asked for a rate outside 8000..192000 Hz
  SourceFormat = 3,      // map length, prepared rate and PCM disagree
  RenderRange = 4,       // a requested render range lies outside the map or window
  UnsupportedRatio = 5,  // a segment stretches beyond 1/4..4 times; payload start, end
  Capacity = 6,          // a result exceeds memory or the 64-bit position range
  Cancelled = 7,
};

// User texts of the kinds without payload, and the two halves around the frame range
// of `UnsupportedRatio`.
inline constexpr std::string_view kInvalidMapText =
    "a time map must start at (0, 0) and increase in at least one coordinate per segment";
inline constexpr std::string_view kInvalidMarkerText =
    "warp marker index or position is outside the editable map";
inline constexpr std::string_view kSampleRateText =
    "WSOLA requires a sample rate between 8000 and 192000 Hz";
inline constexpr std::string_view kSourceFormatText =
    "time map source length, prepared sample rate and finite mono/stereo PCM must agree";
inline constexpr std::string_view kRenderRangeText =
    "requested render range lies outside the time map";
inline constexpr std::string_view kUnsupportedRatioPrefix = "time stretch on source frames ";
inline constexpr std::string_view kUnsupportedRatioSuffix =
    " exceeds the supported 1/4 to 4 times duration";
inline constexpr std::string_view kCapacityText =
    "stretch result exceeds memory or integer position limits";
inline constexpr std::string_view kCancelledText = "time stretch cancelled";

struct StretchError {
  StretchErrorKind kind = StretchErrorKind::InvalidMap;
  // Source frames [start, end) of the offending segment; 0 for every other kind.
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  static constexpr StretchError of(StretchErrorKind k) noexcept { return {k, 0, 0}; }
  static constexpr StretchError unsupported_ratio(std::uint64_t s, std::uint64_t e) noexcept {
    return {StretchErrorKind::UnsupportedRatio, s, e};
  }

  // The user text, e.g. "time stretch on source frames 0..101 exceeds the supported 1/4
  // to 4 times duration". Allocates; not for the audio thread.
  std::string display() const;

  friend bool operator==(const StretchError&, const StretchError&) = default;
};

}  // namespace resample_core
