/*
 * Measures, senses and paints the kit's buttons, icon buttons, toggles, menu rows and tone tiles,
 * anew on each call. A widget works out its size, allocates a rectangle, takes its id from the
 * place of that rectangle and asks the region for the interaction; painting follows and is skipped
 * where nothing would be seen, while the response is returned either way. Button colours come from
 * a table in the context's scratch storage, rebuilt when a different theme is asked for. Hover and
 * checked fades are kept under child ids of the response id, so they depend on that id staying the
 * same from frame to frame.
 */
#include "velt-kit/widgets/buttons.hpp"

#include <algorithm>
#include <any>
#include <cmath>
#include <cstring>

#include "ui-core/area.hpp"
#include "velt-kit/widgets/menu_navigation.hpp"
#include "velt-kit/widgets/motion.hpp"

#include "icons/kit_icons.hpp"

namespace velt_kit {

namespace {

// Moves each side inwards by dx or dy; negative amounts widen the rectangle, which is how grow
// works.
Rect shrink(Rect r, float dx, float dy) { return {{r.min.x + dx, r.min.y + dy}, {r.max.x - dx, r.max.y - dy}}; }
Rect grow(Rect r, float d) { return shrink(r, -d, -d); }

// Widgets without an id of their own take their place in their region as identity: the
// offset from the region's corner, so that a sliding modal or a scrolled list keeps ids.
ui_core::Id placed_id(const ui_core::Region& region, const ui_core::IdText& kind, Rect rect) {
  // Counts in sixteenths of a unit, so tiny rounding differences mostly keep the same number. An
  // offset of (10, 4) gives 160 and 64, and the id number 160 * 100000007 + 64. The large factor
  // keeps x and y from mixing: swapped offsets give different numbers.
  const auto at = [](float v) { return static_cast<std::int64_t>(ui_core::clamp_coordinate(v) * 16.0f); };
  const Vec2 offset = rect.min - region.max_rect().min;
  return region.id().child(kind, at(offset.x) * 100000007 + at(offset.y));
}

// The child text of every widget's hover record, hashed once.
const ui_core::IdText& hover_text() {
  // A function-local static is built on first use and then shared, so the text is not hashed again
  // per widget and frame.
  static const ui_core::IdText text("hover");
  return text;
}

// Returns the eased position between 0 and 1 on the way to the target. The state belongs to the
// id, so two fades of one widget need different child ids, as the toggle does with its checked and
// hover values.
float hover_value(ui_core::Context& ctx, ui_core::Id id, const Theme& theme, float duration, bool target) {
  return animate_transition(Easing::EaseOutCubic, ctx, id, theme.reduced_motion, true, duration, target ? 1.0f : 0.0f)
      .value;
}

}  // namespace

// Neutral, and a value outside the enum, get the muted text colour.
Color tone_dot_color(const Theme& theme, Tone tone) {
  switch (tone) {
    case Tone::Accent: return theme.accent;
    case Tone::Success: return theme.success;
    case Tone::Warning: return theme.warning;
    case Tone::Danger: return theme.danger;
    case Tone::Neutral: break;
  }
  return theme.text_muted;
}

namespace {

// Takes the first text style named Button, which is where use_font_families puts its choice. A
// custom style without that entry gets the proportional family.
ui_core::FontFamily button_family(const Style& style) {
  for (const TextStyle& s : style.text_styles)
    if (s.name == "Button") return s.font.family;
  return ui_core::FontFamily::proportional;
}

}  // namespace

// Guards painting only. Widgets call it after they have allocated and interacted, so layout and
// ids are the same in a sizing pass or when scrolled out of view.
bool widget_visible(const ui_core::Region& region, Rect rect) {
  return !region.is_sizing_pass() && !rect.intersect(region.clip_rect()).empty();
}

// Rounds halves up and clamps to a byte: 140 at 0.72 is 100.8, plus 0.5 is 101.3, truncated to
// 101. Alpha is scaled along with the colour, so a factor below 1 also makes the result more
// translucent.
Color scale_channels(Color c, float factor) {
  auto s = [factor](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::clamp(std::trunc(static_cast<float>(v) * factor + 0.5f), 0.0f, 255.0f));
  };
  return {s(c.r), s(c.g), s(c.b), s(c.a)};
}

