#include "rec_join.h"

#include <algorithm>

namespace norv {

namespace {

// Where each number was sent: positions[offsets[n] .. offsets[n + 1]) are
// the indexes into the sent sequence of number n, rising.
struct NumberIndex {
  std::vector<size_t> offsets;
  std::vector<size_t> positions;

  explicit NumberIndex(const std::vector<SentPicture>& sent) {
    uint32_t top = 0;
    for (const SentPicture& p : sent) top = std::max(top, p.number);
    offsets.assign(sent.empty() ? 1 : size_t{top} + 2, 0);
    for (const SentPicture& p : sent) ++offsets[size_t{p.number} + 1];
    for (size_t n = 1; n < offsets.size(); ++n) offsets[n] += offsets[n - 1];
    positions.resize(sent.size());
    std::vector<size_t> fill(offsets.begin(), offsets.end() - 1);
    for (size_t i = 0; i < sent.size(); ++i) {
      positions[fill[sent[i].number]++] = i;
    }
  }
  bool Has(uint32_t n) const { return size_t{n} + 1 < offsets.size(); }
  const size_t* Begin(uint32_t n) const {
    return positions.data() + offsets[n];
  }
  const size_t* End(uint32_t n) const {
    return positions.data() + offsets[size_t{n} + 1];
  }
};

// One walk of the shown pictures along the sent sequence from `cursor`.
class CWalk {
 public:
  // `matched` is all 0, one entry per sent picture; the walk marks the
  // pictures it matches and Clear() unmarks them.
  CWalk(const std::vector<SentPicture>& sent, const NumberIndex& index,
        size_t window, size_t start, bool keep, std::vector<uint8_t>* matched)
      : sent_(sent), index_(index), window_(window), cursor_(start),
        keep_(keep), matched_(*matched) {}
  void Clear() {
    for (size_t i : touched_) matched_[i] = 0;
    touched_.clear();
  }

  // Matches one readable shown number; the sent index it took, or -1.
  long long Step(uint32_t n, double shownAt) {
    if (!index_.Has(n) || index_.Begin(n) == index_.End(n)) {
      ++result.notSent;
      return -1;
    }
    const size_t* begin = index_.Begin(n);
    const size_t* end = index_.End(n);
    const size_t* it = std::lower_bound(begin, end, cursor_);
    const bool hasNext = it != end;
    const bool hasBack = it != begin;
    size_t next = hasNext ? *it : 0;
    const size_t back = hasBack ? *(it - 1) : 0;
    if (hasBack && (!hasNext || (cursor_ - back <= window_ &&
                                 cursor_ - back < next - cursor_))) {
      const PassNumber at{sent_[back].pass, n};
      if (matched_[back] != 0) {
        ++faults_;
        if (keep_) result.doubled.push_back(at);
      } else {
        matched_[back] = 1;
        if (!keep_) touched_.push_back(back);
        ++faults_;
        if (keep_) result.reordered.push_back(at);
        result.first = std::min(result.first, back);
      }
      return static_cast<long long>(back);
    }
    if (result.matched) {
      next = *Timed(it, end, shownAt);
      if (next != cursor_) ++faults_;  // a gap, however long, is one fault
    } else {
      result.first = next;
      result.matched = true;
    }
    matched_[next] = 1;
    if (!keep_) touched_.push_back(next);
    cursor_ = next + 1;
    result.last = next;
    lastShownAt_ = shownAt;
    return static_cast<long long>(next);
  }

  // Of the forward places [it, end) of a number, the one whose time since
  // the last match is nearest the time the export shows between them: a
  // gap in the export as long as a pass or more skips that many passes.
  // Without times, the nearest place.
  const size_t* Timed(const size_t* it, const size_t* end,
                      double shownAt) const {
    const double from = sent_[result.last].atSeconds;
    if (shownAt < 0 || lastShownAt_ < 0 || from < 0) return it;
    const double gap = shownAt - lastShownAt_;
    const size_t* best = it;
    double bestMiss = -1;
    for (const size_t* c = it; c != end; ++c) {
      const double at = sent_[*c].atSeconds;
      if (at < 0) break;
      const double miss = at - from - gap;
      const double size = miss < 0 ? -miss : miss;
      if (bestMiss >= 0 && size >= bestMiss) break;
      bestMiss = size;
      best = c;
    }
    return best;
  }

  uint64_t Score() const { return faults_ + result.notSent; }

  JoinResult result;

