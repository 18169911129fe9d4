/*
 * Builds an AutomationSet from lanes and points once every lane's index range is known to fit the
 * points, and turns lane errors into text. Lanes do not hold points themselves; each names a
 * half-open slice of one shared point list. A failed check comes back as a RenderLaneError, which
 * empty_automation flattens to a string through diagnostic().
 */
#include "merrow-engine/service/automation_lanes.hpp"

#include <fmt/format.h>

namespace merrow_engine {

namespace {

// std::visit needs an overload here for each alternative of the error's value, so a new error kind
// will not compile until it has one. Doubled braces print as single ones.
struct Diagnostic {
  std::string operator()(const RenderLaneError::LaneLimit& e) const {
    return fmt::format("LaneLimit {{ lanes: {}, maximum: {} }}", e.lanes, e.maximum);
  }
  std::string operator()(const RenderLaneError::Allocation& e) const {
    return fmt::format("Allocation {{ lanes: {} }}", e.lanes);
  }
  std::string operator()(const RenderLaneError::LaneOrder& e) const {
    return fmt::format("LaneOrder {{ id: {} }}", e.id);
  }
  std::string operator()(const RenderLaneError::MissingStart& e) const {
    return fmt::format("MissingStart {{ id: {} }}", e.id);
  }
  std::string operator()(const RenderLaneError::PointSlice& e) const {
    return fmt::format("PointSlice {{ id: {} }}", e.id);
  }
  std::string operator()(const RenderLaneError::Offset& e) const {
    return fmt::format("Offset {{ id: {}, offset: {}, frames: {} }}", e.id, e.offset, e.frames);
  }
  std::string operator()(const RenderLaneError::PointOrder& e) const {
    return fmt::format("PointOrder {{ id: {}, offset: {} }}", e.id, e.offset);
  }
  std::string operator()(const RenderLaneError::Value& e) const {
    return fmt::format("Value {{ id: {}, offset: {} }}", e.id, e.offset);
  }
  std::string operator()(const RenderLaneError::QueueUnavailable&) const {
    return "QueueUnavailable";
  }
};

}  // namespace

std::string RenderLaneError::diagnostic() const { return std::visit(Diagnostic{}, value); }

std::expected<AutomationSet, RenderLaneError> check_automation_lanes(
    std::span<const AutomationLane> lanes, std::span<const AutomationPoint> points) {
  for (const AutomationLane& lane : lanes) {
    // The end is exclusive: with 4 points, 2..4 passes, 3..5 and 3..2 fail, and an empty 4..4
    // passes. The first bad lane ends the check.
    if (lane.end < lane.start || lane.end > points.size()) {
      return std::unexpected(RenderLaneError{RenderLaneError::PointSlice{lane.id}});
    }
  }
  return AutomationSet{{lanes.begin(), lanes.end()}, {points.begin(), points.end()}};
}

std::expected<AutomationSet, std::string> empty_automation() {
  // With no lanes the loop has nothing to reject.
  auto checked = check_automation_lanes({}, {});
  if (!checked) return std::unexpected("empty automation: " + checked.error().diagnostic());
  return std::move(*checked);
}

}  // namespace merrow_engine
