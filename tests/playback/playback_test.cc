// The playback thread end to end against a capturing host, on the test
// platform's disk and manual clock: what reaches the host for each record,
// in which order, at which moment to the millisecond, and how the thread
// ends.
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <gtest/gtest.h>

#include "devices/device.h"
#include "platform/platform_faults.h"
#include "playback/ps_thread.h"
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
using test::ConnectionText;
using test::IsFrame;
using test::MotionText;
using test::Payload;
using test::PlayToItsEnd;
using test::PlayUntil;
using test::PrimaryLog;
using test::Rec;
using test::TestRecord;
using test::TestStream;
using test::VideoStream;
using test::WriteRecording;

std::vector<CapturedRequest> Frames() {
  std::vector<CapturedRequest> frames;
  for (const CapturedRequest& r : PrimaryLog().Snapshot()) {
    if (r.IsFrame()) frames.push_back(r);
  }
  return frames;
}

// Everything but log lines, in arrival order.
std::vector<CapturedRequest> HostTraffic() {
  std::vector<CapturedRequest> out;
  for (const CapturedRequest& r : PrimaryLog().Snapshot()) {
    if (r.type() != kRequestLogLine) out.push_back(r);
  }
  return out;
}

std::vector<uint8_t> FrameTags() {
  std::vector<uint8_t> tags;
  for (const CapturedRequest& r : Frames()) {
    tags.push_back(r.payload.empty() ? 0 : static_cast<uint8_t>(r.payload[0]));
  }
  return tags;
}

size_t CountLog(const std::string& text) {
  return PrimaryLog().Count([&](const CapturedRequest& r) {
    return r.type() == kRequestLogLine && r.Text() == text;
  });
}

bool AllZero(const CapturedRequest& r, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (r.block[i] != 0) return false;
  }
  return true;
}

// 2026-01-01 00:00:00 UTC, the calendar at virtual time 0.
constexpr int64_t kCalendarStart = 1767225600;
constexpr uint32_t kW = static_cast<uint32_t>(kCalendarStart);

class PlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    faults::Reset();
    faults::UseManualClock(0, kCalendarStart);
    test::InstallPrimaryCapture();
  }

  void TearDown() override {
    for (const boost::shared_ptr<CPSThread>& p : players_) p->Stop();
    players_.clear();
    faults::UseRealClock();
    faults::Reset();
  }

  // A player for `path`#`counts`, opened at once for `devices`.
  boost::shared_ptr<CPSThread> Open(const std::string& path,
                                    const std::string& counts,
                                    const std::set<int32_t>& devices) {
    boost::shared_ptr<CPSThread> player(
        new CPSThread(DeviceAddress(path + "#" + counts)));
    players_.push_back(player);
    Reopen(*player, devices);
    return player;
  }

  static void Reopen(CPSThread& player, const std::set<int32_t>& devices) {
    player.ForTestNextOpenTime() = 0;
    DeviceAddress a = player.Address();
    EXPECT_TRUE(player.OpenRecording(a, devices));
  }

  // The arrival moments of the frames, in virtual milliseconds from `from`.
  static std::vector<uint64_t> FrameTimes(uint64_t from = 0) {
    std::vector<uint64_t> times;
    for (const CapturedRequest& r : Frames()) times.push_back(AtMs(r) - from);
    return times;
  }

  const std::string dir_ = "playback";
  std::vector<boost::shared_ptr<CPSThread> > players_;
};

// Device 5 plays the first records of a recording of one video and one
// audio stream with one stream number: a video record with motion, an audio
// record, a video record with motion and three extra header bytes, and one
// without motion.  Each test looks at one part of what the host received.
class FirstRecordsTest : public PlaybackTest {
 protected:
  void SetUp() override {
    PlaybackTest::SetUp();
    if (HasFatalFailure()) return;
    path_ = dir_ + "/rec.ps";
    TestRecord withExtra = Rec(0, 10, 0, 0, 290, 2, 1020, 0x80, 2);
    withExtra.extraSize = 3;  // H = 27
    ASSERT_EQ(0, WriteRecording(
                     path_, {VideoStream(0, 4, 0), AudioStream(16, 0)},
                     {Rec(0, 10, 0, 0, 250, 1, 1024, 0x80, 1),
                      Rec(16, 10, 0, 0, 260, 4, 64), withExtra,
                      Rec(0, 10, 0, 0, 330, 3, 100, 0x20, 0)}));
    player_ = Open(path_, "1.1.1", {5});
    PrimaryLog().Clear();
    // The pass ends at 80 ms and rests until 1080, where the stop asked for
    // at 500 is seen.
    PlayUntil(*player_, 500);
    traffic_ = HostTraffic();
    ASSERT_GE(traffic_.size(), 7u);
    t_ = traffic_[2].seconds();
  }

