/*
 * Reads a media file through FFmpeg and hands out the packets of chosen audio and video streams
 * one by one, by default in elementary-stream form. Open lists the streams and gives each a slot,
 * Select marks a slot and prepares its filter or AAC configuration, and Next then pulls packets,
 * through Receive where a filter is in use, into FillFrame. A frame only points at memory the
 * source owns, so it holds until the next call of Next. FFmpeg's log messages are gathered in
 * globals under one lock, from which LibraryError completes its texts.
 */
#include "rec_media.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
}

#include "rec_times.h"

namespace norv {

namespace {

// FFmpeg's own error messages, kept instead of printed so that a failure
// makes one line: the last message since the previous error text joins it.
std::mutex logLock;
std::string lastLog;      // since the last LibraryError
// Unlike lastLog this is not cleared by LibraryError, so LibraryErrorCount can still report it
// afterwards.
std::string lastLogEver;
uint64_t logCount = 0;

// FFmpeg may log from threads of its own, so the shared strings are touched only under logLock.
void KeepLibraryMessage(void*, int level, const char* format, va_list args) {
  // FFmpeg's levels rise as severity falls. The level set by av_log_set_level is applied by
  // FFmpeg's default callback, so this one must filter for itself.
  if (level > AV_LOG_ERROR) return;
  char text[512];
  std::vsnprintf(text, sizeof(text), format, args);
  size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == ' ')) text[--n] = 0;
  // A message of nothing but line ends and spaces must not replace a useful one.
  if (n == 0) return;
  std::lock_guard<std::mutex> hold(logLock);
  lastLog = text;
  lastLogEver = text;
  ++logCount;
}

}  // namespace

// Joins the text of an error code with the last logged message, as in "Invalid data found when
// processing input (moov atom not found)". The message is used up, so a later error does not carry
// it again.
std::string LibraryError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof(text));
  std::string error = text;
  std::lock_guard<std::mutex> hold(logLock);
  if (!lastLog.empty() && lastLog != error) error += " (" + lastLog + ")";
  lastLog.clear();
  return error;
}

// The callback is global to the process; setting it again on each Open changes nothing.
void CaptureLibraryMessages() {
  av_log_set_level(AV_LOG_ERROR);
  av_log_set_callback(KeepLibraryMessage);
}

namespace {

// A codec that falls to kCodecOther gets no filter from FilterFor, so its packets pass through
// unchanged.
MediaCodec CodecOf(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_H264: return kCodecH264;
    case AV_CODEC_ID_HEVC: return kCodecHevc;
    case AV_CODEC_ID_MPEG4: return kCodecMpeg4;
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO: return kCodecMpeg2Video;
    case AV_CODEC_ID_AAC: return kCodecAac;
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3: return kCodecMpegAudio;
    case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_EAC3: return kCodecAc3;
    case AV_CODEC_ID_PCM_MULAW: return kCodecPcmMulaw;
    case AV_CODEC_ID_PCM_ALAW: return kCodecPcmAlaw;
    default: return kCodecOther;
  }
}

// The bitstream filter that puts a codec's packets into elementary-stream
// form, or null when the packets already are.
const char* FilterFor(MediaCodec codec) {
  switch (codec) {
    // MP4-like files put a length before each NAL unit and keep parameter sets in the header; the
    // filter writes start codes and puts the sets into the stream.
    case kCodecH264: return "h264_mp4toannexb";
    case kCodecHevc: return "hevc_mp4toannexb";
    case kCodecMpeg4: return "dump_extra";
    default: return nullptr;
  }
}

// Reads bit fields from the front of a byte string; reading past the end
// yields zero bits and sets `overrun`.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Read(int bits) {
    uint32_t v = 0;
    for (int i = 0; i < bits; ++i) {
      size_t byte = pos_ >> 3;
      uint32_t bit = 0;
      if (byte < size_) {
        // Bits are taken from the top of each byte down: position 0 is bit 7 of byte 0.
        bit = (data_[byte] >> (7 - (pos_ & 7))) & 1;
      } else {
        overrun = true;
      }
      v = (v << 1) | bit;
      ++pos_;
    }
    return v;
  }
  // Stays set once raised, so a caller may do several reads and test it once at the end.
  bool overrun = false;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// How far players turn a picture clockwise by its display matrix (see
