/*
 * Makes themes from preferences or from a style, writes them into styles, and works out which
 * theme a region has. install_theme keeps a theme in the context's memory beside the style made
 * from it, and set_scoped_theme ties a theme and a style to one region by a tag. A lookup then
 * merges later style changes into the kept theme by comparing the two styles. Lookups are cached
 * for a pass, and installing a theme raises a generation count that ends their use.
 */
#include "velt-kit/theme/theme.hpp"

#include <algorithm>
#include <any>
#include <array>
#include <atomic>
#include <cmath>

#include "theme_cache.hpp"
#include "velt-kit/theme/kit_state.hpp"

namespace velt_kit {

namespace {

constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Color::opaque(r, g, b); }

std::uint8_t channel(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

// Every channel (alpha too) times t, plus a half, truncated.
Color scale_truncated(Color c, float t) {
  auto s = [t](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::clamp(std::trunc(static_cast<float>(v) * t + 0.5f), 0.0f, 255.0f));
  };
  return {s(c.r), s(c.g), s(c.b), s(c.a)};
}

float tint_amount(bool dark) { return dark ? 0.14f : 0.08f; }

struct AccentColors {
  Color accent, strong;
};

// A value outside the enumeration gets the blue pair; Blue returns inside the switch, so the call
// goes only one level deep.
AccentColors accent_colors(Accent accent, bool dark) {
  switch (accent) {
    case Accent::Blue: return dark ? AccentColors{rgb(79, 93, 240), rgb(148, 163, 255)} : AccentColors{rgb(67, 83, 255), rgb(52, 66, 212)};
    case Accent::Teal: return dark ? AccentColors{rgb(15, 132, 124), rgb(94, 234, 212)} : AccentColors{rgb(11, 120, 114), rgb(8, 92, 88)};
    case Accent::Orange: return dark ? AccentColors{rgb(204, 78, 18), rgb(253, 186, 116)} : AccentColors{rgb(198, 72, 14), rgb(156, 54, 8)};
    case Accent::Graphite: return dark ? AccentColors{rgb(76, 80, 94), rgb(214, 218, 228)} : AccentColors{rgb(44, 47, 56), rgb(40, 43, 52)};
  }
  return accent_colors(Accent::Blue, dark);
}

}  // namespace

// Packs four settings into one word, a byte each: comfortable at bit 0, reduced motion at bit 8,
// appearance from bit 16, accent from bit 24. Comfortable with appearance value 1 and accent value
// 2 gives 0x02010001.
ThemePreferences ThemePreferences::make(Appearance appearance, Accent accent, bool comfortable, bool reduced_motion) {
  return {(comfortable ? 1u : 0u) | (reduced_motion ? 1u << 8 : 0u) |
          (static_cast<std::uint32_t>(appearance) << 16) | (static_cast<std::uint32_t>(accent) << 24)};
}

// Mixes the share t of b into a; both alphas are ignored and the result is opaque. 100 and 200 at
// 0.14 give 28 + 86 = 114.
Color blend_opaque(Color a, Color b, float t) {
  auto mix = [t](std::uint8_t x, std::uint8_t y) {
    return channel(static_cast<float>(y) * t + static_cast<float>(x) * (1.0f - t));
  };
  return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), 255};
}

// Source-over for premultiplied colours in whole numbers, where the 127 rounds the division. A top
// channel of 50 at alpha 128 over 200 gives 50 + 100 = 150.
Color composite_over(Color top, Color bottom) {
  const unsigned keep = 255u - top.a;
  auto over = [keep](std::uint8_t t, std::uint8_t b) {
    return static_cast<std::uint8_t>(std::min(255u, t + (b * keep + 127u) / 255u));
  };
  return {over(top.r, bottom.r), over(top.g, bottom.g), over(top.b, bottom.b), over(top.a, bottom.a)};
}

