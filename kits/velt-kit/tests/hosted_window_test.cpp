// The hosted editor window against a fake editor: geometry, the records sent (byte for
// byte), which input reaches the editor, frames and their checks, size and settings sent on
// change, and the strip's results.
//
// Sections:
//   the fake editor and window
//   geometry
//   the records
//   which input reaches the editor
//   frames
//   size and settings
//   the strip
//   two editors and opening
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "ui-core/area.hpp"
#include "ui-core/window_area.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/hosted/hosted_window.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace hosted_window_test {

// ---- the fake editor and window ----

struct FakeEditor final : velt_kit::HostedEditorPort {
  bool open = true;
  // Larger than the 800 x 546 window that the 1000 x 700 test screen allows.
  velt_kit::EditorFrameSize size{980, 620};
  std::uint32_t cursor = 0;
  // The latest presented frame.
  std::uint64_t serial = 0;
  // Belongs to `frame` and `serial`; present() sets all three together. Serial 0 means that
  // nothing was presented yet.
  velt_kit::EditorFrameSize frame_size;
  std::vector<std::uint8_t> frame;
  // What the window did.
  std::map<std::uint64_t, std::vector<velt_kit::HostEvent>> events;
  // Width, height and scale of each resize call, in order, so the tests can count calls as well as
  // read them.
  std::vector<std::array<float, 3>> resizes;
  std::vector<bool> focus;
  int copies = 0;

  velt_kit::EditorFrameSize forward_editor_size(velt_kit::EditorHandle) override { return size; }
  bool forward_editor_is_open(velt_kit::EditorHandle) override { return open; }
  void forward_editor_resize(velt_kit::EditorHandle, std::uint32_t w, std::uint32_t h, float scale) override {
    resizes.push_back({static_cast<float>(w), static_cast<float>(h), scale});
  }
  std::optional<velt_kit::EditorFrameSize> forward_editor_frame(velt_kit::EditorHandle, std::uint64_t& last,
                                                                std::vector<std::uint8_t>& pixels) override {
    // `last` is the caller's memory of the serial it took. With nothing presented, or nothing
    // newer than that, there is no frame; otherwise the pixels are copied and `last` moves on, so
    // the next ask returns nothing until present() runs again.
    if (serial == 0 || last == serial) return std::nullopt;
    ++copies;
    pixels = frame;
    last = serial;
    return frame_size;
  }
  void forward_editor_event(velt_kit::EditorHandle h, const velt_kit::HostEvent& e) override {
    events[h.value].push_back(e);
  }
  std::uint32_t forward_editor_state(velt_kit::EditorHandle) override { return cursor; }
  void forward_editor_focus(velt_kit::EditorHandle, bool f) override { focus.push_back(f); }

  // Every call counts as a new frame, even with equal pixels. The size is not compared with the
  // byte count, which lets tests present frames that are too short.
  void present(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> bytes) {
    ++serial;
    frame_size = {w, h};
    frame = std::move(bytes);
  }
  // Input records only (appearance and language are settings).
  std::vector<velt_kit::HostEvent> input(velt_kit::EditorHandle h = {7}) const {
    std::vector<velt_kit::HostEvent> out;
    if (auto it = events.find(h.value); it != events.end())
      for (const velt_kit::HostEvent& e : it->second)
        if (e.kind != 10 && e.kind != 12) out.push_back(e);
    return out;
  }
  // The kinds as the tests below pin them: 1 moved, 2 pressed, 3 released, 4 pointer left, 5
  // wheel, 6 key down, 7 key up, 8 text.
  std::vector<std::uint32_t> kinds(velt_kit::EditorHandle h = {7}) const {
    std::vector<std::uint32_t> out;
    for (const velt_kit::HostEvent& e : input(h)) out.push_back(e.kind);
    return out;
  }
};

