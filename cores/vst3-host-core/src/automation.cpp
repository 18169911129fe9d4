// Automation lanes, event input checks and the MIDI controller mapping of a render.
#include "vst3-host-core/automation.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <new>
#include <tuple>

#include "vst3-abi/vst3_abi.hpp"
#include "vst3-host-core/host_events.hpp"
#include "vst3-host-core/hosted_plugin.hpp"

namespace vst3_host_core {

namespace {

// offset and frames stay 0 for errors that concern a whole lane, such as LaneOrder or
// MissingStart.
HostError lane_error(RenderLaneErrorKind kind, std::uint32_t id, std::size_t offset = 0,
                     std::size_t frames = 0) {
  RenderLaneError e;
  e.kind = kind;
  e.id = id;
  e.offset = offset;
  e.frames = frames;
  return HostError::automation(e);
}

// Index of the first point after x.
std::size_t points_at_or_before(const AutomationLane& lane, std::size_t x) {
  // The result is also the count of points with offset <= x, so index k - 1 is the point in force
  // at x and k the next one. Points at 0, 10 and 20 with x = 10 give 2. The binary search needs
  // ascending offsets, which check_automation enforces.
  return static_cast<std::size_t>(
      std::upper_bound(lane.points.begin(), lane.points.end(), x,
                       [](std::size_t v, const AutomationPoint& p) { return v < p.offset; }) -
      lane.points.begin());
}

// Bounds both the assignment limit and the queue count in prepare_midi_mapping.
constexpr std::size_t kMaxI32 = 2147483647;

}  // namespace

// Builds each lane as a view into points, so that array must outlive the returned lanes. Only the
// ranges are checked here; order, offsets and values are left to check_automation.
std::expected<std::vector<AutomationLane>, HostError> automation_lanes_shared(
    std::span<const LaneRange> ranges, std::span<const AutomationPoint> points) {
  std::vector<AutomationLane> lanes;
  lanes.reserve(ranges.size());
  for (const LaneRange& r : ranges) {
    // Testing end < first before the subtraction below keeps the length from wrapping. An empty
    // range passes here and is refused later by check_automation as MissingStart.
    if (r.end < r.first || r.end > points.size())
      return std::unexpected(lane_error(RenderLaneErrorKind::PointSlice, r.id));
    lanes.push_back({r.id, points.subspan(r.first, r.end - r.first)});
  }
  return lanes;
}

// Establishes what the lane functions below rely on: strictly ascending ids, a first point at
// offset 0, strictly ascending offsets below frames, and values in 0..1. The first violation ends
// the check.
std::expected<void, HostError> check_automation(std::span<const AutomationLane> lanes,
                                                std::size_t frames, std::size_t limit) {
  if (lanes.size() > limit) {
    RenderLaneError e;
    e.kind = RenderLaneErrorKind::LaneLimit;
    e.lanes = lanes.size();
    e.maximum = limit;
    return std::unexpected(HostError::automation(e));
  }
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    const AutomationLane& lane = lanes[i];
    // The strict comparison refuses duplicate ids as well as descending ones; find_lane's binary
    // search depends on this order.
    if (i > 0 && lane.id <= lanes[i - 1].id)
      return std::unexpected(lane_error(RenderLaneErrorKind::LaneOrder, lane.id));
    if (lane.points.empty() || lane.points.front().offset != 0)
      return std::unexpected(lane_error(RenderLaneErrorKind::MissingStart, lane.id));
    for (std::size_t k = 0; k < lane.points.size(); ++k) {
      const AutomationPoint& p = lane.points[k];
      if (p.offset >= frames)
        return std::unexpected(lane_error(RenderLaneErrorKind::Offset, lane.id, p.offset, frames));
      // Equal offsets are refused too, which keeps the divisor in lane_value_at above zero.
      if (k > 0 && p.offset <= lane.points[k - 1].offset)
        return std::unexpected(lane_error(RenderLaneErrorKind::PointOrder, lane.id, p.offset));
      // Written as a negated range test so that NaN, for which both comparisons are false, is
      // refused.
      if (!(p.value >= 0.0 && p.value <= 1.0))
        return std::unexpected(lane_error(RenderLaneErrorKind::Value, lane.id, p.offset));
    }
  }
  return {};
}

