// A player's passes: the playback thread's side of a player.  Each pass
// indexes the recording's records by time, walks that index paced against
// the play clock (the millisecond timer) and hands every record to the
// outlet; between passes it rests, unless the recording loops without a
// seam.  The conditions in force (offline, freeze, losses, jitter) are
// followed on the same clock.
//
// Ownership: the player (CPSThread) owns its pass object, its record
// buffer (inside the object), its conditions and its clock.  The reader,
// the outlet, the stop flag and the wake-up it is given belong to the
// player.
//
// Threading: the controller's thread calls Prepare while the player is not
// running; from the player's Start until Play returns, the playback thread
// alone uses the object.  The stop flag is shared (atomic); a stop is also
// signalled through the wake-up, which ends the wait for a record at once.
#ifndef QUORVANE_PLAYBACK_PASS_H_
#define QUORVANE_PLAYBACK_PASS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "conditions/conditions.h"
#include "conditions/log_limit.h"
#include "platform/platform.h"
#include "playback/outlet.h"
#include "playback/pass_timing.h"
#include "playback/stream_losses.h"
#include "playback/sent_file.h"
#include "playback/sent_tracker.h"
#include "playback/time_index.h"
#include "recording/ps_file.h"
#include "recording/ps_format.h"

namespace norv {

class CPlaybackPass {
 public:
  static constexpr uint32_t kRecordBufferSize = 0x3FFFFF;
  // The pause between passes of a recording that is not seamless.
  static constexpr uint32_t kRestMs = 1000;
  // The longest single sleep of a wait; longer waits take several.
  static constexpr uint32_t kLongestSleepMs = 3600 * 1000;

  // The outlet, the stop flag and the wake-up are the player's: a stop sets
  // the flag, then wakes the wait.
  CPlaybackPass(COutlet& playerOutlet, std::atomic<bool>& playerStopFlag,
                platform::CWakeableSleep& playerWakeup);
  CPlaybackPass(const CPlaybackPass&) = delete;
  CPlaybackPass& operator=(const CPlaybackPass&) = delete;

  // What the next playback plays: the recording at `recordingPath`, whose
  // data file had `recordingLength` bytes when opened, seamless or not.
  // Reads the conditions file beside it (LoadConditions).  Controller's
  // thread, while the player is not running.
  void Prepare(const std::string& recordingPath, int64_t recordingLength,
               bool recordingSeamless);

  // The playback thread's passes over the open recording `reader`: indexes
  // its records by (seconds, milliseconds, stream index), replays them in
  // that order paced against the millisecond clock, rests 1000 ms and
  // starts over until the stop flag is set.  A seamless recording's next
  // pass starts at once instead, one frame interval after the last video
  // record, its stamps running on from the pass before (see CSeamTracker).
  // A read error, a recording that was deleted or changed on disk, or an
  // exception (logged to the host in one line; none leaves the thread)
  // sets the stop flag and ends the passes after the rest.  Ends the
  // conditions in force as it returns.  True when it ended by itself so.
  bool Play(CPSFile& reader);

  // Keeps the record of what was sent in `file` (null: no record at all,
  // and nothing of it is computed).  Controller's thread, while the
  // player is not running.
  void SetSentFile(CSentFile* file);

  // For tests that look inside: where records are read to.
  const uint8_t* ForTestRecordBuffer() const { return recordBuffer; }

 private:
  // One pass, the rest excepted: false when it ended on a read error or
  // found the recording changed on disk.
  bool PlayOnePass(CPSFile& reader, TimeIndex& timeIndex);
  // The one log line of a pass that ended on an exception.
  void ReportPlaybackFailure(const char* what);
  // Waits until `target` on the play clock, or until a stop is asked for
  // (false when one was), carrying out every condition change due on the
  // way: one sleep until the earlier of the target and the next change,
  // which a stop cuts short.
  bool WaitUntil(uint64_t target);
  // Anchors the pass at its first record, at once or, after a seamless
  // pass, where that pass said the next one begins.
  void AnchorPass(uint32_t s, uint32_t ms);
  // After a pass: the rest, or for a seamless recording the place and
  // stamp of the next pass's first record.
  void EndPass(bool ranToEnd);
  // Sleeps `ms` on the play clock without heeding a stop, carrying out the
  // condition changes due meanwhile (the rest between passes).
  void Rest(uint32_t ms);

