// CModule's queue, run loop and shutdown.  The device-model operations
// (ApplyConfiguration, RebuildDeviceList, DescribeDevices) live with the
// device model; CModule forwards to them and carries out what they ask of
// the players.
#include "host/module.h"

#include <algorithm>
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
// Bytes of configuration messages that may wait at once, queued or in the
// batch the loop works on: four of the largest documents.
constexpr size_t kMaxPendingMessageBytes = size_t{64} << 20;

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
    player->SetSentFile(&module.sentFile);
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

// A message whose first bytes are a UTF-16 byte-order mark, or '<' with a
// zero byte beside it.
bool LooksLikeUtf16(const std::string& message) {
  if (message.size() < 2) return false;
  const unsigned char a = static_cast<unsigned char>(message[0]);
  const unsigned char b = static_cast<unsigned char>(message[1]);
  return (a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF) ||
         (a == '<' && b == 0) || (a == 0 && b == '<');
}

// True when the text before the message's first zero byte is all blank.
bool IsBlank(const std::string& message) {
  for (const char c : message) {
    if (c == '\0') break;
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

// Every message that is not applied for its form gets one log line that
// says why: a limit of the parser, UTF-16, no text, markup that is not
// well-formed (with TinyXML's words and place when it has them).
void ReportRefusedMessage(const std::string& message, ParseFailure failure,
                          const TiXmlDocument& document) {
  const std::string why = DescribeParseFailure(failure);
  if (!why.empty()) {
    LogFailure("Dropped a configuration message %s.", why.c_str());
  } else if (LooksLikeUtf16(message)) {
    LogFailure("Dropped a configuration message in %s; messages are read "
               "as UTF-8 or as single bytes.", "UTF-16");
  } else if (IsBlank(message)) {
    LogFailure("Dropped a configuration message %s.", "without any markup");
  } else if (document.ErrorRow() > 0) {
    const std::string where = std::string(document.ErrorDesc()) +
                              " at line " +
                              std::to_string(document.ErrorRow()) +
                              ", column " + std::to_string(document.ErrorCol());
    LogFailure("Dropped a configuration message that is not well-formed "
               "XML (%s).", where.c_str());
  } else {
    LogFailure("Dropped a configuration message %s.",
               "that is not well-formed XML");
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
      pendingBytes(0),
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
  const size_t size = static_cast<size_t>(length);
  // Refused before a byte is copied: too large to parse, or no room.
  if (size > kMaxDocumentBytes) {
    ReportRefusedMessage(std::string(), ParseFailure::kTooLarge,
                         TiXmlDocument());
    return;
  }
  size_t waiting = 0;
  {
    boost::lock_guard<boost::mutex> guard(queueLock);
    waiting = pendingBytes;
    if (waiting + size <= kMaxPendingMessageBytes) pendingBytes += size;
  }
  if (waiting + size > kMaxPendingMessageBytes) {
    const std::string why = std::to_string(size) + " bytes: " +
                            std::to_string(waiting) +
                            " bytes of messages wait, and at most " +
                            std::to_string(kMaxPendingMessageBytes) + " may";
    LogFailure("Dropped a configuration message of %s.", why.c_str());
    return;
  }
  try {
    std::string message(bytes, size);
    boost::lock_guard<boost::mutex> guard(queueLock);
    queue.push_back(std::move(message));
  } catch (...) {
    ReleasePendingBytes(size);
    throw;
  }
}

void CModule::ReleasePendingBytes(size_t bytes) {
  boost::lock_guard<boost::mutex> guard(queueLock);
  pendingBytes -= std::min(bytes, pendingBytes);
}

bool CModule::Run() {
  bool expected = false;
  if (!loopRunning.compare_exchange_strong(expected, true)) return false;

  TiXmlDocument document;
  try {
    // The record of what was sent lives beside the configuration file.
    sentFile.Start(kSentFolder);
  } catch (...) {
    // Out of memory: the plug-in plays without the record.
  }
  try {
    std::vector<RefusedFile> refused;
    const bool loaded = SafeLoadFile(document, kConfigurationFile, &refused);
    ReportRefusedFiles(refused);
    if (loaded) {
      // Queued behind the host's messages whatever room they left: the
      // saved configuration is never refused (it is no larger than a
      // document may be, as the file was not).
      std::string text = PrintCompact(document);
      boost::lock_guard<boost::mutex> guard(queueLock);
      pendingBytes += text.size();
      queue.push_back(std::move(text));
    }
  } catch (...) {
    // Out of memory while reading the file: start without it.
  }

  bool firstPass = true;
  while (!stop.load()) {
    std::deque<std::string> batch;
    size_t batchBytes = 0;
    try {
      {
        boost::lock_guard<boost::mutex> guard(queueLock);
        batch.swap(queue);
      }
      for (const std::string& message : batch) batchBytes += message.size();
      RunPass(document, batch, firstPass);
    } catch (...) {
      // Only allocation failures get here; the loop carries on so that
      // Close still finds it answering.
    }
    firstPass = false;
    batch.clear();
    // The batch's bytes wait no more: room for new messages.
    ReleasePendingBytes(batchBytes);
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
      ReportRefusedMessage(message, failure, document);
      return;
    }
    if (document.FirstChildElement("Xarv") == nullptr) {
      LogFailure("Dropped a configuration message %s.",
                 "without an Xarv element");
      return;
    }
    // The document is applied in place, with a copy of the model to go back
    // to: a message that fails half way, or leads to a model that could not
    // be described, changes nothing.
    DeviceList saved = CopyDeviceList(devices);
    try {
      changed = ApplyConfiguration(document, firstPass, &saved);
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
                                 bool firstPass, DeviceList* before) {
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
  std::string why;
  if (changed && before != nullptr && !DescriptionFits(devices, &why)) {
    // Nothing of the document stays, and its players go on as they were.
    devices.swap(*before);
    playerPlanStale = true;
    LogFailure("Dropped a configuration message: %s.", why.c_str());
    return false;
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

void CModule::RebuildDeviceList() { ArrangeDeviceList(devices); }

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
  // Every player has stopped: the record of what they sent is complete.
  sentFile.Stop();
  stopping.clear();
  playerPlan.reset();
  playerPlanStale = true;
  players.clear();
  devices.clear();
  stop.store(false);
}

}  // namespace norv
