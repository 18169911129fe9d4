// JSON forms of the document's identifiers, shared values, settings and target rules.
//
// One writer per type serves every output: the pretty form of "project.json" and the
// compact form of analysis entries and cache keys, with the same keys in the same order.
// Readers plug into project-core's strict machinery: JsonRead<T>::reader for each type, so
// the records of the project tree can name these types as fields; from_json_value reads a
// node of the parsed "project.json" (keys in byte order, a repeated key keeps its last
// value), from_json_text reads straight from text (keys in text order, repeats refused,
// positions in every error).
//
// Forms, beyond the generic record and choice rules of project-core:
// - Uuid, AssetId, TrackId, ClipId: a string; another JSON type is refused expecting "a
//   formatted UUID string", a malformed string with "UUID parsing failed: " + the reason.
// - NoteId (pitch-core): a nonzero u64 ("a nonzero u64").
// - AssetFingerprint {"encodedBytes", "sha256"}: both required, unknown keys refused.
// - SampleSpan: only the array [start, end]; "sample span is reversed" when end < start.
// - StemMix (mix-core) {"gain", "pan", "mute", "solo"}: every key may be missing.
// - RenderSettings {"sampleRate", "quality", "engine"}, ExportSettings {"sampleRate",
//   "format", "dither"}, TuningSettings {"concertPitch", "rules", "automatic"}. The export
//   format is tagged by "format" ({"format": "audio", "encoding": "wav24"}, ["midi"]); the
//   dither is "none" or {"tpdf": {"seed": S}}; the concert pitch must be positive and
//   finite ("A4 needs a positive finite frequency").
// - Scale {"tonic", "kind"} (harmony-core): the kind's name, or {"custom": [intervals]}.
// - TargetRules {"scale", "range", "notes", "max_shift_semitones"}, every key may be
//   missing; TargetRegion {"start", "end", "rules"}, all required.
//
// Floats the readers refuse as null (a stem's gain and pan, the largest shift) make the
// write fail when they are not finite, so whatever is written reads back. A 32-bit float
// that would round to infinity is refused on reading.
//
// Threads: pure functions; a JsonWriter belongs to one thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "codec-core/audio_export.hpp"
#include "codec-core/pcm_quantize.hpp"
#include "harmony-core/scale.hpp"
#include "harmony-core/targets.hpp"
#include "merrow-engine/document/document_ids.hpp"
#include "merrow-engine/document/project_settings.hpp"
#include "mix-core/mixdown_audio.hpp"
#include "pitch-core/notes/note_sequence.hpp"
#include "project-core/json/json_error.hpp"
#include "project-core/json/json_read.hpp"
#include "project-core/json/json_write.hpp"

// ---- Readers ----

namespace project_core {

#define MERROW_ENGINE_JSON_READ(T)          \
  template <>                               \
  struct JsonRead<T> {                      \
    static const JsonValueReader reader;    \
  };

MERROW_ENGINE_JSON_READ(merrow_engine::Uuid)
MERROW_ENGINE_JSON_READ(merrow_engine::AssetId)
MERROW_ENGINE_JSON_READ(merrow_engine::TrackId)
MERROW_ENGINE_JSON_READ(merrow_engine::ClipId)
MERROW_ENGINE_JSON_READ(pitch_core::NoteId)
MERROW_ENGINE_JSON_READ(merrow_engine::AssetFingerprint)
MERROW_ENGINE_JSON_READ(merrow_engine::SampleSpan)
MERROW_ENGINE_JSON_READ(mix_core::StemMix)
MERROW_ENGINE_JSON_READ(merrow_engine::RenderQuality)
MERROW_ENGINE_JSON_READ(merrow_engine::RenderEngine)
MERROW_ENGINE_JSON_READ(codec_core::AudioExportFormat)
MERROW_ENGINE_JSON_READ(merrow_engine::ExportFormat)
MERROW_ENGINE_JSON_READ(codec_core::Dither)
MERROW_ENGINE_JSON_READ(merrow_engine::RenderSettings)
MERROW_ENGINE_JSON_READ(merrow_engine::ExportSettings)
MERROW_ENGINE_JSON_READ(merrow_engine::TuningSettings)
MERROW_ENGINE_JSON_READ(harmony_core::PitchClass)
MERROW_ENGINE_JSON_READ(harmony_core::Scale)
MERROW_ENGINE_JSON_READ(harmony_core::NoteRule)
MERROW_ENGINE_JSON_READ(harmony_core::TargetRules)
MERROW_ENGINE_JSON_READ(harmony_core::TargetRegion)

#undef MERROW_ENGINE_JSON_READ

}  // namespace project_core

