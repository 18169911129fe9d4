/*
 * Works out how many samples, bytes and allocations a unit needs for its working memory, before
 * that memory is created. history_buffer_new picks a layout from the node kind, with line_capacity
 * turning milliseconds into samples, and unit_storage_size then reduces the layout to one total.
 * Failures travel back as LayoutError values through std::expected. history_buffer_zeroed makes
 * the actual buffer from a capacity, and the debug_text overloads print sizes, limits and errors.
 */
#include "fx-core/primitives/unit_storage.hpp"

#include <array>
#include <bit>
#include <cmath>

#include "pcm-core/numeric.hpp"
#include "sync-core/checked.hpp"

namespace fx_core {
namespace {


LineLayout line_of(std::uint64_t capacity) { return {capacity, capacity * 4}; }

StorageSize pair_total(const LineLayout& left, const LineLayout& right) {
  return {left.bytes + right.bytes,
          std::uint64_t{left.capacity > 0} + std::uint64_t{right.capacity > 0}};
}

// Sizes the two sides separately and gives up on the first that does not fit, so a caller gets
// both lines or neither.
std::expected<StereoHistoryLayout, LayoutError> uneven_pair(double left_ms, double right_ms,
                                                            double rate) {
  const auto l = line_capacity(left_ms, rate);
  if (!l) return std::unexpected(l.error());
  const auto r = line_capacity(right_ms, rate);
  if (!r) return std::unexpected(r.error());
  StereoHistoryLayout layout;
  layout.left = line_of(*l);
  layout.right = line_of(*r);
  layout.total = pair_total(layout.left, layout.right);
  layout.rate = rate;
  return layout;
}

std::expected<UnitStorageLayout, LayoutError> with_lines(UnitStorageLayout layout, double ms,
                                                         double rate) {
  auto lines = stereo_history_layout(ms, rate);
  if (!lines) return std::unexpected(lines.error());
  layout.lines = *lines;
  return layout;
}

}  // namespace

// Units keep their delays inside the line, so getting here is a unit bug: it is counted and
// the audio thread carries on with silence (the log is written off that thread).
[[gnu::cold, gnu::noinline]] float history_outside_the_line() noexcept {
  MERROW_CHECK_FAILED("history read outside its buffer");
  return 0.0F;
}

std::string_view layout_error_name(LayoutError error) {
  switch (error) {
    case LayoutError::InvalidShape:
      return "InvalidShape";
    case LayoutError::CapacityOverflow:
      break;
  }
  return "CapacityOverflow";
}

std::string debug_text(const StorageSize& size) {
  return "StorageSize { bytes: " + std::to_string(size.bytes) +
         ", allocations: " + std::to_string(size.allocations) + " }";
}

std::string debug_text(const ResourceLimits& limits) {
  return "ResourceLimits { maximum_bytes: " + std::to_string(limits.maximum_bytes) +
         ", maximum_allocations: " + std::to_string(limits.maximum_allocations) + " }";
}

std::string debug_text(const ResourceError& error) {
  if (const auto* layout = std::get_if<LayoutError>(&error)) {
    return "Layout(" + std::string(layout_error_name(*layout)) + ")";
  }
  // std::get throws if the error holds anything but the two alternatives handled here, so a new
  // one needs its own branch above.
  const auto& e = std::get<ResourceLimitExceeded>(error);
  return "LimitExceeded { required: " + debug_text(e.required) +
         ", retained: " + debug_text(e.retained) + ", limits: " + debug_text(e.limits) + " }";
}

std::expected<StorageSize, LayoutError> storage_layout_add(std::span<const StorageSize> sizes) {
  StorageSize total;
  for (const StorageSize& s : sizes) {
    // The builtin reports a wrapped sum, so a total that does not fit becomes an error instead of
    // a small number that would pass a limit.
    if (__builtin_add_overflow(total.bytes, s.bytes, &total.bytes) ||
        __builtin_add_overflow(total.allocations, s.allocations, &total.allocations)) {
      return std::unexpected(LayoutError::CapacityOverflow);
    }
  }
  return total;
}

std::expected<StorageSize, LayoutError> storage_layout_add(
    std::initializer_list<StorageSize> sizes) {
  return storage_layout_add(std::span<const StorageSize>(sizes.begin(), sizes.size()));
}

StorageSize f32_ring_size(std::uint64_t samples) { return {samples * 4, samples > 0 ? 1U : 0U}; }

std::expected<std::uint64_t, LayoutError> line_capacity(double ms, double rate_hz) {
  // Rounds the delay up to whole samples; three more are added below. 20 ms at 48 kHz is 960
  // samples, so the line holds 963.
  const auto samples = pcm_core::saturate_cast<std::uint64_t>(std::ceil(ms * rate_hz * 0.001));
  // The test comes before the addition and the conversion saturates, so a huge time ends here as
  // an error and samples + 3 cannot wrap.
  if (samples >= kMaxLineSamples - 3) return std::unexpected(LayoutError::CapacityOverflow);
  return samples + 3;
}

std::expected<StereoHistoryLayout, LayoutError> stereo_history_layout(double ms, double rate_hz) {
  return uneven_pair(ms, ms, rate_hz);
}

// Keeps one line per time, in the order given, so callers can match lines to times by index. One
// line that is too long fails the whole group, and the total goes through the checked sum.
std::expected<LineGroupLayout, LayoutError> line_group_layout(std::span<const double> times_ms,
                                                              double rate_hz) {
  LineGroupLayout group;
  group.lines.reserve(times_ms.size());
  std::vector<StorageSize> sizes;
  sizes.reserve(times_ms.size());
  for (const double ms : times_ms) {
    const auto capacity = line_capacity(ms, rate_hz);
    if (!capacity) return std::unexpected(LayoutError::CapacityOverflow);
    group.lines.push_back(line_of(*capacity));
    sizes.push_back(f32_ring_size(*capacity));
  }
  auto total = storage_layout_add(sizes);
  if (!total) return std::unexpected(total.error());
  group.total = *total;
  return group;
}

std::expected<RoomLayout, LayoutError> room_layout(float rate_hz) {
  const double rate = rate_hz;
  // These times equal kDiffusionMs in room.cpp. Each tank time below is twice the matching kTankMs
  // value there plus 2 ms (2 x 21.48 + 2 = 44.96), which leaves space for size 2 and some
  // modulation. Change the tables together, or reads can reach past a line.
  constexpr std::array<double, 6> diffusion = {2.31, 4.93, 8.17, 2.83, 5.59, 9.71};
  constexpr std::array<double, 8> tank = {44.96, 53.54, 64.46, 74.2, 85.3, 99.46, 113.8, 127.96};
  RoomLayout room;
  room.rate = rate;
  auto predelay = stereo_history_layout(250.0, rate);
  if (!predelay) return std::unexpected(LayoutError::CapacityOverflow);
  room.predelay = *predelay;
  // Twice the last early tap of each side, 27.3 and 31.7 ms, so the taps still fit at size 2.
  auto early = uneven_pair(54.6, 63.4, rate);
  if (!early) return std::unexpected(LayoutError::CapacityOverflow);
  room.early = *early;
  auto d = line_group_layout(diffusion, rate);
  if (!d) return std::unexpected(LayoutError::CapacityOverflow);
  room.diffusion = std::move(*d);
  auto t = line_group_layout(tank, rate);
  if (!t) return std::unexpected(LayoutError::CapacityOverflow);
  room.tank = std::move(*t);
  return room;
}

std::expected<UnitStorageLayout, LayoutError> history_buffer_new(std::uint8_t node_kind,
                                                                 std::uint8_t variant,
                                                                 float rate_hz) {
  UnitStorageLayout layout;
  layout.rate = rate_hz;
  const double rate = rate_hz;
  // Both helpers capture layout by reference and move it out, so a case must set its other fields
  // before calling one and must not use layout afterwards.
  const auto room = [&](UnitKind kind) -> std::expected<UnitStorageLayout, LayoutError> {
    auto r = room_layout(rate_hz);
    if (!r) return std::unexpected(r.error());
    layout.kind = kind;
    layout.room = std::make_unique<RoomLayout>(std::move(*r));
    return std::move(layout);
  };
  const auto none = [&](UnitKind kind) {
    layout.kind = kind;
    return std::move(layout);
  };
  switch (node_kind) {
    case 12:
      layout.kind = UnitKind::StereoDelay;
      return with_lines(std::move(layout), 2006.0, rate);
    case 28:
      layout.kind = UnitKind::PatternDelay;
      return with_lines(std::move(layout), 6000.0, rate);
    case 13:
      return room(UnitKind::Room);
    case 27:
      return room(UnitKind::AcousticRoom);
    case 14:
      return none(UnitKind::DeEsser);
    case 15:
      return none(UnitKind::TransientShaper);
    case 16:
    case 17:
      // Kinds 16 and 17 share one unit kind and differ only in this flag; the variant argument is
      // not used here.
      layout.variant = node_kind == 17 ? 1 : 0;
      return none(UnitKind::StereoMotion);
    case 18:
      layout.kind = UnitKind::Flanger;
      return with_lines(std::move(layout), 20.0, rate);
    case 20: {
      // A non-finite rate becomes 48 kHz and others are held to 8..384 kHz. The clamped value
      // replaces layout.rate too, so the stored rate is the one the lines were sized for.
      const float clamped =
          std::isfinite(rate_hz) ? std::min(std::max(rate_hz, 8000.0F), 384000.0F) : 48000.0F;
      layout.kind = UnitKind::StereoChorus;
      layout.rate = clamped;
      return with_lines(std::move(layout), 78.0, clamped);
    }
    case 19:
      return none(UnitKind::Saturation);
    case 29:
      return none(UnitKind::HarmonicDrive);
    case 30: {
      layout.kind = UnitKind::Resonance;
      auto& res = layout.resonance;
      res.rate = rate;
      // Divides the rate down without going below 36 kHz: 96 kHz gives 2 and an analysis rate of
      // 48 kHz, while a rate already under 36 kHz keeps a factor of 1. At an analysis rate of 48
      // kHz, 1264 points are wanted and the length becomes 2048.
      res.decimation = std::max<std::uint64_t>(
          pcm_core::saturate_cast<std::uint64_t>(std::floor(rate / 36000.0)), 1);
      res.analysis_rate = rate / static_cast<double>(res.decimation);
      const auto wanted =
          pcm_core::saturate_cast<std::uint64_t>(std::ceil(res.analysis_rate / 38.0));
      // The power of two would reach 2^59.
      if (wanted > (std::uint64_t{1} << 58)) return std::unexpected(LayoutError::CapacityOverflow);
      res.length = wanted < 2 ? 1 : std::bit_ceil(wanted);
      return layout;
    }
    case 31:
      return none(UnitKind::Octave);
    case 32:
      layout.kind = UnitKind::StereoDetune;
      return with_lines(std::move(layout), 147.0, rate);
    case 33:
      return none(UnitKind::HarmonicTremolo);
    case 34:
      return none(UnitKind::EnvelopeFilter);
    case 21:
      return none(UnitKind::Limiter);
    case 22:
      return none(UnitKind::DynamicEq);
    case 23:
      return none(UnitKind::Multiband);
    case 24:
      layout.variant = variant;
      return none(UnitKind::Expander);
    case 25: {
      constexpr std::array<double, 4> times = {7.49271137026239, 7.49271137026239, 7.49271137026239,
                                               7.49271137026239};
      auto group = line_group_layout(times, rate);
      if (!group) return std::unexpected(group.error());
      layout.kind = UnitKind::RotarySpeaker;
      layout.rotary = std::move(*group);
      return layout;
    }
    case 26:
      return none(UnitKind::StereoPhaser);
    default:
      return std::unexpected(LayoutError::InvalidShape);
  }
}

std::expected<StorageSize, LayoutError> unit_storage_size(const UnitStorageLayout& layout) {
  switch (layout.kind) {
    case UnitKind::StereoDelay:
    case UnitKind::PatternDelay:
    case UnitKind::Flanger:
    case UnitKind::StereoChorus:
    case UnitKind::StereoDetune:
      return layout.lines.total;
    case UnitKind::Room:
    case UnitKind::AcousticRoom:
      // A room kind without its RoomLayout cannot be sized, so it is an error instead of a null
      // dereference.
      if (!layout.room) return std::unexpected(LayoutError::InvalidShape);
      return storage_layout_add({layout.room->predelay.total, layout.room->early.total,
                                 layout.room->diffusion.total, layout.room->tank.total});
    case UnitKind::RotarySpeaker:
      // The group is counted twice, so the total covers eight lines: two sets of four.
      return storage_layout_add({layout.rotary.total, layout.rotary.total});
    case UnitKind::Resonance:
      // Sixteen bytes per point; history_buffer_new caps the length at 2^58, so the product stays
      // at or below 2^62.
      return StorageSize{16 * layout.resonance.length, 1};
    case UnitKind::Limiter:
      return StorageSize{10272, 1};
    case UnitKind::Expander: {
      constexpr std::uint64_t bytes[4] = {0, 1536, 3840, 7680};
      // The mask keeps the index inside the table, so variant 4 reads the entry of 0, which needs
      // no memory.
      const std::uint64_t b = bytes[layout.variant & 3U];
      return StorageSize{b, b > 0 ? 1U : 0U};
    }
    default:
      return StorageSize{};
  }
}

HistoryBuffer history_buffer_zeroed(std::uint64_t capacity) {
  return {std::vector<float>(static_cast<std::size_t>(capacity), 0.0F), 0};
}

// Reads both sides at one delay, a sample longer than the argument, so the pair stays aligned.
std::pair<double, double> history_read_stereo_linear(const HistoryBuffer& left,
                                                     const HistoryBuffer& right, double delay) {
  return {history_read_linear(left, delay + 1.0), history_read_linear(right, delay + 1.0)};
}

}  // namespace fx_core
