// CPSThread's life: construction, serving the devices of its path, opening
// a recording and reading its stream headers, closing it, and starting and
// stopping the playback thread.
#include "playback/ps_thread.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <boost/bind/bind.hpp>

#include "link/host_request.h"
#include "link/outbound.h"
#include "platform/platform.h"
#include "recording/ps_identify.h"

namespace norv {

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;
constexpr uint32_t kNameFieldSize = 32;

// The StreamInfo of stream index `i` from its header.
StreamInfo StreamInfoOf(uint32_t i, const PSStreamHeader& h) {
  StreamInfo info;
  info.height = h.heightUnits * 16;
  info.width = h.widthUnits * 16;
  info.standard = CodingStandardOf(KindOfStreamIndex(i), h.streamType);
  info.streamId = h.streamNumber;
  info.bufSizeSamples = h.bufSizeSamples;
  info.sampleRate = h.sampleRate;
  if (h.name != nullptr) {
    // The name field is 32 bytes and need not end in a zero byte.
    const void* zero = std::memchr(h.name, 0, kNameFieldSize);
    size_t length = zero != nullptr
                        ? static_cast<size_t>(static_cast<const char*>(zero) -
                                              h.name)
                        : kNameFieldSize;
    info.name.assign(h.name, length);
  }
  return info;
}

}  // namespace

CPSThread::CPSThread(const DeviceAddress& playerAddress)
    : nextOpenTime(0),
      reopenInterval(1),
      stopRequested(false),
      running(false),
      address(playerAddress),
      openedLength(-1),
      failedOpens(0),
      unloggedFailures(0),
      lastFailureLog(0),
      stopPending(false),
      seamless(false),
      pass(outlet, stopRequested, wakeup) {
  nextOpenTime = platform::MonotonicNanoseconds() +
                 reopenInterval * kNanosecondsPerSecond;
}

CPSThread::~CPSThread() {
  // Owners stop a player before releasing it; this only guards against a
  // thread outliving the object it runs on.
  Stop();
  if (thread.joinable()) thread.join();
}

bool CPSThread::OpenRecording(const DeviceAddress& openAddress,
                              const std::set<int32_t>& deviceNumbers) {
  const DeviceChannels channels = ChannelsOf(openAddress);
  DeviceChannelMap devices;
  for (int32_t d : deviceNumbers) {
    devices.emplace_hint(devices.end(), d, channels);
  }
  return OpenRecordingFor(openAddress, devices);
}

bool CPSThread::OpenRecordingFor(const DeviceAddress& openAddress,
                                 const DeviceChannelMap& devices) {
  int64_t now = platform::MonotonicNanoseconds();
  if (now < nextOpenTime) return false;
  nextOpenTime = now + reopenInterval * kNanosecondsPerSecond;

  outlet.ClearStreams();
  address = openAddress;
  const char* path = address.path.c_str();

  // What failed, with one %s for the path and one %d for the code.
  const char* failure = nullptr;
  int rc = reader.OpenForReading(address.path);
  if (rc != kPSOk) {
    failure = "Failed to open %s (error %d)";
  } else {
    PSStreamHeader headers[kPSStreamCount];
    std::memset(headers, 0, sizeof(headers));
    for (uint32_t i = 0; i < static_cast<uint32_t>(kPSStreamCount); ++i) {
      rc = reader.ReadStreamHeader(i, headers[i]);
      if (rc != kPSOk) {
        failure = "Failed to read headers in %s (error %d)";
        break;
      }
      if (reader.RecordCount(i) == 0) continue;
      outlet.AddStream(KindOfStreamIndex(i), StreamInfoOf(i, headers[i]));
    }
  }

  ServeDevices(devices);

  if (failure != nullptr) {
    CloseRecording(ReportFailedOpen(FailedOpenText(failure, rc), now));
    return false;
  }
  failedOpens = 0;
  openedLength = DataFileLength(address.path);
  PSFileInfo info;
  std::memset(&info, 0, sizeof(info));
  seamless = reader.ReadFileInfo(info) == kPSOk && HasSeamlessMark(info.infoBytes);
  pass.Prepare(address.path, openedLength, seamless);
  LogMessage(kModuleId, StoredHostCallback(), kLogLevel, "Opened %s.", path);
  return true;
}

PlayerStep CPSThread::Serve(const DeviceAddress& openAddress,
                            const DeviceChannelMap& channels) {
  if (running.load()) {
    if (servedDevices == channels) return PlayerStep::kUnchanged;
    ServeDevices(channels);
    return PlayerStep::kServesOthers;
  }
  return OpenRecordingFor(openAddress, channels) ? PlayerStep::kOpened
                                                 : PlayerStep::kUnchanged;
}

