// State chunks come from hosts and from projects made elsewhere: any bytes must decode into
// a sanitized rack or an error text, and a rack that decodes must encode and decode again
// to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tessarynth-engine/domain/rack_state.hpp"
#include "tessarynth/plugin/state_chunk.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  const auto base = tessarynth_engine::default_rack_state();
  auto rack = tessarynth::decode_state_chunk(bytes, base);
  if (!rack) return 0;
  const auto once = tessarynth::encode_state_chunk(*rack);
  auto again = tessarynth::decode_state_chunk(once, base);
  if (!again || tessarynth::encode_state_chunk(*again) != once) std::abort();
  return 0;
}
