// The host's side of the callback for tests: callbacks that keep a copy of
// every request they receive (with what it points to, and when it came),
// the checks tests make on those copies, and polling waits.
//
// Threading: the plug-in enters the callbacks from several threads at once;
// every access to a log's requests goes through its mutex, and its answer
// settings are atomic.  A predicate given to a log's Count runs with that
// mutex held and must not use the log itself.
#ifndef QUORVANE_TESTS_SUPPORT_REQUEST_CAPTURE_H_
#define QUORVANE_TESTS_SUPPORT_REQUEST_CAPTURE_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/thread/mutex.hpp>

#include "link/host_request.h"

namespace norv {
namespace test {

// One request as the host received it.
struct CapturedRequest {
  std::array<uint8_t, kHostRequestSize> block{};
  std::array<uint8_t, kHostResultSize> result{};
  std::string payload;              // the dataLength bytes at `data`
  const uint8_t* pointer = nullptr;  // `data` itself
  // Documents only: a zero byte follows the counted text.
  bool terminated = false;
  int64_t atNanoseconds = 0;  // the platform's monotonic clock on arrival

  // Little-endian fields of the request block.
  uint32_t U32(size_t offset) const;
  uint16_t U16(size_t offset) const;
  uint32_t type() const { return U32(kRequestTypeOffset); }
  uint32_t source() const { return U32(kRequestSourceIdOffset); }
  uint32_t format() const { return U32(kRequestFormatOffset); }
  uint32_t seconds() const { return U32(kRequestSecondsOffset); }
  uint16_t milliseconds() const { return U16(kRequestMillisecondsOffset); }
  bool IsFrame() const {
    return type() == kRequestVideoFrame || type() == kRequestAudioFrame;
  }
  // The payload as text, without the terminating zero a log line counts.
  std::string Text() const;
};

inline bool IsFrame(const CapturedRequest& r) { return r.IsFrame(); }
inline bool IsLog(const CapturedRequest& r) {
  return r.type() == kRequestLogLine;
}
inline bool IsStatus(const CapturedRequest& r) {
  return r.type() == kRequestStatusDocument;
}

class RequestLog {
 public:
  // Keeps a copy of the request, then answers as the settings below say.
  // Returns 0.
  int Receive(void* request, void* result);

  std::vector<CapturedRequest> Snapshot();
  void Clear();
  // Clear, and the settings back to a host that answers at once.
  void Reset();
  size_t Count(uint32_t type);
  size_t Count(const std::function<bool(const CapturedRequest&)>& accept);
  // Texts of the requests of `type`, in arrival order.
  std::vector<std::string> Texts(uint32_t type);
  // Polls until `done` holds for the captured requests; false on timeout.
  bool WaitFor(const std::function<bool(const std::vector<CapturedRequest>&)>&
                   done,
               int timeoutMs);
  // Waits until `count` requests of `type` contain `needle`.
  bool WaitForText(uint32_t type, const std::string& needle, size_t count,
                   int timeoutMs);

  // Every call is kept and then held this many milliseconds, as a slow host
  // would hold it (a platform sleep: on the test platform's manual clock,
  // virtual milliseconds).
  std::atomic<uint32_t> delayMs{0};
  // While set, every frame request is kept and then answered by throwing
  // std::runtime_error("host refused the frame"), as a host whose own code
  // fails might.  Only for a plug-in in the same program.
  std::atomic<bool> throwOnFrames{false};

 private:
  boost::mutex lock_;
  std::vector<CapturedRequest> requests_;
};

// Two independent callbacks, each keeping its requests in its own log.
RequestLog& PrimaryLog();
RequestLog& SecondaryLog();
int CapturePrimary(void* request, void* result);
int CaptureSecondary(void* request, void* result);

// Makes CapturePrimary the callback the plug-in's code in this program
// sends to, with PrimaryLog reset.
void InstallPrimaryCapture();

// Polls every `pollMs` until `done` holds; false when it still does not
// after `timeoutMs`.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs,
               int pollMs = 2);

// Number of entries of `texts` that contain `needle`.
size_t CountContaining(const std::vector<std::string>& texts,
                       const std::string& needle);

}  // namespace test
}  // namespace norv

#endif  // QUORVANE_TESTS_SUPPORT_REQUEST_CAPTURE_H_
