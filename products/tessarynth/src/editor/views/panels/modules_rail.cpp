/*
 * Draws a two-column grid of module tiles and a sectioned list from which a module can be picked.
 * On each pass a tile reads its state from the rack in the view model, derives its colours from
 * that state, paints itself and answers clicks by adding requests to the caller's vector; the
 * model is only read. The list hands its choice back through an optional instead. Between passes
 * each tile keeps one flag in the context's memory, which stops the double click that inserted a
 * module from also toggling it.
 */
#include "tessarynth/editor/views/panels/modules_rail.hpp"

#include <algorithm>
#include <cmath>

#include "tessarynth/editor/plugin_catalog.hpp"
#include "tessarynth/editor/views/panels/palette.hpp"
#include "tessarynth/editor/views/screens/value_text.hpp"
#include "tessarynth/editor/views/screens/screen_frame.hpp"
#include "ui-core/area.hpp"
#include "ui-core/painter.hpp"
#include "velt-kit/icons/icons.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/dialog_sheet.hpp"

namespace tessarynth {
namespace {

namespace te = tessarynth_engine;

// Serves both as the gap between the two columns and as the space below each row.
constexpr float kGridSpacing = 6.0f;
constexpr velt_kit::IconId kPlusIcon = 74;
// Indexed by the section number that picker_sections takes from a module's descriptor, so the
// order here must follow that numbering. The strings are also what plugin_text is given to look
// up, so they stay in mixed case and are raised only after translation.
constexpr std::array<std::string_view, 4> kSectionTitles{"Pitch & Clean", "Dynamics & Tone", "Harmony & Width",
                                                         "Space & Master"};
// A tile: radius 8, its title at 10.5 from 7 in, centred 10 down, leaving 25 on the right for
// the badge (centred 10 in from the top right corner) and at least 24 for itself; its screen
// below from 20 down, inset 5. The focused tile's outline is 1.3 wide.
constexpr std::uint8_t kTileRadius = 8;
constexpr float kTileTitleFont = 10.5f, kTileTitleLeft = 7.0f, kTileTitleMiddle = 10.0f;
constexpr float kModulesBadgeRoom = 25.0f, kMinTitleWidth = 24.0f;
constexpr float kTileScreenTop = 20.0f, kTileScreenInset = 5.0f;
constexpr float kFocusedOutline = 1.3f;
// The badge: a plus 9 square off the chain, a dot of 2.5 in a ring of 4.8 while on, a dot of
// 2.2 while bypassed.
constexpr float kBadgeCentre = 10.0f;
constexpr float kPlusHalf = 4.5f, kOnRing = 4.8f, kOnDot = 2.5f, kOffDot = 2.2f;
// The Add FX picker: section captions at 9.5, rows 2 apart, 4 after each section.
constexpr float kSectionFont = 9.5f, kPickerRowGap = 2.0f, kAfterSection = 4.0f;

// Clamps the count to the buffer, so the view cannot reach past its end. The view borrows the
// buffer and is valid only as long as it.
std::string_view cut(std::span<char> out, std::size_t used) { return {out.data(), std::min(used, out.size())}; }

// Upper case for the section titles of the ten catalogues: ASCII, Latin-1 letters and the
// basic Cyrillic alphabet; other text (CJK has no case) is copied as it is.
std::string_view upper_into(std::span<char> out, std::string_view text) {
  // Each mapping below replaces bytes one for one, so the smaller of the two sizes bounds both the
  // reads and the writes.
  std::size_t n = std::min(text.size(), out.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    unsigned char o = c;
    if (c >= 'a' && c <= 'z') o = static_cast<unsigned char>(c - 0x20);
    out[i] = static_cast<char>(o);
    // The pair tests look one byte ahead. The last byte therefore keeps the single-byte result
    // just written.
    if (i + 1 >= n) continue;
    const auto next = static_cast<unsigned char>(text[i + 1]);
    unsigned char lead = c, trail = next;
    // In UTF-8 the letters C3 A0 to C3 BE lie 0x20 above their capitals: é, C3 A9, becomes É, C3
    // 89. C3 B7 is the division sign and has no capital.
    if (c == 0xC3 && next >= 0xA0 && next <= 0xBE && next != 0xB7) {
      trail = static_cast<unsigned char>(next - 0x20);
    } else if (c == 0xD0 && next >= 0xB0 && next <= 0xBF) {
      trail = static_cast<unsigned char>(next - 0x20);
    } else if (c == 0xD1 && next >= 0x80 && next <= 0x8F) {
      // The second half of the Cyrillic small letters has lead byte D1 while its capitals have D0,
      // so both bytes change: р, D1 80, becomes Р, D0 A0.
      lead = 0xD0;
      trail = static_cast<unsigned char>(next + 0x20);
    } else if (c == 0xD1 && next >= 0x90 && next <= 0x9F) {
      // The letters ѐ to џ also change lead byte, but with a different distance: ё, D1 91, becomes
      // Ё, D0 81.
      lead = 0xD0;
      trail = static_cast<unsigned char>(next - 0x10);
    } else {
      // The byte is already copied, and the next one gets its own turn. Bytes of multi-byte
      // characters are 0x80 or more, so the ASCII test leaves them alone.
      continue;
    }
    out[i] = static_cast<char>(lead);
    out[i + 1] = static_cast<char>(trail);
    // The trail byte is already written; visiting it again would overwrite it with the unmapped
    // one.
    ++i;
  }
  return cut(out, n);
}

void paint_tile_badge(ui_core::Painter& p, const ui_core::Rect& tile, const ModuleTileState& state, bool hovered,
                      ui_core::Color colour, const velt_kit::Theme& theme) {
  const ui_core::Vec2 c{tile.max.x - kBadgeCentre, tile.min.y + kBadgeCentre};
  if (!state.in_chain) {
    const ui_core::Rect square{{c.x - kPlusHalf, c.y - kPlusHalf}, {c.x + kPlusHalf, c.y + kPlusHalf}};
    velt_kit::paint_icon(kPlusIcon, p, square, hovered ? kModuleColourFallback : theme.text_muted);
  } else if (state.enabled) {
    // Painted as a full disc in the dimmed colour; the dot drawn next covers its middle and leaves
    // the ring.
    p.circle_filled(c, kOnRing, scale_linear(colour, 0.3f));
    p.circle_filled(c, kOnDot, colour);
  } else {
    p.circle_filled(c, kOffDot, scale_linear(theme.text_muted, 0.45f));
  }
}

}  // namespace

// Two columns share one gap, so 306 gives (306 - 6) / 2 = 150 each if that reaches the minimum. A
// width that is not finite gives the minimum, and in a narrow rail the two tiles may together be
// wider than the space available.
float module_tile_width(float available) noexcept {
  const float w = (available - kGridSpacing) * 0.5f;
  return std::isfinite(w) ? std::max(w, kModuleTileMinWidth) : kModuleTileMinWidth;
}

ModuleTileState module_tile_state(const te::RackState& rack, te::ModuleKind kind, std::uint8_t focused_module) noexcept {
  ModuleTileState s;
  s.in_chain = te::rack_chain_contains(rack.chain, kind);
  // Masked by the chain: a module outside it counts as not enabled, whatever its own flag says.
  s.enabled = s.in_chain && te::module_enabled(rack, kind);
  // With no module focused, Comp stands in. Focus is worked out without regard to the chain, so
  // callers have to combine it with in_chain.
  const std::uint8_t focus = focused_module >= kNoModule ? static_cast<std::uint8_t>(te::ModuleKind::Comp) : focused_module;
  s.focused = static_cast<std::uint8_t>(kind) == focus;
  return s;
}

// Blends all four channels with the same weight, which keeps premultiplied colours valid. A t of 0
// gives a and 1 gives b; 100 and 200 at 0.25 give 75 + 50 = 125. A t that is not finite counts as
// 0.
ui_core::Color mix_premultiplied(ui_core::Color a, ui_core::Color b, float t) noexcept {
  const float u = std::isfinite(t) ? std::clamp(t, 0.0f, 1.0f) : 0.0f;
  const auto mix = [u](std::uint8_t x, std::uint8_t y) {
    const float v = std::round(static_cast<float>(x) * (1.0f - u) + static_cast<float>(y) * u);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
  };
  return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a)};
}

