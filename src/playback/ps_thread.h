// Playback: one file player (CPSThread) per recording path, the channel
// subscriptions that bind device channels to recorded streams, the
// real-time playback thread and the delivery of frames and status reports
// to the host.
//
// Ownership: CModule::players owns the players; a player owns its reader,
// its record buffer (inside the object), its stream lists, subscriptions and
// thread.  Every owner calls Stop() before releasing a player.
//
// Threading: the run-loop thread constructs players and calls
// OpenRecording, SubscribeChannel, Start and Stop; Close calls Stop after the
// loop has ended.  The playback thread runs RunPlayback, DeliverRecord and,
// as it ends, CloseRecording.  `lock` guards the subscription lists against
// the playback thread; `stopRequested` and `running` are shared atomics.
// The stream lists and the reader belong to whichever side holds the player
// while `running` is false: the run loop before Start, the playback thread
// from Start until it clears `running`.
#ifndef QUORVANE_PLAYBACK_PS_THREAD_H_
#define QUORVANE_PLAYBACK_PS_THREAD_H_

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "devices/device.h"
#include "recording/ps_file.h"

namespace norv {

// The binding of one device channel to one recorded stream, with the
// connection and motion state last reported to the host.
class ChannelSubscription {
 public:
  int32_t streamId = -1;  // -1: no stream
  int32_t deviceNumber = 0;
  int32_t channelIndex = 0;
  int32_t connectionState = -1;  // -1 not reported, 0 disconnected, 1 connected
  int32_t motionState = -1;      // -1 not reported, 0 no motion, 1 motion
  bool enabled = true;
};

typedef std::vector<ChannelSubscription> SubscriptionList;
typedef std::vector<StreamInfo> StreamList;

class CPSThread {
 public:
  static constexpr uint32_t kRecordBufferSize = 0x3FFFFF;

  explicit CPSThread(const DeviceAddress& playerAddress);
  ~CPSThread();
  CPSThread(const CPSThread&) = delete;
  CPSThread& operator=(const CPSThread&) = delete;

  // Opens the recording no earlier than one reopen interval after the
  // previous attempt (or the construction); true when it is open and its
  // stream headers were read.  Run-loop thread, only while not running.
  bool OpenRecording(const DeviceAddress& openAddress,
                     const std::set<int32_t>& deviceNumbers);
  // Closes the reader and reports the video channels disconnected.
  void CloseRecording();
  // Starts the playback thread running RunPlayback.  Sets `running` before
  // the thread exists, so a Stop right after Start always joins it.  Joins
  // the handle of an earlier, already ended thread first.  When the thread
  // cannot be created, boost::thread_resource_error propagates to the caller
  // and the player is left as it was (not running); catching it is the
  // caller's job.
  void Start();
  // Asks the playback thread to end and joins it, then clears `running` and
  // `stopRequested`.  Nothing at all when not running.  Returns within about
  // one sleep slice (or one record read and delivery) plus the 1000 ms rest.
  void Stop();

  // The playback thread's body: indexes the records by (seconds,
  // milliseconds, stream index), replays them in that order paced against
  // the millisecond clock, rests 1000 ms and starts over until
  // `stopRequested`.  A read error, or a recording that was deleted or
  // changed on disk, ends the thread after the rest; such a thread clears
  // `stopRequested` as it ends, so the run loop opens and plays it again.
  // Runs CloseRecording and clears `running` as its last actions.
  void RunPlayback();

  // Hands the record in `recordBuffer` (described by `record`) to one
  // subscription.  Video: connection status, motion status when changed,
  // then the frame; audio: the frame only.  Video standards without a
  // format word, and records too short to hold their own header, are
  // dropped without any message.  Playback thread, `lock` held.
  void DeliverRecord(bool video, const StreamInfo& stream,
                     ChannelSubscription& subscription,
                     const PSRecordDescriptor& record, uint32_t deliveryTime);

  // Binds channel `channelIndex` of a device to its stream in `streams`,
  // under `lock`, and writes the stream's properties (and, the first time,
  // its name) into the device's channel.
  void SubscribeChannel(SubscriptionList& subscriptions,
                        const StreamList& streams, int32_t deviceNumber,
                        bool deviceEnabled, int32_t channelIndex,
                        InputConfig& configuration, StreamInfo& properties);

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
};

// Brings `subscriptions` in line with `deviceNumbers` x [0, channelCount),
// keeping surviving entries in place, and maps channel k to stream
// k mod |streams|.
void RebuildSubscriptions(SubscriptionList& subscriptions,
                          const StreamList& streams,
                          const std::set<int32_t>& deviceNumbers,
                          int32_t channelCount);

// Length of the file at `path`, or -1 when it is not a readable regular
// file.  Used to notice a recording that was deleted or replaced on disk.
int64_t DataFileLength(const std::string& path);

}  // namespace norv

#endif  // QUORVANE_PLAYBACK_PS_THREAD_H_
