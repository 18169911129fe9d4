/*
 * Lays out, shortens and draws single-line text, and turns keys, shortcuts and numbers into text.
 * Layouts come from the context and are handed on to the painter, so a text can be measured and
 * drawn from one layout. Shortcut texts come from a table indexed by key, and shortcut_key brings
 * a toolkit key into that index. tone_label_ui lays out a text, reserves room for it and paints it
 * in the colour of its tone.
 */
#include "velt-kit/theme/paint_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "ui-core/utf8.hpp"

namespace velt_kit {

namespace {

constexpr std::string_view kEllipsis = "…";

struct KeyText {
  std::string_view name;
  std::string_view label;
};

// Indexed by ShortcutKey, so the rows must keep the order of that enumeration. name is the plain
// word and label the text shown; they differ for arrows and most punctuation. Minus is labelled
// with the minus sign, not the hyphen.
constexpr KeyText kKeys[] = {
    {"Escape", "Escape"}, {"Tab", "Tab"}, {"Backspace", "Backspace"}, {"Enter", "Enter"}, {"Space", "Space"},
    {"Insert", "Insert"}, {"Delete", "Delete"}, {"Home", "Home"}, {"End", "End"}, {"PageUp", "PageUp"},
    {"PageDown", "PageDown"}, {"Copy", "Copy"}, {"Cut", "Cut"}, {"Paste", "Paste"},
    {"Down", "↓"}, {"Left", "←"}, {"Right", "→"}, {"Up", "↑"},
    {"Colon", ":"}, {"Comma", ","}, {"Backslash", "\\"}, {"Slash", "/"}, {"Pipe", "|"},
    {"Questionmark", "?"}, {"Exclamationmark", "!"}, {"OpenBracket", "["}, {"CloseBracket", "]"},
    {"OpenCurlyBracket", "{"}, {"CloseCurlyBracket", "}"}, {"Backtick", "`"}, {"Minus", "−"},
    {"Period", "."}, {"Plus", "+"}, {"Equals", "="}, {"Semicolon", ";"}, {"Quote", "Quote"},
    {"0", "0"}, {"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}, {"5", "5"}, {"6", "6"}, {"7", "7"}, {"8", "8"}, {"9", "9"},
    {"A", "A"}, {"B", "B"}, {"C", "C"}, {"D", "D"}, {"E", "E"}, {"F", "F"}, {"G", "G"}, {"H", "H"}, {"I", "I"},
    {"J", "J"}, {"K", "K"}, {"L", "L"}, {"M", "M"}, {"N", "N"}, {"O", "O"}, {"P", "P"}, {"Q", "Q"}, {"R", "R"},
    {"S", "S"}, {"T", "T"}, {"U", "U"}, {"V", "V"}, {"W", "W"}, {"X", "X"}, {"Y", "Y"}, {"Z", "Z"},
    {"F1", "F1"}, {"F2", "F2"}, {"F3", "F3"}, {"F4", "F4"}, {"F5", "F5"}, {"F6", "F6"}, {"F7", "F7"},
    {"F8", "F8"}, {"F9", "F9"}, {"F10", "F10"}, {"F11", "F11"}, {"F12", "F12"}, {"F13", "F13"},
    {"F14", "F14"}, {"F15", "F15"}, {"F16", "F16"}, {"F17", "F17"}, {"F18", "F18"}, {"F19", "F19"},
    {"F20", "F20"}, {"F21", "F21"}, {"F22", "F22"}, {"F23", "F23"}, {"F24", "F24"}, {"F25", "F25"},
    {"F26", "F26"}, {"F27", "F27"}, {"F28", "F28"}, {"F29", "F29"}, {"F30", "F30"}, {"F31", "F31"},
    {"F32", "F32"}, {"F33", "F33"}, {"F34", "F34"}, {"F35", "F35"},
};
// Catches a missing or extra row, but not two rows in the wrong order.
static_assert(static_cast<std::size_t>(ShortcutKey::F35) + 1 == std::size(kKeys));

// The toolkit's short symbol of a key, where it has one.
std::string_view key_symbol(ShortcutKey key) {
  switch (key) {
    case ShortcutKey::ArrowDown: return "⏷";
    case ShortcutKey::ArrowLeft: return "⏴";
    case ShortcutKey::ArrowRight: return "⏵";
    case ShortcutKey::ArrowUp: return "⏶";
    case ShortcutKey::Minus: return "-";
    default: break;
  }
  // Colon to Semicolon is one run of punctuation in the table, where the label is the sign itself;
  // the remaining keys use their name.
  const auto k = static_cast<std::size_t>(key);
  if (k >= static_cast<std::size_t>(ShortcutKey::Colon) && k <= static_cast<std::size_t>(ShortcutKey::Semicolon))
    return kKeys[k].label;
  return kKeys[k].name;
}

}  // namespace

TextLayout layout_single_line(ui_core::Context& ctx, std::string_view text, FontId font) {
  return ctx.layout_text(text, font);
}

float text_width(ui_core::Context& ctx, std::string_view text, FontId font) {
  return layout_single_line(ctx, text, font)->size.x;
}

float measure_text(ui_core::Region& region, std::string_view text, float size) {
  return text_width(region.context(), text, FontId{size, ui_core::FontFamily::proportional});
}

// Returns the whole text if it is at most half a unit over max_width, otherwise the longest start
// of it that fits with an ellipsis. If even the ellipsis is too wide, it is returned alone, wider
// than asked.
ElidedText layout_elided(ui_core::Context& ctx, std::string_view text, FontId font, float max_width) {
  TextLayout whole = ctx.layout_text(text, font);
  if (whole->size.x <= max_width + 0.5f) return {std::move(whole), false};
  TextLayout best = ctx.layout_text(kEllipsis, font);
  if (best->size.x > max_width) return {std::move(best), true};
  // The layout holds the text made valid; cut that on scalar boundaries. A steady frame's
  // names fit the stack buffer and allocate nothing.
  const std::string_view valid = whole->text;
  // UTF-8 continuation bytes look like 10xxxxxx: of the bytes C3 A9 only C3 starts a scalar, so a
  // cut never splits one.
  const auto starts_scalar = [&](std::size_t i) { return (static_cast<unsigned char>(valid[i]) & 0xC0) != 0x80; };
  std::size_t scalars = 0;
  for (std::size_t i = 0; i < valid.size(); ++i) scalars += starts_scalar(i) ? 1u : 0u;
  // Byte offset where scalar k begins (the end for k == scalars).
  const auto bound = [&](std::size_t k) {
    for (std::size_t i = 0, seen = 0; i < valid.size(); ++i)
      if (starts_scalar(i) && seen++ == k) return i;
    return valid.size();
  };
  std::array<char, 256> stack;
  std::string heap;
  // The limit counts the ellipsis, which takes three bytes, so up to 253 bytes of text stay on the
  // stack.
  const bool on_stack = valid.size() + kEllipsis.size() <= stack.size();
  // best is the layout of the first lo scalars with the ellipsis, and hi is the most that may
  // still fit. mid is rounded up so that lo = mid moves on; rounding down would loop forever at hi
  // = lo + 1. With 5 scalars of which 3 fit, it tries 3, then 4, and ends with 3.
  std::size_t lo = 0, hi = scalars;
  while (lo < hi) {
    const std::size_t mid = (lo + hi + 1) / 2;
    const std::size_t cut = bound(mid);
    std::string_view candidate;
    if (on_stack) {
      std::copy_n(valid.data(), cut, stack.data());
      std::copy(kEllipsis.begin(), kEllipsis.end(), stack.data() + cut);
      candidate = {stack.data(), cut + kEllipsis.size()};
    } else {
      heap.assign(valid, 0, cut);
      heap += kEllipsis;
      candidate = heap;
    }
    TextLayout t = ctx.layout_text(candidate, font);
    if (t->size.x <= max_width + 0.5f) {
      best = std::move(t);
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return {std::move(best), true};
}

void paint_laid_out_text(Painter p, const TextLayout& text, Vec2 position, Color color) { p.text(position, text, color); }

// Letters, digits and F1 to F12 go by their distance from the first of their run, so both
// enumerations must keep those runs unbroken and in the same order: C is A + 2 in each. Keys
// without a counterpart here give Escape, which a caller cannot tell from the real one.
ShortcutKey shortcut_key(ui_core::Key key) {
  using K = ui_core::Key;
  switch (key) {
    case K::Escape: return ShortcutKey::Escape;
    case K::Enter: return ShortcutKey::Enter;
    case K::Space: return ShortcutKey::Space;
    case K::Tab: return ShortcutKey::Tab;
    case K::Backspace: return ShortcutKey::Backspace;
    case K::Delete: return ShortcutKey::Delete;
    case K::Insert: return ShortcutKey::Insert;
    case K::Home: return ShortcutKey::Home;
    case K::End: return ShortcutKey::End;
    case K::PageUp: return ShortcutKey::PageUp;
    case K::PageDown: return ShortcutKey::PageDown;
    case K::ArrowLeft: return ShortcutKey::ArrowLeft;
    case K::ArrowRight: return ShortcutKey::ArrowRight;
    case K::ArrowUp: return ShortcutKey::ArrowUp;
    case K::ArrowDown: return ShortcutKey::ArrowDown;
    case K::Minus: return ShortcutKey::Minus;
    case K::Equals: return ShortcutKey::Equals;
    case K::Comma: return ShortcutKey::Comma;
    case K::Period: return ShortcutKey::Period;
    case K::Slash: return ShortcutKey::Slash;
    default: break;
  }
  const auto k = static_cast<int>(key);
  if (k >= static_cast<int>(K::A) && k <= static_cast<int>(K::Z))
    return static_cast<ShortcutKey>(static_cast<int>(ShortcutKey::A) + (k - static_cast<int>(K::A)));
  if (k >= static_cast<int>(K::Num0) && k <= static_cast<int>(K::Num9))
    return static_cast<ShortcutKey>(static_cast<int>(ShortcutKey::Num0) + (k - static_cast<int>(K::Num0)));
  if (k >= static_cast<int>(K::F1) && k <= static_cast<int>(K::F12))
    return static_cast<ShortcutKey>(static_cast<int>(ShortcutKey::F1) + (k - static_cast<int>(K::F1)));
  return ShortcutKey::Escape;
}

// A value past the table gives an empty view, and key_label does the same.
std::string_view key_name(ShortcutKey key) {
  const auto k = static_cast<std::size_t>(key);
  return k < std::size(kKeys) ? kKeys[k].name : std::string_view{};
}

std::string_view key_label(ShortcutKey key) {
  const auto k = static_cast<std::size_t>(key);
  return k < std::size(kKeys) ? kKeys[k].label : std::string_view{};
}

std::string format_shortcut(const KeyboardShortcut& shortcut) {
  const ShortcutModifiers& m = shortcut.modifiers;
  std::string text;
  auto add = [&text](std::string_view name) {
    if (!text.empty()) text += '+';
    text += name;
  };
  // The three modifiers share one Ctrl, so several held together do not repeat it.
  if (m.ctrl || m.command || m.mac_cmd) add("Ctrl");
  if (m.alt) add("Alt");
  if (m.shift) add("Shift");
  if (!text.empty()) text += '+';
  const std::string_view name = key_name(shortcut.key);
  text += name;

  // The name just appended is replaced by its label where the two differ: Shift+Down becomes
  // Shift+↓, and Ctrl+Plus becomes Ctrl++.
  const std::string_view label = key_label(shortcut.key);
  if (label == name) return text;
  const std::string_view symbol = key_symbol(shortcut.key);
  for (const std::string_view ending : {name, symbol})
    if (!ending.empty() && std::string_view(text).ends_with(ending)) {
      text.resize(text.size() - ending.size());
      text += label;
      return text;
    }
  return text;
}

ui_core::Response tone_label_ui(ui_core::Region& region, std::string_view text, Tone tone) {
  const Color color = tone_color(theme_for_ui(region), tone);
  ui_core::Context& ctx = region.context();
  const TextLayout laid = ctx.layout_text(text, FontId{11.0f, ui_core::FontFamily::proportional});
  const Rect rect = region.allocate({laid->size.x + 14.0f, laid->size.y + 6.0f});
  // A hover-only badge: its place is its identity.
  const auto at = [](float v) { return static_cast<std::int64_t>(ui_core::clamp_coordinate(v) * 16.0f); };
  // The position counts in sixteenths of a unit, so 10.25 is 164; the large factor keeps x and y
  // apart in the sum. A label that moves gets a new id.
  const ui_core::Id id = region.id().child("velt-tone-label", at(rect.min.x) * 100000007 + at(rect.min.y));
  const ui_core::Response response = region.interact(rect, id, ui_core::Sense::hover());
  if (!region.is_sizing_pass()) {
    Painter p = region.painter();
    p.rect_filled(rect, Radii::same(6), color_at_alpha(color, 20));
    if (!text.empty()) p.text(rect.center() - laid->size * 0.5f, laid, color);
  }
  ctx.describe(id, ui_core::Role::label, text);
  return response;
}

std::string format_value(double value, std::uint16_t decimals, std::string_view unit, bool show_sign,
                         const std::function<std::string(double)>& custom) {
  if (custom) return custom(value);
  std::string out;
  if (show_sign && value > 0.0005) out += '+';
  out += fmt::format("{:.{}f}", value, decimals);
  if (!unit.empty()) {
    out += ' ';
    out += unit;
  }
  return out;
}

}  // namespace velt_kit
