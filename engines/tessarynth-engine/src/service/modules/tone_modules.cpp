// The tone modules: tube preamp, five-band equalizer, air exciter and radio effect. All
// mono: the chain runs each once on the mid signal.
#include <cmath>
#include <cstdint>
#include <numbers>

#include "kernel.hpp"
#include "module_kernels.hpp"

namespace tessarynth_engine::kernel {
namespace {

// Shapes the tone of one channel in place with chains of biquads. In each kernel configure turns
// clamped controls into coefficients and gains, and process_mono runs the samples through them.
// The equalizer is linear, while the other three add a saturating curve and a mix control. Filter
// histories carry over from block to block; configure replaces coefficients without touching them,
// and reset clears them without touching the coefficients, so neither call requires the other.
struct Preamp {
  History shelf_h, peak_h, low_h;
  float rate;
  Coefficients shelf_c, peak_c, low_c;
  float drive_gain = 1.4F;
  float warmth = 0.38F;
  float mix = 0.85F;
  float output_gain = 1.0F;
  std::int32_t voicing = 0;

  enum Key : std::size_t { kGain, kWarmth, kBite, kMix, kLevel, kVoicing };
  ModuleKeys<6> keys{ModuleKind::Preamp, {"gain", "warmth", "bite", "mix", "level", "voicing"}};

  explicit Preamp(float r)
      : rate(r),
        shelf_c(low_shelf(160.0, 1.0, r, 0.707)),
        peak_c(peaking(3200.0, 1.0, r, 1.1)),
        low_c(lowpass(16000.0, r, 0.707)) {}

  void configure(ModuleValueSpan v, const ModuleDescriptor& d) noexcept MERROW_NONBLOCKING {
    // Keeps design frequencies below half the sample rate: at 16000 Hz the cap is 7200, so the
    // 18000 Hz low-pass moves down to 7200.
    const float cap = 0.45F * rate;
    drive_gain = db_gain(clampf(keys(v, d, kGain), -12.0F, 20.0F));
    warmth = clampf(keys(v, d, kWarmth), 0.0F, 1.0F);
    const float presence = clampf(keys(v, d, kBite), 0.0F, 1.0F);
    mix = clampf(keys(v, d, kMix), 0.0F, 1.0F);
    output_gain = db_gain(clampf(keys(v, d, kLevel), -12.0F, 12.0F));
    // Kept as a member because process_mono also selects its saturation curve by it.
    voicing = choice_index(keys(v, d, kVoicing));
    float shelf_hz = 180.0F, warmth_db = 3.8F, peak_hz = 4200.0F, presence_db = 3.2F, low_hz = 18000.0F;
    switch (voicing) {
      case 1: shelf_hz = 140.0F, warmth_db = 3.5F, peak_hz = 3400.0F, presence_db = 4.5F, low_hz = 17500.0F; break;
      case 2: shelf_hz = 125.0F, warmth_db = 4.0F, peak_hz = 2400.0F, presence_db = 2.5F, low_hz = 13000.0F; break;
      case 3: shelf_hz = 240.0F, warmth_db = 2.5F, peak_hz = 2800.0F, presence_db = 6.0F, low_hz = 9500.0F; break;
      default: break;
    }
    // Warmth scales the shelf's gain: 0.5 gives 1.9 dB in the default voicing, and 0 leaves the
    // shelf flat.
    shelf_c = low_shelf(std::min(cap, shelf_hz), warmth * warmth_db, rate, 0.707);
    peak_c = peaking(std::min(cap, peak_hz), presence * presence_db, rate, 1.1);
    low_c = lowpass(std::min(cap, low_hz), rate, 0.707);
  }

  void process_mono(std::span<float> buffer) noexcept MERROW_NONBLOCKING {
    const float w = warmth;
    const float a = drive_gain;
    // Takes back part of the loudness that drive adds: a gain of 3 divides the output by 1.9.
    // Gains below 1 divide by 1, so turning the drive down is not made up for.
    const float compensation = 1.0F + 0.45F * std::max(a - 1.0F, 0.0F);
    for (float& x : buffer) {
      const float u = biquad(peak_c, peak_h, biquad(shelf_c, shelf_h, x));
      const float drive = a * u;
      float saturated = 0.0F;
      switch (voicing) {
        case 1: saturated = std::tanh(drive * (0.8F * w + 1.0F)) / (0.55F * w + 1.0F); break;
        // Levels off more gradually than tanh; at w = 0.35 the output approaches 1.15 but does not
        // reach it.
        case 2: saturated = 1.15F * drive / (std::abs((0.65F + w) * drive) + 1.0F); break;
        case 3: saturated = clampf(0.85F * std::tanh(drive * (2.2F * w + 1.6F)), -1.0F, 1.0F); break;
        // The offset makes the curve uneven for positive and negative input. Subtracting its own
        // tanh brings the output back to 0 for silence.
        default: saturated = 0.96F * (std::tanh(drive + 0.14F * w) - std::tanh(0.14F * w)); break;
      }
      const float s = biquad(low_c, low_h, saturated);
      x = x + (s * output_gain / compensation - x) * mix;
    }
  }

