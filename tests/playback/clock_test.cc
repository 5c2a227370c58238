// The playback thread against the test platform's manual clock: when each
// record reaches the host and with which stamp, to the millisecond, through
// rests, seamless passes, clock wraps, calendar steps, stops and reopen
// gates, with no real time spent waiting.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <gtest/gtest.h>

#include "devices/device.h"
#include "platform/platform.h"
#include "platform/platform_faults.h"
#include "playback/ps_thread.h"
#include "playback/sent_file.h"
#include "playback_fixture.h"
#include "recording/ps_format.h"
#include "support/request_capture.h"
#include "support/test_recording.h"

namespace norv {
namespace {

namespace faults = platform::faults;
using test::AtMs;
using test::AudioStream;
using test::CapturedRequest;
using test::Loop;
using test::PlayUntil;
using test::PrimaryLog;
using test::Rec;
using test::TestRecord;
using test::VideoStream;
using test::WriteRecording;

// 2026-01-01 00:00:00 UTC.
constexpr int64_t kCalendarStart = 1767225600;
constexpr uint32_t kW = static_cast<uint32_t>(kCalendarStart);
// A stamp as one number of milliseconds.
uint64_t StampMs(const CapturedRequest& r) {
  return static_cast<uint64_t>(r.seconds()) * 1000 + r.milliseconds();
}

std::vector<CapturedRequest> Requests(
    const std::function<bool(const CapturedRequest&)>& accept) {
  std::vector<CapturedRequest> out;
  for (const CapturedRequest& r : PrimaryLog().Snapshot()) {
    if (accept(r)) out.push_back(r);
  }
  return out;
}

bool IsVideo(const CapturedRequest& r) {
  return r.type() == kRequestVideoFrame;
}
bool IsAudio(const CapturedRequest& r) {
  return r.type() == kRequestAudioFrame;
}

// `count` video records `spacingMs` apart from 10:00:00.000, each followed
// `audioOffsetMs` later by an audio record unless that is negative; every
// `gop`-th video record is a key frame.  Tags count the video records from 1.
std::vector<TestRecord> Frames(int count, int spacingMs, int audioOffsetMs = -1,
                               int gop = 1) {
  std::vector<TestRecord> records;
  for (int k = 0; k < count; ++k) {
    const int ms = k * spacingMs;
    records.push_back(Rec(0, 10, ms / 60000, ms / 1000 % 60, ms % 1000,
                          static_cast<uint8_t>(k % 251 + 1), 16, 0,
                          k % gop == 0 ? 0 : 2));
    if (audioOffsetMs >= 0) {
      const int a = ms + audioOffsetMs;
      records.push_back(Rec(16, 10, a / 60000, a / 1000 % 60, a % 1000, 200,
                            16));
    }
  }
  return records;
}

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override { StartClock(0); }

  void TearDown() override {
    for (const boost::shared_ptr<CPSThread>& p : players_) p->Stop();
    players_.clear();
    faults::UseRealClock();
    faults::Reset();
  }

  // A fresh disk and a manual clock at virtual 0, whose millisecond timer
  // reads `timerStart` there.
  void StartClock(uint32_t timerStart) {
    faults::Reset();
    faults::UseManualClock(timerStart, kCalendarStart);
    test::InstallPrimaryCapture();
  }

  // A player of `path` opened at once (past its reopen gate) for
  // `devices`.
  boost::shared_ptr<CPSThread> Open(const std::string& path,
                                    const std::string& counts = "1.1.1",
                                    const std::set<int32_t>& devices = {1}) {
    boost::shared_ptr<CPSThread> player(
        new CPSThread(DeviceAddress(path + "#" + counts)));
    players_.push_back(player);
    player->ForTestNextOpenTime() = 0;
    const DeviceAddress a = player->Address();
    EXPECT_TRUE(player->OpenRecording(a, devices));
    return player;
  }

  // On a fresh disk and clock: the recording "rec.ps" of `streams` and
  // `records` with the conditions file `conditions` beside it, a player of
  // it opened as Open does, and the host's log cleared.
  boost::shared_ptr<CPSThread> OpenWithConditions(
      const std::vector<test::TestStream>& streams,
      const std::vector<TestRecord>& records, const std::string& conditions,
      const std::string& counts = "1.1.1") {
    players_.clear();
    StartClock(0);
    EXPECT_EQ(0, WriteRecording("rec.ps", streams, records));
    faults::PutFile("rec.ps.conditions", conditions);
    boost::shared_ptr<CPSThread> player = Open("rec.ps", counts);
    PrimaryLog().Clear();
    return player;
  }

  std::vector<boost::shared_ptr<CPSThread> > players_;
};

TEST_F(ClockTest, RecordsArriveAtTheirRecordedPace) {
  ASSERT_EQ(0, WriteRecording("rec.ps", {VideoStream(0, 0, 1)},
                              {Rec(0, 10, 0, 0, 900, 1), Rec(0, 10, 0, 1, 100, 2),
                               Rec(0, 10, 0, 1, 300, 3)}));
  boost::shared_ptr<CPSThread> player = Open("rec.ps", "1.1.0");
  PrimaryLog().Clear();
  PlayUntil(*player, 500);
  std::vector<CapturedRequest> frames = Requests(IsVideo);
  ASSERT_EQ(3u, frames.size());
  const uint64_t atMs[] = {0, 200, 400};
  const uint32_t seconds[] = {kW, kW + 1, kW + 1};
  const uint32_t ms[] = {900, 100, 300};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(atMs[i], AtMs(frames[i])) << i;
    EXPECT_EQ(seconds[i], frames[i].seconds()) << i;
    EXPECT_EQ(ms[i], frames[i].milliseconds()) << i;
  }
}

