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
// Plain values; one thread.
#ifndef QUORVANE_TOOLS_REC_REC_TALLY_H_
#define QUORVANE_TOOLS_REC_REC_TALLY_H_

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace norv {

struct TallyLimits {
  bool hasFrom = false;
  uint32_t from = 0;
  bool hasTo = false;
  uint32_t to = 0;
};

// What an audit found for one camera.
struct CameraTally {
  uint32_t camera = 0;
  uint64_t frames = 0;  // its pictures within the limits
  uint64_t passes = 0;
  std::vector<std::pair<uint32_t, uint32_t>> missing;  // inclusive ranges
  uint64_t missingCount = 0;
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

class CFrameTally {
 public:
  // One picture, in the order the video shows them.
  void AddCode(uint32_t camera, uint32_t picture) {
    pictures_[camera].push_back(picture);
  }
  void AddUnreadable() { ++unreadable_; }

  TallyResult Finish(const TallyLimits& limits) const;

 private:
  std::map<uint32_t, std::vector<uint32_t>> pictures_;
  uint64_t unreadable_ = 0;
};

// Accounts one camera's picture numbers (as CFrameTally::Finish does).
CameraTally TallyCamera(uint32_t camera, const std::vector<uint32_t>& numbers,
                        const TallyLimits& limits);

}  // namespace norv

#endif  // QUORVANE_TOOLS_REC_REC_TALLY_H_
