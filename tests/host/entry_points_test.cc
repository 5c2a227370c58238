// The eight entry points: the bytes they read and write, and the plug-in's
// lifecycle from Load to Close, on the test platform: its disk holds the
// configuration file and its manual clock times the run loop and Close.
#include "support/entry_points.h"

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include "platform/platform_faults.h"
#include "support/clock_hold.h"
#include "support/host_fixture.h"
#include "support/request_capture.h"

namespace norv {
namespace {

namespace faults = platform::faults;
using test::PrimaryLog;
using test::SecondaryLog;

// Marks bytes that nobody has written. The check relies on the expected reply bytes differing from
// it, as the 0x00 and 0xFF of the simple replies do.
constexpr uint8_t kFill = 0xAA;
constexpr size_t kBlockSize = 256;

// 2026-01-01 00:00:00 UTC.
constexpr int64_t kCalendarStart = 1767225600;

typedef int (*EntryPoint)(void*, void*);

// A block filled with kFill, with helpers to set and check fields.
struct Block {
  Block() { std::memset(bytes, kFill, sizeof(bytes)); }
  // Stores the low byte first whatever the machine's byte order: 0x00480000 becomes 00 00 48 00.
  // There is no range check, so offset may be at most 252.
  void Put32(size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = uint8_t(value >> (8 * i));
  }
  // Stores the address alone, so the pointee must stay alive through the call. Copying bytewise
  // puts no alignment demand on the offset.
  void PutPointer(size_t offset, const void* pointer) {
    std::memcpy(bytes + offset, &pointer, sizeof(pointer));
  }
  uint8_t bytes[kBlockSize];
};

// Expected bytes by offset; every other byte must still be kFill.
typedef std::map<size_t, uint8_t> ByteMap;

void Expect32(ByteMap& map, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) map[offset + i] = uint8_t(value >> (8 * i));
}

// Bytes [from, to) of the block in hex, four to a group, with ".." for a
// byte still holding kFill.
std::string Hex(const Block& block, size_t from, size_t to) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = from; i < to; ++i) {
    // Groups are counted from the start of the range, not from the start of the block, so the dump
    // always opens with a full group.
    if (i != from && (i - from) % 4 == 0) out += ' ';
    const uint8_t b = block.bytes[i];
    if (b == kFill) {
      out += "..";
    } else {
      out += kDigits[b >> 4];
      out += kDigits[b & 15];
    }
  }
  return out;
}

// An offset missing from the map is a demand too: that byte must still be kFill. An empty map
// therefore asserts that the whole block was left alone.
void ExpectBlock(const Block& block, const ByteMap& expected) {
  for (size_t i = 0; i < kBlockSize; ++i) {
    auto it = expected.find(i);
    const uint8_t want = it == expected.end() ? kFill : it->second;
    EXPECT_EQ(block.bytes[i], want) << "byte " << i;
  }
}

class EntryPointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    faults::Reset();
    faults::UseManualClock(0, kCalendarStart);
    PrimaryLog().Reset();
    SecondaryLog().Reset();
  }
  void TearDown() override {
    hold_.Release();
    Block request, result;
    Close(request.bytes, result.bytes);
    if (loop_.joinable()) loop_.join();
    faults::UseRealClock();
    faults::Reset();
  }

  void LoadWith(EntryPoint callback) {
    Block request, result;
    request.PutPointer(kLoadCallbackOffset,
                       reinterpret_cast<void*>(callback));
    EXPECT_EQ(Load(request.bytes, result.bytes), 0);
  }
  // IOCTL with the given command (and message for command 2); the status.
  int32_t Ioctl(uint32_t command, const char* message = nullptr,
                int32_t length = 0, Block* resultOut = nullptr) {
    Block request, result;
    request.Put32(kIoctlCommandOffset, command);
    request.Put32(kIoctlLengthOffset, static_cast<uint32_t>(length));
    request.PutPointer(kIoctlMessageOffset, message);
    const Block untouchedRequest = request;
    EXPECT_EQ(IOCTL(request.bytes, result.bytes), 0);
    EXPECT_EQ(std::memcmp(request.bytes, untouchedRequest.bytes, kBlockSize), 0);
    if (resultOut != nullptr) *resultOut = result;
    int32_t status;
    std::memcpy(&status, result.bytes + kIoctlStatusOffset, 4);
    return status;
  }
  int32_t Send(const std::string& text) {
    return Ioctl(2, text.data(), static_cast<int32_t>(text.size()));
  }
  // IOCTL 1 on a thread of its own, held in the sleep after its pass at
  // 200, at virtual 250; returns once it is held there.
  void StartLoop() {
    hold_.HoldAt(250);
    loop_ = boost::thread([this] {
      loopStatus_ = Ioctl(1);
      loopEnded_.store(true);
    });
    ASSERT_TRUE(hold_.WaitUntilHeld());
  }
  // Lets the held loop go on at virtual `ms`, in the sleeps of a Close, and
  // keeps the clock there until the loop's IOCTL 1 has returned.
  void ReleaseLoopAt(uint64_t ms) {
    hold_.ReleaseAt(ms, [this] { return loopEnded_.load(); });
  }
  // Close, returning how long it took in virtual milliseconds.
  uint64_t TimedClose() {
    Block request, result;
    const uint64_t start = faults::ManualClockMs();
    Close(request.bytes, result.bytes);
    const uint64_t elapsed = faults::ManualClockMs() - start;
    ByteMap expected;
    Expect32(expected, kResultWordOffset, 0);
    ExpectBlock(result, expected);
    return elapsed;
  }

  boost::thread loop_;
  int32_t loopStatus_ = 99;
  std::atomic<bool> loopEnded_{false};
  test::ClockHold hold_;
};

