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

#include "../playback/playback_fixture.h"
#include "library_symbols.h"
#include "platform/process.h"
#include "request_capture.h"

namespace {

using norv::test::CountContaining;
using norv::test::PrimaryLog;

typedef int (*EntryPoint)(void*, void*);

const char* const kEntryNames[] = {"Load",  "Unload", "Open", "Close",
                                   "Read",  "Write",  "Seek", "IOCTL"};

TEST(PluginLibraryTest, ExportsExactlyTheEightEntryPoints) {
  const norv::test::LibrarySymbols symbols =
      norv::test::ReadLibrarySymbols(QUORVANE_PLUGIN_PATH);
  ASSERT_TRUE(symbols.readable);
  EXPECT_EQ(symbols.functions,
            std::set<std::string>(std::begin(kEntryNames), std::end(kEntryNames)));
  EXPECT_TRUE(symbols.others.empty()) << *symbols.others.begin();
}

// A Windows build carries its runtime inside: it needs nothing beside the
// system's own libraries.  (An ELF library lists no imports here.)
TEST(PluginLibraryTest, ImportsSystemLibrariesOnly) {
  const norv::test::LibrarySymbols symbols =
      norv::test::ReadLibrarySymbols(QUORVANE_PLUGIN_PATH);
  ASSERT_TRUE(symbols.readable);
  const std::set<std::string> system = {"KERNEL32.DLL", "MSVCRT.DLL",
                                        "UCRTBASE.DLL", "WINMM.DLL"};
  for (const std::string& name : symbols.importedLibraries) {
    EXPECT_EQ(system.count(name), 1u) << name;
  }
}

// One host session: Load, Open, IOCTL 1 on its own thread, IOCTL 2 with a
// device whose recording does not exist, Close.
class PluginSessionTest : public norv::test::TempDirTest {
 protected:
  void SetUp() override {
    norv::test::TempDirTest::SetUp();
    std::string error;
    library_ = norv::platform::LoadSharedLibrary(QUORVANE_PLUGIN_PATH, &error);
    ASSERT_NE(library_, nullptr) << error;
    for (const char* name : kEntryNames) {
      void* symbol = norv::platform::FindSharedSymbol(library_, name);
      ASSERT_NE(symbol, nullptr) << name;
      entries_[name] = reinterpret_cast<EntryPoint>(symbol);
    }
  }
  void TearDown() override {
    norv::platform::UnloadSharedLibrary(library_);
    norv::test::TempDirTest::TearDown();
  }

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
  Call("Load", 0, nullptr, &norv::test::CapturePrimary);
  Call("Open");
  int32_t loopStatus = 99;
  std::thread loop([&] { loopStatus = Call("IOCTL", 1); });

