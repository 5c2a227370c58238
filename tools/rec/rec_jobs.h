// A few tasks run side by side on threads of their own, for commands that
// make many outputs at once (fleet: one task per camera).
#ifndef QUORVANE_TOOLS_REC_REC_JOBS_H_
#define QUORVANE_TOOLS_REC_REC_JOBS_H_

#include <atomic>
#include <cstddef>
#include <functional>

namespace norv {

// How many tasks to run side by side when the user does not say: the
// machine's cores, at least 1.
size_t DefaultJobCount();

// Runs task(0), ..., task(count - 1), each at most once, on up to `jobs`
// threads, beginning them in rising order.  A task returns false when it
// failed; an exception that leaves it counts as a failure.  After a failure
// `*stop` is set and no further task is begun; the running ones are meant
// to watch `*stop` and give up early.  While tasks run, the calling thread
// calls `watch` every `periodMs` milliseconds, and once more after the
// last has ended (for a progress line).  Returns when every task begun has
// ended: true when all `count` ran and succeeded.
//
// `task` is called on the worker threads, concurrently with itself and
// with `watch`; each call must touch only what is its own or shared
// through atomics.  When no thread can be made the tasks run one after
// another on the calling thread.
bool RunJobs(size_t count, size_t jobs,
             const std::function<bool(size_t)>& task, std::atomic<bool>* stop,
             int periodMs, const std::function<void()>& watch);

}  // namespace norv

#endif  // QUORVANE_TOOLS_REC_REC_JOBS_H_