// The values go by the order of Theme's fields. accent_tint follows afterwards, since it is
// blended from the surface and accent set here; theme_light_defaults works the same way.
Theme theme_dark_defaults() {
  Theme t{rgb(14, 15, 20),   rgb(21, 23, 30),    rgb(29, 32, 42),   rgb(244, 245, 250), rgb(156, 162, 178),
          rgb(45, 49, 63),   rgb(79, 93, 240),   rgb(148, 163, 255), rgb(255, 255, 255), {},
          rgb(38, 42, 54),   rgb(250, 120, 108), rgb(52, 211, 153), rgb(251, 191, 36),  false, true, true};
  t.accent_tint = blend_opaque(t.surface, t.accent, tint_amount(true));
  return t;
}

Theme theme_light_defaults() {
  Theme t{rgb(248, 249, 252), rgb(240, 242, 247), rgb(255, 255, 255), rgb(23, 25, 31),  rgb(92, 97, 110),
          rgb(223, 227, 236), rgb(67, 83, 255),   rgb(52, 66, 212),   rgb(255, 255, 255), {},
          rgb(232, 235, 243), rgb(185, 28, 28),   rgb(10, 114, 72),   rgb(164, 72, 0),   false, false, true};
  t.accent_tint = blend_opaque(t.surface, t.accent, tint_amount(false));
  return t;
}

// theme.dark and theme.surface must be set before this call: the first picks the accent pair and
// the tint strength, the second is the ground of the tint.
Theme apply_accent(Theme theme, Accent accent) {
  const AccentColors c = accent_colors(accent, theme.dark);
  theme.accent = c.accent;
  theme.accent_strong = c.strong;
  theme.on_accent = rgb(255, 255, 255);
  theme.accent_tint = blend_opaque(theme.surface, theme.accent, tint_amount(theme.dark));
  return theme;
}

Theme theme_from_preferences(ThemePreferences prefs, ui_core::Context& ctx) {
  bool dark = false;
  switch (prefs.appearance()) {
    case Appearance::Light: dark = false; break;
    case Appearance::Dark: dark = true; break;
    case Appearance::System: dark = context_styles(ctx).system_dark.value_or(false); break;
  }
  Theme t = dark ? theme_dark_defaults() : theme_light_defaults();
  t.reduced_motion = prefs.reduced_motion();
  t.comfortable = prefs.comfortable();
  return apply_accent(t, prefs.accent());
}

// Starts from the defaults because success is not read from the style and keeps its default. The
// surface is composited, as the faint background may be translucent. The last two tests match what
// apply_theme_to_style writes: a time of 0 for reduced motion, a height of 28 for comfortable and
// 24 otherwise.
Theme theme_from_style(const Style& style) {
  const Visuals& v = style.visuals;
  Theme t = v.dark ? theme_dark_defaults() : theme_light_defaults();
  t.background = v.panel_fill;
  t.surface = composite_over(v.faint_bg_color, v.panel_fill);
  t.surface_raised = v.window_fill;
  t.text = v.text_color();
  t.text_muted = v.weak_text();
  t.border = v.widgets.noninteractive.bg_stroke.color;
  t.accent = v.selection_fill;
  t.accent_strong = v.hyperlink_color;
  t.on_accent = v.selection_stroke.color;
  t.accent_tint = composite_over(scale_truncated(t.accent, tint_amount(v.dark)), t.surface);
  t.control = v.widgets.hovered.weak_bg_fill;
  t.danger = v.error_fg_color;
  t.warning = v.warn_fg_color;
  t.reduced_motion = style.animation_time <= 0.0f;
  t.comfortable = style.spacing.interact_size.y >= 28.0f;
  return t;
}

