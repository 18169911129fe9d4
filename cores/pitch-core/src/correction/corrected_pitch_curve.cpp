/*
 * Turns a source pitch contour into a corrected one by working out a change in cents at each
 * chosen source position. The inputs are validated first, then each note's target, edit, merged
 * parameters and vibrato fit are gathered into one work entry. The positions are the contour's own
 * points joined by drawn points and span edges. One forward walk over them picks the note, layers
 * the parameters, and sums and limits the cents. If no pitch moved, the input contour is returned
 * as it was.
 */
#include "pitch-core/correction/corrected_pitch_curve.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include "pcm-core/numeric.hpp"
#include "pitch-core/contour/cents.hpp"
#include "pitch-core/notes/vibrato.hpp"

namespace pitch_core {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// 2 pi x 5.5 Hz: the added vibrato's rate when neither the settings nor the note give one.
constexpr double kDefaultVibratoOmega = 34.55751918948772;

// Everything the per-position loop needs of one note, found once up front.
struct NoteWork {
  // Borrowed from the caller's correction set, so valid only during the call; null when the note
  // has no edit.
  const NoteEdit* edit = nullptr;
  std::optional<NoteTarget> automatic;
  CorrectionParams params;  // clip parameters with the edit's patch
  VibratoFit fit;
};

std::optional<std::size_t> note_index(
    const std::vector<std::pair<NoteId, std::size_t>>& by_id, NoteId id) {
  const auto found = std::lower_bound(
      by_id.begin(), by_id.end(), id,
      [](const std::pair<NoteId, std::size_t>& entry, NoteId key) { return entry.first < key; });
  if (found == by_id.end() || found->first != id) return std::nullopt;
  return found->second;
}

// Does the note's sound differ from what its automatic target alone gives, so that its
// edges must be rendered sharply?
bool note_needs_edges(const NoteWork& work, const CorrectionParams& clip) {
  if (const NoteEdit* edit = work.edit) {
    const NoteTargetKind automatic_kind =
        work.automatic ? work.automatic->kind : NoteTargetKind::Keep;
    if (edit->target && edit->target->kind != automatic_kind) return true;
    if (edit->target && work.automatic && work.automatic->kind == NoteTargetKind::Tune &&
        edit->target->kind == NoteTargetKind::Tune && edit->target->hz != work.automatic->hz) {
      return true;
    }
    if (edit->manual_cents != 0.0f) return true;
    if (work.params != clip) return true;
    for (const DrawnPoint& point : edit->curve) {
      if (point.offset_cents != 0.0f) return true;
    }
  }
  return work.automatic && work.automatic->kind == NoteTargetKind::Bypass;
}

// Brackets a half-open span with points on both sides of each edge, so interpolation between
// points spreads a jump over one frame only. In a longer source, 100 to 200 adds 99, 100, 199 and
// 200. The span must not be empty, since its last frame is end - 1.
void add_span_edges(std::vector<std::uint64_t>& positions, SourceSpan span,
                    std::uint64_t source_frames) {
  if (span.start > 0) positions.push_back(span.start - 1);
  positions.push_back(span.start);
  positions.push_back(span.end - 1);
  if (span.end < source_frames) positions.push_back(span.end);
}

// The drawn offset at u: held before the first and after the last point, linear between.
double drawn_offset(const std::vector<DrawnPoint>& curve, std::uint64_t u) {
  if (curve.empty()) return 0.0;
  const auto after = std::upper_bound(
      curve.begin(), curve.end(), u,
      [](std::uint64_t pos, const DrawnPoint& p) { return pos < p.position; });
  if (after == curve.begin()) return static_cast<double>(curve.front().offset_cents);
  if (after == curve.end()) return static_cast<double>(curve.back().offset_cents);
  const DrawnPoint& p1 = *(after - 1);
  const DrawnPoint& p2 = *after;
  // Positions in a curve strictly increase, so the divisor is above zero. With 0 cents at 100 and
  // 50 cents at 200, position 150 gives q = 0.5 and 25 cents.
  const double q = static_cast<double>(u - p1.position) /
                   static_cast<double>(p2.position - p1.position);
  return (1.0 - q) * static_cast<double>(p1.offset_cents) +
         q * static_cast<double>(p2.offset_cents);
}

// The change in cents that shapes and pulls the note at u (everything the edge
// transitions fade).
double shaped_and_pulled_cents(const Note& note, const NoteWork& work,
                               const CorrectionParams& p, const NoteTarget& target,
                               std::uint64_t u, double pitch, double rate) {
  const double t = static_cast<double>(u - note.range.start) / rate;
  const double duration = static_cast<double>(note.range.end - note.range.start) / rate;
  // Runs from -0.5 at the note's start to just under 0.5 at its end, so drift and tilt pivot
  // around the middle: 40 cents of drift goes from -20 to nearly 20.
  const double x = t / duration - 0.5;

  const double center = static_cast<double>(note.center);
  const double orig = cents_between(pitch, center);
  const double line = static_cast<double>(note.expression.drift_cents) * x;

  const double onset = static_cast<double>(p.vibrato_onset_ms) * 0.001;
  // Vibrato fades in over 40 ms after the onset; with an onset of 200 ms it is at half strength at
  // 220 ms. A zero onset skips the fade.
  const double ramp = onset == 0.0 ? 1.0 : std::clamp((t - onset) / 0.04, 0.0, 1.0);
  const double own_rate = work.fit.rate;
  const double kept_rate =
      p.vibrato_rate_hz != 0.0f ? static_cast<double>(p.vibrato_rate_hz) : own_rate;
  const double vib_orig = work.fit.a * std::sin(kTwoPi * own_rate * t) +
                          work.fit.b * std::cos(kTwoPi * own_rate * t);
  // The same fitted amplitudes at the rate to be heard. The vibrato at the note's own rate is
  // subtracted below and this one added back.
  const double vib_kept = work.fit.a * std::sin(kTwoPi * kept_rate * t) +
                          work.fit.b * std::cos(kTwoPi * kept_rate * t);
  const double omega = kept_rate > 0.0 ? kTwoPi * kept_rate : kDefaultVibratoOmega;
  const double synth = std::sin(omega * (t - onset));

  const double residual = orig - line - vib_orig;
  const double shaped =
      (1.0 - static_cast<double>(p.drift)) * line +
      static_cast<double>(p.modulation) * residual +
      ramp * (static_cast<double>(p.vibrato_preserve) * vib_kept +
              static_cast<double>(p.vibrato_depth_cents) * synth);
  // The source movement is subtracted because y is a change added to the existing pitch. With
  // drift 0, modulation, scale and preserve at 1, the ramp full, the rate unchanged and no tilt or
  // added depth, shaped equals orig and y is 0.
  double y = static_cast<double>(p.tilt_cents) * x + static_cast<double>(p.scale) * shaped -
             orig;

  if (target.kind == NoteTargetKind::Tune) {
    const double z = cents_between(static_cast<double>(target.hz), center);
    const double sign = z > 0.0 ? 1.0 : (z < 0.0 ? -1.0 : 0.0);
    // Targets within flex_cents of the centre cause no pull, and beyond that only the excess
    // counts: z = -80 with a flex of 30 pulls by -50.
    const double pull =
        sign * std::max(std::fabs(z) - static_cast<double>(p.flex_cents), 0.0);
    // Exponential approach to the full pull: with retune_ms at 100, about 63 percent is reached
    // after 100 ms. Zero means at once and must not reach the division.
    const double retune = p.retune_ms > 0.0f
                              ? 1.0 - std::exp(-1000.0 * t / static_cast<double>(p.retune_ms))
                              : 1.0;
    // Humanize has no effect on notes up to 0.15 s and its full effect from 0.8 s; it lets the
    // pull weaken steadily towards the note's end. At 0.475 s h is 0.5, so humanize 1 leaves about
    // half the pull at the end.
    const double h = std::clamp((duration - 0.15) / 0.65, 0.0, 1.0);
    const double humanize = 1.0 - static_cast<double>(p.humanize) * h * t / duration;
    y += static_cast<double>(p.center) * pull * retune * humanize;
  }

  if (p.transition_ms > 0.0f) {
    // Smoothstep on the time to the nearer edge, so the change rises from zero and falls back
    // towards it with no kink. With a 50 ms transition, 25 ms in gives k = 0.5 and half the
    // change.
    const double k = std::clamp(
        1000.0 * std::min(t, duration - t) / static_cast<double>(p.transition_ms), 0.0, 1.0);
    y *= k * k * (3.0 - 2.0 * k);
  }
  return y;
}

}  // namespace

