// The polish strip's frame and settings: the framed, faintly tinted panel the polish console
// draws in, its top highlight, and the clamped setters with which the console sizes its
// screen and controls.
//
// Threads: the editor thread (the painting); the setters are pure.
#pragma once

#include <optional>
#include <string_view>

#include "ui-core/painter.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/theme/theme.hpp"

namespace tessarynth {

struct PolishStrip {
  float control_size = 36.0f;   // 28..48: the macro controls in the wide layout
  float side_width = 204.0f;    // 120..320: the screen side; wide needs side width + 250
  float screen_height = 68.0f;  // 48..110: at most 60 when stacked
  float glow = 1.0f;            // 0..1: the screen's level
  bool highlight = true;        // the frame's top highlight
  std::optional<ui_core::Color> colour;  // the theme's accent when none
};

// Each setter clamps; a non-finite input leaves its field as it was.
PolishStrip polish_strip_control_size(PolishStrip strip, float size);
// Changes neither field unless both are finite.
PolishStrip polish_strip_size(PolishStrip strip, float side_width, float screen_height);
PolishStrip polish_strip_glow(PolishStrip strip, float level);

// Space left beside the screen for the controls in the wide layout.
inline constexpr float kPolishControlsMinWidth = 250.0f;
// True when `available` is too narrow for the screen and controls side by side (NaN too).
bool polish_strip_stacks(const PolishStrip& strip, float available);

struct PolishMacro {
  std::string_view key;
  std::string_view help_key;
  float value = 0.0f;  // 0..1
  float mark = 0.5f;   // 0..1, the reference position
};
PolishMacro polish_macro(std::string_view key, std::string_view help_key, float value);
PolishMacro polish_macro_mark(PolishMacro macro, float mark);

// The strip colour and the frame's outline and fill for it.
ui_core::Color polish_strip_colour(const PolishStrip& strip, const velt_kit::Theme& theme);
ui_core::Color polish_frame_outline(ui_core::Color colour, bool dark);
ui_core::Color polish_frame_fill(const velt_kit::Theme& theme, ui_core::Color colour);

// A band 1.6 high just under the top edge, `colour` x `strength` in the middle fading to
// nothing at both insets; nothing when the rectangle is too narrow for its insets.
void paint_strip_highlight(ui_core::Painter& painter, ui_core::Rect rect, ui_core::Color colour, float strength);

// The frame around `content(inner)`: the region's full available width, inner margins 12
// across and 9 down, corner radius 10. Returns the frame's rectangle.
struct StripFrameStart {
  ui_core::ShapeSlot slot;
  ui_core::Rect inner;
};
StripFrameStart begin_polish_strip_frame(ui_core::Region& area);
ui_core::Rect end_polish_strip_frame(ui_core::Region& area, const StripFrameStart& start, ui_core::Rect content,
                                     const PolishStrip& strip, const velt_kit::Theme& theme);

template <class Fn>
ui_core::Rect show_polish_strip_frame(ui_core::Region& area, const PolishStrip& strip, const velt_kit::Theme& theme,
                                      Fn&& content) {
  const StripFrameStart start = begin_polish_strip_frame(area);
  ui_core::Region inner = area.child(ui_core::Layout::top_down(), start.inner, area.id().child("polish-strip"));
  content(inner);
  return end_polish_strip_frame(area, start, inner.used_rect(), strip, theme);
}

}  // namespace tessarynth
