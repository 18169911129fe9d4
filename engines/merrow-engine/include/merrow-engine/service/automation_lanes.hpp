// Automation lanes: the parameter changes an offline plug-in bounce is fed, and their error.
//
// The render service never automates a parameter: every export bounce receives an empty
// set, checked like any other (empty_automation). The check only looks at each lane's
// slice of the shared points; the other variants of RenderLaneError belong to the plug-in
// host's own handling of lanes.
//
// Threads: plain values and pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace merrow_engine {

// One parameter change: the frame inside the bounce and the normalized value.
struct AutomationPoint {
  std::uint64_t offset = 0;
  double value = 0.0;
  friend bool operator==(const AutomationPoint&, const AutomationPoint&) = default;
};

struct AutomationLane {
  std::uint64_t start = 0;  // index of the lane's first point
  std::uint64_t end = 0;    // one past its last point
  std::uint32_t id = 0;     // the parameter it automates
  friend bool operator==(const AutomationLane&, const AutomationLane&) = default;
};

struct AutomationSet {
  std::vector<AutomationLane> lanes;
  std::vector<AutomationPoint> points;  // shared by all lanes
  friend bool operator==(const AutomationSet&, const AutomationSet&) = default;
};

// Tags in declaration order (the tag is the alternative's index).
enum class RenderLaneErrorTag : std::uint16_t {
  LaneLimit = 0,
  Allocation = 1,
  LaneOrder = 2,
  MissingStart = 3,
  PointSlice = 4,
  Offset = 5,
  PointOrder = 6,
  Value = 7,
  QueueUnavailable = 8,
};

struct RenderLaneError {
  struct LaneLimit { std::uint64_t lanes = 0; std::uint64_t maximum = 0; };
  struct Allocation { std::uint16_t lanes = 0; };
  struct LaneOrder { std::uint32_t id = 0; };
  struct MissingStart { std::uint32_t id = 0; };
  struct PointSlice { std::uint32_t id = 0; };
  struct Offset { std::uint32_t id = 0; std::uint64_t offset = 0; std::uint64_t frames = 0; };
  struct PointOrder { std::uint32_t id = 0; std::uint64_t offset = 0; };
  struct Value { std::uint32_t id = 0; std::uint64_t offset = 0; };
  struct QueueUnavailable {};

  std::variant<LaneLimit, Allocation, LaneOrder, MissingStart, PointSlice, Offset, PointOrder,
               Value, QueueUnavailable>
      value;

  RenderLaneErrorTag tag() const noexcept {
    return static_cast<RenderLaneErrorTag>(value.index());
  }
  // The variant's name and its fields by name: "PointSlice { id: 7 }", "QueueUnavailable".
  std::string diagnostic() const;
};

// The lanes and points unchanged, or PointSlice with the id of the first lane whose end
// lies before its start or past the number of points. A lane without points passes.
std::expected<AutomationSet, RenderLaneError> check_automation_lanes(
    std::span<const AutomationLane> lanes, std::span<const AutomationPoint> points);

// The set every export bounce receives: no lanes, no points, checked. Its check cannot fail;
// if it ever did, the export insert stops with "empty automation: " and the diagnostic.
std::expected<AutomationSet, std::string> empty_automation();

}  // namespace merrow_engine