// MediaStreamInfo::turn).
int TurnOf(const int32_t* matrix) {
  const double counterclockwise = av_display_rotation_get(matrix);
  // The determinant of the matrix's 2x2 part; a negative one means the picture is mirrored, which
  // no plain turn can express.
  const double mirror = static_cast<double>(matrix[0]) * matrix[4] -
                        static_cast<double>(matrix[1]) * matrix[3];
  if (std::isnan(counterclockwise) || mirror < 0) return -1;
  // A counterclockwise angle of 90 gives -90 here and becomes 270 clockwise.
  double clockwise = std::fmod(-counterclockwise, 360.0);
  if (clockwise < 0) clockwise += 360.0;
  const long quarter = std::lround(clockwise / 90.0);
  // Up to one degree off a quarter turn is accepted; 45 degrees yields -1.
  if (std::fabs(clockwise - 90.0 * static_cast<double>(quarter)) > 1.0) {
    return -1;
  }
  // The remainder matters near a full turn: 359.5 rounds to quarter 4, which is 0 degrees.
  return static_cast<int>(quarter % 4) * 90;
}

// Tests the 12 sync bits and the two layer bits, which must be zero. The mask leaves out the MPEG
// version and CRC bits, so 0xF0, 0xF1, 0xF8 and 0xF9 all pass.
bool IsAdts(const uint8_t* data, size_t size) {
  return size >= 7 && data[0] == 0xFF && (data[1] & 0xF6) == 0xF0;
}

}  // namespace

// Builds the header from the stream's AudioSpecificConfig. Bytes 12 10 (hex) read as object type
// 2, rate index 4 and 2 channels; with a 100-byte frame the length is 107 and out[2] to out[5]
// become 50 80 0D 7F.
bool MakeAdtsHeader(const uint8_t* config, size_t configSize, size_t frameSize,
                    uint8_t out[7]) {
  BitReader bits(config, configSize);
  uint32_t objectType = bits.Read(5);
  // 31 is an escape to a longer form; the types it yields are above 4 and are refused below.
  if (objectType == 31) objectType = 32 + bits.Read(6);
  uint32_t rateIndex = bits.Read(4);
  if (rateIndex == 15) return false;  // explicit rate: no ADTS form
  uint32_t channels = bits.Read(4);
  if (bits.overrun) return false;
  // HE-AAC (SBR, PS) with explicit signalling: ADTS carries the AAC-LC core
  // and decoders find the extension in the frames themselves.
  if (objectType == 5 || objectType == 29) objectType = 2;
  // ADTS has two bits for the object type less one and three for the channels; channel value 0
  // means a layout described elsewhere.
  if (objectType < 1 || objectType > 4 || channels == 0 || channels > 7) {
    return false;
  }
  // The length field counts the header too and has 13 bits, so the largest frame is 8191 - 7 =
  // 8184 bytes.
  size_t length = frameSize + 7;
  if (length > 0x1FFF) return false;
  uint32_t profile = objectType - 1;
  out[0] = 0xFF;
  out[1] = 0xF1;  // MPEG-4, layer 0, no CRC
  out[2] = static_cast<uint8_t>(profile << 6 | rateIndex << 2 | channels >> 2);
  out[3] = static_cast<uint8_t>((channels & 3) << 6 | length >> 11);
  out[4] = static_cast<uint8_t>(length >> 3);
  out[5] = static_cast<uint8_t>((length & 7) << 5 | 0x1F);
  out[6] = 0xFC;  // buffer fullness 0x7FF (variable rate), one raw block
  return true;
}

// A failed packet allocation cannot be reported from here; Open checks both pointers.
CMediaSource::CMediaSource()
    : format_(nullptr),
      in_(av_packet_alloc()),
      out_(av_packet_alloc()),
      draining_(-1),
      inputEnded_(false),
      flushSlot_(0),
      lastPos_(-1) {}

CMediaSource::~CMediaSource() {
  // Slots without a filter hold null, which av_bsf_free accepts.
  for (AVBSFContext*& f : filters_) av_bsf_free(&f);
  av_packet_free(&in_);
  av_packet_free(&out_);
  if (format_ != nullptr) avformat_close_input(&format_);
}

// The count is never reset, so the difference of two calls tells how many errors were logged
// between them.
uint64_t LibraryErrorCount(std::string* last) {
  std::lock_guard<std::mutex> hold(logLock);
  if (last != nullptr) *last = lastLogEver;
  return logCount;
}

