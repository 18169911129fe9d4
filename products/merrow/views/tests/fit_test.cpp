// Every view of the window at its smallest size (990 x 690), in each of the ten languages, on
// the real App with a sung take, a selected note and harmony voices: no text is cut by what
// clips it, whether the canvas, its expression lane, the inspector or a dialog draws it. A
// text that does not fit must wrap or elide (with its whole text on hover).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "merrow-app/executor.hpp"
#include "merrow-app/frame_events.hpp"
#include "merrow-views/shell/app_texts.hpp"
#include "shell_fixture.hpp"
#include "velt-kit/texts/language.hpp"

namespace merrow_views {
namespace {

constexpr ui_core::Rect kSmallest{{0, 0}, {990, 690}};

// Texts that show in part only: cut across by their clip (a row of a scroll area may leave
// the view top or bottom; nothing may be cut at its side or by the window's edge).
std::vector<std::string> cut_texts(const ui_core::FrameOutput& out,
                                   const ui_core::Rect& screen = kSmallest) {
  std::vector<std::string> cut;
  for (const ui_core::TextRecord& t : out.texts) {
    const ui_core::Rect clip{
        {std::max(t.clip.min.x, screen.min.x), std::max(t.clip.min.y, screen.min.y)},
        {std::min(t.clip.max.x, screen.max.x), std::min(t.clip.max.y, screen.max.y)}};
    const bool shows = t.rect.max.x > clip.min.x && t.rect.min.x < clip.max.x && t.rect.max.y > clip.min.y &&
                       t.rect.min.y < clip.max.y;
    if (!shows || t.text.find_first_not_of(' ') == std::string::npos) continue;
    const bool side = t.rect.min.x < clip.min.x - 0.5f || t.rect.max.x > clip.max.x + 0.5f;
    const bool window_edge = t.rect.min.y < screen.min.y - 0.5f || t.rect.max.y > screen.max.y + 0.5f;
    if (side || window_edge)
      cut.push_back(fmt::format("\"{}\" at ({:.0f},{:.0f})-({:.0f},{:.0f}) clipped to ({:.0f},{:.0f})-({:.0f},{:.0f})",
                                t.text, t.rect.min.x, t.rect.min.y, t.rect.max.x, t.rect.max.y, clip.min.x, clip.min.y,
                                clip.max.x, clip.max.y));
  }
  return cut;
}

struct View {
  const char* name;
  std::function<void(test_support::ShellFixture&)> open;
};

void click_label(test_support::ShellFixture& f, const std::string& label) {
  for (const auto& w : f.harness.last().widgets) {
    if (w.label == label) {
      f.harness.click_at(w.rect.center());
      f.run();
      return;
    }
  }
  ADD_FAILURE() << "no control labelled " << label;
}

// A menu of the bar, by its catalogue key.
View menu(const char* name, const char* key) {
  return {name, [key](test_support::ShellFixture& f) {
            click_label(f, std::string(merrow::app_text(static_cast<velt_kit::Language>(f.app->workspace.language), key)));
          }};
}

TEST(TextsFit, EveryViewAtTheSmallestWindowInEveryLanguage) {
  test_support::ShellFixture f(ui_core::ContextOptions{.capture_painted = true});
  f.draw_workspace();
  f.harness.set_screen(kSmallest);
  f.run();
  // The sung take, with a voice of every kind and its first note selected.
  const merrow::LoadedProject& imported = *merrow::test_support::imported_take().loaded;
  merrow::apply_job_event(
      *f.app,
      {merrow::JobEvent::Imported{.source = imported.source,
                                  .generation = f.app->jobs->generation(),
                                  .result = std::make_shared<merrow::LoadedProject>(imported)}});
  merrow::run_actions(*f.app, f.frame->services().executor, merrow::AppAction::AddHarmonyRecipe{3});
  ASSERT_TRUE(f.app->clip_contour.has_value());
  ASSERT_FALSE(f.app->clip_contour->notes.empty());
  f.app->workspace.selection = {f.app->clip_contour->notes.front().id};

  const std::vector<View> views = {
      {"workspace", [](test_support::ShellFixture&) {}},
      {"the expression lane",
       [](test_support::ShellFixture& s) { s.app->workspace.lane_shown = true; }},
      {"start screen", [](test_support::ShellFixture& s) { s.app->workspace.start_screen = true; }},
      {"an error notice",
       [](test_support::ShellFixture& s) {
         merrow::show_notice(*s.app, merrow::NoticeKind::Error,
                             "ZIP error while finishing the project bundle /home/singer/Projects/Starlight "
                             "Session/starlight-lead-vocal-final.merrow: No space left on device");
       }},
      {"the inspector scrolled to its end",
       [](test_support::ShellFixture& s) {
         s.harness.move_to({900, 400});
         for (int i = 0; i < 12; ++i) {
           s.harness.wheel({0, -400});
           s.run();
         }
       }},
      {"about", [](test_support::ShellFixture& s) { s.app->workspace.about_open = true; }},
      {"shortcuts", [](test_support::ShellFixture& s) { s.app->workspace.shortcuts_open = true; }},
      {"settings", [](test_support::ShellFixture& s) { s.app->workspace.settings_open = true; }},
      {"export", [](test_support::ShellFixture& s) { s.app->workspace.export_open = true; }},
      {"save preset",
       [](test_support::ShellFixture& s) { s.app->workspace.save_preset_open = true; }},
      {"unsaved changes",
       [](test_support::ShellFixture& s) {
         s.app->unsaved.ask({merrow::PendingFileAction::Kind::Quit, {}});
       }},
      {"unsaved changes before opening a project",
       [](test_support::ShellFixture& s) {
         s.app->unsaved.ask({merrow::PendingFileAction::Kind::OpenProject, "/songs/b.merrow"});
       }},
      {"unsaved changes before recording",
       [](test_support::ShellFixture& s) {
         s.app->unsaved.ask({merrow::PendingFileAction::Kind::Record, {}});
       }},
      menu("file menu", "menu.file"),
      menu("edit menu", "menu.edit"),
      menu("tune menu", "menu.tune"),
      menu("playback menu", "menu.playback"),
      menu("view menu", "menu.view"),
      menu("help menu", "menu.help"),
  };
  for (const velt_kit::Language language : velt_kit::kLanguages) {
    for (const View& v : views) {
      SCOPED_TRACE(fmt::format("{} in {}", v.name, velt_kit::language_code(language)));
      merrow::App& app = *f.app;
      app.workspace.language = static_cast<std::uint8_t>(language);
      app.workspace.start_screen = false;
      app.workspace.about_open = app.workspace.shortcuts_open = app.workspace.settings_open = false;
      app.workspace.export_open = app.workspace.save_preset_open = false;
      if (app.unsaved.stage() != merrow::UnsavedChanges::Stage::Idle) app.unsaved.keep();
      app.workspace.lane_shown = false;
      app.notice.reset();
      f.harness.context().close_open_popup();
      f.harness.move_to({5, 680});
      f.run();
      f.run();
      v.open(f);
      for (int i = 0; i < 3; ++i) f.run();
      for (const std::string& c : cut_texts(f.harness.last())) ADD_FAILURE() << c;
      // A notice shows its whole text, wrapped, never elided.
      if (app.notice) {
        bool whole = false;
        for (const auto& t : f.harness.last().texts) whole = whole || t.text == app.notice->text;
        EXPECT_TRUE(whole) << "the notice is not shown whole";
      }
    }
  }
  // The lane at a usual size too: its column is as wide as at the smallest.
  constexpr ui_core::Rect kUsual{{0, 0}, {1440, 900}};
  f.harness.set_screen(kUsual);
  for (const velt_kit::Language language : velt_kit::kLanguages) {
    SCOPED_TRACE(fmt::format("the expression lane at 1440 x 900 in {}", velt_kit::language_code(language)));
    f.app->workspace.language = static_cast<std::uint8_t>(language);
    f.app->workspace.lane_shown = true;
    for (int i = 0; i < 3; ++i) f.run();
    for (const std::string& c : cut_texts(f.harness.last(), kUsual)) ADD_FAILURE() << c;
  }
}

}  // namespace
}  // namespace merrow_views
