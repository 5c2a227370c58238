#include "plugin_session.h"

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml.h>

#include "fuzz_support.h"
#include "link/block_bytes.h"
#include "link/host_request.h"
#include "host/module.h"
#include "support/entry_points.h"
#include "support/well_formed.h"
#include "xml/xml.h"

// norv::platform::SleepMilliseconds(unsigned int), renamed by the linker's
// --wrap: calls to it from the plug-in land in the __wrap_ function and the
// original stays reachable as __real_.
extern "C" {
void __real__ZN4norv8platform17SleepMillisecondsEj(uint32_t ms);
void __wrap__ZN4norv8platform17SleepMillisecondsEj(uint32_t ms);
}

namespace norv {
namespace test {

namespace {

const char kScratch[] = "quorvane-fuzz-plugin";
constexpr size_t kBlockSize = 256;
constexpr uint32_t kCommandRun = 1;
constexpr uint32_t kCommandEnqueue = 2;
constexpr uint32_t kMaxLogBytes = 512;  // 511 characters and the zero

// Where a session stands; guarded by `lock`.
struct SessionGate {
  std::mutex lock;
  std::condition_variable changed;
  bool active = false;        // the sleeps of the two threads below are ours
  bool passDone = false;      // the loop reached the rest after its pass
  bool closing = false;       // Close waits for the loop's acknowledgement
  bool loopReturned = false;  // IOCTL 1 came back
  // The batches still to queue, one at each rest of the loop, and the next.
  const std::vector<std::vector<std::string> >* batches = nullptr;
  size_t nextBatch = 0;
  std::string lastDescription;
};

SessionGate& Gate() {
  static SessionGate gate;
  return gate;
}

thread_local bool onLoopThread = false;
thread_local bool onCloseThread = false;

struct Block {
  Block() { std::memset(bytes, 0, sizeof(bytes)); }
  uint8_t bytes[kBlockSize];
};

// Every document the plug-in sends or saves reads back with its own
// parser, whole, and is well-formed to a standard parser, which a host may
// read it with.
bool ReadsBackEverywhere(const std::string& text) {
  return ReadsBack(text) && WellFormedXml(text);
}

void CheckDocument(const uint8_t* data, uint32_t length, bool description) {
  // Documents are counted without their zero, which must follow the text.
  FUZZ_CHECK(data[length] == 0);
  const std::string text(reinterpret_cast<const char*>(data), length);
  FUZZ_CHECK(ReadsBackEverywhere(text));
  if (description) {
    SessionGate& gate = Gate();
    std::lock_guard<std::mutex> hold(gate.lock);
    gate.lastDescription = text;
  }
}

void Enqueue(const void* message, size_t size) {
  Block request, result;
  PutU32(request.bytes, 8, kCommandEnqueue);
  PutU32(request.bytes, 24, static_cast<uint32_t>(size));
  PutPointer(request.bytes, 32, message);
  IOCTL(request.bytes, result.bytes);
}

// The host's callback: every request must be readable as the host reads it.
int CheckRequest(void* request, void* result) {
  FUZZ_CHECK(request != nullptr && result != nullptr);
  FUZZ_CHECK(GetU32(request, 0) == kHostRequestSize);
  const uint32_t length = GetU32(request, 8);
  const uint8_t* data = static_cast<const uint8_t*>(GetPointer(request, 16));
  FUZZ_CHECK(length == 0 || data != nullptr);
  // Reading every byte lets AddressSanitizer see the payload's bounds.
  std::vector<uint8_t> payload(data, data + length);
  switch (GetU32(request, 36)) {
    case kFormatLogLine:
      FUZZ_CHECK(length >= 1 && length <= kMaxLogBytes);
      FUZZ_CHECK(payload[length - 1] == 0);
      break;
    case kFormatDocument:
      CheckDocument(data, length,
                    GetU32(request, kRequestTypeOffset) ==
                        kRequestConfigDocument);
      break;
    default:
      break;
  }
  return 0;
}

void RunLoop() {
  onLoopThread = true;
  Block request, result;
  PutU32(request.bytes, 8, kCommandRun);
  IOCTL(request.bytes, result.bytes);
  SessionGate& gate = Gate();
  std::lock_guard<std::mutex> hold(gate.lock);
  gate.loopReturned = true;
  gate.changed.notify_all();
}

// The first pass always saves the description; it must come back at the
// next start.
void CheckSavedConfiguration() {
  std::ifstream file(kConfigurationFile, std::ios::binary);
  FUZZ_CHECK(file.is_open());
  const std::string text((std::istreambuf_iterator<char>(file)),
                         std::istreambuf_iterator<char>());
  FUZZ_CHECK(ReadsBackEverywhere(text));
}

}  // namespace

void PrepareSessions(int* argc, char*** argv) {
  KeepArtifactsInStartingDirectory(argc, argv);
  ScratchDirectory(kScratch);
}

std::string RunPluginSession(const SessionInput& input) {
  CScratchWorkingDirectory inside(kScratch);
  const std::string path = kConfigurationFile;
  if (!input.keepFiles) {
    RemoveFile(path);
    RemoveFile(path + ".bak");
    RemoveFile(path + ".pending");
  }
  if (input.configuration != nullptr) {
    WriteWholeFile(path, input.configuration, input.configurationSize);
  }

  SessionGate& gate = Gate();
  {
    std::lock_guard<std::mutex> hold(gate.lock);
    gate.active = true;
    gate.passDone = false;
    gate.closing = false;
    gate.loopReturned = false;
    gate.batches = &input.laterBatches;
    gate.nextBatch = 0;
    gate.lastDescription.clear();
  }

  Block load, loadResult;
  PutPointer(load.bytes, 16, reinterpret_cast<void*>(&CheckRequest));
  Load(load.bytes, loadResult.bytes);
  Block open, openResult;
  Open(open.bytes, openResult.bytes);
  if (input.message != nullptr) Enqueue(input.message, input.messageSize);
  for (const std::string& message : input.firstBatch) {
    Enqueue(message.data(), message.size());
  }

  std::thread loop(RunLoop);
  {
    std::unique_lock<std::mutex> hold(gate.lock);
    gate.changed.wait(hold, [&] { return gate.passDone || gate.loopReturned; });
  }
  onCloseThread = true;
  Block close, closeResult;
  Close(close.bytes, closeResult.bytes);
  onCloseThread = false;
  loop.join();
  std::string description;
  {
    std::lock_guard<std::mutex> hold(gate.lock);
    gate.active = false;
    gate.batches = nullptr;
    description.swap(gate.lastDescription);
  }
  CheckSavedConfiguration();
  return description;
}

}  // namespace test
}  // namespace norv

