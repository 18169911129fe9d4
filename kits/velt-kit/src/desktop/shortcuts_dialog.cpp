// Sections:
//   fonts, keys and text helpers
//   key caps
//   the body
//   query and key texts
//   filtering
//   the parts
//   the dialog

#include "velt-kit/desktop/shortcuts_dialog.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "ui-core/area.hpp"
#include "velt-kit/texts/catalogue.hpp"
#include "velt-kit/texts/lower_case.hpp"
#include "velt-kit/texts/texts.hpp"
#include "velt-kit/theme/kit_state.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/dialog_sheet.hpp"
#include "velt-kit/widgets/fields.hpp"
#include "velt-kit/widgets/motion.hpp"

#include "icons/kit_icons.hpp"

namespace velt_kit {

namespace {

// ---- fonts, keys and text helpers ----

constexpr float kTall = 1e5f;

// Used by cap_width to measure and by paint_cap to draw; the two must share one font or the key
// column would not fit the caps.
const FontId kCapFont{11.0f, ui_core::FontFamily::monospace};
const FontId kSlashFont{11.0f};
const FontId kPlusFont{10.5f};
const FontId kLabelFont{12.5f};
const FontId kHeaderFont{11.5f};
const FontId kCountFont{10.5f, ui_core::FontFamily::monospace};

// Where the query and the chosen category live in the context's memory between frames. Both are
// derived from the dialog's id, so two dialogs with different ids keep separate searches.
ui_core::Id query_key(ui_core::Id dialog) { return dialog.child("dk-sc-query"); }
ui_core::Id category_key(ui_core::Id dialog) { return dialog.child("dk-sc-cat"); }

// n points between the previous item and the next in a top-down region (the item spacing
// already left after the previous one counts toward it).
void add_space(ui_core::Region& region, float n) {
  const Vec2 at{region.available_rect().min.x, region.available_rect().min.y};
  // With n 10 and an item spacing of 3 the rectangle is 7 high. It has no width, so it does not
  // widen the region.
  region.allocate_rect(Rect{at, {at.x, at.y + n - region.spacing().y}});
}

bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

// Continues behind each inserted text, so a replacement that contains `from` is not replaced
// again. `from` must not be empty, since an empty string is found at every position and the loop
// would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// Returns a view into the same characters, so it lives no longer than the text behind `s`. Other
// white space is left to trim_query.
std::string_view trim_ascii(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Calls `key(k)` for each key of one alternative: split on "+", trimmed, empty pieces
// dropped; a trailing "++" is the "+" key; "" and "+" (and an alternative of nothing but
// separators) give themselves. The one splitter: split_shortcut_keys collects what this
// gives, the caps walk it in place, as every row does every frame.
template <class Key>
void for_each_alternative_key(std::string_view alt, Key&& key) {
  if (alt.empty() || alt == "+") {
    key(alt);
    return;
  }
  // "Ctrl++" is cut to "Ctrl" here and the "+" key is given after the loop. Splitting it plainly
  // would yield empty pieces and lose that key.
  const bool plus_key = alt.ends_with("++");
  const std::string_view body = plus_key ? alt.substr(0, alt.size() - 2) : alt;
  bool any = false;
  // The bound includes body.size(), and a missing "+" is clamped to that size. The last piece is
  // thus handled like the others, after which `from` is one past the end and the loop stops.
  for (std::size_t from = 0; from <= body.size();) {
    const std::size_t at = std::min(body.find('+', from), body.size());
    const std::string_view piece = trim_ascii(body.substr(from, at - from));
    if (!piece.empty()) {
      key(piece);
      any = true;
    }
    from = at + 1;
  }
  if (plus_key) key(std::string_view("+"));
  else if (!any) key(alt);
}

// Calls `key(k, first_of_alternative)` for every key of every alternative (split on exactly
// " / ", trimmed) and `slash()` between alternatives, in drawing order, without building lists.
template <class Key, class Slash>
void for_each_key(std::string_view keys, Key&& key, Slash&& slash) {
  std::size_t from = 0;
  // "Ctrl+K / F3" gives Ctrl as first, K as not first, a slash, then F3 as first. The spaces are
  // part of the separator, so "Ctrl+/" stays one alternative with a "/" key.
  for (bool first_alt = true;; first_alt = false) {
    const std::size_t at = keys.find(" / ", from);
    const std::string_view alt = trim_ascii(keys.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (!first_alt) slash();
    bool first = true;
    for_each_alternative_key(alt, [&](std::string_view k) {
      key(k, first);
      first = false;
    });
    if (at == std::string_view::npos) break;
    // Skips the three characters of " / ".
    from = at + 3;
  }
}

// Must follow the same rule as paint_cap: 8 points of padding on each side and at least 26 wide. A
// text 33 wide gives 49, a single narrow letter gives 26.
float cap_width(ui_core::Context& ctx, std::string_view key) {
  return std::max(text_width(ctx, key, kCapFont) + 16.0f, 26.0f);
}

Color scaled(Color c, float f) { return scale_channels(c, f); }

// Paints into space the caller has already allocated, so skipping an invisible text does not move
// its neighbours.
void text_at(ui_core::Region& region, Rect at, const TextLayout& text, Color color) {
  if (widget_visible(region, at)) region.painter().text(at.min, text, color);
}

void separator_label(ui_core::Region& row, std::string_view glyph, FontId font, Color color) {
  const TextLayout t = layout_single_line(row.context(), glyph, font);
  text_at(row, row.allocate(t->size), t, color);
}

// ---- key caps ----

// A cap's colours for one hover value (the same for every cap of a row).
struct CapColors {
  Color base, outline, face, highlight, text;
};

// `t` is the hover amount from 0 to 1: at 0 the outline, face and text have their resting colours,
// and at 1 they have moved their full share toward the accent colours. Base and highlight do not
// depend on it.
CapColors cap_colors(const Theme& theme, float t) {
  const bool dark = theme.dark;
  const Color face_base =
      dark ? lerp_color(theme.control, theme.text, 0.07f) : lerp_color(theme.surface, Color::opaque(255, 255, 255), 0.72f);
  // Filled by position, so the order has to match the fields of CapColors: base, outline, face,
  // highlight, text.
  return {dark ? shade_color(theme.background, false, 0.25f) : lerp_color(theme.border, theme.text, 0.1f),
          lerp_color(lerp_color(theme.border, theme.text, dark ? 0.16f : 0.09f), theme.accent_strong, 0.65f * t),
          lerp_color(face_base, theme.accent, (dark ? 0.14f : 0.08f) * t), premultiply(255, 255, 255, dark ? 24 : 210),
          lerp_color(theme.text, theme.accent_strong, 0.45f * t)};
}

void paint_cap(ui_core::Region& row, const CapColors& c, std::string_view key) {
  ui_core::Context& ctx = row.context();
  const TextLayout text = layout_single_line(ctx, key, kCapFont);
  // Allocated before the visibility test, which keeps the positions of the following caps the same
  // when this one is not painted.
  const Rect cap = row.allocate({std::max(text->size.x + 16.0f, 26.0f), 24.0f});
  if (!widget_visible(row, cap)) return;
  Painter p = row.painter();
  p.rect_filled(cap, Radii::same(6), c.base);
  // The face ends 2 points above the bottom of the cap, so a strip of the base colour shows there
  // as the cap's lower edge.
  const Rect face{cap.min, {cap.max.x, cap.max.y - 2.0f}};
  // The face's 1-point outline is drawn as the face in the outline colour under the face
  // inset by a point: the same picture, and filled rounded rectangles of a size already seen
  // are replayed by the tessellator where a rounded stroke is built anew for every cap.
  p.rect_filled(face, Radii::same(5), c.outline);
  p.rect_filled(Rect{face.min + Vec2{1.0f, 1.0f}, face.max - Vec2{1.0f, 1.0f}}, Radii::same(4), c.face);
  // Kept 5 points from either side to stay clear of the rounded corners.
  p.line({cap.min.x + 5.0f, cap.min.y + 1.0f}, {cap.max.x - 5.0f, cap.min.y + 1.0f}, Stroke{1.0f, c.highlight});
  const Vec2 ce = face.center();
  p.text({ce.x - text->size.x / 2, ce.y - text->size.y / 2}, text, c.text);
}

// The gaps between caps, measured once for a list.
struct CapGaps {
  float slash = 0.0f, plus = 0.0f;
};
CapGaps cap_gaps(ui_core::Context& ctx) {
  // The 8 points are the two 4-point item spacings that key_caps_ui leaves around a separator.
  // Changing the spacing there means changing this number too.
  return {text_width(ctx, "/", kSlashFont) + 8.0f, text_width(ctx, "+", kPlusFont) + 8.0f};
}

// Predicts the width key_caps_ui will take by walking the text with the same for_each_key. Two
// caps of 49 and 26 with a plus gap of 14 make 89.
float keys_width(ui_core::Context& ctx, const CapGaps& gaps, std::string_view keys) {
  float total = 0.0f;
  for_each_key(
      keys,
      [&](std::string_view key, bool first) {
        if (!first) total += gaps.plus;
        total += cap_width(ctx, key);
      },
      [&] { total += gaps.slash; });
  return total;
}

// ---- the body ----

struct Body {
  const ShortcutsDialog& dialog;
  const DialogTexts& texts;
  // A working copy for this frame: the body's widgets edit it, and show_shortcuts_dialog writes it
  // back to the memory afterwards.
  ShortcutSearch search;
  // Null until shortcuts_body_ui has run the filter, which it does before anything reads this.
  std::shared_ptr<const ShortcutMatches> matches;
};

ui_core::Id matches_key(ui_core::Id dialog) { return dialog.child("dk-sc-matches"); }

// The filter's results for the last few queries and categories over the same texts (the
// same storage, so the kept views stay valid, and the same bytes) are given again: typing
// and erasing a letter comes back to a query filtered a moment ago.
struct KeptTexts {
  std::vector<std::string_view> views;  // titles, labels and keys of the categories, in order
  std::string bytes;                    // their contents, one after another
};
struct KeptResult {
  std::string query;
  std::optional<std::size_t> chosen;
  std::shared_ptr<const ShortcutMatches> matches;
};
struct KeptMatches {
  // Shared from one KeptMatches to the next while the texts stay the same, so a new query does not
  // copy them again.
  std::shared_ptr<const KeptTexts> texts;
  std::vector<KeptResult> results;  // the latest last
};
constexpr std::size_t kKeptResults = 8;

// The order must be the same for each call, because kept_filter compares the views position by
// position.
void texts_of(std::span<const ShortcutCategory> categories, std::vector<std::string_view>& views) {
  for (const ShortcutCategory& c : categories) {
    views.push_back(c.title);
    for (const ShortcutRow& r : c.rows) {
      views.push_back(r.label);
      views.push_back(r.keys);
    }
  }
}

std::shared_ptr<const ShortcutMatches> kept_filter(ui_core::Context& ctx, ui_core::Id dialog,
                                                   std::span<const ShortcutCategory> categories,
                                                   const ShortcutSearch& search) {
  struct Views {
    std::vector<std::string_view> texts;
  };
  // A buffer reused through the context, since this list is gathered in each call, including those
  // answered from the kept results. It still holds the previous views and must be cleared.
  std::vector<std::string_view>& views = ctx.scratch<Views>().texts;
  views.clear();
  texts_of(categories, views);
  // Address and length show that the kept views still point at the same storage, and the byte
  // comparison catches text that was changed in place. `at` is the offset of the current text in
  // the joined bytes.
  const auto same_views = [&](const KeptTexts& k) {
    if (k.views.size() != views.size()) return false;
    std::size_t at = 0;
    for (std::size_t i = 0; i < views.size(); ++i) {
      const std::string_view v = views[i];
      if (v.data() != k.views[i].data() || v.size() != k.views[i].size() || k.bytes.compare(at, v.size(), v) != 0) return false;
      at += v.size();
    }
    return true;
  };
  const auto kept = ctx.memory().get<std::shared_ptr<const KeptMatches>>(matches_key(dialog));
  const bool same = kept && *kept && (*kept)->texts && same_views(*(*kept)->texts);
  // Query and category must both match. A hit returns without touching the order, so results are
  // dropped by when they were computed, not by when they were last used.
  if (same)
    for (const KeptResult& r : (*kept)->results)
      if (r.query == search.query && r.chosen == search.chosen) return r.matches;
  // The stored object is shared as const, so a miss builds a successor instead of adding to it.
  auto fresh = std::make_shared<KeptMatches>();
  if (same) {
    fresh->texts = (*kept)->texts;
    const auto& old = (*kept)->results;
    // Leaves room for the new result: of 8 kept ones the oldest is dropped and 7 are copied, while
    // 3 are copied whole.
    fresh->results.assign(old.size() < kKeptResults ? old.begin() : old.end() - (kKeptResults - 1), old.end());
  } else {
    auto texts = std::make_shared<KeptTexts>();
    texts->views = views;
    for (const std::string_view v : views) texts->bytes.append(v);
    fresh->texts = std::move(texts);
  }
  auto matches = std::make_shared<const ShortcutMatches>(filter_shortcuts(categories, search.query, search.chosen));
  fresh->results.push_back(KeptResult{search.query, search.chosen, matches});
  // Replaces the earlier entry. Results already handed out stay alive through their own shared
  // pointers.
  ctx.memory().insert(matches_key(dialog), std::shared_ptr<const KeptMatches>(std::move(fresh)));
  return matches;
}

void category_header_ui(ui_core::Region& list, const Theme& theme, const ShownCategory& cat) {
  ui_core::Context& ctx = list.context();
  const TextLayout title = layout_single_line(ctx, cat.title, kHeaderFont);
  const std::string count_text = std::to_string(cat.rows.size());
  const TextLayout count = layout_single_line(ctx, count_text, kCountFont);
  // The tallest of icon, title and count sets the height, so the three can be centred on one line.
  const float h = std::max({13.0f, title->size.y, count->size.y});
  const Vec2 at = list.available_rect().min;
  ui_core::Region row =
      list.child(ui_core::Layout::left_to_right(ui_core::Align::center), Rect{at, {list.max_rect().max.x, at.y + h}});
  row.set_spacing({0.0f, row.spacing().y});
  row.allocate({8.0f, 0.0f});
  const Rect icon = row.allocate({13.0f, 13.0f});
  if (widget_visible(row, icon)) paint_icon(cat.icon, row.painter(), icon, theme.accent_strong);
  row.allocate({6.0f, 0.0f});
  text_at(row, row.allocate(title->size), title, theme.text_muted);
  // A right-to-left child over the rest of the row puts the count at the far end, whatever the
  // length of the title.
  ui_core::Region right = row.child(ui_core::Layout::right_to_left(ui_core::Align::center),
                                    Rect{row.available_rect().min, row.max_rect().max});
  right.set_spacing({0.0f, 0.0f});
  right.allocate({8.0f, 0.0f});
  text_at(right, right.allocate(count->size), count, scaled(theme.text_muted, 0.72f));
  row.allocate_rect(right.used_rect());
  list.allocate_rect(row.used_rect());
}

// `kc` is the key column's width shared by the whole list, `kw` the measured width of this row's
// own caps. The label gets what the column leaves, and the caps are aligned to the right edge.
void shortcut_row_ui(ui_core::Region& list, const Theme& theme, ui_core::Id row_id, const ShownShortcut& row, float kc,
                     float kw) {
  ui_core::Context& ctx = list.context();
  const float avail = list.available_rect().width();
  // An unbounded region has no usable width, so the row falls back to 220, which is also the
  // minimum.
  const float w = std::max(std::isfinite(avail) ? avail : 0.0f, 220.0f);
  // With w 480 and kc 150 the label may take 294. In narrow rows it keeps at least 100.
  const float lw = std::max(w - 16.0f - kc - 20.0f, 100.0f);
  // The key column (and so lw) follows the filter; a label that fits stays one cached line.
  TextLayout label = layout_single_line(ctx, row.label, kLabelFont);
  if (label->size.x > lw) label = ctx.layout_text(row.label, kLabelFont, lw);
  // A wrapped label makes the row taller; a single line normally stays at the minimum of 32.
  const float h = std::max(label->size.y + 12.0f, 32.0f);
  const Rect rect = list.allocate({w, h});
  const ui_core::Response r = list.interact(rect, row_id, ui_core::Sense::hover());
  // Advanced before the visibility tests, so the hover state keeps moving for a row that is not
  // painted.
  const float t = hover_motion(ctx, row_id, r.hovered);
  const float cy = rect.center().y;
  if (widget_visible(list, rect)) {
    Painter p = list.painter();
    // Below this value the fill would hardly show, so a resting row costs no shape. At t 0.5 in
    // the dark theme the alpha is 100.
    if (t > 0.005f) {
      const auto alpha = static_cast<std::uint8_t>(std::clamp(std::round((theme.dark ? 200.0f : 180.0f) * t), 0.0f, 255.0f));
      p.rect_filled(rect, Radii::same(7), color_at_alpha(theme.control, alpha));
    }
    p.text({rect.min.x + 8.0f, cy - label->size.y / 2}, label, theme.text);
  }
  const KeyBoxSpan box = shortcut_key_box(rect.min.x, rect.max.x, kc, kw, lw);
  // 24 high around the row's centre, the height of one cap.
  const Rect key_rect{{box.left, cy - 12.0f}, {box.right, cy + 12.0f}};
  if (!widget_visible(list, rect)) return;  // scrolled out of view: no caps
  // The caps get a child region of their own. It is clipped only if they are wider than the box;
  // the negated test also clips when kw is not a number, since such a comparison is false.
  ui_core::Region caps =
      list.child(ui_core::Layout::left_to_right(ui_core::Align::center), key_rect, row_id.child("keys"));
  // Caps that fit draw the same without the clip; skipping it saves a draw command a row.
  if (!(kw <= key_rect.width())) caps.set_clip_rect(key_rect);
  key_caps_ui(caps, theme, row.keys, t);
}

// Works in two passes: the first measures the caps of the shown rows to settle one key column for
// the list, the second draws the categories inside a scroll area with that column.
void shortcut_list_ui(ui_core::Region& region, const Theme& theme, ui_core::Id dialog, const ShortcutMatches& matches) {
  ui_core::Context& ctx = region.context();
  const float avail = region.available_rect().width();
  // Each shown row's caps are measured once: the widest sets the key column.
  std::vector<std::vector<float>> widths(matches.categories.size());
  float widest = 0.0f;
  const CapGaps gaps = cap_gaps(ctx);
  for (std::size_t i = 0; i < matches.categories.size(); ++i)
    for (const ShownShortcut& row : matches.categories[i].rows) {
      // Stored in drawing order, so widths[i][k] belongs to row k of category i when the rows are
      // drawn below.
      widths[i].push_back(keys_width(ctx, gaps, row.keys));
      // A width that is not a number stays with its row but has no say in the column's width.
      if (!std::isnan(widths[i].back())) widest = std::max(widest, widths[i].back());
    }
  const float kc = shortcut_key_column(avail, widest);
  const float screen_h = ctx.screen_rect().height();
  // Leaves 250 points of the screen to the rest of the dialog. A screen 700 high gives 450, one of
  // 400 gives 320 and one of 1000 gives 560; an unbounded screen gives 320.
  const float limit = std::clamp(std::isfinite(screen_h) ? screen_h - 250.0f : 320.0f, 320.0f, 560.0f);
  ui_core::scroll_area(region, dialog.child("dk-sc-list"), limit, [&](ui_core::Region& list) {
    const Vec2 spacing = list.spacing();
    for (std::size_t i = 0; i < matches.categories.size(); ++i) {
      const ShownCategory& cat = matches.categories[i];
      // The rows of the previous category left the spacing at 2 points. It must be back to normal
      // before add_space, which subtracts it.
      list.set_spacing(spacing);
      if (i > 0) {
        add_space(list, 8.0f);
        dialog_separator_ui(list, theme);
        add_space(list, 10.0f);
      }
      category_header_ui(list, theme, cat);
      add_space(list, 4.0f);
      list.set_spacing({spacing.x, 2.0f});
      // Based on the category's index in the unfiltered list, so the ids of its rows do not change
      // when a category above it is filtered out.
      const ui_core::Id row_base = dialog.child("dk-sc-row", static_cast<std::int64_t>(cat.index));
      for (std::size_t k = 0; k < cat.rows.size(); ++k)
        shortcut_row_ui(list, theme, row_base.child(static_cast<std::int64_t>(k)), cat.rows[k], kc, widths[i][k]);
    }
    list.set_spacing(spacing);
  });
}

// Shown in place of the list when the filter leaves nothing. The message quotes the trimmed query,
// or stays general when there is none, as with a chosen category that has no rows.
void shortcuts_empty_state_ui(ui_core::Region& region, const Theme& theme, Body& b) {
  ui_core::Context& ctx = region.context();
  const Vec2 at = region.available_rect().min;
  ui_core::Region col = region.child(ui_core::Layout::centered(), Rect{at, {region.max_rect().max.x, at.y + kTall}});
  add_space(col, 28.0f);
  const Rect icon = col.allocate({22.0f, 22.0f});
  if (widget_visible(col, icon)) paint_icon(kit_icons::search, col.painter(), icon, scaled(theme.text_muted, 0.65f));
  add_space(col, 8.0f);
  const std::string_view trimmed = trim_query(b.search.query);
  const std::string message = trimmed.empty() ? std::string(b.texts[DialogText::no_matching_results])
                                              : fill_placeholder(b.texts[DialogText::no_shortcuts_match], "query", trimmed);
  const TextLayout text = ctx.layout_text(message, FontId{12.5f}, std::max(col.available_rect().width(), 1.0f));
  text_at(col, col.allocate(text->size), text, theme.text_muted);
  // Tests the untrimmed query, so a field holding nothing but spaces can be cleared as well.
  if (!b.search.query.empty() || b.search.chosen) {
    add_space(col, 10.0f);
    Button clear = button_ghost(b.texts[DialogText::clear]);
    clear.size = ControlSize::Small;
    clear.leading_icon = kit_icons::close;
    if (button_ui(clear, col).clicked) {
      // This frame's matches are already computed and stay empty. The cleared search is written
      // back by show_shortcuts_dialog, and the repaint shows the full list.
      b.search.query.clear();
      b.search.chosen.reset();
      ctx.request_repaint();
    }
  }
  add_space(col, 24.0f);
  region.allocate_rect(col.used_rect());
}

void shortcuts_body_ui(ui_core::Region& region, Body& b) {
  ui_core::Context& ctx = region.context();
  const Theme theme = theme_for_ui(region);
  const ShortcutsDialog& d = b.dialog;
  const Rect start = region.available_rect();
  // An unbounded or negative width counts as 0, so the rectangles built from it below stay finite.
  const float avail = std::isfinite(start.width()) ? std::max(start.width(), 0.0f) : 0.0f;

  // The search field first: the filter below sees an edit or a clear of this frame.
  ui_core::Region field_scope = region.child(region.layout(), std::nullopt, d.id);
  SearchField field;
  field.width = std::max(avail, 180.0f);
  field.id_salt = "dk-sc-search";
  // The field edits the working copy in place, which is how kept_filter sees this frame's typing.
  field.text = &b.search.query;
  field.placeholder = b.texts[DialogText::filter_shortcuts];
  field.clear_label = b.texts[DialogText::clear];
  field.size = ControlSize::Medium;
  search_field_ui(field, field_scope);
  region.allocate_rect(field_scope.used_rect());
  b.matches = kept_filter(ctx, d.id, d.categories, b.search);

  // With a single category there is nothing to choose between, so the chips are left out.
  if (d.categories.size() > 1) {
    add_space(region, 7.0f);
    const Vec2 at = region.available_rect().min;
    ui_core::Region chips = region.child(ui_core::Layout::wrapping(), Rect{at, {at.x + avail, at.y + kTall}});
    chips.set_spacing({6.0f, 6.0f});
    for (std::size_t i = 0; i < d.categories.size(); ++i) {
      const bool selected = b.search.chosen == i;
      const ui_core::Response r = category_chip_ui(chips, d.id.child("dk-sc-chip", static_cast<std::int64_t>(i)),
                                                   d.categories[i].title, d.categories[i].icon, selected);
      if (r.clicked) {
        // A click on the selected chip removes the choice and shows all categories again; a click
        // on another chip moves the choice there.
        b.search.chosen = selected ? std::nullopt : std::optional<std::size_t>(i);
        // Filtered again at once, so the list below already follows the click. This chip was drawn
        // with its old state, which the requested repaint corrects.
        b.matches = kept_filter(ctx, d.id, d.categories, b.search);
        ctx.request_repaint();
      }
    }
    region.allocate_rect(chips.used_rect());
  }

  add_space(region, 10.0f);
  dialog_separator_ui(region, theme);
  add_space(region, 8.0f);

  if (!b.matches->categories.empty()) shortcut_list_ui(region, theme, d.id, *b.matches);
  else shortcuts_empty_state_ui(region, theme, b);

  // The body keeps its full width whatever its content.
  const float bottom = region.used_rect().max.y;
  // A rectangle of no height at the bottom: it widens the used area without adding to its length.
  region.allocate_rect(Rect{{start.min.x, bottom}, {start.min.x + avail, bottom}});
}

}  // namespace

// ---- query and key texts ----

std::string_view trim_query(std::string_view s) {
  // White_Space code points beyond ASCII, as UTF-8.
  static constexpr std::string_view kWide[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
                                               "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
                                               "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  // ASCII and wider spaces can alternate, and removing one kind may expose the other. The passes
  // repeat until one leaves the length unchanged; each of them can only shorten the view.
  for (bool again = true; again;) {
    again = false;
    const std::string_view before = s;
    s = trim_ascii(s);
    for (const std::string_view w : kWide) {
      if (s.starts_with(w)) s.remove_prefix(w.size());
      if (s.ends_with(w)) s.remove_suffix(w.size());
    }
    again = s.size() != before.size();
  }
  return s;
}

std::string platform_shortcut_text(std::string_view keys) {
  std::string out(keys);
  // Most texts without these names come back as they are, sparing the six replacements.
  if (!contains(keys, "Cmd") && !contains(keys, "Option")) return out;  // nothing to replace
  // The pairs go first: "Ctrl / Cmd+K" becomes "Ctrl+K". Replacing "Cmd" on its own first would
  // give "Ctrl / Ctrl+K", the same key drawn twice.
  out = replace_all(std::move(out), "Ctrl / Cmd", "Ctrl");
  out = replace_all(std::move(out), "Ctrl/Cmd", "Ctrl");
  out = replace_all(std::move(out), "Cmd+", "Ctrl+");
  out = replace_all(std::move(out), "Cmd", "Ctrl");
  out = replace_all(std::move(out), "Option+", "Alt+");
  out = replace_all(std::move(out), "Option", "Alt");
  return out;
}

// "Ctrl+Shift+K" gives three views. They point into `alt`, apart from the "+" of a trailing "++",
// so the caller has to keep that text alive.
std::vector<std::string_view> split_shortcut_keys(std::string_view alt) {
  std::vector<std::string_view> out;
  for_each_alternative_key(alt, [&](std::string_view k) { out.push_back(k); });
  return out;
}

// ---- filtering ----

namespace {

// Whether the lower-cased `text` holds `q` (lower-cased already); ASCII texts are compared in
// place, without building their lower-case copies.
bool folded_contains(std::string_view text, std::string_view q) {
  const auto ascii = [](std::string_view t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  // One text beyond ASCII is enough to need lower_case, since the byte-wise folding below knows
  // just A to Z.
  if (!ascii(text) || !ascii(q)) return contains(lower_case(text), q);
  if (q.size() > text.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // Written as a sum because the sizes are unsigned. An empty `q` matches at once at position 0.
  for (std::size_t i = 0; i + q.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < q.size() && lower(text[i + k]) == q[k]) ++k;
    if (k == q.size()) return true;
  }
  return false;
}

}  // namespace

// Keeps the rows whose label or keys contain the query, or all rows of a category whose title
// does; an empty query keeps everything. `chosen` limits the search to one category, and an index
// beyond the list yields no results.
ShortcutMatches filter_shortcuts(std::span<const ShortcutCategory> categories, std::string_view query,
                                 std::optional<std::size_t> chosen) {
  // Trimmed and lowered once here, as folded_contains expects its query to be lower case already.
  const std::string q = lower_case(trim_query(query));
  ShortcutMatches out;
  for (std::size_t i = 0; i < categories.size(); ++i) {
    if (chosen && *chosen != i) continue;
    const ShortcutCategory& cat = categories[i];
    const bool title_match = !q.empty() && folded_contains(cat.title, q);
    ShownCategory shown{cat.title, cat.icon, i, {}};
    for (std::size_t k = 0; k < cat.rows.size(); ++k) {
      const ShortcutRow& row = cat.rows[k];
      std::string display = platform_shortcut_text(row.keys);
      // Both the stored keys and the displayed ones are searched: a row written as "Cmd+K" and
      // shown as "Ctrl+K" is found by "cmd" as well as by "ctrl".
      const bool show = q.empty() || title_match || folded_contains(row.label, q) || folded_contains(row.keys, q) ||
                        folded_contains(display, q);
      // `display` is moved out here, so the tests on it have to come first. `k` records the row's
      // position before filtering.
      if (show) shown.rows.push_back(ShownShortcut{std::move(display), row.label, k});
    }
    // Categories left without rows are dropped. The body relies on this, as it takes an empty
    // category list to mean that nothing matched.
    if (!shown.rows.empty()) out.categories.push_back(std::move(shown));
  }
  return out;
}

ShortcutSearch read_shortcut_search(ui_core::Context& ctx, ui_core::Id dialog, std::size_t category_count) {
  ShortcutSearch s;
  s.query = ctx.memory().get<std::string>(query_key(dialog)).value_or(std::string{});
  // A stored index can outlast the list it was made for; one that no longer fits is treated as no
  // choice.
  if (const auto cat = ctx.memory().get<std::size_t>(category_key(dialog)); cat && *cat < category_count) s.chosen = *cat;
  return s;
}

// ---- the parts ----

float shortcut_keys_width(ui_core::Context& ctx, std::string_view keys) { return keys_width(ctx, cap_gaps(ctx), keys); }

// Gives 0 when there are no rows, which shortcut_key_column raises to its minimum of 80.
float widest_key_caps(ui_core::Context& ctx, const ShortcutMatches& matches) {
  float widest = 0.0f;
  for (const ShownCategory& cat : matches.categories)
    for (const ShownShortcut& row : cat.rows) {
      const float w = shortcut_keys_width(ctx, row.keys);
      if (!std::isnan(w)) widest = std::max(widest, w);
    }
  return widest;
}

// The column is as wide as the widest caps need, but at most 46 percent of the width, itself held
// between 156 and 276. At 480 wide the share is 220.8: caps of 130 get 130, caps of 300 get 220.8.
float shortcut_key_column(float available_width, float widest_caps) {
  const float a = std::isfinite(available_width) ? std::max(available_width, 240.0f) : 240.0f;
  const float share = std::clamp(a * 0.46f, 156.0f, 276.0f);
  const float need = std::isnan(widest_caps) ? 80.0f : std::max(80.0f, widest_caps);
  return std::min(share, need);
}

// Aligns the caps to the right, 8 points inside the row, without reaching into the label. For a
// row from 0 to 480 with kc 150, kw 90 and lw 294, the box runs from 382 to 472. With kw 300 it is
// held to 158 and starts at 314.
KeyBoxSpan shortcut_key_box(float row_left, float row_right, float kc, float kw, float lw) {
  const float r = row_right - 8.0f;
  const float want = std::isnan(kw) ? kc + 8.0f : std::min(kc + 8.0f, kw);
  const float l = std::max(r - want, row_left + 8.0f + lw + 10.0f);
  // The box keeps at least 40 points, even where the label's share pushes its left edge close to
  // the right one.
  return {l, l + std::max(r - l, 40.0f)};
}

void key_caps_ui(ui_core::Region& region, const Theme& theme, std::string_view keys, float hover) {
  // cap_colors expects a value from 0 to 1, and a hover that is not finite counts as none.
  const float t = std::isfinite(hover) ? std::clamp(hover, 0.0f, 1.0f) : 0.0f;
  const Rect at = region.available_rect();
  ui_core::Region row = region.child(ui_core::Layout::left_to_right(ui_core::Align::center), at);
  row.set_spacing({4.0f, row.spacing().y});
  const CapColors colors = cap_colors(theme, t);
  for_each_key(
      keys,
      [&](std::string_view key, bool first) {
        // The plus belongs before each key but the first of its alternative; between alternatives
        // the slash callback draws instead.
        if (!first) separator_label(row, "+", kPlusFont, scaled(theme.text_muted, 0.75f));
        paint_cap(row, colors, key);
      },
      [&] { separator_label(row, "/", kSlashFont, scaled(theme.text_muted, 0.6f)); });
  region.allocate_rect(row.used_rect());
}

ui_core::Response category_chip_ui(ui_core::Region& region, ui_core::Id id, std::string_view label, IconId icon,
                                   bool selected) {
  ui_core::Context& ctx = region.context();
  const Theme theme = theme_for_ui(region);
  const TextLayout text = layout_single_line(ctx, label, FontId{12.0f});
  // The text starts 28 points in, behind the icon, and has 10 points after it: a label 60 wide
  // makes a chip 98 wide.
  const Rect rect = region.allocate({text->size.x + 18.0f + 20.0f, 24.0f});
  const ui_core::Response r = region.interact(rect, id, ui_core::Sense::clicks());
  ctx.describe(id, ui_core::Role::toggle, label, {}, selected);
  // A disabled region aims for 0, so its chips fade back to rest even with the pointer over them.
  const float t = animate_transition(Easing::EaseOutCubic, ctx, id.child("hover"), theme.reduced_motion, true, 0.10f,
                                     region.enabled() && r.hovered ? 1.0f : 0.0f)
                      .value;
  if (widget_visible(region, rect)) {
    const bool dark = theme.dark;
    const Color content = selected ? theme.accent_strong : theme.text;
    const Color fill = selected ? lerp_color(lerp_color(theme.surface_raised, theme.accent, dark ? 0.16f : 0.09f),
                                             lerp_color(theme.surface_raised, theme.accent, dark ? 0.24f : 0.14f), t)
                                : lerp_color(lerp_color(theme.surface, theme.control, 0.3f), theme.control, t);
    Painter p = region.painter();
    p.rect_filled(rect, Radii::same(12), fill);
    const float cy = rect.center().y;
    paint_icon(icon, p, Rect{{rect.min.x + 16.5f - 6.75f, cy - 6.75f}, {rect.min.x + 16.5f + 6.75f, cy + 6.75f}}, content);
    p.text({rect.min.x + 28.0f, cy - text->size.y / 2}, text, content);
    if (r.has_focus)
      p.rect_stroke(Rect{rect.min + Vec2{0.75f, 0.75f}, rect.max - Vec2{0.75f, 0.75f}}, Radii::same(12), Stroke{1.5f, theme.accent},
                    StrokeKind::inside);
  }
  keyboard_activated(region, r);
  return r;
}

// ---- the dialog ----

bool show_shortcuts_dialog(const ShortcutsDialog& d, ui_core::Context& ctx) {
  const DialogTexts texts = active_kit_texts(ctx);
  DialogSheet sheet;
  sheet.header =
      SheetHeader::titled(kit_icons::keyboard, Tone::Accent, true, d.title.value_or(texts[DialogText::keyboard_shortcuts]),
                          d.subtitle.value_or(texts[DialogText::shortcuts_subtitle]));
  sheet.id = d.id;
  sheet.close_hint = texts[DialogText::close];
  // A width of 100 is raised to 240, and one that is not finite becomes 520.
  sheet.width = std::isfinite(d.width) ? std::max(d.width, 240.0f) : 520.0f;
  sheet.dismiss_on_outside_click = true;
  sheet.close_on_escape = true;
  const SheetOutcome outcome = show_dialog_sheet(sheet, ctx, [&](ui_core::Region& region, const SheetMotion&) {
    // The search is read from the memory at the start of the body and written back at its end, so
    // edits made in between carry over to the next frame.
    Body b{d, texts, read_shortcut_search(ctx, d.id, d.categories.size()), {}};
    shortcuts_body_ui(region, b);
    ctx.memory().insert(query_key(d.id), std::move(b.search.query));
    if (b.search.chosen)
      ctx.memory().insert(category_key(d.id), *b.search.chosen);
    else
      ctx.memory().remove<std::size_t>(category_key(d.id));
  });
  const bool closed = latch_outcome(ctx, d.id.child("dk-sc-close"), false, outcome.dismissed);
  // Has to come after the sheet has run, because its body stores the search again. Removing the
  // entries makes the next opening start with an empty search and releases the kept results.
  if (closed) {
    ctx.memory().remove<std::string>(query_key(d.id));
    ctx.memory().remove<std::size_t>(category_key(d.id));
    ctx.memory().remove<std::shared_ptr<const KeptMatches>>(matches_key(d.id));
  }
  return closed;
}

}  // namespace velt_kit
