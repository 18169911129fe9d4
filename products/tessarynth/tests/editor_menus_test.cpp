// The title bar's menu strip and the signal flow section driven through headless frames:
// which rows show, in which language and state, and what a chosen row queues.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth/editor/editor_menus.hpp"
#include "tessarynth/editor/signal_flow.hpp"
#include "ui-core/context.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace {

namespace te = tessarynth_engine;
namespace rq = tessarynth::request;

// A test sets snapshot, ui_state or language and then calls frame(), which redraws the strip from
// them. widget() reads the records of the last drawn frame, so a changed field shows only after
// another frame.
struct Strip {
  ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
  tessarynth::MenuBarSnapshot snapshot;
  tessarynth::EditorUiState ui_state;
  std::vector<tessarynth::EditRequest> requests;  // of the last frame
  velt_kit::Language language = velt_kit::Language::en;

  // The request list is emptied inside the frame body, before the strip draws. An assertion on it
  // therefore has to come directly after the frame that took the click; one more frame() would
  // wipe the result.
  const ui_core::FrameOutput& frame() {
    return h.frame([&](ui_core::Context& ctx) {
      requests.clear();
      velt_kit::set_language(ctx, language);
      velt_kit::Theme theme = velt_kit::theme_dark_defaults();
      theme.reduced_motion = true;
      velt_kit::install_theme(theme, ctx);
      ui_core::Region root(ctx, ui_core::Id::global("title"), {{0, 0}, {900, 600}});
      tessarynth::show_menu_strip(root, snapshot, requests, ui_state);
    });
  }
  const ui_core::WidgetRecord* widget(std::string_view label) const { return h.widget_labelled(label); }
  // ASSERT_NE returns from this helper only, so the calling test carries on after a missing label.
  // Exactly one frame follows the click, which leaves in requests what that click queued.
  void click(std::string_view label) {
    const ui_core::WidgetRecord* w = widget(label);
    ASSERT_NE(w, nullptr) << label << " is not drawn";
    h.click_at(w->rect.center());
    frame();
  }
  // Opens the menu under `title` and lets it settle.
  void open(std::string_view title) {
    click(title);
    // These extra frames also clear anything the title click queued, so a test that opens a menu
    // starts with an empty list.
    for (int i = 0; i < 3; ++i) frame();
  }
};

TEST(MenuStrip, FourMenusInOrderWithTheirRows) {
  Strip s;
  s.frame();
  const std::vector<std::string> titles = {"Voice", "Edit", "View", "Help"};
  // Starting below zero lets the first title sit at x = 0, the left edge of the region, and still
  // pass the strict comparison.
  float last_x = -1.0f;
  for (const std::string& t : titles) {
    const ui_core::WidgetRecord* w = s.widget(t);
    ASSERT_NE(w, nullptr) << t;
    EXPECT_GT(w->rect.min.x, last_x) << t;
    last_x = w->rect.min.x;
  }
  struct Menu {
    const char* title;
    std::vector<const char*> rows;
  };
  const Menu menus[] = {
      {"Voice", {"Save voice…", "Import preset…", "Export preset…", "Delete this voice", "Open preset folder"}},
      {"Edit", {"Toggle A/B Compare", "Copy Active to Other Slot", "Reset Vocal Chain"}},
      {"View", {"Voices", "Modules", "Settings…"}},
      {"Help", {"About Tessarynth"}},
  };
  // Each row must lie strictly below the one before it, so a swapped pair fails as well as a
  // missing row. Only the listed rows are looked up; an additional row would go unnoticed here.
  for (const Menu& m : menus) {
    SCOPED_TRACE(m.title);
    s.open(m.title);
    float y = -1.0f;
    for (const char* row : m.rows) {
      const ui_core::WidgetRecord* w = s.widget(row);
      ASSERT_NE(w, nullptr) << row;
      EXPECT_GT(w->rect.min.y, y) << row;
      y = w->rect.min.y;
    }
    // The menu is closed and two frames pass before the next title is clicked, so that click does
    // not meet an open popup.
    s.h.key_tap(ui_core::Key::Escape);
    s.frame();
    s.frame();
  }
}

