/*
 * Picks the frame geometry for a sample rate, checks the formant limits, builds the processing
 * plan and works out which samples a selection touches. formant_plan_for_rate and formant_plan_new
 * share the same frame size rule, so geometry and plan agree for a given rate. The range functions
 * need the geometry alone and snap to blocks of 32 hops. Their sums run in 128 bits where a
 * position near the top of size_t could wrap.
 */
#include "fx-core/formant/formant_plan.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "pcm-core/numeric.hpp"

namespace fx_core {

namespace {

constexpr std::uint32_t kMinRate = 8000;
constexpr std::uint32_t kMaxRate = 192000;
constexpr std::size_t kBlockHops = 32;

std::unexpected<FormantError> plan_fail(FormantErrorKind kind) {
  return std::unexpected(FormantError::make(kind));
}

bool rate_in_range(std::uint32_t rate) noexcept { return rate >= kMinRate && rate <= kMaxRate; }

// The smallest power of two of at least floor(rate x 42 / 1000): about 42 ms.
std::size_t frame_size_for(std::uint32_t rate) noexcept {
  // At 48000 Hz this is 2016, rounded up to 2048; 8000 Hz gives 336 and 512, 192000 Hz gives 8064
  // and 8192.
  const std::uint64_t least = std::uint64_t{rate} * 42 / 1000;
  return static_cast<std::size_t>(std::bit_ceil(least));
}

// At 48000 Hz the values are 2048, 512 and 2048, so a block is 32 x 512 = 16384 samples.
FormantGeometry geometry_of(std::size_t n) noexcept { return FormantGeometry{n, n / 4, n}; }

// 32 x hop, or nothing for a hop of 0 or above 2^59 - 1.
std::optional<std::size_t> block_len(std::size_t hop) noexcept {
  // The bound is the largest hop whose product with 32 still fits 64 bits.
  if (hop == 0 || hop > (std::size_t{1} << 59) - 1) return std::nullopt;
  return pcm_core::checked_mul(hop, kBlockHops);
}

}  // namespace

std::string FormantError::display() const {
  switch (kind) {
    case FormantErrorKind::RateOutOfRange:
      return "formant processing uses a sample rate between 8000 and 192000 Hz";
    case FormantErrorKind::UnsupportedLayout:
      return "formant processing requires complete mono or stereo frames at the prepared rate";
    case FormantErrorKind::SampleOutOfRange:
      return "sample is nonfinite or too large for the prepared transform";
    case FormantErrorKind::SelectionOutOfRange:
      return "formant selection extends past the source PCM";
    case FormantErrorKind::ShiftOutOfRange:
      return "formant shift, preservation or source envelope movement is outside its supported "
             "range";
    case FormantErrorKind::InvalidLimits:
      return "invalid formant frequency limits, cepstral smoothing or gain limit";
    case FormantErrorKind::TooLarge:
      return "formant result exceeds memory or integer position limits";
    case FormantErrorKind::Cancelled:
      return "formant processing cancelled";
    case FormantErrorKind::Stft:
      return stft.display();
  }
  return "formant processing cancelled";
}

std::expected<float, FormantError> effective_formant_shift(const FormantSettings& settings) noexcept {
  const float s = settings.shift_semitones;
  const float p = settings.preserve;
  const float e = settings.pitch_envelope_shift_semitones;
  // Each test is written to plan_fail for NaN.
  if (!(std::fabs(s) <= 12.0f) || !(p >= 0.0f && p <= 1.0f) || !(std::fabs(e) <= 24.0f)) {
    return plan_fail(FormantErrorKind::ShiftOutOfRange);
  }
  const float undone = p * e;
  // The preserved share of the envelope movement is taken off the requested shift: s = 2, p = 0.5
  // and e = 7 give -1.5. In-range inputs can still reach -36, hence the clamp.
  return std::clamp(s - undone, -12.0f, 12.0f);
}

std::expected<FormantGeometry, FormantError> formant_plan_for_rate(std::uint32_t rate) noexcept {
  if (!rate_in_range(rate)) return plan_fail(FormantErrorKind::RateOutOfRange);
  return geometry_of(frame_size_for(rate));
}

std::expected<FormantPlan, FormantError> formant_plan_new(std::uint32_t rate,
                                                          const FormantLimits& limits) {
  if (!rate_in_range(rate)) return plan_fail(FormantErrorKind::RateOutOfRange);
  const float nyquist = static_cast<float>(rate) * 0.5f;
  // The tests are phrased so that a NaN limit fails them. The strict low < high also keeps the
  // ramp width in envelope_plan_new above zero.
  const bool limits_ok = limits.low_hz >= 0.0f && limits.low_hz < limits.high_hz &&
                         limits.high_hz >= 0.0f && limits.high_hz <= nyquist &&
                         limits.smoothing_ms >= 0.25f && limits.smoothing_ms <= 5.0f &&
                         limits.gain_limit_db >= 0.5f && limits.gain_limit_db <= 24.0f;
  if (!limits_ok) return plan_fail(FormantErrorKind::InvalidLimits);

  const std::size_t n = frame_size_for(rate);
  // A refusal by either builder is reported as this one nested error.
  const auto invalid_geometry =
      FormantError::from_stft(fft_core::StftError(fft_core::StftErrorKind::InvalidGeometry));
  auto stft = fft_core::stft_plan_new(n, n / 4);
  if (!stft) return std::unexpected(invalid_geometry);
  auto envelope = envelope_plan_new(rate, n, limits);
  if (!envelope) return std::unexpected(invalid_geometry);
  return FormantPlan{std::move(*stft), std::move(*envelope), n, n / 4, rate};
}

std::expected<FormantPlan, FormantError> formant_plan_with_limits(std::uint32_t rate) {
  return formant_plan_new(rate, formant_limits_default(rate));
}

std::expected<std::size_t, FormantError> formant_block_len(const FormantGeometry& geometry) noexcept {
  const auto d = block_len(geometry.hop);
  if (!d) return plan_fail(FormantErrorKind::TooLarge);
  return *d;
}

// Snaps the selection outward to whole blocks first and then adds the context on both sides. With
// d = 16384, c = 2048 and length 100000, the selection 20000 to 30000 becomes 14336 to 34816.
std::expected<FormantRange, FormantError> align_range_to_blocks(const FormantGeometry& geometry,
                                                                std::size_t length,
                                                                std::size_t start,
                                                                std::size_t end) noexcept {
  using pcm_core::u128;
  if (end > length) return plan_fail(FormantErrorKind::SelectionOutOfRange);
  // An empty selection is answered before the hop is looked at, so it succeeds with any geometry.
  if (start == end) return FormantRange{end, end};
  const auto block = block_len(geometry.hop);
  if (!block) return plan_fail(FormantErrorKind::TooLarge);
  const u128 d = *block;
  const u128 c = geometry.context;
  const u128 snapped_end = (u128{end} + d - 1) / d * d;
  // The narrowing saturates, and the minimum with the length then brings the bound back inside the
  // source.
  const std::size_t window_end =
      std::min(length, pcm_core::saturating_narrow<std::size_t>(snapped_end + c));
  const u128 snapped_start = u128{start} / d * d;
  const std::size_t window_start =
      snapped_start > c ? static_cast<std::size_t>(snapped_start - c) : 0;
  // Both bounds only move outward, so an ordered selection never ends here.
  if (window_end < window_start) return plan_fail(FormantErrorKind::SelectionOutOfRange);
  return FormantRange{window_start, window_end};
}

// Works in the opposite order to align_range_to_blocks: the context is added first and the result
// snapped to blocks. The same 20000 to 30000 widens to 17952 to 32048 and then snaps to 16384 to
// 32768.
std::expected<FormantRange, FormantError> formant_affected_range(const FormantGeometry& geometry,
                                                                 std::size_t length,
                                                                 std::size_t start,
                                                                 std::size_t end) noexcept {
  using pcm_core::u128;
  if (end > length) return plan_fail(FormantErrorKind::SelectionOutOfRange);
  if (start == end) return FormantRange{end, end};
  // Callers pass ordered ranges; a reversed one is refused rather than widened.
  if (start > end) return plan_fail(FormantErrorKind::SelectionOutOfRange);
  const auto block = block_len(geometry.hop);
  if (!block) return plan_fail(FormantErrorKind::TooLarge);
  const std::size_t d = *block;
  const std::size_t c = geometry.context;
  const std::size_t lowered = start > c ? start - c : 0;
  const std::size_t range_start = lowered / d * d;
  const std::size_t widened = pcm_core::saturating_narrow<std::size_t>(u128{end} + c);
  const auto snapped = pcm_core::narrow_u128<std::size_t>((u128{widened} + d - 1) / d * d);
  // A snapped end that does not fit size_t lies past the source anyway, so the length takes its
  // place.
  const std::size_t range_end = snapped ? std::min(length, *snapped) : length;
  return FormantRange{range_start, range_end};
}

}  // namespace fx_core
