// Pieces the document's JSON readers and writers share (private to this component): the
// finite-float and pitch readers and member writers, the words naming a tree node found where
// another was expected, the count error of a variant given too many values, path and UUID
// strings, [start, end] spans and arrays of values.
//
// Every writer header comes first, so write_array finds each type's write_json.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "merrow-engine/document/document_ids.hpp"
#include "merrow-engine/document/document_json.hpp"
#include "merrow-engine/document/pitch_analysis_result.hpp"
#include "merrow-engine/document/project_tree.hpp"
#include "project-core/json/json_error.hpp"
#include "project-core/json/json_read.hpp"
#include "project-core/json/json_write.hpp"

namespace merrow_engine {

// The names of project-core's JSON machinery that every reader and writer here uses.
using project_core::JsonChoice;
using project_core::JsonError;
using project_core::JsonEvent;
using project_core::JsonEventKind;
using project_core::JsonField;
using project_core::JsonFrame;
using project_core::JsonPresence;
using project_core::JsonReader;
using project_core::JsonRecord;
using project_core::JsonStep;
using project_core::JsonStyle;
using project_core::JsonUnknownKeys;
using project_core::JsonValueReader;
using project_core::JsonVariant;
using project_core::JsonWriter;
using project_core::json_field;
using project_core::json_select_value;

}  // namespace merrow_engine

namespace merrow_engine::detail {

// The expectation of a variant tag that is not a string.
inline constexpr std::string_view kExpectVariantIdentifier = "variant identifier";

// A float field that must be finite as an f32.
inline constexpr const project_core::JsonValueReader& kFiniteF32 =
    project_core::json_finite_f32_reader;
// An optional float: null (or a missing key) is absent, a number as kFiniteF32.
extern const project_core::JsonValueReader kOptionalFiniteF32Reader;
// An optional pitch: null (or a missing key) is absent, a number as kPitchReader.
extern const project_core::JsonValueReader kOptionalPitchReader;

// What a reader of a tree node names as found, without running a reader: the same words as
// project-core's json_found.
std::string found_of(const nlohmann::json& value);

// "invalid length N, expected M element(s) in sequence": a variant given more values than
// it has fields.
project_core::JsonError too_many_values(std::size_t given, std::size_t fields);

// A JSON string as a path holding its bytes; another JSON type is refused expecting
// `expecting`.
project_core::JsonStep read_path_string(project_core::JsonFrame& frame,
                                        project_core::JsonReader& reader,
                                        const project_core::JsonEvent& event,
                                        std::string_view expecting);

// A UUID string into `out`; another JSON type is refused expecting "a formatted UUID
// string", a malformed string with "UUID parsing failed: " + the reason.
project_core::JsonStep read_uuid(project_core::JsonReader& reader,
                                 const project_core::JsonEvent& event, Uuid& out);

// The member `key` and its float; a value that is not finite fails the write naming the same
// key ("cannot write `key`: the value is not finite").
inline void write_finite_f32_member(project_core::JsonWriter& w, std::string_view key,
                                    float value) {
  w.key(key);
  write_finite_f32(w, key, value);
}

// The member `key` and its pitch; a pitch that is not finite and positive fails the write
// naming the same key.
inline void write_pitch_member(project_core::JsonWriter& w, std::string_view key, float hz) {
  w.key(key);
  write_pitch(w, key, hz);
}

// [start, end].
template <class Span>
void write_span(project_core::JsonWriter& w, const Span& span) {
  w.begin_array();
  w.uint_value(span.start);
  w.uint_value(span.end);
  w.end_array();
}

// Each item by its writer, in order; stops at the first failure (nothing more would be
// written).
template <class Items>
void write_array(project_core::JsonWriter& w, const Items& items) {
  w.begin_array();
  for (const auto& item : items) {
    write_json(w, item);
    if (w.failed()) break;
  }
  w.end_array();
}

}  // namespace merrow_engine::detail
