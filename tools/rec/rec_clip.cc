// ReadClip: one record per coded frame of the selected streams, in the
// input's packet order (converted streams: in the encoder's order).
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
// player replays records in time order and drops repeated times.  A jump
// in a stream's times (two captures joined into one file) is closed up to
// one frame interval and reported (TimeJump).  A
// frame without time stamps (as in raw H.264/H.265 elementary streams)
// follows the one before it by one frame duration (from the frame rate, or
// the audio frame length and sample rate).
//
// Frame types: a key frame (or any audio frame the input marks as key, which
// is nearly every one) is type 0, every other frame type 2.  Types 1 and 3
// are not produced.
#include "rec_clip.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "rec_media.h"
#include "rec_tool.h"
#include "recording/ps_format.h"

#include "rec_times.h"

namespace norv {

const std::vector<OptionRule> kClipOptions = {
    {"video", true},
    {"audio", true},
    {"video-standard", true},
    {"audio-standard", true},
    {"start", true},
    {"motion", true},
    {"motion-absolute", false},
    {"loop-to", true},
    {"transcode", false},
    {"size", true},
    {"fps", true},
    {"bitrate", true},
    {"gop", true},
    {"audio-codec", true},
    {"quiet", false},
    {"rest", false},
};

const char* ClipOptionsHelp() {
  return
      "  --video all|none|N[,N...]  video streams to read, counted from 0\n"
      "                             among the input's video streams\n"
      "                             (default all, at most 16)\n"
      "  --audio all|none|N[,N...]  the same for audio streams\n"
      "  --video-standard N[,N...]  coding standard number, 0 to 15, for\n"
      "                             all video streams or one per stream;\n"
      "                             default H.264 4, H.265 5, MPEG-4\n"
      "                             part 2 0.  The player delivers 0, 4, 5\n"
      "                             and 6.\n"
      "  --audio-standard N[,N...]  the same for audio; default MPEG audio\n"
      "                             (MP1/MP2/MP3) 1, AAC 2, AC-3 3,\n"
      "                             G.711 mu-law 4, G.711 A-law 5\n"
      "  --start TIME               date and time of the first frame, UTC:\n"
      "                             YYYY-MM-DDTHH:MM:SS[.mmm][Z] or now\n"
      "                             (default now); years 2000 to 2127\n"
      "  --loop-to DURATION         repeat the clip, times rising on,\n"
      "                             until the recording is this long:\n"
      "                             seconds, or with a unit: 90, 90s, 10m,\n"
      "                             1h.  Every repeat begins with the\n"
      "                             clip's first key frame; what comes\n"
      "                             before it is left out.\n"
      "  --motion A-B[,C-D...]      set the motion flag on the frames\n"
      "                             whose time lies in [A, B) seconds of\n"
      "                             the clip (decimals allowed, e.g.\n"
      "                             1.5-3); the ranges repeat with every\n"
      "                             repeat of the clip\n"
      "  --motion-absolute          the --motion ranges are seconds of the\n"
      "                             whole recording instead, not repeated\n"
      "  --transcode                convert every stream: video to H.264,\n"
      "                             audio to AAC (or --audio-codec)\n"
      "  --size WxH                 picture size of converted video (even\n"
      "                             numbers; default the input's)\n"
      "  --fps N                    frame rate of converted video (default\n"
      "                             the input's timing, frame for frame)\n"
      "  --bitrate RATE             bit rate of converted video, e.g. 800k\n"
      "                             or 2M (default constant quality,\n"
      "                             CRF 23)\n"
      "  --gop N                    frames from one key frame to the next\n"
      "                             in converted video (default one\n"
      "                             second)\n"
      "                             --size, --fps, --bitrate and --gop\n"
      "                             convert the video of any input.\n"
      "  --audio-codec aac|mulaw|alaw\n"
      "                             codec of converted audio, and of any\n"
      "                             audio in another codec: AAC (default;\n"
      "                             the input's rate where ADTS allows it,\n"
      "                             else 48 kHz; mono or stereo) or G.711\n"
      "                             mu-law / A-law (8 kHz mono, 20 ms\n"
      "                             frames)\n"
      "  --rest                     leave out the seamless mark: the player\n"
      "                             rests a second between passes and\n"
      "                             takes each pass's times afresh from the\n"
      "                             clock (by default each pass follows the\n"
      "                             last at once, times running on)\n"
      "  --quiet                    no progress bar and no summary\n";
}

int ParseClipSettings(const ParsedArgs& args, const std::string& command,
                      ClipSettings* settings) {
  std::string start = args.Get("start", "now");
  if (start == "now") {
    settings->startMs = platform::CalendarSeconds() * 1000;
  } else if (!ParseStartTime(start, &settings->startMs)) {
    return UsageError(
        command, "--start '" + start + "' is not YYYY-MM-DDTHH:MM:SS[.mmm]Z");
  }
  settings->quiet = args.Has("quiet");
  settings->seamless = !args.Has("rest");
  settings->transcodeAll = args.Has("transcode");
  EncoderSettings& e = settings->encoder;
  if (args.Has("size") &&
      !ParseSize(args.Get("size", ""), &e.width, &e.height)) {
    return UsageError(command,
                      "--size needs WIDTHxHEIGHT, even numbers "
                      "from 2 to 4080, e.g. 640x360");
  }
  uint64_t v = 0;
  if (args.Has("fps")) {
    if (!ParseUint(args.Get("fps", ""), 1000, &v) || v == 0) {
      return UsageError(command, "--fps needs a whole number from 1 to 1000");
    }
    e.fps = static_cast<int>(v);
  }
  if (args.Has("bitrate") &&
      !ParseBitrate(args.Get("bitrate", ""), &e.bitrate)) {
    return UsageError(command,
                      "--bitrate needs bits per second from 10k to "
                      "1000M, e.g. 800k or 2M");
  }
  if (args.Has("gop")) {
    if (!ParseUint(args.Get("gop", ""), 100000, &v) || v == 0) {
      return UsageError(command,
                        "--gop needs a number of frames from 1 to "
                        "100000");
    }
    e.gop = static_cast<int>(v);
  }
  settings->encodeVideo = args.Has("size") || args.Has("fps") ||
                          args.Has("bitrate") || args.Has("gop");
  if (args.Has("audio-codec")) {
    std::string codec = args.Get("audio-codec", "");
    if (codec == "aac") {
      e.audio = kAudioAac;
    } else if (codec == "mulaw") {
      e.audio = kAudioMulaw;
    } else if (codec == "alaw") {
      e.audio = kAudioAlaw;
    } else {
      return UsageError(command, "--audio-codec needs aac, mulaw or alaw");
    }
    settings->audioCodecGiven = true;
  }
  return -1;
}

int ParseComposeSettings(const ParsedArgs& args, const std::string& command,
                         ComposePlan* plan) {
  std::string error;
  if (args.Has("motion") &&
      !ParseTimeRanges(args.Get("motion", ""), &plan->motion, &error)) {
    return UsageError(command, "--motion: " + error);
  }
  if (args.Has("motion-absolute") && !args.Has("motion")) {
    return UsageError(command, "--motion-absolute needs --motion");
  }
  plan->motionAbsolute = args.Has("motion-absolute");
  if (args.Has("loop-to") &&
      (!ParseDuration(args.Get("loop-to", ""), &plan->durationMs) ||
       plan->durationMs == 0)) {
    return UsageError(command,
                      "--loop-to needs a duration such as 90, 90s, "
                      "10m or 1h");
  }
  plan->startAtKey = args.Has("loop-to");
  plan->quiet = args.Has("quiet");
  return -1;
}

bool SetRecordMoment(int64_t epochMs, PSRecordDescriptor* d) {
  if (epochMs < 0) return false;
  int64_t days = epochMs / kPSDayMs;
  int64_t ms = epochMs % kPSDayMs;
  int year = 0, month = 0, day = 0;
  CivilFromDays(days, &year, &month, &day);
  if (year < 2000 || year > 2127) return false;
  d->year = static_cast<uint16_t>(year);
  d->month = static_cast<uint16_t>(month);
  d->day = static_cast<uint16_t>(day);
  d->hour = static_cast<int32_t>(ms / 3600000);
  d->minute = static_cast<int32_t>(ms / 60000 % 60);
  d->second = static_cast<int32_t>(ms / 1000 % 60);
  d->millisecond = static_cast<int32_t>(ms % 1000);
  return true;
}

namespace {

constexpr int kMaxPerKind = 16;
constexpr size_t kNameBytes = 32;
constexpr uint32_t kMaxPayload = kPSMaxRecordSize - kPSPacketHeaderSize;
// Frames read ahead to find the earliest time stamp of every stream.
constexpr size_t kLookaheadFrames = 1000;
constexpr size_t kLookaheadBytes = 64u << 20;

int DefaultStandard(MediaCodec codec) {
  switch (codec) {
    case kCodecH264:
      return 4;
    case kCodecHevc:
      return 5;
    case kCodecMpeg4:
      return 0;
    case kCodecMpegAudio:
      return 1;
    case kCodecAac:
      return 2;
    case kCodecAc3:
      return 3;
    case kCodecPcmMulaw:
      return 4;
    case kCodecPcmAlaw:
      return 5;
    default:
      return 0;
  }
}

// True when a recording can carry the codec as it is, under a coding
// standard number of its own.
bool FormatCarries(bool video, MediaCodec codec) {
  if (video) {
    return codec == kCodecH264 || codec == kCodecHevc || codec == kCodecMpeg4;
  }
  return codec == kCodecMpegAudio || codec == kCodecAac || codec == kCodecAc3 ||
         codec == kCodecPcmMulaw || codec == kCodecPcmAlaw;
}

const char* CodecWords(MediaCodec codec) {
  switch (codec) {
    case kCodecH264:
      return "H.264";
    case kCodecAac:
      return "AAC";
    case kCodecPcmMulaw:
      return "G.711 mu-law";
    case kCodecPcmAlaw:
      return "G.711 A-law";
    default:
      return "?";
  }
}

// One stream of the recording being written.
// A jump in one stream's time stamps: backwards by more than a frame
// interval, or forwards by more than kJumpFrames frame intervals and
// kJumpMinMs.  The frame after it is placed one frame interval after the
// frame before it.
struct TimeJump {
  int64_t atMs = 0;    // the recording's time of the frame after the jump
  int64_t byMs = 0;    // how far its stamp lies from where it was due
  uint64_t frame = 0;  // that frame's number in its stream, from 0
  std::string stream;  // the stream's name
};

// Shorter forward gaps are pauses of one capture, which keep their length
// (closing them in one stream alone would put it out of step with the
// others).
constexpr double kJumpFrames = 10;
constexpr int64_t kJumpMinMs = 1000;
// The frame interval assumed where a stream's rate is unknown.
constexpr double kUnknownFrameMs = 40;

struct OutStream {
  size_t source = 0;  // slot in CMediaSource::Streams()
  bool video = false;
  int position = 0;  // k: position within its kind
  int index = 0;     // stream index in the recording
  int standard = 0;
  bool standardGiven = false;
  std::string name;
  std::unique_ptr<CTranscoder> coder;  // null: copied
  const char* why = nullptr;           // why it is converted
  uint64_t records = 0;
  bool hasLast = false;
  // Frames without a time stamp (raw elementary streams, some packets of
  // MPEG-PS/TS) are placed one frame duration after the frame before them,
  // counted from the last frame that had a time stamp.
  double frameMs = 0;       // one frame's duration, 0 when unknown
  bool variableRate = false;
  int64_t lastStampMs = 0;  // the last time stamp the input gave
  uint64_t sinceStamp = 0;  // frames since then
  int64_t lastRelMs = 0;
  // The player replays records in time order, so each stream's times must
  // rise in decoding order.  A frame whose time is not after the previous
  // one moves to one frame duration after it, and the frames that follow
  // move with it (`shiftMs`), keeping their spacing.
  int64_t shiftMs = 0;
  uint64_t moved = 0;    // frames moved later that way
  uint64_t clamped = 0;  // frames before the origin, moved to it
  // Jumps in the decoding times (captures joined into one file), each
  // closed up to one frame interval by `shiftMs`.
  std::vector<TimeJump> jumps;
};

// A frame held during look-ahead, with its own copy of the bytes.
struct HeldFrame {
  MediaFrame frame;
  std::vector<uint8_t> bytes;
};

// The frames of the selected streams: those copied straight from the
// source, the others through their stream's transcoder.
class CClipFrames {
 public:
  CClipFrames(CMediaSource* source, std::vector<OutStream>* streams,
              const std::vector<int>& outOfInput)
      : source_(source),
        streams_(streams),
        outOfInput_(outOfInput),
        pending_(-1),
        ended_(false),
        flushNext_(0) {}

