// The message queue and the run loop of CModule, driven directly on the
// test platform: its disk holds the configuration file, and its manual
// clock times every pass, so each report and log line arrives at an exact
// moment and no test waits in real time.
#include "host/module.h"

#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>
#include <tinyxml.h>

#include "link/host_request.h"
#include "platform/platform_faults.h"
#include "playback/ps_thread.h"
#include "support/clock_hold.h"
#include "support/host_fixture.h"
#include "support/request_capture.h"
#include "xml/safe_file.h"
#include "xml/xml.h"

namespace norv {
namespace {

namespace faults = platform::faults;
using test::ChangeDocument;
using test::CountContaining;
using test::PrimaryLog;

constexpr uint32_t kDescription = 256;
constexpr uint32_t kLogLine = 64;
// 2026-01-01 00:00:00 UTC.
constexpr int64_t kCalendarStart = 1767225600;

// Virtual milliseconds since the loop started.
typedef std::vector<uint64_t> Moments;

// The arrival moments of the requests of `type` whose text holds `needle`.
Moments Arrivals(uint32_t type, const std::string& needle = "") {
  Moments moments;
  for (const test::CapturedRequest& r : PrimaryLog().Snapshot()) {
    if (r.type() == type && r.Text().find(needle) != std::string::npos) {
      moments.push_back(test::ArrivalMs(r));
    }
  }
  return moments;
}

class RunLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    faults::Reset();
    faults::UseManualClock(0, kCalendarStart);
    test::InstallPrimaryCapture();
  }
  void TearDown() override {
    hold_.Release();
    if (loop_.joinable()) {
      module_.Shutdown();
      EXPECT_TRUE(loop_.try_join_for(boost::chrono::seconds(10)));
    }
    faults::UseRealClock();
    faults::Reset();
    StoreHostCallback(nullptr);
  }

  // Runs `action` on the loop's thread at virtual `ms`, inside the sleep
  // after the pass before it.
  static void At(uint64_t ms, std::function<void()> action) {
    faults::AtManualClock(ms, std::move(action));
  }
  // Runs the loop on this thread, its passes at virtual 0, 100, 200 ...,
  // until `stop` is set at virtual `ms`, as Close sets it; the loop ends
  // after the sleep that `ms` falls in.
  void RunUntil(uint64_t ms) {
    At(ms, [this] { module_.stop.store(true); });
    EXPECT_TRUE(module_.Run());
  }
  // Runs the loop on a thread of its own.
  void StartLoop() {
    loop_ = boost::thread([this] { runResult_ = module_.Run(); });
  }
  void Enqueue(const std::string& text) {
    module_.EnqueueMessage(text.data(), static_cast<int32_t>(text.size()));
  }

  CModule module_;
  boost::thread loop_;
  bool runResult_ = false;
  test::ClockHold hold_;
};

TEST_F(RunLoopTest, FirstPassReportsAnEmptyModelOnce) {
  RunUntil(450);  // four later passes with an empty queue
  EXPECT_EQ(Moments({0}), Arrivals(kDescription));
  const std::string description = PrimaryLog().Texts(kDescription)[0];
  EXPECT_NE(description.find("<Devices ID=\"4718592\""), std::string::npos);
  EXPECT_EQ(description.find("<Device "), std::string::npos);
  EXPECT_TRUE(test::FileContains("quorvane.xml", "4718592"));
}

TEST_F(RunLoopTest, QueuedMessagesGoAheadOfTheConfigurationFile) {
  faults::PutFile("quorvane.xml",
                  "<?xml ?>\n<Xarv Delta=\"0\"><Devices ID=\"4718592\">"
                  "<Device Number=\"1\" ipAddress=\"saved.ps\" Enabled=\"1\" />"
                  "</Devices></Xarv>\n");
  // Queued before the loop starts; the saved file readdresses device 1
  // afterwards, so the file's address wins only if it comes second.
  Enqueue(ChangeDocument({"Number=\"1\" ipAddress=\"host.ps\"",
                          "Number=\"2\" ipAddress=\"hostonly.ps\""},
                         "0"));
  RunUntil(50);
  ASSERT_EQ(Moments({0}), Arrivals(kDescription));
  const std::string first = PrimaryLog().Texts(kDescription)[0];
  EXPECT_NE(first.find("ipAddress=\"saved.ps\""), std::string::npos) << first;
  EXPECT_NE(first.find("ipAddress=\"hostonly.ps\""), std::string::npos);
  EXPECT_EQ(first.find("ipAddress=\"host.ps\""), std::string::npos);
}

