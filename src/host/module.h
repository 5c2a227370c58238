// The plug-in's one state object, from Load to Close, and the run loop that
// works on it.
//
// This folder is the top of the plug-in: it may use every folder below it
// (playback/, devices/, link/, recording/, xml/, platform/).
//
// Ownership: CModule owns the inbound queue and holds devices and players by
// shared ownership.  Threading: `queue` is guarded by `queueLock`; `devices`
// and `players` belong to the run-loop thread (and to Close once the loop has
// acknowledged `stop`); `stop` is the handshake between Close and the loop.
#ifndef QUORVANE_HOST_MODULE_H_
#define QUORVANE_HOST_MODULE_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include "devices/device.h"
#include "devices/device_list.h"
#include "playback/sent_file.h"

class TiXmlDocument;

namespace norv {

class CPSThread;
struct PlayerPassPlan;

typedef std::vector<boost::shared_ptr<CPSThread> > PlayerList;

// The folder of the record of what was sent, beside the configuration file.
constexpr const char* kSentFolder = "quorvane-sent";

class CModule {
 public:
  CModule();
  ~CModule();
  CModule(const CModule&) = delete;
  CModule& operator=(const CModule&) = delete;

  // Set by Close to end the loop; cleared by the loop as its acknowledgement.
  std::atomic<bool> stop;
  boost::mutex queueLock;
  DeviceList devices;
  // The record of what every camera sent, in the folder kSentFolder of the
  // working directory: begun by Run as it loads the configuration, ended
  // by Shutdown once every player has stopped.  Every player keeps a
  // pointer to it; it outlives them.
  CSentFile sentFile;
  PlayerList players;
  std::deque<std::string> queue;
  // Bytes of the messages in `queue` and in the batch the loop works on;
  // guarded by `queueLock`.  EnqueueMessage refuses a message that would
  // take it beyond a bound of its own.
  size_t pendingBytes;
  // True while a thread runs Run(); a second concurrent Run() is refused.
  std::atomic<bool> loopRunning;
  // Players that configuration changes have asked to stop (RequestStop) and
  // that FinishStops still has to wait for; removed players stay here until
  // then.  Run-loop thread.
  PlayerList stopping;
  // The rebuild and description of a pass failed (out of memory); the next
  // pass runs them again.  Run-loop thread.
  bool reportPending;
  // Whether saving the configuration fails, for its log lines.  Run-loop
  // thread.
  ConfigurationSaves configurationSaves;
  // The player pass's tables (each recording path with its devices and its
  // player), kept from pass to pass and built again only after something
  // marked them stale: a changed device list (a message that changed the
  // model, a rebuild), players asked to stop or removed, a failed pass.
  // Run-loop thread.
  std::unique_ptr<PlayerPassPlan> playerPlan;
  bool playerPlanStale;
  // How many times the tables were built.
  uint64_t playerPlanBuilds;

  // Appends a copy of `length` bytes; nothing for a null pointer or a
  // length of zero.  A message larger than a document may be
  // (kMaxDocumentBytes), or one for which the bytes already waiting leave
  // no room, is refused before it is copied, with one log line.  Any
  // thread.
  void EnqueueMessage(const char* bytes, int32_t length);
  // Gives back the room of `bytes` of messages that no longer wait.
  void ReleasePendingBytes(size_t bytes);

  // The run loop: returns once `stop` has been seen (and cleared).  Returns
  // false at once, without running, when another thread is already in it.
  bool Run();

  // Stops the loop (when one runs), every player (all asked first, then
  // waited for, so their rests overlap), and clears the lists.  Without a
  // running loop it does not wait for one.
  void Shutdown();

  // One pass of the loop over a batch taken from `queue`: applies every
  // well-formed message, reports the model when it changed (and always in
  // the first pass), then runs the player pass.  Run-loop thread only.
  void RunPass(TiXmlDocument& document, const std::deque<std::string>& batch,
               bool firstPass);
  // Finds or creates the player of every distinct device address, opens
  // and subscribes each one that is not playing, then sends the device
  // description once (when any subscription changed) and starts the opened
  // players.  Close (`stop`) is looked at before each open; once it is set
  // nothing more is opened, described or started.
  void RunPlayerPass();
  // Builds `playerPlan` from `devices` and `players` when it is stale.
  void PlanPlayerPass();

  // Parses one queued message and applies it with ApplyConfiguration.  A
  // message that fails half way (an exception, in practice memory running
  // out) leaves the model as it was before it: one log line to the host,
  // and the message is skipped.  So does one that is refused for its form
  // (not well-formed, beyond a parser limit, no Xarv element) or for the
  // model it would lead to (DescriptionFits).  True when the model changed.
  bool ApplyMessage(TiXmlDocument& document, const std::string& message,
                    bool firstPass);
  // RebuildDeviceList (with the sort by number) and DescribeDevices.  A failed
  // rebuild leaves the model as before it; either failure is logged and
  // sets `reportPending`.
  void ReportDeviceList();
  // Waits for every player in `stopping` and empties it.
  void FinishStops();

  // Applies one parsed configuration document to the device model
  // (norv::ApplyConfiguration); true when the model changed.  Players that
  // the document stops are asked to stop and put in `stopping`, not waited
  // for (see FinishStops), also when the document fails half way.  With
  // `before` (the model before the document), a document whose model could
  // not be described (DescriptionFits) is undone: the model becomes
  // `before` again, its players are left alone, one log line says why, and
  // the result is false.  Run-loop thread only.
  bool ApplyConfiguration(const TiXmlDocument& document, bool firstPass,
                          DeviceList* before = nullptr);
  // Carries out what a document asked of the players, in order: a path's
  // players are asked to stop, or its first player is asked to stop and
  // leaves `players`.
  void ChangePlayers(const PlayerChanges& changes);
  // norv::ArrangeDeviceList (the rebuild, the sort by number and what
  // keeps the list as it is at the next start) and norv::DescribeDevices
  // over `devices`.
  void RebuildDeviceList();
  void DescribeDevices();
};

}  // namespace norv

#endif  // QUORVANE_HOST_MODULE_H_
