// The settings panels' rows: an optional icon, a label and an optional hint beside (or, in a
// narrow area, above) a control the caller draws; the compact labelled read-out; the thin
// rule between groups; and the ready-made language row.
//
// Nothing is kept between frames: each row is laid out anew from its arguments, and the
// control closure runs exactly once per frame in either layout. GUI thread only.
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ui-core/region.hpp"
#include "velt-kit/icons/icons.hpp"
#include "velt-kit/theme/theme.hpp"

namespace velt_kit {

// Below these widths a row stacks its control under the label.
inline constexpr float kSettingsRowStackWithHint = 440.0f;
inline constexpr float kSettingsRowStackWithoutHint = 300.0f;

struct SettingsRow;

namespace settings_row_detail {
// The side-by-side row: the child area the control and then the label block go into.
struct SideBySide {
  ui_core::Region row;
};
SideBySide begin_side_by_side(ui_core::Region& region, const SettingsRow& row);
void end_side_by_side(SideBySide& s, const SettingsRow& row, const Theme& theme);
// The stacked row: the label block is painted by begin; the control goes into the strip.
struct Stacked {
  ui_core::Region scope;
  ui_core::Region strip;
};
Stacked begin_stacked(ui_core::Region& region, const SettingsRow& row, const Theme& theme);
void end_stacked(ui_core::Region& region, Stacked& s);

template <class Fn>
auto run_then(ui_core::Region& area, Fn&& control, auto&& after) {
  if constexpr (std::is_void_v<decltype(control(area))>) {
    control(area);
    after();
  } else {
    auto result = control(area);
    after();
    return result;
  }
}
}  // namespace settings_row_detail

struct SettingsRow {
  std::optional<IconId> icon{};
  std::string_view label{};
  std::string_view hint{};  // empty: no hint line

  // The stacking width for this row: 440 with a hint, 300 without.
  float stack_below() const { return hint.empty() ? kSettingsRowStackWithoutHint : kSettingsRowStackWithHint; }

  // Side by side when the area is at least stack_below() wide, else stacked; returns what
  // the control returned.
  template <class Fn>
  auto show(ui_core::Region& region, Fn&& control) const {
    const Theme theme = theme_for_ui(region);
    if (stack_below() > region.available_rect().width()) return show_stacked(region, theme, std::forward<Fn>(control));
    settings_row_detail::SideBySide s = settings_row_detail::begin_side_by_side(region, *this);
    return settings_row_detail::run_then(s.row, std::forward<Fn>(control),
                                         [&] { settings_row_detail::end_side_by_side(s, *this, theme); });
  }

  // The label block over the full width, then the control at the right of a strip at least
  // 32 high.
  template <class Fn>
  auto show_stacked(ui_core::Region& region, const Theme& theme, Fn&& control) const {
    settings_row_detail::Stacked s = settings_row_detail::begin_stacked(region, *this, theme);
    return settings_row_detail::run_then(s.strip, std::forward<Fn>(control),
                                         [&] { settings_row_detail::end_stacked(region, s); });
  }
};

// Height of the label block at width `width`: the label (13) wrapped at the text column, the
// hint (11) and 2 of spacing when there is a hint; at least 24 with an icon.
float settings_row_label_height(ui_core::Context& ctx, const SettingsRow& row, float width);
// Paints the label block (icon, label, hint) in `width`.
void settings_row_ui(ui_core::Region& region, const Theme& theme, std::optional<IconId> icon, std::string_view label,
                     std::string_view hint, float width);

// A read-out: the label (12.5, muted) at the left, the value (12.5) at the right, in a row 30
// high (comfortable) or 26; with `divider` a rule under it in the border colour at 75 %.
void labeled_field_ui(ui_core::Region& region, std::string_view label, std::string_view value, bool monospace,
                      bool divider);

// A 1-high rule across the available width in the border colour at 55 %.
void separator_ui(ui_core::Region& region);

// The kit's language choice as a settings row ("language.label", icon 196, no hint); a
// picked language becomes the active one from the next frame. The choice's identity comes
// from `id_salt` alone.
ui_core::Response language_settings_row(ui_core::Region& region, std::string_view id_salt);

}  // namespace velt_kit
