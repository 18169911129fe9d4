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

// Stores the sample and advances the write position with wrap.
void history_push(HistoryBuffer& buffer, float sample);
// The sample written `delay` writes ago (delay 1 is the newest).
float history_sample(const HistoryBuffer& buffer, std::uint64_t delay);
// Catmull-Rom read; valid for 2 <= delay <= capacity - 3 (below 2 the newer neighbour
// would be the slot about to be overwritten). Outside that range: an outside read.
float history_read_cubic(const HistoryBuffer& buffer, double delay);
float history_read_linear(const HistoryBuffer& buffer, double delay);
// Below delay 1 the current input stands for delay 0.
float history_read_with_input(const HistoryBuffer& buffer, float input, double delay);
std::pair<double, double> history_read_stereo_linear(const HistoryBuffer& left,
                                                     const HistoryBuffer& right, double delay);
// Weight exactly 1 reads only at `to`; otherwise a + (b - a) x weight per channel.
std::pair<float, float> history_read_stereo_crossfade(const HistoryBuffer& left,
                                                      const HistoryBuffer& right, double from,
                                                      double to, float weight);

}  // namespace fx_core
