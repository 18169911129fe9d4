// Sections:
//   scope, index and small helpers
//   canvas records
//   lanes
//   scale and voices
//   commit
//   canvas edits
//   lanes and faders
//   note actions
//   track, scale and voices

#include "merrow-app/edit_application.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <utility>

#include "edit_support.hpp"
#include "fx-core/formant/formant_plan.hpp"
#include "harmony-core/scale.hpp"
#include "harmony-core/targets.hpp"
#include "merrow-app/retime.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "merrow-engine/document/project_lookup.hpp"
#include "merrow-engine/domain/note_operations.hpp"
#include "pcm-core/numeric.hpp"
#include "velt-pitch-kit/records/scale_mask.hpp"

namespace merrow {
namespace {

namespace me = merrow_engine;
namespace vpk = velt_pitch_kit;

// ---- scope, index and small helpers ----

constexpr float kMinCents = 0.05f;
// In semitones. A formant shift smaller than this counts as none: the note's formant record is
// removed, or not written at all.
constexpr float kFormantFloor = 0.02f;
// In dB. The gain lane stores exactly 0 below this; the gain fader does not use it.
constexpr float kGainFloor = 0.02f;

// What every note-level planner works against; `ok` is false when the contour or the clip
// is missing.
struct NoteScope {
  // Held by reference, so a scope must not outlive the project it was made from. The planners
  // build one per call.
  const me::Project& project;
  me::ClipOnTrack ref;
  const ClipContour* contour;
  me::ClipId clip_id;

  // Can be built from a clip id that is not in the project or from a null contour; the lookup
  // result is kept as it is, and ok() tells whether it can be used.
  NoteScope(const me::Project& p, const me::ClipId& id, const ClipContour* c)
      : project(p), ref(me::find_clip_on_track(p, id)), contour(c), clip_id(id) {}
  bool ok() const { return contour != nullptr && ref.clip != nullptr && ref.track != nullptr; }
  // Dereferences without a check, so ok() must have returned true first.
  const me::Clip& clip() const { return *ref.clip; }
};

// The clip's note edits and formants by note id, for batches over many notes.
struct ClipIndex {
  // Holds a reference to the clip and positions into its two lists. The clip must outlive the
  // index, and its note edits and formants must not change while the index is in use.
  explicit ClipIndex(const me::Clip& clip)
      : clip_(clip),
        edits_(clip.note_edits, [](const pitch_core::NoteEdit& e) { return e.id.value; }),
        formants_(clip.note_formants, [](const me::NoteFormant& f) { return f.note.value; }) {}

  // Points into the clip's own list, so the result is for reading and comparing; null when the
  // note has no edit.
  const pitch_core::NoteEdit* edit(pitch_core::NoteId id) const {
    auto i = edits_.find(id.value);
    return i ? &clip_.note_edits[*i] : nullptr;
  }
  bool has_formant(pitch_core::NoteId id) const { return formants_.find(id.value).has_value(); }
  // Returns a copy the caller may change. A note without an edit gets a default one that already
  // carries its id, so a planner can set one field and write the whole record back.
  pitch_core::NoteEdit edit_or_default(pitch_core::NoteId id) const {
    if (const auto* e = edit(id)) return *e;
    pitch_core::NoteEdit fresh;
    fresh.id = id;
    return fresh;
  }

