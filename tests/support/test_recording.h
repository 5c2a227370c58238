// Small recordings for tests and benchmarks, written with the project's own
// writer: streams and records described field by field, payloads that
// follow from one tag byte.
#ifndef QUORVANE_TESTS_SUPPORT_TEST_RECORDING_H_
#define QUORVANE_TESTS_SUPPORT_TEST_RECORDING_H_

#include <cstdint>
#include <string>
#include <vector>

namespace norv {
namespace test {

struct TestStream {
  int index;               // 0..15 video, 16..31 audio
  uint8_t streamType;      // 0x80 + standard, 0x90 + standard
  uint8_t streamNumber;
  uint8_t widthUnits;
  uint8_t heightUnits;
  uint16_t bufSizeSamples;
  uint16_t sampleRate;
  const char* name;        // or null
};

struct TestRecord {
  int stream;
  int hour;
  int minute;
  int second;
  int millisecond;
  uint8_t tag;             // first payload byte; the rest follows from it
  uint32_t payloadSize;
  uint8_t flags;           // bit 7: motion
  uint8_t frameType;
  uint32_t extraSize;      // 0 or a multiple of 3
  int streamNumber;        // -1: the stream's own number
  int day;
};

// A record of day 17 with no extra header bytes and its stream's number.
TestRecord Rec(int stream, int hour, int minute, int second, int millisecond,
               uint8_t tag, uint32_t payloadSize = 64, uint8_t flags = 0,
               uint8_t frameType = 0);

TestStream VideoStream(int index, uint8_t standard, uint8_t streamNumber,
                       const char* name = "cam");
TestStream AudioStream(int index, uint8_t streamNumber,
                       const char* name = "mic");

// Byte `j` of the payload of a record tagged `tag`, and the whole payload.
inline uint8_t PayloadByte(uint8_t tag, uint32_t j) {
  return j == 0 ? tag : static_cast<uint8_t>(tag * 31u + j);
}
std::string Payload(uint8_t tag, uint32_t size);

// How the recording loops: with the rest between passes, or without a
// seam (the file info carries the seamless mark).
enum class Loop { kRest, kSeamless };

// Writes the recording at `path` (and path + "i"); 0 or the writer's code.
int WriteRecording(const std::string& path,
                   const std::vector<TestStream>& streams,
                   const std::vector<TestRecord>& records,
                   Loop loop = Loop::kRest);

// Gives the recording `master` (and its index) the second name `path`, so
// that many players can play one recording's bytes under paths of their
// own.  False when the system cannot link them.
bool LinkRecording(const std::string& master, const std::string& path);

// Writes `text` as the whole file at `path` (a conditions file beside a
// recording, say) through the platform's file calls; false when it fails.
bool WriteTextFile(const std::string& path, const std::string& text);

}  // namespace test
}  // namespace norv

#endif  // QUORVANE_TESTS_SUPPORT_TEST_RECORDING_H_
