// quorvane-rec's conversion of input time stamps to milliseconds, on the
// extremes a damaged or hostile input can hold.  Run under UBSan, a signed
// overflow anywhere in it fails the test.
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "rec_times.h"

namespace norv {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int kIntMax = std::numeric_limits<int>::max();

TEST(RecTimesTest, StampsConvertOrAreRefusedWithoutOverflow) {
  const struct {
    int64_t stamp;
    int num, den;
    bool converts;
    int64_t ms;
  } cases[] = {
      {0, 1, 1000, true, 0},
      {90000, 1, 90000, true, 1000},
      {-45, 1, 90000, true, -1},  // -0.5 ms: halves away from zero
      {44, 1, 90000, true, 0},
      {1, kIntMax, 1, true, int64_t{kIntMax} * 1000},
      {kMaxInputMs, 1, 1000, true, kMaxInputMs},
      {kMaxInputMs + 1, 1, 1000, false, 0},
      {-kMaxInputMs, 1, 1000, true, -kMaxInputMs},
      {-kMaxInputMs - 1, 1, 1000, false, 0},
      // The stamp of the fuzzed clip: near 2^63 in a time base of 1/1.
      {kMax - 7, 1, 1, false, 0},
      {kMax, 1, 1, false, 0},
      {kMin + 1, 1, 1, false, 0},
      {kMin, 1, 1, false, 0},
      {kMax, kIntMax, 1, false, 0},
      {kMin, kIntMax, 1, false, 0},
      {kMax, 1, kIntMax, true, 4294967298000},
      {kMax, 1, 1000000000, true, 9223372036855},
      {kMin, 1, 1000000000, true, -9223372036855},
      {kMax, 1, 1000, false, 0},
      {int64_t{1} << 50, 1, 1000000, true, 1125899906843},  // .842624
      // Time bases that are no positive fraction.
      {5, 0, 1, false, 0},
      {5, 1, 0, false, 0},
      {5, -1, 1000, false, 0},
      {5, 1, -1000, false, 0},
      {kMin, -kIntMax - 1, 1, false, 0},
  };
  for (const auto& c : cases) {
    int64_t ms = 12345;
    EXPECT_EQ(c.converts, StampToMs(c.stamp, c.num, c.den, &ms))
        << c.stamp << " in " << c.num << "/" << c.den;
    EXPECT_EQ(c.converts ? c.ms : 12345, ms)
        << c.stamp << " in " << c.num << "/" << c.den;
  }
}

TEST(RecTimesTest, SumsHoldAtTheLimits) {
  EXPECT_EQ(kMax, SaturatingAdd(kMax, 1));
  EXPECT_EQ(kMax, SaturatingAdd(kMax - 5, kMax));
  EXPECT_EQ(kMin, SaturatingAdd(kMin, -1));
  EXPECT_EQ(kMin, SaturatingAdd(kMin, kMin));
  EXPECT_EQ(-1, SaturatingAdd(kMax, kMin));
  EXPECT_EQ(7, SaturatingAdd(3, 4));
}

TEST(RecTimesTest, RefusalNamesTheStampAndTimeBase) {
  EXPECT_EQ("time stamp 9223372036854775807 in time base 1/1 cannot be "
            "represented",
            UnrepresentableStamp(kMax, 1, 1));
}

}  // namespace
}  // namespace norv