// `document` without its closing root tag.
std::string Unclosed(const std::string& document) {
  return document.substr(0, document.rfind("</"));
}

TEST_F(RunLoopTest, LaterPassesReportOnlyChangesAndDropMalformedMessages) {
  std::string deep = "<Xarv Delta=\"1\"><Devices ID=\"4718592\">"
                     "<Device Number=\"8\" ipAddress=\"deep.ps\">";
  for (int i = 0; i < 120; ++i) deep += "<x>";
  for (int i = 0; i < 120; ++i) deep += "</x>";
  deep += "</Device></Devices></Xarv>";
  const std::vector<std::string> unchanged = {
      // Delta 0 counts only in the first pass.
      ChangeDocument({"Number=\"7\" ipAddress=\"seven.ps\""}, "0"),
      // Not well-formed (the root is never closed): its partial tree
      // would create device 8.
      Unclosed(ChangeDocument({"Number=\"8\" ipAddress=\"eight.ps\""})),
      deep,
      "   ",
      "<!-- only a comment -->",
  };
  At(150, [&] {
    for (const std::string& message : unchanged) Enqueue(message);
    module_.EnqueueMessage(nullptr, 10);
    module_.EnqueueMessage("<x/>", 0);
    module_.EnqueueMessage("<x/>", -5);
  });
  // Bytes after a zero byte are not parsed.
  At(450, [&] {
    std::string change =
        ChangeDocument({"Number=\"9\" ipAddress=\"nine.ps\""});
    change += std::string("\0<<garbage", 10);
    Enqueue(change);
  });
  RunUntil(650);
  // The pass at 200 found only messages that change nothing.
  EXPECT_EQ(Moments({0, 500}), Arrivals(kDescription));
  std::vector<std::string> descriptions = PrimaryLog().Texts(kDescription);
  ASSERT_EQ(2u, descriptions.size());
  EXPECT_NE(descriptions[1].find("Number=\"9\""), std::string::npos);
  EXPECT_EQ(CountContaining(descriptions, "seven.ps"), 0u);
  EXPECT_EQ(CountContaining(descriptions, "eight.ps"), 0u);
  EXPECT_EQ(CountContaining(descriptions, "deep.ps"), 0u);
  EXPECT_TRUE(test::FileContains("quorvane.xml", "nine.ps"));
}

