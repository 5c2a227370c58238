/*
 * Turns numbers, stamps and conditions into finished log text, keeping no state between calls.
 * ConditionChangeLine joins its pieces around CalendarText and takes the camera text ready made,
 * so CamerasText has to run first. PassedLines stands apart: it filters conditions by the camera
 * clock and caps how many it names.
 */
#include "playback/condition_lines.h"

#include <cstdio>

#include "recording/ps_format.h"

namespace norv {

std::string CamerasText(const std::vector<int32_t>& numbers) {
  if (numbers.empty()) return std::string();
  if (numbers.size() == 1) return "camera " + std::to_string(numbers[0]);
  std::string text = "cameras ";
  size_t named = 0;
  size_t i = 0;
  while (i < numbers.size() && named < kCamerasNamed) {
    size_t last = i;  // the end of the run of consecutive numbers from i
    // Widening to 64 bits keeps the + 1 from overflowing when the number is the largest int32_t.
    while (last + 1 < numbers.size() &&
           numbers[last + 1] == int64_t{numbers[last]} + 1) {
      ++last;
    }
    // For 3, 4 the run ends at i + 1, so last falls back to i; 3 is written now and 4 on the next
    // round.
    if (last < i + 2) last = i;  // two in a row are named one by one
    if (named > 0) text += ", ";
    text += std::to_string(numbers[i]);
    if (last != i) text += "-" + std::to_string(numbers[last]);
    ++named;
    i = last + 1;
  }
  // Counts devices, not runs: i stands at the first number not yet written.
  if (i < numbers.size()) {
    text += " and " + std::to_string(numbers.size() - i) + " more";
  }
  return text;
}

std::string CalendarText(Stamp stamp) {
  // Seconds into the day: 61331 gives 17 h, 1022 % 60 = 2 min and 11 s.
  const uint32_t rest = stamp.seconds % 86400;
  int year = 0, month = 0, day = 0;
  CivilFromDays(stamp.seconds / 86400, &year, &month, &day);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02u:%02u:%02u.%03u", year,
                month, day, rest / 3600, rest / 60 % 60, rest % 60,
                stamp.milliseconds % 1000);
  return text;
}

std::string ConditionChangeLine(const std::string& path, int line,
                                const std::string& what, const char* verb,
                                uint64_t cameraMs, const std::string& cameras,
                                Stamp stamp) {
  char seconds[32];
  // 120040 ms becomes "120.040"; the zero padding keeps 40 ms from reading as .40.
  std::snprintf(seconds, sizeof seconds, "%llu.%03u",
                static_cast<unsigned long long>(cameraMs / 1000),
                static_cast<unsigned>(cameraMs % 1000));
  std::string text = path + " line " + std::to_string(line) + ": " + what +
                     " " + verb + " at " + seconds + " s";
  if (!cameras.empty()) text += " of " + cameras;
  return text + ", " + CalendarText(stamp) + ".";
}

std::vector<std::string> PassedLines(const std::string& path,
                                     const std::vector<Condition>& conditions,
                                     uint64_t cameraMs) {
  std::vector<std::string> lines;
  size_t unnamed = 0;
  for (const Condition& c : conditions) {
    // Over for good: not active now, and no change to come.
    if (c.repeats || IsActive(c, cameraMs) ||
        NextChange(c, cameraMs) != kForever) {
      continue;
    }
    // Past the cap the loop runs on, so that the closing line has the full count.
    if (lines.size() < kProblemsNamed) {
      lines.push_back(path + " line " + std::to_string(c.line) + ": at " +
                      c.startText +
                      " has passed; it applies from the camera's next start.");
    } else {
      ++unnamed;
    }
  }
  if (unnamed > 0) {
    lines.push_back(path + ": " + std::to_string(unnamed) +
                    (unnamed == 1 ? " more line has" : " more lines have") +
                    " passed; " + (unnamed == 1 ? "it applies" : "they apply") +
                    " from the camera's next start.");
  }
  return lines;
}

}  // namespace norv
