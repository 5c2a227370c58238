// Configuration changes that reach running players through the run loop:
// the players of the changed devices stop and come back with their new
// subscriptions, every other player keeps playing.  Also the retry of
// recordings that cannot be played, next to one that can.
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include "host/module.h"
#include "playback_fixture.h"

namespace norv {
namespace {

using testing_playback::AudioStream;
using testing_playback::CapturedRequest;
using testing_playback::HostCapture;
using testing_playback::Rec;
using testing_playback::TestRecord;
using testing_playback::VideoStream;
using testing_playback::WriteRecording;

constexpr int64_t kMs = 1000000;  // nanoseconds
// A player that keeps playing delivers a frame every 100 ms; one that is
// stopped and restarted is silent for its one-second rest at least.  The
// bound between the two leaves room for a loaded machine.
constexpr int64_t kLongestPlayingGapMs = 800;
// Stop takes one sleep slice and the one-second rest, after a wait of up
// to one loop pass.
constexpr int64_t kStopWithinMs = 2500;

uint32_t Video(int device, int channel) {
  return kModuleId | static_cast<uint32_t>(device) << 8 |
         static_cast<uint32_t>(channel);
}
uint32_t Audio(int device, int channel) { return Video(device, channel + 16); }

std::string Document(const std::vector<std::string>& devices) {
  std::string text = "<Xarv Delta=\"1\"><Devices ID=\"4718592\">";
  for (const std::string& device : devices) {
    text += "<Device " + device + " />";
  }
  return text + "</Devices></Xarv>";
}

class ReconfigureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostCapture::Install();
    previous_ = std::filesystem::current_path().string();
    dir_ = testing_playback::MakeTempDir("reconfigure");
    ASSERT_FALSE(dir_.empty());
    // The run loop keeps its configuration file in the working directory.
    std::filesystem::current_path(dir_);
    a_ = dir_ + "/a.ps";
    b_ = dir_ + "/b.ps";
    c_ = dir_ + "/c.ps";
    for (const std::string& path : {a_, b_, c_}) {
      ASSERT_EQ(0, WriteLongRecording(path));
    }
  }

  void TearDown() override {
    module_.Shutdown();
    if (loop_.joinable()) {
      EXPECT_TRUE(loop_.try_join_for(boost::chrono::seconds(10)));
    }
    StoreHostCallback(nullptr);
    std::filesystem::current_path(previous_);
  }

  // 30 seconds of one video and one audio stream at 10 records a second
  // each, longer than any test, so a player that keeps playing never
  // reaches its rest.
  static int WriteLongRecording(const std::string& path) {
    std::vector<TestRecord> records;
    for (int i = 0; i < 300; ++i) {
      records.push_back(Rec(0, 10, 0, i / 10, (i % 10) * 100, 1));
      records.push_back(Rec(16, 10, 0, i / 10, (i % 10) * 100 + 50, 2));
    }
    return WriteRecording(path, {VideoStream(0, 0, 0), AudioStream(16, 0)},
                          records);
  }

  void StartLoop(const std::vector<std::string>& devices) {
    Send(devices);
    loop_ = boost::thread([this] { module_.Run(); });
  }

  // Queues a change document; returns the monotonic time it was queued.
  int64_t Send(const std::vector<std::string>& devices) {
    const std::string text = Document(devices);
    int64_t at = platform::MonotonicNanoseconds();
    module_.EnqueueMessage(text.data(), static_cast<int32_t>(text.size()));
    return at;
  }