  // Conditions (pass_conditions.cc).  LoadConditions reads the conditions
  // file (path + ".conditions"), logs each line that does not parse and
  // ends the conditions that were active; ReloadChangedConditions does so
  // at a pass's start when the file's stamp changed, then applies the new
  // reading at once and logs its "at" lines whose time has passed on the
  // running camera clock (PassedLines).  StartConditions sets
  // their time 0 at the first frame and starts the video streams' losses
  // afresh.  ApplyConditionsAt carries out what begins and ends at
  // play-clock moment `at`: a log line each, and for an offline that begins
  // the disconnection reports.  HeldBack tells which condition, if any,
  // keeps the record from the host, a video frame also when it waits for
  // its stream's next key frame after a frame that was withheld (the cause
  // is that frame's); for a jittered record it sets `*jitterTarget` later
  // than `target`.  EndConditions makes every condition inactive, silently,
  // for the next Start's first frame.
  void LoadConditions();
  // The play-clock moment of the next condition change; kForever when none
  // will come (or the conditions have not started).
  uint64_t NextConditionChange() const;
  void ReloadChangedConditions();
  void StartConditions(uint64_t at);
  void ApplyConditionsAt(uint64_t at);
  void LogConditionLines(const std::vector<size_t>& which, const char* what);
  HoldCause HeldBack(const PSRecordDescriptor& record,
                     uint64_t* jitterTarget, uint64_t target);
  void EndConditions();

  // The record of what was sent (pass_sent.cc), each only with a file to
  // keep it in.  RecordStart: the "start" lines of a playback.
  // NoteVideoStreams: each video stream's picture count and stream number
  // for the pass about to play.  RecordPassBegins: at the pass's first
  // record, its "pass" lines.  RecordPassEnds: the rest of a pass that
  // ended early withheld for `rest` (kNone: it ran to its end), and its
  // "end" lines.  RecordConditionLine: a condition's begin or end.
  // FlushRecordAt: the lines gathered go to the file when `now` (play
  // clock) has reached the next flush, or at once when `now` is kForever.
  void RecordStart(CPSFile& reader);
  void NoteVideoStreams(CPSFile& reader);
  void RecordPassBegins();
  void RecordPassEnds(HoldCause rest);
  void RecordConditionLine(const Condition& c, const std::string& words,
                           bool begins);
  void FlushRecordAt(uint64_t now);

 public:
  // The fields.  Code outside the pass uses its operations, never its
  // fields; tests use the ForTest accessors.  The outlet, the stop flag and
  // the wake-up belong to the player; the stop flag is shared between its
  // threads.  The others are the pass's own: the controller's thread
  // touches them only through Prepare, while the player is not running,
  // and from the player's Start until Play returns the playback thread
  // alone uses them.
  COutlet& outlet;
  std::atomic<bool>& stopRequested;
  platform::CWakeableSleep& wakeup;

  // What is played: set by Prepare.
  std::string path;
  int64_t openedLength = -1;
  bool seamless = false;

  // The clock, the current pass's timing, the watch for the seam, and
  // where and how the next seamless pass begins.
  CPlayClock playClock;
  PassTiming timing;
  CSeamTracker seam;
  bool seamPending = false;
  uint64_t seamAnchor = 0;
  Stamp seamStamp;

  // Conditions: the file, its stamp when read (-1: none), the schedule,
  // the limit on its begin and end lines; whether it runs (from the first
  // frame), its time 0 and the moment it was last brought up to on the
  // play clock; the random numbers for drop and jitter; per video stream,
  // what the conditions withhold of it (see stream_losses.h).
  std::string conditionsPath;
  int64_t conditionsStamp = -1;
  CConditionSchedule conditions;
  CLogLimit conditionLog;
  bool conditionsRunning = false;
  uint64_t conditionsOrigin = 0;
  uint64_t conditionsAt = 0;
  uint64_t randomState = 1;
  CStreamLosses videoLosses[kPSVideoStreamCount];

  // The record of what was sent: the file (null: none), the tracker of
  // this player's pictures, the passes counted in this playback and
  // whether the current one has begun (met its first record), the play
  // clock's next flush, each video stream's picture count (0: none) and
  // stream number in this pass, and room for a device list and for the
  // text on its way to the file.
  CSentFile* sentFile = nullptr;
  CSentTracker sent;
  uint32_t passNumber = 0;
  bool passBegun = false;
  uint64_t nextFlush = 0;
  uint32_t videoPictures[kPSVideoStreamCount] = {};
  int32_t videoStreamNumbers[kPSVideoStreamCount] = {};
  std::vector<int32_t> sentDevices;
  std::string sentText;

  uint8_t recordBuffer[kRecordBufferSize];
};

// Length of the file at `path`, or -1 when it is not a readable regular
// file.  Used to notice a recording that was deleted or replaced on disk.
int64_t DataFileLength(const std::string& path);

}  // namespace norv

#endif  // QUORVANE_PLAYBACK_PASS_H_
