// Writes the seed corpora of the fuzz targets: make_seeds DIR fills
// DIR/<target>/ with one file per seed, replacing what was there.
//
// Configuration documents are written out here; the configuration files
// are what the plug-in's own description makes of them (ApplyConfiguration,
// RebuildDeviceList, DescribeDevices in a scratch directory); recordings
// come from the recording writer, in the input form of fuzz_support.h.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <tinyxml.h>

#include "fuzz_support.h"
#include "host/module.h"
#include "recording/ps_file.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// ---- Configuration documents -------------------------------------------

std::string Change(const std::string& devices, const char* delta = "1") {
  return std::string("<Xarv Delta=\"") + delta +
         "\"><Devices ID=\"4718592\">" + devices + "</Devices></Xarv>";
}

std::string Nested(int levels, const std::string& inner) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "<n>";
  text += inner;
  for (int i = 0; i < levels; ++i) text += "</n>";
  return text;
}

std::vector<std::string> ConfigurationDocuments() {
  const std::string channels =
      "<Video><Input Number=\"0\" Name=\"Lobby\"><Private DefaultName=\"cam\"/>"
      "<OSD Text=\"Lobby &amp; hall\" Position=\"2\"><Line>1</Line></OSD>"
      "<DigPTZ><Presets MaxPresets=\"4\"/></DigPTZ>"
      "<Schedule><Day Number=\"1\" Begin=\"0\" End=\"1440\"/></Schedule>"
      "</Input><Input Number=\"1\"/></Video>"
      "<Audio><Input Number=\"0\" Name=\"mic\"><Private DefaultName=\"m\"/>"
      "<Schedule/><OSD/></Input></Audio>"
      "<Codec Encoders=\"1\"><Encoder Number=\"0\">"
      "<Channel Number=\"0\" Enabled=\"1\"/><Channel Number=\"1\" Enabled=\"0\"/>"
      "<AudioChannel Number=\"0\" Enabled=\"1\"/></Encoder></Codec>";
  return {
      Change("<Device Number=\"4\" ipAddress=\"lobby.ps#1.2.1\" Enabled=\"1\" />"),
      Change("<Device Number=\"7\" ipAddress=\"door.ps#3.1.1\"/>"
             "<Device Number=\"20\" ipAddress=\"yard.ps\" Enabled=\"0\"/>"),
      Change("<Device Number=\"1\" ipAddress=\"lobby.ps#1.2.1\">" + channels +
             "</Device>"),
      // Created, readdressed and removed again within one document.
      Change("<Device Number=\"5\" ipAddress=\"a.ps#1.1.1\"/>"
             "<Device Number=\"5\" ipAddress=\"a.ps#2.1.0\"/>"
             "<Device Number=\"6\" ipAddress=\"a.ps#2.1.0\" Enabled=\"0\"/>"
             "<Device Number=\"5\" ipAddress=\"\"/>"),
      // One path under two address texts; a device enabled twice over.
      Change("<Device Number=\"2\" ipAddress=\"same.ps#1.1.1\"/>"
             "<Device Number=\"3\" ipAddress=\"same.ps#1.2.0\" Enabled=\"1\"/>"
             "<Device Number=\"3\" Enabled=\"0\"/>"),
      // A saved-style document: Delta 0, a foreign Devices element first.
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><Xarv Delta=\"0\">"
      "<Devices ID=\"1\"><Device Number=\"9\" ipAddress=\"x.ps\"/></Devices>"
      "<Devices ID=\"4718592\" Description=\"Quorvane\"><Device Number=\"9\" "
      "Enabled=\"1\" ipAddress=\"x.ps#1.1.1\" Name=\"x.ps#1.1.1\"/></Devices>"
      "</Xarv>",
      // Numbers as the integer rules read them.
      Change("<Device Number=\" +12abc\" ipAddress=\"n.ps#0x2.-1.16\"/>"
             "<Device Number=\"-3\" ipAddress=\"\xC3\xA9t\xC3\xA9.ps#2.16.0\"/>"
             "<Device Number=\"300\" ipAddress=\"n.ps#1.1.1\">"
             "<Video><Input Number=\"017\" Name=\"\"/></Video></Device>"),
      // Stored elements nested to the deepest level that parses.
      Change("<Device Number=\"8\" ipAddress=\"deep.ps#1.1.1\"><Video>"
             "<Input Number=\"0\"><OSD>" +
             Nested(94, "text") + "</OSD></Input></Video></Device>"),
      "\xEF\xBB\xBF" + Change("<Device Number=\"11\" ipAddress=\"bom.ps\"/>"),
  };
}

