// The reader's behaviour on well-formed recordings: empty recordings,
// buffers, stream walks, merged reads, time ranges, segments, stream
// headers of other entry sizes, and the calendar function.
#include <gtest/gtest.h>

#include "recording/ps_file.h"
#include "recording_fixture.h"

namespace norv {
namespace {

using namespace test;

using ReaderTest = RecordingTest;

// With no records, opening still succeeds and the count is 0, while reading record 0 and asking
// for a stream's time range both give -1.
TEST_F(ReaderTest, EmptyRecordingHasNoRecords) {
  const std::string path = WriteSample("empty", 0);
  CPSFile r;
  ASSERT_EQ(r.OpenForReading(path), 0);
  EXPECT_EQ(r.RecordCount(kPSSelectOverall), 0u);
  PSRecordDescriptor d = Select(kPSSelectOverall, 0);
  EXPECT_EQ(r.ReadRecord(d), -1);
  PSRecordDescriptor a, b;
  EXPECT_EQ(r.StreamTimeRange(0, a, b), -1);
  // The fixed parts alone count here: 1978 bytes ahead of the records in the data file and 1088
  // ahead of the entries in the index.
  EXPECT_EQ(r.TotalSize(), 1978 + 1088);
  EXPECT_EQ(r.CloseFile(), 0);
  // A second close on a closed reader also returns 0, and the same object can then be opened
  // again. A missing file gives -2, unlike the -1 of a failed read.
  EXPECT_EQ(r.CloseFile(), 0);
  EXPECT_EQ(r.OpenForReading(Path("nothing")), -2);
}

// Record 0 takes 32 header bytes and 50 payload bytes, 82 in all, stored as 96. The three reads
// pass no buffer, one a byte too small and one that just fits.
TEST_F(ReaderTest, BufferDecidesWhetherBytesAreRead) {
  const std::string path = WriteSample("buf", 3);  // record 0: 50-byte payload
  CPSFile r;
  ASSERT_EQ(r.OpenForReading(path), 0);
  PSRecordDescriptor none = Select(kPSSelectOverall, 0);
  ASSERT_EQ(r.ReadRecord(none), 0);
  EXPECT_EQ(none.size, 96u);  // record size with stuffing
  Bytes small(95);
  PSRecordDescriptor tight = Select(kPSSelectOverall, 0, small.data(), 95);
  EXPECT_EQ(r.ReadRecord(tight), -1);
  // The failed read still reports the size needed, so a caller can allocate 96 bytes and try
  // again.
  EXPECT_EQ(tight.size, 96u);
  Bytes buf(96);
  PSRecordDescriptor fits = Select(kPSSelectOverall, 0, buf.data(), 96);
  ASSERT_EQ(r.ReadRecord(fits), 0);
  EXPECT_EQ(fits.size, 82u);  // without its 14 stuffing bytes
  EXPECT_EQ(Bytes(buf.begin() + 32, buf.begin() + 82), Pattern(50, 0));
}

// Positions count within stream 0, whose records are 0, 1, 3, 4, 6, 7, 9 and 10 overall. Position
// 2 is therefore record 3 at 120 ms, and position 7 is record 10 at 400 ms.
TEST_F(ReaderTest, StreamWalkStepsBothWays) {
  const std::string path = WriteSample("walk", 12);  // stream 0: records 0,1,3,4,...
  CPSFile r;
  ASSERT_EQ(r.OpenForReading(path), 0);
  ASSERT_EQ(r.RecordCount(0), 8u);
  ASSERT_EQ(r.RecordCount(16), 4u);
  // Single steps forward and back, a jump to the last record and jumps back: the result must
  // depend on the position asked for, not on the read before it.
  const uint32_t order[] = {0, 1, 2, 1, 7, 3, 0};
  const int ms[] = {0, 40, 120, 40, 400, 160, 0};  // record n is at 40*n ms
  for (size_t k = 0; k < std::size(order); ++k) {
    PSRecordDescriptor d = Select(0, order[k]);
    ASSERT_EQ(r.ReadRecord(d), 0);
    EXPECT_EQ(d.millisecond, ms[k]) << k;
  }
  PSRecordDescriptor past = Select(0, 8);
  EXPECT_EQ(r.ReadRecord(past), -1);
  // Stream indexes end at 31, so 32 fails to read and counts no records.
  PSRecordDescriptor odd = Select(32, 0);
  EXPECT_EQ(r.ReadRecord(odd), -1);
  EXPECT_EQ(r.RecordCount(32), 0u);
}

TEST_F(ReaderTest, MergedReadsFollowRecordOrderOverTheListedStreams) {
  const std::string path = WriteSample("merged", 12);
  for (bool withIndex : {true, false}) {
    // The second pass has no index file, so the same answers must come from the data file alone.
    if (!withIndex) std::filesystem::remove(path + "i");
    CPSFile r;
    ASSERT_EQ(r.OpenForReading(path), 0);
    // The repeated 16 counts once and the out-of-range 40 adds nothing: 8 video records and 4
    // audio records make 12.
    const uint16_t both[] = {16, 0, 16, 40};
    EXPECT_EQ(r.RecordCount(both, 4), 12u);
    const uint16_t audio[] = {16};
    EXPECT_EQ(r.RecordCount(audio, 1), 4u);
    // All 32 entries name stream 0, which has 8 records, yet the count is 0: a list this long is
    // refused as a whole, and the merged read below fails for it too.
    uint16_t many[32] = {};
    EXPECT_EQ(r.RecordCount(many, 32), 0u);
    // Forward over the audio stream, then backward, then the whole list.
    const uint32_t positions[] = {0, 1, 3, 2, 0};
    for (uint32_t pos : positions) {
      PSRecordDescriptor d = Select(0, pos);
      ASSERT_EQ(r.ReadMergedRecord(d, audio, 1), 0);
      // The descriptor went in with stream 0. The read replaces that with the stream the record
      // came from and leaves the position in the list as the index.
      EXPECT_EQ(d.stream, 16);
      EXPECT_EQ(d.index, pos);
      // Each third record is audio, so audio position 3 is record 3 * 3 + 2 = 11, at 440 ms.
      EXPECT_EQ(d.millisecond, static_cast<int>(40 * (3 * pos + 2)));
    }
    for (uint32_t pos : {11u, 0u, 5u}) {
      PSRecordDescriptor d = Select(0, pos);
      ASSERT_EQ(r.ReadMergedRecord(d, both, 3), 0);
      EXPECT_EQ(d.millisecond, static_cast<int>(40 * pos));
      EXPECT_EQ(d.stream, pos % 3 == 2 ? 16 : 0);
    }
    PSRecordDescriptor beyond = Select(0, 4);
    EXPECT_EQ(r.ReadMergedRecord(beyond, audio, 1), -1);
    EXPECT_EQ(r.ReadMergedRecord(beyond, many, 32), -1);
  }
}

// Of six records, 2 and 5 are audio, so stream 16 runs from 80 to 200 ms and the whole recording
// from 0 to 200 ms. Stream 1 has no records and gives -1.
TEST_F(ReaderTest, TimeRangesOfStreamsAndRecording) {
  const std::string path = WriteSample("range", 6);
  for (bool withIndex : {true, false}) {
    if (!withIndex) std::filesystem::remove(path + "i");
    CPSFile r;
    ASSERT_EQ(r.OpenForReading(path), 0);
    PSRecordDescriptor first, last;
    ASSERT_EQ(r.StreamTimeRange(16, first, last), 0);
    EXPECT_EQ(first.stream, 16);
    EXPECT_EQ(first.millisecond, 80);
    EXPECT_EQ(last.millisecond, 200);
    EXPECT_EQ(last.hour, 13);
    ASSERT_EQ(r.StreamTimeRange(kPSSelectOverall, first, last), 0);
    EXPECT_EQ(first.millisecond, 0);
    EXPECT_EQ(last.millisecond, 200);
    EXPECT_EQ(last.year, 2019);
    EXPECT_EQ(r.StreamTimeRange(1, first, last), -1);
  }
}

// Only 50 ms separate the second and third records, so it is the change of flags to 0x80 that
// starts the new segment, not a gap.
TEST_F(ReaderTest, SegmentsAreWrittenAtCloseAndReadAsCalendarTimes) {
  const std::string path = Path("seg");
  StreamTable t;
  t.Video(0, 0, 11, 9);
  ASSERT_EQ(writer_.Create(path, Info(), kPSStreamCount, t.h, 0), 0);
  Bytes p = Pattern(10, 0);
  // 23:59:59.500 and 23:59:59.900 on 31 Dec, then motion: a new segment.
  PSRecordDescriptor a = Frame(0, p, 2019, 12, 31, 23, 59, 59, 500);
  PSRecordDescriptor b = Frame(0, p, 2019, 12, 31, 23, 59, 59, 900);
  PSRecordDescriptor c = Frame(0, p, 2019, 12, 31, 23, 59, 59, 950, 0, 0x80);
  ASSERT_EQ(writer_.AppendRecord(a), 0);
  ASSERT_EQ(writer_.AppendRecord(b), 0);
  // Each record is 32 + 10 = 42 bytes, stored as 64, and adds a 32-byte index entry. The segment
  // still being extended is not counted yet.
  EXPECT_EQ(writer_.TotalSize(), 1978 + 128 + 1088 + 64);
  ASSERT_EQ(writer_.AppendRecord(c), 0);
  // The motion record ends the first segment, which now counts 16 bytes. Closing ends the second,
  // so the index file below holds 32 bytes of segments after its three entries.
  EXPECT_EQ(writer_.TotalSize(), 1978 + 192 + 1088 + 96 + 16);
  writer_.CloseFile();
  EXPECT_EQ(std::filesystem::file_size(path + "i"), 1088u + 96 + 32);
  CPSFile r;
  ASSERT_EQ(r.OpenForReading(path), 0);
  PSSegmentInfo s;
  ASSERT_EQ(r.ReadSegment(0, s), 0);
  EXPECT_EQ(s.stream, 0);
  EXPECT_EQ(s.flags, 0);
  // Segment times count years from 1900 and months from 0, so 2019 is 119 and December is 11.
  // Weekday and day of the year are not worked out and stay -1.
  EXPECT_EQ(s.first.year, 119);
  EXPECT_EQ(s.first.month, 11);
  EXPECT_EQ(s.first.day, 31);
  EXPECT_EQ(s.last.second, 59);
  EXPECT_EQ(s.first.weekday, -1);
  EXPECT_EQ(s.first.yearDay, -1);
  ASSERT_EQ(r.ReadSegment(1, s), 0);
  EXPECT_EQ(s.flags, 0x80);
  EXPECT_EQ(r.ReadSegment(2, s), -1);
}

// Without the leading 1978 bytes the records can still be found and read, but stream headers and
// file info have no source and give -1.
TEST_F(ReaderTest, FileWithoutPackHeaderHasNoStreamHeaders) {
  const std::string src = WriteSample("src", 3);
  Bytes data = ReadAll(src);
  // Keep only the records: the data file now begins with a packet.
  WriteAll(Path("bare"), Bytes(data.begin() + 1978, data.end()));
  CPSFile r;
  ASSERT_EQ(r.OpenForReading(Path("bare")), 0);
  EXPECT_EQ(r.DataStart(), 0);
  EXPECT_EQ(r.RecordCount(kPSSelectOverall), 3u);
  PSStreamHeader h;
  EXPECT_EQ(r.ReadStreamHeader(0, h), -1);
  PSFileInfo info;
  EXPECT_EQ(r.ReadFileInfo(info), -1);
  Bytes buf(256);
  PSRecordDescriptor d = Select(kPSSelectOverall, 2, buf.data(), 256);
  ASSERT_EQ(r.ReadRecord(d), 0);
  EXPECT_EQ(d.stream, 16);
  // The same records at an offset inside a larger file.
  Bytes shifted(4096, 0xAA);
  shifted.insert(shifted.end(), data.begin(), data.end());
  WriteAll(Path("shifted"), shifted);
  CPSFile s;
  ASSERT_EQ(s.OpenAt(Path("shifted"), 4096, 0), 0);
  // The data start is a position in the whole file, so it includes the 4096 filler bytes before
  // the recording.
  EXPECT_EQ(s.DataStart(), 4096 + 1978);
  EXPECT_EQ(s.RecordCount(16), 1u);
}

// No separate index file is written for the joined file, so the index reported must be the one at
// `base`, right behind the data.
TEST_F(ReaderTest, IndexInsideTheDataFileAtAnOffset) {
  const std::string src = WriteSample("src", 5);
  Bytes data = ReadAll(src), idx = ReadAll(src + "i");
  Bytes joined = data;
  const int64_t base = static_cast<int64_t>(joined.size());
  joined.insert(joined.end(), idx.begin(), idx.end());
  WriteAll(Path("joined"), joined);
  CPSFile r;
  ASSERT_EQ(r.OpenAt(Path("joined"), 0, base), 0);
  EXPECT_TRUE(r.HasIndexFile());
  EXPECT_EQ(r.RecordCount(kPSSelectOverall), 5u);
  Bytes buf(256);
  PSRecordDescriptor d = Select(0, 3, buf.data(), 256);
  ASSERT_EQ(r.ReadRecord(d), 0);
  // Position 3 of stream 0 is record 4 overall, because record 2 is audio.
  EXPECT_EQ(d.millisecond, 40 * 4);
}

// Map entries of 26 bytes carry attributes but no name; below 26 neither.
TEST_F(ReaderTest, StreamHeadersOfShorterMapEntries) {
  for (uint16_t infoLen : {22, 20}) {
    const size_t z = 4 + infoLen;
    // The six extra bytes are those of `start` that follow its length field. With 26-byte entries
    // the body is 6 + 832 = 838 bytes.
    const size_t body = 4 + 2 + 32 * z;  // no program info
    // The pack header, the map's start and 32 entries, in room reserved
    // for all of them: growing a vector made for the header alone makes
    // GCC warn about the move of its (empty) tail.
    Bytes f;
    f.reserve(kPSPackHeaderSize + 6 + body);
    f.insert(f.end(), kPSPackHeader, kPSPackHeader + kPSPackHeaderSize);
    const uint8_t start[] = {0, 0, 1, 0xBC, static_cast<uint8_t>(body >> 8),
                             static_cast<uint8_t>(body), 0xE2, 0xFF, 0, 0,
                             static_cast<uint8_t>((32 * z) >> 8),
                             static_cast<uint8_t>(32 * z)};
    f.insert(f.end(), start, start + sizeof start);
    for (int i = 0; i < 32; ++i) {
      Bytes e(z, 0);
      e[0] = i < 16 ? 0x9B : 0x9F;
      e[1] = static_cast<uint8_t>(i < 16 ? 0xE0 + i : 0xC0 + i - 16);
      e[3] = static_cast<uint8_t>(infoLen);
      e[4] = 20;
      e[6] = 0;
      e[7] = 0;
      // Both entry sizes, 26 and 24, reach this byte, so 0x55 is in either file and only the
      // entry's length can tell the reader whether to use it.
      if (z > 9) e[8] = 0x55;
      f.insert(f.end(), e.begin(), e.end());
    }
    WriteAll(Path("short"), f);
    CPSFile r;
    ASSERT_EQ(r.OpenForReading(Path("short")), 0);
    PSStreamHeader h;
    // The fill value shows which fields the reader leaves alone: `attr0` keeps 0x33 for the
    // 24-byte entries, while `name` is set to null for both sizes.
    std::memset(&h, 0x33, sizeof h);
    ASSERT_EQ(r.ReadStreamHeader(1, h), 0);
    EXPECT_EQ(h.mpegStreamId, 0xE1);
    EXPECT_EQ(h.widthUnits, 20);
    EXPECT_EQ(h.name, nullptr);
    EXPECT_EQ(h.attr0, infoLen == 22 ? 0x55 : 0x33);
    ASSERT_EQ(r.ReadStreamHeader(20, h), 0);
    EXPECT_EQ(h.sampleRate, 8000);  // 00 00
    EXPECT_EQ(h.audioFlag, 0);
  }
}

// Dates that do not exist and fields out of range give -1 instead of rolling over. 2000 is a leap
// year and 2100 is not, so 29 February is accepted only in the first.
TEST(RecordTime, CountsSecondsSince1970WithoutTimeZones) {
  struct Case { int y, mo, d, h, mi, s; int64_t want; };
  const Case cases[] = {
      {1970, 1, 1, 0, 1, 0, 60},
      {1970, 1, 2, 0, 0, 0, 86400},
      {2000, 2, 29, 0, 0, 0, 951782400},
      {2019, 3, 1, 13, 45, 30, 1551447930},
      {2100, 2, 29, 0, 0, 0, -1},
      {2019, 4, 31, 0, 0, 0, -1},
      {2019, 13, 1, 0, 0, 0, -1},
      {2019, 1, 0, 0, 0, 0, -1},
      {2019, 1, 1, 24, 0, 0, -1},
      {2019, 1, 1, 0, 60, 0, -1},
      {2019, 1, 1, 0, 0, 60, -1},
      {1899, 1, 1, 0, 0, 0, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CPSFile::RecordTime(c.y, c.mo, c.d, c.h, c.mi, c.s), c.want)
        << c.y << "-" << c.mo << "-" << c.d;
}

}  // namespace
}  // namespace norv
