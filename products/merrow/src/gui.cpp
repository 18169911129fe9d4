#include "merrow/gui.hpp"

#include <png.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "merrow-app/app_frame.hpp"
#include "merrow-app/file_dialogs.hpp"
#include "merrow-app/settings_store.hpp"
#include "merrow/companion_identity.hpp"
#include "merrow-views/shell/app_frame.hpp"
#include "merrow-views/workspace/page.hpp"

#ifndef MERROW_APP_ID
#error "MERROW_APP_ID is set by the build"
#endif

namespace merrow {

extern const std::uint8_t kIconPng[];
extern const std::size_t kIconPng_size;

namespace {

using Clock = std::chrono::steady_clock;

// Frames until the window may close: the App's frame (job results, the views, the queued
// actions, the update controller, dropped files) in each layout pass, the periodic save in
// between.
void run_frames(ui_sdl_shell::Shell& shell, ui_core::Context& ui, SettingsStore& store, App& app) {
  merrow_views::FrameServices services;
  NativeDialogOptions dialog_options;
  // While a dialog is open the window keeps taking its events; a close request cancels it.
  dialog_options.keep_alive = [&shell] {
    (void)shell.wait(1.0 / 60.0, 1.0 / 60.0);
    return !shell.close_requested();
  };
  std::unique_ptr<FileDialogs> dialogs = native_file_dialogs(std::move(dialog_options));
  services.executor.dialogs = dialogs.get();
  if (auto id = shell.x11_window_id()) services.executor.dialog_parent = x11_parent(*id);
  services.executor.set_clipboard = [&ui](std::string text) { ui.set_clipboard_text(text); };
  services.executor.set_language = [&ui](velt_kit::Language language) {
    velt_kit::set_language(ui, language);
  };
  services.executor.close_window = [&app] { app.close_window = true; };
  services.take_close_request = [&shell] { return shell.take_close_request(); };
  services.take_dropped_files = [&shell] { return shell.take_dropped_files(); };
  services.files_hovered = [&shell] { return shell.files_hovered(); };
  services.flush_store = [&store] { (void)store.flush(); };
  services.workspace = merrow_views::show_workspace;
  services.update.wake = shell.waker();
  merrow_views::AppFrame frame(app, std::move(services));

  std::optional<double> repaint_after = 0.0;
  const auto started = Clock::now();
  const auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - started).count(); };
  frame.save_when_due(seconds());
  while (!app.close_window) {
    const bool draw = shell.wait(repaint_after, merrow_views::kAutoSaveSeconds);
    frame.save_when_due(seconds());
    if (!draw && !shell.close_requested()) continue;
    const ui_core::FrameOutput out = ui.run_frame(shell.frame_input(), [&](ui_core::Context& ctx) { frame.update(ctx); });
    shell.present(out, merrow_views::clear_color_bytes());
    repaint_after = out.repaint_after;
  }
  frame.on_exit(ui);
}

}  // namespace

std::string_view app_id() { return MERROW_APP_ID; }

std::span<const std::uint8_t> icon_png() { return {kIconPng, kIconPng_size}; }

std::optional<ui_sdl_shell::WindowIcon> decode_icon(std::span<const std::uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  ui_sdl_shell::WindowIcon icon;
  icon.width = static_cast<int>(image.width);
  icon.height = static_cast<int>(image.height);
  icon.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return icon;
}

ui_sdl_shell::ShellOptions native_options() {
  ui_sdl_shell::ShellOptions options;
  options.title = std::string(kWindowTitle);
  options.app_id = std::string(app_id());
  options.width = kWindowWidth;
  options.height = kWindowHeight;
  options.min_width = kWindowMinWidth;
  options.min_height = kWindowMinHeight;
  // The window draws its own title bar, with move and resize zones.
  options.decorations = false;
  options.require_display = true;
  options.icon = decode_icon(icon_png());
  return options;
}

std::expected<std::unique_ptr<App>, AppStartError> create_app(CreationContext& context,
                                                             std::optional<std::filesystem::path> path) {
  AppCreation creation;
  creation.ui = &context.ui;
  creation.store = &context.store;
  creation.repaint = context.shell.waker();
  creation.path = std::move(path);
  creation.plugin_services = [](RepaintHandle repaint) { return plugin_services_config(std::move(repaint)); };
  return App::create(std::move(creation));
}

std::expected<void, std::string> run_gui(const std::optional<std::string>& file) {
  auto shell = ui_sdl_shell::Shell::open(native_options());
  if (!shell) return std::unexpected(shell.error().display());
  ui_core::Context ui{ui_core::ContextOptions{.paint_output = true}};
  ui.set_clipboard((*shell)->clipboard());
  SettingsStore store = SettingsStore::open_default();
  CreationContext context{**shell, ui, store};
  std::optional<std::filesystem::path> path;
  if (file) path = std::filesystem::path(*file);
  auto app = create_app(context, std::move(path));
  if (!app) return std::unexpected(app.error().display());
  if (auto notice = store.take_notice()) show_notice(**app, NoticeKind::Warning, std::move(*notice));
  run_frames(**shell, ui, store, **app);
  return {};
}

}  // namespace merrow
