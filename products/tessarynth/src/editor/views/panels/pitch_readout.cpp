/*
 * Draws a pitch readout as a stack: a ring, a line with the note and its detail, and a row of
 * register chips. Everything shown comes from the PitchReadout passed in, and nothing is kept
 * between passes. Its state picks one colour for both ring and note, while the detail line stays
 * in the default colour. The chips only indicate the register of the current reading.
 */
#include "tessarynth/editor/views/panels/pitch_readout.hpp"

#include <algorithm>
#include <cmath>

#include "tessarynth/editor/plugin_catalog.hpp"
#include "tessarynth/editor/views/panels/palette.hpp"
#include "ui-core/painter.hpp"
#include "velt-kit/plugin_small/plugin_fields.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/paint_text.hpp"

namespace tessarynth {
namespace {

// Both state colours are starting points: pitch_state_colour passes them through ensure_contrast
// for the background in use.
constexpr ui_core::Color kInTune = ui_core::Color::opaque(34, 211, 238);
constexpr ui_core::Color kOutOfTune = ui_core::Color::opaque(245, 158, 11);

// The state ring: 24..240 across (96 without a size), drawn 3 inside its cell as a 4-wide glow
// under a 2-wide ring. Below it 5 apart: the note at 24 and 6 from the detail line at 11, then
// the register chips 4 apart.
constexpr float kMinDial = 24.0f, kMaxDial = 240.0f, kDefaultDial = 96.0f;
constexpr float kReadoutRingInset = 3.0f, kGlowStroke = 4.0f, kRingStroke = 2.0f;
constexpr float kReadoutRowGap = 5.0f, kReadoutNoteFont = 24.0f, kNoteToDetail = 6.0f, kDetailFont = 11.0f;
constexpr float kMinDetailRoom = 20.0f, kReadoutChipGap = 4.0f;

// The dial's least form: a ring in the state colour.
void show_state_ring(ui_core::Region& region, ui_core::Color colour, float size) {
  // A size of 10 becomes 24, and one that is not finite becomes 96.
  const float d = std::isfinite(size) ? std::clamp(size, kMinDial, kMaxDial) : kDefaultDial;
  const ui_core::Rect r = region.allocate({d, d});
  const ui_core::Vec2 c = r.center();
  ui_core::Painter p = region.painter();
  // The wide stroke goes first so that the ring covers its middle and 1 of glow shows on each
  // side. With a size of 96 the radius is 45, and the glow reaches 47 of the 48 available.
  velt_kit::paint_circle_stroke(p, c, d * 0.5f - kReadoutRingInset,
                                ui_core::Stroke{kGlowStroke, scale_linear(colour, 0.3f)});
  velt_kit::paint_circle_stroke(p, c, d * 0.5f - kReadoutRingInset, ui_core::Stroke{kRingStroke, colour});
}

}  // namespace

// Both bounds belong to the register, and the first match wins. A note outside them all gives no
// register.
std::optional<std::size_t> pitch_register_of(int note) noexcept {
  for (std::size_t i = 0; i < kPitchRegisters.size(); ++i)
    if (note >= kPitchRegisters[i].low && note <= kPitchRegisters[i].high) return i;
  return std::nullopt;
}

ui_core::Color pitch_state_colour(const PitchReadout& readout) noexcept {
  if (readout.state == static_cast<std::uint8_t>(PitchReadoutState::InTune))
    return ensure_contrast(kInTune, readout.background);
  if (readout.state == static_cast<std::uint8_t>(PitchReadoutState::OutOfTune))
    return ensure_contrast(kOutOfTune, readout.background);
  // Any other state uses the default colour as given, with no contrast adjustment.
  return readout.default_colour;
}

std::string_view pitch_detail_line(ui_core::Context& ctx, const PitchReadout& readout, float available) {
  if (!readout.detail_text) return readout.short_text;
  // A width that is not finite counts as 0 and is then raised to 20, so a detail text up to 20
  // wide is still used.
  const float limit = std::max(std::isfinite(available) ? available : 0.0f, kMinDetailRoom);
  // Measured in the font size it is later drawn in; otherwise the fit would not hold. The short
  // text is returned without being measured.
  if (velt_kit::text_width(ctx, *readout.detail_text, ui_core::FontId{.size = kDetailFont}) <= limit) return *readout.detail_text;
  return readout.short_text;
}

void show_pitch_readout(ui_core::Region& region, const PitchReadout& readout) {
  ui_core::Context& ctx = region.context();
  const velt_kit::Language language = velt_kit::active_language(ctx);
  const ui_core::Color colour = pitch_state_colour(readout);
  region.scope(ui_core::Layout::top_down(), [&](ui_core::Region& body) {
    show_state_ring(body, colour, readout.dial_size);
    (void)body.allocate({0.0f, kReadoutRowGap});
    body.scope(ui_core::Layout::left_to_right(), [&](ui_core::Region& row) {
      const velt_kit::TextLayout main =
          velt_kit::layout_single_line(ctx, readout.main_text, ui_core::FontId{.size = kReadoutNoteFont});
      const ui_core::Rect at = row.allocate(main->size);
      velt_kit::paint_laid_out_text(row.painter(), main, at.min, colour);
      (void)row.allocate({kNoteToDetail, 0.0f});
      // Asked for only after the note and the gap are allocated, so the width is what the row has
      // left.
      const std::string_view detail = pitch_detail_line(ctx, readout, row.available_rect().width());
      const velt_kit::TextLayout line = velt_kit::layout_single_line(ctx, detail, ui_core::FontId{.size = kDetailFont});
      const ui_core::Rect d = row.allocate(line->size);
      velt_kit::paint_laid_out_text(row.painter(), line, d.min, readout.default_colour);
    });
    (void)body.allocate({0.0f, kReadoutRowGap});
    // Without a reading this stays empty. An empty optional equals no index, so in that case, or
    // for a note outside the registers, no chip is selected.
    const std::optional<std::size_t> selected =
        readout.reading ? pitch_register_of(readout.reading->note) : std::nullopt;
    body.scope(ui_core::Layout::left_to_right(), [&](ui_core::Region& chips) {
      chips.set_spacing({kReadoutChipGap, chips.spacing().y});
      for (std::size_t i = 0; i < kPitchRegisters.size(); ++i) {
        velt_kit::ToggleRow chip{.label = plugin_text(language, kPitchRegisters[i].name),
                                 .selected = selected == i,
                                 .size = velt_kit::ControlSize::Small};
        (void)velt_kit::toggle_row_ui(chips, chip);  // the row reacts to nothing
      }
    });
  });
}

}  // namespace tessarynth
