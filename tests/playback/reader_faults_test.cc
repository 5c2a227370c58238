// The playback thread on the test platform's disk: whichever read, seek or
// open of its recording fails during a pass, the player stops delivering,
// ends, reports its video channel disconnected, and plays again once
// opened anew.  A short read that the next read makes good may instead
// leave playback whole.
//
// On the test platform's stepped clock too: the test lets the players
// play one virtual millisecond at a time and looks at what the host
// received once every player has done what it does at that moment, so
// that a player whose short read was made good plays on only as far as
// the test lets the clock go.
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/device.h"
#include "platform/platform.h"
#include "platform/platform_faults.h"
#include "playback/ps_thread.h"
#include "support/clock_hold.h"
#include "support/request_capture.h"
#include "support/test_recording.h"

namespace norv {
namespace {

namespace faults = platform::faults;
using test::AudioStream;
using test::CapturedRequest;
using test::PrimaryLog;
using test::Rec;
using test::VideoStream;
using test::WriteRecording;

constexpr uint32_t kPayloadSize = 16;

// A recording of `records` records alternating between a video and an
// audio stream, the pairs `spacingMs` apart; frames arrive in record order.
struct Sample {
  const char* what;
  int records;
  uint32_t spacingMs;
  bool withIndex;
  bool faultsInIndex;  // the faults hit the index file, else the data file
};

// The small recordings' index is read whole while opening; the large one's
// index is larger than the reader's buffer, so a pass reads it again.
const Sample kSamples[] = {
    {"a small recording", 5, 10, true, false},
    {"a small recording without its index", 5, 10, false, false},
    {"a recording with a large index", 2100, 1, true, true},
};

uint8_t TagOf(int record) { return static_cast<uint8_t>(record % 251 + 1); }

int WriteSample(const std::string& path, const Sample& sample) {
  std::vector<test::TestRecord> records;
  for (int k = 0; k < sample.records; ++k) {
    const uint32_t ms = static_cast<uint32_t>(k / 2) * sample.spacingMs +
                        static_cast<uint32_t>(k % 2) * sample.spacingMs / 2;
    records.push_back(Rec(k % 2 == 0 ? 0 : 16, 10, 0, ms / 1000 % 60,
                          ms % 1000, TagOf(k), kPayloadSize));
  }
  int rc = WriteRecording(path, {VideoStream(0, 4, 0), AudioStream(16, 1)},
                          records);
  if (rc == 0 && !sample.withIndex) platform::RemoveFile(path + "i");
  return rc;
}

struct Case {
  faults::Fault fault;
  const Sample* sample;
  int32_t device;
  std::string path;
  std::unique_ptr<CPSThread> player;
};

// The file of `c`'s recording that the faults are for.
std::string FaultedFile(const Case& c) {
  return c.sample->faultsInIndex ? c.path + "i" : c.path;
}

bool OpenNow(CPSThread& player, int32_t device) {
  player.ForTestNextOpenTime() = 0;
  const DeviceAddress address = player.Address();
  return player.OpenRecording(address, {device});
}

// Writes the sample of `c` and opens a player of it for `c.device`.
void PrepareCase(Case& c) {
  ASSERT_EQ(0, WriteSample(c.path, *c.sample));
  c.player.reset(new CPSThread(DeviceAddress(c.path + "#1.1.1")));
  ASSERT_TRUE(OpenNow(*c.player, c.device));
}

bool IsFrameOf(const CapturedRequest& r, int32_t device) {
  return r.IsFrame() && ((r.source() >> 8) & 0xFF) == static_cast<uint32_t>(device);
}

bool IsStatusOf(const CapturedRequest& r, int32_t device, bool connected) {
  const std::string text = r.Text();
  return r.type() == kRequestStatusDocument &&
         text.find("<Device Number=\"" + std::to_string(device) + "\">") !=
             std::string::npos &&
         text.find(connected ? "Connected=\"1\"" : "Connected=\"0\"") !=
             std::string::npos;
}

// Lets the players play on, one virtual millisecond at a time, until
// `done` holds at a moment; false when it does not within a virtual
// minute.
bool PlayUntil(const std::function<bool()>& done) {
  const uint64_t limitMs = faults::ManualClockMs() + 60000;
  while (!done()) {
    if (faults::ManualClockMs() >= limitMs) return false;
    platform::SleepMilliseconds(1);
  }
  return true;
}

// Frames received so far for each device number, in one look at the
// captured requests.
std::vector<size_t> FramesByDevice() {
  std::vector<size_t> frames(256, 0);
  PrimaryLog().Count([&](const CapturedRequest& r) {
    if (r.IsFrame()) ++frames[(r.source() >> 8) & 0xFF];
    return false;
  });
  return frames;
}

// Position of the first request at or after `from` that `f` accepts, or
// the number of requests.
size_t Find(const std::vector<CapturedRequest>& all, size_t from,
            const std::function<bool(const CapturedRequest&)>& f) {
  while (from < all.size() && !f(all[from])) ++from;
  return from;
}

// Stops every player side by side: each rests its second at the same time.
void StopAll(std::vector<Case>& cases) {
  for (Case& c : cases) {
    if (c.player && c.player->IsPlaying()) c.player->RequestStop();
  }
  for (Case& c : cases) {
    if (c.player) c.player->Stop();
  }
}

class ReaderFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::BeginOnSteppedClock()) GTEST_SKIP() << test::kNoSteppedClockHere;
  }
  void TearDown() override {
    StopAll(cases_);
    test::EndOnSteppedClock();
  }

  // The calls one clean pass makes on the file the faults are for, one
  // player per sample, side by side; then one case per call that could
  // fail, in cases_.  The close of the length check is left out: nothing is
  // read through it.
  void MakeOneCasePerCallOfACleanPass();
  // Every case plays its own recording on its own player, all at once,
  // until each has ended or (a short read made good) gone on into a second
  // pass; `received` is what the host received.
  void PlayEveryCase(std::vector<CapturedRequest>* received);
  // Checks each case's delivery and end in `received`, and lists the cases
  // whose players ended in `ended`.
  void ExpectWholeFramesThenTheEnd(const std::vector<CapturedRequest>& received,
                                   std::vector<Case*>* ended);

  std::vector<Case> cases_;
};

