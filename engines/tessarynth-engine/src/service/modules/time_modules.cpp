// The time modules: ensemble chorus, ducking delay and plate reverb with shimmer. Chorus
// and delay keep the block's dry input in fixed 1024-frame buffers (the chain never hands
// them a longer block; a longer one is taken in pieces).
#include <array>
#include <cmath>
#include <cstdint>

#include "fx-core/graph/graph_engines.hpp"
#include "fx-core/units/delay_engine.hpp"
#include "fx-core/units/plate_reverb.hpp"
#include "fx-core/units/stereo_chorus.hpp"
#include "kernel.hpp"
#include "module_kernels.hpp"
#include "tessarynth-engine/service/pitch_shifter.hpp"

namespace tessarynth_engine::kernel {
namespace {

// Adds modulated copies, echoes or a reverb tail to a stereo pair. In each kernel configure clamps
// the main controls, picks constants for the chosen mode and pushes the results into the fx-core
// engines, and process_stereo then blends the engines' wet signal with the dry input. Delay and
// Reverb also follow the level of the dry input and turn the wet signal down while it is loud. The
// chorus and delay engines overwrite the buffers they are given, which is why the dry signal is
// copied first, at most kDryFrames at a time; the reverb works sample by sample and needs no copy.
constexpr std::size_t kDryFrames = 1024;

// Runs `body` over consecutive pieces of at most 1024 frames.
template <class Body>
void in_pieces(std::span<float> left, std::span<float> right, Body&& body) {
  // Only the common length is processed. A block of 2500 frames is handed on as 1024, 1024 and
  // 452.
  const std::size_t n = std::min(left.size(), right.size());
  for (std::size_t at = 0; at < n; at += kDryFrames) {
    const std::size_t m = std::min(kDryFrames, n - at);
    body(left.subspan(at, m), right.subspan(at, m));
  }
}

// Two one-channel engines, set to different delays and rates, make the left and right sides
// differ. Their filtered and width-scaled blend then goes to the studio engine together with the
// dry pair.
struct Chorus {
  fx_core::GraphChorusEngine left_engine;
  fx_core::GraphChorusEngine right_engine;
  fx_core::ChorusEngine studio;
  History tone_left, tone_right;
  float rate;
  Coefficients tone_c;
  float wet_width = 1.0F;
  float mix = 0.28F;
  // Audio ran since building or the last reset: depth and mix changes glide from then on,
  // before that they take effect at once.
  bool processed = false;
  std::array<float, kDryFrames> dry_left{};
  std::array<float, kDryFrames> dry_right{};

  enum Key : std::size_t { kRate, kDepth, kSpread, kTone, kMix, kMode, kBase, kExcursion, kTapSpread, kPhase, kWave, kDrift, kLowcut, kHighcut, kWidth, kWetGain, kEngine };
  // The names must stand in the order of Key, since an enumerator is the position of its name:
  // kMode is 5 and "mode" is the sixth entry. The same pairing holds for the other kernels.
  ModuleKeys<17> keys{ModuleKind::Chorus, {"rate", "depth", "spread", "tone", "mix", "mode", "base", "excursion", "tap_spread", "phase", "wave", "drift", "lowcut", "highcut", "width", "wet_gain", "engine"}};

  explicit Chorus(float r)
      : left_engine(fx_core::chorus_engine_create(fx_core::chorus_default_settings(), r)),
        right_engine(fx_core::chorus_engine_create(fx_core::chorus_default_settings(), r)),
        studio(fx_core::chorus_engine_new(r)),
        rate(r),
        tone_c(lowpass(std::min(0.44F * r, 11000.0F), r, 0.707)) {}

