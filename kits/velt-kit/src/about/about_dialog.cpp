/*
 * Draws the About sheet of a product and reports what the user chose in it as one `AboutOutcome`.
 * `show_about_dialog` takes the theme and texts once, then lets the sheet run a body (header,
 * framed facts and location, note) and a footer (links and buttons), whose results it collects in
 * locals and merges by priority. The pieces are redrawn on every pass; hover, copy feedback and
 * the final decision are kept by the context under ids, so an id has to stay the same from pass to
 * pass. Several widths are worked out before drawing, and those sums must agree with the spacing
 * the drawing functions use.
 */
#include "velt-kit/about/about_dialog.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "project-core/files/path_opener.hpp"
#include "ui-core/area.hpp"
#include "velt-kit/theme/kit_state.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/dialog_sheet.hpp"
#include "velt-kit/widgets/motion.hpp"

#include "icons/kit_icons.hpp"

#ifndef VELT_WEBSITE_ADDRESS
#define VELT_WEBSITE_ADDRESS ""
#endif
#ifndef VELT_PRIVACY_ADDRESS
#define VELT_PRIVACY_ADDRESS ""
#endif
// A misconfigured address stops the build rather than hiding its link without a word.
static_assert(std::string_view(VELT_WEBSITE_ADDRESS).empty() || velt_kit::link_address_allowed(VELT_WEBSITE_ADDRESS),
              "VELT_WEBSITE_ADDRESS must be an https address without spaces or quotes");
static_assert(std::string_view(VELT_PRIVACY_ADDRESS).empty() || velt_kit::link_address_allowed(VELT_PRIVACY_ADDRESS),
              "VELT_PRIVACY_ADDRESS must be an https address without spaces or quotes");

