/*
 * Shows a closed field that opens a popup list, with an optional search box that filters the
 * items. Selections and visible lists hold indices into the caller's items, not positions in the
 * filtered list, so a choice keeps its meaning while the query changes. select_ui works on a
 * clamped copy of the selection, lets the arrow keys and the option rows change that copy, and
 * writes it back once at the end. A filter kept in the context's memory holds lower-cased texts,
 * so typing does not convert every item again.
 */
#include <algorithm>
#include <cmath>

#include "ui-core/area.hpp"
#include "velt-kit/texts/catalogue.hpp"
#include "velt-kit/texts/lower_case.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/fields.hpp"
#include "velt-kit/widgets/motion.hpp"

#include "icons/kit_icons.hpp"

namespace velt_kit {

namespace {

constexpr IconId kChevronDown = 5;
constexpr IconId kChevronUp = 4;

struct SelectMetrics {
  float height;
  float text_size;
  std::uint8_t radius;
};

// Default follows the theme: the Medium values when it is comfortable, the Small ones otherwise.
SelectMetrics select_metrics(ControlSize size, bool comfortable) {
  switch (size) {
    case ControlSize::Small: return {24, 12, 5};
    case ControlSize::Medium: return {28, 13, 5};
    case ControlSize::Large:
    case ControlSize::XLarge: return {34, 13.5f, 6};
    case ControlSize::Default: break;
  }
  return comfortable ? SelectMetrics{28, 13, 5} : SelectMetrics{24, 12, 5};
}

// The popup toggles once per frame: a second pass of the frame sees the same click again.
struct SelectToggleMemo {
  std::uint64_t frame = 0;
  // Tells select_ui, in each pass of the frame, that the popup has just opened, so it can empty
  // the query and focus the search box.
  bool opened = false;
};

Rect square_at(Vec2 c, float side) { return {{c.x - side / 2, c.y - side / 2}, {c.x + side / 2, c.y + side / 2}}; }

}  // namespace

Select select_field_width(Select select, float w) {
  // 72 is also the floor select_ui applies when it fits the field to the region.
  if (std::isfinite(w)) select.width = std::max(w, 72.0f);
  return select;
}

Select select_popup_width(Select select, float w) {
  if (std::isfinite(w)) select.popup_width = std::max(w, 140.0f);
  return select;
}

// The filter here lives for one call and caches nothing between calls, so each non-empty query
// lower-cases every item anew.
std::vector<std::size_t> select_visible_items(std::span<const SelectItem> items, std::string_view query) {
  SelectFilter filter;
  return filter.visible(items, query);
}

// Returns, in item order, the indices whose label or description contains the query, compared in
// lower case. The cache goes by position: entry i keeps the original texts of item i beside the
// lowered ones and is redone when they differ. Items that were reordered or renamed therefore cost
// a new conversion but cannot match on old text.
std::vector<std::size_t> SelectFilter::visible(std::span<const SelectItem> items, std::string_view query) {
  std::vector<std::size_t> out;
  out.reserve(items.size());
  if (query.empty()) {
    for (std::size_t i = 0; i < items.size(); ++i) out.push_back(i);
    return out;
  }
  // A changed query lowers only the query; the item texts below stay as cached.
  if (query != query_ || lower_query_.empty()) {
    query_.assign(query);
    lower_query_ = lower_case(query);
  }
  // A shorter list drops the entries past its end, and a longer one adds empty entries that are
  // filled in the loop.
  texts_.resize(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const SelectItem& it = items[i];
    Texts& t = texts_[i];
    if (t.lower_label.empty() || t.label != it.label) {
      t.label.assign(it.label);
      t.lower_label = lower_case(it.label);
    }
    // Both parts are dropped, or the description of an earlier item at this index could still
    // match.
    if (!it.description) {
      t.description.reset();
      t.lower_description.reset();
    } else if (!t.description || *t.description != *it.description) {
      t.description.emplace(*it.description);
      t.lower_description = lower_case(*it.description);
    }
    if (t.lower_label.find(lower_query_) != std::string::npos ||
        (t.lower_description && t.lower_description->find(lower_query_) != std::string::npos))
      out.push_back(i);
  }
  return out;
}

// Moves the selection through the visible items, wrapping at both ends, and returns true only when
// it changed. With items 1, 4 and 6 visible and 6 selected, a step of 1 gives item 1.
bool select_arrow_keys(ui_core::Region& region, std::span<const std::size_t> visible,
                       std::optional<std::size_t>& selection) {
  // Leaves before a key is consumed, so with no rows the arrow keys remain for others.
  if (visible.empty()) return false;
  const std::optional<int> step = region.context().consume_vertical_step();
  if (!step) return false;
  const auto n = static_cast<std::ptrdiff_t>(visible.size());
  std::size_t next;
  // The selected item may have been filtered out; a positive step then starts at the first visible
  // item and any other at the last.
  const auto at = selection ? std::find(visible.begin(), visible.end(), *selection) : visible.end();
  if (at != visible.end()) {
    const std::ptrdiff_t i = at - visible.begin();
    // The remainder of a negative number is negative in C++, hence the added n and the second
    // modulus: from position 0 of 3, a step of -1 gives (-1 + 3) % 3 = 2.
    next = visible[static_cast<std::size_t>(((i + *step) % n + n) % n)];
  } else {
    next = *step > 0 ? visible.front() : visible.back();
  }
  // With a single visible item the step wraps onto itself, which is no change.
  if (selection == next) return false;
  selection = next;
  return true;
}

OptionRowOutcome icon_text_row_ui(ui_core::Region& region, std::size_t index, const SelectItem& item,
                                  std::optional<std::size_t>& selection, const Theme& theme) {
  // The row calls itself once with a copy marked enabled; without that mark it would recurse
  // without end. The disabled scope then fails the region test at the click below, so the item
  // cannot be chosen.
  if (!item.enabled) {
    return region.scope(region.layout(), [&](ui_core::Region& off) {
      off.disable();
      SelectItem copy = item;
      copy.enabled = true;  // drawn by the same body inside the disabled scope
      return icon_text_row_ui(off, index, copy, selection, theme);
    });
  }
  ui_core::Context& ctx = region.context();
  const float height = item.description ? 40.0f : 28.0f;
  const Rect rect = region.allocate({region.available_rect().width(), height});
  // Built from the item's index, so a row keeps its id, and with it its focus, when the query
  // changes its place in the list.
  const ui_core::Id id = region.id().child("velt-option", static_cast<std::int64_t>(index));
  const ui_core::Response r = region.interact(rect, id, ui_core::Sense::clicks());
  const bool selected = selection == index;
  ctx.describe(id, ui_core::Role::menu_item, item.label, {}, selected);

  OptionRowOutcome out;
  // A click on the item already selected still counts as chosen, which closes the popup, but not
  // as changed.
  if (r.clicked && region.enabled()) {
    if (!selected) {
      selection = index;
      out.changed = true;
    }
    out.chosen = true;
  }
  if (!widget_visible(region, rect)) return out;

  Painter p = region.painter();
  const float cy = rect.center().y;
  if (r.hovered || r.has_focus) {
    p.rect_filled(rect, Radii::same(6), theme.accent_tint);
  } else if (selected) {
    p.rect_filled(rect, Radii::same(6), scale_channels(theme.accent_tint, 0.55f));
    const float bar_h = std::max(height - 10.0f, 8.0f);
    p.rect_filled({{rect.min.x + 1.25f, cy - bar_h / 2}, {rect.min.x + 3.75f, cy + bar_h / 2}}, Radii::same(2), theme.accent);
  }
  if (r.has_focus)
    p.rect_stroke({{rect.min.x + 0.5f, rect.min.y + 0.5f}, {rect.max.x - 0.5f, rect.max.y - 0.5f}}, Radii::same(5),
                  Stroke{1.0f, theme.accent}, StrokeKind::inside);
  const Color text = selected ? theme.accent_strong : theme.text;
  float x = rect.min.x + 8.0f;
  if (item.icon) {
    paint_icon(*item.icon, p, square_at({x + 7.5f, cy}, 15.0f), text);
    x += 22.0f;
  }
  // The 24 at the right is kept free for the check mark even on rows without one, so a label has
  // the same room whether selected or not.
  const float room = std::max(rect.max.x - 24.0f - x, 8.0f);
  const TextLayout label = ctx.layout_text(item.label, FontId{13.0f});
  Painter clipped = p.with_clip({{x, rect.min.y}, {rect.max.x - 24.0f, rect.max.y}});
  bool too_wide = label->size.x > room;
  if (item.description) {
    const TextLayout desc = ctx.layout_text(*item.description, FontId{11.0f});
    too_wide = too_wide || desc->size.x > room;
    clipped.text({x, rect.min.y + 5.0f}, label, text);
    clipped.text({x, rect.min.y + 22.0f}, desc, theme.text_muted);
  } else {
    clipped.text({x, cy - label->size.y / 2}, label, text);
  }
  if (selected) paint_icon(kit_icons::check, p, square_at({rect.max.x - 13.0f, cy}, 14.5f), theme.accent_strong);
  // Long texts are cut by the clip without an ellipsis, so the tip carries the full label and
  // description.
  if (too_wide) {
    std::string tip(item.label);
    if (item.description) {
      tip += '\n';
      tip += *item.description;
    }
    ui_core::hover_text(ctx, r, tip);
  }
  return out;
}

// The visible indices must come from this same item list, as they are used on it without a bounds
// check. Outcomes are joined with or, so that a later row does not wipe out the row that was
// clicked.
OptionRowOutcome options_scroll_ui(ui_core::Region& region, ui_core::Id base, std::span<const SelectItem> items,
                                   std::span<const std::size_t> visible, std::optional<std::size_t>& selection,
                                   const Theme& theme) {
  OptionRowOutcome out;
  ui_core::scroll_area(region, base.child("options-scroll"), 256.0f, [&](ui_core::Region& list) {
    list.set_spacing({list.spacing().x, 2.0f});
    for (const std::size_t i : visible) {
      const OptionRowOutcome row = icon_text_row_ui(list, i, items[i], selection, theme);
      out.changed = out.changed || row.changed;
      out.chosen = out.chosen || row.chosen;
    }
  });
  return out;
}

void paint_select_field(ui_core::Region& region, Rect rect, ui_core::Id base, const Theme& theme, std::uint8_t r,
                        bool open, bool hovered, bool focused, bool has_selection, std::optional<IconId> icon,
                        std::string_view label, float text_size) {
  ui_core::Context& ctx = region.context();
  const bool enabled = region.enabled();
  // Being open counts as hovered, so the field keeps its highlight while the pointer is over the
  // popup.
  const float h = animate_transition(Easing::EaseOutCubic, ctx, base.child("hover"), theme.reduced_motion, true, 0.10f,
                                     enabled && (open || hovered) ? 1.0f : 0.0f)
                      .value;
  Painter p = region.painter().with_clip(rect);
  // Dims all that is painted through p, so the colours below do not each need a disabled form.
  if (!enabled) p = p.with_opacity(0.45f);
  const bool dark = theme.dark;
  const Color base_fill = dark ? lerp_color(theme.surface_raised, theme.control, 0.72f) : theme.surface_raised;
  const Color fill = lerp_color(base_fill, theme.control, 0.7f * h);
  const Radii radii = Radii::same(r);
  Stroke border;
  if (focused || open) {
    border = Stroke{1.5f, theme.accent};
    if (enabled) {
      paint_shadow(p, rect, radii, elevation_shadow(dark, Elevation::Low));
      paint_focus_ring(p, rect, radii, theme.accent);
    }
  } else {
    border = Stroke{1.0f, lerp_color(base_fill, theme.border, dark ? 0.36f : 0.48f)};
    if (enabled) paint_shadow(p, rect, radii, elevation_shadow(dark, Elevation::Low));
  }
  p.rect_filled(rect, radii, fill);
  paint_top_highlight(p, rect, radii, premultiply(255, 255, 255, dark ? 14 : 80));
  p.rect_stroke(rect, radii, border, StrokeKind::inside);

  const float cy = rect.center().y;
  float x = rect.min.x + 10.0f;
  if (icon) {
    paint_icon(*icon, p, square_at({rect.min.x + 17.0f, cy}, 15.0f), has_selection ? theme.text : theme.text_muted);
    // The icon is 15 wide around 17, so it ends at 24.5 and the text starts 6.5 after it.
    x = rect.min.x + 31.0f;
  }
  const TextLayout text = ctx.layout_text(label, FontId{text_size});
  // The clip ends 26 from the right edge, 5 short of the chevron, which is 14 wide around a point
  // 14 from that edge.
  p.with_clip({{x, rect.min.y}, {rect.max.x - 26.0f, rect.max.y}})
      .text({x, cy - text->size.y / 2}, text, has_selection ? theme.text : theme.text_muted);
  paint_icon(open ? kChevronUp : kChevronDown, p, square_at({rect.max.x - 14.0f, cy}, 14.0f), theme.text_muted);
}

// selection may lie past the end of the list: with 3 items and a selection of 7, the working copy
// is 2, and the end of the function writes 2 back and marks the response changed without a click.
// With no items the copy is empty and selection is left as it was.
ui_core::Response select_ui(const Select& s, ui_core::Region& region, std::size_t& selection,
                            std::span<const SelectItem> items) {
  ui_core::Context& ctx = region.context();
  const Theme theme = theme_for_ui(region);
  const SelectMetrics m = select_metrics(s.size, theme.comfortable);
  const std::size_t n = items.size();
  std::optional<std::size_t> working;
  if (n > 0) working = std::min(selection, n - 1);

  const ui_core::Id base = region.id().child(s.id_salt);
  const ui_core::Id popup = base.child("popup");
  const Catalog catalog = kit_catalog(ctx);

  // The closed field.
  const float field_w = std::max(std::min(s.width.value_or(180.0f), region.available_rect().width()), 72.0f);
  const Rect rect = region.allocate({field_w, m.height});
  ui_core::Response response = region.interact(rect, base, ui_core::Sense::clicks());
  const bool enabled = region.enabled();
  // A select that becomes disabled while open must not leave its popup behind.
  if (!enabled) ctx.close_popup(popup);

  const ui_core::Id memo_id = popup.child("toggled");
  SelectToggleMemo memo = ctx.memory().get<SelectToggleMemo>(memo_id).value_or(SelectToggleMemo{});
  if (response.clicked && enabled && memo.frame != ctx.frame_number()) {
    const bool open_now = !ctx.is_popup_open(popup);
    if (open_now) ctx.open_popup(popup);
    else ctx.close_popup(popup);
    memo = {ctx.frame_number(), open_now};
    ctx.memory().insert(memo_id, memo);
  }
  // Taken from the memo and not from the click, so it stays true in every pass of the opening
  // frame.
  const bool opening = memo.frame == ctx.frame_number() && memo.opened;
  // Each opening starts with the full list; the query is emptied before the popup's body reads it.
  if (opening && s.search && s.search->query) s.search->query->clear();

  const bool has_selection = working && *working < n;
  std::string_view shown = s.placeholder.value_or(catalog_text(catalog, "select.prompt"));
  std::optional<IconId> icon = s.icon;
  if (has_selection) {
    shown = items[*working].label;
    // The item's own icon wins over the field's, which stays for items without one.
    if (items[*working].icon) icon = items[*working].icon;
  }
  ctx.describe(base, ui_core::Role::button, shown);
  if (widget_visible(region, rect))
    paint_select_field(region, rect, base, theme, m.radius, ctx.is_popup_open(popup), response.hovered,
                       response.has_focus, has_selection, icon, shown, m.text_size);

  // The popup.
  const Rect screen = ctx.screen_rect();
  // A field 180 wide gets a popup of 220 by default, but a screen 200 wide limits that to 176,
  // leaving 24 free.
  const float popup_w = std::min(s.popup_width.value_or(std::max(field_w, 220.0f)), std::max(screen.width() - 24.0f, 140.0f));
  // The 14 is the padding of 7 at each side.
  const float content_w = std::max(popup_w - 14.0f, 80.0f);
  bool changed = false;
  const auto shown_popup = ui_core::show_popup_below(ctx, popup, rect, [&](ui_core::Region& body) {
    const Vec2 origin = body.max_rect().min;
    Painter frame_painter = body.painter();
    // The frame has to lie behind the rows, but its height is known only after they are laid out,
    // so its place is reserved now and filled below.
    const ui_core::ShapeSlot slot = frame_painter.reserve_slot();
    // The height of 1e5 is open room for the layout; the frame later uses only what the content
    // took.
    ui_core::Region content =
        body.child(ui_core::Layout::top_down(), Rect{origin + Vec2{7, 7}, {origin.x + 7 + content_w, origin.y + 1e5f}},
                   popup.child("content"));
    content.set_spacing({content.spacing().x, 0.0f});
    if (s.search) {
      // Lives only in this block: without a caller's query the typed text is dropped, and the
      // filter below sees an empty query and keeps every item.
      std::string scratch;
      std::string& query = s.search->query ? *s.search->query : scratch;
      content.allocate({0, 2});
      ui_core::Region row = content.child(
          ui_core::Layout::left_to_right(),
          Rect{{content.cursor().x, content.cursor().y}, {content.max_rect().max.x, content.cursor().y + 24}});
      row.set_spacing({0, 0});
      row.allocate({2, 0});
      SearchField field;
      field.width = std::max(row.available_rect().width() - 4.0f, 72.0f);
      field.id_salt = "search";
      field.text = &query;
      field.placeholder = s.search->placeholder;
      field.clear_label = s.clear_label.value_or(catalog_text(catalog, "search.clear"));
      field.size = ControlSize::Small;
      // Must match the id search_field_ui builds for its edit: the region's id, then the id salt,
      // then "input". If either side changes alone, opening the popup no longer puts the cursor in
      // the search box.
      if (opening) ctx.request_focus(row.id().child("search").child("input"));
      search_field_ui(field, row);
      // The row was laid out as a child region, so the space it used is claimed in the content
      // here, before the separator is placed.
      content.allocate_rect(row.used_rect());
      content.allocate({0, 3});
      const Rect sep = content.allocate({content_w, 1});
      if (widget_visible(content, sep))
        content.painter().line({sep.min.x, sep.center().y}, {sep.max.x, sep.center().y}, Stroke{1.0f, theme.border});
      content.allocate({0, 2});
    }
    const std::string_view query = s.search && s.search->query ? std::string_view(*s.search->query) : std::string_view{};
    // Kept in memory under the popup's id, so the lowered texts last from frame to frame.
    const std::vector<std::size_t> visible = ctx.memory().update(
        popup.child("filter"), SelectFilter{}, [&](SelectFilter& f) { return f.visible(items, query); });
    // Comes after the search box, so it steps through the list for the query as just typed. The
    // arrow keys change the selection and leave the popup open; only a clicked row closes it.
    if (select_arrow_keys(content, visible, working)) changed = true;
    if (!visible.empty()) {
      const OptionRowOutcome rows = options_scroll_ui(content, base, items, visible, working, theme);
      changed = changed || rows.changed;
      if (rows.chosen) ctx.close_popup(popup);
    } else {
      content.allocate({0, 8});
      const TextLayout empty = ctx.layout_text(s.empty_text.value_or(catalog_text(catalog, "select.empty")), FontId{13.0f});
      const Rect at = content.allocate(empty->size);
      if (widget_visible(content, at)) content.painter().text(at.min, empty, theme.text_muted);
      content.allocate({0, 8});
    }
    const Rect frame{origin, {origin.x + content_w + 14.0f, std::max(content.used_rect().max.y, origin.y) + 7.0f}};
    frame_painter.fill_slot(slot, [&](Painter& p) {
      paint_shadow(p, frame, Radii::same(10), elevation_shadow(theme.dark, Elevation::High));
      p.rect_filled(frame, Radii::same(10), theme.surface_raised);
      p.rect_stroke(frame, Radii::same(10), Stroke{1.0f, theme.border}, StrokeKind::inside);
    });
    // Claims the whole frame, padding included, for the popup's body and not just the rows.
    body.allocate_rect(frame);
    // An Escape the search row left in the input closes the popup.
    if (ctx.consume_escape()) ctx.close_popup(popup);
  });
  // Painted after the popup, when its rectangle is known, into its own foreground layer so that it
  // lies over the frame. A pass that only measures has no final rectangle to highlight.
  if (shown_popup && !shown_popup->sizing_pass) {
    Painter top(ctx, ui_core::LayerId{ui_core::Order::foreground, popup}, screen);
    paint_top_highlight(top, shown_popup->rect, Radii::same(10), premultiply(255, 255, 255, theme.dark ? 24 : 150));
  }

  if (working && *working != selection) {
    selection = *working;
    changed = true;
  }
  if (changed) response.mark_changed();
  return response;
}

}  // namespace velt_kit
