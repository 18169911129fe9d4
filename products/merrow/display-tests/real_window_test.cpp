// The real window under Xvfb as a user meets it: a file dialog leaves the last frame on the
// window while it is open and after it closes, and random input keeps the window answering
// and its memory flat.
//
// The soak runs MERROW_SOAK_SECONDS (75 by default; 600 for the long run by hand) with the
// seed MERROW_SOAK_SEED (a fresh one by default); it prints the seed first, so a failure
// replays with it.
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.hpp"
#include "merrow/termination.hpp"
#include "end_to_end_driver.hpp"
#include "harmony-core/scale.hpp"
#include "merrow-engine/api/session_api.hpp"
#include "paced-alsa-sink/paced_sink_config.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "test-bus/fake_file_chooser.hpp"
#include "test-bus/test_bus.hpp"
#include "test_paths.hpp"
#include "velt-kit/hosted/window_controls.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-pitch-kit/records/note_blob.hpp"
#include "vst3-host-core/companion.hpp"

namespace merrow::e2e::real_window_test {
namespace {

namespace me = merrow_engine;

// One user's desk: a home, the private bus with the stand-in file chooser, the paced sink as
// ALSA's default device (behind ALSA's file plugin, recording what it plays to `played` as
// 32-bit float stereo, when asked).
struct Desk {
  scratch_dir::ScratchDir dir{"merrow-real-window"};
  std::string display;
  test_bus::PrivateBus bus;
  std::unique_ptr<test_bus::FakeFileChooser> chooser;
  fs::path played = dir / "played.raw";

  Desk(std::string display_name, test_bus::FakeScript script, bool recorded = false) : display(std::move(display_name)) {
    chooser = std::make_unique<test_bus::FakeFileChooser>(bus.address(), script);
    std::ofstream conf(dir / "asoundrc");
    conf << paced_alsa_sink::pcm_definition("merrow_sink", PACED_SINK_MODULE);
    if (!recorded) {
      conf << "pcm.!default { type plug slave.pcm \"merrow_sink\" }\n";
    } else {
      // Each opening of the device records to a file of its own (played.raw, played.raw.0000, ...).
      conf << "pcm.!default { type plug slave { pcm \"merrow_tap\" format FLOAT_LE channels 2 } }\n"
              "pcm.merrow_tap { type file slave.pcm \"merrow_sink\" file \""
           << played.string() << "\" format raw truncate false }\n";
    }
  }

  // Samples louder than silence the device recorded, over all its openings.
  std::size_t sounding_samples() const {
    std::size_t loud = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir.path(), ec)) {
      if (!entry.path().filename().string().starts_with(played.filename().string())) continue;
      const std::vector<std::uint8_t> bytes = read_bytes(entry.path());
      for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        float v = 0.0f;
        std::memcpy(&v, bytes.data() + i, 4);
        if (std::fabs(v) > 1e-3f) ++loud;
      }
    }
    return loud;
  }

  std::unique_ptr<Program> start(std::vector<std::string> arguments = {}) {
    ProgramOptions o;
    o.argv = {MERROW_EXECUTABLE};
    o.argv.insert(o.argv.end(), arguments.begin(), arguments.end());
    o.home = dir / "home";
    o.display = display;
    o.bus_address = bus.address();
    o.alsa_config = dir / "asoundrc";
    o.log = dir / "session.log";
    o.env = {{"MERROW_RESOURCES", std::string(MERROW_BUILD_DIR) + "/resources"}};
    auto p = std::make_unique<Program>(std::move(o));
    EXPECT_TRUE(p->wait_window(120s)) << "no 1440 x 900 window titled Merrow\n" << p->log_text();
    return p;
  }
};

std::string xdotool(const std::string& args) {
  return run_command("xdotool " + args + " 2>/dev/null");
}

// Distinct pixel values: a frame of the views has thousands, the bare background a handful.
std::size_t colours(const std::vector<std::uint8_t>& pixels) {
  std::set<std::uint32_t> seen;
  for (std::size_t i = 0; i + 3 < pixels.size() && seen.size() < 10000; i += 4)
    seen.insert(static_cast<std::uint32_t>(pixels[i]) | static_cast<std::uint32_t>(pixels[i + 1]) << 8 |
                static_cast<std::uint32_t>(pixels[i + 2]) << 16);
  return seen.size();
}

// The window's loop answers the window manager's ping from where it waits for input (SDL
// replies to _NET_WM_PING on the root window): the time to that reply is how long the window
// took to answer.
class Pinger {
 public:
  Pinger(const std::string& display, std::uint32_t window) : window_(window) {
    c_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c_) != 0) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    protocols_ = atom("WM_PROTOCOLS");
    ping_ = atom("_NET_WM_PING");
  }
  ~Pinger() {
    if (c_ != nullptr) xcb_disconnect(c_);
  }
  Pinger(const Pinger&) = delete;
  Pinger& operator=(const Pinger&) = delete;

  // The answer's delay; none when none came within `limit`.
  std::optional<std::chrono::milliseconds> ping(std::chrono::milliseconds limit) {
    if (c_ == nullptr || xcb_connection_has_error(c_) != 0) return std::nullopt;
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = window_;
    e.type = protocols_;
    e.data.data32[0] = ping_;
    e.data.data32[1] = ++serial_;
    e.data.data32[2] = window_;
    const auto sent = std::chrono::steady_clock::now();
    xcb_send_event(c_, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
    xcb_flush(c_);
    while (std::chrono::steady_clock::now() - sent < limit) {
      while (xcb_generic_event_t* got = xcb_poll_for_event(c_)) {
        bool answered = false;
        if ((got->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
          const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(got);
          answered = m->data.data32[0] == ping_ && m->data.data32[1] == serial_;
        }
        std::free(got);
        if (answered)
          return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
      }
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }

  // The window's size and the screen's.
  std::pair<int, int> window_size() {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window_), nullptr);
    if (g == nullptr) return {0, 0};
    const std::pair<int, int> size{g->width, g->height};
    std::free(g);
    return size;
  }
  std::pair<int, int> screen_size() const {
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    return {s->width_in_pixels, s->height_in_pixels};
  }

 private:
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r != nullptr ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return a;
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_window_t root_ = 0;
  xcb_atom_t protocols_ = 0;
  xcb_atom_t ping_ = 0;
  std::uint32_t serial_ = 0;
};

std::uint64_t rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}

class RealWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    display = fixture_display();
    if (!display) GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
    ::setenv("DISPLAY", display->c_str(), 1);
    int status = 0;
    (void)run_command("command -v xdotool >/dev/null", &status);
    ASSERT_EQ(status, 0) << "xdotool is in the set-up list";
  }
  std::optional<std::string> display;
};

