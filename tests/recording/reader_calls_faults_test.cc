// What reading a recording costs in file calls, counted on the test
// platform's disk: one positional read per record of the data file, and
// for the index file one positional read per buffer's worth of entries,
// with no seek on either file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform_faults.h"
#include "recording/ps_file.h"
#include "support/test_recording.h"

namespace norv {
namespace {

namespace faults = platform::faults;

// Enough entries that the index is larger than the reader's 64 KiB buffer.
constexpr uint32_t kRecords = 3000;

TEST(ReaderCallsTest, EachRecordIsOnePositionalReadWithoutSeeks) {
  faults::Reset();
  std::vector<test::TestRecord> records;
  for (uint32_t i = 0; i < kRecords; ++i) {
    records.push_back(test::Rec(i % 2 == 0 ? 0 : 16, 10, i / 60000,
                                i / 1000 % 60, i % 1000,
                                static_cast<uint8_t>(i), 40));
  }
  ASSERT_EQ(0, test::WriteRecording(
                   "rec.ps",
                   {test::VideoStream(0, 4, 0), test::AudioStream(16, 0)},
                   records));
  CPSFile reader;
  ASSERT_EQ(0, reader.OpenForReading("rec.ps"));
  std::vector<uint8_t> buffer(4096);
  // Record order, then backwards: the data file is still read once per
  // record (the index buffer, filled forwards, helps only the first).
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "record order" : "backwards");
    const faults::CallCounts dataBefore = faults::CountCalls("rec.ps");
    const faults::CallCounts indexBefore = faults::CountCalls("rec.psi");
    for (uint32_t k = 0; k < kRecords; ++k) {
      PSRecordDescriptor d = PSRecordDescriptor();
      d.stream = kPSSelectOverall;
      d.index = forward ? k : kRecords - 1 - k;
      d.buffer = buffer.data();
      d.size = static_cast<uint32_t>(buffer.size());
      ASSERT_EQ(0, reader.ReadRecord(d)) << d.index;
      ASSERT_EQ(static_cast<uint8_t>(d.index), buffer[32]) << d.index;
    }
    const faults::CallCounts data =
        faults::CallsBetween(dataBefore, faults::CountCalls("rec.ps"));
    const faults::CallCounts index =
        faults::CallsBetween(indexBefore, faults::CountCalls("rec.psi"));
    EXPECT_EQ(kRecords, data.calls[faults::kReadAt]);
    const uint64_t indexBytes = 1088 + 32 * uint64_t{kRecords};
    if (forward) {
      EXPECT_LE(index.calls[faults::kReadAt], indexBytes / 65536 + 2);
    }
    for (const faults::CallCounts& c : {data, index}) {
      EXPECT_EQ(0u, c.calls[faults::kSeek]);
      EXPECT_EQ(0u, c.calls[faults::kRead]);
    }
  }
  reader.CloseFile();
}

}  // namespace
}  // namespace norv
