/*
 * Lays out the rack page: a fixed header strip over a scrolling list of module cards that can be
 * reordered by dragging. The views do not change the chain themselves; they put requests into
 * in.requests, while drawer, focus, reveal and drag state is written straight to the shared
 * EditorUiState. show_rack_page draws the header, ends stale drags, then shows the cards and
 * resolves the drop from the rectangles those cards just reported. That order matters, and so does
 * the frame number kept in context memory, because a frame's code may run twice.
 */
#include "tessarynth/editor/views/rack/rack_page.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "tessarynth/editor/plugin_catalog.hpp"
#include "tessarynth/editor/views/panels/anchored_popover.hpp"
#include "tessarynth/editor/views/panels/modules_rail.hpp"
#include "tessarynth/editor/views/panels/palette.hpp"
#include "tessarynth/editor/views/panels/peak_guard.hpp"
#include "tessarynth/editor/views/rack/module_card.hpp"
#include "tessarynth/editor/views/rack/module_detail.hpp"
#include "tessarynth/editor/views/rack/polish_console.hpp"
#include "tessarynth/editor/views/rack/rack_drag.hpp"
#include "ui-core/area.hpp"
#include "velt-kit/plugin_small/plugin_fields.hpp"
#include "velt-kit/plugin_small/small_components.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/buttons.hpp"

