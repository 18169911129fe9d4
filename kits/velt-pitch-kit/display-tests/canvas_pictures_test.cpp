// Runs under a CTest Xvfb fixture (Mesa's software GL): the pitch canvas and its lane plot in
// a 640 x 400 window, drawn by the shell's GL3 renderer, match their committed PNGs in both
// themes. Three scenes: a take at row height 22 (C major, spectral backdrop, loop band,
// playhead, a hovered row), a zoomed take at row height 44 (D major, the formant lane), and
// the empty canvas with its hint. UI_PICTURES_UPDATE=1 writes the pictures instead (look at
// them before committing).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "font-core/install_fonts.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-pitch-kit/canvas/lane_plot.hpp"
#include "velt-pitch-kit/canvas/pitch_canvas.hpp"
#include "display_pictures.hpp"
#include "kit_pictures.hpp"

namespace canvas_pictures_test {
namespace canvas_pictures {

constexpr int kWidth = 640, kHeight = 400;
constexpr float kCanvasHeight = 268.0f;  // the lane plot takes the 132 points below, the desktop's least

velt_pitch_kit::NoteBlob note(velt_pitch_kit::BlobKey id, double start, double end, float pitch,
                              float gain, float formant) {
  velt_pitch_kit::NoteBlob n;
  n.id = id;
  n.start = start;
  n.end = end;
  n.pitch = pitch;
  n.detected_pitch = pitch;
  n.gain = gain;
  n.formant = formant;
  return n;
}

// A short phrase over 10 s: notes around E4, one gap, gains and formants of both signs.
std::vector<velt_pitch_kit::NoteBlob> phrase() {
  return {note(1, 0.4, 1.3, 60, -3, 0.5f),   note(2, 1.4, 2.2, 62, 0, -1.0f), note(3, 2.3, 3.6, 64, 4.5f, 2.0f),
          note(4, 3.7, 4.4, 65, -8, -2.5f),  note(5, 4.6, 5.8, 67, 2, 0.0f),   note(6, 6.6, 7.4, 64, -14, 1.5f),
          note(7, 7.5, 8.3, 62, 6, -0.5f),   note(8, 8.4, 9.6, 60, -1, 3.0f)};
}

// A sung line's spectrogram: 180 frames of 256 bins from 60 to 2000 Hz, four harmonics of a
// fundamental that follows the phrase with a 5.5 Hz vibrato, silent in the gap.
struct Spectrogram {
  static constexpr std::uint64_t kFrames = 180, kBins = 256;
  static constexpr float kLow = 60.0f, kHigh = 2000.0f;
  std::vector<float> mags = std::vector<float>(kFrames * kBins, 0.0f);

  explicit Spectrogram(const std::vector<velt_pitch_kit::NoteBlob>& notes) {
    for (std::uint64_t f = 0; f < kFrames; ++f) {
      const double t = (static_cast<double>(f) + 0.5) * 10.0 / kFrames;
      for (const velt_pitch_kit::NoteBlob& n : notes) {
        if (t < n.start || t > n.end) continue;
        const double midi = n.pitch + 0.3 * std::sin(2.0 * std::numbers::pi * 5.5 * t);
        const double f0 = 440.0 * std::exp2((midi - 69.0) / 12.0);
        for (int h = 1; h <= 4; ++h) {
          const double bin = (f0 * h - kLow) / (kHigh - kLow) * static_cast<double>(kBins - 1);
          const auto b = static_cast<std::uint64_t>(std::lround(bin));
          if (b >= kBins) continue;
          mags[f * kBins + b] = 1.0f / static_cast<float>(h);
        }
      }
    }
  }
  velt_pitch_kit::CanvasSpectrum spectrum() const {
    return {mags, 0.0, 10.0, kFrames, kBins, kLow, kHigh};
  }
};

struct Scene {
  std::vector<velt_pitch_kit::NoteBlob> notes;
  double total = 10.0;
  const velt_pitch_kit::CanvasSpectrum* spectrum = nullptr;
  std::optional<velt_pitch_kit::TimeRange> loop;
  velt_pitch_kit::ScaleMask scale = velt_pitch_kit::chromatic_scale_mask();
  double playhead = 0.0;
  velt_pitch_kit::LaneKind lane = velt_pitch_kit::LaneKind::Gain;
  velt_pitch_kit::Selection selection;
};

velt_pitch_kit::ScaleMask major_scale(std::uint8_t tonic) {
  velt_pitch_kit::ScaleMask m;
  for (int step : {0, 2, 4, 5, 7, 9, 11}) m.allowed[static_cast<std::size_t>((tonic + step) % 12)] = true;
  m.tonic = tonic;
  return m;
}

// Runs the canvas over the top 268 points and the lane plot below, as the editor lays them.
struct CanvasPicture {
  kit_pictures::Canvas canvas;
  velt_kit::Theme theme;
  velt_pitch_kit::CanvasView view = velt_pitch_kit::canvas_view_new();
  Scene scene;

  CanvasPicture(bool dark, const char* title)
      : canvas(kWidth, kHeight, kit_pictures::open_shell(title, kWidth, kHeight), ui_core::Color{}),
        theme(dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults()) {
    theme.reduced_motion = true;
    canvas.clear = theme.background;
  }

