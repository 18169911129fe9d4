// The prepared chain's reset and its recovery from bad input: a reset chain plays an input
// exactly as a fresh one did, and one block of non-finite or huge input never leaves the
// rack producing non-finite output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "rack_signals.hpp"
#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth-engine/service/prepared_chain.hpp"

namespace tessarynth_engine {
namespace {

constexpr std::size_t kBlock = 512;

// A vowel-like tone with a little noise, as left and right blocks one after another.
struct Take {
  std::vector<float> left, right;
};

Take voice_take(std::size_t blocks, float rate = 48000.0F) {
  const std::size_t n = blocks * kBlock;
  Take t{std::vector<float>(n), std::vector<float>(n)};
  const std::vector<float> hiss = test::noise(n, 0.02F, 7);
  for (std::size_t i = 0; i < n; ++i) {
    const float s = static_cast<float>(i) / rate;
    const float f = 196.0F * (1.0F + 0.01F * std::sin(2.0F * std::numbers::pi_v<float> * 5.0F * s));
    float v = 0.0F;
    for (int h = 1; h <= 5; ++h) {
      v += 0.3F / static_cast<float>(h) * std::sin(2.0F * std::numbers::pi_v<float> * f * static_cast<float>(h) * s);
    }
    t.left[i] = v + hiss[i];
    t.right[i] = 0.8F * v - hiss[i];
  }
  return t;
}

// Runs the take block by block and returns the output.
Take play(PreparedChain& chain, Take take) {
  for (std::size_t at = 0; at < take.left.size(); at += kBlock) {
    process_prepared_chain(chain, std::span<float>(take.left).subspan(at, kBlock),
                           std::span<float>(take.right).subspan(at, kBlock));
  }
  return take;
}

bool bits_equal(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](float x, float y) {
           return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y);
         });
}

// Every factory voice, and a rack with every module on (the studio units and the chorus's
// second engine included).
std::vector<std::pair<std::string, RackState>> every_voice_and_everything() {
  std::vector<std::pair<std::string, RackState>> racks;
  for (std::string_view name : factory_voice_names()) racks.emplace_back(name, *build_factory_voice(name));
  RackState studio = default_rack_state();
  for (std::size_t k = kVocalModuleCount; k < kModuleCount; ++k) rack_add_module(studio, kind_at(k));
  for (std::size_t k = 0; k < kModuleCount; ++k) studio.modules[k].enabled = true;
  set_module_value_by_key(studio, ModuleKind::Chorus, "engine", 1.0F);
  studio.master.guard.mode = fx_core::GuardMode::TruePeak;
  racks.emplace_back("every module", studio);
  return racks;
}

TEST(ChainReset, EveryFactoryVoicePlaysAnInputAgainBitForBitAfterAReset) {
  const Take take = voice_take(60);
  const Take other = voice_take(37, 44100.0F);  // a different signal to move every state on
  for (const auto& [name, rack] : every_voice_and_everything()) {
    for (std::uint32_t rate : {44100U, 48000U, 96000U}) {
      PreparedChain chain = prepare_engine_chain(rate, rack);
      const Take first = play(chain, take);
      play(chain, other);
      play(chain, Take{std::vector<float>(9 * kBlock), std::vector<float>(9 * kBlock)});  // the host idles
      reset_prepared_chain(chain);
      const Take second = play(chain, take);
      EXPECT_TRUE(bits_equal(first.left, second.left) && bits_equal(first.right, second.right))
          << name << " at " << rate << " Hz";
    }
  }
}

// Every block from the bad one on is finite, and the voice comes back: a second after the
// bad block, the output's peak is within 20 dB of a run that never saw it.
TEST(ChainRecovery, OneBadBlockNeverPoisonsAnyFactoryVoice) {
  const float bad_values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 3e38F, -3e38F};
  constexpr std::size_t kBefore = 8;
  constexpr std::size_t kAfter = 100;  // about a second at 48 kHz
  const Take clean = voice_take(kBefore + 1 + kAfter);
  for (const auto& [name, voice] : every_voice_and_everything()) {
    for (bool limiter : {true, false}) {
      RackState rack = voice;
      rack.master.limiter = limiter;
      PreparedChain reference_chain = prepare_engine_chain(48000, rack);
      const Take reference = play(reference_chain, clean);
      const std::size_t tail = (kBefore + kAfter) * kBlock;
      const float reference_peak = test::peak(reference.left, tail);
      for (float bad : bad_values) {
        PreparedChain chain = prepare_engine_chain(48000, rack);
        Take take = clean;
        std::fill_n(take.left.begin() + kBefore * kBlock, kBlock, bad);
        std::fill_n(take.right.begin() + kBefore * kBlock, kBlock, bad);
        const Take out = play(chain, take);
        std::size_t first_bad = out.left.size();
        for (std::size_t i = kBefore * kBlock; i < out.left.size(); ++i) {
          if (!std::isfinite(out.left[i]) || !std::isfinite(out.right[i])) {
            first_bad = i;
            break;
          }
        }
        EXPECT_EQ(first_bad, out.left.size()) << name << (limiter ? " (limiter on)" : " (limiter off)")
                                              << " after " << bad << ": non-finite at frame " << first_bad;
        EXPECT_GT(test::peak(out.left, tail), 0.1F * reference_peak)
            << name << (limiter ? " (limiter on)" : " (limiter off)") << " after " << bad << " stays quiet";
      }
    }
  }
}

// A module whose own state went non-finite (poisoned here behind the chain's back, as an
// arithmetic fault would) never reaches the output and plays again from the next block.
TEST(ChainRecovery, AModuleWithNonFiniteStateStartsAfresh) {
  const Take clean = voice_take(40);
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
  const std::vector<float> poison(kBlock, bad);
  for (std::size_t k = 0; k < kModuleCount; ++k) {
    const ModuleKind kind = kind_at(k);
    RackState rack = default_rack_state();
    rack.chain = rack_chain_from_kinds(std::span<const ModuleKind>(&kind, 1));
    module_values(rack, kind).enabled = true;
    rack.master.limiter = false;
    PreparedChain reference_chain = prepare_engine_chain(48000, rack);
    const Take reference = play(reference_chain, clean);

    PreparedChain chain = prepare_engine_chain(48000, rack);
    std::vector<float> l = poison, r = poison;
    ModuleProcessor& p = chain.processors[k].processor;
    if (p.layout() == ModuleLayout::Stereo) {
      p.process_stereo(l, r);
    } else {
      p.process_mono(l);
    }
    const Take out = play(chain, clean);
    EXPECT_TRUE(std::all_of(out.left.begin(), out.left.end(), [](float x) { return std::isfinite(x); }) &&
                std::all_of(out.right.begin(), out.right.end(), [](float x) { return std::isfinite(x); }))
        << module_id(kind) << " poisoned with " << bad;
    // From the second block on it plays as a fresh module would have from there.
    const std::size_t tail = 30 * kBlock;
    EXPECT_GT(test::peak(out.left, tail), 0.5F * test::peak(reference.left, tail))
        << module_id(kind) << " poisoned with " << bad;
  }
  }
}

}  // namespace
}  // namespace tessarynth_engine
