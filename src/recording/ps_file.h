// Recording files: the folder owns the program-stream recording format (a data
// file holding an MPEG-2 program stream, one PES packet per frame, and an
// index file at the data path + "i") and CPSFile, the object that reads,
// recovers and writes such recordings.  This folder may use platform/ alone.
//
// CPSFile gives random access to the records of one recording by overall
// record number or by position within one of its 32 streams (indices 0..15
// video, 16..31 audio), reads the stream descriptions from the program
// stream map, rebuilds an index whose writer never closed it, reads a
// recording whose index file is missing from its data file alone, and writes
// new recordings record by record.
//
// Result codes of every operation: kPSOk (0), kPSErrInvalid (-1: bad
// argument, malformed data, no such record or stream, buffer too small),
// kPSErrOpen (-2), kPSErrSeek (-3), kPSErrShortRead (-4), kPSErrShortWrite
// (-5).  No exception leaves this folder.
//
// Threading: a CPSFile has no lock; use it from one thread at a time.
// Pointers handed out (PSStreamHeader::name, PSFileInfo::name) point into the
// object and stay valid until it is closed or opened again.
#ifndef QUORVANE_RECORDING_PS_FILE_H_
#define QUORVANE_RECORDING_PS_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recording/buffered_file.h"
#include "recording/ps_format.h"

namespace norv {

// Result codes.
constexpr int kPSOk = 0;
constexpr int kPSErrInvalid = -1;
constexpr int kPSErrOpen = -2;
constexpr int kPSErrSeek = -3;
constexpr int kPSErrShortRead = -4;
constexpr int kPSErrShortWrite = -5;

// PSRecordDescriptor::stream value that selects by overall record number, and
// RecordCount argument for the whole recording.
constexpr uint16_t kPSSelectOverall = 0xFFFF;

// Description of one stream, as read from the program stream map (and the
// index stream table), and as given to Create.
struct PSStreamHeader {
  uint8_t streamType;      // 0x80 + video standard, or 0x90 + audio standard
  uint8_t mpegStreamId;    // 0xE0..0xEF video, 0xC0..0xCF audio
  uint8_t widthUnits;      // video: width / 16
  uint8_t heightUnits;     // video: height / 16
  uint8_t streamNumber;    // from the index stream table
  uint8_t streamFlags;     // OR of the records' flags
  uint8_t attr0;
  uint8_t attr1;
  uint8_t attrBlock[16];
  const char* name;        // 32-byte field, not always zero-terminated; or null
  uint8_t mode;
  uint8_t audioFlag;       // audio: 0 or 1
  uint16_t bufSizeSamples; // audio
  uint16_t sampleRate;     // audio
};

// Describes one record: filled by ReadRecord, taken by AppendRecord.
struct PSRecordDescriptor {
  uint16_t stream;         // in: stream index or kPSSelectOverall; out: index
  uint16_t frameType;      // out: 0..3
  uint32_t size;           // in: capacity of buffer; out: record size
  uint16_t keyDistance;
  uint16_t year;           // 2000..2127
  uint16_t month;          // 1..12
  uint16_t day;            // 1..31
  int32_t hour;
  int32_t minute;
  int32_t second;
  int32_t millisecond;
  uint32_t timeOfDay;      // milliseconds since midnight
  uint32_t index;          // in: record number or position within the stream
  uint8_t* buffer;         // in: where the record's bytes go, or null
  uint8_t streamNumber;
  uint8_t flags;           // bits 7..5 (bit 7: motion)
  uint16_t ptsOffset;      // writer: PTS - DTS in milliseconds
  uint8_t* extra;          // in: where the extra bytes go, or null
  uint32_t extraSize;      // in: capacity of extra; out: bytes delivered
  const uint8_t* payload;  // writer: coded frame data
  uint32_t payloadSize;    // writer
  uint8_t mode;
  uint16_t date;           // date word
};

// File-level information of a recording (program info of the map).
struct PSFileInfo {
  uint8_t infoBytes[4];    // byte 0: mode of built records (bit 7: per record)
  uint8_t attrBlock[16];
  const char* name;        // recording name (at most 32 bytes), or null
  uint8_t reserved;        // must be 0
};

// A calendar moment, field by field like the C library's broken-down time:
// month counts from 0, year from 1900; weekday and day of year are -1.
struct PSCalendarTime {
  int32_t second;
  int32_t minute;
  int32_t hour;
  int32_t day;
  int32_t month;           // month - 1
  int32_t year;            // year - 1900
  int32_t weekday;         // -1
  int32_t yearDay;         // -1
  int32_t daylightSaving;  // 0
};

// One segment as ReadSegment reports it.
struct PSSegmentInfo {
  uint8_t stream;
  uint8_t flags;
  PSCalendarTime first;
  PSCalendarTime last;
};

class CPSFile {
 public:
  CPSFile();
  ~CPSFile();
  CPSFile(const CPSFile&) = delete;
  CPSFile& operator=(const CPSFile&) = delete;

  // ---- Reading ----