  std::string path_;
  boost::shared_ptr<CPSThread> player_;
  std::vector<CapturedRequest> traffic_;  // everything but log lines
  uint32_t t_ = 0;  // the delivery seconds of the first frame
};

TEST_F(FirstRecordsTest, FirstVideoRecordReportsConnectionAndMotionBeforeFrame) {
  // Stamped with the calendar second at which the pass began.
  EXPECT_EQ(kW, t_);
  EXPECT_EQ(0u, AtMs(traffic_[0]));
  EXPECT_EQ(0u, AtMs(traffic_[2]));

  EXPECT_EQ(kRequestStatusDocument, traffic_[0].type());
  EXPECT_EQ(kFormatDocument, traffic_[0].format());
  EXPECT_EQ(kModuleId, traffic_[0].source());
  EXPECT_EQ(ConnectionText(5, 0, true, t_, 250), traffic_[0].Text());
  EXPECT_EQ(traffic_[0].Text().size(),
            traffic_[0].U32(kRequestDataLengthOffset));
  EXPECT_EQ(MotionText(5, 0, true, t_, 250), traffic_[1].Text());
  EXPECT_EQ(traffic_[1].Text().size(),
            traffic_[1].U32(kRequestDataLengthOffset));
  EXPECT_EQ(kRequestVideoFrame, traffic_[2].type());
}

TEST_F(FirstRecordsTest, VideoFramesAreSentFromThePlayersBufferPastTheHeader) {
  // The frame: 1,056-byte record with H = 23, sent from byte 32 of the
  // player's own buffer.
  const CapturedRequest& frame = traffic_[2];
  EXPECT_EQ(192u, frame.U32(kRequestSizeOffset));
  EXPECT_EQ(1u, frame.U32(kRequestVersionOffset));
  EXPECT_EQ(1024u, frame.U32(kRequestDataLengthOffset));
  EXPECT_EQ(player_->ForTestPass().ForTestRecordBuffer() + 32, frame.pointer);
  EXPECT_EQ(0x480500u, frame.source());
  EXPECT_EQ(kRequestVideoFrame, frame.type());
  EXPECT_EQ(0x01000020u, frame.format());
  EXPECT_EQ(152u, frame.U32(kRequestMediaSizeOffset));
  EXPECT_EQ(1u, frame.U32(kRequestMediaVersionOffset));
  EXPECT_EQ(250u, frame.milliseconds());
  EXPECT_EQ(1u, frame.block[kRequestFrameTypeOffset]);
  EXPECT_EQ(0x80u, frame.block[kRequestFrameFlagsOffset]);
  EXPECT_EQ(0u, frame.U32(kRequestExtraLengthOffset));
  EXPECT_TRUE(AllZero(frame, 12, 16));
  EXPECT_TRUE(AllZero(frame, 28, 32));
  EXPECT_TRUE(AllZero(frame, 48, 52));
  EXPECT_TRUE(AllZero(frame, 60, 192));
  EXPECT_EQ(Payload(1, 1024), frame.payload);

  // 1,056 bytes with H = 27: 1,020 bytes from byte 36.
  const CapturedRequest& second = traffic_[4];
  EXPECT_EQ(kRequestVideoFrame, second.type());
  EXPECT_EQ(1020u, second.U32(kRequestDataLengthOffset));
  EXPECT_EQ(player_->ForTestPass().ForTestRecordBuffer() + 36, second.pointer);
  EXPECT_EQ(Payload(2, 1020), second.payload);
  EXPECT_EQ(2u, second.block[kRequestFrameTypeOffset]);
  EXPECT_EQ(290u, second.milliseconds());
}

