// What a host's document leaves in the stored copies (a video input's OSD,
// DigPTZ and Schedule, an audio input's Schedule), judged where it ends
// up: the description sent to the host and the saved configuration file
// must both read back with the plug-in's parser and be well-formed to a
// standard one, and the next start must restore the devices from the file.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "devices/device.h"
#include "devices/device_list.h"
#include "link/host_request.h"
#include "support/devices_fixture.h"
#include "support/host_fixture.h"
#include "support/request_capture.h"
#include "support/well_formed.h"
#include "xml/safe_file.h"
#include "xml/xml.h"

namespace norv {
namespace {

constexpr uint32_t kDescription = 256;

// One kind of node inside a stored copy, and what of it the copy keeps.
struct NodeKind {
  const char* what;
  const char* markup;
  const char* kept;  // the copy's content, printed compactly
};

const NodeKind kKinds[] = {
    // The example a fuzzing round found: a declaration whose value holds
    // a broken reference, printed back inside the element.
    {"declaration", "<?xml encoding=&#z ?>", ""},
    {"declaration with quotes", "<?xml version='a\"b' ?>", ""},
    {"processing instruction", "<?pi x='1'?>", ""},
    {"unknown markup", "<!DOCTYPE x><!ELEMENT e ANY>", ""},
    {"comment", "<!-- a -- b -->", ""},
    {"text", "a &amp; b &lt;c&gt;", "a &amp; b &lt;c&gt;"},
    {"CDATA section", "<![CDATA[<raw> & ]]]]>", "&lt;raw&gt; &amp; ]]"},
    {"element", "<Line Text='x&quot;y'><Font Size='3'/></Line>",
     "<Line Text='x&quot;y'><Font Size=\"3\" /></Line>"},
    {"element with a prefix", "<a:b c='1'/>", ""},
    {"element with a non-ASCII name", "<\xC3\xA9t\xC3\xA9/>", ""},
    {"attribute with a prefix", "<Line x:y='1' z='2'/>",
     "<Line z=\"2\" />"},
    {"attribute with characters XML cannot carry",
     "<Line z='a\x01" "b\xEF\xBF\xBE'/>", "<Line z=\"ab\" />"},
    // As a reader of the printed text would have it.
    {"text with blanks white space condensing drops",
     "<![CDATA[  a  b  ]]>x<!--c--> y<![CDATA[ ]]>", "a b xy"},
    {"text of white space only", "<![CDATA[ \t ]]>&#x20;", ""},
};

struct StoredCopy {
  const char* kind;     // "Video" or "Audio"
  const char* element;  // OSD, DigPTZ, Schedule
};

const StoredCopy kCopies[] = {
    {"Video", "OSD"}, {"Video", "DigPTZ"}, {"Video", "Schedule"},
    {"Audio", "Schedule"}};

class StoredCopiesTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    test::TempDirTest::SetUp();
    StoreHostCallback(test::CapturePrimary);
  }
  void TearDown() override { StoreHostCallback(nullptr); }
};

std::string Message(const StoredCopy& copy, const char* inner) {
  return std::string(
             "<Xarv Delta=\"1\"><Devices ID=\"4718592\"><Device Number=\"1\" "
             "ipAddress=\"lobby.ps#1.1.1\" Enabled=\"1\"><") +
         copy.kind + "><Input Number=\"0\" Name=\"cam\"><" + copy.element +
         ">" + inner + "</" + copy.element + "></Input></" + copy.kind +
         "></Device></Devices></Xarv>";
}

// Every printed form of the description: what the host received and
// the file, as saved and as the next start reads it.
void ExpectReadsBackEverywhere(const std::string& sent,
                               const std::string& file,
                               const std::string& where) {
  for (const std::string& text : {sent, file}) {
    std::string error;
    EXPECT_TRUE(ReadsBack(text)) << where << "\n" << text;
    EXPECT_TRUE(test::WellFormedXml(text, &error))
        << where << ": " << error << "\n" << text;
  }
}

