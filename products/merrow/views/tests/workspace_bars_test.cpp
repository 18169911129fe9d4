// Sections:
//   the rig
//   width tables
//   toolbar
//   popover
//   stage tools
//   zoom group
//   overview
//   panes
//   routing

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "merrow-engine/document/project_tree.hpp"
#include "merrow-views/shell/app_texts.hpp"
#include "merrow-views/workspace/page.hpp"
#include "merrow-views/workspace/stage.hpp"
#include "merrow-views/workspace/toolbar.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace merrow_views::workspace_bars_test {
namespace {

namespace me = merrow_engine;

// ---- the rig ----

enum class Bar { Toolbar, Stage, Zoom, Overview };

// One bar over a fixed project, a frame at a time, with the frame's actions kept.
struct BarRig {
  ui_harness::Harness h;
  ViewState state = merrow::workspace_defaults();
  ViewContext view;
  // view.project.project holds this same object, so a change made here shows in the next drawn
  // frame without setting the view again.
  std::shared_ptr<me::Project> project = std::make_shared<me::Project>();
  // Takes part only once a test points view.contour at it. That pointer goes into this rig, so the
  // rig must stay where it is while in use.
  me::ContourRender contour;
  // Holds what the last pass queued. The rig does not carry the actions out, so a test that needs
  // their effect on the project makes it by hand.
  std::vector<merrow::AppAction> actions;
  Bar bar = Bar::Toolbar;
  float width = 1440.0f;
  // Length in seconds handed to the stage tools, the zoom group and the overview; the toolbar is
  // drawn without it.
  double total = 8.0;

