// Plug-in scan records: the answer of the plug-in host's presets probe.
//
// The scan child answers a presets probe with one JSON text, a PresetReply whose result is
// either the class's preset catalogue or the child's error text. This header decodes that
// answer on the desktop side (and writes it, for the child and for tests):
//
//   {"version": 1, "result": {"Ok": {"presets": [{"index": 0, "listId": 7, "name": "Warm",
//     "category": "Pads", "isUser": false}]}}}
//   {"version": 1, "result": {"Err": "no program lists"}}
//
// Reading is strict and straight from the text: keys in text order, a repeated key refused,
// only whitespace after the value, every error with " at line L column C".
// - PresetReply: "version" (u8) and "result" required; any other key refused. Also read from
//   the array [version, result].
// - result: an object with exactly one key, "Ok" (a catalogue) or "Err" (a string).
// - PluginPresetCatalog: "presets" required; any other key refused.
// - PluginPresetInfo: "index" (usize), "listId" (i32) and "name" required; "category" (empty)
//   and "isUser" (false) may be missing; keys it does not know are skipped.
// Which versions are accepted, and what an "Err" result means, is the plug-in host's call.
//
// Threads: plain values and pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "project-core/json/json_error.hpp"
#include "project-core/json/json_read.hpp"
#include "project-core/json/json_write.hpp"

namespace merrow_engine {

// One preset of one of the plug-in's program lists.
struct PluginPresetInfo {
  std::uint64_t index = 0;  // position in its program list
  std::int32_t list_id = 0;  // the program list that holds it
  std::string name;
  std::string category;
  bool is_user = false;

  friend bool operator==(const PluginPresetInfo&, const PluginPresetInfo&) = default;
};

struct PluginPresetCatalog {
  std::vector<PluginPresetInfo> presets;

  friend bool operator==(const PluginPresetCatalog&, const PluginPresetCatalog&) = default;
};

struct PresetReply {
  std::uint8_t version = 0;
  // "Ok": the catalogue; "Err": the child's error text.
  std::variant<PluginPresetCatalog, std::string> result;

  friend bool operator==(const PresetReply&, const PresetReply&) = default;
};

// The one reply version the plug-in host accepts; decoding takes any u8.
inline constexpr std::uint8_t kPresetReplyVersion = 1;

// Decodes the child's answer, or gives the reader's error (with its position).
std::expected<PresetReply, project_core::JsonError> preset_reply_from_json(
    std::string_view bytes);

// The reply in the compact form, the one the child writes. Fails only on a name that is not
// UTF-8.
std::expected<std::string, project_core::JsonError> preset_reply_to_json(
    const PresetReply& reply);

void write_json(project_core::JsonWriter& w, const PluginPresetInfo& preset);
void write_json(project_core::JsonWriter& w, const PluginPresetCatalog& catalog);
void write_json(project_core::JsonWriter& w, const PresetReply& reply);

}  // namespace merrow_engine

namespace project_core {

template <>
struct JsonRead<merrow_engine::PluginPresetInfo> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<merrow_engine::PluginPresetCatalog> {
  static const JsonValueReader reader;
};
template <>
struct JsonRead<merrow_engine::PresetReply> {
  static const JsonValueReader reader;
};

}  // namespace project_core