// What the next start makes of the saved file, described: the run loop's
// start-up and first pass over the device list alone.
std::string DescribeAfterRestart() {
  TiXmlDocument saved;
  EXPECT_TRUE(SafeLoadFile(saved, kConfigurationFile));
  DeviceList next;
  EXPECT_TRUE(test::Apply(next, PrintCompact(saved), true));
  ArrangeDeviceList(next);
  test::PrimaryLog().Clear();
  DescribeDevices(next);
  const std::vector<std::string> sent = test::PrimaryLog().Texts(kDescription);
  return sent.empty() ? std::string() : sent[0];
}

TEST_F(StoredCopiesTest, EveryNodeKindInEveryCopyIsKeptEscapedOrDropped) {
  for (const StoredCopy& copy : kCopies) {
    for (const NodeKind& kind : kKinds) {
      const std::string where =
          std::string(copy.kind) + "/" + copy.element + " with " + kind.what;
      DeviceList devices;
      ASSERT_TRUE(test::Apply(devices, Message(copy, kind.markup), false))
          << where;
      test::PrimaryLog().Clear();
      RebuildDeviceList(devices);
      DescribeDevices(devices);
      const std::vector<std::string> sent =
          test::PrimaryLog().Texts(kDescription);
      ASSERT_EQ(1u, sent.size()) << where;
      std::string file;
      ASSERT_TRUE(ReadDocumentFile(kConfigurationFile, &file)) << where;
      ExpectReadsBackEverywhere(sent[0], file, where);

      const std::string expected = std::string("<") + copy.element +
                                   (*kind.kept ? ">" : " />") + kind.kept +
                                   (*kind.kept ? std::string("</") +
                                                     copy.element + ">"
                                               : "");
      EXPECT_NE(std::string::npos, sent[0].find(expected))
          << where << "\n" << sent[0];

      // The next start restores the device, copy and all.
      DeviceList next;
      TiXmlDocument saved;
      ASSERT_TRUE(SafeLoadFile(saved, kConfigurationFile)) << where;
      ASSERT_TRUE(test::Apply(next, PrintCompact(saved), true)) << where;
      ASSERT_EQ(1u, next.size()) << where;
      const CDevice& device = *next[0];
      const auto& inputs = std::string(copy.kind) == "Video"
                               ? device.videoInputs
                               : device.audioInputs;
      ASSERT_EQ(1u, inputs.count(0)) << where;
      ASSERT_EQ(1u, inputs.at(0).elements.count(copy.element)) << where;
      EXPECT_EQ(expected,
                PrintCompact(*inputs.at(0).elements.at(copy.element)))
          << where;
    }
  }
}

// Names and addresses from the host go out as attribute values, escaped
// whatever they hold.
TEST_F(StoredCopiesTest, HostTextInAttributeValuesIsEscaped) {
  DeviceList devices;
  ASSERT_TRUE(test::Apply(
      devices,
      "<Xarv Delta=\"1\"><Devices ID=\"4718592\"><Device Number=\"1\" "
      "ipAddress=\"a&quot;&lt;\x01\xEF\xBF\xBE.ps#1.1.1\"><Video><Input "
      "Number=\"0\" Name=\"a&amp;#x41\"><Private DefaultName=\"&amp;#x;\"/>"
      "</Input></Video></Device></Devices></Xarv>",
      false));
  test::PrimaryLog().Clear();
  RebuildDeviceList(devices);
  DescribeDevices(devices);
  const std::vector<std::string> sent = test::PrimaryLog().Texts(kDescription);
  ASSERT_EQ(1u, sent.size());
  std::string file;
  ASSERT_TRUE(ReadDocumentFile(kConfigurationFile, &file));
  ExpectReadsBackEverywhere(sent[0], file, "attribute values");
  EXPECT_EQ(DescribeAfterRestart(), sent[0]);
}

