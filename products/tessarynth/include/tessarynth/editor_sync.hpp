// Editor state synchronisation: what the editor does with the requests its views collect
// in a frame. Parameter edits become well-formed begin/perform/end gestures for the host,
// structural rack changes become whole-rack changes, voice requests go to the preset
// bank; the A/B comparison slots live here too. needs_repaint lets an idle editor sleep.
//
// Threads: the editor thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tessarynth-engine/domain/parameter_address.hpp"
#include "tessarynth/host_bridge.hpp"
#include "tessarynth/preset_bank.hpp"

namespace tessarynth {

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
struct ModuleEnabled { tessarynth_engine::ModuleKind kind; bool on; };
struct ModuleParameter { tessarynth_engine::ModuleKind kind; std::uint8_t index; float value; };
struct MasterLevel { float value; };
struct MasterLimiter { bool on; };
struct GuardField { std::uint8_t field; float value; };
struct BeginGesture { tessarynth_engine::ParameterAddress address; };
struct EndGesture { tessarynth_engine::ParameterAddress address; };
struct ResetModule { tessarynth_engine::ModuleKind kind; };
struct ResetChain {};
struct AddModule { tessarynth_engine::ModuleKind kind; };
struct RemoveModule { tessarynth_engine::ModuleKind kind; };
struct MoveModule { tessarynth_engine::ModuleKind kind; std::size_t target; };
struct SwapModules { tessarynth_engine::ModuleKind a, b; };
struct SetGuardMode { fx_core::GuardMode mode; };
struct ToggleAB {};
struct CopyActiveSlot {};
struct LoadVoice { VoiceRef voice; };
struct SaveVoice { std::string name; };
struct ResaveSelected {};
struct AskDelete { std::string name; };
struct Confirm {};
struct Cancel {};
}  // namespace request

using EditRequest =
    std::variant<request::ModuleEnabled, request::ModuleParameter, request::MasterLevel, request::MasterLimiter,
                 request::GuardField, request::BeginGesture, request::EndGesture, request::ResetModule,
                 request::ResetChain, request::AddModule, request::RemoveModule, request::MoveModule,
                 request::SwapModules, request::SetGuardMode, request::ToggleAB, request::CopyActiveSlot,
                 request::LoadVoice, request::SaveVoice, request::ResaveSelected, request::AskDelete,
                 request::Confirm, request::Cancel>;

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

  // Step 3 of a frame: the engine state the views draw.
  const EditorSnapshot& take_snapshot();
  // Steps 5 and 6: the frame's requests, in order.
  void apply_requests(const std::vector<EditRequest>& requests);
  void apply_whole_rack(const tessarynth_engine::RackState& rack);
  bool needs_repaint() const;
  // Closes an open gesture when the editor ends.
  void on_exit();

 private:
  void send(const std::vector<Gesture>& gestures);
};

}  // namespace tessarynth
