/*
 * Computes everything needed to draw one clip's pitch: key, detected and corrected curves, notes,
 * harmony voices, aligned reference and warp markers. render_contour first resolves correction
 * into a ClipPitch, then passes that and a shared ClipTimeline to one builder per layer. Positions
 * start as frames at the asset rate, go through the clip's time map and end as seconds shifted by
 * the clip's place in the project; frequencies end as MIDI note values. Failures and cancellation
 * abort the whole render, while a single item that cannot be placed or pitched is left out or
 * drawn unvoiced.
 */
#include "merrow-engine/service/render/contour.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fx-core/formant/formant_plan.hpp"
#include "harmony-core/midi.hpp"
#include "merrow-engine/document/key_evidence.hpp"
#include "merrow-engine/document/project_files_extents.hpp"
#include "merrow-engine/domain/engine_error.hpp"
#include "merrow-engine/domain/project_checks.hpp"
#include "merrow-engine/service/render/gain.hpp"
#include "merrow-engine/service/render/key_failure.hpp"
#include "merrow-engine/service/render/note_targets.hpp"
#include "pcm-core/numeric.hpp"
#include "pitch-core/contour/cents.hpp"
#include "pitch-core/voices/voice_plan.hpp"

namespace merrow_engine {

namespace {

float clamp01(float v) noexcept { return std::clamp(v, 0.0f, 1.0f); }

ContourKey contour_key(const harmony_core::KeyEstimate& estimate) {
  ContourKey key;
  key.confidence = estimate.confidence;
  for (const harmony_core::KeyCandidate& c : estimate.candidates) {
    key.candidates.push_back({harmony_core::pitch_class_index(c.tonic), c.mode, c.score});
  }
  // Without an estimated key, best is left unset while the confidence and candidates are still
  // reported.
  if (estimate.key) {
    ContourKeyCandidate best{harmony_core::pitch_class_index(estimate.key->tonic), estimate.key->mode,
                             estimate.best_score};
    key.best = best;
  }
  return key;
}

std::pair<std::vector<float>, float> confidence_envelope(float confidence) {
  const float a = std::clamp(confidence, 0.25f, 0.95f);
  return {{0.6f * a, a, 0.85f * a, 0.6f * a}, a};
}

// The first match wins, and the pointer refers into the caller's span, so it is valid only as long
// as that storage. contour_formant_of works the same way.
const pitch_core::NoteEdit* contour_edit_of(std::span<const pitch_core::NoteEdit> edits,
                                    pitch_core::NoteId id) noexcept {
  for (const auto& e : edits) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

const NoteFormant* contour_formant_of(std::span<const NoteFormant> formants, pitch_core::NoteId id) noexcept {
  for (const auto& f : formants) {
    if (f.note == id) return &f;
  }
  return nullptr;
}

std::optional<pitch_core::NoteTarget> automatic_target_of(
    std::span<const pitch_core::AutomaticTarget> targets, pitch_core::NoteId id) noexcept {
  for (const auto& t : targets) {
    if (t.note == id) return t.target;
  }
  return std::nullopt;
}

// The MIDI values of the voiced corrected points inside [start, end); only those strictly
// inside when there are at least three of them.
float corrected_note_pitch(const pitch_core::PitchContour& corrected, const pitch_core::Note& note,
                           double a4, float fallback) {
  const auto& points = corrected.points;
  // The binary search relies on the points being sorted by source position.
  auto it = std::lower_bound(points.begin(), points.end(), note.range.start,
                             [](const pitch_core::ContourPoint& p, std::uint64_t s) {
                               return p.source_position < s;
                             });
  std::vector<float> all;
  std::vector<float> inner;
  for (; it != points.end() && it->source_position < note.range.end; ++it) {
    if (!it->pitch) continue;
    const auto midi = midi_of_frequency(a4, *it->pitch);
    if (!midi) continue;
    all.push_back(*midi);
    const std::uint64_t p = it->source_position;
    // Leaves out two frames at each edge, where pitch is often still moving: for a note 100..110
    // only positions 102 to 107 count. Written as p + 2 so that a small end cannot wrap below
    // zero.
    if (p > note.range.start + 1 && p + 2 < note.range.end) inner.push_back(*midi);
  }
  if (all.empty()) return fallback;
  // With fewer than three inner values the edge points are used as well, so a short note still
  // gets its own pitch rather than the fallback.
  return median_of(inner.size() >= 3 ? std::move(inner) : std::move(all));
}

// Estimates the cents of correction a note receives. The distance to the target loses the flex
// tolerance, then is scaled by strength, by how far retuning settles within the note, and by
// humanize. For a distance of 40, flex 10, center 1, a 0.1 s note and 50 ms retune, settle is 1 -
// exp(-1), about 0.632, and the result is about 19 cents.
float correction_amount(const pitch_core::NoteTarget& target, const pitch_core::Note& note,
                        const pitch_core::CorrectionParams& resolved, std::uint32_t asset_rate) {
  // The negated comparison also rejects NaN. Targets of other kinds get no correction.
  if (target.kind != pitch_core::NoteTargetKind::Tune || !(resolved.center >= 0.0001f)) return 0.0f;
  const double w = pitch_core::cents_between(static_cast<double>(target.hz), static_cast<double>(note.center));
  if (!std::isfinite(w)) return 0.0f;
  // Flex narrows the distance toward zero without crossing it, and copysign restores the
  // direction.
  const double excess = std::copysign(std::max(std::fabs(w) - static_cast<double>(resolved.flex_cents), 0.0), w);
  // The subtraction is unsigned, so the range must not be reversed; contour_note has already
  // returned for notes that are empty or reversed.
  const double d = asset_rate == 0 ? 0.0
                                   : static_cast<double>(note.range.end - note.range.start) /
                                         static_cast<double>(asset_rate);
  const double retune = resolved.retune_ms;
  // A retune time of zero means full correction at once, and the test also avoids dividing by it.
  const double settle = retune > 0.0 ? 1.0 - std::exp(-500.0 * d / retune) : 1.0;
  // Only longer notes are loosened: nothing up to 0.15 s, then rising to half the correction at
  // 0.8 s when humanize is 1.
  const double humanize =
      1.0 - 0.5 * static_cast<double>(resolved.humanize) * std::clamp((d - 0.15) / 0.65, 0.0, 1.0);
  return static_cast<float>(excess * static_cast<double>(resolved.center) * settle * humanize);
}

}  // namespace

std::optional<float> midi_of_frequency(double concert_pitch_hz, float hz) noexcept {
  // The negated test catches NaN along with zero and negative values, so callers can treat an
  // empty result as having no drawable pitch.
  if (!(hz > 0.0f) || !std::isfinite(hz)) return std::nullopt;
  auto a4 = harmony_core::new_concert_pitch(concert_pitch_hz);
  if (!a4) return std::nullopt;
  auto midi = harmony_core::midi_from_frequency(*a4, static_cast<double>(hz));
  if (!midi) return std::nullopt;
  return static_cast<float>(*midi);
}

// Takes the vector by value because sorting reorders it. An even count yields the upper middle
// value, not an average: 1, 2, 3, 4 gives 3. An empty list gives 0.
float median_of(std::vector<float> values) {
  if (values.empty()) return 0.0f;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

float overview_reference_peak(const Waveform* overview) noexcept {
  if (overview == nullptr || overview->levels.empty()) return 1.0f;
  float peak = 0.0f;
  for (const auto& bin : overview->levels.front()) peak = std::max(peak, std::fabs(bin.peak));
  // The floor keeps a nearly silent recording from being scaled up to full height.
  return std::max(peak, 0.05f);
}

// Returns a note's outline and its overall intensity, both relative to the loudest peak of the
// recording. Only the first overview level is read; without bins that cover the note, the shape
// comes from confidence instead.
std::pair<std::vector<float>, float> note_envelope(const pitch_core::Note& note,
                                                   const Waveform* overview, float reference_peak) {
  if (overview == nullptr || overview->levels.empty() || overview->levels.front().empty()) {
    return confidence_envelope(note.confidence);
  }
  const auto& bins = overview->levels.front();
  const std::uint64_t count = bins.size();
  // At least 1, because more bins than frames would make the quotient zero and the divisions below
  // fail.
  const std::uint64_t per_bin = std::max<std::uint64_t>(1, overview->frames / count);
  const std::uint64_t a = note.range.start;
  const std::uint64_t b = note.range.end;
  const std::uint64_t first = a / per_bin;
  // The end is exclusive, so the last bin holds frame b - 1, and b == 0 is handled apart to avoid
  // unsigned wrap. With 10 frames per bin, a note 25..60 covers bins 2 to 5.
  const std::uint64_t last = std::min(count - 1, b == 0 ? 0 : (b - 1) / per_bin);
  // An empty note on a bin boundary has its last bin before its first: no bins, so the
  // confidence shape (reading bins first..last would run past the range).
  if (first >= count || last < first) return confidence_envelope(note.confidence);

  const float x = reference_peak;
  double rms_sum = 0.0;
  float peak = 0.0f;
  for (std::uint64_t i = first; i <= last; ++i) {
    rms_sum += std::fabs(bins[i].rms);
    peak = std::max(peak, std::fabs(bins[i].peak));
  }
  const float mean_rms = static_cast<float>(rms_sum / static_cast<double>(last - first + 1));
  // Mean level is measured against 65% of the reference peak, since RMS sits below peak. The 0.05
  // floors here and below prevent division by a tiny reference.
  const float h = mean_rms / std::max(0.65f * x, 0.05f);
  const float g = peak / std::max(x, 0.05f);
  // The exponent below 1 lifts middling notes. With a reference of 1, a mean RMS of 0.325 and a
  // peak of 0.5 both ratios are 0.5, and the intensity is about 0.57 rather than 0.5.
  const float intensity =
      std::clamp(std::pow(clamp01(h) * 0.45f + clamp01(g) * 0.55f, 0.82f), 0.1f, 1.0f);

  // The flat 0.45 outline stays when the reference is too small to divide by.
  std::vector<float> points(kEnvelopePoints, 0.45f);
  if (x > 0.0001f) {
    const std::uint64_t span = last - first;
    for (std::size_t i = 0; i < kEnvelopePoints; ++i) {
      // Spreads the outline points evenly from the first bin to the last, whatever the bin count.
      // kEnvelopePoints must stay above 1 or this divides by zero.
      const double t = static_cast<double>(i) / static_cast<double>(kEnvelopePoints - 1) *
                       static_cast<double>(span);
      const std::uint64_t j = static_cast<std::uint64_t>(t);
      // The last point lands exactly on the final bin, so its right neighbour is held there
      // instead of reading past the note.
      const std::uint64_t k = std::min(j + 1, span);
      const double pj = std::fabs(bins[first + j].peak);
      const double pk = std::fabs(bins[first + k].peak);
      // Linear interpolation between neighbouring peaks: t = 2.5 gives the midpoint of bins 2 and
      // 3.
      const double v = ((pk - pj) * (t - static_cast<double>(j)) + pj) / static_cast<double>(x);
      points[i] = std::clamp(static_cast<float>(v), 0.08f, 1.0f);
    }
  }
  return {std::move(points), intensity};
}

// Thins a pitch curve and places it on the time axis. Muted or unpitched points are still emitted,
// only unvoiced, and extra gap points break the line wherever neighbouring samples are not
// continuous in time.
std::vector<ContourPoint> contour_points(const pitch_core::PitchContour& curve,
                                         std::span<const MutedRange> muted,
                                         const ClipTimeline& timeline, double concert_pitch_hz) {
  std::vector<ContourPoint> out;
  const auto& points = curve.points;
  const std::size_t n = points.size();
  if (n == 0 || timeline.map == nullptr || timeline.rate == 0) return out;
  // The step is rounded down, so kContourMaxPoints is a guide and not a hard cap: 2.5 times that
  // many points gives a step of 2 and about 1.25 times the limit.
  const std::size_t step = std::max<std::size_t>(1, n / kContourMaxPoints);
  out.reserve(n / step + 16);

  std::vector<std::uint64_t> cuts;  // source positions where the map cuts hard
  const auto markers = timeline.map->markers();
  for (std::size_t i = 0; i + 1 < markers.size(); ++i) {
    // Two neighbouring markers with one source position mean render time jumps there. Sources 0,
    // 500, 500, 900 give a cut at 500.
    if (markers[i].source == markers[i + 1].source) cuts.push_back(markers[i].source);
  }
  const std::uint64_t source_end = resample_core::time_map_source_end(*timeline.map);
  const double rate = static_cast<double>(timeline.rate);

  bool emitted = false;
  bool pending_gap = false;
  std::uint64_t previous_position = 0;
  double previous_time = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    // The final point is kept even off the step so the curve reaches its end: 11 points at step 3
    // keep 0, 3, 6, 9 and 10.
    if (i % step != 0 && i + 1 != n) continue;
    // Points beyond the mapped source are pulled back to its end before they are placed.
    const std::uint64_t position = std::min(points[i].source_position, source_end);
    const auto render = resample_core::time_map_source_to_render(*timeline.map, position);
    if (!render) {
      // Remembers that something was skipped, so the next placed point does not get joined to the
      // last one across the hole.
      pending_gap = true;
      continue;
    }
    const double time = static_cast<double>(*render) / rate + timeline.offset_seconds;
    if (emitted) {
      const bool cut = std::any_of(cuts.begin(), cuts.end(), [&](std::uint64_t s) {
        // Open on the left and closed on the right, so a cut exactly on a sample is counted in one
        // interval and not in both.
        return previous_position < s && s <= position;
      });
      if (pending_gap || cut) {
        const double nudged = previous_time + 0.0001;
        ContourPoint gap;
        // The gap sits 0.1 ms after the previous point but not later than the new one, which keeps
        // times from running backwards when the two are very close.
        gap.time = std::isnan(nudged) ? time : std::min(time, nudged);
        out.push_back(gap);
      }
    }
    // Cleared for the first placed point as well, so unmapped samples at the start produce no gap.
    pending_gap = false;
    ContourPoint p;
    p.time = time;
    // Muting is judged on the source position, before time mapping, with the range end excluded.
    const bool is_muted = std::any_of(muted.begin(), muted.end(), [&](const MutedRange& r) {
      return r.start <= position && position < r.end;
    });
    if (!is_muted && points[i].pitch) {
      if (const auto midi = midi_of_frequency(concert_pitch_hz, *points[i].pitch)) {
        p.voiced = 1;
        p.pitch = *midi;
        p.weight = 1.0f;
      }
    }
    out.push_back(p);
    emitted = true;
    previous_position = position;
    previous_time = time;
  }
  return out;
}

namespace {

// The clip's asset record; InvalidInput when the project does not hold it.
std::expected<const AudioAsset*, EngineError> contour_clip_asset(const Project& project,
                                                         const Clip& clip) {
  // The returned pointer refers into project.assets and depends on the project staying unchanged.
  for (const AudioAsset& a : project.assets) {
    if (a.id == clip.asset) return &a;
  }
  return std::unexpected(EngineError::invalid_input(std::string(kClipMissingAssetText)));
}

// The clip's pitch as the contour draws it: the key and tuning targets of its working notes,
// the detected and the corrected curve, and the correction state the curve was resolved under.
struct ClipPitch {
  harmony_core::KeyEstimate key;
  std::vector<pitch_core::AutomaticTarget> targets;
  pitch_core::PitchContour detected;
  pitch_core::PitchContour corrected;
  ClipContext context;
  pitch_core::CorrectionSet correction;
};

std::expected<ClipPitch, EngineError> correct_clip_pitch(const Project& project,
                                                         const Track& track, const Clip& clip,
                                                         const AnalysisResult& analysis,
                                                         const pitch_core::NoteSequence& working,
                                                         double a4,
                                                         const sync_core::CancelToken& cancel) {
  // The key comes first because its scale decides which targets the notes are given.
  auto key = key_evidence_from_notes(working.notes, a4);
  if (!key) return std::unexpected(engine_error_from_key(std::move(key.error())));
  auto targets = clip_note_targets(working.notes, scale_of_key(*key), project.tuning,
                                   clip.target_regions, working.source_frames, a4);
  if (!targets) return std::unexpected(std::move(targets.error()));

  auto contour = pitch_core::pitch_contour_from_track(analysis.pitch);
  if (!contour) return std::unexpected(engine_error_from_pitch(std::move(contour.error())));
  // Checked once more before the correction itself, so a cancelled request does not start it.
  if (sync_core::is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());

  ClipContext context = resolve_clip_context(project, track, clip);
  pitch_core::CorrectionSet correction{context.project_correction, context.track_correction,
                                       context.note_edits, context.selections};
  // With automatic tuning off, the curve is corrected without automatic targets. The list is still
  // returned in ClipPitch, where contour_note looks targets up. The span points into targets, so
  // targets may be moved only after the call below.
  const std::span<const pitch_core::AutomaticTarget> curve_targets =
      project.tuning.automatic ? std::span<const pitch_core::AutomaticTarget>(*targets)
                               : std::span<const pitch_core::AutomaticTarget>();
  auto corrected = corrected_clip_pitch(*contour, working, curve_targets, correction, cancel);
  if (!corrected) return std::unexpected(std::move(corrected.error()));
  return ClipPitch{std::move(*key),       std::move(*targets), std::move(*contour),
                   std::move(*corrected), std::move(context),  std::move(correction)};
}

// The source ranges of notes the clip removed from the analysis: drawn unvoiced.
std::vector<MutedRange> muted_ranges(const Clip& clip, const AnalysisResult& analysis) {
  std::vector<MutedRange> muted;
  // A clip without its own notes passes null, leaving the analysed notes as the only input.
  for (const FrameSpan& r : removed_note_ranges(clip.notes ? &*clip.notes : nullptr, &analysis.notes)) {
    muted.push_back({r.start, r.end});
  }
  return muted;
}

// Level offsets that even the notes' intensities out when leveling is on; zeros otherwise.
std::vector<float> note_level_offsets(
    const std::vector<std::pair<std::vector<float>, float>>& envelopes, float leveling) {
  // One entry per envelope even when leveling is off, because contour_notes reads this list by
  // note index.
  std::vector<float> level_offsets(envelopes.size(), 0.0f);
  if (leveling >= kMinLevelingAmount && !envelopes.empty()) {
    std::vector<float> intensities;
    for (const auto& e : envelopes) intensities.push_back(e.second);
    // The median and each level are clamped before they are compared, so a very quiet note or clip
    // cannot demand an extreme offset.
    const float m = std::clamp(median_of(intensities), 0.25f, 0.85f);
    for (std::size_t i = 0; i < envelopes.size(); ++i) {
      const float level = std::clamp(envelopes[i].second, 0.12f, 1.0f);
      level_offsets[i] = leveling_offset_db(m, level, leveling);
    }
  }
  return level_offsets;
}

// Where a note is drawn heading: its tune target with the manual cents, its corrected pitch
// less the median offset of a drawn curve, or its corrected pitch.
float note_target_pitch(const pitch_core::NoteEdit* edit, float pitch, float corrected_pitch,
                        double a4) {
  // Manual cents are added in semitones: a target at MIDI 60 with 25 cents gives 60.25. A
  // frequency without a MIDI value falls back to the detected pitch.
  if (edit && edit->target && edit->target->kind == pitch_core::NoteTargetKind::Tune) {
    return midi_of_frequency(a4, edit->target->hz).value_or(pitch) + edit->manual_cents / 100.0f;
  }
  if (edit && !edit->curve.empty()) {
    std::vector<float> offsets;
    for (const auto& p : edit->curve) offsets.push_back(p.offset_cents);
    // Takes the drawn curve's typical offset back out: a corrected pitch of 60.5 with a median
    // offset of 50 cents shows 60.0 as the target.
    return corrected_pitch - median_of(std::move(offsets)) / 100.0f;
  }
  return corrected_pitch;
}

// What every note of the clip is drawn against.
struct NoteStage {
  // The reference members borrow from the caller, so a stage must not outlive the arguments of
  // contour_notes.
  const Clip& clip;
  const ClipPitch& pitch;
  const ClipTimeline& timeline;
  double a4;
  pitch_core::CorrectionParams clip_values;  // the project's parameters under the clip's patch
  float project_shift;                       // the project's formant shift, semitones
};

// One note with its envelope and level offset; none for an empty note, one shorter than
// 2 ms on the time axis, or one without a MIDI pitch.
std::optional<ContourNote> contour_note(const NoteStage& stage, const pitch_core::Note& note,
                                        const std::pair<std::vector<float>, float>& envelope,
                                        float level_offset) {
  if (note.range.start >= note.range.end) return std::nullopt;
  const std::uint32_t asset_rate = stage.timeline.rate;
  const auto span = note_render_seconds(stage.clip.time_map, stage.timeline.offset_seconds,
                                        asset_rate, note.range.start, note.range.end);
  // The negated form also drops a NaN length.
  if (!span || !(span->second - span->first > 0.002)) return std::nullopt;
  const auto pitch = midi_of_frequency(stage.a4, note.center);
  if (!pitch) return std::nullopt;

  ContourNote cn;
  cn.envelope = envelope.first;
  cn.intensity = envelope.second;
  cn.id = cn.origin_id = note.id.value;
  cn.start_frame = note.range.start;
  cn.end_frame = note.range.end;
  cn.start = span->first;
  cn.end = span->second;
  cn.pitch = *pitch;
  cn.corrected_pitch = corrected_note_pitch(stage.pitch.corrected, note, stage.a4, *pitch);

  const pitch_core::NoteEdit* edit = contour_edit_of(stage.pitch.context.note_edits, note.id);
  // Settings are layered: project, then clip patch, then the note's own patch, each overriding
  // what it sets.
  const pitch_core::CorrectionParams resolved =
      edit ? pitch_core::apply_parameter_patch(stage.clip_values, edit->parameters)
           : stage.clip_values;
  cn.target_pitch = note_target_pitch(edit, cn.pitch, cn.corrected_pitch, stage.a4);
  // A target set on the note wins over the automatic one, including a Keep target, for which
  // correction_amount then returns 0.
  const std::optional<pitch_core::NoteTarget> target =
      edit && edit->target ? edit->target : automatic_target_of(stage.pitch.targets, note.id);
  if (target) cn.correction_cents = correction_amount(*target, note, resolved, asset_rate);

  if (const NoteFormant* f = contour_formant_of(stage.clip.note_formants, note.id)) {
    cn.formant_offset = fx_core::effective_formant_shift(f->settings).value_or(0.0f);
  }
  // Only the sum is limited: a project shift of 10 and a note offset of 5 give 12, while
  // formant_offset still reports 5.
  cn.formant_semitones = std::clamp(stage.project_shift + cn.formant_offset, -12.0f, 12.0f);
  const bool formant_edited = std::fabs(cn.formant_offset) > 0.05f;
  if (edit) {
    // A Keep target on its own does not mark the note as edited, and the 0.05 thresholds ignore
    // values too small to matter.
    const bool targeted = edit->target && edit->target->kind != pitch_core::NoteTargetKind::Keep;
    cn.edited = targeted || std::fabs(edit->manual_cents) > 0.05f ||
                std::fabs(edit->gain_db) > 0.05f || !edit->curve.empty() ||
                patch_is_set(edit->parameters) || formant_edited;
    cn.manual_cents = edit->manual_cents;
    cn.gain_db = edit->gain_db;
    // These flags tell a value set on the note from an inherited one; the resolved values further
    // down look the same in both cases.
    cn.preserve_set = edit->parameters.vibrato_preserve.has_value();
    cn.drift_set = edit->parameters.drift.has_value();
  } else {
    cn.edited = formant_edited;
  }
  if (note.expression.vibrato) {
    cn.vibrato_depth_cents = note.expression.vibrato->depth_cents;
    cn.vibrato_rate_hz = note.expression.vibrato->rate_hz;
  }
  cn.vibrato_preserve = resolved.vibrato_preserve;
  cn.drift = resolved.drift;
  cn.fine_cents = resolved.fine_cents;
  cn.level_offset_db = level_offset;
  return cn;
}

// The working notes as drawn, their envelopes from the overview.
std::vector<ContourNote> contour_notes(const Project& project, const Clip& clip,
                                       const pitch_core::NoteSequence& working,
                                       const ClipPitch& pitch, const ClipTimeline& timeline,
                                       const Waveform* overview, double a4) {
  // The initialisers follow the field order of NoteStage, so reordering the fields means
  // reordering these.
  const NoteStage stage{
      clip,
      pitch,
      timeline,
      a4,
      pitch_core::apply_parameter_patch(pitch.correction.base, pitch.correction.clip_patch),
      fx_core::effective_formant_shift(project.formant).value_or(0.0f),
  };
  // Read from the clip's values, so a leveling patch on one note does not change the shared
  // offsets.
  const float leveling = leveling_amount(stage.clip_values.leveling);
  const float reference_peak = overview_reference_peak(overview);
  std::vector<std::pair<std::vector<float>, float>> envelopes;
  envelopes.reserve(working.notes.size());
  for (const pitch_core::Note& note : working.notes) {
    // Envelopes are built for all working notes, including those not drawn later, so indexes line
    // up and every note counts toward the median.
    envelopes.push_back(note_envelope(note, overview, reference_peak));
  }
  const std::vector<float> level_offsets = note_level_offsets(envelopes, leveling);

  std::vector<ContourNote> notes;
  for (std::size_t i = 0; i < working.notes.size(); ++i) {
    if (auto cn = contour_note(stage, working.notes[i], envelopes[i], level_offsets[i])) {
      notes.push_back(std::move(*cn));
    }
  }
  return notes;
}

// Each harmony voice's planned notes against the working notes, on the time axis; a voice
// is audible unless muted or another voice is soloed. Planning failures are Harmony.
std::expected<std::vector<ContourVoice>, EngineError> contour_voices(
    const Clip& clip, const pitch_core::NoteSequence& working,
    const pitch_core::PitchContour& detected, const ClipTimeline& timeline, double a4,
    const sync_core::CancelToken& cancel) {
  const std::uint32_t asset_rate = timeline.rate;
  // Looks at all voices first, since one solo affects the others. A voice both soloed and muted
  // still counts here and silences the rest.
  const bool any_solo = std::any_of(clip.voices.begin(), clip.voices.end(),
                                    [](const pitch_core::VoiceSpec& v) { return v.settings.mix.solo; });
  std::vector<ContourVoice> voices;
  for (std::size_t n = 0; n < clip.voices.size(); ++n) {
    const pitch_core::VoiceSpec& voice = clip.voices[n];
    auto plan = pitch_core::plan_voice(voice, working, detected, cancel, a4);
    // One voice that cannot be planned fails the whole call; voices planned so far are discarded.
    if (!plan) return std::unexpected(EngineError::from(std::move(plan.error())));
    ContourVoice cv;
    // The label is the position counted from 1 and shifts when voices are reordered; voice_id
    // comes from the voice itself.
    cv.label = "Voice " + std::to_string(n + 1);
    cv.voice_id = voice.id;
    cv.audible = !voice.settings.mix.mute && (!any_solo || voice.settings.mix.solo);
    // Offsets are in asset frames: 4410 frames at 44100 Hz are 0.1 s.
    const double voice_offset = asset_rate == 0
                                    ? 0.0
                                    : static_cast<double>(voice.settings.offset_frames) /
                                          static_cast<double>(asset_rate);
    for (const auto& t : plan->targets) {
      const auto midi = midi_of_frequency(a4, t.hz);
      const auto s = note_render_seconds(clip.time_map, timeline.offset_seconds, asset_rate,
                                         t.start, t.end);
      if (!midi || !s) continue;
      const double start = std::max(0.0, s->first + voice_offset);
      const double end = std::max(0.0, s->second + voice_offset);
      // Both ends were held at zero or later, so a target lying wholly before the start collapses
      // to nothing and is dropped here, along with any of 2 ms or less.
      if (end > start + 0.002) cv.intervals.push_back({start, end, *midi});
    }
    // A voice with no drawable intervals is still listed, so the result has one entry per clip
    // voice.
    voices.push_back(std::move(cv));
  }
  return voices;
}

// The aligned reference: reference notes on the reference clock, carried onto the source
// clock by the rate ratio and placed through the clip's time map. Only matches of working
// notes are drawn.
std::vector<ContourGuide> aligned_reference(const Clip& clip,
                                            const pitch_core::NoteSequence& working,
                                            const ClipTimeline& timeline, double a4) {
  std::vector<ContourGuide> reference;
  if (!clip.reference_alignment) return reference;
  const std::uint32_t asset_rate = timeline.rate;
  const pitch_core::SavedAlignment& alignment = *clip.reference_alignment;
  for (const pitch_core::ReferenceMatch& match : alignment.matches) {
    if (!match.reference) continue;
    const bool known = std::any_of(working.notes.begin(), working.notes.end(),
                                   [&](const pitch_core::Note& note) { return note.id == match.recording.id; });
    if (!known) continue;
    const auto midi = midi_of_frequency(a4, match.reference->pitch);
    // The conversion below divides by the reference rate, so a zero rate has to be caught here.
    if (!midi || alignment.reference_rate == 0) continue;
    const auto to_source = [&](std::uint64_t frame) {
      // Same moment, different clock: frame 24000 at 48000 Hz becomes 22050 at 44100 Hz. The
      // saturating cast covers results too large for the integer type.
      const double v = static_cast<double>(frame) * static_cast<double>(asset_rate) /
                       static_cast<double>(alignment.reference_rate);
      return pcm_core::saturate_cast<std::uint64_t>(std::round(v));
    };
    const auto s = note_render_seconds(clip.time_map, timeline.offset_seconds, asset_rate,
                                       to_source(match.reference->span.start),
                                       to_source(match.reference->span.end));
    if (!s || !(s->second > s->first)) continue;
    // An octave is 12 semitones, so a shift of -1 draws the reference 12 lower.
    const float octave = match.octave_shift ? 12.0f * static_cast<float>(*match.octave_shift) : 0.0f;
    ContourGuide guide;
    guide.start = s->first;
    guide.end = s->second;
    guide.pitch = *midi + octave;
    guide.status = match.status;
    reference.push_back(guide);
  }
  return reference;
}

// The time map's markers between its first and last, in source and render seconds.
std::vector<ContourMarker> inner_warp_markers(const resample_core::TimeMap& map,
                                              const ClipTimeline& timeline) {
  std::vector<ContourMarker> out;
  const auto markers = map.markers();
  if (markers.size() >= 3 && timeline.rate != 0) {
    const double rate = static_cast<double>(timeline.rate);
    const double offset = timeline.offset_seconds;
    for (std::size_t i = 1; i + 1 < markers.size(); ++i) {
      // The index is the position in the full marker list, so the first inner marker is 1. Source
      // and render times get the same clip offset and can be compared directly.
      out.push_back({i, static_cast<double>(markers[i].source) / rate + offset,
                     static_cast<double>(markers[i].render) / rate + offset});
    }
  }
  return out;
}

}  // namespace

// Runs the steps in dependency order: the asset gives the rate, the corrected pitch feeds curves,
// notes and voices, and the timeline is shared by all layers. Cancellation is checked at the
// start, during correction and again before the voices.
std::expected<ContourRender, EngineError> render_contour(const Project& project,
                                                         const Track& track, const Clip& clip,
                                                         const AnalysisResult& analysis,
                                                         const Waveform* overview,
                                                         const sync_core::CancelToken& cancel) {
  if (sync_core::is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
  auto asset = contour_clip_asset(project, clip);
  if (!asset) return std::unexpected(std::move(asset.error()));
  const std::uint32_t asset_rate = (*asset)->sample_rate;

  // These notes drive the key, targets, drawn notes and reference matching, so a clip's own edits
  // replace the analysis throughout.
  const pitch_core::NoteSequence& working = clip.notes ? *clip.notes : analysis.notes;
  const double a4 = project.tuning.concert_pitch.hz();
  auto pitch = correct_clip_pitch(project, track, clip, analysis, working, a4, cancel);
  if (!pitch) return std::unexpected(std::move(pitch.error()));

  const std::uint32_t project_rate = project.render.sample_rate;
  auto extent = clip_timeline_extent(clip, asset_rate, project_rate);
  if (!extent) return std::unexpected(EngineError::from(std::move(extent.error())));

  const std::vector<MutedRange> muted = muted_ranges(clip, analysis);
  // The clip position counts project frames, unlike source positions, which use the asset rate.
  // Position 96000 at 48000 Hz gives an offset of 2 s.
  const double offset = project_rate == 0 ? 0.0
                                          : static_cast<double>(clip.position) /
                                                static_cast<double>(project_rate);
  // Holds a pointer to the clip's time map, so the timeline is good only while the clip is.
  const ClipTimeline timeline{&clip.time_map, offset, asset_rate};

  ContourRender out;
  out.key = contour_key(pitch->key);
  out.project_rate = project_rate;
  out.asset_rate = asset_rate;
  out.source_curve = contour_points(pitch->detected, muted, timeline, a4);
  out.corrected_curve = contour_points(pitch->corrected, muted, timeline, a4);
  out.notes = contour_notes(project, clip, working, *pitch, timeline, overview, a4);
  if (sync_core::is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
  // The voices are drawn where they sound: planned on the corrected lead once it is corrected.
  const bool lead_corrected = correction_state_differs(pitch->correction);
  const pitch_core::NoteSequence voice_lead =
      lead_corrected ? corrected_lead_notes(working, pitch->detected, pitch->corrected) : working;
  // Notes and contour have to come from the same state, so both switch together between corrected
  // and detected.
  auto voices = contour_voices(clip, voice_lead,
                               lead_corrected ? pitch->corrected : pitch->detected, timeline, a4,
                               cancel);
  if (!voices) return std::unexpected(std::move(voices.error()));
  out.voices = std::move(*voices);
  // Uses the working notes, not the corrected lead, because matches are looked up by working note
  // id.
  out.reference = aligned_reference(clip, working, timeline, a4);
  out.warp_markers = inner_warp_markers(clip.time_map, timeline);

  const double extent_seconds = project_rate == 0 ? 0.0
                                                  : static_cast<double>(extent->end - extent->start) /
                                                        static_cast<double>(project_rate);
  // The minimum gives a very short clip, or a project rate of zero, a usable time axis.
  out.duration = std::max(extent_seconds, kContourMinDuration);
  return out;
}

}  // namespace merrow_engine