// Namespace declarations on a stored element or inside it are left out,
// so the description stays good to a namespace-aware parser.
TEST_F(StoredCopiesTest, StoredCopiesCarryNoNamespaceDeclarations) {
  const char* cases[][2] = {
      {"<Schedule xmlns=\"http://www.w3.org/XML/1998/namespace\"/>",
       "<Schedule />"},
      {"<OSD xmlns=\"http://www.w3.org/2000/xmlns/\" Text=\"t\"/>",
       "<OSD Text=\"t\" />"},
      {"<OSD><Line xmlns:q=\"urn:q\" xmlns=\"urn:d\" z=\"2\"/></OSD>",
       "<OSD><Line z=\"2\" /></OSD>"},
  };
  for (const auto& c : cases) {
    DeviceList devices;
    ASSERT_TRUE(test::Apply(
        devices,
        std::string("<Xarv Delta=\"1\"><Devices ID=\"4718592\"><Device "
                    "Number=\"1\" ipAddress=\"n.ps\"><Video><Input "
                    "Number=\"0\">") +
            c[0] + "</Input></Video></Device></Devices></Xarv>",
        false));
    test::PrimaryLog().Clear();
    ArrangeDeviceList(devices);
    DescribeDevices(devices);
    const std::vector<std::string> sent =
        test::PrimaryLog().Texts(kDescription);
    ASSERT_EQ(1u, sent.size());
    EXPECT_NE(std::string::npos, sent[0].find(c[1])) << sent[0];
    std::string file;
    ASSERT_TRUE(ReadDocumentFile(kConfigurationFile, &file));
    ExpectReadsBackEverywhere(sent[0], file, c[0]);
  }
}

// A character reference stands for its character, read with or without a
// declaration, and stays it through a save and a restart; one that names a
// character XML does not allow refuses the whole message.
TEST_F(StoredCopiesTest, CharacterReferencesKeepTheirCharacter) {
  const struct {
    const char* reference;
    const char* character;  // in UTF-8; null: the message is refused
  } cases[] = {
      {"&#x41;", "A"},
      {"&#233;", "\xC3\xA9"},
      {"&#xE9;&#x80;&#x80;", "\xC3\xA9\xC2\x80\xC2\x80"},
      {"&#x4E2D;&#x6587;", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"&#x263A;", "\xE2\x98\xBA"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"&#x9;", "&#x09;"},
      {"&#0;", nullptr},
      {"&#;", nullptr},
      {"&#x1;", nullptr},
      {"&#xD800;", nullptr},
      {"&#xDFFF;", nullptr},
      {"&#xFFFE;", nullptr},
      {"&#xFFFF;", nullptr},
      {"&#x110000;", nullptr},
      {"&#x100000041;", nullptr},  // TinyXML's own reading wraps to 'A'
  };
  const char* declarations[] = {
      "", "<?xml version=\"1.0\"?>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"};
  for (const auto& c : cases) {
    for (const char* declaration : declarations) {
      const std::string where = std::string(c.reference) + " after '" +
                                declaration + "'";
      const std::string message =
          std::string(declaration) +
          "<Xarv Delta=\"1\"><Devices ID=\"4718592\"><Device Number=\"1\" "
          "ipAddress=\"r.ps\"><Video><Input Number=\"0\" Name=\"x" +
          c.reference + "y\"><OSD>x" + c.reference +
          "y</OSD></Input></Video></Device></Devices></Xarv>";
      TiXmlDocument document;
      ParseFailure failure = ParseFailure::kNone;
      const bool parsed = ParseDocument(document, message.c_str(), &failure);
      if (c.character == nullptr) {
        EXPECT_FALSE(parsed) << where;
        EXPECT_EQ(failure, ParseFailure::kBadReference) << where;
        continue;
      }
      ASSERT_TRUE(parsed) << where;
      DeviceList devices;
      test::ApplyDocument(devices, document, false);
      ArrangeDeviceList(devices);
      test::PrimaryLog().Clear();
      DescribeDevices(devices);
      const std::vector<std::string> sent =
          test::PrimaryLog().Texts(kDescription);
      ASSERT_EQ(1u, sent.size()) << where;
      const std::string text = std::string("x") + c.character + "y";
      EXPECT_NE(std::string::npos, sent[0].find("Name=\"" + text + "\""))
          << where << "\n" << sent[0];
      EXPECT_NE(std::string::npos, sent[0].find("<OSD>" + text + "</OSD>"))
          << where << "\n" << sent[0];
      EXPECT_EQ(DescribeAfterRestart(), sent[0]) << where;
    }
  }
}

}  // namespace
}  // namespace norv
