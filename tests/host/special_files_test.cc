// Files that the plug-in opens by names its host and users choose (a
// recording and its index, the recording's conditions file, the
// configuration file and its companions) found to be something else than a
// regular file: a FIFO without a writer, a directory, a device, a link to a
// FIFO.  Driven through the entry points: none of them is read, none holds
// up the run loop or a playback thread, and Close returns as it always does.
#include "support/entry_points.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/host_fixture.h"
#include "support/request_capture.h"
#include "support/test_recording.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using test::PrimaryLog;

constexpr uint32_t kLogLine = 64;
constexpr uint32_t kDescription = 256;
constexpr int kWaitMs = 10000;
// Close normally takes about a second (a playing player rests one second
// before its thread ends); far beyond that it hangs.
constexpr int kCloseHangsMs = 30000;

// What a case puts at its path.
enum class Kind { kFifo, kDirectory, kDevice, kLinkToFifo };

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kFifo: return "Fifo";
    case Kind::kDirectory: return "Directory";
    case Kind::kDevice: return "Device";
    case Kind::kLinkToFifo: return "LinkToFifo";
  }
  return "";
}

// Puts a `kind` at `path`; false, with the reason in `*missing`, when this
// system cannot make one.
bool Arrange(Kind kind, const std::string& path, std::string* missing) {
  std::error_code ec;
  switch (kind) {
    case Kind::kFifo:
      if (platform::MakeNamedPipe(path)) return true;
      *missing = "no FIFO on this system";
      return false;
    case Kind::kDirectory:
      return fs::create_directory(path);
    case Kind::kDevice:
      // The plug-in's names are derived from the address, so the device is
      // reached through a link, as a user would place it.
      if (fs::exists("/dev/zero")) {
        fs::create_symlink("/dev/zero", path, ec);
        if (!ec) return true;
      }
      *missing = "no /dev/zero to link to on this system";
      return false;
    case Kind::kLinkToFifo:
      if (platform::MakeNamedPipe(path + ".fifo")) {
        fs::create_symlink(fs::path(path).filename().string() + ".fifo", path,
                           ec);
        if (!ec) return true;
      }
      *missing = "no FIFO or no link on this system";
      return false;
  }
  return false;
}

// Runs `call`; when it has not returned after `ms` the test fails and the
// program ends, since a hung call cannot be joined.  Returns how long the
// call took.
int64_t ReturnsWithin(int ms, const std::string& what,
                      const std::function<void()>& call) {
  struct Shared {
    boost::mutex lock;
    boost::condition_variable done;
    bool returned = false;
  };
  auto shared = std::make_shared<Shared>();
  const auto start = std::chrono::steady_clock::now();
  std::thread([shared, call] {
    call();
    boost::lock_guard<boost::mutex> guard(shared->lock);
    shared->returned = true;
    shared->done.notify_all();
  }).detach();
  boost::unique_lock<boost::mutex> guard(shared->lock);
  if (!shared->done.wait_for(guard, boost::chrono::milliseconds(ms),
                             [&] { return shared->returned; })) {
    ADD_FAILURE() << what << " did not return within " << ms << " ms";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now() - start)
      .count();
}

// The plug-in as a host runs it: Load, IOCTL 1 on a thread of its own,
// configuration messages by IOCTL 2, Close.
class PluginRun : public test::TempDirTest {
 protected:
  void TearDown() override {
    if (!closed_) Close("Close");
  }

