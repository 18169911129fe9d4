/*
 * Drives the app's modal dialogs through a headless UI harness and checks what they draw, what
 * they write to the view state and which actions they queue. A test sets flags on a rig, lets the
 * dialogs settle, then clicks by label and reads the last frame's record. Queued actions are
 * inspected but not executed here, so state that an action would change stays as the test left it.
 * The last tests need no dialog: they check how project settings become clamped knob values, that
 * the dialog texts exist in each language, and how preset names are trimmed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "merrow-views/shell/app_texts.hpp"
#include "merrow-views/shell/correction_knobs.hpp"
#include "merrow-views/shell/modal_bodies.hpp"
#include "merrow-views/shell/modal_host.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace merrow_views {
namespace {

// The modal host over a fixed project, one frame at a time, with the frame's actions kept.
struct ModalRig {
  ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
  ViewState state = merrow::workspace_defaults();
  ViewContext view;
  std::shared_ptr<merrow_engine::Project> project = std::make_shared<merrow_engine::Project>();
  // Holds the actions of the latest run() alone, because each run clears it first. Check it
  // straight after the click of interest: a settle() in between would drop what was queued.
  std::vector<merrow::AppAction> actions;
  bool shortcuts_drawn_after_about = false;
  // The first pass of each frame asks for a second one, as a layout change does: the frame's
  // record is then the second pass's.
  bool two_passes = false;

  // The view and the rig share one project object, so a test may change rig.project's fields after
  // construction and the dialogs read the new values in the next frame.
  ModalRig() {
    h.set_screen({{0, 0}, {720, 560}});
    project->name = "Lead Take";
    view.project.project = project;
  }
  void run() {
    // Cleared once per frame, not once per pass: with two_passes on, a dialog that queued its
    // action in both passes would leave two entries here.
    actions.clear();
    h.frame([&](ui_core::Context& ctx) {
      velt_kit::install_theme(velt_kit::theme_dark_defaults(), ctx);
      // The language is read from the state before the dialogs draw, so one picked while drawing
      // takes effect from the next pass or frame.
      velt_kit::store_active_language(ctx, velt_kit::language_from_byte(state.language));
      show_app_modals(ctx, view, state, actions);
      // Asks again on pass 0 only; asking on each pass would discard the second pass too, whose
      // record the tests want to read.
      if (two_passes && ctx.pass_index() == 0) (void)ctx.request_discard("a second pass");
    });
  }
  // Runs two frames with the harness clock moved on between them, so that a dialog or list just
  // opened has time to reach its resting place before its position is used. Only the second
  // frame's record and actions are left afterwards.
  void settle() {
    run();
    h.advance(0.5);
    run();
  }
  // The widest widget with the label (a dialog's corner button may share it).
  const ui_core::WidgetRecord* widget(std::string_view label) const {
    // Stays null when no widget has the label. The result points into the last frame's record, so
    // look the widget up again after running another frame.
    const ui_core::WidgetRecord* best = nullptr;
    for (const auto& w : h.last().widgets)
      if (w.label == label && (best == nullptr || w.rect.width() > best->rect.width())) best = &w;
    return best;
  }
  // The frame's widget labels, for failure messages.
  std::string labels() const {
    std::string out;
    for (const auto& w : h.last().widgets) out += "[" + w.label + "] ";
    return out;
  }
  // Aims at where the widget was in the last record, then runs one frame to handle the click;
  // actions then holds what that click queued. The widget must already have been drawn. A missing
  // label fails fatally, but in a helper this returns from click() alone and the test carries on.
  void click(std::string_view label) {
    const ui_core::WidgetRecord* w = widget(label);
    ASSERT_NE(w, nullptr) << label << ": " << labels();
    h.click_at(w->rect.center());
    run();
  }
  // Tags in queue order, so comparing with an expected list checks the kinds, the count and the
  // order of the actions at once.
  std::vector<std::uint8_t> tags() const {
    std::vector<std::uint8_t> out;
    for (const auto& a : actions) out.push_back(a.tag());
    return out;
  }
};

TEST(ModalHost, AboutShortcutsButtonOpensShortcutsInTheSameFrame) {
  ModalRig rig;
  rig.state.about_open = true;
  rig.settle();
  ASSERT_NE(rig.widget("Shortcuts"), nullptr);
  rig.click("Shortcuts");
  EXPECT_FALSE(rig.state.about_open);
  EXPECT_TRUE(rig.state.shortcuts_open);
  // Drawn in that same frame: its search field and group chips are in the frame's record.
  EXPECT_NE(rig.widget("Filter shortcuts or keys…"), nullptr) << rig.labels();
  EXPECT_NE(rig.widget("Playback"), nullptr);
  EXPECT_TRUE(rig.actions.empty());
}

// "Save & Close" leaves the question up for the save (the executor closes it); the others
// take it off the rest of the frame at once. The App closes it when the frame's actions run: a
// later frame that still has it open (nothing ran) shows it again.
TEST(ModalHost, CloseConfirmationQueuesItsDecisionAndCloses) {
  // stays_open is what the clicked frame's second pass shows. It differs from the later frame,
  // where the question is up again for each button.
  const struct {
    const char* button;
    std::vector<std::uint8_t> tags;
    bool save_first;
    bool stays_open;
  } cases[] = {
      {"Save & Close", {merrow::AppAction::ResolveUnsaved::tag}, true, true},
      {"Discard Changes", {merrow::AppAction::ResolveUnsaved::tag}, false, false},
      {"Keep Editing", {merrow::AppAction::CancelPending::tag}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    ModalRig rig;
    rig.view.unsaved_open = true;
    rig.settle();
    ASSERT_NE(rig.widget(c.button), nullptr) << rig.labels();
    // Switched on only after settling, so the clicked frame is drawn twice: the first pass handles
    // the click and the record shows what the second pass made of it. The tag check below then
    // also proves that the decision was queued once, not once per pass.
    rig.two_passes = true;
    rig.click(c.button);
    EXPECT_EQ(rig.widget(c.button) != nullptr, c.stays_open) << "in the frame's second pass: " << rig.labels();
    ASSERT_EQ(rig.tags(), c.tags);
    // Cancelling carries another payload type, on which std::get would throw, so save_first is
    // read for the resolving buttons only.
    if (c.tags[0] == merrow::AppAction::ResolveUnsaved::tag) {
      EXPECT_EQ(std::get<merrow::AppAction::ResolveUnsaved>(rig.actions[0].payload).save_first,
                c.save_first);
    }
    // No click this time. unsaved_open is still true because nothing ran the queued action, so the
    // question must return, and it must not queue the old decision again.
    rig.run();
    EXPECT_NE(rig.widget(c.button), nullptr) << "the next frame: " << rig.labels();
    EXPECT_TRUE(rig.actions.empty());
  }
}

// The question says what is happening: closing, or what is about to replace the project, in
// the interface language; only closing saves with "Save & Close".
TEST(ModalHost, TheUnsavedQuestionNamesWhatWaitsBehindIt) {
  using Kind = merrow::PendingFileAction::Kind;
  const struct {
    // Empty means no file action waits; the question then reads the same as for Quit.
    std::optional<Kind> waiting;
    velt_kit::Language language;
    const char* title;
    const char* save;
  } cases[] = {
      {std::nullopt, velt_kit::Language::en, "Save changes before closing Merrow?", "Save & Close"},
      {Kind::Quit, velt_kit::Language::en, "Save changes before closing Merrow?", "Save & Close"},
      {Kind::OpenAudio, velt_kit::Language::en, "Save changes before opening another take?", "Save & Continue"},
      {Kind::OpenProject, velt_kit::Language::en, "Save changes before opening another project?", "Save & Continue"},
      {Kind::LoadDemo, velt_kit::Language::en, "Save changes before opening the demo?", "Save & Continue"},
      {Kind::Record, velt_kit::Language::en, "Save changes before recording a new take?", "Save & Continue"},
      {Kind::OpenAudio, velt_kit::Language::de, "\u00C4nderungen vor dem \u00D6ffnen einer anderen Aufnahme speichern?",
       "Speichern & fortfahren"},
      {Kind::OpenProject, velt_kit::Language::ja, "\u5225\u306E\u30D7\u30ED\u30B8\u30A7\u30AF\u30C8\u3092\u958B\u304F\u524D\u306B\u5909\u66F4\u3092\u4FDD\u5B58\u3057\u307E\u3059\u304B\uFF1F",
       "\u4FDD\u5B58\u3057\u3066\u7D9A\u884C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ModalRig rig;
    rig.state.language = static_cast<std::uint8_t>(c.language);
    rig.view.unsaved_for = c.waiting;
    rig.view.unsaved_open = true;
    rig.settle();
    // The title is looked for in the painted texts, one per line. It holds no newline, so a match
    // has to lie within a single text and cannot be pieced together from two neighbours.
    std::string painted;
    for (const auto& t : rig.h.last().texts) painted += t.text + "\n";
    EXPECT_NE(painted.find(c.title), std::string::npos) << painted;
    EXPECT_NE(rig.widget(c.save), nullptr) << rig.labels();
  }
}

// The dialog offers what to export and opens on the full mix (what playback plays); the scope
// picked is the one the export runs with, and it stays picked while the dialog is open.
TEST(ModalHost, ExportModalOffersTheThreeScopesOpensOnTheFullMixAndClosesOnlyWhenReady) {
  ModalRig rig;
  rig.state.export_open = true;
  rig.view.status = merrow::AppStatus::Rendering;
  rig.settle();
  EXPECT_EQ(rig.state.export_scope, 0);
  ASSERT_NE(rig.widget("Full mix"), nullptr) << rig.labels();
  const ui_core::WidgetRecord* busy = rig.widget("Export Audio…");
  ASSERT_NE(busy, nullptr);
  EXPECT_FALSE(busy->enabled);
  // Clicking the greyed button must neither close the dialog nor queue an export.
  rig.click("Export Audio…");
  EXPECT_TRUE(rig.state.export_open);
  EXPECT_TRUE(rig.actions.empty());

  const struct {
    const char* label;
    std::uint8_t scope;
  } picks[] = {{"Lead vocal only", 1}, {"Stems (lead and each voice)", 2}, {"Full mix", 0}};
  std::string_view shown = "Full mix";
  // Each pick differs from the label on show: full mix to lead, lead to stems, stems to full mix.
  // The closed select carries the current label, so shown is what to click to open the list, and
  // the picked label then names a row rather than the select.
  for (const auto& pick : picks) {
    SCOPED_TRACE(pick.label);
    rig.click(std::string(shown));  // opens the list
    rig.settle();
    rig.click(pick.label);
    EXPECT_EQ(rig.state.export_scope, pick.scope) << rig.labels();
    rig.settle();
    // Checked again after two more frames, to catch a dialog that resets the scope whenever it
    // draws.
    EXPECT_EQ(rig.state.export_scope, pick.scope);
    EXPECT_NE(rig.widget(pick.label), nullptr) << rig.labels();
    shown = pick.label;
  }

  rig.click("Full mix");
  rig.settle();
  // Leaves scope 1 rather than the opening 0, so the final check can tell a kept choice from a
  // reset one.
  rig.click("Lead vocal only");
  rig.view.status = merrow::AppStatus::Ready;
  rig.settle();
  rig.click("Export Audio…");
  EXPECT_FALSE(rig.state.export_open);
  EXPECT_EQ(rig.state.export_scope, 1);
  EXPECT_EQ(rig.tags(), std::vector<std::uint8_t>{merrow::AppAction::ExportAudio::tag});
}

// A stored rate that the list lacks falls back to index 0 for display, without being overwritten:
// 22050 shows as 44.1 kHz, yet the state still holds 22050 after further frames.
TEST(ModalHost, UnlistedSampleRateShowsTheFirstRateAndStays) {
  ModalRig rig;
  rig.state.export_open = true;
  rig.state.export_sample_rate = 22050;
  rig.settle();
  EXPECT_NE(rig.widget("44.1 kHz"), nullptr);
  EXPECT_EQ(rig.widget("48.0 kHz"), nullptr);
  rig.run();
  EXPECT_EQ(rig.state.export_sample_rate, 22050U);
  EXPECT_EQ(export_choice_index(kExportRates, 22050), 0U);
  EXPECT_EQ(export_choice_index(kExportRates, 96000), 2U);
  // The stored value is not the list position: encoding 4 sits at index 3.
  EXPECT_EQ(export_choice_index(kExportEncodings, 4), 3U);
}

TEST(ModalHost, PickingFloatTurnsDitherOffAndGreysIt) {
  ModalRig rig;
  rig.state.export_open = true;
  rig.state.dither = true;
  rig.settle();
  const ui_core::WidgetRecord* dither = rig.widget("Dither (TPDF)");
  ASSERT_NE(dither, nullptr);
  EXPECT_TRUE(dither->enabled);
  rig.click("WAV 24-bit PCM");  // opens the list
  rig.settle();
  rig.click("WAV 32-bit Float");
  EXPECT_EQ(rig.state.export_encoding, 2) << rig.labels();
  EXPECT_FALSE(rig.state.dither);
  rig.settle();
  // Looked up anew, since the earlier pointer belongs to the record of an earlier frame.
  dither = rig.widget("Dither (TPDF)");
  ASSERT_NE(dither, nullptr);
  EXPECT_FALSE(dither->enabled);
  // The greyed box must ignore the click; otherwise dither would come back on for float.
  rig.click("Dither (TPDF)");
  EXPECT_FALSE(rig.state.dither);
  // Back to 24-bit: dither stays off until switched on.
  rig.click("WAV 32-bit Float");
  rig.settle();
  rig.click("WAV 24-bit PCM");
  EXPECT_EQ(rig.state.export_encoding, 1);
  EXPECT_FALSE(rig.state.dither);
  // Speaks for the last click's frame only, as run() empties the list each time.
  EXPECT_TRUE(rig.actions.empty());
}

// The export dialog's captions are label cells: one column as wide as the longest caption and
// 10 more, from 96 to 170 points, 24 high, each caption centred in its cell on the middle of
// the select beside it, in the muted colour.
TEST(ExportDialog, CaptionsAreLabelCellsCentredBesideTheirSelects) {
  for (const auto language : {velt_kit::Language::en, velt_kit::Language::es, velt_kit::Language::ja}) {
    SCOPED_TRACE(static_cast<int>(language));
    ModalRig rig;
    rig.state.language = static_cast<std::uint8_t>(language);
    rig.state.export_open = true;
    rig.settle();
    const velt_kit::Catalog texts = merrow::app_catalog(language);
    std::vector<ui_core::Rect> cells;
    for (const char* key : {"export.scope", "export.format", "export.rate"}) {
      const std::string_view caption = velt_kit::catalog_text(texts, key);
      const ui_core::WidgetRecord* cell = rig.widget(caption);
      ASSERT_NE(cell, nullptr) << caption << ": " << rig.labels();
      EXPECT_EQ(cell->role, ui_core::Role::label);
      EXPECT_EQ(cell->rect.height(), kExportCaptionHeight);
      EXPECT_GE(cell->rect.width(), kExportCaptionMinWidth);
      const ui_core::TextRecord* text = nullptr;
      // Needs the whole caption to match. One painted in shortened form is not found, which the
      // check below reports as cut.
      for (const auto& t : rig.h.last().texts)
        if (t.text == caption) text = &t;
      ASSERT_NE(text, nullptr) << caption << " is cut";
      EXPECT_NEAR(text->rect.center().x, cell->rect.center().x, 0.5f);
      EXPECT_NEAR(text->rect.center().y, cell->rect.center().y, 0.5f);
      EXPECT_EQ(text->color, velt_kit::theme_dark_defaults().text_muted);
      cells.push_back(cell->rect);
    }
    // One column, each cell on its select's middle.
    for (const ui_core::Rect& c : cells) {
      EXPECT_EQ(c.min.x, cells[0].min.x);
      EXPECT_EQ(c.width(), cells[0].width());
    }
    for (const char* field : {"Full mix", "WAV 24-bit PCM", "44.1 kHz"}) {
      // Only the scope select's text is translated, and it is the one entry that starts with F.
      // The format and rate labels are looked up as written in all three languages.
      const std::string_view shown =
          field[0] == 'F' ? velt_kit::catalog_text(texts, "export.scope_full") : std::string_view(field);
      const ui_core::WidgetRecord* select = rig.widget(shown);
      ASSERT_NE(select, nullptr) << shown << ": " << rig.labels();
      // Picks the first caption cell whose height range overlaps the select's, then compares the
      // middles. Pairing by position keeps the check independent of the order of the fields.
      const auto beside = std::find_if(cells.begin(), cells.end(), [&](const ui_core::Rect& c) {
        return c.max.y > select->rect.min.y && c.min.y < select->rect.max.y;
      });
      ASSERT_NE(beside, cells.end()) << shown;
      EXPECT_NEAR(beside->center().y, select->rect.center().y, 0.5f) << shown;
    }
  }

  // Measures the column width directly, in a bare harness with no dialog. "Format" is in both
  // two-caption lists, so the wider result for the second comes from its other caption; the single
  // long caption must stop at the maximum.
  ui_harness::Harness h;
  float widths[3] = {};
  h.frame([&](ui_core::Context& ctx) {
    const std::string long_caption = "Sample rate of every exported file";
    const std::string longest_caption = long_caption + ", and once more " + long_caption;
    const std::array<std::string_view, 2> short_captions{"Format", "Rate"};
    const std::array<std::string_view, 2> longer{"Format", "Abtastrate der Datei"};
    const std::array<std::string_view, 1> longest{longest_caption};
    widths[0] = export_caption_width(ctx, short_captions);
    widths[1] = export_caption_width(ctx, longer);
    widths[2] = export_caption_width(ctx, longest);
  });
  EXPECT_EQ(widths[0], kExportCaptionMinWidth);
  EXPECT_GT(widths[1], kExportCaptionMinWidth);
  EXPECT_LT(widths[1], kExportCaptionMaxWidth);
  EXPECT_EQ(widths[2], kExportCaptionMaxWidth);
}

// The open format list paints over the sample-rate field and the buttons below it: every
// text under the list's rows paints before the rows.
TEST(ModalHost, TheExportFormatListPaintsOverTheDialogsOtherControls) {
  ModalRig rig;
  rig.state.export_open = true;
  rig.settle();
  rig.click("WAV 24-bit PCM");
  rig.settle();
  // Starts inside out, so the first row's rectangle replaces it whole: min(1e9, x) and max(-1e9,
  // x) both give x. The loop then grows it to enclose the named rows. "WAV 24-bit PCM" is not
  // among them because the field itself shows that label too, and widget() might return the field.
  ui_core::Rect rows{{1e9f, 1e9f}, {-1e9f, -1e9f}};
  for (const char* row : {"WAV 16-bit PCM", "WAV 32-bit Float", "FLAC 16-bit Lossless", "FLAC 24-bit Lossless"}) {
    const ui_core::WidgetRecord* w = rig.widget(row);
    ASSERT_NE(w, nullptr) << row << ": " << rig.labels();
    rows = ui_core::Rect{{std::min(rows.min.x, w->rect.min.x), std::min(rows.min.y, w->rect.min.y)},
                         {std::max(rows.max.x, w->rect.max.x), std::max(rows.max.y, w->rect.max.y)}};
  }
  const auto& texts = rig.h.last().texts;
  // The index in texts is the paint order. The size stands for "not found", which the assertion
  // after the loop catches.
  std::size_t first_row = texts.size();
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (texts[i].text == "WAV 16-bit PCM") first_row = std::min(first_row, i);
  ASSERT_LT(first_row, texts.size());
  std::size_t under = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto& t = texts[i];
    // Leaves out the rows' own texts and also the format field's, which starts with "WAV " as
    // well.
    const bool row_text = t.text.starts_with("WAV ") || t.text.starts_with("FLAC ");
    // Strict comparisons: a text that merely touches the list's edge does not count as covered.
    const bool overlaps = t.rect.max.x > rows.min.x && t.rect.min.x < rows.max.x && t.rect.max.y > rows.min.y &&
                          t.rect.min.y < rows.max.y;
    if (row_text || !overlaps) continue;
    ++under;
    EXPECT_LT(i, first_row) << "\"" << t.text << "\" paints over the list";
  }
  // Without this the loop would pass on a layout where the list covers nothing.
  EXPECT_GT(under, 0U) << "the list covers the dialog's later controls in this layout";
}

TEST(ModalHost, SettingsButtonsStoreAndQueueTheirValues) {
  ModalRig rig;
  rig.state.settings_open = true;
  // Starts on the other engine, so that clicking "Classic" is a real change.
  rig.project->render.engine = merrow_engine::RenderEngine::Natural;
  rig.settle();
  rig.click("Dark");  // already dark: queued again
  ASSERT_EQ(rig.tags(), std::vector<std::uint8_t>{merrow::AppAction::SetAppearance::tag});
  EXPECT_EQ(std::get<merrow::AppAction::SetAppearance>(rig.actions[0].payload).appearance, 2);
  rig.click("Light");
  // Appearance, accent and language are stored in the state at once and queued as well; the render
  // engine below belongs to the project, so the test expects just the action.
  EXPECT_EQ(rig.state.appearance, 1);
  EXPECT_EQ(std::get<merrow::AppAction::SetAppearance>(rig.actions[0].payload).appearance, 1);
  rig.click("Teal");
  EXPECT_EQ(rig.state.accent, 1);
  ASSERT_EQ(rig.tags(), std::vector<std::uint8_t>{merrow::AppAction::SetAccent::tag});
  rig.click("Classic");  // the project's setting: only queued
  ASSERT_EQ(rig.tags(), std::vector<std::uint8_t>{merrow::AppAction::SetRenderEngine::tag});
  EXPECT_EQ(std::get<merrow::AppAction::SetRenderEngine>(rig.actions[0].payload).engine, 1);
  // The language select shows the current language; clicking it opens the list.
  rig.click("English");
  rig.settle();
  rig.click("Deutsch");
  EXPECT_EQ(rig.state.language, 5);
  ASSERT_EQ(rig.tags(), std::vector<std::uint8_t>{merrow::AppAction::SetLanguage::tag});
  EXPECT_EQ(std::get<merrow::AppAction::SetLanguage>(rig.actions[0].payload).language, 5U);
  rig.settle();
  EXPECT_NE(rig.widget("Dunkel"), nullptr);  // the next frame speaks German
}

TEST(ModalHost, SavePresetTrimsTheNameAndSavesTheProjectsClampedKnobs) {
  ModalRig rig;
  rig.state.save_preset_open = true;
  // Spaces alone count as no name: Save is greyed, and Enter must not get round that.
  rig.state.preset_name_input = "   ";
  // Both values lie beyond their knob's range. The saved preset gets 250 for 300 and 30 for 40.
  rig.project->correction.retune_ms = 300.0f;
  rig.project->correction.flex_cents = 40.0f;
  rig.settle();
  const ui_core::WidgetRecord* save = rig.widget("Save");
  ASSERT_NE(save, nullptr);
  EXPECT_FALSE(save->enabled);
  rig.h.key_tap(ui_core::Key::Enter);
  rig.run();
  EXPECT_TRUE(rig.actions.empty());

  rig.state.preset_name_input = "  a b  ";
  // Draws the dialog once with the new name, so that Save is enabled before it is clicked.
  rig.run();
  rig.click("Save");
  EXPECT_FALSE(rig.state.save_preset_open);
  // Trimming applies to the queued name only. The typed text keeps its outer spaces, and the space
  // inside "a b" survives in both.
  EXPECT_EQ(rig.state.preset_name_input, "  a b  ");
  ASSERT_EQ(rig.tags(), std::vector<std::uint8_t>{merrow::AppAction::SaveCustomPreset::tag});
  const auto& saved = std::get<merrow::AppAction::SaveCustomPreset>(rig.actions[0].payload);
  EXPECT_EQ(saved.name, "a b");
  EXPECT_EQ(saved.values[kKnobRetune], 250.0f);
  EXPECT_EQ(saved.values[kKnobFlex], 30.0f);
}

TEST(ModalHost, EnterInTheNameFieldSaves) {
  ModalRig rig;
  rig.state.save_preset_open = true;
  rig.settle();
  // Found by role, as the text field is looked for without knowing its label.
  const ui_core::WidgetRecord* field = nullptr;
  for (const auto& w : rig.h.last().widgets)
    if (w.role == ui_core::Role::text_edit) field = &w;
  ASSERT_NE(field, nullptr);
  // The click, the typing and Enter each get a frame of their own, so the name has reached the
  // state before Enter saves it.
  rig.h.click_at(field->rect.center());
  rig.run();
  rig.h.text("Warm");
  rig.run();
  EXPECT_EQ(rig.state.preset_name_input, "Warm");
  rig.h.key_tap(ui_core::Key::Enter);
  rig.run();
  ASSERT_EQ(rig.tags(), std::vector<std::uint8_t>{merrow::AppAction::SaveCustomPreset::tag});
  EXPECT_EQ(std::get<merrow::AppAction::SaveCustomPreset>(rig.actions[0].payload).name, "Warm");
  EXPECT_FALSE(rig.state.save_preset_open);
}

TEST(ModalHost, EscapeDismissesOnlyTheTopMostDialog) {
  {
    ModalRig rig;
    rig.state.settings_open = true;
    rig.state.export_open = true;  // drawn after settings: on top
    rig.settle();
    // One tap must close one dialog. If both handled the same key press, the settings would vanish
    // along with the export dialog.
    rig.h.key_tap(ui_core::Key::Escape);
    rig.run();
    EXPECT_FALSE(rig.state.export_open);
    EXPECT_TRUE(rig.state.settings_open);
  }
  {
    // The settings modal lies over the close confirmation: Escape closes it and the
    // confirmation stays, undecided.
    ModalRig rig;
    rig.view.unsaved_open = true;
    rig.state.settings_open = true;
    rig.settle();
    rig.h.key_tap(ui_core::Key::Escape);
    rig.run();
    EXPECT_FALSE(rig.state.settings_open);
    EXPECT_NE(rig.widget("Keep Editing"), nullptr) << rig.labels();
    // An empty list shows that Escape did not also answer the question behind with a cancel.
    EXPECT_TRUE(rig.actions.empty());
  }
}

// Values outside a knob's range go to the nearest end: 1.5 becomes 1, -1 becomes 0, flex 150
// becomes 30 and vibrato 2.5 becomes 2. Those within it, 26 and 0.35, pass unchanged. NaN becomes
// 0; it has to be replaced, as NaN never equals itself and the comparison would fail.
TEST(CorrectionKnobs, ReadFromTheProjectClamped) {
  merrow_engine::Project p;
  p.correction.center = 1.5f;
  p.correction.retune_ms = 26.0f;
  p.correction.drift = -1.0f;
  p.correction.flex_cents = 150.0f;
  p.correction.vibrato_preserve = 2.5f;
  p.correction.humanize = std::nanf("");
  p.correction.leveling = 0.35f;
  p.formant = {3.0f, 0.5f, 2.0f};  // 3 − 0.5 × 2
  const CorrectionKnobs k = knobs_from_project(p);
  EXPECT_EQ(k, (CorrectionKnobs{1.0f, 26.0f, 0.0f, 30.0f, 2.0f, 0.0f, 0.35f, 2.0f}));

  // A result out of range is clamped, but an input out of range gives 0. So -12 − 1 × 24 = -36
  // ends at -12, while a shift of 13 gives 0 and not 12. A preserve of 1.5 gives 0 too, although 5
  // − 1.5 × 0 would be a valid 5.
  const struct {
    fx_core::FormantSettings formant;
    float knob;
  } formants[] = {
      {{12.0f, 0.0f, 0.0f}, 12.0f},
      {{-12.0f, 1.0f, 24.0f}, -12.0f},   // clamped
      {{5.0f, 1.5f, 0.0f}, 0.0f},        // preserve out of range
      {{13.0f, 0.0f, 0.0f}, 0.0f},       // shift out of range
      {{std::nanf(""), 1.0f, 0.0f}, 0.0f},
  };
  for (const auto& f : formants) {
    p.formant = f.formant;
    EXPECT_EQ(knobs_from_project(p)[kKnobFormant], f.knob) << f.formant.shift_semitones << " " << f.formant.preserve;
  }
}

TEST(ModalTexts, EveryKeyTheDialogsLookUpIsInAllTenLanguages) {
  // The dialogs' own keys, joined below by the titles and labels of the shortcut list, so a
  // shortcut added there is checked without touching this test.
  std::vector<std::string_view> keys(modal_text_keys().begin(), modal_text_keys().end());
  for (const auto& group : shortcut_groups()) {
    keys.push_back(group.title_key);
    for (const auto& e : group.entries) keys.push_back(e.label_key);
  }
  for (const auto language : velt_kit::kLanguages) {
    const velt_kit::Catalog c = merrow::app_catalog(language);
    for (const auto key : keys) {
      SCOPED_TRACE(key);
      // The base table must have the key whatever the language; for English that is enough.
      EXPECT_TRUE(velt_kit::find_catalog_entry(c.base, key).has_value());
      if (language == velt_kit::Language::en) continue;
      // The other languages need an entry in their own overlay. Finding the key in the base alone
      // would mean that the dialog falls short of a translation, so it does not count.
      bool found = false;
      for (const auto& overlay : c.overlays)
        if (overlay.language == static_cast<std::uint8_t>(language))
          found = velt_kit::find_catalog_entry(overlay.entries, key).has_value();
      EXPECT_TRUE(found) << velt_kit::language_code(language);
    }
  }
  // The ideographic space takes three bytes in UTF-8 and must go as a whole; a size of 1 leaves
  // just the x.
  EXPECT_TRUE(trimmed_preset_name("\u3000 x \t").size() == 1);
}

}  // namespace
}  // namespace merrow_views
