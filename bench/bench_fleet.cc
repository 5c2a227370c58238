// Making a labelled fleet: `quorvane-rec fleet --label` of 8 cameras from a
// 20-second 1280x720 25 fps clip (H.264 and AAC), with its cameras side by
// side (--jobs 8) and one at a time (--jobs 1); and a coded one (--code,
// --jobs 8), whose pictures are also decoded again to read every code back.  The floor, measured in the
// same run: eight ffmpeg processes side by side, each doing one camera's
// work on the same clip: decode, the same scale, format and drawtext label,
// libx264 veryfast at CRF 23 with a key frame every second and no B-frames,
// one thread each (as each camera's encoder has), the audio copied, into a
// file.  Wall time (real time); after the benchmarks, the fleet's times as
// a multiple of the floor.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace {

constexpr int kCameras = 8;

struct Sample {
  std::string dir;
  std::string clip;
};
Sample sample;

int MakeClip(Sample* s) {
  s->dir = norv::test::MakeTempDir("norv_bench_fleet_");
  if (s->dir.empty()) return -1;
  s->clip = s->dir + "/clip.mp4";
  return norv::platform::RunProgram(
      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
       "testsrc2=size=1280x720:rate=25", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000", "-t", "20", "-c:v", "libx264",
       "-g", "25", "-c:a", "aac", s->clip},
      "", s->dir + "/clip.log");
}

// Runs the fleet into a fresh directory, each picture marked as `mark`
// says (--label or --code); false when it fails.
bool RunFleet(int jobs, const char* mark) {
  const std::string out = sample.dir + "/fleet";
  std::error_code ec;
  std::filesystem::remove_all(out, ec);
  return norv::platform::RunProgram(
             {QUORVANE_REC_PROGRAM, "fleet", sample.clip, out, "--count",
              std::to_string(kCameras), mark, "--quiet", "--jobs",
              std::to_string(jobs)},
             "", sample.dir + "/fleet.log") == 0;
}

// One camera's work for the ffmpeg program: camera k's label, 40-pixel
// text as the fleet draws on a 720-line picture.
std::vector<std::string> FfmpegCamera(int k) {
  char label[32];
  std::snprintf(label, sizeof(label), "CAM %03d", k);
  const std::string filters =
      std::string("scale=w=1280:h=720,format=pix_fmts=yuv420p,drawtext=") +
      "text='" + label + " %{pts\\:hms} frame %{n}':fontcolor=white:" +
      "fontsize=40:box=1:boxcolor=black@0.6:boxborderw=4:x=8:y=8:font=Mono";
  return {"ffmpeg", "-nostdin", "-v", "error", "-y", "-threads", "1", "-i",
          sample.clip, "-filter_threads", "1", "-vf", filters, "-c:v",
          "libx264", "-preset", "veryfast", "-crf", "23", "-g", "25", "-bf",
          "0", "-forced-idr", "1", "-threads", "1", "-c:a", "copy",
          sample.dir + "/ffmpeg" + std::to_string(k) + ".ts"};
}

// Runs the eight ffmpeg processes side by side; false when one fails.
bool RunFfmpegSideBySide() {
  std::vector<int> codes(kCameras, -1);
  std::vector<std::thread> threads;
  for (int k = 1; k <= kCameras; ++k) {
    threads.emplace_back([k, &codes] {
      codes[static_cast<size_t>(k - 1)] = norv::platform::RunProgram(
          FfmpegCamera(k), "",
          sample.dir + "/ffmpeg" + std::to_string(k) + ".log");
    });
  }
  for (std::thread& t : threads) t.join();
  for (int code : codes) {
    if (code != 0) return false;
  }
  return true;
}

void RunFleetBenchmark(benchmark::State& state, const char* mark) {
  const int jobs = static_cast<int>(state.range(0));
  for (auto _ : state) {
    if (!RunFleet(jobs, mark)) {
      state.SkipWithError("quorvane-rec fleet failed (see fleet.log)");
      break;
    }
  }
  state.counters["cameras/s"] = benchmark::Counter(
      kCameras, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FleetLabel(benchmark::State& state) {
  RunFleetBenchmark(state, "--label");
}

void BM_FleetCode(benchmark::State& state) {
  RunFleetBenchmark(state, "--code");
}

void BM_FfmpegSideBySide(benchmark::State& state) {
  for (auto _ : state) {
    if (!RunFfmpegSideBySide()) {
      state.SkipWithError("ffmpeg failed or is missing");
      break;
    }
  }
  state.counters["cameras/s"] = benchmark::Counter(
      kCameras, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_FfmpegSideBySide)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_FleetLabel)
    ->Arg(kCameras)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_FleetCode)
    ->Arg(kCameras)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_FleetLabel)
    ->Arg(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// Prints as the console reporter does and keeps each benchmark's seconds
// per iteration for the comparison with the floor.
class KeepingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (!run.error_occurred && run.iterations > 0) {
        seconds[run.benchmark_name()] =
            run.real_accumulated_time / static_cast<double>(run.iterations);
      }
    }
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (MakeClip(&sample) != 0) {
    std::fprintf(stderr, "cannot make the clip with ffmpeg\n");
    norv::test::RemoveTempDir(sample.dir);
    return 1;
  }
  std::printf("clip: 20 s of 1280x720 at 25 fps; %d cameras on %u cores\n",
              kCameras, std::thread::hardware_concurrency());
  KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto floor = reporter.seconds.begin();
  while (floor != reporter.seconds.end() &&
         floor->first.rfind("BM_FfmpegSideBySide", 0) != 0) {
    ++floor;
  }
  if (floor == reporter.seconds.end()) {
    std::printf("floor: ffmpeg failed or is missing\n");
  } else {
    std::printf("floor (%d ffmpeg processes side by side): %.2f s\n",
                kCameras, floor->second);
    for (const auto& kv : reporter.seconds) {
      if (kv.first == floor->first) continue;
      std::printf("%-28s %8.2f s  %5.2fx the floor\n", kv.first.c_str(),
                  kv.second, kv.second / floor->second);
    }
  }
  benchmark::Shutdown();
  norv::test::RemoveTempDir(sample.dir);
  return 0;
}
