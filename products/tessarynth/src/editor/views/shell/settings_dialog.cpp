/*
 * Draws the editor's settings dialog and its About dialog, each only in frames where the caller
 * passes `open` as true. Control runs from the modal to its body, which stacks section headers and
 * rounded cards, and each card draws its rows through a callback. Buttons and dialog outcomes
 * change no editor state here: they append edit requests to the caller's vector, and the caller
 * has to apply them. The UI context holds what outlives a frame: the cached version and
 * description strings, and the flag that hands the language choice to the host.
 */
#include "tessarynth/editor/views/shell/settings_dialog.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "tessarynth/editor/editor_app.hpp"
#include "tessarynth/editor/plugin_catalog.hpp"
#include "tessarynth/editor/views/panels/appearance_rows.hpp"
#include "tessarynth/editor/views/panels/palette.hpp"
#include "ui-core/painter.hpp"
#include "velt-kit/about/about_dialog.hpp"
#include "velt-kit/settings_row/settings_row.hpp"
#include "velt-kit/texts/catalogue.hpp"
#include "velt-kit/theme/paint.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/dialog_sheet.hpp"
#include "velt-kit/widgets/modal.hpp"

namespace tessarynth {
namespace {

// A settings card: its rows inset 14 across and 11 down, 8 apart, radius 10.
constexpr float kSettingsCardInsetX = 14.0f, kSettingsCardInsetY = 11.0f, kSettingsCardRowGap = 8.0f;
constexpr std::uint8_t kSettingsCardRadius = 10;
constexpr float kSettingsCaptionFont = 12.0f;
// A section header: 22 tall, the icon 13.5 in a 14 cell and 2 from the title at 15.5; the
// divider 6 below. Sections 6 apart; the dialog 560 wide.
constexpr float kSettingsHeaderHeight = 22.0f, kSettingsHeaderGap = 2.0f, kSettingsIconCell = 14.0f,
                kSettingsIconHalf = 6.75f;
constexpr float kSettingsTitleFont = 15.5f, kAboveDivider = 6.0f;
constexpr float kSectionGap = 6.0f, kSettingsDialogWidth = 560.0f;

// Each channel, alpha too, a × (1 − t) + b × t on the 8-bit values, rounded.
ui_core::Color mix_bytes(ui_core::Color a, ui_core::Color b, float t) {
  // With t between 0 and 1 the blend stays between the two bytes, so the narrowing cast loses
  // nothing. For example 40 and 20 at t = 0.28 give 28.8 + 5.6 = 34.4, stored as 34. A t outside
  // that range could leave 0 to 255.
  const auto mix = [t](std::uint8_t x, std::uint8_t y) {
    return static_cast<std::uint8_t>(std::lround(static_cast<float>(x) * (1.0f - t) + static_cast<float>(y) * t));
  };
  return ui_core::Color{mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a)};
}

// A rounded card around `content`: a darker panel in the dark theme, the panel itself in the
// light one, and a softened border.
template <class Fn>
void show_settings_card(ui_core::Region& region, const velt_kit::Theme& theme, Fn&& content) {
  const ui_core::Color fill = theme.dark ? mix_bytes(theme.surface, theme.background, 0.28f) : theme.surface;
  const ui_core::Color outline = scale_linear(theme.border, theme.dark ? 0.8f : 0.92f);
  ui_core::Painter painter = region.painter();
  // The background has to lie under the rows, but its height is known only once they are laid out.
  // The slot holds its place in the paint order now and is filled at the end.
  const ui_core::ShapeSlot slot = painter.reserve_slot();
  const ui_core::Rect avail = region.available_rect();
  const ui_core::Vec2 top = region.cursor();
  // The bottom edge is set 100000 below the top, in effect unbounded, so the rows decide the
  // height and `used_rect` reports it afterwards.
  ui_core::Region inner = region.child(ui_core::Layout::top_down(),
                                       ui_core::Rect{{avail.min.x + kSettingsCardInsetX, top.y + kSettingsCardInsetY},
                                                     {avail.max.x - kSettingsCardInsetX, top.y + 1e5f}},
                                       region.id().child("card"));
  inner.set_spacing({inner.spacing().x, kSettingsCardRowGap});
  content(inner);
  // The card spans the full available width and ends 11 below the content. With the top at 100 and
  // rows ending at 151, the bottom is 162. The `max` covers content that draws nothing: the bottom
  // is then 100 + 11 + 11 = 122, so the card never falls below its two insets.
  const ui_core::Rect card{
      {avail.min.x, top.y},
      {avail.max.x, std::max(inner.used_rect().max.y, top.y + kSettingsCardInsetY) + kSettingsCardInsetY}};
  // Claims the padded card in the parent region, not just the area of the rows, so that the insets
  // count as used space too.
  region.allocate_rect(card);
  painter.fill_slot(slot, [&](ui_core::Painter& p) {
    p.rect_filled(card, ui_core::Radii::same(kSettingsCardRadius), fill);
    // Drawn after the fill so that the border stays visible, and inside the edge so that it does
    // not grow the card.
    p.rect_stroke(card, ui_core::Radii::same(kSettingsCardRadius), ui_core::Stroke{1.0f, outline},
                  ui_core::StrokeKind::inside);
  });
}

// A non-interactive caption at the right of a row.
void show_caption(ui_core::Region& region, std::string_view text) {
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  const velt_kit::TextLayout laid =
      velt_kit::layout_single_line(region.context(), text, ui_core::FontId{.size = kSettingsCaptionFont});
  // Exactly the measured size of the text is allocated, so painting from the top-left corner fills
  // the area.
  const ui_core::Rect r = region.allocate(laid->size);
  velt_kit::paint_laid_out_text(region.painter(), laid, r.min, theme.text_muted);
  // The text is only painted, so it is also registered as a label. The id is fixed under the
  // region's own, so a region should hold one caption at most.
  region.context().describe(region.id().child("caption"), ui_core::Role::label, text);
}

void show_audio_section(ui_core::Region& region, velt_kit::Language language) {
  velt_kit::SettingsRow{.icon = 165,
                        .label = plugin_text(language, "Audio engine"),
                        .hint = plugin_text(language,
                                            "Managed by the host application. Device, sample rate and buffer size "
                                            "follow the host.")}
      .show(region, [&](ui_core::Region& r) { show_caption(r, plugin_text(language, "Host-managed")); });
}

// Called as the trailing control of the version row. It queues two requests instead of switching
// dialogs itself, because both open flags belong to the caller.
void show_about_build_button(ui_core::Region& region, velt_kit::Language language, std::vector<EditRequest>& requests) {
  velt_kit::Button about = velt_kit::button_ghost(plugin_text(language, "About this build"));
  about.leading_icon = 132;
  about.size = velt_kit::ControlSize::Medium;
  const ui_core::Response r = velt_kit::button_ui(about, region);
  velt_kit::keyboard_activated(region, r);
  if (!r.clicked) return;
  // Settings close and About opens in the same frame.
  push_if_absent(requests, request::SetSettingsOpen{false});
  push_if_absent(requests, request::SetAboutOpen{true});
}

// "Version 0.1.1" in the language, filled once per language and context: a steady frame
// allocates nothing.
std::string_view version_text(ui_core::Context& ctx, velt_kit::Language language) {
  // Scratch storage is looked up by type alone. This local struct is a different type from the one
  // of the same name in `description_text`, which keeps the two caches apart; sharing one type
  // would mix their strings.
  struct Filled {
    std::array<std::string, velt_kit::kLanguageCount> texts{};
  };
  std::array<std::string, velt_kit::kLanguageCount>& filled = ctx.scratch<Filled>().texts;
  const auto at = static_cast<std::size_t>(language);
  // A language value outside the table has no cache slot, so the bare version number is returned.
  if (at >= filled.size()) return kProductVersion;
  // An empty string marks a slot as not yet filled.
  if (filled[at].empty())
    filled[at] = velt_kit::fill_placeholder(velt_kit::kit_text(language, "about.version"), "version", kProductVersion);
  // The view points into the context's cache, so it must not outlive that entry.
  return filled[at];
}

// The About description with the module count, once per language and context.
std::string_view description_text(ui_core::Context& ctx, velt_kit::Language language) {
  struct Filled {
    std::array<std::string, velt_kit::kLanguageCount> texts{};
  };
  std::array<std::string, velt_kit::kLanguageCount>& filled = ctx.scratch<Filled>().texts;
  const auto at = static_cast<std::size_t>(language);
  // Kept as a lambda so that the formatting and its allocations run only when the slot is empty.
  const auto fill = [language] {
    return velt_kit::format_catalog_text(plugin_catalog(language),
                                         "{count} vocal processors with a reorderable signal chain.",
                                         {{"count", std::to_string(kRackModuleCount)}});
  };
  // Without a slot there is nothing to own a formatted string, and a view of a temporary would
  // dangle, so the catalogue text is returned as it is.
  if (at >= filled.size()) return plugin_text(language, "{count} vocal processors with a reorderable signal chain.");
  if (filled[at].empty()) filled[at] = fill();
  return filled[at];
}

}  // namespace

