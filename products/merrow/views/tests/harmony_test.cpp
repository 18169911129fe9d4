// The inspector's harmony, track and detector sections on windowless frames: what each control
// queues, faders queuing once per drag, and the sections staying away without a clip.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "merrow-views/inspector/harmony.hpp"
#include "merrow-views/inspector/page.hpp"
#include "merrow-views/shell/app_texts.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace merrow_views::harmony_test {
namespace {

namespace me = merrow_engine;

// Looks up the English text by key, so the tests find controls without repeating their wording.
std::string T(std::string_view key) { return std::string(merrow::app_text(velt_kit::Language::en, key)); }

// The formant is fixed at 0.6 and not zero, so an update that forgot to carry it along would be
// noticed.
pitch_core::VoiceSpec voice(std::uint64_t id, pitch_core::VoiceMode mode, float gain, float pan) {
  pitch_core::VoiceSpec v;
  v.id = id;
  v.mode = std::move(mode);
  v.settings.mix.gain = gain;
  v.settings.mix.pan = pan;
  v.settings.formant_semitones = 0.6f;
  return v;
}

// The whole inspector over a project of one track and one clip with two voices: a third above
// (scale steps) and a fifth (fixed semitones), muted.
struct Rig {
  ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
  ViewState state = merrow::workspace_defaults();
  ViewContext view;
  std::shared_ptr<me::Project> project = std::make_shared<me::Project>();
  me::ContourRender contour;
  Actions actions;

