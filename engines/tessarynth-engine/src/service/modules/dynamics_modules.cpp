// The dynamics modules: breath gate, de-esser, de-harsh, compressor and peak limiter.
#include <cmath>

#include "fx-core/graph/graph_engines.hpp"
#include "fx-core/units/studio_compressor.hpp"
#include "kernel.hpp"
#include "module_kernels.hpp"
#include "pcm-core/decibel.hpp"

namespace tessarynth_engine::kernel {
namespace {

// Detector levels in dB, held at -120.
float detector_db(float level) noexcept { return pcm_core::gain_to_db_floored(level, -120.0F); }

// Turns the signal down while its level is under the threshold. A high-passed copy drives the
// detector, but the gain is applied to the unfiltered sample, so low rumble has less say in
// opening the gate and the sound itself is not filtered.
struct Gate {
  History history;
  float rate;
  Coefficients highpass_c;
  float threshold_db = -52.0F;
  float floor_gain = pcm_core::db_to_gain(-24.0F);
  float open_coefficient;
  float close_coefficient;
  float knee_db = 10.0F;
  float envelope = 0.0F;
  // Starting at unity means the gate begins open and closes at the release speed if the input is
  // quiet, so the first sound is not cut.
  float gain = 1.0F;

  enum Key : std::size_t { kThreshold, kRange, kMode, kAttack, kRelease };
  // The names stand in the same order as the Key enumerators, which pick them by position. A new
  // parameter has to go into both lists at the same place, and the count has to follow.
  ModuleKeys<5> keys{ModuleKind::Gate, {"threshold", "range", "mode", "attack", "release"}};

  explicit Gate(float r)
      : rate(r),
        highpass_c(highpass(120.0, r, 0.707)),
        open_coefficient(time_coefficient(4.0F, r)),
        close_coefficient(time_coefficient(130.0F, r)) {}

  void configure(ModuleValueSpan v, const ModuleDescriptor& d) noexcept MERROW_NONBLOCKING {
    threshold_db = keys(v, d, kThreshold);
    // The range is a negative dB figure: -24 leaves a closed gate passing about 0.063 of the
    // signal, and 0 makes the gate do nothing.
    floor_gain = db_gain(clampf(keys(v, d, kRange), -60.0F, 0.0F));
    float hp_hz = 140.0F;
    float release_factor = 1.0F;
    switch (choice_index(keys(v, d, kMode))) {
      case 2: hp_hz = 180.0F, knee_db = 3.0F, release_factor = 0.65F; break;
      case 1: hp_hz = 100.0F, knee_db = 14.0F, release_factor = 1.25F; break;
      default: hp_hz = 140.0F, knee_db = 9.0F, release_factor = 1.0F; break;
    }
    const float open_ms = clampf(keys(v, d, kAttack), 0.5F, 40.0F);
    // The mode factor is applied after the clamp, so the real release can leave the 20 to 500 ms
    // range: mode 2 reaches down to 13 ms and mode 1 up to 625 ms.
    const float close_ms = clampf(keys(v, d, kRelease), 20.0F, 500.0F) * release_factor;
    open_coefficient = time_coefficient(std::max(open_ms, 0.1F), rate);
    close_coefficient = time_coefficient(std::max(close_ms, 0.1F), rate);
    // The filter history is left as it is, so changing settings during playback carries on from
    // the current state.
    highpass_c = highpass(hp_hz, rate, 0.707);
  }

