#include <algorithm>

#include <boost/thread/lock_guard.hpp>

#include "playback/ps_thread.h"

namespace norv {

namespace {

ChannelSubscription* FindSubscription(SubscriptionList& subscriptions,
                                      int32_t deviceNumber,
                                      int32_t channelIndex) {
  for (ChannelSubscription& s : subscriptions) {
    if (s.deviceNumber == deviceNumber && s.channelIndex == channelIndex) {
      return &s;
    }
  }
  return nullptr;
}

}  // namespace

void RebuildSubscriptions(SubscriptionList& subscriptions,
                          const StreamList& streams,
                          const std::set<int32_t>& deviceNumbers,
                          int32_t channelCount) {
  subscriptions.erase(
      std::remove_if(subscriptions.begin(), subscriptions.end(),
                     [&](const ChannelSubscription& s) {
                       return deviceNumbers.count(s.deviceNumber) == 0 ||
                              s.channelIndex >= channelCount;
                     }),
      subscriptions.end());
  for (int32_t d : deviceNumbers) {
    for (int32_t k = 0; k < channelCount; ++k) {
      ChannelSubscription* s = FindSubscription(subscriptions, d, k);
      if (s == nullptr) {
        ChannelSubscription fresh;
        fresh.deviceNumber = d;
        fresh.channelIndex = k;
        subscriptions.push_back(fresh);
        s = &subscriptions.back();
      }
      s->streamId = streams.empty()
                        ? -1
                        : streams[static_cast<size_t>(k) % streams.size()]
                              .streamId;
    }
  }
}

void CPSThread::SubscribeChannel(SubscriptionList& subscriptions,
                                 const StreamList& streams,
                                 int32_t deviceNumber, bool deviceEnabled,
                                 int32_t channelIndex,
                                 InputConfig& configuration,
                                 StreamInfo& properties) {
  boost::lock_guard<boost::mutex> guard(lock);
  ChannelSubscription* s =
      FindSubscription(subscriptions, deviceNumber, channelIndex);
  if (s == nullptr) return;
  const StreamInfo* stream = nullptr;
  for (const StreamInfo& candidate : streams) {
    if (candidate.streamId == s->streamId) {
      stream = &candidate;
      break;
    }
  }
  if (stream == nullptr) return;
  s->enabled = deviceEnabled && configuration.enabled;
  if (configuration.defaultName.empty()) {
    configuration.defaultName = stream->name;
    configuration.name = ChannelName(deviceNumber, channelIndex, stream->name);
  }
  properties = *stream;
}

}  // namespace norv
