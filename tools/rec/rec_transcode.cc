/*
 * Turns a stream of compressed frames into H.264, AAC or G.711 frames by way of FFmpeg's decoder,
 * a filter graph and an encoder. Open or OpenCodec readies the decoder first; Send then feeds it,
 * and Receive pulls finished frames out, asking the encoder, then the graph, then the decoder, so
 * that data moves one stage at a time. The graph is built from the first decoded frame, which
 * settles the input's real format. The video encoder opens after the graph, whose output it
 * describes, while the audio encoder opens before it, since the graph converts to that encoder's
 * format. The end of the input travels the same path as a null packet, then a null frame to the
 * graph, then one to the encoder.
 */
#include "rec_transcode.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "rec_code.h"
#include "rec_code_read.h"
#include "rec_h264_timing.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "rec_times.h"

namespace norv {

namespace {

// The clock of packets going into the decoder and of the video encoder; the video graph's source
// names the same 1/1000 in its arguments.
constexpr AVRational kMs = {1, 1000};

// Sampling rates an ADTS header can name; other rates are resampled to
// 48 kHz for AAC.
constexpr int kAdtsRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                              22050, 16000, 12000, 11025, 8000,  7350};

// G.711 as cameras send it: 8 kHz mono in 20 ms frames.
constexpr int kG711Rate = 8000;
// 8000 samples/s * 0.020 s = 160.
constexpr int kG711FrameSamples = 160;

// AV_CODEC_ID_NONE marks a codec that OpenCodec has to refuse.
int FfmpegCodecId(MediaCodec codec) {
  switch (codec) {
    case kCodecH264:
      return AV_CODEC_ID_H264;
    case kCodecHevc:
      return AV_CODEC_ID_HEVC;
    case kCodecMpeg4:
      return AV_CODEC_ID_MPEG4;
    default:
      return AV_CODEC_ID_NONE;
  }
}

// Null for a codec that is no output format. Open builds its error text from the name without a
// null test, so every codec TargetCodec can return needs a case here.
const char* EncoderName(MediaCodec codec) {
  switch (codec) {
    case kCodecH264:
      return "libx264";
    case kCodecAac:
      return "aac";
    case kCodecPcmMulaw:
      return "pcm_mulaw";
    case kCodecPcmAlaw:
      return "pcm_alaw";
    default:
      return nullptr;
  }
}

// Appends filter `name` with `args` (an option string, or null) after
// *last; with `options` the options are set one by one instead, so that
// their values need no escaping.
int AddFilter(AVFilterGraph* graph, const char* name, const char* args,
              const std::vector<std::pair<const char*, std::string>>& options,
              AVFilterContext** last, std::string* error) {
  const AVFilter* filter = avfilter_get_by_name(name);
  if (filter == nullptr) {
    *error = std::string("this FFmpeg lacks the ") + name + " filter";
    return -1;
  }
  AVFilterContext* ctx = avfilter_graph_alloc_filter(graph, filter, name);
  if (ctx == nullptr) {
    *error = "out of memory";
    return -1;
  }
  int r = 0;
  for (const auto& o : options) {
    // A filter's own options sit on a child object of its context, so without the search flag they
    // would not be found.
    r = av_opt_set(ctx, o.first, o.second.c_str(), AV_OPT_SEARCH_CHILDREN);
    if (r < 0) break;
  }
  // Options count only when set before this call. A source filter comes with *last null and is
  // linked to nothing. After a failure *last is unchanged, and the new context stays with the
  // graph, which frees it.
  if (r >= 0) r = avfilter_init_str(ctx, args);
  if (r >= 0 && *last != nullptr) r = avfilter_link(*last, 0, ctx, 0);
  if (r < 0) {
    *error = std::string(name) + ": " + LibraryError(r);
    return -1;
  }
  *last = ctx;
  return 0;
}

// printf into a string (filter arguments are short).
std::string Format(const char* format, ...) {
  // Text beyond 511 characters is cut off. The label and the font's path, whose length the caller
  // decides, reach their filter through AddFilter's options and not through here.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

}  // namespace

MediaCodec TargetCodec(bool video, AudioTarget audio) {
  if (video) return kCodecH264;
  switch (audio) {
    case kAudioMulaw:
      return kCodecPcmMulaw;
    case kAudioAlaw:
      return kCodecPcmAlaw;
    default:
      return kCodecAac;
  }
}

bool CanDecode(const AVCodecParameters* par) {
  return avcodec_find_decoder(par->codec_id) != nullptr;
}

// FFmpeg has drawtext only when it was built with its font library, so its presence is asked for
// at run time.
bool HaveLabelFilter() { return avfilter_get_by_name("drawtext") != nullptr; }

// The four allocations can fail, which a constructor cannot report, so OpenDecoder tests them. The
// null encoder_ and graph_ are also state: Receive passes over a stage whose pointer is still
// null.
CTranscoder::CTranscoder()
    : video_(false),
      target_(kCodecOther),
      inRate_(0),
      outRate_(0),
      width_(0),
      height_(0),
      sampleRate_(0),
      channels_(0),
      frameSamples_(0),
      decoder_(nullptr),
      encoder_(nullptr),
      graph_(nullptr),
      source_(nullptr),
      sink_(nullptr),
      decoded_(av_frame_alloc()),
      filtered_(av_frame_alloc()),
      packet_(av_packet_alloc()),
      output_(av_packet_alloc()),
      inputEnded_(false),
      graphEnded_(false),
      encoderEnded_(false),
      hasLastPts_(false),
      lastPts_(0),
      audioStartMs_(0),
      audioSamples_(0),
      skipped_(0),
      code_(false),
      codeCamera_(0),
      codePicture_(0),
      turn_(0),
      variableRate_(false),
      readBackNext_(0),
      readBackEnded_(false) {}

// FFmpeg's free functions take a pointer to null, so this also works after a failed or partial
// opening. source_ and sink_ belong to the graph and go with it.
CTranscoder::~CTranscoder() {
  avcodec_free_context(&decoder_);
  avcodec_free_context(&encoder_);
  avfilter_graph_free(&graph_);
  av_frame_free(&decoded_);
  av_frame_free(&filtered_);
  av_packet_free(&packet_);
  av_packet_free(&output_);
}

int CTranscoder::OpenDecoder(const AVCodecParameters* par, int codecId,
                             std::string* error) {
  CaptureLibraryMessages();
  if (decoded_ == nullptr || filtered_ == nullptr || packet_ == nullptr ||
      output_ == nullptr) {
    *error = "out of memory";
    return -1;
  }
  const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(codecId));
  if (codec == nullptr) {
    *error = std::string("this FFmpeg cannot decode ") +
             avcodec_get_name(static_cast<AVCodecID>(codecId));
    return -1;
  }
  decoder_ = avcodec_alloc_context3(codec);
  if (decoder_ == nullptr) {
    *error = "out of memory";
    return -1;
  }
  // Without `par` (from OpenCodec) the decoder has to learn the picture size and parameter sets
  // from the stream's own bytes.
  int r = par != nullptr ? avcodec_parameters_to_context(decoder_, par) : 0;
  if (r >= 0) {
    // Send stamps its packets in milliseconds; this tells the decoder so, and must be set before
    // it opens.
    decoder_->pkt_timebase = kMs;
    decoder_->thread_count = settings_.threads;
    r = avcodec_open2(decoder_, codec, nullptr);
  }
  if (r < 0) {
    *error = std::string(codec->name) + " decoder: " + LibraryError(r);
    return -1;
  }
  return 0;
}

