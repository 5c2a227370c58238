// Players started, served and retried by the run loop, on the test
// platform's disk and manual clock: this thread runs the loop's passes at
// virtual 0, 100, 200 ... as Run() does, so every open, description and
// retry comes at an exact pass, and a player plays at exact moments.
//
// Every thread's sleep moves the manual clock, so at most one player may
// play while passes run: this thread moves the clock to each pass while no
// player plays; while one does, that player's sleeps move it, and the
// player is held at each pass's moment while the pass runs.
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "host/module.h"
#include "platform/platform_faults.h"
#include "playback/ps_thread.h"
#include "reconfigure_fixture.h"
#include "support/clock_hold.h"
#include "support/host_fixture.h"
#include "support/request_capture.h"

namespace norv {
namespace {

namespace faults = platform::faults;
using test::ArrivalMs;
using test::Audio;
using test::CapturedRequest;
using test::ConnectionReports;
using test::Device;
using test::PrimaryLog;
using test::Video;
using test::WriteLongRecording;

constexpr uint64_t kPassIntervalMs = 100;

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

// `count` moments from `first`, `step` apart.
Moments Every(uint64_t first, uint64_t step, size_t count) {
  Moments moments;
  for (size_t i = 0; i < count; ++i) moments.push_back(first + i * step);
  return moments;
}

class ReconfigureClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::BeginOnManualClock();
  }
  void TearDown() override {
    for (const std::unique_ptr<test::ClockHold>& hold : holds_) {
      hold->Release();
    }
    module_.Shutdown();
    test::EndOnManualClock();
    StoreHostCallback(nullptr);
  }

  size_t PlayingPlayers() const {
    size_t playing = 0;
    for (const boost::shared_ptr<CPSThread>& player : module_.players) {
      if (player && player->IsPlaying()) ++playing;
    }
    return playing;
  }

  // Runs the loop's passes from the next one up to virtual `untilMs`, the
  // first of them over `messages`.  The player that plays afterwards, if
  // one does, is held at the moment of the pass after them (see
  // StandAtNextPass).
  void RunPassesUntil(uint64_t untilMs, std::deque<std::string> messages = {}) {
    for (; nextPassMs_ <= untilMs; nextPassMs_ += kPassIntervalMs) {
      if (held_ != nullptr) {
        ASSERT_TRUE(held_->WaitUntilHeld()) << nextPassMs_;
      } else {
        faults::AdvanceManualClock(nextPassMs_ - faults::ManualClockMs());
      }
      ASSERT_EQ(nextPassMs_, faults::ManualClockMs());
      // Armed before the pass, which may start the player that reaches it.
      holds_.emplace_back(new test::ClockHold);
      test::ClockHold* next = holds_.back().get();
      next->HoldOtherThreadAt(nextPassMs_ + kPassIntervalMs);
      module_.RunPass(document_, messages, firstPass_);
      messages.clear();
      firstPass_ = false;
      const size_t playing = PlayingPlayers();
      if (held_ != nullptr) held_->Release();
      held_ = playing == 1 ? next : nullptr;
      if (held_ == nullptr) next->Release();
      if (playing > 1 && nextPassMs_ + kPassIntervalMs <= untilMs) {
        FAIL() << playing << " players play; passes need one at most";
      }
    }
  }

  // Waits until the one playing player is held at the moment of the next
  // pass: everything before it has reached the host.
  void StandAtNextPass() {
    ASSERT_NE(nullptr, held_);
    ASSERT_TRUE(held_->WaitUntilHeld());
    ASSERT_EQ(nextPassMs_, faults::ManualClockMs());
  }

  CModule module_;
  TiXmlDocument document_;
  bool firstPass_ = true;
  uint64_t nextPassMs_ = 0;
  // Every hold armed, kept until the clock has passed it or it is released.
  std::vector<std::unique_ptr<test::ClockHold> > holds_;
  test::ClockHold* held_ = nullptr;
};

// Devices whose address texts differ but name one recording share its
// player, and each receives it with its own channel counts.  The player is
// made in the first pass and opens in the pass at 1000, behind its reopen
// gate; its records play from there at their own spacing.
TEST_F(ReconfigureClockTest, EveryAddressTextOfAPathReceivesTheRecording) {
  ASSERT_EQ(0, WriteLongRecording("a.ps"));
  RunPassesUntil(1400, {test::ChangeDocument(
                           {Device(1, "a.ps#2.1.1"), Device(4, "a.ps#2.2.0")})});
  StandAtNextPass();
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
// per player: players made together open together, in the pass at 1000.
TEST_F(ReconfigureClockTest, OnePassOfOpensSendsOneDescriptionBeforeTheFrames) {
  const int kPlayers = 8;
  std::vector<std::string> devices;
  for (int i = 1; i <= kPlayers; ++i) {
    const std::string path = "p" + std::to_string(i) + ".ps";
    ASSERT_EQ(0, WriteLongRecording(path));
    devices.push_back(Device(i, path + "#1.1.1"));
  }
  RunPassesUntil(1000, {test::ChangeDocument(devices)});
  // The players play on their own from here, and move the clock together:
  // only the order of what they send is exact.
  for (int i = 1; i <= kPlayers; ++i) {
    EXPECT_TRUE(test::WaitUntil(
        [&] { return !FrameArrivals(Video(i, 0)).empty(); }, 10000))
        << i;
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
TEST_F(ReconfigureClockTest, UnplayableRecordingsAreRetriedOnceASecond) {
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
  StandAtNextPass();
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

}  // namespace
}  // namespace norv
