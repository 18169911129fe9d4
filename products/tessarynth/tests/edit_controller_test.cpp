// The edit controller, units and program lists through their tables, and the editor
// message queue that the host's timer drains.
//
// Sections:
//   helpers
//   parameters
//   editor messages
//   units
//   programs
//   text fields
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "host_doubles.hpp"
#include "scratch-dir/scratch_dir.hpp"
#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth-engine/domain/parameter_address.hpp"
#include "tessarynth/plugin/plugin_instance.hpp"
#include "tessarynth/plugin/preset_bank.hpp"
#include "tessarynth/plugin/state_chunk.hpp"
#include "tessarynth/plugin/text_fields.hpp"

namespace edit_controller_test {
namespace {

namespace te = tessarynth_engine;
namespace v = vst3_abi;

// ---- helpers ----

std::uint32_t switch_id(te::ModuleKind kind) { return *te::parameter_id_of_address(te::enabled_address(kind)); }
std::uint32_t level_id() { return *te::parameter_id_of_address({te::AddressKind::MasterLevel}); }
std::uint32_t guard_id(fx_core::GuardField f) { return *te::parameter_id_of_address(te::guard_address(f)); }

// Points the plug-in's data home at a private folder for the test's lifetime.
struct PrivateDataHome {
  scratch_dir::ScratchDir dir{"tessarynth-home"};
  PrivateDataHome() { ::setenv("TESSARYNTH_DATA_HOME", dir.path().c_str(), 1); }
  ~PrivateDataHome() { ::unsetenv("TESSARYNTH_DATA_HOME"); }
};

v::tresult value_by_string(host_doubles::Plugin& p, std::uint32_t id, std::u16string text, double& out) {
  text.push_back(u'\0');
  return p.ctrl().getParamValueByString(p.controller(), id, text.data(), &out);
}

// ---- parameters ----

TEST(EditController, ParameterInfoForSwitchesModulesAndMaster) {
  host_doubles::Plugin p;
  EXPECT_EQ(p.ctrl().getParameterCount(p.controller()), 226);  // the rack's 225 and the program change
  v::ParameterInfo info;
  // The last id belongs to the last studio unit; the master's ids sit before the studio units.
  ASSERT_EQ(p.ctrl().getParameterInfo(p.controller(), 224, &info), v::kResultOk);
  EXPECT_EQ(info.unitId, static_cast<std::int32_t>(te::module_unit_id(te::ModuleKind::StereoDetune)));
  EXPECT_EQ(info.flags, v::kCanAutomate);
  const std::uint32_t sw = switch_id(te::ModuleKind::Comp);
  ASSERT_EQ(p.ctrl().getParameterInfo(p.controller(), static_cast<std::int32_t>(sw), &info), v::kResultOk);
  EXPECT_EQ(info.stepCount, 1);
  EXPECT_EQ(host_doubles::utf8(info.units), "");
  EXPECT_EQ(host_doubles::utf8(info.shortTitle), std::string(te::module_descriptor(te::ModuleKind::Comp).name) + " on");
  EXPECT_EQ(info.unitId, static_cast<std::int32_t>(te::module_unit_id(te::ModuleKind::Comp)));
  ASSERT_EQ(p.ctrl().getParameterInfo(p.controller(), static_cast<std::int32_t>(level_id()), &info), v::kResultOk);
  EXPECT_EQ(host_doubles::utf8(info.units), "dB");
  EXPECT_EQ(info.defaultNormalizedValue, static_cast<double>(2.0F / 3.0F));
  EXPECT_EQ(info.unitId, 17);
  ASSERT_EQ(p.ctrl().getParameterInfo(p.controller(), static_cast<std::int32_t>(guard_id(fx_core::GuardField::AutoRelease)), &info),
            v::kResultOk);
  EXPECT_EQ(host_doubles::utf8(info.shortTitle), "Auto Release");
  EXPECT_EQ(host_doubles::utf8(info.units), "%");
  ASSERT_EQ(p.ctrl().getParameterInfo(p.controller(), static_cast<std::int32_t>(guard_id(fx_core::GuardField::Ceiling)), &info),
            v::kResultOk);
  EXPECT_EQ(host_doubles::utf8(info.units), "dB");  // the unit its text carries, as the limiter's ceiling
  EXPECT_EQ(p.ctrl().getParameterInfo(p.controller(), 226, &info), v::kInvalidArgument);
  EXPECT_EQ(p.ctrl().getParameterInfo(p.controller(), -1, &info), v::kInvalidArgument);
  EXPECT_EQ(p.ctrl().getParameterInfo(p.controller(), 0, nullptr), v::kInvalidArgument);
}

TEST(EditController, ValuesFromTextsTable) {
  host_doubles::Plugin p;
  const std::uint32_t sw = switch_id(te::ModuleKind::Comp);
  struct Case {
    std::uint32_t id;
    std::u16string text;
    v::tresult result;
    double value;
  };
  const Case cases[] = {{sw, u"  ON ", v::kResultOk, 1.0},       {sw, u"true", v::kResultOk, 1.0},
                        {sw, u"maybe", v::kResultOk, 0.0},       {level_id(), u"-6 dB", v::kResultOk, 0.5},
                        {level_id(), u"12", v::kResultOk, 1.0},  {level_id(), u"loud", v::kResultFalse, 0.0},
                        {level_id(), u"   ", v::kResultFalse, 0.0}};
  for (const Case& c : cases) {
    double out = -1.0;
    EXPECT_EQ(value_by_string(p, c.id, c.text, out), c.result);
    if (c.result == v::kResultOk) {
      EXPECT_DOUBLE_EQ(out, c.value);
    }
  }
  double out = 0.0;
  std::u16string unterminated(128, u'1');
  EXPECT_EQ(p.ctrl().getParamValueByString(p.controller(), level_id(), unterminated.data(), &out), v::kInvalidArgument);
  std::u16string lone_surrogate = {0xD800, u'1', 0};
  EXPECT_EQ(p.ctrl().getParamValueByString(p.controller(), level_id(), lone_surrogate.data(), &out), v::kInvalidArgument);
  EXPECT_EQ(value_by_string(p, 226, u"1", out), v::kInvalidArgument);

  char16_t text[128];
  ASSERT_EQ(p.ctrl().getParamStringByValue(p.controller(), sw, 1.0, text), v::kResultOk);
  EXPECT_EQ(host_doubles::utf8(text), "On");
  // Every text the plug-in writes reads back to the same value.
  for (std::uint32_t id = 0; id < te::kParameterCount; id += 7) {
    const double x = te::parameter_default_normalized(id);
    ASSERT_EQ(p.ctrl().getParamStringByValue(p.controller(), id, x, text), v::kResultOk);
    double back = -1.0;
    if (p.ctrl().getParamValueByString(p.controller(), id, text, &back) == v::kResultOk) {
      EXPECT_NEAR(back, x, 0.02) << id << " " << host_doubles::utf8(text);
    }
  }
}

// A host reads a value's text as a number in the parameter's unit: wherever the text starts
// with a number, the rest is that unit (a word such as "Off" is text of its own). The
// ceiling's unit follows the guard mode, and a change of mode has the host read it again.
TEST(EditController, EveryNumberTextCarriesItsParametersUnit) {
  host_doubles::Plugin p;
  host_doubles::RecordingHandler handler;
  ASSERT_EQ(p.ctrl().setComponentHandler(p.controller(), &handler), v::kResultOk);
  const auto check_all = [&](std::string_view what) {
    for (std::uint32_t id = 0; id < te::kParameterCount; ++id) {
      v::ParameterInfo info;
      ASSERT_EQ(p.ctrl().getParameterInfo(p.controller(), static_cast<std::int32_t>(id), &info), v::kResultOk);
      const std::string units = host_doubles::utf8(info.units);
      if (units.empty()) continue;
      for (const double x : {0.0, 0.37, info.defaultNormalizedValue, 1.0}) {
        char16_t text[128];
        ASSERT_EQ(p.ctrl().getParamStringByValue(p.controller(), id, x, text), v::kResultOk);
        const std::string t = host_doubles::utf8(text);
        char* end = nullptr;
        std::strtod(t.c_str(), &end);
        if (end == t.c_str()) continue;
        std::string rest(end);
        if (rest.starts_with(' ')) rest.erase(0, 1);
        EXPECT_EQ(rest, units) << what << ": " << host_doubles::utf8(info.title) << " reads " << t;
      }
    }
  };
  check_all("sample peak");
  const std::uint32_t ceiling = guard_id(fx_core::GuardField::Ceiling);
  te::RackState rack = te::default_rack_state();
  rack.master.guard.mode = fx_core::GuardMode::TruePeak;
  host_doubles::MemoryStream in = host_doubles::MemoryStream::framed(tessarynth::encode_state_chunk(rack));
  ASSERT_EQ(p.comp().setState(p.component, &in), v::kResultOk);
  p.deliver();
  EXPECT_NE(std::find(handler.calls.begin(), handler.calls.end(), "restart 16"), handler.calls.end());
  v::ParameterInfo info;
  ASSERT_EQ(p.ctrl().getParameterInfo(p.controller(), static_cast<std::int32_t>(ceiling), &info), v::kResultOk);
  EXPECT_EQ(host_doubles::utf8(info.units), "dBTP");
  check_all("true peak");
  // A load that keeps the mode leaves the information as it is.
  handler.calls.clear();
  in.position = 0;
  ASSERT_EQ(p.comp().setState(p.component, &in), v::kResultOk);
  p.deliver();
  EXPECT_EQ(std::find(handler.calls.begin(), handler.calls.end(), "restart 16"), handler.calls.end());
  EXPECT_EQ(p.ctrl().setComponentHandler(p.controller(), nullptr), v::kResultOk);
}

TEST(EditController, PlainAndNormalizedConversions) {
  host_doubles::Plugin p;
  EXPECT_DOUBLE_EQ(p.ctrl().normalizedParamToPlain(p.controller(), level_id(), 0.5), -6.0);
  EXPECT_DOUBLE_EQ(p.ctrl().plainParamToNormalized(p.controller(), level_id(), 30.0), 1.0);
  const std::uint32_t release = guard_id(fx_core::GuardField::Release);
  EXPECT_NEAR(p.ctrl().normalizedParamToPlain(p.controller(), release, 1.0), 1000.0, 1e-3);
  EXPECT_NEAR(p.ctrl().plainParamToNormalized(p.controller(), release, 5.0), 0.0, 1e-6);
  EXPECT_EQ(p.ctrl().normalizedParamToPlain(p.controller(), switch_id(te::ModuleKind::Gate), 0.3), 0.3);
}

// The peak guard's ceiling is a plain continuous range, as the Peak Limiter's ceiling is: no
// steps, its plain value linear in the normalized one from -18 to 0 dB, and texts of those
// numbers in a unit hosts know, that read back to the same position.
TEST(EditController, TheGuardCeilingIsAPlainRangeAsTheLimitersCeilingIs) {
  host_doubles::Plugin p;
  const std::uint32_t guard = guard_id(fx_core::GuardField::Ceiling);
  const te::ModuleDescriptor& limiter_module = te::module_descriptor(te::ModuleKind::Limiter);
  const std::size_t at = *te::find_parameter_spec(limiter_module, "ceiling");
  const auto& spec = limiter_module.params[at];
  const std::uint32_t limiter =
      *te::parameter_id_of_address(te::parameter_address(te::ModuleKind::Limiter, static_cast<std::uint8_t>(at)));
  struct Range {
    std::uint32_t id;
    double low, high;
  };
  for (const fx_core::GuardMode mode : {fx_core::GuardMode::Live, fx_core::GuardMode::TruePeak}) {
    // The ceiling's unit follows the mode ("dBTP" in true-peak mode); its range does not.
    te::RackState rack = te::default_rack_state();
    rack.master.guard.mode = mode;
    host_doubles::MemoryStream state = host_doubles::MemoryStream::framed(tessarynth::encode_state_chunk(rack));
    ASSERT_EQ(p.comp().setState(p.component, &state), v::kResultOk);
    for (const Range& r : {Range{guard, -18.0, 0.0}, Range{limiter, double{spec.min}, double{spec.max}}}) {
      v::ParameterInfo info;
      ASSERT_EQ(p.ctrl().getParameterInfo(p.controller(), static_cast<std::int32_t>(r.id), &info), v::kResultOk);
      EXPECT_EQ(info.stepCount, 0) << r.id;
      // A JUCE-based host that takes a range from the texts reads a number followed by a
      // unit it knows ("dBFS" is not one of them).
      const std::string units = host_doubles::utf8(info.units);
      EXPECT_TRUE(units == "dB" || units == "dBTP") << r.id << " reads in " << units;
      for (const double x : {0.0, 0.1, 0.25, 0.5, 0.8, 1.0}) {
        const double plain = p.ctrl().normalizedParamToPlain(p.controller(), r.id, x);
        EXPECT_NEAR(plain, r.low + x * (r.high - r.low), 1e-4) << r.id << " at " << x;
        EXPECT_NEAR(p.ctrl().plainParamToNormalized(p.controller(), r.id, plain), x, 1e-6) << r.id << " at " << x;
        char16_t text[128] = {};
        ASSERT_EQ(p.ctrl().getParamStringByValue(p.controller(), r.id, x, text), v::kResultOk);
        const std::string t = host_doubles::utf8(text);
        char* end = nullptr;
        const double number = std::strtod(t.c_str(), &end);
        EXPECT_EQ(std::string(end), " " + units) << t;
        EXPECT_NEAR(number, plain, 0.05) << t;  // as its decimals round it
        double back = -1.0;
        ASSERT_EQ(p.ctrl().getParamValueByString(p.controller(), r.id, text, &back), v::kResultOk)
            << host_doubles::utf8(text);
        EXPECT_NEAR(back, x, 1e-3) << host_doubles::utf8(text);
      }
    }
  }
}

TEST(EditController, SetAndGetNormalized) {
  host_doubles::Plugin p;
  const std::uint32_t sw = switch_id(te::ModuleKind::Exciter);
  EXPECT_EQ(p.ctrl().setParamNormalized(p.controller(), sw, 0.7), v::kResultOk);
  EXPECT_EQ(p.ctrl().getParamNormalized(p.controller(), sw), 1.0);
  const std::uint32_t ceiling = guard_id(fx_core::GuardField::Ceiling);
  p.ctrl().setParamNormalized(p.controller(), ceiling, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(p.ctrl().getParamNormalized(p.controller(), ceiling), te::parameter_default_normalized(ceiling));
  EXPECT_EQ(p.ctrl().setParamNormalized(p.controller(), 226, 0.5), v::kInvalidArgument);
  EXPECT_EQ(p.ctrl().getParamNormalized(p.controller(), 226), 0.0);
}

// ---- editor messages ----

TEST(EditorMessages, DeliveredInOrderOnDrainAndNeverAfterTerminate) {
  host_doubles::Plugin p;
  host_doubles::RecordingHandler handler;
  ASSERT_EQ(p.ctrl().setComponentHandler(p.controller(), &handler), v::kResultOk);
  EXPECT_EQ(handler.references, 2);
  auto* inst = tessarynth::instance_of(p.component);
  inst->host_link->queue_editor_message({tessarynth::EditorMessageKind::BeginEdit, 7, 0.0});
  inst->host_link->queue_editor_message({tessarynth::EditorMessageKind::PerformEdit, 0x10007, 0.25});
  inst->host_link->queue_editor_message({tessarynth::EditorMessageKind::EndEdit, 7, 0.0});
  inst->host_link->queue_editor_message({tessarynth::EditorMessageKind::Restart, 0, 0.0});
  // Nothing reaches the host inside a call of its own, getter or setter: only its timer
  // delivers. A touch queued whole goes out over passes, its end held.
  p.ctrl().getParamNormalized(p.controller(), 0);
  host_doubles::MemoryStream state;
  p.ctrl().getState(p.controller(), &state);
  p.comp().getState(p.component, &state);
  p.ctrl().setParamNormalized(p.controller(), 0, p.ctrl().getParamNormalized(p.controller(), 0));
  EXPECT_TRUE(handler.calls.empty());
  const std::vector<std::string> want = {"begin 7", "restart 8", "/", "perform 7 0.250000", "/", "end 7"};
  EXPECT_EQ(host_doubles::timer_passes(p, handler), want);

  // Performs of one parameter coalesce: the latest value wins, nothing else is lost.
  for (int i = 0; i < 5000; ++i) {
    inst->host_link->queue_editor_message({tessarynth::EditorMessageKind::PerformEdit, 1, static_cast<double>(i)});
  }
  EXPECT_EQ(inst->host_link->queued(), 1u);
  handler.calls.clear();
  inst->host_link->drain_editor_messages();
  EXPECT_EQ(handler.calls, std::vector<std::string>{"perform 1 4999.000000"});

  // After terminate nothing is delivered and no handler is kept.
  inst->host_link->queue_editor_message({tessarynth::EditorMessageKind::BeginEdit, 3, 0.0});
  p.ctrl().terminate(p.controller());
  EXPECT_EQ(handler.references, 1);
  EXPECT_EQ(p.ctrl().setComponentHandler(p.controller(), &handler), v::kResultOk);
  EXPECT_EQ(handler.references, 1);
  handler.calls.clear();
  inst->host_link->drain_editor_messages();
  EXPECT_TRUE(handler.calls.empty());
  EXPECT_EQ(p.ctrl().createView(p.controller(), "editor"), nullptr);
  p.ctrl().initialize(p.controller(), nullptr);
  EXPECT_EQ(p.ctrl().setComponentHandler(p.controller(), nullptr), v::kResultOk);
}

// What a host receives after a stall, for the messages the editor queued meanwhile. One
// drain in the middle of a case ("|") is the host catching up once.
TEST(EditorMessages, AStalledHostGetsEveryGestureAndTheLatestValues) {
  using K = tessarynth::EditorMessageKind;
  struct Case {
    const char* what;
    std::vector<tessarynth::EditorMessage> messages;  // `drain` marks the host catching up
    std::vector<std::string> want;
  };
  using M = tessarynth::EditorMessage;
  const auto B = [](std::uint32_t id) { return M{K::BeginEdit, id, 0.0}; };
  const auto P = [](std::uint32_t id, double v) { return M{K::PerformEdit, id, v}; };
  const auto E = [](std::uint32_t id) { return M{K::EndEdit, id, 0.0}; };
  const auto R = [](K kind) { return M{kind, 0, 0.0}; };
  const M drain{K::BeginEdit, 0xFFFFFFFFu, 0.0};
  const std::vector<Case> cases = {
      {"a drag the host never saw: a touch with a length", {B(7), P(7, 0.1), P(7, 0.2), E(7)},
       {"begin 7", "/", "perform 7 0.200000", "/", "end 7"}},
      {"two gestures before the host looks",
       {B(7), P(7, 0.1), E(7), B(7), P(7, 0.3),
        E(7)},
       {"begin 7", "/", "perform 7 0.300000", "/", "end 7"}},
      {"the host saw the begin: its touch stays open across a release and a new touch",
       {B(7), P(7, 0.1), drain, E(7), B(7),
        P(7, 0.2), drain, E(7)},
       {"begin 7", "perform 7 0.100000", "|", "perform 7 0.200000", "|", "end 7"}},
      {"a touch without a value", {B(7), E(7)}, {"begin 7", "/", "end 7"}},
      {"a new touch while the end is held continues the touch",
       {B(7), P(7, 0.1), E(7), drain, B(7), P(7, 0.4), E(7)},
       {"begin 7", "|", "perform 7 0.400000", "/", "end 7"}},
      {"parameters in the order first touched",
       {B(7), P(7, 0.1), P(9, 0.5), E(7)},
       {"begin 7", "perform 9 0.500000", "/", "perform 7 0.100000", "/", "end 7"}},
      {"restarts once per kind, after the edits",
       {R(K::Restart), R(K::RestartValues), P(2, 1.0), R(K::Restart), R(K::RestartValues)},
       {"perform 2 1.000000", "restart 8", "restart 4"}},
      {"the program change and ids past it", {P(225, 0.5), P(226, 0.5)},
       {"perform 225 0.500000"}},
  };
  for (const Case& c : cases) {
    host_doubles::Plugin p;
    host_doubles::RecordingHandler handler;
    p.ctrl().setComponentHandler(p.controller(), &handler);
    auto* inst = tessarynth::instance_of(p.component);
    for (const auto& m : c.messages) {
      if (m.id == drain.id) {
        inst->host_link->drain_editor_messages();
        handler.calls.push_back("|");
      } else {
        inst->host_link->queue_editor_message(m);
      }
    }
    EXPECT_EQ(host_doubles::timer_passes(p, handler), c.want) << c.what;
  }
}

// ---- units ----

TEST(Units, TheRootMasterAndModuleUnits) {
  host_doubles::Plugin p;
  EXPECT_EQ(p.unit().getUnitCount(p.units()), 23);
  v::UnitInfo info;
  ASSERT_EQ(p.unit().getUnitInfo(p.units(), 0, &info), v::kResultOk);
  EXPECT_EQ(info.parentUnitId, -1);
  EXPECT_EQ(info.programListId, 0);
  EXPECT_EQ(host_doubles::utf8(info.name), "Tessarynth");
  ASSERT_EQ(p.unit().getUnitInfo(p.units(), 17, &info), v::kResultOk);
  EXPECT_EQ(host_doubles::utf8(info.name), "Master");
  EXPECT_EQ(info.parentUnitId, 0);
  EXPECT_EQ(info.programListId, -1);
  ASSERT_EQ(p.unit().getUnitInfo(p.units(), 16, &info), v::kResultOk);
  EXPECT_EQ(host_doubles::utf8(info.name), "Peak Limiter");  // the editor's name for it
  EXPECT_EQ(p.unit().getUnitInfo(p.units(), 23, &info), v::kInvalidArgument);
  EXPECT_EQ(p.unit().selectUnit(p.units(), 22), v::kResultOk);
  EXPECT_EQ(p.unit().getSelectedUnit(p.units()), 22);
  EXPECT_EQ(p.unit().selectUnit(p.units(), 23), v::kInvalidArgument);
  std::int32_t unit = -5;
  EXPECT_EQ(p.unit().getUnitByBus(p.units(), v::kAudio, v::kInput, 0, 0, &unit), v::kResultOk);
  EXPECT_EQ(unit, 0);
  EXPECT_EQ(p.unit().hasProgramPitchNames(p.units(), 0, 0), v::kResultFalse);
  EXPECT_EQ(p.unit().setUnitProgramData(p.units(), 0, 0, nullptr), v::kInvalidArgument);
  EXPECT_EQ(p.prog().programDataSupported(p.programs(), 0), v::kResultOk);
  EXPECT_EQ(p.prog().programDataSupported(p.programs(), 1), v::kResultFalse);
  EXPECT_EQ(p.prog().setProgramData(p.programs(), 0, 0, nullptr), v::kNotImplemented);
}

// ---- programs ----

TEST(Programs, FactoryVoiceDataRestoresTheVoiceByteForByte) {
  PrivateDataHome home;
  host_doubles::Plugin p;
  host_doubles::MemoryStream data;
  ASSERT_EQ(p.prog().getProgramData(p.programs(), 0, 3, &data), v::kResultOk);
  const auto voice = te::build_factory_voice(te::factory_voice_names()[3]);
  ASSERT_TRUE(voice.has_value());
  EXPECT_EQ(data.chunk(), tessarynth::encode_state_chunk(*voice));
  data.position = 0;
  ASSERT_EQ(p.comp().setState(p.component, &data), v::kResultOk);
  EXPECT_EQ(p.state_chunk(), tessarynth::encode_state_chunk(*voice));
  EXPECT_EQ(p.prog().getProgramData(p.programs(), 1, 3, &data), v::kInvalidArgument);
  EXPECT_EQ(p.prog().getProgramData(p.programs(), 0, -1, &data), v::kInvalidArgument);
  EXPECT_EQ(p.prog().getProgramData(p.programs(), 0, 28, &data), v::kInvalidArgument);  // empty bank
}

TEST(Programs, TheListFollowsTheBank) {
  PrivateDataHome home;
  host_doubles::Plugin p;
  v::ProgramListInfo list;
  ASSERT_EQ(p.unit().getProgramListInfo(p.units(), 0, &list), v::kResultOk);
  EXPECT_EQ(host_doubles::utf8(list.name), "Voices");
  EXPECT_EQ(list.programCount, 28);
  char16_t name[128];
  EXPECT_EQ(p.unit().getProgramName(p.units(), 0, 28, name), v::kInvalidArgument);
  ASSERT_EQ(p.unit().getProgramName(p.units(), 0, 0, name), v::kResultOk);
  EXPECT_EQ(host_doubles::utf8(name), std::string(te::factory_voice_names()[0]));

  auto bank = tessarynth::default_preset_bank();
  ASSERT_TRUE(bank.has_value());
  te::RackState rack = te::default_rack_state();
  rack.master.level_db = -3.0F;
  ASSERT_TRUE(tessarynth::save_voice(*bank, "My Lead", rack).has_value());
  ASSERT_EQ(p.unit().getProgramListInfo(p.units(), 0, &list), v::kResultOk);
  EXPECT_EQ(list.programCount, 29);
  ASSERT_EQ(p.unit().getProgramName(p.units(), 0, 28, name), v::kResultOk);
  EXPECT_EQ(host_doubles::utf8(name), "My Lead");
  ASSERT_EQ(p.unit().getProgramInfo(p.units(), 0, 28, "Category", name), v::kResultOk);
  EXPECT_EQ(host_doubles::utf8(name), "User");
  EXPECT_EQ(p.unit().getProgramInfo(p.units(), 0, 0, "Name", name), v::kResultFalse);
  ASSERT_EQ(p.unit().getProgramInfo(p.units(), 0, 0, "Style", name), v::kResultOk);
  EXPECT_EQ(host_doubles::utf8(name),
            std::string(te::voice_category_text(te::factory_voice_category(te::factory_voice_names()[0]))));
  EXPECT_EQ(p.unit().getProgramInfo(p.units(), 0, 29, "Category", name), v::kInvalidArgument);

  host_doubles::MemoryStream data;
  ASSERT_EQ(p.prog().getProgramData(p.programs(), 0, 28, &data), v::kResultOk);
  data.position = 0;
  ASSERT_EQ(p.comp().setState(p.component, &data), v::kResultOk);
  EXPECT_EQ(tessarynth::decode_state_chunk(p.state_chunk(), te::default_rack_state())->master.level_db, -3.0F);
}

// Hosts find the voice list through the parameter flagged as program change, in the unit
// that owns the list, and select program i by the value i / (count - 1).
TEST(Programs, TheProgramChangeParameterBelongsToTheListsUnit) {
  PrivateDataHome home;
  host_doubles::Plugin p;
  constexpr std::uint32_t kProgram = tessarynth::kProgramParameterId;
  v::ParameterInfo info;
  ASSERT_EQ(p.ctrl().getParameterInfo(p.controller(), static_cast<std::int32_t>(kProgram), &info), v::kResultOk);
  EXPECT_EQ(info.id, kProgram);
  EXPECT_EQ(info.flags & v::kIsProgramChange, v::kIsProgramChange);
  EXPECT_EQ(info.flags & v::kIsList, v::kIsList);
  EXPECT_EQ(info.flags & v::kCanAutomate, 0);
  EXPECT_EQ(info.stepCount, 27);
  EXPECT_EQ(host_doubles::utf8(info.title), "Voice");
  v::UnitInfo unit;
  ASSERT_EQ(p.unit().getUnitInfo(p.units(), 0, &unit), v::kResultOk);
  EXPECT_EQ(info.unitId, unit.id);
  v::ProgramListInfo list;
  ASSERT_EQ(p.unit().getProgramListInfo(p.units(), 0, &list), v::kResultOk);
  EXPECT_EQ(unit.programListId, list.id);
  EXPECT_EQ(info.stepCount, list.programCount - 1);

  // Value, text and plain index agree, with the float a host computes the value in.
  const auto names = te::factory_voice_names();
  const auto telephone = static_cast<std::int32_t>(std::find(names.begin(), names.end(), "Vintage Telephone") - names.begin());
  ASSERT_LT(telephone, 28);
  const double value = static_cast<double>(static_cast<float>(telephone) / 27.0F);
  char16_t text[128];
  ASSERT_EQ(p.ctrl().getParamStringByValue(p.controller(), kProgram, value, text), v::kResultOk);
  EXPECT_EQ(host_doubles::utf8(text), "Vintage Telephone");
  double back = -1.0;
  ASSERT_EQ(value_by_string(p, kProgram, u" Vintage Telephone ", back), v::kResultOk);
  EXPECT_DOUBLE_EQ(back, telephone / 27.0);
  EXPECT_EQ(value_by_string(p, kProgram, u"No Such Voice", back), v::kResultFalse);
  EXPECT_EQ(p.ctrl().normalizedParamToPlain(p.controller(), kProgram, value), telephone);
  EXPECT_DOUBLE_EQ(p.ctrl().plainParamToNormalized(p.controller(), kProgram, telephone), telephone / 27.0);
  EXPECT_EQ(p.ctrl().normalizedParamToPlain(p.controller(), kProgram, std::numeric_limits<double>::quiet_NaN()), 0.0);

  // A user voice lengthens the list and the parameter's steps with it.
  auto bank = tessarynth::default_preset_bank();
  ASSERT_TRUE(bank.has_value());
  ASSERT_TRUE(tessarynth::save_voice(*bank, "My Lead", te::default_rack_state()).has_value());
  ASSERT_EQ(p.ctrl().getParameterInfo(p.controller(), static_cast<std::int32_t>(kProgram), &info), v::kResultOk);
  EXPECT_EQ(info.stepCount, 28);
  ASSERT_EQ(p.ctrl().getParamStringByValue(p.controller(), kProgram, 1.0, text), v::kResultOk);
  EXPECT_EQ(host_doubles::utf8(text), "My Lead");
}

std::vector<double> all_values(const host_doubles::Plugin& p) {
  std::vector<double> values;
  for (std::uint32_t id = 0; id < te::kParameterCount; ++id) values.push_back(p.ctrl().getParamNormalized(p.controller(), id));
  return values;
}

// The chunk getState writes for a rack loaded as the named voice.
std::vector<std::uint8_t> voice_chunk(const te::RackState& rack, std::string_view name, bool user = false) {
  auto chunk = tessarynth::encode_state_chunk(rack);
  tessarynth::append_state_voice(chunk, {user, std::string(name)});
  return chunk;
}

TEST(Programs, SelectingEveryFactoryProgramAppliesItsVoiceAndTellsTheHost) {
  PrivateDataHome home;
  host_doubles::Plugin p;
  host_doubles::RecordingHandler handler;
  ASSERT_EQ(p.ctrl().setComponentHandler(p.controller(), &handler), v::kResultOk);
  constexpr std::uint32_t kProgram = tessarynth::kProgramParameterId;
  const auto names = te::factory_voice_names();
  // Every voice after every other in turn, so each step changes some parameters and not others.
  for (std::int32_t index = 0; index < 28; ++index) {
    const std::string_view name = names[static_cast<std::size_t>(index)];
    SCOPED_TRACE(std::string(name));
    const auto voice = te::build_factory_voice(name);
    ASSERT_TRUE(voice.has_value());
    std::vector<std::string> moved;
    for (std::uint32_t id = 0; id < te::kParameterCount; ++id) {
      const double was = p.ctrl().getParamNormalized(p.controller(), id);
      const double now = te::parameter_normalized_value(id, *voice);
      if (was != now) moved.push_back("perform " + std::to_string(id) + " " + std::to_string(now));
    }
    handler.calls.clear();
    const double value = static_cast<double>(static_cast<float>(index) / 27.0F);
    ASSERT_EQ(p.ctrl().setParamNormalized(p.controller(), kProgram, value), v::kResultOk);
    EXPECT_DOUBLE_EQ(p.ctrl().getParamNormalized(p.controller(), kProgram), index / 27.0);
    EXPECT_EQ(p.state_chunk(), voice_chunk(*voice, name));
    for (std::uint32_t id = 0; id < te::kParameterCount; ++id) {
      ASSERT_EQ(p.ctrl().getParamNormalized(p.controller(), id), static_cast<double>(te::parameter_normalized_value(id, *voice)))
          << id;
    }
    // Inside the host's program change the host hears of each value the voice moved, by
    // itself and without a touch (a host's own pick is no gesture of the user's), and of
    // nothing else: a restart there would hang Ardour, which holds the lock its handler
    // takes. Told once: its timer has no values left to tell.
    EXPECT_EQ(handler.calls, moved);
    handler.calls.clear();
    p.deliver();
    std::erase(handler.calls, "restart 8");   // a change of guard mode also reports the latency
    std::erase(handler.calls, "restart 16");  // and the ceiling's unit
    EXPECT_TRUE(handler.calls.empty());
  }
  EXPECT_EQ(p.ctrl().setComponentHandler(p.controller(), nullptr), v::kResultOk);
}

// Ardour selects the program it remembers before it restores the saved state: the state
// wins, whatever the host does with the program's values, and it carries its voice's name.
TEST(Programs, AStateRestoredAfterAProgramChangeIsWhatRemains) {
  PrivateDataHome home;
  host_doubles::Plugin saved;
  host_doubles::RecordingHandler handler;
  ASSERT_EQ(saved.ctrl().setComponentHandler(saved.controller(), &handler), v::kResultOk);
  const auto names = te::factory_voice_names();
  const auto telephone = std::find(names.begin(), names.end(), std::string_view("Vintage Telephone"));
  ASSERT_NE(telephone, names.end());
  const auto index = static_cast<std::int32_t>(telephone - names.begin());
  const double program = index / 27.0;
  ASSERT_EQ(saved.ctrl().setParamNormalized(saved.controller(), tessarynth::kProgramParameterId, program), v::kResultOk);
  // Radio FX off, as a user does after picking the voice.
  const std::uint32_t radio = switch_id(te::ModuleKind::Radio);
  ASSERT_EQ(saved.ctrl().getParamNormalized(saved.controller(), radio), 1.0);
  ASSERT_EQ(saved.ctrl().setParamNormalized(saved.controller(), radio, 0.0), v::kResultOk);
  host_doubles::MemoryStream state;
  ASSERT_EQ(saved.comp().getState(saved.component, &state), v::kResultOk);
  const auto saved_values = all_values(saved);

  // Reopened: program first, then the state.
  host_doubles::Plugin reopened;
  host_doubles::RecordingHandler host;
  ASSERT_EQ(reopened.ctrl().setComponentHandler(reopened.controller(), &host), v::kResultOk);
  ASSERT_EQ(reopened.ctrl().setParamNormalized(reopened.controller(), tessarynth::kProgramParameterId, program),
            v::kResultOk);
  state.position = 0;
  ASSERT_EQ(reopened.comp().setState(reopened.component, &state), v::kResultOk);
  state.position = 0;
  ASSERT_EQ(reopened.ctrl().setComponentState(reopened.controller(), &state), v::kResultOk);
  // The host hears of every value each of its calls moved as it returns, the last the
  // state's Radio FX switch (no value of the program's is left for it to hand back); its
  // timer has nothing more.
  ASSERT_FALSE(host.calls.empty());
  EXPECT_EQ(host.calls.back(), "perform " + std::to_string(radio) + " 0.000000");
  host.calls.clear();
  reopened.deliver();
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(all_values(reopened), saved_values);
  EXPECT_EQ(reopened.ctrl().getParamNormalized(reopened.controller(), radio), 0.0);
  EXPECT_DOUBLE_EQ(reopened.ctrl().getParamNormalized(reopened.controller(), tessarynth::kProgramParameterId), program);
  const auto voice = tessarynth::instance_of(reopened.component)->store->voice().second;
  ASSERT_TRUE(voice.has_value());
  EXPECT_EQ(voice->name, "Vintage Telephone");
  EXPECT_FALSE(voice->user);
  EXPECT_EQ(reopened.state_chunk(), state.chunk());
  EXPECT_EQ(reopened.ctrl().setComponentHandler(reopened.controller(), nullptr), v::kResultOk);
  EXPECT_EQ(saved.ctrl().setComponentHandler(saved.controller(), nullptr), v::kResultOk);
}

TEST(Programs, SelectingAUserProgramReadsItsFile) {
  PrivateDataHome home;
  host_doubles::Plugin p;
  auto bank = tessarynth::default_preset_bank();
  ASSERT_TRUE(bank.has_value());
  te::RackState rack = te::default_rack_state();
  rack.master.level_db = -3.0F;
  ASSERT_TRUE(tessarynth::save_voice(*bank, "My Lead", rack).has_value());
  ASSERT_EQ(p.ctrl().setParamNormalized(p.controller(), tessarynth::kProgramParameterId, 1.0), v::kResultOk);
  EXPECT_NEAR(p.ctrl().getParamNormalized(p.controller(), level_id()), (-3.0 + 24.0) / 36.0, 1e-6);
  // The same program picked again after an edit loads the voice again, its file read anew.
  ASSERT_EQ(p.ctrl().setParamNormalized(p.controller(), level_id(), 0.25), v::kResultOk);
  ASSERT_EQ(p.ctrl().setParamNormalized(p.controller(), tessarynth::kProgramParameterId, 1.0), v::kResultOk);
  EXPECT_NEAR(p.ctrl().getParamNormalized(p.controller(), level_id()), (-3.0 + 24.0) / 36.0, 1e-6);
  // A voice file that can no longer be read leaves the rack as it was.
  const auto listed = tessarynth::bank_listing(*bank);
  ASSERT_EQ(listed.size(), 1u);
  { std::ofstream(listed.front().path, std::ios::trunc) << "{"; }
  ASSERT_EQ(p.ctrl().setParamNormalized(p.controller(), tessarynth::kProgramParameterId, 0.0), v::kResultOk);
  const auto state = p.state_chunk();
  EXPECT_EQ(p.ctrl().setParamNormalized(p.controller(), tessarynth::kProgramParameterId, 1.0), v::kResultFalse);
  EXPECT_EQ(p.state_chunk(), state);
}

// ---- a controller of its own ----

// A host that makes the controller an instance of its own (JUCE 6 asks the factory for the
// controller class first) and connects the two: the values it sets on the controller are
// the processor's at once, the latency it reads from the processor counts them, its handler
// (given to the controller) hears of that latency, and a voice picked on the controller is
// what the processor's state holds. Disconnected, the controller serves itself again.
TEST(ControllerOfItsOwn, AConnectedControllerServesItsComponent) {
  PrivateDataHome home;
  void* factory = tessarynth::get_plugin_factory();
  const auto& f = v::table_of<v::IPluginFactory2Vtbl>(factory);
  void* component = nullptr;
  void* controller = nullptr;
  ASSERT_EQ(f.createInstance(factory, "TessarynthEffect", reinterpret_cast<const char*>(v::kIComponentIid.data()),
                             &component),
            v::kResultOk);
  ASSERT_EQ(f.createInstance(factory, "TessarynthEffect", reinterpret_cast<const char*>(v::kIEditControllerIid.data()),
                             &controller),
            v::kResultOk);
  const auto& comp = v::table_of<v::IComponentVtbl>(component);
  const auto& ctrl = v::table_of<v::IEditControllerVtbl>(controller);
  ASSERT_EQ(comp.initialize(component, nullptr), v::kResultOk);
  ASSERT_EQ(ctrl.initialize(controller, nullptr), v::kResultOk);
  host_doubles::RecordingHandler handler;
  ASSERT_EQ(ctrl.setComponentHandler(controller, &handler), v::kResultOk);
  const auto query = [](void* object, const v::TUID& iid) {
    void* found = nullptr;
    v::table_of<v::FUnknownVtbl>(object).queryInterface(object, iid.data(), &found);
    return found;
  };
  void* processor = query(component, v::kIAudioProcessorIid);
  void* from_component = query(component, v::kIConnectionPointIid);
  void* from_controller = query(controller, v::kIConnectionPointIid);
  ASSERT_NE(processor, nullptr);
  ASSERT_NE(from_component, nullptr);
  ASSERT_NE(from_controller, nullptr);
  const auto& proc = v::table_of<v::IAudioProcessorVtbl>(processor);
  const auto& link = v::table_of<v::IConnectionPointVtbl>(from_component);
  v::ProcessSetup setup{0, v::kSample32, 512, 48000.0};
  ASSERT_EQ(proc.setupProcessing(processor, &setup), v::kResultOk);
  ASSERT_EQ(comp.setActive(component, 1), v::kResultOk);
  ASSERT_EQ(proc.getLatencySamples(processor), 0u);
  ASSERT_EQ(link.connect(from_component, from_controller), v::kResultOk);
  ASSERT_EQ(link.connect(from_controller, from_component), v::kResultOk);

  const std::uint32_t pitch = switch_id(te::ModuleKind::Pitch);
  ASSERT_EQ(ctrl.setParamNormalized(controller, pitch, 1.0), v::kResultOk);
  EXPECT_EQ(proc.getLatencySamples(processor), te::pitch_corrector_latency_samples(48000.0F));
  EXPECT_NE(std::find(handler.calls.begin(), handler.calls.end(), "restart 8"), handler.calls.end())
      << "the host's handler never heard of the processor's latency";
  const auto names = te::factory_voice_names();
  const auto telephone = std::find(names.begin(), names.end(), std::string_view("Vintage Telephone")) - names.begin();
  ASSERT_EQ(ctrl.setParamNormalized(controller, tessarynth::kProgramParameterId, static_cast<double>(telephone) / 27.0),
            v::kResultOk);
  host_doubles::MemoryStream state;
  ASSERT_EQ(comp.getState(component, &state), v::kResultOk);
  const auto saved = tessarynth::decode_state_chunk(state.chunk(), te::default_rack_state());
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(te::parameter_normalized_value(pitch, *saved),
            te::parameter_normalized_value(pitch, *te::build_factory_voice("Vintage Telephone")));
  const auto voice = tessarynth::instance_of(component)->store->voice().second;
  ASSERT_TRUE(voice.has_value());
  EXPECT_EQ(voice->name, "Vintage Telephone") << "the processor does not hold the voice picked on the controller";
  EXPECT_EQ(ctrl.getParamNormalized(controller, pitch),
            te::parameter_normalized_value(pitch, *te::build_factory_voice("Vintage Telephone")));

  ASSERT_EQ(link.disconnect(from_component, from_controller), v::kResultOk);
  ASSERT_EQ(link.disconnect(from_controller, from_component), v::kResultOk);
  const double level_before = tessarynth::instance_of(component)->store->read_parameter_normalized(level_id());
  ASSERT_EQ(ctrl.setParamNormalized(controller, level_id(), level_before > 0.5 ? 0.1 : 0.9), v::kResultOk);
  EXPECT_EQ(tessarynth::instance_of(component)->store->read_parameter_normalized(level_id()), level_before);

  for (void* object : {processor, from_component, from_controller}) v::table_of<v::FUnknownVtbl>(object).release(object);
  EXPECT_EQ(ctrl.setComponentHandler(controller, nullptr), v::kResultOk);
  EXPECT_EQ(ctrl.terminate(controller), v::kResultOk);
  EXPECT_EQ(comp.terminate(component), v::kResultOk);
  v::table_of<v::FUnknownVtbl>(controller).release(controller);
  v::table_of<v::FUnknownVtbl>(component).release(component);
  v::table_of<v::FUnknownVtbl>(factory).release(factory);
}

// ---- text fields ----

TEST(TextFields, CopiesStopInsideTheFieldAndNeverSplitAPair) {
  char narrow[8];
  tessarynth::copy_to_char_field("Tessarynth", narrow);
  EXPECT_STREQ(narrow, "Tessary");
  char16_t wide[4];
  tessarynth::copy_to_string128("ab\xF0\x9F\x8E\xA4", wide);  // a, b, then a character outside the BMP
  EXPECT_EQ(wide[0], u'a');
  EXPECT_EQ(wide[1], u'b');
  EXPECT_EQ(wide[2], 0);  // the pair would leave no room for the terminator
  char16_t room[5];
  tessarynth::copy_to_string128("ab\xF0\x9F\x8E\xA4", room);
  EXPECT_EQ(room[2], 0xD83C);
  EXPECT_EQ(room[3], 0xDFA4);
  EXPECT_EQ(room[4], 0);
}

}  // namespace
}  // namespace edit_controller_test
