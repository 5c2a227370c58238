// POSIX implementation of the process seam (Linux).
#include "platform/process.h"

#include <dirent.h>
#include <errno.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace norv {
namespace platform {

namespace {

// Entries of a /proc directory other than . and .., or -1.
int CountDirectoryEntries(const char* path) {
  DIR* dir = opendir(path);
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    // Entries in the /proc directories read here are named by number, so a leading dot marks just
    // the two entries to skip.
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

}  // namespace

void* LoadSharedLibrary(const std::string& path, std::string* error) {
  // A bare name would make dlopen search the library path instead.
  const std::string file =
      path.find('/') == std::string::npos ? "./" + path : path;
  // Clears any message left by an earlier dl call, so that the one read after a failure belongs to
  // this dlopen.
  dlerror();
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr && error != nullptr) {
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "cannot load " + file;
  }
  return library;
}

void* FindSharedSymbol(void* library, const char* name) {
  return library != nullptr ? dlsym(library, name) : nullptr;
}

void UnloadSharedLibrary(void* library) {
  if (library != nullptr) dlclose(library);
}

std::string SharedLibraryFileName(const std::string& name) {
  return "lib" + name + ".so";
}

bool MakeNamedPipe(const std::string& path) {
  return mkfifo(path.c_str(), 0600) == 0;
}

bool RunningWithAdministrativeRights() { return geteuid() == 0; }

int64_t ResidentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  long size = 0, resident = 0;
  const int n = std::fscanf(f, "%ld %ld", &size, &resident);
  std::fclose(f);
  // The kernel reports statm in pages, so 2500 resident pages of 4096 bytes give 10240000.
  return n == 2 ? static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE) : -1;
}

double ProcessCpuSeconds() {
  struct rusage u;
  if (getrusage(RUSAGE_SELF, &u) != 0) return -1;
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int ThreadCount() { return CountDirectoryEntries("/proc/self/task"); }

int OpenFileCount() {
  // The count includes the descriptor that reads the directory.
  const int n = CountDirectoryEntries("/proc/self/fd");
  // A failure's -1 passes through unchanged; 5 entries become 4.
  return n > 0 ? n - 1 : n;
}

int RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
               const std::string& output, const std::string& errors) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  // The pointers borrow argv's strings, which outlive the call. The array is finished before fork,
  // so the child need not allocate memory while another thread's heap lock may be frozen in its
  // copy.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    // Both output paths are opened before chdir, so relative ones are resolved against the
    // caller's directory, not cwd.
    if (!output.empty()) {
      const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0) _exit(126);
      dup2(out, 1);
      dup2(out, 2);
    }
    if (!errors.empty()) {
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err < 0) _exit(126);
      dup2(err, 2);
      // If descriptor 2 was closed on entry, open may return 2 itself; closing it then would drop
      // the stream just set up.
      if (err != 2) close(err);
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit skips the exit handlers and the flushing of stdio
    // buffers copied from the parent, whose contents would otherwise be written twice.
    _exit(127);
  }
  int status = 0;
  // A signal handler may interrupt the wait; trying again keeps the child from being left
  // unreaped.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // SIGKILL, number 9, is returned as 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace platform
}  // namespace norv
