// The workspace body with the real canvas and lane: pane sizes, what the canvas is handed
// from the contour, and what its and the lane's records become.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "merrow-views/shell/app_texts.hpp"
#include "merrow-views/workspace/canvas_handoff.hpp"
#include "merrow-views/workspace/page.hpp"
#include "merrow-views/workspace/toolbar.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace merrow_views {
namespace {

namespace me = merrow_engine;
namespace vpk = velt_pitch_kit;

// Twenty notes a semitone apart over 10 s, with both curves, two voices and a guide.
me::ContourRender twenty_notes() {
  me::ContourRender c;
  c.duration = 10.0;
  c.asset_rate = 48000;
  for (int i = 0; i < 20; ++i) {
    // Notes run 0.4 s with a 0.1 s gap: note 0 covers 0.0 to 0.4, and note 19 covers 9.5 to 9.9,
    // inside the 10 s duration. The hand-off test on curve spans relies on that 0.4 s length.
    me::ContourNote n;
    n.id = static_cast<std::uint64_t>(100 + i);
    n.start = 0.5 * i;
    n.end = n.start + 0.4;
    n.start_frame = static_cast<std::uint64_t>(n.start * 48000);
    n.end_frame = static_cast<std::uint64_t>(n.end * 48000);
    // Pitches cycle through the whole numbers 60 to 66, so rounding leaves the target equal to the
    // pitch and no note counts as moved.
    n.pitch = 60.0f + static_cast<float>(i % 7);
    n.target_pitch = std::round(n.pitch);
    n.intensity = 0.7f;
    n.envelope.assign(24, 0.6f);
    c.notes.push_back(n);
  }
  // Each curve gets 200 points 0.05 s apart, from 0.0 to 9.95 s; tests below count on both the
  // number and the spacing.
  for (int i = 0; i < 200; ++i) {
    c.source_curve.push_back({1, 62.0f, 0.05 * i, 1.0f});
    c.corrected_curve.push_back({1, 62.0f, 0.05 * i, 1.0f});
  }
  // The voices differ in interval count and in the last flag so that a test can tell which voice a
  // canvas curve came from and that the flag becomes its emphasis.
  c.voices.push_back({"Voice 1", {{0.0, 1.0, 64.0f}, {1.0, 2.0, 65.0f}}, 1, true});
  c.voices.push_back({"Voice 2", {{0.0, 2.0, 55.0f}}, 2, false});
  c.reference.push_back({0.0, 1.0, 60.0f, pitch_core::MatchStatus::LowConfidence});
  // The two times differ on purpose: the hand-off test expects the marker at 0.6, not at 0.5.
  c.warp_markers.push_back({1, 0.5, 0.6});
  return c;
}

// The whole workspace body in a window, a frame at a time, with the frame's actions kept.
struct WorkspaceRig {
  ui_harness::Harness h;
  ViewState state = merrow::workspace_defaults();
  ViewContext view;
  std::shared_ptr<me::Project> project = std::make_shared<me::Project>();
  // Owned by the rig because the view holds only a pointer to it. A test may assign new data here
  // or edit it in place, and the next run() draws it.
  me::ContourRender contour = twenty_notes();
  std::vector<merrow::AppAction> actions;
  float width, height;