  // Turns the start screen off, enables the player and sets the status to Ready, so a test states
  // only what differs from a usable window. The screen is larger than the drawn region, whose
  // width the test picks to land in a width class.
  explicit BarRig(Bar b, float w = 1440.0f) : bar(b), width(w) {
    h.set_screen({{0, 0}, {1600, 700}});
    project->name = "Take";
    view.project.project = project;
    view.player_enabled = true;
    view.status = merrow::AppStatus::Ready;
    state.start_screen = false;
  }
  // Draws the chosen bar for one frame. The lambda can run for more than one pass, so theme,
  // language and layout are set up inside it and must give the same result when repeated.
  void run() {
    h.frame([&](ui_core::Context& ctx) {
      actions.clear();  // each pass makes the frame's list anew
      velt_kit::install_theme(velt_kit::theme_dark_defaults(), ctx);
      velt_kit::store_active_language(ctx, velt_kit::Language::en);
      ui_core::Region root(ctx, ui_core::Id::global("bar-rig"), ui_core::Rect{{0, 0}, {width, 600}});
      switch (bar) {
        case Bar::Toolbar: {
          ui_core::Region row = root.child(ui_core::Layout::left_to_right(), ui_core::Rect{{0, 0}, {width, 28}});
          row.set_interact_height(28.0f);
          const ToolbarWidth w = toolbar_width_class(width);
          row.set_spacing({w.compact ? 4.0f : 6.0f, 4.0f});
          transport_bar(row, view, state, w, actions);
          toolbar_scale_group(row, view, state, w.compact, actions);
          // Laid out from the right end of what the row has left, so the companion button is
          // placed after the groups on the left have taken their room.
          ui_core::Region right = row.child(ui_core::Layout::right_to_left());
          companion_toolbar_button(right, view, w.width, actions);
          break;
        }
        case Bar::Stage: {
          StageInputs in;
          in.total = total;
          // Worked out from the view on every pass, so a test enables the guide rows by putting a
          // clip with a reference into the project and choosing that clip.
          in.has_guide = clip_has_guide(view);
          stage_tools_row(root, view, state, in, actions);
          break;
        }
        // zoom_group gets no action list: its buttons write straight into state.canvas, which is
        // where the tests look for the result.
        case Bar::Zoom: {
          StageInputs in;
          in.total = total;
          ui_core::Region row = root.child(ui_core::Layout::left_to_right(), ui_core::Rect{{0, 0}, {width, 28}});
          zoom_group(row, view, state, in);
          break;
        }
        case Bar::Overview: overview_waveform(root, view, state, total, actions); break;
      }
    });
  }
  // Draws twice with half a second between, so that what shows a frame late or after a delay, such
  // as a menu just opened, is in the frame the test reads.
  void settle() {
    run();
    h.advance(0.5);
    run();
  }
  // The pointers go into the last frame's widget list. Copy out what is needed, such as a rect's
  // centre, before the next run() and look the widget up again after it.
  std::vector<const ui_core::WidgetRecord*> all(std::string_view label) const {
    std::vector<const ui_core::WidgetRecord*> out;
    for (const auto& w : h.last().widgets)
      if (w.label == label) out.push_back(&w);
    return out;
  }
  // Gives the first match when several widgets share the label, and null when none has it.
  const ui_core::WidgetRecord* widget(std::string_view label) const {
    const auto found = all(label);
    return found.empty() ? nullptr : found.front();
  }
  std::string labels() const {
    std::string out;
    for (const auto& w : h.last().widgets) out += "[" + w.label + "] ";
    return out;
  }
  // Finds the widget in the last drawn frame, clicks its centre and draws once more, so actions
  // then holds what the click queued. A missing label fails with the list of labels drawn, but the
  // ASSERT leaves only this helper; the calling test goes on.
  void click(std::string_view label) {
    const ui_core::WidgetRecord* w = widget(label);
    ASSERT_NE(w, nullptr) << label << ": " << labels();
    h.click_at(w->rect.center());
    run();
  }
  // Comparing the whole list of tags lets a test catch an extra action or a wrong order as well as
  // a missing one.
  std::vector<std::uint8_t> tags() const {
    std::vector<std::uint8_t> out;
    for (const auto& a : actions) out.push_back(a.tag());
    return out;
  }
  // Locks the project to a scale by writing its rules directly, as if a SetScale had already been
  // carried out. The mask counts for the Custom kind and is ignored for the others.
  void scale(harmony_core::PitchClass tonic, harmony_core::ScaleKind kind, std::uint16_t mask = 0) {
    harmony_core::TargetRules rules;
    rules.scale = kind == harmony_core::ScaleKind::Custom ? harmony_core::Scale::custom(tonic, mask)
                                                          : harmony_core::Scale::of(tonic, kind);
    project->tuning.rules = rules;
  }
};

// Looks labels up in English, the language run() stores, so the tests follow the text table
// instead of repeating its wording.
std::string T(std::string_view key) { return std::string(merrow::app_text(velt_kit::Language::en, key)); }
// Builds the label of a button that names its shortcut: a cap of "Del" adds " (Del)" to the text.
std::string T(std::string_view key, std::string_view cap) { return T(key) + " (" + std::string(cap) + ")"; }

// Throws if the action holds another payload, so check the tags first. The reference goes into the
// action and ends when the next run() clears the list.
const merrow::AppAction::SetScale& set_scale(const merrow::AppAction& a) {
  return std::get<merrow::AppAction::SetScale>(a.payload);
}

// ---- width tables ----

TEST(WorkspaceWidths, ToolbarStageAndZoomThresholds) {
  struct Case {
    float w;
    bool compact, wide;
  };
  // Each pair stands on both sides of a limit: the toolbar is compact below 1080 and wide from
  // 1180, and from 1080 to 1179 it is neither.
  for (const Case c : {Case{1079, true, false}, Case{1080, false, false}, Case{1179, false, false},
                       Case{1180, false, true}, Case{100, true, false}}) {
    const ToolbarWidth t = toolbar_width_class(c.w);
    EXPECT_EQ(t.compact, c.compact) << c.w;
    EXPECT_EQ(t.wide, c.wide) << c.w;
  }
  // The reported width has a floor: 100 comes back as 240, while the flags still read compact.
  EXPECT_EQ(toolbar_width_class(100).width, 240.0f);
  struct StageCase {
    float w;
    bool icon_ripple, narrow, medium;
  };
  // The three flags nest. At 959 all are set, 960 drops icon_ripple, 1040 drops narrow and 1180
  // drops medium, so a narrower stage adds restrictions and lifts none.
  for (const StageCase c : {StageCase{959, true, true, true}, StageCase{960, false, true, true},
                            StageCase{1039, false, true, true}, StageCase{1040, false, false, true},
                            StageCase{1179, false, false, true}, StageCase{1180, false, false, false}}) {
    const StageWidth s = stage_width_class(c.w);
    EXPECT_EQ(s.icon_ripple, c.icon_ripple) << c.w;
    EXPECT_EQ(s.narrow, c.narrow) << c.w;
    EXPECT_EQ(s.medium, c.medium) << c.w;
  }
  struct ZoomCase {
    float h;
    bool level, pitch, pan;
  };
  // Here the measure is the group's height. Items join in a fixed order as it grows: the level
  // from 165, pitch zoom from 235 and the pan thumb from 440.
  for (const ZoomCase c : {ZoomCase{164, false, false, false}, ZoomCase{165, true, false, false},
                           ZoomCase{234, true, false, false}, ZoomCase{235, true, true, false},
                           ZoomCase{439, true, true, false}, ZoomCase{440, true, true, true}}) {
    const ZoomGroupItems z = zoom_group_items(c.h);
    EXPECT_EQ(z.level, c.level) << c.h;
    EXPECT_EQ(z.pitch_zoom, c.pitch) << c.h;
    EXPECT_EQ(z.pan_thumb, c.pan) << c.h;
  }
  EXPECT_EQ(kLegendMinWidth, 106.0f);
}

// What the drawn rows show at each side of a threshold.
TEST(WorkspaceWidths, DrawnToolbarAndStageFollowTheirWidth) {
  // A button's icon form is recorded under the same label as its text form, so finding the label
  // proves nothing; a rect wider than 30 tells the text form.
  const auto has_text_button = [](const BarRig& rig, std::string_view label) {
    for (const ui_core::WidgetRecord* w : rig.all(label))
      if (w->rect.width() > 30.0f) return true;
    return false;
  };
  {
    // One unit of width decides the form. The compact toolbar still has the lock toggle, but under
    // its longer description instead of the text "Scale Lock".
    BarRig narrow(Bar::Toolbar, 1079), wide(Bar::Toolbar, 1080);
    narrow.settle();
    wide.settle();
    EXPECT_EQ(narrow.widget("Scale Lock"), nullptr);
    EXPECT_NE(narrow.widget("Lock notes to the project scale"), nullptr) << narrow.labels();
    EXPECT_NE(wide.widget("Scale Lock"), nullptr) << wide.labels();
    EXPECT_NE(wide.widget("Snap"), nullptr);
  }
  {
    BarRig a(Bar::Stage, 959), b(Bar::Stage, 960);
    a.settle();
    b.settle();
    EXPECT_EQ(a.widget(T("tool.ripple")), nullptr);
    EXPECT_NE(b.widget(T("tool.ripple")), nullptr) << b.labels();
  }
  {
    // The waveform button gains its text where narrow ends, at 1040, and the references button
    // where medium ends, at 1180.
    BarRig a(Bar::Stage, 1039), b(Bar::Stage, 1040), c(Bar::Stage, 1179), d(Bar::Stage, 1180);
    for (BarRig* r : {&a, &b, &c, &d}) r->settle();
    EXPECT_FALSE(has_text_button(a, T("view.waveform")));
    EXPECT_TRUE(has_text_button(b, T("view.waveform")));
    EXPECT_FALSE(has_text_button(c, T("view.references")));
    EXPECT_TRUE(has_text_button(d, T("view.references"))) << d.labels();
  }
}

// ---- toolbar ----

TEST(WorkspaceToolbar, TimeTexts) {
  struct Case {
    double t;
    const char* text;
  };
  // Rounding to hundredths comes before the split into minutes: 59.996 becomes 60.00 and carries
  // to 01:00.00, while 59.994 stays at 00:59.99. Minutes run on past an hour, so 3600 reads
  // 60:00.00, and negative or NaN times read as zero.
  for (const Case c : {Case{0, "00:00.00"}, Case{67.25, "01:07.25"}, Case{3600, "60:00.00"}, Case{59.996, "01:00.00"},
                       Case{-3, "00:00.00"}, Case{std::nan(""), "00:00.00"}, Case{59.994, "00:59.99"}}) {
    EXPECT_EQ(time_text(c.t), c.text) << c.t;
  }
}

// A voice sung 17 ms late ends the mix 17 ms after the take; the take is as long as before.
TEST(WorkspaceToolbar, TheTakesLengthIsItsLeadsWhateverItsVoicesDelay) {
  BarRig rig(Bar::Toolbar);
  me::AudioAsset asset;
  asset.id = me::new_asset_id();
  asset.sample_rate = 44100;
  asset.channels = 1;
  asset.source_frames = 334278;  // 7.58 s
  me::Clip clip = me::new_clip(asset, "Take", 0);
  pitch_core::VoiceSpec voice;
  voice.id = 1;
  voice.settings.offset_frames = 750;  // 17 ms
  clip.voices.push_back(voice);
  me::Track track;
  track.id = me::new_track_id();
  track.clips.push_back(clip);
  // The render rate differs from the asset's, which shows up a length taken at the wrong one:
  // 334278 / 48000 would read 00:06.96, against 00:07.58 at 44100.
  rig.project->render.sample_rate = 48000;
  rig.project->assets.push_back(asset);
  rig.project->tracks.push_back(track);
  rig.contour.duration = 7.597;  // the clip with its voices, as the contour spans it
  rig.view.contour = &rig.contour;
  EXPECT_EQ(time_text(take_seconds(rig.view)), "00:07.60") << "no clip chosen: the contour's span";
  // Choosing the clip switches the source of the length from the contour's 7.597 s, voices
  // included, to the clip's own 7.58 s.
  rig.view.current_clip = clip.id;
  EXPECT_EQ(time_text(take_seconds(rig.view)), "00:07.58");
}

TEST(WorkspaceToolbar, MeterColours) {
  const ui_core::Color accent = ui_core::Color::opaque(1, 2, 3);
  // The limit itself keeps the accent; the warning colour starts above 0.92. NaN also gives the
  // accent, so an undefined level does not look like an overload.
  EXPECT_EQ(meter_bar_color(0.93f, accent), ui_core::Color::opaque(0xEF, 0x44, 0x44));
  EXPECT_EQ(meter_bar_color(0.92f, accent), accent);
  EXPECT_EQ(meter_bar_color(std::nanf(""), accent), accent);
}

// An over in playback lights the clip light and it stays lit, whatever the level does after,
// until the meter is clicked; the microphone's level never lights it.
TEST(WorkspaceToolbar, TheClipLightHoldsUntilTheMeterIsClicked) {
  BarRig rig(Bar::Toolbar);
  rig.settle();
  // Found by its id, as the test has no label for the meter. The centre is copied out below
  // because later frames replace the record.
  const ui_core::WidgetRecord* meter = rig.h.widget(ui_core::Id::global("pitch-toolbar-meter"));
  ASSERT_NE(meter, nullptr);
  const ui_core::Vec2 at = meter->rect.center();
  // Rests the pointer on the meter for three frames a second apart, long enough for a delayed tip.
  // The answer is taken before the pointer moves away, since that last frame draws without the
  // tip; moving away also keeps one probe from affecting the next.
  const auto tip_shown = [&] {
    rig.h.move_to(at);
    for (int i = 0; i < 3; ++i) {
      rig.run();
      rig.h.advance(1.0);
    }
    const auto& tips = rig.h.last().hover_texts;
    const bool shown = std::find(tips.begin(), tips.end(), T("meter.clip_tip")) != tips.end();
    rig.h.move_to({5, 600});
    rig.run();
    return shown;
  };
  rig.view.level_a = 0.9f;
  rig.settle();
  EXPECT_FALSE(rig.state.meter_clip);
  EXPECT_FALSE(tip_shown());
  // One channel is enough: level_a is still at 0.9, which did not light it above.
  rig.view.level_b = 1.0f;  // capped at full scale: an over
  rig.run();
  EXPECT_TRUE(rig.state.meter_clip);
  rig.view.level_a = rig.view.level_b = 0.2f;
  rig.settle();
  EXPECT_TRUE(rig.state.meter_clip);
  EXPECT_TRUE(tip_shown());
  // The click clears the flag in the view state and queues no action, so the project and the
  // player hear nothing of it.
  rig.h.click_at(at);
  rig.run();
  EXPECT_FALSE(rig.state.meter_clip);
  EXPECT_TRUE(rig.actions.empty());
  // The playback levels are still 0.2, so a lit flag here could come only from the full-scale
  // capture level.
  rig.view.capture.active = true;
  rig.view.capture.level = 1.0f;
  rig.settle();
  EXPECT_FALSE(rig.state.meter_clip);
}

TEST(WorkspaceToolbar, PlayerOffQueuesNothingButRecord) {
  BarRig rig(Bar::Toolbar);
  rig.view.player_enabled = false;
  rig.settle();
  // The buttons are still drawn while the player is off, so each click finds its target; it is the
  // empty list that proves them inactive.
  for (const char* label : {"Play", "Stop (Enter)", "Loop (L)", "Original"}) {
    rig.click(label);
    EXPECT_TRUE(rig.actions.empty()) << label;
  }
  rig.click("Record");
  EXPECT_EQ(rig.tags(), (std::vector<std::uint8_t>{merrow::AppAction::ToggleRecording::tag}));

  // click() looks in the last frame, so a changed view must be drawn before the next lookup. The
  // same holds below, where playing turns the Play label into Pause.
  rig.view.player_enabled = true;
  rig.run();
  rig.click("Play");
  EXPECT_EQ(rig.tags(), (std::vector<std::uint8_t>{merrow::AppAction::Play::tag}));
  rig.view.playing = true;
  rig.run();
  rig.click("Pause");
  EXPECT_EQ(rig.tags(), (std::vector<std::uint8_t>{merrow::AppAction::Pause::tag}));
  rig.click("Original");
  EXPECT_EQ(rig.tags(), (std::vector<std::uint8_t>{merrow::AppAction::SwitchCompare::tag}));
}

TEST(WorkspaceToolbar, LockToggleUnlocksAndRelocksTheRememberedChoice) {
  BarRig rig(Bar::Toolbar);
  rig.scale(harmony_core::PitchClass::E, harmony_core::ScaleKind::Dorian);
  rig.settle();
  rig.click("Scale Lock");
  ASSERT_EQ(rig.tags(), (std::vector<std::uint8_t>{merrow::AppAction::SetScale::tag}));
  // Unlocking is a SetScale too, with tonic 12, one past the last pitch class, and kind 0.
  EXPECT_EQ(set_scale(rig.actions[0]).tonic, 12);
  EXPECT_EQ(set_scale(rig.actions[0]).kind, 0);
  // The rules are gone now, so the E (4) and Dorian (5) sent by the second click can come only
  // from what the view state kept while the scale was locked.
  rig.project->tuning.rules.reset();  // the executor unlocked
  rig.run();
  rig.click("Scale Lock");
  ASSERT_EQ(rig.tags(), (std::vector<std::uint8_t>{merrow::AppAction::SetScale::tag}));
  EXPECT_EQ(set_scale(rig.actions[0]).tonic, 4);
  EXPECT_EQ(set_scale(rig.actions[0]).kind, 5);
}

TEST(WorkspaceToolbar, TonicPickWhileUnlockedKeepsTheRememberedKindAndMask) {
  BarRig rig(Bar::Toolbar);
  // The project has no rules here, so these two fields are the remembered choice: kind 13 is the
  // custom scale and the mask holds its notes.
  rig.state.key_scale = 13;
  rig.state.key_mask = 0x0A5;
  rig.settle();
  const ui_core::WidgetRecord* tonic = rig.all("C").empty() ? nullptr : rig.all("C").front();
  ASSERT_NE(tonic, nullptr) << rig.labels();
  // The first click opens the tonic list, and settling draws its rows so that D can be found.
  rig.h.click_at(tonic->rect.center());
  rig.settle();
  rig.click("D");
  ASSERT_EQ(rig.tags(), (std::vector<std::uint8_t>{merrow::AppAction::SetScale::tag}))
      << rig.labels();
  EXPECT_EQ(set_scale(rig.actions[0]).tonic, 2);
  EXPECT_EQ(set_scale(rig.actions[0]).kind, 13);
  EXPECT_EQ(set_scale(rig.actions[0]).custom_mask, 0x0A5);
  // The view state takes the new tonic at once, without waiting for the action to reach the
  // project. That keeps the choice if the scale stays unlocked.
  EXPECT_EQ(rig.state.key_tonic, 2);
}

TEST(WorkspaceToolbar, LockedCustomScaleShowsMajorAndKeepsTheRememberedKind) {
  BarRig rig(Bar::Toolbar);
  // A remembered kind other than Custom, so that an overwrite by the lock would show.
  rig.state.key_scale = 2;
  rig.scale(harmony_core::PitchClass::G, harmony_core::ScaleKind::Custom, 0x891);
  rig.settle();
  // Drawing a locked scale copies its tonic, G as 7, into the view state, but a Custom kind leaves
  // key_scale alone. The selected edit button is then what shows that a custom scale is in force.
  EXPECT_EQ(rig.state.key_tonic, 7);
  EXPECT_EQ(rig.state.key_scale, 2);
  EXPECT_NE(rig.widget("Major"), nullptr) << rig.labels();
  const ui_core::WidgetRecord* custom =
      rig.widget("Edit the custom scale and see the detected key");
  ASSERT_NE(custom, nullptr);
  EXPECT_TRUE(custom->selected);
}

TEST(WorkspaceToolbar, CompanionOutcomesMapToCommands) {
  using Kind = merrow::CompanionCommand::Kind;
  ViewContext view;
  // A mark in the first byte, looked for below in the command's track_id.
  view.current_track.uuid.bytes[0] = 7;
  me::VocalPluginSlot slot;
  slot.bypassed = true;
  view.plugin_state = slot;
  struct Case {
    std::uint8_t outcome;
    std::optional<Kind> kind;
  };
  // Outcomes 6 and 9 give no command, and neither do the larger numbers tried, so an unknown
  // number is dropped instead of being taken for a neighbour.
  for (const Case c : {Case{0, Kind::AttachOpen}, Case{1, Kind::OpenEditor}, Case{2, Kind::CloseEditor},
                       Case{3, Kind::SetBypass}, Case{4, Kind::Detach}, Case{5, Kind::LoadPreset},
                       Case{6, std::nullopt}, Case{7, Kind::RefreshPresets}, Case{8, Kind::Rescan},
                       Case{9, std::nullopt}, Case{10, std::nullopt}, Case{255, std::nullopt}}) {
    // The third argument packs a preset choice, the list in the high 32 bits and the index in the
    // low 32: this value is list 2, index 5.
    const auto command = companion_command(c.outcome, view, (std::uint64_t{2} << 32) | 5u);
    ASSERT_EQ(command.has_value(), c.kind.has_value()) << int(c.outcome);
    if (!command) continue;
    EXPECT_EQ(command->kind, *c.kind);
    // Rescan, outcome 8, concerns no single track, so it leaves has_track false and the id zero
    // even though a track is current.
    EXPECT_EQ(command->has_track, c.outcome != 8);
    EXPECT_EQ(command->track_id[0], c.outcome == 8 ? 0 : 7);
  }
  EXPECT_FALSE(companion_command(3, view, 0)->bypass);  // bypassed: inverted
  const auto preset = companion_command(5, view, (std::uint64_t{2} << 32) | 5u);
  EXPECT_EQ(preset->preset_list, 2u);
  EXPECT_EQ(preset->preset_index, 5u);
}

// ---- popover ----

TEST(WorkspacePopover, DetectedKeyPercentages) {
  me::ContourRender contour;
  ViewContext view;
  view.contour = &contour;
  EXPECT_EQ(detected_key_line_text(view), std::nullopt);
  // Tonic 9 is A. A confidence of 1.7 is held to 100%, and 0.004, or 0.4%, rounds down to 0% while
  // the key is still named.
  contour.key.best = me::ContourKeyCandidate{9, harmony_core::KeyMode::Minor, 1.0f};
  contour.key.confidence = 1.7f;
  EXPECT_EQ(detected_key_line_text(view), "Detected Key: A Minor (100%)");
  contour.key.confidence = 0.004f;
  EXPECT_EQ(detected_key_line_text(view), "Detected Key: A Minor (0%)");
  // Without a best key the line falls back to the candidate, D Major. Its own 0.5 is not shown as
  // 50%; the percentage stays at 0.
  contour.key.best.reset();
  contour.key.candidates.push_back({2, harmony_core::KeyMode::Major, 0.5f});
  EXPECT_EQ(detected_key_line_text(view), "Detected Key: D Major (0%)");
}

TEST(WorkspacePopover, WithoutKeyNoApplyButtonAndARibbonClickQueuesOnlyTheClass) {
  BarRig rig(Bar::Toolbar);
  rig.view.contour = &rig.contour;
  rig.settle();
  rig.click("Edit the custom scale and see the detected key");
  rig.settle();
  EXPECT_NE(rig.widget("Lock to scale"), nullptr) << rig.labels();
  EXPECT_EQ(rig.widget("Apply Key"), nullptr);

  // Twelve ribbon keys over the popover's width; the third is D.
  std::vector<const ui_core::WidgetRecord*> keys;
  // The keys are picked out by shape: about 28 high, under 30 wide and below the toolbar row,
  // which ends at y 28. Sorting by x then makes the index the pitch class, so keys[2] is D. A
  // change to the ribbon's size must be matched here.
  for (const auto& w : rig.h.last().widgets)
    if (w.rect.height() >= 27.0f && w.rect.height() <= 29.0f && w.rect.width() < 30.0f && w.rect.min.y > 28.0f)
      keys.push_back(&w);
  ASSERT_GE(keys.size(), 12u) << rig.labels();
  std::sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return a->rect.min.x < b->rect.min.x; });
  rig.h.click_at(keys[2]->rect.center());
  rig.run();
  ASSERT_EQ(rig.tags(), (std::vector<std::uint8_t>{merrow::AppAction::TogglePitchClass::tag}));
  EXPECT_EQ(std::get<merrow::AppAction::TogglePitchClass>(rig.actions[0].payload).pitch_class, 2u);

  // The popover stayed open after the ribbon click, so once the contour has a key, Apply Key can
  // be clicked without opening it again.
  rig.contour.key.best = me::ContourKeyCandidate{9, harmony_core::KeyMode::Minor, 1.0f};
  rig.contour.key.confidence = 0.5f;
  rig.settle();
  rig.click("Apply Key");
  EXPECT_EQ(rig.tags(), (std::vector<std::uint8_t>{merrow::AppAction::ApplyKey::tag}));
}

