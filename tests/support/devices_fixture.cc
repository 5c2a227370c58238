/*
 * Turns a device list into comparable text and feeds configuration documents into it. Apply parses
 * a text and passes it to ApplyDocument, which hands it to ApplyConfiguration; ModelText then
 * shows the resulting state, using AppendInputs and InputText for the channels. The helpers keep
 * no state of their own, so results depend only on the arguments.
 */
#include "support/devices_fixture.h"

#include <tinyxml.h>
#include <gtest/gtest.h>

#include "xml/xml.h"

namespace norv {
namespace test {

namespace {

// Channels come out in key order, because the map is sorted, so equal models give equal text. An
// empty map still prints its brackets, as in "[V]".
void AppendInputs(const char* kind,
                  const std::map<int32_t, InputConfig>& inputs,
                  std::string& out) {
  out += std::string("[") + kind;
  for (const auto& entry : inputs) {
    out += " " + std::to_string(entry.first) + "=" + InputText(entry.second);
  }
  out += "]";
}

}  // namespace

std::string InputText(const InputConfig& input) {
  std::string text =
      input.name + "/" + input.defaultName + "/" + (input.enabled ? "1" : "0");
  text += "{";
  for (const auto& stored : input.elements) {
    text += PrintCompact(*stored.second);
  }
  return text + "}";
}

std::string ModelText(const DeviceList& devices) {
  std::string out;
  for (const boost::shared_ptr<CDevice>& device : devices) {
    // Null entries leave no trace here, whereas Numbers prints them as "-": a list of 4, null and
    // 7 gives "4,-,7" there.
    if (!device) continue;
    if (!out.empty()) out += "; ";
    out += std::to_string(device->number) + ":" +
           (device->enabled ? "1" : "0") + ":" + device->address.text;
    AppendInputs("V", device->videoInputs, out);
    AppendInputs("A", device->audioInputs, out);
  }
  return out;
}

bool ApplyDocument(DeviceList& devices, const TiXmlDocument& document,
                   bool firstPass, PlayerChanges* changes) {
  // Stands in when the caller wants no changes, so ApplyConfiguration gets a valid pointer either
  // way.
  PlayerChanges ignored;
  return ApplyConfiguration(devices, document, firstPass,
                            changes ? changes : &ignored);
}

bool Apply(DeviceList& devices, const std::string& text, bool firstPass,
           PlayerChanges* changes) {
  TiXmlDocument document;
  EXPECT_TRUE(ParseDocument(document, text.c_str())) << text;
  return ApplyDocument(devices, document, firstPass, changes);
}

TiXmlElement Element(const char* name, const char* attribute,
                     const char* value) {
  TiXmlElement element(name);
  element.SetAttribute(attribute, value);
  return element;
}

void SetInput(InputConfig& input, const char* name, const char* defaultName,
              bool enabled, const TiXmlElement* stored) {
  input.name = name;
  input.defaultName = defaultName;
  input.enabled = enabled;
  input.StoreElement(stored);
}

std::string Numbers(const DeviceList& devices) {
  std::string out;
  for (const boost::shared_ptr<CDevice>& device : devices) {
    if (!out.empty()) out += ",";
    out += device ? std::to_string(device->number) : "-";
  }
  return out;
}

}  // namespace test
}  // namespace norv
