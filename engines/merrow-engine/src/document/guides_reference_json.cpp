// JSON of reference guides, alignment settings and saved alignments.
#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "document_json_support.hpp"
#include "merrow-engine/document/guides_reference.hpp"
#include "merrow-engine/document/note_analysis_json.hpp"
#include "project_tree_paths.hpp"

namespace merrow_engine {

namespace {

namespace jd = project_core::json_detail;

// ---- Choices ----

constexpr JsonVariant kModeVariants[] = {
    {"pitch-only", nullptr, {}, &json_select_value<pitch_core::ReferenceMode::PitchOnly>},
    {"pitch-and-duration",
     nullptr,
     {},
     &json_select_value<pitch_core::ReferenceMode::PitchAndDuration>},
};
// Reading finds a variant by its name, but write_json indexes the same table by the enum's value,
// so kModeVariants must list the modes in enumerator order.
constexpr JsonChoice kModeChoice{kModeVariants};

// Must stay in the order of the OctavePolicy enumerators, because write_json uses the enum value
// as the index.
constexpr JsonVariant kOctaveVariants[] = {
    {"preserve-recording",
     nullptr,
     {},
     &json_select_value<pitch_core::OctavePolicy::PreserveRecording>},
    {"exact-reference", nullptr, {}, &json_select_value<pitch_core::OctavePolicy::ExactReference>},
};
constexpr JsonChoice kOctaveChoice{kOctaveVariants};

// Must stay in the order of the MatchStatus enumerators: a row moved or inserted in the wrong
// place would make write_json store a different status without any error.
constexpr JsonVariant kStatusVariants[] = {
    {"matched", nullptr, {}, &json_select_value<pitch_core::MatchStatus::Matched>},
    {"low-confidence", nullptr, {}, &json_select_value<pitch_core::MatchStatus::LowConfidence>},
    {"unmatched", nullptr, {}, &json_select_value<pitch_core::MatchStatus::Unmatched>},
    {"manual", nullptr, {}, &json_select_value<pitch_core::MatchStatus::Manual>},
    {"manual-skip", nullptr, {}, &json_select_value<pitch_core::MatchStatus::ManualSkip>},
};
constexpr JsonChoice kStatusChoice{kStatusVariants};

// ---- Values particular to this file ----

// Note ids of alignments are plain u64 here: a 0 is the checks' business, with their texts.
JsonStep read_plain_note_id(JsonFrame& frame, JsonReader& reader, const JsonEvent& event) {
  // Hands the event to the ordinary u64 reader, aimed at the number inside the NoteId. The inner
  // frame lives only for this call, so this works only with a reader that finishes in one event.
  const JsonValueReader& u64 = project_core::JsonRead<std::uint64_t>::reader;
  JsonFrame inner;
  inner.reader = &u64;
  inner.target = &static_cast<pitch_core::NoteId*>(frame.target)->value;
  return u64.on_event(inner, reader, event);
}

// Fields must name this reader explicitly; the one registered for NoteId refuses 0 at once.
constexpr JsonValueReader kPlainNoteIdReader{&read_plain_note_id, nullptr, nullptr};

// Null clears the optional, and a number creates a NoteId that kPlainNoteIdReader then fills.
constexpr project_core::JsonOptionalDesc kOptionalNoteIdDesc{
    &kPlainNoteIdReader, &jd::emplace_optional<pitch_core::NoteId>,
    &jd::reset_optional<pitch_core::NoteId>};
constexpr JsonValueReader kOptionalNoteIdReader{
    &project_core::json_optional_event, &project_core::json_pass_child_done, &kOptionalNoteIdDesc};

// Appends one NoteId per array element. Zeros and duplicates get through here and are left to
// saved_alignment_fault.
constexpr project_core::JsonSequenceDesc kNoteIdListDesc{&kPlainNoteIdReader,
                                                         &jd::push_element<pitch_core::NoteId>};
constexpr JsonValueReader kNoteIdListReader{&project_core::json_sequence_event,
                                            &project_core::json_sequence_child_done,
                                            &kNoteIdListDesc};

// Binds the expectation text, since a reader's event function has no parameter for it.
JsonStep read_path(JsonFrame& frame, JsonReader& reader, const JsonEvent& event) {
  return detail::read_path_string(frame, reader, event, "a string");
}

constexpr JsonValueReader kPathReader{&read_path, nullptr, nullptr};

// ---- Records ----

constexpr JsonField kConfigFields[] = {
    json_field<&pitch_core::AlignmentConfig::mode>("mode", JsonPresence::Defaulted),
    json_field<&pitch_core::AlignmentConfig::octaves>("octaves", JsonPresence::Defaulted),
    json_field<&pitch_core::AlignmentConfig::pitch_strength>(
        "pitch_strength", JsonPresence::Defaulted, detail::kFiniteF32),
    json_field<&pitch_core::AlignmentConfig::timing_strength>(
        "timing_strength", JsonPresence::Defaulted, detail::kFiniteF32),
    json_field<&pitch_core::AlignmentConfig::minimum_confidence>(
        "minimum_confidence", JsonPresence::Defaulted, detail::kFiniteF32),
    json_field<&pitch_core::AlignmentConfig::band_notes>("band_notes", JsonPresence::Defaulted),
    json_field<&pitch_core::AlignmentConfig::max_cells>("max_cells", JsonPresence::Defaulted),
};
// Every field is Defaulted, so an empty object is a valid config. What the missing keys become is
// decided by read_alignment_config.
constexpr JsonRecord kConfigRecord{"struct AlignmentConfig", kConfigFields};
// Kept apart from the reader registered for AlignmentConfig, which is read_alignment_config: that
// one sets the defaults and then descends into this one.
constexpr JsonValueReader kConfigRecordReader = project_core::json_record_reader(kConfigRecord);

// pitch-core's AlignmentConfig has no product defaults: every config read starts from the
// document's, so a key left out takes the document default wherever the config stands.
JsonStep read_alignment_config(JsonFrame& frame, JsonReader& reader, const JsonEvent&) {
  *static_cast<pitch_core::AlignmentConfig*>(frame.target) = kDocumentAlignmentConfig;
  // The defaults must be in place before the descent, because the record writes only the keys it
  // finds: with {"mode": "pitch-only"} the other six settings stay at the document's values.
  return reader.descend(kConfigRecordReader, frame.target);
}

// reference_id may be null or left out, and both read as no reference note. The writer always
// spells it out as null.
constexpr JsonField kManualFields[] = {
    json_field<&pitch_core::ManualMatch::source_id>("source_id", JsonPresence::Required,
                                                    kPlainNoteIdReader),
    json_field<&pitch_core::ManualMatch::reference_id>("reference_id", JsonPresence::Optional,
                                                       kOptionalNoteIdReader),
};
constexpr JsonRecord kManualRecord{"struct ManualMatch", kManualFields};

// The id is read without a test for 0, while the pitch must satisfy kPitchReader. Whether the
// observation fits its neighbours and the length of the audio is judged later, in
// saved_alignment_fault.
constexpr JsonField kObservationFields[] = {
    json_field<&pitch_core::MelodyObservation::id>("id", JsonPresence::Required,
                                                   kPlainNoteIdReader),
    json_field<&pitch_core::MelodyObservation::span>("span"),
    json_field<&pitch_core::MelodyObservation::pitch>("pitch", JsonPresence::Required,
                                                      kPitchReader),
    json_field<&pitch_core::MelodyObservation::confidence>("confidence", JsonPresence::Required,
                                                           detail::kFiniteF32),
};
constexpr JsonRecord kObservationRecord{"struct MelodyObservation", kObservationFields};

// confidence must accept null as well as a number, because the writer puts null for a confidence
// that is absent or not finite.
constexpr JsonField kMatchFields[] = {
    json_field<&pitch_core::ReferenceMatch::recording>("recording"),
    json_field<&pitch_core::ReferenceMatch::reference>("reference", JsonPresence::Optional),
    json_field<&pitch_core::ReferenceMatch::status>("status"),
    json_field<&pitch_core::ReferenceMatch::confidence>("confidence", JsonPresence::Optional,
                                                        detail::kOptionalFiniteF32Reader),
    json_field<&pitch_core::ReferenceMatch::octave_shift>("octave_shift", JsonPresence::Optional),
};
// Unknown keys inside a match are skipped, whereas the alignment around it refuses them.
constexpr JsonRecord kMatchRecord{"struct ReferenceMatch", kMatchFields, JsonUnknownKeys::Skip};

// Adapts saved_alignment_fault to the record's untyped check. An empty view stands for no fault,
// so a fault text must never be empty.
std::string_view saved_alignment_check(const void* record) {
  return saved_alignment_fault(*static_cast<const pitch_core::SavedAlignment*>(record))
      .value_or(std::string_view());
}

// The two rates are refused at 0 by their readers. Rules that span several fields cannot be tested
// one field at a time and belong to the check.
constexpr JsonField kSavedFields[] = {
    json_field<&pitch_core::SavedAlignment::source_rate>("source_rate", JsonPresence::Required,
                                                         project_core::json_nonzero_u32_reader),
    json_field<&pitch_core::SavedAlignment::source_frames>("source_frames"),
    json_field<&pitch_core::SavedAlignment::reference_rate>(
        "reference_rate", JsonPresence::Required, project_core::json_nonzero_u32_reader),
    json_field<&pitch_core::SavedAlignment::reference_frames>("reference_frames"),
    json_field<&pitch_core::SavedAlignment::config>("config"),
    json_field<&pitch_core::SavedAlignment::matches>("matches"),
    json_field<&pitch_core::SavedAlignment::unmatched_reference_ids>(
        "unmatched_reference_ids", JsonPresence::Required, kNoteIdListReader),
};
// Because the record may also come as an array, the order of kSavedFields is part of the format.
// The check makes an inconsistent alignment a read error, so it does not load.
constexpr JsonRecord kSavedRecord{"struct SavedAlignment", kSavedFields, JsonUnknownKeys::Refuse,
                                  project_core::JsonRecordForms::ObjectOrArray,
                                  &saved_alignment_check};

// settings left out keeps what the ReferenceTrack already held, while settings given in part are
// completed from kDocumentAlignmentConfig.
constexpr JsonField kGuideFields[] = {
    json_field<&ReferenceTrack::source>("source"),
    json_field<&ReferenceTrack::settings>("settings", JsonPresence::Defaulted),
    json_field<&ReferenceTrack::manual>("manual", JsonPresence::Defaulted),
};
constexpr JsonRecord kGuideRecord{"struct ReferenceTrack", kGuideFields};

// ---- The reference source, tagged by "kind" ----

constexpr std::string_view kKindTag = "kind";
// The position is the kind number used by source_kind, read_source_data and the writer, so the
// order must match their branches: 0 for vocal, 1 for midi.
constexpr std::array<std::string_view, 2> kSourceNames = {"vocal", "midi"};

// The length of this table is also the number of values allowed after the tag in the array form.
constexpr JsonField kVocalFields[] = {
    json_field<&VocalReference::asset>("asset"),
};
constexpr JsonRecord kVocalRecord{"struct variant ReferenceSource::Vocal", kVocalFields};
constexpr JsonValueReader kVocalReader = project_core::json_record_reader(kVocalRecord);

// In the array form values are matched to fields by position, so ["midi", path, track,
// fingerprint] depends on this order.
constexpr JsonField kMidiFields[] = {
    json_field<&MidiReference::path>("path", JsonPresence::Required, kPathReader),
    json_field<&MidiReference::track>("track", JsonPresence::Optional),
    json_field<&MidiReference::fingerprint>("fingerprint"),
};
constexpr JsonRecord kMidiRecord{"struct variant ReferenceSource::Midi", kMidiFields};
constexpr JsonValueReader kMidiReader = project_core::json_record_reader(kMidiRecord);

// 0 for "vocal", 1 for "midi".
std::expected<std::size_t, JsonError> source_kind(const nlohmann::json& tag) {
  // A tag of another type is a type error naming what was found, kept apart from a string that
  // names no known source.
  if (!tag.is_string()) {
    return std::unexpected(
        JsonError::invalid_type(detail::found_of(tag), detail::kExpectVariantIdentifier));
  }
  const auto& name = tag.get_ref<const std::string&>();
  for (std::size_t i = 0; i < kSourceNames.size(); ++i) {
    // The comparison is exact, so "Midi" is an unknown variant.
    if (name == kSourceNames[i]) return i;
  }
  return std::unexpected(JsonError::unknown_variant(name, kSourceNames));
}

// The variant's data read from `data` (an object without the tag, or an array of at most
// the variant's field count) into the selected alternative.
std::expected<void, JsonError> read_source_data(const nlohmann::json& data, std::size_t kind,
                                                ReferenceSource& out) {
  // emplace runs before the read, so `out` already holds a fresh alternative when the read fails,
  // and its former value is gone. Any kind other than 0 is taken as midi, so a third source needs
  // its own branch.
  if (kind == 0) {
    return project_core::read_json_value(data, kVocalReader, &out.emplace<VocalReference>());
  }
  return project_core::read_json_value(data, kMidiReader, &out.emplace<MidiReference>());
}

// Works on the whole value as a tree, because the tag decides how the rest is read and may stand
// after the other keys, as in {"asset": ..., "kind": "vocal"}.
JsonStep reference_source_value(const nlohmann::json& value, JsonFrame& frame,
                                JsonReader& reader) {
  auto& out = *static_cast<ReferenceSource*>(frame.target);
  if (value.is_object()) {
    const auto tag = value.find(kKindTag);
    if (tag == value.end()) return reader.fail(JsonError::missing_field(kKindTag));
    const auto kind = source_kind(*tag);
    if (!kind) return reader.fail(kind.error());
    // `value` is const, so a copy loses the tag; the variant's record knows only its own fields
    // and has none for "kind".
    nlohmann::json data = value;
    data.erase(std::string(kKindTag));
    if (auto r = read_source_data(data, *kind, out); !r) return reader.fail(std::move(r.error()));
    return JsonStep::Done;
  }
  if (value.is_array()) {
    // An empty array has no place for a tag and gets the same error as an object without one. This
    // also guards value[0] below.
    if (value.empty()) return reader.fail(JsonError::missing_field(kKindTag));
    const auto kind = source_kind(value[0]);
    if (!kind) return reader.fail(kind.error());
    const std::size_t fields = *kind == 0 ? std::size(kVocalFields) : std::size(kMidiFields);
    const std::size_t given = value.size() - 1;
    // The fields are read first; values beyond them are refused after, by count.
    nlohmann::json data = nlohmann::json::array();
    // Copies at most `fields` values after the tag. For ["vocal", asset, 1] the field count is 1
    // and `given` is 2: the asset is read, then the error says length 2 where 1 element was
    // expected.
    for (std::size_t i = 1; i < value.size() && i <= fields; ++i) data.push_back(value[i]);
    // An error in a field is reported before a wrong count. Too few values are left to the record
    // reader.
    if (auto r = read_source_data(data, *kind, out); !r) return reader.fail(std::move(r.error()));
    if (given > fields) {
      return reader.fail(detail::too_many_values(given, fields));
    }
    return JsonStep::Done;
  }
  return reader.fail(JsonError::invalid_type(detail::found_of(value), kExpectReferenceSource));
}

// Makes project-core collect the complete value before it calls reference_source_value.
constexpr project_core::JsonBufferedDesc kSourceDesc{&reference_source_value};

// Built once, on first use, and kept for the life of the program, because saved_alignment_fault
// hands out a view of it. A view of a local string would dangle.
const std::string& config_fault_text() {
  static const std::string text =
      pitch_core::AlignmentError::invalid(pitch_core::kAlignmentConfigReason).display();
  return text;
}

}  // namespace

// Returns the first fault found, or nothing when the alignment is consistent. The config comes
// first because its minimum_confidence is used to judge the matches.
std::optional<std::string_view> saved_alignment_fault(const pitch_core::SavedAlignment& saved) {
  if (!pitch_core::validate_alignment_config(saved.config)) return config_fault_text();
  // Each side has one running end and one id set, carried from match to match, so an observation
  // is judged against those before it as well as the length of its own audio. Resetting them
  // inside the loop would lose that.
  std::uint64_t recording_end = 0;
  std::uint64_t reference_end = 0;
  pitch_core::ObservationIdSet recording_ids;
  pitch_core::ObservationIdSet reference_ids;
  for (const pitch_core::ReferenceMatch& match : saved.matches) {
    if (!pitch_core::observation_is_valid(recording_end, recording_ids, match.recording,
                                          saved.source_frames)) {
      return kInvalidRecordingObservationText;
    }
    // A match without a reference leaves the reference side's end and ids as they were.
    if (match.reference && !pitch_core::observation_is_valid(reference_end, reference_ids,
                                                             *match.reference,
                                                             saved.reference_frames)) {
      return kInvalidReferenceObservationText;
    }
    if (!pitch_core::reference_match_is_consistent(match, saved.config.minimum_confidence)) {
      return kInconsistentMatchText;
    }
  }
  // A matched reference note's id may not also be listed as unmatched, nor listed twice.
  for (pitch_core::NoteId id : saved.unmatched_reference_ids) {
    // insert reports false for an id already in the set, which catches both cases: with 7 matched,
    // a listed 7 fails, and in 8, 8 the second one fails.
    if (id.value == 0 || !reference_ids.insert(id.value).second) return kInvalidUnmatchedNoteText;
  }
  return std::nullopt;
}

// settings and manual are written even at their defaults, so a saved guide does not change if the
// defaults do.
void write_json(JsonWriter& w, const ReferenceTrack& guide) {
  w.begin_object();
  w.key("source");
  write_json(w, guide.source);
  w.key("settings");
  write_json(w, guide.settings);
  w.key("manual");
  detail::write_array(w, guide.manual);
  w.end_object();
}

// Writes the tag beside the variant's own fields in one flat object, the form
// reference_source_value splits again. The array form is only read, never written.
void write_json(JsonWriter& w, const ReferenceSource& source) {
  w.begin_object();
  w.key(kKindTag);
  if (const auto* vocal = std::get_if<VocalReference>(&source)) {
    w.string_value(kSourceNames[0]);
    w.key("asset");
    write_json(w, vocal->asset);
  } else {
    // Everything that is not vocal is taken as midi; std::get throws if another alternative is
    // ever added without a branch here.
    const auto& midi = std::get<MidiReference>(source);
    w.string_value(kSourceNames[1]);
    w.key("path");
    detail::write_file_path(w, midi.path);
    w.key("track");
    // An absent track is written as null, so the key is present in every midi source.
    if (midi.track) {
      w.uint_value(*midi.track);
    } else {
      w.null_value();
    }
    w.key("fingerprint");
    write_json(w, midi.fingerprint);
  }
  w.end_object();
}

// Writes all seven settings, so a stored config does not depend on kDocumentAlignmentConfig when
// it is read back. A strength or confidence that is not finite fails the write.
void write_json(JsonWriter& w, const pitch_core::AlignmentConfig& config) {
  w.begin_object();
  w.key("mode");
  write_json(w, config.mode);
  w.key("octaves");
  write_json(w, config.octaves);
  detail::write_finite_f32_member(w, "pitch_strength", config.pitch_strength);
  detail::write_finite_f32_member(w, "timing_strength", config.timing_strength);
  detail::write_finite_f32_member(w, "minimum_confidence", config.minimum_confidence);
  w.key("band_notes");
  w.uint_value(config.band_notes);
  w.key("max_cells");
  w.uint_value(config.max_cells);
  w.end_object();
}

void write_json(JsonWriter& w, pitch_core::ReferenceMode mode) {
  // The enum value is used as the index without a range check, so `mode` must be one of the listed
  // enumerators.
  w.string_value(kModeVariants[static_cast<std::size_t>(mode)].name);
}

void write_json(JsonWriter& w, pitch_core::OctavePolicy octaves) {
  w.string_value(kOctaveVariants[static_cast<std::size_t>(octaves)].name);
}

void write_json(JsonWriter& w, pitch_core::MatchStatus status) {
  w.string_value(kStatusVariants[static_cast<std::size_t>(status)].name);
}

// Both ids are written as bare numbers, the form kPlainNoteIdReader takes.
void write_json(JsonWriter& w, const pitch_core::ManualMatch& match) {
  w.begin_object();
  w.key("source_id");
  w.uint_value(match.source_id.value);
  w.key("reference_id");
  if (match.reference_id) {
    w.uint_value(match.reference_id->value);
  } else {
    w.null_value();
  }
  w.end_object();
}

// The alignment should already pass saved_alignment_fault: it is not run here, but the reader
// refuses an alignment that fails it.
void write_json(JsonWriter& w, const pitch_core::SavedAlignment& saved) {
  w.begin_object();
  w.key("source_rate");
  w.uint_value(saved.source_rate);
  w.key("source_frames");
  w.uint_value(saved.source_frames);
  w.key("reference_rate");
  w.uint_value(saved.reference_rate);
  w.key("reference_frames");
  w.uint_value(saved.reference_frames);
  w.key("config");
  write_json(w, saved.config);
  w.key("matches");
  // Stops at the first match that fails to write, for example on a pitch that is not positive.
  detail::write_array(w, saved.matches);
  w.key("unmatched_reference_ids");
  w.begin_array();
  for (pitch_core::NoteId id : saved.unmatched_reference_ids) w.uint_value(id.value);
  w.end_array();
  w.end_object();
}

// The three optional members are always present, with null for none. The status is written as
// stored and not worked out again from the confidence.
void write_json(JsonWriter& w, const pitch_core::ReferenceMatch& match) {
  w.begin_object();
  w.key("recording");
  write_json(w, match.recording);
  w.key("reference");
  if (match.reference) {
    write_json(w, *match.reference);
  } else {
    w.null_value();
  }
  w.key("status");
  write_json(w, match.status);
  w.key("confidence");
  if (match.confidence) {
    w.f32_value(*match.confidence);  // not finite: null, which reads back as none
  } else {
    w.null_value();
  }
  w.key("octave_shift");
  if (match.octave_shift) {
    // Written as a signed number, since a shift can go down as well as up, such as -1.
    w.int_value(*match.octave_shift);
  } else {
    w.null_value();
  }
  w.end_object();
}

// Here a confidence that is not finite fails the write, unlike the optional confidence of a match,
// which becomes null.
void write_json(JsonWriter& w, const pitch_core::MelodyObservation& observation) {
  w.begin_object();
  w.key("id");
  w.uint_value(observation.id.value);
  w.key("span");
  write_json(w, observation.span);
  detail::write_pitch_member(w, "pitch", observation.pitch);
  detail::write_finite_f32_member(w, "confidence", observation.confidence);
  w.end_object();
}

}  // namespace merrow_engine