  // The slot in the streams, and the stream, of a frame Next gave.
  size_t SlotOf(const MediaFrame& f) const {
    return static_cast<size_t>(outOfInput_[static_cast<size_t>(f.inputIndex)]);
  }
  OutStream& StreamOf(const MediaFrame& f) { return (*streams_)[SlotOf(f)]; }
  // How far through the input the source has read, 0..1.
  double Progress() const { return source_->Progress(); }

  // 1 and *f filled, 0 at the end, -1 with *error set.
  int Next(MediaFrame* f, std::string* error) {
    for (;;) {
      if (pending_ >= 0) {
        OutStream& s = (*streams_)[static_cast<size_t>(pending_)];
        int r = s.coder->Receive(f, error);
        if (r < 0) {
          *error = s.name + ": " + *error;
          return -1;
        }
        if (r == 1) {
          f->inputIndex = source_->Streams()[s.source].inputIndex;
          return 1;
        }
        pending_ = -1;
      }
      if (ended_) {
        while (flushNext_ < streams_->size() &&
               (*streams_)[flushNext_].coder == nullptr) {
          ++flushNext_;
        }
        if (flushNext_ >= streams_->size()) return 0;
        pending_ = static_cast<int>(flushNext_++);
        (*streams_)[static_cast<size_t>(pending_)].coder->Send(nullptr, error);
        continue;
      }
      int r = source_->Next(f, error);
      if (r < 0) return -1;
      if (r == 0) {
        ended_ = true;
        continue;
      }
      const size_t out = SlotOf(*f);
      OutStream& s = (*streams_)[out];
      if (s.coder == nullptr) return 1;
      if (s.coder->Send(f, error) != 0) {
        *error = s.name + ": " + *error;
        return -1;
      }
      pending_ = static_cast<int>(out);
    }
  }