// Save on the untitled project opens the save dialog. While it is open the window shows the
// frame it showed before, not the bare background; when the user cancels, the next frames are
// that frame again, at once and without the pointer moving.
TEST_F(RealWindow, AFileDialogLeavesTheLastFrameOnTheWindow) {
  test_bus::FakeScript script;
  script.response = 1;  // cancelled
  script.delay = 1ms;
  script.hold = std::make_shared<std::atomic<bool>>(true);  // the dialog stays up until let go
  Desk desk(*display, script);
  auto window = desk.start();
  ASSERT_TRUE(window->running());
  ASSERT_TRUE(window->wait_jobs_idle(1500ms, 120s)) << "the demo take did not settle";
  xdotool("windowfocus " + window->window() + " key Escape");  // the start screen goes
  window->move_off();
  ASSERT_TRUE(window->wait_image_still(20s));
  const std::vector<std::uint8_t> before = window->image();
  ASSERT_GT(colours(before), 200u) << "the window shows its views before the dialog";

  // Pictures of the window until `enough` of them were taken and at least `span` has passed
  // (a deadline, not a count, ends a slow machine's sampling); every one the frame before.
  const auto every_picture_is_the_frame_before = [&](const char* when, int enough, std::chrono::milliseconds span) {
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + 120s;
    int taken = 0;
    while ((taken < enough || std::chrono::steady_clock::now() - start < span) &&
           std::chrono::steady_clock::now() < deadline) {
      const std::vector<std::uint8_t> now = window->image();
      ++taken;
      ASSERT_EQ(now.size(), before.size());
      ASSERT_TRUE(now == before) << when << " the window shows " << colours(now) << " colours instead of the frame before";
      std::this_thread::sleep_for(25ms);
    }
    EXPECT_GE(taken, enough) << when << ": no more pictures within two minutes";
  };
  xdotool("windowfocus " + window->window() + " key ctrl+s");
  ASSERT_TRUE(desk.chooser->wait_for_calls(1, 20s)) << window->log_text();
  every_picture_is_the_frame_before("while the dialog is open", 10, 2s);
  script.hold->store(false);
  every_picture_is_the_frame_before("after the dialog closed", 10, 2s);
  EXPECT_TRUE(window->running());
}

// The session ends the program (SIGTERM at logout, SIGINT from a terminal, SIGHUP when the
// terminal goes) whatever it is doing: with unsaved changes nobody is there to answer the
// question, a file dialog that is up is cancelled, a job under way is left. The program ends
// within 2 s (it gives itself less than one), as the signal asks (status 128 + its number,
// never a success), and nothing it holds on disk is left half-written.
TEST_F(RealWindow, TheSessionsEndStopsItAtOnceWhateverItIsDoing) {
  enum class Doing : std::uint8_t { UnsavedChanges, FileDialogUp, AnalysingTheDemo };
  struct Case {
    const char* name;
    int signal;
    Doing doing;
  };
  const Case cases[] = {
      {"SIGTERM with unsaved changes", SIGTERM, Doing::UnsavedChanges},
      {"SIGINT while a file dialog is up", SIGINT, Doing::FileDialogUp},
      {"SIGHUP while the demo is analysed", SIGHUP, Doing::AnalysingTheDemo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_bus::FakeScript script;
    script.response = 1;
    script.delay = 1ms;
    script.hold = std::make_shared<std::atomic<bool>>(true);  // a dialog stays up until let go
    Desk desk(*display, script);
    auto window = desk.start();
    ASSERT_TRUE(window->running());
    if (c.doing != Doing::AnalysingTheDemo) {
      ASSERT_TRUE(window->wait_jobs_idle(1500ms, 120s)) << "the demo take did not settle";
      xdotool("windowfocus " + window->window() + " key Escape");  // the start screen goes
      window->move_off();
      ASSERT_TRUE(window->wait_image_still(20s));
    }
    if (c.doing == Doing::UnsavedChanges) {
      // The demo's first note is selected: a semitone up is an unsaved change (the title's mark).
      ASSERT_TRUE(window->keys("Up")) << window->log_text();
      ASSERT_TRUE(window->wait_image_still(20s));
    } else if (c.doing == Doing::FileDialogUp) {
      xdotool("windowfocus " + window->window() + " key ctrl+s");
      ASSERT_TRUE(desk.chooser->wait_for_calls(1, 20s)) << window->log_text();
    }

    ASSERT_EQ(::kill(window->pid(), c.signal), 0);
    const std::optional<int> status = window->wait_exit(2s);
    script.hold->store(false);
    ASSERT_TRUE(status.has_value()) << "still running 2 s after the signal\n" << window->log_text();
    EXPECT_EQ(*status, 128 + c.signal) << window->log_text();
    std::vector<std::string> staged;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(desk.dir / "home")) {
      const std::string name = entry.path().filename().string();
      if (name.find(".saving") != std::string::npos || name.find(".tmp") != std::string::npos) staged.push_back(name);
    }
    EXPECT_TRUE(staged.empty()) << staged.front();
  }
}

