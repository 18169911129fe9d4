// Key translation over a keymap: toolkit keys, key-down memory, clipboard keys and text.
#include <cstdlib>

#include "velt-kit/child/child_input.hpp"

namespace velt_kit {

namespace {

// Any one of these three bits keeps a press from producing text in translate_key, while Control
// alone also drives the copy and cut counts.
constexpr std::uint16_t kKeyMaskControl = 1u << 2, kKeyMaskMod1 = 1u << 3, kKeyMaskMod4 = 1u << 6;

struct FixedKey {
  std::uint32_t keysym;
  ui_core::Key key;
};
// Several keysyms may share one toolkit key, but no keysym appears twice, so the order of the rows
// does not affect the lookup.
constexpr FixedKey kFixedKeys[] = {
    {0xff54, ui_core::Key::ArrowDown},  {0xff99, ui_core::Key::ArrowDown},  {0xff51, ui_core::Key::ArrowLeft},
    {0xff96, ui_core::Key::ArrowLeft},  {0xff53, ui_core::Key::ArrowRight}, {0xff98, ui_core::Key::ArrowRight},
    {0xff52, ui_core::Key::ArrowUp},    {0xff97, ui_core::Key::ArrowUp},    {0xff1b, ui_core::Key::Escape},
    {0xff09, ui_core::Key::Tab},        {0xfe20, ui_core::Key::Tab},        {0xff08, ui_core::Key::Backspace},
    {0xff0d, ui_core::Key::Enter},      {0xff8d, ui_core::Key::Enter},      {0xff63, ui_core::Key::Insert},
    {0xff9e, ui_core::Key::Insert},     {0xffff, ui_core::Key::Delete},     {0xff9f, ui_core::Key::Delete},
    {0xff50, ui_core::Key::Home},       {0xff95, ui_core::Key::Home},       {0xff57, ui_core::Key::End},
    {0xff9c, ui_core::Key::End},        {0xff55, ui_core::Key::PageUp},     {0xff9a, ui_core::Key::PageUp},
    {0xff56, ui_core::Key::PageDown},   {0xff9b, ui_core::Key::PageDown},
};
constexpr std::uint32_t kKeysymF1 = 0xffbe, kKeysymF35 = 0xffe0;

// Turns a reported length into a view of buf. Testing n < 1 first keeps a negative result from
// becoming a huge size_t. A length equal to room is refused too, so a 128-byte buffer yields at
// most 127 bytes. The view borrows buf and must not outlive it.
std::string_view take_text(const char* buf, int n, std::size_t room) {
  if (n < 1 || static_cast<std::size_t>(n) >= room) return {};
  return {buf, static_cast<std::size_t>(n)};
}

}  // namespace

// The keysym decides fixed and function keys, and only then does the character decide letters,
// digits and punctuation. The casts need the enumerators F1 to F12, A to Z and Num0 to Num9 to be
// consecutive.
std::optional<ui_core::Key> key_for_keysym(std::uint32_t keysym, std::uint32_t utf32) {
  for (const FixedKey& f : kFixedKeys)
    if (f.keysym == keysym) return f.key;
  if (keysym >= kKeysymF1 && keysym <= kKeysymF35) {
    const std::uint32_t n = keysym - kKeysymF1;  // the toolkit has F1 to F12
    // 0xffc9 gives n = 11 and so F12, while 0xffca gives 12 and has no key.
    if (n < 12) return static_cast<ui_core::Key>(static_cast<std::uint32_t>(ui_core::Key::F1) + n);
    return std::nullopt;
  }
  // Folding case makes both 'c' and 'C' land on A + 2, so Shift or Caps Lock does not change the
  // key.
  if (utf32 >= 'a' && utf32 <= 'z') utf32 -= 'a' - 'A';
  if (utf32 >= 'A' && utf32 <= 'Z')
    return static_cast<ui_core::Key>(static_cast<std::uint32_t>(ui_core::Key::A) + (utf32 - 'A'));
  if (utf32 >= '0' && utf32 <= '9')
    return static_cast<ui_core::Key>(static_cast<std::uint32_t>(ui_core::Key::Num0) + (utf32 - '0'));
  switch (utf32) {
    case ' ': return ui_core::Key::Space;
    case '-': return ui_core::Key::Minus;
    case '=': return ui_core::Key::Equals;
    case ',': return ui_core::Key::Comma;
    case '.': return ui_core::Key::Period;
    case '/': return ui_core::Key::Slash;
    default: return std::nullopt;
  }
}

// Empty text is refused as well, which is how translate_key drops presses that produced none.
// Bytes from 0x80 up pass apart from the C1 pairs: C2 85 is refused, C2 A0 is accepted.
bool child_text_allowed(std::span<const char> text) {
  if (text.empty() || text.size() > 127) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 32 || b == 127) return false;
    // C1 controls, U+0080 to U+009F, are C2 80 to C2 9F in UTF-8.
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto n = static_cast<unsigned char>(text[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return false;
    }
  }
  return true;
}

