// Strict JSON readers built from small descriptions.
//
// A type's reader is a table: a record lists its keys in field order, each with the
// reader of its value and whether it is required; a choice lists its names. The generic
// readers below turn those tables into the fixed error texts of json_error.hpp, so every
// document type refuses the same faults with the same words.
//
// Two paths feed the same readers with the same events:
// - Text (read_json_text): straight from the text through the JSON parser's event
//   interface. Keys are examined in the order they stand; a key given twice in one object
//   is refused ("duplicate field `k`"); only whitespace may follow the value ("trailing
//   characters", or "trailing comma" when only a comma follows); nesting deeper than
//   kJsonMaxDepth is refused; every error ends with " at line L column C". Nothing is held
//   but the value being built: the text is never turned into a tree.
// - Value (read_json_value): from a tree parsed before (parse_json_value). Within one
//   object a repeated key kept its last value and the keys come in ascending byte order, so
//   the first faulty key in that order is the one reported; errors carry no position.
// The two paths differ where the document's conventions say so: an array form with too
// many values ("trailing characters" on text, "invalid length N, expected fewer elements in
// array" on a value) and a malformed choice ("expected value" on text; "invalid value: map,
// expected map with a single key" or "invalid type: X, expected string or map" on a value).
//
// Records: read from an object, or from an array holding the values in field order (only
// Defaulted fields may be left off the end; an Optional field may be missing from an object
// but not from an array). Missing keys are looked for after the object, in field order. A
// record is read into a value-initialised T, so Defaulted fields keep T's own defaults.
// Choices: a name string, or an object with exactly one key naming the choice; a name
// without a value needs null in the object form; a bare name that needs a value is refused
// ("invalid type: unit variant, expected newtype variant").
//
// Writing a reader by hand: a JsonValueReader whose on_event gets each event of its value
// (the first one included) and answers with a JsonStep; fail through the JsonReader so the
// position is added. Use descend() as the last call of a handler: it pushes a child frame,
// and the frame reference the handler holds is invalid afterwards.
//
// Threads: descriptions are constant tables; a read uses only its own state.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "project-core/json/json_error.hpp"
#include "project-core/json/json_event.hpp"

namespace project_core {

enum class JsonPath : std::uint8_t { Text, Value };

// The event as an error names what was found: "null", "integer `-1`", "map", ...
std::string json_found(const JsonEvent& event);

class JsonReader;
struct JsonValueReader;
struct JsonCapture;

// The state of one value being read. Generic readers use the fields as their comments say.
struct JsonFrame {
  const JsonValueReader* reader = nullptr;
  void* target = nullptr;
  std::uint64_t count = 0;  // elements or members read
  std::uint64_t seen = 0;   // record: one bit per field already given
  std::uint64_t slot = 0;   // record: field being read; choice: variant; skip: depth
  std::uint64_t size = kJsonUnknownSize;  // the container's size on the value path
  std::uint8_t phase = 0;
};

enum class JsonStep : std::uint8_t {
  Consumed,  // the event was used; the value goes on
  Done,      // the event was used and ended the value
  Descend,   // a child frame was pushed and gets the same event
  Failed,    // the error is set
};

struct JsonValueReader {
  JsonStep (*on_event)(JsonFrame& frame, JsonReader& reader, const JsonEvent& event);
  // A child pushed with descend() is complete. Null for readers that never descend.
  JsonStep (*on_child_done)(JsonFrame& frame, JsonReader& reader);
  const void* desc;  // the description the reader works from
};

// Runs the readers over a stream of events. Made by the read functions below.
class JsonReader {
 public:
  JsonReader(JsonPath path, std::string_view text) : path_(path), text_(text) {}

  JsonPath path() const noexcept { return path_; }

  JsonStep fail(JsonError error);
  // "invalid type: <found>, expected <expected>" / "invalid value: ..."
  JsonStep fail_type(const JsonEvent& event, std::string_view expected);
  JsonStep fail_value(const JsonEvent& event, std::string_view expected);
  // A text-path rule of the JSON syntax, at the current token.
  JsonStep fail_syntax(JsonSyntax rule);
  // A value past the last field of an array form on the text path: "trailing characters"
  // at the first byte of that value.
  JsonStep fail_trailing();
  // Pushes a frame for a child value; the current event goes to it next.
  JsonStep descend(const JsonValueReader& child, void* target);

