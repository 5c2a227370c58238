// Helpers for test programs on the test platform's manual clock
// (platform_faults.h), where every sleep moves one virtual clock: the
// virtual moment a request reached the host; the start and end of a test
// on the stepped clock, where any number of threads sleep side by side and
// the test's thread moves through the moments of its script; and, for the
// manual clock, a hold that lets two threads sleep in turn, so that each
// moment either of them sees is exact.
//
// A ClockHold stops the thread whose sleep reaches a chosen moment, with the
// clock standing there, while another thread (the test's, say in Close)
// sleeps on alone; at a later moment that thread lets the held one go and
// stands still itself until the held one has gone as far as the test needs.
//
// Only for programs linked with the test platform (QUORVANE_FAULT_PLATFORM).
// Threading: HoldAt, ReleaseAt, WaitUntilHeld and Release are called on the
// test's thread; the hold and the release run on whichever thread's sleep
// reaches their moments.  The object must outlive both moments, or the
// manual clock must be switched off (which drops them) first.
#ifndef QUORVANE_TESTS_SUPPORT_CLOCK_HOLD_H_
#define QUORVANE_TESTS_SUPPORT_CLOCK_HOLD_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "support/request_capture.h"

namespace norv {
namespace test {

// The virtual milliseconds since UseManualClock at which `request` arrived.
uint64_t ArrivalMs(const CapturedRequest& request);

// 2026-01-01 00:00:00 UTC: the calendar when a test's stepped clock starts.
constexpr int64_t kSteppedCalendarStart = 1767225600;
// A test's start on the test platform's stepped clock (platform_faults.h),
// its thread taking part: an empty disk, the clock at virtual 0 with the
// calendar at kSteppedCalendarStart, and the capturing host of
// request_capture.h; false, with nothing begun, where the stepped clock
// does not work (SteppedClockWorksHere), and the test skips with
// kNoSteppedClockHere.  Its end: back on the real clock, with an empty
// disk.
constexpr char kNoSteppedClockHere[] =
    "the stepped clock does not work on this system";
bool BeginOnSteppedClock();
void EndOnSteppedClock();
// On the stepped clock: sleeps until virtual `ms` (not at all when the
// clock is past it), and returns once every other thread taking part has
// done what it does up to that moment and is parked.
void SleepUntilMs(uint64_t ms);

class ClockHold {
 public:
  ClockHold() = default;
  ClockHold(const ClockHold&) = delete;
  ClockHold& operator=(const ClockHold&) = delete;

  // The thread whose sleep reaches virtual `atMs` stays there until the
  // release.
  void HoldAt(uint64_t atMs);
  // Waits, in real time and at most ten seconds, until a thread is held.
  bool WaitUntilHeld();
  // The thread whose sleep reaches virtual `atMs` releases the held one,
  // then stands at `atMs` until `gone` holds (at most ten seconds).
  void ReleaseAt(uint64_t atMs, std::function<bool()> gone);
  // Releases at once a thread that is held or still to reach the hold.
  void Release();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

}  // namespace test
}  // namespace norv

#endif  // QUORVANE_TESTS_SUPPORT_CLOCK_HOLD_H_
