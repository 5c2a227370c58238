// Request blocks for the host callback.  Every block is built on the stack
// of the calling thread, zeroed first, and lives for one callback.
#include "link/host_request.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "link/block_bytes.h"

namespace norv {

namespace {

// Each sender here ends in the same two steps: FillCommon writes the fields that every request
// shares, then Dispatch calls the host. SendRequest adds nothing in between, LogMessage adds the
// level, and SendMediaFrame adds the media part. FillCommon has to come first, because it clears
// the whole block. SendMediaFrame reads the stored callback, while SendRequest and LogMessage use
// the one their caller passes; that stored pointer is the only state kept between calls.
constexpr size_t kLogBufferSize = 512;

std::atomic<HostCallback> storedCallback(nullptr);

// Zeroes `block` and fills the common part.
void FillCommon(uint8_t* block, uint32_t type, uint32_t format,
                uint32_t sourceId, const void* data, uint32_t dataLength) {
  // Fields that a sender leaves out reach the host as zero, such as the frame type, flags and
  // extra length of an audio frame.
  std::memset(block, 0, kHostRequestSize);
  PutU32(block, kRequestSizeOffset, kHostRequestSize);
  PutU32(block, kRequestVersionOffset, kBlockVersion);
  PutU32(block, kRequestDataLengthOffset, dataLength);
  // Only the address goes into the block, so the payload must stay alive until the callback
  // returns.
  PutPointer(block, kRequestDataOffset, data);
  PutU32(block, kRequestSourceIdOffset, sourceId);
  PutU32(block, kRequestTypeOffset, type);
  PutU32(block, kRequestFormatOffset, format);
}

// Hands a finished request block to the host with a fresh result block.
int Dispatch(HostCallback callback, uint8_t* block) {
  uint8_t result[kHostResultSize];
  PutU32(result, kResultSizeOffset, kHostResultSize);
  PutU32(result, kResultVersionOffset, kBlockVersion);
  PutU32(result, kResultZeroOffset, 0);
  return callback(block, result);
}

}  // namespace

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
  int written = std::vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  if (written < 0) text[0] = '\0';  // an encoding error leaves no text
  // Counts the closing zero, so "abc" is sent as 4 bytes. `written` would not do: for a
  // 600-character line it is 600, while `text` holds 511.
  const uint32_t length = static_cast<uint32_t>(std::strlen(text)) + 1;

  uint8_t block[kHostRequestSize];
  FillCommon(block, kRequestLogLine, kFormatLogLine, sourceId, text, length);
  PutU32(block, kRequestLevelOffset, level);
  Dispatch(callback, block);
}

int SendMediaFrame(uint32_t type, uint32_t sourceId, const void* data,
                   uint32_t dataLength, uint32_t seconds,
                   uint32_t milliseconds, uint32_t format, uint8_t frameType,
                   uint8_t frameFlags, uint32_t extraLength,
                   const void* extra) {
  // Loaded once, so the null test and the later call use the same pointer even if another thread
  // stores a new one in between.
  HostCallback callback = StoredHostCallback();
  if (callback == nullptr) return 0;
  uint8_t block[kHostRequestSize];
  FillCommon(block, type, format | kFormatBase, sourceId, data, dataLength);
  PutU32(block, kRequestMediaSizeOffset, kMediaPartSize);
  PutU32(block, kRequestMediaVersionOffset, kBlockVersion);
  PutU32(block, kRequestSecondsOffset, seconds);
  // Keeps the low 16 bits; a wider write would run into the frame type byte at offset 58.
  PutU16(block, kRequestMillisecondsOffset,
         static_cast<uint16_t>(milliseconds));
  if (type == kRequestVideoFrame) {
    block[kRequestFrameTypeOffset] = frameType;
    block[kRequestFrameFlagsOffset] = frameFlags;
    // At most 192 - 64 = 128 bytes fit behind the offset: an `extraLength` of 200 copies 128 and
    // reports 128. A null `extra` counts as 0 whatever its length says.
    const uint32_t n =
        extra == nullptr ? 0
                         : (extraLength < kMaxExtraLength ? extraLength
                                                          : kMaxExtraLength);
    if (n != 0) {
      std::memcpy(block + kRequestExtraOffset, extra, n);
      PutU32(block, kRequestExtraLengthOffset, n);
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
  return SendMediaFrame(kRequestAudioFrame, sourceId, data, dataLength,
                        seconds, milliseconds, format, 0, 0, 0, nullptr);
}

}  // namespace norv
