// The inspector column on windowless frames: knob grid layout, preset naming and the preset
// row and menu, the knobs' actions, the note inspector and the section header.
//
// Sections:
//   The rig
//   Knob grid
//   Presets
//   Knobs
//   Note inspector
//   Section header
//   Readout
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "merrow-views/inspector/note.hpp"
#include "merrow-views/inspector/page.hpp"
#include "merrow-views/shell/app_texts.hpp"
#include "ui-core/painter.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/paint_text.hpp"
#include "velt-kit/theme/theme.hpp"

namespace merrow_views::inspector_test {
namespace {

namespace me = merrow_engine;

// ---- The rig ----

std::string T(std::string_view key) { return std::string(merrow::app_text(velt_kit::Language::en, key)); }

// Chooses what a rig draws. The note section alone keeps widget counts and click positions free of
// the presets and knobs above it.
enum class Part { Inspector, Notes };

// The inspector (or the note section alone) in a column of `width` points over a project and
// contour the test sets up, a frame at a time, with the frame's actions kept.
struct Rig {
  ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
  ViewState state = merrow::workspace_defaults();
  ViewContext view;
  std::shared_ptr<me::Project> project = std::make_shared<me::Project>();
  me::ContourRender contour;
  // Handed to the view again in every pass, like the language, so a test may change either between
  // two frames.
  std::vector<merrow::CustomPreset> presets;
  Actions actions;
  float width = 320.0f;
  velt_kit::Language language = velt_kit::Language::en;
  Part part = Part::Inspector;

