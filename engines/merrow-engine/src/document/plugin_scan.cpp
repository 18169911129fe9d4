// Reading and writing the presets probe's reply.
#include "merrow-engine/document/plugin_scan.hpp"

#include <utility>

namespace merrow_engine {

using project_core::JsonField;
using project_core::JsonPresence;
using project_core::JsonRecord;
using project_core::JsonValueReader;
using project_core::JsonVariant;
using project_core::JsonWriter;

namespace {

// `category` and `isUser` may be missing from a reply, in which case the members keep their
// defaults. The writer below still sends both. The keys are camel case, unlike the member names,
// and must match those in `write_json`.
constexpr JsonField kPresetFields[] = {
    project_core::json_field<&PluginPresetInfo::index>("index", JsonPresence::Required,
                                                       project_core::json_usize_reader),
    project_core::json_field<&PluginPresetInfo::list_id>("listId"),
    project_core::json_field<&PluginPresetInfo::name>("name"),
    project_core::json_field<&PluginPresetInfo::category>("category", JsonPresence::Defaulted),
    project_core::json_field<&PluginPresetInfo::is_user>("isUser", JsonPresence::Defaulted),
};
// A newer child may describe presets further; those keys are skipped.
constexpr JsonRecord kPresetRecord{"struct PluginPresetInfo", kPresetFields,
                                   project_core::JsonUnknownKeys::Skip};

constexpr JsonField kCatalogFields[] = {
    project_core::json_field<&PluginPresetCatalog::presets>("presets"),
};
// Skipping unknown keys is requested for a single preset only. The catalog and the reply name no
// policy and take the default of `JsonRecord`.
constexpr JsonRecord kCatalogRecord{"struct PluginPresetCatalog", kCatalogFields};

using ReplyResult = std::variant<PluginPresetCatalog, std::string>;

// The index given to `json_select_alternative` is the position in `ReplyResult`: 0 is the catalog,
// 1 the error text. Reordering the variant without changing these numbers would tie `Ok` and `Err`
// to the wrong types.
constexpr JsonVariant kResultVariants[] = {
    {"Ok", &project_core::JsonRead<PluginPresetCatalog>::reader,
     project_core::kJsonExpectNewtypeVariant,
     &project_core::json_select_alternative<ReplyResult, 0>},
    {"Err", &project_core::JsonRead<std::string>::reader, project_core::kJsonExpectNewtypeVariant,
     &project_core::json_select_alternative<ReplyResult, 1>},
};
constexpr project_core::JsonChoice kResultChoice{kResultVariants};
// The result is a plain `std::variant` with no reader registered for it in this file, so the field
// in `kReplyFields` is handed this one explicitly.
constexpr JsonValueReader kResultReader = project_core::json_choice_reader(kResultChoice);

// Both fields are read in one pass and the version is only stored, not compared with anything
// here. A caller that depends on a particular version has to look at it.
constexpr JsonField kReplyFields[] = {
    project_core::json_field<&PresetReply::version>("version"),
    project_core::json_field<&PresetReply::result>("result", JsonPresence::Required,
                                                   kResultReader),
};
constexpr JsonRecord kReplyRecord{"struct Reply", kReplyFields};

}  // namespace

std::expected<PresetReply, project_core::JsonError> preset_reply_from_json(
    std::string_view bytes) {
  return project_core::read_json_text<PresetReply>(bytes);
}

std::expected<std::string, project_core::JsonError> preset_reply_to_json(
    const PresetReply& reply) {
  // The writer collects any failure along the way and `finish` hands over either the text or that
  // error. It is called on an rvalue, so the writer is used up afterwards.
  JsonWriter w(project_core::JsonStyle::Compact);
  write_json(w, reply);
  return std::move(w).finish();
}

void write_json(JsonWriter& w, const PluginPresetInfo& preset) {
  w.begin_object();
  w.key("index");
  w.uint_value(preset.index);
  w.key("listId");
  // The list id is written as a signed number, while the index above is unsigned.
  w.int_value(preset.list_id);
  w.key("name");
  w.string_value(preset.name);
  w.key("category");
  w.string_value(preset.category);
  w.key("isUser");
  w.bool_value(preset.is_user);
  w.end_object();
}

void write_json(JsonWriter& w, const PluginPresetCatalog& catalog) {
  w.begin_object();
  w.key("presets");
  w.begin_array();
  // An empty catalog still gives `{"presets":[]}`, since the array is opened and closed outside
  // the loop.
  for (const PluginPresetInfo& preset : catalog.presets) write_json(w, preset);
  w.end_array();
  w.end_object();
}

void write_json(JsonWriter& w, const PresetReply& reply) {
  w.begin_object();
  w.key("version");
  w.uint_value(reply.version);
  w.key("result");
  // The result is an object with a single key that tells which alternative it holds, the form
  // `kResultChoice` reads: `{"version":1,"result":{"Err":"no presets"}}` for a failure with that
  // text.
  w.begin_object();
  // `get_if` gives null when the other alternative is held. With only two of them, the `std::get`
  // in the else branch then finds the string; a third alternative would make it throw.
  if (const auto* catalog = std::get_if<PluginPresetCatalog>(&reply.result)) {
    w.key("Ok");
    write_json(w, *catalog);
  } else {
    w.key("Err");
    w.string_value(std::get<std::string>(reply.result));
  }
  w.end_object();
  w.end_object();
}

}  // namespace merrow_engine

namespace project_core {

constinit const JsonValueReader JsonRead<merrow_engine::PluginPresetInfo>::reader =
    json_record_reader(merrow_engine::kPresetRecord);
constinit const JsonValueReader JsonRead<merrow_engine::PluginPresetCatalog>::reader =
    json_record_reader(merrow_engine::kCatalogRecord);
// The reply reader reaches the catalog through `kResultVariants` and the catalog reaches the
// presets through its own field, so this one entry starts the whole parse.
constinit const JsonValueReader JsonRead<merrow_engine::PresetReply>::reader =
    json_record_reader(merrow_engine::kReplyRecord);

}  // namespace project_core
