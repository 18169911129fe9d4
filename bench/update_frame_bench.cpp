// Update controller frame benchmark, headless, one thread.
//
// The controller runs in every frame of the desktop program, so its cost with the dialog
// closed is measured against the same frame without it: two ui-core contexts draw a fixed
// page of 50 kit widgets (20 buttons, 10 switches, 10 progress bars, 10 tone labels), one of
// them followed by update_controller, frames of the two alternating, 10,000 each after a
// warm-up. Preferences live in a scratch home; the last check is recent, so the controller
// only asks for its delayed repaint and starts no job.
// Prints the median wall time per frame of each, the frame time with the dialog open in
// Downloading beside them, and last R = median with / median without.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "font-core/install_fonts.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "ui-core/context.hpp"
#include "ui-core/region.hpp"
#include "update-core/update_prefs.hpp"
#include "update-kit/update_controller.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/containers.hpp"
#include "bench_clock.hpp"

namespace {

constexpr int kFrames = 10'000;
constexpr int kWarmup = 300;
constexpr int kDialogFrames = 2'000;
const ui_core::Rect kScreen{{0, 0}, {1440, 900}};

struct Page {
  bool switches[10] = {true, false, true, false, true, false, true, false, true, false};
  void operator()(ui_core::Context& ctx) {
    velt_kit::Theme theme = velt_kit::theme_dark_defaults();
    theme.reduced_motion = true;
    velt_kit::install_theme(theme, ctx);
    ui_core::Region root(ctx, ui_core::Id::global("page"), kScreen, ui_core::Layout::wrapping());
    for (int i = 0; i < 20; ++i)
      velt_kit::button_ui(
          i % 4 == 0 ? velt_kit::button_primary("Render") : velt_kit::button_secondary("Analyse"),
          root);
    for (int i = 0; i < 10; ++i)
      velt_kit::toggle_ui(
          velt_kit::Toggle{"Snap", &switches[i], velt_kit::ControlSize::Default, false}, root);
    for (int i = 0; i < 10; ++i) {
      ui_core::Region cell =
          root.child(ui_core::Layout::top_down(),
                     ui_core::Rect{root.cursor(), root.cursor() + ui_core::Vec2{160, 30}},
                     ui_core::Id::global("bar").child(i));
      velt_kit::progress_bar_ui(velt_kit::progress_bar("p", 0.1f * static_cast<float>(i)), cell);
      root.allocate_rect(cell.used_rect());
    }
    for (int i = 0; i < 10; ++i)
      velt_kit::tone_label_ui(root, "v0.1.0", static_cast<velt_kit::Tone>(i % 5));
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class Fn>
double timed(ui_core::Context& ctx, double& t, Fn&& ui) {
  ui_core::FrameInput in;
  in.time = (t += 1.0 / 60.0);
  in.screen = kScreen;
  const auto t0 = std::chrono::steady_clock::now();
  (void)ctx.run_frame(in, ui);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void set_env(const char* name, const std::filesystem::path& value) { ::setenv(name, value.c_str(), 1); }

}  // namespace

int main() {
  std::printf("update_frame_bench: threads 1 (the calling thread; the controller starts no job here), "
              "%d frames each, 50 kit widgets a frame\n", kFrames);
  scratch_dir::ScratchDir home("update-frame-bench");
  std::filesystem::create_directories(home / "config" / "ostrel-software" / "merrow");
  set_env("HOME", home.path());
  set_env("XDG_CONFIG_HOME", home / "config");
  set_env("XDG_CACHE_HOME", home / "cache");
  std::ofstream(home / "config" / "ostrel-software" / "merrow" / "updates.json")
      << update_core::encode_prefs({true, update_core::unix_now_seconds(), std::nullopt});

  ui_core::Context without;
  ui_core::Context with;
  ui_core::Context open;
  for (ui_core::Context* ctx : {&without, &with, &open}) {
    const font_core::InstalledFonts fonts = font_core::install_fonts(*ctx);
    velt_kit::use_font_families(*ctx, fonts.button, fonts.emphasis);
  }
  Page page_a, page_b, page_c;
  const update_kit::UpdateControllerSetup setup;
  auto plain = [&](ui_core::Context& ctx) { page_a(ctx); };
  auto controlled = [&](ui_core::Context& ctx) {
    page_b(ctx);
    update_kit::update_controller(ctx, "merrow", "0.1.0", setup);
  };
  auto downloading = [&](ui_core::Context& ctx) {
    page_c(ctx);
    update_kit::update_controller(ctx, "merrow", "0.1.0", setup);
  };

  double ta = 0, tb = 0, tc = 0;
  for (int i = 0; i < kWarmup; ++i) {
    timed(without, ta, plain);
    timed(with, tb, controlled);
  }
  const auto state = update_kit::update_state_of(with);
  {
    std::lock_guard lock(state->mutex);
    if (state->dialog_open || !std::holds_alternative<update_core::PhaseIdle>(state->phase)) {
      std::printf("the controller is not idle with its dialog closed; the run does not measure the frame it should\n");
      return 1;
    }
  }

  std::vector<double> a, b;
  a.reserve(kFrames);
  b.reserve(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    // Alternate which goes first, so neither always finds the caches the other left.
    if (i % 2 == 0) {
      a.push_back(timed(without, ta, plain));
      b.push_back(timed(with, tb, controlled));
    } else {
      b.push_back(timed(with, tb, controlled));
      a.push_back(timed(without, ta, plain));
    }
  }

  // The dialog open in Downloading (no job runs: the phase is set as a download publishes it).
  timed(open, tc, downloading);
  const auto open_state = update_kit::update_state_of(open);
  {
    std::lock_guard lock(open_state->mutex);
    open_state->phase = update_core::PhaseDownloading{31'000'000, 86'431'232};
    open_state->dialog_open = true;
  }
  std::vector<double> c;
  for (int i = 0; i < kWarmup; ++i) timed(open, tc, downloading);
  for (int i = 0; i < kDialogFrames; ++i) c.push_back(timed(open, tc, downloading));

  const double ma = median(a), mb = median(b), mc = median(c);
  std::printf("page of 50 kit widgets:              median %8.2f us per frame\n", ma * 1e6);
  std::printf("the same with the controller (closed): median %8.2f us per frame (+%.3f us)\n", mb * 1e6, (mb - ma) * 1e6);
  std::printf("the same with the dialog open, Downloading: median %8.2f us per frame\n", mc * 1e6);
  std::printf("peak RSS: %.1f MiB\n", bench::peak_rss_mib());
  std::printf("update controller frame overhead: %.3f\n", mb / ma);
  return 0;
}
