// The record of what one player sent: the fates of its video pictures,
// device by device and stream by stream, turned into the lines of the
// record of what was sent (sent_line.h gives their form).
//
// Lines, per device, keys in this order:
//   start      {"kind":"start","device":7,"camera":7,"recording":"cam07.ps","at":T}
//              (camera only when the recording carries its coded camera)
//   pass       {"kind":"pass","device":7,"stream":0,"pass":3,"at":T,
//               "clock":120000,"pictures":1500}
//   sent       {"kind":"sent","device":7,"stream":0,"pass":3,"from":0,"to":24}
//   withheld   the same with ,"cause":"offline" (freeze, drop, stop, read failure)
//   condition  {"kind":"condition","device":7,"line":2,"condition":"offline",
//               "event":"begins","clock":3000,"at":T}
//   end        {"kind":"end","device":7,"stream":0,"pass":3,"at":T}
// Pictures are a video stream's records numbered in record order from 0
// in every pass; passes count from 1 within one start; `clock` is the
// camera's clock, milliseconds since its first frame of this start.
// Consecutive pictures of one fate are one range; a range still open at a
// Flush is written as far as it goes and goes on in a later line whose
// `from` is one more than this line's `to`.
//
// The tracker is plain logic: it reads no clock (every time is given), does
// no I/O and takes no lock.  A picture that keeps its fate costs a lookup
// and a compare; lines are built only when a fate changes and at Flush,
// into a string that keeps its room, so that steady playback allocates
// nothing here.
//
// Ownership: the pass (CPlaybackPass) owns its player's tracker.
// Threading: the playback thread alone uses it: directly from the pass,
// and from the outlet (COutlet::Send, RecordWithheld), which calls it on
// the playback thread with the outlet's lock held.  The tracker takes no
// lock, so that lock order stays as outlet.h states; its text goes to the
// file of what was sent from the pass, never with the outlet's lock held.
#ifndef QUORVANE_PLAYBACK_SENT_TRACKER_H_
#define QUORVANE_PLAYBACK_SENT_TRACKER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "playback/hold_cause.h"
#include "recording/ps_format.h"

namespace norv {

class CSentTracker {
 public:
  // A new start of the player, playing the data file named `recording`
  // (without folders) whose coded camera is `camera` (-1: unknown).
  // Forgets the devices and passes of the start before; keeps the lines
  // not yet flushed.
  void BeginStart(const std::string& recording, int camera);
  // The "start" line of `device`, once per start.
  void StartDevice(int32_t device, int64_t atMs);
  // Video stream `stream` (0..15) begins pass `pass` with `pictures`
  // pictures, at calendar `atMs` and camera clock `clockMs`.  The devices
  // join it with JoinPass.
  void BeginPass(uint16_t stream, uint32_t pass, int64_t atMs,
                 int64_t clockMs, uint32_t pictures);
  // `device` takes part in the current pass of `stream`: its "pass" line
  // (and its "start" line when it has none yet, dated like the pass).
  // Nothing when it takes part already, or the stream has no pass.
  void JoinPass(int32_t device, uint16_t stream);
  // The fate of picture `picture` of `stream` for `device`.  A device not
  // yet in the stream's pass joins it.  The same picture again (a second
  // channel of the device on the stream) changes nothing.
  void Sent(int32_t device, uint16_t stream, uint32_t picture);
  void Withheld(int32_t device, uint16_t stream, uint32_t picture,
                HoldCause cause);
  // The pictures of the current passes beyond the last one each device
  // reached, withheld for `cause` (kStop or kReadFailure).
  void WithheldRest(HoldCause cause);
  // Every current pass is over: its open ranges and its "end" lines.
  void EndPass(int64_t atMs);
  // Line `line` of the conditions file, worded `words`, begins or ends:
  // one "condition" line for every device started.
  void ConditionEvent(int line, const std::string& words, bool begins,
                      int64_t clockMs, int64_t atMs);
  // Appends the lines gathered and every open range as far as it goes to
  // `*out`, and forgets them.
  void Flush(std::string* out);

 private:
  // One device's part in one stream's pass, with its open range.
  struct Track {
    int32_t device = 0;
    uint16_t stream = 0;
    bool inPass = false;
    uint32_t pass = 0;
    bool open = false;       // a range [from, to] not yet written
    uint32_t from = 0;
    uint32_t to = 0;
    HoldCause fate = HoldCause::kNone;  // kNone: sent
    bool any = false;        // a picture had its fate in this pass
    uint32_t last = 0;       // the picture that had its fate last
    uint32_t reached = 0;    // one more than the highest such picture
  };
  // The current pass of one video stream.
  struct StreamPass {
    bool open = false;
    uint32_t pass = 0;
    int64_t atMs = 0;
    int64_t clockMs = 0;
    uint32_t pictures = 0;
  };

  // The track of (device, stream) in the stream's current pass, joining
  // it when needed; null when the stream has no pass.
  Track* TrackOf(int32_t device, uint16_t stream);
  void Mark(Track& t, uint32_t from, uint32_t to, HoldCause fate);
  void WriteRange(Track& t);
  void WriteStart(int32_t device, int64_t atMs);
  void BeginTrackLine(const char* kind, const Track& t);
  bool Started(int32_t device) const;

 public:
  // The fields, the tracker's own: code outside it uses its operations.
  // What the player plays; the devices started; the streams' passes; the
  // tracks, and where the last lookup found one; the lines not yet
  // flushed.
  std::string recordingName;
  int camera = -1;
  std::vector<int32_t> startedDevices;
  StreamPass streams[kPSVideoStreamCount];
  std::vector<Track> tracks;
  size_t cursor = 0;
  std::string text;
};

}  // namespace norv

#endif  // QUORVANE_PLAYBACK_SENT_TRACKER_H_
