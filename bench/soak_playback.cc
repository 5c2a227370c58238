// Soak run of the whole plug-in path: a CModule with its run loop plays
// --players recordings (255 by default), each a few seconds long, so every
// player goes through many passes, for --minutes (30 by default).  It makes
// two runs, one after the other: the cameras plain, then every camera with
// a conditions file beside its recording whose lines change often (offline,
// freeze, drop and jitter windows every few seconds); --runs plain or
// --runs conditions makes only one.  Every --interval seconds (60 by
// default) it prints the resident memory, the open descriptors, the
// threads, the frames delivered in the interval and their lateness (median
// and 99th percentile).  At the end of each run it closes the module and
// prints how long that took.
//
// A run fails (exit status 1) when the resident memory or the descriptors
// grow past its first interval's values by more than a small bound, when
// the memory of the second half of the run goes beyond the highest value of
// the first half by more than a smaller bound (memory that keeps growing,
// even slowly, shows there), or when a later interval delivers no frames.
//
// "Descriptors" are the open files of the system: descriptors on Linux,
// handles on Windows.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/thread/thread.hpp>

#include "frame_clock.h"
#include "link/host_request.h"
#include "host/module.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "recording/ps_file.h"
#include "support/temp_dir.h"
#include "support/test_recording.h"

