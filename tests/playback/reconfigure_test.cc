// Configuration changes that reach running players through the run loop:
// the players of the changed devices stop and come back with their new
// subscriptions, every other player keeps playing.  Also recordings that
// cannot be played or change under their players, and a slow host.
//
// On the test platform's disk and stepped clock: this thread runs the
// loop's passes at virtual 0, 100, 200 ... as Run() does, each one an
// interval after the one before has ended, so every open, description,
// stop and retry comes at an exact pass, and every player plays at exact
// moments however many play side by side.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "host/module.h"
#include "link/abi.h"
#include "platform/platform.h"
#include "platform/platform_faults.h"
#include "recording/ps_format.h"
#include "support/clock_hold.h"
#include "support/host_fixture.h"
#include "support/request_capture.h"
#include "support/test_recording.h"

namespace norv {
namespace {

namespace faults = platform::faults;
using test::ArrivalMs;
using test::AudioStream;
using test::CapturedRequest;
using test::PrimaryLog;
using test::Rec;
using test::TestRecord;
using test::VideoStream;
using test::WriteRecording;

constexpr uint64_t kPassIntervalMs = 100;

uint32_t Video(int device, int channel) {
  return kModuleId | static_cast<uint32_t>(device) << 8 |
         static_cast<uint32_t>(channel);
}
uint32_t Audio(int device, int channel) {
  return Video(device, channel + 16);
}

// Connection status documents the host received for video channel 0 of
// `device`, reporting it connected or not.
size_t ConnectionReports(int device, bool connected) {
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
void ExpectClosedThenDisconnected(
    const std::vector<CapturedRequest>& requests, const std::string& path,
    int device) {
  const int64_t closedAt = FirstIndex(requests, [&](const CapturedRequest& r) {
    return r.type() == kRequestLogLine && r.Text() == "Closed " + path + ".";
  });
  ASSERT_NE(-1, closedAt) << path;
  EXPECT_LT(closedAt, FirstIndex(requests, [&](const CapturedRequest& r) {
              return IsDisconnection(r, device);
            }))
      << path;
}

// The attributes of device `number` at `address`.
std::string Device(int number, const std::string& address) {
  return "Number=\"" + std::to_string(number) + "\" ipAddress=\"" + address +
         "\"";
}

// 30 seconds of one video and one audio stream at 10 records a second
// each, the audio 50 ms after each video record.
int WriteLongRecording(const std::string& path) {
  std::vector<TestRecord> records;
  for (int i = 0; i < 300; ++i) {
    records.push_back(Rec(0, 10, 0, i / 10, (i % 10) * 100, 1));
    records.push_back(Rec(16, 10, 0, i / 10, (i % 10) * 100 + 50, 2));
  }
  return WriteRecording(path, {VideoStream(0, 0, 0), AudioStream(16, 0)},
                        records);
}

typedef std::vector<uint64_t> Moments;

// The arrival moments of the frames from `source`.
Moments FrameArrivals(uint32_t source) {
  Moments moments;
  for (const CapturedRequest& r : PrimaryLog().Snapshot()) {
    if (r.IsFrame() && r.source() == source) moments.push_back(ArrivalMs(r));
  }
  return moments;
}

// The arrival moments of the log lines that begin with `prefix`.
Moments LogArrivals(const std::string& prefix) {
  Moments moments;
  for (const CapturedRequest& r : PrimaryLog().Snapshot()) {
    if (r.type() == kRequestLogLine && r.Text().rfind(prefix, 0) == 0) {
      moments.push_back(ArrivalMs(r));
    }
  }
  return moments;
}

Moments DescriptionArrivals() {
  Moments moments;
  for (const CapturedRequest& r : PrimaryLog().Snapshot()) {
    if (r.type() == kRequestConfigDocument) moments.push_back(ArrivalMs(r));
  }
  return moments;
}

// `a`, then `b`.
Moments Then(Moments a, const Moments& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// `count` moments from `first`, `step` apart.
Moments Every(uint64_t first, uint64_t step, size_t count) {
  Moments moments;
  for (size_t i = 0; i < count; ++i) moments.push_back(first + i * step);
  return moments;
}

class ReconfigureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::BeginOnSteppedClock()) GTEST_SKIP() << test::kNoSteppedClockHere;
  }
  void TearDown() override {
    module_.Shutdown();
    test::EndOnSteppedClock();
    StoreHostCallback(nullptr);
  }

