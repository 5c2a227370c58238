// The accounting of an audit: from the frame codes read from a video's
// pictures, in the order the video shows them, what each camera lost,
// doubled or showed out of order.
//
// Passes.  A recording numbers its pictures from 0, and the player plays it
// in a loop, so a camera's numbers start again at each pass.  A picture
// begins a new pass when its number lies below the highest of the current
// pass by more than half of it, unless the camera's next picture goes on
// above that highest number (then it is one picture out of place).
//
// Within a pass, in the video's order: a number seen before in the pass is
// doubled; a number below the highest seen so far in the pass is out of
// order; every number of the pass's range that never appears is missing.
// The range of a pass runs from 0 to the camera's highest number; the first
// pass begins at its own lowest number and the last ends at its own
// highest, since an export rarely begins or ends at a pass boundary.
// `from` and `to` restrict the audit to the numbers from..to: pictures
// outside are left out, and every pass's range is from..to, the first and
// last included.  A pass without a picture in that range is not counted.
//
// Pass length and time.  A pass holds `pictures` pictures when the caller
// knows it (the recording's count), else the highest number seen + 1; a
// pass other than the export's last runs up to its end, so pictures lost
// just before the loop point are missing.  With the pictures' times in the
// file, the time of one picture is the median step between consecutive
// numbers, and the time between two pictures says how many were due
// between them: where it holds at least half a pass more than the numbers
// account for, the pictures after the first are in a later pass, and each
// whole pass the time holds beyond that was lost whole (an estimate: its
// pictures count as missing, and a note says so).  The player may rest
// between passes: the least surplus seen at a loop point is taken as that
// rest and left out of every such count.  Without times, whole lost passes
// cannot be seen, and a note says so.
//
// Plain values; one thread.
#ifndef QUORVANE_TOOLS_REC_REC_TALLY_H_
#define QUORVANE_TOOLS_REC_REC_TALLY_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace norv {

struct TallyLimits {
  uint32_t pictures = 0;  // per pass, when known; 0: unknown
  bool hasFrom = false;
  uint32_t from = 0;
  bool hasTo = false;
  uint32_t to = 0;
};

// A picture whose code does not read, shown between two that do.
struct TallyUnreadable {
  uint64_t pass = 0;  // from 1
  uint32_t after = 0;
  uint32_t before = 0;
  double atSeconds = -1;
};

// What an audit found for one camera.
struct CameraTally {
  uint32_t camera = 0;
  uint64_t frames = 0;  // its pictures within the limits
  uint64_t passes = 0;
  std::vector<std::pair<uint32_t, uint32_t>> missing;  // inclusive ranges
  std::vector<uint64_t> missingPass;  // the pass of each, from 1
  uint64_t missingCount = 0;
  uint64_t passesLost = 0;  // whole, by the time (within `passes`)
  std::vector<TallyUnreadable> unreadable;
  std::vector<std::string> notes;  // what the account could not know
  std::vector<uint32_t> doubled;     // one entry per extra copy
  std::vector<uint32_t> outOfOrder;
  uint32_t first = 0;  // the numbers of its first and last picture
  uint32_t last = 0;
  bool Clean() const {
    return missing.empty() && doubled.empty() && outOfOrder.empty();
  }
};

struct TallyResult {
  std::vector<CameraTally> cameras;  // by camera number
  uint64_t unreadable = 0;
};

// An unreadable picture shown just before numbers[before].
struct TallyGap {
  size_t before = 0;
  double atSeconds = -1;
};

// One camera's pictures in the order the export shows them.
struct CameraPictures {
  std::vector<uint32_t> numbers;
  std::vector<double> times;  // seconds in the file, -1 unknown
  std::vector<TallyGap> gaps;  // unreadable pictures among them
};

// Gathers the pictures of one or more inputs.  An unreadable picture goes
// with the camera of the readable pictures on both sides of it in its
// input, when they are one camera's; else with none.
class CFrameTally {
 public:
  // One picture, in the order the video shows them.
  void AddCode(uint32_t camera, uint32_t picture, double atSeconds = -1);
  void AddUnreadable(double atSeconds = -1);
  // The input is over: unreadable pictures after its last readable one go
  // with no camera.
  void EndInput();

  TallyResult Finish(const TallyLimits& limits) const;
  const std::map<uint32_t, CameraPictures>& Cameras() const {
    return cameras_;
  }

 private:
  std::map<uint32_t, CameraPictures> cameras_;
  uint64_t unreadable_ = 0;
  bool hasLast_ = false;
  uint32_t lastCamera_ = 0;
  std::vector<double> pending_;  // unreadable since the last readable one
};

// Accounts one camera's picture numbers (as CFrameTally::Finish does);
// `times` (seconds in the file, -1 unknown) beside them when known, and
// the unreadable pictures shown among them.
CameraTally TallyCamera(uint32_t camera, const std::vector<uint32_t>& numbers,
                        const TallyLimits& limits,
                        const std::vector<double>& times = {},
                        const std::vector<TallyGap>& gaps = {});

}  // namespace norv

#endif  // QUORVANE_TOOLS_REC_REC_TALLY_H_
