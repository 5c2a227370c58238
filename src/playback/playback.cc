#include <algorithm>
#include <cstdio>

#include <boost/thread/lock_guard.hpp>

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
    // Index phase: descriptors only.
    uint32_t duplicates = 0;
    if (BuildTimeIndex(reader, stopRequested, timeIndex, &duplicates) !=
        kPSOk) {
      endedByItself = true;
      stopRequested.store(true);
    }
    for (uint32_t i = 0; i < duplicates; ++i) {
      std::fputs("DUPLICATE!!!!\n", stdout);
      std::fflush(stdout);
    }

    // Play phase, paced against the millisecond clock of the first record.
    bool anchored = false;
    uint32_t anchor = 0;
    uint32_t s0 = 0;
    uint32_t ms0 = 0;
    const uint32_t passStart =
        static_cast<uint32_t>(platform::CalendarSeconds());
    for (const TimeIndexEntry& entry : timeIndex) {
      if (stopRequested.load()) break;
      PSRecordDescriptor record = PSRecordDescriptor();
      record.stream = kPSSelectOverall;
      record.index = entry.record;
      record.buffer = recordBuffer;
      record.size = kRecordBufferSize;
      if (reader.ReadRecord(record) != kPSOk) {
        endedByItself = true;
        stopRequested.store(true);
        break;
      }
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
      if (stopRequested.load()) break;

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
              DeliverRecord(video, stream, subscription, record,
                            deliveryTime);
            }
          }
        }
        // Streams sharing a stream number feed the same subscriptions; the
        // record goes out once, with the first such stream's properties.
        break;
      }
    }

    // A pass that ran to its end checks that the recording is still the
    // file that was opened; a deleted, truncated or replaced recording is
    // closed and opened afresh like one that failed to read.
    if (!stopRequested.load() && DataFileLength(address.path) != openedLength) {
      endedByItself = true;
      stopRequested.store(true);
    }
    TimeIndex().swap(timeIndex);
    platform::SleepMilliseconds(kRestMs);
  }

  CloseRecording();
  platform::ReleaseFineTimerForThisThread();
  // A thread that ended on its own clears the request it made, so the run
  // loop's next open and Start play the recording again.
  if (endedByItself) stopRequested.store(false);
  running.store(false);
}

}  // namespace norv