// ---- stage tools ----

TEST(WorkspaceStage, NoteEditStripFollowsSelectionStatusAndClipboard) {
  BarRig rig(Bar::Stage);
  rig.settle();
  const ui_core::WidgetRecord* snap = rig.widget(T("action.snap_selected"));
  ASSERT_NE(snap, nullptr) << rig.labels();
  EXPECT_FALSE(snap->enabled);
  // One selected note enables the snap button and brings the split button; two, further down,
  // bring the glue button. Pasting depends on the clipboard as well, so it stays disabled until
  // settings are there.
  rig.state.selection = {1};
  rig.settle();
  EXPECT_TRUE(rig.widget(T("action.snap_selected"))->enabled);
  EXPECT_NE(rig.widget(T("action.split_mid")), nullptr) << rig.labels();
  EXPECT_FALSE(rig.widget(T("action.paste_notes", "Ctrl+V"))->enabled);
  rig.state.selection = {1, 2};
  rig.view.clipboard_has_settings = true;
  rig.settle();
  EXPECT_NE(rig.widget(T("action.glue_selected")), nullptr) << rig.labels();
  EXPECT_TRUE(rig.widget(T("action.paste_notes", "Ctrl+V"))->enabled);
  rig.click(T("action.glue_selected"));
  EXPECT_EQ(rig.tags(), (std::vector<std::uint8_t>{merrow::AppAction::GlueSelected::tag}));
  // The selection and clipboard are unchanged, so the status alone disables the strip. The button
  // is still drawn, and clicking it queues nothing.
  rig.view.status = merrow::AppStatus::Rendering;
  rig.settle();
  EXPECT_FALSE(rig.widget(T("action.delete_notes", "Del"))->enabled);
  rig.click(T("action.delete_notes", "Del"));
  EXPECT_TRUE(rig.actions.empty());
}

