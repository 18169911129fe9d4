// JSON of the render, export and tuning settings.
#include <array>

#include <nlohmann/json.hpp>

#include "document_json_support.hpp"
#include "merrow-engine/document/document_json.hpp"

namespace merrow_engine {

namespace {

// For quality and engine the names are repeated in the write_json functions below, so a renamed
// value must change in both places. The order of these rows is not used by the writers.
constexpr JsonVariant kQualityVariants[] = {
    {"preview", nullptr, {}, &json_select_value<RenderQuality::Preview>},
    {"final", nullptr, {}, &json_select_value<RenderQuality::Final>},
};
constexpr JsonChoice kQualityChoice{kQualityVariants};

constexpr JsonVariant kEngineVariants[] = {
    {"natural", nullptr, {}, &json_select_value<RenderEngine::Natural>},
    {"classic", nullptr, {}, &json_select_value<RenderEngine::Classic>},
};
constexpr JsonChoice kEngineChoice{kEngineVariants};

// Names in declaration order of AudioExportFormat.
constexpr std::array<std::string_view, 5> kEncodingNames = {"wav16", "wav24", "wav-float",
                                                            "flac16", "flac24"};

// Row and enumerator are paired by hand through the index into kEncodingNames, while write_json
// finds the name from the enumerator's numeric value. Both agree only as long as the names follow
// the declaration order: Flac16, the fourth enumerator, has value 3 and becomes "flac16".
constexpr JsonVariant kEncodingVariants[] = {
    {kEncodingNames[0], nullptr, {}, &json_select_value<codec_core::AudioExportFormat::Wav16>},
    {kEncodingNames[1], nullptr, {}, &json_select_value<codec_core::AudioExportFormat::Wav24>},
    {kEncodingNames[2], nullptr, {}, &json_select_value<codec_core::AudioExportFormat::WavFloat>},
    {kEncodingNames[3], nullptr, {}, &json_select_value<codec_core::AudioExportFormat::Flac16>},
    {kEncodingNames[4], nullptr, {}, &json_select_value<codec_core::AudioExportFormat::Flac24>},
};
constexpr JsonChoice kEncodingChoice{kEncodingVariants};

// ExportFormat is tagged inside its own object, and on a parsed value "encoding" sorts before
// "format": the whole value is buffered so the tag is known before the rest is read.
constexpr std::string_view kFormatTag = "format";
// Shared by export_format_value and write_json for ExportFormat, so that reading and writing
// cannot drift apart in their spelling.
constexpr std::string_view kEncodingKey = "encoding";
// The positions carry meaning: index 0 is audio and index 1 is MIDI, both in format_tag and in the
// writer. The array also serves as the list of accepted names in the unknown-variant error.
constexpr std::array<std::string_view, 2> kFormatNames = {"audio", "midi"};
constexpr std::string_view kExpectAudioElements = "struct variant ExportFormat::Audio with 1 element";

// Turns the tag alone into a kind, for the object form and the array form alike. A tag that is not
// a string is a type error; a string outside kFormatNames is an unknown variant. The match is
// exact, so "Audio" is refused.
std::expected<ExportFormat::Kind, JsonError> format_tag(const nlohmann::json& tag) {
  if (!tag.is_string()) {
    return std::unexpected(
        JsonError::invalid_type(detail::found_of(tag), detail::kExpectVariantIdentifier));
  }
  // Only valid after the is_string test above, because get_ref throws when the stored type
  // differs. The reference avoids copying the string.
  const auto& name = tag.get_ref<const std::string&>();
  if (name == kFormatNames[0]) return ExportFormat::Kind::Audio;
  if (name == kFormatNames[1]) return ExportFormat::Kind::Midi;
  return std::unexpected(JsonError::unknown_variant(name, kFormatNames));
}

// Accepts two shapes: an object such as {"format": "audio", "encoding": "wav24"} and an array such
// as ["audio", "wav24"]. In both, the target is assigned only once everything has been accepted,
// so a failed read leaves it unchanged.
JsonStep export_format_value(const nlohmann::json& value, JsonFrame& frame, JsonReader& reader) {
  auto& out = *static_cast<ExportFormat*>(frame.target);
  const project_core::JsonValueReader& encoding_reader =
      project_core::JsonRead<codec_core::AudioExportFormat>::reader;
  if (value.is_object()) {
    const auto tag_it = value.find(kFormatTag);
    if (tag_it == value.end()) return reader.fail(JsonError::missing_field(kFormatTag));
    const auto kind = format_tag(*tag_it);
    if (!kind) return reader.fail(kind.error());
    if (*kind == ExportFormat::Kind::Midi) {
      out = ExportFormat::midi();  // whatever else the object holds is skipped
      return JsonStep::Done;
    }
    // The initial WavFloat is a placeholder and not a default: without this flag an audio format
    // lacking its encoding would silently become wav-float instead of failing below.
    bool have_encoding = false;
    codec_core::AudioExportFormat encoding = codec_core::AudioExportFormat::WavFloat;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() == kFormatTag) continue;
      if (it.key() != kEncodingKey) {
        // Only "encoding" is listed as expected, since the tag has already been taken. Keys come
        // in sorted order, so {"format": "audio", "bits": 24} fails on "bits" before the missing
        // encoding is noticed.
        const std::string_view expected[] = {kEncodingKey};
        return reader.fail(JsonError::unknown_field(it.key(), expected));
      }
      if (auto r = project_core::read_json_value(*it, encoding_reader, &encoding); !r) {
        return reader.fail(std::move(r.error()));
      }
      have_encoding = true;
    }
    if (!have_encoding) return reader.fail(JsonError::missing_field(kEncodingKey));
    out = ExportFormat::audio(encoding);
    return JsonStep::Done;
  }
  if (value.is_array()) {
    if (value.empty()) return reader.fail(JsonError::missing_field(kFormatTag));
    const auto kind = format_tag(value[0]);
    if (!kind) return reader.fail(kind.error());
    // Counts the elements after the tag: ["midi"] gives 0 and ["audio", "wav16"] gives 1.
    const std::size_t rest = value.size() - 1;
    if (*kind == ExportFormat::Kind::Midi) {
      // Stricter than the object form, where a MIDI format may carry other keys: here a single
      // extra element is refused.
      if (rest != 0) return reader.fail(detail::too_many_values(rest, 0));
      out = ExportFormat::midi();
      return JsonStep::Done;
    }
    if (rest == 0) return reader.fail(JsonError::invalid_length(0, kExpectAudioElements));
    codec_core::AudioExportFormat encoding = codec_core::AudioExportFormat::WavFloat;
    // The encoding is read before the length is checked, so ["audio", "bad", 1] reports the bad
    // encoding, while ["audio", "wav16", 1] has rest = 2 and fails below for having one value too
    // many.
    if (auto r = project_core::read_json_value(value[1], encoding_reader, &encoding); !r) {
      return reader.fail(std::move(r.error()));
    }
    if (rest > 1) return reader.fail(detail::too_many_values(rest, 1));
    out = ExportFormat::audio(encoding);
    return JsonStep::Done;
  }
  // A bare string ends up here, so "midi" without an object or array around it is a type error.
  return reader.fail(JsonError::invalid_type(detail::found_of(value), kExpectExportFormat));
}

