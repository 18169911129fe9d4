// The companion's latency as our own host compensates it: a click through Tessarynth with its
// pitch corrector switched on comes out of a latency-compensated bounce where it went in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scratch-dir/scratch_dir.hpp"
#include "test_paths.hpp"
#include "vst3-abi/method_tables.hpp"
#include "vst3-abi/text.hpp"
#include "vst3-host-core/hosted_plugin.hpp"
#include "vst3-host-core/module_registry.hpp"

namespace merrow_engine {
namespace {

namespace v = vst3_abi;

// The module switches as the host lists them: (id, short title) of every parameter whose
// short title ends in " on".
std::vector<std::pair<std::uint32_t, std::string>> module_switches(void* controller) {
  const auto& table = v::table_of<v::IEditControllerVtbl>(controller);
  const std::int32_t count = table.getParameterCount(controller);
  std::vector<std::pair<std::uint32_t, std::string>> out;
  for (std::int32_t i = 0; i < count; ++i) {
    v::ParameterInfo info{};
    if (table.getParameterInfo(controller, i, &info) != v::kResultOk) continue;
    std::string title = v::utf8_from_utf16_field(info.shortTitle, 128);
    if (title.ends_with(" on")) out.emplace_back(info.id, std::move(title));
  }
  return out;
}

TEST(CompanionLatency, AClickThroughThePitchCorrectorComesOutAlignedAfterCompensation) {
  scratch_dir::ScratchDir dir{"merrow-companion-latency"};
  ::setenv("TESSARYNTH_DATA_HOME", (dir / "data").c_str(), 1);
  auto module = vst3_host_core::open_live_module(TESSARYNTH_MODULE);
  ASSERT_TRUE(module.has_value()) << module.error().display();
  auto classes = vst3_host_core::inspect_factory((*module)->module->factory, "/b", (*module)->module->path,
                                                 std::nullopt);
  ASSERT_TRUE(classes.has_value() && !classes->empty());
  for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
    SCOPED_TRACE(rate);
    vst3_host_core::InstanceConfig config;
    config.offline = true;
    config.max_block = 512;
    config.sample_rate = rate;
    auto plugin = vst3_host_core::HostedPlugin::create(*module, classes->front(), config);
    ASSERT_TRUE(plugin.has_value()) << plugin.error().display();
    vst3_host_core::HostedPlugin& p = **plugin;
    EXPECT_EQ(p.latency_samples(), 0u);

    // Every module off but the pitch corrector, switched as a host switches them: the plug-in
    // asks the host to read its latency again.
    const auto switches = module_switches(p.controller());
    ASSERT_EQ(std::count_if(switches.begin(), switches.end(), [](const auto& s) { return s.second == "Pitch Tune on"; }),
              1);
    for (const auto& [id, title] : switches) ASSERT_TRUE(p.queue_parameter_change(id, title == "Pitch Tune on" ? 1.0 : 0.0));
    auto latency = p.refresh_after_restart();
    ASSERT_TRUE(latency.has_value()) << latency.error().display();
    // Half of a 26 ms window and two samples, at every rate.
    EXPECT_NEAR((*latency - 2.0) / rate, 0.013, 0.5 / rate);

    std::vector<float> left(static_cast<std::size_t>(0.2 * rate), 0.0F);
    constexpr std::size_t kClick = 1000;
    left[kClick] = 0.5F;
    const std::vector<float> right = left;
    auto bounced = p.bounce_offline(left, right, 0);
    ASSERT_TRUE(bounced.has_value()) << bounced.error().display();
    EXPECT_EQ(bounced->latency, *latency);
    ASSERT_EQ(bounced->left.size(), left.size());
    std::size_t loudest = 0;
    for (std::size_t i = 0; i < bounced->left.size(); ++i) {
      if (std::abs(bounced->left[i]) > std::abs(bounced->left[loudest])) loudest = i;
    }
    EXPECT_EQ(loudest, kClick);
    EXPECT_NEAR(bounced->left[kClick], 0.5F, 1e-6F);
    EXPECT_NEAR(bounced->right[kClick], 0.5F, 1e-6F);
  }
}

}  // namespace
}  // namespace merrow_engine
