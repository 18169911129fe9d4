#include "velt-studio-kit/enabled_buttons.hpp"

namespace velt_studio_kit {

namespace {

// Shows `show(region)` disabled without touching `region`: a copy carries the same id, place
// and painter settings, is disabled (faded by the toolkit's disabled opacity), shows the widget,
// and the original then takes the same space. Nothing of the copy's state flows back, so
// the clip, layer and opacity of the widgets that follow are the region's own.
template <class Show>
ui_core::Response shown_disabled(ui_core::Region& region, Show&& show) {
  ui_core::Region disabled = region;
  disabled.disable();
  const ui_core::Response r = show(disabled);
  // Placed again by the region's own layout, which puts the same size in the same place
  // (a wrapping row wraps the same way).
  region.allocate(r.rect.size());
  return r;
}

}  // namespace

ui_core::Response enabled_icon_button(ui_core::Region& region, bool enabled, const velt_kit::IconButton& button) {
  if (enabled || !region.enabled()) return velt_kit::icon_button_ui_ref(button, region);
  return shown_disabled(region, [&](ui_core::Region& r) { return velt_kit::icon_button_ui_ref(button, r); });
}

ui_core::Response enabled_button(ui_core::Region& region, bool enabled, const velt_kit::Button& button) {
  if (enabled || !region.enabled()) return velt_kit::button_ui(button, region);
  return shown_disabled(region, [&](ui_core::Region& r) { return velt_kit::button_ui(button, r); });
}

}  // namespace velt_studio_kit
