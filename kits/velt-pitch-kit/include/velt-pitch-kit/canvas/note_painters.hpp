// The notes on the canvas: connectors between neighbours, origin markers, the ribbon-shaped
// bodies and the labels (name with cents, gain, formant). Every painter draws a live drag
// where it would land (blob_geometry.hpp).
//
// Level of detail: zoomed out, notes are drawn at pixel resolution. A note whose span is
// narrower than 2 points is one quad (and the connector between two such notes a one-pixel
// line of the same ink), and hatching finer than a pixel is a flat fill;
// `full_detail` draws everything (pictures compare the two). GUI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ui-core/context.hpp"
#include "ui-core/painter.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-pitch-kit/view/blob_geometry.hpp"
#include "velt-pitch-kit/view/pitch_names.hpp"

namespace velt_pitch_kit {

// One note body as the shapes painter draws it.
struct NoteShapeInputs {
  BlobRect rect;
  std::span<const float> levels;
  double start = 0.0;
  double end = 0.0;
  std::span<const ContourPoint> curve;  // the frame's target contour (the note's run is searched)
  float pitch = 60.0f;                  // displayed pitch
  float shift = 0.0f;                   // displayed - stored pitch
  float gain_db = 0.0f;
  float vibrato = 1.0f;
  float heat = 1.0f;
  HeatColors colours;
  bool selected = false;
  bool hovered = false;
  bool playing = false;
  bool dark = true;
  float pixels_per_point = 1.0f;
};

// Pixels per point of the painter's layer (the screen's and the layer transform's scale), for
// the detail rules.
float canvas_pixels_per_point(const ui_core::Context& ctx, const ui_core::Painter& p);

// The ribbon: halo, body, hatching, outline, and for selected or hovered notes the centre
// line and end caps.
void paint_shapes(ui_core::Painter& p, const PlotGeometry& g, const NoteShapeInputs& in, bool full_detail = false);

// Which notes paint_blobs draws, so that the resting ones can be kept while a drag runs:
// `moving` paints the connectors that reach a note the drag moves and the bodies of the notes
// in `apart`; `resting` paints the other connectors and bodies.
enum class BlobSubset : std::uint8_t { all, resting, moving };

struct BlobPaintInputs {
  std::span<const NoteBlob> notes;
  std::span<const ContourPoint> contour_b;
  double playhead = 0.0;
  const Selection* selection = nullptr;
  // The selection as paint_note_layers prepares it once a frame, so that the painters look a
  // note up there (blob_selected) instead of in the tree: its ids in order, and a flag for each
  // note of `flagged_notes` (the frame's notes, of which `notes` is a part).
  std::optional<std::span<const BlobKey>> selected_ids;
  std::span<const NoteBlob> flagged_notes;
  std::span<const std::uint8_t> selected_flags;
  std::optional<BlobKey> hovered;  // the note under the pointer while the body is hovered
  const CanvasDrag* drag = nullptr;
  const ScaleMask* scale = nullptr;
  bool full_detail = false;
  float pixels_per_point = 1.0f;
  BlobSubset subset = BlobSubset::all;
  std::span<const BlobKey> apart;  // sorted; with `subset` (notes_apart_from_drag)
  Spelling spelling = Spelling::mixed;  // of the note names
  // The notes are packed too closely at this scale for bodies (blob_aggregation_wanted):
  // resting notes are drawn aggregated (paint_aggregated_notes); a drag's moving ones as bodies.
  bool aggregate = false;
  // The selected notes in view are packed as well (selected_notes_packed): their labels are
  // dropped where one placed before stands, as the others' are, and with `aggregate` they are
  // bars of cells (the hovered one keeps its body), and so are a drag's moving notes. What is
  // drawn is then bounded by the plot's pixels, whatever is selected.
  bool selected_packed = false;
};

// Whether notes drawn as bodies would pile into one block: on average fewer than 4 points of
// the time axis a note (bodies are at least 10 wide), `count` notes over `total` seconds drawn
// at `points_per_second`. Never at full detail.
bool blob_aggregation_wanted(std::size_t count, double total, double points_per_second, bool full_detail);

// Near white on a dark theme, slate on a light one.
ui_core::Color packed_selection_ink(bool dark);

// Whether `note` is selected: its flag when it is one of `flagged_notes`, else whether its id
// is in `selected_ids` when given, else in `selection`.
bool blob_selected(const BlobPaintInputs& in, const NoteBlob& note);

// Whether the selected ones among `notes` (those in a view of `view_duration` seconds; the
// selection's ids in order) would pile into one block as bodies, by the same rule.
bool selected_notes_packed(std::span<const NoteBlob> notes, std::span<const BlobKey> selected_ids,
                           double view_duration, double points_per_second, bool full_detail);

// The notes as a reader sees them at such a scale: per column of 2 pixels (on the take's own
// time axis, so tiles meet) and semitone, one cell in the colour of its loudest note, more
// opaque the more of the column the semitone fills; with `selected_packed`, the selected
// notes over them as bars of such cells at their own time and pitch, in the colour of a
// selected body's outline (packed_selection_ink), which no loudness colour comes near.
void paint_aggregated_notes(ui_core::Painter& p, const PlotGeometry& g, const velt_kit::Theme& theme,
                            const BlobPaintInputs& in);

// The notes painted apart from the resting ones while a pitch or lane drag runs: those it
// moves, the neighbours their connectors reach, and every later note whose body may meet one
// of those, so that bodies overlap as they do when all are painted in one pass. Sorted ids
// into `out` (cleared first; none for other drags). `work` is working space the caller keeps,
// so a drag's frames allocate nothing.
struct ApartWork {
  std::vector<BlobKey> moving;
  std::vector<ui_core::Rect> reach;  // bodies of the notes apart that a later note may meet
};
void notes_apart_from_drag(std::span<const NoteBlob> notes, const PlotGeometry& g,
                           const CanvasDrag* drag, const ScaleMask& scale,
                           std::vector<BlobKey>& out, ApartWork& work);

void paint_blobs(ui_core::Painter& p, const PlotGeometry& g, const velt_kit::Theme& theme, const BlobPaintInputs& in);
// Selected notes' labels first, so a selected note's name wins an overlap. Texts are kept per
// (pitch, cents) in the context's memory: steady frames format none.
void paint_blob_labels(ui_core::Context& ctx, ui_core::Painter& p, const PlotGeometry& g, const velt_kit::Theme& theme,
                       const BlobPaintInputs& in);

}  // namespace velt_pitch_kit