  void configure(ModuleValueSpan v, const ModuleDescriptor& d) noexcept MERROW_NONBLOCKING {
    const float rate_hz = clampf(keys(v, d, kRate), 0.05F, 5.0F);
    const float depth = clampf(keys(v, d, kDepth), 0.0F, 1.0F);
    const float spread = clampf(keys(v, d, kSpread), 0.0F, 1.0F);
    const float tone = clampf(keys(v, d, kTone), 0.0F, 1.0F);
    mix = clampf(keys(v, d, kMix), 0.0F, 1.0F);
    std::uint64_t voices = 2;
    float base_left = 11.0F, base_right = 14.5F, excursion = 3.8F;
    // Choices other than 1 and 2 keep the two voices and the delays set above.
    switch (choice_index(keys(v, d, kMode))) {
      case 1: voices = 4, base_left = 14.0F, base_right = 17.5F, excursion = 5.5F; break;
      case 2: voices = 3, base_left = 9.5F, base_right = 13.0F, excursion = 6.2F; break;
      default: break;
    }
    fx_core::ChorusSettings s{voices, rate_hz, depth, spread, 1.0F, base_left, excursion};
    // One pointer serves both sides, so left and right take the same path for the same change.
    const auto set = processed ? fx_core::chorus_engine_configure : fx_core::chorus_engine_apply_now;
    set(left_engine, s);
    // The right side sweeps 13 percent faster, 1.13 Hz against 1 Hz on the left, so the two sweeps
    // keep moving against each other instead of running in step.
    s.rate_hz = 1.13F * rate_hz;
    s.base_delay_ms = base_right;
    set(right_engine, s);
    // A tone of 0.5 gives 2600 + 7000 = 9600 Hz. The cap matters at low rates: at 8000 Hz it holds
    // the cutoff at 3520 Hz, below half the rate.
    tone_c = lowpass(std::min(0.44F * rate, 2600.0F + 14000.0F * tone), rate, 0.707);
    // Spread moves the width from 0.8, slightly narrowed, to 1.7; at 1 the side signal keeps its
    // level.
    wet_width = clampf(0.8F + 0.9F * spread, 0.0F, 2.0F);

    fx_core::StereoChorusSettings st;
    st.rate = rate_hz;
    st.cycle_beats = 0.0;
    st.base_delay = keys(v, d, kBase);
    // Depth scales the excursion, so a depth of 0 stops the sweep whatever the excursion control
    // says.
    st.excursion = static_cast<double>(depth) * keys(v, d, kExcursion);
    st.tap_spread = keys(v, d, kTapSpread);
    st.phase_spread = spread;
    st.right_phase = keys(v, d, kPhase);
    st.blend = keys(v, d, kWave);
    st.drift = keys(v, d, kDrift);
    st.wet_low_cut = keys(v, d, kLowcut);
    st.wet_high_cut = keys(v, d, kHighcut);
    st.wet_width = keys(v, d, kWidth);
    st.wet_gain_db = keys(v, d, kWetGain);
    st.dry_wet = mix;
    st.voices = static_cast<std::uint8_t>(voices);
    // The settings are handed over on each call, along with the switch, which counts as on from
    // 0.5 upwards.
    fx_core::chorus_update_enabled(studio, keys(v, d, kEngine) >= 0.5F, st);
  }

  void process_piece(std::span<float> left, std::span<float> right) noexcept MERROW_NONBLOCKING {
    const std::size_t m = left.size();
    // Set even when the mix is near zero, because the studio engine below runs on every frame
    // regardless.
    processed = true;
    // The engines write their wet signal over left and right, so the dry input must be saved
    // before they run. A piece longer than kDryFrames would overrun these arrays.
    std::copy(left.begin(), left.end(), dry_left.begin());
    std::copy(right.begin(), right.end(), dry_right.begin());
    // Below this mix the two engines and the tone filters stand still, and left and right still
    // hold the dry input when the studio engine reads them.
    if (mix > 0.001F) {
      fx_core::chorus_engine_process(left_engine, left);
      fx_core::chorus_engine_process(right_engine, right);
      for (std::size_t i = 0; i < m; ++i) {
        const float a = biquad(tone_c, tone_left, left[i]);
        const float b = biquad(tone_c, tone_right, right[i]);
        const float mid = (a + b) * 0.5F;
        // Scaling only the side changes the width and leaves the mono sum alone. With a = 1, b = 0
        // and a width of 1.5, mid is 0.5 and side 0.75, giving 1.25 on the left and -0.25 on the
        // right.
        const float side = (a - b) * 0.5F * wet_width;
        // A straight crossfade: a mix of 0 returns the dry sample and 1 the wet one.
        left[i] = dry_left[i] + (mid + side - dry_left[i]) * mix;
        right[i] = dry_right[i] + (mid - side - dry_right[i]) * mix;
      }
    }
    for (std::size_t i = 0; i < m; ++i) {
      // The engine receives the untouched input as well as the blend made above, and its result
      // replaces both samples.
      std::tie(left[i], right[i]) = fx_core::chorus_engine_tick(studio, dry_left[i], dry_right[i], left[i], right[i]);
    }
  }

