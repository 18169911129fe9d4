// Storage planning of the effect units and the delay line they share.
//
// Every unit with delay memory states its needs (bytes and separate buffers) before any
// memory is taken: `history_buffer_new` gives the layout of one unit node and
// `unit_storage_size` its total, summed with overflow checks. `HistoryBuffer` is the
// zeroed f32 delay line built from such a layout, with its write and interpolating reads.
//
// Threads: planning is pure and may run on any thread (it allocates only for the room and
// rotary line lists). A `HistoryBuffer` belongs to one unit; push and reads neither
// allocate nor wait and run on the audio thread. A read outside the buffer is a unit bug
// (units keep their delays within the line by their own clamps): builds with assertions
// stop on it; other builds read silence (0) and a push into an empty line is dropped.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace fx_core {

struct StorageSize {
  std::uint64_t bytes = 0;
  std::uint64_t allocations = 0;
  friend bool operator==(const StorageSize&, const StorageSize&) = default;
};

struct ResourceLimits {
  std::uint64_t maximum_bytes = 0;
  std::uint64_t maximum_allocations = 0;
  friend bool operator==(const ResourceLimits&, const ResourceLimits&) = default;
};

enum class LayoutError : std::uint8_t {
  InvalidShape = 0,      // a unit kind without a layout, or a shape value out of range
  CapacityOverflow = 1,  // a size that cannot be addressed or overflows when summed
};

struct ResourceLimitExceeded {
  StorageSize required;
  StorageSize retained;
  ResourceLimits limits;
};

// Either a layout failure or a storage request above the limits.
using ResourceError = std::variant<LayoutError, ResourceLimitExceeded>;

// "InvalidShape" or "CapacityOverflow".
std::string_view layout_error_name(LayoutError error);
// Debug texts: "StorageSize { bytes: 8, allocations: 1 }", "Layout(CapacityOverflow)",
// "LimitExceeded { required: StorageSize { .. }, retained: .., limits: ResourceLimits
// { maximum_bytes: .., maximum_allocations: .. } }".
std::string debug_text(const StorageSize& size);
std::string debug_text(const ResourceLimits& limits);
std::string debug_text(const ResourceError& error);

// Rings of 2^61 samples or more cannot be addressed in bytes.
inline constexpr std::uint64_t kMaxLineSamples = std::uint64_t{1} << 61;

// Sums bytes and allocations in order; any carry is CapacityOverflow.
std::expected<StorageSize, LayoutError> storage_layout_add(std::span<const StorageSize> sizes);
std::expected<StorageSize, LayoutError> storage_layout_add(
    std::initializer_list<StorageSize> sizes);

// One f32 ring of `samples` samples (below 2^61): 4 bytes each, one allocation unless empty.
StorageSize f32_ring_size(std::uint64_t samples);

// ceil(ms x rate / 1000) samples (saturating; negative or NaN gives 0) plus 3 for the
// neighbours of an interpolated read. 2^61 or more is CapacityOverflow.
std::expected<std::uint64_t, LayoutError> line_capacity(double ms, double rate_hz);

struct LineLayout {
  std::uint64_t capacity = 0;  // samples
  std::uint64_t bytes = 0;     // 4 per sample
};

struct StereoHistoryLayout {
  LineLayout left;
  LineLayout right;
  StorageSize total;  // 8 x capacity in 2 allocations (0 for a zero capacity)
  double rate = 48000.0;
};

struct LineGroupLayout {
  std::vector<LineLayout> lines;
  StorageSize total;
};

// Two lines of `ms` at the rate.
std::expected<StereoHistoryLayout, LayoutError> stereo_history_layout(double ms, double rate_hz);

// One line per time, in order; the first failing line is CapacityOverflow.
std::expected<LineGroupLayout, LayoutError> line_group_layout(std::span<const double> times_ms,
                                                              double rate_hz);

struct RoomLayout {
  StereoHistoryLayout predelay;  // 250 ms each
  StereoHistoryLayout early;     // left 54.6 ms, right 63.4 ms (total of both)
  LineGroupLayout diffusion;     // six lines: three left, three right
  LineGroupLayout tank;          // eight lines
  double rate = 48000.0;
};

std::expected<RoomLayout, LayoutError> room_layout(float rate_hz);

