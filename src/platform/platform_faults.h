// The test platform: the functions of platform.h over an in-memory disk that
// fails chosen calls and can lose power.  Test programs link it in place of
// the operating system's platform file (CMake target property
// QUORVANE_FAULT_PLATFORM); the plug-in and the tools never contain it.
// Clocks and sleeps are the C++ library's, or a manual clock (below).
//
// The disk holds files by path in one flat namespace; a path's directory is
// the text before its last '/' (empty for a bare name), and a path under
// which some file lies is a directory: KindOfPath says so, and it can be
// neither created as a file nor renamed onto.  Like a real file system the
// disk keeps apart what a program sees and what would survive a power cut:
//   - a file's bytes become durable with SyncFile; until then its writes,
//     length changes and truncations are pending, in order;
//   - creations, renames and removals become durable with
//     SyncParentDirectory of their directory; until then they are pending,
//     in order.
// PowerCutOutcomes lists the disks a restart may find after a power cut:
// every subset of the pending directory operations (in-order prefixes only
// when more than ten are pending), and for every file still named, each
// way of losing its pending data: all of it, none, every in-order prefix
// of its changes, each write torn after its first half, or the new length
// with the new bytes zero (with more than sixteen changes pending, a few
// of these).  Descriptors behave as on POSIX: a removed or renamed file stays
// readable through a descriptor opened before.
//
// Faults: an armed Fault fails the nth call of one kind (counted from Arm,
// optionally only calls on one path) and, when persistent, every later
// one.  A failed call changes nothing, except a short read or write, which
// moves half of the bytes.
//
// Threading: one lock guards the whole disk; every function may be called
// from any thread.  Reset, Restore and SetTextLineEnd are meant for a test's
// own thread while no other thread uses the disk.
#ifndef QUORVANE_PLATFORM_PLATFORM_FAULTS_H_
#define QUORVANE_PLATFORM_PLATFORM_FAULTS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norv {
namespace platform {
namespace faults {

// The calls that are counted and can be made to fail.
enum Kind {
  kOpen,           // OpenFile
  kRead,           // ReadFile
  kReadAt,         // ReadFileAt
  kWrite,          // WriteFile
  kSeek,           // SeekFile
  kSetLength,      // SetFileLength
  kSync,           // SyncFile
  kSyncDirectory,  // SyncParentDirectory
  kRename,         // RenameFile
  kRemove,         // RemoveFile
  kClose,          // CloseFile (the descriptor is released all the same)
  kMakeDirectory,  // MakeDirectory
  kList,           // ListDirectory
  kKindCount
};
const char* KindName(Kind kind);

enum class Failure {
  kError,     // the call reports failure: -1, false or FileStatus::kFailed
  kNotFound,  // RenameFile and RemoveFile report kNotFound; others kError
  kShort,     // ReadFile, ReadFileAt and WriteFile move half the bytes;
              // others kError
};
const char* FailureName(Failure failure);

struct Fault {
  Kind kind;
  uint64_t nth;         // 1: the first call of `kind` after Arm
  Failure failure;
  bool persistent;      // the nth call and every later one fail
  std::string path;     // count only calls on this path; empty: every call
};

// "write 3 fails (short, and every later one)".
std::string Describe(const Fault& fault);

// Adds a fault; several may be armed at once, each counting on its own.
void Arm(const Fault& fault);
// Removes every armed fault and sets Strikes to 0.
void DisarmAll();
// Calls failed by armed faults since the last DisarmAll or Reset.
uint64_t Strikes();

// Calls of each kind since the last Reset, on `path` when one is given.
// Descriptor calls count under the path the descriptor was opened with.
struct CallCounts {
  uint64_t calls[kKindCount];
};
CallCounts CountCalls(const std::string& path = std::string());
// Calls made between `before` and `after`.
CallCounts CallsBetween(const CallCounts& before, const CallCounts& after);

// Every fault that fails one of the calls `counts` counts: for each kind
// and each n up to its count, the nth call failing alone and failing with
// every later one, with each failure that means something for the kind
// (kShort for reads, positional reads and writes, kNotFound for renames
// and removals, kError for all).  The faults apply to every path.
std::vector<Fault> EveryFault(const CallCounts& counts);

// ---- The disk ----------------------------------------------------------------

// A frozen copy of the disk.
struct DiskState;
typedef std::shared_ptr<const DiskState> Disk;

// A disk with a description of how it came about.
struct DescribedDisk {
  std::string what;
  Disk disk;
};

// An empty disk: no files, no open descriptors, no faults, no counts, no
// recorded steps, "\n" line ends.
void Reset();
Disk Snapshot();
// Makes `disk` the current disk; every open descriptor becomes invalid.
void Restore(const Disk& disk);

// The disks a restart may find after a power cut at `disk`, each fully
// durable, duplicates left out.  Each description names what was kept and
// what was lost.
std::vector<DescribedDisk> PowerCutOutcomes(const Disk& disk);

// While on, every call that changes the disk (its content or what is
// durable) records the disk after it, described by the call.
void RecordSteps(bool on);
// The steps recorded since the last call; clears them.
std::vector<DescribedDisk> TakeSteps();

// Direct access for arranging and checking, neither counted nor failed.
// PutFile replaces or creates the file with `content`, durable at once.
void PutFile(const std::string& path, const std::string& content);
// The current content; false when there is no such file.
bool GetFile(const std::string& path, std::string* content);
// The current names, sorted.
std::vector<std::string> FileNames();

// TextLineEnd() from now on ("\n" after Reset).
void SetTextLineEnd(const std::string& lineEnd);

// While `readOnly`, `directory` (a directory as above: "" holds the bare
// names) refuses every change to its names, as a directory without write
// permission does to a process that is not root: creating a file in it,
// removing one, renaming into or out of it fail, with LastErrorText
// "Permission denied" (not counted as Strikes).  A name that is not there
// is still reported kNotFound, and the files' contents can still be
// opened, written, truncated and synced.  Every directory is writable
// after Reset.
void SetDirectoryReadOnly(const std::string& directory, bool readOnly);

// ---- The manual clock ----------------------------------------------------------

// While on, TimerMilliseconds, MonotonicNanoseconds and CalendarSeconds all
// follow one virtual clock, and SleepMilliseconds moves it forward at once
// instead of sleeping, so code that paces itself runs as fast as it can and
// every moment it sees is exact.  Every thread's sleeps move the same
// clock: a test that wants exact times lets one thread sleep at a time,
// or runs on the stepped clock (below).
// A CWakeableSleep sleeps the same way, and a Wake made by an action on
// the way (see AtManualClock) stops the clock at that action's moment; its
// Wait moves nothing and ends when the others have moved the clock far
// enough (or at Wake, or when the manual clock is switched off).
// Off at first, and not changed by Reset.
//
// Turns the manual clock on at virtual time 0, where TimerMilliseconds
// reads `timerMs` (counting on from there, wrapping at 2^32) and
// CalendarSeconds `calendarSeconds`; drops any waiting action.
void UseManualClock(uint32_t timerMs, int64_t calendarSeconds);
// Back to the C++ library's clocks; waiting actions are dropped.
void UseRealClock();
// Virtual milliseconds since UseManualClock (0 while it is off).
uint64_t ManualClockMs();
// Moves the clock forward as a sleep of `ms` would.
void AdvanceManualClock(uint64_t ms);
// Sets the calendar `seconds` forward (negative: back), as a system whose
// time is changed by hand; the other clocks do not move.
void StepCalendar(int64_t seconds);
// Runs `action` when the clock reaches `virtualMs`: on the thread whose
// sleep (or AdvanceManualClock) gets there first, with the clock standing
// at that moment, before the sleep goes on.  An action may use the disk,
// the clock and anything the sleeping thread's caller does not hold.
void AtManualClock(uint64_t virtualMs, std::function<void()> action);

// ---- The stepped clock ----------------------------------------------------------
//
// The manual clock in steps, for tests that run several threads at once:
// the clock's time is then a function of what the threads do, never of how
// the system schedules them.  A sleep no longer moves the clock: it parks
// its thread until the clock reaches the sleep's end (or, in a
// CWakeableSleep, until Wake).  The clock moves only when every thread
// taking part is parked; then it goes to the earliest end among the
// sleeping ones and resumes that one thread alone.  Sleeps that end at the
// same moment resume one after another, the thread that took part last
// first, so the thread that called UseSteppedClock (the test's) is always
// the last at any moment: when its sleep returns, every other thread has
// done what it does at that moment and is parked again.
//
// Threads taking part:
//   - the thread that calls UseSteppedClock;
//   - a thread started for a CWakeableSleep: Rearm on the starting thread
//     counts the thread to come as running, and the new thread takes its
//     place in UseFineTimerForThisThread, its first call (a Rearm waits
//     until the thread of an earlier one has done so, so that each thread
//     knows its sleep).  It leaves as it ends (a thread-local object's
//     destructor, before a join of it returns);
//   - any other thread from its first sleep on.
// A join is invisible to the platform, so a thread that stops another
// tells it by waking that thread's sleep twice, as a request to stop and
// then a stop that joins (CPSThread::RequestStop, then Stop): the first
// Wake lets the sleeper run and the waker runs on; from a second one
// (before any Rearm) until the woken thread ends, or the waker reads the
// clocks or sleeps again, the waker counts as parked; when that thread
// ends, the waker goes on in its own turn among the sleeps that end at
// that moment, as if it had slept until then.  So a thread that joins
// another must wake it twice first, and do nothing timed between the
// second Wake and the join.
// A thread taking part must not block outside the platform on another one
// that is parked: not on a lock a sleeping thread holds (the clock would
// stand still), nor in a join of a thread it did not wake.  A park that
// lasts two minutes of real time ends the program with a message saying
// so, rather than hang.
// AtManualClock's actions and AdvanceManualClock's plain moves belong to
// the manual clock above; on the stepped clock AdvanceManualClock sleeps.
//
// Turns the stepped clock on, as UseManualClock does the manual one, with
// the calling thread taking part; UseManualClock and UseRealClock turn it
// off, ending every park at once.  Called on the test's thread while no
// other thread of an earlier stepped clock is still about.
void UseSteppedClock(uint32_t timerMs, int64_t calendarSeconds);

// Whether the stepped clock works on this system.  It sees a thread end in
// the thread's exit callbacks, where it may have to wait for the thread
// that joins it; on Windows those callbacks run under the loader's lock,
// which the other threads need to start and end, so there it is not
// offered and tests that need it skip.
bool SteppedClockWorksHere();

}  // namespace faults
}  // namespace platform
}  // namespace norv

#endif  // QUORVANE_PLATFORM_PLATFORM_FAULTS_H_