  void process_stereo(std::span<float> left, std::span<float> right) noexcept MERROW_NONBLOCKING {
    in_pieces(left, right, [this](std::span<float> l, std::span<float> r) { process_piece(l, r); });
  }

  float gain_reduction_db() const noexcept MERROW_NONBLOCKING { return 0.0F; }
  void reset() noexcept MERROW_NONBLOCKING {
    fx_core::chorus_engine_reset(left_engine);
    fx_core::chorus_engine_reset(right_engine);
    fx_core::chorus_engine_clear(studio);
    tone_left = tone_right = {};
    // Lets the next configure apply its chorus settings at once again. The tone coefficients, mix
    // and width are kept.
    processed = false;
  }
};

// An echo that makes room for the input: the louder the dry signal, the lower the wet level. The
// record keeps the parameters last built for the engine so that reset can apply them again.
struct Delay {
  fx_core::DelayEngine engine;
  float rate;
  float duck = 0.45F;
  float mix = 0.24F;
  float envelope = 0.0F;
  float attack_coefficient;
  float release_coefficient;
  fx_core::DelayEngineSettingsF32 record;
  std::array<float, kDryFrames> dry_left{};
  std::array<float, kDryFrames> dry_right{};

  enum Key : std::size_t { kTime, kFeedback, kDuck, kDuckRelease, kTone, kMix, kRouting, kOffset, kLowcut, kHighcut, kWidth };
  ModuleKeys<11> keys{ModuleKind::Delay, {"time", "feedback", "duck", "duck_release", "tone", "mix", "routing", "offset", "lowcut", "highcut", "width"}};

  explicit Delay(float r)
      : engine(fx_core::delay_engine_new(1400.0F, r)),
        rate(r),
        attack_coefficient(time_coefficient(8.0F, r)),
        release_coefficient(time_coefficient(220.0F, r)),
        record{350.0F, 0.35F, 0.25F, 4500.0F, 80.0F, false} {}

  void configure(ModuleValueSpan v, const ModuleDescriptor& d) noexcept MERROW_NONBLOCKING {
    float time = clampf(keys(v, d, kTime), 40.0F, 1200.0F);
    float feedback = clampf(keys(v, d, kFeedback), 0.0F, 0.88F);
    duck = clampf(keys(v, d, kDuck), 0.0F, 1.0F);
    // Only the release follows a control; the attack stays as the constructor computed it.
    release_coefficient = time_coefficient(keys(v, d, kDuckRelease), rate);
    const float tone = clampf(keys(v, d, kTone), 0.0F, 1.0F);
    mix = clampf(keys(v, d, kMix), 0.0F, 1.0F);
    float glide = 65.0F, tone_base = 4800.0F;
    bool ping_pong = true;
    switch (choice_index(keys(v, d, kRouting))) {
      // Choices without a case, 1 among them, keep the values above: a glide of 65, a tone base of
      // 4800 and ping-pong on.
      case 0: glide = 50.0F, tone_base = 6000.0F, ping_pong = false; break;
      case 2:
        // This routing makes short echoes that die quickly: the time stops at 180, and the highest
        // feedback, 0.88, becomes 0.308.
        time = std::min(time, 180.0F);
        feedback *= 0.35F;
        glide = 25.0F, tone_base = 4200.0F, ping_pong = false;
        break;
      case 3: glide = 130.0F, tone_base = 2400.0F, ping_pong = true; break;
      default: break;
    }
    // A tone of 0.5 gives a factor of 1, so the cutoff equals tone_base; a tone of 1 gives 1.55,
    // or 7440 Hz from a base of 4800. The outer limit keeps it below half the sample rate.
    const float tone_hz = std::min(0.44F * rate, std::max(900.0F, (1.1F * tone + 0.45F) * tone_base));
    record = {time, feedback, 1.0F, tone_hz, glide, ping_pong};
    fx_core::delay_engine_set_params(engine, record);
    fx_core::delay_engine_set_offset(engine, keys(v, d, kOffset));
    fx_core::delay_engine_set_filters(engine, keys(v, d, kLowcut), keys(v, d, kHighcut),
                                      keys(v, d, kWidth));
  }