TEST_F(EntryPointTest, LoadWritesTheSameReplyEveryTime) {
  // The reply's fields, and every other byte untouched.
  ByteMap expected;
  for (const ReplyField& field : kLoadReply) {
    for (uint32_t i = 0; i < field.width; ++i) {
      expected[field.offset + i] = uint8_t(field.value >> (8 * i));
    }
  }
  // The same reply byte by byte, as a host would dump it: bytes 8 to 63,
  // ".." where nothing is written.
  const char kReplyBytes[] =
      "00004800 68000001 04000001 10000003 00000000 00000000 00000000 "
      "10000001 00000000 ........ ........ 01000001 0000.... 00000000";
  // There is no Close between the two rounds, so the second Load meets a module that is already
  // there and must still answer alike.
  for (int call = 0; call < 2; ++call) {
    Block request, result;
    request.PutPointer(kLoadCallbackOffset,
                       reinterpret_cast<void*>(&test::CapturePrimary));
    const Block untouched = request;
    EXPECT_EQ(Load(request.bytes, result.bytes), 0);
    ExpectBlock(result, expected);
    EXPECT_EQ(Hex(result, 8, 64), kReplyBytes);
    EXPECT_EQ(std::memcmp(request.bytes, untouched.bytes, kBlockSize), 0);
  }
}

TEST_F(EntryPointTest, SimpleEntryPointsWriteOnlyTheirResultFields) {
  struct Case {
    const char* name;
    EntryPoint entry;
    size_t offset;
    uint32_t words[2];
    int wordCount;
  } cases[] = {
      {"Unload", Unload, kResultWordOffset, {0, 0}, 1},
      {"Open", Open, kOpenReplyOffset, {0, 0}, 2},
      {"Close", Close, kResultWordOffset, {0, 0}, 1},
      {"Read", Read, kReadReplyOffset, {0xFFFFFFFFu, 0}, 1},
      {"Write", Write, kWriteReplyOffset, {0, 0}, 2},
      {"Seek", Seek, kResultWordOffset, {0xFFFFFFFFu, 0}, 1},
  };
  for (bool loaded : {false, true}) {
    if (loaded) LoadWith(test::CapturePrimary);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (loaded ? " loaded" : " unloaded"));
      Block request, result;
      EXPECT_EQ(c.entry(request.bytes, result.bytes), 0);
      ByteMap expected;
      // Only the first wordCount words are expected. Open's two zero words cover eight bytes;
      // Read's single 0xFFFFFFFF covers four, and the bytes behind it must stay kFill.
      for (int w = 0; w < c.wordCount; ++w) {
        Expect32(expected, c.offset + 4 * w, c.words[w]);
      }
      ExpectBlock(result, expected);
      ExpectBlock(request, ByteMap());
    }
  }
}

