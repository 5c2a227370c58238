// Request blocks for the host callback.  Every block is built on the stack
// of the calling thread, zeroed first, and lives for one callback.
#include "host/host_request.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/block_bytes.h"

namespace norv {

namespace {

// Offsets within the 192-byte request block.
constexpr uint32_t kOffsetSize = 0;
constexpr uint32_t kOffsetVersion = 4;
constexpr uint32_t kOffsetDataLength = 8;
constexpr uint32_t kOffsetData = 16;
constexpr uint32_t kOffsetSourceId = 24;
constexpr uint32_t kOffsetType = 32;
constexpr uint32_t kOffsetFormat = 36;
// Used by log lines only. The offset falls inside the media part, where media frames leave these
// four bytes zero.
constexpr uint32_t kOffsetLevel = 48;
constexpr uint32_t kOffsetMediaSize = 40;
constexpr uint32_t kOffsetMediaVersion = 44;
constexpr uint32_t kOffsetSeconds = 52;
constexpr uint32_t kOffsetMilliseconds = 56;
constexpr uint32_t kOffsetFrameType = 58;
constexpr uint32_t kOffsetFrameFlags = 59;
constexpr uint32_t kOffsetExtraLength = 60;
constexpr uint32_t kOffsetExtra = 64;

// The media part runs from its own size field to the end of the block: 192 - 40 = 152 bytes, extra
// bytes included.
constexpr uint32_t kMediaPartSize = kHostRequestSize - kOffsetMediaSize;
// Extra bytes are stored in the block itself, so they get what is left after offset 64: 192 - 64 =
// 128.
constexpr uint32_t kMaxExtraLength = kHostRequestSize - kOffsetExtra;
constexpr size_t kLogBufferSize = 512;

// Null until StoreHostCallback runs; the senders treat null as no host and send nothing. Atomic,
// so it can be replaced while another thread is sending.
std::atomic<HostCallback> storedCallback(nullptr);

// Zeroes `block` and fills the common part.
void FillCommon(uint8_t* block, uint32_t type, uint32_t format,
                uint32_t sourceId, const void* data, uint32_t dataLength) {
  // Must come before any field is written, so callers add their own fields after FillCommon. Bytes
  // that nobody sets, such as the gap at 12 to 15, reach the host as zero.
  std::memset(block, 0, kHostRequestSize);
  PutU32(block, kOffsetSize, kHostRequestSize);
  PutU32(block, kOffsetVersion, 1);
  PutU32(block, kOffsetDataLength, dataLength);
  // Only the pointer goes into the block, so the data must stay valid until the callback returns.
  PutPointer(block, kOffsetData, data);
  PutU32(block, kOffsetSourceId, sourceId);
  PutU32(block, kOffsetType, type);
  PutU32(block, kOffsetFormat, format);
}

// Hands a finished request block to the host with a fresh result block.
int Dispatch(HostCallback callback, uint8_t* block) {
  uint8_t result[kHostResultSize];
  PutU32(result, 0, kHostResultSize);
  PutU32(result, 4, 1);
  PutU32(result, 8, 0);
  return callback(block, result);
}

}  // namespace

// Device 3, channel 2 puts 0x0302 into the low 16 bits. Both numbers are cut to eight bits, so
// device 256 gives the same id as device 0.
uint32_t VideoChannelId(int32_t deviceNumber, int32_t channelIndex) {
  return kModuleId | (static_cast<uint32_t>(deviceNumber) & 0xFF) << 8 |
         (static_cast<uint32_t>(channelIndex) & 0xFF);
}

uint32_t AudioChannelId(int32_t deviceNumber, int32_t channelIndex) {
  // The offset of 16 separates audio from video ids as long as video indexes stay below 16: audio
  // channel 2 of device 3 ends in 0x0312.
  return kModuleId | (static_cast<uint32_t>(deviceNumber) & 0xFF) << 8 |
         ((static_cast<uint32_t>(channelIndex) + 16) & 0xFF);
}

HostCallback StoredHostCallback() { return storedCallback.load(); }

void StoreHostCallback(HostCallback callback) { storedCallback.store(callback); }

int SendRequest(HostCallback callback, uint32_t type, uint32_t format,
                uint32_t sourceId, const void* data, uint32_t dataLength) {
  if (callback == nullptr) return 0;
  uint8_t block[kHostRequestSize];
  FillCommon(block, type, format, sourceId, data, dataLength);
  return Dispatch(callback, block);
}

void LogMessage(uint32_t sourceId, HostCallback callback, uint32_t level,
                const char* format, ...) {
  if (callback == nullptr || format == nullptr) return;
  char text[kLogBufferSize];
  va_list arguments;
  va_start(arguments, format);
  // Longer text is cut to 511 characters plus the zero, yet the return value still counts the full
  // text. The length is therefore measured from the buffer below.
  int written = std::vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  if (written < 0) text[0] = '\0';  // an encoding error leaves no text
  // The terminating zero is counted: "abc" is sent as 4 bytes, and an empty text as 1.
  const uint32_t length = static_cast<uint32_t>(std::strlen(text)) + 1;

  uint8_t block[kHostRequestSize];
  FillCommon(block, kRequestLogLine, kFormatLogLine, sourceId, text, length);
  PutU32(block, kOffsetLevel, level);
  Dispatch(callback, block);
}

int SendMediaFrame(uint32_t type, uint32_t sourceId, const void* data,
                   uint32_t dataLength, uint32_t seconds,
                   uint32_t milliseconds, uint32_t format, uint8_t frameType,
                   uint8_t frameFlags, uint32_t extraLength,
                   const void* extra) {
  // Read once, so the null test and the call use the same pointer even if another is stored in
  // between.
  HostCallback callback = StoredHostCallback();
  if (callback == nullptr) return 0;
  uint8_t block[kHostRequestSize];
  FillCommon(block, type, format | kFormatBase, sourceId, data, dataLength);
  PutU32(block, kOffsetMediaSize, kMediaPartSize);
  PutU32(block, kOffsetMediaVersion, 1);
  PutU32(block, kOffsetSeconds, seconds);
  // The field has 16 bits; the frame type follows directly at offset 58.
  PutU16(block, kOffsetMilliseconds, static_cast<uint16_t>(milliseconds));
  if (type == kRequestVideoFrame) {
    block[kOffsetFrameType] = frameType;
    block[kOffsetFrameFlags] = frameFlags;
    // A null pointer counts as no extra bytes, and a longer run is cut silently: 200 bytes become
    // 128, and the block states 128.
    const uint32_t n =
        extra == nullptr ? 0
                         : (extraLength < kMaxExtraLength ? extraLength
                                                          : kMaxExtraLength);
    if (n != 0) {
      std::memcpy(block + kOffsetExtra, extra, n);
      PutU32(block, kOffsetExtraLength, n);
    }
  }
  return Dispatch(callback, block);
}

int SendVideoFrame(uint32_t sourceId, const void* data, uint32_t dataLength,
                   uint32_t seconds, uint32_t milliseconds, uint32_t format,
                   uint8_t frameType, uint8_t frameFlags,
                   uint32_t extraLength, const void* extra) {
  return SendMediaFrame(kRequestVideoFrame, sourceId, data, dataLength,
                        seconds, milliseconds, format, frameType, frameFlags,
                        extraLength, extra);
}

int SendAudioFrame(uint32_t sourceId, const void* data, uint32_t dataLength,
                   uint32_t seconds, uint32_t milliseconds, uint32_t format) {
  // The zeros and the null are placeholders: for any type but video, SendMediaFrame leaves the
  // frame and extra fields zero.
  return SendMediaFrame(kRequestAudioFrame, sourceId, data, dataLength,
                        seconds, milliseconds, format, 0, 0, 0, nullptr);
}

}  // namespace norv
