// A player's outlet: the channel subscriptions that bind device channels to
// the recording's streams, the lock that guards them, and every message
// the player sends about its channels (frames, connection and motion
// reports).  Every such message leaves through COutlet::Send, where what
// was sent is known once it is out.
//
// Ownership: the player (CPSThread) owns its outlet, with its stream lists
// and subscription lists.
//
// Threading:
//   the stream lists change only while the player is not running
//   (ClearStreams, AddStream: the controller's thread), and are read
//   without the lock by both sides;
//   the subscription lists are guarded by `lock`: the controller rebuilds
//   and subscribes them (ServeDevices, SubscribeChannel, SubscribeDevices)
//   while the playback thread delivers (DeliverToSubscribers) and reports
//   (ReportVideoDisconnected).  Each operation takes the lock itself; the
//   host callback is called with it held.  No other lock is taken while it
//   is held.
//   the tracker of what was sent (`tracker`, the pass's) is set by the
//   controller only while the player is not running; the outlet feeds it
//   from the playback thread alone (video frames in Send, RecordWithheld),
//   with the lock held; the tracker takes no lock.
#ifndef QUORVANE_PLAYBACK_OUTLET_H_
#define QUORVANE_PLAYBACK_OUTLET_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <boost/thread/mutex.hpp>

#include "devices/device.h"
#include "playback/pass_timing.h"
#include "playback/sent_tracker.h"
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

// One message about one channel, as it goes to the host.
struct OutletMessage {
  enum Kind { kConnection, kMotion, kVideoFrame, kAudioFrame };
  Kind kind = kConnection;
  int32_t deviceNumber = 0;
  int32_t channelIndex = 0;
  Stamp stamp;
  bool on = false;  // kConnection: connected; kMotion: motion
  // Frames: the payload (valid during Send only), format word, frame type
  // and flags (video).
  const uint8_t* payload = nullptr;
  uint32_t length = 0;
  uint32_t format = 0;
  uint8_t frameType = 0;
  uint8_t flags = 0;
  // Video frames: the record's stream index and its picture number in the
  // pass (its place among the stream's records).
  uint16_t stream = 0;
  uint32_t picture = 0;
};

class COutlet {
 public:
  COutlet() = default;
  COutlet(const COutlet&) = delete;
  COutlet& operator=(const COutlet&) = delete;

  // The stream lists, filled by the controller as it opens a recording:
  // emptied, then each stream with records in ascending stream index.
  // Only while the player is not running.
  void ClearStreams();
  void AddStream(StreamKind kind, const StreamInfo& stream);

  // Brings the subscription lists in line with `devices`, under the lock:
  // devices that are new are subscribed (their channels start unreported),
  // devices no longer served lose their subscriptions, the others keep
  // theirs with their states (RebuildSubscriptions).
  void ServeDevices(const DeviceChannelMap& devices);
  // Binds channel `channelIndex` of a device to its stream of kind `kind`,
  // under the lock, and writes the stream's properties (and, the first
  // time, its name) into the device's channel.  Nothing when there is no
  // subscription for that channel.
  void SubscribeChannel(StreamKind kind, int32_t deviceNumber,
                        bool deviceEnabled, int32_t channelIndex,
                        InputConfig& configuration, StreamInfo& properties);
  // SubscribeChannel for every channel of every device in `devices`, each
  // with the channel counts of its own address, in order: all video
  // channels of a device, then its audio channels.  One lookup table serves
  // the whole call, so it costs no search per channel.
  void SubscribeDevices(const std::vector<CDevice*>& devices);

  // Hands the record in `buffer` to every enabled subscription of its
  // stream, under the lock, with the properties of the first stream of
  // its kind that has its stream number (streams sharing a number feed the
  // same subscriptions; the record goes out once).  Playback thread.
  // `picture` is the record's picture number in the pass (video), for
  // the record of what was sent.
  void DeliverToSubscribers(const PSRecordDescriptor& record,
                            const uint8_t* buffer, Stamp stamp,
                            uint32_t picture = 0);
  // The numbers of the devices the subscriptions serve, ascending, each
  // once; taken under the lock.  Playback thread, to name its cameras.
  std::vector<int32_t> DeviceNumbers();
  // The video record `record`, picture `picture` of its stream, is kept
  // from the host for `cause`: tells the tracker for every device that
  // DeliverToSubscribers would have sent it to, under the lock.  Nothing
  // without a tracker.  Playback thread.
  void RecordWithheld(const PSRecordDescriptor& record, uint32_t picture,
                      HoldCause cause);
  // The devices with an enabled video subscription to stream number
  // `streamId` (any stream when kNoStream), each once, in the order of the
  // subscriptions, into `*devices` (emptied first), under the lock.  None
  // for a stream whose coding standard is never sent.
  void VideoSubscribers(int32_t streamId, std::vector<int32_t>* devices);
  // Reports every video subscription that is not yet disconnected as
  // disconnected, with its motion state first, at `stamp`, under the lock.
  void ReportVideoDisconnected(Stamp stamp);

  // For tests that look inside: the lists, to be used only while no
  // playback thread runs.
  StreamList& ForTestStreams(StreamKind kind) { return StreamsOf(kind); }
  SubscriptionList& ForTestSubscriptions(StreamKind kind) {
    return SubscriptionsOf(kind);
  }

 private:
  typedef std::map<std::pair<int32_t, int32_t>, size_t> PositionIndex;

  StreamList& StreamsOf(StreamKind kind) {
    return kind == StreamKind::kVideo ? videoStreamList : audioStreamList;
  }
  SubscriptionList& SubscriptionsOf(StreamKind kind) {
    return kind == StreamKind::kVideo ? videoSubscriptions
                                      : audioSubscriptions;
  }
  // SubscribeDevices for the channels of one kind of one device;
  // `positions` indexes the subscriptions of that kind.
  void SubscribeKind(StreamKind kind, const PositionIndex& positions,
                     CDevice& device);
  // Hands one record to one subscription.  Video: connection status,
  // motion status when changed, then the frame; audio: the frame only.
  // Video standards without a format word, and records too short to hold
  // their own header, are dropped without any message.  Lock held.
  void DeliverRecord(StreamKind kind, const StreamInfo& stream,
                     ChannelSubscription& subscription,
                     const PSRecordDescriptor& record, const uint8_t* buffer,
                     Stamp stamp, uint32_t picture);
  // Sends one message to the host; the one way out of the outlet.  Lock
  // held.
  void Send(const OutletMessage& message);

 public:
  // The fields.  Code outside the outlet uses its operations, never its
  // fields; tests use the ForTest accessors.  The stream lists are the
  // controller's while the player is not running and are only read while
  // it runs; the subscription lists are shared between the controller and
  // the playback thread and guarded by `lock` (see the top of this file).
  StreamList videoStreamList;
  StreamList audioStreamList;
  // The tracker of what was sent, or null when no record is kept.
  CSentTracker* tracker = nullptr;
  boost::mutex lock;
  SubscriptionList videoSubscriptions;
  SubscriptionList audioSubscriptions;
};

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

}  // namespace norv

#endif  // QUORVANE_PLAYBACK_OUTLET_H_
