// The file player without its thread: the reopen gate, the stream lists read
// from a recording, the log lines of opening and closing, the disconnection
// reports, and the channel subscriptions.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/device.h"
#include "playback/ps_thread.h"
#include "playback_fixture.h"
#include "support/request_capture.h"
#include "support/temp_dir.h"
#include "support/test_recording.h"

namespace norv {
namespace {

using test::AudioStream;
using test::ConnectionText;
using test::MotionText;
using test::PrimaryLog;
using test::Rec;
using test::TestStream;
using test::VideoStream;
using test::WriteRecording;

// Several tests compare the whole result with an exact list or count, so an extra log line fails
// them just as a missing one does.
std::vector<std::string> LogLines() {
  return PrimaryLog().Texts(kRequestLogLine);
}

// Motion reports and connection reports both arrive under this one request type, so a video
// channel that goes from connected to closed adds two texts here, motion first.
std::vector<std::string> StatusTexts() {
  return PrimaryLog().Texts(kRequestStatusDocument);
}

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Some tests compare the log without clearing it first, so each test must begin with a fresh,
    // empty capture, installed before its player exists.
    test::InstallPrimaryCapture();
    // With an empty directory name, dir_ + "/rec.ps" would point into the root of the file system.
    ASSERT_FALSE(dir_.empty());
  }

  // The address is the path, a '#', and three numbers. The second is the video channels per device
  // and the third the audio channels: "1.2.1" with one device gives two video subscriptions and
  // one audio subscription.
  std::unique_ptr<CPSThread> Player(const std::string& path,
                                    const std::string& counts) {
    return std::unique_ptr<CPSThread>(
        new CPSThread(DeviceAddress(path + "#" + counts)));
  }

  // Opens at once, skipping the reopen gate.
  static bool OpenNow(CPSThread& player, const std::set<int32_t>& devices) {
    player.ForTestNextOpenTime() = 0;
    DeviceAddress a = player.Address();
    return player.OpenRecording(a, devices);
  }

  const test::TempDir temp_{"player"};
  // Must stay below temp_: members are initialized in declaration order, and this one reads
  // temp_.path.
  const std::string dir_ = temp_.path;
};

TEST_F(PlayerTest, ReopenGateHoldsOneSecond) {
  std::string path = dir_ + "/rec.ps";
  ASSERT_EQ(0, WriteRecording(path, {VideoStream(0, 0, 1)},
                              {Rec(0, 10, 0, 0, 0, 1)}));
  std::unique_ptr<CPSThread> player = Player(path, "1.1.1");
  EXPECT_EQ(1, player->ForTestReopenInterval());
  EXPECT_FALSE(player->IsPlaying());
  DeviceAddress a = player->Address();

  // Within one second of construction nothing is opened or logged.
  EXPECT_FALSE(player->OpenRecording(a, {1}));
  EXPECT_TRUE(LogLines().empty());
  EXPECT_TRUE(test::VideoSubscriptionsOf(*player).empty());
  EXPECT_FALSE(player->ForTestReader().IsOpen());

  EXPECT_TRUE(OpenNow(*player, {1}));
  ASSERT_EQ(1u, test::VideoStreamsOf(*player).size());
  ASSERT_EQ(1u, test::VideoSubscriptionsOf(*player).size());
  int64_t gate = player->ForTestNextOpenTime();
  EXPECT_GT(gate, platform::MonotonicNanoseconds());

  // A second attempt right away is refused and changes nothing.
  DeviceAddress other(path + "#1.3.1");
  EXPECT_FALSE(player->OpenRecording(other, {1, 2}));
  EXPECT_EQ(gate, player->ForTestNextOpenTime());
  EXPECT_EQ(a.text, player->Address().text);
  EXPECT_EQ(1u, test::VideoSubscriptionsOf(*player).size());
  EXPECT_EQ(std::vector<std::string>{"Opened " + path + "."}, LogLines());
}

