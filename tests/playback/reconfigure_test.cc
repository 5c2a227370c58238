// A player run by the run loop on the system's clock, for a host whose
// callback blocks each call for a while in real time.  (Configuration
// changes and changed recordings are played on the manual clock, in
// reconfigure_clock_test.cc.)
#include <string>
#include <vector>

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include "host/module.h"
#include "platform/platform.h"
#include "reconfigure_fixture.h"
#include "support/host_fixture.h"
#include "support/request_capture.h"
#include "support/temp_dir.h"
#include "support/test_recording.h"

namespace norv {
namespace {

using test::CapturedRequest;
using test::Device;
using test::ExpectClosedThenDisconnected;
using test::PrimaryLog;
using test::Rec;
using test::TestRecord;
using test::VideoStream;
using test::WriteRecording;

constexpr int64_t kMs = 1000000;  // nanoseconds

class ReconfigureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::InstallPrimaryCapture();
    // The run loop keeps its configuration file in the working directory.
    ASSERT_TRUE(temp_.Enter());
  }

  void TearDown() override {
    module_.Shutdown();
    if (loop_.joinable()) {
      EXPECT_TRUE(loop_.try_join_for(boost::chrono::seconds(10)));
    }
    StoreHostCallback(nullptr);
  }

  // Queues a change document with `devices` and runs the loop on a thread
  // of its own.
  void StartLoop(const std::vector<std::string>& devices) {
    const std::string text = test::ChangeDocument(devices);
    module_.EnqueueMessage(text.data(), static_cast<int32_t>(text.size()));
    loop_ = boost::thread([this] { module_.Run(); });
  }

  // Made first, so that the module and its loop are gone before the
  // working directory is left and removed.
  test::TempDir temp_{"reconfigure"};
  const std::string dir_ = temp_.path;
  CModule module_;
  boost::thread loop_;
};

// A host whose callback holds every call for 200 ms: frames arrive late,
// but each one once and in order, and Shutdown still returns soon after the
// call in progress has returned.
TEST_F(ReconfigureTest, SlowHostGetsEveryFrameOnceAndShutdownStillReturns) {
  std::vector<TestRecord> records;
  for (int i = 0; i < 100; ++i) {
    records.push_back(
        Rec(0, 10, 0, i / 10, (i % 10) * 100, static_cast<uint8_t>(i + 1)));
  }
  const std::string path = dir_ + "/slow.ps";
  ASSERT_EQ(0, WriteRecording(path, {VideoStream(0, 0, 0)}, records));
  PrimaryLog().delayMs.store(200);
  StartLoop({Device(1, path + "#1.1.0")});
  auto frameTags = [] {
    std::vector<int> tags;
    for (const CapturedRequest& r : PrimaryLog().Snapshot()) {
      if (r.IsFrame()) tags.push_back(static_cast<uint8_t>(r.payload[0]));
    }
    return tags;
  };
  ASSERT_TRUE(test::WaitUntil([&] { return frameTags().size() >= 8; },
                                   10000));
  const int64_t start = platform::MonotonicNanoseconds();
  module_.Shutdown();
  const int64_t tookMs = (platform::MonotonicNanoseconds() - start) / kMs;
  PrimaryLog().delayMs.store(0);
  // Up to 200 ms for the call in progress, the one-second rest, three more
  // held calls for the close, and room for a loaded machine.
  EXPECT_LE(tookMs, 4000);
  const std::vector<int> tags = frameTags();
  for (size_t i = 0; i < tags.size(); ++i) {
    ASSERT_EQ(static_cast<int>(i + 1), tags[i]) << i;
  }
  ExpectClosedThenDisconnected(PrimaryLog().Snapshot(), path, 1);
}

}  // namespace
}  // namespace norv
