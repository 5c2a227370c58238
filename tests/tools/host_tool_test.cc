// Tests of the test host's pure parts: options and the documents they
// stand for, reading the plug-in's documents, rates, dump names, the table,
// and the request-block checks of the receiver.

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdio>
#include <string>
#include <vector>

#include "abi.h"
#include "catalog.h"
#include "console.h"
#include "documents.h"
#include "dump.h"
#include "options.h"
#include "receiver.h"
#include "stats.h"
#include "table.h"

namespace norv {
namespace {

const std::string kHead = "<Xarv Delta=\"1\"><Devices ID=\"4718592\">";
const std::string kTail = "</Devices></Xarv>";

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
  for (const Case& c : cases) {
    HostOptions options;
    std::string error;
    ASSERT_EQ(kExitOk, ParseOptions({"--device", c.value}, &options, &error))
        << c.value << ": " << error;
    ASSERT_EQ(1u, options.configs.size());
    EXPECT_EQ(c.document, options.configs[0].text) << c.value;
    EXPECT_TRUE(options.configs[0].file.empty());

    // The plug-in's XML reader gets back exactly the address given.
    TiXmlDocument doc;
    doc.Parse(options.configs[0].text.c_str());
    ASSERT_FALSE(doc.Error()) << c.value;
    const TiXmlElement* device =
        doc.RootElement()->FirstChildElement("Devices")->FirstChildElement(
            "Device");
    std::string value = c.value;
    EXPECT_EQ(value.substr(value.find('=') + 1),
              std::string(device->Attribute("ipAddress")))
        << c.value;
  }
}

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
  for (const auto& args : cases) {
    HostOptions options;
    std::string error;
    EXPECT_EQ(kExitBadOptions, ParseOptions(args, &options, &error))
        << args[0] << (args.size() > 1 ? " " + args[1] : "");
    EXPECT_FALSE(error.empty());
  }
}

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
  ASSERT_EQ(3u, options.configs.size());
  EXPECT_EQ("a.xml", options.configs[0].file);
  EXPECT_NE(std::string::npos, options.configs[1].text.find("Number=\"2\""));
  EXPECT_EQ("b.xml", options.configs[2].file);
  EXPECT_DOUBLE_EQ(1.5, options.seconds);
  EXPECT_EQ("out", options.dumpDir);
  EXPECT_TRUE(options.raw);
  EXPECT_TRUE(options.quiet);
  EXPECT_FALSE(options.help);

  HostOptions help;
  ASSERT_EQ(kExitOk, ParseOptions({"--help"}, &help, &error));
  EXPECT_TRUE(help.help);
  for (const char* option : {"--plugin", "--config", "--device", "--seconds",
                             "--dump", "--raw", "--quiet", "--help"})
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

TEST(Documents, ReadsEachKindOfDocumentIntoReadableLines) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"<?xml ?><Xarv Delta=\"0\"><Modules><Module Name=\"quorvane\" "
       "ID=\"4718592\" Version=\"9.7.0.0\" /></Modules></Xarv>",
       {"module: quorvane 9.7.0.0 id 0x480000"}},
      {"<?xml ?><Xarv><Devices ID=\"4718592\"><Device Number=\"4\"><Codec "
       "Encoders=\"1\"><Encoder Number=\"0\"><Channel Number=\"0\" "
       "Connected=\"1\" Time=\"1700000000\" Milliseconds=\"5\" /></Encoder>"
       "</Codec></Device></Devices></Xarv>",
       {"status: device 4 video 0 connected"}},
      {"<?xml ?><Xarv><Devices ID=\"4718592\"><Device Number=\"7\"><Codec "
       "Encoders=\"1\"><Encoder Number=\"0\"><Channel Number=\"2\" "
       "Connected=\"0\" Time=\"-5\" Milliseconds=\"0\" /></Encoder>"
       "</Codec></Device></Devices></Xarv>",
       {"status: device 7 video 2 disconnected"}},
      {"<?xml ?><Xarv Delta=\"0\"><Devices ID=\"4718592\"><Device Number=\"4\">"
       "<Video><Input Number=\"0\" Motion=\"1\" Time=\"1\" Milliseconds=\"2\" "
       "Context=\"0\" /></Video></Device></Devices></Xarv>",
       {"motion: device 4 input 0 on"}},
      {"<?xml ?><Xarv Delta=\"0\"><Devices ID=\"4718592\"><Device Number=\"4\">"
       "<Video><Input Number=\"1\" Motion=\"0\" Time=\"1\" Milliseconds=\"2\" "
       "Context=\"0\" /></Video></Device></Devices></Xarv>",
       {"motion: device 4 input 1 off"}},
      {kDescription,
       {"devices: 2 devices: 1 (enabled, /x#1.1.1: video 0 '001-000-cam' "
        "176x144 std 4, audio 0 8000 Hz off); 300 (disabled, /y)"}},
      {"<?xml ?><Xarv Delta=\"0\"><Devices ID=\"4718592\" "
       "Description=\"Quorvane\" /></Xarv>",
       {"devices: 0 devices"}},
      {"<Xarv><Other /></Xarv>", {"document: <Xarv><Other /></Xarv>"}},
  };
  for (const Case& c : cases) {
    DocumentSummary s = SummarizeDocument(c.text);
    EXPECT_TRUE(s.wellFormed) << c.text;
    EXPECT_EQ(c.lines, s.lines) << c.text;
  }
}

