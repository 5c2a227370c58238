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

CPlaybackPass::CPlaybackPass(COutlet& playerOutlet,
                             std::atomic<bool>& playerStopFlag,
                             platform::CWakeableSleep& playerWakeup)
    : outlet(playerOutlet),
      stopRequested(playerStopFlag),
      wakeup(playerWakeup) {}

void CPlaybackPass::Prepare(const std::string& recordingPath,
                            int64_t recordingLength, bool recordingSeamless) {
  path = recordingPath;
  openedLength = recordingLength;
  seamless = recordingSeamless;
  LoadConditions();
}

bool CPlaybackPass::Play(CPSFile& reader) {
  platform::UseFineTimerForThisThread();
  bool endedByItself = false;
  TimeIndex timeIndex;
  playClock.Start();
  seamPending = false;
  conditionsRunning = false;
  randomState = std::hash<std::string>()(path) | 1;
  try {
    RecordStart(reader);
  } catch (...) {
    // Out of memory: only lines of the record are lost.
  }

  while (!stopRequested.load()) {
    bool ranToEnd = false;
    try {
      ReloadChangedConditions();
      if (!PlayOnePass(reader, timeIndex)) {
        endedByItself = true;
      } else {
        ranToEnd = !stopRequested.load();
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
    if (endedByItself) stopRequested.store(true);
    try {
      RecordPassEnds(endedByItself ? HoldCause::kReadFailure
                     : ranToEnd    ? HoldCause::kNone
                                   : HoldCause::kStop);
    } catch (...) {
      // Out of memory: only lines of the record are lost.
    }
    timeIndex.Clear();
    EndPass(ranToEnd);
  }
  try {
    // What a playback that never began a pass has to say (its start).
    FlushRecordAt(kForever);
  } catch (...) {
  }
  EndConditions();
  platform::ReleaseFineTimerForThisThread();
  return endedByItself;
}

void CPlaybackPass::ReportPlaybackFailure(const char* what) {
  try {
    LogMessage(kModuleId, StoredHostCallback(), kLogLevel,
               "Playback of %s failed (%s).", path.c_str(), what);
  } catch (...) {
    // The host's callback itself threw: there is no one left to tell.
  }
}

bool CPlaybackPass::PlayOnePass(CPSFile& reader, TimeIndex& timeIndex) {
  // Index phase: descriptors only.
  const bool readError =
      BuildTimeIndex(reader, stopRequested, timeIndex) != kPSOk;
  for (uint32_t i = 0; i < timeIndex.duplicates; ++i) {
    platform::WriteStandardOutputLine("DUPLICATE!!!!");
  }
  if (readError) return false;
  NoteVideoStreams(reader);

  // Play phase, paced against the play clock from the first record.
  bool anchored = false;
  seam.Reset();
  for (;;) {
    if (stopRequested.load()) return true;
    PSRecordDescriptor record;
    int64_t seconds = 0;
    const int rc = timeIndex.ReadNext(reader, recordBuffer, kRecordBufferSize,
                                      &record, &seconds);
    if (rc == kTimeIndexEnd) break;
    if (rc != kPSOk) return false;
    const uint32_t s = static_cast<uint32_t>(seconds);
    const uint32_t ms = static_cast<uint32_t>(record.millisecond);
    if (!anchored) {
      anchored = true;
      AnchorPass(s, ms);
    }
    seam.Note(record.stream, s, ms);
    const uint64_t target = timing.TargetOf(s, ms);
    if (!WaitUntil(target)) return true;
    FlushRecordAt(target);
    const uint32_t picture = timeIndex.picture;
    uint64_t late = target;
    const HoldCause cause = HeldBack(record, &late, target);
    if (cause != HoldCause::kNone) {
      outlet.RecordWithheld(record, picture, cause);
      continue;
    }
    if (late != target && !WaitUntil(late)) return true;
    outlet.DeliverToSubscribers(record, recordBuffer, timing.StampOf(s, ms),
                                picture);
  }

  // A pass that ran to its end checks that the recording is still the file
  // that was opened; a deleted, truncated or replaced recording is closed
  // and opened afresh like one that failed to read.
  return stopRequested.load() || DataFileLength(path) == openedLength;
}

void CPlaybackPass::AnchorPass(uint32_t s, uint32_t ms) {
  if (seamPending) {
    seamPending = false;
    timing.AnchorAt(seamAnchor, s, ms, seamStamp);
  } else {
    // Stamps continue from the calendar time at which the pass plays.
    Stamp first;
    first.seconds = static_cast<uint32_t>(platform::CalendarSeconds());
    first.milliseconds = ms;
    timing.AnchorAt(playClock.Now(), s, ms, first);
  }
  if (!conditionsRunning) StartConditions(timing.anchor);
  RecordPassBegins();
}

void CPlaybackPass::EndPass(bool ranToEnd) {
  if (seamless && ranToEnd && !seam.Empty()) {
    // The next pass begins one frame interval after this pass's last
    // video record, on the play clock and in its stamps alike.
    const uint32_t interval = seam.MedianIntervalMs();
    const uint32_t s = seam.lastSeconds();
    const uint32_t ms = seam.lastMilliseconds();
    seamPending = true;
    seamAnchor = timing.TargetOf(s, ms) + interval;
    seamStamp = Later(timing.StampOf(s, ms), interval);
    return;
  }
  seamPending = false;
  Rest(kRestMs);
}

void CPlaybackPass::Rest(uint32_t ms) {
  if (NextConditionChange() == kForever) {
    platform::SleepMilliseconds(ms);
    return;
  }
  const uint64_t end = playClock.Now() + ms;
  for (;;) {
    const uint64_t now = playClock.Now();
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
    const uint64_t now = playClock.Now();
    const uint64_t next = NextConditionChange();
    const bool change = next <= target;
    const uint64_t until = change ? next : target;
    // One sleep for the whole wait (a wait longer than the longest sleep
    // takes several); a stop wakes it at once.  The clock is not read
    // again after it: a wait sleeps exactly its length.
    uint64_t wait = until > now ? until - now : 0;
    while (wait != 0 && !stopRequested.load()) {
      const uint32_t sleep =
          static_cast<uint32_t>(std::min<uint64_t>(wait, kLongestSleepMs));
      if (wakeup.Sleep(sleep)) break;
      wait -= sleep;
    }
    if (stopRequested.load()) return false;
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