// Commands other than 1 and 2 answer -1 with or without a module. For command 2 only a negative
// length is an error: a null message, a zero length and a missing module all give 0.
TEST_F(EntryPointTest, IoctlStatuses) {
  struct Case {
    bool loaded;
    uint32_t command;
    const char* message;
    int32_t length;
    int32_t status;
  } cases[] = {
      {false, 0, nullptr, 0, -1},
      {false, 3, nullptr, 0, -1},
      {true, 0, nullptr, 0, -1},
      {true, 3, nullptr, 0, -1},
      {true, 0xFFFFFFFFu, nullptr, 0, -1},
      {false, 1, nullptr, 0, 0},  // no module: nothing to run
      {false, 2, "<a/>", 4, 0},
      {true, 2, "<a/>", 4, 0},
      {true, 2, nullptr, 4, 0},
      {true, 2, "<a/>", 0, 0},
      {true, 2, "<a/>", -1, -1},
      {true, 2, "<a/>", INT32_MIN, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "command " << c.command << " length "
                                    << c.length << " loaded " << c.loaded);
    if (c.loaded) LoadWith(test::CapturePrimary);
    Block result;
    EXPECT_EQ(Ioctl(c.command, c.message, c.length, &result), c.status);
    ByteMap expected;
    // A status of -1 becomes 0xFFFFFFFF here, that is four FF bytes in the reply.
    Expect32(expected, kIoctlStatusOffset, static_cast<uint32_t>(c.status));
    Expect32(expected, kIoctlZeroOffset, 0);
    ExpectBlock(result, expected);
    // Unloads again after each row. The rows for commands 1 and 2 without a module follow loaded
    // ones and would otherwise find a module, where command 1 would block.
    TimedClose();
  }
}

// A message longer than a document may be is refused before a byte of it
// is read (the buffer here is far shorter than the length), with one log
// line; the status is 0, as for every message the host hands over.
TEST_F(EntryPointTest, IoctlRefusesAMessageTooLargeBeforeCopyingIt) {
  LoadWith(test::CapturePrimary);
  const char shortBuffer[] = "<a/>";
  EXPECT_EQ(0, Ioctl(2, shortBuffer, (16 << 20) + 1));
  EXPECT_EQ(std::vector<std::string>{"Dropped a configuration message "
                                     "larger than 16777216 bytes."},
            test::PrimaryLog().Texts(kRequestLogLine));
}

TEST_F(EntryPointTest, CloseWithoutARunningLoopIsPrompt) {
  LoadWith(test::CapturePrimary);
  EXPECT_EQ(0u, TimedClose());
  EXPECT_EQ(0u, TimedClose());  // nothing left to close
  // The state is gone: command 1 returns at once.
  EXPECT_EQ(Ioctl(1), 0);
  EXPECT_EQ(0u, faults::ManualClockMs());
}

// Close while the loop sleeps after its pass at 200: it waits in 100 ms
// steps until the loop, let go at 450, has acknowledged.
TEST_F(EntryPointTest, CloseStopsARunningLoop) {
  LoadWith(test::CapturePrimary);
  StartLoop();
  EXPECT_EQ(1u, PrimaryLog().Count(256));
  ReleaseLoopAt(450);
  EXPECT_EQ(200u, TimedClose());
  loop_.join();
  EXPECT_EQ(loopStatus_, 0);
  // Command 1 after Close returns at once with status 0.
  EXPECT_EQ(Ioctl(1), 0);
  EXPECT_EQ(450u, faults::ManualClockMs());
}

TEST_F(EntryPointTest, ASecondConcurrentRunAnswersMinusOne) {
  LoadWith(test::CapturePrimary);
  StartLoop();
  EXPECT_EQ(Ioctl(1), -1);
  EXPECT_EQ(250u, faults::ManualClockMs());
  ReleaseLoopAt(350);
  EXPECT_EQ(100u, TimedClose());
  loop_.join();
  EXPECT_EQ(loopStatus_, 0);
}

TEST_F(EntryPointTest, SecondLoadKeepsTheModuleAndTakesTheNewCallback) {
  LoadWith(test::CapturePrimary);
  EXPECT_EQ(Send(test::ChangeDocument({"Number=\"5\" ipAddress=\"five.ps\""})),
            0);
  LoadWith(test::CaptureSecondary);
  Block request, result;
  Open(request.bytes, result.bytes);
  StartLoop();
  // The message queued before the second Load is still there.
  const std::vector<std::string> documents = SecondaryLog().Texts(256);
  ASSERT_EQ(documents.size(), 2u);  // registration, description
  EXPECT_NE(documents[1].find("Number=\"5\""), std::string::npos);
  EXPECT_TRUE(PrimaryLog().Snapshot().empty());
  ReleaseLoopAt(350);
  TimedClose();
}

}  // namespace
}  // namespace norv
