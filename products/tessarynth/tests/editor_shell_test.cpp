// The editor's root view driven through headless frames: the body's rails and splits by
// width, the title bar's product mark and voice name, the deck's stepper, A/B controls and
// meters, the status strip, and the keys the editor leaves to the host.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <limits>
#include <string>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "tessarynth/editor/editor_menus.hpp"
#include "tessarynth/editor/views/panels/appearance_rows.hpp"
#include "tessarynth/editor/views/shell/editor_shell.hpp"
#include "ui-core/context.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/plugin_small/plugin_fields.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace tessarynth::editor_shell_test {
namespace {

namespace rq = request;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(ShellLayout, RailsAppearAtTheirWindowWidths) {
  struct Case {
    float width;
    RailsShown want;
  };
  // Each threshold is tried at its own value and one point below: the first rail joins at 760 and
  // the second at 1020. A width of NaN shows neither.
  const Case cases[] = {{759.0f, {false, false}}, {760.0f, {true, false}}, {940.0f, {true, false}},
                        {1019.0f, {true, false}}, {1020.0f, {true, true}}, {1180.0f, {true, true}},
                        {kNaN, {false, false}}};
  for (const Case& c : cases) EXPECT_EQ(rails_for_width(c.width), c.want) << c.width;
}

// The first pane's width the kit's split shows for `pane` over a band `extent` wide (its
// handle included) with `stored` as the kept width (not finite: none kept).
float split_first_width(const velt_kit::SplitPane& pane, float extent, float stored) {
  ui_harness::Harness h;
  // Starts at a width no split can have, so a frame that never set it cannot pass for the zero
  // expected in the last case.
  float width = -1.0f;
  h.frame([&](ui_core::Context& ctx) {
    velt_kit::install_theme(velt_kit::theme_dark_defaults(), ctx);
    ui_core::Region band(ctx, ui_core::Id::global("band"), {{0, 0}, {extent, 400}});
    float length = stored;
    const velt_kit::SplitFrame split = velt_kit::split_pane_begin(pane, band, length);
    // Read between begin and end, while the split's rectangles for this frame are at hand.
    width = split.rects.first.width();
    velt_kit::split_pane_end(pane, band, split);
  });
  return width;
}

TEST(ShellLayout, SplitWidthsKeepTheirMinimumsAndShrinkInProportion) {
  // The left pane keeps at least 180 and leaves 420 for the rest, the right one 190 and 320. The
  // 8-point handle comes off the band before either limit applies.
  const velt_kit::SplitPane left = left_split_pane();
  const velt_kit::SplitPane right = right_split_pane();
  struct Case {
    const velt_kit::SplitPane* pane;
    float extent;  // the band, handle included
    float stored;
    float want;
  };
  // Three worked cases. A stored 900 in a band of 1000 is cut to 1000 - 8 - 420 = 572. With 400
  // left after the handle, both minimums (180 + 420 = 600) cannot fit, so the pane takes its
  // share, 400 x 180 / 600 = 120. In a band of 700, a stored 300 is cut to 272.
  const Case cases[] = {
      {&left, 1000.0f, 232.0f, 232.0f},
      {&left, 1000.0f, kNaN, 232.0f},            // nothing stored: the preferred width
      {&left, 1000.0f, 100.0f, 180.0f},          // under the side panel's minimum
      {&left, 1000.0f, 900.0f, 1000.0f - 8.0f - 420.0f},  // the rest keeps 420
      {&left, 400.0f + 8.0f, 232.0f, 400.0f * 180.0f / 600.0f},  // L < 600: L·180/600
      {&left, 700.0f, 300.0f, 700.0f - 8.0f - 420.0f},  // clamped again after shrinking
      {&right, 1000.0f, kNaN, 236.0f},
      {&right, 1000.0f, 150.0f, 190.0f},
      {&right, 1000.0f, 900.0f, 1000.0f - 8.0f - 320.0f},
      {&right, 300.0f + 8.0f, 236.0f, 300.0f * 190.0f / 510.0f},
      {&left, 5.0f, 232.0f, 0.0f},               // a band under 8: the handle takes it all
  };
  for (const Case& c : cases)
    EXPECT_NEAR(split_first_width(*c.pane, c.extent, c.stored), c.want, 1e-3) << c.extent << " " << c.stored;
}

TEST(ShellLayout, VoiceNameNeedsThirtyTwoPoints) {
  // The room is the first width less the second and the gap: 300 - 200 - 8 = 92.
  EXPECT_EQ(voice_name_room(300.0f, 200.0f, 8.0f), 92.0f);
  EXPECT_EQ(voice_name_room(240.0f, 200.0f, 8.0f), 32.0f);
  // 31.9 points remain, just under the 32 a name needs, so there is no room at all rather than a
  // very short one.
  EXPECT_EQ(voice_name_room(239.9f, 200.0f, 8.0f), std::nullopt);
  EXPECT_EQ(voice_name_room(10.0f, 200.0f, 8.0f), std::nullopt);
  EXPECT_EQ(voice_name_room(kNaN, 200.0f, 8.0f), std::nullopt);
}

TEST(Deck, StepperWrapsBothWaysAndHandlesAnAbsentVoice) {
  struct Case {
    std::size_t count;
    std::optional<std::size_t> current;
    bool forward;
    std::optional<std::size_t> want;
  };
  // From index 4 of 5 a step forward wraps to 0, and from 0 a step back wraps to 4. With no
  // current voice, forward starts at the first and back at the last. A single voice steps to
  // itself, and an empty list has no target.
  const Case cases[] = {
      {5, 4, true, 0},  {5, 0, false, 4}, {5, 2, true, 3},  {5, 2, false, 1},
      {5, std::nullopt, true, 0},          {5, std::nullopt, false, 4},
      {5, 9, true, 0},  // an index past the list counts as absent
      {1, 0, true, 0},  {1, 0, false, 0},
      {0, std::nullopt, true, std::nullopt}, {0, std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(step_voice_target(c.count, c.current, c.forward), c.want)
        << c.count << " " << c.current.value_or(99) << " " << c.forward;

  // Two voices share the name "Air", so a lookup by name alone could not tell them apart. The kind
  // has to match as well: "Bo" exists only as a user voice and is not found as a factory one.
  const std::vector<VoiceRef> voices = {{VoiceKind::Factory, "Air"}, {VoiceKind::User, "Air"}, {VoiceKind::User, "Bo"}};
  EXPECT_EQ(current_voice_index(voices, "Air", VoiceKind::User), 1u);
  EXPECT_EQ(current_voice_index(voices, "Air", VoiceKind::Factory), 0u);
  EXPECT_EQ(current_voice_index(voices, "Bo", VoiceKind::Factory), std::nullopt);
  EXPECT_EQ(current_voice_index(voices, std::nullopt, VoiceKind::User), std::nullopt);
}

TEST(Deck, AbLabelToneAndCopyLetters) {
  EXPECT_EQ(ab_label('A').label, "A/B · A");
  EXPECT_EQ(ab_label('A').tone, velt_kit::Tone::Success);
  // Slot A is the resting state, so the button counts as selected only while B is active.
  EXPECT_FALSE(ab_label('A').selected);
  EXPECT_EQ(ab_label('B').label, "A/B · B");
  EXPECT_EQ(ab_label('B').tone, velt_kit::Tone::Warning);
  EXPECT_TRUE(ab_label('B').selected);
  // The argument is the active slot, and the copy goes from it to the other one.
  EXPECT_EQ(ab_copy_tooltip('A'), "Copy Slot A into Slot B");
  EXPECT_EQ(ab_copy_tooltip('B'), "Copy Slot B into Slot A");
}

TEST(VoiceCard, MasterLevelAndActiveModules) {
  // Zero carries a plus sign, as positive levels do.
  EXPECT_EQ(master_level_text(0.0f), "+0.0 dB");
  EXPECT_EQ(master_level_text(-3.5f), "-3.5 dB");
  // One decimal is kept, so 6.04 shows as 6.0.
  EXPECT_EQ(master_level_text(6.04f), "+6.0 dB");
  EXPECT_EQ(active_modules_text(0, 21, false), "0 of 21 active");
  EXPECT_EQ(active_modules_text(3, 21, true), "已启用 3 / 21");
}

// One editor frame over a small world: a bank of voices, meters and the A/B slot.
struct Shell {
  ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
  EditorSnapshot snapshot{};
  BankState bank = make_bank_state(PresetBank{});
  // When false, the model gets a null bank, the state of an editor with no voice storage at all.
  // That differs from a bank whose list is empty.
  bool with_bank = true;
  EditorUiState ui_state;
  std::vector<EditRequest> requests;
  char ab = 'A';
  velt_kit::Language language = velt_kit::Language::en;
  std::string rate = "48000 Hz · VST3";
  std::string host = "Hosted by your DAW";
  // On by default so that animation asks for no repaints of its own. The signal flow test turns it
  // off because movement is what it checks.
  bool reduced_motion = true;
  bool edited = false;

  explicit Shell(float width = 1180.0f, float height = 760.0f) { h.set_screen({{0, 0}, {width, height}}); }

  bool count_allocations = false;
  std::uint64_t allocations = 0;

  // Draws one frame from the fields as they stand, so a test changes the editor's state by setting
  // a field and calling this again. `requests` holds the last frame's requests only, since each
  // frame clears it first.
  const ui_core::FrameOutput& frame() {
    return h.frame([&](ui_core::Context& ctx) {
      requests.clear();
      // Setting the language asks for a repaint: only when it changes, as the editor does.
      if (velt_kit::active_language(ctx) != language) velt_kit::set_language(ctx, language);
      velt_kit::Theme theme = velt_kit::theme_dark_defaults();
      theme.reduced_motion = reduced_motion;
      velt_kit::install_theme(theme, ctx);
      const EditorViewModel model{snapshot, snapshot.rack, snapshot.meters, std::nullopt, with_bank ? &bank : nullptr,
                                  "",       host,          rate,           ui_language_is_chinese(ctx), ab,
                                  ThemePreferences{},
                                  edited};
      // The uncounted path returns early, so the guard is active only for tests that asked for it.
      if (!count_allocations) {
        show_editor(ctx, model, ui_state, requests);
        return;
      }
      const std::uint64_t before = alloc_guard::audio_section_violations();
      {
        // Covers show_editor alone. Installing the theme and building the model happen before the
        // section begins and are not counted.
        const alloc_guard::AudioSection section;
        show_editor(ctx, model, ui_state, requests);
      }
      allocations += alloc_guard::audio_section_violations() - before;
    });
  }
  const ui_core::WidgetRecord* widget(std::string_view label) const { return h.widget_labelled(label); }
  // Clicks and runs the two frames the input queue needs; the requests of both.
  std::vector<EditRequest> click(std::string_view label, ui_core::PointerButton button = ui_core::PointerButton::Primary) {
    // Finds the widget as the last frame drew it, so at least one frame must have run, and a label
    // that has since changed needs another frame first.
    const ui_core::WidgetRecord* w = widget(label);
    EXPECT_NE(w, nullptr) << label << " is not drawn";
    // The EXPECT above does not stop the test, so this return keeps a missing widget from being
    // dereferenced.
    if (w == nullptr) return {};
    h.move_to(w->rect.center()).press(w->rect.center(), button).release(w->rect.center(), button);
    std::vector<EditRequest> all;
    for (int i = 0; i < 2; ++i) {
      frame();
      // Gathered after each frame because the next one clears the list. A request raised in either
      // frame is kept, and one raised twice shows up twice.
      all.insert(all.end(), requests.begin(), requests.end());
    }
    return all;
  }
};

TEST(ShellFrame, ProductMarkAsksForAboutOnceAndSecondaryClickNothing) {
  Shell s;
  s.frame();
  // Comparing the whole list over both frames shows that the click asked once and for nothing
  // else.
  EXPECT_EQ(s.click("Tessarynth · About"), (std::vector<EditRequest>{rq::SetAboutOpen{true}}));
  EXPECT_TRUE(s.click("Tessarynth · About", ui_core::PointerButton::Secondary).empty());
}

TEST(ShellFrame, TitleMenusWorkUnderTheInertTitleRowAndVoiceNameShows) {
  Shell s;
  s.bank.selected = "Night Air";
  s.bank.selected_kind = VoiceKind::User;
  s.language = velt_kit::Language::zh_cn;
  s.frame();
  s.frame();
  bool name = false;
  // 44 is the lower edge of the title bar. The deck also shows the voice's name, so a match lower
  // down does not count.
  for (const ui_core::TextRecord& t : s.h.last().texts) name = name || (t.text == "Night Air" && t.rect.max.y <= 44.0f);
  EXPECT_TRUE(name);
  s.click("帮助");
  // The menu opens after the click. Its items must have been drawn before the next click can look
  // one up by label.
  for (int i = 0; i < 3; ++i) s.frame();
  EXPECT_EQ(s.click("关于 Tessarynth"), (std::vector<EditRequest>{rq::SetAboutOpen{true}}));

  s.bank.selected.reset();  // a rack from the host's project
  s.frame();
  bool host = false;
  // With no voice selected, the text that stands for a rack from the host appears in the name's
  // place, here in Chinese.
  for (const ui_core::TextRecord& t : s.h.last().texts) host = host || t.text == "宿主工程";
  EXPECT_TRUE(host);
}

// The deck never names a voice the values left as if they were its own: an edited rack shows
// "edited" beside the name, in either language, and an unedited one nothing.
TEST(ShellFrame, TheDeckMarksAnEditedVoice) {
  struct Case {
    velt_kit::Language language;
    bool edited;
    const char* mark;
  };
  // The first case looks for the English mark on an unedited rack and must not find it. The other
  // two must find theirs, one in each language.
  for (const Case& c : {Case{velt_kit::Language::en, false, "edited"}, Case{velt_kit::Language::en, true, "edited"},
                        Case{velt_kit::Language::zh_cn, true, "已修改"}}) {
    Shell s;
    s.bank.selected = "Chart Topper";
    s.bank.selected_kind = VoiceKind::Factory;
    s.language = c.language;
    s.edited = c.edited;
    s.frame();
    s.frame();
    std::optional<ui_core::Rect> name, mark;
    for (const ui_core::TextRecord& t : s.h.last().texts) {
      // The title bar shows the same name, and its rectangle must not replace the deck's, which
      // the mark is compared with.
      if (t.rect.min.y <= 44.0f) continue;  // the title bar's heading
      if (t.text == "Chart Topper") name = t.rect;
      if (t.text == c.mark) mark = t.rect;
    }
    ASSERT_TRUE(name.has_value()) << c.edited;
    EXPECT_EQ(mark.has_value(), c.edited) << c.mark;
    if (mark) {
      EXPECT_LE(name->max.x, mark->min.x) << "the mark follows the name";
    }
  }
}

TEST(ShellFrame, StepperLoadsAroundTheListAndIsDisabledWhenEmpty) {
  Shell s;
  s.bank.voices = {{VoiceKind::Factory, "Air"}, {VoiceKind::Factory, "Bright"}, {VoiceKind::User, "Mine"}};
  s.bank.selected = "Mine";
  s.bank.selected_kind = VoiceKind::User;
  s.frame();
  // A click only queues a request and the test does not apply it, so "Mine" stays current. Next
  // wraps from the third voice to the first, and Previous below still steps from the third, to
  // "Bright".
  EXPECT_EQ(s.click("Next voice"), (std::vector<EditRequest>{rq::LoadVoice{{VoiceKind::Factory, "Air"}}}));
  EXPECT_EQ(s.click("Previous voice"), (std::vector<EditRequest>{rq::LoadVoice{{VoiceKind::Factory, "Bright"}}}));
  // A selected name that is no longer in the list counts as no current voice, so Previous goes to
  // the last entry.
  s.bank.selected = "Gone";
  EXPECT_EQ(s.click("Previous voice"), (std::vector<EditRequest>{rq::LoadVoice{{VoiceKind::User, "Mine"}}}));

  s.bank.voices.clear();
  s.frame();
  ASSERT_NE(s.widget("Next voice"), nullptr);
  // The button stays in the deck and is only disabled, so the layout does not depend on the bank's
  // contents.
  EXPECT_FALSE(s.widget("Next voice")->enabled);
  EXPECT_TRUE(s.click("Next voice").empty());
  EXPECT_TRUE(s.click("Previous voice").empty());

  s.with_bank = false;  // no data home: nothing to step through
  s.frame();
  EXPECT_TRUE(s.click("Next voice").empty());
}

TEST(ShellFrame, AbButtonsAskAndShowTheActiveSlot) {
  Shell s;
  s.frame();
  EXPECT_EQ(s.click("A/B · A"), (std::vector<EditRequest>{rq::ToggleAB{}}));
  // The button asks for the switch but does not make it: the shown slot follows the model, so the
  // test changes the slot itself.
  s.ab = 'B';
  s.frame();
  ASSERT_NE(s.widget("A/B · B"), nullptr);
  EXPECT_EQ(s.widget("A/B · A"), nullptr);
  EXPECT_EQ(s.click("Copy"), (std::vector<EditRequest>{rq::CopyActiveSlot{}}));
}

TEST(ShellFrame, DeckMetersNeedAnEightHundredTwentyPointDeck) {
  // The deck's row is the window less its two 12-point margins.
  for (const auto& [width, shown] : {std::pair{844.0f, true}, std::pair{843.9f, false}, std::pair{1180.0f, true}}) {
    Shell s(width, 620.0f);
    s.frame();
    EXPECT_EQ(s.widget("IN") != nullptr, shown) << width;
    EXPECT_EQ(s.widget("OUT") != nullptr, shown) << width;
  }
}

TEST(ShellFrame, BadMetersDrawEmptyAndNothingFails) {
  Shell s;
  s.snapshot.meters.input_db = std::numeric_limits<float>::quiet_NaN();
  s.snapshot.meters.output_db = std::numeric_limits<float>::infinity();
  s.snapshot.meters.peak_db = -std::numeric_limits<float>::infinity();
  // Far longer than any title bar could show, which forces the name to be cut.
  s.bank.selected = std::string(4096, 'x');
  s.bank.selected_kind = VoiceKind::User;
  // The toolkit's check count runs on from earlier tests, so only its change matters.
  const std::uint64_t before = ui_core::imgui_check_failures();
  for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(s.frame());
  EXPECT_EQ(ui_core::imgui_check_failures(), before);
  // The long name is cut to one row inside the title bar.
  bool elided = false;
  for (const ui_core::TextRecord& t : s.h.last().texts)
    if (t.text.ends_with("…") && t.text.starts_with("xxx")) {
      elided = true;
      // A name wrapped over several rows would be taller than 30, so the height shows it stayed on
      // one. The right edge is compared with the window's width.
      EXPECT_LT(t.rect.height(), 30.0f);
      EXPECT_LE(t.rect.max.x, 1180.0f);
    }
  EXPECT_TRUE(elided);
}

TEST(ShellFrame, StatusStripShowsRateAndHostAndRailsFollowTheWidth) {
  Shell s;
  s.frame();
  bool rate = false, host = false;
  for (const ui_core::TextRecord& t : s.h.last().texts) {
    rate = rate || t.text == "48000 Hz · VST3";
    host = host || t.text == "Hosted by your DAW";
  }
  EXPECT_TRUE(rate);
  EXPECT_TRUE(host);
  // Both rails at 1180; the side panel's tabs switch the rail mode directly.
  ASSERT_NE(s.widget("Modules"), nullptr);
  s.click("Modules");
  // The tab changes the stored rail mode itself and does not wait for a request to be applied.
  EXPECT_EQ(s.ui_state.rail_mode, static_cast<std::uint8_t>(RailMode::Modules));
  // No width was stored beforehand, so after being shown the two splits hold their preferred
  // widths.
  EXPECT_FLOAT_EQ(s.ui_state.left_split, 232.0f);
  EXPECT_FLOAT_EQ(s.ui_state.right_split, 236.0f);

  Shell narrow(759.0f, 620.0f);
  narrow.frame();
  EXPECT_EQ(narrow.widget("Modules"), nullptr);
}

// The peak guard lives in the studio rail's master panel; where the rail does not fit, it
// leads the rack's header instead, so it is never out of reach. One button either way.
TEST(ShellFrame, PeakGuardFollowsTheStudioRail) {
  // Two widths on each side of the studio rail's threshold of 1020, with 1019 and 1020 right next
  // to it.
  for (const float width : {940.0f, 1019.0f, 1020.0f, 1180.0f}) {
    Shell s(width, 760.0f);
    s.frame();
    s.frame();
    std::size_t buttons = 0;
    // Counts buttons instead of looking one up, so the test fails both when neither place shows
    // the guard and when both do.
    for (const ui_core::WidgetRecord& w : s.h.last().widgets) buttons += w.label == "Peak Guard" ? 1u : 0u;
    EXPECT_EQ(buttons, 1u) << width;
  }
}

// The kit's menu bar (under the title) still allocates a fixed amount per frame; the views
// around it must add nothing, with 3 voices or 10,000. Captured text records copy texts
// longer than a short string, so the frame's texts here are short.
TEST(ShellFrame, SteadyFramesAllocateNothingBeyondTheMenuBar) {
  // The menu strip is measured alone to give a baseline, which the whole editor's count is
  // compared with at the end.
  std::uint64_t menu_bar = 0;
  {
    ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
    h.set_screen({{0, 0}, {1180.0f, 760.0f}});
    EditorUiState ui_state;
    std::vector<EditRequest> requests;
    // The first five of the 305 frames are for warming up, so 300 are counted. The editor below
    // runs the same 5 and 300, and the totals only compare while these numbers agree.
    for (int i = 0; i < 305; ++i)
      h.frame([&](ui_core::Context& ctx) {
        velt_kit::Theme theme = velt_kit::theme_dark_defaults();
        theme.reduced_motion = true;
        velt_kit::install_theme(theme, ctx);
        ui_core::Region strip(ctx, ui_core::Id::global("menus"), {{100, 9}, {700, 35}}, ui_core::Layout::left_to_right());
        const std::uint64_t before = alloc_guard::audio_section_violations();
        {
          const alloc_guard::AudioSection section;
          // Called with an empty snapshot, so what is counted here is the strip and nothing else
          // of the editor.
          show_menu_strip(strip, MenuBarSnapshot{}, requests, ui_state);
        }
        if (i >= 5) menu_bar += alloc_guard::audio_section_violations() - before;
      });
  }
  // The kit's text field (the voices rail's search) passes its edit state through the
  // toolkit's memory each frame.
  std::uint64_t field = 0;
  {
    ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
    std::string text;
    for (int i = 0; i < 305; ++i)
      h.frame([&](ui_core::Context& ctx) {
        velt_kit::install_theme(velt_kit::theme_dark_defaults(), ctx);
        ui_core::Region r(ctx, ui_core::Id::global("field"), {{0, 0}, {400, 40}}, ui_core::Layout::left_to_right());
        velt_kit::TextField f;
        // Measures a single empty search field, with the guard around the field call alone.
        f.id = ui_core::Id::global("preset-filter");
        f.text = &text;
        const std::uint64_t before = alloc_guard::audio_section_violations();
        {
          const alloc_guard::AudioSection section;
          velt_kit::text_field_ui(r, f);
        }
        if (i >= 5) field += alloc_guard::audio_section_violations() - before;
      });
  }
  // Both list lengths must give the same total, so any allocation that grows with the number of
  // voices is caught.
  for (const std::size_t voices : {std::size_t{3}, std::size_t{10'000}}) {
    Shell s;
    // Appended piece by piece: GCC 12 takes `"V" + std::string&&` for an overlapping copy.
    const auto voice_name = [](std::size_t i) {
      std::string name = "V";
      name += std::to_string(i);
      return name;
    };
    for (std::size_t i = 0; i < voices; ++i) s.bank.voices.push_back({VoiceKind::Factory, voice_name(i)});
    s.bank.selected = voice_name(voices - 1);
    s.bank.selected_kind = VoiceKind::Factory;
    s.snapshot.meters.input_db = -20.0f;
    // Short enough for the string's own storage, so the captured text records add no allocations.
    s.rate = "r";
    s.host = "h";
    for (int i = 0; i < 5; ++i) s.frame();
    s.count_allocations = true;
    for (int i = 0; i < 300; ++i) s.frame();
    // An exact match, not an upper limit: the baseline loops and this editor count the same 300
    // frames.
    EXPECT_EQ(s.allocations, menu_bar + field) << voices << " voices";
  }
}

TEST(ShellFrame, LiveMetersAskForTheNextFrameAndSilenceSleeps) {
  Shell s;
  // A level of -60 dB counts as silence here, and so do NaN and -90. None of the three may keep
  // the editor awake.
  s.snapshot.meters.input_db = -60.0f;
  s.snapshot.meters.output_db = std::numeric_limits<float>::quiet_NaN();
  s.snapshot.meters.peak_db = -90.0f;
  for (int i = 0; i < 3; ++i) s.frame();
  // Read after three frames, so requests from the first layout have died down.
  EXPECT_FALSE(s.frame().repaint_after.has_value());
  s.snapshot.meters.output_db = -12.0f;
  const std::optional<double> after = s.frame().repaint_after;
  ASSERT_TRUE(after.has_value());
  // One loud meter is enough to ask for the next frame, at thirty a second.
  EXPECT_NEAR(*after, 1.0 / 30.0, 1e-3);
}

// The signal flow's pulses (white dots of radius 1.5) move only while the host processes,
// however loud the last meters it left.
TEST(ShellFrame, SignalFlowMovesOnlyWhileTheHostIsLive) {
  // Finds the pulses by look: white filled circles 3 wide, which is a radius of 1.5. The
  // rectangles are returned as a separate list, so two frames can be compared.
  const auto pulses = [](const ui_core::FrameOutput& out) {
    std::vector<ui_core::Rect> dots;
    for (const ui_core::ShapeRecord& shape : out.shapes)
      if (shape.kind == ui_core::ShapeKind::circle_filled && shape.color == ui_core::Color{255, 255, 255, 255} &&
          std::abs(shape.rect.width() - 3.0f) < 0.01f)
        dots.push_back(shape.rect);
    return dots;
  };
  for (const bool live : {false, true}) {
    Shell s;
    // Reduced motion would hold the pulses still even with a live host, and the live case could
    // not pass.
    s.reduced_motion = false;
    s.snapshot.live = live;
    s.snapshot.meters.input_db = -12.0f;
    s.snapshot.meters.output_db = -12.0f;
    for (int i = 0; i < 3; ++i) s.frame();
    const std::vector<ui_core::Rect> before = pulses(s.frame());
    for (int i = 0; i < 6; ++i) s.frame();
    const std::vector<ui_core::Rect> after = pulses(s.frame());
    // The dots are drawn in both cases. Without this check, two empty lists would be equal and the
    // idle case would pass with nothing on screen.
    ASSERT_FALSE(before.empty()) << "live " << live;
    // Equal positions are required when the host is idle and different ones when it is live, so
    // each case fails if the other's behaviour leaks into it.
    EXPECT_EQ(before == after, !live) << "live " << live;
  }
}

TEST(ShellFrame, HostKeysQueueNothing) {
  Shell s;
  s.bank.voices = {{VoiceKind::Factory, "Air"}};
  s.frame();
  const ui_core::Modifiers ctrl{.ctrl = true};
  // Space, Ctrl+Z and Ctrl+comma belong to the host here, so each is followed by a frame and a
  // look at the queued requests.
  s.h.key_tap(ui_core::Key::Space);
  s.frame();
  EXPECT_TRUE(s.requests.empty());
  s.h.key_tap(ui_core::Key::Z, ctrl);
  s.frame();
  EXPECT_TRUE(s.requests.empty());
  s.h.key_tap(ui_core::Key::Comma, ctrl);
  s.frame();
  s.frame();
  EXPECT_TRUE(s.requests.empty());
  // Opening the settings changes the editor's own state and might queue no request, so the flag is
  // checked as well.
  EXPECT_FALSE(s.ui_state.settings_open);
}

TEST(AppearanceRows, PlacesFollowTheShownOrder) {
  // A place is a position in the shown list and not the stored value, so the two must not be mixed
  // up. Blue is second in the shown order and has place 1.
  const ThemePreferences p{Appearance::Dark, Accent::Blue, true, true};
  EXPECT_EQ(appearance_place(p), 2u);
  EXPECT_EQ(accent_place(p), 1u);  // teal is shown first
  // Place 2 is Dark among the appearances and Orange among the accents. The other two preferences
  // must come through unchanged.
  const ThemePreferences amber = with_appearance_places(p, 2, 2);
  EXPECT_EQ(amber.accent, Accent::Orange);
  EXPECT_EQ(amber.appearance, Appearance::Dark);
  EXPECT_TRUE(amber.comfortable_density);
  EXPECT_TRUE(amber.reduced_motion);
  // Places past the end of either list leave the preferences as they were.
  EXPECT_EQ(with_appearance_places(p, 7, 9), p);
  EXPECT_EQ(accent_place(ThemePreferences{Appearance::Light, Accent::Teal, false, false}), 0u);
}

TEST(AppearanceRows, AmberQueuesOneSetThemeAndAgainNothing) {
  ui_harness::Harness h;
  h.set_screen({{0, 0}, {600, 300}});
  ThemePreferences prefs{Appearance::Dark, Accent::Teal, true, false};
  std::vector<EditRequest> requests;
  // Runs the two frames a click needs and gathers the requests of both, as the rows' list is
  // cleared at the start of each frame.
  const auto frame = [&] {
    std::vector<EditRequest> all;
    for (int i = 0; i < 2; ++i) {
      h.frame([&](ui_core::Context& ctx) {
        requests.clear();
        velt_kit::Theme theme = velt_kit::theme_dark_defaults();
        theme.reduced_motion = true;
        velt_kit::install_theme(theme, ctx);
        ui_core::Region r(ctx, ui_core::Id::global("settings"), {{10, 10}, {590, 290}}, ui_core::Layout::top_down());
        show_appearance_rows(r, prefs, velt_kit::Language::en, requests);
      });
      all.insert(all.end(), requests.begin(), requests.end());
    }
    return all;
  };
  // Draws the rows once so that the label lookup below has something to find.
  frame();
  const ui_core::WidgetRecord* amber = h.widget_labelled("Amber");
  ASSERT_NE(amber, nullptr);
  h.click_at(amber->rect.center());
  const std::vector<EditRequest> asked = frame();
  ASSERT_EQ(asked.size(), 1u);
  const auto* set = std::get_if<rq::SetTheme>(&asked[0]);
  ASSERT_NE(set, nullptr);
  // The label "Amber" is stored as accent value 2, the enum's Orange.
  EXPECT_EQ(static_cast<int>(set->preferences.accent), 2);  // the stored accent byte
  EXPECT_EQ(set->preferences.appearance, Appearance::Dark);
  // The rows only ask for a change. Until the preferences are updated here, Amber would not count
  // as the current accent.
  prefs = set->preferences;  // the editor applied it
  frame();
  // Looked up again because the frames just run have replaced the earlier widget records.
  h.click_at(h.widget_labelled("Amber")->rect.center());
  // Choosing the accent that is already set must queue nothing, so repeated clicks do not send the
  // same theme again.
  EXPECT_TRUE(frame().empty());
}

}  // namespace
}  // namespace tessarynth::editor_shell_test