// Every message that is not applied for its form is dropped with one log
// line that says why: in the pass that takes it, or, for one too large to
// be a document, at once, before it is copied.
TEST_F(RunLoopTest, EveryRefusedMessageIsDroppedWithOneLogLine) {
  std::string attributes;
  for (int i = 0; i <= 1024; ++i) {
    attributes += " a" + std::to_string(i) + "=''";
  }
  std::string deep;
  for (int i = 0; i < 101; ++i) deep += "<x>";
  const std::string device = "Number=\"3\" ipAddress=\"x.ps\"";
  // The document in UTF-16, little-endian, with its byte-order mark.
  std::string utf16 = "\xFF\xFE";
  for (const char c : ChangeDocument({device})) {
    utf16 += c;
    utf16 += '\0';
  }
  const struct {
    std::string message;
    const char* line;
    bool refusedAtOnce;
  } cases[] = {
      {ChangeDocument({device + attributes}),
       "Dropped a configuration message with more than 1024 attributes on "
       "one element, or too many in all."},
      {ChangeDocument({device}) + std::string(16 << 20, ' '),
       "Dropped a configuration message larger than 16777216 bytes.", true},
      {deep, "Dropped a configuration message nested deeper than 100 levels."},
      {ChangeDocument({"Number=\"3\" ipAddress=\"a&#xD800;.ps\""}),
       "Dropped a configuration message with a reference to a character "
       "that XML does not allow."},
      {utf16,
       "Dropped a configuration message in UTF-16; messages are read as "
       "UTF-8 or as single bytes."},
      {ChangeDocument({device + " Number=\"4\""}),
       "Dropped a configuration message that is not well-formed XML (Error "
       "parsing Element. at line 1, column "},
      {Unclosed(ChangeDocument({device})),
       "Dropped a configuration message that is not well-formed XML"},
      // The internal subset ends TinyXML's reading before the root.
      {"<!DOCTYPE Xarv [<!ENTITY e \"x\">]>" + ChangeDocument({device}),
       "Dropped a configuration message without an Xarv element."},
      {" \r\n", "Dropped a configuration message without any markup."},
      {std::string("\0junk", 5),
       "Dropped a configuration message without any markup."},
  };
  // Case i is queued at 150 + 100 i, in the sleep before the pass at
  // 200 + 100 i.
  for (size_t i = 0; i < std::size(cases); ++i) {
    At(150 + 100 * i, [&, i] { Enqueue(cases[i].message); });
  }
  RunUntil(150 + 100 * std::size(cases) + 100);
  std::vector<std::string> lines;
  Moments moments;
  for (const test::CapturedRequest& r : PrimaryLog().Snapshot()) {
    if (r.type() == kLogLine &&
        r.Text().find("Dropped a configuration message") == 0) {
      lines.push_back(r.Text());
      moments.push_back(test::ArrivalMs(r));
    }
  }
  ASSERT_EQ(std::size(cases), lines.size()) << testing::PrintToString(lines);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(0u, lines[i].find(cases[i].line)) << lines[i];
    EXPECT_EQ((cases[i].refusedAtOnce ? 150 : 200) + 100 * i, moments[i])
        << cases[i].line;
  }
  EXPECT_EQ(Moments({0}), Arrivals(kDescription));
}

// A message whose model could not be described within the document limit
// is undone with one log line; the model, its description and the saved
// file stay as they were, and later messages are described and saved, and
// come back at the next start.
TEST_F(RunLoopTest, MessageThatWouldMakeTheDescriptionTooLargeIsUndone) {
  TiXmlDocument document;
  module_.RunPass(document,
                  {ChangeDocument({"Number=\"1\" ipAddress=\"a.ps\""})},
                  true);
  const std::string tabs(size_t{3} << 20, '\t');  // each printed as &#x09;
  const std::string name = "Number=\"1\"><Video><Input Number=\"0\" Name=\"";
  std::string full = ChangeDocument({name + "\"/></Video></Device><Device "
                                     "Number=\"9\" ipAddress=\"z.ps\""});
  full.insert(full.find("\"/></Video>"),
              std::string((size_t{16} << 20) - 1 - full.size(), 'x'));
  const std::string messages[] = {
      ChangeDocument({name + tabs + "\"/></Video></Device><Device "
                             "Number=\"9\" ipAddress=\"z.ps\""}),
      ChangeDocument({"Number=\"2\" ipAddress=\"t.ps" + tabs + "\""}),
      full,
  };
  ASSERT_EQ(full.size(), (size_t{16} << 20) - 1);
  const std::string saved = PrimaryLog().Texts(kDescription).back();
  for (const std::string& message : messages) {
    PrimaryLog().Clear();
    module_.RunPass(document, {message}, false);
    EXPECT_EQ(0u, PrimaryLog().Count(kDescription));
    EXPECT_EQ(1u, CountContaining(PrimaryLog().Texts(kLogLine), "Dropped"));
    EXPECT_EQ(1u, CountContaining(PrimaryLog().Texts(kLogLine),
                                  "Dropped a configuration message: its "
                                  "device description would be larger than "
                                  "16777216 bytes."));
    EXPECT_EQ(1u, module_.devices.size());
  }
  EXPECT_TRUE(test::FileContains("quorvane.xml", "a.ps"));

  module_.RunPass(document,
                  {ChangeDocument({"Number=\"7\" ipAddress=\"b.ps\""})},
                  false);
  ASSERT_EQ(1u, PrimaryLog().Count(kDescription));
  const std::string described = PrimaryLog().Texts(kDescription).back();
  EXPECT_NE(std::string::npos, described.find("<Device Number=\"7\""));
  EXPECT_NE(saved, described);

  // The next start describes the same.
  module_.Shutdown();
  PrimaryLog().Clear();
  CModule next;
  StoreHostCallback(test::CapturePrimary);
  TiXmlDocument file;
  ASSERT_TRUE(SafeLoadFile(file, kConfigurationFile));
  next.RunPass(document, {PrintCompact(file)}, true);
  next.Shutdown();
  ASSERT_EQ(1u, PrimaryLog().Count(kDescription));
  EXPECT_EQ(described, PrimaryLog().Texts(kDescription).back());
}

