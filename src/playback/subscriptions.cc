// The outlet's subscriptions: the rebuild that keeps a player's lists in line
// with the devices it serves (channel k of a kind plays stream k mod the
// number of streams of that kind), and the subscribing that binds each
// channel and writes the stream's properties into the device.
#include <algorithm>
#include <utility>

#include <boost/thread/lock_guard.hpp>

#include "playback/outlet.h"

namespace norv {

namespace {

// Keeps two lists, video and audio, of which device channel plays which stream, and applies them
// to the devices. A rebuild drops the entries no longer wanted, adds the missing ones and assigns
// streams; subscribing then finds a channel's entry and copies the matching stream's data into the
// device. Both work on the outlet's lists under its lock. A channel that has no entry yet is
// passed over, so ServeDevices has to run before subscribing can take effect.
typedef std::pair<int32_t, int32_t> ChannelKey;  // device, channel index
typedef std::map<ChannelKey, size_t> PositionIndex;

// Position of each (device, channel) pair in the list; the first one when
// a pair repeats.
PositionIndex IndexPositions(const SubscriptionList& subscriptions) {
  PositionIndex positions;
  for (size_t i = 0; i < subscriptions.size(); ++i) {
    const ChannelSubscription& s = subscriptions[i];
    // emplace leaves an existing key alone, which is what makes the first of a repeated pair win,
    // as in the linear search below.
    positions.emplace(ChannelKey(s.deviceNumber, s.channelIndex), i);
  }
  return positions;
}

// Linear search, enough for a single channel. The pointer leads into the list, so it is good only
// until the list is next rebuilt.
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

// Looks up by index instead of scanning. `positions` must have been made from this same list, with
// nothing added or erased since, or the index may name another channel's entry.
ChannelSubscription* FindSubscription(SubscriptionList& subscriptions,
                                      const PositionIndex& positions,
                                      int32_t deviceNumber,
                                      int32_t channelIndex) {
  PositionIndex::const_iterator it =
      positions.find(ChannelKey(deviceNumber, channelIndex));
  return it == positions.end() ? nullptr : &subscriptions[it->second];
}

// The subscription's part of SubscribeChannel, `lock` held by the caller.
void Subscribe(ChannelSubscription& s, const StreamList& streams,
               int32_t deviceNumber, bool deviceEnabled, int32_t channelIndex,
               InputConfig& configuration, StreamInfo& properties) {
  const StreamInfo* stream = nullptr;
  for (const StreamInfo& candidate : streams) {
    if (candidate.streamId == s.streamId) {
      stream = &candidate;
      break;
    }
  }
  // An id that matches no stream, as when the stream list is empty, leaves the subscription,
  // configuration and properties as they were.
  if (stream == nullptr) return;
  // Both switches must be on: a disabled device keeps its channels off whatever their own setting.
  s.enabled = deviceEnabled && configuration.enabled;
  // Names are filled in only while there is no default name, so subscribing again keeps them even
  // if the channel now plays another stream; the properties below are overwritten each time.
  if (configuration.defaultName.empty()) {
    configuration.defaultName = stream->name;
    configuration.name = ChannelName(deviceNumber, channelIndex, stream->name);
  }
  properties = *stream;
}

}  // namespace

void RebuildSubscriptions(SubscriptionList& subscriptions,
                          const StreamList& streams,
                          const std::set<int32_t>& deviceNumbers,
                          int32_t channelCount) {
  // Gives each device the same channel count and leaves the work to the overload below.
  std::map<int32_t, int32_t> channelCounts;
  for (int32_t d : deviceNumbers) channelCounts.emplace(d, channelCount);
  RebuildSubscriptions(subscriptions, streams, channelCounts);
}

void RebuildSubscriptions(SubscriptionList& subscriptions,
                          const StreamList& streams,
                          const std::map<int32_t, int32_t>& channelCounts) {
  // Erasing comes before indexing because it shifts the later entries. With a count of 2, channels
  // 0 and 1 stay and channel 2 goes; a device missing from the map loses all its entries.
  subscriptions.erase(
      std::remove_if(subscriptions.begin(), subscriptions.end(),
                     [&](const ChannelSubscription& s) {
                       std::map<int32_t, int32_t>::const_iterator it =
                           channelCounts.find(s.deviceNumber);
                       return it == channelCounts.end() ||
                              s.channelIndex >= it->second;
                     }),
      subscriptions.end());
  PositionIndex positions = IndexPositions(subscriptions);
  for (const auto& device : channelCounts) {
    const int32_t d = device.first;
    for (int32_t k = 0; k < device.second; ++k) {
      // One call both searches and reserves. With 4 entries in the list, a new pair is given
      // position 4, just where push_back then puts it; a known pair keeps its old position and its
      // entry's state.
      auto found = positions.emplace(ChannelKey(d, k), subscriptions.size());
      if (found.second) {
        ChannelSubscription fresh;
        fresh.deviceNumber = d;
        fresh.channelIndex = k;
        subscriptions.push_back(fresh);
      }
      // Taken by index after the push_back, since growing the list may move its elements.
      ChannelSubscription& s = subscriptions[found.first->second];
      // With 2 streams, channels 0 to 4 get streams 0, 1, 0, 1, 0. The test for an empty list also
      // avoids a modulo by zero.
      s.streamId =
          streams.empty()
              ? kNoStream
              : streams[static_cast<size_t>(k) % streams.size()].streamId;
    }
  }
}

void COutlet::SubscribeChannel(StreamKind kind, int32_t deviceNumber,
                               bool deviceEnabled, int32_t channelIndex,
                               InputConfig& configuration,
                               StreamInfo& properties) {
  boost::lock_guard<boost::mutex> guard(lock);
  ChannelSubscription* s =
      FindSubscription(SubscriptionsOf(kind), deviceNumber, channelIndex);
  if (s == nullptr) return;
  Subscribe(*s, StreamsOf(kind), deviceNumber, deviceEnabled, channelIndex,
            configuration, properties);
}

void COutlet::SubscribeDevices(const std::vector<CDevice*>& devices) {
  // Only the controller's thread moves subscriptions within the lists, so
  // their positions hold while this call runs; the playback thread changes
  // only their states, under the lock.
  const PositionIndex videoPositions = IndexPositions(videoSubscriptions);
  const PositionIndex audioPositions = IndexPositions(audioSubscriptions);
  for (CDevice* device : devices) {
    SubscribeKind(StreamKind::kVideo, videoPositions, *device);
    SubscribeKind(StreamKind::kAudio, audioPositions, *device);
  }
}

void COutlet::SubscribeKind(StreamKind kind, const PositionIndex& positions,
                            CDevice& device) {
  const bool video = kind == StreamKind::kVideo;
  const DeviceChannels counts = ChannelsOf(device.address);
  const int32_t channels = video ? counts.video : counts.audio;
  std::map<int32_t, InputConfig>& inputs =
      video ? device.videoInputs : device.audioInputs;
  std::map<int32_t, StreamInfo>& properties =
      video ? device.videoStreams : device.audioStreams;
  SubscriptionList& subscriptions = SubscriptionsOf(kind);
  const StreamList& streams = StreamsOf(kind);
  for (int32_t k = 0; k < channels; ++k) {
    // Both entries are made with defaults when the device lacks them.
    InputConfig& configuration = inputs[k];
    StreamInfo& stream = properties[k];
    // Locked per channel, so the playback thread can get in between two channels of a long run.
    // Subscribe must not lock again, as boost::mutex is not recursive.
    boost::lock_guard<boost::mutex> guard(lock);
    ChannelSubscription* s =
        FindSubscription(subscriptions, positions, device.number, k);
    if (s != nullptr) {
      Subscribe(*s, streams, device.number, device.enabled, k, configuration,
                stream);
    }
  }
}

void COutlet::ServeDevices(const DeviceChannelMap& devices) {
  std::map<int32_t, int32_t> video;
  std::map<int32_t, int32_t> audio;
  for (const auto& device : devices) {
    // The end hint makes each insertion cheap when device numbers arrive in ascending order; it
    // does not affect the result.
    video.emplace_hint(video.end(), device.first, device.second.video);
    audio.emplace_hint(audio.end(), device.first, device.second.audio);
  }
  // The maps are built before locking to keep the hold short. One lock spans both rebuilds, so no
  // other holder sees new video entries beside old audio ones.
  boost::lock_guard<boost::mutex> guard(lock);
  RebuildSubscriptions(videoSubscriptions, videoStreamList, video);
  RebuildSubscriptions(audioSubscriptions, audioStreamList, audio);
}

std::vector<int32_t> COutlet::DeviceNumbers() {
  // The set merges a device's many entries across both lists and yields the numbers in ascending
  // order. A device served with no channels of either kind has no entry and is not reported.
  std::set<int32_t> numbers;
  boost::lock_guard<boost::mutex> guard(lock);
  for (const SubscriptionList* list :
       {&videoSubscriptions, &audioSubscriptions}) {
    for (const ChannelSubscription& s : *list) numbers.insert(s.deviceNumber);
  }
  return std::vector<int32_t>(numbers.begin(), numbers.end());
}

}  // namespace norv
