// POSIX implementation of the tools' console seam (Linux).
#include "platform/console.h"

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace norv {
namespace platform {

namespace {

// SIGINT and SIGTERM share this count, so one of each already makes two.
std::atomic<int> interrupts{0};
std::atomic<const char*> firstNotice{nullptr};
std::atomic<const char*> laterNotice{nullptr};

static_assert(std::atomic<int>::is_always_lock_free &&
                  std::atomic<const char*>::is_always_lock_free,
              "the interrupt handler may only touch lock-free atomics");

// Async-signal-safe: lock-free atomics, write, signal and raise only.
void WriteNotice(const char* text) {
  if (!text) return;
  size_t length = strlen(text);
  while (length > 0) {
    ssize_t n = write(STDERR_FILENO, text, length);
    // A write may take only part of the text, so the loop goes on from where it stopped. Any error
    // but EINTR ends it.
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    text += n;
    length -= static_cast<size_t>(n);
  }
}

void OnInterrupt(int signo) {
  // write can change errno while the interrupted code is about to read it, so the handler restores
  // the old value on both ways out.
  int saved = errno;
  int count = interrupts.fetch_add(1) + 1;
  if (count == 1) {
    WriteNotice(firstNotice.load());
    errno = saved;
    return;
  }
  WriteNotice(laterNotice.load());
  // The default action ends the process as soon as this handler returns
  // and the signal is unblocked.
  signal(signo, SIG_DFL);
  raise(signo);
  errno = saved;
}

int FileNumber(std::FILE* stream) { return stream ? fileno(stream) : -1; }

}  // namespace

bool IsTerminal(std::FILE* stream) {
  int fd = FileNumber(stream);
  return fd >= 0 && isatty(fd) == 1;
}

// Terminals here take ANSI sequences as they are.
bool EnableTerminalControl(std::FILE* stream) { return IsTerminal(stream); }

bool TerminalSize(std::FILE* stream, int* rows, int* columns) {
  int fd = FileNumber(stream);
  struct winsize size;
  // A terminal that reports zero rows or columns counts as having no known size; the outputs stay
  // untouched on failure.
  if (fd < 0 || ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 ||
      size.ws_col == 0)
    return false;
  *rows = size.ws_row;
  *columns = size.ws_col;
  return true;
}

void WatchInterrupts() {
  struct sigaction action;
  // Zeroed flags leave SA_RESTART off, so a blocking read interrupted by the first signal can fail
  // with EINTR instead of resuming.
  memset(&action, 0, sizeof action);
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Both signals are blocked while either handler runs, so the count and
  // the final action never interleave.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Only the pointers are kept, so both texts must live as long as a signal may arrive. A null
// notice prints nothing.
void SetInterruptNotices(const char* first, const char* later) {
  firstNotice.store(first);
  laterNotice.store(later);
}

int InterruptCount() { return interrupts.load(); }

std::string ExecutableDirectory() {
  char buf[PATH_MAX];
  // readlink adds no terminating zero; the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string exe(buf, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return "";
  // "/opt/bin/tool" gives "/opt/bin"; "/tool" has its slash at 0 and gives "/" rather than an
  // empty string.
  return exe.substr(0, slash ? slash : 1);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirectory(const std::string& path, std::string* reason) {
  // An existing directory is a failure too (EEXIST), and missing parents are not created.
  if (mkdir(path.c_str(), 0777) == 0) return true;
  *reason = strerror(errno);
  return false;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  // Drops the program name; with argc 0 both ends are argv and the result is empty.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::FILE* OpenStream(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

}  // namespace platform
}  // namespace norv