  void process_mono(std::span<float> buffer) noexcept MERROW_NONBLOCKING {
    const float rise = time_coefficient(2.0F, rate);
    const float fall = time_coefficient(35.0F, rate);
    for (float& x : buffer) {
      const float y = std::abs(biquad(highpass_c, history, x));
      const float k = y > envelope ? rise : fall;
      // The level follower rises in 2 ms and falls in 35 ms whatever the settings. The attack and
      // release parameters act later, on the gain.
      envelope = (1.0F - k) * y + k * envelope;
      const float over = detector_db(envelope) - threshold_db;
      float target = 1.0F;
      if (over >= 0.0F) {
        target = 1.0F;
      } else if (over <= -knee_db) {
        target = floor_gain;
      } else {
        const float t = clampf((over + knee_db) / knee_db, 0.0F, 1.0F);
        // A smooth S-curve joins floor and unity without a corner at either end. With knee 9 and
        // the level 4.5 dB under the threshold, t is 0.5, so a floor of 0.063 gives a target of
        // about 0.53.
        target = (3.0F - 2.0F * t) * t * t * (1.0F - floor_gain) + floor_gain;
      }
      // A gain below its target means the gate is opening, so the attack time applies; otherwise
      // it is closing or settled.
      const float c = gain < target ? open_coefficient : close_coefficient;
      gain = (1.0F - c) * target + c * gain;
      x *= gain;
    }
  }

  // Holding the gain at 0.0001 or more limits the reading to 80 dB and keeps zero out of the
  // logarithm.
  float gain_reduction_db() const noexcept MERROW_NONBLOCKING { return std::max(-detector_db(std::max(gain, 0.0001F)), 0.0F); }
  // A NaN in the detector's filter or envelope would hold the gate at its floor for good.
  bool state_finite() const noexcept MERROW_NONBLOCKING {
    // One sum covers all the fields, since a NaN or infinity in one of them makes the total
    // non-finite.
    return std::isfinite(history.x1 + history.x2 + history.y1 + history.y2 + envelope + gain);
  }
  // Clears the running state only; the threshold, coefficients and other settings from configure
  // stay in force.
  void reset() noexcept MERROW_NONBLOCKING {
    history = {};
    envelope = 0.0F;
    gain = 1.0F;
  }
};

// The de-esser's and de-harsh's shared band detector step: the smoothed reduction toward
// `target` (NaN or above the cap: the cap).
float smooth_reduction(float reduction, float target, float attack, float release) {
  // Reduction that must grow uses the attack, reduction that must shrink uses the release. From 0
  // toward 6 dB with k at 0.9, one step gives 0.6 dB.
  const float k = reduction < target ? attack : release;
  return (1.0F - k) * target + k * reduction;
}

// The band-pass output serves twice: its level sets the reduction, and in modes other than 1 the
// same signal is what gets subtracted. Detection and removal therefore stay centred on one
// frequency.
struct DeEsser {
  History band_history;
  History high_history;
  float rate;
  Coefficients band_c;
  Coefficients high_c;
  float threshold_db = -24.0F;
  float range_db = 9.0F;
  std::int32_t mode = 0;
  float reduction_db = 0.0F;
  float attack_coefficient;
  float release_coefficient;

  enum Key : std::size_t { kThreshold, kRange, kWidth, kMode, kFreq };
  ModuleKeys<5> keys{ModuleKind::DeEsser, {"threshold", "range", "width", "mode", "freq"}};

  explicit DeEsser(float r)
      : rate(r),
        band_c(bandpass(6200.0, r, 1.4)),
        high_c(highpass(5200.0, r, 0.707)),
        attack_coefficient(time_coefficient(1.2F, r)),
        release_coefficient(time_coefficient(28.0F, r)) {}

  void configure(ModuleValueSpan v, const ModuleDescriptor& d) noexcept MERROW_NONBLOCKING {
    threshold_db = clampf(keys(v, d, kThreshold), -50.0F, 0.0F);
    range_db = clampf(keys(v, d, kRange), 0.0F, 20.0F);
    const float q = clampf(keys(v, d, kWidth), 0.5F, 4.0F);
    mode = choice_index(keys(v, d, kMode));
    // With the rate held at 8000 or more by build_module_processor, 0.44 * rate is at least 3520,
    // so the upper bound stays above 2500.
    const float f = clampf(keys(v, d, kFreq), 2500.0F, std::min(0.44F * rate, 12000.0F));
    band_c = bandpass(f, rate, q);
    high_c = highpass(std::min(0.44F * rate, std::max(1800.0F, 0.78F * f)), rate, 0.707);
  }

