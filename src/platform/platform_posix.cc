// POSIX implementation of the platform seam (Linux).
#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>

#include <cstdint>
#include <string>
#include <vector>

namespace norv {
namespace platform {

namespace {

int64_t ClockNanoseconds(clockid_t id) {
  struct timespec ts;
  clock_gettime(id, &ts);
  // The cast widens the seconds before the multiplication, so the product is computed in 64 bits;
  // 3 s and 5 ns give 3000000005.
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::string ErrnoText(int error) {
  char buffer[256];
  // The GNU strerror_r returns its text, in `buffer` or a static string.
  return strerror_r(error, buffer, sizeof buffer);
}

// Call this right after the failing call, because a later library call may overwrite errno. Only
// ENOENT maps to kNotFound; other errors, such as a denied permission, map to kFailed.
FileStatus StatusFromErrno() {
  return errno == ENOENT ? FileStatus::kNotFound : FileStatus::kFailed;
}

// Reads until `n` bytes arrived or the file ended, retrying interrupted
// calls; `call`(p, count, done) is one read of `count` bytes into `p`, the
// `done` bytes before it already read.
template <class Call>
int64_t ReadFully(void* buf, uint64_t n, Call call) {
  uint64_t done = 0;
  char* p = static_cast<char*>(buf);
  while (done < n) {
    // Each round asks only for what is left: with n = 100 and 60 bytes read, the next call
    // requests 40 bytes at p + 60 with done = 60.
    const ssize_t r = call(p + done, n - done, done);
    if (r < 0) {
      if (errno == EINTR) continue;
      // An error drops the count of bytes already stored in `buf`, whereas WriteFile reports its
      // partial count.
      return -1;
    }
    // End of file is not an error: the caller gets a count below `n`, or 0.
    if (r == 0) break;
    done += static_cast<uint64_t>(r);
  }
  return static_cast<int64_t>(done);
}

}  // namespace

// The cast keeps the low 32 bits, so the value wraps to 0 after 2^32 ms, about 49.7 days.
uint32_t TimerMilliseconds() {
  // CLOCK_MONOTONIC counts from boot on Linux and, like the system timer it
  // stands in for, never jumps with calendar adjustments.
  return static_cast<uint32_t>(ClockNanoseconds(CLOCK_MONOTONIC) / 1000000);
}

int64_t MonotonicNanoseconds() { return ClockNanoseconds(CLOCK_MONOTONIC); }

int64_t CalendarSeconds() { return static_cast<int64_t>(time(nullptr)); }

int64_t CalendarMilliseconds() {
  return ClockNanoseconds(CLOCK_REALTIME) / 1000000;
}

void SleepMilliseconds(uint32_t ms) {
  struct timespec req;
  req.tv_sec = ms / 1000;
  // nanosleep rejects a tv_nsec of a full second or more, hence the split: 1500 ms becomes 1 s and
  // 500000000 ns.
  req.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // An interrupted nanosleep writes the remaining time back into `req`, so the retry sleeps only
  // the rest.
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

// The sleep is one wait on a condition variable of the CLOCK_MONOTONIC
// clock (the timer's own), with an absolute deadline, so early returns cost
// no drift.  A condition variable rather than a bare futex: programs that
// stand in for the system's clocks (speeding time up for a long test, say)
// reach the waits of the thread library, but not a system call made
// directly.  The flag is read and set under the mutex, so no Wake is lost
// between the test and the wait.
struct CWakeableSleep::State {
  pthread_mutex_t mutex;
  pthread_cond_t woken_changed;
  bool woken;  // true once woken, until Rearm
};

CWakeableSleep::CWakeableSleep() : state_(new State) {
  pthread_mutex_init(&state_->mutex, nullptr);
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&state_->woken_changed, &attributes);
  pthread_condattr_destroy(&attributes);
  state_->woken = false;
}

CWakeableSleep::~CWakeableSleep() {
  pthread_cond_destroy(&state_->woken_changed);
  pthread_mutex_destroy(&state_->mutex);
  delete state_;
}

bool CWakeableSleep::Sleep(uint32_t ms) {
  const int64_t deadline = ClockNanoseconds(CLOCK_MONOTONIC) +
                           static_cast<int64_t>(ms) * 1000000LL;
  struct timespec until;
  until.tv_sec = static_cast<time_t>(deadline / 1000000000LL);
  until.tv_nsec = static_cast<long>(deadline % 1000000000LL);
  pthread_mutex_lock(&state_->mutex);
  // Spurious returns go round again; only the deadline or a Wake end the
  // sleep.
  while (!state_->woken) {
    if (pthread_cond_timedwait(&state_->woken_changed, &state_->mutex,
                               &until) == ETIMEDOUT) {
      break;
    }
  }
  const bool woken = state_->woken;
  pthread_mutex_unlock(&state_->mutex);
  return woken;
}

bool CWakeableSleep::Wait(uint32_t ms) { return Sleep(ms); }

void CWakeableSleep::Wake() {
  pthread_mutex_lock(&state_->mutex);
  state_->woken = true;
  pthread_cond_broadcast(&state_->woken_changed);
  pthread_mutex_unlock(&state_->mutex);
}

void CWakeableSleep::Rearm() {
  pthread_mutex_lock(&state_->mutex);
  state_->woken = false;
  pthread_mutex_unlock(&state_->mutex);
}

void UseFineTimerForThisThread() {
  // The default slack of 50 us delays every wake-up; 1 ns is the minimum.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

void ReleaseFineTimerForThisThread() {
  // Back to the default slack of 50 us.
  prctl(PR_SET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
}

FileStatus RemoveFile(const std::string& path) {
  return unlink(path.c_str()) == 0 ? FileStatus::kOk : StatusFromErrno();
}

// rename replaces an existing target in one step; the new name is durable only after
// SyncParentDirectory.
FileStatus RenameFile(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0 ? FileStatus::kOk
                                               : StatusFromErrno();
}

bool MakeDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) return true;
  const int error = errno;
  struct stat st;
  if (error == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return true;
  }
  errno = error;
  return false;
}

bool ListDirectory(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  errno = 0;
  while (struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  const int error = errno;
  closedir(dir);
  if (error != 0) {
    names->clear();
    errno = error;
    return false;
  }
  return true;
}

bool SyncParentDirectory(const std::string& path) {
  std::string dir = ".";
  std::string::size_type slash = path.rfind('/');
  // For "/x" the text before the slash is empty and could not be opened, so the root is named
  // explicitly; "a/b" gives "a" and "x" keeps ".".
  if (slash == 0) {
    dir = "/";
  } else if (slash != std::string::npos) {
    dir = path.substr(0, slash);
  }
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// A path already seen to name no regular file is not opened at all:
// opening a device may act on it.  The open itself never waits
// (O_NONBLOCK: a FIFO without a writer, a device, a lease); since the path
// may name something else by then, what was opened is examined again
// before the descriptor is made blocking, as the reads expect.
int OpenFile(const std::string& path, OpenMode mode) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    return -1;
  }
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (mode) {
    case kOpenRead: flags |= O_RDONLY; break;
    case kOpenCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case kOpenUpdate: flags |= O_RDWR; break;
    case kOpenCreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
  }
  int fd;
  do {
    fd = open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  const bool examined = fstat(fd, &st) == 0;
  if (!examined || !S_ISREG(st.st_mode)) {
    const int error = !examined ? errno : S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    close(fd);
    errno = error;
    return -1;
  }
  const int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool CloseFile(int fd) {
  // A negative descriptor counts as closed, so the -1 of a failed OpenFile may be passed here.
  if (fd < 0) return true;
  // Linux releases the descriptor even when close is interrupted.
  return close(fd) == 0 || errno == EINTR;
}

int64_t SeekFile(int fd, int64_t offset) {
  if (fd < 0 || offset < 0) return -1;
  return static_cast<int64_t>(lseek(fd, static_cast<off_t>(offset), SEEK_SET));
}

int64_t TellFile(int fd) {
  if (fd < 0) return -1;
  return static_cast<int64_t>(lseek(fd, 0, SEEK_CUR));
}

int64_t ReadFile(int fd, void* buf, uint64_t n) {
  if (fd < 0) return -1;
  return ReadFully(buf, n, [fd](char* p, uint64_t count, uint64_t) {
    return read(fd, p, count);
  });
}

// pread leaves the descriptor's position alone. Adding `done` continues a partial read: from
// offset 1000 with 300 bytes read, the next call starts at 1300.
int64_t ReadFileAt(int fd, void* buf, uint64_t n, int64_t offset) {
  if (fd < 0 || offset < 0) return -1;
  return ReadFully(buf, n, [fd, offset](char* p, uint64_t count, uint64_t done) {
    return pread(fd, p, count,
                 static_cast<off_t>(offset + static_cast<int64_t>(done)));
  });
}

int64_t WriteFile(int fd, const void* buf, uint64_t n) {
  if (fd < 0) return -1;
  uint64_t done = 0;
  const char* p = static_cast<const char*>(buf);
  while (done < n) {
    ssize_t w = write(fd, p + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      // A failure after some progress returns the bytes written, so callers must compare the
      // result with `n` and not just test for -1.
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    if (w == 0) break;
    done += static_cast<uint64_t>(w);
  }
  return static_cast<int64_t>(done);
}

bool SetFileLength(int fd, int64_t length) {
  // ftruncate fills added length with zeros and does not move the descriptor's position.
  return fd >= 0 && length >= 0 && ftruncate(fd, static_cast<off_t>(length)) == 0;
}

int64_t FileLength(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t FileCreationTime(int fd) {
  if (fd < 0) return -1;
#ifdef SYS_statx
  struct statx sx;
  // AT_EMPTY_PATH makes statx query the descriptor itself. The call can succeed on a file system
  // that records no birth time, so the mask is tested too.
  if (syscall(SYS_statx, fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 &&
      (sx.stx_mask & STATX_BTIME)) {
    return static_cast<int64_t>(sx.stx_btime.tv_sec);
  }
#endif
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_ctime);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file counts as one.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t FileModificationStamp(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 +
         static_cast<int64_t>(st.st_mtim.tv_nsec);
}

PathKind KindOfPath(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return PathKind::kMissing;
  if (S_ISREG(st.st_mode)) return PathKind::kRegularFile;
  if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
  return PathKind::kOther;
}

// fsync on a file does not cover its directory entry; a new name also needs SyncParentDirectory.
bool SyncFile(int fd) { return fd >= 0 && fsync(fd) == 0; }

const char* TextLineEnd() { return "\n"; }

std::string LastErrorText() { return errno == 0 ? "" : ErrnoText(errno); }

}  // namespace platform
}  // namespace norv