// Markup whose tokenisation the nesting scan must follow exactly.
std::vector<std::string> MarkupTexts() {
  return {
      Nested(99, ""),
      Nested(100, "<x/>"),
      Nested(100, "<!-- c -->text"),
      "<a b='>' c=\"<\">x</a>",
      "<a><!-- <b><c> --><![CDATA[<d><e>]]><?pi <f>?></a>",
      "<!DOCTYPE a [<!ELEMENT a ANY>]><a/>",
      "<?xml version='1.0' encoding='latin1'?><a>\xC3\xA9</a>",
      "<?xml encoding=\"UTF-8\"?><\xC3\xA9><b>&#60;&#x3c;&lt;</b></\xC3\xA9>",
      "<a>\xE0\xA0",
      "<a/><",
      "<a><b></a></b>",
      "\xEF\xBB\xBF<a x=\"1\"\n y = '2'><b/></a>",
  };
}

// ---- Recordings -----------------------------------------------------------

struct StreamPlan {
  int index;  // 0..15 video, 16..31 audio
  uint8_t number;
  const char* name;
};

struct FramePlan {
  uint16_t stream;
  uint8_t number;
  int frameType;
  uint8_t flags;
  int day;
  uint32_t timeOfDay;  // milliseconds since midnight
  size_t payload;      // bytes
  uint32_t extra;      // extra bytes, a multiple of 3
  uint16_t ptsOffset;
};

struct RecordingPlan {
  std::vector<StreamPlan> streams;
  std::vector<FramePlan> frames;
  // The index header's record count set back to 0 and its segment table
  // cut off, as a writer that never closed the recording leaves them.
  bool unclosed = false;
};

Bytes ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A payload that looks like coded video: a start code, then a pattern.
Bytes Payload(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 7 * i);
  const uint8_t startCode[] = {0, 0, 0, 1, 0x65};
  for (size_t i = 0; i < n && i < sizeof(startCode); ++i) b[i] = startCode[i];
  return b;
}

