/*
 * Edits a clip's notes and their timing while keeping the data attached to them in step. Note
 * operations change the note sequence first and, once that succeeds, carry edits, drawn curves,
 * formants and manual matches over to the surviving ids. Analysis notes are copied into the clip
 * the first time they must be changed. Retiming leaves the notes alone and rebuilds the clip's
 * time map around one of them. Reanalysis and retiming work on copies and store the result last,
 * so a failure leaves the clip as it was.
 */
#include "merrow-engine/domain/note_operations.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "merrow-engine/document/document_compare.hpp"
#include "pcm-core/numeric.hpp"
#include "pitch-core/notes/note_edits.hpp"
#include "resample-core/stretch/time_map.hpp"

namespace merrow_engine {

namespace {

std::unexpected<ProjectError> note_operations_invalid(std::string text) {
  return std::unexpected(ProjectError::invalid(std::move(text)));
}

std::unexpected<ProjectError> model_error(const pitch_core::NotesError& error) {
  return note_operations_invalid(error.display());
}

// Subtraction that stops at zero, because the unsigned values here would otherwise wrap.
std::uint64_t sub0(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
// A quarter, rounded up: 8 gives 2 and 9 gives 3. This is the least render length that can hold x
// source frames at 4:1. Dividing first avoids the overflow that x + 3 could cause.
std::uint64_t ceil4(std::uint64_t x) { return x / 4 + (x % 4 != 0 ? 1 : 0); }
std::uint64_t absdiff(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// The pointer leads into clip.note_edits, so adding or erasing an edit can invalidate it.
pitch_core::NoteEdit* edit_of(Clip& clip, pitch_core::NoteId id) {
  for (auto& edit : clip.note_edits) {
    if (edit.id == id) return &edit;
  }
  return nullptr;
}

NoteFormant* formant_of(Clip& clip, pitch_core::NoteId id) {
  for (auto& formant : clip.note_formants) {
    if (formant.note == id) return &formant;
  }
  return nullptr;
}

// The drawn offset at a position: held before the first and after the last point, linear
// between neighbours.
float curve_value_at(std::span<const pitch_core::DrawnPoint> curve, std::uint64_t position) {
  // The curve must not be empty, since front() is read at once.
  if (position <= curve.front().position) return curve.front().offset_cents;
  if (position >= curve.back().position) return curve.back().offset_cents;
  for (std::size_t i = 1; i < curve.size(); ++i) {
    const pitch_core::DrawnPoint& b = curve[i];
    if (position > b.position) continue;
    const pitch_core::DrawnPoint& a = curve[i - 1];
    // The divisor cannot be zero: position is already known to lie past a and not past b. With 0
    // cents at 100 and 50 cents at 200, position 150 gives t = 0.5 and 25 cents.
    const double t = static_cast<double>(position - a.position) /
                     static_cast<double>(b.position - a.position);
    return static_cast<float>(a.offset_cents + t * (b.offset_cents - a.offset_cents));
  }
  return curve.back().offset_cents;
}

std::vector<pitch_core::NoteEdit> without_note(std::vector<pitch_core::NoteEdit> edits,
                                               pitch_core::NoteId id) {
  std::erase_if(edits, [id](const pitch_core::NoteEdit& e) { return e.id == id; });
  return edits;
}

// ---- warp marker lists ----

void push_warp_point(std::vector<WarpMarker>& markers, std::uint64_t source, std::uint64_t render) {
  // Drops exact repeats only. Two points with the same source and different renders are kept, as
  // they form a hold.
  if (!markers.empty() && markers.back().source == source && markers.back().render == render) return;
  markers.push_back({source, render});
}

// Leads from a to b without a segment steeper than 4:1 either way.
void push_warp_bridge(std::vector<WarpMarker>& markers, std::uint64_t a_src, std::uint64_t a_ren,
                      std::uint64_t b_src, std::uint64_t b_ren) {
  push_warp_point(markers, a_src, a_ren);
  // No source lies between the points, so any render gap becomes a hold at a_src.
  if (a_src >= b_src) {
    if (a_ren < b_ren) push_warp_point(markers, a_src, b_ren);
    return;
  }
  if (a_ren < b_ren) {
    const std::uint64_t rgap = b_ren - a_ren;
    const std::uint64_t sgap = b_src - a_src;
    // The render gap is too short to fit the source even at 4:1. Part of it plays at 1:1 and the
    // rest is jumped over: for 100 source frames and 10 render frames, 10 play and 90 are skipped.
    if (rgap < ceil4(sgap)) {
      push_warp_point(markers, a_src + rgap, b_ren);
    } else if (sgap < ceil4(rgap)) {
      // The reverse case: 10 source frames over 100 render frames play at 1:1, then the map holds
      // for the remaining 90.
      push_warp_point(markers, b_src, a_ren + sgap);
    }
    push_warp_point(markers, b_src, b_ren);
  } else {
    // There is no render room at all, so the whole source gap is skipped in one jump.
    push_warp_point(markers, b_src, a_ren);
  }
}

// The facing edge of a neighbouring note, in source and render frames. The zero defaults mean the
// start of the clip when no earlier note sounds.
struct Audible {
  std::uint64_t source = 0;
  std::uint64_t render = 0;
  bool found = false;
};

// The nearest earlier note that sounds: its source end and the end of its last render span.
Audible previous_audible_note(std::span<const pitch_core::Note> before,
                              const resample_core::TimeMap& map) {
  for (auto it = before.rbegin(); it != before.rend(); ++it) {
    const auto spans = resample_core::time_map_render_spans(map, it->range.start, it->range.end);
    if (!spans.empty()) return {it->range.end, spans.back().end, true};
  }
  return {};
}

}  // namespace

std::expected<pitch_core::SourceSpan, ProjectError> note_span_by_id(
    const pitch_core::NoteSequence& notes, pitch_core::NoteId id) {
  if (const auto index = pitch_core::find_note(notes, id)) return notes.notes[*index].range;
  return std::unexpected(ProjectError::missing("note " + pitch_core::debug_string(id)));
}

// Cuts a curve to the half-open span from start to end, adding points at both edges so the shape
// inside is kept. An empty curve stays empty. For points (100, 0) and (200, 50) and the span 150
// to 181, the result is (150, 25) and (180, 40).
std::vector<pitch_core::DrawnPoint> clip_curve_to_span(
    std::span<const pitch_core::DrawnPoint> curve, std::uint64_t start, std::uint64_t end) {
  std::vector<pitch_core::DrawnPoint> out;
  if (curve.empty()) return out;
  const std::uint64_t last = sub0(end, 1);
  for (const auto& point : curve) {
    if (point.position >= start && point.position <= last) out.push_back(point);
  }
  if (out.empty() || out.front().position != start) {
    out.insert(out.begin(), pitch_core::DrawnPoint{start, curve_value_at(curve, start)});
  }
  // out has at least one point by now. For a one-frame span start equals last, and no second point
  // is added.
  if (out.back().position != last)
    out.push_back(pitch_core::DrawnPoint{last, curve_value_at(curve, last)});
  return out;
}

std::vector<pitch_core::DrawnPoint> place_carried_curve(std::span<const CarriedPoint> curve,
                                                        std::uint64_t start, std::uint64_t end) {
  std::vector<pitch_core::DrawnPoint> out;
  if (end <= start) return out;
  const std::uint64_t length = end - start;
  for (const auto& point : curve) {
    // NaN is tested first because clamp would let it through.
    const float fraction = std::isnan(point.fraction) ? 0.0f : std::clamp(point.fraction, 0.0f, 0.999f);
    const double offset = std::round(static_cast<double>(fraction) * static_cast<double>(length));
    // Rounding can still reach the end in a short note: 0.999 of 10 frames rounds to 10, which is
    // capped to the last frame, 9.
    const std::uint64_t position =
        std::min(start + pcm_core::saturate_cast<std::uint64_t>(offset), end - 1);
    // Points that round onto the same frame would break the rising order, so the earlier one is
    // kept.
    if (!out.empty() && position <= out.back().position) continue;
    out.push_back(pitch_core::DrawnPoint{position, std::clamp(point.cents, -2400.0f, 2400.0f)});
  }
  return out;
}

// Gives the clip its own copy of the analysis notes. Notes already in the clip are left alone,
// which keeps earlier changes.
void materialise_notes(Clip& clip, const AnalysisResult* analysis) {
  if (!clip.notes && analysis) clip.notes = analysis->notes;
}

// Each branch calls the note model first and touches the attached data only after it succeeds. The
// analysis is always present here, so clip.notes is set once materialise_notes returns.
std::expected<void, ProjectError> apply_note_operation(Clip& clip, const NoteOperation& operation,
                                                       const AnalysisResult& analysis) {
  materialise_notes(clip, &analysis);
  pitch_core::NoteSequence& notes = *clip.notes;
  const pitch_core::PitchTrack& track = analysis.pitch;

  if (const auto* insert = std::get_if<InsertNote>(&operation)) {
    auto added = pitch_core::insert_note(notes, track, insert->start, insert->end, insert->center);
    if (!added) return model_error(added.error());
    return {};
  }
  if (const auto* remove = std::get_if<RemoveNote>(&operation)) {
    if (auto removed = pitch_core::remove_note(notes, remove->id); !removed) {
      return model_error(removed.error());
    }
    clip.note_edits = without_note(std::move(clip.note_edits), remove->id);
    std::erase_if(clip.note_formants, [&](const NoteFormant& f) { return f.note == remove->id; });
    // A manual match naming a removed note would make validate_reference_guide reject the clip.
    if (clip.reference) {
      std::erase_if(clip.reference->manual, [&](const pitch_core::ManualMatch& m) {
        return m.source_id == remove->id;
      });
    }
    return {};
  }
  if (const auto* split = std::get_if<SplitNote>(&operation)) {
    auto second = pitch_core::split_note(notes, track, split->id, split->position);
    if (!second) return model_error(second.error());
    if (pitch_core::NoteEdit* edit = edit_of(clip, split->id)) {
      const auto left = note_span_by_id(notes, split->id);
      const auto right = note_span_by_id(notes, *second);
      // The right half is cut from the original curve before the left half overwrites it.
      // push_back comes last because it can invalidate edit.
      pitch_core::NoteEdit copy = *edit;
      copy.id = *second;
      copy.curve = clip_curve_to_span(edit->curve, right->start, right->end);
      edit->curve = clip_curve_to_span(edit->curve, left->start, left->end);
      clip.note_edits.push_back(std::move(copy));
    }
    if (NoteFormant* formant = formant_of(clip, split->id)) {
      // Copied out first, as push_back may move the element formant points to.
      const NoteFormant copy{*second, formant->settings};
      clip.note_formants.push_back(copy);
    }
    return {};
  }
  if (const auto* merge = std::get_if<MergeNotes>(&operation)) {
    if (auto merged = pitch_core::merge_notes(notes, track, merge->first, merge->second); !merged) {
      return model_error(merged.error());
    }
    const auto second_edit =
        std::find_if(clip.note_edits.begin(), clip.note_edits.end(),
                     [&](const pitch_core::NoteEdit& e) { return e.id == merge->second; });
    if (second_edit != clip.note_edits.end()) {
      // The second edit is taken out before the first is looked up, because erase shifts elements
      // and would spoil an earlier pointer.
      pitch_core::NoteEdit taken = std::move(*second_edit);
      clip.note_edits.erase(second_edit);
      if (pitch_core::NoteEdit* first = edit_of(clip, merge->first)) {
        // The first note's other settings win; only the curve of the second is kept, added after
        // the first's.
        first->curve.insert(first->curve.end(), taken.curve.begin(), taken.curve.end());
      } else {
        taken.id = merge->first;
        clip.note_edits.push_back(std::move(taken));
      }
    }
    const auto second_formant =
        std::find_if(clip.note_formants.begin(), clip.note_formants.end(),
                     [&](const NoteFormant& f) { return f.note == merge->second; });
    if (second_formant != clip.note_formants.end()) {
      const NoteFormant taken = *second_formant;
      clip.note_formants.erase(second_formant);
      // The first note's formant wins, and the second's is used only if the first has none.
      if (!formant_of(clip, merge->first)) {
        clip.note_formants.push_back(NoteFormant{merge->first, taken.settings});
      }
    }
    if (clip.reference) {
      auto& manual = clip.reference->manual;
      const bool first_named = std::any_of(manual.begin(), manual.end(), [&](const auto& m) {
        return m.source_id == merge->first;
      });
      // A source note may be named by just one manual match, so renaming the second's match when
      // the first has its own would create a duplicate.
      if (first_named) {
        std::erase_if(manual, [&](const auto& m) { return m.source_id == merge->second; });
      } else {
        for (auto& m : manual) {
          if (m.source_id == merge->second) {
            m.source_id = merge->first;
            break;
          }
        }
      }
    }
    return {};
  }
  // ResizeNote is what remains after the branches above. An operation type added without its own
  // branch would make std::get throw here.
  const auto& resize = std::get<ResizeNote>(operation);
  if (auto resized = pitch_core::resize_note(notes, track, resize.id, resize.start, resize.end);
      !resized) {
    return model_error(resized.error());
  }
  if (pitch_core::NoteEdit* edit = edit_of(clip, resize.id)) {
    // If the note grows past its curve, the curve's end values are held out to the new edges.
    edit->curve = clip_curve_to_span(edit->curve, resize.start, resize.end);
  }
  return {};
}

// Replaces an existing edit as a whole; fields unset in the new edit are not filled from the old
// one.
void upsert_note_edit(Clip& clip, const AnalysisResult* analysis, pitch_core::NoteEdit edit) {
  materialise_notes(clip, analysis);
  if (pitch_core::NoteEdit* existing = edit_of(clip, edit.id)) {
    *existing = std::move(edit);
  } else {
    clip.note_edits.push_back(std::move(edit));
  }
}

std::expected<void, ProjectError> apply_reanalysis_notes(Clip& clip,
                                                         const pitch_core::NoteSequence& analysis_notes,
                                                         const pitch_core::NoteSequence& next) {
  const pitch_core::NoteSequence& current = clip.notes ? *clip.notes : analysis_notes;
  // Identical notes return early, so a clip still relying on the analysis does not get its own
  // copy.
  if (current.source_frames == next.source_frames && current.next_id == next.next_id &&
      current.rate == next.rate && current.notes.size() == next.notes.size() &&
      notes_eq(current.notes, next.notes)) {
    return {};
  }
  std::vector<pitch_core::NoteEdit> edits = clip.note_edits;
  for (auto& edit : edits) {
    const auto span = note_span_by_id(next, edit.id);
    // Refuses the new notes rather than silently losing a user's edit.
    if (!span) {
      return note_operations_invalid("reanalysis would remove edited note " + pitch_core::debug_string(edit.id));
    }
    // A curve that still fits the new span is left exactly as drawn. Its last point must lie
    // before the end, which is exclusive.
    if (!edit.curve.empty() &&
        (edit.curve.front().position < span->start || edit.curve.back().position >= span->end)) {
      edit.curve = clip_curve_to_span(edit.curve, span->start, span->end);
    }
  }
  clip.note_edits = std::move(edits);
  clip.notes = next;
  return {};
}

// Moves a note so that its source range renders from start to end. With ripple, what follows
// shifts by the change in the note's end; without it, the next sounding note stays put and the gap
// between absorbs the change.
std::expected<void, ProjectError> retime_note(Clip& clip, const AnalysisResult* analysis,
                                              pitch_core::NoteId id, std::uint64_t start,
                                              std::uint64_t end, bool ripple) {
  const pitch_core::NoteSequence* notes =
      clip.notes ? &*clip.notes : (analysis ? &analysis->notes : nullptr);
  if (!notes) {
    return std::unexpected(ProjectError::missing("analysis for " + uuid_text(clip.asset.uuid)));
  }
  const auto index = pitch_core::find_note(*notes, id);
  if (!index) return std::unexpected(ProjectError::missing("note " + pitch_core::debug_string(id)));
  const resample_core::TimeMap& map = clip.time_map;
  const auto& note = notes->notes[*index];
  const std::uint64_t s0 = note.range.start;
  const std::uint64_t s1 = note.range.end;
  const std::uint64_t len = sub0(s1, s0);

  const auto spans = resample_core::time_map_render_spans(map, s0, s1);
  // A note the map skips entirely has no render position to move from.
  if (spans.empty()) return note_operations_invalid(std::string(kNoRenderSpanText));
  const std::uint64_t first = spans.front().start;
  const std::uint64_t last_end = spans.back().end;

  const std::span<const pitch_core::Note> all(notes->notes);
  const Audible previous = previous_audible_note(all.first(*index), map);
  const std::uint64_t ps = previous.source;
  const std::uint64_t pe = previous.render;
  const std::uint64_t map_source_end = resample_core::time_map_source_end(map);
  const std::uint64_t map_render_end = resample_core::time_map_render_end(map);
  // With no later sounding note, the ends of the map serve as the limit.
  Audible next{map_source_end, map_render_end, false};
  for (const auto& later : all.subspan(*index + 1)) {
    const auto later_spans = resample_core::time_map_render_spans(map, later.range.start, later.range.end);
    if (!later_spans.empty()) {
      next = {later.range.start, later_spans.front().start, true};
      break;
    }
  }
  const std::uint64_t xs = next.source;
  std::uint64_t xr = next.render;

  std::uint64_t ns = start;
  std::uint64_t ne = end;
  // Overlapping the previous note by 1 to 64 frames is taken as meaning to touch it: with pe at
  // 1000, a start of 950 becomes 1000, while 935 stays and fails the overlap check below.
  if (ns < pe && pe - ns < 65) {
    ns = pe;
  } else if (ns != first && absdiff(ns, pe) < 5 && pe < ne && s0 < s1 &&
             ne - pe >= ceil4(len) && len >= ceil4(ne - pe)) {
    ns = pe;
  }
  if (!ripple) {
    if (ne > xr && !next.found) {
      // Nothing follows, so the end may pass the map's. The limit moves out to leave the remaining
      // source at 1:1: for ne 1200, xs 1000 and s1 900 it becomes 1300. On overflow it stays at
      // the maximum.
      xr = pcm_core::checked_add(ne, sub0(xs, s1)).value_or(UINT64_MAX);
    } else if (ne > xr && ne - xr < 65) {
      ne = xr;
    } else if (ne != last_end && absdiff(xr, ne) <= 4 && ns < xr && s0 < s1 &&
               xr - ns >= ceil4(len) && len >= ceil4(xr - ns)) {
      ne = xr;
    }
  }
  // Checked after snapping, so small overlaps have been settled by now. The note must have a
  // positive length and fit between its neighbours.
  if (!(ns >= pe && ns < ne && (ripple || ne <= xr))) return note_operations_invalid(std::string(kRetimeOverlapText));

  const auto old_markers = map.markers();
  std::vector<WarpMarker> markers;
  for (const auto& marker : old_markers) {
    // Markers before the previous note's end are kept as they are; the one at that end is replaced
    // by the bridge.
    if (marker.source >= ps) break;
    markers.push_back(marker);
  }
  if (markers.empty()) markers.push_back({0, 0});

  std::uint64_t anchor = pe;
  const WarpMarker tail = markers.back();
  if (tail.source < ps && tail.render < pe) {
    // Rounding can leave the last segment before ps slightly steeper than 4:1. From (1000, 1000)
    // to ps 1010 at least 3 render frames are needed, so pe 1002 is moved to 1003. Up to 2 frames
    // are allowed, and the note's start is pushed along if needed.
    const std::uint64_t q = tail.render + ceil4(ps - tail.source);
    if (pe < q && q < ne && q - pe <= 2) {
      anchor = q;
      ns = std::max(ns, q);
    }
  }
  push_warp_bridge(markers, ps, anchor, s0, ns);
  // The bridge usually ends on this point already, and the repeat is then dropped.
  push_warp_point(markers, s0, ns);
  push_warp_point(markers, s1, ne);

  if (ripple) {
    // Signed 128-bit arithmetic, because the shift can be negative and the sum can exceed 64 bits.
    const pcm_core::i128 delta = static_cast<pcm_core::i128>(ne) - static_cast<pcm_core::i128>(last_end);
    for (const auto& marker : old_markers) {
      // A marker at s1 that renders later than the note's old end is a hold after the note, so it
      // moves along. The old end point itself is replaced by the new one.
      if (marker.source > s1 || (marker.source == s1 && marker.render > last_end)) {
        const pcm_core::i128 moved = static_cast<pcm_core::i128>(marker.render) + delta;
        if (moved < 0 || moved > static_cast<pcm_core::i128>(UINT64_MAX)) {
          return note_operations_invalid(std::string(kRippleOverflowText));
        }
        push_warp_point(markers, marker.source, static_cast<std::uint64_t>(moved));
      }
    }
  } else {
    for (const auto& marker : old_markers) {
      if (marker.source <= xs) continue;
      // Only the first marker after xs matters. If the segment leading to it is steeper than 4:1
      // through rounding, xr moves up to 2 frames earlier, but not before the note's new end. With
      // xs 2000, xr 1000 and a marker at (2010, 1002), xr becomes 999.
      if (xr < marker.render) {
        const std::uint64_t o = sub0(marker.render, ceil4(marker.source - xs));
        if (o < xr && o >= ne && xr - o <= 2) xr = o;
      }
      break;
    }
    push_warp_bridge(markers, s1, ne, xs, xr);
    // Markers past the next note's start go back unchanged, which keeps the later timing fixed.
    for (const auto& marker : old_markers) {
      if (marker.source > xs) push_warp_point(markers, marker.source, marker.render);
    }
    // The map has to reach the end of the source, or validate_clip rejects the clip. Taking the
    // larger render value stops it from running backwards.
    if (markers.back().source < map_source_end) {
      push_warp_point(markers, map_source_end, std::max(map_render_end, xr));
    }
  }

  // The new map must build and pass the ratio check before it replaces the old one.
  auto rebuilt = resample_core::time_map_from_markers(std::move(markers));
  if (!rebuilt) return note_operations_invalid(rebuilt.error().display());
  if (auto ratio = resample_core::time_map_check_ratio(*rebuilt); !ratio) {
    return note_operations_invalid(ratio.error().display());
  }
  clip.time_map = std::move(*rebuilt);
  return {};
}

}  // namespace merrow_engine
