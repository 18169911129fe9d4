#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "fake_portal.hpp"
#include "test-bus/test_bus.hpp"
#include "ui-harness/harness.hpp"
#include "ui-sdl-shell/color_scheme.hpp"
#include "ui-sdl-shell/hit_test.hpp"
#include "ui-sdl-shell/input_translation.hpp"
#include "ui-sdl-shell/shell.hpp"

namespace shell_window_test {

// A title bar as the application draws it: the whole strip moves the window, the menu and
// the three window buttons stay clickable; the close button asks to close, minimise goes to
// the shell, and a drag on the strip asks the window manager to move the window.
struct TitleBar {
  bool close = false;
  void operator()(ui_core::Context& ctx) {
    const ui_core::Rect strip{{0, 0}, {800, 40}};
    const ui_core::Rect menu{{8, 8}, {120, 32}};
    const ui_core::Rect minimize{{730, 7}, {750, 33}};
    const ui_core::Rect close_box{{772, 7}, {792, 33}};
    ctx.mark_window_zone(strip, ui_core::WindowZoneKind::move);
    for (const ui_core::Rect& r : {menu, minimize, close_box})
      ctx.mark_window_zone(r, ui_core::WindowZoneKind::control);
    if (ctx.interact(strip, ui_core::Id::global("title"), ui_core::Sense::drags()).drag_started)
      ctx.request_window_command(ui_core::WindowCommand::start_move);
    if (ctx.interact(minimize, ui_core::Id::global("minimize"), ui_core::Sense::clicks()).clicked)
      ctx.request_window_command(ui_core::WindowCommand::minimize);
    if (ctx.interact(close_box, ui_core::Id::global("close"), ui_core::Sense::clicks()).clicked) close = true;
  }
};

TEST(ShellWindow, TitleBarZonesGiveMoveResizeAndClickableControls) {
  ui_harness::Harness h;
  TitleBar bar;
  const ui_sdl_shell::WindowZones z = ui_sdl_shell::window_zones(h.frame(std::ref(bar)).window_zones);
  ASSERT_EQ(z.move.size(), 1u);
  ASSERT_EQ(z.controls.size(), 3u);
  const ui_core::Vec2 size{800, 600};
  const struct {
    ui_core::Vec2 p;
    bool resizable;
    ui_sdl_shell::HitZone zone;
  } cases[] = {
      {{1, 1}, true, ui_sdl_shell::HitZone::resize_top_left},   // corners win over the title bar
      {{13, 3}, true, ui_sdl_shell::HitZone::resize_top_left},  // the corner reaches along the top edge
      {{799, 1}, true, ui_sdl_shell::HitZone::resize_top_right},
      {{1, 599}, true, ui_sdl_shell::HitZone::resize_bottom_left},
      {{790, 595}, true, ui_sdl_shell::HitZone::resize_bottom_right},
      {{400, 2}, true, ui_sdl_shell::HitZone::resize_top},
      {{400, 20}, true, ui_sdl_shell::HitZone::move},    // the title bar
      {{60, 20}, true, ui_sdl_shell::HitZone::normal},   // the menu
      {{740, 20}, true, ui_sdl_shell::HitZone::normal},  // minimise
      {{780, 10}, true, ui_sdl_shell::HitZone::normal},  // close
      {{400, 300}, true, ui_sdl_shell::HitZone::normal},
      {{1, 1}, false, ui_sdl_shell::HitZone::move},  // maximised: no resize edges
      {{400, 2}, false, ui_sdl_shell::HitZone::move},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ui_sdl_shell::hit_zone(z, c.p, size, c.resizable), c.zone)
        << c.p.x << "," << c.p.y << " resizable " << c.resizable;

  // Controls work as widgets; a drag on the strip asks for one window move.
  h.click_at({740, 20});
  EXPECT_EQ(h.frame(std::ref(bar)).window_commands,
            (std::vector<ui_core::WindowCommand>{ui_core::WindowCommand::minimize}));
  h.move_to({300, 20}).press({300, 20});
  EXPECT_TRUE(h.frame(std::ref(bar)).window_commands.empty());
  h.move_to({320, 24});
  EXPECT_EQ(h.frame(std::ref(bar)).window_commands,
            (std::vector<ui_core::WindowCommand>{ui_core::WindowCommand::start_move}));
  h.release({320, 24});
  EXPECT_TRUE(h.frame(std::ref(bar)).window_commands.empty());
  EXPECT_FALSE(bar.close);
  h.click_at({780, 20});
  h.frame(std::ref(bar));
  EXPECT_TRUE(bar.close);
}

TEST(ShellWindow, DescriptionBecomesOptions) {
  ui_core::WindowDescription d;
  d.title = "merrow";
  d.app_id = "merrow";
  d.size = {1440, 900};
  d.min_size = {990, 690};
  d.own_title_bar = true;
  const ui_sdl_shell::ShellOptions o = ui_sdl_shell::shell_options(d);
  EXPECT_EQ(o.title, "merrow");
  EXPECT_EQ(o.app_id, "merrow");
  EXPECT_EQ((std::array{o.width, o.height, o.min_width, o.min_height}), (std::array{1440, 900, 990, 690}));
  EXPECT_FALSE(o.decorations);
  const ui_sdl_shell::ShellOptions unset = ui_sdl_shell::shell_options(ui_core::WindowDescription{});
  EXPECT_EQ((std::array{unset.width, unset.height, unset.min_width}), (std::array{1280, 800, 0}));
  EXPECT_EQ(unset.title, "merrow");
  EXPECT_TRUE(unset.decorations);
}

TEST(ShellWindow, ColorSchemeEventBecomesTheToolkitsEvent) {
  const struct {
    Sint32 code;
    ui_core::SystemTheme theme;
  } cases[] = {{1, ui_core::SystemTheme::dark}, {2, ui_core::SystemTheme::light}, {0, ui_core::SystemTheme::no_preference},
               {9, ui_core::SystemTheme::no_preference}};
  for (const auto& c : cases) {
    SDL_Event e{};
    e.type = ui_sdl_shell::color_scheme_event_type();
    e.user.code = c.code;
    ui_sdl_shell::TranslatedInput out;
    ui_sdl_shell::translate_event(e, 7, 1.0f, out);
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_EQ(std::get<ui_core::SystemThemeEvent>(out.events[0]).theme, c.theme) << c.code;
  }
}

// What a watch reported, waited for without a deadline in the assertion.
class Reports {
 public:
  void add(ui_sdl_shell::ColorScheme s) {
    const std::lock_guard lock(mutex_);
    seen_.push_back(s);
    changed_.notify_all();
  }
  // Waits (up to a minute, a hang guard) until `n` reports arrived.
  std::vector<ui_sdl_shell::ColorScheme> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return seen_.size() >= n; });
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ui_sdl_shell::ColorScheme> seen_;
};

