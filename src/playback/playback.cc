// The playback thread: each pass indexes the recording's records by time,
// replays them paced against the millisecond clock and fans every record
// out to the subscriptions of its stream; between passes it rests.
#include <algorithm>
#include <exception>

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

  while (!stopRequested.load()) {
    try {
      if (!PlayOnePass(timeIndex)) endedByItself = true;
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
    platform::SleepMilliseconds(kRestMs);
  }

  try {
    CloseRecording();
  } catch (...) {
    // The reader is closed first; only reports to the host can be lost.
    reader.CloseFile();
  }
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

  // Play phase, paced against the millisecond clock of the first record.
  bool anchored = false;
  uint32_t anchor = 0;
  uint32_t s0 = 0;
  uint32_t ms0 = 0;
  const uint32_t passStart =
      static_cast<uint32_t>(platform::CalendarSeconds());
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
      anchor = platform::TimerMilliseconds();
      s0 = s;
      ms0 = ms;
    }
    if (!WaitUntil(anchor, (s - s0) * 1000u - ms0 + ms)) return true;
    DeliverToSubscribers(record, passStart - s0 + s);
  }

  // A pass that ran to its end checks that the recording is still the file
  // that was opened; a deleted, truncated or replaced recording is closed
  // and opened afresh like one that failed to read.
  return stopRequested.load() || DataFileLength(address.path) == openedLength;
}

bool CPSThread::WaitUntil(uint32_t anchor, uint32_t target) {
  const uint32_t elapsed = platform::TimerMilliseconds() - anchor;
  if (target > elapsed) {
    uint32_t wait = target - elapsed;
    while (wait != 0 && !stopRequested.load()) {
      uint32_t slice = std::min(wait, kSleepSliceMs);
      platform::SleepMilliseconds(slice);
      wait -= slice;
    }
  }
  return !stopRequested.load();
}

void CPSThread::DeliverToSubscribers(const PSRecordDescriptor& record,
                                     uint32_t deliveryTime) {
  const StreamKind kind = KindOfStreamIndex(record.stream);
  const int32_t streamId = record.streamNumber;
  for (const StreamInfo& stream : StreamsOf(kind)) {
    if (stream.streamId != streamId) continue;
    boost::lock_guard<boost::mutex> guard(lock);
    for (ChannelSubscription& subscription : SubscriptionsOf(kind)) {
      if (subscription.streamId == streamId && subscription.enabled) {
        DeliverRecord(kind, stream, subscription, record, deliveryTime);
      }
    }
    // The first stream with the number is the one.
    return;
  }
}

}  // namespace norv
