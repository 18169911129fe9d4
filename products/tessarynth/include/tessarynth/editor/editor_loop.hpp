// The editor thread's frame loop: each attached view gets one thread that takes the view's
// commands, collects input (the host's frame surface, or the X11 child window), runs the
// toolkit frame with the EditorApp, rasterises it and presents it, then sleeps in the
// presenter's wait so an idle editor costs nothing.
//
// Promises to the host: its threads never wait on this one except in `removed` (which joins
// it); no callback of the host is made after the thread ends; no failure leaves the thread:
// an exception, a refused frame or a failed present is logged once and painting stops,
// while commands are still taken until the view closes. Sizes from the host are capped
// before anything is allocated.
//
// Threads: spawn_editor on the host's UI thread; everything else on the editor thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tessarynth/editor/editor_app.hpp"
#include "tessarynth/editor/view_size.hpp"
#include "tessarynth/plugin/host_bridge.hpp"
#include "tessarynth/plugin/host_link.hpp"
#include "ui-core/context.hpp"

namespace tessarynth {

// The largest editor the loop draws: a host asking for more gets this much.
inline constexpr std::uint32_t kMaxEditorSide = 8192;
inline constexpr std::uint64_t kMaxEditorPixels = 16'777'216;

// Each side at least 1 and at most 8192; a larger area keeps the width and loses height.
std::pair<std::uint32_t, std::uint32_t> cap_editor_size(std::uint64_t width, std::uint64_t height) noexcept;

// Where the editor draws: the host's frame surface (a copy of its descriptor) or an X11
// window id of the host, inside which the child window is made.
using EditorParent = std::variant<vst3_abi::FrameSurfaceDescriptor, std::uint32_t>;

struct EditorStart {
  EditorParent parent;
  std::uint32_t width = kDefaultViewWidth;  // physical pixels
  std::uint32_t height = kDefaultViewHeight;
  float scale = 1.0f;
};

// The monotonic time the loop reads; a test gives its own.
using EditorClock = std::function<std::chrono::steady_clock::time_point()>;

// The parts of one loop iteration, in order: the view's commands, the input pump, the
// toolkit frame (with the app's before_frame), then glue, render and present, then the wait.
enum class EditorLoopStage : std::uint8_t { Commands, Input, Toolkit, Render, Wait };

// Seams of the loop; the defaults are the real ones.
struct EditorLoopHooks {
  EditorClock clock;                            // none: the steady clock
  EditorViewTree views = nullptr;               // none: the module's view tree
  std::function<void(std::string_view)> log;    // none: standard error
  std::function<void(EditorLoopStage)> stage;   // told on the editor thread as each part begins
  // Told after each present with the whole frame the renderer made, and whether all of it
  // was sent (else only its changed runs).
  std::function<void(std::span<const std::uint32_t> pixels, std::uint32_t width, std::uint32_t height, bool whole)>
      presented;
};

// Starts the editor thread "tessarynth-editor-<generation>" with the module's editor state.
// Null when the module's initialisation has not completed or no thread could be made.
std::unique_ptr<EditorThread> spawn_editor(const std::shared_ptr<HostBridge>& bridge, EditorStart start,
                                           EditorLoopHooks hooks = {});

// Threads that draw one editor's frames, its own thread included: at most min(4, cores),
// so a host's machine is never taken over by our drawing.
int editor_render_concurrency() noexcept;

}  // namespace tessarynth