  void process_piece(std::span<float> left, std::span<float> right) noexcept MERROW_NONBLOCKING {
    const std::size_t m = left.size();
    std::copy(left.begin(), left.end(), dry_left.begin());
    std::copy(right.begin(), right.end(), dry_right.begin());
    fx_core::delay_engine_process(engine, left, right);
    for (std::size_t i = 0; i < m; ++i) {
      const float e = std::max(std::abs(dry_left[i]), std::abs(dry_right[i]));
      // The coefficient is the weight of the old envelope. A rising level uses the attack, a
      // falling or equal one the release.
      const float k = envelope < e ? attack_coefficient : release_coefficient;
      // With k = 0.9, an envelope of 0.5 and a peak of 1, the new envelope is 0.1 + 0.45 = 0.55.
      envelope = (1.0F - k) * e + k * envelope;
      // At duck 0.45 and envelope 0.5 the product is 0.945, which is held at 0.82, so 18 percent
      // of the wet level remains. The limit keeps the echo from vanishing completely.
      const float h = clampf(4.2F * duck * envelope, 0.0F, 0.82F);
      const float g = (1.0F - h) * mix;
      // Mix and ducking scale the wet signal only; the dry input is added back at full level.
      left[i] = left[i] * g + dry_left[i];
      right[i] = right[i] * g + dry_right[i];
    }
  }

  void process_stereo(std::span<float> left, std::span<float> right) noexcept MERROW_NONBLOCKING {
    // The engine and the envelope are skipped altogether here, so both hold their state until the
    // mix rises again.
    if (mix <= 0.001F) return;
    in_pieces(left, right, [this](std::span<float> l, std::span<float> r) { process_piece(l, r); });
  }

  float gain_reduction_db() const noexcept MERROW_NONBLOCKING { return 0.0F; }
  void reset() noexcept MERROW_NONBLOCKING {
    fx_core::delay_engine_reset(engine);
    // Comes after the engine's reset and applies the stored record, which is from the last
    // configure or, before any, from the constructor.
    fx_core::delay_engine_set_params_alt(engine, record);
    envelope = 0.0F;
  }
};

// Feeds the high-passed input to a plate reverb, with an optional pitch-shifted layer mixed in
// ahead of it. That layer is taken from the input and not from the tail, so it does not build up
// through a feedback loop.
struct Reverb {
  PitchShifter shifter;
  fx_core::DattorroReverb plate;
  History high_left, high_right, shimmer_h;
  Coefficients high_c, shimmer_c;
  float shimmer = 0.0F;
  float duck = 0.3F;
  float mix = 0.22F;
  float envelope = 0.0F;
  float attack_coefficient;
  float release_coefficient;

  enum Key : std::size_t { kDecay, kPredelay, kDamping, kDuck, kMix, kSpace, kShimmer, kDiffusion, kDensity, kLowcut, kHighcut, kWidth };
  ModuleKeys<12> keys{ModuleKind::Reverb, {"decay", "predelay", "damping", "duck", "mix", "space", "shimmer", "diffusion", "density", "lowcut", "highcut", "width"}};

  explicit Reverb(float r)
      : shifter(pitch_shifter_new(r, 40.0F)),
        plate(fx_core::dattorro_reverb_new(r)),
        high_c(highpass(std::min(0.44F * r, 180.0F), r, 0.707)),
        shimmer_c(lowpass(std::min(0.44F * r, 5200.0F), r, 0.707)),
        attack_coefficient(time_coefficient(10.0F, r)),
        release_coefficient(time_coefficient(280.0F, r)) {
    // A ratio of 2 raises the layer by an octave, so 220 Hz becomes 440 Hz; configure leaves it
    // alone.
    shifter.ratio = 2.0F;
  }

