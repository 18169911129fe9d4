// The end-to-end driver: merrow as a user starts it, on an Xvfb display, driven with xdotool,
// beside a headless twin of the same window.
//
// `Program` is the real process (its own XDG folders, a private D-Bus whose file chooser is
// the stand-in, the paced test sink in place of a sound card, under ALSA's file plugin where
// a run records what it plays). `Twin` is the real App and frame in windowless harness frames
// at the window's size: every click, drag and key goes to both, so the twin's widget record
// says where the next widget is, for the state the window is in. Nothing is hand-measured. Every wait is a bounded poll on something that can
// be seen from outside: a file, the window, the process's threads and CPU time in /proc.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "merrow-app/app.hpp"
#include "merrow-app/file_dialogs.hpp"
#include "merrow-app/settings_store.hpp"
#include "merrow-views/shell/app_frame.hpp"
#include "ui-harness/harness.hpp"

struct xcb_connection_t;

namespace merrow::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls `done` every `every` until it holds or `limit` passed; true when it held.
bool poll(const std::function<bool()>& done, std::chrono::milliseconds limit,
          std::chrono::milliseconds every = 50ms);

// Runs a shell command; its standard output, and its exit status in `status`.
std::string run_command(const std::string& command, int* status = nullptr);
std::vector<std::uint8_t> read_bytes(const fs::path& path);
// The display the ctest Xvfb fixture started (its state folder in UI_XVFB_STATE); none
// outside ctest.
std::optional<std::string> fixture_display();
// A file that is there and has kept its size for a moment (written atomically, but a
// rename can still be seen before the writer's process let go of it).
bool wait_for_file(const fs::path& path, std::chrono::milliseconds limit);

// ---- the real window ----

struct ProgramOptions {
  std::vector<std::string> argv;  // argv[0] is the executable or script
  fs::path home;                  // HOME and the XDG folders below it
  std::string display;
  std::string bus_address;        // the session bus, where the stand-in file chooser answers
  fs::path alsa_config;           // appended to the system's alsa.conf
  fs::path log;                   // standard output and error
  std::vector<std::pair<std::string, std::string>> env;  // more variables
};

class Program {
 public:
  explicit Program(ProgramOptions options);
  ~Program();  // a process still running is killed
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // The exit status once it ended within `limit` (128 + signal when killed).
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  std::string log_text() const;

  // The window titled "Merrow" of this process, once mapped at 1440 x 900.
  bool wait_window(std::chrono::milliseconds limit);
  const std::string& window() const { return window_; }

  // User time plus system time in clock ticks: of the process, and of its threads named
  // `name` (as Linux keeps it: the first 15 bytes).
  std::uint64_t cpu_ticks() const;
  std::uint64_t thread_ticks(std::string_view name) const;
  // Whether a job thread ("pitch-...") or the companion's discovery worked since the last
  // call. By CPU time, not by presence: the threads of a pool a job started keep its name
  // and live on idle.
  bool job_running();
  // No job thread for `quiet` on end, within `limit`.
  bool wait_jobs_idle(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);

  // A digest of the window's pixels (0 when they cannot be read, as once it is gone).
  std::uint64_t image_digest();
  // The window's 1440 x 900 pixels as the server holds them (32 bits each; empty when they
  // cannot be read).
  std::vector<std::uint8_t> image();
  // The pixels stayed the same for a moment (bounded by `limit`; false when they did not).
  bool wait_image_still(std::chrono::milliseconds limit, std::chrono::milliseconds quiet = 500ms);

  // Input through the X server, at window positions in points (the window is not scaled).
  // Each waits for the window to show its effect (its pixels change), and false when they
  // did not within the limit: the next input would otherwise reach a frame that never saw
  // this one.
  void move(ui_core::Vec2 at);
  void move_off();  // the pointer off the window
  bool click(ui_core::Vec2 at);
  bool drag(ui_core::Vec2 from, ui_core::Vec2 to, int steps);
  bool keys(const std::string& xdotool_keys);  // "ctrl+z", "space", ...
  // Text typed key by key (ASCII letters, digits and spaces), as a desktop's input sends it.
  bool type(const std::string& text);

 private:
  void xdotool(const std::string& args);
  bool changed_from(std::uint64_t before, std::chrono::milliseconds limit = 20s);
  // The window's pixels, valid until the next call (empty when they cannot be read).
  std::span<const std::uint8_t> pixels();
  void attach_shared_memory();

  ProgramOptions options_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string window_;
  std::map<std::string, std::uint64_t> job_ticks_;  // by thread id
  ::xcb_connection_t* x_ = nullptr;
  // The pixels come through a shared memory segment where the server offers one: a plain
  // GetImage copies 5 MB through the socket and costs over ten times the CPU time, and the
  // waits for a still window take many looks.
  bool shm_tried_ = false;
  std::uint32_t shm_segment_ = 0;
  std::uint8_t* shm_ = nullptr;
  std::vector<std::uint8_t> reply_pixels_;  // without the segment
};

