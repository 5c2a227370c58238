/*
 * Works out for each camera which picture numbers are missing, doubled or out of order.
 * TallyCamera splits the full sequence with PassStarts, filters each pass by the limits, and only
 * then sets the ranges, because a pass before the last may need the highest number of them all.
 * TallyPass adds its findings to one shared CameraTally, and Finish repeats this for the cameras
 * collected.
 */
#include "rec_tally.h"

#include <algorithm>

namespace norv {

namespace {

bool Within(const TallyLimits& limits, uint32_t n) {
  return (!limits.hasFrom || n >= limits.from) &&
         (!limits.hasTo || n <= limits.to);
}

// Where each pass begins in `numbers`.
std::vector<size_t> PassStarts(const std::vector<uint32_t>& numbers) {
  std::vector<size_t> starts;
  if (numbers.empty()) return starts;
  starts.push_back(0);
  uint32_t high = numbers[0];
  for (size_t i = 1; i < numbers.size(); ++i) {
    const uint32_t n = numbers[i];
    // With high at 100 the mark is 50, so 49 may begin a pass. In 99 100 3 101 the 3 does not, as
    // 101 goes on above 100.
    if (n < high - high / 2) {
      const bool resumes = i + 1 < numbers.size() && numbers[i + 1] > high;
      if (!resumes) {
        starts.push_back(i);
        high = n;
        continue;
      }
    }
    high = std::max(high, n);
  }
  return starts;
}

void AddMissing(uint32_t lo, uint32_t hi, CameraTally* t) {
  t->missing.emplace_back(lo, hi);
  // Widened first, so that 0 to the largest uint32_t counts 2^32 rather than 0.
  t->missingCount += uint64_t{hi} - lo + 1;
}

// Accounts one pass's numbers (those within the limits, in order) against
// the range lo..hi.
void TallyPass(const std::vector<uint32_t>& pass, uint32_t lo, uint32_t hi,
               CameraTally* t) {
  // The pass must not be empty, since both iterators are dereferenced.
  const auto span = std::minmax_element(pass.begin(), pass.end());
  const uint32_t low = *span.first;
  std::vector<bool> seen(static_cast<size_t>(*span.second - low) + 1, false);
  bool any = false;
  uint32_t high = 0;
  for (uint32_t n : pass) {
    // In 5 7 6 6 the first 6 is out of order and the second only doubled.
    if (seen[n - low]) {
      t->doubled.push_back(n);
      continue;
    }
    seen[n - low] = true;
    if (any && n < high) t->outOfOrder.push_back(n);
    high = any ? std::max(high, n) : n;
    any = true;
  }
  std::vector<uint32_t> sorted(pass);
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  // The comparison also keeps front() - 1 from wrapping at 0.
  if (lo < sorted.front()) AddMissing(lo, sorted.front() - 1, t);
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i] > sorted[i - 1] + 1) {
      AddMissing(sorted[i - 1] + 1, sorted[i] - 1, t);
    }
  }
  if (hi > sorted.back()) AddMissing(sorted.back() + 1, hi, t);
}

}  // namespace

CameraTally TallyCamera(uint32_t camera, const std::vector<uint32_t>& numbers,
                        const TallyLimits& limits) {
  CameraTally t;
  t.camera = camera;
  // Split before filtering, so the limits cannot move a pass boundary.
  const std::vector<size_t> starts = PassStarts(numbers);
  std::vector<std::vector<uint32_t>> passes;
  bool any = false;
  uint32_t top = 0;
  for (size_t p = 0; p < starts.size(); ++p) {
    const size_t end = p + 1 < starts.size() ? starts[p + 1] : numbers.size();
    std::vector<uint32_t> pass;
    for (size_t i = starts[p]; i < end; ++i) {
      const uint32_t n = numbers[i];
      if (!Within(limits, n)) continue;
      if (!any) t.first = n;
      t.last = n;
      any = true;
      top = std::max(top, n);
      pass.push_back(n);
    }
    if (!pass.empty()) passes.push_back(std::move(pass));
  }
  for (size_t p = 0; p < passes.size(); ++p) {
    const std::vector<uint32_t>& pass = passes[p];
    // Without limits, 5 6 7 8 0 1 3 gives the ranges 5..8 and 0..3, and 2 is missing.
    const uint32_t lo = limits.hasFrom ? limits.from
                        : p == 0       ? *std::min_element(pass.begin(), pass.end())
                                       : 0;
    const uint32_t hi = limits.hasTo                ? limits.to
                        : p + 1 == passes.size()    ? *std::max_element(pass.begin(), pass.end())
                                                    : top;
    TallyPass(pass, lo, hi, &t);
    t.frames += pass.size();
  }
  t.passes = passes.size();
  return t;
}

TallyResult CFrameTally::Finish(const TallyLimits& limits) const {
  TallyResult result;
  result.unreadable = unreadable_;
  for (const auto& camera : pictures_) {
    CameraTally t = TallyCamera(camera.first, camera.second, limits);
    // A camera with no picture within the limits is left out.
    if (t.passes > 0) result.cameras.push_back(std::move(t));
  }
  return result;
}

}  // namespace norv
