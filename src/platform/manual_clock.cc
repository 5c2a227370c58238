// The manual clock of the test platform (see platform_faults.h), and the
// clocks and sleeps of platform.h, which follow it while it is on and the
// C++ library's clocks otherwise.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_faults.h"

namespace norv {
namespace platform {
namespace faults {

namespace {

// A CWakeableSleep as the stepped clock knows it: its state's address.
typedef const void* SleepId;

// One thread's part in the stepped clock, kept in a thread-local object
// (below); guarded by the clock's lock.  A thread takes part while
// `epoch` is the clock's: a record left from an earlier stepped clock
// counts for nothing.
struct Participant {
  enum State { kRunning, kSleeping, kWaiting };
  uint64_t epoch = 0;
  uint64_t rank = 0;  // the order of taking part; later ranks resume first
  State state = kRunning;
  uint64_t end = 0;  // kSleeping: the moment the sleep ends
  // kSleeping: the wakeable sleep slept in, or null for a plain sleep.
  SleepId sleep = nullptr;
  // kWaiting: the wakeable sleep whose thread this one woke.
  SleepId waitingFor = nullptr;
  // The wakeable sleep whose Rearm started this thread, or null.
  SleepId own = nullptr;
  std::condition_variable resumed;
  // The thread's part ends with the thread (see ParticipantHolder).
  void Leave();
};

// The manual clock: virtual milliseconds since UseManualClock, what the
// three clocks read at that moment, and the actions waiting for a moment.
// While `stepped`: the parked threads that take part, how many run (with
// a thread still to come after a Rearm), and that Rearm's sleep.
struct ManualClock {
  std::atomic<bool> on{false};
  std::mutex lock;
  uint64_t now = 0;
  uint32_t timerStart = 0;
  int64_t calendarStart = 0;
  std::multimap<uint64_t, std::function<void()> > actions;

