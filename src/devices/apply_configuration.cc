// CModule::ApplyConfiguration: one configuration document applied to the
// device model.  Whatever does not fit the document's grammar is skipped
// element by element; the rest still applies.
#include <algorithm>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "devices/device.h"
#include "host/host_request.h"
#include "host/module.h"
#include "playback/ps_thread.h"
#include "xml/xml.h"

namespace norv {

namespace {

// Asks `player` to stop; the run loop waits for it with the others of its
// batch (CModule::FinishStops), so that their rests overlap.
void RequestStop(CModule& module, const boost::shared_ptr<CPSThread>& player) {
  module.stopping.push_back(player);
  player->RequestStop();
}

// Stops every player of `path`; they stay in the list.
void StopPlayersOfPath(CModule& module, const std::string& path) {
  for (const boost::shared_ptr<CPSThread>& player : module.players) {
    if (player && player->address.path == path) RequestStop(module, player);
  }
}

// Removes the device with address `address` and the first player of its
// path (stopped first: it waits in `stopping` until it has ended).
void RemoveDevicesOf(CModule& module, const DeviceAddress& address) {
  for (auto it = module.players.begin(); it != module.players.end(); ++it) {
    if (*it && (*it)->address.path == address.path) {
      RequestStop(module, *it);
      module.players.erase(it);
      break;
    }
  }
  module.devices.erase(
      std::remove_if(module.devices.begin(), module.devices.end(),
                     [&address](const boost::shared_ptr<CDevice>& device) {
                       return device && device->address == address;
                     }),
      module.devices.end());
}

// Name, default name and stored elements of the Input elements at `path`.
// Audio inputs store only a Schedule element.
bool ApplyInputs(const TiXmlElement& deviceElement, const char* path,
                 bool video, std::map<int32_t, InputConfig>& inputs) {
  bool changed = false;
  std::vector<TiXmlElement*> elements;
  SelectElements(&deviceElement, path, elements);
  for (const TiXmlElement* element : elements) {
    int index = 0;
    if (!ReadIntAttribute(*element, "Number", &index)) continue;
    InputConfig& input = inputs[index];
    const std::string* name = element->Attribute(std::string("Name"));
    if (name != nullptr) {
      input.name = *name;
      changed = true;
    }
    const TiXmlElement* privateElement = element->FirstChildElement("Private");
    if (privateElement != nullptr) {
      const std::string* defaultName =
          privateElement->Attribute(std::string("DefaultName"));
      if (defaultName != nullptr) {
        input.defaultName = *defaultName;
        changed = true;
      }
    }
    if (video) {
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
bool ApplyDevice(CModule& module, const TiXmlElement& element) {
  int number = 0;
  if (!ReadIntAttribute(element, "Number", &number)) return false;
  const std::string* addressText =
      element.Attribute(std::string("ipAddress"));
  bool changed = false;

  boost::shared_ptr<CDevice> device = FindDevice(module.devices, number);
  if (addressText != nullptr) {
    if (device && addressText->empty()) {
      const DeviceAddress removed = device->address;
      RemoveDevicesOf(module, removed);
      return true;
    }
    if (!device && !addressText->empty()) {
      device.reset(new CDevice(number, DeviceAddress(*addressText)));
      module.devices.push_back(device);
      changed = true;
    } else if (device && !addressText->empty()) {
      const DeviceAddress next(*addressText);
      const DeviceAddress previous = device->address;
      if (next != previous) {
        StopPlayersOfPath(module, previous.path);
        for (const boost::shared_ptr<CDevice>& other : module.devices) {
          if (other && other->address == previous) other->address = next;
        }
        changed = true;
      }
    }
  }
  if (!device) return changed;

  int enabled = 0;
  if (ReadIntAttribute(element, "Enabled", &enabled) &&
      (enabled != 0) != device->enabled) {
    StopPlayersOfPath(module, device->address.path);
    device->enabled = enabled != 0;
    changed = true;
  }
  changed = ApplyInputs(element, "Video/Input", true, device->videoInputs) ||
            changed;
  changed = ApplyInputs(element, "Audio/Input", false, device->audioInputs) ||
            changed;
  changed = ApplyChannelEnables(element, "Codec/Encoder/Channel",
                                device->videoInputs) ||
            changed;
  changed = ApplyChannelEnables(element, "Codec/Encoder/AudioChannel",
                                device->audioInputs) ||
            changed;
  return changed;
}

}  // namespace

bool CModule::ApplyConfiguration(const TiXmlDocument& document,
                                 bool firstPass) {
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
      if (!ReadIntAttribute(*root, "Delta", &delta) || delta == 0) continue;
    }
    for (const TiXmlElement* deviceElement =
             devicesElement->FirstChildElement("Device");
         deviceElement != nullptr;
         deviceElement = deviceElement->NextSiblingElement("Device")) {
      changed = ApplyDevice(*this, *deviceElement) || changed;
    }
  }
  return changed;
}

}  // namespace norv