// A stop during the five seconds' wait for the second record ends the wait
// at its own moment, wherever it falls, and the thread rests its second.
TEST_F(ClockTest, StopDuringLongGapRestsOneSecondAndSkipsTheAwaitedRecord) {
  const uint64_t stopsAtMs[] = {100, 105, 4999};
  for (uint64_t stopAt : stopsAtMs) {
    SCOPED_TRACE(stopAt);
    players_.clear();
    StartClock(0);
    ASSERT_EQ(0, WriteRecording(
                     "rec.ps", {VideoStream(0, 0, 0)},
                     {Rec(0, 9, 0, 0, 0, 1), Rec(0, 9, 0, 5, 0, 2)}));
    boost::shared_ptr<CPSThread> player = Open("rec.ps", "1.1.0");
    PrimaryLog().Clear();
    PlayUntil(*player, stopAt);
    EXPECT_EQ(1u, Requests(IsVideo).size());
    std::vector<CapturedRequest> closed =
        Requests([](const CapturedRequest& r) {
          return r.type() == kRequestLogLine && r.Text() == "Closed rec.ps.";
        });
    ASSERT_EQ(1u, closed.size());
    EXPECT_EQ(stopAt + 1000, AtMs(closed[0]));
    EXPECT_FALSE(player->StopRequested());
  }
}

TEST_F(ClockTest, RecordingWithoutRecordsRestsAndLoops) {
  ASSERT_EQ(0, WriteRecording("rec.ps", {VideoStream(0, 0, 0)}, {}));
  boost::shared_ptr<CPSThread> player = Open("rec.ps");
  EXPECT_TRUE(test::VideoStreamsOf(*player).empty());
  PrimaryLog().Clear();
  const uint64_t opens = faults::CountCalls("rec.ps").calls[faults::kOpen];
  PlayUntil(*player, 2300);
  // Passes at 0, 1000 and 2000 ms, each checking the file at its end; the
  // stop during the third rest ends the thread when that rest is over.
  EXPECT_EQ(opens + 3, faults::CountCalls("rec.ps").calls[faults::kOpen]);
  EXPECT_EQ(0u, Requests(test::IsFrame).size());
  EXPECT_EQ(3000u, faults::ManualClockMs());
}

TEST_F(ClockTest, ReopenGateOpensOneSecondAfterTheLastAttempt) {
  ASSERT_EQ(0, WriteRecording("rec.ps", {VideoStream(0, 0, 0)},
                              {Rec(0, 9, 0, 0, 0, 1)}));
  // A player holds its record buffer: too large for a thread's stack.
  std::unique_ptr<CPSThread> player(
      new CPSThread(DeviceAddress("rec.ps#1.1.0")));
  const DeviceAddress a = player->Address();
  faults::AdvanceManualClock(999);
  EXPECT_FALSE(player->OpenRecording(a, {1}));
  faults::AdvanceManualClock(1);
  EXPECT_TRUE(player->OpenRecording(a, {1}));
  faults::AdvanceManualClock(999);
  EXPECT_FALSE(player->OpenRecording(a, {1}));
  faults::AdvanceManualClock(1);
  EXPECT_TRUE(player->OpenRecording(a, {1}));
}

// Ten frames 40 ms apart, played for two passes while the 32-bit timer
// wraps in the middle of the first pass, or during the rest after it: every
// frame arrives at its exact moment, none held up, none bunched.
TEST_F(ClockTest, TimerWrapNeitherStallsNorBurstsPlayback) {
  const uint32_t timerStarts[] = {0xFFFFFFFFu - 149, 0xFFFFFFFFu - 799};
  for (uint32_t timerStart : timerStarts) {
    SCOPED_TRACE(timerStart);
    players_.clear();
    StartClock(timerStart);
    ASSERT_EQ(0, WriteRecording("rec.ps", {VideoStream(0, 0, 0)},
                                Frames(10, 40)));
    boost::shared_ptr<CPSThread> player = Open("rec.ps", "1.1.0");
    PrimaryLog().Clear();
    PlayUntil(*player, 2000);
    std::vector<CapturedRequest> frames = Requests(IsVideo);
    ASSERT_EQ(20u, frames.size());
    for (size_t i = 0; i < 20; ++i) {
      // The second pass begins after the last record (360) and the rest.
      const uint64_t pass = i / 10 == 0 ? 0 : 1360;
      EXPECT_EQ(pass + (i % 10) * 40, AtMs(frames[i])) << i;
    }
  }
}

// The calendar goes back an hour during the first pass.  Pacing follows the
// millisecond timer and does not notice; a recording that rests takes its
// next pass's stamps from the calendar again, a seamless one runs on.
TEST_F(ClockTest, CalendarSteppingBackAnHourDuringAPass) {
  const Loop loops[] = {Loop::kRest, Loop::kSeamless};
  for (Loop loop : loops) {
    SCOPED_TRACE(loop == Loop::kRest ? "rest" : "seamless");
    players_.clear();
    StartClock(0);
    ASSERT_EQ(0, WriteRecording("rec.ps", {VideoStream(0, 0, 0)},
                                Frames(10, 40), loop));
    boost::shared_ptr<CPSThread> player = Open("rec.ps", "1.1.0");
    EXPECT_EQ(loop == Loop::kSeamless, player->ForTestSeamless());
    PrimaryLog().Clear();
    faults::AtManualClock(200, [] { faults::StepCalendar(-3600); });
    PlayUntil(*player, 2000);
    std::vector<CapturedRequest> frames = Requests(IsVideo);
    ASSERT_GE(frames.size(), 20u);
    const uint64_t second = loop == Loop::kRest ? 1360 : 400;
    for (size_t i = 0; i < 20; ++i) {
      const uint64_t pass = i / 10 == 0 ? 0 : second;
      EXPECT_EQ(pass + (i % 10) * 40, AtMs(frames[i])) << i;
      uint64_t stamp = static_cast<uint64_t>(kW) * 1000 + AtMs(frames[i]);
      if (loop == Loop::kRest && i >= 10) {
        // Taken from the calendar at 1360 ms: an hour back, one second on.
        stamp = (static_cast<uint64_t>(kW) - 3600 + 1) * 1000 + (i % 10) * 40;
      }
      EXPECT_EQ(stamp, StampMs(frames[i])) << i;
    }
  }
}