// The title bar's close on a window whose demo take is still analysed: the analysis is
// cancelled rather than waited for, and the program ends by itself, as a success.
TEST_F(RealWindow, TheCloseButtonTakesTheWindowAwayAtOnceWhateverItIsDoing) {
  Desk desk(*display, test_bus::FakeScript{});
  ::setenv("TESSARYNTH_DATA_HOME", (desk.dir / "twin-data").c_str(), 1);
  Twin twin({desk.dir / "twin", std::nullopt, std::nullopt, MERROW_EXECUTABLE, built_companion()});
  ASSERT_TRUE(twin.settle(180s));
  auto window = desk.start();
  ASSERT_TRUE(window->running());
  Driver drive(twin, *window);
  const auto close = drive.centre_of(velt_kit::window_control_id(velt_kit::WindowAction::Close));
  ASSERT_TRUE(close);
  xdotool("windowfocus --sync " + window->window() + " key Escape");  // the start screen goes
  std::printf("closed %s\n", window->job_running() ? "while the demo is analysed" : "after the demo");
  xdotool("mousemove --window " + window->window() + " " + std::to_string(static_cast<int>(close->x)) + " " +
          std::to_string(static_cast<int>(close->y)) + " click 1");
  const auto clicked = std::chrono::steady_clock::now();
  const std::optional<int> status = window->wait_exit(60s);
  std::printf("ended %.2f s after the click\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - clicked).count());
  ASSERT_TRUE(status.has_value()) << "one click on close did not end the program\n" << window->log_text();
  EXPECT_EQ(*status, 0) << window->log_text();
}

// Seeded random input on the window: clicks, drags, wheel, keys and resizes from the smallest
// size to the largest the window allows, with the companion attached and its editor open
// first. After each input the window must answer (within 30 s: a busy machine is slow, a hung
// one never answers); its memory at the end is within 20 % of where it was after the first
// minute (half of a shorter run). The random edits fill the bounded undo history (64 states)
// and the render caches as the run goes, some tens of MiB; a size trip that kept its frame
// buffers left 100-220 MiB each, several per minute.
TEST_F(RealWindow, RandomInputKeepsTheWindowAnsweringInFlatMemory) {
  const char* seconds_text = std::getenv("MERROW_SOAK_SECONDS");
  const int seconds = seconds_text != nullptr ? std::max(std::atoi(seconds_text), 10) : 75;
  const char* seed_text = std::getenv("MERROW_SOAK_SEED");
  const auto seed = seed_text != nullptr ? static_cast<std::uint32_t>(std::strtoul(seed_text, nullptr, 10))
                                         : static_cast<std::uint32_t>(std::random_device{}());
  std::printf("soak: seed %u over %d s (MERROW_SOAK_SEED=%u replays it)\n", seed, seconds, seed);
  std::fflush(stdout);

  test_bus::FakeScript script;
  script.response = 1;  // every dialog cancelled
  Desk desk(*display, script);
  auto window = desk.start();
  ASSERT_TRUE(window->running());
  {
    // The companion attached and its editor open before the run: the first opening loads
    // the module and draws the editor (some 60-100 MiB, once), which random input would
    // otherwise reach at any time, before or after the baseline.
    ::setenv("TESSARYNTH_DATA_HOME", (desk.dir / "twin-data").c_str(), 1);
    Twin twin({desk.dir / "twin", std::nullopt, std::nullopt, MERROW_EXECUTABLE, built_companion()});
    ASSERT_TRUE(twin.settle(180s)) << "the twin's demo take was not analysed";
    ASSERT_TRUE(wait_settled(*window, 2s, 180s)) << "the window's demo take was not analysed";
    Driver drive(twin, *window);
    leave_start_screen(twin, drive);
    ASSERT_TRUE(drive.click(vst3_host_core::kCompanionBundleName)) << window->log_text();
    ASSERT_TRUE(wait_settled(*window, 2s, 60s));
    const auto maps = read_bytes("/proc/" + std::to_string(window->pid()) + "/maps");
    ASSERT_NE(std::string(maps.begin(), maps.end()).find("Tessarynth.so"), std::string::npos)
        << "the companion's button loaded no module\n" << window->log_text();
  }
  const std::string id = window->window();
  Pinger pinger(*display, static_cast<std::uint32_t>(std::stoul(id, nullptr, 0)));
  ASSERT_TRUE(pinger.ping(10s).has_value()) << "the window does not answer pings";
  const auto [screen_w, screen_h] = pinger.screen_size();

  std::mt19937 rng(seed);
  const auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const std::vector<std::string> keys = {"space",  "Return", "Escape", "Left",  "Right",  "Up",     "Down",
                                         "Delete", "ctrl+z", "ctrl+shift+z", "ctrl+a", "ctrl+c", "ctrl+v",
                                         "ctrl+s", "plus",   "minus",  "b",     "l",      "Tab",    "BackSpace"};
  const int baseline_at = std::min(60, seconds / 2);
  std::optional<std::uint64_t> baseline;
  std::uint64_t peak = 0;
  std::chrono::milliseconds slowest{0};
  int unanswered = 0;
  std::string slowest_after;
  int inputs = 0;
  const auto started = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  };
  while (elapsed() < seconds) {
    ASSERT_TRUE(window->running()) << "the window ended after " << inputs << " inputs\n" << window->log_text();
    auto [w, h] = pinger.window_size();
    // Inside the window and on the screen, below the title bar (its close button would end
    // the run, its menus hold Quit).
    const int right = std::max(std::min(w, screen_w - 80) - 2, 1);
    const int bottom = std::max(std::min(h, screen_h - 50) - 2, 48);
    const auto spot = [&] { return std::to_string(uniform(0, right)) + " " + std::to_string(uniform(44, bottom)); };
    std::string what;
    const int pick = uniform(0, 99);
    if (pick < 30) {
      what = "mousemove --window " + id + " " + spot() + " click 1";
    } else if (pick < 45) {
      what = "mousemove --window " + id + " " + spot() + " mousedown 1 mousemove --window " + id + " " + spot() +
             " mousemove --window " + id + " " + spot() + " mouseup 1";
    } else if (pick < 60) {
      what = "mousemove --window " + id + " " + spot() + (uniform(0, 3) == 0 ? " keydown ctrl" : "") + " click --repeat " +
             std::to_string(uniform(1, 4)) + " " + (uniform(0, 1) == 0 ? "4" : "5") + " keyup ctrl";
    } else if (pick < 85) {
      what = "windowfocus " + id + " key " + keys[static_cast<std::size_t>(uniform(0, static_cast<int>(keys.size()) - 1))];
    } else if (pick < 95) {
      what = "windowsize " + id + " " + std::to_string(uniform(990, screen_w)) + " " + std::to_string(uniform(690, screen_h));
    } else {
      // The two ends of the allowed range. Sizes past it are taken back by the shell (its own
      // display test); without a window manager a frame can still race such a resize.
      what = uniform(0, 1) == 0 ? "windowsize " + id + " 990 690"
                                : "windowsize " + id + " " + std::to_string(screen_w) + " " + std::to_string(screen_h);
    }
    xdotool(what);
    ++inputs;
    const auto answered = pinger.ping(30s);
    if (!answered) ++unanswered;
    const std::chrono::milliseconds took = answered.value_or(30s);
    if (took > slowest) {
      slowest = took;
      slowest_after = what;
    }
    peak = std::max(peak, rss_kib(window->pid()));
    if (!baseline && elapsed() >= baseline_at) {
      // Both ends are read settled: a render in flight holds tens of MiB for a moment.
      (void)wait_settled(*window, 1s, 30s);
      baseline = rss_kib(window->pid());
    }
  }
  ASSERT_TRUE(window->running()) << window->log_text();
  (void)pinger.ping(10s);
  (void)wait_settled(*window, 1s, 30s);  // what the last inputs started settles
  const std::uint64_t end = rss_kib(window->pid());
  ASSERT_TRUE(baseline.has_value());
  const double change = (static_cast<double>(end) - static_cast<double>(*baseline)) / static_cast<double>(*baseline);
  std::printf("soak: %d inputs in %d s, slowest answer %lld ms (after \"%s\"); memory %.1f MiB after %d s, "
              "%.1f MiB at the end (%+.1f %%), peak %.1f MiB\n",
              inputs, seconds, static_cast<long long>(slowest.count()), slowest_after.c_str(),
              static_cast<double>(*baseline) / 1024.0, baseline_at, static_cast<double>(end) / 1024.0, change * 100.0,
              static_cast<double>(peak) / 1024.0);
  // How fast it answers is the benchmarks' business (a machine with every core busy, or a
  // sanitizer build, answers in seconds); here it must answer every input.
  EXPECT_EQ(unanswered, 0) << "inputs without an answer within 30 s; the slowest after: " << slowest_after;
  EXPECT_LE(std::abs(change), 0.20) << "memory moved more than 20 % from where it was after " << baseline_at << " s";
}

// ---- every input drawn without another ----

// The pixels of `r` (window points, unscaled) in a 1440-wide image.
std::vector<std::uint8_t> region(const std::vector<std::uint8_t>& image, ui_core::Rect r) {
  std::vector<std::uint8_t> out;
  const int x0 = std::max(0, static_cast<int>(r.min.x)), x1 = std::min(1440, static_cast<int>(r.max.x));
  const int y0 = std::max(0, static_cast<int>(r.min.y)), y1 = std::min(900, static_cast<int>(r.max.y));
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      for (int c = 0; c < 4; ++c) {
        const std::size_t i = (static_cast<std::size_t>(y) * 1440 + static_cast<std::size_t>(x)) * 4 + static_cast<std::size_t>(c);
        if (i < image.size()) out.push_back(image[i]);
      }
  return out;
}

// At least 300 ms after an input, and within a generous deadline, `shown` holds and still
// holds: what the input did is on the screen while the pointer stays where it was.
bool drawn_without_another_input(const std::function<bool()>& shown) {
  std::this_thread::sleep_for(300ms);
  if (!poll(shown, 10s, 40ms)) return false;
  std::this_thread::sleep_for(300ms);
  return shown();
}