  // OpenAt(path, 0, 0).
  int OpenForReading(const std::string& path);
  // Opens the recording at `path` for reading; its data stream begins at
  // `dataOffset`.  The index is path + "i" when `indexOffset` is 0, else it
  // begins at `indexOffset` inside the data file.  A missing index file is
  // not an error: the data file is then scanned once.  After a failed open
  // the object may still hold files; call CloseFile.
  int OpenAt(const std::string& path, int64_t dataOffset, int64_t indexOffset);
  // Fills the map fields (and stream number, flags, mode) of stream i.
  int ReadStreamHeader(uint32_t i, PSStreamHeader& h);
  // Records of stream index s, or of the whole recording for
  // kPSSelectOverall.  0 for any other value.
  uint32_t RecordCount(uint32_t s);
  // Sum over the distinct indices below 32 in the list; 0 when n >= 32.
  uint32_t RecordCount(const uint16_t* streams, uint32_t n);
  // Reads the record chosen by d.stream / d.index (see PSRecordDescriptor).
  int ReadRecord(PSRecordDescriptor& d);
  // Reads the record at position d.index among the records of the listed
  // streams, in record order.
  int ReadMergedRecord(PSRecordDescriptor& d, const uint16_t* streams,
                       uint32_t n);
  // Date and time of the first and last record of stream s (or of the whole
  // recording for kPSSelectOverall).
  int StreamTimeRange(uint32_t s, PSRecordDescriptor& first,
                      PSRecordDescriptor& last);
  // Segment j of the index (or of the segments built in memory).
  int ReadSegment(uint32_t j, PSSegmentInfo& out);
  int ReadFileInfo(PSFileInfo& info);
  // Data file size + index file size (+ unwritten finished segments).
  int64_t TotalSize();
  // The camera number that the recording's frame code paints, as its
  // index header carries it (reserved bytes 'Q', 'C', the number, 1); -1
  // when the header says nothing of it (or there is no index file).
  int CodeCamera() const;

  // Seconds since 1970-01-01 UTC of a calendar moment, or -1 if invalid
  // (years before 1970 count backwards and give negative values).
  static int64_t RecordTime(int year, int month, int day, int hour,
                            int minute, int second);

  // Finishes a recording being written, closes both files and clears all
  // state.  Always 0.
  int CloseFile();

  // ---- Writing ----

  // Creates the recording at path and path + "i" (replacing both), writes
  // the header area and the index header.  count must be 32.  A nonzero
  // `preallocation` reserves that many bytes across the two files; the
  // unused rest is cut off by CloseFile.
  int Create(const std::string& path, const PSFileInfo& info, int count,
             const PSStreamHeader* headers, int64_t preallocation);
  // Appends one record: copy mode when d.buffer is set and d.size is not 0
  // (d.buffer holds a record as ReadRecord returned it, d.size its length
  // without stuffing), else build mode from the descriptor's fields, which
  // must name a real moment (years 2000 to 2127, month 1 to 12, day 1 to
  // 31, 00:00:00.000 to 23:59:59.999; otherwise kPSErrInvalid and nothing
  // written).
  int AppendRecord(PSRecordDescriptor& d);
  // Appends a complete record of `size` bytes (a multiple of 32), indexed
  // from its own packet header.
  int AppendPacket(const uint8_t* bytes, uint32_t size);
  // Writes the in-memory index header and stream table at index offset 0.
  int WriteIndexHeader();
  // Marks the recording being written as painted with camera number
  // `camera` (0..255) and writes the index header again, so that an
  // index whose writer never closed it says so too.  After Create;
  // kPSErrInvalid for a number out of range or a recording not being
  // written.
  int SetCodeCamera(int camera);

  // ---- Lower-level openers ----

  // Opens (read-only, missing index allowed) or creates (writable,
  // preallocated when `preallocation` is not 0) the two files by name.
  // Reads and writes no header.  0 or -2.
  int OpenFiles(const std::string& dataPath, const std::string& indexPath,
                bool writable, int64_t preallocation);
  // Takes the caller's descriptors (ownership passes to this object, also on
  // failure) and initialises a new recording in them.  dataFd -1 or
  // indexFd -1 gives -2.
  int AttachForWriting(int dataFd, int indexFd, const PSFileInfo& info,
                       int count, const PSStreamHeader* headers);
  // Takes the caller's descriptors (ownership passes to this object) and
  // loads them as OpenAt does; indexFd -1 means there is no index file.
  int AttachForReading(int dataFd, int indexFd, int64_t dataOffset,
                       int64_t indexOffset);

  // State queries.
  bool IsOpen() const { return dataFd_ >= 0; }
  bool HasIndexFile() const { return index_.IsOpen(); }
  int64_t DataStart() const { return dataStart_; }

