/*
 * Sorts values into a fixed array of bins, so that quantiles and counts come from one walk over
 * it; BinOf and LowerBound must keep to the same bin layout.
 */
#include "histogram.h"

#include <cmath>
#include <limits>

namespace norv {

int MillisecondHistogram::BinOf(int64_t ms) {
  if (ms < 0) ms = 0;
  if (ms < kFineLimit) return static_cast<int>(ms);
  // 1,100 ms gives 1024 + 76 / 32 = bin 1026, whose lower bound is 1,088 ms.
  if (ms < kCoarseLimit)
    return static_cast<int>(kFineLimit + (ms - kFineLimit) / kCoarseWidth);
  return kBins - 1;
}

int64_t MillisecondHistogram::LowerBound(int bin) {
  if (bin < kFineLimit) return bin;
  return kFineLimit + (bin - kFineLimit) * kCoarseWidth;
}

void MillisecondHistogram::Add(int64_t ms) {
  uint32_t& bin = bins_[BinOf(ms)];
  // A full bin stays at its maximum instead of wrapping to 0; count_ still grows.
  if (bin != std::numeric_limits<uint32_t>::max()) bin++;
  count_++;
}

int64_t MillisecondHistogram::Quantile(double q) const {
  if (count_ == 0) return 0;
  double wanted = std::ceil(q * static_cast<double>(count_));
  uint64_t rank = wanted < 1 ? 1 : static_cast<uint64_t>(wanted);
  uint64_t seen = 0;
  for (int i = 0; i < kBins; i++) {
    seen += bins_[i];
    if (seen >= rank) return LowerBound(i);
  }
  // Reached only when full bins sum to less than the rank.
  return LowerBound(kBins - 1);
}

uint64_t MillisecondHistogram::CountAbove(int64_t ms) const {
  uint64_t n = 0;
  for (int i = kBins - 1; i >= 0 && LowerBound(i) > ms; i--) n += bins_[i];
  return n;
}

}  // namespace norv
