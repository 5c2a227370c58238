// The replay order of a pass, checked against an ordered map from key to
// record number filled in record order, where the first record with a key
// keeps it: the time index must give the same records, in the same order,
// with the same seconds and the same count of duplicates, whatever form it
// takes, and players must deliver exactly those records.
//
// On the test platform's disk and stepped clock, so that each record
// reaches the host at its exact moment however many players play side by
// side.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <gtest/gtest.h>

#include "devices/device.h"
#include "platform/platform.h"
#include "platform/platform_faults.h"
#include "playback/ps_thread.h"
#include "playback/time_index.h"
#include "recording/ps_file.h"
#include "recording/ps_format.h"
#include "support/clock_hold.h"
#include "support/request_capture.h"
#include "support/test_recording.h"

namespace norv {
namespace {

namespace faults = platform::faults;
using test::Rec;
using test::TestRecord;

// One played record: its number and its key's seconds and milliseconds.
struct Played {
  uint32_t record;
  int64_t seconds;
  uint32_t milliseconds;
  bool operator==(const Played& o) const {
    return record == o.record && seconds == o.seconds &&
           milliseconds == o.milliseconds;
  }
};

std::ostream& operator<<(std::ostream& out, const Played& p) {
  return out << "record " << p.record << " at " << p.seconds << "."
             << p.milliseconds;
}

// The reference order: every descriptor into an ordered map, the record
// met first keeping its key.
std::vector<Played> MapOrder(CPSFile& reader, uint32_t* duplicates) {
  std::map<std::tuple<int64_t, uint32_t, uint16_t>, uint32_t> order;
  *duplicates = 0;
  for (uint32_t i = 0; i < reader.RecordCount(kPSSelectOverall); ++i) {
    PSRecordDescriptor d = PSRecordDescriptor();
    d.stream = kPSSelectOverall;
    d.index = i;
    EXPECT_EQ(0, reader.ReadRecord(d));
    const int64_t seconds = CPSFile::RecordTime(d.year, d.month, d.day, d.hour,
                                                d.minute, d.second);
    if (!order.emplace(std::make_tuple(seconds,
                                       static_cast<uint32_t>(d.millisecond),
                                       d.stream),
                       i)
             .second) {
      ++*duplicates;
    }
  }
  std::vector<Played> out;
  for (const auto& entry : order) {
    out.push_back({entry.second, std::get<0>(entry.first),
                   std::get<1>(entry.first)});
  }
  return out;
}

// Tags are record numbers plus one, so that no payload begins with 0.
uint8_t TagOf(uint32_t record) { return static_cast<uint8_t>(record + 1); }

// Video stream 0 and audio stream 16, both numbered 0; `times` are
// (stream, second, millisecond) of 10:00 on one day, in record order.
std::vector<TestRecord> Records(
    const std::vector<std::tuple<int, int, int>>& times) {
  std::vector<TestRecord> out;
  for (const auto& t : times) {
    out.push_back(Rec(std::get<0>(t), 10, 0, std::get<1>(t), std::get<2>(t),
                      TagOf(static_cast<uint32_t>(out.size())), 24));
  }
  return out;
}

enum class Damage { kNone, kNoIndexFile, kUnclosed };

struct Sample {
  const char* what;
  std::vector<TestRecord> records;
  Damage damage;
  TimeIndexForm form;  // the form the index phase picks
};

std::vector<Sample> Samples() {
  const std::vector<std::tuple<int, int, int>> outOfOrderWithRepeats = {
      {0, 0, 120}, {16, 0, 0},  {0, 0, 40},  {0, 0, 120},
      {16, 0, 60}, {0, 0, 0},   {16, 0, 0},  {0, 1, 0}};
  std::vector<Sample> samples = {
      {"in key order",
       Records({{0, 0, 0}, {16, 0, 20}, {0, 0, 40}, {16, 0, 60}, {0, 0, 80}}),
       Damage::kNone, TimeIndexForm::kRecordOrder},
      {"in key order with repeated keys",
       Records({{0, 0, 0}, {16, 0, 0}, {16, 0, 0}, {0, 0, 40}, {0, 0, 40},
                {0, 0, 40}, {16, 0, 60}, {0, 1, 0}, {0, 1, 0}}),
       Damage::kNone, TimeIndexForm::kRecordOrder},
      {"out of key order",
       Records({{0, 0, 80}, {16, 0, 20}, {0, 0, 0}, {16, 0, 60}, {0, 0, 40},
                {16, 0, 900}, {0, 0, 999}}),
       Damage::kNone, TimeIndexForm::kPacked},
      {"equal keys out of order", Records(outOfOrderWithRepeats),
       Damage::kNone, TimeIndexForm::kPacked},
      {"without its index file, repeated keys",
       Records({{0, 0, 0}, {16, 0, 10}, {16, 0, 10}, {0, 0, 40}}),
       Damage::kNoIndexFile, TimeIndexForm::kRecordOrder},
      {"without its index file, out of order", Records(outOfOrderWithRepeats),
       Damage::kNoIndexFile, TimeIndexForm::kPacked},
      {"unclosed, out of order", Records(outOfOrderWithRepeats),
       Damage::kUnclosed, TimeIndexForm::kPacked},
  };
  // The first record in the file is on the next day: it plays last.
  Sample days = {"across midnight, out of order",
                 Records({{0, 0, 0}, {16, 59, 950}, {0, 59, 900}}),
                 Damage::kNone, TimeIndexForm::kPacked};
  days.records[0].day = 18;
  days.records[0].hour = 0;
  for (size_t k : {1, 2}) {
    days.records[k].hour = 23;
    days.records[k].minute = 59;
  }
  samples.push_back(days);
  return samples;
}

// Writes `sample` at `path` and damages it as the sample says.
void WriteSample(const Sample& sample, const std::string& path) {
  ASSERT_EQ(0, test::WriteRecording(
                   path, {test::VideoStream(0, 4, 0), test::AudioStream(16, 0)},
                   sample.records));
  const std::string index = path + "i";
  if (sample.damage == Damage::kNoIndexFile) {
    ASSERT_EQ(platform::FileStatus::kOk, platform::RemoveFile(index));
  } else if (sample.damage == Damage::kUnclosed) {
    // A writer that never closed leaves record count 0 in the header.
    std::string content;
    ASSERT_TRUE(faults::GetFile(index, &content));
    content.resize(1088 + 32 * sample.records.size());
    content.replace(20, 4, 4, '\0');
    faults::PutFile(index, content);
  }
}

// Everything a pass over `index` reads, in order; the bytes of each record
// are checked to be its own, and its picture number to be its place among
// its stream's records in record order.
std::vector<Played> PassOrder(CPSFile& reader, TimeIndex& index) {
  std::vector<uint32_t> places;
  uint32_t seen[kPSStreamCount] = {};
  for (uint32_t i = 0; i < reader.RecordCount(kPSSelectOverall); ++i) {
    PSRecordDescriptor d = PSRecordDescriptor();
    d.stream = kPSSelectOverall;
    d.index = i;
    EXPECT_EQ(0, reader.ReadRecord(d));
    places.push_back(seen[d.stream % kPSStreamCount]++);
  }
  std::vector<Played> out;
  std::vector<uint8_t> buffer(4096);
  PSRecordDescriptor d;
  int64_t seconds = 0;
  int rc;
  while ((rc = index.ReadNext(reader, buffer.data(),
                              static_cast<uint32_t>(buffer.size()), &d,
                              &seconds)) == kPSOk) {
    EXPECT_EQ(TagOf(d.index), buffer[kPSPacketHeaderSize]) << d.index;
    EXPECT_EQ(places.at(d.index), index.picture) << d.index;
    out.push_back({d.index, seconds, static_cast<uint32_t>(d.millisecond)});
  }
  EXPECT_EQ(kTimeIndexEnd, rc);
  return out;
}

class TimeIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::BeginOnSteppedClock()) GTEST_SKIP() << test::kNoSteppedClockHere;
  }
  void TearDown() override { test::EndOnSteppedClock(); }
};