// Each keycode's slot in down remembers the toolkit key its press was reported as. A press emits
// the key event before any text event.
void translate_key(const KeymapOps& km, KeysDown& down, std::uint8_t keycode, std::uint16_t mask, bool pressed,
                   std::vector<ui_core::Event>& events, ChildInput& counts) {
  const std::uint32_t sym = km.keysym(km.self, keycode, mask);
  const ui_core::Modifiers mods = child_modifiers(mask);
  std::optional<ui_core::Key>& slot = down.key[keycode];
  if (!pressed) {
    // The release names the remembered key rather than translating again, since the modifiers may
    // have changed since the press. With an empty slot no event is sent.
    if (slot) events.emplace_back(ui_core::KeyEvent{*slot, false, false, mods});
    slot.reset();
    return;
  }
  const std::optional<ui_core::Key> key = key_for_keysym(sym, km.keysym_utf32(km.self, sym));
  // Has to be read before the slot is overwritten: a slot still filled means no release came in
  // between. Keys without a toolkit equivalent leave the slot empty.
  const bool repeat = slot.has_value();
  slot = key;
  if (key) {
    events.emplace_back(ui_core::KeyEvent{*key, true, repeat, mods});
    if ((mask & kKeyMaskControl) != 0) {
      if (*key == ui_core::Key::C) ++counts.copies;
      if (*key == ui_core::Key::X) ++counts.cuts;
    }
  }
  // Shortcuts end here, so Ctrl+C sends a key event but no text and never advances a compose
  // sequence.
  if ((mask & (kKeyMaskControl | kKeyMaskMod1 | kKeyMaskMod4)) != 0) return;
  char buf[128];
  std::string_view text;
  if (km.has_compose) {
    switch (km.compose_feed(km.self, sym)) {
      case kComposeNothing: text = take_text(buf, km.keysym_utf8(km.self, sym, buf, sizeof buf), sizeof buf); break;
      // The composed text is fetched before the reset, which clears the sequence it comes from.
      case kComposeComposed:
        text = take_text(buf, km.compose_utf8(km.self, buf, sizeof buf), sizeof buf);
        km.compose_reset(km.self);
        break;
      case kComposeCancelled: km.compose_reset(km.self); break;
      // Text stays empty while a sequence is still in progress, so the filter below emits nothing.
      default: break;
    }
  } else {
    text = take_text(buf, km.key_utf8(km.self, keycode, buf, sizeof buf), sizeof buf);
  }
  if (child_text_allowed(text)) events.emplace_back(ui_core::TextEvent{std::string(text)});
}

// Sends a release without modifiers for every key still held, then empties the slots. A real
// release arriving later emits nothing, and the next press does not count as a repeat. A
// half-typed compose sequence is dropped too.
void release_keys(const KeymapOps& km, KeysDown& down, std::vector<ui_core::Event>& events) {
  for (std::optional<ui_core::Key>& slot : down.key) {
    if (slot) events.emplace_back(ui_core::KeyEvent{*slot, false, false, {}});
    slot.reset();
  }
  if (km.has_compose && km.compose_reset) km.compose_reset(km.self);
}

// The first variable that is set and not empty wins, so an empty LC_ALL falls through to LC_CTYPE
// and then LANG.
std::string compose_locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return "C.UTF-8";
}

}  // namespace velt_kit
