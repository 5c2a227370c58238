// CPSThread's life: construction, opening a recording and reading its
// stream headers, closing it, and starting and stopping the playback
// thread.
#include "playback/ps_thread.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <boost/bind/bind.hpp>
#include <boost/thread/lock_guard.hpp>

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
      seamPending(false),
      seamAnchor(0),
      conditionsStamp(-1),
      conditionsRunning(false),
      conditionsOrigin(0),
      conditionsAt(0),
      randomState(1),
      lostUntilKeyFrame() {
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

  videoStreamList.clear();
  audioStreamList.clear();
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
      StreamsOf(KindOfStreamIndex(i)).push_back(StreamInfoOf(i, headers[i]));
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
  LoadConditions();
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
  ReportVideoDisconnected(static_cast<uint32_t>(now / 1000),
                          static_cast<uint32_t>(now % 1000));
}

void CPSThread::ReportVideoDisconnected(uint32_t seconds,
                                        uint32_t milliseconds) {
  // The run loop may change the lists of a playing player (ServeDevices).
  boost::lock_guard<boost::mutex> guard(lock);
  for (ChannelSubscription& s : videoSubscriptions) {
    if (s.connectionState == kDisconnected) continue;
    s.connectionState = kDisconnected;
    // A channel that never received a frame has reported no motion.
    SendMotionStatus(s.deviceNumber, s.channelIndex, s.motionState == kMotion,
                     seconds, milliseconds);
    SendChannelStatus(s.deviceNumber, s.channelIndex, false, seconds,
                      milliseconds);
  }
}

void CPSThread::Start() {
  // The previous thread has ended (running is false); joining its handle
  // costs nothing and orders its last writes before the new thread.
  if (thread.joinable()) thread.join();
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
  if (thread.joinable()) thread.join();
  running.store(false);
  stopRequested.store(false);
  stopPending = false;
}

void CPSThread::RequestStop() {
  if (!running.load()) return;
  stopRequested.store(true);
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

int64_t DataFileLength(const std::string& path) {
  if (!platform::IsRegularFile(path)) return -1;
  int fd = platform::OpenFile(path, platform::kOpenRead);
  if (fd < 0) return -1;
  int64_t length = platform::FileLength(fd);
  platform::CloseFile(fd);
  return length;
}

}  // namespace norv