  Rig() {
    // The screen and the root region are 2400 points high, so the sections can be laid out and
    // clicked without scrolling.
    h.set_screen({{0, 0}, {400, 2400}});
    me::Track track;
    track.id.uuid.bytes[0] = 7;
    track.gain_db = -3.0f;
    track.pan = 0.25f;
    me::Clip clip;
    clip.id.uuid.bytes[0] = 9;
    pitch_core::DiatonicHarmony third;
    // Degrees count steps from the sung note: 2 is a third, 3 a fourth.
    third.degrees = 2;
    clip.voices = {voice(1, third, 0.65f, -0.35f), voice(2, pitch_core::FixedHarmony{7}, 1.0f, 0.0f)};
    clip.voices[1].settings.mix.mute = true;
    track.clips.push_back(clip);
    project->tracks.push_back(track);
    view.project.project = project;
    view.current_track = track.id;
    view.current_clip = clip.id;
    view.detector = merrow::DetectorChoice::Yin;
    view.onnx_available = true;
  }
  // A reference into the project itself, so a test can change stored values before the next frame
  // draws them.
  me::Clip& clip() { return project->tracks[0].clips[0]; }
  // Draws one frame and keeps what it queued. The list is cleared inside the callback, so only the
  // last pass counts should the harness call it more than once. Nothing carries the actions out:
  // the project and the view change only when a test changes them.
  void run() {
    h.frame([&](ui_core::Context& ctx) {
      actions.clear();
      velt_kit::install_theme(velt_kit::theme_dark_defaults(), ctx);
      view.contour = &contour;
      ui_core::Region root(ctx, ui_core::Id::global("harmony-rig"), ui_core::Rect{{0, 0}, {320, 2400}});
      root.set_spacing({8.0f, 6.0f});
      show_inspector(root, view, state, actions);
    });
  }
  std::vector<const ui_core::WidgetRecord*> all(std::string_view label) const {
    std::vector<const ui_core::WidgetRecord*> out;
    for (const auto& w : h.last().widgets)
      if (w.label == label) out.push_back(&w);
    return out;
  }
  // Counts from zero in the order the widgets were recorded. A missing widget is reported as a
  // failure and an empty record is returned, so the caller can read on without a null pointer.
  const ui_core::WidgetRecord& nth(std::string_view label, std::size_t n) const {
    const auto found = all(label);
    EXPECT_GT(found.size(), n) << label;
    static const ui_core::WidgetRecord none{};
    return found.size() > n ? *found[n] : none;
  }
  // The click is handled in the frame drawn right after it, so the actions to check are that
  // frame's.
  void click(ui_core::Vec2 at) {
    h.click_at(at);
    run();
  }
  // Gathers the payloads of one action type in queue order. Tests that must rule out other types
  // check the size of the whole list too.
  template <class A>
  std::vector<A> queued() const {
    std::vector<A> out;
    for (const auto& a : actions)
      if (const auto* x = std::get_if<A>(&a.payload)) out.push_back(*x);
    return out;
  }
};

// A voice's Solo and Mute tips show above their row, off the voice's gain below it.
TEST(HarmonyPanel, SoloAndMuteTipsStayOffTheGainBelow) {
  for (const char* button : {"S", "M"}) {
    SCOPED_TRACE(button);
    Rig rig;
    rig.run();
    const ui_core::WidgetRecord& pressed = rig.nth(button, 0);
    const ui_core::WidgetRecord& gain = rig.nth(T("note.gain"), 0);
    const std::string tip = T(std::string(button) == "S" ? "harmony.solo_tip" : "harmony.mute_tip");
    rig.h.move_to(pressed.rect.center());
    rig.run();
    // The pointer has to rest on the button before its tip appears, so the clock moves on a second
    // between two frames.
    rig.h.advance(1.0);
    rig.run();
    const ui_core::TextRecord* shown = nullptr;
    for (const auto& t : rig.h.last().texts)
      if (t.text == tip) shown = &t;
    ASSERT_NE(shown, nullptr) << "no tip";
    // The y axis points down: the tip's lower edge may touch the button's upper edge but not pass
    // it.
    EXPECT_LE(shown->rect.max.y, pressed.rect.min.y) << "the tip covers its own row";
    EXPECT_LT(shown->rect.max.y, gain.rect.min.y);
  }
}

TEST(HarmonyPanel, RecipesAddVoicesInTheirOrder) {
  Rig rig;
  rig.run();
  // One rig serves all the recipes, because a click only queues its action and the two voices stay
  // as they were. The number sent is the recipe's place in the key list.
  for (std::size_t i = 0; i < kHarmonyRecipeKeys.size(); ++i) {
    SCOPED_TRACE(kHarmonyRecipeKeys[i]);
    rig.click(rig.nth(T(kHarmonyRecipeKeys[i]), 0).rect.center());
    const auto added = rig.queued<merrow::AppAction::AddHarmonyRecipe>();
    ASSERT_EQ(added.size(), 1U);
    EXPECT_EQ(added[0].recipe, i);
    EXPECT_EQ(rig.actions.size(), 1U);
  }
}

TEST(HarmonyPanel, SwitchesAndRemoveActOnTheirOwnVoice) {
  Rig rig;
  rig.run();
  // Rows in voice order: M and S per voice, the remove button after them.
  ASSERT_EQ(rig.all("M").size(), 2U);
  EXPECT_FALSE(rig.nth("M", 0).selected);
  EXPECT_TRUE(rig.nth("M", 1).selected) << "the second voice is muted";
  // The voices have ids 1 and 2 while their rows count from 0, so an action carrying the row
  // number instead of the id would fail here.
  rig.click(rig.nth("M", 1).rect.center());
  ASSERT_EQ(rig.queued<merrow::AppAction::ToggleVoiceSwitchA>().size(), 1U);
  EXPECT_EQ(rig.queued<merrow::AppAction::ToggleVoiceSwitchA>()[0].voice, 2U);
  rig.click(rig.nth("S", 0).rect.center());
  ASSERT_EQ(rig.queued<merrow::AppAction::ToggleVoiceSwitchB>().size(), 1U);
  EXPECT_EQ(rig.queued<merrow::AppAction::ToggleVoiceSwitchB>()[0].voice, 1U);
  rig.click(rig.nth(T("harmony.remove_tip"), 1).rect.center());
  ASSERT_EQ(rig.queued<merrow::AppAction::RemoveVoice>().size(), 1U);
  EXPECT_EQ(rig.queued<merrow::AppAction::RemoveVoice>()[0].voice, 2U);
}

TEST(HarmonyPanel, IntervalSteppersKeepTheOtherSettings) {
  struct Case {
    const char* what;
    std::size_t row;  // 0 the scale-step voice, 1 the fixed one
    const char* button;
    std::int8_t stored;
    bool queued;
    std::int8_t sent;
  };
  // A fifth of 7 semitones stepped down sends 6. At the limits, 14 scale steps up and 24 semitones
  // down, a press queues nothing at all, not even an update with the same value. The minus buttons
  // are labelled with the minus sign U+2212, not a hyphen.
  const Case cases[] = {
      {"a third up to a fourth", 0, "+", 2, true, 3},
      {"one step down from +1 asks for 0, which the executor turns over", 0, "\u2212", 1, true, 0},
      {"the top step stays", 0, "+", 14, false, 0},
      {"a fifth down a semitone", 1, "\u2212", 7, true, 6},
      {"two octaves down stays", 1, "\u2212", -24, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    if (c.row == 0) std::get<pitch_core::DiatonicHarmony>(rig.clip().voices[0].mode).degrees = c.stored;
    else rig.clip().voices[1].mode = pitch_core::FixedHarmony{c.stored};
    rig.run();
    // Each voice has one plus and one minus button, so the voice's row number also picks the
    // button among those with the same label.
    rig.click(rig.nth(c.button, c.row).rect.center());
    const auto updates = rig.queued<merrow::AppAction::UpdateVoice>();
    ASSERT_EQ(updates.size(), c.queued ? 1U : 0U);
    if (!c.queued) continue;
    const auto& u = updates[0];
    const pitch_core::VoiceSpec& v = rig.clip().voices[c.row];
    EXPECT_EQ(u.voice, v.id);
    // Exactly one of the two flags is set, so an update cannot turn a scale-step voice into a
    // fixed one or the other way round.
    EXPECT_EQ(c.row == 0 ? u.has_degrees : u.has_interval, true);
    EXPECT_EQ(c.row == 0 ? u.has_interval : u.has_degrees, false);
    EXPECT_EQ(c.row == 0 ? u.scale_degrees : u.interval_semitones, c.sent);
    // The update carries gain, pan and formant along with the interval, so they have to repeat the
    // stored values or the press would change them.
    EXPECT_FLOAT_EQ(u.gain, v.settings.mix.gain);
    EXPECT_FLOAT_EQ(u.pan, v.settings.mix.pan);
    EXPECT_FLOAT_EQ(u.formant_semitones, v.settings.formant_semitones);
  }
  // The double-track voice has no interval.
  Rig rig;
  rig.clip().voices[1].mode = pitch_core::DoubleTrack{};
  rig.run();
  EXPECT_EQ(rig.all("+").size(), 1U);
}

// A drag of a voice fader shows the value it reaches and queues one update at the release.
TEST(HarmonyPanel, AFaderDragQueuesOnceAtTheRelease) {
  Rig rig;
  rig.run();
  const ui_core::WidgetRecord pan = rig.nth(T("harmony.pan"), 0);  // the first voice's, at -0.35
  // The fader's travel starts and ends 6 points inside the widget, which takes 12 off its width.
  const float left = pan.rect.min.x + 6.0f;
  const float length = pan.rect.width() - 12.0f;
  ui_core::Vec2 at = pan.rect.center();
  rig.h.press(at);
  rig.run();
  for (int i = 0; i < 4; ++i) {
    at = at + ui_core::Vec2{10.0f, 0.0f};
    rig.h.move_to(at);
    rig.run();
    EXPECT_TRUE(rig.actions.empty()) << "frame " << i;
  }
  // Maps the pointer's place on the travel to -1..1. With a widget 212 points wide the travel is
  // 200; the pointer, 40 right of the middle, is 140 along it, and -1 + 0.7 * 2 gives 0.4.
  const float expected = -1.0f + (at.x - left) / length * 2.0f;
  rig.run();  // held still: the text shows the held value, nothing is queued
  EXPECT_TRUE(rig.actions.empty());
  EXPECT_EQ(rig.nth(T("harmony.pan"), 0).value, pan_text(expected)) << "the held value shows";
  rig.h.release(at);
  rig.run();
  const auto updates = rig.queued<merrow::AppAction::UpdateVoice>();
  ASSERT_EQ(updates.size(), 1U);
  EXPECT_EQ(updates[0].voice, 1U);
  EXPECT_NEAR(updates[0].pan, expected, 1e-4f);
  EXPECT_FLOAT_EQ(updates[0].gain, 0.65f);
  // A pan update leaves the interval flags off, so the voice's mode is not touched.
  EXPECT_FALSE(updates[0].has_degrees);
  // Nobody stored the update, so once the drag is over the fader reads the project again and falls
  // back to -0.35.
  rig.run();
  EXPECT_TRUE(rig.actions.empty());
  EXPECT_EQ(rig.nth(T("harmony.pan"), 0).value, "L35") << "the stored value shows again";
}

TEST(HarmonyPanel, TrackMixAndDetector) {
  Rig rig;
  rig.run();
  // The track's faders come after the two voices' gain and pan.
  const ui_core::WidgetRecord gain = rig.nth(T("note.gain"), 2);
  EXPECT_EQ(gain.value, "-3.0 dB");
  EXPECT_EQ(rig.nth(T("harmony.pan"), 2).value, "R25");
  // A press 6 points inside the right edge is the end of the travel, which is the track's top gain
  // of 12 dB. The pan goes along unchanged at 0.25.
  rig.click({gain.rect.max.x - 6.0f, gain.rect.center().y});
  const auto mix = rig.queued<merrow::AppAction::SetTrackMix>();
  ASSERT_EQ(mix.size(), 1U);
  EXPECT_FLOAT_EQ(mix[0].gain_db, 12.0f);
  EXPECT_FLOAT_EQ(mix[0].pan, 0.25f);

  rig.view.detector = merrow::DetectorChoice::Yin;
  rig.run();
  rig.click(rig.nth("SwiftF0", 0).rect.center());
  ASSERT_EQ(rig.queued<merrow::AppAction::SetPitchDetector>().size(), 1U);
  EXPECT_EQ(rig.queued<merrow::AppAction::SetPitchDetector>()[0].detector,
            merrow::DetectorChoice::SwiftF0);
  // The choice queued just before was not carried out, so YIN is still the current detector and
  // pressing it asks for nothing.
  rig.click(rig.nth("YIN", 0).rect.center());
  EXPECT_TRUE(rig.queued<merrow::AppAction::SetPitchDetector>().empty())
      << "the current choice again";

  // Without the model's runtime, or while a job runs, the choice is not offered.
  rig.view.onnx_available = false;
  rig.run();
  rig.click(rig.nth("SwiftF0", 0).rect.center());
  EXPECT_TRUE(rig.queued<merrow::AppAction::SetPitchDetector>().empty());
  // The runtime is made available again first, so the running analysis is the only reason left for
  // the click to do nothing.
  rig.view.onnx_available = true;
  rig.view.status = merrow::AppStatus::Analyzing;
  rig.run();
  rig.click(rig.nth("SwiftF0", 0).rect.center());
  EXPECT_TRUE(rig.queued<merrow::AppAction::SetPitchDetector>().empty());
}

TEST(HarmonyPanel, NoClipNoSections) {
  Rig rig;
  // The project still holds its clip; the sections depend on the view naming a current one.
  rig.view.current_clip = {};
  rig.run();
  EXPECT_TRUE(rig.all(T(kHarmonyRecipeKeys[0])).empty());
  EXPECT_TRUE(rig.all("YIN").empty());
  // A clip without voices says how to add one.
  Rig empty;
  empty.clip().voices.clear();
  empty.run();
  EXPECT_FALSE(empty.all(T(kHarmonyRecipeKeys[0])).empty());
  EXPECT_TRUE(empty.all("M").empty());
}

TEST(HarmonyPanel, ValueTexts) {
  EXPECT_EQ(gain_db_text(1.0f), "+0.0 dB");
  // Half the amplitude is 20 * log10(0.5), about -6.02 dB. Zero has no logarithm and reads as
  // -inf.
  EXPECT_EQ(gain_db_text(0.5f), "-6.0 dB");
  EXPECT_EQ(gain_db_text(0.0f), "-inf dB");
  EXPECT_EQ(pan_text(0.0f), "C");
  // A pan that rounds to zero percent reads as the center and not as "L0".
  EXPECT_EQ(pan_text(-0.004f), "C");
  EXPECT_EQ(pan_text(-0.35f), "L35");
  EXPECT_EQ(pan_text(1.0f), "R100");
}

}  // namespace
}  // namespace merrow_views::harmony_test