void show_section_header(ui_core::Region& region, const SectionHeader& header) {
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  region.scope(ui_core::Layout::top_down(), [&](ui_core::Region& col) {
    col.set_spacing({col.spacing().x, kSettingsHeaderGap});
    const ui_core::Vec2 at = col.cursor();
    const ui_core::Rect row_rect{at, {col.available_rect().max.x, at.y + kSettingsHeaderHeight}};
    ui_core::Region row = col.child(ui_core::Layout::left_to_right(), row_rect, col.id().child("section-header"));
    {
      if (header.icon) {
        // The 14 cell reserves the space, and the icon box reaches 6.75 each way from its centre,
        // which leaves 0.25 free on every side.
        const ui_core::Rect cell = row.allocate({kSettingsIconCell, kSettingsIconCell});
        const ui_core::Vec2 c = cell.center();
        velt_kit::paint_icon(
            *header.icon, row.painter(),
            {{c.x - kSettingsIconHalf, c.y - kSettingsIconHalf}, {c.x + kSettingsIconHalf, c.y + kSettingsIconHalf}},
            theme.accent_strong);
        // Added only after an icon, so a title without one starts at the left edge.
        velt_kit::dialog_space(row, kSettingsHeaderGap);
      }
      const ui_core::FontId font{.size = kSettingsTitleFont, .family = velt_kit::strong_font_family(row)};
      velt_kit::dialog_text_ui(row, header.title, font, theme.text);
    }
    // Reserves the fixed row height whatever the icon and title used, and does so before the
    // divider takes its place from the column.
    col.allocate_rect(row_rect);
    if (header.divider) {
      velt_kit::dialog_space(col, kAboveDivider);
      // The strip is 1 tall and the line runs through its middle, so the stroke covers it exactly:
      // a strip from 40 to 41 gets its line at 40.5.
      const ui_core::Rect strip = col.allocate({col.available_rect().width(), 1.0f});
      col.painter().line({strip.min.x, strip.center().y}, {strip.max.x, strip.center().y},
                         ui_core::Stroke{1.0f, theme.border});
    }
  });
}

