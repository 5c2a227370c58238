// Test helpers: host callbacks that record every request they receive, and
// a fixture that runs each test in a fresh temporary working directory.
//
// The callbacks may be entered from several threads at once; every access
// to a log goes through its mutex.
#ifndef QUORVANE_TESTS_HOST_REQUEST_CAPTURE_H_
#define QUORVANE_TESTS_HOST_REQUEST_CAPTURE_H_

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/thread/mutex.hpp>
#include <gtest/gtest.h>

namespace norv {
namespace test {

struct CapturedRequest {
  std::array<uint8_t, 192> block;
  std::array<uint8_t, 12> result;
  std::string payload;  // the dataLength bytes at `data`
  // Documents only: a zero byte follows the counted text.
  bool terminated = false;

  uint32_t Field(uint32_t offset) const;
  uint32_t type() const { return Field(32); }
  // The payload as text, without the terminating zero a log line counts.
  std::string Text() const;
};

class RequestLog {
 public:
  void Add(const void* request, const void* result);
  std::vector<CapturedRequest> Snapshot();
  void Clear();
  size_t Count(uint32_t type);
  // Texts of the requests of `type`, in arrival order.
  std::vector<std::string> Texts(uint32_t type);
  // Polls until `done` holds for the captured requests; false on timeout.
  bool WaitFor(const std::function<bool(const std::vector<CapturedRequest>&)>&
                   done,
               int timeoutMs);
  // Waits until `count` requests of `type` contain `needle`.
  bool WaitForText(uint32_t type, const std::string& needle, size_t count,
                   int timeoutMs);

 private:
  boost::mutex lock_;
  std::vector<CapturedRequest> requests_;
};

// Two independent callbacks, each recording into its own log.
RequestLog& PrimaryLog();
RequestLog& SecondaryLog();
int CapturePrimary(void* request, void* result);
int CaptureSecondary(void* request, void* result);

// Number of times `needle` occurs in `texts`' entries.
size_t CountContaining(const std::vector<std::string>& texts,
                       const std::string& needle);

// Runs the test inside a new temporary directory (the plug-in writes its
// configuration file to the working directory) and restores the previous
// working directory afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string dir_;

 private:
  std::string previous_;
};

// The text of a configuration change document holding `devices`, one
// <Device .../> attribute text each, e.g. `Number="4" ipAddress="p#1.1.1"`.
std::string ChangeDocument(const std::vector<std::string>& devices,
                           const char* delta = "1");

bool FileContains(const std::string& path, const std::string& needle);
// Polls until the file contains `needle`: the loop saves the configuration
// just after it has sent the description that a test waits for.
bool WaitForFileContaining(const std::string& path, const std::string& needle,
                           int timeoutMs = 3000);

}  // namespace test
}  // namespace norv

#endif  // QUORVANE_TESTS_HOST_REQUEST_CAPTURE_H_
