// The built plug-in library as a host sees it: its exported symbols, and
// whole sessions through the system's library loader from Load to Close.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "library_symbols.h"
#include "platform/process.h"
#include "support/host_fixture.h"
#include "support/request_capture.h"
#include "support/test_recording.h"

namespace norv {
namespace {

using test::CapturedRequest;
using test::CountContaining;
using test::PrimaryLog;

typedef int (*EntryPoint)(void*, void*);

const char* const kEntryNames[] = {"Load",  "Unload", "Open", "Close",
                                   "Read",  "Write",  "Seek", "IOCTL"};

TEST(PluginLibraryTest, ExportsExactlyTheEightEntryPoints) {
  const test::LibrarySymbols symbols =
      test::ReadLibrarySymbols(QUORVANE_PLUGIN_PATH);
  ASSERT_TRUE(symbols.readable);
  EXPECT_EQ(symbols.functions,
            std::set<std::string>(std::begin(kEntryNames), std::end(kEntryNames)));
  EXPECT_TRUE(symbols.others.empty()) << *symbols.others.begin();
}

// A Windows build carries its runtime inside: it needs nothing beside the
// system's own libraries.  (An ELF library lists no imports here.)
TEST(PluginLibraryTest, ImportsSystemLibrariesOnly) {
  const test::LibrarySymbols symbols =
      test::ReadLibrarySymbols(QUORVANE_PLUGIN_PATH);
  ASSERT_TRUE(symbols.readable);
  const std::set<std::string> system = {"KERNEL32.DLL", "MSVCRT.DLL",
                                        "UCRTBASE.DLL", "WINMM.DLL"};
  for (const std::string& name : symbols.importedLibraries) {
    EXPECT_EQ(system.count(name), 1u) << name;
  }
}

// One host session: Load, Open, IOCTL 1 on its own thread, IOCTL 2 with a
// device whose recording does not exist, Close.
class PluginSessionTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    test::TempDirTest::SetUp();
    std::string error;
    library_ = platform::LoadSharedLibrary(QUORVANE_PLUGIN_PATH, &error);
    ASSERT_NE(library_, nullptr) << error;
    for (const char* name : kEntryNames) {
      void* symbol = platform::FindSharedSymbol(library_, name);
      ASSERT_NE(symbol, nullptr) << name;
      entries_[name] = reinterpret_cast<EntryPoint>(symbol);
    }
  }
  void TearDown() override { platform::UnloadSharedLibrary(library_); }

  int32_t Call(const char* name, uint32_t command = 0,
               const std::string* message = nullptr,
               EntryPoint callback = nullptr) {
    unsigned char request[192] = {0}, result[192] = {0};
    std::memcpy(request + 8, &command, 4);
    if (callback != nullptr) std::memcpy(request + 16, &callback, 8);
    if (message != nullptr) {
      const int32_t length = static_cast<int32_t>(message->size());
      const char* data = message->data();
      std::memcpy(request + 24, &length, 4);
      std::memcpy(request + 32, &data, 8);
    }
    EXPECT_EQ(entries_[name](request, result), 0);
    int32_t status;
    std::memcpy(&status, result + 12, 4);
    return status;
  }

  void* library_ = nullptr;
  std::map<std::string, EntryPoint> entries_;
};

TEST_F(PluginSessionTest, HostSessionFromLoadToClose) {
  Call("Load", 0, nullptr, &test::CapturePrimary);
  Call("Open");
  int32_t loopStatus = 99;
  std::thread loop([&] { loopStatus = Call("IOCTL", 1); });

  const std::string recording = dir_ + "/missing.ps";
  const std::string document = test::ChangeDocument(
      {"Number=\"4\" ipAddress=\"" + recording + "#1.2.1\""});
  EXPECT_EQ(Call("IOCTL", 2, &document), 0);

  // The player tries to open the recording about one second after it was
  // created, and again every second.
  const std::string failure = "Failed to open " + recording + " (error";
  const bool opened = PrimaryLog().WaitForText(64, failure, 1, 10000);
  Call("Close");
  loop.join();
  ASSERT_TRUE(opened);
  EXPECT_EQ(loopStatus, 0);

  std::vector<CapturedRequest> requests = PrimaryLog().Snapshot();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].type(), 256u);
  EXPECT_EQ(requests[0].Text(),
            "<?xml ?><Xarv Delta=\"0\"><Modules><Module Name=\"quorvane\" "
            "ID=\"4718592\" Version=\"9.7.0.0\" /></Modules></Xarv>");

  std::vector<std::string> descriptions = PrimaryLog().Texts(256);
  const std::string device = "<Device Number=\"4\"";
  EXPECT_GE(CountContaining(descriptions, device), 1u);
  EXPECT_GE(CountContaining(descriptions, "ID=\"4719617\""), 1u);  // video 1
  EXPECT_GE(CountContaining(descriptions, "ID=\"4719632\""), 1u);  // audio 0
  EXPECT_GE(CountContaining(PrimaryLog().Texts(64), failure), 1u);
  EXPECT_TRUE(test::FileContains("quorvane.xml", recording + "#1.2.1"));

  // Nothing arrives after Close has returned.
  const size_t count = PrimaryLog().Snapshot().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(PrimaryLog().Snapshot().size(), count);
}

