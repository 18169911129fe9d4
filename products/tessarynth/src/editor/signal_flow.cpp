/*
 * Draws the output side of the editor: a header with a caller-supplied panel, then the rack's
 * modules as a chain of nodes. On each call show_signal_flow rebuilds the nodes from the rack in
 * chain order and gives them to the chain widget with the settings from signal_flow_config. The
 * widget's response goes to queue_signal_flow_requests, which turns it into edit requests. The
 * rack is read-only here, so a click or a drag takes effect only through what is queued. Module
 * ids tie the two halves together: kind_index goes out as the node id and kind_at turns it back
 * into a kind.
 */
#include "tessarynth/editor/signal_flow.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "tessarynth-engine/domain/module_catalog.hpp"
#include "tessarynth/editor/plugin_catalog.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/theme/theme.hpp"

namespace tessarynth {
namespace {

namespace te = tessarynth_engine;

// "#rrggbb" as an opaque colour; grey when malformed.
ui_core::Color hex_colour(std::string_view hex) {
  std::uint32_t v = 0;
  // The size test comes first, so hex[0] and the end pointer are in range. from_chars stops at the
  // first character that is not a hex digit, so "#12x456" ends early, fails the pointer comparison
  // and comes out grey.
  if (hex.size() != 7 || hex[0] != '#' ||
      std::from_chars(hex.data() + 1, hex.data() + 7, v, 16).ptr != hex.data() + 7)
    return ui_core::Color::opaque(128, 128, 128);
  // The casts keep the low eight bits of each shift: "#22d3ee" parses to 0x22d3ee and gives 0x22,
  // 0xd3 and 0xee.
  return ui_core::Color::opaque(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                                static_cast<std::uint8_t>(v));
}

void section_header(ui_core::Region& region, std::string_view text, const velt_kit::Theme& theme) {
  ui_core::Context& ctx = region.context();
  const velt_kit::TextLayout laid = velt_kit::layout_single_line(ctx, text, ui_core::FontId{11.0f});
  // The text is laid out before space is taken because its height sets the row's height; the row
  // spans the full width.
  const ui_core::Rect rect = region.allocate({region.available_rect().width(), laid->size.y});
  velt_kit::paint_laid_out_text(region.painter(), laid, rect.min, theme.text_muted);
}

}  // namespace

velt_studio_kit::SignalChainConfig signal_flow_config(ui_core::Context& ctx, bool animate_flow, bool running) {
  const velt_kit::Language language = velt_kit::active_language(ctx);
  velt_studio_kit::SignalChainConfig config;
  config.input_colour = ui_core::Color::opaque(0x22, 0xD3, 0xEE);
  config.output_colour = ui_core::Color::opaque(0xA8, 0x55, 0xF7);
  config.id = ui_core::Id::global("velt-signal-chain").child("ty-flow");
  config.input_label = plugin_text(language, "MIC IN");
  config.output_label = plugin_text(language, "MASTER OUT");
  config.pulse_period = 0.85f;
  config.node_height_enabled = 22.0f;
  config.node_height_disabled = 18.0f;
  config.animate_flow = animate_flow;
  config.hold_flow = !running;
  config.draggable = true;
  config.double_pulse = true;
  config.show_details = true;
  config.catalog = plugin_catalog(language);
  return config;
}

void queue_signal_flow_requests(const velt_studio_kit::SignalChainResponse& response, const te::RackState& rack,
                                std::vector<EditRequest>& requests) {
  // Ids return from the widget as plain 64-bit numbers. One outside the module range becomes
  // nullopt, and the request built from it is dropped instead of reaching kind_at.
  const auto kind = [](std::uint64_t id) -> std::optional<te::ModuleKind> {
    if (id >= te::kModuleCount) return std::nullopt;
    return te::kind_at(static_cast<std::size_t>(id));
  };
  if (response.selected)
    if (const auto k = kind(*response.selected)) push_if_absent(requests, request::FocusModule{*k});
  // The three tests are independent, so one response can queue a focus, a toggle and a move
  // together. A toggle asks for the opposite of the state in the rack passed in.
  if (response.toggled)
    if (const auto k = kind(*response.toggled))
      push_if_absent(requests, request::ModuleEnabled{*k, !te::module_enabled(rack, *k)});
  if (response.moved)
    if (const auto k = kind(response.moved->id)) push_if_absent(requests, request::MoveModule{*k, response.moved->target});
}

void show_signal_flow(ui_core::Region& region, const te::RackState& rack, const EditorUiState& ui_state,
                      bool animate_flow, bool running, std::vector<EditRequest>& requests,
                      const std::function<void(ui_core::Region&)>& master_panel) {
  ui_core::Context& ctx = region.context();
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  const velt_kit::Language language = velt_kit::active_language(ctx);
  const auto space = [&](float h) { region.allocate({0.0f, h}); };

  section_header(region, plugin_text(language, "Output"), theme);
  space(6.0f);
  // Calling an empty std::function throws, so a caller with no panel may pass an empty one and
  // gets just the header and the spacing.
  if (master_panel) master_panel(region);
  space(12.0f);
  section_header(region, plugin_text(language, "Signal flow"), theme);
  space(6.0f);

  // One slot per module kind, so no heap allocation is needed. The min below keeps a longer chain
  // length from writing past the array.
  std::array<velt_studio_kit::SignalChainNode, te::kModuleCount> nodes{};
  const std::size_t count = std::min<std::size_t>(rack.chain.len, te::kModuleCount);
  for (std::size_t i = 0; i < count; ++i) {
    const te::ModuleKind kind = rack.chain.kinds[i];
    const te::ModuleDescriptor& d = te::module_descriptor(kind);
    velt_studio_kit::SignalChainNode& n = nodes[i];
    n.name = plugin_text(language, d.name);
    n.summary = d.blurb;
    n.id = te::kind_index(kind);
    n.colour = hex_colour(d.colour);
    n.enabled = te::module_enabled(rack, kind);
    n.selected = ui_state.focused_module == te::kind_index(kind);
  }
  // The span covers only the first count nodes; the unused slots at the end stay default and are
  // not passed on.
  const velt_studio_kit::SignalChainResponse response = velt_studio_kit::signal_chain(
      region, signal_flow_config(ctx, animate_flow, running), std::span(nodes.data(), count), theme);
  queue_signal_flow_requests(response, rack, requests);
}

}  // namespace tessarynth
