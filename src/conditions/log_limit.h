// A limit on the log lines of one camera's condition changes, so that a
// schedule that changes often cannot flood the host's log: at most
// kLinesPerWindow lines go out in full within kWindowMs of the first of
// them; the others are held back and counted, and once the window is over
// one line says how many there were.
//
//   CLogLimit limit;
//   for (each change at `now`) if (limit.Admit(now)) log the change;
//   if (uint32_t n = limit.TakeHeldBack(next change)) log HeldBackLine(n);
//
// Times are milliseconds on any clock that does not go back (the player's
// play clock); a time before the window's start begins a new window.
//
// Threading: plain data; belongs to the thread that logs the lines.
#ifndef QUORVANE_CONDITIONS_LOG_LIMIT_H_
#define QUORVANE_CONDITIONS_LOG_LIMIT_H_

#include <cstdint>
#include <string>

namespace norv {

class CLogLimit {
 public:
  static constexpr uint32_t kLinesPerWindow = 5;
  static constexpr uint64_t kWindowMs = 1000;

  // Whether a line at `now` goes out in full; when not, it is counted.  A
  // line after the window begins the next one.
  bool Admit(uint64_t now);
  // The count of the lines held back, once no further line can fall in
  // their window: when `nextLine`, the earliest moment at which another
  // line may come (UINT64_MAX when none will), is at or after the window's
  // end.  Resets the count; 0 while there is nothing to say yet.
  uint32_t TakeHeldBack(uint64_t nextLine);

  bool windowOpen = false;
  uint64_t windowStart = 0;
  uint32_t linesInWindow = 0;  // logged in full
  uint32_t heldBack = 0;       // counted, not yet reported
};

// The line that reports `count` held-back changes of the conditions file
// at `path`.
std::string HeldBackLine(const std::string& path, uint32_t count);

}  // namespace norv

#endif  // QUORVANE_CONDITIONS_LOG_LIMIT_H_