// The channel IDs of the devices the playback sessions configure.
const std::set<uint32_t> kChannels = {0x480100, 0x480110, 0x480300,
                                      0x480310, 0x482C00, 0x482C10};

// Threads of this process.
size_t ThreadCount() {
  const int count = platform::ThreadCount();
  return count > 0 ? static_cast<size_t>(count) : 0;
}

// A session on recordings written by the project's own writer, played to
// the host's callback until every channel has delivered, then closed.
// Device 3's group of two gains device 1; device 300 plays the second
// recording and is sent as 300 & 0xFF = 44.
class PluginPlaybackTest : public PluginSessionTest {
 protected:
  void SetUp() override {
    PluginSessionTest::SetUp();
    if (HasFatalFailure()) return;
    std::vector<test::TestRecord> records;
    for (int i = 0; i < 300; ++i) {  // 30 s at 10 frames a second
      records.push_back(test::Rec(0, 10, 0, i / 10, (i % 10) * 100, 7));
      records.push_back(test::Rec(16, 10, 0, i / 10, (i % 10) * 100 + 50, 9));
    }
    for (const std::string& path : {first_, second_}) {
      ASSERT_EQ(test::WriteRecording(path,
                                     {test::VideoStream(0, 4, 0),
                                      test::AudioStream(16, 0)},
                                     records),
                0);
    }
    // A first thread makes any helper thread of the runtime (a sanitizer's)
    // start now rather than during the session.
    std::thread([] {}).join();
    threadsBefore_ = ThreadCount();

    Call("Load", 0, nullptr, &test::CapturePrimary);
    Call("Open");
    std::thread loop([&] { Call("IOCTL", 1); });
    const std::string document = test::ChangeDocument(
        {"Number=\"3\" ipAddress=\"" + first_ + "#2.1.1\"",
         "Number=\"300\" ipAddress=\"" + second_ + "#1.1.1\""});
    Call("IOCTL", 2, &document);
    const bool allArrived = PrimaryLog().WaitFor(
        [&](const std::vector<CapturedRequest>& requests) {
          std::set<uint32_t> seen;
          for (const CapturedRequest& r : requests) {
            if (r.IsFrame()) seen.insert(r.source());
          }
          return seen == kChannels;
        },
        10000);
    Call("Close");
    atClose_ = PrimaryLog().Snapshot();
    loop.join();
    ASSERT_TRUE(allArrived);
  }

  const std::string first_ = dir_ + "/first.ps";
  const std::string second_ = dir_ + "/second.ps";
  size_t threadsBefore_ = 0;
  std::vector<CapturedRequest> atClose_;  // what arrived until Close returned
};

// The frames reach the host's callback under the channel IDs of the
// configured devices, each video channel reported connected first.
TEST_F(PluginPlaybackTest, PlaysRecordingsUnderTheirChannelIds) {
  std::set<uint32_t> connected;  // video channel IDs reported connected
  for (const CapturedRequest& r : atClose_) {
    const uint32_t type = r.type(), source = r.source();
    const std::string text = r.Text();
    const std::string::size_type at = text.find("<Device Number=\"");
    if (type == 4 && at != std::string::npos &&
        text.find("Connected=\"1\"") != std::string::npos) {
      const uint32_t number = static_cast<uint32_t>(std::stoul(text.substr(at + 16)));
      connected.insert(0x480000 | (number & 0xFF) << 8);
    }
    if (type != 1 && type != 2) continue;
    ASSERT_EQ(kChannels.count(source), 1u) << std::hex << source;
    // Each video channel is reported connected before its first frame.
    if (type == 1) {
      EXPECT_EQ(connected.count(source), 1u) << std::hex << source;
    }
    EXPECT_EQ(r.U32(kRequestFormatOffset), type == 1 ? 0x01000020u : 0x01000080u);
    // The payload of every record of the recordings, by its first byte.
    EXPECT_EQ(r.payload, test::Payload(type == 1 ? 7 : 9, 64));
  }
}

// Close returns only once every playback thread has ended: both players
// have closed their recordings by then, and nothing reaches the host
// afterwards.
TEST_F(PluginPlaybackTest, CloseReturnsOnceEveryPlayerHasEnded) {
  std::vector<std::string> lines;
  for (const CapturedRequest& r : atClose_) {
    if (r.type() == 64) lines.push_back(r.Text());
  }
  EXPECT_EQ(CountContaining(lines, "Closed " + first_ + "."), 1u);
  EXPECT_EQ(CountContaining(lines, "Closed " + second_ + "."), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(PrimaryLog().Snapshot().size(), atClose_.size());
  // No playback thread is left behind (an ended thread may take a moment
  // to leave the task list).
  test::WaitUntil([&] { return ThreadCount() <= threadsBefore_; }, 2000, 10);
  EXPECT_EQ(ThreadCount(), threadsBefore_);
}

}  // namespace
}  // namespace norv