// The audio record of the same stream number goes to the audio channel
// only.
TEST_F(FirstRecordsTest, AudioRecordGoesToTheAudioChannelOnly) {
  const CapturedRequest& audio = traffic_[3];
  EXPECT_EQ(kRequestAudioFrame, audio.type());
  EXPECT_EQ(0x01000080u, audio.format());
  EXPECT_EQ(0x480510u, audio.source());
  EXPECT_EQ(t_, audio.seconds());
  EXPECT_EQ(260u, audio.milliseconds());
  EXPECT_EQ(Payload(4, 64), audio.payload);
  EXPECT_TRUE(AllZero(audio, 58, 192));
}

TEST_F(FirstRecordsTest, RecordsArriveAtTheirOffsetsFromTheFirst) {
  EXPECT_EQ((std::vector<uint64_t>{0, 10, 40, 80}), FrameTimes());
}

TEST_F(FirstRecordsTest, ChangedMotionBitIsReportedOnceBeforeItsFrame) {
  // Same motion bit: frame only.
  EXPECT_EQ(kRequestVideoFrame, traffic_[4].type());
  // The motion bit drops: one motion status, then the frame.
  EXPECT_EQ(MotionText(5, 0, false, t_, 330), traffic_[5].Text());
  EXPECT_EQ(kRequestVideoFrame, traffic_[6].type());
  EXPECT_EQ(0x20u, traffic_[6].block[kRequestFrameFlagsOffset]);
  EXPECT_EQ(Payload(3, 100), traffic_[6].payload);
}

TEST_F(FirstRecordsTest, StopReportsTheEndOfMotionThenTheDisconnection) {
  EXPECT_FALSE(player_->IsPlaying());
  EXPECT_FALSE(player_->StopRequested());
  EXPECT_EQ(1u, CountLog("Closed " + path_ + "."));
  const std::vector<CapturedRequest>& end = traffic_;
  ASSERT_EQ(9u, end.size());
  EXPECT_EQ(1080u, AtMs(end[7]));
  EXPECT_NE(std::string::npos,
            end[end.size() - 2].Text().find("Motion=\"0\""));
  EXPECT_NE(std::string::npos, end.back().Text().find("Connected=\"0\""));
  EXPECT_EQ(0, test::VideoSubscriptionsOf(*player_)[0].connectionState);
  EXPECT_EQ(0, test::VideoSubscriptionsOf(*player_)[0].motionState);
}

TEST_F(PlaybackTest, ChannelIdsFollowDeviceAndChannel) {
  std::string path = dir_ + "/rec.ps";
  ASSERT_EQ(0, WriteRecording(path, {VideoStream(0, 0, 1), AudioStream(16, 2)},
                              {Rec(0, 8, 0, 0, 0, 1), Rec(16, 8, 0, 0, 0, 2)}));
  boost::shared_ptr<CPSThread> player = Open(path, "2.3.1", {5, 300});
  PrimaryLog().Clear();
  PlayUntil(*player, 100);
  EXPECT_EQ(std::vector<uint64_t>(8, 0), FrameTimes());
  std::vector<uint32_t> sources;
  for (const CapturedRequest& r : Frames()) sources.push_back(r.source());
  std::vector<uint32_t> expected = {0x480500, 0x480501, 0x480502, 0x482C00,
                                    0x482C01, 0x482C02, 0x480510, 0x482C10};
  EXPECT_EQ(expected, sources);
  // Each video channel has its own connection and motion report (and, at
  // the close after the rest, its own two reports again).
  EXPECT_EQ(12u, PrimaryLog().Count([](const CapturedRequest& r) {
    return test::IsStatus(r) && AtMs(r) == 0;
  }));
  EXPECT_EQ(24u, PrimaryLog().Count(test::IsStatus));
}

