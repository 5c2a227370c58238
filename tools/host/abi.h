// The binary interface between a host and the plug-in, as the host sees it:
// the eight entry points, the offsets of their request and result blocks,
// and the request blocks the plug-in passes to the host callback.
//
// This header is the test host's own copy of that interface; it includes
// nothing of the plug-in, as any real host program would.  All blocks are
// little-endian and are read and written byte-exactly through the helpers
// below, never through casts to structures.
#ifndef QUORVANE_TOOLS_HOST_ABI_H_
#define QUORVANE_TOOLS_HOST_ABI_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace norv {
namespace abi {

// Every entry point and the host callback take a request block and a result
// block and return an integer (entry points always return 0).
typedef int (*EntryPoint)(void* request, void* result);
typedef int (*HostCallbackFn)(void* request, void* result);

// Names the plug-in exports, in the order the host resolves them.
constexpr int kEntryPointCount = 8;
inline constexpr const char* kEntryPointNames[kEntryPointCount] = {
    "Load", "Unload", "Open", "Close", "Read", "Write", "Seek", "IOCTL"};
enum EntryIndex { kLoad, kUnload, kOpen, kClose, kRead, kWrite, kSeek, kIoctl };

// Size of the blocks the host passes to entry points.  The largest field any
// entry point touches ends at offset 64 (the Load reply); the host gives more
// room and zeroes it all.
constexpr size_t kEntryBlockSize = 256;

// Entry block fields.  The first eight bytes hold size and version, which
// the plug-in never reads; the host fills them as a courtesy.
constexpr size_t kBlockSize = 0;
constexpr size_t kBlockVersion = 4;
constexpr size_t kLoadCallback = 16;      // request: 64-bit callback pointer
constexpr size_t kLoadReplyModuleId = 8;  // result: the module's ID
constexpr size_t kIoctlCommand = 8;       // request: u32 command
constexpr size_t kIoctlLength = 24;       // request: i32 message length
constexpr size_t kIoctlMessage = 32;      // request: 64-bit message pointer
constexpr size_t kIoctlStatus = 12;       // result: i32 status
constexpr uint32_t kIoctlRun = 1;
constexpr uint32_t kIoctlConfigure = 2;

// Host callback request block (192 bytes) and result block (12 bytes).
constexpr size_t kRequestSize = 192;
constexpr size_t kResultSize = 12;
constexpr size_t kReqSize = 0;
constexpr size_t kReqVersion = 4;
constexpr size_t kReqDataLength = 8;
constexpr size_t kReqData = 16;
constexpr size_t kReqSourceId = 24;
constexpr size_t kReqType = 32;
constexpr size_t kReqFormat = 36;
constexpr size_t kReqLevel = 48;  // log lines
// Frame part (types 1 and 2).
constexpr size_t kReqMediaSize = 40;
constexpr size_t kReqMediaVersion = 44;
constexpr size_t kReqSeconds = 52;
constexpr size_t kReqMilliseconds = 56;  // u16
constexpr size_t kReqFrameType = 58;     // u8
constexpr size_t kReqFrameFlags = 59;    // u8, bit 7 is motion
constexpr size_t kReqExtraLength = 60;
constexpr size_t kReqExtra = 64;
constexpr uint32_t kMediaPartSize = 152;
constexpr uint32_t kMaxExtra = 128;

// Request types.
constexpr uint32_t kTypeVideo = 1;
constexpr uint32_t kTypeAudio = 2;
constexpr uint32_t kTypeStatus = 4;
constexpr uint32_t kTypeLog = 64;
constexpr uint32_t kTypeDocument = 256;

// Format words: 0x01000000 ORed with one flag.
constexpr uint32_t kFormatBase = 0x01000000;
constexpr uint32_t kFormatLog = 0x01000002;
constexpr uint32_t kFormatVideoStd0 = 0x01000008;   // standard 0
constexpr uint32_t kFormatXml = 0x01000010;
constexpr uint32_t kFormatVideoStd4 = 0x01000020;   // standard 4
constexpr uint32_t kFormatVideoStd56 = 0x01000040;  // standard 5 or 6
constexpr uint32_t kFormatAudio = 0x01000080;

constexpr uint32_t kModuleId = 0x00480000;

// Channel ID of a device channel: module | (device & 0xFF) << 8 | byte,
// where the byte is the index for video and index + 16 for audio.
inline uint32_t ChannelId(uint32_t module, int device, bool audio, int index) {
  uint32_t byte = static_cast<uint32_t>(audio ? index + 16 : index) & 0xFF;
  return module | (static_cast<uint32_t>(device) & 0xFF) << 8 | byte;
}

inline uint32_t ReadU32(const void* block, size_t offset) {
  const unsigned char* p = static_cast<const unsigned char*>(block) + offset;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline uint16_t ReadU16(const void* block, size_t offset) {
  const unsigned char* p = static_cast<const unsigned char*>(block) + offset;
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint8_t ReadU8(const void* block, size_t offset) {
  return static_cast<const unsigned char*>(block)[offset];
}

inline void WriteU32(void* block, size_t offset, uint32_t value) {
  unsigned char* p = static_cast<unsigned char*>(block) + offset;
  p[0] = static_cast<unsigned char>(value);
  p[1] = static_cast<unsigned char>(value >> 8);
  p[2] = static_cast<unsigned char>(value >> 16);
  p[3] = static_cast<unsigned char>(value >> 24);
}

// Pointers travel as 64-bit values in host byte order (the plug-in and the
// host share one process).
inline const void* ReadPointer(const void* block, size_t offset) {
  const void* value;
  std::memcpy(&value, static_cast<const unsigned char*>(block) + offset,
              sizeof value);
  return value;
}

inline void WritePointer(void* block, size_t offset, const void* value) {
  std::memcpy(static_cast<unsigned char*>(block) + offset, &value,
              sizeof value);
}

static_assert(sizeof(void*) == 8, "the plug-in interface has 64-bit pointers");

}  // namespace abi
}  // namespace norv

#endif  // QUORVANE_TOOLS_HOST_ABI_H_
