/*
 * Runs short signals through chains prepared from racks and checks the samples, meters and latency
 * that come out. A rack is plain settings; preparing it gives a chain that carries state from one
 * call to the next, and later rack changes reach that chain only when they are applied to it.
 * Processing works in place and in blocks of at most 1024 frames, so several expected values
 * depend on where the last block falls. Frame counts and delays are worked out at 48 kHz unless a
 * test says otherwise.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "rack_signals.hpp"
#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth-engine/service/prepared_chain.hpp"

namespace tessarynth_engine {
namespace {

using PreparedChainK = ModuleKind;

// Switches on each module it puts in the chain, so a test that wants one off must clear the flag
// afterwards. Modules outside the chain keep their default flag.
RackState rack_with_chain(std::vector<PreparedChainK> kinds, bool limiter = true) {
  RackState rack = default_rack_state();
  rack.chain = rack_chain_from_kinds(kinds);
  for (PreparedChainK kind : kinds) module_values(rack, kind).enabled = true;
  rack.master.limiter = limiter;
  return rack;
}

struct Stereo {
  std::vector<float> left, right;
};

// Takes the input by value: processing overwrites the buffers, and the caller's copy stays intact
// for comparison or another run. The chain itself does move on, so a second run starts from the
// state the first one left.
Stereo run(PreparedChain& chain, Stereo in) {
  process_prepared_chain(chain, in.left, in.right);
  return in;
}

// Compared for exact equality with the master limiter on: a signal this quiet has to pass through
// it without the smallest rounding change.
TEST(PreparedChain, EmptyChainOutputsTheMidSignal) {
  PreparedChain chain = prepare_engine_chain(48000, rack_with_chain({}));
  const Stereo in{test::sine(4800, 220.0F, 0.3F), test::noise(4800, 0.3F)};
  const Stereo out = run(chain, in);
  for (std::size_t i = 0; i < in.left.size(); ++i) {
    const float mid = (in.left[i] + in.right[i]) * 0.5F;
    ASSERT_EQ(out.left[i], mid) << i;
    ASSERT_EQ(out.right[i], mid) << i;
  }
  EXPECT_EQ(chain.meters->reduction_db, 0.0F);
  EXPECT_FALSE(chain.meters->clipping);
}

TEST(PreparedChain, FoldsToMidAndKeepsMonoAfterStereoEqual) {
  // A stereo module first sees the mid signal on both channels.
  PreparedChain first = prepare_engine_chain(48000, rack_with_chain({PreparedChainK::Doubler}));
  // Different tones left and right, so the mid signal equals neither channel and a missing fold
  // would show.
  const Stereo in{test::sine(4800, 220.0F, 0.3F), test::sine(4800, 330.0F, 0.2F)};
  const Stereo a = run(first, in);
  PreparedChain folded = prepare_engine_chain(48000, rack_with_chain({PreparedChainK::Doubler}));
  Stereo mid = in;
  // Folding this input again changes nothing, as (m + m) * 0.5 is exactly m. Both chains therefore
  // feed the doubler the same samples, and their outputs must match bit for bit.
  for (std::size_t i = 0; i < mid.left.size(); ++i) mid.left[i] = mid.right[i] = (in.left[i] + in.right[i]) * 0.5F;
  const Stereo b = run(folded, mid);
  EXPECT_EQ(a.left, b.left);
  EXPECT_EQ(a.right, b.right);
  EXPECT_NE(a.left, a.right);  // the doubler made it stereo

  // The EQ after the doubler brings the two channels back together, so the order of modules
  // decides whether the output is stereo.
  PreparedChain then_mono = prepare_engine_chain(48000, rack_with_chain({PreparedChainK::Doubler, PreparedChainK::Eq}));
  const Stereo c = run(then_mono, in);
  EXPECT_EQ(c.left, c.right);
}

TEST(PreparedChain, BlocksAreCutAt1024AndMetersDescribeTheLastOne) {
  const RackState rack = *build_factory_voice("Dream Pop Ether");
  Stereo in{test::noise(2500, 0.25F, 1), test::noise(2500, 0.25F, 2)};
  // 2500 frames are cut into 1024, 1024 and 452, and this fills exactly the last 452. A constant
  // 0.01 reads 20 * log10(0.01) = -40 dB; a meter over the whole call would read the much louder
  // noise instead.
  for (std::size_t i = 2048; i < 2500; ++i) in.left[i] = in.right[i] = 0.01F;  // quiet last block

  PreparedChain whole = prepare_engine_chain(48000, rack);
  const Stereo one_call = run(whole, in);
  EXPECT_NEAR(whole.meters->input_db, -40.0F, 1e-4F);
  EXPECT_EQ(whole.frames_processed, 2500U);

  PreparedChain pieces = prepare_engine_chain(48000, rack);
  Stereo split = in;
  // Cuts by hand at the same places as the single call above, so the state moves on in the same
  // steps and the outputs must be identical.
  for (std::size_t at : {0UL, 1024UL, 2048UL}) {
    const std::size_t m = std::min<std::size_t>(1024, 2500 - at);
    process_prepared_chain(pieces, std::span(split.left).subspan(at, m), std::span(split.right).subspan(at, m));
  }
  EXPECT_EQ(one_call.left, split.left);
  EXPECT_EQ(one_call.right, split.right);

  // A copy of the readings, taken before the empty call: a block of no frames must neither put the
  // meters back to rest nor move the frame count.
  const MeterReadouts before = read_meter_readouts(*share_meter_readouts(whole));
  process_prepared_chain(whole, std::span<float>(), std::span<float>());
  const MeterReadouts after = *whole.meters;
  EXPECT_EQ(after.input_db, before.input_db);
  EXPECT_EQ(after.output_db, before.output_db);
  EXPECT_EQ(whole.frames_processed, 2500U);
}

TEST(PreparedChain, LatencyCountsThePitchCorrectorWhileItIsOn) {
  const std::uint32_t pitch = pitch_corrector_latency_samples(48000.0F);
  struct Case {
    const char* what;
    bool in_chain, enabled, true_peak;
    std::uint32_t latency;
  };
  // The corrector's delay counts only when it is both in the chain and enabled; true peak mode
  // adds its 384 samples independently of that.
  const Case cases[] = {
      {"pitch on", true, true, false, pitch},
      {"pitch on, true peak", true, true, true, pitch + 384},
      {"pitch off", true, false, false, 0},
      {"pitch on but not in the chain", false, true, true, 384},
  };
  for (const Case& c : cases) {
    RackState rack = rack_with_chain(c.in_chain ? std::vector<PreparedChainK>{PreparedChainK::Eq, PreparedChainK::Pitch} : std::vector<PreparedChainK>{PreparedChainK::Eq});
    // Has to follow rack_with_chain, which would switch the corrector on again. In the last case
    // it enables a corrector that the chain does not hold.
    module_values(rack, PreparedChainK::Pitch).enabled = c.enabled;
    if (c.true_peak) rack.master.guard.mode = fx_core::GuardMode::TruePeak;
    EXPECT_EQ(rack_latency_samples(rack, 48000), c.latency) << c.what;
    EXPECT_EQ(chain_latency_samples(prepare_engine_chain(48000, rack)), c.latency) << c.what;
  }
  RackState rack = rack_with_chain({PreparedChainK::Pitch});
  EXPECT_EQ(rack_latency_samples(rack, 192000), pitch_corrector_latency_samples(192000.0F));
}

// Where a click leaves the chain: the index of the loudest output sample.
std::size_t click_position(PreparedChain& chain, std::size_t at, std::size_t frames) {
  Stereo in{std::vector<float>(frames, 0.0F), std::vector<float>(frames, 0.0F)};
  in.left[at] = in.right[at] = 0.5F;
  const Stereo out = run(chain, in);
  std::size_t loudest = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    // The strict comparison keeps the first of equally loud samples; complete silence gives 0.
    if (std::abs(out.left[i]) > std::abs(out.left[loudest])) loudest = i;
  }
  return loudest;
}

// Switched off while its delay is counted, the corrector leaves the same delay in its place,
// in the mono part of the chain and after a stereo module alike; a chain prepared with it off
// has none.
TEST(PreparedChain, AClickStaysAsLateAsTheLatencyWhenThePitchCorrectorIsSwitchedOff) {
  for (const std::vector<PreparedChainK>& kinds : {std::vector<PreparedChainK>{PreparedChainK::Pitch}, std::vector<PreparedChainK>{PreparedChainK::Doubler, PreparedChainK::Pitch}}) {
    RackState rack = rack_with_chain(kinds, false);
    // Without the doubler's wet signal the loudest output sample is the click itself.
    set_module_value_by_key(rack, PreparedChainK::Doubler, "mix", 0.0F);
    PreparedChain chain = prepare_engine_chain(48000, rack);
    const std::uint32_t latency = chain_latency_samples(chain);
    ASSERT_EQ(latency, pitch_corrector_latency_samples(48000.0F));
    // The corrector's 13 ms and two samples make 626 at 48 kHz, so the click leaves at 726. The
    // rest of the 4800 frames let it clear the delay before the same chain gets its next click.
    EXPECT_EQ(click_position(chain, 100, 4800), 100 + latency);
    module_values(rack, PreparedChainK::Pitch).enabled = false;
    apply_rack_switches_to_chain(chain, rack);
    EXPECT_EQ(click_position(chain, 100, 4800), 100 + latency);
    EXPECT_EQ(chain_latency_samples(chain), latency);
    module_values(rack, PreparedChainK::Pitch).enabled = true;
    apply_rack_switches_to_chain(chain, rack);
    EXPECT_EQ(click_position(chain, 100, 4800), 100 + latency);

    module_values(rack, PreparedChainK::Pitch).enabled = false;
    PreparedChain without = prepare_engine_chain(48000, rack);
    EXPECT_EQ(chain_latency_samples(without), 0U);
    EXPECT_EQ(click_position(without, 100, 4800), 100U);
  }
}

TEST(PreparedChain, MasterLevelLatencyAndClipHold) {
  RackState silent = rack_with_chain({});
  // A level that is not a number has to mute the output.
  silent.master.level_db = NAN;
  PreparedChain mute = prepare_engine_chain(48000, silent);
  const Stereo out = run(mute, {test::sine(1000, 440.0F, 0.5F), test::sine(1000, 440.0F, 0.5F)});
  EXPECT_EQ(test::peak(out.left), 0.0F);

  RackState true_peak = rack_with_chain({});
  // This chain has its limiter on too, which shows that the guard adds no delay in its default
  // mode.
  EXPECT_EQ(chain_latency_samples(mute), 0U);
  true_peak.master.guard.mode = fx_core::GuardMode::TruePeak;
  PreparedChain tp = prepare_engine_chain(48000, true_peak);
  EXPECT_EQ(chain_latency_samples(tp), 384U);

  // Without the limiter a full-scale peak lights the clip indicator for 1.5 s of frames.
  PreparedChain chain = prepare_engine_chain(48000, rack_with_chain({}, false));
  Stereo hot{test::sine(480, 1000.0F, 1.0F), test::sine(480, 1000.0F, 1.0F)};
  run(chain, hot);
  EXPECT_TRUE(chain.meters->clipping);
  // The hold counts from the end of the block that clipped: 480 frames, plus 1.5 * 48000 = 72000.
  EXPECT_EQ(chain.clip_hold_until, 480U + 72000U);
  // The loop below makes 71 quiet runs, taking the count from 480 to 71480, still inside the hold.
  // One more run ends at 72480 exactly, and there the indicator must already be off.
  Stereo quiet{std::vector<float>(1000, 0.1F), std::vector<float>(1000, 0.1F)};
  while (chain.frames_processed + 1000 < 72480) run(chain, quiet);
  EXPECT_TRUE(chain.meters->clipping);
  run(chain, quiet);
  EXPECT_FALSE(chain.meters->clipping);
  run(chain, hot);
  EXPECT_TRUE(chain.meters->clipping);
  // The second hot run started a new hold of 72000 frames, so only the reset can explain the
  // indicator being off after the next 1000.
  reset_prepared_chain(chain);
  run(chain, quiet);
  EXPECT_FALSE(chain.meters->clipping);
}

TEST(PreparedChain, ResonanceBandsOnlyWhileEnabledInTheChain) {
  RackState rack = rack_with_chain({PreparedChainK::ResonanceSuppressor});
  PreparedChain chain = prepare_engine_chain(48000, rack);
  // A steady 2 kHz tone over noise is the kind of peak the suppressor tracks.
  Stereo in{test::noise(48000, 0.05F, 7), test::noise(48000, 0.05F, 8)};
  const auto tone = test::sine(48000, 2000.0F, 0.5F);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    in.left[i] += tone[i];
    in.right[i] += tone[i];
  }
  run(chain, in);
  bool any = false;
  for (const BandReading& b : chain.meters->bands) any = any || b.reduction_db > 0.0F;
  EXPECT_TRUE(any);
  EXPECT_GT(chain.meters->reduction_db, 0.0F);

  module_values(rack, PreparedChainK::ResonanceSuppressor).enabled = false;
  // Changes the running chain without preparing it again. The whole readout must then equal an
  // empty one, so band frequencies left over from the first run fail as well as reductions.
  apply_rack_to_chain(chain, rack);
  run(chain, in);
  EXPECT_EQ(chain.meters->bands, BandReadout{});
}

TEST(PreparedChain, EachModuleMetersTheSignalGoingIntoIt) {
  // A limiter at -12 dB ahead of the suppressor: the suppressor's input reads the limited
  // signal, not the chain's input; the comp is switched off and the EQ is not in the chain.
  RackState rack = rack_with_chain({PreparedChainK::Limiter, PreparedChainK::Comp, PreparedChainK::ResonanceSuppressor});
  module_values(rack, PreparedChainK::Comp).enabled = false;
  set_module_value_by_key(rack, PreparedChainK::Limiter, "ceiling", -12.0F);
  set_module_value_by_key(rack, PreparedChainK::Limiter, "threshold", -24.0F);
  PreparedChain chain = prepare_engine_chain(48000, rack);
  Stereo in{test::noise(9600, 0.3F, 5), test::noise(9600, 0.3F, 6)};
  const auto tone = test::sine(9600, 2000.0F, 0.6F);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    in.left[i] += tone[i];
    in.right[i] += tone[i];
  }
  run(chain, in);
  // A reference, not a copy: the checks after the reset and the last run read through it, so they
  // rely on the chain updating its readouts in place.
  const MeterReadouts& m = *chain.meters;
  // Module meters are indexed by kind, not by position in the chain.
  const ModuleMeter& limiter = m.modules[kind_index(PreparedChainK::Limiter)];
  const ModuleMeter& suppressor = m.modules[kind_index(PreparedChainK::ResonanceSuppressor)];
  EXPECT_EQ(limiter.input_db, m.input_db);
  // The tone alone peaks at -4.4 dB; the noise on top of it lifts the peak past -3 dB.
  EXPECT_GT(limiter.input_db, -3.0F);
  EXPECT_GT(limiter.reduction_db, 0.0F);
  EXPECT_FALSE(limiter.has_analysis);
  // Well below the limiter's own input, so this was measured behind the -12 dB ceiling, with 1 dB
  // allowed above it. The lower bound tells a real signal from the resting value of -60 dB.
  EXPECT_LT(suppressor.input_db, -11.0F);
  EXPECT_GT(suppressor.input_db, -20.0F);
  ASSERT_TRUE(suppressor.has_analysis);
  // The analysis values hold four bands as pairs, frequency then reduction: band 2 sits at 4 and
  // 5.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(suppressor.analysis[2 * i], m.bands[i].frequency_hz) << i;
    EXPECT_EQ(suppressor.analysis[2 * i + 1], m.bands[i].reduction_db) << i;
  }
  // The module's reduction is that of its deepest band, not the sum of the four.
  EXPECT_EQ(suppressor.reduction_db, std::max({m.bands[0].reduction_db, m.bands[1].reduction_db,
                                               m.bands[2].reduction_db, m.bands[3].reduction_db}));
  for (PreparedChainK rest : {PreparedChainK::Comp, PreparedChainK::Eq}) {
    const ModuleMeter& r = m.modules[kind_index(rest)];
    EXPECT_EQ(r.input_db, -60.0F);
    EXPECT_EQ(r.reduction_db, 0.0F);
    EXPECT_FALSE(r.has_analysis);
  }

  // The frame count runs on through a reset; the readings go back to rest.
  EXPECT_EQ(m.frames_total, 9600U);
  reset_prepared_chain(chain);
  EXPECT_EQ(m.modules[kind_index(PreparedChainK::Limiter)].input_db, -60.0F);
  EXPECT_FALSE(m.modules[kind_index(PreparedChainK::ResonanceSuppressor)].has_analysis);
  run(chain, {test::noise(100, 0.1F), test::noise(100, 0.1F)});
  EXPECT_EQ(m.frames_total, 9700U);
}

TEST(PreparedChain, ProcessingAllocatesNothing) {
  std::vector<RackState> racks;
  for (std::string_view name : factory_voice_names()) racks.push_back(*build_factory_voice(name));
  RackState studio = default_rack_state();
  // Adds the kinds from kVocalModuleCount up to the default rack, and the next loop enables every
  // module, so this rack puts far more processing under the guard than the defaults do.
  for (std::size_t k = kVocalModuleCount; k < kModuleCount; ++k) rack_add_module(studio, kind_at(k));
  for (std::size_t k = 0; k < kModuleCount; ++k) studio.modules[k].enabled = true;
  set_module_value_by_key(studio, PreparedChainK::Chorus, "engine", 1.0F);
  studio.master.guard.mode = fx_core::GuardMode::TruePeak;
  racks.push_back(studio);

  Stereo in{test::noise(3000, 0.4F, 3), test::noise(3000, 0.4F, 4)};
  for (const RackState& rack : racks) {
    PreparedChain chain = prepare_engine_chain(48000, rack);
    Stereo block = in;
    const std::uint64_t before = alloc_guard::audio_section_violations();
    {
      // Preparing the chain and copying the input stay outside this scope, since both may
      // allocate. Processing, resetting and applying a rack are held to the rule.
      alloc_guard::AudioSection section;
      // Works in place, so each pass after the first is fed the output of the one before.
      for (int i = 0; i < 4; ++i) process_prepared_chain(chain, block.left, block.right);
      reset_prepared_chain(chain);
      apply_rack_to_chain(chain, rack);
    }
    EXPECT_EQ(alloc_guard::audio_section_violations(), before);
  }
}

}  // namespace
}  // namespace tessarynth_engine