  // Lets the players play up to virtual `targetMs`, their moments there
  // included.
  static void StepTo(uint64_t targetMs) { test::SleepUntilMs(targetMs); }

  // Runs the loop's passes from the next one up to virtual `untilMs`, the
  // first of them over `messages`, as Run() does: the next pass comes one
  // interval after a pass has ended, so a pass that stops players, and
  // waits for their one-second rests, puts the next one off.
  void RunPassesUntil(uint64_t untilMs, std::deque<std::string> messages = {}) {
    while (nextPassMs_ <= untilMs) {
      StepTo(nextPassMs_);
      module_.RunPass(document_, messages, firstPass_);
      messages.clear();
      firstPass_ = false;
      nextPassMs_ = faults::ManualClockMs() + kPassIntervalMs;
    }
  }

  CModule module_;
  TiXmlDocument document_;
  bool firstPass_ = true;
  uint64_t nextPassMs_ = 0;
};

// Devices whose address texts differ but name one recording share its
// player, and each receives it with its own channel counts.  The player is
// made in the first pass and opens in the pass at 1000, behind its reopen
// gate; its records play from there at their own spacing.
TEST_F(ReconfigureTest, EveryAddressTextOfAPathReceivesTheRecording) {
  ASSERT_EQ(0, WriteLongRecording("a.ps"));
  RunPassesUntil(1400, {test::ChangeDocument(
                           {Device(1, "a.ps#2.1.1"), Device(4, "a.ps#2.2.0")})});
  StepTo(1499);
  EXPECT_EQ(Moments({1000}), LogArrivals("Opened a.ps."));
  EXPECT_EQ(Moments({0, 1000}), DescriptionArrivals());
  for (uint32_t source : {Video(1, 0), Video(4, 0), Video(4, 1)}) {
    EXPECT_EQ(Every(1000, 100, 5), FrameArrivals(source)) << source;
  }
  EXPECT_EQ(Every(1050, 100, 5), FrameArrivals(Audio(1, 0)));
  EXPECT_EQ(Moments(), FrameArrivals(Audio(4, 0)));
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

// A pass that opens many players describes the devices once for all of
// them, after the opens and before any of their frames, instead of once
// per player: players made together open together, in the pass at 1000,
// and play from there side by side.
TEST_F(ReconfigureTest, OnePassOfOpensSendsOneDescriptionBeforeTheFrames) {
  const int kPlayers = 8;
  std::vector<std::string> devices;
  for (int i = 1; i <= kPlayers; ++i) {
    const std::string path = "p" + std::to_string(i) + ".ps";
    ASSERT_EQ(0, WriteLongRecording(path));
    devices.push_back(Device(i, path + "#1.1.1"));
  }
  RunPassesUntil(1000, {test::ChangeDocument(devices)});
  StepTo(1099);
  for (int i = 1; i <= kPlayers; ++i) {
    EXPECT_EQ(Moments({1000}), FrameArrivals(Video(i, 0))) << i;
    EXPECT_EQ(Moments({1050}), FrameArrivals(Audio(i, 0))) << i;
  }
  EXPECT_EQ(Moments({0, 1000}), DescriptionArrivals());
  EXPECT_EQ(Moments(kPlayers, 1000), LogArrivals("Opened "));
  size_t descriptions = 0;
  size_t opens = 0;
  for (const CapturedRequest& r : PrimaryLog().Snapshot()) {
    if (r.type() == kRequestConfigDocument) {
      ++descriptions;
      // The second description follows every open.
      EXPECT_EQ(descriptions == 2 ? kPlayers : 0, static_cast<int>(opens));
    } else if (r.type() == kRequestLogLine &&
               r.Text().compare(0, 7, "Opened ") == 0) {
      ++opens;
    } else if (r.IsFrame()) {
      EXPECT_EQ(2u, descriptions) << "a frame before the description";
    }
  }
}

// Recordings that cannot be played are retried once a second, each try
// logged and closed, in the passes at 1000, 2000 and 3000, while a device
// on a good recording plays on at its own spacing.
TEST_F(ReconfigureTest, UnplayableRecordingsAreRetriedOnceASecond) {
  ASSERT_EQ(0, WriteLongRecording("b.ps"));
  faults::PutFile("folder/inside", "");
  std::string garbage;
  for (int i = 0; i < 5000; ++i) garbage += static_cast<char>((i * 7919) & 0xFF);
  faults::PutFile("garbage.ps", garbage);
  RunPassesUntil(3500, {test::ChangeDocument(
                           {Device(1, "b.ps#1.1.1"),
                            Device(2, "missing.ps#1.1.1"),
                            Device(3, "folder#1.1.1"),
                            Device(4, "garbage.ps#1.1.1")})});
  StepTo(3599);
  EXPECT_EQ(Moments({1000}), LogArrivals("Opened b.ps."));
  EXPECT_EQ(Every(1000, 100, 26), FrameArrivals(Video(1, 0)));
  for (const std::string path : {"missing.ps", "folder", "garbage.ps"}) {
    SCOPED_TRACE(path);
    Moments tries = LogArrivals("Failed to open " + path + " (error -");
    const Moments foreign = LogArrivals(path + " is not a quorvane recording (");
    tries.insert(tries.end(), foreign.begin(), foreign.end());
    EXPECT_EQ(Moments({1000, 2000, 3000}), tries);
    EXPECT_EQ(tries, LogArrivals("Closed " + path + "."));
  }
  for (int device = 2; device <= 4; ++device) {
    EXPECT_EQ(Moments(), FrameArrivals(Video(device, 0))) << device;
  }
}

// Devices 1 on a.ps and 2 on b.ps play from the pass at 1000; the change
// of each case comes in the pass at 1500.
class TwoPlayersTest : public ReconfigureTest {
 protected:
  void SetUp() override {
    ReconfigureTest::SetUp();
    ASSERT_EQ(0, WriteLongRecording("a.ps"));
    ASSERT_EQ(0, WriteLongRecording("b.ps"));
    ASSERT_EQ(0, WriteLongRecording("c.ps"));
  }
  // Device 1 carries `firstAttributes` besides its address.
  void StartBoth(const std::string& firstAttributes = "") {
    RunPassesUntil(1400,
                   {test::ChangeDocument({Device(1, "a.ps#1.1.1") + firstAttributes,
                                          Device(2, "b.ps#1.1.1")})});
  }
  static std::string Change(const std::vector<std::string>& devices) {
    return test::ChangeDocument(devices);
  }
  // The player of `path`, stopped by the change at 1500, closed after its
  // rest and opened again at 2500.
  static void ExpectRestartedAt2500(const std::string& path) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Moments({2500}), LogArrivals("Closed " + path + "."));
    EXPECT_EQ(Moments({1000, 2500}), LogArrivals("Opened " + path + "."));
  }
  // The player of `path` played through the change: its one open at 1000,
  // no close, a video frame every 100 ms up to `untilMs`.
  static void ExpectKeptPlaying(const std::string& path, int device,
                                uint64_t untilMs) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Moments({1000}), LogArrivals("Opened " + path + "."));
    EXPECT_EQ(Moments(), LogArrivals("Closed " + path + "."));
    EXPECT_EQ(Every(1000, 100, (untilMs - 1000) / 100 + 1),
              FrameArrivals(Video(device, 0)));
  }
};