int CMediaSource::Open(const std::string& path, std::string* error) {
  CaptureLibraryMessages();
  if (in_ == nullptr || out_ == nullptr) {
    *error = "out of memory";
    return -1;
  }
  int r = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
  if (r < 0) {
    *error = LibraryError(r);
    return -1;
  }
  // Reads ahead in the file to learn rates and sizes that the container's header may not give.
  r = avformat_find_stream_info(format_, nullptr);
  if (r < 0) {
    *error = LibraryError(r);
    return -1;
  }
  // From FFmpeg's stream index to our slot, -1 for streams left out: video, data, audio gives 0,
  // -1, 1.
  slotOfInput_.assign(format_->nb_streams, -1);
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    const AVStream* st = format_->streams[i];
    const AVCodecParameters* par = st->codecpar;
    bool video = par->codec_type == AVMEDIA_TYPE_VIDEO;
    bool audio = par->codec_type == AVMEDIA_TYPE_AUDIO;
    if (!video && !audio) continue;
    // Cover art is presented as a video stream but is a single still picture.
    if (video && (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    MediaStreamInfo info;
    info.inputIndex = static_cast<int>(i);
    info.video = video;
    info.codec = CodecOf(par->codec_id);
    info.codecName = avcodec_get_name(par->codec_id);
    if (par->codec_id == AV_CODEC_ID_NONE) {
      char tag[AV_FOURCC_MAX_STRING_SIZE] = {0};
      av_fourcc_make_string(tag, par->codec_tag);
      info.codecName = std::string("an unknown codec (tag ") + tag + ")";
    }
    const AVDictionaryEntry* title = av_dict_get(st->metadata, "title",
                                                 nullptr, 0);
    if (title != nullptr && title->value != nullptr) info.title = title->value;
    info.width = par->width;
    info.height = par->height;
    info.sampleRate = par->sample_rate;
    info.frameSize = par->frame_size;
    AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate
                                                 : st->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) info.frameRate = av_q2d(rate);
    // Called variable only when both rates are known and differ, such as an average of 24.5
    // against a base of 25.
    info.variableRate = st->avg_frame_rate.num > 0 &&
                        st->r_frame_rate.num > 0 &&
                        av_cmp_q(st->avg_frame_rate, st->r_frame_rate) != 0;
    const uint8_t* matrix =
        video ? av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr)
              : nullptr;
    if (matrix != nullptr) {
      info.turn = TurnOf(reinterpret_cast<const int32_t*>(matrix));
    }
    slotOfInput_[i] = static_cast<int>(streams_.size());
    streams_.push_back(info);
  }
  // These tables run parallel to streams_ and are indexed by slot, so they are sized once the list
  // is complete.
  filters_.assign(streams_.size(), nullptr);
  adtsConfig_.assign(streams_.size(), std::vector<uint8_t>());
  packetsGiven_.assign(streams_.size(), 0);
  return 0;
}

// `i` is a slot and is not checked; the result belongs to format_ and lives as long as it does.
const AVCodecParameters* CMediaSource::Parameters(size_t i) const {
  return format_->streams[streams_[i].inputIndex]->codecpar;
}

// Must follow Open and precede Next, which drops packets of unselected streams. With `forDecoding`
// the packets keep their container form, with neither filter nor ADTS header.
int CMediaSource::Select(size_t i, bool forDecoding, std::string* error) {
  if (i >= streams_.size()) {
    *error = "no such stream";
    return -1;
  }
  MediaStreamInfo& info = streams_[i];
  info.selected = true;
  if (forDecoding) return 0;
  const AVStream* st = format_->streams[info.inputIndex];
  // A configuration stored here is what makes FillFrame add ADTS headers.
  if (info.codec == kCodecAac && st->codecpar->extradata_size >= 2) {
    adtsConfig_[i].assign(st->codecpar->extradata,
                          st->codecpar->extradata +
                              st->codecpar->extradata_size);
  }
  const char* name = FilterFor(info.codec);
  if (name == nullptr || filters_[i] != nullptr) return 0;
  const AVBitStreamFilter* filter = av_bsf_get_by_name(name);
  if (filter == nullptr) {
    *error = std::string("this FFmpeg lacks the bitstream filter ") + name;
    return -1;
  }
  AVBSFContext* ctx = nullptr;
  int r = av_bsf_alloc(filter, &ctx);
  if (r >= 0) r = avcodec_parameters_copy(ctx->par_in, st->codecpar);
  if (r >= 0) {
    // The filter reads its parameters and time base in av_bsf_init, so both must be set before it.
    ctx->time_base_in = st->time_base;
    r = av_bsf_init(ctx);
  }
  if (r < 0) {
    av_bsf_free(&ctx);
    *error = std::string(name) + ": " + LibraryError(r);
    return -1;
  }
  filters_[i] = ctx;
  return 0;
}

