/*
 * Draws the body of the settings dialog, from top to bottom: appearance, accent colour, language
 * and render engine. Each control reads the current value, draws itself and, when the user picks
 * something, pushes one action onto the list the caller passed in. Appearance, accent and language
 * are also written into the view state at once, while the engine is read from the project and
 * changes there only through its action. The three button rows share one template that turns a
 * clicked position into the value.
 */
#include <array>

#include "merrow-views/shell/modal_bodies.hpp"
#include "modal_parts.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/dialog_sheet.hpp"
#include "velt-kit/widgets/fields.hpp"

namespace merrow_views {

namespace {

constexpr float kLanguageSelectWidth = 240.0f;  // as wide as the export dialog's encoding select

// A key's position is the value that is stored and sent, so reordering or inserting entries
// changes what a saved number means: "theme.dark" is 2 here.
constexpr std::array<std::string_view, 3> kSettingsAppearanceKeys{"theme.system", "theme.light",
                                                                  "theme.dark"};
constexpr std::array<std::string_view, 4> kAccentKeys{"theme.accent_blue", "theme.accent_teal",
                                                      "theme.accent_orange", "theme.accent_graphite"};
constexpr std::array<std::string_view, 2> kEngineKeys{"fx.engine_natural", "fx.engine_classic"};

// One small button per value; the current value's is primary. The clicked value, if any.
template <std::size_t N>
std::optional<std::uint8_t> button_row(ui_core::Region& region, std::uint8_t current,
                                       const velt_kit::Catalog& texts,
                                       const std::array<std::string_view, N>& keys) {
  // Stays empty in a pass without a click, which the callers read as "push nothing".
  std::optional<std::uint8_t> clicked;
  region.horizontal([&](ui_core::Region& row) {
    for (std::size_t i = 0; i < N; ++i) {
      const auto value = static_cast<std::uint8_t>(i);
      // A current value outside the array matches no index, so the row then shows every button as
      // secondary.
      velt_kit::Button b = value == current ? velt_kit::button_primary(velt_kit::catalog_text(texts, keys[i]))
                                            : velt_kit::button_secondary(velt_kit::catalog_text(texts, keys[i]));
      b.size = velt_kit::ControlSize::Small;
      if (velt_kit::button_ui(b, row).clicked) clicked = value;
    }
  });
  return clicked;
}

}  // namespace

void appearance_buttons(ui_core::Region& region, std::uint8_t& current,
                        const velt_kit::Catalog& texts, std::vector<merrow::AppAction>& actions) {
  // The state is set in the same pass as the action is pushed, so the next pass already highlights
  // the new button. A click on the current value pushes the action again.
  if (const auto v = button_row(region, current, texts, kSettingsAppearanceKeys)) {
    current = *v;
    actions.emplace_back(merrow::AppAction::SetAppearance{*v});
  }
}

void accent_buttons(ui_core::Region& region, std::uint8_t& current, const velt_kit::Catalog& texts,
                    std::vector<merrow::AppAction>& actions) {
  if (const auto v = button_row(region, current, texts, kAccentKeys)) {
    current = *v;
    actions.emplace_back(merrow::AppAction::SetAccent{*v});
  }
}

// Takes the current value by copy, unlike the two rows above: the highlight follows the project,
// not a field of the view state.
void engine_buttons(ui_core::Region& region, std::uint8_t current, const velt_kit::Catalog& texts,
                    std::vector<merrow::AppAction>& actions) {
  if (const auto v = button_row(region, current, texts, kEngineKeys))
    actions.emplace_back(merrow::AppAction::SetRenderEngine{*v});
}

void language_list(ui_core::Region& region, std::uint8_t& language,
                   std::vector<merrow::AppAction>& actions) {
  // Built on the first call and kept for the program's life. Item i is language i of kLanguages,
  // so the selected index doubles as the language value.
  static const std::array<velt_kit::SelectItem, velt_kit::kLanguageCount> items = [] {
    std::array<velt_kit::SelectItem, velt_kit::kLanguageCount> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i].label = velt_kit::language_native_name(velt_kit::kLanguages[i]);
    return out;
  }();
  // A stored value past the end of the list shows the first language; it is not written back
  // unless the user changes the selection.
  std::size_t index = language < items.size() ? language : 0;
  velt_kit::Select select;
  select.id_salt = "pitch-settings-lang";
  select = velt_kit::select_field_width(select, kLanguageSelectWidth);
  const ui_core::Response r = velt_kit::select_ui(select, region, index, items);
  if (r.changed && index < items.size()) {
    language = static_cast<std::uint8_t>(index);
    actions.emplace_back(merrow::AppAction::SetLanguage{language});
  }
}

void show_settings_modal_body(ui_core::Region& region, ui_core::Vec2 spacing, ViewState& state,
                              const velt_kit::Catalog& texts, const ViewContext& view,
                              std::vector<merrow::AppAction>& actions) {
  region.set_spacing({spacing.x, kModalBodyGap});
  const velt_kit::Theme theme = velt_kit::theme_for_ui(region);
  modal_heading(region, velt_kit::catalog_text(texts, "menu.appearance"));
  appearance_buttons(region, state.appearance, texts, actions);
  modal_heading(region, velt_kit::catalog_text(texts, "theme.accent"));
  accent_buttons(region, state.accent, texts, actions);
  velt_kit::dialog_separator_ui(region, theme);
  modal_heading(region, velt_kit::catalog_text(texts, "menu.language"));
  language_list(region, state.language, actions);
  velt_kit::dialog_separator_ui(region, theme);
  modal_heading(region, velt_kit::catalog_text(texts, "fx.track_engine"));
  // Without a project the row highlights engine 0, yet a click still pushes its action.
  const std::uint8_t engine =
      view.project.project ? static_cast<std::uint8_t>(view.project.project->render.engine) : std::uint8_t{0};
  engine_buttons(region, engine, texts, actions);
}

}  // namespace merrow_views
