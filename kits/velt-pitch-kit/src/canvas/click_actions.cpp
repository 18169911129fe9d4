/*
 * Turns a click into edits appended to a list, leaving the view and the notes as they are. The
 * note under the pointer is found with a running drag's preview applied, then the tool decides.
 * Tool 6 merges, tool 5 splits or merges, and other tools select, with a seek beside the notes or
 * an audition on one.
 */
#include "velt-pitch-kit/canvas/click_actions.hpp"

#include <cmath>

#include "pcm-core/numeric.hpp"
#include "velt-pitch-kit/view/blob_geometry.hpp"

namespace velt_pitch_kit {

void canvas_click(ui_core::Modifiers mods, const PlotGeometry& g, std::span<const NoteBlob> notes,
                  const Selection& selection, const ScaleMask& scale, ui_core::Vec2 at,
                  double total, const CanvasView& view, std::vector<CanvasEdit>& edits) {
  if (mods.ctrl || view.tool == 8) return;
  const CanvasDrag* drag = view.drag ? &*view.drag : nullptr;
  const std::optional<std::size_t> hit = note_hit_index(notes, selection, g, drag, scale, at);
  const bool has_next = hit && *hit + 1 < notes.size();
  if (view.tool == 6) {
    if (has_next) edits.emplace_back(MergeNotes{notes[*hit].id, notes[*hit + 1].id});
    return;
  }
  if (view.tool == 5) {
    if (!hit) return;
    const BlobRect r = blob_rect(notes[*hit], g, drag, scale);
    // With the right end at 200, a click at 191 merges and one at 190 splits; the last note has no
    // next to merge with.
    if (has_next && (std::fabs(r.x1 - at.x) <= 9.0f || mods.alt)) {
      edits.emplace_back(MergeNotes{notes[*hit].id, notes[*hit + 1].id});
    } else {
      edits.emplace_back(SplitNote{notes[*hit].id, std::fmax(g.x_to_time(at.x), 0.0)});
    }
    return;
  }
  Selection next = mods.shift ? selection : Selection{};
  if (!hit) {
    edits.emplace_back(Seek{pcm_core::ordered_clamp(g.x_to_time(at.x), 0.0, total)});
    edits.emplace_back(SetSelection{std::move(next)});
    return;
  }
  const BlobKey key = notes[*hit].id;
  if (mods.shift) {
    if (!next.erase(key)) next.insert(key);
  } else {
    next = Selection{key};
  }
  edits.emplace_back(AuditionPitch{note_pitch_or_60(notes[*hit])});
  edits.emplace_back(SetSelection{std::move(next)});
}

}  // namespace velt_pitch_kit
