/*
 * Runs a search box made of a text edit, a leading icon, a clear button and an optional key hint.
 * Escape is handled before the edit: it empties a text first and gives up focus only when there is
 * nothing to clear. Escape and the clear button share clear_search_text, so either clear can be
 * undone, and both are reported through the cleared flag. The background goes into a shape slot
 * reserved before the edit paints and filled at the end, because its border depends on a focus
 * that the edit, the button and the leading area may still change.
 */
#include <algorithm>
#include <cmath>
#include <variant>

#include "ui-core/area.hpp"
#include "ui-core/text_edit.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/fields.hpp"
#include "velt-kit/widgets/motion.hpp"

#include "icons/kit_icons.hpp"

namespace velt_kit {

namespace {

// True for a press of any button anywhere, not only over the field.
bool pointer_went_down(const ui_core::Context& ctx) {
  const auto events = ctx.events();
  return std::any_of(events.begin(), events.end(), [](const ui_core::Event& e) {
    const auto* b = std::get_if<ui_core::PointerButtonEvent>(&e);
    return b && b->pressed;
  });
}

// What Escape did in a frame: a second pass of the same frame repeats it rather than acting
// on a text the first pass already cleared.
struct EscapeMemo {
  // The frame in which Escape was last consumed here; the action counts only while this equals the
  // current frame number.
  std::uint64_t frame = 0;
  enum class Action : std::uint8_t { none, cleared, gave_up } action = Action::none;
};

// The clear as one undoable step: the text with its cursor at the end becomes the newest
// step of the edit's history.
void clear_search_text(ui_core::Context& ctx, ui_core::Id input, std::string& text) {
  // The state is worked on as a local value, so it has to be inserted again at the end or the undo
  // step is lost. A field with no stored state starts from a fresh one.
  ui_core::TextEditState s = ctx.memory().take<ui_core::TextEditState>(input).value_or(ui_core::TextEditState{});
  // Recorded while the text is still whole; after the clear there would be nothing to bring back.
  ui_core::edit_append_undo(s, text, static_cast<std::uint32_t>(text.size()));
  text.clear();
  // Offsets kept from the old text would point past the end of the empty one.
  s.cursor = s.anchor = 0;
  ctx.memory().insert(input, std::move(s));
}

Rect search_field_grow(Rect r, float d) { return {{r.min.x - d, r.min.y - d}, {r.max.x + d, r.max.y + d}}; }

std::uint8_t alpha_of(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

void paint_key_hint(Painter p, ui_core::Context& ctx, const Theme& theme, float right, float cy,
                    std::string_view hint) {
  const TextLayout text = ctx.layout_text(hint, FontId{10.5f, ui_core::FontFamily::monospace});
  // The cap has 6 on each side of the text: a hint 30 wide gets a cap of 42, and a single letter
  // falls back to the least width of 22.
  const float w = std::max(text->size.x + 12.0f, 22.0f);
  const Rect cap{{right - w, cy - 9.5f}, {right, cy + 9.5f}};
  // The face ends 1.5 above the bottom of the cap, and the strip left showing reads as the lower
  // edge of a key.
  const Rect face{cap.min, {cap.max.x, cap.max.y - 1.5f}};
  const Radii r = Radii::same(5);
  if (theme.dark) {
    p.rect_filled(cap, r, Color{0, 0, 0, 125});
    p.rect_filled(face, r, lerp_color(theme.surface_raised, theme.control, 0.42f));
    p.rect_stroke(face, r, Stroke{1.0f, lerp_color(theme.border, Color::opaque(255, 255, 255), 0.14f)},
                  StrokeKind::inside);
    p.line({cap.min.x + 4, cap.min.y + 1}, {cap.max.x - 4, cap.min.y + 1}, Stroke{1.0f, premultiply(255, 255, 255, 26)});
  } else {
    p.rect_filled(cap, r, lerp_color(theme.border, theme.text_muted, 0.32f));
    p.rect_filled(face, r, theme.surface_raised);
    p.rect_stroke(face, r, Stroke{1.0f, lerp_color(theme.border, theme.text_muted, 0.28f)}, StrokeKind::inside);
    p.line({cap.min.x + 4, cap.min.y + 1}, {cap.max.x - 4, cap.min.y + 1}, Stroke{1.0f, premultiply(255, 255, 255, 200)});
  }
  const Vec2 c = cap.center();
  // Raised by 0.75, half of that strip, to centre the text on the face and not on the whole cap.
  p.text({c.x - text->size.x / 2, c.y - 0.75f - text->size.y / 2}, text, lerp_color(theme.text, theme.text_muted, 0.28f));
}

}  // namespace

// The available width wins over the minimum. With 500 available, a desired 280 and a minimum of 72
// the result is 280; with 60 available it is 60. A finite available width below 24 counts as 24.
// In a region without a finite width the desired width is used, raised to the minimum, or 240 if
// that is not finite either.
float clamp_field_width(const ui_core::Region& region, float desired, float minimum) {
  const float a = region.available_rect().width();
  float b;
  if (std::isfinite(a)) {
    b = std::max(a, 24.0f);
    if (!std::isfinite(desired)) desired = b;
  } else if (std::isfinite(desired)) {
    b = std::max(minimum, desired);
  } else {
    b = std::max(minimum, 240.0f);
    desired = b;
  }
  return std::min(b, std::max(std::min(b, minimum), desired));
}

void paint_search_field_frame(ui_core::Region& region, Rect rect, std::uint8_t r, const Theme& theme, bool focused,
                              ui_core::ShapeSlot slot, float g, float w, bool wide, bool has_text,
                              std::optional<std::string_view> key_hint) {
  const bool enabled = region.enabled();
  const bool dark = theme.dark;
  const Color fill = !enabled ? theme.surface : dark ? lerp_color(theme.background, theme.surface, 0.34f) : theme.surface_raised;
  const Color border = lerp_color(lerp_color(fill, theme.border, dark ? 0.45f : 0.55f), theme.accent, g);
  Painter painter = region.painter();
  painter.fill_slot(slot, [&](Painter& p) {
    // At 0.02 the glow's alpha is 0.76 out of 255, so anything fainter is not worth a shape.
    if (enabled && g > 0.02f)
      p.rect_stroke(search_field_grow(rect, 1.5f), Radii::same(static_cast<std::uint8_t>(r + 2)),
                    Stroke{3.0f, color_at_alpha(border, alpha_of(38.0f * g))}, StrokeKind::outside);
    p.rect_filled(rect, Radii::same(r), fill);
    if (enabled && dark)
      p.line({rect.min.x + r, rect.max.y - 0.5f}, {rect.max.x - r, rect.max.y - 0.5f},
             Stroke{1.0f, premultiply(255, 255, 255, 12)});
    p.rect_stroke(rect, Radii::same(r), Stroke{1.0f + 0.5f * g, border}, StrokeKind::inside);
  });
  const float cy = rect.center().y;
  if (wide) {
    Color icon = lerp_color(theme.text_muted, theme.accent_strong, g);
    if (!enabled) icon = scale_channels(icon, 0.45f);
    paint_icon(kit_icons::search, painter, {{rect.min.x + 15 - 7.25f, cy - 7.25f}, {rect.min.x + 15 + 7.25f, cy + 7.25f}}, icon);
  }
  // The hint stands where text and the clear button would go, so it needs an empty field without
  // focus.
  if (!focused && !has_text && w >= 96.0f && key_hint)
    paint_key_hint(painter.with_clip(rect), region.context(), theme, rect.max.x - 6.0f, cy, *key_hint);
}

SearchFieldOutput search_field_ui(const SearchField& f, ui_core::Region& region) {
  ui_core::Context& ctx = region.context();
  // Without a caller's text the edit works on this local string, and what is typed is dropped on
  // return.
  std::string scratch;
  std::string& text = f.text ? *f.text : scratch;
  const Theme theme = theme_for_ui(region);
  // As tall as a button of its size, with the button's text size.
  const ButtonMetrics m = button_metrics(f.size, theme.comfortable);
  const float w = clamp_field_width(region, f.width.value_or(280.0f), 72.0f);
  const ui_core::Id base = region.id().child(f.id_salt);
  const ui_core::Id input = base.child("input");
  const ui_core::Id composition_id = input.child("ime-composition");
  const bool enabled = region.enabled();

  // In a frame with a press the field counts as unfocused here, since the press may be moving
  // focus elsewhere. Escape is then not handled, and the stored composing flag becomes false.
  const bool focused = !pointer_went_down(ctx) && ctx.focus_held_or_kept(input);
  bool composing = false;
  if (focused) composing = ctx.track_input_method(ctx.memory().get<bool>(composition_id).value_or(false)).first;
  ctx.memory().insert(composition_id, composing);

  SearchFieldOutput out;
  if (focused && enabled) {
    if (composing) {
      // The press belongs to the input method; cancelling a composition never drops focus.
      if (ctx.escape_pressed()) ctx.request_focus(input);
    } else {
      const ui_core::Id memo_id = input.child("escape");
      const EscapeMemo memo = ctx.memory().get<EscapeMemo>(memo_id).value_or(EscapeMemo{});
      const bool same_frame = memo.frame == ctx.frame_number();
      if (ctx.consume_key(ui_core::Key::Escape)) {
        // With "ab" in the field the first pass clears it and stores cleared. The second pass
        // finds an empty text, but takes cleared from the memo, so it reports the clear again and
        // keeps the focus.
        EscapeMemo::Action action = same_frame ? memo.action
                                               : (text.empty() ? EscapeMemo::Action::gave_up : EscapeMemo::Action::cleared);
        if (action == EscapeMemo::Action::cleared) {
          // In a repeated pass the text is already empty, and clearing again would add an empty
          // step to the history.
          if (!text.empty()) clear_search_text(ctx, input, text);
          out.cleared = true;
          ctx.request_focus(input);
        } else {
          ctx.surrender_focus(input);
        }
        ctx.memory().insert(memo_id, EscapeMemo{ctx.frame_number(), action});
      }
    }
  }

  const Rect rect = region.allocate({w, m.height});
  const float L = rect.min.x, R = rect.max.x, cy = rect.center().y;
  // Decided before the edit runs, so the first typed character does not bring up the button until
  // the next call.
  const bool show_clear = w >= 52.0f && !text.empty();
  float inset = 8.0f;
  if (show_clear) inset = 28.0f;
  else if (f.key_hint) inset = std::max(ctx.layout_text(*f.key_hint, FontId{10.5f})->size.x + 10.0f, 20.0f) + 12.0f;
  // The text area keeps at least 24 whatever the inset. A field 30 wide without button or hint
  // puts it from 4 to 28, although an inset of 8 alone would end it at 22.
  const float text_left = std::min(R - 24.0f, L + (w >= 64.0f ? 28.0f : 4.0f));
  const float text_right = std::min(R, std::max(text_left + 24.0f, R - inset));
  const Rect text_rect{{text_left, rect.min.y}, {text_right, rect.max.y}};

  const ui_core::ShapeSlot slot = region.painter().reserve_slot();
  const std::string_view hint = f.hint_override.value_or(f.placeholder);
  ui_core::Region edit = region.child(ui_core::Layout::left_to_right(), text_rect, base.child("edit"));
  ui_core::TextEditOptions options;
  options.font = FontId{m.label_size};
  options.hint = hint;
  options.text_color = theme.text;
  options.hint_color = theme.text_muted;
  options.selection_color = lerp_color(theme.surface, theme.accent, 0.35f);
  options.enabled = enabled;
  out.response = ui_core::text_edit(ctx, edit.painter(), text_rect, input, text, options);
  // A backspace brings back a shorter text: while the field has the keys, the last few
  // prefixes stay laid out, so erasing does not shape them again. A field without focus
  // cannot be erased into and leaves them to the cache's eviction.
  if (ctx.has_focus(input))
    for (std::size_t end = text.size(), kept = 0; end > 0 && kept < 8; ++kept) {
      // Steps back over whole UTF-8 characters: a byte of the form 10xxxxxx continues one, so the
      // loop goes on to its lead byte. For "a" followed by a two-byte character, end goes from 3
      // to 1 and the prefix "a" is laid out.
      do --end;
      while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u);
      if (end == 0) break;
      ctx.layout_text(std::string_view(text).substr(0, end), options.font);
    }

