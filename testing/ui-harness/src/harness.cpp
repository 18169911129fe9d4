/*
 * Collects scripted input events and turns them, with the fake clock and the screen settings, into
 * the input of one frame. The event helpers all end in event(), which keeps their order and
 * returns the harness so that calls chain. frame() takes next_input(), runs the context and stores
 * the result in last_, which the widget lookups search.
 */
#include "ui-harness/harness.hpp"

namespace ui_harness {

namespace {
ui_core::ContextOptions with_capture(ui_core::ContextOptions o) {
  // Overrides what the caller passed; the other options go through as given.
  o.capture_painted = true;
  return o;
}
}  // namespace

Harness::Harness(ui_core::ContextOptions options) : context_(with_capture(options)) {}

Harness& Harness::event(ui_core::Event e) {
  queued_.push_back(std::move(e));
  return *this;
}

Harness& Harness::key_down(ui_core::Key key, ui_core::Modifiers mods) {
  return event(ui_core::KeyEvent{key, true, false, mods});
}
Harness& Harness::key_up(ui_core::Key key, ui_core::Modifiers mods) {
  return event(ui_core::KeyEvent{key, false, false, mods});
}
Harness& Harness::key_tap(ui_core::Key key, ui_core::Modifiers mods) {
  // Both events join the same queue, so the next frame sees press and release together.
  return key_down(key, mods).key_up(key, mods);
}
Harness& Harness::text(std::string utf8) { return event(ui_core::TextEvent{std::move(utf8)}); }
Harness& Harness::move_to(ui_core::Vec2 p) { return event(ui_core::PointerMovedEvent{p}); }
Harness& Harness::press(ui_core::Vec2 p, ui_core::PointerButton b) {
  return event(ui_core::PointerButtonEvent{p, b, true, {}});
}
Harness& Harness::release(ui_core::Vec2 p, ui_core::PointerButton b) {
  return event(ui_core::PointerButtonEvent{p, b, false, {}});
}
Harness& Harness::click_at(ui_core::Vec2 p) { return move_to(p).press(p).release(p); }
Harness& Harness::wheel(ui_core::Vec2 delta) { return event(ui_core::WheelEvent{delta, {}}); }

ui_core::FrameInput Harness::next_input() {
  ui_core::FrameInput in;
  in.time = time_;
  in.screen = screen_;
  in.viewport = viewport_;
  in.viewport_id = viewport_id_;
  in.pixels_per_point = pixels_per_point_;
  in.events = std::move(queued_);
  // A moved-from vector has no guaranteed content; clearing it ensures that no event is sent
  // twice.
  queued_.clear();
  return in;
}

// The pointer leads into last_, so it must not be used after the next frame().
const ui_core::WidgetRecord* Harness::widget(ui_core::Id id) const {
  for (const auto& w : last_.widgets)
    if (w.id == id) return &w;
  return nullptr;
}

const ui_core::WidgetRecord* Harness::widget_labelled(std::string_view label) const {
  // When several widgets share a label, the first one recorded is returned.
  for (const auto& w : last_.widgets)
    if (w.label == label) return &w;
  return nullptr;
}

}  // namespace ui_harness