// A device whose address text is new to a path that already plays joins
// the playing player at once; the devices already there play on.
TEST_F(TwoPlayersTest, NewAddressTextJoinsThePlayingPlayer) {
  StartBoth();
  RunPassesUntil(1500, {Change({Device(5, "a.ps#2.1.0")})});
  StepTo(1999);
  EXPECT_EQ(Every(1600, 100, 4), FrameArrivals(Video(5, 0)));
  EXPECT_EQ(Moments(), FrameArrivals(Audio(5, 0)));
  EXPECT_EQ(1u, ConnectionReports(5, true));
  ExpectKeptPlaying("a.ps", 1, 1900);
  ExpectKeptPlaying("b.ps", 2, 1900);
  // The module's record of what was sent has device 5 from its first
  // picture: its start and its part in the pass it joined, then what it
  // got (handed over by 2400 at the latest).
  StepTo(2500);
  const std::string record = module_.sentFile.ForTestTakeLines();
  for (const char* line :
       {"{\"kind\":\"start\",\"device\":1,\"recording\":\"a.ps\",",
        "{\"kind\":\"start\",\"device\":5,\"recording\":\"a.ps\",",
        "{\"kind\":\"pass\",\"device\":5,\"stream\":0,\"pass\":1,",
        "{\"kind\":\"sent\",\"device\":5,",
        "{\"kind\":\"start\",\"device\":2,\"recording\":\"b.ps\","}) {
    EXPECT_NE(std::string::npos, record.find(line)) << line << "\n" << record;
  }
}