// Clicks and a key as a user makes them, each time leaving the pointer where it was: the
// start screen's Close on a fresh home while the demo is still analysed, Escape on the export
// dialog, a pick in its format list, and the title bar's close as the first click after
// Escape. Each is on the screen (or ends the program) without a further input.
TEST_F(RealWindow, EveryInputIsDrawnWithThePointerLeftStill) {
  test_bus::FakeScript script;
  script.response = 1;
  Desk desk(*display, script);
  // The twin first: the window is clicked as soon as it shows, while its demo is analysed.
  ::setenv("TESSARYNTH_DATA_HOME", (desk.dir / "twin-data").c_str(), 1);
  Twin twin({desk.dir / "twin", std::nullopt, std::nullopt, MERROW_EXECUTABLE, built_companion()});
  const auto close = start_screen_close(twin);
  ASSERT_TRUE(close) << twin.labels();
  auto window = desk.start();
  ASSERT_TRUE(window->running());
  const std::string id = window->window();
  Driver drive(twin, *window);
  const auto click_still = [&](ui_core::Vec2 at) {
    twin.click(at);
    xdotool("mousemove --window " + id + " " + std::to_string(static_cast<int>(at.x)) + " " +
            std::to_string(static_cast<int>(at.y)) + " click 1");
  };

  {
    SCOPED_TRACE("the start screen's Close while the demo is analysed");
    const ui_core::WidgetRecord* button = nullptr;
    for (const auto& w : twin.harness().last().widgets)
      if (w.rect.contains(*close) && w.label == "Close") button = &w;
    ASSERT_NE(button, nullptr);
    const ui_core::Rect spot = button->rect;
    const std::vector<std::uint8_t> before = region(window->image(), spot);
    std::printf("start screen closed %s\n", window->job_running() ? "while the demo is analysed" : "after the demo");
    click_still(*close);
    EXPECT_TRUE(drawn_without_another_input([&] { return region(window->image(), spot) != before; }))
        << "the start screen is still drawn\n" << window->log_text();
  }

  ASSERT_TRUE(twin.settle(180s));
  ASSERT_TRUE(wait_settled(*window, 1500ms, 180s)) << "the demo take was not analysed";
  window->move_off();
  ASSERT_TRUE(window->wait_image_still(20s));
  const std::vector<std::uint8_t> workspace = window->image();

  {
    SCOPED_TRACE("Escape on the export dialog");
    ASSERT_TRUE(drive.menu("File", "Export Audio…"));
    window->move_off();
    ASSERT_TRUE(window->wait_image_still(20s));
    // Where the dialog's controls are: there the workspace shows again once it is gone.
    std::vector<ui_core::Rect> spots;
    for (const char* label : {"Full mix", "WAV 24-bit PCM", "44.1 kHz", "Export Audio…"}) {
      const ui_core::WidgetRecord* w = twin.widget(label);
      ASSERT_NE(w, nullptr) << label << ": " << twin.labels();
      spots.push_back(w->rect);
    }
    const auto dialog_gone = [&] {
      const std::vector<std::uint8_t> now = window->image();
      return std::all_of(spots.begin(), spots.end(),
                         [&](const ui_core::Rect& r) { return region(now, r) == region(workspace, r); });
    };
    ASSERT_FALSE(dialog_gone()) << "the export dialog is not shown";
    twin.key(ui_core::Key::Escape);
    xdotool("windowfocus " + id + " key Escape");
    EXPECT_TRUE(drawn_without_another_input(dialog_gone)) << "the dialog is still drawn after Escape";

  }

  {
    SCOPED_TRACE("a pick in the export dialog's format list");
    ASSERT_TRUE(drive.menu("File", "Export Audio…"));
    ASSERT_TRUE(drive.click("WAV 24-bit PCM")) << twin.labels();  // the list opens
    const auto row = drive.centre_of("WAV 16-bit PCM");
    ASSERT_TRUE(row) << twin.labels();
    const auto list = twin.widget("FLAC 16-bit Lossless");
    ASSERT_NE(list, nullptr);
    click_still(*row);
    // The pointer stays on the row's place; what the window settles on must be what it shows
    // once a further input made it draw again.
    std::vector<std::uint8_t> settled;
    EXPECT_TRUE(drawn_without_another_input([&] {
      settled = window->image();
      std::this_thread::sleep_for(150ms);
      return window->image() == settled;
    }));
    xdotool("mousemove_relative 1 0 mousemove_relative -- -1 0");
    ASSERT_TRUE(window->wait_image_still(20s));
    EXPECT_TRUE(window->image() == settled) << "the pick was drawn only once the pointer moved";
    EXPECT_EQ(twin.app().workspace.export_encoding, 0);
    twin.key(ui_core::Key::Escape);
    xdotool("windowfocus " + id + " key Escape");
  }

  {
    SCOPED_TRACE("the title bar's close, the first click after Escape");
    const auto quit = drive.centre_of(velt_kit::window_control_id(velt_kit::WindowAction::Close));
    ASSERT_TRUE(quit);
    xdotool("mousemove --window " + id + " " + std::to_string(static_cast<int>(quit->x)) + " " +
            std::to_string(static_cast<int>(quit->y)) + " click 1");
    EXPECT_TRUE(window->wait_exit(20s).has_value()) << "one click on close did not end the program\n"
                                                    << window->log_text();
  }
}

// ---- a desktop around the window ----

// Under a click-to-focus window manager, a click on another program's window takes the focus
// away; the one click that gives it back must also do what it points at: Play plays, File
// opens its menu.
TEST_F(RealWindow, TheClickThatGivesTheFocusBackActs) {
  Desk desk(*display, test_bus::FakeScript{}, true);
  WindowManager wm(*display, desk.dir.path());
  ASSERT_TRUE(wm.wait_running(30s)) << "openbox did not start";
  ::setenv("TESSARYNTH_DATA_HOME", (desk.dir / "twin-data").c_str(), 1);
  Twin twin({desk.dir / "twin", std::nullopt, std::nullopt, MERROW_EXECUTABLE, built_companion()});
  auto window = desk.start();
  ASSERT_TRUE(window->running());
  ASSERT_TRUE(twin.settle(180s));
  ASSERT_TRUE(wait_settled(*window, 1500ms, 180s)) << "the demo take was not analysed";
  Driver drive(twin, *window);
  leave_start_screen(twin, drive);
  // Below the window (1440 x 900 in the middle of the 1600 x 1000 screen).
  OtherClient other(*display, 20, 960, 200, 30);
  const std::string id = window->window();

  const auto click_elsewhere = [&] {
    xdotool("mousemove --window " + other.id() + " 100 15 click 1");
    return poll([&] { return focused_window() != id && !focused_window().empty(); }, 20s);
  };
  const auto one_click = [&](ui_core::Vec2 at) {
    xdotool("mousemove --window " + id + " " + std::to_string(static_cast<int>(at.x)) + " " +
            std::to_string(static_cast<int>(at.y)));
    (void)window->wait_image_still(5s);  // hovered first, as a hand comes to rest
    xdotool("click 1");
  };

  {
    SCOPED_TRACE("Play");
    const auto play = drive.centre_of("Play");
    ASSERT_TRUE(play) << twin.labels();
    ASSERT_TRUE(click_elsewhere()) << "the other window did not take the focus";
    const std::size_t before = desk.sounding_samples();
    one_click(*play);
    EXPECT_TRUE(poll([&] { return focused_window() == id; }, 20s)) << "the click did not give the window its focus";
    EXPECT_TRUE(poll([&] { return desk.sounding_samples() > before + 44100; }, 30s, 200ms))
        << "the click that gave back the focus did not play\n" << window->log_text();
    xdotool("windowfocus " + id + " key space");  // paused again
    ASSERT_TRUE(window->wait_image_still(20s));
  }
  {
    SCOPED_TRACE("File");
    window->move_off();
    ASSERT_TRUE(window->wait_image_still(20s));
    const std::vector<std::uint8_t> closed = window->image();
    const auto file = drive.centre_of("File");
    ASSERT_TRUE(file) << twin.labels();
    twin.click(*file);
    const ui_core::WidgetRecord* row = twin.widget("Export Audio…");
    ASSERT_NE(row, nullptr) << "the twin's File menu did not open: " << twin.labels();
    const ui_core::Rect menu_row = row->rect;
    ASSERT_TRUE(click_elsewhere()) << "the other window did not take the focus";
    one_click(*file);
    EXPECT_TRUE(drawn_without_another_input([&] { return region(window->image(), menu_row) != region(closed, menu_row); }))
        << "the click that gave back the focus did not open the File menu";
    twin.key(ui_core::Key::Escape);
    xdotool("windowfocus " + id + " key Escape");
  }
}

