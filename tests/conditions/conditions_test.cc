// Conditions files: which lines parse to which condition, what is said about
// the others, and when a schedule's conditions are active.
#include "conditions/conditions.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(ConditionLineTest, ParsesEachKindAndForm) {
  struct Case {
    const char* line;
    ConditionKind kind;
    bool repeats;
    uint64_t startMs;
    uint64_t periodMs;
    uint64_t durationMs;
    uint32_t dropPercent;
    uint32_t jitterMs;
    const char* formatted;  // FormatCondition of the result
  };
  const Case cases[] = {
      {"at 60s offline 20s", ConditionKind::kOffline, false, 60000, 0, 20000,
       0, 0, "at 1m offline for 20s"},
      {"at 2m freeze 5s   # a comment", ConditionKind::kFreeze, false, 120000,
       0, 5000, 0, 0, "at 2m freeze for 5s"},
      {"every 5m drop 30% for 20s", ConditionKind::kDrop, true, 300000, 300000,
       20000, 30, 0, "every 5m drop 30% for 20s"},
      {"every 90s jitter 80ms for 30s", ConditionKind::kJitter, true, 90000,
       90000, 30000, 0, 80, "every 90s jitter 80ms for 30s"},
      {"every 5m from 7m freeze 1s", ConditionKind::kFreeze, true, 420000,
       300000, 1000, 0, 0, "every 5m from 7m freeze for 1s"},
      {"at 10m offline forever", ConditionKind::kOffline, false, 600000, 0,
       kForever, 0, 0, "at 10m offline forever"},
      {"  at 90 freeze for 1h", ConditionKind::kFreeze, false, 90000, 0,
       3600000, 0, 0, "at 90s freeze for 1h"},
      {"at 0 drop 100% 1500ms", ConditionKind::kDrop, false, 0, 0, 1500, 100,
       0, "at 0s drop 100% for 1500ms"},
      // The shortest period and duration there are.
      {"every 100ms drop 50% for 100ms", ConditionKind::kDrop, true, 100, 100,
       100, 50, 0, "every 100ms drop 50% for 100ms"},
      // Units combined, in every place a time goes.
      {"at 1m30s freeze 2s500ms", ConditionKind::kFreeze, false, 90000, 0,
       2500, 0, 0, "at 90s freeze for 2500ms"},
      {"every 1h5m from 2m30s jitter 1s500ms for 1m", ConditionKind::kJitter,
       true, 150000, 3900000, 60000, 0, 1500,
       "every 65m from 150s jitter 1500ms for 1m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Condition parsed;
    bool empty = true;
    std::string problem;
    ASSERT_TRUE(ParseConditionLine(c.line, &parsed, &empty, &problem))
        << problem;
    EXPECT_FALSE(empty);
    EXPECT_EQ(c.kind, parsed.kind);
    EXPECT_EQ(c.repeats, parsed.repeats);
    EXPECT_EQ(c.startMs, parsed.startMs);
    EXPECT_EQ(c.periodMs, parsed.periodMs);
    EXPECT_EQ(c.durationMs, parsed.durationMs);
    EXPECT_EQ(c.dropPercent, parsed.dropPercent);
    EXPECT_EQ(c.jitterMs, parsed.jitterMs);
    EXPECT_EQ(c.formatted, FormatCondition(parsed));
  }
}

