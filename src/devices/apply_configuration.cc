// ApplyConfiguration: one configuration document applied to the device
// model.  Whatever does not fit the document's grammar is skipped element by
// element; the rest still applies.  Texts are kept as the description will
// print them (ReadBackText).
#include <algorithm>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "devices/device_list.h"
#include "link/abi.h"
#include "recording/ps_format.h"
#include "xml/xml.h"

namespace norv {

namespace {

// The model and what the document asks of the players, as it is applied.
struct Application {
  DeviceList& devices;
  // Requests are only appended here, in document order; no player is touched while the model
  // changes.
  PlayerChanges& changes;
};

// Removes the devices with address `address`; the first player of its path
// goes too.
void RemoveDevicesOf(Application& application, const DeviceAddress& address) {
  // One request goes out however many devices the erase below takes.
  application.changes.push_back(
      {PlayerChange::kRemoveFirstPlayerOfPath, address.path});
  DeviceList& devices = application.devices;
  devices.erase(
      std::remove_if(devices.begin(), devices.end(),
                     [&address](const boost::shared_ptr<CDevice>& device) {
                       // Null entries fail this test and stay in the list.
                       return device && device->address == address;
                     }),
      devices.end());
}

// Name, default name and stored elements of the Input elements at `path`.
// Audio inputs store only a Schedule element.
bool ApplyInputs(const TiXmlElement& deviceElement, const char* path,
                 StreamKind kind, std::map<int32_t, InputConfig>& inputs) {
  bool changed = false;
  std::vector<TiXmlElement*> elements;
  SelectElements(&deviceElement, path, elements);
  for (const TiXmlElement* element : elements) {
    int index = 0;
    if (!ReadIntAttribute(*element, "Number", &index)) continue;
    // Creates the input when its number first appears. A repeated number updates the same entry,
    // so the last Name wins.
    InputConfig& input = inputs[index];
    const std::string* name = element->Attribute(std::string("Name"));
    // Presence alone counts as a change, even with the same text as before; a missing attribute
    // leaves the stored name as it is.
    if (name != nullptr) {
      input.name = ReadBackText(*name);
      changed = true;
    }
    const TiXmlElement* privateElement = element->FirstChildElement("Private");
    if (privateElement != nullptr) {
      const std::string* defaultName =
          privateElement->Attribute(std::string("DefaultName"));
      if (defaultName != nullptr) {
        input.defaultName = ReadBackText(*defaultName);
        changed = true;
      }
    }
    if (kind == StreamKind::kVideo) {
      if (input.StoreElement(element->FirstChildElement("OSD"))) {
        changed = true;
      }
      if (input.StoreElement(element->FirstChildElement("DigPTZ"))) {
        changed = true;
      }
    }
    if (input.StoreElement(element->FirstChildElement("Schedule"))) {
      changed = true;
    }
  }
  return changed;
}

// Channel enables of the elements at `path`.
bool ApplyChannelEnables(const TiXmlElement& deviceElement, const char* path,
                         std::map<int32_t, InputConfig>& inputs) {
  bool changed = false;
  std::vector<TiXmlElement*> elements;
  SelectElements(&deviceElement, path, elements);
  for (const TiXmlElement* element : elements) {
    int index = 0;
    int enabled = 0;
    // Both numbers must be readable before the map is indexed, or a half-filled element would
    // create an input.
    if (!ReadIntAttribute(*element, "Number", &index) ||
        !ReadIntAttribute(*element, "Enabled", &enabled)) {
      continue;
    }
    inputs[index].enabled = enabled != 0;
    changed = true;
  }
  return changed;
}

// One Device element; true when it changed the model.
bool ApplyDevice(Application& application, const TiXmlElement& element) {
  int number = 0;
  if (!ReadIntAttribute(element, "Number", &number)) return false;
  // As the description prints it and the next start reads it back.
  const std::string* givenAddress =
      element.Attribute(std::string("ipAddress"));
  const std::string address =
      givenAddress != nullptr ? ReadBackText(*givenAddress) : std::string();
  // Null means the attribute is missing, which leaves the address alone; an empty text asks for
  // removal. The two must stay distinct.
  const std::string* addressText = givenAddress != nullptr ? &address : nullptr;
  bool changed = false;

  boost::shared_ptr<CDevice> device = FindDevice(application.devices, number);
  if (addressText != nullptr) {
    // Removal goes by address, so devices with other numbers at the same address go too. The rest
    // of the element is then ignored.
    if (device && addressText->empty()) {
      const DeviceAddress removed = device->address;
      RemoveDevicesOf(application, removed);
      return true;
    }
    // An unknown number needs a non-empty address to become a device; the new one then takes its
    // inputs and enables from this same element.
    if (!device && !addressText->empty()) {
      device.reset(new CDevice(number, DeviceAddress(*addressText)));
      application.devices.push_back(device);
      changed = true;
    } else if (device && !addressText->empty()) {
      const DeviceAddress next(*addressText);
      // This must be a copy: the loop below also rewrites device->address, and through a reference
      // the devices after it would no longer match.
      const DeviceAddress previous = device->address;
      if (next != previous) {
        // Names the old path, since the players to stop were playing from there.
        application.changes.push_back(
            {PlayerChange::kStopPlayersOfPath, previous.path});
        // Devices sharing an address move together: with 1 and 2 both at A, an element giving 1
        // the address B moves 2 as well.
        for (const boost::shared_ptr<CDevice>& other : application.devices) {
          if (other && other->address == previous) other->address = next;
        }
        changed = true;
      }
    }
  }
  // Reached without a device when the number is unknown and the address is missing or empty; there
  // is nothing to apply the rest to.
  if (!device) return changed;

  int enabled = 0;
  // Compared as on or off, so Enabled 2 on an enabled device changes nothing and stops no player.
  if (ReadIntAttribute(element, "Enabled", &enabled) &&
      (enabled != 0) != device->enabled) {
    // If this element also moved the device, the address is already the new one, and this request
    // follows the one for the old path.
    application.changes.push_back(
        {PlayerChange::kStopPlayersOfPath, device->address.path});
    device->enabled = enabled != 0;
    changed = true;
  }
  // The call stands left of || so that it runs even when changed is already true; the other order
  // would skip the inputs. The same holds for the calls below.
  changed = ApplyInputs(element, "Video/Input", StreamKind::kVideo,
                        device->videoInputs) ||
            changed;
  changed = ApplyInputs(element, "Audio/Input", StreamKind::kAudio,
                        device->audioInputs) ||
            changed;
  // Channels and inputs share one map by number, so Channel 3 sets the enable of the entry that
  // Input 3 names.
  changed = ApplyChannelEnables(element, "Codec/Encoder/Channel",
                                device->videoInputs) ||
            changed;
  changed = ApplyChannelEnables(element, "Codec/Encoder/AudioChannel",
                                device->audioInputs) ||
            changed;
  return changed;
}

}  // namespace

bool ApplyConfiguration(DeviceList& devices, const TiXmlDocument& document,
                        bool firstPass, PlayerChanges* changes) {
  // Dereferenced whatever the document holds, so changes must not be null.
  Application application = {devices, *changes};
  const TiXmlElement* root = document.FirstChildElement("Xarv");
  if (root == nullptr) return false;
  bool changed = false;
  for (const TiXmlElement* devicesElement = root->FirstChildElement("Devices");
       devicesElement != nullptr;
       devicesElement = devicesElement->NextSiblingElement("Devices")) {
    int id = 0;
    if (!ReadIntAttribute(*devicesElement, "ID", &id) ||
        id != static_cast<int>(kModuleId)) {
      continue;
    }
    if (!firstPass) {
      int delta = 0;
      // After the first pass only a root with a non-zero Delta applies. BuildDescription writes
      // Delta 0, so a description in that form takes effect on the first pass alone.
      if (!ReadIntAttribute(*root, "Delta", &delta) || delta == 0) continue;
    }
    for (const TiXmlElement* deviceElement =
             devicesElement->FirstChildElement("Device");
         deviceElement != nullptr;
         deviceElement = deviceElement->NextSiblingElement("Device")) {
      // Elements apply in document order, each seeing the model the earlier ones left: a device
      // removed by one can be created again by a later one.
      changed = ApplyDevice(application, *deviceElement) || changed;
    }
  }
  return changed;
}

}  // namespace norv
