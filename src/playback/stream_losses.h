// What the conditions take from one video stream, frame by frame.  A coded
// picture other than a key frame refers to the pictures before it, back to
// its key frame; once a frame of the stream has been withheld, the frames
// after it are withheld too, until the stream's next key frame, with the
// cause of the last frame that a condition itself withheld.  So an offline
// or freeze window that ends between key frames resumes the stream at its
// next key frame, and one that ends on a key frame resumes with that key
// frame.
//
// A drop of N% chooses where its losses start.  Every loss runs to the end
// of its key-frame interval, so a loss that starts late in an interval
// takes few frames and one that starts at the key frame takes them all.
// A balance counts, from the drop's first frame, the frames withheld less
// N% of the frames seen; a loss starts at the first frame at which the
// balance it would leave at the interval's end does not pass this
// interval's allowance.  The allowance is drawn at random in each interval
// around half a frame, within an eighth of the interval either way, so
// losses start at different places in different intervals while the
// balance stays near zero: over ten intervals or more the share withheld
// is N% within a few points.  The interval's length is foreseen from
// those before (counted frame by frame, each new one weighing a quarter);
// until one was seen whole, and once an interval runs longer than
// foreseen, each frame counts as its interval's last.  The frames that
// an offline or freeze window withholds, or the wait after one, count for
// no drop.
//
// Threading: plain data; used by the playback thread alone.
#ifndef QUORVANE_PLAYBACK_STREAM_LOSSES_H_
#define QUORVANE_PLAYBACK_STREAM_LOSSES_H_

#include <cstdint>

#include "playback/hold_cause.h"

namespace norv {

class CStreamLosses {
 public:
  // Decides for the stream's next video frame in replay order: kNone to
  // send it, else why it is withheld.  `keyFrame`: whether it is a key
  // frame.  `window`: kOffline or kFreeze while such a window is in force
  // (the frame is withheld for it), else kNone.  `dropPercent`: the share
  // of the drop in force, 0 to 100 (0: none).  `random`: any number, drawn
  // afresh for each frame while a drop is in force.
  HoldCause Next(bool keyFrame, HoldCause window, uint32_t dropPercent,
                 uint32_t random);

  // The fields.  Code outside uses Next; tests may read them.
  //
  // Withheld until the next key frame, and why (kNone: not waiting).
  HoldCause waiting = HoldCause::kNone;
  // Whether a key frame was seen, the frames since the last one (0 at a
  // key frame), and the foreseen length of an interval, key frame to key
  // frame, in hundredths of a frame (0 until one was seen whole).
  bool keySeen = false;
  uint32_t sinceKey = 0;
  int64_t foreseen = 0;
  // The share the balance is kept for (0: no drop in force); the balance
  // and this interval's allowance, in hundredths of a frame.
  uint32_t share = 0;
  int64_t balance = 0;
  int64_t allowance = 0;
};

}  // namespace norv

#endif  // QUORVANE_PLAYBACK_STREAM_LOSSES_H_
