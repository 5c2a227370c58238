// Players on long 1080p recordings (Linux only: the recordings are made
// with the ffmpeg program and quorvane-rec, see clip_recordings.h).
//
// BM_Fleet/P/M: the plug-in's run loop (CModule) plays P cameras, each on a
// hard link of its own of one M-minute recording, against a host callback
// that only counts.  Once every camera has delivered frames and a few
// seconds more have passed, it reports the resident memory the plug-in
// added (rss_mib), the CPU it takes while playing in cores (cores, over a
// window of --fleet_seconds=S, 10 by default) and the time Close takes
// (close_s: stopping every player and the loop, as Close does).  The
// 1-minute recording is the floor of the longer ones: what a player costs
// whatever its recording's length.
//
// BM_ReaderPass: every record of a 10-minute recording read as a playback
// pass reads it (the index phase, then each record's descriptor and bytes
// in play order, without the pacing), from the page cache, beside its
// floor: one positional read per record of exactly the record's bytes,
// with positions and sizes known beforehand.  Reports both rates and their
// ratio, each the best of the iterations.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/thread/thread.hpp>

#include "clip_recordings.h"
#include "frame_clock.h"
#include "host/module.h"
#include "link/host_request.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "playback/ps_thread.h"
#include "playback/time_index.h"
#include "recording/ps_file.h"
#include "support/test_recording.h"