// The order of the tests sets the priority: being outside the chain comes first, then focus, then
// enabled, then hover. A focused module outside the chain therefore looks like its unfocused
// neighbours, and hover changes nothing on a focused or enabled tile.
ModuleTileLook module_tile_look(const velt_kit::Theme& theme, const ModuleTileState& state, bool hovered,
                                ui_core::Color module_colour) noexcept {
  const ui_core::Color c = module_colour;
  if (!state.in_chain) {
    if (hovered) return {scale_linear(theme.control, 0.55f), scale_linear(kModuleColourFallback, 0.7f), 1.0f, theme.text_muted};
    return {scale_linear(theme.background, 0.85f), scale_linear(theme.border, 0.55f), 1.0f, theme.text_muted};
  }
  // Focus takes the outline, so only the strength of the tint in the fill tells an enabled module
  // from a bypassed one here.
  if (state.focused)
    return {mix_premultiplied(theme.surface_raised, c, state.enabled ? 0.16f : 0.10f), c, kFocusedOutline, theme.text};
  if (state.enabled) return {theme.surface_raised, scale_linear(c, 0.58f), 1.0f, theme.text};
  const ui_core::Color title = mix_premultiplied(theme.text, theme.text_muted, 0.58f);
  if (hovered) return {scale_linear(theme.control, 0.75f), mix_premultiplied(theme.border, c, 0.45f), 1.0f, title};
  return {mix_premultiplied(theme.background, theme.surface, 0.55f), scale_linear(theme.border, 0.8f), 1.0f, title};
}

