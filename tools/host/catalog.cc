#include "catalog.h"

#include "abi.h"

namespace norv {

void ChannelCatalog::Apply(const DocumentSummary& summary) {
  std::lock_guard<std::mutex> hold(lock_);
  if (summary.isDescription) {
    descriptions_++;
    for (auto& entry : channels_) entry.second.described = false;
    for (const DeviceInfo& device : summary.devices) {
      for (const ChannelInfo& c : device.channels) {
        ChannelState& state = channels_[c.id];
        state.described = true;
        state.info = c;
      }
    }
  }
  for (const StatusChange& s : summary.connections)
    channels_[abi::ChannelId(s.module, s.device, false, s.index)].connected =
        s.on;
  for (const StatusChange& s : summary.motions)
    channels_[abi::ChannelId(s.module, s.device, false, s.index)].motion =
        s.on;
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

int ChannelCatalog::Descriptions() {
  std::lock_guard<std::mutex> hold(lock_);
  return descriptions_;
}

}  // namespace norv
