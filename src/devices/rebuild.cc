// CModule::RebuildDeviceList: every recording path gets as many devices as
// its address's device count says, and every device's channel tables are
// sized to its channel counts.
#include <map>
#include <set>
#include <string>

#include "devices/device.h"
#include "host/module.h"

namespace norv {

namespace {

constexpr int32_t kFirstFreeNumber = 1;
constexpr int32_t kLastFreeNumber = 255;

// The smallest number from 1 to 255 that no device has; 0 when all are
// taken.
int32_t SmallestFreeNumber(const DeviceList& devices) {
  std::set<int32_t> taken;
  for (const boost::shared_ptr<CDevice>& device : devices) {
    if (device) taken.insert(device->number);
  }
  for (int32_t number = kFirstFreeNumber; number <= kLastFreeNumber;
       ++number) {
    if (taken.count(number) == 0) return number;
  }
  return 0;
}

}  // namespace

void CModule::RebuildDeviceList() {
  // The last device of a path in list order decides its group's count.
  std::map<std::string, DeviceAddress> groups;
  for (const boost::shared_ptr<CDevice>& device : devices) {
    if (device) groups[device->address.path] = device->address;
  }

  for (const auto& group : groups) {
    const std::string& path = group.first;
    const uint64_t wanted = group.second.deviceCount;
    uint64_t count = 0;
    boost::shared_ptr<CDevice> model;
    for (size_t i = 0; i < devices.size();) {
      const boost::shared_ptr<CDevice>& device = devices[i];
      if (device && device->address.path == path) {
        if (count == wanted) {
          devices.erase(devices.begin() + static_cast<std::ptrdiff_t>(i));
          continue;
        }
        ++count;
        if (!model) model = device;
      }
      ++i;
    }

    int32_t number = SmallestFreeNumber(devices);
    while (number != 0 && count < wanted && model) {
      devices.push_back(
          boost::shared_ptr<CDevice>(new CDevice(number, *model)));
      ++count;
      number = SmallestFreeNumber(devices);
    }
  }

  for (const boost::shared_ptr<CDevice>& device : devices) {
    if (device) device->ResizeChannels();
  }
}

}  // namespace norv
