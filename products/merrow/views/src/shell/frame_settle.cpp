/*
 * Tells whether the widgets are still changing after an input, and which presses must wait until
 * they have been redrawn. after_frame compares a digest of the frame's widgets with the previous
 * one and keeps its count in unsettled_, up to a cap. hold_back then reads that count to split the
 * next batch of events.
 */
#include "merrow-views/shell/frame_settle.hpp"

#include <algorithm>
#include <bit>
#include <string_view>
#include <variant>

namespace merrow_views {

namespace {

constexpr std::uint64_t kFrameSettleSeed = 0xcbf29ce484222325ULL, kFrameSettlePrime = 0x100000001b3ULL;

// Feeds the value low byte first by shifting, so the result does not depend on the machine's byte
// order. Xor, then multiply, is the FNV-1a step.
void frame_settle_mix(std::uint64_t& h, std::uint64_t v) noexcept {
  for (int i = 0; i < 8; ++i) {
    h ^= (v >> (8 * i)) & 0xFF;
    h *= kFrameSettlePrime;
  }
}

void frame_settle_mix(std::uint64_t& h, std::string_view text) noexcept {
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= kFrameSettlePrime;
  }
  // The length closes the text, so that strings split differently, such as "ab" then "c" and "a"
  // then "bc", feed different bytes.
  frame_settle_mix(h, text.size());
}

}  // namespace

std::uint64_t widgets_digest(std::span<const ui_core::WidgetRecord> widgets) noexcept {
  std::uint64_t h = kFrameSettleSeed;
  for (const ui_core::WidgetRecord& w : widgets) {
    frame_settle_mix(h, w.id.value);
    for (const float v : {w.rect.min.x, w.rect.min.y, w.rect.max.x, w.rect.max.y})
      frame_settle_mix(h, std::bit_cast<std::uint32_t>(v));
    frame_settle_mix(h, w.label);
    frame_settle_mix(h, w.value);
    frame_settle_mix(h, static_cast<std::uint64_t>(w.enabled) | static_cast<std::uint64_t>(w.hovered) << 1 |
                            static_cast<std::uint64_t>(w.focused) << 2 | static_cast<std::uint64_t>(w.pressed) << 3 |
                            static_cast<std::uint64_t>(w.selected) << 4);
  }
  frame_settle_mix(h, widgets.size());
  return h;
}

bool FrameSettle::after_frame(bool had_input, std::span<const ui_core::WidgetRecord> widgets) {
  const std::uint64_t now = widgets_digest(widgets);
  const bool changed = now != last_;
  last_ = now;
  if (had_input) {
    unsettled_ = 1;
    return true;
  }
  // Changes with no input before them do not start a settling run. With a cap of 3, an input frame
  // sets 1, two changed frames raise it to 3, and the next one resets it to 0 and returns false.
  if (!changed || unsettled_ == 0 || unsettled_ >= kMaxSettleFrames) {
    unsettled_ = 0;
    return false;
  }
  ++unsettled_;
  return true;
}

std::vector<ui_core::Event> FrameSettle::hold_back(std::vector<ui_core::Event>& events) const {
  const auto is_press = [](const ui_core::Event& e) {
    const auto* b = std::get_if<ui_core::PointerButtonEvent>(&e);
    return b != nullptr && b->pressed;
  };
  const auto moves_only = [](const ui_core::Event& e) {
    return std::holds_alternative<ui_core::PointerMovedEvent>(e) || std::holds_alternative<ui_core::PointerGoneEvent>(e);
  };
  auto from = events.end();
  if (unsettled_ == 1) {
    // The frame right after an input waits whole when it holds a press: what that input
    // changed is drawn there. Later settling frames (a clock running, a playhead) never
    // keep a press waiting.
    if (std::any_of(events.begin(), events.end(), is_press)) from = events.begin();
  } else {
    // The first press that other input of the batch came before.
    bool input_before = false;
    for (auto it = events.begin(); it != events.end(); ++it) {
      if (is_press(*it) && input_before) {
        from = it;
        break;
      }
      // A press counts as input for those after it, while pointer moves do not: move, press,
      // release, press keeps the first three and holds the last.
      input_before = input_before || !moves_only(*it);
    }
  }
  // The tail is moved out before erase, which would invalidate the iterator. The caller has to
  // deliver it later, or those inputs are lost.
  std::vector<ui_core::Event> later(std::make_move_iterator(from), std::make_move_iterator(events.end()));
  events.erase(from, events.end());
  return later;
}

}  // namespace merrow_views