 private:
  const me::Clip& clip_;
  edit_support::KeyIndex edits_;
  edit_support::KeyIndex formants_;
};

me::ProjectEdit set_note_edit(pitch_core::NoteEdit edit, const me::ClipId& clip) {
  return me::edit::SetNoteEdit{std::move(edit), clip};
}
// The settings are made fresh instead of read from the note, so besides the shift they carry full
// preserve and no envelope shift, whatever the note had before.
me::ProjectEdit set_formant(pitch_core::NoteId note, float shift, const me::ClipId& clip) {
  fx_core::FormantSettings settings;
  settings.shift_semitones = shift;
  settings.preserve = 1.0f;
  settings.pitch_envelope_shift_semitones = 0.0f;
  return me::edit::SetNoteFormant{note, settings, clip};
}
me::ProjectEdit remove_formant(pitch_core::NoteId note, const me::ClipId& clip) {
  return me::edit::RemoveNoteFormant{note, clip};
}

// std::clamp lets a NaN through, so callers test their input with std::isfinite first.
float clamp_manual(float cents) { return std::clamp(cents, -kManualCentsLimit, kManualCentsLimit); }

// Fraction of the way from start to end, the span floored at 0.1 ms.
double time_fraction(double time, const me::ContourNote& note) {
  // The result is not limited here: a time before the note gives a negative fraction and one after
  // it more than 1, and callers clamp it. For a note from 2.0 to 2.5 s, a time of 2.2 gives 0.2 /
  // 0.5 = 0.4.
  return (time - note.start) / std::max(note.end - note.start, 0.0001);
}

// source_start + round(fraction x length), saturating.
std::uint64_t source_position(const me::ContourNote& note, double fraction) {
  // The frames are unsigned, so a reversed range would wrap to a huge length; it counts as 0
  // instead. With frames 1000 to 1400, a fraction of 0.25 gives 1000 + 100 = 1100.
  const std::uint64_t length = note.end_frame > note.start_frame ? note.end_frame - note.start_frame : 0;
  return pcm_core::saturating_add(note.start_frame,
                                  edit_support::round_frames(fraction * static_cast<double>(length)));
}

// ---- canvas records ----

EditBatch set_pitches_edits(const NoteScope& s, const vpk::SetPitches& record) {
  EditBatch batch;
  // A record not yet committed yields no edits, so the project stays as it is until the final one
  // arrives.
  if (!record.commit) return batch;
  for (const vpk::KeyPitch& item : record.pitches) {
    auto i = edit_support::find_contour_note(*s.contour, item.key);
    // A key with no note in the contour is skipped; the other notes still move.
    if (!i) continue;
    if (auto edit = pitch_target_edit(s.clip(), s.clip_id, s.contour->notes[*i], item.pitch)) {
      batch.push_back(std::move(*edit));
    }
  }
  return batch;
}

// Without tuning rules every pitch class is allowed. The mask is indexed by absolute pitch class,
// with 0 for the first class and not for the tonic, unlike the custom mask built in
// toggle_pitch_class_edits, which counts from the tonic.
vpk::ScaleMask project_scale_mask(const me::Project& project) {
  vpk::ScaleMask mask = vpk::chromatic_scale_mask();
  if (!project.tuning.rules) return mask;
  const harmony_core::Scale& scale = project.tuning.rules->scale;
  for (std::uint8_t c = 0; c < 12; ++c) {
    mask.allowed[c] = harmony_core::scale_contains(scale, harmony_core::pitch_class_from_index(c));
  }
  mask.tonic = harmony_core::pitch_class_index(scale.tonic);
  return mask;
}

// A snapped note is tuned to its scale note in full, whatever the global correction: an
// offset against the corrected pitch would move with every preset change.
EditBatch snap_edits(const NoteScope& s, std::span<const vpk::BlobKey> keys) {
  EditBatch batch;
  const vpk::ScaleMask mask = project_scale_mask(s.project);
  const double a4 = s.project.tuning.concert_pitch.hz();
  const edit_support::KeyIndex notes = edit_support::contour_index(*s.contour);
  const ClipIndex clip(s.clip());
  for (vpk::BlobKey key : keys) {
    auto i = notes.find(key);
    if (!i) continue;
    const me::ContourNote& note = s.contour->notes[*i];
    // The snap starts from the note's target pitch, not from its detected or corrected one.
    const float target = vpk::snap_pitch_to_scale(mask, note.target_pitch);
    // Note number to hertz, with 69 at the project's concert pitch: at 440 Hz a target of 81 gives
    // 440 x 2^(12/12) = 880.
    const double hz = a4 * std::exp2((static_cast<double>(target) - 69.0) / 12.0);
    // An extreme target can come out infinite or as zero, and no note may be tuned to that, so it
    // gets no edit.
    if (!std::isfinite(hz) || !(hz > 0.0)) continue;
    pitch_core::NoteEdit edit = clip.edit_or_default(edit_support::note_id_of(note));
    edit.target = pitch_core::NoteTarget::tune(static_cast<float>(hz));
    // An offset left from earlier work would hold the note off its scale note. This and the three
    // parameters below are what reset_setting_edits clears again together with the target.
    edit.manual_cents = 0.0f;
    edit.parameters.center = 1.0f;
    edit.parameters.flex_cents = 0.0f;
    edit.parameters.humanize = 0.0f;
    // A note whose stored edit already equals the result is skipped. If that holds for the whole
    // selection, the batch stays empty and nothing is committed.
    if (const auto* old = clip.edit(edit.id); old && *old == edit) continue;
    batch.push_back(set_note_edit(std::move(edit), s.clip_id));
  }
  return batch;
}

// Drops the note's whole edit record and its formant, so pitch, gain, curve and parameters go
// together. To clear a single setting, reset_setting_edits is used instead.
EditBatch reset_notes_edits(const NoteScope& s, std::span<const vpk::BlobKey> keys) {
  EditBatch batch;
  const edit_support::KeyIndex notes = edit_support::contour_index(*s.contour);
  const ClipIndex clip(s.clip());
  for (vpk::BlobKey key : keys) {
    auto i = notes.find(key);
    if (!i) continue;
    const pitch_core::NoteId id = edit_support::note_id_of(s.contour->notes[*i]);
    // A removal is planned just where a record exists, so notes without edits or formants add
    // nothing to the batch.
    if (clip.edit(id)) batch.push_back(me::edit::RemoveNoteEdit{id, s.clip_id});
    if (clip.has_formant(id)) batch.push_back(remove_formant(id, s.clip_id));
  }
  return batch;
}

// Turns a stroke into the note's drawn curve, as cents over source frames. The new curve replaces
// the old one, while the note's other settings are kept because the existing edit is the starting
// point.
EditBatch draw_pitch_edits(const NoteScope& s, const vpk::DrawPitch& record) {
  EditBatch batch;
  if (!record.commit) return batch;
  auto i = edit_support::find_contour_note(*s.contour, record.key);
  if (!i) return batch;
  const me::ContourNote& note = s.contour->notes[*i];

  std::vector<vpk::StrokePoint> points = record.points;
  // A stroke can run backwards in time, but the curve needs rising positions. The stable sort
  // keeps points of equal time in the order they were drawn, so the first of them is the one that
  // stays.
  std::stable_sort(points.begin(), points.end(),
                   [](const vpk::StrokePoint& a, const vpk::StrokePoint& b) { return a.time < b.time; });
  // end_frame is exclusive. The test for 0 keeps the unsigned subtraction from wrapping.
  const std::uint64_t last_frame = note.end_frame == 0 ? 0 : note.end_frame - 1;
  std::vector<pitch_core::DrawnPoint> curve;
  for (const vpk::StrokePoint& p : points) {
    // Points drawn outside the note are pulled to its ends.
    const double fraction = pcm_core::ordered_clamp(time_fraction(p.time, note), 0.0, 0.999);
    // On short notes rounding can still reach the end: over frames 0 to 100, a fraction of 0.999
    // rounds to 100, and the minimum brings it back to 99.
    const std::uint64_t position = std::min(source_position(note, fraction), last_frame);
    // Keeps the positions strictly rising. When several points fall on one frame, as in a slow
    // stroke, the first is kept and the rest are dropped.
    if (!curve.empty() && position <= curve.back().position) continue;
    // Cents measured from the note's detected pitch, held to two octaves either way. A point at
    // 60.5 over a note at 60 gives 50.
    const float offset =
        pcm_core::ordered_clamp((p.pitch - note.pitch) * 100.0f, -2400.0f, 2400.0f);
    curve.push_back({position, offset});
  }
  // A stroke without points leaves the curve the note already has instead of erasing it.
  if (curve.empty()) return batch;
  pitch_core::NoteEdit edit = note_edit_or_default(s.clip(), edit_support::note_id_of(note));
  edit.curve = std::move(curve);
  batch.push_back(set_note_edit(std::move(edit), s.clip_id));
  return batch;
}

EditBatch split_edits(const NoteScope& s, const vpk::SplitNote& record) {
  EditBatch batch;
  auto i = edit_support::find_contour_note(*s.contour, record.key);
  if (!i) return batch;
  const me::ContourNote& note = s.contour->notes[*i];
  // The cut is kept away from the note's edges: in a note of 1000 frames it falls between 150 and
  // 850 frames after the start, however close to an edge the record's time is.
  const double fraction = pcm_core::ordered_clamp(time_fraction(record.time, note), 0.15, 0.85);
  // A time that is not a number must not reach source_position, which would convert it to a frame.
  if (!std::isfinite(fraction)) return batch;
  const std::uint64_t split = source_position(note, fraction);
  // In a note of a single frame the rounded cut lands on its start or its end. A split there would
  // leave one part empty, so none is planned.
  if (note.start_frame < split && split < note.end_frame) {
    batch.push_back(
        me::edit::EditNotes{me::SplitNote{split, edit_support::note_id_of(note)}, s.clip_id});
  }
  return batch;
}

EditBatch merge_edits(const NoteScope& s, const vpk::MergeNotes& record) {
  EditBatch batch;
  auto a = edit_support::find_contour_note(*s.contour, record.key);
  auto b = edit_support::find_contour_note(*s.contour, record.next);
  // Both notes must be in the contour; with one of them gone there is nothing to merge. They are
  // passed on in the record's order, and whether they are neighbours is not checked here.
  if (!a || !b) return batch;
  batch.push_back(
      me::edit::EditNotes{me::MergeNotes{edit_support::note_id_of(s.contour->notes[*a]),
                                         edit_support::note_id_of(s.contour->notes[*b])},
                          s.clip_id});
  return batch;
}

EditBatch warp_marker_edits(const NoteScope& s, const vpk::MoveWarpMarker& record) {
  EditBatch batch;
  if (!record.commit) return batch;
  // The record's times are on the project's timeline, while markers are counted in frames from the
  // clip's start. With a clip at 2 s and a rate of 48000, a time of 3.5 s becomes frame 72000.
  // Times before the clip count as its start.
  const double clip_start = edit_support::clip_start_seconds(s.project, s.clip());
  const double rate = edit_support::frame_rate(s.contour->asset_rate);
  std::uint64_t source = edit_support::round_frames(std::max(record.source_time - clip_start, 0.0) * rate);
  const std::uint64_t render = edit_support::round_frames(std::max(record.time - clip_start, 0.0) * rate);
  const auto markers = s.clip().time_map.markers();
  // An existing marker keeps its stored source frame, so moving it changes the render position
  // alone and no rounding creeps into the source. For an index past the list the source computed
  // above stands.
  if (record.index < markers.size()) source = markers[record.index].source;
  batch.push_back(me::edit::MoveWarpMarker{s.clip_id, source, render, static_cast<std::size_t>(record.index)});
  return batch;
}

// ---- lanes ----

std::optional<me::ProjectEdit> lane_edit(const NoteScope& s, const ClipIndex& clip, const me::ContourNote& note,
                                         vpk::LaneKind lane, float value, float global_shift) {
  // Turns one lane value into the edit that stores it. The formant and gain lanes show a total,
  // part of which comes from elsewhere, so that part is taken off before storing; the other lanes
  // store their value directly.
  const float v = vpk::lane_value_clamp(lane, value);
  const pitch_core::NoteId id = edit_support::note_id_of(note);
  if (lane == vpk::LaneKind::Formant) {
    // The lane value includes the project-wide shift, and the note stores just the difference.
    // With a global shift of 1, a lane value of 3 stores 2, and a value of 1 stores nothing and
    // removes an existing formant.
    const float shift = std::clamp(v - global_shift, -12.0f, 12.0f);
    if (std::fabs(shift) < kFormantFloor) {
      if (clip.has_formant(id)) return remove_formant(id, s.clip_id);
      return std::nullopt;
    }
    return set_formant(id, shift, s.clip_id);
  }
  // The edit is written as a whole record, so it starts from the note's current one; otherwise the
  // settings of the other lanes would be lost.
  pitch_core::NoteEdit edit = clip.edit_or_default(id);
  switch (lane) {
    case vpk::LaneKind::Gain: {
      // The lane value includes the note's own level offset: with an offset of -5 dB, a value of
      // -3 stores a gain of +2 dB.
      const float gain = std::clamp(v - note.level_offset_db, -24.0f, 12.0f);
      edit.gain_db = std::fabs(gain) < kGainFloor ? 0.0f : gain;
      break;
    }
    case vpk::LaneKind::Vibrato: edit.parameters.vibrato_preserve = std::clamp(v, 0.0f, 2.0f); break;
    case vpk::LaneKind::Drift: edit.parameters.drift = std::clamp(v, 0.0f, 1.0f); break;
    case vpk::LaneKind::Fine: edit.parameters.fine_cents = std::clamp(v, -100.0f, 100.0f); break;
    // Formant has returned above, as it lives in a list of its own and not in the note edit.
    case vpk::LaneKind::Formant: break;
  }
  return set_note_edit(std::move(edit), s.clip_id);
}

// Shared by the callers with one value per note and those with one value for all: item(n) returns
// the n-th pair of key and value. Notes missing from the contour are skipped.
template <class ValueOf>
EditBatch lane_batch(const NoteScope& s, vpk::LaneKind lane, std::size_t count, ValueOf item) {
  EditBatch batch;
  // An invalid lane would match no case in lane_edit and still write an edit for each note, so it
  // is turned away before any planning.
  if (!s.ok() || !vpk::lane_kind_valid(static_cast<std::uint8_t>(lane))) return batch;
  // Worked out once for the batch, since it is the same for each note; without an effective shift
  // it is 0.
  const float global_shift = fx_core::effective_formant_shift(s.project.formant).value_or(0.0f);
  const edit_support::KeyIndex notes = edit_support::contour_index(*s.contour);
  const ClipIndex clip(s.clip());
  batch.reserve(count);
  for (std::size_t n = 0; n < count; ++n) {
    const auto [key, value] = item(n);
    auto i = notes.find(key);
    if (!i) continue;
    if (auto edit = lane_edit(s, clip, s.contour->notes[*i], lane, value, global_shift)) {
      batch.push_back(std::move(*edit));
    }
  }
  return batch;
}

// ---- scale and voices ----

harmony_core::Scale scale_of(std::uint8_t tonic, std::uint16_t kind, std::uint16_t mask) {
  // The kind is cast without a check, so the caller must have tested its range, as
  // project_scale_edits does. The tonic wraps at 12. The mask counts for custom scales alone, in
  // its low 12 bits, and is stored as 0 for the other kinds.
  harmony_core::Scale scale;
  scale.tonic = harmony_core::pitch_class_from_index(tonic % 12);
  scale.kind = static_cast<harmony_core::ScaleKind>(kind);
  scale.custom_mask = scale.kind == harmony_core::ScaleKind::Custom ? static_cast<std::uint16_t>(mask & 0xfffu) : 0;
  return scale;
}

// The mask is compared just for custom scales and in its 12 used bits, so leftover bits do not
// make two equal scales look different.
bool same_scale(const harmony_core::Scale& a, const harmony_core::Scale& b) {
  if (a.tonic != b.tonic || a.kind != b.kind) return false;
  return a.kind != harmony_core::ScaleKind::Custom || (a.custom_mask & 0xfffu) == (b.custom_mask & 0xfffu);
}

// SetVoices when some diatonic voice follows another scale than `scale`.
std::optional<me::ProjectEdit> retarget_diatonic_voices(const me::Clip& clip, const me::ClipId& clip_id,
                                                        const harmony_core::Scale& scale) {
  // A first pass only reads, so the voices are copied just when one of them has to change, and an
  // unneeded SetVoices edit is avoided.
  bool changed = false;
  for (const pitch_core::VoiceSpec& v : clip.voices) {
    if (const auto* d = std::get_if<pitch_core::DiatonicHarmony>(&v.mode)) changed |= !same_scale(d->scale, scale);
  }
  if (!changed) return std::nullopt;
  std::vector<pitch_core::VoiceSpec> voices = clip.voices;
  for (pitch_core::VoiceSpec& v : voices) {
    // SetVoices carries the whole list, so voices of other modes stay in it unchanged.
    if (auto* d = std::get_if<pitch_core::DiatonicHarmony>(&v.mode)) d->scale = scale;
  }
  return me::edit::SetVoices{std::move(voices), clip_id};
}

EditBatch tuning_with_scale(const me::Project& project, const me::ClipOnTrack& ref,
                            const me::ClipId& clip_id, const harmony_core::Scale& scale,
                            bool retarget) {
  // A copy, so that settings such as the concert pitch are kept. The rules themselves are made new
  // from the scale: a limit on the earlier rules, such as the one project_scale_edits sets for
  // kind 0, does not carry over.
  me::TuningSettings tuning = project.tuning;
  tuning.rules = harmony_core::target_rules_for_scale(scale);
  EditBatch batch;
  batch.push_back(me::edit::SetTuning{std::move(tuning)});
  if (retarget) {
    // Goes into the same batch as the tuning, so both are committed in one request and the harmony
    // voices do not stay on the old scale.
    if (auto voices = retarget_diatonic_voices(*ref.clip, clip_id, scale)) batch.push_back(std::move(*voices));
  }
  return batch;
}

// Ids continue after the largest; once that is the largest u64 the next would wrap onto an
// id in use, so the smallest free ids are taken instead.
std::vector<std::uint64_t> new_voice_ids(const std::vector<pitch_core::VoiceSpec>& voices, std::size_t count) {
  std::vector<std::uint64_t> ids;
  std::uint64_t largest = 0;
  for (const auto& v : voices) largest = std::max(largest, v.id);
  // How many ids are left above the largest. With ids 3 and 7 and a count of 3 there is ample
  // room, and the result is 8, 9 and 10.
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - largest;
  if (voices.empty() || room >= count) {
    const std::uint64_t first = voices.empty() ? 1 : largest + 1;
    for (std::size_t n = 0; n < count; ++n) ids.push_back(first + n);
    return ids;
  }
  std::set<std::uint64_t> used;
  for (const auto& v : voices) used.insert(v.id);
  // Counts up from 1 past the ids in use. With ids 1, 3 and the largest u64, a count of 2 gives 2
  // and 4.
  for (std::uint64_t id = 1; ids.size() < count; ++id) {
    if (!used.contains(id)) ids.push_back(id);
  }
  return ids;
}

// One row of a recipe, from which harmony_recipe_edits builds a voice. The degrees are signed
// scale steps from the lead, the formant is in semitones, and mix and pan go into the voice's mix
// settings.
struct RecipeVoice {
  std::int8_t degrees = 0;  // 0: double-track
  float formant = 0.0f;
  float mix = 0.0f;
  float pan = 0.0f;
};

// The rows are static because the returned span points at them after the call has ended. An
// unknown recipe number gives an empty span, which harmony_recipe_edits answers with no edits.
std::span<const RecipeVoice> recipe_voices(std::uint8_t recipe) {
  static constexpr RecipeVoice kAbove[] = {{2, 0.6f, 0.65f, -0.35f}};
  static constexpr RecipeVoice kBelow[] = {{-2, -0.8f, 0.65f, 0.35f}};
  static constexpr RecipeVoice kDouble[] = {{0, 0.3f, 0.68f, 0.28f}};
  static constexpr RecipeVoice kChoir[] = {{2, 0.7f, 0.56f, -0.55f}, {-2, -0.9f, 0.54f, 0.55f}, {0, 0.3f, 0.48f, 0.0f}};
  switch (recipe) {
    case 0: return kAbove;
    case 1: return kBelow;
    case 2: return kDouble;
    case 3: return kChoir;
    default: return {};
  }
}

}  // namespace

// ---- commit ----

EditOutcome commit_session_change(me::ProjectSession& session, EditBatch edits, UndoKey undo_key,
                                  std::optional<std::uint64_t> revision) {
  // Planners report "nothing to do" with an empty batch. It ends here, before a request is made.
  if (edits.empty()) return EditOutcome::unchanged();
  me::EditRequest request;
  // A caller that planned against a snapshot passes that snapshot's revision, so the request names
  // the document the edits were made for. Without one, the session's current revision is taken.
  request.expected_revision = revision.value_or(session.history.revision);
  request.edits = std::move(edits);
  request.undo_group_key = undo_key;
  auto committed = me::apply_edit_api(session, std::move(request));
  if (!committed) return EditOutcome::failed(committed.error().display());
  return EditOutcome::changed();
}

namespace {

// Plans against the session's current document (shared, not copied) and commits.
template <class Plan>
EditOutcome plan_and_commit(me::ProjectSession& session, UndoKey undo_key, Plan plan) {
  // Project and revision come from one snapshot, so the edits are committed under the revision
  // they were planned against. The setters below share this path: each wraps its planner, which
  // returns edits and changes nothing itself.
  const edit_support::DocumentSnapshot status = edit_support::document_snapshot(session);
  if (!status.project) return EditOutcome::unchanged();
  return commit_session_change(session, plan(*status.project), undo_key, status.revision);
}

// Delete and paste count what they did; an empty batch commits nothing and counts 0.
template <class Plan>
NoteCountOutcome count_and_commit(me::ProjectSession& session, std::size_t& count, Plan plan) {
  // The plan writes `count` through its reference while it runs, so the value is read after the
  // commit. Without a project the plan does not run and the count stays 0; a refused commit
  // returns its text in place of a count.
  EditOutcome outcome = plan_and_commit(session, std::nullopt, plan);
  if (outcome.kind == EditOutcome::Kind::Failed) return std::unexpected(std::move(outcome.text));
  return count;
}

}  // namespace

// ---- canvas edits ----

pitch_core::NoteEdit note_edit_or_default(const me::Clip& clip, pitch_core::NoteId note) {
  // Scans the list, which suits a single note. Batches use ClipIndex::edit_or_default, which gives
  // the same result from an index.
  for (const pitch_core::NoteEdit& e : clip.note_edits) {
    if (e.id == note) return e;
  }
  pitch_core::NoteEdit fresh;
  fresh.id = note;
  return fresh;
}

std::optional<me::ProjectEdit> pitch_target_edit(const me::Clip& clip, const me::ClipId& clip_id,
                                                 const me::ContourNote& note, float target) {
  // The distance still to go from the corrected pitch, which is added to the offset the note
  // already has. With a target of 62, a corrected pitch of 61.5 and a stored offset of 20, the new
  // offset is 20 + 50 = 70 cents, before the limit.
  const float cents = (target - note.corrected_pitch) * 100.0f;
  // A move too small to matter, or one that is not a finite number, gives no edit.
  if (!std::isfinite(cents) || std::fabs(cents) < kMinCents) return std::nullopt;
  pitch_core::NoteEdit edit = note_edit_or_default(clip, edit_support::note_id_of(note));
  edit.manual_cents = clamp_manual(edit.manual_cents + cents);
  return set_note_edit(std::move(edit), clip_id);
}

EditBatch canvas_edit_edits(const me::Project& project, const me::ClipId& clip, const ClipContour* contour,
                            const vpk::CanvasEdit& edit) {
  const NoteScope s(project, clip, contour);
  // Tested before the dispatch, because the planners that take the scope use its clip and contour
  // without asking again. Those that take the project and the ids build and test a scope of their
  // own.
  if (!s.ok()) return {};
  return std::visit(
      [&](const auto& record) -> EditBatch {
        using T = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<T, vpk::SetPitches>) {
          return set_pitches_edits(s, record);
        } else if constexpr (std::is_same_v<T, vpk::SetLaneValues>) {
          // The lane and retime planners are not given the record's commit flag, so it is tested
          // here. The pitch, drawing and warp planners test theirs themselves.
          if (!record.commit) return {};
          return lane_values_edits(project, clip, contour, record.lane, record.values);
        } else if constexpr (std::is_same_v<T, vpk::SnapToScale>) {
          return snap_edits(s, record.keys);
        } else if constexpr (std::is_same_v<T, vpk::ResetNotes>) {
          return reset_notes_edits(s, record.keys);
        } else if constexpr (std::is_same_v<T, vpk::DeleteNotes>) {
          return delete_edits(project, clip, contour, record.keys);
        } else if constexpr (std::is_same_v<T, vpk::DrawPitch>) {
          return draw_pitch_edits(s, record);
        } else if constexpr (std::is_same_v<T, vpk::SplitNote>) {
          return split_edits(s, record);
        } else if constexpr (std::is_same_v<T, vpk::MergeNotes>) {
          return merge_edits(s, record);
        } else if constexpr (std::is_same_v<T, vpk::RetimeNote>) {
          if (!record.commit) return {};
          return retime_note_edits(project, clip, contour,
                                   retime_request(record, edit_support::clip_start_seconds(project, s.clip())));
        } else if constexpr (std::is_same_v<T, vpk::MoveWarpMarker>) {
          return warp_marker_edits(s, record);
        } else {
          // A record type without a branch above yields no edits and no compile error, so a new
          // type that should change the project needs its own branch.
          return {};
        }
      },
      edit);
}

