// JSON of analysis entries: the result, its pitch track, frames and detector.
#include "merrow-engine/document/pitch_analysis_result.hpp"

#include "document_json_support.hpp"

namespace merrow_engine {

namespace {

// The names are what stored documents contain, and `write_json` takes its text from
// `pitch_core::detector_name`. The two must agree letter for letter, or a track that was just
// written would not read back. The variants carry no payload, hence the null reader; choosing a
// name only selects the enum value.
constexpr JsonVariant kDetectorVariants[] = {
    {"swift-f0-v030", nullptr, {}, &json_select_value<pitch_core::DetectorId::SwiftF0>},
    {"yin", nullptr, {}, &json_select_value<pitch_core::DetectorId::Yin>},
};
constexpr JsonChoice kDetectorChoice{kDetectorVariants};

// `raw_pitch_hz` and `pitch` may both be absent, but only `pitch` is given the pitch rule. The raw
// value is read without it, so a raw number that could not serve as a pitch does not make the
// frame unreadable for that reason.
constexpr JsonField kFrameFields[] = {
    json_field<&pitch_core::PitchFrame::analysis_position>("analysis_position"),
    json_field<&pitch_core::PitchFrame::source_position>("source_position"),
    json_field<&pitch_core::PitchFrame::raw_pitch_hz>("raw_pitch_hz", JsonPresence::Optional),
    json_field<&pitch_core::PitchFrame::raw_confidence>("raw_confidence", JsonPresence::Required,
                                                        detail::kFiniteF32),
    json_field<&pitch_core::PitchFrame::confidence>("confidence", JsonPresence::Required,
                                                    detail::kFiniteF32),
    json_field<&pitch_core::PitchFrame::pitch>("pitch", JsonPresence::Optional,
                                               detail::kOptionalPitchReader),
    json_field<&pitch_core::PitchFrame::level_dbfs>("level_dbfs", JsonPresence::Required,
                                                    detail::kFiniteF32),
};
constexpr JsonRecord kFrameRecord{"struct PitchFrame", kFrameFields, JsonUnknownKeys::Skip};

// Both rates are refused when 0. The hop and the frame count have no such reader, so rules about
// them are left to the checks on the finished track.
constexpr JsonField kTrackFields[] = {
    json_field<&pitch_core::PitchTrack::detector>("detector"),
    json_field<&pitch_core::PitchTrack::source_rate>("source_rate", JsonPresence::Required,
                                                     project_core::json_nonzero_u32_reader),
    json_field<&pitch_core::PitchTrack::analysis_rate>("analysis_rate", JsonPresence::Required,
                                                       project_core::json_nonzero_u32_reader),
    json_field<&pitch_core::PitchTrack::source_frames>("source_frames"),
    json_field<&pitch_core::PitchTrack::analysis_hop>("analysis_hop"),
    json_field<&pitch_core::PitchTrack::frames>("frames"),
};
constexpr JsonRecord kTrackRecord{"struct PitchTrack", kTrackFields, JsonUnknownKeys::Skip};

constexpr JsonField kResultFields[] = {
    json_field<&AnalysisResult::asset>("asset"),
    json_field<&AnalysisResult::fingerprint>("fingerprint"),
    json_field<&AnalysisResult::pitch>("pitch"),
    json_field<&AnalysisResult::notes>("notes"),
};
// No policy for unknown keys is named here, so this outer record takes the default of
// `JsonRecord`, whereas the track and frame tables ask for `Skip` explicitly.
constexpr JsonRecord kResultRecord{"struct AnalysisResult", kResultFields};

}  // namespace

// A save calls this once per analysis and then parses the text again with
// `analysis_result_from_json` before it is stored, so a change to the writers below has to be
// matched in the field tables above.
std::expected<std::string, JsonError> analysis_result_to_json(const AnalysisResult& analysis) {
  return to_json_text(analysis, JsonStyle::Compact);
}

// Checks only the form and the rules of single fields. Whether the result belongs to a given
// recording is decided by `validate_analysis_for_asset`, which opening a project calls right after
// this.
std::expected<AnalysisResult, JsonError> analysis_result_from_json(std::string_view text) {
  return project_core::read_json_text<AnalysisResult>(text);
}

// Rate and source length appear twice in the output, once in the track and once in the notes.
// Neither copy may be dropped or changed alone: the asset check compares both with the asset.
void write_json(JsonWriter& w, const AnalysisResult& analysis) {
  w.begin_object();
  w.key("asset");
  write_json(w, analysis.asset);
  w.key("fingerprint");
  write_json(w, analysis.fingerprint);
  w.key("pitch");
  write_json(w, analysis.pitch);
  w.key("notes");
  write_json(w, analysis.notes);
  w.end_object();
}

void write_json(JsonWriter& w, const pitch_core::PitchTrack& track) {
  w.begin_object();
  w.key("detector");
  write_json(w, track.detector);
  w.key("source_rate");
  w.uint_value(track.source_rate);
  w.key("analysis_rate");
  w.uint_value(track.analysis_rate);
  w.key("source_frames");
  w.uint_value(track.source_frames);
  w.key("analysis_hop");
  w.uint_value(track.analysis_hop);
  w.key("frames");
  detail::write_array(w, track.frames);
  w.end_object();
}

// Written as a bare string, which is how the payload-free entries of `kDetectorVariants` are
// spelled.
void write_json(JsonWriter& w, pitch_core::DetectorId detector) {
  w.string_value(pitch_core::detector_name(detector));
}

void write_json(JsonWriter& w, const pitch_core::PitchFrame& frame) {
  w.begin_object();
  w.key("analysis_position");
  w.uint_value(frame.analysis_position);
  w.key("source_position");
  w.uint_value(frame.source_position);
  w.key("raw_pitch_hz");
  // The raw value is written without the pitch rule, so a bad one cannot block a save. A raw NaN
  // ends as null and a raw 0 stays a number, while the same values in `pitch` below would fail the
  // whole write.
  if (frame.raw_pitch_hz) {
    w.f64_value(*frame.raw_pitch_hz);  // not finite: null, which reads back as absent
  } else {
    w.null_value();
  }
  detail::write_finite_f32_member(w, "raw_confidence", frame.raw_confidence);
  detail::write_finite_f32_member(w, "confidence", frame.confidence);
  w.key("pitch");
  // Null stands for a frame without a pitch. When there is one it must be finite and above zero.
  if (frame.pitch) {
    write_pitch(w, "pitch", *frame.pitch);
  } else {
    w.null_value();
  }
  detail::write_finite_f32_member(w, "level_dbfs", frame.level_dbfs);
  w.end_object();
}

}  // namespace merrow_engine

namespace project_core {

constinit const JsonValueReader JsonRead<merrow_engine::AnalysisResult>::reader =
    json_record_reader(merrow_engine::kResultRecord);
constinit const JsonValueReader JsonRead<pitch_core::PitchTrack>::reader =
    json_record_reader(merrow_engine::kTrackRecord);
// The detector needs a choice reader because it is a name picked from a fixed list; the other
// types here are objects read field by field.
constinit const JsonValueReader JsonRead<pitch_core::DetectorId>::reader =
    json_choice_reader(merrow_engine::kDetectorChoice);
constinit const JsonValueReader JsonRead<pitch_core::PitchFrame>::reader =
    json_record_reader(merrow_engine::kFrameRecord);

}  // namespace project_core
