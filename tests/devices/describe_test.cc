// DescribeDevices: the document sent to the host, the saved
// configuration file, and reading that file back as a first pass.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "devices/device.h"
#include "link/host_request.h"
#include "devices/device_list.h"
#include "support/devices_fixture.h"
#include "support/host_fixture.h"
#include "support/request_capture.h"
#include "xml/safe_file.h"
#include "xml/xml.h"

namespace norv {
namespace {

using test::Element;
using test::SetInput;

// The request number under which Describe() finds the documents in the log of captured requests.
constexpr uint32_t kDescription = 256;

// The tests pass bare file names, so this looks in the current directory.
bool Exists(const char* path) { return std::filesystem::exists(path); }

class DescribeTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    // GoogleTest calls only this override, so the base class has to be set up from here, before
    // anything else.
    test::TempDirTest::SetUp();
    // From here on requests to the host land in PrimaryLog(), where the tests read them back.
    StoreHostCallback(test::CapturePrimary);
  }
  void TearDown() override {
    // The callback is stored outside the fixture and would outlive it, so later tests would go on
    // capturing.
    StoreHostCallback(nullptr);
  }

  // The reference stays good when more devices are added: the list holds shared pointers, and
  // growing it doesn't move the device itself.
  CDevice& AddDevice(DeviceList& devices, int32_t number,
                     const char* address) {
    devices.push_back(
        boost::shared_ptr<CDevice>(new CDevice(number, DeviceAddress(address))));
    return *devices.back();
  }
  // Describes `devices` and returns the one document it sent.
  std::string Describe(DeviceList& devices) {
    // The log is shared, so documents from earlier calls would otherwise be counted below.
    test::PrimaryLog().Clear();
    DescribeDevices(devices);
    const std::vector<std::string> sent =
        test::PrimaryLog().Texts(kDescription);
    // An ASSERT can't be used in a function that returns a value, so the next line guards against
    // an empty result itself.
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? "" : sent[0];
  }
  // The saved configuration file, printed compactly.
  std::string SavedFile() {
    // Loading and printing again drops the file's indentation and line breaks, so the result can
    // be compared directly with the text sent to the host.
    TiXmlDocument saved;
    EXPECT_TRUE(SafeLoadFile(saved, kConfigurationFile));
    return PrintCompact(saved);
  }

  DeviceList devices_;
};

// Without devices the Devices element is still written, closed in itself. The declaration has no
// version or encoding and prints as "<?xml ?>".
TEST_F(DescribeTest, EmptyDeviceListGivesTheBareDocument) {
  const std::string expected =
      "<?xml ?><Xarv Delta=\"0\"><Devices ID=\"4718592\" "
      "Description=\"Quorvane\" /></Xarv>";
  EXPECT_EQ(Describe(devices_), expected);
  EXPECT_EQ(SavedFile(), expected);
}

