// Codings of the small fields of the data file: stream index, size code,
// PTS/DTS, date word, extra groups, the calendar arithmetic behind dates,
// and how a preallocation is split between the two files.
#include "recording/ps_format.h"

namespace norv {

int StreamIndexOf(uint8_t streamId) {
  if ((streamId & 0x30) == 0) return (streamId & 0x0F) + 16;
  return streamId & 0x0F;
}

void PutSizeCode(uint32_t v, uint8_t* out) {
  out[0] = static_cast<uint8_t>(0x80 | ((v >> 15) & 0x7F));
  out[1] = static_cast<uint8_t>(((v >> 11) & 0x0F) << 4 | 0x08 | ((v >> 8) & 0x07));
  out[2] = static_cast<uint8_t>(v);
}

uint32_t GetSizeCode(const uint8_t* in) {
  return static_cast<uint32_t>(in[0] & 0x7F) << 15 |
         static_cast<uint32_t>(in[1] >> 4) << 11 |
         static_cast<uint32_t>(in[1] & 0x07) << 8 | in[2];
}

void PutTimestamp(uint64_t v, uint8_t* out) {
  out[0] = static_cast<uint8_t>(0x31 | ((v >> 29) & 0x0E));
  out[1] = static_cast<uint8_t>(v >> 22);
  out[2] = static_cast<uint8_t>((v >> 14) | 0x01);
  out[3] = static_cast<uint8_t>(v >> 7);
  out[4] = static_cast<uint8_t>((v << 1) | 0x01);
}

uint64_t GetTimestamp(const uint8_t* in) {
  return static_cast<uint64_t>(in[0] & 0x0E) << 29 |
         static_cast<uint64_t>(in[1]) << 22 |
         static_cast<uint64_t>(in[2] & 0xFE) << 14 |
         static_cast<uint64_t>(in[3]) << 7 | (in[4] >> 1);
}

uint16_t MakeDateWord(int year, int month, int day) {
  return static_cast<uint16_t>((((year - 2000) & 0x7F) << 9) |
                               ((month & 0x0F) << 5) | (day & 0x1F));
}
int DateYear(uint16_t date) { return 2000 + (date >> 9); }
int DateMonth(uint16_t date) { return (date >> 5) & 0x0F; }
int DateDay(uint16_t date) { return date & 0x1F; }

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from civil and back: the era-based algorithm for the proleptic
// Gregorian calendar, exact for every year.
int64_t DaysFromCivil(int year, int month, int day) {
  int64_t y = year - (month <= 2 ? 1 : 0);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = month > 2 ? month - 3 : month + 9;
  int64_t doy = (153 * mp + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t days, int* year, int* month, int* day) {
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
}

PSMoment MomentOf(uint16_t date, uint32_t timeOfDay) {
  PSMoment m;
  m.year = DateYear(date);
  m.month = DateMonth(date);
  m.day = DateDay(date);
  // A time of a full day or more belongs to a following day.  The date word
  // may hold any bits, so step day by day rather than trust it as a date.
  for (uint32_t extra = timeOfDay / kPSDayMs; extra > 0; --extra) {
    if (++m.day > DaysInMonth(m.year, m.month)) {
      m.day = 1;
      if (++m.month > 12) {
        m.month = 1;
        ++m.year;
      }
    }
  }
  uint32_t t = timeOfDay % kPSDayMs;
  m.millisecond = static_cast<int>(t % 1000);
  t /= 1000;
  m.second = static_cast<int>(t % 60);
  t /= 60;
  m.minute = static_cast<int>(t % 60);
  m.hour = static_cast<int>(t / 60);
  return m;
}

void PutExtraGroup(const uint8_t* abc, uint8_t* out) {
  out[0] = abc[0];
  out[1] = static_cast<uint8_t>(abc[1] | 0x01);
  out[2] = static_cast<uint8_t>((abc[2] >> 1) | ((abc[1] & 0x01) << 7));
  out[3] = 0x01;
}

void GetExtraGroup(const uint8_t* in, uint8_t* abc) {
  abc[0] = in[0];
  abc[1] = static_cast<uint8_t>((in[1] & 0xFE) | (in[2] >> 7));
  abc[2] = static_cast<uint8_t>((in[2] & 0x7E) << 1);
}

namespace {

// Date word and time of day of a moment `seconds` after 1970 UTC, plus `ms`.
bool CalendarOf(int64_t seconds, uint32_t ms, uint16_t* date,
                uint32_t* timeOfDay) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int y, m, d;
  CivilFromDays(days, &y, &m, &d);
  if (y < 2000 || y > 2127) return false;  // the date word cannot hold it
  *date = MakeDateWord(y, m, d);
  *timeOfDay = static_cast<uint32_t>(rest) * 1000 + ms;
  return true;
}

}  // namespace

bool PacketDateTime(const uint8_t* h, int64_t creationTime, uint16_t* date,
                    uint32_t* timeOfDay) {
  const uint64_t ms = GetTimestamp(h + kPktDts) / kPSTicksPerMillisecond;
  const uint32_t msOfSecond = static_cast<uint32_t>(ms % 1000);
  *date = 0;
  *timeOfDay = 0;
  if (h[28] == 0xFF && h[29] == 0xFF && h[30] == 0xFF && h[31] == 0xFF) {
    // Undated record: the file's creation time plus the DTS.
    if (creationTime < 0) return false;
    return CalendarOf(creationTime + static_cast<int64_t>(ms / 1000),
                      msOfSecond, date, timeOfDay);
  }
  if (h[28] & 0x80) {
    *date = static_cast<uint16_t>(h[30] | h[31] << 8);
    *timeOfDay = static_cast<uint32_t>(ms);
    return true;
  }
  // Another producer's form: bytes 28..31 are an unsigned little-endian
  // count of seconds since 1970 UTC; the milliseconds come from the DTS.
  uint32_t secs = static_cast<uint32_t>(h[28]) |
                  static_cast<uint32_t>(h[29]) << 8 |
                  static_cast<uint32_t>(h[30]) << 16 |
                  static_cast<uint32_t>(h[31]) << 24;
  if (!CalendarOf(secs, msOfSecond, date, timeOfDay)) {
    *date = 0;
    *timeOfDay = 0;
    return false;
  }
  return true;
}

PSPreallocation SplitPreallocation(int64_t total) {
  constexpr int64_t kBlock = 4096;
  constexpr int64_t kSmallest = 2 * kBlock;
  constexpr int64_t kLargestWithSmallIndex = 20 * 1024 * 1024 - 1;
  constexpr int64_t kLargeIndex = 10 * 1024 * 1024;
  if (total == 0) return {0, 0};
  const int64_t p = total / kBlock * kBlock;
  if (p < kSmallest) return {kBlock, kBlock};
  if (p <= kLargestWithSmallIndex) return {p - kBlock, kBlock};
  return {p - kLargeIndex, kLargeIndex};
}

}  // namespace norv