  bool stepped = false;
  uint64_t epoch = 0;
  uint64_t nextRank = 0;
  size_t running = 0;
  std::vector<Participant*> parked;
  bool starting = false;
  SleepId startingSleep = nullptr;
  uint64_t startingRank = 0;
  std::condition_variable started;
  std::map<SleepId, Participant*> owners;
};

// MonotonicNanoseconds at virtual time 0: far from zero, like a real one.
constexpr int64_t kManualMonotonicStart = 1000000000000;

// Never destroyed: threads may still end, and sleeps be destroyed, while
// the program's statics go.
ManualClock& TheClock() {
  static ManualClock* clock = new ManualClock;
  return *clock;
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

// ---- The stepped clock (the clock's lock held throughout) ----

// Held through a pointer: the object lives on the heap, and only the
// holder is thread-local, so ending the thread never reads thread-local
// storage that the runtime may already have released.  The object stays
// to the end of the program rather than being destroyed with its thread:
// some threading libraries cannot destroy a condition variable that was
// never waited on.
struct ParticipantHolder {
  Participant* participant = nullptr;
  // Only the stepped clock needs to see a thread end; elsewhere nothing is
  // done in the thread's exit callbacks (on Windows they run under the
  // loader's lock, where even the clock's lock is better not taken).
  ~ParticipantHolder() {
    if (participant != nullptr && SteppedClockWorksHere()) {
      participant->Leave();
    }
  }
};
thread_local ParticipantHolder tHolder;

// Every thread's object, kept reachable to the end of the program.
std::vector<Participant*>& EveryParticipant() {
  static std::vector<Participant*>* every = new std::vector<Participant*>;
  return *every;
}
std::mutex& EveryParticipantLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

Participant& Self() {
  if (tHolder.participant == nullptr) {
    tHolder.participant = new Participant;
    std::lock_guard<std::mutex> guard(EveryParticipantLock());
    EveryParticipant().push_back(tHolder.participant);
  }
  return *tHolder.participant;
}

bool TakesPart(const ManualClock& c, const Participant& p) {
  return c.stepped && p.epoch == c.epoch;
}

// The calling thread takes part, running.
void TakePart(ManualClock& c, Participant& p, uint64_t rank,
              SleepId own) {
  p.epoch = c.epoch;
  p.rank = rank;
  p.state = Participant::kRunning;
  p.sleep = nullptr;
  p.waitingFor = nullptr;
  p.own = own;
}

void Resume(ManualClock& c, Participant* p) {
  for (auto it = c.parked.begin(); it != c.parked.end(); ++it) {
    if (*it == p) {
      c.parked.erase(it);
      break;
    }
  }
  p->state = Participant::kRunning;
  ++c.running;
  p->resumed.notify_one();
}

// Once no thread taking part runs: the clock goes to the earliest end of
// a sleep and resumes its thread (the latest to take part among those
// ending together).
void Step(ManualClock& c) {
  if (c.running != 0) return;
  Participant* next = nullptr;
  for (Participant* p : c.parked) {
    if (p->state != Participant::kSleeping) continue;
    if (next == nullptr || p->end < next->end ||
        (p->end == next->end && p->rank > next->rank)) {
      next = p;
    }
  }
  if (next == nullptr) return;
  if (next->end > c.now) c.now = next->end;
  Resume(c, next);
}

void Park(ManualClock& c, Participant& p, Participant::State state) {
  p.state = state;
  c.parked.push_back(&p);
  --c.running;
  Step(c);
}

// A thread that reads the clocks or sleeps runs: a wait it counted as
// after a Wake is over.
void Touch(ManualClock& c, Participant& p) {
  if (TakesPart(c, p) && p.state == Participant::kWaiting) Resume(c, &p);
}

// Waits on `condition` until `done`, at most two minutes of real time;
// past that the program ends, saying `what`.
template <class Done>
void WaitOrEnd(std::unique_lock<std::mutex>& guard,
               std::condition_variable& condition, Done done,
               const char* what) {
  if (condition.wait_for(guard, std::chrono::minutes(2), done)) return;
  std::fprintf(stderr,
               "stepped clock: %s for two minutes at virtual %llu ms; a "
               "thread taking part is blocked outside the platform\n",
               what, static_cast<unsigned long long>(TheClock().now));
  std::fflush(stderr);
  std::abort();
}

// A sleep of `ms` (in `wakeable`, when not null) on the stepped clock:
// parks the calling thread until the clock reaches its end, or the sleep
// is woken; false while the clock is not stepped.
bool SleepStepped(uint32_t ms, SleepId wakeable,
                  const std::atomic<bool>* woken) {
  ManualClock& c = TheClock();
  if (!c.on.load()) return false;
  std::unique_lock<std::mutex> guard(c.lock);
  if (!c.stepped) return false;
  Participant& p = Self();
  if (!TakesPart(c, p)) {
    TakePart(c, p, c.nextRank++, nullptr);
    ++c.running;
  }
  Touch(c, p);
  if (woken != nullptr && woken->load()) return true;
  p.end = c.now + ms;
  p.sleep = wakeable;
  Park(c, p, Participant::kSleeping);
  const uint64_t epoch = c.epoch;
  WaitOrEnd(guard, p.resumed,
            [&] {
              return p.state == Participant::kRunning || !c.stepped ||
                     c.epoch != epoch;
            },
            "a sleep stood");
  p.sleep = nullptr;
  return true;
}

// True, with the virtual time, while the manual clock is on.
bool ManualNow(uint64_t* virtualMs) {
  ManualClock& c = TheClock();
  if (!c.on.load()) return false;
  std::lock_guard<std::mutex> guard(c.lock);
  *virtualMs = c.now;
  Touch(c, Self());
  return true;
}

// A sleep of `ms` on the manual clock, cut short when `*woken` is set;
// false while the clock is off.
bool AdvanceIfManual(uint32_t ms, const std::atomic<bool>* woken = nullptr,
                     SleepId wakeable = nullptr) {
  ManualClock& c = TheClock();
  if (!c.on.load()) return false;
  if (SleepStepped(ms, wakeable, woken)) return true;
  Advance(c, ms, woken);
  return true;
}

// The thread started for `wakeable`, while it has not ended.
void SetOwner(ManualClock& c, SleepId wakeable, Participant* owner) {
  if (owner == nullptr) {
    c.owners.erase(wakeable);
  } else {
    c.owners[wakeable] = owner;
  }
}

Participant* OwnerOf(const ManualClock& c, SleepId wakeable) {
  auto it = c.owners.find(wakeable);
  return it == c.owners.end() ? nullptr : it->second;
}

// The threads parked waiting for the thread started for `own` to end.
std::vector<Participant*> WaitersFor(const ManualClock& c, SleepId own) {
  std::vector<Participant*> waiting;
  if (own == nullptr) return waiting;
  for (Participant* p : c.parked) {
    if (p->state == Participant::kWaiting && p->waitingFor == own) {
      waiting.push_back(p);
    }
  }
  return waiting;
}

// Wake on the stepped clock: the thread sleeping in `wakeable` runs; a
// waker that wakes it `again` (it was woken since its Rearm) waits for
// that thread's end if it has not ended.
void WakeStepped(SleepId wakeable, bool again) {
  ManualClock& c = TheClock();
  if (!c.on.load()) return;
  std::lock_guard<std::mutex> guard(c.lock);
  if (!c.stepped) return;
  for (Participant* p : c.parked) {
    if (p->state == Participant::kSleeping && p->sleep == wakeable) {
      Resume(c, p);
      break;
    }
  }
  Participant& self = Self();
  if (!TakesPart(c, self)) return;
  Touch(c, self);
  if (!again) return;
  const Participant* owner = OwnerOf(c, wakeable);
  const bool alive = (owner != nullptr && TakesPart(c, *owner)) ||
                     (c.starting && c.startingSleep == wakeable);
  if (!alive || owner == &self) return;
  self.waitingFor = wakeable;
  Park(c, self, Participant::kWaiting);
}

// Rearm on the stepped clock: once the thread of an earlier Rearm has
// taken its place, the thread to be started for `wakeable` counts as
// running.
void RearmStepped(SleepId wakeable) {
  ManualClock& c = TheClock();
  if (!c.on.load()) return;
  std::unique_lock<std::mutex> guard(c.lock);
  if (!c.stepped) return;
  Touch(c, Self());
  WaitOrEnd(guard, c.started, [&] { return !c.starting || !c.stepped; },
            "a Rearm waited for the thread of the one before");
  if (!c.stepped) return;
  c.starting = true;
  c.startingSleep = wakeable;
  c.startingRank = c.nextRank++;
  ++c.running;
}

// The thread started after a Rearm takes its place, its sleep known.
void ClaimStart() {
  ManualClock& c = TheClock();
  if (!c.on.load()) return;
  std::lock_guard<std::mutex> guard(c.lock);
  Participant& p = Self();
  if (!c.stepped || !c.starting || TakesPart(c, p)) return;
  TakePart(c, p, c.startingRank, c.startingSleep);
  if (c.startingSleep != nullptr) SetOwner(c, c.startingSleep, &p);
  c.starting = false;
  c.startingSleep = nullptr;
  c.started.notify_all();
}

// `wakeable` is destroyed: nobody waits for its thread any more.
void ForgetSleep(SleepId wakeable) {
  ManualClock& c = TheClock();
  std::lock_guard<std::mutex> guard(c.lock);
  Participant* owner = OwnerOf(c, wakeable);
  if (owner != nullptr) owner->own = nullptr;
  SetOwner(c, wakeable, nullptr);
  if (c.startingSleep == wakeable) c.startingSleep = nullptr;
  for (Participant* p : WaitersFor(c, wakeable)) Resume(c, p);
}

// Ends the stepped clock: every parked thread runs on.
void EndSteps(ManualClock& c) {
  c.stepped = false;
  c.starting = false;
  c.startingSleep = nullptr;
  for (Participant* p : c.parked) {
    p->state = Participant::kRunning;
    p->resumed.notify_one();
  }
  c.parked.clear();
  c.started.notify_all();
}

// The thread leaves as it ends.  Whoever woke its sleep may be joining it
// and runs again, but in its own turn at this moment: the ending thread
// first sleeps to this moment in the waiter's place among the threads
// whose sleeps end now, and only then lets the waiter go and ends.
void Participant::Leave() {
  ManualClock& c = TheClock();
  std::unique_lock<std::mutex> guard(c.lock);
  if (TakesPart(c, *this)) {
    std::vector<Participant*> waiting = WaitersFor(c, own);
    if (!waiting.empty()) {
      for (const Participant* p : waiting) rank = std::min(rank, p->rank);
      end = c.now;
      sleep = nullptr;
      Park(c, *this, kSleeping);
      const uint64_t current = c.epoch;
      WaitOrEnd(guard, resumed,
                [&] {
                  return state == kRunning || !c.stepped ||
                         c.epoch != current;
                },
                "an ending thread stood");
    }
  }
  if (own != nullptr) SetOwner(c, own, nullptr);
  if (!TakesPart(c, *this)) return;
  for (Participant* p : WaitersFor(c, own)) Resume(c, p);
  epoch = 0;
  --c.running;
  Step(c);
}

}  // namespace

void UseManualClock(uint32_t timerMs, int64_t calendarSeconds) {
  ManualClock& c = TheClock();
  std::lock_guard<std::mutex> guard(c.lock);
  c.now = 0;
  c.timerStart = timerMs;
  c.calendarStart = calendarSeconds;
  c.actions.clear();
  EndSteps(c);
  c.on.store(true);
}

bool SteppedClockWorksHere() {
#ifdef _WIN32
  return false;
#else
  return true;
#endif
}

void UseSteppedClock(uint32_t timerMs, int64_t calendarSeconds) {
  UseManualClock(timerMs, calendarSeconds);
  ManualClock& c = TheClock();
  std::lock_guard<std::mutex> guard(c.lock);
  c.stepped = true;
  ++c.epoch;
  c.nextRank = 0;
  c.running = 1;
  TakePart(c, Self(), c.nextRank++, nullptr);
}

void UseRealClock() {
  ManualClock& c = TheClock();
  std::lock_guard<std::mutex> guard(c.lock);
  c.on.store(false);
  c.actions.clear();
  EndSteps(c);
}

uint64_t ManualClockMs() {
  uint64_t virtualMs = 0;
  ManualNow(&virtualMs);
  return virtualMs;
}

void AdvanceManualClock(uint64_t ms) {
  if (SleepStepped(static_cast<uint32_t>(ms), nullptr, nullptr)) return;
  Advance(TheClock(), ms);
}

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

CWakeableSleep::~CWakeableSleep() {
  faults::ForgetSleep(state_);
  delete state_;
}

bool CWakeableSleep::Sleep(uint32_t ms) {
  if (faults::AdvanceIfManual(ms, &state_->woken, state_)) {
    return state_->woken.load();
  }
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
  bool again = false;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    again = state_->woken.exchange(true);
    state_->condition.notify_all();
  }
  faults::WakeStepped(state_, again);
}

void CWakeableSleep::Rearm() {
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->woken.store(false);
  }
  faults::RearmStepped(state_);
}

// On the stepped clock, the first call of a thread started after a Rearm.
void UseFineTimerForThisThread() { faults::ClaimStart(); }
void ReleaseFineTimerForThisThread() {}

}  // namespace platform
}  // namespace norv
