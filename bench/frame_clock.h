// What the benchmarks' counting hosts measure of each frame: how late it
// arrives against the time its player's pacing aims at.
//
// Threading: a FrameClock belongs to one player and is used only on that
// player's playback thread.
#ifndef QUORVANE_BENCH_FRAME_CLOCK_H_
#define QUORVANE_BENCH_FRAME_CLOCK_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace norv {

// A 32-bit field of a host request block.
inline uint32_t RequestU32(const void* block, size_t offset) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(block) + offset, 4);
  return v;
}

// A frame's time stamp (request offsets 52 and 56).
inline void RequestTime(const void* block, uint32_t* seconds, uint16_t* ms) {
  *seconds = RequestU32(block, 52);
  std::memcpy(ms, static_cast<const uint8_t*>(block) + 56, 2);
}

// The first frame is the anchor; each later frame is due at the anchor's
// arrival plus the frame's time stamp minus the anchor's.
struct FrameClock {
  bool anchored = false;
  int64_t anchorNs = 0;
  int64_t lastNs = 0;
  uint32_t seconds0 = 0;
  uint32_t ms0 = 0;

  // Nanoseconds by which a frame stamped (seconds, ms) that arrives at
  // `nowNs` is late.  With `restartAfterNs` above 0 the first frame after a
  // silence that long becomes the anchor again (a new pass).
  int64_t Lateness(int64_t nowNs, uint32_t seconds, uint16_t ms,
                   int64_t restartAfterNs) {
    if (!anchored || (restartAfterNs > 0 && nowNs - lastNs > restartAfterNs)) {
      anchored = true;
      anchorNs = nowNs;
      seconds0 = seconds;
      ms0 = ms;
    }
    lastNs = nowNs;
    const int64_t targetMs =
        static_cast<int64_t>(seconds - seconds0) * 1000 +
        static_cast<int64_t>(ms) - ms0;
    return nowNs - (anchorNs + targetMs * 1000000);
  }
};

}  // namespace norv

#endif  // QUORVANE_BENCH_FRAME_CLOCK_H_
