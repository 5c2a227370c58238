/*
 * Plays the host's end of the callback and keeps what arrives. Each capture callback hands its
 * request to its own log's Receive, which copies the block and the data behind it, stores the copy
 * under the log's mutex and only then delays or throws. Tests read the log through copies or
 * counts taken under that mutex, and the waits poll such copies until a condition holds or real
 * time runs out.
 */
#include "support/request_capture.h"

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <boost/thread/lock_guard.hpp>

#include "platform/platform.h"

namespace norv {
namespace test {

uint32_t CapturedRequest::U32(size_t offset) const {
  uint32_t value = 0;
  // Works from the highest byte down: the bytes 01 02 00 00 give 0x201, which is 513.
  for (int i = 3; i >= 0; --i) value = (value << 8) | block[offset + i];
  return value;
}

uint16_t CapturedRequest::U16(size_t offset) const {
  return static_cast<uint16_t>(block[offset] | block[offset + 1] << 8);
}

std::string CapturedRequest::Text() const {
  std::string text = payload;
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

int RequestLog::Receive(void* request, void* result) {
  CapturedRequest captured;
  // Stamped before the copying and the wait for lock_, so neither adds to the arrival time;
  // requests from two threads may therefore be stored in another order than their stamps.
  captured.atNanoseconds = platform::MonotonicNanoseconds();
  std::memcpy(captured.block.data(), request, captured.block.size());
  std::memcpy(captured.result.data(), result, captured.result.size());
  std::memcpy(&captured.pointer, captured.block.data() + kRequestDataOffset,
              sizeof(captured.pointer));
  if (captured.pointer != nullptr) {
    const uint32_t length = captured.U32(kRequestDataLengthOffset);
    captured.payload.assign(reinterpret_cast<const char*>(captured.pointer),
                            length);
    if (captured.type() == kRequestStatusDocument ||
        captured.type() == kRequestConfigDocument) {
      // Looks one byte past the counted length, which is why it is limited to the two document
      // types.
      captured.terminated = captured.pointer[length] == '\0';
    }
  }
  // Worked out now because `captured` is moved into the log before the answer is chosen.
  const bool frame = captured.IsFrame();
  {
    boost::lock_guard<boost::mutex> guard(lock_);
    requests_.push_back(std::move(captured));
  }
  // Sleeps with lock_ already released, so a slow answer on one thread keeps neither other
  // callbacks from recording nor the test from reading.
  if (delayMs.load() != 0) {
    platform::SleepMilliseconds(delayMs.load());
  }
  if (frame && throwOnFrames.load()) {
    throw std::runtime_error("host refused the frame");
  }
  return 0;
}

std::vector<CapturedRequest> RequestLog::Snapshot() {
  boost::lock_guard<boost::mutex> guard(lock_);
  return requests_;
}

void RequestLog::Clear() {
  boost::lock_guard<boost::mutex> guard(lock_);
  requests_.clear();
}

void RequestLog::Reset() {
  Clear();
  delayMs.store(0);
  throwOnFrames.store(false);
}

size_t RequestLog::Count(uint32_t type) {
  return Count([type](const CapturedRequest& r) { return r.type() == type; });
}

size_t RequestLog::Count(
    const std::function<bool(const CapturedRequest&)>& accept) {
  boost::lock_guard<boost::mutex> guard(lock_);
  size_t n = 0;
  for (const CapturedRequest& r : requests_) n += accept(r) ? 1 : 0;
  return n;
}

std::vector<std::string> RequestLog::Texts(uint32_t type) {
  std::vector<std::string> texts;
  for (const CapturedRequest& r : Snapshot()) {
    if (r.type() == type) texts.push_back(r.Text());
  }
  return texts;
}

bool RequestLog::WaitFor(
    const std::function<bool(const std::vector<CapturedRequest>&)>& done,
    int timeoutMs) {
  // `done` gets a fresh copy on each poll and runs without lock_, so it may use the log itself.
  return WaitUntil([&] { return done(Snapshot()); }, timeoutMs, 10);
}

bool RequestLog::WaitForText(uint32_t type, const std::string& needle,
                             size_t count, int timeoutMs) {
  return WaitFor(
      [&](const std::vector<CapturedRequest>& requests) {
        size_t found = 0;
        for (const CapturedRequest& r : requests) {
          if (r.type() == type && r.Text().find(needle) != std::string::npos)
            ++found;
        }
        return found >= count;
      },
      timeoutMs);
}

RequestLog& PrimaryLog() {
  static RequestLog log;
  return log;
}

RequestLog& SecondaryLog() {
  static RequestLog log;
  return log;
}

int CapturePrimary(void* request, void* result) {
  return PrimaryLog().Receive(request, result);
}

int CaptureSecondary(void* request, void* result) {
  return SecondaryLog().Receive(request, result);
}

void InstallPrimaryCapture() {
  StoreHostCallback(&CapturePrimary);
  PrimaryLog().Reset();
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs, int pollMs) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    // Looks once more after the deadline, so a condition met during the last sleep still counts.
    // The steady clock keeps this limit running even while a virtual clock stands still.
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
  return true;
}

size_t CountContaining(const std::vector<std::string>& texts,
                       const std::string& needle) {
  size_t count = 0;
  for (const std::string& text : texts) {
    if (text.find(needle) != std::string::npos) ++count;
  }
  return count;
}

}  // namespace test
}  // namespace norv
