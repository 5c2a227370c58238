// Time stamps of the input on their way to record times: the conversion
// from a stream's time base to milliseconds, and the sums that follow it,
// all without signed overflow whatever the input holds.
//
// Pure functions; any thread.
#ifndef QUORVANE_TOOLS_REC_REC_TIMES_H_
#define QUORVANE_TOOLS_REC_REC_TIMES_H_

#include <cstdint>
#include <string>

namespace norv {

// Input times in milliseconds lie within +-kMaxInputMs, some 557 years:
// more than any clip spans or any clock counted from 1970 reaches, and
// small enough that such a time in any time base down to a microsecond,
// and sums and differences of a few, fit in 64 bits.
constexpr int64_t kMaxInputMs = int64_t{1} << 44;

// `stamp` in units of num/den seconds, as milliseconds rounded to the
// nearest (halves away from zero).  False when the time base is not a
// positive fraction or the result lies beyond kMaxInputMs.
bool StampToMs(int64_t stamp, int num, int den, int64_t* ms);

// "time stamp S in time base N/D cannot be represented", for the error
// line of a stamp StampToMs refused.
std::string UnrepresentableStamp(int64_t stamp, int num, int den);

// a + b, held at the int64_t limits instead of overflowing.
int64_t SaturatingAdd(int64_t a, int64_t b);

}  // namespace norv

#endif  // QUORVANE_TOOLS_REC_REC_TIMES_H_