  // Arrival time of the n-th (from 1) log line equal to `text`, waiting up
  // to `timeoutMs` for it; -1 when it does not come.
  static int64_t LogArrival(const std::string& text, size_t n,
                            uint32_t timeoutMs = 6000) {
    int64_t at = -1;
    HostCapture::WaitFor(
        [&] {
          size_t seen = 0;
          for (const CapturedRequest& r : HostCapture::Snapshot()) {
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
    return HostCapture::Count([&](const CapturedRequest& r) {
      return r.type() == kRequestLogLine && r.Text() == text;
    });
  }

  // Waits for a frame from `source` that arrives after `since`.
  static bool WaitForFrame(uint32_t source, int64_t since,
                           uint32_t timeoutMs = 6000) {
    return HostCapture::WaitFor(
        [&] {
          return HostCapture::Count([&](const CapturedRequest& r) {
                   return r.IsFrame() && r.source() == source &&
                          r.atNanoseconds > since;
                 }) > 0;
        },
        timeoutMs);
  }

  // The sources of the frames that arrived after `since`.
  static std::set<uint32_t> SourcesAfter(int64_t since) {
    std::set<uint32_t> sources;
    for (const CapturedRequest& r : HostCapture::Snapshot()) {
      if (r.IsFrame() && r.atNanoseconds > since) sources.insert(r.source());
    }
    return sources;
  }

  // The longest time without a frame from `source` between `from` and now.
  static int64_t LongestGapMs(uint32_t source, int64_t from) {
    int64_t last = from;
    int64_t longest = 0;
    for (const CapturedRequest& r : HostCapture::Snapshot()) {
      if (!r.IsFrame() || r.source() != source || r.atNanoseconds <= from) {
        continue;
      }
      longest = std::max(longest, r.atNanoseconds - last);
      last = r.atNanoseconds;
    }
    longest = std::max(longest, platform::MonotonicNanoseconds() - last);
    return longest / kMs;
  }

  std::string Device(int number, const std::string& address) {
    return "Number=\"" + std::to_string(number) + "\" ipAddress=\"" + address +
           "\"";
  }

  // Starts devices 1 on a.ps and 2 on b.ps, with `counts`, and waits until
  // both play.
  void StartTwoPlayers(const std::string& counts = "1.1.1") {
    StartLoop({Device(1, a_ + "#" + counts), Device(2, b_ + "#" + counts)});
    ASSERT_TRUE(WaitForFrame(Video(1, 0), 0));
    ASSERT_TRUE(WaitForFrame(Video(2, 0), 0));
  }

  // Connection status documents sent for video channel 0 of `device`.
  static size_t ConnectionReports(int device, bool connected) {
    const std::string number =
        "<Device Number=\"" + std::to_string(device) + "\"><Codec";
    const std::string state =
        std::string("Connected=\"") + (connected ? "1" : "0") + "\"";
    return HostCapture::Count([&](const CapturedRequest& r) {
      return r.type() == kRequestStatusDocument &&
             r.Text().find(number) != std::string::npos &&
             r.Text().find(state) != std::string::npos;
    });
  }

  // The player of `path` closes its recording within kStopWithinMs of
  // `changedAt`; returns when it did.
  static int64_t ExpectStopped(const std::string& path, int64_t changedAt) {
    int64_t closedAt = LogArrival("Closed " + path + ".", 1);
    EXPECT_NE(-1, closedAt);
    EXPECT_LE((closedAt - changedAt) / kMs, kStopWithinMs);
    return closedAt;
  }

  // The player of `path` stops and opens again; returns the time of that
  // second open.
  static int64_t ExpectRestarted(const std::string& path, int64_t changedAt) {
    ExpectStopped(path, changedAt);
    int64_t reopenedAt = LogArrival("Opened " + path + ".", 2);
    EXPECT_NE(-1, reopenedAt);
    return reopenedAt;
  }

  // The player of b.ps played through the change without a restart.
  void ExpectBKeptPlaying(int64_t changedAt) {
    EXPECT_LE(LongestGapMs(Video(2, 0), changedAt), kLongestPlayingGapMs);
    EXPECT_EQ(1u, LogCount("Opened " + b_ + "."));
    EXPECT_EQ(0u, LogCount("Closed " + b_ + "."));
  }

  CModule module_;
  boost::thread loop_;
  std::string previous_;
  std::string dir_;
  std::string a_, b_, c_;
};

TEST_F(ReconfigureTest, ChangedChannelCountsRestartThePlayerWithNewChannels) {
  StartTwoPlayers();
  ASSERT_TRUE(WaitForFrame(Audio(1, 0), 0));
  int64_t changedAt = Send({Device(1, a_ + "#1.2.0")});
  int64_t reopenedAt = ExpectRestarted(a_, changedAt);
  ASSERT_TRUE(WaitForFrame(Video(1, 1), reopenedAt));
  platform::SleepMilliseconds(300);
  std::set<uint32_t> sources = SourcesAfter(reopenedAt);
  EXPECT_EQ(1u, sources.count(Video(1, 0)));
  EXPECT_EQ(0u, sources.count(Audio(1, 0)));
  ExpectBKeptPlaying(changedAt);
}

TEST_F(ReconfigureTest, RaisedDeviceCountAddsAPlayingDevice) {
  StartTwoPlayers();
  // Device 2's group grows to two: the rebuild adds device 3.
  int64_t changedAt = Send({Device(2, b_ + "#2.1.1")});
  int64_t reopenedAt = ExpectRestarted(b_, changedAt);
  EXPECT_TRUE(WaitForFrame(Video(3, 0), reopenedAt));
  EXPECT_TRUE(WaitForFrame(Audio(3, 0), reopenedAt));
  EXPECT_TRUE(WaitForFrame(Video(2, 0), reopenedAt));
  // The player of a.ps was not touched.
  EXPECT_LE(LongestGapMs(Video(1, 0), changedAt), kLongestPlayingGapMs);
  EXPECT_EQ(0u, LogCount("Closed " + a_ + "."));
}

TEST_F(ReconfigureTest, AddedDeviceOnAnotherRecordingStartsOnlyItsPlayer) {
  StartTwoPlayers();
  int64_t changedAt = Send({Device(7, c_ + "#1.1.1")});
  EXPECT_TRUE(WaitForFrame(Video(7, 0), changedAt));
  EXPECT_LE(LongestGapMs(Video(1, 0), changedAt), kLongestPlayingGapMs);
  EXPECT_EQ(0u, LogCount("Closed " + a_ + "."));
  ExpectBKeptPlaying(changedAt);
}

TEST_F(ReconfigureTest, DisabledDeviceIsReportedDisconnectedAndGetsNothing) {
  StartTwoPlayers();
  int64_t changedAt = Send({"Number=\"1\" Enabled=\"0\""});
  int64_t reopenedAt = ExpectRestarted(a_, changedAt);
  EXPECT_EQ(1u, ConnectionReports(1, false));
  // The player of a.ps plays again, but delivers nothing to the disabled
  // device; b.ps played on.
  platform::SleepMilliseconds(1000);
  EXPECT_EQ(1u, LogCount("Closed " + a_ + "."));
  std::set<uint32_t> sources = SourcesAfter(reopenedAt);
  EXPECT_EQ(0u, sources.count(Video(1, 0)));
  EXPECT_EQ(0u, sources.count(Audio(1, 0)));
  ExpectBKeptPlaying(changedAt);
}

TEST_F(ReconfigureTest, ReenabledDeviceReceivesAgain) {
  StartLoop({Device(1, a_ + "#1.1.1") + " Enabled=\"0\"",
             Device(2, b_ + "#1.1.1")});
  ASSERT_TRUE(WaitForFrame(Video(2, 0), 0));
  ASSERT_NE(-1, LogArrival("Opened " + a_ + ".", 1));
  platform::SleepMilliseconds(300);
  EXPECT_TRUE(SourcesAfter(0).count(Video(1, 0)) == 0);

  int64_t changedAt = Send({"Number=\"1\" Enabled=\"1\""});
  int64_t reopenedAt = ExpectRestarted(a_, changedAt);
  EXPECT_TRUE(WaitForFrame(Video(1, 0), reopenedAt));
  EXPECT_TRUE(WaitForFrame(Audio(1, 0), reopenedAt));
  EXPECT_EQ(1u, ConnectionReports(1, true));
  ExpectBKeptPlaying(changedAt);
}

TEST_F(ReconfigureTest, RemovedDeviceStopsItsPlayerForGood) {
  StartTwoPlayers();
  int64_t changedAt = Send({Device(1, "")});
  int64_t closedAt = ExpectStopped(a_, changedAt);
  platform::SleepMilliseconds(1500);  // longer than the reopen interval
  EXPECT_EQ(1u, LogCount("Opened " + a_ + "."));
  std::set<uint32_t> sources = SourcesAfter(closedAt);
  EXPECT_EQ(0u, sources.count(Video(1, 0)));
  EXPECT_EQ(0u, sources.count(Audio(1, 0)));
  ExpectBKeptPlaying(changedAt);
}

// Recordings that cannot be played are retried at most once a second, each
// try logged, while a device on a good recording plays on.
TEST_F(ReconfigureTest, UnplayableRecordingsAreRetriedOnceASecond) {
  const std::string missing = dir_ + "/missing.ps";
  const std::string directory = dir_ + "/folder";
  const std::string garbage = dir_ + "/garbage.ps";
  ASSERT_TRUE(std::filesystem::create_directory(directory));
  std::FILE* f = std::fopen(garbage.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (int i = 0; i < 5000; ++i) std::fputc((i * 7919) & 0xFF, f);
  std::fclose(f);

  int64_t startedAt = platform::MonotonicNanoseconds();
  StartLoop({Device(1, b_ + "#1.1.1"), Device(2, missing + "#1.1.1"),
             Device(3, directory + "#1.1.1"), Device(4, garbage + "#1.1.1")});
  ASSERT_TRUE(WaitForFrame(Video(1, 0), 0));
  platform::SleepMilliseconds(3500);

  EXPECT_LE(LongestGapMs(Video(1, 0), LogArrival("Opened " + b_ + ".", 1)),
            kLongestPlayingGapMs);
  const std::vector<CapturedRequest> requests = HostCapture::Snapshot();
  const int64_t seconds =
      (platform::MonotonicNanoseconds() - startedAt) / 1000 / kMs;
  for (const std::string& path : {missing, directory, garbage}) {
    SCOPED_TRACE(path);
    std::vector<int64_t> tries;
    size_t closes = 0;
    for (const CapturedRequest& r : requests) {
      if (r.type() != kRequestLogLine) continue;
      const std::string text = r.Text();
      if (text.rfind("Failed to open " + path + " (error -", 0) == 0 ||
          text.rfind("Failed to read headers in " + path + " (error -", 0) ==
              0) {
        tries.push_back(r.atNanoseconds);
      }
      if (text == "Closed " + path + ".") ++closes;
    }
    // About one try a second since the first pass, each one closed again.
    EXPECT_GE(tries.size(), 2u);
    EXPECT_LE(tries.size(), static_cast<size_t>(seconds) + 1);
    for (size_t i = 1; i < tries.size(); ++i) {
      EXPECT_GE((tries[i] - tries[i - 1]) / kMs, 900) << i;
    }
    EXPECT_LE(closes, tries.size());
    EXPECT_GE(closes + 1, tries.size());
  }
  std::set<uint32_t> sources = SourcesAfter(0);
  for (int device = 2; device <= 4; ++device) {
    EXPECT_EQ(0u, sources.count(Video(device, 0))) << device;
  }
}

}  // namespace
}  // namespace norv
