/*
 * Builds the plan for rendering a lead and holds the gain and formant arithmetic behind it.
 * build_lead_render_plan turns a request into gain segments, a formant lane and a source and
 * corrected pitch contour, and lead.cpp then renders from that plan. Gain segments and formant
 * regions are lists of half-open frame ranges, looked up by a binary search that needs them in
 * order; a frame in no range gets unity gain or the lane's fallback. The two change finders
 * compare an old and a new plan, so that a caller can redo just the frames that moved.
 */
#include "merrow-engine/service/render/gain.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>

#include "merrow-engine/api/pitch_analysis.hpp"
#include "merrow-engine/service/render/note_targets.hpp"
#include "pcm-core/decibel.hpp"
#include "pcm-core/numeric.hpp"

namespace merrow_engine {

namespace {

// The first entry whose end lies above `frame`, if it starts at or below it.
template <class Entry>
const Entry* entry_at(std::span<const Entry> entries, std::uint64_t frame) noexcept {
  // The search needs entries whose ends ascend, which sorted, non-overlapping ranges give. Ends
  // are exclusive: with one entry 100 to 200, frame 199 finds it, while frame 200 runs past the
  // last entry and finds nothing.
  const auto it = std::upper_bound(entries.begin(), entries.end(), frame,
                                   [](std::uint64_t f, const Entry& e) { return f < e.end; });
  // A start above the frame means the frame lies in the gap before this entry.
  if (it == entries.end() || it->start > frame) return nullptr;
  return &*it;
}

template <class Entry>
void collect_boundaries(std::span<const Entry> entries, std::vector<std::uint64_t>& out) {
  for (const Entry& e : entries) {
    out.push_back(e.start);
    out.push_back(e.end);
  }
}

// Dropping duplicates matters because touching ranges share an edge, and both lists may hold the
// same range; without it the callers would walk zero-length intervals.
std::vector<std::uint64_t> sorted_boundaries(std::vector<std::uint64_t> b) {
  std::sort(b.begin(), b.end());
  b.erase(std::unique(b.begin(), b.end()), b.end());
  return b;
}

// The tolerance hides rounding noise, so lanes that differ by less than 0.0001 in each field cause
// no new rendering.
bool lane_values_differ(const LaneValue& a, const LaneValue& b) noexcept {
  return std::fabs(a.shift_semitones - b.shift_semitones) > 0.0001f ||
         std::fabs(a.preserve - b.preserve) > 0.0001f ||
         std::fabs(a.pitch_envelope_shift_semitones - b.pitch_envelope_shift_semitones) > 0.0001f;
}

LaneValue lane_value_of(const fx_core::FormantSettings& s) noexcept {
  return {s.shift_semitones, s.preserve, s.pitch_envelope_shift_semitones};
}

}  // namespace

float gain_at(const GainCurve& curve, std::uint64_t frame) noexcept {
  const GainSegment* s = entry_at<GainSegment>(curve.segments, frame);
  return s ? s->gain : 1.0f;
}

LaneValue lane_value_at(const FormantLane& lane, std::uint64_t frame) noexcept {
  const NoteRegion* r = entry_at<NoteRegion>(lane.regions, frame);
  return r ? r->value : lane.fallback;
}

// Scales the block in place. first_frame is the source position of the block's first frame, so the
// same curve works for a block cut from anywhere in the source. Each segment eases from unity to
// its gain and back inside its own range, so two touching segments both pass through unity where
// they meet.
void apply_gain_curve(const GainCurve& curve, pcm_core::AudioBuffer& block,
                      std::uint64_t first_frame, std::uint32_t rate) noexcept {
  if (curve.segments.empty() || block.samples.empty()) return;
  const std::size_t channels = std::max<std::size_t>(1, block.channel_count());
  const std::size_t frames = block.samples.size() / channels;
  // The fade lasts 6 ms in frames, and at least one frame so that the division by width below is
  // never by zero. At 48000 Hz it is 288 frames, at 44100 Hz it is 265.
  const double edge = std::max<double>(
      1.0, static_cast<double>(pcm_core::saturate_cast<std::uint64_t>(
               std::round(static_cast<double>(rate) * 0.006))));
  const std::span<const GainSegment> segments(curve.segments);
  for (std::size_t k = 0; k < frames; ++k) {
    const std::uint64_t x = pcm_core::saturating_add<std::uint64_t>(first_frame, k);
    const GainSegment* s = entry_at(segments, x);
    if (s == nullptr) continue;
    const double g = s->gain;
    double factor = g;
    const double half = static_cast<double>(s->end - s->start) / 2.0;
    if (half > 0.0) {
      // Frames to the nearer end of the segment. The end is exclusive, so end - 1 is the last
      // frame inside, and both the first and last frames have distance 0.
      const double distance = static_cast<double>(std::min(x - s->start, (s->end - 1) - x));
      // A segment shorter than two fades uses half its own length, so the fade in and the fade out
      // meet in the middle instead of overlapping.
      const double width = std::min(half, edge);
      if (distance < width) {
        // A raised cosine from unity to g. With g = 0.5 and a width of 288, distance 0 gives 1.0,
        // distance 144 gives 0.75, and distance 288 would give 0.5, where the plain gain takes
        // over without a step.
        factor = (g - 1.0) * (0.5 - 0.5 * std::cos(std::numbers::pi * distance / width)) + 1.0;
      }
    }
    // Frames at practically unity gain are left exactly as they are, which also means that the
    // clamp below does not touch them.
    if (std::fabs(factor - 1.0) <= 0.00001) continue;
    const float f = static_cast<float>(factor);
    for (std::size_t c = 0; c < channels; ++c) {
      // Planar buffers hold one channel after another, the others hold whole frames. For channel
      // 1, frame 5 of a stereo block of 1000 frames, the index is 1005 when planar and 11 when
      // interleaved.
      const std::size_t i = block.planar ? c * frames + k : k * channels + c;
      block.samples[i] = std::clamp(block.samples[i] * f, -1.0f, 1.0f);
    }
  }
}

// Measures channel 0 alone, over the part of the range that lies inside the buffer. An empty
// buffer or a range wholly outside it gives 0, which the leveling code treats as silence.
float rms_level(const pcm_core::AudioBuffer& pcm, std::uint64_t from, std::uint64_t to) noexcept {
  const std::size_t channels = pcm.channel_count();
  if (pcm.samples.empty() || channels == 0) return 0.0f;
  const std::uint64_t frames = pcm.frames();
  const std::uint64_t a = std::min(from, frames);
  const std::uint64_t b = std::min(to, frames);
  if (a >= b) return 0.0f;
  double sum = 0.0;
  for (std::uint64_t k = a; k < b; ++k) {
    const double v = pcm.samples[pcm.index(0, static_cast<std::size_t>(k))];
    sum += v * v;
  }
  return static_cast<float>(std::sqrt(sum / static_cast<double>(b - a)));
}

// Finds the parts of each original note that no current note covers, which the plan then mutes. A
// cursor starts at the note's start and jumps to the end of each current note it meets: an
// original 0 to 1000 with a current note 200 to 600 leaves 0 to 200 and 600 to 1000. Gaps shorter
// than kRemovedNoteMinFrames are dropped. A null sequence on either side means nothing was
// removed.
std::vector<FrameSpan> removed_note_ranges(const pitch_core::NoteSequence* current,
                                           const pitch_core::NoteSequence* original) {
  std::vector<FrameSpan> out;
  if (current == nullptr || original == nullptr) return out;
  for (const pitch_core::Note& note : original->notes) {
    const std::uint64_t s = note.range.start;
    const std::uint64_t e = note.range.end;
    std::uint64_t c = s;
    for (const pitch_core::Note& cur : current->notes) {
      if (cur.range.end <= c) continue;
      // Stopping here relies on the current notes being ordered by start.
      if (cur.range.start >= e) break;
      const std::uint64_t p = cur.range.start;
      if (p > c && p - c >= kRemovedNoteMinFrames) out.push_back({c, p});
      c = cur.range.end;
    }
    // The cursor can pass e when a current note outlasts the original, so c < e must be tested
    // before the unsigned subtraction.
    if (c < e && e - c >= kRemovedNoteMinFrames) out.push_back({c, e});
  }
  return out;
}

// NaN needs its own test because std::clamp would hand it back unchanged.
float leveling_amount(float leveling) noexcept {
  return std::isnan(leveling) ? 0.0f : std::clamp(leveling, 0.0f, 1.0f);
}

float leveling_offset_db(float reference, float level, float amount) noexcept {
  const float strength = 0.85f * amount;
  const float limit = std::clamp(amount * 8.5f, 0.5f, 8.5f);
  return std::clamp(pcm_core::gain_to_db(reference / level) * strength, -limit, limit);
}

// Returns one offset in dB per note, in note order. They stay zero when leveling is below the
// minimum or no note has a measurable level.
std::vector<float> note_leveling_offsets(const pcm_core::AudioBuffer& source,
                                         std::span<const pitch_core::Note> notes,
                                         float leveling) {
  const float amount = leveling_amount(leveling);
  std::vector<float> offsets(notes.size(), 0.0f);
  if (notes.empty() || amount < kMinLevelingAmount) return offsets;
  std::vector<float> levels;
  levels.reserve(notes.size());
  for (const pitch_core::Note& note : notes) levels.push_back(rms_level(source, note.range.start, note.range.end));
  std::vector<float> kept;
  for (float level : levels) {
    // Near-silent notes would drag the median down, and NaN levels fail this comparison too, so
    // the sort below sees only ordered values.
    if (level > 0.0001f) kept.push_back(level);
  }
  if (kept.empty()) return offsets;
  std::sort(kept.begin(), kept.end());
  // The median, or the upper of the two middle values for an even count: with four levels it is
  // the third smallest. A few very loud or soft notes therefore hardly move it.
  const float reference = std::max(kept[kept.size() / 2], 0.001f);
  const float floor = std::max(0.18f * reference, 0.0001f);
  for (std::size_t i = 0; i < notes.size(); ++i) {
    // The floor keeps the divisor in leveling_offset_db above zero for silent notes and stands in
    // for a NaN level.
    const float level = std::isnan(levels[i]) ? floor : std::max(levels[i], floor);
    offsets[i] = leveling_offset_db(reference, level, amount);
  }
  return offsets;
}

// Adds the user's edit to the leveling offset for each note and turns the sum into a linear gain.
// The first edit with the note's id wins, a non-finite edit counts as 0 dB, and a missing offset
// counts as 0.
std::vector<GainSegment> note_gain_segments(std::span<const pitch_core::Note> notes,
                                            std::span<const pitch_core::NoteEdit> edits,
                                            std::span<const float> leveling_db) {
  std::vector<GainSegment> segments;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const pitch_core::Note& note = notes[i];
    float edit_db = 0.0f;
    for (const pitch_core::NoteEdit& edit : edits) {
      if (edit.id == note.id) {
        edit_db = std::isfinite(edit.gain_db) ? edit.gain_db : 0.0f;
        break;
      }
    }
    const float offset = i < leveling_db.size() ? leveling_db[i] : 0.0f;
    const float d = std::clamp(edit_db + offset, kNoteGainMinDb, kNoteGainMaxDb);
    // A change under 0.02 dB gets no segment; the note then reads as unity and apply_gain_curve
    // skips it.
    if (!std::isfinite(d) || std::fabs(d) < 0.02f) continue;
    segments.push_back({note.range.start, note.range.end, pcm_core::db_to_gain(d)});
  }
  return segments;
}