// The run loop's rest ends its one pass: the loop thread waits here until
// Close has set the stop flag, so it sees that flag as soon as it returns.
// Close's own polling sleep releases the loop and yields.  Sleeps of any
// other thread, or outside a session, are real.
extern "C" void __wrap__ZN4norv8platform17SleepMillisecondsEj(uint32_t ms) {
  using norv::test::Gate;
  using norv::test::SessionGate;
  SessionGate& gate = Gate();
  std::unique_lock<std::mutex> hold(gate.lock);
  if (gate.active && norv::test::onLoopThread) {
    // The next batch, if any, for the next pass.
    if (gate.batches != nullptr && gate.nextBatch < gate.batches->size()) {
      const std::vector<std::string>& batch = (*gate.batches)[gate.nextBatch++];
      hold.unlock();
      for (const std::string& message : batch) {
        norv::test::Enqueue(message.data(), message.size());
      }
      return;
    }
    gate.passDone = true;
    gate.changed.notify_all();
    gate.changed.wait(hold, [&] { return gate.closing; });
    return;
  }
  if (gate.active && norv::test::onCloseThread) {
    gate.closing = true;
    gate.changed.notify_all();
    hold.unlock();
    std::this_thread::yield();
    return;
  }
  hold.unlock();
  __real__ZN4norv8platform17SleepMillisecondsEj(ms);
}
