// The kit's clickable controls: the text button in five colour kinds and four sizes, the
// square icon button, the switch, the menu row and the tone tile of the modal header; the
// button colour table shared by every control and the keyboard rule for activated controls.
//
// Immediate mode: a builder value is filled each frame, shown once into a region, and gives
// the toolkit's response for that frame. The controls keep no state of their own beyond the
// "hover" and "checked" transition records under their response id. Every colour comes from
// the region's theme; widgets skip painting when their rectangle is not visible, but still
// allocate, describe themselves and apply the keyboard rule. GUI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ui-core/region.hpp"
#include "velt-kit/icons/icons.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/theme/theme.hpp"

namespace velt_kit {

struct ButtonColors {
  Color fill;        // at rest
  Color fill_hover;  // fully hovered
  Color text;        // label, icon and tone dot
};

// Metrics of text buttons by size (Default follows the theme's density).
struct ButtonMetrics {
  float height = 0.0f;
  float label_size = 0.0f;
  float padding = 0.0f;
  float icon = 0.0f;
  std::uint8_t radius = 0;
};
ButtonMetrics button_metrics(ControlSize size, bool comfortable);

struct IconButtonMetrics {
  Vec2 size;
  float icon = 0.0f;
  std::uint8_t radius = 0;
};
IconButtonMetrics icon_button_metrics(ControlSize size, bool comfortable);

struct Button {
  std::string_view label;
  float min_width = 0.0f;
  std::optional<KeyboardShortcut> shortcut{};
  ui_core::Sense sense = ui_core::Sense::clicks();
  std::optional<IconId> leading_icon{};
  std::optional<IconId> trailing_icon{};
  std::optional<Tone> tone{};
  ButtonKind kind = ButtonKind::Secondary;
  ControlSize size = ControlSize::Default;
  bool selected = false;
  bool fill_width = false;
};

Button button_primary(std::string_view label);
Button button_secondary(std::string_view label);
Button button_ghost(std::string_view label);
Button button_tinted(std::string_view label);
// Finite widths only, at least 0.
Button button_min_width(Button button, float w);

// What the width of a text button is made of.
struct ButtonContent {
  float label_width = 0.0f;
  bool has_label = false;
  bool leading_icon = false;
  bool trailing_icon = false;
  bool tone = false;
  std::optional<float> shortcut_width{};
};
struct ButtonGeometry {
  float content = 0.0f;
  float left_padding = 0.0f;
  float right_padding = 0.0f;
  float leading_advance = 0.0f;
  float trailing_advance = 0.0f;
  float shortcut_advance = 0.0f;
  float width = 0.0f;  // without fill_width
};
ButtonGeometry button_desired_width(const ButtonMetrics& m, const ButtonContent& content, float min_width);

ui_core::Response button_ui(const Button& button, ui_core::Region& region);

struct IconButton {
  std::string_view label;  // tooltip and accessible name; may be empty
  IconId icon = 0;
  std::optional<Tone> badge{};
  ButtonKind kind = ButtonKind::Ghost;
  ControlSize size = ControlSize::Default;  // 0..4
  bool selected = false;
  bool hover_label = true;  // the label as its tooltip; off while a menu it opened is open
};

ui_core::Response icon_button_ui(IconButton button, ui_core::Region& region);
ui_core::Response icon_button_ui_ref(const IconButton& button, ui_core::Region& region);

// The switch: `value` is the caller's and flips on a click.
struct Toggle {
  std::string_view label;
  bool* value = nullptr;
  ControlSize size = ControlSize::Default;
  bool show_label = true;
};

ui_core::Response toggle_ui(const Toggle& toggle, ui_core::Region& region);

// The label is a view, as a button's: the caller's text outlives the row it draws.
struct MenuItem {
  std::string_view label;
  std::optional<KeyboardShortcut> shortcut{};
  bool enabled = true;
  bool checked = false;
  bool danger = false;
  bool attention = false;
  std::optional<IconId> icon{};
};

MenuItem menu_item(std::string_view label);
// A disabled row runs in a disabled scope, so it never reports a click.
ui_core::Response menu_item_ui(const MenuItem& item, ui_core::Region& region);

// The 34 x 34 tile leading a modal's header.
ui_core::Response tone_icon_tile_ui(ui_core::Region& region, const Theme& theme, IconId icon, Tone tone);

// A focused control clicked from the keyboard consumes every Space press and then every
// Enter press of the frame, so no dialog default or menu acts on the same key again.
void keyboard_activated(ui_core::Region& region, const ui_core::Response& response);

// The colour of a tone's dot, badge or fill: text_muted, accent (not accent_strong),
// success, warning, danger.
Color tone_dot_color(const Theme& theme, Tone tone);

// Shared by the widgets: the region's visible test and every channel (alpha too) scaled.
bool widget_visible(const ui_core::Region& region, Rect rect);
Color scale_channels(Color c, float factor);

}  // namespace velt_kit
