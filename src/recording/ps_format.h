// The recording format: the fixed bytes of the data file's header area, the
// fields of every record's packet header, and the four binary structures of
// the index file (header, stream table entry, record entry, segment entry).
//
// Every index structure is decoded from and encoded to its exact on-disk
// bytes by one field list each (ps_index_format.cc), so each field's offset
// and width is written down exactly once; the packet header is built in
// ps_packet.cc and the field codings live in ps_fields.cc.  The rules that
// readers, writers and players share (stream kinds, coding standards, record
// flags, the 32-byte unit, where a payload starts, preallocation) are named
// here once.  The functions here are pure: no I/O, no state,
// safe from any thread.
#ifndef QUORVANE_RECORDING_PS_FORMAT_H_
#define QUORVANE_RECORDING_PS_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace norv {

// ---- Sizes and fixed values -------------------------------------------------

constexpr int kPSStreamCount = 32;          // stream indices 0..31
constexpr int kPSVideoStreamCount = 16;     // indices below this are video
constexpr uint32_t kPSNone = 0xFFFFFFFFu;   // "no record" in links
constexpr uint32_t kPSSizeNone = 0x3FFFFFu; // size code FF FF FF
constexpr uint32_t kPSMaxRecordSize = (1u << 22) - 32;
constexpr uint32_t kPSDayMs = 86400000u;

constexpr size_t kPSPackHeaderSize = 16;
constexpr size_t kPSMapSize = 1962;          // start code, length and body
constexpr size_t kPSMapBodyMax = 1956;       // program_stream_map_length
constexpr size_t kPSHeaderAreaSize = kPSPackHeaderSize + kPSMapSize;  // 1978
constexpr size_t kPSProgramInfoSize = 94;
constexpr size_t kPSStreamMapEntrySize = 58;
constexpr size_t kPSPacketHeaderSize = 32;   // fixed part of a record header
constexpr int kPSMaxExtraGroups = 29;

constexpr size_t kPSIndexHeaderSize = 64;
constexpr size_t kPSStreamEntrySize = 32;
constexpr size_t kPSRecordEntrySize = 32;
constexpr size_t kPSSegmentEntrySize = 16;
constexpr size_t kPSStreamTableSize = kPSStreamCount * kPSStreamEntrySize;
constexpr size_t kPSIndexTableStart = kPSIndexHeaderSize + kPSStreamTableSize;

extern const uint8_t kPSPackHeader[kPSPackHeaderSize];

// ---- Index file structures (little-endian on disk) --------------------------

// The index header's reserved bytes of a recording whose frames carry a
// code: 'Q', 'C', the camera number the code paints, and 1.
constexpr uint8_t kPSCodeMark0 = 'Q';
constexpr uint8_t kPSCodeMark1 = 'C';
constexpr uint8_t kPSCodeMarkVersion = 1;

struct PSIndexHeader {
  uint32_t version;
  uint32_t headerSize;
  uint32_t streamEntrySize;
  uint32_t recordEntrySize;
  uint32_t streamEntryCount;
  uint32_t recordCount;
  uint16_t firstDate;
  uint16_t lastDate;
  uint32_t firstTime;
  uint32_t lastTime;
  uint32_t segmentEntrySize;
  uint32_t segmentCount;
  uint8_t reserved[20];
};

struct PSStreamEntry {
  uint32_t recordCount;   // 0: the stream is not used
  uint32_t firstRecord;
  uint32_t lastRecord;
  uint16_t firstDate;
  uint16_t lastDate;
  uint32_t firstTime;
  uint32_t lastTime;
  uint8_t streamNumber;   // low 4 bits
  uint8_t flags;          // OR of the records' flags (bits 7..5)
  uint8_t mode;           // low 2 bits
  uint8_t reserved[5];
};