  explicit Rig(float w = 320.0f, Part p = Part::Inspector) : width(w), part(p) {
    h.set_screen({{0, 0}, {1200, 1400}});
    view.project.project = project;
    state.start_screen = false;
  }
  void run() {
    h.frame([&](ui_core::Context& ctx) {
      actions.clear();  // each pass makes the frame's list anew
      velt_kit::install_theme(velt_kit::theme_dark_defaults(), ctx);
      // The language goes both to the kit's context and to the view, so the kit's texts and the
      // inspector's own agree.
      velt_kit::store_active_language(ctx, language);
      view.language = language;
      view.custom_presets = presets;
      view.contour = &contour;
      ui_core::Region root(ctx, ui_core::Id::global("inspector-rig"), ui_core::Rect{{0, 0}, {width, 1400}});
      root.set_spacing({8.0f, 6.0f});
      if (part == Part::Inspector) show_inspector(root, view, state, actions);
      else show_note_inspector(root, view, state, actions);
    });
  }
  std::vector<const ui_core::WidgetRecord*> all(std::string_view label) const {
    std::vector<const ui_core::WidgetRecord*> out;
    for (const auto& w : h.last().widgets)
      if (w.label == label) out.push_back(&w);
    return out;
  }
  // The first widget with this exact label, or null. The match is exact, so "Natural Vocal" does
  // not find "Natural Vocal *".
  const ui_core::WidgetRecord* widget(std::string_view label) const {
    const auto found = all(label);
    return found.empty() ? nullptr : found.front();
  }
  // Lists the labels of the last frame for failure messages, to show what was drawn instead of the
  // missing widget.
  std::string labels() const {
    std::string out;
    for (const auto& w : h.last().widgets) out += "[" + w.label + "] ";
    return out;
  }
  // Looks the widget up in the last frame, so a frame must have been run before. If it is missing,
  // the ASSERT leaves only this function and the test carries on with the actions of the earlier
  // frame.
  void click(std::string_view label) {
    const ui_core::WidgetRecord* w = widget(label);
    ASSERT_NE(w, nullptr) << label << ": " << labels();
    h.click_at(w->rect.center());
    run();
  }
  // The frame's action types in order. Comparing the whole list proves that nothing else was
  // queued beside the expected action.
  std::vector<std::uint8_t> tags() const {
    std::vector<std::uint8_t> out;
    for (const auto& a : actions) out.push_back(a.tag());
    return out;
  }
  // The first payload of this type, or null. It points into the frame's list, which run() clears,
  // so read it before drawing the next frame.
  template <class A>
  const A* first() const {
    for (const auto& a : actions)
      if (const auto* x = std::get_if<A>(&a.payload)) return x;
    return nullptr;
  }
  // Sets the knob values through the same clamp the App library offers, with the current
  // parameters as the base, so derived values such as the transition follow the knobs.
  void set_correction(const CorrectionKnobs& k) {
    project->correction = merrow::clamp_correction_params(k, project->correction);
  }
  // The id doubles as the start time: note 2 lasts from 2.0 to 2.5, so notes with different ids do
  // not overlap. The reference returned points into the vector and may dangle once another note is
  // added.
  me::ContourNote& add_note(std::uint64_t id, float pitch = 69.0f) {
    me::ContourNote n;
    n.id = id;
    n.start = static_cast<double>(id);
    n.end = n.start + 0.5;
    n.pitch = n.target_pitch = pitch;
    n.vibrato_preserve = 1.0f;
    contour.notes.push_back(n);
    return contour.notes.back();
  }
};

// ---- Knob grid ----

TEST(KnobGrid, ColumnsCellsKnobsAndRowsFollowTheColumnWidth) {
  struct Case {
    float width;
    std::size_t columns;
    float cell, diameter, row;
  };
  // Cells are 4 points apart and their width is rounded down: at 539, (539 - 3 * 4) / 4 = 131.75
  // gives 131, and at 540, (540 - 7 * 4) / 8 gives 64. At 100 the same sum would give 22, but a
  // cell does not shrink below 58, so the row is wider than the column.
  for (const Case c : {Case{539, 4, 131, 48, 84}, Case{540, 8, 64, 36, 72}, Case{100, 4, 58, 36, 72}}) {
    SCOPED_TRACE(c.width);
    const KnobGrid g = knob_grid_layout(c.width);
    EXPECT_EQ(g.columns, c.columns);
    EXPECT_EQ(g.cell_width, c.cell);
    EXPECT_EQ(g.diameter, c.diameter);
    EXPECT_EQ(g.row_height, c.row);
  }
}

TEST(KnobGrid, KnobsSitInCellsOfTheComputedWidthAndRows) {
  for (const auto& [width, step, one_row] : {std::tuple{539.0f, 135.0f, false}, std::tuple{540.0f, 68.0f, true}}) {
    SCOPED_TRACE(width);
    Rig rig(width);
    rig.run();
    rig.run();
    const ui_core::WidgetRecord* center = rig.widget(T("knob.center"));
    const ui_core::WidgetRecord* retune = rig.widget(T("knob.retune"));
    const ui_core::WidgetRecord* humanize = rig.widget(T("knob.humanize"));
    ASSERT_TRUE(center && retune && humanize) << rig.labels();
    // From center to center is one cell and one gap: 131 + 4 = 135, or 64 + 4 = 68.
    EXPECT_FLOAT_EQ(retune->rect.center().x - center->rect.center().x, step);
    // Humanize comes after the fourth cell, so it drops to the next row with four columns and
    // stays on the first with eight.
    EXPECT_EQ(humanize->rect.min.y == center->rect.min.y, one_row);
  }
}

// ---- Presets ----

TEST(Presets, TheRowNamesTheActivePresetAndMarksItModified) {
  struct Case {
    const char* what;
    std::optional<std::string> custom_name;
    std::uint32_t factory;
    float retune;
    std::string want;
  };
  const CorrectionKnobs natural = merrow::kFactoryPresets[1];
  // Only the retune value varies for the factory preset: 26.9 still counts as Natural Vocal and
  // 27.5 gets the star. A custom name missing from the list is starred even with matching values,
  // as there is nothing stored to compare them with.
  const std::vector<Case> cases{
      {"within the retune tolerance", std::nullopt, 1, 26.9f, "Natural Vocal"},
      {"beyond it", std::nullopt, 1, 27.5f, "Natural Vocal *"},
      {"a stored custom name", std::string("Mine"), 1, 26.0f, "Mine"},
      {"a custom name no longer listed", std::string("Gone"), 1, 26.0f, "Gone *"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.presets = {{"Mine", natural}};
    rig.state.selected_preset = c.custom_name;
    rig.state.factory_preset = c.factory;
    // All the other knobs stay at the preset's values, so retune alone decides whether the row is
    // marked.
    CorrectionKnobs k = natural;
    k[kKnobRetune] = c.retune;
    rig.set_correction(k);
    rig.run();
    rig.run();
    EXPECT_NE(rig.widget(c.want), nullptr) << rig.labels();
    // Delete is offered only for a listed custom preset.
    EXPECT_EQ(rig.widget(T("preset.delete_custom")) != nullptr, c.custom_name == "Mine");
  }
}

TEST(Presets, AFormantWithPreserveOutOfRangeReadsZeroAndMarksNothing) {
  Rig rig;
  rig.project->formant.shift_semitones = 5.0f;
  // With preserve beyond its range the shift of 5 is not taken over: the knob reads 0, and so the
  // row says Clean without a star.
  rig.project->formant.preserve = 1.5f;
  EXPECT_EQ(knobs_from_project(*rig.project)[kKnobFormant], 0.0f);
  rig.run();
  EXPECT_NE(rig.widget(T("preset.clean")), nullptr) << rig.labels();
}

TEST(Presets, ClampingCorrectionSetsTheTransitionFromCenterAndRetune) {
  struct Case {
    float center, retune, transition;
  };
  // A center close to zero gives no transition, however long the retune time. At a center of 0.5
  // the retune time decides: 2 gives 2, 20 gives 11 and 100 gives 24.
  for (const Case c : {Case{0.005f, 100.0f, 0.0f}, Case{0.5f, 100.0f, 24.0f}, Case{0.5f, 2.0f, 2.0f}, Case{0.5f, 20.0f, 11.0f}}) {
    SCOPED_TRACE(::testing::Message() << c.center << " " << c.retune);
    const CorrectionKnobs k{c.center, c.retune, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_FLOAT_EQ(merrow::clamp_correction_params(k, {}).transition_ms, c.transition);
  }
}

TEST(Presets, KnobsMatchIsStrictlyWithinEachTolerance) {
  const CorrectionKnobs base = merrow::kFactoryPresets[2];
  for (std::size_t i = 0; i < base.size(); ++i) {
    SCOPED_TRACE(i);
    CorrectionKnobs near = base, off = base;
    // Each knob is moved alone, to nine tenths and then eleven tenths of its own tolerance.
    // Staying off the exact edge keeps float rounding from deciding the result.
    near[i] += kKnobTolerances[i] * 0.9f;
    off[i] += kKnobTolerances[i] * 1.1f;
    EXPECT_TRUE(knobs_match(base, near));
    EXPECT_FALSE(knobs_match(base, off));
  }
  CorrectionKnobs nan = base;
  // A comparison with NaN is false, so a test of the form "difference below tolerance" cannot pass
  // and the presets do not match.
  nan[0] = std::nanf("");
  EXPECT_FALSE(knobs_match(base, nan));
}

// Returns the names whose widget is selected, in the order of the names given. The preset button
// can carry the same label as its menu row, so being selected, not merely being found, is what
// counts.
std::vector<std::string> checked_rows(Rig& rig, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& n : names)
    for (const ui_core::WidgetRecord* w : rig.all(n))
      if (w->selected) out.push_back(n);
  return out;
}

TEST(Presets, AfterApplyingAFactoryPresetTheRowNamesItAndTheMenuChecksIt) {
  Rig rig;
  // Values and preset number are both set by hand, since no executor runs here and the row depends
  // on the two together.
  rig.set_correction(merrow::kFactoryPresets[3]);
  rig.state.factory_preset = 3;  // what the executor stores for ApplyPreset 3
  rig.run();
  rig.click(T("preset.tight"));  // the preset button, named by the row
  // The click opens the menu in its own frame; the rows are read from the frame after it.
  rig.run();
  std::vector<std::string> names;
  for (const auto key : kFactoryPresetKeys) names.emplace_back(T(key));
  EXPECT_EQ(checked_rows(rig, names), std::vector<std::string>{T("preset.tight")}) << rig.labels();

  // Choosing a row queues the factory preset by index.
  rig.click(T("preset.hard_tune"));
  ASSERT_NE(rig.first<merrow::AppAction::ApplyPreset>(), nullptr) << rig.labels();
  // 4 is the place of this preset in the factory list, the same order the menu's keys follow.
  EXPECT_EQ(rig.first<merrow::AppAction::ApplyPreset>()->index, 4);
}

TEST(Presets, ACustomPresetEqualToAFactoryOneChecksOnlyItself) {
  Rig rig;
  rig.set_correction(merrow::kFactoryPresets[3]);
  // "Mine" has exactly the values of factory preset 3, which is also the stored factory number. A
  // check made by values or by that number would tick two rows.
  rig.presets = {{"Mine", merrow::kFactoryPresets[3]}, {"Other", merrow::kFactoryPresets[1]}};
  rig.state.selected_preset = "Mine";
  rig.state.factory_preset = 3;
  rig.run();
  rig.click("Mine");
  rig.run();
  std::vector<std::string> names{"Mine", "Other"};
  for (const auto key : kFactoryPresetKeys) names.emplace_back(T(key));
  EXPECT_EQ(checked_rows(rig, names), std::vector<std::string>{"Mine"}) << rig.labels();

  rig.click("Other");
  const auto* applied = rig.first<merrow::AppAction::ApplyCustomPreset>();
  ASSERT_NE(applied, nullptr) << rig.labels();
  EXPECT_EQ(applied->name, "Other");
  // The action carries the preset's values along with its name, so both have to come from the row
  // that was clicked.
  EXPECT_EQ(applied->values, merrow::kFactoryPresets[1]);
}

TEST(Presets, AModifiedPresetChecksNoRow) {
  Rig rig;
  CorrectionKnobs k = merrow::kFactoryPresets[3];
  // One knob moved well away from the preset is enough. The button's label then ends in a star,
  // which is why the click below adds it to the name.
  k[kKnobCenter] = 0.5f;
  rig.set_correction(k);
  rig.state.factory_preset = 3;
  rig.run();
  rig.click(T("preset.tight") + " *");
  rig.run();
  std::vector<std::string> names;
  for (const auto key : kFactoryPresetKeys) names.emplace_back(T(key));
  EXPECT_TRUE(checked_rows(rig, names).empty());
}

TEST(Presets, ResetIsDisabledAtTheCleanValuesAndQueuesTheCleanPreset) {
  Rig rig;
  rig.run();
  const ui_core::WidgetRecord* reset = rig.widget(T("preset.reset_clean"));
  ASSERT_NE(reset, nullptr) << rig.labels();
  EXPECT_FALSE(reset->enabled);
  // The button is still there while disabled, so the click lands on it and must queue nothing.
  rig.click(T("preset.reset_clean"));
  EXPECT_TRUE(rig.actions.empty());

  // Any knob off its clean value enables the button; leveling stands for them here.
  rig.project->correction.leveling = 0.4f;
  rig.run();
  EXPECT_TRUE(rig.widget(T("preset.reset_clean"))->enabled);
  rig.click(T("preset.reset_clean"));
  ASSERT_NE(rig.first<merrow::AppAction::ApplyPreset>(), nullptr);
  EXPECT_EQ(rig.first<merrow::AppAction::ApplyPreset>()->index, 0);

  // A second passes so that this click is not taken together with the one before as a double
  // click.
  rig.h.advance(1.0);
  rig.click(T("preset.save_custom"));
  EXPECT_EQ(rig.tags(), std::vector<std::uint8_t>{merrow::AppAction::OpenSavePresetModal::tag});
}

// ---- Knobs ----

// Presses on a knob, drags it up `frames` frames by `step`, then releases without moving.
struct KnobDrag {
  // Held by reference: the drag acts on the test's own rig, which must outlive it.
  Rig& rig;
  ui_core::Vec2 at;
  // One entry for each frame drawn by move(), holding the types of the actions queued in it. The
  // press and release frames are not included.
  std::vector<std::vector<std::uint8_t>> frames;

  // Draws the first frame itself, so the label can be found without an earlier run. The label is
  // used only here; from then on the drag goes by pointer position. If the widget is missing the
  // failure is recorded and the press lands at the origin.
  KnobDrag(Rig& r, std::string_view label) : rig(r) {
    rig.run();
    const ui_core::WidgetRecord* w = rig.widget(label);
    EXPECT_NE(w, nullptr) << label << ": " << rig.labels();
    at = w != nullptr ? w->rect.center() : ui_core::Vec2{};
    rig.h.press(at);
    rig.run();
  }
  // The y axis points down, so a negative step moves the pointer up, which raises the knob's
  // value.
  void move(int count, float step = -8.0f) {  // beyond the click slop from the first frame
    for (int i = 0; i < count; ++i) {
      at = at + ui_core::Vec2{0.0f, step};
      rig.h.move_to(at);
      rig.run();
      frames.push_back(rig.tags());
    }
  }
  // Releases at the last position reached, so the release frame carries no motion of its own.
  std::vector<std::uint8_t> release() {
    rig.h.release(at);
    rig.run();
    return rig.tags();
  }
};

TEST(Knobs, ADragQueuesOneContinuingSetPerFrameAndOneEndInTheReleaseFrame) {
  Rig rig;
  KnobDrag drag(rig, T("knob.center"));
  drag.move(10);
  // Ten frames of motion must give ten lists, each with a single set: no frame is skipped and none
  // queues two.
  ASSERT_EQ(drag.frames.size(), 10U);
  for (const auto& f : drag.frames)
    EXPECT_EQ(f, std::vector<std::uint8_t>{merrow::AppAction::SetCorrection::tag});
  // The pointer is sent to where it already is. Without a change of value no set is queued, and
  // the gesture stays open until the release.
  drag.rig.h.move_to(drag.at);
  drag.rig.run();  // held still: nothing
  EXPECT_TRUE(rig.actions.empty());
  EXPECT_EQ(drag.release(), std::vector<std::uint8_t>{merrow::AppAction::EndEditGesture::tag});
}

TEST(Knobs, EveryDragStepCarriesTheContinuingFlag) {
  Rig rig;
  KnobDrag drag(rig, T("knob.retune"));
  drag.move(1);
  // Each run replaces the list, so this is the set queued by the latest step of the drag.
  const auto* set = rig.first<merrow::AppAction::SetCorrection>();
  ASSERT_NE(set, nullptr);
  EXPECT_TRUE(set->continuing);
  // The project starts with no retune time, so a drag upward must give something above zero.
  EXPECT_GT(set->params.retune_ms, 0.0f);
}

TEST(Knobs, DraggingFormantQueuesOnlyTheFormant) {
  Rig rig;
  KnobDrag drag(rig, T("knob.formant"));
  drag.move(3);
  // The formant is kept apart from the correction in the project and has its own action. A
  // SetCorrection beside it would show up in these lists.
  for (const auto& f : drag.frames)
    EXPECT_EQ(f, std::vector<std::uint8_t>{merrow::AppAction::SetFormantShift::tag});
  const auto* set = rig.first<merrow::AppAction::SetFormantShift>();
  ASSERT_NE(set, nullptr);
  EXPECT_TRUE(set->continuing);
  EXPECT_GT(set->semitones, 0.0f);
  EXPECT_EQ(drag.release(), std::vector<std::uint8_t>{merrow::AppAction::EndEditGesture::tag});
}

TEST(Knobs, AccentFollowsEachKnobsStrictTest) {
  struct Case {
    std::size_t index;
    float value;
    bool accented;
  };
  // Each knob is accented only when it lies strictly beyond its tolerance from its resting value,
  // in either direction. Vibrato rests at 100 with a tolerance of 1, so 101.0 stays plain while
  // 101.5 and 98.5 are accented.
  for (const Case c : {Case{kKnobVibrato, 100.0f, false}, Case{kKnobVibrato, 101.5f, true},
                       Case{kKnobVibrato, 101.0f, false}, Case{kKnobVibrato, 98.5f, true}, Case{kKnobFlex, 0.3f, true},
                       Case{kKnobFlex, 0.2f, false}, Case{kKnobCenter, 0.5f, false}, Case{kKnobCenter, 0.6f, true},
                       Case{kKnobFormant, -0.06f, true}, Case{kKnobFormant, 0.05f, false}}) {
    SCOPED_TRACE(::testing::Message() << c.index << " " << c.value);
    EXPECT_EQ(knob_accented(c.index, c.value), c.accented);
  }
  const velt_kit::Theme dark = velt_kit::theme_dark_defaults();
  // An unaccented knob gets a copy of the theme with both accent colors set to the same dimmed
  // text color; an accented one uses the theme's plain accent for the strong color too.
  const velt_kit::Theme muted = knob_cell_theme(dark, false);
  EXPECT_EQ(muted.accent, dark.text_muted.multiplied(0.65f));
  EXPECT_EQ(muted.accent_strong, muted.accent);
  EXPECT_EQ(knob_cell_theme(dark, true).accent_strong, dark.accent);
}

TEST(Knobs, ACenterDragKeepsEveryOtherProjectFieldBitForBit) {
  Rig rig;
  auto& c = rig.project->correction;
  c.flex_cents = 80.0f;  // valid in the project, beyond the knob's 30
  c.drift = 0.123457f;   // a value the percent round trip moves by an ulp
  c.humanize = 0.3f;
  c.leveling = 0.0001f;
  c.vibrato_preserve = 0.97f;
  c.retune_ms = 300.0f;
  c.modulation = 1.7f;
  KnobDrag drag(rig, T("knob.center"));
  drag.move(1);
  const auto* set = rig.first<merrow::AppAction::SetCorrection>();
  ASSERT_NE(set, nullptr);
  auto want = c;
  // The expected result is the project as it was with only the dragged center replaced.
  want.center = set->params.center;
  EXPECT_GT(set->params.center, 0.0f);
  // Comparing bits leaves no tolerance. Sending the knobs' own values back would cut flex from 80
  // to 30 and could shift drift in its last bit, and either would fail here.
  const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  EXPECT_EQ(bits(set->params.flex_cents), bits(80.0f));
  EXPECT_EQ(bits(set->params.drift), bits(c.drift));
  EXPECT_EQ(bits(set->params.leveling), bits(c.leveling));
  EXPECT_EQ(bits(set->params.retune_ms), bits(300.0f));
  // Comparing the whole struct covers the fields not named above, such as humanize and modulation.
  EXPECT_EQ(set->params, want);
}

TEST(Knobs, ALanguageSwitchMidDragKeepsTheDrag) {
  Rig rig;
  KnobDrag drag(rig, T("knob.center"));
  drag.move(2);
  // The knob's label changes with the language, so a drag tied to the label's text would break off
  // here.
  rig.language = velt_kit::Language::zh_cn;
  drag.move(2);
  EXPECT_EQ(drag.frames.back(), std::vector<std::uint8_t>{merrow::AppAction::SetCorrection::tag});
  EXPECT_EQ(drag.release(), std::vector<std::uint8_t>{merrow::AppAction::EndEditGesture::tag});
}

// ---- Note inspector ----

const ui_core::WidgetRecord* slider(const Rig& rig, std::string_view label) {
  for (const auto& w : rig.h.last().widgets)
    if (w.role == ui_core::Role::slider && w.label == label) return &w;
  return nullptr;
}

TEST(NoteInspector, AnOwnOffsetBelowTheThresholdIsNotOverridden) {
  // The threshold lies between 0.04 and 0.06 cents. Below it the note counts as having no offset
  // of its own, so no reset button is drawn.
  for (const auto& [own, overridden] : {std::pair{0.04f, false}, std::pair{0.06f, true}}) {
    Rig rig(320, Part::Notes);
    rig.add_note(1).manual_cents = own;
    rig.state.selection = {1};
    rig.run();
    EXPECT_EQ(rig.widget(T("note.reset_inherit")) != nullptr, overridden) << own << ": " << rig.labels();
  }
}

TEST(NoteInspector, PitchFaderAndCentsButtonsQueueTheNotesOwnOffset) {
  Rig rig(320, Part::Notes);
  me::ContourNote& n = rig.add_note(7);
  n.fine_cents = 30.0f;
  rig.state.selection = {7};
  rig.run();
  const ui_core::WidgetRecord* pitch = slider(rig, T("note.manual_pitch"));
  ASSERT_NE(pitch, nullptr) << rig.labels();
  // The fader shows the fine offset too: 30 cents are 0.30 semitones.
  EXPECT_EQ(pitch->value, "+0.30 st");
  const ui_core::Vec2 from = pitch->rect.center();
  rig.h.press(from);
  rig.run();
  // The pointer goes 40 points past the fader's right edge, so the value has to stop at the top of
  // the range.
  rig.h.move_to({pitch->rect.max.x + 40.0f, from.y});
  rig.run();
  const auto* set = rig.first<merrow::AppAction::SetNotePitchOffset>();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->key, 7U);
  // The top of the fader is 12 semitones, or 1200 cents, for the total shown. The note already has
  // 30 fine cents, so its own offset becomes 1200 - 30 = 1170.
  EXPECT_FLOAT_EQ(set->value, 1170.0f);
  EXPECT_TRUE(set->continuing);
  rig.h.release({pitch->rect.max.x + 40.0f, from.y});
  rig.run();
  // Only the last action is checked, because a set may still come before the end of the gesture in
  // the release frame.
  EXPECT_EQ(rig.tags().back(), merrow::AppAction::EndEditGesture::tag);

  // One semitone up from 3550 would be 3650, beyond the limit, so the button sends 3600.
  rig.contour.notes[0].manual_cents = 3550.0f;
  rig.h.advance(1.0);
  rig.run();
  rig.click("+1st");
  const auto* nudge = rig.first<merrow::AppAction::SetNotePitchOffset>();
  ASSERT_NE(nudge, nullptr) << rig.labels();
  EXPECT_FLOAT_EQ(nudge->value, 3600.0f);
  // A button press is a complete edit, so it is not marked as continuing and needs no closing
  // action.
  EXPECT_FALSE(nudge->continuing);
}

TEST(NoteInspector, SeveralNotesAverageTheNotesFoundAndCountTheSelection) {
  Rig rig(320, Part::Notes);
  rig.add_note(1).gain_db = 2.0f;
  rig.add_note(2).gain_db = 4.0f;
  rig.add_note(3).gain_db = 20.0f;  // not selected
  // Id 9 is selected but has no note in the contour. The header still counts three, while the gain
  // shown is the average of the two notes found: (2 + 4) / 2 = 3.
  rig.state.selection = {1, 2, 9};
  rig.run();
  EXPECT_NE(rig.widget("3 notes selected"), nullptr) << rig.labels();
  const ui_core::WidgetRecord* gain = slider(rig, T("note.gain"));
  ASSERT_NE(gain, nullptr) << rig.labels();
  EXPECT_EQ(gain->value, "+3.0 dB");
  // The pitch fader is offered for a single note only; several notes are moved with the buttons.
  EXPECT_EQ(slider(rig, T("note.manual_pitch")), nullptr);

  rig.h.advance(1.0);
  rig.click("+10\u00A2");
  const auto* nudge = rig.first<merrow::AppAction::NudgeNotesPitch>();
  ASSERT_NE(nudge, nullptr) << rig.labels();
  // The nudge takes the whole selection, including the id that was not found.
  EXPECT_EQ(nudge->keys, (merrow::NoteKeys{1, 2, 9}));
  EXPECT_FLOAT_EQ(nudge->cents, 10.0f);
}

TEST(NoteInspector, WithNoSelectedNoteFoundOnlyTheHeaderIsDrawn) {
  Rig rig(320, Part::Notes);
  rig.add_note(1);
  rig.state.selection = {5, 6};
  rig.run();
  ASSERT_EQ(rig.h.last().widgets.size(), 1U) << rig.labels();
  EXPECT_EQ(rig.h.last().widgets[0].label, "2 notes selected");
  // Clicks down the column every 10 points to show that no control reacts even where nothing is
  // drawn. The clock moves on each time so the clicks stay separate.
  for (float y = 0.0f; y < 200.0f; y += 10.0f) {
    rig.h.click_at({150.0f, y});
    rig.run();
    EXPECT_TRUE(rig.actions.empty()) << y;
    rig.h.advance(1.0);
  }
}

TEST(NoteInspector, ADoubleClickQueuesOnlyTheReset) {
  Rig rig(320, Part::Notes);
  rig.add_note(4).gain_db = 3.0f;
  rig.state.selection = {4};
  rig.run();
  const ui_core::WidgetRecord* gain = slider(rig, T("note.gain"));
  ASSERT_NE(gain, nullptr);
  const ui_core::Vec2 at{gain->rect.min.x + 30.0f, gain->rect.center().y};
  rig.h.click_at(at);
  rig.run();
  // No time passes between the two clicks at the same place, so the second one makes a double
  // click.
  rig.h.click_at(at);
  rig.run();
  // This is the list of the second click's frame: the reset must stand alone there, because a set
  // queued after it would bring a value back.
  ASSERT_EQ(rig.tags(), std::vector<std::uint8_t>{merrow::AppAction::ResetNoteSetting::tag});
  const auto* reset = rig.first<merrow::AppAction::ResetNoteSetting>();
  EXPECT_EQ(reset->keys, merrow::NoteKeys{4});
  // Settings are named by number in this action, and gain is 1.
  EXPECT_EQ(reset->setting, 1);
}

TEST(NoteInspector, AShiftDragMovesAQuarterAsFar) {
  // Runs the same drag with or without Shift and returns the value of its last frame, or -1 if
  // that frame queued none.
  const auto moved = [](bool shift) {
    Rig rig(320, Part::Notes);
    rig.add_note(2);
    rig.state.selection = {2};
    rig.run();
    const ui_core::WidgetRecord* drift = slider(rig, T("knob.drift"));
    EXPECT_NE(drift, nullptr);
    const ui_core::Vec2 at = drift->rect.center();
    // The press is sent as an event of its own because Shift has to be part of it.
    rig.h.move_to(at).event(ui_core::PointerButtonEvent{at, ui_core::PointerButton::Primary, true,
                                                        ui_core::Modifiers{.shift = shift}});
    rig.run();
    rig.h.move_to(at + ui_core::Vec2{20.0f, 0.0f});
    rig.run();
    rig.h.move_to(at + ui_core::Vec2{60.0f, 0.0f});
    rig.run();
    const auto* set = rig.first<merrow::AppAction::SetNoteDrift>();
    return set != nullptr ? set->value : -1.0f;
  };
  const float plain = moved(false);
  const float fine = moved(true);
  // Plain follows the pointer from the press (the middle, 0.5); fine moves a quarter of the
  // pointer's travel from the value it started at (0).
  EXPECT_GT(plain, 0.5f);
  // If the plain drag ends at 0.7 it has travelled 0.2 from the middle, so the fine drag from 0
  // should end near 0.05.
  EXPECT_NEAR(fine, (plain - 0.5f) * 0.25f, 0.01f);
}

TEST(NoteInspector, AFaderEndsWhereTheButtonRoseEvenWithMotionInTheReleaseFrame) {
  // The last motion in its own frame, or batched with the release (as a loaded host does):
  // the final value is the same, plain and fine.
  const auto final_value = [](bool shift, bool batched) {
    Rig rig(320, Part::Notes);
    rig.add_note(2);
    rig.state.selection = {2};
    rig.run();
    const ui_core::WidgetRecord* drift = slider(rig, T("knob.drift"));
    EXPECT_NE(drift, nullptr);
    const ui_core::Vec2 at = drift->rect.center();
    const ui_core::Modifiers mods{.shift = shift};
    rig.h.move_to(at).event(ui_core::PointerButtonEvent{at, ui_core::PointerButton::Primary, true, mods});
    rig.run();
    rig.h.move_to(at + ui_core::Vec2{20.0f, 0.0f});
    rig.run();
    float value = -1.0f;
    // Keeps the latest value seen: a frame that queues no set leaves the one from the frame
    // before. That lets both ways of ending the drag be read alike.
    const auto take = [&] {
      if (const auto* set = rig.first<merrow::AppAction::SetNoteDrift>()) value = set->value;
    };
    take();
    rig.h.move_to(at + ui_core::Vec2{60.0f, 0.0f});
    // Without a frame here the motion stays waiting and is handled together with the release
    // below.
    if (!batched) {
      rig.run();
      take();
    }
    // The button rises where the pointer last moved, with the same modifiers, so a fine drag is
    // still fine when it ends.
    rig.h.event(ui_core::PointerButtonEvent{at + ui_core::Vec2{60.0f, 0.0f},
                                            ui_core::PointerButton::Primary, false, mods});
    rig.run();
    take();
    return value;
  };
  for (const bool shift : {false, true}) {
    SCOPED_TRACE(shift ? "fine" : "plain");
    EXPECT_FLOAT_EQ(final_value(shift, true), final_value(shift, false));
  }
}

TEST(NoteInspector, CentsButtonsWrapBelow252Points) {
  struct Case {
    float width;
    std::size_t per_row;
    float button;
  };
  // Button widths are whole points: three of 81 take 243 of the 251 points and six of 39 take 234
  // of the 252, with the rest left for the gaps.
  for (const Case c : {Case{251, 3, 81}, Case{252, 6, 39}}) {
    SCOPED_TRACE(c.width);
    const CentsButtonsLayout l = cents_buttons_layout(c.width);
    EXPECT_EQ(l.per_row, c.per_row);
    EXPECT_EQ(l.width, c.button);
    Rig rig(c.width, Part::Notes);
    rig.add_note(1);
    rig.state.selection = {1};
    rig.run();
    const ui_core::WidgetRecord* first = rig.widget("-1st");
    const ui_core::WidgetRecord* last = rig.widget("+1st");
    ASSERT_TRUE(first && last) << rig.labels();
    EXPECT_FLOAT_EQ(first->rect.width(), c.button);
    // The first and last of the six buttons share a row only when all six fit in one.
    EXPECT_EQ(first->rect.min.y == last->rect.min.y, c.per_row == 6);
  }
}

TEST(NoteInspector, ValueTextsUseAsciiSignsAndAPoint) {
  EXPECT_EQ(signed_value_text(1.5f, 2, " st"), "+1.50 st");
  EXPECT_EQ(signed_value_text(-3.0f, 1, " dB"), "-3.0 dB");
  EXPECT_EQ(percent_text(150.0f), "150%");
}

// ---- Section header ----

TEST(SectionHeader, TheLineNeedsMoreThan16PointsAndStarts6AfterTheRoom) {
  // The line starts 6 points after the label and runs to the edge, so 17 points of room leave 17 -
  // 6 = 11. With exactly 16 no line is drawn.
  for (const auto& [room, line] : {std::pair{16.0f, 0.0f}, std::pair{17.0f, 11.0f}}) {
    SCOPED_TRACE(room);
    ui_harness::Harness h;
    const velt_kit::Theme dark = velt_kit::theme_dark_defaults();
    std::vector<ui_core::Rect> lines;
    h.frame([&](ui_core::Context& ctx) {
      velt_kit::install_theme(dark, ctx);
      // The label is measured first and the region made that wide plus the room under test. The
      // font size has to be the header's own, or the room would be off.
      const float label = velt_kit::layout_single_line(ctx, "Note", ui_core::FontId{10.5f})->size.x;
      ui_core::Region root(ctx, ui_core::Id::global("header-rig"), ui_core::Rect{{0, 0}, {label + room, 100}});
      // Spacing is set to zero so that it takes nothing from the measured room.
      root.set_spacing({0.0f, 0.0f});
      section_header(root, "Note");
    });
    for (const auto& s : h.last().shapes)
      if (s.kind == ui_core::ShapeKind::line) {
        EXPECT_EQ(s.color, dark.border.multiplied(0.75f));
        lines.push_back(s.rect);
      }
    if (line == 0.0f) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1U);
      EXPECT_NEAR(lines[0].width(), line, 1.01f);  // the bounds take the stroke's half width each side
    }
  }
}

