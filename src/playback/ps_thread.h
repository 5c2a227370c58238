// Playback: one file player (CPSThread) per recording path, the channel
// subscriptions that bind device channels to recorded streams, the
// real-time playback thread and the delivery of frames and status reports
// to the host.  This folder may use devices/, link/, recording/, xml/ and
// platform/; the module above it owns the players.
//
// Ownership: CModule::players owns the players; a player owns its reader,
// its record buffer (inside the object), its stream lists, subscriptions and
// thread.  Every owner calls Stop() before releasing a player.
//
// Threading: which thread may call which operation.
//   the run-loop thread (the player's controller): construction, Serve,
//     AbandonOpen, IsPlaying, OpenRecording(For), ServeDevices,
//     SubscribeDevices, SubscribeChannel, Start, RequestStop and Stop;
//   the thread of Close, after the run loop has ended: RequestStop, Stop and
//     destruction;
//   the playback thread: RunPlayback and everything it calls (PlayOnePass,
//     WaitUntil, DeliverToSubscribers, DeliverRecord, the conditions'
//     operations and, as it ends, CloseRecording).
// `lock` guards the subscription lists against the playback thread;
// `stopRequested` and `running` are shared atomics.  The stream lists, the
// reader, the conditions and the seam belong to whichever side holds the
// player while `running` is false: the controller before Start, the
// playback thread from Start until it clears `running`.  Code outside the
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
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "conditions/conditions.h"
#include "conditions/log_limit.h"
#include "devices/device.h"
#include "playback/pass_timing.h"
#include "playback/time_index.h"
#include "recording/ps_file.h"
#include "recording/ps_format.h"

namespace norv {

// A channel's connection and motion states, as last reported to the host.
constexpr int32_t kStateNotReported = -1;
constexpr int32_t kDisconnected = 0;
constexpr int32_t kConnected = 1;
constexpr int32_t kNoMotion = 0;
constexpr int32_t kMotion = 1;

// A subscription's stream ID when the recording has no stream of its kind.
constexpr int32_t kNoStream = -1;

// The binding of one device channel to one recorded stream, with the
// connection and motion state last reported to the host.
class ChannelSubscription {
 public:
  int32_t streamId = kNoStream;
  int32_t deviceNumber = 0;
  int32_t channelIndex = 0;
  int32_t connectionState = kStateNotReported;  // or kDisconnected, kConnected
  int32_t motionState = kStateNotReported;      // or kNoMotion, kMotion
  bool enabled = true;
};

typedef std::vector<ChannelSubscription> SubscriptionList;
typedef std::vector<StreamInfo> StreamList;

// The channel counts a player subscribes each device with (ChannelsOf its
// own address), by device number.
typedef std::map<int32_t, DeviceChannels> DeviceChannelMap;

// What Serve did for the run loop.
enum class PlayerStep {
  kUnchanged,     // playing already for the same devices, or not opened
  kServesOthers,  // playing, and now serving a changed set of devices
  kOpened,        // opened: subscribe and describe the devices, then Start
};

class CPSThread {
 public:
  static constexpr uint32_t kRecordBufferSize = 0x3FFFFF;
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
  // `devices`, under `lock`: devices that are new to it are subscribed (their
  // channels start unreported), devices it no longer serves lose their
  // subscriptions, the others keep theirs with their states.  The stream
  // lists do not change while the thread plays, so this only reads them.
  // Run-loop thread.
  void ServeDevices(const DeviceChannelMap& devices);
  // SubscribeChannel for every channel of every device in `devices`, each
  // with the channel counts of its own address, in order: all video
  // channels of a device, then its audio channels.  One lookup table serves
  // the whole call, so it costs no search per channel.  Run-loop thread.
  void SubscribeDevices(const std::vector<CDevice*>& devices);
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
  // True from Start until the playback thread has ended.
  bool IsPlaying() const { return running.load(); }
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
  // by RequestStop).  Returns within about one sleep slice (or one record
  // read and delivery) plus the 1000 ms rest.
  void Stop();
  // The first half of Stop: asks a playing thread to end and returns at
  // once.  Stop then waits for it; asking many players first lets their
  // one-second rests run side by side (see StopPlayers).
  void RequestStop();

  // The playback thread's body: indexes the records by (seconds,
  // milliseconds, stream index), replays them in that order paced against
  // the millisecond clock, rests 1000 ms and starts over until
  // `stopRequested`.  A seamless recording's next pass starts at once
  // instead, one frame interval after the last video record, its stamps
  // running on from the pass before (see CSeamTracker).  A read error, a recording that was deleted or changed
  // on disk, or an exception (logged to the host in one line; none leaves
  // the thread) ends the thread after the rest; such a thread clears
  // `stopRequested` as it ends, so the run loop opens and plays it again.
  // Runs CloseRecording and clears `running` as its last actions.
  void RunPlayback();
  // One pass of RunPlayback, the rest excepted: false when it ended on a
  // read error or found the recording changed on disk.
  bool PlayOnePass(TimeIndex& timeIndex);
  // The one log line of a pass that ended on an exception.
  void ReportPlaybackFailure(const char* what);

  // The steps of a pass's play phase.  WaitUntil sleeps in slices until
  // `target` on the play clock, or until a stop is asked for (false when
  // one was), carrying out every condition change due on the way.  DeliverToSubscribers hands
  // the record in `recordBuffer` to every enabled subscription of its
  // stream, under `lock`, with the properties of the first stream of the
  // kind that has its stream number (streams sharing a number feed the same
  // subscriptions; the record goes out once).
  bool WaitUntil(uint64_t target);
  void DeliverToSubscribers(const PSRecordDescriptor& record, Stamp stamp);
  // Anchors the pass at its first record, at once or, after a seamless
  // pass, where that pass said the next one begins.
  void AnchorPass(uint32_t s, uint32_t ms);
  // After a pass: the rest, or for a seamless recording the place and
  // stamp of the next pass's first record.
  void EndPass(bool ranToEnd);
  // Sleeps `ms` on the play clock without heeding a stop, carrying out the
  // condition changes due meanwhile (the rest between passes).
  void Rest(uint32_t ms);