struct PSRecordEntry {
  uint8_t streamIndex;
  uint8_t reserved0;
  uint8_t typeByte;       // packet byte 27: flags, 111, frame type
  uint8_t streamByte;     // packet byte 28: 11, mode, stream number
  uint16_t sizeUnits;     // (size / 32) & 0xFFFF
  uint16_t date;
  uint32_t timeOfDay;
  uint32_t position;      // (offset - data start) / 32
  uint32_t previous;
  uint32_t next;
  uint16_t keyDistance;
  uint8_t sizeHigh;       // (size / 32) >> 16
  uint8_t reserved[5];
};

struct PSSegmentEntry {
  uint8_t streamIndex;
  uint8_t flags;
  uint8_t reserved[2];
  uint16_t firstDate;
  uint16_t lastDate;
  uint32_t firstTime;
  uint32_t lastTime;
};

void DecodeIndexHeader(const uint8_t* in, PSIndexHeader* h);
void EncodeIndexHeader(const PSIndexHeader& h, uint8_t* out);
void DecodeStreamEntry(const uint8_t* in, PSStreamEntry* e);
void EncodeStreamEntry(const PSStreamEntry& e, uint8_t* out);
void DecodeRecordEntry(const uint8_t* in, PSRecordEntry* e);
void EncodeRecordEntry(const PSRecordEntry& e, uint8_t* out);
void DecodeSegmentEntry(const uint8_t* in, PSSegmentEntry* e);
void EncodeSegmentEntry(const PSSegmentEntry& e, uint8_t* out);

// An entry is valid when its stream index is below 32 and its links are not
// both 0 (an all-zero entry is unwritten, preallocated space).
inline bool IsValidRecordEntry(const PSRecordEntry& e) {
  return e.streamIndex < kPSStreamCount && !(e.previous == 0 && e.next == 0);
}
inline uint32_t RecordEntrySize(const PSRecordEntry& e) {
  return static_cast<uint32_t>(e.sizeHigh & 1) << 21 |
         static_cast<uint32_t>(e.sizeUnits) << 5;
}
void SetRecordEntrySize(PSRecordEntry* e, uint32_t size);
// The initial index header a writer puts down (record count 0).
PSIndexHeader NewIndexHeader();

// ---- Field codings of the data file -----------------------------------------

// Stream index of an MPEG stream_id (0xE0..0xEF -> 0..15, 0xC0..0xCF -> 16..31),
// and the stream_id a writer gives a stream index (the reverse).
int StreamIndexOf(uint8_t streamId);
inline uint8_t StreamIdOfIndex(int streamIndex) {
  return static_cast<uint8_t>(streamIndex < kPSVideoStreamCount
                                  ? 0xE0 + streamIndex
                                  : 0xC0 + (streamIndex - kPSVideoStreamCount));
}

// A record's stream byte: 11, the mode (2 bits), the stream number (4 bits).
inline uint8_t StreamByteOf(uint8_t mode, uint8_t streamNumber) {
  return static_cast<uint8_t>(0xC0 | (mode & 0x03) << 4 | (streamNumber & 0x0F));
}
inline uint8_t StreamNumberOf(uint8_t streamByte) { return streamByte & 0x0F; }
inline uint8_t StreamModeOf(uint8_t streamByte) {
  return (streamByte >> 4) & 0x03;
}
// A record's type byte: the flags (3 bits), 111, the frame type (2 bits);
// frame types 0 and 1 are key frames.
inline uint8_t FrameTypeOf(uint8_t typeByte) { return typeByte & 0x03; }
inline bool IsKeyFrameType(int frameType) { return frameType <= 1; }

// File info bytes 1 to 3 of a recording made to loop without a seam: its
// player starts each pass at once, without a rest, and lets the time stamps
// run on from the pass before.  Recordings without the mark rest between
// passes.
constexpr uint8_t kPSSeamlessMark[3] = {'S', 'L', 'M'};
inline bool HasSeamlessMark(const uint8_t infoBytes[4]) {
  return infoBytes[1] == kPSSeamlessMark[0] &&
         infoBytes[2] == kPSSeamlessMark[1] &&
         infoBytes[3] == kPSSeamlessMark[2];
}
inline void SetSeamlessMark(uint8_t infoBytes[4]) {
  for (int i = 0; i < 3; ++i) infoBytes[1 + i] = kPSSeamlessMark[i];
}

