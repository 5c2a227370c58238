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
                            uint32_t seconds, int milliseconds,
                            int64_t nowMs) {
  state.format = format;
  state.frames++;
  state.bytes += length;
  state.lastSeconds = seconds;
  state.lastMilliseconds = milliseconds;
  state.offsetMs =
      nowMs - (static_cast<int64_t>(seconds) * 1000 + milliseconds);
  // A new pass shifts the offset by up to a second, and a host that falls
  // behind by that much has lost the pace anyway: start a new base.
  if (!state.haveBase || state.offsetMs < state.baseOffsetMs ||
      state.offsetMs - state.baseOffsetMs >= kNewBaseMs) {
    state.baseOffsetMs = state.offsetMs;
    state.haveBase = true;
  }
  state.latenessMs = state.offsetMs - state.baseOffsetMs;
}

ChannelCounters* FrameStatistics::Channel(uint32_t id, uint32_t type) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = channels_.find(id);
  if (it != channels_.end()) return it->second.get();
  std::unique_ptr<ChannelCounters> counters(new ChannelCounters);
  counters->state.id = id;
  counters->state.type = type;
  ChannelCounters* result = counters.get();
  order_.push_back(result);
  channels_.emplace(id, std::move(counters));
  return result;
}

std::vector<FrameSnapshot> FrameStatistics::Snapshot() {
  std::vector<ChannelCounters*> channels;
  {
    std::lock_guard<std::mutex> hold(lock_);
    channels = order_;
  }
  std::vector<FrameSnapshot> out;
  out.reserve(channels.size());
  for (ChannelCounters* c : channels) {
    std::lock_guard<std::mutex> hold(c->lock);
    out.push_back(c->state);
  }
  return out;
}

void FrameStatistics::CloseDumps() {
  std::vector<ChannelCounters*> channels;
  {
    std::lock_guard<std::mutex> hold(lock_);
    channels = order_;
  }
  for (ChannelCounters* c : channels) {
    std::lock_guard<std::mutex> hold(c->lock);
    c->dump.Close();
  }
}

void RateWindow::Add(int64_t timeMs, uint64_t frames, uint64_t bytes) {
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