// Replaces the visuals as a whole, except text rendering, so earlier changes to them are lost;
// spacing changes only in the fields named here. theme_from_style does not exactly undo this:
// hovered.weak_bg_fill gets a blend of surface_raised and accent, but is read there as control. To
// get the same theme back, it has to be kept beside its style.
void apply_theme_to_style(const Theme& theme, Style& style) {
  const bool dark = theme.dark;
  const bool comfy = theme.comfortable;
  const TextRendering kept = style.visuals.text_rendering;
  style.visuals = dark ? default_dark_style().visuals : default_light_style().visuals;
  Visuals& v = style.visuals;
  v.text_rendering = kept;

  v.override_text_color = theme.text;
  v.weak_text_color = theme.text_muted;
  v.text_edit_bg_color = theme.surface_raised;
  v.panel_fill = theme.background;
  v.faint_bg_color = theme.surface;
  v.extreme_bg_color = theme.surface_raised;
  v.window_fill = theme.surface_raised;
  v.selection_fill = theme.accent;
  v.selection_stroke = {1.0f, theme.on_accent};
  v.hyperlink_color = theme.accent_strong;
  v.warn_fg_color = theme.warning;
  v.error_fg_color = theme.danger;
  v.text_cursor_stroke = {1.5f, theme.accent_strong};

  v.window_stroke = {1.0f, theme.border};
  v.window_corner_radius = Radii::same(10);
  v.menu_corner_radius = Radii::same(10);
  const Color shadow = Color::from_straight(0, 0, 0, dark ? 150 : 38);
  const std::uint8_t blur = dark ? 36 : 30;
  v.window_shadow = Shadow{shadow, 0, 10, blur, 0};
  v.popup_shadow = Shadow{shadow, 0, static_cast<std::int8_t>(dark ? 14 : 10), blur, 0};

  WidgetStates& w = v.widgets;
  w.noninteractive.bg_stroke = {1.0f, theme.border};
  w.noninteractive.fg_stroke = {1.0f, theme.text};

  w.inactive.bg_fill = theme.surface;
  w.inactive.weak_bg_fill = blend_opaque(theme.surface, theme.control, 0.35f);
  w.inactive.bg_stroke = {1.0f, blend_opaque(theme.surface, theme.border, 0.55f)};
  w.inactive.fg_stroke = {1.25f, theme.text};
  w.inactive.corner_radius = Radii::same(6);

  w.hovered.bg_fill = blend_opaque(theme.surface, theme.accent, dark ? 0.14f : 0.06f);
  w.hovered.weak_bg_fill = blend_opaque(theme.surface_raised, theme.accent, dark ? 0.14f : 0.07f);
  w.hovered.bg_stroke = {1.0f, blend_opaque(theme.border, theme.accent, 0.55f)};
  w.hovered.fg_stroke = {1.5f, theme.accent_strong};
  w.hovered.corner_radius = Radii::same(6);
  w.hovered.expansion = 0.0f;

  for (WidgetVisuals* s : {&w.active, &w.open}) {
    s->bg_fill = theme.accent_tint;
    s->weak_bg_fill = theme.accent_tint;
    s->bg_stroke = {1.0f, theme.accent};
    s->fg_stroke = {1.5f, theme.accent_strong};
    s->corner_radius = Radii::same(6);
    s->expansion = 0.0f;
  }
  v.focus_outline = {1.5f, theme.accent_strong};
  v.focus_outline_secondary = {1.0f, theme.text_muted};

  Spacing& sp = style.spacing;
  sp.item_spacing = comfy ? Vec2{8.0f, 8.0f} : Vec2{6.0f, 4.0f};
  sp.button_padding = comfy ? Vec2{10.0f, 5.0f} : Vec2{8.0f, 3.0f};
  sp.interact_size.y = comfy ? 28.0f : 24.0f;
  sp.menu_margin = Margin::same(5.0f);
  sp.slider_rail_height = 3.0f;
  sp.icon_width = comfy ? 16.0f : 14.0f;
  sp.icon_width_inner = comfy ? 10.0f : 8.0f;
  sp.icon_spacing = comfy ? 8.0f : 6.0f;
  ScrollStyle& sc = sp.scroll;
  sc.floating = true;
  sc.bar_width = 10.0f;
  sc.floating_allocated_width = 6.0f;
  sc.floating_width = 2.0f;
  sc.handle_min_length = 12.0f;
  sc.bar_inner_margin = 4.0f;
  sc.bar_outer_margin = 0.0f;
  sc.dormant_background_opacity = sc.active_background_opacity = 1.0f;
  sc.dormant_handle_opacity = sc.active_handle_opacity = 1.0f;
  sc.interact_background_opacity = sc.interact_handle_opacity = 0.6f;
  sc.foreground_color = false;

  style.tooltip_delay = 0.45;
  // theme_from_style and apply_theme_override read a time of 0 back as reduced motion, so the
  // other branch must stay above 0.
  if (theme.reduced_motion) {
    style.animation_time = 0.0f;
    style.scroll_animation.reset();
  } else {
    style.animation_time = 0.14f;
    style.scroll_animation = ScrollAnimation{1000.0f, 0.1f, 0.3f};
  }
}

