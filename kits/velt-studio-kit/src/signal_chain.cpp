/*
 * Draws a vertical chain of nodes between two end pills, with dots running along the connectors,
 * and reports what the user did to it. signal_chain does a whole frame in one call: it moves a y
 * cursor downwards, painting and reading each node in turn, then settles a drag once the node
 * rectangles are known. It changes no node itself; selecting, toggling and moving come back in the
 * response for the caller to apply. Between frames the dragged node's id stays in the context's
 * memory. The chips and entry rows further down keep no such state and share only the colour
 * handling.
 */
#include "velt-studio-kit/signal_chain.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "ui-core/area.hpp"
#include "ui-core/context.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/theme/theme_style.hpp"
#include "velt-kit/widgets/motion.hpp"
#include "velt-studio-kit/readable_colors.hpp"

namespace velt_studio_kit {
namespace {

constexpr float kPillHeight = 18.0f;
constexpr float kConnectorWidth = 16.0f;
constexpr float kConnectorHeight = 8.0f;

// "Colour at alpha a": the colour's unmultiplied channels at alpha a of 1.
ui_core::Color at_alpha(ui_core::Color c, float a) {
  // The packed form holds alpha in its top byte, so the mask keeps the three colour bytes and only
  // alpha is replaced. The factor multiplies the alpha already there: 255 at 0.55 gives 140.25,
  // rounded to 140, and a half-transparent 128 at 0.5 gives 64.
  const std::uint32_t s = ui_core::to_imgui(c);
  const float alpha = std::clamp(std::round(static_cast<float>(s >> 24) * std::clamp(a, 0.0f, 1.0f)), 0.0f, 255.0f);
  return ui_core::from_imgui((s & 0x00ffffffu) | (static_cast<std::uint32_t>(alpha) << 24));
}

std::string_view translate(const SignalChainConfig& config, std::string_view english) {
  // Without a catalog the English text itself is shown, so the English wording doubles as the
  // lookup key. Changing a literal at a call site also changes the key that is looked up.
  return config.catalog ? velt_kit::catalog_text(*config.catalog, english) : english;
}

void paint_centered_text(ui_core::Context& ctx, ui_core::Painter& p, std::string_view text,
                         float size, ui_core::Rect rect, ui_core::Color colour) {
  const velt_kit::TextLayout laid = velt_kit::layout_single_line(ctx, text, ui_core::FontId{size});
  // Half the measured size is taken off the centre on both axes, so the text has to be laid out
  // before its position can be known.
  const ui_core::Vec2 at{rect.center().x - laid->size.x * 0.5f,
                         rect.center().y - laid->size.y * 0.5f};
  velt_kit::paint_laid_out_text(p, laid, at, colour);
}

void paint_end_pill(ui_core::Context& ctx, ui_core::Painter& p, ui_core::Rect rect,
                    std::string_view label, ui_core::Color accent, const velt_kit::Theme& theme) {
  p.rect_filled(rect, ui_core::Radii::same(5), theme.surface);
  // The stroke lies inside the rectangle, so the pill covers exactly the height by which the
  // caller moves its cursor. The label's contrast is worked out against theme.surface because that
  // is the fill painted just above.
  p.rect_stroke(rect, ui_core::Radii::same(5), ui_core::Stroke{1.0f, at_alpha(accent, 0.55f)},
                ui_core::StrokeKind::inside);
  paint_centered_text(ctx, p, label, 9.2f, rect, ensure_text_contrast(accent, theme.surface));
}

void paint_connector(const ui_core::Painter& painter, ui_core::Rect rect, ui_core::Color colour,
                     bool active, bool double_pulse, float phase, ui_core::Color faint) {
  const float x = rect.center().x;
  // Its own draw command: a moving pulse leaves the rest of the chain's drawing as it was.
  ui_core::Painter p = painter.own_command();
  // An inactive connector is a single thin line without dots; the phase plays no part in it.
  if (!active) {
    p.line({x, rect.min.y}, {x, rect.max.y}, ui_core::Stroke{1.0f, faint});
    return;
  }
  p.line({x, rect.min.y}, {x, rect.max.y}, ui_core::Stroke{1.5f, at_alpha(colour, 0.45f)});
  const int dots = double_pulse ? 2 : 1;
  for (int d = 0; d < dots; ++d) {
    // The second dot runs half a cycle behind the first, and taking off the floor wraps it back to
    // the top. At phase 0.75 the first dot sits 6 units down the 8 unit connector; the second has
    // 1.25, which wraps to 0.25 and sits 2 units down.
    const float offset = 0.5f * static_cast<float>(d);
    const float f = offset + phase;
    const float y = rect.min.y + (f - std::floor(f)) * kConnectorHeight;
    p.circle_filled({x, y}, 3.4f, at_alpha(colour, 0.28f));
    p.circle_filled({x, y}, 1.5f, ui_core::Color{255, 255, 255, 255});
  }
}

// Keeps the part above the floor, so the result stays at or above zero for negative values too:
// 1.14 gives 0.14 and -0.25 gives 0.75.
float fract(float v) { return v - std::floor(v); }

}  // namespace

float signal_chain_pill_width(std::string_view label) {
  // Estimates the width from the length instead of measuring the text. size() counts bytes, so a
  // label with multi-byte characters gets a wider pill. "INPUT" gives 6.4 * 5 + 24 = 56 and is
  // raised to 76; 14 bytes give 113.6 and are cut to 112.
  return std::clamp(6.4f * static_cast<float>(label.size()) + 24.0f, 76.0f, 112.0f);
}

// Turns a pointer height into a place in the list. The midpoints must run from top to bottom and
// include the dragged node's own. slot is the gap in the list as drawn, target the index once the
// dragged node has been taken out, and marker tells whether dropping there would change the order.
SignalChainDrop signal_chain_drop(std::span<const float> midpoints, std::size_t dragged, float pointer_y) {
  SignalChainDrop drop;
  // Starting at the end covers a pointer below the last midpoint. The comparison is strict, so a
  // pointer exactly on a midpoint counts as below that node.
  drop.slot = midpoints.size();
  for (std::size_t i = 0; i < midpoints.size(); ++i) {
    if (midpoints[i] > pointer_y) {
      drop.slot = i;
      break;
    }
  }
  // Taking the node out shifts later gaps up by one. With midpoints 10, 30, 50, node 0 dragged and
  // the pointer at 40, slot is 2 and target 1.
  drop.target = drop.slot > dragged ? drop.slot - 1 : drop.slot;
  // The gaps just above and just below the dragged node both leave it where it is, so neither gets
  // a marker. In the same example a pointer at 20 gives slot 1, target 0 and no marker.
  drop.marker = drop.slot != dragged && drop.slot != dragged + 1;
  return drop;
}

// Lays out, paints and handles input in one pass from top to bottom. Node ids must differ from
// each other, since they key the interaction and also identify the dragged node from frame to
// frame.
SignalChainResponse signal_chain(ui_core::Region& region, const SignalChainConfig& config,
                                 std::span<const SignalChainNode> nodes, const velt_kit::Theme& theme) {
  ui_core::Context& ctx = region.context();
  SignalChainResponse response;
  const ui_core::Color input_colour = config.input_colour.value_or(theme.accent);
  const ui_core::Color output_colour = config.output_colour.value_or(theme.accent);
  const std::string_view input_label = config.input_label.value_or(translate(config, "INPUT"));
  const std::string_view output_label = config.output_label.value_or(translate(config, "OUTPUT"));
  const std::shared_ptr<const velt_kit::Style> style = velt_kit::region_style(region);
  const ui_core::Color faint =
      style ? style->visuals.widgets.noninteractive.bg_stroke.color : theme.border;

  // Holding the flow or asking for reduced motion only changes what cycle_phase is told. flowing
  // below depends on animate_flow alone, so the connectors keep their dots in those cases.
  const bool animate = config.animate_flow && !config.hold_flow && !theme.reduced_motion;
  // A period that is zero, negative or not finite falls back to 1.
  const float period = std::isfinite(config.pulse_period) && config.pulse_period > 0.0f ? config.pulse_period : 1.0f;
  const float phase = velt_kit::cycle_phase(ctx, config.id.child("pulse"), !animate, animate, period);
  const bool flowing = config.animate_flow;

  const ui_core::Rect avail = region.available_rect();
  const float width = std::max(avail.width(), 0.0f);
  const float cx = avail.min.x + width * 0.5f;
  // Leaves 4 units free on each side, so a width of 200 gives nodes of 192. Below a width of 96
  // the nodes stay at 88, still centred on cx.
  const float node_width = std::max(width - 8.0f, 88.0f);
  float y = avail.min.y;
  ui_core::Painter p = region.painter();

  // Both helpers draw at the shared y and then move it to their lower edge, so the order of the
  // calls below is the order on screen.
  const auto pill = [&](std::string_view label, ui_core::Color accent) {
    const float w = signal_chain_pill_width(label);
    const ui_core::Rect r{{cx - w * 0.5f, y}, {cx + w * 0.5f, y + kPillHeight}};
    paint_end_pill(ctx, p, r, label, accent, theme);
    y = r.max.y;
  };
  const auto connector = [&](ui_core::Color colour, bool active, float at_phase) {
    const ui_core::Rect r{{cx - kConnectorWidth * 0.5f, y},
                          {cx + kConnectorWidth * 0.5f, y + kConnectorHeight}};
    paint_connector(p, r, colour, active, config.double_pulse, at_phase, faint);
    y = r.max.y;
  };

  pill(input_label, input_colour);
  connector(input_colour, flowing, phase);

  const ui_core::Id drag_id = config.id.child("drag");
  // The id is stored rather than the index, so the drag stays with its node when the caller's list
  // changes order between frames.
  std::optional<std::uint64_t> dragging = ctx.memory().get<std::uint64_t>(drag_id);
  // A rack's chain fits the inline buffer, so a steady frame allocates nothing; a longer
  // chain spills to the heap.
  constexpr std::size_t kInlineNodes = 32;
  std::array<ui_core::Rect, kInlineNodes> inline_rects{};
  std::vector<ui_core::Rect> spilled;
  if (nodes.size() > kInlineNodes) spilled.resize(nodes.size());
  // The rectangles are gathered for the whole chain because a drop can only be placed once the
  // nodes below the dragged one have been laid out too.
  const std::span<ui_core::Rect> node_rects =
      nodes.size() > kInlineNodes ? std::span<ui_core::Rect>(spilled)
                                  : std::span<ui_core::Rect>(inline_rects.data(), nodes.size());
  std::optional<std::size_t> dragged_index;
  bool drag_released = false;

  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const SignalChainNode& node = nodes[i];
    const float h = node.enabled ? config.node_height_enabled : config.node_height_disabled;
    const ui_core::Rect rect{{cx - node_width * 0.5f, y}, {cx + node_width * 0.5f, y + h}};
    node_rects[i] = rect;
    // Deriving the widget id from node.id and not from i lets a node keep its interaction state
    // after it has moved.
    const ui_core::Id node_id = config.id.child("node", static_cast<std::int64_t>(node.id));
    const ui_core::Response r = region.interact(
        rect, node_id, config.draggable ? ui_core::Sense::clicks_and_drags() : ui_core::Sense::clicks());
    const ui_core::Vec2 dot_at{rect.min.x + 10.0f, rect.center().y};
    // The clickable area is 16 by 16, much larger than the painted dot. It has its own id, so a
    // click on the dot can be told from a click on the node.
    const ui_core::Rect dot_rect{{dot_at.x - 8.0f, dot_at.y - 8.0f},
                                 {dot_at.x + 8.0f, dot_at.y + 8.0f}};
    const ui_core::Response dot = region.interact(dot_rect, node_id.child("dot"), ui_core::Sense::clicks());

    // The local copy is updated along with the memory, so the node is already treated as dragged
    // in the frame where the drag starts.
    if (config.draggable && r.drag_started) {
      ctx.memory().insert(drag_id, node.id);
      dragging = node.id;
    }
    const bool is_dragged = dragging && *dragging == node.id;
    if (is_dragged) {
      dragged_index = i;
      // The button state is checked as well, so a drag still ends if this node's response never
      // reports drag_stopped. The move itself waits until after the loop, when the rectangles are
      // complete.
      if (r.drag_stopped || !ctx.pointer_button_down(ui_core::PointerButton::Primary)) drag_released = true;
    }
    const bool hovered = r.hovered || dot.hovered;

    // Fill and border.
    ui_core::Color fill, border;
    // A dragged node fades in place while its copy follows the pointer. For the others, selection
    // and hover raise the fill by the same amount, but only selection strengthens the border of an
    // enabled node.
    if (node.enabled) {
      const float a = is_dragged ? 0.06f
                      : theme.dark ? ((node.selected || hovered) ? 0.28f : 0.16f)
                                   : ((node.selected || hovered) ? 0.22f : 0.12f);
      fill = at_alpha(node.colour, a);
      border = at_alpha(node.colour, is_dragged ? 0.35f : node.selected ? 0.96f : 0.58f);
    } else {
      fill = at_alpha(theme.background, is_dragged ? 0.4f : 0.85f);
      border = (node.selected || hovered) ? theme.text_muted : theme.border;
    }
    p.rect_filled(rect, ui_core::Radii::same(5), fill);
    p.rect_stroke(rect, ui_core::Radii::same(5),
                  ui_core::Stroke{node.selected && node.enabled ? 1.4f : 1.0f, border},
                  ui_core::StrokeKind::inside);
    if (node.enabled) {
      p.circle_filled(dot_at, 4.4f, at_alpha(node.colour, 0.32f));
      p.circle_filled(dot_at, 2.2f, node.colour);
    } else {
      p.circle_stroke(dot_at, 2.4f, ui_core::Stroke{1.1f, theme.text_muted});
    }
    // Starts just past the dot's clickable area, which ends 18 units in from the left edge.
    const float label_left = rect.min.x + 19.0f;
    const float label_right = std::max(rect.max.x - 8.0f, label_left + 24.0f);
    const float size = node.enabled ? 9.8f : 9.2f;
    const ui_core::Color label_colour =
        node.enabled ? ensure_text_contrast(node.colour, theme.surface) : theme.text_muted;
    const velt_kit::ElidedText label =
        velt_kit::layout_elided(ctx, node.name, ui_core::FontId{size}, label_right - label_left);
    velt_kit::paint_laid_out_text(
        p.with_clip(ui_core::Rect{{label_left, rect.min.y}, {label_right, rect.max.y}}), label.text,
        {label_left, rect.center().y - label.text->size.y * 0.5f}, label_colour);

    if (hovered) {
      ctx.set_cursor_icon(is_dragged ? ui_core::CursorIcon::grabbing
                          : config.draggable ? ui_core::CursorIcon::grab
                                             : ui_core::CursorIcon::pointing_hand);
    }
    // Set outside the hover test as well, because the pointer can leave the node's rectangle
    // during a drag.
    if (is_dragged) ctx.set_cursor_icon(ui_core::CursorIcon::grabbing);
    if (hovered && !dragging) {
      const std::string_view form =
          config.draggable ? (node.enabled ? "{summary} — Drag to reorder · Click dot to bypass"
                                           : "{summary} — Drag to reorder · Click dot to enable")
                           : (node.enabled ? "{summary} — Click dot to bypass" : "{summary} — Click dot to enable");
      // The sentence is translated with its placeholder still in it and filled in afterwards, so
      // the catalog needs one entry per form and not one per summary.
      const std::string tip = velt_kit::fill_placeholder(translate(config, form), "summary", node.summary);
      ui_core::hover_text(ctx, r, tip);
    }
    ctx.describe(node_id, ui_core::Role::button, node.name, {}, node.selected);

    // A click on the dot or a double click toggles; a plain click selects. Toggling is tested
    // first because a double click may also count as a click. Only the first action in a frame is
    // kept, so toggled and selected are not both set.
    if (dot.clicked || r.double_clicked) {
      if (!response.toggled && !response.selected) response.toggled = node.id;
    } else if (r.clicked && !is_dragged) {
      if (!response.toggled && !response.selected) response.selected = node.id;
    }

    y = rect.max.y;
    // Each node's dots run 0.08 of a cycle ahead of those of the node above. At phase 0.9 node 3
    // gets 0.9 + 0.24 = 1.14, wrapped to 0.14. A disabled node gets the plain line.
    connector(node.colour, flowing && node.enabled, fract(0.08f * static_cast<float>(i) + phase));
  }

