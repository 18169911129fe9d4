// The editor's dialogs driven through headless frames of the whole editor: settings and
// About (opening, every way of closing, the locked language row), the save-voice dialog
// (name rules, Enter, the factory-name notice, deleting) and the voice confirmations.
// Every action runs the two frames the input queue needs and compares the queued requests.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "tessarynth/editor/editor_app.hpp"
#include "tessarynth/editor/editor_menus.hpp"
#include "tessarynth/editor/views/shell/editor_shell.hpp"
#include "tessarynth/editor/views/shell/settings_dialog.hpp"
#include "tessarynth/editor/views/shell/voice_confirmation.hpp"
#include "tessarynth/editor/views/shell/voice_save_dialog.hpp"
#include "ui-core/context.hpp"
#include "ui-harness/harness.hpp"
#include "velt-kit/plugin_small/plugin_fields.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/theme/theme.hpp"

namespace tessarynth::editor_dialogs_test {
namespace {

namespace rq = request;
using Requests = std::vector<EditRequest>;

// Test fixture that holds everything one editor frame needs: the input harness, the bank, the UI
// state and the switches a test flips between frames. It records the queued requests but never
// applies them, so a dialog whose Close was clicked is still open in the next frame, and a test
// can click several of its buttons in turn.
struct Editor {
  ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
  EditorSnapshot snapshot{};
  BankState bank = make_bank_state(PresetBank{});
  EditorUiState ui_state;
  Requests requests;
  velt_kit::Language language = velt_kit::Language::en;
  bool edited = false;
  bool language_locked = false;
  // Holds an id only until the next frame takes it; after that the focus moves as the editor
  // decides.
  std::optional<ui_core::Id> focus;  // given the keyboard focus in the next frame

  // Starts with one factory and one user voice and nothing selected. Tests that select a voice use
  // these two names, so a change here has to be carried into them.
  Editor() {
    h.set_screen({{0, 0}, {1180.0f, 760.0f}});
    bank.voices = {{VoiceKind::Factory, "Studio Lead"}, {VoiceKind::User, "Night Air"}};
  }

  // While false, no AudioSection is opened around the drawing. Tests turn it on only after some
  // warm-up frames, so that first-use allocations stay out of the total.
  bool count_allocations = false;
  // Running total over every counted frame; nothing resets it, so a test that needs a fresh count
  // uses a new Editor.
  std::uint64_t allocations = 0;
  bool motion = false;  // the theme's motion on: dialogs slide and fade in

