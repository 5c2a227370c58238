// CPSFile opened for reading: loading the index and the header area, stream
// headers, record counts and random access to records.
#include <cstring>

#include "platform/platform.h"
#include "recording/ps_file.h"
#include "recording/ps_map.h"

namespace norv {

int CPSFile::OpenForReading(const std::string& path) {
  return OpenAt(path, 0, 0);
}

// Paths are passed to the operating system as they are: the index path may
// be longer than 259 characters where the file system allows it.
int CPSFile::OpenAt(const std::string& path, int64_t dataOffset,
                    int64_t indexOffset) {
  CloseFile();
  int dataFd = platform::OpenFile(path, platform::kOpenRead);
  if (dataFd < 0) return kPSErrOpen;
  int indexFd = platform::OpenFile(indexOffset == 0 ? path + "i" : path,
                                   platform::kOpenRead);
  return AttachForReading(dataFd, indexFd, dataOffset, indexOffset);
}

int CPSFile::Load(int64_t dataOffset, int64_t indexOffset) {
  writable_ = false;
  int rc = kPSOk;
  if (index_.IsOpen()) {
    rc = LoadIndex(indexOffset);
    if (rc == kPSErrSeek) return rc;  // files stay open; the caller closes
    if (rc != kPSOk) {
      Reset();
      return rc;
    }
  }
  rc = ReadHeaderArea(dataOffset);
  if (rc == kPSErrSeek) return rc;
  if (rc == kPSOk) rc = index_.IsOpen() ? CheckDataHoldsRecords() : LoadWithoutIndex();
  if (rc != kPSOk) Reset();
  return rc;
}

int CPSFile::LoadIndex(int64_t indexOffset) {
  indexBase_ = indexOffset;
  if (!index_.Seek(indexOffset)) return kPSErrSeek;
  uint8_t raw[kPSStreamTableSize];
  if (index_.Read(raw, kPSIndexHeaderSize) != kPSIndexHeaderSize)
    return kPSErrShortRead;
  DecodeIndexHeader(raw, &header_);
  if (header_.version == 0 || header_.headerSize != kPSIndexHeaderSize ||
      header_.streamEntrySize != kPSStreamEntrySize ||
      header_.recordEntrySize != kPSRecordEntrySize ||
      header_.streamEntryCount > kPSStreamCount)
    return kPSErrInvalid;
  for (uint32_t i = 0; i < header_.streamEntryCount; ++i) {
    if (index_.Read(raw, kPSStreamEntrySize) != kPSStreamEntrySize)
      return kPSErrShortRead;
    DecodeStreamEntry(raw, &streams_[i]);
  }
  if (header_.recordCount == 0) {
    RebuildFromEntries();
  } else {
    const int rc = CheckIndexCounts();
    if (rc != kPSOk) return rc;
  }
  return ResetCursor();
}

// A closed index must hold what its header and stream table count: the
// record entries lie within the index file, and no stream counts more
// records than the index holds (a larger count would also let one read
// walk round a loop in the stream's links that many times).  An index that
// claims more is damaged;
// refusing it here keeps every later allocation and read within what the
// file can back.  The segment table is written last and read one entry at
// a time, so a table cut short (a close that failed at its last write)
// leaves the records readable and only its missing entries fail to read.
int CPSFile::CheckIndexCounts() {
  const int64_t length = platform::FileLength(index_.Descriptor());
  if (length < 0) return kPSErrShortRead;
  if (EntryOffset(header_.recordCount) > length) return kPSErrShortRead;
  for (uint32_t i = 0; i < header_.streamEntryCount; ++i) {
    if (streams_[i].recordCount > header_.recordCount) return kPSErrInvalid;
  }
  return kPSOk;
}

// Every record takes at least one packet header of the data file, so a data
// file with room for fewer records than the index counts is damaged too.
int CPSFile::CheckDataHoldsRecords() {
  const int64_t length = platform::FileLength(dataFd_);
  const int64_t room = length > dataStart_ ? length - dataStart_ : 0;
  if (static_cast<uint64_t>(room) / kPSPacketHeaderSize <
      header_.recordCount)
    return kPSErrShortRead;
  knownDataLength_ = length;
  return kPSOk;
}

int CPSFile::ReadHeaderArea(int64_t dataOffset) {
  if (dataOffset < 0) return kPSErrSeek;
  uint8_t* area = headerArea_;
  if (platform::ReadFileAt(dataFd_, area, kPSPackHeaderSize, dataOffset) !=
      static_cast<int64_t>(kPSPackHeaderSize))
    return kPSErrShortRead;
  dataStart_ = dataOffset;
  if (area[3] != 0xBA) return kPSOk;  // no header area: records from D
  uint8_t* map = area + kPSPackHeaderSize;
  const int64_t mapAt = dataOffset + static_cast<int64_t>(kPSPackHeaderSize);
  if (platform::ReadFileAt(dataFd_, map, 6, mapAt) != 6) return kPSErrShortRead;
  const size_t len = static_cast<size_t>(map[4] << 8 | map[5]);
  // The map of this format is 1,956 bytes long; a longer one is not ours.
  if (len > kPSMapBodyMax) return kPSErrInvalid;
  if (platform::ReadFileAt(dataFd_, map + 6, len, mapAt + 6) !=
      static_cast<int64_t>(len))
    return kPSErrShortRead;
  mapLen_ = 6 + len;
  dataStart_ = dataOffset + static_cast<int64_t>(kPSPackHeaderSize + mapLen_);
  return kPSOk;
}

int CPSFile::ResetCursor() {
  cursorRecord_ = 0;
  cursorStream_ = 0;
  std::memset(cursorCounts_, 0, sizeof cursorCounts_);
  if (RecordCount(kPSSelectOverall) == 0) return kPSOk;
  int rc = EntryAt(0, &cursorEntry_);
  if (rc != kPSOk) return rc;
  cursorStream_ = cursorEntry_.streamIndex;
  cursorCounts_[cursorStream_] = 1;
  return kPSOk;
}

int CPSFile::ReadStreamHeader(uint32_t i, PSStreamHeader& h) {
  int rc = ParseStreamHeader(Map(), mapLen_, i, &h);
  if (rc != kPSOk) return rc;
  h.streamNumber = streams_[i].streamNumber;
  h.streamFlags = streams_[i].flags;
  h.mode = streams_[i].mode;
  return kPSOk;
}

uint32_t CPSFile::RecordCount(uint32_t s) {
  if (memoryIndex_) {
    if (s == kPSSelectOverall) return static_cast<uint32_t>(allEntries_.size());
    return s < kPSStreamCount ? static_cast<uint32_t>(streamEntries_[s].size())
                              : 0;
  }
  if (s == kPSSelectOverall) return header_.recordCount;
  return s < kPSStreamCount ? streams_[s].recordCount : 0;
}

int CPSFile::FindEntry(PSRecordDescriptor& d, PSRecordEntry* e) {
  if (d.stream == kPSSelectOverall) return EntryAt(d.index, e);
  const uint32_t s = d.stream;
  if (s >= kPSStreamCount) return kPSErrInvalid;
  if (memoryIndex_) {
    if (d.index >= streamEntries_[s].size()) return kPSErrInvalid;
    *e = allEntries_[streamEntries_[s][d.index]];
    return kPSOk;
  }
  if (d.index >= streams_[s].recordCount) return kPSErrInvalid;
  PSRecordEntry& cache = cached_[s];
  if (!hasCached_[s]) {
    int rc = EntryAt(streams_[s].firstRecord, &cache);
    if (rc == kPSOk && cache.streamIndex != s) rc = kPSErrInvalid;
    if (rc != kPSOk) return rc;
    hasCached_[s] = true;
    cachedPos_[s] = 0;
  }
  // Walk the stream's list from the cached position; each step reads one
  // entry, so sequential access in either direction is one read per record.
  while (cachedPos_[s] != d.index) {
    const bool forward = d.index > cachedPos_[s];
    const uint32_t link = forward ? cache.next : cache.previous;
    if (link == kPSNone) return kPSErrInvalid;
    PSRecordEntry step;
    int rc = EntryAt(link, &step);
    if (rc == kPSOk && step.streamIndex != s) rc = kPSErrInvalid;
    if (rc != kPSOk) return rc;
    cache = step;
    cachedPos_[s] += forward ? 1 : -1;
  }
  *e = cache;
  return kPSOk;
}

int CPSFile::CodeCamera() const {
  const uint8_t* r = header_.reserved;
  if (r[0] != kPSCodeMark0 || r[1] != kPSCodeMark1 ||
      r[3] != kPSCodeMarkVersion) {
    return -1;
  }
  return r[2];
}

int CPSFile::ReadRecord(PSRecordDescriptor& d) {
  PSRecordEntry e;
  // A record by number is one entry read; FindEntry walks a stream's list.
  int rc = d.stream == kPSSelectOverall ? EntryAt(d.index, &e)
                                        : FindEntry(d, &e);
  return rc == kPSOk ? FillFromEntry(d, e) : rc;
}

void CPSFile::FillDateTime(PSRecordDescriptor& d, uint16_t date,
                           uint32_t timeOfDay) {
  FillMoment(d, date, timeOfDay, MomentOf(date, timeOfDay));
}

int CPSFile::FillFromEntry(PSRecordDescriptor& d, const PSRecordEntry& e) {
  const uint32_t capacity = d.size;
  const uint32_t size = RecordEntrySize(e);
  d.stream = e.streamIndex;
  d.frameType = FrameTypeOf(e.typeByte);
  d.size = size;
  d.keyDistance = e.keyDistance;
  // A day is a whole number of seconds, so the moment of the whole second
  // is the record's moment but for its milliseconds.
  const uint32_t second = e.timeOfDay / 1000;
  if (!secondMemoValid_ || secondMemoDate_ != e.date ||
      secondMemoSecond_ != second) {
    secondMemo_ = MomentOf(e.date, second * 1000);
    secondMemoDate_ = e.date;
    secondMemoSecond_ = second;
    secondMemoValid_ = true;
  }
  FillMoment(d, e.date, e.timeOfDay, secondMemo_);
  d.millisecond = static_cast<int>(e.timeOfDay % 1000);
  d.streamNumber = StreamNumberOf(e.streamByte);
  d.flags = e.typeByte & kPSFlagsMask;
  d.mode = StreamModeOf(e.streamByte);
  if (!d.buffer) return kPSOk;
  if (capacity < size) return kPSErrInvalid;
  if (size < kPSPacketHeaderSize) return kPSErrInvalid;  // not a record
  // One positional read straight into the caller's buffer.  A record that
  // ends beyond the data file is refused before anything is read; the file's
  // length is asked again only then, so a growing recording is followed.
  const int64_t at =
      dataStart_ + static_cast<int64_t>(e.position) * kPSUnit;
  if (at + size > knownDataLength_) {
    knownDataLength_ = platform::FileLength(dataFd_);
    if (at + size > knownDataLength_) return kPSErrShortRead;
  }
  if (platform::ReadFileAt(dataFd_, d.buffer, size, at) !=
      static_cast<int64_t>(size))
    return kPSErrShortRead;
  const uint8_t* h = d.buffer;
  d.size = size - static_cast<uint32_t>(PacketStuffing(h));
  if (d.extra) {
    uint32_t groups = static_cast<uint32_t>(PacketExtraGroups(h));
    if (groups > d.extraSize / 3) groups = d.extraSize / 3;
    const uint32_t room = (size - kPSPacketHeaderSize) / 4;
    if (groups > room) groups = room;
    for (uint32_t g = 0; g < groups; ++g)
      GetExtraGroup(h + kPSPacketHeaderSize + 4 * g, d.extra + 3 * g);
    d.extraSize = 3 * groups;
  }
  return kPSOk;
}

}  // namespace norv