namespace {

// Declared ahead of its definition because the table below is filled through it.
ButtonColors compute_button_colors(const Theme& t, ButtonKind kind, bool selected);

// The table of the context's last theme: every button of a frame asks for it.
ButtonColors context_button_colors(ui_core::Context& ctx, const Theme& t, ButtonKind kind, bool selected) {
  struct ColorTable {
    bool valid = false;
    Theme theme;
    ButtonColors table[5][2];
  };
  // One table per context, for one theme at a time: regions with different themes drawn in turn
  // rebuild it at each switch.
  ColorTable& cache = ctx.scratch<ColorTable>();
  // Brings the kind into range before it is used as an index; the std::min at the end keeps the
  // index inside the five rows in any case.
  kind = button_kind_from_byte(static_cast<std::uint8_t>(kind));
  // Fourteen colours and three flags without padding: compared as bytes, one call per button.
  static_assert(sizeof(Theme) == 14 * sizeof(Color) + 3 && sizeof(Color) == 4);
  // The byte comparison relies on the assertion above: 14 colours of 4 bytes and 3 flags make 59
  // bytes with no gaps. Padding bytes could differ between equal themes and cause needless
  // rebuilds. A new field in Theme fails the assertion and has to be counted there.
  if (!cache.valid || std::memcmp(&cache.theme, &t, sizeof(Theme)) != 0) {
    for (int k = 0; k < 5; ++k)
      for (int s = 0; s < 2; ++s) cache.table[k][s] = compute_button_colors(t, static_cast<ButtonKind>(k), s != 0);
    cache.theme = t;
    cache.valid = true;
  }
  return cache.table[std::min<std::size_t>(static_cast<std::size_t>(kind), 4)][selected ? 1 : 0];
}

}  // namespace

namespace {

// Gives the resting fill, the hover fill and the text colour, in that order. Selection alters only
// Secondary and Ghost, where both fills are the same tint, so hovering a selected button does not
// shift its colour.
ButtonColors compute_button_colors(const Theme& t, ButtonKind kind, bool selected) {
  const bool dark = t.dark;
  switch (kind) {
    case ButtonKind::Primary: return {t.accent, shade_color(t.accent, true, dark ? 0.10f : 0.08f), t.on_accent};
    case ButtonKind::Secondary:
      if (selected) return {t.accent_tint, t.accent_tint, t.accent_strong};
      if (dark) return {lerp_color(t.surface_raised, t.control, 0.72f), lerp_color(t.control, t.text, 0.06f), t.text};
      return {lerp_color(t.surface, t.control, 0.35f), t.control, t.text};
    case ButtonKind::Ghost:
      if (selected) return {t.accent_tint, t.accent_tint, t.accent_strong};
      // The resting fill is transparent, so the hover fade makes the control colour appear out of
      // nothing.
      return {Color::transparent(), t.control, t.text};
    case ButtonKind::Tinted:
      return {lerp_color(t.surface_raised, t.danger, dark ? 0.14f : 0.08f),
              lerp_color(t.surface_raised, t.danger, dark ? 0.22f : 0.14f), t.danger};
    case ButtonKind::Danger: {
      const Color fill = dark ? Color::opaque(196, 38, 34) : t.danger;
      return {fill, shade_color(fill, true, 0.08f), Color::opaque(255, 255, 255)};
    }
  }
  // A kind outside the enum is drawn as Ghost. The recursion ends at once, since Ghost returns
  // inside the switch.
  return compute_button_colors(t, ButtonKind::Ghost, selected);
}

}  // namespace

// Large and XLarge share one row here, though icon buttons tell them apart. Only Default looks at
// the comfortable flag: when set it equals Medium, otherwise it differs from Small in a single
// value, 14.5 against 14.
ButtonMetrics button_metrics(ControlSize size, bool comfortable) {
  switch (size) {
    case ControlSize::Small: return {24, 12, 9, 14, 5};
    case ControlSize::Medium: return {28, 13, 12, 16, 5};
    case ControlSize::Large:
    case ControlSize::XLarge: return {34, 13.5f, 15, 17, 6};
    case ControlSize::Default: break;
  }
  return comfortable ? ButtonMetrics{28, 13, 12, 16, 5} : ButtonMetrics{24, 12, 9, 14.5f, 5};
}

