// CModule's queue, run loop and shutdown.  The device-model operations
// (ApplyConfiguration, RebuildDeviceList, DescribeDevices) live with the
// device model; CModule forwards to them and carries out what they ask of
// the players.
#include "host/module.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>

#include <boost/thread/exceptions.hpp>
#include <boost/thread/lock_guard.hpp>
#include <tinyxml.h>

#include "devices/device.h"
#include "devices/device_list.h"
#include "link/host_request.h"
#include "platform/platform.h"
#include "playback/ps_thread.h"
#include "xml/safe_file.h"
#include "xml/xml.h"

namespace norv {

namespace {

constexpr uint32_t kPassIntervalMs = 100;

// Orders devices by number (signed); empty handles go last.
bool DeviceNumberLess(const boost::shared_ptr<CDevice>& a,
                      const boost::shared_ptr<CDevice>& b) {
  if (!a) return false;
  if (!b) return true;
  return a->number < b->number;
}

// One log line to the host; `format` has one %s for `detail`.  Never
// throws, also when the host's callback does.
void LogFailure(const char* format, const char* detail) {
  try {
    LogMessage(kModuleId, StoredHostCallback(), kLogLevel, format, detail);
  } catch (...) {
  }
}

// Runs `action`; an exception that it raises is logged with `format` (one
// %s for what it says) and swallowed.  False when it was raised.
template <class Action>
bool Guarded(const char* format, Action action) {
  try {
    action();
    return true;
  } catch (const std::exception& e) {
    LogFailure(format, e.what());
  } catch (...) {
    LogFailure(format, "unknown error");
  }
  return false;
}

// The devices of one recording path in one player pass: every device whose
// address names the path, whatever its address text, in list order, and the
// channel counts each subscribes with.
struct PathDevices {
  std::vector<CDevice*> devices;
  DeviceChannelMap channels;
  bool handled = false;
};

// What the opens of one player pass leave for its end: the players that
// opened and wait to start, and whether any subscription changed, so that
// the device description (with the stream properties the opens read) is
// sent once for the whole pass instead of once per player.
struct PassOpens {
  std::vector<boost::shared_ptr<CPSThread> > toStart;
  bool subscribed = false;
};

}  // namespace

// One entry per recording path, in the order of the path's first address
// text (std::string compares as unsigned bytes, a prefix first), with the
// first player of the path, empty until the player pass creates it.
struct PlayerPassPlan {
  struct Path {
    DeviceAddress address;
    PathDevices group;
    boost::shared_ptr<CPSThread> player;
  };
  std::vector<Path> paths;
};

namespace {

// The player pass for one path, at its first address text `address`:
// creates the player when the path has none, opens and subscribes one that
// is not playing (it starts at the end of the pass), and has one that plays
// serve devices that came to the path meanwhile.
void ServePath(CModule& module, const DeviceAddress& address,
               const PathDevices& group,
               boost::shared_ptr<CPSThread>& player, PassOpens& opens) {
  if (!player) {
    player.reset(new CPSThread(address));
    module.players.push_back(player);
  }
  const PlayerStep step = player->Serve(address, group.channels);
  if (step == PlayerStep::kUnchanged) return;
  opens.subscribed = true;
  player->SubscribeDevices(group.devices);
  if (step == PlayerStep::kOpened) opens.toStart.push_back(player);
}

// After a player failed to open, subscribe or start (out of memory, or no
// thread for it now): a recording left open is closed again, so that a
// later pass opens and starts the player afresh.
void RecoverPlayer(const boost::shared_ptr<CPSThread>& player,
                   const std::string& path) {
  LogFailure("Failed to start playback of %s.", path.c_str());
  if (player) {
    try {
      player->AbandonOpen();
    } catch (...) {
    }
  }
}

// The end of a player pass: one description for all its opens, then every
// opened player starts, so the host learns the stream properties before the
// first frame.  When Close came during the opens, neither happens: the
// players stay unstarted and go with the module.
void FinishPlayerPass(CModule& module, PassOpens& opens) {
  if (module.stop.load()) return;
  if (opens.subscribed &&
      !Guarded("Failed to report the device list (%s).",
               [&] { module.DescribeDevices(); })) {
    module.reportPending = true;
  }
  for (const boost::shared_ptr<CPSThread>& player : opens.toStart) {
    try {
      player->Start();
    } catch (...) {
      RecoverPlayer(player, player->Path());
    }
  }
}

// A message that breaks a limit of the parser is dropped with one log
// line; one that is merely not well-formed is dropped silently.
void ReportRefusedMessage(ParseFailure failure) {
  const std::string why = DescribeParseFailure(failure);
  if (!why.empty()) {
    LogFailure("Dropped a configuration message %s.", why.c_str());
  }
}

// One log line for each configuration file that the start-up load passed
// over as no file to read.
void ReportRefusedFiles(const std::vector<RefusedFile>& refused) {
  for (const RefusedFile& file : refused) {
    try {
      LogMessage(kModuleId, StoredHostCallback(), kLogLevel,
                 "Did not read %s: it %s.", file.path.c_str(),
                 file.reason.c_str());
    } catch (...) {
    }
  }
}

}  // namespace

CModule::CModule()
    : stop(false),
      loopRunning(false),
      reportPending(false),
      playerPlanStale(true),
      playerPlanBuilds(0) {}

CModule::~CModule() {
  // Close stops every player in Shutdown; this covers an owner that did not.
  StopPlayers(stopping);
  StopPlayers(players);
}

void CModule::EnqueueMessage(const char* bytes, int32_t length) {
  if (bytes == nullptr || length <= 0) return;
  std::string message(bytes, static_cast<size_t>(length));
  boost::lock_guard<boost::mutex> guard(queueLock);
  queue.push_back(std::move(message));
}

bool CModule::Run() {
  bool expected = false;
  if (!loopRunning.compare_exchange_strong(expected, true)) return false;

  TiXmlDocument document;
  try {
    std::vector<RefusedFile> refused;
    const bool loaded = SafeLoadFile(document, kConfigurationFile, &refused);
    ReportRefusedFiles(refused);
    if (loaded) {
      const std::string text = PrintCompact(document);
      if (text.size() <=
          static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        EnqueueMessage(text.data(), static_cast<int32_t>(text.size()));
      }
    }
  } catch (...) {
    // Out of memory while reading the file: start without it.
  }

  bool firstPass = true;
  while (!stop.load()) {
    std::deque<std::string> batch;
    try {
      {
        boost::lock_guard<boost::mutex> guard(queueLock);
        batch.swap(queue);
      }
      RunPass(document, batch, firstPass);
    } catch (...) {
      // Only allocation failures get here; the loop carries on so that
      // Close still finds it answering.
    }
    firstPass = false;
    batch.clear();
    platform::SleepMilliseconds(kPassIntervalMs);
  }
  document.Clear();

  // The acknowledgement Close waits for; `loopRunning` is the last field
  // this thread touches, so Close may destroy the module once it is clear.
  stop.store(false);
  loopRunning.store(false);
  return true;
}

void CModule::RunPass(TiXmlDocument& document,
                      const std::deque<std::string>& batch, bool firstPass) {
  bool changed = false;
  for (const std::string& message : batch) {
    changed = ApplyMessage(document, message, firstPass) || changed;
  }
  document.Clear();
  // Every player the batch stopped was only asked to; they rest side by
  // side and are waited for here, before the player pass looks at them.
  FinishStops();
  if (changed || firstPass || reportPending) ReportDeviceList();
  // A failure of the pass as a whole (its tables are its own) leaves every
  // player as it was; the next pass tries again.
  Guarded("Failed to run the player pass (%s).", [&] { RunPlayerPass(); });
}

bool CModule::ApplyMessage(TiXmlDocument& document,
                           const std::string& message, bool firstPass) {
  bool changed = false;
  Guarded("Failed to apply a configuration message (%s).", [&] {
    // Only the text before a zero byte is parsed.
    ParseFailure failure = ParseFailure::kNone;
    if (!ParseDocument(document, message.c_str(), &failure) ||
        document.FirstChild() == nullptr) {
      ReportRefusedMessage(failure);
      return;
    }
    // The document is applied in place, with a copy of the model to go back
    // to: a message that fails half way changes nothing.
    DeviceList saved = CopyDeviceList(devices);
    try {
      changed = ApplyConfiguration(document, firstPass);
    } catch (...) {
      devices.swap(saved);
      throw;
    }
  });
  return changed;
}

void CModule::ReportDeviceList() {
  // The rebuild and the sort change the list, also when they fail half way
  // (the list then goes back to a copy of itself).
  playerPlanStale = true;
  reportPending = !Guarded("Failed to report the device list (%s).", [&] {
    DeviceList saved = CopyDeviceList(devices);
    try {
      RebuildDeviceList();
      std::sort(devices.begin(), devices.end(), DeviceNumberLess);
    } catch (...) {
      devices.swap(saved);
      throw;
    }
    DescribeDevices();
  });
}

void CModule::FinishStops() {
  StopPlayers(stopping);
  stopping.clear();
}

void CModule::PlanPlayerPass() {
  if (!playerPlanStale && playerPlan) return;
  // Distinct addresses, keyed and ordered by their texts; the devices of
  // each path; the first player of each path.  Built into a new plan, so
  // that a failure half way keeps nothing of it.
  std::map<std::string, DeviceAddress> addresses;
  std::map<std::string, PathDevices> paths;
  for (const boost::shared_ptr<CDevice>& device : devices) {
    if (!device) continue;
    const DeviceAddress& address = device->address;
    addresses.emplace(address.text, address);
    PathDevices& group = paths[address.path];
    group.devices.push_back(device.get());
    group.channels.emplace(device->number, ChannelsOf(address));
  }
  std::map<std::string, boost::shared_ptr<CPSThread> > playersByPath;
  for (const boost::shared_ptr<CPSThread>& player : players) {
    if (player) playersByPath.emplace(player->Path(), player);
  }
  std::unique_ptr<PlayerPassPlan> plan(new PlayerPassPlan);
  // A path is handled at its first address text.  Its player serves every
  // device of the path, whatever the device's address text, each with the
  // channel counts of its own address.
  for (const auto& entry : addresses) {
    const DeviceAddress& address = entry.second;
    PathDevices& group = paths[address.path];
    if (group.handled) continue;
    group.handled = true;
    plan->paths.push_back({address, group, playersByPath[address.path]});
  }
  playerPlan.swap(plan);
  playerPlanStale = false;
  ++playerPlanBuilds;
}

void CModule::RunPlayerPass() {
  try {
    PlanPlayerPass();
  } catch (...) {
    playerPlanStale = true;
    throw;
  }
  // Close is looked at before each open, so that it waits for one open at
  // most.
  PassOpens opens;
  for (PlayerPassPlan::Path& path : playerPlan->paths) {
    if (stop.load()) break;
    const DeviceAddress& address = path.address;
    boost::shared_ptr<CPSThread>& player = path.player;
    try {
      ServePath(*this, address, path.group, player, opens);
    } catch (...) {
      // A player made but not listed is not kept: the plan is made anew.
      playerPlanStale = true;
      RecoverPlayer(player, address.path);
    }
  }
  FinishPlayerPass(*this, opens);
}

bool CModule::ApplyConfiguration(const TiXmlDocument& document,
                                 bool firstPass) {
  PlayerChanges changes;
  bool changed = false;
  try {
    changed = norv::ApplyConfiguration(devices, document, firstPass, &changes);
  } catch (...) {
    // The model goes back to a copy of itself: new devices.
    playerPlanStale = true;
    ChangePlayers(changes);
    throw;
  }
  if (changed) playerPlanStale = true;
  ChangePlayers(changes);
  return changed;
}

void CModule::ChangePlayers(const PlayerChanges& changes) {
  if (!changes.empty()) playerPlanStale = true;
  for (const PlayerChange& change : changes) {
    for (auto it = players.begin(); it != players.end(); ++it) {
      const boost::shared_ptr<CPSThread>& player = *it;
      if (!player || player->Path() != change.path) continue;
      // Asked only: the run loop waits for the whole batch's stops in
      // FinishStops, so that their rests overlap.
      stopping.push_back(player);
      player->RequestStop();
      if (change.kind == PlayerChange::kRemoveFirstPlayerOfPath) {
        players.erase(it);
        break;
      }
    }
  }
}

void CModule::RebuildDeviceList() { norv::RebuildDeviceList(devices); }

void CModule::DescribeDevices() {
  norv::DescribeDevices(devices, &configurationSaves);
}

void CModule::Shutdown() {
  stop.store(true);
  // Only a running loop acknowledges; without one there is nothing to await.
  while (loopRunning.load()) platform::SleepMilliseconds(kPassIntervalMs);
  // Every player is asked first and waited for afterwards: their one-second
  // rests run side by side.
  PlayerList all(players);
  all.insert(all.end(), stopping.begin(), stopping.end());
  StopPlayers(all);
  all.clear();
  stopping.clear();
  playerPlan.reset();
  playerPlanStale = true;
  players.clear();
  devices.clear();
  stop.store(false);
}

}  // namespace norv
