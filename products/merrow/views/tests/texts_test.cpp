// The shell's texts: status bar message and info line, key and scale names, the title, the
// toast's geometry and fade, the clear colour, and the catalogue's coverage of every key the
// views and the App look up, and the catalogue as the App's texts.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "merrow-app/app.hpp"
#include "merrow-app/failure_notice.hpp"
#include "merrow-app/frame_events.hpp"
#include "merrow-engine/document/project_tree.hpp"
#include "merrow-views/inspector/harmony.hpp"
#include "merrow-views/shell/app_frame.hpp"
#include "merrow-views/shell/app_texts.hpp"
#include "merrow-views/shell/root_layout.hpp"
#include "merrow-views/shell/workspace_menus.hpp"

namespace merrow_views {
namespace {

namespace me = merrow_engine;

// A project at 44.1 kHz and a contour of twelve notes, the fourth an A4 of 250 ms.
struct Scene {
  // Shared with the view, so a scale set on the project later is seen by the next text without
  // handing the project over again.
  std::shared_ptr<me::Project> project = std::make_shared<me::Project>();
  me::ContourRender contour;
  ViewContext view;
  ViewState state = merrow::workspace_defaults();

  // The view points at this object's own contour, so a scene must stay where it was built: a
  // copy's view would still refer to the first scene's notes.
  Scene() {
    project->name = "take";
    project->render.sample_rate = 44100;
    for (std::uint64_t i = 0; i < 12; ++i) {
      // Ids run from 100 to 111, starts from 0 to 11 seconds and pitches from 60 to 71, each note
      // lasting 0.25 seconds.
      me::ContourNote n;
      n.id = 100 + i;
      n.start = static_cast<double>(i);
      n.end = n.start + 0.25;
      n.pitch = n.target_pitch = 60.0f + static_cast<float>(i);
      contour.notes.push_back(n);
    }
    // The sung pitch of this note, id 103, stays at 63 while its target becomes 69. The A4 and
    // 440.0 Hz in the status message therefore come from the target.
    contour.notes[3].target_pitch = 69.0f;
    contour.notes[3].gain_db = 1.5f;
    view.project.project = project;
    view.contour = &contour;
  }
  // Sets the best key and its confidence but leaves the candidate list alone, which is filled
  // separately where the fallback is tested.
  void key(std::uint8_t tonic, harmony_core::KeyMode mode, float confidence) {
    contour.key.best = me::ContourKeyCandidate{tonic, mode, 1.0f};
    contour.key.confidence = confidence;
  }
  // Gives the project tuning rules with a scale; without a call to this the status message says
  // Chromatic.
  void scale(harmony_core::PitchClass tonic, harmony_core::ScaleKind kind) {
    harmony_core::TargetRules rules;
    rules.scale = harmony_core::Scale::of(tonic, kind);
    project->tuning.rules = rules;
  }
};

// The steps build on one another in a single scene: what an earlier step set stays in force until
// a later one replaces it. Moving a step changes what the following expectations mean.
TEST(ShellTexts, StatusMessageByStateInOrder) {
  Scene s;
  EXPECT_EQ(status_message_text(s.view, s.state), "Ready");

  // Tonic 11 is B, counted in semitones from C, and a confidence of 0.62 is shown as 62%.
  s.key(11, harmony_core::KeyMode::Minor, 0.62f);
  EXPECT_EQ(status_message_text(s.view, s.state), "Chromatic \u00B7 Detected Key: B Minor (62%)");
  s.scale(harmony_core::PitchClass::D, harmony_core::ScaleKind::Major);
  EXPECT_EQ(status_message_text(s.view, s.state), "Scale Lock: D Major \u00B7 Detected Key: B Minor (62%)");
  // Clears the best key and the candidates together, so the detected part disappears and the scale
  // lock stands alone.
  s.contour.key = {};
  EXPECT_EQ(status_message_text(s.view, s.state), "Scale Lock: D Major");
  // Without a confident key the first candidate is shown.
  s.contour.key.candidates = {{4, harmony_core::KeyMode::Major, 0.3f}};
  // A confidence above 1 is capped, so 1.7 reads as 100%. The percentage follows this value and
  // not the candidate's own 0.3.
  s.contour.key.confidence = 1.7f;
  EXPECT_EQ(status_message_text(s.view, s.state), "Scale Lock: D Major \u00B7 Detected Key: E Major (100%)");

  // The id of the fourth note, not its index. Its length of 0.25 seconds appears as 250 ms.
  s.state.hovered_note = 103;
  EXPECT_EQ(status_message_text(s.view, s.state), "A4 +0\u00A2 \u00B7 440.0 Hz \u00B7 250 ms \u00B7 +1.5 dB \u00B7 +0.0 st");
  s.state.hovered_note = 7;  // not among the notes
  EXPECT_EQ(status_message_text(s.view, s.state), "Scale Lock: D Major \u00B7 Detected Key: E Major (100%)");

  // Compare waiting for the original mix says so, with how far it came, over the hovered note.
  s.state.hovered_note = 103;
  s.view.preparing_original = true;
  EXPECT_EQ(status_message_text(s.view, s.state), "Preparing the original\u2026");
  // Until there is some progress the sentence stands without a percentage; 0.42 adds 42%.
  s.view.original_progress = 0.42f;
  EXPECT_EQ(status_message_text(s.view, s.state), "Preparing the original\u2026 \u00B7 42%");

  // Busy wins over the hovered note; a tiny progress shows no percentage.
  s.state.hovered_note = 103;
  // The original is still being prepared at this point, so the busy status is shown to win over
  // that message as well as over the hovered note.
  s.view.status = merrow::AppStatus::Analyzing;
  s.view.progress = 0.5f;
  EXPECT_EQ(status_message_text(s.view, s.state), "Analyzing vocal pitch\u2026 \u00B7 50%");
  // A thousandth would round to 0%, so the percentage is left out altogether.
  s.view.progress = 0.001f;
  EXPECT_EQ(status_message_text(s.view, s.state), "Analyzing vocal pitch\u2026");
  // German writes a no-break space before the percent sign, which keeps number and sign on one
  // line; the expected text has to contain that very character.
  s.view.language = velt_kit::Language::de;
  s.view.progress = 0.5f;
  EXPECT_EQ(status_message_text(s.view, s.state), "Gesangstonh\u00F6he wird analysiert\u2026 \u00B7 50\u00A0%");
  // Once the work is over the waiting message returns with its own 42%, since the flag and its
  // progress were never reset.
  s.view.status = merrow::AppStatus::Ready;
  EXPECT_EQ(status_message_text(s.view, s.state), "Original wird vorbereitet\u2026 \u00B7 42\u00A0%");
}

// The zoom is limited for display to between 1 and 24: 30 reads as 2400% and 0.2 as 100%. The
// sample rate of 44100 is shown as 44.1 kHz.
TEST(ShellTexts, InfoLineClampsTheZoom) {
  Scene s;
  s.view.detector = merrow::DetectorChoice::SwiftF0;
  EXPECT_EQ(status_info_text(s.view, s.state), "SwiftF0 \u00B7 44.1 kHz \u00B7 12 notes \u00B7 100%");
  s.view.detector = merrow::DetectorChoice::Yin;
  // A missing contour counts as 0 notes while the status is Ready; during a first analysis the
  // line reads differently, as the next test shows.
  s.view.contour = nullptr;
  s.state.canvas.zoom = 30.0;
  EXPECT_EQ(status_info_text(s.view, s.state), "Vocal YIN \u00B7 44.1 kHz \u00B7 0 notes \u00B7 2400%");
  s.state.canvas.zoom = 0.2;
  EXPECT_EQ(status_info_text(s.view, s.state), "Vocal YIN \u00B7 44.1 kHz \u00B7 0 notes \u00B7 100%");
}

// Until the first analysis is in, the line says so rather than naming a detector and no notes.
TEST(ShellTexts, InfoLineWhileATakeIsStillAnalysed) {
  Scene s;
  s.view.contour = nullptr;
  for (merrow::AppStatus status :
       {merrow::AppStatus::LoadingDemo, merrow::AppStatus::Importing, merrow::AppStatus::Analyzing}) {
    // The three states share one sentence here, although the status message has a separate text
    // for each of them.
    s.view.status = status;
    EXPECT_EQ(status_info_text(s.view, s.state), "Analyzing vocal pitch\u2026 \u00B7 44.1 kHz \u00B7 100%");
  }
  s.view.status = merrow::AppStatus::Importing;
  s.view.contour = &s.contour;  // the open take's notes stay until the new one replaces them
  s.view.detector = merrow::DetectorChoice::SwiftF0;
  EXPECT_EQ(status_info_text(s.view, s.state), "SwiftF0 \u00B7 44.1 kHz \u00B7 12 notes \u00B7 100%");
}

TEST(ShellTexts, KeysScalesAndTitle) {
  // The tonic wraps round at twelve, so 13 is 1, a C sharp. Mode 0 is major and 1 is minor; a mode
  // outside these, such as 3, leaves the tonic alone.
  EXPECT_EQ(merrow::key_text(velt_kit::Language::en, 13, 1), "C\u266F Minor");
  EXPECT_EQ(merrow::key_text(velt_kit::Language::en, 13, 3), "C\u266F");
  EXPECT_EQ(merrow::key_text(velt_kit::Language::en, 10, 0), "B\u266D Major");
  EXPECT_EQ(merrow::tonic_name(3), "E\u266D");
  EXPECT_EQ(merrow::tonic_name(13), "C\u266F");
  // Kind 13 is the custom scale, the last one with a name of its own here; 14 lies past it and
  // falls back to chromatic.
  EXPECT_EQ(scale_name_key(13), "scale.custom");
  EXPECT_EQ(scale_name_key(14), "scale.chromatic");

  Scene s;
  EXPECT_EQ(project_title_text(s.view), "\u00B7 take");
  // Unsaved changes add a bullet after the name.
  s.view.dirty = true;
  EXPECT_EQ(project_title_text(s.view), "\u00B7 take \u2022");
}

// The fade covers the last 0.35 seconds of a five-second life, so at 4.8 seconds 0.2 / 0.35 is
// left, about 0.57. At 4.96 the quotient would be 0.11, but the opacity does not sink below 0.15.
// A negative age and the call with true both give full opacity.
TEST(ShellTexts, ToastFadesInItsLastMomentsAndFitsTheScreen) {
  EXPECT_NEAR(toast_opacity(4.8f, false), 0.2f / 0.35f, 1e-5f);
  EXPECT_NEAR(toast_opacity(4.8f, false), 0.57f, 0.005f);
  EXPECT_FLOAT_EQ(toast_opacity(4.96f, false), 0.15f);
  EXPECT_FLOAT_EQ(toast_opacity(1.0f, false), 1.0f);
  EXPECT_FLOAT_EQ(toast_opacity(-3.0f, false), 1.0f);
  EXPECT_FLOAT_EQ(toast_opacity(9.0f, true), 1.0f);
  // The three widths meet the upper limit, the lower limit and the range between. With 344 taken
  // off, 1440 leaves more than the cap of 520, 700 leaves 356 and gives 308 after a margin of 48,
  // and 600 would give 208 and is raised to 240.
  EXPECT_FLOAT_EQ(toast_width(1440.0f, 344.0f), 520.0f);
  EXPECT_FLOAT_EQ(toast_width(600.0f, 344.0f), 240.0f);
  EXPECT_FLOAT_EQ(toast_width(700.0f, 344.0f), 308.0f);
}

// Checks the byte colour and the float colour against each other's rounding. Premultiplied, 12 at
// alpha 180 is 8.47, rounded to the byte 8, so the float channel is 8 / 255 and not 12 / 255.
TEST(ShellTexts, ClearColourIsDarkTranslucentPremultiplied) {
  const ui_core::Color c = clear_color_bytes();
  EXPECT_EQ(c, ui_core::Color::from_straight(12, 12, 12, 180));
  const auto f = clear_color();
  EXPECT_NEAR(f[3], 180.0f / 255.0f, 1e-6f);
  EXPECT_NEAR(f[3], 0.7059f, 1e-4f);
  EXPECT_NEAR(f[0], std::round(12.0f * 180.0f / 255.0f) / 255.0f, 1e-6f);
}

TEST(ShellTexts, EveryLookedUpKeyIsInAllTenLanguages) {
  // Keys that the views name directly are listed by hand and have to be added here when a new one
  // is looked up. The loops below take the rest from the tables in the code, so a new harmony
  // recipe or menu entry is covered without a change here.
  std::vector<std::string_view> keys = {
      "status.loading_demo", "status.importing", "status.analyzing", "status.rendering", "status.exporting",
      "status.aligning",     "status.ready",     "status.preparing_original", "status.notes_count", "scale.label", "scale.detected",
      "action.close",        "start.subtitle",   "start.hint",         "start.demo",     "file.open_audio",
      "file.open_project",   "file.record_mic",   "harmony.section",    "harmony.empty",  "harmony.voice",
      "harmony.scale_steps", "harmony.semitones", "harmony.double",     "harmony.guided", "harmony.pan",
      "harmony.mute_tip",    "harmony.solo_tip",  "harmony.remove_tip", "harmony.reset_tip", "track.section",
      "detector.label",      "detector.model_missing"};
  for (std::string_view recipe : kHarmonyRecipeKeys) keys.push_back(recipe);
  // Includes 13, the custom scale, whose name is looked up like that of any built-in one.
  for (std::uint16_t kind = 0; kind <= 13; ++kind) keys.push_back(scale_name_key(kind));
  for (const velt_kit::CatalogEntry& entry : workspace_menu_texts()) keys.push_back(entry.key);
  const auto base = merrow::app_catalog_base();
  for (std::string_view key : keys) {
    const bool in_base = std::any_of(base.begin(), base.end(), [&](const auto& e) { return e.key == key; });
    EXPECT_TRUE(in_base) << key;
    for (velt_kit::Language language : velt_kit::kLanguages) {
      const velt_kit::Catalog catalog = merrow::app_catalog(language);
      // English is the base table itself, already checked above, so no overlay is looked for.
      if (language == velt_kit::Language::en) continue;
      bool found = false;
      for (const velt_kit::CatalogOverlay& overlay : catalog.overlays) {
        // A catalogue can list overlays for other languages; a key found in one of those does not
        // count for this language.
        if (overlay.language != static_cast<std::uint8_t>(language)) continue;
        found = std::any_of(overlay.entries.begin(), overlay.entries.end(), [&](const auto& e) { return e.key == key; });
      }
      EXPECT_TRUE(found) << key << " in " << velt_kit::language_code(language);
    }
  }
}

// Every language has every key (the build refuses otherwise); a lookup falls back to
// English, then to the key.
TEST(AppTexts, LookUpByLanguageWithFallBacks) {
  EXPECT_EQ(merrow::app_text(velt_kit::Language::en, "status.ready"), "Ready");
  EXPECT_EQ(merrow::app_text(velt_kit::Language::de, "status.ready"), "Bereit");
  // A key that no table knows comes back unchanged, so a missing text shows up on screen as its
  // key rather than as an empty label.
  EXPECT_EQ(merrow::app_text(velt_kit::Language::ja, "no.such.key"), "no.such.key");
  EXPECT_EQ(merrow::app_text(velt_kit::Language::en, "notice.exported_many", {{"count", "3"}}),
            "Exported 3 studio files");
  std::set<std::string_view> keys;
  for (const auto& entry : merrow::app_catalog_base()) keys.insert(entry.key);
  using merrow::AppStatus;
  // The status keys are worked out from the enum, so a new status has to be added to this list to
  // be covered.
  for (AppStatus status : {AppStatus::LoadingDemo, AppStatus::Importing, AppStatus::Analyzing, AppStatus::Rendering,
                           AppStatus::Exporting, AppStatus::Aligning, AppStatus::Ready}) {
    EXPECT_TRUE(keys.contains(merrow::app_status_key(status))) << merrow::app_status_key(status);
  }
}

// The catalogue as the App's texts: the view state's language byte as the kit reads it, the
// arguments filled by name, and every key the App asks for present.
TEST(AppTexts, TheCatalogueIsTheAppsTextsByLanguageByte) {
  // The App reaches the catalogue through this interface, with a plain byte for the language. The
  // checks repeat those of the direct lookup, so that both ways are shown to give the same words.
  const merrow::AppTexts& texts = merrow::app_catalogue_texts();
  const merrow::TextArg count[] = {{"count", "3"}};
  EXPECT_EQ(texts.text(0, "notice.exported_many", count), "Exported 3 studio files");
  EXPECT_EQ(texts.text(static_cast<std::uint8_t>(velt_kit::Language::de), "status.ready", {}), "Bereit");
  EXPECT_EQ(texts.text(200, "status.ready", {}), "Ready") << "an unknown byte reads as English";
  // Arguments handed over with an unknown key are ignored, and the key itself is returned.
  EXPECT_EQ(texts.text(0, "no.such.key", count), "no.such.key");
  EXPECT_EQ(merrow::key_text(velt_kit::Language::en, 1, 1), "C\u266F Minor");
  // The overload that goes through the App's texts has to agree with the one that takes a
  // language.
  EXPECT_EQ(merrow::key_text(texts, 0, 1, 1), "C\u266F Minor");

  const auto base = merrow::app_catalog_base();
  for (std::string_view key :
       {"dialog.export_audio", "dialog.export_folder", "dialog.export_midi", "dialog.open_audio",
        "dialog.open_midi_guide", "dialog.open_project", "dialog.open_reference", "dialog.save_project",
        "notice.analyzed", "notice.analyzed_with_key", "notice.copied_notes", "notice.deleted_notes",
        "notice.exported_many", "notice.exported_one", "notice.guide_aligned_count", "notice.guide_no_match",
        "notice.pasted_notes", "notice.plugins_scanning", "notice.preset_deleted", "notice.preset_saved",
        "notice.record_short", "notice.saved", "preset.default_name", "scale.major", "scale.minor"}) {
    // Looks in the English base alone; the translations are not searched here.
    EXPECT_TRUE(std::any_of(base.begin(), base.end(), [&](const auto& e) { return e.key == key; })) << key;
  }
}

// A failure in every language: the user's file by name, the cause in that language's words
// (not English outside English), no placeholder left over.
TEST(AppTexts, FailuresAreToldInEveryLanguage) {
  using merrow::FailedTask;
  using merrow::FailureCause;
  const merrow::AppTexts& texts = merrow::app_catalogue_texts();
  // Four tasks and thirteen causes make 52 pairs, and each is told once with a file name and once
  // without, so a language needs 104 different sentences.
  const FailedTask tasks[] = {FailedTask::OpenAudio, FailedTask::OpenProject, FailedTask::Save, FailedTask::Export};
  const FailureCause causes[] = {FailureCause::Other,        FailureCause::DiskFull,   FailureCause::ReadOnly,
                                 FailureCause::FolderMissing, FailureCause::NoPermission, FailureCause::NotAudio,
                                 FailureCause::DamagedProject, FailureCause::FileMoved, FailureCause::AudioMoved,
                                 FailureCause::TooLong,      FailureCause::InvalidSamples, FailureCause::NotRegularFile,
                                 FailureCause::NoTracks};
  // The path runs through a hidden working folder and back out. The message keeps just the last
  // part, Song.merrow, so the user reads the name of their own file.
  EXPECT_EQ(merrow::failure_text(texts, 0, FailedTask::Save, "/home/me/.merrow-1f2e.saving.merrow/../Song.merrow",
                                 FailureCause::DiskFull),
            "Could not save \u201CSong.merrow\u201D: the disk is full. Free some space or choose another disk.");
  for (velt_kit::Language language : velt_kit::kLanguages) {
    const auto byte = static_cast<std::uint8_t>(language);
    // Started afresh for each language, so sentences have to differ within a language; the
    // difference from English is checked separately below.
    std::set<std::string> seen;
    for (FailedTask task : tasks) {
      for (FailureCause cause : causes) {
        const std::string text = merrow::failure_text(texts, byte, task, "/music/Take 3.wav", cause);
        const std::string english = merrow::failure_text(texts, 0, task, "/music/Take 3.wav", cause);
        EXPECT_NE(text.find("Take 3.wav"), std::string::npos) << text;
        // The folder must not leak into the sentence, just the file name.
        EXPECT_EQ(text.find("/music"), std::string::npos) << text;
        // An opening brace left in the text would be a placeholder that nothing filled.
        EXPECT_EQ(text.find('{'), std::string::npos) << text;
        if (language != velt_kit::Language::en) {
          EXPECT_NE(text, english) << velt_kit::language_code(language);
        }
        // The insertion reports false when the sentence was already there, which catches two pairs
        // that share a wording.
        EXPECT_TRUE(seen.insert(text).second) << "each task and cause reads differently: " << text;
        // With an empty path there is no name to insert, so the sentence needs a form without one.
        // It goes into the same set and must differ from the named form too.
        const std::string unnamed = merrow::failure_text(texts, byte, task, {}, cause);
        EXPECT_EQ(unnamed.find('{'), std::string::npos) << unnamed;
        EXPECT_TRUE(seen.insert(unnamed).second) << unnamed;
      }
    }
  }
}

}  // namespace
}  // namespace merrow_views