  float gain_reduction_db() const noexcept MERROW_NONBLOCKING { return 0.0F; }
  void reset() noexcept MERROW_NONBLOCKING { shelf_h = peak_h = low_h = {}; }
};

// Six filters in series: high-pass, three peaks, high shelf and low-pass. Coefficients c[i] and
// history h[i] belong to the same filter, so their order must match.
struct Equalizer {
  std::array<History, 6> h{};
  float rate;
  std::array<Coefficients, 6> c;

  enum Key : std::size_t { kCurve, kHpf, kBody, kMud, kPresence, kAir, kLpf };
  ModuleKeys<7> keys{ModuleKind::Eq, {"curve", "hpf", "body", "mud", "presence", "air", "lpf"}};

  explicit Equalizer(float r) : rate(r) {
    // The peaks and the shelf start at 0 dB, so until configure runs only the two outer filters
    // shape the sound.
    c = {highpass(85.0, r, 0.707),          peaking(180.0, 0.0, r, 1.0),         peaking(380.0, 0.0, r, 1.2),
         peaking(3200.0, 0.0, r, 1.0),      high_shelf(11000.0, 0.0, r, 0.707), lowpass(18000.0, r, 0.707)};
  }

  void configure(ModuleValueSpan v, const ModuleDescriptor& d) noexcept MERROW_NONBLOCKING {
    const float cap = 0.45F * rate;
    double q1 = 1.0, q2 = 1.25, q3 = 1.05;
    float air_hz = 11000.0F;
    switch (choice_index(keys(v, d, kCurve))) {
      // A lower q widens a peak: this curve works in broad strokes, and the next one is narrower
      // than the default.
      case 1: q1 = 0.72, q2 = 0.9, q3 = 0.78, air_hz = 10000.0F; break;
      case 2: q1 = 1.15, q2 = 1.6, q3 = 1.25, air_hz = 9200.0F; break;
      default: break;
    }
    c[0] = highpass(std::min(cap, clampf(keys(v, d, kHpf), 20.0F, 300.0F)), rate, 0.707);
    c[1] = peaking(std::min(cap, 180.0F), clampf(keys(v, d, kBody), -12.0F, 12.0F), rate, q1);
    c[2] = peaking(std::min(cap, 380.0F), clampf(keys(v, d, kMud), -12.0F, 12.0F), rate, q2);
    c[3] = peaking(std::min(cap, 3200.0F), clampf(keys(v, d, kPresence), -12.0F, 12.0F), rate, q3);
    c[4] = high_shelf(std::min(cap, air_hz), clampf(keys(v, d, kAir), -12.0F, 12.0F), rate, 0.707);
    c[5] = lowpass(std::min(cap, clampf(keys(v, d, kLpf), 5000.0F, 20000.0F)), rate, 0.707);
  }

  void process_mono(std::span<float> buffer) noexcept MERROW_NONBLOCKING {
    for (float& x : buffer) {
      float y = x;
      // Each filter takes the output of the one before it.
      for (std::size_t i = 0; i < 6; ++i) y = biquad(c[i], h[i], y);
      x = y;
    }
  }

  float gain_reduction_db() const noexcept MERROW_NONBLOCKING { return 0.0F; }
  void reset() noexcept MERROW_NONBLOCKING { h = {}; }
};

// Makes new harmonics from the upper part of the input, high-passes them again and adds them to
// the signal, then lifts the top with a shelf.
struct Exciter {
  History first_h, second_h, shelf_h;
  float rate;
  Coefficients first_c, second_c, shelf_c;
  float drive = 2.2F;
  float asymmetry = 0.28F;
  float sheen = 0.45F;
  float mix = 0.32F;

