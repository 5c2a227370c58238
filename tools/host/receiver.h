// The host side of the plug-in's callback: checks each request block,
// copies documents and log lines out of it (their data is valid only during
// the call), prints them readably, keeps the catalog of channels and the
// record of opened recordings up to date, and counts and optionally dumps
// video and audio frames.
//
// Threading: Handle is called by the plug-in from many threads at once
// (the Open thread, its run loop and every playback thread).  Frames take
// only the counters' locks and allocate nothing after a channel's first
// frame; nothing is printed per frame.
#ifndef QUORVANE_TOOLS_HOST_RECEIVER_H_
#define QUORVANE_TOOLS_HOST_RECEIVER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "catalog.h"
#include "console.h"
#include "opens.h"
#include "stats.h"

namespace norv {

struct ReceiverOptions {
  bool quiet = false;
  bool raw = false;
  std::string dumpDir;  // empty: no dumping
  // The start of the run: arrival times count from here.
  std::chrono::steady_clock::time_point start =
      std::chrono::steady_clock::now();
};

class Receiver {
 public:
  Receiver(const ReceiverOptions& options, Console* console)
      : options_(options), console_(console) {}

  // Handles one request block; returns 0, or -1 for a block it rejects.
  int Handle(const void* request);

  // Requests received after this call count as errors (the plug-in must
  // not call back once Close has returned).
  void MarkClosed() { closed_ = true; }

  // Microseconds from the start of the run to now, on the steady clock.
  int64_t SinceStartUs() const;

  FrameStatistics& stats() { return stats_; }
  ChannelCatalog& catalog() { return catalog_; }
  RecordingOpens& opens() { return opens_; }
  uint64_t errors() const { return errors_; }

 private:
  void Error(const std::string& text);
  // The checks and handling of a video or audio frame, and of a log line;
  // each returns what Handle returns.
  int HandleFrame(const void* request, uint32_t type, uint32_t format,
                  uint32_t source, const void* data, uint32_t length);
  int HandleLogLine(uint32_t format, const void* data, uint32_t length);
  void Document(uint32_t type, const std::string& text);
  void Frame(uint32_t type, uint32_t source, uint32_t format,
             const void* data, uint32_t length, uint32_t seconds,
             int milliseconds);
  std::string DumpPath(uint32_t source, uint32_t type, uint32_t format);

  const ReceiverOptions options_;
  Console* const console_;
  FrameStatistics stats_;
  ChannelCatalog catalog_;
  RecordingOpens opens_;
  std::atomic<uint64_t> errors_{0};
  std::atomic<bool> closed_{false};
};

}  // namespace norv

#endif  // QUORVANE_TOOLS_HOST_RECEIVER_H_
