// The check every record passes before the canvas hands it out: finite times and values,
// pitches in 24..96, lane values inside their kind's range, spans that do not end before
// they start. A document with NaN or overlapping notes must never turn into an edit that
// corrupts it, so a record that fails is dropped, not sent.
#pragma once

#include <vector>

#include "velt-pitch-kit/canvas/canvas_records.hpp"

namespace velt_pitch_kit {

bool canvas_edit_valid(const CanvasEdit& edit);
// Removes the records that fail the check, keeping the order of the rest.
void drop_invalid_canvas_edits(std::vector<CanvasEdit>& edits);

}  // namespace velt_pitch_kit
