// The keyboard shortcuts as one table: the keys pressed in a frame, the state they meet, the
// actions pushed, and which presses are left for the widgets (consumed or not, and whether the
// chain ended before a later row could take them).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "merrow-views/inspector/note.hpp"
#include "merrow-views/shell/root_layout.hpp"
#include "ui-core/region.hpp"
#include "ui-core/text_edit.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/theme/theme.hpp"
#include "velt-pitch-kit/canvas/pitch_canvas.hpp"
#include "velt-studio-kit/knob.hpp"

namespace merrow_views::shortcuts_test {
namespace {

namespace me = merrow_engine;

// Designated initialisers set one flag and leave the other modifiers at their defaults, so
// Ctrl+Shift has to be spelled out where a row needs it. The comparisons further down look at the
// whole modifier set, not just the flag that is set here.
constexpr ui_core::Modifiers kCtrl{.ctrl = true};
constexpr ui_core::Modifiers kShift{.shift = true};
constexpr ui_core::Modifiers kAlt{.alt = true};

// The modifiers default to none, so a row can write a plain press as the key alone.
struct Press {
  ui_core::Key key;
  ui_core::Modifiers mods{};
};

// One row of the table. The keys are queued together before a single frame, setup adjusts a view
// and state built afresh for the row, and the outcome is judged by the tags of the pushed actions,
// the presses left over and, where given, the check.
struct Case {
  const char* what;
  std::vector<Press> keys;
  std::function<void(ViewContext&, ViewState&)> setup;
  std::vector<std::uint8_t> tags;  // of the pushed actions, in order (canvas edits: their kind)
  // A handled press is taken out of the input even when it pushes nothing. With Ctrl+Z and nothing
  // to undo, Z is gone but L stays, although L would toggle the loop with a player: that is how a
  // row proves that the chain ended early.
  std::vector<ui_core::Key> left;  // presses still in the input afterwards
  std::function<void(const ViewState&, const std::vector<merrow::AppAction>&)> check = {};
};

// Three half-second notes with ids 10, 11 and 12, starting at 0, 1 and 2 seconds. The views keep a
// bare pointer to this contour, so the fixture has to outlive them.
struct Fixture {
  me::ContourRender contour;
  Fixture() {
    // The last pitch lies 0.05 below 96, so a nudge upwards by more than that has to be cut off at
    // the limit, while the first two have room to move both ways.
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

// Setups shared by several rows. This one changes nothing: the row runs on the workspace defaults
// with the start screen off, no player and the three notes in view.
void ready(ViewContext&, ViewState&) {}
void player(ViewContext& v, ViewState&) { v.player_enabled = true; }
void select_first(ViewContext&, ViewState& s) { s.selection = {10}; }

// Reduces the actions to their tags, so that a row compares kind and order while the payloads are
// left to its check. A canvas edit appears as the kind of its edit, which is why the rows name the
// pitch edit's kind instead of a general canvas tag.
std::vector<std::uint8_t> tags_of(const std::vector<merrow::AppAction>& actions) {
  std::vector<std::uint8_t> out;
  for (const auto& a : actions) out.push_back(a.tag());
  return out;
}

// Throws if the action carries another payload, which the test framework reports as a failure of
// the row.
float audition_pitch(const merrow::AppAction& a) { return std::get<merrow::AppAction::AuditionPitch>(a.payload).pitch; }
// Unwraps two variants, first the action's payload and then the edit inside it, and returns the
// pitches that the nudge asks for, one entry per moved note.
std::vector<velt_pitch_kit::KeyPitch> nudged(const merrow::AppAction& a) {
  const auto& edit = std::get<merrow::AppAction::CanvasEdit>(a.payload).edit;
  const auto& set = std::get<velt_pitch_kit::SetPitches>(edit);
  // A key nudge has to arrive as a committed edit. This is an expectation rather than an assertion
  // because a fatal assertion cannot be used in a function that returns a value.
  EXPECT_TRUE(set.commit);
  return set.pitches;
}

// Runs the rows one after another, each in its own harness and state, so a row can be added, moved
// or removed without touching its neighbours. A failure names its row through the trace.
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
         // The note is selected on purpose: the busy status is then what stops the copy. Unlike
         // Ctrl+C without a selection, the press is still consumed, as the empty list of leftovers
         // shows.
         select_first(v, s);
         v.status = merrow::AppStatus::Rendering;
       },
       {},
       {}},
      {"Ctrl+V pastes onto a selection",
       {{ui_core::Key::V, kCtrl}},
       [](auto& v, auto& s) {
         // The paste meets both a selected note and a clipboard that holds settings.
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
         // Importing counts as busy, yet R still has to get through because a capture is active;
         // otherwise a running recording could not be stopped from the keyboard.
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
         // Stepping right from no selection lands on the note that starts at 0 seconds, id 10, and
         // the audition plays that note's pitch of 60.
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
         // There is no note after id 12, so the selection neither wraps round to 10 nor empties,
         // and the audition is pushed all the same.
         EXPECT_EQ(s.selection, (velt_pitch_kit::Selection{12}));
       }},
      {"Alt+Up raises by a tenth and auditions the first",
       {{ui_core::Key::ArrowUp, kAlt}},
       [](auto&, auto& s) {
         // Two notes are selected to show that the edit covers both while the audition is pushed
         // once.
         s.selection = {10, 11};
       },
       {A::AuditionPitch::tag, kSetPitches},
       {},
       [](const ViewState&, const auto& a) {
         // The audition already carries the raised pitch: the first note goes from 60 to 60.1, and
         // that is what is heard, not the old value.
         EXPECT_FLOAT_EQ(audition_pitch(a[0]), 60.1f);
         const auto p = nudged(a[1]);
         // Fatal on purpose, since the next line reads the second entry. The lambda returns
         // nothing, so an assertion is allowed here.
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
         // All three values are moved away from what the reset gives, so a field that the reset
         // forgot would show up in the check.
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
         // With the player enabled Space would start playback, so the open dialog is the reason
         // that nothing happens. The press must also stay in the input, where the dialog's own
         // widgets can take it.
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
    // Queued before the frame, so the presses of a row meet one call of the handler, in the order
    // in which the row lists them.
    for (const Press& p : c.keys) h.key_down(p.key, p.mods);
    ViewContext view;
    view.contour = &f.contour;
    ViewState state = merrow::workspace_defaults();
    // Switched off before the row's setup runs, so that the start screen row can switch it on
    // again.
    state.start_screen = false;
    c.setup(view, state);
    std::vector<merrow::AppAction> actions;
    std::vector<ui_core::Key> left;
    h.frame([&](ui_core::Context& ctx) {
      // Both lists are cleared inside the frame body, so they hold the result of one run even if
      // the body is run again.
      actions.clear();
      handle_shortcuts(ctx, view, state, actions);
      left.clear();
      for (const ui_core::Event& e : ctx.events()) {
        // Read after the handler in the same frame, so consumed presses are already gone. Key
        // releases and text events are skipped.
        if (const auto* k = std::get_if<ui_core::KeyEvent>(&e); k != nullptr && k->pressed) left.push_back(k->key);
      }
    });
    EXPECT_EQ(tags_of(actions), c.tags);
    EXPECT_EQ(left, c.left);
    if (c.check) c.check(state, actions);
  }
}

// A control clicked into focus, drawn as the window draws it: the shortcuts first, then the
// control, then what the focused control keeps is remembered for the next pass.
enum class Control { none, knob, text, fader };

// Holds one control, or none, together with a state in which the shortcuts have something to act
// on. The constructor brings the control into focus; after that each call of press() draws one
// frame, and the actions, the state and the control's value can be read.
struct FocusRig {
  ui_harness::Harness h;
  Control control;
  ViewContext view;
  ViewState state = merrow::workspace_defaults();
  std::vector<merrow::AppAction> actions;
  // Starts halfway between 0 and 100, as the fader starts at 0 between -24 and 12, so a step in
  // either direction changes the value instead of stopping at an end.
  float knob = 50.0f;
  std::string text;
  float fader = 0.0f;
  static constexpr ui_core::Rect kPlace{{100, 100}, {300, 160}};

