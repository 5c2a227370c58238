// Test support for the playback tests (and the playback benchmark): small
// recordings written with the project's own writer, and a host callback that
// keeps a copy of every request it receives.
#ifndef QUORVANE_TESTS_PLAYBACK_PLAYBACK_FIXTURE_H_
#define QUORVANE_TESTS_PLAYBACK_PLAYBACK_FIXTURE_H_

#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include "link/host_request.h"
#include "platform/platform.h"
#include "recording/ps_file.h"
#include "temp_dir.h"

namespace norv {
namespace testing_playback {

// ---- Recordings -------------------------------------------------------------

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

inline TestRecord Rec(int stream, int hour, int minute, int second,
                      int millisecond, uint8_t tag, uint32_t payloadSize = 64,
                      uint8_t flags = 0, uint8_t frameType = 0) {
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
  r.streamNumber = -1;
  r.day = 17;
  return r;
}

using test::MakeTempDir;
using test::RemoveTempDir;

// Gives the recording `master` (and its index) the second name `path`, so
// that many players can play one recording's bytes under paths of their
// own.  False when the system cannot link them.
inline bool LinkRecording(const std::string& master, const std::string& path) {
  std::error_code error;
  std::filesystem::create_hard_link(master, path, error);
  if (!error) std::filesystem::create_hard_link(master + "i", path + "i", error);
  return !error;
}

// False on a system that keeps a deleted file under its name until its last
// open handle is closed (Wine does; Linux removes the name at once and
// Windows either does too or refuses to open the file again).  A player
// there cannot tell that its recording was deleted.
inline bool DeletionOfOpenFilesIsVisible(const std::string& dir) {
  const std::string probe = dir + "/deletion-probe";
  const int fd = platform::OpenFile(probe, platform::kOpenCreate);
  if (fd < 0) return true;
  std::filesystem::remove(probe);
  const int again = platform::OpenFile(probe, platform::kOpenRead);
  platform::CloseFile(again);
  platform::CloseFile(fd);
  return again < 0;
}

inline uint8_t PayloadByte(uint8_t tag, uint32_t j) {
  return j == 0 ? tag : static_cast<uint8_t>(tag * 31u + j);
}

inline TestStream VideoStream(int index, uint8_t standard,
                              uint8_t streamNumber, const char* name = "cam") {
  TestStream s = {index, static_cast<uint8_t>(0x80 + standard), streamNumber,
                  45, 36, 0, 0, name};
  return s;
}

inline TestStream AudioStream(int index, uint8_t streamNumber,
                              const char* name = "mic") {
  TestStream s = {index, 0x90, streamNumber, 0, 0, 320, 16000, name};
  return s;
}

// Writes the recording at `path` (and path + "i"); 0 or the writer's code.
inline int WriteRecording(const std::string& path,
                          const std::vector<TestStream>& streams,
                          const std::vector<TestRecord>& records) {
  PSStreamHeader headers[kPSStreamCount];
  std::memset(headers, 0, sizeof(headers));
  for (int i = 0; i < kPSStreamCount; ++i) {
    headers[i].mpegStreamId = static_cast<uint8_t>(
        i < kPSVideoStreamCount ? 0xE0 + i : 0xC0 + (i - kPSVideoStreamCount));
  }
  uint8_t numbers[kPSStreamCount] = {0};
  for (const TestStream& s : streams) {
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
    d.streamNumber = static_cast<uint8_t>(
        r.streamNumber >= 0 ? r.streamNumber : numbers[r.stream]);
    d.flags = r.flags;
    d.payload = payload.data();
    d.payloadSize = r.payloadSize;
    d.extra = r.extraSize != 0 ? extra : nullptr;
    d.extraSize = r.extraSize;
    rc = file.AppendRecord(d);
    if (rc != kPSOk) {
      file.CloseFile();
      return rc;
    }
  }
  return file.CloseFile();
}

// ---- Host capture -------------------------------------------------------------

struct CapturedRequest {
  uint8_t block[kHostRequestSize];
  std::string data;         // the payload or text the request pointed to
  const uint8_t* pointer;   // where it pointed
  int64_t atNanoseconds;    // monotonic clock when the call arrived

