/*
 * Turns a guide, either MIDI notes or chord regions, into timed target pitches for a lead melody.
 * Both walks use first_ending_after to move a cursor that never goes back, so lead notes and guide
 * spans must be in time order. The MIDI path emits each overlap directly. The chord path cuts the
 * notes into segments with add_segment, has note_targets choose for all of them together, and then
 * converts the choices to Hz. guide_spans reduces a target list to the time ranges it covers.
 */
#include "pitch-core/voices/voice_guides.hpp"

#include <algorithm>
#include <cmath>

#include "harmony-core/chord_symbol.hpp"
#include "harmony-core/targets.hpp"
#include "harmony_pitch.hpp"

namespace pitch_core {
namespace {

// The first item at or after `from` whose span ends after `position`. Spans are ordered and
// non-overlapping, so their ends ascend and a binary search applies.
template <class T>
std::size_t first_ending_after(std::span<const T> items, std::size_t from, std::uint64_t position) {
  // The index counts from the start of items, not from `from`, and equals the size when nothing is
  // left. Ends are exclusive: with ends 100, 200 and 300, position 200 gives index 2.
  const auto it =
      std::partition_point(items.begin() + static_cast<std::ptrdiff_t>(from), items.end(),
                           [&](const T& item) { return item.span.end <= position; });
  return static_cast<std::size_t>(it - items.begin());
}

// Allowed target range of a chord voice: strictly above or below the lead's rounded pitch.
struct AllowedRange {
  // Both bounds are inclusive. They are wide and signed so that a range falling off the MIDI scale
  // stays visible to usable: a lead at 127 with a voice above gives 128 to 127, and a lead at 0
  // with a voice below gives 0 to -1.
  std::int64_t low = 0;
  std::int64_t high = 0;
  bool usable() const noexcept { return high >= low && high <= 127 && low >= 0; }
};

// Only the sign of the preference matters here, and zero counts as below. A lead at 60.4 allows 61
// to 127 for +4, and 0 to 59 for -3.
AllowedRange allowed_range(double lead_midi, std::int8_t preferred) noexcept {
  // Clamping before the cast keeps huge values within what the integer conversion can represent.
  const auto rounded =
      static_cast<std::int64_t>(std::clamp(std::round(lead_midi), -32768.0, 32767.0));
  if (preferred > 0) return {rounded + 1, 127};
  return {0, rounded - 1};
}

// The requests, local rules and owners of all segments of the melody, in time order.
struct ChordSegments {
  // The three vectors run in parallel: index i names the same segment in each, so they must grow
  // together.
  std::vector<harmony_core::TargetRequest> requests;
  std::vector<harmony_core::TargetRegion> regions;
  std::vector<NoteId> owners;
};

// Values shared by all segments of one lead note. The note is held by reference, so the context
// must not outlive it.
struct SegmentContext {
  const Note& note;
  double preferred_pitch = 0.0;
  AllowedRange range;
};

// A null chord selects the default rules, used where no chord covers the note. Range and shift
// limits are then set on either rule set, so a gap still keeps the voice on its side of the lead.
// The note must not be empty, because its length is a divisor.
std::expected<void, HarmonyError> add_segment(ChordSegments& segments, const SegmentContext& ctx,
                                              std::uint64_t start, std::uint64_t end,
                                              const harmony_core::ChordSymbol* chord) {
  harmony_core::TargetRules rules = harmony_core::default_target_rules();
  if (chord != nullptr) {
    auto scale = harmony_core::chord_tone_scale(*chord);
    if (!scale) return std::unexpected(HarmonyError::from_theory(scale.error()));
    rules = harmony_core::target_rules_for_scale(*scale);
  }
  // Must come before the narrowing casts below, where -1 would turn into 255.
  if (!ctx.range.usable()) return std::unexpected(HarmonyError::no_eligible_target(ctx.note.id));
  auto range = harmony_core::new_pitch_range(static_cast<std::uint8_t>(ctx.range.low),
                                             static_cast<std::uint8_t>(ctx.range.high));
  if (!range) return std::unexpected(HarmonyError::from_theory(range.error()));
  rules.range = *range;
  rules.max_shift_semitones = 12.0;

  const Note& note = ctx.note;
  // The note's drift is spread by length: a segment of 250 in a note of 1000 with 40 cents of
  // drift gets 0.4 * 0.25 = 0.1 semitone.
  const double share =
      static_cast<double>(end - start) / static_cast<double>(note.range.end - note.range.start);
  const double drift = static_cast<double>(note.expression.drift_cents) / 100.0 * share;
  segments.requests.push_back({start, end, ctx.preferred_pitch, drift});
  segments.regions.push_back({start, end, std::move(rules)});
  segments.owners.push_back(note.id);
  return {};
}

}  // namespace

std::expected<std::vector<HarmonyTarget>, HarmonyError> midi_guide_targets(
    const NoteSequence& lead, std::span<const MidiGuideNote> guide, double concert_pitch_hz) {
  std::vector<HarmonyTarget> out;
  std::size_t cursor = 0;
  for (const Note& note : lead.notes) {
    cursor = first_ending_after(guide, cursor, note.range.start);
    // The cursor stays put across the walk: a guide note may reach into the next lead note.
    for (std::size_t j = cursor; j < guide.size() && guide[j].span.start < note.range.end; ++j) {
      const MidiGuideNote& g = guide[j];
      const auto hz = harmony_target_frequency(g.pitch.value(), concert_pitch_hz);
      if (!hz) return std::unexpected(hz.error());
      // Clipped to the overlap: lead 100 to 200 with guide 150 to 260 gives 150 to 200. Time
      // without a guide note gets no target, and a guide note across two lead notes yields one for
      // each.
      out.push_back({note.id, std::max(note.range.start, g.span.start),
                     std::min(note.range.end, g.span.end), *hz});
    }
  }
  return out;
}

std::expected<std::vector<HarmonyTarget>, HarmonyError> chord_guide_targets(
    const NoteSequence& lead, std::span<const ChordRegion> progression,
    std::int8_t preferred_semitones, double concert_pitch_hz) {
  ChordSegments segments;
  std::size_t cursor = 0;
  for (const Note& note : lead.notes) {
    const auto m = harmony_detail::midi_of_hz(concert_pitch_hz, static_cast<double>(note.center));
    if (!m) return std::unexpected(m.error());
    cursor = first_ending_after(progression, cursor, note.range.start);
    const std::uint64_t start = note.range.start;
    const std::uint64_t end = note.range.end;
    // Empty notes produce no segment, which also keeps the division in add_segment away from zero.
    if (start >= end) continue;

    const SegmentContext ctx{note, std::clamp(*m + preferred_semitones, 0.0, 127.0),
                             allowed_range(*m, preferred_semitones)};
    // Everything before pos is already segmented. For a note 0 to 100 and a chord 20 to 60, the
    // walk adds 0 to 20 without a chord, 20 to 60 with it, and the tail 60 to 100 without.
    std::uint64_t pos = start;
    for (std::size_t k = cursor; k < progression.size() && progression[k].span.start < end; ++k) {
      const ChordRegion& region = progression[k];
      if (region.span.start > pos) {
        if (auto gap = add_segment(segments, ctx, pos, region.span.start, nullptr); !gap) {
          return std::unexpected(gap.error());
        }
        pos = region.span.start;
      }
      const std::uint64_t covered_end = std::min(region.span.end, end);
      if (auto under = add_segment(segments, ctx, pos, covered_end, &region.chord); !under) {
        return std::unexpected(under.error());
      }
      pos = covered_end;
    }
    // Also covers the whole note when no chord region touches it.
    if (pos < end) {
      if (auto tail = add_segment(segments, ctx, pos, end, nullptr); !tail) {
        return std::unexpected(tail.error());
      }
    }
  }

  const auto chosen = harmony_core::note_targets(
      segments.requests, harmony_core::default_target_rules(), segments.regions);
  if (!chosen) return std::unexpected(HarmonyError::from_theory(chosen.error()));

  std::vector<HarmonyTarget> out;
  out.reserve(segments.requests.size());
  for (std::size_t i = 0; i < segments.requests.size(); ++i) {
    const harmony_core::Target target = (*chosen)[i];
    if (target.kind != harmony_core::TargetKind::Tune) {
      return std::unexpected(HarmonyError::no_eligible_target(segments.owners[i]));
    }
    const auto hz = harmony_target_frequency(target.note, concert_pitch_hz);
    if (!hz) return std::unexpected(hz.error());
    // Times come from the segment, so one lead note can own several consecutive targets.
    out.push_back({segments.owners[i], segments.requests[i].start, segments.requests[i].end, *hz});
  }
  return out;
}

// Joins a target to the previous span only when it starts exactly at that span's end, whatever its
// note or pitch. Targets 0 to 50, 50 to 80 and 90 to 100 give 0 to 80 and 90 to 100.
std::vector<GuideSpan> guide_spans(std::span<const HarmonyTarget> targets) {
  std::vector<GuideSpan> spans;
  for (const HarmonyTarget& target : targets) {
    if (!spans.empty() && spans.back().end == target.start) {
      spans.back().end = target.end;
    } else {
      spans.push_back({target.start, target.end});
    }
  }
  return spans;
}

}  // namespace pitch_core