// These patterns are translated first and filled afterwards, so {summary} has to appear in exactly
// this spelling for show_module_tile to replace it.
std::string_view module_tile_tooltip_key(const ModuleTileState& state) noexcept {
  if (!state.in_chain) return "{summary} — Click to insert into chain";
  if (state.enabled) return "{summary} — Click to focus · Double-click to bypass";
  return "{summary} — Click to focus · Double-click to enable";
}

// The state is read once at the top and used for painting and clicks alike. Requests pushed here
// do not alter what this pass draws.
void show_module_tile(ui_core::Region& region, te::ModuleKind kind, ui_core::Vec2 size, const EditorViewModel& model,
                      EditorUiState& ui_state, std::vector<EditRequest>& requests, const velt_kit::Theme& theme) {
  ui_core::Context& ctx = region.context();
  const velt_kit::Language language = velt_kit::active_language(ctx);
  const te::ModuleDescriptor& d = te::module_descriptor(kind);
  const std::string_view name = plugin_text(language, d.name);
  const ui_core::Color colour = parse_module_colour(d.colour);
  const ModuleTileState state = module_tile_state(model.rack, kind, ui_state.focused_module);

  // Built from the kind and not from the grid position, so the flag stored under it stays with the
  // module.
  const ui_core::Id id = region.id().child("module-tile", static_cast<std::int64_t>(kind));
  const ui_core::Response r = region.allocate_response(size, id, ui_core::Sense::clicks());
  // Selected as drawn: focus shows only on a module in the chain.
  ctx.describe(r.id, ui_core::Role::button, name, {}, state.focused && state.in_chain);

  // A tile scrolled out of view skips only its painting; the space, the description and the click
  // handling stay the same.
  if (!r.rect.intersect(region.clip_rect()).empty()) {
    ui_core::Painter p = region.painter();
    const ModuleTileLook look = module_tile_look(theme, state, r.hovered, colour);
    p.rect_filled(r.rect, ui_core::Radii::same(kTileRadius), look.fill);
    p.rect_stroke(r.rect, ui_core::Radii::same(kTileRadius), ui_core::Stroke{look.outline_width, look.outline},
                  ui_core::StrokeKind::inside);
    paint_tile_badge(p, r.rect, state, r.hovered, colour, theme);
    // A tile 150 wide leaves 125 for the title. The lower bound can exceed a very narrow tile,
    // which is why the text is also clipped to the tile.
    const float title_width = std::max(r.rect.width() - kModulesBadgeRoom, kMinTitleWidth);
    const velt_kit::ElidedText title = velt_kit::layout_elided(ctx, name, ui_core::FontId{.size = kTileTitleFont}, title_width);
    velt_kit::paint_laid_out_text(p.with_clip(r.rect), title.text,
                                  {r.rect.min.x + kTileTitleLeft, r.rect.min.y + kTileTitleMiddle - title.text->size.y * 0.5f}, look.title);
    const ui_core::Rect screen{{r.rect.min.x + kTileScreenInset, r.rect.min.y + kTileScreenTop},
                               {r.rect.max.x - kTileScreenInset, r.rect.max.y - kTileScreenInset}};
    // Lit only while enabled in the chain, whatever flag a module out of the chain keeps.
    te::ModuleValues values = te::module_values(model.rack, kind);
    values.enabled = state.enabled;
    paint_module_miniature(ctx, p, screen, static_cast<std::uint8_t>(kind), values, colour, theme.dark,
                           static_cast<float>(model.snapshot.sample_rate));
  }

  // A click that inserted the module starts no toggle: the second click of that double
  // click finds the module in the chain and would otherwise switch it straight off.
  const ui_core::Id inserted_key = id.child("inserted");
  // After an insertion the flag is true, so the double click that follows only clears it. A double
  // click on a module that was already in the chain finds false and passes on to the tests below.
  const bool inserted_before = ctx.memory().get<bool>(inserted_key).value_or(false);
  if (r.double_clicked && inserted_before) {
    ctx.memory().insert(inserted_key, false);
  } else {
    if (r.clicked) {
      if (!state.in_chain) {
        push_if_absent(requests, request::AddModule{kind});
      } else {
        push_if_absent(requests, request::FocusModule{kind});
        ui_state.selected_this_frame = static_cast<std::uint8_t>(kind);
      }
      // The value wanted is !state.in_chain: true after an insertion, false after a focus click.
      // Memory is written only when that differs from what it holds.
      if (inserted_before != !state.in_chain) ctx.memory().insert(inserted_key, !state.in_chain);
    }
    if (r.double_clicked && state.in_chain) push_if_absent(requests, request::ModuleEnabled{kind, !state.enabled});
  }

  if (r.hovered) {
    ctx.set_cursor_icon(ui_core::CursorIcon::pointing_hand);
    std::array<char, 512> tip{};
    ui_core::hover_text(ctx, r,
                        fill_placeholder_into(tip, plugin_text(language, module_tile_tooltip_key(state)),
                                              "{summary}", plugin_text(language, d.blurb)));
  }
}

