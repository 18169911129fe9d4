// The per-frame poll of the plug-in services against a fake port and a fake clock: when the
// open editors' states are read, and what makes the frame re-render.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "merrow-app/executor.hpp"
#include "merrow-engine/document/project_tree.hpp"

namespace merrow {
namespace {

namespace me = merrow_engine;
using Clock = std::chrono::steady_clock;

struct FakePollPort final : PluginPollPort {
  int discoveries_waiting = 0;
  std::vector<me::TrackId> changed;  // answered by the next state read
  int discovery_calls = 0;
  int state_reads = 0;

  bool take_discovery(const me::Project&) override {
    ++discovery_calls;
    if (discoveries_waiting == 0) return false;
    --discoveries_waiting;
    return true;
  }
  std::vector<me::TrackId> changed_states() override {
    ++state_reads;
    return std::exchange(changed, {});
  }
};

me::TrackId track(std::uint8_t first) {
  me::TrackId id{};
  id.uuid.bytes[0] = first;
  return id;
}

TEST(PluginPoll, EditorStatesAreReadOncePerIntervalFromTheFirstPoll) {
  struct Step {
    std::chrono::nanoseconds advance;  // since the previous call
    int reads;            // state reads so far
  };
  // The first call only starts the interval; every read starts the next one.
  const Step steps[] = {
      {std::chrono::nanoseconds{0}, 0},
      {std::chrono::nanoseconds{239'000'000}, 0},
      {std::chrono::nanoseconds{1'000'000}, 1},  // 0.24 s since the start
      {std::chrono::nanoseconds{239'999'999}, 1},
      {std::chrono::nanoseconds{1}, 2},
      {std::chrono::nanoseconds{0}, 2},  // a second pass of the same frame
      {std::chrono::seconds{5}, 3},      // a long stall reads once, not once per missed interval
      {std::chrono::nanoseconds{100'000'000}, 3},
  };
  FakePollPort port;
  const me::Project project;
  std::optional<Clock::time_point> last;
  Clock::time_point now{std::chrono::seconds{1000}};
  for (const Step& step : steps) {
    now += step.advance;
    poll_plugin_services(port, &project, now, last);
    EXPECT_EQ(port.state_reads, step.reads) << "after " << (now.time_since_epoch().count());
  }
}

TEST(PluginPoll, ADiscoveryOrAChangedEditorAsksForARender) {
  FakePollPort port;
  const me::Project project;
  std::optional<Clock::time_point> last;
  Clock::time_point now{};
  EXPECT_FALSE(poll_plugin_services(port, &project, now, last));

  // A finished discovery is taken on the next frame, whatever the interval.
  port.discoveries_waiting = 1;
  now += std::chrono::milliseconds{10};
  EXPECT_TRUE(poll_plugin_services(port, &project, now, last));
  EXPECT_EQ(port.state_reads, 0);
  EXPECT_FALSE(poll_plugin_services(port, &project, now, last));

  // Editors read with nothing changed: no render.
  now += kPluginStatePollInterval;
  EXPECT_FALSE(poll_plugin_services(port, &project, now, last));
  EXPECT_EQ(port.state_reads, 1);

  // A changed editor seen between reads waits for the next read.
  port.changed = {track(1), track(2)};
  now += kPluginStatePollInterval / 2;
  EXPECT_FALSE(poll_plugin_services(port, &project, now, last));
  now += kPluginStatePollInterval / 2;
  EXPECT_TRUE(poll_plugin_services(port, &project, now, last));
  EXPECT_EQ(port.state_reads, 2);

  // Without a project no discovery is taken; it stays waiting for one.
  port.discoveries_waiting = 1;
  const int asked = port.discovery_calls;
  EXPECT_FALSE(poll_plugin_services(port, nullptr, now, last));
  EXPECT_EQ(port.discovery_calls, asked);
  EXPECT_TRUE(poll_plugin_services(port, &project, now, last));
}

}  // namespace
}  // namespace merrow