// A seamless recording of five video frames 40 ms apart, with audio 20 ms
// after each, played for 1,000 passes: every frame arrives 40 ms after the
// one before and is stamped so, across every seam, audio keeping its offset.
TEST_F(ClockTest, SeamlessRecordingRunsOnOverAThousandPasses) {
  ASSERT_EQ(0, WriteRecording("rec.ps", {VideoStream(0, 0, 0), AudioStream(16, 0)},
                              Frames(5, 40, 20), Loop::kSeamless));
  boost::shared_ptr<CPSThread> player = Open("rec.ps");
  PrimaryLog().Clear();
  PlayUntil(*player, 1000 * 200);
  std::vector<CapturedRequest> video = Requests(IsVideo);
  std::vector<CapturedRequest> audio = Requests(IsAudio);
  ASSERT_EQ(5000u, video.size());
  ASSERT_EQ(5000u, audio.size());
  const uint64_t first = StampMs(video[0]);
  EXPECT_EQ(static_cast<uint64_t>(kW) * 1000, first);
  size_t wrong = 0;
  for (size_t i = 0; i < video.size(); ++i) {
    if (AtMs(video[i]) != i * 40 || StampMs(video[i]) != first + i * 40 ||
        AtMs(audio[i]) != i * 40 + 20 ||
        StampMs(audio[i]) != first + i * 40 + 20) {
      if (++wrong <= 3) ADD_FAILURE() << "frame " << i;
    }
  }
  EXPECT_EQ(0u, wrong);
}

// The next pass begins one median video interval after the last video
// record: video at 0, 40, 80 and 130 ms (median 40), audio at 150.
TEST_F(ClockTest, SeamlessPassBeginsOneMedianIntervalAfterTheLastVideo) {
  ASSERT_EQ(0, WriteRecording(
                   "rec.ps", {VideoStream(0, 0, 0), AudioStream(16, 0)},
                   {Rec(0, 10, 0, 0, 0, 1), Rec(0, 10, 0, 0, 40, 2),
                    Rec(0, 10, 0, 0, 80, 3), Rec(0, 10, 0, 0, 130, 4),
                    Rec(16, 10, 0, 0, 150, 5)},
                   Loop::kSeamless));
  boost::shared_ptr<CPSThread> player = Open("rec.ps");
  PrimaryLog().Clear();
  PlayUntil(*player, 340);
  std::vector<CapturedRequest> frames = Requests(test::IsFrame);
  const uint64_t expected[] = {0, 40, 80, 130, 150, 170, 210, 250, 300, 320};
  ASSERT_EQ(10u, frames.size());
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(expected[i], AtMs(frames[i])) << i;
    EXPECT_EQ(static_cast<uint64_t>(kW) * 1000 + expected[i], StampMs(frames[i]))
        << i;
  }
}

// What the host received during a run, by kind.
struct Observed {
  std::vector<CapturedRequest> video, audio, status, logs;
};

Observed Observe() {
  Observed o;
  for (const CapturedRequest& r : PrimaryLog().Snapshot()) {
    if (IsVideo(r)) o.video.push_back(r);
    if (IsAudio(r)) o.audio.push_back(r);
    if (test::IsStatus(r)) o.status.push_back(r);
    if (test::IsLog(r)) o.logs.push_back(r);
  }
  return o;
}

// The time attributes of a status document.
std::string TimeText(uint32_t seconds, uint32_t ms) {
  return "Time=\"" + std::to_string(seconds) + "\" Milliseconds=\"" +
         std::to_string(ms) + "\"";
}

// Frames of `frames` that arrived in [fromMs, toMs).
size_t ArrivedBetween(const std::vector<CapturedRequest>& frames,
                      uint64_t fromMs, uint64_t toMs) {
  size_t n = 0;
  for (const CapturedRequest& r : frames) {
    if (AtMs(r) >= fromMs && AtMs(r) < toMs) ++n;
  }
  return n;
}

// When the first pass of Frames(100, 40, 20, 5) was due to deliver a video
// frame: its tag counts the frames from 1.
uint64_t DueMs(const CapturedRequest& video) {
  return (static_cast<uint8_t>(video.payload[0]) - 1u) * 40u;
}

// The log line `text` arrived once, at `atMs`.
void ExpectLogAt(const Observed& o, const std::string& text, uint64_t atMs) {
  size_t seen = 0;
  for (const CapturedRequest& r : o.logs) {
    if (r.Text() != text) continue;
    ++seen;
    EXPECT_EQ(atMs, AtMs(r)) << text;
  }
  EXPECT_EQ(1u, seen) << text;
}

// The line that condition `what` of line `line` began or ended (`verb`)
// at `cameraMs` of camera 1's clock, whose frames then carry the stamp
// kW s + `stampMs` ms (under a minute).
std::string ChangeLine(int line, const std::string& what, const char* verb,
                       uint64_t cameraMs, uint64_t stampMs) {
  char text[160];
  std::snprintf(text, sizeof text,
                "rec.ps.conditions line %d: %s %s at %llu.%03llu s of camera "
                "1, 2026-01-01 00:00:%02llu.%03llu.",
                line, what.c_str(), verb,
                static_cast<unsigned long long>(cameraMs / 1000),
                static_cast<unsigned long long>(cameraMs % 1000),
                static_cast<unsigned long long>(stampMs / 1000),
                static_cast<unsigned long long>(stampMs % 1000));
  return text;
}

// The condition of line 1 began at `fromMs` and ended at `toMs`, in a
// first pass that began at 0 stamped kW.
void ExpectBeginsAndEnds(const Observed& o, const std::string& what,
                         uint64_t fromMs, uint64_t toMs) {
  ExpectLogAt(o, ChangeLine(1, what, "begins", fromMs, fromMs), fromMs);
  ExpectLogAt(o, ChangeLine(1, what, "ends", toMs, toMs), toMs);
}

