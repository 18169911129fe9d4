// The signal chain driven by scripted input: what it draws, what it reports, and its drag.
#include <gtest/gtest.h>

#include "ui-core/context.hpp"

#include <array>
#include <string>
#include <vector>

#include "studio_scene.hpp"
#include "velt-studio-kit/readable_colors.hpp"
#include "velt-studio-kit/signal_chain.hpp"

namespace velt_studio_kit {
namespace {

// Root 200 wide: nodes 192 wide from x = 4, the dot at x = 14. Enabled nodes stack from
// y = 26 every 30 (pill 18, connector 8, node 22, connector 8).
constexpr float kDotX = 14.0f;
// Well to the right of the dot, so a press here lands on the node's body and not on its toggle.
constexpr float kLabelX = 120.0f;
// The centre of node i, half of its 22 points below its top. Node 2 is at 26 + 60 + 11 = 97.
float node_mid(int i) { return 26.0f + 30.0f * static_cast<float>(i) + 11.0f; }

// A chain of up to five enabled nodes with keys counting from 10, so node 2 reports itself as 12.
// The nodes and config may be changed between frames.
struct Chain {
  studio_test::Scene scene;
  SignalChainConfig config;
  std::vector<SignalChainNode> nodes;
  SignalChainResponse last;

  explicit Chain(int n) {
    scene.root = {{0, 0}, {200, 600}};
    scene.theme.reduced_motion = true;
    config.id = ui_core::Id::global("chain");
    config.draggable = true;
    // Five names only: a larger count would read past the end of the array.
    static const std::array<const char*, 5> names = {"Gate", "Pitch", "Comp", "EQ", "Delay"};
    for (int i = 0; i < n; ++i)
      nodes.push_back({names[static_cast<std::size_t>(i)], "about",
                       static_cast<std::uint64_t>(10 + i), ui_core::Color::opaque(0x38, 0xbd, 0xf8),
                       true, false});
  }
  // Replaces the last response each time, so an event reported for one frame must be read before
  // the next one runs.
  const ui_core::FrameOutput& frame() {
    return scene.frame([&](ui_core::Region& r) { last = signal_chain(r, config, nodes, scene.theme); });
  }
};

TEST(SignalChain, EmptyChainShowsPillsAndTextAndReportsNothing) {
  Chain c(0);
  c.frame();
  EXPECT_EQ(c.last, SignalChainResponse{});
  EXPECT_TRUE(c.scene.has_text("INPUT"));
  EXPECT_TRUE(c.scene.has_text("Empty chain"));
  EXPECT_TRUE(c.scene.has_text("OUTPUT"));
  // One inactive connector besides the input's: two lines in all.
  EXPECT_EQ(c.scene.shapes(ui_core::ShapeKind::line).size(), 2u);
}

TEST(SignalChain, TextsComeFromTheCatalogueWhenGiven) {
  static const velt_kit::CatalogEntry base[] = {{"INPUT", "INPUT"}, {"Empty chain", "Empty chain"}};
  // Only the two catalogue texts are translated. The output label is set directly below and
  // appears as given.
  static const velt_kit::CatalogEntry de[] = {{"INPUT", "EINGANG"}, {"Empty chain", "Leere Kette"}};
  static const velt_kit::CatalogOverlay overlays[] = {{de, static_cast<std::uint8_t>(velt_kit::Language::de)}};
  Chain c(0);
  c.config.catalog = velt_kit::Catalog{base, overlays, static_cast<std::uint8_t>(velt_kit::Language::de)};
  c.config.output_label = "MASTER OUT";
  c.frame();
  EXPECT_TRUE(c.scene.has_text("EINGANG"));
  EXPECT_TRUE(c.scene.has_text("Leere Kette"));
  EXPECT_TRUE(c.scene.has_text("MASTER OUT"));
}

TEST(SignalChain, EndPillWidthFollowsTheLabelWithinLimits) {
  // Twenty letters reach the upper limit of 112 and a short word the lower one of 76. Ten letters
  // fall in between at 88.
  EXPECT_FLOAT_EQ(signal_chain_pill_width(std::string(20, 'x')), 112.0f);
  EXPECT_FLOAT_EQ(signal_chain_pill_width("INPUT"), 76.0f);
  EXPECT_FLOAT_EQ(signal_chain_pill_width("MASTER OUT"), 88.0f);
  Chain c(0);
  // Twenty letters again, for the widest pill; the output keeps its short default and the
  // narrowest.
  c.config.input_label = std::string_view("ABCDEFGHIJKLMNOPQRST");
  c.frame();
  std::vector<float> widths;
  for (const auto& s : c.scene.shapes(ui_core::ShapeKind::rect_filled)) widths.push_back(s.rect.width());
  EXPECT_NE(std::find(widths.begin(), widths.end(), 112.0f), widths.end());
  EXPECT_NE(std::find(widths.begin(), widths.end(), 76.0f), widths.end());
}

TEST(SignalChain, DropTargets) {
  // The slot is the number of centres above the pointer, a gap in the list as it stands. The
  // target is the index once the dragged node has been taken out, one less when the slot lies
  // below it. At 125 four centres are above, so dragging node 2 gives slot 4 and target 3. No
  // marker is shown when the target is the node's own index.
  const std::array<float, 5> mids = {10, 40, 70, 100, 130};
  struct Case {
    std::size_t dragged;
    float y;
    SignalChainDrop want;
  };
  const Case cases[] = {
      {2, 125, {4, 3, true}},   // third of five just above the fifth
      {2, 69, {2, 2, false}},   // over its own upper half
      {2, 71, {3, 2, false}},   // its lower half: still its place
      {2, 5, {0, 0, true}},     // to the top
      {0, 500, {5, 4, true}},   // below the last
      {4, 131, {5, 4, false}},  // the last below itself
  };
  for (const Case& c : cases) {
    const SignalChainDrop d = signal_chain_drop(mids, c.dragged, c.y);
    EXPECT_EQ(d.slot, c.want.slot) << c.y;
    EXPECT_EQ(d.target, c.want.target) << c.y;
    EXPECT_EQ(d.marker, c.want.marker) << c.y;
  }
}

TEST(SignalChain, ClicksSelectAndTheDotToggles) {
  Chain c(3);
  c.frame();
  c.scene.h.click_at({kLabelX, node_mid(1)});
  c.frame();
  // The response names the node by its key, 10 + 1, and not by its index.
  EXPECT_EQ(c.last.selected, 11u);
  EXPECT_FALSE(c.last.toggled);

  // Puts a second between the clicks so that they are not taken as a double click.
  c.scene.h.advance(1.0);
  c.scene.h.click_at({kDotX, node_mid(2)});
  c.frame();
  EXPECT_EQ(c.last.toggled, 12u);
  EXPECT_FALSE(c.last.selected);

  // Described as a button with its label, selected when it is.
  c.nodes[0].selected = true;
  c.frame();
  const ui_core::WidgetRecord* w = c.scene.h.widget_labelled("Gate");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->role, ui_core::Role::button);
  EXPECT_TRUE(w->selected);
}

TEST(SignalChain, DoubleClickTogglesWithoutSelecting) {
  Chain c(3);
  c.frame();
  c.scene.h.click_at({kLabelX, node_mid(0)});
  c.frame();
  EXPECT_EQ(c.last.selected, 10u);
  // No time has passed since the first click, so this makes a double click. The first one has
  // already selected; the second only toggles.
  c.scene.h.click_at({kLabelX, node_mid(0)});
  c.frame();
  EXPECT_EQ(c.last.toggled, 10u);
  EXPECT_FALSE(c.last.selected);
}

TEST(SignalChain, DraggingTheThirdOfFiveAboveTheFifthMovesItToThree) {
  Chain c(5);
  c.frame();
  c.scene.h.move_to({kLabelX, node_mid(2)}).press({kLabelX, node_mid(2)});
  c.frame();
  // A first short move starts the drag before the pointer goes on to its destination.
  c.scene.h.move_to({kLabelX, node_mid(2) + 10});
  c.frame();
  // At y = 152, just above the fifth node's centre at 157, four centres lie above the pointer:
  // slot 4, so target 3.
  c.scene.h.move_to({kLabelX, node_mid(4) - 5});
  c.frame();
  // The marker: a 2-point line in the input colour 3.5 above the fifth node.
  const auto markers = c.scene.strokes(ui_core::ShapeKind::line, 2.0f);
  ASSERT_EQ(markers.size(), 1u);
  // The fifth node's top is at 146, which puts the marker at 142.5.
  EXPECT_NEAR(markers[0].rect.center().y, 26.0f + 30.0f * 4 - 3.5f, 1.01f);
  // Nothing is reported while the button is held; the move comes with the release.
  EXPECT_FALSE(c.last.moved);
  c.scene.h.release({kLabelX, node_mid(4) - 5});
  c.frame();
  ASSERT_TRUE(c.last.moved);
  EXPECT_EQ(*c.last.moved, (SignalChainMove{12, 3}));
  // The release that ends a drag must not count as a click on the node as well.
  EXPECT_FALSE(c.last.selected);
  c.frame();
  // The move is reported for one frame only.
  EXPECT_FALSE(c.last.moved);
}

TEST(SignalChain, ReleasedOverItsOwnPlaceReportsItsIndexWithoutMarker) {
  Chain c(5);
  c.frame();
  c.scene.h.move_to({kLabelX, node_mid(2)}).press({kLabelX, node_mid(2)});
  c.frame();
  // At 105 the pointer is below the node's own centre, 97, and above the next one, 127. That is
  // slot 3, which comes back to target 2.
  c.scene.h.move_to({kLabelX, node_mid(2) + 8});
  c.frame();
  EXPECT_TRUE(c.scene.strokes(ui_core::ShapeKind::line, 2.0f).empty());
  c.scene.h.release({kLabelX, node_mid(2) + 8});
  c.frame();
  ASSERT_TRUE(c.last.moved);
  // A drag that ends in place is still reported, with the index the node already had. A caller has
  // to accept a move that changes nothing.
  EXPECT_EQ(*c.last.moved, (SignalChainMove{12, 2}));
}

TEST(SignalChain, ReducedMotionKeepsDotsStill) {
  Chain c(2);
  // The flow is switched on, yet the theme's reduced motion must win.
  c.config.animate_flow = true;
  c.frame();
  const auto before = c.scene.shapes(ui_core::ShapeKind::circle_filled);
  c.scene.h.advance(0.3);
  c.frame();
  const auto after = c.scene.shapes(ui_core::ShapeKind::circle_filled);
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i].rect, after[i].rect);

  // With motion the dots travel.
  c.scene.theme.reduced_motion = false;
  c.frame();
  const auto start = c.scene.shapes(ui_core::ShapeKind::circle_filled);
  c.scene.h.advance(0.2);
  c.frame();
  const auto later = c.scene.shapes(ui_core::ShapeKind::circle_filled);
  ASSERT_EQ(start.size(), later.size());
  bool moved = false;
  // One circle that moved is enough, since others may rightly stay where they are.
  for (std::size_t i = 0; i < start.size(); ++i) moved = moved || !(start[i].rect == later[i].rect);
  EXPECT_TRUE(moved);
}