// Time stamps count a 90 kHz clock.
constexpr uint64_t kPSTicksPerMillisecond = 90;

// Size code: three bytes for a value below 2^22; kPSSizeNone <-> FF FF FF.
void PutSizeCode(uint32_t v, uint8_t* out);
uint32_t GetSizeCode(const uint8_t* in);

// 33-bit 90 kHz time stamp in five bytes with the prefix 0011.
void PutTimestamp(uint64_t v, uint8_t* out);
uint64_t GetTimestamp(const uint8_t* in);

// Date word: year-2000 in bits 15..9, month in 8..5, day in 4..0.
uint16_t MakeDateWord(int year, int month, int day);
int DateYear(uint16_t date);
int DateMonth(uint16_t date);
int DateDay(uint16_t date);

// Calendar helpers (proleptic Gregorian, UTC).
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);  // 0 for a month outside 1..12
// Days since 1970-01-01 of a valid date.
int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(int64_t days, int* year, int* month, int* day);

// A record's calendar moment after the rollover rule: a time of day of a
// full day or more moves to the following day(s).
struct PSMoment {
  int year, month, day;
  int hour, minute, second, millisecond;
};
PSMoment MomentOf(uint16_t date, uint32_t timeOfDay);

// Extra groups: 3 bytes a, b, c <-> 4 bytes.  Decoding loses the two low
// bits of c.
void PutExtraGroup(const uint8_t* abc, uint8_t* out);
void GetExtraGroup(const uint8_t* in, uint8_t* abc);

// Date word and time of day from a packet header alone (recordings read
// without an index), chosen by bytes 28 to 31:
//   - all 0xFF: an undated record; its moment is `creationTime` (the data
//     file's creation time, seconds since 1970 UTC) plus DTS / 90,000 s;
//   - bit 7 of byte 28 set (every record this system writes): the date word
//     of bytes 30 and 31 and the time of day DTS / 90;
//   - anything else comes from another producer and is read as an unsigned
//     little-endian count of seconds since 1970 UTC in bytes 28 to 31.
// In the first and last forms the milliseconds are (DTS / 90) mod 1,000.
// Returns false when the header yields no calendar date (a moment outside
// the years 2000 to 2127 the date word holds); both are then left 0.
bool PacketDateTime(const uint8_t* header, int64_t creationTime,
                    uint16_t* date, uint32_t* timeOfDay);

// ---- Record packet header ---------------------------------------------------

// Offsets of the fields of a record's 32-byte packet header.
constexpr size_t kPktStreamId = 3;
constexpr size_t kPktLength = 4;        // PES_packet_length, big-endian
constexpr size_t kPktHeaderLength = 8;  // PES_header_data_length
constexpr size_t kPktPts = 9;
constexpr size_t kPktDts = 14;
constexpr size_t kPktExtLength = 20;    // 0x80 | PES_extension_field_length
constexpr size_t kPktPreviousSize = 21;
constexpr size_t kPktSize = 24;
constexpr size_t kPktTypeByte = 27;     // flags, 111, frame type
constexpr size_t kPktStreamByte = 28;   // 11, mode, stream number
constexpr size_t kPktStuffing = 29;     // 110 + stuffing count
constexpr size_t kPktDate = 30;         // date word, little-endian

// The variable fields of a record's packet header.
struct PSPacketFields {
  uint8_t streamId;
  uint32_t size;          // record size, stuffing included
  uint64_t pts;
  uint64_t dts;
  int extraGroups;        // 0..29
  uint32_t previousSize;  // kPSSizeNone: none
  uint8_t typeByte;
  uint8_t streamByte;
  uint8_t stuffing;       // 0..31
  uint16_t date;
};

