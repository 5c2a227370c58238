// The plug-in's platform seam: every clock, sleep, file-system and standard
// output call of the plug-in's code (src/) goes through these free
// functions.  One implementation file per operating system
// (platform_posix.cc, platform_windows.cc) is chosen by the build; no other
// source of the plug-in includes operating-system headers or the C
// library's files.  Test programs may link the fault platform instead: the
// same functions over an in-memory disk that fails calls on request and
// loses what a power cut would lose (platform_faults.h).  The tools, tests
// and benchmarks have their own seam for what only they need (process.h,
// console.h) and may use the C++ standard library directly.
//
// Return convention: a call that answers a question (a time, a descriptor,
// a position, a count, a length) returns the answer, -1 standing for
// failure; a call that only acts returns true on success, except that
// RemoveFile and RenameFile tell a missing file from a failure (FileStatus).
//
// Threading: every function is safe to call from any thread at any time.
#ifndef QUORVANE_PLATFORM_PLATFORM_H_
#define QUORVANE_PLATFORM_PLATFORM_H_

#include <cstdint>
#include <string>
#include <vector>

namespace norv {
namespace platform {

// ---- Clocks and sleeping ------------------------------------------------

// Milliseconds since the system started, wrapping at 2^32 (about 49.7 days).
uint32_t TimerMilliseconds();

// A monotonic counter in nanoseconds; only differences are meaningful.
int64_t MonotonicNanoseconds();

// Calendar time: seconds since 1970-01-01 00:00:00 UTC.
int64_t CalendarSeconds();
// The same clock in milliseconds.
int64_t CalendarMilliseconds();

// Sleeps the calling thread for at least `ms` milliseconds.
void SleepMilliseconds(uint32_t ms);

// A sleep that another thread can cut short: one thread sleeps in it, any
// other may wake it.  A Wake is kept until Rearm, so a sleep that begins
// after it returns at once; the sleeper is woken by nothing else.  The
// clock and precision are those of SleepMilliseconds (the fine timer
// applies alike).  Threading: Sleep on one thread at a time; Wake from any
// thread at any time; Rearm only while nobody sleeps in it.
class CWakeableSleep {
 public:
  CWakeableSleep();
  ~CWakeableSleep();
  CWakeableSleep(const CWakeableSleep&) = delete;
  CWakeableSleep& operator=(const CWakeableSleep&) = delete;

  // Sleeps at least `ms` milliseconds, or until Wake; true when woken.
  bool Sleep(uint32_t ms);
  // The same wait for a thread that only keeps a period and must not pace
  // the others: on a clock that a test moves by hand (the test platform's
  // manual clock) it ends when the other threads' sleeps have carried the
  // clock `ms` on, or at Wake, and never moves the clock itself.  On the
  // systems' clocks it is Sleep.
  bool Wait(uint32_t ms);
  void Wake();
  void Rearm();

 private:
  struct State;  // the system's event, or a mutex and a condition
  State* state_;
};

// Asks the scheduler to wake the calling thread as close to its sleep
// deadlines as it can (used by threads that pace real-time output), until
// the thread calls ReleaseFineTimerForThisThread.  On Windows this raises
// the system timer's resolution to 1 ms while any such thread runs.
void UseFineTimerForThisThread();
void ReleaseFineTimerForThisThread();

// ---- Files ----------------------------------------------------------------

// Outcome of a file-system operation that may find nothing to act on.
enum class FileStatus { kOk, kNotFound, kFailed };

// Deletes the file at `path`.
FileStatus RemoveFile(const std::string& path);

// Renames `from` to `to`, replacing `to` when it exists.
FileStatus RenameFile(const std::string& from, const std::string& to);

// Creates the directory `path`; its parent must exist.  True when it was
// made or is a directory already; false when it cannot be made or `path`
// names something else.
bool MakeDirectory(const std::string& path);

// Replaces `*names` with the names of the entries of the directory `path`
// ("." and ".." left out), in no particular order.  False, with `*names`
// empty, when `path` is no directory or cannot be read.
bool ListDirectory(const std::string& path, std::vector<std::string>* names);

// Forces the directory entry changes (creations, renames) of the directory
// holding `path` to stable storage.  Returns false on failure.
bool SyncParentDirectory(const std::string& path);

// Descriptor-level file access for the recording files.  A descriptor is a
// non-negative int; -1 stands for "no file".
enum OpenMode {
  kOpenRead,    // existing file, read only, shared with other writers
  kOpenCreate,  // create or truncate, read and write
  kOpenUpdate,  // existing file, read and write, its contents kept
  kOpenCreateNew,  // a new file, read and write; -1 when the name is taken
};
// Opens regular files only, links followed: a path that names a
// directory, a FIFO, a device or a socket gives -1, without being opened
// where that can be seen beforehand, and the open never waits (for a
// FIFO's writer, a device, a lock), so a hostile name cannot hold up the
// caller.  The descriptor then reads and writes as usual.
int OpenFile(const std::string& path, OpenMode mode);
// Releases the descriptor.  False when the system reports an error while
// closing (the descriptor is released all the same); true for -1.
bool CloseFile(int fd);
// Moves the file position; returns the new position or -1.
int64_t SeekFile(int fd, int64_t offset);
// Returns the current position or -1.
int64_t TellFile(int fd);
// Reads up to n bytes at the current position; returns the count read
// (less than n only at the end of the file) or -1 on error.
int64_t ReadFile(int fd, void* buf, uint64_t n);
// Reads up to n bytes at `offset` in one system call where the system
// allows (pread; ReadFile with an offset on Windows), without seeking first;
// returns the count read (less than n only at the end of the file) or -1 on
// error.  The descriptor's position afterwards is unspecified (Windows
// moves it past the bytes read, POSIX leaves it alone).
int64_t ReadFileAt(int fd, void* buf, uint64_t n, int64_t offset);
// Writes n bytes at the current position; returns the count written or -1.
int64_t WriteFile(int fd, const void* buf, uint64_t n);
// Sets the file's length.  Returns false on failure.
bool SetFileLength(int fd, int64_t length);
// The file's length, or -1.
int64_t FileLength(int fd);
// The file's creation time in seconds since 1970 (UTC); the last status
// change time where the file system keeps no creation time.  -1 on failure.
int64_t FileCreationTime(int fd);
// True when `path` names an existing regular file.
bool IsRegularFile(const std::string& path);
// A value that changes when the file at `path` is written: its modification
// time in nanoseconds since 1970.  -1 when there is no such file.
int64_t FileModificationStamp(const std::string& path);
// What `path` names, links followed.  kMissing also when it cannot be
// examined at all.
enum class PathKind { kMissing, kRegularFile, kDirectory, kOther };
PathKind KindOfPath(const std::string& path);
// Forces the file's content to stable storage.
bool SyncFile(int fd);

// The system's words for why the calling thread's last failed file
// operation failed ("Permission denied"); read it right after the failure,
// before any other call.  Empty when the system gives none.
std::string LastErrorText();

// The line end of this system's text files: "\n", or "\r\n" on Windows.
// Text written through WriteFile is not converted; writers of text files
// put these characters in themselves.
const char* TextLineEnd();

// ---- Standard output ------------------------------------------------------

// Writes `line` and a line end to the process's standard output and flushes
// it (text mode: "\n" becomes this system's line end).  Implemented once
// for every variant of the seam, in standard_output.cc.
void WriteStandardOutputLine(const char* line);

}  // namespace platform
}  // namespace norv

#endif  // QUORVANE_PLATFORM_PLATFORM_H_
