// The limit on condition lines, on explicit times: how many go out in
// full, when the count of the others is due, and what it says.
#include "conditions/log_limit.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace norv {
namespace {

constexpr uint64_t kNone = UINT64_MAX;

// Feeds `moments` (each with the next moment, or none after the last) to a
// limit as a player does and returns what it would log: "line@T" for each
// line in full, "N held@T" for each count line.
std::vector<std::string> Logged(const std::vector<uint64_t>& moments) {
  CLogLimit limit;
  std::vector<std::string> out;
  for (size_t k = 0; k < moments.size(); ++k) {
    const uint64_t t = moments[k];
    if (limit.Admit(t)) out.push_back("line@" + std::to_string(t));
    const uint64_t next = k + 1 < moments.size() ? moments[k + 1] : kNone;
    if (next == t) continue;  // the same moment's lines come first
    if (const uint32_t n = limit.TakeHeldBack(next)) {
      out.push_back(std::to_string(n) + " held@" + std::to_string(t));
    }
  }
  return out;
}

TEST(LogLimitTest, FiveLinesASecondThenOneCountOnceTheSecondIsOver) {
  struct Case {
    const char* name;
    std::vector<uint64_t> moments;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"few lines all go out", {0, 300, 999, 5000},
       {"line@0", "line@300", "line@999", "line@5000"}},
      {"a burst at one moment: five, then the count at once",
       std::vector<uint64_t>(5000, 7),
       {"line@7", "line@7", "line@7", "line@7", "line@7", "4995 held@7"}},
      {"every 100 ms: the count at the window's last change",
       {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100},
       {"line@0", "line@100", "line@200", "line@300", "line@400",
        "5 held@900", "line@1000", "line@1100"}},
      {"a count is held while more can come in the window",
       {0, 0, 0, 0, 0, 0, 400, 2000},
       {"line@0", "line@0", "line@0", "line@0", "line@0", "2 held@400",
        "line@2000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.logged, Logged(c.moments));
  }
}

TEST(LogLimitTest, ATimeBeforeTheWindowBeginsANewOne) {
  CLogLimit limit;
  for (int i = 0; i < 7; ++i) limit.Admit(5000);
  EXPECT_EQ(0u, limit.TakeHeldBack(5500));
  // The clock was set back (the conditions started again): the held-back
  // count is due, and lines go out in full again.
  EXPECT_EQ(2u, limit.TakeHeldBack(10));
  EXPECT_TRUE(limit.Admit(10));
}

TEST(LogLimitTest, TheCountLineNamesTheFileAndTheNumber) {
  EXPECT_EQ("cam.ps.conditions: 4995 more condition changes in the same "
            "second, not logged one by one.",
            HeldBackLine("cam.ps.conditions", 4995));
  EXPECT_EQ("c: 1 more condition change in the same second, not logged one "
            "by one.",
            HeldBackLine("c", 1));
}

}  // namespace
}  // namespace norv
