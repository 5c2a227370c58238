/*
 * Prepares a clean directory and clean request logs for a test, builds the change documents it
 * sends, and polls files until expected text appears.
 */
#include "support/host_fixture.h"

#include "platform/platform.h"
#include "support/request_capture.h"

namespace norv {
namespace test {

void TempDirTest::SetUp() {
  // On failure this returns at once, and the test body is not run.
  ASSERT_TRUE(temp_.Enter());
  PrimaryLog().Reset();
  SecondaryLog().Reset();
}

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
  const int file = platform::OpenFile(path, platform::kOpenRead);
  // A file that cannot be opened counts as not containing the text, so WaitForFileContaining keeps
  // polling until it exists.
  if (file < 0) return false;
  std::string content;
  char buffer[4096];
  int64_t n;
  while ((n = platform::ReadFile(file, buffer, sizeof buffer)) > 0) {
    content.append(buffer, static_cast<size_t>(n));
  }
  platform::CloseFile(file);
  // The search runs over the whole content, so a match across two 4096-byte reads is found.
  return content.find(needle) != std::string::npos;
}

bool WaitForFileContaining(const std::string& path, const std::string& needle,
                           int timeoutMs) {
  return WaitUntil([&] { return FileContains(path, needle); }, timeoutMs, 10);
}

}  // namespace test
}  // namespace norv
