// The device model: the simulated cameras the plug-in presents to the host.
//
// A CDevice has a number, an enabled flag, an address naming the recording
// it replays (and how many devices and channels that recording feeds), and
// per-channel stream properties and channel configuration for video and for
// audio.  A DeviceList (CModule::devices) owns the devices; the operations
// on a whole list are in device_list.h.
//
// This folder may use link/, xml/, recording/ (the rules of the recording
// format that say which streams are video and which audio) and platform/,
// as its library links them; it knows nothing of the players, which sit
// above it.
//
// Threading: no lock; only the run-loop thread touches the model.
#ifndef QUORVANE_DEVICES_DEVICE_H_
#define QUORVANE_DEVICES_DEVICE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <vector>

#include <boost/shared_ptr.hpp>

class TiXmlElement;

namespace norv {

// A device's address text, path#a.b.c, parsed.  Two addresses are equal
// when their texts are.
class DeviceAddress {
 public:
  DeviceAddress();
  explicit DeviceAddress(const std::string& addressText);

  bool operator==(const DeviceAddress& other) const {
    return text == other.text;
  }
  bool operator!=(const DeviceAddress& other) const {
    return text != other.text;
  }

  std::string text;
  std::string path;
  uint64_t deviceCount;    // a: devices that replay the recording
  uint64_t videoChannels;  // b: video channels per device
  uint64_t audioChannels;  // c: audio channels per device
};

// A device's channel counts, as ChannelCount narrows the counts of its
// address: what a player subscribes the device with.
struct DeviceChannels {
  int32_t video;
  int32_t audio;
  bool operator==(const DeviceChannels& o) const {
    return video == o.video && audio == o.audio;
  }
  bool operator!=(const DeviceChannels& o) const { return !(*this == o); }
};

// Channels of one kind that a device has at most.  Channel IDs stay
// distinct only for channel indices 0 to 15 (an audio channel's ID byte is
// its index plus 16), so a larger count in an address makes this many.
constexpr int32_t kMaxChannelsPerKind = 16;

// The channels of one kind that an address's count gives: the count's low 32
// bits as a signed value (zero or less: none), at most kMaxChannelsPerKind.
int32_t ChannelCount(uint64_t count);
// True when the count asks for more than kMaxChannelsPerKind channels.
bool ExceedsChannelLimit(uint64_t count);
// Both counts of `address`, each through ChannelCount.
DeviceChannels ChannelsOf(const DeviceAddress& address);

// Properties of one recorded stream.
class StreamInfo {
 public:
  int32_t height = 0;
  int32_t width = 0;
  int32_t standard = 0;
  int32_t streamId = 0;
  uint16_t bufSizeSamples = 0;
  uint16_t sampleRate = 0;
  std::string name;
};

// Configuration of one channel.  Copying (construction or assignment) copies
// the default name, the enable and deep copies of the stored elements; the
// target's name stays as it was (empty for a new copy).
class InputConfig {
 public:
  InputConfig();
  InputConfig(const InputConfig& other);
  InputConfig& operator=(const InputConfig& other);
  ~InputConfig();

  // Stores a deep copy of `element` under its name, replacing an earlier
  // one of that name.  The copy holds elements, attributes and text only
  // (CopyPlainElement): a comment, declaration, processing instruction or
  // other markup from the host could not stand where the description
  // prints it.  False, and nothing stored, for a null element.
  bool StoreElement(const TiXmlElement* element);

  std::string defaultName;
  std::string name;
  bool enabled;
  std::map<std::string, std::unique_ptr<TiXmlElement> > elements;
};

class CDevice {
 public:
  CDevice(int32_t deviceNumber, const DeviceAddress& deviceAddress);
  // A copy of `templateDevice` under another number, with empty channel
  // names.
  CDevice(int32_t deviceNumber, const CDevice& templateDevice);

  // Sizes both pairs of channel tables to the address's channel counts and
  // names unnamed channels.
  void ResizeChannels();

  bool enabled;
  DeviceAddress address;
  std::map<int32_t, StreamInfo> videoStreams;
  std::map<int32_t, StreamInfo> audioStreams;
  std::map<int32_t, InputConfig> videoInputs;
  std::map<int32_t, InputConfig> audioInputs;
  int32_t number;
};

typedef std::vector<boost::shared_ptr<CDevice> > DeviceList;

// A copy of every device of the list, channel names included (InputConfig's
// copy rule leaves them empty, so they are set afterwards); empty handles
// stay empty.  What the run loop falls back to when a change fails half way.
DeviceList CopyDeviceList(const DeviceList& devices);

// The first non-empty device with `number`, or null.
boost::shared_ptr<CDevice> FindDevice(const DeviceList& devices,
                                      int32_t number);

// The channel name rule: device number and channel index, each padded with
// '0' to at least three characters, joined by "-", then "-" and `baseName`.
std::string ChannelName(int32_t deviceNumber, int32_t channelIndex,
                        const std::string& baseName);

}  // namespace norv

#endif  // QUORVANE_DEVICES_DEVICE_H_
