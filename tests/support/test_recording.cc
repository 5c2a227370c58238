/*
 * Writes recordings with known contents for tests, through the same CPSFile that it checks for
 * errors at each step. Small builders fill in stream and record descriptions, and WriteRecording
 * turns them into a header table and a series of appended records. Payload bytes depend only on a
 * record's tag and the byte's position, so a test can work out again what it should read back.
 */
#include "support/test_recording.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"
#include "recording/ps_file.h"
#include "recording/ps_format.h"

namespace norv {
namespace test {

TestRecord Rec(int stream, int hour, int minute, int second, int millisecond,
               uint8_t tag, uint32_t payloadSize, uint8_t flags,
               uint8_t frameType) {
  TestRecord r;
  r.stream = stream;
  r.hour = hour;
  r.minute = minute;
  r.second = second;
  r.millisecond = millisecond;
  r.tag = tag;
  r.payloadSize = payloadSize;
  r.flags = flags;
  r.frameType = frameType;
  r.extraSize = 0;
  // A negative number makes WriteRecording use the number of the record's stream; zero or more is
  // written as it stands.
  r.streamNumber = -1;
  r.day = 17;
  return r;
}

TestStream VideoStream(int index, uint8_t standard, uint8_t streamNumber,
                       const char* name) {
  // Standard 1 gives type 0x81; a standard of 0x10 would give 0x90, the type AudioStream uses.
  TestStream s = {index, static_cast<uint8_t>(0x80 + standard), streamNumber,
                  45, 36, 0, 0, name};
  return s;
}

TestStream AudioStream(int index, uint8_t streamNumber, const char* name) {
  TestStream s = {index, 0x90, streamNumber, 0, 0, 320, 16000, name};
  return s;
}

std::string Payload(uint8_t tag, uint32_t size) {
  std::string bytes(size, '\0');
  for (uint32_t j = 0; j < size; ++j) {
    // The same rule as in WriteRecording, so the result equals the payload written for this tag
    // and size.
    bytes[j] = static_cast<char>(PayloadByte(tag, j));
  }
  return bytes;
}

int WriteRecording(const std::string& path,
                   const std::vector<TestStream>& streams,
                   const std::vector<TestRecord>& records, Loop loop) {
  PSStreamHeader headers[kPSStreamCount];
  std::memset(headers, 0, sizeof(headers));
  // Every slot gets its stream id, including those no entry of `streams` describes, which
  // otherwise stay zero.
  for (int i = 0; i < kPSStreamCount; ++i) {
    headers[i].mpegStreamId = StreamIdOfIndex(i);
  }
  uint8_t numbers[kPSStreamCount] = {0};
  for (const TestStream& s : streams) {
    // The index must lie within the table; of two streams with the same index, the later one wins.
    PSStreamHeader& h = headers[s.index];
    h.streamType = s.streamType;
    h.streamNumber = s.streamNumber;
    h.widthUnits = s.widthUnits;
    h.heightUnits = s.heightUnits;
    h.bufSizeSamples = s.bufSizeSamples;
    h.sampleRate = s.sampleRate;
    h.name = s.name;
    numbers[s.index] = s.streamNumber;
  }
  PSFileInfo info;
  std::memset(&info, 0, sizeof(info));
  if (loop == Loop::kSeamless) SetSeamlessMark(info.infoBytes);
  CPSFile file;
  int rc = file.Create(path, info, kPSStreamCount, headers, 0);
  if (rc != kPSOk) return rc;
  std::vector<uint8_t> payload;
  uint8_t extra[90] = {0};
  for (const TestRecord& r : records) {
    payload.resize(r.payloadSize);
    for (uint32_t j = 0; j < r.payloadSize; ++j) {
      payload[j] = PayloadByte(r.tag, j);
    }
    PSRecordDescriptor d;
    std::memset(&d, 0, sizeof(d));
    d.stream = static_cast<uint16_t>(r.stream);
    d.frameType = r.frameType;
    d.year = 2020;
    d.month = 5;
    d.day = static_cast<uint16_t>(r.day);
    d.hour = r.hour;
    d.minute = r.minute;
    d.second = r.second;
    d.millisecond = r.millisecond;
    // With stream 2 numbered 5, a record holding -1 is written with 5 and one holding 0 with 0.
    d.streamNumber = static_cast<uint8_t>(
        r.streamNumber >= 0 ? r.streamNumber : numbers[r.stream]);
    d.flags = r.flags;
    d.payload = payload.data();
    d.payloadSize = r.payloadSize;
    // The extra bytes are zeros from a 90-byte buffer, so extraSize must not exceed 90.
    d.extra = r.extraSize != 0 ? extra : nullptr;
    d.extraSize = r.extraSize;
    rc = file.AppendRecord(d);
    if (rc != kPSOk) {
      // The append's error is what the caller gets, whatever closing returns.
      file.CloseFile();
      return rc;
    }
  }
  return file.CloseFile();
}

bool LinkRecording(const std::string& master, const std::string& path) {
  std::error_code error;
  std::filesystem::create_hard_link(master, path, error);
  // The companion file, named with an added "i", is linked only after the first link succeeds; if
  // this one fails, the first link stays.
  if (!error) std::filesystem::create_hard_link(master + "i", path + "i", error);
  return !error;
}

bool WriteTextFile(const std::string& path, const std::string& text) {
  const int fd = platform::OpenFile(path, platform::kOpenCreate);
  if (fd < 0) return false;
  const bool ok = platform::WriteFile(fd, text.data(), text.size()) ==
                  static_cast<int64_t>(text.size());
  // Closing comes first in the condition, so the file is closed even after a short write.
  return platform::CloseFile(fd) && ok;
}

}  // namespace test
}  // namespace norv