 private:
  CMediaSource* source_;
  std::vector<OutStream>* streams_;
  const std::vector<int>& outOfInput_;
  int pending_;  // stream whose transcoder may have output
  bool ended_;
  size_t flushNext_;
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
    kind[i]->standardGiven = true;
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
    s.standard = DefaultStandard(in.codec);
    s.name =
        !in.title.empty() ? in.title : std::string(option) + std::to_string(k);
    streams->push_back(std::move(s));
  }
  return true;
}

// Warns about a picture that players turn (its display matrix) but the
// recording will not: a copied stream, or a turn the transcoder does not do.
void WarnAboutTurn(const OutStream& s, const MediaStreamInfo& in) {
  if (!s.video || in.turn == 0) return;
  if (s.coder == nullptr) {
    const char* how = in.turn == 90    ? " a quarter turn clockwise"
                      : in.turn == 180 ? " upside down"
                      : in.turn == 270 ? " a quarter turn counterclockwise"
                                       : "";
    Warn(s.name + ": players turn this picture" + how +
         " (the input's display matrix); copied, the server will see it "
         "unturned; give --transcode to turn it");
  } else if (in.turn < 0) {
    Warn(s.name + ": the input's display matrix mirrors the picture or "
         "turns it by an angle other than 90, 180 or 270 degrees; the "
         "picture is converted unturned");
  }
}

// Sets up the conversion of the streams that need one.  False with *error
// set when a stream needs one that this FFmpeg cannot do.
bool PlanConversions(const ClipSettings& settings, CMediaSource* source,
                     std::vector<OutStream>* streams, std::string* error) {
  std::string said;
  for (OutStream& s : *streams) {
    const MediaStreamInfo& in = source->Streams()[s.source];
    const MediaCodec target = TargetCodec(s.video, settings.encoder.audio);
    if (!FormatCarries(s.video, in.codec)) {
      s.why = "the recording format cannot carry it";
    } else if (settings.transcodeAll) {
      s.why = "--transcode";
    } else if (s.video && settings.encodeVideo) {
      s.why = "--size, --fps, --bitrate or --gop";
    } else if (!s.video && settings.audioCodecGiven && in.codec != target) {
      s.why = "--audio-codec";
    }
    if (s.why == nullptr) continue;
    const AVCodecParameters* par = source->Parameters(s.source);
    if (!CanDecode(par)) {
      *error = settings.input + ": " + s.name + " is coded as " + in.codecName +
               ", which this FFmpeg cannot decode" +
               (FormatCarries(s.video, in.codec)
                    ? ""
                    : " and a recording cannot carry as it is") +
               "; leave the stream out with --" + (s.video ? "video" : "audio");
      return false;
    }
    s.coder.reset(new CTranscoder);
    if (s.video) {
      s.coder->SetTurn(in.turn);
      s.coder->SetVariableRate(in.variableRate);
    }
    if (s.coder->Open(par, in.frameRate, settings.encoder, "", "", error) !=
        0) {
      *error = "cannot convert " + s.name + ": " + *error;
      return false;
    }
    if (!s.standardGiven) s.standard = DefaultStandard(target);
    said += std::string(said.empty() ? "" : ", ") + s.name + " from " +
            in.codecName + " to " + CodecWords(target) + " (" + s.why + ")";
  }
  if (settings.again) return true;
  if (!said.empty())
    std::fprintf(stderr, "quorvane-rec: converting %s\n", said.c_str());
  for (const OutStream& s : *streams) {
    WarnAboutTurn(s, source->Streams()[s.source]);
  }
  return true;
}

std::string FitName(const std::string& name, const std::string& what) {
  if (name.size() <= kNameBytes) return name;
  Warn(what + " name '" + name + "' cut to 32 bytes");
  return name.substr(0, kNameBytes);
}

// Fills the stream header of one selected stream.
bool MakeHeader(const OutStream& s, const MediaStreamInfo& in, int frameSize,
                PSStreamHeader* h, std::string* error) {
  h->streamType = StreamTypeOf(KindOfStreamIndex(s.index), s.standard);
  h->streamNumber = static_cast<uint8_t>(s.position);
  h->name = s.name.c_str();
  if (s.video) {
    int wu = (in.width + 15) / 16;
    int hu = (in.height + 15) / 16;
    if (wu > 255 || hu > 255) {
      *error = s.name + ": picture " + std::to_string(in.width) + "x" +
               std::to_string(in.height) +
               " is larger than a recording describes (4080x4080); make it "
               "smaller with --size";
      return false;
    }
    if (wu == 0 || hu == 0) Warn(s.name + ": picture size unknown");
    h->widthUnits = static_cast<uint8_t>(wu);
    h->heightUnits = static_cast<uint8_t>(hu);
    return true;
  }
  if (in.sampleRate <= 0 || in.sampleRate > 0xFFFF) {
    *error = s.name + ": sample rate " + std::to_string(in.sampleRate) +
             " Hz does not fit a recording (1 to 65535 Hz); convert it with "
             "--audio-codec or leave the stream out with --audio";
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

void WarnAboutStandard(const OutStream& s) {
  if (s.video && s.standard != 0 && s.standard != 4 && s.standard != 5 &&
      s.standard != 6) {
    Warn(s.name +
         ": the player delivers only video standards 0, 4, 5 and 6;"
         " this stream will not be played");
  }
}

// The stream as it is written: the input's, or the transcoder's output.
MediaStreamInfo WrittenStream(const OutStream& s, const MediaStreamInfo& in) {
  MediaStreamInfo out = in;
  if (s.coder == nullptr) return out;
  if (s.video) {
    out.width = s.coder->width();
    out.height = s.coder->height();
    out.frameRate = s.coder->frameRate();
    out.variableRate = s.coder->variableRate();
  } else {
    out.sampleRate = s.coder->sampleRate();
    out.frameSize = s.coder->frameSize();
  }
  return out;
}

// Chooses the input's streams to read, their standards and names, and
// which of them are converted.  -1, or the exit code after the error line.
int ChooseStreams(const ClipSettings& settings, const ParsedArgs& args,
                  const std::string& command, CMediaSource* source,
                  std::vector<OutStream>* streams) {
  std::string error;
  if (!SelectKind(args, true, source, streams, &error) ||
      !SelectKind(args, false, source, streams, &error)) {
    return UsageError(command, error);
  }
  if (streams->empty()) {
    return Fail(settings.input + ": no video or audio stream to import");
  }
  if ((args.Has("video-standard") &&
       !ApplyStandards(args.Get("video-standard", ""), true, streams,
                       &error)) ||
      (args.Has("audio-standard") &&
       !ApplyStandards(args.Get("audio-standard", ""), false, streams,
                       &error))) {
    return UsageError(command, error);
  }
  ApplyNames(args.Get("video-name", ""), true, streams);
  ApplyNames(args.Get("audio-name", ""), false, streams);
  if (!PlanConversions(settings, source, streams, &error)) return Fail(error);
  return -1;
}

// Fits the stream names, warns about standards the player does not
// deliver, and selects the streams in the source; *outOfInput maps an input
// stream index to its slot in *streams (-1: not read).  False with *error
// set.
bool SelectInSource(CMediaSource* source, std::vector<OutStream>* streams,
                    std::vector<int>* outOfInput, std::string* error) {
  std::vector<int> outOfSource(source->Streams().size(), -1);
  for (size_t i = 0; i < streams->size(); ++i) {
    OutStream& s = (*streams)[i];
    s.name = FitName(s.name, "stream");
    WarnAboutStandard(s);
    if (source->Select(s.source, s.coder != nullptr, error) != 0) return false;
    outOfSource[s.source] = static_cast<int>(i);
  }
  for (size_t i = 0; i < source->Streams().size(); ++i) {
    size_t in = static_cast<size_t>(source->Streams()[i].inputIndex);
    if (outOfInput->size() <= in) outOfInput->resize(in + 1, -1);
    (*outOfInput)[in] = outOfSource[i];
  }
  return true;
}

// The frames read ahead until every stream has shown a time stamp, so that
// the earliest one of all becomes time 0.
struct LookAhead {
  std::vector<HeldFrame> held;
  std::vector<int> frameSizes;  // by slot: samples of a frame, 0 unknown
  bool ended = false;           // the input ended while reading ahead
  int64_t originMs = 0;         // the earliest time stamp
};

// Reads ahead, at most kLookaheadFrames frames and kLookaheadBytes bytes.
// False with *error set.
bool ReadAhead(CClipFrames* frames, size_t streamCount, LookAhead* ahead,
               std::string* error) {
  std::vector<bool> seen(streamCount, false);
  ahead->frameSizes.assign(streamCount, 0);
  size_t seenCount = 0;
  size_t heldBytes = 0;
  bool haveOrigin = false;
  while (seenCount < streamCount && ahead->held.size() < kLookaheadFrames &&
         heldBytes < kLookaheadBytes) {
    MediaFrame f;
    int r = frames->Next(&f, error);
    if (r < 0) return false;
    if (r == 0) {
      ahead->ended = true;
      break;
    }
    HeldFrame h;
    h.frame = f;
    h.bytes.assign(f.data, f.data + f.size);
    heldBytes += f.size;
    size_t out = frames->SlotOf(f);
    int64_t t = 0;
    if (TimeOf(f, &t)) {
      if (!haveOrigin || t < ahead->originMs) ahead->originMs = t;
      haveOrigin = true;
      if (!seen[out]) {
        seen[out] = true;
        ++seenCount;
      }
    }
    if (ahead->frameSizes[out] == 0 && f.durationSamples > 0) {
      ahead->frameSizes[out] = static_cast<int>(f.durationSamples);
    }
    ahead->held.push_back(std::move(h));
  }
  return true;
}

// Fills the recording's stream headers: every stream index its stream id,
// and every selected stream its description.  Sets each stream's frame
// duration.  False with *error set when a stream does not fit a recording.
bool MakeHeaders(const CMediaSource& source, const std::vector<int>& frameSizes,
                 std::vector<OutStream>* streams, PSStreamHeader* headers,
                 std::string* error) {
  std::memset(headers, 0, sizeof(PSStreamHeader) * kPSStreamCount);
  for (int i = 0; i < kPSStreamCount; ++i) {
    headers[i].mpegStreamId = StreamIdOfIndex(i);
  }
  for (size_t i = 0; i < streams->size(); ++i) {
    OutStream& s = (*streams)[i];
    const MediaStreamInfo in = WrittenStream(s, source.Streams()[s.source]);
    int frameSize = in.frameSize > 0 ? in.frameSize : frameSizes[i];
    s.variableRate = in.video && in.variableRate;
    if (in.video && in.frameRate > 0) {
      s.frameMs = 1000.0 / in.frameRate;
    } else if (!in.video && in.sampleRate > 0) {
      s.frameMs = 1000.0 * frameSize / in.sampleRate;
    }
    if (!MakeHeader(s, in, frameSize, &headers[s.index], error)) return false;
  }
  return true;
}

// The next frame to write: the held ones first (freed once all are
// given), then those read after them.  1 and *f filled, 0 at the end, -1
// with *error set.
int NextFrame(CClipFrames* frames, LookAhead* ahead, size_t* next,
              MediaFrame* f, std::string* error) {
  if (*next < ahead->held.size()) {
    *f = ahead->held[*next].frame;
    f->data = ahead->held[*next].bytes.data();
    ++*next;
    return 1;
  }
  if (*next > 0) {
    ahead->held.clear();
    ahead->held.shrink_to_fit();
    *next = 0;
  }
  if (ahead->ended) return 0;
  return frames->Next(f, error);
}

// Notes a jump from the stream's previous frame to the stamp `t` of the
// next one and moves the stream's times (`shiftMs`) so that this frame
// lies one frame interval after the previous one.
void CloseTimeJump(int64_t t, int64_t originMs, OutStream* s) {
  const double interval = s->frameMs > 0 ? s->frameMs : kUnknownFrameMs;
  const double due = static_cast<double>(s->lastStampMs) +
                     static_cast<double>(s->sinceStamp + 1) * interval;
  const double late = static_cast<double>(t) - due;
  const bool forward =
      late > std::max(kJumpFrames * interval, static_cast<double>(kJumpMinMs));
  const bool backward =
      static_cast<double>(t) < static_cast<double>(s->lastStampMs) - interval;
  if (!forward && !backward) return;
  const int64_t step =
      std::max<int64_t>(1, static_cast<int64_t>(interval + 0.5));
  TimeJump jump;
  jump.atMs = SaturatingAdd(s->lastRelMs, step);
  jump.byMs = static_cast<int64_t>(late + (late < 0 ? -0.5 : 0.5));
  jump.frame = s->records;
  jump.stream = s->name;
  s->jumps.push_back(jump);
  s->shiftMs = SaturatingAdd(jump.atMs, -(t - originMs));
}

// The frame's time in the recording, counted from the origin: its time
// stamp, or one frame duration after the frame before it when it has none;
// moved to the origin when before it, and after the stream's previous frame
// when not later than that.
int64_t RecordTimeMs(const MediaFrame& f, int64_t originMs, OutStream* s) {
  int64_t t = 0;
  // A video frame without a DTS but with a PTS (the first frames of
  // Matroska input with B-frames) would be timed in presentation order;
  // after the first frame it follows its predecessor instead.
  const bool untimedVideo =
      s->video && !f.hasDts && s->hasLast && s->frameMs > 0;
  if (!untimedVideo && TimeOf(f, &t)) {
    if (s->hasLast) CloseTimeJump(t, originMs, s);
    s->lastStampMs = t;
    s->sinceStamp = 0;
  } else if (!s->hasLast) {
    t = s->lastStampMs = originMs;
  } else {
    ++s->sinceStamp;
    t = s->lastStampMs +
        static_cast<int64_t>(static_cast<double>(s->sinceStamp) * s->frameMs +
                             0.5);
  }
  // Input times lie within kMaxInputMs, so the difference fits; the
  // shifts that keep a stream's times rising (or close its jumps) can pile
  // up past any bound and are held at the limit instead (such a time is
  // then refused as lying outside the years a recording holds).
  int64_t rel = SaturatingAdd(t - originMs, s->shiftMs);
  if (rel < 0) {
    rel = 0;
    ++s->clamped;
  }
  if (s->hasLast && rel <= s->lastRelMs) {
    const int64_t step =
        std::max<int64_t>(1, static_cast<int64_t>(s->frameMs + 0.5));
    const int64_t next = SaturatingAdd(s->lastRelMs, step);
    s->shiftMs = SaturatingAdd(s->shiftMs, next - rel);
    rel = next;
    ++s->moved;
  }
  s->hasLast = true;
  s->lastRelMs = rel;
  return rel;
}

// Appends the frame as a record of its stream, `rel` ms after the start.
// -1, or the exit code after the error line.
int AppendFrame(const ClipSettings& settings, const std::string& path,
                const MediaFrame& f, int64_t rel, OutStream* s,
                CPSFile* file) {
  if (f.size > kMaxPayload) {
    return Fail(settings.input + ": frame " + std::to_string(s->records) +
                " of " + s->name + " is " + std::to_string(f.size) +
                " bytes; a record holds at most " +
                std::to_string(kMaxPayload));
  }
  PSRecordDescriptor d;
  std::memset(&d, 0, sizeof(d));
  if (!SetRecordMoment(SaturatingAdd(settings.startMs, rel), &d)) {
    return Fail(
        "frame times run outside the years 2000 to 2127; "
        "choose --start");
  }
  d.stream = static_cast<uint16_t>(s->index);
  d.frameType = f.key ? 0 : 2;
  if (f.hasPts && f.hasDts && f.ptsMs > f.dtsMs) {
    d.ptsOffset =
        static_cast<uint16_t>(std::min<int64_t>(f.ptsMs - f.dtsMs, 0xFFFF));
  }
  d.streamNumber = static_cast<uint8_t>(s->position);
  d.payload = f.data;
  d.payloadSize = static_cast<uint32_t>(f.size);
  errno = 0;
  int rc = file->AppendRecord(d);
  if (rc != kPSOk) return Fail("cannot write " + path + ": " + ResultText(rc));
  ++s->records;
  return -1;
}

// Writes every frame as a record, with a progress bar; *written counts
// them.  -1, or the exit code after the error line.
int WriteFrames(const ClipSettings& settings, const std::string& path,
                CClipFrames* frames, LookAhead* ahead, CPSFile* file,
                uint64_t* written) {
  CProgressBar bar(!settings.quiet, "reading");
  std::string error;
  size_t next = 0;
  uint64_t pictures = 0;
  int result = -1;
  for (;;) {
    if (Interrupted()) {
      result = Fail("interrupted; nothing written");
      break;
    }
    MediaFrame f;
    int r = NextFrame(frames, ahead, &next, &f, &error);
    if (r < 0) {
      result = Fail("cannot read " + settings.input + ": " + error);
      break;
    }
    if (r == 0) break;
    OutStream& s = frames->StreamOf(f);
    const int64_t rel = RecordTimeMs(f, ahead->originMs, &s);
    result = AppendFrame(settings, path, f, rel, &s, file);
    if (result >= 0) break;
    ++*written;
    if (s.video) ++pictures;
    bar.Update(frames->Progress(), pictures > 0 ? pictures : *written);
  }
  bar.Finish();
  return result;
}

// One line per jump in the decoding times.  Streams jump together where
// captures were joined; jumps of several streams that lie within
// kJumpMinMs of each other in both place and size are one jump.
void WarnAboutJumps(const std::vector<OutStream>& streams) {
  std::vector<TimeJump> all;
  for (const OutStream& s : streams) {
    all.insert(all.end(), s.jumps.begin(), s.jumps.end());
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const TimeJump& a, const TimeJump& b) {
                     return a.atMs < b.atMs;
                   });
  std::vector<bool> told(all.size(), false);
  for (size_t i = 0; i < all.size(); ++i) {
    if (told[i]) continue;
    const TimeJump& j = all[i];
    std::string where = j.stream + " frame " + std::to_string(j.frame);
    for (size_t k = i + 1; k < all.size(); ++k) {
      const TimeJump& o = all[k];
      if (told[k] || o.atMs - j.atMs > kJumpMinMs) continue;
      if ((o.byMs < 0) != (j.byMs < 0) ||
          std::llabs(o.byMs - j.byMs) > kJumpMinMs) {
        continue;
      }
      told[k] = true;
      where += ", " + o.stream + " frame " + std::to_string(o.frame);
    }
    Warn(std::string("the decoding times jump ") +
         (j.byMs < 0 ? "backward" : "forward") + " by " +
         SecondsText(std::llabs(j.byMs)) + " at " + SecondsText(j.atMs) +
         " of the recording (" + where +
         "), as where captures were joined; closed up to one frame interval");
  }
}

// Warns about what FFmpeg reported and about frames left out or moved.
void WarnAboutFrames(const std::string& input,
                     const std::vector<OutStream>& streams) {
  WarnAboutJumps(streams);
  std::string complaint;
  if (uint64_t n = LibraryErrorCount(&complaint)) {
    Warn("FFmpeg reported " + std::to_string(n) + " errors in " + input +
         " (the last: " + complaint + "); the recording holds what it read");
  }
  for (const OutStream& s : streams) {
    if (s.coder != nullptr && s.coder->skipped() > 0) {
      Warn(s.name + ": " + std::to_string(s.coder->skipped()) +
           " frames could not be decoded and were left out");
    }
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
}

ClipStream DescribeStream(const OutStream& s) {
  ClipStream c;
  c.index = s.index;
  c.video = s.video;
  c.name = s.name;
  c.standard = s.standard;
  c.standardGiven = s.standardGiven;
  c.frameMs = s.frameMs;
  c.frameRate = s.frameMs > 0 && s.video ? 1000.0 / s.frameMs : 0;
  c.variableRate = s.variableRate;
  c.records = s.records;
  return c;
}

}  // namespace

int ReadClip(const ClipSettings& settings, const ParsedArgs& args,
             const std::string& command, const std::string& path,
             ClipInfo* info) {
  std::string error;
  const std::string& input = settings.input;
  CMediaSource source;
  if (source.Open(input, &error) != 0) {
    return Fail("cannot open " + input + ": " + error);
  }
  std::vector<OutStream> streams;
  int code = ChooseStreams(settings, args, command, &source, &streams);
  if (code >= 0) return code;
  std::vector<int> outOfInput;
  if (!SelectInSource(&source, &streams, &outOfInput, &error)) {
    return Fail("cannot read " + input + ": " + error);
  }
  CClipFrames frames(&source, &streams, outOfInput);
  LookAhead ahead;
  if (!ReadAhead(&frames, streams.size(), &ahead, &error)) {
    return Fail("cannot read " + input + ": " + error);
  }
  PSStreamHeader headers[kPSStreamCount];
  if (!MakeHeaders(source, ahead.frameSizes, &streams, headers, &error)) {
    return Fail(error);
  }
  info->recordingName = FitName(args.Get("name", BaseName(input)), "recording");
  info->startMs = settings.startMs;
  PSFileInfo fileInfo;
  std::memset(&fileInfo, 0, sizeof(fileInfo));
  fileInfo.name = info->recordingName.c_str();
  if (settings.seamless) SetSeamlessMark(fileInfo.infoBytes);

  CPSFile file;
  errno = 0;
  int rc = file.Create(path, fileInfo, kPSStreamCount, headers, 0);
  if (rc != kPSOk) {
    return Fail("cannot create " + path + ": " + ResultText(rc));
  }
  uint64_t written = 0;
  code = WriteFrames(settings, path, &frames, &ahead, &file, &written);
  file.CloseFile();
  if (code >= 0) return code;
  if (written == 0) return Fail(input + ": no frames to import");
  if (!settings.again) WarnAboutFrames(input, streams);
  for (const OutStream& s : streams) info->streams.push_back(DescribeStream(s));
  return -1;
}

}  // namespace norv