TEST(WorkspaceStage, PaletteSetsTheToolAndKeepsASelectedOne) {
  BarRig rig(Bar::Stage);
  rig.settle();
  rig.click("Warp (7 / F7)");
  EXPECT_EQ(rig.state.canvas.tool, 7);
  // A second click on the chosen tool must not switch it off. The tool lives in the view state, so
  // no action is queued for it.
  rig.click("Warp (7 / F7)");
  EXPECT_EQ(rig.state.canvas.tool, 7);
  rig.click("Pan (H)");
  EXPECT_EQ(rig.state.canvas.tool, 8);
  EXPECT_TRUE(rig.actions.empty());
}

TEST(WorkspaceStage, GuideMenuWithoutGuide) {
  BarRig rig(Bar::Stage);
  // The overlay is switched on but there is no guide to show, and the button must not look
  // selected for the switch alone.
  rig.state.references_shown = true;
  rig.settle();
  const ui_core::WidgetRecord* button = rig.widget(T("view.references"));
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->selected);
  rig.click(T("view.references"));
  rig.settle();
  ASSERT_NE(rig.widget("Align to Guide"), nullptr) << rig.labels();
  // The three rows that need a guide are drawn but disabled; loading one stays possible, as it is
  // the way to get a guide.
  EXPECT_FALSE(rig.widget("Align to Guide")->enabled);
  EXPECT_FALSE(rig.widget("Show Guide Overlay")->enabled);
  EXPECT_FALSE(rig.widget("Clear Guide")->enabled);
  EXPECT_TRUE(rig.widget("Load MIDI Guide…")->enabled);
  rig.click("Load MIDI Guide…");
  ASSERT_EQ(rig.tags(), (std::vector<std::uint8_t>{merrow::AppAction::OpenFileDialog::tag}));
  EXPECT_EQ(std::get<merrow::AppAction::OpenFileDialog>(rig.actions[0].payload).kind, 3);
}

