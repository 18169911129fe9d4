// Small pure helpers the editor views call while painting: tuner texts, the voice label,
// the expander's curve points, the EQ band response, the meter readout's rest state, the
// settings page's device comparisons, and the resonance suppressor's graph as a list of
// paint commands (the views hand them to the GUI toolkit's painter). None touches audio.
//
// Threads: pure functions; only the text and paint-list functions allocate.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fx-core/units/dynamic_eq.hpp"
#include "tessarynth-engine/infrastructure/settings_store.hpp"
#include "tessarynth-engine/service/prepared_chain.hpp"

namespace tessarynth_engine {

struct TunerReading {
  float cents = 0.0F;   // deviation from the note
  std::uint8_t note = 0;  // MIDI note number
};

// "C4" for note 60, "C-1" for note 0.
std::string format_note_name(const TunerReading& reading);
// Within 5 cents.
bool tuner_in_tune(const TunerReading& reading);
// "Bass", "Baritone", "Tenor", "Alto", "Soprano" or "Vocal".
std::string_view voice_range_name(const TunerReading& reading);
// "• name" when marked; empty for an empty name.
std::string voice_label(std::string_view name, bool marked);

// The expander's attenuation in dB at its open threshold and its close threshold
// (threshold - hysteresis) for an input level in dB.
std::pair<float, float> expander_curve_points(ModuleValueSpan expander_values, float input_db);

fx_core::EqBandMagnitude eq_band_response_db(const fx_core::EqBand& band, float rate_hz, double frequency_hz);

// Levels to -60 dB, everything else to zero.
void reset_meter_readout(MeterReadouts& readout);

// The settings page: device settings still being applied, and the buffer's latency.
bool stored_audio_differs(const StoredAudio& requested, const StoredAudio& applied);
float buffer_latency_ms(std::uint32_t buffer_frames, std::uint32_t sample_rate);
// A two-band display's crossovers kept inside what the rate allows.
std::pair<float, float> split_crossovers(std::uint32_t sample_rate, float low, float high);

// ---- The resonance suppressor's graph ----

struct Rgba {
  std::array<float, 4> c{};  // premultiplied 0..1
  Rgba scaled(float s) const { return {{c[0] * s, c[1] * s, c[2] * s, c[3] * s}}; }
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct PaintRect {
  float left = 0.0F, top = 0.0F, right = 0.0F, bottom = 0.0F;
  float width() const { return right - left; }
  float height() const { return bottom - top; }
};

enum class PaintKind : std::uint8_t { FillRect, Line, Circle, Text };
enum class TextAnchor : std::uint8_t { RightCenter, CenterTop };

struct PaintCommand {
  PaintKind kind = PaintKind::FillRect;
  PaintRect rect;              // FillRect
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // Line; Circle and Text use x0, y0
  float size = 0.0F;           // line width, circle radius or text size
  Rgba colour;
  std::string text;
  TextAnchor anchor = TextAnchor::RightCenter;
};

struct ResonanceGraphColours {
  Rgba accent;
  Rgba muted;
  Rgba label;  // the module's label colour (muted grey while it is inactive)
};

std::vector<PaintCommand> paint_resonance_graph(PaintRect rect, const ResonanceGraphColours& colours, bool active,
                                                float sample_rate, ModuleValueSpan values, const BandReadout& peaks);

}  // namespace tessarynth_engine