// Each kind of condition on a recording of 25 video frames a second (a key
// frame every fifth), with audio 20 ms after each: what the host receives
// and when, to the millisecond.
TEST_F(ClockTest, EachConditionActsAtItsExactTimes) {
  struct Case {
    const char* conditions;
    uint64_t untilMs;
    std::function<void(const Observed&)> check;
  };
  const Case cases[] = {
      {"at 1s offline 500ms", 2000,
       [](const Observed& o) {
         ExpectBeginsAndEnds(o, "offline", 1000, 1500);
         EXPECT_EQ(0u, ArrivedBetween(o.video, 1000, 1500));
         EXPECT_EQ(0u, ArrivedBetween(o.audio, 1000, 1500));
         EXPECT_EQ(1u, ArrivedBetween(o.audio, 1500, 1501));
         // Connected and motion at the first frame, the reports of a close
         // at 1000 ms stamped like the frames, and connected again at the
         // first video frame after, the key frame at 1600.
         ASSERT_EQ(5u, o.status.size());
         EXPECT_EQ(1000u, AtMs(o.status[2]));
         EXPECT_NE(std::string::npos, o.status[2].Text().find("Motion=\"0\""));
         EXPECT_NE(std::string::npos,
                   o.status[3].Text().find("Connected=\"0\""));
         EXPECT_NE(std::string::npos,
                   o.status[3].Text().find(TimeText(kW + 1, 0)));
         EXPECT_EQ(1600u, AtMs(o.status[4]));
         EXPECT_NE(std::string::npos,
                   o.status[4].Text().find("Connected=\"1\""));
         EXPECT_NE(std::string::npos,
                   o.status[4].Text().find(TimeText(kW + 1, 600)));
       }},
      {"at 1s freeze 500ms", 2000,
       [](const Observed& o) {
         ExpectBeginsAndEnds(o, "freeze", 1000, 1500);
         // Video resumes at the next key frame, at 1600.
         EXPECT_EQ(0u, ArrivedBetween(o.video, 1000, 1600));
         EXPECT_EQ(10u, ArrivedBetween(o.video, 1600, 2000));
         EXPECT_EQ(12u, ArrivedBetween(o.audio, 1000, 1500));
         EXPECT_EQ(2u, o.status.size());  // still connected
       }},
      {"at 1s drop 100% for 500ms", 2000,
       [](const Observed& o) {
         ExpectLogAt(o, ChangeLine(1, "drop 100%", "begins", 1000, 1000),
                     1000);
         // The frames after the loss wait for the next key frame, at 1600.
         EXPECT_EQ(0u, ArrivedBetween(o.video, 1000, 1600));
         EXPECT_EQ(10u, ArrivedBetween(o.video, 1600, 2000));
         EXPECT_EQ(25u, ArrivedBetween(o.audio, 1000, 2000));
       }},
      {"every 1s drop 50% for 600ms", 4000,
       [](const Observed& o) {
         // Outside the losses every frame arrives; within them some do not,
         // and no frame arrives whose key frame or predecessor was lost.
         size_t lost = 0;
         for (size_t i = 1; i < o.video.size(); ++i) {
           const uint64_t due = DueMs(o.video[i]);
           const uint64_t previous = DueMs(o.video[i - 1]);
           EXPECT_EQ(due, AtMs(o.video[i]));
           if (due - previous != 40) {
             ++lost;
             EXPECT_EQ(0u, due % 200) << due << " follows a lost frame";
             const uint64_t firstLost = previous + 40;
             EXPECT_GE(firstLost, 1000u);
             EXPECT_LT(firstLost % 1000, 600u) << firstLost;
           }
         }
         EXPECT_GT(lost, 0u);
         EXPECT_EQ(25u, ArrivedBetween(o.video, 0, 1000));
       }},
      {"at 1s jitter 80ms for 1s", 3000,
       [](const Observed& o) {
         ExpectBeginsAndEnds(o, "jitter 80 ms", 1000, 2000);
         ASSERT_EQ(75u, o.video.size());
         // The delays spread over the whole of 0..80 ms: some in each
         // third, so that a smaller amplitude shows.
         size_t inThird[3] = {0, 0, 0};
         for (size_t i = 0; i < o.video.size(); ++i) {
           const uint64_t due = DueMs(o.video[i]);
           EXPECT_EQ(i * 40, due);  // order kept
           EXPECT_EQ(static_cast<uint64_t>(kW) * 1000 + due,
                     StampMs(o.video[i]));
           ASSERT_GE(AtMs(o.video[i]), due);
           const uint64_t delay = AtMs(o.video[i]) - due;
           if (due < 1000 || due >= 2000) {
             EXPECT_EQ(0u, delay) << due;
           } else {
             EXPECT_LE(delay, 80u) << due;
             ++inThird[std::min<uint64_t>(delay * 3 / 81, 2)];
           }
         }
         for (size_t third = 0; third < 3; ++third) {
           EXPECT_GE(inThird[third], 2u) << "delays in third " << third;
         }
       }},
      {"every 1s freeze for 200ms", 4000,
       [](const Observed& o) {
         for (uint64_t second = 1000; second < 4000; second += 1000) {
           EXPECT_EQ(0u, ArrivedBetween(o.video, second, second + 200));
           EXPECT_EQ(20u, ArrivedBetween(o.video, second + 200, second + 1000));
         }
       }},
      {"at 1s offline forever", 7000,
       [](const Observed& o) {
         // Nothing after 1000 ms, through the rest and the next pass.
         EXPECT_EQ(25u, o.video.size());
         EXPECT_EQ(25u, o.audio.size());
         EXPECT_EQ(4u, o.status.size());
         EXPECT_EQ(1u, std::count_if(o.logs.begin(), o.logs.end(),
                                     [](const CapturedRequest& r) {
                                       return r.Text().find("offline") !=
                                              std::string::npos;
                                     }));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conditions);
    boost::shared_ptr<CPSThread> player =
        OpenWithConditions({VideoStream(0, 0, 0), AudioStream(16, 0)},
                           Frames(100, 40, 20, 5), c.conditions);
    PlayUntil(*player, c.untilMs);
    Observed o = Observe();
    // The close at the end reports the channel; leave it out.
    while (!o.status.empty() && AtMs(o.status.back()) >= c.untilMs) {
      o.status.pop_back();
    }
    c.check(o);
  }
}

// The video frames of Frames(..., 40, ...) that reached the host, by their
// number in the recording, from their arrival on a pass anchored at 0 (no
// jitter); each with its frame type byte as the host received it.
struct Arrived {
  uint64_t frame;
  uint8_t frameType;
};
std::vector<Arrived> ArrivedFrames(const std::vector<CapturedRequest>& video) {
  std::vector<Arrived> out;
  for (const CapturedRequest& r : video) {
    EXPECT_EQ(0u, AtMs(r) % 40);
    out.push_back({AtMs(r) / 40, r.block[kRequestFrameTypeOffset]});
  }
  return out;
}

// No video frame reached the host whose reference did not: each is a key
// frame or follows the one before it.
void ExpectEveryFrameHasItsReference(const std::vector<Arrived>& frames) {
  for (size_t i = 0; i < frames.size(); ++i) {
    if (IsKeyFrameType(frames[i].frameType)) continue;
    ASSERT_GT(i, 0u);
    EXPECT_EQ(frames[i - 1].frame + 1, frames[i].frame)
        << "frame " << frames[i].frame << " follows a withheld frame";
  }
}

// Offline and freeze windows that end on a key frame or between key frames,
// on a recording of 25 video frames a second with a key frame every second
// and audio 20 ms after each frame: the video resumes at the first key
// frame at or after the window's end, every frame before it withheld;
// sound resumes at the window's end, and after an offline the camera is
// reported connected again with its first frame.
TEST_F(ClockTest, VideoResumesAtTheNextKeyFrameAfterAnOutage) {
  struct Case {
    const char* conditions;
    bool offline;
    uint64_t fromMs, toMs, resumeMs;
  };
  const Case cases[] = {
      {"at 3s offline 1500ms", true, 3000, 4500, 5000},
      {"at 3s freeze 1500ms", false, 3000, 4500, 5000},
      {"at 3s offline 1s", true, 3000, 4000, 4000},
      {"at 3s freeze 1s", false, 3000, 4000, 4000},
      // Ending on the last frame before a key frame, just after one, and a
      // short window inside one interval.
      {"at 2500ms offline 1460ms", true, 2500, 3960, 4000},
      {"at 2500ms freeze 540ms", false, 2500, 3040, 4000},
      {"at 3300ms freeze 100ms", false, 3300, 3400, 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conditions);
    boost::shared_ptr<CPSThread> player =
        OpenWithConditions({VideoStream(0, 0, 0), AudioStream(16, 0)},
                           Frames(150, 40, 20, 25), c.conditions);
    PlayUntil(*player, 6000);
    const Observed o = Observe();

    std::vector<uint64_t> want;
    for (uint64_t k = 0; k < 150; ++k) {
      if (k * 40 < c.fromMs || k * 40 >= c.resumeMs) want.push_back(k);
    }
    const std::vector<Arrived> frames = ArrivedFrames(o.video);
    std::vector<uint64_t> got;
    for (const Arrived& a : frames) got.push_back(a.frame);
    EXPECT_EQ(want, got);
    ExpectEveryFrameHasItsReference(frames);

    // Audio k is due at 40 k + 20 ms.
    size_t audioInWindow = 0;
    for (uint64_t k = 0; k < 150; ++k) {
      if (k * 40 + 20 >= c.fromMs && k * 40 + 20 < c.toMs) ++audioInWindow;
    }
    EXPECT_EQ(150u - (c.offline ? audioInWindow : 0), o.audio.size());
    EXPECT_EQ(0u, ArrivedBetween(o.audio, c.fromMs, c.toMs) -
                      (c.offline ? 0 : audioInWindow));
    if (c.offline) {
      const auto connected =
          std::find_if(o.status.rbegin(), o.status.rend(),
                       [](const CapturedRequest& r) {
                         return r.Text().find("Connected=\"1\"") !=
                                std::string::npos;
                       });
      ASSERT_NE(o.status.rend(), connected);
      EXPECT_EQ(c.resumeMs, AtMs(*connected));
    }
  }
}

// Drops over twelve seconds, beginning and ending between key frames, on a
// recording of 25 video frames a second with a key frame every 25 and
// every 8 frames (12 and 37 intervals): the share of the window's frames
// withheld is the drop's within 5 points; no frame arrives whose interval
// lost a frame before it; the frames before the drop, and those from the
// first key frame after it, all arrive; and the losses do not all begin at
// the same place in their intervals.
TEST_F(ClockTest, DropWithholdsItsShareOfTheVideoFrames) {
  const uint64_t kFrom = 1100, kTo = 13100;
  for (uint32_t percent : {10u, 30u, 50u, 90u}) {
    for (uint64_t gop : {25u, 8u}) {
      SCOPED_TRACE("drop " + std::to_string(percent) + "%, a key frame every " +
                   std::to_string(gop));
      boost::shared_ptr<CPSThread> player = OpenWithConditions(
          {VideoStream(0, 0, 0)}, Frames(375, 40, -1, static_cast<int>(gop)),
          "at 1100ms drop " + std::to_string(percent) + "% for 12s\n",
          "1.1.0");
      PlayUntil(*player, 15000);
      const std::vector<Arrived> frames = ArrivedFrames(Observe().video);
      ExpectEveryFrameHasItsReference(frames);

      std::set<uint64_t> arrived;
      for (const Arrived& a : frames) arrived.insert(a.frame);
      // The window's frames: 28 (at 1120 ms) to 327 (at 13080 ms).
      const uint64_t first = (kFrom + 39) / 40, end = (kTo + 39) / 40;
      const uint64_t resume = (end + gop - 1) / gop * gop;
      size_t withheld = 0;
      std::set<uint64_t> lossStarts;
      for (uint64_t k = 0; k < 375; ++k) {
        const bool got = arrived.count(k) != 0;
        if (k < first || k >= resume) {
          EXPECT_TRUE(got) << k;
        }
        if (k >= first && k < end && !got) {
          ++withheld;
          if (k % gop == 0 || arrived.count(k - 1) != 0) {
            lossStarts.insert(k % gop);
          }
        }
      }
      EXPECT_NEAR(percent, 100.0 * withheld / (end - first), 5.0)
          << withheld << " of " << end - first << " withheld";
      EXPECT_GE(lossStarts.size(), 2u);
    }
  }
}

// Every "at" of the record's lines as "*": the calendar those times come
// from is the system's, not the manual clock's.  Each must have the form
// "2027-01-03T17:02:11.040Z".
std::vector<std::string> RecordLines(CSentFile& file) {
  const std::string text = file.ForTestTakeLines();
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(from, end - from);
    const std::string key = "\"at\":\"";
    const size_t at = line.find(key);
    if (at != std::string::npos) {
      const size_t value = at + key.size();
      const size_t close = line.find('"', value);
      EXPECT_EQ(24u, close - value) << line;
      EXPECT_EQ('Z', line[close - 1]) << line;
      line.replace(value, close - value, "*");
    }
    lines.push_back(line);
    from = end + 1;
  }
  return lines;
}

