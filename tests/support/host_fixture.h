// Helpers for tests that drive the plug-in as a host does: a fixture that
// runs each test in a fresh temporary working directory (where the plug-in
// keeps its configuration file) with clean request logs, the configuration
// documents such a test sends, and reads of the files the plug-in writes.
#ifndef QUORVANE_TESTS_SUPPORT_HOST_FIXTURE_H_
#define QUORVANE_TESTS_SUPPORT_HOST_FIXTURE_H_

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace norv {
namespace test {

// Runs the test inside a new temporary directory, with PrimaryLog and
// SecondaryLog reset, and restores the previous working directory
// afterwards.
class TempDirTest : public ::testing::Test {
 private:
  TempDir temp_{"hostlink-"};

 protected:
  void SetUp() override;

  const std::string dir_ = temp_.path;  // the working directory of the test
};

// The text of a configuration change document holding `devices`, one
// <Device .../> attribute text each, e.g. `Number="4" ipAddress="p#1.1.1"`.
std::string ChangeDocument(const std::vector<std::string>& devices,
                           const char* delta = "1");

// Reads through the platform, whose files others may rename while they are
// open: on Windows a stream of the C++ library would make the plug-in's
// save fail if it caught the file open.
bool FileContains(const std::string& path, const std::string& needle);
// Polls until the file contains `needle`: the loop saves the configuration
// just after it has sent the description that a test waits for.
bool WaitForFileContaining(const std::string& path, const std::string& needle,
                           int timeoutMs = 3000);

}  // namespace test
}  // namespace norv

#endif  // QUORVANE_TESTS_SUPPORT_HOST_FIXTURE_H_