// A lacking encoder is reported here, before any frame has been read. For audio the encoder is
// opened here as well, because SetupAudio reads its sample format and channel layout to build the
// graph.
int CTranscoder::Open(const AVCodecParameters* par, double frameRate,
                      const EncoderSettings& settings, const std::string& label,
                      const std::string& font, std::string* error) {
  video_ = par->codec_type == AVMEDIA_TYPE_VIDEO;
  settings_ = settings;
  label_ = video_ ? label : "";
  font_ = font;
  target_ = TargetCodec(video_, settings.audio);
  inRate_ = frameRate;
  const char* encoderName = EncoderName(target_);
  if (avcodec_find_encoder_by_name(encoderName) == nullptr) {
    *error = std::string("this FFmpeg has no ") + encoderName + " encoder";
    return -1;
  }
  if (OpenDecoder(par, par->codec_id, error) != 0) return -1;
  if (video_) {
    // The rate asked for wins, then the input's, then 25. The input's 29.97 stays 29.97 when no
    // fps is set.
    outRate_ = settings.fps > 0 ? settings.fps : frameRate > 0 ? frameRate : 25;
    // The size follows turn_ as it stands now, and SetupVideo keeps it unless a side came out as
    // 0.
    ChooseSize(par->width, par->height);
    return 0;
  }
  int inRate = par->sample_rate;
  int inChannels = par->ch_layout.nb_channels;
  if (target_ == kCodecAac) {
    // A rate from the table is kept (44100 stays 44100), any other becomes 48000 (37800 does).
    // More than two channels are mixed down to two.
    sampleRate_ = 48000;
    for (int r : kAdtsRates) {
      if (r == inRate) sampleRate_ = inRate;
    }
    channels_ = inChannels >= 2 ? 2 : 1;
  } else {
    sampleRate_ = kG711Rate;
    channels_ = 1;
  }
  const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
  encoder_ = avcodec_alloc_context3(codec);
  if (encoder_ == nullptr) {
    *error = "out of memory";
    return -1;
  }
  encoder_->sample_rate = sampleRate_;
  // The encoder's first listed format is taken, and the graph converts the samples to it.
  encoder_->sample_fmt =
      codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&encoder_->ch_layout, channels_);
  encoder_->time_base = AVRational{1, sampleRate_};
  // 64 kbit/s a channel, so 128 kbit/s for stereo.
  if (target_ == kCodecAac) encoder_->bit_rate = 64000 * channels_;
  int r = avcodec_open2(encoder_, codec, nullptr);
  if (r < 0) {
    *error = std::string(encoderName) + " encoder: " + LibraryError(r);
    return -1;
  }
  // PCM encoders take frames of any length and report a frame size of 0; the 20 ms frame is used
  // for them. Setup makes the sink deliver frames of this many samples.
  frameSamples_ =
      encoder_->frame_size > 0 ? encoder_->frame_size : kG711FrameSamples;
  // The encoder's configuration is there once it has opened. TakePacket takes a non-empty
  // adtsConfig_ as the sign to put an ADTS header before each frame.
  if (target_ == kCodecAac) {
    adtsConfig_.assign(encoder_->extradata,
                       encoder_->extradata + encoder_->extradata_size);
  }
  return 0;
}

