// Helpers shared by the recording tests: a temporary directory per test,
// stream header tables, record descriptors and file access.
#ifndef QUORVANE_TESTS_RECORDING_RECORDING_FIXTURE_H_
#define QUORVANE_TESTS_RECORDING_RECORDING_FIXTURE_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "recording/ps_file.h"

namespace norv {
namespace testing_support {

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

// Each test gets its own directory under the test temporary directory.
class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "norv_rec_XXXXXX";
    ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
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

  std::string dir_;
  CPSFile writer_;
};

}  // namespace testing_support
}  // namespace norv

#endif  // QUORVANE_TESTS_RECORDING_RECORDING_FIXTURE_H_
