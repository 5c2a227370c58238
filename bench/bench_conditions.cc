// What a conditions file costs a camera: cameras played through the
// plug-in's run loop (one message configures them, as a host does), each
// on a 25 fps recording of its own with one video and one audio stream,
// for a fixed time against a host callback that only counts.
//
// BM_ConditionsCamera/cameras/kind, kind:
//   0  no conditions file: the floor, measured in the same run;
//   1  5,000 lines beside each camera, each as short as a line may be and
//      changing every 100 ms ("every 200ms from Tms drop 50% for 100ms",
//      T = 0 to 199 ms in turn): 50,000 changes a second, one every
//      millisecond;
//   2  the one line "every 2ms freeze 1ms";
//   3  5,000 lines "every 3ms drop 50% for 1ms".
// Kinds 2 and 3 change faster than a line may: they are refused line by
// line, and show what the refusal costs (nothing but the reading).
// Reports per camera, over the steady part of the run (after every camera
// delivered its first frame): CPU seconds per second of playing, video and
// audio frames per second, and log lines per second; and the time that
// stopping the module (as Close does) took.  Audio frames are what no
// condition here touches: fewer of them than in kind 0 would mean the
// conditions starve the camera.  The video frames of kind 1 are lost by
// design (half of them, and those that depend on them).
//
// The playing time is 8 s by default; set it with the environment variable
// QUORVANE_BENCH_CONDITIONS_SECONDS.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/thread/thread.hpp>

#include "frame_clock.h"
#include "host/module.h"
#include "link/host_request.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/test_recording.h"

namespace norv {
namespace {

int playSeconds = 8;

std::atomic<uint64_t> videoFrames[256];
std::atomic<uint64_t> audioFrames[256];
std::atomic<uint64_t> logLines(0);

int CountingHost(void* request, void* /*result*/) {
  const uint32_t type = RequestU32(request, 32);
  if (type == kRequestLogLine) {
    logLines.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  const uint32_t device = (RequestU32(request, 24) >> 8) & 0xFF;
  if (type == kRequestVideoFrame) {
    videoFrames[device].fetch_add(1, std::memory_order_relaxed);
  } else if (type == kRequestAudioFrame) {
    audioFrames[device].fetch_add(1, std::memory_order_relaxed);
  }
  return 0;
}

// Video every 40 ms (a key frame every 25th) and audio 20 ms after each,
// for `seconds`.
bool WriteMaster(const std::string& path, int seconds) {
  std::vector<test::TestRecord> records;
  for (int i = 0; i < seconds * 50; ++i) {
    const int ms = (i / 2) * 40 + (i % 2) * 20;
    records.push_back(test::Rec(
        i % 2 == 0 ? 0 : 16, 10 + ms / 3600000, ms / 60000 % 60,
        ms / 1000 % 60, ms % 1000, static_cast<uint8_t>(i), 2000, 0,
        i % 50 == 0 ? 1 : 2));
  }
  return test::WriteRecording(path,
                              {test::VideoStream(0, 0, 0, "cam"),
                               test::AudioStream(16, 0, "mic")},
                              records) == 0;
}

std::string ConditionsOfKind(int kind) {
  std::string text;
  if (kind == 1) {
    for (int k = 0; k < 5000; ++k) {
      text += "every 200ms from " + std::to_string(k % 200) +
              "ms drop 50% for 100ms\n";
    }
  } else if (kind == 2) {
    text = "every 2ms freeze 1ms\n";
  } else if (kind == 3) {
    for (int k = 0; k < 5000; ++k) text += "every 3ms drop 50% for 1ms\n";
  }
  return text;
}

uint64_t Sum(const std::atomic<uint64_t>* counts, int cameras) {
  uint64_t sum = 0;
  for (int i = 1; i <= cameras; ++i) sum += counts[i].load();
  return sum;
}

void BM_ConditionsCamera(benchmark::State& state) {
  const int cameras = static_cast<int>(state.range(0));
  const int kind = static_cast<int>(state.range(1));
  test::TempDir dir("bench_conditions");
  // Long enough that no camera reaches the end of its recording.
  if (!dir.Enter() || !WriteMaster("master.ps", playSeconds + 10)) {
    state.SkipWithError("no working directory or recording");
    return;
  }
  std::string message = "<Xarv Delta=\"1\"><Devices ID=\"4718592\">";
  for (int i = 1; i <= cameras; ++i) {
    const std::string path = "cam" + std::to_string(i) + ".ps";
    if (!test::LinkRecording("master.ps", path) ||
        (kind != 0 && !test::WriteTextFile(path + ".conditions",
                                           ConditionsOfKind(kind)))) {
      state.SkipWithError("cannot write the cameras' files");
      return;
    }
    message += "<Device Number=\"" + std::to_string(i) + "\" ipAddress=\"" +
               path + "#1.1.1\" />";
  }
  message += "</Devices></Xarv>";
  StoreHostCallback(&CountingHost);

  for (auto _ : state) {
    platform::RemoveFile(kConfigurationFile);
    for (int i = 0; i < 256; ++i) {
      videoFrames[i].store(0);
      audioFrames[i].store(0);
    }
    logLines.store(0);
    CModule module;
    boost::thread loop([&module] { module.Run(); });
    module.EnqueueMessage(message.data(), static_cast<int32_t>(message.size()));
    // Every camera is playing once each has delivered an audio frame.
    bool playing = false;
    for (int waited = 0; waited < 30000 && !playing; waited += 10) {
      playing = true;
      for (int i = 1; i <= cameras; ++i) playing &= audioFrames[i].load() > 0;
      if (!playing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!playing) {
      state.SkipWithError("not every camera played within 30 s");
      module.Shutdown();
      loop.join();
      break;
    }
    const uint64_t video0 = Sum(videoFrames, cameras);
    const uint64_t audio0 = Sum(audioFrames, cameras);
    const uint64_t logs0 = logLines.load();
    const double cpu0 = platform::ProcessCpuSeconds();
    const int64_t start = platform::MonotonicNanoseconds();
    std::this_thread::sleep_for(std::chrono::seconds(playSeconds));
    const double cpu = platform::ProcessCpuSeconds() - cpu0;
    const double seconds =
        static_cast<double>(platform::MonotonicNanoseconds() - start) / 1e9;
    const double perCamera = seconds * cameras;
    state.counters["cpu_s_per_camera_s"] = cpu / perCamera;
    state.counters["video_per_camera_s"] =
        static_cast<double>(Sum(videoFrames, cameras) - video0) / perCamera;
    state.counters["audio_per_camera_s"] =
        static_cast<double>(Sum(audioFrames, cameras) - audio0) / perCamera;
    state.counters["logs_per_camera_s"] =
        static_cast<double>(logLines.load() - logs0) / perCamera;
    const int64_t stopping = platform::MonotonicNanoseconds();
    module.Shutdown();
    loop.join();
    state.counters["stop_ms"] =
        static_cast<double>(platform::MonotonicNanoseconds() - stopping) / 1e6;
  }
  StoreHostCallback(nullptr);
}
BENCHMARK(BM_ConditionsCamera)
    ->ArgNames({"cameras", "kind"})
    ->ArgsProduct({{1, 16}, {0, 1, 2, 3}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace norv

int main(int argc, char** argv) {
  const char* env = getenv("QUORVANE_BENCH_CONDITIONS_SECONDS");
  if (env != nullptr && atoi(env) > 0) norv::playSeconds = atoi(env);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
