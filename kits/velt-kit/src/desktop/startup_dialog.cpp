/*
 * Draws a start-up dialog with a title block, action cards, a list of recent paths and a footer,
 * and turns the user's choice into one StartupOutcome. The startup_dialog functions build the
 * description by value. show_startup_dialog then hands a body and a footer callback to
 * show_dialog_sheet. Each section reports its own click through locals that the callbacks capture
 * by reference, and once the sheet call returns these are ranked into a single outcome. The path
 * helpers near the end split, shorten and classify the recent entries for display, while the
 * outcome carries the entry as it was given.
 */
#include "velt-kit/desktop/startup_dialog.hpp"

#include <algorithm>
#include <cmath>

#include "ui-core/area.hpp"
#include "ui-core/utf8.hpp"
#include "velt-kit/about/about_dialog.hpp"
#include "velt-kit/texts/texts.hpp"
#include "velt-kit/theme/kit_state.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/dialog_sheet.hpp"
#include "velt-kit/widgets/motion.hpp"

namespace velt_kit {

namespace {

using Kind = StartupOutcome::Kind;

constexpr IconId kChevronIcon = 10;
constexpr IconId kPlayIcon = 104;

// Rounds and clamps before the cast, because converting a float outside 0 to 255 to an 8-bit
// integer is undefined in C++. For example, 190 * 0.5 gives 95.
std::uint8_t alpha_of(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

// The rectangle is first pulled in by 0.75, and the stroke then lies inside it, so the 1.5 wide
// ring covers the band from 0.75 to 2.25 within r and never spills onto a neighbour.
void focus_ring(Painter p, Rect r, std::uint8_t radius, Color accent) {
  p.rect_stroke(Rect{r.min + Vec2{0.75f, 0.75f}, r.max - Vec2{0.75f, 0.75f}}, Radii::same(radius), Stroke{1.5f, accent},
                StrokeKind::inside);
}

// Space, interaction and the accessible description are handled before the visibility test, so a
// card that is scrolled out of view still keeps its place in the layout; only the painting is
// skipped.
bool startup_action_card_ui(ui_core::Region& region, const Theme& theme, ui_core::Id id, const StartupAction& a,
                            float width) {
  ui_core::Context& ctx = region.context();
  const Rect r = region.allocate({width, 56.0f});
  const ui_core::Response resp = region.interact(r, id, ui_core::Sense::clicks());
  ctx.describe(id, ui_core::Role::button, a.label);
  if (resp.hovered) ctx.set_cursor_icon(ui_core::CursorIcon::pointing_hand);
  // Keyboard focus drives the same blend as the pointer, so a focused card looks hovered as well
  // as getting its ring. The factor t feeds the colours below and the chevron's position.
  const float t = hover_motion(ctx, id, resp.hovered || resp.has_focus);
  if (widget_visible(region, r)) {
    Painter p = region.painter();
    const bool dark = theme.dark;
    Color fill = lerp_color(dark ? theme.surface : theme.background, theme.control, (dark ? 0.85f : 0.75f) * t);
    // Applied after the hover blend, so a pressed card shifts 22% towards the border colour from
    // whatever fill it had reached.
    if (resp.held) fill = lerp_color(fill, theme.border, 0.22f);
    Color border, tile, tile_border, icon, chevron;
    // A primary card starts from a stronger state and uses the accent colour: its border blend
    // runs from 0.24 at t = 0 to 0.66 at t = 1, against 0.14 to 0.42 for an ordinary card.
    if (a.primary) {
      border = lerp_color(theme.border, theme.accent, 0.42f * t + 0.24f);
      tile = theme.accent;
      tile_border = Color::transparent();
      icon = theme.on_accent;
      chevron = lerp_color(theme.text_muted, theme.text, 0.65f * t + 0.35f);
    } else {
      border = lerp_color(theme.border, theme.text_muted, 0.28f * t + 0.14f);
      tile = dark ? lerp_color(theme.surface_raised, theme.control, 0.35f * t + 0.45f) : theme.surface;
      tile_border = theme.border;
      icon = lerp_color(theme.text_muted, theme.text, 0.58f * t + 0.42f);
      chevron = lerp_color(theme.text_muted, theme.text, t);
    }
    p.rect_filled(r, Radii::same(9), fill);
    p.rect_stroke(r, Radii::same(9), Stroke{1.0f, border}, StrokeKind::inside);
    // The inset of 9 at both ends equals the corner radius, which keeps this line on the straight
    // part of the top edge, just below the border.
    p.line({r.min.x + 9.0f, r.min.y + 1.0f}, {r.max.x - 9.0f, r.min.y + 1.0f},
           Stroke{1.0f, dark ? Color{14, 14, 14, 14} : Color{170, 170, 170, 170}});
    const float cy = r.center().y;
    const Rect tile_rect{{r.min.x + 12.0f, cy - 16.0f}, {r.min.x + 44.0f, cy + 16.0f}};
    p.rect_filled(tile_rect, Radii::same(7), tile);
    if (tile_border.a != 0) p.rect_stroke(tile_rect, Radii::same(7), Stroke{1.0f, tile_border}, StrokeKind::inside);
    const Vec2 tc = tile_rect.center();
    paint_icon(a.icon, p, Rect{tc - Vec2{7.75f, 7.75f}, tc + Vec2{7.75f, 7.75f}}, icon);
    const float x = tile_rect.max.x + 11.0f;
    // The 32 held back at the right is the chevron's room. On a card 245 wide the text starts at
    // 55, leaving 245 - 32 - 55 = 158; the minimum of 40 keeps the limit positive on very narrow
    // cards.
    const float limit = std::max(r.max.x - 32.0f - x, 40.0f);
    const ElidedText label = layout_elided(ctx, a.label, FontId{13.0f}, limit);
    if (a.description) {
      const ElidedText desc = layout_elided(ctx, *a.description, FontId{11.0f}, limit);
      // Centres label and description as one block with a gap of 2. With heights 16 and 14 the
      // block is 32 tall, so the label starts 16 above the centre and the description 2 below it.
      const float top = cy - (label.text->size.y + 2.0f + desc.text->size.y) * 0.5f;
      paint_laid_out_text(p, label.text, {x, top}, theme.text);
      paint_laid_out_text(p, desc.text, {x, top + label.text->size.y + 2.0f}, theme.text_muted);
    } else {
      paint_laid_out_text(p, label.text, {x, cy - label.text->size.y * 0.5f}, theme.text);
    }
    // The chevron slides 3 to the right as t goes from 0 to 1. Its right edge then ends 8 short of
    // the card's edge.
    const Vec2 cc{r.max.x - 18.0f + 3.0f * t, cy};
    paint_icon(kChevronIcon, p, Rect{cc - Vec2{7.0f, 7.0f}, cc + Vec2{7.0f, 7.0f}}, chevron);
    if (resp.has_focus) focus_ring(p, r, 9, theme.accent);
  }
  keyboard_activated(region, resp);
  return resp.clicked;
}

// Returns the key of the clicked action as a view, or nothing. Should two cards report a click in
// the same pass, the later one overwrites the earlier.
std::optional<std::string_view> startup_stage_ui(ui_core::Region& region, const Theme& theme, const StartupDialog& d) {
  const float avail = region.available_rect().width();
  // Takes off the icon's 50, the 14 gap and a further 32, so 500 available leaves 404 for the text
  // column; it never drops below 160.
  const float w = std::max(avail - 50.0f - 14.0f - 32.0f, 160.0f);
  region.scope(ui_core::Layout::left_to_right(ui_core::Align::min), [&](ui_core::Region& row) {
    row.set_spacing({14.0f, row.spacing().y});
    tone_icon_ui(row, theme, d.logo, Tone::Accent, false, 50.0f, 0.0f);
    const Vec2 at = row.cursor();
    // The column is a child region with a practically unlimited height, because the height of the
    // wrapped text is not known until it has been laid out.
    ui_core::Region col = row.child(ui_core::Layout::top_down(), Rect{at, {at.x + w, at.y + 1e4f}});
    col.set_spacing({col.spacing().x, 4.0f});
    col.horizontal([&](ui_core::Region& title_row) {
      title_row.set_spacing({8.0f, 4.0f});
      dialog_text_ui(title_row, d.title, FontId{19.5f}, theme.text);
      if (d.version)
        dialog_badge_ui(title_row, theme, std::nullopt, std::string("v").append(*d.version), Tone::Neutral, 0.0f,
                        false);
    });
    if (!d.subtitle.empty()) dialog_text_ui(col, d.subtitle, FontId{12.5f}, theme.text_muted, w);
    // Reports the column's real extent back to the row, since the child was placed by hand.
    // Without this step the content that follows would not be moved below a tall title block.
    row.allocate_rect(Rect{at, {at.x + w, std::max(col.used_rect().max.y, at.y)}});
  });
  if (d.hint) {
    dialog_space(region, 10.0f);
    dialog_text_ui(region, *d.hint, FontId{12.0f}, theme.text_muted, std::max(avail, 1.0f));
  }
  if (d.actions.empty()) return std::nullopt;
  dialog_space(region, 14.0f);
  const float w2 = std::max(avail, 200.0f);
  std::optional<std::string_view> clicked;
  // Ids come from the position in d.actions, so a card's interaction state belongs to its slot and
  // not to its key.
  const auto card = [&](ui_core::Region& r, std::size_t i, float width) {
    if (startup_action_card_ui(r, theme, d.id.child("action", static_cast<std::int64_t>(i)), d.actions[i], width))
      clicked = d.actions[i].key;
  };
  if (d.actions.size() == 1) {
    card(region, 0, w2);
    return clicked;
  }
  // Two columns share the width around a gap of 10: 500 gives 245 each. Flooring keeps the pair
  // from exceeding the width through a fraction, and 120 is the smallest column.
  const float c = std::max(std::floor((w2 - 10.0f) * 0.5f), 120.0f);
  region.scope(ui_core::Layout::top_down(), [&](ui_core::Region& grid) {
    grid.set_spacing({grid.spacing().x, 10.0f});
    for (std::size_t i = 0; i < d.actions.size(); i += 2) {
      grid.scope(ui_core::Layout::left_to_right(ui_core::Align::min), [&](ui_core::Region& pair) {
        pair.set_spacing({10.0f, pair.spacing().y});
        card(pair, i, c);
        // With an odd number of actions the last row holds one card, which keeps the column width
        // instead of stretching.
        if (i + 1 < d.actions.size()) card(pair, i + 1, c);
      });
    }
  });
  return clicked;
}

// "…" and the longest tail of `text` that fits `room`, found by halving the kept length.
TextLayout shorten_at_start(ui_core::Context& ctx, std::string_view text, FontId font, float room) {
  // Works on code points, so a cut cannot land inside a multi-byte UTF-8 sequence.
  const std::vector<char32_t> cps = ui_core::decode_utf8(text);
  const auto tail = [&](std::size_t n) {
    std::string s = "\u2026";
    for (std::size_t i = cps.size() - n; i < cps.size(); ++i) ui_core::append_utf8(s, cps[i]);
    return s;
  };
  // The bare ellipsis is the result for zero kept characters, and it is returned even when it is
  // itself wider than the room.
  TextLayout best = layout_single_line(ctx, "\u2026", font);
  std::size_t lo = 0, hi = cps.size();
  while (lo < hi) {
    // Throughout, best is the layout for lo kept characters, and lengths above hi are ruled out.
    // Rounding up matters: with lo = 4 and hi = 5, rounding down would try 4 forever. If 5 of 8
    // characters fit, the probes are 4, 6 and 5.
    const std::size_t mid = (lo + hi + 1) / 2;
    TextLayout t = layout_single_line(ctx, tail(mid), font);
    if (t->size.x <= room + 0.5f) {
      best = std::move(t);
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return best;
}

bool recent_row_ui(ui_core::Region& region, const Theme& theme, ui_core::Id id, std::string_view path) {
  ui_core::Context& ctx = region.context();
  const Rect r = region.allocate({std::max(region.available_rect().width(), 180.0f), 34.0f});
  const ui_core::Response resp = region.interact(r, id, ui_core::Sense::clicks());
  const RecentPathParts parts = split_recent_path(path);
  const std::string name = ui_core::valid_utf8(parts.name);
  ctx.describe(id, ui_core::Role::button, name);
  if (resp.hovered) ctx.set_cursor_icon(ui_core::CursorIcon::pointing_hand);
  const float t = hover_motion(ctx, id, resp.hovered || resp.has_focus);
  if (widget_visible(region, r)) {
    Painter p = region.painter();
    const bool dark = theme.dark;
    if (t > 0.005f) {
      const std::uint8_t a = alpha_of((dark ? 220.0f : 190.0f) * t);
      p.rect_filled(Rect{r.min + Vec2{0.0f, 1.0f}, r.max - Vec2{0.0f, 1.0f}}, Radii::same(5), color_at_alpha(theme.control, a));
    }
    const float cy = r.center().y;
    const Vec2 ic{r.min.x + 16.0f, cy};
    paint_icon(file_type_icon(path), p, Rect{ic - Vec2{7.5f, 7.5f}, ic + Vec2{7.5f, 7.5f}},
               lerp_color(theme.text_muted, theme.accent_strong, t));
    const float x = r.min.x + 34.0f;
    const float right = r.max.x - 10.0f;
    const float room = std::max(right - x, 60.0f);
    // The name may take 62% of the room, but at least 120 and never more than there is. A room of
    // 400 gives 248, 150 gives 120, and 100 gives 100. Without a folder the name gets it all.
    const float name_limit = parts.folder ? std::min(room, std::max(room * 0.62f, 120.0f)) : room;
    const ElidedText shown = layout_elided(ctx, name, FontId{12.5f}, name_limit);
    paint_laid_out_text(p, shown.text, {x, cy - shown.text->size.y * 0.5f}, theme.text);
    if (parts.folder) {
      // Measured from the name's actual width, so a short name leaves the folder more space. Below
      // 48 the folder is left out entirely.
      const float room2 = right - (x + shown.text->size.x + 14.0f);
      if (room2 >= 48.0f) {
        const std::string label = ui_core::valid_utf8(recent_dir_label(*parts.folder));
        const FontId mono{11.0f, ui_core::FontFamily::monospace};
        TextLayout folder = layout_single_line(ctx, label, mono);
        // The folder loses its beginning, not its end, so the directories nearest the file stay
        // readable. The half-unit tolerance matches the one in shorten_at_start.
        if (folder->size.x > room2 + 0.5f) folder = shorten_at_start(ctx, label, mono, room2);
        paint_laid_out_text(p, folder, {right - folder->size.x, cy - folder->size.y * 0.5f}, theme.text_muted);
      }
    }
    if (resp.has_focus) focus_ring(p, r, 5, theme.accent);
  }
  keyboard_activated(region, resp);
  // Gives the full path, since the row may have elided the name and shortened or dropped the
  // folder.
  ui_core::hover_text(ctx, resp, ui_core::valid_utf8(path));
  return resp.clicked;
}

void row_separator(ui_core::Region& region, Color color) {
  const Rect r = region.allocate({std::max(region.available_rect().width(), 1.0f), 1.0f});
  if (widget_visible(region, r)) region.painter().rect_filled(r, Radii{}, color);
}

StartupOutcome recent_section_ui(ui_core::Region& region, const Theme& theme, const StartupDialog& d,
                                 DialogTexts texts) {
  StartupOutcome out;
  region.horizontal([&](ui_core::Region& row) {
    dialog_text_ui(row, texts[DialogText::recent], FontId{10.5f}, theme.text_muted);
    if (d.clearable) {
      // The button is laid out from the right edge of whatever the heading left over, and its used
      // area is then reported back to the row.
      ui_core::Region right = row.child(ui_core::Layout::right_to_left(ui_core::Align::center), row.available_rect());
      Button clear = button_ghost(texts[DialogText::recent_clear]);
      clear.size = ControlSize::Small;
      const ui_core::Response b = button_ui(clear, right);
      keyboard_activated(right, b);
      row.allocate_rect(right.used_rect());
      if (b.clicked) out.kind = Kind::ClearRecent;
    }
  });
  dialog_space(region, 6.0f);
  region.scope(ui_core::Layout::top_down(), [&](ui_core::Region& list) {
    // Rows touch each other, so the one-unit separators are the only space between them.
    list.set_spacing({list.spacing().x, 0.0f});
    const Color between = lerp_color(theme.border, theme.surface_raised, theme.dark ? 0.48f : 0.42f);
    dialog_separator_ui(list, theme);
    for (std::size_t i = 0; i < d.recent.size(); ++i) {
      if (i > 0) row_separator(list, between);
      // The row call must stay on the left of the &&, because it also draws the row. The test on
      // the right lets the first choice stand, so a click on the clear button is not replaced by a
      // row.
      if (recent_row_ui(list, theme, d.id.child("recent", static_cast<std::int64_t>(i)), d.recent[i]) &&
          out.kind == Kind::None)
        out = StartupOutcome{Kind::OpenRecent, d.recent[i]};
    }
    dialog_separator_ui(list, theme);
  });
  return out;
}

Kind startup_footer_ui(ui_core::Region& footer, const StartupDialog& d, DialogTexts texts) {
  Kind out = Kind::None;
  const Rect avail = footer.available_rect();
  const float row_h = std::max(footer.interact_height(), 28.0f);
  // Layout runs from the right, so the close button, added first, sits at the far right and the
  // demo button to its left.
  ui_core::Region row = footer.child(ui_core::Layout::right_to_left(ui_core::Align::center),
                                     Rect{avail.min, {avail.max.x, avail.min.y + row_h}});
  row.set_spacing({8.0f, row.spacing().y});
  Button close = button_ghost(d.close_label ? *d.close_label : texts[DialogText::start_blank]);
  close.size = ControlSize::Medium;
  const ui_core::Response c = button_ui(close, row);
  keyboard_activated(row, c);
  if (c.clicked) out = Kind::Close;
  if (d.demo_label) {
    // A demo label that is present but empty still shows the button, with the standard text; only
    // an absent label hides it.
    Button demo = button_secondary(d.demo_label->empty() ? texts[DialogText::try_demo] : *d.demo_label);
    demo.size = ControlSize::Medium;
    demo.leading_icon = kPlayIcon;
    const ui_core::Response r = button_ui(demo, row);
    keyboard_activated(row, r);
    if (r.clicked) out = Kind::Demo;
  }
  footer.allocate_rect(Rect{avail.min, {avail.max.x, std::max(row.used_rect().max.y, avail.min.y + row_h)}});
  return out;
}

}  // namespace

StartupDialog startup_dialog(std::string_view id, std::string_view title) {
  StartupDialog d;
  d.id = ui_core::Id::global(id);
  d.title = title;
  return d;
}

// An empty version leaves the field as it was, so callers can pass an optional string straight
// through. The dialog is taken and returned by value, so the result must be used; the hint and
// close label functions work the same way.
StartupDialog startup_dialog_version(StartupDialog d, std::string_view version) {
  if (!version.empty()) d.version = version;
  return d;
}

StartupDialog startup_dialog_hint(StartupDialog d, std::string_view hint) {
  if (!hint.empty()) d.hint = hint;
  return d;
}

StartupDialog startup_dialog_close_label(StartupDialog d, std::string_view label) {
  if (!label.empty()) d.close_label = label;
  return d;
}

// Unlike its siblings, stores an empty label too, because startup_footer_ui reads that as a
// request for the standard demo text.
StartupDialog startup_dialog_demo_label(StartupDialog d, std::string_view label) {
  d.demo_label = label;
  return d;
}

IconId file_type_icon(std::string_view path) {
  const auto ends_with = [&](std::string_view suffix) {
    if (path.size() < suffix.size()) return false;
    const std::string_view end = path.substr(path.size() - suffix.size());
    // Only the path's characters are lowered, and only ASCII ones, so the suffixes listed below
    // must be written in lower case. "Take.WAV" matches ".wav" and yields 57.
    return std::equal(end.begin(), end.end(), suffix.begin(), [](char a, char b) {
      return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
  };
  const auto any = [&](std::initializer_list<std::string_view> suffixes) {
    return std::any_of(suffixes.begin(), suffixes.end(), ends_with);
  };
  if (any({".wav", ".mp3", ".flac", ".m4a", ".ogg", ".aiff"})) return 57;
  if (any({".mid", ".midi", ".mxl", ".musicxml"})) return 115;
  if (any({".json"})) return 56;
  if (any({".pdf", ".md", ".txt"})) return 54;
  return 197;
}

// Trailing separators of either style are ignored: "/a/b/" gives name "b" and folder "/a". A path
// with no separator, or made of nothing else, comes back whole as the name with no folder.
RecentPathParts split_recent_path(std::string_view path) {
  std::string_view trimmed = path;
  while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.remove_suffix(1);
  const auto sep = trimmed.find_last_of("/\\");
  if (trimmed.empty() || sep == std::string_view::npos) return {path, std::nullopt};
  // Here the folder would be an empty string, so the root is named explicitly: "/song.mid" gives
  // "song.mid" and "/".
  if (sep == 0) return {trimmed.substr(1), std::string_view("/")};
  return {trimmed.substr(sep + 1), trimmed.substr(0, sep)};
}

// Replaces a home directory prefix with a tilde: "/home/u/music" becomes "~/music", and "/home/u"
// becomes "~". The account name is not compared with the current user, and other folders are
// returned unchanged.
std::string recent_dir_label(std::string_view folder) {
  std::string_view rest;
  if (folder.starts_with("/home/")) rest = folder.substr(6);
  else if (folder.starts_with("/Users/")) rest = folder.substr(7);
  else return std::string(folder);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return "~";
  return std::string("~").append(rest.substr(slash));
}

StartupOutcome show_startup_dialog(const StartupDialog& d, ui_core::Context& ctx) {
  const DialogTexts texts = active_kit_texts(ctx);
  // A copy: the sheet runs the body and footer, which may install another theme.
  const Theme theme = theme_for_ctx(ctx);
  DialogSheet sheet;
  sheet.header = SheetHeader::none(true);
  sheet.id = d.id;
  sheet.close_hint = texts[DialogText::close];
  // The finite check comes first because std::max would pass a NaN or positive infinity through;
  // those fall back to 520, and finite widths are raised to at least 240.
  sheet.width = std::isfinite(d.width) ? std::max(d.width, 240.0f) : 520.0f;
  sheet.instant = true;
  std::optional<std::string_view> action;
  StartupOutcome recent;
  Kind footer = Kind::None;
  const SheetOutcome shown = show_dialog_sheet(
      sheet, ctx,
      [&](ui_core::Region& body, const SheetMotion&) {
        action = startup_stage_ui(body, theme, d);
        if (!d.recent.empty()) {
          dialog_space(body, 16.0f);
          recent = recent_section_ui(body, theme, d, texts);
        }
      },
      [&](ui_core::Region& f) { footer = startup_footer_ui(f, d, texts); });
  StartupOutcome outcome;
  // Only one result is reported, in the order action, recent list, footer, dismissal. A demo click
  // on a sheet that is also dismissed therefore counts as Demo, while dismissal alone is reported
  // just like the close button.
  if (action) outcome = {Kind::Action, std::string(*action)};
  else if (recent.kind != Kind::None) outcome = std::move(recent);
  else if (footer != Kind::None) outcome = {footer, {}};
  else if (shown.dismissed) outcome = {Kind::Close, {}};
  return latch_outcome(ctx, d.id.child("decision"), StartupOutcome{}, std::move(outcome));
}

}  // namespace velt_kit