// A device on another recording gets a player of its own, which opens
// behind its reopen gate, a second after it was made; the others play on.
TEST_F(TwoPlayersTest, AddedDeviceOnAnotherRecordingStartsOnlyItsPlayer) {
  StartBoth();
  RunPassesUntil(2500, {Change({Device(7, "c.ps#1.1.1")})});
  StepTo(2999);
  EXPECT_EQ(Moments({2500}), LogArrivals("Opened c.ps."));
  EXPECT_EQ(Every(2500, 100, 5), FrameArrivals(Video(7, 0)));
  ExpectKeptPlaying("a.ps", 1, 2900);
  ExpectKeptPlaying("b.ps", 2, 2900);
}

// A player that a change stops is asked in the pass at 1500 and rests a
// second: it closes at 2500, where the same pass, which waited for it,
// describes the devices and opens the player again.

TEST_F(TwoPlayersTest, ChangedChannelCountsRestartThePlayerWithNewChannels) {
  StartBoth();
  RunPassesUntil(1500, {Change({Device(1, "a.ps#1.2.0")})});
  EXPECT_EQ(2500u, faults::ManualClockMs());
  RunPassesUntil(2900);
  StepTo(2999);
  ExpectRestartedAt2500("a.ps");
  // The change's report, and the description after the open.
  EXPECT_EQ(Moments({0, 1000, 2500, 2500}), DescriptionArrivals());
  EXPECT_EQ(Then(Every(1000, 100, 6), Every(2500, 100, 5)),
            FrameArrivals(Video(1, 0)));
  EXPECT_EQ(Every(2500, 100, 5), FrameArrivals(Video(1, 1)));
  EXPECT_EQ(Every(1050, 100, 5), FrameArrivals(Audio(1, 0)));
  ExpectKeptPlaying("b.ps", 2, 2900);
}