  // Draws the whole editor once from the current fields. Language, lock, theme and focus are set
  // before show_editor runs, so a field changed between two frames already holds in the next one.
  void frame() {
    h.frame([&](ui_core::Context& ctx) {
      // Empties the list first, so after a frame it holds that frame's requests alone. Whoever
      // needs more than one frame has to collect them, as settle does.
      requests.clear();
      // Switches only on a difference, so steady frames never set the language again.
      if (velt_kit::active_language(ctx) != language) velt_kit::set_language(ctx, language);
      // Written in every frame, whichever way the flag stands, so clearing language_locked also
      // unlocks the row in the next frame.
      ctx.memory().insert(ui_core::Id::global(kHostLanguageLockedKey), language_locked);
      velt_kit::Theme theme = velt_kit::theme_dark_defaults();
      // The two flags are opposites: with the default motion = false the theme reduces motion, and
      // dialogs are tested without their opening movement.
      theme.reduced_motion = !motion;
      velt_kit::install_theme(theme, ctx);
      // The exchange empties the field while reading it, so focus is asked for once. Asking in
      // each frame would pull it back whenever the editor moved it.
      if (focus) ctx.request_focus(*std::exchange(focus, std::nullopt));
      const bool chinese = ui_language_is_chinese(ctx);
      const EditorViewModel model{snapshot, snapshot.rack, snapshot.meters, std::nullopt, &bank, "", "host", "rate",
                                  chinese, 'A', ThemePreferences{}, edited};
      // The counter keeps growing, so a frame's share is the difference between this reading and
      // the one taken after drawing. Setting up the theme, the language and the model comes
      // earlier and is not counted.
      const std::uint64_t before = alloc_guard::audio_section_violations();
      {
        // An optional makes the guard conditional while still tying it to this block: it ends at
        // the closing brace, before the counter is read again.
        std::optional<alloc_guard::AudioSection> section;
        if (count_allocations) section.emplace();
        show_editor(ctx, model, ui_state, requests);
      }
      allocations += alloc_guard::audio_section_violations() - before;
    });
  }
  // The requests of the next two frames.
  Requests settle() {
    // Each frame clears the request list, so both lists are appended here. A request queued in
    // both frames appears twice, which lets an exact comparison catch an action that fires again.
    Requests all;
    for (int i = 0; i < 2; ++i) {
      frame();
      all.insert(all.end(), requests.begin(), requests.end());
    }
    return all;
  }
  // The topmost widget of that label: a dialog's "Save" over the voices rail's.
  const ui_core::WidgetRecord* widget(std::string_view label) const {
    // Searches backwards because later records were drawn over earlier ones. The pointer refers to
    // the harness's record of the last frame, so take what is needed from it before drawing
    // another.
    const std::vector<ui_core::WidgetRecord>& all = h.last().widgets;
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (it->label == label) return &*it;
    return nullptr;
  }
  // Aims at where the last frame drew the widget, so at least one frame must have run. A missing
  // label fails the test here and returns no requests, rather than stopping the test.
  Requests click(std::string_view label, ui_core::PointerButton button = ui_core::PointerButton::Primary) {
    const ui_core::WidgetRecord* w = widget(label);
    EXPECT_NE(w, nullptr) << label << " is not drawn";
    if (w == nullptr) return {};
    // Move, press and release are all queued at the same point before any frame runs; settle then
    // lets the editor work through them. The record is not used after that.
    h.move_to(w->rect.center()).press(w->rect.center(), button).release(w->rect.center(), button);
    return settle();
  }
  Requests key(ui_core::Key k) {
    h.key_tap(k);
    return settle();
  }
  // Compares the whole text of a record, not a part of it, so expected strings must match exactly,
  // including punctuation and dashes.
  bool shows_text(std::string_view text) const {
    for (const ui_core::TextRecord& t : h.last().texts)
      if (t.text == text) return true;
    return false;
  }
  // Opens a dialog the way the editor does: its flag, then a few frames to settle.
  void open(bool EditorUiState::*flag) {
    // The member pointer lets one helper open settings, About or the save dialog. The voice
    // confirmations are not opened through it: they follow bank.pending_confirmation.
    ui_state.*flag = true;
    for (int i = 0; i < 4; ++i) frame();
  }
};

TEST(SettingsDialog, AboutThisBuildClosesSettingsAndOpensAboutByClickOrKey) {
  // The order matters in the comparison: settings closes first, then About opens.
  const Requests want{rq::SetSettingsOpen{false}, rq::SetAboutOpen{true}};
  {
    Editor e;
    e.open(&EditorUiState::settings_open);
    // A secondary click must queue nothing. As the fixture applies no requests, the dialog is
    // still there for the primary click that follows.
    EXPECT_TRUE(e.click("About this build", ui_core::PointerButton::Secondary).empty());
    EXPECT_EQ(e.click("About this build"), want);
  }
  {
    Editor e;
    e.open(&EditorUiState::settings_open);
    const ui_core::WidgetRecord* button = e.widget("About this build");
    ASSERT_NE(button, nullptr);
    // The id is copied out before the next frame, which replaces the widget records the pointer
    // refers to.
    e.focus = button->id;
    e.frame();
    EXPECT_EQ(e.key(ui_core::Key::Enter), want);
  }
}

TEST(SettingsDialog, EveryWayOfClosingEitherDialogQueuesOneClose) {
  struct Case {
    bool EditorUiState::*flag;
    EditRequest close;
  };
  const Case dialogs[] = {{&EditorUiState::settings_open, rq::SetSettingsOpen{false}},
                          {&EditorUiState::about_open, rq::SetAboutOpen{false}}};
  // Each way of closing gets a new Editor, so input left over from one cannot count for the next.
  // The exact comparison with a single request also rejects a close that is queued twice.
  for (const Case& c : dialogs) {
    {
      Editor e;
      e.open(c.flag);
      EXPECT_EQ(e.click("Close"), Requests{c.close}) << "button";
    }
    {
      Editor e;
      e.open(c.flag);
      EXPECT_EQ(e.key(ui_core::Key::Escape), Requests{c.close}) << "Escape";
    }
    {
      Editor e;
      e.open(c.flag);
      // A point near the lower left corner of the 1180 x 760 screen, outside the dialog, so the
      // click lands on the scrim.
      e.h.click_at({30.0f, 700.0f});
      EXPECT_EQ(e.settle(), Requests{c.close}) << "scrim";
    }
  }
}

TEST(SettingsDialog, SectionsRowsAndTheLockedLanguage) {
  Editor e;
  e.open(&EditorUiState::settings_open);
  for (const char* text : {"Settings", "Window appearance, accent and build info", "Audio", "Audio engine",
                           "Host-managed", "Appearance", "Version 0.1.1", "About"})
    EXPECT_TRUE(e.shows_text(text)) << text;
  EXPECT_FALSE(e.shows_text("Follows host app"));

  e.language_locked = true;
  // One frame is enough, since frame writes the lock before the dialog is drawn.
  e.frame();
  EXPECT_TRUE(e.shows_text("Follows host app"));
  EXPECT_TRUE(e.shows_text("Synchronized with the host software."));
  // Nothing to choose while the host decides.
  EXPECT_EQ(e.widget("English"), nullptr);

  e.language = velt_kit::Language::zh_cn;
  for (int i = 0; i < 2; ++i) e.frame();
  EXPECT_TRUE(e.shows_text("跟随宿主程序"));
  EXPECT_TRUE(e.shows_text("由宿主管理"));
}

TEST(SettingsDialog, AmberInTheDialogQueuesOneSetTheme) {
  Editor e;
  e.open(&EditorUiState::settings_open);
  const Requests asked = e.click("Amber");
  ASSERT_EQ(asked.size(), 1u);
  // The variant is checked for its type before its contents are read; a different request ends the
  // test at the ASSERT instead of dereferencing null.
  const auto* set = std::get_if<rq::SetTheme>(&asked[0]);
  ASSERT_NE(set, nullptr);
  // The label and the enumerator differ: the choice shown as "Amber" is stored as Accent::Orange.
  EXPECT_EQ(set->preferences.accent, Accent::Orange);
}

TEST(AboutDialog, FolderRowFormatsAndNoCopyButton) {
  Editor e;
  e.bank.folder = "/home/singer/.local/share/tessarynth/presets";
  e.open(&EditorUiState::about_open);
  for (const char* text : {"Tessarynth", "Studio vocal effects rack", "21 vocal processors with a reorderable signal chain.",
                           "Formats", "VST3", "Preset folder"})
    EXPECT_TRUE(e.shows_text(text)) << text;
  EXPECT_EQ(e.widget("Copy Info"), nullptr);
  EXPECT_EQ(e.click("Open Folder"), Requests{rq::OpenPresetFolder{}});

  Editor bare;
  // With no folder the whole row goes, not just its value, so there is no label without a path
  // beside it.
  bare.bank.folder.clear();
  bare.open(&EditorUiState::about_open);
  EXPECT_FALSE(bare.shows_text("Preset folder"));
  bare.language = velt_kit::Language::zh_cn;
  for (int i = 0; i < 2; ++i) bare.frame();
  EXPECT_TRUE(bare.shows_text("21 个人声处理器，信号链顺序可调。"));
}

TEST(VoiceConfirmation, TextsOfTheThreeKindsInBothLanguages) {
  struct Case {
    PendingConfirmation pending;
    bool chinese;
    velt_kit::ConfirmKind kind;
    const char* title;
    const char* confirm;
    const char* cancel;
  };
  // Every kind appears in both languages with the same subject "V", so one check of
  // confirmation_subject serves replace, delete and load alike.
  const Case cases[] = {
      {ConfirmReplace{"V", {}}, false, velt_kit::ConfirmKind::Replace, "Replace this voice?", "Replace", "Keep it"},
      {ConfirmReplace{"V", {}}, true, velt_kit::ConfirmKind::Replace, "覆盖已有音色？", "覆盖", "取消"},
      {ConfirmDelete{"V"}, false, velt_kit::ConfirmKind::Delete, "Delete this voice?", "Delete", "Keep it"},
      {ConfirmDelete{"V"}, true, velt_kit::ConfirmKind::Delete, "删除音色？", "删除", "取消"},
      {ConfirmDiscardAndLoad{{VoiceKind::User, "V"}}, false, velt_kit::ConfirmKind::Warning, "Discard these edits?",
       "Load it", "Keep it"},
      {ConfirmDiscardAndLoad{{VoiceKind::User, "V"}}, true, velt_kit::ConfirmKind::Warning, "放弃修改并切换音色？",
       "继续加载", "取消"},
  };
  for (const Case& c : cases) {
    const ConfirmationTexts t = confirmation_texts(c.pending, c.chinese);
    EXPECT_EQ(t.kind, c.kind) << c.title;
    EXPECT_EQ(t.title, c.title);
    EXPECT_EQ(t.confirm, c.confirm);
    EXPECT_EQ(t.cancel, c.cancel);
    EXPECT_EQ(confirmation_subject(c.pending), "V");
  }
  // monostate is the state with no question pending; it yields an empty title.
  EXPECT_TRUE(confirmation_texts(std::monostate{}, false).title.empty());
}

TEST(VoiceConfirmation, MessagesCarryTheNameUnchangedAndEnterCancels) {
  struct Case {
    PendingConfirmation pending;
    velt_kit::Language language;
    const char* message;
  };
  // The first name holds braces and quotes of its own. "{0}" must come out as typed and not be
  // taken for a placeholder when the name is put into the sentence.
  const Case cases[] = {
      {ConfirmReplace{"My {0} \"Take\"", {}}, velt_kit::Language::en,
       "\u201cMy {0} \"Take\"\u201d is already in your bank. Saving replaces it."},
      {ConfirmDelete{"晨光"}, velt_kit::Language::zh_cn, "将从音色库永久删除\u201c晨光\u201d，此操作无法撤销。"},
      {ConfirmDiscardAndLoad{{VoiceKind::Factory, "Studio Lead"}}, velt_kit::Language::en,
       "\u201cStudio Lead\u201d replaces the rack you are editing. Those edits are not saved, and loading is not "
       "undoable."},
      {ConfirmDiscardAndLoad{{VoiceKind::Factory, "Studio Lead"}}, velt_kit::Language::zh_cn,
       "加载\u201cStudio Lead\u201d将替换当前未保存的修改，且无法撤销。"},
  };
  for (const Case& c : cases) {
    Editor e;
    e.language = c.language;
    e.bank.pending_confirmation = c.pending;
    for (int i = 0; i < 4; ++i) e.frame();
    EXPECT_TRUE(e.shows_text(c.message)) << c.message;
    // Enter answers with Cancel for every kind, so a stray key press cannot replace, delete or
    // load anything; confirming takes a click on its button.
    EXPECT_EQ(e.key(ui_core::Key::Enter), Requests{rq::Cancel{}}) << c.message;
  }
  Editor e;
  e.bank.pending_confirmation = ConfirmDelete{"Night Air"};
  for (int i = 0; i < 4; ++i) e.frame();
  EXPECT_EQ(e.click("Delete"), Requests{rq::Confirm{}});
  // The question is still shown after the Confirm above, because the pending confirmation in the
  // bank has not been touched.
  EXPECT_EQ(e.click("Keep it"), Requests{rq::Cancel{}});
}

// "Load it" clicked where the question shows it, at any frame after it opened (while it
// still slides in, as in a host whose editor paints few frames), loads: one Confirm, never
// the Cancel of a click outside.
TEST(VoiceConfirmation, LoadItClickedWhileTheQuestionOpensLoads) {
  // Each count of frames gets a new editor, so the click falls on a different stage of the
  // opening: after 1 frame the button has barely started to move, after 8 it is further along.
  for (int shown_frames = 1; shown_frames <= 8; ++shown_frames) {
    SCOPED_TRACE(std::to_string(shown_frames) + " frames shown before the click");
    Editor e;
    // Without this the theme reduces motion and the test would not meet a moving button. The click
    // aims at the place last drawn, while the button may move on in the two frames that handle it.
    e.motion = true;
    e.bank.pending_confirmation = ConfirmDiscardAndLoad{{VoiceKind::Factory, "Studio Lead"}};
    for (int i = 0; i < shown_frames; ++i) e.frame();
    EXPECT_EQ(e.click("Load it"), Requests{rq::Confirm{}});
  }
}

TEST(SaveDialog, StatusLinesAndTitlesByVoiceKind) {
  struct Case {
    CurrentVoiceKind kind;
    bool chinese;
    const char* title;
    const char* status;
  };
  const Case cases[] = {
      {CurrentVoiceKind::Factory, false, "Save voice", "Factory voice · read-only; enter a name for your copy"},
      {CurrentVoiceKind::Factory, true, "保存音色", "原厂音色（只读）；请输入新名称保存副本"},
      {CurrentVoiceKind::UserSave, false, "Update voice", "Your save · overwrite with Save or enter a new name"},
      {CurrentVoiceKind::UserSave, true, "更新音色", "自定义音色 · 可直接覆盖保存或输入新名称"},
      {CurrentVoiceKind::NotSaved, false, "Save voice", "Not saved yet · name this voice and press Save voice"},
      {CurrentVoiceKind::NotSaved, true, "保存音色", "尚未保存 · 命名后点击保存音色"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(save_dialog_title(c.kind, c.chinese), c.title);
    EXPECT_EQ(save_dialog_status_line(c.kind, c.chinese), c.status);
  }
  BankState bank = make_bank_state(PresetBank{});
  // A missing bank and a bank with no selection both count as not saved, so callers can pass a
  // null pointer.
  EXPECT_EQ(current_voice_kind(nullptr), CurrentVoiceKind::NotSaved);
  EXPECT_EQ(current_voice_kind(&bank), CurrentVoiceKind::NotSaved);
  bank.selected = "A";
  bank.selected_kind = VoiceKind::Factory;
  EXPECT_EQ(current_voice_kind(&bank), CurrentVoiceKind::Factory);
  bank.selected_kind = VoiceKind::User;
  EXPECT_EQ(current_voice_kind(&bank), CurrentVoiceKind::UserSave);
}

TEST(SaveDialog, NameLookupTrimsAndFoldsOnlyAsciiLetters) {
  // The same name stands under both kinds on purpose: "studio lead" gives index 0 for User and 1
  // for Factory, which shows that the kind takes part in the match.
  const std::vector<VoiceRef> voices = {{VoiceKind::User, "Studio Lead"},
                                        {VoiceKind::Factory, "Studio Lead"},
                                        {VoiceKind::Factory, "Ärger Bass"}};
  struct Case {
    const char* typed;
    VoiceKind kind;
    // An index into the voices list, or nullopt where no voice matches.
    std::optional<std::size_t> want;
  };
  const Case cases[] = {
      {"  studio LEAD \t", VoiceKind::Factory, 1},  // trimmed, ASCII case folded
      {"studio lead", VoiceKind::User, 0},
      {"Studio  Lead", VoiceKind::Factory, std::nullopt},  // inner spaces count
      {"ärger bass", VoiceKind::Factory, std::nullopt},     // non-ASCII letters are not folded
      {"Ärger BASS", VoiceKind::Factory, 2},
      {"   ", VoiceKind::Factory, std::nullopt},
      {"", VoiceKind::User, std::nullopt},
      {"Studio Lea", VoiceKind::Factory, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_voice_by_name(voices, c.typed, c.kind), c.want) << c.typed;
}

TEST(SaveDialog, ButtonFollowsTheTrimmedNameAndTheVoiceKind) {
  struct Case {
    std::optional<VoiceKind> current;
    const char* typed;
    const char* label;
    bool enabled;
    Requests on_click;
  };
  // A blank name means "overwrite the selected voice" only for a user voice. For a factory voice,
  // or with none selected, there is nothing to overwrite and the button is disabled. Any other
  // name is trimmed before it is sent: "  Warm Take " becomes "Warm Take".
  const Case cases[] = {
      {VoiceKind::User, "   ", "Save", true, {rq::ResaveSelected{}}},
      {VoiceKind::Factory, "   ", "Save voice", false, {}},
      {std::nullopt, "", "Save voice", false, {}},
      {VoiceKind::User, "  Warm Take ", "Save voice", true, {rq::SaveVoice{"Warm Take"}}},
      {VoiceKind::Factory, "Warm", "Save voice", true, {rq::SaveVoice{"Warm"}}},
  };
  for (const Case& c : cases) {
    Editor e;
    if (c.current) {
      // Picks the fixture's voice of the matching kind, so that selected and selected_kind agree.
      // With no current voice both keep their initial state.
      e.bank.selected = *c.current == VoiceKind::User ? "Night Air" : "Studio Lead";
      e.bank.selected_kind = c.current;
    }
    e.bank.save_name = c.typed;
    e.open(&EditorUiState::save_voice_open);
    const ui_core::WidgetRecord* button = e.widget(c.label);
    ASSERT_NE(button, nullptr) << c.label << " / " << c.typed;
    EXPECT_EQ(button->enabled, c.enabled) << c.typed;
    // For the disabled rows this checks that a click queues nothing, not merely that the button is
    // marked as disabled.
    EXPECT_EQ(e.click(c.label), c.on_click) << c.typed;
  }
}

TEST(SaveDialog, EnterSavesTheTrimmedNameAndNothingForSpaces) {
  // std::pair deduces const char* for both literals despite their different lengths, so the two
  // entries have one type and can share the list.
  for (const auto& [typed, want] : {std::pair{"  Warm Take  ", Requests{rq::SaveVoice{"Warm Take"}}},
                                    std::pair{"    ", Requests{}}}) {
    Editor e;
    e.bank.save_name = typed;
    e.ui_state.focus_voice_name = true;  // the form has just opened
    e.open(&EditorUiState::save_voice_open);
    // The flag is a one-time request: drawing the dialog clears it. The Enter below relies on the
    // name field having received the focus.
    EXPECT_FALSE(e.ui_state.focus_voice_name);
    EXPECT_EQ(e.key(ui_core::Key::Enter), want) << typed;
  }
}

TEST(SaveDialog, TypingAsksForTheTextAndTheCardShowsTheVoice) {
  Editor e;
  e.bank.selected = "Night Air";
  e.bank.selected_kind = VoiceKind::User;
  e.ui_state.focus_voice_name = true;
  e.open(&EditorUiState::save_voice_open);
  e.h.text("Hi");
  // Typing reports the complete new text in one request; the editor does not write it to
  // bank.save_name itself.
  EXPECT_EQ(e.settle(), Requests{rq::VoiceNameText{"Hi"}});
  EXPECT_TRUE(e.shows_text("0 of 21 active"));
  EXPECT_TRUE(e.shows_text("+0.0 dB"));
  EXPECT_FALSE(e.shows_text("edited"));
  e.edited = true;
  e.frame();
  EXPECT_TRUE(e.shows_text("edited"));
}

TEST(SaveDialog, FactoryNameNoticeAndDeletingTheUserVoice) {
  Editor e;
  e.bank.selected = "Night Air";
  e.bank.selected_kind = VoiceKind::User;
  // Differs from the factory voice in case and outer spaces, yet the notice must appear, and with
  // the bank's spelling "Studio Lead" rather than the typed one.
  e.bank.save_name = "  studio lead ";
  e.open(&EditorUiState::save_voice_open);
  EXPECT_TRUE(e.shows_text(
      "Studio Lead is a factory voice — your save is a second voice under Yours, and the factory one stays read-only."));
  // The save dialog closes before the delete question is asked. The extra parentheses keep the
  // comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(e.click("Delete this voice"), (Requests{rq::SetSaveVoiceOpen{false}, rq::AskDelete{"Night Air"}}));
  EXPECT_EQ(e.click("Cancel"), Requests{rq::SetSaveVoiceOpen{false}});

  Editor factory;
  factory.bank.selected = "Studio Lead";
  factory.bank.selected_kind = VoiceKind::Factory;
  factory.open(&EditorUiState::save_voice_open);
  EXPECT_EQ(factory.widget("Delete this voice"), nullptr);
}

TEST(SaveDialog, ALongNameStaysOnOneRowAndNothingFails) {
  Editor e;
  e.bank.selected = std::string(4096, 'x');
  e.bank.selected_kind = VoiceKind::User;
  e.edited = true;
  // The failure count is compared with its value at the start, so failures from before this test
  // do not matter.
  const std::uint64_t before = ui_core::imgui_check_failures();
  EXPECT_NO_THROW(e.open(&EditorUiState::save_voice_open));
  EXPECT_EQ(ui_core::imgui_check_failures(), before);
  for (const ui_core::TextRecord& t : e.h.last().texts) {
    // Matches by prefix, because the name may be drawn shortened. A height below 30 means it did
    // not wrap onto further rows.
    if (t.text.starts_with("xxxx")) {
      EXPECT_LT(t.rect.height(), 30.0f);
    }
  }
}

// What the kit's menu bar (closed) allocates in 300 steady frames; the views add nothing.
std::uint64_t menu_bar_allocations() {
  ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
  h.set_screen({{0, 0}, {1180.0f, 760.0f}});
  EditorUiState ui_state;
  Requests requests;
  std::uint64_t total = 0;
  for (int i = 0; i < 305; ++i)
    h.frame([&](ui_core::Context& ctx) {
      velt_kit::Theme theme = velt_kit::theme_dark_defaults();
      theme.reduced_motion = true;
      velt_kit::install_theme(theme, ctx);
      // Made before the counter is read, so allocations by the region itself stay out of the
      // figure.
      ui_core::Region strip(ctx, ui_core::Id::global("menus"), {{100, 9}, {700, 35}}, ui_core::Layout::left_to_right());
      const std::uint64_t before = alloc_guard::audio_section_violations();
      {
        const alloc_guard::AudioSection section;
        show_menu_strip(strip, MenuBarSnapshot{}, requests, ui_state);
      }
      // Frames 0 to 4 are warm-up, leaving 305 - 5 = 300 counted frames, the same number the
      // dialog test draws.
      if (i >= 5) total += alloc_guard::audio_section_violations() - before;
    });
  return total;
}

// What the kit's text field alone allocates in 300 steady frames (its edit state goes through
// the toolkit's memory each frame); the save dialog holds one.
std::uint64_t text_field_allocations() {
  ui_harness::Harness h{ui_core::ContextOptions{.capture_painted = true}};
  // Declared outside the loop because the field only points to it: the TextField is built anew in
  // each frame, while the text has to last through all of them.
  std::string text = "studio lead";
  std::uint64_t total = 0;
  for (int i = 0; i < 305; ++i)
    h.frame([&](ui_core::Context& ctx) {
      velt_kit::install_theme(velt_kit::theme_dark_defaults(), ctx);
      ui_core::Region r(ctx, ui_core::Id::global("field"), {{0, 0}, {400, 40}}, ui_core::Layout::left_to_right());
      velt_kit::TextField field;
      field.id = ui_core::Id::global("preset-name");
      field.text = &text;
      const std::uint64_t before = alloc_guard::audio_section_violations();
      {
        const alloc_guard::AudioSection section;
        velt_kit::text_field_ui(r, field);
      }
      if (i >= 5) total += alloc_guard::audio_section_violations() - before;
    });
  return total;
}

// Measures the kit's own parts first, then compares each dialog with their sum, so an allocation
// added by a view shows up as a difference. Every dialog runs in both languages, since each has
// its own texts.
TEST(DialogFrames, AnOpenDialogAllocatesNothingInSteadyFrames) {
  const std::uint64_t menu_bar = menu_bar_allocations();
  const std::uint64_t field = text_field_allocations();
  // Neither the kit's closed menu bar nor an idle text field allocates in steady frames.
  EXPECT_EQ(menu_bar, 0u);
  EXPECT_EQ(field, 0u);
  struct Case {
    const char* name;
    // A plain function pointer; the lambdas in the table convert to it because they capture
    // nothing.
    void (*set_up)(Editor&);
    bool has_field;
  };
  const Case cases[] = {
      {"settings", [](Editor& e) { e.ui_state.settings_open = true; }, false},
      {"about", [](Editor& e) { e.ui_state.about_open = true; }, false},
      {"save",
       [](Editor& e) {
         e.ui_state.save_voice_open = true;
         e.bank.save_name = "studio lead";  // the factory notice shows
         e.edited = true;
       },
       true},
      {"confirm",
       [](Editor& e) { e.bank.pending_confirmation = ConfirmDiscardAndLoad{{VoiceKind::Factory, "Studio Lead"}}; },
       false},
  };
  for (const Case& c : cases)
    for (const velt_kit::Language language : {velt_kit::Language::en, velt_kit::Language::zh_cn}) {
      Editor e;
      e.language = language;
      e.bank.folder = "/home/singer/.local/share/tessarynth/presets";
      c.set_up(e);
      // Five warm-up frames, then counting starts, just as in the two helpers; the figures can be
      // compared only while both numbers stay equal there and here.
      for (int i = 0; i < 5; ++i) e.frame();
      e.count_allocations = true;
      for (int i = 0; i < 300; ++i) e.frame();
      // The voices rail's search field is under every dialog.
      EXPECT_EQ(e.allocations, menu_bar + field + (c.has_field ? field : 0)) << c.name << " "
                                                                      << velt_kit::language_code(language);
    }
}

// Two editors on one thread (a host showing the plug-in twice) drawing in turn, each with its
// own voice in the dialog: each shows its own text, and neither formats its text again because
// the other drew in between, so steady frames still allocate nothing.
TEST(DialogFrames, TwoEditorsDrawingInTurnKeepTheirOwnTextsWithoutAllocating) {
  struct Case {
    const char* name;
    void (*set_up)(Editor&, std::string_view voice);
    const char* format;  // the text shown, "{}" standing for the voice
  };
  const Case cases[] = {
      {"save",
       [](Editor& e, std::string_view voice) {
         // The factory voice is renamed and the same name is typed, so the notice appears for each
         // editor with its own voice.
         e.bank.voices[0].name = std::string(voice);
         e.bank.save_name = std::string(voice);
         e.edited = true;
         e.ui_state.save_voice_open = true;
       },
       "{} is a factory voice — your save is a second voice under Yours, and the factory one stays read-only."},
      {"confirm",
       [](Editor& e, std::string_view voice) {
         e.bank.pending_confirmation = ConfirmDiscardAndLoad{{VoiceKind::Factory, std::string(voice)}};
       },
       "\u201c{}\u201d replaces the rack you are editing. Those edits are not saved, and loading is not undoable."},
  };
  const std::string_view voices[2] = {"Studio Lead", "Bright Choir"};
  for (const Case& c : cases) {
    std::array<Editor, 2> editors;
    for (std::size_t k = 0; k < 2; ++k) c.set_up(editors[k], voices[k]);
    // The editors are the inner loop, so they draw in the order 0, 1, 0, 1. Finishing one editor
    // before starting the other would not show a text kept in one place for both.
    for (int i = 0; i < 5; ++i)
      for (Editor& e : editors) e.frame();
    // Counting starts only when both editors have warmed up, since either one's first frames may
    // allocate.
    for (Editor& e : editors) e.count_allocations = true;
    for (int i = 0; i < 100; ++i)
      for (Editor& e : editors) e.frame();
    for (std::size_t k = 0; k < 2; ++k) {
      std::string shown = c.format;
      // Replaces the two characters of "{}" with this editor's voice, so finding the other
      // editor's text on screen does not satisfy the check.
      shown.replace(shown.find("{}"), 2, voices[k]);
      EXPECT_TRUE(editors[k].shows_text(shown)) << c.name << " " << voices[k];
      EXPECT_EQ(editors[k].allocations, 0u) << c.name << " " << voices[k];
    }
  }
}

}  // namespace
}  // namespace tessarynth::editor_dialogs_test