// Binary search, so lanes must be sorted by id. The returned pointer refers into the caller's
// span; null means the parameter has no lane.
const AutomationLane* find_lane(std::span<const AutomationLane> lanes, std::uint32_t id) noexcept {
  auto it = std::lower_bound(lanes.begin(), lanes.end(), id,
                             [](const AutomationLane& l, std::uint32_t v) { return l.id < v; });
  return it != lanes.end() && it->id == id ? &*it : nullptr;
}

// Interpolates linearly between the points around x and holds the last value after the final
// point. With points (0, 0.0) and (10, 1.0), x = 4 gives k = 1 and 0.0 + 1.0 * 4 / 10 = 0.4.
double lane_value_at(const AutomationLane& lane, std::size_t x) noexcept {
  const std::size_t k = points_at_or_before(lane, x);
  // k is 0 only for an empty lane or an x before the first point, neither of which occurs in a
  // lane that passed check_automation.
  if (k == 0) return lane.points.empty() ? 0.0 : lane.points.front().value;
  const AutomationPoint& p = lane.points[k - 1];
  // On a point the stored value is returned bit for bit, which add_automation_queues relies on
  // when it compares the closing value with the last point sent.
  if (x == p.offset || k == lane.points.size()) return p.value;
  const AutomationPoint& q = lane.points[k];
  return p.value + (q.value - p.value) * static_cast<double>(x - p.offset) /
                       static_cast<double>(q.offset - p.offset);
}

// Shortens the chunk [start, end) until each lane needs at most 32 queue points: the start value,
// up to 30 later points and a closing value, or 31 later points when the last one falls on the
// chunk's final sample. With a point on every sample and start 0, k is 1, points[31] has offset 31
// and the chunk ends at 32.
std::size_t automation_chunk_end(std::span<const AutomationLane> lanes, std::size_t start,
                                 std::size_t end) noexcept {
  for (const AutomationLane& lane : lanes) {
    const std::size_t k = points_at_or_before(lane, start);
    if (k + 30 < lane.points.size()) end = std::min(end, lane.points[k + 30].offset + 1);
  }
  return end;
}

// Adds one queue per lane for the chunk [start, end), with offsets relative to start. end must be
// greater than start because the last sample is end - 1. On failure, queues added for earlier
// lanes are not taken back.
std::expected<void, HostError> add_automation_queues(void* changes, std::span<const AutomationLane> lanes,
                                                     std::size_t start, std::size_t end) noexcept {
  std::array<QueuePoint, kQueuePointLimit + 2> points{};
  for (const AutomationLane& lane : lanes) {
    std::size_t n = 0;
    const double first = lane_value_at(lane, start);
    const double last = lane_value_at(lane, end - 1);
    // The chunk opens with the value at start even when no point lies there. The loop below begins
    // after start, so a point exactly at start is not sent twice.
    points[n++] = {0, first};
    double previous = first;
    for (std::size_t k = points_at_or_before(lane, start); k < lane.points.size(); ++k) {
      const AutomationPoint& p = lane.points[k];
      if (p.offset > end - 1) break;
      // A full array fails the call instead of dropping points, which would change the curve.
      if (n == points.size()) return std::unexpected(HostError::automation({}));
      points[n++] = {static_cast<std::int32_t>(p.offset - start), p.value};
      previous = p.value;
    }
    // A closing point is needed only when the curve has moved since the last point sent. For
    // points (0, 0.0) and (100, 1.0) and the chunk 0..50, no later point falls inside, so 0.49 is
    // added at offset 49. The bit comparison is exact and leaves a flat stretch without an extra
    // point.
    if (std::bit_cast<std::uint64_t>(last) != std::bit_cast<std::uint64_t>(previous)) {
      if (n == points.size()) return std::unexpected(HostError::automation({}));
      points[n++] = {static_cast<std::int32_t>(end - 1 - start), last};
    }
    if (!add_lane_queue(changes, lane.id, std::span(points).first(n)))
      return std::unexpected(HostError::automation({}));
  }
  return {};
}

