// The fault schedule: arming, counting and failing calls (see
// platform_faults.h and fault_schedule.h), and LastErrorText, which names
// the last call a fault failed on this thread.
#include "platform/fault_schedule.h"

#include <mutex>

#include "platform/fake_disk.h"
#include "platform/platform.h"

namespace norv {
namespace platform {
namespace faults {

namespace {

// What LastErrorText says: the last call that a fault failed on this
// thread.
thread_local std::string lastFailure;

}  // namespace

// The text is thread-local, so no lock guards it; the next struck or refused call on this thread
// overwrites it.
void SetLastErrorText(const std::string& why) { lastFailure = why; }

// `*failure` is written only when the result is true, so a caller must not read it otherwise.
bool Strike(Schedule& s, Kind kind, const std::string& path,
            Failure* failure) {
  ++s.calls[kind];
  ++s.callsByPath[std::make_pair(static_cast<int>(kind), path)];
  bool struck = false;
  for (ArmedFault& armed : s.faults) {
    const Fault& f = armed.fault;
    if (f.kind != kind || (!f.path.empty() && f.path != path)) continue;
    // Every matching fault counts the call, even after another has struck it. With nth 1 and nth 2
    // both armed for writes, the first write fails by one and the second by the other.
    ++armed.seen;
    // The earliest armed fault wins when several fall due on one call. With nth 3, a plain fault
    // fails only the third matching call, a persistent one the third and all after it.
    if (!struck && (armed.seen == f.nth || (f.persistent && armed.seen > f.nth))) {
      struck = true;
      *failure = f.failure;
    }
  }
  // Counts failed calls, not faults: two faults due on the same call add one strike.
  if (struck) {
    ++s.strikes;
    lastFailure = "simulated failure of " + std::string(KindName(kind));
  }
  return struck;
}

const char* KindName(Kind kind) {
  static const char* const names[kKindCount] = {
      "open", "read", "positional read", "write", "seek", "set length", "sync",
      "directory sync", "rename", "remove", "close",
      "make directory", "list directory"};
  return kind >= 0 && kind < kKindCount ? names[kind] : "?";
}

const char* FailureName(Failure failure) {
  switch (failure) {
    case Failure::kError: return "error";
    case Failure::kNotFound: return "not found";
    case Failure::kShort: return "short";
  }
  return "?";
}

void Arm(const Fault& fault) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  // `seen` starts at 0, so nth counts from the arming: after five writes, nth 1 fails the sixth.
  m.schedule.faults.push_back({fault, 0});
}

// The call counts stay, as does each thread's LastErrorText.
void DisarmAll() {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  m.schedule.faults.clear();
  m.schedule.strikes = 0;
}

uint64_t Strikes() {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  return m.schedule.strikes;
}

std::string Describe(const Fault& fault) {
  return std::string(KindName(fault.kind)) + " " + std::to_string(fault.nth) +
         " fails (" + FailureName(fault.failure) +
         (fault.persistent ? ", and every later one)" : ")") +
         (fault.path.empty() ? "" : " on " + fault.path);
}

CallCounts CountCalls(const std::string& path) {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> guard(m.lock);
  CallCounts counts;
  for (int kind = 0; kind < kKindCount; ++kind) {
    if (path.empty()) {
      counts.calls[kind] = m.schedule.calls[kind];
    } else {
      // Looks up with find, so asking about a path never called adds no entry.
      auto it = m.schedule.callsByPath.find(std::make_pair(kind, path));
      counts.calls[kind] = it == m.schedule.callsByPath.end() ? 0 : it->second;
    }
  }
  return counts;
}

// Both counts must be for the same path, `before` taken first.
CallCounts CallsBetween(const CallCounts& before, const CallCounts& after) {
  CallCounts between;
  for (int kind = 0; kind < kKindCount; ++kind) {
    between.calls[kind] = after.calls[kind] - before.calls[kind];
  }
  return between;
}

// Three reads and one sync give 3*2*2 + 1*1*2 = 14 faults. Their path is empty, so nth runs over
// calls on all paths, and `counts` should too.
std::vector<Fault> EveryFault(const CallCounts& counts) {
  std::vector<Fault> all;
  for (int k = 0; k < kKindCount; ++k) {
    const Kind kind = static_cast<Kind>(k);
    std::vector<Failure> failures = {Failure::kError};
    if (kind == kRead || kind == kReadAt || kind == kWrite)
      failures.push_back(Failure::kShort);
    if (kind == kRename || kind == kRemove) {
      failures.push_back(Failure::kNotFound);
    }
    for (uint64_t nth = 1; nth <= counts.calls[k]; ++nth) {
      for (Failure failure : failures) {
        for (bool persistent : {false, true}) {
          all.push_back({kind, nth, failure, persistent, std::string()});
        }
      }
    }
  }
  return all;
}

}  // namespace faults

// A successful call does not clear the text.
std::string LastErrorText() { return faults::lastFailure; }

}  // namespace platform
}  // namespace norv