// Writes the fixed 32 bytes of a record's packet header.
void BuildPacketHeader(const PSPacketFields& f, uint8_t* out);
// Stuffing count of a header (0 unless byte 29 has the form 110sssss).
inline int PacketStuffing(const uint8_t* header) {
  const uint8_t b = header[kPktStuffing];
  return (b & 0xE0) == 0xC0 ? b & 0x1F : 0;
}
// Extra groups announced by the extension field length (0 when below 11).
int PacketExtraGroups(const uint8_t* header);

// ---- Rules shared by readers, writers and players ---------------------------

// Whether a stream index holds video or audio.
enum class StreamKind { kVideo, kAudio };
inline StreamKind KindOfStreamIndex(uint32_t streamIndex) {
  return streamIndex < static_cast<uint32_t>(kPSVideoStreamCount)
             ? StreamKind::kVideo
             : StreamKind::kAudio;
}

// A stream header's stream type is its kind's base plus the coding standard.
constexpr uint8_t kPSVideoStreamTypeBase = 0x80;
constexpr uint8_t kPSAudioStreamTypeBase = 0x90;
inline int32_t CodingStandardOf(StreamKind kind, uint8_t streamType) {
  return static_cast<int32_t>(streamType) -
         (kind == StreamKind::kVideo ? kPSVideoStreamTypeBase
                                     : kPSAudioStreamTypeBase);
}
inline uint8_t StreamTypeOf(StreamKind kind, int32_t standard) {
  return static_cast<uint8_t>((kind == StreamKind::kVideo
                                   ? kPSVideoStreamTypeBase
                                   : kPSAudioStreamTypeBase) +
                              standard);
}

// Record flags (bits 7 to 5 of the packet header's type byte): bit 7 marks
// motion, bits 6 and 5 are event flags.
constexpr uint8_t kPSFlagMotion = 0x80;
constexpr uint8_t kPSFlagEvents = 0x60;
constexpr uint8_t kPSFlagsMask = 0xE0;

// Record sizes and index positions count 32-byte units: a record's size is a
// multiple of it, and an index entry's position is the record's offset from
// the start of the data area divided by it.
constexpr uint32_t kPSUnit = 32;

// The packet header's fixed bytes before its header data, whose length is
// byte kPktHeaderLength.
constexpr uint32_t kPktFixedSize = 9;
// Where the payload of a record of `size` bytes starts: after the fixed
// bytes and the header data.  0 when the record is too short to hold them.
inline uint32_t PacketPayloadOffset(const uint8_t* record, uint32_t size) {
  if (size <= kPktHeaderLength) return 0;
  const uint32_t offset = kPktFixedSize + record[kPktHeaderLength];
  return offset <= size ? offset : 0;
}

// How a writer splits a preallocation of `total` bytes between the data and
// the index file: whole 4 KiB blocks, 4 KiB each below 8 KiB, 4 KiB for the
// index up to 20 MiB, and 10 MiB for the index above.  Both 0 for 0.
struct PSPreallocation {
  int64_t data;
  int64_t index;
};
PSPreallocation SplitPreallocation(int64_t total);

// ---- Segments ---------------------------------------------------------------

// The segment building rule: runs of one stream's consecutive records with
// the same flags and date, each at most 1,000 ms after the one before.
class CSegmentBuilder {
 public:
  CSegmentBuilder() { Clear(); }
  void Clear();
  // Adds one record in record order.
  void Add(int streamIndex, uint8_t flags, uint16_t date, uint32_t timeOfDay);
  // Moves every open segment to the list, stream index 0 to 31.
  void CloseAll();
  // Number of segments still open.
  int OpenCount() const;

  std::vector<PSSegmentEntry> finished;

 private:
  PSSegmentEntry open_[kPSStreamCount];
  bool isOpen_[kPSStreamCount];
};

}  // namespace norv

#endif  // QUORVANE_RECORDING_PS_FORMAT_H_
