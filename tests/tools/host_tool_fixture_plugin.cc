// A small stand-in plug-in for the test host's tests: it speaks the same
// entry points and request blocks as the real one and sends a fixed,
// countable script, so the host's output can be checked exactly.
//
// Script: Open sends the module registration.  The run loop sends a device
// description (device 1: video 0 at 176x144 standard 4, audio 0 at 8000 Hz)
// and echoes every configuration message as a log line "got: TEXT".  After
// the first message, three threads send kFrames frames each (two video
// channels, one audio) of kPayload bytes whose value is the frame's number;
// video 0 first reports connected and motion on.  Close joins everything.
//
// Settings from the environment change the script:
//   HOST_FIXTURE_FPS=N      each channel sends N frames a second, stamped
//                           with the calendar time they are due, until Close
//   HOST_FIXTURE_GAP_MS=G   (paced) video 1 pauses G ms after its 5th frame;
//                           its later frames and stamps shift by G
//   HOST_FIXTURE_LATE_MS=L  (paced) the audio channel's 5th frame leaves L ms
//                           after it is due, with its due stamp
//   HOST_FIXTURE_CLOSE_MS=C Close waits C ms before it stops anything

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "abi.h"

namespace {

using namespace norv;

constexpr int kFrames = 20;
constexpr uint32_t kPayload = 100;

int Setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : 0;
}

abi::HostCallbackFn hostCallback = nullptr;
std::atomic<bool> stopRequested{false};
std::atomic<bool> running{false};
std::mutex queueLock;
std::deque<std::string> queue;

void Send(uint32_t type, uint32_t format, uint32_t source, const void* data,
          uint32_t length, void (*fill)(unsigned char*, const void*) = nullptr,
          const void* context = nullptr) {
  alignas(8) unsigned char request[abi::kRequestSize] = {};
  alignas(8) unsigned char result[abi::kResultSize] = {};
  abi::WriteU32(request, abi::kReqSize, abi::kRequestSize);
  abi::WriteU32(request, abi::kReqVersion, 1);
  abi::WriteU32(request, abi::kReqDataLength, length);
  abi::WritePointer(request, abi::kReqData, data);
  abi::WriteU32(request, abi::kReqSourceId, source);
  abi::WriteU32(request, abi::kReqType, type);
  abi::WriteU32(request, abi::kReqFormat, format);
  if (fill) fill(request, context);
  hostCallback(request, result);
}

void SendDocument(uint32_t type, const std::string& text) {
  Send(type, abi::kFormatXml, abi::kModuleId, text.c_str(),
       static_cast<uint32_t>(text.size()));
}

void SendLog(const std::string& text) {
  Send(abi::kTypeLog, abi::kFormatLog, abi::kModuleId, text.c_str(),
       static_cast<uint32_t>(text.size() + 1),
       [](unsigned char* r, const void*) { abi::WriteU32(r, abi::kReqLevel, 50); });
}

struct FrameTime {
  uint32_t seconds;
  uint16_t milliseconds;
};

void SendFrame(uint32_t type, uint32_t format, uint32_t source,
               const std::vector<unsigned char>& payload, FrameTime t) {
  Send(type, format, source, payload.data(),
       static_cast<uint32_t>(payload.size()),
       [](unsigned char* r, const void* context) {
         const FrameTime* time = static_cast<const FrameTime*>(context);
         abi::WriteU32(r, abi::kReqMediaSize, abi::kMediaPartSize);
         abi::WriteU32(r, abi::kReqMediaVersion, 1);
         abi::WriteU32(r, abi::kReqSeconds, time->seconds);
         r[abi::kReqMilliseconds] = static_cast<unsigned char>(time->milliseconds);
         r[abi::kReqMilliseconds + 1] =
             static_cast<unsigned char>(time->milliseconds >> 8);
       },
       &t);
}

