#include "rec_jobs.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace norv {

namespace {

// What the workers share: the next task to begin and how many still run.
struct JobQueue {
  std::mutex lock;
  std::condition_variable ended;  // a worker has left
  size_t next = 0;                // under lock
  size_t running = 0;             // workers not yet left, under lock
  bool failed = false;            // under lock
};

// One worker: takes tasks until none is left or one has failed.
void Work(JobQueue* q, size_t count, const std::function<bool(size_t)>& task,
          std::atomic<bool>* stop) {
  for (;;) {
    size_t k = 0;
    {
      std::lock_guard<std::mutex> hold(q->lock);
      if (q->failed || stop->load() || q->next == count) break;
      k = q->next++;
    }
    bool ok = false;
    try {
      ok = task(k);
    } catch (...) {
      ok = false;
    }
    if (!ok) {
      std::lock_guard<std::mutex> hold(q->lock);
      q->failed = true;
      stop->store(true);
    }
  }
  std::lock_guard<std::mutex> hold(q->lock);
  --q->running;
  q->ended.notify_all();
}

}  // namespace

size_t DefaultJobCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

bool RunJobs(size_t count, size_t jobs,
             const std::function<bool(size_t)>& task, std::atomic<bool>* stop,
             int periodMs, const std::function<void()>& watch) {
  JobQueue q;
  std::vector<std::thread> threads;
  const size_t wanted = jobs < count ? jobs : count;
  for (size_t i = 0; i < wanted; ++i) {
    {
      std::lock_guard<std::mutex> hold(q.lock);
      ++q.running;
    }
    try {
      threads.emplace_back(Work, &q, count, std::cref(task), stop);
    } catch (const std::system_error&) {
      std::lock_guard<std::mutex> hold(q.lock);
      --q.running;
      break;
    }
  }
  if (threads.empty() && count > 0) {
    q.running = 1;
    Work(&q, count, task, stop);
  }
  {
    std::unique_lock<std::mutex> hold(q.lock);
    while (q.running > 0) {
      if (q.ended.wait_for(hold, std::chrono::milliseconds(periodMs),
                           [&q] { return q.running == 0; })) {
        break;
      }
      hold.unlock();
      watch();
      hold.lock();
    }
  }
  for (std::thread& t : threads) t.join();
  watch();
  return !q.failed && q.next == count;
}

}  // namespace norv
