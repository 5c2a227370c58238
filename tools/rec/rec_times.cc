/*
 * Converts time stamps to milliseconds, words the error for one that will not convert, and adds
 * times without overflow.
 */
#include "rec_times.h"

#include <limits>
#include <string>

namespace norv {

bool StampToMs(int64_t stamp, int num, int den, int64_t* ms) {
  if (num <= 0 || den <= 0) return false;
  // |stamp| * num * 1000 stays below 2^104: exact in 128 bits.
  const __int128 scaled = static_cast<__int128>(stamp) * num * 1000;
  const __int128 magnitude = scaled < 0 ? -scaled : scaled;
  // Rounding the magnitude treats both signs alike: 1.5 becomes 2 and -1.5 becomes -2.
  const __int128 rounded = (magnitude + den / 2) / den;
  if (rounded > kMaxInputMs) return false;
  *ms = static_cast<int64_t>(scaled < 0 ? -rounded : rounded);
  return true;
}

std::string UnrepresentableStamp(int64_t stamp, int num, int den) {
  return "time stamp " + std::to_string(stamp) + " in time base " +
         std::to_string(num) + "/" + std::to_string(den) +
         " cannot be represented";
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // Only operands of the same sign can overflow, so b's sign tells which limit was passed.
  return b > 0 ? std::numeric_limits<int64_t>::max()
               : std::numeric_limits<int64_t>::min();
}

}  // namespace norv
