// quorvane-rec check: reads a recording's index file with its own small
// parser (CPSFile hides the raw entries) and walks the data file packet by
// packet, comparing the two.  All field decoding comes from the recording
// library's format functions.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console.h"
#include "rec_options.h"
#include "rec_tool.h"
#include "recording/ps_file.h"
#include "recording/ps_format.h"

namespace norv {

namespace {

// A whole file opened for reading at explicit offsets.
class CInputFile {
 public:
  // A size of -1 marks a file that has not been opened successfully.
  CInputFile() : file_(nullptr), size_(-1) {}
  ~CInputFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  // The object owns the stream and closes it in its destructor, so a copy would close the same
  // FILE twice.
  CInputFile(const CInputFile&) = delete;
  CInputFile& operator=(const CInputFile&) = delete;

  // On failure *error begins with "cannot open " and names the path. RunCheck relies on that exact
  // beginning to tell a file that cannot be opened from a damaged one, so the two wordings must
  // change together.
  bool Open(const std::string& path, std::string* error) {
    std::string problem = InputProblem(path);
    if (!problem.empty()) {
      *error = "cannot open " + path + ": " + problem;
      return false;
    }
    file_ = platform::OpenStream(path, "rb");
    // The size is taken by seeking to the end, so the stream is left there; ReadAt sets its own
    // position before each read. If a step fails after the stream was opened, the destructor still
    // closes it.
    if (file_ == nullptr || fseeko(file_, 0, SEEK_END) != 0 ||
        (size_ = ftello(file_)) < 0) {
      *error = "cannot open " + path + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  int64_t size() const { return size_; }
  // True when all n bytes at `offset` were read.
  bool ReadAt(int64_t offset, void* buf, size_t n) {
    // A short read counts as failure, so callers use a read past the end of the file as their test
    // for a truncated file.
    return fseeko(file_, offset, SEEK_SET) == 0 &&
           std::fread(buf, 1, n, file_) == n;
  }

 private:
  std::FILE* file_;
  // The size at the time of opening; it is not refreshed if the file grows later.
  int64_t size_;
};

// Upper-case digits without padding, so 188 becomes "0xBC". The longest result, "0x" and eight
// digits, fits the buffer with its terminator.
std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%X", v);
  return text;
}

std::string N(uint64_t v) { return std::to_string(v); }

// A link is a record number or kPSNone, which is spelled out so that an error message does not
// show the marker as a huge record number.
std::string Link(uint32_t v) { return v == kPSNone ? "none" : N(v); }

// Per-stream state while walking the records.
struct StreamWalk {
  uint32_t count = 0;
  // Both record numbers stay kPSNone until the stream's first record passes its checks.
  // CheckEntryInStream compares `last` directly with an entry's previous link, so the first record
  // of a stream must link to none.
  uint32_t first = kPSNone;
  uint32_t last = kPSNone;
  // The flags of all the stream's records so far, ORed together; the stream table must hold the
  // same union.
  uint8_t flags = 0;
  // Records since the stream's last key frame, which is itself 0.
  uint16_t keyCounter = 0;
};

// Checks the fixed start of the data file: the pack header byte for byte, but of the map behind it
// only the start code and the length. The stream ids inside the map are compared later, record by
// record, in CheckPacketInFile.
bool CheckHeaderArea(CInputFile& data, std::string* error) {
  uint8_t area[kPSHeaderAreaSize];
  if (!data.ReadAt(0, area, sizeof(area))) {
    *error = "data file is shorter than its " + N(kPSHeaderAreaSize) +
             "-byte header area";
    return false;
  }
  if (std::memcmp(area, kPSPackHeader, kPSPackHeaderSize) != 0) {
    *error = "data file does not begin with the recording's pack header";
    return false;
  }
  const uint8_t* map = area + kPSPackHeaderSize;
  // The bytes 00 00 01 BC are the start code of a program stream map, and the two after it are the
  // body length, high byte first. Only a map with exactly kPSMapBodyMax body bytes is accepted.
  if (map[0] != 0 || map[1] != 0 || map[2] != 1 || map[3] != 0xBC ||
      (map[4] << 8 | map[5]) != static_cast<int>(kPSMapBodyMax)) {
    *error = "data file has no program stream map of " + N(kPSMapSize) +
             " bytes after its pack header";
    return false;
  }
  return true;
}

// The fields of a record's packet header, as BuildPacketHeader takes them.
PSPacketFields PacketFieldsOf(const uint8_t* h) {
  PSPacketFields f;
  std::memset(&f, 0, sizeof(f));
  f.streamId = h[kPktStreamId];
  f.size = GetSizeCode(h + kPktSize);
  f.pts = GetTimestamp(h + kPktPts);
  f.dts = GetTimestamp(h + kPktDts);
  f.extraGroups = PacketExtraGroups(h);
  f.previousSize = GetSizeCode(h + kPktPreviousSize);
  f.typeByte = h[kPktTypeByte];
  f.streamByte = h[kPktStreamByte];
  f.stuffing = static_cast<uint8_t>(PacketStuffing(h));
  // The date word is stored low byte first: bytes 6F 00 give 0x006F.
  f.date = static_cast<uint16_t>(h[kPktDate] | h[kPktDate + 1] << 8);
  return f;
}

// True when the header is exactly what its own fields build.
bool HeaderRebuildsFromFields(const std::string& at, const PSPacketFields& f,
                              const uint8_t* h, std::string* error) {
  // Decoding the fields and building the header again exposes bytes that no field comparison would
  // notice, such as fixed or marker bits, because a decoder may simply ignore them. The first
  // differing byte is reported with its offset in the header.
  uint8_t rebuilt[kPSPacketHeaderSize];
  BuildPacketHeader(f, rebuilt);
  for (size_t i = 0; i < kPSPacketHeaderSize; ++i) {
    if (rebuilt[i] != h[i]) {
      *error = at + "malformed packet header: byte " + N(i) + " is " +
               Hex(h[i]) + ", expected " + Hex(rebuilt[i]);
      return false;
    }
  }
  return true;
}

// Compares the index entry with the packet header at `pos`, then checks that the values they agree
// on are possible at all. The header is rebuilt first, so the field comparison works only on a
// well-formed header. Later checks use e.streamIndex as an array subscript, so its comparison here
// has to come before them.
bool EntryMatchesPacket(uint32_t n, const PSRecordEntry& e, const uint8_t* h,
                        int64_t pos, std::string* error) {
  std::string at = "record " + N(n) + " (data byte " + N(pos) + "): ";
  const PSPacketFields f = PacketFieldsOf(h);
  if (!HeaderRebuildsFromFields(at, f, h, error)) return false;
  int s = StreamIndexOf(f.streamId);
  struct Field {
    const char* name;
    uint64_t index;
    uint64_t packet;
  } fields[] = {
      {"stream index", e.streamIndex, static_cast<uint64_t>(s)},
      {"size", RecordEntrySize(e), f.size},
      {"type byte", e.typeByte, f.typeByte},
      {"stream byte", e.streamByte, f.streamByte},
      {"date word", e.date, f.date},
      {"time of day", e.timeOfDay, f.dts / kPSTicksPerMillisecond},
  };
  // The first field that differs ends the check. The packet's decoding time is divided down to
  // whole milliseconds before it is compared with the entry's time of day; any remainder is
  // dropped.
  for (const Field& x : fields) {
    if (x.index != x.packet) {
      *error = at + "index says " + x.name + " " + N(x.index) +
               ", packet header says " + N(x.packet);
      return false;
    }
  }
  // A date and time that no calendar or clock has: the tools never write
  // one, and readers would place it among the others wrongly.
  const unsigned month = (e.date >> 5) & 0x0F;
  // The day is the low five bits and the month the four above them: 0x006F gives month 3 and day
  // 15. The mask already limits the day to 31, so only day 0 needs a test, while the month can
  // reach 15 and needs both bounds.
  const unsigned day = e.date & 0x1F;
  if (month < 1 || month > 12 || day < 1 || e.timeOfDay >= kPSDayMs) {
    *error = "record " + N(n) + ": date or time of day out of range (month " +
             N(month) + ", day " + N(day) + ", " + N(e.timeOfDay) +
             " ms into the day)";
    return false;
  }
  // Bytes taken before the payload: the fixed header, four for each extra group, and the stuffing.
  // A record may consist of just these, since `used` may equal the size.
  uint32_t used = static_cast<uint32_t>(kPSPacketHeaderSize + 4 * f.extraGroups +
                                        f.stuffing);
  // Sizes must be whole units because an entry's position counts in kPSUnit steps from the end of
  // the header area. A size of 0 would leave the walk at the same byte for the next record.
  if (f.size == 0 || f.size % kPSUnit != 0 || f.size > kPSMaxRecordSize ||
      used > f.size) {
    *error = at + "impossible record size " + N(f.size);
    return false;
  }
  return true;
}

// Compares each stream table entry with what the walk gathered, so it has to run after all records
// were added. Dates and times come from the entries of the stream's first and last record, as
// found by the walk and not as named by the table.
bool CompareStreamTable(const PSStreamEntry* table, const StreamWalk* walk,
                        const std::vector<PSRecordEntry>& entries,
                        std::string* error) {
  for (int s = 0; s < kPSStreamCount; ++s) {
    const PSStreamEntry& t = table[s];
    const StreamWalk& w = walk[s];
    std::string at = "stream table entry " + N(static_cast<uint64_t>(s)) + ": ";
    if (t.recordCount != w.count) {
      *error = at + "counts " + N(t.recordCount) + " records, the index holds " +
               N(w.count);
      return false;
    }
    // An unused stream has kPSNone for its first and last record, which must not be used as
    // subscripts below. Of such a stream only the count of 0 is checked.
    if (w.count == 0) continue;
    const PSRecordEntry& a = entries[w.first];
    const PSRecordEntry& b = entries[w.last];
    struct Field {
      const char* name;
      uint64_t table;
      uint64_t records;
    } fields[] = {
        {"first record", t.firstRecord, w.first},
        {"last record", t.lastRecord, w.last},
        {"first date", t.firstDate, a.date},
        {"last date", t.lastDate, b.date},
        {"first time", t.firstTime, a.timeOfDay},
        {"last time", t.lastTime, b.timeOfDay},
        {"flags", t.flags, w.flags},
    };
    for (const Field& x : fields) {
      if (x.table != x.records) {
        *error = at + x.name + " " + N(x.table) + ", the records say " +
                 N(x.records);
        return false;
      }
    }
  }
  return true;
}

// Compares the stored segment table with the segments built anew from the records, pair by pair.
// The order counts: the same segments stored in another order are reported as a difference.
bool CompareSegments(const std::vector<PSSegmentEntry>& stored,
                     const std::vector<PSSegmentEntry>& built,
                     std::string* error) {
  if (stored.size() != built.size()) {
    *error = "segment table holds " + N(stored.size()) +
             " segments, the records make " + N(built.size());
    return false;
  }
  for (size_t j = 0; j < stored.size(); ++j) {
    const PSSegmentEntry& a = stored[j];
    const PSSegmentEntry& b = built[j];
    // The reserved bytes have no counterpart to compare with and must simply be zero.
    if (a.streamIndex != b.streamIndex || a.flags != b.flags ||
        a.reserved[0] != 0 || a.reserved[1] != 0 ||
        a.firstDate != b.firstDate || a.lastDate != b.lastDate ||
        a.firstTime != b.firstTime || a.lastTime != b.lastTime) {
      *error = "segment " + N(j) + " (stream " + N(a.streamIndex) + ", " +
               FormatMoment(a.firstDate, a.firstTime) + " to " +
               FormatMoment(a.lastDate, a.lastTime) +
               ") differs from the segment its records make (stream " +
               N(b.streamIndex) + ", " + FormatMoment(b.firstDate, b.firstTime) +
               " to " + FormatMoment(b.lastDate, b.lastTime) + ")";
      return false;
    }
  }
  return true;
}

// The index file's header, stream table, record entries and segment
// table, decoded.
struct IndexTables {
  PSIndexHeader header;
  PSStreamEntry streams[kPSStreamCount];
  std::vector<PSRecordEntry> entries;
  std::vector<PSSegmentEntry> segments;
  uint64_t fileSize = 0;  // what the header's counts make
};

// The walk through the data file beside the index entries.
struct RecordWalk {
  StreamWalk streams[kPSStreamCount];
  CSegmentBuilder segments;
  // Data offset at which the next record must begin. It starts just past the header area and grows
  // by each record's size, so it also ends up as the expected size of the data file.
  int64_t pos = static_cast<int64_t>(kPSHeaderAreaSize);
  // Size of the record before, of whichever stream; none before the first record.
  uint32_t previousSize = kPSSizeNone;
};

// Reads and decodes the index header; it must give the format's version
// and entry sizes.
bool ReadIndexHeader(CInputFile& index, uint8_t* raw, PSIndexHeader* hdr,
                     std::string* error) {
  // One read takes the header and the stream table behind it. The caller keeps `raw`, and
  // ReadIndexTables decodes the stream table from it later.
  if (!index.ReadAt(0, raw, kPSIndexTableStart)) {
    *error = "index file is shorter than its header and stream table";
    return false;
  }
  DecodeIndexHeader(raw, hdr);
  // Apart from 0, the version number is accepted whatever it is. The entry sizes and the stream
  // count must match exactly, because the offsets used later are computed from the constants and
  // not from the header.
  if (hdr->version == 0 || hdr->headerSize != kPSIndexHeaderSize ||
      hdr->streamEntrySize != kPSStreamEntrySize ||
      hdr->recordEntrySize != kPSRecordEntrySize ||
      hdr->streamEntryCount != kPSStreamCount ||
      hdr->segmentEntrySize != kPSSegmentEntrySize) {
    *error = "index header has unexpected version or sizes";
    return false;
  }
  return true;
}

// A header that counts no records over an entry in use is what a writer
// leaves that never closed the recording.
bool CheckWriterClosed(CInputFile& index, const PSIndexHeader& hdr,
                       std::string* error) {
  uint8_t buf[kPSRecordEntrySize];
  // A non-zero count settles the question, and a file too short to hold an entry 0 is an empty
  // recording as far as this check goes. Both pass here, and CheckIndexSize judges the length.
  if (hdr.recordCount != 0 ||
      !index.ReadAt(kPSIndexTableStart, buf, sizeof(buf))) {
    return true;
  }
  PSRecordEntry e;
  DecodeRecordEntry(buf, &e);
  if (!IsValidRecordEntry(e)) return true;
  *error = "index header counts no records but entry 0 is in use: the "
           "writer never closed the recording";
  return false;
}

// The index file holds exactly the records and segments its header counts.
bool CheckIndexSize(CInputFile& index, const PSIndexHeader& hdr,
                    uint64_t* expected, std::string* error) {
  // The products are formed in 64 bits, so large counts cannot wrap around. Because the total must
  // equal the real file size, ReadIndexTables can afterwards allocate by these counts without
  // asking for more than the file holds.
  const uint32_t count = hdr.recordCount;
  *expected = kPSIndexTableStart + uint64_t{kPSRecordEntrySize} * count +
              uint64_t{kPSSegmentEntrySize} * hdr.segmentCount;
  if (static_cast<uint64_t>(index.size()) == *expected) return true;
  *error = "index file is " + N(static_cast<uint64_t>(index.size())) +
           " bytes; its header announces " + N(count) + " records and " +
           N(hdr.segmentCount) + " segments, " + N(*expected) + " bytes";
  return false;
}

// Sets the count seen by the recording library against the header as decoded here, so that both
// readings of the index agree before any entry is examined.
bool CheckReaderCount(CPSFile& reader, uint32_t count, std::string* error) {
  if (reader.RecordCount(kPSSelectOverall) == count) return true;
  *error = "the reader sees " + N(reader.RecordCount(kPSSelectOverall)) +
           " records, the index header " + N(count);
  return false;
}

// Decodes the stream table from `raw` and the record and segment entries
// that follow it in the index file.
bool ReadIndexTables(CInputFile& index, const uint8_t* raw, IndexTables* t,
                     std::string* error) {
  for (int s = 0; s < kPSStreamCount; ++s) {
    DecodeStreamEntry(raw + kPSIndexHeaderSize + kPSStreamEntrySize * s,
                      &t->streams[s]);
  }
  const uint32_t count = t->header.recordCount;
  // Everything behind the stream table is read in one go. The subtraction cannot go below zero,
  // since CheckIndexSize built fileSize by adding to kPSIndexTableStart.
  std::vector<uint8_t> bytes(
      static_cast<size_t>(t->fileSize - kPSIndexTableStart));
  // A recording without records or segments has nothing to read, and an empty vector's data() may
  // be null.
  if (!bytes.empty() &&
      !index.ReadAt(kPSIndexTableStart, bytes.data(), bytes.size())) {
    *error = "cannot read the index entries";
    return false;
  }
  t->entries.resize(count);
  for (uint32_t n = 0; n < count; ++n) {
    DecodeRecordEntry(bytes.data() + kPSRecordEntrySize * n, &t->entries[n]);
  }
  t->segments.resize(t->header.segmentCount);
  for (uint32_t j = 0; j < t->header.segmentCount; ++j) {
    // The segment entries follow directly after the last record entry, so their offset depends on
    // the record count.
    DecodeSegmentEntry(bytes.data() + kPSRecordEntrySize * count +
                           kPSSegmentEntrySize * j,
                       &t->segments[j]);
  }
  return true;
}

// Reads the index file: header, size, stream table, entries and segments.
bool ReadIndex(CInputFile& index, CPSFile& reader, IndexTables* t,
               std::string* error) {
  uint8_t raw[kPSIndexTableStart];
  // The order matters: the header must be decoded before its counts are used, and a recording that
  // was never closed is recognised before the size check, which would otherwise report it as a
  // wrong file size. The size check fills fileSize for the last step.
  return ReadIndexHeader(index, raw, &t->header, error) &&
         CheckWriterClosed(index, t->header, error) &&
         CheckIndexSize(index, t->header, &t->fileSize, error) &&
         CheckReaderCount(reader, t->header.recordCount, error) &&
         ReadIndexTables(index, raw, t, error);
}

// Stream ids of the map, as the reader parses them.
void ReadMapStreamIds(CPSFile& reader, uint8_t* mapIds) {
  for (int s = 0; s < kPSStreamCount; ++s) {
    PSStreamHeader h;
    // Cleared for each stream, so an id that the reader does not fill in is 0 and not left over
    // from the stream before.
    std::memset(&h, 0, sizeof(h));
    reader.ReadStreamHeader(static_cast<uint32_t>(s), h);
    mapIds[s] = h.mpegStreamId;
  }
}

// The entry is in use and points where record n begins.
bool CheckEntryPosition(uint32_t n, const PSRecordEntry& e, int64_t pos,
                        std::string* error) {
  std::string at = "index entry " + N(n) + ": ";
  if (!IsValidRecordEntry(e)) {
    *error = at + "not a valid entry";
    return false;
  }
  // Positions count units from the end of the header area, so position 0 is data byte
  // kPSHeaderAreaSize. The product is widened first, since a 32-bit one could wrap. As `pos` is
  // the sum of all earlier sizes, a gap or an overlap between records fails here.
  uint64_t position = uint64_t{e.position} * kPSUnit + kPSHeaderAreaSize;
  if (position == static_cast<uint64_t>(pos)) return true;
  *error = at + "position points to data byte " + N(position) +
           ", but record " + N(n) + " begins at byte " +
           N(static_cast<uint64_t>(pos));
  return false;
}

// Reads the packet header of record n at `pos`, which must begin with a
// packet start code.
bool ReadRecordHeader(CInputFile& data, uint32_t n, int64_t pos, uint8_t* h,
                      std::string* error) {
  // Only the header is read, not the payload; whether the whole record fits is decided in
  // CheckPacketInFile.
  if (!data.ReadAt(pos, h, kPSPacketHeaderSize)) {
    *error = "data file ends inside record " + N(n) + " (byte " +
             N(static_cast<uint64_t>(pos)) + ")";
    return false;
  }
  if (h[0] == 0 && h[1] == 0 && h[2] == 1) return true;
  *error = "record " + N(n) + " (data byte " + N(static_cast<uint64_t>(pos)) +
           "): no packet start code";
  return false;
}

// The packet's stream id is the map's for its stream, the record lies
// within the data file, and its previous size is the record before it's.
bool CheckPacketInFile(uint32_t n, const PSRecordEntry& e, const uint8_t* h,
                       const uint8_t* mapIds, int64_t dataSize,
                       const RecordWalk& walk, std::string* error) {
  int s = e.streamIndex;
  if (h[kPktStreamId] != mapIds[s]) {
    *error = "record " + N(n) + ": stream_id " + Hex(h[kPktStreamId]) +
             ", but the map gives stream " + N(static_cast<uint64_t>(s)) +
             " the id " + Hex(mapIds[s]);
    return false;
  }
  // The header has been read by now, but the payload could still be cut off. This also keeps
  // walk.pos from passing the end of the file.
  if (walk.pos + RecordEntrySize(e) > dataSize) {
    *error = "record " + N(n) + " runs past the end of the data file";
    return false;
  }
  uint32_t prev = GetSizeCode(h + kPktPreviousSize);
  // A packet may leave its previous size open with kPSSizeNone. Otherwise it must give the size of
  // the record directly before it in the file, whichever stream that belongs to.
  if (prev != kPSSizeNone && prev != walk.previousSize) {
    *error = "record " + N(n) + ": previous size " + N(prev) +
             ", but record " + N(n - 1) + " is " + N(walk.previousSize) +
             " bytes";
    return false;
  }
  return true;
}

// The entry agrees with its stream: stream number and mode of the stream
// table, the key distance counted since the stream's last key frame, and
// the links to the stream's record before it.
bool CheckEntryInStream(uint32_t n, const PSRecordEntry& e,
                        const PSStreamEntry& t,
                        const std::vector<PSRecordEntry>& entries,
                        StreamWalk* w, std::string* error) {
  std::string at = "index entry " + N(n) + ": ";
  // Only the low four bits of the table's stream number and the low two of its mode are compared.
  if (StreamNumberOf(e.streamByte) != (t.streamNumber & 0x0F) ||
      StreamModeOf(e.streamByte) != (t.mode & 0x03)) {
    *error = at + "stream number or mode differs from stream " +
             N(e.streamIndex) + "'s in the stream table";
    return false;
  }
  // A key frame resets the distance and any other frame adds one: key, other, other, key gives 0,
  // 1, 2, 0. A stream that begins without a key frame starts at 1. The 16-bit counter wraps, so
  // 65535 is followed by 0.
  w->keyCounter = IsKeyFrameType(FrameTypeOf(e.typeByte))
                      ? 0
                      : static_cast<uint16_t>(w->keyCounter + 1);
  if (e.keyDistance != w->keyCounter) {
    *error = at + "key distance " + N(e.keyDistance) + ", expected " +
             N(w->keyCounter);
    return false;
  }
  // w->last is still the stream's previous record here, because AddToWalk moves it on only after
  // this check.
  if (e.previous != w->last) {
    *error = at + "previous link " + Link(e.previous) + ", expected " +
             Link(w->last);
    return false;
  }
  // The forward link of the earlier entry can be judged only now that its successor is known. The
  // last record of each stream has no successor and is left to CheckStreamEnds.
  if (w->last != kPSNone && entries[w->last].next != n) {
    *error = "index entry " + N(w->last) + ": next link " +
             Link(entries[w->last].next) + ", expected " + N(n);
    return false;
  }
  return true;
}

// Counts record n into its stream and the segments, and moves past it.
void AddToWalk(uint32_t n, const PSRecordEntry& e, RecordWalk* walk) {
  StreamWalk& w = walk->streams[e.streamIndex];
  // Must come before the count is raised, since a count of 0 is what marks the stream's first
  // record.
  if (w.count == 0) w.first = n;
  ++w.count;
  w.last = n;
  const uint8_t flags = e.typeByte & kPSFlagsMask;
  w.flags = static_cast<uint8_t>(w.flags | flags);
  // Records reach the builder in file order, with the streams interleaved as they are in the data
  // file.
  walk->segments.Add(e.streamIndex, flags, e.date, e.timeOfDay);
  const uint32_t size = RecordEntrySize(e);
  walk->previousSize = size;
  walk->pos += size;
}

// Checks record n of the data file against its index entry.
bool CheckRecord(uint32_t n, const IndexTables& t, const uint8_t* mapIds,
                 CInputFile& data, RecordWalk* walk, std::string* error) {
  const PSRecordEntry& e = t.entries[n];
  uint8_t h[kPSPacketHeaderSize];
  // Each step leans on those before it: the position is confirmed before the header is read there,
  // the header is matched with the entry before the entry's stream index selects a map id, a table
  // entry and a walk state. The chain stops at the first failure, whose message is the one
  // reported.
  if (!CheckEntryPosition(n, e, walk->pos, error) ||
      !ReadRecordHeader(data, n, walk->pos, h, error) ||
      !EntryMatchesPacket(n, e, h, walk->pos, error) ||
      !CheckPacketInFile(n, e, h, mapIds, data.size(), *walk, error) ||
      !CheckEntryInStream(n, e, t.streams[e.streamIndex], t.entries,
                          &walk->streams[e.streamIndex], error)) {
    return false;
  }
  // Reached only by a record that passed, so the totals in `walk` cover checked records alone.
  AddToWalk(n, e, walk);
  return true;
}

// Every stream's last record links to no next one; *used counts the
// streams that have records.
bool CheckStreamEnds(const RecordWalk& walk,
                     const std::vector<PSRecordEntry>& entries, int* used,
                     std::string* error) {
  *used = 0;
  for (int s = 0; s < kPSStreamCount; ++s) {
    if (walk.streams[s].count == 0) continue;
    ++*used;
    uint32_t last = walk.streams[s].last;
    // The links between records were checked during the walk; this closes each chain at its end.
    if (entries[last].next != kPSNone) {
      *error = "index entry " + N(last) + ": next link " +
               Link(entries[last].next) + " after the stream's last record";
      return false;
    }
  }
  return true;
}

// The walk cannot have passed the end of the file, as CheckPacketInFile refuses such a record, so
// the difference below is not negative. A recording without records must end right after its
// header area.
bool CheckNothingAfterLastRecord(const RecordWalk& walk, int64_t dataSize,
                                 std::string* error) {
  if (walk.pos == dataSize) return true;
  *error = "data file has " + N(static_cast<uint64_t>(dataSize - walk.pos)) +
           " bytes after the last record";
  return false;
}

// The index header's first and last times are those of the first and last
// records.
bool CheckHeaderTimes(const PSIndexHeader& hdr,
                      const std::vector<PSRecordEntry>& entries,
                      std::string* error) {
  // Without records there is nothing to compare the header's times with, and front() and back()
  // must not be called on an empty vector.
  if (entries.empty()) return true;
  const PSRecordEntry& first = entries.front();
  const PSRecordEntry& last = entries.back();
  if (hdr.firstDate == first.date && hdr.firstTime == first.timeOfDay &&
      hdr.lastDate == last.date && hdr.lastTime == last.timeOfDay) {
    return true;
  }
  *error = "index header's first or last time differs from the records'";
  return false;
}

}  // namespace

// Runs all checks in turn and stops at the first disagreement, described in *error. The index file
// is expected beside the data file, under the same path with "i" added. `summary` may be null and
// is filled only when everything agrees.
bool VerifyRecording(const std::string& path, CheckSummary* summary,
                     std::string* error) {
  CInputFile data;
  CInputFile index;
  if (!data.Open(path, error) || !index.Open(path + "i", error)) return false;
  // Done before the library opens the recording, so a bad header area is reported in this tool's
  // own, more exact words.
  if (!CheckHeaderArea(data, error)) return false;
  CPSFile reader;
  // Cleared so that a value left by an earlier call is not taken for the cause of this failure.
  errno = 0;
  int rc = reader.OpenForReading(path);
  if (rc != kPSOk) {
    *error = "the recording reader refuses it: " + ResultText(rc);
    return false;
  }
  IndexTables tables;
  if (!ReadIndex(index, reader, &tables, error)) return false;
  uint8_t mapIds[kPSStreamCount];
  ReadMapStreamIds(reader, mapIds);

  RecordWalk walk;
  const uint32_t count = tables.header.recordCount;
  for (uint32_t n = 0; n < count; ++n) {
    if (!CheckRecord(n, tables, mapIds, data, &walk, error)) return false;
  }
  int used = 0;
  if (!CheckStreamEnds(walk, tables.entries, &used, error) ||
      !CheckNothingAfterLastRecord(walk, data.size(), error) ||
      !CompareStreamTable(tables.streams, walk.streams, tables.entries,
                          error) ||
      !CheckHeaderTimes(tables.header, tables.entries, error)) {
    return false;
  }
  // Closing comes first because the comparison looks only at the builder's finished segments, and
  // those still open after the last record belong in the table too.
  walk.segments.CloseAll();
  if (!CompareSegments(tables.segments, walk.segments.finished, error)) {
    return false;
  }
  if (summary != nullptr) {
    summary->records = count;
    summary->streams = used;
    summary->segments = tables.header.segmentCount;
    summary->dataBytes = data.size();
    summary->indexBytes = index.size();
  }
  return true;
}

const char* CheckHelp() {
  return
      "usage: quorvane-rec check RECORDING\n"
      "\n"
      "Verifies that the index file RECORDINGi and the data file RECORDING\n"
      "agree: the header area, the index header and the index size, every\n"
      "record's packet header against its index entry (position, size,\n"
      "stream, frame type, flags, date, time, previous size, key distance),\n"
      "the previous/next links of every stream, the stream table's counts,\n"
      "first and last records and times, and the segment table.  Prints\n"
      "\"ok\" and a summary and exits 0, or prints \"damaged\" and the first\n"
      "disagreement and exits 1.\n"
      "\n"
      "options:\n"
      "  --help   this text\n";
}

int RunCheck(int argc, char** argv) {
  ParsedArgs args;
  int early = ParseCommand(argc, argv,
                           {"check", {}, CheckHelp, 1, "one RECORDING"}, &args);
  // Zero or more is an exit code to return at once; a negative value means the arguments were
  // accepted and the command goes on.
  if (early >= 0) return early;
  std::string error;
  const std::string& path = args.positional[0];
  CheckSummary sum;
  if (!VerifyRecording(path, &sum, &error)) {
    // The 12 characters compared are "cannot open " with its final space. Such a message already
    // names the path and says nothing about the contents; every other failure gets the path and
    // "damaged" put before it.
    return Fail(error.compare(0, 12, "cannot open ") == 0
                    ? error
                    : path + ": damaged: " + error);
  }
  std::printf("ok: %s: %u records in %d streams, %u segments; data %lld "
              "bytes, index %lld bytes\n",
              path.c_str(), sum.records, sum.streams, sum.segments,
              static_cast<long long>(sum.dataBytes),
              static_cast<long long>(sum.indexBytes));
  return kExitOk;
}

}  // namespace norv
