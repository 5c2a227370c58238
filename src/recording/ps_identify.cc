/*
 * Judges a file by its first three bytes, and looks for the index beside it only once those match.
 */
#include "recording/ps_identify.h"

#include <cstdint>

#include "platform/platform.h"

namespace norv {

PSForeignKind IdentifyForeignFile(const std::string& path) {
  const int fd = platform::OpenFile(path, platform::kOpenRead);
  if (fd < 0) return PSForeignKind::kNone;
  uint8_t start[3] = {0xFF, 0xFF, 0xFF};
  const int64_t n = platform::ReadFileAt(fd, start, sizeof start, 0);
  platform::CloseFile(fd);
  if (n < 0) return PSForeignKind::kNone;
  // A short read, such as n = 2 or an empty file, lands here; only a negative n means unreadable.
  if (n != static_cast<int64_t>(sizeof start) || start[0] != 0 ||
      start[1] != 0 || start[2] != 1)
    return PSForeignKind::kNotProgramStream;
  // Any result but kMissing gives kNone; the index is not opened or checked.
  if (platform::KindOfPath(path + "i") == platform::PathKind::kMissing)
    return PSForeignKind::kNoIndexFile;
  return PSForeignKind::kNone;
}

}  // namespace norv