  // For event sources: the bytes of the current token end at `token_end` and the previous
  // token ended at `prev_end` (text path).
  void set_token(std::uint64_t token_end, std::uint64_t prev_end) noexcept {
    token_end_ = token_end;
    prev_end_ = prev_end;
  }
  void start(const JsonValueReader& root, void* target);
  // Feeds one event; false once reading failed.
  bool dispatch(const JsonEvent& event);
  bool complete() const noexcept { return done_; }
  JsonError take_error() { return std::move(error_); }

  // A tree the buffered reader builds; it lives until the read ends, whether it succeeds or
  // fails. `index` is what new_capture gave.
  std::size_t new_capture();
  JsonCapture& capture(std::size_t index);

 private:
  JsonPath path_;
  std::string_view text_;
  std::uint64_t token_end_ = 0;
  std::uint64_t prev_end_ = 0;
  std::vector<JsonFrame> stack_;
  JsonError error_;
  bool done_ = false;
  std::vector<std::shared_ptr<JsonCapture>> captures_;
};

// The reader of a type: JsonRead<T>::reader. Specialised below for the builtin types and
// by each document type for itself.
template <class T>
struct JsonRead;

// ---- Records ----

enum class JsonPresence : std::uint8_t {
  Required,   // in an object and in the array form
  Optional,   // may be missing from an object (stays as initialised); required in an array
  Defaulted,  // may be missing from both; keeps T's default
};

enum class JsonUnknownKeys : std::uint8_t { Refuse, Skip };
enum class JsonRecordForms : std::uint8_t { ObjectOrArray, ObjectOnly };

struct JsonField {
  std::string_view key;
  const JsonValueReader* reader;
  void* (*member)(void* record);
  JsonPresence presence;
};

struct JsonRecord {
  std::string_view expecting;  // "struct AssetManifest", or "struct variant"
  std::span<const JsonField> fields;  // at most 64
  JsonUnknownKeys unknown = JsonUnknownKeys::Refuse;
  JsonRecordForms forms = JsonRecordForms::ObjectOrArray;
  // Checks the whole record once read: empty when it passes, else the error's fixed text.
  std::string_view (*check)(const void* record) = nullptr;
};

JsonStep json_record_event(JsonFrame& frame, JsonReader& reader, const JsonEvent& event);
JsonStep json_record_child_done(JsonFrame& frame, JsonReader& reader);

// Made in a constant expression, a record with too many fields does not compile.
constexpr JsonValueReader json_record_reader(const JsonRecord& record) {
  if (record.fields.size() > 64) throw "a JSON record reads at most 64 fields";
  return {&json_record_event, &json_record_child_done, &record};
}

namespace json_detail {

template <class M>
struct member_traits;
template <class C, class V>
struct member_traits<V C::*> {
  using record_type = C;
  using value_type = V;
};

template <auto Member>
void* member_of(void* record) {
  using C = typename member_traits<decltype(Member)>::record_type;
  return &(static_cast<C*>(record)->*Member);
}

}  // namespace json_detail

// A field read with its type's own reader.
template <auto Member>
constexpr JsonField json_field(std::string_view key,
                               JsonPresence presence = JsonPresence::Required) {
  using V = typename json_detail::member_traits<decltype(Member)>::value_type;
  return {key, &JsonRead<V>::reader, &json_detail::member_of<Member>, presence};
}

// A field read with another reader (json_nonzero_u32_reader, a choice's reader, ...).
template <auto Member>
constexpr JsonField json_field(std::string_view key, JsonPresence presence,
                               const JsonValueReader& reader) {
  return {key, &reader, &json_detail::member_of<Member>, presence};
}

// ---- Choices ----

struct JsonVariant {
  std::string_view name;
  const JsonValueReader* data;  // null: the variant carries no value
  std::string_view data_kind;   // what a bare name lacks: kJsonExpectNewtypeVariant or
                                // kJsonExpectStructVariant
  void* (*select)(void* target);  // stores the variant; returns where its value goes
};

struct JsonChoice {
  std::span<const JsonVariant> variants;
};

JsonStep json_choice_event(JsonFrame& frame, JsonReader& reader, const JsonEvent& event);
JsonStep json_choice_child_done(JsonFrame& frame, JsonReader& reader);

constexpr JsonValueReader json_choice_reader(const JsonChoice& choice) {
  return {&json_choice_event, &json_choice_child_done, &choice};
}

// Selects an enumerator (a variant without a value).
template <auto Value>
void* json_select_value(void* target) {
  *static_cast<decltype(Value)*>(target) = Value;
  return nullptr;
}

// Selects alternative I of a std::variant; its value is read into the alternative.
template <class V, std::size_t I>
void* json_select_alternative(void* target) {
  return &static_cast<V*>(target)->template emplace<I>();
}

// ---- Builtin readers ----

// Integers: "u8" ... "u64", "i8" ... "i64"; a number outside the range is an invalid
// value, a fraction or another JSON type an invalid type.
struct JsonIntegerDesc {
  std::string_view expecting;
  bool nonzero;
};

namespace json_detail {

template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
  if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
}

template <class I>
JsonStep read_integer(JsonFrame& frame, JsonReader& reader, const JsonEvent& event) {
  const auto& desc = *static_cast<const JsonIntegerDesc*>(frame.reader->desc);
  bool fits = false;
  I value{};
  if (event.kind == JsonEventKind::Integer) {
    fits = std::in_range<I>(event.integer);
    if (fits) value = static_cast<I>(event.integer);
  } else if (event.kind == JsonEventKind::Unsigned) {
    fits = std::in_range<I>(event.unsigned_value);
    if (fits) value = static_cast<I>(event.unsigned_value);
  } else {
    return reader.fail_type(event, desc.expecting);
  }
  if (!fits || (desc.nonzero && value == 0)) return reader.fail_value(event, desc.expecting);
  *static_cast<I*>(frame.target) = value;
  return JsonStep::Done;
}

template <class I>
inline constexpr JsonIntegerDesc integer_desc{integer_name<I>(), false};

}  // namespace json_detail

