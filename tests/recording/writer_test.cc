// The writer: file creation and preallocation, packet building, index links,
// copy mode and the arguments it refuses.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "recording/ps_file.h"
#include "recording_fixture.h"

namespace norv {
namespace {

using namespace test;

// Writes small recordings through CPSFile, then checks them as raw bytes in the files, as decoded
// index entries, or as records read back by a second CPSFile. Most tests follow one path: create
// with the table below, append descriptors made by Frame, close, then inspect. The close is part
// of what is tested, since it trims the files and stores the final record count; tests about
// unclosed recordings therefore look at or copy the files before it. Offsets in the tests are
// relative to the 1978-byte data header and the 1088-byte index header.
class WriterTest : public RecordingTest {
 protected:
  // One stream of each kind: slots 0 to 15 are video and 16 to 31 audio, so these are the first
  // slot of each half. The audio stream has number 1, which differs from both its slot and the
  // video stream's number.
  StreamTable Table() {
    StreamTable t;
    t.Video(0, 0, 22, 18).Audio(16, 1, 8000);
    return t;
  }
  // The table is a local that is gone when this returns, while writer_ goes on appending. The
  // result is passed back unchecked so that a caller can stop its own test with ASSERT_EQ.
  int CreateAt(const std::string& path, int64_t prealloc = 0) {
    StreamTable t = Table();
    return writer_.Create(path, Info(), kPSStreamCount, t.h, prealloc);
  }
};

// One request is split between the data file and the index file. Both shares are checked while the
// writer is open, then again after the close has cut each file to what was really written.
TEST_F(WriterTest, PreallocationSharesAreCutOffAtClose) {
  struct Case { int64_t request; uintmax_t data, index; };
  // A request of 0 preallocates nothing, so the files hold just their headers. Otherwise each
  // share is a multiple of 4096 and at least 4096, even for 5000 or -7. For 100000 the index gets
  // 4096, and the remaining 95904 goes down to 23 * 4096 = 94208. For 32 MiB the index gets 10 MiB
  // and the data file the other 22 MiB.
  const Case cases[] = {
      {0, 1978, 1088},
      {5000, 4096, 4096},
      {-7, 4096, 4096},
      {100000, 94208, 4096},
      {32 * 1024 * 1024, 32 * 1024 * 1024 - 10485760, 10485760},
  };
  for (const Case& c : cases) {
    const std::string path = Path("pre");
    ASSERT_EQ(CreateAt(path, c.request), 0);
    EXPECT_EQ(std::filesystem::file_size(path), c.data) << c.request;
    EXPECT_EQ(std::filesystem::file_size(path + "i"), c.index) << c.request;
    EXPECT_EQ(writer_.CloseFile(), 0);
    // With no records appended, what remains is the headers: 16 bytes of pack header plus a
    // 1962-byte map make 1978, and 64 bytes of index header plus 32 stream entries of 32 bytes
    // make 1088.
    EXPECT_EQ(std::filesystem::file_size(path), 1978u);
    EXPECT_EQ(std::filesystem::file_size(path + "i"), 1088u);
  }
}

TEST_F(WriterTest, HeaderAreaHoldsPackHeaderAndMap) {
  const std::string path = Path("hdr");
  ASSERT_EQ(CreateAt(path), 0);
  writer_.CloseFile();
  Bytes b = ReadAll(path);
  ASSERT_EQ(b.size(), 1978u);
  // An MPEG-2 pack header is 14 bytes long; the low three bits of 0xFA announce two stuffing
  // bytes, the final 0xFF pair, which bring it to 16.
  const uint8_t pack[16] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00,
                            0x04, 0x01, 0x00, 0x00, 0x03, 0xFA, 0xFF, 0xFF};
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 16), Bytes(pack, pack + 16));
  const uint8_t* m = b.data() + 16;
  EXPECT_EQ(m[3], 0xBC);
  // The length field counts what follows it: 6 + 1956 = 1962 bytes of map, which end exactly at
  // offset 1978 of the file.
  EXPECT_EQ(m[4] << 8 | m[5], 1956);
  EXPECT_EQ(m[6], 0xE2);
  // The descriptors begin at m + 10 and take 94 bytes, which puts the length of the stream list at
  // m + 104.
  EXPECT_EQ(m[8] << 8 | m[9], 94);
  EXPECT_EQ(m[10], 0xFF);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m + 38)), "test recording");
  EXPECT_EQ(m[70], 2);
  // All 32 slots are listed, used or not: 32 * 58 = 1856. A stream's entry can therefore be found
  // from its slot number alone.
  EXPECT_EQ(m[104] << 8 | m[105], 1856);
  const uint8_t* video = m + 106;
  EXPECT_EQ(video[1], 0xE0);
  // Each 58-byte entry starts with four bytes for type, id and this length, leaving 54 for the
  // descriptors.
  EXPECT_EQ(video[2] << 8 | video[3], 54);
  EXPECT_EQ(video[4], 22);
  EXPECT_EQ(video[6], 0xFF);
  // Audio slot 16 comes after sixteen video entries of 58 bytes, unused ones included.
  const uint8_t* audio = m + 106 + 16 * 58;
  EXPECT_EQ(audio[1], 0xC0);
  EXPECT_EQ(audio[6] << 8 | audio[7], 8000);
}

