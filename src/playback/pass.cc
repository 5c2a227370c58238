// The playback thread's passes: each indexes the recording's records by
// time, replays them paced against the millisecond clock and hands every
// record to the outlet; between passes it rests, unless the recording
// loops without a seam.
#include "playback/pass.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <string>

#include "link/host_request.h"
#include "platform/platform.h"

namespace norv {

CPlaybackPass::CPlaybackPass(COutlet& outlet, std::atomic<bool>& stopRequested,
                             platform::CWakeableSleep& wakeup)
    : outlet_(outlet), stopRequested_(stopRequested), wakeup_(wakeup) {}

void CPlaybackPass::Prepare(const std::string& path, int64_t openedLength,
                            bool seamless) {
  path_ = path;
  openedLength_ = openedLength;
  seamless_ = seamless;
  LoadConditions();
}

bool CPlaybackPass::Play(CPSFile& reader) {
  platform::UseFineTimerForThisThread();
  bool endedByItself = false;
  TimeIndex timeIndex;
  playClock_.Start();
  seamPending_ = false;
  conditionsRunning_ = false;
  randomState_ = std::hash<std::string>()(path_) | 1;
  for (bool& lost : lostUntilKeyFrame_) lost = false;

  while (!stopRequested_.load()) {
    bool ranToEnd = false;
    try {
      ReloadChangedConditions();
      if (!PlayOnePass(reader, timeIndex)) {
        endedByItself = true;
      } else {
        ranToEnd = !stopRequested_.load();
      }
    } catch (const std::exception& e) {
      // Nothing may leave the thread: an exception (in practice memory
      // running out) ends playback like a read error, and the run loop
      // opens the recording afresh later.
      endedByItself = true;
      ReportPlaybackFailure(e.what());
    } catch (...) {
      endedByItself = true;
      ReportPlaybackFailure("unknown error");
    }
    if (endedByItself) stopRequested_.store(true);
    timeIndex.Clear();
    EndPass(ranToEnd);
  }
  EndConditions();
  platform::ReleaseFineTimerForThisThread();
  return endedByItself;
}

void CPlaybackPass::ReportPlaybackFailure(const char* what) {
  try {
    LogMessage(kModuleId, StoredHostCallback(), kLogLevel,
               "Playback of %s failed (%s).", path_.c_str(), what);
  } catch (...) {
    // The host's callback itself threw: there is no one left to tell.
  }
}

bool CPlaybackPass::PlayOnePass(CPSFile& reader, TimeIndex& timeIndex) {
  // Index phase: descriptors only.
  const bool readError =
      BuildTimeIndex(reader, stopRequested_, timeIndex) != kPSOk;
  for (uint32_t i = 0; i < timeIndex.duplicates; ++i) {
    platform::WriteStandardOutputLine("DUPLICATE!!!!");
  }
  if (readError) return false;

  // Play phase, paced against the play clock from the first record.
  bool anchored = false;
  seam_.Reset();
  for (;;) {
    if (stopRequested_.load()) return true;
    PSRecordDescriptor record;
    int64_t seconds = 0;
    const int rc = timeIndex.ReadNext(reader, recordBuffer_, kRecordBufferSize,
                                      &record, &seconds);
    if (rc == kTimeIndexEnd) break;
    if (rc != kPSOk) return false;
    const uint32_t s = static_cast<uint32_t>(seconds);
    const uint32_t ms = static_cast<uint32_t>(record.millisecond);
    if (!anchored) {
      anchored = true;
      AnchorPass(s, ms);
    }
    seam_.Note(record.stream, s, ms);
    const uint64_t target = timing_.TargetOf(s, ms);
    if (!WaitUntil(target)) return true;
    uint64_t late = target;
    if (HeldBack(record, &late, target)) continue;
    if (late != target && !WaitUntil(late)) return true;
    outlet_.DeliverToSubscribers(record, recordBuffer_,
                                 timing_.StampOf(s, ms));
  }

  // A pass that ran to its end checks that the recording is still the file
  // that was opened; a deleted, truncated or replaced recording is closed
  // and opened afresh like one that failed to read.
  return stopRequested_.load() || DataFileLength(path_) == openedLength_;
}

void CPlaybackPass::AnchorPass(uint32_t s, uint32_t ms) {
  if (seamPending_) {
    seamPending_ = false;
    timing_.AnchorAt(seamAnchor_, s, ms, seamStamp_);
  } else {
    // Stamps continue from the calendar time at which the pass plays.
    Stamp first;
    first.seconds = static_cast<uint32_t>(platform::CalendarSeconds());
    first.milliseconds = ms;
    timing_.AnchorAt(playClock_.Now(), s, ms, first);
  }
  if (!conditionsRunning_) StartConditions(timing_.anchor);
}

void CPlaybackPass::EndPass(bool ranToEnd) {
  if (seamless_ && ranToEnd && !seam_.Empty()) {
    // The next pass begins one frame interval after this pass's last
    // video record, on the play clock and in its stamps alike.
    const uint32_t interval = seam_.MedianIntervalMs();
    const uint32_t s = seam_.lastSeconds();
    const uint32_t ms = seam_.lastMilliseconds();
    seamPending_ = true;
    seamAnchor_ = timing_.TargetOf(s, ms) + interval;
    seamStamp_ = Later(timing_.StampOf(s, ms), interval);
    return;
  }
  seamPending_ = false;
  Rest(kRestMs);
}

void CPlaybackPass::Rest(uint32_t ms) {
  if (NextConditionChange() == kForever) {
    platform::SleepMilliseconds(ms);
    return;
  }
  const uint64_t end = playClock_.Now() + ms;
  for (;;) {
    const uint64_t now = playClock_.Now();
    const uint64_t change = NextConditionChange();
    const uint64_t until = std::min(change, end);
    if (until > now) {
      platform::SleepMilliseconds(static_cast<uint32_t>(until - now));
    }
    if (until != change) return;
    ApplyConditionsAt(change);
  }
}

bool CPlaybackPass::WaitUntil(uint64_t target) {
  for (;;) {
    const uint64_t now = playClock_.Now();
    const uint64_t next = NextConditionChange();
    const bool change = next <= target;
    const uint64_t until = change ? next : target;
    // One sleep for the whole wait (a wait longer than the longest sleep
    // takes several); a stop wakes it at once.  The clock is not read
    // again after it: a wait sleeps exactly its length.
    uint64_t wait = until > now ? until - now : 0;
    while (wait != 0 && !stopRequested_.load()) {
      const uint32_t sleep =
          static_cast<uint32_t>(std::min<uint64_t>(wait, kLongestSleepMs));
      if (wakeup_.Sleep(sleep)) break;
      wait -= sleep;
    }
    if (stopRequested_.load()) return false;
    if (!change) return true;
    ApplyConditionsAt(until);
  }
}

int64_t DataFileLength(const std::string& path) {
  if (!platform::IsRegularFile(path)) return -1;
  int fd = platform::OpenFile(path, platform::kOpenRead);
  if (fd < 0) return -1;
  int64_t length = platform::FileLength(fd);
  platform::CloseFile(fd);
  return length;
}

}  // namespace norv
