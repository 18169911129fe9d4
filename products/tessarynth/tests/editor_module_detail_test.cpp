// A card's drawer driven through headless frames: which sections each module shows, which
// controls are live, how the controls are chosen and sized, and the requests a drag, a key,
// a chip or a vanished card leave for the host.
//
// Sections:
//   helpers and the drawer
//   sections
//   activity
//   controls
//   requests
//   steady frames
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "tessarynth-engine/domain/module_catalog.hpp"
#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth/editor/plugin_catalog.hpp"
#include "tessarynth/editor/views/rack/detail_controls.hpp"
#include "tessarynth/editor/views/rack/module_detail.hpp"
#include "ui-core/area.hpp"
#include "ui-core/context.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace tessarynth::editor_module_detail_test {
namespace {

namespace rq = request;
namespace eng = tessarynth_engine;

// ---- helpers and the drawer -------------------------------------------------------------

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Forces the module on whatever its catalogue default is, since a bypassed module draws every
// control inactive.
eng::ModuleValues defaults_of(eng::ModuleKind kind) {
  eng::ModuleValues v = eng::module_default_values(eng::module_descriptor(kind));
  v.enabled = true;
  return v;
}

// The key must exist in the module's catalogue entry, because the lookup result is dereferenced
// unchecked. The reference points into `v`, so assigning to it edits the values in place.
float& value(eng::ModuleValues& v, eng::ModuleKind kind, std::string_view key) {
  return v.values[*eng::find_parameter_spec(eng::module_descriptor(kind), key)];
}

// Narrowed to a byte because that is the form in which the expected ModuleParameter requests are
// given their index.
std::uint8_t index_of(eng::ModuleKind kind, std::string_view key) {
  return static_cast<std::uint8_t>(*eng::find_parameter_spec(eng::module_descriptor(kind), key));
}

// Every begin has its end, in order, across a run of requests.
void expect_balanced_gestures(const std::vector<EditRequest>& all) {
  // The count may only move between 0 and 1. Begin, Begin, End, End would balance as a sum but
  // fails at the second begin, since gestures must not nest.
  int open = 0;
  for (const EditRequest& r : all) {
    if (std::holds_alternative<rq::BeginGesture>(r)) {
      EXPECT_EQ(open, 0) << "a begin inside an open gesture";
      ++open;
    }
    if (std::holds_alternative<rq::EndGesture>(r)) {
      EXPECT_EQ(open, 1) << "an end without its begin";
      --open;
    }
  }
  EXPECT_EQ(open, 0) << "a gesture left open";
}

// One module's drawer in a region `width` wide, followed each frame by the rack page's sweep.
struct Drawer {
  ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
  eng::ModuleKind kind;
  eng::ModuleValues values;
  float width;
  // When false the card is not drawn at all, but the sweep at the end of the frame still runs.
  // This is how a removed card is imitated.
  bool shown = true;
  velt_kit::Language language = velt_kit::Language::en;
  EditorUiState ui;
  std::vector<EditRequest> requests;  // of the last frame
  // Grows over frames until run() or a test clears it, whereas `requests` starts empty in each
  // frame.
  std::vector<EditRequest> all;       // of every frame
  bool apply = true;                  // values follow the queued edits, as in the editor
  // Keeps the result of the latest drawing, so it is not refreshed in frames where `shown` is
  // false.
  ModuleDetailShown last{};
  bool count_allocations = false;
  std::uint64_t allocations = 0;
  float scroll_height = 0.0f;  // above 0: drawn in a scroll area this tall
  float above = 0.0f;
  float offset = 0.0f;  // the scroll area's offset in the last frame

  explicit Drawer(eng::ModuleKind k, float w = 700.0f) : kind(k), values(defaults_of(k)), width(w) {
    // The screen has to hold the widest and tallest region used: a 900-point drawer ends at x =
    // 910 and the region's bottom is at 1590.
    h.set_screen({{0, 0}, {1200, 1600}});
  }