constexpr project_core::JsonBufferedDesc kExportFormatDesc{&export_format_value};

// {"tpdf": {"seed": S}}: other keys beside "seed" are skipped; only an object is taken.
constexpr JsonField kTpdfFields[] = {
    project_core::json_field<&codec_core::Dither::seed>("seed"),
};
constexpr JsonRecord kTpdfRecord{project_core::kJsonExpectStructVariant, kTpdfFields,
                                 project_core::JsonUnknownKeys::Skip,
                                 project_core::JsonRecordForms::ObjectOnly};
constexpr project_core::JsonValueReader kTpdfReader = project_core::json_record_reader(kTpdfRecord);

// A choice without content stores its value at once and returns null, since there is nothing
// further to read into.
void* select_no_dither(void* target) {
  *static_cast<codec_core::Dither*>(target) = codec_core::Dither::none();
  return nullptr;
}

// The content reader fills in the object returned here. The dither is set to its triangular form
// first with seed 0, and kTpdfReader then overwrites the seed; as the seed field is not Defaulted,
// the 0 is only provisional.
void* select_tpdf(void* target) {
  auto* dither = static_cast<codec_core::Dither*>(target);
  *dither = codec_core::Dither::triangular(0);
  return dither;
}

constexpr JsonVariant kDitherVariants[] = {
    {"none", nullptr, {}, &select_no_dither},
    {"tpdf", &kTpdfReader, project_core::kJsonExpectStructVariant, &select_tpdf},
};
constexpr JsonChoice kDitherChoice{kDitherVariants};