// The record of what was sent over two passes of 50 pictures 40 ms apart
// (2 s, audio 20 ms after each picture): an offline window in the first
// pass, a stop in the second.
TEST_F(ClockTest, RecordOfWhatWasSentSaysWhichPicturesWentAndWhy) {
  ASSERT_EQ(0, WriteRecording("rec.ps", {VideoStream(0, 0, 0), AudioStream(16, 0)},
                              Frames(50, 40, 20, 5)));
  faults::PutFile("rec.ps.conditions", "at 1s offline 500ms\n");
  CSentFile file;
  boost::shared_ptr<CPSThread> player = Open("rec.ps", "1.2.1");
  player->SetSentFile(&file);
  // The first pass ends at 1980 ms and rests; the second begins at 2980
  // and is stopped at 4010, after its picture 25 (at 3980).
  PlayUntil(*player, 4010);
  auto pass = [](int n, int clock) {
    return "{\"kind\":\"pass\",\"device\":1,\"stream\":0,\"pass\":" +
           std::to_string(n) + ",\"at\":\"*\",\"clock\":" +
           std::to_string(clock) + ",\"pictures\":50}";
  };
  auto range = [](int n, const char* kind, int from, int to,
                  const char* cause) {
    std::string line = std::string("{\"kind\":\"") + kind +
                       "\",\"device\":1,\"stream\":0,\"pass\":" +
                       std::to_string(n) + ",\"from\":" + std::to_string(from) +
                       ",\"to\":" + std::to_string(to);
    if (cause != nullptr) line += std::string(",\"cause\":\"") + cause + "\"";
    return line + "}";
  };
  auto condition = [](const char* event, int clock) {
    return std::string(
               "{\"kind\":\"condition\",\"device\":1,\"line\":1,"
               "\"condition\":\"offline\",\"event\":\"") +
           event + "\",\"clock\":" + std::to_string(clock) +
           ",\"at\":\"*\"}";
  };
  auto end = [](int n) {
    return "{\"kind\":\"end\",\"device\":1,\"stream\":0,\"pass\":" +
           std::to_string(n) + ",\"at\":\"*\"}";
  };
  const std::vector<std::string> expected = {
      "{\"kind\":\"start\",\"device\":1,\"recording\":\"rec.ps\","
      "\"at\":\"*\"}",
      pass(1, 0),
      // Offline from 1000 to 1500 ms: pictures 25 (1000) to 37 (1480),
      // and after it the pictures up to the next key frame, 40 (1600).
      // The flush at 800 ms writes the pictures sent until then.
      range(1, "sent", 0, 19, nullptr),
      condition("begins", 1000),
      range(1, "sent", 20, 24, nullptr),
      condition("ends", 1500),
      range(1, "withheld", 25, 39, "offline"),
      range(1, "sent", 40, 49, nullptr),
      end(1),
      pass(2, 2980),
      // Flushed at 3780 ms, before picture 20 went.
      range(2, "sent", 0, 19, nullptr),
      range(2, "sent", 20, 25, nullptr),
      range(2, "withheld", 26, 49, "stop"),
      end(2),
  };
  // Two channels of device 1 on the one video stream: one set of lines.
  EXPECT_EQ(expected, RecordLines(file));
  // The host received what the record says went, on each channel.
  EXPECT_EQ(2u * (25 + 10 + 25 + 1), Observe().video.size());
}