  WorkspaceRig(float w, float hgt) : width(w), height(hgt) {
    h.set_screen({{0, 0}, {w, hgt}});
    view.project.project = project;
    view.player_enabled = true;
    view.status = merrow::AppStatus::Ready;
    // Points into this very object, so a copied or moved rig would still refer to the first one's
    // contour. Tests build the rig in place and set the pointer to null to stand for no contour.
    view.contour = &contour;
    state.start_screen = false;
  }
  void run() {
    h.frame([&](ui_core::Context& ctx) {
      // Cleared inside the callback, so after run() the list holds what the latest pass over the
      // body queued and nothing from earlier frames.
      actions.clear();
      velt_kit::install_theme(velt_kit::theme_dark_defaults(), ctx);
      // Stored again on each run from the view, so a language changed between two runs takes
      // effect in the next frame.
      velt_kit::store_active_language(ctx, view.language);
      ui_core::Region root(ctx, ui_core::Id::global("workspace-rig"), ui_core::Rect{{0, 0}, {width, height}});
      show_workspace(root, view, state, actions);
    });
  }
  // Searches the last frame's records, so it finds nothing before the first run(). Label and role
  // must both match exactly, and the first match wins. The pointer refers to the harness's own
  // record, not to a copy.
  const ui_core::WidgetRecord* widget(std::string_view label, ui_core::Role role) const {
    for (const auto& w : h.last().widgets)
      if (w.label == label && w.role == role) return &w;
    return nullptr;
  }
  bool has_text(std::string_view t) const {
    for (const auto& r : h.last().texts)
      if (r.text == t) return true;
    return false;
  }
  // Keeps the queue's order and length, so comparing the whole vector also catches an extra
  // action.
  std::vector<std::uint8_t> tags() const {
    std::vector<std::uint8_t> out;
    for (const auto& a : actions) out.push_back(a.tag());
    return out;
  }
};

TEST(WorkspacePanes, NarrowWindowSplitsInProportionAndCannotBeDragged) {
  // After the 8 px divider 731 px remain, one less than the 732 in the ratio below. The page then
  // gets 731 * 292 / 732, about 291.6 px, and the stored 344 is overwritten.
  WorkspaceRig rig(739, 600);
  rig.state.page_width = 344;
  rig.run();
  const float expected = (739.0f - 8.0f) * 292.0f / 732.0f;
  EXPECT_NEAR(rig.state.page_width, expected, 1e-3);
  // The divider sits between the stage (left) and the page; dragging it changes nothing.
  const float divider_x = 739.0f - expected - 4.0f;
  // The drag is spread over two frames, first 60 px and then 120 px to the left, so a divider that
  // followed the pointer would have widened the page by the second check.
  rig.h.press({divider_x, 300}).move_to({divider_x - 60, 300});
  rig.run();
  rig.h.move_to({divider_x - 120, 300}).release({divider_x - 120, 300});
  rig.run();
  EXPECT_NEAR(rig.state.page_width, expected, 1e-3);
}

TEST(WorkspacePanes, StoredSizesAreClampedAndStoredBack) {
  WorkspaceRig rig(1200, 700);
  // Both stored sizes start out of range. The checks read them back from the view state, so they
  // cover the write-back as well as the limits: 1000 comes down to 576, and 112 goes up to 132.
  rig.state.page_width = 1000;
  rig.state.lane_height = 112;
  rig.run();
  EXPECT_EQ(rig.state.page_width, 576.0f);
  EXPECT_EQ(rig.state.lane_height, 132.0f);
  // The other end of the lane's range: at this window size a lane height ends up between 132 and
  // 200.
  rig.state.lane_height = 500;
  rig.run();
  EXPECT_EQ(rig.state.lane_height, 200.0f);
  // Hidden, the lane keeps its height and the canvas takes the whole stage.
  rig.state.lane_shown = false;
  // 150 lies within 132 to 200, so clamping has no reason to touch it and a changed value could
  // only come from hiding the lane. The missing Gain slider then shows that the lane was not
  // built.
  rig.state.lane_height = 150;
  rig.run();
  EXPECT_EQ(rig.state.lane_height, 150.0f);
  EXPECT_EQ(rig.widget("Gain", ui_core::Role::slider), nullptr);
}

TEST(WorkspaceStage, NoContourShowsTheHintOverEightSeconds) {
  WorkspaceRig rig(1200, 700);
  rig.view.contour = nullptr;
  rig.view.language = velt_kit::Language::zh_cn;
  // The language is held twice, as the view's value that the rig installs and as a byte in the
  // view state; both are set so that they agree.
  rig.state.language = static_cast<std::uint8_t>(velt_kit::Language::zh_cn);
  rig.run();
  EXPECT_TRUE(rig.has_text(merrow::app_text(velt_kit::Language::zh_cn, "canvas.empty_hint")));
  // The window is computed from the canvas view as the frame left it. Getting the full 8.0 back
  // means that the view still fits the whole length.
  const vpk::VisibleWindow w = vpk::visible_window(rig.state.canvas, 8.0);
  EXPECT_EQ(w.duration, 8.0);
  // With the contour the hint is gone and the lane shows its catalogue name.
  rig.view.contour = &rig.contour;
  rig.run();
  EXPECT_FALSE(rig.has_text(merrow::app_text(velt_kit::Language::zh_cn, "canvas.empty_hint")));
  EXPECT_NE(rig.widget(merrow::app_text(velt_kit::Language::zh_cn, "lane.gain"), ui_core::Role::slider), nullptr);
}

TEST(WorkspaceStage, CanvasModeBytesFollowTheViewState) {
  WorkspaceRig rig(1200, 700);
  // Raised by hand on the canvas side and expected to be false after one frame, which shows that
  // the frame overwrites the canvas's flags instead of keeping what it finds there.
  rig.state.canvas.show_spectrum = true;
  rig.state.canvas.show_curves = true;
  rig.state.references_shown = false;
  rig.run();
  EXPECT_FALSE(rig.state.canvas.show_guide);
  EXPECT_FALSE(rig.state.canvas.show_spectrum);
  EXPECT_FALSE(rig.state.canvas.show_curves);
  // The second direction matters: a guide flag that was merely cleared each frame would pass the
  // first half of the test.
  rig.state.references_shown = true;
  rig.run();
  EXPECT_TRUE(rig.state.canvas.show_guide);
}

TEST(WorkspaceStage, RulerClickSeeksThroughTheRealCanvas) {
  WorkspaceRig rig(1200, 700);
  // A frame has to be drawn before the click, since the ruler's rectangle comes from that frame's
  // widget records.
  rig.run();
  const ui_core::WidgetRecord* ruler = rig.widget("PITCH", ui_core::Role::slider);
  ASSERT_NE(ruler, nullptr);
  // Half way along the ruler of a 10 s contour that fits the window is 5.0 s; the 0.1 s tolerance
  // below absorbs pixel rounding.
  rig.h.click_at({ruler->rect.min.x + ruler->rect.width() * 0.5f, ruler->rect.center().y});
  rig.run();
  ASSERT_EQ(rig.tags(), (std::vector<std::uint8_t>{merrow::AppAction::Seek::tag}));
  EXPECT_NEAR(std::get<merrow::AppAction::Seek>(rig.actions[0].payload).seconds, 5.0, 0.1);
}

TEST(WorkspaceStage, LaneTabStoresTheKindAndQueuesNothing) {
  WorkspaceRig rig(1200, 700);
  rig.run();
  const ui_core::WidgetRecord* drift = rig.widget("Drift", ui_core::Role::button);
  ASSERT_NE(drift, nullptr);
  rig.h.click_at(drift->rect.center());
  rig.run();
  EXPECT_EQ(rig.state.active_lane, vpk::LaneKind::Drift);
  // Choosing a lane is view state only, so no action may reach the application.
  EXPECT_TRUE(rig.actions.empty());
}

// A 30-minute take of 2,400 notes, every one moved a semitone from where it was found.
me::ContourRender long_take() {
  me::ContourRender c;
  c.duration = 1800.0;
  c.asset_rate = 44100;
  for (int i = 0; i < 2400; ++i) {
    me::ContourNote n;
    n.id = static_cast<std::uint64_t>(1000 + i);
    // Notes start every 0.75 s, so 2,400 of them fill 1,800 s exactly; the last one runs from
    // 1799.25 to 1799.75.
    n.start = 0.75 * i;
    n.end = n.start + 0.5;
    n.start_frame = static_cast<std::uint64_t>(n.start * 44100);
    n.end_frame = static_cast<std::uint64_t>(n.end * 44100);
    n.pitch = 55.0f + static_cast<float>(i % 15) + 0.3f;
    // The target is one semitone above the nearest whole pitch. A pitch of 55.3 rounds to 55 and
    // becomes 56.0, so no note's target equals its detected pitch.
    n.target_pitch = std::round(n.pitch) + 1.0f;
    n.intensity = 0.7f;
    n.envelope.assign(24, 0.6f);
    c.notes.push_back(n);
  }
  for (int i = 0; i < 36000; ++i) {
    // Multiplying before dividing keeps the integer index right: 2400 / 36000 alone would be 0.
    // The result is i / 15, and 15 points of 0.05 s make 0.75 s, so point 15 is the first of note
    // 1, at that note's start.
    const auto& n = c.notes[static_cast<std::size_t>(i) * 2400 / 36000];
    c.source_curve.push_back({1, n.pitch, 0.05 * i, 1.0f});
    c.corrected_curve.push_back({1, n.target_pitch, 0.05 * i, 1.0f});
  }
  return c;
}

// What a steady frame of the workspace draws (the canvas fitting the whole take, the lane, the
// inspector) must not grow with the selection: with every note, or every other one, selected,
// it stays within a fifth of the frame with none, counted in vertices and draw commands, so a
// click is answered as soon with 2,400 notes selected as with none.
TEST(WorkspaceFrameWork, ManySelectedNotesDrawNoMoreThanNone) {
  WorkspaceRig rig(1440, 856);
  // Replaces the data behind the view's pointer before anything has been drawn, so no frame
  // measured here has seen the short contour.
  rig.contour = long_take();
  struct Work {
    std::size_t vertices = 0, indices = 0, commands = 0;
  };
  // Runs two frames and measures the second, so that work done once on a change of selection is
  // not counted. The sizes are copied into Work before the next run replaces the frame.
  const auto steady = [&](const vpk::Selection& selection) {
    rig.state.selection = selection;
    rig.run();
    rig.run();
    const ui_core::PaintedFrame& painted = rig.h.last().painted;
    return Work{painted.vertices.size(), painted.indices.size(), painted.commands.size()};
  };
  vpk::Selection all, every_other;
  // Selections hold note ids, not indices. The alternating one has no two neighbours selected, so
  // drawing that merges runs of selected notes gains nothing from it.
  for (std::size_t i = 0; i < rig.contour.notes.size(); ++i) {
    all.insert(rig.contour.notes[i].id);
    if (i % 2 == 0) every_other.insert(rig.contour.notes[i].id);
  }
  const Work none = steady({});
  for (const auto& [name, selection] :
       {std::pair{"every note", &all}, std::pair{"every other note", &every_other}}) {
    SCOPED_TRACE(name);
    const Work some = steady(*selection);
    std::printf("%s selected: %zu vertices, %zu indices, %zu commands; none: %zu, %zu, %zu\n", name,
                some.vertices, some.indices, some.commands, none.vertices, none.indices,
                none.commands);
    // The limit of a fifth in whole numbers: some * 5 <= none * 6 is the same as some <= 1.2 *
    // none. With 1000 vertices for no selection, 1200 pass and 1201 fail.
    EXPECT_LE(some.vertices * 5, none.vertices * 6);
    EXPECT_LE(some.indices * 5, none.indices * 6);
    EXPECT_LE(some.commands * 5, none.commands * 6);
  }
}

TEST(WorkspaceRouting, LaneSwitchAndValueEdit) {
  ViewState state = merrow::workspace_defaults();
  std::vector<merrow::AppAction> actions;
  std::vector<vpk::LanePlotEvent> events;
  // Routing is called directly, without a rig. The lane switch comes first and must leave its mark
  // on the state alone, while the value edit becomes the single action.
  events.emplace_back(vpk::SelectLane{vpk::LaneKind::Vibrato});
  events.emplace_back(vpk::LaneValues{{{7, 0.25f}, {8, 0.5f}}, true, vpk::LaneKind::Vibrato});
  route_lane_events(events, state, actions);
  // Routing consumes the events, so handing over the same vector again cannot apply them twice.
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(state.active_lane, vpk::LaneKind::Vibrato);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].tag(), merrow::AppAction::SetLaneValue::tag);
  const auto& set = std::get<merrow::AppAction::SetLaneValue>(actions[0].payload);
  EXPECT_EQ(set.values, (std::vector<vpk::KeyValue>{{7, 0.25f}, {8, 0.5f}}));
  EXPECT_TRUE(set.commit);
  // The action carries the lane named by the event itself.
  EXPECT_EQ(set.lane, vpk::LaneKind::Vibrato);
}