  enum Key : std::size_t { kAmount, kShimmer, kMix, kMode, kFreq };
  ModuleKeys<5> keys{ModuleKind::Exciter, {"amount", "shimmer", "mix", "mode", "freq"}};

  explicit Exciter(float r)
      : rate(r),
        first_c(highpass(std::min(0.44F * r, 7500.0F), r, 0.707)),
        second_c(highpass(std::min(0.44F * r, 6200.0F), r, 0.707)),
        shelf_c(high_shelf(std::min(0.44F * r, 7500.0F), 2.5, r, 0.707)) {}

  void configure(ModuleValueSpan v, const ModuleDescriptor& d) noexcept MERROW_NONBLOCKING {
    const float cap = 0.44F * rate;
    const float amount = clampf(keys(v, d, kAmount), 0.0F, 1.0F);
    sheen = clampf(keys(v, d, kShimmer), 0.0F, 1.0F);
    mix = clampf(keys(v, d, kMix), 0.0F, 1.0F);
    float drive_scale = 6.0F, shelf_db = 3.6F;
    // Set again on each call because the member keeps its last value; otherwise leaving mode 1
    // would carry its 0.42 into the default mode.
    asymmetry = 0.3F;
    switch (choice_index(keys(v, d, kMode))) {
      case 1: drive_scale = 7.5F, asymmetry = 0.42F, shelf_db = 4.8F; break;
      case 2: drive_scale = 4.8F, asymmetry = 0.18F, shelf_db = 2.4F; break;
      default: break;
    }
    // An amount of 0.5 gives a drive of 4 in the default mode; 0 gives 1, so the harmonics fade
    // but do not stop.
    drive = amount * drive_scale + 1.0F;
    // The upper bound wins when the two cross: at a rate of 6000 Hz the cap is 2640, and f becomes
    // 2640 despite the 3000 minimum.
    const float f = clampf(keys(v, d, kFreq), 3000.0F, std::min(cap, 14000.0F));
    first_c = highpass(std::min(cap, std::max(1600.0F, 0.65F * f)), rate, 0.707);
    second_c = highpass(std::min(cap, std::max(2000.0F, 0.82F * f)), rate, 0.707);
    shelf_c = high_shelf(f, sheen * shelf_db, rate, 0.707);
  }

  void process_mono(std::span<float> buffer) noexcept MERROW_NONBLOCKING {
    if (mix <= 0.001F) return;
    for (float& x : buffer) {
      const float s = drive * biquad(first_c, first_h, x);
      // The square has the same sign for both halves of the wave, which adds even harmonics: with
      // asymmetry 0.3, s = 1 becomes 1.3 and s = -1 becomes -0.7.
      const float a = asymmetry * s * s;
      // The second term takes back part of the one-sided shift; the high-pass that follows removes
      // the constant part that remains.
      const float h = 0.42F * (std::tanh(s + a) - 0.35F * std::tanh(a));
      const float q = clampf(x + 0.52F * mix * biquad(second_c, second_h, h), -1.2F, 1.2F);
      // The filter's output minus its input is just what the shelf adds, so a sheen of 0 leaves q
      // unchanged.
      x = q + mix * sheen * 0.62F * (biquad(shelf_c, shelf_h, q) - q);
    }
  }

  float gain_reduction_db() const noexcept MERROW_NONBLOCKING { return 0.0F; }
  void reset() noexcept MERROW_NONBLOCKING { first_h = second_h = shelf_h = {}; }
};

// Reset returns to this value, so the noise runs through the same sequence after each reset.
constexpr std::uint32_t kRadioSeed = 0x13579BDFU;

// Narrows the signal to a small band, emphasises its focus, saturates it and lets its level waver.
// Style 2 also adds noise.
struct Radio {
  History high_h, low_h, band_h;
  float rate;
  Coefficients high_c, low_c, band_c;
  float flutter_phase = 0.0F;
  std::uint32_t noise_state = kRadioSeed;
  float crunch = 0.45F;
  float flutter = 0.25F;
  float mix = 0.85F;
  std::int32_t style = 0;

  enum Key : std::size_t { kCrunch, kFlutter, kMix, kStyle, kFocus };
  ModuleKeys<5> keys{ModuleKind::Radio, {"crunch", "flutter", "mix", "style", "focus"}};

  explicit Radio(float r)
      : rate(r), high_c(highpass(420.0, r, 0.9)), low_c(lowpass(3100.0, r, 0.9)), band_c(bandpass(1550.0, r, 1.4)) {}