TEST_F(DescribeTest, DocumentListsEveryElementInCreationOrder) {
  CDevice& device = AddDevice(devices_, 1, "p#1.2.1");
  for (int k = 0; k < 2; ++k) {
    StreamInfo& stream = device.videoStreams[k];
    stream.height = 144 * (k + 1);
    stream.width = 176 * (k + 1);
    stream.standard = 4;
    stream.name = k == 0 ? "cam" : "cam2";
  }
  StreamInfo& tone = device.audioStreams[0];
  tone.standard = 7;
  tone.sampleRate = 8000;
  tone.bufSizeSamples = 320;
  tone.name = "tone";
  // No name: the stream's name is reported.
  const TiXmlElement schedule = Element("Schedule", "Day", "1");
  const TiXmlElement osd = Element("OSD", "Text", "t");
  SetInput(device.videoInputs[0], "", "cam", true, &schedule);
  device.videoInputs[0].StoreElement(&osd);
  TiXmlElement digPtz("DigPTZ");
  digPtz.InsertEndChild(Element("Presets", "MaxPresets", "4"));
  SetInput(device.videoInputs[1], "Gate", "", false, &digPtz);
  const TiXmlElement audioSchedule = Element("Schedule", "Day", "2");
  SetInput(device.audioInputs[0], "Mic", "tone", false, &audioSchedule);
  CDevice& bare = AddDevice(devices_, 300, "q & r");
  bare.enabled = false;

  const std::string motion =
      "<Motion Left=\"1\" Right=\"2\" Top=\"1\" Bottom=\"2\" Exclude=\"0\" "
      "Sensitivity=\"1\" Percentage=\"1\" />";
  const std::string expected =
      "<?xml ?><Xarv Delta=\"0\"><Devices ID=\"4718592\" "
      "Description=\"Quorvane\">"
      "<Device Number=\"1\" Enabled=\"1\" ipAddress=\"p#1.2.1\" "
      "Name=\"p#1.2.1\">"
      "<Video>"
      "<Input Number=\"0\" Name=\"cam\"><Private DefaultName=\"cam\" />"
      "<DigPTZ><Presets MaxPresets=\"16\" /></DigPTZ>"
      "<OSD Text=\"t\" /><Schedule Day=\"1\" /></Input>"
      "<Input Number=\"1\" Name=\"Gate\"><Private DefaultName=\"\" />"
      "<DigPTZ><Presets MaxPresets=\"4\" /></DigPTZ></Input>"
      "</Video>"
      "<Codec Encoders=\"1\"><Encoder Number=\"0\">"
      "<Channel Number=\"0\" Height=\"144\" Width=\"176\" Standard=\"4\" "
      "Quality=\"-1\" Framerate=\"30\" ID=\"4718848\" Enabled=\"1\" "
      "MotionWindows=\"1\">" +
      motion +
      "</Channel>"
      "<Channel Number=\"1\" Height=\"288\" Width=\"352\" Standard=\"4\" "
      "Quality=\"-1\" Framerate=\"30\" ID=\"4718849\" Enabled=\"0\" "
      "MotionWindows=\"1\">" +
      motion +
      "</Channel>"
      "<AudioChannel Number=\"0\" Standard=\"7\" SampleRate=\"8000\" "
      "BufSizeSamples=\"320\" ID=\"4718864\" Enabled=\"0\" />"
      "</Encoder></Codec>"
      "<Audio><Input Number=\"0\" Name=\"Mic\"><Private DefaultName=\"tone\" />"
      "<Schedule Day=\"2\" /></Input></Audio>"
      "</Device>"
      "<Device Number=\"300\" Enabled=\"0\" ipAddress=\"q &amp; r\" "
      "Name=\"q &amp; r\" />"
      "</Devices></Xarv>";
  EXPECT_EQ(Describe(devices_), expected);
  EXPECT_EQ(SavedFile(), expected);
  EXPECT_FALSE(Exists("quorvane.xml.pending"));
  EXPECT_FALSE(Exists("quorvane.xml.bak"));
}

// 257 is 256 + 1 and -255 is -256 + 1, so all three numbers have the low byte 1 and give the same
// IDs.
TEST_F(DescribeTest, ChannelIdsUseTheLowByteOfTheDeviceNumber) {
  for (int32_t number : {1, 257, -255}) {
    // A new list for each number, so the IDs found can't come from the device of an earlier round.
    DeviceList devices;
    CDevice& device = AddDevice(devices, number, "p#1.1.1");
    // Indexing alone creates the stream entry, and a stream with default values is enough for its
    // channel to be listed.
    device.videoStreams[0];
    device.audioStreams[0];
    const std::string text = Describe(devices);
    EXPECT_NE(text.find("ID=\"4718848\""), std::string::npos) << number;
    EXPECT_NE(text.find("ID=\"4718864\""), std::string::npos) << number;
  }
}