namespace project_core {

// Registers the readers that fields of these types use when they name none of their own, as
// kGuideFields does for its source, settings and manual matches.
constinit const JsonValueReader JsonRead<merrow_engine::ReferenceTrack>::reader =
    json_record_reader(merrow_engine::kGuideRecord);
constinit const JsonValueReader JsonRead<merrow_engine::ReferenceSource>::reader =
    json_buffered_reader(merrow_engine::kSourceDesc);
// Not a plain record reader, so that the defaults are set wherever a config is read. The child
// handler only passes on the end of the record that read_alignment_config descended into.
constinit const JsonValueReader JsonRead<pitch_core::AlignmentConfig>::reader{
    &merrow_engine::read_alignment_config, &json_pass_child_done, nullptr};
constinit const JsonValueReader JsonRead<pitch_core::ReferenceMode>::reader =
    json_choice_reader(merrow_engine::kModeChoice);
constinit const JsonValueReader JsonRead<pitch_core::OctavePolicy>::reader =
    json_choice_reader(merrow_engine::kOctaveChoice);
constinit const JsonValueReader JsonRead<pitch_core::ManualMatch>::reader =
    json_record_reader(merrow_engine::kManualRecord);
// Reading through this also runs saved_alignment_check, because kSavedRecord carries it.
constinit const JsonValueReader JsonRead<pitch_core::SavedAlignment>::reader =
    json_record_reader(merrow_engine::kSavedRecord);
constinit const JsonValueReader JsonRead<pitch_core::ReferenceMatch>::reader =
    json_record_reader(merrow_engine::kMatchRecord);
constinit const JsonValueReader JsonRead<pitch_core::MatchStatus>::reader =
    json_choice_reader(merrow_engine::kStatusChoice);
constinit const JsonValueReader JsonRead<pitch_core::MelodyObservation>::reader =
    json_record_reader(merrow_engine::kObservationRecord);

}  // namespace project_core
