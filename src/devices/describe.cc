// DescribeDevices: the device description document, sent to the
// host and saved as the configuration file.
//
// Elements are found or created in the order the document fixes, so a
// channel's elements land where they were first needed and attributes keep
// the order in which they were first set.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "devices/device_list.h"
#include "link/abi.h"
#include "link/host_request.h"
#include "link/outbound.h"
#include "platform/platform.h"
#include "recording/ps_format.h"
#include "xml/safe_file.h"
#include "xml/xml.h"

namespace norv {

const char kConfigurationFile[] = "quorvane.xml";

namespace {

constexpr int kDefaultMaxPresets = 16;

// A new, empty last child of `parent`, built in place (not copied in).  It
// is linked at once, so the tree owns it whatever happens next.
TiXmlElement* NewChild(TiXmlElement* parent, const char* name) {
  return parent->LinkEndChild(new TiXmlElement(name))->ToElement();
}

// A new last child of `parent` carrying `attribute` = `number`.
TiXmlElement* NumberedChild(TiXmlElement* parent, const char* name,
                            const char* attribute, int number) {
  TiXmlElement* child = NewChild(parent, name);
  WriteIntAttribute(*child, attribute, number);
  return child;
}

// The elements of one Device element that the description looks up again
// and again, each created where it is first needed and then found through
// these tables instead of a search among its siblings.  Every element of
// the document is made here, so a table holds exactly what a search by
// number would find.
class DeviceElements {
 public:
  explicit DeviceElements(TiXmlElement* deviceElement)
      : device(deviceElement) {}

  // Video/Input or Audio/Input with Number = k.
  TiXmlElement* Input(StreamKind kind, int k) {
    const bool video = kind == StreamKind::kVideo;
    TiXmlElement*& parent = video ? video_ : audio_;
    if (parent == nullptr) {
      parent = FindOrCreateChild(device, video ? "Video" : "Audio");
    }
    return Lookup(video ? videoInputs_ : audioInputs_, parent, "Input", k);
  }
  // Codec/Encoder/Channel (video) or Codec/Encoder/AudioChannel with
  // Number = k.
  TiXmlElement* CodecChannel(StreamKind kind, int k) {
    const bool video = kind == StreamKind::kVideo;
    if (encoder_ == nullptr) {
      TiXmlElement* codec =
          FindOrCreateChildByNumber(device, "Codec", "Encoders", 1);
      encoder_ = FindOrCreateChildByNumber(codec, "Encoder", "Number", 0);
    }
    return Lookup(video ? channels_ : audioChannels_, encoder_,
                  video ? "Channel" : "AudioChannel", k);
  }

  TiXmlElement* const device;

 private:
  typedef std::map<int, TiXmlElement*> Table;

  static TiXmlElement* Lookup(Table& table, TiXmlElement* parent,
                              const char* name, int k) {
    TiXmlElement*& element = table[k];
    if (element == nullptr) element = NumberedChild(parent, name, "Number", k);
    return element;
  }

  TiXmlElement* video_ = nullptr;
  TiXmlElement* audio_ = nullptr;
  TiXmlElement* encoder_ = nullptr;
  Table videoInputs_;
  Table audioInputs_;
  Table channels_;
  Table audioChannels_;
};

const char kPresetsElement[] = "DigPTZ";

// The configuration children of an Input element: a Private element with
// the default name, then copies of the stored elements (kept in
// element-name order by the map), for video without a stored DigPTZ with
// the default preset block among them where a stored one would stand.
// They sit beside Private, where a configuration document carries them, so
// the saved file reads back; and since the block read back is stored like
// any other, it stands in that same place at the next start.
void WriteInputConfig(TiXmlElement* input, const InputConfig& config,
                      bool addDefaultPresets) {
  FindOrCreateChildByAttribute(input, "Private", "DefaultName",
                               config.defaultName.c_str());
  bool presetsDue =
      addDefaultPresets && config.elements.count(kPresetsElement) == 0;
  auto addPresets = [&] {
    TiXmlElement* presets =
        NewChild(NewChild(input, kPresetsElement), "Presets");
    WriteIntAttribute(*presets, "MaxPresets", kDefaultMaxPresets);
    presetsDue = false;
  };
  for (const auto& stored : config.elements) {
    if (presetsDue && stored.first > kPresetsElement) addPresets();
    if (stored.second) input->InsertEndChild(*stored.second);
  }
  if (presetsDue) addPresets();
}

void AddMotionWindow(TiXmlElement* channel) {
  WriteIntAttribute(*channel, "MotionWindows", 1);
  TiXmlElement& motion = *NewChild(channel, "Motion");
  WriteIntAttribute(motion, "Left", 1);
  WriteIntAttribute(motion, "Right", 2);
  WriteIntAttribute(motion, "Top", 1);
  WriteIntAttribute(motion, "Bottom", 2);
  WriteIntAttribute(motion, "Exclude", 0);
  WriteIntAttribute(motion, "Sensitivity", 1);
  WriteIntAttribute(motion, "Percentage", 1);
}

// Each video Channel element of a device once, in the order first met.
class ChannelSet {
 public:
  void Add(TiXmlElement* channel) {
    if (seen.insert(channel).second) inOrder.push_back(channel);
  }

