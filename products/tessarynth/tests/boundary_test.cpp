// The plug-in's C boundary: a failure thrown behind every guarded entry comes back as the
// entry's fallback (kResultFalse, 0 or null), is recorded with its kind and entry point, and
// reaches the module's log once.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "host_doubles.hpp"
#include "tessarynth/plugin/plugin_factory.hpp"
#include "vst3-abi/guarded.hpp"

namespace {

namespace v = vst3_abi;

// The instance's interfaces, taken before a failure is armed (taking one is a guarded call).
struct Ifaces {
  // Plain interface pointers, held without any reference counting here; the plugin object in the
  // test outlives them. The accessors below look up the function table from the pointer, and
  // callers still pass that same pointer as the first argument.
  void* factory;
  void* component;
  void* processor;
  void* controller;
  void* units;
  void* programs;
  const v::IComponentVtbl& comp() const { return v::table_of<v::IComponentVtbl>(component); }
  const v::IAudioProcessorVtbl& proc() const { return v::table_of<v::IAudioProcessorVtbl>(processor); }
  const v::IEditControllerVtbl& ctrl() const { return v::table_of<v::IEditControllerVtbl>(controller); }
  const v::IUnitInfoVtbl& unit() const { return v::table_of<v::IUnitInfoVtbl>(units); }
  const v::IProgramListDataVtbl& prog() const { return v::table_of<v::IProgramListDataVtbl>(programs); }
};

// One guarded entry: the name the guard is expected to record, the answer expected after a
// failure, and a call that reaches it. Results are widened to double so that result codes, sample
// counts, plain doubles and pointers share one comparison; 32-bit integers convert exactly, so
// testing for equality is sound.
struct Row {
  std::string_view entry;
  double fallback;
  std::function<double(const Ifaces&)> call;
};

// Maps a returned pointer onto the numeric fallback: null gives 0.0 and matches a fallback of 0,
// while a view that was really created gives 1.0 and fails the row.
double as_number(void* p) { return p == nullptr ? 0.0 : 1.0; }

// Runs the rows in order on one instance. The calls are expected to end in the injected failure,
// so their arguments only need to be well formed, and a row such as terminate can stand before
// others that use the same component.
TEST(Boundary, AThrowingBodyBehindEveryGuardedEntryGivesItsFallbackAndIsRecorded) {
  host_doubles::Plugin plugin;
  ASSERT_NE(plugin.component, nullptr);
  const Ifaces ifaces{plugin.factory,    plugin.component, plugin.processor(),
                      plugin.controller(), plugin.units(),   plugin.programs()};
  // Shared by several rows through reference captures, so both variables have to outlive the
  // table.
  char16_t text[128] = {};
  v::ParamValue value = 0.0;
  const Row rows[] = {
      {"query_interface", v::kResultFalse,
       [](const Ifaces& p) {
         void* obj = nullptr;
         return double(p.comp().queryInterface(p.component, v::kIAudioProcessorIid.data(), &obj));
       }},
      {"initialize", v::kResultFalse,
       [](const Ifaces& p) { return double(p.comp().initialize(p.component, nullptr)); }},
      {"terminate", v::kResultFalse, [](const Ifaces& p) { return double(p.comp().terminate(p.component)); }},
      {"set_active", v::kResultFalse, [](const Ifaces& p) { return double(p.comp().setActive(p.component, 1)); }},
      {"component_set_state", v::kResultFalse,
       [](const Ifaces& p) {
         host_doubles::MemoryStream s;
         return double(p.comp().setState(p.component, &s));
       }},
      {"component_get_state", v::kResultFalse,
       [](const Ifaces& p) {
         host_doubles::MemoryStream s;
         return double(p.comp().getState(p.component, &s));
       }},
      {"get_latency_samples", 0, [](const Ifaces& p) { return double(p.proc().getLatencySamples(p.processor)); }},
      {"setup_processing", v::kResultFalse,
       [](const Ifaces& p) {
         v::ProcessSetup setup{0, v::kSample32, 512, 48000.0};
         return double(p.proc().setupProcessing(p.processor, &setup));
       }},
      {"set_processing", v::kResultFalse,
       [](const Ifaces& p) { return double(p.proc().setProcessing(p.processor, 0)); }},
      {"process_guarded", v::kResultFalse,
       [](const Ifaces& p) {
         v::ProcessData data{};
         return double(p.proc().process(p.processor, &data));
       }},
      {"get_tail_samples", 0, [](const Ifaces& p) { return double(p.proc().getTailSamples(p.processor)); }},
      {"set_state", v::kResultFalse,
       [](const Ifaces& p) {
         host_doubles::MemoryStream s;
         return double(p.ctrl().setState(p.controller, &s));
       }},
      {"get_state", v::kResultFalse,
       [](const Ifaces& p) {
         host_doubles::MemoryStream s;
         return double(p.ctrl().getState(p.controller, &s));
       }},
      {"get_parameter_info", v::kResultFalse,
       [](const Ifaces& p) {
         v::ParameterInfo info{};
         return double(p.ctrl().getParameterInfo(p.controller, 0, &info));
       }},
      {"get_param_string_by_value", v::kResultFalse,
       [&text](const Ifaces& p) { return double(p.ctrl().getParamStringByValue(p.controller, 0, 0.5, text)); }},
      {"get_param_value_by_string", v::kResultFalse,
       [&text, &value](const Ifaces& p) {
         // Gives the parser a number to read: the buffer starts zero-filled, so the string is "1"
         // as long as no earlier row has written text into it.
         text[0] = u'1';
         return double(p.ctrl().getParamValueByString(p.controller, 0, text, &value));
       }},
      {"normalized_to_plain", 0, [](const Ifaces& p) { return p.ctrl().normalizedParamToPlain(p.controller, 1, 0.5); }},
      {"plain_to_normalized", 0, [](const Ifaces& p) { return p.ctrl().plainParamToNormalized(p.controller, 1, 0.5); }},
      {"get_param_normalized", 0, [](const Ifaces& p) { return p.ctrl().getParamNormalized(p.controller, 1); }},
      {"set_param_normalized", v::kResultFalse,
       [](const Ifaces& p) { return double(p.ctrl().setParamNormalized(p.controller, 1, 0.5)); }},
      {"set_component_handler", v::kResultFalse,
       [](const Ifaces& p) { return double(p.ctrl().setComponentHandler(p.controller, nullptr)); }},
      {"create_view", 0, [](const Ifaces& p) { return as_number(p.ctrl().createView(p.controller, "editor")); }},
      {"get_unit_info", v::kResultFalse,
       [](const Ifaces& p) {
         v::UnitInfo info{};
         return double(p.unit().getUnitInfo(p.units, 0, &info));
       }},
      {"get_program_list_info", v::kResultFalse,
       [](const Ifaces& p) {
         v::ProgramListInfo info{};
         return double(p.unit().getProgramListInfo(p.units, 0, &info));
       }},
      {"get_program_name", v::kResultFalse,
       [&text](const Ifaces& p) { return double(p.unit().getProgramName(p.units, 0, 0, text)); }},
      {"get_program_info", v::kResultFalse,
       [&text](const Ifaces& p) { return double(p.unit().getProgramInfo(p.units, 0, 0, "MediaType", text)); }},
      {"get_program_data", v::kResultFalse,
       [](const Ifaces& p) {
         host_doubles::MemoryStream s;
         return double(p.prog().getProgramData(p.programs, 0, 0, &s));
       }},
      {"create_instance", v::kResultFalse,
       [](const Ifaces& p) {
         void* obj = nullptr;
         // This entry belongs to the factory, so it goes through the factory's own table instead
         // of one of the instance's interfaces.
         const auto& f = v::table_of<v::IPluginFactory2Vtbl>(p.factory);
         return double(f.createInstance(p.factory, "TessarynthEffect",
                                        reinterpret_cast<const char*>(v::kIComponentIid.data()), &obj));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.entry);
    // The record keeps the first failure and a running count. Without this reset the second row
    // would still see query_interface as the entry, and a count of 2.
    v::clear_entry_failures();
    v::inject_entry_failure(v::EntryFailureKind::Exception);
    EXPECT_EQ(row.call(ifaces), row.fallback);
    const auto failure = v::first_entry_failure();
    // Stops the test here when nothing was recorded, because the next lines dereference the
    // optional.
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->entry, row.entry);
    EXPECT_EQ(failure->kind, v::EntryFailureKind::Exception);
    // Exactly one: a failure recorded a second time on its way out through another guarded entry
    // would make this 2.
    EXPECT_EQ(v::entry_failure_count(), 1u);
    // Reads and disarms in one step. A nonzero value means the call never consumed the injected
    // failure; resetting it keeps that failure from firing in the next row.
    EXPECT_EQ(v::detail::injected_failure.exchange(0), 0) << "the entry runs no guarded body";
  }
  v::clear_entry_failures();
}

// Returns what the log writes for failures not yet reported. Calling it has an effect: a second
// call with no new failure in between gives an empty string.
std::string log_text() {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  tessarynth::log_caught_failures(out);
  // Closing flushes the stream and settles both text and size, so it must come before they are
  // read.
  std::fclose(out);
  std::string s(text, size);
  // The buffer from open_memstream belongs to the caller, and closing the stream does not release
  // it.
  std::free(text);
  return s;
}

TEST(Boundary, TheLogNamesTheFirstFailureOnceAndCountsTheRest) {
  host_doubles::Plugin plugin;
  // Fetched before anything is armed, since a guarded lookup would use up the failure meant for
  // the call under test.
  void* processor = plugin.processor();
  v::clear_entry_failures();
  log_text();  // whatever earlier tests left
  v::inject_entry_failure(v::EntryFailureKind::OutOfMemory);
  EXPECT_EQ(plugin.comp().setActive(plugin.component, 1), v::kResultFalse);
  EXPECT_EQ(log_text(), "Tessarynth: set_active failed (out of memory) and answered with its fallback\n");
  EXPECT_EQ(log_text(), "");
  v::inject_entry_failure(v::EntryFailureKind::Unknown);
  // The record is not cleared after set_active, so this second failure raises the count from 1 to
  // 2, and the next log line gives that total instead of an entry name.
  EXPECT_EQ(v::table_of<v::IAudioProcessorVtbl>(processor).getLatencySamples(processor), 0u);
  EXPECT_EQ(log_text(), "Tessarynth: 2 failures caught at the interface in all\n");
  EXPECT_EQ(v::first_entry_failure()->entry, "set_active");  // the first one stays
  // The failure record outlives the plugin object, so it is emptied for whichever test runs next.
  v::clear_entry_failures();
}

}  // namespace