// The low byte selects the kind of address and decides how the remaining bits are checked. Bits
// that a kind does not use must be zero, so each controller has one accepted form and addresses
// can be compared as plain integers.
bool controller_address_valid(ControllerAddress a) noexcept {
  switch (a & 0xFFu) {
    // The number sits in the upper 16 bits: 0x00810000 is number 129 and passes, 0x00820000 is 130
    // and fails.
    case 0: return (a & 0xFF00u) == 0 && (a >> 16) <= 129;
    case 1:
    // Bits 15 and 23 must be clear, which limits the second and third bytes to 0..127 each.
    case 2: return (a & 0x808000u) == 0 && (a >> 24) == 0;
    default: return false;
  }
}

// Returns the first change of the parameter, which is its earliest because map_controller_events
// sorts by id and then offset.
const MappedChange* find_mapped(std::span<const MappedChange> changes, std::uint32_t id) noexcept {
  auto it = std::lower_bound(changes.begin(), changes.end(), id,
                             [](const MappedChange& c, std::uint32_t v) { return c.id < v; });
  return it != changes.end() && it->id == id ? &*it : nullptr;
}

// Shortens [start, end) so that the points add_mapped_queues will write for each parameter stay
// within kQueuePointLimit. Changes must be grouped by id with ascending offsets; each group is
// handled as one run.
std::size_t mapped_chunk_end(std::span<const MappedChange> changes, std::size_t start,
                             std::size_t end) noexcept {
  for (std::size_t run = 0; run < changes.size();) {
    std::size_t run_end = run;
    while (run_end < changes.size() && changes[run_end].id == changes[run].id) ++run_end;
    // Before its first change a parameter has no earlier mapped value to hold, so the chunk stops
    // there and the change lands on offset 0 of the next chunk.
    if (start < changes[run].offset) {
      end = std::min<std::size_t>(end, changes[run].offset);
    } else {
      std::size_t count = 0;
      for (std::size_t k = run; k < run_end; ++k) {
        const std::uint64_t o = changes[k].offset;
        if (o < start) continue;
        if (o >= end) break;
        const bool adjacent = o == start || (k > run && changes[k - 1].offset + 1 == o);
        // A change costs two points, the held old value one sample earlier and the new value,
        // unless it is at start or directly follows another change. From start 0, changes at 0, 1
        // and 10 cost 1 + 1 + 2 = 4.
        count += adjacent ? 1 : 2;
        if (count > static_cast<std::size_t>(kQueuePointLimit)) {
          // The change that goes over the limit is left out and opens the next chunk, where it
          // needs no hold point.
          end = static_cast<std::size_t>(o);
          break;
        }
      }
    }
    run = run_end;
  }
  return end;
}

// Writes controller changes as steps. Queue points are joined by straight lines, so the old value
// is repeated one sample before each new one to prevent a ramp. Changes of 0.2 at 100 and 0.8 at
// 110 with start 100 become (0, 0.2), (9, 0.2) and (10, 0.8).
std::expected<void, HostError> add_mapped_queues(void* changes, std::span<const MappedChange> mapped,
                                                 std::size_t start, std::size_t end) noexcept {
  std::array<QueuePoint, kQueuePointLimit + 1> points{};
  for (std::size_t run = 0; run < mapped.size();) {
    std::size_t run_end = run;
    while (run_end < mapped.size() && mapped[run_end].id == mapped[run].id) ++run_end;
    std::size_t n = 0;
    bool overflow = false;
    for (std::size_t k = run; k < run_end && !overflow; ++k) {
      const std::uint64_t o = mapped[k].offset;
      if (o < start || o >= end) continue;
      // No hold point for the run's first change, which has no predecessor, for a change at start,
      // whose hold would fall at -1, or for adjacent changes, where that sample already has a
      // point. The predecessor may lie before start; its value is still the one to hold.
      if (k > run && o > start && mapped[k - 1].offset + 1 < o) {
        if (n == points.size()) overflow = true;
        else points[n++] = {static_cast<std::int32_t>(o - 1 - start), mapped[k - 1].value};
      }
      if (n == points.size()) overflow = true;
      else points[n++] = {static_cast<std::int32_t>(o - start), mapped[k].value};
    }
    // A parameter without a change in this chunk gets no queue at all.
    if (overflow || (n > 0 && !add_lane_queue(changes, mapped[run].id, std::span(points).first(n))))
      return std::unexpected(HostError::automation({}));
    run = run_end;
  }
  return {};
}

