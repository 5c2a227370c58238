// Recordings written by the writer read back field for field.
#include <gtest/gtest.h>

#include "recording/ps_file.h"
#include "recording_fixture.h"

namespace norv {
namespace {

using namespace test;

// One record to write and the values expected back. Streams 0 to 15 are video and 16 to 31 audio.
struct RecordCase {
  uint16_t stream;
  size_t payload;
  // Three extra bytes take four in the record header, so 87 of them lengthen it by 116 bytes, from
  // 32 to 148.
  uint32_t extra;     // extra bytes, a multiple of 3
  int year, month, day, hour, minute, second, ms;
  int frameType;
  uint8_t flags;
};

// Streams 0, 5 and 16, 31; dates across midnight, month and year ends;
// extra bytes up to the maximum; stuffing of every kind.
const RecordCase kCases[] = {
    {0, 100, 0, 2019, 3, 1, 13, 45, 30, 250, 0, 0},
    {16, 96, 3, 2019, 3, 1, 13, 45, 30, 260, 0, 0},
    {5, 1, 87, 2019, 3, 31, 23, 59, 59, 999, 1, 0x80},
    {0, 31, 6, 2019, 4, 1, 0, 0, 0, 0, 2, 0x80},
    {31, 0, 0, 2019, 12, 31, 23, 59, 59, 500, 3, 0x60},
    {16, 4000, 12, 2020, 1, 1, 0, 0, 0, 20, 0, 0xE0},
    {5, 65000, 0, 2020, 2, 29, 12, 0, 0, 0, 2, 0},
    {0, kPSMaxRecordSize - 32, 0, 2127, 12, 31, 23, 0, 0, 0, 0, 0},
};

// Writes all of `kCases` to a new recording before each test and keeps the payloads and extra
// bytes for comparison.
class RoundTripTest : public RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    path_ = Path("round");
    StreamTable t;
    // The stream numbers differ from the stream indexes, so a reader that mixed up the two would
    // be noticed.
    t.Video(0, 2, 45, 36, "front door").Video(5, 9, 80, 45);
    // 0x1F48 is 8008, that is 8000 with bit 3 set, so this one value carries both the rate and the
    // audio flag.
    t.Audio(16, 4, 16000, "microphone").Audio(31, 15, 0x1F48);
    t.h[5].mode = 3;
    PSFileInfo info = Info("round trip");
    info.infoBytes[0] = 0x80;  // each record's mode from its descriptor
    ASSERT_EQ(writer_.Create(path_, info, kPSStreamCount, t.h, 0), 0);
    for (const RecordCase& c : kCases) {
      // The seed is the number of payloads so far, which is the record's place in `kCases`, so the
      // records' contents differ as well as their lengths.
      payloads_.push_back(Pattern(c.payload, static_cast<uint8_t>(payloads_.size())));
      extras_.push_back(Pattern(c.extra, 0x40));
      PSRecordDescriptor d = Frame(c.stream, payloads_.back(), c.year, c.month,
                                   c.day, c.hour, c.minute, c.second, c.ms,
                                   c.frameType, c.flags);
      d.extra = extras_.back().data();
      d.extraSize = c.extra;
      // Number and mode come from the stream table, so the records agree with the stream headers
      // they belong to.
      d.streamNumber = t.h[c.stream].streamNumber;
      d.mode = t.h[c.stream].mode;
      ASSERT_EQ(writer_.AppendRecord(d), 0);
    }
    // The index must be complete before a test opens the recording with a reader of its own.
    writer_.CloseFile();
  }
  std::string path_;
  // Entry i of each belongs to `kCases[i]`; the tests rely on this order.
  std::vector<Bytes> payloads_, extras_;
};

// Compares a record that was read with its case. A failed ASSERT leaves only this function, so the
// calling test goes on to its next record.
void ExpectRecord(const RecordCase& c, const PSRecordDescriptor& d,
                  const Bytes& payload, const Bytes& extra,
                  const Bytes& buffer) {
  EXPECT_EQ(d.stream, c.stream);
  EXPECT_EQ(d.year, c.year);
  EXPECT_EQ(d.month, c.month);
  EXPECT_EQ(d.day, c.day);
  EXPECT_EQ(d.hour, c.hour);
  EXPECT_EQ(d.minute, c.minute);
  EXPECT_EQ(d.second, c.second);
  EXPECT_EQ(d.millisecond, c.ms);
  EXPECT_EQ(d.frameType, c.frameType);
  // Only the top three flag bits are compared.
  EXPECT_EQ(d.flags, c.flags & 0xE0);
  EXPECT_EQ(d.date, MakeDateWord(c.year, c.month, c.day));
  const uint32_t header = 32 + 4 * c.extra / 3;
  // The size leaves out stuffing: the second case has 32 + 4 header bytes and 96 payload bytes, so
  // 132.
  ASSERT_EQ(d.size, header + payload.size());
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), buffer.begin() + header));
  ASSERT_EQ(d.extraSize, c.extra);
  for (uint32_t i = 0; i < c.extra; ++i) {
    // The third byte of each group loses its two low bits: 0x4E, the first such byte of the
    // pattern, reads back as 0x4C.
    const uint8_t want = i % 3 == 2 ? extra[i] & 0xFC : extra[i];
    EXPECT_EQ(d.extra[i], want) << "extra byte " << i;
  }
}