TEST(Documents, ExtractsChannelFactsForTheTable) {
  DocumentSummary s = SummarizeDocument(kDescription);
  ASSERT_TRUE(s.isDescription);
  ASSERT_EQ(2u, s.devices.size());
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
  EXPECT_FALSE(audio.enabled);
  EXPECT_TRUE(s.devices[1].channels.empty());

  DocumentSummary status = SummarizeDocument(
      "<?xml ?><Xarv><Devices ID=\"4718592\"><Device Number=\"1\"><Codec "
      "Encoders=\"1\"><Encoder Number=\"0\"><Channel Number=\"0\" "
      "Connected=\"1\" Time=\"-2\" Milliseconds=\"999\" /></Encoder></Codec>"
      "</Device></Devices></Xarv>");
  ASSERT_EQ(1u, status.connections.size());
  EXPECT_EQ(4294967294u, status.connections[0].seconds);  // signed on the wire
  EXPECT_EQ(999, status.connections[0].milliseconds);

  ChannelCatalog catalog;
  catalog.Apply(s);
  catalog.Apply(status);
  catalog.Apply(SummarizeDocument(
      "<Xarv Delta=\"0\"><Devices ID=\"4718592\"><Device Number=\"1\"><Video>"
      "<Input Number=\"0\" Motion=\"1\" Time=\"1\" Milliseconds=\"2\" /></Video>"
      "</Device></Devices></Xarv>"));
  ChannelState state = catalog.Find(0x480100);
  EXPECT_TRUE(state.described);
  EXPECT_EQ(1, state.connected);
  EXPECT_EQ(1, state.motion);
  EXPECT_EQ(-1, catalog.Find(0x480110).connected);
  EXPECT_FALSE(catalog.Find(0x480200).described);

  // A newer description without the device keeps no properties of it.
  catalog.Apply(SummarizeDocument(
      "<Xarv Delta=\"0\"><Devices ID=\"4718592\" Description=\"Quorvane\" /></Xarv>"));
  EXPECT_FALSE(catalog.Find(0x480100).described);
  EXPECT_EQ(2, catalog.Descriptions());
}

TEST(Documents, RejectsMalformedAndDeepInput) {
  std::string deep;
  for (int i = 0; i < 100000; i++) deep += "<a>";
  const std::string cases[] = {"", "not xml", "<Xarv><Devices></Xarv>",
                               "<Other />", "<Xarv>" + deep};
  for (const std::string& text : cases) {
    DocumentSummary s = SummarizeDocument(text);
    EXPECT_FALSE(s.wellFormed) << text.substr(0, 40);
    EXPECT_TRUE(s.lines.empty());
  }
}

TEST(RateWindow, MeasuresFramesAndBitsOverTheLastSpan) {
  RateWindow window(3000);
  EXPECT_EQ(0, window.FramesPerSecond());
  window.Add(0, 0, 0);
  EXPECT_EQ(0, window.FramesPerSecond());  // one sample is no rate
  // 25 frames of 1000 bytes a second for four seconds.
  for (int s = 1; s <= 4; s++) window.Add(s * 1000, s * 25, s * 25000);
  EXPECT_DOUBLE_EQ(25.0, window.FramesPerSecond());
  EXPECT_DOUBLE_EQ(200.0, window.KilobitsPerSecond());
  // A burst long ago drops out once the window has moved past it.
  RateWindow burst(3000);
  burst.Add(0, 0, 0);
  burst.Add(1000, 1000, 1000000);  // 1000 frames in the first second
  for (int s = 2; s <= 5; s++) burst.Add(s * 1000, 1000 + (s - 1) * 10, 1000000);
  EXPECT_DOUBLE_EQ(10.0, burst.FramesPerSecond());
  EXPECT_DOUBLE_EQ(0.0, burst.KilobitsPerSecond());
  // Uneven sampling is weighted by the real elapsed time.
  RateWindow uneven(3000);
  uneven.Add(0, 0, 0);
  uneven.Add(1500, 45, 1500);
  EXPECT_DOUBLE_EQ(30.0, uneven.FramesPerSecond());
  EXPECT_DOUBLE_EQ(8.0, uneven.KilobitsPerSecond());
}