int CTranscoder::OpenCodec(MediaCodec codec, double frameRate,
                           const EncoderSettings& settings,
                           const std::string& label, const std::string& font,
                           std::string* error) {
  // This way in is for video without container parameters: nothing is known of the pictures but
  // their coding standard.
  int id = FfmpegCodecId(codec);
  if (id == AV_CODEC_ID_NONE) {
    *error = "no decoder for this stream's coding standard";
    return -1;
  }
  video_ = true;
  settings_ = settings;
  label_ = label;
  font_ = font;
  target_ = kCodecH264;
  inRate_ = frameRate;
  outRate_ = settings.fps > 0 ? settings.fps : frameRate > 0 ? frameRate : 25;
  // Clearing the lowest bit rounds down to even (1081 becomes 1080), as yuv420p halves the colour
  // planes both ways. A size not asked for stays 0, and SetupVideo then chooses from the first
  // picture.
  width_ = settings.width & ~1;
  height_ = settings.height & ~1;
  if (avcodec_find_encoder_by_name(EncoderName(target_)) == nullptr) {
    *error = "this FFmpeg has no libx264 encoder";
    return -1;
  }
  return OpenDecoder(nullptr, id, error);
}

// Encode looks at the front of the queue alone, so times must be added in rising order: an earlier
// time queued behind a later one would wait for the later one.
void CTranscoder::ForceKeyAt(int64_t ms) { forcedKeys_.push_back(ms); }

// Call this before the first picture is decoded, because Setup makes the read-back at that point
// and only when code_ is set.
void CTranscoder::SetCode(uint32_t camera) {
  code_ = true;
  codeCamera_ = camera;
}

// Paints the frame code into a picture on its way to the encoder, first
// making it the transcoder's own (the decoder may still refer to it).
int CTranscoder::PaintCode(AVFrame* frame, std::string* error) {
  if (!CodeFits(frame->width, frame->height)) {
    *error = "pictures of " + std::to_string(frame->width) + "x" +
             std::to_string(frame->height) + " are too small for the code";
    return -1;
  }
  // Numbers run from 0 to kCodeMaxPicture inclusive, hence one more picture than the highest
  // number; adding in 64 bits keeps that sum from wrapping.
  if (codePicture_ > kCodeMaxPicture) {
    *error = "the code numbers at most " +
             std::to_string(kCodeMaxPicture + uint64_t{1}) + " pictures";
    return -1;
  }
  int r = av_frame_make_writable(frame);
  if (r < 0) {
    *error = LibraryError(r);
    return -1;
  }
  // The graph ends in yuv420p.
  PaintFrameCode(FrameCode{codeCamera_, codePicture_++}, frame->width,
                 frame->height, frame->data[0], frame->linesize[0],
                 frame->data[1], frame->data[2], frame->linesize[1], 1, 1);
  return 0;
}