TEST(MenuStrip, DeleteIsDimmedWithoutAUserVoiceAndQueuesItsNameWithOne) {
  Strip s;
  s.frame();
  s.open("Voice");
  const ui_core::WidgetRecord* del = s.widget("Delete this voice");
  ASSERT_NE(del, nullptr);
  EXPECT_FALSE(del->enabled);
  EXPECT_TRUE(s.widget("Save voice…")->enabled);
  // A click on the dimmed row must queue nothing and must also leave the menu open, because the
  // steps below find the row again without reopening it.
  s.click("Delete this voice");
  EXPECT_TRUE(s.requests.empty());

  // The snapshot changes while the menu is open, and the next frame must draw the row live. The
  // name set here is also the one the request has to carry.
  s.snapshot.user_voice_name = "Night Air";
  s.frame();
  ASSERT_TRUE(s.widget("Delete this voice"));
  EXPECT_TRUE(s.widget("Delete this voice")->enabled);
  s.click("Delete this voice");
  EXPECT_EQ(s.requests, (std::vector<tessarynth::EditRequest>{rq::AskDelete{"Night Air"}}));
  // The menu closed in the frame the row was chosen.
  EXPECT_FALSE(s.h.context().any_popup_open());
  // widget() sees only drawn records, so the row's absence is checked one frame after the choice.
  s.frame();
  EXPECT_EQ(s.widget("Delete this voice"), nullptr);
}

