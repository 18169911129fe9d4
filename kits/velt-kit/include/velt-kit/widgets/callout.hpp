// The callout: a tinted notice box inside dialogs with an icon in a tone's colour, a title,
// an optional message, an optional action button and an optional close button. In a wide
// region icon, texts and buttons share one row; in a narrow one the icon heads a stacked
// layout, and an action that does not fit beside the texts moves to a row of its own.
//
// Stateless: the caller builds the value each frame and reads the clicks from the result.
// GUI thread only.
#pragma once

#include <optional>
#include <string_view>

#include "ui-core/region.hpp"
#include "velt-kit/icons/icons.hpp"
#include "velt-kit/theme/paint.hpp"

namespace velt_kit {

// The icon id that means "the tone's default icon".
inline constexpr IconId kToneDefaultIcon = 230;

struct Callout {
  std::optional<std::string_view> action{};  // the action button's label
  std::optional<std::string_view> hint{};    // hover text of the whole callout, when not empty
  std::string_view title;
  std::string_view message;      // may be empty: no line, no spacing
  std::string_view close_hint;   // hover text of the close button
  ui_core::Id id;                // combined with the enclosing region's id
  IconId icon = kToneDefaultIcon;
  Tone tone = Tone::Neutral;
  bool closable = false;
};

struct CalloutResponse {
  ui_core::Response response;  // of the callout's whole box
  bool dismissed = false;      // the close button was clicked
  bool action_clicked = false;
};

struct CalloutMetrics {
  float avail = 1.0f;  // inner width of the box, at least 1
  float gap = 10.0f;
  float icon_w = 20.0f;
  float close_w = 0.0f;   // 30 when closable
  float button_w = 0.0f;  // the action button's width, 0 without an action
  bool inline_action = false;  // the action fits in the row beside the texts (or there is none)
  bool roomy = false;          // wide layout
};

CalloutResponse callout_ui(const Callout& callout, ui_core::Region& region);

// `available_width` not finite or below 1 counts as 1.
CalloutMetrics callout_metrics(ui_core::Region& region, const Callout& callout, Color tone_color, float available_width);
// The text column's width in the wide layout, at least 1.
float callout_text_width(const CalloutMetrics& m, bool has_action);

// The tone's colour and the icon shown (the tone's default for kToneDefaultIcon).
Color callout_tone_color(const Theme& theme, Tone tone);
IconId callout_icon(const Callout& callout);

// A 24 x 24 ghost icon button; draws nothing and returns false when not closable.
bool callout_close_button(ui_core::Region& region, bool closable, std::string_view close_hint);
// A small secondary button (tinted for the danger tone) at least `width` wide (not finite
// or negative counts as 0).
ui_core::Response callout_action_button(ui_core::Region& region, std::string_view label, float width, Tone tone);

}  // namespace velt_kit