TEST_F(PlaybackTest, RecordsPlayInTimeOrderWhateverTheFileOrder) {
  std::string path = dir_ + "/rec.ps";
  // Video streams 0 and 1, audio 16 sharing stream number 0 with video 0.
  ASSERT_EQ(0, WriteRecording(
                   path,
                   {VideoStream(0, 0, 0), VideoStream(1, 0, 1),
                    AudioStream(16, 0)},
                   {Rec(1, 9, 0, 0, 20, 'A'), Rec(0, 9, 0, 0, 40, 'B'),
                    Rec(0, 9, 0, 0, 0, 'C'), Rec(1, 9, 0, 0, 0, 'D'),
                    Rec(16, 9, 0, 0, 10, 'E'), Rec(0, 8, 59, 59, 999, 'F')}));
  boost::shared_ptr<CPSThread> player = Open(path, "1.2.1", {1});
  PrimaryLog().Clear();
  PlayUntil(*player, 100);
  EXPECT_EQ((std::vector<uint8_t>{'F', 'C', 'D', 'E', 'A', 'B'}), FrameTags());
  // Paced from the first record, 08:59:59.999, across the hour.
  EXPECT_EQ((std::vector<uint64_t>{0, 1, 1, 11, 21, 41}), FrameTimes());
  std::vector<CapturedRequest> frames = Frames();
  EXPECT_EQ(0x480100u, frames[1].source());
  EXPECT_EQ(0x480101u, frames[2].source());
  EXPECT_EQ(0x480110u, frames[3].source());
  EXPECT_EQ(kRequestAudioFrame, frames[3].type());
}

TEST_F(PlaybackTest, DuplicateKeysPlayTheFirstRecordAndSayDuplicate) {
  std::string path = dir_ + "/rec.ps";
  ASSERT_EQ(0, WriteRecording(path, {VideoStream(0, 0, 0), AudioStream(16, 0)},
                              {Rec(0, 9, 0, 0, 0, 1), Rec(0, 9, 0, 0, 0, 2),
                               Rec(16, 9, 0, 0, 0, 3), Rec(0, 9, 0, 0, 40, 4)}));
  boost::shared_ptr<CPSThread> player = Open(path, "1.1.1", {1});
  PrimaryLog().Clear();
  ::testing::internal::CaptureStdout();
  PlayUntil(*player, 100);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ("DUPLICATE!!!!\n", out);
  EXPECT_EQ((std::vector<uint8_t>{1, 3, 4}), FrameTags());
  EXPECT_EQ((std::vector<uint64_t>{0, 0, 40}), FrameTimes());
}

TEST_F(PlaybackTest, VideoFormatWordFollowsTheCodingStandard) {
  std::string path = dir_ + "/rec.ps";
  std::vector<TestStream> streams;
  std::vector<TestRecord> records;
  for (int i = 0; i < 8; ++i) {
    streams.push_back(VideoStream(i, static_cast<uint8_t>(i),
                                  static_cast<uint8_t>(i)));
    records.push_back(Rec(i, 9, 0, 0, 0, static_cast<uint8_t>(10 + i)));
  }
  streams.push_back(AudioStream(16, 0));
  records.push_back(Rec(16, 9, 0, 0, 10, 99));  // arrives after all video
  ASSERT_EQ(0, WriteRecording(path, streams, records));
  boost::shared_ptr<CPSThread> player = Open(path, "1.8.1", {1});
  PrimaryLog().Clear();
  PlayUntil(*player, 100);
  struct Case {
    uint32_t channel;
    uint32_t format;  // 0: nothing at all for the channel
  };
  const Case cases[] = {{0, 0x01000008}, {1, 0}, {2, 0}, {3, 0},
                        {4, 0x01000020}, {5, 0x01000040}, {6, 0x01000040},
                        {7, 0}};
  std::vector<CapturedRequest> traffic = HostTraffic();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    size_t frames = 0, status = 0;
    std::string number = "Number=\"" + std::to_string(c.channel) + "\"";
    for (const CapturedRequest& r : traffic) {
      if (AtMs(r) >= 100) continue;  // the close's reports
      if (r.type() == kRequestVideoFrame && r.source() == 0x480100 + c.channel) {
        ++frames;
        EXPECT_EQ(c.format, r.format());
      }
      if (r.type() == kRequestStatusDocument &&
          r.Text().find("<Channel " + number) != std::string::npos) {
        ++status;
      }
      if (r.type() == kRequestStatusDocument &&
          r.Text().find("<Input " + number) != std::string::npos) {
        ++status;
      }
    }
    EXPECT_EQ(c.format != 0 ? 1u : 0u, frames);
    EXPECT_EQ(c.format != 0 ? 2u : 0u, status);
  }
}