void show_modules_rail(ui_core::Region& region, const EditorViewModel& model, EditorUiState& ui_state,
                       std::vector<EditRequest>& requests, const velt_kit::Theme& theme) {
  const float height = std::max(region.available_rect().height(), 0.0f);
  ui_core::scroll_area(region, ui_core::Id::global("modules-rail-scroll"), height, [&](ui_core::Region& grid) {
    // No vertical spacing here, because dialog_space adds the gap after each row; setting both
    // would double it.
    grid.set_spacing({kGridSpacing, 0.0f});
    const float width = module_tile_width(grid.available_rect().width());
    for (std::size_t first = 0; first < te::kModuleCount; first += 2) {
      const ui_core::Rect line =
          ui_core::Rect::from_min_size(grid.cursor(), {2.0f * width + kGridSpacing, kModuleTileHeight});
      ui_core::Region row =
          grid.child(ui_core::Layout::left_to_right(), line, grid.id().child("module-row", static_cast<std::int64_t>(first)));
      row.set_spacing({kGridSpacing, 0.0f});
      // The upper bound keeps an odd count within range: with 7 modules the last row starts at 6
      // and shows one tile.
      for (std::size_t k = first; k < std::min(first + 2, te::kModuleCount); ++k)
        show_module_tile(row, static_cast<te::ModuleKind>(k), {width, kModuleTileHeight}, model, ui_state, requests,
                         theme);
      // The tiles were laid out in a child region over this rectangle. Claiming it in the grid
      // moves the cursor down, so that the next line starts below.
      grid.allocate_rect(line);
      velt_kit::dialog_space(grid, kGridSpacing);
    }
  });
}