TEST_F(TwoPlayersTest, RaisedDeviceCountAddsAPlayingDevice) {
  StartBoth();
  // Device 2's group grows to two: the rebuild adds device 3.
  RunPassesUntil(1500, {Change({Device(2, "b.ps#2.1.1")})});
  RunPassesUntil(2900);
  StepTo(2999);
  ExpectRestartedAt2500("b.ps");
  EXPECT_EQ(Every(2500, 100, 5), FrameArrivals(Video(3, 0)));
  EXPECT_EQ(Every(2550, 100, 5), FrameArrivals(Audio(3, 0)));
  EXPECT_EQ(Then(Every(1000, 100, 6), Every(2500, 100, 5)),
            FrameArrivals(Video(2, 0)));
  // The player of a.ps was not touched.
  ExpectKeptPlaying("a.ps", 1, 2900);
}

TEST_F(TwoPlayersTest, DisabledDeviceIsReportedDisconnectedAndGetsNothing) {
  StartBoth();
  RunPassesUntil(1500, {Change({"Number=\"1\" Enabled=\"0\""})});
  // The player of a.ps plays again, but delivers nothing to the disabled
  // device; b.ps played on.
  RunPassesUntil(3400);
  StepTo(3499);
  EXPECT_EQ(1u, ConnectionReports(1, false));
  ExpectRestartedAt2500("a.ps");
  EXPECT_EQ(Every(1000, 100, 6), FrameArrivals(Video(1, 0)));
  EXPECT_EQ(Every(1050, 100, 5), FrameArrivals(Audio(1, 0)));
  ExpectKeptPlaying("b.ps", 2, 3400);
}

TEST_F(TwoPlayersTest, ReenabledDeviceReceivesAgain) {
  StartBoth(" Enabled=\"0\"");
  StepTo(1499);
  EXPECT_EQ(Moments({1000}), LogArrivals("Opened a.ps."));
  EXPECT_EQ(Moments(), FrameArrivals(Video(1, 0)));
  RunPassesUntil(1500, {Change({"Number=\"1\" Enabled=\"1\""})});
  RunPassesUntil(2900);
  StepTo(2999);
  ExpectRestartedAt2500("a.ps");
  EXPECT_EQ(Every(2500, 100, 5), FrameArrivals(Video(1, 0)));
  EXPECT_EQ(Every(2550, 100, 5), FrameArrivals(Audio(1, 0)));
  EXPECT_EQ(1u, ConnectionReports(1, true));
  ExpectKeptPlaying("b.ps", 2, 2900);
}

TEST_F(TwoPlayersTest, RemovedDeviceStopsItsPlayerForGood) {
  StartBoth();
  RunPassesUntil(1500, {Change({Device(1, "")})});
  RunPassesUntil(4000);  // longer than the reopen interval
  StepTo(4099);
  EXPECT_EQ(Moments({2500}), LogArrivals("Closed a.ps."));
  EXPECT_EQ(Moments({1000}), LogArrivals("Opened a.ps."));
  EXPECT_EQ(Every(1000, 100, 6), FrameArrivals(Video(1, 0)));
  EXPECT_EQ(Every(1050, 100, 5), FrameArrivals(Audio(1, 0)));
  ExpectKeptPlaying("b.ps", 2, 4000);
}

// A document that removes many devices stops all their players together:
// asked in one pass, they rest side by side and all close at 2500.
TEST_F(TwoPlayersTest, RemovedDevicesStopTheirPlayersSideBySide) {
  std::vector<std::string> paths;
  std::vector<std::string> devices = {Device(9, "b.ps#1.1.1")};
  std::vector<std::string> removals;
  for (int i = 1; i <= 6; ++i) {
    paths.push_back("p" + std::to_string(i) + ".ps");
    ASSERT_EQ(0, WriteLongRecording(paths.back()));
    devices.push_back(Device(i, paths.back() + "#1.1.1"));
    removals.push_back(Device(i, ""));
  }
  RunPassesUntil(1400, {Change(devices)});
  RunPassesUntil(1500, {Change(removals)});
  EXPECT_EQ(2500u, faults::ManualClockMs());
  RunPassesUntil(2900);
  StepTo(2999);
  for (const std::string& path : paths) {
    EXPECT_EQ(Moments({2500}), LogArrivals("Closed " + path + ".")) << path;
  }
  ExpectKeptPlaying("b.ps", 9, 2900);
}

