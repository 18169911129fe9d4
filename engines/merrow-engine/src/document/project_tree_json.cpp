// JSON of the project tree: assets, plug-in slots, clips and their time maps, tracks and the
// project.
#include <nlohmann/json.hpp>

#include "merrow-engine/document/project_tree.hpp"
#include "document_json_support.hpp"
#include "project_tree_paths.hpp"

namespace merrow_engine {

// time_map_value reports kTimeMapText in place of the constructor's own error, so this keeps both
// wordings identical at compile time.
static_assert(kTimeMapText == resample_core::kInvalidMapText);

namespace detail {

namespace {

JsonStep read_file_path(JsonFrame& frame, JsonReader& reader, const JsonEvent& event) {
  return read_path_string(frame, reader, event, "path string");
}

}  // namespace

// Declared extern in project_tree_paths.hpp so that the document file can use it too. constinit
// guarantees that it is ready before any run-time initialization that might refer to it.
constinit const JsonValueReader kFilePathReader{&read_file_path, nullptr, nullptr};

void write_file_path(JsonWriter& w, const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  // A POSIX path is a plain byte string and need not be UTF-8, while JSON text must be. The caller
  // has already written the key by now, so after a failure the output is incomplete and only the
  // writer's error state tells of it.
  if (!project_core::is_valid_utf8(bytes)) {
    w.fail(JsonError::message(kPathNotUtf8Text));
    return;
  }
  w.string_value(bytes);
}

}  // namespace detail

namespace {

// The names are spelled out again in write_json for WarpTransients; a changed or added name has to
// go into both places or written documents will not read back.
constexpr JsonVariant kTransientsVariants[] = {
    {"corrected", nullptr, {}, &project_core::json_select_value<WarpTransients::Corrected>},
    {"recording", nullptr, {}, &project_core::json_select_value<WarpTransients::Recording>},
};
constexpr project_core::JsonChoice kTransientsChoice{kTransientsVariants};

constexpr JsonField kMarkerFields[] = {
    json_field<&WarpMarker::source>("source"),
    json_field<&WarpMarker::render>("render"),
};
constexpr JsonRecord kMarkerRecord{"struct WarpMarker", kMarkerFields};

// The markers are gathered first and then handed to the time map's own constructor, so the
// document accepts exactly the maps the render accepts.
JsonStep time_map_value(const nlohmann::json& value, JsonFrame& frame, JsonReader& reader) {
  // Reading goes into a local vector, and the target is assigned only after both steps succeed, so
  // a bad marker list leaves the time map in the frame as it was.
  std::vector<WarpMarker> markers;
  if (auto r = project_core::read_json_value(
          value, project_core::JsonRead<std::vector<WarpMarker>>::reader, &markers);
      !r) {
    return reader.fail(std::move(r.error()));
  }
  auto map = resample_core::time_map_from_markers(std::move(markers));
  // Whatever reason the constructor gives is replaced by one fixed message; an error in a single
  // marker, by contrast, is passed on unchanged from the read above.
  if (!map) return reader.fail(JsonError::message(kTimeMapText));
  *static_cast<resample_core::TimeMap*>(frame.target) = std::move(*map);
  return JsonStep::Done;
}

// Buffered reading hands time_map_value the complete JSON value at once instead of a series of
// events, which it needs because the map can only be built from the full list of markers.
constexpr project_core::JsonBufferedDesc kTimeMapDesc{&time_map_value};

// The path and the sample rate name their readers explicitly, the path to get the UTF-8 path
// string form. The permitted range of sample rates, the leading slash and the channel count of 1
// or 2 are conditions of validate_audio_asset and are not part of this table.
constexpr JsonField kAssetFields[] = {
    json_field<&AudioAsset::id>("id"),
    json_field<&AudioAsset::path>("path", JsonPresence::Required, detail::kFilePathReader),
    json_field<&AudioAsset::fingerprint>("fingerprint"),
    json_field<&AudioAsset::sample_rate>("sampleRate", JsonPresence::Required,
                                         project_core::json_nonzero_u32_reader),
    json_field<&AudioAsset::channels>("channels"),
    json_field<&AudioAsset::source_frames>("sourceFrames"),
};
constexpr JsonRecord kAssetRecord{"struct AudioAsset", kAssetFields};

// The writer leaves out pluginUid, presetName and stateB64 when they hold no value, so none of the
// three may become a required key. The two flags are always written, yet a slot without them can
// still be read.
constexpr JsonField kSlotFields[] = {
    json_field<&VocalPluginSlot::product_id>("productId"),
    json_field<&VocalPluginSlot::plugin_uid>("pluginUid", JsonPresence::Optional),
    json_field<&VocalPluginSlot::plugin_name>("pluginName"),
    json_field<&VocalPluginSlot::bypassed>("bypassed", JsonPresence::Defaulted),
    json_field<&VocalPluginSlot::preset_name>("presetName", JsonPresence::Defaulted),
    json_field<&VocalPluginSlot::preset_is_user>("presetIsUser", JsonPresence::Defaulted),
    json_field<&VocalPluginSlot::state_b64>("stateB64", JsonPresence::Defaulted),
};
constexpr JsonRecord kSlotRecord{"struct VocalPluginSlot", kSlotFields};

// The keys from "notes" down are left out by the writer when there is nothing to store, so they
// have to stay Defaulted. The two transient settings are always written but may be missing on
// reading. A new clip member needs an entry here and a matching line in write_json for Clip.
constexpr JsonField kClipFields[] = {
    json_field<&Clip::id>("id"),
    json_field<&Clip::asset>("asset"),
    json_field<&Clip::name>("name"),
    json_field<&Clip::position>("position"),
    json_field<&Clip::time_map>("timeMap"),
    json_field<&Clip::warp_transients>("warpTransients", JsonPresence::Defaulted),
    json_field<&Clip::voice_warp_transients>("voiceWarpTransients", JsonPresence::Defaulted),
    json_field<&Clip::notes>("notes", JsonPresence::Defaulted),
    json_field<&Clip::note_edits>("noteEdits", JsonPresence::Defaulted),
    json_field<&Clip::selections>("selections", JsonPresence::Defaulted),
    json_field<&Clip::note_formants>("noteFormants", JsonPresence::Defaulted),
    json_field<&Clip::target_regions>("targetRegions", JsonPresence::Defaulted),
    json_field<&Clip::voices>("voices", JsonPresence::Defaulted),
    json_field<&Clip::reference>("reference", JsonPresence::Defaulted),
    json_field<&Clip::reference_alignment>("referenceAlignment", JsonPresence::Defaulted),
};
constexpr JsonRecord kClipRecord{"struct Clip", kClipFields};

// gainDb and pan use the finite reader, the counterpart of write_finite_f32_member on the writing
// side.
constexpr JsonField kProjectTreeJsonTrackFields[] = {
    json_field<&Track::id>("id"),
    json_field<&Track::name>("name"),
    json_field<&Track::gain_db>("gainDb", JsonPresence::Required,
                                project_core::json_finite_f32_reader),
    json_field<&Track::pan>("pan", JsonPresence::Required, project_core::json_finite_f32_reader),
    json_field<&Track::mute>("mute"),
    json_field<&Track::solo>("solo"),
    json_field<&Track::clips>("clips"),
    json_field<&Track::correction>("correction", JsonPresence::Defaulted),
    json_field<&Track::vocal_plugin>("vocalPlugin", JsonPresence::Defaulted),
};
constexpr JsonRecord kProjectTreeJsonTrackRecord{"struct Track", kProjectTreeJsonTrackFields};

// The key is "export" while the member is export_settings, since export is a C++ keyword and
// cannot name a member.
constexpr JsonField kProjectFields[] = {
    json_field<&Project::id>("id"),
    json_field<&Project::name>("name"),
    json_field<&Project::assets>("assets"),
    json_field<&Project::tracks>("tracks"),
    json_field<&Project::render>("render"),
    json_field<&Project::export_settings>("export"),
    json_field<&Project::correction>("correction", JsonPresence::Defaulted),
    json_field<&Project::formant>("formant", JsonPresence::Defaulted),
    json_field<&Project::tuning>("tuning", JsonPresence::Defaulted),
};
constexpr JsonRecord kProjectRecord{"struct Project", kProjectFields};

// A list the clip writes only when it holds something.
template <class T>
void write_list_member(JsonWriter& w, std::string_view key, const std::vector<T>& items) {
  // No key appears at all for an empty list, so a clip without edits has no "noteEdits" entry
  // rather than an empty array. Use this only for keys the reader marks as Defaulted.
  if (items.empty()) return;
  w.key(key);
  detail::write_array(w, items);
}

// Tests presence, not content: an optional that holds an empty value is still written, unlike an
// empty list passed to write_list_member.
template <class T>
void write_present_member(JsonWriter& w, std::string_view key, const std::optional<T>& value) {
  if (!value) return;
  w.key(key);
  write_json(w, *value);
}

// The counterpart of write_present_member for text, which goes straight to string_value. A present
// but empty string is written as "".
void write_present_text(JsonWriter& w, std::string_view key,
                        const std::optional<std::string>& value) {
  if (!value) return;
  w.key(key);
  w.string_value(*value);
}

}  // namespace

// Everything other than Recording is written as "corrected", so a third enumerator would need its
// own branch here as well as a row in kTransientsVariants.
void write_json(JsonWriter& w, WarpTransients transients) {
  w.string_value(transients == WarpTransients::Recording ? "recording" : "corrected");
}

void write_json(JsonWriter& w, const WarpMarker& marker) {
  w.begin_object();
  w.key("source");
  w.uint_value(marker.source);
  w.key("render");
  w.uint_value(marker.render);
  w.end_object();
}

// A time map has no object of its own in the document: it is a bare array such as [{"source": 0,
// "render": 0}, ...], the same form time_map_value reads as a vector of markers.
void write_json(JsonWriter& w, const resample_core::TimeMap& map) {
  w.begin_array();
  for (const WarpMarker& marker : map.markers()) write_json(w, marker);
  w.end_array();
}

void write_json(JsonWriter& w, const AudioAsset& asset) {
  w.begin_object();
  w.key("id");
  write_json(w, asset.id);
  w.key("path");
  // This can fail the writer, but it returns nothing, so the remaining members are still issued
  // afterwards and the error stays with the writer.
  detail::write_file_path(w, asset.path);
  w.key("fingerprint");
  write_json(w, asset.fingerprint);
  w.key("sampleRate");
  w.uint_value(asset.sample_rate);
  w.key("channels");
  w.uint_value(asset.channels);
  w.key("sourceFrames");
  w.uint_value(asset.source_frames);
  w.end_object();
}

void write_json(JsonWriter& w, const VocalPluginSlot& slot) {
  w.begin_object();
  w.key("productId");
  w.string_value(slot.product_id);
  // The optional texts are skipped individually, so a slot can have a preset name without a stored
  // state, or the reverse.
  write_present_text(w, "pluginUid", slot.plugin_uid);
  w.key("pluginName");
  w.string_value(slot.plugin_name);
  w.key("bypassed");
  w.bool_value(slot.bypassed);
  write_present_text(w, "presetName", slot.preset_name);
  w.key("presetIsUser");
  w.bool_value(slot.preset_is_user);
  write_present_text(w, "stateB64", slot.state_b64);
  w.end_object();
}

void write_json(JsonWriter& w, const Clip& clip) {
  w.begin_object();
  w.key("id");
  write_json(w, clip.id);
  w.key("asset");
  write_json(w, clip.asset);
  w.key("name");
  w.string_value(clip.name);
  w.key("position");
  w.uint_value(clip.position);
  w.key("timeMap");
  write_json(w, clip.time_map);
  w.key("warpTransients");
  write_json(w, clip.warp_transients);
  w.key("voiceWarpTransients");
  write_json(w, clip.voice_warp_transients);
  // From here on members appear only when they have content. Notes, reference and alignment are
  // optionals and depend on presence; the others are lists and depend on not being empty.
  write_present_member(w, "notes", clip.notes);
  write_list_member(w, "noteEdits", clip.note_edits);
  write_list_member(w, "selections", clip.selections);
  write_list_member(w, "noteFormants", clip.note_formants);
  write_list_member(w, "targetRegions", clip.target_regions);
  write_list_member(w, "voices", clip.voices);
  write_present_member(w, "reference", clip.reference);
  write_present_member(w, "referenceAlignment", clip.reference_alignment);
  w.end_object();
}

void write_json(JsonWriter& w, const Track& track) {
  w.begin_object();
  w.key("id");
  write_json(w, track.id);
  w.key("name");
  w.string_value(track.name);
  // This helper takes the key itself, so no w.key call goes before it; adding one would write the
  // name twice.
  detail::write_finite_f32_member(w, "gainDb", track.gain_db);
  detail::write_finite_f32_member(w, "pan", track.pan);
  w.key("mute");
  w.bool_value(track.mute);
  w.key("solo");
  w.bool_value(track.solo);
  w.key("clips");
  // Clips are written even when the track has none, giving an empty array, because the track table
  // does not mark "clips" as Defaulted. write_list_member would drop the key and the track could
  // not rely on being read back.
  detail::write_array(w, track.clips);
  w.key("correction");
  write_json(w, track.correction);
  write_present_member(w, "vocalPlugin", track.vocal_plugin);
  w.end_object();
}

// The root of the tree: tracks are written through detail::write_array, and each track writes its
// clips in the same way. Assets form a list of their own beside the tracks, and clips refer to
// them only by id, so the audio file's path is stored once however many clips use it.
void write_json(JsonWriter& w, const Project& project) {
  w.begin_object();
  w.key("id");
  write_json(w, project.id);
  w.key("name");
  w.string_value(project.name);
  w.key("assets");
  detail::write_array(w, project.assets);
  w.key("tracks");
  detail::write_array(w, project.tracks);
  w.key("render");
  write_json(w, project.render);
  w.key("export");
  write_json(w, project.export_settings);
  w.key("correction");
  write_json(w, project.correction);
  w.key("formant");
  write_json(w, project.formant);
  w.key("tuning");
  write_json(w, project.tuning);
  w.end_object();
}

}  // namespace merrow_engine

