/*
 * Exercises single-line text editing at two levels. The model tests call the edit functions
 * directly on a TextEditState and a string, with cursor positions counted in UTF-8 bytes. The
 * widget tests go through EditFixture: input is queued on the harness, a frame then runs the field
 * over it, and the text, stored state and frame output are checked. Focus comes first in that
 * order, so a click and a frame precede the typing that is meant to land.
 */
#include <gtest/gtest.h>

#include "ui-core/text_edit.hpp"
#include "ui-harness/harness.hpp"

namespace text_edit_test {

// The calls leave four undo steps: "hello", the space, "wo" and the deletion. Single letters join
// the step before them, while the space starts its own and the next word another, so undoing walks
// back through "hello wo", "hello ", "hello" and the empty string.
TEST(TextEditModel, TypingIsOneUndoStepAndEditsAreUndoneInOrder) {
  ui_core::TextEditState s;
  std::string t;
  for (const char* c : {"h", "e", "l", "l", "o"}) ui_core::edit_insert(s, t, c);
  ui_core::edit_insert(s, t, " ");
  for (const char* c : {"w", "o"}) edit_insert(s, t, c);
  EXPECT_EQ(t, "hello wo");
  ui_core::edit_delete(s, t, false, false);
  EXPECT_EQ(t, "hello w");
  ASSERT_TRUE(ui_core::edit_undo(s, t));
  EXPECT_EQ(t, "hello wo");
  ASSERT_TRUE(ui_core::edit_undo(s, t));
  EXPECT_EQ(t, "hello ");
  ASSERT_TRUE(ui_core::edit_undo(s, t));
  EXPECT_EQ(t, "hello");
  ASSERT_TRUE(ui_core::edit_undo(s, t));
  EXPECT_EQ(t, "");
  EXPECT_FALSE(ui_core::edit_undo(s, t));
  ASSERT_TRUE(ui_core::edit_redo(s, t));
  EXPECT_EQ(t, "hello");
  EXPECT_EQ(s.cursor, 5u);
  // A new edit drops what could be redone.
  edit_insert(s, t, "!");
  EXPECT_FALSE(ui_core::edit_redo(s, t));
}

TEST(TextEditModel, AnAppendedStepUndoesTheCallersOwnChange) {
  ui_core::TextEditState s;
  std::string t = "query";
  s.cursor = s.anchor = 2;
  // The step must be recorded while the text still holds its old value, since the caller then
  // changes the string without the edit functions. The last argument is the cursor that undo
  // brings back: 5, the end of "query", not the 2 the state held.
  ui_core::edit_append_undo(s, t, static_cast<std::uint32_t>(t.size()));  // what clearing a search field does
  t.clear();
  s.cursor = s.anchor = 0;
  ASSERT_TRUE(ui_core::edit_undo(s, t));
  EXPECT_EQ(t, "query");
  EXPECT_EQ(s.cursor, 5u);
  // Typing right after starts its own step rather than joining the appended one.
  ui_core::edit_insert(s, t, "x");
  ASSERT_TRUE(ui_core::edit_undo(s, t));
  EXPECT_EQ(t, "query");
}

TEST(TextEditModel, CursorAndDeletionMoveByScalarValuesAndWords) {
  ui_core::TextEditState s;
  std::string t = "a直\xF0\x9D\x84\x9E b-cd";
  ui_core::edit_move(s, t, ui_core::EditMove::home, false, false);
  // Byte offsets after each character: "a" takes 1 byte, 直 3, the clef 4, then the space and "b" 1
  // each, giving 1, 4, 8, 9 and 10. A step of one byte would stop inside a sequence.
  const std::uint32_t expected_right[] = {1, 4, 8, 9, 10};
  for (const std::uint32_t at : expected_right) {
    edit_move(s, t, ui_core::EditMove::right, false, false);
    EXPECT_EQ(s.cursor, at);
  }
  edit_move(s, t, ui_core::EditMove::end, false, false);
  edit_move(s, t, ui_core::EditMove::left, true, false);
  EXPECT_EQ(s.cursor, 11u);  // before "cd"
  // A word deletion from 11 goes back to 9, taking "b-" with it and leaving the space at 8. The
  // two plain deletions that follow remove that space and then all 4 bytes of the clef.
  ui_core::edit_delete(s, t, false, true);
  EXPECT_EQ(t, "a直\xF0\x9D\x84\x9E cd");
  edit_delete(s, t, false, false);
  edit_delete(s, t, false, false);
  EXPECT_EQ(t, "a直cd");  // the clef went whole
  // A cursor stored inside a UTF-8 sequence is pulled back to its start.
  s.cursor = s.anchor = 2;
  ui_core::edit_clamp(s, t);
  EXPECT_EQ(s.cursor, 1u);
}

TEST(TextEditModel, SelectionIsReplacedAndPastedLinesBecomeOne) {
  ui_core::TextEditState s;
  std::string t = "one two";
  ui_core::edit_move(s, t, ui_core::EditMove::end, false, false);
  // The two flags move by a word and keep the anchor in place, so "two" becomes the selection that
  // the insert replaces.
  edit_move(s, t, ui_core::EditMove::left, true, true);
  EXPECT_EQ(ui_core::edit_selected(s, t), "two");
  // The newline and the tab each turn into a space and the control byte is dropped. Replacing the
  // selection and inserting form one step, so a single undo restores "two".
  ui_core::edit_insert(s, t, "2\n3\tx\x01", false);
  EXPECT_EQ(t, "one 2 3 x");
  ASSERT_TRUE(ui_core::edit_undo(s, t));
  EXPECT_EQ(t, "one two");
  ui_core::edit_select_all(s, t);
  ui_core::edit_delete(s, t, true, false);
  EXPECT_EQ(t, "");
  // A lead byte with no continuation is stored as U+FFFD, which keeps the text valid UTF-8.
  edit_insert(s, t, "bad \xC3", false);
  EXPECT_EQ(t, "bad \xEF\xBF\xBD");
}

// Holds what outlives a frame: the harness, the edited string and the last response. The id stays
// the same so that focus and the stored edit state are found again in the next frame.
struct EditFixture {
  ui_harness::Harness h;
  std::string text;
  ui_core::Response last;
  const ui_core::Id id = ui_core::Id::global("edit");
  const ui_core::FrameOutput& frame() {
    return h.frame([&](ui_core::Context& ctx) {
      ui_core::Painter p(ctx, ui_core::LayerId{}, ctx.screen_rect());
      last = text_edit(ctx, p, {{10, 10}, {300, 34}}, id, text);
    });
  }
  ui_core::TextEditState state() {
    // Falls back to a default state when nothing is stored under the id yet.
    return h.context().memory().get<ui_core::TextEditState>(id).value_or(ui_core::TextEditState{});
  }
};

TEST(TextEditWidget, TypesOnlyWhileFocusedAndCopiesThroughTheClipboard) {
  EditFixture f;
  // Typed before the field has focus, this is dropped rather than kept: it does not turn up in the
  // text once the field is clicked.
  f.h.text("ignored");
  f.frame();
  EXPECT_EQ(f.text, "");
  f.h.click_at({50, 20});
  f.frame();
  f.h.text("Hello ").text("world");
  f.frame();
  EXPECT_EQ(f.text, "Hello world");
  EXPECT_TRUE(f.last.changed);
  // All four keys are handled in order within one frame. End collapses the selection made by
  // Ctrl+A, so the paste appends a second copy instead of replacing the first.
  f.h.key_tap(ui_core::Key::A, {.ctrl = true})
      .key_tap(ui_core::Key::C, {.ctrl = true})
      .key_tap(ui_core::Key::End)
      .key_tap(ui_core::Key::V, {.ctrl = true});
  f.frame();
  EXPECT_EQ(f.text, "Hello worldHello world");
  EXPECT_EQ(f.h.context().clipboard_text(), "Hello world");
  f.h.key_tap(ui_core::Key::Z, {.ctrl = true});
  f.frame();
  EXPECT_EQ(f.text, "Hello world");
  // A shell's clipboard replaces the context's own.
  std::string system = "from the system";
  f.h.context().set_clipboard({[&] { return system; }, [&](std::string_view s) { system = s; }});
  f.h.key_tap(ui_core::Key::A, {.ctrl = true}).key_tap(ui_core::Key::X, {.ctrl = true});
  f.frame();
  EXPECT_EQ(f.text, "");
  EXPECT_EQ(system, "Hello world");
  const auto* w = f.h.widget(f.id);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->role, ui_core::Role::text_edit);
}

