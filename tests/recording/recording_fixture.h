// Helpers shared by the recording tests: a temporary directory per test,
// stream header tables, record descriptors and file access.
#ifndef QUORVANE_TESTS_RECORDING_RECORDING_FIXTURE_H_
#define QUORVANE_TESTS_RECORDING_RECORDING_FIXTURE_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "recording/ps_file.h"
#include "support/temp_dir.h"

namespace norv {
namespace test {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()),
            static_cast<std::streamsize>(b.size()));
}

inline Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

struct StreamTable {
  PSStreamHeader h[kPSStreamCount];
  StreamTable() { std::memset(h, 0, sizeof h); }
  StreamTable& Video(int index, uint8_t number, uint8_t w16, uint8_t h16,
                     const char* name = "video") {
    PSStreamHeader& s = h[index];
    s.streamType = 0x80 + 0x1B;
    s.mpegStreamId = static_cast<uint8_t>(0xE0 + index);
    s.widthUnits = w16;
    s.heightUnits = h16;
    s.streamNumber = number;
    s.name = name;
    return *this;
  }
  StreamTable& Audio(int index, uint8_t number, uint16_t rate,
                     const char* name = "audio") {
    PSStreamHeader& s = h[index];
    s.streamType = 0x90 + 0x0F;
    s.mpegStreamId = static_cast<uint8_t>(0xC0 + (index - 16));
    s.sampleRate = rate;
    s.bufSizeSamples = 1024;
    s.streamNumber = number;
    s.name = name;
    return *this;
  }
};

inline PSFileInfo Info(const char* name = "test recording") {
  PSFileInfo info;
  std::memset(&info, 0, sizeof info);
  info.name = name;
  return info;
}

// A build-mode descriptor for `payload` at the given moment.
inline PSRecordDescriptor Frame(uint16_t stream, const Bytes& payload,
                                int year, int month, int day, int hour,
                                int minute, int second, int ms,
                                int frameType = 0, uint8_t flags = 0) {
  PSRecordDescriptor d;
  std::memset(&d, 0, sizeof d);
  d.stream = stream;
  d.payload = payload.data();
  d.payloadSize = static_cast<uint32_t>(payload.size());
  d.year = static_cast<uint16_t>(year);
  d.month = static_cast<uint16_t>(month);
  d.day = static_cast<uint16_t>(day);
  d.hour = hour;
  d.minute = minute;
  d.second = second;
  d.millisecond = ms;
  d.frameType = static_cast<uint16_t>(frameType);
  d.flags = flags;
  return d;
}

inline PSRecordDescriptor Select(uint16_t stream, uint32_t index,
                                 uint8_t* buffer = nullptr,
                                 uint32_t capacity = 0) {
  PSRecordDescriptor d;
  std::memset(&d, 0, sizeof d);
  d.stream = stream;
  d.index = index;
  d.buffer = buffer;
  d.size = capacity;
  return d;
}