IconButtonMetrics icon_button_metrics(ControlSize size, bool comfortable) {
  IconButtonMetrics m;
  switch (size) {
    case ControlSize::Small: m = {{24, 24}, 14, 0}; break;
    case ControlSize::Medium: m = {{28, 28}, 16, 0}; break;
    case ControlSize::Large: m = {{30, 26}, 15.5f, 0}; break;
    case ControlSize::XLarge: m = {{34, 34}, 17.5f, 0}; break;
    case ControlSize::Default: m = comfortable ? IconButtonMetrics{{28, 28}, 16, 0} : IconButtonMetrics{{24, 24}, 14.5f, 0}; break;
  }
  // Replaces the zero radius given in the table: the 34 high size gets 7, the lower ones 6. A new
  // size needs no radius of its own.
  m.radius = m.size.y >= 32.0f ? 7 : 6;
  return m;
}

Button button_primary(std::string_view label) { return Button{.label = label, .kind = ButtonKind::Primary}; }
Button button_secondary(std::string_view label) { return Button{.label = label, .kind = ButtonKind::Secondary}; }
Button button_ghost(std::string_view label) { return Button{.label = label, .kind = ButtonKind::Ghost}; }
Button button_tinted(std::string_view label) { return Button{.label = label, .kind = ButtonKind::Tinted}; }

// A NaN or infinite width leaves the button as it was, and a negative one becomes 0.
Button button_min_width(Button button, float w) {
  if (std::isfinite(w)) button.min_width = std::max(w, 0.0f);
  return button;
}

// Adds up the parts of the button in one line. With padding 12, icon 16, a leading icon and a
// label 40 wide, the icon advances 16 + 6.5 = 22.5, the content is 62.5, the left padding drops to
// 10 and the width is 62.5 + 10 + 12 = 84.5. The paint code in button_ui steps by these same
// advances, so the two must change together.
ButtonGeometry button_desired_width(const ButtonMetrics& m, const ButtonContent& c, float min_width) {
  ButtonGeometry g;
  const float a = c.has_label ? m.icon + 6.5f : m.icon;
  g.leading_advance = c.leading_icon ? a : 0.0f;
  g.trailing_advance = c.trailing_icon ? a : 0.0f;
  const float tone = c.tone ? 13.0f : 0.0f;
  g.shortcut_advance = c.shortcut_width ? *c.shortcut_width + 12.0f : 0.0f;
  g.content = c.label_width + tone + g.leading_advance + g.trailing_advance + g.shortcut_advance;
  // A side that starts with an icon next to a label gets 2 less padding, but not below 6. An icon
  // alone keeps equal padding on both sides and so stays centred.
  g.left_padding = c.leading_icon && c.has_label ? std::max(m.padding - 2.0f, 6.0f) : m.padding;
  g.right_padding = c.trailing_icon && c.has_label ? std::max(m.padding - 2.0f, 6.0f) : m.padding;
  const float floor = std::isfinite(min_width) ? min_width : 0.0f;
  // The height is the lower bound, so a button is never narrower than a square. A non-finite
  // minimum counts as 0.
  g.width = std::max(m.height, std::max(floor, g.content + g.left_padding + g.right_padding));
  return g;
}

