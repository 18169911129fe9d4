#include "merrow/gui.hpp"

#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "merrow-app/file_dialogs.hpp"
#include "merrow-app/frame_events.hpp"
#include "merrow-app/jobs.hpp"
#include "merrow-app/settings.hpp"
#include "merrow-app/settings_store.hpp"
#include "merrow-app/user_files.hpp"
#include "merrow-views/shell/app_texts.hpp"
#include "merrow-views/shell/gui_ports.hpp"
#include "sync-core/checked.hpp"
#include "merrow/companion_identity.hpp"
#include "merrow/plugin_editor_port.hpp"
#include "merrow/termination.hpp"
#include "merrow-views/shell/app_frame.hpp"
#include "merrow-views/shell/frame_settle.hpp"
#include "merrow-views/workspace/page.hpp"
#include "velt-kit/texts/language.hpp"

#ifndef MERROW_APP_ID
#error "MERROW_APP_ID is set by the build"
#endif

namespace merrow {

extern const std::uint8_t kIconPng[];
extern const std::size_t kIconPng_size;

namespace {

using Clock = std::chrono::steady_clock;

// How long the end waits for cancelled analyses and renders to return.
constexpr std::chrono::milliseconds kCancelledJobWait{250};

// Frames until the window may close: the App's frame (job results, the views, the queued
// actions, the update controller, dropped files) in each layout pass, the periodic save in
// between.
void run_frames(ui_sdl_shell::Shell& shell, ui_core::Context& ui, SettingsStore& store, App& app,
                const TerminationWatch* termination) {
  merrow_views::FrameServices services;
  HeldWindow held(shell);
  if (termination != nullptr) held.ending = [termination] { return termination->requested(); };
  std::unique_ptr<FileDialogs> dialogs = window_file_dialogs(held);
  services.executor = window_hooks(shell, ui, dialogs.get(), [&app] { app.close_window = true; });
  services.take_close_request = [&shell] { return shell.take_close_request(); };
  services.take_dropped_files = [&shell] { return shell.take_dropped_files(); };
  services.files_hovered = [&shell] { return shell.files_hovered(); };
  // Shown while the window is up; at exit (the loop has ended) it goes to standard error.
  services.flush_store = [&store, &app] { flush_app_settings(app, store, !app.close_window); };
  services.workspace = merrow_views::show_workspace;
  std::optional<PluginEditorPort> editors;
  if (app.plugin_services) editors.emplace(*app.plugin_services);
  services.companion_editors = editors ? &*editors : nullptr;
  services.update.wake = shell.waker();
  // The updater's preferences live with the program's other settings.
  if (auto prefs = update_prefs_file_path(UserFolderEnv::from_process())) services.update.base.prefs_path = *prefs;
  merrow_views::AppFrame frame(app, std::move(services));

  std::optional<double> repaint_after = 0.0;
  const auto started = Clock::now();
  const auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - started).count(); };
  frame.save_when_due(seconds());
  ui_core::FrameOutput out;
  merrow_views::FrameSettle settle;
  while (!app.close_window) {
    const bool draw = shell.wait(repaint_after, merrow_views::kAutoSaveSeconds);
    if (termination != nullptr && termination->requested()) {
      // The session ends the program: nobody is left to answer a question about unsaved
      // changes, and what was not saved stays as it is on disk.
      app.quit_confirmed = true;
      break;
    }
    frame.save_when_due(seconds());
    if (!draw && !shell.close_requested()) continue;
    held.last = nullptr;  // the frame below replaces it
    ui_core::FrameInput input = next_frame_input(held);
    // A press waits for the frame that shows what the input before it did.
    held.held = settle.hold_back(input.events);
    out = ui.run_frame(input, [&](ui_core::Context& ctx) { frame.update(ctx); });
    const ui_core::Color clear = merrow_views::clear_color_bytes();
    shell.present(out, clear);
    held.last = &out;
    held.clear = clear;
    repaint_after = out.repaint_after;
    // What the input did is drawn before the window sleeps, without another input.
    if (settle.after_frame(!input.events.empty(), out.widgets) || !held.held.empty()) repaint_after = 0.0;
    // Dialogs run here, the window showing this frame meanwhile; what they did is drawn at once.
    if (frame.run_after_frame()) repaint_after = 0.0;
    (void)sync_core::log_check_failures(stderr, "merrow");
  }
  // The window goes at once; what is left to do is the program's own.
  shell.hide();
  frame.on_exit(ui);
}

}  // namespace

ui_core::FrameInput held_input(ui_core::FrameInput input) {
  const auto dropped = [](const ui_core::Event& event) {
    return std::visit(
        [](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, ui_core::KeyEvent> || std::is_same_v<E, ui_core::PointerButtonEvent>) {
            return e.pressed;
          } else {
            return std::is_same_v<E, ui_core::TextEvent> || std::is_same_v<E, ui_core::ImeEvent> ||
                   std::is_same_v<E, ui_core::PointerMovedEvent> || std::is_same_v<E, ui_core::WheelEvent>;
          }
        },
        event);
  };
  std::size_t last_move = input.events.size();
  for (std::size_t i = 0; i < input.events.size(); ++i) {
    if (std::holds_alternative<ui_core::PointerMovedEvent>(input.events[i])) last_move = i;
  }
  std::vector<ui_core::Event> kept;
  kept.reserve(input.events.size());
  for (std::size_t i = 0; i < input.events.size(); ++i) {
    if (i == last_move || !dropped(input.events[i])) kept.push_back(std::move(input.events[i]));
  }
  input.events = std::move(kept);
  return input;
}