// ---- event input ----

std::expected<void, HostError> HostedPlugin::check_event_input(const RenderRequest& request,
                                                               std::size_t frames) const {
  // Without routed events and without a bus selection the request passes at once, so plain notes
  // need no event preparation.
  if (request.events.empty() && !selection_) return {};
  // The stored generation ties the preparation to the bus state it was made for; a changed
  // generation makes it stale.
  if (!processing_ || !selection_ || component_handler_io_generation(handler_) != prepared_io_generation_)
    return std::unexpected(HostError::simple(HostErrorKind::EventInputsNeedPreparation));
  if (request.routing) {
    if (request.routing->sample_rate != prepared_rate_)
      return std::unexpected(HostError::routing_rates(request.routing->sample_rate, prepared_rate_));
    if (request.routing->frames != frames)
      return std::unexpected(
          HostError::with_counts(HostErrorKind::EventRoutingFrameMismatch, request.routing->frames, frames));
  }
  // Notes and routed events are counted together against one limit; controllers are not part of
  // it.
  if (request.notes.size() + request.events.size() > kInputEventCount)
    return std::unexpected(HostError::simple(HostErrorKind::EventInputStorageExceeded));
  // Takes a 64-bit bus so that signed event bus indexes and unsigned controller buses compare
  // without wrapping. nullopt means the bus is not among event_inputs_.
  auto channels_of = [&](std::int64_t bus) -> std::optional<std::int32_t> {
    for (const auto& b : event_inputs_)
      if (static_cast<std::int64_t>(b.bus) == bus) return b.channel_count;
    return std::nullopt;
  };
  for (const NoteEvent& note : request.notes) {
    // Plain notes carry no bus of their own and are checked against bus 0.
    auto channels = channels_of(0);
    if (!channels || note.channel < 0 || note.channel >= *channels)
      return std::unexpected(HostError::with_counts(HostErrorKind::InvalidInputEvent, 0,
                                                    static_cast<std::size_t>(std::max(note.position, 0))));
  }
  for (const RoutedEvent& r : request.events) {
    const auto bus = r.event.busIndex;
    // Negative bus and offset values are clamped to 0 for the report, since its counts are
    // unsigned.
    auto invalid = [&] {
      return HostError::with_counts(HostErrorKind::InvalidInputEvent, static_cast<std::size_t>(std::max(bus, 0)),
                                    static_cast<std::size_t>(std::max<std::int64_t>(r.offset, 0)));
    };
    auto channels = channels_of(bus);
    if (r.offset < 0 || static_cast<std::uint64_t>(r.offset) >= frames || !channels)
      return std::unexpected(invalid());
    std::int32_t channel = 0;
    bool has_channel = true;
    switch (r.event.type) {
      case vst3_abi::kNoteOnEvent: channel = r.event.noteOn.channel; break;
      case vst3_abi::kNoteOffEvent: channel = r.event.noteOff.channel; break;
      case vst3_abi::kPolyPressureEvent: channel = r.event.polyPressure.channel; break;
      // Other event types are checked for bus and offset only.
      default: has_channel = false;
    }
    if (has_channel && (channel < 0 || channel >= *channels)) return std::unexpected(invalid());
  }
  // Only bus and channel are compared here; offset, address and value are checked by
  // map_controller_events.
  for (const MidiControllerEvent& c : request.controllers) {
    auto channels = channels_of(c.bus);
    if (!channels || c.channel >= *channels)
      return std::unexpected(HostError::with_counts(HostErrorKind::InvalidInputEvent, c.bus,
                                                    static_cast<std::size_t>(c.offset)));
  }
  return {};
}

// ---- MIDI controller mapping ----

