// Reading speed of a recording: every record of a 100,000-record recording
// read by overall record number, as descriptors alone, with the record
// bytes, and from the data file alone (no index file).  As a reference the
// same data file is demultiplexed by the ffmpeg program (stream copy into
// the null muxer), timed with a steady clock; its records per second and
// the reader's ratio to it are printed after the benchmarks.
//
// Counters: records/s, and MB/s of bytes taken from the files (index
// entries, packet headers scanned and record bytes; 10^6 bytes a MB).
// Each iteration opens the recording, reads every record and closes it, so
// the scan of a recording without index counts too.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "recording/ps_file.h"
#include "support/temp_dir.h"

namespace {

using norv::CPSFile;
using norv::PSRecordDescriptor;

constexpr uint32_t kRecords = 100000;

struct Sample {
  std::string dir;
  std::string path;      // data file with its index file
  std::string bare;      // the same data file, no index file
  uint64_t recordBytes = 0;
};
Sample sample;

// A 25 fps H.264 video stream (a 24 KB key frame every second, 2 to 5 KB
// frames between) and an audio stream of MPEG-2 audio layer II frames (16 kHz mono,
// 32 kbit/s: 288 bytes every 72 ms), interleaved in time order.  Payload
// bytes after each frame's header avoid start codes.
int MakeRecording(Sample* s) {
  s->dir = norv::test::MakeTempDir("norv_bench_");
  if (s->dir.empty()) return -1;
  s->path = s->dir + "/sample.ps";
  s->bare = s->dir + "/bare.ps";

  norv::PSStreamHeader h[norv::kPSStreamCount];
  std::memset(h, 0, sizeof h);
  h[0].streamType = 0x80 + 0x1B;
  h[0].mpegStreamId = 0xE0;
  h[0].widthUnits = 1280 / 16;
  h[0].heightUnits = 720 / 16;
  h[16].streamType = 0x90 + 0x07;
  h[16].mpegStreamId = 0xC0;
  h[16].sampleRate = 16000;
  h[16].bufSizeSamples = 1152;
  norv::PSFileInfo info;
  std::memset(&info, 0, sizeof info);
  info.name = "benchmark";
  CPSFile w;
  if (w.Create(s->path, info, norv::kPSStreamCount, h, 0) != 0) return -1;

  std::vector<uint8_t> pool(64 * 1024 + 32 * 1024);
  uint32_t x = 12345;
  for (uint8_t& b : pool) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(1 + (x >> 16) % 255);
  }
  uint32_t video = 0, audio = 0;
  for (uint32_t n = 0; n < kRecords; ++n) {
    // Next record in time: video every 40 ms, audio every 72 ms.
    const bool isVideo = video * 40 <= audio * 72;
    const uint32_t ms = isVideo ? video * 40 : audio * 72;
    PSRecordDescriptor d;
    std::memset(&d, 0, sizeof d);
    std::vector<uint8_t> payload;
    if (isVideo) {
      const bool key = video % 25 == 0;
      x = x * 1103515245u + 12345u;
      const size_t size = key ? 24000 + (x >> 16) % 2000 : 2000 + (x >> 16) % 3000;
      const size_t at = (x >> 8) % (pool.size() - size);
      payload.assign(pool.begin() + at, pool.begin() + at + size);
      // An H.264 access unit as cameras send it: parameter sets before
      // every key frame, then one slice whose header is well formed.
      const uint8_t keyStart[] = {
          0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0xDA, 0x01, 0x40, 0x16, 0xE4,
          0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80,
          0, 0, 0, 1, 0x65, 0x88, 0x84, 0xFF};
      const uint8_t frameNumber = static_cast<uint8_t>(video % 25 & 15);
      const uint8_t start[] = {
          0, 0, 0, 1, 0x41,
          static_cast<uint8_t>(0x9A | frameNumber >> 3),
          static_cast<uint8_t>((frameNumber & 7) << 5 | 0x03)};
      if (key)
        std::memcpy(payload.data(), keyStart, sizeof keyStart);
      else
        std::memcpy(payload.data(), start, sizeof start);
      d.stream = 0;
      d.frameType = key ? 0 : 2;
      ++video;
    } else {
      const size_t at = (audio * 288) % (pool.size() - 288);
      payload.assign(pool.begin() + at, pool.begin() + at + 288);
      const uint8_t header[] = {0xFF, 0xF5, 0x48, 0xC0};
      std::memcpy(payload.data(), header, sizeof header);
      d.stream = 16;
      ++audio;
    }
    d.payload = payload.data();
    d.payloadSize = static_cast<uint32_t>(payload.size());
    d.year = 2019;
    d.month = 3;
    d.day = 1;
    d.hour = 10 + static_cast<int>(ms / 3600000);
    d.minute = static_cast<int>(ms / 60000 % 60);
    d.second = static_cast<int>(ms / 1000 % 60);
    d.millisecond = static_cast<int>(ms % 1000);
    if (w.AppendRecord(d) != 0) return -1;
  }
  w.CloseFile();
  std::filesystem::copy_file(s->path, s->bare);
  s->recordBytes = std::filesystem::file_size(s->path) - norv::kPSHeaderAreaSize;
  return 0;
}