  void process_mono(std::span<float> buffer) noexcept MERROW_NONBLOCKING {
    // With practically no range the buffer passes untouched, and the stored reduction is cleared
    // so the meter does not freeze at its last reading.
    if (range_db <= 0.05F) {
      reduction_db = 0.0F;
      return;
    }
    for (float& x : buffer) {
      const float h = biquad(band_c, band_history, x);
      // Each dB over the threshold asks for 0.72 dB of reduction. At a threshold of -24, a band
      // level of -14 asks for 7.2 dB, while a level of -4 asks for 14.4 and is capped by a range
      // of 9.
      float target = std::max(detector_db(std::abs(h)) - threshold_db, 0.0F) * 0.72F;
      // Written as a negated test so that NaN takes the cap too. std::min would return the NaN,
      // and reduction_db feeds back into itself, so it would never recover.
      if (!(target <= range_db)) target = range_db;
      reduction_db = smooth_reduction(reduction_db, target, attack_coefficient, release_coefficient);
      const float g = db_gain(-reduction_db);
      switch (mode) {
        // Mode 1 lowers the whole signal, not just the band that triggered it.
        case 1: x = g * x; break;
        case 2: {
          const float m = biquad(high_c, high_history, x);
          // Mode 2 spreads the cut over the band and everything above the high-pass corner. At g =
          // 0.5 it removes 0.075 of m and 0.325 of h; at g = 1 nothing is taken away.
          x = x - (0.15F * m + 0.65F * h) * (1.0F - g);
          break;
        }
        // Subtracting (1 - g) of the band leaves the rest of the signal at full level, and a g of
        // 1 returns x unchanged.
        default: x = x - (1.0F - g) * h; break;
      }
    }
  }

  float gain_reduction_db() const noexcept MERROW_NONBLOCKING { return std::max(reduction_db, 0.0F); }
  void reset() noexcept MERROW_NONBLOCKING {
    reduction_db = 0.0F;
    band_history = {};
    high_history = {};
  }
};

// Works like the de-esser's band-only mode, but lower in frequency and with one speed setting that
// controls both attack and release.
struct DeHarsh {
  History band_history;
  float rate;
  Coefficients band_c;
  float threshold_db = -22.0F;
  float depth_db = 6.5F;
  float attack_coefficient;
  float release_coefficient;
  float reduction_db = 0.0F;

  enum Key : std::size_t { kThreshold, kFreq, kDepth, kSpeed, kMode };
  ModuleKeys<5> keys{ModuleKind::DeHarsh, {"threshold", "freq", "depth", "speed", "mode"}};

  explicit DeHarsh(float r)
      : rate(r),
        band_c(bandpass(2900.0, r, 2.2)),
        attack_coefficient(time_coefficient(8.0F, r)),
        release_coefficient(time_coefficient(42.0F, r)) {}

  void configure(ModuleValueSpan v, const ModuleDescriptor& d) noexcept MERROW_NONBLOCKING {
    threshold_db = clampf(keys(v, d, kThreshold), -48.0F, 0.0F);
    const float f = clampf(keys(v, d, kFreq), 1400.0F, std::min(0.42F * rate, 5500.0F));
    depth_db = clampf(keys(v, d, kDepth), 0.0F, 15.0F);
    const float speed = clampf(keys(v, d, kSpeed), 5.0F, 120.0F);
    double q = 2.2;
    // A higher q makes the band narrower, so mode 0 cuts widest and mode 2 narrowest; any other
    // value takes the middle width.
    switch (choice_index(keys(v, d, kMode))) {
      case 0: q = 1.5; break;
      case 2: q = 3.4; break;
      default: q = 2.2; break;
    }
    band_c = bandpass(f, rate, q);
    // Attack and release keep a fixed relation to speed: 30 gives 7.5 ms and 42 ms. At the lowest
    // speed of 5 the attack would be 1.25 ms and is held at 1.5.
    attack_coefficient = time_coefficient(std::max(0.25F * speed, 1.5F), rate);
    release_coefficient = time_coefficient(1.4F * speed, rate);
  }

