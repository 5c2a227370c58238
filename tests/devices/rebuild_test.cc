// RebuildDeviceList and CDevice::ResizeChannels: group sizes,
// numbering of added devices, channel tables and channel names.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "devices/device.h"
#include "link/host_request.h"
#include "devices/device_list.h"
#include "support/devices_fixture.h"
#include "support/request_capture.h"

namespace norv {
namespace {

using test::ModelText;
using test::Numbers;

// GoogleTest makes a new fixture object for each test, so each one starts with an empty list. The
// order in which devices are added matters, since template, count and trimming all go by list
// order.
class RebuildTest : public ::testing::Test {
 protected:
  // The reference survives growth of the list, because the list holds pointers, but not a rebuild
  // that removes the device.
  CDevice& AddDevice(int32_t number, const char* address) {
    devices_.push_back(
        boost::shared_ptr<CDevice>(new CDevice(number, DeviceAddress(address))));
    return *devices_.back();
  }
  // Changes the addresses only; numbers and channel tables stay as they are until the next
  // rebuild.
  void Readdress(const char* address) {
    for (const boost::shared_ptr<CDevice>& device : devices_) {
      device->address = DeviceAddress(address);
    }
  }

  DeviceList devices_;
};

// A count of 3 with one device present calls for two copies, which take 1 and 2 and go to the end
// of the list. Their channel names are formed with their own numbers because copying leaves the
// names empty.
TEST_F(RebuildTest, GroupGainsCopiesUnderTheSmallestFreeNumbers) {
  AddDevice(7, "p#3.1.1");
  RebuildDeviceList(devices_);
  EXPECT_EQ(ModelText(devices_),
            "7:1:p#3.1.1[V 0=007-000-//1{}][A 0=007-000-//1{}]; "
            "1:1:p#3.1.1[V 0=001-000-//1{}][A 0=001-000-//1{}]; "
            "2:1:p#3.1.1[V 0=002-000-//1{}][A 0=002-000-//1{}]");
  // Nothing left to do: a second rebuild changes nothing.
  const std::string once = ModelText(devices_);
  RebuildDeviceList(devices_);
  EXPECT_EQ(ModelText(devices_), once);
}

// Numbers 1, 3 and 5 are taken, so the one missing copy becomes 2. It takes the disabled state and
// the default name "cam" from device 3, but not the name "Gate", and so ends up as "002-000-cam".
TEST_F(RebuildTest, CopiesTakeTheFirstDeviceOfThePathAsTemplate) {
  CDevice& first = AddDevice(3, "p#1.1.1");
  first.enabled = false;
  first.videoInputs[0].defaultName = "cam";
  first.videoInputs[0].name = "Gate";
  first.videoStreams[0].width = 352;
  AddDevice(1, "q#1.0.0");
  AddDevice(5, "p#3.1.0");  // decides the count; not the template
  RebuildDeviceList(devices_);
  EXPECT_EQ(ModelText(devices_),
            "3:0:p#1.1.1[V 0=Gate/cam/1{}][A 0=003-000-//1{}]; "
            "1:1:q#1.0.0[V][A]; 5:1:p#3.1.0[V 0=005-000-//1{}][A]; "
            "2:0:p#1.1.1[V 0=002-000-cam/cam/1{}][A 0=002-000-//1{}]");
  // The model text does not show streams, so the copied width is checked by itself.
  EXPECT_EQ(devices_[3]->videoStreams.at(0).width, 352);
}

// In the second case the last device asks for 1, so device 2 itself is the surplus and goes. A
// count of 0 removes the whole group. In the last case each path gains one copy, p first with 3
// and then q with 4.
TEST_F(RebuildTest, DeviceCountOfTheLastDeviceOfAPathDecides) {
  struct Case {
    const char* first;
    const char* second;
    const char* numbers;
  } cases[] = {
      {"p#1.1.1", "p#3.1.1", "1,2,3"},
      {"p#3.1.1", "p#1.1.1", "1"},
      {"p#3.1.1", "p#0.1.1", ""},
      {"p#2.1.1", "q#2.1.1", "1,2,3,4"},
  };
  for (const Case& c : cases) {
    DeviceList devices;
    devices.push_back(
        boost::shared_ptr<CDevice>(new CDevice(1, DeviceAddress(c.first))));
    devices.push_back(
        boost::shared_ptr<CDevice>(new CDevice(2, DeviceAddress(c.second))));
    RebuildDeviceList(devices);
    EXPECT_EQ(Numbers(devices), c.numbers)
        << c.first << " " << c.second;
  }
}

// Groups are completed in path order, each as soon as its own surplus is
// gone: the surplus of a group further on still holds its numbers.
TEST_F(RebuildTest, CopiesDoNotTakeTheNumbersOfALaterGroupsSurplus) {
  // With 1 to 4 all in use, the copy for path a gets 5. Only afterwards is b cut to one device,
  // which frees 3 and 4.
  AddDevice(1, "a#2.0.0");
  AddDevice(2, "b#1.0.0");
  AddDevice(3, "b#1.0.0");
  AddDevice(4, "b#1.0.0");
  RebuildDeviceList(devices_);
  EXPECT_EQ(Numbers(devices_), "1,2,5");
}

// The first two devices of the path stay, 9 and 4. Device 6 goes although its number is lower than
// 9.
TEST_F(RebuildTest, SmallerDeviceCountTrimsInListOrder) {
  AddDevice(9, "p#3.1.1");
  AddDevice(4, "p#3.1.1");
  AddDevice(6, "p#3.1.1");
  AddDevice(1, "other");
  // This readdresses all four devices, so the last one has to get its own address back before the
  // rebuild.
  Readdress("p#2.1.1");
  devices_[3]->address = DeviceAddress("other");
  RebuildDeviceList(devices_);
  EXPECT_EQ(Numbers(devices_), "9,4,1");
}

// The count -1 is held as the largest 64-bit value, so the group can never be complete and copying
// ends only when 1 to 255 are used up. Number 300 lies outside that range and 200 inside it, which
// leaves 254 numbers for copies.
TEST_F(RebuildTest, NegativeDeviceCountFillsEveryFreeNumber) {
  AddDevice(300, "p#-1.0.0");
  AddDevice(200, "q#1.0.0");
  RebuildDeviceList(devices_);
  ASSERT_EQ(devices_.size(), 256u);  // 300, 200 and 254 copies
  std::string missing;
  for (int32_t number = 1; number <= 255; ++number) {
    if (!FindDevice(devices_, number)) {
      missing += std::to_string(number) + " ";
    }
  }
  EXPECT_EQ(missing, "");
  // Every number taken: the next group stays short.
  AddDevice(-1, "r#2.0.0");
  RebuildDeviceList(devices_);
  // Only the added device itself is new, 256 + 1, though its group asks for two.
  EXPECT_EQ(devices_.size(), 257u);
}

TEST_F(RebuildTest, RaisingAndLoweringChannelCountCopiesTheLowestChannel) {
  CDevice& device = AddDevice(1, "p#1.1.1");
  RebuildDeviceList(devices_);
  InputConfig& input = device.videoInputs[0];
  const TiXmlElement osd = test::Element("OSD", "Text", "t");
  // This name was formed while the default name was still empty. As it is not empty itself, it
  // stays "001-000-" after the default becomes "cam", whereas the new channels start without a
  // name and get "001-001-cam" and "001-002-cam".
  test::SetInput(input, "001-000-", "cam", false, &osd);
  device.videoStreams[0].height = 144;
  device.videoStreams[0].name = "stream";
  const std::string channel0 = test::InputText(input);

  device.address = DeviceAddress("p#1.3.1");
  RebuildDeviceList(devices_);
  EXPECT_EQ(ModelText(devices_),
            "1:1:p#1.3.1[V 0=001-000-/cam/0{<OSD Text=\"t\" />} "
            "1=001-001-cam/cam/0{<OSD Text=\"t\" />} "
            "2=001-002-cam/cam/0{<OSD Text=\"t\" />}][A 0=001-000-//1{}]");
  ASSERT_EQ(device.videoStreams.size(), 3u);
  EXPECT_EQ(device.videoStreams.at(2).height, 144);
  EXPECT_EQ(device.videoStreams.at(2).name, "stream");

  // A height that differs from the copies shows that lowering the count keeps channel 0's own
  // entry.
  device.videoStreams[0].height = 288;
  device.address = DeviceAddress("p#1.1.1");
  RebuildDeviceList(devices_);
  ASSERT_EQ(device.videoInputs.size(), 1u);
  ASSERT_EQ(device.videoStreams.size(), 1u);
  EXPECT_EQ(test::InputText(device.videoInputs.at(0)), channel0);
  EXPECT_EQ(device.videoStreams.at(0).height, 288);
}

// Trimming comes before filling. At first the table holds one entry, 5, against a count of 3, so
// nothing is cut and the missing 0, 1 and 2 are added, which makes four.
TEST_F(RebuildTest, TrimmingGoesByNumberOfEntriesNotByIndex) {
  CDevice& device = AddDevice(1, "p#1.3.0");
  device.videoInputs[5].defaultName = "five";
  RebuildDeviceList(devices_);
  // A new lowest entry stays a default entry; the others copy it.
  EXPECT_EQ(ModelText(devices_),
            "1:1:p#1.3.0[V 0=001-000-//1{} 1=001-001-//1{} 2=001-002-//1{} "
            "5=/five/1{}][A]");
  // Now four entries stand against a count of 3, and the one with the highest index, 5, is
  // removed.
  RebuildDeviceList(devices_);
  EXPECT_EQ(ModelText(devices_),
            "1:1:p#1.3.0[V 0=001-000-//1{} 1=001-001-//1{} "
            "2=001-002-//1{}][A]");
}

TEST_F(RebuildTest, OnlyEmptyNamesAreReplacedByTheRule) {
  CDevice& device = AddDevice(12, "p#1.2.1");
  RebuildDeviceList(devices_);
  device.videoInputs[0].name = "";
  device.videoInputs[0].defaultName = "cam";
  device.videoInputs[1].name = "Gate";
  // A single blank counts as a name, so the rule leaves it alone.
  device.audioInputs[0].name = " ";
  RebuildDeviceList(devices_);
  EXPECT_EQ(ModelText(devices_),
            "12:1:p#1.2.1[V 0=012-000-cam/cam/1{} 1=Gate//1{}][A 0= //1{}]");
}

// Unlike a negative device count, a negative channel count adds nothing: the video tables are
// neither trimmed nor filled, and the empty name of channel 3 stays empty. The audio count of 0
// still applies and removes the audio entry.
TEST_F(RebuildTest, NegativeChannelCountLeavesTheTablesAlone) {
  CDevice& device = AddDevice(1, "p#1.-1.0");
  device.videoInputs[3].name = "";
  device.videoStreams[7].width = 1;
  device.audioInputs[0].name = "gone";
  RebuildDeviceList(devices_);
  EXPECT_EQ(ModelText(devices_), "1:1:p#1.-1.0[V 3=//1{}][A]");
  EXPECT_EQ(device.videoStreams.size(), 1u);
  EXPECT_TRUE(device.audioStreams.empty());
}

// Channel IDs stay distinct for 16 channels of a kind only: a larger count
// makes 16 channels, and each rebuild says so once per address text.
TEST_F(RebuildTest, ChannelCountsAboveSixteenMakeSixteenWithOneLogLine) {
  test::InstallPrimaryCapture();
  AddDevice(1, "p#1.1000000000.1");
  AddDevice(2, "q#2.17.40");
  AddDevice(3, "r#1.16.16");
  const std::string p = "p#1.1000000000.1 asks for more than 16 channels of a "
                        "kind; 16 are made.";
  const std::string q =
      "q#2.17.40 asks for more than 16 channels of a kind; 16 are made.";
  // The log is not cleared between rebuilds, so two lines are expected after the first and four
  // after the second. Path q gives one line per rebuild although two devices share its address,
  // and r, with exactly 16, gives none.
  for (int rebuilds = 1; rebuilds <= 2; ++rebuilds) {
    RebuildDeviceList(devices_);
    std::vector<std::string> expected;
    for (int i = 0; i < rebuilds; ++i) {
      expected.push_back(p);
      expected.push_back(q);
    }
    EXPECT_EQ(test::PrimaryLog().Texts(kRequestLogLine), expected);
  }
  // The callback is taken out before the assertion below, which would leave the test early if it
  // failed.
  StoreHostCallback(nullptr);
  ASSERT_EQ(Numbers(devices_), "1,2,3,4");
  // Video and audio sizes in list order; the fourth row is the copy made for path q. Each kind is
  // limited separately, so device 1 keeps its single audio channel.
  const size_t sizes[][2] = {{16, 1}, {16, 16}, {16, 16}, {16, 16}};
  for (size_t i = 0; i < 4; ++i) {
    const CDevice& device = *devices_[i];
    SCOPED_TRACE(device.number);
    EXPECT_EQ(device.videoInputs.size(), sizes[i][0]);
    EXPECT_EQ(device.videoStreams.size(), sizes[i][0]);
    EXPECT_EQ(device.audioInputs.size(), sizes[i][1]);
    EXPECT_EQ(device.audioStreams.size(), sizes[i][1]);
    EXPECT_EQ(device.videoInputs.rbegin()->first, 15);
  }
}

// What the run loop describes and saves must be what the rebuild of the
// next start, which reads the list sorted by number, leaves as it is.
TEST_F(RebuildTest, ArrangedListIsLeftAsItIsByTheRebuildOfTheNextStart) {
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, const char*> > devices;  // list order
    const char* arranged;  // number:address, in number order
  } cases[] = {
      {"a consistent group, as an earlier version saved it",
       {{1, "p#3.1.1"}, {2, "p#3.1.1"}, {3, "p#3.1.1"}},
       "1:p#3.1.1 2:p#3.1.1 3:p#3.1.1"},
      {"the last device in list order is not the highest-numbered",
       {{9, "p#1.1.1"}, {3, "p#2.1.1"}},
       "1:p#2.1.1 3:p#2.1.1"},
      {"the deciding device is trimmed by its own count",
       {{2, "a#1.1.1"}, {5, "a#3.1.0"}, {6, "a#2.1.0"}},
       "1:a#3.1.0 2:a#1.1.1 5:a#3.1.0"},
      {"the sorted list would alternate between two sizes",
       {{1, "c#2.1.1"}, {2, "c#3.1.1"}},
       "1:c#2.1.1 2:c#3.1.1 3:c#3.1.1"},
      {"no number is free for the copies the highest device asks for",
       {{1, "f#300.0.0"}},
       nullptr},
  };
  for (const Case& c : cases) {
    DeviceList devices;
    for (const auto& d : c.devices) {
      devices.push_back(boost::shared_ptr<CDevice>(
          new CDevice(d.first, DeviceAddress(d.second))));
    }
    ArrangeDeviceList(devices);
    if (c.arranged != nullptr) {
      std::string arranged;
      for (const boost::shared_ptr<CDevice>& device : devices) {
        if (!arranged.empty()) arranged += " ";
        arranged += std::to_string(device->number) + ":" +
                    device->address.text;
      }
      EXPECT_EQ(arranged, c.arranged) << c.what;
    } else {
      EXPECT_EQ(devices.size(), 255u) << c.what;
    }
    const std::string once = ModelText(devices);
    RebuildDeviceList(devices);
    EXPECT_EQ(ModelText(devices), once) << c.what;
  }
}

// The first sizing keeps an entry beyond the count (it trims by the number
// of entries before it adds); the arrangement's second removes it, as the
// next start's rebuild would.
TEST_F(RebuildTest, ArrangementLeavesNoEntryBeyondTheChannelCount) {
  CDevice& device = AddDevice(1, "p#1.2.0");
  device.videoInputs[5].name = "five";
  ArrangeDeviceList(devices_);
  EXPECT_EQ(ModelText(devices_),
            "1:1:p#1.2.0[V 0=001-000-//1{} 1=001-001-//1{}][A]");
}

}  // namespace
}  // namespace norv