std::vector<FrameSpan> gain_curve_changes(const GainCurve& a, const GainCurve& b) {
  std::vector<FrameSpan> out;
  if (a == b) return out;
  std::vector<std::uint64_t> bounds;
  collect_boundaries<GainSegment>(a.segments, bounds);
  collect_boundaries<GainSegment>(b.segments, bounds);
  bounds = sorted_boundaries(std::move(bounds));
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    // The segment gain is constant between neighbouring boundaries, so the left edge of each
    // interval speaks for all of it.
    if (std::fabs(gain_at(a, bounds[i]) - gain_at(b, bounds[i])) > 0.0001f) {
      out.push_back({bounds[i], bounds[i + 1]});
    }
  }
  return out;
}

// Reports differences only between region boundaries. With two different fallbacks and no regions
// the result is empty, so dirty_ranges in lead.cpp compares the fallbacks itself before it calls
// this.
std::vector<FrameSpan> lane_changes(const FormantLane& a, const FormantLane& b) {
  std::vector<FrameSpan> out;
  const bool same = a.fallback == b.fallback && std::ranges::equal(a.regions, b.regions);
  if (same) return out;
  std::vector<std::uint64_t> bounds;
  collect_boundaries<NoteRegion>(a.regions, bounds);
  collect_boundaries<NoteRegion>(b.regions, bounds);
  bounds = sorted_boundaries(std::move(bounds));
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    if (lane_values_differ(lane_value_at(a, bounds[i]), lane_value_at(b, bounds[i]))) {
      out.push_back({bounds[i], bounds[i + 1]});
    }
  }
  return out;
}