// The icon form's tip names the button while its menu is shut, and stays off the menu it
// opened while the pointer rests on the button.
TEST(WorkspaceStage, TheGuideButtonsTipStaysOffItsOpenMenu) {
  // 1100 lies between 1040 and 1180, where the references button is in its icon form.
  BarRig rig(Bar::Stage, 1100.0f);
  rig.settle();
  const ui_core::WidgetRecord* button = rig.widget(T("view.references"));
  ASSERT_NE(button, nullptr) << rig.labels();
  const ui_core::Vec2 at = button->rect.center();
  const auto tip_shown = [&] {
    const auto& tips = rig.h.last().hover_texts;
    return std::find(tips.begin(), tips.end(), T("view.references")) != tips.end();
  };
  rig.h.move_to(at);
  rig.settle();
  EXPECT_TRUE(tip_shown()) << "the closed menu's button has its tip";
  rig.h.click_at(at);
  rig.run();
  // The pointer has not moved since the click, so half a second more gives the tip its chance to
  // come back over the menu.
  rig.settle();
  ASSERT_NE(rig.widget("Load MIDI Guide…"), nullptr) << "the menu is open: " << rig.labels();
  EXPECT_FALSE(tip_shown()) << "the tip lies over the open menu";
}

TEST(WorkspaceStage, GuideOverlayRowFlipsBothCopiesAndClosesTheMenu) {
  BarRig rig(Bar::Stage);
  ViewState& s = rig.state;
  // A clip with a guide.
  me::Track track;
  me::Clip clip;
  // A nonzero id lets current_clip find this clip in the project. An empty ReferenceTrack is
  // enough to count as a guide.
  clip.id.uuid.bytes[0] = 3;
  clip.reference = me::ReferenceTrack{};
  track.clips.push_back(clip);
  rig.project->tracks.push_back(track);
  rig.view.current_clip = clip.id;
  s.references_shown = true;
  rig.settle();
  EXPECT_TRUE(rig.widget(T("view.references"))->selected);
  rig.click(T("view.references"));
  rig.settle();
  rig.click("Show Guide Overlay");
  // Two flags hold one choice, and the row must write both, or the button and the canvas would
  // disagree about the overlay.
  EXPECT_FALSE(s.references_shown);
  EXPECT_FALSE(s.canvas.show_guide);
  rig.settle();
  EXPECT_EQ(rig.widget("Show Guide Overlay"), nullptr);
}

