// The plug-in's calls into a host's frame surface, against a recording fake host, and the
// host's input records as toolkit events.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velt-kit/child/frame_surface_calls.hpp"

namespace velt_kit {
namespace {

// Records what each callback receives. A test sets report beforehand to choose how many events the
// host claims to have written.
struct FakeHost {
  int presents = 0;
  std::uint32_t width = 0, height = 0;
  float scale = 0.0f;
  std::uint32_t report = 0;
  std::uint32_t capacity_seen = 0;
  int polls = 0;
  std::vector<std::uint32_t> waits, cursors;
};

// The callbacks capture nothing, which lets them convert to plain function pointers; the context
// is their one way back to the FakeHost.
FakeHost* host_of(void* c) { return static_cast<FakeHost*>(c); }

// The descriptor keeps a bare pointer to the host, so the FakeHost must outlive it and any copy
// made from it.
vst3_abi::FrameSurfaceDescriptor descriptor(FakeHost* host) {
  return {1, 48, host,
          [](void* c, const std::uint32_t*, std::uint32_t w, std::uint32_t h, float s) {
            ++host_of(c)->presents;
            host_of(c)->width = w;
            host_of(c)->height = h;
            host_of(c)->scale = s;
          },
          [](void* c, void*, std::uint32_t capacity) -> std::uint32_t {
            // Returns the claimed count whatever the capacity and writes no record, so a test can
            // make the host overreport.
            ++host_of(c)->polls;
            host_of(c)->capacity_seen = capacity;
            return host_of(c)->report;
          },
          [](void* c, std::uint32_t ms) -> std::uint8_t {
            host_of(c)->waits.push_back(ms);
            return 1;
          },
          [](void* c, std::uint32_t code) { host_of(c)->cursors.push_back(code); }};
}

TEST(FrameSurfaceCalls, DescriptorChecks) {
  FakeHost host;
  const vst3_abi::FrameSurfaceDescriptor good = descriptor(&host);
  EXPECT_TRUE(frame_surface_descriptor_from_parent(&good));
  EXPECT_FALSE(frame_surface_descriptor_from_parent(nullptr));
  struct Case {
    const char* what;
    void (*change)(vst3_abi::FrameSurfaceDescriptor&);
    bool accepted;
  };
  // Each case spoils one field of a good descriptor. A size of 47 is one byte short and refused,
  // while 64 passes, so a longer descriptor is still accepted. All four callbacks are required,
  // but the context may be null: it is the host's own value, handed back to it with each call.
  const Case cases[] = {
      {"version 2", [](auto& d) { d.version = 2; }, false},
      {"size 47", [](auto& d) { d.size = 47; }, false},
      {"size 64", [](auto& d) { d.size = 64; }, true},
      {"no present", [](auto& d) { d.present = nullptr; }, false},
      {"no poll", [](auto& d) { d.poll_events = nullptr; }, false},
      {"no schedule", [](auto& d) { d.schedule = nullptr; }, false},
      {"no cursor", [](auto& d) { d.set_cursor = nullptr; }, false},
      {"null context", [](auto& d) { d.context = nullptr; }, true},
  };
  for (const Case& c : cases) {
    vst3_abi::FrameSurfaceDescriptor d = descriptor(&host);
    c.change(d);
    EXPECT_EQ(frame_surface_descriptor_from_parent(&d).has_value(), c.accepted) << c.what;
  }
}

TEST(FrameSurfaceCalls, PresentPollScheduleCursor) {
  FakeHost host;
  const vst3_abi::FrameSurfaceDescriptor d = descriptor(&host);
  const FrameSurfaceCopy copy = *frame_surface_descriptor_from_parent(&d);

  // 940 x 620 = 582,800 pixels, exactly one frame. The size is in pixels already: scale 2 is
  // passed along and does not raise the number needed.
  std::vector<std::uint32_t> pixels(582'800);
  frame_surface_present(copy, pixels, 940, 620, 2.0f);
  EXPECT_EQ(host.presents, 1);
  EXPECT_EQ(host.scale, 2.0f);
  // One pixel short, then a zero width, then a zero height; none may reach the host.
  frame_surface_present(copy, std::span(pixels).first(582'799), 940, 620, 1.0f);
  frame_surface_present(copy, pixels, 0, 620, 1.0f);
  frame_surface_present(copy, pixels, 940, 0, 1.0f);
  EXPECT_EQ(host.presents, 1) << "a short buffer or an empty frame is never presented";

  std::vector<HostEvent> buffer(kFrameSurfacePollCapacity);
  // The host claims 100 events for a buffer of 64. The result is cut to 64, or a caller looping
  // over it would read past the end.
  host.report = 100;
  EXPECT_EQ(frame_surface_poll_events(copy, buffer), 64u);
  EXPECT_EQ(host.capacity_seen, 64u);
  EXPECT_EQ(frame_surface_poll_events(copy, std::span<HostEvent>{}), 0u);
  EXPECT_EQ(host.polls, 1) << "an empty buffer calls nothing";

  struct Wait {
    double seconds;
    std::optional<std::uint32_t> ms;
  };
  // Seconds become whole milliseconds between 1 and 100: 0.0004 s is 0.4 ms and is raised to 1,
  // 0.0999 s is 99.9 ms and is cut to 99, 3 s is capped at 100. Zero and negative times give no
  // wait at all. Infinity has to be capped before it becomes an integer, since C++ leaves that
  // conversion undefined.
  for (const Wait w : {Wait{0.0004, 1}, Wait{3.0, 100}, Wait{0.0, std::nullopt}, Wait{-1.0, std::nullopt},
                       Wait{0.025, 25}, Wait{0.0999, 99}, Wait{0.1, 100},
                       Wait{std::numeric_limits<double>::infinity(), 100}}) {
    EXPECT_EQ(frame_surface_wait_ms(w.seconds), w.ms) << w.seconds;
  }
  EXPECT_TRUE(frame_surface_schedule(copy, 25));
  EXPECT_EQ(host.waits, (std::vector<std::uint32_t>{25}));

  frame_surface_set_cursor(copy, frame_surface_cursor_code(ui_core::CursorIcon::text));
  EXPECT_EQ(host.cursors, (std::vector<std::uint32_t>{2}));
  struct Cursor {
    ui_core::CursorIcon icon;
    std::uint32_t code;
  };
  // Together with text, which is 2 above, these pin the codes a host receives. not_allowed has no
  // code of its own and shares 0 with the arrow.
  for (const Cursor c : {Cursor{ui_core::CursorIcon::arrow, 0}, Cursor{ui_core::CursorIcon::pointing_hand, 1},
                         Cursor{ui_core::CursorIcon::resize_vertical, 3}, Cursor{ui_core::CursorIcon::resize_horizontal, 4},
                         Cursor{ui_core::CursorIcon::grab, 5}, Cursor{ui_core::CursorIcon::grabbing, 6},
                         Cursor{ui_core::CursorIcon::not_allowed, 0}}) {
    EXPECT_EQ(frame_surface_cursor_code(c.icon), c.code);
  }
}

// The meaning of a field depends on the kind: value holds the button for a press, code holds the
// key or the character, and y holds the wheel's movement. Taking the kind as an enum still lets a
// test cast in a number such as 9 or 13.
HostEvent record(HostEventKind kind, std::uint32_t value, std::uint32_t modifiers, std::uint32_t code, float x, float y) {
  return {static_cast<std::uint32_t>(kind), value, modifiers, code, x, y};
}

TEST(FrameSurfaceRecords, PositionsKeysTextAndNotices) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const std::vector<HostEvent> records = {
      record(HostEventKind::pointer_moved, 0, 0, 0, kNaN, 5),
      record(HostEventKind::pointer_moved, 0, 0, 0, 5, kInf),
      record(HostEventKind::pointer_moved, 0, 0, 0, 1e9f, -1e9f),
      record(HostEventKind::button_pressed, kHostButtonSecondary, kHostModifierShift, 0, 10, 20),
      record(HostEventKind::button_pressed, 7, 0, 0, 10, 20),
      record(HostEventKind::key_pressed, 0, kHostModifierCtrl | kHostModifierCommand, host_key_field(HostKey::c), 0, 0),
      record(HostEventKind::key_pressed, 0, 0, 36, 0, 0),
      record(HostEventKind::key_released, 0, 0, 0, 0, 0),
      record(HostEventKind::text, 0, 0, 0x1B, 0, 0),
      record(HostEventKind::text, 0, 0, 0x7F, 0, 0),
      record(HostEventKind::text, 0, 0, 0x85, 0, 0),
      record(HostEventKind::text, 0, 0, 0xD800, 0, 0),
      record(HostEventKind::text, 0, 0, 0x110000, 0, 0),
      record(HostEventKind::text, 0, 0, 0xE9, 0, 0),
      record(HostEventKind::wheel, 0, kHostModifierAlt, 0, 0, -3),
      record(static_cast<HostEventKind>(9), 0, 0, 0, 0, 0),
      record(HostEventKind::editor_reopened, 0, 0, 0, 0, 0),
      record(static_cast<HostEventKind>(13), 0, 0, 0, 0, 0),
      record(HostEventKind::dark_mode, 1, 0, 0, 1, 0),
      record(HostEventKind::language, 4, 0, 4, 0, 0),
      record(HostEventKind::pointer_left, 0, 0, 0, 0, 0),
  };
  std::vector<ui_core::Event> events;
  HostNotices notices;
  host_records_to_events(records, events, notices);
  // Of 21 records, six become events, in the order they came, and two become notices. The rest
  // vanish: positions that are not finite, button 7, keys 36 and 0, control characters, a
  // surrogate, a value above 0x10FFFF, kinds 9 and 13, and the reopened editor.
  ASSERT_EQ(events.size(), 6u);
  const auto& moved = std::get<ui_core::PointerMovedEvent>(events[0]);
  // Finite but huge positions are kept and clamped to 32767 either way, unlike NaN and infinity,
  // which drop the record.
  EXPECT_EQ(moved.position.x, 32767.0f);
  EXPECT_EQ(moved.position.y, -32767.0f);
  const auto& button = std::get<ui_core::PointerButtonEvent>(events[1]);
  EXPECT_EQ(button.button, ui_core::PointerButton::Secondary);
  EXPECT_TRUE(button.modifiers.shift);
  const auto& key = std::get<ui_core::KeyEvent>(events[2]);
  EXPECT_EQ(key.key, ui_core::Key::C);
  EXPECT_EQ(key.modifiers, (ui_core::Modifiers{.ctrl = true, .shift = false, .alt = false})) << "one Ctrl";
  // U+00E9 takes two bytes in UTF-8: 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
  EXPECT_EQ(std::get<ui_core::TextEvent>(events[3]).text, "\xC3\xA9");
  const auto& wheel = std::get<ui_core::WheelEvent>(events[4]);
  EXPECT_EQ(wheel.delta.y, -3.0f);
  EXPECT_TRUE(wheel.modifiers.alt);
  EXPECT_TRUE(std::holds_alternative<ui_core::PointerGoneEvent>(events[5]));
  EXPECT_EQ(notices.dark, true);
  EXPECT_EQ(notices.language, 4u);
}

}  // namespace
}  // namespace velt_kit