EditOutcome apply_canvas_edit(me::ProjectSession& session, const me::ClipId& clip, const ClipContour* contour,
                              const vpk::CanvasEdit& edit) {
  return plan_and_commit(session, std::nullopt,
                         [&](const me::Project& p) { return canvas_edit_edits(p, clip, contour, edit); });
}

// ---- lanes and faders ----

EditBatch lane_values_edits(const me::Project& project, const me::ClipId& clip, const ClipContour* contour,
                            vpk::LaneKind lane, std::span<const vpk::KeyValue> items) {
  return lane_batch(NoteScope(project, clip, contour), lane, items.size(),
                    [&](std::size_t n) { return std::pair{items[n].key, items[n].value}; });
}

EditOutcome apply_lane_values(me::ProjectSession& session, const me::ClipId& clip, const ClipContour* contour,
                              vpk::LaneKind lane, std::span<const vpk::KeyValue> items, UndoKey undo_key) {
  return plan_and_commit(session, undo_key,
                         [&](const me::Project& p) { return lane_values_edits(p, clip, contour, lane, items); });
}

EditOutcome apply_lane_action(me::ProjectSession& session, const me::ClipId& clip, const ClipContour* contour,
                              const AppAction::SetLaneValue& action) {
  // An uncommitted value leaves the project alone, by the same rule as for lane records in
  // canvas_edit_edits.
  if (!action.commit) return EditOutcome::unchanged();
  return apply_lane_values(session, clip, contour, action.lane, action.values, std::nullopt);
}

