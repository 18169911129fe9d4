// Runs under a CTest Xvfb fixture (Mesa's software GL): the canvas's notes, curves, markers
// and guide notes in a 640 x 400 window, drawn by the shell's GL3 renderer, match their
// committed PNGs in both themes: a take with a selection, a hovered note and the playhead in
// a note; the note context menu open; and a long zoomed-out take drawn at pixel resolution,
// which must match the same frame drawn at full detail. UI_PICTURES_UPDATE=1 writes the
// pictures instead (look at them before committing).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "font-core/install_fonts.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-pitch-kit/canvas/context_menu.hpp"
#include "velt-pitch-kit/canvas/pitch_canvas.hpp"
#include "display_pictures.hpp"
#include "kit_pictures.hpp"

namespace note_pictures_test {
namespace note_pictures {

constexpr int kWidth = 640, kHeight = 400;

// Twenty notes of a sung line over `total` seconds, with their level envelopes, gains and
// formants; notes 4 and 15 were moved off the pitch they were found at.
std::vector<velt_pitch_kit::NoteBlob> twenty_notes(double total, double length_share) {
  static constexpr float kPitches[20] = {60, 62, 64, 65, 67, 65, 64, 62, 64, 67, 69, 67, 65, 64, 62, 60, 62, 64, 62, 60};
  std::vector<velt_pitch_kit::NoteBlob> notes;
  const double slot = total / 20.0;
  for (std::size_t i = 0; i < 20; ++i) {
    velt_pitch_kit::NoteBlob n;
    n.id = i + 1;
    n.start = slot * static_cast<double>(i) + 0.05 * slot;
    n.end = n.start + slot * length_share * (i % 4 == 3 ? 0.6 : 1.0);
    n.pitch = n.detected_pitch = kPitches[i];
    n.weight = 0.55f + 0.45f * static_cast<float>((i * 7) % 5) / 4.0f;
    n.gain = i % 5 == 2 ? 3.5f : i % 5 == 4 ? -6.0f : 0.0f;
    n.formant = i % 6 == 1 ? 1.5f : 0.0f;
    n.levels = {0.35f, 0.8f, 1.0f, 0.85f, 0.6f, 0.4f};
    if (i == 4 || i == 15) n.pitch += 1.0f;
    if (i == 10) n.pitch += 0.18f;
    notes.push_back(n);
  }
  return notes;
}

// A sung contour at one point per `hop` seconds: each note's pitch with a 5.5 Hz vibrato of 30
// cents and a slow drift, unvoiced between notes. The target is pulled to the notes.
struct Contours {
  std::vector<velt_pitch_kit::ContourPoint> source, target;
  Contours(const std::vector<velt_pitch_kit::NoteBlob>& notes, double total, double hop) {
    for (double t = 0.0; t < total; t += hop) {
      velt_pitch_kit::ContourPoint p{0, 0.0f, t, 0};
      for (const velt_pitch_kit::NoteBlob& n : notes)
        if (t >= n.start && t <= n.end) {
          p.voiced = 1;
          const double vib = 0.3 * std::sin(2.0 * std::numbers::pi * 5.5 * t) * std::fmin((t - n.start) / 0.15, 1.0);
          p.pitch = static_cast<float>(n.detected_pitch + vib + 0.15 * std::sin(t * 0.7));
        }
      source.push_back(p);
      velt_pitch_kit::ContourPoint q = p;
      for (const velt_pitch_kit::NoteBlob& n : notes)
        if (p.voiced == 1 && t >= n.start && t <= n.end) q.pitch = n.pitch + (p.pitch - n.detected_pitch) * 0.35f;
      target.push_back(q);
    }
  }
};

struct NotePicture {
  kit_pictures::Canvas canvas;
  velt_kit::Theme theme;
  velt_pitch_kit::CanvasView view = velt_pitch_kit::canvas_view_new();
  std::vector<velt_pitch_kit::NoteBlob> notes;
  Contours contours;
  std::vector<velt_pitch_kit::CanvasWarpMarker> markers;
  std::vector<velt_pitch_kit::GuideNote> guide;
  velt_pitch_kit::Selection selection;
  double total = 10.0;
  double playhead = 0.0;
  bool full_detail = false;

  NotePicture(bool dark, double total_s, double length_share, double hop)
      : canvas(kWidth, kHeight, kit_pictures::open_shell("pitch canvas notes", kWidth, kHeight), ui_core::Color{}),
        theme(dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults()),
        notes(twenty_notes(total_s, length_share)),
        contours(notes, total_s, hop),
        total(total_s) {
    theme.reduced_motion = true;
    canvas.clear = theme.background;
  }