bool hold_window(HeldWindow& held) {
  const auto ending = [&] { return held.ending && held.ending(); };
  if (held.shell.close_requested() || ending()) return false;
  if (held.shell.wait(std::nullopt, 0.0)) {
    ui_core::FrameInput input = held_input(held.shell.frame_input());
    for (ui_core::Event& event : input.events) {
      // Only the pointer's latest place matters to the next frame.
      if (std::holds_alternative<ui_core::PointerMovedEvent>(event)) {
        std::erase_if(held.held,
                      [](const ui_core::Event& e) { return std::holds_alternative<ui_core::PointerMovedEvent>(e); });
      }
      held.held.push_back(std::move(event));
    }
    if (held.last != nullptr) held.shell.present_again(*held.last, held.clear);
  }
  return !held.shell.close_requested() && !ending();
}

ui_core::FrameInput next_frame_input(HeldWindow& held) {
  ui_core::FrameInput input = held.shell.frame_input();
  if (!held.held.empty()) {
    input.events.insert(input.events.begin(), std::make_move_iterator(held.held.begin()),
                        std::make_move_iterator(held.held.end()));
    held.held.clear();
  }
  return input;
}

std::unique_ptr<FileDialogs> window_file_dialogs(HeldWindow& held, std::string bus_address) {
  NativeDialogOptions options;
  options.bus_address = std::move(bus_address);
  options.keep_alive = [&held] { return hold_window(held); };
  return native_file_dialogs(std::move(options));
}

ExecutorHooks window_hooks(ui_sdl_shell::Shell& shell, ui_core::Context& ui, FileDialogs* dialogs,
                           std::function<void()> close_window) {
  ExecutorHooks hooks;
  hooks.dialogs = dialogs;
  hooks.dialog_parent = x11_parent(shell.x11_window_id().value_or(0));
  hooks.set_clipboard = [clipboard = shell.clipboard()](std::string text) {
    if (clipboard.write) clipboard.write(text);
  };
  hooks.set_language = [&ui](std::uint8_t language) {
    velt_kit::set_language(ui, velt_kit::language_from_byte(language));
  };
  hooks.close_window = std::move(close_window);
  hooks.pixels_per_point = shell.pixels_per_point();
  hooks.dialogs_after_frame = true;
  return hooks;
}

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
  options.show_after_first_frame = true;
  options.leak_check_before_video_quit = true;
  options.icon = decode_icon(icon_png());
  return options;
}

std::expected<std::unique_ptr<App>, AppStartError> create_app(CreationContext& context,
                                                             std::optional<std::filesystem::path> path) {
  AppCreation creation;
  creation.toolkit = merrow_views::context_toolkit(context.ui);
  creation.store = &context.store;
  creation.texts = &app_catalogue_texts();
  creation.repaint = context.shell.waker();
  creation.path = std::move(path);
  creation.plugin_services = [](RepaintHandle repaint) { return plugin_services_config(std::move(repaint)); };
  if (context.onnx_runtime) {
    merrow_engine::EngineSettings settings = merrow_engine::default_engine_settings();
    settings.onnx_runtime_path = context.onnx_runtime;
    settings.onnx_runtime_origin = context.onnx_runtime_origin;
    creation.engine_settings = std::move(settings);
  }
  return App::create(std::move(creation));
}

std::expected<void, std::string> run_gui(const std::optional<std::string>& file,
                                         const std::optional<std::filesystem::path>& ort_library) {
  // Before the window (and its library's threads): every thread inherits the blocked mask,
  // and only the watch takes the signals.
  TerminationWatch::block_signals();
  auto shell = ui_sdl_shell::Shell::open(native_options());
  if (!shell) return std::unexpected(shell.error().display());
  const std::unique_ptr<TerminationWatch> termination =
      TerminationWatch::start((*shell)->waker(), kTerminationDeadline, [] { return saves_running() > 0; });
  ui_core::Context ui{ui_core::ContextOptions{.paint_output = true, .kept_meshes = true}};
  ui.set_clipboard((*shell)->clipboard());
  adopt_legacy_settings(UserFolderEnv::from_process());
  SettingsStore store = SettingsStore::open_default();
  CreationContext context{**shell, ui, store};
  context.onnx_runtime = chosen_onnx_runtime(ort_library, &store, store.file().parent_path(),
                                             UserFolderEnv::from_process().home);
  context.onnx_runtime_origin = chosen_onnx_runtime_origin(ort_library);
  std::optional<std::filesystem::path> path;
  if (file) path = std::filesystem::path(*file);
  auto app = create_app(context, std::move(path));
  if (!app) return std::unexpected(app.error().display());
  if (auto notice = store.take_notice()) show_notice(**app, NoticeKind::Warning, std::move(*notice));
  // At the end, analyses and renders are cancelled, not waited for.
  if ((*app)->jobs) (*app)->jobs->set_cancelled_wait(kCancelledJobWait);
  run_frames(**shell, ui, store, **app, termination.get());
  app->reset();
  // The session's request ends the program as its signal asks.
  if (termination && termination->requested()) TerminationWatch::end_by_signal(termination->signal());
  if (jobs_left_running() > 0) {
    // Cancelled work still on its way out must not meet the program's static destructors.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return {};
}

}  // namespace merrow
