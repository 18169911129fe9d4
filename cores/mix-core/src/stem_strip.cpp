#include "mix-core/stem_strip.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace mix_core {
namespace {

using fx_core::RateFilterKind;

struct Band {
  RateFilterKind kind;
  double frequency_hz;
  double q;
};
constexpr std::array<Band, 3> kBands = {{
    {RateFilterKind::LowShelf, 120.0, 0.707},
    {RateFilterKind::Peaking, 1000.0, 0.8},
    {RateFilterKind::HighShelf, 8000.0, 0.707},
}};

constexpr double kMinRate = 8000.0;
constexpr double kMaxRate = 384000.0;
constexpr std::size_t kCompressorFirst = 3;  // index of threshold in StemStrip::parameters

bool in_range(float v, float lo, float hi) noexcept {
  return std::isfinite(v) && v >= lo && v <= hi;
}

std::expected<void, StemStripError> fail(StemStripField field) noexcept {
  return std::unexpected(StemStripError{field});
}

std::expected<void, StemStripError> settings_check(const StemStripSettings& s) noexcept {
  if (s.schema_version != 1) return fail(StemStripField::SchemaVersion);
  if (!in_range(s.low_shelf_gain, -12.0F, 12.0F)) return fail(StemStripField::LowShelfGain);
  if (!in_range(s.middle_gain, -12.0F, 12.0F)) return fail(StemStripField::MiddleGain);
  if (!in_range(s.high_shelf_gain, -12.0F, 12.0F)) return fail(StemStripField::HighShelfGain);
  return compressor_settings_check(s.compressor);
}

std::array<float, 9> parameter_targets(const StemStripSettings& s) noexcept {
  const CompressorSettings& c = s.compressor;
  return {s.low_shelf_gain, s.middle_gain, s.high_shelf_gain, c.threshold, c.ratio,
          c.attack,         c.release,     c.knee,            c.makeup_gain};
}

fx_core::DynamicsSettings dynamics_of(const CompressorSettings& c) noexcept {
  return {c.threshold, c.ratio, c.attack, c.release, c.knee, c.makeup_gain};
}

bool transparent_settings(const StemStripSettings& s) noexcept {
  return s.low_shelf_gain == 0.0F && s.middle_gain == 0.0F && s.high_shelf_gain == 0.0F &&
         s.bypass && !s.compressor_enabled;
}

// The fields the strip acts on; the carried flag bytes are left out on purpose.
bool same_processing(const StemStripSettings& a, const StemStripSettings& b) noexcept {
  return a.schema_version == b.schema_version && parameter_targets(a) == parameter_targets(b) &&
         a.compressor_enabled == b.compressor_enabled && a.bypass == b.bypass;
}

// One-pole coefficient for a time constant; instantaneous when the constant is under a
// sample's worth of float resolution.
double one_pole(double seconds, double rate) noexcept {
  const double samples = seconds * rate;
  if (samples <= 1.1920929e-7) return 1.0;
  return 1.0 - std::exp(-1.0 / samples);
}

void design_bands(StemStrip& strip) noexcept {
  for (std::size_t i = 0; i < kBands.size(); ++i) {
    strip.bands[i] = fx_core::rate_filter_new(kBands[i].kind, kBands[i].frequency_hz,
                                              strip.parameters[i].target, kBands[i].q,
                                              strip.sample_rate);
  }
}

void configure_compressor(StemStrip& strip) noexcept {
  fx_core::DynamicsSettings d = dynamics_of(strip.applied.compressor);
  strip.compressor = fx_core::dynamics_configure(d, static_cast<float>(strip.sample_rate));
}

void settle_switch(Smoothed& v, double coefficient) noexcept {
  v.current += (v.target - v.current) * coefficient;
  if (std::isfinite(v.target) && std::fabs(v.current - v.target) <= 1e-6) v.current = v.target;
}

void update_parameters(StemStrip& strip) noexcept {
  bool compressor_changed = false;
  for (std::size_t i = 0; i < strip.parameters.size(); ++i) {
    Smoothed& p = strip.parameters[i];
    if (p.current == p.target) continue;
    const double before = p.current;
    p.current = p.target + (p.current - p.target) * strip.parameter_step;
    if (std::fabs(p.current - p.target) <= 1e-6 * std::max(std::fabs(p.target), 1.0)) {
      p.current = p.target;
    }
    if (p.current == before) continue;
    if (i < kCompressorFirst) {
      fx_core::shelf_gain_design(strip.bands[i], kBands[i].kind, kBands[i].frequency_hz,
                                 p.current, kBands[i].q);
    } else {
      compressor_changed = true;
    }
  }
  if (compressor_changed) {
    const auto& p = strip.parameters;
    const auto f = [&p](std::size_t i) { return static_cast<float>(p[i].current); };
    fx_core::multiband_band_settings(strip.compressor, f(3), f(4), f(5), f(6), f(7), f(8));
  }
}

float finite_or_zero(float v) noexcept { return std::isfinite(v) ? v : 0.0F; }

}  // namespace

