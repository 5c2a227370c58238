// Conditions files as the plug-in reads them beside a recording.  Whatever
// the text, every condition read back from its own formatted line is the
// same condition, the schedule's moments of change are what its activity
// says (nothing changes before NextChange, something at it), and a
// schedule of all the file's conditions, moved from change to change, has
// active what each condition alone says.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "conditions/conditions.h"

namespace norv {
namespace {

bool Same(const Condition& a, const Condition& b) {
  return a.kind == b.kind && a.repeats == b.repeats &&
         a.startMs == b.startMs && a.periodMs == b.periodMs &&
         a.durationMs == b.durationMs && a.dropPercent == b.dropPercent &&
         a.jitterMs == b.jitterMs;
}

void CheckSchedule(const Condition& c) {
  // A few moments around the first start and the first periods.
  const uint64_t moments[] = {0, c.startMs, c.startMs + 1,
                              c.startMs + c.periodMs,
                              c.startMs + 3 * c.periodMs + 7};
  for (uint64_t t : moments) {
    const uint64_t next = NextChange(c, t);
    if (next <= t) test::Broken("NextChange is not after the moment");
    if (next == kForever) continue;
    if (IsActive(c, next - 1) != IsActive(c, t)) {
      test::Broken("the condition changed before NextChange");
    }
    if (IsActive(c, next) == IsActive(c, t)) {
      test::Broken("nothing changed at NextChange");
    }
  }
}

// Walks a schedule of `list` over its first changes (and one step back)
// and checks it against each condition alone.
void CheckWholeSchedule(const std::vector<Condition>& list) {
  CConditionSchedule schedule;
  std::vector<size_t> begun, ended;
  schedule.Set(list, &ended);
  uint64_t t = 0;
  for (int step = 0; step < 64; ++step) {
    schedule.Update(t, &begun, &ended);
    uint64_t next = kForever;
    for (size_t i = 0; i < list.size(); ++i) {
      if (schedule.active[i] != IsActive(list[i], t)) {
        test::Broken("the schedule disagrees with a condition alone");
      }
      next = std::min(next, NextChange(list[i], t));
    }
    if (schedule.NextChange(t) != next) {
      test::Broken("the schedule's next change is not the earliest");
    }
    if (next == kForever) break;
    t = step == 40 && t > 7 ? t - 7 : next;
  }
}

}  // namespace
}  // namespace norv

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norv;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> problems;
  uint32_t unnamed = 0;
  const std::vector<Condition> list =
      ParseConditions(text, &problems, &unnamed);
  for (const Condition& c : list) {
    Condition again;
    bool empty = true;
    std::string problem;
    if (!ParseConditionLine(FormatCondition(c), &again, &empty, &problem) ||
        empty || !Same(c, again)) {
      test::Broken("a formatted condition does not read back as itself");
    }
    CheckSchedule(c);
  }
  CheckWholeSchedule(list);
  return 0;
}