// Measures the label and shortcut, allocates, interacts and describes before any painting, since
// the id and the hover state both depend on the allocated rectangle.
ui_core::Response button_ui(const Button& b, ui_core::Region& region) {
  ui_core::Context& ctx = region.context();
  const RegionTheme looks = region_theme(region);
  const Theme& theme = looks.theme;
  const ButtonMetrics m = button_metrics(b.size, theme.comfortable);
  const ButtonColors colors = context_button_colors(ctx, theme, b.kind, b.selected);
  const bool enabled = region.enabled();
  const bool loud = b.kind == ButtonKind::Primary || b.kind == ButtonKind::Danger;
  // Disabled Primary and Danger buttons change to muted text, because their normal text colour
  // belongs to the strong fill.
  const Color text_color = !enabled && loud ? theme.text_muted : colors.text;

  const bool has_label = !b.label.empty();
  // Stays null for an empty label; the code below tests the pointer before it reads a size or
  // draws.
  const TextLayout label = has_label ? ctx.layout_text(b.label, FontId{m.label_size, button_family(*looks.style)}) : nullptr;
  TextLayout shortcut;
  if (b.shortcut) shortcut = ctx.layout_text(format_shortcut(*b.shortcut), FontId{11.0f});
  const ButtonGeometry g = button_desired_width(
      m,
      {has_label ? label->size.x : 0.0f, has_label, b.leading_icon.has_value(), b.trailing_icon.has_value(),
       b.tone.has_value(), shortcut ? std::optional<float>(shortcut->size.x) : std::nullopt},
      b.min_width);
  // A filling button takes the width left in the region, which may be less than its content needs;
  // the padding and eliding below deal with that.
  const float width = b.fill_width ? std::max(m.height, region.available_rect().width()) : g.width;

  const Rect rect = region.allocate({width, m.height});
  static const ui_core::IdText kKind("velt-button");
  const ui_core::Response r = region.interact(rect, placed_id(region, kKind, rect), b.sense);
  ctx.describe(r.id, ui_core::Role::button, b.label, {}, b.selected);

  if (widget_visible(region, rect)) {
    // Keyboard focus counts as hover, so a focused button gets the hover fill too. A disabled
    // button fades back to rest.
    const float h = hover_value(ctx, r.id.child(hover_text()), theme, 0.10f, enabled && (r.hovered || r.has_focus));
    // Everything but an over-long label lies inside the button: the region's own clip then
    // gives the same picture without a clip change per button (a draw command each).
    const bool overflows = rect.min.x < region.clip_rect().min.x || rect.max.x > region.clip_rect().max.x ||
                           rect.min.y < region.clip_rect().min.y || rect.max.y > region.clip_rect().max.y;
    Painter p = overflows ? region.painter().with_clip(rect) : region.painter();
    const Radii radii = Radii::same(m.radius);
    // Pressing takes effect at once, shaded from the hover fill; only hovering is faded.
    const Color fill = enabled && r.held ? shade_color(colors.fill_hover, theme.dark, 0.08f)
                                         : lerp_color(colors.fill, colors.fill_hover, h);
    // A fully transparent fill, such as a Ghost button at rest, needs no drawing.
    if (fill.a != 0) {
      // Clipped to the button, the shadow shows only through a translucent fill.
      if (enabled && fill.a != 255 && b.kind != ButtonKind::Ghost && b.kind != ButtonKind::Tinted)
        paint_shadow(p, rect, radii,
                     theme.dark ? Shadow{Color{0, 0, 0, 64}, 0, 1, 4, 0} : Shadow{Color{0, 0, 0, 13}, 0, 1, 3, 0});
      p.rect_filled(rect, radii, fill);
      if (enabled && b.kind != ButtonKind::Ghost && b.kind != ButtonKind::Tinted) {
        const std::uint8_t alpha = loud ? (theme.dark ? 24 : 36) : (theme.dark ? 14 : 90);
        paint_top_highlight(p, rect, radii, premultiply(255, 255, 255, alpha));
      }
    }

    // Content, left to right.
    const float left = rect.min.x, right = rect.max.x, cy = rect.center().y;
    // A plain label in a button narrower than it asked for gives up side padding (down to 3)
    // before it is cut.
    const bool plain = !b.tone && !b.leading_icon && !b.trailing_icon && !b.shortcut;
    // With padding 12, a plain button 60 wide with content of 44 gets (60 - 44) / 2 = 8 on each
    // side. Wider buttons stay at 12 and narrower ones stop at 3.
    const float pad = plain ? std::clamp((rect.width() - g.content) / 2.0f, 3.0f, m.padding) : m.padding;
    float x;
    // With something pinned to the right edge, a filling button starts its content at the left
    // edge; other buttons centre it.
    if (b.fill_width && (b.shortcut || b.trailing_icon)) {
      x = left + g.left_padding;
    } else {
      const float k = b.leading_icon && has_label && !b.trailing_icon ? -1.0f : 0.0f;
      // Centres the content but never starts it left of the padding, so content that is too wide
      // runs over on the right, where it is cut. The nudge k moves a leading icon with its label 1
      // to the left.
      x = std::max(left + (plain ? pad : g.left_padding), rect.center().x - g.content / 2.0f + k);
    }
    if (b.tone) {
      p.circle_filled({x + 3.5f, cy}, 3.2f, loud ? text_color : tone_dot_color(theme, *b.tone));
      x += 13.0f;
    }
    if (b.leading_icon) {
      paint_icon(*b.leading_icon, p, {{x, cy - m.icon / 2}, {x + m.icon, cy + m.icon / 2}}, text_color);
      x += g.leading_advance;
    }
    // The right end of the room for the label, with the trailing icon and shortcut taken off. It
    // is never left of x, so the space cannot turn negative.
    const float limit = std::max(x, right - pad - g.trailing_advance - g.shortcut_advance);
    if (label) {
      const Vec2 at{x, cy - label->size.y / 2};
      // The half unit of slack keeps a label that fits exactly from being elided over a rounding
      // error.
      if (x + label->size.x > limit + 0.5f) {
        // Too narrow for its label: elided, with the whole label on hover.
        const ElidedText cut =
            layout_elided(ctx, b.label, FontId{m.label_size, button_family(*looks.style)}, std::max(limit - x, 0.0f));
        p.with_clip({{x, rect.min.y}, {limit, rect.max.y}}).text({x, cy - cut.text->size.y / 2}, cut.text, text_color);
        ui_core::hover_text(ctx, r, b.label);
      } else {
        p.text(at, label, text_color);
      }
    }
    x = std::min(limit, x + g.content);
    // The shortcut is laid out from the right: it ends at the padding, or 6 before the trailing
    // icon, but does not begin closer than 6 to x.
    float shortcut_right = right - m.padding;
    if (b.trailing_icon) {
      const float icon_left = b.fill_width ? right - m.padding - m.icon : std::max(x, right - m.padding - m.icon);
      paint_icon(*b.trailing_icon, p, {{icon_left, cy - m.icon / 2}, {icon_left + m.icon, cy + m.icon / 2}}, text_color);
      shortcut_right = icon_left - 6.0f;
    }
    if (shortcut)
      p.text({std::max(x + 6.0f, shortcut_right - shortcut->size.x), cy - shortcut->size.y / 2}, shortcut,
             scale_channels(text_color, 0.72f));

    // The ring marks keyboard focus; a button pressed with the pointer shows no ring.
    if (r.has_focus && ctx.focus_visible())
      p.rect_stroke(shrink(rect, 0.75f, 0.75f), radii, Stroke{1.5f, loud ? theme.text : theme.accent},
                    StrokeKind::inside);
  }
  // Outside the visibility test, so a focused button that is clipped away still uses up the key
  // that activated it.
  keyboard_activated(region, r);
  return r;
}

