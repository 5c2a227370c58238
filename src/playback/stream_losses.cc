// Which of a video stream's frames the conditions withhold.
#include "playback/stream_losses.h"

namespace norv {

namespace {

// The balance, the allowance and the foreseen interval count hundredths of
// a frame, so that a share in percent moves them by whole numbers.
constexpr int64_t kFrame = 100;

}  // namespace

HoldCause CStreamLosses::Next(bool keyFrame, HoldCause window,
                              uint32_t dropPercent, uint32_t random) {
  if (keyFrame) {
    if (keySeen) {
      const int64_t length = (static_cast<int64_t>(sinceKey) + 1) * kFrame;
      foreseen = foreseen == 0 ? length : foreseen + (length - foreseen) / 4;
    }
    keySeen = true;
    sinceKey = 0;
  } else if (sinceKey != UINT32_MAX) {
    ++sinceKey;
  }
  if (window != HoldCause::kNone) {
    waiting = window;
    return window;
  }
  if (keyFrame) waiting = HoldCause::kNone;

  // A drop that begins (or changes its share) counts from this frame.
  const bool begun = dropPercent != share;
  if (begun) {
    share = dropPercent;
    balance = 0;
  }
  if (share == 0) return waiting;
  const int64_t interval = (foreseen + kFrame / 2) / kFrame;
  if (begun || keyFrame) {
    const int64_t spread = interval > 0 ? (interval - 1) * kFrame / 8 : 0;
    allowance =
        kFrame / 2 - spread +
        static_cast<int64_t>(random % static_cast<uint64_t>(2 * spread + 1));
  }
  if (waiting == HoldCause::kNone) {
    // A loss that starts here takes the rest of the interval as foreseen,
    // or this frame alone when none is foreseen or it has run longer.
    const int64_t rest = interval > sinceKey ? interval - sinceKey : 1;
    if (share >= 100 || balance + rest * (kFrame - share) <= allowance) {
      waiting = HoldCause::kDrop;
    }
  }
  switch (waiting) {
    case HoldCause::kNone:
      balance -= share;
      return HoldCause::kNone;
    case HoldCause::kDrop:
      balance += kFrame - share;
      return HoldCause::kDrop;
    default:
      // Waiting after an offline or freeze window: no frame of the drop's.
      return waiting;
  }
}

}  // namespace norv
