// Seeds of the plug-in's targets. The JSON target reads every input as a preset document, a
// settings file and a voice name: preset documents of factory voices and of a rack using the
// studio units and the true-peak guard, one in array forms, settings files, names, and near
// misses. The state-chunk target gets chunks of each format version our encoder writes (2
// to 8), a form-1 chunk, and chunks refused for each header check.
#include <fmt/format.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "seed_files.hpp"
#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth-engine/domain/preset_document.hpp"
#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth-engine/infrastructure/settings_store.hpp"
#include "tessarynth/plugin/state_chunk.hpp"

namespace corpus_gen {

namespace {

namespace te = tessarynth_engine;
using tessarynth_seeds_ordered = nlohmann::ordered_json;

template <class T, class E>
T tessarynth_must(std::expected<T, E> value, std::string_view what) {
  if (!value) {
    if constexpr (std::is_same_v<E, std::string>) {
      throw std::runtime_error(std::string(what) + ": " + value.error());
    } else {
      throw std::runtime_error(std::string(what) + ": " + value.error().display());
    }
  }
  return std::move(*value);
}

te::RackState voice(std::string_view name) {
  auto rack = te::build_factory_voice(name);
  if (!rack) throw std::runtime_error("no factory voice " + std::string(name));
  return *rack;
}

// The default rack with every studio unit in the chain and the true-peak guard: the
// largest state format and a preset document with every section written.
te::RackState studio_rack() {
  te::RackState rack = te::default_rack_state();
  for (const auto kind : {te::ModuleKind::DynamicEq, te::ModuleKind::Expander, te::ModuleKind::AcousticRoom,
                          te::ModuleKind::ResonanceSuppressor, te::ModuleKind::StereoDetune}) {
    if (!te::rack_add_module(rack, kind)) throw std::runtime_error("cannot add a studio unit");
  }
  rack.master.guard.mode = fx_core::GuardMode::TruePeak;
  rack.master.level_db = -3.5F;
  te::sanitize_rack_state(rack);
  return rack;
}

std::string preset(std::string_view name, const te::RackState& rack) {
  return tessarynth_must(te::write_preset_document(te::preset_document_from_rack(name, rack)),
                         "a preset document");
}

void write_json_seeds(const SeedDir& out) {
  const te::RackState studio = studio_rack();
  out.write("preset-default.json", preset("Default", te::default_rack_state()));
  for (const std::string_view name : {"Chart Topper", "Velvet R&B", "Grunge Grit", "ASMR Whisper",
                                      "Third & Fifth Choir", "Deep Demon Voice"}) {
    std::string slug;  // "Velvet R&B" -> "velvet-r-b"
    for (const char c : name) {
      const bool keep = std::isalnum(static_cast<unsigned char>(c)) != 0;
      if (keep) slug += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      else if (!slug.empty() && slug.back() != '-') slug += '-';
    }
    out.write(fmt::format("preset-{}.json", slug), preset(name, voice(name)));
  }
  const std::string studio_text = preset("Studio Units", studio);
  out.write("preset-studio-units.json", studio_text);
  const te::PresetDocument studio_document =
      tessarynth_must(te::read_preset_document(studio_text), "the studio preset");
  out.write("preset-array-forms.json", all_array_forms(studio_text, [&](const std::string& text) {
              const auto read = te::read_preset_document(text);
              return read && *read == studio_document;
            }));

  te::StoredSettings settings;
  out.write("settings-default.json",
            tessarynth_must(te::write_stored_settings(settings), "settings"));
  settings.audio.input = "hw:CARD=USB,DEV=0";
  settings.audio.output = "default";
  settings.audio.sample_rate = 96000;
  settings.audio.buffer_frames = 64;
  settings.last_preset = te::StoredVoice{"Velvet R&B", std::string("factory")};
  settings.appearance.appearance = "dark";
  settings.appearance.accent = "violet";
  const std::string settings_text =
      tessarynth_must(te::write_stored_settings(settings), "settings");
  out.write("settings-full.json", settings_text);
  out.write("settings-array-forms.json", all_array_forms(settings_text, [&](const std::string& text) {
              const auto read = te::read_stored_settings(text);
              return read && *read == settings;
            }));

  // Near misses, each one check away from reading: a newer schema, a repeated key, a
  // trailing comma.
  tessarynth_seeds_ordered newer = tessarynth_seeds_ordered::parse(preset("Newer", te::default_rack_state()));
  newer.at("schemaVersion") = te::kPresetSchemaVersion + 1;
  out.write("preset-newer-schema.json", newer.dump());
  const std::string compact = tessarynth_seeds_ordered::parse(studio_text).dump();
  out.write("preset-repeated-key.json", "{\"name\":\"Again\"," + compact.substr(1));
  const std::string settings_compact = tessarynth_seeds_ordered::parse(settings_text).dump();
  out.write("settings-trailing-comma.json", settings_compact.substr(0, settings_compact.size() - 1) + ",}");

  // Voice names, for the name cleaner.
  out.write("name-plain.txt", "Lead Vocal 2");
  out.write("name-path.txt", "../bad/name:with*chars?.typreset.json");
  out.write("name-padded.txt", "   \t spaced out \n ");
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "\xE6\xAD\x8C";  // "歌": over both length limits
  out.write("name-long-cjk.txt", long_name);
  out.write("name-broken-utf8.txt", "ab\xC3(\xE2\x82\xF0\x9F\x8E");
}

void write_chunk_seeds(const SeedDir& out) {
  const auto chunk = [](const te::RackState& rack) { return tessarynth::encode_state_chunk(rack); };
  te::RackState rack = te::default_rack_state();
  out.write("v2-default.chunk", chunk(rack));
  out.write("v2-chart-topper.chunk", chunk(voice("Chart Topper")));
  out.write("v2-third-fifth-choir.chunk", chunk(voice("Third & Fifth Choir")));
  rack.master.guard.mode = fx_core::GuardMode::TruePeak;
  out.write("v3-true-peak.chunk", chunk(rack));
  // Each studio unit raises the format to its own version.
  for (const auto kind : {te::ModuleKind::DynamicEq, te::ModuleKind::Expander, te::ModuleKind::AcousticRoom,
                          te::ModuleKind::ResonanceSuppressor, te::ModuleKind::StereoDetune}) {
    if (!te::rack_add_module(rack, kind)) throw std::runtime_error("cannot add a studio unit");
    const Bytes bytes = chunk(rack);
    out.write(fmt::format("v{}-{}.chunk", tessarynth::state_version_for(rack), te::module_id(kind)), bytes);
  }
  const Bytes largest = chunk(rack);
  const te::RackState base = te::default_rack_state();
  if (!tessarynth::decode_state_chunk(largest, base)) throw std::runtime_error("the largest chunk does not decode");

  // Form 1: no chain header (the vocal chain is implied) and the version-2 values.
  Bytes v1 = chunk(te::default_rack_state());
  const std::size_t slots = v1[6];
  v1.erase(v1.begin() + 6, v1.begin() + 7 + static_cast<std::ptrdiff_t>(slots));
  v1[4] = 1;
  if (!tessarynth::decode_state_chunk(v1, base)) throw std::runtime_error("the form-1 chunk does not decode");
  out.write("v1-default.chunk", v1);

  // Refused, each by one header check.
  Bytes newer = largest;
  newer[4] = static_cast<std::uint8_t>(tessarynth::kStateVersionMax + 1);
  out.write("refused-newer-version.chunk", newer);
  Bytes repeated = chunk(te::default_rack_state());
  repeated[8] = repeated[7];
  out.write("refused-repeated-module.chunk", repeated);
  Bytes guard = largest;
  guard[7 + guard[6]] = 2;
  out.write("refused-guard-mode.chunk", guard);
  out.write("refused-truncated-values.chunk", Bytes(largest.begin(), largest.begin() + 40));
  for (const Bytes& refused : {newer, repeated, guard, Bytes(largest.begin(), largest.begin() + 40)}) {
    if (tessarynth::decode_state_chunk(refused, base)) throw std::runtime_error("a refused chunk decodes");
  }
}

}  // namespace

void write_tessarynth_seeds(const std::filesystem::path& root) {
  write_json_seeds(SeedDir(root, kPresetJsonTarget));
  write_chunk_seeds(SeedDir(root, kStateChunkTarget));
}

}  // namespace corpus_gen
