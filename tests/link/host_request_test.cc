// Request blocks sent to the host, byte for byte.
#include "link/host_request.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/request_capture.h"

namespace norv {
namespace {

using test::CapturedRequest;
using test::PrimaryLog;

// Checks the request blocks that the sending functions build, byte by byte, through a callback
// that records them. A test sends one request, fetches it with Only, checks the shared header with
// ExpectCommon and its own fields next, and then uses ExpectZeroFrom to show that the remaining
// bytes were left at zero. The log outlives a single send, so loops that send repeatedly clear it
// first. The channel id test needs no callback and compares computed numbers only.
class HostRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { test::InstallPrimaryCapture(); }
  void TearDown() override { StoreHostCallback(nullptr); }

  // A wrong count is recorded as a failure but does not stop the test. With nothing captured the
  // caller gets a zeroed request with an empty payload, so later checks fail instead of indexing
  // an empty vector.
  CapturedRequest Only() {
    std::vector<CapturedRequest> requests = PrimaryLog().Snapshot();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? CapturedRequest() : requests[0];
  }
};

// Every byte from `from` to the end of the block is zero.
void ExpectZeroFrom(const CapturedRequest& r, uint32_t from,
                    uint32_t to = 192) {
  for (uint32_t i = from; i < to; ++i) {
    EXPECT_EQ(r.block[i], 0) << "byte " << i;
  }
}

// Covers the block up to byte 39; callers check the payload and everything from byte 40 on.
void ExpectCommon(const CapturedRequest& r, uint32_t dataLength,
                  uint32_t sourceId, uint32_t type, uint32_t format) {
  EXPECT_EQ(r.U32(kRequestSizeOffset), 192u);
  EXPECT_EQ(r.U32(kRequestVersionOffset), 1u);
  EXPECT_EQ(r.U32(kRequestDataLengthOffset), dataLength);
  EXPECT_EQ(r.U32(12), 0u);
  EXPECT_EQ(r.U32(kRequestSourceIdOffset), sourceId);
  EXPECT_EQ(r.U32(28), 0u);
  EXPECT_EQ(r.U32(kRequestTypeOffset), type);
  EXPECT_EQ(r.U32(kRequestFormatOffset), format);
  // The result block handed with every request.
  EXPECT_EQ(r.result[0], 12);
  // With the zero bytes checked below, the result block reads as the little-endian 32-bit values
  // 12 and 1, followed by a zero word.
  EXPECT_EQ(r.result[4], 1);
  for (int i : {1, 2, 3, 5, 6, 7, 8, 9, 10, 11}) EXPECT_EQ(r.result[i], 0);
}

TEST_F(HostRequestTest, LogLineCountsItsTerminatorAndIsCutTo511) {
  struct Case {
    size_t length;
    // The text is cut to 511 characters and one terminator is counted: 5 gives 6, 511 gives 512,
    // and 2000 also gives 512.
    uint32_t expectedDataLength;
  } cases[] = {{0, 1}, {5, 6}, {511, 512}, {512, 512}, {2000, 512}};
  for (const Case& c : cases) {
    PrimaryLog().Clear();
    std::string text;
    for (size_t i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
    LogMessage(0x1234, test::CapturePrimary, 50, "%s", text.c_str());
    CapturedRequest r = Only();
    SCOPED_TRACE(c.length);
    ExpectCommon(r, c.expectedDataLength, 0x1234, 64, 0x01000002);
    EXPECT_EQ(r.U32(kRequestLevelOffset), 50u);
    // The upper bound is exclusive: bytes 40 to 47 are checked here and 52 onwards below, which
    // leaves out the four bytes of the level.
    ExpectZeroFrom(r, 40, 48);
    ExpectZeroFrom(r, 52);
    // Must stop the test on a mismatch, because back() on an empty payload is undefined.
    ASSERT_EQ(r.payload.size(), c.expectedDataLength);
    EXPECT_EQ(r.payload.back(), '\0');
    EXPECT_EQ(r.Text(), text.substr(0, 511));
  }
}

TEST_F(HostRequestTest, LogLineFormatsPrintfStyle) {
  LogMessage(kModuleId, test::CapturePrimary, 50,
             "Failed to open %s (error %d).", "a.ps", -2);
  EXPECT_EQ(Only().Text(), "Failed to open a.ps (error -2).");
}

TEST_F(HostRequestTest, AudioFrameLeavesFrameFieldsZero) {
  // The array holds seven bytes with its terminator, but only six are passed, so the terminator
  // must not show up in the payload.
  const char payload[] = "abcdef";
  // Milliseconds above 65535 keep their low 16 bits.
  SendAudioFrame(0x00480510, payload, 6, 0x80000001u, 70000, 0x80);
  CapturedRequest r = Only();
  // The last argument, 0x80, arrives in the low byte of the format word.
  ExpectCommon(r, 6, 0x00480510, 2, 0x01000080);
  EXPECT_EQ(r.payload, "abcdef");
  EXPECT_EQ(r.U32(kRequestMediaSizeOffset), 152u);
  EXPECT_EQ(r.U32(kRequestMediaVersionOffset), 1u);
  ExpectZeroFrom(r, 48, 52);
  EXPECT_EQ(r.U32(kRequestSecondsOffset), 0x80000001u);
  // 70000 - 65536 leaves 4464; the overflow is not carried into the seconds.
  EXPECT_EQ(r.U16(kRequestMillisecondsOffset), 70000 & 0xFFFF);
  ExpectZeroFrom(r, 58);
}

TEST_F(HostRequestTest, VideoFrameCopiesAtMost128ExtraBytes) {
  uint8_t extra[200];
  // Values run from 1 to 200, so no byte is zero and one copied too many would fail the zero
  // check.
  for (int i = 0; i < 200; ++i) extra[i] = static_cast<uint8_t>(i + 1);
  struct Case {
    uint32_t extraLength;
    uint32_t copied;
  } cases[] = {{0, 0}, {5, 5}, {128, 128}, {200, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extraLength);
    PrimaryLog().Clear();
    const uint8_t payload[3] = {9, 8, 7};
    SendVideoFrame(0x00480102, payload, 3, 1000, 999, 0x20, 2, 0x80,
                   c.extraLength, extra);
    CapturedRequest r = Only();
    ExpectCommon(r, 3, 0x00480102, 1, 0x01000020);
    EXPECT_EQ(r.payload, std::string("\x09\x08\x07", 3));
    EXPECT_EQ(r.U32(kRequestMediaSizeOffset), 152u);
    EXPECT_EQ(r.U32(kRequestMediaVersionOffset), 1u);
    EXPECT_EQ(r.U32(kRequestSecondsOffset), 1000u);
    EXPECT_EQ(r.U16(kRequestMillisecondsOffset), 999);
    EXPECT_EQ(r.block[kRequestFrameTypeOffset], 2);
    EXPECT_EQ(r.block[kRequestFrameFlagsOffset], 0x80);
    // The block states the number of bytes copied, not the number offered: 200 is recorded as 128.
    EXPECT_EQ(r.U32(kRequestExtraLengthOffset), c.copied);
    EXPECT_EQ(std::memcmp(r.block.data() + 64, extra, c.copied), 0);
    // At 128 copied bytes the start is 192, the end of the block, so nothing is left to check.
    ExpectZeroFrom(r, 64 + c.copied);
  }
}

TEST_F(HostRequestTest, PlainRequestFillsOnlyTheCommonPart) {
  const char text[] = "<x />";
  SendRequest(test::CapturePrimary, 256, 0x01000010, kModuleId, text, 5);
  CapturedRequest r = Only();
  ExpectCommon(r, 5, kModuleId, 256, 0x01000010);
  ExpectZeroFrom(r, 40);
}

TEST_F(HostRequestTest, NothingIsSentWithoutACallback) {
  StoreHostCallback(nullptr);
  const char payload[] = "x";
  EXPECT_EQ(SendAudioFrame(1, payload, 1, 0, 0, 0), 0);
  EXPECT_EQ(SendVideoFrame(1, payload, 1, 0, 0, 0, 0, 0, 0, nullptr), 0);
  // SendRequest and LogMessage take the callback as an argument, whereas the frame senders use the
  // stored one, so both ways of having none are covered.
  EXPECT_EQ(SendRequest(nullptr, 4, 0x01000010, kModuleId, payload, 1), 0);
  LogMessage(kModuleId, nullptr, 50, "lost");
  EXPECT_TRUE(PrimaryLog().Snapshot().empty());
}

TEST(ChannelIdTest, ModuleDeviceAndChannelByte) {
  struct Case {
    int32_t device;
    int32_t channel;
    uint32_t video;
    uint32_t audio;
  } cases[] = {
      {5, 2, 0x00480502, 0x00480512},
      {5, 0, 0x00480500, 0x00480510},
      {1, 0, 0x00480100, 0x00480110},
      {257, 0, 0x00480100, 0x00480110},  // only the low 8 bits of the number
      {300, 1, 0x00482C01, 0x00482C11},
      {3, 240, 0x004803F0, 0x00480300},  // audio channel byte wraps
  };
  // Device 300 is 0x12C and keeps 0x2C. Audio adds 0x10 to the channel byte: 240 + 16 is 256,
  // which wraps to 0 without carrying into the device byte.
  for (const Case& c : cases) {
    EXPECT_EQ(VideoChannelId(c.device, c.channel), c.video)
        << c.device << "/" << c.channel;
    EXPECT_EQ(AudioChannelId(c.device, c.channel), c.audio)
        << c.device << "/" << c.channel;
  }
}

}  // namespace
}  // namespace norv
