#include <gtest/gtest.h>

#include "ui-core/text_edit.hpp"
#include "ui-harness/harness.hpp"

namespace text_edit_test {

using namespace ui_core;

TEST(TextEditModel, TypingIsOneUndoStepAndEditsAreUndoneInOrder) {
  TextEditState s;
  std::string t;
  for (const char* c : {"h", "e", "l", "l", "o"}) edit_insert(s, t, c);
  edit_insert(s, t, " ");
  for (const char* c : {"w", "o"}) edit_insert(s, t, c);
  EXPECT_EQ(t, "hello wo");
  edit_delete(s, t, false, false);
  EXPECT_EQ(t, "hello w");
  ASSERT_TRUE(edit_undo(s, t));
  EXPECT_EQ(t, "hello wo");
  ASSERT_TRUE(edit_undo(s, t));
  EXPECT_EQ(t, "hello ");
  ASSERT_TRUE(edit_undo(s, t));
  EXPECT_EQ(t, "hello");
  ASSERT_TRUE(edit_undo(s, t));
  EXPECT_EQ(t, "");
  EXPECT_FALSE(edit_undo(s, t));
  ASSERT_TRUE(edit_redo(s, t));
  EXPECT_EQ(t, "hello");
  EXPECT_EQ(s.cursor, 5u);
  // A new edit drops what could be redone.
  edit_insert(s, t, "!");
  EXPECT_FALSE(edit_redo(s, t));
}

TEST(TextEditModel, AnAppendedStepUndoesTheCallersOwnChange) {
  TextEditState s;
  std::string t = "query";
  s.cursor = s.anchor = 2;
  edit_append_undo(s, t, static_cast<std::uint32_t>(t.size()));  // what clearing a search field does
  t.clear();
  s.cursor = s.anchor = 0;
  ASSERT_TRUE(edit_undo(s, t));
  EXPECT_EQ(t, "query");
  EXPECT_EQ(s.cursor, 5u);
  // Typing right after starts its own step rather than joining the appended one.
  edit_insert(s, t, "x");
  ASSERT_TRUE(edit_undo(s, t));
  EXPECT_EQ(t, "query");
}

TEST(TextEditModel, CursorAndDeletionMoveByScalarValuesAndWords) {
  TextEditState s;
  std::string t = "a直\xF0\x9D\x84\x9E b-cd";
  edit_move(s, t, EditMove::home, false, false);
  const std::uint32_t expected_right[] = {1, 4, 8, 9, 10};
  for (const std::uint32_t at : expected_right) {
    edit_move(s, t, EditMove::right, false, false);
    EXPECT_EQ(s.cursor, at);
  }
  edit_move(s, t, EditMove::end, false, false);
  edit_move(s, t, EditMove::left, true, false);
  EXPECT_EQ(s.cursor, 11u);  // before "cd"
  edit_delete(s, t, false, true);
  EXPECT_EQ(t, "a直\xF0\x9D\x84\x9E cd");
  edit_delete(s, t, false, false);
  edit_delete(s, t, false, false);
  EXPECT_EQ(t, "a直cd");  // the clef went whole
  // A cursor stored inside a UTF-8 sequence is pulled back to its start.
  s.cursor = s.anchor = 2;
  edit_clamp(s, t);
  EXPECT_EQ(s.cursor, 1u);
}

TEST(TextEditModel, SelectionIsReplacedAndPastedLinesBecomeOne) {
  TextEditState s;
  std::string t = "one two";
  edit_move(s, t, EditMove::end, false, false);
  edit_move(s, t, EditMove::left, true, true);
  EXPECT_EQ(edit_selected(s, t), "two");
  edit_insert(s, t, "2\n3\tx\x01", false);
  EXPECT_EQ(t, "one 2 3 x");
  ASSERT_TRUE(edit_undo(s, t));
  EXPECT_EQ(t, "one two");
  edit_select_all(s, t);
  edit_delete(s, t, true, false);
  EXPECT_EQ(t, "");
  edit_insert(s, t, "bad \xC3", false);
  EXPECT_EQ(t, "bad \xEF\xBF\xBD");
}

struct EditFixture {
  ui_harness::Harness h;
  std::string text;
  Response last;
  const Id id = Id::global("edit");
  const FrameOutput& frame() {
    return h.frame([&](Context& ctx) {
      Painter p(ctx, LayerId{}, ctx.screen_rect());
      last = text_edit(ctx, p, {{10, 10}, {300, 34}}, id, text);
    });
  }
  TextEditState state() { return h.context().memory().get<TextEditState>(id).value_or(TextEditState{}); }
};

TEST(TextEditWidget, TypesOnlyWhileFocusedAndCopiesThroughTheClipboard) {
  EditFixture f;
  f.h.text("ignored");
  f.frame();
  EXPECT_EQ(f.text, "");
  f.h.click_at({50, 20});
  f.frame();
  f.h.text("Hello ").text("world");
  f.frame();
  EXPECT_EQ(f.text, "Hello world");
  EXPECT_TRUE(f.last.changed);
  f.h.key_tap(Key::A, {.ctrl = true}).key_tap(Key::C, {.ctrl = true}).key_tap(Key::End).key_tap(Key::V, {.ctrl = true});
  f.frame();
  EXPECT_EQ(f.text, "Hello worldHello world");
  EXPECT_EQ(f.h.context().clipboard_text(), "Hello world");
  f.h.key_tap(Key::Z, {.ctrl = true});
  f.frame();
  EXPECT_EQ(f.text, "Hello world");
  // A shell's clipboard replaces the context's own.
  std::string system = "from the system";
  f.h.context().set_clipboard({[&] { return system; }, [&](std::string_view s) { system = s; }});
  f.h.key_tap(Key::A, {.ctrl = true}).key_tap(Key::X, {.ctrl = true});
  f.frame();
  EXPECT_EQ(f.text, "");
  EXPECT_EQ(system, "Hello world");
  const auto* w = f.h.widget(f.id);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->role, Role::text_edit);
}

