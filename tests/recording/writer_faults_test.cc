// The recording writer on the test platform's disk: whichever call of
// Create, an append or CloseFile fails, the recording reads, with and
// without its index file, as the records whose appends succeeded.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_faults.h"
#include "recording/ps_file.h"
#include "recording_fixture.h"

namespace norv {
namespace {

using namespace test;
namespace faults = platform::faults;

const char kFaulty[] = "faulty.ps";
const char kReference[] = "reference.ps";

struct Sample {
  uint16_t stream;
  size_t payload;
  int frameType;
  uint32_t extraSize;
};

// Two video streams and one audio stream; one record larger than the
// writer's 64 KiB pieces and one with extra bytes.
const Sample kSamples[] = {
    {0, 100, 0, 0}, {16, 50, 0, 0}, {0, 70000, 2, 0}, {0, 33, 2, 6},
    {16, 64, 0, 0}, {1, 90, 0, 0},  {0, 1, 2, 0},
};

StreamTable Streams() {
  StreamTable t;
  t.Video(0, 0, 11, 9).Video(1, 1, 20, 15).Audio(16, 2, 8000);
  return t;
}

// Creates `path` and appends the samples until one fails; the number of
// records appended, or -1 when Create failed.  The writer is closed.
int WriteSamples(const std::string& path, int64_t preallocation,
                 size_t count) {
  StreamTable t = Streams();
  CPSFile writer;
  if (writer.Create(path, Info(), kPSStreamCount, t.h, preallocation) != 0) {
    writer.CloseFile();
    return -1;
  }
  int appended = 0;
  uint8_t extra[6] = {1, 2, 3, 4, 5, 6};
  for (size_t k = 0; k < count; ++k) {
    const Sample& s = kSamples[k];
    Bytes payload = Pattern(s.payload, static_cast<uint8_t>(k));
    PSRecordDescriptor d = Frame(s.stream, payload, 2021, 6, 30, 8, 0, 1,
                                 static_cast<int>(40 * k), s.frameType);
    d.streamNumber = t.h[s.stream].streamNumber;
    d.extra = s.extraSize != 0 ? extra : nullptr;
    d.extraSize = s.extraSize;
    if (writer.AppendRecord(d) != 0) break;
    ++appended;
  }
  writer.CloseFile();
  return appended;
}

TEST(WriterFaultTest, RecordingReadsAsTheRecordsAppendedBeforeAFailure) {
  const size_t n = std::size(kSamples);
  for (int64_t preallocation : {int64_t(0), int64_t(300000)}) {
    faults::Reset();
    ASSERT_EQ(static_cast<int>(n), WriteSamples(kFaulty, preallocation, n));
    for (const faults::Fault& fault : faults::EveryFault(faults::CountCalls())) {
      SCOPED_TRACE("preallocation " + std::to_string(preallocation) + ": " +
                   faults::Describe(fault));
      faults::Reset();
      faults::Arm(fault);
      const int appended = WriteSamples(kFaulty, preallocation, n);
      ASSERT_GE(faults::Strikes(), 1u);
      faults::DisarmAll();
      if (appended < 0) {
        // What a failed Create leaves holds no record.
        CPSFile faulty;
        if (faulty.OpenForReading(kFaulty) == 0) {
          EXPECT_EQ(0u, faulty.RecordCount(kPSSelectOverall));
        }
        continue;
      }
      ASSERT_EQ(appended,
                WriteSamples(kReference, preallocation, appended));
      for (bool withIndex : {true, false}) {
        SCOPED_TRACE(withIndex ? "with its index" : "without its index");
        if (!withIndex) {
          platform::RemoveFile(std::string(kFaulty) + "i");
          platform::RemoveFile(std::string(kReference) + "i");
        }
        CPSFile faulty, reference;
        ASSERT_EQ(0, faulty.OpenForReading(kFaulty));
        ASSERT_EQ(0, reference.OpenForReading(kReference));
        ExpectSameRecords(faulty, reference);
        // Segments are written last; when that fails they read as
        // errors, never as other segments.
        ExpectSameSegments(faulty, reference, true);
      }
    }
  }
}

}  // namespace
}  // namespace norv
