// Benchmarks of the record of what was sent, on this machine's disk.
//
// BM_SentAppend (1 to 8 threads): Append of a typical "sent" line, as every
// player does for every range it writes; bytes/s is what the gathering can
// take.  Its floor, BM_AppendFloor: the same line added to a string under a
// mutex of the thread's own, the copy without the shared lock.
//
// BM_SentWriteStep/L: one step of the writer (take what gathered, one
// write, one sync) after L lines were appended: 255 lines is one second of
// 255 cameras, each of which writes about one range line a second;
// 25,500 a hundred times that.  bytes/s is what the writer can take.  Its
// floor, BM_WriteFloor/L: the same bytes written and synced to a file with
// the platform's calls directly.
#include <cstdint>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/platform.h"
#include "playback/sent_file.h"
#include "support/temp_dir.h"

namespace norv {
namespace {

const std::string kLine =
    "{\"kind\":\"sent\",\"device\":117,\"stream\":0,\"pass\":3,\"from\":1200,"
    "\"to\":1224}\n";

void BM_SentAppend(benchmark::State& state) {
  static CSentFile* sent = nullptr;
  if (state.thread_index() == 0) {
    sent = new CSentFile;
    // Gathering without a record: nothing is written, nothing is capped.
  }
  int n = 0;
  for (auto _ : state) {
    sent->Append(kLine);
    // Emptied now and then, as the writer does, so memory stays small.
    if (++n % 4096 == 0 && state.thread_index() == 0) {
      benchmark::DoNotOptimize(sent->ForTestTakeLines());
    }
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(kLine.size()));
  if (state.thread_index() == 0) {
    delete sent;
    sent = nullptr;
  }
}
BENCHMARK(BM_SentAppend)->ThreadRange(1, 8)->UseRealTime();

void BM_AppendFloor(benchmark::State& state) {
  std::mutex lock;
  std::string gathered;
  int n = 0;
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> guard(lock);
      gathered += kLine;
    }
    if (++n % 4096 == 0) gathered.clear();
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(kLine.size()));
}
BENCHMARK(BM_AppendFloor)->ThreadRange(1, 8)->UseRealTime();

// range(0) lines of kLine, one batch of the writer's; false, with the
// benchmark skipped, when there is no directory `dir` to write in.
bool Batch(benchmark::State& state, const test::TempDir& dir,
           std::string* batch) {
  if (dir.path.empty()) {
    state.SkipWithError("no temporary directory");
    return false;
  }
  for (int64_t i = 0; i < state.range(0); ++i) *batch += kLine;
  return true;
}

void BM_SentWriteStep(benchmark::State& state) {
  const test::TempDir dir("bench_sent_");
  std::string batch;
  if (!Batch(state, dir, &batch)) return;
  CSentFile sent;
  sent.filesKept = 2;  // a long run keeps at most 128 MiB
  if (!sent.Open(dir.path + "/quorvane-sent")) {
    state.SkipWithError("the record cannot be opened");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    sent.Append(batch);
    state.ResumeTiming();
    sent.WriteGathered();
  }
  sent.Stop();
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(batch.size()));
}
BENCHMARK(BM_SentWriteStep)->Arg(255)->Arg(25500)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_WriteFloor(benchmark::State& state) {
  const test::TempDir dir("bench_sent_");
  std::string batch;
  if (!Batch(state, dir, &batch)) return;
  const std::string path = dir.path + "/floor.jsonl";
  int fd = platform::OpenFile(path, platform::kOpenCreate);
  int64_t length = 0;
  for (auto _ : state) {
    if (length > kSentFileLimit) {
      platform::SetFileLength(fd, 0);
      platform::SeekFile(fd, 0);
      length = 0;
    }
    length += platform::WriteFile(fd, batch.data(), batch.size());
    platform::SyncFile(fd);
  }
  platform::CloseFile(fd);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(batch.size()));
}
BENCHMARK(BM_WriteFloor)->Arg(255)->Arg(25500)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norv

BENCHMARK_MAIN();
