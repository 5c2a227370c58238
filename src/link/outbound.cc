// The documents the plug-in sends on its own.  Each is assembled from the
// innermost element outwards; every finished element is inserted (copied)
// into its parent as that parent's only child.
#include "link/outbound.h"

#include <string>

#include <tinyxml.h>

#include "link/host_request.h"
#include "xml/xml.h"

namespace norv {

namespace {

// Sets the `Time` and `Milliseconds` attributes of a status element.
void WriteTime(TiXmlElement& element, uint32_t seconds,
               uint32_t milliseconds) {
  WriteIntAttribute(element, "Time", static_cast<int32_t>(seconds));
  WriteIntAttribute(element, "Milliseconds",
                    static_cast<int32_t>(milliseconds));
}

// Sends the finished root element behind an empty declaration.
void SendRoot(const TiXmlElement& root, uint32_t messageCode) {
  TiXmlDocument document;
  document.InsertEndChild(EmptyDeclaration());
  document.InsertEndChild(root);
  SendDocument(document, messageCode);
}

// Wraps the finished child of a device (`Codec` or `Video`) into
// Xarv/Devices/Device (with `Delta` = 0 on Xarv when asked) and sends the
// document as a status message.
void SendDeviceStatus(int32_t deviceNumber, const TiXmlElement& child,
                      bool withDelta) {
  TiXmlElement device("Device");
  WriteIntAttribute(device, "Number", deviceNumber);
  device.InsertEndChild(child);
  TiXmlElement devices("Devices");
  WriteIntAttribute(devices, "ID", static_cast<int>(kModuleId));
  devices.InsertEndChild(device);
  TiXmlElement root("Xarv");
  if (withDelta) WriteIntAttribute(root, "Delta", 0);
  root.InsertEndChild(devices);
  SendRoot(root, kRequestStatusDocument);
}

}  // namespace

int SendDocument(const TiXmlDocument& document, uint32_t messageCode) {
  if (StoredHostCallback() == nullptr) return 0;
  return SendDocumentText(PrintCompact(document), messageCode);
}

int SendDocumentText(const std::string& text, uint32_t messageCode) {
  HostCallback callback = StoredHostCallback();
  if (callback == nullptr) return 0;
  return SendRequest(callback, messageCode, kFormatDocument, kModuleId,
                     text.c_str(), static_cast<uint32_t>(text.size()));
}

void SendModuleRegistration() {
  if (StoredHostCallback() == nullptr) return;
  TiXmlElement module("Module");
  module.SetAttribute("Name", "quorvane");
  WriteIntAttribute(module, "ID", static_cast<int>(kModuleId));
  module.SetAttribute("Version", kModuleVersion);
  TiXmlElement modules("Modules");
  modules.InsertEndChild(module);
  TiXmlElement root("Xarv");
  WriteIntAttribute(root, "Delta", 0);
  root.InsertEndChild(modules);
  SendRoot(root, kRequestConfigDocument);
}

void SendChannelStatus(int32_t deviceNumber, int32_t channelIndex,
                       bool connected, uint32_t seconds,
                       uint32_t milliseconds) {
  if (StoredHostCallback() == nullptr) return;
  TiXmlElement channel("Channel");
  WriteIntAttribute(channel, "Number", channelIndex);
  WriteIntAttribute(channel, "Connected", connected ? 1 : 0);
  WriteTime(channel, seconds, milliseconds);
  TiXmlElement encoder("Encoder");
  WriteIntAttribute(encoder, "Number", 0);
  encoder.InsertEndChild(channel);
  TiXmlElement codec("Codec");
  WriteIntAttribute(codec, "Encoders", 1);
  codec.InsertEndChild(encoder);
  SendDeviceStatus(deviceNumber, codec, false);
}

void SendMotionStatus(int32_t deviceNumber, int32_t inputIndex, bool motion,
                      uint32_t seconds, uint32_t milliseconds) {
  if (StoredHostCallback() == nullptr) return;
  TiXmlElement input("Input");
  WriteIntAttribute(input, "Number", inputIndex);
  WriteIntAttribute(input, "Motion", motion ? 1 : 0);
  WriteTime(input, seconds, milliseconds);
  WriteIntAttribute(input, "Context", 0);
  TiXmlElement video("Video");
  video.InsertEndChild(input);
  SendDeviceStatus(deviceNumber, video, true);
}

}  // namespace norv
