// Single-line text helpers: layout, width, elision with "…", painting laid-out text, the
// text of keyboard shortcuts, the tone badge and the knobs' value text. Layout goes through
// the context's text system (ui-core's painter does not lay out text itself).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/theme/paint.hpp"

namespace velt_kit {

using ui_core::FontId;
using ui_core::LaidOutText;
using TextLayout = std::shared_ptr<const LaidOutText>;

// Unbounded width; the colour is given when the text is painted.
TextLayout layout_single_line(ui_core::Context& ctx, std::string_view text, FontId font);
float text_width(ui_core::Context& ctx, std::string_view text, FontId font);
// Width in the proportional family at `size` points.
float measure_text(ui_core::Region& region, std::string_view text, float size);

struct ElidedText {
  TextLayout text;
  bool elided = false;
};
// The whole text when it fits within max_width + 0.5; else the longest prefix of whole
// Unicode scalar values followed by "…" that fits, found by halving; "…" alone at least.
ElidedText layout_elided(ui_core::Context& ctx, std::string_view text, FontId font, float max_width);

// Top-left at `position`, every glyph in `color`; the painter's opacity applies once.
void paint_laid_out_text(Painter p, const TextLayout& text, Vec2 position, Color color);

// Keys a shortcut can name: the toolkit's keys plus the punctuation keys.
enum class ShortcutKey : std::uint8_t {
  Escape, Tab, Backspace, Enter, Space, Insert, Delete, Home, End, PageUp, PageDown, Copy, Cut, Paste,
  ArrowDown, ArrowLeft, ArrowRight, ArrowUp,
  Colon, Comma, Backslash, Slash, Pipe, Questionmark, Exclamationmark, OpenBracket, CloseBracket,
  OpenCurlyBracket, CloseCurlyBracket, Backtick, Minus, Period, Plus, Equals, Semicolon, Quote,
  Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20,
  F21, F22, F23, F24, F25, F26, F27, F28, F29, F30, F31, F32, F33, F34, F35,
};

struct ShortcutModifiers {
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  bool mac_cmd = false;
  bool command = false;  // Ctrl on this platform
};

struct KeyboardShortcut {
  ShortcutModifiers modifiers;
  ShortcutKey key = ShortcutKey::Escape;
};

ShortcutKey shortcut_key(ui_core::Key key);
std::string_view key_name(ShortcutKey key);
// The kit's label: arrows and punctuation as symbols ("↓", "−", "+"), other keys by name.
std::string_view key_label(ShortcutKey key);
// The toolkit's text ("Ctrl+Shift+Down") with the key's name replaced by its label.
std::string format_shortcut(const KeyboardShortcut& shortcut);

// A small badge: the text at 11 points in the tone colour on the tone colour at alpha 20.
ui_core::Response tone_label_ui(ui_core::Region& region, std::string_view text, Tone tone);

// The knobs' value text: optional "+", the value with `decimals` digits, " unit".
std::string format_value(double value, std::uint16_t decimals, std::string_view unit, bool show_sign,
                         const std::function<std::string(double)>& custom = {});

}  // namespace velt_kit
