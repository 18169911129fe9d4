/*
 * Runs the audio modules on synthetic tones, noise, impulses and constants and measures what comes
 * out: peaks, level ratios, onset times, dominant frequency and reported gain reduction. Most
 * tests start from the default rack, override a few settings by key, and process a buffer in
 * place, so a copy of the input is kept where the two are compared. Measurements usually skip the
 * start of the buffer, where envelopes and delay lines are still settling.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "rack_signals.hpp"
#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth-engine/service/module_processor.hpp"
#include "tessarynth-engine/service/pitch_shifter.hpp"

namespace tessarynth_engine {
namespace {

using ModuleProcessorsK = ModuleKind;

// Settings that the caller does not list keep their default rack values. The processor is built
// for one sample rate and must be configured before it processes audio.
ModuleProcessor configured(ModuleProcessorsK kind, std::initializer_list<std::pair<std::string_view, float>> settings,
                           float rate = 48000.0F) {
  RackState rack = default_rack_state();
  for (const auto& [key, value] : settings) set_module_value_by_key(rack, kind, key, value);
  ModuleProcessor p = build_module_processor(kind, rate);
  p.configure(ModuleValueSpan(module_values(rack, kind).values), module_descriptor(kind));
  return p;
}

TEST(ModuleProcessors, LayoutsByKind) {
  // The layout tells which entry point fits: Gate and Pitch are driven through process_mono below,
  // Limiter and Chorus take a stereo pair, and Either suits both.
  const std::pair<ModuleProcessorsK, ModuleLayout> layouts[] = {
      {ModuleProcessorsK::Gate, ModuleLayout::Mono},        {ModuleProcessorsK::Pitch, ModuleLayout::Mono},
      {ModuleProcessorsK::Comp, ModuleLayout::Either},      {ModuleProcessorsK::Harmonizer, ModuleLayout::Stereo},
      {ModuleProcessorsK::Chorus, ModuleLayout::Stereo},    {ModuleProcessorsK::Limiter, ModuleLayout::Stereo},
      {ModuleProcessorsK::DynamicEq, ModuleLayout::Either}, {ModuleProcessorsK::AcousticRoom, ModuleLayout::Stereo},
      {ModuleProcessorsK::StereoDetune, ModuleLayout::Stereo}, {ModuleProcessorsK::ResonanceSuppressor, ModuleLayout::Either},
  };
  for (const auto& [kind, layout] : layouts) EXPECT_EQ(build_module_processor(kind, 44100.0F).layout(), layout);
}

TEST(ModuleProcessors, KernelUtilities) {
  const ModuleDescriptor& comp = module_descriptor(ModuleProcessorsK::Comp);
  std::array<float, kMaxModuleParameters> values = module_default_values(comp).values;
  // A parameter resting at its off position reads as 0 and not as the stored number, so processing
  // code can test for 0. An unknown key reads as 0 too.
  EXPECT_EQ(module_value(values, comp, "key_hp"), 0.0F);  // off at its default
  EXPECT_EQ(module_value(values, comp, "range"), 0.0F);
  EXPECT_EQ(module_value(values, comp, "ratio"), 3.8F);
  EXPECT_EQ(module_value(values, comp, "nope"), 0.0F);
  // Slot 7 of the compressor is key_hp. At 21 it is just past its off position of 20, so the real
  // value comes through.
  values[7] = 21.0F;
  EXPECT_EQ(module_value(values, comp, "key_hp"), 21.0F);
  // Halves round away from zero, NaN becomes 0, and a float too large for the integer type
  // saturates, because a direct cast would be undefined.
  EXPECT_EQ(choice_index(2.5F), 3);
  EXPECT_EQ(choice_index(-2.5F), -3);
  EXPECT_EQ(choice_index(NAN), 0);
  EXPECT_EQ(choice_index(1e20F), INT32_MAX);
  // 10 ms at 48 kHz is 480 samples, hence the decay of exp(-1/480) per sample.
  EXPECT_FLOAT_EQ(time_coefficient(10.0F, 48000.0F), std::exp(-1.0F / 480.0F));
}

// The detected pitch is a note number with a fraction, and key 0 is C. The correction is in
// semitones, positive when the pitch has to rise.
struct PullCase {
  float detected;
  std::int32_t key, scale;
  float humanize;
  float correction;
};

TEST(ModuleProcessors, PitchCorrectionPullsTowardTheScale) {
  const PullCase cases[] = {
      {64.4F, 0, 3, 0.0F, -0.4F},          // pentatonic C: E + 0.4 goes to E
      {65.6F, 0, 3, 0.0F, 1.4F},           // F + 0.6 goes up to G, nearer than E
      {61.5F, 0, 1, 0.0F, 0.5F},           // major C has no C#: D is 0.5 up, C 1.5 down
      {57.2F, 9, 2, 0.0F, -0.2F},          // A minor: A
      {-0.4F, 0, 0, 0.0F, 0.4F},           // below note 0 the octave still counts down
      {60.2F, 0, 0, 1.0F, -0.2F * 0.12F},  // humanize 1: small deviations keep 88 %
      {60.4F, 0, 0, 1.0F, -0.4F * 0.7F},   // larger ones are pulled 70 %
      {66.0F, 0, 3, 0.0F, 1.0F},           // F# between E (2 down) and G (1 up)
  };
  for (const auto& c : cases) {
    // The correction is the target minus the detected note: 65.6 goes to G at 67, which is 1.4 up,
    // because E at 64 is 1.6 away. With humanize 1 a deviation of 0.2 is corrected by just 0.024.
    EXPECT_NEAR(pitch_correction_semitones(c.detected, c.key, c.scale, c.humanize), c.correction, 1e-4F)
        << c.detected << " key " << c.key << " scale " << c.scale;
  }
}

TEST(ModuleProcessors, LimiterNeverExceedsItsCeiling) {
  for (float punch : {0.0F, 1.0F}) {
    for (float style : {0.0F, 1.0F, 2.0F}) {
      ModuleProcessor p = configured(ModuleProcessorsK::Limiter, {{"ceiling", -6.0F}, {"threshold", -24.0F}, {"punch", punch},
                                                  {"style", style}, {"release", 15.0F}});
      // Both inputs peak far above the ceiling, and they differ, so each channel has to be held on
      // its own signal.
      auto left = test::noise(24000, 4.0F, 5);
      auto right = test::sine(24000, 110.0F, 3.0F);
      p.process_stereo(left, right);
      // -6 dB is a factor of about 0.501. The checks allow no tolerance above it, in each mix of
      // style and punch.
      const float ceiling = std::pow(10.0F, -6.0F / 20.0F);
      EXPECT_LE(test::peak(left), ceiling);
      EXPECT_LE(test::peak(right), ceiling);
      EXPECT_GT(p.gain_reduction_db(), 0.0F);
    }
  }
}

TEST(ModuleProcessors, GateFloorsAtItsRange) {
  // A quiet tone far below the threshold settles on the floor: -60 dB is 0.001, not silence.
  ModuleProcessor p = configured(ModuleProcessorsK::Gate, {{"threshold", -18.0F}, {"range", -60.0F}});
  // An amplitude of 0.001 is -60 dB, well under the -18 dB threshold, so the gate stays closed.
  auto x = test::sine(96000, 300.0F, 0.001F);
  const auto in = x;
  p.process_mono(x);
  // Both peaks are taken from sample 90000 on, when the gain has reached its floor.
  const float ratio = test::peak(x, 90000) / test::peak(in, 90000);
  EXPECT_NEAR(ratio, 0.001F, 1e-5F);
  EXPECT_NEAR(p.gain_reduction_db(), 60.0F, 0.01F);

  // With a range of 0 dB the closed gate has a floor of unity, so the same quiet tone passes
  // unchanged.
  ModuleProcessor open = configured(ModuleProcessorsK::Gate, {{"threshold", -18.0F}, {"range", 0.0F}});
  auto y = test::sine(9600, 300.0F, 0.001F);
  const auto y_in = y;
  open.process_mono(y);
  EXPECT_NEAR(test::peak(y, 4800) / test::peak(y_in, 4800), 1.0F, 1e-4F);
}

TEST(ModuleProcessors, GateModesScaleTheRelease) {
  // Frames until the gain has fallen 6 dB once a loud burst gives way to silence.
  const auto fall_time = [](float mode) {
    ModuleProcessor p = configured(ModuleProcessorsK::Gate, {{"mode", mode}, {"release", 200.0F}, {"threshold", -40.0F}});
    auto burst = test::sine(24000, 300.0F, 0.5F);
    p.process_mono(burst);
    // A buffer of one sample lets the gain be read after each frame, which makes the count exact.
    std::vector<float> silence(1, 0.0F);
    std::size_t frames = 0;
    // The cap on frames ends the loop even if the gain never falls by 6 dB.
    while (p.gain_reduction_db() < 6.0F && frames < 200000) {
      // Processing works in place, so the sample is cleared again before each pass.
      silence[0] = 0.0F;
      p.process_mono(silence);
      ++frames;
    }
    return static_cast<float>(frames);
  };
  const float breath = fall_time(0.0F);
  // With the same 200 ms setting, mode 2 releases faster than mode 0 and mode 1 slower.
  EXPECT_LT(fall_time(2.0F), breath);
  EXPECT_GT(fall_time(1.0F), breath);
}

TEST(ModuleProcessors, BypassedByTheirOwnSettings) {
  const auto in = test::noise(4800, 0.5F, 9);
  {
    // A range of 0.05 dB is treated as no reduction: the output must equal the input bit for bit
    // although the signal is above the threshold.
    ModuleProcessor p = configured(ModuleProcessorsK::DeEsser, {{"range", 0.05F}, {"threshold", -50.0F}});
    auto x = in;
    p.process_mono(x);
    EXPECT_EQ(x, in);
    EXPECT_EQ(p.gain_reduction_db(), 0.0F);
  }
  for (ModuleProcessorsK kind : {ModuleProcessorsK::Exciter, ModuleProcessorsK::Radio, ModuleProcessorsK::Formant}) {
    // A mix this small counts as zero. A real blend, even at 0.1 %, would alter samples and fail
    // the exact comparison.
    ModuleProcessor p = configured(kind, {{"mix", 0.001F}});
    auto x = in;
    p.process_mono(x);
    EXPECT_EQ(x, in) << module_id(kind);
  }
  {
    // The pitch corrector keeps its delay, the latency the host compensates.
    ModuleProcessor p = configured(ModuleProcessorsK::Pitch, {{"mix", 0.001F}});
    auto x = in;
    p.process_mono(x);
    const std::size_t delay = pitch_corrector_latency_samples(48000.0F);
    // The first samples are zero until the delay line fills; after that the input returns exactly,
    // shifted by the reported latency.
    for (std::size_t i = 0; i < delay; ++i) ASSERT_EQ(x[i], 0.0F) << i;
    for (std::size_t i = delay; i < x.size(); ++i) ASSERT_EQ(x[i], in[i - delay]) << i;
  }
  for (ModuleProcessorsK kind : {ModuleProcessorsK::Harmonizer, ModuleProcessorsK::Doubler, ModuleProcessorsK::Delay, ModuleProcessorsK::Reverb}) {
    ModuleProcessor p = configured(kind, {{"mix", 0.0F}});
    auto l = in;
    auto r = in;
    p.process_stereo(l, r);
    EXPECT_EQ(l, in) << module_id(kind);
  }
}

TEST(ModuleProcessors, DeEsserWideTouchesEverythingSplitOnlyTheBand) {
  const auto low = test::sine(48000, 200.0F, 0.5F);
  const auto hiss = test::sine(48000, 6200.0F, 0.5F);
  std::vector<float> in(low.size());
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = low[i] + hiss[i];
  // Returns the gain of the 200 Hz part. Half a second holds 100 whole cycles of the low tone and
  // 3100 of the hiss, so their product averages out and the hiss does not disturb the result.
  const auto low_level = [&](const std::vector<float>& out) {
    // The 200 Hz part: correlate with the low sine over the second half.
    double dot = 0.0, norm = 0.0;
    for (std::size_t i = 24000; i < out.size(); ++i) {
      dot += static_cast<double>(out[i]) * low[i];
      norm += static_cast<double>(low[i]) * low[i];
    }
    return dot / norm;
  };
  ModuleProcessor split = configured(ModuleProcessorsK::DeEsser, {{"mode", 0.0F}, {"threshold", -50.0F}, {"range", 20.0F}});
  auto a = in;
  split.process_mono(a);
  ModuleProcessor wide = configured(ModuleProcessorsK::DeEsser, {{"mode", 1.0F}, {"threshold", -50.0F}, {"range", 20.0F}});
  auto b = in;
  wide.process_mono(b);
  // Split mode leaves the low tone within 2 % although the band is cut by more than 10 dB, while
  // wide mode more than halves it.
  EXPECT_NEAR(low_level(a), 1.0, 0.02);
  EXPECT_LT(low_level(b), 0.5);
  EXPECT_GT(split.gain_reduction_db(), 10.0F);
}

TEST(ModuleProcessors, DeHarshNeverReducesPastItsDepth) {
  ModuleProcessor p = configured(ModuleProcessorsK::DeHarsh, {{"depth", 4.0F}, {"threshold", -48.0F}, {"speed", 5.0F}});
  auto x = test::sine(48000, 2900.0F, 1.0F);
  float most = 0.0F;
  for (std::size_t at = 0; at < x.size(); at += 64) {
    // Processing in blocks of 64 lets the reduction be sampled 750 times, so a brief overshoot on
    // the way shows up as well.
    p.process_mono(std::span(x).subspan(at, 64));
    most = std::max(most, p.gain_reduction_db());
  }
  EXPECT_LE(most, 4.0F);
  // The lower bound proves that the limit was really reached; an idle module would pass the upper
  // one.
  EXPECT_GT(most, 3.9F);
}

TEST(ModuleProcessors, SlapbackPlaysAt180msWithAThirdOfTheFeedback) {
  ModuleProcessor p = configured(
      ModuleProcessorsK::Delay, {{"routing", 2.0F}, {"time", 1000.0F}, {"feedback", 0.5F}, {"mix", 1.0F}, {"duck", 0.0F}, {"tone", 1.0F}});
  // A 20 ms burst of 150 Hz: low enough that the feedback low-pass barely touches it.
  auto left = test::sine(960, 150.0F, 0.5F);
  // The silence after the burst leaves room for the echoes at 180 and 360 ms.
  left.resize(48000, 0.0F);
  auto right = left;
  p.process_stereo(left, right);
  const std::size_t echo = 8640;  // 180 ms at 48 kHz
  // The window opens after the dry burst and closes just before the echo. The time setting of 1000
  // ms has no effect in this routing.
  EXPECT_LT(test::peak(left, 960, echo - 8), 1e-6F);
  const float first = test::peak(left, echo, echo + 960);
  const float second = test::peak(left, 2 * echo, 2 * echo + 960);
  EXPECT_NEAR(first, 0.5F, 0.01F);
  // Each repeat is scaled by 0.5 x 0.35 = 0.175, although the feedback setting is 0.5.
  EXPECT_NEAR(second / first, 0.5F * 0.35F, 0.01F);
}

TEST(ModuleProcessors, ReverbSpacesMoveThePreDelay) {
  // The first frame where the wet tail of an impulse appears.
  const auto onset = [](float space, float predelay) {
    ModuleProcessor p = configured(ModuleProcessorsK::Reverb, {{"space", space}, {"predelay", predelay}, {"mix", 1.0F}, {"duck", 0.0F}});
    std::vector<float> l(24000, 0.0F);
    l[0] = 1.0F;
    auto r = l;
    p.process_stereo(l, r);
    // Frame 0 holds the impulse itself, so the search starts at 1. If no tail appears the result
    // is -1, which the assertion on plate catches.
    for (std::size_t i = 1; i < l.size(); ++i) {
      if (std::abs(l[i]) > 1e-6F || std::abs(r[i]) > 1e-6F) return static_cast<double>(i);
    }
    return -1.0;
  };
  const double plate = onset(0.0F, 100.0F);
  ASSERT_GT(plate, 0);
  // Subtracting the plate onset cancels the delay that the reverb has of its own. At 48 samples
  // per ms, 14 ms is 672 frames; 65 % of 100 ms is 35 ms less, or 1680 frames earlier.
  EXPECT_NEAR(onset(1.0F, 100.0F) - plate, 14 * 48, 2);           // Hall adds 14 ms
  EXPECT_NEAR(onset(2.0F, 100.0F) - plate, -35 * 48, 2);          // Chamber keeps 65 %
  EXPECT_NEAR(onset(3.0F, 160.0F) - onset(0.0F, 160.0F), 18 * 48, 2);  // Shimmer adds 18 ms
}

TEST(ModuleProcessors, DelayDuckingLeavesEighteenPercentUnderASteadyVoice) {
  // A steady dry level of 0.2: the envelope settles there and duck 1 gives h = 0.82.
  const auto wet_part = [](float duck) {
    ModuleProcessor p = configured(ModuleProcessorsK::Delay, {{"duck", duck}, {"mix", 1.0F}, {"routing", 0.0F}});
    std::vector<float> l(48000, 0.2F);
    auto r = l;
    p.process_stereo(l, r);
    // The dry input is a constant 0.2, so taking it from the last, settled sample leaves the
    // delayed part.
    return l.back() - 0.2F;
  };
  const float open = wet_part(0.0F);
  // The undamped level is the divisor below, so it must be clearly above zero.
  ASSERT_GT(open, 0.05F);
  EXPECT_NEAR(wet_part(1.0F) / open, 0.18F, 1e-4F);
}

TEST(ModuleProcessors, RadioNoiseRepeatsAfterReset) {
  ModuleProcessor p = configured(ModuleProcessorsK::Radio, {{"style", 2.0F}, {"flutter", 1.0F}});
  auto a = test::sine(4800, 700.0F, 0.3F);
  auto b = a;
  p.process_mono(a);
  // Reset has to restore the noise generator as well as the filters; otherwise the second run
  // would differ from the first.
  p.reset();
  p.process_mono(b);
  EXPECT_EQ(a, b);
}

TEST(ModuleProcessors, PitchTransposeMovesAToneByAnOctave) {
  ModuleProcessor p = configured(ModuleProcessorsK::Pitch, {{"shift", 12.0F}, {"retune", 0.0F}, {"mix", 1.0F}});
  // B-flat 3 is in tune, so only the transpose moves it. (Its octave also puts the two taps,
  // 13 ms apart, in phase, so the shifted tone is not hidden by the splice sidebands.)
  const float b_flat = 440.0F * std::pow(2.0F, 1.0F / 12.0F) / 2.0F;
  auto x = test::sine(96000, b_flat, 0.5F);
  p.process_mono(x);
  // 233.1 Hz must become 466.2 Hz. The search band also contains the original pitch, so a tone
  // that was not shifted would be found and fail.
  EXPECT_NEAR(test::dominant_frequency(x, 48000, 96000, 100.0F, 800.0F, 1.0F), 2.0F * b_flat, 3.0F);

  ModuleProcessor unshifted = configured(ModuleProcessorsK::Pitch, {{"shift", 0.0F}, {"mix", 1.0F}});
  auto y = test::sine(96000, 220.0F, 0.5F);  // A3: already in tune
  unshifted.process_mono(y);
  EXPECT_NEAR(test::dominant_frequency(y, 48000, 96000, 100.0F, 800.0F, 2.0F), 220.0F, 2.0F);
}

TEST(ModuleProcessors, PitchShifterWindowLastsTheSameAtEveryRate) {
  struct Case {
    float rate, ms, window;
    std::size_t ring;
  };
  // The window is the time in samples: 48 x 30 = 1440. At 8 kHz, 12 ms would be 96, so the minimum
  // of 128 applies. The ring is the next power of two above the window, which makes it 256 and not
  // 128 there.
  const Case cases[] = {
      {48000.0F, 30.0F, 1440.0F, 2048U},  {44100.0F, 26.0F, 1146.0F, 2048U},  // even: half is whole
      {96000.0F, 26.0F, 2496.0F, 4096U},  {192000.0F, 26.0F, 4992.0F, 8192U},
      {384000.0F, 60.0F, 23040.0F, 32768U}, {8000.0F, 12.0F, 128.0F, 256U},  // at least 128
  };
  for (const Case& c : cases) {
    const PitchShifter s = pitch_shifter_new(c.rate, c.ms);
    EXPECT_EQ(s.window, c.window) << c.rate << " Hz, " << c.ms << " ms";
    EXPECT_EQ(s.buffer.size(), c.ring) << c.rate << " Hz, " << c.ms << " ms";
  }
}

TEST(ModuleProcessors, PitchShifterRatioRaisesThePitch) {
  PitchShifter s = pitch_shifter_new(48000.0F, 30.0F);
  s.ratio = 1.5F;
  // 400 Hz out: six whole cycles between the taps (15 ms), so they add up.
  auto x = test::sine(48000, 400.0F / 1.5F, 0.5F);
  // The shifter takes one sample and returns one, keeping its ring and phase between calls, so the
  // samples must be fed in order.
  for (float& v : x) v = shifter_step(s, v);
  EXPECT_NEAR(test::dominant_frequency(x, 24000, 48000, 100.0F, 800.0F, 1.0F), 400.0F, 1.0F);
  shifter_reset(s);
  // Reset returns the phase to 0.5 and not to 0.
  EXPECT_EQ(s.phase, 0.5F);
  EXPECT_EQ(s.write_index, 0U);
}

TEST(ModuleProcessors, HarmonizerWithOneVoicePansBySpread) {
  ModuleProcessor p = configured(ModuleProcessorsK::Harmonizer, {{"voice2", 0.0F}, {"spread", 1.0F}, {"mix", 1.0F}, {"voice1", 8.0F}});
  auto l = test::sine(48000, 300.0F, 0.4F);
  auto r = l;
  const auto dry = l;
  p.process_stereo(l, r);
  // Take the dry part out: what is left is the voice, 0.92 of it left and 0.08 right.
  double left_energy = 0.0, right_energy = 0.0;
  for (std::size_t i = 24000; i < l.size(); ++i) {
    // At mix 1 the dry signal is still present at 0.84, so that share is removed before the voice
    // is measured.
    const double wl = l[i] - dry[i] * 0.84;
    const double wr = r[i] - dry[i] * 0.84;
    left_energy += wl * wl;
    right_energy += wr * wr;
  }
  // The root turns the energy ratio into an amplitude ratio, about 0.087.
  EXPECT_NEAR(std::sqrt(right_energy / left_energy), 0.08 / 0.92, 0.01);
}

TEST(ModuleProcessors, FormantRobotUsesItsCombWhateverTheShift) {
  // A shift of 0 is included because it must not bypass the effect for this character.
  for (float shift : {-12.0F, 0.0F, 12.0F}) {
    ModuleProcessor p = configured(ModuleProcessorsK::Formant, {{"character", 3.0F}, {"shift", shift}, {"mix", 1.0F}});
    auto x = test::noise(9600, 0.3F, 11);
    const auto in = x;
    p.process_mono(x);
    EXPECT_NE(x, in);
    // The product is about 1.35, a fixed bound on the output, with a little room for rounding.
    EXPECT_LE(test::peak(x), 1.4F * 0.68F * 1.42F + 1e-5F);
  }
}

TEST(ModuleProcessors, CompressorListenOutputsTheKey) {
  // With listen on, the output is the filtered signal that steers the compressor, not the
  // compressed audio.
  ModuleProcessor p = configured(ModuleProcessorsK::Comp, {{"listen", 1.0F}, {"key_hp", 1000.0F}});
  auto l = test::sine(48000, 100.0F, 0.5F);
  auto r = l;
  p.process_stereo(l, r);
  // The 1 kHz key low cut leaves little of a 100 Hz tone.
  EXPECT_LT(test::peak(l, 24000), 0.1F);
}

}  // namespace
}  // namespace tessarynth_engine
