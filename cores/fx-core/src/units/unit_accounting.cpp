/*
 * Works out how much memory a unit takes, as a number of bytes and a count of separate blocks.
 * node_storage_size adds the state record, sized by kind, to the buffers that kind needs: fixed
 * tap arrays, the analyser's tables from analysis_storage_size, or what unit_storage_size reports
 * for the layout. An error from either helper is passed on to the caller.
 */
#include "fx-core/units/unit_accounting.hpp"

#include <bit>

#include "fft-core/prepared_fft.hpp"
#include "fx-core/units/unit_node.hpp"
#include "pcm-core/numeric.hpp"

namespace fx_core {
namespace {

constexpr std::uint64_t kTapBytes = kDecimationTaps * sizeof(float);

// The bytes of each kind's state record as this library lays it out.
std::uint64_t state_record_bytes(UnitKind kind) {
  // There is no default, so a compiler that checks enum switches can report a kind left out here.
  // A value outside the enumerators drops through to 0.
  switch (kind) {
    case UnitKind::StereoDelay: return sizeof(StereoDelay);
    case UnitKind::PatternDelay: return sizeof(PatternDelay);
    case UnitKind::Room:
    case UnitKind::AcousticRoom: return sizeof(Room);
    case UnitKind::DeEsser: return sizeof(DeEsser);
    case UnitKind::TransientShaper: return sizeof(TransientShaper);
    case UnitKind::StereoMotion: return sizeof(StereoMotion);
    case UnitKind::Flanger: return sizeof(Flanger);
    case UnitKind::StereoChorus: return sizeof(StereoChorus);
    case UnitKind::Saturation: return sizeof(Saturation);
    case UnitKind::HarmonicDrive: return sizeof(HarmonicDrive);
    case UnitKind::Resonance: return sizeof(ResonanceUnit);
    case UnitKind::Octave: return sizeof(OctaveGenerator);
    case UnitKind::StereoDetune: return sizeof(StereoDetune);
    case UnitKind::HarmonicTremolo: return sizeof(HarmonicTremolo);
    case UnitKind::EnvelopeFilter: return sizeof(EnvelopeFilter);
    case UnitKind::Limiter: return sizeof(TruePeakLimiter);
    case UnitKind::DynamicEq: return sizeof(DynamicEq);
    case UnitKind::Multiband: return sizeof(MultibandCompressor);
    case UnitKind::Expander: return sizeof(LookaheadExpander);
    case UnitKind::RotarySpeaker: return sizeof(RotarySpeaker);
    case UnitKind::StereoPhaser: return sizeof(StereoPhaser);
  }
  return 0;
}

}  // namespace

std::expected<StorageSize, LayoutError> analysis_storage_size(std::uint64_t n) {
  // A power of two has one bit set, so its trailing zero count is its log2: 1024 gives 10, and the
  // longest length accepted is 2^32. The first test turns away 1, which is also a power of two.
  if (n < 2 || !std::has_single_bit(n) || std::countr_zero(n) > 32) {
    return std::unexpected(LayoutError::InvalidShape);
  }
  const std::uint64_t pairs = fft_core::fft_swap_pair_count(n);
  const auto scaled = pcm_core::checked_mul<std::uint64_t>(44, n);
  const auto swaps = pcm_core::checked_mul<std::uint64_t>(8, pairs);
  if (!scaled || !swaps) return std::unexpected(LayoutError::CapacityOverflow);
  // An empty swap table adds no block. For n = 1024 the first part is 44 x 1024 = 45056 bytes in 8
  // blocks.
  return storage_layout_add({StorageSize{*scaled, 8}, StorageSize{16, 0}, StorageSize{*swaps, pairs > 0 ? 1U : 0U}});
}

std::expected<StorageSize, LayoutError> node_storage_size(const UnitStorageLayout& layout) {
  const std::uint64_t record = state_record_bytes(layout.kind);
  switch (layout.kind) {
    case UnitKind::Saturation:
      // One block for the record and one for each of the two tap arrays.
      return StorageSize{record + 2 * kTapBytes, 3};
    case UnitKind::HarmonicDrive:
      return StorageSize{record + 6 * kTapBytes, 7};
    case UnitKind::Limiter:
      // Ring, delay line and slots live inside the record.
      return StorageSize{record, 1};
    case UnitKind::Resonance: {
      const auto analyser = analysis_storage_size(layout.resonance.length);
      if (!analyser) return std::unexpected(analyser.error());
      return storage_layout_add({*analyser, StorageSize{record, 1}});
    }
    default:
      break;
  }
  const auto lines = unit_storage_size(layout);
  if (!lines) return std::unexpected(lines.error());
  return storage_layout_add({StorageSize{record, 1}, *lines});
}

}  // namespace fx_core