// Runs once, from Decode, with the first decoded frame. The order matters: filters, graph
// configuration, then for video the encoder, which asks the sink for its aspect ratio, and last
// the read-back.
int CTranscoder::Setup(const AVFrame* first, std::string* error) {
  graph_ = avfilter_graph_alloc();
  if (graph_ == nullptr) {
    *error = "out of memory";
    return -1;
  }
  // FFmpeg heeds the thread count only when it is set before filters are added.
  graph_->nb_threads = settings_.threads;
  int r = video_ ? SetupVideo(first, error) : SetupAudio(first, error);
  if (r != 0) return r;
  r = avfilter_graph_config(graph_, nullptr);
  if (r < 0) {
    *error = "filter graph: " + LibraryError(r);
    return -1;
  }
  if (!video_) {
    // The AAC encoder wants exactly its frame size in each frame but the last, whatever sizes the
    // decoder hands out, so the sink regroups the samples. For G.711 this makes the 160-sample
    // frames.
    av_buffersink_set_frame_size(sink_, static_cast<unsigned>(frameSamples_));
    return 0;
  }
  const AVCodec* codec = avcodec_find_encoder_by_name(EncoderName(target_));
  encoder_ = avcodec_alloc_context3(codec);
  if (encoder_ == nullptr) {
    *error = "out of memory";
    return -1;
  }
  encoder_->width = width_;
  encoder_->height = height_;
  encoder_->pix_fmt = AV_PIX_FMT_YUV420P;
  // Scaling may change the pixels' shape, and the sink knows the result: square-pixel 1920x1080
  // scaled to 640x480 comes out with 4:3 pixels, so it still shows as 16:9.
  encoder_->sample_aspect_ratio = av_buffersink_get_sample_aspect_ratio(sink_);
  encoder_->time_base = kMs;
  // With a millisecond time base the encoder cannot tell the rate from its clock, so it is given
  // apart, as a fraction: 29.97 becomes 2997/100.
  encoder_->framerate = av_d2q(outRate_, 100000);
  // Without a setting there is about one key picture a second: 29.97 gives 30. The lower bound of
  // 1 serves rates under 0.5, which round to 0.
  encoder_->gop_size =
      settings_.gop > 0 ? settings_.gop
                        : std::max(1, static_cast<int>(std::lround(outRate_)));
  encoder_->max_b_frames = 0;  // cameras send no B-frames: DTS = PTS
  encoder_->thread_count = settings_.threads;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "preset", "veryfast", 0);
  av_dict_set(&options, "forced-idr", "1", 0);
  if (settings_.bitrate > 0) {
    // Peak rate equal to the average and a buffer of one second's bits hold the stream close to
    // the rate: 2,000,000 bit/s gets a buffer of 2,000,000 bits. The buffer field is an int, hence
    // the cap. Without a bitrate, constant quality is used.
    encoder_->bit_rate = settings_.bitrate;
    encoder_->rc_max_rate = settings_.bitrate;
    encoder_->rc_buffer_size =
        static_cast<int>(std::min<int64_t>(settings_.bitrate, 0x7FFFFFFF));
  } else {
    av_dict_set(&options, "crf", "23", 0);
  }
  r = avcodec_open2(encoder_, codec, &options);
  // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed whether or
  // not the call succeeded.
  av_dict_free(&options);
  if (r < 0) {
    *error = "libx264 encoder: " + LibraryError(r);
    return -1;
  }
  if (code_) {
    readBack_.reset(new CCodeReadBack);
    return readBack_->Open(codeCamera_, settings_.threads, error);
  }
  return 0;
}

