// Editor state synchronisation: what the editor does with the requests its views collect
// in a frame. Parameter edits become well-formed begin/perform/end gestures for the host,
// structural rack changes become whole-rack changes, voice requests go to the preset
// bank; the A/B comparison slots live here too. needs_repaint lets an idle editor sleep.
//
// Threads: the editor thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tessarynth-engine/domain/parameter_address.hpp"
#include "tessarynth/editor/bank_state.hpp"
#include "tessarynth/editor/editor_module.hpp"
#include "tessarynth/editor/editor_ui_state.hpp"
#include "tessarynth/plugin/host_bridge.hpp"

namespace tessarynth {

// How long the snapshot stays live after the chain's frame count last moved: longer than
// the largest host block (8192 frames at 44.1 kHz is 186 ms).
inline constexpr std::chrono::milliseconds kLiveHold{250};
// Meter readings at or below this level (the meters' floor) are no signal.
inline constexpr float kSilenceDb = -59.5F;
bool has_signal(const tessarynth_engine::MeterReadouts& meters) noexcept;

enum class GestureKind : std::uint8_t { Begin = 0, Perform = 1, End = 2 };
struct Gesture {
  GestureKind kind;
  std::uint16_t id;
  float value;
  friend bool operator==(const Gesture&, const Gesture&) = default;
};

class GestureTracker {
 public:
  void begin_gesture(const tessarynth_engine::ParameterAddress& address, std::vector<Gesture>& out);
  void perform_gesture(const tessarynth_engine::ParameterAddress& address, float value, std::vector<Gesture>& out);
  void end_gesture(const tessarynth_engine::ParameterAddress& address, std::vector<Gesture>& out);
  // Ends an open gesture (the editor is closing).
  void close(std::vector<Gesture>& out);
  bool open() const noexcept { return open_; }

 private:
  bool open_ = false;
  std::uint16_t id_ = 0;
};

void send_edit_gesture(HostBridge& bridge, const Gesture& gesture);

namespace request {
struct ModuleEnabled {
  tessarynth_engine::ModuleKind kind;
  bool on;
  friend bool operator==(const ModuleEnabled&, const ModuleEnabled&) = default;
};
// A module parameter's new plain value (the parameter's own unit); sent to the host normalized.
struct ModuleParameter {
  tessarynth_engine::ModuleKind kind;
  std::uint8_t index;
  float value;
  friend bool operator==(const ModuleParameter&, const ModuleParameter&) = default;
};
struct MasterLevel {
  float value;
  friend bool operator==(const MasterLevel&, const MasterLevel&) = default;
};
struct MasterLimiter {
  bool on;
  friend bool operator==(const MasterLimiter&, const MasterLimiter&) = default;
};
struct GuardField {
  std::uint8_t field;
  float value;
  friend bool operator==(const GuardField&, const GuardField&) = default;
};
struct BeginGesture {
  tessarynth_engine::ParameterAddress address;
  friend bool operator==(const BeginGesture&, const BeginGesture&) = default;
};
struct EndGesture {
  tessarynth_engine::ParameterAddress address;
  friend bool operator==(const EndGesture&, const EndGesture&) = default;
};
struct ResetModule {
  tessarynth_engine::ModuleKind kind;
  friend bool operator==(const ResetModule&, const ResetModule&) = default;
};
struct ResetChain {
  friend bool operator==(const ResetChain&, const ResetChain&) = default;
};
struct AddModule {
  tessarynth_engine::ModuleKind kind;
  friend bool operator==(const AddModule&, const AddModule&) = default;
};
struct RemoveModule {
  tessarynth_engine::ModuleKind kind;
  friend bool operator==(const RemoveModule&, const RemoveModule&) = default;
};
struct MoveModule {
  tessarynth_engine::ModuleKind kind;
  std::size_t target;
  friend bool operator==(const MoveModule&, const MoveModule&) = default;
};
struct SwapModules {
  tessarynth_engine::ModuleKind a, b;
  friend bool operator==(const SwapModules&, const SwapModules&) = default;
};
struct SetGuardMode {
  fx_core::GuardMode mode;
  friend bool operator==(const SetGuardMode&, const SetGuardMode&) = default;
};
struct ToggleAB {
  friend bool operator==(const ToggleAB&, const ToggleAB&) = default;
};
struct CopyActiveSlot {
  friend bool operator==(const CopyActiveSlot&, const CopyActiveSlot&) = default;
};
struct LoadVoice {
  VoiceRef voice;
  friend bool operator==(const LoadVoice&, const LoadVoice&) = default;
};
struct VoiceNameText {
  std::string text;
  friend bool operator==(const VoiceNameText&, const VoiceNameText&) = default;
};
struct SaveVoice {
  std::string name;
  friend bool operator==(const SaveVoice&, const SaveVoice&) = default;
};
struct ResaveSelected {
  friend bool operator==(const ResaveSelected&, const ResaveSelected&) = default;
};
struct AskDelete {
  std::string name;
  friend bool operator==(const AskDelete&, const AskDelete&) = default;
};
struct Confirm {
  friend bool operator==(const Confirm&, const Confirm&) = default;
};
struct Cancel {
  friend bool operator==(const Cancel&, const Cancel&) = default;
};
struct StartImport {
  friend bool operator==(const StartImport&, const StartImport&) = default;
};
struct StartExport {
  friend bool operator==(const StartExport&, const StartExport&) = default;
};
struct OpenPresetFolder {
  friend bool operator==(const OpenPresetFolder&, const OpenPresetFolder&) = default;
};
struct SetTheme {
  ThemePreferences preferences;
  friend bool operator==(const SetTheme&, const SetTheme&) = default;
};
// UI state requests: carried out on the editor's EditorUiState.
struct FocusModule {
  tessarynth_engine::ModuleKind kind;
  friend bool operator==(const FocusModule&, const FocusModule&) = default;
};
struct SetSettingsOpen {
  bool open;
  friend bool operator==(const SetSettingsOpen&, const SetSettingsOpen&) = default;
};
struct SetSaveVoiceOpen {
  bool open;
  friend bool operator==(const SetSaveVoiceOpen&, const SetSaveVoiceOpen&) = default;
};
// Opens the save-voice popover with its form, the name starting empty.
struct BeginSaveVoice {
  friend bool operator==(const BeginSaveVoice&, const BeginSaveVoice&) = default;
};
struct SetAboutOpen {
  bool open;
  friend bool operator==(const SetAboutOpen&, const SetAboutOpen&) = default;
};
}  // namespace request

using EditRequest =
    std::variant<request::ModuleEnabled, request::ModuleParameter, request::MasterLevel, request::MasterLimiter,
                 request::GuardField, request::BeginGesture, request::EndGesture, request::ResetModule,
                 request::ResetChain, request::AddModule, request::RemoveModule, request::MoveModule,
                 request::SwapModules, request::SetGuardMode, request::ToggleAB, request::CopyActiveSlot,
                 request::LoadVoice, request::VoiceNameText, request::SaveVoice, request::ResaveSelected,
                 request::AskDelete, request::Confirm, request::Cancel, request::StartImport, request::StartExport,
                 request::OpenPresetFolder, request::SetTheme, request::FocusModule,
                 request::SetSettingsOpen, request::SetSaveVoiceOpen, request::BeginSaveVoice,
                 request::SetAboutOpen>;

// Equal requests of one frame count once: later copies are dropped, the order is kept.
void drop_repeated_requests(std::vector<EditRequest>& requests);
// Appends `request` unless an equal request is already queued.
void push_if_absent(std::vector<EditRequest>& requests, EditRequest request);

struct EditorSync {
  explicit EditorSync(std::shared_ptr<HostBridge> b, std::optional<BankState> bank_state = std::nullopt)
      : bridge(std::move(b)), bank(std::move(bank_state)) {}