// Every case gets a new Strip, so no open menu or changed state reaches the next one. The
// comparison covers the request's type, its payload and the fact that it is the only one.
TEST(MenuStrip, EachRowQueuesItsRequest) {
  struct Case {
    const char* title;
    const char* row;
    tessarynth::EditRequest want;
  };
  const Case cases[] = {
      {"Voice", "Save voice…", rq::BeginSaveVoice{}},
      {"Voice", "Import preset…", rq::StartImport{}},
      {"Voice", "Export preset…", rq::StartExport{}},
      {"Voice", "Open preset folder", rq::OpenPresetFolder{}},
      {"Edit", "Toggle A/B Compare", rq::ToggleAB{}},
      {"Edit", "Copy Active to Other Slot", rq::CopyActiveSlot{}},
      {"Edit", "Reset Vocal Chain", rq::ResetChain{}},
      {"View", "Settings…", rq::SetSettingsOpen{true}},
      {"Help", "About Tessarynth", rq::SetAboutOpen{true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    Strip s;
    s.frame();
    s.open(c.title);
    s.click(c.row);
    EXPECT_EQ(s.requests, std::vector<tessarynth::EditRequest>{c.want});
    EXPECT_FALSE(s.h.context().any_popup_open());
  }
}

// The settings row is a toggle: it queues the opposite of snapshot.settings_open. Here true gives
// SetSettingsOpen{false}, while the default snapshot in EachRowQueuesItsRequest gives
// SetSettingsOpen{true}.
TEST(MenuStrip, SettingsRowFollowsTheSheetAndShowsItsHint) {
  Strip s;
  s.snapshot.settings_open = true;
  s.frame();
  s.open("View");
  const ui_core::WidgetRecord* row = s.widget("Settings…");
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->selected);  // checked
  bool hint = false;
  // The shortcut is not part of the row's label, so it is searched for among all texts painted in
  // the last frame.
  for (const auto& t : s.h.last().texts) hint = hint || t.text == "Ctrl+,";
  EXPECT_TRUE(hint);
  s.click("Settings…");
  EXPECT_EQ(s.requests, std::vector<tessarynth::EditRequest>{rq::SetSettingsOpen{false}});
}

// The two rail rows bypass the request list: the choice goes straight into ui_state.rail_mode, 0
// for Voices and 1 for Modules. Choosing the row that is already checked still writes its mode.
TEST(MenuStrip, RailRowsWriteTheModeAndQueueNothing) {
  Strip s;
  s.frame();
  s.open("View");
  EXPECT_TRUE(s.widget("Voices")->selected);
  EXPECT_FALSE(s.widget("Modules")->selected);
  s.click("Voices");
  EXPECT_EQ(s.ui_state.rail_mode, 0);
  EXPECT_TRUE(s.requests.empty());

  // The strip writes its choice to ui_state but is fed from snapshot, so the test copies the mode
  // across by hand before the next menu opens.
  s.snapshot.rail_mode = s.ui_state.rail_mode;
  s.open("View");
  s.click("Modules");
  EXPECT_EQ(s.ui_state.rail_mode, 1);
  EXPECT_TRUE(s.requests.empty());
}

// Unlike the settings row this one is no toggle: with about_open already true it still queues
// SetAboutOpen{true}.
TEST(MenuStrip, AboutWhileOpenAsksToOpenAgain) {
  Strip s;
  s.ui_state.about_open = true;
  s.frame();
  s.open("Help");
  s.click("About Tessarynth");
  EXPECT_EQ(s.requests, std::vector<tessarynth::EditRequest>{rq::SetAboutOpen{true}});
}

TEST(MenuStrip, ChineseOnlyForChineseLanguages) {
  struct Case {
    velt_kit::Language language;
    const char* title;
    const char* row;
  };
  const Case cases[] = {
      {velt_kit::Language::en, "Voice", "Save voice…"},   {velt_kit::Language::ja, "Voice", "Save voice…"},
      {velt_kit::Language::de, "Voice", "Save voice…"},   {velt_kit::Language::zh_cn, "音色", "保存音色…"},
      {velt_kit::Language::zh_hant, "音色", "保存音色…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(velt_kit::language_code(c.language));
    Strip s;
    s.language = c.language;
    s.frame();
    // open() finds the title by its drawn text, so a title in the wrong language already fails
    // here, before the row is looked up. Japanese and German are expected to show the English
    // strings.
    s.open(c.title);
    EXPECT_NE(s.widget(c.row), nullptr);
  }
  Strip zh;
  zh.language = velt_kit::Language::zh_cn;
  zh.frame();
  for (const char* t : {"音色", "编辑", "视图", "帮助"}) EXPECT_NE(zh.widget(t), nullptr) << t;
}

// The signal flow section over a rack: nodes in chain order, requests from the widget.
struct Flow {
  ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
  // Nothing applies queued requests to this rack, so it keeps its default state through a whole
  // test and expected values can be read from it afterwards.
  te::RackState rack = te::default_rack_state();
  tessarynth::EditorUiState ui_state;
  std::vector<tessarynth::EditRequest> requests;

  void frame() {
    h.frame([&](ui_core::Context& ctx) {
      requests.clear();
      velt_kit::set_language(ctx, velt_kit::Language::en);
      velt_kit::Theme theme = velt_kit::theme_dark_defaults();
      theme.reduced_motion = true;
      velt_kit::install_theme(theme, ctx);
      ui_core::Region root(ctx, ui_core::Id::global("rail"), {{0, 0}, {240, 900}});
      tessarynth::show_signal_flow(root, rack, ui_state, true, true, requests);
    });
  }
};

TEST(SignalFlow, QueuesFocusToggleAndMove) {
  Flow f;
  f.frame();
  ASSERT_GE(f.rack.chain.len, 3);
  const te::ModuleKind first = f.rack.chain.kinds[0];
  const std::string name(te::module_descriptor(first).name);
  const ui_core::WidgetRecord* node = f.h.widget_labelled(name);
  ASSERT_NE(node, nullptr) << name;
  // Where a node is hit decides the request: 20 points in from its right edge focuses the module,
  // while 10 points in from its left edge, further down, toggles it.
  f.h.click_at({node->rect.max.x - 20.0f, node->rect.center().y});
  f.frame();
  EXPECT_EQ(f.requests, std::vector<tessarynth::EditRequest>{rq::FocusModule{first}});

  // A second passes between the two clicks so that they count as separate single clicks and not as
  // a double click.
  f.h.advance(1.0);
  f.h.click_at({node->rect.min.x + 10.0f, node->rect.center().y});
  f.frame();
  // The toggle request carries the new state, not a flip command. The rack is unchanged by the
  // click, so negating its current state gives the expected value.
  const std::vector<tessarynth::EditRequest> toggle = {rq::ModuleEnabled{first, !te::module_enabled(f.rack, first)}};
  EXPECT_EQ(f.requests, toggle);

  // Straight from a response: a move, and ids that are not module kinds are ignored.
  std::vector<tessarynth::EditRequest> out;
  velt_studio_kit::SignalChainResponse r;
  r.moved = velt_studio_kit::SignalChainMove{static_cast<std::uint64_t>(te::ModuleKind::Eq), 3};
  // No module has the id 99, so this selection must produce no FocusModule request beside the
  // move.
  r.selected = 99;
  tessarynth::queue_signal_flow_requests(r, f.rack, out);
  // The same response is queued twice into one list against an unchanged rack, and the list must
  // still hold a single move.
  tessarynth::queue_signal_flow_requests(r, f.rack, out);
  const std::vector<tessarynth::EditRequest> move = {rq::MoveModule{te::ModuleKind::Eq, 3}};
  EXPECT_EQ(out, move);
}

TEST(SignalFlow, ShowsTheHeadersAndEndPills) {
  Flow f;
  f.frame();
  for (const char* t : {"Output", "Signal flow", "MIC IN", "MASTER OUT"}) {
    bool found = false;
    for (const auto& r : f.h.last().texts) found = found || r.text == t;
    EXPECT_TRUE(found) << t;
  }
}

// Every test of the program runs in its own process: none of them may trip one of ImGui's
// checks (each would be a frame a host saw go wrong).
class NoImGuiCheckFailures : public ::testing::Environment {
 public:
  // A global environment is torn down after the tests of the process have run, so a check that
  // failed in any of them makes the run fail here.
  void TearDown() override { EXPECT_EQ(ui_core::imgui_check_failures(), 0u); }
};
// The initializer registers the environment during static initialization, before the tests start.
// GoogleTest takes ownership of the object, so it must not be deleted here; the variable exists
// only to run the call.
[[maybe_unused]] ::testing::Environment* const kNoImGuiCheckFailures =
    ::testing::AddGlobalTestEnvironment(new NoImGuiCheckFailures);

}  // namespace
