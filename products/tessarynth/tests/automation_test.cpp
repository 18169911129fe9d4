// Host automation through the parameter queues: swept (and jumping) gains, mixes and filter
// frequencies leave no step in the output at any block size, a sweep ends on the same samples as a run
// that started at its final values, and a point takes effect at its offset in the block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>
#include <vector>

#include "host_doubles.hpp"
#include "tessarynth-engine/domain/parameter_address.hpp"
#include "tessarynth/plugin/state_chunk.hpp"

namespace automation_test {
namespace {

namespace te = tessarynth_engine;
namespace v = vst3_abi;

constexpr double kRate = 48000.0;
constexpr std::size_t kFrames = 48000;      // one second
constexpr std::size_t kSweepFrames = 24000;  // the sweep's first half second
constexpr std::size_t kPointSpacing = 32;    // a host point every 32 frames

std::uint32_t id_of(te::ModuleKind kind, std::string_view key) {
  const auto index = te::find_parameter_spec(te::module_descriptor(kind), key);
  EXPECT_TRUE(index.has_value()) << key;
  return *te::parameter_id_of_address(te::parameter_address(kind, static_cast<std::uint8_t>(index.value_or(0))));
}

// Only the preamp and the equalizer run; the master adds nothing but its level.
te::RackState small_rack() {
  te::RackState rack = te::default_rack_state();
  for (te::ModuleValues& m : rack.modules) m.enabled = false;
  te::module_values(rack, te::ModuleKind::Preamp).enabled = true;
  te::module_values(rack, te::ModuleKind::Eq).enabled = true;
  // Driven hard, so the wet signal is far from the dry one and a mix step would show.
  te::set_module_value_by_key(rack, te::ModuleKind::Preamp, "gain", 20.0F);
  rack.master.limiter = false;
  rack.master.guard.mode = fx_core::GuardMode::Live;
  return rack;
}

struct Host : host_doubles::Plugin {
  Host(const te::RackState& rack, std::int32_t max_block) {
    comp().initialize(component, nullptr);
    host_doubles::MemoryStream state = host_doubles::MemoryStream::framed(tessarynth::encode_state_chunk(rack));
    EXPECT_EQ(comp().setState(component, &state), v::kResultOk);
    v::ProcessSetup s{0, v::kSample32, max_block, kRate};
    EXPECT_EQ(proc().setupProcessing(processor(), &s), v::kResultOk);
    EXPECT_EQ(comp().setActive(component, 1), v::kResultOk);
    EXPECT_EQ(proc().setProcessing(processor(), 1), v::kResultOk);
  }

