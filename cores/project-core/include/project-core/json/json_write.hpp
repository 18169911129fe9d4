// JsonWriter: the one writer of the project's JSON texts, in two layouts.
//
// Pretty: every member of an object and every element of an array on its own line,
// indented by two spaces per level; a member is "key": value; the closing bracket on its
// own line at the indentation of the line that opened it; an empty object is {} and an
// empty array []; no newline after the last bracket. Compact: no whitespace at all.
//
// Numbers: integers in plain decimal; floats in the shortest decimal that reads back to the
// same value of their width (f32 or f64), whole values with ".0" (440.0), and null for a
// value that is not finite. Strings are escaped as JSON requires; a string that is not
// valid UTF-8 makes the whole write fail.
//
// A typed writer calls the value functions in its own field order; the layout is the
// writer's. Generic trees (nlohmann values) go through write_json_value, their floats as
// f64. Misuse (a key outside an object, unbalanced ends) is a programming error: asserted.
//
// Threads: a writer belongs to one thread; the free functions are pure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "project-core/json/json_error.hpp"

namespace project_core {

enum class JsonStyle : std::uint8_t { Pretty, Compact };

// A number as the writer writes it, formatted on the stack (for callers that stream JSON
// text somewhere other than a JsonWriter and must match it byte for byte).
struct JsonNumberText {
  std::array<char, 64> chars{};
  std::size_t size = 0;
  std::string_view view() const noexcept { return {chars.data(), size}; }
};

// Integers in plain decimal.
JsonNumberText json_integer_text(std::int64_t value) noexcept;
JsonNumberText json_integer_text(std::uint64_t value) noexcept;
// The writer's float forms: "440.0", "0.1", "1e+20", "-0.0"; "null" when not finite.
JsonNumberText json_float_text(double value) noexcept;
JsonNumberText json_float_text(float value) noexcept;

std::string format_json_f64(double value);
std::string format_json_f32(float value);

// The escape the writer puts in place of byte `c` inside a string literal, or nothing when
// the byte stands as it is. `scratch` holds the text of a \u00XX escape.
std::string_view json_escape_of(unsigned char c, std::array<char, 6>& scratch) noexcept;

// Hands the inside of the string literal for `text` (no quotes) to `emit` in pieces: runs
// of bytes that stand as they are, and escapes. `text` is not checked for UTF-8 here.
template <class Emit>
void json_escape(std::string_view text, Emit&& emit) {
  std::array<char, 6> scratch{};
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view escape = json_escape_of(static_cast<unsigned char>(text[i]), scratch);
    if (escape.empty()) continue;
    if (i > run) emit(text.substr(run, i - run));
    emit(escape);
    run = i + 1;
  }
  if (run < text.size()) emit(text.substr(run));
}

// The text given as a JSON string literal, quotes included; nothing when not UTF-8.
std::optional<std::string> json_quote(std::string_view text);

// True when `text` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view text) noexcept;

class JsonWriter {
 public:
  explicit JsonWriter(JsonStyle style);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The next member's key; the value call that follows writes its value.
  void key(std::string_view name);

  void null_value();
  void bool_value(bool value);
  void int_value(std::int64_t value);
  void uint_value(std::uint64_t value);
  void f32_value(float value);
  void f64_value(double value);
  void string_value(std::string_view value);

  // Ends the write with a type's own failure; later calls are ignored and finish()
  // returns this error.
  void fail(JsonError error);
  bool failed() const noexcept { return failed_; }

  // The text, or the first failure. Every container must be closed.
  std::expected<std::string, JsonError> finish() &&;

 private:
  void before_value();
  void raw(std::string_view s) { out_.append(s); }
  void newline_indent(std::size_t level);

  struct Level {
    bool is_object;
    bool empty;
    bool key_pending;
  };

  JsonStyle style_;
  std::string out_;
  std::vector<Level> levels_;
  bool root_written_ = false;
  bool failed_ = false;
  JsonError error_;
};

// The error text of a string that is not UTF-8.
inline constexpr std::string_view kJsonInvalidUtf8Text = "string is not valid UTF-8";
// The error text of a binary value in a tree (JSON has no such value).
inline constexpr std::string_view kJsonBinaryValueText = "binary values have no JSON form";

// Writes a generic tree (object members in the tree's order); floats as f64.
void write_json_value(JsonWriter& writer, const nlohmann::ordered_json& value);
void write_json_value(JsonWriter& writer, const nlohmann::json& value);

// The tree as text in one call.
std::expected<std::string, JsonError> json_text(const nlohmann::ordered_json& value,
                                                JsonStyle style);
std::expected<std::string, JsonError> json_text(const nlohmann::json& value, JsonStyle style);

}  // namespace project_core
