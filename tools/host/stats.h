// Frame statistics of the test host: per-channel counters that the plug-in's
// playback threads update from inside the host callback, the distributions
// of lateness and of the intervals between frames, and the rate window that
// turns periodic samples of the counters into frames per second and kbit/s.
//
// Threading: FrameStatistics::Channel may be called from any thread; the
// returned counters stay valid for the object's life and are guarded by
// their own lock, which the caller holds while it touches them.  RateWindow
// is used by one thread (the reporter).
#ifndef QUORVANE_TOOLS_HOST_STATS_H_
#define QUORVANE_TOOLS_HOST_STATS_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "dump.h"
#include "histogram.h"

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
  // Receipt times on the host's steady clock, in microseconds since the
  // start of the run; -1 before the first frame.
  int64_t firstArrivalUs = -1;
  int64_t lastArrivalUs = -1;
  uint64_t firstBytes = 0;         // payload of the first frame
  int64_t longestIntervalUs = 0;   // longest time between two arrivals
  int64_t maxLatenessMs = 0;
  // The largest lateness since the last periodic sample took it; -1 when no
  // frame arrived since.
  int64_t periodMaxLatenessMs = -1;
};

// One gap: when it began (the arrival of the frame before it, in
// microseconds since the start of the run) and how long it lasted.
struct Gap {
  int64_t atUs = 0;
  int64_t ms = 0;
};

// At most this many gaps of a channel are listed, its first; the count goes
// on.  A channel holds at most kGapCandidates possible gaps meanwhile, in
// room taken at its first one, so that gaps all day long (conditions that
// take a camera offline every few seconds) hold no more memory at the end
// than early on.
constexpr size_t kMaxListedGaps = 100;
constexpr size_t kGapCandidates = 2 * kMaxListedGaps;

// What a channel's distributions say: its nominal frame interval and the
// gaps and lateness measured against it.
struct FrameDistribution {
  FrameSnapshot state;
  // The median step between consecutive time stamps, in milliseconds;
  // 0 when fewer than two frames with rising stamps arrived.
  int64_t frameIntervalMs = 0;
  // Arrival intervals longer than three frame intervals, and the longest
  // arrival interval when there is any such gap (else 0).
  uint64_t gaps = 0;
  double longestGapMs = 0;
  std::vector<Gap> gapList;  // the first kMaxListedGaps, in arrival order
  int64_t lateP50Ms = 0;
  int64_t lateP99Ms = 0;
};

struct ChannelCounters {
  std::mutex lock;  // guards everything below
  FrameSnapshot state;
  ChannelDump dump;
  MillisecondHistogram lateness;      // every frame's latenessMs
  MillisecondHistogram stampSteps;    // rising steps between time stamps
  MillisecondHistogram arrivalSteps;  // intervals between arrivals
  // Arrival intervals that may be gaps: longer than three times half the
  // frame interval as it was estimated then (every interval until there is
  // an estimate), at most kGapCandidates.  Distribution keeps those longer
  // than three final frame intervals.  Full once it holds kMaxListedGaps
  // that are gaps by the estimate; later ones are not kept.
  std::vector<Gap> gapCandidates;
  bool gapListFull = false;
  int64_t intervalEstimateMs = 0;

  // Counts one frame received at calendar time nowMs, arrivalUs after the
  // start of the run on the steady clock (non-decreasing).
  void Count(uint32_t format, uint64_t length, uint32_t seconds,
             int milliseconds, int64_t nowMs, int64_t arrivalUs);

  FrameDistribution Distribution() const;

 private:
  void NoteGapCandidate(int64_t intervalUs);
};

class FrameStatistics {
 public:
  // The counters of channel id, created at its first sight.  Never null.
  ChannelCounters* Channel(uint32_t id, uint32_t type);

  // A copy of every channel's counters, in first-sight order.  With
  // takePeriod, each channel's period maximum is reset after the copy.
  std::vector<FrameSnapshot> Snapshot(bool takePeriod = false);

  // Every channel's distribution, in first-sight order.
  std::vector<FrameDistribution> Distributions();

  // Keeps the earliest arrival time passed here, for FirstArrivalUs.
  void NoteArrival(int64_t arrivalUs);
  // The arrival time of the first frame of any channel; -1 before it.
  int64_t FirstArrivalUs() const { return firstArrivalUs_.load(); }

  // Closes every dump file.
  void CloseDumps();

 private:
  std::mutex lock_;  // guards the two containers, not the counters
  std::unordered_map<uint32_t, std::unique_ptr<ChannelCounters>> channels_;
  std::vector<ChannelCounters*> order_;
  std::atomic<int64_t> firstArrivalUs_{-1};

  // Calls f on every channel's counters in first-sight order, each under
  // its lock.
  template <typename F>
  void ForEachChannel(F f);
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

#endif  // QUORVANE_TOOLS_HOST_STATS_H_