// Sorts the offered kinds into their sections, keeping the offered order within each. Kinds out of
// range, unknown sections and repeats are dropped, so A, B, A from one section gives A, B and a
// count of 2.
PickerSections picker_sections(std::span<const te::ModuleKind> offered) noexcept {
  PickerSections out;
  for (const te::ModuleKind kind : offered) {
    // Has to come before the descriptor lookup, which is given only kinds below kModuleCount.
    if (static_cast<std::size_t>(kind) >= te::kModuleCount) continue;
    const auto section = static_cast<std::size_t>(te::module_descriptor(kind).section);
    if (section >= out.counts.size() || out.counts[section] >= te::kModuleCount) continue;
    const std::span<const te::ModuleKind> held(out.kinds[section].data(), out.counts[section]);
    if (std::find(held.begin(), held.end(), kind) != held.end()) continue;
    out.kinds[section][out.counts[section]++] = kind;
  }
  return out;
}

// Writes chosen only on a click, so the caller's value stands otherwise.
void show_module_picker(ui_core::Region& region, std::span<const te::ModuleKind> offered,
                        std::optional<te::ModuleKind>& chosen) {
  ui_core::Context& ctx = region.context();
  const velt_kit::Language language = velt_kit::active_language(ctx);
  const velt_kit::Theme& theme = velt_kit::theme_for_ctx(ctx);
  const PickerSections sections = picker_sections(offered);
  region.set_spacing({region.spacing().x, kPickerRowGap});
  for (std::size_t s = 0; s < sections.counts.size(); ++s) {
    // An empty section shows neither caption nor gap.
    if (sections.counts[s] == 0) continue;
    std::array<char, 128> title{};
    // Raised after translation, since the capitals depend on the alphabet of the translated text.
    const std::string_view upper = upper_into(title, plugin_text(language, kSectionTitles[s]));
    const velt_kit::TextLayout text = velt_kit::layout_single_line(ctx, upper, ui_core::FontId{.size = kSectionFont});
    const ui_core::Response at = region.allocate_response(
        text->size, region.id().child("picker-section", static_cast<std::int64_t>(s)), ui_core::Sense::hover());
    ctx.describe(at.id, ui_core::Role::label, upper);
    velt_kit::paint_laid_out_text(region.painter(), text, at.rect.min, theme.text_muted);
    for (std::uint8_t i = 0; i < sections.counts[s]; ++i) {
      const te::ModuleKind kind = sections.kinds[s][i];
      const te::ModuleDescriptor& d = te::module_descriptor(kind);
      velt_kit::Button button = velt_kit::button_ghost(plugin_text(language, d.name));
      button.size = velt_kit::ControlSize::Small;
      button.fill_width = true;
      const ui_core::Response r = velt_kit::button_ui(button, region);
      ui_core::hover_text(ctx, r, plugin_text(language, d.blurb));
      if (r.clicked) chosen = kind;
    }
    velt_kit::dialog_space(region, kAfterSection);
  }
}

}  // namespace tessarynth
