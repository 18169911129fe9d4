// The rack page driven through headless frames: the card header's switch and buttons, Add FX
// and its popover, opening and closing every drawer, revealing a new card, dragging cards
// to reorder them, and the pieces the cards are drawn with.
//
// Sections:
//   the page rig
//   cards
//   the header and the page
//   dropping and dragging
//   popovers and card frames
//   empty, non-finite and steady frames
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "tessarynth/editor/views/panels/anchored_popover.hpp"
#include "tessarynth/editor/views/rack/card_frame.hpp"
#include "tessarynth/editor/views/rack/module_card.hpp"
#include "tessarynth/editor/views/rack/module_detail.hpp"
#include "tessarynth/editor/views/rack/rack_drag.hpp"
#include "tessarynth/editor/views/rack/rack_page.hpp"
#include "ui-core/context.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace tessarynth {
namespace {

namespace rq = request;
namespace te = tessarynth_engine;
using K = te::ModuleKind;

// ---- the page rig ----

te::RackState rack_of(std::initializer_list<K> kinds) {
  te::RackState rack = te::default_rack_state();
  const std::vector<K> list(kinds);
  rack.chain = te::rack_chain_from_kinds(list);
  return rack;
}

// The rack page alone in a 660 × 720 centre pane.
struct Page {
  ui_harness::Harness h;
  EditorSnapshot snapshot{};
  EditorUiState ui;
  std::vector<EditRequest> requests;
  velt_kit::Language language = velt_kit::Language::en;
  bool dark = true;
  ui_core::Rect area{{20.0f, 20.0f}, {680.0f, 740.0f}};
  bool count_allocations = false;
  std::uint64_t allocations = 0;
  bool discard_first_pass = false;  // every frame runs twice, as when a new area appears

  explicit Page(te::RackState rack = te::default_rack_state(),
                ui_core::ContextOptions options = ui_core::ContextOptions{.capture_painted = true})
      : h(options) {
    snapshot.rack = rack;
    h.set_screen({{0, 0}, {900.0f, 760.0f}});
  }

