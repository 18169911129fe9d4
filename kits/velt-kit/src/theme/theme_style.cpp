/*
 * Builds the stock dark and light styles and keeps the context's pair of them, with the theme
 * preference and the last system answer, as one record in the context's memory. Reads go through
 * context_styles, which fills in missing styles and looks at the system theme once a pass;
 * region_style puts a region's own tag before the context's choice. Writers store the record first
 * and bump the shared generation counter afterwards, so that a theme worked out earlier is seen to
 * be out of date. Styles are shared as const and replaced by changed copies.
 */
#include "velt-kit/theme/theme_style.hpp"

#include <any>
#include <atomic>

#include "theme_cache.hpp"

namespace velt_kit {

namespace {

// The one fill goes into the first two members alike, so a state built here cannot give them
// different colours.
WidgetVisuals visuals(Color fill, Stroke bg, Stroke fg, std::uint8_t radius, float expansion) {
  return {fill, fill, bg, fg, Radii::same(radius), expansion};
}

// The toolkit's text styles; use_font_families points Button and Heading at the kit's families.
std::vector<TextStyle> default_text_styles() {
  using ui_core::FontFamily;
  // The names are lookup keys: use_font_families and the button code compare them as strings, so a
  // renamed entry silently stops matching.
  return {{"Small", {9.0f, FontFamily::proportional}},
          {"Body", {12.5f, FontFamily::proportional}},
          {"Monospace", {12.0f, FontFamily::monospace}},
          {"Button", {12.5f, FontFamily::proportional}},
          {"Heading", {18.0f, FontFamily::proportional}}};
}

// One fixed key for the whole record; readers and writers must both go through it to meet at the
// same entry.
ui_core::Id styles_id() {
  static const ui_core::Id id = ui_core::Id::global("velt-styles");
  return id;
}

// Starts at 1, so a cache that begins with a stored generation of 0 is out of date at its first
// look.
std::atomic<std::uint64_t> g_theme_generation{1};

}  // namespace

namespace detail {
// Acquire pairs with the release in bump_theme_generation: a thread that sees the new number also
// sees what was written before the bump.
std::uint64_t theme_generation() { return g_theme_generation.load(std::memory_order_acquire); }
void bump_theme_generation() { g_theme_generation.fetch_add(1, std::memory_order_acq_rel); }
}  // namespace detail

Color Visuals::text_color() const { return override_text_color.value_or(widgets.noninteractive.fg_stroke.color); }

// An explicit weak colour wins as it stands; otherwise the body text colour, override included, is
// faded by weak_text_alpha.
Color Visuals::weak_text() const {
  if (weak_text_color) return *weak_text_color;
  return text_color().multiplied(weak_text_alpha);
}

// Fields not assigned here keep the defaults of Style. The cursor, the focus outline and the
// selection stroke share one pale blue, so a change to one usually means all three.
Style default_dark_style() {
  Style s;
  s.text_styles = default_text_styles();
  Visuals& v = s.visuals;
  v.dark = true;
  v.widgets.noninteractive = visuals(Color::opaque(27, 27, 27), {1.0f, Color::opaque(60, 60, 60)},
                                     {1.0f, Color::opaque(140, 140, 140)}, 2, 0.0f);
  v.widgets.inactive = visuals(Color::opaque(60, 60, 60), {0.0f, {}}, {1.0f, Color::opaque(180, 180, 180)}, 2, 0.0f);
  v.widgets.hovered = visuals(Color::opaque(70, 70, 70), {1.0f, Color::opaque(150, 150, 150)},
                              {1.5f, Color::opaque(240, 240, 240)}, 3, 1.0f);
  v.widgets.active = visuals(Color::opaque(55, 55, 55), {1.0f, Color::opaque(255, 255, 255)},
                             {2.0f, Color::opaque(255, 255, 255)}, 2, 1.0f);
  v.widgets.open = visuals(Color::opaque(45, 45, 45), {1.0f, Color::opaque(60, 60, 60)},
                           {1.0f, Color::opaque(210, 210, 210)}, 2, 0.0f);
  v.selection_fill = Color::opaque(0, 92, 128);
  v.selection_stroke = {1.0f, Color::opaque(192, 222, 255)};
  v.hyperlink_color = Color::opaque(90, 170, 255);
  v.faint_bg_color = Color::from_straight(255, 255, 255, 5);
  v.extreme_bg_color = Color::opaque(10, 10, 10);
  v.text_edit_bg_color = Color::opaque(10, 10, 10);
  v.warn_fg_color = Color::opaque(255, 143, 0);
  v.error_fg_color = Color::opaque(255, 0, 0);
  v.window_fill = Color::opaque(27, 27, 27);
  v.window_stroke = {1.0f, Color::opaque(60, 60, 60)};
  v.window_corner_radius = Radii::same(6);
  v.window_shadow = Shadow{Color::from_straight(0, 0, 0, 96), 10, 20, 15, 0};
  v.popup_shadow = Shadow{Color::from_straight(0, 0, 0, 96), 6, 10, 8, 0};
  v.menu_corner_radius = Radii::same(6);
  v.panel_fill = Color::opaque(27, 27, 27);
  v.text_cursor_stroke = {2.0f, Color::opaque(192, 222, 255)};
  v.focus_outline = {1.0f, Color::opaque(192, 222, 255)};
  v.focus_outline_secondary = {0.0f, {}};
  return s;
}

// Assigns the same fields as default_dark_style; a field added to only one of them would fall back
// to the Style default in the other.
Style default_light_style() {
  Style s;
  s.text_styles = default_text_styles();
  Visuals& v = s.visuals;
  v.dark = false;
  v.widgets.noninteractive = visuals(Color::opaque(248, 248, 248), {1.0f, Color::opaque(190, 190, 190)},
                                     {1.0f, Color::opaque(80, 80, 80)}, 2, 0.0f);
  v.widgets.inactive = visuals(Color::opaque(230, 230, 230), {0.0f, {}}, {1.0f, Color::opaque(60, 60, 60)}, 2, 0.0f);
  v.widgets.hovered = visuals(Color::opaque(220, 220, 220), {1.0f, Color::opaque(105, 105, 105)},
                              {1.5f, Color::opaque(0, 0, 0)}, 3, 1.0f);
  v.widgets.active = visuals(Color::opaque(165, 165, 165), {1.0f, Color::opaque(0, 0, 0)},
                             {2.0f, Color::opaque(0, 0, 0)}, 2, 1.0f);
  v.widgets.open = visuals(Color::opaque(220, 220, 220), {1.0f, Color::opaque(160, 160, 160)},
                           {1.0f, Color::opaque(0, 0, 0)}, 2, 0.0f);
  v.selection_fill = Color::opaque(144, 209, 255);
  v.selection_stroke = {1.0f, Color::opaque(0, 83, 125)};
  v.hyperlink_color = Color::opaque(0, 155, 255);
  v.faint_bg_color = Color::from_straight(0, 0, 0, 5);
  v.extreme_bg_color = Color::opaque(255, 255, 255);
  v.text_edit_bg_color = Color::opaque(255, 255, 255);
  v.warn_fg_color = Color::opaque(255, 100, 0);
  v.error_fg_color = Color::opaque(255, 0, 0);
  v.window_fill = Color::opaque(248, 248, 248);
  v.window_stroke = {1.0f, Color::opaque(190, 190, 190)};
  v.window_corner_radius = Radii::same(6);
  v.window_shadow = Shadow{Color::from_straight(0, 0, 0, 25), 10, 20, 15, 0};
  v.popup_shadow = Shadow{Color::from_straight(0, 0, 0, 25), 6, 10, 8, 0};
  v.menu_corner_radius = Radii::same(6);
  v.panel_fill = Color::opaque(248, 248, 248);
  v.text_cursor_stroke = {2.0f, Color::opaque(0, 83, 125)};
  v.focus_outline = {1.0f, Color::opaque(0, 83, 125)};
  v.focus_outline_secondary = {0.0f, {}};
  return s;
}

namespace {

// Once a pass: the shell's report, when this frame has one, becomes the system theme. The
// generation moves only when the answer changes, so the theme caches stay warm.
void follow_system_theme(ui_core::Context& ctx, ContextStyles& s) {
  // The stamp is stored with the record below, which keeps later calls in the same pass from
  // checking again.
  s.system_checked_pass = ctx.pass_number();
  const std::optional<ui_core::SystemTheme> reported = ctx.system_theme_reported();
  // Starts from the last answer, so a frame without a report changes nothing.
  std::optional<bool> dark = s.system_dark;
  if (reported) {
    switch (*reported) {
      case ui_core::SystemTheme::dark: dark = true; break;
      case ui_core::SystemTheme::light: dark = false; break;
      // No preference clears the answer instead of choosing a side; resolves_dark then reads it as
      // light. Going from false to empty still counts as a change and bumps the generation.
      case ui_core::SystemTheme::no_preference: dark = std::nullopt; break;
    }
  }
  const bool changed = dark != s.system_dark;
  s.system_dark = dark;
  ctx.memory().insert(styles_id(), s);
  if (changed) detail::bump_theme_generation();
}

}  // namespace

ContextStyles context_styles(ui_core::Context& ctx) {
  // Read under the shared lock when the styles exist, as they do after the first frame.
  if (auto s = ctx.memory().get<ContextStyles>(styles_id()); s && s->dark && s->light) {
    // The record is passed by reference, so the copy returned next already holds the new system
    // answer and pass stamp.
    if (s->system_checked_pass != ctx.pass_number()) follow_system_theme(ctx, *s);
    return *s;
  }
  bool made = false;
  // Each style is tested again inside the update, since the record may have been filled after the
  // read above; a style already there is kept, and made stays false if nothing was built.
  ContextStyles out = ctx.memory().update(styles_id(), ContextStyles{}, [&made](ContextStyles& s) {
    if (!s.dark) s.dark = std::make_shared<const Style>(default_dark_style()), made = true;
    if (!s.light) s.light = std::make_shared<const Style>(default_light_style()), made = true;
    return s;
  });
  if (made) detail::bump_theme_generation();
  if (out.system_checked_pass != ctx.pass_number()) follow_system_theme(ctx, out);
  return out;
}

// Replaces the whole record, so a caller should begin with context_styles and alter only its own
// fields. A null style in it is replaced by the stock one at the next context_styles.
void store_context_styles(ui_core::Context& ctx, const ContextStyles& styles) {
  ctx.memory().insert(styles_id(), styles);
  detail::bump_theme_generation();
}

// An explicit preference ignores the system. With the system preference and no answer yet, the
// result is light.
bool resolves_dark(const ContextStyles& styles) {
  switch (styles.preference) {
    case ThemePreference::dark: return true;
    case ThemePreference::light: return false;
    case ThemePreference::system: return styles.system_dark.value_or(false);
  }
  return false;
}

// The returned pointer shares ownership, so the style stays valid for its holder even if the
// context's pair is replaced meanwhile.
std::shared_ptr<const Style> context_style(ui_core::Context& ctx) {
  const ContextStyles s = context_styles(ctx);
  return resolves_dark(s) ? s.dark : s.light;
}

// Holds until a later pass brings a report from the shell that says otherwise.
void set_system_theme(ui_core::Context& ctx, std::optional<bool> dark) {
  ContextStyles s = context_styles(ctx);
  s.system_dark = dark;
  store_context_styles(ctx, s);
}

void use_font_families(ui_core::Context& ctx, ui_core::FontFamily button, ui_core::FontFamily heading) {
  // Called for its effect: it makes sure both styles exist before the update below dereferences
  // them.
  context_styles(ctx);
  ctx.memory().update(styles_id(), ContextStyles{}, [&](ContextStyles& s) {
    for (std::shared_ptr<const Style>* style : {&s.dark, &s.light}) {
      // Edits a copy, because the current style may be held elsewhere as const; such holders keep
      // the old families until they fetch the style again.
      auto copy = std::make_shared<Style>(**style);
      for (TextStyle& t : copy->text_styles) {
        if (t.name == "Button") t.font.family = button;
        if (t.name == "Heading") t.font.family = heading;
      }
      *style = std::move(copy);
    }
    return 0;
  });
  detail::bump_theme_generation();
}

// The cast matches only a tag of exactly this pointer type; a missing, differently typed or null
// tag falls through to the context's style.
std::shared_ptr<const Style> region_style(const ui_core::Region& region) {
  if (const std::any* tag = region.find_tag("velt-style"))
    if (const auto* style = std::any_cast<std::shared_ptr<const Style>>(tag); style && *style) return *style;
  return context_style(region.context());
}

// A null style is ignored, so this cannot clear a style set earlier on the region.
void set_region_style(ui_core::Region& region, std::shared_ptr<const Style> style) {
  if (style) region.set_tag("velt-style", std::move(style));
}

}  // namespace velt_kit
