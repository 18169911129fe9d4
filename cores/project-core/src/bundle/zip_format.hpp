// Record layouts of the ZIP format and little-endian field access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace project_core::zip_format {

// Signatures are compared with what get32 returns, so 0x04034b50 matches the file bytes 50 4b 03
// 04.
inline constexpr std::uint32_t kLocalSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralSignature = 0x02014b50;
inline constexpr std::uint32_t kEndSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;

// Sizes of the fixed parts only; name, extra field and comment follow them with lengths given
// inside the record.
inline constexpr std::size_t kLocalSize = 30;
inline constexpr std::size_t kCentralSize = 46;
inline constexpr std::size_t kEndSize = 22;
inline constexpr std::size_t kZip64EndSize = 56;  // with its 12-byte lead
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::uint64_t kMaxComment = 0xFFFF;

inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
// A narrow field with all bits set says that its real value stands in the ZIP64 data.
inline constexpr std::uint32_t kSaturated32 = 0xFFFFFFFF;
inline constexpr std::uint16_t kSaturated16 = 0xFFFF;

inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr std::uint16_t kFlagUtf8 = 0x0800;

// The get functions do no bounds check, so the caller must have made sure that the whole field
// lies inside b. Bytes 34 12 give 0x1234.
inline std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  // Each byte is widened before the shift, because a byte promoted to int could overflow when
  // shifted by 24.
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
inline std::uint64_t get64(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint64_t>(get32(b, at)) |
         (static_cast<std::uint64_t>(get32(b, at + 4)) << 32);
}

// Appends the low byte first, so that get16 reads the same value back.
inline void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace project_core::zip_format
