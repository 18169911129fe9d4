#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <span>
#include <vector>

#include "pcm-core/decibel.hpp"
#include "studio_scene.hpp"
#include "velt-studio-kit/waveform_preview.hpp"

namespace waveform_preview_test {

// A preview in a region `width` wide from the origin; `tweak` adjusts the record.
struct WaveFixture {
  studio_test::Scene s;
  std::vector<float> samples = std::vector<float>(1000, 0.5f);
  std::vector<float> overlay;
  float width = 400.0f;
  std::function<velt_studio_kit::WaveformPreview(velt_studio_kit::WaveformPreview)> tweak =
      [](velt_studio_kit::WaveformPreview w) { return w; };
  velt_studio_kit::WaveformPreviewOutput out;

  const ui_core::FrameOutput& frame() {
    return s.frame([&](ui_core::Region& root) {
      ui_core::Region region = root.child(ui_core::Layout::top_down(), ui_core::Rect{{0, 0}, {width, 600}});
      velt_studio_kit::WaveformPreview w = velt_studio_kit::waveform_preview_new(1, samples);
      w.overlay = overlay;
      out = velt_studio_kit::waveform_preview_ui(tweak(w), region);
    });
  }
  // Bars: an unlit bar draws two 1.4-wide lines, a lit one a 2.2-wide glow first.
  std::size_t bars() const { return s.strokes(ui_core::ShapeKind::line, 1.4f).size() / 2; }
  std::vector<ui_core::ShapeRecord> lit() const {
    return s.strokes(ui_core::ShapeKind::line, 2.2f);
  }
};

velt_studio_kit::WaveformPreview insets(velt_studio_kit::WaveformPreview w, float left,
                                        float right) {
  w.left_inset = left;
  w.right_inset = right;
  return w;
}

// Runs `body` in one context after each change and compares every frame's tessellation with
// the one a fresh scan makes of the same frame: a second context that forgets what the widget
// kept before each frame. It draws every frame the first one draws, so the per-size meshes
// each context keeps (and replays where they were first drawn) are the same in both.
void expect_kept_paint_as_fresh(const std::function<void(ui_core::Region&)>& body,
                                std::span<const std::function<void()>> changes) {
  studio_test::Scene steady, fresh;
  for (std::size_t step = 0; step < changes.size(); ++step) {
    changes[step]();
    const ui_core::PaintedFrame& kept = steady.frame(body).painted;
    fresh.h.context().memory().clear();
    const ui_core::PaintedFrame& made = fresh.frame(body).painted;
    ASSERT_EQ(kept.vertices.size(), made.vertices.size()) << "step " << step;
    ASSERT_EQ(kept.indices, made.indices) << "step " << step;
    for (std::size_t i = 0; i < made.vertices.size(); ++i) {
      ASSERT_EQ(kept.vertices[i].position, made.vertices[i].position) << "step " << step << " vertex " << i;
      ASSERT_EQ(kept.vertices[i].color, made.vertices[i].color) << "step " << step << " vertex " << i;
    }
  }
}

TEST(WaveformBars, OneBarPer2Point5PointsAndNoneBelow4Points) {
  struct Case {
    float region_width, inset, plot_width;
    std::size_t want;
  };
  // The strip is at least 80 wide, so narrow plots come from wide insets.
  const Case cases[] = {{1008, 4, 1000, 400}, {80, 38.5f, 3, 0}, {80, 37.75f, 4.5f, 1}, {80, 4, 72, 28}};
  for (const Case& c : cases) {
    WaveFixture f;
    f.width = c.region_width;
    f.tweak = [&](velt_studio_kit::WaveformPreview w) { return insets(w, c.inset, c.inset); };
    f.frame();
    EXPECT_FLOAT_EQ(f.out.plot.width(), c.plot_width);
    EXPECT_EQ(f.bars(), c.want) << "plot " << c.plot_width;
  }
}

TEST(WaveformBars, FewSamplesGiveEveryBarOne) {
  // 100 rising samples under 400 bars: every bar shows one sample (about i / 4; rounding of
  // the bar's start may pick the one before), none is empty, the last bars the last sample.
  WaveFixture f;
  f.samples.clear();
  for (int k = 0; k < 100; ++k) f.samples.push_back(0.1f + static_cast<float>(k) * 0.009f);
  f.width = 1008;
  f.frame();
  ASSERT_EQ(f.bars(), 400u);
  const auto lines = f.s.strokes(ui_core::ShapeKind::line, 1.4f);
  const float half = std::max(f.out.plot.height() / 2.0f - 3.0f, 2.0f);
  const auto shows = [&](std::size_t bar, std::size_t sample) {
    return std::fabs(lines[2 * bar].rect.height() / 2.0f - f.samples[sample] * half) < 1e-3f;
  };
  for (std::size_t i = 0; i < 400; ++i) {
    const std::size_t j = i / 4;
    EXPECT_TRUE(shows(i, j) || (j > 0 && shows(i, j - 1))) << "bar " << i;
  }
  EXPECT_TRUE(shows(399, 99));
}

TEST(WaveformBars, PlayheadAndRangeLightTheirBars) {
  WaveFixture head;
  head.width = 208;  // 200-point plot, 80 bars
  head.tweak = [](velt_studio_kit::WaveformPreview w) {
    return velt_studio_kit::waveform_preview_playhead(w, 0.5f);
  };
  head.frame();
  const auto lit = head.lit();
  ASSERT_EQ(lit.size(), 40u);
  for (const ui_core::ShapeRecord& l : lit) EXPECT_LT(l.rect.min.x, head.out.plot.center().x);

  // Five bars centred at 0.1 .. 0.9: a range ending at 0.5 lights the bars at 0.3 and 0.5.
  WaveFixture range;
  range.width = 80;
  range.tweak = [](velt_studio_kit::WaveformPreview w) {
    return velt_studio_kit::waveform_preview_range(insets(w, 33.75f, 33.75f), 0.5f, 0.2f);
  };
  range.frame();
  ASSERT_EQ(range.bars(), 5u);
  const auto lit_range = range.lit();
  ASSERT_EQ(lit_range.size(), 2u);
  EXPECT_FLOAT_EQ(lit_range[1].rect.min.x, range.out.plot.min.x + 12.5f * 0.5f);
}

TEST(WaveformEnvelope, FullScaleReachesThePlotEdgesAndMinus72DrawsNothing) {
  WaveFixture f;
  f.samples.clear();
  for (int k = 0; k < 4000; ++k) f.samples.push_back(std::sin(std::numbers::pi_v<float> / 2.0f * static_cast<float>(k)));
  f.tweak = [](velt_studio_kit::WaveformPreview w) {
    w.style = velt_studio_kit::WaveformStyle::EnvelopeNeutral;
    return w;
  };
  f.frame();
  auto meshes = f.s.shapes(ui_core::ShapeKind::mesh);
  ASSERT_EQ(meshes.size(), 1u);
  const float cy = f.out.plot.center().y, half = f.out.plot.height() / 2.0f - 3.0f;
  EXPECT_FLOAT_EQ(meshes[0].rect.min.y, cy - half);
  EXPECT_FLOAT_EQ(meshes[0].rect.max.y, cy + half);
  EXPECT_FLOAT_EQ(meshes[0].rect.min.x, f.out.plot.min.x);
  EXPECT_FLOAT_EQ(meshes[0].rect.max.x, f.out.plot.max.x);

  for (const double db : {-72.0, -90.0}) {
    std::fill(f.samples.begin(), f.samples.end(), static_cast<float>(pcm_core::db_to_gain(db)));
    f.frame();
    EXPECT_TRUE(f.s.shapes(ui_core::ShapeKind::mesh).empty()) << db;
  }
  f.samples.assign(4000, static_cast<float>(pcm_core::db_to_gain(-36.0)));
  f.frame();
  meshes = f.s.shapes(ui_core::ShapeKind::mesh);
  ASSERT_EQ(meshes.size(), 1u);
  EXPECT_NEAR(meshes[0].rect.height(), half, 1e-3f) << "-36 dBFS is half the height";
}

TEST(WaveformEnvelope, MarkLabelsNeedRoom) {
  struct Case {
    float width, height;
    bool zero, minus24, minus48, dbfs;
  };
  const Case cases[] = {{200, 80, false, true, false, true}, {200, 110, true, true, true, true}, {170, 110, false, false, false, false}};
  for (const Case& c : cases) {
    WaveFixture f;
    f.width = c.width;
    f.tweak = [&](velt_studio_kit::WaveformPreview w) {
      w.style = velt_studio_kit::WaveformStyle::EnvelopeAccent;
      return velt_studio_kit::waveform_preview_height(w, c.height);
    };
    f.frame();
    EXPECT_EQ(f.s.has_text("0"), c.zero) << c.width << " x " << c.height;
    EXPECT_EQ(f.s.has_text("-24"), c.minus24) << c.width << " x " << c.height;
    EXPECT_EQ(f.s.has_text("-48"), c.minus48) << c.width << " x " << c.height;
    EXPECT_EQ(f.s.has_text("dBFS"), c.dbfs) << c.width << " x " << c.height;
    // The labels' room moves the plot right only when they are shown.
    EXPECT_FLOAT_EQ(f.out.plot.min.x, c.dbfs ? 41.0f : 4.0f);
  }
}

TEST(WaveformEnvelope, OverlayOnlyWhenAsLongAsTheSignal) {
  WaveFixture f;
  f.tweak = [](velt_studio_kit::WaveformPreview w) {
    w.style = velt_studio_kit::WaveformStyle::EnvelopeNeutral;
    return w;
  };
  f.overlay.assign(999, 0.25f);
  f.frame();
  EXPECT_EQ(f.s.shapes(ui_core::ShapeKind::mesh).size(), 1u);
  f.overlay.assign(1000, 0.25f);
  f.frame();
  const auto meshes = f.s.shapes(ui_core::ShapeKind::mesh);
  ASSERT_EQ(meshes.size(), 2u);
  EXPECT_LT(meshes[1].rect.height(), meshes[0].rect.height()) << "the RMS lies inside the peak";
}

// Steady frames paint kept envelope meshes: after every change made in place (a sample, an
// overlay value, the view) and with more strips than are kept, each frame's tessellation is
// the one a fresh context makes of the same frame.
TEST(WaveformEnvelope, KeptMeshesPaintWhatAFreshScanPaints) {
  constexpr int kStrips = 5;
  std::vector<std::vector<float>> peaks(kStrips), rms(kStrips);
  for (int k = 0; k < kStrips; ++k)
    for (int i = 0; i < 420; ++i) {
      peaks[static_cast<std::size_t>(k)].push_back(0.05f + 0.9f * std::fabs(std::sin(0.05f * static_cast<float>(i * (k + 1)))));
      rms[static_cast<std::size_t>(k)].push_back(0.4f * peaks[static_cast<std::size_t>(k)].back());
    }
  double view_end = 1.0;
  int strips = 3;
  const auto body = [&](ui_core::Region& root) {
    for (int k = 0; k < strips; ++k) {
      ui_core::Region region = root.child(ui_core::Layout::top_down(),
                                          ui_core::Rect{{0, 110.0f * static_cast<float>(k)}, {600, 110.0f * static_cast<float>(k + 1)}});
      velt_studio_kit::WaveformPreview w = velt_studio_kit::waveform_preview_height(
          velt_studio_kit::waveform_preview_new(static_cast<std::uint64_t>(k),
                                                peaks[static_cast<std::size_t>(k)]),
          100.0f);
      w.style = k % 2 ? velt_studio_kit::WaveformStyle::EnvelopeAccent
                      : velt_studio_kit::WaveformStyle::EnvelopeNeutral;
      if (k == 1) w.overlay = rms[1];
      if (k == 2) w.view_end = view_end;
      velt_studio_kit::waveform_preview_ui(w, region);
    }
  };
  const std::function<void()> changes[] = {
      [] {},
      [] {},
      [&] { peaks[0][100] *= 0.25f; },
      [&] { rms[1][7] = 0.0f; },
      [&] { view_end = 0.5; },
      [&] { strips = kStrips; },
      [&] {
        strips = 3;
        peaks[2].assign(420, 0.0f);
      },
      [&] { peaks[0][300] = 1.0f; },
  };
  expect_kept_paint_as_fresh(body, changes);
}

// The bar strips keep their strokes the same way: a sample changed in place, the playhead,
// the range, the strip's width and more strips than are kept all show in the next frame.
TEST(WaveformBars, KeptStrokesPaintWhatAFreshScanPaints) {
  constexpr int kStrips = 5;
  std::vector<std::vector<float>> peaks(kStrips);
  for (int k = 0; k < kStrips; ++k)
    for (int i = 0; i < 420; ++i)
      peaks[static_cast<std::size_t>(k)].push_back(0.05f + 0.9f * std::fabs(std::sin(0.07f * static_cast<float>(i * (k + 1)))));
  float playhead = 0.3f, range_end = 0.6f, width = 600.0f;
  int strips = 3;
  const auto body = [&](ui_core::Region& root) {
    for (int k = 0; k < strips; ++k) {
      ui_core::Region region = root.child(ui_core::Layout::top_down(),
                                          ui_core::Rect{{0, 70.0f * static_cast<float>(k)}, {width, 70.0f * static_cast<float>(k + 1)}});
      velt_studio_kit::WaveformPreview w = velt_studio_kit::waveform_preview_new(
          static_cast<std::uint64_t>(k), peaks[static_cast<std::size_t>(k)]);
      if (k == 0) w = velt_studio_kit::waveform_preview_playhead(w, playhead);
      if (k == 1) w = velt_studio_kit::waveform_preview_range(w, 0.2f, range_end);
      velt_studio_kit::waveform_preview_ui(w, region);
    }
  };
  const std::function<void()> changes[] = {
      [] {},
      [] {},
      [&] { peaks[0][100] = 1.0f; },
      [&] { playhead = 0.7f; },
      [&] { range_end = 0.25f; },
      [&] { width = 333.0f; },
      [&] { strips = kStrips; },
      [&] {
        strips = 2;
        peaks[1].assign(420, 0.0f);
      },
  };
  expect_kept_paint_as_fresh(body, changes);
}

TEST(WaveformInput, PositionIsAFractionOfThePlotClampedToIt) {
  WaveFixture f;
  f.width = 408;
  f.tweak = [](velt_studio_kit::WaveformPreview w) { return insets(w, 64, 27); };
  f.frame();
  struct Case {
    float x;
    float want;
  };
  const Case cases[] = {{30, 0.0f}, {64 + 158.5f, 0.5f}, {400, 1.0f}};
  for (const Case& c : cases) {
    f.s.h.click_at({c.x, 20});
    f.frame();
    EXPECT_TRUE(f.out.reported) << c.x;
    EXPECT_FLOAT_EQ(f.out.position, c.want) << c.x;
  }
  f.frame();
  EXPECT_FALSE(f.out.reported);

  // A drag reports where the pointer is now, and the playhead follows it.
  f.s.h.move_to({100, 20}).press({100, 20});
  f.frame();
  f.s.h.move_to({200, 20});
  f.frame();
  EXPECT_TRUE(f.out.reported);
  EXPECT_FLOAT_EQ(f.out.position, (200.0f - 64.0f) / 317.0f);
  EXPECT_EQ(f.s.strokes(ui_core::ShapeKind::line, 4.0f).size(), 1u);
  f.s.h.release({200, 20});
  f.frame();

  WaveFixture still;
  still.tweak = [](velt_studio_kit::WaveformPreview w) {
    w.interactive = false;
    return w;
  };
  still.frame();
  still.s.h.click_at({100, 20});
  still.frame();
  EXPECT_FALSE(still.out.reported);
  const ui_core::WidgetRecord* rec = still.s.h.widget(still.out.response.id);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->role, ui_core::Role::button);
  EXPECT_EQ(rec->label, "Waveform preview");
  EXPECT_FALSE(rec->enabled);
}

