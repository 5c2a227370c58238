// The operations on a whole device list: one configuration document applied
// to it, the rebuild that sizes device groups and channel tables, and the
// description sent to the host and saved as the configuration file.
//
// The list knows nothing of the players.  Where a document means that
// players must stop or go, ApplyConfiguration says so in PlayerChanges, in
// the order the document asks for them, and the caller carries them out.
//
// Threading: run-loop thread only, like the model itself.
#ifndef QUORVANE_DEVICES_DEVICE_LIST_H_
#define QUORVANE_DEVICES_DEVICE_LIST_H_

#include <string>
#include <vector>

#include "devices/device.h"

class TiXmlDocument;

namespace norv {

// The configuration file, relative to the process's current directory.
extern const char kConfigurationFile[];

// What a configuration document asks of the players of one recording path.
struct PlayerChange {
  enum Kind {
    // Every player of `path` stops; they stay in the player list.
    kStopPlayersOfPath,
    // The first player of `path` stops and leaves the player list.
    kRemoveFirstPlayerOfPath,
  };
  Kind kind;
  std::string path;
};
typedef std::vector<PlayerChange> PlayerChanges;

// Applies one parsed configuration document to `devices`; true when the
// model changed.  Whatever does not fit the document's grammar is skipped
// element by element.  What the players must do is appended to `changes` as
// the document is applied, so that a document that fails half way (an
// exception) leaves there what it asked for until then.
bool ApplyConfiguration(DeviceList& devices, const TiXmlDocument& document,
                        bool firstPass, PlayerChanges* changes);

// Gives every recording path as many devices as its address's device count
// says and sizes every device's channel tables to its channel counts; one
// log line to the host for each address whose channel counts exceed
// kMaxChannelsPerKind.
void RebuildDeviceList(DeviceList& devices);

// Sorts `devices` by ascending number (signed); empty handles go last.
void SortDeviceList(DeviceList& devices);

// What the run loop does with the list before every description:
// RebuildDeviceList, the sort by number, and then, for every group on
// which the rebuild run again on the sorted list (as the saved file is
// read back at the next start) would still change something, the changes
// that bring it to rest (the group's last device asks for as many devices
// as the group has), and the channel tables sized a second time (which
// removes entries beyond the count that the first sizing kept), so that the
// next start describes exactly this list.
// With `logCapped`, the rebuild's log lines are sent.
void ArrangeDeviceList(DeviceList& devices, bool logCapped = true);

// Whether the last save of the configuration file failed.  The state lets
// DescribeDevices tell the host once when saving starts to fail and once
// when it works again, instead of at every report.
struct ConfigurationSaves {
  bool failing = false;
};

// Whether a configuration document that led to `devices` may stay
// applied: the description of `devices`, arranged as the run loop arranges
// them before it describes them (ArrangeDeviceList), is one the plug-in can
// send and save and read back at the next start.  Both printed forms (the
// saved file with the system's line ends) must stay within
// kMaxDocumentBytes with room left for what the players add once their
// recordings are open (stream names and properties).  Otherwise false,
// with `why` (when given) saying why in words, for a log line.  `devices`
// is left as it is.  It costs one description of the whole list, built and
// printed (some 40 ms for 255 devices of 32 channels each).
bool DescriptionFits(const DeviceList& devices, std::string* why);

// Sends the description of `devices` to the host and saves it as the
// configuration file.  A failed save is tried again by the next report;
// with `saves`, the first failure of a run of them sends one log line with
// the reason, and the first save that works after it sends another.
void DescribeDevices(const DeviceList& devices,
                     ConfigurationSaves* saves = nullptr);

}  // namespace norv

#endif  // QUORVANE_DEVICES_DEVICE_LIST_H_
