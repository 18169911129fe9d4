/*
 * Draws what an edit in progress adds over the canvas, from the drawn stroke to the readout
 * bubble, which comes last and so lies on top. The view is read and not changed. The pitch drag's
 * target row and its readout both take their pitch from guide_target, so line and text agree. The
 * readout's string lives in the context's scratch and its layouts in the context's memory, to be
 * used again in later frames.
 */
#include "velt-pitch-kit/canvas/edit_overlays.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <memory>
#include <cstdint>
#include <iterator>
#include <vector>

#include "canvas_paint.hpp"
#include "pcm-core/numeric.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-pitch-kit/canvas/retime.hpp"
#include "velt-pitch-kit/view/pitch_names.hpp"

namespace velt_pitch_kit {
namespace {

// Gives nullptr when the grabbed note is not among the entries; the callers then show no target
// row or readout. The pointer refers into `entries` and lasts no longer than they do.
const DragEntry* grabbed_entry(std::span<const DragEntry> entries, BlobKey note) {
  for (const DragEntry& e : entries)
    if (e.id == note) return &e;
  return nullptr;
}

// The pitch drag's target for the grabbed note: clamped, then snapped when the drag snaps.
float guide_target(const PitchDrag& d, const DragEntry& e, const ScaleMask& scale) {
  // The clamp comes before the snap: a start of 95 moved by 3 is snapped from 96, not from 98.
  float t = pcm_core::ordered_clamp(e.start + d.delta, 24.0f, 96.0f);
  if (d.snap) t = snap_pitch_to_scale(scale, t);
  // A sum that is not finite ends as 60, so the row and the text get a usable pitch.
  return std::isfinite(t) ? t : 60.0f;
}

}  // namespace

namespace {

// Layouts kept between frames, with `last` the index of the one laid out most recently. There are
// several because one that something else still holds must not be rewritten.
struct ReadoutTexts {
  std::array<std::shared_ptr<ui_core::LaidOutText>, 3> texts;
  std::size_t last = 0;
};

// The readout written into `out` (emptied first, its storage kept): a steady drag formats
// into the same buffer every frame. False when the drag has none.
bool format_drag_readout(const CanvasView& view, const ScaleMask& scale, const LaneLabels& lanes, std::string& out) {
  // Cleared before the first return, so a false result leaves no text from an earlier frame.
  out.clear();
  if (!view.drag) return false;
  const auto to = std::back_inserter(out);
  const CanvasDrag& drag = *view.drag;
  if (const auto* d = std::get_if<PitchDrag>(&drag)) {
    const DragEntry* e = grabbed_entry(d->entries, d->note);
    if (!e) return false;
    const float target = guide_target(*d, *e, scale);
    const PitchName name = pitch_name(target);
    // Counted from the pitch at the start of the drag, while name.cents counts from the named
    // note. A start of 60 and a target of 62.25 read D4 +25 and then +225.
    const auto change =
        pcm_core::saturate_cast<std::int32_t>(std::round((target - e->start) * 100.0f));
    const char* mode = d->fine ? "FINE" : d->snap ? "SNAP" : "FREE";
    fmt::format_to(to, "{} {:+}\u00a2  ({:+}\u00a2 \u00b7 {})", name.name, name.cents, change, mode);
    return true;
  }
  if (const auto* d = std::get_if<LaneDrag>(&drag)) {
    const DragEntry* e = grabbed_entry(d->entries, d->note);
    if (!e) return false;
    // Passes through the lane's clamp, so the text follows the limited value when the pointer goes
    // on beyond it.
    const std::string value = lane_value_text(d->lane, lane_value_clamp(d->lane, e->start + d->delta));
    const auto lane = static_cast<std::size_t>(d->lane);
    // A lane without a label gets an empty one instead of a read past the array.
    const std::string_view label = lane < lanes.size() ? lanes[lane] : std::string_view{};
    const std::size_t n = d->entries.size();
    if (d->quick_adjust) {
      if (n >= 2) fmt::format_to(to, "{} {} (Ctrl \u00b7 \u00d7{})", label, value, n);
      else fmt::format_to(to, "{} {} (Ctrl)", label, value);
    } else if (n >= 2) {
      fmt::format_to(to, "{} {} (\u00d7{})", label, value, n);
    } else {
      fmt::format_to(to, "{} {}", label, value);
    }
    return true;
  }
  if (const auto* d = std::get_if<TimeDrag>(&drag)) {
    const double ms = std::round((d->new_end - d->new_start) * 1000.0);
    const auto length = pcm_core::saturate_cast<std::uint32_t>(ms);
    // Tested before the neighbours, so a ripple reads as one with or without them. Its shift is
    // that of the start: from 1.0 s to 0.9 s reads -100 ms.
    if (d->ripple) {
      const auto shift =
          pcm_core::saturate_cast<std::int32_t>(std::round((d->new_start - d->start0) * 1000.0));
      fmt::format_to(to, "RIPPLE {:+} ms \u00b7 {:.2f}s \u2013 {:.2f}s", shift, d->new_start, d->new_end);
    } else if (!d->prev_present && !d->next_present) {
      fmt::format_to(to, "{:.2f}s \u2013 {:.2f}s  ({} ms)", d->new_start, d->new_end, length);
    } else {
      fmt::format_to(to, "SEAM \u00b7 {:.2f}s \u2013 {:.2f}s  ({} ms)", d->new_start, d->new_end, length);
    }
    return true;
  }
  if (std::holds_alternative<ZoomDrag>(drag)) {
    fmt::format_to(to, "Zoom {:.1f}\u00d7 \u00b7 {}px", view.zoom,
                   pcm_core::saturate_cast<std::int32_t>(std::round(view.row_height)));
    return true;
  }
  // Other kinds of drag have no readout.
  return false;
}

}  // namespace

// Uses the painter's formatter with a string of its own, so both give the same text.
std::optional<std::string> drag_readout_text(const CanvasView& view, const ScaleMask& scale, const LaneLabels& lanes) {
  std::string text;
  if (!format_drag_readout(view, scale, lanes, text)) return std::nullopt;
  return text;
}

// Centres the bubble over the pointer with its bottom 16 above, 8 inside the clip's sides and 6
// below its top. With a clip from 0 to 400, a pointer at 20 and a width of 100, the left edge
// moves from -30 to 8. Near the top the bubble comes down towards the pointer.
ui_core::Rect readout_bubble_rect(ui_core::Rect clip, ui_core::Vec2 pointer, float w, float h) {
  const float lo = clip.min.x + 8.0f;
  // The inner fmax keeps the upper limit from falling below `lo` when the bubble is wider than the
  // clip; its left end then stays in view.
  const float left =
      pcm_core::ordered_clamp(pointer.x - w / 2.0f, lo, std::fmax(lo, clip.max.x - w - 8.0f));
  const float top = std::fmax(pointer.y - h - 16.0f, clip.min.y + 6.0f);
  return ui_core::Rect{{left, top}, {left + w, top + h}};
}

void paint_edit_overlays(ui_core::Context& ctx, ui_core::Painter& p, const PlotGeometry& g, const velt_kit::Theme& theme,
                         const CanvasView& view, const OverlayInputs& in) {
  const bool dark = theme.dark;
  // The scale is read without a test, so `in.scale` must not be null; the pointer and hover inputs
  // may be absent.
  const ScaleMask& scale = *in.scale;

  // 1. The stroke being drawn.
  if (view.stroke && view.stroke->points.size() > 1) {
    std::vector<ui_core::Vec2> pts;
    pts.reserve(view.stroke->points.size());
    // Mapped anew from seconds and pitches in each frame, so the stroke stays in place on the grid
    // when the view moves.
    for (const StrokePoint& s : view.stroke->points) pts.push_back({g.time_to_x(s.time), g.pitch_to_y(s.pitch)});
    p.path(pts, false, ui_core::Color{},
           ui_core::Stroke{2.4f,
                           paint::pick(dark, paint::rgb(248, 152, 74), paint::rgb(204, 78, 18))});
  }

  // 2. What a press on the hovered note would grab.
  if (!view.drag && !view.marquee && !view.stroke && in.pointer && in.hover_rect && in.hovered_note) {
    for (const NoteBlob& n : in.notes)
      if (n.id == *in.hovered_note) {
        const BlobRect& r = *in.hover_rect;
        // Holding alt reverses the alt_drag setting: the two differing gives true, both on or both
        // off gives false.
        paint_edge_hints(p, in.notes, view.tool, view.alt_drag != in.alt_held, *in.pointer, n,
                         ui_core::Rect{{r.x0, r.y0}, {r.x1, r.y1}}, dark);
        break;
      }
  }

  // 3. The split tool's cut line, or the joint with the next note near the right end.
  if (view.tool == 5 && in.pointer && in.hover_rect) {
    const BlobRect& r = *in.hover_rect;
    const ui_core::Vec2 at = *in.pointer;
    // Tests the bare rectangle, without the few points by which note_hit_index grows it.
    if (at.x >= r.x0 && at.x <= r.x1 && at.y >= r.y0 && at.y <= r.y1) {
      const float cy = r.centre_y();
      // The same 9 points that canvas_click uses to choose a merge.
      if (std::fabs(r.x1 - at.x) <= 9.0f) {
        paint::hline(p, r.x1 - 8.0f, r.x1 + 8.0f, cy, 2.2f, theme.accent);
        p.circle_filled({r.x1, cy}, 3.6f, theme.accent);
      } else {
        paint::vline(p, at.x, r.y0 - 5.0f, r.y1 + 5.0f, 1.8f, paint::rgb(244, 63, 94));
      }
    }
  }

  // 4. The marquee.
  if (view.marquee) {
    const Marquee& m = *view.marquee;
    // The corners are sorted because a marquee can be pulled in any direction.
    const ui_core::Rect r{{std::fmin(m.from_x, m.to_x), std::fmin(m.from_y, m.to_y)},
                          {std::fmax(m.from_x, m.to_x), std::fmax(m.from_y, m.to_y)}};
    paint::fill(p, r, paint::faded(theme.accent, 0.14f), 3);
    p.rect_stroke(r, ui_core::Radii::same(3), ui_core::Stroke{1.2f, theme.accent},
                  ui_core::StrokeKind::inside);
  }

  // 5. The pitch drag's target row.
  if (view.drag)
    if (const auto* d = std::get_if<PitchDrag>(&*view.drag))
      if (const DragEntry* e = grabbed_entry(d->entries, d->note)) {
        const float target = guide_target(*d, *e, scale);
        // Row 96 is at the top and the half row reaches the centre: a target of 95 at a row height
        // of 20 lies 30 below the plot's top.
        const float y = g.plot.min.y + (96.0f - target + 0.5f) * g.row_height;
        paint::hline(p, g.plot.min.x, g.rect.max.x, y, 1.0f,
                     paint::faded(theme.accent, dark ? 0.68f : 0.58f));
      }

  // 6. The readout bubble.
  if (!in.pointer) return;
  struct ReadoutScratch {
    std::string text;
  };
  std::string& text = ctx.scratch<ReadoutScratch>().text;
  if (!format_drag_readout(view, scale, in.lane_labels, text)) return;
  // Laid out in place into one of a few texts kept for it (one no frame's shapes still hold),
  // not through the shared cache: a drag's readout is new every frame, and that allocates
  // nothing once these have held a text as long.
  const ui_core::FontId font{11.0f, ui_core::FontFamily::monospace};
  velt_kit::TextLayout laid;
  ctx.memory().update(ui_core::Id::global("velt-pitch-kit-readout"), ReadoutTexts{}, [&](ReadoutTexts& kept) {
    // An unchanged readout uses its last layout again, even if shapes still hold it, since nothing
    // is written.
    if (const auto& last = kept.texts[kept.last]; last && last->text == text && last->font == font) {
      laid = last;
      return 0;
    }
    for (std::size_t i = 0; i < kept.texts.size(); ++i) {
      std::shared_ptr<ui_core::LaidOutText>& t = kept.texts[i];
      // A count above 1 means something besides `kept` holds this text, and laying out into it
      // would change what that holder draws.
      if (t && t.use_count() > 1) continue;
      if (!t) {
        t = std::make_shared<ui_core::LaidOutText>();
        t->text.reserve(64);
        t->glyphs.reserve(64);
      }
      ctx.text_system().layout_into(*t, text, font);
      kept.last = i;
      laid = t;
      return 0;
    }
    laid = velt_kit::layout_single_line(ctx, text, font);  // every kept text still drawn
    return 0;
  });
  const ui_core::Vec2 size = laid->size;
  // The 14 and 8 are twice the text's offset of 7 and 4 below, which leaves equal margins on
  // opposite sides.
  const ui_core::Rect bubble =
      readout_bubble_rect(p.clip_rect(), *in.pointer, size.x + 14.0f, size.y + 8.0f);
  paint::fill(p, bubble,
              paint::pick(dark, paint::rgba(18, 20, 28, 238), paint::rgba(255, 255, 255, 242)), 6);
  p.rect_stroke(bubble, ui_core::Radii::same(6), ui_core::Stroke{1.0f, theme.accent},
                ui_core::StrokeKind::inside);
  velt_kit::paint_laid_out_text(p, laid, {bubble.min.x + 7.0f, bubble.min.y + 4.0f}, theme.text);
}

}  // namespace velt_pitch_kit
