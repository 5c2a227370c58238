// The fault schedule of the test platform: the faults armed by a test, the
// calls counted by kind and path, and the one step that counts a call and
// tells whether it fails (see platform_faults.h for what a test arms).
//
// Threading: the schedule is part of the fake disk's machine and is guarded
// by its lock; Strike is called with that lock held.
#ifndef QUORVANE_PLATFORM_FAULT_SCHEDULE_H_
#define QUORVANE_PLATFORM_FAULT_SCHEDULE_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform_faults.h"

namespace norv {
namespace platform {
namespace faults {

struct ArmedFault {
  Fault fault;
  uint64_t seen;
};

struct Schedule {
  std::vector<ArmedFault> faults;
  uint64_t strikes = 0;
  uint64_t calls[kKindCount] = {};
  std::map<std::pair<int, std::string>, uint64_t> callsByPath;
};

// Counts one call of `kind` on `path` and tells whether an armed fault
// fails it, and how.  A failed call becomes the thread's LastErrorText.
bool Strike(Schedule& s, Kind kind, const std::string& path, Failure* failure);

// Makes `why` the calling thread's LastErrorText, for a call that the disk
// refuses of itself, as a real system would, with no fault armed.
void SetLastErrorText(const std::string& why);

}  // namespace faults
}  // namespace platform
}  // namespace norv

#endif  // QUORVANE_PLATFORM_FAULT_SCHEDULE_H_