  // The placeholder takes the place of the nodes, and its connector is inactive, so nothing
  // appears to flow through an empty chain.
  if (nodes.empty()) {
    const std::string_view empty = config.empty_text.value_or(translate(config, "Empty chain"));
    const velt_kit::TextLayout laid = velt_kit::layout_single_line(ctx, empty, ui_core::FontId{10.5f});
    velt_kit::paint_laid_out_text(p, laid, {cx - laid->size.x * 0.5f, y}, theme.text_muted);
    y += laid->size.y;
    connector(input_colour, false, 0.0f);
  }
  pill(output_label, output_colour);

  // A payload for a node no longer in the chain is stale.
  if (dragging && !dragged_index) {
    ctx.memory().remove<std::uint64_t>(drag_id);
    dragging.reset();
  }
  if (dragged_index) {
    std::vector<float> mids;
    mids.reserve(node_rects.size());
    for (const ui_core::Rect& r : node_rects) mids.push_back(r.center().y);
    const std::optional<ui_core::Vec2> pointer = ctx.pointer_latest_position();
    // Without a pointer position the node's own centre is used. That midpoint is not greater than
    // itself, so the slot falls just after the node and the target is its present index.
    const float py = pointer ? pointer->y : node_rects[*dragged_index].center().y;
    const SignalChainDrop drop = signal_chain_drop(mids, *dragged_index, py);
    if (drag_released) {
      ctx.memory().remove<std::uint64_t>(drag_id);
      // A move is reported even when the target equals the present index, so the caller must
      // accept a move that changes nothing. The target counts positions with the node already
      // taken out.
      response.moved = SignalChainMove{*dragging, drop.target};
    } else {
      if (drop.marker) {
        const ui_core::Rect first = node_rects.front();
        // The marker lies in the connector gap, 3.5 above the node at the slot. A slot past the
        // end has no node to refer to, so the last node's lower edge serves instead.
        const float my = drop.slot < node_rects.size() ? node_rects[drop.slot].min.y - 3.5f
                                                        : node_rects.back().max.y + 3.5f;
        p.line({first.min.x, my}, {first.max.x, my}, ui_core::Stroke{2.0f, input_colour});
      }
      if (pointer) {
        const SignalChainNode& node = nodes[*dragged_index];
        const ui_core::LayerId layer{ui_core::Order::foreground, config.id.child("drag-pill")};
        // The copy is painted on a foreground layer and clipped to the screen, so it can follow
        // the pointer beyond the chain's own region.
        ui_core::Painter fp(ctx, layer, ctx.screen_rect());
        const ui_core::Rect pr =
            ui_core::Rect::from_min_size({pointer->x - 54.0f, pointer->y - 12.0f}, {118.0f, 22.0f});
        fp.rect_filled(pr, ui_core::Radii::same(6), theme.surface);
        fp.rect_stroke(pr, ui_core::Radii::same(6), ui_core::Stroke{1.5f, node.colour},
                       ui_core::StrokeKind::inside);
        fp.circle_filled({pr.min.x + 10.0f, pr.center().y}, 2.5f, node.colour);
        const velt_kit::TextLayout name = velt_kit::layout_single_line(ctx, node.name, ui_core::FontId{9.8f});
        velt_kit::paint_laid_out_text(fp.with_clip(pr), name, {pr.min.x + 18.0f, pr.center().y - name->size.y * 0.5f},
                                      theme.text);
      }
      // Asks for another frame as long as the drag lasts, so the marker and the copy keep
      // following and the release is noticed.
      ctx.request_repaint();
    }
  }

