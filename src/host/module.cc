// CModule's queue, run loop and shutdown.  The device-model operations
// (ApplyConfiguration, RebuildDeviceList, DescribeDevices) live with the
// device model.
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
#include "host/host_request.h"
#include "platform/platform.h"
#include "playback/ps_thread.h"
#include "xml/safe_file.h"
#include "xml/xml.h"

namespace norv {

namespace {

constexpr uint32_t kPassIntervalMs = 100;

// Channel counts reach the players as the low 32 bits, read as signed.
int32_t LowSigned32(uint64_t count) {
  return static_cast<int32_t>(static_cast<uint32_t>(count & 0xFFFFFFFFu));
}

// Orders devices by number (signed); empty handles go last.
bool DeviceNumberLess(const boost::shared_ptr<CDevice>& a,
                      const boost::shared_ptr<CDevice>& b) {
  if (!a) return false;
  if (!b) return true;
  return a->number < b->number;
}

}  // namespace

CModule::CModule() : stop(false), loopRunning(false) {}

CModule::~CModule() {
  // Close stops every player in Shutdown; this covers an owner that did not.
  for (const boost::shared_ptr<CPSThread>& player : players) {
    if (player) player->Stop();
  }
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
    if (SafeLoadFile(document, kConfigurationFile)) {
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
    // Only the text before a zero byte is parsed.
    if (ParseDocument(document, message.c_str()) &&
        document.FirstChild() != nullptr) {
      changed = ApplyConfiguration(document, firstPass) || changed;
    }
  }
  document.Clear();
  if (changed || firstPass) {
    RebuildDeviceList();
    std::sort(devices.begin(), devices.end(), DeviceNumberLess);
    DescribeDevices();
  }
  RunPlayerPass();
}

void CModule::RunPlayerPass() {
  // Distinct addresses, keyed and ordered by their texts (std::string
  // compares as unsigned bytes, a prefix first).
  std::map<std::string, DeviceAddress> addresses;
  for (const boost::shared_ptr<CDevice>& device : devices) {
    if (device) addresses.emplace(device->address.text, device->address);
  }

  for (const auto& entry : addresses) {
    const DeviceAddress& address = entry.second;
    boost::shared_ptr<CPSThread> player;
    for (const boost::shared_ptr<CPSThread>& candidate : players) {
      if (candidate && candidate->address.path == address.path) {
        player = candidate;
        break;
      }
    }
    if (!player) {
      player.reset(new CPSThread(address));
      players.push_back(player);
    }
    if (player->running.load()) continue;

    std::set<int32_t> numbers;
    for (const boost::shared_ptr<CDevice>& device : devices) {
      if (device && device->address.text == address.text) {
        numbers.insert(device->number);
      }
    }
    if (!player->OpenRecording(address, numbers)) continue;

    const int32_t videoChannels = LowSigned32(address.videoChannels);
    const int32_t audioChannels = LowSigned32(address.audioChannels);
    for (const boost::shared_ptr<CDevice>& device : devices) {
      if (!device || device->address.text != address.text) continue;
      for (int32_t i = 0; i < videoChannels; ++i) {
        player->SubscribeChannel(player->videoSubscriptions,
                                 player->videoStreamList, device->number,
                                 device->enabled, i, device->videoInputs[i],
                                 device->videoStreams[i]);
      }
      for (int32_t i = 0; i < audioChannels; ++i) {
        player->SubscribeChannel(player->audioSubscriptions,
                                 player->audioStreamList, device->number,
                                 device->enabled, i, device->audioInputs[i],
                                 device->audioStreams[i]);
      }
    }
    DescribeDevices();

    try {
      player->Start();
    } catch (const boost::thread_resource_error&) {
      // No thread for this player now: close the recording again so that
      // the player is back where a later pass opens and starts it afresh.
      LogMessage(kModuleId, StoredHostCallback(), kLogLevel,
                 "Failed to start playback of %s.", address.path.c_str());
      player->CloseRecording();
    }
  }
}

void CModule::Shutdown() {
  stop.store(true);
  // Only a running loop acknowledges; without one there is nothing to await.
  while (loopRunning.load()) platform::SleepMilliseconds(kPassIntervalMs);
  for (const boost::shared_ptr<CPSThread>& player : players) {
    if (player) player->Stop();
  }
  players.clear();
  devices.clear();
  stop.store(false);
}

}  // namespace norv
