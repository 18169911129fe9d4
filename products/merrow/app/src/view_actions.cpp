// The executor's view actions: appearance, accent and interface language (values past their
// tables are refused here, whoever sent them), and the notice dismissed.
#include <cstdint>

#include "action_handlers.hpp"

namespace merrow::actions {

namespace {

constexpr std::uint8_t kAppearanceCount = 3;
constexpr std::uint8_t kAccentCount = 4;

}  // namespace

void handle(App& app, ExecutorHooks&, const A::SetAppearance& a) {
  if (a.appearance < kAppearanceCount) app.workspace.appearance = a.appearance;
}

void handle(App& app, ExecutorHooks&, const A::SetAccent& a) {
  if (a.accent < kAccentCount) app.workspace.accent = a.accent;
}

void handle(App& app, ExecutorHooks& hooks, const A::SetLanguage& a) {
  if (a.language >= kInterfaceLanguageCount) return;  // past the table of interface languages
  app.workspace.language = static_cast<std::uint8_t>(a.language);
  if (hooks.set_language) hooks.set_language(static_cast<std::uint8_t>(a.language));
}

void handle(App& app, ExecutorHooks&, const A::DismissNotice&) {
  app.notice.reset();
  app.workspace.notice_hover = false;
}

}  // namespace merrow::actions
