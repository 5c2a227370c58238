#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "rec_tool.h"
#include "recording/ps_file.h"
#include "recording/ps_format.h"

namespace norv {

namespace {

volatile sig_atomic_t gInterrupted = 0;

void OnInterrupt(int) { gInterrupted = 1; }

bool SyncPath(const std::string& path) {
  int fd = platform::OpenFile(path, platform::kOpenRead);
  if (fd < 0) return false;
  bool ok = platform::SyncFile(fd);
  platform::CloseFile(fd);
  return ok;
}

bool Rename(const std::string& from, const std::string& to,
            std::string* error) {
  if (platform::RenameFile(from, to) == platform::FileStatus::kOk) return true;
  *error = "cannot rename " + from + " to " + to;
  return false;
}

}  // namespace

int ParseCommand(int argc, char** argv, const CommandRule& rule,
                 ParsedArgs* args) {
  std::vector<OptionRule> options = rule.options;
  options.push_back({"help", false});
  std::string error;
  if (!ParseArgs(argc, argv, 1, options, args, &error)) {
    return UsageError(rule.name, error);
  }
  if (args->Has("help")) {
    std::fputs(rule.help(), stdout);
    return kExitOk;
  }
  if (args->positional.size() != rule.positional) {
    return UsageError(rule.name, std::string(rule.name) + " needs " +
                                     rule.arguments);
  }
  return -1;
}

int Fail(const std::string& text) {
  std::fprintf(stderr, "quorvane-rec: %s\n", text.c_str());
  return kExitFailure;
}

int UsageError(const std::string& command, const std::string& text) {
  std::fprintf(stderr, "quorvane-rec: %s (see quorvane-rec %s%s--help)\n",
               text.c_str(), command.c_str(), command.empty() ? "" : " ");
  return kExitUsage;
}

void Warn(const std::string& text) {
  std::fprintf(stderr, "quorvane-rec: warning: %s\n", text.c_str());
}

std::string ResultText(int code) {
  const char* words = "error";
  switch (code) {
    case kPSOk: words = "no error"; break;
    case kPSErrInvalid: words = "invalid or malformed data"; break;
    case kPSErrOpen: words = "cannot open or create a file"; break;
    case kPSErrSeek: words = "cannot position a file"; break;
    case kPSErrShortRead: words = "file ends early"; break;
    case kPSErrShortWrite: words = "short write (disk full?)"; break;
    default: break;
  }
  return std::string(words) + " (" + std::to_string(code) + ")";
}

bool Interrupted() { return gInterrupted != 0; }

void InstallInterruptHandlers() {
  struct sigaction sa = {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

std::string FormatMoment(uint16_t date, uint32_t timeOfDay) {
  PSMoment m = MomentOf(date, timeOfDay);
  char text[48];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%03d",
                m.year, m.month, m.day, m.hour, m.minute, m.second,
                m.millisecond);
  return text;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool OutputPathUsable(const std::string& path, std::string* error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
  *error = "cannot write " + path + ": " +
           (S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file");
  return false;
}

std::string InputProblem(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (IsDirectory(path)) return "is a directory";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  int fd = platform::OpenFile(path, platform::kOpenRead);
  if (fd < 0) return "cannot open for reading";
  platform::CloseFile(fd);
  return "";
}

// ---- CPartialOutput -----------------------------------------------------------

CPartialOutput::CPartialOutput(const std::string& finalPath, bool withIndex)
    : final_(finalPath),
      partial_(finalPath + ".partial"),
      withIndex_(withIndex),
      done_(false) {}

CPartialOutput::~CPartialOutput() {
  if (!done_) Abandon();
}

void CPartialOutput::Abandon() {
  platform::RemoveFile(partial_);
  if (withIndex_) platform::RemoveFile(partial_ + "i");
  done_ = true;
}

bool CPartialOutput::Commit(std::string* error) {
  bool ok = SyncPath(partial_) && (!withIndex_ || SyncPath(partial_ + "i"));
  if (!ok) {
    *error = "cannot flush " + partial_ + " to disk";
  } else if (withIndex_ && platform::RemoveFile(final_ + "i") ==
                               platform::FileStatus::kFailed) {
    *error = "cannot replace " + final_ + "i";
    ok = false;
  } else {
    ok = Rename(partial_, final_, error) &&
         (!withIndex_ || Rename(partial_ + "i", final_ + "i", error));
  }
  if (ok) {
    platform::SyncParentDirectory(final_);
    done_ = true;
  } else {
    Abandon();
  }
  return ok;
}

// ---- CProgressBar --------------------------------------------------------------

CProgressBar::CProgressBar(bool enabled)
    : enabled_(enabled && isatty(STDERR_FILENO) == 1),
      drawn_(false),
      startNs_(platform::MonotonicNanoseconds()),
      lastNs_(0) {}

void CProgressBar::Update(double fraction, uint64_t count) {
  if (!enabled_) return;
  int64_t now = platform::MonotonicNanoseconds();
  if (now - startNs_ < 500000000 || now - lastNs_ < 100000000) return;
  lastNs_ = now;
  const int width = 40;
  if (fraction >= 0) {
    int filled = static_cast<int>(fraction * width + 0.5);
    char bar[width + 1];
    for (int i = 0; i < width; ++i) bar[i] = i < filled ? '#' : '.';
    bar[width] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%  %llu frames", bar,
                 static_cast<int>(fraction * 100 + 0.5),
                 static_cast<unsigned long long>(count));
  } else {
    std::fprintf(stderr, "\r%llu frames",
                 static_cast<unsigned long long>(count));
  }
  std::fflush(stderr);
  drawn_ = true;
}

void CProgressBar::Finish() {
  if (!drawn_) return;
  std::fprintf(stderr, "\r%*s\r", 70, "");
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace norv
