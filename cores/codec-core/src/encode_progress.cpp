/*
 * Turns encode progress into a fraction and passes it to the sink, if one is set.
 */
#include "codec-core/encode_progress.hpp"

#include <algorithm>

namespace codec_core {

double EncodeProgress::fraction(std::uint64_t frames_done, std::uint64_t frames) const noexcept {
  if (context == Context::MultiFile) {
    // Frames are ignored here: with 2 of 4 files completed the share is 2.3 / 4 = 0.575. max()
    // avoids dividing by zero, and the cap covers completed == total.
    const double share = (static_cast<double>(completed) + 0.3) /
                         static_cast<double>(std::max<std::uint64_t>(total, 1));
    return std::min(1.0, share);
  }
  if (frames == 0) return 0.5;
  return static_cast<double>(frames_done) / static_cast<double>(frames);
}

void EncodeProgress::report(std::uint64_t frames_done, std::uint64_t frames) const {
  if (sink) sink(kExportProgressStage, fraction(frames_done, frames));
}

}  // namespace codec_core