TEST_F(PlaybackTest, StopRightAfterStartJoinsTheThread) {
  std::string path = dir_ + "/rec.ps";
  ASSERT_EQ(0, WriteRecording(path, {VideoStream(0, 0, 0)},
                              {Rec(0, 9, 0, 0, 0, 1), Rec(0, 9, 0, 9, 0, 2)}));
  boost::shared_ptr<CPSThread> player = Open(path, "1.1.0", {1});
  for (int i = 0; i < 3; ++i) {
    PrimaryLog().Clear();
    // On the manual clock the thread may play any number of passes before
    // the stop reaches it; the stop cut short at its own moment is
    // ClockTest's.
    player->Start();
    player->Stop();
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_EQ(1u, CountLog("Closed " + path + "."));
    Reopen(*player, {1});
  }
}

// An exception inside the playback thread (here thrown by the host's
// callback for a frame) does not leave it: the thread logs one line, rests,
// closes the recording and ends like on a read error, ready to play again.
TEST_F(PlaybackTest, ExceptionInThePlaybackThreadEndsItLikeAReadError) {
  std::string path = dir_ + "/rec.ps";
  ASSERT_EQ(0, WriteRecording(path, {VideoStream(0, 0, 0)},
                              {Rec(0, 9, 0, 0, 0, 1), Rec(0, 9, 0, 0, 40, 2),
                               Rec(0, 9, 0, 0, 80, 3)}));
  boost::shared_ptr<CPSThread> player = Open(path, "1.1.0", {1});
  PrimaryLog().Clear();
  PrimaryLog().throwOnFrames.store(true);
  PlayToItsEnd(*player);
  PrimaryLog().throwOnFrames.store(false);
  EXPECT_FALSE(player->StopRequested());
  EXPECT_EQ((std::vector<uint8_t>{1}), FrameTags());
  EXPECT_EQ(1u, CountLog("Playback of " + path +
                         " failed (host refused the frame)."));
  EXPECT_EQ(1u, CountLog("Closed " + path + "."));
  // After the rest that follows the failed frame.
  EXPECT_EQ(1000u, faults::ManualClockMs());
  EXPECT_EQ(0, test::VideoSubscriptionsOf(*player)[0].connectionState);
  EXPECT_FALSE(player->ForTestReader().IsOpen());

  PrimaryLog().Clear();
  Reopen(*player, {1});
  PlayUntil(*player, 1100);
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), FrameTags());
  EXPECT_EQ((std::vector<uint64_t>{0, 40, 80}), FrameTimes(1000));
}

// A recording whose file changes under the player: the pass ends (on the
// read error, or at its end for a file that was deleted or replaced), the
// channels are reported disconnected, the thread ends by itself and leaves
// the player ready to be opened and played again.  One test per change
// follows its player through both steps: the reopening needs the player
// that the changed file ended.
enum class Change { kTruncate, kDelete, kReplace, kOversize };

struct ChangeCase {
  Change change;
  const char* name;
  std::vector<uint8_t> firstPass;
  uint64_t closedAtMs;  // the read error or the pass's end, and the rest
  std::vector<uint8_t> afterReopen;
};

const ChangeCase kChangeCases[] = {
    {Change::kTruncate, "Truncated", {1, 2}, 1020, {1, 2, 3, 4}},
    {Change::kDelete, "Deleted", {1, 2, 3, 4}, 1060, {1, 2, 3, 4}},
    {Change::kReplace, "Replaced", {1, 2, 3, 4}, 1060, {9}},
    {Change::kOversize, "RecordOversized", {1}, 1000, {1, 2, 3, 4}},
};

