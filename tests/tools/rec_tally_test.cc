// Tests of the audit's accounting on picture numbers: no FFmpeg.
#include "rec_tally.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace norv {
namespace {

typedef std::vector<uint32_t> Numbers;
typedef std::vector<std::pair<uint32_t, uint32_t>> Ranges;

// a, a + 1, ..., b appended to *n.
void Append(uint32_t a, uint32_t b, Numbers* n) {
  for (uint32_t i = a; i <= b; ++i) n->push_back(i);
}

CameraTally Tally(const Numbers& n, TallyLimits limits = TallyLimits()) {
  return TallyCamera(17, n, limits);
}

TEST(FrameTally, PartialFirstAndLastPassesAreNotMissing) {
  Numbers n;
  Append(3000, 4499, &n);
  Append(0, 4499, &n);
  Append(0, 1000, &n);
  CameraTally t = Tally(n);
  EXPECT_EQ(3u, t.passes);
  EXPECT_EQ(n.size(), t.frames);
  EXPECT_TRUE(t.Clean());
  EXPECT_EQ(3000u, t.first);
  EXPECT_EQ(1000u, t.last);
}

TEST(FrameTally, RemovedDoubledAndSwappedAreAccountedExactly) {
  Numbers n;
  Append(4000, 4499, &n);
  Append(0, 1199, &n);      // 1,200-1,209 removed
  Append(1210, 1999, &n);
  n.push_back(2001);     // 2,000 and 2,001 swapped
  n.push_back(2000);
  Append(2002, 3301, &n);
  n.push_back(3301);     // doubled
  Append(3302, 4490, &n);   // 4,491-4,499 lost at the end of the pass
  Append(5, 4499, &n);      // 0-4 lost at the start of the next
  n.push_back(4499);     // doubled
  Append(0, 10, &n);
  CameraTally t = Tally(n);
  EXPECT_EQ(4u, t.passes);
  EXPECT_EQ(n.size(), t.frames);
  EXPECT_EQ((Ranges{{1200, 1209}, {4491, 4499}, {0, 4}}), t.missing);
  EXPECT_EQ(24u, t.missingCount);
  EXPECT_EQ((Numbers{3301, 4499}), t.doubled);
  EXPECT_EQ((Numbers{2000}), t.outOfOrder);
  EXPECT_EQ(4000u, t.first);
  EXPECT_EQ(10u, t.last);
}

TEST(FrameTally, APictureOutOfPlaceDoesNotStartAPass) {
  Numbers n;
  Append(0, 90, &n);
  n.push_back(10);  // again, far back, and the pass goes on
  Append(91, 100, &n);
  n.push_back(50);  // again at the end
  CameraTally t = Tally(n);
  EXPECT_EQ(1u, t.passes);
  EXPECT_EQ((Numbers{10, 50}), t.doubled);
  Numbers m;
  Append(0, 9, &m);
  Append(11, 90, &m);
  m.push_back(10);  // far back, alone: late, not a new pass
  Append(91, 99, &m);
  t = Tally(m);
  EXPECT_EQ(1u, t.passes);
  EXPECT_TRUE(t.missing.empty());
  EXPECT_TRUE(t.doubled.empty());
  EXPECT_EQ((Numbers{10}), t.outOfOrder);
}

TEST(FrameTally, LimitsAccountEveryPassAgainstTheRange) {
  Numbers n;
  Append(300, 499, &n);
  Append(0, 499, &n);
  Append(0, 120, &n);
  TallyLimits limits;
  limits.hasFrom = true;
  limits.from = 100;
  limits.hasTo = true;
  limits.to = 400;
  CameraTally t = Tally(n, limits);
  EXPECT_EQ(3u, t.passes);
  EXPECT_EQ((Ranges{{100, 299}, {121, 400}}), t.missing);
  EXPECT_EQ(101u + 301u + 21u, t.frames);
  EXPECT_EQ(300u, t.first);
  EXPECT_EQ(120u, t.last);
  // A range no picture of a pass falls in leaves that pass out.
  limits.from = 450;
  limits.to = 460;
  t = Tally(n, limits);
  EXPECT_EQ(2u, t.passes);
  EXPECT_TRUE(t.Clean());
}

TEST(FrameTally, CamerasAreToldApartAndUnreadablePicturesBelongToNone) {
  CFrameTally tally;
  for (uint32_t i = 0; i < 100; ++i) {
    tally.AddCode(9, i);
    if (i != 40) tally.AddCode(2, i);
    if (i % 10 == 0) tally.AddUnreadable();
  }
  TallyResult r = tally.Finish(TallyLimits());
  ASSERT_EQ(2u, r.cameras.size());
  EXPECT_EQ(2u, r.cameras[0].camera);
  EXPECT_EQ((Ranges{{40, 40}}), r.cameras[0].missing);
  EXPECT_EQ(99u, r.cameras[0].frames);
  EXPECT_EQ(9u, r.cameras[1].camera);
  EXPECT_TRUE(r.cameras[1].Clean());
  EXPECT_EQ(100u, r.cameras[1].frames);
  EXPECT_EQ(10u, r.unreadable);
  EXPECT_TRUE(CFrameTally().Finish(TallyLimits()).cameras.empty());
}

}  // namespace
}  // namespace norv
