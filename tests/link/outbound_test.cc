// The documents the plug-in sends on its own, as the host receives them.
#include "link/outbound.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "link/host_request.h"
#include "support/request_capture.h"

namespace norv {
namespace {

using test::CapturedRequest;
using test::PrimaryLog;

// Runs the outbound senders against a capturing host callback and compares the exact text that
// reaches it. SetUp installs the capture, a sender posts into the shared PrimaryLog, and
// OnlyDocument checks the request's header fields and returns its payload. OnlyDocument expects a
// single logged request, so a test that sends repeatedly must clear the log before each send.
// TearDown drops the callback so that it does not outlast the test.
class OutboundTest : public ::testing::Test {
 protected:
  void SetUp() override { test::InstallPrimaryCapture(); }
  void TearDown() override { StoreHostCallback(nullptr); }

  // The one request sent, checked as a document request of `type`.
  std::string OnlyDocument(uint32_t type) {
    std::vector<CapturedRequest> requests = PrimaryLog().Snapshot();
    EXPECT_EQ(requests.size(), 1u);
    // A failed EXPECT does not stop the function, so this guards the index below. The empty result
    // then fails the caller's comparison too.
    if (requests.empty()) return std::string();
    const CapturedRequest& r = requests[0];
    EXPECT_EQ(r.U32(kRequestSizeOffset), 192u);
    EXPECT_EQ(r.U32(kRequestVersionOffset), 1u);
    EXPECT_EQ(r.U32(kRequestSourceIdOffset), kModuleId);
    EXPECT_EQ(r.type(), type);
    EXPECT_EQ(r.U32(kRequestFormatOffset), 0x01000010u);
    // Bytes 40 to 191, the rest of the 192-byte block, must all be zero; the index is printed to
    // show which one is not.
    for (uint32_t i = 40; i < 192; ++i) EXPECT_EQ(r.block[i], 0) << i;
    // dataLength is the text's length; the text is zero-terminated.
    EXPECT_EQ(r.U32(kRequestDataLengthOffset), r.payload.size());
    EXPECT_TRUE(r.terminated);
    // An embedded zero would end the text early for a host that reads up to the terminator instead
    // of using dataLength.
    EXPECT_EQ(r.payload.find('\0'), std::string::npos);
    return r.payload;
  }
};

TEST_F(OutboundTest, ModuleRegistrationText) {
  SendModuleRegistration();
  EXPECT_EQ(OnlyDocument(256),
            "<?xml ?><Xarv Delta=\"0\"><Modules><Module Name=\"quorvane\" "
            "ID=\"4718592\" Version=\"9.7.0.0\" /></Modules></Xarv>");
}

TEST_F(OutboundTest, ChannelStatusTexts) {
  struct Case {
    int32_t device;
    int32_t channel;
    bool connected;
    // Seconds go in unsigned but are printed as signed 32-bit: 2147483648 (2^31) comes out as
    // -2147483648.
    uint32_t seconds;
    uint32_t milliseconds;
    const char* expected;
  } cases[] = {
      {4, 1, true, 1700000000u, 250,
       "<?xml ?><Xarv><Devices ID=\"4718592\"><Device Number=\"4\"><Codec "
       "Encoders=\"1\"><Encoder Number=\"0\"><Channel Number=\"1\" "
       "Connected=\"1\" Time=\"1700000000\" Milliseconds=\"250\" />"
       "</Encoder></Codec></Device></Devices></Xarv>"},
      {12, 0, false, 2147483648u, 999,
       "<?xml ?><Xarv><Devices ID=\"4718592\"><Device Number=\"12\"><Codec "
       "Encoders=\"1\"><Encoder Number=\"0\"><Channel Number=\"0\" "
       "Connected=\"0\" Time=\"-2147483648\" Milliseconds=\"999\" />"
       "</Encoder></Codec></Device></Devices></Xarv>"},
  };
  for (const Case& c : cases) {
    // Without this, the second case would find two requests and compare the first one's text.
    PrimaryLog().Clear();
    SendChannelStatus(c.device, c.channel, c.connected, c.seconds,
                      c.milliseconds);
    EXPECT_EQ(OnlyDocument(4), c.expected);
  }
}

TEST_F(OutboundTest, MotionStatusTexts) {
  struct Case {
    int32_t device;
    int32_t input;
    bool motion;
    // The same signed printing applies here, so 4294967295 becomes -1.
    uint32_t seconds;
    uint32_t milliseconds;
    const char* expected;
  } cases[] = {
      {3, 0, true, 60, 5,
       "<?xml ?><Xarv Delta=\"0\"><Devices ID=\"4718592\"><Device "
       "Number=\"3\"><Video><Input Number=\"0\" Motion=\"1\" Time=\"60\" "
       "Milliseconds=\"5\" Context=\"0\" /></Video></Device></Devices>"
       "</Xarv>"},
      {-7, 2, false, 4294967295u, 0,
       "<?xml ?><Xarv Delta=\"0\"><Devices ID=\"4718592\"><Device "
       "Number=\"-7\"><Video><Input Number=\"2\" Motion=\"0\" Time=\"-1\" "
       "Milliseconds=\"0\" Context=\"0\" /></Video></Device></Devices>"
       "</Xarv>"},
  };
  for (const Case& c : cases) {
    PrimaryLog().Clear();
    SendMotionStatus(c.device, c.input, c.motion, c.seconds, c.milliseconds);
    EXPECT_EQ(OnlyDocument(4), c.expected);
  }
}

TEST_F(OutboundTest, AnyDocumentIsSentWithItsCodeAndLength) {
  TiXmlDocument document;
  TiXmlElement root("Xarv");
  // Set before the insertion, because InsertEndChild stores a copy of the element.
  root.SetAttribute("Text", "a&b");
  document.InsertEndChild(root);
  SendDocument(document, 256);
  // No declaration is added to a document that has none. The ampersand is escaped before the
  // length is taken, so dataLength is 23.
  EXPECT_EQ(OnlyDocument(256), "<Xarv Text=\"a&amp;b\" />");
}

TEST_F(OutboundTest, NothingIsSentWithoutACallback) {
  // Undoes the capture from SetUp; the log itself stays readable.
  StoreHostCallback(nullptr);
  SendModuleRegistration();
  SendChannelStatus(1, 0, true, 0, 0);
  SendMotionStatus(1, 0, true, 0, 0);
  EXPECT_TRUE(PrimaryLog().Snapshot().empty());
}

}  // namespace
}  // namespace norv
