/*
 * Counts frames per channel and derives intervals, gaps, lateness and rates from the counts. Count
 * updates one channel's state and histograms and passes arrival intervals to NoteGapCandidate,
 * which keeps possible gaps under a running estimate; Distribution later judges them by the final
 * median interval. FrameStatistics owns the channels, and its own lock covers just the containers,
 * so Count and Distribution need the channel's lock held by the caller.
 */
#include "stats.h"

#include <chrono>

namespace norv {

namespace {
constexpr int64_t kNewBaseMs = 1000;
}  // namespace

int64_t CalendarMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void ChannelCounters::Count(uint32_t format, uint64_t length,
                            uint32_t seconds, int milliseconds, int64_t nowMs,
                            int64_t arrivalUs) {
  int64_t stampMs = static_cast<int64_t>(seconds) * 1000 + milliseconds;
  if (state.frames == 0) {
    state.firstArrivalUs = arrivalUs;
    state.firstBytes = length;
  } else {
    int64_t previousStampMs =
        static_cast<int64_t>(state.lastSeconds) * 1000 + state.lastMilliseconds;
    // Equal or backward stamps, as when playback jumps back, are left out so that they do not
    // distort the median step.
    if (stampMs > previousStampMs) stampSteps.Add(stampMs - previousStampMs);
    int64_t intervalUs = arrivalUs - state.lastArrivalUs;
    arrivalSteps.Add(intervalUs / 1000);
    // Must run before the state is updated below: it takes lastArrivalUs as the start of the gap
    // and frames as the count before this frame.
    NoteGapCandidate(intervalUs);
    if (intervalUs > state.longestIntervalUs)
      state.longestIntervalUs = intervalUs;
  }
  state.lastArrivalUs = arrivalUs;
  state.format = format;
  state.frames++;
  state.bytes += length;
  state.lastSeconds = seconds;
  state.lastMilliseconds = milliseconds;
  state.offsetMs = nowMs - stampMs;
  // A new pass shifts the offset by up to a second, and a host that falls
  // behind by that much has lost the pace anyway: start a new base.
  if (!state.haveBase || state.offsetMs < state.baseOffsetMs ||
      state.offsetMs - state.baseOffsetMs >= kNewBaseMs) {
    // With a base of 300, an offset of 340 is 40 ms late; 280 becomes the new base with lateness
    // 0; 1290 is then 1010 above it and starts a new base as well.
    state.baseOffsetMs = state.offsetMs;
    state.haveBase = true;
  }
  state.latenessMs = state.offsetMs - state.baseOffsetMs;
  lateness.Add(state.latenessMs);
  if (state.latenessMs > state.maxLatenessMs)
    state.maxLatenessMs = state.latenessMs;
  // The period maximum starts at -1, so even a lateness of 0 is recorded as a sign that a frame
  // came.
  if (state.latenessMs > state.periodMaxLatenessMs)
    state.periodMaxLatenessMs = state.latenessMs;
}

void ChannelCounters::NoteGapCandidate(int64_t intervalUs) {
  // The estimate is refreshed as the frames double, then every 256 frames.
  const uint64_t n = state.frames;
  // n & (n - 1) is 0 for powers of two, so the median is taken at 1, 2, 4 and so on to 256, then
  // at 512, 768 and 1024.
  if (stampSteps.count() > 0 && ((n & (n - 1)) == 0 || n % 256 == 0)) {
    intervalEstimateMs = stampSteps.Quantile(0.5);
  }
  const int64_t intervalMs = intervalUs / 1000;
  // Whole-number form of "longer than 1.5 estimates": at 40 ms, 60 is ignored and 61 kept. While
  // the estimate is 0, intervals from 1 ms up are kept.
  if (intervalMs * 2 <= 3 * intervalEstimateMs || gapListFull) return;
  if (gapCandidates.size() >= kGapCandidates) {
    // Room is short: with a settled estimate, keep only the first that are
    // gaps, in place.
    const int64_t threshold = 3 * intervalEstimateMs;
    size_t kept = 0;
    for (size_t i = 0; i < gapCandidates.size() && kept < kMaxListedGaps;
         ++i) {
      if (gapCandidates[i].ms > threshold) {
        gapCandidates[kept++] = gapCandidates[i];
      }
    }
    // Either the list is closed below or fewer than kMaxListedGaps remain, which leaves room for
    // the new one without growing the vector.
    gapCandidates.resize(kept);
    if (kept == kMaxListedGaps) {
      gapListFull = true;
      return;
    }
  }
  if (gapCandidates.capacity() < kGapCandidates) {
    gapCandidates.reserve(kGapCandidates);
  }
  Gap g;
  g.atUs = state.lastArrivalUs;
  g.ms = intervalMs;
  gapCandidates.push_back(g);
}

FrameDistribution ChannelCounters::Distribution() const {
  FrameDistribution d;
  d.state = state;
  if (stampSteps.count() > 0) d.frameIntervalMs = stampSteps.Quantile(0.5);
  // Without a known frame interval there is no threshold, so gaps stay at 0 and the list empty.
  if (d.frameIntervalMs > 0) {
    d.gaps = arrivalSteps.CountAbove(3 * d.frameIntervalMs);
    if (d.gaps > 0) d.longestGapMs = state.longestIntervalUs / 1000.0;
    for (const Gap& g : gapCandidates) {
      if (d.gapList.size() >= kMaxListedGaps) break;
      if (g.ms > 3 * d.frameIntervalMs) d.gapList.push_back(g);
    }
  }
  d.lateP50Ms = lateness.Quantile(0.5);
  d.lateP99Ms = lateness.Quantile(0.99);
  return d;
}

ChannelCounters* FrameStatistics::Channel(uint32_t id, uint32_t type) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = channels_.find(id);
  if (it != channels_.end()) return it->second.get();
  std::unique_ptr<ChannelCounters> counters(new ChannelCounters);
  counters->state.id = id;
  counters->state.type = type;
  ChannelCounters* result = counters.get();
  // The heap object does not move when the map rehashes, so this pointer and those handed to
  // callers stay valid.
  order_.push_back(result);
  channels_.emplace(id, std::move(counters));
  return result;
}

