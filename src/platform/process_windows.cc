// Windows implementation of the process seam.
#include "platform/process.h"

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "platform/wide_windows.h"

namespace norv {
namespace platform {

namespace {

// One argument quoted as the C runtime's command-line parser reads it back.
std::wstring QuoteArgument(const std::wstring& argument) {
  // An empty argument must still be quoted, or it would vanish from the command line and shift
  // those after it.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  // Backslashes are held back until the next character is known, because the parser treats them as
  // escapes only before a quote. Elsewhere the run is copied as it stands; before a quote it is
  // doubled and one more added to escape the quote, so a\"b, with one backslash, gets 2 * 1 + 1 =
  // 3 of them.
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

// Threads of this process in a system snapshot.
int CountOwnThreads() {
  // A thread snapshot covers the whole system whatever process id is passed, hence the owner check
  // in the loop.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = GetCurrentProcessId();
  int count = 0;
  THREADENTRY32 entry;
  // Thread32First fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more;
       more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

}  // namespace

void* LoadSharedLibrary(const std::string& path, std::string* error) {
  // A bare name such as a.dll becomes .\a.dll, since LoadLibraryW would otherwise go through its
  // search path. The colon in the set leaves drive-relative names like C:a.dll alone.
  const std::string file =
      path.find_first_of("/\\:") == std::string::npos ? ".\\" + path : path;
  HMODULE library = LoadLibraryW(Wide(file).c_str());
  if (library == nullptr && error != nullptr) {
    *error = path + ": " + SystemMessage(GetLastError());
  }
  return reinterpret_cast<void*>(library);
}

void* FindSharedSymbol(void* library, const char* name) {
  if (library == nullptr) return nullptr;
  return reinterpret_cast<void*>(
      GetProcAddress(static_cast<HMODULE>(library), name));
}

void UnloadSharedLibrary(void* library) {
  if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

std::string SharedLibraryFileName(const std::string& name) {
  return name + ".dll";
}

// Windows' named pipes live in their own namespace (\\.\pipe\), never
// under a directory's path.
bool MakeNamedPipe(const std::string&) { return false; }

bool RunningWithAdministrativeRights() {
  // Windows honours file permissions for administrators too.
  return false;
}

int64_t ResidentBytes() {
  PROCESS_MEMORY_COUNTERS counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    return -1;
  }
  return static_cast<int64_t>(counters.WorkingSetSize);
}

double ProcessCpuSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel,
                       &user)) {
    return -1;
  }
  // Joins the two 32-bit halves into one count of 100-nanosecond units; the high half is widened
  // first, as a 32-bit shift would lose it. 25000000 units divided by 1e7 are 2.5 seconds.
  auto ticks = [](const FILETIME& t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}

int ThreadCount() { return CountOwnThreads(); }

int OpenFileCount() {
  // Counts handles of every kind, such as events and threads, not just files.
  DWORD count = 0;
  return GetProcessHandleCount(GetCurrentProcess(), &count)
             ? static_cast<int>(count)
             : -1;
}

namespace {

// A handle the started program inherits, writing the file `path` from its
// start; INVALID_HANDLE_VALUE when it cannot be made.
HANDLE InheritedOutputFile(const std::string& path) {
  // The TRUE marks the handle inheritable; without it CreateProcessW would not pass it on, even
  // when asked to inherit.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileW(Wide(path).c_str(), GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
               const std::string& output, const std::string& errors) {
  if (argv.empty()) return -1;
  std::wstring commandLine;
  for (const std::string& a : argv) {
    // The line is empty only before the first argument, because QuoteArgument returns at least a
    // pair of quotes.
    if (!commandLine.empty()) commandLine.push_back(L' ');
    commandLine += QuoteArgument(Wide(a));
  }
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, &inherit,
                          OPEN_EXISTING, 0, nullptr);
  HANDLE out = INVALID_HANDLE_VALUE;
  HANDLE err = INVALID_HANDLE_VALUE;
  if (!output.empty()) out = InheritedOutputFile(output);
  if (!errors.empty()) err = InheritedOutputFile(errors);
  // An invalid handle can also mean that no file was asked for, so each is tested together with
  // its path.
  if ((!output.empty() && out == INVALID_HANDLE_VALUE) ||
      (!errors.empty() && err == INVALID_HANDLE_VALUE)) {
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
    return -1;
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  // With this flag all three handles are taken from the structure, so streams that are not
  // redirected must be filled in with this process's own.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out != INVALID_HANDLE_VALUE
                           ? out
                           : GetStdHandle(STD_OUTPUT_HANDLE);
  // Sharing the handle of out gives both streams one file position, so their writes follow each
  // other instead of overwriting.
  startup.hStdError = err != INVALID_HANDLE_VALUE   ? err
                      : out != INVALID_HANDLE_VALUE ? out
                      : GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  const std::wstring directory = Wide(cwd);
  // CreateProcessW may modify the command line, so it gets the string's own writable buffer. With
  // no application name given, the program is taken from the first argument on that line.
  const BOOL started = CreateProcessW(
      nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0,
      nullptr, directory.empty() ? nullptr : directory.c_str(), &startup,
      &process);
  // The started program has its own inherited copies, so these are closed on success and failure
  // alike, before the wait.
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
  if (!started) return -1;
  // The process handle stays valid after the program ends, which lets its exit code be read before
  // the handle is closed.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  const BOOL known = GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Codes above 0x7FFFFFFF turn negative: an access violation, 0xC0000005, is returned as
  // -1073741819.
  return known ? static_cast<int>(code) : -1;
}

}  // namespace platform
}  // namespace norv
