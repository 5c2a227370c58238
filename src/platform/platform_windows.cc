// Windows implementation of the platform seam (64-bit, MinGW-w64 or MSVC).
//
// Paths arrive as UTF-8 and are handed to the wide-character API.  Files are
// opened with CreateFileW so that other programs may read, write, delete and
// rename a recording while it plays; the handle is then wrapped in a C
// runtime descriptor in binary mode, so the int descriptors of platform.h
// keep their meaning and no byte of a recording is ever translated.
#include "platform/platform.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <mmsystem.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/wide_windows.h"

namespace norv {
namespace platform {

namespace {

FileStatus StatusFromLastError() {
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
             ? FileStatus::kNotFound
             : FileStatus::kFailed;
}

HANDLE HandleOf(int fd) {
  return fd < 0 ? INVALID_HANDLE_VALUE
                : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kFileTimeTo1970 = 116444736000000000LL;

// The performance counter's frequency never changes while the system runs.
int64_t CounterFrequency() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<int64_t>(f.QuadPart);
  }();
  return frequency;
}

// Playback threads that asked for the fine timer; the system period stays
// at 1 ms while any of them runs.
thread_local bool fineTimerHeld = false;

// The C runtime and ReadFile take 32-bit counts: large requests go in
// pieces of at most 1 GiB.
unsigned PieceOf(uint64_t left) {
  return left > 0x40000000u ? 0x40000000u : static_cast<unsigned>(left);
}

}  // namespace

uint32_t TimerMilliseconds() { return static_cast<uint32_t>(timeGetTime()); }

int64_t MonotonicNanoseconds() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const int64_t f = CounterFrequency();
  const int64_t count = static_cast<int64_t>(now.QuadPart);
  // Split so that the product cannot overflow for any realistic uptime.
  return count / f * 1000000000LL + count % f * 1000000000LL / f;
}

int64_t CalendarSeconds() { return static_cast<int64_t>(_time64(nullptr)); }

