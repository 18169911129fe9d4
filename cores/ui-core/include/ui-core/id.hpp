// Widget ids: 64-bit values hashed from a parent id and a text, a number or a (text, number)
// tuple. The hash is fixed (FNV-1a over a tagged byte encoding, then a 64-bit finaliser), so
// an id is the same in every process and build: persisted memory is found again by its id.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string_view>

namespace ui_core {

class IdText;

struct Id {
  std::uint64_t value = 0;

  // A global id from a text alone ("velt-theme").
  static Id global(std::string_view text) noexcept;
  // Children of this id.
  Id child(std::string_view text) const noexcept;
  Id child(std::int64_t number) const noexcept;
  Id child(std::string_view text, std::int64_t number) const noexcept;
  // The same ids for a text worked out beforehand (see IdText).
  Id child(const IdText& text) const noexcept;
  Id child(const IdText& text, std::int64_t number) const noexcept;

  friend constexpr auto operator<=>(Id, Id) = default;
};

// A child text hashed once for every parent. Each hash step only changes the low byte before
// its multiplication, so the steps of a fixed text add up to a multiple of the state plus a
// sum chosen by the state's low byte: 256 sums, and a child of any parent costs one multiply
// instead of a step per byte. For the texts every widget asks for ("hover"); 2 KiB each.
class IdText {
 public:
  explicit IdText(std::string_view text) noexcept;

 private:
  friend struct Id;
  std::uint64_t apply(std::uint64_t state) const noexcept { return state * power_ + sums_[state & 0xffu]; }
  std::uint64_t power_ = 1;
  std::array<std::uint64_t, 256> sums_{};
};

// The parent of global ids; no hashed id is ever 0.
inline constexpr Id kNoId{0};

struct IdHash {
  std::size_t operator()(Id id) const noexcept { return static_cast<std::size_t>(id.value); }
};

}  // namespace ui_core
