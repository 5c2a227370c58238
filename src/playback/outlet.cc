// The outlet's messages: one record handed to the subscriptions of its
// stream, with the connection and motion reports that precede a video
// frame, the disconnection reports, and the one place they all leave by.
#include "playback/outlet.h"

#include <algorithm>

#include <boost/thread/lock_guard.hpp>

#include "link/abi.h"
#include "link/host_request.h"
#include "link/outbound.h"
#include "recording/ps_format.h"

namespace norv {

// A video frame carries its record's flags as its frame flags.
static_assert(kFrameFlagMotion == kPSFlagMotion,
              "the host's motion bit is the recording's motion flag");

void COutlet::ClearStreams() {
  videoStreamList.clear();
  audioStreamList.clear();
}

void COutlet::AddStream(StreamKind kind, const StreamInfo& stream) {
  StreamsOf(kind).push_back(stream);
}

void COutlet::DeliverToSubscribers(const PSRecordDescriptor& record,
                                   const uint8_t* buffer, Stamp stamp,
                                   uint32_t picture) {
  const StreamKind kind = KindOfStreamIndex(record.stream);
  const int32_t streamId = record.streamNumber;
  for (const StreamInfo& stream : StreamsOf(kind)) {
    if (stream.streamId != streamId) continue;
    boost::lock_guard<boost::mutex> guard(lock);
    for (ChannelSubscription& subscription : SubscriptionsOf(kind)) {
      if (subscription.streamId == streamId && subscription.enabled) {
        DeliverRecord(kind, stream, subscription, record, buffer, stamp,
                      picture);
      }
    }
    // The first stream with the number is the one.
    return;
  }
}

void COutlet::RecordWithheld(const PSRecordDescriptor& record,
                             uint32_t picture, HoldCause cause) {
  if (tracker == nullptr ||
      KindOfStreamIndex(record.stream) != StreamKind::kVideo) {
    return;
  }
  const int32_t streamId = record.streamNumber;
  for (const StreamInfo& stream : videoStreamList) {
    if (stream.streamId != streamId) continue;
    // A standard without a format word is never sent, so never withheld.
    if (VideoFormatWord(stream.standard) == 0) return;
    boost::lock_guard<boost::mutex> guard(lock);
    for (const ChannelSubscription& subscription : videoSubscriptions) {
      if (subscription.streamId == streamId && subscription.enabled) {
        tracker->Withheld(subscription.deviceNumber, record.stream, picture,
                          cause);
      }
    }
    return;
  }
}

void COutlet::VideoSubscribers(int32_t streamId,
                               std::vector<int32_t>* devices) {
  devices->clear();
  if (streamId != kNoStream) {
    // The records of a standard without a format word go to no one.
    for (const StreamInfo& stream : videoStreamList) {
      if (stream.streamId != streamId) continue;
      if (VideoFormatWord(stream.standard) == 0) return;
      break;
    }
  }
  boost::lock_guard<boost::mutex> guard(lock);
  for (const ChannelSubscription& subscription : videoSubscriptions) {
    if (!subscription.enabled || subscription.streamId == kNoStream) continue;
    if (streamId != kNoStream && subscription.streamId != streamId) continue;
    if (std::find(devices->begin(), devices->end(),
                  subscription.deviceNumber) == devices->end()) {
      devices->push_back(subscription.deviceNumber);
    }
  }
}

void COutlet::DeliverRecord(StreamKind kind, const StreamInfo& stream,
                            ChannelSubscription& subscription,
                            const PSRecordDescriptor& record,
                            const uint8_t* buffer, Stamp stamp,
                            uint32_t picture) {
  const bool video = kind == StreamKind::kVideo;
  const uint32_t format =
      video ? VideoFormatWord(stream.standard) : kFormatAudio;
  if (format == 0) return;
  const uint32_t payloadStart = PacketPayloadOffset(buffer, record.size);
  if (payloadStart == 0) return;

  OutletMessage m;
  m.deviceNumber = subscription.deviceNumber;
  m.channelIndex = subscription.channelIndex;
  m.stamp = stamp;
  if (video) {
    if (subscription.connectionState != kConnected) {
      subscription.connectionState = kConnected;
      m.kind = OutletMessage::kConnection;
      m.on = true;
      Send(m);
    }
    const int32_t motion =
        (record.flags & kPSFlagMotion) != 0 ? kMotion : kNoMotion;
    if (subscription.motionState != motion) {
      subscription.motionState = motion;
      m.kind = OutletMessage::kMotion;
      m.on = motion == kMotion;
      Send(m);
    }
  }
  m.kind = video ? OutletMessage::kVideoFrame : OutletMessage::kAudioFrame;
  m.payload = buffer + payloadStart;
  m.length = record.size - payloadStart;
  m.format = format;
  m.frameType = static_cast<uint8_t>(record.frameType);
  m.flags = record.flags;
  m.stream = record.stream;
  m.picture = picture;
  Send(m);
}

void COutlet::ReportVideoDisconnected(Stamp stamp) {
  // The run loop may change the lists of a playing player (ServeDevices).
  boost::lock_guard<boost::mutex> guard(lock);
  OutletMessage m;
  m.stamp = stamp;
  for (ChannelSubscription& s : videoSubscriptions) {
    if (s.connectionState == kDisconnected) continue;
    s.connectionState = kDisconnected;
    m.deviceNumber = s.deviceNumber;
    m.channelIndex = s.channelIndex;
    // A channel that never received a frame has reported no motion.
    m.kind = OutletMessage::kMotion;
    m.on = s.motionState == kMotion;
    Send(m);
    m.kind = OutletMessage::kConnection;
    m.on = false;
    Send(m);
  }
}

void COutlet::Send(const OutletMessage& m) {
  const uint32_t seconds = m.stamp.seconds;
  const uint32_t milliseconds = m.stamp.milliseconds;
  switch (m.kind) {
    case OutletMessage::kConnection:
      SendChannelStatus(m.deviceNumber, m.channelIndex, m.on, seconds,
                        milliseconds);
      break;
    case OutletMessage::kMotion:
      SendMotionStatus(m.deviceNumber, m.channelIndex, m.on, seconds,
                       milliseconds);
      break;
    case OutletMessage::kVideoFrame:
      SendVideoFrame(VideoChannelId(m.deviceNumber, m.channelIndex),
                     m.payload, m.length, seconds, milliseconds, m.format,
                     m.frameType, m.flags, 0, nullptr);
      break;
    case OutletMessage::kAudioFrame:
      SendAudioFrame(AudioChannelId(m.deviceNumber, m.channelIndex),
                     m.payload, m.length, seconds, milliseconds, m.format);
      break;
  }
  // Every message about a channel has gone to the host here, in the order
  // the host received them, with the lock held.
  if (m.kind == OutletMessage::kVideoFrame && tracker != nullptr) {
    tracker->Sent(m.deviceNumber, m.stream, m.picture);
  }
}

}  // namespace norv
