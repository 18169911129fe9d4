// JsonError: the error of every JSON reader and writer of the project files.
//
// The texts are fixed: readers of all document types build their errors from the one
// template table below, so "missing field `x`" reads the same in a manifest, a project
// document and an analysis entry. A reader that works straight on text adds the place
// where it stopped (" at line L column C"); a reader of an already parsed value has no
// position to give.
//
// Positions count from line 1; the column is the number of bytes on that line up to and
// including the last byte the reader looked at (0 at the very start of a line).
//
// Threads: plain values and pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace project_core {

enum class JsonErrorKind : std::uint8_t {
  Syntax = 0,          // malformed text; `syntax` says which rule was broken
  UnknownField = 1,    // a key the record does not have
  MissingField = 2,    // a required key that never came
  DuplicateField = 3,  // a key given twice in one object (text path only)
  UnknownVariant = 4,  // a choice name that is not one of the choice's names
  InvalidType = 5,     // a JSON value of the wrong type
  InvalidValue = 6,    // the right type, but a value outside what the field takes
  InvalidLength = 7,   // an array of the wrong length
  Message = 8,         // a type's own check, with its own fixed text
};

// The rules of well-formed JSON text, each with its fixed text (kJsonSyntaxTexts).
enum class JsonSyntax : std::uint8_t {
  ExpectedValue = 0,
  ExpectedIdent = 1,
  ExpectedColon = 2,
  ExpectedListCommaOrEnd = 3,
  ExpectedObjectCommaOrEnd = 4,
  KeyMustBeAString = 5,
  TrailingComma = 6,
  TrailingCharacters = 7,
  EofWhileParsingValue = 8,
  EofWhileParsingList = 9,
  EofWhileParsingObject = 10,
  EofWhileParsingString = 11,
  InvalidNumber = 12,
  NumberOutOfRange = 13,
  InvalidEscape = 14,
  InvalidUnicodeCodePoint = 15,
  ControlCharacterInString = 16,
  RecursionLimitExceeded = 17,
};

inline constexpr std::array<std::string_view, 18> kJsonSyntaxTexts = {
    "expected value",
    "expected ident",
    "expected `:`",
    "expected `,` or `]`",
    "expected `,` or `}`",
    "key must be a string",
    "trailing comma",
    "trailing characters",
    "EOF while parsing a value",
    "EOF while parsing a list",
    "EOF while parsing an object",
    "EOF while parsing a string",
    "invalid number",
    "number out of range",
    "invalid escape",
    "invalid unicode code point",
    "control character (\\u0000-\\u001F) found while parsing a string",
    "recursion limit exceeded",
};

// The error templates. {name} is a key or choice name between backquotes, {expected} the
// expectation (a list of names: see `json_name_list`), {found} what was found (see the
// json_found_* helpers), {length} an array length, {text} a syntax or a type's own text.
struct JsonErrorTemplate {
  JsonErrorKind kind;
  bool empty_list;  // UnknownField/UnknownVariant when the type has no names at all
  std::string_view text;
};

inline constexpr std::array<JsonErrorTemplate, 11> kJsonErrorTemplates = {{
    {JsonErrorKind::Syntax, false, "{text}"},
    {JsonErrorKind::UnknownField, false, "unknown field `{name}`, expected {expected}"},
    {JsonErrorKind::UnknownField, true, "unknown field `{name}`, there are no fields"},
    {JsonErrorKind::MissingField, false, "missing field `{name}`"},
    {JsonErrorKind::DuplicateField, false, "duplicate field `{name}`"},
    {JsonErrorKind::UnknownVariant, false, "unknown variant `{name}`, expected {expected}"},
    {JsonErrorKind::UnknownVariant, true, "unknown variant `{name}`, there are no variants"},
    {JsonErrorKind::InvalidType, false, "invalid type: {found}, expected {expected}"},
    {JsonErrorKind::InvalidValue, false, "invalid value: {found}, expected {expected}"},
    {JsonErrorKind::InvalidLength, false, "invalid length {length}, expected {expected}"},
    {JsonErrorKind::Message, false, "{text}"},
}};

inline constexpr std::string_view kJsonPositionTemplate = " at line {line} column {column}";

// Expectations shared by several readers.
inline constexpr std::string_view kJsonExpectFewerElements = "fewer elements in array";
inline constexpr std::string_view kJsonExpectStringOrMap = "string or map";
inline constexpr std::string_view kJsonExpectSingleKeyMap = "map with a single key";
inline constexpr std::string_view kJsonExpectUnit = "unit";
inline constexpr std::string_view kJsonExpectStructVariant = "struct variant";
inline constexpr std::string_view kJsonExpectNewtypeVariant = "newtype variant";

// What was found, for the values without a payload.
inline constexpr std::string_view kJsonFoundNull = "null";
inline constexpr std::string_view kJsonFoundSequence = "sequence";
inline constexpr std::string_view kJsonFoundMap = "map";
inline constexpr std::string_view kJsonFoundUnitVariant = "unit variant";
inline constexpr std::string_view kJsonFoundBytes = "byte array";

// What was found, for values with a payload: "boolean `true`", "integer `-1`",
// "floating point `1.5`" (the writer's float form), "string \"a\"" (quoted and escaped).
std::string json_found_bool(bool value);
std::string json_found_integer(std::int64_t value);
std::string json_found_unsigned(std::uint64_t value);
std::string json_found_float(double value);
std::string json_found_string(std::string_view value);

// A list of names: "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; empty for no names.
std::string json_name_list(std::span<const std::string_view> names);

struct TextPosition {
  std::uint64_t line = 1;
  std::uint64_t column = 0;
  friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

// The position after the first `consumed` bytes of `text` (clamped to its length).
TextPosition text_position(std::string_view text, std::uint64_t consumed);

struct JsonError {
  JsonErrorKind kind = JsonErrorKind::Message;
  JsonSyntax syntax = JsonSyntax::ExpectedValue;  // Syntax
  std::string name;      // UnknownField, MissingField, DuplicateField, UnknownVariant
  std::string found;     // InvalidType, InvalidValue
  std::string expected;  // the expectation, or the rendered list of names ("" for none)
  std::uint64_t length = 0;              // InvalidLength
  std::string text;                      // Message
  std::optional<TextPosition> position;  // set by readers that work on text

  static JsonError syntax_error(JsonSyntax rule);
  static JsonError unknown_field(std::string_view key, std::span<const std::string_view> fields);
  static JsonError missing_field(std::string_view key);
  static JsonError duplicate_field(std::string_view key);
  static JsonError unknown_variant(std::string_view variant,
                                   std::span<const std::string_view> variants);
  static JsonError invalid_type(std::string found, std::string_view expected);
  static JsonError invalid_value(std::string found, std::string_view expected);
  static JsonError invalid_length(std::uint64_t length, std::string_view expected);
  static JsonError message(std::string_view text);

  // The text without its position, e.g. "missing field `sha256`".
  std::string message_text() const;
  // The user text: the message, then " at line L column C" when there is a position.
  std::string display() const;

  friend bool operator==(const JsonError&, const JsonError&) = default;
};

}  // namespace project_core
