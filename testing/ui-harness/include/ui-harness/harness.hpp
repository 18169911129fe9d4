// Windowless frames for tests: a ui-core context driven by a fake clock and a script of
// events. Each frame's record holds the widgets of the kept pass (id, rect, role, label,
// value, flags), its shapes (kind, rect, colour) and the tessellated triangles, the passes
// run, the discard reasons and the repaint request.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui-core/context.hpp"

namespace ui_harness {

class Harness {
 public:
  explicit Harness(ui_core::ContextOptions options = {});

  ui_core::Context& context() { return context_; }

  // The fake clock: frames run at now(); each frame advances it by step() afterwards.
  double now() const { return time_; }
  void advance(double seconds) { time_ += seconds; }
  double step() const { return step_; }
  void set_step(double seconds) { step_ = seconds; }
  void set_screen(ui_core::Rect screen) { screen_ = screen; }
  void set_viewport(ui_core::ViewportState v) { viewport_ = v; }
  void set_viewport_id(std::uint64_t id) { viewport_id_ = id; }
  void set_pixels_per_point(float ppp) { pixels_per_point_ = ppp; }

  // Events queued for the next frame, in order.
  Harness& event(ui_core::Event e);
  Harness& key_down(ui_core::Key key, ui_core::Modifiers mods = {});
  Harness& key_up(ui_core::Key key, ui_core::Modifiers mods = {});
  Harness& key_tap(ui_core::Key key, ui_core::Modifiers mods = {});  // press and release
  Harness& text(std::string utf8);
  Harness& move_to(ui_core::Vec2 p);
  Harness& press(ui_core::Vec2 p, ui_core::PointerButton b = ui_core::PointerButton::Primary);
  Harness& release(ui_core::Vec2 p, ui_core::PointerButton b = ui_core::PointerButton::Primary);
  Harness& click_at(ui_core::Vec2 p);  // move, press and release at p
  Harness& wheel(ui_core::Vec2 delta);

  // Runs one frame of `ui(Context&)` with the queued events, which are then cleared.
  template <class Fn>
  const ui_core::FrameOutput& frame(Fn&& ui) {
    ui_core::FrameInput in = next_input();
    context_.recycle(std::move(last_));
    last_ = context_.run_frame(in, std::forward<Fn>(ui));
    time_ += step_;
    return last_;
  }

  const ui_core::FrameOutput& last() const { return last_; }
  // The record of a widget in the last frame, or null.
  const ui_core::WidgetRecord* widget(ui_core::Id id) const;
  const ui_core::WidgetRecord* widget_labelled(std::string_view label) const;

 private:
  ui_core::FrameInput next_input();

  ui_core::Context context_;
  double time_ = 1.0;
  double step_ = 1.0 / 60.0;
  ui_core::Rect screen_{{0, 0}, {800, 600}};
  std::optional<ui_core::ViewportState> viewport_;
  std::uint64_t viewport_id_ = ui_core::kRootViewport;
  float pixels_per_point_ = 1.0f;
  std::vector<ui_core::Event> queued_;
  ui_core::FrameOutput last_;
};

}  // namespace ui_harness