// Reads a flag kept in the context's memory under a global id. When nothing has been stored, the
// language counts as unlocked.
bool host_language_locked(const ui_core::Context& ctx) {
  return ctx.memory().get<bool>(ui_core::Id::global(kHostLanguageLockedKey)).value_or(false);
}

// Shows either a row where the language can be chosen or, when the host decides it, a plain
// caption. The selectable row receives only the region, so a choice made there does not pass
// through the requests vector.
void show_language_setting(ui_core::Region& region, velt_kit::Language language) {
  if (!host_language_locked(region.context())) {
    velt_kit::language_settings_row(region, "settings-language");
    return;
  }
  velt_kit::SettingsRow{.icon = 196,
                        .label = velt_kit::kit_text(language, "language.label"),
                        .hint = plugin_text(language, "Synchronized with the host software.")}
      .show(region, [&](ui_core::Region& r) { show_caption(r, plugin_text(language, "Follows host app")); });
}

// Body of the settings modal. `theme` comes from the region and colours the cards, while
// `inputs.theme` is handed to the appearance rows.
void show_settings_sections(ui_core::Region& region, const SettingsInputs& inputs, std::vector<EditRequest>& requests) {
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  const velt_kit::Language language = inputs.language;
  region.scope(ui_core::Layout::top_down(), [&](ui_core::Region& col) {
    col.set_spacing({col.spacing().x, kSectionGap});
    show_section_header(col, {plugin_text(language, "Audio"), 116});
    show_settings_card(col, theme, [&](ui_core::Region& card) { show_audio_section(card, language); });
    velt_kit::dialog_space(col, kSectionGap);
    show_section_header(col, {velt_kit::kit_text(language, "appearance.label"), 98});
    show_settings_card(col, theme, [&](ui_core::Region& card) {
      show_appearance_rows(card, inputs.theme, language, requests);
      velt_kit::separator_ui(card);
      show_language_setting(card, language);
    });
    velt_kit::dialog_space(col, kSectionGap);
    show_section_header(col, {plugin_text(language, "About"), 132});
    show_settings_card(col, theme, [&](ui_core::Region& card) {
      velt_kit::SettingsRow{.icon = 193, .label = version_text(card.context(), language)}.show(
          card, [&](ui_core::Region& r) { show_about_build_button(r, language, requests); });
    });
  });
}