  // Draws once so that the control has a recorded place, clicks there, and draws again before the
  // focus is checked. The contour is kept by pointer and must outlive the rig.
  FocusRig(Control c, const me::ContourRender& contour) : control(c) {
    view.contour = &contour;
    // Everything a shortcut may ask for is switched on, so a missing action points to the focus
    // and not to a disabled command.
    view.player_enabled = view.can_undo = view.can_redo = view.clipboard_has_settings = true;
    state.start_screen = false;
    state.selection = {10};
    frame();
    if (control != Control::none) {
      // Where the control is drawn: the knob and the fader are smaller than the place.
      ui_core::Vec2 at = kPlace.center();
      // Takes the last recorded widget that has a width and whose centre lies inside the place. If
      // none matches, the click goes to the middle of the place, (200, 130).
      for (const ui_core::WidgetRecord& w : h.last().widgets)
        if (w.rect.width() > 0.0f && kPlace.contains(w.rect.center())) at = w.rect.center();
      h.click_at(at);
      frame();
      EXPECT_TRUE(h.context().focused().has_value()) << "the click did not focus the control";
      actions.clear();
    }
  }
  // The order inside the frame matters: the shortcuts see the key before the control does, and
  // they know what the focused control wants from the frame before, recorded at the end of this
  // body.
  void frame() {
    h.frame([this](ui_core::Context& ctx) {
      velt_kit::install_theme(velt_kit::theme_dark_defaults(), ctx);
      actions.clear();
      handle_shortcuts(ctx, view, state, actions);
      ui_core::Region region(ctx, ui_core::Id::global("focus-rig"), kPlace);
      switch (control) {
        case Control::none: break;
        case Control::knob:
          (void)velt_studio_kit::knob_ui(region,
                                         velt_studio_kit::knob_new(knob, "Center", 0.0f, 100.0f));
          break;
        case Control::text:
          (void)ui_core::text_edit(ctx, region.painter(), kPlace,
                                   ui_core::Id::global("focus-rig-text"), text);
          break;
        case Control::fader: {
          FaderSpec spec;
          spec.id = "focus-rig-fader";
          spec.label = "Gain";
          spec.min = -24.0f;
          spec.max = 12.0f;
          (void)fader_ui(region, spec, fader);
          break;
        }
      }
      remember_focus_keys(ctx);
    });
  }
  // One key press as the shell delivers it: a plain printable key brings its text too.
  void press(const Press& p) {
    // The key event is queued before its text. Only Space and B bring text, the two whose typed
    // result the test reads back; with Ctrl or Alt held there is none, so the field receives no
    // character.
    h.key_down(p.key, p.mods);
    if (!p.mods.ctrl && !p.mods.alt) {
      if (p.key == ui_core::Key::Space) h.text(" ");
      if (p.key == ui_core::Key::B) h.text("b");
    }
    frame();
  }
};

// Every window shortcut against a focused knob, text field and fader: each does what it does
// without a focused control, except the keys the control keeps for itself (a knob's and a
// fader's arrows, a text field's typing and its Ctrl editing keys), which reach the control
// and nothing else: no arrow of a focused fader steps through the notes or moves one.
TEST(Shortcuts, AFocusedControlKeepsOnlyItsOwnKeys) {
  using K = ui_core::Key;
  const ui_core::Modifiers none{}, ctrl_shift{.ctrl = true, .shift = true};
  // One press of every row of the table (and the view keys), each with its modifiers.
  // clang-format off
  const std::vector<Press> keys = {
      {K::Z, kCtrl}, {K::Z, ctrl_shift}, {K::Y, kCtrl}, {K::S, kCtrl}, {K::A, kCtrl}, {K::C, kCtrl},
      {K::V, kCtrl}, {K::Space}, {K::Enter}, {K::B}, {K::L}, {K::R}, {K::Delete, kCtrl},
      {K::Backspace, kCtrl}, {K::Delete}, {K::ArrowRight}, {K::ArrowLeft}, {K::ArrowUp},
      {K::ArrowDown, kShift}, {K::ArrowUp, kAlt}, {K::Equals}, {K::Equals, kCtrl}, {K::Minus, kCtrl},
      {K::Equals, kShift}, {K::Num0, kCtrl}, {K::F}, {K::Z}, {K::Num2}, {K::F7}, {K::H},
  };
  // Alt+Up is missing here on purpose: a focused knob or fader does not keep it, so it still has
  // to nudge the selected note.
  const std::vector<Press> arrows_kept = {
      {K::ArrowRight}, {K::ArrowLeft}, {K::ArrowUp}, {K::ArrowDown, kShift}};
  // Ctrl+S and the Ctrl zoom keys are not in this list and must work while a text field has the
  // focus.
  const std::vector<Press> text_keeps_with_ctrl = {
      {K::Z, kCtrl}, {K::Z, ctrl_shift}, {K::Y, kCtrl}, {K::A, kCtrl}, {K::C, kCtrl}, {K::V, kCtrl},
      {K::Delete, kCtrl}, {K::Backspace, kCtrl}};
  // clang-format on
  const auto same = [](const Press& a, const Press& b) {
    return a.key == b.key && a.mods == b.mods;
  };
  const auto among = [&](const Press& p, const std::vector<Press>& list) {
    return std::any_of(list.begin(), list.end(), [&](const Press& q) { return same(p, q); });
  };
  Fixture f;
  for (const Control control : {Control::knob, Control::text, Control::fader}) {
    for (const Press& key : keys) {
      SCOPED_TRACE(testing::Message()
                   << "control " << static_cast<int>(control) << ", key "
                   << static_cast<int>(key.key) << (key.mods.ctrl ? " ctrl" : "")
                   << (key.mods.shift ? " shift" : "") << (key.mods.alt ? " alt" : ""));
      // The expected result comes from an identical rig without a control, not from a list. The
      // test therefore shows that focus makes no difference; what the shortcuts do is the table's
      // business.
      FocusRig alone(Control::none, f.contour);
      alone.press(key);
      FocusRig focused(control, f.contour);
      // Taken after the constructor's click, so a change made by the click itself is not mistaken
      // for the key's effect.
      const float knob_before = focused.knob;
      const float fader_before = focused.fader;
      focused.press(key);
      // A text field keeps whatever comes without Ctrl, even F7, Enter and Alt+Up, and with Ctrl
      // just the editing keys. Knob and fader keep the listed arrows: Alt+Up is kept by the text
      // field but runs the shortcut beside a knob.
      const bool kept = control == Control::text ? (key.mods.ctrl ? among(key, text_keeps_with_ctrl) : true)
                                                 : among(key, arrows_kept);
      if (kept) {
        EXPECT_TRUE(focused.actions.empty()) << "a key the control keeps also ran a shortcut";
        // Right would otherwise step from note 10 to note 11.
        EXPECT_EQ(focused.state.selection, (velt_pitch_kit::Selection{10}));
      } else {
        // Selection, zoom, row height and tool are compared too, because view and tool keys push
        // no action and would pass unnoticed by the tags alone.
        EXPECT_EQ(tags_of(focused.actions), tags_of(alone.actions));
        EXPECT_EQ(focused.state.selection, alone.state.selection);
        EXPECT_EQ(focused.state.canvas.zoom, alone.state.canvas.zoom);
        EXPECT_EQ(focused.state.canvas.row_height, alone.state.canvas.row_height);
        EXPECT_EQ(focused.state.canvas.tool, alone.state.canvas.tool);
      }
      if (control == Control::knob) {
        // Compares two truths, so it fails both when a kept arrow leaves the knob at 50 and when a
        // key such as Space moves it.
        EXPECT_EQ(focused.knob != knob_before, kept) << "the knob steps exactly on its own keys";
      }
      if (control == Control::fader) {
        EXPECT_EQ(focused.fader != fader_before, kept) << "the fader steps exactly on its own keys";
      }
      if (control == Control::text && same(key, {K::B, none})) {
        // Exactly one character: B is typed once and does not also switch the comparison.
        EXPECT_EQ(focused.text, "b");
      }
      if (control == Control::text && same(key, {K::Space, none})) {
        EXPECT_EQ(focused.text, " ");
      }
    }
  }
}

// The popup is opened in a frame of its own, so it is already open when Space arrives in the next
// one. With the player enabled, Space would otherwise push Play.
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
