// CPSFile opened for writing: creation, the header area, appending records
// (built from a descriptor, copied from another recording, or given whole),
// the index entries with their links, and finishing the recording at close.
#include <cstring>

#include "platform/platform.h"
#include "recording/ps_file.h"
#include "recording/ps_map.h"

namespace norv {
namespace {

constexpr uint32_t kWritePiece = 65536;
const uint8_t kZeros[32] = {};

// Stream headers are checked before anything is written: every used header
// (mpegStreamId not 0) must be a video or audio stream_id that maps to its
// own position.  A header with mpegStreamId 0 marks an unused stream.
int CheckStreamHeaders(int count, const PSStreamHeader* headers) {
  if (count != kPSStreamCount || !headers) return kPSErrInvalid;
  for (int i = 0; i < kPSStreamCount; ++i) {
    const uint8_t id = headers[i].mpegStreamId;
    if (id == 0) continue;
    if ((id & 0xF0) != 0xE0 && (id & 0xF0) != 0xC0) return kPSErrInvalid;
    if (StreamIndexOf(id) != i) return kPSErrInvalid;
  }
  return kPSOk;
}

}  // namespace

int CPSFile::Create(const std::string& path, const PSFileInfo& info,
                    int count, const PSStreamHeader* headers,
                    int64_t preallocation) {
  CloseFile();
  // Bad arguments are refused before an existing recording is truncated.
  if (CheckStreamHeaders(count, headers) != kPSOk || info.reserved != 0)
    return kPSErrInvalid;
  int rc = OpenFiles(path, path + "i", true, preallocation);
  if (rc != kPSOk) return rc;
  return Initialise(info, count, headers);
}

int CPSFile::Initialise(const PSFileInfo& info, int count,
                        const PSStreamHeader* headers) {
  if (CheckStreamHeaders(count, headers) != kPSOk || info.reserved != 0) {
    Reset();
    return kPSErrInvalid;
  }
  header_ = NewIndexHeader();
  std::memset(streams_, 0, sizeof streams_);
  for (int i = 0; i < kPSStreamCount; ++i) {
    streams_[i].streamNumber = headers[i].streamNumber & 0x0F;
    streams_[i].mode = headers[i].mode & 0x03;
  }
  int rc = WriteIndexHeader();
  if (rc != kPSOk) {
    Reset();
    return rc;
  }
  std::memcpy(headerArea_, kPSPackHeader, kPSPackHeaderSize);
  BuildProgramStreamMap(info, headers, headerArea_ + kPSPackHeaderSize);
  mapLen_ = kPSMapSize;
  if (platform::WriteFile(dataFd_, headerArea_, kPSHeaderAreaSize) !=
      static_cast<int64_t>(kPSHeaderAreaSize)) {
    Reset();
    return kPSErrShortWrite;
  }
  dataStart_ = platform::TellFile(dataFd_);
  if (dataStart_ < 0) {
    Reset();
    return kPSErrSeek;
  }
  dataEnd_ = dataStart_;
  for (int i = 0; i < kPSStreamCount; ++i)
    streamIds_[i] = headers[i].mpegStreamId;
  segments_.Clear();
  std::memset(keyCounter_, 0, sizeof keyCounter_);
  lastAppendedSize_ = kPSSizeNone;
  return kPSOk;
}

// The stream table goes out before the header: a header with the final
// record count is never on disk beside a stream table that is not.
int CPSFile::WriteIndexHeader() {
  if (!writable_) return kPSErrInvalid;
  uint8_t raw[kPSIndexTableStart];
  EncodeIndexHeader(header_, raw);
  for (int i = 0; i < kPSStreamCount; ++i)
    EncodeStreamEntry(streams_[i], raw + kPSIndexHeaderSize + i * kPSStreamEntrySize);
  for (size_t from : {kPSIndexHeaderSize, size_t(0)}) {
    const size_t n = from == 0 ? kPSIndexHeaderSize : kPSStreamTableSize;
    if (!index_.Seek(static_cast<int64_t>(from))) return kPSErrSeek;
    if (index_.Write(raw + from, n) != n || !index_.Flush())
      return kPSErrShortWrite;
  }
  return kPSOk;
}

int CPSFile::SetCodeCamera(int camera) {
  if (!writable_ || camera < 0 || camera > 255) return kPSErrInvalid;
  header_.reserved[0] = kPSCodeMark0;
  header_.reserved[1] = kPSCodeMark1;
  header_.reserved[2] = static_cast<uint8_t>(camera);
  header_.reserved[3] = kPSCodeMarkVersion;
  return WriteIndexHeader();
}

int CPSFile::WriteData(const void* bytes, uint32_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  uint32_t done = 0;
  while (done < n) {
    const uint32_t piece = n - done < kWritePiece ? n - done : kWritePiece;
    const int64_t w = platform::WriteFile(dataFd_, p + done, piece);
    if (w > 0) {
      done += static_cast<uint32_t>(w);
      dataEnd_ += w;
    }
    if (w != static_cast<int64_t>(piece)) break;
  }
  return done == n ? kPSOk : kPSErrShortWrite;
}

// Checks one record whose packet header is `h` and whose size is `size`,
// fills its entry (all but the links) and patches the previous-size field
// of `h`, which is then written with the record.  Changes nothing else.
int CPSFile::PrepareEntry(uint8_t* h, uint32_t size, PSRecordEntry* e) {
  if (!writable_) return kPSErrInvalid;
  const int s = StreamIndexOf(h[kPktStreamId]);
  if (streamIds_[s] == 0) return kPSErrInvalid;  // stream declared unused
  if (size % kPSUnit != 0 || size < kPSPacketHeaderSize ||
      size > kPSMaxRecordSize)
    return kPSErrInvalid;
  if (header_.recordCount == kPSNone - 1) return kPSErrInvalid;
  std::memset(e, 0, sizeof *e);
  e->streamIndex = static_cast<uint8_t>(s);
  e->typeByte = h[kPktTypeByte];
  e->streamByte = h[kPktStreamByte];
  SetRecordEntrySize(e, size);
  e->keyDistance = IsKeyFrameType(FrameTypeOf(e->typeByte))
                       ? 0 : static_cast<uint16_t>(keyCounter_[s] + 1);
  e->timeOfDay =
      static_cast<uint32_t>(GetTimestamp(h + kPktDts) / kPSTicksPerMillisecond);
  e->date = static_cast<uint16_t>(h[kPktDate] | h[kPktDate + 1] << 8);
  e->position = static_cast<uint32_t>((dataEnd_ - dataStart_) / kPSUnit);
  if (GetSizeCode(h + kPktPreviousSize) != lastAppendedSize_)
    PutSizeCode(lastAppendedSize_, h + kPktPreviousSize);
  return kPSOk;
}

// Files a record whose bytes are in the data file: links it into its
// stream's list, writes its entry and updates the summaries and segments.
// On failure the summaries are as before, so the record does not count.
int CPSFile::FileEntry(PSRecordEntry& e, uint32_t size) {
  const int s = e.streamIndex;
  const uint32_t n = header_.recordCount;
  PSStreamEntry& st = streams_[s];
  e.previous = st.recordCount == 0 ? kPSNone : st.lastRecord;
  e.next = kPSNone;
  if (st.recordCount != 0) {
    // Link the stream's previous record to this one.  Its entry is known
    // in memory, so only the link is rewritten.
    PSRecordEntry prev = lastEntry_[s];
    prev.next = n;
    int rc = WriteEntry(st.lastRecord, prev);
    if (rc != kPSOk) return rc;
    lastEntry_[s] = prev;
  }
  int rc = WriteEntry(n, e);
  if (rc != kPSOk) return rc;

  keyCounter_[s] = e.keyDistance;
  lastEntry_[s] = e;
  AddToSummary(n, e, false);
  lastAppendedSize_ = size;
  segments_.Add(s, e.typeByte, e.date, e.timeOfDay);
  return kPSOk;
}

// Appends one record of `size` bytes given as pieces, the first of them
// the packet header `h`.  The bytes go to the data file before the entry
// goes to the index, so every entry describes bytes that are all there.  A
// failed append leaves the index and the summaries as they were and the
// data end where the record began: its bytes are overwritten by the next
// append or cut off with the preallocated space.
int CPSFile::AppendBytes(uint8_t* h, uint32_t size, const DataPiece* pieces,
                         size_t count) {
  PSRecordEntry e;
  int rc = PrepareEntry(h, size, &e);
  if (rc != kPSOk) return rc;
  const int64_t start = dataEnd_;
  if (platform::SeekFile(dataFd_, start) != start) return kPSErrSeek;
  for (size_t i = 0; i < count && rc == kPSOk; ++i) {
    rc = WriteData(pieces[i].bytes, static_cast<uint32_t>(pieces[i].size));
  }
  if (rc == kPSOk) rc = FileEntry(e, size);
  if (rc != kPSOk) dataEnd_ = start;
  return rc;
}

namespace {

// A date a calendar has, in the years the date word holds, and a time of
// day a clock shows.  The date word and the time stamps would carry month
// 13 or hour 25 all the same, and every reader would misplace the record.
bool IsRealMoment(const PSRecordDescriptor& d) {
  return d.year >= 2000 && d.year <= 2127 && d.month >= 1 && d.month <= 12 &&
         d.day >= 1 && d.day <= 31 && d.hour >= 0 && d.hour <= 23 &&
         d.minute >= 0 && d.minute <= 59 && d.second >= 0 && d.second <= 59 &&
         d.millisecond >= 0 && d.millisecond <= 999;
}

}  // namespace

int CPSFile::AppendRecord(PSRecordDescriptor& d) {
  if (d.stream >= kPSStreamCount) return kPSErrInvalid;
  if (d.buffer && d.size != 0) {
    // Copy mode: a record as ReadRecord returned it, refiled under d.stream.
    if (d.size < kPSPacketHeaderSize) return kPSErrInvalid;
    uint8_t h[kPSPacketHeaderSize];
    std::memcpy(h, d.buffer, sizeof h);
    const PSStreamEntry& st = streams_[d.stream];
    h[kPktStreamId] = streamIds_[d.stream];
    h[kPktTypeByte] |= d.flags & kPSFlagsMask;
    h[kPktStreamByte] = StreamByteOf(st.mode, st.streamNumber);
    const uint32_t stuffing = static_cast<uint32_t>(PacketStuffing(h));
    const DataPiece pieces[] = {{h, sizeof h},
                                {d.buffer + sizeof h, d.size - sizeof h},
                                {kZeros, stuffing}};
    return AppendBytes(h, d.size + stuffing, pieces, 3);
  }
  // Build mode.
  if (d.extraSize % 3 != 0 || (d.extraSize && !d.extra) ||
      (d.payloadSize && !d.payload))
    return kPSErrInvalid;
  if (!IsRealMoment(d)) return kPSErrInvalid;
  const uint32_t d4 = 4 * d.extraSize / 3;
  if (d4 + 11 > 127) return kPSErrInvalid;
  if (d.payloadSize > kPSMaxRecordSize) return kPSErrInvalid;
  const uint32_t stuffing =
      (kPSUnit - (d.payloadSize + d4) % kPSUnit) % kPSUnit;
  const uint32_t size = d.payloadSize + stuffing + d4 + kPSPacketHeaderSize;
  const uint32_t t =
      ((static_cast<uint32_t>(d.hour) * 60 + static_cast<uint32_t>(d.minute)) * 60 +
       static_cast<uint32_t>(d.second)) * 1000 + static_cast<uint32_t>(d.millisecond);
  const uint8_t fileMode = headerArea_[kPSPackHeaderSize + kMapFileInfoBytes];
  const uint8_t mode = (fileMode & 0x80) ? d.mode : fileMode;

  PSPacketFields f;
  f.streamId = streamIds_[d.stream];
  f.size = size;
  f.dts = static_cast<uint64_t>(t) * kPSTicksPerMillisecond;
  f.pts = (static_cast<uint64_t>(t) + d.ptsOffset) * kPSTicksPerMillisecond;
  f.extraGroups = static_cast<int>(d.extraSize / 3);
  f.previousSize = 0;  // filled in by PrepareEntry
  f.typeByte = static_cast<uint8_t>((d.flags & 0xFC) | 0x1C | (d.frameType & 0x03));
  f.streamByte = StreamByteOf(mode, d.streamNumber);
  f.stuffing = static_cast<uint8_t>(stuffing);
  f.date = MakeDateWord(d.year, d.month, d.day);
  uint8_t h[kPSPacketHeaderSize + 4 * kPSMaxExtraGroups];
  BuildPacketHeader(f, h);
  for (int g = 0; g < f.extraGroups; ++g)
    PutExtraGroup(d.extra + 3 * g, h + kPSPacketHeaderSize + 4 * g);
  const DataPiece pieces[] = {{h, kPSPacketHeaderSize + d4},
                              {d.payload, d.payloadSize},
                              {kZeros, stuffing}};
  return AppendBytes(h, size, pieces, 3);
}

int CPSFile::AppendPacket(const uint8_t* bytes, uint32_t size) {
  if (!bytes || size < kPSPacketHeaderSize) return kPSErrInvalid;
  uint8_t h[kPSPacketHeaderSize];
  std::memcpy(h, bytes, sizeof h);
  const DataPiece pieces[] = {{h, sizeof h},
                              {bytes + sizeof h, size - sizeof h}};
  return AppendBytes(h, size, pieces, 2);
}

// Cuts off preallocated space and the bytes of a failed append, forces the
// data to disk, writes the final index header and then the segment table,
// and forces the index to disk.  Errors are not reported: when the header fails, the one written at
// creation (record count 0) still marks the index as unfinished and
// readers rebuild it from the entries, which no segment entry follows (a
// rebuild would read two of them as one more record).
void CPSFile::FinishWriting() {
  if (!index_.IsOpen()) return;
  segments_.CloseAll();
  const int64_t tableStart = EntryOffset(header_.recordCount);
  if (!segments_.finished.empty())
    header_.segmentCount = static_cast<uint32_t>(segments_.finished.size());
  index_.Flush();
  if (truncateOnClose_) platform::SetFileLength(index_.Descriptor(), tableStart);
  // The data file ends after its last record: the preallocated space goes,
  // and so do the bytes of an append that failed.
  if (truncateOnClose_ || platform::FileLength(dataFd_) > dataEnd_)
    platform::SetFileLength(dataFd_, dataEnd_);
  platform::SyncFile(dataFd_);
  if (WriteIndexHeader() != kPSOk) return;
  if (!segments_.finished.empty() && index_.Seek(tableStart)) {
    uint8_t raw[kPSSegmentEntrySize];
    for (const PSSegmentEntry& seg : segments_.finished) {
      EncodeSegmentEntry(seg, raw);
      if (index_.Write(raw, sizeof raw) != sizeof raw) break;
    }
    index_.Flush();
  }
  platform::SyncFile(index_.Descriptor());
}

}  // namespace norv
