// File calls per delivered frame (Linux only, see clip_recordings.h).  The
// 10-minute 1080p recording is copied onto the test platform's in-memory
// disk, which counts every file call, and played as a playback pass reads
// it (open, the index phase, then each record's descriptor and bytes in
// play order, without the pacing; close).  Reports every call on the data
// and index files per record played (calls_per_frame), and beside it the
// floor of one call per record.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "clip_recordings.h"
#include "platform/platform_faults.h"
#include "playback/ps_thread.h"
#include "playback/time_index.h"
#include "recording/ps_file.h"

namespace norv {
namespace {

namespace faults = platform::faults;

std::string dataFolder;
std::string recTool;

bool CopyToDisk(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  faults::PutFile(to, content.str());
  return true;
}

uint64_t AllCalls(const faults::CallCounts& c) {
  uint64_t n = 0;
  for (uint64_t k : c.calls) n += k;
  return n;
}

void BM_FileCallsPerFrame(benchmark::State& state) {
  const std::string path = bench::ClipRecording(dataFolder, recTool, 10);
  faults::Reset();
  if (path.empty() || !CopyToDisk(path, "rec.ps") ||
      !CopyToDisk(path + "i", "rec.psi")) {
    state.SkipWithError("cannot make or copy the recording");
    return;
  }
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[CPSThread::kRecordBufferSize]);
  const std::atomic<bool> noStop(false);
  double callsPerFrame = 0;
  uint32_t played = 0;
  for (auto _ : state) {
    const faults::CallCounts before = faults::CountCalls();
    CPSFile reader;
    TimeIndex index;
    if (reader.OpenForReading("rec.ps") != kPSOk ||
        BuildTimeIndex(reader, noStop, index) != kPSOk) {
      state.SkipWithError("cannot open or index the recording");
      break;
    }
    PSRecordDescriptor d;
    int64_t seconds;
    played = 0;
    while (index.ReadNext(reader, buffer.get(), CPSThread::kRecordBufferSize,
                          &d, &seconds) == kPSOk) {
      ++played;
    }
    reader.CloseFile();
    const uint64_t calls =
        AllCalls(faults::CallsBetween(before, faults::CountCalls()));
    callsPerFrame = static_cast<double>(calls) / played;
  }
  state.counters["frames"] = played;
  state.counters["calls_per_frame"] = callsPerFrame;
  state.counters["floor_calls_per_frame"] = 1.0;
}
BENCHMARK(BM_FileCallsPerFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norv

int main(int argc, char** argv) {
  norv::dataFolder = norv::bench::DataFolder(argv[0]);
  norv::recTool = norv::bench::RecTool(argv[0]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