namespace merrow_engine {

// The reader's own texts.
inline constexpr std::string_view kUuidParseFailedPrefix = "UUID parsing failed: ";
inline constexpr std::string_view kExpectUuidString = "a formatted UUID string";
inline constexpr std::string_view kExpectArrayOfTwo = "an array of length 2";
inline constexpr std::string_view kExpectArrayOfTwelve = "an array of length 12";
inline constexpr std::string_view kSampleSpanReversedText = "sample span is reversed";
inline constexpr std::string_view kExpectExportFormat = "internally tagged enum ExportFormat";

// ---- Writers ----

void write_json(project_core::JsonWriter& w, const Uuid& id);
void write_json(project_core::JsonWriter& w, const AssetId& id);
void write_json(project_core::JsonWriter& w, const TrackId& id);
void write_json(project_core::JsonWriter& w, const ClipId& id);
void write_json(project_core::JsonWriter& w, pitch_core::NoteId id);
void write_json(project_core::JsonWriter& w, const AssetFingerprint& fingerprint);
void write_json(project_core::JsonWriter& w, const SampleSpan& span);
void write_json(project_core::JsonWriter& w, const mix_core::StemMix& mix);
void write_json(project_core::JsonWriter& w, RenderQuality quality);
void write_json(project_core::JsonWriter& w, RenderEngine engine);
void write_json(project_core::JsonWriter& w, codec_core::AudioExportFormat encoding);
void write_json(project_core::JsonWriter& w, const ExportFormat& format);
void write_json(project_core::JsonWriter& w, const codec_core::Dither& dither);
void write_json(project_core::JsonWriter& w, const RenderSettings& render);
void write_json(project_core::JsonWriter& w, const ExportSettings& exported);
void write_json(project_core::JsonWriter& w, const TuningSettings& tuning);
void write_json(project_core::JsonWriter& w, harmony_core::PitchClass pc);
void write_json(project_core::JsonWriter& w, const harmony_core::Scale& scale);
void write_json(project_core::JsonWriter& w, harmony_core::NoteRule rule);
void write_json(project_core::JsonWriter& w, const harmony_core::TargetRules& rules);
void write_json(project_core::JsonWriter& w, const harmony_core::TargetRegion& region);

// Writes a float the readers would refuse as null: fails the write ("cannot write `key`:
// the value is not finite") instead of writing null.
void write_finite_f32(project_core::JsonWriter& w, std::string_view key, float value);
void write_finite_f64(project_core::JsonWriter& w, std::string_view key, double value);

// ---- Whole values ----

// A JsonWriter of this namespace. A template's call write_json(w, value) with it looks in
// merrow_engine where the template is used, so it finds the writers that later headers
// declare for other components' types (pitch-core, fx-core, harmony-core), which a plain
// JsonWriter would not.
class DocumentJsonWriter : public project_core::JsonWriter {
 public:
  using project_core::JsonWriter::JsonWriter;
};

// The value's JSON text in one layout, or the writer's failure. Any type with a write_json
// overload in merrow_engine declared before the call.
template <class T>
std::expected<std::string, project_core::JsonError> to_json_text(const T& value,
                                                                 project_core::JsonStyle style) {
  DocumentJsonWriter w(style);
  write_json(w, value);
  return std::move(w).finish();
}

// Reads a node of the parsed document (the value path).
template <class T>
std::expected<T, project_core::JsonError> from_json_value(const nlohmann::json& value) {
  return project_core::read_json_value<T>(value);
}

// Reads straight from text (the text path), e.g. inside an analysis entry.
template <class T>
std::expected<T, project_core::JsonError> from_json_text(std::string_view text) {
  return project_core::read_json_text<T>(text);
}

}  // namespace merrow_engine
