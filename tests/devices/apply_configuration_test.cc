// ApplyConfiguration: creating, changing and removing devices from
// configuration documents, skipping whatever does not fit, and what the
// players must do (CModule carries that out: tests/host).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/device.h"
#include "devices/device_list.h"
#include "support/devices_fixture.h"

namespace norv {
namespace {

using test::Apply;
using test::ModelText;

// A document with `devices` (the inner XML of one Devices element) under a
// root with the given attributes.
std::string Document(const std::string& devices,
                     const std::string& root = "Delta=\"1\"") {
  // `root` is pasted in as raw attribute text, so an empty string gives a root with no Delta at
  // all. The ID is the one value under which the Devices elements in these tests are read; with 1
  // or 4718593 they are skipped.
  return "<Xarv " + root + "><Devices ID=\"4718592\">" + devices +
         "</Devices></Xarv>";
}

class ApplyConfigurationTest : public ::testing::Test {
 protected:
  // Puts a device in the list without going through a document, so changes_ stays empty and
  // Changes() reports only what documents caused. The device starts enabled and without inputs.
  void AddDevice(int32_t number, const char* address) {
    devices_.push_back(
        boost::shared_ptr<CDevice>(new CDevice(number, DeviceAddress(address))));
  }
  // What the documents applied so far asked of the players, "stop PATH" or
  // "remove PATH" each, in order.
  std::string Changes() const {
    std::string out;
    for (const PlayerChange& change : changes_) {
      // The separator depends on `out` still being empty, so the first entry gets none. A kind
      // other than kStopPlayersOfPath prints as "remove".
      out += std::string(out.empty() ? "" : ", ") +
             (change.kind == PlayerChange::kStopPlayersOfPath ? "stop "
                                                              : "remove ") +
             change.path;
    }
    return out;
  }
  // Applies the inner XML as a later update, not a first pass, under the default root with
  // Delta="1". Requests to the players add up in changes_ over the calls of one test, so a later
  // expectation repeats the earlier entries.
  bool Change(const std::string& devices) {
    return Apply(devices_, Document(devices), false, &changes_);
  }