  const std::string recording = dir_ + "/missing.ps";
  const std::string document = norv::test::ChangeDocument(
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

  std::vector<norv::test::CapturedRequest> requests = PrimaryLog().Snapshot();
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
  EXPECT_TRUE(norv::test::FileContains("quorvane.xml", recording + "#1.2.1"));

  // Nothing arrives after Close has returned.
  const size_t count = PrimaryLog().Snapshot().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(PrimaryLog().Snapshot().size(), count);
}

// Threads of this process.
size_t ThreadCount() {
  const int count = norv::platform::ThreadCount();
  return count > 0 ? static_cast<size_t>(count) : 0;
}

// A session on recordings written by the project's own writer: the frames
// reach the host's callback under the channel IDs of the configured
// devices, and Close returns only once every playback thread has ended.
TEST_F(PluginSessionTest, PlaysRecordingsUnderTheirChannelIdsUntilClose) {
  using norv::testing_playback::AudioStream;
  using norv::testing_playback::Rec;
  using norv::testing_playback::TestRecord;
  using norv::testing_playback::VideoStream;
  std::vector<TestRecord> records;
  for (int i = 0; i < 300; ++i) {  // 30 s at 10 frames a second
    records.push_back(Rec(0, 10, 0, i / 10, (i % 10) * 100, 7));
    records.push_back(Rec(16, 10, 0, i / 10, (i % 10) * 100 + 50, 9));
  }
  const std::string first = dir_ + "/first.ps";
  const std::string second = dir_ + "/second.ps";
  for (const std::string& path : {first, second}) {
    ASSERT_EQ(norv::testing_playback::WriteRecording(
                  path, {VideoStream(0, 4, 0), AudioStream(16, 0)}, records),
              0);
  }
  // A first thread makes any helper thread of the runtime (a sanitizer's)
  // start now rather than during the session.
  std::thread([] {}).join();
  const size_t threadsBefore = ThreadCount();

  Call("Load", 0, nullptr, &norv::test::CapturePrimary);
  Call("Open");
  std::thread loop([&] { Call("IOCTL", 1); });
  // Device 3's group of two gains device 1; device 300 plays the second
  // recording and is sent as 300 & 0xFF = 44.
  const std::string document = norv::test::ChangeDocument(
      {"Number=\"3\" ipAddress=\"" + first + "#2.1.1\"",
       "Number=\"300\" ipAddress=\"" + second + "#1.1.1\""});
  Call("IOCTL", 2, &document);

  const std::set<uint32_t> expected = {0x480100, 0x480110, 0x480300,
                                       0x480310, 0x482C00, 0x482C10};
  const bool allArrived = PrimaryLog().WaitFor(
      [&](const std::vector<norv::test::CapturedRequest>& requests) {
        std::set<uint32_t> seen;
        for (const norv::test::CapturedRequest& r : requests) {
          if (r.type() == 1 || r.type() == 2) seen.insert(r.Field(24));
        }
        return seen == expected;
      },
      10000);
  Call("Close");
  const std::vector<norv::test::CapturedRequest> atClose =
      PrimaryLog().Snapshot();
  loop.join();
  ASSERT_TRUE(allArrived);

  // The payload of every record of the recordings, by its first byte.
  auto payloadOf = [](uint8_t tag) {
    std::string bytes(64, '\0');
    for (uint32_t j = 0; j < 64; ++j) {
      bytes[j] = static_cast<char>(norv::testing_playback::PayloadByte(tag, j));
    }
    return bytes;
  };
  std::set<uint32_t> connected;  // video channel IDs reported connected
  for (const norv::test::CapturedRequest& r : atClose) {
    const uint32_t type = r.type(), source = r.Field(24);
    const std::string text = r.Text();
    const std::string::size_type at = text.find("<Device Number=\"");
    if (type == 4 && at != std::string::npos &&
        text.find("Connected=\"1\"") != std::string::npos) {
      const uint32_t number = static_cast<uint32_t>(std::stoul(text.substr(at + 16)));
      connected.insert(0x480000 | (number & 0xFF) << 8);
    }
    if (type != 1 && type != 2) continue;
    ASSERT_EQ(expected.count(source), 1u) << std::hex << source;
    // Each video channel is reported connected before its first frame.
    if (type == 1) {
      EXPECT_EQ(connected.count(source), 1u) << std::hex << source;
    }
    EXPECT_EQ(r.Field(36), type == 1 ? 0x01000020u : 0x01000080u);
    EXPECT_EQ(r.payload, payloadOf(type == 1 ? 7 : 9));
  }
  // Both players had closed their recordings by the time Close returned,
  // and nothing reaches the host afterwards.
  std::vector<std::string> lines;
  for (const norv::test::CapturedRequest& r : atClose) {
    if (r.type() == 64) lines.push_back(r.Text());
  }
  EXPECT_EQ(CountContaining(lines, "Closed " + first + "."), 1u);
  EXPECT_EQ(CountContaining(lines, "Closed " + second + "."), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(PrimaryLog().Snapshot().size(), atClose.size());
  // No playback thread is left behind (an ended thread may take a moment
  // to leave the task list).
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (ThreadCount() > threadsBefore &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ThreadCount(), threadsBefore);
}

}  // namespace
