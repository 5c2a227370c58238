// Writing each channel's frame payloads to a file of its own, named after
// the device, the channel and its coding standard, so that common players
// and decoders read the video files directly.
//
// Threading: a ChannelDump belongs to one channel's counters and is used
// under their lock.
#ifndef QUORVANE_TOOLS_HOST_DUMP_H_
#define QUORVANE_TOOLS_HOST_DUMP_H_

#include <cstdint>
#include <cstdio>
#include <string>

namespace norv {

// The coding standard that a video format word stands for: 0x08 → 0,
// 0x20 → 4, 0x40 → 5 (which also stands for 6); -1 for anything else.
int StandardFromFormat(uint32_t format);

// File name of a channel's dump, its extension the usual one of the
// stream's coding standard: "dev001-video0.h264", "dev012-audio1.aac";
// ".video" and ".audio" for a standard without one.  standard < 0 means
// unknown.
std::string DumpFileName(int device, bool audio, int index, int standard);

struct ChannelDump {
  FILE* file = nullptr;
  bool failed = false;  // opening or writing failed; nothing more is tried
  std::string path;

  // Creates (or empties) path and keeps it open.  Returns false and sets
  // failed when the file cannot be created.
  bool Open(const std::string& filePath);
  // Appends one payload.  Returns false (and sets failed) on a short write.
  bool Write(const void* data, size_t length);
  void Close();
};

// Creates dir unless it exists as a directory.  Returns false with *error.
bool PrepareDumpDirectory(const std::string& dir, std::string* error);

}  // namespace norv

#endif  // QUORVANE_TOOLS_HOST_DUMP_H_
