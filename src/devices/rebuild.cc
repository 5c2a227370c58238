// RebuildDeviceList: every recording path gets as many devices as
// its address's device count says, and every device's channel tables are
// sized to its channel counts.
//
// The rebuild takes one walk over the list to trim the groups and keeps a
// count of the devices holding each number from 1 to 255, so its time grows
// with the number of devices, not with devices times groups.
#include <algorithm>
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


// The group rule in list order: each path keeps its first devices up to the
// count of its last device and gains copies of its first one up to that
// count.
void SizeGroups(DeviceList& devices) {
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
}

// Sizes the channel tables of every device; the texts of the addresses whose
// channel counts exceed kMaxChannelsPerKind are added to `capped`.
void ResizeAll(DeviceList& devices, std::set<std::string>* capped) {
  for (const boost::shared_ptr<CDevice>& device : devices) {
    if (!device) continue;
    device->ResizeChannels();
    if (ExceedsChannelLimit(device->address.videoChannels) ||
        ExceedsChannelLimit(device->address.audioChannels)) {
      capped->insert(device->address.text);
    }
  }
}

void LogCapped(const std::set<std::string>& capped) {
  for (const std::string& text : capped) {
    LogMessage(kModuleId, StoredHostCallback(), kLogLevel,
               "%s asks for more than %d channels of a kind; %d are made.",
               text.c_str(), kMaxChannelsPerKind, kMaxChannelsPerKind);
  }
}

// Orders devices by number (signed); empty handles go last.
bool DeviceNumberLess(const boost::shared_ptr<CDevice>& a,
                      const boost::shared_ptr<CDevice>& b) {
  if (!a) return false;
  if (!b) return true;
  return a->number < b->number;
}

// Brings every group of the sorted list to the state in which the group
// rule, run on the list as it is saved (sorted), changes nothing: the
// group's highest-numbered device, its last in that order, asks for as many
// devices as the group has.  Where it asks for fewer, the group keeps its
// lowest-numbered devices up to that count, and the one that then stands
// last is asked again; where it asks for more, copies of it (so of its
// address) are added under the smallest free numbers, and a copy that
// stands last asks for the same count.  Trimming only shrinks a group and
// adding ends it, so this ends.  The added devices' channel tables are not
// yet sized.
void SettleGroups(DeviceList& devices) {
  std::map<std::string, std::vector<boost::shared_ptr<CDevice> > > groups;
  for (const boost::shared_ptr<CDevice>& device : devices) {
    if (device) groups[device->address.path].push_back(device);
  }
  NumberUse numbers(devices);
  std::set<const CDevice*> removed;
  DeviceList added;
  for (auto& entry : groups) {
    std::vector<boost::shared_ptr<CDevice> >& group = entry.second;
    for (;;) {
      const uint64_t wanted = group.back()->address.deviceCount;
      const uint64_t count = group.size();
      if (wanted == count) break;
      if (wanted < count) {
        while (group.size() > wanted) {
          removed.insert(group.back().get());
          numbers.Release(group.back()->number);
          group.pop_back();
        }
        if (group.empty()) break;
        continue;
      }
      const boost::shared_ptr<CDevice> model = group.back();
      for (uint64_t n = count; n < wanted; ++n) {
        const int32_t number = numbers.SmallestFree();
        if (number == 0) break;
        added.push_back(
            boost::shared_ptr<CDevice>(new CDevice(number, *model)));
        numbers.Take(number);
      }
      break;
    }
  }
  if (removed.empty() && added.empty()) return;
  devices.erase(std::remove_if(devices.begin(), devices.end(),
                               [&removed](const boost::shared_ptr<CDevice>& d) {
                                 return d && removed.count(d.get()) != 0;
                               }),
                devices.end());
  devices.insert(devices.end(), added.begin(), added.end());
  std::sort(devices.begin(), devices.end(), DeviceNumberLess);
}

}  // namespace

void RebuildDeviceList(DeviceList& devices) {
  SizeGroups(devices);
  std::set<std::string> capped;
  ResizeAll(devices, &capped);
  LogCapped(capped);
}

void SortDeviceList(DeviceList& devices) {
  std::sort(devices.begin(), devices.end(), DeviceNumberLess);
}

void ArrangeDeviceList(DeviceList& devices, bool logCapped) {
  SizeGroups(devices);
  std::set<std::string> capped;
  ResizeAll(devices, &capped);
  SortDeviceList(devices);
  SettleGroups(devices);
  // Sizing trims a table by its number of entries before it adds the
  // missing ones, so a table that held indices beyond its count keeps some
  // of them until the next sizing; this second one removes them (or, beside
  // negative indices, makes the added entries again as they will stay), and
  // sizes the devices the settling added.
  ResizeAll(devices, &capped);
  if (logCapped) LogCapped(capped);
}

}  // namespace norv