// Has to come after apply_theme_to_style, which would replace the visuals and spacing set here.
// Idle widgets have neither fill nor outline, so hovered and open ones stand out by their fill
// alone.
void apply_widget_metrics(const Theme& theme, Style& style) {
  WidgetStates& w = style.visuals.widgets;
  style.spacing.button_padding = {2.0f, 0.0f};
  for (WidgetVisuals* s : {&w.inactive, &w.hovered, &w.active, &w.open}) s->bg_stroke = {0.0f, {}};
  w.inactive.weak_bg_fill = Color::transparent();

  style.spacing.button_padding = {7.0f, 3.0f};
  style.spacing.item_spacing.x = 1.0f;
  style.spacing.interact_size.y = 26.0f;
  w.hovered.weak_bg_fill = theme.control;
  w.open.weak_bg_fill = theme.accent_tint;
  for (WidgetVisuals* s : {&w.inactive, &w.hovered, &w.active, &w.open}) s->corner_radius = Radii::same(5);
}

// A three-way merge of the stored theme, the style made with it and the style in force now. Only
// fields that differ between the two styles are taken over, so success and comfortable keep their
// stored values. made_with must belong to stored, or untouched fields would look changed. When
// dark and light differ, the stored theme is dropped and the current style read afresh.
Theme apply_theme_override(const Theme& stored, const Style& made_with, const Style& current) {
  const Visuals& s = made_with.visuals;
  const Visuals& c = current.visuals;
  if (s.dark != c.dark) return theme_from_style(current);
  Theme t = stored;
  const bool panel_changed = c.panel_fill != s.panel_fill;
  const bool faint_changed = c.faint_bg_color != s.faint_bg_color;
  const bool faint_translucent = c.faint_bg_color.a < 255;
  if (panel_changed) t.background = c.panel_fill;
  // A translucent faint background lets the panel show through, so a new panel colour alone
  // changes the surface; an opaque one hides the panel, and the surface stays as stored.
  if (faint_changed || (panel_changed && faint_translucent)) t.surface = composite_over(c.faint_bg_color, c.panel_fill);

  auto take = [](Color& field, Color now, Color then) {
    if (now != then) field = now;
  };
  take(t.surface_raised, c.window_fill, s.window_fill);
  take(t.text, c.text_color(), s.text_color());
  take(t.text_muted, c.weak_text(), s.weak_text());
  take(t.border, c.widgets.noninteractive.bg_stroke.color, s.widgets.noninteractive.bg_stroke.color);
  take(t.accent_strong, c.hyperlink_color, s.hyperlink_color);
  take(t.on_accent, c.selection_stroke.color, s.selection_stroke.color);
  take(t.control, c.widgets.hovered.weak_bg_fill, s.widgets.hovered.weak_bg_fill);
  take(t.danger, c.error_fg_color, s.error_fg_color);
  take(t.warning, c.warn_fg_color, s.warn_fg_color);

  // The tint is blended from surface and accent, so this tests for a change in either, after the
  // surface has been updated above.
  if (faint_changed || c.selection_fill != s.selection_fill || (panel_changed && faint_translucent)) {
    t.accent = c.selection_fill;
    t.accent_tint = blend_opaque(t.surface, t.accent, tint_amount(t.dark));
  }
  if (current.animation_time != made_with.animation_time) t.reduced_motion = current.animation_time <= 0.0f;
  return t;
}

