/*
 * Packs triangle indices into a byte stream of differences and decodes them again from a chosen
 * position. measure_indices sizes the stream, encode_indices fills it along with its checkpoints,
 * and KeptIndexReader jumps to a checkpoint and decodes forward. Measuring and encoding must agree
 * on which indices escape, because the stream is resized from the measurement and then written
 * through a raw pointer.
 */
#include "kept_mesh.hpp"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ui_core {

void KeptMesh::clear() {
  points.clear();
  shades.clear();
  colours.clear();
  index_bytes.clear();
  checkpoints.clear();
  indices = 0;
  long_escapes = false;
}

std::size_t KeptMesh::bytes() const {
  return points.capacity() * sizeof(KeptPoint) + shades.capacity() + colours.capacity() * sizeof(std::uint32_t) +
         index_bytes.capacity() + checkpoints.capacity() * sizeof(IndexCheckpoint);
}

// The first index needs no checkpoint, since reading starts there from zero: 256 indices take
// none, 257 take one.
std::size_t checkpoints_for(std::size_t indices) { return indices == 0 ? 0 : (indices - 1) / kIndexStride; }

namespace {

// Widened to 64 bits so the difference cannot wrap. -128 is excluded because its byte, 0x80, is
// the escape.
bool fits(std::uint32_t value, std::uint32_t before) {
  const std::int64_t d = std::int64_t{value} - std::int64_t{before};
  return d >= -127 && d <= 127;
}

}  // namespace

IndexEncoding measure_indices(const std::uint32_t* indices, std::size_t n, std::uint32_t base) {
  std::size_t escapes = 0;
  std::uint32_t before = 0, highest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t v = indices[i] - base;
    escapes += fits(v, before) ? 0u : 1u;
    highest = std::max(highest, v);
    before = v;
  }
  const bool long_escapes = highest > 0xffffu;
  // An escaped index's marker is already counted in n: 0, 1, 300 has one escape and takes 3 + 2 =
  // 5 bytes.
  return {n + escapes * (long_escapes ? 4 : 2), long_escapes};
}

void encode_indices(KeptMesh& m, const std::uint32_t* indices, std::size_t n, std::uint32_t base, IndexEncoding how) {
  m.index_bytes.resize(how.bytes);
  m.checkpoints.resize(checkpoints_for(n));
  m.indices = static_cast<std::uint32_t>(n);
  m.long_escapes = how.long_escapes;
  std::uint8_t* out = m.index_bytes.data();
  std::uint32_t before = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Recorded before index i is written, so the offset is where i starts and `before` is index i
    // - 1.
    if (i != 0 && i % kIndexStride == 0)
      m.checkpoints[i / kIndexStride - 1] = {static_cast<std::uint32_t>(out - m.index_bytes.data()), before};
    const std::uint32_t v = indices[i] - base;
    if (fits(v, before)) {
      *out++ = static_cast<std::uint8_t>(v - before);
    } else {
      *out++ = kIndexEscape;
      if (how.long_escapes) {
        std::memcpy(out, &v, 4);
        out += 4;
      } else {
        const auto s = static_cast<std::uint16_t>(v);
        std::memcpy(out, &s, 2);
        out += 2;
      }
    }
    before = v;
  }
}

KeptIndexReader::KeptIndexReader(const KeptMesh& m, std::size_t first)
    : at_(m.index_bytes.data()), long_(m.long_escapes) {
  // Reading may start at the very end: with 512 indices there is one checkpoint, so first = 512
  // starts from index 256 and steps over the rest.
  const std::size_t k = std::min(first / kIndexStride, m.checkpoints.size());
  if (k > 0) {
    at_ += m.checkpoints[k - 1].byte;
    value_ = m.checkpoints[k - 1].before;
  }
  for (std::size_t i = k * kIndexStride; i < first; ++i) next();
}

void KeptIndexReader::read(std::size_t n, std::uint32_t add, std::uint32_t* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen one-byte differences at a time, summed in order onto the index before: n left
  // indices take at least n bytes, so the load stays inside the run.
  const __m128i escape = _mm_set1_epi8(static_cast<char>(kIndexEscape));
  while (i + 16 <= n) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at_));
    // An escape's payload shifts the bytes after it, so these sixteen are decoded singly.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(b, escape)) != 0) {
      for (const std::size_t stop = i + 16; i < stop; ++i) out[i] = next() + add;
      continue;
    }
    const __m128i lo = _mm_srai_epi16(_mm_unpacklo_epi8(b, b), 8);
    const __m128i hi = _mm_srai_epi16(_mm_unpackhi_epi8(b, b), 8);
    __m128i run = _mm_set1_epi32(static_cast<int>(value_ + add));
    for (const __m128i w : {lo, hi}) {
      for (const __m128i d :
           {_mm_srai_epi32(_mm_unpacklo_epi16(w, w), 16), _mm_srai_epi32(_mm_unpackhi_epi16(w, w), 16)}) {
        // Running sum in two steps: 1, 2, 3, 4 becomes 1, 3, 5, 7, then 1, 3, 6, 10.
        __m128i s = _mm_add_epi32(d, _mm_slli_si128(d, 4));
        s = _mm_add_epi32(s, _mm_slli_si128(s, 8));
        s = _mm_add_epi32(s, run);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), s);
        run = _mm_shuffle_epi32(s, 0xff);
        i += 4;
      }
    }
    // value_ stays without `add`, as next() expects.
    value_ = static_cast<std::uint32_t>(_mm_cvtsi128_si32(run)) - add;
    at_ += 16;
  }
#endif
  for (; i < n; ++i) out[i] = next() + add;
}

}  // namespace ui_core
