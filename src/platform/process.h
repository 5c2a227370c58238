// The process seam for the tools, tests and benchmarks (never linked into
// the plug-in): loading a shared library, facts about the running process,
// and running another program.  One implementation file per operating
// system (process_posix.cc, process_windows.cc) is chosen by the build.
//
// Threading: every function is safe to call from any thread.
#ifndef QUORVANE_PLATFORM_PROCESS_H_
#define QUORVANE_PLATFORM_PROCESS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace norv {
namespace platform {

// ---- Shared libraries -----------------------------------------------------

// Loads the shared library (.so, .dll) at `path`, resolving every symbol
// at once; a path without a directory names a file in the current
// directory, never one searched for elsewhere.  Returns an opaque handle,
// or null with the system's reason in `*error`.
void* LoadSharedLibrary(const std::string& path, std::string* error);
// The address of the exported function `name`, or null.
void* FindSharedSymbol(void* library, const char* name);
void UnloadSharedLibrary(void* library);
// The file name a plug-in library is given here: libNAME.so, NAME.dll.
std::string SharedLibraryFileName(const std::string& name);

// ---- This process ---------------------------------------------------------

// True when the process runs with the system's administrative rights (root),
// which let it write where file permissions say it may not.
bool RunningWithAdministrativeRights();
// Resident memory in bytes, CPU time (user + system) in seconds, and the
// number of threads and of open files (descriptors or handles); -1 where
// the system does not tell.
int64_t ResidentBytes();
double ProcessCpuSeconds();
int ThreadCount();
int OpenFileCount();

// ---- Special files ---------------------------------------------------------

// Creates a named pipe (FIFO) at `path`, for tests of code that must not
// wait on one.  False where the system has none in its file system
// (Windows) or when it cannot be made.
bool MakeNamedPipe(const std::string& path);

// ---- Other programs -------------------------------------------------------

// Runs `argv` (argv[0] a path, or a name looked up on PATH) in the working
// directory `cwd` (empty: this process's), with its standard input empty
// and its standard output and error both written to the file `output`
// (empty: inherited), or its standard error to the file `errors` when that
// is given, and waits for it.  Returns its exit status, 128 + the signal
// number if a signal ended it, or -1 if it could not be started.
int RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
               const std::string& output, const std::string& errors = "");

}  // namespace platform
}  // namespace norv

#endif  // QUORVANE_PLATFORM_PROCESS_H_