// The messages waiting at once hold at most 64 MiB: beyond that a message
// is refused, uncopied, with one log line, until the loop has taken the
// waiting ones (at the end of the pass that takes them).  The saved
// configuration still comes behind them.
TEST_F(RunLoopTest, WaitingMessagesAreBoundedInBytes) {
  faults::PutFile("quorvane.xml",
                  "<?xml ?>\n<Xarv Delta=\"0\"><Devices ID=\"4718592\">"
                  "<Device Number=\"3\" ipAddress=\"saved.ps\" Enabled=\"1\" />"
                  "</Devices></Xarv>\n");
  std::string large = ChangeDocument({"Number=\"1\" ipAddress=\"a.ps\""});
  large.insert(large.find("<Device"), (size_t{16} << 20) - large.size(), ' ');
  const std::string small =
      ChangeDocument({"Number=\"2\" ipAddress=\"b.ps\""});
  for (int i = 0; i < 4; ++i) Enqueue(large);
  Enqueue(small);
  EXPECT_EQ(4u, module_.queue.size());
  EXPECT_EQ(std::vector<std::string>{"Dropped a configuration message of " +
                                     std::to_string(small.size()) +
                                     " bytes: 67108864 bytes of messages "
                                     "wait, and at most 67108864 may."},
            PrimaryLog().Texts(kLogLine));
  // In the sleep after the first pass the room is free again.
  At(50, [&] { Enqueue(small); });
  RunUntil(150);
  ASSERT_EQ(Moments({0, 100}), Arrivals(kDescription));
  const std::vector<std::string> descriptions =
      PrimaryLog().Texts(kDescription);
  EXPECT_NE(std::string::npos, descriptions[0].find("<Device Number=\"1\""));
  EXPECT_NE(std::string::npos, descriptions[0].find("<Device Number=\"3\""));
  EXPECT_EQ(std::string::npos, descriptions[0].find("<Device Number=\"2\""));
  EXPECT_NE(std::string::npos, descriptions[1].find("<Device Number=\"2\""));
  EXPECT_EQ(1u, PrimaryLog().Texts(kLogLine).size());
}

// A configuration file that is no regular file is not read, and says so
// before the first report; the loop starts as it would without one.
TEST_F(RunLoopTest, ConfigurationFileThatIsADirectoryIsNotRead) {
  faults::PutFile("quorvane.xml/inside", "<Xarv />");
  RunUntil(50);
  const std::vector<test::CapturedRequest> requests = PrimaryLog().Snapshot();
  ASSERT_LE(2u, requests.size());
  EXPECT_EQ(kLogLine, requests[0].type());
  EXPECT_EQ("Did not read quorvane.xml: it is a directory.",
            requests[0].Text());
  EXPECT_EQ(kDescription, requests[1].type());
  EXPECT_EQ(Moments({0}), Arrivals(kDescription));
}

TEST_F(RunLoopTest, DevicesAreReportedInSignedNumberOrder) {
  Enqueue(ChangeDocument({"Number=\"20\" ipAddress=\"b.ps\"",
                          "Number=\"-3\" ipAddress=\"c.ps\"",
                          "Number=\"5\" ipAddress=\"a.ps\""}));
  RunUntil(50);
  ASSERT_EQ(Moments({0}), Arrivals(kDescription));
  const std::string text = PrimaryLog().Texts(kDescription)[0];
  const size_t minus3 = text.find("<Device Number=\"-3\"");
  const size_t five = text.find("<Device Number=\"5\"");
  const size_t twenty = text.find("<Device Number=\"20\"");
  ASSERT_NE(minus3, std::string::npos) << text;
  ASSERT_NE(five, std::string::npos);
  ASSERT_NE(twenty, std::string::npos);
  EXPECT_LT(minus3, five);
  EXPECT_LT(five, twenty);
}

