// The file of what every camera sent: the lines of the players' records
// (see sent_tracker.h for what they say), gathered from every playback
// thread and written by one writer of the module's.
//
// Where: a folder (the module's is "quorvane-sent", beside quorvane.xml),
// made when the record starts.  One file per session, named
// "sent-YYYYMMDD-HHMMSS-N.jsonl" (sent_folder.h): the session's start in
// UTC and the first N not yet taken.  A file that would grow past
// `fileLimit` (64 MiB) is closed and the next N begun; the folder keeps at
// most `filesKept` (64) record files, the oldest "sent-*.jsonl" going
// first, and nothing else in it is touched.
//
// Lines: UTF-8 JSON, one object a line, each ending in "\n" on every
// system.  Every file begins with
//   {"kind":"session","version":1,"at":"2027-01-03T17:02:11.040Z","plugin":"9.7.0.0"}
// ("at" the session's start); the players' lines follow as appended.  When
// the disk fell so far behind that more than `gatheredLimit` bytes waited,
// the lines appended from then on until the next write are dropped and
// {"kind":"gap","bytes":N} stands where they would be.
//
// Durability: Append only adds to memory.  About every `writePeriodMs` the
// writer thread takes what has gathered and writes it with one write, then
// syncs the file; a new file's folder is synced after it was made.  After
// a power cut a file holds whole lines up to at most the last period,
// perhaps followed by one torn line.  A write or sync that fails is logged
// once to the host ("quorvane-sent: FILE cannot be written (REASON); the
// record of what was sent stops here.") and the record ends for the
// session; playback goes on, and Append drops its lines.
//
// Ownership: the module owns one CSentFile for its whole life; players keep
// a pointer to it (never null while they play) and never own it.  The
// CSentFile owns its writer thread and its open file.
//
// Threading: Append may be called from any thread at any time; it takes a
// short lock and does no I/O, so it never holds up delivery.  Start, Stop,
// Open and WriteGathered belong to one thread (the module's that opens and
// closes it, or a test's); WriteGathered only while no writer thread runs.
// The limits are set before Start or Open.
#ifndef QUORVANE_PLAYBACK_SENT_FILE_H_
#define QUORVANE_PLAYBACK_SENT_FILE_H_

#include <atomic>
#include <cstdint>
#include <string>

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "platform/platform.h"

namespace norv {

constexpr int64_t kSentFileLimit = 64 << 20;
constexpr int kSentFilesKept = 64;
constexpr size_t kSentGatheredLimit = 16 << 20;
constexpr uint32_t kSentWritePeriodMs = 200;

class CSentFile {
 public:
  CSentFile() = default;
  CSentFile(const CSentFile&) = delete;
  CSentFile& operator=(const CSentFile&) = delete;
  ~CSentFile() { Stop(); }

  // Begins the record in `folder` (relative to the working directory):
  // Open, then the writer thread.  Does nothing while a record is open.
  void Start(const std::string& folder);
  // Ends the writer thread at once, writes what has gathered and ends the
  // record.  Idempotent; nothing happens without a Start or Open.
  void Stop();

  // Adds whole lines, each ending in "\n", to what the writer writes next.
  // Before any Start or Open they stay in memory for ForTestTakeLines;
  // after the record ended they are dropped.
  void Append(const std::string& lines);

  // For tests: everything appended since the last call (and not written).
  std::string ForTestTakeLines();

  // The writer's steps, for tests that drive it by hand.  Open begins the
  // record without a thread: makes the folder, creates the first file with
  // its session line; true when it is open (else the failure was logged).
  bool Open(const std::string& folder);
  // Writes what has gathered, rotating to new files as needed.
  void WriteGathered();

  enum State {
    kGathering,  // not started: lines stay in memory
    kRecording,  // open: lines wait for the writer
    kEnded,      // stopped or failed: lines are dropped
  };

 public:
  // The fields.  Code outside uses the operations.
  int64_t fileLimit = kSentFileLimit;
  int filesKept = kSentFilesKept;
  size_t gatheredLimit = kSentGatheredLimit;
  uint32_t writePeriodMs = kSentWritePeriodMs;

  // Guarded by `lock`: what Append and the writer share.
  boost::mutex lock;
  State state = kGathering;
  std::string pending;
  uint64_t droppedBytes = 0;  // dropped since the last take

  // The writer's own: its thread's while it runs, else the owner's.
  std::string folder;
  std::string sessionLine;   // the first line of every file
  std::string namePrefix;    // "sent-YYYYMMDD-HHMMSS-"
  int number = 0;            // N of the open file
  std::string path;          // the open file, folder and name
  int fd = -1;
  int64_t length = 0;        // bytes in the open file
  std::string writing;       // the batch being written

  std::atomic<bool> stopping{false};
  platform::CWakeableSleep wake;
  boost::thread writer;

 private:
  void Run();
  bool OpenNextFile();
  bool WriteBatch();
  bool WriteAll(const char* data, size_t size);
  void Fail(const std::string& what, const std::string& reason);
};

}  // namespace norv

#endif  // QUORVANE_PLAYBACK_SENT_FILE_H_
