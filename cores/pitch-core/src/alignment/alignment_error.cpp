/*
 * Builds alignment errors and turns them into text. Each factory starts from of_kind, which sets
 * the kind and leaves the other fields as default construction left them, then fills in the one
 * field its kind needs, if any. The display method switches on the kind and reads the matching
 * field, so a new kind needs both a factory and a case there.
 */
#include "pitch-core/alignment/alignment_error.hpp"

namespace pitch_core {

namespace {
AlignmentError of_kind(AlignmentErrorKind kind) noexcept {
  AlignmentError e;
  e.kind = kind;
  return e;
}
}  // namespace

AlignmentError AlignmentError::invalid(std::string_view reason) noexcept {
  AlignmentError e = of_kind(AlignmentErrorKind::Invalid);
  e.reason = reason;
  return e;
}
// Carries the configured limit, not the number of cells used; display prints it between the prefix
// and the suffix.
AlignmentError AlignmentError::cell_budget(std::uint64_t max_cells) noexcept {
  AlignmentError e = of_kind(AlignmentErrorKind::CellBudget);
  e.budget = max_cells;
  return e;
}
AlignmentError AlignmentError::lattice_allocation() noexcept {
  return of_kind(AlignmentErrorKind::LatticeAllocation);
}
AlignmentError AlignmentError::band_too_narrow() noexcept {
  return of_kind(AlignmentErrorKind::BandTooNarrow);
}
AlignmentError AlignmentError::outside_region() noexcept {
  return of_kind(AlignmentErrorKind::OutsideRegion);
}
AlignmentError AlignmentError::cancelled() noexcept {
  return of_kind(AlignmentErrorKind::Cancelled);
}
// Keeps the whole stretch error, because display returns that error's own text with no alignment
// prefix.
AlignmentError AlignmentError::from_stretch(resample_core::StretchError error) noexcept {
  AlignmentError e = of_kind(AlignmentErrorKind::Stretch);
  e.stretch = error;
  return e;
}

std::string AlignmentError::display() const {
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a missing kind.
  switch (kind) {
    case AlignmentErrorKind::Invalid:
      return std::string(kAlignmentInvalidPrefix) + std::string(reason);
    case AlignmentErrorKind::CellBudget:
      return std::string(kAlignmentCellBudgetPrefix) + std::to_string(budget) +
             std::string(kAlignmentCellBudgetSuffix);
    case AlignmentErrorKind::LatticeAllocation:
      return std::string(kAlignmentLatticeAllocationText);
    case AlignmentErrorKind::BandTooNarrow: return std::string(kAlignmentBandTooNarrowText);
    case AlignmentErrorKind::OutsideRegion: return std::string(kAlignmentOutsideRegionText);
    case AlignmentErrorKind::Cancelled: return std::string(kAlignmentCancelledText);
    case AlignmentErrorKind::Stretch: return stretch.display();
  }
  // Only a bad cast reaches this; the invalid-input text is the least surprising.
  return std::string(kAlignmentInvalidPrefix) + std::string(reason);
}

std::string EvaluationError::display() const { return std::string(kEvaluationPrefix) + text; }

}  // namespace pitch_core
