// The side panel's two pages: the voices rail (search, category chips, the "YOURS" and
// "FACTORY" lists, actions and rows) and the modules rail (tiles, their looks, clicks and
// tooltips), and the module picker of the Add FX popover.
//
// Sections:
//   helpers
//   voice lists and category chips
//   the voices rail
//   hostile input
//   the modules rail
//   the module picker
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth/editor/views/panels/category_chips.hpp"
#include "tessarynth/editor/views/panels/modules_rail.hpp"
#include "tessarynth/editor/views/panels/palette.hpp"
#include "tessarynth/editor/views/panels/voices_rail.hpp"
#include "tessarynth/editor/views/shell/editor_shell.hpp"
#include "ui-core/context.hpp"
#include "ui-core/painter.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace tessarynth::editor_rails_test {
namespace {

namespace rq = request;
namespace te = tessarynth_engine;
using Requests = std::vector<EditRequest>;

// ---- helpers ----

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Gives the factory voices in the engine's own order, which the expected lists below rely on.
// Tests push user voices after them, so the factory indices stay the same.
std::vector<VoiceRef> factory_bank() {
  std::vector<VoiceRef> voices;
  for (const std::string_view name : te::factory_voice_names()) voices.push_back({VoiceKind::Factory, std::string(name)});
  return voices;
}

// Turns the indices held by a VoiceLists back into names, so a failed comparison prints names. The
// indices are only valid for the vector that was passed to the last refresh, in the same order.
std::vector<std::string> names_of(const std::vector<VoiceRef>& voices, const std::vector<std::size_t>& indices) {
  std::vector<std::string> out;
  for (const std::size_t i : indices) out.push_back(voices[i].name);
  return out;
}

// Builds new lists on each call, so nothing carries over from an earlier search.
// ARefreshFollowsEveryChange covers the other use, where one object is refreshed again and again.
VoiceLists listed(const std::vector<VoiceRef>& voices, std::string_view search, std::uint8_t category) {
  VoiceLists lists;
  lists.refresh(voices, search, category);
  return lists;
}

// ---- voice lists and category chips ----

TEST(VoicesRailLists, SearchIsTrimmedAndFoldedByUnicode) {
  std::vector<VoiceRef> voices = factory_bank();
  voices.push_back({VoiceKind::User, "POP demo"});
  voices.push_back({VoiceKind::User, "ÄRGER Take"});
  struct Case {
    const char* search;
    std::vector<std::string> user;
    std::vector<std::string> factory;
  };
  // The outer spaces go and case is folded, then the text may match anywhere in a name: "  pop "
  // becomes "pop" and also finds "Hyperpop Snap", in the middle of a word. "pop  demo" keeps its
  // two inner spaces and so misses "POP demo".
  const Case cases[] = {
      {"  pop ", {"POP demo"}, {"Modern Pop Gloss", "Hyperpop Snap", "Dream Pop Ether"}},
      {"ärger", {"ÄRGER Take"}, {}},  // beyond ASCII
      {"pop  demo", {}, {}},          // inner spaces count
      {"zzz", {}, {}},
  };
  for (const Case& c : cases) {
    const VoiceLists l = listed(voices, c.search, kAllCategories);
    EXPECT_EQ(names_of(voices, l.user), c.user) << c.search;
    EXPECT_EQ(names_of(voices, l.factory), c.factory) << c.search;
  }
  // A search of nothing but spaces and a tab trims to an empty one, which matches every voice
  // rather than none.
  const VoiceLists all = listed(voices, " \t ", kAllCategories);
  EXPECT_EQ(all.user.size(), 2u);
  EXPECT_EQ(all.factory.size(), te::kFactoryVoiceCount);
}

TEST(VoicesRailLists, CategoryFiltersFactoryVoicesOnly) {
  std::vector<VoiceRef> voices = factory_bank();
  voices.push_back({VoiceKind::User, "My Pop Lead"});
  // 2 is the value behind the "Rock" chip. The user voice stays listed under it although it
  // belongs to no category, as the filter leaves user voices alone.
  const VoiceLists rock = listed(voices, "", 2);
  EXPECT_EQ(names_of(voices, rock.factory),
            (std::vector<std::string>{"Arena Rock Lead", "Grunge Grit", "Live Stage Monitor", "Punk Megaphone"}));
  EXPECT_EQ(names_of(voices, rock.user), std::vector<std::string>{"My Pop Lead"});
  // Search and category apply together to factory voices: "Studio Lead" matches the text but is
  // not in category 2, so only one name is left. The user voice has to pass the search alone.
  const VoiceLists lead = listed(voices, "LEAD", 2);
  EXPECT_EQ(names_of(voices, lead.factory), std::vector<std::string>{"Arena Rock Lead"});
  EXPECT_EQ(names_of(voices, lead.user), std::vector<std::string>{"My Pop Lead"});
}

// The lists kept across frames follow each change of the bank, the search and the filter.
TEST(VoicesRailLists, ARefreshFollowsEveryChange) {
  std::vector<VoiceRef> voices = factory_bank();
  VoiceLists lists;
  lists.refresh(voices, "pop", kAllCategories);
  EXPECT_EQ(lists.factory.size(), 3u);
  // Only the bank changes here, while search and category stay the same. A refresh that compared
  // just those two would keep the old lists and miss the new voice.
  voices.push_back({VoiceKind::User, "Pop Mine"});
  lists.refresh(voices, "pop", kAllCategories);
  EXPECT_EQ(names_of(voices, lists.user), std::vector<std::string>{"Pop Mine"});
  // Now only the search changes. "Pop Mine" has to drop out of the user list, so old results must
  // be cleared and not added to.
  lists.refresh(voices, "gloss", kAllCategories);
  EXPECT_EQ(names_of(voices, lists.factory), std::vector<std::string>{"Modern Pop Gloss"});
  EXPECT_TRUE(lists.user.empty());
  // Only the category changes. "Modern Pop Gloss" matches the text but is not in category 2, so
  // the factory list becomes empty.
  lists.refresh(voices, "gloss", 2);
  EXPECT_TRUE(lists.factory.empty());
}

// The hint needs three things at once: no user voice, a search that is empty after trimming, and
// the "All" filter. Otherwise an empty list may just mean that nothing matched. Category 0 is a
// real choice, so it must not be taken for "no filter".
TEST(VoicesRailLists, NoneYetOnlyForAnEmptyBankWithoutSearchOrCategory) {
  const std::vector<VoiceRef> factory = factory_bank();
  std::vector<VoiceRef> with_user = factory;
  with_user.push_back({VoiceKind::User, "Mine"});
  EXPECT_TRUE(listed(factory, "", kAllCategories).none_yet());
  EXPECT_TRUE(listed(factory, "   ", kAllCategories).none_yet());
  EXPECT_FALSE(listed(factory, "a", kAllCategories).none_yet());
  EXPECT_FALSE(listed(factory, "", 0).none_yet());
  EXPECT_FALSE(listed(with_user, "", kAllCategories).none_yet());
}

TEST(CategoryChips, PressesLabelsAndWidths) {
  struct Press {
    std::uint8_t filter, pressed, want;
  };
  // Each row is the current filter, the chip pressed and the filter wanted. Pressing the chosen
  // chip again goes back to 6, "All" (2, 2 gives 6), and pressing "All" while it is chosen keeps
  // it. An unknown filter such as 200 does not block the next choice.
  const Press presses[] = {{2, 2, 6}, {2, 0, 0}, {2, 6, 6}, {6, 5, 5}, {6, 6, 6}, {200, 3, 3}};
  for (const Press& p : presses)
    EXPECT_EQ(category_filter_after_press(p.filter, p.pressed), p.want) << int{p.filter} << " " << int{p.pressed};
  // The widths fit the label's width plus 12, with a floor of 28: 9 + 12 = 21 is raised to 28, 16
  // + 12 is exactly 28, and 30 + 12 = 42. A label width that is not a number takes the floor.
  EXPECT_EQ(category_chip_width(9.0f), 28.0f);
  EXPECT_EQ(category_chip_width(16.0f), 28.0f);
  EXPECT_EQ(category_chip_width(30.0f), 42.0f);
  EXPECT_EQ(category_chip_width(kNaN), 28.0f);
  EXPECT_EQ(voice_category_label(6, true), "全部");
  EXPECT_EQ(voice_category_label(3, true), "播客");
  EXPECT_EQ(voice_category_label(2, true), "摇滚/现场");
  EXPECT_EQ(voice_category_label(1, false), "R&B");
  EXPECT_EQ(voice_category_label(6, false), "All");
}

// ---- the voices rail ----

// The whole editor, wide enough for the side panel.
struct Rails {
  // Painted geometry is captured because the hostile input test reads the vertices of the last
  // frame.
  ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
  // The model is built anew in each frame from these members, so a test changes them directly and
  // then draws to see the effect. Nothing here carries out the requests: after a click the
  // snapshot and the bank are as they were, unless the test changes them itself.
  EditorSnapshot snapshot{};
  BankState bank = make_bank_state(PresetBank{});
  EditorUiState ui_state;
  Requests requests;
  velt_kit::Language language = velt_kit::Language::en;
  bool dark = true;