bool thread_named(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm == name) return true;
  }
  return false;
}

TEST(ColorSchemeWatch, ReportsTheStartValueThenEachChangeOnce) {
  test_bus::PrivateBus bus;
  ASSERT_TRUE(bus.running());
  ui_sdl_shell::test_support::FakePortal portal(bus.address(), 1);
  Reports reports;
  // The fake portal answers at once; the product's one second could run out on a loaded machine.
  auto watch = ui_sdl_shell::ColorSchemeWatch::start([&](ui_sdl_shell::ColorScheme s) { reports.add(s); },
                                                     bus.address(), 60'000);
  EXPECT_EQ(reports.wait_for(1), (std::vector{ui_sdl_shell::ColorScheme::prefer_dark}));
  EXPECT_TRUE(thread_named("ui-color-scheme"));
  portal.change("org.freedesktop.appearance", "color-scheme", 1);   // the same value again
  portal.change("org.freedesktop.appearance", "accent-color", 2);   // another setting
  portal.change("org.gnome.desktop.interface", "color-scheme", 2);  // another namespace
  portal.change("org.freedesktop.appearance", "color-scheme", 2);
  portal.change("org.freedesktop.appearance", "color-scheme", 2);
  portal.change("org.freedesktop.appearance", "color-scheme", 0);
  EXPECT_EQ(reports.wait_for(3),
            (std::vector{ui_sdl_shell::ColorScheme::prefer_dark, ui_sdl_shell::ColorScheme::prefer_light,
                         ui_sdl_shell::ColorScheme::no_preference}));
  watch.reset();  // stops its thread while the bus still runs
  portal.change("org.freedesktop.appearance", "color-scheme", 1);
  EXPECT_EQ(reports.wait_for(3).size(), 3u);
}

TEST(ColorSchemeWatch, AFrozenBusDoesNotHoldItsEnd) {
  test_bus::SilentBus bus;
  Reports reports;
  auto watch =
      ui_sdl_shell::ColorSchemeWatch::start([&](ui_sdl_shell::ColorScheme s) { reports.add(s); }, bus.address());
  ASSERT_TRUE(bus.wait_for_connection(std::chrono::seconds(60)));
  std::atomic<bool> ended{false};
  std::atomic<bool> cut_off{false};
  std::thread rescuer([&] {
    // A watch deaf to its stop is freed by the bus going away, so the test fails, not hangs.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended.load(std::memory_order_acquire)) cut_off.store(true, std::memory_order_release);
    bus.hang_up();
  });
  watch.reset();
  ended.store(true, std::memory_order_release);
  rescuer.join();
  EXPECT_FALSE(cut_off.load()) << "the watch waited for the silent bus";
  EXPECT_TRUE(reports.wait_for(0).empty());
}

TEST(ColorSchemeWatch, WithoutABusNothingIsReportedAndItStops) {
  Reports reports;
  auto watch = ui_sdl_shell::ColorSchemeWatch::start([&](ui_sdl_shell::ColorScheme s) { reports.add(s); },
                                                     "unix:path=/nonexistent/bus");
  watch.reset();
  EXPECT_TRUE(reports.wait_for(0).empty());
}

}  // namespace shell_window_test