Bytes MakeRecording(const RecordingPlan& plan, const std::string& path) {
  norv::PSStreamHeader headers[norv::kPSStreamCount];
  std::memset(headers, 0, sizeof(headers));
  for (const StreamPlan& s : plan.streams) {
    norv::PSStreamHeader& h = headers[s.index];
    const bool video = s.index < norv::kPSVideoStreamCount;
    h.streamType = static_cast<uint8_t>(video ? 0x84 : 0x92);
    h.mpegStreamId = static_cast<uint8_t>(video ? 0xE0 + s.index
                                                : 0xC0 + s.index - 16);
    h.widthUnits = video ? 40 : 0;
    h.heightUnits = video ? 23 : 0;
    h.sampleRate = video ? 0 : 16000;
    h.bufSizeSamples = video ? 0 : 1024;
    h.streamNumber = s.number;
    h.name = s.name;
  }
  norv::PSFileInfo info;
  std::memset(&info, 0, sizeof(info));
  info.name = "seed recording";
  norv::CPSFile writer;
  if (writer.Create(path, info, norv::kPSStreamCount, headers, 0) !=
      norv::kPSOk) {
    norv::test::Broken("the writer cannot create a seed recording");
  }
  for (size_t i = 0; i < plan.frames.size(); ++i) {
    const FramePlan& f = plan.frames[i];
    const Bytes payload = Payload(f.payload, static_cast<uint8_t>(i));
    const Bytes extra(f.extra, static_cast<uint8_t>(0x40 + i));
    norv::PSRecordDescriptor d;
    std::memset(&d, 0, sizeof(d));
    d.stream = f.stream;
    d.streamNumber = f.number;
    d.frameType = static_cast<uint16_t>(f.frameType);
    d.flags = f.flags;
    d.year = 2019;
    d.month = 3;
    d.day = static_cast<uint16_t>(f.day);
    d.hour = static_cast<int32_t>(f.timeOfDay / 3600000);
    d.minute = static_cast<int32_t>(f.timeOfDay / 60000 % 60);
    d.second = static_cast<int32_t>(f.timeOfDay / 1000 % 60);
    d.millisecond = static_cast<int32_t>(f.timeOfDay % 1000);
    d.ptsOffset = f.ptsOffset;
    d.payload = payload.data();
    d.payloadSize = static_cast<uint32_t>(payload.size());
    d.extra = f.extra ? const_cast<uint8_t*>(extra.data()) : nullptr;
    d.extraSize = f.extra;
    if (writer.AppendRecord(d) != norv::kPSOk) {
      norv::test::Broken("the writer refuses a seed record");
    }
  }
  writer.CloseFile();

  const Bytes data = ReadWholeFile(path);
  Bytes index = ReadWholeFile(path + "i");
  if (plan.unclosed) {
    for (size_t i = 20; i < 24; ++i) index[i] = 0;
    index.resize(norv::kPSIndexTableStart +
                 norv::kPSRecordEntrySize * plan.frames.size());
  }
  return norv::test::JoinRecordingInput(data, index);
}

std::vector<RecordingPlan> RecordingPlans() {
  // Video stream 0 (number 0) at 25 frames a second, key frames every
  // fourth, motion on three of them, a gap that starts a new segment;
  // audio stream 16 (number 1) after every second video frame.
  RecordingPlan av;
  av.streams = {{0, 0, "front"}, {16, 1, "mic"}};
  uint32_t t = 45000000;
  for (int i = 0; i < 12; ++i) {
    const uint8_t motion = i >= 5 && i <= 7 ? 0x80 : 0;
    av.frames.push_back({0, 0, i % 4 == 0 ? 0 : 2, motion, 1, t,
                         static_cast<size_t>(60 + 11 * i), i % 5 == 0 ? 6u : 0u,
                         0});
    if (i % 2 == 1) av.frames.push_back({16, 1, 0, 0, 1, t + 5, 24, 0, 0});
    t += i == 8 ? 1500 : 40;
  }
  RecordingPlan unclosed = av;
  unclosed.unclosed = true;

  // Two streams of each kind with stream numbers 3, 7, 5 and 0.
  RecordingPlan multi;
  multi.streams = {{0, 3, "left"}, {1, 7, "right"}, {16, 5, "a"}, {17, 0, "b"}};
  for (int i = 0; i < 8; ++i) {
    const uint16_t stream = static_cast<uint16_t>(i % 4 < 2 ? i % 4 : 14 + i % 4);
    const uint8_t numbers[] = {3, 7, 5, 0};
    multi.frames.push_back({stream, numbers[i % 4], i < 4 ? 0 : 1, 0, 1,
                            1000u * static_cast<uint32_t>(i / 4) + 10u * (i % 4),
                            40, 0, 0});
  }

  // Across midnight into the next day, with a presentation offset, a larger
  // record, no stuffing (96-byte payload) and the most stuffing (1 byte),
  // and the most extra bytes a record holds (29 groups).
  RecordingPlan edges;
  edges.streams = {{0, 0, "edge"}};
  edges.frames = {{0, 0, 0, 0, 1, 86399960, 96, 0, 40},
                  {0, 0, 2, 0x20, 2, 0, 1, 0, 40},
                  {0, 0, 2, 0, 2, 40, 700, 87, 0},
                  {0, 0, 3, 0xE0, 2, 80, 33, 3, 0}};

  RecordingPlan empty;
  empty.streams = {{0, 0, "none"}};

  return {av, unclosed, multi, edges, empty};
}