  if (show_clear) {
    const Vec2 c{R - 14.0f, cy};
    const Rect clear_rect{{c.x - 10, c.y - 10}, {c.x + 10, c.y + 10}};
    const ui_core::Id clear_id = base.child("clear");
    const std::string_view clear_label = f.clear_label;
    const ui_core::Response clear = region.interact(clear_rect, clear_id, ui_core::Sense::clicks());
    ctx.describe(clear_id, ui_core::Role::button, clear_label);
    // The edit has already run with the old text in this call, so a repaint is requested to show
    // the empty field.
    if (clear.clicked && enabled) {
      clear_search_text(ctx, input, text);
      out.response.mark_changed();
      ctx.request_focus(input);
      out.cleared = true;
      ctx.request_repaint();
    }
    if (widget_visible(region, clear_rect)) {
      Painter p = region.painter();
      if (clear.hovered || clear.has_focus) p.circle_filled(c, 8.5f, theme.control);
      if (clear.has_focus) p.circle_stroke(c, 8.5f, Stroke{1.25f, theme.accent});
      paint_icon(kit_icons::close, p, {{c.x - 6, c.y - 6}, {c.x + 6, c.y + 6}}, clear.hovered ? theme.text : theme.text_muted);
    }
    if (!clear_label.empty()) ui_core::hover_text(ctx, clear, clear_label);
  }

