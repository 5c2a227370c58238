// RebuildDeviceList: every recording path gets as many devices as
// its address's device count says, and every device's channel tables are
// sized to its channel counts.
//
// The rebuild takes one walk over the list to trim the groups and keeps a
// count of the devices holding each number from 1 to 255, so its time grows
// with the number of devices, not with devices times groups.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "devices/device_list.h"
#include "link/host_request.h"

namespace norv {

namespace {

constexpr int32_t kFirstFreeNumber = 1;
constexpr int32_t kLastFreeNumber = 255;

// How many devices hold each number from 1 to 255.
class NumberUse {
 public:
  explicit NumberUse(const DeviceList& devices) {
    for (const boost::shared_ptr<CDevice>& device : devices) {
      if (device) Take(device->number);
    }
  }
  void Take(int32_t number) {
    if (InRange(number)) ++holders_[number];
  }
  void Release(int32_t number) {
    if (InRange(number)) --holders_[number];
  }
  // The smallest number from 1 to 255 that no device has; 0 when all are
  // taken.
  int32_t SmallestFree() const {
    for (int32_t n = kFirstFreeNumber; n <= kLastFreeNumber; ++n) {
      if (holders_[n] == 0) return n;
    }
    return 0;
  }

 private:
  static bool InRange(int32_t n) {
    return n >= kFirstFreeNumber && n <= kLastFreeNumber;
  }
  size_t holders_[kLastFreeNumber + 1] = {};
};

// One recording path's group during the rebuild.
struct Group {
  uint64_t wanted = 0;       // the device count of the path's last device
  uint64_t count = 0;        // devices kept so far, in list order
  CDevice* model = nullptr;  // the first device of the path
  std::vector<int32_t> removedNumbers;
};

}  // namespace

void RebuildDeviceList(DeviceList& devices) {
  // The last device of a path in list order decides its group's count.
  std::map<std::string, Group> groups;
  for (const boost::shared_ptr<CDevice>& device : devices) {
    if (!device) continue;
    groups[device->address.path].wanted = device->address.deviceCount;
  }

  // Trimming: each group keeps its first `wanted` devices in list order.
  // The survivors keep their order.
  NumberUse numbers(devices);
  DeviceList kept;
  kept.reserve(devices.size());
  for (const boost::shared_ptr<CDevice>& device : devices) {
    if (device) {
      Group& group = groups[device->address.path];
      if (group.count == group.wanted) {
        group.removedNumbers.push_back(device->number);
        continue;
      }
      ++group.count;
      if (group.model == nullptr) group.model = device.get();
    }
    kept.push_back(device);
  }

  // Completion, group by group in path order: a group's copies take the
  // smallest numbers free once its own surplus is gone (the surplus of later
  // groups still counts as taken), and are appended at the end.
  DeviceList added;
  for (auto& entry : groups) {
    Group& group = entry.second;
    for (int32_t number : group.removedNumbers) numbers.Release(number);
    int32_t number = numbers.SmallestFree();
    while (number != 0 && group.count < group.wanted && group.model) {
      added.push_back(
          boost::shared_ptr<CDevice>(new CDevice(number, *group.model)));
      numbers.Take(number);
      ++group.count;
      number = numbers.SmallestFree();
    }
  }
  kept.insert(kept.end(), added.begin(), added.end());
  devices.swap(kept);

  std::set<std::string> capped;
  for (const boost::shared_ptr<CDevice>& device : devices) {
    if (!device) continue;
    device->ResizeChannels();
    if (ExceedsChannelLimit(device->address.videoChannels) ||
        ExceedsChannelLimit(device->address.audioChannels)) {
      capped.insert(device->address.text);
    }
  }
  for (const std::string& text : capped) {
    LogMessage(kModuleId, StoredHostCallback(), kLogLevel,
               "%s asks for more than %d channels of a kind; %d are made.",
               text.c_str(), kMaxChannelsPerKind, kMaxChannelsPerKind);
  }
}

}  // namespace norv
