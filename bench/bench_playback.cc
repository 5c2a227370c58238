// Playback benchmarks.
//
// BM_Players/N/K/R: N players, each replaying its own 25 fps recording with
// one video and one audio stream, for a fixed time against a host callback
// that only counts.  Reports how late each record reaches the callback
// against its target time (the arrival of the player's first record plus
// the record's offset from the first stamp), the CPU time per delivered
// frame and the resident memory each player adds, and the heap allocations
// made per delivered frame while the players play (which should be none).
// K is the kind of recording: 0, one longer than the run, which rests
// between passes (so never rests here); 1, a 4 s seamless recording, whose
// passes follow each other with their stamps running on; 2, the first kind
// with a conditions file beside every camera (freezes, losses and offline
// spells on a schedule, each camera's a second later than the one before).
// R: 1 keeps the record of what each camera sent (into a file object that
// is not started, so its lines stay in memory, taken away every second and
// counted: lines and bytes per camera), 0 keeps none.
//
// BM_PacingFloor/N/P: N threads that only pace 50 events a second against
// the millisecond timer and measure their own lateness and the CPU time
// per event: what this machine's scheduler allows, the floors of
// BM_Players' lateness and CPU per frame.  P is how they wait: 0, in sleep
// slices of at most 10 ms (as players did once, to notice a stop); 1, in
// one sleep until each event is due.
//
// BM_TimeIndex: the index phase of one pass (the time index built from the
// record descriptors) for a recording of 1,000,000 records.
//
// The playing time is 30 s by default; set it with --playback_seconds=S or
// the environment variable QUORVANE_BENCH_PLAYBACK_SECONDS.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/thread/thread.hpp>

#include "frame_clock.h"
#include "link/host_request.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "playback/ps_thread.h"
#include "playback/sent_file.h"
#include "playback/time_index.h"
#include "support/temp_dir.h"
#include "support/test_recording.h"

// Every operator new of the process is counted.  The replacements stay out
// of line, so that no call site sees new paired with malloc and free.
std::atomic<uint64_t> heapAllocations(0);

