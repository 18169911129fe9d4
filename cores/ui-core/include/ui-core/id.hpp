// Widget ids: 64-bit values hashed from a parent id and a text, a number or a (text, number)
// tuple. The hash is fixed (FNV-1a over a tagged byte encoding, then a 64-bit finaliser), so
// an id is the same in every process and build: persisted memory is found again by its id.
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>

namespace ui_core {

struct Id {
  std::uint64_t value = 0;

  // A global id from a text alone ("velt-theme").
  static Id global(std::string_view text) noexcept;
  // Children of this id.
  Id child(std::string_view text) const noexcept;
  Id child(std::int64_t number) const noexcept;
  Id child(std::string_view text, std::int64_t number) const noexcept;

  friend constexpr auto operator<=>(Id, Id) = default;
};

// The parent of global ids; no hashed id is ever 0.
inline constexpr Id kNoId{0};

struct IdHash {
  std::size_t operator()(Id id) const noexcept { return static_cast<std::size_t>(id.value); }
};

}  // namespace ui_core
