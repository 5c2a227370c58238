// The run loop when memory runs out: every allocation of one pass is made to
// fail in turn, and after each failure the device model must be one that a
// whole number of the pass's messages would give (a message that fails is
// skipped, never half applied), the failure must reach the host as one log
// line, and the loop must carry on.
//
// This program replaces the global operator new, so it is a test program of
// its own.  TinyXML is not exception-safe and may lose a node when an
// allocation inside it fails; its leaks are not reported (CMakeLists.txt).
#include <cstdlib>
#include <deque>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "devices/device.h"
#include "link/host_request.h"
#include "host/module.h"
#include "support/devices_fixture.h"
#include "support/host_fixture.h"
#include "support/request_capture.h"

namespace norv {
namespace {

// The test thread arms one failing allocation; other threads and the
// capturing host callback are never failed.
thread_local long failAt = 0;  // 0: nothing armed
thread_local long allocations = 0;
thread_local bool inHost = false;

}  // namespace
}  // namespace norv

__attribute__((noinline)) void* operator new(size_t size) {
  if (norv::failAt != 0 && !norv::inHost &&
      ++norv::allocations == norv::failAt) {
    throw std::bad_alloc();
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
  std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

namespace norv {
namespace {

constexpr uint32_t kLogLine = 64;

int Host(void* request, void* result) {
  inHost = true;
  test::CapturePrimary(request, result);
  inHost = false;
  return 0;
}

const char kStart[] =
    "<Xarv><Devices ID=\"4718592\">"
    "<Device Number=\"1\" ipAddress=\"a.ps#1.2.1\" />"
    "<Device Number=\"3\" ipAddress=\"b.ps#1.1.1\" />"
    "</Devices></Xarv>";
// Readdresses device 1 (its group grows by a copy), names and stores an
// element for device 3, and adds device 7.
const char kFirst[] =
    "<Xarv Delta=\"1\"><Devices ID=\"4718592\">"
    "<Device Number=\"1\" ipAddress=\"c.ps#2.1.1\" />"
    "<Device Number=\"3\"><Video><Input Number=\"0\" Name=\"Gate\">"
    "<OSD Text=\"t\" /></Input></Video></Device>"
    "<Device Number=\"7\" ipAddress=\"d.ps#1.3.0\" />"
    "</Devices></Xarv>";
// Removes device 3 and disables a channel of device 1.
const char kSecond[] =
    "<Xarv Delta=\"1\"><Devices ID=\"4718592\">"
    "<Device Number=\"3\" ipAddress=\"\" />"
    "<Device Number=\"1\"><Codec><Encoder><Channel Number=\"0\" "
    "Enabled=\"0\" /></Encoder></Codec></Device>"
    "</Devices></Xarv>";

class RunLoopFaultTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    test::TempDirTest::SetUp();
    StoreHostCallback(&Host);
  }
  void TearDown() override {
    StoreHostCallback(nullptr);
  }

  // The model after the start document and then `batch` (unarmed),
  // followed by one pass with nothing queued.
  static std::string ModelAfter(const std::deque<std::string>& batch) {
    CModule module;
    TiXmlDocument document;
    module.RunPass(document, {kStart}, true);
    module.RunPass(document, batch, false);
    module.RunPass(document, {}, false);
    return test::ModelText(module.devices);
  }
};

size_t FailureLines() {
  size_t n = 0;
  for (const std::string& line : test::PrimaryLog().Texts(kLogLine)) {
    if (line.rfind("Failed to ", 0) == 0) ++n;
  }
  return n;
}

TEST_F(RunLoopFaultTest, EveryFailedAllocationSkipsWholeMessagesOnly) {
  const std::set<std::string> allowed = {
      ModelAfter({}), ModelAfter({kFirst}), ModelAfter({kSecond}),
      ModelAfter({kFirst, kSecond})};
  const std::string complete = ModelAfter({kFirst, kSecond});
  ASSERT_EQ(allowed.size(), 4u);

  long point = 1;
  for (;; ++point) {
    SCOPED_TRACE(point);
    CModule module;
    TiXmlDocument document;
    module.RunPass(document, {kStart}, true);
    test::PrimaryLog().Clear();
    const std::deque<std::string> batch = {kFirst, kSecond};
    allocations = 0;
    failAt = point;
    try {
      module.RunPass(document, batch, false);
    } catch (...) {
      failAt = 0;
      ADD_FAILURE() << "RunPass let an exception out";
      break;
    }
    failAt = 0;
    const bool failed = allocations >= point;
    // A report that failed is made by the next pass.
    module.RunPass(document, {}, false);
    const std::string model = test::ModelText(module.devices);
    if (!failed) {
      EXPECT_EQ(model, complete);
      EXPECT_EQ(FailureLines(), 0u);
      break;
    }
    EXPECT_EQ(allowed.count(model), 1u) << model;
    EXPECT_EQ(FailureLines(), 1u);
  }
  // The sweep went over every allocation of the pass.
  EXPECT_GT(point, 100);
  RecordProperty("allocations", static_cast<int>(point));
}

}  // namespace
}  // namespace norv
