/*
 * Holds the arithmetic that module kernels share and the factory that picks a kernel for a module
 * kind. Parameters are read by key or index with defaults resolved on the way, and times in
 * milliseconds become smoothing coefficients. Pitch correction runs in two stages: a detected note
 * is snapped to a scale, then the distance is softened into a shift.
 */
#include "tessarynth-engine/service/module_processor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "modules/module_kernels.hpp"
#include "pcm-core/numeric.hpp"

namespace tessarynth_engine {

float module_value(ModuleValueSpan values, const ModuleDescriptor& descriptor, std::string_view key) noexcept {
  const auto index = find_parameter_spec(descriptor, key);
  return index ? module_value_at(values, descriptor, *index) : 0.0F;
}

float module_value_at(ModuleValueSpan values, const ModuleDescriptor& descriptor, std::size_t index) noexcept MERROW_NONBLOCKING {
  if (index >= kMaxModuleParameters || index >= descriptor.params.size()) return 0.0F;
  const float value = values[index];
  const ParameterSpec& spec = descriptor.params[index];
  // The exact comparison is intended: a value still equal to the default reads as 0, while the
  // smallest change from it passes through as set.
  if (spec.off_at_default && value == spec.default_value) return 0.0F;
  return value;
}

std::int32_t choice_index(float value) noexcept { return pcm_core::saturate_cast<std::int32_t>(std::round(value)); }

// Used as k in y = (1 - k) * target + k * y, this leaves about 37% of the gap after ms
// milliseconds. 10 ms at 48 kHz is 480 samples, so k is about 0.9979.
float time_coefficient(float ms, float rate) noexcept { return std::exp(-1.0F / (ms * rate / 1000.0F)); }

namespace {

std::span<const std::int32_t> scale_degrees(std::int32_t scale) noexcept {
  static constexpr std::int32_t kChromatic[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  static constexpr std::int32_t kMajor[] = {0, 2, 4, 5, 7, 9, 11};
  static constexpr std::int32_t kMinor[] = {0, 2, 3, 5, 7, 8, 10};
  static constexpr std::int32_t kPentatonic[] = {0, 2, 4, 7, 9};
  if (scale == 1) return kMajor;
  if (scale == 2) return kMinor;
  if (scale == 3) return kPentatonic;
  return kChromatic;
}

}  // namespace

float nearest_scale_note(float detected, std::int32_t key, std::int32_t scale) noexcept {
  const std::span<const std::int32_t> degrees = scale_degrees(scale);
  const std::int64_t q = pcm_core::saturate_cast<std::int32_t>(std::floor(detected));
  const std::int64_t from_key = q - key;
  // Integer division truncates toward zero, so notes below the key are rounded down by hand:
  // from_key -1 gives octave -1, not 0.
  const std::int64_t octaves = from_key >= 0 ? from_key / 12 : -((-from_key + 11) / 12);
  const auto base = static_cast<float>(key + 12 * octaves);
  float nearest = base;
  float best = std::numeric_limits<float>::infinity();
  // The octave above matters near the top of a scale. For 71.8 in key 0, pentatonic, base is 60
  // and its highest degree is 69, but 72 is nearer. Lower candidates come first, so a tie goes to
  // the lower note.
  for (int o : {-12, 0, 12}) {
    for (std::int32_t s : degrees) {
      const float candidate = base + static_cast<float>(o + s);
      const float distance = std::abs(candidate - detected);
      if (distance < best) {  // strictly nearer: the first of equals stays
        best = distance;
        nearest = candidate;
      }
    }
  }
  return nearest;
}

bool scale_has_note(float note, std::int32_t key, std::int32_t scale) noexcept {
  // The size test also fails for NaN and infinity, which keeps the integer cast below well
  // defined.
  if (!(std::abs(note) < 1e6F) || note != std::round(note)) return false;
  const std::int64_t degree = ((static_cast<std::int64_t>(note) - key) % 12 + 12) % 12;
  for (std::int32_t s : scale_degrees(scale)) {
    if (s == degree) return true;
  }
  return false;
}

float note_correction_semitones(float note, float detected, float humanize) noexcept {
  const float e = note - detected;
  // Small errors are left mostly alone. With humanize 0.5 the limit is 0.16: an error of 0.1 is
  // corrected by 0.056, an error of 1 by 0.85.
  const float k = humanize * (humanize * 0.32F > std::abs(e) ? 0.88F : 0.3F);
  return std::clamp((1.0F - k) * e, -3.5F, 3.5F);
}

float pitch_correction_semitones(float detected, std::int32_t key, std::int32_t scale, float humanize) noexcept {
  return note_correction_semitones(nearest_scale_note(detected, key, scale), detected, humanize);
}

ModuleProcessor build_module_processor(ModuleKind kind, float sample_rate) {
  const float rate = std::isfinite(sample_rate) ? std::max(sample_rate, 8000.0F) : 48000.0F;
  using K = ModuleKind;
  switch (kind) {
    case K::Gate: return kernel::make_gate(rate);
    case K::Pitch: return kernel::make_pitch(rate);
    case K::DeEsser: return kernel::make_deesser(rate);
    case K::DeHarsh: return kernel::make_deharsh(rate);
    case K::Comp: return kernel::make_compressor(rate);
    case K::Preamp: return kernel::make_preamp(rate);
    case K::Eq: return kernel::make_equalizer(rate);
    case K::Exciter: return kernel::make_exciter(rate);
    case K::Formant: return kernel::make_formant(rate);
    case K::Harmonizer: return kernel::make_harmonizer(rate);
    case K::Doubler: return kernel::make_doubler(rate);
    case K::Chorus: return kernel::make_chorus(rate);
    case K::Radio: return kernel::make_radio(rate);
    case K::Delay: return kernel::make_delay(rate);
    case K::Reverb: return kernel::make_reverb(rate);
    case K::Limiter: return kernel::make_limiter(rate);
    case K::DynamicEq:
    case K::Expander:
    case K::AcousticRoom:
    case K::ResonanceSuppressor:
    case K::StereoDetune: return kernel::make_studio_unit(kind, rate);
  }
  // A value outside the listed kinds still yields a working processor.
  return kernel::make_gate(rate);
}

}  // namespace tessarynth_engine
