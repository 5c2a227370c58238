// The test platform itself: its disk keeps the file contract of the real
// platform files, its faults strike exactly the calls asked for, and a power
// cut loses exactly what was not made durable.
#include "platform/platform_faults.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace norv {
namespace {

using namespace platform;
using faults::Failure;
using faults::Fault;

std::string Content(const std::string& path) {
  std::string content;
  return faults::GetFile(path, &content) ? content : "(none)";
}

int Write(const std::string& path, const std::string& text) {
  int fd = OpenFile(path, kOpenCreate);
  if (fd >= 0) WriteFile(fd, text.data(), text.size());
  return fd;
}

// Every file of the disk as name=content, joined by blanks.
std::string Listing() {
  std::string all;
  for (const std::string& name : faults::FileNames()) {
    all += (all.empty() ? "" : " ") + name + "=" + Content(name);
  }
  return all;
}

// The listings of every disk a power cut may leave at this moment.
std::set<std::string> AfterPowerCut() {
  const faults::Disk now = faults::Snapshot();
  std::set<std::string> listings;
  for (const faults::DescribedDisk& outcome : faults::PowerCutOutcomes(now)) {
    faults::Restore(outcome.disk);
    listings.insert(Listing());
  }
  faults::Restore(now);
  return listings;
}

TEST(FaultPlatformDisk, KeepsTheFileContract) {
  faults::Reset();
  EXPECT_EQ(-1, OpenFile("a", kOpenRead));
  EXPECT_EQ(FileStatus::kNotFound, RemoveFile("a"));
  EXPECT_EQ(FileStatus::kNotFound, RenameFile("a", "b"));
  int fd = OpenFile("a", kOpenCreate);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(5, WriteFile(fd, "hello", 5));
  EXPECT_EQ(5, FileLength(fd));
  EXPECT_EQ(8, SeekFile(fd, 8));
  EXPECT_EQ(1, WriteFile(fd, "!", 1));
  EXPECT_EQ(std::string("hello\0\0\0!", 9), Content("a"));
  EXPECT_TRUE(SetFileLength(fd, 4));
  EXPECT_EQ(1, SeekFile(fd, 1));
  char buffer[8] = {};
  EXPECT_EQ(3, ReadFile(fd, buffer, sizeof buffer));
  EXPECT_EQ("ell", std::string(buffer, 3));
  EXPECT_EQ(4, TellFile(fd));
  EXPECT_EQ(0, ReadFile(fd, buffer, sizeof buffer));
  // A positional read reads where it is told and, as on Windows, leaves
  // the position past what it read.
  EXPECT_EQ(2, ReadFileAt(fd, buffer, 2, 1));
  EXPECT_EQ("el", std::string(buffer, 2));
  EXPECT_EQ(3, TellFile(fd));
  EXPECT_EQ(1, ReadFileAt(fd, buffer, sizeof buffer, 3));
  EXPECT_EQ(0, ReadFileAt(fd, buffer, sizeof buffer, 9));
  EXPECT_EQ(-1, ReadFileAt(fd, buffer, 1, -1));
  EXPECT_GT(FileCreationTime(fd), 1577836800);
  EXPECT_TRUE(CloseFile(fd));
  EXPECT_EQ(-1, ReadFile(fd, buffer, 1));

  // Read-only descriptors do not write; a rename replaces its target; an
  // open descriptor keeps reading a file that lost its name.
  faults::PutFile("b", "old b");
  int reader = OpenFile("b", kOpenRead);
  EXPECT_EQ(-1, WriteFile(reader, "x", 1));
  EXPECT_FALSE(SetFileLength(reader, 0));
  EXPECT_EQ(FileStatus::kOk, RenameFile("a", "b"));
  EXPECT_EQ("b=hell", Listing());
  EXPECT_EQ(5, ReadFile(reader, buffer, sizeof buffer));
  EXPECT_EQ("old b", std::string(buffer, 5));
  CloseFile(reader);
  EXPECT_TRUE(IsRegularFile("b"));
  EXPECT_FALSE(IsRegularFile("a"));
  // Creating an existing file empties it.
  CloseFile(OpenFile("b", kOpenCreate));
  EXPECT_EQ("", Content("b"));
  EXPECT_EQ(FileStatus::kOk, RemoveFile("b"));
  EXPECT_EQ("", Listing());
}

// A path with files under it is a directory; a read-only directory keeps

// Made directories stand empty, survive a power cut and list one level;
// their parent must exist, a file's name cannot become one, and both calls
// are counted and can fail.
TEST(FaultPlatformDisk, MadeDirectoriesAndListings) {
  faults::Reset();
  faults::PutFile("d/a", "x");
  faults::PutFile("d/deep/b", "y");
  EXPECT_TRUE(MakeDirectory("d"));  // already one through its files
  EXPECT_TRUE(MakeDirectory("d/empty"));
  EXPECT_TRUE(MakeDirectory("top"));
  EXPECT_FALSE(MakeDirectory("d/a"));
  EXPECT_FALSE(MakeDirectory("nowhere/sub"));
  EXPECT_EQ(PathKind::kDirectory, KindOfPath("d/empty"));
  EXPECT_EQ(-1, OpenFile("top", kOpenCreate));

  std::vector<std::string> names;
  EXPECT_TRUE(ListDirectory("d", &names));
  EXPECT_EQ((std::vector<std::string>{"a", "deep", "empty"}), names);
  EXPECT_TRUE(ListDirectory("top", &names));
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(ListDirectory("d/a", &names));
  EXPECT_FALSE(ListDirectory("nowhere", &names));

  const int fd = OpenFile("top/f", kOpenCreateNew);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(-1, OpenFile("top/f", kOpenCreateNew));
  EXPECT_EQ("File exists", LastErrorText());
  EXPECT_TRUE(CloseFile(fd));
  for (const faults::DescribedDisk& after :
       faults::PowerCutOutcomes(faults::Snapshot())) {
    faults::Restore(after.disk);
    EXPECT_EQ(PathKind::kDirectory, KindOfPath("d/empty")) << after.what;
  }

  const faults::CallCounts before = faults::CountCalls();
  faults::Arm({faults::kMakeDirectory, 1, Failure::kError, false, ""});
  faults::Arm({faults::kList, 1, Failure::kError, false, ""});
  EXPECT_FALSE(MakeDirectory("new"));
  EXPECT_FALSE(ListDirectory("d", &names));
  EXPECT_EQ(PathKind::kMissing, KindOfPath("new"));
  EXPECT_TRUE(MakeDirectory("new"));
  EXPECT_TRUE(ListDirectory("d", &names));
  const faults::CallCounts calls =
      faults::CallsBetween(before, faults::CountCalls());
  EXPECT_EQ(2u, calls.calls[faults::kMakeDirectory]);
  EXPECT_EQ(2u, calls.calls[faults::kList]);
  EXPECT_EQ(2u, faults::Strikes());
}

// its names as they are and lets its files' contents change.
TEST(FaultPlatformDisk, DirectoriesAndReadOnlyDirectories) {
  faults::Reset();
  faults::PutFile("d/a", "old");
  faults::PutFile("elsewhere", "x");
  EXPECT_EQ(PathKind::kDirectory, KindOfPath("d"));
  EXPECT_EQ(PathKind::kRegularFile, KindOfPath("d/a"));
  EXPECT_EQ(PathKind::kMissing, KindOfPath("d/b"));
  EXPECT_EQ(PathKind::kMissing, KindOfPath("e"));  // only a prefix of a name
  EXPECT_EQ(-1, OpenFile("d", kOpenCreate));
  EXPECT_EQ("Is a directory", LastErrorText());
  EXPECT_EQ(FileStatus::kFailed, RenameFile("elsewhere", "d"));

  faults::SetDirectoryReadOnly("d", true);
  const faults::CallCounts before = faults::CountCalls();
  EXPECT_EQ(-1, OpenFile("d/b", kOpenCreate));
  EXPECT_EQ("Permission denied", LastErrorText());
  EXPECT_EQ(FileStatus::kFailed, RemoveFile("d/a"));
  EXPECT_EQ(FileStatus::kFailed, RenameFile("d/a", "d/b"));
  EXPECT_EQ(FileStatus::kFailed, RenameFile("d/a", "out"));
  EXPECT_EQ(FileStatus::kFailed, RenameFile("elsewhere", "d/c"));
  EXPECT_EQ(FileStatus::kNotFound, RemoveFile("d/missing"));
  EXPECT_EQ(0u, faults::Strikes());
  // The calls are counted as calls all the same.
  EXPECT_EQ(1u, faults::CallsBetween(before, faults::CountCalls())
                    .calls[faults::kOpen]);
  // An existing file is truncated and written as usual.
  const int fd = Write("d/a", "new");
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(SyncFile(fd));
  EXPECT_TRUE(CloseFile(fd));
  EXPECT_EQ("d/a=new elsewhere=x", Listing());
  // Other directories, and the bare names, stay writable.
  EXPECT_EQ(FileStatus::kOk, RenameFile("elsewhere", "f/moved"));

  faults::SetDirectoryReadOnly("d", false);
  EXPECT_EQ(FileStatus::kOk, RemoveFile("d/a"));
  faults::SetDirectoryReadOnly("", true);
  EXPECT_EQ(-1, OpenFile("bare", kOpenCreate));
  faults::Reset();
  EXPECT_TRUE(CloseFile(OpenFile("bare", kOpenCreate)));
}

TEST(FaultPlatformFaults, StrikeTheNthCallOfTheirKindOnly) {
  struct Case {
    const char* what;
    Fault fault;
    const char* contentAfter;  // after four writes of "abcd" to "f"
    uint64_t strikes;
  } const cases[] = {
      {"second write fails", {faults::kWrite, 2, Failure::kError, false, ""},
       "abcdabcdabcd", 1},
      {"second write is short", {faults::kWrite, 2, Failure::kShort, false, ""},
       "abcdababcdabcd", 1},
      {"writes fail from the third on",
       {faults::kWrite, 3, Failure::kError, true, ""}, "abcdabcd", 2},
      {"only writes to another file count",
       {faults::kWrite, 1, Failure::kError, true, "g"}, "abcdabcdabcdabcd", 0},
      {"a fault of another kind", {faults::kRead, 1, Failure::kError, true, ""},
       "abcdabcdabcdabcd", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    faults::Reset();
    faults::Arm(c.fault);
    int fd = OpenFile("f", kOpenCreate);
    for (int i = 0; i < 4; ++i) WriteFile(fd, "abcd", 4);
    CloseFile(fd);
    EXPECT_EQ(c.contentAfter, Content("f"));
    EXPECT_EQ(c.strikes, faults::Strikes());
    EXPECT_EQ(4u, faults::CountCalls("f").calls[faults::kWrite]);
    EXPECT_EQ(0u, faults::CountCalls("g").calls[faults::kWrite]);
  }
}

// Each kind fails its own call, and the failure changes nothing.
TEST(FaultPlatformFaults, EachKindFailsItsOwnCallAndChangesNothing) {
  faults::Reset();
  faults::PutFile("f", "data");
  for (int kind = 0; kind < faults::kKindCount; ++kind) {
    faults::Arm({static_cast<faults::Kind>(kind), 1, Failure::kError, true, ""});
  }
  int fd = OpenFile("f", kOpenCreate);
  EXPECT_EQ(-1, fd);
  faults::DisarmAll();
  fd = OpenFile("f", kOpenCreate);
  ASSERT_EQ(4, WriteFile(fd, "data", 4));
  for (int kind = 0; kind < faults::kKindCount; ++kind) {
    faults::Arm({static_cast<faults::Kind>(kind), 1, Failure::kError, true, ""});
  }
  char buffer[4];
  EXPECT_EQ(-1, ReadFile(fd, buffer, 4));
  EXPECT_EQ(-1, ReadFileAt(fd, buffer, 4, 0));
  EXPECT_EQ(-1, WriteFile(fd, "x", 1));
  EXPECT_EQ(-1, SeekFile(fd, 1));
  EXPECT_FALSE(SetFileLength(fd, 0));
  EXPECT_FALSE(SyncFile(fd));
  EXPECT_FALSE(SyncParentDirectory("f"));
  EXPECT_EQ(FileStatus::kFailed, RenameFile("f", "g"));
  EXPECT_EQ(FileStatus::kFailed, RemoveFile("f"));
  EXPECT_FALSE(CloseFile(fd));
  EXPECT_EQ(10u, faults::Strikes());
  faults::DisarmAll();
  EXPECT_EQ("f=data", Listing());
  EXPECT_EQ(-1, ReadFile(fd, buffer, 4));  // released all the same
}

TEST(FaultPlatformFaults, RemoveMayFailAsNotFound) {
  faults::Reset();
  faults::PutFile("f", "data");
  faults::Arm({faults::kRemove, 1, Failure::kNotFound, false, ""});
  EXPECT_EQ(FileStatus::kNotFound, RemoveFile("f"));
  EXPECT_EQ("f=data", Listing());
}

TEST(FaultPlatformPowerCut, LosesOnlyWhatWasNotMadeDurable) {
  struct Case {
    const char* what;
    void (*act)();
    std::set<std::string> after;
  } const cases[] = {
      {"unsynced write over a durable file",
       [] { CloseFile(Write("f", "new!")); },
       {"f=old", "f=", "f=ne", "f=new!", std::string("f=\0\0\0\0", 6)}},
      {"synced data of an unsynced new file",
       [] {
         int fd = Write("g", "gg");
         SyncFile(fd);
         CloseFile(fd);
       },
       {"f=old", "f=old g=gg"}},
      {"unsynced rename of a durable file",
       [] { RenameFile("f", "h"); }, {"f=old", "h=old"}},
      {"rename made durable by its directory",
       [] {
         RenameFile("f", "h");
         SyncParentDirectory("h");
       },
       {"h=old"}},
      {"another directory's sync",
       [] {
         RenameFile("f", "h");
         SyncParentDirectory("dir/x");
       },
       {"f=old", "h=old"}},
      {"remove, then a new file of the same name",
       [] {
         RemoveFile("f");
         int fd = Write("f", "2");
         SyncFile(fd);
         CloseFile(fd);
       },
       {"f=old", "", "f=2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    faults::Reset();
    faults::PutFile("f", "old");
    c.act();
    EXPECT_EQ(c.after, AfterPowerCut());
  }
}

TEST(FaultPlatformSteps, RecordEveryChangeOfTheDisk) {
  faults::Reset();
  faults::RecordSteps(true);
  int fd = Write("a", "xyz");
  SyncFile(fd);
  char c;
  ReadFile(fd, &c, 1);
  CloseFile(fd);
  RenameFile("a", "b");
  SyncParentDirectory("b");
  std::vector<std::string> whats;
  for (const faults::DescribedDisk& step : faults::TakeSteps()) {
    whats.push_back(step.what);
  }
  EXPECT_EQ((std::vector<std::string>{"create a", "write 3 bytes to a",
                                      "sync a", "rename a -> b",
                                      "sync the directory of b"}),
            whats);
  EXPECT_TRUE(faults::TakeSteps().empty());
}


// The manual clock: sleeps move all three clocks at once, the timer wraps
// at 2^32, the calendar can be stepped alone, and an action runs on the
// sleeping thread at its exact moment.
TEST(FaultPlatformClock, SleepsMoveVirtualTimeAtOnce) {
  faults::UseManualClock(0xFFFFFFFFu - 9, 1767225600);
  const int64_t ns0 = MonotonicNanoseconds();
  std::vector<uint32_t> timerAtAction;
  faults::AtManualClock(1500, [&] {
    timerAtAction.push_back(TimerMilliseconds());
    faults::StepCalendar(-3600);
  });
  const auto start = std::chrono::steady_clock::now();
  SleepMilliseconds(1000);
  EXPECT_EQ(990u, TimerMilliseconds());  // wrapped 10 ms in
  EXPECT_EQ(1767225601, CalendarSeconds());
  EXPECT_TRUE(timerAtAction.empty());
  SleepMilliseconds(1000);
  EXPECT_EQ((std::vector<uint32_t>{1490}), timerAtAction);
  EXPECT_EQ(2000u, faults::ManualClockMs());
  EXPECT_EQ(2000000000, MonotonicNanoseconds() - ns0);
  EXPECT_EQ(1767225602 - 3600, CalendarSeconds());
  faults::AdvanceManualClock(500);
  EXPECT_EQ(2500u, faults::ManualClockMs());
  // Two virtual seconds and a half took no real second.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  faults::UseRealClock();
  EXPECT_EQ(0u, faults::ManualClockMs());
}

// On the manual clock a wakeable sleep moves the clock like any sleep; a
// Wake made by an action on the way stops the clock at that action's
// moment, and a sleep after it does not move the clock until Rearm.
TEST(FaultPlatformClock, WakeableSleepStopsTheClockWhereItWasWoken) {
  faults::UseManualClock(0, 1767225600);
  CWakeableSleep sleep;
  EXPECT_FALSE(sleep.Sleep(100));
  EXPECT_EQ(100u, faults::ManualClockMs());
  faults::AtManualClock(1234, [&sleep] { sleep.Wake(); });
  EXPECT_TRUE(sleep.Sleep(5000));
  EXPECT_EQ(1234u, faults::ManualClockMs());
  EXPECT_TRUE(sleep.Sleep(5000));
  EXPECT_EQ(1234u, faults::ManualClockMs());
  sleep.Rearm();
  EXPECT_FALSE(sleep.Sleep(66));
  EXPECT_EQ(1300u, faults::ManualClockMs());
  faults::UseRealClock();
}

// A Wait moves no time: it ends once another thread's sleeps have carried
// the clock to its end, or at a Wake, with the clock where they left it.
TEST(FaultPlatformClock, WaitEndsWhenOthersMoveTheClockThere) {
  faults::UseManualClock(0, 1767225600);
  CWakeableSleep wait;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    EXPECT_FALSE(wait.Wait(1000));
    done.store(true);
  });
  // Waiting alone, it moves nothing and stays.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  EXPECT_EQ(0u, faults::ManualClockMs());
  while (!done.load() && faults::ManualClockMs() < 60000) {
    SleepMilliseconds(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  waiter.join();
  EXPECT_TRUE(done.load());
  const uint64_t ended = faults::ManualClockMs();
  EXPECT_GE(ended, 1000u);
  EXPECT_LT(ended, 60000u);

  std::thread woken([&] { EXPECT_TRUE(wait.Wait(1000000)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  wait.Wake();
  woken.join();
  EXPECT_EQ(ended, faults::ManualClockMs());
  faults::UseRealClock();
}

// The moments threads on the stepped clock saw, each with its thread's
// number, in the order they were seen.
class SteppedLog {
 public:
  void Note(int thread) {
    std::lock_guard<std::mutex> guard(lock_);
    seen_.emplace_back(thread, faults::ManualClockMs());
  }
  std::vector<std::pair<int, uint64_t> > Seen() {
    std::lock_guard<std::mutex> guard(lock_);
    return seen_;
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<int, uint64_t> > seen_;
};

// A thread started after a Rearm of `sleep`, as a player's is, that sleeps
// `count` times `stepMs` in it, noting each moment, and then rests
// `restMs` and notes the end.
std::thread StartSleeper(SteppedLog& log, int number, CWakeableSleep& sleep,
                         uint32_t stepMs, int count, uint32_t restMs = 0) {
  sleep.Rearm();
  return std::thread([&log, number, &sleep, stepMs, count, restMs] {
    UseFineTimerForThisThread();
    for (int i = 0; i < count; ++i) {
      if (sleep.Sleep(stepMs)) break;
      log.Note(number);
    }
    if (restMs != 0) SleepMilliseconds(restMs);
    log.Note(-number);
  });
}

// On the stepped clock the threads' moments are the script's whatever the
// scheduling: a thread counts as running from the Rearm before its start,
// sleeps ending together resume the later thread first, and the test's
// thread comes last at its moment.
TEST(FaultPlatformClock, SteppedClockResumesEachSleepAtItsMomentInTurn) {
  if (!faults::SteppedClockWorksHere()) GTEST_SKIP() << "not on this system";
  faults::UseSteppedClock(0, 1767225600);
  SteppedLog log;
  CWakeableSleep a, b;
  std::thread first = StartSleeper(log, 1, a, 30, 3);
  std::thread second = StartSleeper(log, 2, b, 20, 3);
  SleepMilliseconds(90);
  log.Note(0);
  // Both have ended by now: the joins wait for nothing.
  SleepMilliseconds(10);
  first.join();
  second.join();
  faults::UseRealClock();
  const std::vector<std::pair<int, uint64_t> > expected = {
      {2, 20}, {1, 30}, {2, 40}, {2, 60}, {-2, 60}, {1, 60}, {1, 90}, {-1, 90},
      {0, 90}};
  EXPECT_EQ(expected, log.Seen());
}

// A thread that wakes another's sleep once runs on; waking it again and
// joining it lets the woken thread rest on the clock while a third one
// keeps its moments, and the join returns at the end of that rest.
TEST(FaultPlatformClock, SteppedClockLetsAThreadWokenTwiceBeJoined) {
  if (!faults::SteppedClockWorksHere()) GTEST_SKIP() << "not on this system";
  faults::UseSteppedClock(0, 1767225600);
  SteppedLog log;
  CWakeableSleep stopped, ticking;
  std::thread resting = StartSleeper(log, 1, stopped, 10000, 1, 1000);
  std::thread ticker = StartSleeper(log, 2, ticking, 100, 15);
  SleepMilliseconds(250);
  stopped.Wake();
  EXPECT_EQ(250u, faults::ManualClockMs());
  stopped.Wake();
  resting.join();
  EXPECT_EQ(1250u, faults::ManualClockMs());
  SleepMilliseconds(350);
  ticker.join();
  faults::UseRealClock();
  std::vector<std::pair<int, uint64_t> > want;
  for (uint64_t ms = 100; ms <= 1200; ms += 100) want.emplace_back(2, ms);
  want.emplace_back(-1, 1250);
  for (uint64_t ms = 1300; ms <= 1500; ms += 100) want.emplace_back(2, ms);
  want.emplace_back(-2, 1500);
  EXPECT_EQ(want, log.Seen());
}

}  // namespace
}  // namespace norv
