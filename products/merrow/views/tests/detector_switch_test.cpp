// The track's detector switch in the real window frame: SwiftF0 is offered exactly when the
// program found the model's runtime, and each switch analyses the take again.
#include <gtest/gtest.h>

#include "merrow-engine/api/pitch_analysis.hpp"
#include "merrow-views/workspace/page.hpp"
#include "pitch-core/contour/swift_f0_session.hpp"
#include "shell_fixture.hpp"

namespace merrow_views {
namespace {

namespace fs = std::filesystem;

// Drives the full shell with a generated take and switches detectors by clicking the segments on
// screen. The constructor loads the take and waits for its first contour, so a test starts from a
// finished analysis. After that, pick clicks a label, notes whether an analysis began and waits
// until the App is ready again. The engine handed to the constructor decides whether SwiftF0 can
// be chosen.
struct DetectorRig {
  test_support::ShellFixture f;

  explicit DetectorRig(std::shared_ptr<merrow_engine::Engine> engine)
      : f(ui_core::ContextOptions{}, nullptr, std::move(engine)) {
    // Set before the first run, so that the frames drawn from there on show the workspace.
    f.frame->services().workspace = show_workspace;
    f.harness.set_screen({{0, 0}, {1440, 2400}});  // the whole inspector column in view
    const fs::path take = f.dir / "take.wav";
    merrow::test_support::write_wav(take, merrow::test_support::sung_phrases(16000));
    f.app->quit_confirmed = true;
    f.dropped = {take.native()};
    f.run();
    // Waits for the contour as well as the Ready status, since the tests need a take that has been
    // analysed.
    EXPECT_TRUE(f.run_until(
        [&] { return f.app->status == merrow::AppStatus::Ready && f.app->clip_contour; }));
    settle();
  }
  void settle() {
    // Draws at least one frame and stops at the first that asks for no repaint. The limit of 600
    // steps of 0.05 moves the harness clock by 30 at most, so an endless animation cannot hang the
    // test.
    for (int i = 0; i < 600 && f.run().repaint_after.has_value(); ++i) f.harness.advance(0.05);
  }
  // Finds the first widget of the last frame with exactly this label, or null. Look it up again
  // after running more frames, because the record belongs to that frame's output.
  const ui_core::WidgetRecord* segment(std::string_view label) const {
    for (const auto& w : f.harness.last().widgets)
      if (w.label == label) return &w;
    return nullptr;
  }
  // Clicks the segment; whether that started an analysis, which then ran to its end.
  bool pick(std::string_view label) {
    const ui_core::WidgetRecord* w = segment(label);
    EXPECT_NE(w, nullptr) << label;
    if (w == nullptr) return false;
    f.harness.click_at(w->rect.center());
    f.run();
    // Read after a single frame and before the wait below, which ends in Ready whether or not an
    // analysis ran. A disabled segment leaves the status alone and gives false.
    const bool started = f.app->status == merrow::AppStatus::Analyzing;
    EXPECT_TRUE(f.run_until([&] { return f.app->status == merrow::AppStatus::Ready; }));
    settle();
    return started;
  }
};

TEST(DetectorSwitch, WithoutTheRuntimeSwiftF0IsGreyedAndYinStays) {
  DetectorRig rig(nullptr);  // the model's runtime is not found
  EXPECT_FALSE(rig.f.app->onnx_available);
  const ui_core::WidgetRecord* swift = rig.segment("SwiftF0");
  ASSERT_NE(swift, nullptr);
  EXPECT_FALSE(swift->enabled);
  EXPECT_FALSE(rig.pick("SwiftF0"));
  EXPECT_EQ(rig.f.app->detector, merrow::DetectorChoice::Yin);
}

TEST(DetectorSwitch, WithTheRuntimeYinSwiftF0YinAnalyseAgainEachTime) {
  auto built = merrow_engine::new_engine(merrow_engine::default_engine_settings());
  ASSERT_TRUE(built.has_value());
  std::shared_ptr<merrow_engine::Engine> engine = std::move(*built);
  // The runtime and the model are separate conditions; if either is missing, the test is skipped
  // and does not fail.
  if (!merrow_engine::onnx_runtime_available(*engine)) GTEST_SKIP() << "ONNX Runtime is not installed here";
  if (pitch_core::embedded_swift_f0_model().expected_sha256.empty()) GTEST_SKIP() << "this build has no SwiftF0 model";
  DetectorRig rig(engine);
  EXPECT_TRUE(rig.f.app->onnx_available);
  // Begins from YIN whatever the App chose at start, so that the first SwiftF0 click below is a
  // real change.
  if (rig.f.app->detector == merrow::DetectorChoice::SwiftF0) {
    ASSERT_TRUE(rig.pick("YIN"));
    EXPECT_EQ(rig.f.app->detector, merrow::DetectorChoice::Yin);
  }
  const ui_core::WidgetRecord* swift = rig.segment("SwiftF0");
  ASSERT_NE(swift, nullptr);
  EXPECT_TRUE(swift->enabled);
  // Each label differs from the detector in use before it, so all three clicks must start an
  // analysis.
  for (const auto& [label, detector] : {std::pair{"SwiftF0", merrow::DetectorChoice::SwiftF0}, std::pair{"YIN", merrow::DetectorChoice::Yin},
                                        std::pair{"SwiftF0", merrow::DetectorChoice::SwiftF0}}) {
    SCOPED_TRACE(label);
    EXPECT_TRUE(rig.pick(label)) << "no analysis started";
    EXPECT_EQ(rig.f.app->detector, detector);
    // The text is streamed only when the check fails, and it fails only if a notice exists, so the
    // dereference cannot meet an empty one.
    EXPECT_FALSE(rig.f.app->notice && rig.f.app->notice->kind == merrow::NoticeKind::Error) << rig.f.app->notice->text;
  }
}

}  // namespace
}  // namespace merrow_views
