// Tests of quorvane-rec.  They run the built program on clips that ffmpeg
// makes in a temporary directory, read what it writes with CPSFile, and let
// ffmpeg/ffprobe decode and demux the results; without ffmpeg they skip.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "recording/ps_file.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

typedef std::vector<uint8_t> Bytes;

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Bytes ReadBytes(const fs::path& p) {
  std::string s = ReadText(p);
  return Bytes(s.begin(), s.end());
}

void WriteBytes(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()),
            static_cast<std::streamsize>(b.size()));
}

// Runs a shell command line, capturing standard output and error.
RunResult Shell(const std::string& line, const fs::path& dir) {
  fs::path out = dir / "run.out";
  fs::path err = dir / "run.err";
  int status = std::system((line + " >" + Quote(out.string()) + " 2>" +
                            Quote(err.string()) + " </dev/null")
                               .c_str());
  RunResult r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  r.out = ReadText(out);
  r.err = ReadText(err);
  return r;
}

bool HaveFfmpeg() {
  static const int have =
      std::system("ffmpeg -version >/dev/null 2>&1 && "
                  "ffprobe -version >/dev/null 2>&1") == 0;
  return have != 0;
}

// Expects every one of `parts` somewhere in `text`.
void ExpectContains(const std::string& text,
                    std::initializer_list<const char*> parts) {
  for (const char* part : parts) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
  }
}