EditOutcome apply_lane_value_to_notes(me::ProjectSession& session, const me::ClipId& clip,
                                      const ClipContour* contour,
                                      std::span<const vpk::BlobKey> keys, float value,
                                      vpk::LaneKind lane, UndoKey undo_key) {
  // The notes share one lane value, yet what is stored can differ: a gain value of 0 on notes with
  // level offsets of -5 and 2 dB stores +5 and -2.
  return plan_and_commit(session, undo_key, [&](const me::Project& p) {
    return lane_batch(NoteScope(p, clip, contour), lane, keys.size(),
                      [&](std::size_t n) { return std::pair{keys[n], value}; });
  });
}

// Sets one stored setting of one note. Unlike a lane value, the fader's value is the stored one
// itself: neither the global formant shift nor the note's level offset is taken off it. A missing
// note or a value that is not a number gives no edits.
EditBatch note_fader_edits(const me::Project& project, const me::ClipId& clip,
                           const ClipContour* contour, vpk::BlobKey key, NoteFader fader,
                           float value) {
  EditBatch batch;
  const NoteScope s(project, clip, contour);
  if (!s.ok()) return batch;
  auto i = edit_support::find_contour_note(*contour, key);
  if (!i) return batch;
  const pitch_core::NoteId id = edit_support::note_id_of(contour->notes[*i]);
  if (fader == NoteFader::Formant) {
    const float v = pcm_core::ordered_clamp(value, -12.0f, 12.0f);
    if (!std::isfinite(v)) return batch;
    if (std::fabs(v) >= kFormantFloor) {
      batch.push_back(set_formant(id, v, clip));
    } else if (ClipIndex(s.clip()).has_formant(id)) {
      batch.push_back(remove_formant(id, clip));
    }
    return batch;
  }
  // The std::clamp calls below would pass a NaN on into the project.
  if (!std::isfinite(value)) return batch;
  pitch_core::NoteEdit edit = note_edit_or_default(s.clip(), id);
  switch (fader) {
    case NoteFader::PitchOffset: edit.manual_cents = clamp_manual(value); break;
    case NoteFader::Gain: edit.gain_db = std::clamp(value, -24.0f, 12.0f); break;
    case NoteFader::VibratoKeep: edit.parameters.vibrato_preserve = std::clamp(value, 0.0f, 2.0f); break;
    case NoteFader::Drift: edit.parameters.drift = std::clamp(value, 0.0f, 1.0f); break;
    case NoteFader::Formant: break;
  }
  batch.push_back(set_note_edit(std::move(edit), clip));
  return batch;
}