// Names the case in test listings.
void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class ChangedRecordingTest : public PlaybackTest,
                             public ::testing::WithParamInterface<ChangeCase> {
 protected:
  // Record 1's index entry claims 2 MiB more than the data file holds (the
  // format's sizes stop below the record buffer's capacity, so this is the
  // largest claim an entry can make).
  static void OversizeTheSecondRecord(const std::string& index) {
    std::string bytes;
    ASSERT_TRUE(faults::GetFile(index, &bytes));
    const size_t at = kPSIndexTableStart + kPSRecordEntrySize;
    ASSERT_GE(bytes.size(), at + kPSRecordEntrySize);
    uint8_t* entry = reinterpret_cast<uint8_t*>(&bytes[at]);
    PSRecordEntry e;
    DecodeRecordEntry(entry, &e);
    e.sizeHigh |= 1;
    EncodeRecordEntry(e, entry);
    faults::PutFile(index, bytes);
  }

  // Truncates, deletes or replaces the recording at `path` that the player
  // has open.
  void ChangeTheOpenRecording(Change change, const std::string& path) {
    if (change == Change::kTruncate) {
      std::string bytes;
      ASSERT_TRUE(faults::GetFile(path, &bytes));
      faults::PutFile(path,
                      bytes.substr(0, kPSHeaderAreaSize + 2 * 1056 + 100));
    } else if (change == Change::kDelete) {
      ASSERT_EQ(platform::FileStatus::kOk, platform::RemoveFile(path));
      ASSERT_EQ(platform::FileStatus::kOk, platform::RemoveFile(path + "i"));
    } else if (change == Change::kReplace) {
      std::string other = dir_ + "/other.ps";
      ASSERT_EQ(0, WriteRecording(other, streams_, {Rec(0, 7, 0, 0, 0, 9)}));
      ASSERT_EQ(platform::FileStatus::kOk, platform::RenameFile(other, path));
      ASSERT_EQ(platform::FileStatus::kOk,
                platform::RenameFile(other + "i", path + "i"));
    }
  }

  const std::vector<TestRecord> records_ = {
      Rec(0, 9, 0, 0, 0, 1, 1024), Rec(0, 9, 0, 0, 20, 2, 1024),
      Rec(0, 9, 0, 0, 40, 3, 1024), Rec(0, 9, 0, 0, 60, 4, 1024)};
  const std::vector<TestStream> streams_ = {VideoStream(0, 0, 0)};
};

TEST_P(ChangedRecordingTest, EndsPlaybackUntilReopened) {
  const ChangeCase& c = GetParam();
  const std::string path = dir_ + "/rec.ps";
  ASSERT_EQ(0, WriteRecording(path, streams_, records_));
  if (c.change == Change::kOversize) {
    OversizeTheSecondRecord(path + "i");
    if (HasFatalFailure()) return;
  }
  boost::shared_ptr<CPSThread> player = Open(path, "1.1.0", {1});
  ChangeTheOpenRecording(c.change, path);
  if (HasFatalFailure()) return;
  PrimaryLog().Clear();
  PlayToItsEnd(*player);
  EXPECT_FALSE(player->StopRequested());
  EXPECT_EQ(c.firstPass, FrameTags());
  EXPECT_EQ(1u, CountLog("Closed " + path + "."));
  EXPECT_EQ(c.closedAtMs, faults::ManualClockMs());
  std::vector<CapturedRequest> traffic = HostTraffic();
  ASSERT_FALSE(traffic.empty());
  EXPECT_NE(std::string::npos, traffic.back().Text().find("Connected=\"0\""));
  EXPECT_EQ(0, test::VideoSubscriptionsOf(*player)[0].connectionState);

  if (c.change != Change::kReplace) {
    ASSERT_EQ(0, WriteRecording(path, streams_, records_));
  }
  PrimaryLog().Clear();
  Reopen(*player, {1});
  PlayUntil(*player, c.closedAtMs + 100);
  EXPECT_EQ(c.afterReopen, FrameTags());
  const std::vector<uint64_t> times = {0, 20, 40, 60};
  EXPECT_EQ(std::vector<uint64_t>(times.begin(),
                                   times.begin() + c.afterReopen.size()),
            FrameTimes(c.closedAtMs));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedRecordingTest, ::testing::ValuesIn(kChangeCases),
    [](const ::testing::TestParamInfo<ChangeCase>& c) {
      return std::string(c.param.name);
    });

}  // namespace
}  // namespace norv