  void process_mono(std::span<float> buffer) noexcept MERROW_NONBLOCKING {
    if (depth_db <= 0.05F) {
      reduction_db = 0.0F;
      return;
    }
    for (float& x : buffer) {
      const float h = biquad(band_c, band_history, x);
      float target = std::max(detector_db(std::abs(h)) - threshold_db, 0.0F) * 0.65F;
      if (!(target <= depth_db)) target = depth_db;
      reduction_db = smooth_reduction(reduction_db, target, attack_coefficient, release_coefficient);
      x = x - (1.0F - db_gain(-reduction_db)) * h;
    }
  }

  float gain_reduction_db() const noexcept MERROW_NONBLOCKING { return std::max(reduction_db, 0.0F); }
  void reset() noexcept MERROW_NONBLOCKING {
    band_history = {};
    reduction_db = 0.0F;
  }
};

// Leaves detection and gain to the fx_core compressor and adds what surrounds it: style-dependent
// timing, makeup gain, saturation and the dry/wet blend.
struct Compressor {
  fx_core::StudioCompressor compressor;
  float blend = 0.9F;
  float makeup_gain = 1.0F;
  std::uint32_t style = 0;

  enum Key : std::size_t { kBlend, kMakeup, kStyle, kThreshold, kRatio, kAttack, kRelease, kKneeScale, kKeyHp, kKeyLp, kRmsTime, kRmsMix, kRange, kHold, kProgram, kStereoLink, kListen, kChannels };
  ModuleKeys<18> keys{ModuleKind::Comp, {"blend", "makeup", "style", "threshold", "ratio", "attack", "release", "knee_scale", "key_hp", "key_lp", "rms_time", "rms_mix", "range", "hold", "program", "stereo_link", "listen", "channels"}};

  explicit Compressor(float r) : compressor(fx_core::studio_compressor_new(fx_core::DynamicsSettings{}, r)) {}

  void configure(ModuleValueSpan v, const ModuleDescriptor& d) noexcept MERROW_NONBLOCKING {
    blend = clampf(keys(v, d, kBlend), 0.0F, 1.0F);
    makeup_gain = db_gain(keys(v, d, kMakeup));
    const std::int32_t index = choice_index(keys(v, d, kStyle));
    // An index outside 0 to 3 falls back to style 0 and is not pulled to the nearest style.
    style = index >= 0 && index <= 3 ? static_cast<std::uint32_t>(index) : 0;
    // These starting values belong to style 0, which is why the switch has no case for it.
    float attack_factor = 1.45F, release_factor = 1.35F, knee = 11.0F;
    switch (style) {
      case 1: attack_factor = 0.45F, release_factor = 0.72F, knee = 3.0F; break;
      case 2: attack_factor = 1.0F, release_factor = 1.0F, knee = 4.5F; break;
      case 3: attack_factor = 0.75F, release_factor = 0.88F, knee = 8.0F; break;
      default: break;
    }
    fx_core::studio_compressor_set_dynamics(
        compressor, keys(v, d, kThreshold), keys(v, d, kRatio),
        clampf(keys(v, d, kAttack) * attack_factor, 0.3F, 120.0F),
        clampf(keys(v, d, kRelease) * release_factor, 15.0F, 1400.0F),
        keys(v, d, kKneeScale) * knee, 0.0F);
    fx_core::CompressorDetectorOptions o;
    o.key_low_cut_hz = keys(v, d, kKeyHp);
    o.key_high_cut_hz = keys(v, d, kKeyLp);
    o.rms_ms = keys(v, d, kRmsTime);
    o.rms_blend = keys(v, d, kRmsMix);
    o.range_db = keys(v, d, kRange);
    o.hold_ms = keys(v, d, kHold);
    o.program = keys(v, d, kProgram);
    o.stereo_link = keys(v, d, kStereoLink);
    o.listen = keys(v, d, kListen) >= 0.5F;
    fx_core::studio_compressor_set_detector(compressor, o);
    fx_core::studio_compressor_set_channels(compressor, keys(v, d, kChannels) >= 0.5F);
  }

