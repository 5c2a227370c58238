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

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rec_code.h"
#include "rec_join.h"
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

// Seconds one run of `line` takes, or a negative value when it fails.
double TimeCommand(const std::string& line) {
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = Shell(line);
  const auto t1 = std::chrono::steady_clock::now();
  return rc != 0 ? -1 : std::chrono::duration<double>(t1 - t0).count();
}

// Each iteration runs the floor, FFmpeg's own program decoding every
// picture, and the audit, decoding every picture and reading its code
// (exit status 0: every picture accounted), one after the other, so that
// both see the same load of a shared machine; the fastest run of each
// counts.
void BM_AuditBesideFfmpegDecodeToNull(benchmark::State& state) {
  const std::string floor =
      "ffmpeg -nostdin -v error -i '" + sample + "' -f null -";
  const std::string audit = std::string("'") + QUORVANE_REC_PROGRAM +
                            "' audit '" + sample + "' --quiet";
  double bestFloor = 0, bestAudit = 0;
  for (auto _ : state) {
    const double f = TimeCommand(floor);
    const double a = TimeCommand(audit);
    if (f < 0 || a < 0) {
      state.SkipWithError(f < 0 ? "ffmpeg failed" : "the audit failed");
      return;
    }
    if (bestFloor == 0 || f < bestFloor) bestFloor = f;
    if (bestAudit == 0 || a < bestAudit) bestAudit = a;
  }
  state.counters["ffmpeg pictures/s"] = kPictures / bestFloor;
  state.counters["audit pictures/s"] = kPictures / bestAudit;
  state.counters["audit/ffmpeg"] = bestFloor / bestAudit;
  std::printf("fastest of %d: ffmpeg -f null %.3f s (%.0f pictures/s), audit "
              "%.3f s (%.0f pictures/s): the audit at %.2fx the floor's "
              "speed\n",
              static_cast<int>(state.iterations()), bestFloor,
              kPictures / bestFloor, bestAudit, kPictures / bestAudit,
              bestFloor / bestAudit);
}
BENCHMARK(BM_AuditBesideFfmpegDecodeToNull)->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Iterations(7);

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

// Joining a day of one camera against the record of what it sent: 1,440
// passes of 1,500 pictures at 25 fps (2.16 million), ten of them lost.
// The floor walks the two sequences side by side once, comparing numbers,
// which is the least any join must do.
constexpr uint32_t kDayPasses = 1440;
constexpr uint32_t kPassPictures = 1500;

void MakeDay(std::vector<norv::SentPicture>* sent,
             std::vector<norv::ShownPicture>* shown) {
  sent->reserve(size_t{kDayPasses} * kPassPictures);
  shown->reserve(sent->capacity());
  for (uint32_t p = 0; p < kDayPasses; ++p) {
    for (uint32_t n = 0; n < kPassPictures; ++n) {
      const double at = (static_cast<double>(p) * kPassPictures + n) / 25.0 + p;
      sent->push_back(norv::SentPicture{p, n, at});
      if (p == kDayPasses / 2 && n >= 700 && n < 710) continue;
      norv::ShownPicture picture;
      picture.number = n;
      picture.atSeconds = at;
      shown->push_back(picture);
    }
  }
}

void BM_JoinDayOfOneCamera(benchmark::State& state) {
  std::vector<norv::SentPicture> sent;
  std::vector<norv::ShownPicture> shown;
  MakeDay(&sent, &shown);
  for (auto _ : state) {
    const norv::JoinResult result = norv::JoinCamera(sent, shown);
    if (result.lostCount != 10 || !result.doubled.empty()) {
      state.SkipWithError("the join did not find the ten lost pictures");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  state.counters["pictures/s"] = benchmark::Counter(
      static_cast<double>(shown.size()),
      benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_JoinDayOfOneCamera)->Unit(benchmark::kMillisecond);

void BM_JoinFloorSideBySide(benchmark::State& state) {
  std::vector<norv::SentPicture> sent;
  std::vector<norv::ShownPicture> shown;
  MakeDay(&sent, &shown);
  for (auto _ : state) {
    uint64_t lost = 0;
    size_t j = 0;
    for (const norv::SentPicture& s : sent) {
      if (j < shown.size() && shown[j].number == s.number) {
        ++j;
      } else {
        ++lost;
      }
    }
    benchmark::DoNotOptimize(lost);
  }
  state.counters["pictures/s"] = benchmark::Counter(
      static_cast<double>(shown.size()),
      benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_JoinFloorSideBySide)->Unit(benchmark::kMillisecond);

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
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  norv::test::RemoveTempDir(dir);
  return 0;
}