namespace {
// The common path of the five setters that follow. The caller's undo key goes into the request as
// its group key, unlike the actions further down, which pass none.
EditOutcome fader(me::ProjectSession& session, const me::ClipId& clip, const ClipContour* contour,
                  vpk::BlobKey key, UndoKey undo_key, NoteFader which, float value) {
  return plan_and_commit(session, undo_key, [&](const me::Project& p) {
    return note_fader_edits(p, clip, contour, key, which, value);
  });
}
}  // namespace

// The value, in cents, replaces the note's manual offset, while nudge_notes_pitch adds to it.
EditOutcome set_note_pitch_offset(me::ProjectSession& session, const me::ClipId& clip,
                                  const ClipContour* contour, vpk::BlobKey key, UndoKey undo_key,
                                  float value) {
  return fader(session, clip, contour, key, undo_key, NoteFader::PitchOffset, value);
}
EditOutcome set_note_gain(me::ProjectSession& session, const me::ClipId& clip,
                          const ClipContour* contour, vpk::BlobKey key, UndoKey undo_key,
                          float value) {
  return fader(session, clip, contour, key, undo_key, NoteFader::Gain, value);
}
EditOutcome set_note_vibrato_keep(me::ProjectSession& session, const me::ClipId& clip,
                                  const ClipContour* contour, vpk::BlobKey key, UndoKey undo_key,
                                  float value) {
  return fader(session, clip, contour, key, undo_key, NoteFader::VibratoKeep, value);
}
EditOutcome set_note_drift(me::ProjectSession& session, const me::ClipId& clip,
                           const ClipContour* contour, vpk::BlobKey key, UndoKey undo_key,
                           float value) {
  return fader(session, clip, contour, key, undo_key, NoteFader::Drift, value);
}
EditOutcome set_note_formant(me::ProjectSession& session, const me::ClipId& clip,
                             const ClipContour* contour, vpk::BlobKey key, UndoKey undo_key,
                             float value) {
  return fader(session, clip, contour, key, undo_key, NoteFader::Formant, value);
}