namespace norv {
namespace {

// ---- Process figures --------------------------------------------------------

int64_t ResidentKiB() {
  const int64_t bytes = platform::ResidentBytes();
  return bytes < 0 ? -1 : bytes / 1024;
}

int OpenDescriptors() { return platform::OpenFileCount(); }

int Threads() { return platform::ThreadCount(); }

// ---- The counting host ------------------------------------------------------

// Lateness of every frame against its player's pass: the first frame of a
// pass (the first after a silence of half a second) is the anchor.  Each
// slot is written only by the playback thread of its device's player.
FrameClock clocks[256];
constexpr int64_t kNewPassAfterNs = 500000000;

// Lateness histogram in 0.1 ms steps from -50 ms to +450 ms (the ends
// collect everything beyond).
constexpr int kBucketsPerMs = 10;
constexpr int kEarliestMs = -50;
constexpr int kBuckets = 500 * kBucketsPerMs;
std::atomic<uint64_t> histogram[kBuckets];
std::atomic<uint64_t> frames(0);

int CountingHost(void* request, void* /*result*/) {
  const int64_t now = platform::MonotonicNanoseconds();
  const uint32_t type = RequestU32(request, 32);
  if (type != kRequestVideoFrame && type != kRequestAudioFrame) return 0;
  frames.fetch_add(1, std::memory_order_relaxed);
  uint32_t seconds;
  uint16_t ms;
  RequestTime(request, &seconds, &ms);
  const int64_t lateNs = clocks[(RequestU32(request, 24) >> 8) & 0xFF].Lateness(
      now, seconds, ms, kNewPassAfterNs);
  int64_t bucket =
      lateNs * kBucketsPerMs / 1000000 - kEarliestMs * kBucketsPerMs;
  bucket = std::max<int64_t>(0, std::min<int64_t>(kBuckets - 1, bucket));
  histogram[bucket].fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// Takes the histogram of the interval (emptying it) and gives the lateness
// in milliseconds at the fractions `p` of its frames.
std::vector<double> TakePercentiles(const std::vector<double>& p) {
  std::vector<uint64_t> counts(kBuckets);
  uint64_t total = 0;
  for (int i = 0; i < kBuckets; ++i) {
    counts[i] = histogram[i].exchange(0, std::memory_order_relaxed);
    total += counts[i];
  }
  std::vector<double> out;
  for (double fraction : p) {
    const uint64_t wanted =
        static_cast<uint64_t>(fraction * static_cast<double>(total));
    uint64_t seen = 0;
    int i = 0;
    while (i < kBuckets - 1 && seen + counts[i] <= wanted) seen += counts[i++];
    out.push_back(static_cast<double>(i) / kBucketsPerMs + kEarliestMs);
  }
  return out;
}

// ---- The run ----------------------------------------------------------------

// How far memory and descriptors may go past the first interval's values,
// and memory in the second half of a run past the first half's highest.
constexpr int64_t kRssGrowthKiB = 4096;
constexpr int kDescriptorGrowth = 4;
constexpr int64_t kLateRssGrowthKiB = 1024;

struct Options {
  int minutes = 30;
  int players = 255;
  int intervalSeconds = 60;
  bool plainRun = true;
  bool conditionsRun = true;
};

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return false;
    const std::string text = argv[++i];
    const int value = atoi(text.c_str());
    if (flag == "--runs") {
      if (text != "plain" && text != "conditions" && text != "both") {
        return false;
      }
      o->plainRun = text != "conditions";
      o->conditionsRun = text != "plain";
    } else if (flag == "--minutes" && value > 0) {
      o->minutes = value;
    } else if (flag == "--players" && value > 0 && value <= 255) {
      o->players = value;
    } else if (flag == "--interval" && value > 0) {
      o->intervalSeconds = value;
    } else {
      return false;
    }
  }
  return true;
}

// Four seconds of 25 fps video with audio 20 ms after each picture.
std::vector<test::TestRecord> FourSeconds() {
  std::vector<test::TestRecord> out;
  for (uint32_t i = 0; i < 200; ++i) {
    const uint32_t ms = (i / 2) * 40 + (i % 2) * 20;
    out.push_back(test::Rec(
        i % 2 == 0 ? 0 : 16, 10, 0, static_cast<int>(ms / 1000),
        static_cast<int>(ms % 1000), static_cast<uint8_t>(i),
        i % 2 == 0 ? 6000 : 320, 0, i % 50 == 0 ? 0 : 2));
  }
  return out;
}

// Every line changes every few seconds, so that over a run each player
// goes through thousands of windows of every kind, the changes of several
// lines often fall within one second (some of their log lines are held
// back) and offline windows begin in passes and in the rests between them.
const char kConditions[] =
    "every 2s offline 500ms\n"
    "every 3s freeze 1s\n"
    "every 5s drop 30% for 2s\n"
    "every 1s jitter 40ms for 500ms\n";

// One run of the module over `message`'s devices; false when it failed.
bool Run(const Options& options, const std::string& message,
         const char* name) {
  std::printf("%s run\n", name);
  frames.store(0);
  TakePercentiles({});
  StoreHostCallback(&CountingHost);
  CModule module;
  module.EnqueueMessage(message.data(), static_cast<int32_t>(message.size()));
  boost::thread loop([&module] { module.Run(); });

  std::printf("%6s %10s %6s %8s %10s %9s %9s\n", "minute", "rss_kib", "fds",
              "threads", "frames", "p50_ms", "p99_ms");
  const int intervals = std::max(
      options.minutes * 60 / options.intervalSeconds, 1);
  int64_t firstRss = -1;
  int64_t firstHalfRss = -1;
  int firstFds = -1;
  bool failed = false;
  const int64_t start = platform::MonotonicNanoseconds();
  for (int k = 1; k <= intervals; ++k) {
    const int64_t due =
        start + static_cast<int64_t>(k) * options.intervalSeconds * 1000000000;
    while (platform::MonotonicNanoseconds() < due) {
      platform::SleepMilliseconds(100);
    }
    const int64_t rss = ResidentKiB();
    const int fds = OpenDescriptors();
    const uint64_t delivered = frames.exchange(0);
    const std::vector<double> p = TakePercentiles({0.5, 0.99});
    std::printf("%6.1f %10lld %6d %8d %10llu %9.2f %9.2f\n",
                static_cast<double>(k) * options.intervalSeconds / 60.0,
                static_cast<long long>(rss), fds, Threads(),
                static_cast<unsigned long long>(delivered), p[0], p[1]);
    std::fflush(stdout);
    if (k * 2 <= intervals) firstHalfRss = std::max(firstHalfRss, rss);
    if (k == 1) {
      firstRss = rss;
      firstFds = fds;
      continue;
    }
    // Small bounds: the heap may settle a little, nothing may pile up.
    if (rss > firstRss + kRssGrowthKiB) {
      std::printf("resident memory grew from %lld KiB\n",
                  static_cast<long long>(firstRss));
      failed = true;
    }
    // Settling is over by the second half; a steady growth is not.
    if (k * 2 > intervals && rss > firstHalfRss + kLateRssGrowthKiB) {
      std::printf("resident memory kept growing past the first half's "
                  "%lld KiB\n",
                  static_cast<long long>(firstHalfRss));
      failed = true;
    }
    if (fds > firstFds + kDescriptorGrowth) {
      std::printf("open descriptors grew from %d\n", firstFds);
      failed = true;
    }
    if (delivered == 0) {
      std::printf("no frames in this interval\n");
      failed = true;
    }
  }

  const int64_t closing = platform::MonotonicNanoseconds();
  module.Shutdown();
  const double closeMs =
      static_cast<double>(platform::MonotonicNanoseconds() - closing) / 1e6;
  loop.join();
  StoreHostCallback(nullptr);
  std::printf("close of %d players: %.0f ms\n", options.players, closeMs);
  std::fflush(stdout);
  return !failed;
}

int Soak(const Options& options) {
  const std::string dir = test::MakeTempDir("soak_playback");
  std::error_code noDirectory;
  if (!dir.empty()) std::filesystem::current_path(dir, noDirectory);
  if (dir.empty() || noDirectory) {
    std::fprintf(stderr, "soak_playback: no temporary directory\n");
    return 2;
  }
  const std::string master = dir + "/master.ps";
  if (test::WriteRecording(
          master,
          {test::VideoStream(0, 4, 0),
           test::AudioStream(16, 0)},
          FourSeconds()) != kPSOk) {
    std::fprintf(stderr, "soak_playback: cannot write the recording\n");
    return 2;
  }
  // A path of its own for every player; the files share the page cache.
  std::vector<std::string> paths;
  std::string devices;
  for (int i = 1; i <= options.players; ++i) {
    const std::string path = dir + "/rec" + std::to_string(i) + ".ps";
    if (!test::LinkRecording(master, path)) {
      std::fprintf(stderr, "soak_playback: cannot link the recording\n");
      return 2;
    }
    paths.push_back(path);
    devices += "<Device Number=\"" + std::to_string(i) + "\" ipAddress=\"" +
               path + "#1.1.1\" />";
  }
  const std::string message =
      "<Xarv><Devices ID=\"4718592\">" + devices + "</Devices></Xarv>";

  bool failed = false;
  if (options.plainRun && !Run(options, message, "plain")) failed = true;
  if (options.conditionsRun) {
    for (const std::string& path : paths) {
      if (!test::WriteTextFile(path + ".conditions", kConditions)) {
        std::fprintf(stderr, "soak_playback: cannot write %s.conditions\n",
                     path.c_str());
        return 2;
      }
    }
    if (!Run(options, message, "conditions")) failed = true;
  }
  test::RemoveTempDir(dir);
  return failed ? 1 : 0;
}

}  // namespace
}  // namespace norv

int main(int argc, char** argv) {
  norv::Options options;
  if (!norv::ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: soak_playback [--minutes N] [--players N (1-255)] "
                 "[--interval SECONDS] [--runs plain|conditions|both]\n");
    return 2;
  }
  return norv::Soak(options);
}
