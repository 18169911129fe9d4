/*
 * Draws one module's card in the rack: a header row, sometimes a sidechain note, and the drawer of
 * controls when it is open. Nothing here changes the module. Clicks become entries in the shared
 * request list, while the drawer toggle and drag start go back to the caller in CardResponse. With
 * the drawer open, the detail view lays out the controls and reserves a rectangle, and the
 * module's screen is then painted into it. Card texts are composed once per language and thread,
 * then looked up by module kind on later frames.
 */
#include "tessarynth/editor/views/rack/module_card.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "tessarynth/editor/plugin_catalog.hpp"
#include "tessarynth/editor/views/panels/palette.hpp"
#include "tessarynth/editor/views/rack/card_frame.hpp"
#include "tessarynth/editor/views/rack/module_detail.hpp"
#include "tessarynth/editor/views/screens/screen_frame.hpp"
#include "tessarynth/editor/views/screens/screen_meter.hpp"
#include "ui-core/area.hpp"
#include "velt-kit/icons/icons.hpp"
#include "velt-kit/plugin_small/small_components.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/buttons.hpp"

namespace tessarynth {
namespace {

// Ids a frame asks for many times, their texts hashed once.
const ui_core::IdText kGrip("grip");
const ui_core::IdText kName("name");
const ui_core::IdText kCardScreen("card-screen");
const ui_core::IdText kCard("vocal-module-card");
const ui_core::IdText kExpand("expand");
const ui_core::IdText kTyCard("ty-card");
// The id is made on the first call and kept. It does not involve the region, so a card's frame id
// depends on its module kind and not on where the card is drawn.
ui_core::Id rack_card_base() {
  static const ui_core::Id id = ui_core::Id::global("velt-rack-card");
  return id;
}

namespace te = tessarynth_engine;

constexpr velt_kit::IconId kIconCollapse = 4;
constexpr velt_kit::IconId kIconExpand = 5;
constexpr velt_kit::IconId kIconRemove = 76;
constexpr velt_kit::IconId kIconReset = 77;

// The header row: parts 6 apart, 24 tall; the grip 12 wide; the name area all but the two
// header buttons and their gaps (52), at least 70; the buttons 20 × 22, radius 5, icon inset 4.5.
constexpr float kCardHeaderGap = 6.0f, kCardHeaderHeight = 24.0f, kGripWidth = 12.0f;
// The room is two buttons with a gap before each: 6 + 20 + 6 + 20 = 52. A change to the button
// width or the header gap has to be carried over here by hand, or the buttons no longer end at the
// row's edge.
constexpr float kCardButtonsRoom = 52.0f, kMinNameArea = 70.0f;
constexpr float kButtonWidth = 20.0f, kButtonHeight = 22.0f, kButtonIconInset = 4.5f;
constexpr std::uint8_t kButtonRadius = 5;
// The name area: radius 6, its texts inset 6 (the clip reaching 6 above and below), the
// chevron's 15 on the right with 4 (the clip 2) before it; name at 13 over the line at 11,
// meeting 1.5 below the middle; the chevron 13 tall, inset 1 across.
constexpr std::uint8_t kNameRadius = 6;
constexpr float kNameInset = 6.0f, kChevronRoom = 15.0f, kTextToChevron = 4.0f, kClipToChevron = 2.0f;
constexpr float kMinNameText = 8.0f;
constexpr float kCardNameFont = 13.0f, kLineFont = 11.0f, kLineDrop = 1.5f;
constexpr float kChevronInset = 1.0f, kChevronHalf = 6.5f;
constexpr float kCardNoteFont = 11.0f;  // the sidechain monitor note
constexpr float kAboveDrawer = 6.0f;

// Replaces the first "{effect}" (8 characters) with the name, so "{effect} power" and "Delay" give
// "Delay power". Translations may put the placeholder anywhere; a pattern without it comes back
// unchanged.
std::string fill_effect(std::string_view pattern, std::string_view name) {
  std::string out(pattern);
  const std::size_t at = out.find("{effect}");
  if (at != std::string::npos) out.replace(at, 8, name);
  return out;
}

// Owns the composed strings that `view` refers to, so the two belong together and an entry should
// not be moved or have its strings edited once `view` is filled.
struct KindTexts {
  std::string bypassed_blurb, power, expand, collapse, reset, reset_hint, remove, remove_hint;
  CardTexts view;
};
using LanguageTexts = std::array<KindTexts, te::kModuleCount>;

// Composes the texts of all module kinds for one language. The array lives on the heap, so handing
// over the pointer leaves the strings, and what refers to them, where they are.
std::unique_ptr<LanguageTexts> build_texts(velt_kit::Language language) {
  auto all = std::make_unique<LanguageTexts>();
  const auto t = [&](std::string_view key) { return plugin_text(language, key); };
  for (std::size_t i = 0; i < te::kModuleCount; ++i) {
    // Slot i belongs to kind_at(i); card_texts finds it again through kind_index, so the two must
    // stay inverse to each other.
    const te::ModuleDescriptor& d = te::module_descriptor(te::kind_at(i));
    KindTexts& k = (*all)[i];
    const std::string_view name = t(d.name);
    const std::string_view blurb = t(d.blurb);
    k.bypassed_blurb = std::string(t("Bypassed")) + "  ·  " + std::string(blurb);
    k.power = fill_effect(t("{effect} power"), name);
    k.expand = fill_effect(t("{effect} expand"), name);
    k.collapse = fill_effect(t("{effect} collapse"), name);
    k.reset = fill_effect(t("Reset {effect}"), name);
    k.reset_hint = fill_effect(t("Reset {effect} controls to defaults"), name);
    k.remove = fill_effect(t("Remove {effect}"), name);
    k.remove_hint = fill_effect(t("Remove {effect} from chain"), name);
    // Filled by position: the order here must follow the order of the fields in CardTexts. It
    // comes last because it refers to the strings composed above.
    k.view = CardTexts{name,       blurb,        k.bypassed_blurb, k.power,       k.expand,
                       k.collapse, k.reset,      k.reset_hint,     k.remove,      k.remove_hint,
                       t("Drag to reorder effect in vocal signal chain")};
  }
  return all;
}

// A small square header button: background and icon colours as the card's header wants them.
struct HeaderButton {
  // Joined with the module kind to make the widget's id, which keeps the reset and remove buttons
  // of one card apart.
  std::string_view id;
  std::string_view label;
  std::string_view hint;
  velt_kit::IconId icon;
  ui_core::Color hover_fill;
  ui_core::Color hover_icon;
  ui_core::Color rest_icon;
};

// Reserves the button's space and reads its input even when it is scrolled out of sight; just the
// painting is skipped then. The caller acts on the returned response.
ui_core::Response show_header_button(ui_core::Region& row, const HeaderButton& b, std::uint8_t kind) {
  ui_core::Context& ctx = row.context();
  const ui_core::Response r = row.allocate_response({kButtonWidth, kButtonHeight}, row.id().child(b.id, kind), ui_core::Sense::clicks());
  card_button_widget_info(ctx, r, b.label);
  velt_kit::keyboard_activated(row, r);
  if (velt_kit::widget_visible(row, r.rect)) {
    ui_core::Painter p = row.painter();
    if (r.hovered) p.rect_filled(r.rect, ui_core::Radii::same(kButtonRadius), b.hover_fill);
    // The inset leaves an icon of 20 - 9 = 11 by 22 - 9 = 13.
    const ui_core::Rect icon{{r.rect.min.x + kButtonIconInset, r.rect.min.y + kButtonIconInset},
                             {r.rect.max.x - kButtonIconInset, r.rect.max.y - kButtonIconInset}};
    velt_kit::paint_icon(b.icon, p, icon, r.hovered ? b.hover_icon : b.rest_icon);
    if (r.has_focus) velt_kit::paint_focus_ring(p, r.rect, ui_core::Radii::same(kButtonRadius), b.hover_icon);
  }
  if (r.hovered) ctx.set_cursor_icon(ui_core::CursorIcon::pointing_hand);
  ui_core::hover_text(ctx, r, b.hint);
  return r;
}

// `toggled` reports a click on the name area. `grip` is the response of the dots, with drag starts
// from the name area merged in.
struct HeaderResult {
  bool toggled = false;
  ui_core::Response grip;
};

HeaderResult show_card_header(ui_core::Region& body, const ModuleCardInputs& in, const CardTexts& texts,
                              const velt_kit::Theme& theme, ui_core::Color accent) {
  // The row is filled from left to right: grip, stomp switch, name area, reset, remove. The name
  // area takes its width from what is left at that moment, so it has to come after the switch and
  // before the buttons.
  ui_core::Context& ctx = body.context();
  const auto k = static_cast<std::uint8_t>(in.kind);
  const bool enabled = in.values.enabled;
  HeaderResult out;
  body.horizontal([&](ui_core::Region& row) {
    row.set_spacing({kCardHeaderGap, row.spacing().y});
    // Grip.
    out.grip = row.allocate_response({kGripWidth, kCardHeaderHeight}, row.id().child(kGrip, k),
                                     ui_core::Sense::clicks_and_drags());
    // A press counts as well as a drag, so the cursor closes before the pointer has moved.
    const bool dragging = out.grip.dragged || out.grip.held;
    if (velt_kit::widget_visible(row, out.grip.rect))
      paint_grip_dots(row.painter(), out.grip.rect,
                      out.grip.hovered || dragging ? theme.text : scale_linear(theme.text_muted, 0.7f));
    if (dragging)
      ctx.set_cursor_icon(ui_core::CursorIcon::grabbing);
    else if (out.grip.hovered)
      ctx.set_cursor_icon(ui_core::CursorIcon::grab);
    ui_core::hover_text(ctx, out.grip, texts.grip_hint);

    // Stomp switch: bypass or engage, then focus the module.
    if (show_stomp_switch(row, k, enabled, in.focused, accent, texts.power, in.model.snapshot.live).clicked) {
      // The request carries the wanted state, not a flip. Added through push_if_absent, an equal
      // request already waiting is not doubled, so it cannot switch the module back.
      push_if_absent(in.requests, request::ModuleEnabled{in.kind, !enabled});
      push_if_absent(in.requests, request::FocusModule{in.kind});
    }

    // Name area.
    const float width = std::max(row.available_rect().width() - kCardButtonsRoom, kMinNameArea);
    // The whole name area is a handle too: the grip's dots alone are a small target, and a
    // press that lands beside them must still move the card.
    const ui_core::Response name =
        row.allocate_response({width, kCardHeaderHeight}, row.id().child(kName, k), ui_core::Sense::clicks_and_drags());
    // Just the start of the drag is passed on. The rectangle and the other flags in out.grip still
    // describe the dots, so the caller should begin a move from drag_started.
    if (name.drag_started) out.grip.drag_started = true;
    if (name.dragged) ctx.set_cursor_icon(ui_core::CursorIcon::grabbing);
    // The label names what a click will do, not the drawer's present state.
    card_button_widget_info(ctx, name, in.drawer_open ? texts.collapse : texts.expand);
    velt_kit::keyboard_activated(row, name);
    if (velt_kit::widget_visible(row, name.rect)) {
      ui_core::Painter p = row.painter();
      if (name.hovered) p.rect_filled(name.rect, ui_core::Radii::same(kNameRadius), scale_linear(theme.control, 0.55f));
      const ui_core::Rect inner{{name.rect.min.x + kNameInset, name.rect.min.y},
                                {name.rect.max.x - kNameInset, name.rect.max.y}};
      const float icon_left = inner.max.x - kChevronRoom;
      // At the narrowest area of 70 the inner width is 58, and 58 - 15 - 4 leaves 39 for the text.
      const float text_width = std::max(icon_left - kTextToChevron - inner.min.x, kMinNameText);
      // The clip ends 2 points further right than the width the text is shortened to, so the last
      // glyph has a little room before the chevron.
      ui_core::Painter tp = p.with_clip({{inner.min.x, inner.min.y - kNameInset}, {icon_left - kClipToChevron, inner.max.y + kNameInset}});
      const velt_kit::ElidedText title =
          velt_kit::layout_elided(ctx, texts.name, ui_core::FontId{.size = kCardNameFont}, text_width);
      const std::string_view line = enabled ? texts.blurb : texts.bypassed_blurb;
      const velt_kit::ElidedText sub = velt_kit::layout_elided(ctx, line, ui_core::FontId{.size = kLineFont}, text_width);
      // The two lines meet at the area's middle, whatever the script's line heights.
      const float cy = name.rect.center().y;
      velt_kit::paint_laid_out_text(tp, title.text, {inner.min.x, cy - title.text->size.y}, theme.text);
      velt_kit::paint_laid_out_text(tp, sub.text, {inner.min.x, cy + kLineDrop}, theme.text_muted);
      // The chevron's box is square: 15 less 1 on each side is 13 across, and 6.5 above and below
      // the middle is 13 tall.
      velt_kit::paint_icon(in.drawer_open ? kIconCollapse : kIconExpand, p,
                           {{icon_left + kChevronInset, cy - kChevronHalf}, {inner.max.x - kChevronInset, cy + kChevronHalf}}, theme.text_muted);
      if (name.has_focus) velt_kit::paint_focus_ring(p, name.rect, ui_core::Radii::same(kNameRadius), accent);
      // The full line is offered on hover just when the card had to cut it short.
      if (sub.elided) ui_core::hover_text(ctx, name, line);
    }
    // Leaves out a running drag, which would otherwise lose the grabbing cursor set above.
    if (name.hovered && !name.dragged) ctx.set_cursor_icon(ui_core::CursorIcon::pointing_hand);
    if (name.clicked) {
      // The drawer's state is not changed here; the flag travels up to the caller, which holds it.
      out.toggled = true;
      push_if_absent(in.requests, request::FocusModule{in.kind});
    }

    const HeaderButton reset{"reset", texts.reset, texts.reset_hint, kIconReset, scale_linear(accent, 0.18f), accent,
                             scale_linear(theme.text_muted, 0.75f)};
    if (show_header_button(row, reset, k).clicked) push_if_absent(in.requests, request::ResetModule{in.kind});
    const HeaderButton remove{"remove",     texts.remove, texts.remove_hint, kIconRemove, scale_linear(theme.danger, 0.18f),
                              theme.danger, scale_linear(theme.text_muted, 0.8f)};
    if (show_header_button(row, remove, k).clicked) push_if_absent(in.requests, request::RemoveModule{in.kind});
  });
  return out;
}

// The module's screen in the place the drawer left for it, fed by the module's meters.
void show_card_screen(ui_core::Region& body, const ModuleCardInputs& in, ui_core::Rect at, ui_core::Color accent) {
  // Written as a negated test so that a NaN size is refused too, along with the zero-size
  // rectangle a drawer without controls returns.
  if (!(at.width() > 0.0f && at.height() > 0.0f)) return;
  const auto k = static_cast<std::uint8_t>(in.kind);
  // The drawer has already allocated this rectangle, so the child region is placed over it and
  // nothing more is allocated in the body.
  ui_core::Region area = body.child(ui_core::Layout::top_down(), at, body.id().child(kCardScreen, std::int64_t{k}));
  const velt_kit::Theme theme = velt_kit::theme_for_ui(body);
  (void)show_module_screen(area, k, in.values, accent, module_screen_meter(in.model.meters, k), in.model.snapshot.live,
                           at.height(), theme.reduced_motion, ScreenExtras{in.sample_rate});
}

void show_card_drawer(ui_core::Region& body, const ModuleCardInputs& in, ui_core::Color accent) {
  // The detail view goes first because it decides where the screen sits, above the grid or beside
  // it.
  const ModuleDetailShown shown = show_module_detail(
      body, ModuleDetailInputs{in.kind, in.values, in.values.enabled, in.language, in.ui_state, in.requests, in.scroll_area});
  show_card_screen(body, in, shown.screen, accent);
}

}  // namespace

// The first request for a language on a thread composes its whole table; later ones are two array
// lookups. Each thread has its own cache, so no lock is needed, and the reference stays good until
// that thread ends because a filled slot is not replaced.
const CardTexts& card_texts(velt_kit::Language language, te::ModuleKind kind) {
  thread_local std::array<std::unique_ptr<LanguageTexts>, velt_kit::kLanguageCount> cache;
  // Language and kind values past the end are clamped to the last entry instead of reading outside
  // the arrays.
  const auto l = std::min<std::size_t>(static_cast<std::size_t>(language), velt_kit::kLanguageCount - 1);
  if (!cache[l]) cache[l] = build_texts(velt_kit::kLanguages[l]);
  return (*cache[l])[std::min(te::kind_index(kind), te::kModuleCount - 1)].view;
}

std::string_view module_display_name(velt_kit::Language language, te::ModuleKind kind) {
  return card_texts(language, kind).name;
}

CardResponse show_module_card(ui_core::Region& region, const ModuleCardInputs& in) {
  ui_core::Context& ctx = region.context();
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  const te::ModuleDescriptor& d = te::module_descriptor(in.kind);
  const CardTexts& texts = card_texts(in.language, in.kind);
  const ui_core::Color accent = parse_module_colour(d.colour);
  const auto k = static_cast<std::int64_t>(in.kind);
  // Asked on closed frames as well, so the animation sees the flag change when the drawer opens.
  const float t = velt_kit::animate_flag(theme, ctx, region.id().child(kCard, k).child(kExpand),
                                         in.drawer_open, 0.16f, velt_kit::Easing::EaseOutCubic);
  ModuleCardFrame frame;
  frame.accent = accent;
  frame.id = rack_card_base().child(kTyCard, k);
  frame.active = in.values.enabled;
  frame.selected = in.focused;
  frame.raised = in.drawer_open;
  frame.handle = true;
  CardResponse out;
  const CardFrameShown shown = module_card_frame_ui(region, frame, [&](ui_core::Region& body) {
    // No automatic gap between header, note and drawer; the space above the drawer is allocated
    // explicitly below.
    body.set_spacing({body.spacing().x, 0.0f});
    const HeaderResult header = show_card_header(body, in, texts, theme, accent);
    out.drawer_toggled = header.toggled;
    out.grip = header.grip;
    // The expander's drawer says the same in the title of its sidechain section, so its note is
    // needed just while the drawer is closed. The dynamic EQ's section title does not change, so
    // its note shows either way.
    const bool note_shown =
        in.kind == te::ModuleKind::DynamicEq || (in.kind == te::ModuleKind::Expander && !in.drawer_open);
    if (note_shown && in.values.enabled) {
      // A module without this parameter yields no value and so shows no note.
      const std::optional<float> listen = te::module_parameter_by_key(in.values, d, "listen");
      if (listen && *listen >= 0.5f) {
        const velt_kit::TextLayout note = velt_kit::layout_single_line(
            ctx, plugin_text(in.language, "Sidechain monitor on"), ui_core::FontId{.size = kCardNoteFont});
        const ui_core::Rect at = body.allocate(note->size);
        velt_kit::paint_laid_out_text(body.painter(), note, at.min, ensure_contrast(theme.warning, theme.surface));
      }
    }
    // Leaves the body callback, not the function: the card's rectangle and drag state are still
    // filled in below. A closing drawer therefore disappears at once, without a fade.
    if (!in.drawer_open) return;
    body.allocate({0.0f, kAboveDrawer});
    ui_core::Region drawer = body.child(ui_core::Layout::top_down());
    // The drawer starts at 0.45 × 0.55 + 0.45, about 0.70, holds that until t passes 0.45, then
    // rises to 1 at t = 1. Here the animation changes opacity, not layout.
    drawer.multiply_opacity(std::max(t, 0.45f) * 0.55f + 0.45f);
    show_card_drawer(drawer, in, accent);
    // Claims what the drawer used, so the body grows around it.
    body.allocate_rect(drawer.used_rect());
  });
  out.rect = shown.rect;
  // The frame is a handle too, so a drag may start on the dots, the name area or the frame; the
  // caller sees one flag for all three.
  if (shown.handle.drag_started) out.grip.drag_started = true;
  return out;
}

}  // namespace tessarynth
