// The devices and recordings of the reconfiguration tests: the source
// numbers of a device's channels, a device's attributes in a change
// document, the connection and close reports the host received for it,
// and a recording long enough that a player that keeps playing
// never reaches its rest.
#ifndef QUORVANE_TESTS_PLAYBACK_RECONFIGURE_FIXTURE_H_
#define QUORVANE_TESTS_PLAYBACK_RECONFIGURE_FIXTURE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// Index of the first request in `requests` that `f` accepts, or -1.
template <class F>
int64_t FirstIndex(const std::vector<CapturedRequest>& requests, F f) {
  for (size_t i = 0; i < requests.size(); ++i) {
    if (f(requests[i])) return static_cast<int64_t>(i);
  }
  return -1;
}

inline bool IsDisconnection(const CapturedRequest& r, int device) {
  return r.type() == kRequestStatusDocument &&
         r.Text().find("<Device Number=\"" + std::to_string(device) +
                       "\"><Codec") != std::string::npos &&
         r.Text().find("Connected=\"0\"") != std::string::npos;
}

// The host heard "Closed `path`." and, after it, the disconnection of video
// channel 0 of `device`: the order of one player's own reports.
inline void ExpectClosedThenDisconnected(
    const std::vector<CapturedRequest>& requests, const std::string& path,
    int device) {
  const int64_t closedAt = FirstIndex(requests, [&](const CapturedRequest& r) {
    return r.type() == kRequestLogLine && r.Text() == "Closed " + path + ".";
  });
  ASSERT_NE(-1, closedAt) << path;
  EXPECT_LT(closedAt, FirstIndex(requests, [&](const CapturedRequest& r) {
              return IsDisconnection(r, device);
            }))
      << path;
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
