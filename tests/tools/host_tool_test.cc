// Tests of the test host's pure parts: options and the documents they
// stand for, reading the plug-in's documents, rates, dump names, the table,
// and the request-block checks of the receiver.

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "abi.h"
#include "catalog.h"
#include "console.h"
#include "documents.h"
#include "config_check.h"
#include "dump.h"
#include "expect.h"
#include "figures.h"
#include "histogram.h"
#include "log_words.h"
#include "opens.h"
#include "options.h"
#include "receiver.h"
#include "report.h"
#include "stats.h"
#include "support/temp_dir.h"
#include "table.h"

namespace norv {
namespace {

// Exercises the host's functions without starting the host or loading a plug-in, mostly by tables
// of cases that a loop feeds to one function and compares with literal results. The data follows
// one path through the tests: options become XML documents, SummarizeDocument turns XML into
// facts, ChannelCatalog keeps them by channel ID, MakeRow joins them with frame counters, and
// ComputeFigures turns rows into the figures that the summary, the checks and the JSON report
// print. Row and Request build inputs for the later tests, and the Receiver tests read the printed
// text back from a temporary file. Tests share constants and helpers but no objects, so none
// depends on another having run.
const std::string kHead = "<Xarv Delta=\"1\"><Devices ID=\"4718592\">";
// Closes what kHead opens, so a case spells out only its Device element. The ID in kHead, 4718592,
// is 0x480000, the module number that the channel IDs in these tests start from.
const std::string kTail = "</Devices></Xarv>";

// Each value must give the literal document, byte for byte, and must also survive a parse. The
// number is what stands before the first '=', so "5=/a\tb=c" is device 5 with an address that
// holds a second '='. Numbers outside 1 to 255, such as 300 and -7, are accepted at this stage;
// DeviceFindings is what warns about them.
TEST(DeviceOption, BuildsTheExactConfigurationDocument) {
  struct Case {
    const char* value;
    std::string document;
  } cases[] = {
      {"4=/rec/a.ps",
       kHead + "<Device Number=\"4\" ipAddress=\"/rec/a.ps\" Enabled=\"1\" />" +
           kTail},
      {"4=PATH#1.2.1",
       kHead + "<Device Number=\"4\" ipAddress=\"PATH#1.2.1\" Enabled=\"1\" />" +
           kTail},
      {"300=/r/x#2.1.0",
       kHead +
           "<Device Number=\"300\" ipAddress=\"/r/x#2.1.0\" Enabled=\"1\" />" +
           kTail},
      {"-7=/r", kHead + "<Device Number=\"-7\" ipAddress=\"/r\" Enabled=\"1\" />" +
                    kTail},
      {"12=/a&b/<c>\"d\"'e'.ps#1.1.1",
       kHead +
           "<Device Number=\"12\" ipAddress=\"/a&amp;b/&lt;c&gt;&quot;d&quot;"
           "&apos;e&apos;.ps#1.1.1\" Enabled=\"1\" />" +
           kTail},
      {"5=/a\tb=c", kHead +
                        "<Device Number=\"5\" ipAddress=\"/a&#x09;b=c\" "
                        "Enabled=\"1\" />" +
                        kTail},
      // An empty address removes the device.
      {"4=", kHead + "<Device Number=\"4\" ipAddress=\"\" />" + kTail},
  };
  // Options are built anew for each case because configs collects one entry per document; a reused
  // object would carry the documents of earlier cases.
  for (const Case& c : cases) {
    HostOptions options;
    std::string error;
    ASSERT_EQ(kExitOk, ParseOptions({"--device", c.value}, &options, &error))
        << c.value << ": " << error;
    // Asserted rather than expected, since the lines below index the first entry.
    ASSERT_EQ(1u, options.configs.size());
    EXPECT_EQ(c.document, options.configs[0].text) << c.value;
    // A --device entry carries its document in text and leaves file empty, which is how it differs
    // from a --config entry in the same list.
    EXPECT_TRUE(options.configs[0].file.empty());

    // The plug-in's XML reader gets back exactly the address given.
    TiXmlDocument doc;
    // Parsing the text again proves the escaping from the reader's side. The tab shows why it
    // matters: it is written as &#x09; because an XML reader may turn a literal tab inside an
    // attribute into a space, and the path would then name another file.
    doc.Parse(options.configs[0].text.c_str());
    ASSERT_FALSE(doc.Error()) << c.value;
    const TiXmlElement* device =
        doc.RootElement()->FirstChildElement("Devices")->FirstChildElement(
            "Device");
    // The expected address is cut from the option value itself, after its first '=', so the check
    // holds for a new case without a second expected string. For "4=" it is the empty string,
    // which the attribute must be present to return.
    std::string value = c.value;
    EXPECT_EQ(value.substr(value.find('=') + 1),
              std::string(device->Attribute("ipAddress")))
        << c.value;
  }
}

// The cases cover a missing value, an empty one, a number with trailing letters, a sign without
// digits, a device number too large for 32 bits, a negative or non-numeric duration, a value given
// to a flag, an unknown option and a stray word. Each must end in the same exit code and leave a
// message for the user.
TEST(Options, BadFormsAreRejectedWithExitTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--device", "4"},           {"--device", "=/r"},
      {"--device", "x=/r"},        {"--device", "4x=/r"},
      {"--device", "99999999999=/r"}, {"--device", "+=/r"},
      {"--device"},                {"--seconds", "ten"},
      {"--seconds", "-1"},         {"--seconds", "nan"},
      {"--seconds"},               {"--config"},
      {"--config", ""},            {"--plugin", ""},
      {"--dump"},                  {"--raw=1"},
      {"--frobnicate"},            {"stray"},
  };
  // A case is one whole command line. When the option is the last word, as in {"--device"}, there
  // is no second element, so the failure text looks at the size before it reads args[1].
  for (const auto& args : cases) {
    HostOptions options;
    std::string error;
    EXPECT_EQ(kExitBadOptions, ParseOptions(args, &options, &error))
        << args[0] << (args.size() > 1 ? " " + args[1] : "");
    // The code alone would not tell a user which argument was wrong, so an empty message counts as
    // a failure here.
    EXPECT_FALSE(error.empty());
  }
}

// Both spellings are used side by side, "--config a.xml" and "--config=b.xml". In
// "--device=2=/r#1.1.1" the first '=' ends the option name and the next one ends the device
// number.
TEST(Options, KeepsEveryOptionAndTheOrderOfDocuments) {
  HostOptions options;
  std::string error;
  ASSERT_EQ(kExitOk,
            ParseOptions({"--plugin", "lib/p.so", "--config", "a.xml",
                          "--device=2=/r#1.1.1", "--config=b.xml",
                          "--seconds", "1.5", "--dump", "out", "--raw",
                          "--quiet"},
                         &options, &error))
      << error;
  EXPECT_EQ("lib/p.so", options.plugin);
  // Files and device documents share one list in command line order: a.xml, the document of device
  // 2, then b.xml. Two separate lists would lose which came first when options of both kinds are
  // mixed.
  ASSERT_EQ(3u, options.configs.size());
  EXPECT_EQ("a.xml", options.configs[0].file);
  EXPECT_NE(std::string::npos, options.configs[1].text.find("Number=\"2\""));
  EXPECT_EQ("b.xml", options.configs[2].file);
  EXPECT_DOUBLE_EQ(1.5, options.seconds);
  EXPECT_EQ("out", options.dumpDir);
  EXPECT_TRUE(options.raw);
  EXPECT_TRUE(options.quiet);
  // Help must stay off unless it is asked for; the second object below shows it going on.
  EXPECT_FALSE(options.help);

  HostOptions help;
  // --help needs no other option beside it: parsing succeeds although no plug-in is named.
  ASSERT_EQ(kExitOk, ParseOptions({"--help"}, &help, &error));
  EXPECT_TRUE(help.help);
  // Guards the usage text against an option that is parsed but not mentioned there. The list is
  // kept by hand, so a new option has to be added to it as well.
  for (const char* option : {"--plugin", "--config", "--device", "--seconds",
                             "--dump", "--raw", "--quiet", "--allow-missing",
                             "--help"})
    EXPECT_NE(std::string::npos, UsageText().find(option)) << option;
}

// A description as the plug-in prints it, with two devices.
const char kDescription[] =
    "<?xml ?><Xarv Delta=\"0\"><Devices ID=\"4718592\" Description=\"Quorvane\">"
    "<Device Number=\"1\" Enabled=\"1\" ipAddress=\"/x#1.1.1\" Name=\"/x#1.1.1\">"
    "<Video><Input Number=\"0\" Name=\"001-000-cam\"><Private DefaultName=\"cam\" />"
    "<DigPTZ><Presets MaxPresets=\"16\" /></DigPTZ></Input></Video>"
    "<Codec Encoders=\"1\"><Encoder Number=\"0\"><Channel Number=\"0\" Height=\"144\" "
    "Width=\"176\" Standard=\"4\" Quality=\"-1\" Framerate=\"30\" ID=\"4718848\" "
    "Enabled=\"1\" MotionWindows=\"1\"><Motion Left=\"1\" Right=\"2\" Top=\"1\" "
    "Bottom=\"2\" Exclude=\"0\" Sensitivity=\"1\" Percentage=\"1\" /></Channel>"
    "<AudioChannel Number=\"0\" Standard=\"0\" SampleRate=\"8000\" "
    "BufSizeSamples=\"320\" ID=\"4718864\" Enabled=\"0\" /></Encoder></Codec>"
    "<Audio><Input Number=\"0\" Name=\"001-000-tone\"><Private DefaultName=\"tone\" />"
    "</Input></Audio></Device>"
    "<Device Number=\"300\" Enabled=\"0\" ipAddress=\"/y\" Name=\"/y\" />"
    "</Devices></Xarv>";

// One table covers each shape of document and the line it becomes. A document with the right root
// but unknown contents, such as <Xarv><Other /></Xarv>, is not an error: it is shown whole after
// "document:".
TEST(Documents, ReadsEachKindOfDocumentIntoReadableLines) {
  // Connection and motion lines end with the time the document arrived,
  // when one is given; the other lines never carry it.
  struct Case {
    std::string text;
    // Negative means that no arrival time is known, so the line ends without one. Zero is a real
    // time and prints as "(at 0.000 s)"; the cases with -1 and 0 keep the two apart.
    double atSeconds;
    // The lines expected, in order. The description of two devices still gives a single line, with
    // the devices separated by semicolons.
    std::vector<std::string> lines;
  } cases[] = {
      {"<?xml ?><Xarv Delta=\"0\"><Modules><Module Name=\"quorvane\" "
       "ID=\"4718592\" Version=\"9.7.0.0\" /></Modules></Xarv>",
       0.5,
       {"module: quorvane 9.7.0.0 id 0x480000"}},
      {"<?xml ?><Xarv><Devices ID=\"4718592\"><Device Number=\"4\"><Codec "
       "Encoders=\"1\"><Encoder Number=\"0\"><Channel Number=\"0\" "
       "Connected=\"1\" Time=\"1700000000\" Milliseconds=\"5\" /></Encoder>"
       "</Codec></Device></Devices></Xarv>",
       5.1,
       {"status: device 4 video 0 connected (at 5.100 s)"}},
      {"<?xml ?><Xarv><Devices ID=\"4718592\"><Device Number=\"7\"><Codec "
       "Encoders=\"1\"><Encoder Number=\"0\"><Channel Number=\"2\" "
       "Connected=\"0\" Time=\"-5\" Milliseconds=\"0\" /></Encoder>"
       "</Codec></Device></Devices></Xarv>",
       -1,
       {"status: device 7 video 2 disconnected"}},
      {"<?xml ?><Xarv Delta=\"0\"><Devices ID=\"4718592\"><Device Number=\"4\">"
       "<Video><Input Number=\"0\" Motion=\"1\" Time=\"1\" Milliseconds=\"2\" "
       "Context=\"0\" /></Video></Device></Devices></Xarv>",
       0,
       {"motion: device 4 input 0 on (at 0.000 s)"}},
      {"<?xml ?><Xarv Delta=\"0\"><Devices ID=\"4718592\"><Device Number=\"4\">"
       "<Video><Input Number=\"1\" Motion=\"0\" Time=\"1\" Milliseconds=\"2\" "
       "Context=\"0\" /></Video></Device></Devices></Xarv>",
       3600.25,
       {"motion: device 4 input 1 off (at 3600.250 s)"}},
      {kDescription,
       7,
       {"devices: 2 devices: 1 (enabled, /x#1.1.1: video 0 '001-000-cam' "
        "176x144 std 4, audio 0 8000 Hz off); 300 (disabled, /y)"}},
      {"<?xml ?><Xarv Delta=\"0\"><Devices ID=\"4718592\" "
       "Description=\"Quorvane\" /></Xarv>",
       -1,
       {"devices: 0 devices"}},
      {"<Xarv><Other /></Xarv>", 1, {"document: <Xarv><Other /></Xarv>"}},
  };
  // The whole vector is compared, so an extra line fails a case as surely as a wrong one.
  for (const Case& c : cases) {
    DocumentSummary s = SummarizeDocument(c.text, c.atSeconds);
    EXPECT_TRUE(s.wellFormed) << c.text;
    EXPECT_EQ(c.lines, s.lines) << c.text;
  }
}

// Follows one description and two later reports into the catalog. The IDs are built as 0x480000
// plus the device number times 0x100, plus 0x10 for audio, plus the channel index: 4718848 is
// 0x480100, video 0 of device 1, and 4718864 is 0x480110, its audio 0.
TEST(Documents, ExtractsChannelFactsForTheTable) {
  DocumentSummary s = SummarizeDocument(kDescription);
  ASSERT_TRUE(s.isDescription);
  ASSERT_EQ(2u, s.devices.size());
  // Both kinds of channel go into one list, with the video channel before the audio channel for
  // this description; the audio flag tells them apart.
  ASSERT_EQ(2u, s.devices[0].channels.size());
  const ChannelInfo& video = s.devices[0].channels[0];
  EXPECT_EQ(0x480100u, video.id);
  EXPECT_FALSE(video.audio);
  EXPECT_EQ(4, video.standard);
  EXPECT_EQ(176, video.width);
  EXPECT_EQ(144, video.height);
  EXPECT_EQ("001-000-cam", video.name);
  const ChannelInfo& audio = s.devices[0].channels[1];
  EXPECT_EQ(0x480110u, audio.id);
  EXPECT_TRUE(audio.audio);
  EXPECT_EQ(8000, audio.sampleRate);
  // The audio channel is described with Enabled="0". It is still listed, only marked as off.
  EXPECT_FALSE(audio.enabled);
  // A device without a Codec element, like device 300 here, gives a device entry with no channels
  // rather than no entry.
  EXPECT_TRUE(s.devices[1].channels.empty());

  DocumentSummary status = SummarizeDocument(
      "<?xml ?><Xarv><Devices ID=\"4718592\"><Device Number=\"1\"><Codec "
      "Encoders=\"1\"><Encoder Number=\"0\"><Channel Number=\"0\" "
      "Connected=\"1\" Time=\"-2\" Milliseconds=\"999\" /></Encoder></Codec>"
      "</Device></Devices></Xarv>");
  ASSERT_EQ(1u, status.connections.size());
  // Time="-2" is read back as an unsigned 32-bit number: 4294967296 - 2 = 4294967294. Stamps past
  // the signed range therefore keep counting up instead of turning negative.
  EXPECT_EQ(4294967294u, status.connections[0].seconds);  // signed on the wire
  EXPECT_EQ(999, status.connections[0].milliseconds);

  // The description goes in first and the two reports after it. Each kind of document fills its
  // own part of a channel's state, so a connection or motion report must leave the described
  // properties as they were.
  ChannelCatalog catalog;
  catalog.Apply(s);
  catalog.Apply(status);
  catalog.Apply(SummarizeDocument(
      "<Xarv Delta=\"0\"><Devices ID=\"4718592\"><Device Number=\"1\"><Video>"
      "<Input Number=\"0\" Motion=\"1\" Time=\"1\" Milliseconds=\"2\" /></Video>"
      "</Device></Devices></Xarv>"));
  // This is a copy taken now. The catalog changes again below, and the checks that follow are
  // about the state before that.
  ChannelState state = catalog.Find(0x480100);
  EXPECT_TRUE(state.described);
  EXPECT_EQ(1, state.connected);
  EXPECT_EQ(1, state.motion);
  // -1 stands for not reported yet, which differs from 0 for disconnected. The connection report
  // named only the video channel, so the audio channel of the same device stays at -1.
  EXPECT_EQ(-1, catalog.Find(0x480110).connected);
  // Looking up an ID that no document has named is allowed and gives an undescribed state.
  EXPECT_FALSE(catalog.Find(0x480200).described);

  // A newer description without the device keeps no properties of it.
  catalog.Apply(SummarizeDocument(
      "<Xarv Delta=\"0\"><Devices ID=\"4718592\" Description=\"Quorvane\" /></Xarv>"));
  EXPECT_FALSE(catalog.Find(0x480100).described);
  // Four documents were applied but only two of them were descriptions; the connection and motion
  // reports do not count.
  EXPECT_EQ(2, catalog.Descriptions());
}

// <Other /> is well-formed XML, yet wellFormed is false for it: here the flag also demands an Xarv
// root. CheckConfigFile, tested further down, treats such a root differently and returns true with
// a finding.
TEST(Documents, RejectsMalformedAndDeepInput) {
  std::string deep;
  // A hundred thousand nested elements would cost a reader that recurses once per level as many
  // stack frames. The input has to be refused as a normal result, not end the process.
  for (int i = 0; i < 100000; i++) deep += "<a>";
  const std::string cases[] = {"", "not xml", "<Xarv><Devices></Xarv>",
                               "<Other />", "<Xarv>" + deep};
  for (const std::string& text : cases) {
    DocumentSummary s = SummarizeDocument(text);
    // Only the first 40 characters go into the failure text, since the deep case is some 300000
    // characters long.
    EXPECT_FALSE(s.wellFormed) << text.substr(0, 40);
    EXPECT_TRUE(s.lines.empty());
  }
}

// Samples carry a time in milliseconds and running totals of frames and bytes, not amounts since
// the last sample. The rate is the difference between the newest sample and an older one within
// the span, divided by the time between them.
TEST(RateWindow, MeasuresFramesAndBitsOverTheLastSpan) {
  RateWindow window(3000);
  EXPECT_EQ(0, window.FramesPerSecond());
  window.Add(0, 0, 0);
  EXPECT_EQ(0, window.FramesPerSecond());  // one sample is no rate
  // 25 frames of 1000 bytes a second for four seconds.
  for (int s = 1; s <= 4; s++) window.Add(s * 1000, s * 25, s * 25000);
  // Over the last 3000 ms, from the sample at 1 s to the one at 4 s, the total grows from 25 to
  // 100 frames: 75 in 3 s is 25 a second. The bytes grow by 75000, which is 600000 bits in 3 s, or
  // 200 kbit/s with 1000 bits to the kbit.
  EXPECT_DOUBLE_EQ(25.0, window.FramesPerSecond());
  EXPECT_DOUBLE_EQ(200.0, window.KilobitsPerSecond());
  // A burst long ago drops out once the window has moved past it.
  RateWindow burst(3000);
  // The 1000 frames of the first second would dominate an average over the whole run. By 5 s the
  // window starts at 2 s, where the total is 1010; it ends at 1040, so 30 frames in 3 s give 10 a
  // second. The byte total stands still after the first second, hence a rate of exactly 0.
  burst.Add(0, 0, 0);
  burst.Add(1000, 1000, 1000000);  // 1000 frames in the first second
  for (int s = 2; s <= 5; s++) burst.Add(s * 1000, 1000 + (s - 1) * 10, 1000000);
  EXPECT_DOUBLE_EQ(10.0, burst.FramesPerSecond());
  EXPECT_DOUBLE_EQ(0.0, burst.KilobitsPerSecond());
  // Uneven sampling is weighted by the real elapsed time.
  RateWindow uneven(3000);
  uneven.Add(0, 0, 0);
  uneven.Add(1500, 45, 1500);
  // 45 frames in 1500 ms are 30 a second. Dividing by a nominal second instead of the time that
  // really passed would give 45.
  EXPECT_DOUBLE_EQ(30.0, uneven.FramesPerSecond());
  EXPECT_DOUBLE_EQ(8.0, uneven.KilobitsPerSecond());
}

// Count takes the format, the size, the frame's stamp as seconds and milliseconds, the wall clock
// in milliseconds and an arrival time in microseconds. The offset is the wall clock minus the
// stamp: 40 for the first frame, -3 for the second, so a frame may arrive before its stamp. The
// last two arguments are separate clocks, and the arrival times are kept as given.
TEST(ChannelCounters, CountsBytesAndLateness) {
  ChannelCounters c;
  c.Count(abi::kFormatVideoStd4, 1000, 1700000000, 250, 1700000000250 + 40,
          5000);
  c.Count(abi::kFormatVideoStd4, 24, 1700000001, 0, 1700000001000 - 3, 6000);
  EXPECT_EQ(2u, c.state.frames);
  EXPECT_EQ(1024u, c.state.bytes);
  EXPECT_EQ(1700000001u, c.state.lastSeconds);
  EXPECT_EQ(0, c.state.lastMilliseconds);
  EXPECT_EQ(-3, c.state.offsetMs);
  EXPECT_EQ(5000, c.state.firstArrivalUs);
  EXPECT_EQ(6000, c.state.lastArrivalUs);
  // The size of the first frame is held apart from the sum, 1000 of the 1024 bytes. ComputeFigures
  // needs it because a rate counts the intervals after the first frame, so that frame's bytes must
  // not be included.
  EXPECT_EQ(1000u, c.state.firstBytes);
}

// Lateness counts from the earliest-arriving frame of a pass; a jump of the
// offset by a second or more (the next pass's new stamps) starts over.
TEST(ChannelCounters, LatenessCountsFromTheSteadiestFrameOfAPass) {
  // One frame per step: the wall clock offset it arrives with, and the lateness expected for it.
  struct Step {
    int64_t offsetMs;
    int64_t lateness;
  };
  // The first offset, 400, becomes the base, so 402 is 2 late. 395 is earlier than the base and
  // replaces it, which makes 399 only 4 late. From 399 to 1500 the offset jumps by 1101 ms, a
  // second or more, so 1500 is a new base and not 1105 late; the fall from 1503 to -200 starts
  // over in the same way.
  const Step steps[] = {{400, 0}, {402, 2}, {395, 0}, {399, 4},
                        {1500, 0}, {1503, 3}, {-200, 0}, {-190, 10}};
  ChannelCounters c;
  int64_t frameMs = 1700000000000;
  for (const Step& step : steps) {
    // Stamps advance steadily by 40 ms, so the offset alone decides the lateness in this test.
    frameMs += 40;
    c.Count(abi::kFormatVideoStd4, 1, static_cast<uint32_t>(frameMs / 1000),
            static_cast<int>(frameMs % 1000), frameMs + step.offsetMs,
            frameMs * 1000);
    // The raw offset is reported unchanged beside the lateness, whatever base is in use.
    EXPECT_EQ(step.offsetMs, c.state.offsetMs);
    EXPECT_EQ(step.lateness, c.state.latenessMs) << step.offsetMs;
  }
}

// The device number is padded to three digits but never cut, as 1234 shows. Video standards 5 and
// 6 share one extension. A standard that is unknown for its kind, such as -1 or audio standard 9,
// still gives a usable name with a general extension.
TEST(DumpName, FollowsDeviceChannelAndStandard) {
  struct Case {
    int device;
    bool audio;
    int index;
    // The same number means different things for the two kinds: 4 gives .h264 for video and .ul
    // for audio, so the audio flag has to be consulted first.
    int standard;
    const char* name;
  } cases[] = {
      {1, false, 0, 4, "dev001-video0.h264"},
      {4, false, 1, 5, "dev004-video1.h265"},
      {4, false, 1, 6, "dev004-video1.h265"},
      {12, false, 0, 0, "dev012-video0.m4v"},
      {255, false, 15, -1, "dev255-video15.video"},
      // Audio by the recording's audio standards, raw streams that
      // players and decoders take by their usual extension.
      {1, true, 0, 1, "dev001-audio0.mpa"},
      {1, true, 0, 2, "dev001-audio0.aac"},
      {1, true, 1, 3, "dev001-audio1.ac3"},
      {2, true, 0, 4, "dev002-audio0.ul"},
      {2, true, 0, 5, "dev002-audio0.al"},
      {1, true, 0, 0, "dev001-audio0.audio"},
      {1, true, 0, -1, "dev001-audio0.audio"},
      {1234, true, 2, 9, "dev1234-audio2.audio"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.name, DumpFileName(c.device, c.audio, c.index, c.standard));
  // Goes from the format word of a frame to a standard number for when no description has arrived.
  // One word covers standards 5 and 6 and yields 5, which is enough because both give the same
  // extension; the audio word yields -1.
  EXPECT_EQ(0, StandardFromFormat(abi::kFormatVideoStd0));
  EXPECT_EQ(4, StandardFromFormat(abi::kFormatVideoStd4));
  EXPECT_EQ(5, StandardFromFormat(abi::kFormatVideoStd56));
  EXPECT_EQ(-1, StandardFromFormat(abi::kFormatAudio));
}

// Runs from a description and a frame snapshot to the printed table and the summary. The texts are
// compared with their spacing, so a change of column width shows up here.
TEST(Table, RowsJoinFramesWithTheDescription) {
  ChannelCatalog catalog;
  catalog.Apply(SummarizeDocument(kDescription));
  FrameSnapshot frames;
  frames.id = 0x480100;
  frames.type = abi::kTypeVideo;
  frames.format = abi::kFormatVideoStd4;
  frames.frames = 250;
  frames.bytes = 100000;
  frames.lastSeconds = 1700000000;  // 2023-11-14 22:13:20 UTC
  frames.lastMilliseconds = 7;
  frames.latenessMs = 12;
  // The snapshot gives the counts and the catalog gives the standard and the size. The live rates
  // are not part of either; the caller sets them on the row afterwards, as the next two lines do.
  ChannelRow video = MakeRow(frames.id, &frames, catalog.Find(frames.id));
  video.fps = 25;
  video.kbps = 80;
  EXPECT_EQ("4", video.standard);
  EXPECT_EQ("176x144", video.size);
  // A null snapshot is the way to ask for a row of a channel that has received nothing. The row is
  // still filled from the description.
  ChannelRow audio = MakeRow(0x480110, nullptr, catalog.Find(0x480110));
  EXPECT_EQ("8000 Hz", audio.size);
  // Without a description the format word and the ID tell what they can.
  FrameSnapshot unknown = frames;
  // Splits into device 0x2C, which is 44, and video channel 1. These come from the ID alone, so a
  // channel can be named before any description lists it.
  unknown.id = 0x482C01;
  unknown.format = abi::kFormatVideoStd56;
  ChannelRow bare = MakeRow(unknown.id, &unknown, ChannelState());
  EXPECT_EQ(44, bare.device);
  EXPECT_EQ(1, bare.index);
  // The format word alone cannot tell standard 5 from 6, so the row shows both instead of picking
  // one.
  EXPECT_EQ("5/6", bare.standard);
  EXPECT_EQ("-", bare.size);

  std::vector<ChannelRow> rows = {bare, audio, video};
  // The rows are handed over in the reverse of ID order. After sorting they are device 1 video 0,
  // device 1 audio 0 and device 44, an order the indexes further down depend on.
  SortRows(&rows);
  EXPECT_EQ(0x480100u, rows[0].id);
  EXPECT_EQ(0x480110u, rows[1].id);
  std::string table = RenderTable(rows);
  // One header line and three rows, each ended by a newline.
  EXPECT_EQ(4, std::count(table.begin(), table.end(), '\n'));
  EXPECT_NE(std::string::npos, table.find("kbit/s"));
  EXPECT_NE(std::string::npos,
            table.find("    1   0 0x480100  video 4    176x144     25.0      "
                       "80.0 -    -            250 22:13:20.007       12"))
      << table;
  // No rows means no text at all, not a lone header.
  EXPECT_EQ("", RenderTable({}));

  // 250 frames from 1 s to the close at 11 s: 249 intervals in 10 s.
  RunTimes times;
  times.firstFrameUs = 1000000;
  times.closeStartUs = 11000000;
  times.endUs = 11250000;
  // The row's snapshot is a member of its own, so the first arrival can be set here without
  // touching the frames variable it was made from.
  for (ChannelRow& r : rows) r.frames.firstArrivalUs = 1000000;
  // Snapshots of the two channels that have frames, as they stood when the close began. The silent
  // audio row in between has none, so snapshots are matched to rows by ID and not by position.
  std::vector<FrameSnapshot> atClose = {rows[0].frames, rows[2].frames};
  std::string summary = RenderSummary(
      ComputeFigures(rows, {}, atClose, times, nullptr), {}, times, 3, {},
      false);
  // The summary shows the average, 249 / 10 = 24.9, and not the 25 set as the live rate above. The
  // 100000 bytes divided by 1024 are 97.7 KiB.
  EXPECT_NE(std::string::npos,
            summary.find("device 1 video 0 (0x480100): 250 frames, 97.7 KiB, "
                         "24.9 fps average"))
      << summary;
  // Both channels with frames are summed: 2 x 250 frames and 2 x 100000 bytes. The wall time ends
  // at endUs, 11.25 s, while playing time runs from 1 s to closeStartUs at 11 s, and the close is
  // the 0.25 s between closeStartUs and endUs.
  EXPECT_NE(std::string::npos,
            summary.find("total: 500 frames, 200000 bytes, 3 errors in 11.2 s "
                         "(10.0 s playing from the first frame; the close "
                         "took 0.25 s)\n"))
      << summary;
  EXPECT_EQ(std::string::npos, summary.find("audio 0"));  // nothing received
  EXPECT_EQ(std::string::npos, summary.find("checks:"));
}

// Covers the options that check a run or write its results. As in the earlier option tests, values
// are taken in both spellings.
TEST(Options, ReadsChecksOutputsAndTheTableMode) {
  HostOptions options;
  std::string error;
  ASSERT_EQ(kExitOk,
            ParseOptions({"--stats", "-", "--stats-csv", "s.csv",
                          "--expect-fps", "25:4%", "--expect-frames=100",
                          "--max-late-ms", "40", "--table", "device",
                          "--strict", "--fresh", "--version",
                          "--allow-missing"},
                         &options, &error))
      << error;
  EXPECT_EQ("-", options.statsPath);
  EXPECT_EQ("s.csv", options.statsCsvPath);
  EXPECT_DOUBLE_EQ(25, options.expect.fps);
  // "25:4%" is a tolerance relative to the rate: 4 percent of 25 is 1 frame a second. It is stored
  // as an absolute number, so later code does not need to know which form was typed.
  EXPECT_DOUBLE_EQ(1, options.expect.fpsTolerance);
  EXPECT_EQ(100, options.expect.frames);
  EXPECT_EQ(40, options.expect.maxLateMs);
  EXPECT_EQ(TableMode::kDevice, options.table);
  EXPECT_TRUE(options.strict && options.fresh && options.version &&
              options.allowMissing);

  // Three forms are accepted: a bare rate, which gets a tolerance of 10 percent (25 gives 2.5), a
  // rate with an absolute tolerance, and a rate with a percentage. A tolerance of 0 is valid and
  // asks for an exact match, but a rate of 0 is refused.
  struct Fps {
    const char* text;
    double fps;  // < 0: refused
    double tolerance;
  } fps[] = {{"25", 25, 2.5},     {"25:2", 25, 2},   {"12.5:0", 12.5, 0},
             {"30:10%", 30, 3},   {"0", -1, 0},      {"-5", -1, 0},
             {"x", -1, 0},        {"25:", -1, 0},    {"25:-1", -1, 0},
             {"25:5%%", -1, 0},   {"", -1, 0},       {"25:x", -1, 0}};
  for (const Fps& f : fps) {
    // Fresh expectations for each case, so a value left over from an earlier success cannot hide a
    // field that was not set.
    Expectations e;
    std::string why;
    bool ok = ParseFpsExpectation(f.text, &e, &why);
    EXPECT_EQ(f.fps >= 0, ok) << f.text;
    if (!ok) {
      EXPECT_FALSE(why.empty()) << f.text;
      // The numbers are not looked at after a refusal; only the reason has to be there.
      continue;
    }
    EXPECT_DOUBLE_EQ(f.fps, e.fps) << f.text;
    EXPECT_DOUBLE_EQ(f.tolerance, e.fpsTolerance) << f.text;
  }
  // --stats takes "-" but --stats-csv does not. Frame counts may not be negative, the lateness
  // limit has to be a whole number of milliseconds, and flags take no value.
  const std::vector<std::vector<std::string>> bad = {
      {"--table", "rows"},        {"--expect-frames", "-1"},
      {"--max-late-ms", "1.5"},   {"--stats"},
      {"--stats-csv", "-"},       {"--strict=1"},
      {"--allow-missing=1"}};
  for (const auto& args : bad) {
    HostOptions o;
    EXPECT_EQ(kExitBadOptions, ParseOptions(args, &o, &error)) << args[0];
  }
}

// Sorted, the nine values are 0 (for -3), 0, 5, 5, 1023, 1024, 1055, 1056 and 40000. Values below
// 1024 are kept exactly; above that a bin is 32 ms wide and answers with its lower edge. A
// quantile of q is the value at rank q x 9, rounded up.
TEST(Histogram, CountsExactlyBelowOneSecondAndInBinsAbove) {
  MillisecondHistogram h;
  // An empty histogram answers 0 instead of failing, so callers need no check of their own.
  EXPECT_EQ(0, h.Quantile(0.5));
  for (int64_t v : {-3, 0, 5, 5, 1023, 1024, 1055, 1056, 40000})
    h.Add(v);
  EXPECT_EQ(9u, h.count());
  EXPECT_EQ(0, h.Quantile(0.1));   // rank 1: -3 counts as 0
  EXPECT_EQ(5, h.Quantile(0.4));   // rank 4
  // Rank 4.5 rounds up to 5, the last value that is still exact.
  EXPECT_EQ(1023, h.Quantile(0.5));
  // Rank 7 is the value 1055, but its bin spans 1024 to 1055 and reports 1024. The next value,
  // 1056, opens the following bin, so 0.8 gives it back exactly.
  EXPECT_EQ(1024, h.Quantile(0.7));  // 1055 shares the first 32 ms bin
  EXPECT_EQ(1056, h.Quantile(0.8));
  // 40000 lies beyond the range of the bins. It is counted in a last bin whose answer is the
  // limit, so the result says "at least this" and not the value that was added.
  EXPECT_EQ(MillisecondHistogram::kCoarseLimit, h.Quantile(1));
  // Counting above a limit is exact while the limit is below 1024. At 1024 the value 1055 is left
  // out although it is larger, because it shares the bin of the limit; the count can be too low by
  // one bin but does not include that bin's values.
  EXPECT_EQ(5u, h.CountAbove(5));
  EXPECT_EQ(4u, h.CountAbove(1023));
  EXPECT_EQ(2u, h.CountAbove(1024));  // the bin from 1024 is not above it
  EXPECT_EQ(1u, h.CountAbove(33000));  // only the last bin lies above
}

// Frames stamped 40 ms apart; arrivals mostly 40 ms apart, with stalls.
TEST(ChannelCounters, GapsAndLatenessAreMeasuredAgainstTheStampInterval) {
  struct Step {
    int64_t arrivalMs;  // after the previous frame
    int64_t lateMs;     // beyond its stamp
  };
  // Added up, the arrivals fall at 0, 40, 80, 120, 230, 270, 310, 910, 950 and 990 ms. The step of
  // 110 ms stays under the gap limit of three intervals, 120 ms, and the step of 600 ms is over
  // it.
  const Step steps[] = {{0, 0},  {40, 0},  {40, 3},   {40, 0},  {110, 90},
                        {40, 0}, {40, 0},  {600, 0},  {40, 10}, {40, 0}};
  ChannelCounters c;
  int64_t stampMs = 1700000000000, arrivalMs = 0;
  for (const Step& s : steps) {
    stampMs += 40;
    arrivalMs += s.arrivalMs;
    // The two kinds of delay are fed through separate arguments: lateMs shifts only the wall clock
    // and arrivalMs only the arrival clock. The frame that ends the 600 ms stall is therefore not
    // late, and the one that is 90 ms late causes no gap.
    c.Count(abi::kFormatVideoStd4, 10, static_cast<uint32_t>(stampMs / 1000),
            static_cast<int>(stampMs % 1000), stampMs + s.lateMs,
            arrivalMs * 1000);
  }
  FrameDistribution d = c.Distribution();
  // The interval comes from the stamps, which are a steady 40 ms apart, and not from the uneven
  // arrivals. The gap limit is worked out from it.
  EXPECT_EQ(40, d.frameIntervalMs);
  EXPECT_EQ(1u, d.gaps);  // 600 ms is over 3 x 40 ms; 110 ms is not
  EXPECT_DOUBLE_EQ(600, d.longestGapMs);
  // It began with the arrival of the frame before it, at 310 ms.
  ASSERT_EQ(1u, d.gapList.size());
  EXPECT_EQ(310000, d.gapList[0].atUs);
  EXPECT_EQ(600, d.gapList[0].ms);
  // Seven of the ten frames have lateness 0, so rank 5 is 0. Rank 9.9 rounds up to 10, the largest
  // value, which is 90.
  EXPECT_EQ(0, d.lateP50Ms);
  EXPECT_EQ(90, d.lateP99Ms);
  EXPECT_EQ(90, d.state.maxLatenessMs);
  EXPECT_EQ(90, d.state.periodMaxLatenessMs);
  // A periodic sample takes the period's maximum and starts a new period.
  FrameStatistics stats;
  // The pointer leads into the statistics object, so counting through it is what the snapshots
  // below see.
  ChannelCounters* p = stats.Channel(0x480100, abi::kTypeVideo);
  p->Count(abi::kFormatVideoStd4, 1, 1700000000, 0, 1700000000000, 0);
  // Stamped at 40 ms and received at 47 ms after the first frame, whose offset was 0, so this
  // frame is 7 ms late.
  p->Count(abi::kFormatVideoStd4, 1, 1700000000, 40, 1700000000047, 40000);
  // Passing true reads the period's maximum and starts the next period. No frame arrives after
  // that, so the second snapshot reports -1, which means none in this period and differs from a
  // lateness of 0.
  EXPECT_EQ(7, stats.Snapshot(true)[0].periodMaxLatenessMs);
  EXPECT_EQ(-1, stats.Snapshot()[0].periodMaxLatenessMs);
  // One frame alone gives no interval and so no gaps.
  ChannelCounters single;
  single.Count(abi::kFormatVideoStd4, 1, 1, 0, 1000, 0);
  // An interval needs two stamps. With one frame it stays 0, and a limit of three times 0 must not
  // turn into gaps.
  EXPECT_EQ(0, single.Distribution().frameIntervalMs);
  EXPECT_EQ(0u, single.Distribution().gaps);
}

// A camera whose conditions stall it every ten frames, all day long: the
// counters keep the first gaps and count the others, in the room they took
// at the first.
TEST(ChannelCounters, GapsWithoutEndHoldTheRoomOfTheFirst) {
  // Runs 200000 frames in which every tenth arrives 500 ms after the one before and the others
  // after 40 ms. The list of candidates must not grow with the number of gaps, while the total
  // must still be exact.
  ChannelCounters c;
  int64_t stampMs = 1700000000000, arrivalUs = 0;
  size_t room = 0;
  const int kGaps = 20000;
  for (int i = 0; i < kGaps * 10; i++) {
    stampMs += 40;
    // Only the arrival clock stalls. The stamps go on by 40 ms, so the interval stays 40 ms and
    // 500 ms is well over the 120 ms limit.
    arrivalUs += i % 10 == 9 ? 500000 : 40000;
    c.Count(abi::kFormatVideoStd4, 10, static_cast<uint32_t>(stampMs / 1000),
            static_cast<int>(stampMs % 1000), stampMs, arrivalUs);
    // Taken after the tenth frame, the one that ends the first stall. Comparing the capacity with
    // this value at the end shows that the later gaps caused no further allocation.
    if (i == 9) room = c.gapCandidates.capacity();
  }
  EXPECT_LE(room, kGapCandidates);
  EXPECT_EQ(room, c.gapCandidates.capacity());
  FrameDistribution d = c.Distribution();
  // All the gaps are counted although only the first kMaxListedGaps are listed.
  EXPECT_EQ(static_cast<uint64_t>(kGaps), d.gaps);
  ASSERT_EQ(kMaxListedGaps, d.gapList.size());
  // The first gaps, in order: gap k began with the arrival of frame 10k + 8.
  for (size_t k = 0; k < d.gapList.size(); k++) {
    // Ten frames take 9 x 40 + 500 = 860 ms, so stall k ends at (k + 1) x 860 ms and began 500 ms
    // earlier. For k = 0 that is 360 ms, the arrival of the ninth frame.
    EXPECT_EQ(static_cast<int64_t>(k + 1) * 860000 - 500000,
              d.gapList[k].atUs);
    EXPECT_EQ(500, d.gapList[k].ms);
  }
}

// Connection changes every second all day long: the catalog keeps the
// first of them and counts the others.
TEST(ChannelCatalog, ChangesWithoutEndKeepTheFirstAndCountTheOthers) {
  // Feeds one connection and one motion report a second for 100000 rounds. The two lists are
  // limited separately, and what does not fit is added to one shared count.
  ChannelCatalog catalog;
  const int kChanges = 100000;
  for (int i = 0; i < kChanges; i++) {
    // The summary is filled in by hand instead of being parsed from XML, which keeps the loop fast
    // and the test about the catalog alone.
    DocumentSummary s;
    StatusChange change;
    change.module = abi::kModuleId;
    change.device = 3;
    // The connection flips on every round, so each report is a change.
    change.on = i % 2 == 0;
    change.seconds = static_cast<uint32_t>(i);
    s.connections.push_back(change);
    // The same object is reused for motion with a pattern of two rounds on and two off. Every
    // second report repeats the state before it and is no event, which leaves 50000 changes.
    change.on = i % 4 < 2;
    s.motions.push_back(change);
    catalog.Apply(s, static_cast<int64_t>(i) * 1000000);
  }
  // The history is looked up by the ID built from the same module and device as the reports, for
  // video channel 0.
  ChannelHistory h =
      catalog.History(abi::ChannelId(abi::kModuleId, 3, false, 0));
  ASSERT_EQ(ChannelCatalog::kMaxEvents, h.connections.size());
  ASSERT_EQ(ChannelCatalog::kMaxEvents, h.motions.size());
  // The first line is the connection changes that were not kept and the second the motion changes,
  // which are half as many. Repeated motion reports appear in neither.
  EXPECT_EQ(kChanges - ChannelCatalog::kMaxEvents +
                kChanges / 2 - ChannelCatalog::kMaxEvents,
            h.dropped);
  for (size_t k = 0; k < h.connections.size(); k++) {
    EXPECT_EQ(static_cast<int64_t>(k) * 1000000, h.connections[k].atUs);
    EXPECT_EQ(k % 2 == 0, h.connections[k].on);
    // Motion change k comes at round 2k, so its time is k times two seconds, against one second
    // for connections.
    EXPECT_EQ(static_cast<int64_t>(k) * 2000000, h.motions[k].atUs);
  }
}

// Builds the row of a described channel from its ID, without any XML. The device, kind and index
// are taken from the ID, so they cannot disagree with it. With zero frames the row is made without
// a snapshot, as for a channel that has received nothing; live decides whether the channel counts
// as enabled.
ChannelRow Row(uint32_t id, bool live, uint64_t frames) {
  ChannelState state;
  state.described = true;
  SplitChannelId(id, &state.info.device, &state.info.audio, &state.info.index);
  state.info.id = id;
  state.info.enabled = live;
  FrameSnapshot f;
  f.id = id;
  f.frames = frames;
  f.type = state.info.audio ? abi::kTypeAudio : abi::kTypeVideo;
  return MakeRow(id, frames ? &f : nullptr, state);
}

// The average is (frames - 1) divided by the time from the channel's own first frame to the start
// of the close. A channel that starts late is therefore not marked down for the time before it
// began.
TEST(Figures, SteadyRatesRunFromEachChannelsFirstFrameToTheClose) {
  RunTimes times;
  times.firstFrameUs = 1000000;
  times.closeStartUs = 5000000;
  FrameSnapshot early;  // 101 frames of 100 bytes from 1 s
  early.id = 0x480100;
  early.frames = 101;
  early.bytes = 10100;
  early.firstBytes = 100;
  early.firstArrivalUs = 1000000;
  // Starts as a copy, so it keeps firstBytes and the other fields of the first channel; only what
  // differs is set.
  FrameSnapshot late = early;  // 21 frames from 3 s
  late.id = 0x480101;
  late.frames = 21;
  late.bytes = 2100;
  late.firstArrivalUs = 3000000;
  FrameSnapshot lone = early;  // one frame is no rate
  lone.id = 0x480110;
  lone.frames = 1;
  // The rows carry the counts at the very end, 120 and 30, which are higher than those in the
  // snapshots. The figures have to use the snapshots, so frames that arrive during the close do
  // not raise the rate.
  std::vector<ChannelRow> rows = {Row(0x480100, true, 120),
                                  Row(0x480101, true, 30),
                                  Row(0x480110, true, 1),
                                  Row(0x480102, true, 0)};
  std::vector<ChannelFigures> f =
      ComputeFigures(rows, {}, {early, late, lone}, times, nullptr);
  ASSERT_EQ(4u, f.size());
  // From 1 s to 5 s there are 100 intervals in 4 s, which is 25. The bytes without the first frame
  // are 10100 - 100 = 10000, or 80000 bits in 4 s, which is 20 kbit/s.
  EXPECT_DOUBLE_EQ(25, f[0].fps);
  EXPECT_DOUBLE_EQ(20, f[0].kbps);  // 10000 bytes in 4 s
  EXPECT_DOUBLE_EQ(4, f[0].steadySeconds);
  EXPECT_EQ(101u, f[0].steadyFrames);
  // 21 frames from 3 s to 5 s are 20 intervals in 2 s. Measured from the first frame of the whole
  // run, it would come out at only 5.
  EXPECT_DOUBLE_EQ(10, f[1].fps);
  EXPECT_DOUBLE_EQ(2, f[1].steadySeconds);
  // One frame spans no interval and a silent channel has no snapshot at all; both give 0 without a
  // division by zero.
  EXPECT_EQ(0, f[2].fps);
  EXPECT_EQ(0, f[3].fps);
  EXPECT_EQ(0, f[3].steadySeconds);
}

// Failures are listed channel by channel and, within one, in the order rate, frames, lateness,
// gaps. All of them are reported, not just the first. A described video channel is checked even
// when it is silent, but an audio channel is checked only once it has received frames.
TEST(Expect, NamesEveryFailedFigureOfTheCheckedChannels) {
  std::vector<ChannelFigures> all(4);
  all[0].row = Row(0x480100, true, 20);  // video at 10 fps, late 300 ms
  all[0].fps = 10;
  all[0].row.frames.maxLatenessMs = 300;
  all[0].distribution.gaps = 2;  // gaps of 400 and 1100 ms
  all[0].distribution.longestGapMs = 1100;
  all[0].distribution.gapList = {Gap{1000000, 400}, Gap{2500000, 1100}};
  all[1].row = Row(0x480101, true, 0);  // described video, silent
  all[2].row = Row(0x480110, true, 0);  // silent audio: not checked
  all[3].row = Row(0x480111, true, 80);  // audio: no fps check
  all[3].fps = 15.6;
  // Shares the distribution of the video channel with its gap of 1100 ms, and its rate of 15.6 is
  // far from 25. Neither may be reported, because audio is held only to the frame count and the
  // lateness.
  all[3].distribution = all[0].distribution;  // audio: no gap check
  Expectations e;
  e.fps = 25;
  e.fpsTolerance = 2.5;
  e.frames = 50;
  e.maxLateMs = 200;
  e.maxGapMs = 500;
  // The first gap named is the one at 2.500 s. The earlier one lasted 400 ms, which is within the
  // limit of 500, so it is passed over even though it is in the list. The silent channel fails on
  // rate and count but has no lateness or gap to judge.
  std::vector<std::string> expected = {
      "device 1 video 0 (0x480100): fps 10.0, expected 25.0 +/- 2.5",
      "device 1 video 0 (0x480100): 20 frames, expected at least 50",
      "device 1 video 0 (0x480100): late up to 300 ms, expected at most 200 ms",
      "device 1 video 0 (0x480100): gaps up to 1100 ms, the first at 2.500 s, "
      "expected at most 500 ms",
      "device 1 video 1 (0x480101): fps 0.0, expected 25.0 +/- 2.5",
      "device 1 video 1 (0x480101): 0 frames, expected at least 50",
  };
  EXPECT_EQ(expected, FailedChecks(e, all));
  EXPECT_FALSE(IsChecked(all[2]));
  // Within every limit nothing fails; without any frame the run fails.
  Expectations loose;
  loose.fps = 10;
  loose.fpsTolerance = 0;
  loose.frames = 20;
  loose.maxLateMs = 300;
  loose.maxGapMs = 1100;
  std::vector<ChannelFigures> first = {all[0], all[2]};
  EXPECT_TRUE(FailedChecks(loose, first).empty());
  // No limit is set here, yet a run in which every channel stayed silent fails, with one line for
  // the run instead of one per channel.
  EXPECT_EQ(std::vector<std::string>{"no frame arrived"},
            FailedChecks(Expectations(), {all[1], all[2]}));
}

// The suffix begins at the first '#', as "a#b#1.1.1" shows: what follows is "b#1.1.1", which holds
// no leading number. The three counts are used only if all three could be read; otherwise each is
// 1, so "#3.2" gives 1.1.1 and not 3.2.1.
TEST(ConfigCheck, AddressCountsAreReadAsThePluginReadsThem) {
  struct Case {
    const char* address;
    bool suffix;
    // How many numbers could be read before something did not fit. Spaces and signs before a
    // number are accepted, so "# 3.+2.-1" gives three, while a space before a dot stops the
    // reading: "#3 .2.1" gives one.
    int read;
    // True only when the suffix is exactly three plain numbers with dots. With "#3.2.1x" the
    // counts are still used but this is false, and that is what lets DeviceFindings warn about the
    // form.
    bool exact;
    // No range is applied at this level: 99999 and -1 come back as written. Judging them is left
    // to DeviceFindings.
    long long a, b, c;
  } cases[] = {
      {"/r/a.ps", false, 0, false, 1, 1, 1},
      {"/r/a.ps#3.2.1", true, 3, true, 3, 2, 1},
      {"#2.1.1", true, 3, true, 2, 1, 1},
      {"/r/a.ps#3.2", true, 2, false, 1, 1, 1},
      {"/r/a.ps#", true, 0, false, 1, 1, 1},
      {"/r/a.ps#3.2.1x", true, 3, false, 3, 2, 1},
      {"/r/a.ps#3.2.1.9", true, 3, false, 3, 2, 1},
      {"/r/a.ps# 3.+2.-1", true, 3, false, 3, 2, -1},
      {"/r/a.ps#3 .2.1", true, 1, false, 1, 1, 1},
      {"a#b#1.1.1", true, 0, false, 1, 1, 1},
      {"/r/a.ps#1.99999.1", true, 3, true, 1, 99999, 1},
  };
  for (const Case& c : cases) {
    AddressCounts r = ReadAddressCounts(c.address);
    EXPECT_EQ(c.suffix, r.hasSuffix) << c.address;
    EXPECT_EQ(c.read, r.numbersRead) << c.address;
    EXPECT_EQ(c.exact, r.exact) << c.address;
    EXPECT_EQ(c.a, r.counts[0]) << c.address;
    EXPECT_EQ(c.b, r.counts[1]) << c.address;
    EXPECT_EQ(c.c, r.counts[2]) << c.address;
  }
}

// One document mixes faulty devices with valid ones, and the expected list is complete, so a
// warning about a valid device fails the test too. Devices 8 and 14 sit on the upper limits, 16
// channels of a kind and 255 devices, and stay silent.
TEST(ConfigCheck, WarnsAboutNumbersSuffixesAndChannelCounts) {
  std::string doc =
      "<Xarv Delta=\"1\"><Devices ID=\"4718592\">"
      "<Device Number=\"300\" ipAddress=\"/r/a.ps\" />"
      "<Device Number=\"256\" ipAddress=\"/r/a.ps#1.1.1\" />"
      "<Device Number=\"-7\" ipAddress=\"/r/b.ps\" />"
      "<Device Number=\"5\" ipAddress=\"/r/c.ps#1.2\" />"
      "<Device Number=\"6\" ipAddress=\"/r/d.ps#1.17.1x\" />"
      "<Device Number=\"7\" ipAddress=\"/r/e.ps#1.16.-1\" />"
      "<Device Number=\"8\" ipAddress=\"/r/f.ps#2.16.16\" />"
      "<Device Number=\"900\" ipAddress=\"\" />"  // a removal
      "<Device Number=\"901\" Enabled=\"0\" />"  // a change
      "<Device Number=\"0\" ipAddress=\"/r/g.ps\" />"
      "<Device Number=\"10\" ipAddress=\"/r/h.ps#-1.1.1\" />"
      "<Device Number=\"11\" ipAddress=\"/r/i.ps#300.1.1\" />"
      "<Device Number=\"12\" ipAddress=\"/r/j.ps#99999999999999999999.1.1\" />"
      "<Device Number=\"13\" ipAddress=\"/r/k.ps#0.1.1\" />"
      "<Device Number=\"14\" ipAddress=\"/r/l.ps#255.1.1\" />"
      "</Devices><Devices ID=\"5\"><Device Number=\"999\" ipAddress=\"x\" />"
      "</Devices><Devices><Device Number=\"998\" ipAddress=\"x\" />"
      "</Devices></Xarv>";
  // The colliding number is the low 8 bits: 300 - 256 = 44, and -7 + 256 = 249. For 256 and 0 the
  // low bits are 0, which no single valid device has, so the text speaks of multiples of 256.
  // Device 6 gets two lines, one for the form of its suffix and one for the 17 channels read from
  // it. Devices 999 and 998 are not examined, because their parent element is reported instead.
  std::vector<std::string> expected = {
      "device 300 is outside 1-255: channel IDs keep only the low 8 bits of "
      "the number, so its channels collide with device 44's (in c.xml)",
      "device 256 is outside 1-255: channel IDs keep only the low 8 bits of "
      "the number, so its channels collide with those of any other device "
      "whose number is a multiple of 256 (in c.xml)",
      "device -7 is outside 1-255: channel IDs keep only the low 8 bits of "
      "the number, so its channels collide with device 249's (in c.xml)",
      "device 5: the address suffix '#1.2' is not three numbers a.b.c; the "
      "plug-in reads it as 1.1.1 (in c.xml)",
      "device 6: the address suffix '#1.17.1x' is not three numbers a.b.c; "
      "the plug-in reads it as 1.17.1 (in c.xml)",
      "device 6: 17 video channels asked for; the plug-in makes at most 16 of "
      "each kind, because channel IDs stop being distinct there (in c.xml)",
      "device 7: -1 audio channels asked for, which is no channel count (0 "
      "to 16) (in c.xml)",
      "device 0 is outside 1-255: channel IDs keep only the low 8 bits of "
      "the number, so its channels collide with those of any other device "
      "whose number is a multiple of 256 (in c.xml)",
      "device 10: -1 devices asked for, which is no device count (1 to 255); "
      "the plug-in makes as many as device numbers are free, up to 255 (in "
      "c.xml)",
      "device 11: 300 devices asked for; the plug-in makes at most 255, one "
      "per free device number (in c.xml)",
      "device 12: a device count beyond 2147483647 asked for, which is no "
      "device count (1 to 255); the plug-in makes as many as device numbers "
      "are free, up to 255 (in c.xml)",
      "device 13: 0 devices asked for, which is no device count (1 to 255); "
      "the plug-in keeps no device of that recording (in c.xml)",
      "a Devices element with ID 5 is not this module's (4718592); the "
      "plug-in ignores its devices (in c.xml)",
      "a Devices element without an ID; the plug-in ignores its devices (in "
      "c.xml)",
  };
  // The second argument is appended to each finding as it stands, brackets and leading space
  // included, to say where the document came from.
  EXPECT_EQ(expected, DeviceFindings(doc, " (in c.xml)"));
  // Text that cannot be parsed gives no findings. Reporting that is the work of CheckConfigFile.
  EXPECT_TRUE(DeviceFindings("<Xarv", "").empty());

  struct File {
    std::string text;
    // What CheckConfigFile returns. It speaks only of the XML syntax: a file with the wrong root
    // or without a Delta returns true and says the rest through findings.
    bool wellFormed;
    std::vector<std::string> findings;
  } files[] = {
      {"<Xarv Delta=\"1\"><Devices ID=\"4718592\"><Device Number=\"1\" "
       "ipAddress=\"/r#1.2\" /></Devices></Xarv>",
       true,
       {"device 1: the address suffix '#1.2' is not three numbers a.b.c; the "
        "plug-in reads it as 1.1.1 (in c.xml)"}},
      {"<Xarv><Devices ID=\"4718592\" /></Xarv>",
       true,
       {"the root of c.xml has no non-zero Delta; the plug-in ignores it"}},
      {"<Other Delta=\"1\" />", true,
       {"c.xml holds no Xarv element; the plug-in ignores it"}},
      {"<Xarv Delta=\"1\"><Devices></Xarv>", false, {}},
      {"", false, {}},
  };
  for (const File& f : files) {
    std::string error;
    std::vector<std::string> findings;
    // The two outputs do not mix. A syntax error goes to error and leaves findings empty;
    // everything else goes to findings.
    EXPECT_EQ(f.wellFormed, CheckConfigFile("c.xml", f.text, &error, &findings))
        << f.text;
    EXPECT_EQ(f.findings, findings) << f.text;
    if (!f.wellFormed) {
      // A position of 0 asks for the text at the very start. The parser's own words follow the
      // bracket and are left open.
      EXPECT_EQ(0u, error.find("c.xml is not well-formed XML (")) << error;
    }
  }
}

// The saved-configuration cases call this once per case and count on starting with an empty
// directory, since a file left by another case would change the answer.
std::string TempDir() { return norv::test::MakeTempDir("host_tool_"); }

// Replaces a file that exists. Binary mode keeps line ends as given, so sizes match on every
// system. Writing stops at a zero byte, so the text must not hold one. The assertion leaves only
// this function when it fails; the calling test goes on.
void WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f) << path;
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

// An absent file gives "(absent)" and an empty one gives "", so a test can tell a moved file from
// one that was emptied.
std::string ReadText(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "(absent)";
  std::string out;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// Covers an empty file, a short one and one longer than a single read, then the two ways of
// failing. An empty file is read successfully here; that it is no valid document is decided later.
TEST(ConfigFile, IsReadWholeIntoATextOfItsOwnSize) {
  const std::string dir = TempDir();
  const std::string large(200 * 1024, 'x');  // several read pieces
  const std::string texts[] = {"", "<Xarv Delta=\"1\" />", large};
  for (const std::string& text : texts) {
    WriteText(dir + "/c.xml", text);
    std::string read, reason;
    ASSERT_TRUE(ReadConfigFile(dir + "/c.xml", &read, &reason)) << reason;
    EXPECT_EQ(text, read);
    // Not a text of the document limit's size cut down to the file's.
    EXPECT_LE(read.capacity(), text.size() + 64 * 1024);
  }
  {
    FILE* f = std::fopen((dir + "/big.xml").c_str(), "wb");
    ASSERT_TRUE(f);
    // Seeking to the limit and writing one byte makes a file of exactly one byte more than is
    // allowed, without writing 16 MiB.
    ASSERT_EQ(0, std::fseek(f, static_cast<long>(kMaxConfigFileBytes), SEEK_SET));
    std::fputc('x', f);
    std::fclose(f);
  }
  std::string read, reason;
  EXPECT_FALSE(ReadConfigFile(dir + "/big.xml", &read, &reason));
  // The reason starts with a verb and does not name the file, so the caller can put the path in
  // front of it.
  EXPECT_EQ(0u, reason.find("is larger than 16777216 bytes")) << reason;
  std::string text = "kept", missingReason;
  EXPECT_FALSE(ReadConfigFile(dir + "/none.xml", &text, &missingReason));
  EXPECT_EQ(0u, missingReason.find("cannot be read (")) << missingReason;
}

// The answer depends on both the configuration file and its backup. Nothing is said when the main
// file is usable, when neither exists, or when only a good backup does. A broken main file is
// reported with what happens next, and a broken backup is reported when there is no main file.
TEST(SavedConfiguration, SaysWhatThePluginDoesWithAnUnusableFile) {
  const std::string good = "<?xml ?><Xarv Delta=\"0\" />";
  struct Case {
    const char* file;    // nullptr: absent
    const char* backup;  // nullptr: absent
    // Compared with the start of the line only, since the rest depends on the parser's message and
    // on the backup.
    const char* says;    // "" for nothing
  } cases[] = {
      {nullptr, nullptr, ""},
      {good.c_str(), nullptr, ""},
      {nullptr, good.c_str(), ""},  // the normal recovery
      {"garbage<", nullptr,
       "quorvane.xml is not well-formed XML ("},
      {"<Xarv><Devices></Xarv>", good.c_str(),
       "quorvane.xml is not well-formed XML (line 1, column"},
      {"<Other />", nullptr, "quorvane.xml holds no Xarv document; the plug-in "
                             "starts without a saved configuration and "
                             "replaces the file"},
      {nullptr, "<Xarv>", "quorvane.xml.bak is not well-formed XML ("},
  };
  for (const Case& c : cases) {
    std::string dir = TempDir();
    ASSERT_FALSE(dir.empty());
    // A null pointer leaves the file out, which is a different case from a file without content.
    if (c.file) WriteText(dir + "/quorvane.xml", c.file);
    if (c.backup) WriteText(dir + "/quorvane.xml.bak", c.backup);
    std::string line = SavedConfigurationProblem(dir);
    if (!*c.says) {
      EXPECT_EQ("", line) << (c.file ? c.file : "-");
      continue;
    }
    EXPECT_EQ(0u, line.find(c.says)) << line;
    // The line may promise a restore only if the backup is there and usable. Checking both
    // directions also catches a promise made where no backup exists.
    bool restores = c.backup && std::string(c.backup) == good;
    EXPECT_EQ(restores, line.find("restores quorvane.xml.bak") !=
                            std::string::npos)
        << line;
  }
}

// Files are moved as a set with one suffix for all. quorvane.xml.old is taken, so the set gets
// ".old.1", and the pending file takes it too although quorvane.xml.pending.old is free. The
// shared suffix shows afterwards which files belong together.
TEST(SavedConfiguration, FreshStartMovesEachFileAside) {
  std::string dir = TempDir();
  ASSERT_FALSE(dir.empty());
  WriteText(dir + "/quorvane.xml", "main");
  WriteText(dir + "/quorvane.xml.pending", "pending");
  WriteText(dir + "/quorvane.xml.old", "older run");
  std::vector<std::string> moved;
  std::string error;
  // An earlier set holds ".old": this one takes the first free suffix.
  ASSERT_TRUE(MoveSavedConfigurationAside(dir, &moved, &error)) << error;
  EXPECT_EQ((std::vector<std::string>{
                "quorvane.xml moved aside to quorvane.xml.old.1",
                "quorvane.xml.pending moved aside to "
                "quorvane.xml.pending.old.1"}),
            moved);
  EXPECT_EQ("(absent)", ReadText(dir + "/quorvane.xml"));
  EXPECT_EQ("(absent)", ReadText(dir + "/quorvane.xml.pending"));
  // The older file must keep its contents: moving aside may not overwrite an earlier set.
  EXPECT_EQ("older run", ReadText(dir + "/quorvane.xml.old"));
  EXPECT_EQ("main", ReadText(dir + "/quorvane.xml.old.1"));
  EXPECT_EQ("pending", ReadText(dir + "/quorvane.xml.pending.old.1"));
  // Nothing left to move is no error.
  moved.clear();
  // The second call finds none of the files, returns true and adds nothing to the list, so a fresh
  // start in a new directory works the same way.
  EXPECT_TRUE(MoveSavedConfigurationAside(dir, &moved, &error));
  EXPECT_TRUE(moved.empty());
}

TEST(SavedConfiguration, EveryFreshStartKeepsItsOwnSet) {
  std::string dir = TempDir();
  ASSERT_FALSE(dir.empty());
  // Three runs, each saving a configuration and then moved aside; a set is
  // named as a whole, so a backup never lands beside another run's file.
  const char* suffixes[] = {".old", ".old.1", ".old.2"};
  for (int run = 0; run < 3; ++run) {
    WriteText(dir + "/quorvane.xml", "run " + std::to_string(run));
    // Only the middle run has a backup. Its suffix has to be that of its own run, although no
    // earlier backup took ".old".
    if (run == 1) WriteText(dir + "/quorvane.xml.bak", "backup 1");
    std::vector<std::string> moved;
    std::string error;
    ASSERT_TRUE(MoveSavedConfigurationAside(dir, &moved, &error)) << error;
    // The main file comes first in the list. at() throws on an empty list, so a move that did
    // nothing fails the test instead of reading past the end.
    EXPECT_EQ(std::string("quorvane.xml moved aside to quorvane.xml") +
                  suffixes[run],
              moved.at(0));
  }
  for (int run = 0; run < 3; ++run) {
    EXPECT_EQ("run " + std::to_string(run),
              ReadText(dir + "/quorvane.xml" + suffixes[run]));
  }
  // The backup stands beside "run 1" as .old.1. Had each file picked its own first free suffix, it
  // would be .bak.old and seem to belong to run 0.
  EXPECT_EQ("backup 1", ReadText(dir + "/quorvane.xml.bak.old.1"));
  EXPECT_EQ("(absent)", ReadText(dir + "/quorvane.xml.bak.old.2"));
}

// For a failed open, the file is tried again to learn the system's reason. If it opens by now, the
// code's general meaning is used. Other lines, such as those about headers, get the general
// meaning of -1, -4 or -5. Only the number at the end of the line is explained; one inside a path
// stays as it is. Unknown codes, positive numbers and unfinished lines pass through unchanged.
TEST(LogWords, ErrorNumbersGetTheirReason) {
  std::string dir = TempDir();
  ASSERT_FALSE(dir.empty());
  std::string present = dir + "/present.ps";
  // The file has to exist so that the second try succeeds; that is the case in which the system
  // has no reason to give.
  WriteText(present, "x");
  struct Case {
    std::string line;
    std::string shown;
  } cases[] = {
      {"Failed to open " + dir + "/x.ps (error -2).",
       "Failed to open " + dir + "/x.ps (error -2: No such file or directory)."},
      // The file opens now: the code's own meaning.
      {"Failed to open " + present + " (error -2).",
       "Failed to open " + present + " (error -2: cannot open)."},
      {"Failed to open " + dir + " (error -2).",
       "Failed to open " + dir + " (error -2: Is a directory)."},
      {"Failed to read headers in /r.ps (error -4).",
       "Failed to read headers in /r.ps (error -4: short read)."},
      {"Failed to read headers in /r.ps (error -1).",
       "Failed to read headers in /r.ps (error -1: bad argument or data)."},
      {"Failed to open /a (error -3)/b.ps (error -5).",
       "Failed to open /a (error -3)/b.ps (error -5: short write)."},
      {"Failed to open /r.ps (error -99).", "Failed to open /r.ps (error -99)."},
      {"Failed to open /r.ps (error 2).", "Failed to open /r.ps (error 2)."},
      {"Failed to open /r.ps (error -2", "Failed to open /r.ps (error -2"},
      {"Opened /r.ps.", "Opened /r.ps."},
  };
  // The lines hold the path of this run's directory, so the table is built inside the test and its
  // strings are not literals.
  for (const Case& c : cases) EXPECT_EQ(c.shown, ExplainErrorNumbers(c.line));
}

// Each form of the plug-in's line for a recording it could not open names
// the path and, without a count of repetitions, the failure.
TEST(Opens, ReadsThePathAndTheFailureOfEachFailedOpen) {
  // The failure is the line itself with any count of repetitions removed and the full stop put
  // back. The cut is made at that count and not at the first semicolon, because "; make one with
  // quorvane-rec import" is part of the reason and stays.
  struct Case {
    std::string line;
    std::string path;     // "": not a failed open
    std::string failure;
  } cases[] = {
      {"Failed to open missing.ps (error -2: No such file or directory).",
       "missing.ps",
       "Failed to open missing.ps (error -2: No such file or directory)."},
      {"Failed to open /a (error -3)/b.ps (error -5).", "/a (error -3)/b.ps",
       "Failed to open /a (error -3)/b.ps (error -5)."},
      {"Failed to read headers in /r.ps (error -4: short read); tried 12 "
       "times in the 60 s since the last such line.",
       "/r.ps", "Failed to read headers in /r.ps (error -4: short read)."},
      {"/r/clip.mp4 is not a quorvane recording (no index file "
       "/r/clip.mp4i); make one with quorvane-rec import.",
       "/r/clip.mp4",
       "/r/clip.mp4 is not a quorvane recording (no index file "
       "/r/clip.mp4i); make one with quorvane-rec import."},
      {"Failed to save quorvane.xml: cannot create quorvane.xml.pending "
       "(Permission denied); trying again at every report.",
       "", ""},
      {"Playback of /r.ps failed (short read).", "", ""},
      {"Opened /r.ps.", "", ""},
      {"Failed to open /r.ps", "", ""},
  };
  for (const Case& c : cases) {
    std::string path, failure;
    // The path column doubles as the expected result: an empty path means that the line is not a
    // failed open. "Failed to save" and "Failed to open /r.ps" without an error number are both
    // refused, so the first words alone do not decide.
    EXPECT_EQ(!c.path.empty(), ReadFailedOpen(c.line, &path, &failure))
        << c.line;
    if (c.path.empty()) continue;
    EXPECT_EQ(c.path, path) << c.line;
    EXPECT_EQ(c.failure, failure) << c.line;
  }
  std::string path;
  // The path is what stands between "Opened " and the final full stop, spaces and inner dots
  // included. A line with nothing in between is refused.
  EXPECT_TRUE(ReadOpened("Opened /r/a b.ps.", &path));
  EXPECT_EQ("/r/a b.ps", path);
  EXPECT_FALSE(ReadOpened("Opened .", &path));
  EXPECT_FALSE(ReadOpened("Closed /r/a.ps.", &path));
}

// Devices as the latest description lists them: one that played, one
// whose recording opened without sending frames, one that never opened
// with the latest reason the plug-in gave, one it never tried, and one
// whose open was not logged but whose channel received frames.
TEST(Opens, TheSummaryListsEveryDeviceAndWhyOneNeverOpened) {
  // Only the number and the address are set; an outcome needs no channels in the device entry,
  // since frames come from the figures.
  auto device = [](int number, const std::string& address) {
    DeviceInfo d;
    d.number = number;
    d.address = address;
    return d;
  };
  const std::vector<DeviceInfo> devices = {
      device(1, "good.ps#1.1.1"), device(2, "still.ps#1.1.0"),
      device(3, "gone.ps"), device(4, "later.ps#1.1.1"),
      device(5, "quiet.ps#1.1.0")};
  // Collects the plug-in's lines in the order they were logged. It keeps the paths without the
  // "#1.1.1" suffix of the addresses, so the suffix must be dropped when a device is matched with
  // its recording. For gone.ps the second reason replaces the first, and the closing line does not
  // undo that good.ps was opened.
  RecordingOpens opens;
  for (const char* line :
       {"Opened good.ps.", "Opened still.ps.",
        "Failed to open gone.ps (error -2: No such file or directory).",
        "gone.ps is not a quorvane recording (not an MPEG program stream); "
        "make one with quorvane-rec import; tried 3 times in the 60 s since "
        "the last such line.",
        "Closed good.ps."})
    opens.Note(line);
  // Two channels with frames and a silent one. Device 5 appears here without an "Opened" line,
  // which leaves its frames as the only evidence that it opened.
  std::vector<ChannelFigures> figures(3);
  figures[0].row = Row(0x480100, true, 25);
  figures[0].row.frames.bytes = 2500;
  figures[0].fps = 25;
  figures[1].row = Row(0x480110, true, 0);  // silent audio of device 1
  figures[2].row = Row(0x480500, true, 5);
  figures[2].row.frames.bytes = 500;
  figures[2].fps = 5;

  const std::vector<DeviceOutcome> outcomes =
      DeviceOutcomes(devices, figures, &opens);
  // There is one outcome per described device, in the order of the description, including those
  // with no channel among the figures.
  ASSERT_EQ(5u, outcomes.size());
  EXPECT_EQ(25u, outcomes[0].frames);
  EXPECT_TRUE(outcomes[1].opened);
  EXPECT_FALSE(outcomes[2].opened);
  EXPECT_FALSE(outcomes[3].opened);
  // Opened because frames arrived, not because a line said so. Without this rule a run that plays
  // would be reported as failed.
  EXPECT_TRUE(outcomes[4].opened);
  RunTimes times;
  times.firstFrameUs = 1000000;
  times.closeStartUs = 2000000;
  times.endUs = 2500000;
  // Turned into failure texts in a step of its own, so the summary can list a device as never
  // opened without the run failing on it, as with --allow-missing.
  std::vector<std::string> failures = NeverOpenedFailures(outcomes);
  EXPECT_EQ((std::vector<std::string>{"device 3 (gone.ps) never opened",
                                      "device 4 (later.ps#1.1.1) never opened"}),
            failures);
  // The full text is compared to fix the order: channels and devices by number, then the total,
  // then the failures. The silent audio channel of device 1 has no line, since that device is
  // already shown by its video. The total adds 25 + 5 frames and 2500 + 500 bytes.
  EXPECT_EQ(
      "summary:\n"
      "  device 1 video 0 (0x480100): 25 frames, 2500 B, 25.0 fps average\n"
      "  device 2 (still.ps#1.1.0): opened, no frames\n"
      "  device 3 (gone.ps): never opened: gone.ps is not a quorvane "
      "recording (not an MPEG program stream); make one with quorvane-rec "
      "import.\n"
      "  device 4 (later.ps#1.1.1): never opened (the plug-in reported no "
      "attempt)\n"
      "  device 5 video 0 (0x480500): 5 frames, 500 B, 5.0 fps average\n"
      "total: 30 frames, 3000 bytes, 0 errors in 2.5 s (1.0 s playing from "
      "the first frame; the close took 0.50 s)\n"
      "failed: device 3 (gone.ps) never opened\n"
      "failed: device 4 (later.ps#1.1.1) never opened\n",
      RenderSummary(figures, outcomes, times, 0, failures, false));
}

// Each column has its own rule. Rates of frames are added for video only, 25 + 24 = 49, while bits
// and frame counts include audio: 300 + 200 + 32 = 532 and 100 + 50 + 70 = 220. Lateness and the
// last stamp are the largest of any channel, so the 30 ms of the audio channel shows.
TEST(Table, DeviceRowsSumTheirChannels) {
  std::vector<ChannelRow> rows = {Row(0x480100, true, 100),
                                  Row(0x480101, true, 50),
                                  Row(0x480110, true, 70),
                                  Row(0x480200, true, 0)};
  struct Live {
    double fps, kbps;
    // -1 for the audio channel means not reported. It must not be counted as connected or
    // subtracted from the total.
    int connected, motion;
    int64_t latenessMs;
    uint32_t lastSeconds;
  } live[] = {{25, 300, 1, 1, 4, 1700000000},
              {24, 200, 1, 0, 9, 1700000001},
              {15.6, 32, -1, -1, 30, 0}};  // audio: lateness, but no fps
  // Stops after three rows: the fourth, the only channel of device 2, keeps its defaults and
  // stands for a device that has sent nothing.
  for (size_t i = 0; i < 3; i++) {
    rows[i].fps = live[i].fps;
    rows[i].kbps = live[i].kbps;
    rows[i].connected = live[i].connected;
    rows[i].motion = live[i].motion;
    rows[i].frames.latenessMs = live[i].latenessMs;
    rows[i].frames.lastSeconds = live[i].lastSeconds;
  }
  std::vector<DeviceRow> devices = DeviceRows(rows);
  ASSERT_EQ(2u, devices.size());
  EXPECT_EQ(2, devices[0].video);
  EXPECT_EQ(1, devices[0].audio);
  EXPECT_DOUBLE_EQ(49, devices[0].fps);
  EXPECT_DOUBLE_EQ(532, devices[0].kbps);
  // A count of connected channels, printed as 2/2 against the number of video channels; motion is
  // printed as 1/2 in the same way.
  EXPECT_EQ(2, devices[0].connected);
  EXPECT_EQ(1, devices[0].motion);
  EXPECT_EQ(220u, devices[0].frames);
  EXPECT_EQ(30, devices[0].latenessMs);
  EXPECT_EQ(1700000001u, devices[0].lastSeconds);
  // Tells a device without any frame from one whose figures happen to be 0, so the table can still
  // show its row.
  EXPECT_FALSE(devices[1].any);
  std::string table = RenderDeviceTable(devices);
  EXPECT_NE(std::string::npos,
            table.find("    1     2     1   49.0    532.0 2/2   1/2          220 "
                       "22:13:21.000       30\n"))
      << table;
  EXPECT_NE(std::string::npos, table.find("    2     1     0    0.0"))
      << table;
  // Header and rows must all be 78 characters wide, which leaves a terminal of 80 columns unfilled
  // and so keeps a line from wrapping.
  for (size_t end = table.find('\n'), start = 0; end != std::string::npos;
       start = end + 1, end = table.find('\n', start))
    EXPECT_EQ(78u, end - start) << table;
}

// The table never takes more than the screen minus three lines, nor a full
// line's width, so redrawing it in place leaves no copies in the scrollback.
TEST(Table, FitsTheScreenByDevicesThenByPages) {
  // 40 devices with one video and one audio channel each: 80 channel rows or 40 device rows, plus
  // a header line in both layouts.
  std::vector<ChannelRow> rows;
  for (int device = 1; device <= 40; device++)
    for (int k = 0; k < 2; k++)
      rows.push_back(Row(abi::ChannelId(abi::kModuleId, device, k == 1, 0),
                         true, 10));
  // Splits at newlines and leaves out anything after the last one, so a table has to end in a
  // newline for its final line to be counted.
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
      out.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return out;
  };
  struct Case {
    TableMode mode;
    // The size of the screen, 0 for both when the output is no terminal and nothing has to fit,
    // and the number of redraws so far, which picks the page.
    int rows, columns, tick;
    size_t lines;        // lines shown
    const char* header;  // the first line begins with it
    const char* footer;  // "" for none
  } cases[] = {
      {TableMode::kAuto, 0, 0, 0, 81, "  dev  ch", ""},  // not a terminal
      {TableMode::kAuto, 100, 120, 0, 81, "  dev  ch", ""},
      {TableMode::kAuto, 50, 120, 0, 41, "  dev video", ""},
      {TableMode::kDevice, 0, 0, 0, 41, "  dev video", ""},
      {TableMode::kAuto, 24, 80, 0, 21, "  dev video",
       "  (rows 1-19 of 40; the page turns every 3 s)"},
      {TableMode::kAuto, 24, 80, 3, 21, "  dev video",
       "  (rows 20-38 of 40; the page turns every 3 s)"},
      {TableMode::kAuto, 24, 80, 8, 4, "  dev video",
       "  (rows 39-40 of 40; the page turns every 3 s)"},
      {TableMode::kChannel, 24, 80, 0, 21, "  dev  ch",
       "  (rows 1-19 of 80; the page turns every 3 s)"},
      {TableMode::kChannel, 2, 40, 0, 3, "  dev  ch",
       "  (rows 1-1 of 80; the page turns every"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> shown =
        lines(LayoutTable(rows, c.mode, c.rows, c.columns, c.tick));
    EXPECT_EQ(c.lines, shown.size()) << c.rows << "x" << c.columns;
    // The first and last elements are read next, which an empty vector does not have.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(0u, shown[0].find(c.header)) << shown[0];
    if (*c.footer) {
      EXPECT_EQ(0u, shown.back().find(c.footer)) << shown.back();
    }
    int footers = 0;
    for (const std::string& l : shown) {
      if (c.columns > 0) {
        // Strictly less than the width, because a line that fills the screen can wrap and would
        // then take two rows. At 40 columns the footer is cut to 39 characters, right after
        // "every".
        EXPECT_LT(static_cast<int>(l.size()), c.columns) << l;
      }
      // Adds one for each line that looks like a footer. The check after the loop wants exactly
      // one on a paged table and none on a table shown whole.
      footers += l.compare(0, 7, "  (rows") == 0;
    }
    EXPECT_EQ(*c.footer ? 1 : 0, footers);
  }
  EXPECT_EQ("", LayoutTable(rows, TableMode::kOff, 0, 0, 0));
  // No channels give no text in automatic mode either, matching RenderTable with an empty list.
  EXPECT_EQ("", LayoutTable({}, TableMode::kAuto, 0, 0, 0));
}

// Only a line that says a condition begins or ends is turned into a "condition:" line; its full
// stop gives way to the host's time in brackets. For every other text the result is empty, which
// tells the caller to treat it as an ordinary log line.
TEST(Documents, ConditionLogLinesBecomeConditionLines) {
  EXPECT_EQ("condition: /r/lobby.ps.conditions line 2: freeze begins (at "
            "12.500 s)",
            ConditionLine("/r/lobby.ps.conditions line 2: freeze begins.", 12.5));
  EXPECT_EQ("condition: a.ps.conditions line 1: drop 30% ends (at 0.000 s)",
            ConditionLine("a.ps.conditions line 1: drop 30% ends.", 0));
  // A line with the camera's own time after the verb keeps it.
  EXPECT_EQ("condition: a.ps.conditions line 2: freeze begins at 120.000 s "
            "of camera 3, 2027-01-03 17:02:11.040 (at 121.250 s)",
            ConditionLine("a.ps.conditions line 2: freeze begins at 120.000 s "
                          "of camera 3, 2027-01-03 17:02:11.040.",
                          121.25));
  EXPECT_EQ("condition: a.ps.conditions line 1: jitter 80 ms ends at 0.300 s "
            "of cameras 3, 4, 2027-01-03 17:02:11.040 (at 2.000 s)",
            ConditionLine("a.ps.conditions line 1: jitter 80 ms ends at "
                          "0.300 s of cameras 3, 4, 2027-01-03 17:02:11.040.",
                          2));
  // The file's other lines, and every other log line, stay log lines.
  EXPECT_EQ("", ConditionLine("a.ps.conditions line 3: expected offline, "
                              "freeze, drop or jitter, not \"x\"; the line "
                              "is ignored.",
                              1));
  EXPECT_EQ("", ConditionLine("a.ps.conditions line 4: at 5s has passed; it "
                              "applies from the camera's next start.",
                              1));
  EXPECT_EQ("", ConditionLine("Opened /r/lobby.ps.", 1));
}

// The figures are set by hand, so the test is about formatting. They agree with each other all the
// same: 25 intervals in 2.5 s are 10 fps, and 2500 bytes in that time are 8 kbit/s.
TEST(Report, StatsDocumentAndSecondsCsvCarryTheFigures) {
  ChannelFigures video;
  video.row = Row(0x480100, true, 26);
  // The quotes in the name have to come out escaped, or the JSON would end the string early. The
  // failure text below tests the same for a different field.
  video.row.name = "001-000-\"lobby\"";
  video.row.frames.bytes = 2600;
  video.row.frames.firstArrivalUs = 1500000;
  video.row.frames.maxLatenessMs = 150;
  video.steadySeconds = 2.5;
  video.steadyFrames = 26;
  video.fps = 10;
  video.kbps = 8;
  video.distribution.frameIntervalMs = 100;
  video.distribution.gaps = 1;
  video.distribution.longestGapMs = 1100;
  video.distribution.gapList.push_back(Gap{2250000, 1100});
  video.distribution.lateP50Ms = 1;
  video.distribution.lateP99Ms = 150;
  video.history.connections.push_back(StatusEvent{1500000, true, 1700000000, 5});
  RunTimes times;
  times.firstFrameUs = 1500000;
  times.closeStartUs = 4000000;
  times.endUs = 4100000;
  // The times are given in microseconds and written in seconds. closeSeconds is a length, 4.1 -
  // 4.0 = 0.1, while the other two are positions from the start. Any failure in the list makes
  // "passed" false.
  std::string json =
      StatsJson({video}, times, 0, {"a \"quoted\" failure"}, "quorvane-host 9");
  // Fragments are searched one by one, so fields can be added to the document without touching
  // this test as long as these stay as they are.
  for (const char* part :
       {"\"program\": \"quorvane-host 9\"", "\"wallSeconds\": 4.100",
        "\"firstFrameSeconds\": 1.500", "\"closeSeconds\": 0.100",
        "\"idHex\": \"0x480100\"", "\"name\": \"001-000-\\\"lobby\\\"\"",
        "\"frames\": 26", "\"fps\": 10.00", "\"kbitPerSecond\": 8.0",
        "\"gaps\": {\"count\": 1, \"longestMs\": 1100.0, \"list\": "
        "[{\"atSeconds\": 2.250, \"ms\": 1100}]}",
        "\"lateMs\": {\"p50\": 1, \"p99\": 150, \"max\": 150}",
        "\"connection\": [{\"atSeconds\": 1.500, \"connected\": true, "
        "\"time\": 1700000000, \"milliseconds\": 5}]",
        "\"passed\": false", "\"failures\": [\"a \\\"quoted\\\" failure\"]"})
    EXPECT_NE(std::string::npos, json.find(part)) << part << "\n" << json;

  // Keeps the totals of the last sample for each channel, so the same object must be used for the
  // whole run and given samples in time order.
  SecondsCsv csv;
  ChannelRow row = Row(0x480100, true, 10);
  row.connected = 1;
  row.frames.bytes = 1000;
  row.frames.periodMaxLatenessMs = 12;
  // A channel that has received nothing still gets its line. Lateness, connection and motion stay
  // empty, as none was reported, while the counts are written as 0.
  ChannelRow audio = Row(0x480110, true, 0);
  EXPECT_EQ("1.000,1,video,0,0x480100,10,8.0,12,10,1,\n"
            "1.000,1,audio,0,0x480110,0,0.0,,0,,\n",
            csv.Sample(1, {row, audio}));
  // The row holds running totals. From the first sample to this one, 35 - 10 = 25 frames arrived
  // and 4500 - 1000 = 3500 bytes, which is 28000 bits over the 2 s between them, or 14.0 kbit/s.
  // The total of 35 has a column of its own.
  row.frames.frames = 35;
  row.frames.bytes = 4500;
  // With -1 the lateness column is left empty, because a 0 would claim that frames came on time.
  row.frames.periodMaxLatenessMs = -1;
  row.motion = 0;
  EXPECT_EQ("3.000,1,video,0,0x480100,25,14.0,,35,1,0\n",
            csv.Sample(3, {row}));
  EXPECT_EQ(0u, std::string(SecondsCsv::kHeader).find("seconds,device,kind"));
}

// Builds request blocks as the plug-in does.
struct Request {
  // Zeroed, so every field that the constructor does not set reads as 0. The alignment suits the
  // pointer stored in the block, which is read as a 64-bit value on 64-bit systems.
  alignas(8) unsigned char bytes[abi::kRequestSize] = {};
  // Fills in a valid block; the tests for bad requests overwrite single fields afterwards. The
  // data is not copied, only its address is stored, so it has to live until the block has been
  // handled.
  Request(uint32_t type, uint32_t format, uint32_t source, const void* data,
          uint32_t length) {
    abi::WriteU32(bytes, abi::kReqSize, abi::kRequestSize);
    abi::WriteU32(bytes, abi::kReqVersion, 1);
    abi::WriteU32(bytes, abi::kReqDataLength, length);
    abi::WritePointer(bytes, abi::kReqData, data);
    abi::WriteU32(bytes, abi::kReqSourceId, source);
    abi::WriteU32(bytes, abi::kReqType, type);
    abi::WriteU32(bytes, abi::kReqFormat, format);
    // Only frames carry the media part, with a size and version of its own. For log lines and
    // documents it stays zero.
    if (type == abi::kTypeVideo || type == abi::kTypeAudio) {
      abi::WriteU32(bytes, abi::kReqMediaSize, abi::kMediaPartSize);
      abi::WriteU32(bytes, abi::kReqMediaVersion, 1);
    }
  }
};

// Going back to the start is needed because the file was just written through the same stream, and
// C requires a repositioning between writing and reading. The file stays open for the caller to
// close.
std::string ReadAll(FILE* f) {
  std::string out;
  std::rewind(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

TEST(Receiver, CopiesTextsByTheirLengthRules) {
  FILE* out = std::tmpfile();
  ASSERT_TRUE(out);
  {
    // The inner block ends the receiver and the console before the file is read, so nothing writes
    // to it any more.
    Console console(out, false);
    ReceiverOptions options;
    options.raw = true;
    Receiver receiver(options, &console);
    // A log line's length counts its zero; a document's does not.  Text
    // after the counted bytes must not appear.
    const char log[] = "Opened /r/a.ps.XYZ";
    // "Opened /r/a.ps." has 15 characters, and the length of 16 adds the place of the ending zero.
    // In this buffer that place holds an 'X', which must be dropped just as a zero would be.
    Request logRequest(abi::kTypeLog, abi::kFormatLog, abi::kModuleId, log, 16);
    EXPECT_EQ(0, receiver.Handle(logRequest.bytes));
    std::string doc =
        "<?xml ?><Xarv Delta=\"0\"><Modules><Module Name=\"quorvane\" "
        "ID=\"4718592\" Version=\"9.7.0.0\" /></Modules></Xarv>";
    std::string padded = doc + "<junk/>";
    // The length is that of the document without the junk after it. Reading on to the terminating
    // zero would take in "<junk/>" and show it in the raw line.
    Request docRequest(abi::kTypeDocument, abi::kFormatXml, abi::kModuleId,
                       padded.c_str(), static_cast<uint32_t>(doc.size()));
    EXPECT_EQ(0, receiver.Handle(docRequest.bytes));
    EXPECT_EQ(0u, receiver.errors());
  }
  EXPECT_EQ(
      "log: Opened /r/a.ps.\n"
      "module: quorvane 9.7.0.0 id 0x480000\n"
      "raw: <?xml ?><Xarv Delta=\"0\"><Modules><Module Name=\"quorvane\" "
      "ID=\"4718592\" Version=\"9.7.0.0\" /></Modules></Xarv>\n",
      ReadAll(out));
  std::fclose(out);
}

// Quiet drops the ordinary lines about opening and closing and keeps whatever reports a problem.
// The choice is made from the wording of the line, so a reworded message in the plug-in can end up
// on the wrong side.
TEST(Receiver, QuietKeepsThePluginsErrorsAndWarnings) {
  FILE* out = std::tmpfile();
  ASSERT_TRUE(out);
  {
    Console console(out, false);
    ReceiverOptions options;
    options.quiet = true;
    Receiver receiver(options, &console);
    for (const char* line :
         {"Opened /r/a.ps.", "Failed to open /r/none.ps (error -1).",
          "Closed /r/a.ps.",
          "/r/a.ps#1.20.1 asks for more than 16 channels of a kind; 16 are "
          "made.",
          "Failed to save quorvane.xml: cannot create quorvane.xml.pending "
          "(Permission denied); trying again at every report.",
          "/r/clip.mp4 is not a quorvane recording (not an MPEG program "
          "stream); make one with quorvane-rec import.",
          // Whatever a conditions file's lines say is shown, and a path
          // that only holds the word is no such file.
          "/r/a.ps.conditions line 3: expected a time such as 90s, 10m or "
          "1h, not \"3.5s\": a time is a whole number with ms, s, m or h, "
          "and may combine them, largest first (1m30s); the line is "
          "ignored.",
          "/r/a.ps.conditions: 2 more lines do not parse and are ignored.",
          "/r/a.ps.conditions line 4: at 5s has passed; it applies from the "
          "camera's next start.",
          "Opened /r/all.conditions.d/a.ps."}) {
      // The added 1 is for the ending zero, which a log line's length includes.
      Request request(abi::kTypeLog, abi::kFormatLog, abi::kModuleId, line,
                      static_cast<uint32_t>(std::strlen(line) + 1));
      EXPECT_EQ(0, receiver.Handle(request.bytes));
    }
  }
  // The order of arrival is kept, and the error number of the first line has its meaning filled in
  // on the way. The last line fed in is absent: "conditions" occurs in a directory name there, not
  // as the file's ending.
  EXPECT_EQ(
      "log: Failed to open /r/none.ps (error -1: bad argument or data).\n"
      "log: /r/a.ps#1.20.1 asks for more than 16 channels of a kind; 16 are "
      "made.\n"
      "log: Failed to save quorvane.xml: cannot create quorvane.xml.pending "
      "(Permission denied); trying again at every report.\n"
      "log: /r/clip.mp4 is not a quorvane recording (not an MPEG program "
      "stream); make one with quorvane-rec import.\n"
      "log: /r/a.ps.conditions line 3: expected a time such as 90s, 10m or "
      "1h, not \"3.5s\": a time is a whole number with ms, s, m or h, and "
      "may combine them, largest first (1m30s); the line is ignored.\n"
      "log: /r/a.ps.conditions: 2 more lines do not parse and are ignored.\n"
      "log: /r/a.ps.conditions line 4: at 5s has passed; it applies from the "
      "camera's next start.\n",
      ReadAll(out));
  std::fclose(out);
}

// Separates requests that are refused, with -1, from those that are accepted but still count as an
// error. Both kinds raise the same counter.
TEST(Receiver, CountsBadRequestsAsErrors) {
  FILE* out = std::tmpfile();
  ASSERT_TRUE(out);
  Console console(out, false);
  Receiver receiver(ReceiverOptions(), &console);
  const char text[] = "x";
  Request small(abi::kTypeLog, abi::kFormatLog, abi::kModuleId, text, 2);
  // Changed after construction, so the block is valid in everything but its stated size.
  abi::WriteU32(small.bytes, abi::kReqSize, 40);
  Request unknown(8, abi::kFormatXml, abi::kModuleId, text, 1);
  // A length of 5 with a null pointer must be refused before anything is read from it.
  Request noData(abi::kTypeDocument, abi::kFormatXml, abi::kModuleId, nullptr, 5);
  // A log line's length includes its ending zero, so 0 is impossible even for an empty line.
  Request emptyLog(abi::kTypeLog, abi::kFormatLog, abi::kModuleId, text, 0);
  Request badMedia(abi::kTypeVideo, abi::kFormatVideoStd4, 0x480100, text, 1);
  abi::WriteU32(badMedia.bytes, abi::kReqMediaSize, 100);
  Request malformed(abi::kTypeStatus, abi::kFormatXml, abi::kModuleId, "<Xarv>", 6);
  const void* rejected[] = {nullptr, small.bytes, unknown.bytes, noData.bytes,
                            emptyLog.bytes, badMedia.bytes};
  for (const void* r : rejected) EXPECT_EQ(-1, receiver.Handle(r));
  // The block itself is sound and only the XML inside is broken, so the call succeeds and the
  // error is merely counted.
  EXPECT_EQ(0, receiver.Handle(malformed.bytes));
  // A frame with a foreign format word is counted and still measured.
  Request oddFormat(abi::kTypeAudio, abi::kFormatVideoStd4, 0x480110, text, 1);
  EXPECT_EQ(0, receiver.Handle(oddFormat.bytes));
  // Six refused blocks, the malformed document and the frame with the foreign format word.
  EXPECT_EQ(8u, receiver.errors());
  // Only the audio frame reached the statistics. The video block with the bad media size was
  // refused before its channel was created, or there would be two entries.
  EXPECT_EQ(1u, receiver.stats().Snapshot().size());
  std::fclose(out);
}

}  // namespace
}  // namespace norv
