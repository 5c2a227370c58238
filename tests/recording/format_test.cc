// The field codings of the recording format, checked against worked values.
#include <gtest/gtest.h>

#include "recording/ps_format.h"
#include "recording_fixture.h"

namespace norv {
namespace {

using test::Bytes;

// The code spreads 22 bits over three bytes with two bits that are set even for small values, 0x80
// in the first byte and 0x08 in the second. So 32 becomes 80 08 20, and 65536 = 2 * 2^15 puts a 2
// into the first byte, giving 82. The all-ones code for kPSSizeNone can't clash with a record
// size, since a multiple of 32 ends in five zero bits.
TEST(SizeCode, EncodesWorkedValuesAndRoundTrips) {
  struct Case { uint32_t v; uint8_t b[3]; };
  const Case cases[] = {
      {32, {0x80, 0x08, 0x20}},
      {65536, {0x82, 0x08, 0x00}},
      {(1u << 22) - 32, {0xFF, 0xFF, 0xE0}},
      {160, {0x80, 0x08, 0xA0}},
      {kPSSizeNone, {0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    uint8_t out[3];
    PutSizeCode(c.v, out);
    EXPECT_EQ(Bytes(out, out + 3), Bytes(c.b, c.b + 3)) << c.v;
    EXPECT_EQ(GetSizeCode(c.b), c.v);
  }
  // The odd step changes low and high bits alike over about a thousand values. Most are not
  // multiples of 32, so the coding itself must not round.
  for (uint32_t v = 0; v < (1u << 22); v += 4093) {
    uint8_t out[3];
    PutSizeCode(v, out);
    EXPECT_EQ(GetSizeCode(out), v);
  }
}

// The word holds the year from 2000 in the upper seven bits, then four bits of month and five of
// day: 19 * 512 + 3 * 32 + 1 = 0x2661.
TEST(DateWord, FirstOfMarch2019Is0x2661) {
  EXPECT_EQ(MakeDateWord(2019, 3, 1), 0x2661);
  EXPECT_EQ(DateYear(0x2661), 2019);
  EXPECT_EQ(DateMonth(0x2661), 3);
  EXPECT_EQ(DateDay(0x2661), 1);
}

TEST(Timestamp, DtsOfQuarterPastOneIsCodedAsWorkedBytes) {
  // 13:45:30.250 is 49,530,250 ms, and at 90 ticks per millisecond 4,457,722,500 ticks. That is
  // above 2^32, so the product needs the 64-bit type and the coding its 33rd bit.
  const uint64_t ms = ((13 * 60 + 45) * 60 + 30) * 1000 + 250;
  uint8_t out[5];
  PutTimestamp(ms * 90, out);
  const uint8_t want[5] = {0x39, 0x26, 0xCD, 0xE5, 0x09};
  EXPECT_EQ(Bytes(out, out + 5), Bytes(want, want + 5));
  EXPECT_EQ(GetTimestamp(out), ms * 90);
  // The largest 33-bit value, about 26.5 hours of ticks, so a time of day always fits.
  const uint64_t big = (1ull << 33) - 1;
  PutTimestamp(big, out);
  EXPECT_EQ(GetTimestamp(out), big);
}

TEST(StreamIndex, FollowsStreamIdRule) {
  EXPECT_EQ(StreamIndexOf(0xE0), 0);
  EXPECT_EQ(StreamIndexOf(0xEF), 15);
  EXPECT_EQ(StreamIndexOf(0xC0), 16);
  EXPECT_EQ(StreamIndexOf(0xCF), 31);
}

TEST(ExtraGroup, LosesOnlyTheTwoLowBitsOfTheThirdByte) {
  // Of the 24 bits put in, 22 come back: the third byte 0xFF returns as 0xFC, while the first two
  // survive whole.
  const uint8_t abc[3] = {0xA5, 0x5B, 0xFF};
  uint8_t out[4], back[3];
  PutExtraGroup(abc, out);
  EXPECT_EQ(out[3], 0x01);
  GetExtraGroup(out, back);
  EXPECT_EQ(back[0], 0xA5);
  EXPECT_EQ(back[1], 0x5B);
  EXPECT_EQ(back[2], 0xFC);
}

TEST(RecordEntry, ValidityAndSize) {
  PSRecordEntry e;
  std::memset(&e, 0, sizeof e);
  EXPECT_FALSE(IsValidRecordEntry(e));
  // No neighbour on either side is a valid state, that of a stream's only record. Two zero links
  // are not, which is how an entry never written is told apart.
  e.previous = e.next = kPSNone;
  EXPECT_TRUE(IsValidRecordEntry(e));
  e.streamIndex = 32;
  EXPECT_FALSE(IsValidRecordEntry(e));
  // The size is split: 16 bits of units plus a high part. The largest record needs 17 bits, so
  // sizeHigh becomes 1.
  SetRecordEntrySize(&e, kPSMaxRecordSize);
  EXPECT_EQ(e.sizeUnits, 0xFFFF);
  EXPECT_EQ(e.sizeHigh, 1);
  EXPECT_EQ(RecordEntrySize(e), kPSMaxRecordSize);
}

TEST(IndexStructures, EncodeAtTheirOffsets) {
  PSIndexHeader h = NewIndexHeader();
  // Four different bytes, so a swapped byte order shows: the lowest, 04, must come first.
  h.recordCount = 0x01020304;
  h.lastDate = 0x2661;
  uint8_t raw[64];
  EncodeIndexHeader(h, raw);
  EXPECT_EQ(raw[0], 1);
  EXPECT_EQ(raw[4], 64);
  EXPECT_EQ(raw[16], 32);
  EXPECT_EQ(raw[20], 0x04);
  EXPECT_EQ(raw[23], 0x01);
  EXPECT_EQ(raw[26], 0x61);
  EXPECT_EQ(raw[27], 0x26);
  EXPECT_EQ(raw[36], 16);
  PSIndexHeader back;
  DecodeIndexHeader(raw, &back);
  // Compares the whole structure, so a field that encoding or decoding drops shows up even without
  // a check of its own.
  EXPECT_EQ(0, std::memcmp(&back, &h, sizeof h));

  PSRecordEntry e;
  std::memset(&e, 0, sizeof e);
  e.position = 0x11223344;
  e.keyDistance = 0x0506;
  e.sizeHigh = 1;
  uint8_t re[32];
  EncodeRecordEntry(e, re);
  EXPECT_EQ(re[12], 0x44);
  EXPECT_EQ(re[15], 0x11);
  EXPECT_EQ(re[24], 0x06);
  EXPECT_EQ(re[26], 1);
}

TEST(Moment, TimeOfDayOfAFullDayRollsIntoTheNextDate) {
  struct Case { uint16_t date; uint32_t t; int y, m, d, hh; };
  // A time of day may reach or pass a full day. 31 December plus 24 h and 7,200,000 ms becomes 1
  // January 2020, 02:00; 28 February leads to the 29th in 2020 but to 1 March in 2019.
  const Case cases[] = {
      {MakeDateWord(2019, 3, 1), 3600000, 2019, 3, 1, 1},
      {MakeDateWord(2019, 3, 31), kPSDayMs, 2019, 4, 1, 0},
      {MakeDateWord(2019, 12, 31), kPSDayMs + 7200000, 2020, 1, 1, 2},
      {MakeDateWord(2020, 2, 28), kPSDayMs, 2020, 2, 29, 0},
      {MakeDateWord(2019, 2, 28), kPSDayMs, 2019, 3, 1, 0},
  };
  for (const Case& c : cases) {
    PSMoment m = MomentOf(c.date, c.t);
    EXPECT_EQ(m.year, c.y);
    EXPECT_EQ(m.month, c.m);
    EXPECT_EQ(m.day, c.d);
    EXPECT_EQ(m.hour, c.hh);
  }
}

TEST(PacketDateTime, ReadsEachFormOfBytes28To31) {
  uint8_t h[32] = {};
  // This DTS stays in place for all the forms below; only bytes 28 to 31 change.
  PutTimestamp(uint64_t{90} * 5250, h + kPktDts);  // 5.25 s
  uint16_t date;
  uint32_t t;
  // This system's own form: date word and DTS.
  h[28] = 0xC0;
  h[30] = 0x61;
  h[31] = 0x26;
  ASSERT_TRUE(PacketDateTime(h, 0, &date, &t));
  EXPECT_EQ(date, 0x2661);
  EXPECT_EQ(t, 5250u);
  // Undated: creation time (2019-03-01 00:00:10 UTC) plus the DTS.
  h[28] = h[29] = h[30] = h[31] = 0xFF;
  // 10 s after midnight from the creation time plus 5.25 s from the DTS gives 15,250 ms.
  ASSERT_TRUE(PacketDateTime(h, 1551398410, &date, &t));
  EXPECT_EQ(date, 0x2661);
  EXPECT_EQ(t, 15250u);
  // Another producer's form: little-endian seconds since 1970.
  const uint32_t secs = 1551446655;  // 2019-03-01 13:24:15 UTC
  for (int i = 0; i < 4; ++i) h[28 + i] = static_cast<uint8_t>(secs >> (8 * i));
  // The lowest byte of the seconds lands in byte 28, here 0x7F. With bit 7 set it would not be
  // read as seconds, so the chosen time has to meet this condition.
  ASSERT_EQ(h[28] & 0x80, 0);
  ASSERT_TRUE(PacketDateTime(h, 0, &date, &t));
  EXPECT_EQ(date, 0x2661);
  EXPECT_EQ(t, (13u * 3600 + 24 * 60 + 15) * 1000 + 250);
  // Seconds before 2000 cannot be a date word: undated, zeros.
  h[28] = 0x10; h[29] = h[30] = h[31] = 0;
  // Sixteen seconds after the start of 1970. Both outputs must be overwritten with zeros and not
  // keep the values of the call before.
  EXPECT_FALSE(PacketDateTime(h, 0, &date, &t));
  EXPECT_EQ(date, 0);
  EXPECT_EQ(t, 0u);
}

// The first record is fixed at 10,000 ms and the second varies. A gap of exactly 1,000 ms still
// continues the segment; one more millisecond, a step back, flag 0x80 or another date starts a new
// one, even at only 500 ms.
TEST(Segments, SplitOnGapsEarlierTimesFlagsAndDates) {
  const uint16_t day = MakeDateWord(2019, 3, 1);
  struct Case { uint8_t flags2; uint16_t date2; uint32_t t2; size_t count; };
  const Case cases[] = {
      {0, day, 11000, 1},   // 1,000 ms apart
      {0, day, 11001, 2},   // 1,001 ms apart
      {0, day, 9999, 2},    // earlier
      {0x80, day, 10500, 2},
      {0, static_cast<uint16_t>(day + 1), 10500, 2},
  };
  for (const Case& c : cases) {
    CSegmentBuilder b;
    b.Add(3, 0, day, 10000);
    b.Add(3, c.flags2, c.date2, c.t2);
    b.Add(17, 0x20, day, 0);  // another stream does not interfere
    // The last segment of each stream stays open until this call, so counting before it would come
    // out one short.
    b.CloseAll();
    size_t of3 = 0;
    for (const PSSegmentEntry& s : b.finished) of3 += s.streamIndex == 3;
    EXPECT_EQ(of3, c.count) << c.t2;
    EXPECT_EQ(b.OpenCount(), 0);
  }
}

}  // namespace
}  // namespace norv