std::optional<NoteRegion> note_formant_region(float base_shift,
                                              std::span<const NoteFormant> formants,
                                              const pitch_core::Note& note) {
  for (const NoteFormant& entry : formants) {
    if (entry.note != note.id) continue;
    NoteRegion region;
    region.start = note.range.start;
    region.end = note.range.end;
    // The note's shift adds to the clip's and stops at 12 semitones either way, so 10 plus 5 gives
    // 12. The other two values replace the clip's instead of adding to them.
    region.value.shift_semitones = std::clamp(base_shift + entry.settings.shift_semitones, -12.0f, 12.0f);
    region.value.preserve = entry.settings.preserve;
    region.value.pitch_envelope_shift_semitones = entry.settings.pitch_envelope_shift_semitones;
    return region;
  }
  // With no entry for the note there is no region, and the lane's fallback applies across it.
  return std::nullopt;
}

bool patch_is_set(const pitch_core::ParameterPatch& patch) noexcept {
  return !(patch == pitch_core::ParameterPatch{});
}

bool correction_state_differs(const pitch_core::CorrectionSet& state) noexcept {
  return !(state.base == pitch_core::CorrectionParams{}) || patch_is_set(state.clip_patch) ||
         !state.note_edits.empty() || !state.selection_edits.empty();
}