// Returns 1 with a frame, 0 at the end and on every call after it, -1 with `error` set.
int CMediaSource::Next(MediaFrame* frame, std::string* error) {
  for (;;) {
    // One packet in may give several out, so a filter is emptied before the next packet is read
    // and sent.
    if (draining_ >= 0) {
      int r = Receive(draining_, frame, error);
      if (r != 0) return r;
      draining_ = -1;
    }
    if (inputEnded_) {
      // Flush each filter once; its last packets come out while draining.
      while (flushSlot_ < filters_.size() &&
             (filters_[flushSlot_] == nullptr ||
              !streams_[flushSlot_].selected)) {
        ++flushSlot_;
      }
      if (flushSlot_ >= filters_.size()) return 0;
      int slot = static_cast<int>(flushSlot_++);
      // A null packet tells the filter that its input has ended.
      av_bsf_send_packet(filters_[slot], nullptr);
      draining_ = slot;
      continue;
    }
    int r = av_read_frame(format_, in_);
    if (r == AVERROR_EOF) {
      inputEnded_ = true;
      continue;
    }
    if (r < 0) {
      *error = LibraryError(r);
      return -1;
    }
    // Noted before unselected packets are dropped, so that Progress moves through them as well.
    if (in_->pos >= 0) lastPos_ = in_->pos;
    unsigned index = static_cast<unsigned>(in_->stream_index);
    // Some formats reveal new streams while being read; their indexes lie past the table and are
    // skipped.
    int slot = index < slotOfInput_.size() ? slotOfInput_[index] : -1;
    if (slot < 0 || !streams_[slot].selected) {
      av_packet_unref(in_);
      continue;
    }
    if (filters_[slot] != nullptr) {
      r = av_bsf_send_packet(filters_[slot], in_);
      if (r < 0) {
        // The filter takes over the packet only on success; after a failure it is still ours to
        // release.
        av_packet_unref(in_);
        *error = LibraryError(r);
        return -1;
      }
      draining_ = slot;
      continue;
    }
    // av_packet_move_ref overwrites its target without releasing it, so the previous frame's data
    // must go first.
    av_packet_unref(out_);
    av_packet_move_ref(out_, in_);
    return FillFrame(slot, frame, error);
  }
}

int CMediaSource::Receive(int slot, MediaFrame* frame, std::string* error) {
  av_packet_unref(out_);
  int r = av_bsf_receive_packet(filters_[slot], out_);
  // The filter wants more input or is fully flushed; Next takes 0 as leave to go on.
  if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
  if (r < 0) {
    *error = LibraryError(r);
    return -1;
  }
  return FillFrame(slot, frame, error);
}

int CMediaSource::FillFrame(int slot, MediaFrame* frame, std::string* error) {
  const MediaStreamInfo& info = streams_[slot];
  // A filter may change the time base, and the stamps in out_ are then in the filter's units.
  AVRational tb = filters_[slot] != nullptr
                      ? filters_[slot]->time_base_out
                      : format_->streams[info.inputIndex]->time_base;
  *frame = MediaFrame();
  frame->inputIndex = info.inputIndex;
  frame->key = (out_->flags & AV_PKT_FLAG_KEY) != 0;
  frame->hasDts = out_->dts != AV_NOPTS_VALUE;
  frame->hasPts = out_->pts != AV_NOPTS_VALUE;
  // A time stamp that milliseconds cannot hold is refused, naming where it
  // stands, rather than carried on as a wrong time.
  const uint64_t packet = packetsGiven_[slot]++;
  auto toMs = [&](int64_t stamp, int64_t* ms) {
    if (StampToMs(stamp, tb.num, tb.den, ms)) return true;
    *error = "stream " + std::to_string(info.inputIndex) + ", packet " +
             std::to_string(packet) + ": " +
             UnrepresentableStamp(stamp, tb.num, tb.den);
    return false;
  };
  if (frame->hasDts && !toMs(out_->dts, &frame->dtsMs)) return -1;
  if (frame->hasPts && !toMs(out_->pts, &frame->ptsMs)) return -1;
  if (!info.video && info.sampleRate > 0 && out_->duration > 0) {
    // With a time base of 1/90000, 1920 ticks at 48000 Hz are 1024 samples.
    frame->durationSamples =
        av_rescale_q(out_->duration, tb, AVRational{1, info.sampleRate});
  }
  const uint8_t* data = out_->data;
  size_t size = static_cast<size_t>(out_->size);
  const std::vector<uint8_t>& config = adtsConfig_[slot];
  // Frames that already carry an ADTS header must not get a second one.
  if (!config.empty() && !IsAdts(data, size)) {
    uint8_t header[7];
    if (!MakeAdtsHeader(config.data(), config.size(), size, header)) {
      *error = "AAC frame cannot be given an ADTS header (unusual "
               "configuration or frame over 8184 bytes)";
      return -1;
    }
    // The header has to stand directly before the data, so the frame is copied into a buffer
    // reused from call to call.
    frameBuffer_.assign(header, header + 7);
    frameBuffer_.insert(frameBuffer_.end(), data, data + size);
    data = frameBuffer_.data();
    size = frameBuffer_.size();
  }
  frame->data = data;
  frame->size = size;
  return 1;
}

// The share of the file's bytes passed, from 0 to 1, or -1 when the position or size is unknown.
double CMediaSource::Progress() const {
  if (format_ == nullptr || format_->pb == nullptr || lastPos_ < 0) return -1;
  int64_t total = avio_size(format_->pb);
  if (total <= 0) return -1;
  double p = static_cast<double>(lastPos_) / static_cast<double>(total);
  return p > 1 ? 1 : p;
}

}  // namespace norv
