/*
 * Shows a row of segments of which one is selected, and writes the choice to an index the caller
 * owns. Labels are measured first, then their natural widths are scaled to fill the width the
 * control gets. Arrow, Home and End keys are handled before the segments are drawn, so a keyboard
 * move shows in the same call; clicks are handled as each segment is drawn. The returned response
 * belongs to the whole control and gathers hover, click, focus and change from the segments.
 */
#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/containers.hpp"
#include "velt-kit/widgets/motion.hpp"

namespace velt_kit {

namespace {

struct SegmentMetrics {
  float height;
  float label_size;
};

// Default follows the theme: the Medium values when it is comfortable, the Small ones otherwise.
SegmentMetrics segment_metrics(ControlSize size, bool comfortable) {
  switch (size) {
    case ControlSize::Small: return {24, 12};
    case ControlSize::Medium: return {28, 12.5f};
    case ControlSize::Large:
    case ControlSize::XLarge: return {34, 12.5f};
    case ControlSize::Default: break;
  }
  return comfortable ? SegmentMetrics{28, 12.5f} : SegmentMetrics{24, 12};
}

// An index of kIconCount or above means the segment has no icon.
bool has_icon(const Segment& s) { return s.icon < kIconCount; }

// Right, Left, Home or End on a focused segment: the index it moves to in the enabled list.
std::optional<std::size_t> segmented_key_navigation(ui_core::Context& ctx, std::span<const std::size_t> enabled,
                                                    std::size_t focused_at) {
  // The list must not be empty, as the modulus and front and back rely on it; the caller gets here
  // only from a loop over it. With enabled segments 0, 2 and 3, Right on 3 wraps to 0, and Left on
  // 0 gives position (0 + 3 - 1) % 3 = 2, segment 3. Adding n first keeps the unsigned subtraction
  // from going below zero.
  const std::size_t n = enabled.size();
  if (ctx.consume_key(ui_core::Key::ArrowRight)) return enabled[(focused_at + 1) % n];
  if (ctx.consume_key(ui_core::Key::ArrowLeft)) return enabled[(focused_at + n - 1) % n];
  if (ctx.consume_key(ui_core::Key::Home)) return enabled.front();
  if (ctx.consume_key(ui_core::Key::End)) return enabled.back();
  return std::nullopt;
}

}  // namespace

SegmentedControl segmented_width(SegmentedControl control, float w) {
  // A width that is not finite leaves the earlier setting in place, and a negative one becomes 0.
  if (std::isfinite(w)) control.width = std::max(w, 0.0f);
  return control;
}

ui_core::Response segmented_control_ui(const SegmentedControl& c, ui_core::Region& region, std::size_t& selected,
                                       std::span<const Segment> segments) {
  ui_core::Context& ctx = region.context();
  const Theme theme = theme_for_ui(region);
  const SegmentMetrics m = segment_metrics(c.size, theme.comfortable);
  const bool large = c.size == ControlSize::Large;
  const ui_core::Id control_id = region.id().child(c.id);
  const ui_core::Id segments_id = control_id.child("segments");
  auto seg_id = [&](std::size_t i) { return segments_id.child("seg", static_cast<std::int64_t>(i)); };

  // Per-segment scratch in the context, so a steady frame allocates nothing.
  struct SegmentScratch {
    std::vector<float> natural;
    std::vector<std::size_t> enabled;
  };
  SegmentScratch& scratch = ctx.scratch<SegmentScratch>();
  std::vector<float>& natural_buffer = scratch.natural;
  std::vector<std::size_t>& enabled_buffer = scratch.enabled;
  // The buffers may still hold values from an earlier call, so each is refilled before it is read:
  // this one here, the enabled list further down.
  natural_buffer.assign(segments.size(), 0.0f);
  std::span<float> natural(natural_buffer);
  float sum = 0.0f;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    natural[i] = measure_text(region, segments[i].label, m.label_size) + (has_icon(segments[i]) ? 38.0f : 22.0f);
    sum += natural[i];
  }
  const float available = region.available_rect().width();
  // The extra 4 is the inset of 2 at each side; labels with natural widths of 60 and 100 ask for
  // 164.
  const float desired = c.width.value_or(sum + 4.0f);
  // A desired width that is not finite takes all there is. The floor of 4 keeps the inner width
  // from going negative.
  const float width = std::max(4.0f, std::min(available, std::isfinite(desired) ? desired : available));
  const Rect rect = region.allocate({width, m.height});
  ui_core::Response out = region.interact(rect, control_id, ui_core::Sense::hover());

  // Keyboard moves between enabled segments.
  enabled_buffer.clear();
  std::vector<std::size_t>& enabled = enabled_buffer;
  // In a disabled region the list stays empty, so the loop below finds no focused segment and
  // consumes no key.
  if (region.enabled())
    for (std::size_t i = 0; i < segments.size(); ++i)
      if (segments[i].enabled) enabled.push_back(i);
  for (std::size_t k = 0; k < enabled.size(); ++k) {
    if (!ctx.has_focus(seg_id(enabled[k]))) continue;
    if (const auto to = segmented_key_navigation(ctx, enabled, k)) {
      ctx.move_focus_to(seg_id(*to));
      // Focus moves in either case, but a move onto the segment already selected is not reported
      // as a change.
      if (*to != selected) {
        selected = *to;
        out.mark_changed();
      }
    }
    // Stops at the segment that had the focus; going on could meet the newly focused one and let a
    // second key move it again.
    break;
  }