std::expected<PitchContour, CorrectionError> corrected_pitch_curve(
    const PitchContour& contour, const NoteSequence& notes,
    std::span<const AutomaticTarget> automatic_targets, const CorrectionSet& correction,
    bool boundary_flag, const sync_core::CancelToken& cancel) {
  // Must come first: the code below relies on it for in-range parameters, distinct edit ids,
  // ordered drawn points and non-empty selection ranges.
  if (auto resolved = resolve_note_edits(correction, notes); !resolved) {
    return std::unexpected(std::move(resolved.error()));
  }
  if (contour.source_rate != notes.rate || contour.source_frames != notes.source_frames) {
    return std::unexpected(CorrectionError::invalid(kDifferentSourcesReason));
  }

  const std::size_t note_count = notes.notes.size();
  std::vector<std::pair<NoteId, std::size_t>> by_id;
  by_id.reserve(note_count);
  for (std::size_t i = 0; i < note_count; ++i) by_id.emplace_back(notes.notes[i].id, i);
  std::sort(by_id.begin(), by_id.end());

  std::vector<NoteWork> work(note_count);
  for (const AutomaticTarget& entry : automatic_targets) {
    const std::optional<std::size_t> index = note_index(by_id, entry.note);
    // An unknown note and a second target for the same note are both refused, the latter seen by
    // the slot already being filled.
    if (!index || work[*index].automatic) {
      return std::unexpected(CorrectionError::invalid(kBadAutomaticTargetReason));
    }
    work[*index].automatic = entry.target;
  }
  // Edit ids were checked to name distinct notes.
  for (const NoteEdit& edit : correction.note_edits) {
    if (const std::optional<std::size_t> index = note_index(by_id, edit.id)) {
      work[*index].edit = &edit;
    }
  }
  // Parameters are layered: base, clip patch, the note's patch, then the selections in the loop
  // below. Each layer replaces only the fields it sets.
  const CorrectionParams clip = apply_parameter_patch(correction.base, correction.clip_patch);
  for (std::size_t i = 0; i < note_count; ++i) {
    work[i].params = work[i].edit ? apply_parameter_patch(clip, work[i].edit->parameters) : clip;
    work[i].fit = fit_note_vibrato(notes.notes[i], notes.rate);
  }

  const std::uint64_t source_frames = contour.source_frames;
  std::vector<std::uint64_t> positions;
  positions.reserve(contour.points.size());
  for (const ContourPoint& point : contour.points) positions.push_back(point.source_position);
  for (const NoteEdit& edit : correction.note_edits) {
    for (const DrawnPoint& point : edit.curve) positions.push_back(point.position);
  }
  // The flag governs note edges only; selection edges are added either way.
  if (boundary_flag) {
    for (std::size_t i = 0; i < note_count; ++i) {
      if (note_needs_edges(work[i], clip)) {
        add_span_edges(positions, notes.notes[i].range, source_frames);
      }
    }
  }
  for (const SelectionEdit& selection : correction.selection_edits) {
    add_span_edges(positions, selection.range, source_frames);
  }
  // Strictly increasing positions are what pitch_contour_from_points accepts, and the note cursor
  // below can only move forward.
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());

  const double rate = static_cast<double>(contour.source_rate);
  std::vector<ContourPoint> out;
  out.reserve(positions.size());
  bool changed = false;
  std::size_t current = 0;
  for (const std::uint64_t u : positions) {
    if (sync_core::is_cancelled(cancel)) {
      return std::unexpected(CorrectionError::cancelled());
    }
    while (current < note_count && notes.notes[current].range.end <= u) ++current;
    // False in gaps between notes, where clip and selection parameters still apply but no target
    // or note shaping does.
    const bool in_note = current < note_count && notes.notes[current].range.start <= u;

    NoteTarget target = NoteTarget::keep();
    CorrectionParams params = clip;
    if (in_note) {
      const NoteWork& w = work[current];
      if (w.edit && w.edit->target) {
        target = *w.edit->target;
      } else if (w.automatic) {
        target = *w.automatic;
      }
      params = w.params;
    }
    // Overlapping selections are applied in list order, so the later one wins for a field both
    // set.
    for (const SelectionEdit& selection : correction.selection_edits) {
      if (selection.range.start <= u && u < selection.range.end) {
        params = apply_parameter_patch(params, selection.parameters);
      }
    }

    // Edge and drawn positions may fall between source points, so the pitch is interpolated; a
    // position without pitch stays in the output as unvoiced.
    const std::optional<float> source_pitch = pitch_at(contour, u);
    if (!source_pitch) {
      out.push_back(ContourPoint{std::nullopt, u});
      continue;
    }
    const float pitch = *source_pitch;
    if (target.kind == NoteTargetKind::Bypass) {
      out.push_back(ContourPoint{pitch, u});
      continue;
    }

    double cents = static_cast<double>(params.offset_cents) +
                   (static_cast<double>(params.fine_cents) +
                    100.0 * static_cast<double>(params.shift_semitones));
    if (in_note) {
      const NoteWork& w = work[current];
      cents += shaped_and_pulled_cents(notes.notes[current], w, params, target, u,
                                       static_cast<double>(pitch), rate);
      // Manual and drawn offsets are added after the shaping, so the transition does not fade
      // them.
      if (w.edit) {
        cents += static_cast<double>(w.edit->manual_cents) + drawn_offset(w.edit->curve, u);
      }
    }
    // The limit bounds the total, transposition included; a limit of 0 therefore leaves the pitch
    // as it is.
    const double limit = static_cast<double>(params.limit_cents);
    cents = std::clamp(cents, -limit, limit);

    float corrected = pitch;
    if (cents != 0.0) {
      const auto value =
          pcm_core::hz_as_f32(static_cast<double>(pitch) * std::exp2(cents / 1200.0));
      if (!value) return std::unexpected(CorrectionError::invalid(kPitchOutOfRangeReason));
      corrected = *value;
      if (corrected != pitch) changed = true;
    }
    out.push_back(ContourPoint{corrected, u});
  }

  // Also drops the added edge and drawn points, so a correction without effect gives back the
  // source's own points.
  if (!changed) return contour;
  auto built = pitch_contour_from_points(std::move(out), source_frames, contour.source_rate);
  if (!built) return std::unexpected(CorrectionError::from_analysis(std::move(built.error())));
  return std::move(*built);
}

std::expected<PitchContour, CorrectionError> corrected_pitch_curve_for_render(
    const PitchContour& contour, const NoteSequence& notes,
    std::span<const AutomaticTarget> automatic_targets, const CorrectionSet& correction,
    const sync_core::CancelToken& cancel) {
  return corrected_pitch_curve(contour, notes, automatic_targets, correction, true, cancel);
}

}  // namespace pitch_core
