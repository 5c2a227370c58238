// Tests of the join of what a camera sent with what an export shows.
#include "rec_join.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace norv {
namespace {

typedef std::vector<PassRange> Ranges;
typedef std::vector<PassNumber> Numbers;

// Pictures a..b of pass `pass` appended to a sent sequence: passes of 100
// pictures at 25 a second.
void Send(uint32_t pass, uint32_t a, uint32_t b, std::vector<SentPicture>* s) {
  for (uint32_t n = a; n <= b; ++n) {
    s->push_back(SentPicture{pass, n, pass * 4.0 + n * 0.04});
  }
}
// Shown pictures a..b, from the time `at` on (-1: none).
void Show(uint32_t a, uint32_t b, std::vector<ShownPicture>* s,
          double at = -1) {
  for (uint32_t n = a; n <= b; ++n) {
    s->push_back(ShownPicture{true, n, at < 0 ? -1 : at + (n - a) * 0.04});
  }
}
void Show(uint32_t n, std::vector<ShownPicture>* s) { Show(n, n, s); }

struct JoinCase {
  const char* name;
  std::vector<SentPicture> sent;
  std::vector<ShownPicture> shown;
  uint64_t sentCount;
  Ranges lost;
  Numbers doubled;
  Numbers reordered;
};

std::vector<JoinCase> Cases() {
  std::vector<JoinCase> cases;
  {  // three passes of 100, every picture kept
    JoinCase c{"clean", {}, {}, 300, {}, {}, {}};
    for (uint32_t p = 0; p < 3; ++p) Send(p, 0, 99, &c.sent);
    for (int p = 0; p < 3; ++p) Show(0, 99, &c.shown);
    cases.push_back(c);
  }
  {
    JoinCase c{"lost in the middle", {}, {}, 200, {{0, 40, 44}}, {}, {}};
    Send(0, 0, 99, &c.sent);
    Send(1, 0, 99, &c.sent);
    Show(0, 39, &c.shown);
    Show(45, 99, &c.shown);
    Show(0, 99, &c.shown);
    cases.push_back(c);
  }
  {  // the frames before the loop point, and the next pass's first
    JoinCase c{"lost before the loop point", {}, {}, 300,
               {{0, 90, 99}, {1, 0, 2}}, {}, {}};
    for (uint32_t p = 0; p < 3; ++p) Send(p, 0, 99, &c.sent);
    Show(0, 89, &c.shown);
    Show(3, 99, &c.shown);
    Show(0, 99, &c.shown);
    cases.push_back(c);
  }
  {  // the server was away for more than a pass; the export's time tells
    JoinCase c{"a whole pass lost", {}, {}, 400,
               {{0, 80, 99}, {1, 0, 99}, {2, 0, 9}}, {}, {}};
    for (uint32_t p = 0; p < 4; ++p) Send(p, 0, 99, &c.sent);
    Show(0, 79, &c.shown, 0.0);
    Show(10, 99, &c.shown, 8.4);
    Show(0, 99, &c.shown, 12.0);
    cases.push_back(c);
  }
  {
    JoinCase c{"doubled", {}, {}, 200, {}, {{0, 30}, {1, 99}}, {}};
    Send(0, 0, 99, &c.sent);
    Send(1, 0, 99, &c.sent);
    Show(0, 30, &c.shown);
    Show(30, 99, &c.shown);
    Show(0, 99, &c.shown);
    Show(99, &c.shown);
    cases.push_back(c);
  }
  {
    JoinCase c{"swapped pair", {}, {}, 200, {}, {}, {{1, 20}}};
    Send(0, 0, 99, &c.sent);
    Send(1, 0, 99, &c.sent);
    Show(0, 99, &c.shown);
    Show(0, 19, &c.shown);
    Show(21, &c.shown);
    Show(20, &c.shown);
    Show(22, 99, &c.shown);
    cases.push_back(c);
  }
  {  // the same beside a pass that a stop cut short after three pictures
    JoinCase c{"swapped pair before a short pass", {}, {}, 303, {}, {},
               {{1, 20}}};
    Send(0, 0, 99, &c.sent);
    Send(1, 0, 99, &c.sent);
    Send(2, 0, 99, &c.sent);
    Send(3, 0, 2, &c.sent);
    Show(0, 99, &c.shown);
    Show(0, 19, &c.shown);
    Show(21, &c.shown);
    Show(20, &c.shown);
    Show(22, 99, &c.shown);
    Show(0, 99, &c.shown);
    Show(0, 2, &c.shown);
    cases.push_back(c);
  }
  {  // only 60..99 of the first pass and 0..30 of the third are shown
    JoinCase c{"export starts and ends mid-pass", {}, {}, 171, {}, {}, {}};
    for (uint32_t p = 0; p < 4; ++p) Send(p, 0, 99, &c.sent);
    Show(60, 99, &c.shown);
    Show(0, 99, &c.shown);
    Show(0, 30, &c.shown);
    cases.push_back(c);
  }
  {  // pass 0 withheld 30..69 (offline): those were never sent
    JoinCase c{"withheld range not lost", {}, {}, 160, {}, {}, {}};
    Send(0, 0, 29, &c.sent);
    Send(0, 70, 99, &c.sent);
    Send(1, 0, 99, &c.sent);
    Show(0, 29, &c.shown);
    Show(70, 99, &c.shown);
    Show(0, 99, &c.shown);
    cases.push_back(c);
  }
  {  // the export begins in the pass whose withheld range it matches
    JoinCase c{"export found by its withheld range", {}, {}, 130, {}, {}, {}};
    Send(0, 0, 99, &c.sent);
    Send(1, 0, 29, &c.sent);
    Send(1, 70, 99, &c.sent);
    Send(2, 0, 99, &c.sent);
    Show(0, 29, &c.shown);
    Show(70, 99, &c.shown);
    Show(0, 69, &c.shown);
    cases.push_back(c);
  }
  return cases;
}

TEST(SentJoin, FindsExactlyWhatTheServerLostDoubledAndReordered) {
  for (const JoinCase& c : Cases()) {
    const JoinResult r = JoinCamera(c.sent, c.shown);
    EXPECT_TRUE(r.matched) << c.name;
    EXPECT_EQ(c.sentCount, r.sent) << c.name;
    EXPECT_EQ(c.lost, r.lost) << c.name;
    uint64_t lost = 0;
    for (const PassRange& l : c.lost) lost += l.to - l.from + 1;
    EXPECT_EQ(lost, r.lostCount) << c.name;
    EXPECT_EQ(c.doubled, r.doubled) << c.name;
    EXPECT_EQ(c.reordered, r.reordered) << c.name;
    EXPECT_EQ(0u, r.notSent) << c.name;
    EXPECT_TRUE(r.broken.empty()) << c.name;
  }
}

// Broken pictures stand for the last of the pictures missing around them;
// the rest are lost.
TEST(SentJoin, UnreadablePicturesBetweenReadOnesAreBrokenThere) {
  std::vector<SentPicture> sent;
  Send(0, 0, 49, &sent);
  std::vector<ShownPicture> shown;
  shown.push_back(ShownPicture{false, 0, 0.0});  // before any: not counted
  Show(0, 10, &shown);
  shown.push_back(ShownPicture{false, 0, 0.48});
  shown.push_back(ShownPicture{false, 0, 0.52});
  Show(13, 30, &shown);
  shown.push_back(ShownPicture{false, 0, 1.4});  // 31-34 missing, 35 broken
  Show(36, 49, &shown);
  shown.push_back(ShownPicture{false, 0, 2.0});  // after all: not counted
  const JoinResult r = JoinCamera(sent, shown);
  ASSERT_EQ(3u, r.broken.size());
  EXPECT_EQ(10u, r.broken[0].after);
  EXPECT_EQ(13u, r.broken[0].before);
  EXPECT_DOUBLE_EQ(0.48, r.broken[0].atSeconds);
  EXPECT_DOUBLE_EQ(0.52, r.broken[1].atSeconds);
  EXPECT_EQ(30u, r.broken[2].after);
  EXPECT_EQ(36u, r.broken[2].before);
  EXPECT_EQ((Ranges{{0, 31, 34}}), r.lost);
  EXPECT_EQ(4u, r.lostCount);
  EXPECT_FALSE(r.Clean());
}

TEST(SentJoin, NumbersNeverSentAreCountedAndNothingMatchedIsEmpty) {
  std::vector<SentPicture> sent;
  Send(0, 0, 9, &sent);
  std::vector<ShownPicture> shown;
  Show(0, 9, &shown);
  Show(12, &shown);
  JoinResult r = JoinCamera(sent, shown);
  EXPECT_EQ(1u, r.notSent);
  EXPECT_EQ(10u, r.sent);
  r = JoinCamera(sent, {});
  EXPECT_FALSE(r.matched);
  EXPECT_EQ(0u, r.sent);
  r = JoinCamera({}, shown);
  EXPECT_FALSE(r.matched);
  EXPECT_EQ(11u, r.notSent);
}

}  // namespace
}  // namespace norv
