// quorvane-rec check: reads a recording's index file with its own small
// parser (CPSFile hides the raw entries) and walks the data file packet by
// packet, comparing the two.  All field decoding comes from the recording
// library's format functions.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rec_options.h"
#include "rec_tool.h"
#include "recording/ps_file.h"
#include "recording/ps_format.h"

namespace norv {

namespace {

// A whole file opened for reading at explicit offsets.
class CInputFile {
 public:
  CInputFile() : file_(nullptr), size_(-1) {}
  ~CInputFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  CInputFile(const CInputFile&) = delete;
  CInputFile& operator=(const CInputFile&) = delete;

  bool Open(const std::string& path, std::string* error) {
    std::string problem = InputProblem(path);
    if (!problem.empty()) {
      *error = "cannot open " + path + ": " + problem;
      return false;
    }
    file_ = std::fopen(path.c_str(), "rb");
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
    return fseeko(file_, offset, SEEK_SET) == 0 &&
           std::fread(buf, 1, n, file_) == n;
  }

 private:
  std::FILE* file_;
  int64_t size_;
};

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%X", v);
  return text;
}

std::string N(uint64_t v) { return std::to_string(v); }

std::string Link(uint32_t v) { return v == kPSNone ? "none" : N(v); }

// Per-stream state while walking the records.
struct StreamWalk {
  uint32_t count = 0;
  uint32_t first = kPSNone;
  uint32_t last = kPSNone;
  uint8_t flags = 0;
  uint16_t keyCounter = 0;
};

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
  if (map[0] != 0 || map[1] != 0 || map[2] != 1 || map[3] != 0xBC ||
      (map[4] << 8 | map[5]) != static_cast<int>(kPSMapBodyMax)) {
    *error = "data file has no program stream map of " + N(kPSMapSize) +
             " bytes after its pack header";
    return false;
  }
  return true;
}

bool EntryMatchesPacket(uint32_t n, const PSRecordEntry& e, const uint8_t* h,
                        int64_t pos, std::string* error) {
  std::string at = "record " + N(n) + " (data byte " + N(pos) + "): ";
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
  f.date = static_cast<uint16_t>(h[kPktDate] | h[kPktDate + 1] << 8);
  uint8_t rebuilt[kPSPacketHeaderSize];
  BuildPacketHeader(f, rebuilt);
  for (size_t i = 0; i < kPSPacketHeaderSize; ++i) {
    if (rebuilt[i] != h[i]) {
      *error = at + "malformed packet header: byte " + N(i) + " is " +
               Hex(h[i]) + ", expected " + Hex(rebuilt[i]);
      return false;
    }
  }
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
      {"time of day", e.timeOfDay, f.dts / 90},
  };
  for (const Field& x : fields) {
    if (x.index != x.packet) {
      *error = at + "index says " + x.name + " " + N(x.index) +
               ", packet header says " + N(x.packet);
      return false;
    }
  }
  uint32_t used = static_cast<uint32_t>(kPSPacketHeaderSize + 4 * f.extraGroups +
                                        f.stuffing);
  if (f.size == 0 || f.size % 32 != 0 || f.size > kPSMaxRecordSize ||
      used > f.size) {
    *error = at + "impossible record size " + N(f.size);
    return false;
  }
  return true;
}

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

}  // namespace