TEST_F(TimeIndexTest, EveryFormPlaysWhatTheOrderedMapPlays) {
  const std::atomic<bool> noStop(false);
  int n = 0;
  for (const Sample& sample : Samples()) {
    SCOPED_TRACE(sample.what);
    const std::string path = "rec" + std::to_string(n++) + ".ps";
    WriteSample(sample, path);
    if (HasFatalFailure()) return;
    CPSFile reader;
    ASSERT_EQ(0, reader.OpenForReading(path));
    uint32_t mapDuplicates = 0;
    const std::vector<Played> expected = MapOrder(reader, &mapDuplicates);
    const uint32_t records = reader.RecordCount(kPSSelectOverall);
    ASSERT_EQ(sample.records.size(), records);
    // The form the recording gets, then each wider one, which every
    // recording may be given.
    for (TimeIndexForm least :
         {TimeIndexForm::kRecordOrder, TimeIndexForm::kPacked,
          TimeIndexForm::kWide}) {
      SCOPED_TRACE(static_cast<int>(least));
      TimeIndex index;
      ASSERT_EQ(0, BuildTimeIndex(reader, noStop, index, least));
      const TimeIndexForm form = least == TimeIndexForm::kRecordOrder
                                     ? sample.form
                                     : std::max(least, sample.form);
      EXPECT_EQ(form, index.form);
      EXPECT_EQ(mapDuplicates, index.duplicates);
      // A sorted form keeps each record's place in its stream beside it.
      const size_t perRecord[] = {0, 12, 16};
      EXPECT_LE(index.BytesHeld(), perRecord[static_cast<int>(form)] * records);
      EXPECT_EQ(expected, PassOrder(reader, index));
      // The index is spent: a pass reads each record once.
      PSRecordDescriptor d;
      int64_t seconds;
      uint8_t byte;
      EXPECT_EQ(kTimeIndexEnd, index.ReadNext(reader, &byte, 1, &d, &seconds));
    }
  }
}

