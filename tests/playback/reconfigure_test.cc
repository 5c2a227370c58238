// Players run by the run loop on the system's disk and clock: recordings
// changed or damaged on disk under their players, and a host whose
// callback blocks each call.  (The configuration changes themselves are
// played on the manual clock, in reconfigure_clock_test.cc.)
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include "host/module.h"
#include "playback_fixture.h"
#include "reconfigure_fixture.h"
#include "recording/ps_format.h"
#include "support/host_fixture.h"
#include "support/request_capture.h"
#include "support/temp_dir.h"
#include "support/test_recording.h"

namespace norv {
namespace {

using test::CapturedRequest;
using test::ExpectClosedThenDisconnected;
using test::Device;
using test::PrimaryLog;
using test::Rec;
using test::TestRecord;
using test::Video;
using test::VideoStream;
using test::WriteLongRecording;
using test::WriteRecording;

constexpr int64_t kMs = 1000000;  // nanoseconds
// A player that keeps playing delivers a frame every 100 ms; one that is
// stopped and restarted is silent for its one-second rest at least.  The
// bound between the two leaves room for a loaded machine.
constexpr int64_t kLongestPlayingGapMs = 800;

class ReconfigureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::InstallPrimaryCapture();
    // The run loop keeps its configuration file in the working directory.
    ASSERT_TRUE(temp_.Enter());
    b_ = dir_ + "/b.ps";
    ASSERT_EQ(0, WriteLongRecording(b_));
  }

  void TearDown() override {
    module_.Shutdown();
    if (loop_.joinable()) {
      EXPECT_TRUE(loop_.try_join_for(boost::chrono::seconds(10)));
    }
    StoreHostCallback(nullptr);
  }

  void StartLoop(const std::vector<std::string>& devices) {
    Send(devices);
    loop_ = boost::thread([this] { module_.Run(); });
  }

  // Queues a change document; returns the monotonic time it was queued.
  int64_t Send(const std::vector<std::string>& devices) {
    const std::string text = test::ChangeDocument(devices);
    int64_t at = platform::MonotonicNanoseconds();
    module_.EnqueueMessage(text.data(), static_cast<int32_t>(text.size()));
    return at;
  }

  // Arrival time of the n-th (from 1) log line equal to `text`, waiting up
  // to `timeoutMs` for it; -1 when it does not come.
  static int64_t LogArrival(const std::string& text, size_t n,
                            int timeoutMs = 6000) {
    int64_t at = -1;
    test::WaitUntil(
        [&] {
          size_t seen = 0;
          for (const CapturedRequest& r : PrimaryLog().Snapshot()) {
            if (r.type() == kRequestLogLine && r.Text() == text && ++seen == n) {
              at = r.atNanoseconds;
              return true;
            }
          }
          return false;
        },
        timeoutMs);
    return at;
  }

  static size_t LogCount(const std::string& text) {
    return PrimaryLog().Count([&](const CapturedRequest& r) {
      return r.type() == kRequestLogLine && r.Text() == text;
    });
  }

  // Waits for a frame from `source` that arrives after `since`.
  static bool WaitForFrame(uint32_t source, int64_t since,
                           int timeoutMs = 6000) {
    return test::WaitUntil(
        [&] {
          return PrimaryLog().Count([&](const CapturedRequest& r) {
                   return r.IsFrame() && r.source() == source &&
                          r.atNanoseconds > since;
                 }) > 0;
        },
        timeoutMs);
  }

  // The longest time without a frame from `source` between `from` and now.
  static int64_t LongestGapMs(uint32_t source, int64_t from) {
    int64_t last = from;
    int64_t longest = 0;
    for (const CapturedRequest& r : PrimaryLog().Snapshot()) {
      if (!r.IsFrame() || r.source() != source || r.atNanoseconds <= from) {
        continue;
      }
      longest = std::max(longest, r.atNanoseconds - last);
      last = r.atNanoseconds;
    }
    longest = std::max(longest, platform::MonotonicNanoseconds() - last);
    return longest / kMs;
  }