// The by-value form only forwards; behaviour belongs in icon_button_ui_ref.
ui_core::Response icon_button_ui(IconButton b, ui_core::Region& region) { return icon_button_ui_ref(b, region); }

// The size comes from the metrics alone and never from the label, which is used for the
// description and the hover text.
ui_core::Response icon_button_ui_ref(const IconButton& b, ui_core::Region& region) {
  ui_core::Context& ctx = region.context();
  const Theme theme = theme_for_ui(region);
  const IconButtonMetrics m = icon_button_metrics(b.size, theme.comfortable);
  const Rect rect = region.allocate(m.size);
  static const ui_core::IdText kKind("velt-icon-button");
  const ui_core::Response r = region.interact(rect, placed_id(region, kKind, rect), ui_core::Sense::clicks());
  ctx.describe(r.id, ui_core::Role::button, b.label, {}, b.selected);
  const bool enabled = region.enabled();
  if (widget_visible(region, rect)) {
    const float h = hover_value(ctx, r.id.child(hover_text()), theme, 0.10f, enabled && (r.hovered || r.has_focus));
    const ButtonColors colors = context_button_colors(ctx, theme, b.kind, b.selected);
    const Color icon_color =
        b.kind == ButtonKind::Ghost && !b.selected ? lerp_color(theme.text_muted, theme.text, h) : colors.text;
    Painter p = region.painter().with_clip(rect);
    const Radii radii = Radii::same(m.radius);
    const Color fill = enabled && r.held ? shade_color(colors.fill_hover, theme.dark, 0.08f)
                                         : lerp_color(colors.fill, colors.fill_hover, h);
    const bool loud = b.kind == ButtonKind::Primary || b.kind == ButtonKind::Danger;
    if (fill.a != 0) {
      p.rect_filled(rect, radii, fill);
      if (enabled && (loud || b.kind == ButtonKind::Secondary)) {
        const std::uint8_t alpha = loud ? (theme.dark ? 24 : 36) : (theme.dark ? 14 : 88);
        paint_top_highlight(p, rect, radii, premultiply(255, 255, 255, alpha));
      }
    }
    if (b.kind == ButtonKind::Secondary) {
      const Color border = b.selected ? lerp_color(theme.border, theme.accent, theme.dark ? 0.45f : 0.35f)
                                      : lerp_color(theme.border, theme.text_muted, theme.dark ? 0.2f : 0.14f);
      p.rect_stroke(rect, radii, Stroke{1.0f, border}, StrokeKind::inside);
    }
    const Vec2 c = rect.center();
    const Rect icon_box{{c.x - m.icon / 2, c.y - m.icon / 2}, {c.x + m.icon / 2, c.y + m.icon / 2}};
    paint_icon(b.icon, p, icon_box, icon_color);
    if (b.badge) {
      // The badge sits at the icon's upper right corner, held 4 from the button's edges because
      // its outer circle has radius 4 and the painter is clipped. In a 24 square with a 14.5 icon
      // it lands at (19.75, 5.25).
      const Vec2 at{std::min(rect.max.x - 4.0f, icon_box.max.x + 0.5f), std::max(rect.min.y + 4.0f, icon_box.min.y + 0.5f)};
      // The larger disc in the surface colour leaves a ring 1.25 wide around the dot, which parts
      // it from the icon.
      p.circle_filled(at, 4.0f, theme.surface);
      p.circle_filled(at, 2.75f, tone_dot_color(theme, *b.badge));
    }
    if (r.has_focus && ctx.focus_visible())
      p.rect_stroke(shrink(rect, 0.75f, 0.75f), radii, Stroke{1.5f, loud ? theme.text : theme.accent}, StrokeKind::inside);
  }
  if (!b.label.empty() && b.hover_label) ui_core::hover_text(ctx, r, b.label);
  return r;
}

