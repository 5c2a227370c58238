// quorvane-rec import: one record per coded frame of the selected streams,
// in the input's packet order.
//
// Stream layout of the recording: the k-th selected video stream becomes
// stream index k (stream_id 0xE0 + k, stream number k), the k-th selected
// audio stream stream index 16 + k (stream_id 0xC0 + k, stream number k).
// Stream numbers are thus distinct within each kind, which is how the player
// tells streams of one kind apart.
//
// Times: each record's date and time are the start time plus the frame's
// decoding time stamp, counted from the earliest time stamp of the selected
// streams; PTS - DTS goes into the record as its presentation offset.  Times
// rise strictly within each stream (see OutStream::shiftMs), since the
// player replays records in time order and drops repeated times.  A
// frame without time stamps (as in raw H.264/H.265 elementary streams)
// follows the one before it by one frame duration (from the frame rate, or
// the audio frame length and sample rate).
//
// Frame types: a key frame (or any audio frame the input marks as key, which
// is nearly every one) is type 0, every other frame type 2.  Types 1 and 3
// are not produced.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "rec_media.h"
#include "rec_options.h"
#include "rec_tool.h"
#include "recording/ps_file.h"
#include "recording/ps_format.h"

namespace norv {

namespace {

constexpr int kMaxPerKind = 16;
constexpr size_t kNameBytes = 32;
constexpr uint32_t kMaxPayload = kPSMaxRecordSize - kPSPacketHeaderSize;
// Frames read ahead to find the earliest time stamp of every stream.
constexpr size_t kLookaheadFrames = 1000;
constexpr size_t kLookaheadBytes = 64u << 20;

const std::vector<OptionRule> kImportOptions = {
    {"video", true},        {"audio", true},       {"video-standard", true},
    {"audio-standard", true}, {"video-name", true}, {"audio-name", true},
    {"start", true},        {"motion", true},      {"name", true},
    {"quiet", false},
};

int DefaultVideoStandard(MediaCodec codec) {
  switch (codec) {
    case kCodecH264: return 4;
    case kCodecHevc: return 5;
    default: return 0;  // MPEG-4 part 2, and anything unknown
  }
}

int DefaultAudioStandard(MediaCodec codec) {
  switch (codec) {
    case kCodecMpegAudio: return 1;
    case kCodecAac: return 2;
    case kCodecAc3: return 3;
    case kCodecPcmMulaw: return 4;
    case kCodecPcmAlaw: return 5;
    default: return 0;
  }
}

// One stream of the recording being written.
struct OutStream {
  size_t source = 0;        // slot in CMediaSource::Streams()
  bool video = false;
  int position = 0;         // k: position within its kind
  int index = 0;            // stream index in the recording
  int standard = 0;
  std::string name;
  uint64_t records = 0;
  bool hasLast = false;
  int64_t lastInputMs = 0;  // time of the previous frame (input clock)
  // Frames without a time stamp (raw elementary streams, some packets of
  // MPEG-PS/TS) are placed one frame duration after the frame before them,
  // counted from the last frame that had a time stamp.
  double frameMs = 0;       // one frame's duration, 0 when unknown
  int64_t lastStampMs = 0;  // the last time stamp the input gave
  uint64_t sinceStamp = 0;  // frames since then
  int64_t lastRelMs = 0;
  // The player replays records in time order, so each stream's times must
  // rise in decoding order.  A frame whose time is not after the previous
  // one moves to one frame duration after it, and the frames that follow
  // move with it (`shiftMs`), keeping their spacing.
  int64_t shiftMs = 0;
  uint64_t moved = 0;       // frames moved later that way
  uint64_t clamped = 0;     // frames before the origin, moved to it
};

// A frame held during look-ahead, with its own copy of the bytes.
struct HeldFrame {
  MediaFrame frame;
  std::vector<uint8_t> bytes;
};

struct ImportSettings {
  std::string input;
  std::string output;
  std::string recordingName;
  int64_t startMs = 0;
  TimeRanges motion;
  bool quiet = false;
};

bool TimeOf(const MediaFrame& f, int64_t* ms) {
  if (f.hasDts) {
    *ms = f.dtsMs;
    return true;
  }
  if (f.hasPts) {
    *ms = f.ptsMs;
    return true;
  }
  return false;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FitName(const std::string& name, const std::string& what) {
  if (name.size() <= kNameBytes) return name;
  Warn(what + " name '" + name + "' cut to 32 bytes");
  return name.substr(0, kNameBytes);
}

// Applies --video-standard / --audio-standard: one number for all streams
// of the kind, or one per selected stream.
bool ApplyStandards(const std::string& text, bool video,
                    std::vector<OutStream>* streams, std::string* error) {
  std::vector<OutStream*> kind;
  for (OutStream& s : *streams) {
    if (s.video == video) kind.push_back(&s);
  }
  std::vector<std::string> items = SplitList(text);
  if (items.size() != 1 && items.size() != kind.size()) {
    *error = std::string("--") + (video ? "video" : "audio") +
             "-standard needs one number or one per selected stream";
    return false;
  }
  for (size_t i = 0; i < kind.size(); ++i) {
    uint64_t v = 0;
    if (!ParseUint(items.size() == 1 ? items[0] : items[i], 15, &v)) {
      *error = "coding standard '" + text + "' is not a number from 0 to 15";
      return false;
    }
    kind[i]->standard = static_cast<int>(v);
  }
  return true;
}

void ApplyNames(const std::string& text, bool video,
                std::vector<OutStream>* streams) {
  std::vector<std::string> items = SplitList(text);
  size_t k = 0;
  for (OutStream& s : *streams) {
    if (s.video != video) continue;
    if (k < items.size() && !items[k].empty()) s.name = items[k];
    ++k;
  }
}

// Chooses the input streams of one kind and appends them to *streams.
bool SelectKind(const ParsedArgs& args, bool video, CMediaSource* source,
                std::vector<OutStream>* streams, std::string* error) {
  const char* option = video ? "video" : "audio";
  std::vector<size_t> ofKind;
  for (size_t i = 0; i < source->Streams().size(); ++i) {
    if (source->Streams()[i].video == video) ofKind.push_back(i);
  }
  StreamSelection sel;
  if (!ParseSelection(args.Get(option, "all"), static_cast<int>(ofKind.size()),
                      &sel, error)) {
    *error = std::string("--") + option + ": " + *error;
    return false;
  }
  std::vector<size_t> chosen;
  if (sel.all) {
    chosen = ofKind;
    if (chosen.size() > kMaxPerKind) {
      Warn("the input has " + std::to_string(chosen.size()) + " " + option +
           " streams; only the first 16 are imported");
      chosen.resize(kMaxPerKind);
    }
  } else {
    if (sel.list.size() > kMaxPerKind) {
      *error = std::string("--") + option + ": at most 16 streams";
      return false;
    }
    for (int n : sel.list) chosen.push_back(ofKind[static_cast<size_t>(n)]);
  }
  for (size_t k = 0; k < chosen.size(); ++k) {
    const MediaStreamInfo& in = source->Streams()[chosen[k]];
    OutStream s;
    s.source = chosen[k];
    s.video = video;
    s.position = static_cast<int>(k);
    s.index = video ? s.position : kPSVideoStreamCount + s.position;
    s.standard = video ? DefaultVideoStandard(in.codec)
                       : DefaultAudioStandard(in.codec);
    s.name = !in.title.empty() ? in.title
                               : std::string(option) + std::to_string(k);
    streams->push_back(s);
  }
  return true;
}

// Fills the stream header of one selected stream.
bool MakeHeader(const OutStream& s, const MediaStreamInfo& in,
                int frameSize, PSStreamHeader* h, std::string* error) {
  h->streamType = static_cast<uint8_t>((s.video ? 0x80 : 0x90) + s.standard);
  h->streamNumber = static_cast<uint8_t>(s.position);
  h->name = s.name.c_str();
  if (s.video) {
    int wu = (in.width + 15) / 16;
    int hu = (in.height + 15) / 16;
    if (wu > 255 || hu > 255) {
      *error = s.name + ": picture " + std::to_string(in.width) + "x" +
               std::to_string(in.height) +
               " is larger than a recording describes (4080x4080)";
      return false;
    }
    if (wu == 0 || hu == 0) Warn(s.name + ": picture size unknown");
    h->widthUnits = static_cast<uint8_t>(wu);
    h->heightUnits = static_cast<uint8_t>(hu);
    return true;
  }
  if (in.sampleRate <= 0 || in.sampleRate > 0xFFFF) {
    *error = s.name + ": sample rate " + std::to_string(in.sampleRate) +
             " Hz does not fit a recording (1 to 65535 Hz); leave the stream "
             "out with --audio";
    return false;
  }
  if (in.sampleRate & 0x08) {
    Warn(s.name + ": sample rate " + std::to_string(in.sampleRate) +
         " Hz reads back as " + std::to_string(in.sampleRate & ~0x08) +
         " Hz with the audio flag set");
  }
  h->sampleRate = static_cast<uint16_t>(in.sampleRate);
  h->bufSizeSamples = static_cast<uint16_t>(std::min(frameSize, 0xFFFF));
  return true;
}

void WarnAboutCodec(const OutStream& s, const MediaStreamInfo& in,
                    bool standardGiven) {
  bool known = s.video ? (in.codec == kCodecH264 || in.codec == kCodecHevc ||
                          in.codec == kCodecMpeg4)
                       : in.codec != kCodecOther;
  if (!known && !standardGiven) {
    Warn(s.name + ": codec " + in.codecName +
         " has no coding standard number of its own; using 0");
  }
  if (s.video && s.standard != 0 && s.standard != 4 && s.standard != 5 &&
      s.standard != 6) {
    Warn(s.name + ": the player delivers only video standards 0, 4, 5 and 6;"
                  " this stream will not be played");
  }
}

}  // namespace

const char* ImportHelp() {
  return
      "usage: quorvane-rec import INPUT OUTPUT [options]\n"
      "\n"
      "Reads any file FFmpeg can open (MP4, MKV, MPEG-TS, MPEG-PS, H.264 or\n"
      "H.265 elementary streams, ...) and writes the recording OUTPUT and its\n"
      "index OUTPUTi: one record per video and audio frame, in the input's\n"
      "order.  The recording appears under OUTPUT only when complete.\n"
      "\n"
      "options:\n"
      "  --video all|none|N[,N...]  video streams to import, counted from 0\n"
      "                             among the input's video streams\n"
      "                             (default all, at most 16)\n"
      "  --audio all|none|N[,N...]  the same for audio streams\n"
      "  --video-standard N[,N...]  coding standard number, 0 to 15, for all\n"
      "                             video streams or one per stream; default\n"
      "                             H.264 4, H.265 5, MPEG-4 part 2 0, other 0.\n"
      "                             The player delivers 0, 4, 5 and 6.\n"
      "  --audio-standard N[,N...]  the same for audio; default MPEG audio\n"
      "                             (MP1/MP2/MP3) 1, AAC 2, AC-3 3,\n"
      "                             G.711 mu-law 4, G.711 A-law 5, other 0\n"
      "  --video-name NAME[,NAME...] stream names (at most 32 bytes each);\n"
      "                             default the input stream's title, else\n"
      "                             video0, video1, ...\n"
      "  --audio-name NAME[,NAME...] the same for audio (audio0, audio1, ...)\n"
      "  --name TEXT                recording name (default: the input's\n"
      "                             file name)\n"
      "  --start TIME               date and time of the first frame, UTC:\n"
      "                             YYYY-MM-DDTHH:MM:SS[.mmm][Z] or now\n"
      "                             (default now); years 2000 to 2127\n"
      "  --motion A-B[,C-D...]      set the motion flag on the frames whose\n"
      "                             time lies in [A, B) seconds from the start\n"
      "                             (decimals allowed, e.g. 1.5-3)\n"
      "  --quiet                    no progress bar and no summary\n"
      "  --help                     this text\n"
      "\n"
      "Stream k of a kind becomes stream index k (video, stream_id 0xE0+k) or\n"
      "16+k (audio, stream_id 0xC0+k), with stream number k.  Key frames are\n"
      "frame type 0, other frames type 2.  H.264/H.265 are stored in\n"
      "start-code form, AAC with an ADTS header per frame, so that export\n"
      "gives streams FFmpeg decodes.  A frame may hold at most 4194240 bytes.\n";
}

int RunImport(int argc, char** argv) {
  ParsedArgs args;
  int early = ParseCommand(argc, argv,
                           {"import", kImportOptions, ImportHelp, 2,
                            "INPUT and OUTPUT"},
                           &args);
  if (early >= 0) return early;
  std::string error;
  ImportSettings set;
  set.input = args.positional[0];
  set.output = args.positional[1];
  set.quiet = args.Has("quiet");
  std::string start = args.Get("start", "now");
  if (start == "now") {
    set.startMs = platform::CalendarSeconds() * 1000;
  } else if (!ParseStartTime(start, &set.startMs)) {
    return UsageError("import", "--start '" + start +
                                    "' is not YYYY-MM-DDTHH:MM:SS[.mmm]Z");
  }
  if (args.Has("motion") &&
      !ParseTimeRanges(args.Get("motion", ""), &set.motion, &error)) {
    return UsageError("import", "--motion: " + error);
  }

  if (!OutputPathUsable(set.output, &error)) return Fail(error);
  if (IsDirectory(set.input)) {
    return Fail("cannot open " + set.input + ": is a directory");
  }

  CMediaSource source;
  if (source.Open(set.input, &error) != 0) {
    return Fail("cannot open " + set.input + ": " + error);
  }
  std::vector<OutStream> streams;
  if (!SelectKind(args, true, &source, &streams, &error) ||
      !SelectKind(args, false, &source, &streams, &error)) {
    return UsageError("import", error);
  }
  if (streams.empty()) {
    return Fail(set.input + ": no video or audio stream to import");
  }
  if ((args.Has("video-standard") &&
       !ApplyStandards(args.Get("video-standard", ""), true, &streams,
                       &error)) ||
      (args.Has("audio-standard") &&
       !ApplyStandards(args.Get("audio-standard", ""), false, &streams,
                       &error))) {
    return UsageError("import", error);
  }
  ApplyNames(args.Get("video-name", ""), true, &streams);
  ApplyNames(args.Get("audio-name", ""), false, &streams);
  std::vector<int> outOfSource(source.Streams().size(), -1);
  for (size_t i = 0; i < streams.size(); ++i) {
    OutStream& s = streams[i];
    s.name = FitName(s.name, "stream");
    const MediaStreamInfo& in = source.Streams()[s.source];
    WarnAboutCodec(s, in, args.Has(s.video ? "video-standard"
                                           : "audio-standard"));
    if (source.Select(s.source, &error) != 0) {
      return Fail("cannot read " + set.input + ": " + error);
    }
    outOfSource[s.source] = static_cast<int>(i);
  }
  std::vector<int> outOfInput;
  for (size_t i = 0; i < source.Streams().size(); ++i) {
    size_t in = static_cast<size_t>(source.Streams()[i].inputIndex);
    if (outOfInput.size() <= in) outOfInput.resize(in + 1, -1);
    outOfInput[in] = outOfSource[i];
  }

  // Look ahead until every stream has shown a time stamp, so that the
  // earliest one of all becomes time 0.
  std::vector<HeldFrame> held;
  std::vector<bool> seen(streams.size(), false);
  std::vector<int> frameSizes(streams.size(), 0);
  size_t seenCount = 0;
  size_t heldBytes = 0;
  bool ended = false;
  bool haveOrigin = false;
  int64_t originMs = 0;
  while (seenCount < streams.size() && held.size() < kLookaheadFrames &&
         heldBytes < kLookaheadBytes) {
    MediaFrame f;
    int r = source.Next(&f, &error);
    if (r < 0) return Fail("cannot read " + set.input + ": " + error);
    if (r == 0) {
      ended = true;
      break;
    }
    HeldFrame h;
    h.frame = f;
    h.bytes.assign(f.data, f.data + f.size);
    heldBytes += f.size;
    int out = outOfInput[static_cast<size_t>(f.inputIndex)];
    int64_t t = 0;
    if (TimeOf(f, &t)) {
      if (!haveOrigin || t < originMs) originMs = t;
      haveOrigin = true;
      if (!seen[out]) {
        seen[out] = true;
        ++seenCount;
      }
    }
    if (frameSizes[out] == 0 && f.durationSamples > 0) {
      frameSizes[out] = static_cast<int>(f.durationSamples);
    }
    held.push_back(std::move(h));
  }

  PSStreamHeader headers[kPSStreamCount];
  std::memset(headers, 0, sizeof(headers));
  for (int i = 0; i < kPSStreamCount; ++i) {
    headers[i].mpegStreamId = static_cast<uint8_t>(
        i < kPSVideoStreamCount ? 0xE0 + i : 0xC0 + (i - kPSVideoStreamCount));
  }
  for (size_t i = 0; i < streams.size(); ++i) {
    const MediaStreamInfo& in = source.Streams()[streams[i].source];
    int frameSize = in.frameSize > 0 ? in.frameSize : frameSizes[i];
    if (in.video && in.frameRate > 0) {
      streams[i].frameMs = 1000.0 / in.frameRate;
    } else if (!in.video && in.sampleRate > 0) {
      streams[i].frameMs = 1000.0 * frameSize / in.sampleRate;
    }
    if (!MakeHeader(streams[i], in, frameSize, &headers[streams[i].index],
                    &error)) {
      return Fail(error);
    }
  }
  std::string recordingName =
      FitName(args.Get("name", BaseName(set.input)), "recording");
  PSFileInfo info;
  std::memset(&info, 0, sizeof(info));
  info.name = recordingName.c_str();

  CPartialOutput output(set.output, true);
  CPSFile file;
  int rc = file.Create(output.path(), info, kPSStreamCount, headers, 0);
  if (rc != kPSOk) {
    return Fail("cannot create " + output.path() + ": " + ResultText(rc));
  }

  CProgressBar bar(!set.quiet);
  size_t next = 0;
  uint64_t written = 0;
  int result = kExitOk;
  for (;;) {
    if (Interrupted()) {
      result = Fail("interrupted; nothing written");
      break;
    }
    MediaFrame f;
    if (next < held.size()) {
      f = held[next].frame;
      f.data = held[next].bytes.data();
      ++next;
    } else {
      if (next > 0) {
        held.clear();
        held.shrink_to_fit();
        next = 0;
      }
      if (ended) break;
      int r = source.Next(&f, &error);
      if (r < 0) {
        result = Fail("cannot read " + set.input + ": " + error);
        break;
      }
      if (r == 0) break;
    }
    OutStream& s = streams[outOfInput[static_cast<size_t>(f.inputIndex)]];
    int64_t t = 0;
    // A video frame without a DTS but with a PTS (the first frames of
    // Matroska input with B-frames) would be timed in presentation order;
    // after the first frame it follows its predecessor instead.
    const bool untimedVideo =
        s.video && !f.hasDts && s.hasLast && s.frameMs > 0;
    if (!untimedVideo && TimeOf(f, &t)) {
      s.lastStampMs = t;
      s.sinceStamp = 0;
    } else if (!s.hasLast) {
      t = s.lastStampMs = originMs;
    } else {
      ++s.sinceStamp;
      t = s.lastStampMs +
          static_cast<int64_t>(static_cast<double>(s.sinceStamp) * s.frameMs +
                               0.5);
    }
    int64_t rel = t - originMs;
    if (rel < 0) {
      rel = 0;
      ++s.clamped;
    }
    rel += s.shiftMs;
    if (s.hasLast && rel <= s.lastRelMs) {
      const int64_t step =
          std::max<int64_t>(1, static_cast<int64_t>(s.frameMs + 0.5));
      s.shiftMs += s.lastRelMs + step - rel;
      rel = s.lastRelMs + step;
      ++s.moved;
    }
    s.hasLast = true;
    s.lastInputMs = t;
    s.lastRelMs = rel;

    if (f.size > kMaxPayload) {
      result = Fail(set.input + ": frame " + std::to_string(s.records) +
                    " of " + s.name + " is " + std::to_string(f.size) +
                    " bytes; a record holds at most " +
                    std::to_string(kMaxPayload));
      break;
    }
    int64_t moment = set.startMs + rel;
    int64_t days = moment / kPSDayMs;
    int64_t ms = moment % kPSDayMs;
    int year = 0, month = 0, day = 0;
    CivilFromDays(days, &year, &month, &day);
    if (moment < 0 || year < 2000 || year > 2127) {
      result = Fail("frame time " + std::to_string(year) +
                    " lies outside the years 2000 to 2127; choose --start");
      break;
    }
    PSRecordDescriptor d;
    std::memset(&d, 0, sizeof(d));
    d.stream = static_cast<uint16_t>(s.index);
    d.frameType = f.key ? 0 : 2;
    d.year = static_cast<uint16_t>(year);
    d.month = static_cast<uint16_t>(month);
    d.day = static_cast<uint16_t>(day);
    d.hour = static_cast<int32_t>(ms / 3600000);
    d.minute = static_cast<int32_t>(ms / 60000 % 60);
    d.second = static_cast<int32_t>(ms / 1000 % 60);
    d.millisecond = static_cast<int32_t>(ms % 1000);
    if (f.hasPts && f.hasDts && f.ptsMs > f.dtsMs) {
      d.ptsOffset = static_cast<uint16_t>(std::min<int64_t>(
          f.ptsMs - f.dtsMs, 0xFFFF));
    }
    d.flags = InRanges(set.motion, rel) ? 0x80 : 0;
    d.streamNumber = static_cast<uint8_t>(s.position);
    d.payload = f.data;
    d.payloadSize = static_cast<uint32_t>(f.size);
    rc = file.AppendRecord(d);
    if (rc != kPSOk) {
      result = Fail("cannot write " + output.path() + ": " + ResultText(rc));
      break;
    }
    ++s.records;
    ++written;
    bar.Update(source.Progress(), written);
  }
  bar.Finish();
  file.CloseFile();
  if (result != kExitOk) return result;
  if (written == 0) return Fail(set.input + ": no frames to import");

  // The writer's close reports nothing; read the result back before it
  // takes the final name.
  if (!VerifyRecording(output.path(), nullptr, &error)) {
    return Fail("the written recording does not check out: " + error);
  }
  if (!output.Commit(&error)) return Fail(error);

  std::string complaint;
  if (uint64_t n = LibraryErrorCount(&complaint)) {
    Warn("FFmpeg reported " + std::to_string(n) + " errors in " + set.input +
         " (the last: " + complaint + "); the recording holds what it read");
  }
  for (const OutStream& s : streams) {
    if (s.moved > 0) {
      Warn(s.name + ": " + std::to_string(s.moved) +
           " frames were timed no later than the frame before them and"
           " were moved after it");
    }
    if (s.clamped > 0) {
      Warn(s.name + ": " + std::to_string(s.clamped) +
           " frames before the first time stamp were moved to time 0");
    }
  }
  if (!set.quiet) {
    std::printf("%s: %llu records", set.output.c_str(),
                static_cast<unsigned long long>(written));
    const char* sep = " (";
    for (const OutStream& s : streams) {
      std::printf("%s%s %llu", sep, s.name.c_str(),
                  static_cast<unsigned long long>(s.records));
      sep = ", ";
    }
    std::printf(")\n");
  }
  return kExitOk;
}

}  // namespace norv
