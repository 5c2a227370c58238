// quorvane-rec turns real video into recordings and inspects them.  This
// folder owns the program: its commands (import, fleet, info, export, check, audit),
// their option parsing (rec_options.h), the FFmpeg input side (rec_media.h)
// and conversion (rec_transcode.h), and the helpers below that every command
// shares: error lines, the progress bar and the write-beside-then-rename
// output files.  quorvane-rec is the only program of the project that links
// FFmpeg's libraries; of its files only rec_media.cc, rec_transcode.cc,
// rec_code_read.cc (which decodes pictures to read their frame codes) and
// rec_audit.cc include FFmpeg's headers.
//
// Every command returns the process exit code: 0 success, 1 failure (input
// missing, unreadable or damaged; a write failed; check found a
// disagreement), 2 usage error.  One thread, but for fleet, which composes
// its cameras on threads of their own (rec_jobs.h).
#ifndef QUORVANE_TOOLS_REC_REC_TOOL_H_
#define QUORVANE_TOOLS_REC_REC_TOOL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "rec_options.h"
#include "recording/ps_file.h"

namespace norv {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int RunImport(int argc, char** argv);  // argv[0] is "import"
int RunInfo(int argc, char** argv);
int RunExport(int argc, char** argv);
int RunCheck(int argc, char** argv);
int RunFleet(int argc, char** argv);
int RunAudit(int argc, char** argv);

// Help texts of the commands.
const char* ImportHelp();
const char* FleetHelp();
const char* InfoHelp();
const char* ExportHelp();
const char* CheckHelp();
const char* AuditHelp();

// What VerifyRecording found in a recording that checks out.
struct CheckSummary {
  uint32_t records = 0;
  int streams = 0;
  uint32_t segments = 0;
  int64_t dataBytes = 0;
  int64_t indexBytes = 0;
};

// Verifies that the index file of the recording at `path` agrees with its
// data file: header area, index header and file size, every record's packet
// header against its entry (position, size, stream, type, flags, date, time,
// previous size, key distance), the per-stream links, the stream table, the
// index header's first and last times, and the segment table against the
// segments its records make.  True when all agree; else false with *error
// naming the first disagreement.
bool VerifyRecording(const std::string& path, CheckSummary* summary,
                     std::string* error);

// What a command's argument list must look like.
struct CommandRule {
  const char* name;                 // e.g. "import"
  std::vector<OptionRule> options;  // --help is always accepted
  const char* (*help)();
  size_t positional;                // number of arguments besides options
  const char* arguments;            // e.g. "INPUT and OUTPUT"
};

// Parses argv (argv[0] is the command's name) into *args and answers
// --help.  Returns -1 when the command should go on, else the exit code to
// return at once (after printing the help or a usage error).
int ParseCommand(int argc, char** argv, const CommandRule& rule,
                 ParsedArgs* args);

// Prints "quorvane-rec: TEXT" on standard error; returns kExitFailure.
int Fail(const std::string& text);
// Prints "quorvane-rec: TEXT" and the line "Try 'quorvane-rec COMMAND
// --help'."; returns kExitUsage.
int UsageError(const std::string& command, const std::string& text);
// Prints "quorvane-rec: warning: TEXT".
void Warn(const std::string& text);
// The failure of a recording-library call that returned `code`, in the
// system's words: errno's text when errno is set (so clear it before the
// call), else a description of the code, e.g. "the file ends early".
std::string ResultText(int code);

// True once an interrupt (Ctrl-C, a termination request) has come, counted
// by the console seam; long loops stop and clean up when it is.  A second
// interrupt ends the program at once.  Any thread.
bool Interrupted();
void InstallInterruptHandlers();

// "12.345 s" for 12,345 milliseconds.
std::string SecondsText(int64_t ms);
// The last component of a path.
std::string BaseName(const std::string& path);

// Reads the descriptor of record `index` of stream `stream` (or
// kPSSelectOverall) into *d and, unless `buffer` is null, its bytes into
// *buffer, which becomes kPSMaxRecordSize long.  Clears errno first, for
// ResultText.  The reader's result code.
int ReadRecordAt(CPSFile* file, uint16_t stream, uint32_t index,
                    std::vector<uint8_t>* buffer, PSRecordDescriptor* d);
// Where the payload of a record read so begins (after its header and extra
// groups), or 0 when the record is too short to hold them.
uint32_t PayloadStart(const std::vector<uint8_t>& buffer,
                      const PSRecordDescriptor& d);

// A text line of a recording's date word and time of day:
// "YYYY-MM-DD HH:MM:SS.mmm" (after the rollover of a full day).
std::string FormatMoment(uint16_t date, uint32_t timeOfDay);

// Writes an output beside its final name and renames it into place only when
// complete, so that a failed or interrupted run leaves nothing under the
// final name (and whatever was there before stays intact).
//
// For a recording the files are PATH.partial and PATH.partiali.  Commit
// syncs both, removes the old index PATHi, renames the data file, then the
// index file, and syncs the directory.  In every state in between the final
// name holds either the old data without an index or the new data without
// an index; a reader then rebuilds the index from the data file, so no
// stage pairs data with an index of another recording.
// False with *error set when `path` names something that is not a regular
// file (a directory, say), which the final rename could not replace.
bool OutputPathUsable(const std::string& path, std::string* error);

bool IsDirectory(const std::string& path);

// True when both paths name one existing file (the same device and inode,
// so also through links).
bool SameFile(const std::string& a, const std::string& b);
// The error text when writing any of `outputs` would overwrite the file
// `input` or its index file (input + "i", or beside the file a link
// names), or empty.
std::string OverwriteProblem(const std::string& input,
                             const std::vector<std::string>& outputs);

// The refusal when `bytes` would not fit in the space free on the disk
// that holds `outPath`, naming both figures and `what` is written (e.g.
// the path); empty when they fit or the free space cannot be found.
std::string FreeSpaceProblem(uint64_t bytes, const std::string& outPath,
                             const std::string& what);
// "1.8 TB", "51.2 GB", "340.0 MB", "12.0 kB": decimal units, one decimal.
std::string BytesText(uint64_t bytes);

// Why `path` cannot be read as a file ("No such file or directory", "is a
// directory", ...), or empty when it is a regular file that opens for
// reading.
std::string InputProblem(const std::string& path);

class CPartialOutput {
 public:
  CPartialOutput(const std::string& finalPath, bool withIndex);
  ~CPartialOutput();  // abandons unless committed
  CPartialOutput(const CPartialOutput&) = delete;
  CPartialOutput& operator=(const CPartialOutput&) = delete;

  const std::string& path() const { return partial_; }
  // False with *error set when a step failed (the partial files are then
  // removed).
  bool Commit(std::string* error);
  // Removes the partial files.
  void Abandon();

 private:
  std::string final_;
  std::string partial_;
  bool withIndex_;
  bool done_;
};

// Verifies the recording at output->path() and commits it; false with
// *error set (and the partial files removed) when either fails.
bool CommitRecording(CPartialOutput* output, std::string* error);

// A one-line progress bar on standard error, drawn only when standard error
// is a terminal and the work has taken more than half a second; redrawn at
// most ten times a second.  It shows `what`, the fraction done, the frames
// done and the frames per second since the bar was made.
class CProgressBar {
 public:
  CProgressBar(bool enabled, const std::string& what);
  // fraction 0..1, or negative when unknown (then only the count is shown).
  void Update(double fraction, uint64_t count);
  // Erases the bar.
  void Finish();

 private:
  bool enabled_;
  std::string what_;
  bool drawn_;
  int64_t startNs_;
  int64_t lastNs_;
};

}  // namespace norv

#endif  // QUORVANE_TOOLS_REC_REC_TOOL_H_
