// DeviceAddress parsing, InputConfig's copy rule and stored elements,
// CDevice construction, lookup, the channel counts and the channel name
// rule.
#include "devices/device.h"

#include <cstdio>
#include <iterator>
#include <map>
#include <string>

#include <tinyxml.h>

#include "xml/xml.h"

namespace norv {

namespace {

// A signed 32-bit count widened with its sign, as the address holds it.
uint64_t WidenCount(int count) {
  return static_cast<uint64_t>(static_cast<int64_t>(count));
}

// Decimal text padded on the left with '0' to at least three characters;
// for a negative number the zeros go in front of the minus sign.
std::string PadNumber(int32_t value) {
  std::string text = std::to_string(value);
  if (text.size() < 3) text.insert(0, 3 - text.size(), '0');
  return text;
}

}  // namespace

DeviceAddress::DeviceAddress()
    : deviceCount(1), videoChannels(1), audioChannels(1) {}

DeviceAddress::DeviceAddress(const std::string& addressText)
    : text(addressText),
      path(addressText),
      deviceCount(1),
      videoChannels(1),
      audioChannels(1) {
  const size_t hash = addressText.find('#');
  if (hash == std::string::npos) return;
  path = addressText.substr(0, hash);
  const std::string counts = addressText.substr(hash + 1);
  int a = 0;
  int b = 0;
  int c = 0;
  if (std::sscanf(counts.c_str(), "%d.%d.%d", &a, &b, &c) == 3) {
    deviceCount = WidenCount(a);
    videoChannels = WidenCount(b);
    audioChannels = WidenCount(c);
  }
}

InputConfig::InputConfig() : enabled(true) {}

InputConfig::InputConfig(const InputConfig& other) : enabled(true) {
  *this = other;
}

InputConfig& InputConfig::operator=(const InputConfig& other) {
  if (this == &other) return *this;
  defaultName = other.defaultName;
  enabled = other.enabled;
  elements.clear();
  for (const auto& entry : other.elements) StoreElement(entry.second.get());
  return *this;
}

InputConfig::~InputConfig() {}

bool InputConfig::StoreElement(const TiXmlElement* element) {
  if (element == nullptr) return false;
  // Only what can stand inside the description, wherever it came from.
  elements[element->ValueStr()].reset(CopyPlainElement(*element));
  return true;
}

CDevice::CDevice(int32_t deviceNumber, const DeviceAddress& deviceAddress)
    : enabled(true), address(deviceAddress), number(deviceNumber) {}

CDevice::CDevice(int32_t deviceNumber, const CDevice& templateDevice)
    : enabled(templateDevice.enabled),
      address(templateDevice.address),
      videoStreams(templateDevice.videoStreams),
      audioStreams(templateDevice.audioStreams),
      // Copied by InputConfig's copy rule: every name starts empty.
      videoInputs(templateDevice.videoInputs),
      audioInputs(templateDevice.audioInputs),
      number(deviceNumber) {}

namespace {

int32_t LowSigned32(uint64_t count) {
  return static_cast<int32_t>(static_cast<uint32_t>(count & 0xFFFFFFFFu));
}

// Sizes one pair of tables to `count` channels (see ResizeChannels).  A
// negative count leaves both tables as they are.
void ResizePair(std::map<int32_t, StreamInfo>& streams,
                std::map<int32_t, InputConfig>& inputs, uint64_t count,
                int32_t deviceNumber) {
  const int32_t channels = ChannelCount(count);
  if (channels < 0) return;
  // Trimming goes by the number of entries, not by index.
  const size_t kept = static_cast<size_t>(channels);
  while (inputs.size() > kept) inputs.erase(std::prev(inputs.end()));
  while (streams.size() > kept) streams.erase(std::prev(streams.end()));

  for (int32_t k = 0; k < channels; ++k) {
    if (inputs.find(k) == inputs.end()) {
      InputConfig& added = inputs[k];
      added = inputs.begin()->second;  // Lowest channel; itself when lowest.
    }
    if (streams.find(k) == streams.end()) {
      StreamInfo& added = streams[k];
      added = streams.begin()->second;
    }
    InputConfig& input = inputs[k];
    if (input.name.empty()) {
      input.name = ChannelName(deviceNumber, k, input.defaultName);
    }
  }
}

}  // namespace

int32_t ChannelCount(uint64_t count) {
  const int32_t channels = LowSigned32(count);
  return channels > kMaxChannelsPerKind ? kMaxChannelsPerKind : channels;
}

bool ExceedsChannelLimit(uint64_t count) {
  return LowSigned32(count) > kMaxChannelsPerKind;
}

DeviceChannels ChannelsOf(const DeviceAddress& address) {
  return {ChannelCount(address.videoChannels),
          ChannelCount(address.audioChannels)};
}

void CDevice::ResizeChannels() {
  ResizePair(videoStreams, videoInputs, address.videoChannels, number);
  ResizePair(audioStreams, audioInputs, address.audioChannels, number);
}

namespace {

void CopyNames(const std::map<int32_t, InputConfig>& from,
               std::map<int32_t, InputConfig>& to) {
  std::map<int32_t, InputConfig>::iterator target = to.begin();
  for (const auto& entry : from) (target++)->second.name = entry.second.name;
}

}  // namespace

DeviceList CopyDeviceList(const DeviceList& devices) {
  DeviceList copy;
  copy.reserve(devices.size());
  for (const boost::shared_ptr<CDevice>& device : devices) {
    boost::shared_ptr<CDevice> twin;
    if (device) {
      twin.reset(new CDevice(*device));
      CopyNames(device->videoInputs, twin->videoInputs);
      CopyNames(device->audioInputs, twin->audioInputs);
    }
    copy.push_back(twin);
  }
  return copy;
}

boost::shared_ptr<CDevice> FindDevice(const DeviceList& devices,
                                      int32_t number) {
  for (const boost::shared_ptr<CDevice>& device : devices) {
    if (device && device->number == number) return device;
  }
  return boost::shared_ptr<CDevice>();
}

std::string ChannelName(int32_t deviceNumber, int32_t channelIndex,
                        const std::string& baseName) {
  return PadNumber(deviceNumber) + "-" + PadNumber(channelIndex) + "-" +
         baseName;
}

}  // namespace norv
