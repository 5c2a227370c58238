// Device model benchmarks: one pass of the run loop over a configuration
// message (parse, apply, rebuild, sort, the device description sent to a
// counting host and saved, the player pass creating the players), from an
// empty model, as the first pass after a start.
//
// BM_Pass/<address>: one device whose address asks for many devices and
//   channels; #255.16.16 is the largest model an address can make (255
//   devices of 16 video and 16 audio channels), and larger channel counts
//   make 16.
// BM_PassDistinctDevices/N: N devices, each on a recording of its own (none
//   of them exists, so every player fails its open).
// BM_Describe/<address>: DescribeDevices alone, on the model of one
//   address after its rebuild.
// BM_DescriptionFits/<address>: the check every message that changes the
//   model costs (a copy of the model arranged, described and printed), on
//   the same model; BM_Describe is its floor.
#include <atomic>
#include <deque>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include "devices/device.h"
#include "devices/device_list.h"
#include "host/module.h"
#include "link/host_request.h"
#include "support/temp_dir.h"
#include "support/test_recording.h"

namespace norv {
namespace {

std::atomic<uint64_t> requests(0);

int CountingHost(void*, void*) {
  requests.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

std::string Message(const std::string& devices) {
  return "<Xarv><Devices ID=\"4718592\">" + devices + "</Devices></Xarv>";
}

std::string DeviceElement(int number, const std::string& address) {
  return "<Device Number=\"" + std::to_string(number) + "\" ipAddress=\"" +
         address + "\" />";
}

// Runs the benchmark inside a temporary working directory, where the
// description is saved, with the counting host installed.
class Workspace {
 public:
  Workspace() : dir_("bench_devices"), ok_(dir_.Enter()) {
    StoreHostCallback(&CountingHost);
  }
  ~Workspace() { StoreHostCallback(nullptr); }
  bool ok() const { return ok_; }

 private:
  test::TempDir dir_;
  bool ok_;
};

// One first pass over `message` per iteration, each on a new module.
void RunFirstPasses(benchmark::State& state, const std::string& message) {
  Workspace workspace;
  if (!workspace.ok()) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::deque<std::string> batch = {message};
  size_t devices = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<CModule> module(new CModule);
    TiXmlDocument document;
    state.ResumeTiming();
    module->RunPass(document, batch, true);
    state.PauseTiming();
    devices = module->devices.size();
    module.reset();  // players are released outside the timing
    state.ResumeTiming();
  }
  state.counters["devices"] = static_cast<double>(devices);
}

void BM_Pass(benchmark::State& state, const char* counts) {
  RunFirstPasses(state, Message(DeviceElement(1, std::string("rec.ps#") +
                                                     counts)));
}
BENCHMARK_CAPTURE(BM_Pass, 255.16.16, "255.16.16")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pass, 1.2000.0, "1.2000.0")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pass, 1.100000.1, "1.100000.1")
    ->Unit(benchmark::kMillisecond);

void BM_PassDistinctDevices(benchmark::State& state) {
  std::string devices;
  for (int i = 1; i <= state.range(0); ++i) {
    devices += DeviceElement(i, "rec" + std::to_string(i) + ".ps#1.1.1");
  }
  RunFirstPasses(state, Message(devices));
}
BENCHMARK(BM_PassDistinctDevices)
    ->Arg(4000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond);

void BM_Describe(benchmark::State& state, const char* counts) {
  Workspace workspace;
  if (!workspace.ok()) {
    state.SkipWithError("no temporary directory");
    return;
  }
  CModule module;
  module.devices.push_back(boost::shared_ptr<CDevice>(
      new CDevice(1, DeviceAddress(std::string("rec.ps#") + counts))));
  module.RebuildDeviceList();
  for (auto _ : state) module.DescribeDevices();
  state.counters["devices"] = static_cast<double>(module.devices.size());
}
BENCHMARK_CAPTURE(BM_Describe, 255.16.16, "255.16.16")
    ->Unit(benchmark::kMillisecond);

void BM_DescriptionFits(benchmark::State& state, const char* counts) {
  DeviceList devices;
  devices.push_back(boost::shared_ptr<CDevice>(
      new CDevice(1, DeviceAddress(std::string("rec.ps#") + counts))));
  ArrangeDeviceList(devices);
  for (auto _ : state) {
    benchmark::DoNotOptimize(DescriptionFits(devices, nullptr));
  }
  state.counters["devices"] = static_cast<double>(devices.size());
}
BENCHMARK_CAPTURE(BM_DescriptionFits, 255.16.16, "255.16.16")
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norv

BENCHMARK_MAIN();
