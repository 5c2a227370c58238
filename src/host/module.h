// The plug-in's one state object, from Load to Close, and the run loop that
// works on it.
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
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

class TiXmlDocument;

namespace norv {

class CDevice;
class CPSThread;

typedef std::vector<boost::shared_ptr<CDevice> > DeviceList;
typedef std::vector<boost::shared_ptr<CPSThread> > PlayerList;

// The configuration file, relative to the process's current directory.
extern const char kConfigurationFile[];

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
  PlayerList players;
  std::deque<std::string> queue;
  // True while a thread runs Run(); a second concurrent Run() is refused.
  std::atomic<bool> loopRunning;

  // Appends a copy of `length` bytes; nothing for a null pointer or a
  // length of zero.  Any thread.
  void EnqueueMessage(const char* bytes, int32_t length);

  // The run loop: returns once `stop` has been seen (and cleared).  Returns
  // false at once, without running, when another thread is already in it.
  bool Run();

  // Stops the loop (when one runs), every player, and clears the lists.
  // Without a running loop it does not wait.
  void Shutdown();

  // One pass of the loop over a batch taken from `queue`: applies every
  // well-formed message, reports the model when it changed (and always in
  // the first pass), then runs the player pass.  Run-loop thread only.
  void RunPass(TiXmlDocument& document, const std::deque<std::string>& batch,
               bool firstPass);
  // Finds or creates the player of every distinct device address and
  // opens, subscribes and starts each one that is not playing.
  void RunPlayerPass();

  // Applies one parsed configuration document to the device model; true
  // when the model changed.  Run-loop thread only.
  bool ApplyConfiguration(const TiXmlDocument& document, bool firstPass);
  // Sizes device groups and channel tables to their addresses.
  void RebuildDeviceList();
  // Sends the device description to the host and saves it as the
  // configuration file.
  void DescribeDevices();
};

}  // namespace norv

#endif  // QUORVANE_HOST_MODULE_H_
