// Windows implementation of the tools' console seam.
//
// Interrupts are the console's control events: Ctrl-C and Ctrl-Break count
// as the interrupt, closing the console window (or logging off, or shutting
// down) as the termination request.  The system calls the handler on a
// thread of its own, so the program's other threads go on meanwhile.
#include "platform/console.h"

#include <windows.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/wide_windows.h"

namespace norv {
namespace platform {

namespace {

std::atomic<int> interrupts{0};
std::atomic<const char*> firstNotice{nullptr};
std::atomic<const char*> laterNotice{nullptr};

// The exit status of a console program ended by Ctrl-C (STATUS_CONTROL_C_EXIT).
constexpr UINT kInterruptedStatus = 0xC000013Au;

void WriteNotice(const char* text) {
  if (text == nullptr) return;
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text,
            static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

BOOL WINAPI OnControlEvent(DWORD event) {
  const int count = interrupts.fetch_add(1) + 1;
  if (count > 1) {
    WriteNotice(laterNotice.load());
    TerminateProcess(GetCurrentProcess(), kInterruptedStatus);
    return TRUE;
  }
  WriteNotice(firstNotice.load());
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT ||
      event == CTRL_SHUTDOWN_EVENT) {
    // The system ends the process when this handler returns (or a few
    // seconds after the event); waiting here lets the close finish first.
    Sleep(INFINITE);
  }
  return TRUE;
}

HANDLE ConsoleHandle(std::FILE* stream) {
  if (stream == nullptr) return INVALID_HANDLE_VALUE;
  const int fd = _fileno(stream);
  return fd < 0 ? INVALID_HANDLE_VALUE
                : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
  DWORD mode = 0;
  const HANDLE handle = ConsoleHandle(stream);
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

bool EnableTerminalControl(std::FILE* stream) {
  // Older consoles know no virtual-terminal processing and refuse the
  // mode; so does a handle that is no console.
  DWORD mode = 0;
  const HANDLE handle = ConsoleHandle(stream);
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
    return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool TerminalSize(std::FILE* stream, int* rows, int* columns) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  const HANDLE handle = ConsoleHandle(stream);
  if (handle == INVALID_HANDLE_VALUE ||
      !GetConsoleScreenBufferInfo(handle, &info)) {
    return false;
  }
  const int height = info.srWindow.Bottom - info.srWindow.Top + 1;
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  if (height <= 0 || width <= 0) return false;
  *rows = height;
  *columns = width;
  return true;
}

void WatchInterrupts() { SetConsoleCtrlHandler(OnControlEvent, TRUE); }

void SetInterruptNotices(const char* first, const char* later) {
  firstNotice.store(first);
  laterNotice.store(later);
}

int InterruptCount() { return interrupts.load(); }

std::string ExecutableDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, &buffer[0],
                                       static_cast<DWORD>(buffer.size()));
    if (n == 0) return "";
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  const std::string exe = Narrow(buffer.data(), static_cast<int>(buffer.size()));
  const std::string::size_type slash = exe.find_last_of("\\/");
  return slash == std::string::npos ? "" : exe.substr(0, slash);
}

bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MakeDirectory(const std::string& path, std::string* reason) {
  if (CreateDirectoryW(Wide(path).c_str(), nullptr)) return true;
  *reason = SystemMessage(GetLastError());
  return false;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  }
  std::vector<std::string> arguments;
  for (int k = 1; k < count; ++k) {
    arguments.push_back(Narrow(wide[k], static_cast<int>(wcslen(wide[k]))));
  }
  LocalFree(wide);
  return arguments;
}

std::FILE* OpenStream(const std::string& path, const char* mode) {
  return _wfopen(Wide(path).c_str(), Wide(mode).c_str());
}

}  // namespace platform
}  // namespace norv