TEST(WorkspaceStage, EveryGuideMenuActionClosesTheMenu) {
  const struct {
    const char* row;
    std::uint8_t tag;
  } cases[] = {{"Load MIDI Guide…", merrow::AppAction::OpenFileDialog::tag},
               {"Load Vocal Guide…", merrow::AppAction::OpenFileDialog::tag},
               {"Align to Guide", merrow::AppAction::AlignGuide::tag},
               {"Clear Guide", merrow::AppAction::ClearGuide::tag}};
  // A new rig for each row starts with the menu shut and the project unchanged. The clip needs its
  // guide, since the align and clear rows are disabled without one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    BarRig rig(Bar::Stage);
    me::Track track;
    me::Clip clip;
    clip.id.uuid.bytes[0] = 3;
    clip.reference = me::ReferenceTrack{};
    track.clips.push_back(clip);
    rig.project->tracks.push_back(track);
    rig.view.current_clip = clip.id;
    rig.settle();
    rig.click(T("view.references"));
    rig.settle();
    rig.click(c.row);
    ASSERT_EQ(rig.tags(), (std::vector<std::uint8_t>{c.tag}));
    rig.settle();
    EXPECT_EQ(rig.widget(c.row), nullptr) << "the menu is still open";
  }
}

// ---- zoom group ----