namespace project_core {

// These definitions stand in project_core because a member of a specialization must be defined in
// a namespace that encloses the template. constinit makes the compiler reject a reader that would
// need run-time initialization, so no reader depends on the order in which source files set up
// their globals.
constinit const JsonValueReader JsonRead<merrow_engine::WarpTransients>::reader =
    json_choice_reader(merrow_engine::kTransientsChoice);
constinit const JsonValueReader JsonRead<merrow_engine::WarpMarker>::reader =
    json_record_reader(merrow_engine::kMarkerRecord);
// The only buffered reader among these; the others work from a record or choice table.
constinit const JsonValueReader JsonRead<resample_core::TimeMap>::reader =
    json_buffered_reader(merrow_engine::kTimeMapDesc);
constinit const JsonValueReader JsonRead<merrow_engine::AudioAsset>::reader =
    json_record_reader(merrow_engine::kAssetRecord);
constinit const JsonValueReader JsonRead<merrow_engine::VocalPluginSlot>::reader =
    json_record_reader(merrow_engine::kSlotRecord);
constinit const JsonValueReader JsonRead<merrow_engine::Clip>::reader =
    json_record_reader(merrow_engine::kClipRecord);
constinit const JsonValueReader JsonRead<merrow_engine::Track>::reader =
    json_record_reader(merrow_engine::kProjectTreeJsonTrackRecord);
constinit const JsonValueReader JsonRead<merrow_engine::Project>::reader =
    json_record_reader(merrow_engine::kProjectRecord);

}  // namespace project_core
