// Building the time index: every record's descriptor read once and its
// moment turned into seconds (CRecordClock remembers the start of the last
// day it met), then sorted by key with record order kept among equal keys;
// a repeated key counts as a duplicate and only its first record stays.
#include "playback/time_index.h"

#include <algorithm>

namespace norv {

namespace {

bool KeyLess(const TimeIndexEntry& a, const TimeIndexEntry& b) {
  if (a.seconds != b.seconds) return a.seconds < b.seconds;
  if (a.milliseconds != b.milliseconds) return a.milliseconds < b.milliseconds;
  return a.streamIndex < b.streamIndex;
}

bool SameKey(const TimeIndexEntry& a, const TimeIndexEntry& b) {
  return a.seconds == b.seconds && a.milliseconds == b.milliseconds &&
         a.streamIndex == b.streamIndex;
}

// Key order, and record order among equal keys: the order a stable sort by
// key would give to entries appended in record order.
bool EntryLess(const TimeIndexEntry& a, const TimeIndexEntry& b) {
  if (KeyLess(a, b)) return true;
  if (KeyLess(b, a)) return false;
  return a.record < b.record;
}

}  // namespace

int64_t CRecordClock::SecondsOf(const PSRecordDescriptor& d) {
  bool timeValid = d.hour >= 0 && d.hour <= 23 && d.minute >= 0 &&
                   d.minute <= 59 && d.second >= 0 && d.second <= 59;
  if (!timeValid) {
    return CPSFile::RecordTime(d.year, d.month, d.day, d.hour, d.minute,
                               d.second);
  }
  if (d.year != year_ || d.month != month_ || d.day != day_) {
    year_ = d.year;
    month_ = d.month;
    day_ = d.day;
    dayStart_ = CPSFile::RecordTime(d.year, d.month, d.day, 0, 0, 0);
  }
  if (dayStart_ < 0) {
    // An invalid date, or one before 1970 whose value the memo cannot
    // extend safely: ask the conversion itself.
    return CPSFile::RecordTime(d.year, d.month, d.day, d.hour, d.minute,
                               d.second);
  }
  return dayStart_ + d.hour * 3600 + d.minute * 60 + d.second;
}

int BuildTimeIndex(CPSFile& reader, const std::atomic<bool>& stopRequested,
                   TimeIndex& index, uint32_t* duplicates) {
  index.clear();
  *duplicates = 0;
  const uint32_t count = reader.RecordCount(kPSSelectOverall);
  index.reserve(count);
  CRecordClock clock;
  for (uint32_t i = 0; i < count; ++i) {
    if (stopRequested.load(std::memory_order_relaxed)) {
      index.clear();
      return kPSOk;
    }
    PSRecordDescriptor d = PSRecordDescriptor();
    d.stream = kPSSelectOverall;
    d.index = i;
    int rc = reader.ReadRecord(d);
    if (rc != kPSOk) {
      index.clear();
      return rc;
    }
    TimeIndexEntry e;
    e.seconds = clock.SecondsOf(d);
    e.milliseconds = static_cast<uint32_t>(d.millisecond);
    e.streamIndex = d.stream;
    e.record = i;
    index.push_back(e);
  }
  // Recordings are usually written in time order already.
  if (!std::is_sorted(index.begin(), index.end(), EntryLess)) {
    std::sort(index.begin(), index.end(), EntryLess);
  }
  TimeIndex::iterator end = std::unique(index.begin(), index.end(), SameKey);
  *duplicates = static_cast<uint32_t>(index.end() - end);
  index.erase(end, index.end());
  return kPSOk;
}

}  // namespace norv
