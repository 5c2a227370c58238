// The play clock, a pass's targets and stamps, and the seam between the
// passes of a recording that loops without one.
#include "playback/pass_timing.h"

#include "platform/platform.h"
#include "recording/ps_format.h"

namespace norv {

void CPlayClock::Start() {
  ms = 0;
  last = platform::TimerMilliseconds();
}

uint64_t CPlayClock::Now() {
  const uint32_t now = platform::TimerMilliseconds();
  // Unsigned subtraction stays right across the timer's wrap: from last 0xFFFFFFF0 to now 0x10 it
  // adds 32.
  ms += static_cast<uint32_t>(now - last);
  last = now;
  return ms;
}

void PassTiming::AnchorAt(uint64_t at, uint32_t s, uint32_t ms, Stamp first) {
  anchor = at;
  s0 = s;
  ms0 = ms;
  // first = (s0 + secondsShift + carry, ms0 + msShift - 1000 * carry).
  uint32_t borrow = 0;
  if (first.milliseconds >= ms) {
    msShift = first.milliseconds - ms;
  } else {
    // With ms 700 and first at 200 ms, msShift is 500 and a second is borrowed; StampOf gives it
    // back when 700 + 500 passes 999.
    msShift = first.milliseconds + 1000 - ms;
    borrow = 1;
  }
  secondsShift = first.seconds - s - borrow;
}

uint64_t PassTiming::TargetOf(uint32_t s, uint32_t ms) const {
  // The 32-bit steps may wrap below zero and still end right: within the first second, 0 - 900 +
  // 950 gives 50.
  return anchor + static_cast<uint32_t>((s - s0) * 1000u - ms0 + ms);
}

Stamp PassTiming::StampOf(uint32_t s, uint32_t ms) const {
  Stamp out;
  out.seconds = s + secondsShift;
  out.milliseconds = ms + msShift;
  // With no shift, record milliseconds of 1000 or more pass through uncarried.
  if (msShift != 0 && out.milliseconds >= 1000) {
    out.milliseconds -= 1000;
    out.seconds += 1;
  }
  return out;
}

Stamp PassTiming::StampAt(uint64_t at) const {
  // A moment before the anchor gets the first record's stamp.
  const uint64_t offset = at >= anchor ? at - anchor : 0;
  const uint64_t ms = ms0 + msShift + offset;
  Stamp out;
  out.seconds = static_cast<uint32_t>(s0 + secondsShift + ms / 1000);
  out.milliseconds = static_cast<uint32_t>(ms % 1000);
  return out;
}

Stamp Later(Stamp stamp, uint32_t ms) {
  const uint64_t total = static_cast<uint64_t>(stamp.milliseconds) + ms;
  stamp.seconds += static_cast<uint32_t>(total / 1000);
  stamp.milliseconds = static_cast<uint32_t>(total % 1000);
  return stamp;
}

void CSeamTracker::Reset() { *this = CSeamTracker(); }

void CSeamTracker::Note(uint16_t streamIndex, uint32_t s, uint32_t ms) {
  const bool isVideo = KindOfStreamIndex(streamIndex) == StreamKind::kVideo;
  if (!any || (isVideo && !video)) {
    // The first stream met, or the first video stream after audio alone.
    any = true;
    video = isVideo;
    stream = streamIndex;
    hasPrev = false;
    intervals.clear();
    count = 0;
  }
  // Every stream of the watched kind moves the last time, but a single stream feeds the intervals,
  // since interleaved streams would make them look shorter.
  if (isVideo == video) {
    lastS = s;
    lastMs = ms;
  }
  if (streamIndex != stream) return;
  if (hasPrev) {
    ++intervals[static_cast<uint32_t>((s - prevS) * 1000u - prevMs + ms)];
    ++count;
  }
  hasPrev = true;
  prevS = s;
  prevMs = ms;
}

uint32_t CSeamTracker::MedianIntervalMs() const {
  if (count == 0) return kFallbackIntervalMs;
  uint32_t seen = 0;
  for (const auto& entry : intervals) {
    seen += entry.second;
    // The map runs from short to long, so an even split takes the lower value: 33, 33, 40, 40
    // returns 33.
    if (2 * seen >= count) return entry.first;
  }
  return kFallbackIntervalMs;
}

}  // namespace norv