TEST_F(RunLoopTest, OnePlayerPerRecordingPathIsTriedOncePerSecond) {
  // Two address texts on one path share a player; another path has its own.
  Enqueue(ChangeDocument({"Number=\"1\" ipAddress=\"a.ps#2.1.1\"",
                          "Number=\"4\" ipAddress=\"a.ps#2.2.1\"",
                          "Number=\"6\" ipAddress=\"b.ps\""}));
  RunUntil(3050);
  EXPECT_EQ(2u, module_.players.size());
  // Made in the first pass, each player declines to open before a second
  // has passed, and then opens (and fails) once a second: in the passes
  // at 1000, 2000 and 3000.
  for (const char* path : {"a.ps", "b.ps"}) {
    EXPECT_EQ(Moments({1000, 2000, 3000}),
              Arrivals(kLogLine, std::string("Failed to open ") + path +
                                     " (error"))
        << path;
  }
}

// The player pass's tables are built in the first pass and again only
// after the device list or the players changed; passes that change
// neither, and messages that change nothing, use them as they are.
TEST_F(RunLoopTest, PlayerPassTablesAreBuiltAgainOnlyAfterAChange) {
  TiXmlDocument document;
  const auto builds = [this] { return module_.playerPlanBuilds; };
  module_.RunPass(document,
                  {ChangeDocument({"Number=\"1\" ipAddress=\"a.ps\""})},
                  true);
  EXPECT_EQ(1u, builds());
  EXPECT_EQ(1u, module_.players.size());
  for (int i = 0; i < 3; ++i) module_.RunPass(document, {}, false);
  module_.RunPass(document,
                  {"<not well-formed",
                   ChangeDocument({"Number=\"1\" ipAddress=\"a.ps\""})},
                  false);
  EXPECT_EQ(1u, builds());

  // A device on another path: its player is made in the same pass.
  module_.RunPass(document,
                  {ChangeDocument({"Number=\"2\" ipAddress=\"b.ps\""})},
                  false);
  EXPECT_EQ(2u, builds());
  ASSERT_EQ(2u, module_.players.size());
  module_.RunPass(document, {}, false);
  EXPECT_EQ(2u, builds());

  // Device 1 removed: its player leaves the list, and the tables with it.
  module_.RunPass(document, {ChangeDocument({"Number=\"1\" ipAddress=\"\""})},
                  false);
  EXPECT_EQ(3u, builds());
  ASSERT_EQ(1u, module_.players.size());
  EXPECT_EQ("b.ps", module_.players[0]->Path());
  module_.RunPass(document, {}, false);
  EXPECT_EQ(3u, builds());
}

// Shutdown, called while the loop sleeps after its pass at 400, waits in
// 100 ms steps for as long as the loop has not acknowledged: here the loop
// is held until 750, and Shutdown returns at that moment, with the lists
// cleared and nothing sent after the pass at 400.
TEST_F(RunLoopTest, ShutdownWaitsForTheLoopToAcknowledge) {
  Enqueue(ChangeDocument({"Number=\"1\" ipAddress=\"a.ps\""}));
  hold_.HoldAt(450);
  StartLoop();
  ASSERT_TRUE(hold_.WaitUntilHeld());
  ASSERT_EQ(450u, faults::ManualClockMs());
  hold_.ReleaseAt(750, [this] { return !module_.loopRunning.load(); });
  module_.Shutdown();
  EXPECT_EQ(750u, faults::ManualClockMs());
  EXPECT_FALSE(module_.loopRunning.load());
  EXPECT_FALSE(module_.stop.load());
  EXPECT_TRUE(module_.devices.empty());
  EXPECT_TRUE(module_.players.empty());
  const size_t count = PrimaryLog().Snapshot().size();
  ASSERT_TRUE(loop_.try_join_for(boost::chrono::seconds(10)));
  EXPECT_TRUE(runResult_);
  EXPECT_EQ(count, PrimaryLog().Snapshot().size());
  for (const test::CapturedRequest& r : PrimaryLog().Snapshot()) {
    EXPECT_LE(test::ArrivalMs(r), 400u) << r.Text();
  }
}

