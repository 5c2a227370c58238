// Whether each configured device's recording opened, from what the plug-in
// says: "Opened PATH." for a recording it opened, and for one it could not
// open "Failed to open PATH (error N).", "Failed to read headers in PATH
// (error N)." or "PATH is not a quorvane recording (CAUSE); make one with
// quorvane-rec import." (a failure repeated often ends "; tried N times in
// the S s since the last such line." instead of its full stop).  A device
// whose channels received frames opened too, whatever was logged.
//
// Threading: RecordingOpens may be called from any thread (one internal
// lock, held for one call); the functions are pure.
#ifndef QUORVANE_TOOLS_HOST_OPENS_H_
#define QUORVANE_TOOLS_HOST_OPENS_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "documents.h"
#include "figures.h"

namespace norv {

// The recording path of a failed-open line, and the failure itself: the
// line with a repetition count cut off, ending in a full stop.  False for
// any other line.
bool ReadFailedOpen(const std::string& line, std::string* path,
                    std::string* failure);

// The recording path of an "Opened PATH." line; false for any other line.
bool ReadOpened(const std::string& line, std::string* path);

class RecordingOpens {
 public:
  // Takes in one log line as the host shows it (error numbers explained).
  void Note(const std::string& line);

  // Whether the plug-in reported path opened.  If not, *failure is the
  // latest failure it reported for path, or "" when it reported none.
  bool Opened(const std::string& path, std::string* failure);

 private:
  std::mutex lock_;
  std::set<std::string> opened_;
  std::map<std::string, std::string> failures_;  // by path
};

// What became of one device of the latest description.
struct DeviceOutcome {
  int number = 0;
  std::string address;
  bool opened = false;
  std::string failure;  // never opened: the plug-in's latest reason, or ""
  uint64_t frames = 0;  // over all its channels
};

// The outcome of every device, in the description's order, with the
// frames of figures' channels of the same device number.
std::vector<DeviceOutcome> DeviceOutcomes(
    const std::vector<DeviceInfo>& devices,
    const std::vector<ChannelFigures>& figures, RecordingOpens* opens);

// A failure line per device that never opened, e.g. "device 1
// (missing.ps#1.1.1) never opened".
std::vector<std::string> NeverOpenedFailures(
    const std::vector<DeviceOutcome>& outcomes);

}  // namespace norv

#endif  // QUORVANE_TOOLS_HOST_OPENS_H_
