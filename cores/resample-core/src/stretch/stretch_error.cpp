#include "resample-core/stretch/stretch_error.hpp"

#include <fmt/format.h>

namespace resample_core {

std::string StretchError::display() const {
  switch (kind) {
    case StretchErrorKind::InvalidMap: return std::string(kInvalidMapText);
    case StretchErrorKind::InvalidMarker: return std::string(kInvalidMarkerText);
    case StretchErrorKind::SampleRate: return std::string(kSampleRateText);
    case StretchErrorKind::SourceFormat: return std::string(kSourceFormatText);
    case StretchErrorKind::RenderRange: return std::string(kRenderRangeText);
    case StretchErrorKind::UnsupportedRatio:
      return fmt::format("{}{}..{}{}", kUnsupportedRatioPrefix, start, end,
                         kUnsupportedRatioSuffix);
    case StretchErrorKind::Capacity: return std::string(kCapacityText);
    case StretchErrorKind::Cancelled: return std::string(kCancelledText);
  }
  // A kind outside the enum can only come from a bad cast; show the map text rather
  // than nothing.
  return std::string(kInvalidMapText);
}

}  // namespace resample_core
