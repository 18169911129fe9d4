#include "pcm-core/numeric.hpp"

#include <algorithm>

namespace pcm_core {

std::string to_decimal(u128 value) {
  // 2^128 - 1 has 39 digits.
  char digits[40];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  std::string out(n, '0');
  std::reverse_copy(digits, digits + n, out.begin());
  return out;
}

std::string to_decimal(i128 value) {
  if (value >= 0) return to_decimal(static_cast<u128>(value));
  // Negate in unsigned arithmetic so the minimum value has a magnitude too.
  const u128 magnitude = u128{0} - static_cast<u128>(value);
  std::string out = to_decimal(magnitude);
  out.insert(out.begin(), '-');  // not "-" + ...: g++ 12 warns falsely (-Wrestrict) on that
  return out;
}

}  // namespace pcm_core