  // One block in place; `changes` may be null.
  void block(std::span<float> left, std::span<float> right, host_doubles::ParameterChanges* changes) {
    float* ptrs[2] = {left.data(), right.data()};
    v::AudioBusBuffers bus{};
    bus.numChannels = 2;
    bus.channelBuffers32 = ptrs;
    v::ProcessData data{};
    data.symbolicSampleSize = v::kSample32;
    data.numSamples = static_cast<std::int32_t>(left.size());
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &bus;
    data.outputs = &bus;
    data.inputParameterChanges = changes != nullptr ? changes->as_interface() : nullptr;
    ASSERT_EQ(proc().process(processor(), &data), v::kResultOk);
  }
};

struct Sweep {
  const char* what;
  te::ModuleKind kind;
  std::string_view key;
  double from;  // normalized
  double to;
  float tone_hz;
};

std::vector<float> sine(float hz) {
  std::vector<float> x(kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) {
    x[i] = 0.25F * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
  }
  return x;
}

enum class Shape { Ramp, Jump };

// The left output of one second of the sweep's tone. Swept: the parameter starts at `from`
// and the host moves it to `to` in points 32 frames apart, as a ramp over the first half
// second or as a jump a quarter of a second in; otherwise it stays at `value` throughout.
std::vector<float> render(const Sweep& s, std::size_t block, bool swept, double value, Shape shape = Shape::Ramp) {
  const std::uint32_t id = id_of(s.kind, s.key);
  te::RackState rack = small_rack();
  te::set_parameter_normalized(id, rack, static_cast<float>(swept ? s.from : value));
  Host host(rack, static_cast<std::int32_t>(block));
  std::vector<float> left = sine(s.tone_hz);
  std::vector<float> right = left;
  for (std::size_t at = 0; at < kFrames; at += block) {
    const std::size_t n = std::min(block, kFrames - at);
    host_doubles::ParameterChanges changes;
    if (swept) {
      std::vector<std::pair<std::int32_t, double>> points;
      for (std::size_t o = 0; o < n; o += kPointSpacing) {
        const double ramp = std::min(1.0, static_cast<double>(at + o) / static_cast<double>(kSweepFrames));
        // The jump lands on a point where none of the tones is near a zero crossing.
        const double t = shape == Shape::Ramp ? ramp : (at + o >= kSweepFrames / 2 + kPointSpacing ? 1.0 : 0.0);
        points.emplace_back(static_cast<std::int32_t>(o), s.from + (s.to - s.from) * t);
      }
      changes.set(id, std::move(points));
    }
    host.block(std::span<float>(left).subspan(at, n), std::span<float>(right).subspan(at, n), swept ? &changes : nullptr);
  }
  return left;
}

float largest_step(const std::vector<float>& y) {
  float step = 0.0F;
  for (std::size_t i = 1; i < y.size(); ++i) step = std::max(step, std::abs(y[i] - y[i - 1]));
  return step;
}

TEST(Automation, SweepsLeaveNoStepAndEndOnTheUnsweptSamples) {
  const Sweep sweeps[] = {
      {"preamp level (gain)", te::ModuleKind::Preamp, "level", 0.2, 0.9, 440.0F},
      {"preamp mix", te::ModuleKind::Preamp, "mix", 0.0, 1.0, 440.0F},
      {"equalizer low cut (filter frequency)", te::ModuleKind::Eq, "hpf", 0.0, 1.0, 150.0F},
      {"equalizer high cut (filter frequency)", te::ModuleKind::Eq, "lpf", 1.0, 0.0, 2900.0F},
  };
  for (const Sweep& s : sweeps) {
    for (const auto& [block, shape] : {std::pair{std::size_t{32}, Shape::Ramp}, std::pair{std::size_t{64}, Shape::Ramp},
                                      std::pair{std::size_t{512}, Shape::Ramp}, std::pair{std::size_t{4096}, Shape::Ramp},
                                      std::pair{std::size_t{64}, Shape::Jump}, std::pair{std::size_t{4096}, Shape::Jump}}) {
      SCOPED_TRACE(::testing::Message() << s.what << ", " << block << "-frame blocks"
                                        << (shape == Shape::Jump ? ", one jump" : ", ramp"));
      const std::vector<float> swept = render(s, block, true, 0.0, shape);
      const std::vector<float> at_start = render(s, block, false, s.from);
      const std::vector<float> at_end = render(s, block, false, s.to);
      ASSERT_TRUE(std::all_of(swept.begin(), swept.end(), [](float x) { return std::isfinite(x); }));
      const float reference = std::max(largest_step(at_start), largest_step(at_end));
      EXPECT_LE(largest_step(swept), 1.5F * reference) << "unswept " << reference;
      // The glide has long settled in the last tenth of a second: what remains is the f32
      // filters' rounding along two different histories, far below -60 dB of the output.
      float difference = 0.0F;
      float peak = 0.0F;
      for (std::size_t i = kFrames - 4800; i < kFrames; ++i) {
        difference = std::max(difference, std::abs(swept[i] - at_end[i]));
        peak = std::max(peak, std::abs(at_end[i]));
      }
      EXPECT_LE(difference, 1e-3F * peak);
    }
  }
}

// A point takes effect at its offset: the output equals a run without it up to that frame
// and differs from it there. Points closer than 16 frames to the last split wait for the
// next one.
TEST(Automation, PointsTakeEffectAtTheirOffset) {
  const std::uint32_t mix = id_of(te::ModuleKind::Preamp, "mix");
  const std::uint32_t eq_on = *te::parameter_id_of_address(te::enabled_address(te::ModuleKind::Eq));
  struct Case {
    std::uint32_t id;
    double value;
    std::int32_t offset;
    std::size_t first_change;
  };
  const Case cases[] = {{mix, 0.2, 0, 0},     {mix, 0.2, 17, 17},   {mix, 0.2, 300, 300},
                        {mix, 0.2, 511, 511}, {mix, 0.2, 5, 16},    {eq_on, 0.0, 200, 200}};
  constexpr std::size_t kBlock = 512;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "parameter " << c.id << " at offset " << c.offset);
    std::vector<float> outputs[2];
    for (int with_point = 0; with_point < 2; ++with_point) {
      Host host(small_rack(), kBlock);
      std::vector<float> left = sine(440.0F);
      left.resize(3 * kBlock);
      std::vector<float> right = left;
      for (std::size_t b = 0; b < 3; ++b) {
        host_doubles::ParameterChanges changes;
        if (with_point == 1 && b == 1) changes.set(c.id, {{c.offset, c.value}});
        host.block(std::span<float>(left).subspan(b * kBlock, kBlock), std::span<float>(right).subspan(b * kBlock, kBlock),
                   &changes);
      }
      outputs[with_point] = left;
    }
    std::size_t first = outputs[0].size();
    for (std::size_t i = 0; i < outputs[0].size(); ++i) {
      if (outputs[0][i] != outputs[1][i]) {
        first = i;
        break;
      }
    }
    EXPECT_EQ(first, kBlock + c.first_change);
  }
}

}  // namespace
}  // namespace automation_test
