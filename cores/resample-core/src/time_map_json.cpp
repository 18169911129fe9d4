/*
 * Converts a time map to and from a JSON array of objects, each with a source and a render
 * position. Reading checks the array, then each marker and its two fields in turn, and stops at
 * the first fault. Only a well-formed list reaches time_map_from_markers, whose own errors are
 * wrapped so that callers handle a single error type.
 */
#include "resample-core/time_map_json.hpp"

#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace resample_core {

namespace {

TimeMapJsonError invalid_type(std::string_view found, std::string_view expected) {
  return {TimeMapJsonErrorKind::InvalidType, found, expected, {}, {}};
}

TimeMapJsonError invalid_value(std::string_view found, std::string_view expected) {
  return {TimeMapJsonErrorKind::InvalidValue, found, expected, {}, {}};
}

TimeMapJsonError missing_field(std::string_view field) {
  return {TimeMapJsonErrorKind::MissingField, {}, {}, field, {}};
}

TimeMapJsonError map_error(StretchError e) {
  return {TimeMapJsonErrorKind::Map, {}, {}, {}, e};
}

template <class Json>
std::string_view found_name(const Json& v) noexcept {
  using nlohmann::detail::value_t;
  switch (v.type()) {
    case value_t::null:
    case value_t::discarded: return kJsonFoundNull;
    case value_t::boolean: return kJsonFoundBoolean;
    // Signed and unsigned storage share one name, so a negative number is reported as an integer.
    case value_t::number_integer:
    case value_t::number_unsigned: return kJsonFoundInteger;
    case value_t::number_float: return kJsonFoundFloat;
    case value_t::string: return kJsonFoundString;
    case value_t::array: return kJsonFoundSequence;
    case value_t::object: return kJsonFoundMap;
    case value_t::binary: return kJsonFoundBytes;
  }
  // Reached only if the type holds a value outside the enum.
  return kJsonFoundNull;
}

// An unsigned integer, or nothing. A value built in code from a signed type is stored as
// a signed integer; a non-negative one is still a valid position.
template <class Json>
std::optional<std::uint64_t> as_u64(const Json& v) noexcept {
  // Must come first: is_number_integer is also true for unsigned values, and reading one above the
  // signed 64-bit maximum as int64_t would make it negative and reject it.
  if (v.is_number_unsigned()) return v.template get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto i = v.template get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  // Negative integers, strings and floats end here, even a float with a whole value such as 3.0.
  return std::nullopt;
}

template <class Json>
std::expected<std::uint64_t, TimeMapJsonError> read_field(const Json& marker,
                                                          std::string_view key) {
  const auto it = marker.find(key);
  // Only an absent key counts as missing; a key holding null goes on and fails as an invalid
  // value.
  if (it == marker.end()) return std::unexpected(missing_field(key));
  const auto n = as_u64(*it);
  if (!n) return std::unexpected(invalid_value(found_name(*it), kJsonExpectedU64));
  return *n;
}

template <class Json>
std::expected<TimeMap, TimeMapJsonError> read_map(const Json& value) {
  if (!value.is_array()) {
    return std::unexpected(invalid_type(found_name(value), kJsonExpectedSequence));
  }
  std::vector<WarpMarker> markers;
  try {
    markers.reserve(value.size());
  } catch (const std::bad_alloc&) {
    return std::unexpected(map_error(StretchError::of(StretchErrorKind::Capacity)));
  } catch (const std::length_error&) {
    return std::unexpected(map_error(StretchError::of(StretchErrorKind::Capacity)));
  }
  for (const auto& m : value) {
    if (!m.is_object()) {
      return std::unexpected(invalid_type(found_name(m), kJsonExpectedMarker));
    }
    // Source is read before render, so a marker lacking both reports source. Other keys are not
    // looked at.
    const auto source = read_field(m, kJsonSourceKey);
    if (!source) return std::unexpected(source.error());
    const auto render = read_field(m, kJsonRenderKey);
    if (!render) return std::unexpected(render.error());
    markers.push_back({*source, *render});  // within the reserved capacity
  }
  // Checks so far concern one marker at a time; whether the list forms a valid map is decided
  // here.
  auto map = time_map_from_markers(std::move(markers));
  if (!map) return std::unexpected(map_error(map.error()));
  return std::move(*map);
}

}  // namespace

std::string TimeMapJsonError::display() const {
  switch (kind) {
    case TimeMapJsonErrorKind::InvalidType:
      return fmt::format("{}{}{}{}", kJsonInvalidTypePrefix, found, kJsonExpectedInfix,
                         expected);
    case TimeMapJsonErrorKind::InvalidValue:
      return fmt::format("{}{}{}{}", kJsonInvalidValuePrefix, found, kJsonExpectedInfix,
                         expected);
    case TimeMapJsonErrorKind::MissingField:
      return fmt::format("{}{}{}", kJsonMissingFieldPrefix, field, kJsonMissingFieldSuffix);
    case TimeMapJsonErrorKind::Map: return map_error.display();
  }
  // Gives a kind outside the enum a defined result.
  return map_error.display();
}

nlohmann::ordered_json time_map_to_json(const TimeMap& map) {
  // Made an array explicitly because a default json value is null, and an empty map has to come
  // out as [].
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const WarpMarker& w : map.markers()) {
    // The ordered type keeps insertion order, so source is written ahead of render.
    nlohmann::ordered_json marker = nlohmann::ordered_json::object();
    marker[std::string(kJsonSourceKey)] = w.source;
    marker[std::string(kJsonRenderKey)] = w.render;
    out.push_back(std::move(marker));
  }
  return out;
}

std::string time_map_to_json_text(const TimeMap& map) { return time_map_to_json(map).dump(); }

std::expected<TimeMap, TimeMapJsonError> time_map_from_json(const nlohmann::json& value) {
  return read_map(value);
}

// Fields are looked up by key, so the different key order of the two json types does not affect
// the result.
std::expected<TimeMap, TimeMapJsonError> time_map_from_json(
    const nlohmann::ordered_json& value) {
  return read_map(value);
}

}  // namespace resample_core