TEST(WaveformBuilders, ClampAndIgnoreNonFinite) {
  const velt_studio_kit::WaveformPreview w = velt_studio_kit::waveform_preview_new(0, {});
  EXPECT_EQ(velt_studio_kit::waveform_preview_height(w, 5).height, 28.0f);
  EXPECT_EQ(velt_studio_kit::waveform_preview_height(w, NAN).height, 64.0f);
  EXPECT_FALSE(velt_studio_kit::waveform_preview_playhead(w, NAN).playhead);
  EXPECT_EQ(*velt_studio_kit::waveform_preview_playhead(w, 3).playhead, 1.0f);
  const velt_studio_kit::WaveformRange r = *waveform_preview_range(w, 0.8f, -1.0f).range;
  EXPECT_EQ(r.start, 0.0f);
  EXPECT_EQ(r.end, 0.8f);
}

TEST(WaveformEmpty, StillDrawsFrameMarksAndPlayhead) {
  WaveFixture f;
  f.samples.clear();
  f.tweak = [](velt_studio_kit::WaveformPreview w) {
    w.style = velt_studio_kit::WaveformStyle::EnvelopeNeutral;
    return velt_studio_kit::waveform_preview_playhead(w, 0.25f);
  };
  f.frame();
  EXPECT_TRUE(f.s.shapes(ui_core::ShapeKind::mesh).empty());
  EXPECT_EQ(f.s.strokes(ui_core::ShapeKind::line, 1.5f).size(), 1u);  // the playhead
  EXPECT_FALSE(f.s.shapes(ui_core::ShapeKind::rect_filled).empty());
}

}  // namespace waveform_preview_test