namespace tessarynth {
namespace {

namespace te = tessarynth_engine;

constexpr velt_kit::IconId kIconCollapseAll = 4;
constexpr velt_kit::IconId kIconExpandAll = 5;
constexpr velt_kit::IconId kIconAddFx = 74;
constexpr velt_kit::IconId kIconResetChain = 77;
constexpr velt_kit::IconId kIconEmptyChain = 100;
constexpr float kRackHeaderHeight = 28.0f;
// The header's items 4 apart, 6 above the cards; the all-loaded note at 12; the Add FX popover
// 230 wide, its list scrolling in 340. The console 7 above the cards, the cards 5 apart.
constexpr float kRackHeaderGap = 4.0f, kRackBelowHeader = 6.0f, kRackNoteFont = 12.0f;
constexpr float kAddFxWidth = 230.0f, kAddFxListHeight = 340.0f;
constexpr float kBelowConsole = 7.0f, kCardGap = 5.0f;
// Holds the number of the frame in which a drag was released. resolve_drop writes it, and
// show_rack_page reads it to end the drag one frame later.
const ui_core::Id kDragReleasedId = ui_core::Id::global("rack-card-drag").child("released");

// Zero width, so only the height counts. The page sets its vertical spacing to 0 and makes its
// gaps with this call.
void rack_space(ui_core::Region& region, float h) { region.allocate({0.0f, h}); }

// A frame may run twice (a new area is measured first); a toggle acts in the first pass only,
// so the second does not undo it.
bool first_in_frame(ui_core::Context& ctx, ui_core::Id id) {
  const std::uint64_t frame = ctx.frame_number();
  // The slot remembers the last frame that acted, so a second call with the same id in that frame
  // is refused. Each independent toggle needs its own id.
  if (ctx.memory().get<std::uint64_t>(id) == frame) return false;
  ctx.memory().insert<std::uint64_t>(id, frame);
  return true;
}

// The key is the English wording itself, so editing a literal at a call site also changes which
// text is looked up.
std::string_view text(velt_kit::Language language, std::string_view key) { return plugin_text(language, key); }

// "All {count} loaded" with the count written into `out`.
std::string_view all_loaded_text(std::span<char> out, std::string_view pattern, std::size_t count) {
  const std::size_t at = pattern.find("{count}");
  std::array<char, 8> number{};
  std::size_t digits = 0;
  std::size_t n = count;
  do {
    // Digits come out lowest first, 21 as '1' then '2', and are written back in reverse below.
    number[digits++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0 && digits < number.size());
  std::size_t len = 0;
  const auto put = [&](char c) {
    // Text that does not fit in the buffer is cut off, never written past its end. The returned
    // view points into that buffer, so it must outlive the view.
    if (len < out.size()) out[len++] = c;
  };
  // A translation without the placeholder is shown as it stands, without a number.
  if (at == std::string_view::npos) {
    for (char c : pattern) put(c);
  } else {
    for (std::size_t i = 0; i < at; ++i) put(pattern[i]);
    while (digits > 0) put(number[--digits]);
    // 7 is the length of "{count}"; the copy resumes just behind it.
    for (std::size_t i = at + 7; i < pattern.size(); ++i) put(pattern[i]);
  }
  return {out.data(), len};
}

// A picked module together with the frame it was picked in, so a choice left over from an earlier
// frame can be told apart and ignored.
struct ChosenInFrame {
  std::uint64_t frame = 0;
  te::ModuleKind kind{};
};

// Shows the Add FX button with its popover, or a muted note in its place once no module is left to
// add. The open flag lives in context memory, is read at the start, may be changed by a click or a
// choice, and is written back at the end.
void show_add_fx(ui_core::Region& row, const RackPageInputs& in, const AddableModules& addable) {
  ui_core::Context& ctx = row.context();
  if (addable.count == 0) {
    std::array<char, 160> buffer{};
    const std::string_view label = all_loaded_text(buffer, text(in.language, "All {count} loaded"), te::kModuleCount);
    const velt_kit::Theme theme = velt_kit::theme_for_ui(row);
    const velt_kit::TextLayout layout =
        velt_kit::layout_single_line(ctx, label, ui_core::FontId{.size = kRackNoteFont});
    const ui_core::Response r = row.allocate_response(layout->size, row.id().child("all-loaded"), ui_core::Sense::hover());
    ctx.describe(r.id, ui_core::Role::label, label);
    velt_kit::paint_laid_out_text(row.painter(), layout, r.rect.min, theme.text_muted);
    ui_core::hover_text(ctx, r, text(in.language, "Every vocal processor is loaded in the chain"));
    return;
  }
  const ui_core::Id open_id = ui_core::Id::global("tessarynth-add-fx-open");
  // A flag that was never stored counts as closed.
  bool open = ctx.memory().get<bool>(open_id).value_or(false);
  velt_kit::ToggleRow button;
  button.label = text(in.language, "Add FX");
  button.icon = kIconAddFx;
  button.kind = velt_kit::ButtonKind::Ghost;
  button.size = velt_kit::ControlSize::Medium;
  button.selected = open;
  button.hover_text = text(in.language, "Insert a vocal processor into the signal chain");
  const ui_core::Response r = velt_kit::toggle_row_ui(row, button);
  if (r.clicked && first_in_frame(ctx, open_id.child("toggled"))) open = !open;
  const Popover popover = popover_width(make_popover("tessarynth-add-fx-popover", r.rect), kAddFxWidth);
  std::optional<te::ModuleKind> chosen;
  (void)show_popover(popover, ctx, open,
                     [&](ui_core::Region& body, float) { chosen = show_add_fx_list(body, addable.list()); });
  // The choice closes the popover at once; a second pass of the frame, which no longer shows
  // the rows, asks again for what the first chose.
  const ui_core::Id chosen_id = open_id.child("chosen");
  // Storing the choice and closing belong together: the second pass finds the popover shut and
  // must get the module from memory.
  if (chosen) {
    ctx.memory().insert<ChosenInFrame>(chosen_id, ChosenInFrame{ctx.frame_number(), *chosen});
    open = false;
  } else if (const auto earlier = ctx.memory().get<ChosenInFrame>(chosen_id);
             earlier && earlier->frame == ctx.frame_number()) {
    chosen = earlier->kind;
  }
  if (chosen) push_if_absent(in.requests, request::AddModule{*chosen});
  ctx.memory().insert<bool>(open_id, open);
}

// Fills the strip from left to right: peak guard when asked for, Add FX, chain reset, the button
// for all drawers, then the chain count. Clicks on Add FX and reset become requests, while the
// drawer button changes the UI state directly.
void show_rack_header(ui_core::Region& strip, const RackPageInputs& in) {
  const te::RackState& rack = in.model.rack;
  strip.set_spacing({kRackHeaderGap, strip.spacing().y});
  // Without the studio rail the peak guard has no master panel: it leads the header instead.
  if (in.peak_guard_strip)
    show_peak_guard(strip,
                    peak_guard_inputs(rack.master, in.model.snapshot.sample_rate, in.model.latency, true),
                    in.requests);
  show_add_fx(strip, in, rack_addable_modules(rack));

  velt_kit::IconButton reset{.label = text(in.language, "Reset chain to Studio Lead"),
                             .icon = kIconResetChain,
                             .kind = velt_kit::ButtonKind::Ghost,
                             .size = velt_kit::ControlSize::Medium};
  if (velt_kit::icon_button_ui_ref(reset, strip).clicked) push_if_absent(in.requests, request::ResetChain{});

  // One open drawer in the chain is enough to make the button collapse; it expands only when all
  // of them are closed. The click then replaces the whole drawer array, including entries for
  // modules outside the chain.
  const bool any_open = any_drawer_open(in.ui_state, rack);
  velt_kit::IconButton all{.label = text(in.language, any_open ? "Collapse all module drawers" : "Expand all module drawers"),
                           .icon = any_open ? kIconCollapseAll : kIconExpandAll,
                           .kind = velt_kit::ButtonKind::Ghost,
                           .size = velt_kit::ControlSize::Medium};
  if (velt_kit::icon_button_ui_ref(all, strip).clicked)
    in.ui_state.drawer_states = filled_drawer_states(any_open ? kDrawerClosed : kDrawerOpen);

  strip.scope(ui_core::Layout::left_to_right(), [&](ui_core::Region& summary) {
    show_chain_count_header(summary, text(in.language, "Vocal Chain"), te::rack_enabled_count(rack),
                            te::rack_chain_len(rack.chain), in.language);
  });
}

// The rectangles of the cards shown in this pass, from top to bottom. The array has one place per
// module kind, so it relies on the chain holding no more slots than there are kinds. list() views
// the object's own storage and must not outlive it.
struct CardList {
  std::array<CardRect, te::kModuleCount> cards{};
  std::size_t count = 0;
  std::span<const CardRect> list() const { return {cards.data(), count}; }
};

// Shows the console and one card per chain slot, and records each card's rectangle in out for
// resolve_drop. With an empty chain it shows a hint instead and leaves out empty, so a drop has
// nowhere to go.
void show_card_list(ui_core::Region& content, const RackPageInputs& in, ui_core::Id scroll_id, CardList& out) {
  ui_core::Context& ctx = content.context();
  show_polish_console(content, ConsoleInputs{in.model, in.ui_state, in.requests, in.language, false});
  rack_space(content, kBelowConsole);
  const te::RackState& rack = in.model.rack;
  const std::span<const te::ModuleKind> slots = te::rack_chain_slots(rack.chain);
  if (slots.empty()) {
    velt_kit::empty_state_ui(content, velt_kit::EmptyState{
                                          .title = text(in.language, "Vocal chain is empty"),
                                          .body = text(in.language, "Use + Add FX above to insert pitch, dynamics, "
                                                                    "harmony, and space modules."),
                                          .icon = kIconEmptyChain,
                                          .compact = false});
    return;
  }
  EditorUiState& ui = in.ui_state;
  // With no module focused, the Comp card is drawn as the focused one; the stored focus is left
  // alone.
  const std::uint8_t focused = ui.focused_module == kNoModule ? static_cast<std::uint8_t>(te::ModuleKind::Comp)
                                                              : ui.focused_module;
  // Keeps a zero or very low reported rate from reaching the cards.
  const float rate = std::max(static_cast<float>(in.model.snapshot.sample_rate), 8000.0f);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const te::ModuleKind kind = slots[i];
    const auto k = static_cast<std::uint8_t>(kind);
    const bool reveal = k == ui.reveal_module;
    // Opened before the open state is read, so the revealed card already has its full height when
    // its rectangle is used for scrolling.
    if (reveal) ui.drawer_states[k] = kDrawerOpen;
    const bool open = drawer_is_open(ui, rack, kind);
    const CardResponse card = show_module_card(
        content, ModuleCardInputs{kind, te::module_values(rack, kind), in.model, in.requests, ui, scroll_id, in.language,
                                  k == focused, open, rate});
    // The new state is the opposite of what this pass drew. A drawer that was following its
    // module's enabled flag thereby gets a fixed state.
    if (card.drawer_toggled && first_in_frame(ctx, ui_core::Id::global("rack-drawer-toggled").child(k)))
      ui.drawer_states[k] = open ? kDrawerClosed : kDrawerOpen;
    // Also when released in the frame it started (a quick flick): the drop then resolves at once.
    if (card.grip.drag_started &&
        (ctx.pointer_button_down(ui_core::PointerButton::Primary) || ctx.primary_released_this_frame())) {
      // Only the kind is stored, not the slot; resolve_drop looks the slot up again in the current
      // chain.
      ui.dragged_kind = k;
      ctx.request_repaint();
    }
    // The index i is the chain slot, which rack_drop_target compares with the dragged card's slot.
    out.cards[out.count++] = CardRect{i, kind, card.rect};
    if (reveal) {
      const ui_core::Rect clip = content.clip_rect();
      // Only a card lying wholly within the visible height counts as inside; one cut off at the
      // top or bottom is scrolled to the centre.
      const bool inside = card.rect.min.y >= clip.min.y && card.rect.max.y <= clip.max.y;
      if (!inside) ui_core::scroll_area_reveal(ctx, scroll_id, card.rect, ui_core::Align::center);
      // Cleared once handled, otherwise the page would keep scrolling back and the drawer could
      // not be closed.
      ui.reveal_module = kNoModule;
    }
    rack_space(content, kCardGap);
  }
}

// After the cards: the drop line and ghost while dragging; the move on release.
void resolve_drop(ui_core::Region& content, const RackPageInputs& in, const CardList& cards) {
  ui_core::Context& ctx = content.context();
  EditorUiState& ui = in.ui_state;
  // Covers the state without a drag and keeps an out-of-range number from being cast to a module
  // kind.
  if (ui.dragged_kind >= te::kModuleCount) return;
  const auto kind = static_cast<te::ModuleKind>(ui.dragged_kind);
  const bool released = ctx.primary_released_this_frame();
  // An unknown pointer (it left the window) drops nowhere.
  const std::optional<ui_core::Vec2> at = ctx.pointer_latest_position();
  // The module may have left the chain since the drag began; without a slot nothing is drawn or
  // moved.
  const std::optional<std::size_t> slot = te::rack_chain_index(in.model.rack.chain, kind);
  if (at && slot) {
    // Uses the rectangles of this same pass, so scrolling or a drawer that changed height during
    // the drag is taken into account.
    const DropTarget drop = rack_drop_target(cards.list(), *slot, at->y);
    paint_insertion_line(content.painter(), drop);
    paint_drag_ghost(ctx, kind, *at, module_display_name(in.language, kind));
    if (released && drop.moves) push_if_absent(in.requests, request::MoveModule{kind, drop.target});
  }
  // The entry stays for the rest of the release frame, so a second pass of it asks for the
  // same move; the next frame's upkeep ends the drag.
  if (released) ctx.memory().insert<std::uint64_t>(kDragReleasedId, ctx.frame_number());
}

}  // namespace

// Collects the kinds missing from the chain, in kind_at order. A count of 0 means the chain holds
// all of them, which show_add_fx turns into its note.
AddableModules rack_addable_modules(const te::RackState& rack) noexcept {
  AddableModules out;
  for (std::size_t i = 0; i < te::kModuleCount; ++i)
    if (!te::rack_chain_contains(rack.chain, te::kind_at(i))) out.kinds[out.count++] = te::kind_at(i);
  return out;
}

// A drawer is open, closed, or follows its module's enabled flag. A kind beyond the stored states
// counts as closed.
bool drawer_is_open(const EditorUiState& ui, const te::RackState& rack, te::ModuleKind kind) noexcept {
  const std::size_t k = te::kind_index(kind);
  if (k >= ui.drawer_states.size()) return false;
  const std::uint8_t state = ui.drawer_states[k];
  if (state == kDrawerFollowsEnabled) return te::module_values(rack, kind).enabled;
  return state == kDrawerOpen;
}

// Looks only at modules in the chain; a stored open state of a module that is not loaded does not
// count.
bool any_drawer_open(const EditorUiState& ui, const te::RackState& rack) noexcept {
  for (const te::ModuleKind kind : te::rack_chain_slots(rack.chain))
    if (drawer_is_open(ui, rack, kind)) return true;
  return false;
}

// Returns the module picked in this pass, or nothing. Closing the popover and remembering the
// choice are left to the caller.
std::optional<te::ModuleKind> show_add_fx_list(ui_core::Region& region, std::span<const te::ModuleKind> addable) {
  std::optional<te::ModuleKind> chosen;
  (void)ui_core::scroll_area(region, ui_core::Id::global("tessarynth-add-fx-scroll"), kAddFxListHeight,
                             [&](ui_core::Region& list) { show_module_picker(list, addable, chosen); });
  return chosen;
}

// Draws the page in a fixed order: header, drag upkeep, cards, drop. Upkeep must come before the
// cards, so that a cancelled drag paints no ghost and asks for no move.
void show_rack_page(ui_core::Region& region, const RackPageInputs& in) {
  ui_core::Context& ctx = region.context();
  EditorUiState& ui = in.ui_state;
  region.set_spacing({region.spacing().x, 0.0f});
  const ui_core::Rect avail = region.available_rect();
  // The header gets a child region with a rectangle of its own. The same rectangle is then claimed
  // in the parent, otherwise the cards would start underneath the header.
  ui_core::Region strip = region.child(ui_core::Layout::left_to_right(),
                                       ui_core::Rect{avail.min, {avail.max.x, avail.min.y + kRackHeaderHeight}},
                                       region.id().child("rack-header"));
  show_rack_header(strip, in);
  region.allocate_rect(ui_core::Rect{avail.min, {avail.max.x, avail.min.y + kRackHeaderHeight}});
  rack_space(region, kRackBelowHeader);

  // Drag upkeep: Escape, or a button found up without a release, cancels.
  if (ui.dragged_kind != kNoModule) {
    const bool down = ctx.pointer_button_down(ui_core::PointerButton::Primary);
    const bool released = ctx.primary_released_this_frame();
    const std::optional<std::uint64_t> ended = ctx.memory().get<std::uint64_t>(kDragReleasedId);
    // A release stored in frame 10 keeps the drag alive through a second pass of frame 10, since
    // 10 < 10 is false, and ends it in frame 11. The strict comparison is what lets both passes
    // ask for the same move.
    if (ctx.escape_pressed() || (!down && !released) || (ended && *ended < ctx.frame_number())) {
      ui.dragged_kind = kNoModule;
      ctx.memory().remove<std::uint64_t>(kDragReleasedId);
    }
    else ctx.request_repaint();
  }

  const ui_core::Id scroll_id = ui_core::Id::global("rack-page");
  const float height = std::max(region.available_rect().height(), 0.0f);
  (void)ui_core::scroll_area(region, scroll_id, height, [&](ui_core::Region& content) {
    content.set_spacing({content.spacing().x, 0.0f});
    // Built anew in each pass, so no rectangles from an earlier layout reach the drop.
    CardList cards;
    show_card_list(content, in, scroll_id, cards);
    resolve_drop(content, in, cards);
    end_vanished_gestures(ctx.frame_number(), ui, in.requests);
  });
}

}  // namespace tessarynth