TEST(ChipRow, ChipsSizeToTheirTextAndReportTheActivatedIndex) {
  studio_test::Scene scene;
  const std::array<Chip, 3> chips = {Chip{"All", ui_core::Color::opaque(200, 0, 0), true},
                                     Chip{"Mine", ui_core::Color::opaque(0, 200, 0)},
                                     Chip{"Factory", ui_core::Color::opaque(0, 0, 200)}};
  std::optional<std::size_t> got;
  // Each run overwrites the result, so it holds only the activation of the latest frame.
  const auto run = [&] { scene.frame([&](ui_core::Region& r) { got = chip_row(r, ui_core::Id::global("chips"), chips, scene.theme); }); };
  run();
  EXPECT_FALSE(got);
  const ui_core::WidgetRecord* mine = scene.h.widget_labelled("Mine");
  ASSERT_NE(mine, nullptr);
  EXPECT_FLOAT_EQ(mine->rect.height(), 19.0f);
  // Right to left: the last chip is outermost.
  const ui_core::WidgetRecord* factory = scene.h.widget_labelled("Factory");
  ASSERT_NE(factory, nullptr);
  EXPECT_GT(factory->rect.min.x, mine->rect.min.x);
  // Neighbouring chips are 4 points apart.
  EXPECT_NEAR(factory->rect.min.x - mine->rect.max.x, 4.0f, 0.01f);
  scene.h.click_at(mine->rect.center());
  run();
  EXPECT_EQ(got, 1u);
}

