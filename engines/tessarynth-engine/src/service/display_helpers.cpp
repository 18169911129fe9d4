/*
 * Turns engine values into text, numbers and draw commands for an interface to show. Tuner
 * readings become note and range names, and expander settings become points on an attenuation
 * curve. The resonance graph is built as a list of paint commands whose shaded band takes its
 * edges from the same crossover function that callers can use directly. Nothing is kept between
 * calls.
 */
#include "tessarynth-engine/service/display_helpers.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace tessarynth_engine {

std::string format_note_name(const TunerReading& reading) {
  static constexpr std::string_view kNames[] = {"C",  "C♯", "D",  "D♯", "E",  "F",
                                                "F♯", "G",  "G♯", "A",  "A♯", "B"};
  // Note 69 gives 69 / 12 - 1 = 4 and remainder 9, so the text is "A4". The note must not be
  // negative, because the remainder indexes kNames directly.
  const int octave = reading.note / 12 - 1;
  return fmt::format("{}{}", kNames[reading.note % 12], octave);
}

bool tuner_in_tune(const TunerReading& reading) { return std::abs(reading.cents) <= 5.0F; }

std::string_view voice_range_name(const TunerReading& reading) {
  const int n = reading.note;
  if (n >= 36 && n <= 47) return "Bass";
  if (n >= 48 && n <= 54) return "Baritone";
  if (n >= 55 && n <= 63) return "Tenor";
  if (n >= 64 && n <= 71) return "Alto";
  if (n >= 72 && n <= 88) return "Soprano";
  return "Vocal";
}

std::string voice_label(std::string_view name, bool marked) {
  // An empty name stays empty even when marked, so a bullet never stands alone.
  if (name.empty()) return {};
  if (marked) return fmt::format("\u2022 {}", name);
  return std::string(name);
}

namespace {

// The result is a positive dB amount that grows by ratio - 1 for each dB the level lies below
// point, capped at range. With point -40, level -50, knee 6, ratio 2 and range 20, x is 10 and so
// is the result.
float expander_attenuation(float point, float level, float knee, float ratio, float range) {
  float x = point - level;
  const float h = knee / 2.0F;
  if (x <= -h) {
    x = 0.0F;
  } else if (x < h) {
    // The quadratic meets both straight parts: it is 0 at -h and h at +h. A zero knee never
    // reaches this division.
    x = (x + h) * (x + h) / (2.0F * knee);
  }
  const float product = (ratio - 1.0F) * x;
  // An infinite ratio with x at 0 gives NaN, which is turned into the full range here.
  return std::isnan(product) ? range : std::min(range, product);
}

}  // namespace

std::pair<float, float> expander_curve_points(ModuleValueSpan v, float input_db) {
  const float threshold = v[0], ratio = v[1], knee = v[2], range = v[3], hysteresis = v[4];
  return {expander_attenuation(threshold, input_db, knee, ratio, range),
          expander_attenuation(threshold - hysteresis, input_db, knee, ratio, range)};
}

fx_core::EqBandMagnitude eq_band_response_db(const fx_core::EqBand& band, float rate_hz, double frequency_hz) {
  return fx_core::eq_band_magnitude_db(band, rate_hz, frequency_hz);
}

void reset_meter_readout(MeterReadouts& readout) { readout = MeterReadouts{}; }

bool stored_audio_differs(const StoredAudio& requested, const StoredAudio& applied) {
  return requested.sample_rate != applied.sample_rate || requested.buffer_frames != applied.buffer_frames ||
         requested.input != applied.input || requested.output != applied.output;
}

float buffer_latency_ms(std::uint32_t buffer_frames, std::uint32_t sample_rate) {
  return static_cast<float>(buffer_frames) * 1000.0F / static_cast<float>(std::max<std::uint32_t>(sample_rate, 1));
}

std::pair<float, float> split_crossovers(std::uint32_t sample_rate, float low, float high) {
  const float rate = std::clamp(static_cast<float>(sample_rate), 8000.0F, 384000.0F);
  const float ceiling = std::min(0.42F * rate, 12500.0F);
  // high is settled first because low is limited by it. A request for low 9000 and high 5000 at 48
  // kHz keeps high and pulls low down to 5000 / 1.0595, about 4719.
  high = std::isfinite(high) ? std::min(ceiling, std::max(300.0F, high)) : 5800.0F;
  low = std::isfinite(low) ? std::min({high / 1.059463094359F, 10000.0F, std::max(90.0F, low)}) : 1400.0F;
  return {low, high};
}