// The output's size: the one asked for, else the input's (turned), even.
void CTranscoder::ChooseSize(int inWidth, int inHeight) {
  // A quarter turn swaps the input's sides: 1920x1080 turned by 90 gives 1080x1920. Each side is
  // settled by itself, so a width of 640 asked for without a height gives 640x1080 from an
  // unturned 1920x1080. A side of 1 becomes 0, which SetupVideo refuses.
  const bool across = turn_ == 90 || turn_ == 270;
  width_ = (settings_.width > 0 ? settings_.width
            : across            ? inHeight
                                : inWidth) &
           ~1;
  height_ = (settings_.height > 0 ? settings_.height
             : across             ? inWidth
                                  : inHeight) &
            ~1;
}

// Turns the picture as SetTurn asks, after *last.
int CTranscoder::AddTurn(AVFilterContext** last, std::string* error) {
  // A half turn is a mirroring both ways; the second flip links to the first through *last. Any
  // other value adds no filter.
  switch (turn_) {
    case 90:
      return AddFilter(graph_, "transpose", "dir=clock", {}, last, error);
    case 180:
      return AddFilter(graph_, "hflip", nullptr, {}, last, error) != 0
                 ? -1
                 : AddFilter(graph_, "vflip", nullptr, {}, last, error);
    case 270:
      return AddFilter(graph_, "transpose", "dir=cclock", {}, last, error);
    default:
      return 0;
  }
}

// The chain runs source, turn, fps, scale, format, label, sink. The turn precedes the scaling
// because width_ and height_ are the size after turning, and the label follows it so that its
// letters are sized for the output picture.
int CTranscoder::SetupVideo(const AVFrame* first, std::string* error) {
  if (width_ <= 0 || height_ <= 0) ChooseSize(first->width, first->height);
  if (width_ <= 0 || height_ <= 0) {
    *error = "picture too small to encode";
    return -1;
  }
  AVRational sar = first->sample_aspect_ratio;
  // An unknown pixel shape comes as 0/1, which is no usable ratio; square pixels are assumed.
  if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
  // The time base has to match DecodedTime, which gives video times in milliseconds.
  std::string args =
      Format("video_size=%dx%d:pix_fmt=%s:time_base=1/1000:pixel_aspect=%d/%d",
             first->width, first->height,
             av_get_pix_fmt_name(static_cast<AVPixelFormat>(first->format)),
             sar.num, sar.den);
  source_ = nullptr;
  if (AddFilter(graph_, "buffer", args.c_str(), {}, &source_, error) != 0) {
    return -1;
  }
  AVFilterContext* last = source_;
  if (AddTurn(&last, error) != 0) return -1;
  if (settings_.fps > 0 &&
      AddFilter(graph_, "fps", Format("fps=%d", settings_.fps).c_str(), {},
                &last, error) != 0) {
    return -1;
  }
  if (AddFilter(graph_, "scale", Format("w=%d:h=%d", width_, height_).c_str(),
                {}, &last, error) != 0 ||
      AddFilter(graph_, "format", "pix_fmts=yuv420p", {}, &last, error) != 0) {
    return -1;
  }
  if (!label_.empty()) {
    // The letters are an 18th of the height, at least 12: 1080 gives 60, while 200 would give 11
    // and is raised to 12.
    std::vector<std::pair<const char*, std::string>> options = {
        {"text", label_},
        {"fontcolor", "white"},
        {"fontsize", std::to_string(std::max(12, height_ / 18))},
        {"box", "1"},
        {"boxcolor", "black@0.6"},
        {"boxborderw", "4"},
        {"x", "8"},
        {"y", "8"},
    };
    // Without a font file the filter is given a family name to look up instead of a path.
    if (font_.empty()) {
      options.push_back({"font", "Mono"});
    } else {
      options.push_back({"fontfile", font_});
    }
    // The label filter looks its font up through fontconfig as it starts,
    // which is not safe to do on several threads at once.
    static std::mutex fontLock;
    std::lock_guard<std::mutex> hold(fontLock);
    if (AddFilter(graph_, "drawtext", nullptr, options, &last, error) != 0) {
      return -1;
    }
  }
  return AddFilter(graph_, "buffersink", nullptr, {}, &last, error) != 0
             ? -1
             : (sink_ = last, 0);
}

