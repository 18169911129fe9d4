// The keyboard shortcuts as one table: the keys pressed in a frame, the state they meet, the
// actions pushed, and which presses are left for the widgets (consumed or not, and whether the
// chain ended before a later row could take them).
#include <gtest/gtest.h>

#include <algorithm>

#include "merrow-views/shell/root_layout.hpp"
#include "ui-harness/harness.hpp"
#include "velt-pitch-kit/canvas/pitch_canvas.hpp"

namespace merrow_views::shortcuts_test {
namespace {

namespace me = merrow_engine;

constexpr ui_core::Modifiers kCtrl{.ctrl = true};
constexpr ui_core::Modifiers kShift{.shift = true};
constexpr ui_core::Modifiers kAlt{.alt = true};

struct Press {
  ui_core::Key key;
  ui_core::Modifiers mods{};
};

struct Case {
  const char* what;
  std::vector<Press> keys;
  std::function<void(ViewContext&, ViewState&)> setup;
  std::vector<std::uint8_t> tags;  // of the pushed actions, in order (canvas edits: their kind)
  std::vector<ui_core::Key> left;  // presses still in the input afterwards
  std::function<void(const ViewState&, const std::vector<merrow::AppAction>&)> check = {};
};

struct Fixture {
  me::ContourRender contour;
  Fixture() {
    const float pitches[] = {60.0f, 64.0f, 95.95f};
    for (std::uint64_t i = 0; i < 3; ++i) {
      me::ContourNote n;
      n.id = 10 + i;
      n.start = static_cast<double>(i);
      n.end = n.start + 0.5;
      n.pitch = n.target_pitch = pitches[i];
      contour.notes.push_back(n);
    }
    contour.duration = 3.0;
  }
};

// A canvas edit's action gives the edit's kind.
const std::uint8_t kSetPitches = velt_pitch_kit::canvas_edit_kind(velt_pitch_kit::SetPitches{});

void ready(ViewContext&, ViewState&) {}
void player(ViewContext& v, ViewState&) { v.player_enabled = true; }
void select_first(ViewContext&, ViewState& s) { s.selection = {10}; }

std::vector<std::uint8_t> tags_of(const std::vector<merrow::AppAction>& actions) {
  std::vector<std::uint8_t> out;
  for (const auto& a : actions) out.push_back(a.tag());
  return out;
}

float audition_pitch(const merrow::AppAction& a) { return std::get<merrow::AppAction::AuditionPitch>(a.payload).pitch; }
std::vector<velt_pitch_kit::KeyPitch> nudged(const merrow::AppAction& a) {
  const auto& edit = std::get<merrow::AppAction::CanvasEdit>(a.payload).edit;
  const auto& set = std::get<velt_pitch_kit::SetPitches>(edit);
  EXPECT_TRUE(set.commit);
  return set.pitches;
}

TEST(Shortcuts, Table) {
  using A = merrow::AppAction;
  const std::vector<Case> cases = {
      {"Ctrl+Z undoes",
       {{ui_core::Key::Z, kCtrl}},
       [](auto& v, auto&) { v.can_undo = true; },
       {A::Undo::tag},
       {}},
      {"Ctrl+Z with nothing to undo ends the chain",
       {{ui_core::Key::Z, kCtrl}, {ui_core::Key::L}},
       player,
       {},
       {ui_core::Key::L}},
      {"Ctrl+Shift+Z redoes",
       {{ui_core::Key::Z, ui_core::Modifiers{.ctrl = true, .shift = true}}},
       [](auto& v, auto&) { v.can_redo = true; },
       {A::Redo::tag},
       {}},
      {"Ctrl+Y redoes",
       {{ui_core::Key::Y, kCtrl}},
       [](auto& v, auto&) { v.can_redo = true; },
       {A::Redo::tag},
       {}},
      {"Ctrl+S saves", {{ui_core::Key::S, kCtrl}}, ready, {A::Save::tag}, {}},
      {"Ctrl+A then Ctrl+C copies all",
       {{ui_core::Key::A, kCtrl}, {ui_core::Key::C, kCtrl}},
       ready,
       {A::CopyNotes::tag},
       {},
       [](const ViewState& s, const auto&) { EXPECT_EQ(s.selection.size(), 3u); }},
      {"Ctrl+C needs a selection and goes on",
       {{ui_core::Key::C, kCtrl}, {ui_core::Key::L}},
       player,
       {A::ToggleLoop::tag},
       {}},
      {"Ctrl+C while busy copies nothing",
       {{ui_core::Key::C, kCtrl}},
       [](auto& v, auto& s) {
         select_first(v, s);
         v.status = merrow::AppStatus::Rendering;
       },
       {},
       {}},
      {"Ctrl+V pastes onto a selection",
       {{ui_core::Key::V, kCtrl}},
       [](auto& v, auto& s) {
         select_first(v, s);
         v.clipboard_has_settings = true;
       },
       {A::PasteNotes::tag},
       {}},
      {"Space plays", {{ui_core::Key::Space}}, player, {A::Play::tag}, {}},
      {"Space pauses while playing",
       {{ui_core::Key::Space}},
       [](auto& v, auto&) { v.player_enabled = v.playing = true; },
       {A::Pause::tag},
       {}},
      {"Space without a player is handled, does nothing and ends the chain",
       {{ui_core::Key::Space}, {ui_core::Key::B}},
       ready,
       {},
       {ui_core::Key::B}},
      {"Enter stops", {{ui_core::Key::Enter}}, player, {A::Stop::tag}, {}},
      {"Enter without a player falls through",
       {{ui_core::Key::Enter}, {ui_core::Key::Num2}},
       ready,
       {},
       {},
       [](const ViewState& s, const auto&) { EXPECT_EQ(s.canvas.tool, 1); }},
      {"B compares", {{ui_core::Key::B}}, player, {A::SwitchCompare::tag}, {}},
      {"R records while ready", {{ui_core::Key::R}}, ready, {A::ToggleRecording::tag}, {}},
      {"R stops a recording while busy",
       {{ui_core::Key::R}},
       [](auto& v, auto&) {
         v.status = merrow::AppStatus::Importing;
         v.capture.active = true;
       },
       {A::ToggleRecording::tag},
       {}},
      {"Ctrl+Delete resets the selected",
       {{ui_core::Key::Delete, kCtrl}},
       select_first,
       {A::ResetSelected::tag},
       {}},
      {"Backspace deletes the selected",
       {{ui_core::Key::Backspace}},
       select_first,
       {A::DeleteNotes::tag},
       {}},
      {"Right without a selection picks the first note",
       {{ui_core::Key::ArrowRight}},
       ready,
       {A::AuditionPitch::tag},
       {},
       [](const ViewState& s, const auto& a) {
         EXPECT_EQ(s.selection, (velt_pitch_kit::Selection{10}));
         EXPECT_FLOAT_EQ(audition_pitch(a[0]), 60.0f);
       }},
      {"Left without a selection picks the last",
       {{ui_core::Key::ArrowLeft}},
       ready,
       {A::AuditionPitch::tag},
       {},
       [](const ViewState& s, const auto&) {
         EXPECT_EQ(s.selection, (velt_pitch_kit::Selection{12}));
       }},
      {"Right at the last note stays and auditions again",
       {{ui_core::Key::ArrowRight}},
       [](auto&, auto& s) { s.selection = {12}; },
       {A::AuditionPitch::tag},
       {},
       [](const ViewState& s, const auto&) {
         EXPECT_EQ(s.selection, (velt_pitch_kit::Selection{12}));
       }},
      {"Alt+Up raises by a tenth and auditions the first",
       {{ui_core::Key::ArrowUp, kAlt}},
       [](auto&, auto& s) {
         s.selection = {10, 11};
       },
       {A::AuditionPitch::tag, kSetPitches},
       {},
       [](const ViewState&, const auto& a) {
         EXPECT_FLOAT_EQ(audition_pitch(a[0]), 60.1f);
         const auto p = nudged(a[1]);
         ASSERT_EQ(p.size(), 2u);
         EXPECT_FLOAT_EQ(p[1].pitch, 64.1f);
       }},
      {"Up clamps at MIDI 96",
       {{ui_core::Key::ArrowUp}},
       [](auto&, auto& s) { s.selection = {12}; },
       {A::AuditionPitch::tag, kSetPitches},
       {},
       [](const ViewState&, const auto& a) { EXPECT_FLOAT_EQ(nudged(a[1])[0].pitch, 96.0f); }},
      {"Shift+Down lowers by a cent",
       {{ui_core::Key::ArrowDown, kShift}},
       select_first,
       {A::AuditionPitch::tag, kSetPitches},
       {},
       [](const ViewState&, const auto& a) { EXPECT_FLOAT_EQ(nudged(a[1])[0].pitch, 59.99f); }},
      {"F resets the view like 0",
       {{ui_core::Key::F}},
       [](auto&, auto& s) {
         s.canvas.zoom = 4.0;
         s.canvas.row_height = 30.0f;
         s.canvas.auto_fitted = true;
       },
       {},
       {},
       [](const ViewState& s, const auto&) {
         EXPECT_EQ(s.canvas.zoom, 1.0);
         EXPECT_EQ(s.canvas.row_height, 22.0f);
         EXPECT_FALSE(s.canvas.auto_fitted);
       }},
      {"Plus zooms in by 1.35",
       {{ui_core::Key::Equals}},
       ready,
       {},
       {},
       [](const ViewState& s, const auto&) { EXPECT_NEAR(s.canvas.zoom, 1.35, 1e-9); }},
      {"H picks the pan tool, 7 the warp tool",
       {{ui_core::Key::H}},
       ready,
       {},
       {},
       [](const ViewState& s, const auto&) { EXPECT_EQ(s.canvas.tool, 8); }},
      {"F7 picks the warp tool",
       {{ui_core::Key::F7}},
       ready,
       {},
       {},
       [](const ViewState& s, const auto&) { EXPECT_EQ(s.canvas.tool, 7); }},
      {"the start screen turns every shortcut off",
       {{ui_core::Key::S, kCtrl}},
       [](auto&, auto& s) { s.start_screen = true; },
       {},
       {ui_core::Key::S}},
      {"a dialog turns every shortcut off",
       {{ui_core::Key::Space}},
       [](auto& v, auto& s) {
         v.player_enabled = true;
         s.shortcuts_open = true;
       },
       {},
       {ui_core::Key::Space}},
      {"so does the unsaved-changes question",
       {{ui_core::Key::Space}},
       [](auto& v, auto&) {
         v.player_enabled = true;
         v.unsaved_open = true;
       },
       {},
       {ui_core::Key::Space}},
  };

  Fixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui_harness::Harness h;
    for (const Press& p : c.keys) h.key_down(p.key, p.mods);
    ViewContext view;
    view.contour = &f.contour;
    ViewState state = merrow::workspace_defaults();
    state.start_screen = false;
    c.setup(view, state);
    std::vector<merrow::AppAction> actions;
    std::vector<ui_core::Key> left;
    h.frame([&](ui_core::Context& ctx) {
      actions.clear();
      handle_shortcuts(ctx, view, state, actions);
      left.clear();
      for (const ui_core::Event& e : ctx.events()) {
        if (const auto* k = std::get_if<ui_core::KeyEvent>(&e); k != nullptr && k->pressed) left.push_back(k->key);
      }
    });
    EXPECT_EQ(tags_of(actions), c.tags);
    EXPECT_EQ(left, c.left);
    if (c.check) c.check(state, actions);
  }
}

TEST(Shortcuts, NothingFiresWhileAMenuIsOpen) {
  ui_harness::Harness h;
  ViewContext view;
  view.player_enabled = true;
  ViewState state = merrow::workspace_defaults();
  state.start_screen = false;
  std::vector<merrow::AppAction> actions;
  h.frame([&](ui_core::Context& ctx) { ctx.open_popup(ui_core::Id::global("some-menu")); });
  h.key_down(ui_core::Key::Space);
  h.frame([&](ui_core::Context& ctx) { handle_shortcuts(ctx, view, state, actions); });
  EXPECT_TRUE(actions.empty());
}

}  // namespace
}  // namespace merrow_views::shortcuts_test