// kFrames frames in a burst, 2 ms apart, stamped 10 ms apart.
void SendBurst(uint32_t type, uint32_t format, uint32_t source) {
  std::vector<unsigned char> payload(kPayload);
  for (int i = 0; i < kFrames && !stopRequested; i++) {
    std::memset(payload.data(), i, payload.size());
    SendFrame(type, format, source, payload,
              FrameTime{static_cast<uint32_t>(std::time(nullptr)),
                        static_cast<uint16_t>(i * 10)});
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Frames at fps until Close, each sent when due on an absolute schedule
// (a late wake-up catches up) and stamped with its due calendar time.
// After the frame numbered pauseAfter the schedule shifts by pauseMs; the
// frame numbered lateFrame leaves lateMs after it is due.
void SendPaced(uint32_t type, uint32_t format, uint32_t source, int fps,
               int pauseAfter, int pauseMs, int lateFrame, int lateMs) {
  using namespace std::chrono;
  std::vector<unsigned char> payload(kPayload);
  const steady_clock::time_point start = steady_clock::now();
  const int64_t startMs =
      duration_cast<milliseconds>(system_clock::now().time_since_epoch())
          .count();
  int64_t shiftMs = 0;
  for (int i = 0; !stopRequested; i++) {
    int64_t dueMs = i * 1000LL / fps + shiftMs;
    int64_t sendMs = dueMs + (i == lateFrame ? lateMs : 0);
    std::this_thread::sleep_until(start + milliseconds(sendMs));
    if (stopRequested) break;
    std::memset(payload.data(), i, payload.size());
    int64_t stampMs = startMs + dueMs;
    SendFrame(type, format, source, payload,
              FrameTime{static_cast<uint32_t>(stampMs / 1000),
                        static_cast<uint16_t>(stampMs % 1000)});
    if (i == pauseAfter) shiftMs += pauseMs;
  }
}

void SendFrames(uint32_t type, uint32_t format, uint32_t source,
                int pauseMs = 0, int lateMs = 0) {
  int fps = Setting("HOST_FIXTURE_FPS");
  if (fps <= 0) {
    SendBurst(type, format, source);
    return;
  }
  constexpr int kFifth = 4;
  SendPaced(type, format, source, fps, pauseMs > 0 ? kFifth : -1, pauseMs,
            lateMs > 0 ? kFifth : -1, lateMs);
}

const char kDescription[] =
    "<?xml ?><Xarv Delta=\"0\"><Devices ID=\"4718592\" Description=\"Quorvane\">"
    "<Device Number=\"1\" Enabled=\"1\" ipAddress=\"/r/a.ps#1.2.1\" "
    "Name=\"/r/a.ps#1.2.1\"><Video><Input Number=\"0\" Name=\"001-000-cam\">"
    "<Private DefaultName=\"cam\" /></Input><Input Number=\"1\" "
    "Name=\"001-001-cam\"><Private DefaultName=\"cam\" /></Input></Video>"
    "<Codec Encoders=\"1\"><Encoder Number=\"0\"><Channel Number=\"0\" "
    "Height=\"144\" Width=\"176\" Standard=\"4\" Quality=\"-1\" "
    "Framerate=\"30\" ID=\"4718848\" Enabled=\"1\" /><Channel Number=\"1\" "
    "Height=\"144\" Width=\"176\" Standard=\"5\" Quality=\"-1\" "
    "Framerate=\"30\" ID=\"4718849\" Enabled=\"1\" /><AudioChannel "
    "Number=\"0\" Standard=\"0\" SampleRate=\"8000\" BufSizeSamples=\"0\" "
    "ID=\"4718864\" Enabled=\"1\" /></Encoder></Codec><Audio><Input "
    "Number=\"0\" Name=\"001-016-tone\" /></Audio></Device></Devices></Xarv>";

void RunLoop() {
  SendDocument(abi::kTypeDocument, kDescription);
  std::vector<std::thread> players;
  while (!stopRequested) {
    std::deque<std::string> batch;
    {
      std::lock_guard<std::mutex> hold(queueLock);
      batch.swap(queue);
    }
    for (const std::string& message : batch) {
      SendLog("got: " + message);
      if (!players.empty()) continue;
      players.emplace_back([] {
        SendDocument(abi::kTypeStatus,
                     "<?xml ?><Xarv><Devices ID=\"4718592\"><Device Number=\"1\">"
                     "<Codec Encoders=\"1\"><Encoder Number=\"0\"><Channel "
                     "Number=\"0\" Connected=\"1\" Time=\"0\" Milliseconds=\"0\" />"
                     "</Encoder></Codec></Device></Devices></Xarv>");
        SendDocument(abi::kTypeStatus,
                     "<?xml ?><Xarv Delta=\"0\"><Devices ID=\"4718592\"><Device "
                     "Number=\"1\"><Video><Input Number=\"0\" Motion=\"1\" "
                     "Time=\"0\" Milliseconds=\"0\" Context=\"0\" /></Video>"
                     "</Device></Devices></Xarv>");
        SendFrames(abi::kTypeVideo, abi::kFormatVideoStd4, 0x480100);
      });
      players.emplace_back([] {
        SendFrames(abi::kTypeVideo, abi::kFormatVideoStd56, 0x480101,
                   Setting("HOST_FIXTURE_GAP_MS"));
      });
      players.emplace_back([] {
        SendFrames(abi::kTypeAudio, abi::kFormatAudio, 0x480110, 0,
                   Setting("HOST_FIXTURE_LATE_MS"));
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (std::thread& t : players) t.join();
  running = false;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int Load(void* request, void* result) {
  std::memcpy(&hostCallback,
              static_cast<unsigned char*>(request) + abi::kLoadCallback,
              sizeof hostCallback);
  abi::WriteU32(result, abi::kLoadReplyModuleId, abi::kModuleId);
  return 0;
}

__attribute__((visibility("default"))) int Unload(void*, void* result) {
  abi::WriteU32(result, 8, 0);
  return 0;
}

__attribute__((visibility("default"))) int Open(void*, void* result) {
  SendDocument(abi::kTypeDocument,
               "<?xml ?><Xarv Delta=\"0\"><Modules><Module Name=\"quorvane\" "
               "ID=\"4718592\" Version=\"9.7.0.0\" /></Modules></Xarv>");
  std::memset(static_cast<unsigned char*>(result) + 8, 0, 8);
  return 0;
}

__attribute__((visibility("default"))) int Close(void*, void* result) {
  std::this_thread::sleep_for(
      std::chrono::milliseconds(Setting("HOST_FIXTURE_CLOSE_MS")));
  stopRequested = true;
  while (running) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  abi::WriteU32(result, 8, 0);
  return 0;
}

__attribute__((visibility("default"))) int Read(void*, void* result) {
  abi::WriteU32(result, 24, 0xFFFFFFFF);
  return 0;
}

__attribute__((visibility("default"))) int Write(void*, void* result) {
  std::memset(static_cast<unsigned char*>(result) + 24, 0, 8);
  return 0;
}

__attribute__((visibility("default"))) int Seek(void*, void* result) {
  abi::WriteU32(result, 8, 0xFFFFFFFF);
  return 0;
}

__attribute__((visibility("default"))) int IOCTL(void* request, void* result) {
  uint32_t command = abi::ReadU32(request, abi::kIoctlCommand);
  int status = 0;
  if (command == abi::kIoctlRun) {
    running = true;
    RunLoop();
  } else if (command == abi::kIoctlConfigure) {
    int length = static_cast<int>(abi::ReadU32(request, abi::kIoctlLength));
    const char* text =
        static_cast<const char*>(abi::ReadPointer(request, abi::kIoctlMessage));
    if (text && length > 0) {
      std::lock_guard<std::mutex> hold(queueLock);
      queue.emplace_back(text, static_cast<size_t>(length));
    }
  } else {
    status = -1;
  }
  abi::WriteU32(result, abi::kIoctlStatus, static_cast<uint32_t>(status));
  abi::WriteU32(result, 16, 0);
  return 0;
}

}  // extern "C"
