// JsonEvent: one step of a JSON value as its sources give it — a scalar, a key, or the
// start or end of a container. The text source (straight from JSON text) and the tree
// source (from a parsed nlohmann value) both produce these; the readers of json_read.hpp
// and the tree builder consume them.
//
// Threads: plain values. The views in an event are valid only during the call it is
// handed to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace project_core {

// Objects and arrays nested deeper than this are refused ("recursion limit exceeded").
inline constexpr std::size_t kJsonMaxDepth = 128;

enum class JsonEventKind : std::uint8_t {
  Null,
  Bool,
  Integer,   // a negative integer (value path: any signed integer)
  Unsigned,  // a non-negative integer
  Float,     // a number with a fraction or exponent, or an integer beyond 64 bits
  String,
  BeginObject,
  Key,
  EndObject,
  BeginArray,
  EndArray,
  Bytes,  // a binary value of a tree; never from text
};

inline constexpr std::uint64_t kJsonUnknownSize = std::numeric_limits<std::uint64_t>::max();

struct JsonEvent {
  JsonEventKind kind = JsonEventKind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_value = 0;
  double number = 0.0;
  std::string_view text;           // String, Key
  std::string* movable = nullptr;  // String on the text path: may be moved from
  std::uint64_t size = kJsonUnknownSize;  // BeginObject, BeginArray on the value path
  const nlohmann::json* binary = nullptr;  // Bytes: the tree's binary value
};

}  // namespace project_core
