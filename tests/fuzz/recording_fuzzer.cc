// A recording, given as its data file and its index file in one input (see
// fuzz_support.h), through the recording reader: opened with its index
// file, without it (read from the data file alone) and with the index
// inside the data file, and each time every query asked: file information,
// total size, all stream headers, every count, every record by overall
// number and by position within its stream (descriptor only, and with its
// bytes in a buffer of exactly the record's size), the merged reads over
// several stream lists, the time ranges and every segment.
//
// Each walk ends at its first failure, since every later step of it needs
// the entries that just failed; kMostSteps bounds each one besides (but not
// the reader's own walk to a far position, which a single call may ask).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "recording/ps_file.h"
#include "recording/ps_format.h"

namespace norv {
namespace {

constexpr uint32_t kMostSteps = 1u << 16;
const char kScratch[] = "quorvane-fuzz-recording";

PSRecordDescriptor Select(uint16_t stream, uint32_t index) {
  PSRecordDescriptor d;
  std::memset(&d, 0, sizeof(d));
  d.stream = stream;
  d.index = index;
  return d;
}

// Reads a name field as callers do: at most 32 bytes, up to a zero.
void ReadName(const char* name) {
  if (name == nullptr) return;
  volatile char sink = 0;
  for (size_t i = 0; i < 32 && name[i] != '\0'; ++i) sink = name[i];
  (void)sink;
}

// Reads the record chosen by `stream`/`index` as the player does: the
// descriptor first, then its bytes into a buffer of exactly that size,
// with room for `extraRoom` extra bytes.  Returns the first read's code.
int ReadWithBytes(CPSFile& file, uint16_t stream, uint32_t index,
                  uint32_t extraRoom, int64_t dataSize) {
  PSRecordDescriptor d = Select(stream, index);
  const int rc = file.ReadRecord(d);
  if (rc != norv::kPSOk) return rc;
  CPSFile::RecordTime(d.year, d.month, d.day, d.hour, d.minute, d.second);
  const uint32_t size = d.size;
  FUZZ_CHECK(size <= norv::kPSMaxRecordSize);

  // Too small a buffer is refused before anything is written to it.
  uint8_t tooSmall[1];
  PSRecordDescriptor small = Select(stream, index);
  small.buffer = tooSmall;
  small.size = size - 1;
  if (size > 1) FUZZ_CHECK(file.ReadRecord(small) == norv::kPSErrInvalid);

  // A record larger than the data file cannot be read in full.
  if (size == 0 || size > dataSize) return rc;
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
  std::unique_ptr<uint8_t[]> extra(new uint8_t[extraRoom + 1]);
  PSRecordDescriptor full = Select(stream, index);
  full.buffer = bytes.get();
  full.size = size;
  full.extra = extra.get();
  full.extraSize = extraRoom;
  if (file.ReadRecord(full) == norv::kPSOk) {
    FUZZ_CHECK(full.size <= size);
    FUZZ_CHECK(full.extraSize <= extraRoom && full.extraSize % 3 == 0);
  }
  return rc;
}

void WalkOverall(CPSFile& file, int64_t dataSize) {
  const uint32_t total = file.RecordCount(norv::kPSSelectOverall);
  for (uint32_t n = 0; n < total && n < kMostSteps; ++n) {
    const int rc = ReadWithBytes(file, norv::kPSSelectOverall, n, n % 91,
                                 dataSize);
    // An invalid entry spoils only itself; a short index ends the walk.
    if (rc != norv::kPSOk && rc != norv::kPSErrInvalid) break;
  }
}

void WalkStreams(CPSFile& file, int64_t dataSize) {
  for (uint32_t s = 0; s <= norv::kPSStreamCount; ++s) {
    const uint16_t stream = static_cast<uint16_t>(s);
    const uint32_t count = file.RecordCount(s);
    uint32_t pos = 0;
    while (pos < count && pos < kMostSteps &&
           ReadWithBytes(file, stream, pos, 87, dataSize) == norv::kPSOk) {
      ++pos;
    }
    // The last record straight away, as a caller asking for a stream's
    // time span does; then steps back along the links, and to the start.
    if (count > 0) {
      PSRecordDescriptor last = Select(stream, count - 1);
      file.ReadRecord(last);
    }
    if (pos >= 2) {
      PSRecordDescriptor back = Select(stream, pos - 2);
      file.ReadRecord(back);
    }
    PSRecordDescriptor first = Select(stream, 0);
    file.ReadRecord(first);

    PSRecordDescriptor a = Select(stream, 0);
    PSRecordDescriptor b = Select(stream, 0);
    file.StreamTimeRange(s, a, b);
  }
  PSRecordDescriptor a = Select(norv::kPSSelectOverall, 0);
  PSRecordDescriptor b = Select(norv::kPSSelectOverall, 0);
  file.StreamTimeRange(norv::kPSSelectOverall, a, b);
}

void WalkMerged(CPSFile& file) {
  static const uint16_t kAll[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10,
                                  11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                  22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
  static const uint16_t kMixed[] = {16, 0, 0, 40, 0xFFFF, 1, 17};
  struct List {
    const uint16_t* streams;
    uint32_t n;
  };
  const List lists[] = {
      {kAll, 31},      // all but the last audio stream
      {kAll, 16},      // video
      {kAll + 16, 15}, // audio but the last
      {kMixed, 7},     // repeats and indices out of range
      {kAll, 32},      // too many: refused
  };
  for (const List& list : lists) {
    const uint32_t total = file.RecordCount(list.streams, list.n);
    uint32_t i = 0;
    for (; i < total && i < kMostSteps; ++i) {
      PSRecordDescriptor d = Select(0, i);
      if (file.ReadMergedRecord(d, list.streams, list.n) != norv::kPSOk) break;
    }
    PSRecordDescriptor d = Select(0, i / 2);
    file.ReadMergedRecord(d, list.streams, list.n);
  }
}

void WalkSegments(CPSFile& file) {
  for (uint32_t j = 0; j < kMostSteps; ++j) {
    norv::PSSegmentInfo segment;
    std::memset(&segment, 0, sizeof(segment));
    if (file.ReadSegment(j, segment) != norv::kPSOk) break;
  }
}

void AskEverything(CPSFile& file, int64_t dataSize) {
  norv::PSFileInfo info;
  std::memset(&info, 0, sizeof(info));
  if (file.ReadFileInfo(info) == norv::kPSOk) ReadName(info.name);
  file.TotalSize();
  for (uint32_t i = 0; i <= norv::kPSStreamCount; ++i) {
    norv::PSStreamHeader h;
    std::memset(&h, 0, sizeof(h));
    if (file.ReadStreamHeader(i, h) == norv::kPSOk) ReadName(h.name);
  }
  WalkOverall(file, dataSize);
  WalkStreams(file, dataSize);
  WalkMerged(file);
  WalkSegments(file);
}

void OpenAndAsk(const std::string& path, int64_t indexOffset,
                int64_t dataSize) {
  CPSFile file;
  if (file.OpenAt(path, 0, indexOffset) == norv::kPSOk) {
    AskEverything(file, dataSize);
  }
  file.CloseFile();
  file.CloseFile();
}

void RunOneInput(const uint8_t* bytes, size_t size) {
  const test::RecordingInput input = test::SplitRecordingInput(bytes, size);
  const int64_t dataSize = static_cast<int64_t>(input.dataSize);
  static const std::string recording =
      test::ScratchDirectory(kScratch) + "/r.ps";
  static const std::string selfIndexed =
      test::ScratchDirectory(kScratch) + "/s.ps";

  test::WriteRecording(recording, input, true);
  OpenAndAsk(recording, 0, dataSize);
  test::WriteRecording(recording, input, false);
  OpenAndAsk(recording, 0, dataSize);

  // The same bytes as one file whose index begins where the data ends.
  if (input.dataSize > 0 && input.indexSize > 0) {
    const size_t both = input.dataSize + input.indexSize;
    test::WriteWholeFile(selfIndexed, input.data, both);
    OpenAndAsk(selfIndexed, dataSize, static_cast<int64_t>(both));
  }
}

}  // namespace
}  // namespace norv

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  norv::RunOneInput(bytes, size);
  return 0;
}
