// Frame-range cuts, gain and joins of AudioBuffer values.
//
// The engine edits PCM by frame ranges without touching the buffers it keeps: every call
// here returns a new buffer and leaves its inputs as they were, except that
// `region_edit_apply` takes over (and releases) the pieces handed to it as owned.
// Results keep the layout (with the count of a Channels layout), the sample rate and the
// planar flag of their input. No call throws: allocation failure of the result is
// reported as Capacity. Plain functions on values, safe on any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <utility>
#include <variant>
#include <vector>

#include "pcm-core/audio_buffer.hpp"

namespace pcm_core {

// Frames [start, end) of every channel, in the input's storage order (a planar input
// gives a planar result with end - start frames per channel). Samples are not tested.
// InvalidFormat: no sample rate, not Mono/Stereo, or an odd Stereo sample count.
// RangeOutside: end beyond the frame count, or start > end.
std::expected<AudioBuffer, PcmError> pcm_region(const AudioBuffer& buffer, std::size_t start,
                                                std::size_t end);

// A copy with every sample multiplied by `gain` in 32-bit float, in sample order.
// Checks in order: the format (InvalidFormat), every input sample finite
// (NonFiniteSample), the gain finite (InvalidGain), every product finite (InvalidGain).
std::expected<AudioBuffer, PcmError> apply_gain(const AudioBuffer& buffer, float gain);

// One input of a join: either borrowed (the caller keeps the buffer; its samples are
// copied, so it must outlive the call) or owned (the join takes it over and releases it).
// An lvalue buffer converts to a borrowed piece, an rvalue (std::move) to an owned one.
// A braced list copies its elements: to hand big owned buffers over without a copy, fill
// the vector with push_back/emplace_back.
class PcmPiece {
 public:
  PcmPiece(const AudioBuffer& borrowed) noexcept : source_(&borrowed) {}
  PcmPiece(AudioBuffer&& owned) noexcept : source_(std::move(owned)) {}
  PcmPiece(const AudioBuffer&&) = delete;  // would borrow a temporary

  bool owned() const noexcept { return source_.index() == 1; }
  const AudioBuffer& buffer() const noexcept {
    return owned() ? std::get<1>(source_) : *std::get<0>(source_);
  }
  // The owned buffer, to move samples out of; only for owned pieces.
  AudioBuffer& owned_buffer() noexcept { return std::get<1>(source_); }

 private:
  std::variant<const AudioBuffer*, AudioBuffer> source_;
};

// Joins the pieces in order: channel by channel, the frames of every piece in sequence.
// The first piece fixes the format (layout kind, rate, Channels count, planar flag).
// Pieces are checked in order and the first failing one decides the error:
// InvalidFormat (empty list, or a piece failing the pcm_region format test),
// FormatMismatch (differs from the first piece), Capacity (the total does not fit in
// memory). Planar Stereo pieces join per channel into a planar result; all other inputs
// are appended whole. Owned pieces are released, on success and on failure.
std::expected<AudioBuffer, PcmError> region_edit_apply(std::vector<PcmPiece> pieces);

}  // namespace pcm_core