// ---- note actions ----

EditBatch nudge_edits(const me::Project& project, const me::ClipId& clip,
                      const ClipContour* contour, std::span<const vpk::BlobKey> keys,
                      float delta_cents) {
  EditBatch batch;
  const NoteScope s(project, clip, contour);
  if (!s.ok() || keys.empty() || !std::isfinite(delta_cents) || std::fabs(delta_cents) < kMinCents) return batch;
  const edit_support::KeyIndex notes = edit_support::contour_index(*contour);
  const ClipIndex index(s.clip());
  for (vpk::BlobKey key : keys) {
    auto i = notes.find(key);
    if (!i) continue;
    pitch_core::NoteEdit edit = index.edit_or_default(edit_support::note_id_of(contour->notes[*i]));
    // The limit applies to each note by itself, so notes already near it move less than the rest,
    // and the distances within the selection can shrink there.
    edit.manual_cents = clamp_manual(edit.manual_cents + delta_cents);
    batch.push_back(set_note_edit(std::move(edit), clip));
  }
  return batch;
}

EditOutcome nudge_notes_pitch(me::ProjectSession& session, const me::ClipId& clip,
                              const ClipContour* contour, std::span<const vpk::BlobKey> keys,
                              float delta_cents) {
  return plan_and_commit(session, std::nullopt,
                         [&](const me::Project& p) { return nudge_edits(p, clip, contour, keys, delta_cents); });
}

// Clears one setting on the given notes. The kinds are 0 for pitch, 1 for gain, 2 for formant, 3
// for vibrato and 4 for drift; anything above kLastResetKind gives no edits.
EditBatch reset_setting_edits(const me::Project& project, const me::ClipId& clip,
                              const ClipContour* contour, std::span<const vpk::BlobKey> keys,
                              std::uint8_t kind) {
  EditBatch batch;
  const NoteScope s(project, clip, contour);
  if (!s.ok() || kind > kLastResetKind) return batch;
  const edit_support::KeyIndex notes = edit_support::contour_index(*contour);
  const ClipIndex index(s.clip());
  for (vpk::BlobKey key : keys) {
    auto i = notes.find(key);
    if (!i) continue;
    const pitch_core::NoteId id = edit_support::note_id_of(contour->notes[*i]);
    // Formants have their own list, and a note can have one without having an edit. This must
    // therefore come before the lookup below, which skips notes without an edit.
    if (kind == 2) {
      if (index.has_formant(id)) batch.push_back(remove_formant(id, clip));
      continue;
    }
    const pitch_core::NoteEdit* current = index.edit(id);
    if (!current) continue;
    pitch_core::NoteEdit edit = *current;
    switch (kind) {
      case 0:
        // Runs just when the note has a target or a noticeable offset. A note with neither keeps
        // its centre, flex and humanize values.
        if (edit.target || std::fabs(edit.manual_cents) > 0.01f) {
          edit.target.reset();
          edit.manual_cents = 0.0f;
          // The full pull a snap gave the note goes with its target.
          edit.parameters.center.reset();
          edit.parameters.flex_cents.reset();
          edit.parameters.humanize.reset();
        }
        break;
      case 1:
        if (std::fabs(edit.gain_db) > 0.01f) edit.gain_db = 0.0f;
        break;
      case 3: edit.parameters.vibrato_preserve.reset(); break;
      case 4: edit.parameters.drift.reset(); break;
      default: break;
    }
    // Comparing with the stored edit keeps notes whose setting was already clear out of the batch,
    // so a reset that changes nothing commits nothing.
    if (!(edit == *current)) batch.push_back(set_note_edit(std::move(edit), clip));
  }
  return batch;
}

EditOutcome reset_note_setting(me::ProjectSession& session, const me::ClipId& clip,
                               const ClipContour* contour, std::span<const vpk::BlobKey> keys,
                               std::uint8_t kind) {
  return plan_and_commit(session, std::nullopt,
                         [&](const me::Project& p) { return reset_setting_edits(p, clip, contour, keys, kind); });
}

EditBatch delete_edits(const me::Project& project, const me::ClipId& clip,
                       const ClipContour* contour, std::span<const vpk::BlobKey> keys) {
  EditBatch batch;
  const NoteScope s(project, clip, contour);
  if (!s.ok()) return batch;
  const edit_support::KeyIndex notes = edit_support::contour_index(*contour);
  for (vpk::BlobKey key : keys) {
    // Keys without a note in the contour are passed over and so are not counted by
    // delete_notes_edit.
    if (auto i = notes.find(key)) {
      batch.push_back(
          me::edit::EditNotes{me::RemoveNote{edit_support::note_id_of(contour->notes[*i])}, clip});
    }
  }
  return batch;
}

NoteCountOutcome delete_notes_edit(me::ProjectSession& session, const me::ClipId& clip,
                                   const ClipContour* contour, std::span<const vpk::BlobKey> keys) {
  std::size_t count = 0;
  return count_and_commit(session, count, [&](const me::Project& p) {
    EditBatch batch = delete_edits(p, clip, contour, keys);
    // Each note found adds exactly one edit here, so the batch size is the number of notes.
    count = batch.size();
    return batch;
  });
}

// Merges each run of neighbouring selected notes into one, walking the contour in its order. The
// first note of a run is the anchor and the later ones are merged into it, which relies on the
// merged note keeping the anchor's id. Of notes 1 to 5 with 1, 2, 3 and 5 selected, 2 and then 3
// merge into 1, and 5 stays as it is.
EditBatch glue_edits(const me::Project& project, const me::ClipId& clip, const ClipContour* contour,
                     const vpk::Selection& selection) {
  EditBatch batch;
  const NoteScope s(project, clip, contour);
  if (!s.ok()) return batch;
  std::optional<pitch_core::NoteId> anchor;
  for (const me::ContourNote& note : contour->notes) {
    if (!selection.contains(note.id)) {
      // An unselected note ends the run, so notes on either side of it are not joined across it.
      anchor.reset();
    } else if (!anchor) {
      anchor = edit_support::note_id_of(note);
    } else {
      batch.push_back(
          me::edit::EditNotes{me::MergeNotes{*anchor, edit_support::note_id_of(note)}, clip});
    }
  }
  return batch;
}

EditOutcome glue_selected_notes(me::ProjectSession& session, const me::ClipId& clip, const ClipContour* contour,
                                const vpk::Selection& selection) {
  return plan_and_commit(session, std::nullopt,
                         [&](const me::Project& p) { return glue_edits(p, clip, contour, selection); });
}

