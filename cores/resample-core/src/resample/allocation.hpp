// Workspace allocation that reports failure as AllocationFailed instead of throwing.
#pragma once

#include <cstddef>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pcm-core/large_buffer.hpp"
#include "pcm-core/numeric.hpp"
#include "resample-core/resample/resample_error.hpp"

namespace resample_core::detail {

inline ResampleError float_allocation_failed(const char* context, pcm_core::u128 count) {
  return ResampleError::allocation_failed(context, count * sizeof(float));
}

// `v` resized to `count` zeros, or the AllocationFailed error naming `context`.
inline std::optional<ResampleError> assign_zeros(std::vector<float>& v, pcm_core::u128 count,
                                                 const char* context) noexcept {
  const auto n = pcm_core::narrow_u128<std::size_t>(count);
  try {
    if (!n) return float_allocation_failed(context, count);
    // Reserved and advised before the zeros are written, so a take-sized output is
    // faulted in huge pages.
    v.clear();
    v.reserve(*n);
    pcm_core::advise_large_buffer(v.data(), v.capacity() * sizeof(float));
    v.resize(*n, 0.0f);
    return std::nullopt;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return float_allocation_failed(context, count);
}

// `v` with room for `count` floats (size unchanged), or the AllocationFailed error.
inline std::optional<ResampleError> reserve_floats(std::vector<float>& v, pcm_core::u128 count,
                                                   const char* context) noexcept {
  const auto n = pcm_core::narrow_u128<std::size_t>(count);
  try {
    if (!n) return float_allocation_failed(context, count);
    if (*n > v.capacity()) {
      v.reserve(*n);
      pcm_core::advise_large_buffer(v.data(), v.capacity() * sizeof(float));
    }
    return std::nullopt;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return float_allocation_failed(context, count);
}

}  // namespace resample_core::detail
