// Crash-safe load and save.  No rename ever targets an existing file: the
// stale backup is deleted before P becomes the backup, and P is the backup
// before the pending copy takes its name.  The pending copy is on disk
// before the old file is moved aside, and the directory is forced after
// the final rename, so a power loss at any step leaves either P or the
// backup with a complete document.  A backup without P holds the previous
// document and is kept until the new P is in place.
#include "xml/safe_file.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "platform/platform.h"
#include "xml/xml.h"

namespace norv {

namespace {

const char kPendingSuffix[] = ".pending";
const char kBackupSuffix[] = ".bak";

// Reads the whole file, bytes as they are, and parses it.
bool LoadSingleFile(TiXmlDocument& document, const std::string& path,
                    std::vector<RefusedFile>* refused) {
  std::string text;
  std::string refusal;
  if (!ReadDocumentFile(path, &text, &refusal)) {
    if (!refusal.empty() && refused != nullptr) {
      refused->push_back(RefusedFile{path, refusal});
    }
    return false;
  }
  return ParseDocument(document, text.c_str());
}

// The file form with the system's text line ends, as a text-mode stream
// would have written it.
std::string WithTextLineEnds(const std::string& form) {
  const std::string lineEnd = platform::TextLineEnd();
  if (lineEnd == "\n") return form;
  std::string text;
  text.reserve(form.size() + form.size() / 16);
  for (char c : form) {
    if (c == '\n') {
      text += lineEnd;
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace

bool ReadDocumentFile(const std::string& path, std::string* text,
                      std::string* refusal) {
  std::string ignored;
  if (refusal == nullptr) refusal = &ignored;
  refusal->clear();
  const std::string tooLarge =
      "is larger than " + std::to_string(kMaxDocumentBytes) + " bytes";
  switch (platform::KindOfPath(path)) {
    case platform::PathKind::kMissing: return false;
    case platform::PathKind::kDirectory:
      *refusal = "is a directory";
      return false;
    case platform::PathKind::kOther:
      *refusal = "is not a regular file";
      return false;
    case platform::PathKind::kRegularFile: break;
  }
  const int file = platform::OpenFile(path, platform::kOpenRead);
  if (file < 0) return false;
  const int64_t length = platform::FileLength(file);
  if (length > static_cast<int64_t>(kMaxDocumentBytes)) {
    platform::CloseFile(file);
    *refusal = tooLarge;
    return false;
  }
  text->clear();
  // One byte more than allowed shows a file that grew since its length
  // was taken.
  const uint64_t most = kMaxDocumentBytes + 1;
  char buffer[16384];
  int64_t count = 0;
  while (text->size() < most &&
         (count = platform::ReadFile(
              file, buffer,
              std::min<uint64_t>(sizeof buffer, most - text->size()))) > 0) {
    text->append(buffer, static_cast<size_t>(count));
  }
  platform::CloseFile(file);
  if (count < 0) return false;
  if (text->size() > kMaxDocumentBytes) {
    text->clear();
    *refusal = tooLarge;
    return false;
  }
  return true;
}

bool SafeLoadFile(TiXmlDocument& document, const std::string& path,
                  std::vector<RefusedFile>* refused) {
  const std::string backup = path + kBackupSuffix;
  if (LoadSingleFile(document, path, refused)) {
    platform::RemoveFile(backup);
    return true;
  }
  if (!LoadSingleFile(document, backup, refused)) return false;
  platform::RemoveFile(path);
  platform::RenameFile(backup, path);
  return true;
}

namespace {

// Sets `*reason` (when given) to what failed and the system's words for
// why; read before any other platform call.  Always false.
bool Failed(std::string* reason, const std::string& what) {
  if (reason != nullptr) {
    const std::string why = platform::LastErrorText();
    *reason = why.empty() ? what : what + " (" + why + ")";
  }
  return false;
}

// The steps of a save of `form`, a file form with "\n" line ends.
bool SafeSave(const std::string& form, const std::string& path,
              std::string* reason) {
  const std::string pending = path + kPendingSuffix;
  const std::string backup = path + kBackupSuffix;

  const std::string text = WithTextLineEnds(form);
  const int file = platform::OpenFile(pending, platform::kOpenCreate);
  if (file < 0) {
    Failed(reason, "cannot create " + pending);
    // A FIFO or a device under this name is left by no save and is never
    // written to (a FIFO would hold the write): it goes like a copy whose
    // write failed, so that the next save can create the file.
    if (platform::KindOfPath(pending) == platform::PathKind::kOther) {
      if (reason != nullptr) {
        *reason = "cannot create " + pending + " (not a regular file)";
      }
      platform::RemoveFile(pending);
    }
    return false;
  }
  // The copy must be on disk before the old file is moved aside.
  const char* failure = nullptr;
  if (platform::WriteFile(file, text.data(), text.size()) !=
      static_cast<int64_t>(text.size())) {
    failure = "cannot write ";
  } else if (!platform::SyncFile(file)) {
    failure = "cannot force to disk ";
  }
  if (failure != nullptr) Failed(reason, failure + pending);
  if (!platform::CloseFile(file) && failure == nullptr) {
    failure = "cannot close ";
    Failed(reason, failure + pending);
  }
  if (failure != nullptr) {
    platform::RemoveFile(pending);
    return false;
  }

  // Without P, the backup left by an interrupted save is the previous
  // configuration's only copy: it stays the backup until the new file is
  // in place.
  if (platform::IsRegularFile(path)) {
    if (platform::RemoveFile(backup) == platform::FileStatus::kFailed) {
      Failed(reason, "cannot remove " + backup);
      platform::RemoveFile(pending);
      return false;
    }
    if (platform::RenameFile(path, backup) == platform::FileStatus::kFailed) {
      Failed(reason, "cannot rename " + path + " to " + backup);
      platform::RemoveFile(pending);
      return false;
    }
  }
  if (platform::RenameFile(pending, path) != platform::FileStatus::kOk) {
    Failed(reason, "cannot rename " + pending + " to " + path);
    platform::RemoveFile(pending);
    platform::RenameFile(backup, path);
    return false;
  }
  // Until the directory holds the rename durably, the backup stays.
  if (!platform::SyncParentDirectory(path)) {
    return Failed(reason, "cannot force the directory of " + path + " to disk");
  }
  platform::RemoveFile(backup);
  return true;
}

}  // namespace

bool SafeSaveFile(const TiXmlDocument& document, const std::string& path) {
  return SafeSave(PrintFileForm(document), path, nullptr);
}

bool SafeSaveText(const std::string& text, const std::string& path,
                  std::string* reason) {
  return SafeSave(text, path, reason);
}

}  // namespace norv