TEST(WorkspaceHandoff, NoteBlobsFromContourNotes) {
  struct Case {
    const char* what;
    // The natural length comes from these frames over the rate. The rate is taken as at least
    // 8000, so 4000 frames at a rate of 4000 give 0.5 s rather than 1 s, and an end before the
    // start gives 0.
    std::uint64_t start_frame, end_frame;
    std::uint32_t rate;
    // Leveling feeds both the weight and the blob's gain, while the note's own gain leaves the
    // weight alone: in the plain case 1.5 dB of gain keeps the weight at 0.5.
    float intensity, leveling, gain;
    double length;
    float weight, blob_gain;
  };
  // The expected values show the limits. A gain of 0 with leveling of 20 stops at 12, and -30 with
  // -10 stops at -24. The weight stays within 0.08 to 1.0, and a NaN intensity ends at the 0.08
  // floor instead of spreading.
  const Case cases[] = {
      {"plain", 0, 48000, 48000, 0.5f, 0.0f, 1.5f, 1.0, 0.5f, 1.5f},
      {"rate floor 8000", 0, 4000, 4000, 0.5f, 0.0f, 0.0f, 0.5, 0.5f, 0.0f},
      {"reversed frames", 9000, 100, 48000, 0.5f, 0.0f, 0.0f, 0.0, 0.5f, 0.0f},
      {"leveling lifts the level", 0, 0, 48000, 0.5f, 20.0f, 0.0f, 0.0, 1.0f, 12.0f},
      {"quiet floor and gain floor", 0, 0, 48000, 0.01f, -10.0f, -30.0f, 0.0, 0.08f, -24.0f},
      {"NaN intensity", 0, 0, 48000, std::nanf(""), 0.0f, 0.0f, 0.0, 0.08f, 0.0f},
  };
  for (const Case& c : cases) {
    me::ContourNote n;
    n.id = 42;
    // Start and end stay one second apart in every case, so a length taken from them instead of
    // from the frames would fail the other rows.
    n.start = 1.0;
    n.end = 2.0;
    n.start_frame = c.start_frame;
    n.end_frame = c.end_frame;
    n.pitch = 61.3f;
    n.target_pitch = 61.0f;
    n.intensity = c.intensity;
    n.level_offset_db = c.leveling;
    n.gain_db = c.gain;
    n.vibrato_preserve = 0.4f;
    n.drift = 0.2f;
    n.formant_semitones = -1.5f;
    n.fine_cents = 7.0f;
    n.envelope = {0.1f, 0.9f};
    vpk::NoteBlob b;
    fill_note_blob(b, n, c.rate);
    EXPECT_NEAR(b.natural_length, c.length, 1e-12) << c.what;
    EXPECT_NEAR(b.weight, c.weight, 1e-5) << c.what;
    EXPECT_NEAR(b.gain, c.blob_gain, 1e-5) << c.what;
    EXPECT_EQ(b.id, 42u);
    // The names shift in the hand-off: the note's pitch becomes detected_pitch, and its target
    // becomes the blob's pitch. The two inputs differ, so a swap would show.
    EXPECT_EQ(b.detected_pitch, 61.3f);
    EXPECT_EQ(b.pitch, 61.0f);
    EXPECT_EQ(b.vibrato, 0.4f);
    EXPECT_EQ(b.drift, 0.2f);
    EXPECT_EQ(b.formant, -1.5f);
    EXPECT_EQ(b.fine, 7.0f);
    EXPECT_EQ(b.levels, (std::vector<float>{0.1f, 0.9f}));
  }
}