  void Start() {
    uint8_t request[256] = {}, result[256] = {};
    const void* callback = reinterpret_cast<const void*>(&test::CapturePrimary);
    std::memcpy(request + kLoadCallbackOffset, &callback, sizeof callback);
    Load(request, result);
    loop_ = boost::thread([this] { Ioctl(1, nullptr, 0); });
  }
  void Send(const std::string& text) {
    Ioctl(2, text.data(), static_cast<uint32_t>(text.size()));
  }
  // Waits for `count` log lines holding `line`; on failure says which
  // lines came instead.
  ::testing::AssertionResult WaitForLog(const std::string& line,
                                        size_t count = 1) {
    if (PrimaryLog().WaitForText(kLogLine, line, count, kWaitMs)) {
      return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "the log lines were:";
    for (const std::string& text : PrimaryLog().Texts(kLogLine)) {
      failure << "\n  " << text;
    }
    return failure;
  }
  // Close, which must return and end the loop; how long it took.
  int64_t Close(const std::string& what) {
    closed_ = true;
    const int64_t ms = ReturnsWithin(kCloseHangsMs, what, [this] {
      uint8_t request[256] = {}, result[256] = {};
      ::Close(request, result);
      if (loop_.joinable()) loop_.join();
    });
    std::printf("%s returned after %lld ms\n", what.c_str(),
                static_cast<long long>(ms));
    return ms;
  }

 private:
  static void Ioctl(uint32_t command, const char* message, uint32_t length) {
    uint8_t request[256] = {}, result[256] = {};
    std::memcpy(request + kIoctlCommandOffset, &command, 4);
    std::memcpy(request + kIoctlLengthOffset, &length, 4);
    std::memcpy(request + kIoctlMessageOffset, &message, sizeof message);
    IOCTL(request, result);
  }

  boost::thread loop_;
  bool closed_ = false;
};

// A recording of one video stream that plays for 0.2 s per pass.
void WriteShortRecording(const std::string& path) {
  ASSERT_EQ(0, test::WriteRecording(path, {test::VideoStream(0, 4, 0)},
                                    {test::Rec(0, 10, 0, 0, 0, 1),
                                     test::Rec(0, 10, 0, 0, 100, 2),
                                     test::Rec(0, 10, 0, 0, 200, 3)}));
}

// Which file of the plug-in a case makes special.
enum class Role {
  kRecording,      // the data file: the open fails and is tried again
  kIndex,          // the index file: the recording plays from its data
  kConditions,     // the conditions file: no conditions apply
  kConfiguration,  // quorvane.xml: not read
  kBackup,         // quorvane.xml.bak: not read
  kPending,        // quorvane.xml.pending: the save fails, the next works
};

struct Case {
  Role role;
  Kind kind;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  static const char* const kRoles[] = {"Recording",     "Index",
                                       "Conditions",    "Configuration",
                                       "Backup",        "Pending"};
  return std::string(kRoles[static_cast<int>(info.param.role)]) +
         KindName(info.param.kind);
}

// A configuration message of `count` devices of 16 video and 16 audio
// channels on one missing recording: its description and file run to
// megabytes, far more than a pipe's buffer holds.
std::string ManyDevices(int count) {
  std::vector<std::string> devices;
  for (int i = 1; i <= count; ++i) {
    devices.push_back("Number=\"" + std::to_string(i) +
                      "\" ipAddress=\"missing.ps#" + std::to_string(count) +
                      ".16.16\"");
  }
  return test::ChangeDocument(devices);
}

class SpecialFileTest : public PluginRun,
                        public ::testing::WithParamInterface<Case> {};

TEST_P(SpecialFileTest, IsNotReadAndHoldsNothingUp) {
  const Case c = GetParam();
  std::string missing;
  const char* const kRecording = "rec.ps";
  std::string path;
  switch (c.role) {
    case Role::kRecording: path = "special.ps"; break;
    case Role::kIndex: path = "rec.psi"; break;
    case Role::kConditions: path = "rec.ps.conditions"; break;
    case Role::kConfiguration: path = "quorvane.xml"; break;
    case Role::kBackup: path = "quorvane.xml.bak"; break;
    case Role::kPending: path = "quorvane.xml.pending"; break;
  }
  if (c.role == Role::kIndex || c.role == Role::kConditions) {
    WriteShortRecording(kRecording);
    fs::remove("rec.psi");
  }
  if (c.role == Role::kPending) {
    // In place once the first save is done, for the next, larger one.
    Start();
    ASSERT_TRUE(test::WaitForFileContaining("quorvane.xml", "<Devices"));
  }
  if (!Arrange(c.kind, path, &missing)) GTEST_SKIP() << missing;
  if (c.role != Role::kPending) Start();
  const std::string notRegular =
      c.kind == Kind::kDirectory ? "it is a directory." : "it is not a regular file.";
  switch (c.role) {
    case Role::kRecording:
      Send(test::ChangeDocument({"Number=\"1\" ipAddress=\"special.ps\""}));
      // Refused like a missing file, and tried again a second later.
      EXPECT_TRUE(WaitForLog("Failed to open special.ps (error -2).", 2));
      break;
    case Role::kIndex:
      Send(test::ChangeDocument({"Number=\"1\" ipAddress=\"rec.ps\""}));
      EXPECT_TRUE(WaitForLog("Opened rec.ps."));
      EXPECT_TRUE(test::WaitUntil(
          [] { return PrimaryLog().Count(test::IsFrame) >= 3; }, kWaitMs));
      break;
    case Role::kConditions:
      Send(test::ChangeDocument({"Number=\"1\" ipAddress=\"rec.ps\""}));
      EXPECT_TRUE(WaitForLog(
          "rec.ps.conditions is not a regular file; no conditions apply."));
      EXPECT_TRUE(WaitForLog("Opened rec.ps."));
      break;
    case Role::kConfiguration:
    case Role::kBackup:
      EXPECT_TRUE(WaitForLog("Did not read " + path + ": " + notRegular));
      EXPECT_TRUE(
          PrimaryLog().WaitForText(kDescription, "<Devices", 1, kWaitMs));
      break;
    case Role::kPending:
      Send(ManyDevices(400));
      EXPECT_TRUE(WaitForLog(
          "Failed to save quorvane.xml: cannot create quorvane.xml.pending"));
      if (c.kind != Kind::kDirectory) {
        // The stray entry is gone with the failed save: the next works.
        Send(test::ChangeDocument({"Number=\"401\" ipAddress=\"missing.ps\""}));
        EXPECT_TRUE(WaitForLog("Saved quorvane.xml again."));
      }
      break;
  }
  Close(CaseName(::testing::TestParamInfo<Case>(c, 0)));
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (Role role : {Role::kRecording, Role::kIndex, Role::kConditions,
                    Role::kConfiguration, Role::kBackup, Role::kPending}) {
    for (Kind kind :
         {Kind::kFifo, Kind::kDirectory, Kind::kDevice, Kind::kLinkToFifo}) {
      cases.push_back({role, kind});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, SpecialFileTest,
                         ::testing::ValuesIn(AllCases()), CaseName);

// A conditions file replaced by a FIFO while its recording plays is met by
// the playback thread at the start of its next pass.
TEST_F(PluginRun, ConditionsFileTurnedIntoAFifoWhilePlaying) {
  WriteShortRecording("rec.ps");
  std::FILE* file = std::fopen("rec.ps.conditions", "w");
  ASSERT_NE(file, nullptr);
  std::fputs("at 100s offline 1s\n", file);
  std::fclose(file);
  Start();
  Send(test::ChangeDocument({"Number=\"1\" ipAddress=\"rec.ps\""}));
  ASSERT_TRUE(WaitForLog("Opened rec.ps."));
  fs::remove("rec.ps.conditions");
  if (!platform::MakeNamedPipe("rec.ps.conditions")) {
    GTEST_SKIP() << "no FIFO on this system";
  }
  EXPECT_TRUE(WaitForLog(
      "rec.ps.conditions is not a regular file; no conditions apply."));
  // Playback goes on: a later pass delivers its frames again.
  const size_t frames = PrimaryLog().Count(test::IsFrame);
  EXPECT_TRUE(test::WaitUntil(
      [frames] { return PrimaryLog().Count(test::IsFrame) >= frames + 3; },
      kWaitMs));
}

}  // namespace
}  // namespace norv