template <class I>
  requires(std::integral<I> && !std::same_as<I, bool> && !std::same_as<I, char>)
struct JsonRead<I> {
  static constexpr JsonValueReader reader{&json_detail::read_integer<I>, nullptr,
                                          &json_detail::integer_desc<I>};
};

// An unsigned 32- or 64-bit integer that must not be 0 ("a nonzero u32").
inline constexpr JsonIntegerDesc kJsonNonzeroU32Desc{"a nonzero u32", true};
inline constexpr JsonIntegerDesc kJsonNonzeroU64Desc{"a nonzero u64", true};
inline constexpr JsonValueReader json_nonzero_u32_reader{
    &json_detail::read_integer<std::uint32_t>, nullptr, &kJsonNonzeroU32Desc};
inline constexpr JsonValueReader json_nonzero_u64_reader{
    &json_detail::read_integer<std::uint64_t>, nullptr, &kJsonNonzeroU64Desc};
// A 64-bit index or count named "usize".
inline constexpr JsonIntegerDesc kJsonUsizeDesc{"usize", false};
inline constexpr JsonValueReader json_usize_reader{&json_detail::read_integer<std::uint64_t>,
                                                   nullptr, &kJsonUsizeDesc};

// Floats take any JSON number, rounded to the nearest value of their width (beyond the
// f32 range: infinity); another JSON type is refused expecting "f32" or "f64".
JsonStep json_read_f32(JsonFrame& frame, JsonReader& reader, const JsonEvent& event);
// The same, but a number that rounds to an infinite f32 is refused ("invalid value:
// floating point `1e39`, expected a finite f32"): for fields whose writer cannot write null,
// so a value that reads can always be written back.
JsonStep json_read_finite_f32(JsonFrame& frame, JsonReader& reader, const JsonEvent& event);
inline constexpr std::string_view kJsonExpectFiniteF32 = "a finite f32";
inline constexpr JsonValueReader json_finite_f32_reader{&json_read_finite_f32, nullptr, nullptr};
JsonStep json_read_f64(JsonFrame& frame, JsonReader& reader, const JsonEvent& event);
template <>
struct JsonRead<float> {
  static constexpr JsonValueReader reader{&json_read_f32, nullptr, nullptr};
};
template <>
struct JsonRead<double> {
  static constexpr JsonValueReader reader{&json_read_f64, nullptr, nullptr};
};

JsonStep json_read_bool(JsonFrame& frame, JsonReader& reader, const JsonEvent& event);
JsonStep json_read_string(JsonFrame& frame, JsonReader& reader, const JsonEvent& event);
template <>
struct JsonRead<bool> {
  static constexpr JsonValueReader reader{&json_read_bool, nullptr, nullptr};
};
template <>
struct JsonRead<std::string> {
  static constexpr JsonValueReader reader{&json_read_string, nullptr, nullptr};
};