  std::pair<float, float> frame(float left, float right) noexcept MERROW_NONBLOCKING {
    const fx_core::CompressorFrame f = fx_core::studio_compressor_tick(compressor, left, right);
    float y[2];
    for (int ch = 0; ch < 2; ++ch) {
      const float a = f.input[ch];
      float c = f.gain[ch] * a * makeup_gain;
      if (style == 0) {
        // The squared term treats the two polarities differently: 1 becomes 1.045 but -1 becomes
        // -1.015. That asymmetry adds even harmonics.
        c = clampf(0.015F * c * c + 1.03F * c, -1.5F, 1.5F);
      } else if (style == 1) {
        // The divisor is tanh(1.08), so a full-scale sample of 1 stays at 1 while quieter ones are
        // raised.
        c = std::tanh(1.08F * c) / 0.7931991F;
      }
      // At blend 0 the input comes back unchanged and at 1 the processed signal stands alone.
      // Makeup and saturation belong to the processed side, so they fade with it.
      y[ch] = a + (c - a) * blend;
    }
    return fx_core::compressor_listen_blend(f.listen, {f.key[0], f.key[1]}, {y[0], y[1]});
  }

  void process_mono(std::span<float> buffer) noexcept MERROW_NONBLOCKING {
    // Mono feeds the same sample to both sides and keeps the left result, so the compressor still
    // ticks once per sample.
    for (float& x : buffer) x = frame(x, x).first;
  }
  void process_stereo(std::span<float> left, std::span<float> right) noexcept MERROW_NONBLOCKING {
    const std::size_t n = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < n; ++i) std::tie(left[i], right[i]) = frame(left[i], right[i]);
  }
  float gain_reduction_db() const noexcept MERROW_NONBLOCKING { return -compressor.meter_db; }
  void reset() noexcept MERROW_NONBLOCKING { fx_core::studio_compressor_reset(compressor); }
};

// The ceiling is a linear gain, not dB; configure converts it before calling.
fx_core::PeakLimiterSettings limiter_settings(float ceiling, float release_ms) {
  fx_core::PeakLimiterSettings s;
  s.compressor = 0;
  s.ceiling = ceiling;
  s.guard_release_ms = release_ms;
  return s;
}

// The signal passes through drive, optional tanh shaping, the peak limiter and a hard clamp, in
// that order. Shaping comes before the limiter so that the peaks it raises are still caught.
struct Limiter {
  fx_core::PeakLimiter limiter;
  float drive_gain = 1.0F;
  float ceiling_gain = pcm_core::db_to_gain(-0.5F);
  float punch = 0.25F;

  enum Key : std::size_t { kPunch, kStyle, kThreshold, kCeiling, kRelease };
  ModuleKeys<5> keys{ModuleKind::Limiter, {"punch", "style", "threshold", "ceiling", "release"}};

  explicit Limiter(float r) : limiter(fx_core::peak_limiter_new(limiter_settings(0.95F, 60.0F), r)) {}

  void configure(ModuleValueSpan v, const ModuleDescriptor& d) noexcept MERROW_NONBLOCKING {
    punch = clampf(keys(v, d, kPunch), 0.0F, 1.0F);
    float drive_add = 0.0F, release_factor = 1.0F;
    switch (choice_index(keys(v, d, kStyle))) {
      case 1: drive_add = 0.9F, release_factor = 0.65F; break;
      case 2: drive_add = 1.2F, release_factor = 0.85F; break;
      default: break;
    }
    const float threshold = clampf(keys(v, d, kThreshold), -24.0F, 0.0F);
    const float ceiling = clampf(keys(v, d, kCeiling), -12.0F, 0.0F);
    ceiling_gain = pcm_core::db_to_gain(ceiling);
    // The threshold works as drive into the limiter: 28% of its distance below the ceiling is
    // added as gain. Threshold -10, ceiling -1 and style 1 give 9 * 0.28 + 0.9 = 3.42 dB, a gain
    // of about 1.48.
    drive_gain = db_gain(std::max(ceiling - threshold, 0.0F) * 0.28F + drive_add);
    // The outer clamp acts after the style factor: 15 ms in style 1 would be 9.75 and becomes 10.
    const float release = clampf(clampf(keys(v, d, kRelease), 15.0F, 400.0F) * release_factor, 10.0F, 500.0F);
    fx_core::peak_limiter_update(limiter, limiter_settings(ceiling_gain, release));
  }