size_t Lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// A temporary directory with the test clip in it.
class RecToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe not on PATH";
    std::string pattern =
        (fs::temp_directory_path() / "rec_tool_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  fs::path P(const std::string& name) const { return dir_ / name; }

  RunResult Rec(const std::vector<std::string>& args) {
    std::string line = Quote(QUORVANE_REC_PROGRAM);
    for (const std::string& a : args) line += " " + Quote(a);
    return Shell(line, dir_);
  }
  RunResult Run(const std::string& line) { return Shell(line, dir_); }

  // The two-second 320x240 / 48 kHz clip, in the container of `ext`.
  fs::path Clip(const std::string& ext) {
    fs::path clip = P("clip." + ext);
    if (!fs::exists(clip)) {
      RunResult r = Run(
          "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 "
          "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 "
          "-c:v libx264 -g 25 -c:a aac " + Quote(clip.string()));
      EXPECT_EQ(r.code, 0) << r.err;
    }
    return clip;
  }

  // Imports `input` to `output` with extra options; expects success.
  void Import(const fs::path& input, const fs::path& output,
              std::vector<std::string> options = {}) {
    std::vector<std::string> args = {"import", input.string(),
                                     output.string(), "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    RunResult r = Rec(args);
    ASSERT_EQ(r.code, 0) << r.err;
  }

  // ffprobe's values of `entries` for the first video stream, comma
  // separated (the first line only: MPEG-TS repeats it under its program).
  std::string Probe(const fs::path& file, const std::string& entries,
                    const std::string& extra = "") {
    RunResult r = Run("ffprobe -v error " + extra +
                      " -select_streams v:0 -show_entries " + entries +
                      " -of csv=p=0 " + Quote(file.string()));
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }

  fs::path dir_;
};

// Every record of a recording, in record order.
std::vector<PSRecordDescriptor> ReadAll(const fs::path& path) {
  std::vector<PSRecordDescriptor> all;
  CPSFile file;
  EXPECT_EQ(file.OpenForReading(path.string()), kPSOk);
  for (uint32_t n = 0; n < file.RecordCount(kPSSelectOverall); ++n) {
    PSRecordDescriptor d;
    std::memset(&d, 0, sizeof(d));
    d.stream = kPSSelectOverall;
    d.index = n;
    EXPECT_EQ(file.ReadRecord(d), kPSOk);
    all.push_back(d);
  }
  return all;
}

// Milliseconds since 1970 of a record.
int64_t MomentMs(const PSRecordDescriptor& d) {
  return CPSFile::RecordTime(d.year, d.month, d.day, d.hour, d.minute,
                             d.second) * 1000 + d.millisecond;
}

// ---- import, export, info and check on real clips --------------------------

class RecToolClipTest : public RecToolTest,
                        public ::testing::WithParamInterface<const char*> {};

TEST_P(RecToolClipTest, ExportedVideoDecodesToEveryFrame) {
  fs::path clip = Clip(GetParam());
  fs::path rec = P("rec.ps");
  Import(clip, rec);
  RunResult check = Rec({"check", rec.string()});
  EXPECT_EQ(check.code, 0) << check.err;
  EXPECT_EQ(check.out.compare(0, 4, "ok: "), 0) << check.out;

  fs::path es = P("video.h264");
  RunResult ex = Rec({"export", rec.string(), "--stream", "0", es.string()});
  ASSERT_EQ(ex.code, 0) << ex.err;
  std::string frames = Probe(clip, "stream=nb_read_frames", "-count_frames");
  EXPECT_EQ(frames, "50");
  EXPECT_EQ(Probe(es, "stream=nb_read_frames", "-count_frames"), frames);
  EXPECT_EQ(Probe(es, "stream=codec_name,width,height"), "h264,320,240");
}

TEST_P(RecToolClipTest, InfoListsStreamsWithPictureSizeAndRate) {
  fs::path rec = P("rec.ps");
  Import(Clip(GetParam()), rec);
  RunResult r = Rec({"info", rec.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  ExpectContains(r.out, {"stream 0: stream_id 0xE0, video, standard 4, "
                         "number 0, mode 0, 320x240, name \"video0\", "
                         "50 records",
                         "stream 16: stream_id 0xC0, audio, standard 2, "
                         "number 0, mode 0, 48000 Hz",
                         "name \"audio0\"", "segments: "});
}

// The player replays records in time order, so within each stream the
// times must rise in record (decoding) order.  Matroska input with B-frames
// gives its first frames no DTS, only a PTS in presentation order.
TEST_P(RecToolClipTest, TimesRiseWithinEachStream) {
  fs::path rec = P("rec.ps");
  Import(Clip(GetParam()), rec);
  std::map<int, int64_t> last;
  for (const PSRecordDescriptor& d : ReadAll(rec)) {
    auto it = last.find(d.stream);
    if (it != last.end()) {
      EXPECT_GT(MomentMs(d), it->second) << "stream " << d.stream;
    }
    last[d.stream] = MomentMs(d);
  }
  EXPECT_EQ(last.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Containers, RecToolClipTest,
                         ::testing::Values("mp4", "ts", "mkv"));

TEST_F(RecToolTest, RecordTimesCountFromStartOption) {
  fs::path rec = P("rec.ps");
  Import(Clip("mp4"), rec, {"--start", "2021-06-30T23:59:59.500Z"});
  std::vector<PSRecordDescriptor> all = ReadAll(rec);
  ASSERT_EQ(all.size(), 50u + 95u);
  int64_t start = MomentMs(all[0]);
  int64_t last = start;
  for (const PSRecordDescriptor& d : all) {
    start = std::min(start, MomentMs(d));
    last = std::max(last, MomentMs(d));
  }
  EXPECT_EQ(start, CPSFile::RecordTime(2021, 6, 30, 23, 59, 59) * 1000 + 500);
  // Two seconds of frames cross midnight into July.
  EXPECT_GT(last, start + 1900);
  EXPECT_LT(last, start + 2200);
  EXPECT_EQ(all.back().month, 7);
}

TEST_F(RecToolTest, RawElementaryStreamFramesFollowFrameRate) {
  // A raw H.264 stream carries no time stamps; frames are 40 ms apart.
  fs::path raw = P("clip.h264");
  RunResult r = Run("ffmpeg -v error -y -i " + Quote(Clip("mp4").string()) +
                    " -map 0:v -c copy -f h264 " + Quote(raw.string()));
  ASSERT_EQ(r.code, 0) << r.err;
  fs::path rec = P("rec.ps");
  Import(raw, rec, {"--start", "2020-01-01T00:00:00Z"});
  std::vector<PSRecordDescriptor> all = ReadAll(rec);
  ASSERT_EQ(all.size(), 50u);
  int64_t origin = CPSFile::RecordTime(2020, 1, 1, 0, 0, 0) * 1000;
  for (size_t k = 0; k < all.size(); ++k) {
    EXPECT_EQ(MomentMs(all[k]) - origin, static_cast<int64_t>(k) * 40) << k;
  }
}

TEST_F(RecToolTest, FrameTypesFollowInputKeyFlags) {
  fs::path clip = Clip("mp4");
  fs::path rec = P("rec.ps");
  Import(clip, rec);
  RunResult flags = Run("ffprobe -v error -select_streams v:0 -show_entries "
                        "packet=flags -of csv=p=0 " + Quote(clip.string()));
  ASSERT_EQ(flags.code, 0) << flags.err;
  std::string expected;  // one line of flags per packet, "K" first if key
  std::istringstream lines(flags.out);
  for (std::string line; std::getline(lines, line);) {
    expected += !line.empty() && line[0] == 'K' ? '0' : '2';
  }
  std::string video;
  for (const PSRecordDescriptor& d : ReadAll(rec)) {
    if (d.stream < 16) {
      video += static_cast<char>('0' + d.frameType);
    } else {
      EXPECT_EQ(d.frameType, 0);  // every AAC frame is a key frame
    }
  }
  EXPECT_EQ(video, expected);
  EXPECT_EQ(video.substr(0, 1) + video.substr(25, 1), "00");
}

TEST_F(RecToolTest, MotionFlagOnlyInsideRanges) {
  fs::path rec = P("rec.ps");
  Import(Clip("ts"), rec,
         {"--start", "2020-01-01T00:00:00Z", "--motion", "0.4-0.8,1.2-1.5"});
  int64_t origin = CPSFile::RecordTime(2020, 1, 1, 0, 0, 0) * 1000;
  std::map<bool, int> counts;
  for (const PSRecordDescriptor& d : ReadAll(rec)) {
    int64_t t = MomentMs(d) - origin;
    bool inside = (t >= 400 && t < 800) || (t >= 1200 && t < 1500);
    EXPECT_EQ(d.flags, inside ? 0x80 : 0) << "record at " << t << " ms";
    ++counts[inside];
  }
  EXPECT_GT(counts[true], 20);
  EXPECT_GT(counts[false], 80);
}

TEST_F(RecToolTest, StandardsAndNamesComeFromOptions) {
  fs::path rec = P("rec.ps");
  Import(Clip("mp4"), rec,
         {"--video-standard", "6", "--audio-standard", "9", "--video-name",
          "lobby", "--audio-name", "lobby-mic", "--name", "front door"});
  RunResult r = Rec({"info", rec.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  ExpectContains(r.out, {"name: \"front door\"",
                         "video, standard 6, number 0, mode 0, 320x240, "
                         "name \"lobby\"",
                         "audio, standard 9, ", "name \"lobby-mic\""});
}

TEST_F(RecToolTest, StreamSelectionKeepsOnlyChosenStreams) {
  fs::path rec = P("rec.ps");
  Import(Clip("mp4"), rec, {"--audio", "none"});
  CPSFile file;
  ASSERT_EQ(file.OpenForReading(rec.string()), kPSOk);
  EXPECT_EQ(file.RecordCount(0), 50u);
  EXPECT_EQ(file.RecordCount(kPSSelectOverall), 50u);
}

// ---- an independent demuxer reads what CPSFile writes ----------------------

// Splits an H.264 elementary stream made with access unit delimiters into
// access units (each begins with the delimiter's start code).
std::vector<Bytes> AccessUnits(const Bytes& es) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 < es.size(); ++i) {
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 0 && es[i + 3] == 1 &&
        (es[i + 4] & 0x1F) == 9) {
      starts.push_back(i);
    }
  }
  std::vector<Bytes> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] : es.size();
    units.emplace_back(es.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                       es.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return units;
}

// The bytes with every run of zeros before a start code cut to two and
// trailing zeros removed: the forms demuxers and muxers are free to change.
Bytes WithoutStartCodePadding(const Bytes& in) {
  Bytes out;
  size_t i = 0;
  while (i < in.size()) {
    size_t j = i;
    while (j < in.size() && in[j] == 0) ++j;
    size_t zeros = j - i;
    if (j == in.size()) break;  // trailing zeros
    if (zeros >= 2 && in[j] == 1) zeros = 2;
    out.insert(out.end(), zeros, 0);
    out.push_back(in[j]);
    i = j + 1;
  }
  return out;
}

class RecToolDemuxTest : public RecToolTest {
 protected:
  // Writes rec.ps with CPSFile: a short throwaway audio record first, then
  // one record per access unit of a one-second H.264 clip.
  void WriteRecording() {
    fs::path es = P("clip.h264");
    RunResult r = Run(
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t 1 "
        "-c:v libx264 -g 25 -x264-params aud=1 -f h264 " +
        Quote(es.string()));
    ASSERT_EQ(r.code, 0) << r.err;
    units_ = AccessUnits(ReadBytes(es));
    ASSERT_EQ(units_.size(), 25u);

    PSStreamHeader headers[kPSStreamCount];
    std::memset(headers, 0, sizeof(headers));
    for (int i = 0; i < kPSStreamCount; ++i) {
      headers[i].mpegStreamId =
          static_cast<uint8_t>(i < 16 ? 0xE0 + i : 0xC0 + (i - 16));
    }
    headers[0].streamType = 0x84;
    headers[0].widthUnits = 320 / 16;
    headers[0].heightUnits = 240 / 16;
    headers[16].streamType = 0x92;
    headers[16].sampleRate = 48000;
    PSFileInfo info;
    std::memset(&info, 0, sizeof(info));
    CPSFile file;
    ASSERT_EQ(file.Create(P("rec.ps").string(), info, kPSStreamCount, headers,
                          0),
              kPSOk);
    Bytes silence(8, 0);
    ASSERT_EQ(Append(&file, 16, silence, 0), kPSOk);
    for (size_t k = 0; k < units_.size(); ++k) {
      // PES_packet_length keeps 16 bits; keep every record below 65,541.
      ASSERT_LT(units_[k].size(), 65000u);
      ASSERT_EQ(Append(&file, 0, units_[k], static_cast<int>(k) * 40 + 40),
                kPSOk);
    }
    file.CloseFile();
  }

  static int Append(CPSFile* file, uint16_t stream, const Bytes& payload,
                    int ms) {
    PSRecordDescriptor d;
    std::memset(&d, 0, sizeof(d));
    d.stream = stream;
    d.year = 2020;
    d.month = 5;
    d.day = 4;
    d.hour = 12;
    d.second = ms / 1000;
    d.millisecond = ms % 1000;
    d.payload = payload.data();
    d.payloadSize = static_cast<uint32_t>(payload.size());
    return file->AppendRecord(d);
  }

  std::vector<Bytes> units_;
};

TEST_F(RecToolDemuxTest, FfprobeSeesProgramStreamWithH264) {
  WriteRecording();
  if (HasFatalFailure()) return;
  RunResult r = Run("ffprobe -v error -show_entries format=format_name "
                    "-of default=nw=1:nk=1 " + Quote(P("rec.ps").string()));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "mpeg\n");
  EXPECT_EQ(Probe(P("rec.ps"), "stream=codec_name,width,height"),
            "h264,320,240");
}

TEST_F(RecToolDemuxTest, FfmpegDemuxedVideoEqualsAppendedPayloads) {
  WriteRecording();
  if (HasFatalFailure()) return;
  fs::path out = P("demuxed.h264");
  RunResult r = Run("ffmpeg -v error -y -i " + Quote(P("rec.ps").string()) +
                    " -map 0:v:0 -c copy -f h264 " + Quote(out.string()));
  ASSERT_EQ(r.code, 0) << r.err;
  Bytes appended;
  for (const Bytes& u : units_) {
    appended.insert(appended.end(), u.begin(), u.end());
  }
  Bytes demuxed = WithoutStartCodePadding(ReadBytes(out));
  Bytes expected = WithoutStartCodePadding(appended);
  EXPECT_EQ(demuxed.size(), expected.size());
  EXPECT_TRUE(demuxed == expected);
}

// ---- failures --------------------------------------------------------------

class RecToolFailureTest : public RecToolTest {
 protected:
  void SetUp() override {
    RecToolTest::SetUp();
    if (IsSkipped()) return;
    fs::create_directory(P("adir"));
    std::ofstream(P("notes.txt")) << "not a video\n";
    Bytes clip = ReadBytes(Clip("mp4"));
    clip.resize(clip.size() / 2);
    WriteBytes(P("cut.mp4"), clip);
    Import(P("clip.mp4"), P("rec.ps"));
  }

  // Damages a copy of rec.ps as `damage` says and returns its path.
  fs::path Damaged(void (*damage)(Bytes* data, Bytes* index)) {
    Bytes data = ReadBytes(P("rec.ps"));
    Bytes index = ReadBytes(P("rec.psi"));
    damage(&data, &index);
    WriteBytes(P("bad.ps"), data);
    WriteBytes(P("bad.psi"), index);
    return P("bad.ps");
  }
};

// Offsets of the index: entries after the 64-byte header and 1,024-byte
// stream table, 32 bytes each; records after the 1,978-byte header area.
constexpr size_t kEntries = 1088;
constexpr size_t kRecords = 1978;

TEST_F(RecToolFailureTest, FailuresPrintOneLineAndLeaveNoOutput) {
  Damaged([](Bytes*, Bytes* index) { index->resize(3000); });
  struct Case {
    std::vector<std::string> args;  // @NAME: a file in the test directory
    int code;
    const char* message;
  } cases[] = {
      {{"import", "@missing.mp4", "@out.ps"}, 1, "No such file"},
      {{"import", "@adir", "@out.ps"}, 1, "is a directory"},
      {{"import", "@notes.txt", "@out.ps"}, 1, "Invalid data"},
      {{"import", "@cut.mp4", "@out.ps"}, 1, "cut.mp4"},
      {{"import", "@clip.mp4", "@adir"}, 1, "is a directory"},
      {{"import", "@clip.mp4", "@out.ps", "--motion", "5-1"}, 2, "--motion"},
      {{"import", "@clip.mp4", "@out.ps", "--motion", "a-b"}, 2, "--motion"},
      {{"import", "@clip.mp4", "@out.ps", "--start", "2020-02-30T00:00:00Z"}, 2,
       "--start"},
      {{"import", "@clip.mp4", "@out.ps", "--video", "1"}, 2, "no stream 1"},
      {{"import", "@clip.mp4", "@out.ps", "--video-standard", "16"}, 2,
       "coding standard"},
      {{"import", "@clip.mp4", "@out.ps", "--frames", "3"}, 2,
       "unknown option"},
      {{"import", "@clip.mp4"}, 2, "needs INPUT and OUTPUT"},
      {{"import", "@clip.mp4", "@out.ps", "--video", "none", "--audio",
        "none"},
       1, "no video or audio stream"},
      // Fails after records were written: frames run past the last year.
      {{"import", "@clip.mp4", "@out.ps", "--start", "2127-12-31T23:59:59Z"}, 1,
       "2127"},
      {{"info", "@missing.ps"}, 1, "No such file"},
      {{"info", "@adir"}, 1, "is a directory"},
      {{"info", "@notes.txt"}, 1, "notes.txt"},
      // An index shorter than its header counts is refused at open.
      {{"info", "@bad.ps"}, 1, "cannot read"},
      {{"check", "@bad.ps"}, 1, "bad.ps"},
      {{"check", "@notes.txt"}, 1, "notes.txt"},
      {{"export", "@rec.ps", "--stream", "5", "@out.ps"}, 1, "no records"},
      {{"export", "@rec.ps", "--stream", "32", "@out.ps"}, 2, "--stream"},
      {{"export", "@rec.ps", "@out.ps"}, 2, "--stream"},
      {{"export", "@missing.ps", "--stream", "0", "@out.ps"}, 1,
       "No such file"},
      {{"export", "@rec.ps", "--stream", "0", "@adir"}, 1, "is a directory"},
      {{"frobnicate"}, 2, "unknown command"},
  };
  fs::path out = P("out.ps");
  for (const Case& c : cases) {
    std::vector<std::string> args;
    std::string shown;
    for (const std::string& a : c.args) {
      args.push_back(a[0] == '@' ? P(a.substr(1)).string() : a);
      shown += " " + a;
    }
    SCOPED_TRACE(shown);
    RunResult r = Rec(args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.compare(0, 14, "quorvane-rec: "), 0) << r.err;
    ExpectContains(r.err, {c.message});
    for (const char* suffix : {"", "i", ".partial", ".partiali"}) {
      EXPECT_FALSE(fs::exists(out.string() + suffix)) << suffix;
    }
  }
}

TEST_F(RecToolFailureTest, FailedImportKeepsEarlierRecording) {
  Bytes data = ReadBytes(P("rec.ps"));
  Bytes index = ReadBytes(P("rec.psi"));
  RunResult r = Rec({"import", P("clip.mp4").string(), P("rec.ps").string(),
                     "--start", "2127-12-31T23:59:59Z"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(ReadBytes(P("rec.ps")) == data);
  EXPECT_TRUE(ReadBytes(P("rec.psi")) == index);
  EXPECT_FALSE(fs::exists(P("rec.ps.partial")));
  EXPECT_FALSE(fs::exists(P("rec.ps.partiali")));
}

uint32_t Le32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST_F(RecToolFailureTest, CheckNamesFirstDisagreement) {
  struct Case {
    const char* what;
    void (*damage)(Bytes* data, Bytes* index);
    const char* message;
  } cases[] = {
      {"data cut short",
       [](Bytes* data, Bytes*) { data->resize(data->size() - 100); },
       "runs past the end of the data file"},
      {"position of entry 3",
       [](Bytes*, Bytes* index) { (*index)[kEntries + 32 * 3 + 12] ^= 1; },
       "index entry 3: position"},
      {"next link of entry 3",
       [](Bytes*, Bytes* index) { (*index)[kEntries + 32 * 3 + 20] ^= 1; },
       "index entry 3: next link"},
      {"DTS of record 0",
       [](Bytes* data, Bytes*) { (*data)[kRecords + 17] ^= 1; },
       "record 0 (data byte 1978): index says time of day"},
      {"flags of segment 0",
       [](Bytes*, Bytes* index) {
         size_t records = Le32(*index, 20);
         (*index)[kEntries + 32 * records + 1] ^= 0x20;
       },
       "segment 0"},
      {"stream table count",
       [](Bytes*, Bytes* index) { (*index)[64] ^= 1; },
       "stream table entry 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path bad = Damaged(c.damage);
    RunResult r = Rec({"check", bad.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    ExpectContains(r.err, {c.message});
  }
}

}  // namespace
}  // namespace norv
