/*
 * Implements a growable in-memory byte stream, handed out as a plain pointer that VST3 code can
 * call through an IBStream function table. memory_stream_new creates it with one reference and a
 * copy of the starting bytes; reads, writes and seeks then share one position under the object's
 * mutex. The host takes the content out with memory_stream_bytes and gives up its reference with
 * memory_stream_release.
 */
#include "vst3-host-core/memory_stream.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "vst3-abi/counted.hpp"
#include "vst3-abi/guarded.hpp"
#include "vst3-abi/vst3_abi.hpp"

namespace vst3_host_core {

namespace {

struct MemoryStream {
  // Must stay the first member, because callers find the function table through the first pointer
  // of the object.
  const vst3_abi::IBStreamVtbl* vtbl = nullptr;
  std::atomic<std::int64_t> refs{1};
  std::mutex mutex;
  std::vector<std::uint8_t> bytes;
  std::int64_t position = 0;
};

MemoryStream* self_of(void* s) { return static_cast<MemoryStream*>(s); }

// Streams are short-lived and private to one exchange: their count may run to 64 bits.
constexpr std::int64_t kStreamRefCeiling = INT64_MAX;

vst3_abi::tresult query(void* s, const std::uint8_t* iid, void** obj) {
  return vst3_abi::answer_query(iid, obj, {{&vst3_abi::kIBStreamIid, s}},
                                [s] { vst3_abi::add_ref_bounded(self_of(s)->refs, kStreamRefCeiling); });
}

std::uint32_t add_ref(void* s) { return vst3_abi::add_ref_bounded(self_of(s)->refs, kStreamRefCeiling); }

std::uint32_t release(void* s) { return vst3_abi::release_and_delete(self_of(s)); }

vst3_abi::tresult stream_read(void* s, void* buffer, std::int32_t n, std::int32_t* done) {
  if (buffer == nullptr || n < 0) return vst3_abi::kInvalidArgument;
  auto* m = self_of(s);
  std::lock_guard lock(m->mutex);
  auto size = static_cast<std::int64_t>(m->bytes.size());
  // At or past the end the count is 0 and the read still succeeds; with 10 bytes and position 8, a
  // request for 5 yields 2.
  std::int64_t count = m->position >= size ? 0 : std::min<std::int64_t>(n, size - m->position);
  if (count > 0)
    std::memcpy(buffer, m->bytes.data() + m->position, static_cast<std::size_t>(count));
  m->position += count;
  if (done != nullptr) *done = static_cast<std::int32_t>(count);
  return vst3_abi::kResultOk;
}

vst3_abi::tresult stream_write(void* s, void* buffer, std::int32_t n, std::int32_t* done) {
  if (buffer == nullptr || n < 0) return vst3_abi::kInvalidArgument;
  auto* m = self_of(s);
  std::lock_guard lock(m->mutex);
  if (n > 0) {
    // The limit is checked and the buffer grown before anything is copied, so a refused write
    // leaves bytes and position unchanged. With 4 bytes and position 6, writing 2 grows the stream
    // to 8.
    std::int64_t end = m->position + n;
    if (end > kMemoryStreamLimit) return vst3_abi::kOutOfMemory;
    if (static_cast<std::int64_t>(m->bytes.size()) < end) {
      try {
        m->bytes.resize(static_cast<std::size_t>(end), 0);  // a gap after a seek reads as zeros
      } catch (const std::bad_alloc&) {
        return vst3_abi::kOutOfMemory;
      }
    }
    std::memcpy(m->bytes.data() + m->position, buffer, static_cast<std::size_t>(n));
    m->position = end;
  }
  if (done != nullptr) *done = n;
  return vst3_abi::kResultOk;
}

vst3_abi::tresult seek(void* s, std::int64_t pos, std::int32_t mode, std::int64_t* result) {
  auto* m = self_of(s);
  std::lock_guard lock(m->mutex);
  std::int64_t base = 0;
  switch (mode) {
    case 0: base = 0; break;
    case 1: base = m->position; break;
    case 2: base = static_cast<std::int64_t>(m->bytes.size()); break;
    default: return vst3_abi::kInvalidArgument;
  }
  std::int64_t target = 0;
  // The position is stored only after both checks pass, so a failed seek keeps the old one. Within
  // the limit a target may lie beyond the end: relative to the end of 10 bytes, -4 gives 6 and 5
  // gives 15.
  if (__builtin_add_overflow(base, pos, &target) || target < 0) return vst3_abi::kInvalidArgument;
  if (target > kMemoryStreamLimit) return vst3_abi::kOutOfMemory;
  m->position = target;
  if (result != nullptr) *result = target;
  return vst3_abi::kResultOk;
}

vst3_abi::tresult tell(void* s, std::int64_t* pos) {
  if (pos == nullptr) return vst3_abi::kInvalidArgument;
  auto* m = self_of(s);
  std::lock_guard lock(m->mutex);
  *pos = m->position;
  return vst3_abi::kResultOk;
}

const vst3_abi::IBStreamVtbl kTable = {
    vst3_abi::entry<"IBStream::queryInterface", query>,
    vst3_abi::entry<"IBStream::addRef", add_ref>,
    vst3_abi::entry<"IBStream::release", release>,
    vst3_abi::entry<"IBStream::read", stream_read>,
    vst3_abi::entry<"IBStream::write", stream_write>,
    vst3_abi::entry<"IBStream::seek", seek>,
    vst3_abi::entry<"IBStream::tell", tell>,
};

}  // namespace

void* memory_stream_new(std::span<const std::uint8_t> initial) {
  // The reference count starts at 1 and belongs to the caller, who must drop it with
  // memory_stream_release.
  auto* m = new MemoryStream();
  m->vtbl = &kTable;
  m->bytes.assign(initial.begin(), initial.end());
  return m;
}

std::vector<std::uint8_t> memory_stream_bytes(void* stream) {
  auto* m = self_of(stream);
  std::lock_guard lock(m->mutex);
  // Returns a copy, so later writes do not affect the caller's bytes.
  return m->bytes;
}

void memory_stream_release(void* stream) { release(stream); }

}  // namespace vst3_host_core
