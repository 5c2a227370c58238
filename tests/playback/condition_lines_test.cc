// The texts of a player's lines about its conditions: the cameras named,
// the calendar time, and the lines of a reading that have passed.
#include "playback/condition_lines.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace norv {
namespace {

// Three or more consecutive numbers fold into "first-last", while a pair stays as two entries, so
// 5 and 6 print as "5, 6". After eight entries the rest is counted in cameras, not runs: 18, 19,
// 20 left over give "3 more". The last case sits at the top of int32_t, where looking for the next
// number by adding one would overflow.
TEST(ConditionLinesTest, NamesTheCamerasInRunsUpToALimit) {
  const struct {
    std::vector<int32_t> numbers;
    const char* text;
  } cases[] = {
      {{}, ""},
      {{3}, "camera 3"},
      {{3, 4}, "cameras 3, 4"},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       "cameras 1-16"},
      {{1, 2, 3, 5, 6, 9, 10, 11, 255}, "cameras 1-3, 5, 6, 9-11, 255"},
      {{2, 4, 6, 8, 10, 12, 14, 16, 18, 20},
       "cameras 2, 4, 6, 8, 10, 12, 14, 16 and 2 more"},
      {{2, 4, 6, 8, 10, 12, 14, 16, 18, 19, 20},
       "cameras 2, 4, 6, 8, 10, 12, 14, 16 and 3 more"},
      {{2147483646, 2147483647}, "cameras 2147483646, 2147483647"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, CamerasText(c.numbers));
  }
}

// The two 2024 stamps lie one second apart across midnight into the leap day. The last is the
// largest 32-bit second count, which a signed 32-bit value could not hold. Milliseconds are padded
// to three digits, so 40 prints as ".040".
TEST(ConditionLinesTest, CalendarTimeIsTheStampsUtcTimeToTheMillisecond) {
  const struct {
    uint32_t seconds;
    uint32_t milliseconds;
    const char* text;
  } cases[] = {
      {0, 0, "1970-01-01 00:00:00.000"},
      {1798995731, 40, "2027-01-03 17:02:11.040"},
      {1709164799, 999, "2024-02-28 23:59:59.999"},
      {1709164800, 5, "2024-02-29 00:00:00.005"},
      {4294967295u, 1, "2106-02-07 06:28:15.001"},
  };
  for (const auto& c : cases) {
    Stamp stamp;
    stamp.seconds = c.seconds;
    stamp.milliseconds = c.milliseconds;
    EXPECT_EQ(c.text, CalendarText(stamp));
  }
}

// Uses EXPECT rather than ASSERT because a fatal assertion can't be used in a function that
// returns a value; a line that fails to parse fails the test but still yields a condition. The
// line number is set by hand, since the parser gets only the text.
Condition Parsed(const std::string& line, int number) {
  Condition c;
  bool empty = true;
  std::string problem;
  EXPECT_TRUE(ParseConditionLine(line, &c, &empty, &problem)) << problem;
  c.line = number;
  return c;
}

TEST(ConditionLinesTest, ChangeLineGivesTheCameraClockAndTheCalendar) {
  Stamp stamp;
  stamp.seconds = 1798995731;
  stamp.milliseconds = 40;
  EXPECT_EQ("a.ps.conditions line 2: freeze begins at 120.000 s of camera 3, "
            "2027-01-03 17:02:11.040.",
            ConditionChangeLine("a.ps.conditions", 2, "freeze", "begins",
                                120000, "camera 3", stamp));
  // An empty camera text drops the "of ..." part, and the clock keeps counting seconds past a full
  // day.
  EXPECT_EQ("a.ps.conditions line 7: jitter 80 ms ends at 86400.005 s, "
            "2027-01-03 17:02:11.040.",
            ConditionChangeLine("a.ps.conditions", 7, "jitter 80 ms", "ends",
                                86400005, "", stamp));
}

// At 10 s on the camera's clock: which lines are over for good.
TEST(ConditionLinesTest, PassedLinesAreTheAtLinesWhoseWindowIsOver) {
  const std::vector<Condition> list = {
      Parsed("at 0m5s offline 1s", 1),
      Parsed("at 9s freeze 1s", 2),            // ends at 10 s: over
      Parsed("at 9s freeze 1001ms", 3),        // still under way
      Parsed("at 5s freeze forever", 4),
      Parsed("at 11s freeze 1s", 5),
      Parsed("every 2s freeze 1s", 6),
      Parsed("every 1m from 1s freeze 1s", 7),
  };
  // The outer parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ((std::vector<std::string>{
                "c line 1: at 0m5s has passed; it applies from the camera's "
                "next start.",
                "c line 2: at 9s has passed; it applies from the camera's "
                "next start."}),
            PassedLines("c", list, 10000));
  EXPECT_TRUE(PassedLines("c", list, 0).empty());
}

TEST(ConditionLinesTest, PassedLinesNameTenAndCountTheRest) {
  for (size_t count : {11u, 13u}) {
    std::vector<Condition> list;
    for (size_t i = 0; i < count; ++i) {
      // Each window closes at 2 s, well before the 60 s asked about.
      list.push_back(Parsed("at 1s drop 5% 1s", static_cast<int>(i + 1)));
    }
    const std::vector<std::string> lines = PassedLines("c", list, 60000);
    // Fatal, because the checks below index up to lines[10].
    ASSERT_EQ(11u, lines.size());
    EXPECT_EQ("c line 10: at 1s has passed; it applies from the camera's "
              "next start.",
              lines[9]);
    EXPECT_EQ(count == 11 ? "c: 1 more line has passed; it applies from the "
                            "camera's next start."
                          : "c: 3 more lines have passed; they apply from the "
                            "camera's next start.",
              lines[10]);
  }
}

}  // namespace
}  // namespace norv
