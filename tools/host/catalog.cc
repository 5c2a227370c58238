/*
 * Folds document summaries into a map of each channel's current state and a bounded history of its
 * changes, and hands out copies of both. Apply does all the writing: under one lock it takes in
 * the description first, then connection reports, then motion reports. ChangeLocked expects that
 * lock to be held. Readers lock too and return by value, so later documents do not alter what a
 * caller holds.
 */
#include "catalog.h"

#include "abi.h"

namespace norv {

void ChannelCatalog::ChangeLocked(uint32_t id, int* current,
                                  const StatusChange& s, int64_t atUs,
                                  bool motion) {
  int value = s.on ? 1 : 0;
  // The stored value starts at -1, so a channel's first report counts as a change even when it
  // says off.
  if (*current == value) return;
  *current = value;
  auto found = history_.find(id);
  if (found == history_.end()) {
    found = history_.emplace(id, ChannelHistory()).first;
    found->second.connections.reserve(kMaxEvents);
    found->second.motions.reserve(kMaxEvents);
  }
  ChannelHistory& h = found->second;
  std::vector<StatusEvent>& list = motion ? h.motions : h.connections;
  if (list.size() >= kMaxEvents) {
    h.dropped++;
    return;
  }
  list.push_back(StatusEvent{atUs, s.on, s.seconds, s.milliseconds});
}

void ChannelCatalog::Apply(const DocumentSummary& summary, int64_t atUs) {
  std::lock_guard<std::mutex> hold(lock_);
  if (summary.isDescription) {
    descriptions_++;
    devices_ = summary.devices;
    // Channels missing from the new description keep their entry, old info and last status; only
    // this flag is cleared.
    for (auto& entry : channels_) entry.second.described = false;
    for (const DeviceInfo& device : summary.devices) {
      for (const ChannelInfo& c : device.channels) {
        ChannelState& state = channels_[c.id];
        state.described = true;
        state.info = c;
      }
    }
  }
  for (const StatusChange& s : summary.connections) {
    // Reports concern video channels, so audio is false: device 2, index 3 gives module | 0x203.
    uint32_t id = abi::ChannelId(s.module, s.device, false, s.index);
    ChangeLocked(id, &channels_[id].connected, s, atUs, false);
  }
  for (const StatusChange& s : summary.motions) {
    uint32_t id = abi::ChannelId(s.module, s.device, false, s.index);
    ChangeLocked(id, &channels_[id].motion, s, atUs, true);
  }
}

ChannelHistory ChannelCatalog::History(uint32_t id) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = history_.find(id);
  return it == history_.end() ? ChannelHistory() : it->second;
}

ChannelState ChannelCatalog::Find(uint32_t id) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = channels_.find(id);
  return it == channels_.end() ? ChannelState() : it->second;
}

std::vector<ChannelState> ChannelCatalog::All() {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<ChannelState> out;
  for (auto& entry : channels_) {
    out.push_back(entry.second);
    out.back().info.id = entry.first;
  }
  return out;
}

std::vector<DeviceInfo> ChannelCatalog::Devices() {
  std::lock_guard<std::mutex> hold(lock_);
  return devices_;
}

int ChannelCatalog::Descriptions() {
  std::lock_guard<std::mutex> hold(lock_);
  return descriptions_;
}

}  // namespace norv