std::string_view StemStripError::display() const noexcept {
  switch (field) {
    case StemStripField::SchemaVersion: return "schema version";
    case StemStripField::LowShelfGain: return "low shelf gain";
    case StemStripField::MiddleGain: return "middle gain";
    case StemStripField::HighShelfGain: return "high shelf gain";
    case StemStripField::CompressorThreshold: return "compressor threshold";
    case StemStripField::CompressorRatio: return "compressor ratio";
    case StemStripField::CompressorAttack: return "compressor attack";
    case StemStripField::CompressorRelease: return "compressor release";
    case StemStripField::CompressorKnee: return "compressor knee";
    case StemStripField::CompressorMakeupGain: return "compressor makeup gain";
    case StemStripField::SampleRate: return "sample rate";
  }
  return "sample rate";
}

std::expected<void, StemStripError> compressor_settings_check(
    const CompressorSettings& s) noexcept {
  if (!in_range(s.threshold, -60.0F, 0.0F)) return fail(StemStripField::CompressorThreshold);
  if (!in_range(s.ratio, 1.0F, 20.0F)) return fail(StemStripField::CompressorRatio);
  if (!in_range(s.attack, 0.1F, 200.0F)) return fail(StemStripField::CompressorAttack);
  if (!in_range(s.release, 1.0F, 2000.0F)) return fail(StemStripField::CompressorRelease);
  if (!in_range(s.knee, 0.0F, 24.0F)) return fail(StemStripField::CompressorKnee);
  if (!in_range(s.makeup_gain, -12.0F, 12.0F)) return fail(StemStripField::CompressorMakeupGain);
  return {};
}

std::expected<StemStrip, StemStripError> stem_strip_prepare(const StemStripSettings& settings,
                                                            double sample_rate_hz) noexcept {
  if (auto ok = settings_check(settings); !ok) return std::unexpected(ok.error());
  if (!std::isfinite(sample_rate_hz) || sample_rate_hz < kMinRate || sample_rate_hz > kMaxRate) {
    return std::unexpected(StemStripError{StemStripField::SampleRate});
  }
  StemStrip strip;
  strip.sample_rate = sample_rate_hz;
  strip.applied = settings;
  const auto targets = parameter_targets(settings);
  for (std::size_t i = 0; i < targets.size(); ++i) strip.parameters[i] = {targets[i], targets[i]};
  design_bands(strip);
  configure_compressor(strip);
  strip.parameter_coefficient = one_pole(0.012, sample_rate_hz);
  strip.parameter_step =
      std::pow(1.0 - strip.parameter_coefficient, static_cast<double>(kStemStripUpdateFrames));
  strip.switch_coefficient = one_pole(0.008, sample_rate_hz);
  const double mix = settings.compressor_enabled ? 1.0 : 0.0;
  const double wet = settings.bypass ? 0.0 : 1.0;
  strip.compressor_mix = {mix, mix};
  strip.wet = {wet, wet};
  strip.countdown = 0;
  strip.transparent = transparent_settings(settings);
  return strip;
}