int64_t CalendarMilliseconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const int64_t ticks = static_cast<int64_t>(
      (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  return (ticks - kFileTimeTo1970) / 10000;
}

void SleepMilliseconds(uint32_t ms) { Sleep(static_cast<DWORD>(ms)); }

// A manual-reset event: set by Wake, cleared by Rearm.  The wait has the
// system timer's resolution, which the fine timer makes 1 ms.
struct CWakeableSleep::State {
  HANDLE event;
};

CWakeableSleep::CWakeableSleep() : state_(new State) {
  state_->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CWakeableSleep::~CWakeableSleep() {
  if (state_->event != nullptr) CloseHandle(state_->event);
  delete state_;
}

bool CWakeableSleep::Sleep(uint32_t ms) {
  if (state_->event == nullptr) {
    // No event could be made: an ordinary sleep, which nothing cuts short.
    ::Sleep(static_cast<DWORD>(ms));
    return false;
  }
  return WaitForSingleObject(state_->event, static_cast<DWORD>(ms)) ==
         WAIT_OBJECT_0;
}

bool CWakeableSleep::Wait(uint32_t ms) { return Sleep(ms); }

void CWakeableSleep::Wake() {
  if (state_->event != nullptr) SetEvent(state_->event);
}

void CWakeableSleep::Rearm() {
  if (state_->event != nullptr) ResetEvent(state_->event);
}

void UseFineTimerForThisThread() {
  // The default tick of 15.6 ms would make every paced sleep that coarse.
  if (!fineTimerHeld && timeBeginPeriod(1) == TIMERR_NOERROR) {
    fineTimerHeld = true;
  }
}

void ReleaseFineTimerForThisThread() {
  if (fineTimerHeld) {
    timeEndPeriod(1);
    fineTimerHeld = false;
  }
}

FileStatus RemoveFile(const std::string& path) {
  return DeleteFileW(FileName(path).c_str()) ? FileStatus::kOk
                                         : StatusFromLastError();
}

FileStatus RenameFile(const std::string& from, const std::string& to) {
  // The C runtime's rename refuses an existing target; the save relies on
  // a rename that replaces it, and on the rename being on disk at return.
  return MoveFileExW(FileName(from).c_str(), FileName(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? FileStatus::kOk
             : StatusFromLastError();
}

bool MakeDirectory(const std::string& path) {
  const std::wstring name = FileName(path);
  if (CreateDirectoryW(name.c_str(), nullptr)) return true;
  const DWORD error = GetLastError();
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return true;
  }
  SetLastError(error);
  return false;
}

bool ListDirectory(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  const std::wstring pattern = FileName(path) + L"\\*";
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  do {
    const std::string name =
        Narrow(found.cFileName, static_cast<int>(wcslen(found.cFileName)));
    if (name != "." && name != "..") names->push_back(name);
  } while (FindNextFileW(search, &found));
  const DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) {
    names->clear();
    SetLastError(error);
    return false;
  }
  return true;
}

bool SyncParentDirectory(const std::string& path) {
  // Directories cannot be flushed here; every rename is written through
  // (MOVEFILE_WRITE_THROUGH), which is what the directory sync stands for.
  return true;
}

// Only files on a disk are opened: a name seen to be a directory or a
// device is not opened at all, and what CreateFileW opened must be a disk
// file that is no directory (a named pipe, a console or a serial port
// would make reads wait).  CreateFileW itself does not wait: a busy pipe
// fails at once.
int OpenFile(const std::string& path, OpenMode mode) {
  const std::wstring name = FileName(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    SetLastError((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                     ? ERROR_ACCESS_DENIED
                     : ERROR_NOT_SUPPORTED);
    return -1;
  }
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case kOpenRead: break;
    case kOpenCreate:
      access |= GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      break;
    case kOpenUpdate: access |= GENERIC_WRITE; break;
    case kOpenCreateNew:
      access |= GENERIC_WRITE;
      disposition = CREATE_NEW;
      break;
  }
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE handle = CreateFileW(name.c_str(), access, share, nullptr,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(handle);
    SetLastError(ERROR_NOT_SUPPORTED);
    return -1;
  }
  const int flags = _O_BINARY | (mode == kOpenRead ? _O_RDONLY : _O_RDWR);
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) CloseHandle(handle);
  return fd;
}

bool CloseFile(int fd) {
  return fd < 0 || _close(fd) == 0;
}

int64_t SeekFile(int fd, int64_t offset) {
  if (fd < 0 || offset < 0) return -1;
  return _lseeki64(fd, offset, SEEK_SET);
}

int64_t TellFile(int fd) {
  if (fd < 0) return -1;
  return _telli64(fd);
}

int64_t ReadFile(int fd, void* buf, uint64_t n) {
  if (fd < 0) return -1;
  uint64_t done = 0;
  char* p = static_cast<char*>(buf);
  while (done < n) {
    const int r = _read(fd, p + done, PieceOf(n - done));
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<uint64_t>(r);
  }
  return static_cast<int64_t>(done);
}

// ReadFile with the offset in an OVERLAPPED record reads there even on a
// handle opened for synchronous access (moving the handle's position past
// the bytes read); at or beyond the end it fails with ERROR_HANDLE_EOF.
int64_t ReadFileAt(int fd, void* buf, uint64_t n, int64_t offset) {
  HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE || offset < 0) return -1;
  uint64_t done = 0;
  char* p = static_cast<char*>(buf);
  while (done < n) {
    const DWORD chunk = PieceOf(n - done);
    const uint64_t at = static_cast<uint64_t>(offset) + done;
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!::ReadFile(handle, p + done, chunk, &got, &where)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<int64_t>(done);
}

int64_t WriteFile(int fd, const void* buf, uint64_t n) {
  if (fd < 0) return -1;
  uint64_t done = 0;
  const char* p = static_cast<const char*>(buf);
  while (done < n) {
    const int w = _write(fd, p + done, PieceOf(n - done));
    if (w < 0) return done > 0 ? static_cast<int64_t>(done) : -1;
    if (w == 0) break;
    done += static_cast<uint64_t>(w);
  }
  return static_cast<int64_t>(done);
}

bool SetFileLength(int fd, int64_t length) {
  return fd >= 0 && length >= 0 && _chsize_s(fd, length) == 0;
}

int64_t FileLength(int fd) {
  if (fd < 0) return -1;
  return _filelengthi64(fd);
}

int64_t FileCreationTime(int fd) {
  FILETIME created;
  HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE ||
      !GetFileTime(handle, &created, nullptr, nullptr)) {
    return -1;
  }
  const int64_t ticks = static_cast<int64_t>(
      (static_cast<uint64_t>(created.dwHighDateTime) << 32) |
      created.dwLowDateTime);
  return (ticks - kFileTimeTo1970) / 10000000LL;
}

bool IsRegularFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(FileName(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

int64_t FileModificationStamp(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(FileName(path).c_str(), GetFileExInfoStandard,
                            &data)) {
    return -1;
  }
  const int64_t ticks = static_cast<int64_t>(
      (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
      data.ftLastWriteTime.dwLowDateTime);
  return (ticks - kFileTimeTo1970) * 100;
}

PathKind KindOfPath(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(FileName(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::kDirectory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return PathKind::kOther;
  return PathKind::kRegularFile;
}

bool SyncFile(int fd) { return fd >= 0 && _commit(fd) == 0; }

// The C runtime's text mode writes these for every "\n".
const char* TextLineEnd() { return "\r\n"; }

std::string LastErrorText() {
  // The file operations go to the system (CreateFileW, MoveFileExW) or
  // through the C runtime to it; either way the system's code is set.
  const DWORD error = GetLastError();
  if (error == 0) return errno == 0 ? "" : std::strerror(errno);
  return SystemMessage(error);
}

}  // namespace platform
}  // namespace norv
