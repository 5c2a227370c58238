// The fixed bytes of a record's packet header and the fields readers take
// from it.
#include <cstring>

#include "recording/ps_format.h"

namespace norv {

const uint8_t kPSPackHeader[kPSPackHeaderSize] = {
    0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00,
    0x04, 0x01, 0x00, 0x00, 0x03, 0xFA, 0xFF, 0xFF};

void BuildPacketHeader(const PSPacketFields& f, uint8_t* h) {
  // The length counts the bytes after its own field, which ends at offset 6. Only 16 bits fit, so
  // a record of 65,568 bytes stores 26; the size code below holds the full size.
  const uint32_t pesLength = (f.size - 6) & 0xFFFF;
  h[0] = 0x00;
  h[1] = 0x00;
  h[2] = 0x01;
  h[kPktStreamId] = f.streamId;
  h[kPktLength] = static_cast<uint8_t>(pesLength >> 8);
  h[kPktLength + 1] = static_cast<uint8_t>(pesLength);
  h[6] = 0x80;
  h[7] = 0xC1;
  // With the nine fixed bytes, 23 puts the payload at 32, and each extra group moves it by 4: two
  // groups give 31 and offset 40.
  h[kPktHeaderLength] = static_cast<uint8_t>(23 + 4 * f.extraGroups);
  PutTimestamp(f.pts, h + kPktPts);
  PutTimestamp(f.dts, h + kPktDts);
  h[19] = 0x0F;
  h[kPktExtLength] = static_cast<uint8_t>(0x80 | (11 + 4 * f.extraGroups));
  PutSizeCode(f.previousSize, h + kPktPreviousSize);
  PutSizeCode(f.size, h + kPktSize);
  h[kPktTypeByte] = f.typeByte;
  h[kPktStreamByte] = f.streamByte;
  h[kPktStuffing] = static_cast<uint8_t>(0xC0 | (f.stuffing & 0x1F));
  h[kPktDate] = static_cast<uint8_t>(f.date);
  h[kPktDate + 1] = static_cast<uint8_t>(f.date >> 8);
}

// Undoes the length written above: 19 gives (19 - 11) / 4 = 2 groups.
int PacketExtraGroups(const uint8_t* h) {
  int len = h[kPktExtLength] & 0x7F;
  return len >= 11 ? (len - 11) / 4 : 0;
}

}  // namespace norv