std::optional<std::vector<CopiedNoteSettings>> collect_note_settings(const me::Project& project,
                                                                     const me::ClipId& clip,
                                                                     const ClipContour* contour,
                                                                     const vpk::Selection& selection) {
  const NoteScope s(project, clip, contour);
  if (!s.ok()) return std::nullopt;
  const ClipIndex index(s.clip());
  std::vector<CopiedNoteSettings> items;
  for (const me::ContourNote& note : contour->notes) {
    if (!selection.contains(note.id)) continue;
    const pitch_core::NoteId id = edit_support::note_id_of(note);
    // A selected note without an edit is copied too, with default values, so pasting it sets those
    // on the target.
    const pitch_core::NoteEdit edit = index.edit_or_default(id);
    CopiedNoteSettings item;
    const double length = static_cast<double>(note.end_frame > note.start_frame ? note.end_frame - note.start_frame : 0);
    for (const pitch_core::DrawnPoint& p : edit.curve) {
      const double from_start =
          static_cast<double>(p.position > note.start_frame ? p.position - note.start_frame : 0);
      // Curve points are kept as fractions of the note, so they fit a note of another length when
      // pasted. In a note from 1000 to 1400, a point at 1100 becomes 0.25. Points outside the note
      // are pulled in, and a length of 0 does not divide by zero.
      const double fraction = std::clamp(from_start / std::max(length, 1.0), 0.0, 0.999);
      item.curve.push_back({static_cast<float>(fraction), p.offset_cents});
    }
    for (const me::NoteFormant& f : s.clip().note_formants) {
      if (f.note == id) {
        // Stays empty when the note has no formant, which paste_edits takes as an order to remove
        // the target's.
        item.formant = f.settings.shift_semitones;
        break;
      }
    }
    // The snap target and the parameters a snap sets along with it are not among the copied
    // settings.
    item.vibrato_preserve = edit.parameters.vibrato_preserve;
    item.drift = edit.parameters.drift;
    item.fine_cents = edit.parameters.fine_cents;
    item.manual_cents = edit.manual_cents;
    item.gain_db = edit.gain_db;
    items.push_back(std::move(item));
  }
  // Nothing selected gives no value, not an empty list, just like a missing clip or contour.
  if (items.empty()) return std::nullopt;
  return items;
}

EditBatch paste_edits(const me::Project& project, const me::ClipId& clip, const ClipContour* contour,
                      const vpk::Selection& selection, std::span<const CopiedNoteSettings> clipboard) {
  EditBatch batch;
  const NoteScope s(project, clip, contour);
  if (!s.ok() || clipboard.empty() || selection.empty()) return batch;
  const ClipIndex index(s.clip());
  std::size_t n = 0;
  for (const me::ContourNote& note : contour->notes) {
    if (!selection.contains(note.id)) continue;
    // The copied notes are dealt out in contour order and start over when they run out: two copied
    // notes on five selected ones go 0, 1, 0, 1, 0. The counter moves on selected notes alone.
    const CopiedNoteSettings& item = clipboard[n++ % clipboard.size()];
    const pitch_core::NoteId id = edit_support::note_id_of(note);
    // Starts from the note's own edit, so what the clipboard does not carry, such as a snap
    // target, survives the paste.
    pitch_core::NoteEdit edit = index.edit_or_default(id);
    edit.manual_cents =
        pcm_core::ordered_clamp(item.manual_cents, -kManualCentsLimit, kManualCentsLimit);
    edit.gain_db = pcm_core::ordered_clamp(item.gain_db, -24.0f, 12.0f);
    edit.parameters.vibrato_preserve = item.vibrato_preserve;
    edit.parameters.drift = item.drift;
    edit.parameters.fine_cents = item.fine_cents;
    edit.curve = me::place_carried_curve(item.curve, note.start_frame, note.end_frame);
    batch.push_back(set_note_edit(std::move(edit), clip));
    // The note ends up with the copied formant or with none. A copied note without one, or with
    // one below the floor, takes the target's away; if the target has none either, no edit is
    // needed.
    const bool has = index.has_formant(id);
    if (item.formant) {
      const float shift = pcm_core::ordered_clamp(*item.formant, -12.0f, 12.0f);
      if (std::fabs(shift) >= kFormantFloor) {
        batch.push_back(set_formant(id, shift, clip));
      } else if (has) {
        batch.push_back(remove_formant(id, clip));
      }
    } else if (has) {
      batch.push_back(remove_formant(id, clip));
    }
  }
  return batch;
}

NoteCountOutcome paste_note_settings_onto(me::ProjectSession& session, const me::ClipId& clip,
                                          const ClipContour* contour, const vpk::Selection& selection,
                                          std::span<const CopiedNoteSettings> clipboard) {
  std::size_t count = 0;
  return count_and_commit(session, count, [&](const me::Project& p) {
    EditBatch batch = paste_edits(p, clip, contour, selection, clipboard);
    if (!batch.empty()) {
      // Counts notes instead of edits, because a pasted note can add two: its note edit and its
      // formant.
      for (const me::ContourNote& note : contour->notes) if (selection.contains(note.id)) ++count;
    }
    return batch;
  });
}

// ---- track, scale and voices ----

EditBatch track_mix_edits(const me::Project& project, const me::TrackId& track, float gain_db, float pan) {
  EditBatch batch;
  for (const me::Track& t : project.tracks) {
    if (t.id != track) continue;
    // The edit carries the whole mix, so the track's current mute and solo go along unchanged. A
    // track id that is not in the project leaves the batch empty.
    batch.push_back(me::edit::SetTrackMix{track, pcm_core::ordered_clamp(gain_db, -60.0f, 24.0f),
                                          pcm_core::ordered_clamp(pan, -1.0f, 1.0f), t.mute,
                                          t.solo});
    break;
  }
  return batch;
}

EditOutcome set_track_mix(me::ProjectSession& session, const me::TrackId& track, float gain_db, float pan) {
  return plan_and_commit(session, std::nullopt,
                         [&](const me::Project& p) { return track_mix_edits(p, track, gain_db, pan); });
}

EditBatch project_scale_edits(const me::Project& project, const me::ClipId& clip, std::uint8_t tonic,
                              std::uint16_t kind, std::uint16_t custom_mask) {
  const me::ClipOnTrack ref = me::find_clip_on_track(project, clip);
  // Also protects scale_of, which casts the kind without a check.
  if (!ref.clip || kind > kLastScaleKind) return {};
  // Kind 0 takes the default scale and caps the shift at 0.55 semitones. It sets the tuning alone:
  // diatonic voices keep the scale they follow, while the other kinds move them to the new one.
  if (kind == 0) {
    me::TuningSettings tuning = project.tuning;
    harmony_core::TargetRules rules = harmony_core::target_rules_for_scale(harmony_core::Scale{});
    rules.max_shift_semitones = 0.55;
    tuning.rules = rules;
    EditBatch batch;
    batch.push_back(me::edit::SetTuning{std::move(tuning)});
    return batch;
  }
  return tuning_with_scale(project, ref, clip, scale_of(tonic, kind, custom_mask), true);
}

