// The host's frame-surface callbacks, called through the plug-in's copy of the descriptor.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "velt-kit/child/frame_surface_calls.hpp"

namespace velt_kit {

namespace {

// The bound holds on both sides of zero and serves pointer positions and wheel deltas alike, since
// both pass through host_position.
constexpr float kPositionLimit = 32767.0f;

ui_core::Modifiers ui_modifiers_from_host(std::uint32_t bits) {
  // Our host sets both Ctrl and command for Ctrl: one Ctrl.
  return {.ctrl = (bits & (kHostModifierCtrl | kHostModifierCommand)) != 0,
          .shift = (bits & kHostModifierShift) != 0,
          .alt = (bits & kHostModifierAlt) != 0};
}

// A NaN or infinity in either coordinate yields nothing, and the caller then drops the whole
// record. A finite value out of range is pulled in instead, so x = 40000 becomes 32767.
std::optional<ui_core::Vec2> host_position(const HostEvent& e) {
  if (!std::isfinite(e.x) || !std::isfinite(e.y)) return std::nullopt;
  return ui_core::Vec2{std::clamp(e.x, -kPositionLimit, kPositionLimit), std::clamp(e.y, -kPositionLimit, kPositionLimit)};
}

// The host numbers its keys from 1, so 0 and anything past kHostKeyCount yield nothing. Field 1 is
// ArrowDown, 8 is Enter and 30 is A.
std::optional<ui_core::Key> ui_key_from_host(std::uint32_t field) {
  if (field < 1 || field > kHostKeyCount) return std::nullopt;
  using K = ui_core::Key;
  // The order is the host's numbering: moving or inserting an entry changes the meaning of the
  // numbers after it.
  static constexpr K kKeys[kHostKeyCount] = {
      K::ArrowDown, K::ArrowLeft, K::ArrowRight, K::ArrowUp, K::Escape, K::Tab,  K::Backspace,
      K::Enter,     K::Space,     K::Insert,     K::Delete,  K::Home,   K::End,  K::PageUp,
      K::PageDown,  K::Minus,     K::Equals,     K::Period,  K::Comma,  K::Num0, K::Num1,
      K::Num2,      K::Num3,      K::Num4,       K::Num5,    K::Num6,   K::Num7, K::Num8,
      K::Num9,      K::A,         K::C,          K::V,       K::X,      K::Y,    K::Z,
  };
  return kKeys[field - 1];
}

// One Unicode scalar as UTF-8, or nothing for a surrogate, a value past U+10FFFF or a C0,
// DEL or C1 control.
bool scalar_text(std::uint32_t c, std::string& out) {
  if (c < 32 || (c >= 127 && c <= 159) || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
  out.clear();
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // Three bytes carry 4 + 6 + 6 bits: U+20AC becomes 0xE2, 0x82, 0xAC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return true;
}

}  // namespace

// Takes the callbacks out of the parent's descriptor, so later calls go through the copy alone. A
// null parent, another version, too small a size or a single missing callback gives nothing. A
// null context is accepted, because it is only handed back to the host.
std::optional<FrameSurfaceCopy> frame_surface_descriptor_from_parent(const void* parent) {
  if (!parent) return std::nullopt;
  vst3_abi::FrameSurfaceDescriptor d;
  // The host declares the size; only the first 48 bytes are ours to read.
  std::memcpy(&d, parent, 8);
  // Version and size are judged on the 8 bytes just read, so a descriptor that declares itself too
  // short is turned away before the full copy.
  if (d.version != kFrameSurfaceVersion || d.size < kFrameSurfaceMinSize) return std::nullopt;
  std::memcpy(&d, parent, sizeof d);
  if (!d.present || !d.poll_events || !d.schedule || !d.set_cursor) return std::nullopt;
  return FrameSurfaceCopy{d.context, d.present, d.poll_events, d.schedule, d.set_cursor};
}

void frame_surface_present(const FrameSurfaceCopy& copy, std::span<const std::uint32_t> pixels, std::uint32_t width,
                           std::uint32_t height, float scale) {
  // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits. An empty frame, or one
  // that claims more pixels than the span holds, is not presented.
  const std::uint64_t count = std::uint64_t{width} * height;
  if (count == 0 || count > pixels.size()) return;
  copy.present(copy.context, pixels.data(), width, height, scale);
}

std::uint32_t frame_surface_poll_events(const FrameSurfaceCopy& copy, std::span<HostEvent> buffer) {
  if (buffer.empty()) return 0;
  const auto capacity = static_cast<std::uint32_t>(std::min<std::size_t>(buffer.size(), 0xFFFF'FFFFu));
  // The host's count is capped at the capacity it was given, so a caller that walks that many
  // records stays inside the buffer.
  return std::min(copy.poll_events(copy.context, buffer.data(), capacity), capacity);
}

// Whole milliseconds from 1 to 100. Zero or a negative delay gives no value instead of a wait,
// while NaN gives the longest one. So 0.0165 gives 16, and 0.0004, which truncates to 0, gives 1.
std::optional<std::uint32_t> frame_surface_wait_ms(double seconds) {
  if (std::isnan(seconds) || seconds <= 0.0) {
    if (std::isnan(seconds)) return 100;
    return std::nullopt;
  }
  // Has to come before the cast: converting infinity or a huge double to a 32-bit integer is
  // undefined.
  if (!(seconds < 0.1)) return 100;
  const auto ms = static_cast<std::uint32_t>(seconds * 1000.0);  // under 100 here
  return std::clamp<std::uint32_t>(ms, 1, 100);
}

bool frame_surface_schedule(const FrameSurfaceCopy& copy, std::uint32_t milliseconds) {
  return copy.schedule(copy.context, milliseconds) != 0;
}

void frame_surface_set_cursor(const FrameSurfaceCopy& copy, std::uint32_t code) { copy.set_cursor(copy.context, code); }

std::uint32_t frame_surface_cursor_code(ui_core::CursorIcon icon) {
  switch (icon) {
    case ui_core::CursorIcon::pointing_hand: return 1;
    case ui_core::CursorIcon::text: return 2;
    case ui_core::CursorIcon::resize_vertical: return 3;
    case ui_core::CursorIcon::resize_horizontal: return 4;
    case ui_core::CursorIcon::grab: return 5;
    case ui_core::CursorIcon::grabbing: return 6;
    default: return 0;
  }
}

// Appends to `events` in record order without clearing it; a record that fails its checks is
// dropped alone. Theme and language go to `notices` instead, where a later record overwrites an
// earlier one and a batch without them leaves the fields as they were.
void host_records_to_events(std::span<const HostEvent> records, std::vector<ui_core::Event>& events,
                            HostNotices& notices) {
  std::string text;
  for (const HostEvent& e : records) {
    switch (static_cast<HostEventKind>(e.kind)) {
      case HostEventKind::pointer_moved:
        if (const auto at = host_position(e)) events.emplace_back(ui_core::PointerMovedEvent{*at});
        break;
      case HostEventKind::button_pressed:
      case HostEventKind::button_released: {
        // Keeps the index into kButtons in range, where 0 is primary, 1 secondary and 2 middle.
        if (e.value > kHostButtonMiddle) break;
        const auto at = host_position(e);
        if (!at) break;
        static constexpr ui_core::PointerButton kButtons[] = {ui_core::PointerButton::Primary,
                                                              ui_core::PointerButton::Secondary,
                                                              ui_core::PointerButton::Middle};
        events.emplace_back(ui_core::PointerButtonEvent{*at, kButtons[e.value],
                                                        e.kind == static_cast<std::uint32_t>(HostEventKind::button_pressed),
                                                        ui_modifiers_from_host(e.modifiers)});
        break;
      }
      case HostEventKind::pointer_left: events.emplace_back(ui_core::PointerGoneEvent{}); break;
      case HostEventKind::wheel:
        // For a wheel record x and y are the scroll delta, so it gets the same finite check and
        // clamp as a position.
        if (const auto delta = host_position(e)) events.emplace_back(ui_core::WheelEvent{*delta, ui_modifiers_from_host(e.modifiers)});
        break;
      case HostEventKind::key_pressed:
      case HostEventKind::key_released:
        if (const auto key = ui_key_from_host(e.code))
          events.emplace_back(ui_core::KeyEvent{*key, e.kind == static_cast<std::uint32_t>(HostEventKind::key_pressed),
                                                false, ui_modifiers_from_host(e.modifiers)});
        break;
      case HostEventKind::text:
        if (scalar_text(e.code, text)) events.emplace_back(ui_core::TextEvent{text});
        break;
      case HostEventKind::dark_mode: notices.dark = e.value != 0; break;
      case HostEventKind::language: notices.language = e.value; break;
      default: break;  // 9, 11 (editor reopened), 13 and unknown kinds
    }
  }
}

}  // namespace velt_kit