  std::vector<TiXmlElement*> inOrder;
  std::set<TiXmlElement*> seen;
};

// Names, configuration children and enables of one kind of inputs.  Only
// video gets the default preset block and has its Channel elements
// remembered for their motion windows.
void DescribeInputs(DeviceElements& elements,
                    const std::map<int32_t, InputConfig>& inputs,
                    StreamKind kind, ChannelSet& videoChannels) {
  const bool video = kind == StreamKind::kVideo;
  for (const auto& entry : inputs) {
    const int k = entry.first;
    const InputConfig& config = entry.second;
    TiXmlElement* input = elements.Input(kind, k);
    if (!config.name.empty()) input->SetAttribute("Name", config.name);
    WriteInputConfig(input, config, video);
    TiXmlElement* channel = elements.CodecChannel(kind, k);
    if (video) videoChannels.Add(channel);
    WriteIntAttribute(*channel, "Enabled", config.enabled ? 1 : 0);
  }
}

void DescribeDevice(DeviceElements& elements, const CDevice& device) {
  TiXmlElement* element = elements.device;
  WriteIntAttribute(*element, "Enabled", device.enabled ? 1 : 0);
  element->SetAttribute("ipAddress", device.address.text);
  element->SetAttribute("Name", device.address.text);

  ChannelSet videoChannels;

  for (const auto& entry : device.videoStreams) {
    const int k = entry.first;
    const StreamInfo& stream = entry.second;
    elements.Input(StreamKind::kVideo, k)->SetAttribute("Name", stream.name);
    TiXmlElement* channel = elements.CodecChannel(StreamKind::kVideo, k);
    videoChannels.Add(channel);
    WriteIntAttribute(*channel, "Height", stream.height);
    WriteIntAttribute(*channel, "Width", stream.width);
    WriteIntAttribute(*channel, "Standard", stream.standard);
    WriteIntAttribute(*channel, "Quality", -1);
    WriteIntAttribute(*channel, "Framerate", 30);
    WriteIntAttribute(*channel, "ID",
                      static_cast<int>(VideoChannelId(device.number, k)));
  }
  for (const auto& entry : device.audioStreams) {
    const int k = entry.first;
    const StreamInfo& stream = entry.second;
    elements.Input(StreamKind::kAudio, k)->SetAttribute("Name", stream.name);
    TiXmlElement* channel = elements.CodecChannel(StreamKind::kAudio, k);
    WriteIntAttribute(*channel, "Standard", stream.standard);
    WriteIntAttribute(*channel, "SampleRate", stream.sampleRate);
    WriteIntAttribute(*channel, "BufSizeSamples", stream.bufSizeSamples);
    WriteIntAttribute(*channel, "ID",
                      static_cast<int>(AudioChannelId(device.number, k)));
  }
  DescribeInputs(elements, device.videoInputs, StreamKind::kVideo,
                 videoChannels);
  DescribeInputs(elements, device.audioInputs, StreamKind::kAudio,
                 videoChannels);
  for (TiXmlElement* channel : videoChannels.inOrder) AddMotionWindow(channel);
}

// Every text the description is sent or saved as must read back with the
// plug-in's own parser; what the tree holds is built to make sure of that,
// and these checks keep a slip there from reaching the host or the file.
void SendCheckedDescription(const std::string& compact) {
  if (!ReadsBack(compact)) {
    LogMessage(kModuleId, StoredHostCallback(), kLogLevel,
               "The device description does not read back; not sent.");
    return;
  }
  SendDocumentText(compact, kRequestConfigDocument);
}

// A text that does not read back would lose every device at the next
// start: the previous file stays.  With `saves`, the first failed save of
// a run of them is logged with its reason, and the first that works again.
void SaveCheckedConfiguration(const std::string& fileForm,
                              ConfigurationSaves* saves) {
  if (!ReadsBack(fileForm)) {
    LogMessage(kModuleId, StoredHostCallback(), kLogLevel,
               "The configuration does not read back; %s keeps its "
               "previous content.",
               kConfigurationFile);
    return;
  }
  std::string reason;
  const bool saved = SafeSaveText(fileForm, kConfigurationFile, &reason);
  if (saves == nullptr || saved != saves->failing) return;
  saves->failing = !saved;
  if (saved) {
    LogMessage(kModuleId, StoredHostCallback(), kLogLevel, "Saved %s again.",
               kConfigurationFile);
  } else {
    LogMessage(kModuleId, StoredHostCallback(), kLogLevel,
               "Failed to save %s: %s; trying again at every report.",
               kConfigurationFile, reason.c_str());
  }
}


// The description document of `devices` in `document` (empty before).
void BuildDescription(const DeviceList& devices, TiXmlDocument& document) {
  document.InsertEndChild(EmptyDeclaration());
  TiXmlElement* root =
      document.InsertEndChild(TiXmlElement("Xarv"))->ToElement();
  WriteIntAttribute(*root, "Delta", 0);
  TiXmlElement* devicesElement = FindOrCreateChildByNumber(
      root, "Devices", "ID", static_cast<int>(kModuleId));
  devicesElement->SetAttribute("Description", "Quorvane");
  // Devices that share a number share one Device element.
  std::map<int32_t, DeviceElements> byNumber;
  for (const boost::shared_ptr<CDevice>& device : devices) {
    if (!device) continue;
    auto found = byNumber.find(device->number);
    if (found == byNumber.end()) {
      TiXmlElement* element =
          NumberedChild(devicesElement, "Device", "Number", device->number);
      found = byNumber.emplace(device->number, DeviceElements(element)).first;
    }
    DescribeDevice(found->second, *device);
  }
}

// What the openings of the devices' recordings may add to the description:
// a stream's name (at most kStreamNameBytes bytes, each printed as at
// most six) becomes the default name of a channel that has none and part of
// its name, and the stream's numbers take the place of zeros.
size_t SubscriptionRoom(const DeviceList& devices) {
  constexpr size_t kStreamNameBytes = 32;  // a recording's name field
  constexpr size_t kNameRoom = 2 * 6 * kStreamNameBytes;
  constexpr size_t kVideoNumbersRoom = 3 * 10;  // height, width, standard
  constexpr size_t kAudioNumbersRoom = 10 + 4 + 4;
  size_t room = 0;
  for (const boost::shared_ptr<CDevice>& device : devices) {
    if (!device) continue;
    for (const auto& input : device->videoInputs) {
      room += kVideoNumbersRoom +
              (input.second.defaultName.empty() ? kNameRoom : 0);
    }
    for (const auto& input : device->audioInputs) {
      room += kAudioNumbersRoom +
              (input.second.defaultName.empty() ? kNameRoom : 0);
    }
  }
  return room;
}

// The size of the saved file of `fileForm` ("\n" line ends) with the
// system's line ends.
size_t SavedFileBytes(const std::string& fileForm) {
  const size_t lines =
      static_cast<size_t>(std::count(fileForm.begin(), fileForm.end(), '\n'));
  return fileForm.size() + lines * (std::strlen(platform::TextLineEnd()) - 1);
}

}  // namespace

bool DescriptionFits(const DeviceList& devices, std::string* why) {
  DeviceList arranged = CopyDeviceList(devices);
  ArrangeDeviceList(arranged, false);
  std::string compact;
  std::string fileForm;
  {
    TiXmlDocument document;
    BuildDescription(arranged, document);
    PrintBothForms(document, &compact, &fileForm);
  }
  const size_t room = SubscriptionRoom(arranged);
  if (std::max(compact.size(), SavedFileBytes(fileForm)) >
      kMaxDocumentBytes - std::min(room, kMaxDocumentBytes)) {
    if (why != nullptr) {
      *why = "its device description would be larger than " +
             std::to_string(kMaxDocumentBytes) + " bytes";
    }
    return false;
  }
  // What the printer makes of the tree reads back by construction, which
  // DescribeDevices checks again on the way out; only the size depends on
  // what the host sent, and parsing the texts here too would cost more than
  // building and printing them.
  return true;
}

void DescribeDevices(const DeviceList& devices, ConfigurationSaves* saves) {
  TiXmlDocument document;
  BuildDescription(devices, document);
  // Printed in one walk for both uses.  A new document has no byte-order
  // mark, so the saved text is the file SafeSaveFile would write.
  std::string compact;
  std::string fileForm;
  PrintBothForms(document, &compact, &fileForm);
  SendCheckedDescription(compact);
  SaveCheckedConfiguration(fileForm, saves);
}

}  // namespace norv