  // Conditions.  LoadConditions reads the conditions file (path +
  // ".conditions"), logs each line that does not parse and ends the
  // conditions that were active; ReloadChangedConditions does so at a
  // pass's start when the file's stamp changed.  StartConditions sets
  // their time 0 at the first frame.  ApplyConditionsAt carries out what
  // begins and ends at play-clock moment `at`: a log line each, and for an
  // offline that begins the disconnection reports.  HeldBack tells
  // whether a condition keeps the record from the host.
  void LoadConditions();
  // The play-clock moment of the next condition change; kForever when none
  // will come (or the conditions have not started).
  uint64_t NextConditionChange() const;
  void ReloadChangedConditions();
  void StartConditions(uint64_t at);
  void ApplyConditionsAt(uint64_t at);
  void LogConditionLines(const std::vector<size_t>& which, const char* what);
  bool HeldBack(const PSRecordDescriptor& record, uint64_t* jitterTarget,
                uint64_t target);
  // Reports every video subscription that is not yet disconnected as
  // disconnected, with its motion state first, at (seconds, milliseconds).
  void ReportVideoDisconnected(uint32_t seconds, uint32_t milliseconds);

  // Hands the record in `recordBuffer` (described by `record`) to one
  // subscription, stamped `stamp`.  Video: connection status, motion status when changed,
  // then the frame; audio: the frame only.  Video standards without a
  // format word, and records too short to hold their own header, are
  // dropped without any message.  Playback thread, `lock` held.
  void DeliverRecord(StreamKind kind, const StreamInfo& stream,
                     ChannelSubscription& subscription,
                     const PSRecordDescriptor& record, Stamp stamp);

  // Binds channel `channelIndex` of a device to its stream of kind `kind`,
  // under `lock`, and writes the stream's properties (and, the first time,
  // its name) into the device's channel.  Nothing when the player has no
  // subscription for that channel.
  void SubscribeChannel(StreamKind kind, int32_t deviceNumber,
                        bool deviceEnabled, int32_t channelIndex,
                        InputConfig& configuration, StreamInfo& properties);

  // SubscribeDevices for the channels of one kind of one device;
  // `positions` indexes the subscriptions of that kind.
  void SubscribeKind(StreamKind kind,
                     const std::map<std::pair<int32_t, int32_t>, size_t>&
                         positions,
                     CDevice& device);

  // The player's stream list and subscription list of one kind.
  StreamList& StreamsOf(StreamKind kind) {
    return kind == StreamKind::kVideo ? videoStreamList : audioStreamList;
  }
  SubscriptionList& SubscriptionsOf(StreamKind kind) {
    return kind == StreamKind::kVideo ? videoSubscriptions
                                      : audioSubscriptions;
  }

  int64_t nextOpenTime;
  int32_t reopenInterval;
  std::atomic<bool> stopRequested;
  std::atomic<bool> running;
  boost::thread thread;
  CPSFile reader;
  uint8_t recordBuffer[kRecordBufferSize];
  DeviceAddress address;
  StreamList videoStreamList;
  StreamList audioStreamList;
  boost::mutex lock;
  SubscriptionList videoSubscriptions;
  SubscriptionList audioSubscriptions;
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
  // The playback thread's clock, the current pass's timing, the watch for
  // the seam, and where and how the next seamless pass begins.
  CPlayClock playClock;
  PassTiming timing;
  CSeamTracker seam;
  bool seamPending;
  uint64_t seamAnchor;
  Stamp seamStamp;

  // Conditions: the file, its stamp when read (-1: none), the schedule,
  // the limit on its begin and end lines; whether it runs (from the first
  // frame), its time 0 and the moment it was last brought up to on the
  // play clock; the random numbers for drop and jitter; per video stream,
  // lost until its next key frame.
  std::string conditionsPath;
  int64_t conditionsStamp;
  CConditionSchedule conditions;
  CLogLimit conditionLog;
  bool conditionsRunning;
  uint64_t conditionsOrigin;
  uint64_t conditionsAt;
  uint64_t randomState;
  bool lostUntilKeyFrame[kPSVideoStreamCount];
};

// Stops every player of the list: asks each playing one to end, then waits
// for all of them, so the whole takes about as long as one Stop.
void StopPlayers(const std::vector<boost::shared_ptr<CPSThread> >& players);

// Brings `subscriptions` in line with `deviceNumbers` x [0, channelCount),
// keeping surviving entries in place, and maps channel k to stream
// k mod |streams|.
void RebuildSubscriptions(SubscriptionList& subscriptions,
                          const StreamList& streams,
                          const std::set<int32_t>& deviceNumbers,
                          int32_t channelCount);
// The same with a channel count per device number (device -> count).
// Linear in the number of subscriptions, apart from map lookups.
void RebuildSubscriptions(SubscriptionList& subscriptions,
                          const StreamList& streams,
                          const std::map<int32_t, int32_t>& channelCounts);

// Length of the file at `path`, or -1 when it is not a readable regular
// file.  Used to notice a recording that was deleted or replaced on disk.
int64_t DataFileLength(const std::string& path);

}  // namespace norv

#endif  // QUORVANE_PLAYBACK_PS_THREAD_H_
