// JSON of scales, note rules, target rules and target regions.
#include <array>

#include "document_json_support.hpp"
#include "json_array_forms.hpp"
#include "merrow-engine/document/document_json.hpp"

namespace merrow_engine {

namespace {

// The order of the rows matters for writing: write_json looks up the name by pitch_class_index, so
// row n must be the class with index n. The second row, "Cs", serves index 1.
constexpr JsonVariant kPitchClassVariants[] = {
    {"C", nullptr, {}, &json_select_value<harmony_core::PitchClass::C>},
    {"Cs", nullptr, {}, &json_select_value<harmony_core::PitchClass::Cs>},
    {"D", nullptr, {}, &json_select_value<harmony_core::PitchClass::D>},
    {"Ds", nullptr, {}, &json_select_value<harmony_core::PitchClass::Ds>},
    {"E", nullptr, {}, &json_select_value<harmony_core::PitchClass::E>},
    {"F", nullptr, {}, &json_select_value<harmony_core::PitchClass::F>},
    {"Fs", nullptr, {}, &json_select_value<harmony_core::PitchClass::Fs>},
    {"G", nullptr, {}, &json_select_value<harmony_core::PitchClass::G>},
    {"Gs", nullptr, {}, &json_select_value<harmony_core::PitchClass::Gs>},
    {"A", nullptr, {}, &json_select_value<harmony_core::PitchClass::A>},
    {"As", nullptr, {}, &json_select_value<harmony_core::PitchClass::As>},
    {"B", nullptr, {}, &json_select_value<harmony_core::PitchClass::B>},
};
constexpr JsonChoice kPitchClassChoice{kPitchClassVariants};

// The kind's choice stores into the whole Scale: the custom kind also sets the mask.
template <harmony_core::ScaleKind Kind>
void* select_kind(void* target) {
  // The target is the whole Scale, not its kind member, because of whole_scale in the field table;
  // pointing that entry at the kind alone would make this cast wrong.
  auto* scale = static_cast<harmony_core::Scale*>(target);
  scale->kind = Kind;
  // Clears any mask the scale held before, so a named kind never carries intervals left from a
  // custom one.
  scale->custom_mask = 0;
  return nullptr;
}

// Sets the kind but not the mask, which read_custom_intervals stores when the list closes. The
// returned scale becomes the target of that reader; returning null here would leave it nothing to
// write to.
void* select_custom(void* target) {
  auto* scale = static_cast<harmony_core::Scale*>(target);
  scale->kind = harmony_core::ScaleKind::Custom;
  return scale;
}

// The custom interval list: every value read as a u8 first (so 256 is a u8 error even after
// a 12), then an empty list or a value above 11 refused with harmony-core's text. The set is
// gathered in frame.seen; frame.slot marks a value above 11.
JsonStep read_custom_intervals(JsonFrame& frame, JsonReader& reader, const JsonEvent& event) {
  // Called once for each event, with its state kept in the frame between calls: phase 0 waits for
  // the opening bracket, and phase 1 takes elements until the closing one.
  if (frame.phase == 0) {
    if (event.kind != JsonEventKind::BeginArray) return reader.fail_type(event, "a sequence");
    frame.phase = 1;
    return JsonStep::Consumed;
  }
  switch (event.kind) {
    case JsonEventKind::EndArray:
      // The count includes values above 11 and repeats, so count is 0 only for an empty list. []
      // fails through the count and [12] through the slot; both give the same message.
      if (frame.count == 0 || frame.slot != 0) {
        return reader.fail(JsonError::message(harmony_core::kCustomIntervalsText));
      }
      // Narrowing loses nothing, since only bits 0 to 11 can have been set. The mask is stored
      // only now, after the whole list has been accepted.
      static_cast<harmony_core::Scale*>(frame.target)->custom_mask =
          static_cast<std::uint16_t>(frame.seen);
      return JsonStep::Done;
    case JsonEventKind::Unsigned:
      if (event.unsigned_value > 255) return reader.fail_value(event, "u8");
      if (event.unsigned_value <= 11) {
        // One bit for each interval: [0, 4, 7] gives 1 | 16 | 128 = 145. A repeated value sets the
        // same bit again, so duplicates are accepted and vanish.
        frame.seen |= std::uint64_t{1} << event.unsigned_value;
      } else {
        frame.slot = 1;
      }
      ++frame.count;
      return JsonStep::Consumed;
    // The right type but an unacceptable value, so it is reported by value, as 256 is above.
    // Anything that is not an integer falls to the default case and is reported by type.
    case JsonEventKind::Integer: return reader.fail_value(event, "u8");
    default: return reader.fail_type(event, "u8");
  }
}

constexpr project_core::JsonValueReader kCustomIntervalsReader{&read_custom_intervals, nullptr,
                                                               nullptr};

// Every kind except custom is written by using its enum value as the index into this table, so the
// rows must stay in the declaration order of ScaleKind. Only "custom" has content of its own and
// hence a reader and an expectation text.
constexpr JsonVariant kScaleKindVariants[] = {
    {"chromatic", nullptr, {}, &select_kind<harmony_core::ScaleKind::Chromatic>},
    {"major", nullptr, {}, &select_kind<harmony_core::ScaleKind::Major>},
    {"minor", nullptr, {}, &select_kind<harmony_core::ScaleKind::Minor>},
    {"harmonic-minor", nullptr, {}, &select_kind<harmony_core::ScaleKind::HarmonicMinor>},
    {"melodic-minor", nullptr, {}, &select_kind<harmony_core::ScaleKind::MelodicMinor>},
    {"dorian", nullptr, {}, &select_kind<harmony_core::ScaleKind::Dorian>},
    {"phrygian", nullptr, {}, &select_kind<harmony_core::ScaleKind::Phrygian>},
    {"lydian", nullptr, {}, &select_kind<harmony_core::ScaleKind::Lydian>},
    {"mixolydian", nullptr, {}, &select_kind<harmony_core::ScaleKind::Mixolydian>},
    {"locrian", nullptr, {}, &select_kind<harmony_core::ScaleKind::Locrian>},
    {"major-pentatonic", nullptr, {}, &select_kind<harmony_core::ScaleKind::MajorPentatonic>},
    {"minor-pentatonic", nullptr, {}, &select_kind<harmony_core::ScaleKind::MinorPentatonic>},
    {"blues", nullptr, {}, &select_kind<harmony_core::ScaleKind::Blues>},
    {"custom", &kCustomIntervalsReader, project_core::kJsonExpectNewtypeVariant, &select_custom},
};
constexpr JsonChoice kScaleKindChoice{kScaleKindVariants};
constexpr project_core::JsonValueReader kScaleKindReader =
    project_core::json_choice_reader(kScaleKindChoice);

// Gives the choice reader the record itself instead of the address of one member.
void* whole_scale(void* record) { return record; }

// The "kind" entry is built by hand, because json_field would lead to the kind member only, while
// the select functions also have to reach custom_mask.
constexpr JsonField kScaleFields[] = {
    project_core::json_field<&harmony_core::Scale::tonic>("tonic"),
    {"kind", &kScaleKindReader, &whole_scale, JsonPresence::Required},
};
constexpr JsonRecord kScaleRecord{"struct Scale", kScaleFields};

// write_json for NoteRule indexes these rows by enum value, so a rule inserted in the enum must be
// inserted at the same place here.
constexpr JsonVariant kNoteRuleVariants[] = {
    {"inherit", nullptr, {}, &json_select_value<harmony_core::NoteRule::Inherit>},
    {"allow", nullptr, {}, &json_select_value<harmony_core::NoteRule::Allow>},
    {"forbid", nullptr, {}, &json_select_value<harmony_core::NoteRule::Forbid>},
    {"bypass", nullptr, {}, &json_select_value<harmony_core::NoteRule::Bypass>},
};
constexpr JsonChoice kNoteRuleChoice{kNoteRuleVariants};

// The array reader asks where to store each element: 0 is the low bound and any other index the
// high one. With the length fixed at 2 in kRangeDesc, that other index is 1.
void* range_bound(void* target, std::size_t index) {
  auto* range = static_cast<harmony_core::PitchRange*>(target);
  return index == 0 ? &range->low : &range->high;
}

// Stored ranges are MIDI notes: harmony-core's check, shown with its own prefix.
std::string range_check(const void* target) {
  // Looks at the two bounds together, which cannot be judged while only one has been read. An
  // empty string means the range is accepted; anything else is the error text.
  const auto* range = static_cast<const harmony_core::PitchRange*>(target);
  auto checked = harmony_core::checked_pitch_range(range->low, range->high);
  return checked ? std::string() : checked.error().display();
}

// A range is stored as a pair such as [48, 72], low bound first: two elements read as u8, placed
// by range_bound and then tested by range_check.
constexpr detail::FixedArrayDesc kRangeDesc{&project_core::JsonRead<std::uint8_t>::reader, 2,
                                            kExpectArrayOfTwo, &range_bound, &range_check};
constexpr project_core::JsonValueReader kRangeReader = detail::fixed_array_reader(kRangeDesc);

// No bounds check here: the index stays below 12 because kNotesDesc fixes the length at that
// number, matching the std::array.
void* note_rule_at(void* target, std::size_t index) {
  return &(*static_cast<std::array<harmony_core::NoteRule, 12>*>(target))[index];
}

// No final check is given, so every combination of twelve readable rules is accepted.
constexpr detail::FixedArrayDesc kNotesDesc{&project_core::JsonRead<harmony_core::NoteRule>::reader,
                                            12, kExpectArrayOfTwelve, &note_rule_at, nullptr};
constexpr project_core::JsonValueReader kNotesReader = detail::fixed_array_reader(kNotesDesc);

// Each key may be missing, so {} is an accepted set of rules. "max_shift_semitones" is in snake
// case, unlike the camel case of the project tree's keys, and the writer below uses the same
// spelling.
constexpr JsonField kRulesFields[] = {
    project_core::json_field<&harmony_core::TargetRules::scale>("scale", JsonPresence::Defaulted),
    project_core::json_field<&harmony_core::TargetRules::range>("range", JsonPresence::Defaulted,
                                                                kRangeReader),
    project_core::json_field<&harmony_core::TargetRules::notes>("notes", JsonPresence::Defaulted,
                                                                kNotesReader),
    project_core::json_field<&harmony_core::TargetRules::max_shift_semitones>(
        "max_shift_semitones", JsonPresence::Defaulted),
};
constexpr JsonRecord kRulesRecord{"struct TargetRules", kRulesFields};

// This table does not compare the bounds with each other or with the audio;
// validate_clip_target_regions is what refuses a region whose end lies past the clip's source
// frames.
constexpr JsonField kRegionFields[] = {
    project_core::json_field<&harmony_core::TargetRegion::start>("start"),
    project_core::json_field<&harmony_core::TargetRegion::end>("end"),
    project_core::json_field<&harmony_core::TargetRegion::rules>("rules"),
};
constexpr JsonRecord kRegionRecord{"struct TargetRegion", kRegionFields};

}  // namespace

// Takes the name from the reader's own table, so the spelling exists once for both directions.
void write_json(JsonWriter& w, harmony_core::PitchClass pc) {
  w.string_value(kPitchClassVariants[harmony_core::pitch_class_index(pc)].name);
}

void write_json(JsonWriter& w, const harmony_core::Scale& scale) {
  w.begin_object();
  w.key("tonic");
  write_json(w, scale.tonic);
  w.key("kind");
  // The shape of "kind" depends on the scale: a named one is a plain string such as "major", a
  // custom one is an object such as {"custom": [0, 4, 7]}.
  if (scale.kind == harmony_core::ScaleKind::Custom) {
    w.begin_object();
    w.key("custom");
    w.begin_array();
    // The list is rebuilt from the mask, so its original order and repeats are gone: [7, 0, 7] was
    // reduced to bits 0 and 7, and two intervals are written.
    for (std::uint8_t interval : harmony_core::scale_pitch_classes(scale.custom_mask)) {
      w.uint_value(interval);
    }
    w.end_array();
    w.end_object();
  } else {
    // Custom has been handled above, so this index only has to be right for the named kinds.
    w.string_value(kScaleKindVariants[static_cast<std::size_t>(scale.kind)].name);
  }
  w.end_object();
}

void write_json(JsonWriter& w, harmony_core::NoteRule rule) {
  w.string_value(kNoteRuleVariants[static_cast<std::size_t>(rule)].name);
}

void write_json(JsonWriter& w, const harmony_core::TargetRules& rules) {
  w.begin_object();
  w.key("scale");
  write_json(w, rules.scale);
  w.key("range");
  w.begin_array();
  w.uint_value(rules.range.low);
  w.uint_value(rules.range.high);
  w.end_array();
  w.key("notes");
  w.begin_array();
  // Written in array order and always twelve long, so each rule returns to the same slot through
  // note_rule_at.
  for (harmony_core::NoteRule rule : rules.notes) write_json(w, rule);
  w.end_array();
  w.key("max_shift_semitones");
  // The key has to be written beforehand here, unlike with write_finite_f32_member, even though
  // the name is passed again.
  write_finite_f64(w, "max_shift_semitones", rules.max_shift_semitones);
  w.end_object();
}

void write_json(JsonWriter& w, const harmony_core::TargetRegion& region) {
  w.begin_object();
  w.key("start");
  w.uint_value(region.start);
  w.key("end");
  w.uint_value(region.end);
  w.key("rules");
  // A region carries a full set of rules of its own, written in the same form as rules anywhere
  // else in the document.
  write_json(w, region.rules);
  w.end_object();
}

}  // namespace merrow_engine

namespace project_core {

constinit const JsonValueReader JsonRead<harmony_core::PitchClass>::reader =
    json_choice_reader(merrow_engine::kPitchClassChoice);
// Scale is a record whose "kind" field runs the scale-kind choice on the whole record, so there is
// no separate reader for ScaleKind among these.
constinit const JsonValueReader JsonRead<harmony_core::Scale>::reader =
    json_record_reader(merrow_engine::kScaleRecord);
constinit const JsonValueReader JsonRead<harmony_core::NoteRule>::reader =
    json_choice_reader(merrow_engine::kNoteRuleChoice);
constinit const JsonValueReader JsonRead<harmony_core::TargetRules>::reader =
    json_record_reader(merrow_engine::kRulesRecord);
constinit const JsonValueReader JsonRead<harmony_core::TargetRegion>::reader =
    json_record_reader(merrow_engine::kRegionRecord);

}  // namespace project_core
