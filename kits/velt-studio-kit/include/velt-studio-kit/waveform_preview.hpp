// The waveform preview: a strip over a whole clip drawing its level (a field of thin bars, or
// a dBFS envelope with level marks), a highlighted range and a playhead, reporting where the
// user pressed or dragged as a fraction of the plot so that the caller can seek there. The
// samples are scanned every frame; callers with long clips pass an overview of a few hundred
// bins rather than raw audio.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/theme/theme.hpp"

namespace velt_studio_kit {

enum class WaveformStyle : std::uint8_t { EnvelopeNeutral = 0, EnvelopeAccent = 1, Bars = 2 };
// Bytes above 2 read as bars.
constexpr WaveformStyle waveform_style_from_byte(std::uint8_t b) { return b <= 2 ? WaveformStyle{b} : WaveformStyle::Bars; }

struct WaveformRange {
  float start = 0.0f;  // fractions of the plot width, start <= end
  float end = 0.0f;
};

struct WaveformPreview {
  std::uint64_t id_source = 0;
  std::span<const float> samples;  // mono
  std::span<const float> overlay;  // drawn over the envelope when as long as the samples
  std::string_view label = "Waveform preview";
  double view_start = 0.0;  // the part of the clip shown, as fractions of its length
  double view_end = 1.0;
  float left_inset = 4.0f;
  float right_inset = 4.0f;
  std::optional<WaveformRange> range;
  std::optional<float> playhead;
  float height = 64.0f;
  bool interactive = true;
  WaveformStyle style = WaveformStyle::Bars;
};

WaveformPreview waveform_preview_new(std::uint64_t id_source, std::span<const float> samples);
// Builders: non-finite values leave the record unchanged.
WaveformPreview waveform_preview_height(WaveformPreview preview, float height);      // 28..220
WaveformPreview waveform_preview_playhead(WaveformPreview preview, float playhead);  // 0..1
WaveformPreview waveform_preview_range(WaveformPreview preview, float a, float b);   // each 0..1, ordered

struct WaveformPreviewOutput {
  bool reported = false;  // pressed, clicked or dragged on the plot in this frame
  float position = 0.0f;  // 0..1 of the plot width, when reported
  ui_core::Response response;
  ui_core::Rect plot;  // after the insets
};

WaveformPreviewOutput waveform_preview_ui(const WaveformPreview& preview, ui_core::Region& region);

// The envelope styles' drawing: level marks, labels when the strip is large enough, one peak
// column per point of the clip (at most one per sample) and the overlay's RMS inside it.
void waveform_envelope(ui_core::Context& ctx, ui_core::Painter painter, ui_core::Rect rect, ui_core::Rect plot,
                       std::span<const float> samples, std::span<const float> overlay, double view_start,
                       double view_end, WaveformStyle style, const velt_kit::Theme& theme);

}  // namespace velt_studio_kit