TEST(TextEditWidget, PreeditShowsAtTheCursorAndOnlyTheCommitEntersTheText) {
  EditFixture f;
  f.h.click_at({50, 20});
  f.frame();
  f.h.text("ab");
  f.frame();
  // Backspace arrives while a pre-edit is open and must not reach the text, or "ab" would lose its
  // "b".
  f.h.event(ui_core::ImeEvent{ui_core::ImeEvent::Kind::Preedit, "zhi"})
      .key_tap(ui_core::Key::Backspace);  // the IME's own key
  const auto& shown = f.frame();
  EXPECT_EQ(f.text, "ab");
  EXPECT_EQ(f.state().preedit, "zhi");
  bool drawn = false;
  for (const auto& t : shown.texts) drawn |= t.text == "zhi";
  EXPECT_TRUE(drawn);
  f.h.event(ui_core::ImeEvent{ui_core::ImeEvent::Kind::Commit, "直"});
  f.frame();
  EXPECT_EQ(f.text, "ab直");
  EXPECT_EQ(f.state().preedit, "");
  // The cursor counts bytes: 2 for "ab" and 3 for the committed character.
  EXPECT_EQ(f.state().cursor, 5u);
  // With the pre-edit gone, Backspace edits the text again and removes the whole 3-byte character.
  f.h.key_tap(ui_core::Key::Backspace);
  f.frame();
  EXPECT_EQ(f.text, "ab");
}

