/*
 * Drives one editor's frame: it brings in the host's language and dark setting, takes a snapshot
 * from sync_, lets the view draw it, and then applies the requests the view collected. Host values
 * arrive through the toolkit's memory and are compared with the last ones applied, so a steady
 * frame changes nothing. Theme and language choices take effect at once and are then written to
 * the data folder; a failed write appears in sync_.status. The view only fills a request list,
 * which is acted on after drawing and only in a pass the toolkit keeps.
 */
#include "tessarynth/editor/editor_app.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "tessarynth-engine/infrastructure/settings_store.hpp"
#include "tessarynth/editor/language_file.hpp"
#include "ui-core/id.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme_style.hpp"

#ifdef TESSARYNTH_HAS_FONT_CORE
#include "font-core/install_fonts.hpp"
#endif

namespace tessarynth {

namespace te = tessarynth_engine;

namespace {

// Splits 0xRRGGBB by letting each cast keep the low eight bits: 0x0D0C16 gives 0x0D, then 0x0D0C
// cut to 0x0C, then 0x16.
constexpr ui_core::Color hex(std::uint32_t rgb) {
  return ui_core::Color::opaque(static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                                static_cast<std::uint8_t>(rgb));
}

velt_kit::Appearance kit_appearance(Appearance appearance) {
  switch (appearance) {
    case Appearance::System: return velt_kit::Appearance::System;
    case Appearance::Light: return velt_kit::Appearance::Light;
    case Appearance::Dark: return velt_kit::Appearance::Dark;
  }
  return velt_kit::Appearance::Dark;
}

velt_kit::Accent kit_accent(Accent accent) {
  switch (accent) {
    case Accent::Blue: return velt_kit::Accent::Blue;
    case Accent::Teal: return velt_kit::Accent::Teal;
    case Accent::Orange: return velt_kit::Accent::Orange;
    case Accent::Graphite: return velt_kit::Accent::Graphite;
  }
  return velt_kit::Accent::Graphite;
}

bool is_chinese(velt_kit::Language language) { return velt_kit::language_code(language).starts_with("zh"); }

// An index from the host: 0..9 name the kit's languages, anything else the first.
velt_kit::Language host_language(std::int32_t index) {
  // Negative values are turned away before the cast to size_t, which would make them huge indexes.
  if (index < 0 || index >= static_cast<std::int32_t>(velt_kit::kLanguageCount)) return velt_kit::kLanguages[0];
  return velt_kit::kLanguages[static_cast<std::size_t>(index)];
}

}  // namespace

bool ui_language_is_chinese(const ui_core::Context& ctx) { return is_chinese(velt_kit::active_language(ctx)); }

std::string sample_rate_text(std::uint32_t sample_rate, std::string_view host_kind) {
  return fmt::format("{} Hz \u00b7 {}", sample_rate, host_kind);
}

// Starts from the kit's theme and replaces only some colours, so whatever is not assigned here,
// such as control in the light theme, keeps the kit's value.
velt_kit::Theme editor_theme(const ThemePreferences& preferences, ui_core::Context& ctx) {
  const auto kit = velt_kit::ThemePreferences::make(kit_appearance(preferences.appearance),
                                                    kit_accent(preferences.accent),
                                                    preferences.comfortable_density, preferences.reduced_motion);
  velt_kit::Theme theme = velt_kit::theme_from_preferences(kit, ctx);
  // Decided by the finished theme and not by the preference, since System names neither light nor
  // dark.
  if (theme.dark) {
    theme.background = hex(0x0D0C16);
    theme.surface = hex(0x141320);
    theme.surface_raised = hex(0x1D1B2D);
    theme.border = hex(0x302D48);
    theme.control = hex(0x25233A);
  } else {
    theme.background = hex(0xF7F6FC);
    theme.surface = hex(0xEFEDF8);
    theme.surface_raised = hex(0xFFFFFF);
    theme.border = hex(0xDCD8EC);
  }
  // Graphite stands for the editor's own violet accent here; the other accents keep the kit's
  // colours.
  if (preferences.accent == Accent::Graphite) {
    theme.accent = hex(0x7C3AED);
    theme.accent_strong = theme.dark ? hex(0xC4A5FF) : hex(0x6D28D9);
    theme.on_accent = hex(0xFFFFFF);
    theme.accent_tint = theme.dark ? hex(0x261E3E) : hex(0xEDE6FC);
  }
  return theme;
}

std::string_view appearance_text(Appearance appearance) {
  switch (appearance) {
    case Appearance::System: return "system";
    case Appearance::Light: return "light";
    case Appearance::Dark: return "dark";
  }
  return "dark";
}

std::string_view accent_text(Accent accent) {
  switch (accent) {
    case Accent::Blue: return "blue";
    case Accent::Teal: return "teal";
    // The stored word differs from the enumerator. Changing it changes what set_theme writes to
    // the settings.
    case Accent::Orange: return "amber";
    case Accent::Graphite: return "graphite";
  }
  return "graphite";
}

EditorApp::EditorApp(std::shared_ptr<HostBridge> bridge, EditorInitialState initial, EditorViewTree views)
    : sync_(std::move(bridge), std::move(initial.bank)),
      views_(views),
      settings_(std::move(initial.settings)),
      host_label_(std::move(initial.audio_device_label)) {}

// Called from both before_frame and ui, so every step is guarded to act once or only on a changed
// value.
void EditorApp::apply_host_context(ui_core::Context& ctx) {
  if (!language_chosen_) {
    velt_kit::init_language(ctx);
    // The language picked in an earlier editor; a host's language below still wins.
    if (const auto home = data_home())
      if (const auto saved = read_language_file(*home)) velt_kit::store_active_language(ctx, *saved);
    // Recorded as already known, so keep_language does not write the starting language back as if
    // it had just been picked.
    known_language_ = velt_kit::active_language(ctx);
    language_chosen_ = true;
  }
  const auto language = ctx.memory().get<std::int32_t>(ui_core::Id::global(kHostLanguageKey));
  // Compared with the last host value, not with the active language: a language set later by other
  // means stays until the host sends a different index.
  if (language && language != applied_host_language_) {
    const velt_kit::Language chosen = host_language(*language);
    velt_kit::set_language(ctx, chosen);
    // Set along with the language, so keep_language does not take the host's choice for the
    // user's.
    known_language_ = chosen;
    ctx.memory().insert(ui_core::Id::global(kHostLanguageLockedKey), true);
    applied_host_language_ = language;
    // Only the default label follows the language; a label set by anyone else stays.
    if (host_label_ == kHostLabelEnglish || host_label_ == kHostLabelChinese) {
      host_label_ = std::string(is_chinese(chosen) ? kHostLabelChinese : kHostLabelEnglish);
    }
  }

  const auto dark = ctx.memory().get<bool>(ui_core::Id::global(kHostDarkKey));
  if (!theme_applied_) {
    // Preferences published for the module come before this editor's stored settings.
    preferences_ = module_theme_preferences().value_or(theme_from_settings(settings_));
    // Must be set before apply_theme, which reads it. It may be empty, and then the user's own
    // appearance counts.
    applied_host_dark_ = dark;
    apply_theme(ctx);
    theme_applied_ = true;
  } else if (dark && dark != applied_host_dark_) {
    applied_host_dark_ = dark;
    apply_theme(ctx);
  }
}

void EditorApp::apply_theme(ui_core::Context& ctx) {
  ThemePreferences effective = preferences_;
  // The host's setting overrides the appearance in a copy only; preferences_ keeps the user's
  // choice, which is also what set_theme stores.
  if (applied_host_dark_) effective.appearance = *applied_host_dark_ ? Appearance::Dark : Appearance::Light;
#ifdef TESSARYNTH_HAS_FONT_CORE
  // Guarded because apply_theme runs again on every theme change, while the fonts need installing
  // once.
  if (!fonts_installed_) {
    const font_core::InstalledFonts fonts = font_core::install_fonts(ctx);
    velt_kit::use_font_families(ctx, fonts.button, fonts.emphasis);
    fonts_installed_ = true;
  }
#endif
  velt_kit::install_theme(editor_theme(effective, ctx), ctx);
}

void EditorApp::set_theme(ui_core::Context& ctx, const ThemePreferences& preferences) {
  preferences_ = preferences;
  apply_theme(ctx);
  // Starts from the settings already held, so saving a theme carries the other stored fields along
  // unchanged.
  te::StoredSettings settings = settings_.value_or(te::StoredSettings{});
  settings.appearance.appearance = std::string(appearance_text(preferences.appearance));
  settings.appearance.accent = std::string(accent_text(preferences.accent));
  const auto home = data_home();
  // The store refuses to overwrite a file it cannot read; the choice still holds for this
  // editor, and the user learns it was not kept.
  const std::expected<void, te::StoreError> saved =
      home ? te::save_settings_in(*home, settings) : std::expected<void, te::StoreError>(std::unexpected(home.error()));
  if (saved) {
    // Updated only after the write succeeded, so a failed save leaves settings_ at its former
    // value.
    settings_ = std::move(settings);
  } else {
    sync_.status = fmt::format("Could not save the theme: {}", saved.error().display());
  }
}

// The bank's own folder comes first, so settings and language are kept beside the presets in use;
// the general folder serves when there is no bank.
std::expected<std::filesystem::path, te::StoreError> EditorApp::data_home() const {
  if (sync_.bank) return sync_.bank->bank.data_home;
  return te::data_home_dir();
}

void EditorApp::keep_language(ui_core::Context& ctx) {
  const velt_kit::Language now = velt_kit::active_language(ctx);
  if (known_language_ == now) return;
  // Updated before the lock check and the write, so a failing write is reported once and not tried
  // again on every frame.
  known_language_ = now;
  // A language given by the host is not the user's pick and must not replace the saved one.
  if (ctx.memory().get<bool>(ui_core::Id::global(kHostLanguageLockedKey)).value_or(false)) return;
  const auto home = data_home();
  const std::expected<void, te::StoreError> saved =
      home ? write_language_file(*home, now) : std::expected<void, te::StoreError>(std::unexpected(home.error()));
  if (!saved) sync_.status = fmt::format("Could not save the language: {}", saved.error().display());
}

// Lets the frame begin with the host's theme and language in place; ui repeats the call for each
// pass.
void EditorApp::before_frame(ui_core::Context& ctx) { apply_host_context(ctx); }

void EditorApp::ui(ui_core::Context& ctx) {
  apply_host_context(ctx);
  if (sync_.poll_bank_dialog()) ctx.request_repaint();

  const EditorSnapshot& snapshot = sync_.take_snapshot();
  // Written into a buffer the app keeps: the line is drawn every frame.
  const auto written = fmt::format_to_n(rate_text_.data(), rate_text_.size(), "{} Hz \u00b7 {}", snapshot.sample_rate,
                                        HostBridge::host_kind());
  // format_to_n reports the full length even when the text was cut: 40 characters for a 32-byte
  // buffer would report 40, so the view is limited to the buffer.
  const std::string_view rate_text(rate_text_.data(), std::min(written.size, rate_text_.size()));

  // Also drops what a discarded pass left behind, since such a pass returns before its requests
  // are applied.
  requests_.clear();
  if (views_ != nullptr) {
    const EditorViewModel model{snapshot,
                                snapshot.rack,
                                snapshot.meters,
                                sync_.latency,
                                sync_.bank ? &*sync_.bank : nullptr,
                                sync_.status,
                                host_label_,
                                rate_text,
                                ui_language_is_chinese(ctx),
                                sync_.ab_active,
                                preferences_,
                                sync_.edited()};
    // Reset before each pass, so a selection made in an earlier one does not count again.
    ui_state_.selected_this_frame = kNoModule;
    views_(ctx, model, ui_state_, requests_);
  }
  // A pass the toolkit throws away runs again at once: only the kept pass acts.
  if (ctx.will_discard()) return;
  drop_repeated_requests(requests_);
  sync_.apply_requests(requests_, ui_state_, [&](const ThemePreferences& preferences) { set_theme(ctx, preferences); });
  // Comes after the view and its requests, so a language changed by either is saved in the same
  // pass.
  keep_language(ctx);
}

void EditorApp::on_exit() { sync_.on_exit(); }

bool EditorApp::needs_repaint() const { return sync_.needs_repaint(); }

}  // namespace tessarynth