 private:
  const std::vector<SentPicture>& sent_;
  const NumberIndex& index_;
  size_t window_;
  size_t cursor_;
  bool keep_;
  std::vector<uint8_t>& matched_;
  std::vector<size_t> touched_;
  uint64_t faults_ = 0;
  double lastShownAt_ = -1;
};

// The longest run of one pass in the sent sequence: about a whole pass.
size_t LongestPass(const std::vector<SentPicture>& sent) {
  size_t longest = 0;
  size_t run = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    run = i > 0 && sent[i].pass == sent[i - 1].pass ? run + 1 : 1;
    longest = std::max(longest, run);
  }
  return longest;
}

// Where the walk begins: the place of the first readable shown number whose
// walk over the first `limit` shown pictures finds the fewest faults.
size_t BestStart(const std::vector<SentPicture>& sent,
                 const NumberIndex& index, size_t window,
                 const std::vector<ShownPicture>& shown, size_t limit,
                 std::vector<uint8_t>* matched) {
  size_t firstShown = 0;
  while (firstShown < shown.size() && !shown[firstShown].readable) ++firstShown;
  if (firstShown == shown.size()) return 0;
  const uint32_t n = shown[firstShown].number;
  if (!index.Has(n) || index.Begin(n) == index.End(n)) return 0;
  size_t best = *index.Begin(n);
  uint64_t bestScore = UINT64_MAX;
  for (const size_t* c = index.Begin(n); c != index.End(n); ++c) {
    CWalk walk(sent, index, window, *c, false, matched);
    size_t taken = 0;
    for (size_t i = firstShown; i < shown.size() && taken < limit; ++i) {
      if (!shown[i].readable) continue;
      walk.Step(shown[i].number, shown[i].atSeconds);
      ++taken;
      if (walk.Score() >= bestScore) break;
    }
    walk.Clear();
    if (walk.Score() < bestScore) {
      bestScore = walk.Score();
      best = *c;
      if (bestScore == 0) break;
    }
  }
  return best;
}

}  // namespace

JoinResult JoinCamera(const std::vector<SentPicture>& sent,
                      const std::vector<ShownPicture>& shown) {
  const NumberIndex index(sent);
  // How far back a picture may be to count as doubled or reordered rather
  // than as a place in an earlier pass: a quarter of a pass at most.  A
  // whole pass, not the shortest run: a pass cut short by a stop or an
  // outage sends few pictures, yet its neighbours are whole.
  const size_t longest = LongestPass(sent);
  const size_t window = std::max<size_t>(1, std::min(kJoinBackWindow,
                                                     longest / 4));
  std::vector<uint8_t> matched(sent.size(), 0);
  const size_t start = BestStart(sent, index, window, shown,
                                 2 * longest + 2 * window, &matched);
  CWalk walk(sent, index, window, start, true, &matched);
  // The sent picture each shown one took, -1 for none (and unreadable).
  std::vector<long long> took(shown.size(), -1);
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i].readable) {
      took[i] = walk.Step(shown[i].number, shown[i].atSeconds);
    }
  }
  JoinResult r = std::move(walk.result);
  if (!r.matched) return r;
  r.sent = r.last - r.first + 1;
  // Unreadable pictures between two that read.  They stand for the sent
  // pictures between those two that were not shown readable, the last
  // ones first (a picture decodable only with lost references comes after
  // the loss, up to the next key frame): those are broken, not lost.
  long long before = -1;
  std::vector<size_t> pending;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (!shown[i].readable) {
      if (before >= 0) pending.push_back(i);
      continue;
    }
    if (took[i] < 0) continue;
    const size_t a = static_cast<size_t>(before);
    const size_t b = static_cast<size_t>(took[i]);
    for (size_t u : pending) {
      r.broken.push_back(BrokenPicture{sent[a].pass, sent[a].number,
                                       sent[b].number, shown[u].atSeconds});
    }
    for (size_t k = b, left = pending.size(); left > 0 && k > a + 1 && b > a;
         --k) {
      if (matched[k - 1] == 0) {
        matched[k - 1] = 2;
        --left;
      }
    }
    pending.clear();
    before = took[i];
  }
  for (size_t i = r.first; i <= r.last; ++i) {
    if (matched[i] != 0) continue;
    const SentPicture& p = sent[i];
    PassRange* tail = r.lost.empty() ? nullptr : &r.lost.back();
    if (tail != nullptr && tail->pass == p.pass && tail->to + 1 == p.number &&
        matched[i - 1] == 0) {
      tail->to = p.number;
    } else {
      r.lost.push_back(PassRange{p.pass, p.number, p.number});
    }
    ++r.lostCount;
  }
  return r;
}

}  // namespace norv