  // The strip with the icon lies outside the edit's rectangle, so a click there is passed on to
  // the input by hand. It is not focusable itself, which keeps it from being a focus stop of its
  // own.
  const ui_core::Response lead = region.interact({rect.min, {text_left, rect.max.y}}, base.child("lead"),
                                                 ui_core::Sense{.click = true, .drag = false, .focusable = false});
  if (lead.clicked && enabled) ctx.request_focus(input);

  // Read anew, because Escape, the edit, the clear button or the leading area may have moved the
  // focus since the first check.
  const bool has_focus = ctx.has_focus(input);
  if (widget_visible(region, rect)) {
    const float g = animate_transition(Easing::EaseOutCubic, ctx, base.child("focus"), theme.reduced_motion, true, 0.14f,
                                       has_focus ? 1.0f : 0.0f)
                        .value;
    paint_search_field_frame(region, rect, f.size == ControlSize::Large ? 6 : 5, theme, has_focus, slot, g, w, w >= 64.0f,
                             !text.empty(), f.key_hint);
  }
  // Escape clears before out.response is assigned from the edit, so a mark set at that point would
  // be overwritten; it is set here for both ways of clearing.
  if (out.cleared) {
    out.response.mark_changed();
    ctx.describe(input, ui_core::Role::text_edit, hint, text);
  }
  // Uses the final focus state, so a field that has just given up its focus claims no keys.
  if (enabled && has_focus)
    ctx.set_focus_lock_filter(
        input,
        ui_core::FocusLockFilter{.horizontal_arrows = true, .vertical_arrows = true, .escape = true, .text = true});
  return out;
}

}  // namespace velt_kit
