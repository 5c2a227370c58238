// The time index of one playback pass: every record of a recording keyed by
// (seconds, milliseconds, stream index), in ascending key order, holding the
// overall number of the first record met with each key.
//
// It behaves as an ordered map from key to record number but is stored as a
// vector filled in record order and sorted once, which costs far less time
// and memory than a node-based map for the million-record recordings a
// player may face.
//
// Threading: plain data; used by one thread.
#ifndef QUORVANE_PLAYBACK_TIME_INDEX_H_
#define QUORVANE_PLAYBACK_TIME_INDEX_H_

#include <atomic>
#include <cstdint>
#include <vector>

#include "recording/ps_file.h"

namespace norv {

struct TimeIndexEntry {
  int64_t seconds;        // RecordTime of the record's date and time, or -1
  uint32_t milliseconds;  // the record's millisecond field
  uint16_t streamIndex;   // 0..31
  uint32_t record;        // overall record number
};

typedef std::vector<TimeIndexEntry> TimeIndex;

// Record time conversion with a one-day memo: consecutive records of a
// recording share their date, so the calendar arithmetic runs once per day.
class CRecordClock {
 public:
  // Seconds since 1970 of the record's date and time (CPSFile::RecordTime),
  // -1 when the date cannot be converted.
  int64_t SecondsOf(const PSRecordDescriptor& d);

 private:
  int32_t year_ = -1;
  int32_t month_ = -1;
  int32_t day_ = -1;
  int64_t dayStart_ = -1;
};

// Reads the descriptor (not the bytes) of every record of `reader` and fills
// `index` with one entry per distinct key, in ascending key order; of
// records with equal keys the one with the lowest record number is kept and
// the others are counted in `*duplicates`.  Gives up, with `index` empty,
// as soon as `stopRequested` is seen.  Returns 0 or the reader's error code
// (then `index` is empty too).
int BuildTimeIndex(CPSFile& reader, const std::atomic<bool>& stopRequested,
                   TimeIndex& index, uint32_t* duplicates);

}  // namespace norv

#endif  // QUORVANE_PLAYBACK_TIME_INDEX_H_