__attribute__((noinline)) void* operator new(size_t size) {
  heapAllocations.fetch_add(1, std::memory_order_relaxed);
  void* p = malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
__attribute__((noinline)) void operator delete(void* p) noexcept { free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept {
  free(p);
}

namespace norv {
namespace {

using test::AudioStream;
using test::TestRecord;
using test::VideoStream;

int playbackSeconds = 30;

void RemoveRecording(const std::string& path) {
  platform::RemoveFile(path);
  platform::RemoveFile(path + "i");
}

// Video every 40 ms and audio 20 ms after each video record, starting at
// 10:00:00.000 of one day.
std::vector<TestRecord> Recording(uint32_t records, uint32_t videoPayload,
                                  uint32_t audioPayload) {
  std::vector<TestRecord> out;
  out.reserve(records);
  for (uint32_t i = 0; i < records; ++i) {
    const uint32_t ms = (i / 2) * 40 + (i % 2) * 20;
    const uint32_t seconds = ms / 1000;
    TestRecord r = test::Rec(
        i % 2 == 0 ? 0 : 16, 10 + static_cast<int>(seconds / 3600),
        static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
        static_cast<int>(ms % 1000), static_cast<uint8_t>(i),
        i % 2 == 0 ? videoPayload : audioPayload, 0, i % 50 == 0 ? 1 : 2);
    out.push_back(r);
  }
  return out;
}

// ---- The counting host -------------------------------------------------------

// One slot per device number; each is written only by the playback thread
// of that device's player, and read after the players have been stopped.
struct PlayerTiming {
  FrameClock clock;
  std::vector<int32_t> latenessUs;  // reserved before playback starts
};

PlayerTiming timings[256];
std::atomic<uint64_t> framesDelivered(0);

int CountingHost(void* request, void* /*result*/) {
  const int64_t now = platform::MonotonicNanoseconds();
  const uint32_t type = RequestU32(request, 32);
  if (type != kRequestVideoFrame && type != kRequestAudioFrame) return 0;
  framesDelivered.fetch_add(1, std::memory_order_relaxed);
  PlayerTiming& t = timings[(RequestU32(request, 24) >> 8) & 0xFF];
  uint32_t seconds;
  uint16_t ms;
  RequestTime(request, &seconds, &ms);
  const int64_t lateNs = t.clock.Lateness(now, seconds, ms, 0);
  if (t.latenessUs.size() < t.latenessUs.capacity()) {
    t.latenessUs.push_back(static_cast<int32_t>(lateNs / 1000));
  }
  return 0;
}

int64_t ResidentBytes() {
  const int64_t bytes = platform::ResidentBytes();
  return bytes > 0 ? bytes : 0;
}

double CpuSeconds() { return platform::ProcessCpuSeconds(); }

double Percentile(const std::vector<int32_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t i = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1));
  return sorted[i] / 1000.0;
}

enum RecordingKind { kRests = 0, kSeamless = 1, kWithConditions = 2 };

// How BM_PacingFloor's threads wait for an event.
enum Pacing { kSlices = 0, kOneSleep = 1 };

// The conditions file of camera `i` of the kWithConditions runs.
std::string CameraConditions(int i) {
  const std::string from = std::to_string(1 + i % 10) + "s";
  return "every 10s from " + from + " freeze for 1s\n" +
         "every 7s from " + from + " drop 5% for 2s\n" +
         "every 13s from " + from + " offline for 1s\n";
}

void BM_Players(benchmark::State& state) {
  const int players = static_cast<int>(state.range(0));
  const RecordingKind kind = static_cast<RecordingKind>(state.range(1));
  const bool record = state.range(2) != 0;
  const std::string dir = test::MakeTempDir("bench_playback");
  if (dir.empty()) {
    state.SkipWithError("no temporary directory");
    return;
  }
  // One recording, 5 s longer than the run so no player reaches its rest,
  // linked under a name per player: every player has a path (and so a
  // reader) of its own, and the files share the page cache.
  const uint32_t records =
      kind == kSeamless ? 4 * 50
                        : static_cast<uint32_t>(playbackSeconds + 5) * 50;
  const std::string master = dir + "/master.ps";
  if (test::WriteRecording(
          master, {VideoStream(0, 4, 0), AudioStream(16, 0)},
          Recording(records, 6000, 320),
          kind == kSeamless ? test::Loop::kSeamless : test::Loop::kRest) !=
      kPSOk) {
    state.SkipWithError("cannot write the recording");
    return;
  }
  std::vector<std::string> paths;
  for (int i = 1; i <= players; ++i) {
    std::string path = dir + "/rec" + std::to_string(i) + ".ps";
    if (!test::LinkRecording(master, path)) {
      state.SkipWithError("cannot link the recording");
      return;
    }
    paths.push_back(path);
    if (kind == kWithConditions &&
        !test::WriteTextFile(path + ".conditions", CameraConditions(i))) {
      state.SkipWithError("cannot write a conditions file");
      return;
    }
  }

  for (auto _ : state) {
    const size_t perPlayer =
        static_cast<size_t>(playbackSeconds + 5) * 50 + 16;
    for (PlayerTiming& t : timings) {
      t = PlayerTiming();
      t.latenessUs.reserve(perPlayer);
    }
    framesDelivered.store(0);
    StoreHostCallback(&CountingHost);

    const int64_t rssBefore = ResidentBytes();
    CSentFile sentFile;
    std::vector<std::unique_ptr<CPSThread> > list;
    for (int i = 1; i <= players; ++i) {
      DeviceAddress address(paths[i - 1] + "#1.1.1");
      std::unique_ptr<CPSThread> player(new CPSThread(address));
      if (record) player->SetSentFile(&sentFile);
      player->ForTestNextOpenTime() = 0;
      if (!player->OpenRecording(address, {i})) {
        state.SkipWithError("cannot open a recording");
        return;
      }
      InputConfig videoConfig, audioConfig;
      StreamInfo videoProperties, audioProperties;
      player->SubscribeChannel(StreamKind::kVideo, i, true, 0, videoConfig,
                               videoProperties);
      player->SubscribeChannel(StreamKind::kAudio, i, true, 0, audioConfig,
                               audioProperties);
      list.push_back(std::move(player));
    }
    const double cpuBefore = CpuSeconds();
    for (std::unique_ptr<CPSThread>& player : list) player->Start();
    platform::SleepMilliseconds(1000);
    const int64_t rssPlaying = ResidentBytes();
    sentFile.ForTestTakeLines();
    // Steady playback, past every player's start and index phase.  The
    // record's lines are taken away once a second, as its writer would.
    const uint64_t framesBefore = framesDelivered.load();
    const uint64_t allocationsBefore = heapAllocations.load();
    uint64_t recordBytes = 0;
    uint64_t recordLines = 0;
    for (int second = 1; second < playbackSeconds; ++second) {
      platform::SleepMilliseconds(1000);
      const std::string lines = sentFile.ForTestTakeLines();
      recordBytes += lines.size();
      recordLines += static_cast<uint64_t>(
          std::count(lines.begin(), lines.end(), '\n'));
    }
    const uint64_t steadyFrames = framesDelivered.load() - framesBefore;
    const uint64_t steadyAllocations =
        heapAllocations.load() - allocationsBefore;
    // Ask every player at once, so their one-second rests overlap.
    for (std::unique_ptr<CPSThread>& player : list) {
      player->RequestStop();
    }
    for (std::unique_ptr<CPSThread>& player : list) player->Stop();
    const double cpu = CpuSeconds() - cpuBefore;
    StoreHostCallback(nullptr);

    std::vector<int32_t> all;
    for (const PlayerTiming& t : timings) {
      all.insert(all.end(), t.latenessUs.begin(), t.latenessUs.end());
    }
    std::sort(all.begin(), all.end());
    const uint64_t frames = framesDelivered.load();
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["late_median_ms"] = Percentile(all, 0.5);
    state.counters["late_p99_ms"] = Percentile(all, 0.99);
    state.counters["late_max_ms"] = all.empty() ? 0 : all.back() / 1000.0;
    state.counters["cpu_us_per_frame"] =
        frames == 0 ? 0 : cpu * 1e6 / static_cast<double>(frames);
    state.counters["allocs_per_frame"] =
        steadyFrames == 0 ? 0
                          : static_cast<double>(steadyAllocations) /
                                static_cast<double>(steadyFrames);
    state.counters["rss_kib_per_player"] =
        static_cast<double>(rssPlaying - rssBefore) / 1024.0 / players;
    const double cameraSeconds =
        static_cast<double>(players) * (playbackSeconds - 1);
    state.counters["record_lines_per_camera_s"] =
        static_cast<double>(recordLines) / cameraSeconds;
    state.counters["record_kib_per_camera_hour"] =
        static_cast<double>(recordBytes) / cameraSeconds * 3600 / 1024;
    list.clear();
  }

  for (const std::string& path : paths) {
    RemoveRecording(path);
    platform::RemoveFile(path + ".conditions");
  }
  RemoveRecording(master);
  test::RemoveTempDir(dir);
}
BENCHMARK(BM_Players)
    ->ArgNames({"players", "kind", "record"})
    ->ArgsProduct({{64, 255}, {kRests, kSeamless, kWithConditions}, {0}})
    ->Args({64, kRests, 1})
    ->Args({255, kRests, 1})
    ->Args({64, kWithConditions, 1})
    ->Args({255, kWithConditions, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One pacing thread of BM_PacingFloor: waits like a player's without a
// recording, a host or a lock, in 10 ms slices or in one sleep per event.
void PaceAndMeasure(std::vector<int32_t>* latenessUs, int events,
                    bool slices) {
  const uint32_t anchor = platform::TimerMilliseconds();
  const int64_t anchorNs = platform::MonotonicNanoseconds();
  for (int k = 1; k < events; ++k) {
    const uint32_t target = static_cast<uint32_t>(k) * 20;
    const uint32_t elapsed = platform::TimerMilliseconds() - anchor;
    uint32_t wait = target > elapsed ? target - elapsed : 0;
    if (!slices && wait != 0) {
      platform::SleepMilliseconds(wait);
      wait = 0;
    }
    while (wait != 0) {
      const uint32_t slice = std::min<uint32_t>(wait, 10);
      platform::SleepMilliseconds(slice);
      wait -= slice;
    }
    const int64_t lateNs = platform::MonotonicNanoseconds() -
                           (anchorNs + static_cast<int64_t>(target) * 1000000);
    latenessUs->push_back(static_cast<int32_t>(lateNs / 1000));
  }
}

void BM_PacingFloor(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const bool slices = state.range(1) == kSlices;
  const int events = playbackSeconds * 50;
  for (auto _ : state) {
    std::vector<std::vector<int32_t> > lateness(threads);
    for (std::vector<int32_t>& l : lateness) l.reserve(events);
    const double cpuBefore = CpuSeconds();
    std::vector<boost::thread> pacers;
    for (int i = 0; i < threads; ++i) {
      pacers.emplace_back([&lateness, i, events, slices] {
        platform::UseFineTimerForThisThread();
        PaceAndMeasure(&lateness[i], events, slices);
        platform::ReleaseFineTimerForThisThread();
      });
    }
    for (boost::thread& t : pacers) t.join();
    const double cpu = CpuSeconds() - cpuBefore;
    std::vector<int32_t> all;
    for (const std::vector<int32_t>& l : lateness) {
      all.insert(all.end(), l.begin(), l.end());
    }
    std::sort(all.begin(), all.end());
    state.counters["late_median_ms"] = Percentile(all, 0.5);
    state.counters["late_p99_ms"] = Percentile(all, 0.99);
    state.counters["late_max_ms"] = all.empty() ? 0 : all.back() / 1000.0;
    state.counters["cpu_us_per_frame"] =
        all.empty() ? 0 : cpu * 1e6 / static_cast<double>(all.size());
  }
}
BENCHMARK(BM_PacingFloor)
    ->ArgNames({"threads", "pacing"})
    ->ArgsProduct({{64, 255}, {kSlices, kOneSleep}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_TimeIndex(benchmark::State& state) {
  const uint32_t records = static_cast<uint32_t>(state.range(0));
  const std::string dir = test::MakeTempDir("bench_playback");
  const std::string path = dir + "/index.ps";
  if (dir.empty() ||
      test::WriteRecording(
          path, {VideoStream(0, 4, 0), AudioStream(16, 0)},
          Recording(records, 16, 16)) != kPSOk) {
    state.SkipWithError("cannot write the recording");
    return;
  }
  CPSFile reader;
  if (reader.OpenForReading(path) != kPSOk) {
    state.SkipWithError("cannot open the recording");
    return;
  }
  const std::atomic<bool> stopRequested(false);
  TimeIndex index;
  for (auto _ : state) {
    // A fresh index each pass, as the playback thread starts every pass.
    index.Clear();
    if (BuildTimeIndex(reader, stopRequested, index) != kPSOk ||
        index.recordCount != records || index.duplicates != 0) {
      state.SkipWithError("index phase failed");
      break;
    }
    benchmark::DoNotOptimize(index.next);
  }
  state.counters["records"] = static_cast<double>(records);
  reader.CloseFile();
  RemoveRecording(path);
  test::RemoveTempDir(dir);
}
BENCHMARK(BM_TimeIndex)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norv

int main(int argc, char** argv) {
  const char* env = getenv("QUORVANE_BENCH_PLAYBACK_SECONDS");
  if (env != nullptr && atoi(env) > 0) norv::playbackSeconds = atoi(env);
  // Take our own flag out before the benchmark library sees the arguments.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const char* flag = "--playback_seconds=";
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
      int seconds = atoi(argv[i] + std::strlen(flag));
      if (seconds > 1) norv::playbackSeconds = seconds;
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
  if (norv::playbackSeconds < 2) norv::playbackSeconds = 2;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