// The effect graph's unit kinds, numbered as the graph stores them.
enum class UnitKind : std::uint8_t {
  StereoDelay = 0,
  PatternDelay,
  Room,
  AcousticRoom,
  DeEsser,
  TransientShaper,
  StereoMotion,
  Flanger,
  StereoChorus,
  Saturation,
  HarmonicDrive,
  Resonance,
  Octave,
  StereoDetune,
  HarmonicTremolo,
  EnvelopeFilter,
  Limiter,
  DynamicEq,
  Multiband,
  Expander,
  RotarySpeaker,
  StereoPhaser
};

struct ResonanceAnalysisLayout {
  double analysis_rate = 0.0;
  std::uint64_t decimation = 1;
  std::uint64_t length = 1;  // power of two
  double rate = 0.0;
};

// The storage of one unit node; which fields matter follows `kind`.
struct UnitStorageLayout {
  UnitKind kind = UnitKind::DeEsser;
  float rate = 48000.0F;
  std::uint8_t variant = 0;           // stereo motion flag, expander lookahead choice
  StereoHistoryLayout lines;          // two-line kinds
  std::unique_ptr<RoomLayout> room;   // rooms
  LineGroupLayout rotary;             // rotary speaker (counted twice)
  ResonanceAnalysisLayout resonance;  // resonance
};

// The layout of a unit node of graph node kind `node_kind` (12..34); another kind is
// InvalidShape.
std::expected<UnitStorageLayout, LayoutError> history_buffer_new(std::uint8_t node_kind,
                                                                 std::uint8_t variant,
                                                                 float rate_hz);

// Total storage of a unit layout.
std::expected<StorageSize, LayoutError> unit_storage_size(const UnitStorageLayout& layout);

// A zeroed f32 delay line; `position` is the slot the next sample goes to.
struct HistoryBuffer {
  std::vector<float> samples;
  std::uint64_t position = 0;
};

HistoryBuffer history_buffer_zeroed(std::uint64_t capacity);

// A read outside the line or a push into a line without samples: a unit bug, counted as
// "history read outside its buffer" (sync-core/checked.hpp); the unit carries on with silence.
float history_outside_the_line() noexcept;

// Stores the sample and advances the write position with wrap.
inline void history_push(HistoryBuffer& b, float sample) noexcept {
  const std::size_t capacity = b.samples.size();
  if (b.position >= capacity) [[unlikely]] {
    static_cast<void>(history_outside_the_line());
    if (capacity == 0) return;
    b.position = 0;
  }
  b.samples[static_cast<std::size_t>(b.position)] = sample;
  if (++b.position == capacity) b.position = 0;
}

// The sample written `delay` writes ago (delay 1 is the newest; delay == capacity is the
// oldest, the slot the next push overwrites).
inline float history_sample(const HistoryBuffer& b, std::uint64_t delay) noexcept {
  const std::uint64_t capacity = b.samples.size();
  std::uint64_t index = b.position - delay;
  if (delay > b.position) {
    if (delay - b.position > capacity) [[unlikely]] return history_outside_the_line();
    index += capacity;
  }
  if (index >= capacity) [[unlikely]] return history_outside_the_line();
  return b.samples[static_cast<std::size_t>(index)];
}

// The whole part of a non-negative delay (NaN and negatives give 0, huge values saturate).
inline std::uint64_t history_whole(double delay) noexcept {
  if (!(delay >= 0.0)) return 0;
  if (delay >= 18446744073709551616.0) return ~std::uint64_t{0};
  return static_cast<std::uint64_t>(delay);
}

// A read position worked out once, for a delay that holds over many frames. Reading a tap
// gives the very samples the read at its delay gives.
struct HistoryTap {
  std::uint64_t whole = 0;
  float fraction = 0.0F;
  bool inside = false;  // cubic taps: within 2 .. capacity - 3
};

// Catmull-Rom tap; valid for 2 <= delay <= capacity - 3 (below 2 the newer neighbour would
// be the slot about to be overwritten).
[[gnu::always_inline]] inline HistoryTap history_tap_cubic(const HistoryBuffer& b,
                                                           double delay) noexcept {
  const std::uint64_t capacity = b.samples.size();
  if (!(delay >= 2.0 && delay <= static_cast<double>(capacity) - 3.0)) [[unlikely]] return {};
  const auto n = static_cast<std::uint64_t>(delay);  // 2 .. capacity - 3
  return {n, static_cast<float>(delay - static_cast<double>(n)), true};
}

