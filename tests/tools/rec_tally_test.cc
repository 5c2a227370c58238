// Tests of the audit's accounting on picture numbers: no FFmpeg.
#include "rec_tally.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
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

// Numbers a..b shown at 25 a second from `at` on.
void AppendTimed(uint32_t a, uint32_t b, double at, Numbers* n,
                 std::vector<double>* t) {
  for (uint32_t i = a; i <= b; ++i) {
    n->push_back(i);
    t->push_back(at + (i - a) * 0.04);
  }
}

// A camera offline across its first loop point (424-499 of 500), and one
// offline for longer than a pass (a 60 s recording of 1,500 pictures,
// offline from 10 s for 130 s): the pass's length and the time tell.
TEST(FrameTally, LossesAtTheLoopPointAndWholePassesAreCounted) {
  Numbers n;
  std::vector<double> t;
  AppendTimed(0, 423, 0.0, &n, &t);
  AppendTimed(0, 124, 20.0, &n, &t);
  TallyLimits limits;
  CameraTally c = TallyCamera(7, n, limits, t);
  EXPECT_TRUE(c.missing.empty()) << "the numbers alone cannot tell";
  ASSERT_EQ(1u, c.notes.size());
  EXPECT_NE(std::string::npos, c.notes[0].find("--pictures")) << c.notes[0];
  limits.pictures = 500;
  c = TallyCamera(7, n, limits, t);
  EXPECT_EQ((Ranges{{424, 499}}), c.missing);
  EXPECT_EQ((std::vector<uint64_t>{1}), c.missingPass);
  EXPECT_TRUE(c.notes.empty());

  Numbers m;
  std::vector<double> u;
  AppendTimed(0, 1499, 0.0, &m, &u);  // a whole pass first
  AppendTimed(0, 249, 60.0, &m, &u);
  AppendTimed(500, 1499, 200.0, &m, &u);
  AppendTimed(0, 99, 240.0, &m, &u);
  c = TallyCamera(3, m, TallyLimits(), u);
  EXPECT_EQ(5u, c.passes);
  EXPECT_EQ(1u, c.passesLost);
  EXPECT_EQ((Ranges{{250, 1499}, {0, 1499}, {0, 499}}), c.missing);
  EXPECT_EQ((std::vector<uint64_t>{2, 3, 4}), c.missingPass);
  EXPECT_EQ(3250u, c.missingCount);
  // Without times, the same numbers show one gap of 250 and a note.
  c = TallyCamera(3, m, TallyLimits());
  EXPECT_EQ((Ranges{{250, 499}}), c.missing);
  ASSERT_EQ(1u, c.notes.size());
  EXPECT_NE(std::string::npos, c.notes[0].find("cannot be seen"));
}

TEST(FrameTally, UnreadablePicturesBetweenAPassesPicturesArePlaced) {
  CFrameTally tally;
  tally.AddUnreadable(0.0);  // before any: no camera's
  for (uint32_t i = 0; i < 50; ++i) {
    tally.AddCode(4, i, 0.04 * i);
    if (i == 30) tally.AddUnreadable(1.22);
    if (i == 40) {
      tally.AddUnreadable(1.61);
      tally.AddCode(5, 0, 1.62);  // between two cameras: no camera's
    }
  }
  tally.EndInput();
  const TallyResult r = tally.Finish(TallyLimits());
  EXPECT_EQ(3u, r.unreadable);
  ASSERT_EQ(2u, r.cameras.size());
  ASSERT_EQ(1u, r.cameras[0].unreadable.size());
  const TallyUnreadable& u = r.cameras[0].unreadable[0];
  EXPECT_EQ(1u, u.pass);
  EXPECT_EQ(30u, u.after);
  EXPECT_EQ(31u, u.before);
  EXPECT_DOUBLE_EQ(1.22, u.atSeconds);
  EXPECT_TRUE(r.cameras[1].unreadable.empty());
}

}  // namespace
}  // namespace norv
