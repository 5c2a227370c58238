/*
 * Gives the recording commands their shared plumbing: argument parsing, messages on stderr, path
 * and text conversion, single-record reads, and checks on inputs and outputs. Several checks
 * answer with a text that is empty when nothing stands in the way, so the caller decides what to
 * do about it. Finished output goes through CPartialOutput: it is written under a ".partial" name,
 * checked by CommitRecording, then flushed and renamed by Commit, and removed on failure or by the
 * destructor. ReadRecordAt and ResultText are linked through errno, so nothing that may change
 * errno should run between a failed read and its ResultText call.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/console.h"
#include "platform/platform.h"
#include "rec_tool.h"
#include "recording/ps_file.h"
#include "recording/ps_format.h"

namespace norv {

namespace {

// False both when the file cannot be opened and when the flush fails; Commit reports the two
// alike.
bool SyncPath(const std::string& path) {
  // Windows flushes only a file opened for writing.
  int fd = platform::OpenFile(path, platform::kOpenUpdate);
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

// Returns -1 when the command should go on with *args filled; otherwise the result is the exit
// code to end with.
int ParseCommand(int argc, char** argv, const CommandRule& rule,
                 ParsedArgs* args) {
  std::vector<OptionRule> options = rule.options;
  // Added to a copy of the rule's options, so no command has to list --help itself.
  options.push_back({"help", false});
  std::string error;
  if (!ParseArgs(argc, argv, 1, options, args, &error)) {
    return UsageError(rule.name, error);
  }
  // Comes before the count of positional arguments, so that --help alone works for a command that
  // needs files.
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
  std::fprintf(stderr, "quorvane-rec: %s\nTry 'quorvane-rec %s%s--help'.\n",
               text.c_str(), command.c_str(), command.empty() ? "" : " ");
  return kExitUsage;
}

void Warn(const std::string& text) {
  std::fprintf(stderr, "quorvane-rec: warning: %s\n", text.c_str());
}

// For codes other than kPSOk and kPSErrInvalid the system's text wins, and the words below serve
// only when errno is 0. A short write with ENOSPC gives the system's disk-full message; with errno
// 0 it gives "short write (disk full?)". Callers therefore clear errno before the operation.
std::string ResultText(int code) {
  const int error = errno;
  const char* words = "failed";
  switch (code) {
    case kPSOk: return "no error";
    case kPSErrInvalid: return "invalid or damaged data";
    case kPSErrOpen: words = "cannot open the file"; break;
    case kPSErrSeek: words = "cannot position the file"; break;
    case kPSErrShortRead: words = "the file ends early"; break;
    case kPSErrShortWrite: words = "short write (disk full?)"; break;
    default: break;
  }
  return error != 0 ? std::strerror(error) : words;
}

bool Interrupted() { return platform::InterruptCount() > 0; }

void InstallInterruptHandlers() {
  // The first interrupt lets the command stop and clean up; the commands
  // say so themselves.  A second one ends the program at once.
  platform::SetInterruptNotices(
      nullptr, "quorvane-rec: interrupted again; stopping at once\n");
  platform::WatchInterrupts();
}

// 12345 gives "12.345 s" and 50 gives "0.050 s". Meant for times from zero up, since the remainder
// of a negative one has its own sign.
std::string SecondsText(int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof(text), "%lld.%03lld s",
                static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000));
  return text;
}

// Empty for a path that ends in a separator, such as "a/b/".
std::string BaseName(const std::string& path) {
  return FsText(FsPath(path).filename());
}

// Names the encoding outright: on Windows a path built from a plain string would be read in the
// native narrow encoding, not as UTF-8.
std::filesystem::path FsPath(const std::string& utf8) {
  return std::filesystem::u8path(utf8);
}

std::string FsText(const std::filesystem::path& path) {
  return path.u8string();
}

// An absolute name replaces dir instead of being added to it.
std::string JoinPath(const std::string& dir, const std::string& name) {
  return FsText(FsPath(dir) / FsPath(name));
}

// With a buffer, d->buffer points into the vector's storage, so the vector must not be resized or
// destroyed while *d is in use. With a null buffer there is no room for the record's bytes, and
// callers use just the descriptor's fields.
int ReadRecordAt(CPSFile* file, uint16_t stream, uint32_t index,
                    std::vector<uint8_t>* buffer, PSRecordDescriptor* d) {
  std::memset(d, 0, sizeof(*d));
  d->stream = stream;
  d->index = index;
  if (buffer != nullptr) {
    buffer->resize(kPSMaxRecordSize);
    d->buffer = buffer->data();
    d->size = static_cast<uint32_t>(buffer->size());
  }
  // Otherwise ResultText could blame an error left over from an earlier call.
  errno = 0;
  return file->ReadRecord(*d);
}

// Returns 0 for a record too short to hold a header, which ReadClipRecord reports as damage. The
// test uses d.size because the buffer keeps its full length, and bytes past d.size are not part of
// this record.
uint32_t PayloadStart(const std::vector<uint8_t>& buffer,
                      const PSRecordDescriptor& d) {
  // A record holds at least a whole packet header.
  if (d.size < kPSPacketHeaderSize) return 0;
  return PacketPayloadOffset(buffer.data(), d.size);
}

std::string FormatMoment(uint16_t date, uint32_t timeOfDay) {
  PSMoment m = MomentOf(date, timeOfDay);
  char text[48];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%03d",
                m.year, m.month, m.day, m.hour, m.minute, m.second,
                m.millisecond);
  return text;
}

bool SameFile(const std::string& a, const std::string& b) {
  return platform::SameFile(a, b);
}

// Returns "" when no output clashes. If input /a/x is a link to /b/y, outputs are compared with
// /a/x, /a/xi and /b/yi.
std::string OverwriteProblem(const std::string& input,
                             const std::vector<std::string>& outputs) {
  // The input and its index file, also the one beside the file a link
  // names.
  std::vector<std::string> inputs = {input, input + "i"};
  const std::string real = platform::CanonicalPath(input);
  if (!real.empty()) inputs.push_back(real + "i");
  for (const std::string& out : outputs) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (!SameFile(out, inputs[i])) continue;
      std::string what = i == 0 ? inputs[0] : inputs[i] + ", the index of " +
                                                  inputs[0];
      return "writing " + out + " would overwrite " + what +
             "; choose another output";
    }
  }
  return "";
}

bool IsDirectory(const std::string& path) {
  return platform::IsDirectory(path);
}

// A missing path passes, as writing will create it; whether its directory accepts new files is not
// tested here.
bool OutputPathUsable(const std::string& path, std::string* error) {
  const platform::PathKind kind = platform::KindOfPath(path);
  if (kind == platform::PathKind::kMissing ||
      kind == platform::PathKind::kRegularFile)
    return true;
  *error = "cannot write " + path + ": " +
           (kind == platform::PathKind::kDirectory ? "is a directory"
                                                   : "not a regular file");
  return false;
}

std::string InputProblem(const std::string& path) {
  std::string reason;
  const platform::PathKind kind = platform::KindOfPath(path, &reason);
  if (kind == platform::PathKind::kMissing) return reason;
  if (kind == platform::PathKind::kDirectory) return "is a directory";
  if (kind != platform::PathKind::kRegularFile) return "not a regular file";
  // The kind does not show whether reading is permitted, so the file is opened once to find out.
  // This comes after the kind check because opening a named pipe can block until a writer appears.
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

// Removal results are ignored, since the files may not exist yet. Setting done_ keeps the
// destructor from removing them again.
void CPartialOutput::Abandon() {
  platform::RemoveFile(partial_);
  if (withIndex_) platform::RemoveFile(partial_ + "i");
  done_ = true;
}

// The order matters: flush the new files, remove the old index, rename the data, then the index.
// If the program stops midway, the final name may lack an index, but new data never stands beside
// the old index.
bool CPartialOutput::Commit(std::string* error) {
  // Flushed before the renames, or a power loss could leave the final name on a file whose
  // contents never reached the disk.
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
    // Makes the renames themselves last through a power loss.
    platform::SyncParentDirectory(final_);
    done_ = true;
  } else {
    Abandon();
  }
  return ok;
}

// Verifies while the data still has its partial name, so a recording that fails the check leaves
// an earlier one under the final name untouched.
bool CommitRecording(CPartialOutput* output, std::string* error) {
  if (!VerifyRecording(output->path(), nullptr, error)) {
    *error = "the written recording does not check out: " + *error;
    output->Abandon();
    return false;
  }
  return output->Commit(error);
}

// ---- CProgressBar --------------------------------------------------------------

CProgressBar::CProgressBar(bool enabled, const std::string& what)
    : enabled_(enabled && platform::IsTerminal(stderr)),
      what_(what),
      drawn_(false),
      startNs_(platform::MonotonicNanoseconds()),
      lastNs_(0) {}

// A negative fraction means the total is unknown: the bar and percentage are left out, and count
// and rate remain.
void CProgressBar::Update(double fraction, uint64_t count) {
  if (!enabled_) return;
  int64_t now = platform::MonotonicNanoseconds();
  // Nothing is drawn in the first half second, which keeps short jobs silent and the divisor below
  // above zero; after that, at most ten times a second.
  if (now - startNs_ < 500000000 || now - lastNs_ < 100000000) return;
  lastNs_ = now;
  const double rate = static_cast<double>(count) * 1e9 /
                      static_cast<double>(now - startNs_);
  const int width = 30;
  std::string bar;
  if (fraction >= 0) {
    // Without this limit, width - filled could go negative and turn into a huge string length.
    if (fraction > 1) fraction = 1;
    // Rounds to the nearest cell: 0.25 of 30 is 7.5, which draws 8 '#' and 22 '.'.
    int filled = static_cast<int>(fraction * width + 0.5);
    bar = "[" + std::string(static_cast<size_t>(filled), '#') +
          std::string(static_cast<size_t>(width - filled), '.') + "] " +
          std::to_string(static_cast<int>(fraction * 100 + 0.5)) + "%  ";
  }
  std::fprintf(stderr, "\r%s %s%llu frames, %.0f frames/s  ", what_.c_str(),
               bar.c_str(), static_cast<unsigned long long>(count), rate);
  std::fflush(stderr);
  drawn_ = true;
}

void CProgressBar::Finish() {
  if (!drawn_) return;
  // Blanks 79 columns, so an 80-column terminal does not wrap, and leaves the cursor at the line's
  // start.
  std::fprintf(stderr, "\r%*s\r", 79, "");
  std::fflush(stderr);
  drawn_ = false;
}

std::string BytesText(uint64_t bytes) {
  const char* units[] = {"bytes", "kB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  // Steps are of 1000, not 1024: 1234567 becomes "1.2 MB". The second condition stops at the last
  // unit.
  while (value >= 1000 && unit + 1 < sizeof(units) / sizeof(units[0])) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof(text), "%llu bytes",
                  static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(text, sizeof(text), "%.1f %s", value, units[unit]);
  }
  return text;
}

// Returns "" also when the free space cannot be found out, so a failed query does not hold up the
// write.
std::string FreeSpaceProblem(uint64_t bytes, const std::string& outPath,
                             const std::string& what) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Made absolute first, because a bare file name has an empty parent path, which cannot be
  // queried.
  fs::path dir = fs::absolute(FsPath(outPath), ec).parent_path();
  if (ec) return "";
  const fs::space_info space = fs::space(dir, ec);
  if (ec || bytes <= space.available) return "";
  return what + " would take about " + BytesText(bytes) + ", but only " +
         BytesText(space.available) + " are free on " + FsText(dir) +
         "; give --force to write it all the same";
}

}  // namespace norv