// The four neighbours of a cubic read, newest first: ym1 one write newer than y0, which was
// written `n` writes ago, then y1 and y2 older (n >= 2).
struct CubicNeighbours {
  float ym1, y0, y1, y2;
};

[[gnu::always_inline]] inline CubicNeighbours history_cubic_neighbours(const HistoryBuffer& b,
                                                                       std::uint64_t n) noexcept {
  const std::uint64_t capacity = b.samples.size();
  const std::uint64_t i0 = b.position >= n ? b.position - n : b.position + capacity - n;
  if (i0 >= 2 && i0 + 1 < capacity) [[likely]] {
    // Side by side, older toward lower indices.
    const float* s = b.samples.data() + i0;
    return {s[1], s[0], s[-1], s[-2]};
  }
  return {history_sample(b, n - 1), history_sample(b, n), history_sample(b, n + 1),
          history_sample(b, n + 2)};
}

// The Catmull-Rom cubic through the neighbours at fraction t of the way from y0 to y1.
[[gnu::always_inline]] inline float cubic_through(const CubicNeighbours& y, float t) noexcept {
  const float c1 = 0.5F * (y.y1 - y.ym1);
  const float c2 = y.ym1 - 2.5F * y.y0 + 2.0F * y.y1 - 0.5F * y.y2;
  const float c3 = 0.5F * (y.y2 - y.ym1) + 1.5F * (y.y0 - y.y1);
  return ((c3 * t + c2) * t + c1) * t + y.y0;
}

[[gnu::always_inline]] inline float history_read_cubic_tap(const HistoryBuffer& b,
                                                           HistoryTap tap) noexcept {
  if (!tap.inside) [[unlikely]] return history_outside_the_line();
  return cubic_through(history_cubic_neighbours(b, tap.whole), tap.fraction);
}

// Catmull-Rom read; outside 2 <= delay <= capacity - 3: an outside read.
[[gnu::always_inline]] inline float history_read_cubic(const HistoryBuffer& b, double delay) noexcept {
  return history_read_cubic_tap(b, history_tap_cubic(b, delay));
}

[[gnu::always_inline]] inline HistoryTap history_tap_linear(double delay) noexcept {
  const std::uint64_t n = history_whole(delay);
  return {n, static_cast<float>(delay - static_cast<double>(n)), true};
}

[[gnu::always_inline]] inline float history_read_linear_tap(const HistoryBuffer& b,
                                                            HistoryTap tap) noexcept {
  const std::uint64_t capacity = b.samples.size();
  const std::uint64_t n = tap.whole;
  const float t = tap.fraction;
  float s0, s1;
  if (n < capacity && b.position < capacity && (b.position >= n ? b.position - n : b.position + capacity - n) >= 1) [[likely]] {
    const float* s = b.samples.data() + (b.position >= n ? b.position - n : b.position + capacity - n);
    s0 = s[0];
    s1 = s[-1];
  } else {
    s0 = history_sample(b, n);
    s1 = history_sample(b, n + 1);
  }
  return s0 + (s1 - s0) * t;
}

[[gnu::always_inline]] inline float history_read_linear(const HistoryBuffer& b, double delay) noexcept {
  return history_read_linear_tap(b, history_tap_linear(delay));
}

// Below delay 1 the current input stands for delay 0.
inline float history_read_with_input(const HistoryBuffer& b, float input, double delay) noexcept {
  if (delay < 1.0) return input + (history_sample(b, 1) - input) * static_cast<float>(delay);
  return history_read_linear(b, delay);
}
std::pair<double, double> history_read_stereo_linear(const HistoryBuffer& left,
                                                     const HistoryBuffer& right, double delay);
// Weight exactly 1 reads only at `to`; otherwise a + (b - a) x weight per channel.
inline std::pair<float, float> history_read_stereo_crossfade(const HistoryBuffer& left,
                                                             const HistoryBuffer& right,
                                                             double from, double to,
                                                             float weight) noexcept {
  const float bl = history_read_cubic(left, to);
  const float br = history_read_cubic(right, to);
  if (weight == 1.0F) return {bl, br};
  const float al = history_read_cubic(left, from);
  const float ar = history_read_cubic(right, from);
  return {al + (bl - al) * weight, ar + (br - ar) * weight};
}

}  // namespace fx_core
