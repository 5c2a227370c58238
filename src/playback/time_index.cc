// Building and walking the time index.  The first pass over the
// descriptors turns each record's moment into seconds (CRecordClock
// remembers the start of the last day it met), checks the key order and
// counts repeated keys; only a recording out of key order is read a second
// time, into sorted entries whose key is one integer: milliseconds after
// the earliest key, times 32, plus the stream index.  Milliseconds are
// 0..999 and stream indices below 32, so that integer orders records as
// their keys do, and equal integers are equal keys.
#include "playback/time_index.h"

#include <algorithm>

#include "recording/ps_format.h"

namespace norv {

namespace {

constexpr uint32_t kStreamBits = 5;

bool SameKey(const TimeKey& a, const TimeKey& b) {
  return a.seconds == b.seconds && a.milliseconds == b.milliseconds &&
         a.streamIndex == b.streamIndex;
}

bool KeyLess(const TimeKey& a, const TimeKey& b) {
  if (a.seconds != b.seconds) return a.seconds < b.seconds;
  if (a.milliseconds != b.milliseconds) return a.milliseconds < b.milliseconds;
  return a.streamIndex < b.streamIndex;
}

// Seconds come from a date word (years 2000 to 2128) or are -1, so this
// stays far inside 64 bits.
int64_t MillisecondsOf(const TimeKey& k) {
  return k.seconds * 1000 + static_cast<int64_t>(k.milliseconds);
}

// The key as one integer counted from the earliest key.
uint64_t KeyOffset(const TimeKey& k, int64_t earliestMs) {
  return static_cast<uint64_t>(MillisecondsOf(k) - earliestMs) << kStreamBits |
         k.streamIndex;
}

// Bits that hold every record number below `count`; at least 1.
uint32_t RecordBits(uint32_t count) {
  uint32_t bits = 1;
  while (bits < 32 && (count - 1) >> bits != 0) ++bits;
  return bits;
}

uint64_t WideKey(const TimeIndexWideEntry& e) {
  return static_cast<uint64_t>(e.keyHigh) << 32 | e.keyLow;
}

bool WideLess(const TimeIndexWideEntry& a, const TimeIndexWideEntry& b) {
  const uint64_t ka = WideKey(a), kb = WideKey(b);
  if (ka != kb) return ka < kb;
  return a.record < b.record;
}

int ReadDescriptor(CPSFile& reader, uint32_t record, uint8_t* buffer,
                   uint32_t capacity, PSRecordDescriptor* d) {
  // The inputs, and the fields ReadRecord does not fill in; a record read
  // sets all the others.  A failed read leaves every field defined too.
  d->stream = kPSSelectOverall;
  d->size = capacity;
  d->index = record;
  d->buffer = buffer;
  d->ptsOffset = 0;
  d->extra = nullptr;
  d->extraSize = 0;
  d->payload = nullptr;
  d->payloadSize = 0;
  const int rc = reader.ReadRecord(*d);
  if (rc != kPSOk) {
    d->frameType = 0;
    d->keyDistance = 0;
    d->year = d->month = d->day = 0;
    d->hour = d->minute = d->second = d->millisecond = 0;
    d->timeOfDay = 0;
    d->streamNumber = 0;
    d->flags = 0;
    d->mode = 0;
    d->date = 0;
  }
  return rc;
}

// What the first pass learns of a recording.
struct FirstPass {
  bool inKeyOrder = true;
  uint32_t repeatedKeys = 0;  // counted while in key order
  int64_t earliestMs = 0;
  int64_t latestMs = 0;
};

// Reads every descriptor once.  kTimeIndexEnd when a stop was seen.
int ScanDescriptors(CPSFile& reader, uint32_t count,
                    const std::atomic<bool>& stopRequested, FirstPass* pass) {
  CRecordClock clock;
  TimeKey last = TimeKey();
  for (uint32_t i = 0; i < count; ++i) {
    if (stopRequested.load(std::memory_order_relaxed)) return kTimeIndexEnd;
    PSRecordDescriptor d;
    const int rc = ReadDescriptor(reader, i, nullptr, 0, &d);
    if (rc != kPSOk) return rc;
    const TimeKey key = KeyOf(d, clock);
    const int64_t ms = MillisecondsOf(key);
    if (i == 0) {
      pass->earliestMs = pass->latestMs = ms;
    } else {
      pass->earliestMs = std::min(pass->earliestMs, ms);
      pass->latestMs = std::max(pass->latestMs, ms);
      if (pass->inKeyOrder) {
        if (KeyLess(key, last)) {
          pass->inKeyOrder = false;
        } else if (SameKey(key, last)) {
          ++pass->repeatedKeys;
        }
      }
    }
    last = key;
  }
  return kPSOk;
}

// The second pass of a recording out of key order: its sorted entries, in
// the form chosen, with repeated keys removed and counted.
int SortDescriptors(CPSFile& reader, const std::atomic<bool>& stopRequested,
                    TimeIndex& index) {
  const uint32_t count = index.recordCount;
  if (index.form == TimeIndexForm::kPacked) {
    index.packed.reserve(count);
  } else {
    index.wide.reserve(count);
  }
  index.places.reserve(count);
  uint32_t seen[kPSStreamCount] = {};
  CRecordClock clock;
  for (uint32_t i = 0; i < count; ++i) {
    if (stopRequested.load(std::memory_order_relaxed)) return kTimeIndexEnd;
    PSRecordDescriptor d;
    const int rc = ReadDescriptor(reader, i, nullptr, 0, &d);
    if (rc != kPSOk) return rc;
    const uint64_t key = KeyOffset(KeyOf(d, clock), index.earliestMs);
    index.places.push_back(seen[d.stream % kPSStreamCount]++);
    if (index.form == TimeIndexForm::kPacked) {
      index.packed.push_back(key << index.recordBits | i);
    } else {
      index.wide.push_back({static_cast<uint32_t>(key >> 32),
                            static_cast<uint32_t>(key), i});
    }
  }
  // Sorted by key and, among equal keys, by record number: the first of a
  // run of equal keys is the record met first.
  if (index.form == TimeIndexForm::kPacked) {
    std::vector<uint64_t>& v = index.packed;
    std::sort(v.begin(), v.end());
    const uint32_t shift = index.recordBits;
    v.erase(std::unique(v.begin(), v.end(),
                        [shift](uint64_t a, uint64_t b) {
                          return a >> shift == b >> shift;
                        }),
            v.end());
    index.duplicates = count - static_cast<uint32_t>(v.size());
  } else {
    std::vector<TimeIndexWideEntry>& v = index.wide;
    std::sort(v.begin(), v.end(), WideLess);
    v.erase(std::unique(v.begin(), v.end(),
                        [](const TimeIndexWideEntry& a,
                           const TimeIndexWideEntry& b) {
                          return WideKey(a) == WideKey(b);
                        }),
            v.end());
    index.duplicates = count - static_cast<uint32_t>(v.size());
  }
  return kPSOk;
}

}  // namespace

int64_t CRecordClock::Convert(const PSRecordDescriptor& d) {
  bool timeValid = d.hour >= 0 && d.hour <= 23 && d.minute >= 0 &&
                   d.minute <= 59 && d.second >= 0 && d.second <= 59;
  if (!timeValid) {
    return CPSFile::RecordTime(d.year, d.month, d.day, d.hour, d.minute,
                               d.second);
  }
  if (d.year != year || d.month != month || d.day != day) {
    year = d.year;
    month = d.month;
    day = d.day;
    dayStart = CPSFile::RecordTime(d.year, d.month, d.day, 0, 0, 0);
  }
  if (dayStart < 0) {
    // An invalid date, or one before 1970 whose value the memo cannot
    // extend safely: ask the conversion itself.
    return CPSFile::RecordTime(d.year, d.month, d.day, d.hour, d.minute,
                               d.second);
  }
  return dayStart + d.hour * 3600 + d.minute * 60 + d.second;
}

void TimeIndex::Clear() {
  std::vector<uint64_t>().swap(packed);
  std::vector<TimeIndexWideEntry>().swap(wide);
  std::vector<uint32_t>().swap(places);
  form = TimeIndexForm::kRecordOrder;
  recordCount = 0;
  duplicates = 0;
  earliestMs = 0;
  recordBits = 0;
  next = 0;
  lastKey = kNoKey;
  clock = CRecordClock();
  for (uint32_t& n : streamRecordsRead) n = 0;
  picture = 0;
}

size_t TimeIndex::BytesHeld() const {
  return packed.capacity() * sizeof(uint64_t) +
         wide.capacity() * sizeof(TimeIndexWideEntry) +
         places.capacity() * sizeof(uint32_t);
}

int TimeIndex::ReadNext(CPSFile& reader, uint8_t* buffer, uint32_t capacity,
                        PSRecordDescriptor* record, int64_t* seconds) {
  if (form != TimeIndexForm::kRecordOrder) {
    const size_t entries =
        form == TimeIndexForm::kPacked ? packed.size() : wide.size();
    if (next >= entries) return kTimeIndexEnd;
    const uint32_t n =
        form == TimeIndexForm::kPacked
            ? static_cast<uint32_t>(packed[next] &
                                    ((uint64_t{1} << recordBits) - 1))
            : wide[next].record;
    ++next;
    const int rc = ReadDescriptor(reader, n, buffer, capacity, record);
    if (rc != kPSOk) return rc;
    picture = n < places.size() ? places[n] : 0;
    *seconds = clock.SecondsOf(*record);
    return kPSOk;
  }
  // Record order.  Where the index phase met repeated keys, each record's
  // descriptor comes first and its bytes only when it plays, so that a
  // skipped record costs no data read.
  const bool bytesAtOnce = duplicates == 0;
  uint8_t* const firstInto = bytesAtOnce ? buffer : nullptr;
  const uint32_t firstCapacity = bytesAtOnce ? capacity : 0;
  while (next < recordCount) {
    const uint32_t n = next++;
    int rc = ReadDescriptor(reader, n, firstInto, firstCapacity, record);
    if (rc != kPSOk) return rc;
    const TimeKey key = KeyOf(*record, clock);
    const uint32_t place = streamRecordsRead[record->stream % kPSStreamCount]++;
    // Before the first record lastKey is kNoKey, which no record has.
    if (SameKey(key, lastKey)) continue;
    picture = place;
    lastKey = key;
    if (!bytesAtOnce) {
      rc = ReadDescriptor(reader, n, buffer, capacity, record);
      if (rc != kPSOk) return rc;
    }
    *seconds = key.seconds;
    return kPSOk;
  }
  return kTimeIndexEnd;
}

int BuildTimeIndex(CPSFile& reader, const std::atomic<bool>& stopRequested,
                   TimeIndex& index, TimeIndexForm leastForm) {
  index.Clear();
  const uint32_t count = reader.RecordCount(kPSSelectOverall);
  FirstPass pass;
  int rc = ScanDescriptors(reader, count, stopRequested, &pass);
  if (rc == kPSOk) {
    index.recordCount = count;
    if (pass.inKeyOrder && leastForm == TimeIndexForm::kRecordOrder) {
      index.duplicates = pass.repeatedKeys;
      return kPSOk;
    }
    index.earliestMs = pass.earliestMs;
    index.recordBits = RecordBits(count);
    const uint64_t largestKey =
        static_cast<uint64_t>(pass.latestMs - pass.earliestMs)
            << kStreamBits |
        ((uint64_t{1} << kStreamBits) - 1);
    const bool fitsPacked = largestKey >> (64 - index.recordBits) == 0;
    index.form = fitsPacked && leastForm != TimeIndexForm::kWide
                     ? TimeIndexForm::kPacked
                     : TimeIndexForm::kWide;
    rc = SortDescriptors(reader, stopRequested, index);
    if (rc == kPSOk) return kPSOk;
  }
  index.Clear();
  // A stop leaves an empty index, and is no error.
  return rc == kTimeIndexEnd ? kPSOk : rc;
}

}  // namespace norv