// Shutdown asks every player to stop before it waits for any: their
// one-second rests overlap, so that Shutdown, called at 1500, returns at
// 2500, and every player's close and disconnection report (in that order)
// reach the host before it returns.
TEST_F(TwoPlayersTest, ShutdownStopsEveryPlayerSideBySide) {
  std::vector<std::string> paths;
  std::vector<std::string> devices;
  for (int i = 1; i <= 8; ++i) {
    paths.push_back("p" + std::to_string(i) + ".ps");
    ASSERT_EQ(0, WriteLongRecording(paths.back()));
    devices.push_back(Device(i, paths.back() + "#1.1.1"));
  }
  RunPassesUntil(1400, {Change(devices)});
  StepTo(1500);
  module_.Shutdown();
  EXPECT_EQ(2500u, faults::ManualClockMs());
  const size_t count = PrimaryLog().Snapshot().size();
  for (int i = 1; i <= 8; ++i) {
    EXPECT_EQ(Moments({2500}), LogArrivals("Closed " + paths[i - 1] + "."));
    ExpectClosedThenDisconnected(PrimaryLog().Snapshot(), paths[i - 1], i);
  }
  faults::AdvanceManualClock(300);
  EXPECT_EQ(count, PrimaryLog().Snapshot().size());
}

// Recordings deleted, truncated or replaced under their players, or with an
// index damaged on disk, end or fail only their own players.  The changes
// are made side by side at 1450 on purpose: each player must stop while
// the others, and the player of b.ps, play on.
TEST_F(TwoPlayersTest, ChangedAndDamagedRecordingsStopOnlyTheirOwnPlayers) {
  std::vector<test::TestRecord> records;
  for (int i = 0; i < 20; ++i) {
    records.push_back(test::Rec(0, 10, 0, i / 10, (i % 10) * 100, 1, 1024));
  }
  std::vector<std::string> devices = {Device(9, "b.ps#1.1.1")};
  for (int i = 1; i <= 4; ++i) {
    const std::string path = "s" + std::to_string(i) + ".ps";
    ASSERT_EQ(0, test::WriteRecording(path, {test::VideoStream(0, 0, 0)},
                                      records));
    devices.push_back(Device(i, path + "#1.1.0"));
  }
  RunPassesUntil(1400, {Change(devices)});
  StepTo(1450);
  ASSERT_EQ(platform::FileStatus::kOk, platform::RemoveFile("s1.ps"));
  ASSERT_EQ(platform::FileStatus::kOk, platform::RemoveFile("s1.psi"));
  std::string content;
  ASSERT_TRUE(faults::GetFile("s2.ps", &content));
  faults::PutFile("s2.ps", content.substr(0, kPSHeaderAreaSize + 3000));
  ASSERT_EQ(0, test::WriteRecording("other.ps", {test::VideoStream(0, 0, 0)},
                                    {test::Rec(0, 7, 0, 0, 0, 9)}));
  ASSERT_EQ(platform::FileStatus::kOk,
            platform::RenameFile("other.ps", "s3.ps"));
  ASSERT_EQ(platform::FileStatus::kOk,
            platform::RenameFile("other.psi", "s3.psi"));
  // The index of the fourth now counts FF FF FF FF records; its player
  // meets that when a configuration change opens it again.
  ASSERT_TRUE(faults::GetFile("s4.psi", &content));
  content.replace(20, 4, 4, '\xFF');
  faults::PutFile("s4.psi", content);
  RunPassesUntil(1500, {Change({"Number=\"4\" Enabled=\"0\""})});
  RunPassesUntil(3900);
  StepTo(3999);
  // The deleted one plays its pass to its end (2900) through its open
  // file, rests, finds its recording gone and closes at 3900, where the
  // next pass fails to open it.
  EXPECT_EQ(Moments({3900, 3900}), LogArrivals("Closed s1.ps."));
  EXPECT_EQ(Moments({3900}),
            LogArrivals("Failed to open s1.ps (error -2)."));
  EXPECT_EQ(Every(1000, 100, 20), FrameArrivals(Video(1, 0)));
  // The truncated one fails to read past its end, after the frame at 1500
  // and again after the reopened pass's second frame; it closes a rest
  // after each and opens again in the same pass.
  EXPECT_EQ(Moments({2500, 3600}), LogArrivals("Closed s2.ps."));
  EXPECT_EQ(Moments({1000, 2500, 3600}), LogArrivals("Opened s2.ps."));
  EXPECT_EQ(Then(Every(1000, 100, 6), {2500, 2600, 3600, 3700}),
            FrameArrivals(Video(2, 0)));
  // The replaced one plays its old pass through its open file, then the
  // new recording's one frame.
  EXPECT_EQ(Moments({3900}), LogArrivals("Closed s3.ps."));
  EXPECT_EQ(Moments({1000, 3900}), LogArrivals("Opened s3.ps."));
  EXPECT_EQ(Then(Every(1000, 100, 20), {3900}), FrameArrivals(Video(3, 0)));
  // The one with the damaged index, disabled at 1500, closes after its
  // rest and fails every open from there, once a second.
  EXPECT_EQ(Moments({2500, 2500, 3500}), LogArrivals("Closed s4.ps."));
  EXPECT_EQ(Moments({2500, 3500}),
            LogArrivals("Failed to open s4.ps (error -4)."));
  EXPECT_EQ(Every(1000, 100, 6), FrameArrivals(Video(4, 0)));
  ExpectKeptPlaying("b.ps", 9, 3900);
}

