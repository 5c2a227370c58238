/*
 * Names and writes one dump file per channel. A ChannelDump is opened, given payloads and closed,
 * and its failed flag, once set, makes later writes return false at once.
 */
#include "dump.h"

#include "abi.h"
#include "platform/console.h"

namespace norv {

int StandardFromFormat(uint32_t format) {
  switch (format) {
    case abi::kFormatVideoStd0: return 0;
    case abi::kFormatVideoStd4: return 4;
    case abi::kFormatVideoStd56: return 5;
    default: return -1;
  }
}

std::string DumpFileName(int device, bool audio, int index, int standard) {
  char buf[64];
  const char* extension;
  if (!audio) {
    switch (standard) {
      case 0: extension = "m4v"; break;
      case 4: extension = "h264"; break;
      case 5:
      case 6: extension = "h265"; break;
      default: extension = "video";
    }
  } else {
    // Audio standards are numbered apart from video ones: 4 is "ul" here but "h264" above.
    switch (standard) {
      case 1: extension = "mpa"; break;   // MPEG audio
      case 2: extension = "aac"; break;   // AAC with ADTS headers
      case 3: extension = "ac3"; break;
      case 4: extension = "ul"; break;    // G.711 mu-law
      case 5: extension = "al"; break;    // G.711 A-law
      default: extension = "audio";
    }
  }
  std::snprintf(buf, sizeof buf, "dev%03d-%s%d.%s", device,
                audio ? "audio" : "video", index, extension);
  return buf;
}

bool ChannelDump::Open(const std::string& filePath) {
  path = filePath;
  file = platform::OpenStream(filePath, "wb");
  if (!file) failed = true;
  return file != nullptr;
}

bool ChannelDump::Write(const void* data, size_t length) {
  if (!file || failed) return false;
  // An empty payload counts as written and data is not touched.
  if (length != 0 && std::fwrite(data, 1, length, file) != length) {
    failed = true;
    return false;
  }
  return true;
}

void ChannelDump::Close() {
  if (file) {
    // fclose writes out what is still buffered, so an error such as a full disk may show only
    // here. Clearing file makes a second Close harmless.
    if (std::fclose(file) != 0) failed = true;
    file = nullptr;
  }
}

bool PrepareDumpDirectory(const std::string& dir, std::string* error) {
  if (platform::IsDirectory(dir)) return true;
  std::string reason;
  if (platform::MakeDirectory(dir, &reason)) return true;
  *error = "cannot create " + dir + ": " + reason;
  return false;
}

}  // namespace norv