TEST_F(RunLoopTest, ShutdownWithoutARunningLoopReturnsAtOnce) {
  // Never started.
  module_.Shutdown();
  EXPECT_EQ(0u, faults::ManualClockMs());

  // Started and already ended.
  RunUntil(250);
  ASSERT_EQ(300u, faults::ManualClockMs());
  module_.Shutdown();
  EXPECT_EQ(300u, faults::ManualClockMs());
}

TEST_F(RunLoopTest, ASecondConcurrentRunIsRefusedAtOnce) {
  bool second = true;
  uint64_t returnedAt = 0;
  At(150, [&] {
    second = module_.Run();
    returnedAt = faults::ManualClockMs();
  });
  RunUntil(450);
  EXPECT_FALSE(second);
  EXPECT_EQ(150u, returnedAt);
  EXPECT_EQ(Moments({0}), Arrivals(kDescription));  // still one loop
}

// What a document asks of the players, carried out on the player list: an
// emptied address removes the first player of its path only, a new address
// stops (and keeps) the players of the old path.
TEST(ApplyConfigurationTest, ChangesOnlyThePlayersOfTheDocumentsPaths) {
  struct Case {
    const char* device;
    const char* players;
    size_t stopped;
  } cases[] = {
      {"<Device Number=\"3\" ipAddress=\"\" />", "b,a#1.1.1", 1},
      {"<Device Number=\"3\" ipAddress=\"a#1.4.1\" />", "b,a#2.1.1,a#1.1.1",
       2},
  };
  for (const Case& c : cases) {
    CModule module;
    for (const char* address : {"a#1.1.1", "b", "a#1.1.1", "a#2.1.1"}) {
      module.devices.push_back(boost::shared_ptr<CDevice>(new CDevice(
          static_cast<int32_t>(module.devices.size() + 1),
          DeviceAddress(address))));
    }
    for (const char* address : {"b", "a#2.1.1", "a#1.1.1"}) {
      module.players.push_back(
          boost::shared_ptr<CPSThread>(new CPSThread(DeviceAddress(address))));
    }
    TiXmlDocument document;
    ASSERT_TRUE(ParseDocument(
        document, ("<Xarv Delta=\"1\"><Devices ID=\"4718592\">" +
                   std::string(c.device) + "</Devices></Xarv>")
                      .c_str()));
    EXPECT_TRUE(module.ApplyConfiguration(document, false)) << c.device;
    std::string players;
    for (const boost::shared_ptr<CPSThread>& player : module.players) {
      players += (players.empty() ? "" : ",") + player->Address().text;
    }
    EXPECT_EQ(players, c.players) << c.device;
    // Players of path a only were asked to stop.
    EXPECT_EQ(module.stopping.size(), c.stopped) << c.device;
    module.FinishStops();
  }
}

TEST(EnqueueMessageTest, CopiesExactlyTheGivenBytes) {
  const char bytes[] = "<a/>\0tail";
  struct Case {
    const char* data;
    int32_t length;
    bool queued;
  } cases[] = {
      {bytes, 9, true},  {bytes, 4, true},     {bytes, 1, true},
      {bytes, 0, false}, {bytes, -1, false},   {nullptr, 4, false},
  };
  for (const Case& c : cases) {
    CModule module;
    module.EnqueueMessage(c.data, c.length);
    ASSERT_EQ(module.queue.size(), c.queued ? 1u : 0u) << c.length;
    if (c.queued) {
      EXPECT_EQ(module.queue[0], std::string(bytes, c.length));
    }
  }
  CModule module;
  module.EnqueueMessage("first", 5);
  module.EnqueueMessage("second", 6);
  ASSERT_EQ(module.queue.size(), 2u);
  EXPECT_EQ(module.queue[0], "first");
  EXPECT_EQ(module.queue[1], "second");
}

}  // namespace
}  // namespace norv