// The number of times each of the process's threads named `name` went to sleep on its own
// (Linux's voluntary context switches): a thread that waits without a timeout has none while
// nothing happens.
std::uint64_t thread_wakeups(pid_t pid, std::string_view name, std::optional<pid_t> tid = std::nullopt) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    if (tid && task.path().filename().string() != std::to_string(*tid)) continue;
    std::ifstream comm(task.path() / "comm");
    std::string got;
    std::getline(comm, got);
    if (!tid && got != name.substr(0, 15)) continue;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::strtoull(line.c_str() + 24, nullptr, 10);
  }
  return total;
}

// An idle window wakes for nothing: neither the thread that waits for the session's signals
// nor the window's own thread, after a playback that lit the clip light (a state that stays
// on the screen and must cost nothing to keep there).
TEST_F(RealWindow, AnIdleWindowWakesForNothing) {
  Desk desk(*display, test_bus::FakeScript{});
  // Four seconds of a tone past full scale: its playback lights the clip light.
  const fs::path loud = desk.dir / "loud.wav";
  {
    constexpr std::uint32_t kRate = 44100;
    std::vector<float> samples(4 * kRate);
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<float>(1.5 * std::sin(2.0 * 3.14159265358979 * 220.0 * static_cast<double>(i) / kRate));
    std::ofstream out(loud, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 4);
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(3);  // IEEE float
    u16(1);
    u32(kRate);
    u32(kRate * 4);
    u16(4);
    u16(32);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(bytes));
  }
  ::setenv("TESSARYNTH_DATA_HOME", (desk.dir / "twin-data").c_str(), 1);
  Twin twin({desk.dir / "twin", loud, std::nullopt, MERROW_EXECUTABLE, built_companion()});
  auto window = desk.start({loud.string()});
  ASSERT_TRUE(window->running());
  ASSERT_TRUE(twin.settle(180s));
  ASSERT_TRUE(wait_settled(*window, 1500ms, 180s)) << "the take was not analysed";
  Driver drive(twin, *window);
  leave_start_screen(twin, drive);
  const ui_core::WidgetRecord* meter = twin.widget(ui_core::Id::global("pitch-toolbar-meter"));
  ASSERT_NE(meter, nullptr) << twin.labels();
  const ui_core::Rect meter_rect = meter->rect;
  const auto clip_lit = [&] {
    const std::vector<std::uint8_t> px = region(window->image(), meter_rect);  // B, G, R, X
    for (std::size_t i = 0; i + 3 < px.size(); i += 4)
      if (px[i + 2] > 200 && px[i + 1] < 100 && px[i] < 100) return true;
    return false;
  };
  ASSERT_FALSE(clip_lit());
  ASSERT_TRUE(drive.click("Play"));
  // Played to its end (the transport stops by itself); the clip light stays on.
  ASSERT_TRUE(poll(clip_lit, 30s, 100ms)) << "the playback did not light the clip light";
  (void)poll([&] { return false; }, 6s);
  window->move_off();
  ASSERT_TRUE(wait_settled(*window, 2s, 60s));
  ASSERT_TRUE(window->wait_image_still(20s));
  ASSERT_TRUE(clip_lit());

  const std::uint64_t signals_before = thread_wakeups(window->pid(), kTerminationThreadName);
  const std::uint64_t gui_before = thread_wakeups(window->pid(), "", window->pid());
  (void)poll([&] { return false; }, 5s);
  const std::uint64_t signals = thread_wakeups(window->pid(), kTerminationThreadName) - signals_before;
  const std::uint64_t gui = thread_wakeups(window->pid(), "", window->pid()) - gui_before;
  std::printf("idle over 5 s: the window's thread woke %llu times, the signals' thread %llu times\n",
              static_cast<unsigned long long>(gui), static_cast<unsigned long long>(signals));
  EXPECT_EQ(signals, 0u) << "the thread waiting for signals polls";
  // A frame is a handful of wakes (the GL driver's threads, the X server's replies); a window
  // that redraws while idle wakes hundreds of times.
  EXPECT_LE(gui, 10u) << "the idle window keeps drawing";
}

// Voluntary context switches of each thread of the process whose name starts with `prefix`,
// by thread id.
std::map<std::string, std::uint64_t> wakeups_by_thread(pid_t pid, std::string_view prefix) {
  std::map<std::string, std::uint64_t> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string got;
    std::getline(comm, got);
    if (got.rfind(prefix, 0) != 0) continue;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        out[task.path().filename().string()] = std::strtoull(line.c_str() + 24, nullptr, 10);
  }
  return out;
}

// The companion's editor opened from the toolbar, then closed with "Close Rack" and the window
// left alone: no thread the companion leaves behind looks while nothing changes.
TEST_F(RealWindow, TheClosedCompanionLeavesNothingAwake) {
  Desk desk(*display, test_bus::FakeScript{});
  auto window = desk.start();
  ASSERT_TRUE(window->running());
  ::setenv("TESSARYNTH_DATA_HOME", (desk.dir / "twin-data").c_str(), 1);
  Twin twin({desk.dir / "twin", std::nullopt, std::nullopt, MERROW_EXECUTABLE, built_companion()});
  ASSERT_TRUE(twin.settle(180s)) << "the twin's demo take was not analysed";
  ASSERT_TRUE(wait_settled(*window, 2s, 180s)) << "the window's demo take was not analysed";
  Driver drive(twin, *window);
  leave_start_screen(twin, drive);
  ASSERT_TRUE(drive.click(vst3_host_core::kCompanionBundleName)) << window->log_text();
  // The editor's thread, "tessarynth-editor-N" as Linux keeps its name.
  ASSERT_TRUE(poll([&] { return !wakeups_by_thread(window->pid(), "tessarynth-edit").empty(); }, 60s))
      << "the companion's editor did not open\n" << window->log_text();
  ASSERT_TRUE(twin.frames_until([&] { return twin.widget("Close Rack") != nullptr; }, 30s)) << twin.labels();
  ASSERT_TRUE(drive.click("Close Rack")) << window->log_text();
  ASSERT_TRUE(twin.frames_until([&] { return twin.widget("Close Rack") == nullptr; }, 30s)) << twin.labels();
  window->move_off();
  ASSERT_TRUE(wait_settled(*window, 2s, 60s));
  ASSERT_TRUE(window->wait_image_still(20s));

  const auto before = wakeups_by_thread(window->pid(), "tessarynth");
  (void)poll([&] { return false; }, 5s);
  const auto after = wakeups_by_thread(window->pid(), "tessarynth");
  for (const auto& [tid, count] : after) {
    const auto was = before.find(tid);
    if (was == before.end()) continue;
    std::printf("the companion's thread %s woke %llu times over 5 s after the close\n", tid.c_str(),
                static_cast<unsigned long long>(count - was->second));
    EXPECT_LE(count - was->second, 3u) << "a thread of the closed companion looks while nothing changes";
  }
  EXPECT_TRUE(window->running());
}

