/*
 * Draws a plug-in's preset menu as a card or as a compact inline row and reports what the user did
 * as one action. preset_menu_ui picks the layout and passes the menu, read-only, and a single
 * PresetMenuAction down through the button, toggle and popup helpers, so changing any state is
 * left to the caller. The first report in a pass is kept, which makes the order of the helper
 * calls matter. Labels are often views into local strings or text layouts, and those must live
 * until the widget using them has been drawn.
 */
#include "velt-studio-kit/preset_menu.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "ui-core/area.hpp"
#include "ui-core/utf8.hpp"
#include "velt-kit/icons/icons.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/theme/theme_bytes.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-studio-kit/enabled_buttons.hpp"
#include "velt-studio-kit/menu_row_outcome.hpp"

namespace velt_studio_kit {

namespace {

constexpr velt_kit::IconId kIconRack = 100;
constexpr velt_kit::IconId kIconRescan = 93;
constexpr velt_kit::IconId kIconBypass = 211;
constexpr velt_kit::IconId kIconPresets = 115;
constexpr velt_kit::IconId kIconUserPreset = 73;
constexpr velt_kit::IconId kIconFactoryPreset = 119;
constexpr velt_kit::IconId kIconRemove = 81;

constexpr float kHeaderSize = 10.5f;
constexpr float kStateSize = 11.0f;
constexpr float kNameSize = 13.0f;
// The kit's menu row draws its label 30 points in and asks for 64 points beside it.
constexpr float kRowLabelRoom = kPresetPopupMinWidth - 64.0f;

velt_kit::ControlSize size_of(const PresetMenu& m) {
  return velt_kit::control_size_from_byte(m.size);
}

// Small gives 24 points, Large and XLarge 34, and the rest leave the switch for the shared 28.
float row_height(const PresetMenu& m) {
  switch (size_of(m)) {
    case velt_kit::ControlSize::Small: return 24.0f;
    case velt_kit::ControlSize::Large:
    case velt_kit::ControlSize::XLarge: return 34.0f;
    case velt_kit::ControlSize::Medium:
    case velt_kit::ControlSize::Default: break;
  }
  return 28.0f;
}

// Text from outside as the painter and the widget record get it: unchanged when valid (no
// copy), else with U+FFFD for every invalid sequence, kept in `store`.
std::string_view shown_text(std::string_view text, std::string& store) {
  // The result views either `text` or `store`, so both must outlive it, and reusing `store` for
  // another text invalidates an earlier view.
  if (ui_core::utf8_is_valid(text)) return text;
  store = ui_core::valid_utf8(text);
  return store;
}

// The text cut to whole characters with "…" so that it fits `room` at `size` points; a cut
// text is viewed in its layout, which `keep` holds.
std::string_view elided(ui_core::Context& ctx, std::string_view text, float size, float room,
                        velt_kit::TextLayout& keep) {
  // Text that fits is returned as it came and `keep` is left alone, so the caller's text must stay
  // alive in that case.
  velt_kit::ElidedText e = velt_kit::layout_elided(ctx, text, velt_kit::FontId{size}, room);
  if (!e.elided) return text;
  // The layout moves into `keep` before the view is taken, because `e` is destroyed on return.
  keep = std::move(e.text);
  return keep->text;
}

// A plain label in the region's flow.
ui_core::Rect label_ui(ui_core::Region& region, std::string_view text, float size,
                       velt_kit::Color color) {
  ui_core::Context& ctx = region.context();
  const velt_kit::TextLayout t = ctx.layout_text(text, velt_kit::FontId{size});
  // Space is taken even when the label is out of view, so that the widgets after it do not shift;
  // painting alone is skipped.
  const ui_core::Rect rect = region.allocate(t->size);
  if (velt_kit::widget_visible(region, rect)) region.painter().text(rect.min, t, color);
  return rect;
}

// The first code set wins and later ones are ignored, so one pass reports at most one action.
// Whichever helper runs earlier has priority.
void set_result(PresetMenuAction& out, PresetMenuCode code, std::uint64_t value = 0) {
  if (out.code == PresetMenuCode::none) out = {code, value};
}

bool clicked(const ui_core::Response& r) { return r.enabled && r.clicked; }

// The tests run in order of priority: open rack, then attached or installed, then scanning, then
// unavailable. An installed plug-in therefore keeps its name on the button even while a scan is
// running.
void main_button(const PresetMenu& m, ui_core::Region& region, PresetMenuAction& out) {
  using S = velt_kit::PresetMenuSlot;
  velt_kit::Button b;
  bool enabled = true;
  std::optional<PresetMenuCode> code;
  // Declared outside the branches so that a repaired name is still there when the button is drawn
  // below.
  std::string name_store;  // the plug-in's name as its file gives it may not be valid UTF-8
  if (m.attached && m.rack_open) {
    b = velt_kit::button_primary(m.text(S::close_rack));
    b.leading_icon = kIconRack;
    code = PresetMenuCode::close_rack;
  } else if (m.attached || m.installed) {
    b = velt_kit::button_ghost(shown_text(m.plugin_name, name_store));
    b.leading_icon = kIconRack;
    // The same button opens the rack of an attached plug-in, but adds one that is merely
    // installed.
    code = m.attached ? PresetMenuCode::open_rack : PresetMenuCode::add_plugin;
  } else if (m.scanning) {
    b = velt_kit::button_ghost(m.text(S::scanning));
    b.leading_icon = kIconRescan;
    // While scanning the button is disabled and `code` stays empty, so a click has nothing to
    // report.
    enabled = false;
  } else {
    b = velt_kit::button_ghost(m.text(S::unavailable));
    b.leading_icon = kIconRescan;
    code = PresetMenuCode::rescan;
  }
  b.size = size_of(m);
  const ui_core::Response r = enabled_button(region, enabled, b);
  // A status text takes precedence over the rescan hint, which shows up just when the plug-in is
  // neither installed nor being scanned for.
  if (m.status_text) ui_core::hover_text(region.context(), r, *m.status_text);
  else if (!m.installed && !m.scanning) ui_core::hover_text(region.context(), r, m.text(S::rescan));
  if (code && clicked(r)) set_result(out, *code);
}

void bypass_toggle(const PresetMenu& m, ui_core::Region& region, PresetMenuAction& out) {
  velt_kit::IconButton b;
  b.icon = kIconBypass;
  b.kind = velt_kit::ButtonKind::Ghost;
  // The toggle comes in two sizes here: Small stays Small and every other size becomes Medium.
  b.size = size_of(m) == velt_kit::ControlSize::Small ? velt_kit::ControlSize::Small
                                                      : velt_kit::ControlSize::Medium;
  // Selected means the plug-in is active, while the label names the state a click leads to: a
  // bypassed plug-in shows "active".
  b.selected = !m.bypassed;
  b.label = m.bypassed ? m.text(velt_kit::PresetMenuSlot::active)
                       : m.text(velt_kit::PresetMenuSlot::bypass);
  if (clicked(velt_kit::icon_button_ui_ref(b, region))) set_result(out, PresetMenuCode::toggle_bypass);
}

// Both layouts use this test, so an empty entry list hides the preset button as well as its popup.
bool shows_presets(const PresetMenu& m) { return m.presets_enabled && m.installed && !m.entries.empty(); }

// The popup's contents: the user group, then the factory entries under their category headers.
void preset_list(const PresetMenu& m, ui_core::Region& rows, ui_core::Id popup,
                 PresetMenuAction& out) {
  const velt_kit::Theme theme = velt_kit::theme_for_ui(rows);
  ui_core::Context& ctx = rows.context();
  std::string valid;
  velt_kit::TextLayout cut;
  velt_kit::MenuItem item;
  // The rows share `item`, `valid` and `cut`; each call overwrites them, so a row must be finished
  // before the next one starts.
  const auto row = [&](const PresetEntry& e) {
    // A view of the entry's name, or of `valid` or `cut`, which outlive the row.
    item.label = elided(ctx, shown_text(e.name, valid), 13.0f, kRowLabelRoom, cut);
    item.icon = e.user ? kIconUserPreset : kIconFactoryPreset;
    // The match ignores ASCII case and does not look at the group, so a user entry and a factory
    // entry with the same name are both ticked. With no current preset nothing is ticked.
    item.checked = m.current_preset && preset_name_matches(*m.current_preset, e.name);
    if (menu_row_item_clicked(rows, item, popup)) set_result(out, PresetMenuCode::load_preset, e.value);
  };
  const auto header = [&](std::string_view text, bool first) {
    // Four points of air separate a header from the rows above it; the first header in the popup
    // goes without.
    if (!first) rows.allocate({0.0f, 4.0f});
    const ui_core::Rect r = rows.allocate({rows.available_rect().width(), 20.0f});
    const velt_kit::TextLayout t = ctx.layout_text(text, velt_kit::FontId{kHeaderSize});
    if (velt_kit::widget_visible(rows, r))
      rows.painter().text({r.min.x + 10.0f, r.center().y - t->size.y / 2}, t, theme.text_muted);
  };

  bool any_user = false;
  // The user group is looked for beforehand, since its header and separator must not appear when
  // there are no user entries.
  for (const PresetEntry& e : m.entries) any_user = any_user || e.user;
  bool first_header = true;
  if (any_user) {
    header(m.text(velt_kit::PresetMenuSlot::user_presets), true);
    first_header = false;
    for (const PresetEntry& e : m.entries)
      if (e.user) row(e);
    const ui_core::Rect sep = rows.allocate({rows.available_rect().width(), 9.0f});
    // A one-point rectangle: a stroked line is drawn with a fringe that makes it look thick.
    const float y = std::floor(sep.center().y);
    if (velt_kit::widget_visible(rows, sep))
      rows.painter().rect_filled({{sep.min.x + 6.0f, y}, {sep.max.x - 6.0f, y + 1.0f}}, velt_kit::Radii{}, theme.border);
  }
  std::string_view last_category;
  bool have_category = false;
  std::string category_store;
  for (const PresetEntry& e : m.entries) {
    if (e.user) continue;
    // A header is drawn when the category differs from the last one shown, without any sorting: A,
    // A, B, A gives three headers, A, B and A again. An entry with no category gets no header and
    // leaves the last one standing, so A, empty, A gives one.
    if (!e.category.empty() && (!have_category || e.category != last_category)) {
      // The text is repaired and translated for display only; the comparison above uses the
      // entry's own bytes.
      header(preset_category_label(shown_text(e.category, category_store), m.language), first_header);
      first_header = false;
      last_category = e.category;
      have_category = true;
    }
    row(e);
  }
}

// The preset button and, while open, its popup.
void preset_popup(const PresetMenu& m, ui_core::Region& region, ui_core::Id popup,
                  PresetMenuAction& out) {
  ui_core::Context& ctx = region.context();
  // Hold the repaired or shortened label until the button below has been drawn.
  std::string valid;
  velt_kit::TextLayout cut;
  std::string_view label = m.text(velt_kit::PresetMenuSlot::preset);
  if (m.current_preset) {
    // What the button needs beside its label, so that a long name keeps it at its width.
    const velt_kit::ButtonMetrics metrics =
        velt_kit::button_metrics(size_of(m), velt_kit::theme_for_ui(region).comfortable);
    // Measured with a label zero points wide, which leaves the padding, the icon and the gaps.
    const float chrome =
        velt_kit::button_desired_width(metrics, {.has_label = true, .leading_icon = true}, 0.0f).width;
    // If the chrome took 50 points, a width of 138 would leave 88 for the name. The floor of 24
    // keeps some room when the chrome uses up nearly the whole width.
    const float room = std::max(m.width - chrome, 24.0f);
    label = elided(ctx, shown_text(*m.current_preset, valid), 13.0f, room, cut);
  }
  velt_kit::Button b = velt_kit::button_min_width(velt_kit::button_secondary(label), m.width);
  b.leading_icon = kIconPresets;
  b.size = size_of(m);
  const ui_core::Response r = velt_kit::button_ui(b, region);
  if (!m.text(velt_kit::PresetMenuSlot::preset_hint).empty())
    ui_core::hover_text(ctx, r, m.text(velt_kit::PresetMenuSlot::preset_hint));
  // The button is evaluated before the popup's rows, so its own click would win over a preset
  // chosen in the same pass.
  const MenuRowOutcome outcome = menu_row_outcome(region, r, popup);
  if (outcome.clicked) set_result(out, PresetMenuCode::preset_button);
  menu_row_popup(region, r, popup, MenuPopupShape{kPresetPopupMinWidth, kPresetPopupMaxHeight},
                 [&](ui_core::Region& rows) { preset_list(m, rows, popup, out); });
}

void preset_row(const PresetMenu& m, ui_core::Region& region, ui_core::Id popup,
                PresetMenuAction& out) {
  // A right-to-left region places its first widget at the right, so the calls are reversed to keep
  // toggle, presets and main button in the same places on screen. This also reverses which of them
  // wins in set_result.
  const bool reversed = region.layout().direction == ui_core::Direction::right_to_left;
  const auto toggle = [&] {
    if (m.attached) bypass_toggle(m, region, out);
  };
  const auto presets = [&] {
    if (shows_presets(m)) preset_popup(m, region, popup, out);
  };
  if (!reversed) {
    toggle();
    presets();
    main_button(m, region, out);
  } else {
    main_button(m, region, out);
    presets();
    toggle();
  }
}

velt_kit::Color dot_color(const PresetMenu& m, const velt_kit::Theme& theme) {
  if (m.attached)
    return m.bypassed ? velt_kit::Color::opaque(251, 191, 36)
                      : velt_kit::Color::opaque(52, 211, 153);
  return m.installed ? theme.accent : theme.text_muted;
}

// Being attached outranks scanning, and scanning outranks installed. "VST3" is a fixed word and
// does not come from the menu's texts.
std::string_view state_text(const PresetMenu& m) {
  using S = velt_kit::PresetMenuSlot;
  if (m.attached) return m.bypassed ? m.text(S::bypass) : m.text(S::active);
  if (m.scanning) return m.text(S::scanning);
  return m.installed ? std::string_view("VST3") : m.text(S::unavailable);
}

// Offers the rack, bypass and remove buttons when attached, otherwise a single button to add the
// plug-in or to rescan.
void card_buttons(const PresetMenu& m, ui_core::Region& region, PresetMenuAction& out) {
  using S = velt_kit::PresetMenuSlot;
  const auto show = [&](velt_kit::Button b, velt_kit::IconId icon, PresetMenuCode code) {
    b.leading_icon = icon;
    b.size = size_of(m);
    if (clicked(velt_kit::button_ui(b, region))) set_result(out, code);
  };
  if (m.attached) {
    if (m.rack_open) show(velt_kit::button_primary(m.text(S::close_rack)), kIconRack, PresetMenuCode::close_rack);
    else show(velt_kit::button_secondary(m.text(S::open_rack)), kIconRack, PresetMenuCode::open_rack);
    velt_kit::Button bypass = velt_kit::button_ghost(m.text(S::bypass));
    // Selected here means bypassed, the opposite of the inline toggle, which is lit while the
    // plug-in is active.
    bypass.selected = m.bypassed;
    show(bypass, kIconBypass, PresetMenuCode::toggle_bypass);
    show(velt_kit::button_ghost(m.text(S::remove)), kIconRemove, PresetMenuCode::remove_plugin);
  } else if (m.installed) {
    show(velt_kit::button_primary(m.text(S::add_plugin)), kIconRack, PresetMenuCode::add_plugin);
  } else {
    show(velt_kit::button_ghost(m.text(S::rescan)), kIconRescan, PresetMenuCode::rescan);
  }
}

void preset_card(const PresetMenu& m, ui_core::Region& region, ui_core::Id popup,
                 PresetMenuAction& out) {
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  constexpr float kPad = 12.0f;
  const ui_core::Rect avail = region.available_rect();
  velt_kit::Painter back = region.painter();
  // The card's size is known only after its contents are laid out, yet its background must lie
  // beneath them. The slot holds that place in the paint order until it is filled at the end.
  const ui_core::ShapeSlot slot = back.reserve_slot();
  ui_core::Region card = region.child(ui_core::Layout::top_down(),
                                      ui_core::Rect{{avail.min.x + kPad, avail.min.y + kPad},
                                                    {avail.max.x - kPad, avail.max.y - kPad}});
  card.set_spacing({card.spacing().x, 6.0f});

  std::string name_store, status_store;
  card.horizontal([&](ui_core::Region& header) {
    header.set_spacing({6.0f, header.spacing().y});
    const ui_core::Rect dot = header.allocate({8.0f, 8.0f});
    if (velt_kit::widget_visible(header, dot))
      header.painter().circle_filled(dot.center(), 4.0f, dot_color(m, theme));
    label_ui(header, shown_text(m.plugin_name, name_store), kNameSize, theme.text);
    label_ui(header, state_text(m), kStateSize, theme.text_muted);
  });
  if (shows_presets(m))
    card.horizontal([&](ui_core::Region& row) { preset_popup(m, row, popup, out); });
  card.scope(ui_core::Layout::wrapping(), [&](ui_core::Region& buttons) {
    buttons.set_spacing({6.0f, 4.0f});
    card_buttons(m, buttons, out);
  });
  if (m.status_text) label_ui(card, shown_text(*m.status_text, status_store), kStateSize, theme.danger);

  const ui_core::Rect used = card.used_rect();
  // The frame hugs the contents plus 12 points of padding: contents ending at (200, 80) give a
  // lower right corner of (212, 92). The max keeps the right edge from falling left of the card's
  // start.
  const ui_core::Rect frame{{avail.min.x, avail.min.y},
                            {std::max(used.max.x, avail.min.x) + kPad, used.max.y + kPad}};
  back.fill_slot(slot, [&](velt_kit::Painter& p) {
    p.rect_filled(frame, velt_kit::Radii::same(10), theme.dark ? theme.surface : theme.surface_raised);
    p.rect_stroke(frame, velt_kit::Radii::same(10), velt_kit::Stroke{1.0f, theme.border}, ui_core::StrokeKind::inside);
  });
  // Claims the whole frame, padding included, so that the parent's next widget starts clear of the
  // card.
  region.allocate_rect(frame);
}

}  // namespace

PresetMenu preset_menu_new(const velt_kit::PresetMenuTexts& texts) {
  PresetMenu m;
  m.texts = texts.texts;
  m.id = texts.id;
  m.language = static_cast<std::uint8_t>(texts.language);
  m.width = 138.0f;
  m.size = 2;
  m.inline_layout = false;
  m.presets_enabled = texts.presets_enabled != 0;
  return m;
}

// A NaN or infinite width leaves the old one in place; others are held to 92..260, so 40 becomes
// 92 and 300 becomes 260.
PresetMenu preset_menu_width(PresetMenu menu, float w) {
  if (std::isfinite(w)) menu.width = std::clamp(w, 92.0f, 260.0f);
  return menu;
}

// Depends on nothing but the region's id and the menu's id, so the popup keeps its identity
// between passes, and menus in one region need different ids.
ui_core::Id preset_popup_id(ui_core::Id region, const PresetMenu& menu) {
  return region.child(static_cast<std::int64_t>(menu.id.value)).child("presets");
}

PresetMenuAction preset_menu_ui(const PresetMenu& menu, ui_core::Region& region) {
  PresetMenuAction out;
  const ui_core::Id popup = preset_popup_id(region.id(), menu);
  if (!menu.inline_layout) {
    preset_card(menu, region, popup, out);
    return out;
  }
  if (region.layout().horizontal()) {
    // A horizontal region takes the widgets directly, so its spacing is tightened for them and put
    // back afterwards for whatever the caller adds next.
    const ui_core::Vec2 spacing = region.spacing();
    region.set_spacing({4.0f, spacing.y});
    preset_row(menu, region, popup, out);
    region.set_spacing(spacing);
    return out;
  }
  const ui_core::Rect avail = region.available_rect();
  // In a vertical region the widgets get a row of their own, as wide as the space available and of
  // the height set by the size.
  const ui_core::Rect row_rect{avail.min, {avail.max.x, avail.min.y + row_height(menu)}};
  ui_core::Region row =
      region.child(ui_core::Layout::left_to_right(ui_core::Align::center).stretched(), row_rect);
  row.set_spacing({4.0f, row.spacing().y});
  preset_row(menu, row, popup, out);
  // Claims the width actually used but the full row height, so rows of one size stay equally tall
  // whatever they contain.
  region.allocate_rect(ui_core::Rect{
      row_rect.min, {std::max(row.used_rect().max.x, row_rect.min.x), row_rect.max.y}});
  return out;
}

}  // namespace velt_studio_kit
