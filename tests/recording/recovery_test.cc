// Index recovery: a recording whose writer never closed it is rebuilt from
// its entries, and a recording without an index file is read from its data
// file alone, with per-stream lists and stream summaries of its own.
#include <gtest/gtest.h>

#include <filesystem>

#include "recording/ps_file.h"
#include "recording_fixture.h"

namespace norv {
namespace {

using namespace test;

// Two video streams and two audio streams, none numbered 0 except the last
// audio stream; each with its own mode.
StreamTable FourStreams() {
  StreamTable t;
  t.Video(0, 3, 22, 18, "left").Video(1, 7, 40, 30, "right");
  t.Audio(16, 5, 8000).Audio(17, 0, 16000);
  t.h[0].mode = 1;
  t.h[1].mode = 2;
  t.h[16].mode = 3;
  return t;
}

constexpr uint16_t kOrder[] = {0, 1, 16, 0, 1, 17, 0, 16, 1, 0, 17, 1, 0, 16};

class RecoveryTest : public RecordingTest {
 protected:
  // Writes kOrder's records to `path`; motion on the fifth record (stream 1)
  // and a two-second gap before the ninth make more than one segment.  When
  // `copyTo` is given, the files are copied before the writer closes: what
  // a reader finds after the writer was killed.
  void WriteFour(const std::string& path, int64_t prealloc,
                 const std::string& copyTo = "") {
    StreamTable t = FourStreams();
    PSFileInfo info = Info("four");
    info.infoBytes[0] = 0x80;  // each record's mode from its descriptor
    ASSERT_EQ(writer_.Create(path, info, kPSStreamCount, t.h, prealloc), 0);
    int ms = 0;
    for (size_t k = 0; k < std::size(kOrder); ++k) {
      const uint16_t s = kOrder[k];
      Bytes p = Pattern(100 + 37 * k, static_cast<uint8_t>(k));
      ms += k == 8 ? 2000 : 40;
      PSRecordDescriptor d = Frame(s, p, 2019, 3, 31, 23, 59, 50, 0,
                                   k % 4 == 0 ? 0 : 2, k == 4 ? 0x80 : 0);
      d.second += ms / 1000;
      d.millisecond = ms % 1000;
      d.streamNumber = t.h[s].streamNumber;
      d.mode = t.h[s].mode;
      ASSERT_EQ(writer_.AppendRecord(d), 0);
    }
    if (!copyTo.empty()) {
      std::filesystem::copy_file(path, copyTo);
      std::filesystem::copy_file(path + "i", copyTo + "i");
    }
    writer_.CloseFile();
  }
};

// The segments a reader reports.
uint32_t SegmentCount(CPSFile& r) {
  PSSegmentInfo s;
  uint32_t j = 0;
  while (r.ReadSegment(j, s) == 0) ++j;
  return j;
}

TEST_F(RecoveryTest, UnclosedRecordingIsRebuiltFromItsEntries) {
  for (int64_t prealloc : {int64_t{0}, int64_t{1} << 20}) {
    SCOPED_TRACE(prealloc);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    WriteFour(Path("closed"), prealloc, Path("killed"));
    // The killed writer left record count 0 and its creation-time stream
    // table on disk; a preallocated index also has zeros after the entries.
    Bytes idx = ReadAll(Path("killed") + "i");
    ASSERT_EQ(idx[20] | idx[21] | idx[22] | idx[23], 0);
    EXPECT_EQ(idx.size(), prealloc ? 4096u : 1088u + 32 * std::size(kOrder));
    CPSFile closed, killed;
    ASSERT_EQ(closed.OpenForReading(Path("closed")), 0);
    ASSERT_EQ(killed.OpenForReading(Path("killed")), 0);
    ASSERT_TRUE(killed.HasIndexFile());
    EXPECT_EQ(killed.RecordCount(kPSSelectOverall), std::size(kOrder));
    EXPECT_EQ(killed.RecordCount(1), 4u);
    ExpectSameRecording(closed, killed);
    // The gap splits every stream's run in two, and the motion of stream
    // 1's second record gives that record a segment of its own.
    EXPECT_EQ(SegmentCount(killed), 9u);
    // Without its index the killed data file reads the same: the scan ends
    // where the records end, also before preallocated zeros.
    std::filesystem::copy_file(Path("killed"), Path("killed-bare"));
    CPSFile bare;
    ASSERT_EQ(bare.OpenForReading(Path("killed-bare")), 0);
    ASSERT_FALSE(bare.HasIndexFile());
    ExpectSameRecording(closed, bare);
  }
}

// A stream table that says something else is not trusted once the header
// counts no record: the summaries are recounted from the entries.
TEST_F(RecoveryTest, RebuildIgnoresAStaleStreamTable) {
  WriteFour(Path("closed"), 0);
  Bytes idx = ReadAll(Path("closed") + "i");
  std::filesystem::copy_file(Path("closed"), Path("stale"));
  idx.resize(1088 + 32 * std::size(kOrder));  // as a killed writer leaves it
  std::fill(idx.begin() + 20, idx.begin() + 24, 0);
  for (size_t i = 64; i < 1088; ++i) idx[i] = static_cast<uint8_t>(i * 11);
  for (int s = 0; s < kPSStreamCount; ++s) idx[64 + 32 * s] = 0xEE;  // counts
  WriteAll(Path("stale") + "i", idx);
  CPSFile closed, stale;
  ASSERT_EQ(closed.OpenForReading(Path("closed")), 0);
  ASSERT_EQ(stale.OpenForReading(Path("stale")), 0);
  EXPECT_EQ(stale.RecordCount(2), 0u);
  ExpectSameRecording(closed, stale);
  EXPECT_EQ(SegmentCount(stale), 9u);
}

// Without an index file the records come from the data file, and each used
// stream's summary takes its number and mode from its first record and its
// flags from all its records, as a rebuilt index would.
TEST_F(RecoveryTest, RecordingWithoutIndexFileKeepsEachStreamsNumber) {
  WriteFour(Path("closed"), 0);
  std::filesystem::copy_file(Path("closed"), Path("bare"));
  CPSFile closed, bare;
  ASSERT_EQ(closed.OpenForReading(Path("closed")), 0);
  ASSERT_EQ(bare.OpenForReading(Path("bare")), 0);
  ASSERT_FALSE(bare.HasIndexFile());
  ExpectSameRecording(closed, bare);
  const StreamTable t = FourStreams();
  for (int s : {0, 1, 16, 17}) {
    PSStreamHeader h;
    std::memset(&h, 0, sizeof h);
    ASSERT_EQ(bare.ReadStreamHeader(s, h), 0);
    EXPECT_EQ(h.streamNumber, t.h[s].streamNumber) << s;
    EXPECT_EQ(h.mode, t.h[s].mode) << s;
    EXPECT_EQ(h.streamFlags, s == 1 ? 0x80 : 0) << s;
  }
  PSStreamHeader unused;
  std::memset(&unused, 0, sizeof unused);
  ASSERT_EQ(bare.ReadStreamHeader(2, unused), 0);
  EXPECT_EQ(unused.streamNumber, 0);
}

// A player binds each used stream by its stream number and delivers a
// record to the streams of its kind whose number is the record's: every
// record then reaches exactly one stream, its own, at its own position.
TEST_F(RecoveryTest, WithoutIndexEachRecordMatchesOneStreamByNumber) {
  WriteFour(Path("closed"), 0);
  std::filesystem::copy_file(Path("closed"), Path("bare"));
  CPSFile r;
  ASSERT_EQ(r.OpenForReading(Path("bare")), 0);
  uint8_t number[kPSStreamCount];
  for (int s = 0; s < kPSStreamCount; ++s) {
    PSStreamHeader h;
    std::memset(&h, 0, sizeof h);
    ASSERT_EQ(r.ReadStreamHeader(s, h), 0);
    number[s] = h.streamNumber;
  }
  uint32_t seen[kPSStreamCount] = {};
  ASSERT_EQ(r.RecordCount(kPSSelectOverall), std::size(kOrder));
  for (uint32_t n = 0; n < std::size(kOrder); ++n) {
    PSRecordDescriptor d = Select(kPSSelectOverall, n);
    ASSERT_EQ(r.ReadRecord(d), 0);
    ASSERT_EQ(d.stream, kOrder[n]);
    int matches = 0;
    const int lo = d.stream < 16 ? 0 : 16;
    for (int s = lo; s < lo + 16; ++s)
      if (r.RecordCount(s) != 0 && number[s] == d.streamNumber) ++matches;
    EXPECT_EQ(matches, 1) << "record " << n;
    // The per-stream list holds it at the position it has in its stream.
    PSRecordDescriptor inStream = Select(d.stream, seen[d.stream]++);
    ASSERT_EQ(r.ReadRecord(inStream), 0);
    EXPECT_EQ(inStream.timeOfDay, d.timeOfDay);
    EXPECT_EQ(inStream.streamNumber, d.streamNumber);
  }
  for (int s = 0; s < kPSStreamCount; ++s) EXPECT_EQ(seen[s], r.RecordCount(s));
}

}  // namespace
}  // namespace norv
