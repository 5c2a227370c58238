// The built plug-in library as a host sees it: its exported symbols, and a
// whole session through dlopen from Load to Close.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "request_capture.h"

namespace {

using norv::test::CountContaining;
using norv::test::PrimaryLog;

typedef int (*EntryPoint)(void*, void*);

const char* const kEntryNames[] = {"Load",  "Unload", "Open", "Close",
                                   "Read",  "Write",  "Seek", "IOCTL"};

TEST(PluginLibraryTest, ExportsExactlyTheEightEntryPoints) {
  const std::string command =
      std::string("nm -D --defined-only '") + QUORVANE_PLUGIN_PATH + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> functions;
  std::set<std::string> others;
  char line[1024];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, kind, name;
    fields >> address >> kind >> name;
    if (name.empty()) continue;
    (kind == "T" ? functions : others).insert(name);
  }
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(functions,
            std::set<std::string>(std::begin(kEntryNames), std::end(kEntryNames)));
  EXPECT_TRUE(others.empty()) << *others.begin();
}

// One host session: Load, Open, IOCTL 1 on its own thread, IOCTL 2 with a
// device whose recording does not exist, Close.
class PluginSessionTest : public norv::test::TempDirTest {
 protected:
  void SetUp() override {
    norv::test::TempDirTest::SetUp();
    library_ = dlopen(QUORVANE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    for (const char* name : kEntryNames) {
      void* symbol = dlsym(library_, name);
      ASSERT_NE(symbol, nullptr) << name;
      entries_[name] = reinterpret_cast<EntryPoint>(symbol);
    }
  }
  void TearDown() override {
    if (library_ != nullptr) dlclose(library_);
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

}  // namespace