// SDL hands an input method's commit over as typed text, before the event that ends its
// pre-edit (IBus and Fcitx send the committed string first) or with none after it: either
// way the composed text enters once, where the pre-edit was.
TEST(TextEditWidget, ACompositionCommittedAsTypedTextEntersOnce) {
  struct Case {
    const char* name;
    bool ended_after;  // an empty pre-edit follows the commit
  };
  for (const Case& c : {Case{"commit, then the pre-edit ends", true}, Case{"commit alone", false}}) {
    SCOPED_TRACE(c.name);
    EditFixture f;
    f.h.click_at({50, 20});
    f.frame();
    f.h.text("ab");
    f.frame();
    f.h.event(ui_core::ImeEvent{ui_core::ImeEvent::Kind::Preedit, "zhi"});
    f.frame();
    f.h.text("直");
    if (c.ended_after) f.h.event(ui_core::ImeEvent{ui_core::ImeEvent::Kind::Disabled, ""});
    f.frame();
    EXPECT_EQ(f.text, "ab直");
    EXPECT_EQ(f.state().preedit, "");
    // A plain letter afterwards shows that the composition is over in both cases: it is appended
    // once and the committed character is not entered again.
    f.h.text("c");
    f.frame();
    EXPECT_EQ(f.text, "ab直c");
  }
}

// Only a focused field asks the shell for typed text, at its caret on the screen (where its
// layer is moved to); the frame after it lost the focus asks for nothing.
TEST(TextEditWidget, AFocusedFieldAsksForTextInputAtItsCaret) {
  EditFixture f;
  EXPECT_FALSE(f.frame().text_input.has_value());
  f.h.click_at({50, 20});
  f.frame();
  f.h.text("abc");
  const ui_core::FrameOutput& typed = f.frame();
  ASSERT_TRUE(typed.text_input.has_value());
  // Copied out, because it is compared with the output of a later frame.
  const ui_core::Rect caret = *typed.text_input;
  EXPECT_GT(caret.min.x, 12.0f) << "the caret is after the text";
  EXPECT_LT(caret.min.x, 300.0f);
  EXPECT_GE(caret.min.y, 10.0f);
  EXPECT_LE(caret.max.y, 34.0f);
  EXPECT_GT(caret.height(), 0.0f);
  // On a moved layer the caret moves with it.
  const ui_core::LayerId moved{ui_core::Order::foreground, ui_core::Id::global("moved")};
  const ui_core::FrameOutput& shifted = f.h.frame([&](ui_core::Context& ctx) {
    // The field keeps its rectangle and id, so it stays focused and its caret differs by exactly
    // the layer's offset at scale 1.
    ctx.set_layer_transform(moved, ui_core::LayerTransform{{100.0f, 50.0f}, 1.0f});
    ui_core::Painter p(ctx, moved, ctx.screen_rect());
    f.last = text_edit(ctx, p, {{10, 10}, {300, 34}}, f.id, f.text);
  });
  ASSERT_TRUE(shifted.text_input.has_value());
  EXPECT_FLOAT_EQ(shifted.text_input->min.x, caret.min.x + 100.0f);
  EXPECT_FLOAT_EQ(shifted.text_input->min.y, caret.min.y + 50.0f);
  f.h.click_at({500, 500});
  EXPECT_FALSE(f.frame().text_input.has_value()) << "a field without the focus asked for text";
}

TEST(TextEditWidget, ASecondPassDoesNotTypeAgain) {
  EditFixture f;
  f.h.click_at({50, 20});
  f.frame();
  // Within one pass "ab" is typed, undone and followed by "c", leaving "c". Handling the same
  // events again in the second pass would alter that result.
  f.h.text("ab").key_tap(ui_core::Key::Z, {.ctrl = true}).text("c");
  bool undo_seen_later = false;
  int passes = 0;
  f.h.frame([&](ui_core::Context& ctx) {
    ++passes;
    ui_core::Painter p(ctx, ui_core::LayerId{}, ctx.screen_rect());
    f.last = ui_core::text_edit(ctx, p, {{10, 10}, {300, 34}}, f.id, f.text);
    undo_seen_later = ctx.consume_key(ui_core::Key::Z, {.ctrl = true});  // the edit took it in both passes
    // Asking for a discard in the first pass alone gives exactly two passes. The response and the
    // flag are overwritten each time, so the checks below see the second pass, which must still
    // report the change made in the first.
    if (ctx.pass_index() == 0) ctx.request_discard("layout changed");
  });
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(f.text, "c");
  EXPECT_TRUE(f.last.changed);
  EXPECT_FALSE(undo_seen_later);
}

}  // namespace text_edit_test