// ---- Output ---------------------------------------------------------------

void WriteCorpus(const fs::path& dir, const std::vector<Bytes>& seeds) {
  std::error_code error;
  fs::remove_all(dir, error);
  fs::create_directories(dir, error);
  if (error) norv::test::Broken("cannot make a seed directory");
  for (size_t i = 0; i < seeds.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "seed-%03zu", i);
    norv::test::WriteWholeFile((dir / name).string(), seeds[i].data(),
                               seeds[i].size());
  }
}

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// What the run loop's first pass saves for `document`.
Bytes SavedDescription(const std::string& document) {
  norv::test::RemoveFile(norv::kConfigurationFile);
  {
    norv::CModule module;
    TiXmlDocument scratch;
    module.RunPass(scratch, {document}, true);
    module.Shutdown();
  }
  return ReadWholeFile(norv::kConfigurationFile);
}

int MakeSeeds(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  const fs::path out = fs::absolute(argv[1]);

  std::vector<Bytes> messages;
  std::vector<Bytes> markup;
  for (const std::string& text : ConfigurationDocuments()) {
    messages.push_back(AsBytes(text));
    markup.push_back(AsBytes(text));
  }
  for (const std::string& text : MarkupTexts()) markup.push_back(AsBytes(text));

  norv::test::CScratchWorkingDirectory inside("quorvane-make-seeds");
  std::vector<Bytes> files;
  for (const std::string& text : ConfigurationDocuments()) {
    files.push_back(SavedDescription(text));
  }
  std::vector<Bytes> recordings;
  for (const RecordingPlan& plan : RecordingPlans()) {
    recordings.push_back(MakeRecording(plan, "seed.ps"));
  }

  // Sequences: each document alone, and each followed in a later pass by
  // the next (a zero byte ends a message, a second one the pass).
  std::vector<Bytes> sequences = messages;
  const std::vector<std::string> documents = ConfigurationDocuments();
  for (size_t i = 0; i + 1 < documents.size(); ++i) {
    sequences.push_back(
        AsBytes(documents[i] + std::string(2, '\0') + documents[i + 1]));
  }
  WriteCorpus(out / "fuzz_config_message", messages);
  WriteCorpus(out / "fuzz_config_restart", sequences);
  WriteCorpus(out / "fuzz_config_file", files);
  WriteCorpus(out / "fuzz_depth_scan", markup);
  WriteCorpus(out / "fuzz_recording", recordings);
  WriteCorpus(out / "fuzz_rec_tool", recordings);
  WriteCorpus(out / "fuzz_conditions",
              {AsBytes("at 60s offline 20s  # down\nat 2m freeze 5s\n"),
               AsBytes("every 5m drop 30% for 20s\n"
                       "every 90s from 10s jitter 80ms for 30s\n"),
               AsBytes("at 10m offline forever\nat 0 drop 100% 1500ms\n"),
               AsBytes("every 1h from 0s freeze 59m\nat 1x frez\n"),
               AsBytes("every 200ms from 50ms drop 50% for 100ms\n"
                       "every 300ms jitter 40ms for 100ms\n"
                       "every 100ms freeze 100ms\nevery 99ms offline 1s\n"),
               AsBytes("at 1m30s freeze 2s500ms\n"
                       "every 1h5m from 2m30s jitter 1s500ms for 1m\n"
                       "at 30s1m offline 1m1m\n")});
  return 0;
}

}  // namespace
}  // namespace norv

int main(int argc, char** argv) { return norv::MakeSeeds(argc, argv); }
