// Speed of the audit: quorvane-rec audit over a coded 1080p file, beside
// the floor it must keep up with, the ffmpeg program decoding the same file
// into the null muxer (`ffmpeg -i FILE -f null -`), both measured as whole
// processes in the same run and with the same decoder threads (one per
// core, FFmpeg's default).  And reading one picture's code from a 1080p
// luma plane, which is what the audit adds to the decoding.
//
// The sample: ffmpeg's moving test picture, 1920x1080 at 25 fps, made into
// a recording by quorvane-rec import --code and exported back into an MP4
// by ffmpeg (the stream copied).  Counters: pictures/s.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "rec_code.h"
#include "support/temp_dir.h"

namespace {

constexpr int kSeconds = 12;
constexpr int kPictures = kSeconds * 25;

std::string dir;
std::string sample;

int Shell(const std::string& line) {
  return std::system((line + " >>'" + dir + "/log' 2>&1 </dev/null").c_str());
}

int MakeSample() {
  dir = norv::test::MakeTempDir("norv_bench_audit_");
  if (dir.empty()) return -1;
  sample = dir + "/sample.mp4";
  const std::string rec = QUORVANE_REC_PROGRAM;
  if (Shell("ffmpeg -nostdin -v error -y -f lavfi -i "
            "testsrc2=size=1920x1080:rate=25 -t " +
            std::to_string(kSeconds) + " -c:v libx264 -preset veryfast '" +
            dir + "/clip.mp4'") != 0 ||
      Shell("'" + rec + "' import '" + dir + "/clip.mp4' '" + dir +
            "/coded.ps' --code --quiet") != 0 ||
      Shell("'" + rec + "' export '" + dir + "/coded.ps' --stream 0 '" + dir +
            "/coded.h264'") != 0 ||
      Shell("ffmpeg -nostdin -v error -y -r 25 -i '" + dir +
            "/coded.h264' -c copy '" + sample + "'") != 0) {
    std::system(("tail -n 5 '" + dir + "/log'").c_str());
    return -1;
  }
  return 0;
}

void RunCommand(benchmark::State& state, const std::string& line) {
  for (auto _ : state) {
    if (Shell(line) != 0) {
      state.SkipWithError(("failed: " + line).c_str());
      break;
    }
  }
  state.counters["pictures/s"] = benchmark::Counter(
      kPictures, benchmark::Counter::kIsIterationInvariantRate);
}

// The floor: FFmpeg's own program decoding every picture.
void BM_FfmpegDecodeToNull(benchmark::State& state) {
  RunCommand(state, "ffmpeg -nostdin -v error -i '" + sample + "' -f null -");
}

// The audit: decoding every picture and reading its code.  Exit status 0
// (every picture accounted) is checked.
void BM_Audit(benchmark::State& state) {
  RunCommand(state, std::string("'") + QUORVANE_REC_PROGRAM + "' audit '" +
                        sample + "' --quiet");
}

BENCHMARK(BM_FfmpegDecodeToNull)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_Audit)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(5);

// Reading the code of one 1080p picture, the sampler made once for the size.
void BM_ReadCode1080p(benchmark::State& state) {
  const int w = 1920, h = 1080;
  std::vector<uint8_t> luma(static_cast<size_t>(w) * h, 100);
  norv::PaintFrameCode(norv::FrameCode{17, 123456}, w, h, luma.data(), w,
                       nullptr, nullptr, 0, 1, 1);
  norv::CodePlane plane;
  plane.data = luma.data();
  plane.stride = w;
  plane.width = w;
  plane.height = h;
  norv::CodeSampler sampler;
  norv::MakeCodeSampler(w, h, &sampler);
  for (auto _ : state) {
    norv::FrameCode code;
    if (norv::ReadFrameCode(plane, sampler, &code) != norv::kCodeRead) {
      state.SkipWithError("the code did not read");
      break;
    }
    benchmark::DoNotOptimize(code);
  }
  state.counters["pictures/s"] =
      benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadCode1080p);

// Prints as the console reporter does and keeps each benchmark's
// pictures/s for the comparison at the end.
class KeepingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("pictures/s");
      if (it != run.counters.end() && !run.error_occurred)
        rate[run.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> rate;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (MakeSample() != 0) {
    std::fprintf(stderr, "cannot make the 1080p sample (ffmpeg missing?)\n");
    norv::test::RemoveTempDir(dir);
    return 1;
  }
  std::printf("sample: %d coded pictures of 1920x1080\n", kPictures);
  KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto floor = reporter.rate.find("BM_FfmpegDecodeToNull/iterations:5/real_time");
  const auto audit = reporter.rate.find("BM_Audit/iterations:5/real_time");
  if (floor != reporter.rate.end() && audit != reporter.rate.end()) {
    std::printf("audit %.0f pictures/s, ffmpeg -f null %.0f pictures/s: "
                "%.2fx the floor\n",
                audit->second, floor->second, audit->second / floor->second);
  }
  benchmark::Shutdown();
  norv::test::RemoveTempDir(dir);
  return 0;
}
