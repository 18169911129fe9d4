// Capture of a hosted plug-in's output parameter changes and output events. The capture
// owns an output IEventList and an output IParameterChanges; each process call gets them
// for one chunk (begin/end), and what the plug-in adds accumulates over the chunks of a
// block in time order. All storage is reserved when the capture is prepared: a full store
// counts the drop and answers kOutOfMemory, it never grows during processing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "vst3-abi/events.hpp"
#include "vst3-host-core/bus_layout.hpp"
#include "vst3-host-core/host_error.hpp"
#include "vst3-host-core/host_events.hpp"
#include "vst3-host-core/render_request.hpp"

namespace vst3_host_core {

inline constexpr std::size_t kCaptureCountLimit = 2147483647;

// Where captured events of one bus go onward; kept as configured.
struct EventRoute {
  std::uint32_t bus = 0;
  std::uint32_t destination = 0;
  friend bool operator==(const EventRoute&, const EventRoute&) = default;
};

struct OutputCaptureConfig {
  std::vector<std::uint32_t> buses;  // output event bus ids
  std::size_t event_capacity = 0;
  std::vector<EventRoute> routing;
  std::size_t queues = 0;
  std::size_t point_capacity = 0;
  friend bool operator==(const OutputCaptureConfig&, const OutputCaptureConfig&) = default;
};

struct CapturedEvent {
  vst3_abi::Event event{};  // payload pointers point into the capture's stores
  std::uint64_t position = 0;
  std::uint64_t order = 0;
};

struct CapturedPoint {
  std::uint64_t position = 0;
  double value = 0.0;
  std::uint32_t id = 0;
};

struct CaptureCounters {
  std::uint64_t events_rejected = 0;
  std::uint64_t events_unsupported = 0;
  std::uint64_t events_dropped = 0;
  std::uint64_t params_rejected = 0;
  std::uint64_t queues_exhausted = 0;
  std::uint64_t points_exhausted = 0;
};

// A completed block's captured events made ready for the event input of another render:
// every event routed onward (to each destination the configuration gives its output bus,
// or to the same bus index without one), at its offset in the block, in capture order, its
// payload (data bytes, texts) copied into the block's own stores so it outlives the
// capture's next reset. Moved, never copied: the events point into the stores.
struct CompletedEventBlock {
  std::uint64_t frames = 0;  // the block the events were captured in
  double sample_rate = 0.0;  // of the instance that produced them
  std::vector<RoutedEvent> events;
  std::vector<std::uint8_t> data;
  std::vector<char16_t> text;

  CompletedEventBlock() = default;
  CompletedEventBlock(CompletedEventBlock&&) noexcept = default;
  CompletedEventBlock& operator=(CompletedEventBlock&&) noexcept = default;
  CompletedEventBlock(const CompletedEventBlock&) = delete;
  CompletedEventBlock& operator=(const CompletedEventBlock&) = delete;

  // What a render that takes these events checks them against (RenderRequest::routing).
  EventRoutingSource routing() const { return {static_cast<std::size_t>(frames), sample_rate}; }
};

struct OutputCaptureState;

class OutputCapture {
 public:
  // None when the configuration captures nothing.
  static std::expected<std::unique_ptr<OutputCapture>, HostError> prepare(const OutputCaptureConfig& config);
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  const OutputCaptureConfig& config() const { return config_; }
  bool captures_events() const { return !config_.buses.empty(); }

  struct ChunkObjects {
    void* events = nullptr;      // IEventList, or null without event capture
    void* parameters = nullptr;  // IParameterChanges, or null without queues
  };
  std::expected<ChunkObjects, HostError> begin_chunk(std::uint64_t start, std::size_t length) noexcept;
  std::expected<void, HostError> end_chunk(std::uint64_t block_value) noexcept;
  void reset() noexcept;

  // Matches the configured bus ids against the plug-in's event output buses: every id
  // must be one of them.
  std::expected<void, HostError> check_event_buses(std::span<const EventBusDescriptor> buses) const;
  std::expected<void, HostError> route_event_buses(std::span<const EventBusDescriptor> buses);

  // Read after a block: events and points sorted by (position, insertion order).
  std::optional<std::uint64_t> completed() const;
  std::vector<CapturedEvent> events() const;
  std::vector<CapturedPoint> points() const;
  CaptureCounters counters() const;
  // The last completed block's events for a consumer (sample_rate left 0 for the caller);
  // NoCompletedEventOutputBlock when no block has completed since the last reset or the
  // capture takes no events.
  std::expected<CompletedEventBlock, HostError> completed_event_block() const;

  void* event_list() const;          // the output IEventList (null without event capture)
  void* parameter_changes() const;   // the output IParameterChanges (null without queues)

 private:
  OutputCapture() = default;
  OutputCaptureConfig config_;
  std::shared_ptr<OutputCaptureState> holder_;  // also held by every output object
  OutputCaptureState* state_ = nullptr;
  void* events_ = nullptr;   // one reference owned here
  void* changes_ = nullptr;  // one reference owned here
};

}  // namespace vst3_host_core
