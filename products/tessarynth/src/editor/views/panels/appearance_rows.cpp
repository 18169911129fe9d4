/*
 * Shows two settings rows, one for the theme's appearance and one for its accent, and queues a
 * SetTheme request when the choice differs from the current preferences. Choices travel as places
 * in two constant arrays: the current values become indices, the segmented controls work on local
 * copies of them, and with_appearance_places turns them back into values. The preferences passed
 * in are not modified.
 */
#include "tessarynth/editor/views/panels/appearance_rows.hpp"

#include <algorithm>
#include <array>

#include "tessarynth/editor/plugin_catalog.hpp"
#include "velt-kit/settings_row/settings_row.hpp"
#include "velt-kit/texts/catalogue.hpp"
#include "velt-kit/widgets/containers.hpp"

namespace tessarynth {
namespace {

// The order is shared with the segments in show_appearance_rows: place 0 is System in both, 1 is
// Light, 2 is Dark. Reorder one without the other and a press picks the wrong value; the same goes
// for the accents.
constexpr std::array<Appearance, 3> kAppearances{Appearance::System, Appearance::Light, Appearance::Dark};
// Teal first; orange is shown as "Amber".
constexpr std::array<Accent, 4> kAccents{Accent::Teal, Accent::Blue, Accent::Orange, Accent::Graphite};
constexpr float kChoiceWidth = 300.0f;

template <class T, std::size_t N>
std::size_t place_of(T value, const std::array<T, N>& values) noexcept {
  // A value missing from the table yields place 0, so the result is a valid index in either array.
  const auto it = std::find(values.begin(), values.end(), value);
  return it == values.end() ? 0 : static_cast<std::size_t>(it - values.begin());
}

}  // namespace

std::size_t appearance_place(const ThemePreferences& preferences) noexcept {
  return place_of(preferences.appearance, kAppearances);
}

std::size_t accent_place(const ThemePreferences& preferences) noexcept { return place_of(preferences.accent, kAccents); }

ThemePreferences with_appearance_places(ThemePreferences current, std::size_t appearance, std::size_t accent) noexcept {
  // A place past the end leaves that field as it was, and the two fields are checked separately.
  if (appearance < kAppearances.size()) current.appearance = kAppearances[appearance];
  if (accent < kAccents.size()) current.accent = kAccents[accent];
  return current;
}

void show_appearance_rows(ui_core::Region& region, const ThemePreferences& current, velt_kit::Language language,
                          std::vector<EditRequest>& requests) {
  std::size_t appearance = appearance_place(current);
  std::size_t accent = accent_place(current);
  // Measured inside each row's own region, so the control takes what is left there, up to 300.
  const auto width = [&](ui_core::Region& r) { return std::min(r.available_rect().width(), kChoiceWidth); };

  const std::array<velt_kit::Segment, 3> appearances{{
      {velt_kit::kit_text(language, "appearance.system"), 202},
      {velt_kit::kit_text(language, "appearance.light"), 200},
      {velt_kit::kit_text(language, "appearance.dark"), 201},
  }};
  velt_kit::SettingsRow{.icon = 202, .label = plugin_text(language, "Theme")}.show(region, [&](ui_core::Region& r) {
    velt_kit::segmented_control_ui(velt_kit::segmented_width({.id = "theme-appearance"}, width(r)), r, appearance,
                                   appearances);
  });
  const std::array<velt_kit::Segment, 4> accents{{
      {plugin_text(language, "Teal")},
      {plugin_text(language, "Blue")},
      {plugin_text(language, "Amber")},
      {plugin_text(language, "Graphite")},
  }};
  velt_kit::SettingsRow{.icon = 99, .label = plugin_text(language, "Accent")}.show(region, [&](ui_core::Region& r) {
    velt_kit::segmented_control_ui(velt_kit::segmented_width({.id = "theme-accent"}, width(r)), r, accent, accents);
  });

  // Starts from the current preferences, so their other fields carry over unchanged. Comparing the
  // whole value then keeps frames without a new choice from queuing anything.
  const ThemePreferences chosen = with_appearance_places(current, appearance, accent);
  if (chosen != current) push_if_absent(requests, request::SetTheme{chosen});
}

}  // namespace tessarynth
