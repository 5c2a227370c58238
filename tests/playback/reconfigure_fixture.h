// The devices and recordings of the reconfiguration tests: the source
// numbers of a device's channels, a device's attributes in a change
// document, the connection reports the host received for it, and a recording long enough that a player that keeps playing
// never reaches its rest.
#ifndef QUORVANE_TESTS_PLAYBACK_RECONFIGURE_FIXTURE_H_
#define QUORVANE_TESTS_PLAYBACK_RECONFIGURE_FIXTURE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link/abi.h"
#include "support/request_capture.h"
#include "support/test_recording.h"

namespace norv {
namespace test {

inline uint32_t Video(int device, int channel) {
  return kModuleId | static_cast<uint32_t>(device) << 8 |
         static_cast<uint32_t>(channel);
}
inline uint32_t Audio(int device, int channel) {
  return Video(device, channel + 16);
}

// The attributes of device `number` at `address`.
// Connection status documents the host received for video channel 0 of
// `device`, reporting it connected or not.
inline size_t ConnectionReports(int device, bool connected) {
  const std::string number =
      "<Device Number=\"" + std::to_string(device) + "\"><Codec";
  const std::string state =
      std::string("Connected=\"") + (connected ? "1" : "0") + "\"";
  return PrimaryLog().Count([&](const CapturedRequest& r) {
    return r.type() == kRequestStatusDocument &&
           r.Text().find(number) != std::string::npos &&
           r.Text().find(state) != std::string::npos;
  });
}

inline std::string Device(int number, const std::string& address) {
  return "Number=\"" + std::to_string(number) + "\" ipAddress=\"" + address +
         "\"";
}

// 30 seconds of one video and one audio stream at 10 records a second
// each, the audio 50 ms after each video record.
inline int WriteLongRecording(const std::string& path) {
  std::vector<TestRecord> records;
  for (int i = 0; i < 300; ++i) {
    records.push_back(Rec(0, 10, 0, i / 10, (i % 10) * 100, 1));
    records.push_back(Rec(16, 10, 0, i / 10, (i % 10) * 100 + 50, 2));
  }
  return WriteRecording(path, {VideoStream(0, 0, 0), AudioStream(16, 0)},
                        records);
}

}  // namespace test
}  // namespace norv

#endif  // QUORVANE_TESTS_PLAYBACK_RECONFIGURE_FIXTURE_H_