  void configure(ModuleValueSpan v, const ModuleDescriptor& d) noexcept MERROW_NONBLOCKING {
    const float cap = 0.44F * rate;
    crunch = clampf(keys(v, d, kCrunch), 0.0F, 1.0F);
    flutter = clampf(keys(v, d, kFlutter), 0.0F, 1.0F);
    mix = clampf(keys(v, d, kMix), 0.0F, 1.0F);
    style = choice_index(keys(v, d, kStyle));
    float high_hz = 420.0F, low_hz = 3050.0F;
    double band_q = 1.35;
    switch (style) {
      case 1: high_hz = 550.0F, low_hz = 3600.0F, band_q = 2.2; break;
      case 2: high_hz = 140.0F, low_hz = 6500.0F, band_q = 0.8; break;
      case 3: high_hz = 360.0F, low_hz = 2400.0F, band_q = 1.7; break;
      default: break;
    }
    high_c = highpass(std::min(cap, high_hz), rate, 0.85);
    low_c = lowpass(std::min(cap, low_hz), rate, 0.85);
    band_c = bandpass(std::min(cap, clampf(keys(v, d, kFocus), 600.0F, 3800.0F)), rate, band_q);
  }

  void process_mono(std::span<float> buffer) noexcept MERROW_NONBLOCKING {
    if (mix <= 0.001F) return;
    const float drive_scale = style == 1 ? 9.0F : style == 2 ? 3.5F : 6.0F;
    const float c = drive_scale * crunch + 1.0F;
    // Dividing by tanh(c) makes a shaper input of 1 come out as 1 at any crunch, so more crunch
    // changes the curve and not that level.
    const float norm = std::max(std::tanh(c), 0.2F);
    const float depth = 0.16F * flutter;
    constexpr float kFullTurn = 2.0F * std::numbers::pi_v<float>;
    // The phase advance per sample, for 5.2 or 8.5 wavers a second at any sample rate.
    const float step = kFullTurn * (style == 2 ? 5.2F : 8.5F) / rate;
    const bool crackle = style == 2 && flutter > 0.05F;
    for (float& x : buffer) {
      const float w = biquad(high_c, high_h, x);
      const float lv = biquad(low_c, low_h, w);
      const float u = biquad(band_c, band_h, lv);
      // The sine is mapped to 0 to 1, so the gain moves between 1 and 1 - depth: with flutter 0.25
      // that is between 1 and 0.96.
      float y = std::tanh(0.65F * (u + lv) * c) / norm * (1.0F - (0.5F * std::sin(flutter_phase) + 0.5F) * depth);
      if (crackle) {
        // Relies on unsigned arithmetic wrapping at 32 bits.
        noise_state = noise_state * 1664525U + 1013904223U;
        // The upper 23 bits fit a float exactly and give a value from -0.5 up to, but not
        // including, 0.5.
        const float n = static_cast<float>(noise_state >> 9) * 0x1p-23F - 0.5F;
        // Values beyond 0.4975 fill 0.5 percent of the range, so about one sample in 200 becomes a
        // loud click over the faint hiss of the others.
        y += n * (std::abs(n) > 0.4975F ? 0.045F : 0.0022F) * flutter;
      }
      x = x + (y - x) * mix;
      // Wrapping keeps the phase small; a float that kept growing would lose the precision to add
      // the step.
      flutter_phase = std::fmod(flutter_phase + step, kFullTurn);
    }
  }

  float gain_reduction_db() const noexcept MERROW_NONBLOCKING { return 0.0F; }
  void reset() noexcept MERROW_NONBLOCKING {
    high_h = low_h = band_h = {};
    flutter_phase = 0.0F;
    noise_state = kRadioSeed;
  }
};

}  // namespace

// The type in the table and the type created must be the same, since the table's functions cast
// the untyped state back to it.
ModuleProcessor make_preamp(float rate) { return {&mono_ops<Preamp>, new Preamp(rate)}; }
ModuleProcessor make_equalizer(float rate) { return {&mono_ops<Equalizer>, new Equalizer(rate)}; }
ModuleProcessor make_exciter(float rate) { return {&mono_ops<Exciter>, new Exciter(rate)}; }
ModuleProcessor make_radio(float rate) { return {&mono_ops<Radio>, new Radio(rate)}; }

}  // namespace tessarynth_engine::kernel
