// The user commands the desktop views hand to the application: one `AppAction` per command,
// queued while the views draw and carried out by the command executor after the frame's view
// state is committed. A view never changes the project, the player or a file itself.
//
// Each variant carries its tag (20 to 88; below 20 is a pitch-canvas edit passed on as it
// is).
//
// Threads: built on the GUI thread, run there.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "merrow-app/detector_choice.hpp"
#include "pitch-core/correction/correction.hpp"
#include "velt-pitch-kit/records/canvas_edit.hpp"
#include "velt-pitch-kit/records/lanes.hpp"

namespace merrow {

// A file action that may wait behind the unsaved-changes question. Open kinds carry a path.
struct PendingFileAction {
  enum class Kind : std::uint8_t { LoadDemo = 0, OpenAudio = 1, OpenProject = 2, Record = 3, Quit = 4 };
  Kind kind = Kind::LoadDemo;
  std::filesystem::path path;  // OpenAudio and OpenProject only
  bool operator==(const PendingFileAction&) const = default;
};

// A command of the companion effect's toolbar for one track's insert. A rescan is for no
// track in particular.
struct CompanionCommand {
  enum class Kind : std::uint8_t {
    AttachOpen = 0,
    Detach = 1,
    SetBypass = 2,
    OpenEditor = 3,
    CloseEditor = 5,
    LoadPreset = 6,
    RefreshPresets = 7,
    Rescan = 8,
  };
  Kind kind = Kind::AttachOpen;
  std::array<std::uint8_t, 16> track_id{};
  bool has_track = true;
  bool bypass = false;            // SetBypass
  std::uint64_t preset_list = 0;  // LoadPreset: which list
  std::uint32_t preset_index = 0;
  bool operator==(const CompanionCommand&) const = default;
};

using NoteKeys = std::vector<velt_pitch_kit::BlobKey>;
// The eight values of a custom preset: center, retune_ms, drift, flex_cents, vibrato_preserve,
// humanize, leveling, formant shift (semitones).
using PresetValues = std::array<float, 8>;

struct AppAction {
  // History and gestures.
  struct Undo { static constexpr std::uint8_t tag = 20; };
  struct Redo { static constexpr std::uint8_t tag = 21; };
  struct EndEditGesture { static constexpr std::uint8_t tag = 44; };
  // Files, recording and dialogs.
  struct Save { static constexpr std::uint8_t tag = 22; };
  struct SaveAs { static constexpr std::uint8_t tag = 23; };
  struct OpenFileDialog {
    static constexpr std::uint8_t tag = 24;
    std::uint8_t kind = 0;  // 0 vocal audio, 1 project, 2 vocal reference, 3 MIDI guide
    bool operator==(const OpenFileDialog&) const = default;
  };
  struct RequestFileAction {
    static constexpr std::uint8_t tag = 25;
    PendingFileAction action;
    bool operator==(const RequestFileAction&) const = default;
  };
  struct ResolveUnsaved { static constexpr std::uint8_t tag = 26; bool save_first = false; };
  struct CancelPending { static constexpr std::uint8_t tag = 27; };
  struct ToggleRecording { static constexpr std::uint8_t tag = 82; };
  // Transport.
  struct Play { static constexpr std::uint8_t tag = 28; };
  struct Pause { static constexpr std::uint8_t tag = 29; };
  struct Stop { static constexpr std::uint8_t tag = 30; };
  struct Seek { static constexpr std::uint8_t tag = 31; double seconds = 0.0; };
  struct TogglePlayAt { static constexpr std::uint8_t tag = 32; double seconds = 0.0; };
  struct ToggleLoop { static constexpr std::uint8_t tag = 33; };
  struct LoopRange { double start = 0.0; double end = 0.0; bool operator==(const LoopRange&) const = default; };
  struct SetLoopRange { static constexpr std::uint8_t tag = 34; std::optional<LoopRange> range; };
  struct SwitchCompare { static constexpr std::uint8_t tag = 35; };
  struct AuditionPitch { static constexpr std::uint8_t tag = 36; float pitch = 0.0f; };
  // Presets and global correction.
  struct ApplyPreset {
    static constexpr std::uint8_t tag = 37;
    std::uint8_t index = 0;
    bool operator==(const ApplyPreset&) const = default;
  };
  struct ApplyCustomPreset {
    static constexpr std::uint8_t tag = 38;
    std::optional<std::string> name;
    PresetValues values{};
  };
  struct OpenSavePresetModal { static constexpr std::uint8_t tag = 39; };
  struct SaveCustomPreset { static constexpr std::uint8_t tag = 40; std::string name; PresetValues values{}; };
  struct DeleteCustomPreset { static constexpr std::uint8_t tag = 41; std::string name; };
  struct SetCorrection { static constexpr std::uint8_t tag = 42; pitch_core::CorrectionParams params; bool continuing = false; };
  struct SetFormantShift { static constexpr std::uint8_t tag = 43; float semitones = 0.0f; bool continuing = false; };
  // Scale and key.
  struct SetScale {
    static constexpr std::uint8_t tag = 45;
    std::uint16_t kind = 1;
    std::uint16_t custom_mask = 0;
    std::uint8_t tonic = 0;
  };
  struct TogglePitchClass { static constexpr std::uint8_t tag = 46; std::uint32_t pitch_class = 0; };
  struct ApplyKey { static constexpr std::uint8_t tag = 47; };
  // Notes; the selection ones act on the committed workspace selection.
  struct CanvasEdit { velt_pitch_kit::CanvasEdit edit; };  // tags 2 to 19
  struct SetLaneValue {
    static constexpr std::uint8_t tag = 49;
    std::vector<velt_pitch_kit::KeyValue> values;
    bool commit = false;
    velt_pitch_kit::LaneKind lane = velt_pitch_kit::LaneKind::Gain;
  };
  struct SnapSelected { static constexpr std::uint8_t tag = 50; };
  struct DeleteNotes { static constexpr std::uint8_t tag = 51; };
  struct ResetSelected { static constexpr std::uint8_t tag = 52; };
  struct ResetAll { static constexpr std::uint8_t tag = 53; };
  struct SplitMid { static constexpr std::uint8_t tag = 54; };
  struct GlueSelected { static constexpr std::uint8_t tag = 55; };
  struct Reanalyze { static constexpr std::uint8_t tag = 56; };
  struct CopyNotes { static constexpr std::uint8_t tag = 68; };
  struct PasteNotes { static constexpr std::uint8_t tag = 69; };
  // Note faders: one note, a value and the drag's continuing flag.
  struct NoteValue { velt_pitch_kit::BlobKey key = 0; float value = 0.0f; bool continuing = false; };
  struct SetNotePitchOffset : NoteValue { static constexpr std::uint8_t tag = 57; };
  struct SetNoteFormant : NoteValue { static constexpr std::uint8_t tag = 58; };
  struct SetNoteGain : NoteValue { static constexpr std::uint8_t tag = 59; };
  struct SetNoteVibrato : NoteValue { static constexpr std::uint8_t tag = 60; };
  struct SetNoteDrift : NoteValue { static constexpr std::uint8_t tag = 61; };
  struct ResetNoteSetting {
    static constexpr std::uint8_t tag = 62;
    NoteKeys keys;
    std::uint8_t setting = 0;  // 0 pitch, 1 gain, 2 formant, 3 vibrato, 4 drift
  };
  struct NudgeNotesPitch { static constexpr std::uint8_t tag = 63; NoteKeys keys; float cents = 0.0f; };
  // Multi-note faders.
  struct NotesValue { NoteKeys keys; float value = 0.0f; bool continuing = false; };
  struct SetNotesGain : NotesValue { static constexpr std::uint8_t tag = 64; };
  struct SetNotesFormant : NotesValue { static constexpr std::uint8_t tag = 65; };
  struct SetNotesVibrato : NotesValue { static constexpr std::uint8_t tag = 66; };
  struct SetNotesDrift : NotesValue { static constexpr std::uint8_t tag = 67; };
  // Harmony voices, track, render, analysis and guide.
  struct AddHarmonyRecipe { static constexpr std::uint8_t tag = 70; std::uint8_t recipe = 0; };
  struct RemoveVoice { static constexpr std::uint8_t tag = 71; std::uint64_t voice = 0; };
  struct ToggleVoiceSwitchA { static constexpr std::uint8_t tag = 72; std::uint64_t voice = 0; };
  struct ToggleVoiceSwitchB { static constexpr std::uint8_t tag = 73; std::uint64_t voice = 0; };
  struct UpdateVoice {
    static constexpr std::uint8_t tag = 74;
    std::uint64_t voice = 0;
    float gain = 0.0f;
    float pan = 0.0f;
    float formant_semitones = 0.0f;
    bool has_interval = false;
    std::int8_t interval_semitones = 0;
    bool has_degrees = false;
    std::int8_t scale_degrees = 0;
  };
  struct SetTrackMix { static constexpr std::uint8_t tag = 75; float gain_db = 0.0f; float pan = 0.0f; };
  struct SetRenderEngine { static constexpr std::uint8_t tag = 76; std::uint8_t engine = 0; };  // 0 natural, 1 classic
  struct SetPitchDetector { static constexpr std::uint8_t tag = 77; DetectorChoice detector = DetectorChoice::SwiftF0; };
  struct AlignGuide { static constexpr std::uint8_t tag = 78; };
  struct ClearGuide { static constexpr std::uint8_t tag = 79; };
  // Companion, export, appearance and notices.
  struct RunCompanionCommand {
    static constexpr std::uint8_t tag = 80;
    CompanionCommand command;
    bool operator==(const RunCompanionCommand&) const = default;
  };
  struct ExportAudio { static constexpr std::uint8_t tag = 83; };
  struct ExportMidi { static constexpr std::uint8_t tag = 84; };
  struct SetAppearance {
    static constexpr std::uint8_t tag = 85;
    std::uint8_t appearance = 0;
    bool operator==(const SetAppearance&) const = default;
  };
  struct SetAccent { static constexpr std::uint8_t tag = 86; std::uint8_t accent = 0; };
  struct SetLanguage {
    static constexpr std::uint8_t tag = 87;
    std::uint32_t language = 0;
    bool operator==(const SetLanguage&) const = default;
  };
  struct DismissNotice { static constexpr std::uint8_t tag = 88; };