int CTranscoder::SetupAudio(const AVFrame* first, std::string* error) {
  AVChannelLayout in;
  // Some inputs tell only how many channels they have. The source filter needs a named layout, so
  // the usual one for that count is taken, stereo for two.
  if (first->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&in, first->ch_layout.nb_channels);
  } else if (av_channel_layout_copy(&in, &first->ch_layout) < 0) {
    *error = "out of memory";
    return -1;
  }
  char inLayout[128] = {0};
  char outLayout[128] = {0};
  av_channel_layout_describe(&in, inLayout, sizeof(inLayout));
  // The description is copied text by now, so the layout, which may own memory, can go.
  av_channel_layout_uninit(&in);
  av_channel_layout_describe(&encoder_->ch_layout, outLayout,
                             sizeof(outLayout));
  // The time base is one sample, the unit in which DecodedTime counts audio.
  std::string args =
      Format("time_base=1/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s",
             first->sample_rate, first->sample_rate,
             av_get_sample_fmt_name(static_cast<AVSampleFormat>(first->format)),
             inLayout);
  source_ = nullptr;
  if (AddFilter(graph_, "abuffer", args.c_str(), {}, &source_, error) != 0) {
    return -1;
  }
  AVFilterContext* last = source_;
  // aformat pins format, rate and layout to those the encoder was opened with; the encoder does no
  // conversion itself.
  std::string format = Format(
      "sample_fmts=%s:sample_rates=%d:channel_layouts=%s",
      av_get_sample_fmt_name(encoder_->sample_fmt), sampleRate_, outLayout);
  if (AddFilter(graph_, "aresample", Format("%d", sampleRate_).c_str(), {},
                &last, error) != 0 ||
      AddFilter(graph_, "aformat", format.c_str(), {}, &last, error) != 0 ||
      AddFilter(graph_, "abuffersink", nullptr, {}, &last, error) != 0) {
    return -1;
  }
  sink_ = last;
  return 0;
}

int CTranscoder::Send(const MediaFrame* frame, std::string* error) {
  if (frame == nullptr) {
    inputEnded_ = true;
    // A null packet starts draining: the decoder gives up the frames it still holds, then reports
    // its end to Decode.
    avcodec_send_packet(decoder_, nullptr);
    return 0;
  }
  av_packet_unref(packet_);
  // The packet only borrows the caller's bytes. As it carries no reference-counted buffer, the
  // decoder makes its own copy, and the pointer is cleared below so that nothing here refers to
  // the caller's memory afterwards.
  packet_->data = const_cast<uint8_t*>(frame->data);
  packet_->size = static_cast<int>(frame->size);
  packet_->pts = frame->hasPts ? frame->ptsMs : AV_NOPTS_VALUE;
  packet_->dts = frame->hasDts ? frame->dtsMs : AV_NOPTS_VALUE;
  packet_->flags = frame->key ? AV_PKT_FLAG_KEY : 0;
  // Call Receive until it returns 0 before each Send: a decoder that is still full answers EAGAIN,
  // which counts below as a refused frame.
  int r = avcodec_send_packet(decoder_, packet_);
  packet_->data = nullptr;
  packet_->size = 0;
  if (r == AVERROR(ENOMEM)) {
    *error = LibraryError(r);
    return -1;
  }
  if (r < 0) ++skipped_;  // a frame the decoder refuses is left out
  return 0;
}

// Gives 1 with a frame, 0 when it needs another Send or all has ended, -1 on error. Each turn
// empties the later stages first, so the encoder has room whenever Encode hands it a picture. The
// frame's bytes lie in bytes_ and last until the next call that yields a frame.
int CTranscoder::Receive(MediaFrame* frame, std::string* error) {
  for (;;) {
    if (encoder_ != nullptr) {
      int r = avcodec_receive_packet(encoder_, output_);
      if (r >= 0) return TakePacket(frame, error);
      if (r == AVERROR_EOF) {
        // The read-back gets its end mark once, though the caller may call again after the end and
        // meet this branch anew.
        if (readBack_ != nullptr && !readBackEnded_) {
          readBackEnded_ = true;
          if (readBack_->Check(nullptr, 0, 0, error) != 0) return -1;
        }
        return 0;
      }
      if (r != AVERROR(EAGAIN)) {
        *error = "encoder: " + LibraryError(r);
        return -1;
      }
    }
    if (graph_ != nullptr) {
      int r = av_buffersink_get_frame(sink_, filtered_);
      if (r >= 0) {
        r = Encode(filtered_, error);
        av_frame_unref(filtered_);
        if (r != 0) return r;
        continue;
      }
      // The graph has let out its last frame; the null frame makes the encoder release what it
      // still holds, which the next turns of the loop collect.
      if (r == AVERROR_EOF) {
        if (encoderEnded_) return 0;
        encoderEnded_ = true;
        r = avcodec_send_frame(encoder_, nullptr);
        if (r < 0 && r != AVERROR_EOF) {
          *error = "encoder: " + LibraryError(r);
          return -1;
        }
        continue;
      }
      if (r != AVERROR(EAGAIN)) {
        *error = "filter graph: " + LibraryError(r);
        return -1;
      }
    }
    // Reached when the later stages have nothing to give. 1 means something moved, so the loop
    // starts again at the encoder.
    int r = Decode(error);
    if (r <= 0) return r;
  }
}

