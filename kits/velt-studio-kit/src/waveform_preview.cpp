/*
 * Draws an audio clip as a strip, either as bars or as a mirrored decibel envelope, and turns
 * pointer gestures on it into a position from 0 to 1. The small builder functions fill in a
 * WaveformPreview; waveform_preview_ui then allocates the strip, reads input, and paints
 * background, range, waveform and playhead in that order. Scanning samples is the costly part, so
 * both styles keep their finished geometry in the context's memory, four entries each, and reuse
 * it while the inputs match bit for bit. That store is swapped out, used and swapped back, so code
 * between the two swaps must not return early.
 */
#include "velt-studio-kit/waveform_preview.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "pcm-core/decibel.hpp"
#include "pcm-core/numeric.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/widgets/buttons.hpp"

namespace velt_studio_kit {

namespace {

constexpr float kLevelRangeDb = 72.0f;  // the envelope's floor: silence at and below -72 dBFS

// Half height of a level over the envelope's 72 dB.
float level_height(double level_db, float half) {
  // NaN is caught first because std::clamp would pass it on. Otherwise 0 dB gives the full half
  // height, -36 dB half of it and -72 dB nothing; levels outside that span, minus infinity
  // included, stop at the ends.
  if (std::isnan(level_db)) return 0.0f;
  return static_cast<float>(std::clamp(level_db / kLevelRangeDb + 1.0, 0.0, 1.0)) * half;
}

void vline(ui_core::Painter& p, float x, float y0, float y1, float width, ui_core::Color c) {
  p.line({x, y0}, {x, y1}, ui_core::Stroke{width, c});
}

// The two meshes of the envelope, kept in the context's memory so that steady frames reuse
// their storage. A clip short enough to copy (an overview, never raw PCM) also keeps what the
// meshes were made from: the same samples, overlay, view, plot and colours give the same
// meshes, so they are painted again without scanning the samples.
constexpr std::size_t kCachedSamples = 8192;
// One remembered envelope. The vectors keep their capacity when cleared, so rebuilding a strip of
// similar size needs no new storage.
struct EnvelopeMeshes {
  std::vector<ui_core::MeshVertex> peak_vertices, overlay_vertices;
  std::vector<std::uint32_t> peak_indices, overlay_indices;
  // What they were made from, compared bit for bit.
  std::vector<float> samples, overlay;
  // Holds the view, the plot's geometry, the two colours and whether an overlay is drawn. Whatever
  // else comes to affect the meshes must be added here too, or an outdated mesh would be painted.
  std::array<std::uint64_t, 8> params{};
  // Stays false for a clip too long to copy: its entry lends storage but is not matched in a later
  // frame.
  bool valid = false;
  // The value of the uses counter when the entry was last painted. An untouched entry has 0 and is
  // therefore taken first.
  std::uint64_t used = 0;
};
struct EnvelopeScratch {
  std::array<EnvelopeMeshes, 4> kept;  // a few strips at once: the least recently used is made again
  std::uint64_t uses = 0;
};

bool same_bits(std::span<const float> a, const std::vector<float>& b) {
  // Comparing bytes lets a NaN match the same NaN, which == would refuse; 0 and -0 differ, which
  // costs only a rebuild. The test for empty keeps memcmp from being handed a null pointer.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

// Exchanges the stored scratch with the caller's, so vectors change hands without being copied. It
// is called in pairs: after the first call the memory holds an empty scratch, and the second puts
// the filled one back. Without the second, each frame would start from nothing. The key is global,
// so the envelopes drawn in one context share the four entries.
void swap_scratch(ui_core::Context& ctx, EnvelopeScratch& mine) {
  static const ui_core::Id kKey = ui_core::Id::global("velt-studio-kit-envelope-scratch");
  ctx.memory().update<EnvelopeScratch>(kKey, EnvelopeScratch{}, [&](EnvelopeScratch& kept) { std::swap(kept, mine); });
}

// Kept as the painter would keep them (coordinates within its limit, colours at most their
// alpha), so a kept mesh is copied into the frame as it is.
void add_quad(std::vector<ui_core::MeshVertex>& v, std::vector<std::uint32_t>& idx, float x0,
              float x1, float y0, float y1, ui_core::Color c) {
  // Indices count from the vertices already present, so the second quad uses 4 to 7. The corners
  // go in as top left, top right, bottom left, bottom right, and the triangles 0-1-2 and 2-1-3
  // share the diagonal between 1 and 2.
  const auto base = static_cast<std::uint32_t>(v.size());
  // A point that is not finite stays so: the painter drops such a mesh whole.
  const auto at = [](float x, float y) {
    const ui_core::Vec2 q{x, y};
    return q.finite() ? ui_core::clamp_coordinates(q) : q;
  };
  c = c.clamped();
  v.push_back({at(x0, y0), c});
  v.push_back({at(x1, y0), c});
  v.push_back({at(x0, y1), c});
  v.push_back({at(x1, y1), c});
  for (const std::uint32_t i : {0u, 1u, 2u, 2u, 1u, 3u}) idx.push_back(base + i);
}

// A bar strip's strokes, kept like the envelope's meshes: the same samples, view, plot,
// colours, playhead and range give the same strokes, painted again without the scan.
struct BarStrokes {
  std::vector<ui_core::LineSegment> segments;
  std::vector<float> samples;
  std::array<std::uint64_t, 10> params{};
  bool valid = false;
  std::uint64_t used = 0;
};
// The same arrangement as for the envelope, under a key of its own, so bars and envelopes do not
// push each other out.
struct BarScratch {
  std::array<BarStrokes, 4> kept;
  std::uint64_t uses = 0;
};

void swap_scratch(ui_core::Context& ctx, BarScratch& mine) {
  static const ui_core::Id kKey = ui_core::Id::global("velt-studio-kit-bar-scratch");
  ctx.memory().update<BarScratch>(kKey, BarScratch{}, [&](BarScratch& kept) { std::swap(kept, mine); });
}

std::uint64_t pair_bits(float hi, float lo) {
  // Packs two 32-bit patterns into one word, hi in the upper half. The left operand is widened
  // before the shift, since shifting a 32-bit value by 32 would be undefined.
  return std::uint64_t{std::bit_cast<std::uint32_t>(hi)} << 32 | std::bit_cast<std::uint32_t>(lo);
}
std::uint64_t pair_bits(ui_core::Color hi, ui_core::Color lo) {
  return std::uint64_t{std::bit_cast<std::uint32_t>(hi)} << 32 | std::bit_cast<std::uint32_t>(lo);
}

// Cuts the plot into evenly spaced bars and appends two or three strokes for each. Heights follow
// linear amplitude here, not decibels as in the envelope.
void bar_strokes(std::vector<ui_core::LineSegment>& out, ui_core::Rect plot,
                 const WaveformPreview& w, ui_core::Color bar, ui_core::Color bar_glow,
                 ui_core::Color bar_body, ui_core::Color idle_body, ui_core::Color idle_core) {
  const float pw = plot.width();
  // Aims at one bar per 2.5 units, then stretches the pitch to fill the width exactly: 101 units
  // give 40 bars with a pitch of 2.525. At least one bar keeps the divisions by n valid.
  const std::uint64_t n =
      std::max<std::uint64_t>(pcm_core::saturate_cast<std::uint64_t>(std::floor(pw / 2.5f)), 1);
  const float pitch = pw / static_cast<float>(n);
  const float big_h = std::max(plot.height() / 2.0f - 3.0f, 2.0f);
  const float mid = plot.center().y;
  const double span = w.view_end - w.view_start;
  const std::uint64_t len = w.samples.size();
  const double dn = static_cast<double>(n), dlen = static_cast<double>(len);
  const auto stroke = [&](float x, float y0, float y1, float width, ui_core::Color c) {
    out.push_back({{x, y0}, {x, y1}, ui_core::Stroke{width, c}});
  };
  for (std::uint64_t i = 0; i < n; ++i) {
    const double di = static_cast<double>(i);
    // Maps the bar's edges through the view to sample positions. With 400 samples, 40 bars and the
    // full view, bar 0 reads samples 0 to 9. Capping at len keeps a view that runs past the end
    // inside the data.
    const std::uint64_t i0 = std::min(
        pcm_core::saturate_cast<std::uint64_t>(std::floor((di / dn * span + w.view_start) * dlen)),
        len);
    // Taking at least i0 + 1 gives a bar one sample to read when bars outnumber samples;
    // neighbours then show the same sample. Past the end i0 and i1 both equal len, so nothing is
    // read and the peak stays 0.
    const std::uint64_t i1 = std::min(std::max(pcm_core::saturate_cast<std::uint64_t>(std::floor(
                                                   ((di + 1.0) / dn * span + w.view_start) * dlen)),
                                               i0 + 1),
                                      len);
    float peak = 0.0f;
    for (std::uint64_t s = i0; s < i1; ++s) {
      const float v = w.samples[s];
      // Samples that are not finite are skipped and magnitudes above 1 count as 1, so one bad
      // value cannot stretch a bar out of the plot.
      if (std::isfinite(v)) peak = std::max(peak, std::min(std::fabs(v), 1.0f));
    }
    const float x = plot.min.x + pitch * (static_cast<float>(i) + 0.5f);
    const float f = static_cast<float>((di + 0.5) / dn);
    // Judged at the bar's centre, as a fraction of the plot and not of the clip. With 40 bars and
    // a playhead at 0.5, bar 19 at 0.4875 is lit and bar 20 at 0.5125 is not. Either the playhead
    // or the range is enough.
    const bool lit = (w.playhead && *w.playhead >= f) || (w.range && w.range->start <= f && f <= w.range->end);
    // Silence still leaves a short bar. With a peak of 0.5 and a plot 56 high, big_h is 25, g is
    // 12.5 and the brighter core reaches 7 on each side of the middle.
    const float g = std::max(peak * big_h, 1.2f);
    const float core = std::max(0.56f * g, 1.0f);
    if (lit) {
      // The strokes overlap, so their order matters: the wide glow lies underneath, then the body,
      // and the core on top.
      stroke(x, mid - g, mid + g, 2.2f, bar_glow);
      stroke(x, mid - g, mid + g, 1.4f, bar_body);
      stroke(x, mid - core, mid + core, 1.4f, bar);
    } else {
      stroke(x, mid - g, mid + g, 1.4f, idle_body);
      stroke(x, mid - core, mid + core, 1.4f, idle_core);
    }
  }
}

void paint_bars(ui_core::Context& ctx, ui_core::Painter& p, ui_core::Rect plot,
                const WaveformPreview& w, const velt_kit::Theme& theme) {
  const float pw = plot.width();
  // Written as a negated comparison so that a NaN width also returns. It stands before the first
  // swap, so the stored scratch is left untouched.
  if (w.samples.empty() || !(pw > 4.0f)) return;
  const ui_core::Color bar = theme.dark
                                 ? velt_kit::lerp_color(theme.accent_strong, theme.accent, 0.32f)
                                 : theme.accent_strong;
  const ui_core::Color bar_glow = velt_kit::scale_channels(bar, 0.18f),
                       bar_body = velt_kit::scale_channels(bar, 0.77f);
  const ui_core::Color idle_body = velt_kit::scale_channels(theme.text_muted, 0.77f);
  // Lists what bar_strokes reads besides the samples. An absent playhead is 0, while one at 0
  // carries the bits of 1.0 in its upper half, so the two differ. A range from 0 to 0 would also
  // pack to 0, hence its separate flag.
  const std::array<std::uint64_t, 10> params{std::bit_cast<std::uint64_t>(w.view_start),
                                             std::bit_cast<std::uint64_t>(w.view_end),
                                             pair_bits(plot.min.x, plot.min.y),
                                             pair_bits(plot.max.x, plot.max.y),
                                             pair_bits(bar, bar_glow),
                                             pair_bits(bar_body, idle_body),
                                             pair_bits(theme.text_muted, ui_core::Color{}),
                                             w.playhead ? pair_bits(1.0f, *w.playhead) : 0,
                                             w.range ? 1u : 0u,
                                             w.range ? pair_bits(w.range->start, w.range->end) : 0};
  const bool cacheable = w.samples.size() <= kCachedSamples;

  BarScratch scratch;
  swap_scratch(ctx, scratch);
  BarStrokes* kept = nullptr;
  for (BarStrokes& k : scratch.kept)
    if (cacheable && k.valid && k.params == params && same_bits(w.samples, k.samples)) kept = &k;
  if (!kept) {
    // No match, so the least recently used entry is rebuilt. A clip above 8192 samples comes
    // through here in each frame and takes over an entry's storage as well.
    kept = &*std::min_element(scratch.kept.begin(), scratch.kept.end(),
                              [](const BarStrokes& a, const BarStrokes& b) { return a.used < b.used; });
    kept->segments.clear();
    bar_strokes(kept->segments, plot, w, bar, bar_glow, bar_body, idle_body, theme.text_muted);
    kept->valid = cacheable;
    kept->params = params;
    if (cacheable) kept->samples.assign(w.samples.begin(), w.samples.end());
  }
  kept->used = ++scratch.uses;
  // A batch at a time, as they were first painted: hundreds of bars, three strokes each.
  constexpr std::size_t kBatch = 192;
  const std::span<const ui_core::LineSegment> all(kept->segments);
  // The last batch takes what is left: 500 segments go out as 192, 192 and 116. kept points into
  // the local scratch, so painting comes before the swap back.
  for (std::size_t at = 0; at < all.size(); at += kBatch) p.lines(all.subspan(at, std::min(kBatch, all.size() - at)));
  swap_scratch(ctx, scratch);
}

}  // namespace

WaveformPreview waveform_preview_new(std::uint64_t id_source, std::span<const float> samples) {
  WaveformPreview w;
  // id_source becomes part of the widget's id, so strips within the same region need different
  // values.
  w.id_source = id_source;
  w.samples = samples;
  return w;
}

WaveformPreview waveform_preview_height(WaveformPreview w, float height) {
  // A height that is not finite leaves the earlier one in place; others are held between 28 and
  // 220.
  if (std::isfinite(height)) w.height = std::clamp(height, 28.0f, 220.0f);
  return w;
}

WaveformPreview waveform_preview_playhead(WaveformPreview w, float playhead) {
  // A value that is not finite leaves the playhead as it was. It does not clear it.
  if (std::isfinite(playhead)) w.playhead = std::clamp(playhead, 0.0f, 1.0f);
  return w;
}

WaveformPreview waveform_preview_range(WaveformPreview w, float a, float b) {
  // NaN reads as 0, as the clamp of the original widget would leave it at a bound.
  const float ca = std::isnan(a) ? 0.0f : std::clamp(a, 0.0f, 1.0f);
  const float cb = std::isnan(b) ? 0.0f : std::clamp(b, 0.0f, 1.0f);
  // The ends may come in either order: 0.8 and 0.2 are stored as 0.2 to 0.8, so later code can
  // rely on start not exceeding end.
  w.range = WaveformRange{std::min(ca, cb), std::max(ca, cb)};
  return w;
}

// Paints the decibel grid, then one quad per visible column for the peak and, with an overlay, a
// second one for its RMS level. rect decides whether there is room for labels; plot is where the
// waveform goes.
void waveform_envelope(ui_core::Context& ctx, ui_core::Painter p, ui_core::Rect rect,
                       ui_core::Rect plot, std::span<const float> samples,
                       std::span<const float> overlay, double view_start, double view_end,
                       WaveformStyle style, const velt_kit::Theme& theme) {
  const bool dark = theme.dark;
  const float cy = plot.center().y;
  const float half = std::max(plot.height() / 2.0f - 3.0f, 1.0f);
  // waveform_preview_ui reserves room on the left under the same two limits. Change them together,
  // or the labels lose the space they are drawn in.
  const bool labels = rect.width() >= 180.0f && rect.height() >= 64.0f;
  const ui_core::Color mark = velt_kit::lerp_color(theme.background, theme.border, 0.72f);
  const ui_core::FontId font{10.0f, ui_core::FontFamily::monospace};

  struct Mark {
    float db;
    const char* text;
  };
  // Each level is drawn above and below the centre; -24 dB lies at two thirds of the half height.
  // In strips lower than 105 only the -24 label appears, although the lines stay.
  for (const Mark m : {Mark{0.0f, "0"}, Mark{-24.0f, "-24"}, Mark{-48.0f, "-48"}}) {
    const float off = level_height(m.db, half);
    if (labels && (m.db == -24.0f || rect.height() >= 105.0f)) {
      const auto laid = ctx.layout_text(m.text, font);
      p.text({plot.min.x - 5.0f - laid->size.x, cy - off - laid->size.y / 2.0f}, laid, theme.text_muted);
    }
    velt_kit::paint_hline(p, plot.min.x, plot.max.x, cy - off, ui_core::Stroke{1.0f, mark});
    velt_kit::paint_hline(p, plot.min.x, plot.max.x, cy + off, ui_core::Stroke{1.0f, mark});
  }
  if (labels) {
    const auto laid = ctx.layout_text("dBFS", font);
    p.text({plot.min.x - 5.0f - laid->size.x, plot.max.y - laid->size.y}, laid, theme.text_muted);
  }

  const std::uint64_t len = samples.size();
  const double span = view_end - view_start;
  // The grid is already painted at this point, so an empty clip still shows its scale. The negated
  // comparisons also catch NaN, and this return lies before the scratch is swapped out.
  if (len == 0 || !(plot.width() > 1.0f) || !(span > 0.0) || !std::isfinite(span) || !std::isfinite(view_start)) return;
  // Units the whole clip would take at this zoom. Columns divide the clip and not the view, so
  // panning at the same zoom keeps the same groups of samples. A plot 200 wide showing 0.25 to 0.5
  // gives 800 columns, of which 200 to 399 are drawn, if the clip has that many samples.
  const double px = static_cast<double>(plot.width()) / span;
  const std::uint64_t wanted = pcm_core::saturate_cast<std::uint64_t>(std::ceil(px));
  // More columns than samples would leave some empty. Zoomed in that far, each sample becomes one
  // column wider than a unit.
  const std::uint64_t columns = wanted == 0 ? 1 : std::min(wanted, len);
  const double dc = static_cast<double>(columns);
  const std::uint64_t first =
      std::min(pcm_core::saturate_cast<std::uint64_t>(std::floor(view_start * dc)), columns);
  const std::uint64_t last =
      std::min(columns, pcm_core::saturate_cast<std::uint64_t>(std::ceil(view_end * dc)));

  // The overlay must match the clip sample for sample; with any other length it is left out.
  const bool with_overlay = overlay.size() == len;
  const ui_core::Color base =
      style == WaveformStyle::EnvelopeAccent ? theme.accent_strong : theme.text_muted;
  const ui_core::Color peak_color = velt_kit::lerp_color(theme.background, base,
                                                         with_overlay && dark ? 0.68f
                                                         : dark               ? 0.78f
                                                                              : 0.85f);
  ui_core::Color overlay_color;
  if (style == WaveformStyle::EnvelopeAccent)
    overlay_color = dark ? base : velt_kit::lerp_color(base, theme.text, 0.6f);
  else
    overlay_color = velt_kit::lerp_color(base, theme.text, dark ? 0.25f : 0.6f);

  // Returns 64 bits for a float as well, so the shifts by 32 below have room for the upper half.
  const auto bits = [](auto v) -> std::uint64_t {
    if constexpr (sizeof(v) == 8) return std::bit_cast<std::uint64_t>(v);
    else return std::bit_cast<std::uint32_t>(v);
  };
  // cy and half stand for the plot's vertical extent, because the quads use nothing else of it.
  const std::array<std::uint64_t, 8> params{bits(view_start),
                                            bits(view_end),
                                            bits(plot.min.x) << 32 | bits(plot.max.x),
                                            bits(cy) << 32 | bits(half),
                                            std::uint64_t{std::bit_cast<std::uint32_t>(peak_color)},
                                            std::uint64_t{std::bit_cast<std::uint32_t>(overlay_color)},
                                            with_overlay ? 1u : 0u,
                                            0};
  const bool cacheable = len <= kCachedSamples;

  EnvelopeScratch scratch;
  swap_scratch(ctx, scratch);
  EnvelopeMeshes* mesh = nullptr;
  // The overlay is compared as empty when it is not drawn, matching how the entry was stored, so
  // an overlay of the wrong length does not force a rebuild.
  for (EnvelopeMeshes& m : scratch.kept)
    if (cacheable && m.valid && m.params == params && same_bits(samples, m.samples) &&
        same_bits(with_overlay ? overlay : std::span<const float>{}, m.overlay))
      mesh = &m;
  if (!mesh) {
    mesh = &*std::min_element(scratch.kept.begin(), scratch.kept.end(),
                              [](const EnvelopeMeshes& a, const EnvelopeMeshes& b) { return a.used < b.used; });
    mesh->peak_vertices.clear();
    mesh->peak_indices.clear();
    mesh->overlay_vertices.clear();
    mesh->overlay_indices.clear();
    for (std::uint64_t c = first; c < last; ++c) {
      // Integer division makes each column end where the next begins, with no sample lost or read
      // twice. Ten samples in four columns give 0-2, 2-5, 5-7 and 7-10, the end being excluded.
      const std::uint64_t a = c * len / columns, b = (c + 1) * len / columns;
      float peak = 0.0f;
      for (std::uint64_t s = a; s < b; ++s)
        if (std::isfinite(samples[s])) peak = std::max(peak, std::fabs(samples[s]));
      const double level = b > a ? pcm_core::gain_to_db(static_cast<double>(peak)) : -std::numeric_limits<double>::infinity();
      const float h = level_height(level, half);
      // A column at or below -72 dB adds no quad, and its overlay is skipped with it.
      if (!(h > 0.0f)) continue;
      const auto at = [&](std::uint64_t k) {
        // Places a column edge in the plot. With plot.min.x at 10, a width of 200 and a view from
        // 0.25 to 0.5, px is 800 and edge 300 of 800 lands at 110. Neighbouring columns compute
        // their shared edge alike, so no seam opens; the clamp trims columns cut by the view.
        const double x = static_cast<double>(plot.min.x) + (static_cast<double>(k) / dc - view_start) * px;
        return static_cast<float>(pcm_core::ordered_clamp(x, static_cast<double>(plot.min.x),
                                                          static_cast<double>(plot.max.x)));
      };
      const float x0 = at(c), x1 = at(c + 1);
      add_quad(mesh->peak_vertices, mesh->peak_indices, x0, x1, cy - h, cy + h, peak_color);
      if (with_overlay) {
        double sum = 0.0;
        for (std::uint64_t s = a; s < b; ++s)
          if (std::isfinite(overlay[s])) sum += static_cast<double>(overlay[s]) * static_cast<double>(overlay[s]);
        // Values that are not finite add nothing to the sum but still count in the divisor.
        // Samples 0.6 and 0.8 give the root of 1.0 / 2, about 0.707.
        const double rms = std::sqrt(sum / static_cast<double>(b - a));
        float h2 = level_height(pcm_core::gain_to_db(rms), half);
        // The overlay is held to the peak's height, since it comes from separate data and could
        // otherwise stick out.
        h2 = std::isnan(h2) ? h : std::min(h, h2);
        if (h2 > 0.0f) add_quad(mesh->overlay_vertices, mesh->overlay_indices, x0, x1, cy - h2, cy + h2, overlay_color);
      }
    }
    // For a clip too long to copy, samples and overlay keep their old contents, so valid has to be
    // false to stop them from matching.
    mesh->valid = cacheable;
    mesh->params = params;
    if (cacheable) {
      mesh->samples.assign(samples.begin(), samples.end());
      if (with_overlay) mesh->overlay.assign(overlay.begin(), overlay.end());
      else mesh->overlay.clear();
    }
  }
  mesh->used = ++scratch.uses;
  // Written in place: the painter's own copy would check, clamp and fade every vertex again.
  const auto paint_kept = [&](const std::vector<ui_core::MeshVertex>& verts,
                              const std::vector<std::uint32_t>& idx) {
    if (idx.empty()) return;
    p.mesh_in_place(verts.size(), idx.size(),
                    [&](std::span<ui_core::MeshVertex> v, std::span<std::uint32_t> i) {
                      std::copy(verts.begin(), verts.end(), v.begin());
                      std::copy(idx.begin(), idx.end(), i.begin());
                      return true;
                    });
  };
  // The peak goes first so that the overlay lies on top. Both read the entry in the local scratch,
  // so the swap back comes last.
  paint_kept(mesh->peak_vertices, mesh->peak_indices);
  paint_kept(mesh->overlay_vertices, mesh->overlay_indices);
  swap_scratch(ctx, scratch);
}

// Handles input before painting and returns the response, the plot rectangle and any position
// picked by pointer. It does not change w; the caller has to store a reported position.
WaveformPreviewOutput waveform_preview_ui(const WaveformPreview& w, ui_core::Region& region) {
  ui_core::Context& ctx = region.context();
  WaveformPreviewOutput out;
  const float width = std::max(region.available_rect().width(), 80.0f);
  const float height = std::isfinite(w.height) ? std::max(w.height, 0.0f) : 64.0f;
  const ui_core::Rect rect = region.allocate({width, height});
  static const ui_core::IdText kKind("velt-waveform-preview");
  const ui_core::Id id = region.id().child(kKind, static_cast<std::int64_t>(w.id_source));
  const bool live = w.interactive && region.enabled();
  if (w.interactive) {
    out.response = region.interact(rect, id, ui_core::Sense::clicks_and_drags());
  } else {
    const ui_core::Rect visible = rect.intersect(region.clip_rect());
    // A strip that is not interactive senses hover only, and only over its visible part. The full
    // rectangle is put back into the response afterwards.
    out.response = ctx.interact(visible.empty() ? ui_core::Rect{} : visible, id,
                                ui_core::Sense::hover(), false, region.layer());
    out.response.rect = rect;
  }
  ctx.describe(id, ui_core::Role::button, w.label);

  const bool bars = w.style == WaveformStyle::Bars;
  const float label_room = !bars && rect.width() >= 180.0f && rect.height() >= 64.0f ? 37.0f : 0.0f;
  // Each inset may take at most half of the width less one, so the plot keeps about one unit even
  // with huge insets: a strip 80 wide caps both at 39.5.
  const float most = (rect.width() - 1.0f) / 2.0f;
  // fmax returns the other operand when one is NaN, so a NaN inset counts as 0.
  const float left = std::min(most, std::fmax(w.left_inset, 0.0f) + label_room);
  const float right = std::min(most, std::fmax(w.right_inset, 0.0f));
  out.plot = {{rect.min.x + left, rect.min.y + 4.0f}, {rect.max.x - right, rect.max.y - 4.0f}};
  const ui_core::Rect plot = out.plot;

  const ui_core::Response& r = out.response;
  // A click made from the keyboard is left out because the pointer's place has nothing to do with
  // it.
  const bool pointer_gesture = r.pressed || r.held || (r.clicked && !r.keyboard_clicked) || r.dragged || r.drag_stopped;
  if (live && pointer_gesture && plot.width() > 1.0f) {
    if (const std::optional<ui_core::Vec2> at = ctx.pointer_latest_position()) {
      out.reported = true;
      // With a plot from 40 to 240, a pointer at 90 gives 0.25. The clamp matters while dragging,
      // when the pointer may leave the strip. The test for a width above 1 keeps the division
      // meaningful.
      out.position = std::clamp((at->x - plot.min.x) / plot.width(), 0.0f, 1.0f);
    }
  }

  // Comes after the input handling, so a drag is still reported when the strip itself is not
  // visible.
  if (!velt_kit::widget_visible(region, rect)) return out;
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  const bool dark = theme.dark;
  ui_core::Painter p = region.painter();

  const ui_core::Color background =
      bars ? velt_kit::lerp_color(theme.background, theme.text, 0.1f) : theme.background;
  const ui_core::Color border =
      velt_kit::lerp_color(background, theme.border, dark ? 0.44f : 0.36f);
  p.rect_filled(rect, ui_core::Radii::same(9), background);
  p.rect_stroke(rect, ui_core::Radii::same(9), ui_core::Stroke{1.0f, border},
                ui_core::StrokeKind::inside);

  if (w.range) {
    // The range, like the playhead, is a fraction of the plot's width; the view does not shift it.
    // It is painted before the waveform, which therefore lies over the tint.
    const float x0 = plot.min.x + w.range->start * plot.width();
    const float x1 = plot.min.x + w.range->end * plot.width();
    const ui_core::Rect box{{x0, rect.min.y + 2.0f}, {x1, rect.max.y - 2.0f}};
    velt_kit::paint_vertical_gradient(p, box, ui_core::Radii{},
                                      velt_kit::color_at_alpha(theme.accent, dark ? 18 : 14),
                                      ui_core::Color::transparent());
    p.line({x0, box.min.y}, {x1, box.min.y},
           ui_core::Stroke{1.5f, velt_kit::linear_scaled(theme.accent, 0.75f)});
    const ui_core::Color edge = velt_kit::linear_scaled(theme.accent, 0.32f);
    for (const float x : {x0, x1}) {
      vline(p, x, box.min.y, box.max.y, 1.0f, edge);
      p.rect_filled({{x - 2.5f, rect.min.y + 2.0f}, {x + 2.5f, rect.min.y + 7.0f}},
                    ui_core::Radii::same(2), theme.accent);
    }
  }

  p.line({plot.min.x, plot.center().y}, {plot.max.x, plot.center().y},
         ui_core::Stroke{1.0f, velt_kit::linear_scaled(border, 0.32f)});

  if (bars) paint_bars(ctx, p, plot, w, theme);
  else waveform_envelope(ctx, p, rect, plot, w.samples, w.overlay, w.view_start, w.view_end, w.style, theme);

  if (w.playhead || out.reported) {
    // A position reported in this frame wins over the stored playhead, so the line follows the
    // pointer before the caller has saved the new value. The enclosing test guarantees a playhead
    // when nothing was reported.
    const float f = out.reported ? out.position : *w.playhead;
    const float x = plot.min.x + f * plot.width();
    // A wide faint line goes under the thin one and sets it off from the waveform.
    vline(p, x, rect.min.y + 2.0f, rect.max.y - 2.0f, 4.0f,
          velt_kit::scale_channels(theme.text, 0.12f));
    vline(p, x, rect.min.y + 2.0f, rect.max.y - 2.0f, 1.5f, theme.text);
    p.rect_filled({{x - 3.5f, rect.min.y + 3.5f - 2.25f}, {x + 3.5f, rect.min.y + 3.5f + 2.25f}},
                  ui_core::Radii::same(2), theme.text);
  }
  return out;
}

}  // namespace velt_studio_kit