  if (config.show_details && !nodes.empty()) {
    const auto it = std::find_if(nodes.begin(), nodes.end(), [](const SignalChainNode& n) { return n.selected; });
    // Shows the first selected node, or the first node when none is selected. The enclosing test
    // for an empty list is what makes front() valid here.
    const SignalChainNode& shown = it != nodes.end() ? *it : nodes.front();
    y += 6.0f;
    p.line({avail.min.x, y + 0.5f}, {avail.min.x + width, y + 0.5f},
           ui_core::Stroke{1.0f, theme.border});
    y += 1.0f + 4.0f;
    const velt_kit::ElidedText name = velt_kit::layout_elided(ctx, shown.name, ui_core::FontId{10.0f}, width);
    velt_kit::paint_laid_out_text(p, name.text, {avail.min.x, y}, ensure_text_contrast(shown.colour, theme.surface));
    y += name.text->size.y + 2.0f;
    const velt_kit::TextLayout summary = ctx.layout_text(shown.summary, ui_core::FontId{11.0f}, width);
    velt_kit::paint_laid_out_text(p, summary, {avail.min.x, y}, theme.text_muted);
    y += summary->size.y;
  }

  // The space is claimed last because the total height is known only after the nodes, and any
  // details, have been laid out.
  region.allocate_rect(ui_core::Rect{avail.min, {avail.min.x + width, y}});
  return response;
}