TEST(WorkspaceZoom, PanThumbAndLevelTexts) {
  velt_pitch_kit::CanvasView v = velt_pitch_kit::canvas_view_new();
  v.zoom = 1.0;
  // At fit zoom there is nothing to pan, so interactive is false; the travel of 1 must not be read
  // as room to move.
  PanThumb t = pan_thumb_geometry(v, 8.0, 100.0f);
  EXPECT_EQ(t.width, 52.0f);
  EXPECT_EQ(t.travel, 1.0f);
  EXPECT_FALSE(t.interactive);
  v.zoom = 24.0;
  t = pan_thumb_geometry(v, 8.0, 100.0f);
  // The fit width divided by the zoom, 52 / 24, would be about 2; the thumb is held at 12, wide
  // enough to grab.
  EXPECT_EQ(t.width, 12.0f);
  EXPECT_TRUE(t.interactive);
  struct Case {
    double zoom;
    const char* text;
  };
  // Up to 1.02 counts as fit. The number of decimals is chosen before rounding: 9.96 is below 10,
  // keeps one decimal and reads 10.0×, while 10.0 itself reads 10×.
  for (const Case c : {Case{1.0, "Fit"}, Case{1.02, "Fit"}, Case{1.03, "1.0\u00D7"}, Case{2.5, "2.5\u00D7"},
                       Case{9.96, "10.0\u00D7"}, Case{10.0, "10\u00D7"}, Case{24.0, "24\u00D7"}}) {
    EXPECT_EQ(zoom_level_text(c.zoom, "Fit"), c.text) << c.zoom;
  }
}

TEST(WorkspaceZoom, ButtonsActOnTheCanvasView) {
  BarRig rig(Bar::Zoom, 600);
  rig.settle();
  rig.click("Zoom in (+)");
  // One step multiplies the zoom by 1.4. Pitch steps change row_height instead, by 1.16 from 22.
  EXPECT_NEAR(rig.state.canvas.zoom, 1.4, 1e-9);
  rig.click("Zoom pitch in (Shift +)");
  const float rows = rig.state.canvas.row_height;
  EXPECT_NEAR(rows, 22.0f * 1.16f, 1e-4);
  rig.click("Zoom pitch out (Shift -)");
  EXPECT_NEAR(rig.state.canvas.row_height, 22.0f, 1e-4);  // 1.16 × 0.862069 is not exactly 1
  rig.state.canvas.auto_fitted = true;
  rig.run();
  // The level text is itself a button, labelled with the current zoom. Clicking it returns to 1.0
  // and clears auto_fitted, which was set by hand above so that the change can be seen.
  rig.click("1.4\u00D7");
  EXPECT_EQ(rig.state.canvas.zoom, 1.0);
  EXPECT_FALSE(rig.state.canvas.auto_fitted);
  EXPECT_TRUE(rig.actions.empty());
}

// ---- overview ----

TEST(WorkspaceOverview, ClicksAtThePlotEndsSeekToStartAndDuration) {
  BarRig rig(Bar::Overview, 800);
  rig.total = 12.0;
  rig.settle();
  // The plot leaves 64 on the left and 27 on the right, so it runs from x 64 to 773. These margins
  // repeat the drawing's own and must change with it.
  const ui_core::Rect plot{{64.0f, 0.0f}, {800.0f - 27.0f, 42.0f}};
  rig.h.click_at({plot.min.x, 20.0f});
  rig.run();
  ASSERT_EQ(rig.tags(), (std::vector<std::uint8_t>{merrow::AppAction::Seek::tag})) << rig.labels();
  EXPECT_NEAR(std::get<merrow::AppAction::Seek>(rig.actions[0].payload).seconds, 0.0, 1e-9);
  // The right edge itself still counts as a hit and gives the full 12 seconds.
  rig.h.click_at({plot.max.x, 20.0f});
  rig.run();
  ASSERT_EQ(rig.tags(), (std::vector<std::uint8_t>{merrow::AppAction::Seek::tag}));
  EXPECT_NEAR(std::get<merrow::AppAction::Seek>(rig.actions[0].payload).seconds, 12.0, 1e-6);
}

