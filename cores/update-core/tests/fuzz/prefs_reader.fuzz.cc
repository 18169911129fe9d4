// libFuzzer target: the update preferences reader. A record that reads must write and read
// back to the same record.
#include <cstdint>
#include <string_view>

#include "update-core/update_prefs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto prefs = update_core::decode_prefs(text);
  if (!prefs) return 0;
  auto back = update_core::decode_prefs(update_core::encode_prefs(*prefs));
  if (!back || *back != *prefs) __builtin_trap();
  return 0;
}
