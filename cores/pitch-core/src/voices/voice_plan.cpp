/*
 * Turns a voice specification and a lead melody into a VoicePlan with targets, a pitch curve, a
 * timing map and, for some voices, guide spans. plan_voice checks its inputs, picks targets by
 * harmony mode, varies them, turns them into note edits, computes the curve from those edits and
 * then builds the timing map, stopping at the first error. The random parts come from
 * voice_variation, which keeps no state, so the same voice id, seed, note and tag give the same
 * value in every call.
 */
#include "pitch-core/voices/voice_plan.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "harmony_pitch.hpp"
#include "pcm-core/numeric.hpp"
#include "pitch-core/contour/cents.hpp"
#include "pitch-core/correction/corrected_pitch_curve.hpp"
#include "pitch-core/correction/correction.hpp"

namespace pitch_core {
namespace {

constexpr std::uint64_t kDrawTag = 0x44524157ULL;  // "DRAW": the second draw of a pair
constexpr double kMaxNoteOffsetCents = 4800.0;

// One uniform draw in [0, 1): the seed, note and stream key mixed, then the SplitMix64
// finaliser, keeping the top 53 bits.
double uniform_draw(std::uint64_t a, std::uint64_t b, std::uint64_t c) noexcept {
  // The three inputs enter plain, rotated and multiplied, so equal values in two of them do not
  // simply cancel in the XOR. The unsigned product wraps on overflow, which is well defined.
  std::uint64_t x = a ^ std::rotl(c, 23) ^ (b * 0x9E3779B97F4A7C15ULL);
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  x ^= x >> 31;
  // The shift leaves 53 bits, as many as a double's significand holds, so the conversion is exact
  // and the largest result is 1 - 2^-53, still below 1.
  return static_cast<double>(x >> 11) * 0x1p-53;
}

std::expected<std::vector<HarmonyTarget>, HarmonyError> targets_of_mode(const VoiceMode& mode,
                                                                        const NoteSequence& lead,
                                                                        double concert_pitch_hz) {
  if (const auto* chord = std::get_if<ChordHarmony>(&mode)) {
    return chord_guide_targets(lead, chord->progression, chord->preferred_semitones,
                               concert_pitch_hz);
  }
  if (const auto* midi = std::get_if<MidiHarmony>(&mode)) {
    return midi_guide_targets(lead, midi->notes, concert_pitch_hz);
  }
  if (const auto* contrary = std::get_if<ContraryHarmony>(&mode)) {
    return contrary_targets(lead.notes, contrary->scale, contrary->pivot, concert_pitch_hz);
  }
  // The remaining modes give one target per note, over the note's full range and in lead order,
  // which voice_correction_set relies on when it walks both lists together.
  std::vector<HarmonyTarget> out;
  out.reserve(lead.notes.size());
  for (const Note& note : lead.notes) {
    const auto hz = harmony_target_hz(note, mode, concert_pitch_hz);
    if (!hz) return std::unexpected(hz.error());
    out.push_back({note.id, note.range.start, note.range.end, *hz});
  }
  return out;
}

// Detune and random pitch variation of every target, in place.
std::expected<void, HarmonyError> apply_variation(std::vector<HarmonyTarget>& targets,
                                                  const VoiceSpec& voice,
                                                  const sync_core::CancelToken& cancel) {
  const VoiceSettings& s = voice.settings;
  for (HarmonyTarget& target : targets) {
    if (sync_core::is_cancelled(cancel)) return std::unexpected(HarmonyError::cancelled());
    // The draw depends on the note and not on the target, so several targets of one note move by
    // the same amount and keep the intervals between them.
    const double r = voice_variation(voice.id, s.seed, target.note, kVariationPitchTag);
    // r lies in [-1, 1), so the jitter moves a target by at most pitch_jitter_cents either way
    // around the fixed detune. With r = 0.5, a jitter of 20 and a detune of 5, the target moves by
    // 15 cents, a factor of 2^(15/1200).
    const double cents =
        r * static_cast<double>(s.pitch_jitter_cents) + static_cast<double>(s.fine_cents);
    const auto hz = pcm_core::hz_as_f32(static_cast<double>(target.hz) * std::exp2(cents / 1200.0));
    if (!hz) return std::unexpected(HarmonyError::no_eligible_target(target.note));
    target.hz = *hz;
  }
  return {};
}

// The voice's constant transposition and detune, applied once through the base parameters.
CorrectionParams voice_base_params(std::int8_t semitones, float fine_cents) {
  CorrectionParams p;
  p.center = 1.0f;
  p.modulation = 1.0f;
  p.drift = 0.0f;
  p.shift_semitones = static_cast<float>(semitones);
  p.fine_cents = fine_cents;
  p.retune_ms = 0.0f;
  p.humanize = 0.0f;
  p.flex_cents = 0.0f;
  p.vibrato_depth_cents = 0.0f;
  p.vibrato_rate_hz = 0.0f;
  p.vibrato_preserve = 1.0f;
  p.vibrato_onset_ms = 0.0f;
  p.transition_ms = 0.0f;
  p.tilt_cents = 0.0f;
  p.offset_cents = 0.0f;
  p.scale = 1.0f;
  // The same figure as kMaxNoteOffsetCents, beyond which note_edit_for refuses an offset; a change
  // to one bears on the other.
  p.limit_cents = 4800.0f;
  p.leveling = 0.0f;
  return p;
}

double cents_from_centre(float hz, float centre) {
  return cents_between(static_cast<double>(hz), static_cast<double>(centre));
}

// The edit that moves one lead note onto its targets, if it needs one. `shift_cents` is the
// part the base parameters already apply.
std::expected<std::optional<NoteEdit>, HarmonyError> note_edit_for(
    const Note& note, std::span<const HarmonyTarget> targets, double shift_cents) {
  // Every target is tested before any edit is built, so one that lies too far from the note's
  // centre fails the whole voice.
  for (const HarmonyTarget& t : targets) {
    if (std::fabs(cents_from_centre(t.hz, note.center)) > kMaxNoteOffsetCents) {
      return std::unexpected(HarmonyError::no_eligible_target(note.id));
    }
  }
  // A note without targets gets no edit and is left to the base parameters.
  if (targets.empty()) return std::optional<NoteEdit>{};
  if (targets.size() == 1 && targets[0].start == note.range.start &&
      targets[0].end == note.range.end) {
    // The base parameters add shift_cents on top of the edit, so it is divided out here. With a
    // shift of 1200 cents and a target of 880 Hz, the edit aims at 880 * 2^-1 = 440 Hz.
    const auto h =
        pcm_core::hz_as_f32(static_cast<double>(targets[0].hz) * std::exp2(-shift_cents / 1200.0));
    if (!h) return std::unexpected(HarmonyError::no_eligible_target(note.id));
    // If the target equals the centre once the shift is out, the base parameters already reach it
    // and an edit would add nothing.
    if (*h == note.center) return std::optional<NoteEdit>{};
    NoteEdit edit;
    edit.id = note.id;
    edit.target = NoteTarget::tune(*h);
    return std::optional<NoteEdit>{std::move(edit)};
  }
  // Several targets, or one covering part of the note: flat drawn steps over the target
  // spans, in cents from the note's centre.
  NoteEdit edit;
  edit.id = note.id;
  edit.curve.reserve(targets.size() * 2);
  for (const HarmonyTarget& t : targets) {
    // For a centre of 220 Hz, a target of 440 Hz and a detune of 20 cents, the step is 1200 - 20 =
    // 1180 cents.
    const double g = cents_from_centre(t.hz, note.center) - shift_cents;
    // Taking out the shift can push an offset that passed the first test over the limit: 4750
    // cents with a detune of -100 becomes 4850.
    if (std::fabs(g) > kMaxNoteOffsetCents) {
      return std::unexpected(HarmonyError::no_eligible_target(note.id));
    }
    const auto offset = static_cast<float>(g);
    edit.curve.push_back({t.start, offset});
    // The step is held flat by a point on its first and its last frame: a target over [100, 200)
    // gets points at 100 and 199. A target of one frame would repeat its only point, so it gets
    // just one.
    if (t.end - t.start >= 2) edit.curve.push_back({t.end - 1, offset});
  }
  return std::optional<NoteEdit>{std::move(edit)};
}

std::expected<CorrectionSet, HarmonyError> voice_correction_set(
    const VoiceSpec& voice, const NoteSequence& lead, std::span<const HarmonyTarget> targets) {
  std::int8_t semitones = 0;
  // Only the fixed mode has one transposition for the whole voice. In the other modes this stays
  // zero and the note edits carry the interval.
  if (const auto* fixed = std::get_if<FixedHarmony>(&voice.mode)) semitones = fixed->semitones;
  // The detune is in the targets already, from apply_variation, and goes into the base parameters
  // as well. Subtracting this sum in the edits keeps it from counting twice.
  const double shift_cents =
      static_cast<double>(semitones) * 100.0 + static_cast<double>(voice.settings.fine_cents);

  CorrectionSet set;
  set.base = voice_base_params(semitones, voice.settings.fine_cents);
  // One pass over both lists, so the targets must be grouped by note and follow the order of the
  // lead. A target whose note does not come up again would hold `next` in place, and the notes
  // after it would get no edits.
  std::size_t next = 0;
  for (const Note& note : lead.notes) {
    std::size_t end = next;
    while (end < targets.size() && targets[end].note == note.id) ++end;
    auto edit = note_edit_for(note, targets.subspan(next, end - next), shift_cents);
    if (!edit) return std::unexpected(edit.error());
    if (*edit) set.note_edits.push_back(std::move(**edit));
    next = end;
  }
  return set;
}

std::expected<resample_core::TimeMap, HarmonyError> voice_timing_map(
    const VoiceSpec& voice, const NoteSequence& lead, const sync_core::CancelToken& cancel) {
  const std::uint64_t frames = lead.source_frames;
  const std::uint32_t jitter = voice.settings.timing_jitter_frames;
  if (jitter == 0 || frames == 0) return resample_core::time_map_identity(frames);

  std::vector<resample_core::WarpMarker> markers;
  markers.reserve(lead.notes.size() + 2);
  // The first and last markers are pinned to themselves, so moved notes never change the length of
  // the recording.
  markers.push_back({0, 0});
  std::uint64_t previous_start = 0;
  for (std::size_t i = 0; i < lead.notes.size(); ++i) {
    if (sync_core::is_cancelled(cancel)) return std::unexpected(HarmonyError::cancelled());
    const Note& note = lead.notes[i];
    const std::uint64_t start = note.range.start;
    // Frame 0 already has its pinned marker, and a note that starts there stays in place.
    if (start == 0) continue;
    const std::uint64_t next = i + 1 < lead.notes.size() ? lead.notes[i + 1].range.start : frames;
    // A quarter of the gap to either neighbour keeps the moved starts in order.
    std::uint64_t limit = std::min(next - start, start - previous_start) / 4;
    // For starts at 1000, 1400 and 3000 the middle note may move by min(1600, 400) / 4 = 100
    // frames, or less under a smaller jitter setting.
    limit = std::min<std::uint64_t>(limit, jitter);
    const double r = voice_variation(voice.id, voice.settings.seed, note.id, kVariationTimingTag);
    const auto offset =
        pcm_core::saturate_cast<std::int64_t>(std::round(r * static_cast<double>(limit)));
    // A 128-bit sum holds any 64-bit start plus any signed 64-bit offset, so the range test sees
    // the true value and not a wrapped one.
    const pcm_core::i128 moved = static_cast<pcm_core::i128>(start) + offset;
    if (moved < 0 ||
        moved > static_cast<pcm_core::i128>(std::numeric_limits<std::uint64_t>::max())) {
      return std::unexpected(HarmonyError::invalid(kTimingOffsetReason));
    }
    markers.push_back({start, static_cast<std::uint64_t>(moved)});
    // The unmoved start is kept, because the gaps are measured between notes as recorded.
    previous_start = start;
  }
  markers.push_back({frames, frames});
  auto map = resample_core::time_map_from_markers(std::move(markers));
  if (!map) return std::unexpected(HarmonyError::from_stretch(map.error()));
  return std::move(*map);
}

}  // namespace

double voice_variation(std::uint64_t voice_id, std::uint64_t seed, NoteId note,
                       std::uint64_t tag) noexcept {
  // The rotated voice id separates the voices, and the tag separates the pitch draw of a note from
  // its timing draw.
  const std::uint64_t key = tag ^ std::rotl(voice_id, 13);
  const double u1 = uniform_draw(seed, note.value, key);
  const double u2 = uniform_draw(seed, note.value, key ^ kDrawTag);
  // The sum of two uniform draws less one has a triangular distribution over [-1, 1), so small
  // variations are likelier than large ones. Draws of 0.7 and 0.5 give 0.2.
  return u1 + u2 - 1.0;
}

std::uint64_t voice_plan_size(const VoicePlan& plan) noexcept {
  using pcm_core::u128;
  // A fixed part plus a charge per element. Targets, curve points and guides count by capacity, so
  // reserved but unused room is included. The sum is kept in 128 bits, and a total too large for
  // 64 bits becomes the largest 64-bit value instead of wrapping.
  u128 total = 168;
  total += u128{32} * plan.targets.capacity();
  total += u128{16} * plan.curve.points.capacity();
  total += u128{16} * plan.timing.markers().size();
  if (plan.guides) total += u128{16} * plan.guides->capacity();
  return pcm_core::narrow_u128<std::uint64_t>(total).value_or(
      std::numeric_limits<std::uint64_t>::max());
}

std::expected<VoicePlan, HarmonyError> plan_voice(const VoiceSpec& voice, const NoteSequence& lead,
                                                  const PitchContour& lead_contour,
                                                  const sync_core::CancelToken& cancel,
                                                  double concert_pitch_hz) {
  if (sync_core::is_cancelled(cancel)) return std::unexpected(HarmonyError::cancelled());
  if (auto valid = validate_voice_spec(voice); !valid) return std::unexpected(valid.error());
  if (auto notes = validate_note_sequence(lead); !notes) {
    return std::unexpected(HarmonyError::from_notes(notes.error()));
  }
  // Note ranges and contour share one frame axis, so both the rate and the length have to agree.
  if (lead.rate != lead_contour.source_rate || lead.source_frames != lead_contour.source_frames) {
    return std::unexpected(HarmonyError::invalid(kLeadSourceMismatchReason));
  }

  auto targets = targets_of_mode(voice.mode, lead, concert_pitch_hz);
  if (!targets) return std::unexpected(targets.error());
  // The variation has to run before the correction set and the guides, since both are built from
  // the varied targets.
  if (auto varied = apply_variation(*targets, voice, cancel); !varied) {
    return std::unexpected(varied.error());
  }
  auto correction = voice_correction_set(voice, lead, *targets);
  if (!correction) return std::unexpected(correction.error());

  std::optional<std::vector<GuideSpan>> guides;
  // Only a MIDI voice gets guides, and render_voice_stem silences its audio outside them. In the
  // other modes the optional stays empty and no gate is applied.
  if (std::holds_alternative<MidiHarmony>(voice.mode)) guides = guide_spans(*targets);

  auto curve = corrected_pitch_curve(lead_contour, lead, {}, *correction, false, cancel);
  if (!curve) return std::unexpected(HarmonyError::from_correction(curve.error()));
  // The edits are only a means to the curve; release them before the timing work.
  correction = CorrectionSet{};

  auto timing = voice_timing_map(voice, lead, cancel);
  if (!timing) return std::unexpected(timing.error());

  const VoiceSettings& s = voice.settings;
  VoicePlan plan;
  plan.targets = std::move(*targets);
  plan.curve = std::move(*curve);
  plan.timing = std::move(*timing);
  plan.guides = std::move(guides);
  plan.offset_frames = s.offset_frames;
  plan.seed = s.seed;
  plan.fine_cents = s.fine_cents;
  plan.pitch_jitter_cents = s.pitch_jitter_cents;
  plan.timing_jitter_frames = s.timing_jitter_frames;
  plan.formant_semitones = s.formant_semitones;
  plan.mix = s.mix;
  plan.voice = voice.id;
  return plan;
}

}  // namespace pitch_core
