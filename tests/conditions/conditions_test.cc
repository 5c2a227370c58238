// Conditions files: which lines parse to which condition, what is said about
// the others, and when a schedule's conditions are active.
#include "conditions/conditions.h"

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
      {"at soon offline 1s",
       "expected a time such as 90s, 10m or 1h, not \"soon\""},
      {"at 5x offline 1s", "expected a time such as 90s, 10m or 1h, not \"5x\""},
      {"at 5s frez 1s", "expected offline, freeze, drop or jitter, not \"frez\""},
      {"at 5s drop 130% for 1s",
       "expected a share from 0% to 100%, not \"130%\""},
      {"at 5s jitter for 1s", "expected a delay such as 80ms, not \"for\""},
      {"at 5s offline",
       "expected a duration or \"forever\" at the end of the line"},
      {"at 5s offline 0s", "expected a duration or \"forever\", not \"0s\""},
      {"every 0s freeze 1s", "a period of 0 repeats without end"},
      {"every 5s from later freeze 1s",
       "expected a time such as 90s, 10m or 1h, not \"later\""},
      {"at 5s offline 1s now", "unexpected \"now\" after the duration"},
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

TEST(ConditionFileTest, BadLinesAreNamedByNumberAndTheOthersApply) {
  std::vector<std::string> problems;
  std::vector<Condition> list = ParseConditions(
      "# conditions\r\n\nat 1s freeze 1s\r\nat 2s melt 1s\nat 3s offline 1s\n",
      &problems);
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ(3, list[0].line);
  EXPECT_EQ(5, list[1].line);
  ASSERT_EQ(1u, problems.size());
  EXPECT_EQ("line 4: expected offline, freeze, drop or jitter, not \"melt\"",
            problems[0]);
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
  CConditionSchedule schedule;
  std::vector<size_t> begun, ended;
  schedule.Set(ParseConditions("at 1s drop 20% 2s\nat 2s drop 50% 2s\n"
                               "at 2s jitter 40ms 1s\n",
                               &problems),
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

}  // namespace
}  // namespace norv
