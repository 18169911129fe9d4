/*
 * Decides whether the numbers in an edit are usable and removes edits whose numbers are not. The
 * check picks its rules by the edit's type and looks only at what the edit itself carries, so it
 * cannot tell whether a key still belongs to a note. Filtering a list keeps the remaining edits in
 * order.
 */
#include "velt-pitch-kit/canvas/edit_checks.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace velt_pitch_kit {
namespace {

bool finite(double v) { return std::isfinite(v); }
bool time_ok(double t) { return std::isfinite(t) && t >= 0.0; }
// Both limits are included, so a pitch clamped to 24 or 96 passes.
bool pitch_ok(float p) { return std::isfinite(p) && p >= 24.0f && p <= 96.0f; }
// An empty span passes; a negative start is left for the caller to test.
bool span_ok(double start, double end) { return finite(start) && finite(end) && end >= start; }

}  // namespace

bool canvas_edit_valid(const CanvasEdit& edit) {
  return std::visit(
      [](const auto& e) -> bool {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Seek> || std::is_same_v<T, PlayFrom>) {
          return time_ok(e.time);
        } else if constexpr (std::is_same_v<T, LoopRange>) {
          // No range is valid too. Testing the start for its sign covers the end, which may not
          // come before it.
          return !e.range || (time_ok(e.range->start) && span_ok(e.range->start, e.range->end));
        } else if constexpr (std::is_same_v<T, SetPitches>) {
          return std::ranges::all_of(e.pitches, [](const KeyPitch& k) { return pitch_ok(k.pitch); });
        } else if constexpr (std::is_same_v<T, SetLaneValues>) {
          // The kind is checked first, so lane_spec is asked about valid lanes only.
          if (!lane_kind_valid(static_cast<std::uint8_t>(e.lane))) return false;
          const LaneSpec& spec = lane_spec(e.lane);
          return std::ranges::all_of(e.values, [&](const KeyValue& k) {
            return std::isfinite(k.value) && k.value >= spec.min && k.value <= spec.max;
          });
        } else if constexpr (std::is_same_v<T, SplitNote>) {
          return time_ok(e.time);
        } else if constexpr (std::is_same_v<T, MergeNotes>) {
          return e.key != e.next;
        } else if constexpr (std::is_same_v<T, DrawPitch>) {
          return std::ranges::all_of(e.points, [](const StrokePoint& s) { return time_ok(s.time) && pitch_ok(s.pitch); });
        } else if constexpr (std::is_same_v<T, RetimeNote>) {
          if (!span_ok(e.new_start, e.new_end)) return false;
          // A neighbour's times are read only when its flag is set, so leftover values of an
          // absent one do not matter.
          if (e.prev_present && !span_ok(e.prev_start, e.prev_new_end)) return false;
          if (e.next_present && !span_ok(e.next_new_start, e.next_end)) return false;
          return true;
        } else if constexpr (std::is_same_v<T, MoveWarpMarker>) {
          return finite(e.source_time) && time_ok(e.time);
        } else if constexpr (std::is_same_v<T, AuditionPitch>) {
          return pitch_ok(e.pitch);
        } else {
          // An edit type without a branch above passes unchecked, so a new one that carries
          // numbers needs its own.
          return true;
        }
      },
      edit);
}

void drop_invalid_canvas_edits(std::vector<CanvasEdit>& edits) {
  std::erase_if(edits, [](const CanvasEdit& e) { return !canvas_edit_valid(e); });
}

}  // namespace velt_pitch_kit
