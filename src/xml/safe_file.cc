// Crash-safe load and save.  No rename ever targets an existing file: the
// stale backup is deleted before P becomes the backup, and P is the backup
// before the pending copy takes its name.  The pending copy is on disk
// before the old file is moved aside, and the directory is forced after
// the final rename, so a power loss at any step leaves either P or the
// backup with a complete document.
#include "xml/safe_file.h"

#include <cstdio>
#include <string>

#include <tinyxml.h>

#include "platform/platform.h"
#include "xml/xml.h"

namespace norv {

namespace {

const char kPendingSuffix[] = ".pending";
const char kBackupSuffix[] = ".bak";

// Reads the whole file in binary mode and parses it.
bool LoadSingleFile(TiXmlDocument& document, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::string text;
  char buffer[16384];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text.append(buffer, count);
  }
  const bool readError = std::ferror(file) != 0;
  std::fclose(file);
  if (readError) return false;
  return ParseDocument(document, text.c_str());
}

}  // namespace

bool SafeLoadFile(TiXmlDocument& document, const std::string& path) {
  const std::string backup = path + kBackupSuffix;
  if (LoadSingleFile(document, path)) {
    platform::RemoveFile(backup);
    return true;
  }
  if (!LoadSingleFile(document, backup)) return false;
  platform::RemoveFile(path);
  platform::RenameFile(backup, path);
  return true;
}

namespace {

// The steps of a save; `write` puts the new content into the pending copy
// and says whether its stream stayed free of errors.
template <class Write>
bool SafeSave(const std::string& path, Write write) {
  const std::string pending = path + kPendingSuffix;
  const std::string backup = path + kBackupSuffix;

  std::FILE* file = std::fopen(pending.c_str(), "w");
  if (file == nullptr) return false;
  bool good = write(file);
  // The copy must be on disk before the old file is moved aside.
  good = platform::FlushToDisk(file) && good;
  good = std::fclose(file) == 0 && good;
  if (!good) {
    platform::RemoveFile(pending);
    return false;
  }

  if (platform::RemoveFile(backup) == platform::FileStatus::kFailed) {
    platform::RemoveFile(pending);
    return false;
  }
  if (platform::RenameFile(path, backup) == platform::FileStatus::kFailed) {
    platform::RemoveFile(pending);
    return false;
  }
  if (platform::RenameFile(pending, path) != platform::FileStatus::kOk) {
    platform::RemoveFile(pending);
    platform::RenameFile(backup, path);
    return false;
  }
  // Until the directory holds the rename durably, the backup stays.
  if (!platform::SyncParentDirectory(path)) return false;
  platform::RemoveFile(backup);
  return true;
}

}  // namespace

bool SafeSaveFile(const TiXmlDocument& document, const std::string& path) {
  // SaveFile writes TinyXML's file form and reports stream errors.
  return SafeSave(path,
                  [&](std::FILE* file) { return document.SaveFile(file); });
}

bool SafeSaveText(const std::string& text, const std::string& path) {
  return SafeSave(path, [&](std::FILE* file) {
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
  });
}

}  // namespace norv