// The conditions file is read again at the start of a pass when it changed:
// the new file's bad line is named once, its good line applies.
TEST_F(ClockTest, ConditionsFileChangedBetweenPassesAppliesFromTheNextPass) {
  ASSERT_EQ(0, WriteRecording("rec.ps", {VideoStream(0, 0, 0)}, Frames(25, 40)));
  faults::PutFile("rec.ps.conditions", "at 100s offline 1s\n");
  boost::shared_ptr<CPSThread> player = Open("rec.ps", "1.1.0");
  PrimaryLog().Clear();
  // During the first rest (960 to 1960 ms).
  faults::AtManualClock(1500, [] {
    faults::PutFile("rec.ps.conditions", "at 2s frez 1s\nat 2s freeze 1s\n");
  });
  PlayUntil(*player, 4000);
  Observed o = Observe();
  ExpectLogAt(o,
              "rec.ps.conditions line 1: expected offline, freeze, drop or "
              "jitter, not \"frez\"; the line is ignored.",
              1960);
  // The second pass is stamped from the calendar's second at 1960 ms.
  ExpectLogAt(o, ChangeLine(2, "freeze", "begins", 2000, 1040), 2000);
  ExpectLogAt(o, ChangeLine(2, "freeze", "ends", 3000, 2040), 3000);
  // The second pass (from 1960) freezes after its first frame; the third
  // (from 3920) plays.
  EXPECT_EQ(25u, ArrivedBetween(o.video, 0, 1000));
  EXPECT_EQ(1u, ArrivedBetween(o.video, 1960, 3920));
  EXPECT_EQ(2u, ArrivedBetween(o.video, 3920, 4000));
}

