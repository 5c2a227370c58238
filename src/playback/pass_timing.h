// The time of a playback pass: the play clock that paces it, where each of
// its records falls on that clock, the time stamp each record is delivered
// with, and, for a recording that loops without a seam, how the next pass
// follows on from this one.
//
// Threading: plain data, used by the playback thread alone.
#ifndef QUORVANE_PLAYBACK_PASS_TIMING_H_
#define QUORVANE_PLAYBACK_PASS_TIMING_H_

#include <cstdint>
#include <map>

namespace norv {

// The millisecond timer counted on in 64 bits, so that its wrap after
// 2^32 ms is no moment of its own.  Now must be called at least once every
// 49 days, which a playing player always does.
class CPlayClock {
 public:
  void Start();
  uint64_t Now();

  // The fields, the clock's own: code outside it uses Start and Now.  The
  // milliseconds counted since Start, and the timer's value when last read.
  uint64_t ms = 0;
  uint32_t last = 0;
};

// A delivery time stamp: calendar seconds (32 bits) and milliseconds.
struct Stamp {
  uint32_t seconds = 0;
  uint32_t milliseconds = 0;
};

// One pass's mapping from record times (seconds taken as 32 bits, and
// milliseconds) to play-clock moments and to stamps.
struct PassTiming {
  uint64_t anchor = 0;  // play clock of the first record
  uint32_t s0 = 0;      // first record's seconds and milliseconds
  uint32_t ms0 = 0;
  // Stamps are record times moved by whole seconds plus msShift (0..999).
  uint32_t secondsShift = 0;
  uint32_t msShift = 0;

  // Anchors at the first record (s0, ms0) at play-clock `anchor`, stamping
  // it `first`.
  void AnchorAt(uint64_t at, uint32_t s, uint32_t ms, Stamp first);
  // The play-clock moment at which record (s, ms) is due: its offset from
  // the first record, in 32-bit arithmetic, after the anchor.
  uint64_t TargetOf(uint32_t s, uint32_t ms) const;
  Stamp StampOf(uint32_t s, uint32_t ms) const;
  // The stamp of the play-clock moment `at` of this pass.
  Stamp StampAt(uint64_t at) const;
};

// `stamp` moved `ms` later.
Stamp Later(Stamp stamp, uint32_t ms);

// Watches one pass's records in time order, for the place where the next
// pass of a seamless recording begins: one frame interval (the median
// interval between the records of the first video stream met, or of the
// first stream met when there is no video) after the last video record
// (or last record).  Without two records of that stream the interval is
// one second.
class CSeamTracker {
 public:
  static constexpr uint32_t kFallbackIntervalMs = 1000;

  void Reset();
  void Note(uint16_t streamIndex, uint32_t s, uint32_t ms);
  bool Empty() const { return !any; }
  uint32_t MedianIntervalMs() const;
  // The time of the last video record (the last record when no video).
  uint32_t lastSeconds() const { return lastS; }
  uint32_t lastMilliseconds() const { return lastMs; }

  // The fields, the tracker's own: code outside it uses its operations.
  // Whether a record was met; whether the stream watched is video, and its
  // index; the record of it met last; the last video record (the last
  // record when no video); its intervals.
  bool any = false;
  bool video = false;
  uint16_t stream = 0;
  uint32_t prevS = 0, prevMs = 0;
  bool hasPrev = false;
  uint32_t lastS = 0, lastMs = 0;
  std::map<uint32_t, uint32_t> intervals;  // interval -> how often
  uint32_t count = 0;
};

}  // namespace norv

#endif  // QUORVANE_PLAYBACK_PASS_TIMING_H_