// ---- the headless twin ----

// Answers the App's file dialogs from a queue (an empty queue cancels), recording the requests.
class QueuedDialogs final : public FileDialogs {
 public:
  DialogAnswer run(const portal_core::FileDialogRequest& request) override;
  std::deque<std::optional<fs::path>> answers;
  std::vector<portal_core::FileDialogRequest> asked;
};

struct TwinOptions {
  fs::path dir;                            // its own demo, presets and recordings folders
  std::optional<fs::path> file;            // as on the command line
  std::optional<fs::path> settings;        // a copy of the window's settings.json, read only
  // The program whose probe children look for the companion, as the window's own do.
  std::optional<fs::path> probe_program;
  // The companion bundle the window's installation holds (the twin runs from elsewhere);
  // none: where the test program's own installation would have it.
  std::optional<fs::path> companion;
};

class Twin {
 public:
  explicit Twin(TwinOptions options);
  ~Twin();
  Twin(const Twin&) = delete;
  Twin& operator=(const Twin&) = delete;

  App& app() { return *app_; }
  ui_harness::Harness& harness() { return harness_; }
  QueuedDialogs& dialogs() { return dialogs_; }

  const ui_core::FrameOutput& frame();
  // Frames (on the real clock) until `done` holds, at most `limit`.
  bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
  // Frames until no job runs, the companion's discovery ended and the status is Ready.
  bool settle(std::chrono::milliseconds limit);

  // A widget of the last frame by exact label (the first of several), or by id.
  const ui_core::WidgetRecord* widget(std::string_view label) const;
  const ui_core::WidgetRecord* widget(ui_core::Id id) const;
  std::string labels() const;  // every label of the last frame, for failure messages

  // Where the `index`-th note (in time order) is drawn and the height of a pitch row.
  struct NoteSpot {
    ui_core::Vec2 centre;
    float row_height = 0.0f;
    std::uint64_t id = 0;
  };
  std::optional<NoteSpot> note_spot(std::size_t index);
  std::optional<std::uint64_t> hovered_note() const { return app_->workspace.hovered_note; }

  void move(ui_core::Vec2 at);
  void click(ui_core::Vec2 at);
  void drag(ui_core::Vec2 from, ui_core::Vec2 to, int steps);
  void key(ui_core::Key key, ui_core::Modifiers mods = {});
  // Each character as the window's shell delivers it: its key's press, its text, its release.
  void type(const std::string& text);

  // The window manager's close request, once (the title bar's close button asks for it).
  void request_close() { close_requested_ = true; }

  void on_exit();

 private:
  ui_harness::Harness harness_{ui_core::ContextOptions{}};
  std::unique_ptr<SettingsStore> store_;
  std::unique_ptr<App> app_;
  std::unique_ptr<merrow_views::AppFrame> frame_;
  QueuedDialogs dialogs_;
  bool close_requested_ = false;
  bool exited_ = false;
};

// ---- both ----

// Each step done on the twin and on the window alike.
class Driver {
 public:
  Driver(Twin& twin, Program& window) : twin_(twin), window_(window) {}

  // The centre of the labelled widget in the twin's last frame; fails the test when missing.
  std::optional<ui_core::Vec2> centre_of(std::string_view label);
  std::optional<ui_core::Vec2> centre_of(ui_core::Id id);

  // Each reports a failure when the window showed no effect.
  bool click(std::string_view label);
  bool click(ui_core::Vec2 at);
  bool drag(ui_core::Vec2 from, ui_core::Vec2 to, int steps);
  bool key(ui_core::Key key, ui_core::Modifiers mods, const std::string& xdotool_keys);
  bool type(const std::string& text);
  // A menu of the menu bar, then one of its rows.
  bool menu(std::string_view menu, std::string_view row);
  // The title bar's close button: the twin gets the close request the window's shell makes of it.
  bool close_window();

 private:
  Twin& twin_;
  Program& window_;
};

// ---- outputs ----

// Interleaved float samples of a 24-bit or float WAV file (none when it is neither).
struct WavSamples {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::vector<float> samples;
};
std::optional<WavSamples> read_wav(const fs::path& path);

// The best normalised correlation of `played` (mono) against any offset of `reference`
// (mono), and that offset in frames.
struct Match {
  double correlation = 0.0;
  std::size_t offset = 0;
};
Match best_match(const std::vector<float>& played, const std::vector<float>& reference);

// ---- steps both tests take ----

// The bundle the build tree holds beside bin/merrow, which the window started from there
// finds: the twin loads the same one.
fs::path built_companion();
// The window's process settled: no job thread and (almost) no CPU for `quiet` on end.
bool wait_settled(Program& p, std::chrono::milliseconds quiet, std::chrono::milliseconds limit);
// The start screen's own Close button (the title bar's comes first in the record).
std::optional<ui_core::Vec2> start_screen_close(Twin& twin);
// Closes the start screen when the window shows it.
void leave_start_screen(Twin& twin, Driver& drive);

}  // namespace merrow::e2e
