// Playback: one file player (CPSThread) per recording path.  The player is
// the run loop's side, its controller: it serves the devices of its path,
// opens the recording behind its reopen gate, logs failed opens, and starts
// and stops the playback thread.  The thread's side is the pass
// (CPlaybackPass, pass.h); the subscriptions and every message to the host
// about channels are the outlet's (COutlet, outlet.h).  This folder may use
// conditions/, devices/, link/, recording/, xml/ and platform/; the module
// above it owns the players.
//
// Ownership: CModule::players owns the players; a player owns its reader,
// its outlet, its pass (with the record buffer, inside the object) and its
// thread.  Every owner calls Stop() before releasing a player.
//
// Threading: which thread may call which operation.
//   the run-loop thread: construction, SetSentFile, Serve, AbandonOpen,
//     IsPlaying, StopRequested, Path, Address, OpenRecording(For),
//     ServeDevices, SubscribeDevices, SubscribeChannel, Start, RequestStop
//     and Stop;
//   the thread of Close, after the run loop has ended: RequestStop, Stop and
//     destruction;
//   the playback thread: RunPlayback, and through it the pass, and as it
//     ends CloseRecording.
// `stopRequested` and `running` are shared atomics; a stop also wakes the
// thread's wait for its next record (`wakeup`).  The reader and the
// pass belong to whichever side holds the player while `running` is false:
// the controller before Start, the playback thread from Start until it
// clears `running`.  The outlet guards its own lists.  Code outside the
// player uses its operations, never its fields.
#ifndef QUORVANE_PLAYBACK_PS_THREAD_H_
#define QUORVANE_PLAYBACK_PS_THREAD_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "devices/device.h"
#include "platform/platform.h"
#include "playback/outlet.h"
#include "playback/pass.h"
#include "recording/ps_file.h"
#include "recording/ps_format.h"

namespace norv {

// What Serve did for the run loop.
enum class PlayerStep {
  kUnchanged,     // playing already for the same devices, or not opened
  kServesOthers,  // playing, and now serving a changed set of devices
  kOpened,        // opened: subscribe and describe the devices, then Start
};

class CPSThread {
 public:
  static constexpr uint32_t kRecordBufferSize =
      CPlaybackPass::kRecordBufferSize;
  // A recording that keeps failing to open is tried every reopen interval
  // all the same; see ReportFailedOpen.
  static constexpr uint32_t kFailedOpensLoggedInFull = 3;
  static constexpr int64_t kFailureLogInterval = 60;  // seconds
  // The playback thread's stack.  Its deepest path into the host's
  // callback (a frame or a status document delivered, the close reports, a
  // log line) takes about 9 KiB under AddressSanitizer, and every playback
  // test passes there with 24 KiB; the rest is room for the host's own
  // callback, which runs on this thread.  Without an explicit size a
  // thread gets the system's default (8 MiB on Linux, the program's on
  // Windows), which Wine backs with resident memory.
  static constexpr size_t kThreadStackSize = 256 * 1024;

  explicit CPSThread(const DeviceAddress& playerAddress);
  ~CPSThread();
  CPSThread(const CPSThread&) = delete;
  CPSThread& operator=(const CPSThread&) = delete;

