// Rubber Band's offline mode as the benchmarks drive it, mono: the whole input studied,
// then processed in 4096-frame chunks, the output drained after every chunk and at the end.
#pragma once

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

// `take(const float* data, std::size_t frames)` receives the output in order.
template <class Take>
void rubberband_offline(RubberBand::RubberBandStretcher& rb, const std::vector<float>& x,
                        Take&& take) {
  constexpr std::size_t kChunk = 4096;
  rb.setExpectedInputDuration(x.size());
  rb.setMaxProcessSize(kChunk);
  for (std::size_t at = 0; at < x.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, x.size() - at);
    const float* in = x.data() + at;
    rb.study(&in, n, at + n == x.size());
  }
  std::vector<float> buf(kChunk * 4);
  const auto drain = [&] {
    for (int avail = rb.available(); avail > 0; avail = rb.available()) {
      float* o = buf.data();
      const std::size_t got =
          rb.retrieve(&o, std::min<std::size_t>(static_cast<std::size_t>(avail), buf.size()));
      take(static_cast<const float*>(buf.data()), got);
    }
  };
  for (std::size_t at = 0; at < x.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, x.size() - at);
    const float* in = x.data() + at;
    rb.process(&in, n, at + n == x.size());
    drain();
  }
  // available() turns negative once the last output has been retrieved.
  while (rb.available() >= 0) {
    drain();
    if (rb.available() == 0) break;
  }
}

// The same, keeping the output; `reserve` frames are set aside before processing starts.
inline std::vector<float> rubberband_offline_output(RubberBand::RubberBandStretcher& rb,
                                                    const std::vector<float>& x,
                                                    std::size_t reserve) {
  std::vector<float> out;
  out.reserve(reserve);
  rubberband_offline(rb, x, [&out](const float* data, std::size_t frames) {
    out.insert(out.end(), data, data + frames);
  });
  return out;
}

}  // namespace bench