// ---- the keyboard's focus ----

// The twin's first text field in its last frame (a text edit records its hint as its label
// and its text as its value).
const ui_core::WidgetRecord* text_field(Twin& twin) {
  for (const ui_core::WidgetRecord& w : twin.harness().last().widgets)
    if (w.role == ui_core::Role::text_edit) return &w;
  return nullptr;
}

// Every text field of the window takes text typed as a desktop sends it (key events through
// the X server), with its own editing keys: a custom preset saved under a typed name is in
// the presets file and the preset list, and the shortcuts' search narrows the list as it is
// typed and gives it back as it is erased. Beside them the window's Ctrl shortcuts work.
TEST_F(RealWindow, EveryTextFieldTakesTypedText) {
  Desk desk(*display, test_bus::FakeScript{});
  WindowManager wm(*display, desk.dir.path());
  ASSERT_TRUE(wm.wait_running(30s)) << "openbox did not start";
  ::setenv("TESSARYNTH_DATA_HOME", (desk.dir / "twin-data").c_str(), 1);
  Twin twin({desk.dir / "twin", std::nullopt, std::nullopt, MERROW_EXECUTABLE, built_companion()});
  auto window = desk.start();
  ASSERT_TRUE(window->running());
  ASSERT_TRUE(twin.settle(180s));
  ASSERT_TRUE(wait_settled(*window, 1500ms, 180s)) << "the demo take was not analysed";
  Driver drive(twin, *window);
  leave_start_screen(twin, drive);

  {
    SCOPED_TRACE("the custom preset's name");
    ASSERT_TRUE(drive.menu("Tune", "Save Custom Preset…"));
    ASSERT_TRUE(twin.app().workspace.save_preset_open);
    const ui_core::WidgetRecord* field = text_field(twin);
    ASSERT_NE(field, nullptr) << twin.labels();
    ASSERT_EQ(field->value, "My Preset");
    (void)drive.click(field->rect.center());
    (void)drive.key(ui_core::Key::End, {}, "End");  // the click may have put the cursor there
    EXPECT_TRUE(drive.type("Xyzq")) << "the typed text did not show in the window";
    EXPECT_TRUE(drive.key(ui_core::Key::Backspace, {}, "BackSpace"));
    field = text_field(twin);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->value, "My PresetXyz");
    EXPECT_TRUE(drive.key(ui_core::Key::Enter, {}, "Return"));
    EXPECT_FALSE(twin.app().workspace.save_preset_open);

    const fs::path presets = desk.dir / "home" / "config" / "Ostrel Software" / "Merrow" / "custom-presets.tsv";
    ASSERT_TRUE(wait_for_file(presets, 30s)) << "the window saved no presets file\n" << window->log_text();
    const std::vector<std::uint8_t> bytes = read_bytes(presets);
    const std::string saved(bytes.begin(), bytes.end());
    EXPECT_NE(saved.find("\nMy PresetXyz\t"), std::string::npos) << saved;
    // In the preset list, chosen.
    EXPECT_TRUE(std::any_of(twin.app().custom_presets.begin(), twin.app().custom_presets.end(),
                            [](const CustomPreset& p) { return p.name == "My PresetXyz"; }));
    EXPECT_EQ(twin.app().workspace.selected_preset, "My PresetXyz");
    EXPECT_TRUE(drive.click("Preset"));
    bool listed = false;
    for (const ui_core::WidgetRecord& w : twin.harness().last().widgets) listed |= w.label == "My PresetXyz";
    EXPECT_TRUE(listed) << twin.labels();
    twin.key(ui_core::Key::Escape);
    xdotool("windowfocus " + window->window() + " key Escape");
    ASSERT_TRUE(window->wait_image_still(20s));
  }
  {
    SCOPED_TRACE("a Ctrl shortcut once the field is gone");
    ASSERT_NE(twin.app().clip_contour, std::nullopt);
    EXPECT_TRUE(drive.key(ui_core::Key::A, {.ctrl = true}, "ctrl+a"));
    EXPECT_EQ(twin.app().workspace.selection.size(), twin.app().clip_contour->notes.size());
  }
  {
    SCOPED_TRACE("the shortcuts' search");
    ASSERT_TRUE(drive.menu("Help", app_text(twin.app(), "help.shortcuts")));
    ASSERT_TRUE(twin.app().workspace.shortcuts_open);
    const ui_core::WidgetRecord* field = text_field(twin);
    ASSERT_NE(field, nullptr) << twin.labels();
    (void)drive.click(field->rect.center());
    window->move_off();
    twin.move({-40.0f, -40.0f});
    // The saved preset's notice may still show: it fades by itself a few seconds on, so the
    // list's picture is taken once the window has been still for longer than a notice lives.
    ASSERT_TRUE(window->wait_image_still(60s, 6500ms));
    const std::vector<std::uint8_t> whole = window->image();
    EXPECT_TRUE(drive.type("undo")) << "the typed query did not show in the window";
    field = text_field(twin);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->value, "undo");
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(drive.key(ui_core::Key::Backspace, {}, "BackSpace"));
    EXPECT_TRUE(poll([&] { return window->image() == whole; }, 20s, 100ms))
        << "the erased query did not give the whole list back";
  }
}

// A slider the user clicked keeps its arrow keys, as the Center knob does: on the selected
// note's Gain fader, Right, Up, Left and Down move the gain and neither step to another note
// nor move one (the notes' keys in a MIDI export stay as they were, and the selection stays).
TEST_F(RealWindow, AFocusedSliderKeepsItsArrows) {
  Desk desk(*display, test_bus::FakeScript{});
  ::setenv("TESSARYNTH_DATA_HOME", (desk.dir / "twin-data").c_str(), 1);
  Twin twin({desk.dir / "twin", std::nullopt, std::nullopt, MERROW_EXECUTABLE, built_companion()});
  auto window = desk.start();
  ASSERT_TRUE(window->running());
  ASSERT_TRUE(twin.settle(180s));
  ASSERT_TRUE(wait_settled(*window, 1500ms, 180s)) << "the demo take was not analysed";
  Driver drive(twin, *window);
  leave_start_screen(twin, drive);
  const fs::path out = desk.dir / "out";
  fs::create_directories(out);
  const auto export_midi = [&](const std::string& name) {
    desk.chooser->queue_answer({"file://" + (out / name).string()});
    twin.dialogs().answers.emplace_back(out / ("twin-" + name));
    EXPECT_TRUE(drive.menu("File", "Export MIDI…"));
    EXPECT_TRUE(wait_for_file(out / name, 60s)) << window->log_text();
    return read_bytes(out / name);
  };

  // The first note, selected (the demo opens with it selected).
  const auto spot = twin.note_spot(0);
  ASSERT_TRUE(spot);
  (void)drive.click(spot->centre);
  ASSERT_EQ(twin.app().workspace.selection, (velt_pitch_kit::Selection{spot->id}));
  // Its gain set by a click, and the notes' keys exported after that edit (an edit changes
  // how the export keys the notes); then a click at the same place focuses the fader again
  // (the export's menu took the focus) and changes nothing.
  const auto gain_fader = drive.centre_of(ui_core::Id::global("note-fader-gain"));
  ASSERT_TRUE(gain_fader);
  EXPECT_TRUE(drive.click(*gain_fader));
  ASSERT_TRUE(twin.settle(120s));
  ASSERT_TRUE(wait_settled(*window, 1s, 120s));
  const std::vector<std::uint8_t> before = export_midi("before.mid");
  twin.click(*gain_fader);
  (void)window->click(*gain_fader);
  ASSERT_EQ(twin.harness().context().focused(), ui_core::Id::global("note-fader-gain"));
  const auto gain = [&] {
    const me::ContourRender& contour = *twin.app().clip_contour;
    for (const auto& n : contour.notes)
      if (n.id == spot->id) return n.gain_db;
    return std::numeric_limits<float>::quiet_NaN();
  };

  struct Press {
    ui_core::Key key;
    const char* xdotool;
    float sign;
  };
  for (const Press& p : {Press{ui_core::Key::ArrowRight, "Right", 1.0f}, Press{ui_core::Key::ArrowUp, "Up", 1.0f},
                         Press{ui_core::Key::ArrowLeft, "Left", -1.0f}, Press{ui_core::Key::ArrowDown, "Down", -1.0f}}) {
    SCOPED_TRACE(p.xdotool);
    ASSERT_TRUE(twin.settle(120s));
    const float was = gain();
    EXPECT_TRUE(drive.key(p.key, {}, p.xdotool)) << "the window showed nothing";
    ASSERT_TRUE(twin.settle(120s));
    EXPECT_EQ(twin.app().workspace.selection, (velt_pitch_kit::Selection{spot->id})) << "the arrow stepped to another note";
    EXPECT_GT((gain() - was) * p.sign, 0.0f) << "the fader did not move its way";
  }
  ASSERT_TRUE(wait_settled(*window, 1s, 120s));
  EXPECT_TRUE(export_midi("after.mid") == before) << "an arrow moved a note in the window";
}