TEST_F(TimeIndexTest, StopAndReadErrorLeaveNothingToPlay) {
  const std::string path = "rec.ps";
  WriteSample(Samples()[3], path);
  if (HasFatalFailure()) return;
  CPSFile reader;
  ASSERT_EQ(0, reader.OpenForReading(path));
  TimeIndex index;
  const std::atomic<bool> stop(true);
  EXPECT_EQ(0, BuildTimeIndex(reader, stop, index));
  EXPECT_EQ(0u, index.duplicates);
  EXPECT_EQ(0u, index.BytesHeld());
  PSRecordDescriptor d;
  int64_t seconds;
  uint8_t byte;
  EXPECT_EQ(kTimeIndexEnd, index.ReadNext(reader, &byte, 1, &d, &seconds));
  // A buffer too small for the first record to play is the reader's error.
  const std::atomic<bool> noStop(false);
  ASSERT_EQ(0, BuildTimeIndex(reader, noStop, index));
  EXPECT_EQ(kPSErrInvalid, index.ReadNext(reader, &byte, 1, &d, &seconds));
}

// Every sample on a player of its own, side by side: each device receives
// the records of the map's order, each with its own milliseconds and the
// seconds of its key counted from the first, and each at the moment its
// key comes in the pass, which starts at virtual 0.
TEST_F(TimeIndexTest, PlayersDeliverTheOrderedMapsRecords) {
  std::vector<Sample> samples = Samples();
  std::vector<std::vector<Played>> expected;
  std::vector<boost::shared_ptr<CPSThread>> players;
  uint32_t duplicates = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const std::string path = "play" + std::to_string(i) + ".ps";
    WriteSample(samples[i], path);
    if (HasFatalFailure()) return;
    CPSFile reader;
    ASSERT_EQ(0, reader.OpenForReading(path));
    uint32_t d = 0;
    expected.push_back(MapOrder(reader, &d));
    duplicates += d;
    boost::shared_ptr<CPSThread> player(
        new CPSThread(DeviceAddress(path + "#1.1.1")));
    player->ForTestNextOpenTime() = 0;
    DeviceAddress address = player->Address();
    ASSERT_TRUE(player->OpenRecording(address, {static_cast<int32_t>(i + 1)}));
    players.push_back(player);
  }
  // The moment each record of the first pass is due: its key's distance
  // from the first key.
  std::vector<std::vector<uint64_t>> due(samples.size());
  uint64_t lastDue = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    for (const Played& p : expected[i]) {
      due[i].push_back(static_cast<uint64_t>(
          (p.seconds - expected[i][0].seconds) * 1000 +
          (static_cast<int64_t>(p.milliseconds) - expected[i][0].milliseconds)));
      lastDue = std::max(lastDue, due[i].back());
    }
  }
  test::PrimaryLog().Clear();
  ::testing::internal::CaptureStdout();
  for (const auto& player : players) player->Start();
  // Up to the last record's moment, its delivery included: a short
  // recording's player is in its second pass by then.
  test::SleepUntilMs(lastDue);
  for (const auto& player : players) player->RequestStop();
  for (const auto& player : players) player->Stop();
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Each pass says its duplicates once; a short recording's player has
  // begun a second pass by the stop.
  std::string lines;
  for (uint32_t k = 0; k < duplicates; ++k) lines += "DUPLICATE!!!!\n";
  EXPECT_EQ(lines, out.substr(0, lines.size()));

  std::vector<std::vector<Played>> received(samples.size());
  std::vector<std::vector<uint64_t>> arrivals(samples.size());
  for (const test::CapturedRequest& r : test::PrimaryLog().Snapshot()) {
    if (!r.IsFrame()) continue;
    const size_t device = (r.source() >> 8) & 0xFF;
    ASSERT_GE(device, 1u);
    ASSERT_LE(device, samples.size());
    ASSERT_FALSE(r.payload.empty());
    received[device - 1].push_back(
        {static_cast<uint32_t>(static_cast<uint8_t>(r.payload[0]) - 1),
         r.seconds(), r.milliseconds()});
    arrivals[device - 1].push_back(test::ArrivalMs(r));
  }
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(samples[i].what);
    std::vector<Played> want = expected[i];
    ASSERT_GE(received[i].size(), want.size());
    received[i].resize(want.size());  // the first pass
    arrivals[i].resize(want.size());
    EXPECT_EQ(due[i], arrivals[i]);
    // Delivery stamps are the pass's start plus the key's seconds after
    // the first key's.
    const int64_t shift = static_cast<int64_t>(received[i][0].seconds) -
                          want[0].seconds;
    for (Played& p : want) p.seconds += shift;
    EXPECT_EQ(want, received[i]);
  }
}

}  // namespace
}  // namespace norv
