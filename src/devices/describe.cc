// CModule::DescribeDevices: the device description document, sent to the
// host and saved as the configuration file.
//
// Elements are found or created in the order the document fixes, so a
// channel's elements land where they were first needed and attributes keep
// the order in which they were first set.
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include <tinyxml.h>

#include "devices/device.h"
#include "host/host_request.h"
#include "host/module.h"
#include "host/outbound.h"
#include "xml/safe_file.h"
#include "xml/xml.h"

namespace norv {

const char kConfigurationFile[] = "quorvane.xml";

namespace {

constexpr uint32_t kDescriptionMessageCode = 256;
constexpr int kDefaultMaxPresets = 16;

// Codec/Encoder/<channelElement> with Number = k under a Device element.
TiXmlElement* CodecChannel(TiXmlElement* device, const char* channelElement,
                           int k) {
  TiXmlElement* codec =
      FindOrCreateChildByNumber(device, "Codec", "Encoders", 1);
  TiXmlElement* encoder =
      FindOrCreateChildByNumber(codec, "Encoder", "Number", 0);
  return FindOrCreateChildByNumber(encoder, channelElement, "Number", k);
}

// Video/Input or Audio/Input with Number = k under a Device element.
TiXmlElement* InputElement(TiXmlElement* device, const char* kind, int k) {
  return FindOrCreateChildByNumber(FindOrCreateChild(device, kind), "Input",
                                   "Number", k);
}

// The configuration children of an Input element: a Private element with
// the default name, then copies of the stored elements (kept in
// element-name order by the map) and, for video without a stored DigPTZ,
// the default preset block.  They sit beside Private, where a
// configuration document carries them, so the saved file reads back.
void WriteInputConfig(TiXmlElement* input, const InputConfig& config,
                      bool addDefaultPresets) {
  FindOrCreateChildByAttribute(input, "Private", "DefaultName",
                               config.defaultName.c_str());
  for (const auto& stored : config.elements) {
    if (stored.second) input->InsertEndChild(*stored.second);
  }
  if (addDefaultPresets && config.elements.count("DigPTZ") == 0) {
    TiXmlElement digPtz("DigPTZ");
    TiXmlElement presets("Presets");
    WriteIntAttribute(presets, "MaxPresets", kDefaultMaxPresets);
    digPtz.InsertEndChild(presets);
    input->InsertEndChild(digPtz);
  }
}

void AddMotionWindow(TiXmlElement* channel) {
  WriteIntAttribute(*channel, "MotionWindows", 1);
  TiXmlElement motion("Motion");
  WriteIntAttribute(motion, "Left", 1);
  WriteIntAttribute(motion, "Right", 2);
  WriteIntAttribute(motion, "Top", 1);
  WriteIntAttribute(motion, "Bottom", 2);
  WriteIntAttribute(motion, "Exclude", 0);
  WriteIntAttribute(motion, "Sensitivity", 1);
  WriteIntAttribute(motion, "Percentage", 1);
  channel->InsertEndChild(motion);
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
void DescribeInputs(TiXmlElement* device,
                    const std::map<int32_t, InputConfig>& inputs,
                    const char* kind, const char* channelElement, bool video,
                    ChannelSet& videoChannels) {
  for (const auto& entry : inputs) {
    const int k = entry.first;
    const InputConfig& config = entry.second;
    TiXmlElement* input = InputElement(device, kind, k);
    if (!config.name.empty()) input->SetAttribute("Name", config.name);
    WriteInputConfig(input, config, video);
    TiXmlElement* channel = CodecChannel(device, channelElement, k);
    if (video) videoChannels.Add(channel);
    WriteIntAttribute(*channel, "Enabled", config.enabled ? 1 : 0);
  }
}

void DescribeDevice(TiXmlElement* devicesElement, const CDevice& device) {
  TiXmlElement* element = FindOrCreateChildByNumber(devicesElement, "Device",
                                                    "Number", device.number);
  WriteIntAttribute(*element, "Enabled", device.enabled ? 1 : 0);
  element->SetAttribute("ipAddress", device.address.text);
  element->SetAttribute("Name", device.address.text);

  ChannelSet videoChannels;

  for (const auto& entry : device.videoStreams) {
    const int k = entry.first;
    const StreamInfo& stream = entry.second;
    InputElement(element, "Video", k)->SetAttribute("Name", stream.name);
    TiXmlElement* channel = CodecChannel(element, "Channel", k);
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
    InputElement(element, "Audio", k)->SetAttribute("Name", stream.name);
    TiXmlElement* channel = CodecChannel(element, "AudioChannel", k);
    WriteIntAttribute(*channel, "Standard", stream.standard);
    WriteIntAttribute(*channel, "SampleRate", stream.sampleRate);
    WriteIntAttribute(*channel, "BufSizeSamples", stream.bufSizeSamples);
    WriteIntAttribute(*channel, "ID",
                      static_cast<int>(AudioChannelId(device.number, k)));
  }
  DescribeInputs(element, device.videoInputs, "Video", "Channel", true,
                 videoChannels);
  DescribeInputs(element, device.audioInputs, "Audio", "AudioChannel", false,
                 videoChannels);
  for (TiXmlElement* channel : videoChannels.inOrder) AddMotionWindow(channel);
}

}  // namespace

void CModule::DescribeDevices() {
  TiXmlDocument document;
  document.InsertEndChild(EmptyDeclaration());
  TiXmlElement* root =
      document.InsertEndChild(TiXmlElement("Xarv"))->ToElement();
  WriteIntAttribute(*root, "Delta", 0);
  TiXmlElement* devicesElement = FindOrCreateChildByNumber(
      root, "Devices", "ID", static_cast<int>(kModuleId));
  devicesElement->SetAttribute("Description", "Quorvane");
  for (const boost::shared_ptr<CDevice>& device : devices) {
    if (device) DescribeDevice(devicesElement, *device);
  }
  SendDocument(document, kDescriptionMessageCode);
  SafeSaveFile(document, kConfigurationFile);
}

}  // namespace norv