// ---- Readout ----

// The readout names the note where the canvas draws it (its corrected pitch, not the detected
// one) and spells it from the key.
TEST(NoteReadout, NamesTheDrawnPitchSpelledFromTheKey) {
  const struct {
    const char* what;
    std::optional<harmony_core::Scale> scale;
    std::optional<me::ContourKeyCandidate> detected;
    const char* name;
  } cases[] = {
      {"no key: the mixed names", std::nullopt, std::nullopt, "B\u266d4 +3\u00A2"},
      {"E major spells sharps", harmony_core::Scale::of(harmony_core::PitchClass::E, harmony_core::ScaleKind::Major),
       std::nullopt, "A\u266f4 +3\u00A2"},
      {"D minor (F major) spells flats",
       harmony_core::Scale::of(harmony_core::PitchClass::D, harmony_core::ScaleKind::Minor), std::nullopt,
       "B\u266d4 +3\u00A2"},
      {"a chromatic lock leaves it to the detected key: B minor is D major, sharps",
       harmony_core::Scale::of(harmony_core::PitchClass::C, harmony_core::ScaleKind::Chromatic),
       me::ContourKeyCandidate{11, harmony_core::KeyMode::Minor, 1.0f}, "A\u266f4 +3\u00A2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(320.0f, Part::Notes);
    me::ContourNote& n = rig.add_note(1, 69.9f);
    // 70.03 is pitch 70, B flat or A sharp, and 3 cents. The detected 69.9 would read 10 cents
    // below the same note, so "+3" can only come from the corrected pitch.
    n.target_pitch = 70.03f;
    // Rules are stored only for the cases that have a scale, so the first case leaves the project
    // without a key.
    if (c.scale) {
      harmony_core::TargetRules rules;
      rules.scale = *c.scale;
      rig.project->tuning.rules = rules;
    }
    // The detected key is set in every case, empty or not; it decides the spelling in the last
    // one, where the chromatic scale favors neither sharps nor flats.
    rig.contour.key.best = c.detected;
    rig.state.selection = {1};
    rig.run();
    bool found = false;
    for (const auto& t : rig.h.last().texts) found = found || t.text == c.name;
    EXPECT_TRUE(found) << c.name;
  }
}

}  // namespace
}  // namespace merrow_views::inspector_test
