// Frame statistics of the test host: per-channel counters that the plug-in's
// playback threads update from inside the host callback, and the rate
// window that turns periodic samples of them into frames per second and
// kbit/s.
//
// Threading: FrameStatistics::Channel may be called from any thread; the
// returned counters stay valid for the object's life and are guarded by
// their own lock, which the caller holds while it touches them.  RateWindow
// is used by one thread (the reporter).
#ifndef NORV_TOOLS_HOST_STATS_H_
#define NORV_TOOLS_HOST_STATS_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "dump.h"

namespace norv {

// Calendar time now, in milliseconds since 1970.
int64_t CalendarMilliseconds();

// What the counters of one channel say at one moment.
struct FrameSnapshot {
  uint32_t id = 0;
  uint32_t type = 0;    // request type of its frames (1 video, 2 audio)
  uint32_t format = 0;  // format word of the latest frame
  uint64_t frames = 0;
  uint64_t bytes = 0;
  uint32_t lastSeconds = 0;
  int lastMilliseconds = 0;
  // Receipt time minus frame time of the latest frame.  The plug-in stamps
  // a pass's frames from the whole calendar second at which the pass began,
  // so this offset holds a steady part below one second.
  int64_t offsetMs = 0;
  // How much later than the pass's earliest-arriving frame the latest one
  // came: its offset minus the smallest offset seen since the pass began.
  int64_t latenessMs = 0;
  int64_t baseOffsetMs = 0;
  bool haveBase = false;
};

struct ChannelCounters {
  std::mutex lock;  // guards everything below
  FrameSnapshot state;
  ChannelDump dump;

  // Counts one frame received at calendar time nowMs.
  void Count(uint32_t format, uint64_t length, uint32_t seconds,
             int milliseconds, int64_t nowMs);
};

class FrameStatistics {
 public:
  // The counters of channel id, created at its first sight.  Never null.
  ChannelCounters* Channel(uint32_t id, uint32_t type);

  // A copy of every channel's counters, in first-sight order.
  std::vector<FrameSnapshot> Snapshot();

  // Closes every dump file.
  void CloseDumps();

 private:
  std::mutex lock_;  // guards the two containers, not the counters
  std::unordered_map<uint32_t, std::unique_ptr<ChannelCounters>> channels_;
  std::vector<ChannelCounters*> order_;
};

// Rates over the samples of the last spanMs milliseconds.
class RateWindow {
 public:
  explicit RateWindow(int64_t spanMs = 3000) : spanMs_(spanMs) {}

  // Adds a sample of the cumulative counters at timeMs (non-decreasing).
  void Add(int64_t timeMs, uint64_t frames, uint64_t bytes);

  double FramesPerSecond() const;
  double KilobitsPerSecond() const;

 private:
  struct Sample {
    int64_t timeMs;
    uint64_t frames;
    uint64_t bytes;
  };
  double PerSecond(uint64_t Sample::*field) const;

  int64_t spanMs_;
  std::deque<Sample> samples_;
};

}  // namespace norv

#endif  // NORV_TOOLS_HOST_STATS_H_
