// Fields of an X event as the server sent them (xcb keeps the 32 bytes in host order).
#pragma once

#include <cstdint>
#include <cstring>

#include "velt-kit/child/child_input.hpp"

namespace velt_kit::x11_wire {

inline std::uint32_t u32(const XWireEvent& e, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, e.bytes.data() + at, 4);
  return v;
}
inline std::uint16_t u16(const XWireEvent& e, std::size_t at) {
  std::uint16_t v;
  std::memcpy(&v, e.bytes.data() + at, 2);
  return v;
}
inline std::int16_t i16(const XWireEvent& e, std::size_t at) {
  std::int16_t v;
  std::memcpy(&v, e.bytes.data() + at, 2);
  return v;
}

}  // namespace velt_kit::x11_wire