// Checks a record's header byte by byte. Records are padded to a multiple of 32: a 32-byte header
// and 100 payload bytes make 132, stuffed with 28 zeros to 160, while 96 payload bytes make
// exactly 128 and need no stuffing.
TEST_F(WriterTest, BuildsThe160ByteRecord) {
  const std::string path = Path("r160");
  ASSERT_EQ(CreateAt(path), 0);
  Bytes p100 = Pattern(100, 1), p96 = Pattern(96, 2);
  PSRecordDescriptor a = Frame(0, p100, 2019, 3, 1, 13, 45, 30, 250);
  ASSERT_EQ(writer_.AppendRecord(a), 0);
  PSRecordDescriptor b = Frame(0, p96, 2019, 3, 1, 13, 45, 30, 290);
  ASSERT_EQ(writer_.AppendRecord(b), 0);
  writer_.CloseFile();
  Bytes f = ReadAll(path);
  ASSERT_EQ(f.size(), 1978u + 160 + 128);
  const uint8_t* r = f.data() + 1978;
  EXPECT_EQ(r[3], 0xE0);
  EXPECT_EQ(r[4], 0x00);
  // Bytes 4 and 5 hold the packet length without its first six bytes: 0x009A is 154, or 160 - 6.
  EXPECT_EQ(r[5], 0x9A);
  EXPECT_EQ(r[7], 0xC1);
  // The header data length, 0x17, is 23; added to the nine bytes up to and including this one, it
  // puts the payload at offset 32.
  EXPECT_EQ(r[8], 0x17);
  const uint8_t dts[5] = {0x39, 0x26, 0xCD, 0xE5, 0x09};
  EXPECT_EQ(Bytes(r + 14, r + 19), Bytes(dts, dts + 5));
  EXPECT_EQ(r[19], 0x0F);
  // The low seven bits count the bytes of the private field after this one: 0x8B gives 11, for
  // bytes 21 to 31.
  EXPECT_EQ(r[20], 0x8B);
  // The first record has no predecessor, so the place for the previous record's size is filled
  // with ones. The three bytes after it hold this record's own size, and they reappear as the
  // previous size in the second record.
  EXPECT_EQ(Bytes(r + 21, r + 24), Bytes({0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Bytes(r + 24, r + 27), Bytes({0x80, 0x08, 0xA0}));
  EXPECT_EQ(r[27], 0x1C);
  EXPECT_EQ(r[28], 0xC0);
  // The stuffing count sits below the two top bits: 0xC0 | 28 is 0xDC. A reader needs it to tell
  // payload from padding.
  EXPECT_EQ(r[29], 0xDC);
  EXPECT_EQ(r[30], 0x61);
  EXPECT_EQ(r[31], 0x26);
  EXPECT_EQ(Bytes(r + 32, r + 132), p100);
  EXPECT_EQ(Bytes(r + 132, r + 160), Bytes(28, 0));
  const uint8_t* r2 = r + 160;
  EXPECT_EQ(r2[29], 0xC0);
  // The second record names the first one's size.
  EXPECT_EQ(Bytes(r2 + 21, r2 + 24), Bytes({0x80, 0x08, 0xA0}));
}

// Extra bytes are stored in groups of three that take four bytes each, and they share a field
// whose length has seven bits. 87 bytes are 29 groups, so 116 stored bytes; with the 11 fixed ones
// that gives 127, the largest length possible.
TEST_F(WriterTest, ExtraBytesMustBeWholeGroupsWithinTheFieldLength) {
  const std::string path = Path("extra");
  ASSERT_EQ(CreateAt(path), 0);
  Bytes p = Pattern(20, 3), extra = Pattern(90, 4);
  PSRecordDescriptor d = Frame(0, p, 2019, 3, 1, 0, 0, 0, 0);
  d.extra = extra.data();
  d.extraSize = 87;
  ASSERT_EQ(writer_.AppendRecord(d), 0);
  // 90 is a whole number of groups, but its 120 stored bytes plus 11 exceed 127; 4 and 1 are not
  // multiples of three. The file size checked below also shows that the refused appends wrote
  // nothing.
  for (uint32_t bad : {90u, 4u, 1u}) {
    PSRecordDescriptor e = Frame(0, p, 2019, 3, 1, 0, 0, 1, 0);
    e.extra = extra.data();
    e.extraSize = bad;
    EXPECT_EQ(writer_.AppendRecord(e), -1) << bad;
  }
  writer_.CloseFile();
  Bytes f = ReadAll(path);
  ASSERT_EQ(f.size(), 1978u + 192);  // 148-byte header, 20 payload, 24 stuffing
  EXPECT_EQ(f[1978 + 8], 23 + 116);
  EXPECT_EQ(f[1978 + 20], 0x80 | 127);
  EXPECT_EQ(f[1978 + 29], 0xC0 | 24);
  EXPECT_EQ(Bytes(f.begin() + 1978 + 148, f.begin() + 1978 + 168), p);
}

// Entries of one stream form a doubly linked list through record numbers, even when another
// stream's records lie between them. Appending a record must therefore also update the earlier
// entry of its stream on disk.
TEST_F(WriterTest, LinksRecordsOfOneStreamAndKeepsHeaderCountZeroUntilClose) {
  const std::string path = Path("links");
  ASSERT_EQ(CreateAt(path), 0);
  Bytes p = Pattern(10, 5);
  const uint16_t order[] = {0, 16, 0};
  for (int i = 0; i < 3; ++i) {
    PSRecordDescriptor d = Frame(order[i], p, 2019, 3, 1, 0, 0, i, 0);
    ASSERT_EQ(writer_.AppendRecord(d), 0);
  }
  // Read while the writer is still open: the links are already in the file, but the header count
  // stays 0 until the close, which is how a reader recognizes an index it has to rebuild.
  Bytes idx = ReadAll(path + "i");
  ASSERT_EQ(idx.size(), 1088u + 3 * 32);
  PSIndexHeader h;
  DecodeIndexHeader(idx.data(), &h);
  EXPECT_EQ(h.recordCount, 0u);
  PSRecordEntry e0, e1, e2;
  DecodeRecordEntry(idx.data() + 1088, &e0);
  DecodeRecordEntry(idx.data() + 1088 + 32, &e1);
  DecodeRecordEntry(idx.data() + 1088 + 64, &e2);
  EXPECT_EQ(e0.previous, kPSNone);
  // Entry 0 was written before record 2 existed, so this value proves that the third append went
  // back and changed it.
  EXPECT_EQ(e0.next, 2u);
  EXPECT_EQ(e1.previous, kPSNone);
  EXPECT_EQ(e1.next, kPSNone);
  EXPECT_EQ(e1.streamIndex, 16);
  EXPECT_EQ(e2.previous, 0u);
  EXPECT_EQ(e2.next, kPSNone);
  // Positions count units of 32 bytes from the first record: 10 payload bytes and a 32-byte header
  // are padded to 64, so two records give 128 / 32 = 4.
  EXPECT_EQ(e2.position, 4u);  // two 64-byte records before it
  writer_.CloseFile();
  idx = ReadAll(path + "i");
  DecodeIndexHeader(idx.data(), &h);
  EXPECT_EQ(h.recordCount, 3u);
  PSStreamEntry s0;
  DecodeStreamEntry(idx.data() + 64, &s0);
  EXPECT_EQ(s0.recordCount, 2u);
  EXPECT_EQ(s0.firstRecord, 0u);
  EXPECT_EQ(s0.lastRecord, 2u);
}

// The camera a recording's frame code paints travels in the index header's
// reserved bytes ('Q', 'C', camera, 1), also in an index never closed;
// anything else there is no camera.
TEST_F(WriterTest, CodedCameraTravelsInTheIndexHeader) {
  struct Case {
    int camera;      // given to SetCodeCamera, or -1 for no call
    bool close;      // the writer closes the recording
    int poke;        // -1, or a value written over reserved byte 3 after
    int expected;    // what the reader says
  };
  // Camera 0 must read back as 0 and not as the -1 that means no camera. The last two rows cover
  // an index left unclosed and a mark whose final byte is 2 instead of 1.
  const Case cases[] = {
      {-1, true, -1, -1}, {0, true, -1, 0},    {7, true, -1, 7},
      {255, true, -1, 255}, {12, false, -1, 12}, {12, true, 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.camera);
    const std::string path = Path("coded");
    ASSERT_EQ(CreateAt(path), 0);
    if (c.camera >= 0) ASSERT_EQ(writer_.SetCodeCamera(c.camera), 0);
    Bytes p = Pattern(10, 5);
    PSRecordDescriptor d = Frame(0, p, 2019, 3, 1, 0, 0, 0, 0);
    ASSERT_EQ(writer_.AppendRecord(d), 0);
    if (c.close) {
      writer_.CloseFile();
    } else {
      // Moved aside, as a writer that never closed its files leaves them.
      std::filesystem::copy_file(path, path + "-copy");
      // The index name is the data name with an "i" appended, so the copy's index is "-copyi".
      // Both copies have to be taken before CloseFile, which would store the record count and so
      // hide the unclosed state.
      std::filesystem::copy_file(path + "i", path + "-copyi");
      writer_.CloseFile();
      std::filesystem::rename(path + "-copy", path);
      std::filesystem::rename(path + "-copyi", path + "i");
    }
    Bytes idx = ReadAll(path + "i");
    if (c.camera >= 0) {
      const Bytes mark = {'Q', 'C', static_cast<uint8_t>(c.camera), 1};
      EXPECT_EQ(mark, Bytes(idx.begin() + 44, idx.begin() + 48));
    }
    if (c.poke >= 0) {
      // Byte 47 is the last of the four mark bytes at 44 to 47; changing it alone must be enough
      // to make the reader report no camera.
      idx[47] = static_cast<uint8_t>(c.poke);
      WriteAll(path + "i", idx);
    }
    CPSFile reader;
    ASSERT_EQ(reader.OpenForReading(path), 0);
    // Also holds for the unclosed copy, whose header counts 0 records: the reader finds the record
    // from its entry.
    EXPECT_EQ(1u, reader.RecordCount(kPSSelectOverall));
    EXPECT_EQ(c.expected, reader.CodeCamera());
    reader.CloseFile();
    std::filesystem::remove(path);
    std::filesystem::remove(path + "i");
  }
  // Numbers beyond a byte, and a recording not being written, are refused.
  ASSERT_EQ(CreateAt(Path("refused")), 0);
  EXPECT_EQ(kPSErrInvalid, writer_.SetCodeCamera(256));
  EXPECT_EQ(kPSErrInvalid, writer_.SetCodeCamera(-1));
  writer_.CloseFile();
  EXPECT_EQ(kPSErrInvalid, writer_.SetCodeCamera(3));
}

// Frame types 0 and 1 restart the distance at 0, while 2 and 3 add one to it. The audio records
// are appended in between to show that each stream keeps its own count.
TEST_F(WriterTest, KeyDistanceCountsFromTheLastKeyFrame) {
  const std::string path = Path("keys");
  ASSERT_EQ(CreateAt(path), 0);
  Bytes p = Pattern(10, 5);
  const int types[] = {0, 2, 2, 1, 3, 2};
  const uint16_t want[] = {0, 1, 2, 0, 1, 2};
  for (int i = 0; i < 6; ++i) {
    PSRecordDescriptor d = Frame(0, p, 2019, 3, 1, 0, 0, i, 0, types[i]);
    ASSERT_EQ(writer_.AppendRecord(d), 0);
    PSRecordDescriptor a = Frame(16, p, 2019, 3, 1, 0, 0, i, 0, 2);
    ASSERT_EQ(writer_.AppendRecord(a), 0);
  }
  writer_.CloseFile();
  CPSFile r;
  ASSERT_EQ(r.OpenForReading(path), 0);
  for (uint32_t i = 0; i < 6; ++i) {
    PSRecordDescriptor d = Select(0, i);
    ASSERT_EQ(r.ReadRecord(d), 0);
    EXPECT_EQ(d.keyDistance, want[i]) << i;
    EXPECT_EQ(d.frameType, types[i]);
    PSRecordDescriptor a = Select(16, i);
    ASSERT_EQ(r.ReadRecord(a), 0);
    // This stream never gets a key frame, so its distance runs from the start of the stream, with
    // 1 for its first record.
    EXPECT_EQ(a.keyDistance, i + 1);
  }
}

// Create has to check all its arguments before it opens or truncates anything. The ten bytes
// written beforehand would be lost if a refused call had already touched the file.
TEST_F(WriterTest, RefusesBadArgumentsBeforeTouchingFiles) {
  const std::string path = Path("keep");
  WriteAll(path, Bytes(10, 7));
  // All refusals go through the same writer_, so a failed Create must also leave it usable for the
  // accepted one further down.
  auto refuse = [&](StreamTable t, int count, PSFileInfo info) {
    EXPECT_EQ(writer_.Create(path, info, count, t.h, 0), -1);
    EXPECT_EQ(ReadAll(path), Bytes(10, 7));
  };
  StreamTable elsewhere = Table();
  // A used stream must sit in the slot its id stands for: 0xE0 belongs in slot 0, not in slot 1.
  elsewhere.h[1].mpegStreamId = 0xE0;  // maps to index 0
  refuse(elsewhere, kPSStreamCount, Info());
  StreamTable twice = Table();
  twice.h[17] = twice.h[16];  // both 0xC0
  refuse(twice, kPSStreamCount, Info());
  StreamTable notAv = Table();
  notAv.h[0].mpegStreamId = 0xBD;
  refuse(notAv, kPSStreamCount, Info());
  refuse(Table(), 31, Info());
  PSFileInfo reserved = Info();
  reserved.reserved = 1;
  refuse(Table(), kPSStreamCount, reserved);
  // All-zero headers are unused streams: accepted.
  StreamTable empty;
  EXPECT_EQ(writer_.Create(path, Info(), kPSStreamCount, empty.h, 0), 0);
  Bytes p = Pattern(10, 1);
  // Slot 3 is a valid index but has an all-zero header, so it cannot take records; 32 is one past
  // the last slot.
  PSRecordDescriptor unused = Frame(3, p, 2019, 3, 1, 0, 0, 0, 0);
  EXPECT_EQ(writer_.AppendRecord(unused), -1);
  PSRecordDescriptor beyond = Frame(32, p, 2019, 3, 1, 0, 0, 0, 0);
  EXPECT_EQ(writer_.AppendRecord(beyond), -1);
  writer_.CloseFile();
  CPSFile closed;
  PSRecordDescriptor d = Frame(0, p, 2019, 3, 1, 0, 0, 0, 0);
  EXPECT_EQ(closed.AppendRecord(d), -1);
  EXPECT_EQ(closed.WriteIndexHeader(), -1);
}

// A build-mode record must name a real moment; each field just outside
// its range is refused and leaves the recording as it was, each field at
// the edge of its range is written.
TEST_F(WriterTest, RefusesDateAndTimeFieldsOutOfRange) {
  const std::string path = Path("moments");
  ASSERT_EQ(0, writer_.Create(path, Info(), kPSStreamCount, Table().h, 0));
  const Bytes p = Pattern(10, 1);
  const struct {
    int year, month, day, hour, minute, second, ms;
    bool written;
  } cases[] = {
      {2000, 1, 1, 0, 0, 0, 0, true},       {2127, 12, 31, 23, 59, 59, 999, true},
      {1999, 6, 15, 12, 0, 0, 0, false},    {2128, 6, 15, 12, 0, 0, 0, false},
      {2020, 0, 15, 12, 0, 0, 0, false},    {2020, 13, 15, 12, 0, 0, 0, false},
      {2020, 6, 0, 12, 0, 0, 0, false},     {2020, 6, 32, 12, 0, 0, 0, false},
      {2020, 6, 15, -1, 0, 0, 0, false},    {2020, 6, 15, 25, 0, 0, 0, false},
      {2020, 6, 15, 24, 0, 0, 0, false},    {2020, 6, 15, 12, 60, 0, 0, false},
      {2020, 6, 15, 12, 0, 60, 0, false},   {2020, 6, 15, 12, 0, 0, 1000, false},
      {2020, 6, 15, 12, 0, 0, -1, false},
  };
  uint32_t written = 0;
  for (const auto& c : cases) {
    PSRecordDescriptor d = Frame(0, p, c.year, c.month, c.day, c.hour,
                                 c.minute, c.second, c.ms);
    EXPECT_EQ(c.written ? 0 : -1, writer_.AppendRecord(d))
        << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":"
        << c.minute << ":" << c.second << "." << c.ms;
    if (c.written) ++written;
  }
  writer_.CloseFile();
  CPSFile reader;
  ASSERT_EQ(0, reader.OpenForReading(path));
  // The count equals the accepted rows, so no refused append left a record behind.
  EXPECT_EQ(written, reader.RecordCount(kPSSelectOverall));
}

// A record read into a buffer can be appended to another recording without being built again. The
// target's stream table decides id, number and mode, the given flags are added to those in the
// record, and everything else stays as it was.
TEST_F(WriterTest, CopyModeRefilesARecordUnderTheTargetStream) {
  const std::string src = Path("src"), dst = Path("dst");
  {
    StreamTable t;
    t.Video(0, 3, 22, 18);
    t.h[0].mode = 2;
    CPSFile w;
    ASSERT_EQ(w.Create(src, Info(), kPSStreamCount, t.h, 0), 0);
    Bytes p = Pattern(77, 9), extra = Pattern(6, 1);
    PSRecordDescriptor d = Frame(0, p, 2020, 2, 29, 23, 59, 59, 999, 2, 0x20);
    d.extra = extra.data();
    d.extraSize = 6;
    d.ptsOffset = 40;
    ASSERT_EQ(w.AppendRecord(d), 0);
    w.CloseFile();
  }
  CPSFile r;
  ASSERT_EQ(r.OpenForReading(src), 0);
  Bytes buf(4096);
  PSRecordDescriptor got = Select(kPSSelectOverall, 0, buf.data(), 4096);
  ASSERT_EQ(r.ReadRecord(got), 0);
  StreamTable t;
  t.Video(5, 7, 22, 18);
  t.h[5].mode = 1;
  CPSFile w;
  ASSERT_EQ(w.Create(dst, Info(), kPSStreamCount, t.h, 0), 0);
  // Only the stream and flags are changed here; number and mode still come from the source, yet
  // the results below must show the target table's 7 and 1.
  PSRecordDescriptor copy = got;
  copy.stream = 5;
  copy.flags = 0x80;
  ASSERT_EQ(w.AppendRecord(copy), 0);
  w.CloseFile();
  Bytes a = ReadAll(src), b = ReadAll(dst);
  ASSERT_EQ(a.size(), b.size());
  const uint8_t* ra = a.data() + 1978;
  const uint8_t* rb = b.data() + 1978;
  EXPECT_EQ(rb[3], 0xE5);
  EXPECT_EQ(rb[27], ra[27] | 0x80);
  // Mode is stored above the low four bits that hold the stream number: mode 1 and number 7 give
  // 0xD7.
  EXPECT_EQ(rb[28], 0xC0 | 1 << 4 | 7);
  for (size_t i = 0; i < a.size() - 1978; ++i) {
    // These three bytes hold the stream id, the flags, and the mode with the stream number. The
    // previous-size bytes can be compared too, because the record is the first one in both files.
    if (i == 3 || i == 27 || i == 28) continue;
    EXPECT_EQ(ra[i], rb[i]) << "byte " << i;
  }
  CPSFile check;
  ASSERT_EQ(check.OpenForReading(dst), 0);
  PSRecordDescriptor d = Select(5, 0);
  ASSERT_EQ(check.ReadRecord(d), 0);
  EXPECT_EQ(d.streamNumber, 7);
  EXPECT_EQ(d.mode, 1);
  // The source's 0x20 survives next to the added 0x80.
  EXPECT_EQ(d.flags, 0xA0);
  EXPECT_EQ(d.year, 2020);
  EXPECT_EQ(d.day, 29);
  EXPECT_EQ(d.millisecond, 999);
}

// Packets copied whole, with no descriptor, must give both files byte for byte. That needs the
// same stream table, file info and preallocation as WriteSample uses.
TEST_F(WriterTest, AppendPacketIndexesARecordFromItsOwnHeader) {
  const std::string a = WriteSample("a", 4);
  CPSFile r;
  ASSERT_EQ(r.OpenForReading(a), 0);
  const std::string path = Path("pk");
  StreamTable t;
  t.Video(0, 0, 11, 9).Audio(16, 1, 8000);
  CPSFile w;
  ASSERT_EQ(w.Create(path, Info(), kPSStreamCount, t.h, 0), 0);
  Bytes buf(4096);
  for (uint32_t i = 0; i < 4; ++i) {
    PSRecordDescriptor d = Select(kPSSelectOverall, i, buf.data(), 4096);
    ASSERT_EQ(r.ReadRecord(d), 0);
    // ReadRecord reports a size without the stuffing, while AppendPacket takes the padded packet.
    // For the first record, 32 + 50 = 82 bytes plus 14 of stuffing make 96.
    const uint32_t full = d.size + PacketStuffing(buf.data());
    ASSERT_EQ(w.AppendPacket(buf.data(), full), 0);
  }
  // One byte less than the fixed 32-byte header is refused, and the comparisons below show that
  // nothing was written for it.
  EXPECT_EQ(w.AppendPacket(buf.data(), 31), -1);
  w.CloseFile();
  EXPECT_EQ(ReadAll(path), ReadAll(a));
  EXPECT_EQ(ReadAll(path + "i"), ReadAll(a + "i"));
}

TEST_F(WriterTest, AttachForWritingTakesDescriptors) {
  CPSFile w;
  StreamTable t = Table();
  EXPECT_EQ(w.AttachForWriting(-1, -1, Info(), kPSStreamCount, t.h), -2);
  const std::string path = Path("att");
  ASSERT_EQ(w.OpenFiles(path, path + "i", true, 0), 0);
  w.CloseFile();
  EXPECT_TRUE(std::filesystem::exists(path + "i"));
  int data = platform::OpenFile(path, platform::kOpenCreate);
  int index = platform::OpenFile(path + "i", platform::kOpenCreate);
  // The test never closes the two descriptors itself; CloseFile on the object they were attached
  // to is the last step before the files are opened again.
  ASSERT_EQ(w.AttachForWriting(data, index, Info(), kPSStreamCount, t.h), 0);
  Bytes p = Pattern(40, 2);
  PSRecordDescriptor f = Frame(16, p, 2019, 3, 1, 0, 0, 0, 0);
  ASSERT_EQ(w.AppendRecord(f), 0);
  w.CloseFile();
  CPSFile attached;
  data = platform::OpenFile(path, platform::kOpenRead);
  index = platform::OpenFile(path + "i", platform::kOpenRead);
  ASSERT_EQ(attached.AttachForReading(data, index, 0, 0), 0);
  EXPECT_EQ(attached.RecordCount(16), 1u);
  attached.CloseFile();
  CPSFile r;
  // A missing data file is an error, but a missing index alone is not: the recording opens and
  // merely reports that it has no index file.
  EXPECT_EQ(r.OpenFiles(Path("missing"), Path("missingi"), false, 0), -2);
  EXPECT_EQ(r.OpenFiles(path, Path("nothing"), false, 0), 0);
  EXPECT_FALSE(r.HasIndexFile());
}

}  // namespace
}  // namespace norv
