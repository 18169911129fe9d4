// The JSON form of a TimeMap, as the project document stores it per clip.
//
// A map is an array of marker objects, each {"source": n, "render": n} with both keys in
// that order and both unsigned 64-bit integers. Reading is strict about shape (top level
// an array, every marker an object with both keys holding unsigned integers; other keys
// are ignored) and then checks the map's rules through `time_map_from_markers`. Errors
// carry the text the document reader shows the user.
//
// Threads: pure functions of their arguments.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "resample-core/stretch_error.hpp"
#include "resample-core/time_map.hpp"

namespace resample_core {

// What a reader found where it wanted something else, as named in its messages.
inline constexpr std::string_view kJsonFoundNull = "null";
inline constexpr std::string_view kJsonFoundBoolean = "boolean";
inline constexpr std::string_view kJsonFoundInteger = "integer";
inline constexpr std::string_view kJsonFoundFloat = "floating point";
inline constexpr std::string_view kJsonFoundString = "string";
inline constexpr std::string_view kJsonFoundSequence = "sequence";
inline constexpr std::string_view kJsonFoundMap = "map";
inline constexpr std::string_view kJsonFoundBytes = "byte array";

// What a reader expected, and the fragments its messages are built from.
inline constexpr std::string_view kJsonExpectedMarker = "struct WarpMarker";
inline constexpr std::string_view kJsonExpectedSequence = "a sequence";
inline constexpr std::string_view kJsonExpectedU64 = "u64";
inline constexpr std::string_view kJsonInvalidTypePrefix = "invalid type: ";
inline constexpr std::string_view kJsonInvalidValuePrefix = "invalid value: ";
inline constexpr std::string_view kJsonExpectedInfix = ", expected ";
inline constexpr std::string_view kJsonMissingFieldPrefix = "missing field `";
inline constexpr std::string_view kJsonMissingFieldSuffix = "`";

// The marker keys, in writing order.
inline constexpr std::string_view kJsonSourceKey = "source";
inline constexpr std::string_view kJsonRenderKey = "render";

enum class TimeMapJsonErrorKind : std::uint8_t {
  InvalidType = 0,   // "invalid type: <found>, expected <expected>"
  InvalidValue = 1,  // "invalid value: <found>, expected <expected>"
  MissingField = 2,  // "missing field `<field>`"
  Map = 3,           // the markers break the map's rules: the StretchError's own text
};

struct TimeMapJsonError {
  TimeMapJsonErrorKind kind = TimeMapJsonErrorKind::Map;
  std::string_view found;     // InvalidType, InvalidValue: one of the kJsonFound* texts
  std::string_view expected;  // InvalidType, InvalidValue: one of the kJsonExpected* texts
  std::string_view field;     // MissingField: kJsonSourceKey or kJsonRenderKey
  StretchError map_error;     // Map: InvalidMap, or Capacity when memory ran out

  // The user text, e.g. "invalid type: string, expected struct WarpMarker".
  std::string display() const;

  friend bool operator==(const TimeMapJsonError&, const TimeMapJsonError&) = default;
};

// The map as a JSON array of {"source", "render"} objects, keys in that order.
nlohmann::ordered_json time_map_to_json(const TimeMap& map);

// The same array as compact JSON text, e.g. [{"source":0,"render":0}].
std::string time_map_to_json_text(const TimeMap& map);

// Reads a map from a JSON value; accepts a document read with either key order kind.
// Errors in this order: a top level that is not an array; then marker by marker, a marker
// that is not an object, a missing "source", a "source" that is not an unsigned integer,
// then the same for "render"; last, a list that breaks the map's rules (InvalidMap).
std::expected<TimeMap, TimeMapJsonError> time_map_from_json(const nlohmann::json& value);
std::expected<TimeMap, TimeMapJsonError> time_map_from_json(const nlohmann::ordered_json& value);

}  // namespace resample_core
