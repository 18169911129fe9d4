// Key translation over a small hand-made keymap: key-down memory, clipboard keys, text and
// compose, and the checks on typed text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "velt-kit/child/child_input.hpp"

namespace velt_kit {
namespace {

// These are the X11 core modifier bits; the tests expect Mod1 to arrive as Alt.
constexpr std::uint16_t kShift = 1, kControl = 4, kMod1 = 8;
constexpr std::uint8_t kCodeA = 38, kCodeC = 54, kCodeX = 53, kCodeE = 26, kCodeDeadAcute = 48, kCodeReturn = 36,
                       kCodeF13 = 191;
constexpr std::uint32_t kDeadAcute = 0xfe51;

// US letters plus a dead acute; compose turns dead acute + e into é.
struct FakeKeymap {
  // Copied into the operations by ops(): the tests set it to have keysyms go through the compose
  // functions, and leave it off for plain typing.
  bool compose = false;
  bool composing = false;
  // Holds the text of the last finished sequence until compose_text fetches it; reset() leaves it
  // alone.
  std::string composed;
  // Counts calls to reset(), the one trace of a compose state being thrown away.
  int resets = 0;
  std::uint16_t state_mask = 0;  // the mask of the last keysym lookup, as xkb's state keeps it

  // The operations are plain functions with an untyped first argument, so each one finds its
  // keymap again through this cast. The pointer must be the one that ops() put in.
  static FakeKeymap& of(void* p) { return *static_cast<FakeKeymap*>(p); }
  // Remembers the mask before looking up the code, since key_utf8 has no mask argument and relies
  // on the one stored here. An unknown code gives 0, which means no symbol.
  static std::uint32_t keysym(void* self, std::uint8_t code, std::uint16_t mask) {
    of(self).state_mask = mask;
    static const std::map<std::uint8_t, std::uint32_t> kSyms = {
        {kCodeA, 'a'}, {kCodeC, 'c'}, {kCodeX, 'x'}, {kCodeE, 'e'}, {kCodeDeadAcute, kDeadAcute},
        {kCodeReturn, 0xff0d}, {kCodeF13, 0xffca}};
    const auto it = kSyms.find(code);
    if (it == kSyms.end()) return 0;
    // Shift turns 'a' (97) into 'A' (65) by subtracting 32. The bound of 0x80 keeps this away from
    // Return, F13 and the dead accent, whose keysyms are not letters.
    return (mask & kShift) != 0 && it->second < 0x80 ? it->second - 32 : it->second;
  }
  // Keysyms without a character give 0. Return gives a carriage return, as xkb does, so the tests
  // can show that control characters are refused as text.
  static std::uint32_t utf32(void*, std::uint32_t sym) { return sym < 0x80 ? sym : (sym == 0xff0d ? '\r' : 0); }
  static int sym_utf8(void* self, std::uint32_t sym, char* out, std::size_t room) {
    const std::uint32_t c = utf32(self, sym);
    // One character and its closing zero need two bytes. The returned length leaves out the zero.
    if (c == 0 || room < 2) return 0;
    out[0] = static_cast<char>(c);
    out[1] = 0;
    return 1;
  }
  // Uses the mask of the last keysym lookup, so a caller has to look up the keysym for the current
  // press first; otherwise the text would follow the modifiers of an earlier key.
  static int key_utf8(void* self, std::uint8_t code, char* out, std::size_t room) {
    return sym_utf8(self, keysym(self, code, of(self).state_mask), out, room);
  }
  // A dead accent starts a sequence and the next other key ends it: 'e' finishes it as é, anything
  // else cancels it. Outside a sequence the result is kComposeNothing and the key types as usual.
  static int feed(void* p, std::uint32_t sym) {
    FakeKeymap& k = of(p);
    if (sym == kDeadAcute) {
      k.composing = true;
      return kComposeComposing;
    }
    if (k.composing) {
      k.composing = false;
      if (sym == 'e') {
        k.composed = "\xC3\xA9";
        return kComposeComposed;
      }
      return kComposeCancelled;
    }
    return kComposeNothing;
  }
  static int compose_text(void* p, char* out, std::size_t room) {
    const std::string& t = of(p).composed;
    // When the text and its closing zero do not fit, nothing is written and the needed length is
    // returned, so the caller must compare the result with its room.
    if (t.size() + 1 > room) return static_cast<int>(t.size());
    std::memcpy(out, t.c_str(), t.size() + 1);
    return static_cast<int>(t.size());
  }
  static void reset(void* p) {
    of(p).composing = false;
    ++of(p).resets;
  }
  KeymapOps ops() {
    // The initialiser is positional, so this order has to match the fields of KeymapOps. It stores
    // this, so the result may not outlive the keymap.
    return {this, keysym, utf32, sym_utf8, key_utf8, compose, feed, compose_text, reset};
  }
};

// Keeps the keymap, the memory of held keys and the collected events together across presses. The
// operations are built anew for each call, so a change to keymap.compose takes effect at the next
// key.
struct Keys {
  FakeKeymap keymap;
  KeysDown down;
  std::vector<ui_core::Event> events;
  ChildInput counts;
  void press(std::uint8_t code, std::uint16_t mask = 0) {
    translate_key(keymap.ops(), down, code, mask, true, events, counts);
  }
  void release(std::uint8_t code, std::uint16_t mask = 0) {
    translate_key(keymap.ops(), down, code, mask, false, events, counts);
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (const auto* t = std::get_if<ui_core::TextEvent>(&e)) out.push_back(t->text);
    return out;
  }
  std::vector<ui_core::KeyEvent> keys() const {
    std::vector<ui_core::KeyEvent> out;
    for (const auto& e : events)
      if (const auto* k = std::get_if<ui_core::KeyEvent>(&e)) out.push_back(*k);
    return out;
  }
};

TEST(ChildKeys, ReleaseReportsTheKeyOfItsPress) {
  Keys k;
  k.press(kCodeA);
  k.press(kCodeA);  // auto-repeat
  // Released under other modifiers than it was pressed with, the key must still be reported as A;
  // the toolkit would otherwise see A stuck down. The key comes from the memory kept per code.
  k.release(kCodeA, kShift | kControl);
  const auto keys = k.keys();
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_FALSE(keys[0].repeat);
  EXPECT_TRUE(keys[1].repeat);
  EXPECT_EQ(keys[2].key, ui_core::Key::A);
  EXPECT_FALSE(keys[2].pressed);
  k.events.clear();
  k.release(kCodeC);
  EXPECT_TRUE(k.events.empty()) << "a code that was never down reports nothing";
}

TEST(ChildKeys, ClipboardKeysAndModifiersTakeNoText) {
  Keys k;
  k.press(kCodeC, kControl);
  ASSERT_EQ(k.keys().size(), 1u);
  EXPECT_EQ(k.keys()[0].key, ui_core::Key::C);
  EXPECT_TRUE(k.keys()[0].modifiers.ctrl);
  // Copy and cut are counted beside the key event. The same X key with Mod1 below raises no count,
  // so Control is what makes it a cut.
  EXPECT_EQ(k.counts.copies, 1u);
  EXPECT_EQ(k.counts.cuts, 0u);
  EXPECT_TRUE(k.texts().empty());

  Keys cut;
  cut.press(kCodeX, kControl);
  EXPECT_EQ(cut.counts.cuts, 1u);

  Keys alt;
  alt.press(kCodeX, kMod1);
  ASSERT_EQ(alt.keys().size(), 1u);
  EXPECT_EQ(alt.keys()[0].key, ui_core::Key::X);
  EXPECT_TRUE(alt.keys()[0].modifiers.alt);
  EXPECT_TRUE(alt.texts().empty());
  EXPECT_EQ(alt.counts.cuts, 0u);

  Keys plain;
  plain.press(kCodeA, kShift);
  EXPECT_EQ(plain.texts(), (std::vector<std::string>{"A"}));
  plain.press(kCodeReturn);
  EXPECT_EQ(plain.keys().back().key, ui_core::Key::Enter);
  // The one text is the "A" typed before; Return adds a key event and nothing else.
  EXPECT_EQ(plain.texts().size(), 1u) << "a carriage return is no text";
}

TEST(ChildKeys, ComposeGivesOneComposedText) {
  Keys k;
  k.keymap.compose = true;
  k.press(kCodeDeadAcute);
  // Releasing the accent key between the two presses must not disturb the sequence.
  k.release(kCodeDeadAcute);
  k.press(kCodeE);
  EXPECT_EQ(k.texts(), (std::vector<std::string>{"\xC3\xA9"}));
  k.press(kCodeDeadAcute);
  // The key that cancels the sequence is swallowed with it. The next press of A, a repeat because
  // it was not released, types "a" again.
  k.press(kCodeA);
  EXPECT_EQ(k.texts().size(), 1u) << "a cancelled sequence types nothing";
  k.press(kCodeA);
  EXPECT_EQ(k.texts().back(), "a");
}

TEST(ChildKeys, ReleaseKeysLetsGoOfEveryHeldKey) {
  Keys k;
  k.keymap.compose = true;
  k.press(kCodeA);
  k.press(kCodeC, kControl);
  k.events.clear();
  // Taken after the presses, so the check below measures what release_keys adds and not resets
  // from earlier typing.
  const int resets = k.keymap.resets;
  release_keys(k.keymap.ops(), k.down, k.events);
  const auto keys = k.keys();
  ASSERT_EQ(keys.size(), 2u);
  for (const auto& key : keys) {
    EXPECT_FALSE(key.pressed);
    // C went down with Control, but the releases carry no modifiers.
    EXPECT_EQ(key.modifiers, ui_core::Modifiers{});
  }
  EXPECT_EQ(k.keymap.resets, resets + 1);
  for (const auto& slot : k.down.key) EXPECT_FALSE(slot);
}

TEST(ChildKeys, KeysForKeysyms) {
  struct Case {
    std::uint32_t keysym, utf32;
    std::optional<ui_core::Key> key;
  };
  // Keys without a character are found by keysym: keypad Enter, the Tab that Shift produces and
  // keypad Page Down map to the ordinary keys. The others go by their character, where 'z' and 'Q'
  // name letter keys in either case. F13 and é have no toolkit key.
  for (const Case c : {Case{0xff8d, 0, ui_core::Key::Enter}, Case{0xfe20, 0, ui_core::Key::Tab},
                       Case{0xff9b, 0, ui_core::Key::PageDown}, Case{0xffc9, 0, ui_core::Key::F12},
                       Case{0xffca, 0, std::nullopt}, Case{'z', 'z', ui_core::Key::Z}, Case{'Q', 'Q', ui_core::Key::Q},
                       Case{'5', '5', ui_core::Key::Num5}, Case{'/', '/', ui_core::Key::Slash},
                       Case{' ', ' ', ui_core::Key::Space}, Case{0xe9, 0xe9, std::nullopt}}) {
    EXPECT_EQ(key_for_keysym(c.keysym, c.utf32), c.key) << std::hex << c.keysym;
  }
}

TEST(ChildKeys, TypedTextChecks) {
  struct Case {
    std::string text;
    bool allowed;
  };
  // One control character refuses the whole text, as "a\tb" shows. C2 85 is the control U+0085 and
  // fails, while its near neighbour C2 A0, the no-break space, passes. The longest text allowed is
  // 127 bytes.
  for (const Case& c : {Case{"a", true}, Case{"\xC3\xA9", true}, Case{"\xE4\xB8\xAD", true}, Case{"", false},
                        Case{"\x1B", false}, Case{"\x7F", false}, Case{"a\tb", false}, Case{"\xC2\x85", false},
                        Case{"\xC2\xA0", true}, Case{std::string(127, 'x'), true}, Case{std::string(128, 'x'), false}}) {
    EXPECT_EQ(child_text_allowed(c.text), c.allowed) << c.text.size();
  }
}

TEST(ChildKeys, ComposeLocaleFromTheEnvironment) {
  // Environment variables belong to the whole process, so the old values are copied before they
  // change. An empty optional records that a variable was not set, which differs from being set to
  // nothing.
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* n : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(n);
    saved.push_back({n, v ? std::optional<std::string>(v) : std::nullopt});
  }
  // An empty LC_ALL counts as not set, so the search goes on through LC_CTYPE to LANG, and ends at
  // C.UTF-8 when none has a value.
  setenv("LC_ALL", "", 1);
  unsetenv("LC_CTYPE");
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(compose_locale(), "de_DE.UTF-8");
  unsetenv("LANG");
  EXPECT_EQ(compose_locale(), "C.UTF-8");
  setenv("LC_CTYPE", "fr_FR.UTF-8", 1);
  EXPECT_EQ(compose_locale(), "fr_FR.UTF-8");
  // Reached even after a failed check, because EXPECT does not leave the test as ASSERT would.
  for (const Saved& s : saved) {
    if (s.value) setenv(s.name, s.value->c_str(), 1);
    else unsetenv(s.name);
  }
}

}  // namespace
}  // namespace velt_kit