  using Payload =
      std::variant<CanvasEdit, Undo, Redo, EndEditGesture, Save, SaveAs, OpenFileDialog, RequestFileAction,
                   ResolveUnsaved, CancelPending, ToggleRecording, Play, Pause, Stop, Seek, TogglePlayAt, ToggleLoop,
                   SetLoopRange, SwitchCompare, AuditionPitch, ApplyPreset, ApplyCustomPreset, OpenSavePresetModal,
                   SaveCustomPreset, DeleteCustomPreset, SetCorrection, SetFormantShift, SetScale, TogglePitchClass,
                   ApplyKey, SetLaneValue, SnapSelected, DeleteNotes, ResetSelected, ResetAll, SplitMid,
                   GlueSelected, Reanalyze, CopyNotes, PasteNotes, SetNotePitchOffset, SetNoteFormant, SetNoteGain,
                   SetNoteVibrato, SetNoteDrift, ResetNoteSetting, NudgeNotesPitch, SetNotesGain, SetNotesFormant,
                   SetNotesVibrato, SetNotesDrift, AddHarmonyRecipe, RemoveVoice, ToggleVoiceSwitchA,
                   ToggleVoiceSwitchB, UpdateVoice, SetTrackMix, SetRenderEngine, SetPitchDetector, AlignGuide,
                   ClearGuide, RunCompanionCommand, ExportAudio, ExportMidi, SetAppearance, SetAccent, SetLanguage,
                   DismissNotice>;

  Payload payload;

  AppAction() = default;
  template <typename T>
    requires std::is_constructible_v<Payload, T&&>
  AppAction(T&& value) : payload(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)

  // The variant's tag; a canvas edit gives its own kind (2 to 19).
  std::uint8_t tag() const;
};

}  // namespace merrow