constexpr velt_kit::EditorHandle kEditor{7};
// A 1000 x 700 screen places the window at (100, 77), 800 x 546; the editor area is below
// the 38-point strip.
constexpr ui_core::Rect kArea{{100, 115}, {900, 623}};
// Inside kArea, at (200, 185) in the editor's own coordinates. kElsewhere is on the screen but
// outside the window, which ends at (900, 623).
constexpr ui_core::Vec2 kInArea{300, 300};
constexpr ui_core::Vec2 kElsewhere{980, 680};

// One hosted window with its harness, fake editor and persistent state. Tests change `options`,
// `theme`, `editor` or `above` between calls of frame(), and the next frame picks the change up.
struct Window {
  ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
  FakeEditor editor;
  velt_kit::HostedWindowState state;
  velt_kit::HostedWindowOptions options = velt_kit::hosted_title({}, "Tessarynth");
  velt_kit::Theme theme = velt_kit::theme_dark_defaults();
  velt_kit::HostedWindowResult result;
  std::function<void(ui_core::Context&)> above;  // drawn after the window (a covering popup)

  Window() {
    h.set_screen({{0, 0}, {1000, 700}});
    // A fixed language, so the context's active language plays no part; the settings test uses
    // kNoLanguage to follow that one instead.
    options.language = 0;
  }
  const ui_core::FrameOutput& frame() {
    return h.frame([&](ui_core::Context& ctx) {
      // The theme goes in before the window is drawn, and `above` runs last, so what it does, such
      // as moving the focus, comes after the window's turn in that pass.
      velt_kit::install_theme(theme, ctx);
      result = velt_kit::hosted_window_ui(state, ctx, options, editor, kEditor);
      if (above) above(ctx);
    });
  }
  // Opened and settled, with the pointer away and nothing recorded yet.
  void settle() {
    // The first frame sends the initial settings, which would otherwise mix with the records a
    // test looks for. Only events and focus are cleared; resizes and copies keep their history.
    frame();
    frame();
    editor.events.clear();
    editor.focus.clear();
  }
  const ui_core::WidgetRecord* area() const { return h.widget(velt_kit::hosted_window_id(kEditor).child("editor")); }
};

// Compares records as raw memory, which pins field order, widths and byte order all at once.
// Numbers and floats are expected in little-endian order.
std::array<std::uint8_t, 24> bytes_of(const velt_kit::HostEvent& e) {
  std::array<std::uint8_t, 24> b{};
  std::memcpy(b.data(), &e, sizeof e);
  return b;
}

// ---- geometry ----

TEST(HostedGeometry, FollowsTheScreenAndTheEditorsSize) {
  struct Case {
    ui_core::Rect screen;
    velt_kit::EditorFrameSize preferred;
    ui_core::Rect expected;
    ui_core::Vec2 min, max;
  };
  // The maximum leaves 32 points of the screen's width and 40 of its height: 1000 x 700 gives 968
  // x 660. The default is centred, so 800 x 546 starts at (100, 77). In the last case 300 points
  // of editor plus the 38-point strip make 338, and x is 50 + (2560 - 400) / 2 = 1130.
  const Case cases[] = {
      {{{0, 0}, {1000, 700}}, {980, 620}, ui_core::Rect::from_min_size({100, 77}, {800, 546}), {480, 320}, {968, 660}},
      // A small screen: the width never passes the maximum, and the minimum follows it.
      {{{0, 0}, {500, 400}}, {980, 620}, ui_core::Rect::from_min_size({16, 20}, {468, 360}), {468, 320}, {468, 360}},
      // A small editor on a big, offset screen: its own size, centred.
      {{{50, 30}, {2610, 1470}},
       {400, 300},
       ui_core::Rect::from_min_size({1130, 581}, {400, 338}),
       {480, 320},
       {2528, 1400}},
  };
  for (const Case& c : cases) {
    const velt_kit::HostedGeometry g = hosted_geometry(c.screen, c.preferred);
    EXPECT_EQ(g.default_rect, c.expected) << c.screen.max.x;
    EXPECT_EQ(g.min_size, c.min);
    EXPECT_EQ(g.max_size, c.max);
  }
  // A screen that is not a number must still give a usable corner: (16, 20), half of the margins
  // kept above.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const velt_kit::HostedGeometry g = velt_kit::hosted_geometry({{0, 0}, {nan, nan}}, {980, 620});
  EXPECT_EQ(g.default_rect.min, (ui_core::Vec2{16, 20}));
}

