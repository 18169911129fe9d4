// Desktop shell frame benchmark, headless, one thread.
//
// A steady frame of the window's chrome (title bar with the workspace menus and the window
// controls, status bar, toast) against the same kit pieces drawn alone in the same process
// (window_controls_ui, workspace_menu_bar, status_bar_frame_ui and a toast row of a dot, a
// text and an icon button): two ui-core contexts, frames of the two alternating, median of 5
// runs of 300 frames after a warm-up. Also counts the allocations of steady frames after the
// third (operator new and malloc, through the allocation guard's counting section).
// Last line: "shell frame / kit pieces alone: R".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "bench_clock.hpp"
#include "font-core/install_fonts.hpp"
#include "merrow-app/workspace_state.hpp"
#include "merrow-views/shell/root_layout.hpp"
#include "ui-core/context.hpp"
#include "ui-core/painter.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/hosted/window_controls.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-kit/widgets/buttons.hpp"
#include "velt-kit/widgets/containers.hpp"
#include "velt-kit/widgets/menu_bar.hpp"

namespace {

using namespace ui_core;
namespace me = merrow_engine;

constexpr int kRuns = 5;
constexpr int kFramesPerRun = 300;
constexpr int kWarmup = 60;
const Rect kScreen{{0, 0}, {1440, 900}};

struct Scene {
  std::shared_ptr<me::Project> project = std::make_shared<me::Project>();
  me::ContourRender contour;
  merrow::Notice notice{"Analyzed Starlight Vocal Take \u00B7 17 notes \u00B7 Auto-Key: B Minor (62%)",
                        merrow::NoticeKind::Success, {}};
  merrow_views::ViewContext view;
  merrow_views::ViewState state = merrow::workspace_defaults();
  Scene() {
    project->name = "Starlight Vocal Take";
    project->render.sample_rate = 44100;
    contour.notes.resize(17);
    contour.key.best = me::ContourKeyCandidate{11, harmony_core::KeyMode::Minor, 1.0f};
    contour.key.confidence = 0.62f;
    view.project.project = project;
    view.contour = &contour;
    view.notice = &notice;
    view.notice_age = 1.0f;
    state.start_screen = false;
  }
};

void install(Context& ctx) {
  velt_kit::Theme theme = velt_kit::theme_dark_defaults();
  theme.reduced_motion = true;
  velt_kit::install_theme(theme, ctx);
}

struct Shell {
  Scene scene;
  merrow_views::Actions actions;
  void operator()(Context& ctx) {
    install(ctx);
    actions.clear();
    (void)merrow_views::show_titlebar(ctx, scene.view, scene.state, actions);
    merrow_views::show_status_bar(ctx, scene.view, scene.state);
    merrow_views::show_floating_toast(ctx, scene.view, scene.state, actions);
  }
};

struct Pieces {
  velt_kit::WorkspaceMenuState menus;
  std::string info = "SwiftF0 \u00B7 44.1 kHz \u00B7 17 notes \u00B7 100%";
  std::string message = "Chromatic \u00B7 Detected Key: B Minor (62%)";
  std::string toast = "Analyzed Starlight Vocal Take \u00B7 17 notes \u00B7 Auto-Key: B Minor (62%)";
  Pieces() {
    menus.catalog = velt_kit::Catalog{velt_kit::workspace_menu_texts(), {}, 0};
    menus.ready = true;
  }
  void operator()(Context& ctx) {
    install(ctx);
    const velt_kit::TitlebarPalette palette = velt_kit::titlebar_palette(ctx);
    Region bar(ctx, Id::global("bar"), Rect{{200, 9}, {1300, 35}}, Layout::left_to_right());
    velt_kit::themed_menu_bar(bar, [&](Region& b) { (void)velt_kit::workspace_menu_bar(b, menus); });
    Region controls(ctx, Id::global("controls"), Rect{{1373, 9}, {1428, 35}}, Layout::left_to_right());
    (void)velt_kit::window_controls_ui(controls, palette, false, true, velt_kit::window_action_labels(velt_kit::Language::en));
    velt_kit::StatusBar status;
    status.id = Id::global("status");
    status.title = info;
    status.detail = message;
    Region whole(ctx, Id::global("status-panel"), kScreen);
    (void)velt_kit::status_bar_frame_ui(status, whole);
    const LayerId layer{Order::foreground, Id::global("toast")};
    Painter painter(ctx, layer, kScreen);
    const Rect frame{{288, 660}, {808, 699}};
    painter.rect_filled(frame, Radii::same(10), Color::opaque(22, 25, 34));
    Region row(ctx, Id::global("toast-row"), Rect{{300, 668}, {800, 690}}, Layout::left_to_right(), layer);
    const Rect dot = row.allocate({8, 18});
    painter.circle_filled(dot.center(), 4, Color::opaque(52, 211, 153));
    const auto text = velt_kit::layout_elided(ctx, toast, FontId{12.5f}, 440);
    const Rect cell = row.allocate({440, 18});
    velt_kit::paint_laid_out_text(painter, text.text, cell.min, Color::opaque(230, 230, 230));
    (void)velt_kit::icon_button_ui(velt_kit::IconButton{"Close", 76, std::nullopt, velt_kit::ButtonKind::Ghost,
                                                        velt_kit::ControlSize::Small, false},
                                   row);
  }
};

template <class Fn>
double timed(Context& ctx, double& t, Fn& ui) {
  FrameInput in;
  in.time = (t += 1.0 / 60.0);
  in.screen = kScreen;
  const auto t0 = std::chrono::steady_clock::now();
  FrameOutput out = ctx.run_frame(in, ui);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ctx.recycle(std::move(out));
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  std::printf("shell_frame_bench: threads 1, %d runs of %d frames each, alternating, 1440 x 900\n", kRuns,
              kFramesPerRun);
  Context shell_ctx;
  Context pieces_ctx;
  for (Context* ctx : {&shell_ctx, &pieces_ctx}) (void)font_core::install_fonts(*ctx);
  Shell shell;
  Pieces pieces;
  double ts = 0, tp = 0;
  for (int i = 0; i < kWarmup; ++i) {
    timed(shell_ctx, ts, shell);
    timed(pieces_ctx, tp, pieces);
  }

  std::uint64_t steady_allocations = 0;
  {
    const std::uint64_t before = alloc_guard::audio_section_violations();
    {
      const alloc_guard::AudioSection counting;
      for (int i = 0; i < 10; ++i) timed(shell_ctx, ts, shell);
    }
    steady_allocations = alloc_guard::audio_section_violations() - before;
  }

  std::vector<double> shell_runs, pieces_runs;
  for (int r = 0; r < kRuns; ++r) {
    std::vector<double> a, b;
    for (int i = 0; i < kFramesPerRun; ++i) {
      if (i % 2 == 0) {
        a.push_back(timed(shell_ctx, ts, shell));
        b.push_back(timed(pieces_ctx, tp, pieces));
      } else {
        b.push_back(timed(pieces_ctx, tp, pieces));
        a.push_back(timed(shell_ctx, ts, shell));
      }
    }
    shell_runs.push_back(median(a));
    pieces_runs.push_back(median(b));
  }
  const double ms = median(shell_runs), mp = median(pieces_runs);
  std::printf("shell frame (title bar, menus, status bar, toast): median %8.2f us\n", ms * 1e6);
  std::printf("kit pieces alone:                                  median %8.2f us\n", mp * 1e6);
  std::printf("allocations and frees in 10 steady shell frames: %llu\n",
              static_cast<unsigned long long>(steady_allocations));
  std::printf("peak RSS: %.1f MiB\n", bench::peak_rss_mib());
  std::printf("shell frame / kit pieces alone: %.3f\n", ms / mp);
  return 0;
}
