// The binary interface to the host, named once: the fields of the blocks the
// host passes to the eight entry points and the Load reply, the request and
// result blocks of the host callback, the request types, the format words
// and the frame flag bits.  Offsets are byte offsets from the start of a
// block; every block is little-endian (see block_bytes.h).
//
// Only names and pure functions live here; no state, safe from any thread.
#ifndef QUORVANE_LINK_ABI_H_
#define QUORVANE_LINK_ABI_H_

#include <cstdint>

namespace norv {

// Identifies this plug-in to the host, and forms the top of every channel ID.
constexpr uint32_t kModuleId = 0x00480000;
// The module version the registration names.  Hosts may compare it with
// what they know of the module, so it stays as it is from build to build;
// which build is loaded is told by the programs' --version and, on
// Windows, by the version resource of the files.
constexpr char kModuleVersion[] = "9.7.0.0";

// ---- Entry blocks -------------------------------------------------------------

// Load: the host callback pointer (64 bits) in the request block.
constexpr uint32_t kLoadCallbackOffset = 16;
// Unload, Close and Seek: the one 32-bit word of the result block.
constexpr uint32_t kResultWordOffset = 8;
// Read and Seek write this word: nothing to read, nowhere to seek.
constexpr uint32_t kResultNothing = 0xFFFFFFFFu;
// Open writes zeros over offsets 8 to 15, Write over 24 to 31.
constexpr uint32_t kOpenReplyOffset = 8;
constexpr uint32_t kReadReplyOffset = 24;
constexpr uint32_t kWriteReplyOffset = 24;
constexpr uint32_t kZeroReplySize = 8;

// IOCTL: the command, and for command 2 the message length (signed) and the
// message pointer, in the request block; the status (signed) and a zero
// word in the result block.
constexpr uint32_t kIoctlCommandOffset = 8;
constexpr uint32_t kIoctlLengthOffset = 24;
constexpr uint32_t kIoctlMessageOffset = 32;
constexpr uint32_t kIoctlStatusOffset = 12;
constexpr uint32_t kIoctlZeroOffset = 16;
constexpr uint32_t kIoctlRun = 1;
constexpr uint32_t kIoctlEnqueue = 2;
constexpr int32_t kIoctlRefused = -1;

// ---- Format words ---------------------------------------------------------------

// Every request's format word is kFormatBase ORed with one flag.
constexpr uint32_t kFormatBase = 0x01000000;
constexpr uint32_t kFormatLogLine = kFormatBase | 0x02;
constexpr uint32_t kFormatVideoStandard0 = kFormatBase | 0x08;
constexpr uint32_t kFormatDocument = kFormatBase | 0x10;
constexpr uint32_t kFormatVideoStandard4 = kFormatBase | 0x20;
constexpr uint32_t kFormatVideoStandard5And6 = kFormatBase | 0x40;
constexpr uint32_t kFormatAudio = kFormatBase | 0x80;

// The format word of a video frame of a coding standard; 0 for a standard
// the host takes no frames of.
constexpr uint32_t VideoFormatWord(int32_t standard) {
  return standard == 0                   ? kFormatVideoStandard0
         : standard == 4                 ? kFormatVideoStandard4
         : standard == 5 || standard == 6 ? kFormatVideoStandard5And6
                                         : 0;
}

// ---- Load reply ---------------------------------------------------------------

// One field of a reply: `width` bytes (2 or 4) at `offset`.
struct ReplyField {
  uint32_t offset;
  uint32_t width;
  uint32_t value;
};

// What Load writes into its result block, the same on every call.  The
// second word carries the three video format flags; the host gives the
// other words their meaning.  Offsets 0 to 7, 44 to 51 and 58 and 59 are
// not written.
constexpr ReplyField kLoadReply[] = {
    {8, 4, kModuleId},
    {12, 4, kFormatVideoStandard0 | kFormatVideoStandard4 |
                kFormatVideoStandard5And6},
    {16, 4, 0x01000004},
    {20, 4, 0x03000010},
    {24, 4, 0},
    {28, 4, 0},
    {32, 4, 0},
    {36, 4, kFormatDocument},
    {40, 4, 0},
    {52, 4, 0x01000001},
    {56, 2, 0},
    {60, 4, 0},
};

// ---- Host callback blocks -----------------------------------------------------

constexpr uint32_t kHostRequestSize = 192;
constexpr uint32_t kHostResultSize = 12;

// Request types.
constexpr uint32_t kRequestVideoFrame = 1;
constexpr uint32_t kRequestAudioFrame = 2;
constexpr uint32_t kRequestStatusDocument = 4;
constexpr uint32_t kRequestLogLine = 64;
// The module registration and the device description.
constexpr uint32_t kRequestConfigDocument = 256;

// The common part of every request block.
constexpr uint32_t kRequestSizeOffset = 0;
constexpr uint32_t kRequestVersionOffset = 4;
constexpr uint32_t kRequestDataLengthOffset = 8;
constexpr uint32_t kRequestDataOffset = 16;  // 64-bit pointer
constexpr uint32_t kRequestSourceIdOffset = 24;
constexpr uint32_t kRequestTypeOffset = 32;
constexpr uint32_t kRequestFormatOffset = 36;
// Log lines: the level.
constexpr uint32_t kRequestLevelOffset = 48;
constexpr uint32_t kLogLevel = 50;
// Frames: the media part from offset 40 to the end of the block.
constexpr uint32_t kRequestMediaSizeOffset = 40;
constexpr uint32_t kRequestMediaVersionOffset = 44;
constexpr uint32_t kRequestSecondsOffset = 52;
constexpr uint32_t kRequestMillisecondsOffset = 56;  // 16 bits
constexpr uint32_t kRequestFrameTypeOffset = 58;     // 8 bits
constexpr uint32_t kRequestFrameFlagsOffset = 59;    // 8 bits
constexpr uint32_t kRequestExtraLengthOffset = 60;
constexpr uint32_t kRequestExtraOffset = 64;
constexpr uint32_t kMediaPartSize = kHostRequestSize - kRequestMediaSizeOffset;
constexpr uint32_t kMaxExtraLength = kHostRequestSize - kRequestExtraOffset;
// Bit 7 of a video frame's flags marks motion.
constexpr uint8_t kFrameFlagMotion = 0x80;

// The result block: its size, its version and a zero word.
constexpr uint32_t kResultSizeOffset = 0;
constexpr uint32_t kResultVersionOffset = 4;
constexpr uint32_t kResultZeroOffset = 8;

// Both blocks are version 1.
constexpr uint32_t kBlockVersion = 1;

// The channel ID of a device's video channel (channel byte = index) or audio
// channel (channel byte = index + 16); only the low 8 bits of each count.
constexpr uint32_t kAudioChannelByteBase = 16;
constexpr uint32_t VideoChannelId(int32_t deviceNumber, int32_t channelIndex) {
  return kModuleId | (static_cast<uint32_t>(deviceNumber) & 0xFF) << 8 |
         (static_cast<uint32_t>(channelIndex) & 0xFF);
}
constexpr uint32_t AudioChannelId(int32_t deviceNumber, int32_t channelIndex) {
  return kModuleId | (static_cast<uint32_t>(deviceNumber) & 0xFF) << 8 |
         ((static_cast<uint32_t>(channelIndex) + kAudioChannelByteBase) & 0xFF);
}

}  // namespace norv

#endif  // QUORVANE_LINK_ABI_H_