TEST(WorkspaceHandoff, CanvasInputsFollowTheContourAndEmptyWithoutOne) {
  me::ContourRender c = twenty_notes();
  // Brings the voices to five, one more than the four colours, so the last curve has to wrap
  // round. Their pitches 50, 51 and 52 tell them apart.
  for (int i = 0; i < 3; ++i) c.voices.push_back({"V", {{0.0, 1.0, 50.0f + static_cast<float>(i)}}, 3, false});
  CanvasInputs in;
  fill_canvas_inputs(in, &c, true);
  ASSERT_EQ(in.notes.size(), 20u);
  EXPECT_EQ(in.contour_a.size(), 200u);
  EXPECT_EQ(in.contour_b.size(), 200u);
  ASSERT_EQ(in.curves.size(), 5u);
  // Each curve points at its own voice's intervals, coloured by its index modulo 4.
  ASSERT_EQ(in.curves[0].items.size(), 2u);
  EXPECT_EQ(in.curves[0].items[1].pitch, 65.0f);
  EXPECT_EQ(in.curves[1].items[0].pitch, 55.0f);
  EXPECT_EQ(in.curves[4].items[0].pitch, 52.0f);
  EXPECT_EQ(in.curves[0].emphasised, 1);
  EXPECT_EQ(in.curves[1].emphasised, 0);
  // Curve 0 is emphasised and curve 4 is not, yet they share a colour, so emphasis does not change
  // it. The fill was given true; asking with false returns another colour for the same slot: index
  // 7 modulo 4 is 3, which is 0xC04438FF here against 0xE47266FF above.
  EXPECT_EQ(in.curves[0].colour, 0x8AAEE2FFu);
  EXPECT_EQ(in.curves[3].colour, 0xE47266FFu);
  EXPECT_EQ(in.curves[4].colour, in.curves[0].colour);
  EXPECT_EQ(voice_curve_colour(0, false), 0x426CA8FFu);
  EXPECT_EQ(voice_curve_colour(7, false), 0xC04438FFu);
  ASSERT_EQ(in.guide.size(), 1u);
  // A low-confidence match reaches the canvas as kind 1.
  EXPECT_EQ(in.guide[0].kind, 1);
  ASSERT_EQ(in.markers.size(), 1u);
  EXPECT_EQ(in.markers[0].time, 0.6);

  // A second fill of a shorter contour leaves no stale entries.
  c.notes.resize(3);
  c.voices.clear();
  fill_canvas_inputs(in, &c, false);
  EXPECT_EQ(in.notes.size(), 3u);
  EXPECT_TRUE(in.curves.empty());
  fill_canvas_inputs(in, nullptr, false);
  EXPECT_TRUE(in.notes.empty() && in.contour_a.empty() && in.contour_b.empty() && in.curves.empty() &&
              in.guide.empty() && in.markers.empty());
}

