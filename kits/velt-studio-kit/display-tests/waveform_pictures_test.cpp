// Runs under a CTest Xvfb fixture (Mesa's software GL): three waveform strips over the same
// sung phrase (a 420-bin overview of peaks and a second of RMS) match their committed PNGs in
// both themes: bars at the desktop's 42 points with its 64 / 27 insets, the canvas window as
// range and a playhead; the neutral envelope at 110 points with all three level labels and
// the RMS overlay; the accent envelope at 80 points with "-24" and "dBFS" only.
// UI_PICTURES_UPDATE=1 writes the pictures instead (look at them before committing).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "font-core/install_fonts.hpp"
#include "kit_pictures.hpp"
#include "ui-core/region.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-studio-kit/waveform_preview.hpp"

namespace waveform_pictures_test {
namespace waveform_pictures {

constexpr int kWidth = 640, kHeight = 280;

const char* theme_name(bool dark) { return dark ? "dark" : "light"; }

// Five sung syllables with gaps, each rising fast and decaying, a little vibrato of level.
struct Overview {
  std::vector<float> peaks, rms;
  Overview() {
    constexpr int kBins = 420;
    const double starts[] = {0.03, 0.2, 0.41, 0.58, 0.78};
    const double ends[] = {0.17, 0.37, 0.55, 0.74, 0.97};
    const double levels[] = {0.55, 0.9, 0.35, 0.7, 0.98};
    for (int b = 0; b < kBins; ++b) {
      const double t = (b + 0.5) / kBins;
      double a = 0.0;
      for (int s = 0; s < 5; ++s) {
        if (t < starts[s] || t > ends[s]) continue;
        const double u = (t - starts[s]) / (ends[s] - starts[s]);
        a = levels[s] * std::min(1.0, u * 8.0) * (1.0 - 0.45 * u) * (1.0 + 0.08 * std::sin(2 * std::numbers::pi * 40 * t));
      }
      a = std::max(a, 0.0006);  // the room's noise floor, about -64 dBFS
      peaks.push_back(static_cast<float>(a));
      rms.push_back(static_cast<float>(a * 0.42));
    }
  }
};

class WaveformPictures : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!display_pictures::use_fixture_display())
      GTEST_SKIP() << "no Xvfb display (run through ctest, which starts one)";
  }
};

TEST_P(WaveformPictures, BarsAndBothEnvelopes) {
  const bool dark = GetParam();
  kit_pictures::Canvas canvas(kWidth, kHeight, kit_pictures::open_shell("waveform", kWidth, kHeight), ui_core::Color{});
  ASSERT_TRUE(canvas.shell);
  font_core::install_fonts(canvas.harness.context());
  velt_kit::Theme theme = dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults();
  theme.reduced_motion = true;
  canvas.clear = theme.surface;
  const Overview overview;
  const auto ui = [&](ui_core::Context& ctx) {
    velt_kit::install_theme(theme, ctx);
    ui_core::Region root(ctx, ui_core::Id::global("waveform-root"),
                         ui_core::Rect{{12, 12}, {kWidth - 12, kHeight - 12}});
    root.set_spacing({0, 10});
    velt_studio_kit::WaveformPreview bars =
        velt_studio_kit::waveform_preview_new(1, overview.peaks);
    bars.left_inset = 64;
    bars.right_inset = 27;
    bars = velt_studio_kit::waveform_preview_range(
        velt_studio_kit::waveform_preview_playhead(
            velt_studio_kit::waveform_preview_height(bars, 42), 0.33f),
        0.25f, 0.5f);
    velt_studio_kit::waveform_preview_ui(bars, root);

    velt_studio_kit::WaveformPreview neutral =
        velt_studio_kit::waveform_preview_new(2, overview.peaks);
    neutral.overlay = overview.rms;
    neutral.style = velt_studio_kit::WaveformStyle::EnvelopeNeutral;
    velt_studio_kit::waveform_preview_ui(
        velt_studio_kit::waveform_preview_playhead(
            velt_studio_kit::waveform_preview_height(neutral, 110), 0.62f),
        root);

    velt_studio_kit::WaveformPreview accent =
        velt_studio_kit::waveform_preview_new(3, overview.peaks);
    accent.overlay = overview.rms;
    accent.style = velt_studio_kit::WaveformStyle::EnvelopeAccent;
    velt_studio_kit::waveform_preview_ui(
        velt_studio_kit::waveform_preview_range(
            velt_studio_kit::waveform_preview_height(accent, 80), 0.55f, 0.8f),
        root);
  };
  canvas.frame(ui);
  const std::vector<std::uint8_t> picture = canvas.frame(ui);
  kit_pictures::check_picture(std::string("waveform-") + theme_name(dark) + ".png", picture, kWidth, kHeight);
}

INSTANTIATE_TEST_SUITE_P(Themes, WaveformPictures, ::testing::Values(true, false),
                         [](const auto& param_info) { return std::string(theme_name(param_info.param)); });

}  // namespace waveform_pictures
}  // namespace waveform_pictures_test