  void process_stereo(std::span<float> left, std::span<float> right) noexcept MERROW_NONBLOCKING {
    const std::size_t n = std::min(left.size(), right.size());
    const bool shaped = punch > 0.01F;
    const float k = 0.55F * punch + 1.0F;
    // Dividing by tanh(k) keeps 1 at 1 and lifts what lies below. At punch 1, k is 1.55 and an
    // input of 0.5 comes out near 0.71.
    const float norm = std::tanh(k);
    for (std::size_t i = 0; i < n; ++i) {
      float l = left[i] * drive_gain;
      float r = right[i] * drive_gain;
      if (shaped) {
        l = std::tanh(k * l) / norm;
        r = std::tanh(k * r) / norm;
      }
      std::tie(l, r) = fx_core::peak_limiter_tick(limiter, l, r);
      left[i] = clampf(l, -ceiling_gain, ceiling_gain);
      right[i] = clampf(r, -ceiling_gain, ceiling_gain);
    }
  }

  float gain_reduction_db() const noexcept MERROW_NONBLOCKING { return std::max(-detector_db(limiter.guard.gain), 0.0F); }
  void reset() noexcept MERROW_NONBLOCKING { fx_core::peak_limiter_reset(limiter); }
};

// The table gives untyped callers access to one concrete type, so its entries must name the same
// struct. Slots a module does not support hold no_ functions.
constexpr ModuleProcessorOps kGateOps{ModuleLayout::Mono, &configure<Gate>, &mono<Gate>, &no_stereo,
                                      &reduction<Gate>, &no_bands, &reset<Gate>, &destroy<Gate>};
constexpr ModuleProcessorOps kDeEsserOps{ModuleLayout::Mono, &configure<DeEsser>, &mono<DeEsser>, &no_stereo,
                                         &reduction<DeEsser>, &no_bands, &reset<DeEsser>, &destroy<DeEsser>};
constexpr ModuleProcessorOps kDeHarshOps{ModuleLayout::Mono, &configure<DeHarsh>, &mono<DeHarsh>, &no_stereo,
                                         &reduction<DeHarsh>, &no_bands, &reset<DeHarsh>, &destroy<DeHarsh>};
constexpr ModuleProcessorOps kCompressorOps{ModuleLayout::Either,         &configure<Compressor>, &mono<Compressor>,
                                            &stereo<Compressor>,          &reduction<Compressor>, &no_bands,
                                            &reset<Compressor>,           &destroy<Compressor>};
constexpr ModuleProcessorOps kLimiterOps{ModuleLayout::Stereo, &configure<Limiter>, &no_mono, &stereo<Limiter>,
                                         &reduction<Limiter>,  &no_bands,           &reset<Limiter>, &destroy<Limiter>};

}  // namespace

// The object is created with new and travels with the table whose destroy entry matches its type;
// pairing it with another table would run the wrong code on it.
ModuleProcessor make_gate(float rate) { return {&kGateOps, new Gate(rate)}; }
ModuleProcessor make_deesser(float rate) { return {&kDeEsserOps, new DeEsser(rate)}; }
ModuleProcessor make_deharsh(float rate) { return {&kDeHarshOps, new DeHarsh(rate)}; }
ModuleProcessor make_compressor(float rate) { return {&kCompressorOps, new Compressor(rate)}; }
ModuleProcessor make_limiter(float rate) { return {&kLimiterOps, new Limiter(rate)}; }

}  // namespace tessarynth_engine::kernel