// Flips the caller's value on a click and draws the new state in the same call. A null value
// pointer reads as off.
ui_core::Response toggle_ui(const Toggle& t, ui_core::Region& region) {
  ui_core::Context& ctx = region.context();
  const Theme theme = theme_for_ui(region);
  const ButtonMetrics m = button_metrics(t.size, theme.comfortable);
  const bool inline_label = t.show_label && !t.label.empty();
  const TextLayout label = inline_label ? ctx.layout_text(t.label, FontId{m.label_size}) : nullptr;
  // The label starts 43 from the left, 8 after the track's end at 35, and 6 is left after it: 43 +
  // 6 = 49. Without a label the track's 32 plus 3 on each side make 38.
  const float width = inline_label ? label->size.x + 49.0f : 38.0f;
  const Rect rect = region.allocate({width, m.height});
  static const ui_core::IdText kKind("velt-toggle");
  ui_core::Response r = region.interact(rect, placed_id(region, kKind, rect), ui_core::Sense::clicks());
  bool value = t.value != nullptr && *t.value;
  // Comes before describe and the checked fade, so both already work with the flipped value.
  if (r.clicked) {
    value = !value;
    if (t.value) *t.value = value;
    r.mark_changed();
    keyboard_activated(region, r);
  }
  ctx.describe(r.id, ui_core::Role::checkbox, t.label, value ? "true" : "false", value);

  if (widget_visible(region, rect)) {
    const float c = hover_value(ctx, r.id.child("checked"), theme, 0.16f, value);
    // Hover and checked run as separate fades under their own child ids, since the pointer can
    // leave while the knob is still sliding.
    const float h = hover_value(ctx, r.id.child(hover_text()), theme, 0.10f, r.hovered);
    const float cy = rect.center().y;
    const Rect track{{rect.min.x + 3.0f, cy - 9.0f}, {rect.min.x + 35.0f, cy + 9.0f}};
    Painter p = region.painter();
    const Color rest = lerp_color(theme.surface, theme.border, theme.dark ? 0.72f : 0.85f);
    p.rect_filled(track, Radii::same(9), lerp_color(rest, theme.accent, c));
    p.rect_stroke(track, Radii::same(9), Stroke{1.0f, lerp_color(theme.border, theme.accent, 0.85f * c)},
                  StrokeKind::inside);
    if (h > 0.0f)
      p.rect_stroke(grow(track, 1.0f), Radii::same(10), Stroke{1.0f, linear_scaled(theme.accent, 0.35f * h)},
                    StrokeKind::outside);
    const float knob_r = r.held ? 6.0f : 7.0f;
    // Slides the knob's centre between points 9 inside the track's ends: from 12 to 26 right of
    // the rectangle's left edge, and 19 at half way.
    const float kx = (1.0f - c) * (track.min.x + 9.0f) + c * (track.max.x - 9.0f);
    p.circle_filled({kx, cy + 0.5f}, knob_r, Color{0, 0, 0, 30});
    p.circle_filled({kx, cy}, knob_r, Color::opaque(255, 255, 255));
    if (label) p.text({rect.min.x + 43.0f, cy - label->size.y / 2}, label, theme.text);
    if (r.has_focus && ctx.focus_visible())
      p.rect_stroke(grow(track, 2.5f), Radii::same(11), Stroke{1.5f, theme.accent}, StrokeKind::outside);
  }
  // A label that is not drawn beside the track is offered as hover text instead.
  if (!inline_label && !t.label.empty()) ui_core::hover_text(ctx, r, t.label);
  return r;
}