// The canvas keeps its tessellated layers while the revision stays: it must change with any
// change of what the canvas draws from the contour, in place or by a new contour, and stay
// through frames that refill the same data (a NaN pitch included).
TEST(WorkspaceHandoff, RevisionCountsChangesOfTheContourOnly) {
  me::ContourRender c = twenty_notes();
  // NaN never compares equal to itself, so a plain value comparison would see a change on each
  // refill and raise the revision every frame.
  c.notes[4].target_pitch = std::numeric_limits<float>::quiet_NaN();
  CanvasInputs in;
  // Zero stands for inputs that were never filled, so the first fill has to move away from it.
  EXPECT_EQ(in.revision, 0u);
  fill_canvas_notes(in, &c);
  const std::uint64_t first = in.revision;
  EXPECT_NE(first, 0u);
  fill_canvas_notes(in, &c);
  fill_canvas_notes(in, &c);
  EXPECT_EQ(in.revision, first) << "the same data again";
  struct Change {
    const char* what;
    std::function<void(me::ContourRender&)> apply;
  };
  // The changes add up on one contour in this order; the edits by note index come before the note
  // is removed. The curve entries show that filling the notes also watches the curve points,
  // although it is fill_canvas_curves that takes the time span.
  const std::vector<Change> changes{
      {"a note's target", [](me::ContourRender& r) { r.notes[7].target_pitch += 0.01f; }},
      {"a note's envelope", [](me::ContourRender& r) { r.notes[2].envelope[0] += 0.1f; }},
      {"a note's gain", [](me::ContourRender& r) { r.notes[9].gain_db = 3.0f; }},
      {"a note removed", [](me::ContourRender& r) { r.notes.pop_back(); }},
      {"a corrected curve point", [](me::ContourRender& r) { r.corrected_curve[50].pitch += 0.5f; }},
      {"a source curve point", [](me::ContourRender& r) { r.source_curve[10].voiced ^= 1u; }},
      {"a voice", [](me::ContourRender& r) { r.voices.push_back({"V", {{0.0, 1.0, 50.0f}}, 3, true}); }},
      {"the guide", [](me::ContourRender& r) { r.reference.clear(); }},
      {"a marker", [](me::ContourRender& r) { r.warp_markers[0].render_time += 0.1; }},
  };
  for (const Change& change : changes) {
    const std::uint64_t before = in.revision;
    change.apply(c);
    fill_canvas_notes(in, &c);
    // Only growth is required, not a step of one; what counts is that the number differs from the
    // one the canvas last saw.
    EXPECT_GT(in.revision, before) << change.what;
    const std::uint64_t after = in.revision;
    fill_canvas_notes(in, &c);
    EXPECT_EQ(in.revision, after) << change.what << ", refilled";
  }
  const std::uint64_t before = in.revision;
  fill_canvas_notes(in, nullptr);
  EXPECT_GT(in.revision, before) << "the contour gone";
}