namespace norv {
namespace {

std::string dataFolder;
std::string recTool;
int fleetSeconds = 10;

double Seconds() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ---- The counting host -------------------------------------------------------

std::atomic<uint64_t> framesOf[256];

int CountingHost(void* request, void* /*result*/) {
  const uint32_t type = RequestU32(request, 32);
  if (type != kRequestVideoFrame && type != kRequestAudioFrame) return 0;
  framesOf[(RequestU32(request, 24) >> 8) & 0xFF].fetch_add(
      1, std::memory_order_relaxed);
  return 0;
}

int DevicesWithFrames(int players) {
  int n = 0;
  for (int i = 1; i <= players; ++i) n += framesOf[i].load() > 0;
  return n;
}

uint64_t AllFrames() {
  uint64_t n = 0;
  for (const std::atomic<uint64_t>& f : framesOf) n += f.load();
  return n;
}

void BM_Fleet(benchmark::State& state) {
  const int players = static_cast<int>(state.range(0));
  const int minutes = static_cast<int>(state.range(1));
  const std::string master =
      bench::ClipRecording(dataFolder, recTool, minutes);
  if (master.empty()) {
    state.SkipWithError("cannot make the recording");
    return;
  }
  // Links in the data folder (one file system with the recording), and the
  // run loop's configuration file in the same place.
  const std::string links = dataFolder + "/fleet-" + std::to_string(minutes);
  std::error_code error;
  std::filesystem::remove_all(links, error);
  std::filesystem::create_directories(links, error);
  std::string config = "<Xarv Delta=\"1\"><Devices ID=\"4718592\">";
  for (int i = 1; i <= players; ++i) {
    const std::string path = links + "/cam" + std::to_string(i) + ".ps";
    if (!test::LinkRecording(master, path)) {
      state.SkipWithError("cannot link the recording");
      return;
    }
    config += "<Device Number=\"" + std::to_string(i) + "\" ipAddress=\"" +
              path + "#1.1.1\" Enabled=\"1\" />";
  }
  config += "</Devices></Xarv>";
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(links);

  for (auto _ : state) {
    for (std::atomic<uint64_t>& f : framesOf) f.store(0);
    StoreHostCallback(&CountingHost);
    const int64_t rssBefore = platform::ResidentBytes();
    std::unique_ptr<CModule> module(new CModule);
    module->EnqueueMessage(config.data(), static_cast<int32_t>(config.size()));
    boost::thread loop([&] { module->Run(); });
    const double startedAt = Seconds();
    while (DevicesWithFrames(players) < players &&
           Seconds() - startedAt < 300) {
      platform::SleepMilliseconds(50);
    }
    const double allPlaying = Seconds() - startedAt;
    // Past every player's first frames and the description reports.
    platform::SleepMilliseconds(3000);
    const int64_t rssPlaying = platform::ResidentBytes();
    const double cpu0 = platform::ProcessCpuSeconds();
    const double wall0 = Seconds();
    const uint64_t frames0 = AllFrames();
    platform::SleepMilliseconds(static_cast<uint32_t>(fleetSeconds) * 1000);
    const double cpu = platform::ProcessCpuSeconds() - cpu0;
    const double wall = Seconds() - wall0;
    const uint64_t frames = AllFrames() - frames0;
    const double closeStart = Seconds();
    module->Shutdown();
    loop.join();
    module.reset();
    const double close = Seconds() - closeStart;
    StoreHostCallback(nullptr);

    state.counters["start_s"] = allPlaying;
    state.counters["rss_mib"] =
        static_cast<double>(rssPlaying - rssBefore) / (1024.0 * 1024.0);
    state.counters["cores"] = cpu / wall;
    state.counters["fps"] = static_cast<double>(frames) / wall;
    state.counters["close_s"] = close;
    if (DevicesWithFrames(players) < players) {
      state.SkipWithError("not every camera delivered frames");
    }
  }
  std::filesystem::current_path(before);
  std::filesystem::remove_all(links, error);
}
// The 1-minute recording is the floor of the others.
BENCHMARK(BM_Fleet)
    ->Args({255, 1})
    ->Args({255, 60})
    ->Args({255, 240})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// ---- The reader ------------------------------------------------------------

void BM_ReaderPass(benchmark::State& state) {
  const std::string path = bench::ClipRecording(dataFolder, recTool, 10);
  CPSFile reader;
  if (path.empty() || reader.OpenForReading(path) != kPSOk) {
    state.SkipWithError("cannot make or open the recording");
    return;
  }
  const uint32_t records = reader.RecordCount(kPSSelectOverall);
  // The floor's reads: each record's place and size in the data file.
  struct Place {
    int64_t at;
    uint32_t size;
  };
  // quorvane-rec writes the records back to back in record order.
  std::vector<Place> places;
  int64_t at = reader.DataStart();
  for (uint32_t i = 0; i < records; ++i) {
    PSRecordDescriptor d = PSRecordDescriptor();
    d.stream = kPSSelectOverall;
    d.index = i;
    if (reader.ReadRecord(d) != kPSOk) {
      state.SkipWithError("cannot read the recording");
      return;
    }
    places.push_back({at, d.size});
    at += d.size;
  }
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[CPSThread::kRecordBufferSize]);
  const int fd = platform::OpenFile(path, platform::kOpenRead);
  const std::atomic<bool> noStop(false);
  TimeIndex index;
  double bestFloor = 0, bestReader = 0, bestIndexPhase = 1e9;
  for (auto _ : state) {
    double t0 = Seconds();
    for (const Place& p : places) {
      if (platform::ReadFileAt(fd, buffer.get(), p.size, p.at) != p.size) {
        state.SkipWithError("floor read failed");
        break;
      }
    }
    const double floor = records / (Seconds() - t0);
    t0 = Seconds();
    if (BuildTimeIndex(reader, noStop, index) != kPSOk) {
      state.SkipWithError("index phase failed");
      break;
    }
    const double t1 = Seconds();
    PSRecordDescriptor d;
    int64_t seconds;
    uint32_t played = 0;
    while (index.ReadNext(reader, buffer.get(), CPSThread::kRecordBufferSize,
                          &d, &seconds) == kPSOk) {
      ++played;
    }
    const double t2 = Seconds();
    benchmark::DoNotOptimize(played);
    bestFloor = std::max(bestFloor, floor);
    bestReader = std::max(bestReader, played / (t2 - t1));
    bestIndexPhase = std::min(bestIndexPhase, t1 - t0);
  }
  platform::CloseFile(fd);
  state.counters["records"] = records;
  state.counters["floor_krec_s"] = bestFloor / 1000;
  state.counters["reader_krec_s"] = bestReader / 1000;
  state.counters["reader_to_floor"] = bestReader / bestFloor;
  state.counters["index_phase_ms"] = bestIndexPhase * 1000;
}
BENCHMARK(BM_ReaderPass)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norv

int main(int argc, char** argv) {
  norv::dataFolder = norv::bench::DataFolder(argv[0]);
  norv::recTool = norv::bench::RecTool(argv[0]);
  const char* env = getenv("QUORVANE_BENCH_FLEET_SECONDS");
  if (env != nullptr && atoi(env) > 0) norv::fleetSeconds = atoi(env);
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const char* flag = "--fleet_seconds=";
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
      const int seconds = atoi(argv[i] + std::strlen(flag));
      if (seconds > 0) norv::fleetSeconds = seconds;
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
