// After noise and then a minute of silence every unit's state must be plain zeros or normal
// numbers: a decaying tail that sits on subnormals costs the FPU many times the active rate.
#include <gtest/gtest.h>

#include <memory>

#include "fx-core/units/delay_engine.hpp"
#include "fx-core/units/master_section.hpp"
#include "fx-core/units/pattern_delay.hpp"
#include "fx-core/units/plate_reverb.hpp"
#include "fx-core/units/room.hpp"
#include "fx-core/units/stereo_delay.hpp"
#include "fx-core/units/studio_compressor.hpp"
#include "fx-core/units/true_peak_limiter.hpp"
#include "fx_signals.hpp"

namespace fx_core::tails_test {
namespace {

constexpr float kRate = 48000.0F;
constexpr int kNoise = 48000;
// 2,880,000 ticks for every unit tested, so this constant largely sets how long these tests run.
constexpr int kSilence = 60 * 48000;

// Drives any unit through a callable taking one stereo sample. The noise generator starts from the
// same seed on each call, so a failure can be repeated.
template <class Tick>
void noise_then_silence(Tick tick) {
  test_support::Noise noise(21);
  for (int i = 0; i < kNoise; ++i) tick(noise.next(), noise.next());
  for (int i = 0; i < kSilence; ++i) tick(0.0F, 0.0F);
}

// Both filters of the pair keep two state values, and one subnormal among the four is enough to
// report.
bool wet_subnormal(const WetFilterPair& w) {
  for (const auto* s : {&w.low_cut, &w.high_cut}) {
    if (test_support::subnormal(s->state[0]) || test_support::subnormal(s->state[1])) return true;
  }
  return false;
}

// Besides looking for subnormals, this tracks the largest output over noise and silence together,
// so a loop that slowly grows at this decay would fail the bound.
TEST(Tails, PlateAtLongestDecayStaysBoundedAndNormal) {
  auto r = std::make_unique<DattorroReverb>(dattorro_reverb_new(kRate));
  dattorro_set_decay(*r, 0.999F);
  dattorro_set_level(*r, 1.0F);
  dattorro_set_wet_filters(*r, 100.0, 9000.0, 1.0);
  float peak = 0.0F;
  noise_then_silence([&](float a, float b) {
    const auto [l, rr] = dattorro_tick(*r, a, b);
    peak = std::max({peak, std::fabs(l), std::fabs(rr)});
  });
  EXPECT_LT(peak, 20.0F);
  // The stored samples are inspected rather than the output, because a subnormal can circulate in
  // a delay line while the output looks silent.
  EXPECT_FALSE(test_support::any_subnormal(r->predelay.samples));
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_FALSE(test_support::any_subnormal(r->tank[i].samples)) << i;
    EXPECT_FALSE(test_support::any_subnormal(r->modulated[i].samples)) << i;
    EXPECT_FALSE(test_support::any_subnormal(r->input_allpass[i].samples)) << i;
    EXPECT_FALSE(test_support::any_subnormal(r->output_allpass[i].samples)) << i;
  }
  EXPECT_FALSE(test_support::any_subnormal(r->damping_state));
  EXPECT_FALSE(test_support::any_subnormal(r->dc_state));
  EXPECT_FALSE(wet_subnormal(r->wet));
}

// Both constructors yield the same Room type, so one tick function and one set of checks cover the
// plain and the acoustic room.
TEST(Tails, RoomsHoldNoSubnormals) {
  for (const bool acoustic : {false, true}) {
    SCOPED_TRACE(acoustic);
    const RoomLayout layout = *room_layout(kRate);
    auto p = room_defaults();
    p[2] = 20.0;  // longest decay
    // The acoustic room has its own parameter list with its own order, so its value goes in at a
    // different index. Only one of the two lists is used in each pass.
    auto a = acoustic_room_defaults();
    a[1] = 16.0;
    Room room = acoustic ? acoustic_room_new(layout, a) : room_new(layout, p);
    noise_then_silence([&](float x, float y) { room_tick(room, x, y); });
    for (const auto& line : room.tank_lines)
      EXPECT_FALSE(test_support::any_subnormal(line.samples));
    for (const auto& line : room.diffusion_lines)
      EXPECT_FALSE(test_support::any_subnormal(line.samples));
    for (const auto& line : room.early_lines)
      EXPECT_FALSE(test_support::any_subnormal(line.samples));
    EXPECT_FALSE(test_support::any_subnormal(room.damping_state));
    EXPECT_FALSE(test_support::any_subnormal(room.output_state));
    EXPECT_FALSE(test_support::any_subnormal(room.bands.bass_state));
    EXPECT_FALSE(test_support::any_subnormal(room.bands.treble_state));
    EXPECT_FALSE(test_support::subnormal(room.duck_envelope));
  }
}

TEST(Tails, DelaysHoldNoSubnormals) {
  DelayEngine engine = delay_engine_new(1400.0F, kRate);
  DelayEngineSettings s;
  s.feedback = 0.98;
  // A delay of 30 ms fits about 2000 repeats into the minute of silence, so the tail passes
  // through the feedback loop and its filters many times.
  s.delay_ms = 30.0;
  delay_engine_smoothing(engine, s);
  delay_engine_set_filters(engine, 80.0, 9000.0, 1.0);
  noise_then_silence([&](float a, float b) {
    // The engine processes spans in place, so each sample is copied into locals and handed over as
    // a block of one frame.
    float l = a, r = b;
    delay_engine_process(engine, std::span<float>(&l, 1), std::span<float>(&r, 1));
  });
  EXPECT_FALSE(test_support::any_subnormal(engine.left.samples));
  EXPECT_FALSE(test_support::any_subnormal(engine.right.samples));
  EXPECT_FALSE(test_support::subnormal(engine.lowpass_state[0]) ||
               test_support::subnormal(engine.lowpass_state[1]));
  EXPECT_FALSE(wet_subnormal(engine.wet));

  // Filled by position, so a change to the order of the stereo delay's parameters has to be
  // repeated here.
  std::array<double, kStereoDelayParameters> sp = {30, 45, 0.97, 0.5, 95, 6500, 0.4, 0.22,
                                                   90, 6,  250, 1,    0.5, 0,  0};
  StereoDelay stereo = stereo_delay_new(*stereo_history_layout(2006.0, kRate), sp);
  noise_then_silence([&](float a, float b) { stereo_delay_tick(stereo, a, b, 120.0); });
  EXPECT_FALSE(test_support::any_subnormal(stereo.left.samples));
  EXPECT_FALSE(test_support::any_subnormal(stereo.right.samples));
  EXPECT_FALSE(test_support::any_subnormal(stereo.low_cut_state) ||
               test_support::any_subnormal(stereo.high_cut_state));
  EXPECT_FALSE(test_support::subnormal(stereo.envelope));

  // Starts from the defaults and changes two entries, unlike the stereo delay above, which spells
  // out its whole list.
  auto pp = pattern_delay_defaults();
  pp[3] = 0.94;
  pp[1] = 40.0;
  PatternDelay pattern = pattern_delay_new(*stereo_history_layout(6000.0, kRate), pp);
  noise_then_silence([&](float a, float b) { pattern_delay_tick(pattern, a, b, 120.0); });
  EXPECT_FALSE(test_support::any_subnormal(pattern.left.samples));
  EXPECT_FALSE(test_support::any_subnormal(pattern.right.samples));
  // The pattern delay has a second filter pair in its feedback path, and its state needs the same
  // check as the output filters.
  EXPECT_FALSE(wet_subnormal(pattern.wet) || wet_subnormal(pattern.feedback_filters));
  EXPECT_FALSE(test_support::subnormal(pattern.envelope));
}

// Stricter than the other tests for the envelopes: merely avoiding subnormals is not enough, they
// have to arrive at zero.
TEST(Tails, CompressorEnvelopesReturnToExactlyZero) {
  StudioCompressor c = studio_compressor_new({-30.0F, 4.0F, 5.0F, 120.0F, 6.0F, 0.0F}, kRate);
  CompressorDetectorOptions o;
  // All three options are above zero, so linking, program dependence and the RMS blend are
  // switched on while the states checked below fill up.
  o.stereo_link = 0.5F;
  o.program = 1.0F;
  o.rms_blend = 0.5F;
  studio_compressor_set_detector(c, o);
  noise_then_silence([&](float a, float b) { studio_compressor_tick(c, a, b); });
  for (const DynamicsRecord* r : {&c.linked, &c.left, &c.right}) {
    // An envelope that only decays by a factor approaches zero without a fixed end, so this exact
    // comparison needs the release to finish completely.
    EXPECT_EQ(r->envelope_db, 0.0F);
    EXPECT_FALSE(test_support::subnormal(r->program_state));
  }
  EXPECT_FALSE(test_support::subnormal(c.mean_square[0]) ||
               test_support::subnormal(c.mean_square[1]));
}

TEST(Tails, LimiterAndGuardHoldNoSubnormals) {
  auto limiter = std::make_unique<TruePeakLimiter>(limiter_new({}, kRate));
  // The factor 4 adds about 12 dB to the noise, to push the limiter into reducing gain before the
  // silence begins.
  noise_then_silence([&](float a, float b) { limiter_tick(*limiter, 4.0F * a, 4.0F * b); });
  for (const auto& e : limiter->ring) EXPECT_FALSE(test_support::any_subnormal(e));
  for (const auto& e : limiter->delay) EXPECT_FALSE(test_support::any_subnormal(e));
  EXPECT_FALSE(test_support::any_subnormal(limiter->release_depth));
  // Exactly 1 means the release has ended; a gain stuck just below would keep turning quiet
  // signals down.
  EXPECT_EQ(limiter->previous_gain[0], 1.0F);
}

}  // namespace
}  // namespace fx_core::tails_test
