// Test support for the playback tests: the expected texts of the status
// documents a player sends, a probe for what the system lets a player see
// of its recording's files, and playing a player on the manual clock.
#ifndef QUORVANE_TESTS_PLAYBACK_PLAYBACK_FIXTURE_H_
#define QUORVANE_TESTS_PLAYBACK_PLAYBACK_FIXTURE_H_

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/platform_faults.h"
#include "playback/ps_thread.h"
#include "support/request_capture.h"

namespace norv {
namespace test {

// False on a system that keeps a deleted file under its name until its last
// open handle is closed (Wine does; Linux removes the name at once and
// Windows either does too or refuses to open the file again).  A player
// there cannot tell that its recording was deleted.
inline bool DeletionOfOpenFilesIsVisible(const std::string& dir) {
  const std::string probe = dir + "/deletion-probe";
  const int fd = platform::OpenFile(probe, platform::kOpenCreate);
  if (fd < 0) return true;
  std::filesystem::remove(probe);
  const int again = platform::OpenFile(probe, platform::kOpenRead);
  platform::CloseFile(again);
  platform::CloseFile(fd);
  return again < 0;
}

// The test platform's manual clock, for the tests that run a player's
// thread on it (their programs link the test platform): when a request
// arrived, in virtual milliseconds, and a player played up to a moment.
//
// MonotonicNanoseconds at virtual time 0 (the test platform's choice).
constexpr int64_t kManualMonotonicStart = 1000000000000;

inline uint64_t AtMs(const CapturedRequest& r) {
  return static_cast<uint64_t>((r.atNanoseconds - kManualMonotonicStart) /
                               1000000);
}

// Starts `player` and lets it play until virtual `untilMs`, where its stop
// is asked for; returns once the thread has ended and was joined.
inline void PlayUntil(CPSThread& player, uint64_t untilMs) {
  platform::faults::AtManualClock(untilMs,
                                  [&player] { player.RequestStop(); });
  player.Start();
  ASSERT_TRUE(WaitUntil([&] { return !player.IsPlaying(); }, 120000, 2));
  player.Stop();
}

// A player's lists, for looking inside while its thread does not run.
inline SubscriptionList& VideoSubscriptionsOf(CPSThread& player) {
  return player.ForTestOutlet().ForTestSubscriptions(StreamKind::kVideo);
}
inline SubscriptionList& AudioSubscriptionsOf(CPSThread& player) {
  return player.ForTestOutlet().ForTestSubscriptions(StreamKind::kAudio);
}
inline StreamList& VideoStreamsOf(CPSThread& player) {
  return player.ForTestOutlet().ForTestStreams(StreamKind::kVideo);
}
inline StreamList& AudioStreamsOf(CPSThread& player) {
  return player.ForTestOutlet().ForTestStreams(StreamKind::kAudio);
}

// Starts `player` and returns once its thread has ended by itself.
inline void PlayToItsEnd(CPSThread& player) {
  player.Start();
  ASSERT_TRUE(WaitUntil([&] { return !player.IsPlaying(); }, 120000, 2));
}

// Expected texts of the two status documents.
inline std::string ConnectionText(int device, int channel, bool connected,
                                  uint32_t seconds, uint32_t ms) {
  return "<?xml ?><Xarv><Devices ID=\"4718592\"><Device Number=\"" +
         std::to_string(device) +
         "\"><Codec Encoders=\"1\"><Encoder Number=\"0\"><Channel Number=\"" +
         std::to_string(channel) + "\" Connected=\"" +
         (connected ? "1" : "0") + "\" Time=\"" +
         std::to_string(static_cast<int32_t>(seconds)) +
         "\" Milliseconds=\"" + std::to_string(ms) +
         "\" /></Encoder></Codec></Device></Devices></Xarv>";
}

inline std::string MotionText(int device, int input, bool motion,
                              uint32_t seconds, uint32_t ms) {
  return "<?xml ?><Xarv Delta=\"0\"><Devices ID=\"4718592\"><Device "
         "Number=\"" +
         std::to_string(device) + "\"><Video><Input Number=\"" +
         std::to_string(input) + "\" Motion=\"" + (motion ? "1" : "0") +
         "\" Time=\"" + std::to_string(static_cast<int32_t>(seconds)) +
         "\" Milliseconds=\"" + std::to_string(ms) +
         "\" Context=\"0\" /></Video></Device></Devices></Xarv>";
}

}  // namespace test
}  // namespace norv

#endif  // QUORVANE_TESTS_PLAYBACK_PLAYBACK_FIXTURE_H_