  // The count at the start is the baseline, so failures counted before this fixture was made are
  // not blamed on its test.
  const std::uint64_t check_failures = ui_core::imgui_check_failures();

  Rails() {
    h.set_screen({{0, 0}, {1180.0f, 760.0f}});
    bank.voices = factory_bank();
    snapshot.rack = te::default_rack_state();
  }
  // Runs at the end of every test that uses the fixture, also when an ASSERT leaves early, so each
  // of them checks as well that the toolkit reported nothing new.
  ~Rails() { EXPECT_EQ(ui_core::imgui_check_failures(), check_failures); }

  const ui_core::FrameOutput& frame() {
    return h.frame([&](ui_core::Context& ctx) {
      // Leaves only the requests of the frame being drawn. settle() appends after each frame, so
      // without this a request from the first frame would be counted twice.
      requests.clear();
      // The language belongs to the context, so it can only be set inside a frame. Tests that
      // switch it just change the member and draw again.
      if (velt_kit::active_language(ctx) != language) velt_kit::set_language(ctx, language);
      velt_kit::Theme theme = dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults();
      theme.reduced_motion = true;
      velt_kit::install_theme(theme, ctx);
      const EditorViewModel model{snapshot, snapshot.rack, snapshot.meters, std::nullopt, &bank, "", "h", "r",
                                  ui_language_is_chinese(ctx), 'A', ThemePreferences{}};
      show_editor(ctx, model, ui_state, requests);
    });
  }
  // Draws two frames and joins their requests in order, because frame() drops those of the frame
  // before. Use it rather than frame() when the requests of an input matter.
  Requests settle() {
    Requests all;
    for (int i = 0; i < 2; ++i) {
      frame();
      all.insert(all.end(), requests.begin(), requests.end());
    }
    return all;
  }
  const ui_core::WidgetRecord* widget(std::string_view label) const { return h.widget_labelled(label); }
  // Looks the widget up in the last frame drawn, so at least one frame must come first and the
  // layout must have settled. A missing widget fails the test and returns no requests, which
  // avoids using a null record.
  Requests click(std::string_view label) {
    const ui_core::WidgetRecord* w = widget(label);
    EXPECT_NE(w, nullptr) << label << " is not drawn";
    if (w == nullptr) return {};
    h.click_at(w->rect.center());
    return settle();
  }
  // Compares whole texts, not parts of them: "FACTORY (2)" would not be found in "FACTORY (28)". A
  // check that a text is absent therefore only rules out that exact string.
  bool shows(std::string_view text) const {
    for (const ui_core::TextRecord& t : h.last().texts)
      if (t.text == text) return true;
    return false;
  }
  // The tooltip shown after the pointer rests on `label`.
  std::vector<std::string> hover(std::string_view label) {
    const ui_core::WidgetRecord* w = widget(label);
    EXPECT_NE(w, nullptr) << label;
    if (w == nullptr) return {};
    // The order matters: the first frame lets the rail see the pointer over the widget, then the
    // clock moves on past the tooltip's delay, and the second frame draws the tooltip.
    h.move_to(w->rect.center());
    frame();
    h.advance(1.0);
    frame();
    return h.last().hover_texts;
  }
};

TEST(VoicesRail, ListsCaptionsAndTheNoMatchText) {
  Rails r;
  r.frame();
  r.frame();
  // With no user voice the caption has no count and the hint stands below it. The factory caption
  // counts the rows listed, so it falls from 28 to 3 with the search below.
  EXPECT_TRUE(r.shows("YOURS"));
  EXPECT_TRUE(r.shows("none yet"));
  EXPECT_TRUE(r.shows("FACTORY (28)"));

  r.ui_state.search_text = "  pop ";
  r.frame();
  EXPECT_FALSE(r.shows("none yet"));
  EXPECT_TRUE(r.shows("FACTORY (3)"));
  EXPECT_NE(r.widget("Hyperpop Snap"), nullptr);
  EXPECT_EQ(r.widget("Studio Lead"), nullptr);

  r.ui_state.search_text = " zzz ";
  r.frame();
  // The message quotes the search as trimmed, without the outer spaces of " zzz ", and takes the
  // place of the captions.
  EXPECT_TRUE(r.shows("No voice matches \u201czzz\u201d"));
  EXPECT_FALSE(r.shows("YOURS"));
  r.language = velt_kit::Language::zh_cn;
  r.frame();
  r.frame();
  EXPECT_TRUE(r.shows("未找到匹配\u201czzz\u201d的音色"));

  r.ui_state.search_text.clear();
  r.bank.voices.push_back({VoiceKind::User, "Night Air"});
  r.frame();
  r.frame();  // the list's height follows its content a frame later
  EXPECT_TRUE(r.shows("我的音色 (1)"));
  EXPECT_TRUE(r.shows("原厂音色 (28)"));
  EXPECT_FALSE(r.shows("暂无保存"));

  // The other languages come from the plug-in's catalogue.
  r.language = velt_kit::Language::de;
  r.frame();
  r.frame();
  EXPECT_TRUE(r.shows("EIGENE (1)"));
  EXPECT_TRUE(r.shows("WERKSEITIG (28)"));
  EXPECT_TRUE(r.shows("Vocal-Preset suchen"));
}

TEST(VoicesRail, ChipsFilterTheFactoryList) {
  Rails r;
  r.ui_state.category_filter = 2;
  r.frame();
  r.frame();
  // The same four voices that CategoryFiltersFactoryVoicesOnly names for category 2.
  EXPECT_TRUE(r.shows("FACTORY (4)"));
  EXPECT_FALSE(r.shows("none yet"));  // a category is chosen
  ASSERT_NE(r.widget("Rock"), nullptr);
  EXPECT_TRUE(r.widget("Rock")->selected);
  EXPECT_GE(r.widget("FX")->rect.width(), 28.0f);
  // A chip changes only the editor's own state and sends no request. "Rock" is already chosen, so
  // pressing it goes back to "All", which is 6.
  EXPECT_TRUE(r.click("Rock").empty());
  EXPECT_EQ(r.ui_state.category_filter, 6);
  r.click("Pop");
  EXPECT_EQ(r.ui_state.category_filter, 0);
  r.click("All");
  EXPECT_EQ(r.ui_state.category_filter, 6);

  r.language = velt_kit::Language::zh_cn;
  r.frame();
  r.frame();
  EXPECT_NE(r.widget("全部"), nullptr);
  EXPECT_NE(r.widget("播客"), nullptr);
}

TEST(VoicesRail, RowsLoadAndAskToDeleteAndActionsQueueTheirRequests) {
  Rails r;
  r.bank.voices.push_back({VoiceKind::User, "Night Air"});
  // Name and kind together mark the current voice, since a user voice could have the same name as
  // a factory one.
  r.bank.selected = "Studio Lead";
  r.bank.selected_kind = VoiceKind::Factory;
  r.frame();
  r.frame();
  EXPECT_TRUE(r.widget("Studio Lead")->selected);
  // The current voice picked again, as from the host's menu.
  EXPECT_EQ(r.click("Studio Lead"), (Requests{rq::LoadVoice{{VoiceKind::Factory, "Studio Lead"}}}));
  EXPECT_EQ(r.click("Night Air"), (Requests{rq::LoadVoice{{VoiceKind::User, "Night Air"}}}));
  // The button only asks: it queues AskDelete with the name, and the voice itself stays in the
  // bank.
  EXPECT_EQ(r.click("Delete Night Air"), (Requests{rq::AskDelete{"Night Air"}}));
  EXPECT_EQ(r.widget("Delete Studio Lead"), nullptr);  // factory voices cannot be deleted
  EXPECT_EQ(r.click("Save"), (Requests{rq::BeginSaveVoice{}}));
  EXPECT_EQ(r.click("Import a .typreset.json file into your shared bank"), (Requests{rq::StartImport{}}));
  EXPECT_EQ(r.click("Export current vocal chain to a .typreset.json file"), (Requests{rq::StartExport{}}));
}

TEST(VoicesRail, TypingInTheSearchTakesTheKeysAndNarrowsTheList) {
  Rails r;
  r.frame();
  // The field is found by its hint text, and the click gives it the keyboard. Without it the typed
  // text below would have no field to go to.
  r.click("Find a vocal preset");
  r.h.text("punk");
  r.frame();
  r.frame();
  EXPECT_EQ(r.ui_state.search_text, "punk");
  EXPECT_TRUE(r.ui_state.keyboard_consumed);
  EXPECT_TRUE(r.shows("FACTORY (1)"));
  EXPECT_NE(r.widget("Punk Megaphone"), nullptr);
}

// ---- hostile input ----

// What a host or a damaged bank may hand in: non-finite module values, a filter byte past the
// categories, a search text that is not UTF-8, a sample rate of 0. Both pages draw finite
// geometry and the toolkit's checks stay quiet.
TEST(Rails, HostileInputDrawsFiniteGeometry) {
  for (const RailMode mode : {RailMode::Voices, RailMode::Modules}) {
    // A new fixture for each page, so that neither inherits state from the other and the toolkit's
    // checks are compared once per page.
    Rails r;
    r.ui_state.rail_mode = static_cast<std::uint8_t>(mode);
    r.ui_state.category_filter = 200;
    r.ui_state.focused_module = 99;
    // The bytes FF and FE never occur in UTF-8. The voice name added below is a different case: C3
    // opens a two-byte sequence that then ends.
    r.ui_state.search_text = "\xff\xfe pop";
    r.snapshot.sample_rate = 0;
    for (te::ModuleValues& m : r.snapshot.rack.modules) {
      // Infinity everywhere and NaN in the first value, so both kinds reach the drawing code.
      m.values.fill(std::numeric_limits<float>::infinity());
      m.values[0] = kNaN;
      m.enabled = true;
    }
    r.bank.voices.push_back({VoiceKind::User, "\xc3"});
    r.frame();
    r.frame();
    // ASSERT stops at the first bad vertex, which avoids one failure for each vertex of a broken
    // shape.
    for (const ui_core::PaintedVertex& v : r.h.last().painted.vertices)
      ASSERT_TRUE(std::isfinite(v.position.x) && std::isfinite(v.position.y)) << int{static_cast<std::uint8_t>(mode)};
  }
}

// ---- the modules rail ----

TEST(ModuleTiles, WidthStateAndMix) {
  // The widths fit two columns with a gap of 6 and a floor of 74: (206 - 6) / 2 = 100, while (100
  // - 6) / 2 = 47 is raised to 74. NaN also gives the floor.
  EXPECT_EQ(module_tile_width(206.0f), 100.0f);
  EXPECT_EQ(module_tile_width(100.0f), 74.0f);
  EXPECT_EQ(module_tile_width(kNaN), 74.0f);

  te::RackState rack = te::default_rack_state();
  te::module_values(rack, te::ModuleKind::Comp).enabled = true;
  te::module_values(rack, te::ModuleKind::Gate).enabled = false;
  // The three flags are in the chain, enabled and focused. With kNoModule the compressor still
  // counts as focused here and the gate does not. Passing 0 focuses the gate.
  EXPECT_EQ(module_tile_state(rack, te::ModuleKind::Comp, kNoModule), (ModuleTileState{true, true, true}));
  EXPECT_EQ(module_tile_state(rack, te::ModuleKind::Gate, kNoModule), (ModuleTileState{true, false, false}));
  EXPECT_EQ(module_tile_state(rack, te::ModuleKind::Gate, 0), (ModuleTileState{true, false, true}));
  // A studio unit out of the chain is never enabled, whatever its flag says.
  te::module_values(rack, te::ModuleKind{18}).enabled = true;
  // Focus does not depend on the chain: unit 18 is absent and still reported as focused.
  EXPECT_EQ(module_tile_state(rack, te::ModuleKind{18}, 18), (ModuleTileState{false, false, true}));

  // At 0.5 the first channel is 127.5 and becomes 128, and the second is 10.5 and becomes 11. A
  // NaN amount gives the first colour, and 2.0 is limited to 1 and gives the second.
  const ui_core::Color a{0, 10, 255, 255}, b{255, 11, 0, 0};
  EXPECT_EQ(mix_premultiplied(a, b, 0.5f), (ui_core::Color{128, 11, 128, 128}));  // halves round up
  EXPECT_EQ(mix_premultiplied(a, b, kNaN), a);
  EXPECT_EQ(mix_premultiplied(a, b, 2.0f), b);
}

TEST(ModuleTiles, LookByStateAndTheFallbackColour) {
  const velt_kit::Theme t = velt_kit::theme_dark_defaults();
  const ui_core::Color c = parse_module_colour("#12345");  // five digits: the fallback purple
  EXPECT_EQ(c, ui_core::Color::opaque(0xA8, 0x55, 0xF7));
  const ui_core::Color mint = ui_core::Color::opaque(0x34, 0xD3, 0x99);
  // The title colour shared by both unfocused bypassed cases, hovered or not.
  const ui_core::Color bypassed_title = mix_premultiplied(t.text, t.text_muted, 0.58f);
  struct Case {
    ModuleTileState state;
    bool hovered;
    ModuleTileLook want;
  };
  // Each case passes mint as the module's colour, yet the absent tile under the pointer expects
  // the purple instead. Focus on a module in the chain gives a mint tint, 0.16 when enabled and
  // 0.10 when bypassed, and raises the third value from 1.0 to 1.3.
  const Case cases[] = {
      {{false, false, false}, true, {scale_linear(t.control, 0.55f), scale_linear(c, 0.7f), 1.0f, t.text_muted}},
      {{false, false, true}, false, {scale_linear(t.background, 0.85f), scale_linear(t.border, 0.55f), 1.0f, t.text_muted}},
      {{true, true, true}, false, {mix_premultiplied(t.surface_raised, mint, 0.16f), mint, 1.3f, t.text}},
      {{true, false, true}, true, {mix_premultiplied(t.surface_raised, mint, 0.10f), mint, 1.3f, t.text}},
      {{true, true, false}, true, {t.surface_raised, scale_linear(mint, 0.58f), 1.0f, t.text}},
      {{true, false, false}, true, {scale_linear(t.control, 0.75f), mix_premultiplied(t.border, mint, 0.45f), 1.0f, bypassed_title}},
      {{true, false, false}, false,
       {mix_premultiplied(t.background, t.surface, 0.55f), scale_linear(t.border, 0.8f), 1.0f, bypassed_title}},
  };
  for (const Case& k : cases)
    EXPECT_EQ(module_tile_look(t, k.state, k.hovered, mint), k.want)
        << k.state.in_chain << k.state.enabled << k.state.focused << k.hovered;
}

TEST(ModulesRail, ClicksFocusInsertAndToggle) {
  Rails r;
  r.ui_state.rail_mode = static_cast<std::uint8_t>(RailMode::Modules);
  // Shortening the length is enough to take the later modules out of the chain. Their values stay
  // in the rack, and their tiles are still drawn.
  r.snapshot.rack.chain.len = 4;  // gate, pitch, de-esser, de-harsh
  te::module_values(r.snapshot.rack, te::ModuleKind::Gate).enabled = true;
  r.frame();
  r.frame();
  const std::string gate(te::module_descriptor(te::ModuleKind::Gate).name);
  const std::string comp(te::module_descriptor(te::ModuleKind::Comp).name);
  ASSERT_NE(r.widget(gate), nullptr);
  EXPECT_GE(r.widget(gate)->rect.width(), 74.0f);
  EXPECT_FALSE(r.widget(comp)->selected);  // the compressor is not in the chain
  EXPECT_EQ(r.click(gate), (Requests{rq::FocusModule{te::ModuleKind::Gate}}));

  // A double click on a tile in the chain focuses, then switches it off.
  r.h.advance(1.0);
  // The clock was moved on first so that the earlier click on this tile does not count as the
  // first half of the double click. The point is taken once, so both clicks land on the same spot.
  const ui_core::Vec2 at = r.widget(gate)->rect.center();
  Requests both = [&] {
    r.h.click_at(at);
    Requests all = r.settle();
    r.h.click_at(at);
    const Requests more = r.settle();
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }();
  // Each click focuses, and the second also toggles. The snapshot still says the gate is enabled,
  // so the toggle asks for false.
  EXPECT_EQ(both, (Requests{rq::FocusModule{te::ModuleKind::Gate}, rq::FocusModule{te::ModuleKind::Gate},
                            rq::ModuleEnabled{te::ModuleKind::Gate, false}}));

  // A double click on an absent tile only inserts it, whether or not the rack has taken the
  // module in by the second click.
  for (const bool taken : {false, true}) {
    Rails s;
    s.ui_state.rail_mode = static_cast<std::uint8_t>(RailMode::Modules);
    s.snapshot.rack.chain.len = 4;
    s.frame();
    s.frame();
    const ui_core::Vec2 tile = s.widget(comp)->rect.center();
    s.h.click_at(tile);
    Requests all = s.settle();
    // Plays the part of the rack accepting AddModule between the clicks. The tile is then in the
    // chain and enabled, so the second click could pass for a double click that bypasses the new
    // module. In the other round the tile is still absent, and a second AddModule must not follow.
    if (taken) {
      te::rack_chain_push(s.snapshot.rack.chain, te::ModuleKind::Comp);
      te::module_values(s.snapshot.rack, te::ModuleKind::Comp).enabled = true;
    }
    s.h.click_at(tile);
    const Requests more = s.settle();
    all.insert(all.end(), more.begin(), more.end());
    EXPECT_EQ(all, (Requests{rq::AddModule{te::ModuleKind::Comp}})) << taken;
  }
}

TEST(ModulesRail, TooltipsFollowTheState) {
  Rails r;
  r.ui_state.rail_mode = static_cast<std::uint8_t>(RailMode::Modules);
  r.snapshot.rack.chain.len = 2;  // gate (on) and pitch (off)
  te::module_values(r.snapshot.rack, te::ModuleKind::Gate).enabled = true;
  te::module_values(r.snapshot.rack, te::ModuleKind::Pitch).enabled = false;
  r.frame();
  r.frame();
  // Works in any order, because hover() moves the pointer and draws its own frames for each
  // module.
  const auto tip = [&](te::ModuleKind k) { return r.hover(te::module_descriptor(k).name); };
  EXPECT_EQ(tip(te::ModuleKind::Gate),
            std::vector<std::string>{"Room floor and heavy breath control — Click to focus · Double-click to bypass"});
  EXPECT_EQ(tip(te::ModuleKind::Pitch), std::vector<std::string>{
                                            "Real-time vocal pitch lock and transpose — Click to focus · Double-click to enable"});
  EXPECT_EQ(tip(te::ModuleKind::DeEsser),
            std::vector<std::string>{"Split-band vocal sibilance tamer — Click to insert into chain"});
  // No frame() is needed after the switch, since hover() draws two frames in the new language
  // before it returns the texts.
  r.language = velt_kit::Language::zh_cn;
  EXPECT_EQ(tip(te::ModuleKind::Gate).size(), 1u);
  EXPECT_EQ(r.h.last().hover_texts.front(), "房间底噪与重呼吸控制 · 单击聚焦，双击旁通");
}

TEST(ModulesRail, NarrowRailKeepsTilesAtTheirMinimumAndSteadyFramesAllocateNothing) {
  // Does not use Rails, because the rail has to be drawn alone, in a region 120 wide, with the
  // allocation guard around its call and nothing else.
  ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
  h.set_screen({{0, 0}, {800.0f, 600.0f}});
  EditorSnapshot snapshot{};
  snapshot.rack = te::default_rack_state();
  EditorUiState ui_state;
  Requests requests;
  std::uint64_t allocations = 0;
  for (int i = 0; i < 305; ++i)
    h.frame([&](ui_core::Context& ctx) {
      velt_kit::Theme theme = velt_kit::theme_dark_defaults();
      theme.reduced_motion = true;
      velt_kit::install_theme(theme, ctx);
      const EditorViewModel model{snapshot, snapshot.rack, snapshot.meters, std::nullopt, nullptr, "", "h", "r",
                                  false, 'A', ThemePreferences{}};
      ui_core::Region rail(ctx, ui_core::Id::global("rail"), {{0, 0}, {120.0f, 600.0f}}, ui_core::Layout::top_down());
      // Read inside the frame, after the theme, model and region are set up, so that their
      // allocations are not counted against the rail.
      const std::uint64_t before = alloc_guard::audio_section_violations();
      {
        // The guard lasts only for the inner block and has ended by the time the counter is read
        // again.
        const alloc_guard::AudioSection section;
        show_modules_rail(rail, model, ui_state, requests, theme);
      }
      // The first 5 frames may allocate while buffers grow to size. The other 300 must not
      // allocate at all.
      if (i >= 5) allocations += alloc_guard::audio_section_violations() - before;
    });
  EXPECT_EQ(allocations, 0u);
  const ui_core::WidgetRecord* gate = h.widget_labelled(te::module_descriptor(te::ModuleKind::Gate).name);
  ASSERT_NE(gate, nullptr);
  // (120 - 6) / 2 = 57 is below the floor, so the tile is exactly 74 wide.
  EXPECT_EQ(gate->rect.width(), 74.0f);
}

// ---- the module picker ----

TEST(ModulePicker, SectionsInOrderAndEmptyOnesHidden) {
  // The offer is out of order, names the gate twice and includes kind 30, which ends up in no
  // section.
  const std::vector<te::ModuleKind> offered = {te::ModuleKind::Comp, te::ModuleKind::Gate, te::ModuleKind{30},
                                               te::ModuleKind::Gate, te::ModuleKind::Pitch};
  const PickerSections s = picker_sections(offered);
  // The five entries give three tiles: the second gate is dropped and so is kind 30. The
  // compressor is offered first but lands in the second section, so sections do not follow the
  // order of the offer.
  EXPECT_EQ(s.counts, (std::array<std::uint8_t, 4>{2, 1, 0, 0}));
  EXPECT_EQ(s.kinds[0][0], te::ModuleKind::Gate);
  EXPECT_EQ(s.kinds[0][1], te::ModuleKind::Pitch);
  EXPECT_EQ(s.kinds[1][0], te::ModuleKind::Comp);

  for (const velt_kit::Language language : {velt_kit::Language::en, velt_kit::Language::de, velt_kit::Language::ru}) {
    ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
    h.set_screen({{0, 0}, {400.0f, 600.0f}});
    // Declared outside the frames so that a choice made in one of them is still there after the
    // last run().
    std::optional<te::ModuleKind> chosen;
    const auto run = [&] {
      h.frame([&](ui_core::Context& ctx) {
        if (velt_kit::active_language(ctx) != language) velt_kit::set_language(ctx, language);
        velt_kit::install_theme(velt_kit::theme_dark_defaults(), ctx);
        ui_core::Region popover(ctx, ui_core::Id::global("popover"), {{10, 10}, {250, 590}}, ui_core::Layout::top_down());
        show_module_picker(popover, offered, chosen);
      });
    };
    run();
    run();
    // Collected in drawing order, so the comparison also checks the order of the sections. Two
    // titles out of four sections show that the empty ones draw no heading.
    std::vector<std::string> titles;
    for (const ui_core::WidgetRecord& w : h.last().widgets)
      if (w.role == ui_core::Role::label) titles.push_back(w.label);
    const std::vector<std::string> want =
        language == velt_kit::Language::en   ? std::vector<std::string>{"PITCH & CLEAN", "DYNAMICS & TONE"}
        : language == velt_kit::Language::de ? std::vector<std::string>{"TONHÖHE & REINIGUNG", "DYNAMIK & KLANG"}
                                             : std::vector<std::string>{"ВЫСОТА И ОЧИСТКА", "ДИНАМИКА И ТЕМБР"};
    EXPECT_EQ(titles, want) << velt_kit::language_code(language);
    // The click does not depend on the language, so it is tried once, in English.
    if (language != velt_kit::Language::en) continue;
    const ui_core::WidgetRecord* comp = h.widget_labelled(te::module_descriptor(te::ModuleKind::Comp).name);
    ASSERT_NE(comp, nullptr);
    EXPECT_EQ(comp->rect.height(), 24.0f);
    h.click_at(comp->rect.center());
    run();
    run();
    EXPECT_EQ(chosen, te::ModuleKind::Comp);
  }
}

}  // namespace
}  // namespace tessarynth::editor_rails_test