// A file edited while the camera plays: the old reading's active
// condition ends at the moment the new one is read (the second pass's
// start, at 1960 ms), the new reading applies at once, and each of its
// "at" lines whose window is over is named once, in its own words; lines
// that repeat or are still to come are not.
TEST_F(ClockTest, ConditionsFileEditedWhilePlayingNamesTheAtLinesThatPassed) {
  ASSERT_EQ(0, WriteRecording("rec.ps", {VideoStream(0, 0, 0)}, Frames(25, 40)));
  faults::PutFile("rec.ps.conditions", "at 500ms freeze 5s\n");
  boost::shared_ptr<CPSThread> player = Open("rec.ps", "1.1.0");
  PrimaryLog().Clear();
  faults::AtManualClock(1500, [] {
    faults::PutFile("rec.ps.conditions",
                    "at 500ms freeze 1s          # over\n"
                    "at 1500ms offline 1s        # under way\n"
                    "at 0m1s drop 10% for 500ms  # over\n"
                    "every 1s freeze for 100ms\n"
                    "at 3s freeze 1s\n");
  });
  PlayUntil(*player, 2100);
  const Observed o = Observe();
  ExpectLogAt(o, ChangeLine(1, "freeze", "begins", 500, 500), 500);
  ExpectLogAt(o, ChangeLine(1, "freeze", "ends", 1960, 1960), 1960);
  ExpectLogAt(o, ChangeLine(2, "offline", "begins", 1960, 1960), 1960);
  ExpectLogAt(o,
              "rec.ps.conditions line 1: at 500ms has passed; it applies "
              "from the camera's next start.",
              1960);
  ExpectLogAt(o,
              "rec.ps.conditions line 3: at 0m1s has passed; it applies "
              "from the camera's next start.",
              1960);
  EXPECT_EQ(2, std::count_if(o.logs.begin(), o.logs.end(),
                             [](const CapturedRequest& r) {
                               return r.Text().find(" has passed") !=
                                      std::string::npos;
                             }));
}

// A player that serves several devices names each of them.
TEST_F(ClockTest, ConditionLinesNameEveryCameraThePlayerServes) {
  ASSERT_EQ(0, WriteRecording("rec.ps", {VideoStream(0, 0, 0)}, Frames(25, 40)));
  faults::PutFile("rec.ps.conditions", "\nat 200ms freeze 100ms\n");
  boost::shared_ptr<CPSThread> player = Open("rec.ps", "2.1.0", {3, 4});
  PrimaryLog().Clear();
  PlayUntil(*player, 500);
  const Observed o = Observe();
  ExpectLogAt(o,
              "rec.ps.conditions line 2: freeze begins at 0.200 s of cameras "
              "3, 4, 2026-01-01 00:00:00.200.",
              200);
  ExpectLogAt(o,
              "rec.ps.conditions line 2: freeze ends at 0.300 s of cameras "
              "3, 4, 2026-01-01 00:00:00.300.",
              300);
}

// Conditions files that would flood the log or starve the camera: what
// the host hears of each in 3.5 s, and that every audio frame (which no
// condition here touches) arrives on time.
TEST_F(ClockTest, HostileConditionsFilesNeitherFloodTheLogNorStarveTheCamera) {
  std::string busy;  // 5,000 lines, each changing every 100 ms
  for (int k = 0; k < 5000; ++k) {
    busy += "every 200ms from " + std::to_string(k % 200) +
            "ms drop 50% for 100ms\n";
  }
  std::string large = "at 1s freeze 500ms\n";
  while (large.size() < (1u << 20) + 100) large += "# filler line\n";
  std::string bad;
  for (int k = 0; k < 30; ++k) bad += "melt\n";
  struct Case {
    const char* name;
    std::string conditions;
    std::vector<std::string> logs;  // all of them but the begin and end lines
    size_t changeLines;             // begin and end lines
    bool readFails = false;         // the read of the conditions file fails
  };
  const Case cases[] = {
      {"a period below the floor", "every 2ms freeze 1ms\n",
       {"rec.ps.conditions line 1: a period of 2ms is shorter than 100ms; "
        "the line is ignored."},
       0},
      {"5,000 busy lines", busy,
       // Five seconds of changes: the rest after the stop at 3510 ms runs
       // the schedule on to 4510 ms.  In the first second the lines from
       // 100 ms on change 9 times; the count of the unfinished fifth is
       // not due.
       {"rec.ps.conditions: 47495 more condition changes in the same second, "
        "not logged one by one.",
        "rec.ps.conditions: 49995 more condition changes in the same second, "
        "not logged one by one.",
        "rec.ps.conditions: 49995 more condition changes in the same second, "
        "not logged one by one.",
        "rec.ps.conditions: 49995 more condition changes in the same second, "
        "not logged one by one."},
       25},
      {"a file over the read limit",
       large,
       {"rec.ps.conditions is larger than 1 MiB; only the first 1 MiB is "
        "read."},
       2},
      {"30 lines that do not parse", bad, {}, 0},
      {"bytes that are not UTF-8", "at 1s \xFF\xFEoffline 1s\n",
       {"rec.ps.conditions line 1: expected offline, freeze, drop or jitter, "
        "not \"\\xFF\\xFEoffline\"; the line is ignored."},
       0},
      {"a large file that cannot be read", large,
       {"rec.ps.conditions cannot be read; no conditions apply."}, 0, true},
  };
  std::vector<std::string> badNotes;
  for (int k = 1; k <= 10; ++k) {
    badNotes.push_back("rec.ps.conditions line " + std::to_string(k) +
                       ": expected \"at\" or \"every\", not \"melt\"; the "
                       "line is ignored.");
  }
  badNotes.push_back(
      "rec.ps.conditions: 20 more lines do not parse and are ignored.");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    players_.clear();
    StartClock(0);
    ASSERT_EQ(0, WriteRecording("rec.ps",
                                {VideoStream(0, 0, 0), AudioStream(16, 0)},
                                Frames(100, 40, 20, 5)));
    faults::PutFile("rec.ps.conditions", c.conditions);
    if (c.readFails) {
      faults::Arm({faults::kRead, 1, faults::Failure::kShort, false,
                   "rec.ps.conditions"});
    }
    boost::shared_ptr<CPSThread> player = Open("rec.ps");
    faults::DisarmAll();
    PlayUntil(*player, 3510);
    const Observed o = Observe();
    std::vector<std::string> logs;
    size_t changeLines = 0;
    for (const CapturedRequest& r : o.logs) {
      const std::string text = r.Text();
      if (text.find(" begins at ") != std::string::npos ||
          text.find(" ends at ") != std::string::npos) {
        ++changeLines;
      } else if (text != "Opened rec.ps." && text != "Closed rec.ps.") {
        logs.push_back(text);
      }
    }
    EXPECT_EQ(c.conditions == bad ? badNotes : c.logs, logs);
    EXPECT_EQ(c.changeLines, changeLines);
    ASSERT_EQ(88u, o.audio.size());
    for (size_t i = 0; i < o.audio.size(); ++i) {
      EXPECT_EQ(i * 40 + 20, AtMs(o.audio[i]));
    }
  }
}