TEST(WorkspaceHandoff, ScaleMaskAndLabels) {
  // A project without tuning rules allows all twelve pitch classes.
  me::Project project;
  const vpk::ScaleMask none = scale_pitch_class_mask(project);
  EXPECT_EQ(none, vpk::chromatic_scale_mask());
  harmony_core::TargetRules rules;
  rules.scale = harmony_core::Scale::of(harmony_core::PitchClass::D, harmony_core::ScaleKind::Major);
  project.tuning.rules = rules;
  const vpk::ScaleMask d = scale_pitch_class_mask(project);
  // Pitch classes count from C as 0, so D is 2. The mask is indexed the same way and not from the
  // tonic: D major allows C sharp (1), D (2), E (4), F sharp (6), G (7), A (9) and B (11).
  EXPECT_EQ(d.tonic, 2);
  const std::array<bool, 12> d_major{false, true, true, false, true, false, true, true, false, true, false, true};
  EXPECT_EQ(d.allowed, d_major);

  const vpk::CanvasLabels en = canvas_labels(velt_kit::Language::en);
  const vpk::CanvasLabels kit = vpk::canvas_default_labels();
  // The English catalogue keeps the canvas's own texts where it has no better one.
  EXPECT_EQ(vpk::label_of(en, vpk::CanvasLabel::MenuOctaveUp), vpk::label_of(kit, vpk::CanvasLabel::MenuOctaveUp));
  EXPECT_EQ(vpk::label_of(en, vpk::CanvasLabel::EmptyHint), vpk::label_of(kit, vpk::CanvasLabel::EmptyHint));
  // Other tests find the ruler by this caption, so changing it in the catalogue breaks them too.
  EXPECT_EQ(vpk::label_of(en, vpk::CanvasLabel::RulerCaption), "PITCH");
  const vpk::CanvasLabels zh = canvas_labels(velt_kit::Language::zh_cn);
  // Checks every slot, so a label added to the canvas without a Chinese text is reported with its
  // index.
  for (std::size_t i = 0; i < zh.size(); ++i) EXPECT_FALSE(zh[i].empty()) << i;
  EXPECT_EQ(lane_labels(velt_kit::Language::zh_cn)[2], vpk::label_of(zh, vpk::CanvasLabel::LaneVibrato));
}