  const bool visible = widget_visible(region, rect);
  if (visible)
    region.painter().rect_filled(rect, Radii::same(large ? 7 : 6),
                                 theme.dark ? lerp_color(theme.background, theme.surface, 0.48f) : theme.surface);
  if (segments.empty()) return out;

  const Rect inner{{rect.min.x + 2, rect.min.y + 2}, {rect.max.x - 2, rect.max.y - 2}};
  const Radii seg_radius = Radii::same(large ? 5 : 4);
  float x = inner.min.x;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    // Each segment gets its share of the inner width: natural widths of 60 and 100 in a control
    // 324 wide become 120 and 200. The guard avoids dividing by a sum of zero.
    const float w = sum + 4.0f <= 4.0f ? 0.0f : natural[i] / sum * (width - 4.0f);
    const Rect seg{{x, inner.min.y}, {x + w, inner.max.y}};
    x += w;
    ui_core::Region scope = region.child(region.layout(), seg);
    if (!s.enabled) scope.disable();
    ui_core::Response r = scope.interact(seg, seg_id(i), ui_core::Sense::clicks());
    const bool activated = r.keyboard_clicked || r.clicked;
    if (activated && scope.enabled()) {
      // A pointer click gives the focus up unless the control is set to keep it. A keyboard click
      // keeps it, because the arrow keys above work only while a segment is focused.
      if (!c.keep_focus_on_click && !r.keyboard_clicked) ctx.surrender_focus(r.id);
      else if (!r.has_focus) ctx.request_focus(r.id);
      if (selected != i) {
        selected = i;
        r.mark_changed();
        out.mark_changed();
      }
      keyboard_activated(scope, r);
    }
    const bool focused = ctx.has_focus(r.id);
    if (focused) ctx.set_focus_lock_filter(r.id, ui_core::FocusLockFilter{.horizontal_arrows = true});
    ctx.describe(r.id, ui_core::Role::radio_button, s.label, {}, selected == i);
    out.hovered = out.hovered || r.hovered;
    out.clicked = out.clicked || r.clicked;
    out.has_focus = out.has_focus || focused;

    // Called before the visibility test, so the transition is also driven while the control is out
    // of view.
    const float t = animate_transition(Easing::EaseOutCubic, ctx, r.id.child("selection"), theme.reduced_motion, true,
                                       0.16f, selected == i ? 1.0f : 0.0f)
                        .value;
    if (!visible) continue;
    Painter p = scope.painter().with_clip(seg);
    if (t > 0.0f) {
      const Shadow shadow = theme.dark ? Shadow{Color{0, 0, 0, 64}, 0, 1, 4, 0} : Shadow{Color{0, 0, 0, 13}, 0, 1, 3, 0};
      // Clipped to the whole control, since the shadow reaches past the segment; p would cut it
      // off at the segment's edge.
      paint_shadow(scope.painter().with_clip(rect).with_opacity(t), seg, seg_radius, shadow);
      Painter pill = p.with_opacity(t);
      if (theme.dark) {
        const Color face = lerp_color(theme.surface_raised, theme.control, 0.65f);
        paint_vertical_gradient(pill, seg, seg_radius, face, face);
        paint_top_highlight(pill, seg, seg_radius, Color{18, 18, 18, 18});
      } else {
        pill.rect_filled(seg, seg_radius, theme.surface_raised);
        paint_top_highlight(pill, seg, seg_radius, premultiply(255, 255, 255, 80));
      }
    }
    const Color text = s.enabled && scope.enabled() && selected != i ? theme.text_muted : theme.text;
    // A control 24 tall has segments 20 tall and takes the smaller icon; one 28 tall has 24 and
    // takes the larger.
    const float icon_size = seg.height() > 21.0f ? 15.0f : 13.5f;
    const float block = has_icon(s) ? icon_size + 6.0f : 0.0f;
    // In a segment 100 wide with a 15 icon, the icon block takes 21 and the margins 8, so the
    // label is elided to 71.
    const ElidedText label = layout_elided(ctx, s.label, FontId{m.label_size}, std::max(0.0f, w - block - 8.0f));
    const float content = label.text->size.x + block;
    // Icon and label are centred together as one block.
    float cx = seg.center().x - content / 2;
    const float cy = seg.center().y;
    if (has_icon(s)) {
      paint_icon(s.icon, p, {{cx, cy - icon_size / 2}, {cx + icon_size, cy + icon_size / 2}}, text);
      cx += block;
    }
    p.text({cx, cy - label.text->size.y / 2}, label.text, text);
    if (focused)
      p.rect_stroke({{seg.min.x + 0.75f, seg.min.y + 0.75f}, {seg.max.x - 0.75f, seg.max.y - 0.75f}}, Radii::same(5),
                    Stroke{1.5f, theme.accent}, StrokeKind::inside);
  }
  return out;
}

}  // namespace velt_kit