  std::shared_ptr<HostBridge> bridge;
  std::optional<BankState> bank;
  std::optional<EditorSnapshot> last_snapshot;
  std::optional<std::uint32_t> latency;
  GestureTracker gesture;
  char ab_active = 'A';
  std::optional<tessarynth_engine::RackState> ab_other;
  std::string status;
  // The rack as last loaded, saved or restored (the first snapshot the editor took); the
  // rack is "edited" while it differs by more than a host's rounding of the values (by any
  // path: the editor, the host's automation, a value the host set). A load takes the loaded
  // rack; a save, the next snapshot.
  std::optional<tessarynth_engine::RackState> clean_rack;
  std::optional<tessarynth_engine::RackState> clean_rack_restored;  // it after a state's round trip
  bool retake_clean_rack = false;
  // The voice restored with the rack names no rack this editor can read: the rack counts
  // as edited until a load or a save.
  bool clean_unknown = false;
  // The store's voice count last seen, and the voice last handed to the store: a voice the
  // host picked (or a state restored) shows as the current voice, unedited.
  std::optional<std::uint64_t> voice_seen;
  std::optional<CurrentVoice> voice_shown;
  // The store's change count when the last snapshot was taken, or when needs_repaint last
  // found nothing new.
  mutable std::uint64_t changes_seen = 0;
  // When a snapshot last saw the chain's frame count move with a signal in the meters.
  std::optional<std::chrono::steady_clock::time_point> audio_seen_at;

  // Step 3 of a frame: the engine state the views draw. Its live flag is set when the chain
  // processed frames since the previous snapshot, and held for kLiveHold after that, so host
  // blocks longer than an editor frame do not make the screens stutter.
  const EditorSnapshot& take_snapshot(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // Step 2: the pending bank dialog's result; an imported rack becomes both A/B slots with A
  // active. True when the dialog closed without a result (the views repaint).
  bool poll_bank_dialog();
  // Steps 5 and 6: the frame's requests, in order; theme requests go to `on_theme` in their
  // place (ignored without one).
  void apply_requests(const std::vector<EditRequest>& requests,
                      const std::function<void(const ThemePreferences&)>& on_theme = {});
  // The same, with the UI state requests carried out on `ui` in their place.
  void apply_requests(const std::vector<EditRequest>& requests, EditorUiState& ui,
                      const std::function<void(const ThemePreferences&)>& on_theme = {});
  // The rack into the store; the host is told of every parameter it moved, each as a whole
  // gesture, in one batch.
  void apply_whole_rack(const tessarynth_engine::RackState& rack);
  // The rack of the last snapshot differs from the clean rack.
  bool edited() const;
  // The engine state differs from what was last painted, or a bank dialog has its answer.
  bool needs_repaint() const;
  // Closes an open gesture when the editor ends.
  void on_exit();
  // A file dialog of the bank is open: its answer arrives with no wake, so the editor looks.
  bool bank_dialog_open() const noexcept { return bank && dialog_pending(*bank); }

 private:
  void send(const std::vector<Gesture>& gestures);
  // The rack `voice` stands for (the default rack for none); none when it cannot be read.
  std::optional<tessarynth_engine::RackState> reference_rack(const std::optional<CurrentVoice>& voice) const;
  bool differs_from_clean(const tessarynth_engine::RackState& rack) const;
  // A voice was loaded: its rack is the clean one.
  void take_clean_rack(const tessarynth_engine::RackState& rack);
  // The bank's selection, when the editor changed it, becomes the instance's current voice.
  void publish_voice();
};

}  // namespace tessarynth
