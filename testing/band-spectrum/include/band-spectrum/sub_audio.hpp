// Level and offset arithmetic of the sound checks, with nothing of the product in it: the
// content below 20 Hz removed by a filter of its own, and the offset of a stretch against
// its own level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace band_spectrum {

// `x` without its content below `cutoff_hz`: a second-order Butterworth high-pass run
// forwards, then backwards, so nothing moves in time (-6 dB at the cutoff, 0.03 dB down at
// four times it).
std::vector<float> without_sub_audio(std::span<const float> x, std::uint32_t rate,
                                     double cutoff_hz = 20.0);

// The offset of x[from, to) against its level, in dB: 20 log10(|mean| / RMS), both under a
// Hann window over the stretch, so whole and partial periods of a tone weigh alike. A
// silent stretch gives -300.
double offset_db(std::span<const float> x, std::size_t from, std::size_t to);

// The worst offset_db over the stretches of `block` frames at half overlap inside each
// [first, last) of `spans`.
struct Span {
  std::size_t first = 0;
  std::size_t last = 0;
};
double worst_offset_db(std::span<const float> x, std::span<const Span> spans, std::size_t block);

// The short-term level of x: RMS in dB of the 50 ms window centred on each 10 ms step inside
// [first, last) (windows that would reach past `last` or the end of x are left out).
std::vector<double> short_term_level_db(std::span<const float> x, std::size_t first, std::size_t last,
                                        std::uint32_t rate);

}  // namespace band_spectrum