void show_settings_dialog(ui_core::Context& ctx, bool open, const SettingsInputs& inputs,
                          std::vector<EditRequest>& requests) {
  if (!open) return;
  const velt_kit::Language language = inputs.language;
  velt_kit::Modal modal = velt_kit::modal("tessarynth-settings", velt_kit::kit_text(language, "settings.title"));
  modal.subtitle = plugin_text(language, "Window appearance, accent and build info");
  modal.close_label = plugin_text(language, "Close");
  modal.icon = 195;
  modal = velt_kit::modal_width(modal, kSettingsDialogWidth);
  // The body runs inside this call, so requests from its rows are queued before the close request
  // below.
  const velt_kit::ModalOutcome outcome =
      velt_kit::modal_ui(modal, ctx, [&](ui_core::Region& body) { show_settings_sections(body, inputs, requests); });
  // The dialog cannot close itself: until the caller applies this request and passes `open` as
  // false, it is drawn again.
  if (outcome.closed) push_if_absent(requests, request::SetSettingsOpen{false});
}

void show_editor_about(ui_core::Context& ctx, bool open, velt_kit::Language language, std::string_view preset_folder,
                       std::vector<EditRequest>& requests) {
  if (!open) return;
  velt_kit::AboutDialog about = velt_kit::about_dialog_new("tessarynth", "Tessarynth", kProductVersion,
                                                           plugin_text(language, "Studio vocal effects rack"));
  about.id = ui_core::Id::global("tessarynth-about");
  about.logo = velt_kit::IconId{119};
  about.description = description_text(ctx, language);
  // A named local, so the array is still alive when `show_about_dialog` uses the facts.
  const std::array<velt_kit::AboutFact, 1> facts{{{plugin_text(language, "Formats"), kFormatsText}}};
  about.facts = facts;
  // With an empty folder the location stays unset.
  if (!preset_folder.empty()) about.location = velt_kit::AboutLocation{plugin_text(language, "Preset folder"), preset_folder};
  about.note = plugin_text(language,
                           "The desktop app and plug-in use the same audio engine. The plug-in saves the rack in the "
                           "host project. The desktop app keeps presets in its preset folder.");
  about.copy_info = false;
  // Opening the folder queues no close request, so the About dialog stays up. Outcomes other than
  // these two queue nothing.
  switch (velt_kit::show_about_dialog(about, ctx)) {
    case velt_kit::AboutOutcome::Closed: push_if_absent(requests, request::SetAboutOpen{false}); break;
    case velt_kit::AboutOutcome::OpenLocation: push_if_absent(requests, request::OpenPresetFolder{}); break;
    default: break;
  }
}

}  // namespace tessarynth
