/*
 * Puts a test on the virtual clock and lets two threads take turns on it. The start and end
 * functions switch the platform's clock around a test, while ClockHold registers callbacks that
 * run inside a thread's sleep. Callbacks and test thread meet through two flags under one mutex
 * and condition variable. The flags are never cleared, so one ClockHold serves one hold.
 */
#include "support/clock_hold.h"

#include <chrono>
#include <utility>

#include "platform/platform.h"
#include "platform/platform_faults.h"

namespace norv {
namespace test {

namespace {

// MonotonicNanoseconds at virtual time 0 (the test platform's choice).
constexpr int64_t kMonotonicStart = 1000000000000;
// How long a test waits in real time for the other thread before it gives
// up and lets its checks fail.
constexpr std::chrono::seconds kPatience(10);

}  // namespace

uint64_t ArrivalMs(const CapturedRequest& request) {
  return static_cast<uint64_t>((request.atNanoseconds - kMonotonicStart) /
                               1000000);
}

bool BeginOnSteppedClock() {
  if (!platform::faults::SteppedClockWorksHere()) return false;
  platform::faults::Reset();
  platform::faults::UseSteppedClock(0, kSteppedCalendarStart);
  InstallPrimaryCapture();
  return true;
}

void EndOnSteppedClock() {
  platform::faults::UseRealClock();
  platform::faults::Reset();
}

void SleepUntilMs(uint64_t ms) {
  const uint64_t now = platform::faults::ManualClockMs();
  // A past moment becomes a sleep of 0: with the clock at 500, an `ms` of 300 would otherwise wrap
  // in the unsigned subtraction.
  platform::SleepMilliseconds(ms > now ? static_cast<uint32_t>(ms - now) : 0);
}

void ClockHold::HoldAt(uint64_t atMs) {
  platform::faults::AtManualClock(atMs, [this] {
    std::unique_lock<std::mutex> guard(lock_);
    held_ = true;
    changed_.notify_all();
    // Waiting gives up lock_, so Release can enter; a Release that came earlier ends the wait at
    // once.
    changed_.wait_for(guard, kPatience, [this] { return released_; });
  });
}

bool ClockHold::WaitUntilHeld() {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, kPatience, [this] { return held_; });
}

void ClockHold::ReleaseAt(uint64_t atMs, std::function<bool()> gone) {
  platform::faults::AtManualClock(atMs, [this, gone = std::move(gone)] {
    Release();
    WaitUntil(gone, static_cast<int>(kPatience.count() * 1000), 1);
  });
}

void ClockHold::Release() {
  std::lock_guard<std::mutex> guard(lock_);
  released_ = true;
  changed_.notify_all();
}

}  // namespace test
}  // namespace norv
