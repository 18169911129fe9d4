// Every modulation unit over its extreme and default parameters, four signals and the
// graph's rates: finite output, reads that stay inside their lines (the dev and asan
// builds stop on a read outside a line), no allocation in update or tick, no subnormal left
// in the state after noise and a minute of silence, and a reset that behaves exactly like
// a freshly built unit.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alloc-guard/alloc_guard.hpp"
#include "fx-core/units/flanger.hpp"
#include "fx-core/units/harmonic_tremolo.hpp"
#include "fx-core/units/rotary_speaker.hpp"
#include "fx-core/units/stereo_chorus.hpp"
#include "fx-core/units/stereo_motion.hpp"
#include "fx-core/units/stereo_phaser.hpp"
#include "fx_signals.hpp"
#include "pcm-core/numeric.hpp"

namespace fx_core::modulation_robustness_test {
namespace {

// Min and Max choose the two literal arrays in each harness, while Default takes the middle one,
// which comes from the unit's own defaults function except in the chorus, where it is written out.
enum class Setting { Min, Default, Max };
const char* name_of(Setting s) {
  return s == Setting::Min ? "min" : (s == Setting::Max ? "max" : "default");
}

// Callers must give N explicitly, since a braced list cannot deduce it. A list that is too long
// fails to compile, but one that is too short is padded with zeros, so a new unit parameter needs
// a value added to each list by hand.
template <std::size_t N>
std::array<double, N> pick(Setting s, const std::array<double, N>& lo,
                           const std::array<double, N>& def, const std::array<double, N>& hi) {
  return s == Setting::Min ? lo : (s == Setting::Max ? hi : def);
}

// One unit as the graph drives it: update per block, tick per frame, reset between runs.
struct Harness {
  // Harnesses are owned through unique_ptr to this base, so deleting one needs the virtual
  // destructor to reach the derived unit and free its buffers.
  virtual ~Harness() = default;
  virtual void update() = 0;
  virtual std::pair<float, float> tick(float l, float r) = 0;
  virtual void reset() = 0;
  // Each harness picks the state fields to examine by hand, so a state variable added to a unit is
  // covered only once it is named in that override.
  virtual bool holds_subnormal() const = 0;
  // Switches to other parameter values (applied at the next update).
  virtual void retarget(Setting s) = 0;
};

bool wet_subnormal(const WetFilterPair& w) {
  for (const auto* s : {&w.low_cut, &w.high_cut}) {
    if (test_support::subnormal(s->state[0]) || test_support::subnormal(s->state[1])) return true;
  }
  return false;
}

struct ChorusHarness : Harness {
  using Node = std::array<double, kStereoChorusParameters>;
  static Node values(Setting s) {
    return pick<kStereoChorusParameters>(
        s, {1, 0.02, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, -18, 0, 0},
        {3, 0.65, 3.2, 9, 7, 0.9, 110, 0, 0.18, 120, 9600, 1, 0, 0.36, 0},
        {4, 12, 12, 48, 18, 1, 180, 1, 1, 2400, 20000, 2, 12, 1, 16});
  }
  // The buffer result is dereferenced straight away, so the creation must succeed at each rate the
  // tests use.
  ChorusHarness(float rate, Setting s)
      : settings(stereo_chorus_settings_from_node(values(s))),
        unit(stereo_chorus_new(history_buffer_new(20, 0, rate)->lines, settings)) {}
  void update() override { stereo_chorus_update(unit, settings); }
  std::pair<float, float> tick(float l, float r) override {
    // The chorus takes its tempo through a separate call, so it is set before each tick; the
    // tempo-driven units below receive the same 120 as an argument of tick.
    stereo_chorus_set_tempo(unit, 120.0);
    return stereo_chorus_tick(unit, true, l, r);
  }
  void reset() override { stereo_chorus_reset(unit); }
  bool holds_subnormal() const override {
    return test_support::any_subnormal(unit.left.samples) ||
           test_support::any_subnormal(unit.right.samples) || wet_subnormal(unit.wet);
  }
  void retarget(Setting s) override { settings = stereo_chorus_settings_from_node(values(s)); }
  // Must stay declared ahead of unit: members initialise in declaration order and unit's
  // initialiser reads settings. The other harnesses keep p before unit for the same reason.
  StereoChorusSettings settings;
  StereoChorus unit;
};

struct FlangerHarness : Harness {
  using P = std::array<double, kFlangerParameters>;
  // Index 3 runs from -0.95 to 0.95, so a retarget between the extremes also flips its sign.
  static P values(Setting s) {
    return pick<kFlangerParameters>(s, {0.02, 0.4, 0, -0.95, 200, 0, 0, 0}, flanger_defaults(),
                                    {8, 12, 8, 0.95, 172800, 180, 1, 1});
  }
  FlangerHarness(float rate, Setting s)
      : p(values(s)), unit(flanger_new(history_buffer_new(18, 0, rate)->lines, p)) {}
  void update() override { flanger_update(unit, p); }
  std::pair<float, float> tick(float l, float r) override { return flanger_tick(unit, l, r); }
  void reset() override { flanger_reset(unit); }
  bool holds_subnormal() const override {
    return test_support::any_subnormal(unit.left.samples) ||
           test_support::any_subnormal(unit.right.samples) ||
           test_support::any_subnormal(unit.lowpass_state);
  }
  void retarget(Setting s) override { p = values(s); }
  P p;
  Flanger unit;
};

struct MotionHarness : Harness {
  using P = std::array<double, kStereoMotionParameters>;
  // Mode 1 uses -1 to 1 at index 4 and the other mode 0 to 180, so the extremes depend on the mode
  // as well as the setting.
  static P values(Setting s, std::uint8_t mode) {
    return pick<kStereoMotionParameters>(s, {0.02, 0, 0, 0.1, mode == 1 ? -1.0 : 0.0, 0, 0},
                                         stereo_motion_defaults(mode),
                                         {30, 1, 1, 0.9, mode == 1 ? 1.0 : 180.0, 1, 8});
  }
  MotionHarness(float rate, Setting s, std::uint8_t m)
      : mode(m), p(values(s, m)), unit(stereo_motion_new(p, rate, m)) {}
  void update() override { stereo_motion_update(unit, p); }
  std::pair<float, float> tick(float l, float r) override { return stereo_motion_tick(unit, l, r, 120.0); }
  void reset() override { stereo_motion_reset(unit); }
  bool holds_subnormal() const override { return test_support::subnormal(unit.phase); }
  void retarget(Setting s) override { p = values(s, mode); }
  // Kept so that retarget can rebuild the values for the same mode; the constructor itself works
  // from its argument.
  std::uint8_t mode;
  P p;
  StereoMotion unit;
};

struct TremoloHarness : Harness {
  using P = std::array<double, kHarmonicTremoloParameters>;
  static P values(Setting s) {
    return pick<kHarmonicTremoloParameters>(
        s, {0.05, 0, 0, 0, 0, 0, 0.15, 0, 0, -180, 180, -12, -12, -12, 0, -60, 12},
        harmonic_tremolo_defaults(),
        {24, 1, 1, 1, harmonic_tremolo_division_beats(7), 1, 0.85, 45, 360, 180, 3200, 6, 6, 9, 1, -8, 320});
  }
  TremoloHarness(float rate, Setting s) : p(values(s)), unit(harmonic_tremolo_new(p, rate)) {}
  void update() override { harmonic_tremolo_update(unit, p); }
  std::pair<float, float> tick(float l, float r) override { return harmonic_tremolo_tick(unit, l, r, 120.0); }
  void reset() override { harmonic_tremolo_reset(unit); }
  bool holds_subnormal() const override {
    return test_support::any_subnormal(unit.split_state) ||
           test_support::any_subnormal(unit.smoothed_gains) ||
           test_support::subnormal(unit.pick_peak) || test_support::subnormal(unit.pick_slow) ||
           test_support::subnormal(unit.pick_amount);
  }
  void retarget(Setting s) override { p = values(s); }
  P p;
  HarmonicTremolo unit;
};

struct PhaserHarness : Harness {
  using P = std::array<double, kStereoPhaserParameters>;
  static P values(Setting s) {
    return pick<kStereoPhaserParameters>(
        s, {0.05, 0, -0.88, 0, 0, 80, 0, 0, 0, 0, -12, 180, 0, -12, -1, 25}, stereo_phaser_defaults(),
        {12, 1, 0.88, 1, 3, 6000, 1, 16, 3, 180, 12, 18000, 800, 12, 1, 900});
  }
  PhaserHarness(float rate, Setting s) : p(values(s)), unit(stereo_phaser_new(p, rate)) {}
  void update() override { stereo_phaser_update(unit, p); }
  std::pair<float, float> tick(float l, float r) override { return stereo_phaser_tick(unit, l, r, 120.0); }
  void reset() override { stereo_phaser_reset(unit); }
  // The section states sit in one block for the whole unit, whereas memory and bass are held per
  // channel, hence one direct scan and one loop.
  bool holds_subnormal() const override {
    if (test_support::any_subnormal(unit.sections.s)) return true;
    for (const PhaserChannel& c : unit.channel) {
      if (test_support::subnormal(c.memory) || test_support::any_subnormal(c.bass)) return true;
    }
    return test_support::subnormal(unit.envelope);
  }
  void retarget(Setting s) override { p = values(s); }
  P p;
  StereoPhaser unit;
};

struct RotaryHarness : Harness {
  using P = std::array<double, kRotarySpeakerParameters>;
  static P values(Setting s) {
    return pick<kRotarySpeakerParameters>(
        s, {0, -1, 0, 0, 0.1, 2.5, 30, 30, 0.1, 2.5, 30, 30, 250, 0.28, 0, 0, 1600, -18},
        rotary_speaker_defaults(),
        {2, 1, 1, 1, 2.5, 12, 6000, 6000, 2.5, 12, 8000, 8000, 2400, 2.4, 180, 1, 20000, 12});
  }
  // Receives the whole buffer object, unlike the chorus and flanger, which are given only its
  // lines member.
  RotaryHarness(float rate, Setting s) : p(values(s)), unit(rotary_speaker_new(*history_buffer_new(25, 0, rate), p)) {}
  void update() override { rotary_speaker_update(unit, p); }
  std::pair<float, float> tick(float l, float r) override { return rotary_speaker_tick(unit, l, r); }
  void reset() override { rotary_speaker_reset(unit); }
  bool holds_subnormal() const override {
    for (const RotaryChannel& c : unit.channel) {
      if (test_support::any_subnormal(c.drum_line.samples) ||
          test_support::any_subnormal(c.horn_line.samples) ||
          test_support::subnormal(c.cabinet_state)) {
        return true;
      }
      for (const SvfFilter& f : c.split) {
        if (test_support::subnormal(f.ic1) || test_support::subnormal(f.ic2)) return true;
      }
    }
    // Both rotors keep their own cosine and sine sample lines, so these are scanned in addition to
    // the audio lines of each channel.
    for (const Rotor* r : {&unit.drum, &unit.horn}) {
      if (test_support::any_subnormal(r->cos_line.samples) ||
          test_support::any_subnormal(r->sin_line.samples))
        return true;
    }
    return false;
  }
  void retarget(Setting s) override { p = values(s); }
  P p;
  RotarySpeaker unit;
};

// These strings are the keys that make compares, so a name added here needs its own branch there;
// a name without one ends up as a rotary speaker.
const char* const kUnits[] = {"stereo chorus", "flanger", "stereo tremolo", "auto-pan",
                              "harmonic tremolo", "stereo phaser", "rotary speaker"};

// Stereo tremolo and auto-pan are the same unit in modes 0 and 1, which is how seven names map
// onto six harness types. The rotary speaker is the final fallback.
std::unique_ptr<Harness> make(std::string_view unit, float rate, Setting s) {
  if (unit == "stereo chorus") return std::make_unique<ChorusHarness>(rate, s);
  if (unit == "flanger") return std::make_unique<FlangerHarness>(rate, s);
  if (unit == "stereo tremolo") return std::make_unique<MotionHarness>(rate, s, 0);
  if (unit == "auto-pan") return std::make_unique<MotionHarness>(rate, s, 1);
  if (unit == "harmonic tremolo") return std::make_unique<TremoloHarness>(rate, s);
  if (unit == "stereo phaser") return std::make_unique<PhaserHarness>(rate, s);
  return std::make_unique<RotaryHarness>(rate, s);
}

enum class Signal { Silence, Noise, Square, Impulse };

// The noise generator advances only for Signal::Noise. Impulse breaks out to the last return,
// which gives 1 at frame 0 and 0 afterwards and leaves no path without a value.
float signal_at(Signal s, std::size_t n, test_support::Noise& noise) {
  switch (s) {
    case Signal::Silence:
      return 0.0F;
    case Signal::Noise:
      return noise.next();
    case Signal::Square:
      // Each level lasts 37 frames: n = 36 gives 1, n = 37 gives -1 and n = 74 gives 1 again. As
      // 37 shares no factor with the 64-frame block, the edges drift across the block boundaries.
      return (n / 37) % 2 == 0 ? 1.0F : -1.0F;
    case Signal::Impulse:
      break;
  }
  return n == 0 ? 1.0F : 0.0F;
}

constexpr std::size_t kBlock = 64;

// Covers 7 units x 6 rates x 3 settings x 4 signals, or 504 runs, each on a newly built harness so
// that no state carries over between combinations.
TEST(ModulationUnits, FiniteOutputOverParametersSignalsAndRates) {
  for (const char* unit : kUnits) {
    for (const float rate : {8000.0F, 44100.0F, 48000.0F, 96000.0F, 192000.0F, 384000.0F}) {
      for (const Setting setting : {Setting::Min, Setting::Default, Setting::Max}) {
        for (const Signal signal : {Signal::Silence, Signal::Noise, Signal::Square, Signal::Impulse}) {
          SCOPED_TRACE(std::string(unit) + " " + std::to_string(rate) + " " + name_of(setting) +
                       " signal " + std::to_string(static_cast<int>(signal)));
          auto h = make(unit, rate, setting);
          test_support::Noise noise(9);
          // A fifth of a second at each rate: 1600 frames at 8 kHz, 9600 at 48 kHz.
          const auto frames = pcm_core::saturate_cast<std::size_t>(rate * 0.2);
          bool finite = true;
          for (std::size_t n = 0; n < frames; ++n) {
            // Half-way the parameters jump to the opposite extreme, as automation may.
            if (n == frames / 2) h->retarget(setting == Setting::Max ? Setting::Min : Setting::Max);
            // Comes after the retarget so that a change on a block boundary takes effect in the
            // same frame. At 48 kHz it falls on frame 4800 = 75 x 64 and applies at once; at 8 kHz
            // it falls on 800 and waits until 832.
            if (n % kBlock == 0) h->update();
            const float x = signal_at(signal, n, noise);
            // The square wave reaches the right channel inverted, so the two channels sum to zero;
            // the other signals are the same on both sides.
            const auto [l, r] = h->tick(x, signal == Signal::Square ? -x : x);
            // Gathered into one flag so the assertion runs once per combination; the trace then
            // names the combination, though not the frame.
            finite = finite && std::isfinite(l) && std::isfinite(r);
          }
          ASSERT_TRUE(finite);
        }
      }
    }
  }
}

// Runs all the units side by side for 9600 frames inside a guarded section, and includes retarget
// and reset in what must not allocate.
TEST(ModulationUnits, UpdateAndTickDoNotAllocate) {
  std::vector<std::unique_ptr<Harness>> units;
  // Built before the section opens, because make_unique itself allocates.
  for (const char* unit : kUnits) units.push_back(make(unit, 48000.0F, Setting::Default));
  // The counter is compared with this earlier reading, so violations counted before the test do
  // not matter.
  const std::uint64_t before = alloc_guard::audio_section_violations();
  {
    alloc_guard::AudioSection section;
    for (std::size_t n = 0; n < 9600; ++n) {
      const float x = static_cast<float>(n % 101) / 101.0F - 0.5F;
      for (auto& h : units) {
        if (n % kBlock == 0) h->update();
        // Frame 4800 is a block boundary whose update has already run, so the unit is reset under
        // the default values and meets the Max values at the update on frame 4864.
        if (n == 4800) {
          h->retarget(Setting::Max);
          h->reset();
        }
        h->tick(x, -x);
      }
    }
  }
  EXPECT_EQ(alloc_guard::audio_section_violations(), before);
}

// Calls no update at all, so the state evolves through tick alone under the values given at
// construction.
TEST(ModulationUnits, NoSubnormalLeftAfterNoiseAndAMinuteOfSilence) {
  for (const char* unit : kUnits) {
    for (const Setting setting : {Setting::Default, Setting::Max}) {
      SCOPED_TRACE(std::string(unit) + " " + name_of(setting));
      auto h = make(unit, 48000.0F, setting);
      test_support::Noise noise(21);
      for (int i = 0; i < 48000; ++i) h->tick(noise.next(), noise.next());
      // 2,880,000 silent frames. A state that decays geometrically never reaches zero by itself
      // and passes below about 1.2e-38, where float subnormals begin, unless the unit flushes it;
      // the long wait gives slow decays time to get there.
      for (int i = 0; i < 60 * 48000; ++i) h->tick(0.0F, 0.0F);
      EXPECT_FALSE(h->holds_subnormal());
    }
  }
}

// Feeds a NaN and both infinities, then requires finite output for half a second of noise. A NaN
// held in a feedback path would keep coming back, so the later frames are what is judged, not the
// three bad ones.
TEST(ModulationUnits, NonFiniteInputNeverReachesTheState) {
  for (const char* unit : kUnits) {
    SCOPED_TRACE(unit);
    auto h = make(unit, 48000.0F, Setting::Max);
    h->update();
    const float bad[] = {std::nanf(""), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (const float x : bad) h->tick(x, x);
    test_support::Noise noise(4);
    for (int i = 0; i < 24000; ++i) {
      const auto [l, r] = h->tick(noise.next(), noise.next());
      ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << i;
    }
  }
}

// Dirties one unit with half a second of noise, resets it, then runs it in step with an untouched
// twin and demands equal samples without tolerance.
TEST(ModulationUnits, ResetBehavesLikeAFreshUnit) {
  for (const char* unit : kUnits) {
    for (const Setting setting : {Setting::Default, Setting::Max}) {
      SCOPED_TRACE(std::string(unit) + " " + name_of(setting));
      auto used = make(unit, 48000.0F, setting);
      auto fresh = make(unit, 48000.0F, setting);
      test_support::Noise noise(31);
      for (std::size_t n = 0; n < 24000; ++n) {
        if (n % kBlock == 0) used->update();
        used->tick(noise.next(), noise.next());
      }
      used->reset();
      used->reset();  // twice is the same as once
      // Two generators started alike give both units the same input while each unit draws from its
      // own.
      test_support::Noise a(77), b(77);
      for (std::size_t n = 0; n < 48000; ++n) {
        // Both units are updated on the same frames, since parameter changes arriving at different
        // times would by themselves make the outputs differ.
        if (n % kBlock == 0) {
          used->update();
          fresh->update();
        }
        // Drawn into variables first because the order in which function arguments are evaluated
        // is unspecified, and left and right must get the same values in both units.
        const float l = a.next(), r = a.next();
        const float l2 = b.next(), r2 = b.next();
        const auto x = used->tick(l, r);
        const auto y = fresh->tick(l2, r2);
        ASSERT_EQ(x.first, y.first) << n;
        ASSERT_EQ(x.second, y.second) << n;
      }
    }
  }
}

}  // namespace
}  // namespace fx_core::modulation_robustness_test