namespace velt_kit {

namespace {

constexpr IconId kCopyIcon = 79;
constexpr IconId kFolderIcon = 51;
constexpr IconId kNoticesIcon = 54;

// Rounds and clamps before the narrowing, since converting a float outside 0..255 to a byte is
// undefined. A half-way hover on the dark fact row gives 0.5 * 150 = 75.
std::uint8_t alpha_of(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

// Both the footer's measuring and its drawing ask this, so no room is reserved for a link that is
// left out.
bool link_shown(std::string_view address) { return !address.empty() && link_address_allowed(address); }

// Cuts the home directory off a path: "/home/user/data" gives "/data". A path outside the two
// prefixes, or one with nothing after the user's directory ("/home/user"), comes back whole. The
// caller tells the cases apart by length, because a shortened result is shorter than the input.
// The result is a view into `path`.
std::string_view abbreviate_home(std::string_view path) {
  const std::string_view prefix = path.starts_with("/home/") ? "/home/" : "/Users/";
  if (!path.starts_with(prefix)) return path;
  const std::string_view rest = path.substr(prefix.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return path;
  return rest.substr(slash);  // the caller puts "~" before it
}

struct FooterWidths {
  float links = 0.0f;
  float buttons = 0.0f;
};

// Estimates the two halves of the footer before anything is drawn, so `about_footer_ui` can choose
// between one row and two. The 18 per link covers the two 6-point gaps of `about_link_row_ui` and
// leaves 6 for the dot between them; change the spacing there and this sum must follow. The fonts
// must also match those the links are drawn with.
FooterWidths footer_widths(ui_core::Context& ctx, const AboutDialog& d, DialogTexts texts) {
  FooterWidths w;
  const FontId small{11.0f};
  w.links = text_width(ctx, texts[DialogText::rights_line], small);
  if (link_shown(about_privacy_address())) w.links += 18.0f + text_width(ctx, texts[DialogText::privacy_policy], small);
  if (link_shown(about_website_address())) w.links += 18.0f + text_width(ctx, texts[DialogText::website], small);
  const FontId label{12.0f};
  if (d.shortcuts) w.buttons = text_width(ctx, texts[DialogText::shortcuts], label) + 40.0f;
  // The 6-point gap counts only when the shortcuts button is there too. With label widths 60 and
  // 50, shortcuts give 100 and both give 100 + 6 + 50 + 40 = 196; notices alone give 90.
  if (d.notices) w.buttons = (w.buttons > 0.0f ? w.buttons + 6.0f : 0.0f) + text_width(ctx, texts[DialogText::notices], label) + 40.0f;
  return w;
}

// Centres the version badge and the detail text as one group. The row is laid out from the left,
// so the centring is done by hand with a leading space computed from the widths of both parts.
void about_version_line_ui(ui_core::Region& region, const Theme& theme, const AboutDialog& d, std::string_view detail) {
  ui_core::Context& ctx = region.context();
  const std::string v = std::string("v").append(d.version);
  const float w1 = text_width(ctx, v, FontId{11.0f});
  const float w2 = text_width(ctx, detail, FontId{11.5f});
  const Rect avail = region.available_rect();
  // `max(w1 + 16, 28)` repeats the width `dialog_badge_ui` gives a badge without icon or pulse,
  // and 8 is the space drawn after it; the three must change together. In 400 points with w1 34
  // and w2 150 the group is 50 + 8 + 150 = 208 wide and starts at 96. A group wider than the row
  // starts at 0.
  const float offset = std::max((avail.width() - (std::max(w1 + 16.0f, 28.0f) + 8.0f + w2)) * 0.5f, 0.0f);
  ui_core::Region row =
      region.child(ui_core::Layout::left_to_right(), Rect{avail.min, {avail.max.x, avail.min.y + 22.0f}});
  // With the automatic gap at zero the explicit spaces are the only ones, as the offset's sum
  // assumes.
  row.set_spacing({0.0f, row.spacing().y});
  // Snaps the offset to a multiple of 1/32 point: 96.01 becomes 96.
  dialog_space(row, std::round(offset * 32.0f) / 32.0f);
  dialog_badge_ui(row, theme, std::nullopt, v, Tone::Accent, 0.0f, false);
  dialog_space(row, 8.0f);
  dialog_text_ui(row, detail, FontId{11.5f}, theme.text_muted);
  // Takes the full width, whatever the group's own width, and the height that was really drawn.
  region.allocate_rect(Rect{avail.min, {avail.max.x, std::max(row.used_rect().max.y, avail.min.y)}});
}

// Stacks logo, name, version line and the optional texts in a centred column with no automatic
// vertical gap, so each `dialog_space` is the exact distance. True only in the pass in which the
// copy button has put the text on the clipboard.
bool about_header_ui(ui_core::Region& region, const Theme& theme, const AboutDialog& d, DialogTexts texts) {
  // Rebuilt in place every frame: the buffer keeps its capacity, so a steady frame allocates nothing.
  struct HeaderDetail {
    std::string text;
  };
  std::string& detail = region.context().scratch<HeaderDetail>().text;
  detail.assign(texts[DialogText::official_release]).append(" · ").append(about_platform_text());
  return region.scope(ui_core::Layout::centered(), [&](ui_core::Region& col) {
    col.set_spacing({col.spacing().x, 0.0f});
    dialog_space(col, 6.0f);
    tone_icon_ui(col, theme, d.logo, Tone::Accent, false, 66.0f, 0.0f);
    dialog_space(col, 14.0f);
    dialog_text_ui(col, d.display_name, FontId{22.0f, strong_font_family(col)}, theme.text);
    dialog_space(col, 8.0f);
    about_version_line_ui(col, theme, d, detail);
    // Tagline and description wrap 12 points short of the column on either side: a 480-point
    // column wraps at 456. The floor of 180 keeps a very narrow column from breaking the text into
    // slivers.
    const float wrap = std::max(col.available_rect().width() - 24.0f, 180.0f);
    if (!d.tagline.empty()) {
      dialog_space(col, 10.0f);
      dialog_text_ui(col, d.tagline, FontId{12.5f}, theme.text_muted, wrap);
    }
    if (d.description) {
      dialog_space(col, 8.0f);
      dialog_text_ui(col, *d.description, FontId{12.0f}, lerp_color(theme.text, theme.text_muted, 0.22f), wrap);
    }
    // This leaves the lambda, not the function; `scope` passes the lambda's value on as the
    // result.
    if (!d.copy_info) return false;
    dialog_space(col, 12.0f);
    // The info text is a temporary passed as a view. It lives until this full expression ends,
    // which covers the call, so the button must not keep the view for a later pass.
    return copy_info_button_ui(col, d.id.child("copy-info"), texts, texts[DialogText::copy_info],
                               about_info_text(d, texts));
  });
}

// One fact: label at the left, value against the right edge, both inset by 12. Space is allocated,
// the pointer sensed and the row described even when it is scrolled out of view; only the painting
// is skipped.
void about_fact_row_ui(ui_core::Region& region, const Theme& theme, ui_core::Id id, const AboutFact& fact) {
  ui_core::Context& ctx = region.context();
  const Rect r = region.allocate({std::max(region.available_rect().width(), 160.0f), 28.0f});
  const ui_core::Response resp = region.interact(r, id, ui_core::Sense::hover());
  const float t = hover_motion(ctx, id, resp.hovered);
  const FontId label_font{11.8f};
  const FontId value_font = fact.monospace ? FontId{11.5f, ui_core::FontFamily::monospace} : FontId{11.8f};
  const TextLayout label = layout_single_line(ctx, fact.label, label_font);
  const float kw = label->size.x;
  // The room left for the value once both insets, the label and a 14-point gap are taken. A
  // 400-point row with an 80-point label leaves 400 - 12 - 92 - 14 = 282; the value is elided
  // beyond that. At least 60 is granted even when the row has less.
  const float limit = std::max(r.max.x - 12.0f - (r.min.x + 12.0f + kw) - 14.0f, 60.0f);
  const ElidedText value = layout_elided(ctx, fact.value, value_font, limit);
  if (widget_visible(region, r)) {
    Painter p = region.painter();
    if (t > 0.005f) {
      const Rect fill{r.min + Vec2{4.0f, 1.0f}, r.max - Vec2{4.0f, 1.0f}};
      p.rect_filled(fill, Radii::same(6), color_at_alpha(theme.control, alpha_of(t * (theme.dark ? 150.0f : 130.0f))));
    }
    const float cy = r.center().y;
    paint_laid_out_text(p, label, {r.min.x + 12.0f, cy - label->size.y * 0.5f}, theme.text_muted);
    // Right-aligned: a 100-point value in a 400-point row starts at 288. When the 60-point floor
    // above made the value wider than its room, it starts 10 points after the label instead of
    // running over it.
    const float vx = std::max(r.min.x + 12.0f + kw + 10.0f, r.max.x - 12.0f - value.text->size.x);
    paint_laid_out_text(p, value.text, {vx, cy - value.text->size.y * 0.5f}, theme.text);
  }
  // The description takes the whole value, even where the painted one is elided.
  ctx.describe(id, ui_core::Role::label, fact.label, fact.value);
  if (value.elided) ui_core::hover_text(ctx, resp, fact.value);
}

void about_fact_separator_ui(ui_core::Region& region, const Theme& theme) {
  // Allocated before the visibility test, so the height of the list does not depend on what is
  // scrolled into view.
  const Rect r = region.allocate({region.available_rect().width(), 1.0f});
  if (!widget_visible(region, r)) return;
  const Color c = lerp_color(theme.border, theme.surface, theme.dark ? 0.42f : 0.35f);
  // In a row narrower than 24 points the two insets would cross; the `max` then leaves a line of
  // zero width instead of an inverted rectangle.
  const Rect line{{r.min.x + 12.0f, r.min.y}, {std::max(r.max.x - 12.0f, r.min.x + 12.0f), r.max.y}};
  region.painter().rect_filled(region.context().round_to_pixels(line), Radii{}, c);
}

// The location's label and path with the open-folder button beside them; true when the button was
// clicked. The row runs from right to left: the button is placed first and takes what it needs,
// and the text gets the rest.
bool about_location_row_ui(ui_core::Region& region, const Theme& theme, const AboutLocation& loc, ui_core::Id id,
                           DialogTexts texts) {
  ui_core::Context& ctx = region.context();
  const Vec2 at = region.cursor();
  const Rect avail = region.available_rect();
  // The row is as tall as the two text lines, the button centred beside them.
  const float lines_h = layout_single_line(ctx, loc.label, FontId{11.2f})->size.y + 2.0f +
                        layout_single_line(ctx, loc.path, FontId{11.3f})->size.y;
  ui_core::Region row = region.child(
      ui_core::Layout::right_to_left(),
      Rect{at + Vec2{12.0f, 6.0f}, {avail.max.x - 8.0f, at.y + 6.0f + std::max(lines_h, 24.0f)}}, id.child("location"));
  Button open = button_ghost(texts[DialogText::open_folder]);
  open.size = ControlSize::Small;
  open.leading_icon = kFolderIcon;
  const ui_core::Response b = button_ui(open, row);
  keyboard_activated(row, b);
  const std::string_view tail = abbreviate_home(loc.path);
  struct ShownPath {
    std::string text;
  };
  std::string& shown = ctx.scratch<ShownPath>().text;
  // Equal lengths mean `abbreviate_home` changed nothing. Otherwise "/data" (5 characters) is
  // written after a "~" into a buffer of 6, giving "~/data".
  if (tail.size() == loc.path.size()) {
    shown.assign(loc.path);
  } else {
    // Copied in place: GCC 12 at -O3 reports a false -Wrestrict for assign("~").append(tail).
    shown.resize(1 + tail.size());
    shown[0] = '~';
    std::copy(tail.begin(), tail.end(), shown.begin() + 1);
  }
  const Rect rest = row.available_rect();
  // The height of 10000 is only a bound that the two lines will not reach; the space really taken
  // is read back from `used_rect` below.
  ui_core::Region col =
      row.child(ui_core::Layout::top_down(), Rect{{rest.min.x, rest.min.y}, {rest.max.x, rest.min.y + 1e4f}});
  col.set_spacing({col.spacing().x, 2.0f});
  dialog_text_ui(col, loc.label, FontId{11.2f}, theme.text_muted);
  const ElidedText path = layout_elided(ctx, shown, FontId{11.3f}, std::max(rest.width(), 20.0f));
  const Rect pr = col.allocate(path.text->size);
  if (widget_visible(col, pr)) paint_laid_out_text(col.painter(), path.text, pr.min, theme.text);
  const ui_core::Response over = col.interact(pr, id.child("location-path"), ui_core::Sense::hover());
  // Set without asking whether the path was elided, because a path shortened with "~" also differs
  // from the real one.
  ui_core::hover_text(ctx, over, loc.path);
  // Reports the text column to the row, so that the row's used height on the next line covers the
  // text as well as the button.
  row.allocate_rect(col.used_rect());
  region.allocate_rect(Rect{at, {avail.max.x, row.used_rect().max.y + 6.0f}});
  return b.clicked;
}

// Draws the facts and the location in a rounded frame; true when the location's button was
// clicked. Without facts and location nothing is drawn and no space is taken.
bool about_facts_ui(ui_core::Region& region, const Theme& theme, const AboutDialog& d, DialogTexts texts) {
  if (d.facts.empty() && !d.location) return false;
  const Vec2 at = region.cursor();
  const float w = std::max(region.available_rect().width(), 180.0f);
  // The frame's fill has to lie under the rows, but its height is known only after they are drawn.
  // The slot keeps its place in the paint order now and is filled at the end; filling without it
  // would cover the rows.
  const ui_core::ShapeSlot slot = region.painter().reserve_slot();
  ui_core::Region inner = region.child(
      ui_core::Layout::top_down(), Rect{at + Vec2{0.0f, 4.0f}, {at.x + w, at.y + 4.0f + 1e5f}}, d.id.child("facts"));
  inner.set_spacing({inner.spacing().x, 0.0f});
  bool clicked = false;
  for (std::size_t i = 0; i < d.facts.size(); ++i) {
    if (i > 0) about_fact_separator_ui(inner, theme);
    // The index in the id keeps facts with equal labels apart. The hover state therefore belongs
    // to the position in the list, not to the fact.
    about_fact_row_ui(inner, theme, d.id.child("spec-fact", static_cast<std::int64_t>(i)), d.facts[i]);
  }
  if (d.location) {
    if (!d.facts.empty()) about_fact_separator_ui(inner, theme);
    clicked = about_location_row_ui(inner, theme, *d.location, d.id, texts);
  }
  // Adds 4 points of padding below the rows to match the 4 above them: rows from 104 to 190 in a
  // frame starting at 100 end it at 194.
  const Rect frame{at, {at.x + w, std::max(inner.used_rect().max.y, at.y + 4.0f) + 4.0f}};
  if (widget_visible(region, frame)) {
    region.painter().fill_slot(slot, [&](Painter& p) {
      p.rect_filled(frame, Radii::same(10), theme.dark ? theme.surface : theme.background);
    });
    region.painter().rect_stroke(frame, Radii::same(10), Stroke{1.0f, theme.border}, StrokeKind::inside);
  }
  region.allocate_rect(frame);
  return clicked;
}

// Each dot is drawn together with the link after it, so a missing link leaves no stray separator.
// The gap of 6 is part of the sum in `footer_widths`.
void about_link_row_ui(ui_core::Region& row, const Theme& theme, const AboutDialog& d, DialogTexts texts) {
  row.set_spacing({6.0f, row.spacing().y});
  dialog_text_ui(row, texts[DialogText::rights_line], FontId{11.0f}, theme.text_muted);
  if (link_shown(about_website_address())) {
    dialog_text_ui(row, "·", FontId{11.0f}, theme.text_muted);
    dialog_link_ui(row, theme, d.id.child("link-web"), texts[DialogText::website], about_website_address());
  }
  if (link_shown(about_privacy_address())) {
    dialog_text_ui(row, "·", FontId{11.0f}, theme.text_muted);
    dialog_link_ui(row, theme, d.id.child("link-priv"), texts[DialogText::privacy_policy], about_privacy_address());
  }
}

// Draws the buttons the dialog asks for and returns the one clicked. `notices_first` is for a row
// laid out from the right, where the first button drawn ends up rightmost. With it set there and
// unset in a row from the left, shortcuts stand left of notices in both layouts.
AboutOutcome about_footer_buttons_ui(ui_core::Region& row, const AboutDialog& d, DialogTexts texts,
                                     bool notices_first) {
  row.set_spacing({6.0f, row.spacing().y});
  AboutOutcome out = AboutOutcome::None;
  const auto one = [&](IconId icon, std::string_view label, AboutOutcome when) {
    Button b = button_ghost(label);
    b.size = ControlSize::Small;
    b.leading_icon = icon;
    const ui_core::Response r = button_ui(b, row);
    keyboard_activated(row, r);
    if (r.clicked) out = when;
  };
  const auto notices = [&] { if (d.notices) one(kNoticesIcon, texts[DialogText::notices], AboutOutcome::Notices); };
  const auto shortcuts = [&] {
    if (d.shortcuts) one(kit_icons::keyboard, texts[DialogText::shortcuts], AboutOutcome::Shortcuts);
  };
  if (notices_first) {
    notices();
    shortcuts();
  } else {
    shortcuts();
    notices();
  }
  return out;
}

// Puts links and buttons on one row when they fit, else the buttons on a second row under the
// links.
AboutOutcome about_footer_ui(ui_core::Region& footer, const Theme& theme, const AboutDialog& d, DialogTexts texts) {
  ui_core::Context& ctx = footer.context();
  const FooterWidths w = footer_widths(ctx, d, texts);
  const bool buttons = d.notices || d.shortcuts;
  const Rect avail = footer.available_rect();
  const float row_h = std::max(footer.interact_height(), 28.0f);
  // The 16 is the least gap between the two groups. Links of 230 and buttons of 196 need 442: a
  // 480-point footer keeps one row, a 420-point one takes two. Without buttons there is nothing to
  // separate, so one row is used at any width.
  if (!buttons || avail.width() >= w.links + w.buttons + 16.0f) {
    ui_core::Region row =
        footer.child(ui_core::Layout::left_to_right(), Rect{avail.min, {avail.max.x, avail.min.y + row_h}});
    about_link_row_ui(row, theme, d, texts);
    AboutOutcome out = AboutOutcome::None;
    if (buttons) {
      const Rect rest = row.available_rect();
      ui_core::Region right = row.child(ui_core::Layout::right_to_left(), rest);
      out = about_footer_buttons_ui(right, d, texts, true);
      // Hands the buttons' extent to the row, whose used height sizes the footer just below.
      row.allocate_rect(right.used_rect());
    }
    footer.allocate_rect(Rect{avail.min, {avail.max.x, std::max(row.used_rect().max.y, avail.min.y + row_h)}});
    return out;
  }
  footer.set_spacing({footer.spacing().x, 6.0f});
  const Rect first = Rect{avail.min, {avail.max.x, avail.min.y + row_h}};
  ui_core::Region links = footer.child(ui_core::Layout::left_to_right(), first);
  about_link_row_ui(links, theme, d, texts);
  footer.allocate_rect(Rect{first.min, {first.max.x, std::max(links.used_rect().max.y, first.max.y)}});
  // Read only after the links' row has been allocated, since that moves the cursor to where the
  // second row starts.
  const Vec2 at = footer.cursor();
  ui_core::Region row = footer.child(ui_core::Layout::left_to_right(), Rect{at, {avail.max.x, at.y + row_h}});
  const AboutOutcome out = about_footer_buttons_ui(row, d, texts, false);
  footer.allocate_rect(Rect{at, {avail.max.x, std::max(row.used_rect().max.y, at.y + row_h)}});
  return out;
}

}  // namespace

// The id is derived from the product id alone, so rebuilding the dialog on every pass finds the
// same stored state, while dialogs of different products keep theirs apart.
AboutDialog about_dialog_new(std::string_view product_id, std::string_view display_name, std::string_view version,
                             std::string_view tagline) {
  AboutDialog d;
  d.product_id = product_id;
  d.display_name = display_name;
  d.version = version;
  d.tagline = tagline;
  d.id = ui_core::Id::global("velt-kit-dialogs-about").child(product_id);
  return d;
}

// An empty text leaves the description as it was, so the header adds no blank gap for it.
AboutDialog about_dialog_description(AboutDialog d, std::string_view text) {
  if (!text.empty()) d.description = text;
  return d;
}

// A width that is infinite or not a number is ignored and the old one kept; 300 becomes 320.
AboutDialog about_dialog_width(AboutDialog d, float width) {
  if (std::isfinite(width)) d.width = std::max(width, 320.0f);
  return d;
}

// Chosen by the compiler's target macros, so it names the platform the program was built for, not
// one detected at run time.
std::string_view about_platform_text() {
#if defined(__linux__) && defined(__x86_64__)
  return "Linux · x86_64";
#elif defined(__linux__) && defined(__aarch64__)
  return "Linux · aarch64";
#elif defined(__linux__)
  return "Linux";
#else
  return "Unknown";
#endif
}

// The plain text for the clipboard: name and version on the first line, then "label: value" lines
// for build, platform, each fact and the location with its full path. White space at both ends is
// trimmed, including the last line break.
std::string about_info_text(const AboutDialog& d, DialogTexts texts) {
  std::string out;
  const auto line = [&](std::string_view label, std::string_view value) {
    out.append(label).append(": ").append(value).push_back('\n');
  };
  out.append(d.display_name).append(" v").append(d.version).push_back('\n');
  line(texts[DialogText::build], texts[DialogText::official_release]);
  line(texts[DialogText::platform], about_platform_text());
  for (const AboutFact& f : d.facts) line(f.label, f.value);
  if (d.location) line(d.location->label, d.location->path);
  const auto space = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
  const auto first = std::find_if_not(out.begin(), out.end(), space);
  // The `base()` of a reverse iterator points one past the element found, which makes it the end
  // of the range to keep. For nothing but white space `first` would be the end and `last` the
  // beginning, hence the comparison before the copy.
  const auto last = std::find_if_not(out.rbegin(), out.rend(), space).base();
  return first < last ? std::string(first, last) : std::string();
}

// A small pill with an optional pulsing dot and icon before the text. The caller supplies the
// phase; nothing here advances it.
ui_core::Response dialog_badge_ui(ui_core::Region& region, const Theme& theme, std::optional<IconId> icon,
                                  std::string_view text, Tone tone, float phase, bool pulse) {
  ui_core::Context& ctx = region.context();
  Color c = theme.text_muted;
  switch (tone) {
    case Tone::Neutral: c = theme.text_muted; break;
    case Tone::Accent: c = theme.accent_strong; break;
    case Tone::Success: c = theme.success; break;
    case Tone::Warning: c = theme.warning; break;
    case Tone::Danger: c = theme.danger; break;
  }
  const Color fill = lerp_color(theme.surface, c, theme.dark ? 0.15f : 0.09f);
  const Color edge = color_at_alpha(c, theme.dark ? 62 : 46);
  const TextLayout label = layout_single_line(ctx, text, FontId{11.0f});
  // Must match the steps of `x` below: 8 at either side, 13 for the dot (8 + 13 + 8 = 29), 16 for
  // the icon and its gap. A 40-point label with both needs 40 + 16 + 29 = 85.
  const float w = std::max(label->size.x + (icon ? 16.0f : 0.0f) + (pulse ? 29.0f : 16.0f), 28.0f);
  const Rect r = region.allocate({w, 22.0f});
  // The id is made from the position in eighths of a point, so badges at different places in one
  // region stay apart without the caller naming them. A badge that moves gets another id.
  const ui_core::Response resp =
      region.interact(r,
                      region.id().child("dk-badge", static_cast<std::int64_t>(r.min.x * 8.0f) ^
                                                        (static_cast<std::int64_t>(r.min.y * 8.0f) << 24)),
                      ui_core::Sense::hover());
  if (!widget_visible(region, r)) return resp;
  Painter p = region.painter();
  p.rect_filled(r, Radii::same(5), fill);
  p.rect_stroke(r, Radii::same(5), Stroke{1.0f, edge}, StrokeKind::inside);
  float x = r.min.x + 8.0f;
  const float cy = r.center().y;
  if (pulse) {
    const float ph = std::isfinite(phase) ? phase : 0.0f;
    // A cosine wave: 0 at phase 0, 1 at 0.5 and 0 again at 1, so a phase that wraps around shows
    // no jump. The halo's radius swings between 3.0 and 4.4 and its alpha between 37 and about 84.
    const float s = 0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * ph);
    const float halo_alpha = std::clamp(std::trunc((0.55f * s + 0.45f) * 84.0f), 0.0f, 255.0f);
    p.circle_filled({x + 3.5f, cy}, 3.0f + 1.4f * s, color_at_alpha(c, static_cast<std::uint8_t>(halo_alpha)));
    p.circle_filled({x + 3.5f, cy}, 2.3f, c);
    x += 13.0f;
  }
  if (icon) {
    paint_icon(*icon, p, Rect{{x, cy - 6.0f}, {x + 12.0f, cy + 6.0f}}, c);
    x += 16.0f;
  }
  paint_laid_out_text(p, label, {x, cy - label->size.y * 0.5f}, theme.text);
  return resp;
}

ui_core::Response dialog_link_ui(ui_core::Region& region, const Theme& theme, ui_core::Id id, std::string_view label,
                                 std::string_view target) {
  ui_core::Context& ctx = region.context();
  const TextLayout text = layout_single_line(ctx, label, FontId{11.0f});
  const Rect r = region.allocate({text->size.x, std::max(text->size.y, 18.0f)});
  const ui_core::Response resp = region.interact(r, id, ui_core::Sense::clicks());
  if (resp.hovered) ctx.set_cursor_icon(ui_core::CursorIcon::pointing_hand);
  // Keyboard focus counts as hovering, so a link reached by key shows the same colour and
  // underline.
  const float t = hover_motion(ctx, id, resp.hovered || resp.has_focus);
  const Color colour = lerp_color(theme.text_muted, theme.accent_strong, t);
  if (widget_visible(region, r)) {
    Painter p = region.painter();
    const float top = r.center().y - text->size.y * 0.5f;
    paint_laid_out_text(p, text, {r.min.x, top}, colour);
    if (t > 0.05f) {
      const float y = top + text->size.y;
      p.line({r.min.x, y}, {r.max.x, y}, Stroke{1.0f, color_at_alpha(colour, alpha_of(t * 175.0f))});
    }
  }
  keyboard_activated(region, resp);
  // The frame's output carries the request (the kept pass's only) and its shell opens it.
  if (resp.clicked && link_address_allowed(target)) ctx.open_url(target);
  ctx.describe(id, ui_core::Role::link, label, target);
  return resp;
}

// A button that copies `text` and for a while shows a check mark, the copied label and a spreading
// ring. True only in the pass in which the copy succeeded.
bool copy_info_button_ui(ui_core::Region& region, ui_core::Id id, DialogTexts texts, std::string_view label,
                         std::string_view text) {
  ui_core::Context& ctx = region.context();
  const Theme theme = theme_for_ui(region);
  const bool active = copy_feedback_active(ctx, id);
  Button b = button_ghost(active ? texts[DialogText::copied] : label);
  b.size = ControlSize::Small;
  b.leading_icon = active ? kit_icons::check : kCopyIcon;
  b.selected = active;
  // The button's id is the copy id itself (its response and feedback share it).
  ui_core::Region scope = region.child(region.layout(), std::nullopt, id);
  const ui_core::Response r = button_ui(b, scope);
  region.allocate_rect(scope.used_rect());
  if (const auto pulse = copy_feedback_pulse(ctx, id); pulse && widget_visible(region, r.rect)) {
    // Eases out: the ring spreads fast and then slows while it fades. At pulse 0.5, `eased` is 1 -
    // 0.25 = 0.75, so the ring stands 7.5 points outside the button with alpha 0.25 * 140 = 35.
    const float e = 1.0f - *pulse;
    const float eased = 1.0f - e * e;
    const std::uint8_t a = alpha_of((1.0f - eased) * 140.0f);
    const Rect ring{r.rect.min - Vec2{10.0f * eased, 10.0f * eased}, r.rect.max + Vec2{10.0f * eased, 10.0f * eased}};
    region.painter().rect_stroke(ring, Radii::same(8), Stroke{1.5f, color_at_alpha(theme.success, a)}, StrokeKind::outside);
  }
  keyboard_activated(scope, r);
  if (!r.clicked) return false;
  ctx.set_clipboard_text(text);
  // Only a clipboard that holds the text now counts as a copy.
  if (ctx.clipboard_text() != text) return false;
  // The button of this pass was already drawn from `active`, read at the top, so the copied label
  // shows from the next pass on.
  start_copy_feedback(ctx, id);
  return true;
}

// Shows the sheet for one pass and returns the user's choice, or `None`.
AboutOutcome show_about_dialog(const AboutDialog& d, ui_core::Context& ctx) {
  const DialogTexts texts = active_kit_texts(ctx);
  // A copy: the sheet runs the body and footer, which may install another theme.
  const Theme theme = theme_for_ctx(ctx);
  DialogSheet sheet;
  sheet.header = SheetHeader::none(true);
  sheet.id = d.id;
  sheet.close_hint = texts[DialogText::close];
  // A second guard for a `width` set on the dialog directly instead of through
  // `about_dialog_width`: below 240 is raised, and one that is not finite becomes 520.
  sheet.width = std::isfinite(d.width) ? std::max(d.width, 240.0f) : 520.0f;
  // The callbacks below write these by reference. If the sheet does not run one of them, its
  // defaults mean that nothing was chosen.
  bool copied = false, location = false;
  AboutOutcome footer_outcome = AboutOutcome::None;
  const SheetOutcome shown = show_dialog_sheet(
      sheet, ctx,
      [&](ui_core::Region& body, const SheetMotion&) {
        body.scope(ui_core::Layout::top_down(), [&](ui_core::Region& col) {
          copied = about_header_ui(col, theme, d, texts);
          dialog_space(col, 14.0f);
          location = about_facts_ui(col, theme, d, texts);
          if (d.note) {
            dialog_space(col, 14.0f);
            dialog_separator_ui(col, theme);
            dialog_space(col, 12.0f);
            dialog_text_ui(col, *d.note, FontId{11.5f}, theme.text_muted, col.available_rect().width());
          }
        });
      },
      [&](ui_core::Region& footer) { footer_outcome = about_footer_ui(footer, theme, d, texts); });
  AboutOutcome outcome = AboutOutcome::None;
  // Only one outcome can be returned, so the order is a priority. Dismissal comes last: a button
  // clicked in the pass that also closes the sheet still counts.
  if (copied) outcome = AboutOutcome::InfoCopied;
  else if (location) outcome = AboutOutcome::OpenLocation;
  else if (footer_outcome != AboutOutcome::None) outcome = footer_outcome;
  else if (shown.dismissed) outcome = AboutOutcome::Closed;
  return latch_outcome(ctx, d.id.child("decision"), AboutOutcome::None, outcome);
}

std::string_view about_website_address() { return VELT_WEBSITE_ADDRESS; }
std::string_view about_privacy_address() { return VELT_PRIVACY_ADDRESS; }

// Opens the address at once, unlike `dialog_link_ui`, which leaves a request with the context.
// False both for an address that is not allowed and for a failed opening.
bool open_link_address(std::string_view address) {
  if (!link_address_allowed(address)) return false;
  return project_core::open_web_address(address).has_value();
}

}  // namespace velt_kit

#undef VELT_WEBSITE_ADDRESS
#undef VELT_PRIVACY_ADDRESS
