/*
 * Works out, camera by camera, which picture numbers are missing, doubled or out of order in a
 * sequence that restarts with each pass. CFrameTally gathers numbers and times in input order,
 * with EndInput between inputs, and Finish passes each camera's lists to TallyCamera. That splits
 * the numbers into passes where they fall back, uses the time stamps to find passes the numbers
 * alone hide, and has TallyPass account for each pass.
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
    // A fall below about half the highest number begins a new pass: after 99, a 0 does and a 60
    // does not. A single low number followed by one above the high, as in 90, 91, 3, 92, is a
    // stray and stays in its pass.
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

// Both ends are inclusive and lo must not exceed hi. missing and missingPass grow together, one
// entry each per range; the count is widened first, since a full 32-bit range would not fit
// uint32_t.
void AddMissing(uint32_t lo, uint32_t hi, uint64_t pass, CameraTally* t) {
  t->missing.emplace_back(lo, hi);
  t->missingPass.push_back(pass);
  t->missingCount += uint64_t{hi} - lo + 1;
}

// Accounts one pass's numbers (those within the limits, in order) against
// the range lo..hi.
void TallyPass(const std::vector<uint32_t>& pass, uint32_t lo, uint32_t hi,
               uint64_t passNumber, CameraTally* t) {
  // The pass must not be empty, as the iterators are dereferenced. Flags are offset by the lowest
  // number, so 1000000 to 1000100 needs 101 of them.
  const auto span = std::minmax_element(pass.begin(), pass.end());
  const uint32_t low = *span.first;
  std::vector<bool> seen(static_cast<size_t>(*span.second - low) + 1, false);
  bool any = false;
  uint32_t high = 0;
  for (uint32_t n : pass) {
    if (seen[n - low]) {
      t->doubled.push_back(n);
      continue;
    }
    seen[n - low] = true;
    // Repeats were skipped above, so a number is not reported as doubled and out of order at once.
    // In 5, 7, 6, 8 only the 6 is out of order.
    if (any && n < high) t->outOfOrder.push_back(n);
    high = any ? std::max(high, n) : n;
    any = true;
  }
  std::vector<uint32_t> sorted(pass);
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  // With lo 0, hi 10 and the numbers 3, 4, 8, the missing ranges are 0-2, 5-7 and 9-10.
  if (lo < sorted.front()) AddMissing(lo, sorted.front() - 1, passNumber, t);
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i] > sorted[i - 1] + 1) {
      AddMissing(sorted[i - 1] + 1, sorted[i] - 1, passNumber, t);
    }
  }
  if (hi > sorted.back()) AddMissing(sorted.back() + 1, hi, passNumber, t);
}

typedef std::vector<std::vector<size_t>> PassIndexes;

// The median time from one picture to the next within a pass, or -1.
double PictureStep(const std::vector<uint32_t>& numbers,
                   const std::vector<double>& times, const PassIndexes& passes) {
  std::vector<double> steps;
  for (const std::vector<size_t>& pass : passes) {
    for (size_t j = 1; j < pass.size(); ++j) {
      const size_t a = pass[j - 1], b = pass[j];
      if (numbers[b] == numbers[a] + 1 && times[a] >= 0 &&
          times[b] > times[a]) {
        steps.push_back(times[b] - times[a]);
      }
    }
  }
  if (steps.empty()) return -1;
  // The median keeps a few long pauses from shifting the step: 0.04, 0.04 and 0.5 give 0.04. For
  // an even count it is the upper of the middle two.
  std::nth_element(steps.begin(), steps.begin() + steps.size() / 2,
                   steps.end());
  return steps[steps.size() / 2];
}

}  // namespace

CameraTally TallyCamera(uint32_t camera, const std::vector<uint32_t>& numbers,
                        const TallyLimits& limits,
                        const std::vector<double>& times,
                        const std::vector<TallyGap>& gaps) {
  CameraTally t;
  t.camera = camera;
  // Passes are found from all the numbers before the limits drop any, because the fall that marks
  // a new pass may lie outside them.
  const std::vector<size_t> starts = PassStarts(numbers);
  PassIndexes passes;
  bool any = false;
  uint32_t top = 0;
  for (size_t p = 0; p < starts.size(); ++p) {
    const size_t end = p + 1 < starts.size() ? starts[p + 1] : numbers.size();
    std::vector<size_t> pass;
    for (size_t i = starts[p]; i < end; ++i) {
      const uint32_t n = numbers[i];
      if (!Within(limits, n)) continue;
      if (!any) t.first = n;
      t.last = n;
      any = true;
      top = std::max(top, n);
      pass.push_back(i);
    }
    if (!pass.empty()) passes.push_back(std::move(pass));
  }
  if (passes.empty()) return t;
  const uint64_t length =
      limits.pictures > top ? limits.pictures : uint64_t{top} + 1;
  // numbers and times are parallel; with times of another length, step stays -1 and the steps that
  // rely on time are skipped.
  const bool timed = times.size() == numbers.size();
  const double step = timed ? PictureStep(numbers, times, passes) : -1;
  // Pictures the time between a and b holds beyond those the numbers
  // account for (b in the pass after a's, or in a's own).
  auto surplus = [&](size_t a, size_t b, bool nextPass) {
    // With 100 pictures a pass, going from 99 to the next pass's 0 counts as 1 picture; if 101
    // steps went by, the surplus is 100, one whole pass.
    if (times[a] < 0 || times[b] < times[a]) return 0.0;
    const double counted =
        nextPass ? static_cast<double>(length - numbers[a]) + numbers[b]
                 : static_cast<double>(numbers[b]) - numbers[a];
    return (times[b] - times[a]) / step - counted;
  };
  double rest = 0;
  if (step > 0) {
    bool seen = false;
    double least = 0;
    for (size_t p = 1; p < passes.size(); ++p) {
      const double x = surplus(passes[p - 1].back(), passes[p].front(), true);
      least = seen ? std::min(least, x) : x;
      seen = true;
    }
    // The least surplus of the loop points counts as the pause each of them holds. With surpluses
    // 5, 5 and 105, rest is 5 and the last point has 100 left to explain.
    rest = seen && least > 0 ? least : 0;
    // A gap of at least half a pass within a pass: a later pass goes on.
    PassIndexes split;
    for (const std::vector<size_t>& pass : passes) {
      std::vector<size_t> part;
      for (size_t i : pass) {
        // Numbers that go on rising can hide a loop: with 100 pictures a pass, 40 then 41 after
        // 101 steps has a surplus of 100, so 41 opens a new pass.
        if (!part.empty() && numbers[i] > numbers[part.back()] &&
            surplus(part.back(), i, false) > (length + rest) / 2) {
          split.push_back(std::move(part));
          part.clear();
        }
        part.push_back(i);
      }
      split.push_back(std::move(part));
    }
    passes = std::move(split);
  }
  const uint32_t lowest = limits.hasFrom ? limits.from : 0;
  const uint32_t highest =
      limits.hasTo ? limits.to : static_cast<uint32_t>(length - 1);
  // 0 marks a number outside the limits; pass numbers start at 1 and count lost passes too.
  std::vector<uint64_t> passOf(numbers.size(), 0);
  uint64_t number = 0;
  for (size_t p = 0; p < passes.size(); ++p) {
    const std::vector<size_t>& idx = passes[p];
    if (p > 0 && step > 0) {
      const double x =
          surplus(passes[p - 1].back(), idx.front(), true) - rest;
      if (x > (length + rest) / 2) {
        // Rounds to the nearest whole pass: x of 195 with 100 pictures and no rest gives 2. The
        // test above ensures at least 1.
        const uint64_t whole =
            static_cast<uint64_t>(x / static_cast<double>(length + rest) + 0.5);
        for (uint64_t k = 0; k < whole; ++k) {
          AddMissing(lowest, highest, ++number, &t);
        }
        t.passesLost += whole;
      }
    }
    ++number;
    std::vector<uint32_t> pass;
    for (size_t i : idx) {
      pass.push_back(numbers[i]);
      passOf[i] = number;
    }
    // Without limits, the first pass is held to account from its own lowest number and the last up
    // to its highest, so an export that begins or ends mid-pass shows no loss there. Passes in
    // between must hold 0 to length - 1.
    const uint32_t lo = limits.hasFrom ? limits.from
                        : p == 0       ? *std::min_element(pass.begin(), pass.end())
                                       : 0;
    const uint32_t hi = limits.hasTo              ? limits.to
                        : p + 1 == passes.size()  ? *std::max_element(pass.begin(), pass.end())
                                                  : static_cast<uint32_t>(length - 1);
    TallyPass(pass, lo, hi, number, &t);
    t.frames += pass.size();
  }
  t.passes = number;
  for (const TallyGap& g : gaps) {
    // A gap is placed only when the numbers on both sides of it were tallied.
    if (g.before == 0 || g.before >= numbers.size() || passOf[g.before] == 0 ||
        passOf[g.before - 1] == 0) {
      continue;
    }
    t.unreadable.push_back(TallyUnreadable{passOf[g.before],
                                           numbers[g.before - 1],
                                           numbers[g.before], g.atSeconds});
  }
  if (step <= 0) {
    t.notes.push_back("the export's time stamps do not tell the picture "
                      "rate, so passes lost whole cannot be seen");
  }
  if (t.passesLost > 0) {
    t.notes.push_back(
        "about " + std::to_string(t.passesLost) + " whole pass" +
        (t.passesLost == 1 ? "" : "es") + " of " + std::to_string(length) +
        " pictures lost, by the time stamps (an estimate)");
  }
  // If 95 to 99 of 100 pictures are lost in each pass, length comes out as 95 and each loop point
  // has 5 too many, just as a pause would give. A given picture count settles it.
  if (rest >= 1 && limits.pictures == 0) {
    t.notes.push_back(
        "the loop points hold the time of about " +
        std::to_string(static_cast<uint64_t>(rest + 0.5)) +
        " pictures more than the numbers: the player rests between passes, "
        "or the pictures from " + std::to_string(length) +
        " on were lost at every loop point (--pictures N counts them)");
  }
  return t;
}

void CFrameTally::AddCode(uint32_t camera, uint32_t picture,
                          double atSeconds) {
  CameraPictures& c = cameras_[camera];
  // Unreadable pictures are charged to a camera only when the codes before and after them are both
  // its own. The size before the push is the index of the number that follows the gap.
  if (hasLast_ && lastCamera_ == camera) {
    for (double at : pending_) c.gaps.push_back(TallyGap{c.numbers.size(), at});
  }
  pending_.clear();
  c.numbers.push_back(picture);
  c.times.push_back(atSeconds);
  hasLast_ = true;
  lastCamera_ = camera;
}

void CFrameTally::AddUnreadable(double atSeconds) {
  ++unreadable_;
  pending_.push_back(atSeconds);
}

// Keeps an unreadable picture at the end of one input from being placed between codes of two
// inputs; the total in unreadable_ still counts it.
void CFrameTally::EndInput() {
  pending_.clear();
  hasLast_ = false;
}

TallyResult CFrameTally::Finish(const TallyLimits& limits) const {
  TallyResult result;
  result.unreadable = unreadable_;
  for (const auto& camera : cameras_) {
    const CameraPictures& c = camera.second;
    CameraTally t = TallyCamera(camera.first, c.numbers, limits, c.times,
                                c.gaps);
    // A camera with no number inside the limits has 0 passes and is left out.
    if (t.passes > 0) result.cameras.push_back(std::move(t));
  }
  return result;
}

}  // namespace norv
