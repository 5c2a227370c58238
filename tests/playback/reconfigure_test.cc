// Configuration changes that reach running players through the run loop:
// the players of the changed devices stop and come back with their new
// subscriptions, every other player keeps playing.  Also the retry of
// recordings that cannot be played, next to one that can.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include "host/module.h"
#include "playback_fixture.h"
#include "recording/ps_format.h"
#include "support/host_fixture.h"
#include "support/request_capture.h"
#include "support/temp_dir.h"
#include "support/test_recording.h"

namespace norv {
namespace {

using test::AudioStream;
using test::CapturedRequest;
using test::PrimaryLog;
using test::Rec;
using test::TestRecord;
using test::VideoStream;
using test::WriteRecording;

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

class ReconfigureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::InstallPrimaryCapture();
    // The run loop keeps its configuration file in the working directory.
    ASSERT_TRUE(temp_.Enter());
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

  // The sources of the frames that arrived after `since`.
  static std::set<uint32_t> SourcesAfter(int64_t since) {
    std::set<uint32_t> sources;
    for (const CapturedRequest& r : PrimaryLog().Snapshot()) {
      if (r.IsFrame() && r.atNanoseconds > since) sources.insert(r.source());
    }
    return sources;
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
    return PrimaryLog().Count([&](const CapturedRequest& r) {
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

  std::vector<std::string> StartOwnRecordings(int n,
                                              std::vector<std::string> devices);

  // The player of b.ps played through the change without a restart.
  void ExpectBKeptPlaying(int64_t changedAt) {
    EXPECT_LE(LongestGapMs(Video(2, 0), changedAt), kLongestPlayingGapMs);
    EXPECT_EQ(1u, LogCount("Opened " + b_ + "."));
    EXPECT_EQ(0u, LogCount("Closed " + b_ + "."));
  }

  // Made first, so that the module and its loop are gone before the
  // working directory is left and removed.
  test::TempDir temp_{"reconfigure"};
  const std::string dir_ = temp_.path;
  CModule module_;
  boost::thread loop_;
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
  const std::vector<CapturedRequest> requests = PrimaryLog().Snapshot();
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
          text.rfind(path + " is not a quorvane recording (", 0) == 0) {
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

// Index of the first request in `requests` that `f` accepts, or -1.
template <class F>
int64_t FirstIndex(const std::vector<CapturedRequest>& requests, F f) {
  for (size_t i = 0; i < requests.size(); ++i) {
    if (f(requests[i])) return static_cast<int64_t>(i);
  }
  return -1;
}

bool IsDisconnection(const CapturedRequest& r, int device) {
  return r.type() == kRequestStatusDocument &&
         r.Text().find("<Device Number=\"" + std::to_string(device) +
                       "\"><Codec") != std::string::npos &&
         r.Text().find("Connected=\"0\"") != std::string::npos;
}

// The host heard "Closed `path`." and, after it, the disconnection of video
// channel 0 of `device`: the order of one player's own reports.
void ExpectClosedThenDisconnected(const std::vector<CapturedRequest>& requests,
                                  const std::string& path, int device) {
  const int64_t closedAt = FirstIndex(requests, [&](const CapturedRequest& r) {
    return r.type() == kRequestLogLine && r.Text() == "Closed " + path + ".";
  });
  ASSERT_NE(-1, closedAt) << path;
  EXPECT_LT(closedAt, FirstIndex(requests, [&](const CapturedRequest& r) {
              return IsDisconnection(r, device);
            }))
      << path;
}

// Starts the loop with `devices` and devices 1 to n, each on a long
// recording of its own, and waits until every one of these plays; returns
// their recordings' paths.
std::vector<std::string> ReconfigureTest::StartOwnRecordings(
    int n, std::vector<std::string> devices) {
  std::vector<std::string> paths;
  for (int i = 1; i <= n; ++i) {
    paths.push_back(dir_ + "/p" + std::to_string(i) + ".ps");
    EXPECT_EQ(0, WriteLongRecording(paths.back()));
    devices.push_back(Device(i, paths.back() + "#1.1.1"));
  }
  StartLoop(devices);
  for (int i = 1; i <= n; ++i) EXPECT_TRUE(WaitForFrame(Video(i, 0), 0)) << i;
  return paths;
}

// A pass that opens many players describes the devices once for all of
// them, after the opens and before any of their frames, instead of once
// per player.  (The players open in one pass, or in two when a pass falls
// between their reopen gates.)
TEST_F(ReconfigureTest, OnePassOfOpensSendsOneDescriptionBeforeTheFrames) {
  const int kPlayers = 8;
  StartOwnRecordings(kPlayers, {});
  const std::vector<CapturedRequest> requests = PrimaryLog().Snapshot();
  size_t descriptions = 0;
  size_t openedSinceDescription = 0;
  bool framesAllowed = false;
  for (const CapturedRequest& r : requests) {
    if (r.type() == kRequestConfigDocument) {
      ++descriptions;
      // Each description after the first follows the opens it reports.
      if (descriptions > 1) {
        EXPECT_GT(openedSinceDescription, 0u);
      }
      openedSinceDescription = 0;
      framesAllowed = descriptions > 1;
    } else if (r.type() == kRequestLogLine &&
               r.Text().compare(0, 7, "Opened ") == 0) {
      ++openedSinceDescription;
    } else if (r.IsFrame()) {
      EXPECT_TRUE(framesAllowed) << "a frame before the description";
    }
  }
  // The first pass's report, then one per pass of opens.
  EXPECT_GE(descriptions, 2u);
  EXPECT_LE(descriptions, 3u);
  EXPECT_EQ(0u, openedSinceDescription);
}

// Shutdown asks every player to stop before it waits for any: their
// one-second rests overlap, and every player's close and disconnection
// report (in that order) reach the host before Shutdown returns.
TEST_F(ReconfigureTest, ShutdownStopsEveryPlayerSideBySide) {
  const std::vector<std::string> paths = StartOwnRecordings(8, {});
  const int64_t start = platform::MonotonicNanoseconds();
  module_.Shutdown();
  const int64_t tookMs = (platform::MonotonicNanoseconds() - start) / kMs;
  // One after another they would take eight seconds.
  EXPECT_LE(tookMs, 4000);
  const std::vector<CapturedRequest> requests = PrimaryLog().Snapshot();
  for (int i = 1; i <= 8; ++i) {
    ExpectClosedThenDisconnected(requests, paths[i - 1], i);
  }
  platform::SleepMilliseconds(300);
  EXPECT_EQ(requests.size(), PrimaryLog().Snapshot().size());
}

// A document that removes many devices stops all their players together.
TEST_F(ReconfigureTest, RemovedDevicesStopTheirPlayersSideBySide) {
  const std::vector<std::string> paths =
      StartOwnRecordings(6, {Device(9, b_ + "#1.1.1")});
  ASSERT_TRUE(WaitForFrame(Video(9, 0), 0));
  std::vector<std::string> removals;
  for (int i = 1; i <= 6; ++i) removals.push_back(Device(i, ""));

  const int64_t changedAt = Send(removals);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    ExpectStopped(path, changedAt);
  }
  EXPECT_LE(LongestGapMs(Video(9, 0), changedAt), kLongestPlayingGapMs);
  EXPECT_EQ(0u, LogCount("Closed " + b_ + "."));
}

// Devices whose address texts differ but name one recording share its
// player, and each receives it with its own channel counts.
TEST_F(ReconfigureTest, EveryAddressTextOfAPathReceivesTheRecording) {
  StartLoop({Device(1, a_ + "#2.1.1"), Device(4, a_ + "#2.2.0")});
  for (uint32_t source : {Video(1, 0), Audio(1, 0), Video(4, 0), Video(4, 1)}) {
    EXPECT_TRUE(WaitForFrame(source, 0)) << source;
  }
  platform::SleepMilliseconds(300);
  EXPECT_EQ(0u, SourcesAfter(0).count(Audio(4, 0)));
  EXPECT_EQ(1u, LogCount("Opened " + a_ + "."));
  EXPECT_EQ(2u, ConnectionReports(4, true));
  EXPECT_EQ(1u, ConnectionReports(1, true));
  // The description that followed the subscriptions carries the stream's
  // properties for both of device 4's channels.
  std::string description;
  for (const CapturedRequest& r : PrimaryLog().Snapshot()) {
    if (r.type() == kRequestConfigDocument) description = r.Text();
  }
  const size_t from = description.find("<Device Number=\"4\"");
  ASSERT_NE(std::string::npos, from);
  const std::string device4 =
      description.substr(from, description.find("</Device>", from) - from);
  EXPECT_NE(std::string::npos,
            device4.find("<Channel Number=\"1\" Height=\"576\" Width=\"720\""))
      << device4;
}

// A device whose address text is new to a path that already plays joins
// the playing player at once; the devices already there play on.
TEST_F(ReconfigureTest, NewAddressTextJoinsThePlayingPlayer) {
  StartTwoPlayers();
  const int64_t changedAt = Send({Device(5, a_ + "#2.1.0")});
  EXPECT_TRUE(WaitForFrame(Video(5, 0), changedAt));
  EXPECT_EQ(1u, ConnectionReports(5, true));
  EXPECT_LE(LongestGapMs(Video(1, 0), changedAt), kLongestPlayingGapMs);
  EXPECT_EQ(1u, LogCount("Opened " + a_ + "."));
  EXPECT_EQ(0u, LogCount("Closed " + a_ + "."));
  EXPECT_EQ(0u, SourcesAfter(0).count(Audio(5, 0)));
  ExpectBKeptPlaying(changedAt);
  // The module's record of what was sent has device 5 from its first
  // picture: its start and its part in the pass it joined, then what it got.
  std::string record;
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        record += module_.sentFile.ForTestTakeLines();
        return record.find("{\"kind\":\"sent\",\"device\":5,") !=
               std::string::npos;
      },
      5000, 20));
  for (const char* line :
       {"{\"kind\":\"start\",\"device\":1,\"recording\":\"a.ps\",",
        "{\"kind\":\"start\",\"device\":5,\"recording\":\"a.ps\",",
        "{\"kind\":\"pass\",\"device\":5,\"stream\":0,\"pass\":1,",
        "{\"kind\":\"start\",\"device\":2,\"recording\":\"b.ps\","}) {
    EXPECT_NE(std::string::npos, record.find(line)) << line << "\n" << record;
  }
}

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