  std::vector<std::uint8_t> frame() {
    return canvas.frame([&](ui_core::Context& ctx) {
      velt_kit::install_theme(theme, ctx);
      ui_core::Region top(ctx, ui_core::Id::global("canvas-root"),
                          ui_core::Rect{{0, 0}, {kWidth, kCanvasHeight}});
      velt_pitch_kit::CanvasFrame f = canvas_frame_playhead(
          canvas_frame_new("merrow-canvas", scene.notes, scene.total), scene.playhead);
      f.grid_extra = scene.spectrum;
      f.loop_range = scene.loop;
      f.scale_mask = scene.scale;
      f.selection = &scene.selection;
      f.lane_override = scene.lane;
      const velt_pitch_kit::CanvasOutput out = pitch_canvas_ui(top, f, view);

      ui_core::Region bottom(ctx, ui_core::Id::global("lane-root"),
                             ui_core::Rect{{0, kCanvasHeight}, {kWidth, kHeight}});
      velt_pitch_kit::LanePlot plot =
          velt_pitch_kit::lane_plot_playhead(velt_pitch_kit::LanePlot{}, scene.playhead);
      plot.id = ui_core::Id::global("merrow-expression-lane");
      plot.window_start = out.visible_start;
      plot.window_length = out.visible_end - out.visible_start;
      plot.notes = scene.notes;
      plot.selection = &scene.selection;
      plot.active_lane = view.active_lane;
      velt_pitch_kit::lane_plot_ui(bottom, plot);
    });
  }
};

const char* theme_name(bool dark) { return dark ? "dark" : "light"; }

class CanvasPictures : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!display_pictures::use_fixture_display())
      GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  }
};

// Row height 22, zoom 1 over 10 s: C-major rows with the tonic tint, the harmonics of the
// backdrop, the loop band 2..4.5 s in ruler and plot, the playhead in note 3 (its row marked
// in the key column) and the pointer on the plot lighting a row; the gain lane below with two
// notes selected.
TEST_P(CanvasPictures, TakeAtRowHeight22) {
  const bool dark = GetParam();
  CanvasPicture pic(dark, "pitch canvas");
  ASSERT_TRUE(pic.canvas.shell);
  font_core::install_fonts(pic.canvas.harness.context());
  pic.scene.notes = phrase();
  const Spectrogram spectrogram(pic.scene.notes);
  const velt_pitch_kit::CanvasSpectrum spectrum = spectrogram.spectrum();
  pic.scene.spectrum = &spectrum;
  pic.scene.loop = velt_pitch_kit::TimeRange{2.0, 4.5};
  pic.scene.scale = major_scale(0);
  pic.scene.playhead = 3.2;
  pic.scene.selection = {3, 4};
  pic.view.row_height = 22.0f;
  pic.view.pending_centre_pitch = 64.0f;
  pic.frame();
  pic.canvas.harness.move_to({452, 163});  // over E-flat 4, a black key outside the scale
  pic.frame();
  const std::vector<std::uint8_t> picture = pic.frame();
  kit_pictures::check_picture(std::string("canvas-rows22-") + theme_name(dark) + ".png", picture, kWidth, kHeight);
}

// Row height 44, zoom 2.5 from 2 s: every white key labelled, D-major rows, the loop band cut
// by the window's left edge, a hovered white key, the thumbs of both bars away from their
// ends, the formant lane.
TEST_P(CanvasPictures, ZoomedTakeAtRowHeight44) {
  const bool dark = GetParam();
  CanvasPicture pic(dark, "pitch canvas");
  ASSERT_TRUE(pic.canvas.shell);
  font_core::install_fonts(pic.canvas.harness.context());
  pic.scene.notes = phrase();
  const Spectrogram spectrogram(pic.scene.notes);
  const velt_pitch_kit::CanvasSpectrum spectrum = spectrogram.spectrum();
  pic.scene.spectrum = &spectrum;
  pic.scene.loop = velt_pitch_kit::TimeRange{1.5, 3.0};
  pic.scene.scale = major_scale(2);
  pic.scene.playhead = 5.1;
  pic.scene.lane = velt_pitch_kit::LaneKind::Formant;
  pic.scene.selection = {5};
  pic.view.zoom = 2.5;
  pic.view.offset = 2.0;
  pic.view.row_height = 44.0f;
  pic.view.pending_centre_pitch = 64.0f;
  pic.frame();
  pic.canvas.harness.move_to({300, 96});  // over F4, a white key outside the scale
  pic.frame();
  const std::vector<std::uint8_t> picture = pic.frame();
  kit_pictures::check_picture(std::string("canvas-rows44-") + theme_name(dark) + ".png", picture, kWidth, kHeight);
}

// No take: the hint centred on the plot, the chromatic rows at the default height from the
// top, the shortest window (0.5 s, labels in hundredths, the last one before its tick), an
// empty lane plot.
TEST_P(CanvasPictures, EmptyCanvas) {
  const bool dark = GetParam();
  CanvasPicture pic(dark, "pitch canvas");
  ASSERT_TRUE(pic.canvas.shell);
  font_core::install_fonts(pic.canvas.harness.context());
  pic.scene.total = 0.0;
  pic.frame();
  const std::vector<std::uint8_t> picture = pic.frame();
  kit_pictures::check_picture(std::string("canvas-empty-") + theme_name(dark) + ".png", picture, kWidth, kHeight);
}

INSTANTIATE_TEST_SUITE_P(Themes, CanvasPictures, ::testing::Values(true, false),
                         [](const auto& param_info) { return std::string(theme_name(param_info.param)); });

}  // namespace canvas_pictures
}  // namespace canvas_pictures_test
