// The playback thread: each pass indexes the recording's records by time,
// replays them paced against the millisecond clock and fans every record
// out to the subscriptions of its stream; between passes it rests, unless
// the recording loops without a seam.
#include <algorithm>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <boost/thread/lock_guard.hpp>

#include "link/host_request.h"
#include "platform/platform.h"
#include "playback/ps_thread.h"
#include "playback/time_index.h"

namespace norv {

namespace {

constexpr uint32_t kSleepSliceMs = 10;
constexpr uint32_t kRestMs = 1000;

}  // namespace

void CPSThread::RunPlayback() {
  running.store(true);
  platform::UseFineTimerForThisThread();
  bool endedByItself = false;
  TimeIndex timeIndex;
  playClock.Start();
  seamPending = false;
  conditionsRunning = false;
  randomState = std::hash<std::string>()(address.path) | 1;
  for (bool& lost : lostUntilKeyFrame) lost = false;

  while (!stopRequested.load()) {
    bool ranToEnd = false;
    try {
      ReloadChangedConditions();
      if (!PlayOnePass(timeIndex)) {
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
    timeIndex.Clear();
    EndPass(ranToEnd);
  }

  try {
    CloseRecording();
  } catch (...) {
    // The reader is closed first; only reports to the host can be lost.
    reader.CloseFile();
  }
  // The next Start counts its conditions from its own first frame.
  std::vector<size_t> ended;
  conditions.Set(conditions.conditions, &ended);
  conditionsRunning = false;
  platform::ReleaseFineTimerForThisThread();
  // A thread that ended on its own clears the request it made, so the run
  // loop's next open and Start play the recording again.
  if (endedByItself) stopRequested.store(false);
  running.store(false);
}

void CPSThread::ReportPlaybackFailure(const char* what) {
  try {
    LogMessage(kModuleId, StoredHostCallback(), kLogLevel,
               "Playback of %s failed (%s).", address.path.c_str(), what);
  } catch (...) {
    // The host's callback itself threw: there is no one left to tell.
  }
}

bool CPSThread::PlayOnePass(TimeIndex& timeIndex) {
  // Index phase: descriptors only.
  const bool readError =
      BuildTimeIndex(reader, stopRequested, timeIndex) != kPSOk;
  for (uint32_t i = 0; i < timeIndex.duplicates; ++i) {
    platform::WriteStandardOutputLine("DUPLICATE!!!!");
  }
  if (readError) return false;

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
    uint64_t late = target;
    if (HeldBack(record, &late, target)) continue;
    if (late != target && !WaitUntil(late)) return true;
    DeliverToSubscribers(record, timing.StampOf(s, ms));
  }

  // A pass that ran to its end checks that the recording is still the file
  // that was opened; a deleted, truncated or replaced recording is closed
  // and opened afresh like one that failed to read.
  return stopRequested.load() || DataFileLength(address.path) == openedLength;
}

void CPSThread::AnchorPass(uint32_t s, uint32_t ms) {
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
}

void CPSThread::EndPass(bool ranToEnd) {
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

uint64_t CPSThread::NextConditionChange() const {
  if (!conditionsRunning) return kForever;
  const uint64_t next = conditions.NextChange(conditionsAt - conditionsOrigin);
  return next == kForever ? kForever : conditionsOrigin + next;
}

void CPSThread::Rest(uint32_t ms) {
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

bool CPSThread::WaitUntil(uint64_t target) {
  for (;;) {
    const uint64_t now = playClock.Now();
    const uint64_t next = NextConditionChange();
    const bool change = next <= target;
    const uint64_t until = change ? next : target;
    if (until > now) {
      uint64_t wait = until - now;
      while (wait != 0 && !stopRequested.load()) {
        const uint32_t slice =
            static_cast<uint32_t>(std::min<uint64_t>(wait, kSleepSliceMs));
        platform::SleepMilliseconds(slice);
        wait -= slice;
      }
    }
    if (stopRequested.load()) return false;
    if (!change) return true;
    ApplyConditionsAt(until);
  }
}

void CPSThread::DeliverToSubscribers(const PSRecordDescriptor& record,
                                     Stamp stamp) {
  const StreamKind kind = KindOfStreamIndex(record.stream);
  const int32_t streamId = record.streamNumber;
  for (const StreamInfo& stream : StreamsOf(kind)) {
    if (stream.streamId != streamId) continue;
    boost::lock_guard<boost::mutex> guard(lock);
    for (ChannelSubscription& subscription : SubscriptionsOf(kind)) {
      if (subscription.streamId == streamId && subscription.enabled) {
        DeliverRecord(kind, stream, subscription, record, stamp);
      }
    }
    // The first stream with the number is the one.
    return;
  }
}

}  // namespace norv