TEST_F(DescribeTest, WorksWithoutACallbackAndStillSaves) {
  // Takes back what SetUp stored, so the document has nowhere to go. Saving must not depend on
  // sending.
  StoreHostCallback(nullptr);
  AddDevice(devices_, 2, "p");
  DescribeDevices(devices_);
  EXPECT_NE(SavedFile().find("<Device Number=\"2\""), std::string::npos);
}

// The test runs through four saves: the first failure is logged, the second is silent, the first
// success is logged, the next is silent.
TEST_F(DescribeTest, FailingSaveIsLoggedOnceWithItsReasonAndOnceWhenItWorksAgain) {
  AddDevice(devices_, 1, "p#1.1.1");
  // A directory where the pending copy goes: every save fails at its first
  // step.
  std::filesystem::create_directory("quorvane.xml.pending");
  // Remembers between calls whether saving is failing. The same object must go into each call, or
  // every failure would look like the first.
  ConfigurationSaves saves;
  // Describes with the save state and returns the log lines about the file.
  auto describe = [&] {
    test::PrimaryLog().Clear();
    DescribeDevices(devices_, &saves);
    std::vector<std::string> lines;
    // Other log lines are left out, so the counts below concern the configuration file alone.
    for (const std::string& line : test::PrimaryLog().Texts(kRequestLogLine)) {
      if (line.find("quorvane.xml") != std::string::npos) lines.push_back(line);
    }
    return lines;
  };

  std::vector<std::string> lines = describe();
  // Stops the test if there isn't exactly one line, because lines[0] is read next.
  ASSERT_EQ(lines.size(), 1u);
  // What failed, and the system's words for why.
  EXPECT_EQ(lines[0].rfind("Failed to save quorvane.xml: cannot create "
                           "quorvane.xml.pending (",
                           0),
            0u)
      << lines[0];
  // The line must be over 20 characters longer than the same line with empty parentheses, so a
  // missing reason or a bare error number fails.
  EXPECT_GT(lines[0].size(), std::string("Failed to save quorvane.xml: cannot "
                                         "create quorvane.xml.pending ()")
                                 .size() + 20)
      << lines[0];
  EXPECT_TRUE(describe().empty());  // still failing: tried, nothing said
  // The failure comes before the real file is touched, so none appears.
  EXPECT_FALSE(Exists("quorvane.xml"));

  // The directory is still empty, so a plain remove is enough to clear the way.
  std::filesystem::remove("quorvane.xml.pending");
  EXPECT_EQ(describe(), std::vector<std::string>{"Saved quorvane.xml again."});
  EXPECT_TRUE(Exists("quorvane.xml"));
  EXPECT_TRUE(describe().empty());
}

