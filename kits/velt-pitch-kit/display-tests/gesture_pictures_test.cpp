// Runs under a CTest Xvfb fixture (Mesa's software GL): the canvas in the middle of its
// gestures, 640 x 400, drawn by the shell's GL3 renderer, matches the committed PNGs in both
// themes: a pitch drag with its target guide and readout, a retime snapped to the next note
// with handles and join mark, a pencil stroke, and a marquee. The input is scripted through
// the harness, so each picture is what a user sees mid-drag. UI_PICTURES_UPDATE=1 writes the
// pictures instead (look at them before committing).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "font-core/install_fonts.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-pitch-kit/canvas/pitch_canvas.hpp"
#include "display_pictures.hpp"
#include "kit_pictures.hpp"

namespace gesture_pictures_test {
namespace gesture_pictures {

constexpr int kWidth = 640, kHeight = 400;

// Twenty notes over 10 s, a stepwise line around E4 with a few gaps and touching pairs.
std::vector<velt_pitch_kit::NoteBlob> line_of_twenty() {
  static constexpr float kPitches[20] = {62, 64, 65, 67, 65, 64, 62, 60, 62, 64, 67, 69, 67, 65, 64, 62, 64, 65, 64, 62};
  std::vector<velt_pitch_kit::NoteBlob> notes;
  for (std::size_t i = 0; i < 20; ++i) {
    velt_pitch_kit::NoteBlob n;
    n.id = i + 1;
    n.start = 0.5 * static_cast<double>(i) + 0.02;
    n.end = n.start + (i % 3 == 2 ? 0.3 : 0.48);
    n.pitch = n.detected_pitch = kPitches[i];
    n.weight = 0.6f + 0.4f * static_cast<float>((i * 3) % 4) / 3.0f;
    n.levels = {0.4f, 0.9f, 1.0f, 0.8f, 0.5f};
    notes.push_back(n);
  }
  return notes;
}

// The target contour: each note's pitch with a light vibrato, unvoiced between notes.
std::vector<velt_pitch_kit::ContourPoint> contour_of(
    const std::vector<velt_pitch_kit::NoteBlob>& notes) {
  std::vector<velt_pitch_kit::ContourPoint> out;
  for (double t = 0.0; t < 10.0; t += 0.01) {
    velt_pitch_kit::ContourPoint p{0, 0.0f, t, 0};
    for (const velt_pitch_kit::NoteBlob& n : notes)
      if (t >= n.start && t <= n.end) {
        p.voiced = 1;
        p.pitch = n.pitch + 0.2f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 5.5 * t));
      }
    out.push_back(p);
  }
  return out;
}

struct GesturePicture {
  kit_pictures::Canvas canvas;
  velt_kit::Theme theme;
  velt_pitch_kit::CanvasView view = velt_pitch_kit::canvas_view_new();
  std::vector<velt_pitch_kit::NoteBlob> notes = line_of_twenty();
  std::vector<velt_pitch_kit::ContourPoint> contour = contour_of(notes);
  velt_pitch_kit::Selection selection;

  explicit GesturePicture(bool dark)
      : canvas(kWidth, kHeight, kit_pictures::open_shell("pitch canvas gestures", kWidth, kHeight), ui_core::Color{}),
        theme(dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults()) {
    theme.reduced_motion = true;
    canvas.clear = theme.background;
    view.row_height = 22.0f;
    view.auto_fitted = true;
    view.pending_centre_pitch = 64.5f;
  }

  std::vector<std::uint8_t> frame() {
    return canvas.frame([&](ui_core::Context& ctx) {
      velt_kit::install_theme(theme, ctx);
      ui_core::Region root(ctx, ui_core::Id::global("canvas-root"),
                           ui_core::Rect{{0, 0}, {kWidth, kHeight}});
      velt_pitch_kit::CanvasFrame f =
          canvas_frame_playhead(canvas_frame_new("merrow-canvas", notes, 10.0), 7.3);
      f.contour_a = contour;
      f.contour_b = contour;
      f.selection = &selection;
      velt_pitch_kit::pitch_canvas_ui(root, f, view);
    });
  }
  // Time t at pitch p on screen (the window on the 549-point plot from x 64).
  ui_core::Vec2 at(double t, float p) const {
    const velt_pitch_kit::VisibleWindow w = visible_window(view, 10.0);
    return {static_cast<float>(64.0 + (t - w.start) / w.duration * 549.0),
            26.0f - view.scroll_y + (96.0f - p + 0.5f) * view.row_height};
  }
  void press(ui_core::Vec2 p, ui_core::Modifiers m = {}) {
    canvas.harness.move_to(p).event(
        ui_core::PointerButtonEvent{p, ui_core::PointerButton::Primary, true, m});
    frame();
  }
  void move(ui_core::Vec2 p) {
    canvas.harness.move_to(p);
    frame();
  }
};

