/*
 * Draws the app's dialogs for one pass of a frame. Whether the unsaved-changes and recording
 * questions are up comes from the view, and their answers are queued as actions; the other dialogs
 * are opened by flags in the view state, which are cleared here directly. Because a frame can be
 * painted in more than one pass before its actions run, an answer that closes a question records
 * the frame number in the toolkit's memory, which hides the question for the rest of that frame.
 * Translated texts come from a catalogue for the state's language.
 */
#include "merrow-views/shell/modal_host.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "merrow-views/shell/app_texts.hpp"
#include "merrow-views/shell/modal_bodies.hpp"
#include "velt-kit/about/about_dialog.hpp"
#include "velt-kit/desktop/decision_dialog.hpp"
#include "velt-kit/texts/language.hpp"
#include "velt-kit/texts/texts.hpp"
#include "velt-kit/widgets/modal.hpp"

namespace merrow_views {

namespace {

// The dialogs' widths: the shortcuts list's two columns, the About text, and each modal's body.
constexpr float kShortcutsWidth = 620.0f;
constexpr float kAboutWidth = 500.0f;
constexpr float kSettingsWidth = 440.0f, kExportWidth = 400.0f, kSavePresetWidth = 380.0f;

// The toolkit memory slot holding the frame in which the unsaved-changes question was answered
// with "Discard" or "Keep": the App closes the question once the frame's actions run, and a
// second pass of that frame paints the window without it already.
const ui_core::Id kUnsavedAnsweredSlot = ui_core::Id::global("merrow-unsaved-answered-frame");
// The same for the question about the take being recorded.
const ui_core::Id kRecordingAnsweredSlot = ui_core::Id::global("merrow-recording-answered-frame");

// In each entry the first string is a catalogue key and the second is shown as written, so the key
// names do not change with the language.
constexpr ShortcutEntry kToolShortcuts[] = {
    {"tool.select", "1 / F1"}, {"tool.draw", "2 / F2"},  {"tool.formant", "3 / F3"},
    {"tool.gain", "4 / F4"},   {"tool.vibrato", "5 / F5"}, {"tool.split", "6 / F6"},
    {"tool.warp", "7 / F7"},   {"tool.ripple", "Alt + Drag"}, {"tool.pan", "H"},
};
constexpr ShortcutEntry kPlaybackShortcuts[] = {
    {"transport.play", "Space"},
    {"transport.stop", "Enter"},
    {"transport.original", "B"},
    {"transport.loop", "L"},
    {"shortcuts.ctrl_lane_param", "Ctrl / \u2318 + Drag"},
    {"shortcuts.zoom_timeline", "Ctrl / \u2318 + Alt + Drag"},
};
constexpr ShortcutEntry kEditShortcuts[] = {
    {"action.undo", "Ctrl / \u2318 + Z"},
    {"action.redo", "Ctrl / \u2318 + Shift + Z"},
    {"action.copy_notes", "Ctrl / \u2318 + C"},
    {"action.paste_notes", "Ctrl / \u2318 + V"},
    {"shortcuts.select_all", "Ctrl / \u2318 + A"},
    {"shortcuts.fine_pitch", "\u2191 / \u2193 (Alt \u00B110\u00A2)"},
    {"action.delete_notes", "Del / Backspace"},
    {"action.reset_selected", "Ctrl / \u2318 + Backspace"},
};
constexpr ShortcutGroup kGroups[] = {
    {"shortcuts.tools_group", 100, kToolShortcuts},
    {"menu.playback", 104, kPlaybackShortcuts},
    {"menu.edit", 115, kEditShortcuts},
};
// Row capacity per group in show_shortcuts, which fills the rows without a check, so it must be at
// least the longest table's length: tools has 9 rows, edit 8 and playback 6.
constexpr std::size_t kMostRows = 9;

constexpr std::string_view kDialogKeys[] = {
    "dialog.about_tagline", "about.badge_native", "about.pitch_analysis", "about.companion", "help.shortcuts",
    "dialog.unsaved_body", "dialog.unsaved_body_replace", "dialog.unsaved_title_take", "dialog.unsaved_title_project",
    "dialog.unsaved_title_demo", "dialog.unsaved_title_record", "dialog.unsaved_companion", "dialog.recording_title", "dialog.recording_body", "dialog.recording_keep",
    "dialog.recording_close", "dialog.recording_continue", "dialog.settings_title", "dialog.export_title", "preset.save_modal_title",
    "action.close", "export.format", "export.rate", "export.dither", "file.export_audio", "menu.appearance",
    "theme.system", "theme.light", "theme.dark", "theme.accent", "theme.accent_blue", "theme.accent_teal",
    "theme.accent_orange", "theme.accent_graphite", "menu.language", "fx.track_engine", "fx.engine_natural",
    "fx.engine_classic", "preset.name_label", "preset.default_name", "file.save",
    // the shortcut table's
    "shortcuts.tools_group", "menu.playback", "menu.edit", "tool.select", "tool.draw", "tool.formant", "tool.gain",
    "tool.vibrato", "tool.split", "tool.warp", "tool.ripple", "tool.pan", "transport.play", "transport.stop",
    "transport.original", "transport.loop", "shortcuts.ctrl_lane_param", "shortcuts.zoom_timeline", "action.undo",
    "action.redo", "action.copy_notes", "action.paste_notes", "shortcuts.select_all", "shortcuts.fine_pitch",
    "action.delete_notes", "action.reset_selected",
};

// Built anew on each call from the state's language byte, so a language change reaches the dialogs
// at the next call.
velt_kit::Catalog catalogue_of(const ViewState& state) {
  return merrow::app_catalog(velt_kit::language_from_byte(state.language));
}

// Translates the static tables into the kit's rows. The categories hold spans into the local rows
// array, so both arrays have to stay alive until show_shortcuts_dialog returns.
void show_shortcuts(ui_core::Context& ctx, ViewState& state, const velt_kit::Catalog& texts) {
  std::array<std::array<velt_kit::ShortcutRow, kMostRows>, std::size(kGroups)> rows{};
  std::array<velt_kit::ShortcutCategory, std::size(kGroups)> categories{};
  for (std::size_t g = 0; g < std::size(kGroups); ++g) {
    const auto& group = kGroups[g];
    for (std::size_t i = 0; i < group.entries.size(); ++i)
      rows[g][i] = {group.entries[i].keys, velt_kit::catalog_text(texts, group.entries[i].label_key)};
    // The span covers just the rows filled in: playback uses 6 of its 9 slots and leaves the empty
    // ones out.
    categories[g] = {velt_kit::catalog_text(texts, group.title_key),
                     std::span<const velt_kit::ShortcutRow>(rows[g].data(), group.entries.size()), group.icon};
  }
  velt_kit::ShortcutsDialog dialog{ui_core::Id::global("merrow-shortcuts-modal"), categories};
  dialog.title = velt_kit::catalog_text(texts, "help.shortcuts");
  dialog.width = kShortcutsWidth;
  if (velt_kit::show_shortcuts_dialog(dialog, ctx)) state.shortcuts_open = false;
}

// A kit modal around a body; its flag is cleared when the modal is dismissed.
template <class Body>
void app_modal(ui_core::Context& ctx, std::string_view id, std::string_view title, float width,
               const velt_kit::Catalog& texts, bool& open, Body&& body) {
  // The body is handed the region's own spacing and may set another. It may also clear the same
  // open flag itself, as the Close button in the export body does.
  velt_kit::Modal m = velt_kit::modal(id, title);
  m.close_label = velt_kit::catalog_text(texts, "action.close");
  m = velt_kit::modal_width(m, width);
  const auto outcome = velt_kit::modal_ui(m, ctx, [&](ui_core::Region& region) { body(region, region.spacing()); });
  // The flag is never written back as true, so one that the body has just cleared stays cleared.
  if (outcome.closed) open = false;
}

}  // namespace

// No title means that the closing question is asked. An empty waiting action counts as Quit and
// gets that question too, while the other four kinds each have a title of their own.
std::optional<std::string_view> unsaved_title_key(std::optional<merrow::PendingFileAction::Kind> waiting) {
  using Kind = merrow::PendingFileAction::Kind;
  switch (waiting.value_or(Kind::Quit)) {
    case Kind::OpenAudio: return "dialog.unsaved_title_take";
    case Kind::OpenProject: return "dialog.unsaved_title_project";
    case Kind::LoadDemo: return "dialog.unsaved_title_demo";
    case Kind::Record: return "dialog.unsaved_title_record";
    case Kind::Quit: return std::nullopt;
  }
  // Reached for a value outside the enumerators, which also falls back to the closing question.
  return std::nullopt;
}

// This and modal_text_keys return views of static tables, so the results stay valid for the whole
// run.
std::span<const ShortcutGroup> shortcut_groups() { return kGroups; }

std::span<const std::string_view> modal_text_keys() { return kDialogKeys; }

// Handles About and shortcuts together, since About's button leads to the other dialog. The
// shortcuts flag is tested last, so a press of that button shows the shortcuts in the same pass.
void show_about_panel(ui_core::Context& ctx, ViewState& state) {
  const velt_kit::Catalog texts = catalogue_of(state);
  if (state.about_open) {
    // The dialog refers to this local array through about.facts, so it has to live until
    // show_about_dialog has returned.
    const velt_kit::AboutFact facts[] = {
        {velt_kit::catalog_text(texts, "about.pitch_analysis"), "SwiftF0 Neural ONNX + Vocal YIN", true},
        {velt_kit::catalog_text(texts, "about.companion"), "Tessarynth.vst3", true},
    };
    velt_kit::AboutDialog about =
        velt_kit::about_dialog_new("merrow", "Merrow", "0.1.0", velt_kit::catalog_text(texts, "about.badge_native"));
    about = velt_kit::about_dialog_description(about, velt_kit::catalog_text(texts, "dialog.about_tagline"));
    about = velt_kit::about_dialog_width(about, kAboutWidth);
    about.id = ui_core::Id::global("merrow-about-modal");
    about.logo = velt_kit::IconId{54};  // the document glyph
    about.facts = facts;
    about.note = velt_kit::catalog_text(texts, "start.hint");
    about.shortcuts = true;
    switch (velt_kit::show_about_dialog(about, ctx)) {
      case velt_kit::AboutOutcome::Closed: state.about_open = false; break;
      case velt_kit::AboutOutcome::None:
      case velt_kit::AboutOutcome::Notices:
      case velt_kit::AboutOutcome::OpenLocation:
      case velt_kit::AboutOutcome::InfoCopied: break;
      default:  // the shortcuts button, or anything newer: show the shortcuts instead
        state.about_open = false;
        state.shortcuts_open = true;
        break;
    }
  }
  if (state.shortcuts_open) show_shortcuts(ctx, state, texts);
}

// Answers are appended to the action list, not run here. The dialogs are separate tests rather
// than a chain, so several can be drawn in one pass, in the order below.
void show_app_modals(ui_core::Context& ctx, const ViewContext& view, ViewState& state,
                     std::vector<merrow::AppAction>& actions) {
  show_about_panel(ctx, state);
  const velt_kit::Catalog texts = catalogue_of(state);

  // Compares with the current frame number, so the slot needs no clearing: an answer in frame 120
  // hides the question for the remaining passes of 120, and in 121 the view decides again.
  const bool unsaved_answered = ctx.memory().get<std::uint64_t>(kUnsavedAnsweredSlot) == ctx.frame_number();
  if (view.unsaved_open && !unsaved_answered) {
    const std::string_view name = view.project.project ? std::string_view(view.project.project->name) : "";
    const std::optional<std::string_view> title = unsaved_title_key(view.unsaved_for);
    // Closing asks the kit's closing question; anything else names what replaces the project
    // and saves with "Save & Continue".
    const velt_kit::DecisionKind kind =
        title ? velt_kit::DecisionKind::custom(velt_kit::catalog_text(texts, *title),
                                               velt_kit::dialog_texts(velt_kit::language_from_byte(state.language))
                                                   [velt_kit::DialogText::edits_lost_warning])
              : velt_kit::DecisionKind::close_app("Merrow");
    velt_kit::ConfirmDialog confirm = velt_kit::confirm_dialog("merrow-close-confirm", kind);
    confirm = velt_kit::confirm_dialog_detail(confirm, name);
    // The companion note wins over the other two, whatever is waiting. Otherwise the note follows
    // the title, so that the question and its note agree.
    const std::string_view note = view.unsaved_companion_only ? "dialog.unsaved_companion"
                                  : title                     ? "dialog.unsaved_body_replace"
                                                              : "dialog.unsaved_body";
    confirm = velt_kit::confirm_dialog_note(confirm, velt_kit::catalog_text(texts, note));
    confirm.busy = view.saving;  // "Save & Close" waits here for the save's outcome
    switch (velt_kit::show_confirm_dialog(confirm, ctx)) {
      // A later pass can report Save again because the question is still up, so a ResolveUnsaved
      // already in the list stops a second one. The test looks at the tag alone, whichever answer
      // the action carries.
      case velt_kit::ConfirmOutcome::Save:
        // The question stays up (busy once the save runs) until the save's outcome; the
        // executor closes it when there is nothing to save. Hidden here, a pass of this
        // frame would paint the window without it.
        if (std::ranges::none_of(actions, [](const merrow::AppAction& a) {
              return a.tag() == merrow::AppAction::ResolveUnsaved::tag;
            }))
          actions.emplace_back(merrow::AppAction::ResolveUnsaved{true});
        break;
      case velt_kit::ConfirmOutcome::Discard:
        ctx.memory().insert(kUnsavedAnsweredSlot, ctx.frame_number());
        actions.emplace_back(merrow::AppAction::ResolveUnsaved{false});
        break;
      // Keep resolves nothing: it only queues the cancelling of the waiting action.
      case velt_kit::ConfirmOutcome::Keep:
        ctx.memory().insert(kUnsavedAnsweredSlot, ctx.frame_number());
        actions.emplace_back(merrow::AppAction::CancelPending{});
        break;
      case velt_kit::ConfirmOutcome::None: break;
    }
  }

  // Answered, it is hidden for the rest of the frame: its stage changes when the actions run.
  const bool recording_answered = ctx.memory().get<std::uint64_t>(kRecordingAnsweredSlot) == ctx.frame_number();
  if (view.recording_close_open && !recording_answered) {
    // "Stop and Keep" adds the take and stays; "Stop and Close" keeps the take's file in the
    // recordings folder and goes on closing (past the unsaved-changes question).
    velt_kit::ConfirmDialog confirm = velt_kit::confirm_dialog(
        "merrow-recording-close",
        velt_kit::DecisionKind::custom(velt_kit::catalog_text(texts, "dialog.recording_title"),
                                       velt_kit::catalog_text(texts, "dialog.recording_body")));
    // The relabelled buttons keep the kit's outcomes: the one that keeps the take reports Save,
    // the one that closes reports Discard, and ConfirmOutcome::Keep is the button for going on
    // recording.
    confirm.save_label = velt_kit::catalog_text(texts, "dialog.recording_keep");
    confirm.discard_label = velt_kit::catalog_text(texts, "dialog.recording_close");
    confirm.keep_label = velt_kit::catalog_text(texts, "dialog.recording_continue");
    const velt_kit::ConfirmOutcome outcome = velt_kit::show_confirm_dialog(confirm, ctx);
    // Each of the three answers hides this question, Save included, so a later pass of the frame
    // cannot queue a second ToggleRecording that would switch back what the first one did.
    if (outcome != velt_kit::ConfirmOutcome::None) ctx.memory().insert(kRecordingAnsweredSlot, ctx.frame_number());
    switch (outcome) {
      case velt_kit::ConfirmOutcome::Save:
        // The toggle is queued first in both branches, so that the recording is dealt with before
        // the close is cancelled or asked for again.
        actions.emplace_back(merrow::AppAction::ToggleRecording{});
        actions.emplace_back(merrow::AppAction::CancelPending{});
        break;
      case velt_kit::ConfirmOutcome::Discard:
        actions.emplace_back(merrow::AppAction::ToggleRecording{});
        actions.emplace_back(merrow::AppAction::RequestFileAction{{merrow::PendingFileAction::Kind::Quit, {}}});
        break;
      case velt_kit::ConfirmOutcome::Keep: actions.emplace_back(merrow::AppAction::CancelPending{}); break;
      case velt_kit::ConfirmOutcome::None: break;
    }
  }

  // The flag that opens the modal is also passed by reference to app_modal, so a dismissal is
  // already seen by the next pass. The two modals below work the same way.
  if (state.settings_open) {
    app_modal(ctx, "merrow-settings-modal", velt_kit::catalog_text(texts, "dialog.settings_title"), kSettingsWidth, texts,
              state.settings_open, [&](ui_core::Region& body, ui_core::Vec2 spacing) {
                show_settings_modal_body(body, spacing, state, texts, view, actions);
              });
  }
  if (state.export_open) {
    app_modal(ctx, "merrow-export-modal", velt_kit::catalog_text(texts, "dialog.export_title"), kExportWidth, texts,
              state.export_open, [&](ui_core::Region& body, ui_core::Vec2 spacing) {
                show_export_modal_body(body, spacing, state, texts, view, actions);
              });
  }
  if (state.save_preset_open) {
    app_modal(ctx, "merrow-save-preset-modal", velt_kit::catalog_text(texts, "preset.save_modal_title"), kSavePresetWidth,
              texts, state.save_preset_open, [&](ui_core::Region& body, ui_core::Vec2 spacing) {
                show_save_preset_modal_body(body, spacing, state, texts, view, actions);
              });
  }
}

}  // namespace merrow_views