// Two video streams that carry one stream number feed the same
// subscriptions; each record still reaches each of them once.
TEST_F(ClockTest, StreamsSharingAStreamNumberDeliverEachRecordOnce) {
  ASSERT_EQ(0, WriteRecording("rec.ps", {VideoStream(0, 0, 3), VideoStream(1, 4, 3)},
                              {Rec(0, 9, 0, 0, 0, 1), Rec(1, 9, 0, 0, 20, 2)}));
  boost::shared_ptr<CPSThread> player = Open("rec.ps", "1.2.0");
  ASSERT_EQ(2u, test::VideoStreamsOf(*player).size());
  PrimaryLog().Clear();
  PlayUntil(*player, 500);
  std::vector<CapturedRequest> frames = Requests(IsVideo);
  ASSERT_EQ(4u, frames.size());
  const uint32_t sources[] = {0x480100, 0x480101, 0x480100, 0x480101};
  const uint8_t tags[] = {1, 1, 2, 2};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sources[i], frames[i].source()) << i;
    EXPECT_EQ(tags[i], static_cast<uint8_t>(frames[i].payload[0])) << i;
    // The properties of the first stream with that number decide the
    // format word, whichever stream the record came from.
    EXPECT_EQ(0x01000008u, frames[i].format()) << i;
  }
}

TEST_F(ClockTest, DisabledChannelReceivesNothing) {
  ASSERT_EQ(0, WriteRecording("rec.ps", {VideoStream(0, 0, 0)},
                              {Rec(0, 9, 0, 0, 0, 1), Rec(0, 9, 0, 0, 20, 2)}));
  boost::shared_ptr<CPSThread> player = Open("rec.ps", "1.2.0");
  for (int32_t k = 0; k < 2; ++k) {
    InputConfig config;
    config.enabled = k == 0;
    StreamInfo properties;
    player->SubscribeChannel(StreamKind::kVideo, 1, true, k, config,
                             properties);
  }
  PrimaryLog().Clear();
  PlayUntil(*player, 500);
  Observed o = Observe();
  ASSERT_EQ(2u, o.video.size());
  for (const CapturedRequest& r : o.video) EXPECT_EQ(0x480100u, r.source());
  // Nor is channel 1 reported while playing (the close reports every channel
  // not yet disconnected).
  for (const CapturedRequest& r : o.status) {
    if (AtMs(r) >= 500) continue;
    EXPECT_EQ(std::string::npos, r.Text().find("Channel Number=\"1\""));
    EXPECT_EQ(std::string::npos, r.Text().find("Input Number=\"1\""));
  }
  EXPECT_EQ(2u, std::count_if(o.status.begin(), o.status.end(),
                              [](const CapturedRequest& r) {
                                return AtMs(r) < 500;
                              }));
}

TEST_F(ClockTest, RecordTooShortForItsHeaderIsNotDelivered) {
  ASSERT_EQ(0, WriteRecording("rec.ps", {VideoStream(0, 0, 0)},
                              {Rec(0, 9, 0, 0, 0, 1, 0), Rec(0, 9, 0, 0, 20, 2)}));
  // Claim 255 header bytes in the first record, a 32-byte one.
  std::string bytes;
  ASSERT_TRUE(faults::GetFile("rec.ps", &bytes));
  bytes[kPSHeaderAreaSize + 8] = static_cast<char>(0xFF);
  faults::PutFile("rec.ps", bytes);
  boost::shared_ptr<CPSThread> player = Open("rec.ps", "1.1.0");
  PrimaryLog().Clear();
  PlayUntil(*player, 500);
  std::vector<CapturedRequest> traffic = Requests(
      [](const CapturedRequest& r) { return !test::IsLog(r); });
  ASSERT_EQ(5u, traffic.size());  // the last two: the close's reports
  EXPECT_NE(std::string::npos, traffic[0].Text().find("Connected=\"1\""));
  EXPECT_NE(std::string::npos, traffic[0].Text().find("Milliseconds=\"20\""));
  EXPECT_EQ(20u, AtMs(traffic[2]));
  EXPECT_EQ(test::Payload(2, 64), traffic[2].payload);
}

}  // namespace
}  // namespace norv