std::vector<PaintCommand> paint_resonance_graph(PaintRect rect, const ResonanceGraphColours& colours, bool active,
                                                float sample_rate, ModuleValueSpan values, const BandReadout& peaks) {
  std::vector<PaintCommand> out;
  const bool labels = rect.width() >= 140.0F && rect.height() >= 43.0F;
  const PaintRect area = labels ? PaintRect{rect.left + 20.0F, rect.top + 3.0F, rect.right - 8.0F, rect.bottom - 13.0F}
                                : PaintRect{rect.left + 3.0F, rect.top + 3.0F, rect.right - 3.0F, rect.bottom - 3.0F};
  // The negated comparisons also reject a NaN size, which a plain <= 0 test would let through.
  if (!(area.width() > 0.0F) || !(area.height() > 0.0F)) return out;

  const float rate = std::isfinite(sample_rate) ? std::max(sample_rate, 8000.0F) : 48000.0F;
  const float fmax = std::min(0.42F * rate, 12500.0F);
  const float span = std::log(fmax / 90.0F);
  // The frequency axis is logarithmic. At 48 kHz fmax is 12500, so 1000 Hz lands at 2.41 / 4.93,
  // about 49% of the width.
  const auto x_of = [&](float f) { return area.left + std::log(std::clamp(f, 90.0F, fmax) / 90.0F) / span * area.width(); };
  const auto y_of = [&](float db) { return area.top + std::clamp(db, 0.0F, 18.0F) / 18.0F * area.height(); };
  const auto line = [&](float x0, float y0, float x1, float y1, float width, Rgba c) {
    PaintCommand p;
    p.kind = PaintKind::Line;
    p.x0 = x0, p.y0 = y0, p.x1 = x1, p.y1 = y1, p.size = width, p.colour = c;
    out.push_back(std::move(p));
  };
  const auto text = [&](float x, float y, std::string_view s, TextAnchor anchor) {
    PaintCommand p;
    p.kind = PaintKind::Text;
    p.x0 = x, p.y0 = y, p.size = 8.0F, p.colour = colours.label, p.text = std::string(s), p.anchor = anchor;
    out.push_back(std::move(p));
  };

  const auto [low, high] = split_crossovers(static_cast<std::uint32_t>(rate), values[0], values[1]);
  PaintCommand band;
  band.kind = PaintKind::FillRect;
  band.rect = {x_of(low), area.top, x_of(high), area.bottom};
  band.colour = colours.accent.scaled(active ? 0.2F : 0.08F);
  out.push_back(band);

  for (float db : {0.0F, 9.0F, 18.0F}) line(area.left, y_of(db), area.right, y_of(db), 1.0F, colours.muted.scaled(0.33F));
  for (float f : {low, high}) line(x_of(f), area.top, x_of(f), area.bottom, 1.0F, colours.accent.scaled(0.6F));

  for (const BandReading& peak : peaks) {
    // Entries with no frequency, a negligible reduction or a NaN in either field draw nothing.
    if (!(peak.frequency_hz > 0.0F) || !(peak.reduction_db > 0.05F)) continue;
    const float x = x_of(peak.frequency_hz);
    const float y = y_of(peak.reduction_db);
    line(x, area.top, x, y, 2.0F, colours.accent);
    PaintCommand dot;
    dot.kind = PaintKind::Circle;
    dot.x0 = x, dot.y0 = y, dot.size = 2.6F, dot.colour = colours.muted;
    out.push_back(std::move(dot));
  }

  if (labels) {
    const std::pair<float, std::string_view> levels[] = {{0.0F, "0"}, {9.0F, "\u22129"}, {18.0F, "\u221218"}};
    for (const auto& [db, s] : levels) text(area.left - 4.0F, y_of(db), s, TextAnchor::RightCenter);
    const std::pair<float, std::string_view> marks[] = {{250.0F, "250"}, {1000.0F, "1k"}, {4000.0F, "4k"}, {10000.0F, "10k"}};
    for (const auto& [f, s] : marks) {
      // x_of pins anything above fmax to the right edge, so marks near or past it are left out. At
      // 8 kHz fmax is 3360 and only "250" and "1k" pass the 3158 limit.
      if (f < 0.94F * fmax) text(x_of(f), area.bottom + 2.0F, s, TextAnchor::CenterTop);
    }
  }
  return out;
}

}  // namespace tessarynth_engine
