// The reader on damaged recordings: every length, count, size and position it
// finds is checked before use.  One small recording made by the writer is
// damaged in one place per case; the reader must give the expected result
// code (or, when rebuilding or scanning, end the list of records there), and
// every other query on the damaged recording must return a result code
// without touching memory outside its buffers.
#include <gtest/gtest.h>

#include "recording/ps_file.h"
#include "recording_fixture.h"

namespace norv {
namespace {

using namespace test;

// The sample recording of six records (WriteSample): video, video, audio,
// video, video, audio, of 96, 96, 128, 128, 160 and 160 bytes.
constexpr size_t kMap = 16;
// Seven offsets for six records: the last, 2746, is the end of the file, so neighbouring values
// differ by each record's size (2074 - 1978 = 96). The map runs from 16 up to the first packet at
// 1978, which is 1,962 bytes: six up to the end of its length field and 1,956 behind it. That is
// why a map length of 1957 is already one too many.
constexpr size_t kRecordOffset[] = {1978, 2074, 2170, 2298, 2426, 2586, 2746};
// The entries start behind the 64-byte index header and the stream table, which has room for 32
// streams of 32 bytes: 64 + 32 * 32 = 1088.
constexpr size_t kEntry = 1088;  // entry n at kEntry + 32 n
constexpr size_t kStreamEntry = 64;  // stream entry i at 64 + 32 i

// Index fields are stored low byte first, while the map's 16-bit fields patched by Be16 are high
// byte first; using the wrong helper would damage a field with a different value than the case
// names. None of the helpers checks the range, so the field must lie inside the buffer before any
// resize that cuts it off.
void Le32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Le16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Be16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
// Entry(6) = 1280 is one past the last record entry and so also the start of the segment table,
// whose entries take 16 bytes each: segment 1 is at Entry(6) + 16.
size_t Entry(int n) { return kEntry + 32 * static_cast<size_t>(n); }
size_t Packet(int n) { return kRecordOffset[n]; }

// The bytes read are dropped, since the cases compare only the result code. The 4,096-byte buffer
// holds any undamaged sample record, so a refusal for lack of room can come only from a damaged
// size.
int ReadOverall(CPSFile& r, uint32_t n) {
  Bytes buf(4096);
  PSRecordDescriptor d = Select(kPSSelectOverall, n, buf.data(), 4096);
  return r.ReadRecord(d);
}
// Here pos counts within stream s, not over the whole recording, so this read depends on the
// stream's first record and its next links as well as on the record's own entry. Stream 16, for
// example, has records 2 and 5 at positions 0 and 1.
int ReadInStream(CPSFile& r, uint16_t s, uint32_t pos) {
  Bytes buf(4096);
  PSRecordDescriptor d = Select(s, pos, buf.data(), 4096);
  return r.ReadRecord(d);
}
int ReadStream0Header(CPSFile& r) {
  PSStreamHeader h;
  std::memset(&h, 0, sizeof h);
  return r.ReadStreamHeader(0, h);
}
// Segments are numbered across all streams in table order, so j selects a table entry and not a
// stream's j-th segment.
int ReadSegment(CPSFile& r, uint32_t j) {
  PSSegmentInfo s;
  return r.ReadSegment(j, s);
}
// 0 when record n carries the expected date word and time of day.
int DatedAs(CPSFile& r, uint32_t n, uint16_t date, uint32_t timeOfDay) {
  // No buffer is passed: only the descriptor's date and time are wanted. A mismatch returns 99,
  // which lies outside the reader's own codes of 0 and -1 to -4, so a wrong date can't be mistaken
  // for a failed read.
  PSRecordDescriptor d = Select(kPSSelectOverall, n);
  int rc = r.ReadRecord(d);
  if (rc != 0) return rc;
  return d.date == date && d.timeOfDay == timeOfDay ? 0 : 99;
}

// Sample record 1's bytes 28 to 31 as little-endian seconds since 1970.
void SecondsInBytes28To31(Bytes& data, uint32_t secs) {
  Le32(data, Packet(1) + 28, secs);
}

// One row of the table. When openRc is not 0 the recording is expected to be refused, and records,
// probe and probeRc are then not looked at.
struct DamageCase {
  const char* what;
  // Gets private copies of both files and may patch or resize them. The index copy is passed even
  // when withIndex is false, but changes to it then have no effect.
  void (*damage)(Bytes& data, Bytes& index);
  // False leaves the index file unwritten, so the reader has to find the records by scanning the
  // data file.
  bool withIndex;
  int openRc;
  uint32_t records;          // RecordCount(0xFFFF) once open
  // One query aimed at the damaged spot, with the exact code it must return; null when the record
  // count alone shows the effect.
  int (*probe)(CPSFile&) = nullptr;
  int probeRc = 0;
};

// Broadly, -4 stands for bytes the file does not hold and -1 for a value or request the reader
// refuses. Some damage is meant to pass the open and fail only later: a bad link or position in
// one entry costs just the reads that use it, while a count that cannot be true fails the whole
// open. Offsets are fixed numbers, so a row added here must use the sample's layout as the
// constants above give it.
const DamageCase kCases[] = {
    // ---- Header area of the data file ----
    {"map longer than the header area holds",
     [](Bytes& d, Bytes&) { Be16(d, kMap + 4, 1957); }, true, -1, 0},
    {"map length 0xFFFF", [](Bytes& d, Bytes&) { Be16(d, kMap + 4, 0xFFFF); },
     false, -1, 0},
    {"map shorter than its stream entries",
     [](Bytes& d, Bytes&) { Be16(d, kMap + 4, 200); }, true, 0, 6,
     ReadStream0Header, -1},
    {"map shorter than its stream entries, no index (scan finds no packet)",
     [](Bytes& d, Bytes&) { Be16(d, kMap + 4, 200); }, false, 0, 0,
     ReadStream0Header, -1},
    {"stream entry size beyond the map",
     [](Bytes& d, Bytes&) { Be16(d, kMap + 106 + 2, 0x00FF); }, true, 0, 6,
     ReadStream0Header, -1},
    {"program info length 0xFFFF",
     [](Bytes& d, Bytes&) { Be16(d, kMap + 8, 0xFFFF); }, true, 0, 6,
     ReadStream0Header, -1},
    {"program info reaching the map's last bytes",
     [](Bytes& d, Bytes&) { Be16(d, kMap + 8, 1948); }, true, 0, 6,
     ReadStream0Header, -1},
    {"program info too short for the file info",
     [](Bytes& d, Bytes&) { Be16(d, kMap + 8, 27); }, true, 0, 6,
     [](CPSFile& r) { PSFileInfo i; return r.ReadFileInfo(i); }, -1},
    {"empty data file", [](Bytes& d, Bytes&) { d.clear(); }, true, -4, 0},
    {"pack header cut short", [](Bytes& d, Bytes&) { d.resize(10); }, true, -4,
     0},
    {"map start cut short", [](Bytes& d, Bytes&) { d.resize(kMap + 3); }, false,
     -4, 0},
    {"map body cut short", [](Bytes& d, Bytes&) { d.resize(kMap + 1000); },
     true, -4, 0},

    // ---- Index header and stream table ----
    {"index version 0", [](Bytes&, Bytes& i) { Le32(i, 0, 0); }, true, -1, 0},
    {"index header size 65", [](Bytes&, Bytes& i) { Le32(i, 4, 65); }, true,
     -1, 0},
    {"stream entry size 31", [](Bytes&, Bytes& i) { Le32(i, 8, 31); }, true,
     -1, 0},
    {"record entry size 64", [](Bytes&, Bytes& i) { Le32(i, 12, 64); }, true,
     -1, 0},
    {"stream entry count 33", [](Bytes&, Bytes& i) { Le32(i, 16, 33); }, true,
     -1, 0},
    {"stream entry count 0xFFFFFFFF",
     [](Bytes&, Bytes& i) { Le32(i, 16, 0xFFFFFFFF); }, true, -1, 0},
    {"empty index file", [](Bytes&, Bytes& i) { i.clear(); }, true, -4, 0},
    {"index header cut short", [](Bytes&, Bytes& i) { i.resize(63); }, true,
     -4, 0},
    {"stream table cut short",
     [](Bytes&, Bytes& i) { i.resize(kStreamEntry + 32 * 10 + 5); }, true, -4,
     0},

    // ---- Record entries ----
    // A closed index that counts more than its files hold is refused at
    // open, before anything is sized by its counts.
    {"no entries behind a header that counts six",
     [](Bytes&, Bytes& i) { i.resize(kEntry); }, true, -4, 0},
    {"index cut after three entries",
     [](Bytes&, Bytes& i) { i.resize(Entry(3)); }, true, -4, 0},
    {"index cut inside entry 4",
     [](Bytes&, Bytes& i) { i.resize(Entry(4) + 10); }, true, -4, 0},
    // The segment table is read one entry at a time: damage to it fails
    // only those reads.
    {"index cut inside the segment table",
     [](Bytes&, Bytes& i) { i.resize(Entry(6) + 20); }, true, 0, 6,
     [](CPSFile& r) { return ReadSegment(r, 1); }, -4},
    {"record count beyond the entries",
     [](Bytes&, Bytes& i) { Le32(i, 20, 0x7FFFFFFF); }, true, -4, 0},
    {"record count FF FF FF FF",
     [](Bytes&, Bytes& i) { Le32(i, 20, 0xFFFFFFFF); }, true, -4, 0},
    {"data file without room for the records the index counts",
     [](Bytes& d, Bytes&) { d.resize(Packet(0) + 100); }, true, -4, 0},
    {"segment count FF FF FF FF",
     [](Bytes&, Bytes& i) { Le32(i, 40, 0xFFFFFFFF); }, true, 0, 6,
     [](CPSFile& r) { return ReadSegment(r, 2); }, -4},
    {"segment entry size FF FF FF FF",
     [](Bytes&, Bytes& i) { Le32(i, 36, 0xFFFFFFFF); }, true, 0, 6,
     [](CPSFile& r) { return ReadSegment(r, 0); }, -1},
    {"stream counting more records than the index holds",
     [](Bytes&, Bytes& i) { Le32(i, kStreamEntry + 32 * 16, 7); }, true, -1,
     0},
    {"stream record count FF FF FF FF",
     [](Bytes&, Bytes& i) { Le32(i, kStreamEntry, 0xFFFFFFFF); }, true, -1, 0},
    {"entry 0 of an unknown stream",
     [](Bytes&, Bytes& i) { i[Entry(0)] = 40; }, true, -1, 0},
    {"entry 3 of an unknown stream",
     [](Bytes&, Bytes& i) { i[Entry(3)] = 40; }, true, 0, 6,
     [](CPSFile& r) { return ReadOverall(r, 3); }, -1},
    {"unwritten entry among written ones",
     [](Bytes&, Bytes& i) { Le32(i, Entry(3) + 16, 0); Le32(i, Entry(3) + 20, 0); },
     true, 0, 6, [](CPSFile& r) { return ReadOverall(r, 3); }, -1},
    {"record position past the end of the data file",
     [](Bytes&, Bytes& i) { Le32(i, Entry(2) + 12, 0x01000000); }, true, 0, 6,
     [](CPSFile& r) { return ReadOverall(r, 2); }, -4},
    {"record position at its largest",
     [](Bytes&, Bytes& i) { Le32(i, Entry(2) + 12, 0xFFFFFFFF); }, true, 0, 6,
     [](CPSFile& r) { return ReadOverall(r, 2); }, -4},
    {"record size running past the end of the data file",
     [](Bytes&, Bytes& i) { Le16(i, Entry(5) + 4, 100); }, true, 0, 6,
     [](CPSFile& r) { return ReadOverall(r, 5); }, -4},
    {"record size larger than the caller's buffer",
     [](Bytes&, Bytes& i) { Le16(i, Entry(5) + 4, 0xFFFF); i[Entry(5) + 26] = 1; },
     true, 0, 6, [](CPSFile& r) { return ReadOverall(r, 5); }, -1},
    {"record size 0", [](Bytes&, Bytes& i) { Le16(i, Entry(1) + 4, 0); }, true,
     0, 6, [](CPSFile& r) { return ReadOverall(r, 1); }, -1},
        {"next link beyond the record count",
     [](Bytes&, Bytes& i) { Le32(i, Entry(0) + 20, 1000); }, true, 0, 6,
     [](CPSFile& r) { return ReadInStream(r, 0, 1); }, -1},
    {"next link to another stream's record",
     [](Bytes&, Bytes& i) { Le32(i, Entry(0) + 20, 2); }, true, 0, 6,
     [](CPSFile& r) { return ReadInStream(r, 0, 1); }, -1},
        {"stream's first record in another stream",
     [](Bytes&, Bytes& i) { Le32(i, kStreamEntry + 4, 2); }, true, 0, 6,
     [](CPSFile& r) { return ReadInStream(r, 0, 0); }, -1},
    {"stream counting more records than its links",
     [](Bytes&, Bytes& i) { Le32(i, kStreamEntry + 32 * 16, 5); }, true, 0,
     6, [](CPSFile& r) { return ReadInStream(r, 16, 2); }, -1},
    {"stream counting 2^26 records, its links a loop",
     [](Bytes&, Bytes& i) {
       // The count alone is enough for refusal, since no stream can own more records than the six
       // in the index; a count of 7 is refused in the same way above.
       Le32(i, kStreamEntry, 1u << 26);
       // Bytes 20 to 23 of an entry are its next link. Zero makes record 0 its own successor, so a
       // walk along the links would never reach an end by itself and could be stopped only by a
       // count.
       Le32(i, Entry(0) + 20, 0);
     },
     true, -1, 0},

    // ---- Segment table ----
    {"segment count beyond the segments",
     [](Bytes&, Bytes& i) { Le32(i, 40, 50); }, true, 0, 6,
     [](CPSFile& r) { return ReadSegment(r, 10); }, -4},
    {"segment with reserved bytes set",
     [](Bytes&, Bytes& i) { i[Entry(6) + 2] = 1; }, true, 0, 6,
     [](CPSFile& r) { return ReadSegment(r, 0); }, -1},
    {"segment of an unknown stream",
     [](Bytes&, Bytes& i) { i[Entry(6) + 16] = 40; }, true, 0, 6,
     [](CPSFile& r) { return ReadSegment(r, 1); }, -1},
    {"segment entry size 12", [](Bytes&, Bytes& i) { Le32(i, 36, 12); }, true,
     0, 6, [](CPSFile& r) { return ReadSegment(r, 0); }, -1},

    // ---- Rebuilding an index whose header counts no record ----
    {"rebuild ends at an unwritten entry",
     [](Bytes&, Bytes& i) {
       // A record count of zero makes the reader work out the number of records from the entries
       // themselves.
       Le32(i, 20, 0);
       // Cuts off the segment table. Its two segments fill 32 bytes, exactly the size of one
       // record entry, so left in place they would follow the records like a seventh entry.
       i.resize(Entry(6));
       // An entry with both links zero counts as unwritten. Entries 4 and 5 are still intact
       // behind it, but the rebuild stops at the gap, which gives three records and not five.
       std::fill(i.begin() + Entry(3), i.begin() + Entry(4), 0);
     },
     true, 0, 3, [](CPSFile& r) { return ReadOverall(r, 3); }, -1},
    {"rebuild ends at an entry of an unknown stream",
     [](Bytes&, Bytes& i) { Le32(i, 20, 0); i.resize(Entry(6)); i[Entry(3)] = 99; },
     true, 0, 3, [](CPSFile& r) { return ReadOverall(r, 2); }, 0},
    {"rebuild ends at a cut entry",
     [](Bytes&, Bytes& i) { Le32(i, 20, 0); i.resize(Entry(4) + 31); }, true, 0,
     4, [](CPSFile& r) { return ReadInStream(r, 0, 3); }, -1},

    // ---- Scanning a data file without an index ----
    {"size code 0 ends the scan",
     [](Bytes& d, Bytes&) { d[Packet(3) + 24] = d[Packet(3) + 25] = d[Packet(3) + 26] = 0; },
     false, 0, 3, [](CPSFile& r) { return ReadOverall(r, 2); }, 0},
    {"packet header cut short ends the scan",
     [](Bytes& d, Bytes&) { d.resize(Packet(4) + 31); }, false, 0, 4,
     [](CPSFile& r) { return ReadOverall(r, 3); }, 0},
    {"packet cut short ends the scan",
     [](Bytes& d, Bytes&) { d.resize(Packet(5) + 100); }, false, 0, 5,
     [](CPSFile& r) { return ReadOverall(r, 5); }, -1},
    {"size code not a multiple of 32 ends the scan",
     [](Bytes& d, Bytes&) { d[Packet(2) + 26] = 100; }, false, 0, 2, nullptr, 0},
    {"size code beyond the file ends the scan",
     [](Bytes& d, Bytes&) { PutSizeCode(65536, &d[Packet(1) + 24]); },
     false, 0, 1, nullptr, 0},
    {"missing start code ends the scan",
     [](Bytes& d, Bytes&) { d[Packet(3) + 2] = 0; }, false, 0, 3, nullptr, 0},
    // Records of other producers: bytes 28 to 31 with bit 7 of byte 28 clear
    // are seconds since 1970; the milliseconds still come from the DTS
    // (record 1 is at 13:45:30.040).
    {"bytes 28 to 31 as seconds since 1970",
     [](Bytes& d, Bytes&) { SecondsInBytes28To31(d, 1551446655); }, false, 0, 6,
     [](CPSFile& r) {
       // The seconds give 13:24:15 and the DTS, at 13:45:30.040, adds only its 40 ms: 48,255 *
       // 1000 + 40 = 48,255,040. Taking the hour or minute from the DTS would fail here.
       return DatedAs(r, 1, 0x2661, (13u * 3600 + 24 * 60 + 15) * 1000 + 40);
     },
     0},
    {"bytes 28 to 31 as seconds before 2000 leave the record undated",
     [](Bytes& d, Bytes&) { SecondsInBytes28To31(d, 0x10); }, false, 0, 6,
     [](CPSFile& r) { return DatedAs(r, 1, 0, 0); }, 0},
};

// Runs every query on a damaged recording with bounded loops; each must
// give a result code of the reader (ASan catches any access outside a
// buffer).
void ExerciseEverything(CPSFile& r, const char* what) {
  // Accepts success and the codes -1 to -4. Which one comes back is left to the case's probe; this
  // sweep only asks for an orderly answer.
  auto allowed = [](int rc) { return rc == 0 || (rc <= -1 && rc >= -4); };
  Bytes buf(4096);
  uint8_t extra[90];
  const uint32_t n = r.RecordCount(kPSSelectOverall);
  // The count comes from a damaged recording, so it is capped: 16 is well above the sample's six
  // records, yet keeps the loop short whatever the count says.
  for (uint32_t i = 0; i < n && i < 16; ++i) {
    PSRecordDescriptor d = Select(kPSSelectOverall, i, buf.data(), 4096);
    // Asking for the extra bytes too makes the read go through their decoding, which a plain read
    // of the record would not ask for.
    d.extra = extra;
    d.extraSize = sizeof extra;
    EXPECT_TRUE(allowed(r.ReadRecord(d))) << what << ": record " << i;
  }
  // Goes through every stream number, including those the sample never recorded, so that empty
  // streams are queried as well.
  for (uint16_t s = 0; s < kPSStreamCount; ++s) {
    PSStreamHeader h;
    std::memset(&h, 0, sizeof h);
    // The name is touched only after a successful read. Walking up to 32 of its bytes makes ASan
    // notice a pointer that leads outside its buffer; the length itself is not needed.
    if (r.ReadStreamHeader(s, h) == 0 && h.name) (void)strnlen(h.name, 32);
    for (uint32_t pos = 0; pos < r.RecordCount(s) && pos < 16; ++pos)
      EXPECT_TRUE(allowed(ReadInStream(r, s, pos))) << what << ": stream " << s;
    PSRecordDescriptor a, b;
    EXPECT_TRUE(allowed(r.StreamTimeRange(s, a, b))) << what;
  }
  PSFileInfo info;
  if (r.ReadFileInfo(info) == 0 && info.name) (void)strnlen(info.name, 32);
  // The sample has two segments, so most of these numbers lie past the end of the table on
  // purpose.
  for (uint32_t j = 0; j < 8; ++j) EXPECT_TRUE(allowed(ReadSegment(r, j)));
  // Streams 0 and 16 hold the sample's records; 5 has none, so the merge must also cope with an
  // empty member.
  const uint16_t all[] = {0, 16, 5};
  // The order matters: from 0 forward to 3, back to 1, then far past the end, so that the merge is
  // asked to move both ways on one reader.
  for (uint32_t pos : {0u, 3u, 1u, 1000u}) {
    PSRecordDescriptor d = Select(0, pos, buf.data(), 4096);
    EXPECT_TRUE(allowed(r.ReadMergedRecord(d, all, 3))) << what;
  }
  // The value is ignored, because on a damaged recording there is no single right total; the call
  // only has to stay within bounds.
  r.TotalSize();
}

class DamagedTest : public RecordingTest {};

TEST_F(DamagedTest, EveryDamageGivesAResultCodeAndStaysInBounds) {
  const std::string base = WriteSample("base", 6);
  const Bytes data = ReadAll(base), index = ReadAll(base + "i");
  // These two checks stop the test if the writer's layout ever differs from the constants. Without
  // them the damage would land on other bytes and the cases would test something else than they
  // say.
  ASSERT_EQ(data.size(), kRecordOffset[6]);
  ASSERT_EQ(index.size(), Entry(6) + 2 * 16);  // one segment per stream
  // Each case gets its own file name. With a shared name, the index written by one case would
  // still lie beside the data file of a later case that is meant to have none.
  int k = 0;
  for (const DamageCase& c : kCases) {
    SCOPED_TRACE(c.what);
    // Fresh copies for each case, so damage never adds up from one row to the next.
    Bytes d = data, i = index;
    c.damage(d, i);
    const std::string path = Path("case" + std::to_string(k++));
    WriteAll(path, d);
    if (c.withIndex) WriteAll(path + "i", i);
    CPSFile r;
    const int rc = r.OpenForReading(path);
    EXPECT_EQ(rc, c.openRc);
    // After a refused open the reader must behave as if nothing were open: no records, and -1 for
    // a read.
    if (rc != 0) {
      EXPECT_EQ(r.RecordCount(kPSSelectOverall), 0u);
      EXPECT_EQ(ReadOverall(r, 0), -1);
      continue;
    }
    // Reached when an open succeeded that should have failed. The mismatch is already reported
    // above, and the row has no meaningful record count or probe to compare.
    if (c.openRc != 0) continue;
    EXPECT_EQ(r.HasIndexFile(), c.withIndex);
    EXPECT_EQ(r.RecordCount(kPSSelectOverall), c.records);
    // The probe runs before the sweep, so its result can't depend on what the many reads below
    // leave behind in the reader.
    if (c.probe) {
      EXPECT_EQ(c.probe(r), c.probeRc);
    }
    ExerciseEverything(r, c.what);
  }
}

// Damage confined to one record leaves the others readable, and a failed
// read leaves the reader usable.
TEST_F(DamagedTest, FailedReadLeavesTheOtherRecordsReadable) {
  const std::string path = WriteSample("one", 6);
  Bytes i = ReadAll(path + "i");
  // Moves record 2, the first audio record, far beyond the end of the 2,746-byte data file. Its
  // links and size stay intact.
  Le32(i, Entry(2) + 12, 0x01000000);
  WriteAll(path + "i", i);
  CPSFile r;
  // The open still succeeds, because a single record's position is checked when that record is
  // read.
  ASSERT_EQ(r.OpenForReading(path), 0);
  EXPECT_EQ(ReadOverall(r, 2), -4);
  // These reads come after the failure on the same reader, so they would also show an error state
  // that stuck.
  for (uint32_t n : {0u, 1u, 3u, 4u, 5u}) EXPECT_EQ(ReadOverall(r, n), 0) << n;
  // Position 0 of stream 16 is the damaged record 2. Position 1 is record 5, reached through
  // record 2's link in the index, so the unreadable packet in the data file is no obstacle.
  EXPECT_EQ(ReadInStream(r, 16, 0), -4);
  EXPECT_EQ(ReadInStream(r, 16, 1), 0);
}

}  // namespace
}  // namespace norv