// Does nothing when the theme, the style object and the dark choice are those of the last install.
// Styles are compared by address, so an equal copy of the style still leads to a new install.
// Changes go into a copy, since the current style is shared.
void install_theme(const Theme& theme, ui_core::Context& ctx) {
  const auto installed = ctx.memory().get<InstalledTheme>(theme_id());
  ContextStyles styles = context_styles(ctx);
  const std::shared_ptr<const Style> current = resolves_dark(styles) ? styles.dark : styles.light;
  if (resolves_dark(styles) == theme.dark && installed && installed->theme == theme && installed->style == current)
    return;

  auto made = std::make_shared<Style>(*current);
  apply_theme_to_style(theme, *made);
  const std::shared_ptr<const Style> style = std::move(made);

  // Both styles take the current text rendering, then the preference decides which is replaced.
  const TextRendering& rendering = current->visuals.text_rendering;
  // rendering refers into the style that current holds, which stays alive while the slots are
  // replaced.
  for (std::shared_ptr<const Style>* s : {&styles.dark, &styles.light}) {
    if ((*s)->visuals.text_rendering == rendering) continue;
    auto copy = std::make_shared<Style>(**s);
    copy->visuals.text_rendering = rendering;
    *s = std::move(copy);
  }
  // Pins the preference to the theme's side, so the slot filled next is the one in use.
  styles.preference = theme.dark ? ThemePreference::dark : ThemePreference::light;
  (theme.dark ? styles.dark : styles.light) = style;
  store_context_styles(ctx, styles);
  // Records the same pointer that was stored, since the early return compares addresses. The
  // generation goes up last, so themes cached earlier in this pass are worked out again.
  ctx.memory().insert(theme_id(), InstalledTheme{theme, style});
  detail::bump_theme_generation();
}

void apply_theme(const Theme& theme, ui_core::Region& region) {
  install_theme(theme, region.context());
  set_region_style(region, context_style(region.context()));
}

namespace {

// The few themes a frame scopes (a row of cells alternating between two looks, a popup):
// the objects made for them are shared from frame to frame, so scoping allocates nothing
// once they are made. Oldest out first.
struct ScopedThemeCache {
  static constexpr std::size_t kSlots = 8;
  // base is held, so its address cannot pass to another style while it serves as the key.
  struct Styled {
    std::shared_ptr<const Style> base;
    Theme theme;
    std::shared_ptr<const Style> style;
  };
  std::array<std::shared_ptr<const ScopedTheme>, kSlots> scoped{};
  std::array<Styled, kSlots> styled{};
  std::size_t next_scoped = 0;
  std::size_t next_styled = 0;
};

// The memory stores a shared pointer, so the copy that get returns still leads to the one cache.
ScopedThemeCache& scoped_theme_cache(ui_core::Context& ctx) {
  static const ui_core::Id kCache = ui_core::Id::global("velt-kit-scoped-theme-cache");
  ui_core::Memory& memory = ctx.memory();
  std::shared_ptr<ScopedThemeCache> cache = memory.get<std::shared_ptr<ScopedThemeCache>>(kCache).value_or(nullptr);
  if (!cache) {
    cache = std::make_shared<ScopedThemeCache>();
    memory.insert(kCache, cache);
  }
  return *cache;  // the memory holds it for the context's life
}

}  // namespace

// style is what later changes are measured against: resolve_theme_for_ui takes over only what
// differs from it. Without one, the region's present style serves. Held entries match on the
// style's address and the theme's value. A ninth pair replaces the oldest, which lives on in the
// tags that still hold it.
void set_scoped_theme(ui_core::Region& region, const Theme& theme, std::shared_ptr<const Style> style) {
  if (!style) style = region_style(region);
  ScopedThemeCache& cache = scoped_theme_cache(region.context());
  for (const std::shared_ptr<const ScopedTheme>& held : cache.scoped) {
    if (held && held->style == style && held->theme == theme) {
      region.set_tag(kScopedThemeTag, held);
      return;
    }
  }
  auto scoped = std::make_shared<const ScopedTheme>(ScopedTheme{theme, std::move(style)});
  cache.scoped[cache.next_scoped] = scoped;
  cache.next_scoped = (cache.next_scoped + 1) % ScopedThemeCache::kSlots;
  region.set_tag(kScopedThemeTag, std::move(scoped));
}

// Returns a themed copy of the region's style and leaves the region unchanged. Reuse needs the
// base to be the same object; an equal style at another address gets a copy of its own.
std::shared_ptr<const Style> style_with_theme(const Theme& theme, const ui_core::Region& region) {
  std::shared_ptr<const Style> base = region_style(region);
  ScopedThemeCache& cache = scoped_theme_cache(region.context());
  for (const ScopedThemeCache::Styled& held : cache.styled)
    if (held.style && held.base == base && held.theme == theme) return held.style;
  auto style = std::make_shared<Style>(*base);
  apply_theme_to_style(theme, *style);
  cache.styled[cache.next_styled] = {std::move(base), theme, style};
  cache.next_styled = (cache.next_styled + 1) % ScopedThemeCache::kSlots;
  return style;
}