enum Mode { kDescriptors, kWithBytes, kWithoutIndex };

void ReadEveryRecord(benchmark::State& state, Mode mode) {
  std::vector<uint8_t> buffer(norv::kPSMaxRecordSize);
  const std::string& path = mode == kWithoutIndex ? sample.bare : sample.path;
  for (auto _ : state) {
    CPSFile r;
    if (r.OpenForReading(path) != 0 || r.RecordCount(norv::kPSSelectOverall) != kRecords) {
      state.SkipWithError("cannot open the recording");
      break;
    }
    for (uint32_t n = 0; n < kRecords; ++n) {
      PSRecordDescriptor d;
      std::memset(&d, 0, sizeof d);
      d.stream = norv::kPSSelectOverall;
      d.index = n;
      if (mode != kDescriptors) {
        d.buffer = buffer.data();
        d.size = static_cast<uint32_t>(buffer.size());
      }
      if (r.ReadRecord(d) != 0) {
        state.SkipWithError("read failed");
        break;
      }
      benchmark::DoNotOptimize(d.size);
    }
    r.CloseFile();
  }
  // Bytes taken from the files per pass: index entries (or, without an
  // index file, the scanned packet headers) and the record bytes.
  double bytes = 32.0 * kRecords;
  if (mode != kDescriptors) bytes += static_cast<double>(sample.recordBytes);
  state.counters["records/s"] =
      benchmark::Counter(kRecords, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MB/s"] =
      benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ReadDescriptors(benchmark::State& state) { ReadEveryRecord(state, kDescriptors); }
void BM_ReadWithBytes(benchmark::State& state) { ReadEveryRecord(state, kWithBytes); }
void BM_ReadWithoutIndex(benchmark::State& state) { ReadEveryRecord(state, kWithoutIndex); }
BENCHMARK(BM_ReadDescriptors)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadWithBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadWithoutIndex)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints as the console reporter does and keeps each benchmark's
// records/s for the comparison with the reference.
class KeepingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("records/s");
      if (it != run.counters.end() && !run.error_occurred)
        recordsPerSecond[run.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> recordsPerSecond;
};

// Seconds of the fastest of three runs of the reference demultiplexer over
// the data file, or a negative value when it fails.  Its messages (while
// probing it decodes a few pictures, whose synthetic data it complains
// about) go to a log beside the recording, shown when it fails.
double TimeReference(const std::string& path, const std::string& log) {
  const std::string cmd = "ffmpeg -nostdin -v error -i '" + path +
                          "' -map 0 -c copy -f null - 2> '" + log + "'";
  double best = -1;
  for (int k = 0; k < 3; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = std::system(cmd.c_str());
    const auto t1 = std::chrono::steady_clock::now();
    if (rc != 0) {
      std::system(("tail -n 5 '" + log + "'").c_str());
      return -1;
    }
    const double s = std::chrono::duration<double>(t1 - t0).count();
    if (best < 0 || s < best) best = s;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (MakeRecording(&sample) != 0) {
    std::fprintf(stderr, "cannot write the sample recording\n");
    norv::test::RemoveTempDir(sample.dir);
    return 1;
  }
  std::printf("sample: %u records, %.1f MB of records\n", kRecords,
              static_cast<double>(sample.recordBytes) / 1e6);
  KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double seconds =
      TimeReference(sample.path, sample.dir + "/ffmpeg.log");
  if (seconds <= 0) {
    std::printf("reference: ffmpeg failed or is missing\n");
  } else {
    const double reference = kRecords / seconds;
    std::printf("reference (ffmpeg stream copy): %.3f s, %.0f records/s, %.1f MB/s\n",
                seconds, reference,
                static_cast<double>(sample.recordBytes) / 1e6 / seconds);
    for (const auto& kv : reporter.recordsPerSecond)
      std::printf("%-28s %12.0f records/s  %6.1fx the reference\n",
                  kv.first.c_str(), kv.second, kv.second / reference);
  }
  benchmark::Shutdown();
  norv::test::RemoveTempDir(sample.dir);
  return 0;
}
