// X events of the child window, as the server's 32-byte records, through the pointer, focus,
// XEmbed and key translation. Checks: every position handed to the toolkit is finite, no
// texts with control characters, and a key release only reports a key that was down.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "velt-kit/child/child_input.hpp"

namespace {

// A keymap of fixed keysyms: the key code is the keysym's low byte, shifted by the mask.
std::uint32_t fake_keysym(void*, std::uint8_t code, std::uint16_t mask) {
  if (code >= 0xF0) return 0xff50u + (code & 0x0Fu);  // editing keys
  if (code >= 0xE0) return 0xfe50u + (code & 0x0Fu);  // dead keys
  return (mask & 1u) != 0 && code >= 'a' && code <= 'z' ? code - 32u : code;
}
std::uint32_t fake_utf32(void*, std::uint32_t sym) { return sym < 0x100 ? sym : 0; }
int fake_sym_utf8(void*, std::uint32_t sym, char* out, std::size_t room) {
  if (sym >= 0x100 || room < 2) return 0;
  out[0] = static_cast<char>(sym);
  out[1] = 0;
  return 1;
}
int fake_key_utf8(void* self, std::uint8_t code, char* out, std::size_t room) {
  return fake_sym_utf8(self, code, out, room);
}
int g_compose = 0;
int fake_feed(void*, std::uint32_t sym) {
  g_compose = sym >= 0xfe50 && sym < 0xfe60
                  ? velt_kit::kComposeComposing
                  : (g_compose == velt_kit::kComposeComposing ? velt_kit::kComposeComposed : 0);
  return g_compose;
}
int fake_compose_utf8(void*, char* out, std::size_t room) {
  if (room < 3) return 0;
  std::memcpy(out, "\xC3\xA9", 3);
  return 2;
}
void fake_reset(void*) { g_compose = 0; }

void check(const std::vector<ui_core::Event>& events) {
  for (const ui_core::Event& ev : events) {
    if (const auto* m = std::get_if<ui_core::PointerMovedEvent>(&ev))
      if (!std::isfinite(m->position.x) || !std::isfinite(m->position.y)) std::abort();
    if (const auto* b = std::get_if<ui_core::PointerButtonEvent>(&ev))
      if (!std::isfinite(b->position.x) || !std::isfinite(b->position.y)) std::abort();
    if (const auto* t = std::get_if<ui_core::TextEvent>(&ev))
      if (!velt_kit::child_text_allowed(t->text)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const float scales[] = {1.0f, 2.0f, 1.5f, 0.25f, 8.0f};
  const float scale = scales[data[0] % 5];
  const bool compose = (data[1] & 1) != 0;
  data += 2;
  size -= 2;
  velt_kit::KeymapOps keymap{nullptr, fake_keysym, fake_utf32,        fake_sym_utf8, fake_key_utf8,
                             compose, fake_feed,   fake_compose_utf8, fake_reset};
  g_compose = 0;
  velt_kit::PointerState pointer;
  velt_kit::KeysDown down;
  velt_kit::ChildInput counts;
  std::vector<ui_core::Event> events;
  constexpr std::uint32_t kWindow = 0x0060'0001, kXembed = 0x12C;
  for (; size >= 32; data += 32, size -= 32) {
    velt_kit::XWireEvent e;
    std::memcpy(e.bytes.data(), data, 32);
    // Most events should be for our window and carry the XEmbed atom, or little is reached.
    if ((e.bytes[1] & 3) != 0) {
      std::memcpy(e.bytes.data() + 4, &kWindow, 4);
      std::memcpy(e.bytes.data() + 12, &kWindow, 4);
      std::memcpy(e.bytes.data() + 8, &kXembed, 4);
    }
    const std::uint8_t code = e.code();
    if (code == velt_kit::x11_event::kKeyPress || code == velt_kit::x11_event::kKeyRelease) {
      std::uint16_t mask;
      std::memcpy(&mask, e.bytes.data() + 28, 2);
      const std::size_t before = events.size();
      const bool was_down = down.key[e.bytes[1]].has_value();
      velt_kit::translate_key(keymap, down, e.bytes[1], mask, code == velt_kit::x11_event::kKeyPress, events, counts);
      if (code == velt_kit::x11_event::kKeyRelease && !was_down && events.size() != before) std::abort();
    } else {
      velt_kit::ChildEffects effects;
      velt_kit::translate_child_event(pointer, e, kWindow, kXembed, scale, events, effects);
      if (effects.focus_lost) velt_kit::release_keys(keymap, down, events);
    }
  }
  check(events);
  velt_kit::release_keys(keymap, down, events);
  for (const auto& k : down.key)
    if (k) std::abort();
  return 0;
}
