// Starting a fleet through the plug-in's run loop: N devices, each on a
// recording of its own (one recording's bytes under N paths), configured by
// one message to a module whose loop runs on its own thread, as a host
// drives it.
//
// BM_FleetStart/N reports, per start:
//   ms_to_last_first_frame  from the message's arrival in the queue to the
//                           first video frame of the last device
//   descriptions            device descriptions sent (each also saved)
//   description_bytes       their bytes in all
//   final_bytes             the bytes of the last one: what the host must
//                           receive at the least, once the players opened
// BM_FleetStart/1 is the floor of the time: one device, whose player opens
// one reopen interval (a second) after its creation, as every player does.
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
#include "support/temp_dir.h"
#include "support/test_recording.h"

namespace norv {
namespace {

std::atomic<int64_t> firstFrameNs[256];
std::atomic<uint64_t> descriptions(0);
std::atomic<uint64_t> descriptionBytes(0);
std::atomic<uint64_t> lastDescriptionBytes(0);

int CountingHost(void* request, void* /*result*/) {
  const uint32_t type = RequestU32(request, 32);
  if (type == kRequestConfigDocument) {
    const uint32_t length = RequestU32(request, 8);
    descriptions.fetch_add(1);
    descriptionBytes.fetch_add(length);
    lastDescriptionBytes.store(length);
    return 0;
  }
  if (type != kRequestVideoFrame) return 0;
  std::atomic<int64_t>& first =
      firstFrameNs[(RequestU32(request, 24) >> 8) & 0xFF];
  int64_t none = 0;
  first.compare_exchange_strong(none, platform::MonotonicNanoseconds());
  return 0;
}

// Video every 40 ms and audio 20 ms after it, for four seconds.
bool WriteMaster(const std::string& path) {
  std::vector<test::TestRecord> records;
  for (int i = 0; i < 200; ++i) {
    const int ms = (i / 2) * 40 + (i % 2) * 20;
    records.push_back(test::Rec(i % 2 == 0 ? 0 : 16, 10, 0, ms / 1000,
                                ms % 1000, static_cast<uint8_t>(i), 512, 0,
                                i % 50 == 0 ? 1 : 2));
  }
  return test::WriteRecording(path,
                              {test::VideoStream(0, 0, 0, "cam"),
                               test::AudioStream(16, 0, "mic")},
                              records) == 0;
}

void BM_FleetStart(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  test::TempDir dir("bench_fleet");
  if (!dir.Enter() || !WriteMaster("master.ps")) {
    state.SkipWithError("no working directory or recording");
    return;
  }
  std::string message = "<Xarv Delta=\"1\"><Devices ID=\"4718592\">";
  for (int i = 1; i <= count; ++i) {
    const std::string path = "cam" + std::to_string(i) + ".ps";
    if (!test::LinkRecording("master.ps", path)) {
      state.SkipWithError("cannot link recordings");
      return;
    }
    message += "<Device Number=\"" + std::to_string(i) + "\" ipAddress=\"" +
               path + "#1.1.1\" />";
  }
  message += "</Devices></Xarv>";
  StoreHostCallback(&CountingHost);

  double lastMs = 0;
  for (auto _ : state) {
    platform::RemoveFile(kConfigurationFile);
    for (auto& first : firstFrameNs) first.store(0);
    descriptions.store(0);
    descriptionBytes.store(0);
    CModule module;
    boost::thread loop([&module] { module.Run(); });
    const int64_t start = platform::MonotonicNanoseconds();
    module.EnqueueMessage(message.data(), static_cast<int32_t>(message.size()));
    int64_t last = 0;
    for (int waited = 0; waited < 60000; waited += 5) {
      last = 0;
      int arrived = 0;
      for (int i = 1; i <= count; ++i) {
        const int64_t t = firstFrameNs[i].load();
        if (t == 0) break;
        ++arrived;
        if (t > last) last = t;
      }
      if (arrived == count) break;
      last = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (last == 0) {
      state.SkipWithError("not every device delivered a frame within 60 s");
      module.Shutdown();
      loop.join();
      break;
    }
    lastMs = static_cast<double>(last - start) / 1e6;
    state.SetIterationTime(lastMs / 1000.0);
    module.Shutdown();
    loop.join();
  }
  StoreHostCallback(nullptr);
  state.counters["ms_to_last_first_frame"] = lastMs;
  state.counters["descriptions"] = static_cast<double>(descriptions.load());
  state.counters["description_bytes"] =
      static_cast<double>(descriptionBytes.load());
  state.counters["final_bytes"] =
      static_cast<double>(lastDescriptionBytes.load());
}
BENCHMARK(BM_FleetStart)
    ->Arg(1)
    ->Arg(255)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norv

BENCHMARK_MAIN();
