// Further reader queries: counts and reads across a set of streams, time
// ranges, segments, the file information and the total size.
#include <cstring>

#include "platform/platform.h"
#include "recording/ps_file.h"
#include "recording/ps_map.h"

namespace norv {
namespace {

// Bit i set for every distinct stream index i below 32 in the list.
uint32_t StreamMask(const uint16_t* streams, uint32_t n) {
  uint32_t mask = 0;
  for (uint32_t k = 0; k < n; ++k)
    if (streams[k] < kPSStreamCount) mask |= 1u << streams[k];
  return mask;
}

bool Listed(uint32_t mask, uint32_t s) {
  // The range test must come first, since shifting a 32-bit value by 32 or more is undefined.
  return s < kPSStreamCount && (mask >> s) & 1;
}

void ToCalendar(uint16_t date, uint32_t timeOfDay, PSCalendarTime* c) {
  const PSMoment m = MomentOf(date, timeOfDay);
  c->second = m.second;
  c->minute = m.minute;
  c->hour = m.hour;
  c->day = m.day;
  // Months count from 0 and years from 1900, as in struct tm: March 2024 becomes 2 and 124.
  // Weekday and day of the year are not worked out and are set to -1.
  c->month = m.month - 1;
  c->year = m.year - 1900;
  c->weekday = -1;
  c->yearDay = -1;
  c->daylightSaving = 0;
}

}  // namespace

uint32_t CPSFile::RecordCount(const uint16_t* streams, uint32_t n) {
  // A list of 32 or more items is refused even if it repeats streams; an empty list may be null
  // and counts 0.
  if (n >= kPSStreamCount || (n > 0 && !streams)) return 0;
  const uint32_t mask = StreamMask(streams, n);
  uint32_t total = 0;
  for (uint32_t s = 0; s < kPSStreamCount; ++s)
    if (Listed(mask, s)) total += RecordCount(s);
  return total;
}

int CPSFile::ReadMergedRecord(PSRecordDescriptor& d, const uint16_t* streams,
                              uint32_t n) {
  if (n >= kPSStreamCount || (n > 0 && !streams)) return kPSErrInvalid;
  if (d.index >= RecordCount(streams, n)) return kPSErrInvalid;
  const uint32_t mask = StreamMask(streams, n);
  // Listed records up to and including the one under the cursor.
  uint32_t sum = 0;
  for (uint32_t s = 0; s < kPSStreamCount; ++s)
    if (Listed(mask, s)) sum += cursorCounts_[s];
  const uint32_t want = d.index + 1;
  // Move one record at a time until the cursor stands on the listed
  // streams' record number `want` (counted from 1).
  while (!(Listed(mask, cursorStream_) && sum == want)) {
    PSRecordEntry e;
    if (sum < want) {
      // The entry is read before any cursor field changes, so a failed read leaves the cursor on
      // its old record with matching counts.
      int rc = EntryAt(cursorRecord_ + 1, &e);
      if (rc != kPSOk) return rc;
      ++cursorRecord_;
      cursorStream_ = e.streamIndex;
      ++cursorCounts_[cursorStream_];
      if (Listed(mask, cursorStream_)) ++sum;
    } else {
      if (cursorRecord_ == 0) return kPSErrInvalid;
      int rc = EntryAt(cursorRecord_ - 1, &e);
      if (rc != kPSOk) return rc;
      // The record being left must be uncounted while cursorStream_ still names its stream.
      if (Listed(mask, cursorStream_)) --sum;
      --cursorCounts_[cursorStream_];
      --cursorRecord_;
      cursorStream_ = e.streamIndex;
    }
    cursorEntry_ = e;
  }
  int rc = FillFromEntry(d, cursorEntry_);
  d.index = cursorCounts_[cursorStream_] - 1;
  return rc;
}

int CPSFile::StreamTimeRange(uint32_t s, PSRecordDescriptor& first,
                             PSRecordDescriptor& last) {
  // An s that is neither a stream nor kPSSelectOverall also counts 0, so it never reaches the
  // arrays below.
  const uint32_t count = RecordCount(s);
  if (count == 0) return kPSErrInvalid;
  if (memoryIndex_) {
    // The whole descriptors, from the first and last in-memory entries.
    const PSRecordEntry& a = allEntries_[s == kPSSelectOverall ? 0 : streamEntries_[s].front()];
    const PSRecordEntry& b = allEntries_[s == kPSSelectOverall ? count - 1 : streamEntries_[s].back()];
    // With no buffer FillFromEntry stops after the descriptor fields, reading no data and checking
    // no capacity; the callers' pointers are put back afterwards.
    uint8_t* buffers[2] = {first.buffer, last.buffer};
    first.buffer = last.buffer = nullptr;
    FillFromEntry(first, a);
    FillFromEntry(last, b);
    first.buffer = buffers[0];
    last.buffer = buffers[1];
  } else if (s == kPSSelectOverall) {
    FillDateTime(first, header_.firstDate, header_.firstTime);
    FillDateTime(last, header_.lastDate, header_.lastTime);
  } else {
    FillDateTime(first, streams_[s].firstDate, streams_[s].firstTime);
    FillDateTime(last, streams_[s].lastDate, streams_[s].lastTime);
  }
  // FillFromEntry stored each entry's own stream, so the caller's selection is put back.
  first.stream = last.stream = static_cast<uint16_t>(s);
  return kPSOk;
}

int CPSFile::ReadSegment(uint32_t j, PSSegmentInfo& out) {
  if (header_.segmentEntrySize != kPSSegmentEntrySize) return kPSErrInvalid;
  PSSegmentEntry seg;
  // The segment table follows the last record entry in the index file, 16 bytes per segment;
  // otherwise segments come from the list built in memory.
  if (j < header_.segmentCount && index_.IsOpen() && !memoryIndex_) {
    uint8_t raw[kPSSegmentEntrySize];
    if (!index_.Seek(EntryOffset(header_.recordCount) +
                     static_cast<int64_t>(j) * kPSSegmentEntrySize))
      return kPSErrSeek;
    if (index_.Read(raw, sizeof raw) != sizeof raw) return kPSErrShortRead;
    DecodeSegmentEntry(raw, &seg);
    if (seg.streamIndex >= kPSStreamCount || seg.reserved[0] || seg.reserved[1])
      return kPSErrInvalid;
  } else {
    if (j >= segments_.finished.size()) return kPSErrInvalid;
    seg = segments_.finished[j];
  }
  out.stream = seg.streamIndex;
  out.flags = seg.flags;
  ToCalendar(seg.firstDate, seg.firstTime, &out.first);
  ToCalendar(seg.lastDate, seg.lastTime, &out.last);
  return kPSOk;
}

int CPSFile::ReadFileInfo(PSFileInfo& info) {
  // The name is not copied: info.name points into this object's copy of the map.
  return ParseFileInfo(Map(), mapLen_, &info);
}

int64_t CPSFile::TotalSize() {
  int64_t total = 0;
  const int64_t data = platform::FileLength(dataFd_);
  if (data > 0) total += data;
  if (index_.IsOpen()) {
    // Flushed first so that the length includes index data still buffered.
    index_.Flush();
    const int64_t idx = platform::FileLength(index_.Descriptor());
    if (idx > 0) total += idx;
  }
  if (writable_) {
    // Adds 16 bytes for each finished segment of a recording being written; segments still open
    // are not counted.
    total += static_cast<int64_t>(kPSSegmentEntrySize) *
             static_cast<int64_t>(segments_.finished.size());
  }
  return total;
}

}  // namespace norv