  uint32_t U32(size_t offset) const {
    uint32_t v;
    std::memcpy(&v, block + offset, 4);
    return v;
  }
  uint16_t U16(size_t offset) const {
    uint16_t v;
    std::memcpy(&v, block + offset, 2);
    return v;
  }
  uint32_t type() const { return U32(32); }
  uint32_t format() const { return U32(36); }
  uint32_t source() const { return U32(24); }
  uint32_t seconds() const { return U32(52); }
  uint16_t milliseconds() const { return U16(56); }
  bool IsFrame() const { return type() == 1 || type() == 2; }
  // The C string of a log line or document.
  std::string Text() const {
    return std::string(data.c_str());
  }
};

// The one capturing callback of a test process; install with Install().
class HostCapture {
 public:
  static void Install() {
    StoreHostCallback(&HostCapture::Callback);
    Clear();
    ThrowOnFrames().store(false);
    DelayMs().store(0);
  }
  // While set, every frame request is kept and then answered by throwing
  // std::runtime_error("host refused the frame"), as a host whose own code
  // fails might.
  static std::atomic<bool>& ThrowOnFrames() {
    static std::atomic<bool> on(false);
    return on;
  }
  // Every call is kept and then held this many milliseconds, as a slow
  // host would hold it.
  static std::atomic<uint32_t>& DelayMs() {
    static std::atomic<uint32_t> ms(0);
    return ms;
  }
  static void Clear() {
    boost::lock_guard<boost::mutex> guard(Mutex());
    Requests().clear();
  }
  static std::vector<CapturedRequest> Snapshot() {
    boost::lock_guard<boost::mutex> guard(Mutex());
    return Requests();
  }
  static size_t Count(const std::function<bool(const CapturedRequest&)>& f) {
    boost::lock_guard<boost::mutex> guard(Mutex());
    size_t n = 0;
    for (const CapturedRequest& r : Requests()) n += f(r) ? 1 : 0;
    return n;
  }
  // Polls every 2 ms until `f` holds or `timeoutMs` passed; returns f().
  static bool WaitFor(const std::function<bool()>& f, uint32_t timeoutMs) {
    int64_t end = platform::MonotonicNanoseconds() +
                  static_cast<int64_t>(timeoutMs) * 1000000;
    while (!f()) {
      if (platform::MonotonicNanoseconds() > end) return f();
      platform::SleepMilliseconds(2);
    }
    return true;
  }

 private:
  static boost::mutex& Mutex() {
    static boost::mutex m;
    return m;
  }
  static std::vector<CapturedRequest>& Requests() {
    static std::vector<CapturedRequest> v;
    return v;
  }
  static int Callback(void* request, void* result) {
    CapturedRequest r;
    std::memcpy(r.block, request, kHostRequestSize);
    uint32_t length;
    std::memcpy(&length, r.block + 8, 4);
    const uint8_t* data;
    std::memcpy(&data, r.block + 16, sizeof(data));
    r.pointer = data;
    if (data != nullptr) {
      uint32_t type;
      std::memcpy(&type, r.block + 32, 4);
      // Documents do not count their terminating zero; keep it with them.
      uint32_t copy = (type == kRequestStatusDocument ||
                       type == kRequestConfigDocument)
                          ? length + 1
                          : length;
      r.data.assign(reinterpret_cast<const char*>(data), copy);
    }
    r.atNanoseconds = platform::MonotonicNanoseconds();
    {
      boost::lock_guard<boost::mutex> guard(Mutex());
      Requests().push_back(r);
    }
    if (DelayMs().load() != 0) platform::SleepMilliseconds(DelayMs().load());
    if (r.IsFrame() && ThrowOnFrames().load()) {
      throw std::runtime_error("host refused the frame");
    }
    return 0;
  }
};

inline bool IsFrame(const CapturedRequest& r) { return r.IsFrame(); }
inline bool IsLog(const CapturedRequest& r) {
  return r.type() == kRequestLogLine;
}
inline bool IsStatus(const CapturedRequest& r) {
  return r.type() == kRequestStatusDocument;
}

// Expected texts of the two status documents.
inline std::string ConnectionText(int device, int channel, bool connected,
                                  uint32_t seconds, uint32_t ms) {
  return "<?xml ?><Xarv><Devices ID=\"4718592\"><Device Number=\"" +
         std::to_string(device) +
         "\"><Codec Encoders=\"1\"><Encoder Number=\"0\"><Channel Number=\"" +
         std::to_string(channel) + "\" Connected=\"" +
         (connected ? "1" : "0") + "\" Time=\"" +
         std::to_string(static_cast<int32_t>(seconds)) +
         "\" Milliseconds=\"" + std::to_string(ms) +
         "\" /></Encoder></Codec></Device></Devices></Xarv>";
}

inline std::string MotionText(int device, int input, bool motion,
                              uint32_t seconds, uint32_t ms) {
  return "<?xml ?><Xarv Delta=\"0\"><Devices ID=\"4718592\"><Device "
         "Number=\"" +
         std::to_string(device) + "\"><Video><Input Number=\"" +
         std::to_string(input) + "\" Motion=\"" + (motion ? "1" : "0") +
         "\" Time=\"" + std::to_string(static_cast<int32_t>(seconds)) +
         "\" Milliseconds=\"" + std::to_string(ms) +
         "\" Context=\"0\" /></Video></Device></Devices></Xarv>";
}

}  // namespace testing_playback
}  // namespace norv

#endif  // QUORVANE_TESTS_PLAYBACK_PLAYBACK_FIXTURE_H_