TEST(TextEditWidget, PreeditShowsAtTheCursorAndOnlyTheCommitEntersTheText) {
  EditFixture f;
  f.h.click_at({50, 20});
  f.frame();
  f.h.text("ab");
  f.frame();
  f.h.event(ImeEvent{ImeEvent::Kind::Preedit, "zhi"}).key_tap(Key::Backspace);  // the IME's own key
  const auto& shown = f.frame();
  EXPECT_EQ(f.text, "ab");
  EXPECT_EQ(f.state().preedit, "zhi");
  bool drawn = false;
  for (const auto& t : shown.texts) drawn |= t.text == "zhi";
  EXPECT_TRUE(drawn);
  f.h.event(ImeEvent{ImeEvent::Kind::Commit, "直"});
  f.frame();
  EXPECT_EQ(f.text, "ab直");
  EXPECT_EQ(f.state().preedit, "");
  EXPECT_EQ(f.state().cursor, 5u);
  f.h.key_tap(Key::Backspace);
  f.frame();
  EXPECT_EQ(f.text, "ab");
}

TEST(TextEditWidget, ASecondPassDoesNotTypeAgain) {
  EditFixture f;
  f.h.click_at({50, 20});
  f.frame();
  f.h.text("ab").key_tap(Key::Z, {.ctrl = true}).text("c");
  bool undo_seen_later = false;
  int passes = 0;
  f.h.frame([&](Context& ctx) {
    ++passes;
    Painter p(ctx, LayerId{}, ctx.screen_rect());
    f.last = text_edit(ctx, p, {{10, 10}, {300, 34}}, f.id, f.text);
    undo_seen_later = ctx.consume_key(Key::Z, {.ctrl = true});  // the edit took it in both passes
    if (ctx.pass_index() == 0) ctx.request_discard("layout changed");
  });
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(f.text, "c");
  EXPECT_TRUE(f.last.changed);
  EXPECT_FALSE(undo_seen_later);
}

}  // namespace text_edit_test