TEST(WorkspaceHandoff, CurvesCopiedOverTheSpanAFrameCanDraw) {
  me::ContourRender c = twenty_notes();  // curve points every 0.05 s up to 9.95 s
  CanvasInputs in;
  // The span from 2.0 to 3.0 is widened by one point on each side, to 1.95 and 3.05, which makes
  // 23 points.
  fill_canvas_curves(in, &c, true, 2.0, 3.0);
  // One point beyond each end, so the lines leaving the span are drawn.
  ASSERT_FALSE(in.contour_a.empty());
  EXPECT_NEAR(in.contour_a.front().time, 1.95, 1e-9);
  EXPECT_NEAR(in.contour_a.back().time, 3.05, 1e-9);
  EXPECT_EQ(in.contour_b.size(), in.contour_a.size());
  // The curve ends at 9.95 s, well before this span. The single point left also shows that a fill
  // replaces the earlier points instead of adding to them.
  fill_canvas_curves(in, &c, true, 20.0, 30.0);
  ASSERT_EQ(in.contour_a.size(), 1u);  // the last point, beyond the curve's end
  fill_canvas_curves(in, &c, true);
  EXPECT_EQ(in.contour_a.size(), 200u);

  // The span calculation below reads the notes, so they have to be filled first.
  fill_canvas_notes(in, &c);
  vpk::CanvasView view = vpk::canvas_view_new();
  view.zoom = 10.0;
  view.offset = 4.0;
  const vpk::VisibleWindow w = vpk::visible_window(view, 10.0);
  const CurveSpan span = canvas_curve_span(view, in.notes, 10.0);
  // The span reaches one window's width beyond each side of the visible window, plus 0.4 s, which
  // is the length of the notes in this contour.
  EXPECT_NEAR(span.from, w.start - w.duration - 0.4, 1e-9);
  EXPECT_NEAR(span.to, w.start + 2.0 * w.duration + 0.4, 1e-9);
  // During a gesture points may be drawn at moved times: everything.
  view.drag = vpk::TimeDrag{};
  EXPECT_TRUE(std::isinf(canvas_curve_span(view, in.notes, 10.0).from));
  view.drag.reset();
  // The drag has been reset, so here it is the empty note list alone that makes the span
  // unlimited.
  EXPECT_TRUE(std::isinf(canvas_curve_span(view, {}, 10.0).to));
}

TEST(WorkspaceToolbarPopups, PopoverNearTheRightEdgeStaysOnScreen) {
  // A compact toolbar puts the custom-scale button close to the right edge of the window.
  for (const float width : {1000.0f, 1204.0f}) {
    WorkspaceRig rig(width, 600);
    rig.run();
    const std::string tip(merrow::app_text(velt_kit::Language::en, "scale.custom_popover_tip"));
    const ui_core::WidgetRecord* button = rig.h.widget_labelled(tip);
    ASSERT_NE(button, nullptr);
    rig.h.click_at(button->rect.center());
    // One frame takes the click, and a second makes sure that the texts read below come from a
    // popover that is already open.
    rig.run();
    rig.run();
    // The popover's widest row, the pitch-class ribbon, ends with B.
    const ui_core::TextRecord* lock = nullptr;
    const ui_core::TextRecord* last_class = nullptr;
    for (const auto& t : rig.h.last().texts) {
      // This text serves as the sign that the popover is open; its absence is how the checks
      // further down see it closed.
      if (t.text == merrow::app_text(velt_kit::Language::en, "scale.lock_enable")) lock = &t;
      if (t.text == "B") last_class = &t;
    }
    ASSERT_NE(lock, nullptr) << width;
    ASSERT_NE(last_class, nullptr) << width;
    EXPECT_LE(last_class->rect.max.x, width) << width;
    // A second click on the button still closes it (the press lies inside the anchor).
    button = rig.h.widget_labelled(tip);
    ASSERT_NE(button, nullptr);
    rig.h.click_at(button->rect.center());
    rig.run();
    rig.run();
    EXPECT_FALSE(rig.has_text(merrow::app_text(velt_kit::Language::en, "scale.lock_enable"))) << width;
    // So does Escape.
    rig.h.click_at(button->rect.center());
    rig.run();
    // Must hold before Escape is pressed, or the last check would also pass for a popover that
    // never opened.
    ASSERT_TRUE(rig.has_text(merrow::app_text(velt_kit::Language::en, "scale.lock_enable"))) << width;
    rig.h.key_tap(ui_core::Key::Escape);
    rig.run();
    rig.run();
    EXPECT_FALSE(rig.has_text(merrow::app_text(velt_kit::Language::en, "scale.lock_enable"))) << width;
  }
}

// ---- companion button ----

me::PluginPresetInfo preset(std::uint64_t index, std::int32_t list, std::string name, bool user = false) {
  me::PluginPresetInfo p;
  p.index = index;
  p.list_id = list;
  p.name = std::move(name);
  p.category = "Vocal";
  p.is_user = user;
  return p;
}