  // GoogleTest builds a new fixture for each test, so the list and the requests both start empty.
  DeviceList devices_;
  PlayerChanges changes_;
};

// Each row breaks one condition for a change, from the root's name down to a child under the wrong
// parent, and must leave the model as it was.
TEST_F(ApplyConfigurationTest, DocumentsThatDoNotFitChangeNothing) {
  AddDevice(1, "a.ps#1.1.1");
  // Indexing creates the entry. The name gives the rows that carry Name="x" something to
  // overwrite, so a wrongly accepted one shows in the model text.
  devices_[0]->videoInputs[0].name = "cam";
  const std::string before = ModelText(devices_);
  // This element would add device 5 in a document that fits, so a row that wraps it can fail only
  // because of what surrounds it.
  const std::string create = "<Device Number=\"5\" ipAddress=\"x.ps\" />";
  const std::string documents[] = {
      "<Other Delta=\"1\"><Devices ID=\"4718592\">" + create +
          "</Devices></Other>",
      "<Xarv Delta=\"1\"><Devices>" + create + "</Devices></Xarv>",
      "<Xarv Delta=\"1\"><Devices ID=\"4718593\">" + create +
          "</Devices></Xarv>",
      "<Xarv Delta=\"1\"><Devices ID=\"x4718592\">" + create +
          "</Devices></Xarv>",
      "<Xarv Delta=\"1\"><Device Number=\"5\" ipAddress=\"x.ps\" /></Xarv>",
      Document(create, ""),
      Document(create, "Delta=\"0\""),
      Document(create, "Delta=\"on\""),
      Document(create, "delta=\"1\""),
      Document("<Device ipAddress=\"x.ps\" />"),
      Document("<Device Number=\"n5\" ipAddress=\"x.ps\" />"),
      // Unknown number without an address: the rest is ignored.
      Document("<Device Number=\"5\" Enabled=\"1\"><Video><Input "
               "Number=\"0\" Name=\"n\" /></Video></Device>"),
      Document("<Device Number=\"5\" ipAddress=\"\" />"),
      // Existing device, nothing that changes it.
      Document("<Device Number=\"1\" ipAddress=\"a.ps#1.1.1\" Enabled=\"1\" />"),
      Document("<Device Number=\"1\"><Video><Input Name=\"x\" /><Input "
               "Number=\"x0\" Name=\"x\" /></Video><Codec><Encoder><Channel "
               "Number=\"0\" /><Channel Enabled=\"0\" /><AudioChannel "
               "Number=\"0\" Enabled=\"off\" /></Encoder></Codec></Device>"),
      // Children of the wrong parents.
      Document("<Device Number=\"1\"><Input Number=\"0\" Name=\"x\" />"
               "<Channel Number=\"0\" Enabled=\"0\" /></Device>"),
  };
  for (const std::string& document : documents) {
    // The result and the model are checked apart: a change made but not reported would pass the
    // first check alone. All rows share devices_, so one that did change it would fail the rows
    // after it too.
    EXPECT_FALSE(Apply(devices_, document, false)) << document;
    EXPECT_EQ(ModelText(devices_), before) << document;
  }
}

// A first pass applies whatever Delta holds, even when it is missing. Later passes need a number
// other than 0, read by "%d" rules: "-2" counts, and " 1x" reads as 1.
TEST_F(ApplyConfigurationTest, DeltaCountsOnlyOutsideTheFirstPass) {
  struct Case {
    const char* root;
    bool firstPass;
    bool applied;
  } cases[] = {
      {"", true, true},           {"Delta=\"0\"", true, true},
      {"Delta=\"x\"", true, true}, {"", false, false},
      {"Delta=\"0\"", false, false}, {"Delta=\"-2\"", false, true},
      {"Delta=\" 1x\"", false, true},
  };
  for (const Case& c : cases) {
    // A fresh list for each case: a device 3 left from the case before would be found with the
    // same address, which is no change, and the result would be false.
    DeviceList devices;
    const std::string document =
        Document("<Device Number=\"3\" ipAddress=\"p\" />", c.root);
    EXPECT_EQ(Apply(devices, document, c.firstPass), c.applied) << document;
    EXPECT_EQ(ModelText(devices), c.applied ? "3:1:p[V][A]" : "")
        << document;
  }
}

// Of the three Devices elements the first has a wrong ID, while the last still counts because
// "4718592 " reads as the number despite its trailing space.
TEST_F(ApplyConfigurationTest, MalformedElementsAreSkippedAndTheRestApplies) {
  const std::string text =
      "<Xarv Delta=\"1\">"
      "<Devices ID=\"1\"><Device Number=\"6\" ipAddress=\"six\" /></Devices>"
      "<Devices ID=\"4718592\">"
      "<Device ipAddress=\"none\" />"
      "<Device Number=\"7\" ipAddress=\"seven#1.2.1\">"
      "<Video><Input Name=\"skipped\" /><Input Number=\"1\" Name=\"one\" />"
      "</Video>"
      "<Codec><Encoder><Channel Number=\"0\" /><Channel Number=\"0\" "
      "Enabled=\"0\" /></Encoder></Codec></Device>"
      "</Devices>"
      "<Devices ID=\"4718592 \"><Device Number=\"8\" ipAddress=\"eight\" />"
      "</Devices>"
      "</Xarv>";
  EXPECT_TRUE(Apply(devices_, text, false));
  // Device 7 is traced like this: the Input without a number is dropped and Input 1 gets its name.
  // The Channel without Enabled does nothing, and the second Channel creates input 0 as disabled.
  // An input prints as number=name/default name/enabled{stored elements}.
  EXPECT_EQ(ModelText(devices_),
            "7:1:seven#1.2.1[V 0=//0{} 1=one//1{}][A]; 8:1:eight[V][A]");
}

TEST_F(ApplyConfigurationTest, UnknownNumberWithAnAddressCreatesAnEnabledDevice) {
  // Zero and negative numbers are as good as any other. The expected text below keeps this order,
  // so the list is in order of creation and not sorted by number.
  for (int32_t number : {1000, -3, 0}) {
    const std::string element = "<Device Number=\"" +
                                std::to_string(number) +
                                "\" ipAddress=\"q.ps#2.3.0\" Enabled=\"1\" />";
    EXPECT_TRUE(Change(element)) << number;
  }
  // Stops the test here if a device is missing, since the lines below index into the list.
  ASSERT_EQ(devices_.size(), 3u);
  EXPECT_EQ(ModelText(devices_),
            "1000:1:q.ps#2.3.0[V][A]; -3:1:q.ps#2.3.0[V][A]; "
            "0:1:q.ps#2.3.0[V][A]");
  // The text splits at '#': "q.ps#2.3.0" is path q.ps, then 2 devices, 3 video channels and 0
  // audio channels.
  const DeviceAddress& address = devices_[0]->address;
  EXPECT_EQ(address.path, "q.ps");
  EXPECT_EQ(address.deviceCount, 2u);
  EXPECT_EQ(address.videoChannels, 3u);
  EXPECT_EQ(address.audioChannels, 0u);

  // A new device may start disabled in the same element.
  EXPECT_TRUE(Change("<Device Number=\"4\" ipAddress=\"r\" Enabled=\"0\" />"));
  EXPECT_FALSE(FindDevice(devices_, 4)->enabled);
}

// Removal works on the address text of the named device, not on its number or its path. Device 3
// is named, device 1 has equal text and goes with it.
TEST_F(ApplyConfigurationTest, EmptyAddressRemovesEveryDeviceWithThatText) {
  AddDevice(1, "a#1.1.1");
  AddDevice(2, "b");
  AddDevice(3, "a#1.1.1");
  AddDevice(4, "a#2.1.1");  // same path, other text: stays
  // Enabled="0" in the same element has no effect of its own: the only request expected is the
  // removal, with no stop beside it.
  EXPECT_TRUE(Change("<Device Number=\"3\" ipAddress=\"\" Enabled=\"0\" />"));
  EXPECT_EQ(test::Numbers(devices_), "2,4");
  // One player of the path goes (the first: tests/host).
  EXPECT_EQ(Changes(), "remove a");
}

// Devices with equal address text move together, whichever of them the document names. Device 3
// shares the path but not the text, so it keeps its address.
TEST_F(ApplyConfigurationTest, NewAddressTextReaddressesEveryDeviceWithTheOld) {
  AddDevice(1, "a#1.1.1");
  AddDevice(2, "a#1.1.1");
  AddDevice(3, "a#3.1.1");
  // The same text again is no change and must not stop a player.
  EXPECT_FALSE(Change("<Device Number=\"2\" ipAddress=\"a#1.1.1\" />"));
  EXPECT_EQ(Changes(), "");
  // Naming device 2 also moves device 1, yet the players of the path are asked to stop only once.
  EXPECT_TRUE(Change("<Device Number=\"2\" ipAddress=\"a#1.4.1\" />"));
  EXPECT_EQ(ModelText(devices_),
            "1:1:a#1.4.1[V][A]; 2:1:a#1.4.1[V][A]; 3:1:a#3.1.1[V][A]");
  // The counts follow the new text, so the address was taken apart again and not just stored.
  EXPECT_EQ(devices_[0]->address.videoChannels, 4u);
  EXPECT_EQ(Changes(), "stop a");  // stopped, not removed
  EXPECT_TRUE(Change("<Device Number=\"3\" ipAddress=\"b.ps\" />"));
  // The second request names the path the device had before, since that is where its players are
  // running. It is not "stop b.ps".
  EXPECT_EQ(Changes(), "stop a, stop a");
  EXPECT_EQ(devices_[2]->address.path, "b.ps");
  // An address without '#' counts as one device.
  EXPECT_EQ(devices_[2]->address.deviceCount, 1u);
}

// The steps run in order on one device, so each expectation builds on the state the step before
// left. Any number but 0 means enabled: "7" switches it on, then "-1" changes nothing. "x" is no
// number and is ignored, while " 0" reads as 0.
TEST_F(ApplyConfigurationTest, DeviceEnableChangesOnlyWhenItDiffers) {
  AddDevice(1, "a");
  struct Step {
    const char* enabled;
    bool changed;
    bool after;
  } steps[] = {{"1", false, true},  {"0", true, false}, {"0", false, false},
               {"x", false, false}, {"7", true, true},  {"-1", false, true},
               {" 0", true, false}};
  for (const Step& step : steps) {
    EXPECT_EQ(Change(std::string("<Device Number=\"1\" Enabled=\"") +
                     step.enabled + "\" />"),
              step.changed)
        << step.enabled;
    EXPECT_EQ(devices_[0]->enabled, step.after) << step.enabled;
  }
  // Each change of the enable stops the players of the device's path.
  EXPECT_EQ(Changes(), "stop a, stop a, stop a");
}

// A Name or DefaultName counts as a change by being present, without a comparison with the stored
// value. This differs from a device's address and enable, which change only when they differ.
TEST_F(ApplyConfigurationTest, InputNamesAndDefaultNamesSetChangedEvenWhenEqual) {
  AddDevice(1, "a");
  // A bare Input adds a default entry without a change.
  EXPECT_FALSE(Change("<Device Number=\"1\"><Video><Input Number=\"2\" />"
                      "</Video></Device>"));
  // Input 2 now exists with empty names, enabled and with nothing stored.
  EXPECT_EQ(ModelText(devices_), "1:1:a[V 2=//1{}][A]");

  // One document holds several cases: two Video elements that both count, a second Private that is
  // ignored, a Private without DefaultName that sets nothing, and empty values that are still
  // values.
  const std::string named =
      "<Device Number=\"1\"><Video><Input Number=\"0\" Name=\"Gate\">"
      "<Private DefaultName=\"cam\" /><Private DefaultName=\"ignored\" />"
      "</Input></Video><Video><Input Number=\"1\"><Private />"
      "</Input><Input Number=\"2\" Name=\"\" /></Video>"
      "<Audio><Input Number=\"0\" Name=\"Mic\"><Private DefaultName=\"\" />"
      "</Input></Audio></Device>";
  EXPECT_TRUE(Change(named));
  EXPECT_TRUE(Change(named));  // same values: still a change
  EXPECT_EQ(ModelText(devices_),
            "1:1:a[V 0=Gate/cam/1{} 1=//1{} 2=//1{}][A 0=Mic//1{}]");
  // Neither a Name nor a DefaultName is given here, so nothing counts as a change.
  EXPECT_FALSE(Change("<Device Number=\"1\"><Video><Input Number=\"1\">"
                      "<Private /></Input></Video></Device>"));
}

// Each input keeps one stored element per name. A new one replaces the old one of that name whole,
// and names the document doesn't mention stay.
TEST_F(ApplyConfigurationTest, StoredElementsAreReplacedPerNameAndKeptOtherwise) {
  AddDevice(1, "a");
  EXPECT_TRUE(Change(
      "<Device Number=\"1\"><Video><Input Number=\"0\">"
      "<OSD Text=\"one\"><Line /></OSD><OSD Text=\"second child\" />"
      "<Schedule Day=\"1\" /></Input></Video>"
      "<Audio><Input Number=\"0\"><OSD Text=\"a\" /><DigPTZ /><Schedule "
      "Day=\"2\" /></Input><Input Number=\"1\"><OSD /></Input></Audio>"
      "</Device>"));
  // Of two OSD children the first wins. Audio inputs store Schedule but not OSD or DigPTZ, yet
  // audio input 1, which held only an OSD, still gets its entry.
  EXPECT_EQ(ModelText(devices_),
            "1:1:a[V 0=//1{<OSD Text=\"one\"><Line /></OSD>"
            "<Schedule Day=\"1\" />}]"
            "[A 0=//1{<Schedule Day=\"2\" />} 1=//1{}]");

  // OSD is replaced and loses its Line child, DigPTZ is new, and Schedule is left out to show that
  // it survives.
  EXPECT_TRUE(Change("<Device Number=\"1\"><Video><Input Number=\"0\">"
                     "<DigPTZ><Presets /></DigPTZ><OSD Text=\"two\" />"
                     "</Input></Video></Device>"));
  EXPECT_FALSE(Change("<Device Number=\"1\"><Video><Input Number=\"0\" />"
                      "</Video></Device>"));
  // The stored elements come out by name, so the new DigPTZ stands before the older Schedule.
  EXPECT_EQ(ModelText(devices_),
            "1:1:a[V 0=//1{<DigPTZ><Presets /></DigPTZ><OSD Text=\"two\" />"
            "<Schedule Day=\"1\" />}][A 0=//1{<Schedule Day=\"2\" />} "
            "1=//1{}]");
}

// The enable of a Channel or AudioChannel is kept in the input of the same number, which is
// created when needed, as with video input 3.
TEST_F(ApplyConfigurationTest, ChannelEnablesAlwaysSetChanged) {
  AddDevice(1, "a");
  // The name shows that switching an existing input off leaves its other values alone.
  devices_[0]->audioInputs[0].name = "kept";
  const std::string enables =
      "<Device Number=\"1\"><Codec><Encoder><Channel Number=\"3\" "
      "Enabled=\"0\" /></Encoder><Encoder><Channel Number=\"0\" "
      "Enabled=\"1\" /><AudioChannel Number=\"0\" Enabled=\"0\" />"
      "</Encoder></Codec></Device>";
  EXPECT_TRUE(Change(enables));
  // The same enables again still report a change, unlike a device's own Enabled.
  EXPECT_TRUE(Change(enables));
  EXPECT_EQ(ModelText(devices_),
            "1:1:a[V 0=//1{} 3=//0{}][A 0=kept//0{}]");
}

}  // namespace
}  // namespace norv