std::expected<void, HostError> HostedPlugin::map_controller_events(const RenderRequest& request,
                                                                   std::size_t frames) const {
  // Cleared before any return, so a block without controllers does not repeat the changes of the
  // block before it.
  if (request.mapped != nullptr) request.mapped->clear();
  if (request.controllers.empty()) return {};
  if (!mapping_) return std::unexpected(HostError::simple(HostErrorKind::MidiMappingNotPrepared));
  // The assignments were read under an older generation and may no longer match the plug-in;
  // prepare_midi_mapping has to run again.
  if (mapping_->generation != component_handler_midi_generation(handler_))
    return std::unexpected(HostError::simple(HostErrorKind::MidiMappingChanged));
  // Without an output list the limit is 0, and the first change that would have to be recorded
  // fails the call.
  const std::size_t limit = request.mapped != nullptr ? request.mapped_limit : 0;
  const auto& as = mapping_->assignments;
  for (std::size_t i = 0; i < request.controllers.size(); ++i) {
    const MidiControllerEvent& e = request.controllers[i];
    // The error carries the event's index. The negated range test also refuses a NaN value.
    if ((e.bus & 0x80000000u) != 0 || e.channel > 15 || !controller_address_valid(e.address) ||
        e.offset >= frames || !(e.value >= 0.0 && e.value <= 1.0))
      return std::unexpected(HostError::with_counts(HostErrorKind::InvalidControllerEvent, i));
    // The key leaves out the parameter id, so the search finds the first of possibly several
    // assignments and the loop below applies the controller to each of them.
    auto key = std::make_tuple(e.bus, e.channel, e.address);
    auto lo = std::lower_bound(as.begin(), as.end(), key, [](const MidiAssignment& a, const auto& k) {
      return std::make_tuple(a.bus, a.channel, a.address) < k;
    });
    for (auto it = lo; it != as.end() && std::make_tuple(it->bus, it->channel, it->address) == key; ++it) {
      // An automation lane takes precedence: controller changes for a parameter that has one are
      // dropped.
      if (find_lane(request.automation, it->id) != nullptr) continue;
      if (request.mapped == nullptr || request.mapped->size() >= limit)
        return std::unexpected(HostError::with_counts(HostErrorKind::MidiControllerBlockLimit, limit));
      request.mapped->push_back({e.offset, e.value, i, it->id});
    }
  }
  if (request.mapped != nullptr) {
    auto& m = *request.mapped;
    // (id, offset, event) orders totally, so the plain sort keeps the stable order without
    // the stable sort's buffer: this runs on the render path.
    std::sort(m.begin(), m.end(), [](const MappedChange& a, const MappedChange& b) {
      return std::tie(a.id, a.offset, a.event) < std::tie(b.id, b.offset, b.event);
    });
    // Leaves one change per parameter and offset, so offsets within a run rise strictly.
    m.erase(std::unique(m.begin(), m.end(),
                        [](const MappedChange& a, const MappedChange& b) { return a.id == b.id && a.offset == b.offset; }),
            m.end());
  }
  return {};
}

