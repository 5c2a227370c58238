// Index recovery: rebuilding the summaries of an index whose writer never
// closed it, and reading a recording that has no index file from its data
// file alone.
#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "recording/ps_file.h"

namespace norv {

// Counts record n (entry e) into its stream's summary and the header's
// counts and times.  With takeIdentity the stream's number and mode come
// from its first record (a reader rebuilding); a writer set them at creation.
void CPSFile::AddToSummary(uint32_t n, const PSRecordEntry& e,
                           bool takeIdentity) {
  PSStreamEntry& st = streams_[e.streamIndex];
  const uint8_t flags = e.typeByte & kPSFlagsMask;
  if (st.recordCount == 0) {
    st.firstRecord = n;
    st.firstDate = e.date;
    st.firstTime = e.timeOfDay;
    st.flags = flags;
    if (takeIdentity) {
      st.streamNumber = StreamNumberOf(e.streamByte);
      st.mode = StreamModeOf(e.streamByte);
    }
  }
  st.recordCount += 1;
  st.lastRecord = n;
  st.lastDate = e.date;
  st.lastTime = e.timeOfDay;
  st.flags |= flags;
  if (n == 0) {
    header_.firstDate = e.date;
    header_.firstTime = e.timeOfDay;
  }
  header_.recordCount = n + 1;
  header_.lastDate = e.date;
  header_.lastTime = e.timeOfDay;
}

// The header said "no records": its writer may never have closed it.  The
// stream table, counts, times and segment count on disk are not to be
// trusted, so all of them are recomputed from the entries, which end at the
// first one that is short or invalid.
void CPSFile::RebuildFromEntries() {
  for (PSStreamEntry& st : streams_) {
    const uint8_t number = st.streamNumber, mode = st.mode;
    std::memset(&st, 0, sizeof st);
    st.streamNumber = number;
    st.mode = mode;
  }
  header_.recordCount = 0;
  header_.segmentCount = 0;
  segments_.Clear();
  PSRecordEntry e;
  for (uint32_t n = 0; n != kPSNone; ++n) {
    if (ReadEntry(n, &e) != kPSOk || !IsValidRecordEntry(e)) break;
    AddToSummary(n, e, true);
    segments_.Add(e.streamIndex, e.typeByte, e.date, e.timeOfDay);
  }
  segments_.CloseAll();
}

// Scans the packet headers from the data start and keeps their entries in
// memory.  The scan ends at a header that is short, does not begin with a
// packet start code, or gives a size that is 0, not a multiple of 32 or
// beyond the end of the file.  Each used stream's summary is filled as a
// rebuild fills it, so stream headers carry the streams' own numbers.
int CPSFile::LoadWithoutIndex() {
  memoryIndex_ = true;
  const int64_t created = platform::FileCreationTime(dataFd_);
  const int64_t fileEnd = platform::FileLength(dataFd_);
  // Room for the usual number of entries, but never for more packet
  // headers than the file can hold.
  const int64_t room = fileEnd > dataStart_ ? fileEnd - dataStart_ : 0;
  const uint64_t most = static_cast<uint64_t>(room) / kPSPacketHeaderSize;
  allEntries_.reserve(static_cast<size_t>(std::min<uint64_t>(65536, most)));
  for (auto& list : streamEntries_)
    list.reserve(static_cast<size_t>(std::min<uint64_t>(4096, most)));
  std::memset(streams_, 0, sizeof streams_);
  header_ = NewIndexHeader();
  segments_.Clear();
  int64_t p = dataStart_;
  uint8_t h[kPSPacketHeaderSize];
  while (platform::ReadFileAt(dataFd_, h, sizeof h, p) ==
         static_cast<int64_t>(sizeof h)) {
    const uint32_t v = GetSizeCode(h + kPktSize);
    if (h[0] != 0 || h[1] != 0 || h[2] != 1 || v == 0 || v % kPSUnit != 0 ||
        p + v > fileEnd || allEntries_.size() >= kPSNone - 1)
      break;
    PSRecordEntry e;
    std::memset(&e, 0, sizeof e);
    e.streamIndex = static_cast<uint8_t>(StreamIndexOf(h[kPktStreamId]));
    e.typeByte = h[kPktTypeByte];
    e.streamByte = h[kPktStreamByte];
    SetRecordEntrySize(&e, v);
    e.position = static_cast<uint32_t>((p - dataStart_) / kPSUnit);
    uint16_t& counter = keyCounter_[e.streamIndex];
    counter = IsKeyFrameType(FrameTypeOf(e.typeByte))
                  ? 0
                  : static_cast<uint16_t>(counter + 1);
    e.keyDistance = counter;
    PacketDateTime(h, created, &e.date, &e.timeOfDay);
    const uint32_t n = static_cast<uint32_t>(allEntries_.size());
    allEntries_.push_back(e);
    streamEntries_[e.streamIndex].push_back(n);
    AddToSummary(n, e, true);
    segments_.Add(e.streamIndex, e.typeByte, e.date, e.timeOfDay);
    p += v;
  }
  segments_.CloseAll();
  header_.recordCount = static_cast<uint32_t>(allEntries_.size());
  return ResetCursor();
}

}  // namespace norv
