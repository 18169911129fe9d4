// The C boundary, on both sides: every method the other side calls through an interface
// table runs its body through `guarded`, so no exception unwinds into the caller's frames
// (a plug-in's into the host, or our host objects' into a plug-in). A caught failure gives
// the entry's fallback and is recorded: the first one keeps its kind and entry point for the
// log and the tests, later ones are only counted.
//
//   Plug-in side, the entry named by the enclosing function:
//     tresult set_active(void* self, TBool on) {
//       return guarded(kResultFalse, [&] { return instance_set_active(me(self), on); });
//     }
//   Host side, a table slot named by its interface method; result codes fall back to
//   kOutOfMemory or kInternalError by the failure's kind, other values to the one given
//   (default: zero or null):
//     const IPlugFrameVtbl kFrameTable = {..., entry<"IPlugFrame::resizeView", frame_resize_view>};
//
// Each module that compiles this header (the plug-in, a host program) keeps its own record.
// Threads: any; recording is lock-free and never allocates.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

#include "vst3-abi/ids.hpp"

namespace vst3_abi {

enum class EntryFailureKind : std::uint8_t { OutOfMemory = 0, Exception = 1, Unknown = 2 };

// "out of memory", "exception", "unknown exception".
constexpr std::string_view entry_failure_kind_text(EntryFailureKind kind) noexcept {
  switch (kind) {
    case EntryFailureKind::OutOfMemory: return "out of memory";
    case EntryFailureKind::Exception: return "exception";
    case EntryFailureKind::Unknown: break;
  }
  return "unknown exception";
}

struct EntryFailure {
  EntryFailureKind kind;
  std::string_view entry;  // "IPlugFrame::resizeView", or the plug-in function's name
};

namespace detail {

struct EntryFailures {
  std::atomic<std::uint64_t> count{0};
  std::atomic<bool> claimed{false};
  std::atomic<bool> ready{false};
  std::atomic<std::uint8_t> kind{0};
  std::atomic<const char*> entry{nullptr};
};
inline constinit EntryFailures entry_failures{};

// A failure the tests arm for the next guarded body: 0 none, else kind + 1.
inline constinit std::atomic<std::uint8_t> injected_failure{0};

inline void throw_injected() {
  switch (injected_failure.exchange(0, std::memory_order_relaxed)) {
    case 1: throw std::bad_alloc();
    case 2: throw std::runtime_error("injected failure");
    case 3: throw 3;  // not a std::exception
    default: return;
  }
}

// The bare name of a compiler-written signature: "tresult {anonymous}::set_active(void*,
// TBool)" gives "set_active"; a name without a parameter list is kept whole.
constexpr std::string_view bare_entry_name(std::string_view full) noexcept {
  const std::size_t paren = full.find('(');
  if (paren == std::string_view::npos) return full;
  full = full.substr(0, paren);
  const std::size_t space = full.rfind(' ');
  if (space != std::string_view::npos) full.remove_prefix(space + 1);
  const std::size_t scope = full.rfind("::");
  if (scope != std::string_view::npos) full.remove_prefix(scope + 2);
  return full;
}

template <std::size_t N>
struct EntryName {
  char text[N];
  constexpr EntryName(const char (&s)[N]) noexcept {  // NOLINT: implicit from the literal
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};

}  // namespace detail

inline void record_entry_failure(EntryFailureKind kind, const char* entry) noexcept {
  auto& f = detail::entry_failures;
  f.count.fetch_add(1, std::memory_order_relaxed);
  if (f.claimed.exchange(true, std::memory_order_acq_rel)) return;
  f.kind.store(static_cast<std::uint8_t>(kind), std::memory_order_relaxed);
  f.entry.store(entry, std::memory_order_relaxed);
  f.ready.store(true, std::memory_order_release);
}

// The first failure caught since the start (or the last clear), if any.
inline std::optional<EntryFailure> first_entry_failure() noexcept {
  const auto& f = detail::entry_failures;
  if (!f.ready.load(std::memory_order_acquire)) return std::nullopt;
  const char* entry = f.entry.load(std::memory_order_relaxed);
  return EntryFailure{static_cast<EntryFailureKind>(f.kind.load(std::memory_order_relaxed)),
                      detail::bare_entry_name(entry == nullptr ? "" : entry)};
}

// Failures caught so far, the first included.
inline std::uint64_t entry_failure_count() noexcept {
  return detail::entry_failures.count.load(std::memory_order_relaxed);
}

// Forgets the record; for tests, while no entry runs.
inline void clear_entry_failures() noexcept {
  auto& f = detail::entry_failures;
  f.ready.store(false, std::memory_order_relaxed);
  f.entry.store(nullptr, std::memory_order_relaxed);
  f.count.store(0, std::memory_order_relaxed);
  f.claimed.store(false, std::memory_order_release);
}

// Tests: the next guarded body to start, on any thread, throws a failure of `kind` first.
inline void inject_entry_failure(EntryFailureKind kind) noexcept {
  detail::injected_failure.store(static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind) + 1),
                                 std::memory_order_relaxed);
}

// Runs `body`; a failure it throws is recorded against `entry`, and `fallback(kind)` is
// returned instead.
template <class R, class F, class Fallback>
R guarded_as(const char* entry, Fallback&& fallback, F&& body) noexcept {
  EntryFailureKind kind = EntryFailureKind::Unknown;
  try {
    if (detail::injected_failure.load(std::memory_order_relaxed) != 0) [[unlikely]] {
      detail::throw_injected();
    }
    return body();
  } catch (const std::bad_alloc&) {
    kind = EntryFailureKind::OutOfMemory;
  } catch (const std::exception&) {
    kind = EntryFailureKind::Exception;
  } catch (...) {
    kind = EntryFailureKind::Unknown;
  }
  record_entry_failure(kind, entry);
  return fallback(kind);
}

// The plug-in's form: the entry is the calling function.
template <class R, class F>
R guarded(R fallback, F&& body, const char* where = __builtin_FUNCTION()) noexcept {
  return guarded_as<R>(where, [fallback](EntryFailureKind) { return fallback; },
                       std::forward<F>(body));
}

// What a result code falls back to: the VST3 error code of the failure's kind.
inline constexpr tresult result_code_for(EntryFailureKind kind) noexcept {
  return kind == EntryFailureKind::OutOfMemory ? kOutOfMemory : kInternalError;
}

// A table slot's default fallback: for a result code the error code of the failure's kind,
// for anything else zero or null.
struct ResultCode {};

namespace detail {

template <EntryName Name, auto Fn, auto Fallback, class Signature = decltype(Fn)>
struct GuardedEntry;

template <EntryName Name, auto Fn, auto Fallback, class R, class... A>
struct GuardedEntry<Name, Fn, Fallback, R (*)(A...)> {
  static R call(A... args) noexcept {
    return guarded_as<R>(
        Name.text,
        [](EntryFailureKind kind) -> R {
          if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(Fallback)>, ResultCode>) {
            static_cast<void>(kind);
            return Fallback;
          } else if constexpr (std::is_same_v<R, tresult>) {
            return result_code_for(kind);
          } else {
            static_cast<void>(kind);
            return R{};
          }
        },
        [&]() -> R { return Fn(args...); });
  }
};

}  // namespace detail

// A guarded table slot around `Fn`, a plain function or a captureless lambda (written `+[]`).
// tresult is int32: a slot that returns a count must pass its fallback (0).
template <detail::EntryName Name, auto Fn, auto Fallback = ResultCode{}>
inline constexpr auto entry = &detail::GuardedEntry<Name, Fn, Fallback>::call;

}  // namespace vst3_abi