bool chip_ui(ui_core::Region& region, ui_core::Id id, const Chip& chip,
             const velt_kit::Theme& theme) {
  ui_core::Context& ctx = region.context();
  const velt_kit::TextLayout laid = velt_kit::layout_single_line(ctx, chip.text, ui_core::FontId{9.8f});
  // The width is the measured text plus 7 units on each side; the height is fixed.
  const ui_core::Rect rect = region.allocate({laid->size.x + 14.0f, 19.0f});
  const ui_core::Response r = region.interact(rect, id, ui_core::Sense::clicks());
  ui_core::Painter p = region.painter();
  ui_core::Color fill, border, text;
  if (chip.selected) {
    fill = at_alpha(chip.colour, theme.dark ? 0.28f : 0.18f);
    border = chip.colour;
    text = theme.dark ? ui_core::Color{255, 255, 255, 255}
                      : ensure_text_contrast(chip.colour, theme.surface_raised);
  } else {
    // Only an unselected chip changes its fill on hover.
    fill = r.hovered ? theme.control : theme.background;
    border = at_alpha(theme.border, 0.8f);
    text = theme.text_muted;
  }
  p.rect_filled(rect, ui_core::Radii::same(9), fill);
  p.rect_stroke(rect, ui_core::Radii::same(9), ui_core::Stroke{1.0f, border},
                ui_core::StrokeKind::inside);
  velt_kit::paint_laid_out_text(p, laid, {rect.center().x - laid->size.x * 0.5f, rect.center().y - laid->size.y * 0.5f},
                                text);
  if (!chip.tooltip.empty()) ui_core::hover_text(ctx, r, chip.tooltip);
  ctx.describe(id, ui_core::Role::button, chip.text, {}, chip.selected);
  return r.clicked;
}

