// The plug-in editor's list row and its two single-line entries, all on ui-core's widgets:
// the toggle row (a kit button in its selected or plain colours), the text field with an
// optional leading icon, and the secret field whose reveal toggle shows or masks the text.
//
// Each writes the caller's text in place; the toolkit's edit state and the reveal flag live
// in the context's memory under the field's id. GUI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui-core/region.hpp"
#include "velt-kit/icons/icons.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/theme.hpp"

namespace velt_kit {

// A navigation or list row: the label, an optional leading icon, an optional tone dot and
// the selected colours while selected.
struct ToggleRow {
  std::string_view label{};
  std::optional<IconId> icon{};
  std::uint8_t indicator = 5;  // tone of the leading dot, 0..4; 5 none
  bool selected = false;
  ButtonKind kind = ButtonKind::Ghost;
  ControlSize size = ControlSize::Medium;
  std::string_view hover_text{};  // shown while hovered; empty: none
  bool fill_width = false;
};

ui_core::Response toggle_row_ui(ui_core::Region& region, const ToggleRow& row);

struct TextField {
  ui_core::Id id{};
  std::string* text = nullptr;
  std::string_view hint{};              // shown while empty
  std::string_view accessible_label{};  // the widget record's label
  std::optional<IconId> icon{};
  float width = 200.0f;  // desired, at least 64
  ControlSize size = ControlSize::Medium;
  bool request_focus = false;
};

// changed, has_focus and lost_focus as the toolkit's edit reports them.
ui_core::Response text_field_ui(ui_core::Region& region, const TextField& field);

enum class FieldValidation : std::uint8_t { Neutral = 0, Success = 1, Error = 3 };

struct SecretField {
  ui_core::Id id{};
  std::string* text = nullptr;
  std::string_view hint{};              // shown while empty
  std::string_view accessible_label{};  // the widget record's label
  float min_width = 64.0f;            // at least 64
  ControlSize size = ControlSize::Medium;
  FieldValidation validation = FieldValidation::Neutral;
  std::string_view show_label = "Show secret";
  std::string_view hide_label = "Hide secret";
  bool request_focus = false;
  bool revealed = false;  // before the toggle is first used
};

// The entry's response (changed, focus); the reveal toggle flips the flag kept under the
// field's id + "reveal", and a masked text shows one "•" per character.
ui_core::Response secret_field_ui(ui_core::Region& region, const SecretField& field);
// The text as shown while masked.
std::string masked_text(std::string_view text);

}  // namespace velt_kit
