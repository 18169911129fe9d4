// The SwiftF0 model as this build embedded it (a source generated at configure time from
// the model file: its bytes, length and SHA-256).
#pragma once

#include <cstdint>

namespace pitch_core::detail {

struct EmbeddedSwiftF0Model {
  const unsigned char* data;  // null when the build had no model file
  std::uint64_t bytes;        // 0 then
  const char* sha256;         // 64 lowercase hexadecimal digits, or "" then
};

EmbeddedSwiftF0Model embedded_swift_f0_model_data() noexcept;

}  // namespace pitch_core::detail
