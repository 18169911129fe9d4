// Conversion of a mapped output sample (finite, within -1..1) into each of the ten device
// sample formats, and each format's silence. Integer formats truncate toward zero and
// saturate through pcm_core::saturate_cast, so 1.0 gives the largest value rather than
// overflowing; unsigned formats are the signed value with its top bit flipped.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

#include "audio-device-core/device_layer.hpp"
#include "pcm-core/numeric.hpp"

namespace audio_device_core {

// The C++ sample type of each format.
template <SampleFormat F> struct SampleTypeOf;
template <> struct SampleTypeOf<SampleFormat::I8> { using type = std::int8_t; };
template <> struct SampleTypeOf<SampleFormat::I16> { using type = std::int16_t; };
template <> struct SampleTypeOf<SampleFormat::I32> { using type = std::int32_t; };
template <> struct SampleTypeOf<SampleFormat::I64> { using type = std::int64_t; };
template <> struct SampleTypeOf<SampleFormat::U8> { using type = std::uint8_t; };
template <> struct SampleTypeOf<SampleFormat::U16> { using type = std::uint16_t; };
template <> struct SampleTypeOf<SampleFormat::U32> { using type = std::uint32_t; };
template <> struct SampleTypeOf<SampleFormat::U64> { using type = std::uint64_t; };
template <> struct SampleTypeOf<SampleFormat::F32> { using type = float; };
template <> struct SampleTypeOf<SampleFormat::F64> { using type = double; };

template <class T>
concept DeviceSample = std::same_as<T, std::int8_t> || std::same_as<T, std::int16_t> ||
                       std::same_as<T, std::int32_t> || std::same_as<T, std::int64_t> ||
                       std::same_as<T, std::uint8_t> || std::same_as<T, std::uint16_t> ||
                       std::same_as<T, std::uint32_t> || std::same_as<T, std::uint64_t> ||
                       std::same_as<T, float> || std::same_as<T, double>;

// 0 for signed and float formats, the mid value (top bit set) for unsigned ones.
template <DeviceSample T>
constexpr T silence_sample() noexcept {
  if constexpr (std::is_floating_point_v<T>) {
    return T{0};
  } else if constexpr (std::is_unsigned_v<T>) {
    return static_cast<T>(T{1} << (sizeof(T) * 8 - 1));
  } else {
    return T{0};
  }
}

// x is the mapped sample. The integer scale is 2^(bits-1) taken in 32-bit float, and
// the product truncated and saturated (NaN would give 0, but mapping removes it first).
template <DeviceSample T>
constexpr T convert_sample(float x) noexcept {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(x);
  } else {
    using S = std::make_signed_t<T>;
    constexpr float scale = static_cast<float>(std::uint64_t{1} << (sizeof(T) * 8 - 1));
    const S s = pcm_core::saturate_cast<S>(x * scale);
    if constexpr (std::is_unsigned_v<T>) {
      return static_cast<T>(static_cast<T>(s) ^ silence_sample<T>());
    } else {
      return s;
    }
  }
}

}  // namespace audio_device_core