void ReaderFaultTest::MakeOneCasePerCallOfACleanPass() {
  const size_t samples = std::size(kSamples);
  std::vector<Case> counting(samples);
  std::vector<faults::CallCounts> before(samples);
  std::vector<uint64_t> opens(samples);
  for (size_t i = 0; i < samples; ++i) {
    Case& c = counting[i];
    c.sample = &kSamples[i];
    c.device = 250;
    c.path = "count" + std::to_string(i) + ".ps";
    PrepareCase(c);
    if (HasFatalFailure()) return;
    before[i] = faults::CountCalls(FaultedFile(c));
    opens[i] = faults::CountCalls(c.path).calls[faults::kOpen];
    c.player->Start();
  }
  // A pass ends with the length check, which opens the file: each
  // player's calls are taken as its first pass ends.
  std::vector<faults::CallCounts> pass(samples);
  std::vector<bool> counted(samples, false);
  ASSERT_TRUE(PlayUntil([&] {
        bool all = true;
        for (size_t i = 0; i < samples; ++i) {
          if (!counted[i] &&
              faults::CountCalls(counting[i].path).calls[faults::kOpen] >
                  opens[i]) {
            pass[i] = faults::CallsBetween(
                before[i], faults::CountCalls(FaultedFile(counting[i])));
            pass[i].calls[faults::kClose] = 0;
            counted[i] = true;
          }
          all = all && counted[i];
        }
        return all;
      }));
  for (size_t i = 0; i < samples; ++i) {
    for (faults::Fault fault : faults::EveryFault(pass[i])) {
      Case c;
      c.sample = &kSamples[i];
      c.device = static_cast<int32_t>(cases_.size() + 1);
      c.path = "case" + std::to_string(c.device) + ".ps";
      fault.path = FaultedFile(c);
      c.fault = fault;
      cases_.push_back(std::move(c));
    }
  }
  StopAll(counting);
  ASSERT_LT(cases_.size(), 250u);  // device numbers stay distinct
}