TEST(ChannelCounters, CountsBytesAndLateness) {
  ChannelCounters c;
  c.Count(abi::kFormatVideoStd4, 1000, 1700000000, 250, 1700000000250 + 40);
  c.Count(abi::kFormatVideoStd4, 24, 1700000001, 0, 1700000001000 - 3);
  EXPECT_EQ(2u, c.state.frames);
  EXPECT_EQ(1024u, c.state.bytes);
  EXPECT_EQ(1700000001u, c.state.lastSeconds);
  EXPECT_EQ(0, c.state.lastMilliseconds);
  EXPECT_EQ(-3, c.state.offsetMs);
}

// Lateness counts from the earliest-arriving frame of a pass; a jump of the
// offset by a second or more (the next pass's new stamps) starts over.
TEST(ChannelCounters, LatenessCountsFromTheSteadiestFrameOfAPass) {
  struct Step {
    int64_t offsetMs;
    int64_t lateness;
  };
  const Step steps[] = {{400, 0}, {402, 2}, {395, 0}, {399, 4},
                        {1500, 0}, {1503, 3}, {-200, 0}, {-190, 10}};
  ChannelCounters c;
  int64_t frameMs = 1700000000000;
  for (const Step& step : steps) {
    frameMs += 40;
    c.Count(abi::kFormatVideoStd4, 1, static_cast<uint32_t>(frameMs / 1000),
            static_cast<int>(frameMs % 1000), frameMs + step.offsetMs);
    EXPECT_EQ(step.offsetMs, c.state.offsetMs);
    EXPECT_EQ(step.lateness, c.state.latenessMs) << step.offsetMs;
  }
}

TEST(DumpName, FollowsDeviceChannelAndStandard) {
  struct Case {
    int device;
    bool audio;
    int index;
    int standard;
    const char* name;
  } cases[] = {
      {1, false, 0, 4, "dev001-video0.h264"},
      {4, false, 1, 5, "dev004-video1.h265"},
      {4, false, 1, 6, "dev004-video1.h265"},
      {12, false, 0, 0, "dev012-video0.m4v"},
      {255, false, 15, -1, "dev255-video15.video"},
      {1, true, 0, 0, "dev001-audio0.audio"},
      {1234, true, 2, 9, "dev1234-audio2.audio"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.name, DumpFileName(c.device, c.audio, c.index, c.standard));
  EXPECT_EQ(0, StandardFromFormat(abi::kFormatVideoStd0));
  EXPECT_EQ(4, StandardFromFormat(abi::kFormatVideoStd4));
  EXPECT_EQ(5, StandardFromFormat(abi::kFormatVideoStd56));
  EXPECT_EQ(-1, StandardFromFormat(abi::kFormatAudio));
}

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
  ChannelRow video = MakeRow(frames.id, &frames, catalog.Find(frames.id));
  video.fps = 25;
  video.kbps = 80;
  EXPECT_EQ("4", video.standard);
  EXPECT_EQ("176x144", video.size);
  ChannelRow audio = MakeRow(0x480110, nullptr, catalog.Find(0x480110));
  EXPECT_EQ("8000 Hz", audio.size);
  // Without a description the format word and the ID tell what they can.
  FrameSnapshot unknown = frames;
  unknown.id = 0x482C01;
  unknown.format = abi::kFormatVideoStd56;
  ChannelRow bare = MakeRow(unknown.id, &unknown, ChannelState());
  EXPECT_EQ(44, bare.device);
  EXPECT_EQ(1, bare.index);
  EXPECT_EQ("5/6", bare.standard);
  EXPECT_EQ("-", bare.size);

  std::vector<ChannelRow> rows = {bare, audio, video};
  SortRows(&rows);
  EXPECT_EQ(0x480100u, rows[0].id);
  EXPECT_EQ(0x480110u, rows[1].id);
  std::string table = RenderTable(rows);
  EXPECT_EQ(4, std::count(table.begin(), table.end(), '\n'));
  EXPECT_NE(std::string::npos, table.find("kbit/s"));
  EXPECT_NE(std::string::npos,
            table.find("    1   0 0x480100  video 4    176x144     25.0      "
                       "80.0 -    -            250 22:13:20.007       12"))
      << table;
  EXPECT_EQ("", RenderTable({}));

  std::string summary = RenderSummary(rows, 10, 3);
  EXPECT_NE(std::string::npos,
            summary.find("device 1 video 0 (0x480100): 250 frames, 97.7 KiB, "
                         "25.0 fps average"))
      << summary;
  EXPECT_NE(std::string::npos,
            summary.find("total: 500 frames, 200000 bytes, 3 errors"))
      << summary;
  EXPECT_EQ(std::string::npos, summary.find("audio 0"));  // nothing received
}

