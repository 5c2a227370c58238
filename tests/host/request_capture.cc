/*
 * Records what a plug-in sends to its host callback and lets tests wait for it. Two callbacks copy
 * each request, on the sender's thread, into one of two process-wide logs. Readers work on
 * snapshots taken under the lock, so searches and predicates never hold up a sender; the waits
 * poll such snapshots. The fixture gives each test an empty pair of logs and a fresh current
 * directory, where relative file names then resolve.
 */
#include "request_capture.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/thread/lock_guard.hpp>

#include "platform/platform.h"
#include "temp_dir.h"

namespace norv {
namespace test {

// Starts at the highest byte because the field is little-endian: 00 01 00 00 gives 256.
uint32_t CapturedRequest::Field(uint32_t offset) const {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | block[offset + i];
  return value;
}

// Drops one terminator at most, so texts compare equal whether or not the sender counted it in the
// length.
std::string CapturedRequest::Text() const {
  std::string text = payload;
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

void RequestLog::Add(const void* request, const void* result) {
  CapturedRequest captured;
  std::memcpy(captured.block.data(), request, captured.block.size());
  std::memcpy(captured.result.data(), result, captured.result.size());
  const char* data = nullptr;
  std::memcpy(&data, captured.block.data() + 16, sizeof(data));
  if (data != nullptr) {
    // The bytes are copied during the callback, because the sender may reuse or free its buffer
    // once the call returns. A null pointer leaves the payload empty.
    captured.payload.assign(data, captured.Field(8));
    const uint32_t type = captured.type();
    if (type == 4 || type == 256) {
      // Looks one byte past the counted length, which is why it is limited to the two text types;
      // for other payloads that byte may lie outside the buffer.
      captured.terminated = data[captured.Field(8)] == '\0';
    }
  }
  boost::lock_guard<boost::mutex> guard(lock_);
  requests_.push_back(captured);
}

std::vector<CapturedRequest> RequestLog::Snapshot() {
  boost::lock_guard<boost::mutex> guard(lock_);
  return requests_;
}

void RequestLog::Clear() {
  boost::lock_guard<boost::mutex> guard(lock_);
  requests_.clear();
}

size_t RequestLog::Count(uint32_t type) { return Texts(type).size(); }

std::vector<std::string> RequestLog::Texts(uint32_t type) {
  std::vector<std::string> texts;
  for (const CapturedRequest& r : Snapshot()) {
    if (r.type() == type) texts.push_back(r.Text());
  }
  return texts;
}

bool RequestLog::WaitFor(
    const std::function<bool(const std::vector<CapturedRequest>&)>& done,
    int timeoutMs) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The predicate is tried before the clock, so even a timeout of 0 gets one look. It runs
    // repeatedly and must cope with a log that is still filling.
    if (done(Snapshot())) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool RequestLog::WaitForText(uint32_t type, const std::string& needle,
                             size_t count, int timeoutMs) {
  return WaitFor(
      [&](const std::vector<CapturedRequest>& requests) {
        // Starts from zero on each poll, as the whole log is scanned again. It counts requests,
        // not occurrences: a text holding the needle twice adds one.
        size_t found = 0;
        for (const CapturedRequest& r : requests) {
          if (r.type() == type && r.Text().find(needle) != std::string::npos)
            ++found;
        }
        return found >= count;
      },
      timeoutMs);
}

RequestLog& PrimaryLog() {
  static RequestLog log;
  return log;
}

RequestLog& SecondaryLog() {
  static RequestLog log;
  return log;
}

int CapturePrimary(void* request, void* result) {
  PrimaryLog().Add(request, result);
  return 0;
}

int CaptureSecondary(void* request, void* result) {
  SecondaryLog().Add(request, result);
  return 0;
}

size_t CountContaining(const std::vector<std::string>& texts,
                       const std::string& needle) {
  size_t count = 0;
  for (const std::string& text : texts) {
    if (text.find(needle) != std::string::npos) ++count;
  }
  return count;
}

void TempDirTest::SetUp() {
  previous_ = std::filesystem::current_path().string();
  dir_ = MakeTempDir("hostlink-");
  // Stops here if no directory could be made, before the switch to an empty path.
  ASSERT_FALSE(dir_.empty());
  std::filesystem::current_path(dir_);
  PrimaryLog().Clear();
  SecondaryLog().Clear();
}

void TempDirTest::TearDown() {
  // Leaves the directory before removing it; Windows refuses to delete a process's current
  // directory.
  std::filesystem::current_path(previous_);
  RemoveTempDir(dir_);
}

// Device strings go in unescaped, so the caller supplies complete, valid attributes.
std::string ChangeDocument(const std::vector<std::string>& devices,
                           const char* delta) {
  std::string text = std::string("<Xarv Delta=\"") + delta +
                     "\"><Devices ID=\"4718592\">";
  for (const std::string& device : devices) {
    text += "<Device " + device + " />";
  }
  return text + "</Devices></Xarv>";
}

bool FileContains(const std::string& path, const std::string& needle) {
  // Read through the platform, whose files others may rename while they
  // are open: on Windows a stream of the C++ library would make the
  // plug-in's save fail if it caught the file open.
  const int file = platform::OpenFile(path, platform::kOpenRead);
  // A file that does not exist yet counts as not containing the text, so the wait below can start
  // before it is created.
  if (file < 0) return false;
  std::string content;
  char buffer[4096];
  int64_t n;
  while ((n = platform::ReadFile(file, buffer, sizeof buffer)) > 0) {
    content.append(buffer, static_cast<size_t>(n));
  }
  platform::CloseFile(file);
  return content.find(needle) != std::string::npos;
}

bool WaitForFileContaining(const std::string& path, const std::string& needle,
                           int timeoutMs) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!FileContains(path, needle)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace test
}  // namespace norv