void ReaderFaultTest::PlayEveryCase(std::vector<CapturedRequest>* received) {
  PrimaryLog().Clear();
  for (Case& c : cases_) {
    PrepareCase(c);
    if (HasFatalFailure()) return;
    faults::Arm(c.fault);
  }
  for (Case& c : cases_) c.player->Start();
  ASSERT_TRUE(PlayUntil([&] {
    const std::vector<size_t> frames = FramesByDevice();
    for (const Case& c : cases_) {
      if (c.player->IsPlaying() &&
          frames[c.device] <= static_cast<size_t>(c.sample->records))
        return false;
    }
    return true;
  }));
  faults::DisarmAll();
  *received = PrimaryLog().Snapshot();
}

void ReaderFaultTest::ExpectWholeFramesThenTheEnd(
    const std::vector<CapturedRequest>& received, std::vector<Case*>* ended) {
  for (Case& c : cases_) {
    SCOPED_TRACE(std::string(c.sample->what) + ": " + faults::Describe(c.fault));
    // What was delivered is the recording's frames in order, whole: a
    // failed read delivers nothing and skips nothing.
    std::vector<const CapturedRequest*> frames;
    for (const CapturedRequest& r : received) {
      if (IsFrameOf(r, c.device)) frames.push_back(&r);
    }
    for (size_t i = 0; i < frames.size(); ++i) {
      const uint8_t tag = TagOf(static_cast<int>(i % c.sample->records));
      ASSERT_EQ(test::Payload(tag, kPayloadSize), frames[i]->payload)
          << "frame " << i;
    }
    if (c.player->IsPlaying()) {
      // Only a short read can be made good by the reads after it.
      EXPECT_EQ(faults::Failure::kShort, c.fault.failure);
      continue;
    }
    EXPECT_FALSE(c.player->StopRequested());
    const size_t closed = Find(received, 0, [&](const CapturedRequest& r) {
      return r.type() == kRequestLogLine && r.Text() == "Closed " + c.path + ".";
    });
    ASSERT_LT(closed, received.size());
    EXPECT_LT(Find(received, closed,
                   [&](const CapturedRequest& r) {
                     return IsStatusOf(r, c.device, false);
                   }),
              received.size());
    EXPECT_EQ(received.size(), Find(received, closed, [&](const CapturedRequest& r) {
                return IsFrameOf(r, c.device);
              }));
    ended->push_back(&c);
  }
}

// One scenario, because each step needs the one before: the faults come
// from the calls of a clean pass, the checks from one run of every faulted
// player side by side, and the last step reopens the players that ended.
TEST_F(ReaderFaultTest, FailedReadEndsPlaybackUntilTheRecordingIsReopened) {
  MakeOneCasePerCallOfACleanPass();
  if (HasFatalFailure()) return;
  std::vector<CapturedRequest> received;
  PlayEveryCase(&received);
  if (HasFatalFailure()) return;
  std::vector<Case*> ended;
  ExpectWholeFramesThenTheEnd(received, &ended);
  if (HasFatalFailure()) return;
  ASSERT_FALSE(ended.empty());

  // The players that made a short read good stop.  Opened anew, each
  // ended one reports its channel connected and delivers frames again.
  StopAll(cases_);
  PrimaryLog().Clear();
  for (Case* c : ended) {
    ASSERT_TRUE(OpenNow(*c->player, c->device)) << c->path;
    c->player->Start();
  }
  EXPECT_TRUE(PlayUntil([&] {
    const std::vector<size_t> frames = FramesByDevice();
    for (const Case* c : ended) {
      if (frames[c->device] == 0) return false;
    }
    return true;
  }));
  for (const Case* c : ended) {
    EXPECT_GT(PrimaryLog().Count([&](const CapturedRequest& r) {
                return IsStatusOf(r, c->device, true);
              }),
              0u)
        << c->path;
  }
}

}  // namespace
}  // namespace norv