// The decoded frame's time on the input clock, rising strictly; a frame
// without one follows the frame before it.
int64_t CTranscoder::DecodedTime() {
  int64_t pts = decoded_->best_effort_timestamp;
  if (video_) {
    // At 25 pictures a second the step is 40 ms. After a picture at 0, one without a time gets 40;
    // if the next is stamped 40 as well, it becomes 41, since two pictures may not share a time.
    const int64_t step = std::max<int64_t>(
        1, std::lround(1000.0 / (inRate_ > 0 ? inRate_ : outRate_)));
    if (pts == AV_NOPTS_VALUE) pts = hasLastPts_ ? lastPts_ + step : 0;
    if (hasLastPts_ && pts <= lastPts_) pts = lastPts_ + 1;
  } else {
    // Audio is timed by its samples, counted from the first frame's time;
    // only a jump of more than 100 ms in the input's times starts the count
    // anew.  Milliseconds alone would make frames of 20 ms 19 or 21 apart.
    const int rate = std::max(decoded_->sample_rate, 1);
    // At 8000 Hz, 480 samples after a start at 0 put the next frame at 60 ms. A stamp of 63 is
    // ignored as jitter; a stamp of 400 restarts the count there. A first frame without a time
    // starts at 0.
    const int64_t expected =
        audioStartMs_ + av_rescale(audioSamples_, 1000, rate);
    if (!hasLastPts_ ||
        (pts != AV_NOPTS_VALUE && std::llabs(pts - expected) > 100)) {
      audioStartMs_ = pts != AV_NOPTS_VALUE ? pts : expected;
      audioSamples_ = 0;
    }
    // The result counts samples, not milliseconds: a start at 500 ms at 8000 Hz is sample 4000.
    // For audio lastPts_ is therefore in samples too; only the video branch computes with it.
    pts = av_rescale(audioStartMs_, rate, 1000) + audioSamples_;
    audioSamples_ += decoded_->nb_samples;
  }
  hasLastPts_ = true;
  lastPts_ = pts;
  return pts;
}

// Moves one decoded frame (or the end of the input) into the filter graph.
// 1 when something moved, 0 when the decoder needs input or all has ended.
int CTranscoder::Decode(std::string* error) {
  if (graphEnded_) return 0;
  int r = avcodec_receive_frame(decoder_, decoded_);
  if (r == AVERROR(EAGAIN)) return 0;
  if (r == AVERROR_EOF) {
    if (graph_ == nullptr) return 0;  // nothing was ever decoded
    // From here on Decode returns 0 at once, so the graph is told of the end a single time.
    graphEnded_ = true;
    r = av_buffersrc_add_frame(source_, nullptr);
    if (r < 0) {
      *error = "filter graph: " + LibraryError(r);
      return -1;
    }
    return 1;
  }
  if (r < 0) {
    if (r == AVERROR(ENOMEM)) {
      *error = LibraryError(r);
      return -1;
    }
    // A damaged frame is dropped and counted. Returning 1 keeps Receive pulling, as the decoder
    // may have more frames ready without new input.
    ++skipped_;
    return 1;
  }
  // Call DecodedTime exactly once for each frame, because it moves the clock on.
  decoded_->pts = DecodedTime();
  if (graph_ == nullptr && Setup(decoded_, error) != 0) {
    av_frame_unref(decoded_);
    return -1;
  }
  // The graph takes a reference of its own, so decoded_ stays ours and is released below whether
  // or not the call succeeded.
  r = av_buffersrc_add_frame_flags(source_, decoded_,
                                   AV_BUFFERSRC_FLAG_KEEP_REF);
  av_frame_unref(decoded_);
  if (r < 0) {
    *error = "filter graph: " + LibraryError(r);
    return -1;
  }
  return 1;
}

