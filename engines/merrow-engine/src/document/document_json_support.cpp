/*
 * Holds the small readers and message builders that the document's JSON code shares. Optional
 * floats and pitches are built from project-core's generic optional handlers plus a descriptor
 * naming the inner reader. Path and UUID strings are read from one event straight into the
 * caller's object, and the remaining functions word the errors raised while walking a parsed tree.
 */
#include "document_json_support.hpp"

#include <string>

#include <nlohmann/json.hpp>

namespace merrow_engine::detail {

namespace {

namespace jd = project_core::json_detail;

// Pairs the inner reader with the two ways to set the target: one creates the float for the inner
// reader to fill, the other clears it.
constexpr project_core::JsonOptionalDesc kOptionalFiniteF32Desc{
    &project_core::json_finite_f32_reader, &jd::emplace_optional<float>,
    &jd::reset_optional<float>};
constexpr project_core::JsonOptionalDesc kOptionalPitchDesc{
    &kPitchReader, &jd::emplace_optional<float>, &jd::reset_optional<float>};

}  // namespace

constinit const JsonValueReader kOptionalFiniteF32Reader{
    &project_core::json_optional_event, &project_core::json_pass_child_done,
    &kOptionalFiniteF32Desc};
// Differs from the reader above only in its descriptor, so a present value must pass kPitchReader.
constinit const JsonValueReader kOptionalPitchReader{
    &project_core::json_optional_event, &project_core::json_pass_child_done, &kOptionalPitchDesc};

std::string found_of(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::boolean: return project_core::json_found_bool(v.get<bool>());
    case nlohmann::json::value_t::number_integer:
      // The tree can hold a non-negative number in its signed type. It is named as unsigned, so 5
      // gets the same words whichever way it is stored.
      return v.get<std::int64_t>() < 0
                 ? project_core::json_found_integer(v.get<std::int64_t>())
                 : project_core::json_found_unsigned(v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return project_core::json_found_unsigned(v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return project_core::json_found_float(v.get<double>());
    case nlohmann::json::value_t::string:
      return project_core::json_found_string(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::object: return std::string(project_core::kJsonFoundMap);
    case nlohmann::json::value_t::array: return std::string(project_core::kJsonFoundSequence);
    case nlohmann::json::value_t::binary: return std::string(project_core::kJsonFoundBytes);
    // Takes null and the library's discarded marker.
    default: return std::string(project_core::kJsonFoundNull);
  }
}

JsonError too_many_values(std::size_t given, std::size_t fields) {
  return JsonError::invalid_length(
      given, std::to_string(fields) +
                 (fields == 1 ? " element in sequence" : " elements in sequence"));
}

// The frame's target must be a std::filesystem::path. Nothing is checked about the path itself, so
// an empty string gives an empty path.
JsonStep read_path_string(project_core::JsonFrame& frame, project_core::JsonReader& reader,
                          const project_core::JsonEvent& event, std::string_view expecting) {
  if (event.kind != JsonEventKind::String) return reader.fail_type(event, expecting);
  *static_cast<std::filesystem::path*>(frame.target) = std::filesystem::path(std::string(event.text));
  return JsonStep::Done;
}

JsonStep read_uuid(project_core::JsonReader& reader, const project_core::JsonEvent& event,
                   Uuid& out) {
  if (event.kind != JsonEventKind::String) return reader.fail_type(event, kExpectUuidString);
  // Parsed into a local first, so `out` keeps its old value when the text is malformed.
  auto parsed = parse_uuid(event.text);
  if (!parsed) {
    return reader.fail(JsonError::message(std::string(kUuidParseFailedPrefix) + parsed.error()));
  }
  out = *parsed;
  return JsonStep::Done;
}

}  // namespace merrow_engine::detail