// The sample rate names its reader explicitly so that zero is refused. Only the engine may be left
// out.
constexpr JsonField kRenderFields[] = {
    project_core::json_field<&RenderSettings::sample_rate>("sampleRate", JsonPresence::Required,
                                                           project_core::json_nonzero_u32_reader),
    project_core::json_field<&RenderSettings::quality>("quality"),
    project_core::json_field<&RenderSettings::engine>("engine", JsonPresence::Defaulted),
};
constexpr JsonRecord kRenderRecord{"struct RenderSettings", kRenderFields};

constexpr JsonField kExportFields[] = {
    project_core::json_field<&ExportSettings::sample_rate>("sampleRate", JsonPresence::Required,
                                                           project_core::json_nonzero_u32_reader),
    project_core::json_field<&ExportSettings::format>("format"),
    project_core::json_field<&ExportSettings::dither>("dither", JsonPresence::Defaulted),
};
constexpr JsonRecord kExportRecord{"struct ExportSettings", kExportFields};

// Any number, then the concert-pitch check; it stops the reading at this key.
JsonStep read_concert_pitch(JsonFrame& frame, JsonReader& reader, const JsonEvent& event) {
  // The number's spelling decides the event kind: 440 arrives as an integer event and 440.0 as a
  // float. All three numeric kinds are converted to double, so both spellings give the same pitch,
  // and the value itself is judged only by new_concert_pitch. Strings, null and containers are
  // refused as not being an f64.
  double hz = 0.0;
  if (event.kind == JsonEventKind::Integer) {
    hz = static_cast<double>(event.integer);
  } else if (event.kind == JsonEventKind::Unsigned) {
    hz = static_cast<double>(event.unsigned_value);
  } else if (event.kind == JsonEventKind::Float) {
    hz = event.number;
  } else {
    return reader.fail_type(event, "f64");
  }
  auto pitch = harmony_core::new_concert_pitch(hz);
  if (!pitch) return reader.fail(JsonError::message(harmony_core::kConcertPitchText));
  *static_cast<harmony_core::ConcertPitch*>(frame.target) = *pitch;
  return JsonStep::Done;
}

constexpr project_core::JsonValueReader kConcertPitchReader{&read_concert_pitch, nullptr,
                                                            nullptr};

// All three keys may be missing, so an empty object is an accepted form of the tuning settings.
constexpr JsonField kTuningFields[] = {
    project_core::json_field<&TuningSettings::concert_pitch>(
        "concertPitch", JsonPresence::Defaulted, kConcertPitchReader),
    project_core::json_field<&TuningSettings::rules>("rules", JsonPresence::Defaulted),
    project_core::json_field<&TuningSettings::automatic>("automatic", JsonPresence::Defaulted),
};
constexpr JsonRecord kTuningRecord{"struct TuningSettings", kTuningFields};

}  // namespace

void write_json(JsonWriter& w, RenderQuality quality) {
  w.string_value(quality == RenderQuality::Final ? "final" : "preview");
}

void write_json(JsonWriter& w, RenderEngine engine) {
  w.string_value(engine == RenderEngine::Classic ? "classic" : "natural");
}

