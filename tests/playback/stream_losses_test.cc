// Which frames of a video stream the conditions withhold, frame by frame:
// the wait for the next key frame after a withheld frame, with its cause,
// and where a drop's losses start so that they add up to its share.
#include "playback/stream_losses.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace norv {
namespace {

char Letter(HoldCause cause) {
  switch (cause) {
    case HoldCause::kNone: return '.';
    case HoldCause::kOffline: return 'O';
    case HoldCause::kFreeze: return 'F';
    case HoldCause::kDrop: return 'D';
  }
  return '?';
}

// Frames "K" (key) and "P", each under '.' nothing, 'O' offline, 'F'
// freeze or 'D' a drop of 100%: what each frame becomes ('.' sent, else
// the letter of its cause).
TEST(StreamLossesTest, FramesAfterAWithheldOneWaitForTheNextKeyFrame) {
  struct Case {
    const char* frames;
    const char* conditions;
    const char* want;
  };
  const Case cases[] = {
      // A window that ends between key frames, or on one.
      {"KPPPKPPP", "..F.....", "..FF...."},
      {"KPPPKPPP", "..OO....", "..OO...."},
      {"KPPPKPPP", "....F...", "....FFFF"},
      {"KPPPKPPPK", ".OOOOO...", ".OOOOOOO."},
      // A loss takes its dependants; a window after it gives its cause.
      {"KPPPKPPP", ".D......", ".DDD...."},
      {"KPPPKPPP", ".D.F....", ".DDF...."},
      // A drop in force while the stream waits after a freeze loses
      // nothing more than the wait does.
      {"KPPPKPPP", ".F.D....", ".FFF...."},
      // A stream of key frames only resumes at once.
      {"KKKKK", ".OF..", ".OF.."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.frames) + " " + c.conditions);
    CStreamLosses losses;
    std::string got;
    for (size_t i = 0; c.frames[i] != '\0'; ++i) {
      const char w = c.conditions[i];
      const HoldCause window = w == 'O'   ? HoldCause::kOffline
                               : w == 'F' ? HoldCause::kFreeze
                                          : HoldCause::kNone;
      got += Letter(losses.Next(c.frames[i] == 'K', window,
                                w == 'D' ? 100 : 0, 12345));
    }
    EXPECT_EQ(c.want, got);
  }
}

// The key frames of a stream of `count` frames whose intervals have the
// lengths `length` gives, one after another.
std::vector<bool> KeyFrames(size_t count,
                            const std::function<uint32_t()>& length) {
  std::vector<bool> keys;
  while (keys.size() < count) {
    const uint32_t n = length();
    for (uint32_t i = 0; i < n && keys.size() < count; ++i) {
      keys.push_back(i == 0);
    }
  }
  return keys;
}

// Drops of many shares over windows of 10 to 20 intervals, each beginning
// anywhere in an interval after the stream has played a few, on streams of
// fixed and of varying intervals: the share of the window's frames
// withheld is the drop's within 5 points, and no frame is sent after a
// withheld one before the next key frame.
TEST(StreamLossesTest, DropWithholdsItsShareOverTenIntervalsOrMore) {
  std::mt19937 random(7);
  struct Shape {
    const char* name;
    uint32_t mean;
    std::function<uint32_t()> length;
  };
  const Shape shapes[] = {
      {"every frame a key frame", 1, [] { return 1u; }},
      {"every 2nd", 2, [] { return 2u; }},
      {"every 8th", 8, [] { return 8u; }},
      {"every 25th", 25, [] { return 25u; }},
      {"every 60th", 60, [] { return 60u; }},
      {"15 to 35", 25,
       [&random] { return 15u + static_cast<uint32_t>(random() % 21); }},
      // Mostly 50, with a scene cut in three intervals of ten.
      {"scene cuts", 40,
       [&random] {
         return random() % 10 < 7 ? 50u
                                  : 5u + static_cast<uint32_t>(random() % 46);
       }},
  };
  const uint32_t shares[] = {5, 10, 30, 50, 70, 90, 100};
  for (const Shape& shape : shapes) {
    for (uint32_t share : shares) {
      SCOPED_TRACE(std::string(shape.name) + ", drop " +
                   std::to_string(share) + "%");
      for (int trial = 0; trial < 50; ++trial) {
        const uint32_t m = shape.mean;
        const std::vector<bool> keys = KeyFrames(30 * m, shape.length);
        const size_t from = 3 * m + random() % m;
        const size_t to = from + 10 * m + random() % (10 * m + 1);
        CStreamLosses losses;
        size_t seen = 0;
        size_t withheld = 0;
        bool sentLast = true;
        for (size_t i = 0; i < keys.size() && i < to + 2 * m; ++i) {
          const bool inWindow = i >= from && i < to;
          const HoldCause cause =
              losses.Next(keys[i], HoldCause::kNone, inWindow ? share : 0,
                          static_cast<uint32_t>(random()));
          const bool sent = cause == HoldCause::kNone;
          if (!sent) {
            ASSERT_EQ(HoldCause::kDrop, cause);
          }
          ASSERT_TRUE(!sent || keys[i] || sentLast) << "frame " << i;
          sentLast = sent;
          if (inWindow) {
            ++seen;
            withheld += sent ? 0 : 1;
          }
        }
        const double percent = 100.0 * withheld / seen;
        ASSERT_NEAR(share, percent, 5.0)
            << "frames " << from << " to " << to << ": " << withheld
            << " of " << seen << " withheld";
      }
    }
  }
}

// A drop's losses do not all begin at the same place in their intervals.
TEST(StreamLossesTest, DropLossesStartAtDifferentPlaces) {
  std::mt19937 random(11);
  const uint32_t shares[] = {10, 30, 50, 90};
  for (uint32_t share : shares) {
    SCOPED_TRACE(share);
    CStreamLosses losses;
    std::set<uint32_t> starts;
    bool lostInInterval = false;
    for (uint32_t i = 0; i < 40 * 25; ++i) {
      if (i % 25 == 0) lostInInterval = false;
      const bool sent =
          losses.Next(i % 25 == 0, HoldCause::kNone, i < 25 ? 0 : share,
                      static_cast<uint32_t>(random())) == HoldCause::kNone;
      if (!sent && !lostInInterval) starts.insert(i % 25);
      lostInInterval = lostInInterval || !sent;
    }
    EXPECT_GE(starts.size(), 4u);
  }
}

}  // namespace
}  // namespace norv