void FrameStatistics::NoteArrival(int64_t arrivalUs) {
  int64_t first = firstArrivalUs_.load();
  // A failed exchange reloads first, so the loop tries again only while this arrival is still the
  // earlier one.
  while ((first < 0 || arrivalUs < first) &&
         !firstArrivalUs_.compare_exchange_weak(first, arrivalUs)) {
  }
}

template <typename F>
void FrameStatistics::ForEachChannel(F f) {
  std::vector<ChannelCounters*> channels;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Copied so that lock_ is free while f runs; a channel created after this point is not
    // visited.
    channels = order_;
  }
  for (ChannelCounters* c : channels) {
    std::lock_guard<std::mutex> hold(c->lock);
    f(c);
  }
}

std::vector<FrameSnapshot> FrameStatistics::Snapshot(bool takePeriod) {
  std::vector<FrameSnapshot> out;
  ForEachChannel([&](ChannelCounters* c) {
    out.push_back(c->state);
    // Reset under the same lock as the copy, so no frame's lateness is lost between the two.
    if (takePeriod) c->state.periodMaxLatenessMs = -1;
  });
  return out;
}

std::vector<FrameDistribution> FrameStatistics::Distributions() {
  std::vector<FrameDistribution> out;
  ForEachChannel(
      [&](ChannelCounters* c) { out.push_back(c->Distribution()); });
  return out;
}

void FrameStatistics::CloseDumps() {
  ForEachChannel([](ChannelCounters* c) { c->dump.Close(); });
}

void RateWindow::Add(int64_t timeMs, uint64_t frames, uint64_t bytes) {
  // With a span of 3000 and samples each second from 0, adding 4000 drops 0 and keeps 1000 as the
  // start.
  samples_.push_back(Sample{timeMs, frames, bytes});
  // Keep the newest sample that is at least spanMs old as the window's
  // start, and drop everything older.
  while (samples_.size() > 2 && samples_[1].timeMs <= timeMs - spanMs_)
    samples_.pop_front();
}

double RateWindow::PerSecond(uint64_t Sample::*field) const {
  if (samples_.size() < 2) return 0;
  const Sample& first = samples_.front();
  const Sample& last = samples_.back();
  int64_t elapsed = last.timeMs - first.timeMs;
  // Falling counters would wrap in the unsigned subtraction. Otherwise 75 frames over 3000 ms give
  // 25.
  if (elapsed <= 0 || last.*field < first.*field) return 0;
  return static_cast<double>(last.*field - first.*field) * 1000.0 /
         static_cast<double>(elapsed);
}

double RateWindow::FramesPerSecond() const {
  return PerSecond(&Sample::frames);
}

double RateWindow::KilobitsPerSecond() const {
  return PerSecond(&Sample::bytes) * 8.0 / 1000.0;
}

}  // namespace norv