// Builds request blocks as the plug-in does.
struct Request {
  alignas(8) unsigned char bytes[abi::kRequestSize] = {};
  Request(uint32_t type, uint32_t format, uint32_t source, const void* data,
          uint32_t length) {
    abi::WriteU32(bytes, abi::kReqSize, abi::kRequestSize);
    abi::WriteU32(bytes, abi::kReqVersion, 1);
    abi::WriteU32(bytes, abi::kReqDataLength, length);
    abi::WritePointer(bytes, abi::kReqData, data);
    abi::WriteU32(bytes, abi::kReqSourceId, source);
    abi::WriteU32(bytes, abi::kReqType, type);
    abi::WriteU32(bytes, abi::kReqFormat, format);
    if (type == abi::kTypeVideo || type == abi::kTypeAudio) {
      abi::WriteU32(bytes, abi::kReqMediaSize, abi::kMediaPartSize);
      abi::WriteU32(bytes, abi::kReqMediaVersion, 1);
    }
  }
};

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
    Console console(out, false);
    ReceiverOptions options;
    options.raw = true;
    Receiver receiver(options, &console);
    // A log line's length counts its zero; a document's does not.  Text
    // after the counted bytes must not appear.
    const char log[] = "Opened /r/a.ps.XYZ";
    Request logRequest(abi::kTypeLog, abi::kFormatLog, abi::kModuleId, log, 16);
    EXPECT_EQ(0, receiver.Handle(logRequest.bytes));
    std::string doc =
        "<?xml ?><Xarv Delta=\"0\"><Modules><Module Name=\"quorvane\" "
        "ID=\"4718592\" Version=\"9.7.0.0\" /></Modules></Xarv>";
    std::string padded = doc + "<junk/>";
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

TEST(Receiver, CountsBadRequestsAsErrors) {
  FILE* out = std::tmpfile();
  ASSERT_TRUE(out);
  Console console(out, false);
  Receiver receiver(ReceiverOptions(), &console);
  const char text[] = "x";
  Request small(abi::kTypeLog, abi::kFormatLog, abi::kModuleId, text, 2);
  abi::WriteU32(small.bytes, abi::kReqSize, 40);
  Request unknown(8, abi::kFormatXml, abi::kModuleId, text, 1);
  Request noData(abi::kTypeDocument, abi::kFormatXml, abi::kModuleId, nullptr, 5);
  Request emptyLog(abi::kTypeLog, abi::kFormatLog, abi::kModuleId, text, 0);
  Request badMedia(abi::kTypeVideo, abi::kFormatVideoStd4, 0x480100, text, 1);
  abi::WriteU32(badMedia.bytes, abi::kReqMediaSize, 100);
  Request malformed(abi::kTypeStatus, abi::kFormatXml, abi::kModuleId, "<Xarv>", 6);
  const void* rejected[] = {nullptr, small.bytes, unknown.bytes, noData.bytes,
                            emptyLog.bytes, badMedia.bytes};
  for (const void* r : rejected) EXPECT_EQ(-1, receiver.Handle(r));
  EXPECT_EQ(0, receiver.Handle(malformed.bytes));
  // A frame with a foreign format word is counted and still measured.
  Request oddFormat(abi::kTypeAudio, abi::kFormatVideoStd4, 0x480110, text, 1);
  EXPECT_EQ(0, receiver.Handle(oddFormat.bytes));
  EXPECT_EQ(8u, receiver.errors());
  EXPECT_EQ(1u, receiver.stats().Snapshot().size());
  std::fclose(out);
}

}  // namespace
}  // namespace norv
