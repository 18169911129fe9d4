/*
 * Computes and draws the response of one dynamic EQ band as two curves with a filled area between
 * them. band_response_layout does the arithmetic without painting: it limits the inputs, samples
 * both curves at shared frequencies and scales them to the plot. show_band_response then turns
 * that layout into a mesh and lines, using the canvas when there is one and the painter otherwise.
 */
#include "tessarynth/editor/views/screens/dynamic_eq_plot.hpp"

#include <algorithm>
#include <cmath>

#include "tessarynth-engine/service/display_helpers.hpp"

namespace tessarynth {
namespace {

// The band as the response helper may take it: finite and inside what the rate allows.
fx_core::EqBand sane_band(const fx_core::EqBand& band, float band_hz) noexcept {
  return {band_hz, screen_clamp(band.q, 0.1f, 100.0f), screen_clamp(band.static_gain_db, -96.0f, 96.0f),
          screen_clamp(band.range_db, -96.0f, 96.0f)};
}

}  // namespace

BandResponseLayout band_response_layout(ui_core::Rect inner, const fx_core::EqBand& band, float sample_rate,
                                        float band_hz) noexcept {
  BandResponseLayout out;
  out.plot = {{inner.min.x + 3.0f, inner.min.y + 3.0f}, {inner.max.x - 3.0f, inner.max.y - 3.0f}};
  out.sample_rate = screen_clamp(sample_rate, 8000.0f, 384000.0f);
  // Just under half the sample rate, but no more than 24000: a rate of 44100 gives 21609, and
  // 96000 gives 24000.
  out.top_hz = std::min(0.49f * out.sample_rate, 24000.0f);
  out.band_hz = screen_clamp(band_hz, 20.0f, 0.45f * out.sample_rate);
  const float w = out.plot.width(), h = out.plot.height();
  // Written as negated comparisons so that a NaN size is refused too. The layout goes back before
  // empty is cleared, and show_band_response then draws nothing.
  if (!(w >= 2.0f) || !(h >= 2.0f) || !std::isfinite(w) || !std::isfinite(h)) return out;
  out.empty = false;

  const float log_low = std::log(20.0f);
  const float log_span = std::log(out.top_hz) - log_low;
  for (std::size_t k = 0; k + 1 < kBandSweepPoints; ++k) {
    // Evenly spaced on a log scale: k = 0 gives 20 Hz and k = 48 the top frequency.
    out.hz[k] = std::exp(log_low + static_cast<float>(k) / 48.0f * log_span);
  }
  // The band's own frequency is added as an extra sample, so a narrow peak is not missed between
  // two grid points. Sorting then restores the left-to-right order that the curves and the mesh
  // need.
  out.hz[kBandSweepPoints - 1] = out.band_hz;
  std::sort(out.hz.begin(), out.hz.end());

  const fx_core::EqBand b = sane_band(band, out.band_hz);
  const fx_core::EqBandMagnitude at_band = tessarynth_engine::eq_band_response_db(b, out.sample_rate, out.band_hz);
  const float g = std::max(std::abs(at_band.static_db), std::abs(at_band.dynamic_db));
  // The scale grows in steps of 12 dB and never falls below 12: a gain of 7 dB gives ±12, and 13
  // dB gives ±24.
  out.range_db = 12.0f * std::max(1.0f, std::ceil(screen_clamp(g, 0.0f, 1200.0f) / 12.0f));

  const float cy = out.plot.center().y;
  const float half = h * 0.5f;
  // 0 dB lies on the centre line and the full range on the plot's edges; values beyond it are held
  // there.
  const auto y_of = [&](float db) { return cy - screen_clamp(db, -out.range_db, out.range_db) / out.range_db * half; };
  for (std::size_t k = 0; k < kBandSweepPoints; ++k) {
    const float f = out.hz[k];
    const float x = out.plot.min.x + (std::log(f) - log_low) / log_span * w;
    const fx_core::EqBandMagnitude m = tessarynth_engine::eq_band_response_db(b, out.sample_rate, f);
    out.at_gain[k] = {x, y_of(m.static_db)};
    out.with_range[k] = {x, y_of(m.dynamic_db)};
  }
  return out;
}

void show_band_response(ScreenPainter& sp, const fx_core::EqBand& band, float sample_rate, float band_hz) {
  const BandResponseLayout l = band_response_layout(sp.inner, band, sample_rate, band_hz);
  if (l.empty) return;

  // The band between the curves: two vertices per point, two triangles per step.
  const ui_core::Color fill = sp.primary.multiplied(sp.lit ? 0.25f : 0.1f);
  std::array<ui_core::MeshVertex, 2 * kBandSweepPoints> vertices;
  std::array<std::uint32_t, 6 * (kBandSweepPoints - 1)> indices;
  for (std::size_t k = 0; k < kBandSweepPoints; ++k) {
    // Even vertices follow the static curve and odd ones the dynamic curve; the indices below rely
    // on this pairing.
    vertices[2 * k] = {l.at_gain[k], fill};
    vertices[2 * k + 1] = {l.with_range[k], fill};
  }
  for (std::size_t k = 0; k + 1 < kBandSweepPoints; ++k) {
    const auto i = static_cast<std::uint32_t>(2 * k);
    // Two triangles sharing the edge from i + 1 to i + 2 fill the step between point k and the
    // next one.
    const std::array<std::uint32_t, 6> quad{i, i + 1, i + 2, i + 1, i + 3, i + 2};
    std::copy(quad.begin(), quad.end(), indices.begin() + static_cast<std::ptrdiff_t>(6 * k));
  }
  if (sp.canvas != nullptr) {
    sp.canvas->mesh(sp.painter.clip_rect(), vertices, indices);
  } else {
    sp.painter.mesh(vertices, indices);
  }

  // The 0 dB line, on the same centre that y_of measures from.
  const float cy = l.plot.center().y;
  screen_line(sp, {l.plot.min.x, cy}, {l.plot.max.x, cy}, 1.0f, sp.secondary.multiplied(0.23f));
  screen_polyline(sp, l.at_gain, 1.3f, sp.secondary.multiplied(0.72f));
  screen_trace(sp, l.with_range, sp.primary, sp.primary, 1.6f, sp.lit ? 0.9f : 0.48f);
}

}  // namespace tessarynth