// Any value, skipped whole; and null, the value of a choice name in object form.
JsonStep json_skip_event(JsonFrame& frame, JsonReader& reader, const JsonEvent& event);
JsonStep json_read_unit(JsonFrame& frame, JsonReader& reader, const JsonEvent& event);
inline constexpr JsonValueReader json_skip_reader{&json_skip_event, nullptr, nullptr};
inline constexpr JsonValueReader json_unit_reader{&json_read_unit, nullptr, nullptr};

// std::optional<T>: null is none; anything else is read as T with T's expectations.
struct JsonOptionalDesc {
  const JsonValueReader* inner;
  void* (*emplace)(void* target);
  void (*reset)(void* target);
};
JsonStep json_optional_event(JsonFrame& frame, JsonReader& reader, const JsonEvent& event);
JsonStep json_pass_child_done(JsonFrame& frame, JsonReader& reader);

namespace json_detail {
template <class T>
void* emplace_optional(void* target) {
  return &static_cast<std::optional<T>*>(target)->emplace();
}
template <class T>
void reset_optional(void* target) {
  static_cast<std::optional<T>*>(target)->reset();
}
template <class T>
inline constexpr JsonOptionalDesc optional_desc{&JsonRead<T>::reader, &emplace_optional<T>,
                                                &reset_optional<T>};
}  // namespace json_detail

template <class T>
struct JsonRead<std::optional<T>> {
  static constexpr JsonValueReader reader{&json_optional_event, &json_pass_child_done,
                                          &json_detail::optional_desc<T>};
};

// std::vector<T>: an array of T ("a sequence").
struct JsonSequenceDesc {
  const JsonValueReader* element;
  void* (*push)(void* target);
};
JsonStep json_sequence_event(JsonFrame& frame, JsonReader& reader, const JsonEvent& event);
JsonStep json_sequence_child_done(JsonFrame& frame, JsonReader& reader);

namespace json_detail {
template <class T>
void* push_element(void* target) {
  return &static_cast<std::vector<T>*>(target)->emplace_back();
}
template <class T>
inline constexpr JsonSequenceDesc sequence_desc{&JsonRead<T>::reader, &push_element<T>};
}  // namespace json_detail

template <class T>
struct JsonRead<std::vector<T>> {
  static constexpr JsonValueReader reader{&json_sequence_event, &json_sequence_child_done,
                                          &json_detail::sequence_desc<T>};
};

// ---- Buffered values ----

// A value read whole into a tree first, then handed to `on_value` at once: for forms
// whose meaning depends on a key that may come after the others (an internally tagged
// choice, {"format": "audio", "encoding": ...} with the keys in either order). On the text
// path a key repeated in one object is refused as usual and errors of `on_value` are placed
// at the end of the value; on the value path the tree is a copy of the parsed node. Meant for
// small values.
struct JsonBufferedDesc {
  JsonStep (*on_value)(const nlohmann::json& value, JsonFrame& frame, JsonReader& reader);
};
JsonStep json_buffered_event(JsonFrame& frame, JsonReader& reader, const JsonEvent& event);

constexpr JsonValueReader json_buffered_reader(const JsonBufferedDesc& desc) {
  return {&json_buffered_event, nullptr, &desc};
}

// ---- Entry points ----

// Reads one value straight from text (the text path).
std::expected<void, JsonError> read_json_text(std::string_view text,
                                              const JsonValueReader& reader, void* target);
// Reads one value from a parsed tree (the value path).
std::expected<void, JsonError> read_json_value(const nlohmann::json& value,
                                               const JsonValueReader& reader, void* target);

template <class T>
std::expected<T, JsonError> read_json_text(std::string_view text) {
  T value{};
  if (auto r = read_json_text(text, JsonRead<T>::reader, &value); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return value;
}

template <class T>
std::expected<T, JsonError> read_json_value(const nlohmann::json& value) {
  T out{};
  if (auto r = read_json_value(value, JsonRead<T>::reader, &out); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return out;
}

// Parses text into a tree: the same syntax rules, positions and depth limit as the text
// path; a key repeated in one object keeps its last value.
std::expected<nlohmann::json, JsonError> parse_json_value(std::string_view text);

// The error text when memory runs out while reading.
inline constexpr std::string_view kJsonOutOfMemoryText = "out of memory while reading JSON";

}  // namespace project_core