// Collects the plug-in's controller assignments in a local mapping and stores it only at the end,
// so a failure leaves the previous mapping_ in use. The newer mapping interface is asked first,
// the older one only when the newer is absent.
std::expected<void, HostError> HostedPlugin::prepare_midi_mapping(const MidiMappingConfig& config) {
  // Read before the plug-in is queried and compared again at the end, to notice a change made in
  // between.
  const std::uint32_t generation = component_handler_midi_generation(handler_);
  auto invalid = [] { return std::unexpected(HostError::simple(HostErrorKind::MidiMappingInvalid)); };
  auto over_limit = [&] {
    return std::unexpected(HostError::with_counts(HostErrorKind::MidiMappingLimit, config.limit));
  };
  MidiControllerMapping m;
  m.config = config;
  // Sorting puts equal buses side by side, which the duplicate test below needs.
  std::sort(m.config.buses.begin(), m.config.buses.end());
  if (config.limit > kMaxI32 ||
      std::adjacent_find(m.config.buses.begin(), m.config.buses.end()) != m.config.buses.end())
    return invalid();
  const auto& c = vst3_abi::table_of<vst3_abi::IComponentVtbl>(component_);
  for (std::uint32_t bus : m.config.buses) {
    const std::int32_t count = c.getBusCount(component_, vst3_abi::kEvent, vst3_abi::kInput);
    if (count < 1 || bus >= static_cast<std::uint32_t>(count)) return invalid();
    vst3_abi::BusInfo info{};
    if (vst3_abi::tresult r =
            c.getBusInfo(component_, vst3_abi::kEvent, vst3_abi::kInput, static_cast<std::int32_t>(bus), &info);
        r != vst3_abi::kResultOk)
      return std::unexpected(HostError::abi_call("getBusInfo(event input)", r));
    if (info.mediaType != vst3_abi::kEvent || info.direction != vst3_abi::kInput || info.channelCount < 0)
      return invalid();
    // Capped at the 16 channels of MIDI; the cap also makes the value fit the 8-bit field.
    m.buses.push_back({bus, static_cast<std::uint8_t>(std::min(info.channelCount, 16))});
  }
  auto add = [&](std::int64_t bus, std::uint32_t channel, ControllerAddress address,
                 std::uint32_t id) -> std::expected<void, HostError> {
    // Checked before the bus lookup, so a malformed record fails the preparation even when its bus
    // was not requested.
    if (bus < 0 || channel > 15 || id == vst3_abi::kNoParamId || !controller_address_valid(address)) return invalid();
    auto it = std::find_if(m.buses.begin(), m.buses.end(),
                           [&](const MidiControllerMapping::Bus& b) { return b.bus == bus; });
    // A valid record for a bus outside the configuration is skipped, not an error.
    if (it == m.buses.end()) return {};
    if (channel >= it->channels) return invalid();
    if (m.assignments.size() >= config.limit) return over_limit();
    m.assignments.push_back({address, static_cast<std::uint32_t>(bus), static_cast<std::uint8_t>(channel), id});
    return {};
  };
  void* mapping2 = nullptr;
  if (!m.buses.empty() && controller_ != nullptr &&
      vst3_abi::table_of<vst3_abi::FUnknownVtbl>(controller_)
              .queryInterface(controller_, vst3_abi::kIMidiMapping2Iid.data(), &mapping2) == vst3_abi::kResultOk &&
      mapping2 != nullptr) {
    const auto& t = vst3_abi::table_of<vst3_abi::IMidiMapping2Vtbl>(mapping2);
    // Run as a lambda so that each return inside still reaches the single release of mapping2
    // below.
    auto result = [&]() -> std::expected<void, HostError> {
      const std::uint32_t count1 = t.getNumMidi1ControllerAssignments(mapping2, vst3_abi::kInput);
      const std::uint32_t count2 = t.getNumMidi2ControllerAssignments(mapping2, vst3_abi::kInput);
      // Added in 64 bits because two 32-bit counts could wrap, and tested before the vectors are
      // sized from numbers the plug-in supplied.
      if (std::uint64_t{count1} + count2 > config.limit) return over_limit();
      if (count1 > 0) {
        std::vector<vst3_abi::Midi1ControllerParamIDAssignment> records(count1);
        vst3_abi::Midi1ControllerParamIDAssignmentList list{count1, records.data()};
        if (vst3_abi::tresult r = t.getMidi1ControllerAssignments(mapping2, vst3_abi::kInput, &list);
            r != vst3_abi::kResultOk)
          return std::unexpected(HostError::abi_call("getMidi1ControllerAssignments", r));
        for (const auto& a : records) {
          // Tested while still signed; the cast below would turn a negative number into a large
          // one.
          if (a.controller < 0) return invalid();
          if (auto r = add(a.busIndex, a.channel, midi1_address(static_cast<std::uint32_t>(a.controller)), a.pId); !r)
            return r;
        }
      }
      if (count2 > 0) {
        std::vector<vst3_abi::Midi2ControllerParamIDAssignment> records(count2);
        vst3_abi::Midi2ControllerParamIDAssignmentList list{count2, records.data()};
        if (vst3_abi::tresult r = t.getMidi2ControllerAssignments(mapping2, vst3_abi::kInput, &list);
            r != vst3_abi::kResultOk)
          return std::unexpected(HostError::abi_call("getMidi2ControllerAssignments", r));
        for (const auto& a : records) {
          // Bit 7 of byte1 becomes the flag and the low seven bits of each byte the two numbers,
          // so a byte1 of 0x85 gives true and 5.
          const ControllerAddress address = midi2_address((a.controller.byte1 & 0x80) != 0,
                                                          a.controller.byte1 & 0x7Fu, a.controller.byte2 & 0x7Fu);
          if (auto r = add(a.busIndex, a.channel, address, a.pId); !r) return r;
        }
      }
      return {};
    }();
    vst3_abi::table_of<vst3_abi::FUnknownVtbl>(mapping2).release(mapping2);
    // A failure here ends the preparation; the older interface is not tried instead.
    if (!result) return result;
  } else if (void* mapping1 = nullptr; !m.buses.empty() && controller_ != nullptr &&
                                       vst3_abi::table_of<vst3_abi::FUnknownVtbl>(controller_)
                                               .queryInterface(controller_, vst3_abi::kIMidiMappingIid.data(),
                                                               &mapping1) == vst3_abi::kResultOk &&
                                       mapping1 != nullptr) {
    const auto& t = vst3_abi::table_of<vst3_abi::IMidiMappingVtbl>(mapping1);
    // This interface cannot list its assignments, so each controller number from 0 to 129 is asked
    // for on each channel: 2080 calls for a bus with 16 channels.
    auto result = [&]() -> std::expected<void, HostError> {
      for (const auto& bus : m.buses)
        for (std::int16_t channel = 0; channel < bus.channels; ++channel)
          for (std::int16_t number = 0; number <= 129; ++number) {
            vst3_abi::ParamID id = 0;
            vst3_abi::tresult r =
                t.getMidiControllerAssignment(mapping1, static_cast<std::int32_t>(bus.bus), channel, number, &id);
            // kResultFalse, kInvalidArgument and kNotImplemented count as no assignment for this
            // controller; other codes abort.
            if (r == vst3_abi::kResultOk) {
              if (auto a = add(bus.bus, static_cast<std::uint32_t>(channel),
                               midi1_address(static_cast<std::uint32_t>(number)), id);
                  !a)
                return a;
            } else if (r != vst3_abi::kResultFalse && r != vst3_abi::kInvalidArgument &&
                       r != vst3_abi::kNotImplemented) {
              return std::unexpected(HostError::abi_call("getMidiControllerAssignment", r));
            }
          }
      return {};
    }();
    vst3_abi::table_of<vst3_abi::FUnknownVtbl>(mapping1).release(mapping1);
    if (!result) return result;
  }
  // map_controller_events searches by (bus, channel, address), so these must lead the order. The
  // id comes last to bring exact duplicates together for unique.
  std::sort(m.assignments.begin(), m.assignments.end(), [](const MidiAssignment& a, const MidiAssignment& b) {
    return std::tie(a.bus, a.channel, a.address, a.id) < std::tie(b.bus, b.channel, b.address, b.id);
  });
  m.assignments.erase(std::unique(m.assignments.begin(), m.assignments.end()), m.assignments.end());
  for (const auto& a : m.assignments) m.ids.push_back(a.id);
  std::sort(m.ids.begin(), m.ids.end());
  m.ids.erase(std::unique(m.ids.begin(), m.ids.end()), m.ids.end());

  // The queue object only grows. mapped_ids_ remembers the largest count of distinct parameters
  // provided for, and smaller mappings reuse the object.
  if (m.ids.size() > mapped_ids_) {
    const std::size_t queues = m.ids.size() + kAutomationLaneLimit + 128;
    if (queues > kMaxI32) return invalid();
    void* grown = nullptr;
    try {
      grown = host_parameter_changes_new(queues);
    } catch (const std::bad_alloc&) {
      return over_limit();
    }
    // The new object exists before the old one is released, so a failed allocation leaves
    // input_changes_ usable.
    host_object_release(std::exchange(input_changes_, grown));
    mapped_ids_ = m.ids.size();
  }
  if (component_handler_midi_generation(handler_) != generation)
    return std::unexpected(HostError::simple(HostErrorKind::MidiMappingChanged));
  m.generation = generation;
  mapping_ = std::move(m);
  return {};
}

}  // namespace vst3_host_core