  // Opens the recording no earlier than one reopen interval after the
  // previous attempt (or the construction); true when it is open and its
  // stream headers were read.  Run-loop thread, only while not running.
  bool OpenRecording(const DeviceAddress& openAddress,
                     const std::set<int32_t>& deviceNumbers);
  // OpenRecording for devices that may come from several address texts
  // naming this path, each subscribed with its own channel counts.
  bool OpenRecordingFor(const DeviceAddress& openAddress,
                        const DeviceChannelMap& devices);
  // Brings the subscription lists of a playing player in line with
  // `devices` (COutlet::ServeDevices).  The stream lists do not change
  // while the thread plays, so this only reads them.  Run-loop thread.
  void ServeDevices(const DeviceChannelMap& devices);
  // COutlet::SubscribeDevices.  Run-loop thread.
  void SubscribeDevices(const std::vector<CDevice*>& devices);
  // COutlet::SubscribeChannel.  Run-loop thread.
  void SubscribeChannel(StreamKind kind, int32_t deviceNumber,
                        bool deviceEnabled, int32_t channelIndex,
                        InputConfig& configuration, StreamInfo& properties);
  // The run loop's step for this player's path: a playing player that
  // serves another set of devices than `channels` has its subscription
  // lists brought in line (ServeDevices); one that is not playing is opened
  // for `openAddress`, unless its reopen gate or the recording says no.
  // Unless kUnchanged, the caller then subscribes the devices
  // (SubscribeDevices), and after kOpened starts the player.  Run-loop
  // thread.
  PlayerStep Serve(const DeviceAddress& openAddress,
                   const DeviceChannelMap& channels);
  // Closes a recording that was opened but whose playback never started
  // (Start failed), so that a later Serve opens it afresh.  Nothing for a
  // playing or closed player.  Run-loop thread.
  void AbandonOpen();
  // Keeps the record of what this player sent in `file`, which outlives
  // the player (null: no record).  Run-loop thread, only while not
  // running.
  void SetSentFile(CSentFile* file) { pass.SetSentFile(file); }
  // True from Start until the playback thread has ended.
  bool IsPlaying() const { return running.load(); }
  // The recording path the player plays (the path of its address).
  const std::string& Path() const { return address.path; }
  // The address the player was last opened for (or made with).
  const DeviceAddress& Address() const { return address; }
  // Closes the reader, logs "Closed PATH." (unless `logClose` is false) and
  // reports the video channels disconnected.
  void CloseRecording(bool logClose = true);
  // What a failed open of the recording says, without a final stop: for a
  // file that is no recording of this format, that it is not and how to
  // make one ("PATH is not a quorvane recording (no index file PATHi);
  // make one with quorvane-rec import"), else `failure`, which has one %s
  // for the path and one %d for `code`.
  std::string FailedOpenText(const char* failure, int code) const;
  // The log lines of a failed open: the first kFailedOpensLoggedInFull
  // failures in a row are logged in full ("Failed to open PATH (error
  // N)."), later ones only once every kFailureLogInterval seconds, saying
  // how many tries failed since the last such line.  `failure` is the
  // text of FailedOpenText.  True when the failure was logged in full, and
  // so its close should be too.
  bool ReportFailedOpen(const std::string& failure, int64_t now);
  // Starts the playback thread running RunPlayback.  Sets `running` before
  // the thread exists, so a Stop right after Start always joins it.  Joins
  // the handle of an earlier, already ended thread first.  When the thread
  // cannot be created, boost::thread_resource_error propagates to the caller
  // and the player is left as it was (not running); catching it is the
  // caller's job.
  void Start();
  // Asks the playback thread to end and joins it, then clears `running` and
  // `stopRequested`.  Nothing at all when not running (and not asked to stop
  // by RequestStop).  The thread sees the request at once while it waits
  // for a record (or after the record it reads or delivers) and then rests
  // its 1000 ms, so Stop returns after about one second.
  void Stop();
  // The first half of Stop: asks a playing thread to end (and wakes its
  // wait) and returns at once.  Stop then waits for it; asking many players
  // first lets their one-second rests run side by side (see StopPlayers).
  void RequestStop();
  // Whether a stop was asked for and not yet cleared: by Stop or
  // RequestStop, or by the thread itself as it ended on a failure, until
  // it cleared its request.
  bool StopRequested() const { return stopRequested.load(); }

  // The playback thread's body: the passes (CPlaybackPass::Play), then
  // CloseRecording; a thread that ended by itself (a read error, a changed
  // recording, an exception) clears `stopRequested` as it ends, so the run
  // loop opens and plays it again.  Clears `running` as its last action.
  void RunPlayback();

  // For tests that look inside: the gate's next moment (set it to 0 to
  // open at once), the time of the last failure line, the stop flag
  // itself, the reopen interval, the reader, the seamless mark, the outlet
  // and the pass.
  int64_t& ForTestNextOpenTime() { return nextOpenTime; }
  std::atomic<bool>& ForTestStopFlag() { return stopRequested; }
  int64_t& ForTestLastFailureLog() { return lastFailureLog; }
  int32_t ForTestReopenInterval() const { return reopenInterval; }
  const CPSFile& ForTestReader() const { return reader; }
  bool ForTestSeamless() const { return seamless; }
  COutlet& ForTestOutlet() { return outlet; }
  const CPlaybackPass& ForTestPass() const { return pass; }

  // The fields.  Code outside the player uses its operations, never its
  // fields; tests use the ForTest accessors.  `stopRequested` and `running`
  // are shared between the threads (atomic), and `wakeup` serves both; the
  // reader, the outlet's stream lists and the pass belong to whichever
  // side holds the player (see the top of this file); the rest is the
  // run-loop thread's.
  int64_t nextOpenTime;
  int32_t reopenInterval;
  std::atomic<bool> stopRequested;
  std::atomic<bool> running;
  // Wakes the playback thread's wait when a stop is asked for.
  platform::CWakeableSleep wakeup;
  boost::thread thread;
  CPSFile reader;
  DeviceAddress address;
  // Length of the data file when it was opened; a different length (or no
  // file) at the end of a pass means the recording changed on disk.
  int64_t openedLength;
  // Failed opens since the last open that worked; those of them not yet
  // counted in a log line; when the last failure line was sent (monotonic
  // nanoseconds).  Run-loop thread.
  uint32_t failedOpens;
  uint32_t unloggedFailures;
  int64_t lastFailureLog;
  // The devices the subscription lists were last built for.  Run-loop
  // thread only.
  DeviceChannelMap servedDevices;
  // RequestStop asked the thread to end and Stop has not yet joined it.
  // Touched only by the thread that controls the player.
  bool stopPending;
  // The recording carries the seamless mark (set by OpenRecording).
  bool seamless;

  COutlet outlet;
  CPlaybackPass pass;
};

// Stops every player of the list: asks each playing one to end, then waits
// for all of them, so the whole takes about as long as one Stop.
void StopPlayers(const std::vector<boost::shared_ptr<CPSThread> >& players);

}  // namespace norv

#endif  // QUORVANE_PLAYBACK_PS_THREAD_H_