TEST(HostedWindow, OpensAtItsDefaultRectangleKeyedByTheEditor) {
  Window w;
  w.frame();
  EXPECT_EQ(ui_core::window_rect(w.h.context(), velt_kit::hosted_window_id(kEditor)),
            ui_core::Rect::from_min_size({100, 77}, {800, 546}));
  ASSERT_NE(w.area(), nullptr);
  // The strip takes the top 38 points, so the area starts at 77 + 38 = 115 and is 508 high.
  EXPECT_EQ(w.area()->rect, kArea);
  EXPECT_NE(velt_kit::hosted_window_id({7}), velt_kit::hosted_window_id({8}));
}

TEST(HostedWindow, ShowsNothingWhileTheEditorIsClosed) {
  Window w;
  w.editor.open = false;
  // A frame is waiting, so any request for it would raise `copies`; the 0 below shows that a
  // closed editor is not even asked.
  w.editor.present(2, 2, std::vector<std::uint8_t>(16, 9));
  const auto& out = w.frame();
  EXPECT_TRUE(out.widgets.empty());
  EXPECT_TRUE(out.shapes.empty());
  EXPECT_EQ(w.result, velt_kit::HostedWindowResult{});
  EXPECT_TRUE(w.editor.events.empty());
  EXPECT_TRUE(w.editor.resizes.empty());
  EXPECT_EQ(w.editor.copies, 0);
}

// ---- the records ----

