// The record of what was sent: its gathering, its writer thread and the
// write step that the thread repeats.
#include "playback/sent_file.h"

#include <cstring>
#include <exception>
#include <vector>

#include <boost/thread/locks.hpp>

#include "link/abi.h"
#include "link/host_request.h"
#include "playback/sent_folder.h"
#include "playback/sent_line.h"

namespace norv {

namespace {

// Names a new file may try before the record gives up: others may be
// taking the same names at the same moment.
constexpr int kNameAttempts = 100;

std::string GapLine(uint64_t bytes) {
  return "{\"kind\":\"gap\",\"bytes\":" + std::to_string(bytes) + "}\n";
}

// The length of the longest run of whole lines at the start of
// [data, data + size) that is at most `room` bytes long.
size_t WholeLinesWithin(const char* data, size_t size, int64_t room) {
  if (room <= 0) return 0;
  size_t within = static_cast<uint64_t>(room) < size
                      ? static_cast<size_t>(room) : size;
  while (within > 0 && data[within - 1] != '\n') --within;
  return within;
}

}  // namespace

void CSentFile::Start(const std::string& where) {
  if (writer.joinable() || fd >= 0 || !Open(where)) return;
  stopping.store(false);
  wake.Rearm();
  try {
    writer = boost::thread([this] { Run(); });
  } catch (const std::exception&) {
    Fail(path, "no thread to write it");
  }
}

void CSentFile::Stop() {
  if (writer.joinable()) {
    stopping.store(true);
    wake.Wake();
    writer.join();
  }
  if (fd >= 0) {
    WriteGathered();
    platform::CloseFile(fd);
    fd = -1;
  }
  boost::lock_guard<boost::mutex> guard(lock);
  if (state == kRecording) {
    state = kEnded;
    std::string().swap(pending);
  }
}

void CSentFile::Append(const std::string& lines) {
  boost::lock_guard<boost::mutex> guard(lock);
  if (state == kEnded) return;
  if (state == kRecording &&
      (droppedBytes > 0 || pending.size() + lines.size() > gatheredLimit)) {
    droppedBytes += lines.size();
    return;
  }
  pending += lines;
}

std::string CSentFile::ForTestTakeLines() {
  boost::lock_guard<boost::mutex> guard(lock);
  std::string lines;
  lines.swap(pending);
  return lines;
}

bool CSentFile::Open(const std::string& where) {
  if (fd >= 0) return true;
  try {
    folder = where;
    const int64_t now = platform::CalendarMilliseconds();
    sessionLine = "{\"kind\":\"session\",\"version\":1,\"at\":\"" +
                  CalendarTimeText(now) + "\",\"plugin\":\"" +
                  kModuleVersion + "\"}\n";
    namePrefix = SentFilePrefix(now);
    number = 0;
    if (!platform::MakeDirectory(folder)) {
      Fail(folder, platform::LastErrorText());
      return false;
    }
    {
      boost::lock_guard<boost::mutex> guard(lock);
      state = kRecording;
      droppedBytes = 0;
    }
    return OpenNextFile();
  } catch (const std::exception& e) {
    Fail(folder, e.what());
    return false;
  }
}

void CSentFile::WriteGathered() {
  if (fd < 0) return;
  try {
    writing.clear();
    uint64_t dropped;
    {
      boost::lock_guard<boost::mutex> guard(lock);
      writing.swap(pending);
      dropped = droppedBytes;
      droppedBytes = 0;
    }
    if (dropped > 0) writing += GapLine(dropped);
    WriteBatch();
  } catch (const std::exception& e) {
    Fail(path, e.what());
  }
}

void CSentFile::Run() {
  try {
    while (!stopping.load()) {
      wake.Wait(writePeriodMs);
      if (stopping.load()) break;
      WriteGathered();
      if (fd < 0) break;
    }
  } catch (...) {
    // WriteGathered catches what it throws; this is the last guard of the
    // thread against anything else.
    Fail(path, "the writer failed");
  }
}

// Creates the next free file of the session, making room for it among the
// record's files first, and writes its session line.
bool CSentFile::OpenNextFile() {
  std::vector<std::string> names;
  if (!platform::ListDirectory(folder, &names)) {
    Fail(folder, platform::LastErrorText());
    return false;
  }
  RemoveOldestSentFiles(folder, names, filesKept - 1);
  number = FreeSentFileNumber(names, namePrefix, number + 1);
  std::string reason;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    path = folder + "/" + namePrefix + std::to_string(number) + ".jsonl";
    fd = platform::OpenFile(path, platform::kOpenCreateNew);
    if (fd >= 0) break;
    reason = platform::LastErrorText();
    if (platform::KindOfPath(path) == platform::PathKind::kMissing) break;
    ++number;  // taken since the listing
  }
  if (fd < 0) {
    Fail(path, reason);
    return false;
  }
  length = 0;
  if (!WriteAll(sessionLine.data(), sessionLine.size())) return false;
  if (!platform::SyncFile(fd) || !platform::SyncParentDirectory(path)) {
    Fail(path, platform::LastErrorText());
    return false;
  }
  return true;
}

// Writes `writing`, each file getting as many whole lines as fit within
// its limit (a file with nothing but its session line takes at least one
// line, however long), each part with one write and one sync.
bool CSentFile::WriteBatch() {
  const char* data = writing.data();
  size_t left = writing.size();
  while (left > 0) {
    size_t part = WholeLinesWithin(data, left, fileLimit - length);
    if (part == 0 && length <= static_cast<int64_t>(sessionLine.size())) {
      const char* end = static_cast<const char*>(std::memchr(data, '\n', left));
      part = end != nullptr ? static_cast<size_t>(end - data) + 1 : left;
    }
    if (part == 0) {
      platform::CloseFile(fd);
      fd = -1;
      if (!OpenNextFile()) return false;
      continue;
    }
    if (!WriteAll(data, part)) return false;
    if (!platform::SyncFile(fd)) {
      Fail(path, platform::LastErrorText());
      return false;
    }
    data += part;
    left -= part;
  }
  return true;
}

bool CSentFile::WriteAll(const char* data, size_t size) {
  const int64_t written = platform::WriteFile(fd, data, size);
  if (written != static_cast<int64_t>(size)) {
    std::string reason = platform::LastErrorText();
    if (written >= 0 || reason.empty()) {
      reason = std::to_string(written < 0 ? 0 : written) + " of " +
               std::to_string(size) + " bytes written" +
               (reason.empty() ? "" : ", " + reason);
    }
    Fail(path, reason);
    return false;
  }
  length += written;
  return true;
}

// The record ends for the session: one line to the host, the file closed,
// nothing more gathered.
void CSentFile::Fail(const std::string& what, const std::string& reason) {
  platform::CloseFile(fd);
  fd = -1;
  {
    boost::lock_guard<boost::mutex> guard(lock);
    state = kEnded;
    std::string().swap(pending);
    droppedBytes = 0;
  }
  std::string().swap(writing);
  LogMessage(kModuleId, StoredHostCallback(), kLogLevel,
             "quorvane-sent: %s cannot be written (%s); the record of what "
             "was sent stops here.",
             what.c_str(), reason.empty() ? "unknown error" : reason.c_str());
}

}  // namespace norv