TEST_F(RoundTripTest, EveryRecordReadsBackByOverallNumber) {
  CPSFile r;
  ASSERT_EQ(r.OpenForReading(path_), 0);
  ASSERT_EQ(r.RecordCount(kPSSelectOverall), std::size(kCases));
  // The last case fills a record to the maximum size, so the buffer needs all of it.
  Bytes buf(kPSMaxRecordSize);
  uint8_t extra[96];
  for (uint32_t i = 0; i < std::size(kCases); ++i) {
    PSRecordDescriptor d = Select(kPSSelectOverall, i, buf.data(),
                                  static_cast<uint32_t>(buf.size()));
    d.extra = extra;
    // Goes in as the room in `extra` and comes back as the number of bytes found, so it has to be
    // set again for each read.
    d.extraSize = sizeof extra;
    ASSERT_EQ(r.ReadRecord(d), 0) << i;
    ExpectRecord(kCases[i], d, payloads_[i], extras_[i], buf);
  }
  PSRecordDescriptor beyond = Select(kPSSelectOverall, std::size(kCases));
  EXPECT_EQ(r.ReadRecord(beyond), -1);
}

TEST_F(RoundTripTest, StreamsReadBackInOrderWithTheirHeaders) {
  CPSFile r;
  ASSERT_EQ(r.OpenForReading(path_), 0);
  Bytes buf(kPSMaxRecordSize);
  uint8_t extra[96];
  for (uint16_t s : {0, 5, 16, 31}) {
    // Counts the stream's own records: for stream 0, cases 0, 3 and 7 are positions 0, 1 and 2,
    // and the final value must equal the stream's record count.
    uint32_t pos = 0;
    for (uint32_t i = 0; i < std::size(kCases); ++i) {
      if (kCases[i].stream != s) continue;
      PSRecordDescriptor d = Select(s, pos++, buf.data(),
                                    static_cast<uint32_t>(buf.size()));
      d.extra = extra;
      d.extraSize = sizeof extra;
      ASSERT_EQ(r.ReadRecord(d), 0);
      ExpectRecord(kCases[i], d, payloads_[i], extras_[i], buf);
    }
    EXPECT_EQ(r.RecordCount(s), pos);
  }
  PSStreamHeader h;
  std::memset(&h, 0, sizeof h);
  ASSERT_EQ(r.ReadStreamHeader(0, h), 0);
  EXPECT_EQ(h.mpegStreamId, 0xE0);
  EXPECT_EQ(h.widthUnits, 45);
  EXPECT_EQ(h.heightUnits, 36);
  EXPECT_EQ(h.streamNumber, 2);
  // The stream's flags combine those of its records: 0, 0x80 and 0 give 0x80 here, and 0, 0xE0
  // give 0xE0 for stream 16.
  EXPECT_EQ(h.streamFlags, 0x80);
  // The length is capped at 32, so the comparison does not depend on a terminator within the name
  // field.
  EXPECT_EQ(std::string(h.name, strnlen(h.name, 32)), "front door");
  ASSERT_EQ(r.ReadStreamHeader(5, h), 0);
  EXPECT_EQ(h.mode, 3);
  EXPECT_EQ(h.streamNumber, 9);
  ASSERT_EQ(r.ReadStreamHeader(16, h), 0);
  EXPECT_EQ(h.sampleRate, 16000);
  EXPECT_EQ(h.audioFlag, 0);
  EXPECT_EQ(h.bufSizeSamples, 1024);
  EXPECT_EQ(h.streamFlags, 0xE0);
  ASSERT_EQ(r.ReadStreamHeader(31, h), 0);
  EXPECT_EQ(h.sampleRate, 8000);  // bit 3 of the rate is the flag
  EXPECT_EQ(h.audioFlag, 1);
  EXPECT_EQ(r.ReadStreamHeader(32, h), -1);
  PSFileInfo info;
  ASSERT_EQ(r.ReadFileInfo(info), 0);
  EXPECT_EQ(std::string(info.name, strnlen(info.name, 32)), "round trip");
}

// Only the data file is copied, so the second reader has to build its entries, stream summaries
// and segments by scanning. They must equal those the writer stored, including for records with
// extra bytes and for the largest record.
TEST_F(RoundTripTest, RecordingFromTheInMemoryIndexMatchesTheIndexedOne) {
  std::filesystem::copy_file(path_, Path("copy"));
  CPSFile indexed, scanned;
  ASSERT_EQ(indexed.OpenForReading(path_), 0);
  ASSERT_EQ(scanned.OpenForReading(Path("copy")), 0);
  ASSERT_FALSE(scanned.HasIndexFile());
  ASSERT_EQ(scanned.RecordCount(kPSSelectOverall), std::size(kCases));
  ExpectSameRecording(indexed, scanned);
}

}  // namespace
}  // namespace norv