  // Made first, so that the module and its loop are gone before the
  // working directory is left and removed.
  test::TempDir temp_{"reconfigure"};
  const std::string dir_ = temp_.path;
  CModule module_;
  boost::thread loop_;
  std::string b_;
};

// Recordings deleted, truncated or replaced under their players, or with an
// index damaged on disk, end or fail only their own players.  The changes
// are made side by side in one run on purpose: each player must stop while
// the others, and the player of b.ps, play on.
TEST_F(ReconfigureTest, ChangedAndDamagedRecordingsStopOnlyTheirOwnPlayers) {
  std::vector<TestRecord> records;
  for (int i = 0; i < 20; ++i) {
    records.push_back(Rec(0, 10, 0, i / 10, (i % 10) * 100, 1, 1024));
  }
  std::vector<std::string> paths;
  std::vector<std::string> devices = {Device(9, b_ + "#1.1.1")};
  for (int i = 1; i <= 4; ++i) {
    paths.push_back(dir_ + "/s" + std::to_string(i) + ".ps");
    ASSERT_EQ(0, WriteRecording(paths.back(), {VideoStream(0, 0, 0)}, records));
    devices.push_back(Device(i, paths.back() + "#1.1.0"));
  }
  StartLoop(devices);
  for (int i = 1; i <= 4; ++i) ASSERT_TRUE(WaitForFrame(Video(i, 0), 0));
  ASSERT_TRUE(WaitForFrame(Video(9, 0), 0));

  const int64_t changedAt = platform::MonotonicNanoseconds();
  // Some systems keep a deleted file under its name while it is open, or
  // refuse to replace an open file; those changes are not made there.
  const bool deleted = test::DeletionOfOpenFilesIsVisible(dir_);
  if (deleted) {
    ASSERT_TRUE(std::filesystem::remove(paths[0]));
    ASSERT_TRUE(std::filesystem::remove(paths[0] + "i"));
  }
  std::filesystem::resize_file(paths[1], kPSHeaderAreaSize + 3000);
  const std::string other = dir_ + "/other.ps";
  ASSERT_EQ(0, WriteRecording(other, {VideoStream(0, 0, 0)},
                              {Rec(0, 7, 0, 0, 0, 9)}));
  const bool replaced =
      platform::RenameFile(other, paths[2]) == platform::FileStatus::kOk &&
      platform::RenameFile(other + "i", paths[2] + "i") ==
          platform::FileStatus::kOk;
  // The index of the fourth now counts FF FF FF FF records; its player
  // meets that when a configuration change opens it again.
  std::FILE* f = std::fopen((paths[3] + "i").c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(0, std::fseek(f, 20, SEEK_SET));
  for (int i = 0; i < 4; ++i) std::fputc(0xFF, f);
  std::fclose(f);
  Send({"Number=\"4\" Enabled=\"0\""});

  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(paths[i]);
    if ((i == 0 && !deleted) || (i == 2 && !replaced)) continue;
    EXPECT_NE(-1, LogArrival("Closed " + paths[i] + ".", 1));
  }
  if (deleted) {
    EXPECT_NE(-1,
              LogArrival("Failed to open " + paths[0] + " (error -2).", 1));
  }
  EXPECT_NE(-1, LogArrival("Failed to open " + paths[3] + " (error -4).", 1));
  if (replaced) {
    EXPECT_TRUE(
        WaitForFrame(Video(3, 0), LogArrival("Closed " + paths[2] + ".", 1)));
  }
  EXPECT_LE(LongestGapMs(Video(9, 0), changedAt), kLongestPlayingGapMs);
  EXPECT_EQ(0u, LogCount("Closed " + b_ + "."));
  if (!deleted || !replaced) {
    GTEST_SKIP() << "the other changes pass; not made on this system:"
                 << (deleted ? "" : " deletion of an open file")
                 << (replaced ? "" : " replacement of an open file");
  }
}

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
