// The process's standard output, the same on every system: the C library's
// stream, flushed after every line so that lines reach a pipe at once.  One
// lock holds the text, its line end and the flush together: the stream's
// own lock is taken per call, so without it two threads' lines could come
// out as "AB\n\n".
#include <cstdio>
#include <mutex>

#include "platform/platform.h"

namespace norv {
namespace platform {

namespace {

std::mutex& OutputLock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}

}  // namespace

void WriteStandardOutputLine(const char* line) {
  std::lock_guard<std::mutex> guard(OutputLock());
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace platform
}  // namespace norv
