// The editor's synchronisation step: gestures, whole-rack changes, A/B slots, repaint test.
#include <gtest/gtest.h>

#include "host_doubles.hpp"
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "scratch-dir/scratch_dir.hpp"
#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth-engine/domain/module_catalog.hpp"
#include "tessarynth-engine/domain/parameter_address.hpp"
#include "tessarynth/editor/editor_sync.hpp"
#include "tessarynth/plugin/plugin_instance.hpp"
#include "tessarynth/plugin/preset_bank.hpp"
#include "tessarynth/plugin/state_chunk.hpp"

namespace editor_sync_test {
namespace {

namespace te = tessarynth_engine;
namespace v = vst3_abi;

te::ParameterAddress knob(std::uint8_t index) { return te::parameter_address(te::ModuleKind::Comp, index); }
std::uint16_t id_of(const te::ParameterAddress& a) { return static_cast<std::uint16_t>(*te::parameter_id_of_address(a)); }

TEST(GestureTracker, DragsOneShotsAndSwitchingKnobs) {
  tessarynth::GestureTracker t;
  std::vector<tessarynth::Gesture> out;
  t.begin_gesture(knob(7), out);
  t.begin_gesture(knob(7), out);  // already open: nothing
  t.perform_gesture(knob(7), 0.4F, out);
  t.perform_gesture(knob(7), 1.3F, out);  // clamped
  t.perform_gesture(knob(9), 0.2F, out);  // ends 7 first, then a one-shot on 9
  t.end_gesture(knob(7), out);            // nothing open for 7 any more
  const std::uint16_t a = id_of(knob(7)), b = id_of(knob(9));
  const std::vector<tessarynth::Gesture> want = {
      {tessarynth::GestureKind::Begin, a, 0.0F},   {tessarynth::GestureKind::Perform, a, 0.4F},
      {tessarynth::GestureKind::Perform, a, 1.0F}, {tessarynth::GestureKind::End, a, 0.0F},
      {tessarynth::GestureKind::Begin, b, 0.0F},   {tessarynth::GestureKind::Perform, b, 0.2F},
      {tessarynth::GestureKind::End, b, 0.0F}};
  EXPECT_EQ(out, want);
  EXPECT_FALSE(t.open());
}

struct Editor {
  host_doubles::Plugin p;
  host_doubles::RecordingHandler handler;
  tessarynth::PluginInstance* inst;
  tessarynth::EditorSync sync;
  Editor()
      : inst(tessarynth::instance_of(p.component)),
        sync(std::make_shared<tessarynth::HostBridge>(inst->store, inst->host_link)) {
    p.ctrl().setComponentHandler(p.controller(), &handler);
  }
  // What the host's timer delivers until nothing waits.
  std::vector<std::string> delivered() {
    handler.calls.clear();
    host_doubles::run_host_timer(p, [] {});
    return handler.calls;
  }
};

// A whole rack (a voice, the other A/B slot, the default chain) tells the host of each
// parameter it moves, as one begin, perform and end, and of nothing else: a host recording
// touch automation writes every parameter it is told about, and holds a switch's touch
// until its transport stops.
TEST(EditorSync, AWholeRackTellsTheHostOnlyWhatItMoves) {
  Editor e;
  e.sync.take_snapshot();
  const std::uint32_t level = *te::parameter_id_of_address({te::AddressKind::MasterLevel});
  te::RackState quieter = te::default_rack_state();
  quieter.master.level_db = -6.0F;
  e.sync.apply_whole_rack(quieter);
  const std::string id = std::to_string(level);
  EXPECT_EQ(e.delivered(), (std::vector<std::string>{"begin " + id, "perform " + id + " 0.500000", "end " + id}));
  EXPECT_EQ(te::parameter_normalized_value(level, e.sync.bridge->snapshot().rack), 0.5F);
  e.sync.apply_whole_rack(quieter);
  EXPECT_TRUE(e.delivered().empty()) << "the same rack again moves nothing";
  const te::RackState voice = *te::build_factory_voice(te::factory_voice_names()[3]);
  std::size_t moved = 0;
  for (std::uint32_t i = 0; i < te::kParameterCount; ++i) {
    if (te::decode_parameter_address(i).kind == te::AddressKind::Unassigned) continue;
    if (te::parameter_normalized_value(i, voice) != te::parameter_normalized_value(i, quieter)) ++moved;
  }
  ASSERT_GT(moved, 0u);
  e.sync.apply_whole_rack(voice);
  auto calls = e.delivered();
  std::erase_if(calls, [](const std::string& c) { return c.starts_with("restart "); });  // a latency the voice brings
  EXPECT_EQ(calls.size(), 3 * moved);
}

// Voice loads and a knob drag while the host's UI thread is away: when it comes back every
// touch it saw opened is closed again, the host's copy of each parameter ends at the last
// voice's value, and
// what waited never grew past one begin, perform and end per parameter.
TEST(EditorSync, AStalledHostLosesNoGestureOverVoiceLoads) {
  Editor e;
  e.sync.take_snapshot();
  const auto names = te::factory_voice_names();
  const te::ParameterAddress drag = knob(2);
  std::vector<tessarynth::Gesture> out;
  e.sync.gesture.begin_gesture(drag, out);
  e.sync.gesture.perform_gesture(drag, 0.3F, out);
  for (const tessarynth::Gesture& g : out) tessarynth::send_edit_gesture(*e.sync.bridge, g);
  const te::RackState first = e.sync.bridge->snapshot().rack;
  std::size_t most = 0;
  te::RackState last;
  for (std::size_t v = 0; v < 6; ++v) {
    last = *te::build_factory_voice(names[v]);
    e.sync.apply_whole_rack(last);
    most = std::max(most, e.inst->host_link->queued());
  }
  out.clear();
  e.sync.gesture.end_gesture(drag, out);
  for (const tessarynth::Gesture& g : out) tessarynth::send_edit_gesture(*e.sync.bridge, g);
  EXPECT_LE(most, tessarynth::kEditorQueueCapacity);

  std::map<std::uint32_t, int> open;
  std::map<std::uint32_t, double> value;
  for (const std::string& call : e.delivered()) {
    std::istringstream in(call);
    std::string kind;
    std::uint32_t id = 0;
    in >> kind >> id;
    if (kind == "begin") {
      EXPECT_EQ(open[id]++, 0) << call;
    } else if (kind == "end") {
      EXPECT_EQ(--open[id], 0) << call;
    }
    if (kind == "perform") in >> value[id];
  }
  for (const auto& [id, n] : open) EXPECT_EQ(n, 0) << "touch left open on " << id;
  // The host's copy of each parameter ends at the last voice's value: sent, or never moved.
  for (std::uint32_t id = 0; id < te::kParameterCount; ++id) {
    if (te::decode_parameter_address(id).kind == te::AddressKind::Unassigned) continue;
    const double host = value.contains(id) ? value[id] : te::parameter_normalized_value(id, first);
    EXPECT_NEAR(host, te::parameter_normalized_value(id, last), 1e-6) << id;
  }
}

// The host's timer firing while the editor loads voices: every touch a voice load opens is
// one a host recording Touch automation records, its begin, value and end in passes of
// their own, held kTouchHold; and every touch it opens ends.
TEST(EditorSync, EveryTouchOfAVoiceLoadHasALength) {
  Editor e;
  e.sync.take_snapshot();
  const auto names = te::factory_voice_names();
  using Clock = std::chrono::steady_clock;
  struct Call {
    std::size_t pass;
    Clock::time_point started, ended;  // the pass's
    std::string what;
  };
  std::vector<Call> calls;
  std::atomic<bool> done{false};
  std::thread host([&] {
    // The handler is the host thread's alone until the join.
    std::size_t pass = 0;
    const auto run = [&] {
      ++pass;
      e.handler.calls.clear();
      const Clock::time_point started = Clock::now();
      e.inst->host_link->drain_editor_messages();
      const Clock::time_point ended = Clock::now();
      for (std::string& c : e.handler.calls) calls.push_back({pass, started, ended, std::move(c)});
    };
    while (!done.load(std::memory_order_acquire)) {
      run();
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (e.inst->host_link->queued() != 0 && Clock::now() < deadline) {
      run();
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
  });
  for (std::size_t round = 0; round < 2; ++round) {
    for (std::size_t v = 0; v < names.size(); ++v) {
      e.sync.apply_whole_rack(*te::build_factory_voice(names[v]));
      std::this_thread::sleep_for(std::chrono::milliseconds(v % 3 == 0 ? 300 : 5));
    }
  }
  done.store(true, std::memory_order_release);
  host.join();
  struct Touch {
    std::optional<Call> begin;
    bool valued = false;
  };
  std::map<std::uint32_t, Touch> open;
  std::size_t touches = 0;
  for (const Call& call : calls) {
    std::istringstream in(call.what);
    std::string kind;
    std::uint32_t id = 0;
    in >> kind >> id;
    Touch& t = open[id];
    if (kind == "begin") {
      EXPECT_FALSE(t.begin.has_value()) << call.what;
      t = Touch{call, false};
    } else if (kind == "perform") {
      ASSERT_TRUE(t.begin.has_value()) << "a value outside a touch: " << call.what;
      EXPECT_GT(call.pass, t.begin->pass) << "a value in its touch's first pass: " << call.what;
      t.valued = true;
    } else if (kind == "end") {
      ASSERT_TRUE(t.begin.has_value()) << call.what;
      EXPECT_TRUE(t.valued) << "a touch without its value: " << call.what;
      EXPECT_GT(call.pass, t.begin->pass) << call.what;
      EXPECT_GE(call.ended - t.begin->started, tessarynth::kTouchHold) << call.what;
      t = Touch{};
      ++touches;
    }
  }
  for (const auto& [id, t] : open) EXPECT_FALSE(t.begin.has_value()) << "touch left open on " << id;
  EXPECT_GT(touches, 0u);
}

// The same rack as the host sees it: equal normalized values and chain.
void expect_same_rack(const te::RackState& a, const te::RackState& b) {
  EXPECT_TRUE(te::rack_chain_eq(a.chain, b.chain));
  for (std::uint32_t id = 0; id < te::kParameterCount; ++id) {
    EXPECT_FLOAT_EQ(te::parameter_normalized_value(id, a), te::parameter_normalized_value(id, b)) << id;
  }
}

// A voice picked in the host's program menu is the editor's current voice, unedited; the
// instance's state carries the editor's voice, so a reopened editor names it again.
TEST(EditorSync, TheHostAndTheEditorAgreeOnTheCurrentVoice) {
  scratch_dir::ScratchDir home{"tessarynth-sync-voice"};
  Editor e;
  e.sync.bank = tessarynth::make_bank_state(tessarynth::PresetBank{home.path()});
  e.sync.take_snapshot();
  EXPECT_FALSE(e.sync.bank->selected.has_value());
  const auto names = te::factory_voice_names();
  const auto telephone = std::find(names.begin(), names.end(), std::string_view("Vintage Telephone"));
  ASSERT_NE(telephone, names.end());
  ASSERT_EQ(e.p.ctrl().setParamNormalized(e.p.controller(), tessarynth::kProgramParameterId,
                                          static_cast<double>(telephone - names.begin()) / 27.0),
            v::kResultOk);
  e.sync.take_snapshot();
  EXPECT_EQ(e.sync.bank->selected, std::optional<std::string>("Vintage Telephone"));
  EXPECT_EQ(e.sync.bank->selected_kind, std::optional(tessarynth::VoiceKind::Factory));
  EXPECT_FALSE(e.sync.edited());
  // Another voice picked in the editor loads without asking to discard edits.
  const tessarynth::VoiceRef airy{tessarynth::VoiceKind::Factory, std::string(names[0])};
  e.sync.apply_requests({tessarynth::request::LoadVoice{airy}});
  EXPECT_TRUE(std::holds_alternative<std::monostate>(e.sync.bank->pending_confirmation));
  EXPECT_EQ(e.sync.bank->selected, std::optional(airy.name));

  host_doubles::MemoryStream state;
  ASSERT_EQ(e.p.comp().getState(e.p.component, &state), v::kResultOk);
  Editor reopened;
  reopened.sync.bank = tessarynth::make_bank_state(tessarynth::PresetBank{home.path()});
  state.position = 0;
  ASSERT_EQ(reopened.p.comp().setState(reopened.p.component, &state), v::kResultOk);
  reopened.sync.take_snapshot();
  EXPECT_EQ(reopened.sync.bank->selected, std::optional(airy.name));
  EXPECT_FALSE(reopened.sync.edited());
}

// A reopened session (its state restored, then the editor opened) asks before a voice
// load replaces a rack edited from its voice, a rack edited with no voice at all, or a rack
// saved with a user voice this machine does not hold; an unedited voice and the untouched
// default rack load at once.
TEST(EditorSync, AReopenedSessionAsksBeforeALoadReplacesItsEdits) {
  scratch_dir::ScratchDir home{"tessarynth-sync-session"};
  te::RackState edited_lead = *te::build_factory_voice("Studio Lead");
  edited_lead.master.level_db = -4.5F;
  te::module_values(edited_lead, te::ModuleKind::Reverb).enabled = false;
  struct Session {
    const char* what;
    te::RackState rack;
    std::optional<tessarynth::CurrentVoice> voice;
    bool asks;
  };
  const Session sessions[] = {
      {"Studio Lead, edited", edited_lead, tessarynth::CurrentVoice{false, "Studio Lead"}, true},
      {"no voice, edited", edited_lead, std::nullopt, true},
      {"Vintage Telephone as it comes", *te::build_factory_voice("Vintage Telephone"),
       tessarynth::CurrentVoice{false, "Vintage Telephone"}, false},
      {"no voice, the default rack", te::default_rack_state(), std::nullopt, false},
      // Saved with a user voice this machine does not hold: nothing can rebuild the rack.
      {"a user voice not on this machine", edited_lead, tessarynth::CurrentVoice{true, "Night Air"}, true},
      {"a user voice not on this machine, its rack a factory voice's", *te::build_factory_voice("Studio Lead"),
       tessarynth::CurrentVoice{true, "Night Air"}, true},
  };
  const tessarynth::VoiceRef next{tessarynth::VoiceKind::Factory, std::string(te::factory_voice_names()[1])};
  for (const Session& session : sessions) {
    SCOPED_TRACE(session.what);
    std::vector<std::uint8_t> chunk = tessarynth::encode_state_chunk(session.rack);
    if (session.voice) tessarynth::append_state_voice(chunk, *session.voice);
    Editor reopened;
    reopened.sync.bank = tessarynth::make_bank_state(tessarynth::PresetBank{home.path()});
    host_doubles::MemoryStream state = host_doubles::MemoryStream::framed(chunk);
    ASSERT_EQ(reopened.p.comp().setState(reopened.p.component, &state), v::kResultOk);
    reopened.sync.take_snapshot();
    EXPECT_EQ(reopened.sync.edited(), session.asks);
    reopened.sync.apply_requests({tessarynth::request::LoadVoice{next}});
    EXPECT_EQ(std::holds_alternative<tessarynth::ConfirmDiscardAndLoad>(reopened.sync.bank->pending_confirmation),
              session.asks);
    EXPECT_EQ(reopened.sync.bank->selected == std::optional(next.name), !session.asks);
  }
}

// A voice loaded in the editor whose values a host then moves back (its automation lanes
// playing the old values into the processor, or values it sets on the controller) before
// the editor looks again is no longer that voice: the editor shows it edited. The host's
// rounding of the voice's own values (a plain value kept as a float) is no edit.
TEST(EditorSync, ValuesAHostPutsBackAfterALoadShowAsEdited) {
  scratch_dir::ScratchDir home{"tessarynth-sync-playback"};
  enum class Path { Automation, HostValue, Rounding };
  struct Case {
    const char* what;
    Path path;
    bool edited;
  };
  const Case cases[] = {{"automation played back", Path::Automation, true},
                        {"values the host set", Path::HostValue, true},
                        {"the host's rounding of the voice", Path::Rounding, false}};
  const te::RackState before = te::default_rack_state();
  const te::RackState voice = *te::build_factory_voice("Chart Topper");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Editor e;
    e.sync.bank = tessarynth::make_bank_state(tessarynth::PresetBank{home.path()});
    v::ProcessSetup setup{0, v::kSample32, 64, 48000.0};
    ASSERT_EQ(e.p.proc().setupProcessing(e.p.processor(), &setup), v::kResultOk);
    e.p.comp().setActive(e.p.component, 1);
    e.p.proc().setProcessing(e.p.processor(), 1);
    e.sync.take_snapshot();
    e.sync.apply_requests({tessarynth::request::LoadVoice{{tessarynth::VoiceKind::Factory, "Chart Topper"}}});
    ASSERT_EQ(e.sync.bank->selected, std::optional<std::string>("Chart Topper"));
    host_doubles::ParameterChanges lanes;
    for (std::uint32_t id = 0; id < te::kParameterCount; ++id) {
      const float old_value = te::parameter_normalized_value(id, before);
      const float loaded = te::parameter_normalized_value(id, voice);
      if (old_value == loaded) continue;
      switch (c.path) {
        case Path::Automation: lanes.set(id, {{0, old_value}}); break;
        case Path::HostValue: e.p.ctrl().setParamNormalized(e.p.controller(), id, old_value); break;
        case Path::Rounding: {
          const auto plain = static_cast<float>(e.p.ctrl().normalizedParamToPlain(e.p.controller(), id, loaded));
          e.p.ctrl().setParamNormalized(e.p.controller(), id, e.p.ctrl().plainParamToNormalized(e.p.controller(), id, plain));
          break;
        }
      }
    }
    std::vector<float> l(64), r(64);
    float* outs[2] = {l.data(), r.data()};
    v::AudioBusBuffers out{};
    out.numChannels = 2;
    out.channelBuffers32 = outs;
    v::ProcessData data{};
    data.symbolicSampleSize = v::kSample32;
    data.numSamples = 64;
    data.numOutputs = 1;
    data.outputs = &out;
    data.inputParameterChanges = lanes.as_interface();
    ASSERT_EQ(e.p.proc().process(e.p.processor(), &data), v::kResultOk);
    e.sync.take_snapshot();
    EXPECT_EQ(e.sync.edited(), c.edited);
    // A load of another voice asks first only when there is something to lose.
    e.sync.apply_requests({tessarynth::request::LoadVoice{{tessarynth::VoiceKind::Factory, "Studio Lead"}}});
    EXPECT_EQ(std::holds_alternative<tessarynth::ConfirmDiscardAndLoad>(e.sync.bank->pending_confirmation), c.edited);
  }
}

// Every factory voice loaded in the editor is that voice, unedited: the store keeps the
// loaded rack as it is.
TEST(EditorSync, EveryLoadedVoiceStartsUnedited) {
  scratch_dir::ScratchDir home{"tessarynth-sync-loads"};
  Editor e;
  e.sync.bank = tessarynth::make_bank_state(tessarynth::PresetBank{home.path()});
  e.sync.take_snapshot();
  for (std::string_view name : te::factory_voice_names()) {
    e.sync.apply_requests({tessarynth::request::LoadVoice{{tessarynth::VoiceKind::Factory, std::string(name)}}});
    ASSERT_TRUE(std::holds_alternative<std::monostate>(e.sync.bank->pending_confirmation)) << name;
    e.sync.take_snapshot();
    EXPECT_FALSE(e.sync.edited()) << name;
  }
}

TEST(EditorSync, ToggleABTwiceReturnsToTheFirstRack) {
  Editor e;
  e.sync.take_snapshot();  // slot B starts as the current rack
  const te::RackState first = e.sync.bridge->snapshot().rack;
  e.sync.apply_requests({tessarynth::request::MasterLevel{0.25F}});
  const te::RackState edited = e.sync.bridge->snapshot().rack;
  e.sync.apply_requests({tessarynth::request::ToggleAB{}});
  EXPECT_EQ(e.sync.status, "Comparing Slot B");
  expect_same_rack(e.sync.bridge->snapshot().rack, first);
  e.sync.apply_requests({tessarynth::request::ToggleAB{}});
  EXPECT_EQ(e.sync.status, "Comparing Slot A");
  expect_same_rack(e.sync.bridge->snapshot().rack, edited);
  e.sync.apply_requests({tessarynth::request::CopyActiveSlot{}});
  EXPECT_EQ(e.sync.status, "Copied Slot A \u2192 Slot B");
}

TEST(EditorSync, GuardModeChangeAsksTheHostToRestart) {
  Editor e;
  e.sync.apply_requests({tessarynth::request::SetGuardMode{fx_core::GuardMode::TruePeak}});
  // The latency, and the ceiling's unit, which follows the mode.
  EXPECT_EQ(e.delivered(), (std::vector<std::string>{"restart 8", "restart 16"}));
  e.sync.apply_requests({tessarynth::request::SetGuardMode{fx_core::GuardMode::TruePeak}});
  EXPECT_TRUE(e.delivered().empty());
  e.sync.apply_requests({tessarynth::request::RemoveModule{te::ModuleKind::Reverb}});
  EXPECT_FALSE(te::rack_chain_contains(e.sync.bridge->snapshot().rack.chain, te::ModuleKind::Reverb));
}

TEST(EditorSync, AddedModuleOpensFocusedForRevealAndRemovedOneFollowsItsFlag) {
  Editor e;
  tessarynth::EditorUiState ui;
  ui.drawer_states = tessarynth::filled_drawer_states(tessarynth::kDrawerClosed);
  e.sync.apply_requests({tessarynth::request::AddModule{te::ModuleKind::AcousticRoom}}, ui);
  EXPECT_TRUE(te::rack_chain_contains(e.sync.bridge->snapshot().rack.chain, te::ModuleKind::AcousticRoom));
  EXPECT_EQ(ui.focused_module, 18);
  EXPECT_EQ(ui.reveal_module, 18);
  EXPECT_EQ(ui.drawer_states[18], tessarynth::kDrawerOpen);
  EXPECT_EQ(ui.drawer_states[17], tessarynth::kDrawerClosed);
  e.sync.apply_requests({tessarynth::request::RemoveModule{te::ModuleKind::AcousticRoom}}, ui);
  EXPECT_EQ(ui.drawer_states[18], tessarynth::kDrawerFollowsEnabled);
}

TEST(EditorSync, RepaintOnlyWhenSomethingChanged) {
  Editor e;
  EXPECT_TRUE(e.sync.needs_repaint());
  e.sync.take_snapshot();
  EXPECT_FALSE(e.sync.needs_repaint());
  e.inst->store->store_parameter_value(3, 0.9F);  // host automation
  EXPECT_TRUE(e.sync.needs_repaint());
  e.sync.take_snapshot();
  EXPECT_FALSE(e.sync.needs_repaint());
  e.inst->store->latency_samples.store(384);
  EXPECT_TRUE(e.sync.needs_repaint());
}

// The views send a parameter's plain value (Hz, dB, a choice's index); the host gets, and the
// rack stores, that value and not its clamp to 0..1.
TEST(EditorSync, ModuleParametersArriveAsThePlainValuesTheViewsSent) {
  Editor e;
  for (const te::ModuleKind kind : {te::ModuleKind::Comp, te::ModuleKind::Eq, te::ModuleKind::Chorus}) {
    const auto& params = te::module_descriptor(kind).params;
    for (std::size_t i = 0; i < params.size(); ++i) {
      const te::ParameterSpec& spec = params[i];
      // A choice's plain value is its index.
      const float plain = spec.scale == te::ScaleKind::Continuous ? spec.min + (spec.max - spec.min) * 0.37F
                                                                  : static_cast<float>(spec.options.size() - 1);
      const te::ParameterAddress address = te::parameter_address(kind, static_cast<std::uint8_t>(i));
      e.sync.apply_requests({tessarynth::request::ModuleParameter{kind, static_cast<std::uint8_t>(i), plain}});
      const float stored = te::parameter_normalized_value(id_of(address), e.sync.bridge->snapshot().rack);
      EXPECT_NEAR(stored, te::spec_normalized_from_plain(spec, plain), 1e-4F) << spec.key;
    }
  }
}

TEST(EditorSync, ExitClosesAnOpenGesture) {
  Editor e;
  e.sync.apply_requests({tessarynth::request::BeginGesture{knob(2)}, tessarynth::request::ModuleParameter{te::ModuleKind::Comp, 2, 0.5F}});
  e.sync.on_exit();
  const auto calls = e.delivered();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls.back(), "end " + std::to_string(id_of(knob(2))));
}

}  // namespace
}  // namespace editor_sync_test
