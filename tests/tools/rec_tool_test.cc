// Tests of quorvane-rec.  They run the built program on clips that ffmpeg
// makes in a temporary directory, read what it writes with CPSFile, and let
// ffmpeg/ffprobe decode and demux the results; without ffmpeg they skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/process.h"
#include "recording/ps_file.h"
#include "support/temp_dir.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

// Drives the command-line program from outside and judges its exit code, its text and the
// recordings it writes. A fixture makes a fresh directory for each test; MakeClip puts clips
// there, Rec and Host run the built programs with their output caught in two files, and ReadAll,
// TimesByStream and Payload turn a recording into values to compare. Throughout, exit code 1 is a
// failure, 2 wrong usage and 3 an audit with findings, while streams 0 to 15 are video and those
// from 16 on audio.
typedef std::vector<uint8_t> Bytes;

struct RunResult {
  // Shell stores 128 here when the shell did not exit normally, for instance because a signal
  // ended it.
  int code = -1;
  std::string out;
  std::string err;
};

// Single quotes keep the shell from touching anything inside. A quote within the text closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A path (or its UTF-8 name) as one word for the host's shell
// (platform::RunHostShell).
std::string HostQuote(const std::string& path) {
  return Quote(platform::HostPath(path));
}
std::string HostQuote(const fs::path& p) { return HostQuote(p.string()); }

// A file that cannot be opened reads as an empty string and raises no failure, so a test that
// depends on the file existing has to check that itself or compare with content known not to be
// empty.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// As with ReadText, a missing file and an empty one look alike here.
Bytes ReadBytes(const fs::path& p) {
  std::string s = ReadText(p);
  return Bytes(s.begin(), s.end());
}

// Replaces whatever the file held before.
void WriteBytes(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()),
            static_cast<std::streamsize>(b.size()));
}

// Runs a command line of the host's shell (where ffmpeg runs), capturing
// standard output and error.
RunResult Shell(const std::string& line, const fs::path& dir) {
  fs::path out = dir / "run.out";
  fs::path err = dir / "run.err";
  RunResult r;
  r.code = platform::RunHostShell(line, out.string(), err.string());
  r.out = ReadText(out);
  r.err = ReadText(err);
  return r;
}

