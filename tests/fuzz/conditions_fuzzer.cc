// Conditions files as the plug-in reads them beside a recording.  Whatever
// the text, every condition read back from its own formatted line is the
// same condition, and the schedule's moments of change are what its
// activity says: nothing changes before NextChange, something at it.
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

}  // namespace
}  // namespace norv

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norv;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> problems;
  for (const Condition& c : ParseConditions(text, &problems)) {
    Condition again;
    bool empty = true;
    std::string problem;
    if (!ParseConditionLine(FormatCondition(c), &again, &empty, &problem) ||
        empty || !Same(c, again)) {
      test::Broken("a formatted condition does not read back as itself");
    }
    CheckSchedule(c);
  }
  return 0;
}
