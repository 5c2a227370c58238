// Test support for the playback tests: the expected texts of the status
// documents a player sends, and a probe for what the system lets a player
// see of its recording's files.
#ifndef QUORVANE_TESTS_PLAYBACK_PLAYBACK_FIXTURE_H_
#define QUORVANE_TESTS_PLAYBACK_PLAYBACK_FIXTURE_H_

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/platform.h"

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