// ---- every menu, popup and select ----

// A step to a popup: a label as drawn, or a catalogue key, looked for by its text in the
// language shown at the time (a language changes the menus' titles and moves them).
struct Step {
  Step(const char* label) : text(label) {}
  Step(std::string label) : text(std::move(label)) {}
  static Step of_key(std::string key) {
    Step step(std::move(key));
    step.key = true;
    return step;
  }
  std::string text;
  bool key = false;
};

// What each release so far broke somewhere a user reaches: every popup, menu and select of
// the window is opened and each of its enabled entries clicked in the real window, and the
// entry's action must show: a file chooser asked for, a dialog opened, a value changed (the
// window, the pointer off it, differs from what it showed before the popup opened, at some
// moment after the click). The headless twin takes the same input and says where the next
// entry is.
TEST_F(RealWindow, EveryEntryOfEveryMenuPopupAndSelectActs) {
  test_bus::FakeScript script;
  script.response = 1;  // every file dialog cancelled
  Desk desk(*display, script);
  ::setenv("TESSARYNTH_DATA_HOME", (desk.dir / "twin-data").c_str(), 1);
  Twin twin({desk.dir / "twin", std::nullopt, std::nullopt, MERROW_EXECUTABLE, built_companion()});
  auto window = desk.start();
  ASSERT_TRUE(window->running());
  ASSERT_TRUE(twin.settle(180s));
  ASSERT_TRUE(wait_settled(*window, 1500ms, 180s)) << "the demo take was not analysed";
  Driver drive(twin, *window);
  leave_start_screen(twin, drive);
  const std::string id = window->window();
  std::vector<std::string> failures;
  int entries = 0;

  // The pointer off the window, then one wait for the window to be still (move_off's own
  // wait would be a second one).
  const auto settle_both = [&] {
    (void)twin.settle(120s);
    (void)wait_settled(*window, 500ms, 120s);
    xdotool("mousemove 0 0");
    twin.move({-40.0f, -40.0f});
    (void)window->wait_image_still(20s);
  };
  const auto modal_up = [&] {
    const WorkspaceState& w = twin.app().workspace;
    return w.about_open || w.settings_open || w.export_open || w.save_preset_open || w.app_modal_open ||
           twin.app().unsaved.question_open() || twin.app().unsaved.recording_question_open() || w.shortcuts_open;
  };
  const auto escape_both = [&] {
    twin.key(ui_core::Key::Escape);
    xdotool("windowfocus " + id + " key Escape");
    (void)window->wait_image_still(20s);
  };
  // The labelled widgets that were not there before a popup opened.
  const auto new_rows = [&](const std::vector<ui_core::WidgetRecord>& closed) {
    std::vector<ui_core::WidgetRecord> rows;
    for (const auto& w : twin.harness().last().widgets) {
      const bool known = std::any_of(closed.begin(), closed.end(), [&](const auto& c) { return c.id == w.id; });
      if (!known && !w.label.empty()) rows.push_back(w);
    }
    return rows;
  };
  // Everything the entry opened or left open goes (popups, then dialogs).
  const auto close_all = [&](const std::vector<ui_core::WidgetRecord>& closed) {
    for (int i = 0; i < 4 && (modal_up() || !new_rows(closed).empty()); ++i) escape_both();
  };
  // Every enabled entry of the popup that clicks on `steps` (labels, found in turn) open;
  // `skip` are left alone (Quit would end the run; submenus are popups of their own). The
  // first `kept` steps open what stays open after an entry's click (a dialog, a popover):
  // they are opened once, and only the steps after them again for each entry. `state`, when
  // given, is what each entry must change in the twin besides the window's pixels.
  enum class Rows : std::uint8_t { Actions, Choices };
  const auto every_entry = [&](const std::string& name, const std::vector<Step>& steps,
                               const std::set<std::string>& skip, Rows kind = Rows::Choices, std::size_t kept = 0,
                               const std::function<std::string()>& state = {}) {
    SCOPED_TRACE(name);
    settle_both();
    const auto label_of = [&](const Step& step) { return step.key ? app_text(twin.app(), step.text) : step.text; };
    // Where a widget of the twin's last frame is, by label, among those not in `before`.
    const auto find_new =
        [&](const std::string& label,
            const std::vector<ui_core::WidgetRecord>& before) -> std::optional<ui_core::Vec2> {
      for (const auto& w : new_rows(before))
        if (w.label == label) return w.rect.center();
      return std::nullopt;
    };
    const std::vector<ui_core::WidgetRecord> closed = twin.harness().last().widgets;
    std::vector<std::vector<ui_core::WidgetRecord>> unders;  // before each step's click
    // Where the steps are: a select's label changes with its value.
    std::vector<ui_core::Vec2> openers;
    for (const Step& step : steps) {
      unders.push_back(twin.harness().last().widgets);
      const std::string label = label_of(step);
      const auto at = drive.centre_of(label);
      if (!at) {
        failures.push_back(name + ": no \"" + label + "\" to open it");
        close_all(closed);
        return;
      }
      openers.push_back(*at);
      twin.click(*at);
    }
    std::vector<std::pair<std::string, ui_core::Rect>> rows;
    for (const auto& w : new_rows(unders.back()))
      // The chosen entry of a choice only keeps its value (a checked toggle changes).
      if (w.enabled && !(kind == Rows::Choices && w.selected) && !skip.contains(w.label) &&
          std::none_of(rows.begin(), rows.end(), [&](const auto& r) { return r.first == w.label; }))
        rows.emplace_back(w.label, w.rect);
    if (rows.empty()) failures.push_back(name + ": the popup showed no entries");
    // The twin closed again (Escape, and a second click on the opener of a popover Escape
    // leaves open), then what stays open opened in both.
    const auto twin_closed = [&] { return !modal_up() && new_rows(closed).empty(); };
    for (int i = 0; i < 4 && !twin_closed(); ++i) twin.key(ui_core::Key::Escape);
    if (!twin_closed()) twin.click(openers.front());
    for (int i = 0; i < 4 && !twin_closed(); ++i) twin.key(ui_core::Key::Escape);
    kept = std::min(kept, openers.size());
    for (std::size_t i = 0; i < kept; ++i) (void)drive.click(openers[i]);
    for (const auto& [label, rect] : rows) {
      settle_both();
      const std::vector<std::uint8_t> before = window->image();
      const std::size_t asked = desk.chooser->calls().size();
      const std::string state_before = state ? state() : std::string();
      // Steps named by their text in the language shown, and the entry, found again where
      // they are now (a language moves the menus).
      std::vector<ui_core::Vec2> at = openers;
      std::vector<ui_core::WidgetRecord> last_under = unders.back();
      for (std::size_t i = kept; i < at.size(); ++i) {
        last_under = twin.harness().last().widgets;
        if (steps[i].key)
          if (const ui_core::WidgetRecord* w = twin.widget(label_of(steps[i]))) at[i] = w->rect.center();
        (void)drive.click(at[i]);
      }
      (void)window->wait_image_still(20s);
      const std::vector<std::uint8_t> popup_before = window->image();
      ++entries;
      const ui_core::Vec2 row =
          kept < at.size() ? find_new(label, last_under).value_or(rect.center()) : rect.center();
      twin.click(row);
      xdotool("mousemove --window " + id + " " + std::to_string(static_cast<int>(row.x)) + " " +
              std::to_string(static_cast<int>(row.y)) + " click 1 mousemove 0 0");
      twin.move({-40.0f, -40.0f});
      bool acted = poll(
          [&] {
            if (desk.chooser->calls().size() > asked || !window->running()) return true;
            const std::vector<std::uint8_t> now = window->image();
            return !now.empty() && now != before;
          },
          // An entry that edits waits behind the contour's render; on a busy machine that
          // takes a while.
          30s, 50ms);
      if (!acted && kept == 0) {
        // An action that shows only in the popup itself (Paste enabled by Copy): opened again,
        // it is drawn otherwise.
        close_all(closed);
        for (const ui_core::Vec2 again : at) (void)drive.click(again);
        (void)window->wait_image_still(20s);
        acted = window->image() != popup_before;
      }
      const bool changed = !state || twin.frames_until([&] { return state() != state_before; }, 10s);
      std::printf("%s > %s: %s\n", name.c_str(), label.c_str(),
                  !acted ? "NOTHING HAPPENED" : changed ? "acted" : "drawn, but its value did not change");
      std::fflush(stdout);
      if (!acted) failures.push_back(name + " > " + label + ": nothing happened");
      else if (!changed) failures.push_back(name + " > " + label + ": its value did not change (" + state_before + ")");
      if (kept == 0) close_all(closed);
    }
    close_all(closed);
    // A popover Escape leaves open closes with its opener.
    if (kept != 0 && !new_rows(closed).empty()) {
      (void)drive.click(openers.front());
      close_all(closed);
    }
  };

  every_entry("the correction preset", {"Clean (No Tuning)"}, {});  // before the menus apply others
  every_entry("Edit", {"Edit"}, {}, Rows::Actions);
  // Auto Key is clicked once the key and scale passes left the take's scale elsewhere: on the
  // imported take it already holds the detected key, and the click rightly changes nothing.
  every_entry("Tune", {"Tune"}, {"Auto Key"}, Rows::Actions);
  every_entry("Playback", {"Playback"}, {}, Rows::Actions);
  every_entry("View", {"View"}, {"Appearance", "Language"}, Rows::Actions);
  every_entry("View > Appearance", {"View", "Appearance"}, {});
  every_entry("Help", {"Help"}, {}, Rows::Actions);
  every_entry("the key", {"C"}, {});
  every_entry("the scale", {"Major"}, {});
  const auto scale = [&] {
    const me::Project* project = me::session_view(twin.app().session).status.project.get();
    if (project == nullptr || !project->tuning.rules) return std::string("no scale");
    const harmony_core::Scale& s = project->tuning.rules->scale;
    return "tonic " + std::to_string(static_cast<int>(s.tonic)) + ", kind " + std::to_string(static_cast<int>(s.kind)) +
           ", mask " + std::to_string(s.custom_mask);
  };
  every_entry("Tune > Auto Key", {"Tune"},
              {"Clean (No Tuning)", "Natural Vocal", "Pop Balanced", "Tight Studio", "Hard Tune", "Leveling Only",
               "Save Custom Preset…"},
              Rows::Actions, 0, scale);
  every_entry("Preset", {"Preset"}, {});
  every_entry("the export scope", {"File", "Export Audio…", "Full mix"}, {});
  every_entry("the export format", {"File", "Export Audio…", "WAV 24-bit PCM"}, {});
  every_entry("the export rate", {"File", "Export Audio…", "44.1 kHz"}, {});
  // The custom scale popover stays open while its entries are clicked: the lock, each pitch
  // class of the ribbon (chosen or not), the detected key's Apply; each changes the scale.
  every_entry("the scale popover", {app_text(twin.app(), "scale.custom_popover_tip")}, {}, Rows::Actions, 1, scale);
  every_entry("File", {"File"}, {"Quit"}, Rows::Actions);
  const auto language = [&] { return std::to_string(static_cast<int>(twin.app().workspace.language)); };
  // Each language changes every text (the menus' labels are the current language's).
  every_entry("View > Language", {Step::of_key("menu.view"), Step::of_key("menu.language")}, {}, Rows::Choices, 0,
              language);
  // The settings dialog stays open while its language select picks each language.
  every_entry("the settings' language",
              {Step::of_key("menu.file"), Step::of_key("file.settings"),
               std::string(velt_kit::language_native_name(velt_kit::language_from_byte(twin.app().workspace.language)))},
              {}, Rows::Choices, 2, language);

  {
    // The companion's button attaches it to the lead's track and opens its editor in the window.
    SCOPED_TRACE("the companion's button");
    settle_both();
    const std::vector<std::uint8_t> before = window->image();
    const std::string_view companion(vst3_host_core::kCompanionBundleName);
    const auto attached = [&] {
      const me::Project* project = me::session_view(twin.app().session).status.project.get();
      return project != nullptr && std::any_of(project->tracks.begin(), project->tracks.end(), [&](const me::Track& t) {
               return t.vocal_plugin && t.vocal_plugin->plugin_name == companion;
             });
    };
    const auto button = drive.centre_of(companion);
    ++entries;
    if (!button) {
      failures.push_back("no companion button \"" + std::string(companion) + "\"");
    } else {
      (void)drive.click(*button);
      const bool asked = twin.frames_until(attached, 60s);
      const bool drawn = poll([&] { const auto now = window->image(); return !now.empty() && now != before; }, 30s, 100ms);
      std::printf("the companion's button: %s\n", asked && drawn ? "acted" : "NOTHING HAPPENED");
      if (!asked) failures.push_back("the companion's button: the twin attached nothing");
      if (!drawn) failures.push_back("the companion's button: the window showed nothing");
    }
  }

  std::printf("%d entries clicked\n", entries);
  std::string all;
  for (const std::string& f : failures) all += "\n  " + f;
  EXPECT_TRUE(failures.empty()) << failures.size() << " entries did nothing:" << all << "\n" << window->log_text();
}

}  // namespace
}  // namespace merrow::e2e::real_window_test
