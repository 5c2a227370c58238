#include "host/host_request.h"
#include "host/outbound.h"
#include "playback/ps_thread.h"

namespace norv {

namespace {

constexpr uint32_t kPesHeaderFixed = 9;  // bytes before the header data

// The frame format word of a video coding standard, or 0 for none.
uint32_t VideoFormatWord(int32_t standard) {
  switch (standard) {
    case 0:
      return 0x01000008;
    case 4:
      return 0x01000020;
    case 5:
    case 6:
      return 0x01000040;
    default:
      return 0;
  }
}

}  // namespace

void CPSThread::DeliverRecord(bool video, const StreamInfo& stream,
                              ChannelSubscription& subscription,
                              const PSRecordDescriptor& record,
                              uint32_t deliveryTime) {
  uint32_t format = kFormatAudio;
  if (video) {
    format = VideoFormatWord(stream.standard);
    if (format == 0) return;
  }
  // The payload follows the 9 fixed bytes and the H header-data bytes.
  if (record.size <= 8) return;
  const uint32_t payloadStart = kPesHeaderFixed + recordBuffer[8];
  if (record.size < payloadStart) return;
  const uint8_t* payload = recordBuffer + payloadStart;
  const uint32_t payloadLength = record.size - payloadStart;
  const uint32_t milliseconds = static_cast<uint32_t>(record.millisecond);

  if (!video) {
    SendAudioFrame(AudioChannelId(subscription.deviceNumber,
                                  subscription.channelIndex),
                   payload, payloadLength, deliveryTime, milliseconds, format);
    return;
  }
  if (subscription.connectionState != 1) {
    subscription.connectionState = 1;
    SendChannelStatus(subscription.deviceNumber, subscription.channelIndex,
                      true, deliveryTime, milliseconds);
  }
  const int32_t motion = (record.flags & 0x80) != 0 ? 1 : 0;
  if (subscription.motionState != motion) {
    subscription.motionState = motion;
    SendMotionStatus(subscription.deviceNumber, subscription.channelIndex,
                     motion == 1, deliveryTime, milliseconds);
  }
  SendVideoFrame(
      VideoChannelId(subscription.deviceNumber, subscription.channelIndex),
      payload, payloadLength, deliveryTime, milliseconds, format,
      static_cast<uint8_t>(record.frameType), record.flags, 0, nullptr);
}

}  // namespace norv
