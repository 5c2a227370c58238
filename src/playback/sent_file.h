// The file of what every camera sent: the lines of the players' records
// (see sent_tracker.h for what they say), gathered from every playback
// thread and written by one writer of the module's.
//
// Ownership: the module owns one CSentFile for its whole life; players keep
// a pointer to it (never null while they play) and never own it.
//
// Threading: Append may be called from any thread at any time between
// Start and Stop; it takes a short lock and does no I/O, so it never holds
// up delivery.  Start and Stop belong to the module's thread that opens
// and closes it.
#ifndef QUORVANE_PLAYBACK_SENT_FILE_H_
#define QUORVANE_PLAYBACK_SENT_FILE_H_

#include <string>

#include <boost/thread/mutex.hpp>

namespace norv {

class CSentFile {
 public:
  CSentFile() = default;
  CSentFile(const CSentFile&) = delete;
  CSentFile& operator=(const CSentFile&) = delete;
  ~CSentFile() { Stop(); }

  // Begins the record in `folder` (relative to the working directory).
  void Start(const std::string& folder);
  // Writes what has gathered and ends the record.  Idempotent.
  void Stop();

  // Adds whole lines, each ending in "\n", to what the writer writes next.
  void Append(const std::string& lines);

  // For tests: everything appended since the last call.
  std::string ForTestTakeLines();

 public:
  // The fields.  Code outside uses the operations.  `pending` is guarded by
  // `lock`.
  boost::mutex lock;
  std::string pending;
};

}  // namespace norv

#endif  // QUORVANE_PLAYBACK_SENT_FILE_H_
