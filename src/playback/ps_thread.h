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
// Threading: the run-loop thread constructs players and calls
// OpenRecording, SubscribeDevices, Start and Stop; Close calls Stop after the
// loop has ended.  The playback thread runs RunPlayback, DeliverRecord and,
// as it ends, CloseRecording.  `lock` guards the subscription lists against
// the playback thread; `stopRequested` and `running` are shared atomics.
// The stream lists and the reader belong to whichever side holds the player
// while `running` is false: the run loop before Start, the playback thread
// from Start until it clears `running`.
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

#include "devices/device.h"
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
  // Closes the reader, logs "Closed PATH." (unless `logClose` is false) and
  // reports the video channels disconnected.
  void CloseRecording(bool logClose = true);
  // The log lines of a failed open: the first kFailedOpensLoggedInFull
  // failures in a row are logged in full ("Failed to open PATH (error
  // N)."), later ones only once every kFailureLogInterval seconds, saying
  // how many tries failed since the last such line.  `failure` has one %s
  // for the path and one %d for `code` and no final stop.  True when the
  // failure was logged in full, and so its close should be too.
  bool ReportFailedOpen(const char* failure, int code, int64_t now);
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
  // `stopRequested`.  A read error, a recording that was deleted or changed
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
  // `target` milliseconds after `anchor` on the millisecond clock, or until
  // a stop is asked for; false when one was.  DeliverToSubscribers hands
  // the record in `recordBuffer` to every enabled subscription of its
  // stream, under `lock`, with the properties of the first stream of the
  // kind that has its stream number (streams sharing a number feed the same
  // subscriptions; the record goes out once).
  bool WaitUntil(uint32_t anchor, uint32_t target);
  void DeliverToSubscribers(const PSRecordDescriptor& record,
                            uint32_t deliveryTime);

  // Hands the record in `recordBuffer` (described by `record`) to one
  // subscription.  Video: connection status, motion status when changed,
  // then the frame; audio: the frame only.  Video standards without a
  // format word, and records too short to hold their own header, are
  // dropped without any message.  Playback thread, `lock` held.
  void DeliverRecord(StreamKind kind, const StreamInfo& stream,
                     ChannelSubscription& subscription,
                     const PSRecordDescriptor& record, uint32_t deliveryTime);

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
};

// Stops every player of the list: asks each playing one to end, then waits
// for all of them, so the whole takes about as long as one Stop.
void StopPlayers(const std::vector<boost::shared_ptr<CPSThread> >& players);

// Reports every video subscription that is not yet known disconnected as
// disconnected: its motion state (a channel that never had a frame reports
// no motion), then the disconnection, both dated with the calendar time of
// this moment (seconds since 1970 and its milliseconds); its connection
// state becomes kDisconnected.  These are the reports of a recording that
// closes.  The caller holds the player's `lock` or otherwise owns the list.
void ReportDisconnected(SubscriptionList& videoSubscriptions);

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