const char* theme_name(bool dark) { return dark ? "dark" : "light"; }

class GesturePictures : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!display_pictures::use_fixture_display())
      GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  }
};

void check(GesturePicture& pic, const char* name, bool dark) {
  const std::vector<std::uint8_t> picture = pic.frame();
  kit_pictures::check_picture(std::string("gesture-") + name + "-" + theme_name(dark) + ".png", picture, kWidth, kHeight);
}

// Note 10 (E4, 4.52..5.0 s) dragged two rows up with notes 10 and 11 selected: both land on
// F♯4 and A4, the guide marks the grabbed note's row, the bubble reads the target.
TEST_P(GesturePictures, PitchDrag) {
  const bool dark = GetParam();
  GesturePicture pic(dark);
  ASSERT_TRUE(pic.canvas.shell);
  font_core::install_fonts(pic.canvas.harness.context());
  pic.selection = {10, 11};
  pic.frame();
  const ui_core::Vec2 p = pic.at(4.75, 64.0f);
  pic.press(p);
  pic.move({p.x + 3.0f, p.y - 22.0f});
  pic.move({p.x + 4.0f, p.y - 44.0f});
  check(pic, "pitch-drag", dark);
}

// Zoomed to 0..4 s, the retime tool on note 3's end (F4, 1.02..1.32 s) pulled to 8 points
// short of note 4 at 1.52 s: it snaps there, with the handle at the end, the join mark and
// the readout.
TEST_P(GesturePictures, RetimeSnappedWithJoinMark) {
  const bool dark = GetParam();
  GesturePicture pic(dark);
  ASSERT_TRUE(pic.canvas.shell);
  font_core::install_fonts(pic.canvas.harness.context());
  pic.view.tool = 7;
  pic.view.zoom = 2.5;
  pic.frame();
  const ui_core::Vec2 end = pic.at(1.32, 65.0f);
  const float gap = pic.at(1.52, 65.0f).x - end.x;
  pic.press({end.x - 2.0f, end.y});
  pic.move({end.x + 6.0f, end.y});
  pic.move({end.x + gap - 8.0f, end.y + 1.0f});
  check(pic, "retime", dark);
}

// Zoomed to 2..6 s, the pencil over note 8 (C4, 3.52..4.0 s): a rising, bending stroke.
TEST_P(GesturePictures, PencilStroke) {
  const bool dark = GetParam();
  GesturePicture pic(dark);
  ASSERT_TRUE(pic.canvas.shell);
  font_core::install_fonts(pic.canvas.harness.context());
  pic.view.tool = 1;
  pic.view.zoom = 2.5;
  pic.view.offset = 2.0;
  pic.frame();
  const ui_core::Vec2 p = pic.at(3.56, 60.0f);
  pic.press(p);
  for (int i = 1; i <= 10; ++i) {
    const float k = static_cast<float>(i);
    pic.move({p.x + 6.0f * k, p.y - 3.0f * k + 6.0f * std::sin(0.8f * k)});
  }
  check(pic, "pencil", dark);
}

// A marquee from empty space over notes 5 to 7 while note 2 stays selected (shift adds).
TEST_P(GesturePictures, Marquee) {
  const bool dark = GetParam();
  GesturePicture pic(dark);
  ASSERT_TRUE(pic.canvas.shell);
  font_core::install_fonts(pic.canvas.harness.context());
  pic.selection = {2};
  pic.frame();
  const ui_core::Vec2 from = pic.at(1.9, 68.5f);
  pic.press(from, ui_core::Modifiers{.shift = true});
  pic.move({from.x + 40.0f, from.y + 60.0f});
  pic.move(pic.at(3.45, 59.0f));
  check(pic, "marquee", dark);
}

INSTANTIATE_TEST_SUITE_P(Themes, GesturePictures, ::testing::Values(true, false),
                         [](const auto& param_info) { return std::string(theme_name(param_info.param)); });

}  // namespace gesture_pictures
}  // namespace gesture_pictures_test