TEST(EntryList, ColoursAreMadeReadableOnEachSurface) {
  studio_test::Scene scene;
  scene.theme = velt_kit::theme_light_defaults();
  // The second entry has no colour of its own and so takes the theme's accent.
  const std::array<std::optional<ui_core::Color>, 2> colours = {
      ui_core::Color::opaque(0x22, 0xD3, 0xEE), std::nullopt};
  std::vector<EntryColors> seen;
  scene.frame([&](ui_core::Region& r) {
    // The callback runs for each entry with its colours already worked out; here it only collects
    // them.
    entry_list(r, colours, 6.0f, scene.theme, [&](ui_core::Region&, std::size_t, const EntryColors& c) { seen.push_back(c); });
  });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].base, ui_core::Color::opaque(0x22, 0xD3, 0xEE));
  EXPECT_EQ(seen[1].base, scene.theme.accent);
  EXPECT_EQ(seen[0].on_surface, ensure_text_contrast(seen[0].base, scene.theme.surface));
  EXPECT_NE(seen[0].on_background, seen[0].base);  // cyan on a light background is pushed darker
}

// Every test of the program runs in its own process: none of them may trip one of ImGui's
// checks (each would be a frame a host saw go wrong).
class NoImGuiCheckFailures : public ::testing::Environment {
 public:
  void TearDown() override { EXPECT_EQ(ui_core::imgui_check_failures(), 0u); }
};
// Registers the check while the program starts up, before the tests run. GoogleTest takes
// ownership of the object, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const kNoImGuiCheckFailures =
    ::testing::AddGlobalTestEnvironment(new NoImGuiCheckFailures);

}  // namespace
}  // namespace velt_studio_kit
