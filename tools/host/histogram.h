// A fixed-size histogram of non-negative millisecond values, for the
// distributions the test host keeps per channel (lateness, the steps
// between time stamps, the intervals between arrivals).  Values below
// 1,024 ms are counted exactly to the millisecond, values up to 33,792 ms in
// 32 ms bins, and larger ones in one last bin.  Holds no pointers and never
// allocates.
//
// Thread-compatible: the owner serialises access.
#ifndef QUORVANE_TOOLS_HOST_HISTOGRAM_H_
#define QUORVANE_TOOLS_HOST_HISTOGRAM_H_

#include <cstdint>

namespace norv {

class MillisecondHistogram {
 public:
  static constexpr int64_t kFineLimit = 1024;  // 1 ms bins below this
  static constexpr int64_t kCoarseWidth = 32;
  static constexpr int kCoarseBins = 1024;
  static constexpr int64_t kCoarseLimit =
      kFineLimit + kCoarseWidth * kCoarseBins;  // one bin from here up
  static constexpr int kBins = static_cast<int>(kFineLimit) + kCoarseBins + 1;

  // Counts one value; negative values count as 0.
  void Add(int64_t ms);

  uint64_t count() const { return count_; }

  // The lower bound of the bin that holds the value of rank ceil(q * count)
  // (so exact below 1,024 ms); 0 when empty.  q in (0, 1].
  int64_t Quantile(double q) const;

  // How many values lie in bins whose lower bound is above ms: exactly the
  // values above ms below 1,024 ms, a lower bound beyond.
  uint64_t CountAbove(int64_t ms) const;

 private:
  static int BinOf(int64_t ms);
  static int64_t LowerBound(int bin);

  uint32_t bins_[kBins] = {};
  uint64_t count_ = 0;
};

}  // namespace norv

#endif  // QUORVANE_TOOLS_HOST_HISTOGRAM_H_
