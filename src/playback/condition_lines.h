// The texts of a player's log lines about its conditions: when a condition
// began or ended, on the camera's clock (from its first frame) and in the
// calendar time its frames carry, and which lines of a file read again
// while it plays have passed for good.
//
// Threading: pure functions of their arguments; any thread.
#ifndef QUORVANE_PLAYBACK_CONDITION_LINES_H_
#define QUORVANE_PLAYBACK_CONDITION_LINES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "conditions/conditions.h"
#include "playback/pass_timing.h"

namespace norv {

// How many device numbers, or runs of three or more numbers, a line names
// before it counts the others.
constexpr size_t kCamerasNamed = 8;

// "camera 3", "cameras 3, 4", "cameras 1-16, 20", "cameras 2, 4, 6, 8, 10,
// 12, 14, 16 and 2 more": the devices a player serves, from their numbers
// in ascending order without repeats; "" for none.
std::string CamerasText(const std::vector<int32_t>& numbers);

// "2027-01-03 17:02:11.040": the calendar time of a delivery stamp, in UTC
// as the stamps are.
std::string CalendarText(Stamp stamp);

// The line that the condition on line `line` of the file at `path`,
// described as `what` ("freeze", "drop 30%"), began or ended (`verb`
// "begins" or "ends") `cameraMs` after the first frame of the cameras
// `cameras` names (CamerasText), whose frames of that moment are stamped
// `stamp`: "PATH line 2: freeze begins at 120.000 s of camera 3,
// 2027-01-03 17:02:11.040."  Without cameras the "of ..." is left out.
std::string ConditionChangeLine(const std::string& path, int line,
                                const std::string& what, const char* verb,
                                uint64_t cameraMs, const std::string& cameras,
                                Stamp stamp);

// The lines that say which "at" lines of a reading of the file at `path`
// will not be active again on a camera clock that stands at `cameraMs`
// (their windows are over): "PATH line 4: at 5s has passed; it applies
// from the camera's next start.", with the start as the file writes it.
// The first kProblemsNamed are named; one more line counts the others.
std::vector<std::string> PassedLines(const std::string& path,
                                     const std::vector<Condition>& conditions,
                                     uint64_t cameraMs);

}  // namespace norv

#endif  // QUORVANE_PLAYBACK_CONDITION_LINES_H_