// A host whose callback holds every call for 200 ms (virtual), from just
// after the first frame: frames arrive late, one every 200 ms instead of
// every 100, but each one once and in order; and Shutdown, called at 2500
// as a frame's call begins, returns once that call, the one-second rest
// and the held calls of the close are over.
TEST_F(ReconfigureTest, SlowHostGetsEveryFrameOnceAndShutdownStillReturns) {
  std::vector<test::TestRecord> records;
  for (int i = 0; i < 100; ++i) {
    records.push_back(test::Rec(0, 10, 0, i / 10, (i % 10) * 100,
                                static_cast<uint8_t>(i + 1)));
  }
  ASSERT_EQ(0, test::WriteRecording("slow.ps", {test::VideoStream(0, 0, 0)},
                                    records));
  // The loop's own calls (this thread's) are not held: the host slows
  // down after the first frame, while the player sleeps.
  RunPassesUntil(1000, {test::ChangeDocument({Device(1, "slow.ps#1.1.0")})});
  StepTo(1050);
  PrimaryLog().delayMs.store(200);
  StepTo(2500);
  module_.Shutdown();
  const uint64_t returnedAt = faults::ManualClockMs();
  PrimaryLog().delayMs.store(0);
  std::vector<int> tags;
  for (const CapturedRequest& r : PrimaryLog().Snapshot()) {
    if (r.IsFrame()) tags.push_back(static_cast<uint8_t>(r.payload[0]));
  }
  for (size_t i = 0; i < tags.size(); ++i) {
    ASSERT_EQ(static_cast<int>(i + 1), tags[i]) << i;
  }
  EXPECT_EQ(Then({1000}, Every(1100, 200, 8)), FrameArrivals(Video(1, 0)));
  EXPECT_EQ(Moments({3700}), LogArrivals("Closed slow.ps."));
  ExpectClosedThenDisconnected(PrimaryLog().Snapshot(), "slow.ps", 1);
  // The frame of 2500 is held until 2700; the rest ends at 3700, and the
  // close's three calls are held until 4300.
  EXPECT_EQ(4300u, returnedAt);
}

}  // namespace
}  // namespace norv
