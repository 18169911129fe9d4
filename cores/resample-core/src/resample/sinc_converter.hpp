// The streaming sinc converter shared by the whole-buffer conversion and the playback
// preparation: fixed ratio, fixed input chunk length, one or two channels.
//
// It starts with 128 zero frames of history before input frame 0 and the read position
// at -128. Each `process` call takes one chunk per channel and emits every output frame
// whose 257 input frames have all arrived, keeping only the history it still needs. The
// frames are those of the shared kernel at the read positions -128 + t + t + ..., so any
// chunking gives the same bits as a window rendered over the same input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "sinc_kernel.hpp"

namespace resample_core::detail {

class SincConverter {
 public:
  // A refused configuration (a rate of 0, no chunk, not 1 or 2 channels) gives the text
  // to report. Throws std::bad_alloc when the kernel or history cannot be had.
  static std::expected<SincConverter, std::string> create(std::uint32_t source_rate,
                                                          std::uint32_t target_rate,
                                                          std::size_t chunk_frames,
                                                          std::size_t channels);

  // Most frames one `process` call can emit (0 when that does not fit in 64 bits).
  std::uint64_t max_output_per_chunk() const noexcept { return max_output_; }
  std::size_t chunk_frames() const noexcept { return chunk_; }

  // `input[c]` holds chunk_frames() frames of channel c. Frame n written goes to
  // output[c][n * stride]; at most `max_frames` are written (frames past that stay
  // pending for later calls). Returns the frames written. Throws std::bad_alloc only when
  // the history outgrows what was reserved, which a limited call can cause.
  std::size_t process(const float* const* input, float* const* output, std::size_t stride,
                      std::size_t max_frames);

 private:
  SincConverter() = default;

  std::shared_ptr<const SincKernel> kernel_;
  double step_ = 0.0;          // source rate / target rate
  double position_ = 0.0;      // read position of the last emitted frame
  std::size_t chunk_ = 0;
  std::size_t channels_ = 1;
  std::uint64_t max_output_ = 0;
  std::int64_t received_ = 0;  // input frames received so far
  // History: input frames [received_ - history_len, received_) per channel, followed by
  // room for the head of the next chunk (frames spanning the chunk boundary read there).
  std::vector<float> history_[2];
  std::size_t history_len_ = 0;
};

}  // namespace resample_core::detail