  // One frame runs in a fixed order: empty the list, install language and theme, draw the drawer,
  // sweep vanished gestures, then collect the requests and apply their values. Edits are applied
  // after drawing, so a new value is visible only in the next frame.
  const ui_core::FrameOutput& frame() {
    const ui_core::FrameOutput& out = h.frame([&](ui_core::Context& ctx) {
      requests.clear();
      // Set only on a change, so a steady frame makes no call for it.
      if (velt_kit::active_language(ctx) != language) velt_kit::set_language(ctx, language);
      velt_kit::Theme theme = velt_kit::theme_dark_defaults();
      theme.reduced_motion = true;
      velt_kit::install_theme(theme, ctx);
      if (shown && scroll_height > 0.0f) {
        // Inside a scroll area that a section may scroll, below `above` points of other cards.
        const ui_core::Id area = ui_core::Id::global("rack-scroll");
        ui_core::Region parent(ctx, ui_core::Id::global("page"), {{10, 10}, {10 + width, 1590}}, ui_core::Layout::top_down());
        offset = ui_core::scroll_area(parent, area, scroll_height, [&](ui_core::Region& content) {
                   content.allocate({width, above});
                   last = show_module_detail(content, ModuleDetailInputs{.kind = kind,
                                                                         .values = values,
                                                                         .enabled = values.enabled,
                                                                         .language = language,
                                                                         .ui_state = ui,
                                                                         .requests = requests,
                                                                         .scroll_area = area});
                   // Filler below the drawer gives the area room to scroll beyond the last
                   // section.
                   content.allocate({width, 600.0f});
                 }).offset;
      } else if (shown) {
        ui_core::Region r(ctx, ui_core::Id::global("drawer"), {{10, 10}, {10 + width, 1590}}, ui_core::Layout::top_down());
        const ModuleDetailInputs in{.kind = kind,
                                    .values = values,
                                    .enabled = values.enabled,
                                    .language = language,
                                    .ui_state = ui,
                                    .requests = requests};
        // The guarded scope encloses only show_module_detail(), so allocations by the harness, the
        // theme or the request bookkeeping are not counted. The violation counter is running,
        // hence the difference between before and after.
        if (count_allocations) {
          const std::uint64_t before = alloc_guard::audio_section_violations();
          {
            const alloc_guard::AudioSection section;
            last = show_module_detail(r, in);
          }
          allocations += alloc_guard::audio_section_violations() - before;
        } else {
          last = show_module_detail(r, in);
        }
      }
      // Has to come after the drawing: a gesture whose knob was not kept alive in this frame is
      // ended here. It runs outside the `shown` branches because a removed card has no drawing
      // code left to end its own drag.
      end_vanished_gestures(ctx.frame_number(), ui, requests);
    });
    all.insert(all.end(), requests.begin(), requests.end());
    // Only parameter edits of this module are written back; gesture marks are skipped. Without
    // this feedback a clicked option would never become the selected one, and a second click on it
    // would queue again.
    if (apply)
      for (const EditRequest& r : requests)
        if (const auto* p = std::get_if<rq::ModuleParameter>(&r); p != nullptr && p->kind == kind) values.values[p->index] = p->value;
    return out;
  }
  const ui_core::WidgetRecord* widget(std::string_view label) const { return h.widget_labelled(label); }
  std::vector<const ui_core::WidgetRecord*> widgets(ui_core::Role role) const {
    std::vector<const ui_core::WidgetRecord*> out;
    for (const ui_core::WidgetRecord& w : h.last().widgets)
      if (w.role == role) out.push_back(&w);
    return out;
  }
  // Clears `all` first, so the result covers just these frames. A test that follows a whole drag
  // therefore calls frame() itself and reads `all`.
  std::vector<EditRequest> run(int frames) {
    all.clear();
    for (int i = 0; i < frames; ++i) frame();
    return all;
  }
  // Returns everything queued in the two frames after the click. A fatal assertion cannot be used
  // in a function that returns a value, so a missing label is reported and gives an empty list.
  std::vector<EditRequest> click(std::string_view label) {
    const ui_core::WidgetRecord* w = widget(label);
    EXPECT_NE(w, nullptr) << label << " is not drawn";
    if (w == nullptr) return {};
    h.click_at(w->rect.center());
    return run(2);
  }
  // Takes the English title and looks up the drawn one in the drawer's language. A section that is
  // already open is left alone, because another click would close it.
  void open_section(std::string_view english) {
    const std::string_view title = plugin_text(language, english);
    const ui_core::WidgetRecord* w = widget(title);
    ASSERT_NE(w, nullptr) << title;
    if (w->value == "open") return;
    click(title);
    frame();
    ASSERT_EQ(widget(title)->value, "open") << title;
  }
};

// ---- sections ---------------------------------------------------------------------------

TEST(DetailSections, EveryModuleShowsItsTitlesOverItsRanges) {
  // Ranges are half open. A second range whose end is 0 means the section has only one; the wet
  // tone of the stereo detune is the case here with two, {10, 12} and {16, 17}.
  struct Want {
    std::string_view title;
    DetailRange a;
    DetailRange b{};
  };
  struct Case {
    eng::ModuleKind kind;
    // How many parameters the card's own grid shows, counted from index 0. The compressor's 7
    // covers 0 to 6, and its first section goes on at 7.
    std::size_t main;
    std::vector<Want> sections;
  };
  // The chorus with its Studio engine; the others at their defaults.
  const std::vector<Case> cases = {
      {eng::ModuleKind::Gate, 5, {}},
      {eng::ModuleKind::Pitch, 6, {}},
      {eng::ModuleKind::DeEsser, 5, {}},
      {eng::ModuleKind::DeHarsh, 5, {}},
      {eng::ModuleKind::Comp, 7, {{"Sidechain", {7, 12}}, {"Envelope & Stereo", {12, 18}}}},
      {eng::ModuleKind::Preamp, 6, {}},
      {eng::ModuleKind::Eq, 7, {}},
      {eng::ModuleKind::Exciter, 5, {}},
      {eng::ModuleKind::Formant, 5, {}},
      {eng::ModuleKind::Harmonizer, 5, {}},
      {eng::ModuleKind::Doubler, 6, {}},
      {eng::ModuleKind::Chorus,
       6,
       {{"", {6, 7}}, {"Voice Timing", {6, 10}}, {"Modulation", {10, 13}}, {"Wet Return", {13, 17}}}},
      {eng::ModuleKind::Radio, 5, {}},
      {eng::ModuleKind::Delay, 6, {{"Echo Shaping", {6, 11}}}},
      {eng::ModuleKind::Reverb, 7, {{"Tail Shaping", {7, 12}}}},
      {eng::ModuleKind::Limiter, 5, {}},
      {eng::ModuleKind::DynamicEq, 4, {{"Dynamic Response", {4, 9}}, {"Sidechain", {9, 13}}}},
      {eng::ModuleKind::Expander, 4, {{"Timing", {4, 8}}, {"Sidechain", {8, 15}}, {"Parallel Mix", {15, 16}}}},
      {eng::ModuleKind::AcousticRoom,
       4,
       {{"Reflections & Tail", {4, 8}},
        {"Modulation", {8, 10}},
        {"Decay by Band", {10, 14}},
        {"Wet Return", {14, 18}}}},
      {eng::ModuleKind::ResonanceSuppressor,
       4,
       {{"Peak Tracking", {4, 7}}, {"Timing", {7, 9}}, {"Blend & Listen", {9, 11}}}},
      {eng::ModuleKind::StereoDetune,
       4,
       {{"Voice A", {4, 7}}, {"Voice B", {7, 10}}, {"Wet Tone", {10, 12}, {16, 17}}, {"Motion & Onsets", {12, 16}}}},
  };
  // Ties the table to the catalogue: a module added there fails this line until it has a row here.
  ASSERT_EQ(cases.size(), eng::kModuleCount);
  for (const Case& c : cases) {
    SCOPED_TRACE(eng::module_descriptor(c.kind).name);
    EXPECT_EQ(card_main_count(c.kind), c.main);
    eng::ModuleValues v = defaults_of(c.kind);
    // The chorus lists its three titled sections only with this engine; with the other one the
    // coverage count below would miss the parameters from 7 on.
    if (c.kind == eng::ModuleKind::Chorus) value(v, c.kind, "engine") = 1.0f;
    const DetailSections s = module_detail_sections(c.kind, v, true);
    ASSERT_EQ(s.count, c.sections.size());
    for (std::size_t i = 0; i < s.count; ++i) {
      EXPECT_EQ(s.sections[i].title, c.sections[i].title) << i;
      EXPECT_EQ(s.sections[i].ranges[0], c.sections[i].a) << i;
      EXPECT_EQ(s.sections[i].range_count, c.sections[i].b.end > 0 ? 2 : 1) << i;
      if (c.sections[i].b.end > 0) {
        EXPECT_EQ(s.sections[i].ranges[1], c.sections[i].b) << i;
      }
    }
    // The sections and the card's grid together cover every parameter.
    std::vector<int> covered(eng::module_descriptor(c.kind).params.size(), 0);
    for (std::size_t i = 0; i < c.main; ++i) ++covered[i];
    // An untitled section adds nothing to the count, because its range is repeated in a titled
    // one. For the chorus, parameter 6 lies in the untitled {6, 7} and in Voice Timing's {6, 10},
    // and must come out as 1 rather than 2.
    for (const DetailSection& sec : s.list())
      for (std::size_t r = 0; r < sec.range_count; ++r)
        for (std::size_t i = sec.ranges[r].start; i < sec.ranges[r].end; ++i) covered[i] += sec.title.empty() ? 0 : 1;
    // Exactly one is required, so both a parameter no section shows and one shown twice fail.
    for (std::size_t i = 0; i < covered.size(); ++i) EXPECT_EQ(covered[i], 1) << "parameter " << i;
  }
}

TEST(DetailSections, ChorusEngineAndMonitorTitlesFollowTheValues) {
  eng::ModuleValues chorus = defaults_of(eng::ModuleKind::Chorus);
  // The engine value is a float that switches at 0.5: 0.49 still gives the single selector, 0.5
  // gives all four sections. NaN must fall on the side of the single selector.
  value(chorus, eng::ModuleKind::Chorus, "engine") = 0.49f;
  EXPECT_EQ(module_detail_sections(eng::ModuleKind::Chorus, chorus, true).count, 1);  // the selector alone
  value(chorus, eng::ModuleKind::Chorus, "engine") = 0.5f;
  EXPECT_EQ(module_detail_sections(eng::ModuleKind::Chorus, chorus, true).count, 4);
  value(chorus, eng::ModuleKind::Chorus, "engine") = kNaN;
  EXPECT_EQ(module_detail_sections(eng::ModuleKind::Chorus, chorus, true).count, 1);

  eng::ModuleValues expander = defaults_of(eng::ModuleKind::Expander);
  value(expander, eng::ModuleKind::Expander, "listen") = 1.0f;
  EXPECT_EQ(module_detail_sections(eng::ModuleKind::Expander, expander, true).sections[1].title,
            "Sidechain monitor on");
  // The last argument says whether the module is enabled. The monitor title needs both the value
  // and an enabled module, so a bypassed one keeps the plain title although its value is still on.
  EXPECT_EQ(module_detail_sections(eng::ModuleKind::Expander, expander, false).sections[1].title, "Sidechain");

  eng::ModuleValues resonance = defaults_of(eng::ModuleKind::ResonanceSuppressor);
  value(resonance, eng::ModuleKind::ResonanceSuppressor, "difference") = 1.0f;
  EXPECT_EQ(module_detail_sections(eng::ModuleKind::ResonanceSuppressor, resonance, true).sections[2].title,
            "Difference monitoring on");
  EXPECT_EQ(module_detail_sections(eng::ModuleKind::ResonanceSuppressor, resonance, false).sections[2].title,
            "Blend & Listen");
}

TEST(DetailSections, ChorusDrawsTheEngineSelectorAloneOrWithItsThreeSections) {
  Drawer d(eng::ModuleKind::Chorus);
  value(d.values, eng::ModuleKind::Chorus, "engine") = 0.49f;
  d.frame();
  EXPECT_NE(d.widget("Classic"), nullptr);
  EXPECT_EQ(d.widget("Voice Timing"), nullptr);
  value(d.values, eng::ModuleKind::Chorus, "engine") = 0.5f;
  d.frame();
  for (std::string_view title : {"Voice Timing", "Modulation", "Wet Return"}) EXPECT_NE(d.widget(title), nullptr) << title;
  // Opening the first section does not draw the engine selector a second time.
  d.open_section("Voice Timing");
  // Voice Timing's range starts at the selector's own parameter, so a body drawn from the bare
  // range would show the engine choice again. Counting the records labelled Studio detects that.
  int studio = 0;
  for (const ui_core::WidgetRecord& w : d.h.last().widgets) studio += w.label == "Studio" ? 1 : 0;
  EXPECT_EQ(studio, 1);
  EXPECT_NE(d.widget("Base Delay"), nullptr);
}

TEST(DetailSections, ExpanderTitleChangesOnlyWhileEnabled) {
  Drawer d(eng::ModuleKind::Expander);
  value(d.values, eng::ModuleKind::Expander, "listen") = 1.0f;
  d.frame();
  EXPECT_NE(d.widget("Sidechain monitor on"), nullptr);
  // Only the enabled flag changes; the monitor value stays at 1, so the title must go back because
  // of the bypass alone.
  d.values.enabled = false;
  d.frame();
  EXPECT_EQ(d.widget("Sidechain monitor on"), nullptr);
  EXPECT_NE(d.widget("Sidechain"), nullptr);
}

TEST(DetailSections, ModulesWithoutSectionsAddNothingBelowTheirGrid) {
  for (eng::ModuleKind kind : {eng::ModuleKind::Gate, eng::ModuleKind::Pitch, eng::ModuleKind::Eq}) {
    Drawer d(kind);
    d.frame();
    // A section header is recognised by its record's value, which reads open or closed; no widget
    // of these modules may have one.
    for (const ui_core::WidgetRecord& w : d.h.last().widgets) EXPECT_TRUE(w.value != "open" && w.value != "closed") << w.label;
    // The grid is the drawer's last row: nothing (not even the 4-point gap) follows it.
    float bottom = 0.0f;
    for (const ui_core::WidgetRecord& w : d.h.last().widgets) bottom = std::max(bottom, w.rect.max.y);
    EXPECT_NEAR(d.last.used.max.y, bottom, 8.0f) << eng::module_descriptor(kind).name;
  }
}

TEST(DetailSections, OpenedSectionAsksToBeShownOnlyWhenItIsNotWhole) {
  const ui_core::Rect clip{{0, 100}, {400, 500}};
  struct Case {
    ui_core::Rect target;
    std::optional<ui_core::Align> want;
  };
  // The clip runs from y = 100 to 500 and is 400 tall. A target from 450 to 560 fits, so its
  // bottom is aligned; one from 450 to 900 is 450 tall and cannot fit, so its top is aligned and
  // the header stays visible.
  const Case cases[] = {
      {{{0, 200}, {400, 300}}, std::nullopt},             // whole
      {{{0, 80}, {400, 300}}, ui_core::Align::min},       // starts above
      {{{0, 450}, {400, 560}}, ui_core::Align::max},      // ends below
      {{{0, 450}, {400, 900}}, ui_core::Align::min},      // taller than the view
      {{{0, 50}, {400, 900}}, ui_core::Align::min},
  };
  for (const Case& c : cases) EXPECT_EQ(section_reveal_align(c.target, clip), c.want) << c.target.min.y;
}

TEST(DetailSections, OpeningASectionBringsItIntoViewOnItsOpeningFramesOnly) {
  Drawer d(eng::ModuleKind::Comp, 640.0f);
  d.scroll_height = 300.0f;
  // The comp's second header sits at the view's bottom edge.
  d.run(3);
  // Rules out any scrolling before the click, so that the offset measured later can only come from
  // opening the section.
  ASSERT_EQ(d.offset, 0.0f);
  const ui_core::WidgetRecord* header = d.widget("Envelope & Stereo");
  ASSERT_NE(header, nullptr);
  d.h.click_at(header->rect.center());
  d.frame();  // the click opens it; the offset moves in the following pass
  d.frame();
  // Kept for the comparison at the end, where reopening must lead to the same offset.
  const float revealed = d.offset;
  EXPECT_GT(revealed, 0.0f);
  // Its header and body now end inside the view (the body's bottom at the view's bottom).
  const ui_core::WidgetRecord* link = d.widget("Link");
  ASSERT_NE(link, nullptr);
  // The view's bottom is at y = 310: the region starts at 10 and the area is 300 tall. One more
  // point is left for rounding.
  EXPECT_LE(link->rect.max.y, 10.0f + 300.0f + 1.0f);
  // Scrolled back by the wheel, it stays where the user put it.
  d.h.move_to({100.0f, 100.0f}).wheel({0.0f, 400.0f});
  // Several frames are run with the section still open. If revealing were repeated for every open
  // section, the offset would leave 0 again here.
  d.run(4);
  EXPECT_EQ(d.offset, 0.0f);
  // Closed and opened again, it is brought into view again.
  d.h.move_to({-5.0f, -5.0f});
  d.frame();
  // The first click closes the section and the second opens it, which makes it newly opened and so
  // due to be revealed once more.
  d.click("Envelope & Stereo");
  d.frame();
  d.click("Envelope & Stereo");
  d.run(2);
  EXPECT_NEAR(d.offset, revealed, 1.0f);
}

// ---- activity ---------------------------------------------------------------------------

TEST(ControlActivity, RulesFollowTheModulesValues) {
  // Each case starts from the module's defaults, changes the single parameter `set_key`, and asks
  // whether the control `key` is active afterwards.
  struct Case {
    eng::ModuleKind kind;
    std::string_view set_key;
    float set;
    std::string_view key;
    bool want;
  };
  // Rows come in pairs where a limit matters. The room's balance acts from both ends: early_width
  // is inactive at 1.0 but active at 0.99, while at 0.0 the modulation, tail width and diffusion
  // controls go inactive and early_width stays active. For the expander, peak_decay is inactive
  // only once rms_mix reaches 1.0; at 0.5 it is still active.
  const Case cases[] = {
      {eng::ModuleKind::AcousticRoom, "balance", 1.0f, "early_width", false},
      {eng::ModuleKind::AcousticRoom, "balance", 0.99f, "early_width", true},
      {eng::ModuleKind::AcousticRoom, "balance", 0.0f, "mod_rate", false},
      {eng::ModuleKind::AcousticRoom, "balance", 0.0f, "mod_depth", false},
      {eng::ModuleKind::AcousticRoom, "balance", 0.0f, "tail_width", false},
      {eng::ModuleKind::AcousticRoom, "balance", 0.0f, "diffusion", false},
      {eng::ModuleKind::AcousticRoom, "balance", 0.0f, "early_width", true},
      {eng::ModuleKind::AcousticRoom, "mod_depth", 0.0f, "mod_rate", false},
      {eng::ModuleKind::AcousticRoom, "duck_db", 0.0f, "duck_release", false},
      {eng::ModuleKind::Chorus, "engine", 1.0f, "tone", false},
      {eng::ModuleKind::Chorus, "engine", 0.0f, "tone", true},
      {eng::ModuleKind::Chorus, "excursion", 0.0f, "wave", false},
      {eng::ModuleKind::Chorus, "depth", kNaN, "drift", false},  // NaN is not above 0
      {eng::ModuleKind::Comp, "rms_mix", 0.0f, "rms_time", false},
      {eng::ModuleKind::Comp, "channels", 0.0f, "stereo_link", false},
      {eng::ModuleKind::Comp, "channels", 1.0f, "stereo_link", true},
      {eng::ModuleKind::DynamicEq, "rms_mix", 0.0f, "rms_time", false},
      {eng::ModuleKind::Expander, "listen", 1.0f, "mix", false},
      {eng::ModuleKind::Expander, "rms_mix", 1.0f, "peak_decay", false},
      {eng::ModuleKind::Expander, "rms_mix", 0.5f, "peak_decay", true},
      {eng::ModuleKind::Delay, "duck", 0.0f, "duck_release", false},
      {eng::ModuleKind::StereoDetune, "drift", 0.0f, "drift_rate", false},
      {eng::ModuleKind::StereoDetune, "protect", 0.0f, "recovery", false},
      {eng::ModuleKind::StereoDetune, "protect", 0.5f, "recovery", true},
  };
  for (const Case& c : cases) {
    eng::ModuleValues v = defaults_of(c.kind);
    value(v, c.kind, c.set_key) = c.set;
    EXPECT_EQ(control_is_active(eng::module_descriptor(c.kind), v, c.key), c.want)
        << eng::module_descriptor(c.kind).name << " " << c.set_key << "=" << c.set << " " << c.key;
  }
}

TEST(ControlActivity, BypassedModuleDrawsEveryControlInactiveAndKeepsItsValues) {
  for (eng::ModuleKind kind : {eng::ModuleKind::Comp, eng::ModuleKind::AcousticRoom, eng::ModuleKind::Pitch}) {
    Drawer d(kind, 900.0f);
    d.values.enabled = false;
    d.frame();
    // Every section open, so every control is drawn.
    // Kept in a local: the list is a view into the sections object.
    const DetailSections sections = module_detail_sections(kind, d.values, false);
    // Headers must still open while the module is bypassed; otherwise the controls inside the
    // sections would never be drawn and checked.
    for (const DetailSection& s : sections.list())
      if (!s.title.empty()) d.open_section(s.title);
    const std::vector<EditRequest> clicks = [&] {
      std::vector<EditRequest> out;
      for (const ui_core::WidgetRecord* w : d.widgets(ui_core::Role::slider)) {
        EXPECT_FALSE(w->enabled) << w->label;
        // Tries both ways of changing a knob, the pointer and then an arrow key, since an inactive
        // control must ignore each of them.
        d.h.click_at(w->rect.center()).key_tap(ui_core::Key::ArrowUp);
        const auto got = d.run(2);
        out.insert(out.end(), got.begin(), got.end());
      }
      return out;
    }();
    EXPECT_TRUE(clicks.empty());
    for (const ui_core::WidgetRecord* w : d.widgets(ui_core::Role::radio_button)) EXPECT_FALSE(w->enabled) << w->label;
    // Switched on again, the same values are live.
    d.values.enabled = true;
    d.frame();
    bool any_live = false;
    // One live knob is enough: even in an enabled module, single controls can be inactive because
    // of other values, as the activity rules above show.
    for (const ui_core::WidgetRecord* w : d.widgets(ui_core::Role::slider)) any_live = any_live || w->enabled;
    EXPECT_TRUE(any_live);
  }
}

// ---- controls ---------------------------------------------------------------------------

TEST(DetailControls, PartitionPutsSelectorsApart) {
  const auto selectors = [](eng::ModuleKind kind) {
    const auto& params = eng::module_descriptor(kind).params;
    // The whole parameter list is split here, and the two counts must add up to its length, so no
    // parameter is dropped or put on both sides.
    const ControlPartition p = partition_card_controls(params, 0, params.size());
    std::vector<std::string_view> out;
    for (std::uint8_t i : p.selector_list()) out.push_back(params[i].label);
    EXPECT_EQ(p.selector_count + p.knob_count, params.size());
    return out;
  };
  EXPECT_EQ(selectors(eng::ModuleKind::StereoDetune), (std::vector<std::string_view>{"Voice Input"}));
  EXPECT_EQ(selectors(eng::ModuleKind::Chorus), (std::vector<std::string_view>{"Mode", "Chorus Engine"}));
  // Two-choice parameters stay with the knobs; an end past the list reads as its length.
  EXPECT_EQ(selectors(eng::ModuleKind::Comp), (std::vector<std::string_view>{"Circuit"}));
  // The compressor has 18 parameters, so an end of 99 is read as 18 and a start of 16 leaves two
  // knobs.
  const ControlPartition tail = partition_card_controls(eng::module_descriptor(eng::ModuleKind::Comp).params, 16, 99);
  EXPECT_EQ(tail.knob_count, 2);
  // An end before the start gives an empty partition instead of a wrapped-around count.
  EXPECT_EQ(partition_card_controls(eng::module_descriptor(eng::ModuleKind::Comp).params, 5, 3).knob_count, 0);
}

TEST(DetailControls, SizesLabelsAndHoverTexts) {
  // The room's knobs grow from 30 to 38 when the cell reaches 118 points. The compressor's stay at
  // 38 even in a 30-point cell, so the small size depends on the module and not on width alone.
  EXPECT_EQ(detail_knob_diameter(eng::ModuleKind::AcousticRoom, 117.0f), 30.0f);
  EXPECT_EQ(detail_knob_diameter(eng::ModuleKind::AcousticRoom, 118.0f), 38.0f);
  EXPECT_EQ(detail_knob_diameter(eng::ModuleKind::StereoDetune, 92.0f), 30.0f);
  EXPECT_EQ(detail_knob_diameter(eng::ModuleKind::Comp, 72.0f), 38.0f);
  EXPECT_EQ(detail_knob_diameter(eng::ModuleKind::Comp, 30.0f), 38.0f);
  // The width follows the length in bytes, with 7 points between two bytes and three. One Chinese
  // character of three bytes therefore gets the same 32 points as Off.
  EXPECT_EQ(choice_chip_width("On"), 25.0f);
  EXPECT_EQ(choice_chip_width("Off"), 32.0f);
  EXPECT_EQ(choice_chip_width("开"), 32.0f);  // three bytes

  // Cell widths: fitted by the grid's width, within their bounds.
  EXPECT_EQ(grid_cell_width(eng::ModuleKind::AcousticRoom, "early_width", 480.0f), 117.0f);
  // The fitted widths agree with four columns and 4-point gaps: (484 - 12) / 4 = 118, and a grid
  // of 480 gives 117. That single point is what moves the room's knob from the small to the large
  // diameter.
  EXPECT_EQ(grid_cell_width(eng::ModuleKind::AcousticRoom, "early_width", 484.0f), 118.0f);
  // In a very wide grid the cell stops at an upper bound that differs by parameter within one
  // module: 126 for early_width but 92 for mix.
  EXPECT_EQ(grid_cell_width(eng::ModuleKind::AcousticRoom, "early_width", 2000.0f), 126.0f);
  EXPECT_EQ(grid_cell_width(eng::ModuleKind::AcousticRoom, "mix", 2000.0f), 92.0f);
  EXPECT_EQ(grid_cell_width(eng::ModuleKind::Expander, "peak_decay", 400.0f), 92.0f);
  EXPECT_EQ(grid_cell_width(eng::ModuleKind::Expander, "peak_decay", 300.0f), 72.0f);
  EXPECT_EQ(grid_cell_width(eng::ModuleKind::DynamicEq, "threshold", 300.0f), 92.0f);
  EXPECT_EQ(grid_cell_width(eng::ModuleKind::Comp, "threshold", 900.0f), 72.0f);
  // A width that is not a number must give the lower bound, 72, so that NaN does not spread into
  // the layout.
  EXPECT_EQ(grid_cell_width(eng::ModuleKind::StereoDetune, "dry", kNaN), 72.0f);

  const auto& comp = eng::module_descriptor(eng::ModuleKind::Comp);
  // The knob's text depends on module and key together: "range" reads GR Limit in the compressor
  // but keeps its catalogue label in the dynamic equalizer.
  EXPECT_EQ(knob_label(eng::ModuleKind::Comp, comp.params[index_of(eng::ModuleKind::Comp, "range")]), "GR Limit");
  EXPECT_EQ(knob_label(eng::ModuleKind::Comp, comp.params[index_of(eng::ModuleKind::Comp, "key_hp")]), "Low Cut");
  EXPECT_EQ(knob_label(eng::ModuleKind::Comp, comp.params[index_of(eng::ModuleKind::Comp, "program")]), "Program");
  const auto& eq = eng::module_descriptor(eng::ModuleKind::DynamicEq);
  EXPECT_EQ(knob_label(eng::ModuleKind::DynamicEq, eq.params[index_of(eng::ModuleKind::DynamicEq, "range")]), "Range");
  // The last argument is the control's activity. An inactive recovery knob explains what has to be
  // raised first, an active one describes its own effect.
  EXPECT_EQ(knob_tooltip(eng::ModuleKind::AcousticRoom, "duck_release", false),
            "Raise ducking depth to hear the wet return recover.");
  EXPECT_EQ(knob_tooltip(eng::ModuleKind::AcousticRoom, "duck_release", true),
            "Time for the reverb to recover as the input fades.");
  EXPECT_EQ(knob_tooltip(eng::ModuleKind::Delay, "offset", true),
            "Negative delays the left repeat. Positive delays the right.");
  EXPECT_EQ(knob_tooltip(eng::ModuleKind::Gate, "range", true), std::nullopt);
}

TEST(DetailControls, ChipsSegmentsAndDropDownsAreChosenByChoiceCount) {
  // Reverb's Space (4 choices): segments.
  Drawer reverb(eng::ModuleKind::Reverb);
  reverb.frame();
  ASSERT_NE(reverb.widget("Hall"), nullptr);
  EXPECT_EQ(reverb.widget("Hall")->role, ui_core::Role::radio_button);
  // Pitch's Key (12 choices): a drop-down showing the selected key.
  Drawer pitch(eng::ModuleKind::Pitch);
  pitch.frame();
  // The neighbouring key is not drawn while the list is closed, which tells a drop-down from a row
  // of segments showing all choices.
  EXPECT_EQ(pitch.widget("C♯"), nullptr);
  ASSERT_NE(pitch.widget("C"), nullptr);
  EXPECT_EQ(pitch.widget("C")->role, ui_core::Role::button);
  // Two choices in a grid cell: chips 25 or 32 wide.
  Drawer comp(eng::ModuleKind::Comp);
  comp.frame();
  comp.open_section("Sidechain");
  ASSERT_NE(comp.widget("On"), nullptr);
  ASSERT_NE(comp.widget("Off"), nullptr);
  // The drawn chips must have the widths choice_chip_width() gives for the same two words.
  EXPECT_FLOAT_EQ(comp.widget("On")->rect.width(), 25.0f);
  EXPECT_FLOAT_EQ(comp.widget("Off")->rect.width(), 32.0f);
  EXPECT_FLOAT_EQ(comp.widget("Off")->rect.height(), 20.0f);
}

TEST(DetailControls, KnobDiametersFollowModuleAndCellWidth) {
  // The knob's height is its diameter plus the label row (15) and the value row (21).
  struct Case {
    eng::ModuleKind kind;
    float drawer_width;
    float want_diameter;
  };
  const Case cases[] = {
      {eng::ModuleKind::AcousticRoom, 900.0f, 30.0f},  // the main grid's 92-wide cells
      {eng::ModuleKind::Comp, 900.0f, 38.0f},
      {eng::ModuleKind::Comp, 300.0f, 38.0f},
  };
  for (const Case& c : cases) {
    Drawer d(c.kind, c.drawer_width);
    d.frame();
    const auto sliders = d.widgets(ui_core::Role::slider);
    ASSERT_FALSE(sliders.empty());
    // The fixed rows add 15 + 21 = 36 points, so the record is 66 tall for a 30-point knob and 74
    // for a 38-point one.
    EXPECT_FLOAT_EQ(sliders.front()->rect.height(), c.want_diameter + 36.0f) << eng::module_descriptor(c.kind).name;
  }
}

TEST(DetailControls, DrawerStacksTheScreenInANarrowDrawer) {
  struct Case {
    eng::ModuleKind kind;
    float width;
    ui_core::Vec2 screen;
  };
  // Stacked, the screen takes the full drawer width and is 74 tall; beside the grid it is 184 by
  // 84. The expander's switch lies between 575 and 576 points, while the room is already side by
  // side at 600 and the gate still stacks at 419.
  const Case cases[] = {
      {eng::ModuleKind::AcousticRoom, 300.0f, {300.0f, 74.0f}},
      {eng::ModuleKind::AcousticRoom, 600.0f, {184.0f, 84.0f}},
      {eng::ModuleKind::Expander, 575.0f, {575.0f, 74.0f}},
      {eng::ModuleKind::Expander, 576.0f, {184.0f, 84.0f}},
      {eng::ModuleKind::Gate, 419.0f, {419.0f, 74.0f}},
  };
  for (const Case& c : cases) {
    Drawer d(c.kind, c.width);
    d.frame();
    EXPECT_EQ(d.last.screen.size(), c.screen) << eng::module_descriptor(c.kind).name << " " << c.width;
    for (const ui_core::WidgetRecord& w : d.h.last().widgets)
      if (w.role == ui_core::Role::slider) {
        // Whichever layout is chosen, no knob may overlap the screen.
        EXPECT_TRUE(w.rect.intersect(d.last.screen).empty()) << w.label;
      }
  }
}

TEST(DetailControls, ValueTextsAndHoverTextsInTheInterfaceLanguage) {
  Drawer d(eng::ModuleKind::Comp);
  d.language = velt_kit::Language::de;
  d.frame();
  d.frame();
  ASSERT_NE(d.widget("Attack"), nullptr);
  // German uses a decimal comma, so both the number format and the words must follow the language.
  EXPECT_EQ(d.widget("Attack")->value, "12,0 ms");
  d.open_section("Envelope & Stereo");
  ASSERT_NE(d.widget(plugin_text(velt_kit::Language::de, "GR Limit")), nullptr);
  // At its default this knob shows a word instead of a number, and the word has to be translated
  // as well.
  EXPECT_EQ(d.widget(plugin_text(velt_kit::Language::de, "GR Limit"))->value, "Aus");

  // A hover text appears only after the pointer has rested, so one frame registers the pointer,
  // the clock moves on by a second, and the next frame is the one whose texts are searched.
  const auto hover_shows = [](Drawer& drawer, std::string_view label, std::string_view text) {
    const ui_core::WidgetRecord* w = drawer.widget(label);
    EXPECT_NE(w, nullptr) << label;
    if (w == nullptr) return false;
    drawer.h.move_to(w->rect.center());
    drawer.frame();
    drawer.h.advance(1.0);
    drawer.frame();
    const auto& texts = drawer.h.last().hover_texts;
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  };
  // A live knob's hint; the acoustic room's recovery knob hints even while inactive.
  Drawer delay(eng::ModuleKind::Delay);
  delay.frame();
  delay.open_section("Echo Shaping");
  EXPECT_TRUE(hover_shows(delay, "L/R Offset", "Negative delays the left repeat. Positive delays the right."));
  Drawer room(eng::ModuleKind::AcousticRoom);
  // With no ducking depth the recovery knob is inactive, which selects its other hint. The knob
  // must still react to hovering although it cannot be turned.
  value(room.values, eng::ModuleKind::AcousticRoom, "duck_db") = 0.0f;
  room.frame();
  room.open_section("Wet Return");
  ASSERT_NE(room.widget("Ducking Recovery"), nullptr);
  EXPECT_FALSE(room.widget("Ducking Recovery")->enabled);
  EXPECT_TRUE(hover_shows(room, "Ducking Recovery", "Raise ducking depth to hear the wet return recover."));
}

// ---- requests ---------------------------------------------------------------------------

TEST(DetailRequests, LogKnobDragSendsPlainHertzBetweenBeginAndEnd) {
  Drawer d(eng::ModuleKind::DynamicEq);
  d.frame();
  const ui_core::WidgetRecord* knob = d.widget("Frequency");
  ASSERT_NE(knob, nullptr);
  const ui_core::Vec2 at = knob->rect.center();
  // Drops what the first layout frame left, so that the begin of this drag has to be the very
  // first entry.
  d.all.clear();
  d.h.move_to(at).press(at);
  d.frame();
  // Six steps of 8 points make the 48 points of the drag. Each step gets its own frame, since the
  // knob reads the pointer once per frame.
  for (int i = 1; i <= 6; ++i) {
    d.h.move_to({at.x, at.y - 8.0f * static_cast<float>(i)});
    d.frame();
    if (i == 3) {
      for (int still = 0; still < 3; ++still) d.frame();  // held still: the drag goes on, nothing is queued
    }
  }
  d.h.release({at.x, at.y - 48.0f});
  d.frame();
  d.frame();
  const std::vector<EditRequest>& all = d.all;
  ASSERT_GE(all.size(), 3u);
  const eng::ParameterAddress freq = eng::parameter_address(eng::ModuleKind::DynamicEq, 0);
  EXPECT_EQ(all.front(), EditRequest(rq::BeginGesture{freq}));
  EXPECT_EQ(all.back(), EditRequest(rq::EndGesture{freq}));
  float last = 2800.0f;
  // Skips the first and last entries, already checked as begin and end. Everything between must be
  // a value of this one parameter. Since each must be strictly above the one before, a value
  // repeated while the pointer is held still would fail too.
  for (std::size_t i = 1; i + 1 < all.size(); ++i) {
    const auto* p = std::get_if<rq::ModuleParameter>(&all[i]);
    ASSERT_NE(p, nullptr) << i;
    EXPECT_EQ(p->kind, eng::ModuleKind::DynamicEq);
    EXPECT_EQ(p->index, 0);
    // Hertz, rising with the drag, on the logarithmic scale: 48 points up from 2800 Hz is
    // a third of the range, well past what a linear scale in hertz would give.
    EXPECT_GT(p->value, last);
    last = p->value;
  }
  EXPECT_GT(last, 8000.0f);
  EXPECT_LE(last, 20000.0f);
  expect_balanced_gestures(all);
}

TEST(DetailRequests, DragGoesOnWhenTheDrawerReflowsUnderIt) {
  Drawer d(eng::ModuleKind::DynamicEq, 700.0f);
  d.frame();
  const ui_core::Vec2 at = d.widget("Frequency")->rect.center();
  d.all.clear();
  d.h.move_to(at).press(at);
  d.frame();
  d.h.move_to({at.x, at.y - 10.0f});
  d.frame();
  // At 380 points the drawer uses its stacked layout, so the knob is somewhere else while the
  // button is still down. The drag must hold on to the knob's identity and not to its position.
  d.width = 380.0f;  // the screen goes above the grid: the knob moves
  d.h.move_to({at.x, at.y - 20.0f});
  d.frame();
  // Taken after the reflow frame, so the next move has to add requests on its own for the
  // comparison to hold.
  const std::size_t before_release = d.all.size();
  d.h.move_to({at.x, at.y - 30.0f});
  d.frame();
  EXPECT_GT(d.all.size(), before_release) << "the moved knob still follows the drag";
  d.h.release({at.x, at.y - 30.0f});
  d.frame();
  // A reflow that broke the drag and restarted it would still give balanced pairs, so the number
  // of ends is checked separately: one drag, one end.
  int ends = 0;
  for (const EditRequest& r : d.all) ends += std::holds_alternative<rq::EndGesture>(r) ? 1 : 0;
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(std::holds_alternative<rq::EndGesture>(d.all.back()));
  expect_balanced_gestures(d.all);
}

TEST(DetailRequests, KeyboardStepQueuesOneValueAndNoGesture) {
  Drawer d(eng::ModuleKind::DynamicEq);
  d.frame();
  // The click is made only for the keyboard focus. Whatever it queued is dropped, because run()
  // clears the list before collecting the key's result.
  d.click("Frequency");  // focus
  d.h.key_tap(ui_core::Key::ArrowUp);
  const std::vector<EditRequest> got = d.run(2);
  ASSERT_EQ(got.size(), 1u);
  const auto* p = std::get_if<rq::ModuleParameter>(&got[0]);
  ASSERT_NE(p, nullptr);
  const eng::ParameterSpec& spec = eng::module_descriptor(eng::ModuleKind::DynamicEq).params[0];
  // One arrow step is 0.01 on the normalized scale, so the expected frequency is found by
  // converting 2800 to that scale, adding the step and converting back. Adding a fixed number of
  // hertz would not match.
  const float want = eng::spec_plain_from_normalized(spec, eng::spec_normalized_from_plain(spec, 2800.0f) + 0.01f);
  EXPECT_NEAR(p->value, want, want * 1e-4f);

  // A double click goes back to the default: one plain value, no gesture.
  const ui_core::Vec2 at = d.widget("Frequency")->rect.center();
  // Both clicks are given at the same point with no time between them, which makes them a double
  // click.
  d.h.click_at(at).click_at(at);
  const std::vector<EditRequest> reset = d.run(2);
  ASSERT_EQ(reset.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<rq::ModuleParameter>(reset[0]));
  EXPECT_NEAR(std::get<rq::ModuleParameter>(reset[0]).value, 2800.0f, 0.5f);
}

TEST(DetailRequests, ChipClickQueuesTheOtherOptionOnlyAndSelectorsTheirIndex) {
  Drawer d(eng::ModuleKind::Comp);
  d.frame();
  d.open_section("Sidechain");
  // Clicking the option already in force must queue nothing, not a repeat of the same value.
  EXPECT_TRUE(d.click("Off").empty());  // Key Listen is off
  EXPECT_EQ(d.click("On"), (std::vector<EditRequest>{rq::ModuleParameter{
                               eng::ModuleKind::Comp, index_of(eng::ModuleKind::Comp, "listen"), 1.0f}}));
  // A segmented selector: the clicked segment's index as the plain value.
  EXPECT_EQ(d.click("FET"), (std::vector<EditRequest>{rq::ModuleParameter{
                                eng::ModuleKind::Comp, index_of(eng::ModuleKind::Comp, "style"), 1.0f}}));
  // The drawer has applied the request from the click before, so the same segment is now the
  // selected one and stays silent.
  EXPECT_TRUE(d.click("FET").empty());  // now the selected one

  // A drop-down: the chosen row's index.
  Drawer pitch(eng::ModuleKind::Pitch);
  pitch.frame();
  pitch.click("C");
  pitch.frame();
  ASSERT_NE(pitch.widget("E♭"), nullptr) << "the key list is open";
  // The request carries the row's position in the list, counted from 0: C, C♯, D and then E♭ at 3.
  EXPECT_EQ(pitch.click("E♭"), (std::vector<EditRequest>{rq::ModuleParameter{
                                   eng::ModuleKind::Pitch, index_of(eng::ModuleKind::Pitch, "key"), 3.0f}}));
}

TEST(DetailRequests, DragEndsInTheFrameItsKnobVanishes) {
  struct Case {
    std::string_view what;
    void (*vanish)(Drawer&);
  };
  // Two ways to lose the knob during a drag: the whole card is no longer drawn, or it is drawn
  // with the knob inactive. Both must end the gesture in that same frame.
  const Case cases[] = {
      {"card removed", [](Drawer& d) { d.shown = false; }},
      {"module bypassed", [](Drawer& d) { d.values.enabled = false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Drawer d(eng::ModuleKind::Comp);
    d.frame();
    d.open_section("Sidechain");
    const ui_core::WidgetRecord* knob = d.widget("RMS Blend");
    ASSERT_NE(knob, nullptr);
    const ui_core::Vec2 at = knob->rect.center();
    d.all.clear();
    d.h.move_to(at).press(at);
    d.frame();
    d.h.move_to({at.x, at.y - 20.0f});
    d.frame();
    ASSERT_FALSE(d.all.empty());
    ASSERT_TRUE(std::holds_alternative<rq::BeginGesture>(d.all.front()));
    const std::size_t before = d.all.size();
    c.vanish(d);
    // The button is still held and the pointer keeps moving, so the end cannot come from a
    // release.
    d.h.move_to({at.x, at.y - 30.0f});
    d.frame();
    const eng::ParameterAddress addr =
        eng::parameter_address(eng::ModuleKind::Comp, index_of(eng::ModuleKind::Comp, "rms_mix"));
    // The end must be the last request of that frame; a value queued after it would fall outside
    // the gesture.
    EXPECT_EQ(d.requests.back(), EditRequest(rq::EndGesture{addr}));
    // The release later adds nothing more for that drag.
    const std::size_t ended = d.all.size();
    // The user lets go only after the gesture was ended, and this must not produce a second end.
    d.h.release({at.x, at.y - 30.0f});
    d.frame();
    d.frame();
    EXPECT_EQ(d.all.size(), ended);
    EXPECT_GT(ended, before);
    expect_balanced_gestures(d.all);
    // The record of the running gesture has to be cleared as well, otherwise a later sweep could
    // end it again.
    EXPECT_EQ(d.ui.gesture_module, kNoModule);
  }
}

TEST(DetailRequests, HostValuesThatAreNotFiniteDrawAndQueueFiniteValues) {
  // The counter runs for the whole process, so its value is kept and compared at the end to look
  // at this test alone.
  const std::uint64_t failures = ui_core::imgui_check_failures();
  for (std::size_t k = 0; k < eng::kModuleCount; ++k) {
    const eng::ModuleKind kind = eng::kind_at(k);
    Drawer d(kind, 900.0f);
    // The three bad values repeat by index: 0 is NaN, 1 is plus infinity, 2 is minus infinity, 3
    // is NaN again. The chorus engine at index 6 thus becomes NaN, which leaves only the untitled
    // selector section.
    for (std::size_t i = 0; i < d.values.values.size(); ++i) d.values.values[i] = (i % 3 == 0) ? kNaN : (i % 3 == 1 ? kInf : -kInf);
    EXPECT_NO_THROW(d.frame());
    const DetailSections sections = module_detail_sections(kind, d.values, true);
    for (const DetailSection& s : sections.list())
      if (!s.title.empty()) d.open_section(s.title);
    // Drag and step every knob once.
    for (const ui_core::WidgetRecord* w : d.widgets(ui_core::Role::slider)) {
      const ui_core::Vec2 at = w->rect.center();
      d.h.move_to(at).press(at);
      d.frame();
      d.h.move_to({at.x, at.y - 12.0f});
      d.frame();
      // Release and arrow key arrive together, so a knob is also stepped from the keyboard right
      // after its drag.
      d.h.release({at.x, at.y - 12.0f}).key_tap(ui_core::Key::ArrowDown);
      d.frame();
    }
    d.frame();
    for (const EditRequest& r : d.all)
      if (const auto* p = std::get_if<rq::ModuleParameter>(&r)) {
        EXPECT_TRUE(std::isfinite(p->value)) << eng::module_descriptor(kind).name;
      }
    // Finite requests are not enough: the painted shapes must be finite too, or a bad value would
    // reach the drawing through an angle or a position.
    for (const ui_core::ShapeRecord& s : d.h.last().shapes) EXPECT_TRUE(s.rect.finite()) << eng::module_descriptor(kind).name;
    expect_balanced_gestures(d.all);
  }
  EXPECT_EQ(ui_core::imgui_check_failures(), failures);

  // A kind byte outside the catalogue draws and queues nothing.
  Drawer bad(static_cast<eng::ModuleKind>(33));
  // The catalogue has 21 modules, so 33 names none. Even building the drawer looks up its
  // defaults, so these lookups must cope with such a kind as well.
  EXPECT_NO_THROW(bad.frame());
  EXPECT_TRUE(bad.h.last().widgets.empty());
  EXPECT_TRUE(bad.requests.empty());
  // Imitates a running gesture of a module that does not exist. The sweep must clear it without
  // queuing an end, as there is no parameter to address.
  bad.ui.gesture_module = 40;
  bad.frame();
  EXPECT_TRUE(bad.requests.empty());
  EXPECT_EQ(bad.ui.gesture_module, kNoModule);
}

// ---- steady frames ----------------------------------------------------------------------

// Steady frames of open drawers, every section open, allocate nothing: value texts, labels
// and lists come from the catalogue and the frame's own buffers.
TEST(DetailSteadyFrames, OpenDrawersAllocateNothing) {
  // Counting relies on the guard seeing the allocator's calls. Without that the count would stay
  // at zero and the test would pass without having measured anything.
  if (!alloc_guard::wraps_malloc()) GTEST_SKIP() << "the C allocator is the sanitizer's here: nothing to count";
  for (eng::ModuleKind kind :
       {eng::ModuleKind::Comp, eng::ModuleKind::Chorus, eng::ModuleKind::Pitch, eng::ModuleKind::AcousticRoom,
        eng::ModuleKind::StereoDetune, eng::ModuleKind::Expander}) {
    for (velt_kit::Language language : {velt_kit::Language::en, velt_kit::Language::zh_cn}) {
      Drawer d(kind, 640.0f);
      d.language = language;
      // Selects the engine with the titled sections; with the other one only the selector would be
      // drawn and measured.
      if (kind == eng::ModuleKind::Chorus) value(d.values, kind, "engine") = 1.0f;
      d.frame();
      const DetailSections sections = module_detail_sections(kind, d.values, true);
      for (const DetailSection& s : sections.list())
        if (!s.title.empty()) d.open_section(s.title);
      // Moves the pointer off the drawer, so no hover state or hover text takes part in the
      // measured frames.
      d.h.move_to({-20.0f, -20.0f});
      // Lets the opened sections settle before counting starts, so one-time allocations of the
      // first frames are left out.
      for (int i = 0; i < 5; ++i) d.frame();
      d.count_allocations = true;
      // The sum over all 300 frames must be zero, so even a rare allocation, such as a buffer that
      // grows now and then, is caught.
      for (int i = 0; i < 300; ++i) d.frame();
      EXPECT_EQ(d.allocations, 0u) << eng::module_descriptor(kind).name << " " << velt_kit::language_code(language);
    }
  }
}

}  // namespace
}  // namespace tessarynth::editor_module_detail_test