TEST(WorkspaceOverview, WindowBoxOnlyAboveFitZoom) {
  const auto boxes = [](BarRig& rig) {
    rig.settle();
    std::size_t n = 0;
    // The window box has no label to look up, so it is known by its outline: a stroked rect 1.3
    // wide. Another shape with that stroke would be counted too.
    for (const auto& shape : rig.h.last().shapes)
      if (shape.kind == ui_core::ShapeKind::rect_stroke && shape.stroke_width == 1.3f) ++n;
    return n;
  };
  BarRig a(Bar::Overview, 800), b(Bar::Overview, 800);
  // The same limit as the zoom text: 1.02 still counts as fit, 1.03 does not.
  a.state.canvas.zoom = 1.02;
  b.state.canvas.zoom = 1.03;
  EXPECT_EQ(boxes(a), 0u);
  EXPECT_EQ(boxes(b), 1u);
}

// ---- panes ----

TEST(WorkspacePanes, PageWidthClamps) {
  // At this window the pane gets 576, which is 0.48 of 1200. The same share of 2000 would be 960,
  // so the cap of 620 applies; 292 is the floor, and a NaN width falls back to 344.
  EXPECT_EQ(page_pane_width(1000, 1200), 576.0f);
  EXPECT_EQ(page_pane_width(1000, 2000), 620.0f);
  EXPECT_EQ(page_pane_width(100, 1200), 292.0f);
  EXPECT_EQ(page_pane_width(std::nanf(""), 1200), 344.0f);
}

}  // namespace
}  // namespace merrow_views::workspace_bars_test

// ---- routing ----

namespace merrow_views::workspace_bars_test {
namespace {

namespace vpk = velt_pitch_kit;

TEST(WorkspaceRouting, SelectionSeekAndEditInOneFrame) {
  ViewState state = merrow::workspace_defaults();
  state.selection = {9};
  std::vector<merrow::AppAction> actions;
  std::vector<vpk::CanvasEdit> edits;
  // A selection is view state and is applied on the spot, replacing {9}. The seek and the pitch
  // change become actions in the order they came, which leaves two.
  edits.emplace_back(vpk::SetSelection{{1, 2}});
  edits.emplace_back(vpk::Seek{3.5});
  edits.emplace_back(vpk::SetPitches{{{1, 62.0f}}, true});
  route_canvas_edits(edits, state, actions);
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].tag(), merrow::AppAction::Seek::tag);
  EXPECT_EQ(std::get<merrow::AppAction::Seek>(actions[0].payload).seconds, 3.5);
  ASSERT_TRUE(std::holds_alternative<merrow::AppAction::CanvasEdit>(actions[1].payload));
  EXPECT_TRUE(std::holds_alternative<vpk::SetPitches>(
      std::get<merrow::AppAction::CanvasEdit>(actions[1].payload).edit));
  EXPECT_EQ(state.selection, (vpk::Selection{1, 2}));

  actions.clear();
  // The edits are not cleared here: routing has to empty the list itself. If the seek and the
  // pitch change were still in it, six actions would come out instead of four.
  edits.emplace_back(vpk::AuditionPitch{61.25f});
  edits.emplace_back(vpk::PlayFrom{2.0});
  edits.emplace_back(vpk::LoopRange{vpk::TimeRange{1.0, 1.01}});
  // An empty range goes through as a SetLoopRange without a range, not as no action.
  edits.emplace_back(vpk::LoopRange{});
  route_canvas_edits(edits, state, actions);
  ASSERT_EQ(actions.size(), 4u);
  EXPECT_EQ(std::get<merrow::AppAction::AuditionPitch>(actions[0].payload).pitch, 61.25f);
  EXPECT_EQ(actions[1].tag(), merrow::AppAction::TogglePlayAt::tag);
  // Forwarded as they are: the executor enforces the shortest loop.
  EXPECT_EQ(std::get<merrow::AppAction::SetLoopRange>(actions[2].payload).range,
            (merrow::AppAction::LoopRange{1.0, 1.01}));
  EXPECT_FALSE(std::get<merrow::AppAction::SetLoopRange>(actions[3].payload).range.has_value());
}

TEST(WorkspaceRouting, FollowPlayheadPagesPastEightyEightPercent) {
  ViewState state = merrow::workspace_defaults();
  state.canvas.zoom = 4.0;
  state.canvas.offset = 10.0;
  ViewContext view;
  view.playing = true;
  const double total = 80.0;
  const vpk::VisibleWindow w = vpk::visible_window(state.canvas, total);
  // Exactly 88% of the window does not turn the page; the step of 1e-6 below does.
  view.playhead = w.start + 0.88 * w.duration;
  follow_playhead(state, view, total);
  EXPECT_EQ(state.canvas.offset, 10.0);
  view.playhead = w.start + 0.88 * w.duration + 1e-6;
  follow_playhead(state, view, total);
  // The new offset puts the playhead 18% into the window. In a window of 20 s, the page turns past
  // 17.6 s and the playhead then stands at 3.6 s.
  EXPECT_NEAR(state.canvas.offset, view.playhead - 0.18 * w.duration, 1e-9);
  // The playhead is still past the limit for the restored offset, so the switch alone keeps the
  // view in place.
  state.follow_playhead = false;
  state.canvas.offset = 10.0;
  follow_playhead(state, view, total);
  EXPECT_EQ(state.canvas.offset, 10.0);
}

}  // namespace
}  // namespace merrow_views::workspace_bars_test
