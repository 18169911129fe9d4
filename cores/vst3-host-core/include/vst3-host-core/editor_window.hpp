// A plug-in editor in a top-level X11 window of its own, for plug-ins that cannot draw into
// the program's frame surface. The window, its X connection and every call on the view
// belong to one thread, "vst3-host-editor-x11", which also drives the plug frame's run loop
// (timers and watched descriptors). The window ends when the user closes it, when it is
// destroyed, when the X connection breaks, or when the host closes it.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "vst3-host-core/host_error.hpp"

namespace vst3_host_core {

inline constexpr std::string_view kEditorThreadName = "vst3-host-editor-x11";
inline constexpr std::string_view kNoNativeViewText = "plugin does not provide a native editor view";
inline constexpr std::string_view kNoX11ViewText = "plugin view does not support X11EmbedWindowID";
inline constexpr std::string_view kNoDisplayText = "could not connect to X11 display";
inline constexpr std::string_view kNoWindowText = "could not create X11 host window";
inline constexpr std::string_view kEditorThreadExitedText = "editor thread exited before attaching";

struct EditorWindowRequest {
  // Called once on the editor thread: the plug-in's IPlugView with one reference, or null.
  std::function<void*()> create_view;
  std::string title;
  float scale = 1.0F;
  std::shared_ptr<void> keep_alive;  // the hosted plug-in, held while the window lives
};

class EditorWindow {
 public:
  // Starts the thread and waits until the view is attached or has failed.
  static std::expected<std::unique_ptr<EditorWindow>, HostError> start(EditorWindowRequest request);
  ~EditorWindow();  // closes and joins
  EditorWindow(const EditorWindow&) = delete;
  EditorWindow& operator=(const EditorWindow&) = delete;

  // True until the window is gone: false only once its view is removed and its frame closed.
  bool is_open() const { return state_->running.load(std::memory_order_acquire); }
  // The X11 window id of the host window.
  std::uint32_t window_id() const { return state_->window.load(std::memory_order_acquire); }
  // Sets the close flag and joins the thread.
  void close();

  struct State {
    std::atomic<bool> close{false};
    std::atomic<bool> running{false};
    std::atomic<std::uint32_t> window{0};
  };

 private:
  EditorWindow() = default;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace vst3_host_core
