// Frame delivery: one record handed to one channel subscription, with the
// connection and motion reports that precede a video frame.
#include "link/abi.h"
#include "link/host_request.h"
#include "link/outbound.h"
#include "playback/ps_thread.h"
#include "recording/ps_format.h"

namespace norv {

// A video frame carries its record's flags as its frame flags.
static_assert(kFrameFlagMotion == kPSFlagMotion,
              "the host's motion bit is the recording's motion flag");

// Hands on the record in recordBuffer, so that buffer must still hold the record described. The
// subscription remembers the last connection and motion state reported, which limits reports to
// changes.
void CPSThread::DeliverRecord(StreamKind kind, const StreamInfo& stream,
                              ChannelSubscription& subscription,
                              const PSRecordDescriptor& record,
                              Stamp stamp) {
  const bool video = kind == StreamKind::kVideo;
  const uint32_t format =
      video ? VideoFormatWord(stream.standard) : kFormatAudio;
  // A zero format word means there is no format to announce, so the record is passed over before
  // any state changes.
  if (format == 0) return;
  const uint32_t payloadStart = PacketPayloadOffset(recordBuffer, record.size);
  if (payloadStart == 0) return;
  const uint8_t* payload = recordBuffer + payloadStart;
  // The subtraction is unsigned and relies on the payload starting within the record.
  const uint32_t payloadLength = record.size - payloadStart;
  const uint32_t deliveryTime = stamp.seconds;
  const uint32_t milliseconds = stamp.milliseconds;

  // Audio goes out by itself and leaves the subscription's connection and motion states alone.
  if (!video) {
    SendAudioFrame(AudioChannelId(subscription.deviceNumber,
                                  subscription.channelIndex),
                   payload, payloadLength, deliveryTime, milliseconds, format);
    return;
  }
  // The connection is reported before motion and the frame, all with the same stamp. While the
  // state stays connected, later frames skip this.
  if (subscription.connectionState != kConnected) {
    subscription.connectionState = kConnected;
    SendChannelStatus(subscription.deviceNumber, subscription.channelIndex,
                      true, deliveryTime, milliseconds);
  }
  const int32_t motion =
      (record.flags & kPSFlagMotion) != 0 ? kMotion : kNoMotion;
  // Three frames flagged motion, motion, none send two reports at most after the first state is
  // known: one on a change to motion, one on the change back.
  if (subscription.motionState != motion) {
    subscription.motionState = motion;
    SendMotionStatus(subscription.deviceNumber, subscription.channelIndex,
                     motion == kMotion, deliveryTime, milliseconds);
  }
  SendVideoFrame(
      VideoChannelId(subscription.deviceNumber, subscription.channelIndex),
      payload, payloadLength, deliveryTime, milliseconds, format,
      static_cast<uint8_t>(record.frameType), record.flags, 0, nullptr);
}

}  // namespace norv
