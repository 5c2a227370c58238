// What the command-line tools need from the operating system besides the
// clocks and files of platform.h: the terminal, interrupts (Ctrl-C and
// termination requests), the program's own location and directories.  One
// implementation file per operating system (console_posix.cc,
// console_windows.cc); the plug-in never links it.
//
// Threading: every function may be called from any thread, except that
// WatchInterrupts is called once, early, before other threads exist.
#ifndef QUORVANE_PLATFORM_CONSOLE_H_
#define QUORVANE_PLATFORM_CONSOLE_H_

#include <cstdio>
#include <string>
#include <vector>

namespace norv {
namespace platform {

// ---- Terminal -------------------------------------------------------------

// True when stream writes to a terminal.
bool IsTerminal(std::FILE* stream);

// Makes the terminal that stream writes to obey ANSI control sequences
// (cursor movement, erasing) and returns true when it will; false when
// stream is no terminal or the terminal cannot be switched (then such
// sequences would appear as text).  On Windows this turns on the console's
// virtual-terminal processing, which stays on for the console's life.
bool EnableTerminalControl(std::FILE* stream);

// The size in character cells of the terminal that stream writes to.
// Returns false (and leaves *rows and *columns alone) when stream is no
// terminal or its size is unknown.
bool TerminalSize(std::FILE* stream, int* rows, int* columns);

// ---- Interrupts -----------------------------------------------------------

// Starts counting interrupts: Ctrl-C and termination requests (SIGINT and
// SIGTERM on Linux; Ctrl-C, Ctrl-Break and closing the console on Windows).  The first one is only counted, and the first notice (if
// set) is written to standard error.  Any later one writes the last notice
// (if set) and ends the process at once, the way that interrupt ends a
// program that does not handle it.
void WatchInterrupts();

// Sets the texts written on the first and on a later interrupt; either may
// be null for none.  The texts must stay valid until the process ends.
void SetInterruptNotices(const char* first, const char* later);

// Interrupts counted since WatchInterrupts.
int InterruptCount();

// ---- Command line -----------------------------------------------------------

// The program's arguments after its name, in UTF-8.  On Windows they are
// read from the command line the system keeps in UTF-16: `argv` holds them
// in the ANSI code page, which turns what it cannot spell into '?'.
// Elsewhere `argv` as it is.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Opens the file at `path` (UTF-8) like std::fopen; on Windows through the
// wide-character API, so that any name opens.
std::FILE* OpenStream(const std::string& path, const char* mode);

// ---- Program and directories ------------------------------------------------

// The directory that holds the running program's executable, without a
// trailing separator; "" when it cannot be found.
std::string ExecutableDirectory();

// True when path names an existing directory.
bool IsDirectory(const std::string& path);

// Creates the directory path (its parent must exist).  Returns false with
// the system's description of the failure in *reason.
bool MakeDirectory(const std::string& path, std::string* reason);

// ---- Files by name (console_files.cc, the same on every system) ------------

// KindOfPath of platform.h (which defines PathKind), which also says why a
// path is kMissing: the system's description in *reason (left alone for
// the other kinds).
enum class PathKind;
PathKind KindOfPath(const std::string& path, std::string* reason);

// True when both paths name one existing file, also through links.
bool SameFile(const std::string& a, const std::string& b);

// The absolute path of an existing file with every link resolved, or ""
// when it cannot be resolved.
std::string CanonicalPath(const std::string& path);

}  // namespace platform
}  // namespace norv

#endif  // QUORVANE_PLATFORM_CONSOLE_H_