// A full round trip: configure, save, load into a second list, and compare the two models and then
// their descriptions.
TEST_F(DescribeTest, SavedFileReadBackRestoresTheConfiguredModel) {
  // The root has no Delta, which is accepted because the document is applied as a first pass.
  const std::string configuration =
      "<Xarv><Devices ID=\"4718592\">"
      "<Device Number=\"5\" ipAddress=\"p.ps#2.2.1\" Enabled=\"0\">"
      "<Video><Input Number=\"0\" Name=\"Gate\"><Private DefaultName=\"cam\" />"
      "<OSD Text=\"o\"><Line N=\"1\" /></OSD></Input>"
      "<Input Number=\"1\"><Private DefaultName=\"\" /><DigPTZ Zoom=\"2\" />"
      "</Input></Video>"
      "<Audio><Input Number=\"0\" Name=\"\"><Schedule Day=\"3\" />"
      "</Input></Audio>"
      "<Codec><Encoder><Channel Number=\"1\" Enabled=\"0\" />"
      "<AudioChannel Number=\"0\" Enabled=\"0\" /></Encoder></Codec>"
      "</Device>"
      "<Device Number=\"40\" ipAddress=\"q.ps\" />"
      "</Devices></Xarv>";
  DeviceList first;
  ASSERT_TRUE(test::Apply(first, configuration, true));
  // The address p.ps#2.2.1 counts two devices while the document lists one, so the list gets a
  // further entry, number 1, at its end.
  RebuildDeviceList(first);
  first[0]->videoStreams[0].height = 144;  // not read back
  // Called for its side effect, the saved file that is loaded below.
  DescribeDevices(first);

  DeviceList second;
  TiXmlDocument saved;
  ASSERT_TRUE(SafeLoadFile(saved, kConfigurationFile));
  // The saved file says Delta="0", so it applies only as a first pass.
  EXPECT_TRUE(test::ApplyDocument(second, saved, true));
  RebuildDeviceList(second);

  // The saved default preset blocks come back as stored elements.
  for (const boost::shared_ptr<CDevice>& device : first) {
    TiXmlElement presets("DigPTZ");
    presets.InsertEndChild(Element("Presets", "MaxPresets", "16"));
    for (auto& input : device->videoInputs) {
      // Input 1 of device 5 was configured with a DigPTZ of its own, which was saved as it stood
      // and must not be overwritten here.
      if (input.second.elements.count("DigPTZ") == 0) {
        input.second.StoreElement(&presets);
      }
    }
  }
  EXPECT_EQ(test::ModelText(second), test::ModelText(first));
  EXPECT_EQ(test::Numbers(second), "5,40,1");
  // This input was configured with an OSD only; its preset block comes from the file.
  EXPECT_EQ(test::InputText(second[0]->videoInputs.at(0)),
            "Gate/cam/1{<DigPTZ><Presets MaxPresets=\"16\" /></DigPTZ>"
            "<OSD Text=\"o\"><Line N=\"1\" /></OSD>}");
  // at() throws when there is no entry, so this also shows that the rebuilt device has its stream,
  // with the default height instead of 144.
  EXPECT_EQ(second[0]->videoStreams.at(0).height, 0);

  // With the stream properties alike, both models report the same text.
  first[0]->videoStreams[0].height = 0;
  // The height appears in the Channel element, so the two texts would differ without the reset
  // above.
  EXPECT_EQ(Describe(second), Describe(first));
}

// A name read byte by byte (its document had no declaration) whose last
// byte begins a UTF-8 sequence: the description announces UTF-8, so the
// byte goes out as the Latin-1 character it stands for.  Left as it was, it
// would take in the closing quote, the document sent would not parse, and
// the saved file would not load, losing every device at the next start.
TEST_F(DescribeTest, NameThatIsNotUtf8ReadsBack) {
  // Applied as a first pass, because the root has no Delta. The byte D6 is the last of the name
  // and stands directly before the closing quote.
  ASSERT_TRUE(test::Apply(devices_,
                          "<Xarv><Devices ID=\"4718592\">"
                          "<Device Number=\"1\" ipAddress=\"p.ps#1.1.0\">"
                          "<Video><Input Number=\"0\" Name=\"a\xD6\" /></Video>"
                          "</Device></Devices></Xarv>",
                          true));
  RebuildDeviceList(devices_);
  TiXmlDocument sent;
  // Parsing covers the whole text, so a name that took in its closing quote would fail here.
  EXPECT_TRUE(ParseDocument(sent, Describe(devices_).c_str()));

  TiXmlDocument saved;
  ASSERT_TRUE(SafeLoadFile(saved, kConfigurationFile));
  DeviceList second;
  EXPECT_TRUE(test::ApplyDocument(second, saved, true));
  // The device must be there before its inputs are read below.
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0]->videoInputs.size(), 1u);
  // D6 is character U+00D6. Its upper two bits go into C0 | 3 = C3 and its lower six into 80 | 16
  // = 96, all in hexadecimal, which gives the two bytes expected.
  EXPECT_NE(std::string::npos,
            Describe(devices_).find("Name=\"a\xC3\x96\""));
}

}  // namespace
}  // namespace norv