namespace {

// The theme last worked out in a context: every widget of a pass asks for it. The tag
// objects are held, so their addresses cannot be reused while they key the entry.
struct ThemeCache {
  bool valid = false;
  std::uint64_t pass = 0;
  std::uint64_t generation = 0;
  std::shared_ptr<const Style> style_tag;
  std::shared_ptr<const ScopedTheme> scoped_tag;
  Theme theme;
  std::shared_ptr<const Style> style;
};

// A missing tag, a tag of another type and an empty pointer all give nullptr. The tag must hold
// exactly a shared pointer to const T.
template <class T>
std::shared_ptr<const T> tag_value(const ui_core::Region& region, std::string_view name) {
  if (const std::any* tag = region.find_tag(name))
    if (const auto* v = std::any_cast<std::shared_ptr<const T>>(tag); v && *v) return *v;
  return nullptr;
}

// A scoped theme goes before the installed one, and the style alone serves when there is neither.
// Both kept themes are still adjusted to the changes in the region's style.
RegionTheme resolve_theme_for_ui(const ui_core::Region& region, const std::shared_ptr<const ScopedTheme>& scoped) {
  std::shared_ptr<const Style> current = region_style(region);
  if (scoped) return {apply_theme_override(scoped->theme, *scoped->style, *current), current};
  if (const auto installed = region.context().memory().get<InstalledTheme>(theme_id()))
    return {apply_theme_override(installed->theme, *installed->style, *current), current};
  return {theme_from_style(*current), current};
}

}  // namespace

Theme theme_for_ui(const ui_core::Region& region) { return region_theme(region).theme; }

// There is one entry per context, so it helps a run of widgets under one scope, while two scopes
// in turn work the theme out each time. An entry serves only the same pass, generation and scope
// tag, and only where neither region has a style tag.
RegionTheme region_theme(const ui_core::Region& region) {
  ui_core::Context& ctx = region.context();
  ThemeCache& cache = ctx.scratch<ThemeCache>();
  auto style_tag = tag_value<Style>(region, "velt-style");
  auto scoped_tag = tag_value<ScopedTheme>(region, kScopedThemeTag);
  const std::uint64_t generation = detail::theme_generation();
  // A region's own style may be a shared object edited in place: worked out afresh.
  if (!style_tag && cache.valid && cache.pass == ctx.pass_number() && cache.generation == generation &&
      !cache.style_tag && cache.scoped_tag == scoped_tag)
    return {cache.theme, cache.style};
  RegionTheme out = resolve_theme_for_ui(region, scoped_tag);
  // Resolving may itself make the context's styles (and bump the generation).
  cache = {true, ctx.pass_number(), detail::theme_generation(), std::move(style_tag), std::move(scoped_tag), out.theme,
           out.style};
  return out;
}

// Goes by the context's style and the installed theme; a region's style or scoped theme plays no
// part. The reference leads to the one cached entry, so a later call that works the theme out
// again changes it: copy the theme to keep it.
const Theme& theme_for_ctx(ui_core::Context& ctx) {
  // Worked out once a pass while the kit's theme state stays the same, as region_theme does:
  // every row's hover motion asks for it.
  struct Cached {
    std::uint64_t pass = 0, generation = 0;
    bool valid = false;
    Theme theme;
  };
  Cached& cache = ctx.scratch<Cached>();
  if (cache.valid && cache.pass == ctx.pass_number() && cache.generation == detail::theme_generation())
    return cache.theme;
  const std::shared_ptr<const Style> current = context_style(ctx);
  Theme theme;
  if (const auto installed = ctx.memory().get<InstalledTheme>(theme_id()))
    theme = apply_theme_override(installed->theme, *installed->style, *current);
  else
    theme = theme_from_style(*current);
  // Working it out may itself make the context's styles (and bump the generation).
  cache = {ctx.pass_number(), detail::theme_generation(), true, theme};
  return cache.theme;
}

}  // namespace velt_kit