  const ui_core::FrameOutput& frame() {
    return h.frame([&](ui_core::Context& ctx) {
      requests.clear();
      if (velt_kit::active_language(ctx) != language) velt_kit::set_language(ctx, language);
      velt_kit::Theme theme = dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults();
      theme.reduced_motion = true;
      velt_kit::install_theme(theme, ctx);
      const EditorViewModel model{snapshot, snapshot.rack, snapshot.meters, std::nullopt, nullptr, "", "", "", false,
                                  'A',      ThemePreferences{}};
      ui_core::Region region(ctx, ui_core::Id::global("centre"), area, ui_core::Layout::top_down());
      const RackPageInputs in{model, ui, requests, language, false};
      if (discard_first_pass && ctx.pass_index() == 0) (void)ctx.request_discard("test");
      if (!count_allocations) {
        show_rack_page(region, in);
        return;
      }
      const std::uint64_t before = alloc_guard::audio_section_violations();
      {
        const alloc_guard::AudioSection section;
        show_rack_page(region, in);
      }
      allocations += alloc_guard::audio_section_violations() - before;
    });
  }
  // Frames until the page settles (areas measured, animations done).
  void settle(int n = 4) {
    for (int i = 0; i < n; ++i) frame();
  }
  const ui_core::WidgetRecord* widget(std::string_view label) const { return h.widget_labelled(label); }
  // The requests of the click's two frames.
  std::vector<EditRequest> click(std::string_view label) {
    const ui_core::WidgetRecord* w = widget(label);
    EXPECT_NE(w, nullptr) << label << " is not drawn";
    if (w == nullptr) return {};
    h.move_to(w->rect.center()).press(w->rect.center()).release(w->rect.center());
    std::vector<EditRequest> all;
    for (int i = 0; i < 2; ++i) {
      frame();
      all.insert(all.end(), requests.begin(), requests.end());
    }
    return all;
  }
  // The grip sits 12 points left of the card's switch (12 wide, 6 apart).
  ui_core::Vec2 grip_of(K kind) const {
    const ui_core::WidgetRecord* sw = widget(std::string(card_texts(language, kind).power));
    EXPECT_NE(sw, nullptr);
    return sw == nullptr ? ui_core::Vec2{} : ui_core::Vec2{sw->rect.min.x - 12.0f, sw->rect.center().y};
  }
  // Presses the grip and moves past the click slop: the drag has started.
  void start_drag(K kind) {
    const ui_core::Vec2 g = grip_of(kind);
    h.move_to(g).press(g);
    frame();
    h.move_to({g.x, g.y + 10.0f});
    frame();
  }
  bool has_line() const {
    for (const ui_core::ShapeRecord& s : h.last().shapes)
      if (s.kind == ui_core::ShapeKind::line && s.color == kInsertionLineColour && s.stroke_width == 2.5f) return true;
    return false;
  }
};

// ---- cards ----

TEST(RackCard, SwitchBypassesThenFocusesAndHeaderButtonsAsk) {
  Page p;
  p.settle();
  EXPECT_EQ(p.click("Opto Comp power"),
            (std::vector<EditRequest>{rq::ModuleEnabled{K::Comp, false}, rq::FocusModule{K::Comp}}));
  EXPECT_EQ(p.click("Reset Opto Comp"), (std::vector<EditRequest>{rq::ResetModule{K::Comp}}));
  EXPECT_EQ(p.click("Remove Opto Comp"), (std::vector<EditRequest>{rq::RemoveModule{K::Comp}}));
  // A bypassed gate (off by default) is switched on.
  EXPECT_EQ(p.click("Breath Gate power"),
            (std::vector<EditRequest>{rq::ModuleEnabled{K::Gate, true}, rq::FocusModule{K::Gate}}));
}

TEST(RackCard, NameAreaTogglesTheDrawerAndNamesItsAction) {
  Page p;
  p.ui.drawer_states = filled_drawer_states(kDrawerClosed);
  p.settle();
  ASSERT_NE(p.widget("Opto Comp expand"), nullptr);
  EXPECT_EQ(p.click("Opto Comp expand"), (std::vector<EditRequest>{rq::FocusModule{K::Comp}}));
  EXPECT_EQ(p.ui.drawer_states[4], kDrawerOpen);
  p.frame();
  ASSERT_NE(p.widget("Opto Comp collapse"), nullptr);
  p.click("Opto Comp collapse");
  EXPECT_EQ(p.ui.drawer_states[4], kDrawerClosed);
}

TEST(RackCard, BypassedSecondLineAndTextsInChinese) {
  const CardTexts& en = card_texts(velt_kit::Language::en, K::Gate);
  EXPECT_EQ(en.bypassed_blurb, std::string("Bypassed  ·  ") + std::string(en.blurb));
  EXPECT_EQ(en.power, "Breath Gate power");
  EXPECT_EQ(en.reset_hint, "Reset Breath Gate controls to defaults");
  EXPECT_EQ(en.remove_hint, "Remove Breath Gate from chain");
  // Every kind and language has its texts, with the name filled in.
  for (const velt_kit::Language l : velt_kit::kLanguages)
    for (std::size_t k = 0; k < te::kModuleCount; ++k) {
      const CardTexts& t = card_texts(l, te::kind_at(k));
      EXPECT_FALSE(t.name.empty());
      EXPECT_EQ(t.power.find("{effect}"), std::string_view::npos);
      EXPECT_NE(t.power.find(t.name), std::string_view::npos) << t.power;
    }
  EXPECT_EQ(drawer_stack_threshold(K::Expander), 576.0f);
  EXPECT_EQ(drawer_stack_threshold(K::StereoDetune), 576.0f);
  EXPECT_EQ(drawer_stack_threshold(K::AcousticRoom), 420.0f);
}

TEST(RackCard, SidechainNoteFollowsListenAndTheExpandersDrawer) {
  struct Case {
    K kind;
    bool enabled;
    float listen;
    std::uint8_t drawer;
    bool shown;
  };
  const Case cases[] = {
      {K::DynamicEq, true, 1.0f, kDrawerOpen, true},   {K::DynamicEq, true, 1.0f, kDrawerClosed, true},
      {K::DynamicEq, true, 0.4f, kDrawerClosed, false}, {K::DynamicEq, false, 1.0f, kDrawerClosed, false},
      {K::Expander, true, 1.0f, kDrawerClosed, true},   {K::Expander, true, 1.0f, kDrawerOpen, false},
  };
  for (const Case& c : cases) {
    te::RackState rack = rack_of({c.kind});
    const te::ModuleDescriptor& d = te::module_descriptor(c.kind);
    te::ModuleValues& values = te::module_values(rack, c.kind);
    values.enabled = c.enabled;
    ASSERT_TRUE(te::set_rack_parameter_by_key(values, d, "listen", c.listen));
    Page p(rack);
    p.ui.drawer_states = filled_drawer_states(c.drawer);
    p.settle(2);
    // The note starts at the card's inner margin (a detail section's title of the same text
    // is indented past its chevron).
    bool note = false;
    for (const ui_core::TextRecord& t : p.h.last().texts)
      note = note || (t.text == "Sidechain monitor on" && t.rect.min.x < p.area.min.x + 12.0f);
    EXPECT_EQ(note, c.shown) << static_cast<int>(c.kind) << " enabled " << c.enabled << " listen " << c.listen
                             << " drawer " << static_cast<int>(c.drawer);
  }
}

// ---- the header and the page ----

TEST(RackHeader, AddFxRowAddsAndClosesThePopover) {
  Page p;
  p.settle();
  EXPECT_EQ(p.widget("Harmonizer"), nullptr);  // not listed while the popover is closed
  EXPECT_TRUE(p.click("Add FX").empty());
  p.settle(2);
  // The studio units are the ones not in the Studio Lead chain.
  for (std::size_t k = 0; k < te::kModuleCount; ++k) {
    const bool listed = p.widget(card_texts(p.language, te::kind_at(k)).name) != nullptr;
    const bool in_chain = te::rack_chain_contains(p.snapshot.rack.chain, te::kind_at(k));
    if (!in_chain) {
      EXPECT_TRUE(listed) << k;
    }
  }
  const std::string_view room = card_texts(p.language, K::AcousticRoom).name;
  EXPECT_EQ(p.click(room), (std::vector<EditRequest>{rq::AddModule{K::AcousticRoom}}));
  p.settle(2);
  EXPECT_EQ(p.widget(card_texts(p.language, K::DynamicEq).name), nullptr);
}

TEST(RackHeader, PopoverClosesOnEscapeAndOnAPressOutsideButNotOnItsAnchor) {
  Page p;
  p.settle();
  p.click("Add FX");
  p.settle(2);
  const std::string_view eq = card_texts(p.language, K::DynamicEq).name;
  ASSERT_NE(p.widget(eq), nullptr);
  p.h.key_tap(ui_core::Key::Escape);
  p.settle(2);
  EXPECT_EQ(p.widget(eq), nullptr);

  p.click("Add FX");
  p.settle(2);
  ASSERT_NE(p.widget(eq), nullptr);
  p.h.click_at({890.0f, 750.0f});  // outside the card and the button
  p.settle(2);
  EXPECT_EQ(p.widget(eq), nullptr);
}

TEST(RackPage, AFrameRunTwiceActsOnce) {
  // Add FX: the row's choice closes the popover in the first pass; the second still asks.
  {
    Page p;
    p.settle();
    p.click("Add FX");
    p.settle(2);
    p.discard_first_pass = true;
    EXPECT_EQ(p.click(card_texts(p.language, K::Expander).name), (std::vector<EditRequest>{rq::AddModule{K::Expander}}));
  }
  // A drawer toggles once, not back.
  {
    Page p;
    p.ui.drawer_states = filled_drawer_states(kDrawerClosed);
    p.settle();
    p.discard_first_pass = true;
    p.click("Opto Comp expand");
    EXPECT_EQ(p.h.last().passes, 2);
    EXPECT_EQ(p.ui.drawer_states[4], kDrawerOpen);
  }
  // A drop's move is asked for in the pass that counts.
  {
    Page p(rack_of({K::Gate, K::Comp, K::Eq}));
    p.ui.drawer_states = filled_drawer_states(kDrawerClosed);
    p.settle();
    p.start_drag(K::Gate);
    p.discard_first_pass = true;
    p.h.move_to({300.0f, 700.0f});
    p.frame();
    p.h.release({300.0f, 700.0f});
    p.frame();
    EXPECT_EQ(p.requests, (std::vector<EditRequest>{rq::MoveModule{K::Gate, 2}}));
  }
}

TEST(RackHeader, AllTwentyOneLoadedReplacesAddFx) {
  te::RackState rack = te::default_rack_state();
  for (std::size_t k = 0; k < te::kModuleCount; ++k) te::rack_add_module(rack, te::kind_at(k));
  ASSERT_EQ(te::rack_chain_len(rack.chain), 21u);
  Page p(rack);
  p.settle();
  EXPECT_NE(p.widget("All 21 loaded"), nullptr);
  EXPECT_EQ(p.widget("Add FX"), nullptr);
  EXPECT_EQ(rack_addable_modules(rack).count, 0u);
  EXPECT_EQ(rack_addable_modules(te::default_rack_state()).count, 5u);
}

TEST(RackHeader, ResetChainAsksOnce) {
  Page p;
  p.settle();
  EXPECT_EQ(p.click("Reset chain to Studio Lead"), (std::vector<EditRequest>{rq::ResetChain{}}));
}

TEST(RackHeader, ExpandOrCollapseAllCountsStateTwoAsOpenWhenEnabled) {
  // Only the gate (disabled) and the compressor (enabled) in the chain.
  te::RackState rack = rack_of({K::Gate, K::Comp});
  rack.modules[0].enabled = false;
  rack.modules[4].enabled = true;
  Page p(rack);
  p.ui.drawer_states = filled_drawer_states(kDrawerClosed);
  p.ui.drawer_states[4] = kDrawerFollowsEnabled;  // enabled: counts as open
  p.settle();
  EXPECT_TRUE(any_drawer_open(p.ui, rack));
  EXPECT_EQ(p.widget("Expand all module drawers"), nullptr);
  p.click("Collapse all module drawers");
  EXPECT_EQ(p.ui.drawer_states, filled_drawer_states(kDrawerClosed));
  p.frame();
  p.click("Expand all module drawers");
  EXPECT_EQ(p.ui.drawer_states, filled_drawer_states(kDrawerOpen));

  // A state-2 drawer of a disabled module is closed.
  p.ui.drawer_states = filled_drawer_states(kDrawerClosed);
  p.ui.drawer_states[0] = kDrawerFollowsEnabled;
  EXPECT_FALSE(any_drawer_open(p.ui, rack));
}

TEST(RackPage, NewModuleOpensAndScrollsIntoViewCentredOnce) {
  Page p;  // sixteen open cards: most lie below the pane
  p.ui.drawer_states = filled_drawer_states(kDrawerOpen);
  p.ui.drawer_states[10] = kDrawerClosed;
  p.settle();
  const std::string_view doubler = card_texts(p.language, K::Doubler).power;
  EXPECT_EQ(p.widget(doubler)->rect.min.y, 0.0f);  // not visible: no rect
  p.ui.reveal_module = static_cast<std::uint8_t>(K::Doubler);
  p.settle(3);
  EXPECT_EQ(p.ui.reveal_module, kNoModule);
  EXPECT_EQ(p.ui.drawer_states[10], kDrawerOpen);
  // The card's middle sits at the view's: the view starts 34 below the pane's top (28 of
  // header, 6 of space) and ends at its bottom.
  const ui_core::WidgetRecord* card = nullptr;
  for (const ui_core::WidgetRecord& w : p.h.last().widgets)
    if (w.id == ui_core::Id::global("velt-rack-card").child("ty-card", 10)) card = &w;
  ASSERT_NE(card, nullptr);
  const float view_middle = (p.area.min.y + 34.0f + p.area.max.y) * 0.5f;
  EXPECT_NEAR(card->rect.center().y, view_middle, 1.0f);
  // Once: scrolled elsewhere afterwards, the page stays there.
  const float revealed = p.widget(doubler)->rect.min.y;
  p.h.move_to({300.0f, 400.0f}).wheel({0.0f, 200.0f});
  p.settle(2);
  const float moved = p.widget(doubler)->rect.min.y;
  EXPECT_NE(moved, revealed);
  p.settle(2);
  EXPECT_EQ(p.widget(doubler)->rect.min.y, moved);
}

TEST(RackPage, CardRemovedDuringAKnobDragEndsTheGestureNextFrame) {
  Page p(rack_of({K::Comp, K::Eq}));
  p.ui.drawer_states = filled_drawer_states(kDrawerOpen);
  p.settle();
  const ui_core::Rect card = [&] {
    for (const ui_core::WidgetRecord& w : p.h.last().widgets)
      if (w.id == ui_core::Id::global("velt-rack-card").child("ty-card", 4)) return w.rect;
    return ui_core::Rect{};
  }();
  const ui_core::WidgetRecord* knob = nullptr;
  for (const ui_core::WidgetRecord& w : p.h.last().widgets)
    if (w.role == ui_core::Role::slider && card.contains(w.rect.center())) {
      knob = &w;
      break;
    }
  ASSERT_NE(knob, nullptr);
  const ui_core::Vec2 at = knob->rect.center();
  std::vector<EditRequest> all;
  p.h.move_to(at).press(at);
  p.frame();
  all.insert(all.end(), p.requests.begin(), p.requests.end());
  p.h.move_to({at.x, at.y - 20.0f});
  p.frame();
  all.insert(all.end(), p.requests.begin(), p.requests.end());
  std::size_t begins = 0;
  for (const EditRequest& r : all) begins += std::holds_alternative<rq::BeginGesture>(r) ? 1u : 0u;
  ASSERT_EQ(begins, 1u);
  // The host removes the module while the button is still down.
  te::rack_remove_module(p.snapshot.rack, K::Comp);
  p.h.move_to({at.x, at.y - 30.0f});
  p.frame();
  std::size_t ends = 0;
  for (const EditRequest& r : p.requests) ends += std::holds_alternative<rq::EndGesture>(r) ? 1u : 0u;
  EXPECT_EQ(ends, 1u);
  p.h.release({at.x, at.y - 30.0f});
  p.settle(2);
  for (const EditRequest& r : p.requests) EXPECT_FALSE(std::holds_alternative<rq::EndGesture>(r));
}

TEST(RackPage, EachCardIsItsOwnClippedDrawCommand) {
  Page p(te::default_rack_state(), ui_core::ContextOptions{.paint_output = true});
  p.ui.drawer_states = filled_drawer_states(kDrawerClosed);
  p.settle();
  const ui_core::PaintedFrame& painted = p.h.last().painted;
  std::size_t cards = 0;
  for (const ui_core::WidgetRecord& w : p.h.last().widgets) {
    bool is_card = false;
    for (std::int64_t k = 0; k < 21; ++k) is_card = is_card || w.id == ui_core::Id::global("velt-rack-card").child("ty-card", k);
    // Cards wholly in view (a record is clipped to the view).
    if (!is_card || w.rect.max.y >= p.area.max.y - 1.0f || w.rect.width() <= 0.0f) continue;
    ++cards;
    // A command clipped at the card's top left holds the card's fill, and nothing it draws
    // leaves the card.
    bool own = false;
    for (const ui_core::PaintedCommand& c : painted.commands) {
      if (c.clip.min.y != w.rect.min.y || c.clip.min.x != w.rect.min.x) continue;
      own = true;
      for (std::uint32_t i = c.first_index; i < c.first_index + c.index_count; ++i) {
        const ui_core::Vec2 v = painted.vertices[painted.indices[i]].position;
        // 1.5: the anti-aliased fringe of the outline.
        EXPECT_TRUE(v.x >= w.rect.min.x - 1.5f && v.x <= w.rect.max.x + 1.5f && v.y >= w.rect.min.y - 1.5f &&
                    v.y <= w.rect.max.y + 1.5f)
            << v.x << "," << v.y;
      }
    }
    EXPECT_TRUE(own) << w.rect.min.y;
  }
  EXPECT_GE(cards, 10u);
}

// ---- dropping and dragging ----

TEST(RackDrop, TargetsFollowTheMidpointsOfTheCards) {
  // Five cards 100 tall with 5 between, from y = 0.
  std::vector<CardRect> cards;
  for (std::size_t i = 0; i < 5; ++i)
    cards.push_back(
        {i, te::kind_at(i),
         ui_core::Rect{{10.0f, 105.0f * static_cast<float>(i)}, {410.0f, 105.0f * static_cast<float>(i) + 100.0f}}});
  struct Case {
    std::size_t dragged;
    float y;
    bool moves;
    std::size_t target;
    float line_y;
  };
  const Case cases[] = {
      {2, 330.0f, false, 2, 315.0f - 2.5f},   // third over the fourth's upper half: its own place
      {2, 435.0f, true, 3, 420.0f - 2.5f},    // over the fifth's upper half: after the fourth
      {0, 1000.0f, true, 4, 520.0f + 2.5f},   // first below all goes last
      {4, 1000.0f, false, 4, 520.0f + 2.5f},  // last below all: no move
      {3, 10.0f, true, 0, -2.5f},             // to the top
      {1, 50.0f, false, 1, 105.0f - 2.5f},    // the first card's midpoint belongs to the second
      {1, 155.0f, false, 1, 210.0f - 2.5f},   // just below itself
  };
  for (const Case& c : cases) {
    const DropTarget d = rack_drop_target(cards, c.dragged, c.y);
    EXPECT_EQ(d.moves, c.moves) << c.dragged << " at " << c.y;
    EXPECT_EQ(d.target, c.target) << c.dragged << " at " << c.y;
    EXPECT_FLOAT_EQ(d.indicator_y, c.line_y) << c.dragged << " at " << c.y;
    EXPECT_FLOAT_EQ(d.left, 10.0f);
    EXPECT_FLOAT_EQ(d.right, 410.0f);
  }
  EXPECT_EQ(rack_drop_target({}, 3, 50.0f), (DropTarget{false, 0.0f, 3, 0.0f, 0.0f}));
}

TEST(RackDrag, DraggingTheFirstCardBelowAllMovesItLastWithAGhost) {
  Page p(rack_of({K::Gate, K::Comp, K::Eq}));
  p.ui.drawer_states = filled_drawer_states(kDrawerClosed);
  p.settle();
  p.start_drag(K::Gate);
  EXPECT_EQ(p.ui.dragged_kind, static_cast<std::uint8_t>(K::Gate));
  p.h.move_to({300.0f, 700.0f});
  p.frame();
  EXPECT_TRUE(p.has_line());
  bool ghost = false;
  for (const ui_core::TextRecord& t : p.h.last().texts) ghost = ghost || (t.text == "Breath Gate" && t.rect.min.x > 300.0f);
  EXPECT_TRUE(ghost);
  p.h.release({300.0f, 700.0f});
  p.frame();
  EXPECT_EQ(p.requests, (std::vector<EditRequest>{rq::MoveModule{K::Gate, 2}}));
  p.frame();  // the drag ends once its release frame is over
  EXPECT_EQ(p.ui.dragged_kind, kNoModule);
  EXPECT_TRUE(p.requests.empty());
}

// A card moves from a press anywhere on its header's name area, not only on the grip's
// dots; a click there still opens or closes the drawer.
TEST(RackDrag, TheCardsNameAreaStartsADragToo) {
  Page p;
  p.settle();
  const ui_core::WidgetRecord* sw = p.widget(std::string(card_texts(p.language, K::Gate).power));
  ASSERT_NE(sw, nullptr);
  const ui_core::Vec2 name{sw->rect.max.x + 40.0f, sw->rect.center().y};
  p.h.move_to(name).press(name);
  p.frame();
  p.h.move_to({name.x, name.y + 10.0f});
  p.frame();
  EXPECT_EQ(p.ui.dragged_kind, static_cast<std::uint8_t>(K::Gate));
  p.h.release({name.x, name.y + 10.0f});
  p.frame();
  p.frame();
  EXPECT_EQ(p.ui.dragged_kind, kNoModule);
}

// A card is taken wherever a press lands on it outside its controls: its margins, the gaps
// of its header and an open drawer's empty room. A press on a control stays that control's.
TEST(RackDrag, APressAnywhereOnTheCardOutsideItsControlsTakesIt) {
  struct Case {
    const char* name;
    ui_core::Vec2 (*at)(const ui_core::Rect& sw, const ui_core::Rect& knob);
    bool takes;
  };
  const Case cases[] = {
      {"top margin",
       [](const ui_core::Rect& sw, const ui_core::Rect&) {
         return ui_core::Vec2{sw.center().x, sw.min.y - 5.0f};
       },
       true},
      {"left margin",
       [](const ui_core::Rect& sw, const ui_core::Rect&) {
         return ui_core::Vec2{sw.min.x - 18.0f - 5.0f, sw.center().y};
       },
       true},
      {"open drawer's room",
       [](const ui_core::Rect&, const ui_core::Rect& knob) {
         return ui_core::Vec2{knob.center().x, knob.min.y - 3.0f};
       },
       true},
      {"the switch", [](const ui_core::Rect& sw, const ui_core::Rect&) { return sw.center(); }, false},
      {"a knob", [](const ui_core::Rect&, const ui_core::Rect& knob) { return knob.center(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page p(rack_of({K::Comp, K::Gate}));
    p.ui.drawer_states = filled_drawer_states(kDrawerClosed);
    p.ui.drawer_states[static_cast<std::size_t>(K::Comp)] = kDrawerOpen;
    p.settle();
    const ui_core::WidgetRecord* sw = p.widget(std::string(card_texts(p.language, K::Comp).power));
    ASSERT_NE(sw, nullptr);
    const ui_core::WidgetRecord* knob = nullptr;
    for (const ui_core::WidgetRecord& w : p.h.last().widgets)
      if (w.role == ui_core::Role::slider && w.rect.min.y > sw->rect.max.y && (knob == nullptr || w.rect.min.y < knob->rect.min.y))
        knob = &w;
    ASSERT_NE(knob, nullptr);
    const ui_core::Vec2 at = c.at(sw->rect, knob->rect);
    p.h.move_to(at).press(at);
    p.frame();
    p.h.move_to({at.x, at.y + 12.0f});
    p.frame();
    EXPECT_EQ(p.ui.dragged_kind, c.takes ? static_cast<std::uint8_t>(K::Comp) : kNoModule);
    p.h.release({at.x, at.y + 12.0f});
    p.frame();
    p.frame();
    EXPECT_EQ(p.ui.dragged_kind, kNoModule);
  }
}

// A quick flick: the press in one frame, the whole move and the release in the next (an idle
// editor sleeps, so a fast hand's events reach it together). The card still moves.
TEST(RackDrag, AFlickReleasedInTheFrameItStartedStillMovesTheCard) {
  Page p(rack_of({K::Gate, K::Comp, K::Eq}));
  p.ui.drawer_states = filled_drawer_states(kDrawerClosed);
  p.settle();
  const ui_core::Vec2 g = p.grip_of(K::Gate);
  p.h.move_to(g).press(g);
  p.frame();
  p.h.move_to({300.0f, 700.0f}).release({300.0f, 700.0f});
  p.frame();
  EXPECT_EQ(p.requests, (std::vector<EditRequest>{rq::MoveModule{K::Gate, 2}}));
  p.frame();
  EXPECT_EQ(p.ui.dragged_kind, kNoModule);
  EXPECT_TRUE(p.requests.empty());
}

TEST(RackDrag, NoMoveCasesQueueNothing) {
  struct Case {
    const char* name;
    K dragged;
    std::function<void(Page&)> finish;
  };
  const Case cases[] = {
      {"last below all", K::Eq,
       [](Page& p) {
         p.h.move_to({300.0f, 700.0f});
         p.frame();
         EXPECT_FALSE(p.has_line());
         p.h.release({300.0f, 700.0f});
         p.frame();
       }},
      {"escape", K::Gate,
       [](Page& p) {
         p.h.move_to({300.0f, 700.0f});
         p.h.key_tap(ui_core::Key::Escape);
         p.frame();
         EXPECT_EQ(p.ui.dragged_kind, kNoModule);
         p.h.release({300.0f, 700.0f});
         p.frame();
       }},
      {"released where the pointer is unknown", K::Gate,
       [](Page& p) {
         p.h.move_to({300.0f, 700.0f}).release({300.0f, 700.0f}).event(ui_core::PointerGoneEvent{});
         p.frame();
       }},
      {"removed while dragged", K::Gate,
       [](Page& p) {
         te::rack_remove_module(p.snapshot.rack, K::Gate);
         p.h.move_to({300.0f, 700.0f});
         p.frame();
         EXPECT_FALSE(p.has_line());
         for (const ui_core::TextRecord& t : p.h.last().texts) EXPECT_NE(t.text, "Breath Gate");
         p.h.release({300.0f, 700.0f});
         p.frame();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page p(rack_of({K::Gate, K::Comp, K::Eq}));
    p.ui.drawer_states = filled_drawer_states(kDrawerClosed);
    p.settle();
    p.start_drag(c.dragged);
    ASSERT_EQ(p.ui.dragged_kind, static_cast<std::uint8_t>(c.dragged));
    c.finish(p);
    for (const EditRequest& r : p.requests) EXPECT_FALSE(std::holds_alternative<rq::MoveModule>(r));
    p.frame();
    EXPECT_EQ(p.ui.dragged_kind, kNoModule);
  }
}

// ---- popovers and card frames ----

TEST(Popover, PlacementInsideTheBounds) {
  const ui_core::Rect bounds{{12.0f, 8.0f}, {1168.0f, 752.0f}};
  struct Case {
    const char* name;
    ui_core::Rect anchor;
    float width;
    PopoverPlacement placement;
    ui_core::Vec2 at;
    float w;
  };
  const Case cases[] = {
      // 100 below and 400 above: placement 0 opens above, 180 over the anchor's top.
      {"above", {{100.0f, 624.0f}, {180.0f, 652.0f}}, 230.0f, PopoverPlacement::Below, {100.0f, 444.0f}, 230.0f},
      {"below", {{100.0f, 100.0f}, {180.0f, 128.0f}}, 230.0f, PopoverPlacement::Below, {100.0f, 134.0f}, 230.0f},
      {"wider than the bounds", {{600.0f, 100.0f}, {680.0f, 128.0f}}, 5000.0f, PopoverPlacement::Below,
       {12.0f, 134.0f}, 1156.0f},
      {"kept inside on the right", {{1100.0f, 100.0f}, {1160.0f, 128.0f}}, 230.0f, PopoverPlacement::Below,
       {938.0f, 134.0f}, 230.0f},
      {"left of the anchor", {{900.0f, 300.0f}, {960.0f, 328.0f}}, 302.0f, PopoverPlacement::Left,
       {590.0f, 300.0f}, 302.0f},
      {"left without room goes below", {{100.0f, 300.0f}, {160.0f, 328.0f}}, 302.0f, PopoverPlacement::Left,
       {100.0f, 334.0f}, 302.0f},
      {"above asked, 100 above", {{100.0f, 108.0f}, {160.0f, 136.0f}}, 230.0f, PopoverPlacement::Above,
       {100.0f, 8.0f}, 230.0f},
      {"above asked, less room above", {{100.0f, 50.0f}, {160.0f, 78.0f}}, 230.0f, PopoverPlacement::Above,
       {100.0f, 84.0f}, 230.0f},
  };
  for (const Case& c : cases) {
    Popover pop = popover_placement(popover_width(make_popover("p", c.anchor), c.width), c.placement);
    const PopoverSpot s = popover_spot(pop, bounds);
    EXPECT_FLOAT_EQ(s.position.x, c.at.x) << c.name;
    EXPECT_FLOAT_EQ(s.position.y, c.at.y) << c.name;
    EXPECT_FLOAT_EQ(s.width, c.w) << c.name;
  }
  // Exactly 100 below and 400 above: above, its top 180 over the anchor's.
  const PopoverSpot exact =
      popover_spot(popover_width(make_popover("p", {{100.0f, 408.0f}, {180.0f, 436.0f}}), 230.0f), {{12.0f, 8.0f}, {1168.0f, 536.0f}});
  EXPECT_FLOAT_EQ(exact.position.y, 228.0f);
  const Popover p = make_popover("p", {});
  EXPECT_EQ(p.width, 280.0f);
  EXPECT_EQ(popover_width(p, 100.0f).width, 140.0f);
  EXPECT_EQ(popover_width(p, std::numeric_limits<float>::quiet_NaN()).width, 280.0f);
}

// A popover alone on a 900 × 700 screen, opened under a button at (100, 100).
struct PopoverFrame {
  ui_harness::Harness h;
  bool open = true;
  bool menu_open = false;
  ui_core::Rect anchor{{100.0f, 100.0f}, {180.0f, 128.0f}};
  PopoverFrame() { h.set_screen({{0, 0}, {900.0f, 700.0f}}); }
  void frame() {
    h.frame([&](ui_core::Context& ctx) {
      velt_kit::install_theme(velt_kit::theme_dark_defaults(), ctx);
      const ui_core::Id menu = ui_core::Id::global("some-menu");
      if (menu_open && !ctx.is_popup_open(menu)) ctx.open_popup(menu);
      (void)show_popover(make_popover("test-popover", anchor), ctx, open, [](ui_core::Region& r, float w) {
        r.allocate({w - 24.0f, 120.0f});
      });
    });
  }
};

TEST(Popover, AnchorPressKeepsItAndEscapeWithAMenuOpenKeepsIt) {
  PopoverFrame f;
  f.frame();
  f.frame();
  f.h.click_at(f.anchor.center());
  f.frame();
  EXPECT_TRUE(f.open);
  f.h.click_at({150.0f, 200.0f});  // inside the card
  f.frame();
  EXPECT_TRUE(f.open);

  f.menu_open = true;
  f.frame();
  f.h.key_tap(ui_core::Key::Escape);
  f.frame();
  EXPECT_TRUE(f.open);

  f.menu_open = false;
  f.h.context().close_open_popup();
  f.frame();
  f.h.key_tap(ui_core::Key::Escape);
  f.frame();
  EXPECT_FALSE(f.open);
}

TEST(CardFrame, ThemeSlotsByName) {
  // The panel is the theme's second colour counted from one and its first counted from zero:
  // both name `surface`. An inactive card sits on it; an active or raised one on the raised
  // surface.
  for (const bool dark : {true, false}) {
    const velt_kit::Theme theme = dark ? velt_kit::theme_dark_defaults() : velt_kit::theme_light_defaults();
    ModuleCardFrame f;
    EXPECT_EQ(card_frame_look(f, theme, 0.0f).fill, theme.surface);
    EXPECT_EQ(card_frame_look(f, theme, 0.0f).border.color, theme.border);
    f.raised = true;
    EXPECT_EQ(card_frame_look(f, theme, 0.0f).fill, theme.surface_raised);
    f.raised = false;
    f.active = true;
    f.accent = ui_core::Color::opaque(0xF5, 0x9E, 0x0B);
    const CardFrameLook active = card_frame_look(f, theme, 1.0f);
    EXPECT_EQ(active.fill, theme.surface_raised);
    EXPECT_FLOAT_EQ(active.top_line_alpha, 0.52f);
    f.selected = true;
    const CardFrameLook selected = card_frame_look(f, theme, 0.0f);
    EXPECT_EQ(selected.border.color, *f.accent);
    EXPECT_FLOAT_EQ(selected.border.width, 1.5f);
    EXPECT_FLOAT_EQ(selected.top_line_alpha, 0.92f);
  }
}

TEST(CardFrame, AccentLineNeedsItsWidthAndSwitchKeepsItsMinimums) {
  ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
  const auto meshes_for = [&](float width) {
    h.frame([&](ui_core::Context& ctx) {
      ui_core::Painter p(ctx, ui_core::LayerId{}, ctx.screen_rect());
      paint_card_accent_line(p, {{10.0f, 10.0f}, {10.0f + width, 50.0f}}, ui_core::Color::opaque(255, 0, 0), 0.5f);
    });
    std::size_t n = 0;
    for (const ui_core::ShapeRecord& s : h.last().shapes) n += s.kind == ui_core::ShapeKind::mesh ? 1u : 0u;
    return n;
  };
  EXPECT_EQ(meshes_for(40.0f), 1u);  // c = 6, 40 > 16
  EXPECT_EQ(meshes_for(6.0f), 1u);  // c = 0.9, 6 > 5.8
  EXPECT_EQ(meshes_for(5.0f), 0u);  // c = 0.75, 5 <= 5.5
  EXPECT_EQ(meshes_for(4.0f), 0u);

  const ui_core::Rect tiny = stomp_led_rect({{0.0f, 0.0f}, {8.0f, 6.0f}}, {16.0f, 4.4f});
  EXPECT_FLOAT_EQ(tiny.width(), 4.0f);
  EXPECT_FLOAT_EQ(tiny.height(), 2.0f);
  const ui_core::Rect full = stomp_led_rect({{0.0f, 0.0f}, {34.0f, 22.0f}}, {16.0f, 4.4f});
  EXPECT_FLOAT_EQ(full.width(), 16.0f);
  EXPECT_FLOAT_EQ(full.height(), 4.4f);
  EXPECT_FLOAT_EQ(full.center().x, 17.0f);
}

// ---- empty, non-finite and steady frames ----

TEST(RackPage, EmptyChainShowsTheEmptyState) {
  te::RackState rack = te::default_rack_state();
  rack.chain = te::RackChain{};
  Page p(rack);
  p.settle();
  bool title = false;
  for (const ui_core::TextRecord& t : p.h.last().texts) title = title || t.text == "Vocal chain is empty";
  EXPECT_TRUE(title);
  EXPECT_EQ(p.widget("Opto Comp power"), nullptr);
}

TEST(RackPage, NonFiniteValuesAndEveryLanguageDrawWithoutFailures) {
  te::RackState rack = te::default_rack_state();
  for (std::size_t k = 0; k < te::kModuleCount; ++k) {
    te::rack_add_module(rack, te::kind_at(k));
    for (float& v : rack.modules[k].values) v = k % 2 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                                           : std::numeric_limits<float>::infinity();
  }
  Page p(rack);
  p.ui.drawer_states = filled_drawer_states(kDrawerOpen);
  const std::uint64_t before = ui_core::imgui_check_failures();
  for (const velt_kit::Language l : velt_kit::kLanguages) {
    p.language = l;
    EXPECT_NO_THROW(p.settle(2));
  }
  EXPECT_EQ(ui_core::imgui_check_failures(), before);
  for (const ui_core::ShapeRecord& s : p.h.last().shapes) {
    EXPECT_TRUE(std::isfinite(s.rect.min.x) && std::isfinite(s.rect.min.y) && std::isfinite(s.rect.max.x) &&
                std::isfinite(s.rect.max.y));
  }
  for (const EditRequest& r : p.requests)
    if (const auto* m = std::get_if<rq::ModuleParameter>(&r)) {
      EXPECT_TRUE(std::isfinite(m->value));
    }
}

TEST(RackPage, SteadyFramesAllocateNothing) {
  te::RackState empty = te::default_rack_state();
  empty.chain = te::RackChain{};
  // The Studio Lead rack with every drawer open, and the empty chain.
  for (const te::RackState& rack : {te::default_rack_state(), empty, te::RackState{}}) {
    Page p(rack);
    p.ui.drawer_states = filled_drawer_states(kDrawerOpen);
    p.settle(6);
    p.count_allocations = true;
    for (int i = 0; i < 300; ++i) p.frame();
    EXPECT_EQ(p.allocations, 0u) << te::rack_chain_len(rack.chain) << " modules";
  }
}

}  // namespace
}  // namespace tessarynth