int CTranscoder::Encode(AVFrame* frame, std::string* error) {
  // Filters may change the time base: after fps=25 it is 1/25, so a time of 3 there is 120 ms for
  // the encoder.
  AVRational tb = av_buffersink_get_time_base(sink_);
  frame->pts = av_rescale_q(frame->pts, tb, encoder_->time_base);
  // The decoder leaves the source picture's type on the frame, and the encoder would take it as an
  // order. Cleared, the encoder chooses for itself.
  frame->pict_type = AV_PICTURE_TYPE_NONE;
  if (video_) {
    int64_t ms = frame->pts;  // the video encoder counts milliseconds
    bool key = false;
    // A key falls on the first picture at or after its time, and requests due together make one
    // key: with 100 and 110 queued and pictures at 80 and 120, both are used up at 120.
    while (!forcedKeys_.empty() && forcedKeys_.front() <= ms) {
      forcedKeys_.pop_front();
      key = true;
    }
    if (key) frame->pict_type = AV_PICTURE_TYPE_I;
    if (code_ && PaintCode(frame, error) != 0) return -1;
  }
  int r = avcodec_send_frame(encoder_, frame);
  if (r < 0) {
    *error = "encoder: " + LibraryError(r);
    return -1;
  }
  return 0;
}

int CTranscoder::TakePacket(MediaFrame* frame, std::string* error) {
  *frame = MediaFrame();
  const AVRational tb = encoder_->time_base;
  // Audio frames each count as key, since the flag is of use for video only.
  frame->key = (output_->flags & AV_PKT_FLAG_KEY) != 0 || !video_;
  frame->hasPts = output_->pts != AV_NOPTS_VALUE;
  frame->hasDts = output_->dts != AV_NOPTS_VALUE;
  for (const auto& stamp : {std::make_pair(output_->pts, &frame->ptsMs),
                            std::make_pair(output_->dts, &frame->dtsMs)}) {
    if (stamp.first == AV_NOPTS_VALUE) continue;
    if (!StampToMs(stamp.first, tb.num, tb.den, stamp.second)) {
      *error = "encoder: " + UnrepresentableStamp(stamp.first, tb.num, tb.den);
      return -1;
    }
  }
  // The audio encoder's time base is one sample, so its duration is already a count of samples.
  if (!video_) frame->durationSamples = output_->duration;
  bytes_.clear();
  const size_t size = static_cast<size_t>(output_->size);
  if (!adtsConfig_.empty()) {
    uint8_t header[7];
    // An ADTS header holds the frame's length, header included, in 13 bits, so a frame can be too
    // long to be described.
    if (!MakeAdtsHeader(adtsConfig_.data(), adtsConfig_.size(), size, header)) {
      av_packet_unref(output_);
      *error = "AAC frame too long for an ADTS header";
      return -1;
    }
    bytes_.assign(header, header + 7);
  }
  bytes_.insert(bytes_.end(), output_->data, output_->data + size);
  av_packet_unref(output_);
  // The timing information sits in the parameter sets, which the encoder sends with key pictures.
  // When SetH264Timing declines, the frame goes out as the encoder made it; otherwise the
  // rewritten bytes are swapped in, which keeps both buffers for reuse.
  if (video_ && frame->key) {
    // The encoder's timing information counts its millisecond clock.
    const AVRational rate = av_d2q(outRate_, 100000);
    const bool fixed = !variableRate();
    if (rate.num > 0 && rate.den > 0 &&
        SetH264Timing(bytes_.data(), bytes_.size(),
                      static_cast<uint32_t>(rate.num),
                      static_cast<uint32_t>(rate.den), fixed, &timed_)) {
      bytes_.swap(timed_);
    }
  }
  // The check sees the final bytes, after the timing has been rewritten. Without B-frames packets
  // leave in the order the pictures went in, so readBackNext_ counts in step with the numbers
  // PaintCode gave.
  if (readBack_ != nullptr &&
      readBack_->Check(bytes_.data(), bytes_.size(), readBackNext_++, error) !=
          0) {
    return -1;
  }
  frame->data = bytes_.data();
  frame->size = bytes_.size();
  return 1;
}

// The read-back exists from the first decoded picture on, and only after SetCode; until then the
// count is 0 and the list below is empty.
uint64_t CTranscoder::codeChecked() const {
  return readBack_ != nullptr ? readBack_->checked() : 0;
}

std::vector<uint32_t> CTranscoder::codeUnreadable() const {
  return readBack_ != nullptr ? readBack_->unreadable()
                              : std::vector<uint32_t>();
}

}  // namespace norv
