// AlignmentError: the error type of reference alignment (note matching, the DTW lattice
// and the timing warp), and EvaluationError for evaluation observations.
//
// A plain value: a kind plus the payload its message needs. `display()` gives the user
// text exactly as the product shows it. `Invalid` carries one of the fixed reasons below
// (a static text); `CellBudget` the budget in cells; `Stretch` the time map's error,
// shown with its own text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "resample-core/stretch/stretch_error.hpp"

namespace pitch_core {

enum class AlignmentErrorKind : std::uint8_t {
  Invalid = 0,
  CellBudget = 1,
  LatticeAllocation = 2,
  BandTooNarrow = 3,
  OutsideRegion = 4,
  Cancelled = 5,
  Stretch = 6,
};

inline constexpr std::string_view kAlignmentInvalidPrefix = "invalid reference alignment: ";
inline constexpr std::string_view kAlignmentCellBudgetPrefix = "reference alignment exceeds the ";
inline constexpr std::string_view kAlignmentCellBudgetSuffix = "-cell DTW budget";
inline constexpr std::string_view kAlignmentLatticeAllocationText =
    "cannot allocate the bounded reference alignment lattice";
inline constexpr std::string_view kAlignmentBandTooNarrowText =
    "DTW band is too narrow for this note sequence and anchors";
inline constexpr std::string_view kAlignmentOutsideRegionText =
    "alignment no longer describes the observations outside the requested region";
inline constexpr std::string_view kAlignmentCancelledText = "reference alignment cancelled";

// Reasons of `Invalid`.
inline constexpr std::string_view kAlignmentConfigReason =
    "strength or confidence outside 0..=1, or invalid DTW limits";
inline constexpr std::string_view kAlignmentNotesReason =
    "notes require unique IDs, confidence in 0..=1 and disjoint ordered spans";
inline constexpr std::string_view kManualOutsideRegionReason =
    "manual match names a recording note outside the requested region";
inline constexpr std::string_view kManualDuplicateReason =
    "duplicate manual match for one recording note";
inline constexpr std::string_view kManualUnavailableReferenceReason =
    "manual match names an unavailable reference note";
inline constexpr std::string_view kManualAnchorOrderReason =
    "manual anchors must be unique and follow the melody order";
inline constexpr std::string_view kTimingRangeExceedsReason = "timing range exceeds the recording";
inline constexpr std::string_view kTimingRangeCutsReason =
    "timing range cuts through a matched note";

struct AlignmentError {
  AlignmentErrorKind kind = AlignmentErrorKind::Invalid;
  std::string_view reason;             // Invalid: a static text
  std::uint64_t budget = 0;            // CellBudget: max_cells
  resample_core::StretchError stretch;  // Stretch: the time map's refusal

  // `reason` must outlive every copy of the error: pass a static text.
  static AlignmentError invalid(std::string_view reason) noexcept;
  static AlignmentError cell_budget(std::uint64_t max_cells) noexcept;
  static AlignmentError lattice_allocation() noexcept;
  static AlignmentError band_too_narrow() noexcept;
  static AlignmentError outside_region() noexcept;
  static AlignmentError cancelled() noexcept;
  static AlignmentError from_stretch(resample_core::StretchError error) noexcept;

  // E.g. "invalid reference alignment: duplicate manual match for one recording note",
  // "reference alignment exceeds the 100-cell DTW budget", or the stretch error's text.
  std::string display() const;

  friend bool operator==(const AlignmentError&, const AlignmentError&) = default;
};

inline constexpr std::string_view kEvaluationPrefix = "invalid evaluation observations: ";

// Refusal of the observations an alignment evaluation is given; carries its own text.
struct EvaluationError {
  std::string text;

  // "invalid evaluation observations: " followed by the text.
  std::string display() const;

  friend bool operator==(const EvaluationError&, const EvaluationError&) = default;
};

}  // namespace pitch_core
