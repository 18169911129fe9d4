// Builds Standard MIDI File bytes by hand for the reader's tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace midi_core::test {

using Bytes = std::vector<std::uint8_t>;

// Splits the value into 7-bit groups, highest first, and sets the high bit on all but the last
// byte: 480 (0x1E0) gives 0x83 0x60. Zero still gives one byte. From 0x10000000 up the result is
// five bytes, more than the four a file allows.
inline Bytes vlq(std::uint32_t value) {
  Bytes out{static_cast<std::uint8_t>(value & 0x7F)};
  while ((value >>= 7) != 0) out.insert(out.begin(), static_cast<std::uint8_t>(0x80 | (value & 0x7F)));
  return out;
}

// An event: delta time then the raw bytes (status included, or left out for running status).
inline Bytes ev(std::uint32_t delta, std::initializer_list<std::uint8_t> bytes) {
  Bytes out = vlq(delta);
  out.insert(out.end(), bytes);
  return out;
}

// The length is itself a variable-length quantity. The string_view carries its own size, so data
// may hold zero bytes, where a plain C string would end.
inline Bytes meta(std::uint32_t delta, std::uint8_t type, std::string_view data) {
  Bytes out = vlq(delta);
  out.push_back(0xFF);
  out.push_back(type);
  Bytes length = vlq(static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), length.begin(), length.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

inline Bytes tempo(std::uint32_t delta, std::uint32_t us) {
  // Big-endian, low 24 bits only: 500000 (0x07A120) gives 0x07 0xA1 0x20.
  const char data[3] = {static_cast<char>(us >> 16), static_cast<char>(us >> 8), static_cast<char>(us)};
  return meta(delta, 0x51, std::string_view(data, 3));
}

// The denominator is passed the way the file stores it, as a power of two: exponent 3 means 8.
inline Bytes time_signature(std::uint32_t delta, std::uint8_t numerator, std::uint8_t exponent) {
  const char data[4] = {static_cast<char>(numerator), static_cast<char>(exponent), 24, 8};
  return meta(delta, 0x58, std::string_view(data, 4));
}

inline Bytes end_of_track(std::uint32_t delta = 0) { return meta(delta, 0x2F, ""); }

// The events concatenated, without adding an end-of-track event.
inline Bytes events(std::initializer_list<Bytes> list) {
  Bytes out;
  for (const Bytes& e : list) out.insert(out.end(), e.begin(), e.end());
  return out;
}

// Writes the low `bytes` bytes of the value, highest first, and drops the rest: 480 in two bytes
// is 0x01 0xE0.
inline void put(Bytes& out, std::uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The length is taken from the data, so a test that needs a wrong one has to cut the finished
// bytes.
inline Bytes chunk(std::string_view id, const Bytes& data) {
  Bytes out(id.begin(), id.end());
  put(out, static_cast<std::uint32_t>(data.size()), 4);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

inline Bytes header(std::uint16_t format, std::uint16_t tracks, std::uint16_t division) {
  Bytes data;
  put(data, format, 2);
  put(data, tracks, 2);
  put(data, division, 2);
  return chunk("MThd", data);
}

// A whole file: the header declares as many tracks as given.
inline Bytes smf(std::uint16_t format, std::uint16_t division, std::initializer_list<Bytes> tracks) {
  Bytes out = header(format, static_cast<std::uint16_t>(tracks.size()), division);
  for (const Bytes& t : tracks) {
    Bytes c = chunk("MTrk", t);
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

}  // namespace midi_core::test