TEST(HostEventRecords, EachKindHasItsExactBytes) {
  Window w;
  w.options.language = static_cast<std::uint8_t>(velt_kit::Language::ja);
  w.frame();
  // Settings first: dark (1, x 1.0) and Japanese (3).
  ASSERT_EQ(w.editor.events[7].size(), 2u);
  EXPECT_EQ(bytes_of(w.editor.events[7][0]),
            (std::array<std::uint8_t, 24>{10, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3f, 0, 0, 0, 0}));
  EXPECT_EQ(bytes_of(w.editor.events[7][1]),
            (std::array<std::uint8_t, 24>{12, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  w.editor.events.clear();

  // Ten points right of and below the area's corner. The click is needed for the focus, and its
  // own records are cleared before the keys are sent.
  w.h.click_at({110, 125});  // focus for keys
  w.frame();
  w.editor.events.clear();
  w.h.key_down(ui_core::Key::Z, {.ctrl = true}).text("é").key_up(ui_core::Key::Z, {.ctrl = true});
  w.frame();
  w.h.move_to(kElsewhere);
  w.frame();

  using B = std::array<std::uint8_t, 24>;
  // The kind is at byte 0, the modifiers at byte 8 and the key code or character at byte 12. 0x0a
  // is 2 for ctrl plus 8 for command, and the text between the two key records carries it as well.
  const std::vector<B> expected = {
      {6, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0, 0, 0, 35, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},    // Z, ctrl (and command)
      {8, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0xe9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // U+00E9
      {7, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0, 0, 0, 35, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},        // left
  };
  std::vector<B> got;
  for (const velt_kit::HostEvent& e : w.editor.input()) got.push_back(bytes_of(e));
  EXPECT_EQ(got, expected);
}

TEST(HostEventRecords, PointerButtonsAndWheelHaveTheirExactBytes) {
  Window w;
  w.settle();
  w.h.move_to({110, 125});
  // The button goes to byte 4, 1 for secondary and 2 for middle, and the position to bytes 16 and
  // 20. 10.0 is 0x41200000, so its bytes read 0, 0, 0x20, 0x41. The modifiers 0x0b are shift 1,
  // ctrl 2 and command 8.
  w.h.event(
      ui_core::PointerButtonEvent{{110, 125}, ui_core::PointerButton::Secondary, true, {.ctrl = true, .shift = true}});
  w.frame();
  w.h.event(ui_core::PointerButtonEvent{{110, 125}, ui_core::PointerButton::Middle, false, {}});
  w.h.event(ui_core::WheelEvent{{0.5f, -48.0f}, {.alt = true}});
  w.frame();
  using B = std::array<std::uint8_t, 24>;
  const std::vector<B> expected = {
      {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0x41, 0, 0, 0x20, 0x41},     // moved (10, 10)
      {2, 0, 0, 0, 1, 0, 0, 0, 0x0b, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0x41, 0, 0, 0x20, 0x41},  // secondary, ctrl+shift
      {3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0x41, 0, 0, 0x20, 0x41},     // middle released
      {5, 0, 0, 0, 0, 0, 0, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3f, 0, 0, 0x40, 0xc2},  // wheel (0.5, -48), alt
  };
  std::vector<B> got;
  for (const velt_kit::HostEvent& e : w.editor.input()) got.push_back(bytes_of(e));
  EXPECT_EQ(got, expected);
}

TEST(HostEventRecords, KeyTableForwardsOnlyItsKeys) {
  struct Case {
    ui_core::Key key;
    std::optional<std::uint32_t> code;
  };
  // Empty braces mean that the key has no code and stays with the host. A, X and Z are forwarded
  // while B is not, so letters are not passed on as a range.
  const Case cases[] = {
      {ui_core::Key::ArrowDown, 1}, {ui_core::Key::Escape, 5},  {ui_core::Key::Tab, 6},    {ui_core::Key::PageDown, 15},
      {ui_core::Key::Minus, 16},    {ui_core::Key::Equals, 17}, {ui_core::Key::Comma, 19}, {ui_core::Key::Num0, 20},
      {ui_core::Key::Num9, 29},     {ui_core::Key::A, 30},      {ui_core::Key::X, 33},     {ui_core::Key::Z, 35},
      {ui_core::Key::F1, {}},       {ui_core::Key::B, {}},      {ui_core::Key::Slash, {}}, {ui_core::Key::F12, {}}};
  for (const Case& c : cases) {
    const std::optional<velt_kit::HostKey> k = velt_kit::host_key(c.key);
    // Stops the test on a mismatch, so below a key with a code also has an expected value to read.
    ASSERT_EQ(k.has_value(), c.code.has_value()) << static_cast<int>(c.key);
    if (k) {
      EXPECT_EQ(velt_kit::host_key_field(*k), *c.code);
    }
  }
  // Through the window: Z goes out as kind 6 with 35, F1 not at all.
  Window w;
  w.settle();
  w.h.click_at(kInArea);
  w.frame();
  w.editor.events.clear();
  w.h.key_down(ui_core::Key::F1).key_down(ui_core::Key::Z);
  w.frame();
  const auto in = w.editor.input();
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].kind, 6u);
  EXPECT_EQ(in[0].code, 35u);
}

TEST(HostEventRecords, ModifierBits) {
  EXPECT_EQ(velt_kit::host_modifiers({}), 0u);
  EXPECT_EQ(velt_kit::host_modifiers({.shift = true}), 1u);
  EXPECT_EQ(velt_kit::host_modifiers({.ctrl = true}), 2u | 8u);  // command is ctrl here
  EXPECT_EQ(velt_kit::host_modifiers({.alt = true}), 4u);
}

// ---- which input reaches the editor ----

TEST(HostedInput, KeysAndTextNeedKeyboardFocusNotHover) {
  Window w;
  w.settle();
  w.h.move_to(kInArea);
  w.frame();
  w.h.key_tap(ui_core::Key::A).text("a");
  w.frame();
  EXPECT_EQ(w.editor.kinds(), (std::vector<std::uint32_t>{1}));  // only the move
  w.editor.events.clear();

  // The click gives keyboard focus. After it the same tap and text arrive as 6, 7, 8, in the order
  // they were queued.
  w.h.click_at(kInArea);
  w.frame();
  w.editor.events.clear();
  w.h.key_tap(ui_core::Key::A).text("a");
  w.frame();
  EXPECT_EQ(w.editor.kinds(), (std::vector<std::uint32_t>{6, 7, 8}));
  w.editor.events.clear();

  // Focus moved elsewhere (a search field): the pointer resting here no longer counts.
  w.above = [](ui_core::Context& ctx) { ctx.request_focus(ui_core::Id::global("search")); };
  // `above` runs after the window, so this frame only moves the focus; the keys have to wait for
  // the next one.
  w.frame();
  w.h.key_tap(ui_core::Key::A).text("a");
  w.frame();
  EXPECT_TRUE(w.editor.input().empty());
}

TEST(HostedInput, PressInsideReleaseFarOutsideEndsTheCapture) {
  Window w;
  w.settle();
  w.h.move_to(kInArea).press(kInArea);
  w.frame();
  w.h.move_to(kElsewhere);
  w.frame();
  w.h.release(kElsewhere);
  w.frame();
  // A move after the release, still outside, which must add nothing to the list below.
  w.h.move_to({990, 690});
  w.frame();
  // Moves while captured go out (in area coordinates), the release too; once the capture
  // ended the pointer has left and later moves are not sent.
  EXPECT_EQ(w.editor.kinds(), (std::vector<std::uint32_t>{1, 2, 1, 3, 4}));
  const auto in = w.editor.input();
  // 980 - 100 = 880 and 680 - 115 = 565, beyond the 800 x 508 area: captured positions are sent as
  // they are, not clamped to its edge.
  EXPECT_EQ(in[3].x, kElsewhere.x - kArea.min.x);
  EXPECT_EQ(in[3].y, kElsewhere.y - kArea.min.y);
  EXPECT_FALSE(w.state.pointer_captured);
}

TEST(HostedInput, PressOutsideSendsNoButton) {
  Window w;
  w.settle();
  w.h.click_at(kElsewhere);
  w.frame();
  w.h.click_at({150, 90});  // the title strip
  w.frame();
  EXPECT_TRUE(w.editor.input().empty());
}

TEST(HostedInput, NothingReachesTheEditorUnderAPopup) {
  Window w;
  w.above = [](ui_core::Context& ctx) {
    ui_core::AreaOptions o;
    o.order = ui_core::Order::foreground;
    // The menu covers (250, 250) to (450, 450) and so lies over kInArea. Its row senses clicks,
    // and then not even the move may reach the editor.
    o.position = {250, 250};
    ui_core::show_area(ctx, ui_core::Id::global("menu"), o, [](ui_core::Region& r) {
      r.interact(r.allocate({200, 200}), ui_core::Id::global("menu-row"), ui_core::Sense::clicks());
    });
  };
  w.settle();
  w.h.move_to(kInArea).press(kInArea);
  w.frame();
  w.h.wheel({0, 10}).release(kInArea);
  w.frame();
  EXPECT_TRUE(w.editor.input().empty());
}

TEST(HostedInput, ARepeatedPassSendsTheFramesInputOnce) {
  Window w;
  w.settle();
  // Never set to false, so the second pass asks for another one too; the frame still ends after 2.
  // The input was handled in both passes, but each record may go out only once.
  bool discard = true;
  w.above = [&](ui_core::Context& ctx) {
    if (discard) ctx.request_discard("measure something below the window");
  };
  w.h.move_to(kInArea).press(kInArea).release(kInArea);
  const auto& out = w.frame();
  EXPECT_EQ(out.passes, 2);
  EXPECT_EQ(w.editor.kinds(), (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST(HostedInput, NonFinitePositionsAndDeltasAreDropped) {
  Window w;
  w.settle();
  w.h.move_to(kInArea);
  w.frame();
  w.editor.events.clear();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // One bad component drops the whole wheel event: the finite 1 beside the NaN is not sent either.
  // Only the last of the three arrives, with its delta in y.
  w.h.wheel({nan, 1}).wheel({0, inf}).wheel({0, 3});
  w.frame();
  const auto in = w.editor.input();
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].kind, 5u);
  EXPECT_EQ(in[0].y, 3.0f);
}

TEST(HostedInput, FocusIsToldOnChangeAndTheCursorFollowsTheEditor) {
  Window w;
  w.settle();
  // The editor's state 2 shows as the text cursor, but only while the pointer is over the area.
  w.editor.cursor = 2;
  w.h.move_to(kInArea);
  const auto& over = w.frame();
  EXPECT_EQ(over.cursor_icon, ui_core::CursorIcon::text);
  // A second frame with the pointer at rest: `focus` still holds a single true afterwards. No
  // click happens here, so the pointer's arrival alone is what the editor is told about.
  w.frame();
  w.h.move_to(kElsewhere);
  const auto& away = w.frame();
  EXPECT_EQ(away.cursor_icon, ui_core::CursorIcon::arrow);
  EXPECT_EQ(w.editor.focus, (std::vector<bool>{true, false}));
}

// ---- frames ----

TEST(HostedFrames, AFrameIsCopiedOnlyOnANewSerial) {
  Window w;
  w.frame();
  EXPECT_EQ(w.state.texture.id(), 0u);  // the placeholder until the first frame
  // Four different pixels, so swapped channels or a wrong pixel order would show in the
  // comparison.
  const std::vector<std::uint8_t> pattern = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255};
  w.editor.present(2, 2, pattern);
  const auto& first = w.frame();
  ASSERT_EQ(first.texture_updates.size(), 1u);
  EXPECT_EQ(first.texture_updates[0].width, 2);
  EXPECT_EQ(first.texture_updates[0].pixels, pattern);  // R, G, B, A as presented
  // The serial stands still for these frames, so there is neither an upload nor another copy.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(w.frame().texture_updates.empty());
  EXPECT_EQ(w.editor.copies, 1);
  w.editor.present(1, 1, {1, 2, 3, 255});
  EXPECT_EQ(w.frame().texture_updates.size(), 1u);
  EXPECT_EQ(w.editor.copies, 2);
  EXPECT_TRUE(w.state.texture.name().starts_with("velt-hosted-Tessarynth"));
}

TEST(HostedFrames, OversizedOrShortFramesAreIgnored) {
  struct Case {
    velt_kit::EditorFrameSize size;
    std::size_t bytes;
    bool taken;
  };
  // Both limits are inclusive: 4096 x 4096 is exactly 16,777,216 pixels and passes. 3 x 2 pixels
  // need 24 bytes, so 23 are too few, and a side of 0 is refused whatever the byte count.
  const Case cases[] = {
      {{65536, 65536}, 64, false},             // the 32-bit product wraps to 0
      {{4096, 4096}, 4096u * 4096u * 4, true},
      {{4097, 4096}, 4097u * 4096u * 4, false},  // over 16,777,216 pixels
      {{16385, 1}, 16385u * 4, false},          // beyond the texture side
      {{3, 2}, 23, false},
      {{3, 2}, 24, true},
      {{0, 2}, 64, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(velt_kit::hosted_frame_acceptable(c.size, c.bytes), c.taken) << c.size.width << "x" << c.size.height;

  Window w;
  w.editor.present(65536, 65536, std::vector<std::uint8_t>(64, 1));
  const auto& out = w.frame();
  EXPECT_TRUE(out.texture_updates.empty());
  EXPECT_FALSE(w.state.texture);
  // An earlier good frame stays on screen when a bad one follows.
  w.editor.present(1, 1, {1, 2, 3, 255});
  w.frame();
  // 2 x 2 needs 16 bytes and only 3 come, so there is no upload and the texture of the 1 x 1 frame
  // remains.
  w.editor.present(2, 2, {1, 2, 3});
  EXPECT_TRUE(w.frame().texture_updates.empty());
  EXPECT_TRUE(w.state.texture);
}

// ---- size and settings ----

TEST(HostedSettings, SizeScaleAppearanceAndLanguageAreSentOnChange) {
  Window w;
  w.options.language = velt_kit::kNoLanguage;
  w.frame();
  w.frame();
  // Two frames gave one call, because the size is sent again only when it or the scale changes.
  // 508 is the window's 546 less the 38-point strip.
  ASSERT_EQ(w.editor.resizes.size(), 1u);
  EXPECT_EQ(w.editor.resizes[0], (std::array<float, 3>{800, 508, 1}));
  w.h.set_pixels_per_point(2.0f);
  w.frame();
  w.h.set_pixels_per_point(3.0f);  // clamped to 2: no change
  w.frame();
  EXPECT_EQ(w.editor.resizes.size(), 2u);
  EXPECT_EQ(w.editor.resizes[1][2], 2.0f);

  w.editor.events.clear();
  // Reaches the editor because the options name no language of their own; Russian goes out as
  // value 9.
  velt_kit::store_active_language(w.h.context(), velt_kit::Language::ru);
  const auto& out = w.frame();
  w.frame();
  // Two frames ran since the change, and the language was sent once.
  ASSERT_EQ(w.editor.events[7].size(), 1u);
  EXPECT_EQ(w.editor.events[7][0].kind, 12u);
  EXPECT_EQ(w.editor.events[7][0].value, 9u);
  // The labels switch in the same frame.
  bool russian = false;
  for (const auto& t : out.texts) russian |= t.text == "Подключение модуля…";
  EXPECT_TRUE(russian);

  w.editor.events.clear();
  w.theme = velt_kit::theme_light_defaults();
  w.frame();
  ASSERT_EQ(w.editor.events[7].size(), 1u);
  EXPECT_EQ(w.editor.events[7][0].kind, 10u);
  // Light is 0 where dark was 1, and the theme change sends no language record again.
  EXPECT_EQ(w.editor.events[7][0].value, 0u);
}

// ---- the strip ----

TEST(HostedStrip, CloseBypassAndEscape) {
  Window w;
  // The button is drawn only with a bypass state; the end of the test sets `none` and finds it
  // gone.
  w.options.bypass = velt_kit::HostedBypass::active;
  w.settle();
  const auto* close = w.h.widget(velt_kit::hosted_window_id(kEditor).child("close"));
  const auto* bypass = w.h.widget(hosted_window_id(kEditor).child("bypass"));
  ASSERT_NE(close, nullptr);
  ASSERT_NE(bypass, nullptr);
  // The centres are taken out now because the clicks below come after further frames.
  const ui_core::Vec2 close_at = close->rect.center(), bypass_at = bypass->rect.center();
  // A 24-point square, 12 points from the window's right edge at 900 and 7 from the top and bottom
  // of the strip.
  EXPECT_EQ(close->rect, (ui_core::Rect{{864, 84}, {888, 108}}));

  w.h.click_at(close_at);
  w.frame();
  EXPECT_EQ(w.result, (velt_kit::HostedWindowResult{true, false}));
  // A request lasts one frame: without a new click the result is empty again.
  w.frame();
  EXPECT_EQ(w.result, velt_kit::HostedWindowResult{});
  w.h.click_at(bypass_at);
  w.frame();
  EXPECT_EQ(w.result, (velt_kit::HostedWindowResult{false, true}));

  w.h.key_tap(ui_core::Key::Escape);
  w.frame();
  EXPECT_FALSE(w.result.close_requested);  // not asked for
  // Escape closes only with this option on, and only without modifiers: the Shift+Escape that
  // follows is ignored.
  w.options.close_on_escape = true;
  w.h.key_tap(ui_core::Key::Escape, {.shift = true});
  w.frame();
  EXPECT_FALSE(w.result.close_requested);
  w.h.key_tap(ui_core::Key::Escape);
  w.frame();
  EXPECT_TRUE(w.result.close_requested);

  w.options.bypass = velt_kit::HostedBypass::none;
  w.frame();
  EXPECT_EQ(w.h.widget(hosted_window_id(kEditor).child("bypass")), nullptr);
}

TEST(HostedStrip, DoubleClickOrResetReturnsToTheDefaultSize) {
  const ui_core::Rect home = ui_core::Rect::from_min_size({100, 77}, {800, 546});
  for (const bool by_button : {false, true}) {
    Window w;
    w.settle();
    // Moves the window as well as resizing it, so the test shows that both position and size go
    // back.
    ui_core::set_window_rect(w.h.context(), velt_kit::hosted_window_id(kEditor),
                             ui_core::Rect::from_min_size({20, 30}, {600, 400}));
    // Needed before looking up the button, whose place has moved with the window.
    w.frame();
    const auto* reset = w.h.widget(hosted_window_id(kEditor).child("reset"));
    ASSERT_NE(reset, nullptr);
    if (by_button) {
      w.h.click_at(reset->rect.center());
    } else {
      // Two clicks in one frame make the double click. The strip now runs from y 30 to 68, so y 40
      // is on it.
      w.h.click_at({200, 40});
      w.h.click_at({200, 40});
    }
    w.frame();
    w.frame();
    EXPECT_EQ(ui_core::window_rect(w.h.context(), hosted_window_id(kEditor)), home) << by_button;
  }
}

// ---- two editors and opening ----

TEST(HostedWindow, TwoEditorsOfOneNameKeepTheirOwnWindowAndTexture) {
  ui_harness::Harness h;
  h.set_screen({{0, 0}, {1000, 700}});
  // Two ports, so each pixel colour can come from only one of them, while the title below is
  // shared. Only the handles 1 and 2 keep the windows apart.
  FakeEditor a, b;
  a.present(1, 1, {1, 1, 1, 255});
  b.present(1, 1, {2, 2, 2, 255});
  velt_kit::HostedWindowState sa, sb;
  const velt_kit::HostedWindowOptions o = velt_kit::hosted_title({}, "Tessarynth");
  const auto& out = h.frame([&](ui_core::Context& ctx) {
    velt_kit::hosted_window_ui(sa, ctx, o, a, {1});
    hosted_window_ui(sb, ctx, o, b, {2});
  });
  EXPECT_NE(sa.texture.id(), sb.texture.id());
  // Each window uploads its own first frame in the same pass; one shared texture would lose one of
  // them.
  EXPECT_EQ(out.texture_updates.size(), 2u);
  EXPECT_TRUE(ui_core::window_rect(h.context(), velt_kit::hosted_window_id({1})));
  EXPECT_TRUE(ui_core::window_rect(h.context(), velt_kit::hosted_window_id({2})));
}

TEST(HostedWindow, OpeningFadesInUnlessMotionIsReduced) {
  Window w;
  // The fade needs further frames, so the first one asks for a repaint.
  EXPECT_TRUE(w.frame().repaint_after.has_value());
  // Moves the clock past the fade, after which a window with a frame to show has no reason to
  // repaint.
  w.h.advance(1.0);
  w.editor.present(1, 1, {1, 2, 3, 255});  // no placeholder line asking for repaints
  w.frame();
  EXPECT_FALSE(w.frame().repaint_after.has_value());

  Window still;
  still.theme.reduced_motion = true;
  // Presented before the first frame, so the placeholder line cannot be what asks for a repaint
  // and only the motion setting is tested.
  still.editor.present(1, 1, {1, 2, 3, 255});
  still.frame();
  EXPECT_FALSE(still.frame().repaint_after.has_value());
}

}  // namespace hosted_window_test
