/*
 * Works out how much storage a node of each unit kind needs, as a byte total paired with a count.
 * Kinds with filter taps or an analyser are worked out case by case; the others add the size of
 * their state record to what unit_storage_size reports. Errors from the inner calculations are
 * handed on to the caller unchanged.
 */
#include "fx-core/unit_accounting.hpp"

#include <bit>
#include <optional>

#include "fft-core/prepared_fft.hpp"
#include "fx-core/dynamic_eq.hpp"
#include "fx-core/harmonic_drive.hpp"
#include "fx-core/octave_generator.hpp"
#include "fx-core/pattern_delay.hpp"
#include "fx-core/resonance.hpp"
#include "fx-core/room.hpp"
#include "fx-core/saturation.hpp"
#include "fx-core/stereo_delay.hpp"
#include "fx-core/stereo_detune.hpp"
#include "pcm-core/numeric.hpp"

namespace fx_core {
namespace {

constexpr std::uint64_t kTapBytes = kDecimationTaps * sizeof(float);

// The state record of kinds whose state is one plain record.
std::optional<std::uint64_t> state_record_bytes(UnitKind kind) {
  switch (kind) {
    case UnitKind::StereoDelay:
      return sizeof(StereoDelay);
    case UnitKind::PatternDelay:
      return sizeof(PatternDelay);
    case UnitKind::Room:
    case UnitKind::AcousticRoom:
      return sizeof(Room);
    case UnitKind::Octave:
      return sizeof(OctaveGenerator);
    case UnitKind::StereoDetune:
      return sizeof(StereoDetune);
    case UnitKind::DynamicEq:
      return sizeof(DynamicEq);
    default:
      return std::nullopt;
  }
}

}  // namespace

// n must be a power of two from 2 to 2^32. The products are checked, so an overflow gives
// CapacityOverflow and not a small wrapped size. For n = 1024 the first part is 45056 bytes. With
// no swap pairs, the swap table adds neither bytes nor count.
std::expected<StorageSize, LayoutError> analysis_storage_size(std::uint64_t n) {
  if (n < 2 || !std::has_single_bit(n) || std::countr_zero(n) > 32) {
    return std::unexpected(LayoutError::InvalidShape);
  }
  const std::uint64_t pairs = fft_core::fft_swap_pair_count(n);
  const auto scaled = pcm_core::checked_mul<std::uint64_t>(44, n);
  const auto swaps = pcm_core::checked_mul<std::uint64_t>(8, pairs);
  if (!scaled || !swaps) return std::unexpected(LayoutError::CapacityOverflow);
  return storage_layout_add({StorageSize{*scaled, 8}, StorageSize{16, 0}, StorageSize{*swaps, pairs > 0 ? 1U : 0U}});
}

std::expected<StorageSize, LayoutError> node_storage_size(const UnitStorageLayout& layout) {
  switch (layout.kind) {
    case UnitKind::Saturation:
      // The count is the record plus its tap arrays: 1 + 2 = 3 here, 1 + 6 = 7 for HarmonicDrive.
      return StorageSize{sizeof(Saturation) + 2 * kTapBytes, 3};
    case UnitKind::HarmonicDrive:
      return StorageSize{sizeof(HarmonicDrive) + 6 * kTapBytes, 7};
    case UnitKind::Limiter: {
      const auto block = unit_storage_size(layout);
      if (!block) return std::unexpected(block.error());
      // Keeps the reported bytes, but always counts them as one.
      return StorageSize{block->bytes, 1};
    }
    case UnitKind::Resonance: {
      const auto analyser = analysis_storage_size(layout.resonance.length);
      if (!analyser) return std::unexpected(analyser.error());
      return storage_layout_add({*analyser, StorageSize{sizeof(ResonanceUnit), 1}});
    }
    default:
      break;
  }
  // A kind handled neither above nor in state_record_bytes ends as InvalidShape, so a new kind has
  // to be entered in one of the two.
  const auto record = state_record_bytes(layout.kind);
  if (!record) return std::unexpected(LayoutError::InvalidShape);
  const auto lines = unit_storage_size(layout);
  if (!lines) return std::unexpected(lines.error());
  return storage_layout_add({StorageSize{*record, 1}, *lines});
}

}  // namespace fx_core
