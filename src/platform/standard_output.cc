// The process's standard output, the same on every system: the C library's
// stream, flushed after every line so that lines of several threads do not
// interleave within a line and reach a pipe at once.
#include <cstdio>

#include "platform/platform.h"

namespace norv {
namespace platform {

void WriteStandardOutputLine(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace platform
}  // namespace norv
