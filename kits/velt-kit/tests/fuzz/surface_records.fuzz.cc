// Host frame-surface records (24 bytes each) as toolkit events, and the wait sent for a
// delay. Checks: positions finite and within ±32767 points, texts one allowed character,
// waits within 1..100 ms.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "velt-kit/child/child_input.hpp"
#include "velt-kit/child/frame_surface_calls.hpp"

namespace {

// Also applied to wheel deltas, which must keep the same bound as positions.
void check_position(ui_core::Vec2 p) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::fabs(p.x) > 32767.0f || std::fabs(p.y) > 32767.0f)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The same leading bytes serve twice, as a double here and as the first record below. Copying
  // them allows any bit pattern, NaN and infinities included; a delay may also give no wait at
  // all.
  if (size >= 8) {
    double seconds;
    std::memcpy(&seconds, data, 8);
    if (const auto ms = velt_kit::frame_surface_wait_ms(seconds); ms && (*ms < 1 || *ms > 100)) std::abort();
  }
  // The division drops a trailing part of a record.
  std::vector<velt_kit::HostEvent> records(size / sizeof(velt_kit::HostEvent));
  if (!records.empty()) std::memcpy(records.data(), data, records.size() * sizeof(velt_kit::HostEvent));
  std::vector<ui_core::Event> events;
  velt_kit::HostNotices notices;
  velt_kit::host_records_to_events(records, events, notices);
  // A record gives at most one event.
  if (events.size() > records.size()) std::abort();
  for (const ui_core::Event& ev : events) {
    if (const auto* m = std::get_if<ui_core::PointerMovedEvent>(&ev)) check_position(m->position);
    if (const auto* b = std::get_if<ui_core::PointerButtonEvent>(&ev)) check_position(b->position);
    if (const auto* w = std::get_if<ui_core::WheelEvent>(&ev)) check_position(w->delta);
    // One UTF-8 character takes one to four bytes, hence the size bounds.
    if (const auto* t = std::get_if<ui_core::TextEvent>(&ev))
      if (t->text.empty() || t->text.size() > 4 || !velt_kit::child_text_allowed(t->text)) std::abort();
  }
  return 0;
}