TEST_F(PlayerTest, StreamListsComeFromStreamsWithRecords) {
  std::string path = dir_ + "/rec.ps";
  std::string longName(32, 'n');  // fills the field, no terminating zero
  TestStream video0 = VideoStream(0, 4, 3, "cam1");
  TestStream video1 = VideoStream(1, 0, 4, "unused");
  TestStream video2 = VideoStream(2, 0, 5, longName.c_str());
  video2.widthUnits = 20;
  video2.heightUnits = 15;
  TestStream audio = AudioStream(16, 6, "mic");
  TestStream silent = AudioStream(17, 7, nullptr);
  ASSERT_EQ(0, WriteRecording(path, {video0, video1, video2, audio, silent},
                              {Rec(2, 10, 0, 0, 0, 1), Rec(0, 10, 0, 0, 0, 2),
                               Rec(16, 10, 0, 0, 0, 3)}));
  std::unique_ptr<CPSThread> player = Player(path, "1.1.1");
  ASSERT_TRUE(OpenNow(*player, {1}));

  ASSERT_EQ(2u, test::VideoStreamsOf(*player).size());
  const StreamInfo& v0 = test::VideoStreamsOf(*player)[0];
  EXPECT_EQ(720, v0.width);
  EXPECT_EQ(576, v0.height);
  EXPECT_EQ(4, v0.standard);
  EXPECT_EQ(3, v0.streamId);
  EXPECT_EQ("cam1", v0.name);
  EXPECT_EQ(0, v0.sampleRate);
  const StreamInfo& v2 = test::VideoStreamsOf(*player)[1];
  EXPECT_EQ(320, v2.width);
  EXPECT_EQ(240, v2.height);
  EXPECT_EQ(0, v2.standard);
  EXPECT_EQ(5, v2.streamId);
  EXPECT_EQ(longName, v2.name);

  ASSERT_EQ(1u, test::AudioStreamsOf(*player).size());
  const StreamInfo& a = test::AudioStreamsOf(*player)[0];
  EXPECT_EQ(0, a.standard);
  EXPECT_EQ(6, a.streamId);
  EXPECT_EQ(0, a.width);
  EXPECT_EQ(0, a.height);
  EXPECT_EQ(320, a.bufSizeSamples);
  EXPECT_EQ(16000, a.sampleRate);
  EXPECT_EQ("mic", a.name);
}

// An address may ask for any number of channels; a player subscribes at most
// 16 of each kind per device, the channel IDs' limit.
TEST_F(PlayerTest, ChannelCountsAboveSixteenSubscribeSixteen) {
  std::string path = dir_ + "/rec.ps";
  ASSERT_EQ(0,
            WriteRecording(path, {VideoStream(0, 0, 1), AudioStream(16, 2)},
                           {Rec(0, 10, 0, 0, 0, 1), Rec(16, 10, 0, 0, 0, 2)}));
  std::unique_ptr<CPSThread> player = Player(path, "1.1000000000.40");
  ASSERT_TRUE(OpenNow(*player, {3, 4}));
  EXPECT_EQ(32u, test::VideoSubscriptionsOf(*player).size());
  EXPECT_EQ(32u, test::AudioSubscriptionsOf(*player).size());
  EXPECT_EQ(15, test::VideoSubscriptionsOf(*player).back().channelIndex);
  EXPECT_EQ(15, test::AudioSubscriptionsOf(*player).back().channelIndex);
}

// Paths that cannot be played: a missing file, a directory, a valid
// recording whose index header counts FF FF FF FF records (the count is
// checked against the index file before anything is sized by it), and
// files that are no recordings at all, which the failure line names as
// such: a file of garbage, an MP4 and a program stream of another tool
// without an index file.  Each is tried at most once per reopen interval;
// every try logs its failure and the close, but only the first reports the
// channels disconnected.
struct UnplayablePath {
  std::string path;
  std::string start;  // how its failure line begins, %s for the path
};

class UnplayablePathTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    if (HasFatalFailure()) return;
    const std::string garbage = dir_ + "/garbage.ps";
    {
      std::FILE* f = std::fopen(garbage.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      for (int i = 0; i < 5000; ++i) std::fputc((i * 7919) & 0xFF, f);
      std::fclose(f);
    }
    const std::string directory = dir_ + "/adir";
    ASSERT_TRUE(std::filesystem::create_directory(directory));
    const std::string damaged = dir_ + "/damaged.ps";
    ASSERT_EQ(0, WriteRecording(damaged, {VideoStream(0, 0, 0)},
                                {Rec(0, 10, 0, 0, 0, 1)}));
    {
      std::FILE* f = std::fopen((damaged + "i").c_str(), "r+b");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(0, std::fseek(f, 20, SEEK_SET));
      for (int i = 0; i < 4; ++i) std::fputc(0xFF, f);
      std::fclose(f);
    }
    const std::string mp4 = dir_ + "/clip.mp4";
    const std::string foreign = dir_ + "/other.ps";
    {
      std::FILE* f = std::fopen(mp4.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite("\0\0\0\x18" "ftypisom\0\0\x02\0isomiso2", 1, 24, f);
      std::fclose(f);
      // A pack header and a system header, then what another muxer wrote.
      f = std::fopen(foreign.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite("\0\0\x01\xBA\x44\0\x04\0\x04\x01\x01\x89\xC3\xF8"
                  "\0\0\x01\xBB\0\x0C", 1, 20, f);
      for (int i = 0; i < 3000; ++i) std::fputc((i * 31) & 0xFF, f);
      std::fclose(f);
    }
    const std::string openFailure = "Failed to open %s (error -";
    const std::string notRecording =
        "%s is not a quorvane recording (not an MPEG program stream); make one "
        "with quorvane-rec import.";
    paths_ = {{dir_ + "/missing.ps", openFailure},
              {directory, openFailure},
              {damaged, openFailure},
              {garbage, notRecording},
              {mp4, notRecording},
              {foreign,
               "%s is not a quorvane recording (no index file %si); make one "
               "with quorvane-rec import."}};
  }

  // The first log line of a failed try at path: `start` with the path for
  // each %s.
  static std::string Expected(const UnplayablePath& p) {
    std::string text = p.start;
    for (size_t at; (at = text.find("%s")) != std::string::npos;)
      text.replace(at, 2, p.path);
    return text;
  }

  // A player of `path` for device 4 after its first try, which fails, with
  // only that try's requests in the log.
  std::unique_ptr<CPSThread> AfterFirstTry(const std::string& path) {
    // The paths of one test share a single log, so the counts for each path must start from zero.
    PrimaryLog().Clear();
    std::unique_ptr<CPSThread> player = Player(path, "1.2.1");
    // EXPECT is needed here, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_FALSE(OpenNow(*player, {4}));
    return player;
  }

  std::vector<UnplayablePath> paths_;
};

TEST_F(UnplayablePathTest, FirstTryLogsFailureAndCloseAndReportsDisconnection) {
  for (const UnplayablePath& p : paths_) {
    const std::string& path = p.path;
    SCOPED_TRACE(path);
    std::unique_ptr<CPSThread> player = AfterFirstTry(path);
    EXPECT_FALSE(player->ForTestReader().IsOpen());
    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(0u, lines[0].rfind(Expected(p), 0)) << lines[0];
    EXPECT_EQ("Closed " + path + ".", lines[1]);
    // Two new video subscriptions, never delivered to: motion off, then
    // disconnected, each; the audio subscription is not reported.
    std::vector<std::string> status = StatusTexts();
    ASSERT_EQ(4u, status.size());
    EXPECT_NE(std::string::npos, status[0].find("Motion=\"0\""));
    EXPECT_NE(std::string::npos,
              status[0].find("<Input Number=\"0\" Motion=\"0\""));
    EXPECT_NE(std::string::npos,
              status[1].find("<Channel Number=\"0\" Connected=\"0\""));
    EXPECT_NE(std::string::npos,
              status[3].find("<Channel Number=\"1\" Connected=\"0\""));
    ASSERT_EQ(2u, test::VideoSubscriptionsOf(*player).size());
    EXPECT_EQ(0, test::VideoSubscriptionsOf(*player)[0].connectionState);
    EXPECT_EQ(-1, test::VideoSubscriptionsOf(*player)[0].streamId);
    ASSERT_EQ(1u, test::AudioSubscriptionsOf(*player).size());
    EXPECT_EQ(-1, test::AudioSubscriptionsOf(*player)[0].connectionState);
  }
}

TEST_F(UnplayablePathTest, LaterTriesWaitForTheIntervalAndReportNothingNew) {
  for (const UnplayablePath& p : paths_) {
    const std::string& path = p.path;
    SCOPED_TRACE(path);
    std::unique_ptr<CPSThread> player = AfterFirstTry(path);
    ASSERT_EQ(2u, LogLines().size());
    ASSERT_EQ(4u, StatusTexts().size());

    // Right away: refused, nothing logged.
    DeviceAddress a = player->Address();
    EXPECT_FALSE(player->OpenRecording(a, {4}));
    EXPECT_EQ(2u, LogLines().size());

    // The next interval: logged again, no disconnection reports.
    EXPECT_FALSE(OpenNow(*player, {4}));
    EXPECT_EQ(4u, LogLines().size());
    EXPECT_EQ(4u, StatusTexts().size());
  }
}

TEST_F(UnplayablePathTest, AfterThreeTriesLogsOnlyOnceAMinuteWithTheCount) {
  for (const UnplayablePath& p : paths_) {
    const std::string& path = p.path;
    SCOPED_TRACE(path);
    std::unique_ptr<CPSThread> player = AfterFirstTry(path);
    EXPECT_FALSE(OpenNow(*player, {4}));
    EXPECT_FALSE(OpenNow(*player, {4}));
    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(6u, lines.size());  // three tries in full
    const std::string failure = lines[4];

    // Tries four to ten: still tried every time, nothing said.
    for (int i = 4; i <= 10; ++i) EXPECT_FALSE(OpenNow(*player, {4}));
    EXPECT_EQ(6u, LogLines().size());
    EXPECT_EQ(4u, StatusTexts().size());

    // A minute after the last line: one line with the count, no close.
    player->ForTestLastFailureLog() -=
        CPSThread::kFailureLogInterval * 1000000000LL;
    EXPECT_FALSE(OpenNow(*player, {4}));
    lines = LogLines();
    ASSERT_EQ(7u, lines.size());
    const std::string stem = failure.substr(0, failure.size() - 1);
    EXPECT_EQ(0u, lines[6].rfind(stem + "; tried 8 times in the 6", 0))
        << lines[6];
    EXPECT_NE(std::string::npos,
              lines[6].find(" s since the last such line."))
        << lines[6];
    EXPECT_FALSE(OpenNow(*player, {4}));
    EXPECT_EQ(7u, LogLines().size());
  }
}

// Milliseconds of the calendar clock since 1970, as the close reports date
// themselves.
int64_t CalendarNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_F(PlayerTest, CloseReportsLastMotionStateAtTheCalendarTime) {
  std::string path = dir_ + "/rec.ps";
  ASSERT_EQ(0, WriteRecording(path, {VideoStream(0, 0, 1)},
                              {Rec(0, 10, 0, 0, 0, 1)}));
  std::unique_ptr<CPSThread> player = Player(path, "1.3.0");
  ASSERT_TRUE(OpenNow(*player, {2}));
  ASSERT_EQ(3u, test::VideoSubscriptionsOf(*player).size());
  test::VideoSubscriptionsOf(*player)[0].connectionState = 1;
  test::VideoSubscriptionsOf(*player)[0].motionState = 1;
  test::VideoSubscriptionsOf(*player)[1].connectionState = 1;
  test::VideoSubscriptionsOf(*player)[1].motionState = 0;
  // Already reported.
  test::VideoSubscriptionsOf(*player)[2].connectionState = 0;
  PrimaryLog().Clear();
  int64_t before = CalendarNowMs();
  player->CloseRecording();
  int64_t after = CalendarNowMs();

  EXPECT_EQ(std::vector<std::string>{"Closed " + path + "."}, LogLines());
  std::vector<std::string> status = StatusTexts();
  ASSERT_EQ(4u, status.size());
  // Every report carries the same moment, between before and after, as
  // seconds since 1970 and its milliseconds.
  uint32_t seconds = 0, ms = 0;
  for (int64_t t = before; t <= after; ++t) {
    uint32_t s = static_cast<uint32_t>(t / 1000);
    uint32_t m = static_cast<uint32_t>(t % 1000);
    if (status[0] == MotionText(2, 0, true, s, m)) {
      seconds = s;
      ms = m;
    }
  }
  EXPECT_EQ(MotionText(2, 0, true, seconds, ms), status[0]);
  EXPECT_EQ(ConnectionText(2, 0, false, seconds, ms), status[1]);
  EXPECT_EQ(MotionText(2, 1, false, seconds, ms), status[2]);
  EXPECT_EQ(ConnectionText(2, 1, false, seconds, ms), status[3]);
  for (const ChannelSubscription& s : test::VideoSubscriptionsOf(*player)) {
    EXPECT_EQ(0, s.connectionState);
  }
  EXPECT_EQ(1, test::VideoSubscriptionsOf(*player)[0].motionState);
}

TEST_F(PlayerTest, StopWithoutThreadChangesNothing) {
  std::unique_ptr<CPSThread> player = Player(dir_ + "/none.ps", "1.1.1");
  player->ForTestStopFlag().store(true);
  player->Stop();
  EXPECT_TRUE(player->StopRequested());
  EXPECT_FALSE(player->IsPlaying());
  EXPECT_TRUE(PrimaryLog().Snapshot().empty());
}

// ---- Subscriptions -----------------------------------------------------------

struct Pair {
  int32_t device;
  int32_t channel;
  int32_t stream;
};

// Keeps the list's order, so the tests check the position of each subscription as well as its
// content.
std::vector<Pair> Pairs(const SubscriptionList& list) {
  std::vector<Pair> pairs;
  for (const ChannelSubscription& s : list) {
    pairs.push_back({s.deviceNumber, s.channelIndex, s.streamId});
  }
  return pairs;
}

StreamList Streams(const std::vector<int32_t>& ids) {
  StreamList list;
  for (int32_t id : ids) {
    StreamInfo info;
    info.streamId = id;
    // Names follow the ids, "s7" for 7; the remaining fields keep their defaults unless a test
    // sets them.
    info.name = "s" + std::to_string(id);
    list.push_back(info);
  }
  return list;
}

TEST(RebuildSubscriptionsTest, MapsChannelsToStreamsModuloTheirCount) {
  struct Case {
    std::vector<int32_t> streams;
    std::set<int32_t> devices;
    int32_t channels;
    std::vector<Pair> expected;
  };
  // Channel c takes stream c modulo the stream count: with streams 1 and 2, channels 0, 1 and 2
  // get 1, 2 and 1. Without streams the subscriptions still exist, with stream -1, and a channel
  // count of zero or less gives none.
  const Case cases[] = {
      {{7}, {3, 5}, 2, {{3, 0, 7}, {3, 1, 7}, {5, 0, 7}, {5, 1, 7}}},
      {{1, 2}, {1}, 3, {{1, 0, 1}, {1, 1, 2}, {1, 2, 1}}},
      {{}, {1, 2}, 1, {{1, 0, -1}, {2, 0, -1}}},
      {{4}, {1}, 0, {}},
      {{4}, {1}, -3, {}},
  };
  for (const Case& c : cases) {
    SubscriptionList list;
    RebuildSubscriptions(list, Streams(c.streams), c.devices, c.channels);
    std::vector<Pair> got = Pairs(list);
    // Must stop the test on a mismatch, because the loop below uses one index for both vectors.
    ASSERT_EQ(c.expected.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(c.expected[i].device, got[i].device) << i;
      EXPECT_EQ(c.expected[i].channel, got[i].channel) << i;
      EXPECT_EQ(c.expected[i].stream, got[i].stream) << i;
    }
    // The list started empty, so every entry is new and must have unknown states and be enabled.
    for (const ChannelSubscription& s : list) {
      EXPECT_EQ(-1, s.connectionState);
      EXPECT_EQ(-1, s.motionState);
      EXPECT_TRUE(s.enabled);
    }
  }
}

TEST(RebuildSubscriptionsTest, KeepsSurvivorsInPlaceWithTheirStates) {
  SubscriptionList list;
  // Makes six entries in this order: device 3 with channels 0 to 2, then device 5 with channels 0
  // to 2.
  RebuildSubscriptions(list, Streams({1, 2}), {3, 5}, 3);
  for (ChannelSubscription& s : list) {
    s.connectionState = 0;
    s.motionState = s.channelIndex == 0 ? 1 : 0;
    s.enabled = s.deviceNumber != 5;
  }
  // Device 3 leaves, device 1 joins, the channel count drops to 1 and the
  // streams change.
  RebuildSubscriptions(list, Streams({9}), {1, 5}, 1);
  // Of the six entries only device 5, channel 0 survives. It keeps its states and its disabled
  // flag but moves to stream 9. Device 1 is new and goes to the end, so it follows 5 although the
  // set lists it first.
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ(5, list[0].deviceNumber);
  EXPECT_EQ(0, list[0].channelIndex);
  EXPECT_EQ(9, list[0].streamId);
  EXPECT_EQ(0, list[0].connectionState);
  EXPECT_EQ(1, list[0].motionState);
  EXPECT_FALSE(list[0].enabled);
  EXPECT_EQ(1, list[1].deviceNumber);
  EXPECT_EQ(-1, list[1].connectionState);
  EXPECT_TRUE(list[1].enabled);
}

TEST_F(PlayerTest, SubscribeChannelNamesAndDescribesTheChannel) {
  std::unique_ptr<CPSThread> player = Player(dir_ + "/x.ps", "1.4.1");
  SubscriptionList& video = test::VideoSubscriptionsOf(*player);
  StreamList streams = Streams({1, 2, 3});
  streams[0].name = "cam1";
  streams[0].width = 704;
  streams[0].standard = 4;
  RebuildSubscriptions(video, streams, {12}, 4);
  test::VideoStreamsOf(*player) = streams;

  // Channel 3 receives stream 1 ("cam1"); its default name is empty.
  InputConfig fresh;
  fresh.enabled = true;
  fresh.name = "old";
  StreamInfo properties;
  player->SubscribeChannel(StreamKind::kVideo, 12, true, 3, fresh,
                           properties);
  EXPECT_EQ("cam1", fresh.defaultName);
  EXPECT_EQ("012-003-cam1", fresh.name);
  EXPECT_EQ(704, properties.width);
  EXPECT_EQ(4, properties.standard);
  EXPECT_EQ(1, properties.streamId);
  EXPECT_EQ("cam1", properties.name);
  EXPECT_TRUE(video[3].enabled);

  // A named channel keeps both names; a disabled device disables it.
  InputConfig named;
  named.enabled = true;
  named.defaultName = "door";
  named.name = "front door";
  StreamInfo properties2;
  player->SubscribeChannel(StreamKind::kVideo, 12, false, 2, named,
                           properties2);
  EXPECT_EQ("door", named.defaultName);
  EXPECT_EQ("front door", named.name);
  EXPECT_EQ(3, properties2.streamId);
  EXPECT_FALSE(video[2].enabled);

  // A channel whose configuration is off.
  InputConfig off;
  off.enabled = false;
  StreamInfo properties1;
  player->SubscribeChannel(StreamKind::kVideo, 12, true, 1, off,
                           properties1);
  EXPECT_FALSE(video[1].enabled);
  EXPECT_EQ(2, properties1.streamId);

  // Two streams with one stream id: the first one's properties.
  StreamList twins = Streams({2, 2});
  twins[0].width = 111;
  twins[1].width = 222;
  RebuildSubscriptions(video, twins, {12}, 4);
  test::VideoStreamsOf(*player) = twins;
  StreamInfo twin;
  player->SubscribeChannel(StreamKind::kVideo, 12, true, 0, fresh, twin);
  EXPECT_EQ(111, twin.width);
}

TEST_F(PlayerTest, SubscribeChannelWithoutStreamLeavesDeviceAlone) {
  std::unique_ptr<CPSThread> player = Player(dir_ + "/x.ps", "1.1.1");
  SubscriptionList& audio = test::AudioSubscriptionsOf(*player);
  RebuildSubscriptions(audio, StreamList(), {2}, 1);
  InputConfig config;
  config.enabled = false;
  config.name = "keep";
  StreamInfo properties;
  properties.sampleRate = 8000;
  properties.name = "before";
  test::AudioStreamsOf(*player).clear();
  player->SubscribeChannel(StreamKind::kAudio, 2, false, 0, config,
                           properties);
  // Also for a channel that has no subscription at all.
  test::AudioStreamsOf(*player) = Streams({1});
  player->SubscribeChannel(StreamKind::kAudio, 2, false, 5, config,
                           properties);
  EXPECT_TRUE(config.defaultName.empty());
  EXPECT_EQ("keep", config.name);
  EXPECT_EQ(8000, properties.sampleRate);
  EXPECT_EQ("before", properties.name);
  ASSERT_EQ(1u, audio.size());
  EXPECT_EQ(-1, audio[0].streamId);
  EXPECT_TRUE(audio[0].enabled);
}

}  // namespace
}  // namespace norv