TEST(ConditionLineTest, NamesWhatIsWrongWithABadLine) {
  struct Case {
    const char* line;
    const char* problem;
  };
  const Case cases[] = {
      {"after 5s offline 1s", "expected \"at\" or \"every\", not \"after\""},
      // A word that should be a time and is none says what a time is.
      {"at soon offline 1s",
       "expected a time such as 90s, 10m or 1h, not \"soon\": a time is a "
       "whole number with ms, s, m or h, and may combine them, largest first "
       "(1m30s)"},
      {"at 3.5s offline 1s",
       "expected a time such as 90s, 10m or 1h, not \"3.5s\": a time is a "
       "whole number with ms, s, m or h, and may combine them, largest first "
       "(1m30s)"},
      {"at 30s1m offline 1s",
       "expected a time such as 90s, 10m or 1h, not \"30s1m\": a time is a "
       "whole number with ms, s, m or h, and may combine them, largest first "
       "(1m30s)"},
      {"at 5s frez 1s", "expected offline, freeze, drop or jitter, not \"frez\""},
      {"at 5s drop 130% for 1s",
       "expected a share from 0% to 100%, not \"130%\""},
      {"at 5s jitter for 1s",
       "expected a delay such as 80ms, not \"for\": a delay is a whole "
       "number with ms, s, m or h, and may combine them, largest first "
       "(1m30s)"},
      {"at 5s offline",
       "expected a duration or \"forever\" at the end of the line"},
      {"at 5s offline 1.5s",
       "expected a duration or \"forever\", not \"1.5s\": a duration is a "
       "whole number with ms, s, m or h, and may combine them, largest first "
       "(1m30s)"},
      // A time that reads but cannot serve is not told what a time is.
      {"at 5s offline 0s", "expected a duration or \"forever\", not \"0s\""},
      {"at 5s jitter 50d1s for 1s",
       "expected a delay such as 80ms, not \"50d1s\": a delay is a whole "
       "number with ms, s, m or h, and may combine them, largest first "
       "(1m30s)"},
      {"at 5s jitter 1194h for 1s",
       "expected a delay such as 80ms, not \"1194h\""},
      {"every 0s freeze 1s", "a period of 0 repeats without end"},
      {"every 5s from later freeze 1s",
       "expected a time such as 90s, 10m or 1h, not \"later\": a time is a "
       "whole number with ms, s, m or h, and may combine them, largest first "
       "(1m30s)"},
      {"at 5s offline 1s now", "unexpected \"now\" after the duration"},
      {"every 3ms drop 50% for 1ms", "a period of 3ms is shorter than 100ms"},
      {"every 2ms freeze 1ms", "a period of 2ms is shorter than 100ms"},
      {"every 1s freeze 99ms", "a duration of 99ms is shorter than 100ms"},
      {"at 5s offline 1ms", "a duration of 1ms is shorter than 100ms"},
      // Words of the file are quoted as UTF-8, and long ones cut short.
      {"at 5s fr\xFF\xC3\xA9\\eze 1s",
       "expected offline, freeze, drop or jitter, not "
       "\"fr\\xFF\xC3\xA9\\\\eze\""},
      {"at 5s \x01\x7F 1s",
       "expected offline, freeze, drop or jitter, not \"\\x01\\x7F\""},
      {"at 1s offline 1s aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xE2\x82\xAC",
       "unexpected \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa...\" after the "
       "duration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Condition parsed;
    bool empty = true;
    std::string problem;
    EXPECT_FALSE(ParseConditionLine(c.line, &parsed, &empty, &problem));
    EXPECT_EQ(c.problem, problem);
  }
}

// Every form a time took before units combined still reads; combined
// units come largest first, each once, every part a whole number with its
// unit; nothing that overflows reads.
TEST(DurationTest, UnitsCombineLargestFirstEachOnce) {
  struct Case {
    const char* text;
    bool reads;
    uint64_t ms;
  };
  const Case cases[] = {
      {"90", true, 90000},
      {"0", true, 0},
      {"90s", true, 90000},
      {"80ms", true, 80},
      {"10m", true, 600000},
      {"1h", true, 3600000},
      {"1m30s", true, 90000},
      {"1h5m", true, 3900000},
      {"2s500ms", true, 2500},
      {"1h2m3s4ms", true, 3723004},
      {"1h30s", true, 3630000},
      {"0m5s", true, 5000},
      {"1m90s", true, 150000},  // a part need not stay below the next unit
      {"007s", true, 7000},
      // Several parts are written back in one unit, so their sum must fit
      // in the twelve digits of one part.
      {"16666666m39s999ms", true, 999999999999ull},
      {"16666666m40s", false, 0},
      {"999999999999h", true, 3599999999996400000ull},
      {"999999999999h59m59s999ms", false, 0},
      {"", false, 0},
      {"s", false, 0},
      {"m30s", false, 0},     // a unit without its number
      {"1m30", false, 0},     // a number without its unit after the first
      {"1m30s0", false, 0},
      {"30s1m", false, 0},    // smallest first
      {"1ms1s", false, 0},
      {"1m1m", false, 0},     // a unit twice
      {"1s2s", false, 0},
      {"3.5s", false, 0},     // whole numbers only
      {"1,5s", false, 0},
      {"-1s", false, 0},
      {"+1s", false, 0},
      {"1M", false, 0},
      {"1sec", false, 0},
      {"1d", false, 0},
      {"1000000000000ms", false, 0},  // 13 digits
      {"1h1000000000000ms", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t ms = 12345;
    EXPECT_EQ(c.reads, ParseDurationMs(c.text, &ms));
    EXPECT_EQ(c.reads ? c.ms : 12345u, ms);
  }
}

TEST(ConditionLineTest, KeepsTheStartAsTheLineWritesIt) {
  const struct {
    const char* line;
    const char* start;
  } cases[] = {
      {"at 0m5s offline 1s", "0m5s"},
      {"at 5000ms offline 1s", "5000ms"},
      {"every 10s freeze 1s", "10s"},
      {"every 10s from 1m30s freeze 1s", "1m30s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Condition parsed;
    bool empty = true;
    std::string problem;
    ASSERT_TRUE(ParseConditionLine(c.line, &parsed, &empty, &problem));
    EXPECT_EQ(c.start, parsed.startText);
  }
}

TEST(ConditionFileTest, BadLinesAreNamedByNumberAndTheOthersApply) {
  std::vector<std::string> problems;
  uint32_t unnamed = 0;
  std::vector<Condition> list = ParseConditions(
      "# conditions\r\n\nat 1s freeze 1s\r\nat 2s melt 1s\nat 3s offline 1s\n",
      &problems, &unnamed);
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ(3, list[0].line);
  EXPECT_EQ(5, list[1].line);
  ASSERT_EQ(1u, problems.size());
  EXPECT_EQ("line 4: expected offline, freeze, drop or jitter, not \"melt\"",
            problems[0]);
  EXPECT_EQ(0u, unnamed);
}

TEST(ConditionFileTest, AReadingNamesTenBadLinesAndCountsTheRest) {
  std::string text = "at 1s freeze 1s\n";
  for (int i = 0; i < 25; ++i) text += "melt\n";
  std::vector<std::string> notes;
  const std::vector<Condition> list =
      ReadConditions("cam.ps.conditions", text, false, &notes);
  ASSERT_EQ(1u, list.size());
  ASSERT_EQ(11u, notes.size());
  EXPECT_EQ("cam.ps.conditions line 2: expected \"at\" or \"every\", not "
            "\"melt\"; the line is ignored.",
            notes[0]);
  EXPECT_EQ("cam.ps.conditions line 11: expected \"at\" or \"every\", not "
            "\"melt\"; the line is ignored.",
            notes[9]);
  EXPECT_EQ("cam.ps.conditions: 15 more lines do not parse and are ignored.",
            notes[10]);
}

TEST(ConditionFileTest, AFileCutAtTheLimitIsSaidSoAndItsCutLineIsNotRead) {
  struct Case {
    const char* text;
    size_t conditions;
  };
  const Case cases[] = {
      {"at 1s freeze 1s\nat 2s offl", 1},   // cut inside a line
      {"at 1s freeze 1s\nat 2s offline 1s\n", 2},  // cut at a line's end
      {"at 1s freeze 1s", 0},  // no whole line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> notes;
    EXPECT_EQ(c.conditions,
              ReadConditions("big.conditions", c.text, true, &notes).size());
    EXPECT_EQ(std::vector<std::string>{"big.conditions is larger than 1 MiB; "
                                       "only the first 1 MiB is read."},
              notes);
  }
}

TEST(ConditionScheduleTest, OnceRepeatedAndForeverAreActiveWhenTheySay) {
  Condition once;
  once.startMs = 1000;
  once.durationMs = 500;
  Condition repeated;
  repeated.repeats = true;
  repeated.startMs = 1000;
  repeated.periodMs = 1000;
  repeated.durationMs = 200;
  Condition forever;
  forever.startMs = 1000;
  forever.durationMs = kForever;
  struct Case {
    const Condition* c;
    uint64_t t;
    bool active;
    uint64_t next;
  };
  const Case cases[] = {
      {&once, 0, false, 1000},       {&once, 999, false, 1000},
      {&once, 1000, true, 1500},     {&once, 1499, true, 1500},
      {&once, 1500, false, kForever},
      {&repeated, 500, false, 1000}, {&repeated, 1000, true, 1200},
      {&repeated, 1200, false, 2000}, {&repeated, 2100, true, 2200},
      {&repeated, 5999, false, 6000},
      {&forever, 999, false, 1000},  {&forever, 1000, true, kForever},
      {&forever, 1u << 31, true, kForever},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(c.active, IsActive(*c.c, c.t));
    EXPECT_EQ(c.next, NextChange(*c.c, c.t));
  }
}

TEST(ConditionScheduleTest, UpdateSaysWhatBeganAndEndedAndEffectsAddUp) {
  std::vector<std::string> problems;
  uint32_t unnamed = 0;
  CConditionSchedule schedule;
  std::vector<size_t> begun, ended;
  schedule.Set(ParseConditions("at 1s drop 20% 2s\nat 2s drop 50% 2s\n"
                               "at 2s jitter 40ms 1s\n",
                               &problems, &unnamed),
               &ended);
  EXPECT_TRUE(ended.empty());
  EXPECT_EQ(1000u, schedule.NextChange(0));
  schedule.Update(2000, &begun, &ended);
  EXPECT_EQ((std::vector<size_t>{0, 1, 2}), begun);
  ConditionEffect e = schedule.Effect();
  EXPECT_EQ(50u, e.dropPercent);
  EXPECT_EQ(40u, e.jitterMs);
  EXPECT_FALSE(e.offline || e.freeze);
  schedule.Update(3000, &begun, &ended);
  EXPECT_TRUE(begun.empty());
  EXPECT_EQ((std::vector<size_t>{0, 2}), ended);
  schedule.Set({}, &ended);
  EXPECT_EQ((std::vector<size_t>{1}), ended);
  EXPECT_EQ(kForever, schedule.NextChange(3000));
}

// What the conditions active at `t` add up to, from each condition alone.
ConditionEffect EffectAt(const std::vector<Condition>& list, uint64_t t) {
  ConditionEffect e;
  for (const Condition& c : list) {
    if (!IsActive(c, t)) continue;
    e.offline |= c.kind == ConditionKind::kOffline;
    e.freeze |= c.kind == ConditionKind::kFreeze;
    if (c.kind == ConditionKind::kDrop) {
      e.dropPercent = std::max(e.dropPercent, c.dropPercent);
    }
    if (c.kind == ConditionKind::kJitter) {
      e.jitterMs = std::max(e.jitterMs, c.jitterMs);
    }
  }
  return e;
}

TEST(ConditionScheduleTest, EachUpdateAgreesWithEveryConditionAlone) {
  std::vector<std::string> problems;
  uint32_t unnamed = 0;
  const std::vector<Condition> list = ParseConditions(
      "every 200ms drop 30% for 100ms\n"
      "every 300ms from 50ms drop 60% for 100ms\n"
      "every 250ms from 1s jitter 40ms for 150ms\n"
      "every 1s jitter 90ms for 400ms\n"
      "at 700ms freeze 300ms\n"
      "every 2s from 1500ms offline for 200ms\n"
      "at 3s offline forever\n"
      "every 400ms freeze for 400ms\n",
      &problems, &unnamed);
  ASSERT_TRUE(problems.empty());
  CConditionSchedule schedule;
  std::vector<size_t> begun, ended;
  schedule.Set(list, &ended);
  // Every millisecond for a while, then leaps over many changes, then back
  // to an earlier moment.
  std::vector<uint64_t> moments;
  for (uint64_t t = 0; t < 2500; ++t) moments.push_back(t);
  for (uint64_t t : {2777u, 2801u, 4000u, 100000u, 100001u, 950u, 951u}) {
    moments.push_back(t);
  }
  std::vector<bool> before(list.size(), false);
  for (uint64_t t : moments) {
    SCOPED_TRACE(t);
    schedule.Update(t, &begun, &ended);
    std::vector<size_t> wantBegun, wantEnded;
    for (size_t i = 0; i < list.size(); ++i) {
      const bool now = IsActive(list[i], t);
      if (now != before[i]) (now ? wantBegun : wantEnded).push_back(i);
      before[i] = now;
    }
    ASSERT_EQ(wantBegun, begun);
    ASSERT_EQ(wantEnded, ended);
    const ConditionEffect want = EffectAt(list, t);
    const ConditionEffect e = schedule.Effect();
    ASSERT_EQ(want.offline, e.offline);
    ASSERT_EQ(want.freeze, e.freeze);
    ASSERT_EQ(want.dropPercent, e.dropPercent);
    ASSERT_EQ(want.jitterMs, e.jitterMs);
    uint64_t next = kForever;
    for (const Condition& c : list) next = std::min(next, NextChange(c, t));
    ASSERT_EQ(next, schedule.NextChange(t));
  }
}

}  // namespace
}  // namespace norv