// Collects what the render needs, and leaves formant or pitch unset when that stage has nothing to
// do; lead.cpp reads an unset part as a stage to skip. An Original render returns early, with no
// gain segments, formant or pitch.
std::expected<LeadRenderPlan, EngineError> build_lead_render_plan(
    const LeadRenderRequest& request, const sync_core::CancelToken& cancel) {
  if (request.source == nullptr || request.source->sample_rate == 0) {
    return std::unexpected(EngineError::invalid_input(std::string(kZeroSourceRateText)));
  }
  LeadRenderPlan plan;
  plan.request = request;
  plan.rate = request.source->sample_rate;
  plan.formant_settings = LaneValue{0.0f, 1.0f, 0.0f};
  if (request.render_source == RenderSource::Original) return plan;
  if (sync_core::is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());

  // The clip's own notes take precedence over the analysed ones; with neither, no leveling or
  // per-note formant is made.
  const pitch_core::NoteSequence* working =
      request.clip.notes ? &*request.clip.notes
                         : (request.analysis ? &request.analysis->notes : nullptr);
  const pitch_core::CorrectionParams resolved =
      pitch_core::apply_parameter_patch(request.correction.base, request.correction.clip_patch);

  std::vector<GainSegment> segments;
  if (working != nullptr) {
    const std::vector<float> offsets =
        note_leveling_offsets(*request.source, working->notes, resolved.leveling);
    segments = note_gain_segments(working->notes, request.correction.note_edits, offsets);
  }
  const pitch_core::NoteSequence* original = request.analysis ? &request.analysis->notes : nullptr;
  const pitch_core::NoteSequence* own = request.clip.notes ? &*request.clip.notes : nullptr;
  // Without notes of its own the clip passes null here, and nothing is muted.
  for (const FrameSpan& removed : removed_note_ranges(own, original)) {
    segments.push_back({removed.start, removed.end, 0.0f});
  }
  // Muted ranges were appended after the note segments, so the list must be put back in frame
  // order for the binary search in entry_at.
  std::stable_sort(segments.begin(), segments.end(),
                   [](const GainSegment& a, const GainSegment& b) { return a.start < b.start; });
  plan.gain.segments = std::move(segments);

  auto shift = fx_core::effective_formant_shift(request.formant);
  if (!shift) return std::unexpected(EngineError::from(std::move(shift.error())));
  // Per-note settings need the formant stage even when the clip's own shift is zero.
  if (*shift != 0.0f || !request.clip.note_formants.empty()) {
    auto formant = fx_core::formant_plan_with_limits(plan.rate);
    if (!formant) return std::unexpected(EngineError::from(std::move(formant.error())));
    plan.formant = std::make_shared<const fx_core::FormantPlan>(std::move(*formant));
    if (working != nullptr) {
      for (const pitch_core::Note& note : working->notes) {
        if (auto region = note_formant_region(request.formant.shift_semitones,
                                              request.clip.note_formants, note)) {
          plan.note_regions.push_back(*region);
        }
      }
    }
    plan.formant_settings = lane_value_of(request.formant);
  }

  // Default correction settings leave plan.pitch unset, so the lead comes straight from the source
  // and no analysis is required.
  if (correction_state_differs(request.correction)) {
    if (request.analysis == nullptr) {
      return std::unexpected(EngineError::invalid_input(std::string(kPitchEditsNeedAnalysisText)));
    }
    auto contour = pitch_core::pitch_contour_from_track(request.analysis->pitch);
    if (!contour) return std::unexpected(engine_error_from_pitch(std::move(contour.error())));
    const pitch_core::NoteSequence& notes = working != nullptr ? *working : request.analysis->notes;
    auto targets = automatic_clip_targets(notes, request.tuning, request.clip.target_regions);
    if (!targets) return std::unexpected(std::move(targets.error()));
    auto corrected = corrected_clip_pitch(*contour, notes, *targets, request.correction, cancel);
    if (!corrected) return std::unexpected(std::move(corrected.error()));
    plan.pitch = LeadPitchPlan{std::move(*contour), std::move(*corrected)};
  }
  return plan;
}

}  // namespace merrow_engine