  std::vector<std::uint8_t> frame() {
    return canvas.frame([&](ui_core::Context& ctx) {
      velt_kit::install_theme(theme, ctx);
      ui_core::Region root(ctx, ui_core::Id::global("canvas-root"),
                           ui_core::Rect{{0, 0}, {kWidth, kHeight}});
      velt_pitch_kit::CanvasFrame f =
          canvas_frame_playhead(canvas_frame_new("merrow-canvas", notes, total), playhead);
      f.contour_a = contours.source;
      f.contour_b = contours.target;
      f.markers = markers;
      f.guide = guide;
      f.selection = &selection;
      f.full_detail = full_detail;
      velt_pitch_kit::pitch_canvas_ui(root, f, view);
    });
  }

  // Where a note's middle is on the screen (the plot is x 64..613 below the 26-point ruler).
  ui_core::Vec2 note_point(std::size_t i) const {
    const velt_pitch_kit::NoteBlob& n = notes[i];
    const velt_pitch_kit::VisibleWindow w = visible_window(view, total);
    const double t = 0.5 * (n.start + n.end);
    return {static_cast<float>(64.0 + (t - w.start) / w.duration * 549.0),
            26.0f - view.scroll_y + (96.5f - n.pitch) * view.row_height};
  }
};

const char* theme_name(bool dark) { return dark ? "dark" : "light"; }

class NotePictures : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!display_pictures::use_fixture_display())
      GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  }
};

// Twenty notes over 10 s, 5 s shown at row height 22: two selected (halo, outline, centre line, end caps,
// labels with cents), one hovered, the playhead inside a third; origin markers under the two
// moved notes; connectors; the source and target curves with glides; two warp markers and a
// guide line.
TEST_P(NotePictures, SelectionHoverAndPlayhead) {
  const bool dark = GetParam();
  NotePicture pic(dark, 10.0, 0.9, 0.01);
  ASSERT_TRUE(pic.canvas.shell);
  font_core::install_fonts(pic.canvas.harness.context());
  pic.selection = {6, 7};
  pic.playhead = 4.3;
  pic.markers = {{0, 2.0, 2.0}, {1, 7.5, 7.5}};
  pic.guide = {{5.0, 5.45, 70.0f, 0}, {5.5, 5.95, 69.0f, 1}};
  pic.view.zoom = 2.0;
  pic.view.offset = 1.6;
  pic.view.row_height = 22.0f;
  pic.view.pending_centre_pitch = 64.5f;
  pic.frame();
  pic.canvas.harness.move_to(pic.note_point(11));
  pic.frame();
  const std::vector<std::uint8_t> picture = pic.frame();
  kit_pictures::check_picture(std::string("notes-selection-") + theme_name(dark) + ".png", picture, kWidth, kHeight);
}

// The note menu opened on a selected note: every row, merge enabled, paste disabled.
TEST_P(NotePictures, ContextMenu) {
  const bool dark = GetParam();
  NotePicture pic(dark, 10.0, 0.9, 0.01);
  ASSERT_TRUE(pic.canvas.shell);
  font_core::install_fonts(pic.canvas.harness.context());
  pic.selection = {8, 9};
  pic.view.row_height = 22.0f;
  pic.view.pending_centre_pitch = 64.5f;
  pic.frame();
  const ui_core::Vec2 at = pic.note_point(8);
  pic.canvas.harness.move_to(at);
  velt_pitch_kit::open_canvas_context_menu(
      pic.canvas.harness.context(), ui_core::Id::global("merrow-canvas"), pic.view,
      velt_pitch_kit::MenuTarget{9, pic.notes[8].start + 0.2}, at);
  pic.frame();
  pic.frame();
  const std::vector<std::uint8_t> picture = pic.frame();
  kit_pictures::check_picture(std::string("notes-menu-") + theme_name(dark) + ".png", picture, kWidth, kHeight);
}

// The first picture's take at zoom 1 (all 10 s) with the target curve pulled to the notes:
// drawn at pixel resolution (a contour keeps at most two points per pixel column) it matches
// the same frame drawn at full detail.
TEST_P(NotePictures, PixelResolutionMatchesFullDetail) {
  const bool dark = GetParam();
  NotePicture pic(dark, 10.0, 0.9, 0.01);
  ASSERT_TRUE(pic.canvas.shell);
  font_core::install_fonts(pic.canvas.harness.context());
  pic.selection = {3};
  pic.view.row_height = 22.0f;
  pic.view.pending_centre_pitch = 64.5f;
  pic.full_detail = true;
  pic.frame();
  const std::vector<std::uint8_t> full = pic.frame();
  const std::string name = std::string("notes-zoom1-") + theme_name(dark) + ".png";
  kit_pictures::check_picture(name, full, kWidth, kHeight);
  if (std::getenv("UI_PICTURES_UPDATE") != nullptr) return;
  pic.full_detail = false;
  pic.frame();
  const std::vector<std::uint8_t> pixel = pic.frame();
  kit_pictures::check_picture(name, pixel, kWidth, kHeight);
}

INSTANTIATE_TEST_SUITE_P(Themes, NotePictures, ::testing::Values(true, false),
                         [](const auto& param_info) { return std::string(theme_name(param_info.param)); });

}  // namespace note_pictures
}  // namespace note_pictures_test