// Text as a program wrote it, with Windows' line ends made plain.
std::string PlainLines(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// Runs a program (the tools under test) through the process seam in `cwd`
// (empty: this process's), capturing standard output and error in dir.
RunResult Program(const std::vector<std::string>& argv, const fs::path& dir,
                  const fs::path& cwd = fs::path()) {
  const fs::path out = dir / "run.out";
  const fs::path err = dir / "run.err";
  RunResult r;
  r.code = platform::RunProgram(argv, cwd.string(), out.string(), err.string());
  r.out = PlainLines(ReadText(out));
  r.err = PlainLines(ReadText(err));
  return r;
}

// quorvane-rec as the host's shell runs it (under Wine: through the
// emulator, with Windows paths for its arguments).
std::string RecShellCommand() {
  std::string command;
  for (const char* word : {QUORVANE_REC_EMULATOR, QUORVANE_REC_PROGRAM}) {
    if (*word != 0) command += (command.empty() ? "" : " ") + Quote(word);
  }
  return command;
}

bool HaveFfmpeg(const fs::path& dir) {
  static const bool have =
      Shell("ffmpeg -version && ffprobe -version", dir).code == 0;
  return have;
}

// Expects every one of `parts` somewhere in `text`.
void ExpectContains(const std::string& text,
                    std::initializer_list<const char*> parts) {
  for (const char* part : parts) {
    // EXPECT rather than ASSERT, so one run reports all the parts that are missing, with the full
    // text beside them.
    EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
  }
}

// Counts line ends, not lines: a last line without its newline is not counted. Comparing with 1
// therefore also checks that a message is properly terminated.
size_t Lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// A temporary directory with the test clip in it.
class RecToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::MakeTempDir("rec_tool_test.");
    ASSERT_FALSE(dir_.empty());
    if (!HaveFfmpeg(dir_)) GTEST_SKIP() << "ffmpeg or ffprobe not on PATH";
  }
  void TearDown() override { test::RemoveTempDir(dir_.string()); }

  fs::path P(const std::string& name) const { return dir_ / name; }

  RunResult Rec(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {QUORVANE_REC_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return Program(argv, dir_);
  }
  RunResult Run(const std::string& line) { return Shell(line, dir_); }
  // quorvane-host with the plug-in, no table, and `args`, in the test
  // directory: the plug-in saves its configuration where it runs, and the
  // devices an earlier test saved would play along.
  RunResult Host(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {QUORVANE_HOST_PROGRAM, "--plugin",
                                     QUORVANE_PLUGIN_PATH, "--table", "off"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Program(argv, dir_, dir_);
  }

  // Rec with every argument @NAME standing for the file NAME in the test
  // directory.
  RunResult RecAt(const std::vector<std::string>& args) {
    std::vector<std::string> expanded;
    for (const std::string& a : args) {
      // "@clip.mp4" becomes the full path of clip.mp4 in this test's directory, while an empty
      // argument passes through as it is. Tables of cases can thus be written without knowing the
      // directory's random name.
      expanded.push_back(!a.empty() && a[0] == '@' ? P(a.substr(1)).string()
                                                   : a);
    }
    return Rec(expanded);
  }
  // The arguments as written in the table, for SCOPED_TRACE; the @ names are left unexpanded.
  static std::string Shown(const std::vector<std::string>& args) {
    std::string shown;
    for (const std::string& a : args) shown += " " + a;
    return shown;
  }

  // A clip of `seconds` of ffmpeg's test picture (`size`, 25 fps) and a
  // 48 kHz tone, coded as `codecs` say, in the container `name` names.
  fs::path MakeClip(const std::string& name, const std::string& codecs,
                    int seconds = 2, const std::string& size = "320x240") {
    fs::path clip = P(name);
    if (!fs::exists(clip)) {
      RunResult r = Run(
          "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size +
          ":rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t " +
          std::to_string(seconds) + " " + codecs + " " +
          HostQuote(clip));
      EXPECT_EQ(r.code, 0) << r.err;
    }
    return clip;
  }

  // The two-second 320x240 / 48 kHz clip, in the container of `ext`.
  fs::path Clip(const std::string& ext) {
    // One key frame every 25 frames, that is at frames 0 and 25 of the 50; several tests count on
    // this.
    return MakeClip("clip." + ext, "-c:v libx264 -g 25 -c:a aac");
  }

  // Imports `input` to `output` with extra options; expects success.
  void Import(const fs::path& input, const fs::path& output,
              std::vector<std::string> options = {}) {
    std::vector<std::string> args = {"import", input.string(),
                                     output.string(), "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    RunResult r = Rec(args);
    // A failure here ends this helper, not the test that called it; the test goes on and fails at
    // its next check of the recording.
    ASSERT_EQ(r.code, 0) << r.err;
  }

  // ffprobe's values of `entries` for the first video stream, comma
  // separated (the first line only: MPEG-TS repeats it under its program).
  std::string Probe(const fs::path& file, const std::string& entries,
                    const std::string& extra = "") {
    RunResult r = Run("ffprobe -v error " + extra +
                      " -select_streams v:0 -show_entries " + entries +
                      " -of csv=p=0 " + HostQuote(file));
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }

  // Empty until SetUp has made the directory.
  fs::path dir_;
};

// Every record of a recording, in record order.
std::vector<PSRecordDescriptor> ReadAll(const fs::path& path) {
  std::vector<PSRecordDescriptor> all;
  CPSFile file;
  EXPECT_EQ(file.OpenForReading(path.string()), kPSOk);
  for (uint32_t n = 0; n < file.RecordCount(kPSSelectOverall); ++n) {
    PSRecordDescriptor d;
    // With buffer and size left at zero the call is used for the description alone; Payload
    // further down passes a buffer to get the bytes as well.
    std::memset(&d, 0, sizeof(d));
    // Under this selector the index counts the records of all streams together, so the result
    // keeps the order in which they were written.
    d.stream = kPSSelectOverall;
    d.index = n;
    EXPECT_EQ(file.ReadRecord(d), kPSOk);
    all.push_back(d);
  }
  return all;
}

// Milliseconds since 1970 of a record.
int64_t MomentMs(const PSRecordDescriptor& d) {
  // RecordTime turns the calendar fields into seconds. As plain numbers, times can be compared and
  // subtracted across midnight or the end of a month.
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
  // Compares the first four characters only; the rest of the line is left open.
  EXPECT_EQ(check.out.compare(0, 4, "ok: "), 0) << check.out;

  fs::path es = P("video.h264");
  RunResult ex = Rec({"export", rec.string(), "--stream", "0", es.string()});
  ASSERT_EQ(ex.code, 0) << ex.err;
  std::string frames = Probe(clip, "stream=nb_read_frames", "-count_frames");
  // Fixed first for the source clip, 2 s at 25 fps, so that source and export cannot merely agree
  // on a wrong count.
  EXPECT_EQ(frames, "50");
  EXPECT_EQ(Probe(es, "stream=nb_read_frames", "-count_frames"), frames);
  EXPECT_EQ(Probe(es, "stream=codec_name,width,height"), "h264,320,240");
}

TEST_P(RecToolClipTest, InfoListsStreamsWithPictureSizeAndRate) {
  fs::path rec = P("rec.ps");
  Import(Clip(GetParam()), rec);
  RunResult r = Rec({"info", rec.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  // Stream 16 is the first audio stream, hence stream id 0xC0. The picture size is kept in units
  // of 16 pixels: 320x240 is 20 by 15 units.
  ExpectContains(r.out, {"stream 0: stream_id 0xE0, video, standard 4 "
                         "(H.264), number 0, mode 0, 320x240, name "
                         "\"video0\", 50 records",
                         "stream 16: stream_id 0xC0, audio, standard 2 (AAC), "
                         "number 0, mode 0, 48000 Hz",
                         "name \"audio0\"", "flags 0x00 (none)",
                         "16-pixel units", "segments: "});
}

// The player replays records in time order, so within each stream the
// times must rise in record (decoding) order.  Matroska input with B-frames
// gives its first frames no DTS, only a PTS in presentation order.
TEST_P(RecToolClipTest, TimesRiseWithinEachStream) {
  fs::path rec = P("rec.ps");
  Import(Clip(GetParam()), rec);
  // The latest time seen so far in each stream. Times are compared within a stream only; between
  // video and audio no order is demanded here.
  std::map<int, int64_t> last;
  for (const PSRecordDescriptor& d : ReadAll(rec)) {
    auto it = last.find(d.stream);
    if (it != last.end()) {
      // Strictly greater: two records of a stream at the same millisecond fail as well.
      EXPECT_GT(MomentMs(d), it->second) << "stream " << d.stream;
    }
    last[d.stream] = MomentMs(d);
  }
  // Without this an empty recording, or one that lost a stream, would pass the loop unnoticed.
  EXPECT_EQ(last.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Containers, RecToolClipTest,
                         ::testing::Values("mp4", "ts", "mkv"),
                         [](const ::testing::TestParamInfo<const char*>& c) {
                           // The container's name becomes the suffix of the test's name.
                           return std::string(c.param);
                         });

TEST_F(RecToolTest, RecordTimesCountFromStartOption) {
  fs::path rec = P("rec.ps");
  Import(Clip("mp4"), rec, {"--start", "2021-06-30T23:59:59.500Z"});
  std::vector<PSRecordDescriptor> all = ReadAll(rec);
  // 50 pictures, and 95 AAC frames: 96,000 samples in frames of 1,024 need 94, and the encoder
  // adds one to start up.
  ASSERT_EQ(all.size(), 50u + 95u);
  int64_t start = MomentMs(all[0]);
  int64_t last = start;
  for (const PSRecordDescriptor& d : all) {
    // The earliest and latest times are searched for, because records of two streams need not lie
    // in the file in strict time order.
    start = std::min(start, MomentMs(d));
    last = std::max(last, MomentMs(d));
  }
  // The first record is exactly at the given start, its half second included.
  EXPECT_EQ(start, CPSFile::RecordTime(2021, 6, 30, 23, 59, 59) * 1000 + 500);
  // Two seconds of frames cross midnight into July.
  EXPECT_GT(last, start + 1900);
  // The last record begins a little before the two seconds are over or, in the slightly longer
  // audio, just after; 200 ms leaves room for that.
  EXPECT_LT(last, start + 2200);
  // 23:59:59.5 on 30 June plus nearly 2 s is 1 July.
  EXPECT_EQ(all.back().month, 7);
}

TEST_F(RecToolTest, RawElementaryStreamFramesFollowFrameRate) {
  // A raw H.264 stream carries no time stamps; frames are 40 ms apart.
  fs::path raw = P("clip.h264");
  RunResult r = Run("ffmpeg -v error -y -i " + HostQuote(Clip("mp4")) +
                    " -map 0:v -c copy -f h264 " + HostQuote(raw));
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
                        "packet=flags -of csv=p=0 " + HostQuote(clip));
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
    // Ranges include their start and exclude their end: a record at 400 ms is marked, one at 800
    // ms is not.
    bool inside = (t >= 400 && t < 800) || (t >= 1200 && t < 1500);
    EXPECT_EQ(d.flags, inside ? 0x80 : 0) << "record at " << t << " ms";
    ++counts[inside];
  }
  // Guards against a loop that met one kind only. The ranges cover 0.7 s of about 2 s, so both
  // bounds are well below what the clip yields.
  EXPECT_GT(counts[true], 20);
  EXPECT_GT(counts[false], 80);
}

TEST_F(RecToolTest, StandardsAndNamesComeFromOptions) {
  fs::path rec = P("rec.ps");
  // The clip stays an ordinary H.264 and AAC one; the test looks at how the recording is labelled,
  // not at whether its data fits the label.
  Import(Clip("mp4"), rec,
         {"--video-standard", "6", "--audio-standard", "9", "--video-name",
          "lobby", "--audio-name", "lobby-mic", "--name", "front door"});
  RunResult r = Rec({"info", rec.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  // "unnamed" is what info prints for an audio standard it has no name for.
  ExpectContains(r.out, {"name: \"front door\"",
                         "video, standard 6 (played as H.265), number 0, "
                         "mode 0, 320x240, name \"lobby\"",
                         "audio, standard 9 (unnamed), ",
                         "name \"lobby-mic\""});
}

TEST_F(RecToolTest, StreamSelectionKeepsOnlyChosenStreams) {
  fs::path rec = P("rec.ps");
  Import(Clip("mp4"), rec, {"--audio", "none"});
  CPSFile file;
  ASSERT_EQ(file.OpenForReading(rec.string()), kPSOk);
  EXPECT_EQ(file.RecordCount(0), 50u);
  // The total equals the video count, so no other stream holds a record.
  EXPECT_EQ(file.RecordCount(kPSSelectOverall), 50u);
}

// ---- an independent demuxer reads what CPSFile writes ----------------------

// Splits an H.264 elementary stream made with access unit delimiters into
// access units (each begins with the delimiter's start code).
std::vector<Bytes> AccessUnits(const Bytes& es) {
  std::vector<size_t> starts;
  // The bound leaves room for the byte after the start code, which is read as well.
  for (size_t i = 0; i + 4 < es.size(); ++i) {
    // A four-byte start code followed by a NAL unit of type 9, the access unit delimiter; the type
    // is in the low five bits.
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 0 && es[i + 3] == 1 &&
        (es[i + 4] & 0x1F) == 9) {
      starts.push_back(i);
    }
  }
  std::vector<Bytes> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    // A unit ends where the next one starts, the last one at the end of the data. Bytes before the
    // first delimiter belong to no unit and are dropped.
    size_t end = k + 1 < starts.size() ? starts[k + 1] : es.size();
    units.emplace_back(es.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                       es.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return units;
}

// The bytes with every run of zeros before a start code cut to two and
// trailing zeros removed: the forms demuxers and muxers are free to change.
Bytes WithoutStartCodePadding(const Bytes& in) {
  // 00 00 00 01 65 becomes 00 00 01 65, while zeros in front of any other byte stay as they are.
  // Both sides of a comparison must go through this.
  Bytes out;
  size_t i = 0;
  while (i < in.size()) {
    size_t j = i;
    while (j < in.size() && in[j] == 0) ++j;
    size_t zeros = j - i;
    if (j == in.size()) break;  // trailing zeros
    // Only a run that ends in 01 is a start code; shortening other runs would change real data.
    if (zeros >= 2 && in[j] == 1) zeros = 2;
    out.insert(out.end(), zeros, 0);
    out.push_back(in[j]);
    // Each round uses up at least the one byte that is not zero, so the loop always ends.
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
        HostQuote(es));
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
    // Cleared first, so that fields not set below, the minute among them, are zero.
    PSRecordDescriptor d;
    std::memset(&d, 0, sizeof(d));
    d.stream = stream;
    d.year = 2020;
    d.month = 5;
    d.day = 4;
    d.hour = 12;
    // 1,000 ms becomes second 1 and millisecond 0. The minute is never set, so `ms` must stay
    // below 60,000.
    d.second = ms / 1000;
    d.millisecond = ms % 1000;
    // Points into the caller's bytes, which live until AppendRecord has returned.
    d.payload = payload.data();
    d.payloadSize = static_cast<uint32_t>(payload.size());
    return file->AppendRecord(d);
  }

  // The access units as they were appended, kept for comparison with what ffmpeg gets out of the
  // file.
  std::vector<Bytes> units_;
};

TEST_F(RecToolDemuxTest, FfprobeSeesProgramStreamWithH264) {
  WriteRecording();
  if (HasFatalFailure()) return;
  RunResult r = Run("ffprobe -v error -show_entries format=format_name "
                    "-of default=nw=1:nk=1 " + HostQuote(P("rec.ps")));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "mpeg\n");
  EXPECT_EQ(Probe(P("rec.ps"), "stream=codec_name,width,height"),
            "h264,320,240");
}

TEST_F(RecToolDemuxTest, FfmpegDemuxedVideoEqualsAppendedPayloads) {
  WriteRecording();
  if (HasFatalFailure()) return;
  fs::path out = P("demuxed.h264");
  RunResult r = Run("ffmpeg -v error -y -i " + HostQuote(P("rec.ps")) +
                    " -map 0:v:0 -c copy -f h264 " + HostQuote(out));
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
    // Leaving the base class's SetUp by a skip does not leave this one, and without ffmpeg there
    // is no directory to write into.
    if (IsSkipped()) return;
    fs::create_directory(P("adir"));
    std::ofstream(P("notes.txt")) << "not a video\n";
    std::ofstream(P("empty.mp4"));
    Bytes clip = ReadBytes(Clip("mp4"));
    // ffmpeg writes the index of an MP4 at the end unless told otherwise, so half a file has lost
    // it and cannot be opened.
    clip.resize(clip.size() / 2);
    WriteBytes(P("cut.mp4"), clip);
    // Clip has made clip.mp4 just above; this recording is the sound one that tests damage, export
    // or try to overwrite.
    Import(P("clip.mp4"), P("rec.ps"));
  }

  // Damages a copy of rec.ps as `damage` says and returns its path.
  fs::path Damaged(void (*damage)(Bytes* data, Bytes* index),
                   const std::string& name = "bad.ps") {
    // Both files are read anew on each call, so damage does not add up from case to case and
    // rec.ps itself stays whole.
    Bytes data = ReadBytes(P("rec.ps"));
    Bytes index = ReadBytes(P("rec.psi"));
    // A plain function pointer: the lambdas passed in cannot capture anything and work on the two
    // buffers alone.
    damage(&data, &index);
    WriteBytes(P(name), data);
    // An index is named like its recording with an i added: bad.ps has bad.psi.
    WriteBytes(P(name + "i"), index);
    return P(name);
  }

  // An AVI clip whose video carries a codec tag no decoder knows.
  void MakeUnknownCodecClip() {
    fs::path avi = MakeClip("known.avi", "-c:v mpeg4 -vtag XVID -an", 1,
                            "160x120");
    std::string bytes = ReadText(avi);
    // The new tag is as long as the old one, so no chunk size or offset in the AVI changes. It
    // does not contain the old tag, so the search comes to an end.
    for (size_t at; (at = bytes.find("XVID")) != std::string::npos;) {
      bytes.replace(at, 4, "QQQQ");
    }
    WriteBytes(P("unknown.avi"), Bytes(bytes.begin(), bytes.end()));
  }
};

// Offsets of the index: entries after the 64-byte header and 1,024-byte
// stream table, 32 bytes each; records after the 1,978-byte header area.
constexpr size_t kEntries = 1088;
constexpr size_t kRecords = 1978;

TEST_F(RecToolFailureTest, FailuresPrintOneLineAndLeaveNoOutput) {
  // Cuts the index inside an entry: (3000 - 1088) / 32 is 59.75. The full index has 145 record
  // entries and is far longer.
  Damaged([](Bytes*, Bytes* index) { index->resize(3000); });
  Damaged([](Bytes* data, Bytes*) { data->resize(data->size() - 100); },
          "short.ps");
  MakeUnknownCodecClip();
  // Times some 31,700 years after the start of the clock: no millisecond
  // count a recording could be made from.
  MakeClip("far.mkv", "-c:v mpeg4 -an -output_ts_offset 1000000000000", 1,
           "160x120");
  struct Case {
    std::vector<std::string> args;  // @NAME: a file in the test directory
    // 2 for a command line that is wrong in itself, 1 for one that fails on the files or data it
    // names.
    int code;
    // A part of the error text that must appear, chosen to tell this failure from the others.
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
      // A file that is no recording and has no index: the index is named.
      {{"info", "@empty.mp4"}, 1, "no index file"},
      {{"export", "@empty.mp4", "--stream", "0", "@out.ps"}, 1,
       "no index file"},
      // An estimate far beyond any disk's free space.
      {{"import", "@clip.mp4", "@out.ps", "--loop-to", "400000h"}, 1,
       " free on "},
      {{"import", "@far.mkv", "@out.ps"}, 1,
       "far.mkv: stream 0, packet 0: time stamp 1000000000000000 in time "
       "base 1/1000 cannot be represented"},
      {{"import", "@unknown.avi", "@out.ps"}, 1,
       "unknown codec (tag QQQQ), which this FFmpeg cannot decode"},
      {{"import", "@clip.mp4", "@out.ps", "--loop-to", "5x"}, 2,
       "--loop-to"},
      {{"import", "@clip.mp4", "@out.ps", "--loop-to", "0"}, 2, "--loop-to"},
      {{"import", "@clip.mp4", "@out.ps", "--motion-absolute"}, 2,
       "--motion-absolute needs --motion"},
      {{"import", "@clip.mp4", "@out.ps", "--size", "321x240"}, 2, "--size"},
      {{"import", "@clip.mp4", "@out.ps", "--fps", "0"}, 2, "--fps"},
      {{"import", "@clip.mp4", "@out.ps", "--bitrate", "fast"}, 2,
       "--bitrate"},
      {{"import", "@clip.mp4", "@out.ps", "--audio-codec", "opus"}, 2,
       "--audio-codec"},
      {{"info", "@bad.ps"}, 1, "bad.ps: damaged: "},
      {{"info", "@short.ps"}, 1, "short.ps: damaged: "},
      {{"check", "@bad.ps"}, 1, "bad.ps: damaged: "},
      {{"check", "@short.ps"}, 1, "short.ps: damaged: "},
      {{"check", "@notes.txt"}, 1, "notes.txt"},
      {{"export", "@rec.ps", "--stream", "5", "@out.ps"}, 1, "no records"},
      {{"export", "@rec.ps", "--stream", "32", "@out.ps"}, 2, "--stream"},
      {{"export", "@rec.ps", "@out.ps"}, 2, "--stream"},
      {{"export", "@missing.ps", "--stream", "0", "@out.ps"}, 1,
       "No such file"},
      {{"export", "@rec.ps", "--stream", "0", "@adir"}, 1, "is a directory"},
      {{"fleet", "@clip.mp4", "@fleet"}, 2, "--count is missing"},
      {{"fleet", "@clip.mp4", "@fleet", "--count", "256"}, 2, "--count"},
      {{"fleet", "@clip.mp4", "@fleet", "--count", "2", "--label-font",
        "@missing.ttf", "--label"},
       1, "missing.ttf"},
      {{"fleet", "@clip.mp4", "@notes.txt", "--count", "2"}, 1,
       "not a directory"},
      {{"fleet", "@clip.mp4", "@fleet", "--count", "2", "--jobs", "0"}, 2,
       "--jobs"},
      {{"fleet", "@clip.mp4", "@fleet", "--count", "2", "--jobs", "256"}, 2,
       "--jobs"},
      {{"fleet", "@clip.mp4", "@fleet", "--count", "2", "--jobs", "two"}, 2,
       "--jobs"},
      {{"frobnicate"}, 2, "unknown command"},
      {{}, 2, "no command"},
  };
  // The output path most cases name; nothing may exist there or under its working names
  // afterwards.
  fs::path out = P("out.ps");
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    // The checks in this loop do not return, so one failing case does not hide those after it.
    RunResult r = RecAt(c.args);
    EXPECT_EQ(r.code, c.code);
    // Usage errors add the hint to --help.
    EXPECT_EQ(Lines(r.err), c.code == 2 ? 2u : 1u) << r.err;
    // The 14 characters of the program's name, the colon and the space.
    EXPECT_EQ(r.err.compare(0, 14, "quorvane-rec: "), 0) << r.err;
    if (c.code == 2) {
      ExpectContains(r.err, {"\nTry 'quorvane-rec ", " --help'.\n"});
    }
    ExpectContains(r.err, {c.message});
    // The finished data file and its index, then the names they have while being written. A suffix
    // is put after the whole path, so out.ps.partial has the index out.ps.partiali.
    for (const char* suffix : {"", "i", ".partial", ".partiali",
                               ".clip.partial", ".clip.partiali"}) {
      EXPECT_FALSE(fs::exists(out.string() + suffix)) << suffix;
    }
    // A refused fleet must not even have made its directory.
    EXPECT_FALSE(fs::exists(P("fleet")));
  }
}

TEST_F(RecToolFailureTest, SameFileIsRefusedBeforeAnythingIsWritten) {
  fs::create_hard_link(P("clip.mp4"), P("link.mp4"));
  // Wine makes no symbolic links; there the cases through one are left out.
  std::error_code noLinks;
  fs::create_symlink(P("rec.ps"), P("sym.ps"), noLinks);
  fs::create_directory(P("fleet"));
  fs::copy_file(P("clip.mp4"), P("fleet/cam001.ps"));
  const char* kept[] = {"clip.mp4", "rec.ps", "rec.psi", "fleet/cam001.ps"};
  std::map<std::string, Bytes> before;
  for (const char* name : kept) before[name] = ReadBytes(P(name));
  struct Case {
    std::vector<std::string> args;  // @NAME: a file in the test directory
    const char* overwritten;
  } cases[] = {
      {{"import", "@clip.mp4", "@clip.mp4"}, "clip.mp4"},
      {{"import", "@clip.mp4", "@link.mp4"}, "clip.mp4"},
      {{"import", "@rec.ps", "@rec.psi"}, "rec.psi, the index of"},
      {{"import", "@sym.ps", "@rec.psi"}, "rec.psi, the index of"},
      {{"export", "@rec.ps", "--stream", "0", "@rec.ps"}, "rec.ps"},
      {{"export", "@rec.ps", "--stream", "0", "@rec.psi"}, "rec.psi"},
      {{"export", "@rec.ps", "--stream", "0", "@sym.ps"}, "rec.ps"},
      {{"fleet", "@fleet/cam001.ps", "@fleet", "--count", "1", "--force"},
       "cam001.ps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    if (noLinks && Shown(c.args).find("@sym.ps") != std::string::npos) {
      continue;
    }
    RunResult r = RecAt(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    ExpectContains(r.err, {"would overwrite", c.overwritten});
    for (const char* name : kept) {
      EXPECT_TRUE(ReadBytes(P(name)) == before[name]) << name;
    }
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      EXPECT_EQ(e.path().string().find(".partial"), std::string::npos)
          << e.path();
    }
  }
}

TEST_F(RecToolFailureTest, FleetBeyondTheFreeSpaceIsRefused) {
  RunResult r = Rec({"fleet", P("clip.mp4").string(), P("fleet").string(),
                     "--count", "2", "--loop-to", "400000h"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  // The message speaks of both cameras together: the space is reckoned for the whole fleet, not
  // camera by camera.
  ExpectContains(r.err, {"the 2 cameras would take about ", " free on ",
                         "--force"});
  // The directory itself has been made by then, but nothing was written into it.
  EXPECT_TRUE(fs::is_empty(P("fleet")));
}

TEST_F(RecToolFailureTest, ImportOverAnExistingRecordingNeedsForce) {
  const Bytes data = ReadBytes(P("rec.ps"));
  const Bytes index = ReadBytes(P("rec.psi"));
  // An index without its data file, for the second target below.
  fs::copy_file(P("rec.psi"), P("lone.psi"));
  // The data file, or its index alone, is an existing recording.
  for (const char* target : {"rec.ps", "lone.ps"}) {
    SCOPED_TRACE(target);
    RunResult r = Rec({"import", P("clip.mp4").string(), P(target).string(),
                       "--start", "2021-01-01T00:00:00Z"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    ExpectContains(r.err, {"exists", "--force"});
  }
  EXPECT_TRUE(ReadBytes(P("rec.ps")) == data);
  EXPECT_TRUE(ReadBytes(P("rec.psi")) == index);
  // The refusal left the lone index alone and put no data file beside it.
  EXPECT_FALSE(fs::exists(P("lone.ps")));
  RunResult r = Rec({"import", P("clip.mp4").string(), P("rec.ps").string(),
                     "--start", "2021-01-01T00:00:00Z", "--force", "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The new --start gives the records other times, and the index holds times, so an index that is
  // still equal would mean nothing was replaced.
  EXPECT_FALSE(ReadBytes(P("rec.psi")) == index);
  EXPECT_EQ(Rec({"check", P("rec.ps").string()}).code, 0);
}

TEST_F(RecToolFailureTest, FailedImportKeepsEarlierRecording) {
  Bytes data = ReadBytes(P("rec.ps"));
  Bytes index = ReadBytes(P("rec.psi"));
  // The first second still lies in 2127, so records are written before the year runs out. --force
  // permits replacing rec.ps, yet the old files may go only once the new ones are complete.
  RunResult r = Rec({"import", P("clip.mp4").string(), P("rec.ps").string(),
                     "--start", "2127-12-31T23:59:59Z", "--force"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(ReadBytes(P("rec.ps")) == data);
  EXPECT_TRUE(ReadBytes(P("rec.psi")) == index);
  // The unfinished files are removed as well.
  EXPECT_FALSE(fs::exists(P("rec.ps.partial")));
  EXPECT_FALSE(fs::exists(P("rec.ps.partiali")));
}

// Lowest byte first: 2A 01 00 00 is 298. The top byte is widened to unsigned before its shift,
// since a value from 0x80 on would not fit a signed int; the other three bytes fit.
uint32_t Le32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

// Sets the month of the little-endian date word at `at`.
void SetMonth(Bytes* bytes, size_t at, int month) {
  const int date = (*bytes)[at] | (*bytes)[at + 1] << 8;
  // The month takes four bits from bit 5 on, so 13 can be stored although no calendar has it. The
  // mask clears the old month and leaves the other bits of the date.
  const int changed = (date & ~(0x0F << 5)) | month << 5;
  (*bytes)[at] = static_cast<uint8_t>(changed);
  (*bytes)[at + 1] = static_cast<uint8_t>(changed >> 8);
}

TEST_F(RecToolFailureTest, CheckNamesFirstDisagreement) {
  struct Case {
    const char* what;
    // Changes a fresh copy in place. Flipping a bit with ^= is sure to change the byte, whatever
    // it held.
    void (*damage)(Bytes* data, Bytes* index);
    // The place check must name: which entry or record, and what disagrees there.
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
         // The header keeps the number of records at byte 20, and the segment entries follow the
         // record entries. With 145 records the first segment is at 1088 + 32 * 145 = 5728.
         size_t records = Le32(*index, 20);
         (*index)[kEntries + 32 * records + 1] ^= 0x20;
       },
       "segment 0"},
      {"stream table count",
       [](Bytes*, Bytes* index) { (*index)[64] ^= 1; },
       "stream table entry 0"},
      {"month 13 in record 3, index and packet alike",
       [](Bytes* data, Bytes* index) {
         // Index and packet get the same wrong month. Changing one of them alone would be reported
         // as a disagreement, and the range check would not be reached.
         const size_t entry = kEntries + 32 * 3;
         // The position in an entry counts units of 32 bytes from the first record, not bytes.
         const size_t packet = kRecords + 32 * size_t{Le32(*index, entry + 12)};
         SetMonth(index, entry + 6, 13);
         SetMonth(data, packet + 30, 13);
       },
       "record 3: date or time of day out of range (month 13"},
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


// ---- conversion, loops and fleets ------------------------------------------

// The frames ffprobe decodes from `file`'s first video stream.
std::string DecodedFrames(const fs::path& file) {
  RunResult r = Shell("ffprobe -v error -count_frames -select_streams v:0 "
                      "-show_entries stream=nb_read_frames "
                      "-of default=nw=1:nk=1 " +
                          HostQuote(file),
                      file.parent_path());
  EXPECT_EQ(r.code, 0) << r.err;
  return r.out.substr(0, r.out.find('\n'));
}

// Times of the records of one stream, with their frame types and flags.
struct StreamTimes {
  // The three vectors run in step: element k of each belongs to the same record.
  std::vector<int64_t> ms;  // from the recording's first record
  std::vector<int> types;
  std::vector<int> flags;
};

std::map<int, StreamTimes> TimesByStream(const fs::path& rec) {
  std::vector<PSRecordDescriptor> all = ReadAll(rec);
  std::map<int, StreamTimes> by;
  if (all.empty()) return by;
  int64_t origin = MomentMs(all[0]);
  for (const PSRecordDescriptor& d : all) {
    // The earliest time of all streams, not that of the first record, so no time comes out
    // negative and the streams share one zero.
    origin = std::min(origin, MomentMs(d));
  }
  for (const PSRecordDescriptor& d : all) {
    // Creates the entry at the first record of a stream; a stream without records has no entry
    // here.
    StreamTimes& t = by[d.stream];
    t.ms.push_back(MomentMs(d) - origin);
    t.types.push_back(d.frameType);
    t.flags.push_back(d.flags);
  }
  return by;
}

// Expects times that rise with no step longer than `maxGapMs`.
void ExpectSteadyTimes(const StreamTimes& t, int64_t maxGapMs,
                       const char* what) {
  SCOPED_TRACE(what);
  int64_t longest = 0;
  // Begins at the second record, so a stream with fewer than two passes; callers check the number
  // of records where it matters.
  for (size_t k = 1; k < t.ms.size(); ++k) {
    ASSERT_GT(t.ms[k], t.ms[k - 1]) << "record " << k;
    longest = std::max(longest, t.ms[k] - t.ms[k - 1]);
  }
  EXPECT_LE(longest, maxGapMs);
}

// One input clip in codecs that import has to convert at least in part, with the texts that should
// result.
struct ForeignCodec {
  const char* file;
  const char* codecs;         // ffmpeg options that make the clip
  const char* said;           // what import says it converts
  const char* audioStandard;  // as info shows it
  const char* audioCodec;     // as ffprobe names the exported audio
};

// A case prints, and is named, as its clip's container ("webm").
std::string ContainerOf(const ForeignCodec& c) {
  const std::string file = c.file;
  // The part after the last dot: clip.webm gives webm.
  return file.substr(file.rfind('.') + 1);
}
// googletest finds this by argument type and prints the file name in place of the struct's raw
// bytes.
void PrintTo(const ForeignCodec& c, std::ostream* out) { *out << c.file; }

class RecToolConversionTest
    : public RecToolTest,
      public ::testing::WithParamInterface<ForeignCodec> {};

TEST_P(RecToolConversionTest, ConvertedClipExportsToEveryFrame) {
  const ForeignCodec& c = GetParam();
  fs::path clip = MakeClip(c.file, c.codecs);
  fs::path rec = P("rec.ps");
  RunResult r = Rec({"import", clip.string(), rec.string(), "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  ExpectContains(r.err, {"quorvane-rec: converting ", c.said});
  RunResult info = Rec({"info", rec.string()});
  ExpectContains(info.out, {"video, standard 4 (H.264)", c.audioStandard});

  fs::path video = P("video.h264");
  fs::path audio = P("audio.es");
  ASSERT_EQ(Rec({"export", rec.string(), "--stream", "0", video.string()})
                .code, 0);
  ASSERT_EQ(Rec({"export", rec.string(), "--stream", "16", audio.string()})
                .code, 0);
  EXPECT_EQ(DecodedFrames(clip), "50");
  EXPECT_EQ(DecodedFrames(video), "50");
  EXPECT_EQ(Probe(video, "stream=codec_name,width,height"), "h264,320,240");
  RunResult decoded = Run("ffmpeg -v error -i " + HostQuote(audio) +
                          " -f null - && ffprobe -v error -show_entries "
                          "stream=codec_name -of csv=p=0 " +
                          HostQuote(audio));
  EXPECT_EQ(decoded.code, 0) << decoded.err;
  EXPECT_EQ(decoded.out, std::string(c.audioCodec) + "\n");
  EXPECT_EQ(decoded.err, "");
}

// The two clips differ in their audio: Opus becomes AAC, while MP2 is kept. The newline in the
// second text shows that the line ends after the video, so no audio conversion is announced.
INSTANTIATE_TEST_SUITE_P(
    Codecs, RecToolConversionTest,
    ::testing::Values(
        ForeignCodec{"clip.webm",
                     "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 25 "
                     "-c:a libopus",
                     "video0 from vp9 to H.264 (the recording format cannot "
                     "carry it), audio0 from opus to AAC",
                     "audio, standard 2 (AAC)", "aac"},
        ForeignCodec{"clip.mpg", "-c:v mpeg2video -g 25 -c:a mp2",
                     "video0 from mpeg2video to H.264 (the recording format "
                     "cannot carry it)\n",
                     "audio, standard 1 (MPEG audio)", "mp2"}),
    [](const ::testing::TestParamInfo<ForeignCodec>& c) {
      return ContainerOf(c.param);
    });

TEST_F(RecToolTest, TranscodeAppliesEncoderSettings) {
  fs::path rec = P("rec.ps");
  // Both streams could be kept as they are; --transcode makes import encode them anew, and so the
  // encoder settings apply.
  RunResult r = Rec({"import", Clip("mp4").string(), rec.string(),
                     "--transcode", "--size", "160x120", "--fps", "10",
                     "--gop", "5", "--audio-codec", "mulaw", "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err;
  ExpectContains(r.err, {"video0 from h264 to H.264 (--transcode), audio0 "
                         "from aac to G.711 mu-law (--transcode)"});
  std::map<int, StreamTimes> by = TimesByStream(rec);
  // Two seconds at 10 fps.
  ASSERT_EQ(by[0].types.size(), 20u);
  for (size_t k = 0; k < by[0].types.size(); ++k) {
    // With a group of five, pictures 0, 5, 10 and 15 are key frames.
    EXPECT_EQ(by[0].types[k], k % 5 == 0 ? 0 : 2) << k;
    EXPECT_EQ(by[0].ms[k] - by[0].ms[0], static_cast<int64_t>(k) * 100) << k;
  }
  // 160 samples at 8,000 Hz last 20 ms, so a longer step would be a lost buffer.
  ExpectSteadyTimes(by[16], 20, "audio");
  RunResult info = Rec({"info", rec.string()});
  // 120 is no multiple of 16, so the recording's size field rounds up to 128; the coded pictures
  // themselves are still 120 high, as the last check shows.
  ExpectContains(info.out, {"standard 4 (H.264), number 0, mode 0, 160x128",
                            "standard 4 (G.711 mu-law), number 0, mode 0, "
                            "8000 Hz, 160 samples per buffer"});
  fs::path video = P("video.h264");
  ASSERT_EQ(Rec({"export", rec.string(), "--stream", "0", video.string()})
                .code, 0);
  EXPECT_EQ(Probe(video, "stream=codec_name,width,height,nb_read_frames",
                  "-count_frames"),
            "h264,160,120,20");
}

// The timing information of the first sequence parameter set of a raw
// H.264 stream, as ffmpeg's trace_headers filter reads it:
// "num_units_in_tick time_scale fixed_frame_rate_flag".
std::string StreamTiming(const fs::path& es) {
  RunResult r = Shell("ffmpeg -hide_banner -loglevel debug -i " +
                          HostQuote(es) +
                          " -c:v copy -bsf:v trace_headers -f null -",
                      es.parent_path());
  std::string timing;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    for (const char* field :
         {"num_units_in_tick", "time_scale", "fixed_frame_rate_flag"}) {
      const size_t at = line.find(std::string(" ") + field + " ");
      if (at == std::string::npos || timing.find(field) != std::string::npos) {
        continue;
      }
      timing += std::string(timing.empty() ? "" : " ") + field + "=" +
                line.substr(line.rfind(' ') + 1);
    }
  }
  return timing;
}

// Transcoded video carries the clip's own frame rate: exact for a constant
// rate (also one --fps sets), the average with the fixed-rate flag off for
// a variable one; a copied stream keeps the clip's own timing.
TEST_F(RecToolTest, VideoTellsItsTrueFrameRate) {
  const fs::path cfr = MakeClip("cfr.mp4", "-c:v libx264 -g 25 -an", 2,
                                "160x120");
  // 30 ms and 50 ms apart by turns: 25 frames a second on average.
  const fs::path vfr = MakeClip(
      "vfr.mp4",
      "-vf \"setpts='(floor(N/2)*80+mod(N\\,2)*30)/1000/TB'\" "
      "-fps_mode passthrough -c:v libx264 -g 25 -an",
      2, "160x120");
  fs::path source = P("source.h264");
  ASSERT_EQ(Run("ffmpeg -v error -y -i " + HostQuote(cfr) +
                " -c:v copy -bsf:v h264_mp4toannexb " + HostQuote(source))
                .code,
            0);
  struct Case {
    fs::path clip;
    std::vector<std::string> options;
    const char* rates;   // ffprobe's r_frame_rate,avg_frame_rate
    std::string timing;  // StreamTiming
  } cases[] = {
      {cfr, {"--transcode"}, "25/1,25/1",
       "num_units_in_tick=1 time_scale=50 fixed_frame_rate_flag=1"},
      {cfr, {"--transcode", "--fps", "10"}, "10/1,10/1",
       "num_units_in_tick=1 time_scale=20 fixed_frame_rate_flag=1"},
      {cfr, {}, "", StreamTiming(source)},
      {vfr, {"--transcode"}, "", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path rec = P("rec" + std::to_string(n) + ".ps");
    const fs::path es = P("rec" + std::to_string(n++) + ".h264");
    Import(c.clip, rec, c.options);
    ASSERT_EQ(Rec({"export", rec.string(), "--stream", "0", es.string()}).code,
              0);
    const std::string shown = c.clip.filename().string() + Shown(c.options);
    if (*c.rates != '\0') {
      EXPECT_EQ(Probe(es, "stream=r_frame_rate,avg_frame_rate"), c.rates)
          << shown;
    }
    const std::string timing = StreamTiming(es);
    ASSERT_FALSE(timing.empty()) << shown;
    if (!c.timing.empty()) {
      EXPECT_EQ(timing, c.timing) << shown;
      continue;
    }
    // The variable clip: its average as ffprobe gives it, not fixed.
    const std::string average = Probe(c.clip, "stream=avg_frame_rate");
    const double rate = std::stod(average) /
                        std::stod(average.substr(average.find('/') + 1));
    unsigned units = 0, scale = 0, fixed = 9;
    ASSERT_EQ(std::sscanf(timing.c_str(),
                          "num_units_in_tick=%u time_scale=%u "
                          "fixed_frame_rate_flag=%u",
                          &units, &scale, &fixed),
              3)
        << timing;
    EXPECT_NEAR(scale / (2.0 * units), rate, 0.01) << timing << " " << average;
    EXPECT_GT(std::fabs(rate - 25), 0.1) << average;
    EXPECT_EQ(fixed, 0u) << timing;
  }
}

// Pictures that players turn by the clip's display matrix: the transcoder
// turns them as ffmpeg does (the size swaps for a quarter turn, and the
// picture matches ffmpeg's turned one); a copy warns once and names
// --transcode.
TEST_F(RecToolTest, TranscodeTurnsThePictureAsItsDisplayMatrixSays) {
  const fs::path plain = MakeClip("plain.mp4", "-c:v libx264 -g 25 -an", 1,
                                  "160x96");
  for (const char* rotate : {"90", "180", "270"}) {
    const std::string r = rotate;
    const fs::path clip = P("turned" + r + ".mp4");
    ASSERT_EQ(Run("ffmpeg -v error -y -i " + HostQuote(plain) +
                  " -c copy -metadata:s:v rotate=" + r + " " +
                  HostQuote(clip))
                  .code,
              0);
    const fs::path rec = P("rec" + r + ".ps");
    const fs::path es = P("rec" + r + ".h264");
    Import(clip, rec, {"--transcode"});
    ASSERT_EQ(Rec({"export", rec.string(), "--stream", "0", es.string()}).code,
              0);
    const std::string size = r == "180" ? "160,96" : "96,160";
    EXPECT_EQ(Probe(es, "stream=width,height"), size) << r;
    // Ours against ffmpeg's own turned picture, grey, first frame.
    const fs::path ours = P("ours" + r + ".y");
    const fs::path theirs = P("theirs" + r + ".y");
    for (const auto& io :
         {std::make_pair(es, ours), std::make_pair(clip, theirs)}) {
      ASSERT_EQ(Run("ffmpeg -v error -y -i " + HostQuote(io.first) +
                    " -frames:v 1 -f rawvideo -pix_fmt gray " +
                    HostQuote(io.second))
                    .code,
                0);
    }
    const Bytes a = ReadBytes(ours), b = ReadBytes(theirs);
    ASSERT_EQ(a.size(), b.size()) << r;
    ASSERT_EQ(a.size(), 96u * 160u) << r;
    double diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff += std::abs(a[i] - b[i]);
    EXPECT_LT(diff / static_cast<double>(a.size()), 6.0) << r;

    RunResult copied = Rec({"import", clip.string(),
                            P("copy" + r + ".ps").string(), "--quiet"});
    ASSERT_EQ(copied.code, 0) << copied.err;
    EXPECT_EQ(Lines(copied.err), 1u) << copied.err;
    ExpectContains(copied.err, {"quorvane-rec: warning: video0: players turn "
                                "this picture",
                                "the server will see it unturned",
                                "give --transcode to turn it"});
  }
}

// A ten-second clip with B-frames, looped to a minute: every stream goes on
// with rising times and no gap at the seams, each repeat begins with a key
// frame, and motion ranges follow the clip or the whole recording.
TEST_F(RecToolTest, LoopToRepeatsClipWithSteadyTimes) {
  fs::path clip = MakeClip("ten.mp4", "-c:v libx264 -bf 2 -g 50 -c:a aac",
                           10, "160x120");
  fs::path rec = P("rec.ps");
  RunResult r = Rec({"import", clip.string(), rec.string(), "--loop-to",
                     "60s", "--motion", "1-2", "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Rec({"check", rec.string()}).code, 0);
  std::map<int, StreamTimes> by = TimesByStream(rec);
  const StreamTimes& video = by[0];
  // 60 s at 25 fps, six passes of 250 pictures.
  ASSERT_EQ(video.ms.size(), 1500u);
  // The last picture starts one frame interval before the minute is full.
  EXPECT_EQ(video.ms.back() - video.ms.front(), 60000 - 40);
  // Up to three frame intervals are allowed, because with B-frames decoding times need not be
  // evenly spaced.
  ExpectSteadyTimes(video, 3 * 40, "video");
  ExpectSteadyTimes(by[16], 3 * 40, "audio");
  // Audio fills the minute to within 100 ms and does not run past it.
  EXPECT_GT(by[16].ms.back(), 59900);
  EXPECT_LT(by[16].ms.back(), 60000);
  for (size_t k = 0; k < video.ms.size(); ++k) {
    int64_t t = video.ms[k] - video.ms[0];
    // Multiples of 10 s are the first pictures of the passes. A decoder that enters at a seam
    // needs a key frame there.
    if (t % 10000 == 0) {
      EXPECT_EQ(video.types[k], 0) << "repeat at " << t;
    }
    // Ranges count from the start of each pass: at 31,400 ms the clip is at 1,400 ms, inside 1-2,
    // so the record is marked.
    EXPECT_EQ(video.flags[k], t % 10000 >= 1000 && t % 10000 < 2000 ? 0x80 : 0)
        << t;
  }
  fs::path es = P("video.h264");
  ASSERT_EQ(Rec({"export", rec.string(), "--stream", "0", es.string()}).code,
            0);
  // Counts what can be decoded, not just what is stored: a broken reference at a seam would lose
  // pictures here.
  EXPECT_EQ(DecodedFrames(es), "1500");

  // 1m is the same length as 60s. The second import goes over the first recording, hence --force.
  r = Rec({"import", clip.string(), rec.string(), "--loop-to", "1m",
           "--motion", "15-16", "--motion-absolute", "--quiet", "--force"});
  ASSERT_EQ(r.code, 0) << r.err;
  by = TimesByStream(rec);
  for (size_t k = 0; k < by[0].ms.size(); ++k) {
    int64_t t = by[0].ms[k] - by[0].ms[0];
    // Counted from the start of the recording, the range appears once and not in each pass.
    EXPECT_EQ(by[0].flags[k], t >= 15000 && t < 16000 ? 0x80 : 0) << t;
  }
}

// The looped minute played through the test host and the plug-in for 30 s:
// the video arrives at the clip's rate with no gap longer than three frame
// intervals, across the seams at 10 s, 20 s and 30 s.
TEST_F(RecToolTest, LoopedRecordingPlaysWithoutGapsAtItsSeams) {
  fs::path clip = MakeClip("ten.mp4", "-c:v libx264 -bf 2 -g 50 -c:a aac",
                           10, "160x120");
  fs::path rec = P("rec.ps");
  RunResult r = Rec({"import", clip.string(), rec.string(), "--loop-to",
                     "60s", "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Gives device 1 the recording as its source, with #1.1.1 added to the path, and has the host
  // write its figures to a file.
  r = Host({"--seconds", "30", "--stats", P("stats.json").string(),
            "--device", "1=" + rec.string() + "#1.1.1"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::string stats = ReadText(P("stats.json"));
  // The figures are searched as text, not parsed: the first gaps entry after the video channel's
  // kind is taken to be its own. Spacing or order of the keys cannot change without changing this
  // test.
  const size_t video = stats.find("\"kind\": \"video\"");
  ASSERT_NE(video, std::string::npos) << stats;
  const std::string gaps = "\"gaps\": {\"count\": ";
  const size_t at = stats.find(gaps, video);
  ASSERT_NE(at, std::string::npos) << stats;
  // The comma shows that the number ends there: exactly zero gaps.
  EXPECT_EQ(stats.substr(at + gaps.size(), 2), "0,") << stats;
}

// The payload of record `index` of stream `s`.
Bytes Payload(const fs::path& rec, uint16_t s, uint32_t index) {
  CPSFile file;
  EXPECT_EQ(file.OpenForReading(rec.string()), kPSOk);
  // Large enough for any record; the read sets d.size to the length actually used.
  Bytes buffer(kPSMaxRecordSize);
  PSRecordDescriptor d;
  std::memset(&d, 0, sizeof(d));
  d.stream = s;
  d.index = index;
  d.buffer = buffer.data();
  d.size = static_cast<uint32_t>(buffer.size());
  EXPECT_EQ(file.ReadRecord(d), kPSOk);
  // The record is a whole PES packet. Byte 8 holds the length of the optional header fields after
  // it, so with 5 there the payload begins at byte 14.
  size_t start = 9u + buffer[8];
  return Bytes(buffer.begin() + static_cast<std::ptrdiff_t>(start),
               buffer.begin() + d.size);
}

TEST_F(RecToolTest, FleetGivesEachCameraItsOwnNamesAndStart) {
  fs::path clip = MakeClip("ten.mp4", "-c:v libx264 -g 25 -c:a aac", 10,
                           "160x120");
  fs::path dir = P("fleet");
  RunResult r = Rec({"fleet", clip.string(), dir.string(), "--count", "3",
                     "--offset-step", "3s", "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ExpectContains(r.out, {"quorvane-host --config "});
  std::vector<Bytes> firsts;
  for (int k = 1; k <= 3; ++k) {
    std::string cam = "cam00" + std::to_string(k);
    fs::path rec = dir / (cam + ".ps");
    SCOPED_TRACE(cam);
    EXPECT_EQ(Rec({"check", rec.string()}).code, 0);
    RunResult info = Rec({"info", rec.string()});
    ExpectContains(info.out, {("name: \"" + cam + " ten.mp4\"").c_str(),
                              ("name \"" + cam + "-video0\", 250 records")
                                  .c_str(),
                              ("name \"" + cam + "-audio0\"").c_str()});
    firsts.push_back(Payload(rec, 0, 0));
    std::map<int, StreamTimes> by = TimesByStream(rec);
    EXPECT_EQ(by[0].types[0], 0);
    ExpectSteadyTimes(by[0], 40, "video");
  }
  EXPECT_FALSE(firsts[0] == firsts[1]);
  EXPECT_FALSE(firsts[1] == firsts[2]);
  EXPECT_FALSE(firsts[0] == firsts[2]);
  // Camera 2 begins 3 s into the clip, where camera 1 is 3 s later.
  EXPECT_TRUE(Payload(dir / "cam001.ps", 0, 75) == firsts[1]);
  EXPECT_TRUE(Payload(dir / "cam001.ps", 0, 150) == firsts[2]);

  std::string document = PlainLines(ReadText(dir / "fleet.xml"));
  const fs::path absolute = fs::canonical(dir);
  for (int k = 1; k <= 3; ++k) {
    const std::string camera = "cam00" + std::to_string(k) + ".ps#1.1.1";
    std::string device = "<Device Number=\"" + std::to_string(k) +
                         "\" ipAddress=\"" + (absolute / camera).string() +
                         "\" Enabled=\"1\" />";
    ExpectContains(document, {device.c_str()});
  }
  ExpectContains(document, {"<Xarv Delta=\"1\">", "<Devices ID=\"4718592\">"});
}

TEST_F(RecToolTest, FleetIntoNonEmptyDirectoryNeedsForce) {
  fs::path clip = Clip("mp4");
  fs::path dir = P("fleet");
  fs::create_directory(dir);
  std::ofstream(dir / "notes.txt", std::ios::binary) << "keep\n";
  RunResult r = Rec({"fleet", clip.string(), dir.string(), "--count", "2"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  ExpectContains(r.err, {"is not empty", "--force"});
  EXPECT_EQ(std::distance(fs::directory_iterator(dir),
                          fs::directory_iterator()),
            1);
  r = Rec({"fleet", clip.string(), dir.string(), "--count", "2", "--force",
           "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir / "cam002.psi"));
  EXPECT_EQ(ReadText(dir / "notes.txt"), "keep\n");
}

// Imports and fleets loop without a seam unless --rest says otherwise; info
// tells which.
TEST_F(RecToolTest, RecordingsAreSeamlessUnlessMadeWithRest) {
  fs::path clip = Clip("mp4");
  struct Case {
    std::vector<std::string> args;
    // Where the recording ends up, since a fleet takes a directory and names the files itself.
    fs::path recording;
    const char* loop;
  };
  // Each case writes to a place of its own, so none of them needs --force.
  const Case cases[] = {
      {{"import", clip.string(), P("a.ps").string()}, P("a.ps"),
       "loop: seamless"},
      {{"import", clip.string(), P("b.ps").string(), "--rest"}, P("b.ps"),
       "loop: rest (1 s between passes)"},
      {{"fleet", clip.string(), P("f").string(), "--count", "1", "--rest"},
       P("f") / "cam001.ps", "loop: rest (1 s between passes)"},
      {{"fleet", clip.string(), P("g").string(), "--count", "1"},
       P("g") / "cam001.ps", "loop: seamless"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loop);
    std::vector<std::string> args = c.args;
    // Appended here so that the table shows just what differs between the cases.
    args.push_back("--quiet");
    RunResult r = Rec(args);
    ASSERT_EQ(r.code, 0) << r.err;
    RunResult info = Rec({"info", c.recording.string()});
    ExpectContains(info.out, {c.loop});
  }
}

// Camera k's conditions come (k - 1) steps later; a file with a bad line is
// refused before anything is written, and a fleet without conditions
// removes those of an earlier one.
TEST_F(RecToolTest, FleetWritesEachCamerasConditionsLater) {
  fs::path clip = Clip("mp4");
  fs::path file = P("conditions.txt");
  std::ofstream(file) << "# weather\nat 10s offline 5s  # dies\n"
                         "every 1m drop 30% for 20s\n";
  fs::path dir = P("fleet");
  RunResult r = Rec({"fleet", clip.string(), dir.string(), "--count", "3",
                     "--conditions", file.string(), "--conditions-step", "30s",
                     "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Camera 1 is shifted by nothing and gets the file's text unchanged, "offline 5s" without its
  // "for" included.
  EXPECT_EQ(ReadText(dir / "cam001.ps.conditions"),
            "# weather\nat 10s offline 5s  # dies\nevery 1m drop 30% for 20s\n");
  // Two steps of 30 s: 10 s becomes 70 s, and the repetition that first came at 1 m now starts
  // from 2 m. Comments stay, but a shifted line is written out in its full form.
  EXPECT_EQ(ReadText(dir / "cam003.ps.conditions"),
            "# weather\nat 70s offline for 5s  # dies\n"
            "every 1m from 2m drop 30% for 20s\n");

  // A misspelt word; the message must give the number of the line and the words that would do.
  std::ofstream(file) << "at 1s frez 1s\n";
  r = Rec({"fleet", clip.string(), P("bad").string(), "--count", "1",
           "--conditions", file.string()});
  EXPECT_EQ(r.code, 1);
  ExpectContains(r.err, {"line 1: expected offline, freeze, drop or jitter"});
  // The conditions are read before the output directory is made.
  EXPECT_FALSE(fs::exists(P("bad")));

  r = Rec({"fleet", clip.string(), dir.string(), "--count", "3", "--force",
           "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir / "cam002.ps.conditions"));
}

// On a picture of one colour only the label tells cameras apart.
TEST_F(RecToolTest, LabelMarksEachCamerasPictures) {
  fs::path clip = P("blue.mp4");
  RunResult r = Run("ffmpeg -v error -y -f lavfi -i color=c=blue:size="
                    "160x120:rate=10 -t 1 -c:v libx264 " +
                    HostQuote(clip));
  ASSERT_EQ(r.code, 0) << r.err;
  auto firstPicture = [&](const std::string& dir, int k) {
    fs::path es = P(dir + std::to_string(k) + ".h264");
    RunResult ex = Rec({"export", (P(dir) / ("cam00" + std::to_string(k) +
                                             ".ps")).string(),
                        "--stream", "0", es.string()});
    EXPECT_EQ(ex.code, 0) << ex.err;
    RunResult md5 = Run("ffmpeg -v error -i " + HostQuote(es) +
                        " -frames:v 1 -f framemd5 -");
    EXPECT_EQ(md5.code, 0) << md5.err;
    return md5.out.substr(md5.out.rfind(',') + 1);
  };
  for (const char* dir : {"plain", "labelled"}) {
    std::vector<std::string> args = {"fleet", clip.string(), P(dir).string(),
                                     "--count", "2", "--quiet"};
    if (std::string(dir) == "labelled") args.push_back("--label");
    r = Rec(args);
    ASSERT_EQ(r.code, 0) << r.err;
  }
  EXPECT_EQ(firstPicture("plain", 1), firstPicture("plain", 2));
  EXPECT_NE(firstPicture("labelled", 1), firstPicture("labelled", 2));
  EXPECT_NE(firstPicture("labelled", 1), firstPicture("plain", 1));
  EXPECT_EQ(DecodedFrames(P("labelled1.h264")), "10");
}

// Two captures joined into one MPEG-TS file, the second one's times 16
// hours later: the jump is closed up to one frame interval and reported in
// one line, whatever the number of streams.  A pause of 420 ms between
// them is kept as it is.  (A jump backward in MPEG-TS times reads
// as a forward one: FFmpeg takes it for the wrap of the 33-bit clock.)
TEST_F(RecToolTest, ImportClosesTimeJumpsOfJoinedCapturesAndSaysSo) {
  const std::string codecs = "-c:v libx264 -g 25 -c:a aac";
  fs::path early = MakeClip("early.ts", codecs);
  // Both offsets are measured against the same 2.080 s: 2.5 - 2.080 leaves the 420 ms pause, and
  // 57,600 - 2.080 is the 57,597.920 s in the warning.
  fs::path paused = MakeClip("paused.ts", codecs + " -output_ts_offset 2.5");
  fs::path late = MakeClip("late.ts", codecs + " -output_ts_offset 57600");
  struct Case {
    const char* name;
    fs::path second;
    // 100 pictures have 99 intervals of 40 ms between them; a pause that is kept adds its own
    // length.
    int64_t spanMs;  // from the first video frame to the last
  } cases[] = {{"with-late.ts", late, 99 * 40},
               {"with-paused.ts", paused, 99 * 40 + 420}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path joined = P(c.name);
    {
      std::ofstream out(joined, std::ios::binary);
      // MPEG-TS is a sequence of packets that stand on their own, so two files joined byte by byte
      // are again a readable stream. The inner block closes the file before import opens it.
      out << ReadText(early) << ReadText(c.second);
    }
    fs::path rec = P(std::string(c.name) + ".ps");
    RunResult r = Rec({"import", joined.string(), rec.string(), "--quiet"});
    ASSERT_EQ(r.code, 0) << r.err;
    if (c.second == late) {
      EXPECT_EQ(Lines(r.err), 1u) << r.err;
      ExpectContains(r.err, {"warning: the decoding times jump forward by "
                             "57597.920 s at 2.000 s of the recording "
                             "(video0 frame 50, audio0 frame ",
                             "closed up to one frame interval"});
    } else {
      // A short pause is ordinary input and brings no warning.
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(Rec({"check", rec.string()}).code, 0);
    std::map<int, StreamTimes> by = TimesByStream(rec);
    ASSERT_EQ(by[0].ms.size(), 100u);
    // 2 ms of tolerance for times rounded to whole milliseconds.
    EXPECT_NEAR(by[0].ms.back() - by[0].ms.front(), c.spanMs, 2);
    // Audio had the same jump. If it were closed in the video only, the sound would end hours
    // later.
    EXPECT_LT(by[16].ms.back() - by[0].ms.front(), c.spanMs + 200);
  }
}

TEST_F(RecToolTest, MotionOutsideTheClipIsWarnedAbout) {
  fs::path clip = Clip("mp4");  // 2 s of video, a little more of audio
  struct Case {
    std::vector<std::string> options;
    const char* warning;  // "" for none
    const char* end;      // what follows the clip's length
  } cases[] = {
      {{"--motion", "3-4"}, "--motion 3-4 begins after the end of the 2.",
       " s clip; it marks nothing"},
      {{"--motion", "1-5"}, "--motion 1-5 runs past the end of the 2.",
       " s clip; it ends there"},
      {{"--motion", "0.5-1.5"}, "", ""},
      // Absolute ranges are seconds of the whole looped recording.
      {{"--motion", "3-4", "--motion-absolute", "--loop-to", "10s"}, "", ""},
      {{"--motion", "12-14", "--motion-absolute", "--loop-to", "10s"},
       "--motion 12-14 begins after the end of the 10.000 s recording",
       "; it marks nothing"},
  };
  // A new output name for each case; an existing recording would be refused.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.options));
    std::vector<std::string> args = {"import", clip.string(),
                                     P("m" + std::to_string(n++) + ".ps")
                                         .string(),
                                     "--quiet"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = Rec(args);
    // Such a range is a warning and not an error: the recording is made all the same.
    ASSERT_EQ(r.code, 0) << r.err;
    if (*c.warning == '\0') {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(Lines(r.err), 1u) << r.err;
      ExpectContains(r.err, {"quorvane-rec: warning: ", c.warning, c.end});
    }
  }
}

// ---- frame codes and the audit ------------------------------------------

// Coded recordings, what a server makes of them (ffmpeg decoding and
// encoding anew), and the audit of the result.
class RecToolAuditTest : public RecToolTest {
 protected:
  // Exports stream 0 of `recording` and decodes it into raw 4:2:0 pictures
  // of `size` ("WxH").
  std::vector<Bytes> Pictures(const fs::path& recording,
                              const std::string& size) {
    fs::path es = P(recording.filename().string() + ".h264");
    fs::path raw = P(recording.filename().string() + ".yuv");
    RunResult r = Rec({"export", recording.string(), "--stream", "0",
                       es.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    return Decoded(es, size, "-r 25", raw);
  }
  std::vector<Bytes> Decoded(const fs::path& input, const std::string& size,
                             const std::string& inputOptions,
                             const fs::path& raw) {
    RunResult r = Run("ffmpeg -v error -y " + inputOptions + " -i " +
                      HostQuote(input) +
                      " -f rawvideo -pix_fmt yuv420p " + HostQuote(raw));
    EXPECT_EQ(r.code, 0) << r.err;
    const int w = std::stoi(size), h = std::stoi(size.substr(size.find('x') + 1));
    const size_t frame = static_cast<size_t>(w) * h * 3 / 2;
    Bytes all = ReadBytes(raw);
    std::vector<Bytes> pictures;
    for (size_t at = 0; at + frame <= all.size(); at += frame) {
      pictures.emplace_back(all.begin() + at, all.begin() + at + frame);
    }
    return pictures;
  }
  // Encodes raw pictures as a server's export would be: H.264 at CRF 35
  // in MP4.
  fs::path Export(const std::vector<Bytes>& pictures, const std::string& size,
                  const std::string& name) {
    fs::path raw = P(name + ".yuv");
    Bytes all;
    for (const Bytes& p : pictures) all.insert(all.end(), p.begin(), p.end());
    WriteBytes(raw, all);
    fs::path out = P(name);
    RunResult r = Run("ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s " +
                      size + " -r 25 -i " + HostQuote(raw) +
                      " -c:v libx264 -crf 35 " + HostQuote(out));
    EXPECT_EQ(r.code, 0) << r.err;
    return out;
  }
};

TEST_F(RecToolAuditTest, CodesReadBackThroughReencodeAtHalfSize) {
  for (const char* size : {"320x180", "1920x1080"}) {
    const std::string s = size;
    fs::path clip = MakeClip("clip" + s + ".mp4", "-c:v libx264 -g 25 -an", 1,
                             s);
    fs::path rec = P("coded" + s + ".ps");
    Import(clip, rec, {"--code", "--camera", "17"});
    // The server scales to half size and encodes at CRF 35.
    fs::path half = P("half" + s + ".mp4");
    fs::path es = P("coded" + s + ".h264");
    RunResult r = Rec({"export", rec.string(), "--stream", "0", es.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    r = Run("ffmpeg -v error -y -r 25 -i " + HostQuote(es) +
            " -vf scale=iw/2:ih/2 -c:v libx264 -crf 35 " + HostQuote(half));
    ASSERT_EQ(r.code, 0) << r.err;
    r = Rec({"audit", half.string(), "--quiet"});
    EXPECT_EQ(r.code, 0) << size << "\n" << r.out << r.err;
    EXPECT_EQ(r.out,
              "camera 17: 25 frames, 1 pass; missing 0; doubled 0; out of "
              "order 0\nunreadable pictures: 0\n")
        << size;
  }
}

TEST_F(RecToolAuditTest, ExportWithFramesRemovedDoubledAndSwappedIsAccounted) {
  fs::path clip = MakeClip("clip.mp4", "-c:v libx264 -g 25 -an", 1, "320x180");
  Import(clip, P("cam3.ps"), {"--code", "--camera", "3"});
  // The recording says which camera its code paints.
  ExpectContains(Rec({"info", P("cam3.ps").string()}).out,
                 {"camera: 3 (coded)"});
  std::vector<Bytes> in = Pictures(P("cam3.ps"), "320x180");
  ASSERT_EQ(in.size(), 25u);
  Bytes uncoded(in[0].size(), 128);
  // Three passes of the looping camera as a server kept them: the export
  // begins at picture 10 and ends at 8; in the middle pass 5-7 are lost,
  // 12 is doubled, 20 and 21 are swapped, and one picture has no code.
  std::vector<Bytes> kept;
  for (int i = 10; i < 25; ++i) kept.push_back(in[i]);
  for (int i = 0; i < 25; ++i) {
    if (i >= 5 && i <= 7) continue;
    const int shown = i == 20 ? 21 : i == 21 ? 20 : i;
    kept.push_back(in[shown]);
    if (i == 12) kept.push_back(in[12]);
    if (i == 16) kept.push_back(uncoded);
  }
  for (int i = 0; i <= 8; ++i) kept.push_back(in[i]);
  fs::path exported = Export(kept, "320x180", "export.mp4");

  RunResult r = Rec({"audit", exported.string(), "--quiet", "--json", "-"});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.out,
            "{\"cameras\": [{\"camera\": 3, \"frames\": 47, \"passes\": 3, "
            "\"missing\": [[5, 7]], \"doubled\": [12], \"outOfOrder\": [20], "
            "\"first\": 10, \"last\": 8}], \"unreadable\": 1}\n");
  r = Rec({"audit", exported.string(), "--quiet", "--from", "0", "--to", "24",
           "--json", P("audit.json").string()});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.out,
            "camera 3: 47 frames, 3 passes; missing 29 (pass 1: 0-9; pass 2: "
            "5-7; pass 3: 9-24); doubled 1 (12); out of order 1 (20); "
            "unreadable 1 (pass 2 between 16 and 17 at 1.200 s)\n"
            "unreadable pictures: 1\n");
  ExpectContains(ReadText(P("audit.json")),
                 {"\"missing\": [[0, 9], [5, 7], [9, 24]]"});
}

// The audit joined with the record of what the camera sent: two passes of
// a coded camera, the second withheld from 10 on (offline); what the camera
// sent audits clean, and a server's losses are told from the withheld.
TEST_F(RecToolAuditTest, ExportJoinedWithTheRecordOfWhatWasSentTellsServerLosses) {
  fs::path clip = MakeClip("clip.mp4", "-c:v libx264 -g 25 -an", 1, "320x180");
  Import(clip, P("cam3.ps"), {"--code", "--camera", "3"});
  std::vector<Bytes> in = Pictures(P("cam3.ps"), "320x180");
  ASSERT_EQ(in.size(), 25u);
  fs::create_directories(P("quorvane-sent"));
  std::ofstream(P("quorvane-sent") / "sent-20270103-170211-1.jsonl")
      << "{\"kind\":\"session\",\"version\":1,\"at\":\"2027-01-03T17:02:11.0"
         "00Z\",\"plugin\":\"9.7.0.0\"}\n"
         "{\"kind\":\"start\",\"device\":1,\"camera\":3,\"recording\":\"cam3."
         "ps\",\"at\":\"2027-01-03T17:02:11.000Z\"}\n"
         "{\"kind\":\"pass\",\"device\":1,\"stream\":0,\"pass\":1,\"at\":\"20"
         "27-01-03T17:02:11.000Z\",\"clock\":0,\"pictures\":25}\n"
         "{\"kind\":\"sent\",\"device\":1,\"stream\":0,\"pass\":1,\"from\":0,"
         "\"to\":24}\n"
         "{\"kind\":\"end\",\"device\":1,\"stream\":0,\"pass\":1,\"at\":\"202"
         "7-01-03T17:02:12.000Z\"}\n"
         "{\"kind\":\"pass\",\"device\":1,\"stream\":0,\"pass\":2,\"at\":\"20"
         "27-01-03T17:02:12.000Z\",\"clock\":1000,\"pictures\":25}\n"
         "{\"kind\":\"sent\",\"device\":1,\"stream\":0,\"pass\":2,\"from\":0,"
         "\"to\":9}\n"
         "{\"kind\":\"withheld\",\"device\":1,\"stream\":0,\"pass\":2,\"from"
         "\":10,\"to\":24,\"cause\":\"offline\"}\n"
         "{\"kind\":\"end\",\"device\":1,\"stream\":0,\"pass\":2,\"at\":\"202"
         "7-01-03T17:02:13.000Z\"}\n"
         "{\"kind\":\"pass\",\"device\":1,\"stream";  // torn by a power cut
  std::vector<Bytes> kept(in.begin(), in.end());
  kept.insert(kept.end(), in.begin(), in.begin() + 10);
  fs::path exported = Export(kept, "320x180", "clean.mp4");
  RunResult r = Rec({"audit", exported.string(), "--quiet", "--sent",
                     P("quorvane-sent").string(), "--jobs", "2"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  ExpectContains(r.out, {"the record's last line was torn",
                         "camera 3: sent 35; withheld 15 (offline 15); lost by "
                         "the server: 0; doubled 0; reordered 0; broken 0\n",
                         "  withheld in pass 2: 10-24 offline\n"});

  // The server lost 5 and 6 of the first pass and doubled 12.
  std::vector<Bytes> faulty;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i == 5 || i == 6) continue;
    faulty.push_back(kept[i]);
    if (i == 12) faulty.push_back(kept[i]);
  }
  exported = Export(faulty, "320x180", "faulty.mp4");
  r = Rec({"audit", exported.string(), "--quiet", "--sent",
           (P("quorvane-sent") / "sent-20270103-170211-1.jsonl").string(),
           "--json", "-"});
  EXPECT_EQ(r.code, 3) << r.out << r.err;
  ExpectContains(r.out, {"\"sent\": 35, \"withheld\": [{\"from\": 10, \"to\": "
                         "24, \"cause\": \"offline\", \"pass\": 2}], "
                         "\"lostByServer\": [[5, 6]], \"broken\": []"});
  r = Rec({"audit", exported.string(), "--quiet", "--sent",
           P("quorvane-sent").string()});
  EXPECT_EQ(r.code, 3) << r.out << r.err;
  ExpectContains(r.out, {"lost by the server: 2; doubled 1; reordered 0; "
                         "broken 0\n",
                         "  lost by the server in pass 1 (began "
                         "2027-01-03T17:02:11.000Z): 5-6\n",
                         "  doubled: pass 1: 12\n"});
}

// A dump still being written: bytes are appended every 10 ms for as long as
// the audit runs, so its reading always spans a growth.
TEST_F(RecToolAuditTest, AFileThatGrowsWhileItIsReadIsReportedAsSuch) {
  fs::path clip = MakeClip("long.mp4", "-c:v libx264 -g 25 -an", 10, "320x180");
  Import(clip, P("cam4.ps"), {"--code", "--camera", "4"});
  const fs::path es = P("cam4.h264");
  ASSERT_EQ(Rec({"export", P("cam4.ps").string(), "--stream", "0",
                 es.string()}).code,
            0);
  RunResult r = Run("( while :; do printf x >> " + HostQuote(es) +
                    "; sleep 0.01; done ) & grow=$!; " + RecShellCommand() +
                    " audit " + HostQuote(es) + " --quiet; code=$?; kill $grow; "
                    "exit $code");
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  ExpectContains(r.err, {"cam4.h264 grew while it was read; audit it again "
                         "when it is complete."});
}

TEST_F(RecToolAuditTest, InterleavedCamerasAreToldApartFromUncodedPictures) {
  fs::path clip = MakeClip("clip.mp4", "-c:v libx264 -g 25 -an", 1, "320x180");
  RunResult r = Rec({"fleet", clip.string(), P("fleet").string(), "--count",
                     "2", "--code", "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<Bytes> a = Pictures(P("fleet") / "cam001.ps", "320x180");
  std::vector<Bytes> b = Pictures(P("fleet") / "cam002.ps", "320x180");
  ExpectContains(Rec({"info", (P("fleet") / "cam002.ps").string()}).out,
                 {"camera: 2 (coded)"});
  std::vector<Bytes> plain = Decoded(clip, "320x180", "", P("plain.yuv"));
  ASSERT_EQ(a.size(), 25u);
  ASSERT_EQ(b.size(), 25u);
  ASSERT_EQ(plain.size(), 25u);
  std::vector<Bytes> mixed;
  for (size_t i = 0; i < 25; ++i) {
    mixed.push_back(a[i]);
    mixed.push_back(b[i]);
    if (i % 5 == 0) mixed.push_back(plain[i]);
  }
  fs::path exported = Export(mixed, "320x180", "mixed.mkv");
  r = Rec({"audit", exported.string(), "--quiet"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "camera 1: 25 frames, 1 pass; missing 0; doubled 0; out of order 0\n"
            "camera 2: 25 frames, 1 pass; missing 0; doubled 0; out of order 0\n"
            "unreadable pictures: 5\n");
  // Pictures without a code: no camera, and the audit says so.
  r = Rec({"audit", clip.string(), "--quiet"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "unreadable pictures: 25\n");
  ExpectContains(r.err, {"no picture carried a readable code"});
}

// The whole road: a coded fleet played in a loop by the plug-in, what the
// host received (its --dump files, raw H.264), and the audit of it.
TEST_F(RecToolAuditTest, WhatTheHostReceivedFromACodedFleetAuditsClean) {
  fs::path clip = MakeClip("clip.mp4", "-c:v libx264 -g 25 -an", 1, "320x180");
  RunResult r = Rec({"fleet", clip.string(), P("fleet").string(), "--count",
                     "2", "--code", "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The host takes its devices from the fleet's own document and writes what arrives on each
  // channel to a file.
  r = Host({"--seconds", "5", "--dump", P("dump").string(), "--config",
            (P("fleet") / "fleet.xml").string()});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // Two inputs in one audit: the cameras are told apart by their codes, not by file.
  r = Rec({"audit", (P("dump") / "dev001-video0.h264").string(),
           (P("dump") / "dev002-video0.h264").string(), "--quiet"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  // Passes of 25 pictures, one right after the other (the fleet loops
  // without a seam): about five in 5 s.
  const std::string camera =
      ": [0-9]+ frames, [4-7] passes; missing 0; doubled 0; out of order 0\n";
  // regex_match has to cover the whole output, so an extra camera or line would fail. The number
  // of passes has some room, as it depends on how long the host really ran.
  EXPECT_TRUE(std::regex_match(
      r.out, std::regex("camera 1" + camera + "camera 2" + camera +
                        "unreadable pictures: 0\n")))
      << r.out;
}

// A coded recording never carries a picture whose code does not read: at a
// bit rate too low for the code, fleet --code and import --code write no
// such camera and name its pictures and a bit rate at which all read; the
// fleet made at that rate audits with every picture readable.
TEST_F(RecToolAuditTest, CodesThatDoNotReadBackAreRefusedWithABitRateThatDoes) {
  fs::path clip = P("noisy.mp4");
  ASSERT_EQ(Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=25 "
                "-vf noise=alls=60:allf=t+u -t 2 -c:v libx264 -g 25 " +
                HostQuote(clip))
                .code,
            0);
  const std::regex refusal(
      "quorvane-rec: the frame code does not read back from [0-9]+ pictures? "
      "at --bitrate 10k: camera [0-9]+ pictures? [0-9]+.*; at --bitrate "
      "([0-9]+)k every picture of th(is camera|ese cameras) reads back; "
      "nothing was written for th(is camera|ese cameras).*\n");
  std::smatch m;
  RunResult r = Rec({"fleet", clip.string(), P("low").string(), "--count",
                     "3", "--code", "--bitrate", "10k", "--quiet"});
  EXPECT_EQ(r.code, 1);
  const std::string err = r.err.substr(r.err.find('\n') + 1);  // converting
  ASSERT_TRUE(std::regex_match(err, m, refusal)) << r.err;
  EXPECT_GT(std::stoi(m[1]), 10) << r.err;
  for (int k = 1; k <= 3; ++k) {
    const std::string camera = "camera " + std::to_string(k) + " picture";
    const fs::path rec = P("low") / ("cam00" + std::to_string(k) + ".ps");
    EXPECT_NE(err.find(camera) != std::string::npos, fs::exists(rec)) << k;
  }
  EXPECT_FALSE(fs::exists(P("low") / "fleet.xml"));

  r = Rec({"import", clip.string(), P("low.ps").string(), "--code", "--camera",
           "9", "--bitrate", "10k", "--quiet"});
  EXPECT_EQ(r.code, 1);
  ExpectContains(r.err, {"camera 9 picture", "every picture of this camera "
                         "reads back; nothing was written for this camera"});
  EXPECT_FALSE(fs::exists(P("low.ps")));

  // The fleet's clip is converted the same way every time, so the bit rate
  // named does on the next run.
  r = Rec({"fleet", clip.string(), P("fleet").string(), "--count", "3",
           "--code", "--bitrate", m.str(1) + "k", "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (int k = 1; k <= 3; ++k) {
    const std::string name = "cam00" + std::to_string(k);
    const fs::path es = P(name + ".h264");
    ASSERT_EQ(Rec({"export", (P("fleet") / (name + ".ps")).string(),
                   "--stream", "0", es.string()})
                  .code,
              0);
    r = Rec({"audit", es.string(), "--quiet"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    ExpectContains(r.out, {"unreadable pictures: 0\n"});
  }
}

TEST_F(RecToolAuditTest, UnreadableInputsAndInputsWithoutVideoFail) {
  WriteBytes(P("notes.txt"), Bytes(100, 'x'));
  for (const std::string& input : {P("missing.mp4").string(),
                                   P("notes.txt").string(), dir_.string()}) {
    RunResult r = Rec({"audit", input, "--quiet"});
    EXPECT_EQ(r.code, 1) << input << "\n" << r.out << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(Rec({"audit"}).code, 2);
  EXPECT_EQ(Rec({"audit", "x.mp4", "--from", "9", "--to", "3"}).code, 2);
  for (const char* option : {"--jobs", "--pictures"}) {
    EXPECT_EQ(Rec({"audit", "x.mp4", option, "0"}).code, 2) << option;
  }
  EXPECT_EQ(Rec({"audit", "x.mp4", "--sent", "s", "--from", "1"}).code, 2);
  // A record that cannot be read, or holds a line that does not read
  // before its last, fails naming the place.
  std::ofstream(P("sent-1.jsonl")) << "{\"kind\":\"session\"}\nx\n{}\n";
  for (const std::string& sent :
       {P("nowhere").string(), dir_.string(), P("sent-1.jsonl").string()}) {
    RunResult r = Rec({"audit", P("notes.txt").string(), "--sent", sent});
    EXPECT_EQ(r.code, 1) << sent << "\n" << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
  }
  ExpectContains(Rec({"audit", P("notes.txt").string(), "--sent", dir_.string()})
                     .err,
                 {"sent-1.jsonl line 2: "});
  EXPECT_EQ(Rec({"import", "x.mp4", "y.ps", "--camera", "2"}).code, 2);
  EXPECT_EQ(Rec({"import", "x.mp4", "y.ps", "--code", "--camera", "256"}).code,
            2);
  // Nothing to paint the code into.
  fs::path tone = MakeClip("tone.m4a", "-vn -c:a aac", 1);
  RunResult r = Rec({"import", tone.string(), P("tone.ps").string(), "--code",
                     "--quiet"});
  EXPECT_EQ(r.code, 1);
  ExpectContains(r.err, {"no video stream to carry the frame code"});
  EXPECT_FALSE(fs::exists(P("tone.ps")));
}

// Cameras composed side by side write the same bytes as one at a time, and
// their lines come in camera order.  The clip has a key frame every second,
// so the three cameras begin 0, 1 and 2 s into it.
TEST_F(RecToolTest, FleetJobsWriteTheSameFilesAsOneAtATime) {
  fs::path clip = MakeClip("three.mp4", "-c:v libx264 -g 25 -c:a aac", 3,
                           "160x120");
  std::map<std::string, Bytes> first;
  // The empty string stands for leaving --jobs out, so the default is compared as well.
  for (const char* jobs : {"1", "3", ""}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    fs::path dir = P(std::string("jobs") + jobs);
    // A fixed --start gives the records of all three runs the same times, which equal bytes depend
    // on.
    std::vector<std::string> args = {"fleet", clip.string(), dir.string(),
                                     "--count", "3", "--label", "--start",
                                     "2020-01-01T00:00:00Z"};
    if (*jobs != 0) args.insert(args.end(), {"--jobs", jobs});
    RunResult r = Rec(args);
    ASSERT_EQ(r.code, 0) << r.err;
    // In this pattern a dot does not match a line end, so each camera's text has to be on its own
    // line, in the order 1, 2, 3, even if the cameras were finished in another.
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("cam001\\.ps: [0-9]+ records, [0-9.]+ s, from "
                          "0\\.000 s into the clip\n[^\n]*cam002\\.ps: .* "
                          "from 1\\.000 s [^\n]*\n[^\n]*cam003\\.ps: .* "
                          "from 2\\.000 s into the clip\n")))
        << r.out;
    for (int k = 1; k <= 3; ++k) {
      for (const char* suffix : {".ps", ".psi"}) {
        std::string name = "cam00" + std::to_string(k) + suffix;
        Bytes bytes = ReadBytes(dir / name);
        ASSERT_FALSE(bytes.empty()) << name;
        // The run with one job sets the reference; the other two are compared with it.
        if (first.count(name) == 0) first[name] = bytes;
        EXPECT_TRUE(bytes == first[name]) << name << " differs";
      }
    }
  }
}

TEST_F(RecToolTest, InfoSummarisesSegmentsAndExplainsItsFields) {
  fs::path rec = P("rec.ps");
  // Three separate motion ranges give the recording several segments to summarise.
  Import(Clip("mp4"), rec, {"--motion", "0.2-0.4,0.6-0.8,1-1.2", "--rest"});
  RunResult r = Rec({"info", rec.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  ExpectContains(r.out, {"file info: 00 00 00 00 (records written with "
                         "mode 0; bytes 1 to 3 unused)\nloop: rest (1 s "
                         "between passes)\n",
                         "\n  (number: what the player tells a recording's "
                         "streams of one kind apart by; mode and audio flag: "
                         "carried with the records, not used in playback)\n",
                         "--segments lists them"});
  // Without --segments the single segments are not listed, just counted.
  EXPECT_EQ(r.out.find("  segment 0:"), std::string::npos) << r.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("segments: ([0-9]+) ")))
      << r.out;
  const size_t segments = std::stoul(m[1]);
  EXPECT_GT(segments, 2u);
  RunResult listed = Rec({"info", rec.string(), "--segments"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  // The option adds exactly one line for each segment.
  EXPECT_EQ(Lines(listed.out), Lines(r.out) + segments);
  ExpectContains(listed.out, {"  segment 0: stream "});
}

TEST_F(RecToolTest, FleetCommandLineIsQuotedForTheShell) {
  fs::path clip = Clip("mp4");
  fs::path dir = P("my cams");
  RunResult r = Rec({"fleet", clip.string(), dir.string(), "--count", "1",
                     "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err;
  // In the quotes of the system's own shell (single on Linux, double on
  // Windows), since the path holds a space.
  ExpectContains(r.out, {("  quorvane-host --config " +
                          platform::QuotedCommandWord(
                              (dir / "fleet.xml").string()) +
                          "\n")
                             .c_str()});
}

// Names beyond ASCII, and paths beyond the 260 characters that Windows once
// allowed, in the arguments and in every file that the commands read or
// write: the clip, the recording, its export, the fleet, its label font and
// the audit's report.
TEST_F(RecToolTest, CommandsTakeAnyFileName) {
  const std::string top = dir_.u8string() +
                          "/\u00dcberwachung \u043a\u0430\u0434\u0440"
                          "\u044b \u76e3\u8996";
  std::string deep = top;
  for (char c : {'a', 'b', 'c'}) deep += "/" + std::string(80, c);
  ASSERT_GT(deep.size(), 260u);
  std::error_code ec;
  fs::create_directories(fs::u8path(deep), ec);
  ASSERT_FALSE(ec) << ec.message();
  const std::string clip = deep + "/clip \u00e9t\u00e9.mp4";
  const std::string font = deep + "/\u0448\u0440\u0438\u0444\u0442.ttf";
  RunResult made = Run(
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t 2 "
      "-c:v libx264 -g 25 " + HostQuote(clip) +
      " && cp /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf " +
      HostQuote(font));
  ASSERT_EQ(made.code, 0) << made.err;

  const std::string rec = deep + "/\u0437\u0430\u043f\u0438\u0441\u044c.ps";
  const std::string es = deep + "/vid\u00e9o.h264";
  const std::string fleet = deep + "/\u30ab\u30e1\u30e9";
  const std::string report = deep + "/r\u00e9sum\u00e9.json";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"import", clip, rec, "--quiet"},
        {"check", rec},
        {"export", rec, "--stream", "0", es},
        {"fleet", clip, fleet, "--count", "2", "--label", "--label-font",
         font, "--code", "--quiet"},
        {"audit", fleet + "/cam002.ps", "--quiet", "--json", report}}) {
    SCOPED_TRACE(Shown(args));
    RunResult r = Rec(args);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
  }
  RunResult frames = Run("ffprobe -v error -count_frames -show_entries "
                         "stream=nb_read_frames -of csv=p=0 " + HostQuote(es));
  EXPECT_EQ(frames.out, "50\n") << frames.err;
  RunResult info = Rec({"info", rec});
  ExpectContains(info.out, {"320x240"});
  std::ifstream json(fs::u8path(report), std::ios::binary);
  std::stringstream text;
  text << json.rdbuf();
  ExpectContains(text.str(),
                 {"\"camera\": 2, \"frames\": 25, ", "\"missing\": [], "});
  json.close();
  // Windows' C runtime removes no file whose path is that long, so the
  // host's shell removes the tree before the test directory goes.
  EXPECT_EQ(Run("rm -r " + HostQuote(top)).code, 0);
}

// An interrupt while the cameras are made: those made so far are removed,
// and the message says so.  (A camera that fails for another reason keeps
// those before it; see FleetStopsAtTheFirstCameraThatFails.)
TEST_F(RecToolTest, InterruptedFleetLeavesNoCameras) {
  fs::path clip = MakeClip("ten.mp4", "-c:v libx264 -g 25 -c:a aac", 10,
                           "160x120");
  fs::path dir = P("fleet");
  RunResult r = Run(
      "( " + RecShellCommand() + " fleet " + Quote(clip.string()) + " " +
      Quote(dir.string()) +
      " --count 200 --quiet & pid=$!; n=0; "
      "while [ ! -e " + HostQuote(dir / "cam003.psi") +
      " ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done; "
      "kill -" QUORVANE_REC_TERM_SIGNAL " $pid; wait $pid )");
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  ExpectContains(r.err, {"interrupted", "removed"});
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_EQ(e.path().extension(), ".xml") << e.path();  // no camera
  }
  EXPECT_FALSE(fs::exists(dir / "fleet.xml"));
}

// A camera that cannot be written stops the fleet: its error is the one
// line reported, no camera after it is begun, and no partial file stays.
TEST_F(RecToolTest, FleetStopsAtTheFirstCameraThatFails) {
  fs::path clip = Clip("mp4");
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    fs::path dir = P(std::string("jobs") + jobs);
    fs::create_directory(dir);
    // Creating the partial data file follows the link into a missing
    // directory and fails.
    std::error_code noLinks;
    fs::create_symlink(P("missing") / "cam003", dir / "cam003.ps.partial",
                       noLinks);
    if (noLinks) {
      GTEST_SKIP() << "no symbolic links here: " << noLinks.message();
    }
    RunResult r = Rec({"fleet", clip.string(), dir.string(), "--count", "4",
                       "--force", "--quiet", "--jobs", jobs});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    ExpectContains(r.err, {"cam003.ps: cannot create "});
    if (std::string(jobs) == "1") {
      EXPECT_TRUE(fs::exists(dir / "cam002.psi"));
      EXPECT_FALSE(fs::exists(dir / "cam004.ps"));
    }
    EXPECT_FALSE(fs::exists(dir / "fleet.xml"));
    for (const auto& e : fs::directory_iterator(dir)) {
      EXPECT_EQ(e.path().string().find(".partial"), std::string::npos)
          << e.path();
    }
  }
}

// Ctrl-C while the cameras are being made stops all of them: one line says
// so, and no partial file stays behind.  The fleet takes many seconds, so
// the interrupt a second after the start finds it at work.
TEST_F(RecToolTest, FleetInterruptedStopsEveryCameraAndLeavesNoPartialFile) {
  fs::path clip = MakeClip("minute.mp4", "-c:v libx264 -g 25 -c:a aac", 60);
  fs::path dir = P("fleet");
  std::string line = RecShellCommand() + " fleet " + Quote(clip.string()) +
                     " " + Quote(dir.string()) +
                     " --count 4 --label --quiet --jobs 2";
  RunResult r = Run("{ " + line + " & sleep 1; kill -INT $!; wait $!; }");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  ExpectContains(r.err, {"interrupted"});
  EXPECT_FALSE(fs::exists(dir / "fleet.xml"));
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_EQ(e.path().string().find(".partial"), std::string::npos)
        << e.path();
  }
}

TEST_F(RecToolTest, VersionNamesTheRelease) {
  RunResult r = Rec({"--version"});
  EXPECT_EQ(r.code, 0);
  // The expected version is the one the test was built with, so program and test must come from
  // the same build.
  EXPECT_EQ(r.out, std::string("quorvane-rec ") + QUORVANE_VERSION + "\n");
}

}  // namespace
}  // namespace norv