MenuItem menu_item(std::string_view label) { return MenuItem{.label = label}; }

namespace {

// Draws one row for both enabled and disabled items; whether it is enabled is read from the
// region, so menu_item_ui has to disable the region first.
ui_core::Response menu_row_ui_body(const MenuItem& item, ui_core::Region& region) {
  ui_core::Context& ctx = region.context();
  const Theme theme = theme_for_ui(region);
  const TextLayout label = ctx.layout_text(item.label, FontId{13.0f});
  const TextLayout shortcut = ctx.layout_text(item.shortcut ? format_shortcut(*item.shortcut) : std::string(), FontId{12.0f});
  // The 64 is 30 before the label, 9 after the shortcut and a gap of at least 25 between them. A
  // label of 120 and a shortcut of 40 ask for 224; shorter rows are raised to 200.
  const float want = std::max(label->size.x + shortcut->size.x + 64.0f, 200.0f);
  report_menu_row_width(region, want);
  // Takes the width the region already uses if that is more, so a short row reaches as far as the
  // wider ones before it.
  const float width = std::max(want, region.used_rect().width());
  const Rect rect = region.allocate({width, 28.0f});
  static const ui_core::IdText kKind("velt-menu-row");
  const ui_core::Response r = region.interact(rect, placed_id(region, kKind, rect), ui_core::Sense::clicks());
  // Done before the visibility test, so rows scrolled out of view still take part in keyboard
  // navigation.
  with_menu_navigation(region, r);
  ctx.describe(r.id, ui_core::Role::button, item.label, {}, item.checked);
  if (!widget_visible(region, rect)) return r;

  const bool enabled = region.enabled();
  const float h = hover_value(ctx, r.id.child(hover_text()), theme, 0.10f, r.hovered || r.has_focus);
  Painter p = region.painter();
  // At rest there is no backdrop at all; it fades in with h, for attention rows up to an alpha of
  // 34.
  if (h > 0.0f) {
    const Color fill = item.attention
                           ? color_at_alpha(Color::opaque(245, 158, 11),
                                            static_cast<std::uint8_t>(std::clamp(34.0f * h, 0.0f, 255.0f)))
                           : scale_channels(theme.accent_tint, h);
    p.rect_filled(shrink(rect, 4.0f, 1.0f), Radii::same(6), fill);
  }
  if (r.has_focus) p.rect_stroke(shrink(rect, 0.5f, 0.5f), Radii::same(4), Stroke{1.0f, theme.accent}, StrokeKind::inside);
  Color text = theme.text;
  // The order sets the precedence: disabled beats danger, and danger beats attention.
  if (!enabled) text = scale_channels(theme.text_muted, 0.5f);
  else if (item.danger) text = theme.danger;
  else if (item.attention) text = theme.dark ? Color::opaque(251, 146, 60) : Color::opaque(194, 65, 12);
  const float cy = rect.center().y;
  // The check mark takes the icon's place, so a checked item does not show its own icon.
  if (item.checked || item.icon)
    paint_icon(item.checked ? kit_icons::check : *item.icon, p, {{rect.min.x + 7.0f, cy - 8.0f}, {rect.min.x + 23.0f, cy + 8.0f}},
               text);
  p.text({rect.min.x + 30.0f, cy - label->size.y / 2}, label, text);
  if (!shortcut->text.empty())
    p.text({rect.max.x - shortcut->size.x - 9.0f, cy - shortcut->size.y / 2}, shortcut,
           enabled ? theme.text_muted : scale_channels(theme.text_muted, 0.5f));
  return r;
}

}  // namespace