void CPSThread::AbandonOpen() {
  if (!running.load() && reader.IsOpen()) CloseRecording();
}

std::string CPSThread::FailedOpenText(const char* failure, int code) const {
  const std::string& path = address.path;
  std::string cause;
  switch (IdentifyForeignFile(path)) {
    case PSForeignKind::kNotProgramStream:
      cause = "not an MPEG program stream";
      break;
    case PSForeignKind::kNoIndexFile:
      cause = "no index file " + path + "i";
      break;
    case PSForeignKind::kNone: {
      // A log line holds at most 511 characters anyway.
      char text[512];
      std::snprintf(text, sizeof text, failure, path.c_str(), code);
      return text;
    }
  }
  return path + " is not a quorvane recording (" + cause +
         "); make one with quorvane-rec import";
}

bool CPSThread::ReportFailedOpen(const std::string& failure, int64_t now) {
  ++failedOpens;
  if (failedOpens <= kFailedOpensLoggedInFull) {
    LogMessage(kModuleId, StoredHostCallback(), kLogLevel, "%s.",
               failure.c_str());
    lastFailureLog = now;
    unloggedFailures = 0;
    return true;
  }
  ++unloggedFailures;
  if (now - lastFailureLog >=
      kFailureLogInterval * kNanosecondsPerSecond) {
    const int64_t seconds = (now - lastFailureLog) / kNanosecondsPerSecond;
    LogMessage(kModuleId, StoredHostCallback(), kLogLevel,
               "%s; tried %u times in the %d s since the last such line.",
               failure.c_str(), unloggedFailures, static_cast<int>(seconds));
    lastFailureLog = now;
    unloggedFailures = 0;
  }
  return false;
}

void CPSThread::CloseRecording(bool logClose) {
  reader.CloseFile();
  openedLength = -1;
  if (logClose) {
    LogMessage(kModuleId, StoredHostCallback(), kLogLevel, "Closed %s.",
               address.path.c_str());
  }
  // Dated like the reports sent with frames: calendar time, here with the
  // milliseconds of this moment.
  const int64_t now = platform::CalendarMilliseconds();
  Stamp stamp;
  stamp.seconds = static_cast<uint32_t>(now / 1000);
  stamp.milliseconds = static_cast<uint32_t>(now % 1000);
  outlet.ReportVideoDisconnected(stamp);
}

void CPSThread::ServeDevices(const DeviceChannelMap& devices) {
  outlet.ServeDevices(devices);
  servedDevices = devices;
}

void CPSThread::SubscribeDevices(const std::vector<CDevice*>& devices) {
  outlet.SubscribeDevices(devices);
}

void CPSThread::SubscribeChannel(StreamKind kind, int32_t deviceNumber,
                                 bool deviceEnabled, int32_t channelIndex,
                                 InputConfig& configuration,
                                 StreamInfo& properties) {
  outlet.SubscribeChannel(kind, deviceNumber, deviceEnabled, channelIndex,
                          configuration, properties);
}

void CPSThread::RunPlayback() {
  running.store(true);
  const bool endedByItself = pass.Play(reader);
  try {
    CloseRecording();
  } catch (...) {
    // The reader is closed first; only reports to the host can be lost.
    reader.CloseFile();
  }
  // A thread that ended on its own clears the request it made, so the run
  // loop's next open and Start play the recording again.
  if (endedByItself) stopRequested.store(false);
  running.store(false);
}

void CPSThread::Start() {
  // The previous thread has ended (running is false); joining its handle
  // costs nothing and orders its last writes before the new thread.
  if (thread.joinable()) thread.join();
  wakeup.Rearm();
  running.store(true);
  try {
    boost::thread::attributes attributes;
    attributes.set_stack_size(kThreadStackSize);
    thread = boost::thread(attributes,
                           boost::bind(&CPSThread::RunPlayback, this));
  } catch (...) {
    running.store(false);
    throw;
  }
}

void CPSThread::Stop() {
  // A thread asked by RequestStop may have ended already; its request is
  // still to be cleared.
  if (!running.load() && !stopPending) return;
  stopRequested.store(true);
  wakeup.Wake();
  if (thread.joinable()) thread.join();
  running.store(false);
  stopRequested.store(false);
  stopPending = false;
}

void CPSThread::RequestStop() {
  if (!running.load()) return;
  stopRequested.store(true);
  wakeup.Wake();
  stopPending = true;
}

void StopPlayers(const std::vector<boost::shared_ptr<CPSThread> >& players) {
  for (const boost::shared_ptr<CPSThread>& player : players) {
    if (player) player->RequestStop();
  }
  for (const boost::shared_ptr<CPSThread>& player : players) {
    if (player) player->Stop();
  }
}

}  // namespace norv