 private:
  void Reset();
  int Initialise(const PSFileInfo& info, int count,
                 const PSStreamHeader* headers);
  int Load(int64_t dataOffset, int64_t indexOffset);
  int LoadIndex(int64_t indexOffset);
  int ReadHeaderArea(int64_t dataOffset);
  int LoadWithoutIndex();
  void RebuildFromEntries();
  int CheckIndexCounts();
  int CheckDataHoldsRecords();
  void AddToSummary(uint32_t n, const PSRecordEntry& e, bool takeIdentity);
  // Entry n from the index file.  One inside the index stream's buffer (as
  // entries read one after another mostly are) is decoded where it lies.
  int ReadEntry(uint32_t n, PSRecordEntry* e) {
    if (index_.Seek(EntryOffset(n))) {
      if (const uint8_t* in = index_.ReadInPlace(kPSRecordEntrySize)) {
        DecodeRecordEntry(in, e);
        return kPSOk;
      }
    }
    return ReadEntryThroughBuffer(n, e);
  }
  int ReadEntryThroughBuffer(uint32_t n, PSRecordEntry* e);
  int WriteEntry(uint32_t n, const PSRecordEntry& e);
  // Entry n of the recording, from the index file or the in-memory index;
  // kPSErrInvalid when there is no such entry or it is not valid.
  int EntryAt(uint32_t n, PSRecordEntry* e) {
    if (memoryIndex_) {
      if (n >= allEntries_.size()) return kPSErrInvalid;
      *e = allEntries_[n];
      return kPSOk;
    }
    if (n >= header_.recordCount) return kPSErrInvalid;
    const int rc = ReadEntry(n, e);
    if (rc != kPSOk) return rc;
    return IsValidRecordEntry(*e) ? kPSOk : kPSErrInvalid;
  }
  int FindEntry(PSRecordDescriptor& d, PSRecordEntry* e);
  int FillFromEntry(PSRecordDescriptor& d, const PSRecordEntry& e);
  static void FillDateTime(PSRecordDescriptor& d, uint16_t date,
                           uint32_t timeOfDay);
  static void FillMoment(PSRecordDescriptor& d, uint16_t date,
                         uint32_t timeOfDay, const PSMoment& m) {
    d.date = date;
    d.timeOfDay = timeOfDay;
    d.year = static_cast<uint16_t>(m.year);
    d.month = static_cast<uint16_t>(m.month);
    d.day = static_cast<uint16_t>(m.day);
    d.hour = m.hour;
    d.minute = m.minute;
    d.second = m.second;
    d.millisecond = m.millisecond;
  }
  struct DataPiece {
    const void* bytes;
    size_t size;  // below kPSMaxRecordSize
  };
  int PrepareEntry(uint8_t* header, uint32_t size, PSRecordEntry* e);
  int FileEntry(PSRecordEntry& e, uint32_t size);
  int AppendBytes(uint8_t* header, uint32_t size, const DataPiece* pieces,
                  size_t count);
  int WriteData(const void* bytes, uint32_t n);
  void FinishWriting();
  int64_t EntryOffset(uint32_t n) const {
    return indexBase_ + header_.headerSize +
           static_cast<int64_t>(header_.streamEntryCount) *
               header_.streamEntrySize +
           static_cast<int64_t>(n) * header_.recordEntrySize;
  }
  const uint8_t* Map() const { return headerArea_ + kPSPackHeaderSize; }
  int ResetCursor();

  // Files.
  int dataFd_;
  CBufferedFile index_;
  int64_t indexBase_;
  int64_t dataStart_;
  int64_t dataEnd_;
  int64_t knownDataLength_;    // data file length last asked for (reading)
  // The calendar moment of the last whole second FillFromEntry converted
  // (date word, time of day / 1000): consecutive records mostly share it.
  bool secondMemoValid_;
  uint16_t secondMemoDate_;
  uint32_t secondMemoSecond_;
  PSMoment secondMemo_;
  bool writable_;
  bool truncateOnClose_;
  bool memoryIndex_;           // loaded without an index file

  // Index state.
  PSIndexHeader header_;
  PSStreamEntry streams_[kPSStreamCount];
  PSRecordEntry cached_[kPSStreamCount];
  uint32_t cachedPos_[kPSStreamCount];
  bool hasCached_[kPSStreamCount];
  uint16_t keyCounter_[kPSStreamCount];

  // Header area copy: pack header, then the map from its start code.  A
  // block of its own on the heap (headerArea_ points to it), so that memory
  // checkers see any access beyond its kPSHeaderAreaSize bytes.
  std::unique_ptr<uint8_t[]> headerStore_;
  uint8_t* headerArea_;
  size_t mapLen_;              // bytes of the map held (0: no header area)

  // Cursor of ReadMergedRecord.
  uint32_t cursorRecord_;
  uint16_t cursorStream_;
  uint32_t cursorCounts_[kPSStreamCount];
  PSRecordEntry cursorEntry_;

  // In-memory index (no index file): all entries in record order, and per
  // stream the record numbers of its entries.
  std::vector<PSRecordEntry> allEntries_;
  std::vector<uint32_t> streamEntries_[kPSStreamCount];

  // Segments.
  CSegmentBuilder segments_;

  // Writer state.
  uint8_t streamIds_[kPSStreamCount];
  PSRecordEntry lastEntry_[kPSStreamCount];  // each stream's last entry
  uint32_t lastAppendedSize_;  // kPSSizeNone after creation
};

}  // namespace norv

#endif  // QUORVANE_RECORDING_PS_FILE_H_