EditOutcome set_project_scale(me::ProjectSession& session, const me::ClipId& clip, std::uint8_t tonic,
                              std::uint16_t kind, std::uint16_t custom_mask) {
  return plan_and_commit(session, std::nullopt, [&](const me::Project& p) {
    return project_scale_edits(p, clip, tonic, kind, custom_mask);
  });
}

// Adds or removes one pitch class and stores the result as a custom scale on the same tonic, even
// if a named scale has the same notes. Diatonic voices follow.
EditBatch toggle_pitch_class_edits(const me::Project& project, const me::ClipId& clip, std::uint8_t pitch_class) {
  const me::ClipOnTrack ref = me::find_clip_on_track(project, clip);
  if (!ref.clip) return {};
  const harmony_core::Scale current = project.tuning.rules ? project.tuning.rules->scale : harmony_core::Scale{};
  const unsigned tonic = harmony_core::pitch_class_index(current.tonic);
  const unsigned flipped = pitch_class % 12u;
  std::uint16_t mask = 0;
  for (unsigned i = 0; i < 12; ++i) {
    // Bit i stands for the class i semitones above the tonic, not for class i. With tonic 2, class
    // 4 is bit 2.
    const unsigned pc = (i + tonic) % 12;
    const bool in_scale = harmony_core::scale_contains(current, harmony_core::pitch_class_from_index(pc));
    // The comparison works as an exclusive or: a class keeps its state unless it is the flipped
    // one, which gets the opposite.
    if (in_scale != (pc == flipped)) mask = static_cast<std::uint16_t>(mask | (1u << i));
  }
  // Reached when the last remaining note is switched off; a scale needs at least one.
  if (mask == 0) mask = 1;  // the tonic alone
  return tuning_with_scale(project, ref, clip, harmony_core::Scale::custom(current.tonic, mask), true);
}

EditOutcome toggle_scale_pitch_class(me::ProjectSession& session, const me::ClipId& clip, std::uint8_t pitch_class) {
  return plan_and_commit(session, std::nullopt,
                         [&](const me::Project& p) { return toggle_pitch_class_edits(p, clip, pitch_class); });
}

EditBatch detected_key_edits(const me::Project& project, const me::ClipId& clip, const ClipContour* contour) {
  const NoteScope s(project, clip, contour);
  if (!s.ok()) return {};
  std::optional<me::ContourKeyCandidate> key = contour->key.best;
  // Without a clear best key the first candidate is taken. With no candidates at all the project
  // is left as it is.
  if (!key && !contour->key.candidates.empty()) key = contour->key.candidates.front();
  if (!key) return {};
  // These numbers are cast to ScaleKind in scale_of, so they must stay in step with that enum's
  // values for minor and major.
  const std::uint16_t kind = key->mode == harmony_core::KeyMode::Minor ? 2 : 1;
  return project_scale_edits(project, clip, key->tonic, kind, 0);
}

EditOutcome apply_detected_key(me::ProjectSession& session, const me::ClipId& clip, const ClipContour* contour) {
  return plan_and_commit(session, std::nullopt,
                         [&](const me::Project& p) { return detected_key_edits(p, clip, contour); });
}

EditBatch harmony_recipe_edits(const me::Project& project, const me::ClipId& clip, std::uint8_t recipe,
                               const ClipContour* contour) {
  const me::ClipOnTrack ref = me::find_clip_on_track(project, clip);
  const std::span<const RecipeVoice> recipe_list = recipe_voices(recipe);
  if (!ref.clip || recipe_list.empty()) return {};
  // The jitter below is counted in frames of the clip's own audio, so the asset's rate is wanted.
  // The render rate serves when the asset is not in the list.
  std::uint32_t rate = project.render.sample_rate;
  for (const me::AudioAsset& a : project.assets) {
    if (a.id == ref.clip->asset) rate = a.sample_rate;
  }
  // C major is the last resort. A project scale other than chromatic comes first, as diatonic
  // steps need a scale with degrees to follow; then the detected key, from its best or first
  // candidate.
  harmony_core::Scale scale = harmony_core::Scale::of(harmony_core::PitchClass::C, harmony_core::ScaleKind::Major);
  if (project.tuning.rules && project.tuning.rules->scale.kind != harmony_core::ScaleKind::Chromatic) {
    scale = project.tuning.rules->scale;
  } else if (contour != nullptr) {
    std::optional<me::ContourKeyCandidate> key = contour->key.best;
    if (!key && !contour->key.candidates.empty()) key = contour->key.candidates.front();
    if (key) {
      scale = harmony_core::Scale::of(harmony_core::pitch_class_from_index(key->tonic),
                                      key->mode == harmony_core::KeyMode::Minor ? harmony_core::ScaleKind::Minor
                                                                                : harmony_core::ScaleKind::Major);
    }
  }
  pitch_core::AssetUuid asset;
  asset.bytes = ref.clip->asset.uuid.bytes;

  // SetVoices replaces the list, so the recipe is appended to a copy of the clip's present voices.
  // Using a recipe twice adds its voices twice.
  std::vector<pitch_core::VoiceSpec> voices = ref.clip->voices;
  // Taken in one call for the whole recipe, before voices are appended, so the new ids differ from
  // the existing ones and from each other.
  const std::vector<std::uint64_t> ids = new_voice_ids(voices, recipe_list.size());
  for (std::size_t n = 0; n < recipe_list.size(); ++n) {
    const RecipeVoice& r = recipe_list[n];
    pitch_core::VoiceSpec v;
    v.id = ids[n];
    v.asset = asset;
    if (r.degrees != 0) {
      v.mode = pitch_core::DiatonicHarmony{scale, r.degrees};
    } else {
      v.mode = pitch_core::DoubleTrack{};
    }
    // A recipe voice starts with its lead: a whole-voice delay would lay every note late and
    // make the stems, the mix and playback outlast the take. The per-note timing jitter
    // keeps the voice from sounding mechanical.
    v.settings.offset_frames = 0;
    // 9 ms in frames, rounded down: 432 at 48000 and 396 at 44100. The 64-bit factor keeps the
    // product from wrapping in 32 bits.
    v.settings.timing_jitter_frames = static_cast<std::uint32_t>(rate * std::uint64_t{9} / 1000);
    v.settings.fine_cents = -6.0f;
    v.settings.pitch_jitter_cents = 5.0f;
    // The seed follows from the id, so voices with different ids get different jitter and a voice
    // keeps its own as long as its id stays. Id 1 gives 17 x 2 = 34.
    v.settings.seed = 17u * (v.id + 1u);  // wraps like the u64 it is
    v.settings.formant_semitones = r.formant;
    v.settings.mix.gain = r.mix;
    v.settings.mix.pan = r.pan;
    voices.push_back(std::move(v));
  }
  EditBatch batch;
  batch.push_back(me::edit::SetVoices{std::move(voices), clip});
  return batch;
}

EditOutcome add_harmony_recipe(me::ProjectSession& session, const me::ClipId& clip, std::uint8_t recipe,
                               const ClipContour* contour) {
  return plan_and_commit(session, std::nullopt,
                         [&](const me::Project& p) { return harmony_recipe_edits(p, clip, recipe, contour); });
}

}  // namespace merrow