bool VerifyRecording(const std::string& path, CheckSummary* summary,
                     std::string* error) {
  CInputFile data;
  CInputFile index;
  if (!data.Open(path, error) || !index.Open(path + "i", error)) return false;
  if (!CheckHeaderArea(data, error)) return false;
  CPSFile reader;
  errno = 0;
  int rc = reader.OpenForReading(path);
  if (rc != kPSOk) {
    *error = "the recording reader refuses it: " + ResultText(rc);
    return false;
  }

  // Index header and the file size it implies.
  uint8_t raw[kPSIndexTableStart];
  if (!index.ReadAt(0, raw, sizeof(raw))) {
    *error = "index file is shorter than its header and stream table";
    return false;
  }
  PSIndexHeader hdr;
  DecodeIndexHeader(raw, &hdr);
  if (hdr.version == 0 || hdr.headerSize != kPSIndexHeaderSize ||
      hdr.streamEntrySize != kPSStreamEntrySize ||
      hdr.recordEntrySize != kPSRecordEntrySize ||
      hdr.streamEntryCount != kPSStreamCount ||
      hdr.segmentEntrySize != kPSSegmentEntrySize) {
    *error = "index header has unexpected version or sizes";
    return false;
  }
  const uint32_t count = hdr.recordCount;
  uint8_t buf[kPSRecordEntrySize];
  if (count == 0 && index.ReadAt(kPSIndexTableStart, buf, sizeof(buf))) {
    PSRecordEntry e;
    DecodeRecordEntry(buf, &e);
    if (IsValidRecordEntry(e)) {
      *error = "index header counts no records but entry 0 is in use: the "
               "writer never closed the recording";
      return false;
    }
  }
  uint64_t expected = kPSIndexTableStart + uint64_t{kPSRecordEntrySize} * count +
                      uint64_t{kPSSegmentEntrySize} * hdr.segmentCount;
  if (static_cast<uint64_t>(index.size()) != expected) {
    *error = "index file is " + N(static_cast<uint64_t>(index.size())) +
             " bytes; its header announces " + N(count) + " records and " +
             N(hdr.segmentCount) + " segments, " + N(expected) + " bytes";
    return false;
  }
  if (reader.RecordCount(kPSSelectOverall) != count) {
    *error = "the reader sees " + N(reader.RecordCount(kPSSelectOverall)) +
             " records, the index header " + N(count);
    return false;
  }
  PSStreamEntry table[kPSStreamCount];
  for (int s = 0; s < kPSStreamCount; ++s) {
    DecodeStreamEntry(raw + kPSIndexHeaderSize + kPSStreamEntrySize * s,
                      &table[s]);
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(expected - kPSIndexTableStart));
  if (!bytes.empty() &&
      !index.ReadAt(kPSIndexTableStart, bytes.data(), bytes.size())) {
    *error = "cannot read the index entries";
    return false;
  }
  std::vector<PSRecordEntry> entries(count);
  for (uint32_t n = 0; n < count; ++n) {
    DecodeRecordEntry(bytes.data() + kPSRecordEntrySize * n, &entries[n]);
  }
  std::vector<PSSegmentEntry> stored(hdr.segmentCount);
  for (uint32_t j = 0; j < hdr.segmentCount; ++j) {
    DecodeSegmentEntry(bytes.data() + kPSRecordEntrySize * count +
                           kPSSegmentEntrySize * j,
                       &stored[j]);
  }

  // Stream ids of the map, as the reader parses them.
  uint8_t mapIds[kPSStreamCount];
  for (int s = 0; s < kPSStreamCount; ++s) {
    PSStreamHeader h;
    std::memset(&h, 0, sizeof(h));
    reader.ReadStreamHeader(static_cast<uint32_t>(s), h);
    mapIds[s] = h.mpegStreamId;
  }

  // Walk the data file and the entries side by side.
  StreamWalk walk[kPSStreamCount];
  CSegmentBuilder segments;
  int64_t pos = static_cast<int64_t>(kPSHeaderAreaSize);
  uint32_t previousSize = kPSSizeNone;
  for (uint32_t n = 0; n < count; ++n) {
    const PSRecordEntry& e = entries[n];
    std::string at = "index entry " + N(n) + ": ";
    if (!IsValidRecordEntry(e)) {
      *error = at + "not a valid entry";
      return false;
    }
    uint64_t position = uint64_t{e.position} * 32 + kPSHeaderAreaSize;
    if (position != static_cast<uint64_t>(pos)) {
      *error = at + "position points to data byte " + N(position) +
               ", but record " + N(n) + " begins at byte " +
               N(static_cast<uint64_t>(pos));
      return false;
    }
    uint8_t h[kPSPacketHeaderSize];
    if (!data.ReadAt(pos, h, sizeof(h))) {
      *error = "data file ends inside record " + N(n) + " (byte " +
               N(static_cast<uint64_t>(pos)) + ")";
      return false;
    }
    if (h[0] != 0 || h[1] != 0 || h[2] != 1) {
      *error = "record " + N(n) + " (data byte " +
               N(static_cast<uint64_t>(pos)) + "): no packet start code";
      return false;
    }
    if (!EntryMatchesPacket(n, e, h, pos, error)) return false;
    uint32_t size = RecordEntrySize(e);
    int s = e.streamIndex;
    if (h[kPktStreamId] != mapIds[s]) {
      *error = "record " + N(n) + ": stream_id " + Hex(h[kPktStreamId]) +
               ", but the map gives stream " + N(static_cast<uint64_t>(s)) +
               " the id " + Hex(mapIds[s]);
      return false;
    }
    if (pos + size > data.size()) {
      *error = "record " + N(n) + " runs past the end of the data file";
      return false;
    }
    uint32_t prev = GetSizeCode(h + kPktPreviousSize);
    if (prev != kPSSizeNone && prev != previousSize) {
      *error = "record " + N(n) + ": previous size " + N(prev) +
               ", but record " + N(n - 1) + " is " + N(previousSize) +
               " bytes";
      return false;
    }
    StreamWalk& w = walk[s];
    const PSStreamEntry& t = table[s];
    if ((e.streamByte & 0x0F) != (t.streamNumber & 0x0F) ||
        ((e.streamByte >> 4) & 0x03) != (t.mode & 0x03)) {
      *error = at + "stream number or mode differs from stream " +
               N(static_cast<uint64_t>(s)) + "'s in the stream table";
      return false;
    }
    w.keyCounter = (e.typeByte & 0x03) <= 1 ? 0
                                            : static_cast<uint16_t>(
                                                  w.keyCounter + 1);
    if (e.keyDistance != w.keyCounter) {
      *error = at + "key distance " + N(e.keyDistance) + ", expected " +
               N(w.keyCounter);
      return false;
    }
    if (e.previous != w.last) {
      *error = at + "previous link " + Link(e.previous) + ", expected " +
               Link(w.last);
      return false;
    }
    if (w.last != kPSNone && entries[w.last].next != n) {
      *error = "index entry " + N(w.last) + ": next link " +
               Link(entries[w.last].next) + ", expected " + N(n);
      return false;
    }
    if (w.count == 0) w.first = n;
    ++w.count;
    w.last = n;
    w.flags = static_cast<uint8_t>(w.flags | (e.typeByte & 0xE0));
    segments.Add(s, e.typeByte & 0xE0, e.date, e.timeOfDay);
    previousSize = size;
    pos += size;
  }
  int used = 0;
  for (int s = 0; s < kPSStreamCount; ++s) {
    if (walk[s].count == 0) continue;
    ++used;
    uint32_t last = walk[s].last;
    if (entries[last].next != kPSNone) {
      *error = "index entry " + N(last) + ": next link " +
               Link(entries[last].next) + " after the stream's last record";
      return false;
    }
  }
  if (pos != data.size()) {
    *error = "data file has " + N(static_cast<uint64_t>(data.size() - pos)) +
             " bytes after the last record";
    return false;
  }
  if (!CompareStreamTable(table, walk, entries, error)) return false;
  if (count > 0 &&
      (hdr.firstDate != entries[0].date ||
       hdr.firstTime != entries[0].timeOfDay ||
       hdr.lastDate != entries[count - 1].date ||
       hdr.lastTime != entries[count - 1].timeOfDay)) {
    *error = "index header's first or last time differs from the records'";
    return false;
  }
  segments.CloseAll();
  if (!CompareSegments(stored, segments.finished, error)) return false;
  if (summary != nullptr) {
    summary->records = count;
    summary->streams = used;
    summary->segments = hdr.segmentCount;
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
  if (early >= 0) return early;
  std::string error;
  const std::string& path = args.positional[0];
  CheckSummary sum;
  if (!VerifyRecording(path, &sum, &error)) {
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
