// The manual clock of the test platform (see platform_faults.h), and the
// clocks and sleeps of platform.h, which follow it while it is on and the
// C++ library's clocks otherwise.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/platform.h"
#include "platform/platform_faults.h"

namespace norv {
namespace platform {
namespace faults {

namespace {

// The manual clock: virtual milliseconds since UseManualClock, what the
// three clocks read at that moment, and the actions waiting for a moment.
struct ManualClock {
  std::atomic<bool> on{false};
  std::mutex lock;
  uint64_t now = 0;
  uint32_t timerStart = 0;
  int64_t calendarStart = 0;
  std::multimap<uint64_t, std::function<void()> > actions;
};

// MonotonicNanoseconds at virtual time 0: far from zero, like a real one.
constexpr int64_t kManualMonotonicStart = 1000000000000;

ManualClock& TheClock() {
  static ManualClock clock;
  return clock;
}

// True, with the virtual time, while the manual clock is on.
bool ManualNow(uint64_t* virtualMs) {
  ManualClock& c = TheClock();
  if (!c.on.load()) return false;
  std::lock_guard<std::mutex> guard(c.lock);
  *virtualMs = c.now;
  return true;
}

// Moves the clock `ms` forward, running each action that falls due on the
// way with the clock standing at its moment and no lock held.  A sleep cut
// short (`*woken` set, before it or by an action on the way) leaves the
// clock where it stands.
void Advance(ManualClock& c, uint64_t ms,
             const std::atomic<bool>* woken = nullptr) {
  std::unique_lock<std::mutex> guard(c.lock);
  const uint64_t target = c.now + ms;
  if (woken != nullptr && woken->load()) return;
  while (!c.actions.empty() && c.actions.begin()->first <= target) {
    auto first = c.actions.begin();
    if (first->first > c.now) c.now = first->first;
    std::function<void()> action = std::move(first->second);
    c.actions.erase(first);
    guard.unlock();
    action();
    guard.lock();
    if (woken != nullptr && woken->load()) return;
  }
  if (target > c.now) c.now = target;
}

// A sleep of `ms` on the manual clock, cut short when `*woken` is set;
// false while the clock is off.
bool AdvanceIfManual(uint32_t ms, const std::atomic<bool>* woken = nullptr) {
  ManualClock& c = TheClock();
  if (!c.on.load()) return false;
  Advance(c, ms, woken);
  return true;
}

}  // namespace

void UseManualClock(uint32_t timerMs, int64_t calendarSeconds) {
  ManualClock& c = TheClock();
  std::lock_guard<std::mutex> guard(c.lock);
  c.now = 0;
  c.timerStart = timerMs;
  c.calendarStart = calendarSeconds;
  c.actions.clear();
  c.on.store(true);
}

void UseRealClock() {
  ManualClock& c = TheClock();
  std::lock_guard<std::mutex> guard(c.lock);
  c.on.store(false);
  c.actions.clear();
}

uint64_t ManualClockMs() {
  uint64_t virtualMs = 0;
  ManualNow(&virtualMs);
  return virtualMs;
}

void AdvanceManualClock(uint64_t ms) { Advance(TheClock(), ms); }

void StepCalendar(int64_t seconds) {
  ManualClock& c = TheClock();
  std::lock_guard<std::mutex> guard(c.lock);
  c.calendarStart += seconds;
}

void AtManualClock(uint64_t virtualMs, std::function<void()> action) {
  ManualClock& c = TheClock();
  std::lock_guard<std::mutex> guard(c.lock);
  c.actions.emplace(virtualMs, std::move(action));
}

}  // namespace faults

// ---- platform.h ----------------------------------------------------------------

uint32_t TimerMilliseconds() {
  uint64_t virtualMs;
  if (faults::ManualNow(&virtualMs)) {
    return static_cast<uint32_t>(faults::TheClock().timerStart + virtualMs);
  }
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

int64_t MonotonicNanoseconds() {
  uint64_t virtualMs;
  if (faults::ManualNow(&virtualMs)) {
    return faults::kManualMonotonicStart +
           static_cast<int64_t>(virtualMs) * 1000000;
  }
  return static_cast<int64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

int64_t CalendarSeconds() {
  uint64_t virtualMs;
  if (faults::ManualNow(&virtualMs)) {
    faults::ManualClock& c = faults::TheClock();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.calendarStart + static_cast<int64_t>(virtualMs / 1000);
  }
  return static_cast<int64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
}

int64_t CalendarMilliseconds() {
  return static_cast<int64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
}

void SleepMilliseconds(uint32_t ms) {
  if (faults::AdvanceIfManual(ms)) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// On the manual clock a sleep moves the clock at once, and a Wake made by
// an action on the way stops it at that moment; otherwise a condition
// variable.
struct CWakeableSleep::State {
  std::mutex lock;
  std::condition_variable condition;
  std::atomic<bool> woken{false};
};

CWakeableSleep::CWakeableSleep() : state_(new State) {}

CWakeableSleep::~CWakeableSleep() { delete state_; }

bool CWakeableSleep::Sleep(uint32_t ms) {
  if (faults::AdvanceIfManual(ms, &state_->woken)) return state_->woken.load();
  std::unique_lock<std::mutex> guard(state_->lock);
  state_->condition.wait_for(guard, std::chrono::milliseconds(ms),
                             [this] { return state_->woken.load(); });
  return state_->woken.load();
}

// On the manual clock an action at the end of the wait rings an alarm of
// the waiter's own (shared, so that an action left behind by an earlier
// wait finds it alive); the waiter looks for the alarm, a Wake or the end of
// the manual clock every few real milliseconds.
bool CWakeableSleep::Wait(uint32_t ms) {
  uint64_t now;
  if (!faults::ManualNow(&now)) return Sleep(ms);
  std::shared_ptr<std::atomic<bool> > alarm =
      std::make_shared<std::atomic<bool> >(false);
  faults::AtManualClock(now + ms, [alarm] { alarm->store(true); });
  std::unique_lock<std::mutex> guard(state_->lock);
  while (!state_->woken.load() && !alarm->load() &&
         faults::TheClock().on.load()) {
    state_->condition.wait_for(guard, std::chrono::milliseconds(5));
  }
  return state_->woken.load();
}

void CWakeableSleep::Wake() {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->woken.store(true);
  state_->condition.notify_all();
}

void CWakeableSleep::Rearm() {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->woken.store(false);
}

void UseFineTimerForThisThread() {}
void ReleaseFineTimerForThisThread() {}

}  // namespace platform
}  // namespace norv