TEST(WorkspaceCompanion, ButtonStateFromServicesInsertAndSlot) {
  ViewContext view;
  // A non-zero id, so that the insert added later under another track can be told from this
  // track's.
  view.current_track.uuid.bytes[0] = 3;
  // Neither services nor slot: the companion by name, offered for attaching.
  CompanionButtonState b = companion_button_state(view);
  EXPECT_EQ(b.plugin_name, "Tessarynth");
  EXPECT_TRUE(b.installed);
  EXPECT_FALSE(b.attached);

  // Services still looking, no insert on this track: the catalogue and the slot's own name.
  me::PluginServicesView services;
  // The companion is not known yet while discovery runs, so it shows as scanning and not
  // installed, yet attached because the slot exists.
  services.discovery_running = true;
  services.status_text = "Looking for Tessarynth";
  services.catalogue = {preset(0, 7, "Warm"), preset(1, 7, "Air")};
  me::VocalPluginSlot slot;
  slot.plugin_name = "Tessarynth";
  slot.preset_name = "Saved";
  slot.bypassed = true;
  view.plugin_state = slot;
  view.companion = &services;
  b = companion_button_state(view);
  EXPECT_FALSE(b.installed);
  EXPECT_TRUE(b.scanning);
  EXPECT_TRUE(b.attached);
  EXPECT_TRUE(b.bypassed);
  EXPECT_EQ(b.current_preset, "Saved");
  EXPECT_EQ(b.status_text, "Looking for Tessarynth");
  ASSERT_EQ(b.presets.size(), 2u);

  // The running insert of this track wins over both; another track's insert is not read.
  services.companion_known = true;
  services.discovery_running = false;
  me::TrackId other;
  other.uuid.bytes[0] = 9;
  // Present only to prove that the lookup goes by the current track.
  services.tracks[other].plugin_name = "Other";
  me::TrackInsertView& insert = services.tracks[view.current_track];
  insert.plugin_name = "Tessarynth 2";
  insert.preset_name = "Air";
  // Opposite to the slot's saved flag, so the checks can tell which of the two was read.
  insert.bypassed = false;
  insert.editor_open = true;
  insert.presets = {preset(4, 2, "Own")};
  // A load error takes the place of the services' status text on the button.
  insert.load_error = "state refused";
  b = companion_button_state(view);
  EXPECT_TRUE(b.installed);
  EXPECT_EQ(b.plugin_name, "Tessarynth 2");
  EXPECT_EQ(b.current_preset, "Air");
  EXPECT_FALSE(b.bypassed);
  EXPECT_TRUE(b.editor_open);
  EXPECT_EQ(b.status_text, "state refused");
  ASSERT_EQ(b.presets.size(), 1u);
  EXPECT_EQ(b.presets[0].name, "Own");
  // Bypass asks for the opposite of the running insert's flag, not the saved slot's.
  EXPECT_TRUE(companion_command(3, view, 0)->bypass);
  // An insert without its own list shows the catalogue.
  insert.presets.clear();
  EXPECT_EQ(companion_button_state(view).presets.size(), 2u);
  // The value packs the list id into the upper 32 bits and the index into the lower: list 2, index
  // 5 gives 8589934597. Presets with equal indices in different lists stay distinct.
  EXPECT_EQ(companion_preset_value(preset(5, 2, "x")), (std::uint64_t{2} << 32) | 5u);
}

TEST(WorkspaceCompanion, PresetLabelOnlyOnWideRowsWithAList) {
  me::PluginServicesView services;
  services.companion_known = true;
  me::TrackId track;
  track.uuid.bytes[0] = 1;
  services.tracks[track].plugin_name = "Tessarynth";
  services.tracks[track].preset_name = "Air";
  struct Case {
    float width;
    bool list;
    bool label;
  };
  // The cases sit on both sides of the limit: at 1259 the label is missing, at 1260 it appears,
  // and at 1260 without any list it is missing again, although the insert still names its preset.
  for (const Case c : {Case{1259, true, false}, Case{1260, true, true}, Case{1260, false, false}}) {
    services.catalogue.clear();
    if (c.list) services.catalogue = {preset(0, 1, "Air"), preset(1, 1, "Dark")};
    // The window is 24 px wider than the width under test, so the case's number is the row's
    // width, not the window's.
    WorkspaceRig rig(c.width + 24.0f, 600);
    rig.view.current_track = track;
    rig.view.companion = &services;
    rig.run();
    EXPECT_EQ(rig.has_text("Air"), c.label) << c.width << " " << c.list;
  }
}

}  // namespace
}  // namespace merrow_views
