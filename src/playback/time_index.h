// The time index of one playback pass: the order in which the pass replays
// a recording's records.  That order is the ascending order of the records'
// keys (seconds, milliseconds, stream index), and of records with equal
// keys only the one met first in record order plays; the others are
// duplicates.
//
// The index phase (BuildTimeIndex) reads every record's descriptor once and
// checks on the way whether the records already stand in key order, equal
// keys allowed, as every recording this system writes does.  Such a
// recording keeps nothing per record: the play phase reads its records in
// record order and skips each one whose key equals the one before it, so a
// player's memory does not grow with the recording's length.  Any other
// recording gets a sorted index, made by a second pass over the
// descriptors, of one 64-bit word per record where the recording's span
// and record count allow (the key as milliseconds after the earliest key,
// with the stream index in its five low bits, above the record number), and
// of 12 bytes per record beyond; either with 4 bytes more per record for
// the records' places within their streams.
//
// Every record the play phase reads comes with its place among the records
// of its stream in record order (`picture`), counting the duplicates that
// do not play.  In record order the walk keeps each stream's own order;
// a sorted index walks a stream whose own records are out of time order
// in time order, so their places then come out of order too.
//
// Threading: plain data; used by one thread.
#ifndef QUORVANE_PLAYBACK_TIME_INDEX_H_
#define QUORVANE_PLAYBACK_TIME_INDEX_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "recording/ps_file.h"

namespace norv {

// Record time conversion with a one-day memo: consecutive records of a
// recording share their date, so the calendar arithmetic runs once per day,
// and mostly their whole second, which is converted once.
class CRecordClock {
 public:
  // Seconds since 1970 of the record's date and time (CPSFile::RecordTime),
  // -1 when the date cannot be converted.  `d` is a descriptor ReadRecord
  // filled: its calendar fields follow from its date word and the whole
  // second of its time of day, which are what the memo compares.
  int64_t SecondsOf(const PSRecordDescriptor& d) {
    const uint32_t second = d.timeOfDay / 1000;
    if (d.date == lastDate && second == lastSecond && lastSeconds != kNone)
      return lastSeconds;
    lastSeconds = Convert(d);
    lastDate = d.date;
    lastSecond = second;
    return lastSeconds;
  }

 private:
  int64_t Convert(const PSRecordDescriptor& d);

  // Marks lastSeconds before the first conversion (a converted value is
  // -1 or more).
  static constexpr int64_t kNone = -2;

 public:
  // The fields, the memo's own: code outside it uses SecondsOf.  The last
  // second converted: date word, whole second of the day, value; then the
  // date whose start was converted last, and that start.
  uint16_t lastDate = 0;
  uint32_t lastSecond = 0;
  int64_t lastSeconds = kNone;
  int32_t year = -1;
  int32_t month = -1;
  int32_t day = -1;
  int64_t dayStart = -1;
};

// A record's place in the replay order.
struct TimeKey {
  int64_t seconds;        // CRecordClock::SecondsOf, or -1
  uint32_t milliseconds;  // the record's millisecond field, 0..999
  uint16_t streamIndex;   // 0..31
};

// Stands for "no record yet": record seconds are -1 or more.
constexpr TimeKey kNoKey = {-2, 0, 0};

// How a time index holds its order, from the most compact.
enum class TimeIndexForm {
  kRecordOrder,  // nothing per record: record order, repeated keys skipped
  kPacked,       // 8 bytes per record: key offset << recordBits | record
  kWide,         // 12 bytes per record: 64-bit key offset and record number
};

// One record of the wide form; 4-byte aligned, so 12 bytes in a vector.
struct TimeIndexWideEntry {
  uint32_t keyHigh;
  uint32_t keyLow;
  uint32_t record;
};

// ReadNext's answer after the pass's last record.
constexpr int kTimeIndexEnd = 1;

class TimeIndex {
 public:
  // Forgets the order and frees what it held.
  void Clear();
  // Bytes held for the order (the vectors' capacity): 0 in record order.
  size_t BytesHeld() const;

  // The play phase's next record: reads its descriptor and its bytes into
  // `buffer` (of `capacity` bytes) into `*record`, and gives its key's
  // seconds in `*seconds`.  Returns kPSOk, kTimeIndexEnd when the pass has
  // no record left, or the reader's error code.  `reader` is the recording
  // the index was built from.
  int ReadNext(CPSFile& reader, uint8_t* buffer, uint32_t capacity,
               PSRecordDescriptor* record, int64_t* seconds);

  TimeIndexForm form = TimeIndexForm::kRecordOrder;
  // Records of the recording when it was indexed (0 after a stop).
  uint32_t recordCount = 0;
  // Records skipped because an earlier record has their key.
  uint32_t duplicates = 0;
  // Packed and wide forms: seconds * 1000 + milliseconds of the earliest
  // key, which the stored offsets count from, and (packed) the low bits
  // that hold the record number.
  int64_t earliestMs = 0;
  uint32_t recordBits = 0;
  std::vector<uint64_t> packed;
  std::vector<TimeIndexWideEntry> wide;

  // Packed and wide forms: each record's place within its stream, by record
  // number.
  std::vector<uint32_t> places;

  // The play phase's position: the next record number (record order) or
  // entry (packed, wide), and the key of the record read last; in record
  // order, how many records of each stream were read.  `picture` is the
  // place within its stream of the record ReadNext gave last.
  uint32_t next = 0;
  TimeKey lastKey = kNoKey;
  CRecordClock clock;
  uint32_t streamRecordsRead[kPSStreamCount] = {};
  uint32_t picture = 0;
};

// The key of record `d` (a descriptor that ReadRecord filled).
inline TimeKey KeyOf(const PSRecordDescriptor& d, CRecordClock& clock) {
  TimeKey k;
  k.seconds = clock.SecondsOf(d);
  k.milliseconds = static_cast<uint32_t>(d.millisecond);
  k.streamIndex = d.stream;
  return k;
}

// The index phase: reads the descriptor (not the bytes) of every record of
// `reader`, counts the duplicates and makes `index` ready to play from its
// first record, in record order when the records stand in key order, else
// in the most compact sorted form the recording allows, but never more
// compact than `leastForm` (which tests use to reach the wider forms).
// Gives up, with `index` empty (no records, no duplicates), as soon as
// `stopRequested` is seen.  Returns 0 or the reader's error code (then
// `index` is empty too).
int BuildTimeIndex(CPSFile& reader, const std::atomic<bool>& stopRequested,
                   TimeIndex& index,
                   TimeIndexForm leastForm = TimeIndexForm::kRecordOrder);

}  // namespace norv

#endif  // QUORVANE_PLAYBACK_TIME_INDEX_H_