ui_core::Response menu_item_ui(const MenuItem& item, ui_core::Region& region) {
  if (item.enabled) return menu_row_ui_body(item, region);
  // The nested scope confines the disabling to this row; disabling the caller's region would
  // affect the rows after it as well.
  return region.scope(region.layout(), [&](ui_core::Region& scope) {
    scope.disable();
    return menu_row_ui_body(item, scope);
  });
}

// Takes the theme from the caller instead of the region and senses hover only, so the tile does
// not act as a button.
ui_core::Response tone_icon_tile_ui(ui_core::Region& region, const Theme& theme, IconId icon, Tone tone) {
  Color icon_color, fill, border;
  // Tones beyond the fifth value are caught here too, so tone_color is asked only about tones in
  // range.
  if (tone == Tone::Neutral || static_cast<std::uint8_t>(tone) > 4) {
    icon_color = theme.text_muted;
    fill = theme.dark ? lerp_color(theme.surface, theme.surface_raised, 0.55f) : theme.surface;
    border = theme.border;
  } else {
    const Color c = tone_color(theme, tone);
    icon_color = c;
    fill = lerp_color(theme.surface, c, theme.dark ? 0.15f : 0.09f);
    border = lerp_color(theme.border, c, theme.dark ? 0.34f : 0.24f);
  }
  const Rect rect = region.allocate({34.0f, 34.0f});
  static const ui_core::IdText kKind("velt-tone-tile");
  const ui_core::Response r = region.interact(rect, placed_id(region, kKind, rect), ui_core::Sense::hover());
  if (widget_visible(region, rect)) {
    Painter p = region.painter();
    p.rect_filled(rect, Radii::same(8), fill);
    p.rect_stroke(rect, Radii::same(8), Stroke{1.0f, border}, StrokeKind::inside);
    const Vec2 c = rect.center();
    paint_icon(icon, p, {{c.x - 8.25f, c.y - 8.25f}, {c.x + 8.25f, c.y + 8.25f}}, icon_color);
  }
  return r;
}

// Needs focus and a click in the same response. Using up the activation keys keeps one key press
// from being acted on again by code that reads the input later; a click on a widget without focus
// leaves the keys alone.
void keyboard_activated(ui_core::Region& region, const ui_core::Response& response) {
  if (!response.has_focus || !response.clicked) return;
  region.context().consume_activation_keys();
}

}  // namespace velt_kit