std::expected<void, StemStripError> stem_strip_apply(StemStrip& strip,
                                                     const StemStripSettings& settings) noexcept {
  if (auto ok = settings_check(settings); !ok) return ok;
  if (same_processing(settings, strip.applied)) return {};
  strip.transparent = strip.transparent && transparent_settings(settings);
  const auto targets = parameter_targets(settings);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (std::isfinite(targets[i])) strip.parameters[i].target = targets[i];
  }
  strip.compressor_mix.target = settings.compressor_enabled ? 1.0 : 0.0;
  strip.wet.target = settings.bypass ? 0.0 : 1.0;
  strip.applied = settings;
  return {};
}

std::pair<float, float> stem_strip_process_frame(StemStrip& strip, float left,
                                                 float right) noexcept {
  if (strip.transparent) return {left, right};

  if (strip.countdown == 0) {
    update_parameters(strip);
    strip.countdown = kStemStripUpdateFrames;
  }
  --strip.countdown;

  const float dry_l = finite_or_zero(left);
  const float dry_r = finite_or_zero(right);

  float eq_l = dry_l;
  float eq_r = dry_r;
  // A stage output too large for 32-bit would carry an infinity into the next stage's
  // history, where it turns into NaN and silences the track for good: feed silence instead.
  for (auto& band : strip.bands) {
    std::tie(eq_l, eq_r) =
        fx_core::rate_filter_process_frame(band, finite_or_zero(eq_l), finite_or_zero(eq_r));
  }

  // Gain computer on the louder channel, with the strip's current (gliding) values.
  const auto& p = strip.parameters;
  const auto threshold = static_cast<float>(p[3].current);
  const auto ratio = static_cast<float>(p[4].current);
  const auto knee = static_cast<float>(p[7].current);
  const float level = std::max(std::fabs(eq_l), std::fabs(eq_r));
  const float level_db =
      std::isinf(level) ? -120.0F : 20.0F * std::log10(std::max(level, 1e-6F));
  const float over = level_db - threshold;
  const float slope = 1.0F / ratio - 1.0F;
  float target = 0.0F;
  if (knee > 0.0F && std::fabs(over) < knee / 2.0F) {
    const float o = over + knee / 2.0F;
    target = slope * o * o / (2.0F * knee);
  } else if (over > 0.0F) {
    target = slope * over;
  }

  float& reduction = strip.compressor.envelope_db;
  const float coefficient = (target < 0.0F && target <= reduction)
                                ? strip.compressor.attack_coefficient
                                : strip.compressor.release_coefficient;
  reduction += (target - reduction) * coefficient;

  const float gain = std::pow(10.0F, reduction / 20.0F) * strip.compressor.makeup_gain;
  settle_switch(strip.compressor_mix, strip.switch_coefficient);
  const auto applied_gain =
      static_cast<float>((gain - 1.0F) * strip.compressor_mix.current + 1.0);

  const float out_l = finite_or_zero(eq_l * applied_gain);
  const float out_r = finite_or_zero(eq_r * applied_gain);

  settle_switch(strip.wet, strip.switch_coefficient);
  const double wet = strip.wet.current;
  if (wet == 0.0) return {left, right};
  if (wet == 1.0) return {out_l, out_r};
  return {static_cast<float>(dry_l + (out_l - dry_l) * wet),
          static_cast<float>(dry_r + (out_r - dry_r) * wet)};
}

void stem_strip_snap(StemStrip& strip) noexcept {
  for (auto& p : strip.parameters) p.current = p.target;
  design_bands(strip);
  configure_compressor(strip);
  strip.compressor_mix.current = strip.compressor_mix.target;
  strip.wet.current = strip.wet.target;
  strip.countdown = 0;
}

}  // namespace mix_core
