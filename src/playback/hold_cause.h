// Why a video picture is kept from the host, if it is: a condition
// (offline, freeze, drop), or the end of a pass before the picture (stop,
// read failure).  Shared by the losses of a stream and the record of what
// was sent.
#ifndef QUORVANE_PLAYBACK_HOLD_CAUSE_H_
#define QUORVANE_PLAYBACK_HOLD_CAUSE_H_

namespace norv {

enum class HoldCause { kNone, kOffline, kFreeze, kDrop, kStop, kReadFailure };

// The record's word for a cause: "offline", ..., "read failure"; "" for
// kNone.
const char* HoldCauseText(HoldCause cause);

}  // namespace norv

#endif  // QUORVANE_PLAYBACK_HOLD_CAUSE_H_