// Indexes the table without a bounds check, so a new enumerator needs a name in kEncodingNames, a
// larger array size and a row in kEncodingVariants.
void write_json(JsonWriter& w, codec_core::AudioExportFormat encoding) {
  w.string_value(kEncodingNames[static_cast<std::size_t>(encoding)]);
}

// Only the object form is written, with the tag first; the array form exists for reading alone.
// For MIDI the encoding member is not written, so whatever value it holds does not survive saving.
void write_json(JsonWriter& w, const ExportFormat& format) {
  w.begin_object();
  w.key(kFormatTag);
  if (format.kind == ExportFormat::Kind::Midi) {
    w.string_value(kFormatNames[1]);
  } else {
    w.string_value(kFormatNames[0]);
    w.key(kEncodingKey);
    write_json(w, format.encoding);
  }
  w.end_object();
}

// The JSON type changes with the kind: no dither is the plain string "none", and triangular dither
// with seed 7 is {"tpdf": {"seed": 7}}. The seed is dropped when tpdf is false.
void write_json(JsonWriter& w, const codec_core::Dither& dither) {
  if (!dither.tpdf) {
    w.string_value("none");
    return;
  }
  w.begin_object();
  w.key("tpdf");
  w.begin_object();
  w.key("seed");
  w.uint_value(dither.seed);
  w.end_object();
  w.end_object();
}

void write_json(JsonWriter& w, const RenderSettings& render) {
  w.begin_object();
  w.key("sampleRate");
  w.uint_value(render.sample_rate);
  w.key("quality");
  write_json(w, render.quality);
  w.key("engine");
  write_json(w, render.engine);
  w.end_object();
}

void write_json(JsonWriter& w, const ExportSettings& exported) {
  w.begin_object();
  w.key("sampleRate");
  w.uint_value(exported.sample_rate);
  w.key("format");
  write_json(w, exported.format);
  w.key("dither");
  write_json(w, exported.dither);
  w.end_object();
}

void write_json(JsonWriter& w, const TuningSettings& tuning) {
  w.begin_object();
  w.key("concertPitch");
  w.f64_value(tuning.concert_pitch.hz());  // always positive and finite
  w.key("rules");
  // Missing rules are written as an explicit null, unlike the optional members of a clip, whose
  // keys are left out. The "rules" reader therefore has to cope with null as well as with a
  // missing key.
  if (tuning.rules) {
    write_json(w, *tuning.rules);
  } else {
    w.null_value();
  }
  w.key("automatic");
  w.bool_value(tuning.automatic);
  w.end_object();
}

}  // namespace merrow_engine

namespace project_core {

constinit const JsonValueReader JsonRead<merrow_engine::RenderQuality>::reader =
    json_choice_reader(merrow_engine::kQualityChoice);
constinit const JsonValueReader JsonRead<merrow_engine::RenderEngine>::reader =
    json_choice_reader(merrow_engine::kEngineChoice);
// export_format_value calls this reader for the encoding in both of its forms, so the accepted
// names are the same there.
constinit const JsonValueReader JsonRead<codec_core::AudioExportFormat>::reader =
    json_choice_reader(merrow_engine::kEncodingChoice);
constinit const JsonValueReader JsonRead<merrow_engine::ExportFormat>::reader =
    json_buffered_reader(merrow_engine::kExportFormatDesc);
// Dither is read as a choice, which covers both the bare string and the object with a single key
// that write_json produces.
constinit const JsonValueReader JsonRead<codec_core::Dither>::reader =
    json_choice_reader(merrow_engine::kDitherChoice);
constinit const JsonValueReader JsonRead<merrow_engine::RenderSettings>::reader =
    json_record_reader(merrow_engine::kRenderRecord);
constinit const JsonValueReader JsonRead<merrow_engine::ExportSettings>::reader =
    json_record_reader(merrow_engine::kExportRecord);
constinit const JsonValueReader JsonRead<merrow_engine::TuningSettings>::reader =
    json_record_reader(merrow_engine::kTuningRecord);

}  // namespace project_core