// Everything a reader reports about the records of `a` matches `b`:
// counts, stream headers, every record overall and within its stream, time
// ranges.
inline void ExpectSameRecords(CPSFile& a, CPSFile& b) {
  ASSERT_EQ(a.RecordCount(kPSSelectOverall), b.RecordCount(kPSSelectOverall));
  for (uint32_t s = 0; s < kPSStreamCount; ++s) {
    ASSERT_EQ(a.RecordCount(s), b.RecordCount(s)) << s;
    PSStreamHeader x, y;
    std::memset(&x, 0, sizeof x);
    std::memset(&y, 0, sizeof y);
    ASSERT_EQ(a.ReadStreamHeader(s, x), 0);
    ASSERT_EQ(b.ReadStreamHeader(s, y), 0);
    if (a.RecordCount(s) == 0) continue;
    EXPECT_EQ(x.streamNumber, y.streamNumber) << s;
    EXPECT_EQ(x.streamFlags, y.streamFlags) << s;
    EXPECT_EQ(x.mode, y.mode) << s;
    for (uint32_t pos = 0; pos < a.RecordCount(s); ++pos) {
      PSRecordDescriptor p = Select(static_cast<uint16_t>(s), pos);
      PSRecordDescriptor q = Select(static_cast<uint16_t>(s), pos);
      ASSERT_EQ(a.ReadRecord(p), 0);
      ASSERT_EQ(b.ReadRecord(q), 0);
      EXPECT_EQ(0, std::memcmp(&p, &q, sizeof p)) << s << "/" << pos;
    }
    PSRecordDescriptor f1, l1, f2, l2;
    std::memset(&f1, 0, sizeof f1);
    std::memset(&l1, 0, sizeof l1);
    std::memset(&f2, 0, sizeof f2);
    std::memset(&l2, 0, sizeof l2);
    ASSERT_EQ(a.StreamTimeRange(s, f1, l1), 0);
    ASSERT_EQ(b.StreamTimeRange(s, f2, l2), 0);
    EXPECT_EQ(f1.timeOfDay, f2.timeOfDay);
    EXPECT_EQ(l1.timeOfDay, l2.timeOfDay);
    EXPECT_EQ(l1.day, l2.day);
  }
  // Made once: tests that compare many recordings would spend their time
  // clearing fresh buffers of the largest record size.
  static Bytes x(kPSMaxRecordSize), y(kPSMaxRecordSize);
  for (uint32_t n = 0; n < a.RecordCount(kPSSelectOverall); ++n) {
    PSRecordDescriptor p = Select(kPSSelectOverall, n, x.data(), kPSMaxRecordSize);
    PSRecordDescriptor q = Select(kPSSelectOverall, n, y.data(), kPSMaxRecordSize);
    ASSERT_EQ(a.ReadRecord(p), 0);
    ASSERT_EQ(b.ReadRecord(q), 0);
    EXPECT_EQ(0, std::memcmp(&p.stream, &q.stream,
                             offsetof(PSRecordDescriptor, buffer)));
    EXPECT_EQ(p.streamNumber, q.streamNumber);
    EXPECT_EQ(p.flags, q.flags);
    EXPECT_EQ(p.mode, q.mode);
    EXPECT_EQ(p.date, q.date);
    EXPECT_TRUE(std::equal(x.begin(), x.begin() + p.size, y.begin())) << n;
  }
}

// The segments of `a` match those of `b`.  With `aMayLackSegments`, a
// segment of `a` may also fail to read (a segment table whose writing
// failed), but one that reads must match.
inline void ExpectSameSegments(CPSFile& a, CPSFile& b,
                               bool aMayLackSegments = false) {
  for (uint32_t j = 0;; ++j) {
    PSSegmentInfo u, v;
    const int ru = a.ReadSegment(j, u), rv = b.ReadSegment(j, v);
    if (aMayLackSegments && ru != 0) {
      if (rv != 0) break;
      continue;
    }
    ASSERT_EQ(ru, rv) << j;
    if (ru != 0) break;
    EXPECT_EQ(u.stream, v.stream);
    EXPECT_EQ(u.flags, v.flags);
    EXPECT_EQ(0, std::memcmp(&u.first, &v.first, sizeof u.first));
    EXPECT_EQ(0, std::memcmp(&u.last, &v.last, sizeof u.last));
  }
}

// Everything a reader reports about `a` matches `b`.
inline void ExpectSameRecording(CPSFile& a, CPSFile& b) {
  ExpectSameRecords(a, b);
  ExpectSameSegments(a, b);
}

// Each test gets its own directory under the test temporary directory.
class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Writes a recording of video stream 0 (number 0) and audio stream 16
  // (number 1) with `n` records alternating video, video, audio.
  std::string WriteSample(const std::string& name, int n, bool close = true) {
    std::string path = Path(name);
    StreamTable t;
    t.Video(0, 0, 11, 9).Audio(16, 1, 8000);
    EXPECT_EQ(writer_.Create(path, Info(), kPSStreamCount, t.h, 0), 0);
    for (int i = 0; i < n; ++i) {
      Bytes p = Pattern(50 + static_cast<size_t>(i) * 13, static_cast<uint8_t>(i));
      uint16_t s = i % 3 == 2 ? 16 : 0;
      PSRecordDescriptor d =
          Frame(s, p, 2019, 3, 1, 13, 45, 30, 40 * i, i % 3 == 0 ? 0 : 2);
      EXPECT_EQ(writer_.AppendRecord(d), 0);
    }
    if (close) writer_.CloseFile();
    return path;
  }

  const TempDir temp_{"norv_rec_"};
  const std::string dir_ = temp_.path;
  CPSFile writer_;  // closed before the directory is removed
};

}  // namespace test
}  // namespace norv

#endif  // QUORVANE_TESTS_RECORDING_RECORDING_FIXTURE_H_
