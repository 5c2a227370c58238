// Device addresses, the channel name rule, InputConfig's copy rule and the
// copy of a device under another number.
#include "devices/device.h"

#include <climits>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "support/devices_fixture.h"

namespace norv {
namespace {

using test::Element;
using test::SetInput;

// A count of -1 after it is widened to 64 bits with its sign; -2 becomes one less.
constexpr uint64_t kMinusOne = UINT64_MAX;

// The path ends at the first hash, and the three counts must follow that hash directly. In
// "a#b#1.1.1" the text after it starts with "b", so nothing is read and all three counts stay at
// 1.
TEST(DeviceAddress, ParsesPathAndCountsAfterTheFirstHash) {
  struct Case {
    const char* text;
    const char* path;
    uint64_t a, b, c;
  } cases[] = {
      {"rec.ps", "rec.ps", 1, 1, 1},
      {"", "", 1, 1, 1},
      {"rec.ps#3.2.1", "rec.ps", 3, 2, 1},
      {"rec.ps#3.2", "rec.ps", 1, 1, 1},        // a partial read sets none
      {"rec.ps#3.x.1", "rec.ps", 1, 1, 1},
      {"rec.ps#", "rec.ps", 1, 1, 1},
      {"rec.ps#3 .2.1", "rec.ps", 1, 1, 1},     // the dot follows at once
      {"rec.ps#3.2.1.9", "rec.ps", 3, 2, 1},    // the rest is ignored
      {"rec.ps#3.2.1x", "rec.ps", 3, 2, 1},
      {"rec.ps# 3.+2. 4", "rec.ps", 3, 2, 4},   // blanks and signs
      {"#2.1.1", "", 2, 1, 1},
      {"a#b#1.1.1", "a", 1, 1, 1},
      {"A#0.0.0", "A", 0, 0, 0},
      {"p#-1.-2.1", "p", kMinusOne, kMinusOne - 1, 1},  // widened with sign
      {"p#2147483647.1.-2147483648", "p", 2147483647u, 1,
       static_cast<uint64_t>(INT64_C(-2147483648))},
  };
  for (const Case& c : cases) {
    const DeviceAddress address(c.text);
    // The text is kept whole even when its counts do not parse, since equality rests on it.
    EXPECT_EQ(address.text, c.text);
    EXPECT_EQ(address.path, c.path) << c.text;
    EXPECT_EQ(address.deviceCount, c.a) << c.text;
    EXPECT_EQ(address.videoChannels, c.b) << c.text;
    EXPECT_EQ(address.audioChannels, c.c) << c.text;
  }
}

// Two devices of one path can have unequal addresses, so code that groups devices by path has to
// compare `path` and not whole addresses.
TEST(DeviceAddress, EqualityComparesTheTextOnly) {
  const DeviceAddress one("p#1.1.1");
  const DeviceAddress two("p#2.1.1");
  EXPECT_EQ(one.path, two.path);
  EXPECT_TRUE(one != two);
  EXPECT_TRUE(one == DeviceAddress("p#1.1.1"));
  EXPECT_TRUE(DeviceAddress("P#1.1.1") != one);  // case counts
  // Same counts, different text.
  EXPECT_TRUE(DeviceAddress("p#1.1.1x") != one);
}

// Padding works on the printed text, sign included: -5 has two characters and gets one zero, while
// -12 already has three and gets none. Longer numbers stay whole, and an empty base still leaves
// the second hyphen at the end.
TEST(ChannelName, PadsBothNumbersToThreeCharacters) {
  struct Case {
    int32_t device, channel;
    const char* base;
    const char* expected;
  } cases[] = {
      {1, 0, "Lobby", "001-000-Lobby"},
      {12, 3, "", "012-003-"},
      {1234, 0, "X", "1234-000-X"},
      {0, 15, "a b", "000-015-a b"},
      {-5, 0, "", "0-5-000-"},  // zeros go in front of the minus sign
      {-12, -1, "x", "-12-0-1-x"},
      {-123, 7, "", "-123-007-"},
      {INT32_MIN, INT32_MAX, "", "-2147483648-2147483647-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChannelName(c.device, c.channel, c.base), c.expected);
  }
}

TEST(InputConfig, StoreElementKeepsOneDeepCopyPerName) {
  InputConfig input;
  EXPECT_FALSE(input.StoreElement(nullptr));
  EXPECT_TRUE(input.elements.empty());

  TiXmlElement osd = Element("OSD", "Text", "first");
  osd.InsertEndChild(Element("Line", "N", "1"));
  EXPECT_TRUE(input.StoreElement(&osd));
  // Had only the pointer been stored, this change would show up in the text below.
  osd.SetAttribute("Text", "changed after storing");
  EXPECT_EQ(test::InputText(input),
            "//1{<OSD Text=\"first\"><Line N=\"1\" /></OSD>}");

  // The second OSD replaces the first one whole, so the Line child goes too. Schedule has a name
  // of its own and becomes a further entry.
  const TiXmlElement second = Element("OSD", "Text", "second");
  const TiXmlElement schedule = Element("Schedule", "On", "1");
  EXPECT_TRUE(input.StoreElement(&second));
  EXPECT_TRUE(input.StoreElement(&schedule));
  EXPECT_EQ(test::InputText(input),
            "//1{<OSD Text=\"second\" /><Schedule On=\"1\" />}");
}

// Assignment takes over the default name, the enable and the stored elements but not the name. The
// target's Schedule disappears because the source has none: the stored elements are replaced, not
// merged.
TEST(InputConfig, CopyKeepsTheTargetsNameAndReplacesStoredElements) {
  InputConfig source;
  const TiXmlElement osd = Element("OSD", "Text", "s");
  SetInput(source, "source name", "cam", false, &osd);
  InputConfig target;
  const TiXmlElement schedule = Element("Schedule", "On", "1");
  SetInput(target, "kept", "", true, &schedule);
  target = source;
  EXPECT_EQ(test::InputText(target), "kept/cam/0{<OSD Text=\"s\" />}");

  // A new object has no earlier name to keep, so copy construction leaves the name empty instead
  // of taking "source name".
  const InputConfig copy(source);
  EXPECT_EQ(test::InputText(copy), "/cam/0{<OSD Text=\"s\" />}");
  // Deep copies: the source's element is not shared.
  EXPECT_NE(copy.elements.at("OSD").get(), source.elements.at("OSD").get());

  // An assignment that cleared the target's elements before copying would lose the OSD here.
  const InputConfig& alias = target;
  target = alias;  // self-assignment keeps everything
  EXPECT_EQ(test::InputText(target), "kept/cam/0{<OSD Text=\"s\" />}");
}

// An input's name can hold the device number, as "004-000-video" does, so it must not follow the
// copy to number 9. Emptied, it can be formed anew by the next rebuild. Stream names are plain
// settings and are copied.
TEST(CDevice, CopyUnderAnotherNumberEmptiesOnlyChannelNames) {
  CDevice original(4, DeviceAddress("p#2.1.1"));
  original.enabled = false;
  original.videoStreams[0].height = 144;
  original.videoStreams[0].name = "video";
  original.audioStreams[0].sampleRate = 8000;
  const TiXmlElement osd = Element("OSD", "Text", "t");
  SetInput(original.videoInputs[0], "004-000-video", "video", false, &osd);
  SetInput(original.audioInputs[0], "mic", "tone", true);

  const CDevice copy(9, original);
  EXPECT_EQ(copy.number, 9);
  EXPECT_FALSE(copy.enabled);
  EXPECT_EQ(copy.address.text, "p#2.1.1");
  EXPECT_EQ(copy.address.deviceCount, 2u);
  EXPECT_EQ(copy.videoStreams.at(0).height, 144);
  EXPECT_EQ(copy.videoStreams.at(0).name, "video");
  EXPECT_EQ(copy.audioStreams.at(0).sampleRate, 8000);
  DeviceList list;
  list.push_back(boost::shared_ptr<CDevice>(new CDevice(9, original)));
  EXPECT_EQ(test::ModelText(list),
            "9:0:p#2.1.1[V 0=/video/0{<OSD Text=\"t\" />}][A 0=/tone/1{}]");
}

// The empty entry stands first, so each search of this list has to step over it. List order
// decides between the two devices numbered 5, and a search without a match gives an empty pointer.
TEST(FindDevice, ReturnsTheFirstDeviceWithTheNumberAndSkipsEmptyEntries) {
  DeviceList devices;
  devices.push_back(boost::shared_ptr<CDevice>());
  devices.push_back(
      boost::shared_ptr<CDevice>(new CDevice(-3, DeviceAddress("a"))));
  devices.push_back(
      boost::shared_ptr<CDevice>(new CDevice(5, DeviceAddress("b"))));
  devices.push_back(
      boost::shared_ptr<CDevice>(new CDevice(5, DeviceAddress("c"))));
  EXPECT_EQ(FindDevice(devices, 5)->address.text, "b");
  EXPECT_EQ(FindDevice(devices, -3)->address.text, "a");
  EXPECT_FALSE(FindDevice(devices, 0));
  EXPECT_FALSE(FindDevice(DeviceList(), 5));
}

}  // namespace
}  // namespace norv