  void configure(ModuleValueSpan v, const ModuleDescriptor& d) noexcept MERROW_NONBLOCKING {
    float decay = clampf(keys(v, d, kDecay), 0.0F, 1.0F);
    float predelay = clampf(keys(v, d, kPredelay), 0.0F, 160.0F);
    float damping = clampf(keys(v, d, kDamping), 0.0F, 1.0F);
    duck = clampf(keys(v, d, kDuck), 0.0F, 1.0F);
    mix = clampf(keys(v, d, kMix), 0.0F, 1.0F);
    float shimmer_scale = 0.22F;
    switch (choice_index(keys(v, d, kSpace))) {
      case 1:
        // The offset lengthens short decays and the limit keeps the result below 1: a decay of 1
        // would give 1.04 and is held at 0.95.
        decay = std::min(0.94F * decay + 0.1F, 0.95F);
        damping = std::min(0.85F * damping + 0.06F, 0.95F);
        predelay += 14.0F;
        shimmer_scale = 0.35F;
        break;
      case 2:
        decay = 0.72F * decay;
        damping = std::min(damping + 0.18F, 0.95F);
        predelay *= 0.65F;
        shimmer_scale = 0.15F;
        break;
      case 3:
        decay = std::min(0.92F * decay + 0.14F, 0.96F);
        damping = std::min(0.65F * damping + 0.08F, 0.92F);
        predelay += 18.0F;
        shimmer_scale = 1.0F;
        break;
      default:
        decay = 0.86F * decay;
        damping = std::min(0.9F * damping + 0.05F, 0.95F);
        break;
    }
    // The space decides how much of the control gets through: at 0.5 the default space gives 0.11,
    // and choice 3 passes the full 0.5.
    shimmer = clampf(keys(v, d, kShimmer), 0.0F, 1.0F) * shimmer_scale;
    fx_core::dattorro_set_decay(plate, decay);
    fx_core::dattorro_set_damping(plate, damping);
    // The control ends at 160 and the largest offset above is 18, so the sum reaches 178 at most.
    fx_core::dattorro_set_predelay(plate, std::min(predelay, 180.0F));
    // The plate runs at full level because process_stereo applies the mix itself.
    fx_core::dattorro_set_level(plate, 1.0F);
    fx_core::dattorro_set_diffusion_density(plate, keys(v, d, kDiffusion), keys(v, d, kDensity));
    fx_core::dattorro_set_wet_filters(plate, keys(v, d, kLowcut), keys(v, d, kHighcut),
                                      keys(v, d, kWidth));
  }

  void process_stereo(std::span<float> left, std::span<float> right) noexcept MERROW_NONBLOCKING {
    if (mix <= 0.001F) return;
    const std::size_t n = std::min(left.size(), right.size());
    // Below this amount the shifter and its low-pass are not run, which saves their cost when the
    // layer would be inaudible.
    const bool shimmering = shimmer > 0.01F;
    for (std::size_t i = 0; i < n; ++i) {
      const float e = std::max(std::abs(left[i]), std::abs(right[i]));
      const float k = envelope < e ? attack_coefficient : release_coefficient;
      envelope = (1.0F - k) * e + k * envelope;
      const float l = biquad(high_c, high_left, left[i]);
      const float r = biquad(high_c, high_right, right[i]);
      float s = 0.0F;
      if (shimmering) {
        // One shared mono layer serves both sides. A non-finite sample becomes 0 and the rest is
        // held within 2 before it enters the shifter, so a bad value cannot linger in its memory.
        const float x = sanitize_sample(biquad(shimmer_c, shimmer_h, (l + r) * 0.5F));
        s = 0.44F * shimmer * shifter_step(shifter, x);
      }
      const auto [wet_left, wet_right] = fx_core::dattorro_tick(plate, l + s, r + s);
      // At duck 0.3 and envelope 0.5 this gives 0.57, leaving 43 percent of the mix for the tail.
      // The envelope was read before the output overwrites left and right.
      const float h = clampf(3.8F * duck * envelope, 0.0F, 0.78F);
      const float g = (1.0F - h) * mix;
      left[i] += wet_left * g;
      right[i] += wet_right * g;
    }
  }

  float gain_reduction_db() const noexcept MERROW_NONBLOCKING { return 0.0F; }
  void reset() noexcept MERROW_NONBLOCKING {
    fx_core::dattorro_reset(plate);
    shifter_reset(shifter);
    envelope = 0.0F;
    // Filter memories and envelope are cleared, while coefficients, shimmer, duck and mix stay as
    // configured.
    high_left = high_right = shimmer_h = {};
  }
};

}  // namespace

// The kernel is created with a plain new and belongs to the returned processor's state; the
// table's destroy entry deletes it as the same type.
ModuleProcessor make_chorus(float rate) { return {&stereo_ops<Chorus>, new Chorus(rate)}; }
ModuleProcessor make_delay(float rate) { return {&stereo_ops<Delay>, new Delay(rate)}; }
ModuleProcessor make_reverb(float rate) { return {&stereo_ops<Reverb>, new Reverb(rate)}; }

}  // namespace tessarynth_engine::kernel