std::optional<std::size_t> chip_row(ui_core::Region& region, ui_core::Id id,
                                    std::span<const Chip> chips, const velt_kit::Theme& theme) {
  std::optional<std::size_t> activated;
  ui_core::Region row = region.child(ui_core::Layout::right_to_left(), std::nullopt, id);
  row.set_spacing({4.0f, 4.0f});
  // The row fills from the right, so the chips are added last to first and read in their given
  // order from left to right. Testing before the decrement ends the unsigned count at zero and
  // makes an empty span do nothing.
  for (std::size_t i = chips.size(); i-- > 0;) {
    // chip_ui stands first in the condition so that each chip is still painted after one has been
    // activated. If several report a click, the highest index wins. Ids come from the index, so
    // they belong to positions and not to chips.
    if (chip_ui(row, id.child(static_cast<std::int64_t>(i)), chips[i], theme) && !activated) activated = i;
  }
  region.allocate_rect(row.used_rect());
  return activated;
}

EntryColors entry_colors(std::optional<ui_core::Color> colour, const velt_kit::Theme& theme) {
  // An entry without a colour takes the accent. The base comes back unchanged next to three
  // versions adjusted to read on the background, the surface and the raised surface, in that
  // order.
  const ui_core::Color base = colour.value_or(theme.accent);
  return {base, ensure_text_contrast(base, theme.background), ensure_text_contrast(base, theme.surface),
          ensure_text_contrast(base, theme.surface_raised)};
}

void entry_list(
    ui_core::Region& region, std::span<const std::optional<ui_core::Color>> colours, float spacing,
    const velt_kit::Theme& theme,
    const std::function<void(ui_core::Region&, std::size_t, const EntryColors&)>& body) {
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const EntryColors c = entry_colors(colours[i], theme);
    region.horizontal([&](ui_core::Region& row) {
      // Only the horizontal spacing is replaced; the vertical one keeps the region's value. body
      // must hold a callable, since calling an empty std::function throws.
      row.set_spacing({spacing, row.spacing().y});
      body(row, i, c);
    });
  }
}

}  // namespace velt_studio_kit
