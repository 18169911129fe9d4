// What one render of a hosted plug-in needs besides the audio: the musical clock sent in
// every chunk's process context, note and VST3 events, controller events, automation and
// an optional sidechain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "vst3-host-core/automation.hpp"
#include "vst3-host-core/host_error.hpp"
#include "vst3-host-core/host_events.hpp"

namespace vst3_host_core {

struct Transport {
  double sample_rate = 48000.0;  // used only when the instance's own rate is unusable
  double tempo = 120.0;
  std::int64_t position_samples = 0;
  double position_quarters = 0.0;
  std::int32_t numerator = 4;
  std::int32_t denominator = 4;
  bool playing = false;
};

struct ChunkClock {
  std::optional<double> bar_position;
  std::optional<std::pair<double, double>> cycle;
  std::optional<std::int64_t> continuous_samples;
  double tempo = 120.0;
  std::int64_t position_samples = 0;
  double position_quarters = 0.0;
  std::int32_t numerator = 4;
  std::int32_t denominator = 4;
  bool playing = false;
  std::size_t frames = 0;
};

// Asked once per chunk with (chunk offset in the block, largest chunk length).
using ClockCallback =
    std::function<std::expected<ChunkClock, HostError>(std::size_t offset, std::size_t length)>;

struct DefaultClock {};
using ProcessClock = std::variant<DefaultClock, Transport, ClockCallback>;

struct StereoSidechain {
  std::span<const float> left;
  std::span<const float> right;  // empty for a mono sidechain
  std::size_t channels() const { return right.empty() ? 1 : 2; }
};

struct EventRoutingSource {
  std::size_t frames = 0;
  double sample_rate = 0.0;
};

struct RenderRequest {
  std::span<const NoteEvent> notes;
  std::span<const RoutedEvent> events;  // sorted by offset
  std::span<const MidiControllerEvent> controllers;
  std::vector<MappedChange>* mapped = nullptr;  // emptied and filled by every render
  std::size_t mapped_limit = 0;
  std::optional<EventRoutingSource> routing;
  ProcessClock clock;
  std::span<const AutomationLane> automation;
  std::optional<StereoSidechain> sidechain;
};

// The transport a Fixed or Default clock sends for a chunk `offset` frames into the block.
ChunkClock fixed_chunk_clock(const Transport& transport, double instance_rate, std::size_t offset,
                             std::size_t length) noexcept;

}  // namespace vst3_host_core
