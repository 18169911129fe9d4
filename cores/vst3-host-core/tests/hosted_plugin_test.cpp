/*
 * Checks the objects a host hands to a VST3 plug-in, and then whole plug-ins running in that host.
 * The object tests call the host application and the component handler through function tables
 * declared here. The plug-in tests follow one path: open a module, inspect its factory, create a
 * HostedPlugin from the first class, then render, save state or bounce. open_zam and open_delay
 * wrap that path and return null on failure, so callers assert the pointer before using it. Tests
 * that need the installed ZamCompX2 bundle skip themselves when it is absent, while the bounce
 * tests run on a fixture library with a latency of 64 samples.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>

#include "test_paths.hpp"
#include "vst3-abi/counted.hpp"
#include "vst3-host-core/host_objects.hpp"
#include "vst3-host-core/hosted_plugin.hpp"

namespace hosted_plugin_test {

namespace {

namespace v = vst3_abi;

// The order of the pointers is the binary contract: a call goes to a slot by its position, with
// the three base interface functions first. Moving or dropping an entry would make later ones call
// the wrong function.
struct IHostApplicationTable {
  v::tresult (*queryInterface)(void*, const std::uint8_t*, void**);
  std::uint32_t (*addRef)(void*);
  std::uint32_t (*release)(void*);
  v::tresult (*getName)(void*, v::char16*);
  v::tresult (*createInstance)(void*, const std::uint8_t*, const std::uint8_t*, void**);
};
struct IPlugInterfaceSupportTable {
  v::tresult (*queryInterface)(void*, const std::uint8_t*, void**);
  std::uint32_t (*addRef)(void*);
  std::uint32_t (*release)(void*);
  v::tresult (*isPlugInterfaceSupported)(void*, const std::uint8_t*);
};
// beginEdit and endEdit are not called by the tests, but they must be declared so that performEdit
// and restartComponent sit in their proper slots.
struct IComponentHandlerTable {
  v::tresult (*queryInterface)(void*, const std::uint8_t*, void**);
  std::uint32_t (*addRef)(void*);
  std::uint32_t (*release)(void*);
  v::tresult (*beginEdit)(void*, v::ParamID);
  v::tresult (*performEdit)(void*, v::ParamID, v::ParamValue);
  v::tresult (*endEdit)(void*, v::ParamID);
  v::tresult (*restartComponent)(void*, std::int32_t);
};

TEST(HostApplication, NameIsCutAt127UnitsAndSupportIsAnswered) {
  void* app = vst3_host_core::host_application_new(std::string(200, 'm'));
  const auto& t = v::table_of<IHostApplicationTable>(app);
  v::char16 name[128];
  // The buffer is filled with x first, so the zero found at index 127 must have been written by
  // getName. Of the 200 letters, 127 fit in front of it, the last at index 126.
  std::fill(std::begin(name), std::end(name), u'x');
  EXPECT_EQ(t.getName(app, name), v::kResultOk);
  EXPECT_EQ(name[126], u'm');
  EXPECT_EQ(name[127], u'\0');
  EXPECT_EQ(t.getName(app, nullptr), v::kInvalidArgument);
  // Starts as a non-null dummy that is not dereferenced, to show that createInstance sets the
  // output to null even though it refuses the call.
  void* obj = reinterpret_cast<void*>(1);
  EXPECT_EQ(t.createInstance(app, nullptr, nullptr, &obj), v::kNotImplemented);
  EXPECT_EQ(obj, nullptr);

  void* support = nullptr;
  // A successful query adds a reference for the caller, which has to be released separately from
  // the one host_application_new returned.
  ASSERT_EQ(t.queryInterface(app, vst3_abi::kIPlugInterfaceSupportIid.data(), &support),
            v::kResultOk);
  const auto& s = v::table_of<IPlugInterfaceSupportTable>(support);
  EXPECT_EQ(s.isPlugInterfaceSupported(support, v::kIUnitInfoIid.data()), v::kResultOk);
  EXPECT_EQ(s.isPlugInterfaceSupported(support, v::kIPlugViewIid.data()), v::kResultFalse);
  EXPECT_EQ(s.isPlugInterfaceSupported(support, nullptr), v::kInvalidArgument);
  // Either interface reaches the same object: two references now, one each released.
  EXPECT_EQ(s.release(support), 1u);
  vst3_host_core::host_object_release(app);
}

TEST(HostApplication, NameIsWrittenAsUtf16) {
  auto units = [](const std::string& utf8) {
    void* app = vst3_host_core::host_application_new(utf8);
    v::char16 name[128];
    // The buffer is not initialised, and the string built from it ends at the first zero, so this
    // relies on getName writing a terminator. The name is copied into the buffer, so the object
    // can be released before it is read.
    v::table_of<IHostApplicationTable>(app).getName(app, name);
    vst3_host_core::host_object_release(app);
    return std::u16string(name);
  };
  // The four bytes encode U+1F3B5, which UTF-16 writes as D83C DFB5. The literal is split before
  // the b because the hex escape would otherwise take it in as another digit.
  EXPECT_EQ(units("a\xF0\x9F\x8E\xB5" "b"), u"a\U0001F3B5b");  // a surrogate pair
  // FF cannot start a sequence, and C3 needs a continuation byte that the parenthesis is not. Each
  // becomes one U+FFFD, and the parenthesis itself is kept.
  EXPECT_EQ(units("a\xFF\xC3(b"), u"a\uFFFD\uFFFD(b");  // stray and cut-off bytes
  // The 127-unit limit between the two units of a pair keeps only the first.
  const std::u16string cut = units(std::string(126, 'm') + "\xF0\x9F\x8E\xB5");
  // The 126 letters take units 0 to 125, so the pair would need units 126 and 127. The last one is
  // reserved for the terminator, which leaves D83C alone at the end.
  ASSERT_EQ(cut.size(), 127u);
  EXPECT_EQ(cut.back(), char16_t{0xD83C});
}

TEST(HostObjects, ReferenceCountsStopAtTheirCeiling) {
  const struct {
    std::int64_t start, ceiling;
    std::uint32_t first, second;
  } cases[] = {
      {INT32_MAX - 1, v::kRefCountCeiling, INT32_MAX, INT32_MAX},
      {std::int64_t{UINT32_MAX} + 5, INT64_MAX, UINT32_MAX, UINT32_MAX},  // reported clamped
      {INT64_MAX - 1, INT64_MAX, UINT32_MAX, UINT32_MAX},
  };
  for (const auto& c : cases) {
    std::atomic<std::int64_t> refs{c.start};
    // The stored count has 64 bits but the returned one 32, so the two are checked apart: the
    // second case really counts on past UINT32_MAX while UINT32_MAX is returned.
    EXPECT_EQ(v::add_ref_bounded(refs, c.ceiling), c.first);
    EXPECT_EQ(v::add_ref_bounded(refs, c.ceiling), c.second);
    // Two calls add 2 unless the ceiling stops them. A start of INT64_MAX - 1 gives min(INT64_MAX
    // - 1, INT64_MAX - 2) + 2 = INT64_MAX. Lowering the ceiling before adding keeps the expected
    // value from overflowing.
    EXPECT_EQ(refs.load(), std::min(c.start, c.ceiling - 2) + 2) << c.start;
  }
}

TEST(ComponentHandler, EditsAreClampedCappedAndRestartsCounted) {
  void* h = vst3_host_core::host_component_handler_new();
  const auto& t = v::table_of<IComponentHandlerTable>(h);
  // The rejected NaN must not be queued either: the first edit taken below is the one for
  // parameter 2, whose 1.5 has been clamped to 1.0.
  EXPECT_EQ(t.performEdit(h, 1, NAN), v::kInvalidArgument);
  EXPECT_EQ(t.performEdit(h, 2, 1.5), v::kResultOk);
  // Far more edits than are kept. Since the edit for parameter 2 is still first afterwards, a full
  // queue turns new edits away and doesn't push out the oldest.
  for (int i = 0; i < 5000; ++i) t.performEdit(h, 3, 0.25);
  auto edits = vst3_host_core::component_handler_take_edits(h);
  ASSERT_EQ(edits.size(), vst3_host_core::kPendingEditLimit);
  EXPECT_EQ(edits[0].value, 1.0);
  EXPECT_EQ(edits[0].id, 2u);
  // Taking the edits also empties the queue, so a second take finds nothing.
  EXPECT_TRUE(vst3_host_core::component_handler_take_edits(h).empty());

  t.restartComponent(h, 32);  // MIDI CC assignment only: no I/O change
  EXPECT_EQ(vst3_host_core::component_handler_io_generation(h), 0u);
  // Two flags in one call raise the generation once. The flags themselves accumulate across calls,
  // which is why 32 from the earlier call is still set below.
  t.restartComponent(h, 2 | 8);
  EXPECT_EQ(vst3_host_core::component_handler_io_generation(h), 1u);
  EXPECT_EQ(vst3_host_core::component_handler_restart_flags(h), 32u | 2u | 8u);
  vst3_host_core::host_object_release(h);
}

constexpr const char* kZamCompX2 = "/usr/lib/vst3/ZamCompX2.vst3";

std::unique_ptr<vst3_host_core::HostedPlugin> open_zam(const vst3_host_core::InstanceConfig& config = {}) {
  auto module = vst3_host_core::open_bundle_module(kZamCompX2);
  if (!module) {
    ADD_FAILURE() << module.error().display();
    return nullptr;
  }
  auto classes =
      vst3_host_core::inspect_factory((*module)->module->factory, kZamCompX2, (*module)->module->path, std::nullopt);
  // The empty case has to be caught here because classes->front() below needs at least one
  // element.
  if (!classes || classes->empty()) {
    ADD_FAILURE() << "no classes";
    return nullptr;
  }
  auto plugin = vst3_host_core::HostedPlugin::create(*module, classes->front(), config);
  if (!plugin) {
    ADD_FAILURE() << plugin.error().display();
    return nullptr;
  }
  // Moves the unique_ptr out of the result object, since it cannot be copied.
  return *std::move(plugin);
}

TEST(HostedZam, CompressorRendersASineToFiniteChangedOutput) {
  if (!std::filesystem::exists(kZamCompX2)) GTEST_SKIP() << "zam-plugins is not installed";
  auto plugin = open_zam();
  ASSERT_TRUE(plugin);
  EXPECT_TRUE(plugin->has_separate_controller());
  const std::size_t frames = 48000;
  std::vector<float> left(frames), right(frames);
  for (std::size_t i = 0; i < frames; ++i)
    // Well above the default threshold, so the compressor has work to do.
    left[i] = right[i] = 4.0f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 *
                                                            static_cast<double>(i) / 48000.0));
  // process_stereo writes its output over the input, so the dry signal has to be copied
  // beforehand.
  const std::vector<float> dry = left;
  ASSERT_TRUE(plugin->process_stereo(left, right));
  double diff = 0.0;
  for (std::size_t i = 0; i < frames; ++i) {
    ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << i;
    diff += std::abs(left[i] - dry[i]);
  }
  // The mean absolute difference per frame; audio passed through unchanged would give 0.
  EXPECT_GT(diff / frames, 1e-4);
}

TEST(HostedZam, StateRoundTrips) {
  if (!std::filesystem::exists(kZamCompX2)) GTEST_SKIP() << "zam-plugins is not installed";
  auto plugin = open_zam();
  ASSERT_TRUE(plugin);
  auto saved = plugin->read_state();
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_EQ(saved->class_uid, plugin->class_uid());
  EXPECT_FALSE(saved->component.empty());
  ASSERT_TRUE(plugin->restore_state(*saved));
  // Reading again after the restore must give an equal state, so neither saving nor restoring may
  // alter it.
  EXPECT_EQ(*plugin->read_state(), *saved);

  vst3_host_core::SavedPluginState other = *saved;
  // The text has the length of a valid uid but names a different class, so the refusal is about
  // the mismatch and not the format.
  other.class_uid = std::string(32, '0');
  auto refused = plugin->restore_state(other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, vst3_host_core::HostErrorKind::StateClassMismatch);

  // A fresh instance created with the saved state reads the same state back.
  auto module = vst3_host_core::open_bundle_module(kZamCompX2);
  ASSERT_TRUE(module);
  auto classes =
      vst3_host_core::inspect_factory((*module)->module->factory, kZamCompX2, (*module)->module->path, std::nullopt);
  // The saved state goes in as the last argument, so it is applied during creation and no
  // restore_state call is needed.
  auto restored =
      vst3_host_core::HostedPlugin::create(*module, classes->front(), vst3_host_core::InstanceConfig{}, *saved);
  ASSERT_TRUE(restored) << restored.error().display();
  EXPECT_EQ(*(*restored)->read_state(), *saved);
}

TEST(HostedPlugin, BadClassIdAndRates) {
  if (!std::filesystem::exists(kZamCompX2)) GTEST_SKIP() << "zam-plugins is not installed";
  auto module = vst3_host_core::open_bundle_module(kZamCompX2);
  ASSERT_TRUE(module);
  vst3_host_core::DiscoveredClass missing;
  // 32 hex digits form a well-formed uid that the factory does not offer. The failure therefore
  // surfaces at createInstance, and the error names that call.
  missing.uid = std::string(32, 'a');
  auto r = vst3_host_core::HostedPlugin::create(*module, missing, vst3_host_core::InstanceConfig{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, vst3_host_core::HostErrorKind::AbiCall);
  EXPECT_EQ(std::string(r.error().call), "createInstance(IComponent)");

  auto classes =
      vst3_host_core::inspect_factory((*module)->module->factory, kZamCompX2, (*module)->module->path, std::nullopt);
  vst3_host_core::InstanceConfig slow;
  // The class is a real one this time, so the rate is the only thing left for create to refuse.
  slow.sample_rate = 4000.0;
  auto bad_rate = vst3_host_core::HostedPlugin::create(*module, classes->front(), slow);
  ASSERT_FALSE(bad_rate);
  EXPECT_EQ(bad_rate.error().kind, vst3_host_core::HostErrorKind::InvalidAudioConfiguration);
}

}  // namespace

namespace {

TEST(HostedZam, QueuedParameterChangeReachesTheProcessor) {
  if (!std::filesystem::exists(kZamCompX2)) GTEST_SKIP() << "zam-plugins is not installed";
  auto plugin = open_zam();
  ASSERT_TRUE(plugin);
  void* controller = plugin->controller();
  const auto& t = v::table_of<v::IEditControllerVtbl>(controller);
  std::optional<v::ParamID> makeup;
  for (std::int32_t i = 0; i < t.getParameterCount(controller); ++i) {
    v::ParameterInfo info{};
    // A parameter whose info cannot be read is skipped, so one bad entry does not end the search.
    if (t.getParameterInfo(controller, i, &info) != v::kResultOk) continue;
    std::u16string title(info.title);
    if (title.find(u"Makeup") != std::u16string::npos) makeup = info.id;
  }
  ASSERT_TRUE(makeup) << "ZamCompX2 has no makeup gain parameter";
  // Parameter values are normalised, so 1.0 is the top of the makeup gain's range. The change is
  // queued and takes effect in the next render.
  ASSERT_TRUE(plugin->queue_parameter_change(*makeup, 1.0));
  std::vector<float> left(4800), right(4800);
  for (std::size_t i = 0; i < left.size(); ++i)
    left[i] = right[i] = 0.05f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 *
                                                             static_cast<double>(i) / 48000.0));
  double dry = 0, wet = 0;
  // The input energy is summed before rendering because the buffers are overwritten in place.
  for (float s : left) dry += s * s;
  ASSERT_TRUE(plugin->process_stereo(left, right));
  // Measures the second half only, so a gain still moving at the start does not count. Its 2400
  // frames hold 50 full cycles, half of the total, and the factor 2 makes the sum comparable with
  // dry. Unity gain would give wet about equal to dry.
  for (std::size_t i = left.size() / 2; i < left.size(); ++i) wet += 2.0 * left[i] * left[i];
  EXPECT_GT(wet, dry * 2.0);  // full makeup gain is far above +3 dB
}

}  // namespace

namespace {

std::unique_ptr<vst3_host_core::HostedPlugin> open_delay(bool offline) {
  auto module = vst3_host_core::open_live_module(std::string(VST3_FIXTURE_DIR) + "/fixture-delay.so");
  if (!module) return nullptr;
  auto classes =
      vst3_host_core::inspect_factory((*module)->module->factory, "/b", (*module)->module->path, std::nullopt);
  vst3_host_core::InstanceConfig config;
  config.offline = offline;
  // Smaller than the 1000 frames bounced below, so the bounce has to be split: three blocks of 256
  // and a rest of 232, before the frames needed for latency.
  config.max_block = 256;
  auto plugin = vst3_host_core::HostedPlugin::create(*module, classes->front(), config);
  if (!plugin) ADD_FAILURE() << plugin.error().display();
  return plugin ? *std::move(plugin) : nullptr;
}

TEST(Bounce, LatencyIsCompensatedAndTheLengthKept) {
  auto plugin = open_delay(true);
  ASSERT_TRUE(plugin);
  EXPECT_EQ(plugin->latency_samples(), 64u);
  std::vector<float> left(1000), right(1000);
  for (std::size_t i = 0; i < left.size(); ++i) {
    // Each sample holds its own position plus one, so a shift by even one frame changes the
    // result, and the negated right channel would reveal swapped sides.
    left[i] = static_cast<float>(i + 1);
    right[i] = -static_cast<float>(i + 1);
  }
  // A render before the bounce must not leak into it.
  std::vector<float> warm(100, 9.0f), warm_r(100, 9.0f);
  ASSERT_TRUE(plugin->process_stereo(warm, warm_r));

  auto bounced = plugin->bounce_offline(left, right, 0);
  ASSERT_TRUE(bounced) << bounced.error().display();
  EXPECT_EQ(bounced->latency, 64u);
  EXPECT_EQ(bounced->tail_kind, 0u);
  // With a delay of 64 the last input sample leaves the plug-in at frame 1063. Keeping 1000 frames
  // after the shift therefore takes more rendering than the input is long.
  ASSERT_EQ(bounced->left.size(), 1000u);
  ASSERT_EQ(bounced->right.size(), 1000u);
  EXPECT_EQ(bounced->left, left);  // the output shifted back by the 64-sample delay
  EXPECT_EQ(bounced->right, right);

  // Channels of unequal length are refused with both lengths in the message, not cut or padded to
  // match.
  auto uneven = plugin->bounce_offline(std::vector<float>(512), std::vector<float>(500), 0);
  ASSERT_FALSE(uneven);
  EXPECT_EQ(uneven.error().display(), "stereo insert input has 512 left frames and 500 right frames");
}

TEST(Bounce, NeedsAnOfflineInstance) {
  auto plugin = open_delay(false);
  ASSERT_TRUE(plugin);
  // The channels have equal lengths, so the online mode of the instance is what gets refused.
  auto r = plugin->bounce_offline(std::vector<float>(10), std::vector<float>(10), 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "prepare the VST3 processor in offline mode before bouncing audio");
}

}  // namespace

}  // namespace hosted_plugin_test
