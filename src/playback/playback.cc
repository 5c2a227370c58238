#include <algorithm>
#include <cstdio>
#include <exception>

#include <boost/thread/lock_guard.hpp>

#include "host/host_request.h"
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
    TimeIndex().swap(timeIndex);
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
  uint32_t duplicates = 0;
  bool readError =
      BuildTimeIndex(reader, stopRequested, timeIndex, &duplicates) != kPSOk;
  for (uint32_t i = 0; i < duplicates; ++i) {
    std::fputs("DUPLICATE!!!!\n", stdout);
    std::fflush(stdout);
  }
  if (readError) return false;

  // Play phase, paced against the millisecond clock of the first record.
  bool anchored = false;
  uint32_t anchor = 0;
  uint32_t s0 = 0;
  uint32_t ms0 = 0;
  const uint32_t passStart =
      static_cast<uint32_t>(platform::CalendarSeconds());
  for (const TimeIndexEntry& entry : timeIndex) {
    if (stopRequested.load()) return true;
    PSRecordDescriptor record = PSRecordDescriptor();
    record.stream = kPSSelectOverall;
    record.index = entry.record;
    record.buffer = recordBuffer;
    record.size = kRecordBufferSize;
    if (reader.ReadRecord(record) != kPSOk) return false;
    const uint32_t s = static_cast<uint32_t>(entry.seconds);
    const uint32_t ms = static_cast<uint32_t>(record.millisecond);
    if (!anchored) {
      anchored = true;
      anchor = platform::TimerMilliseconds();
      s0 = s;
      ms0 = ms;
    }
    const uint32_t target = (s - s0) * 1000u - ms0 + ms;
    const uint32_t elapsed = platform::TimerMilliseconds() - anchor;
    if (target > elapsed) {
      uint32_t wait = target - elapsed;
      while (wait != 0 && !stopRequested.load()) {
        uint32_t slice = std::min(wait, kSleepSliceMs);
        platform::SleepMilliseconds(slice);
        wait -= slice;
      }
    }
    if (stopRequested.load()) return true;

    const uint32_t deliveryTime = passStart - s0 + s;
    const bool video = record.stream < kPSVideoStreamCount;
    const StreamList& streams = video ? videoStreamList : audioStreamList;
    SubscriptionList& subscriptions =
        video ? videoSubscriptions : audioSubscriptions;
    const int32_t streamId = record.streamNumber;
    for (const StreamInfo& stream : streams) {
      if (stream.streamId != streamId) continue;
      {
        boost::lock_guard<boost::mutex> guard(lock);
        for (ChannelSubscription& subscription : subscriptions) {
          if (subscription.streamId == streamId && subscription.enabled) {
            DeliverRecord(video, stream, subscription, record, deliveryTime);
          }
        }
      }
      // Streams sharing a stream number feed the same subscriptions; the
      // record goes out once, with the first such stream's properties.
      break;
    }
  }

  // A pass that ran to its end checks that the recording is still the file
  // that was opened; a deleted, truncated or replaced recording is closed
  // and opened afresh like one that failed to read.
  return stopRequested.load() || DataFileLength(address.path) == openedLength;
}

}  // namespace norv
