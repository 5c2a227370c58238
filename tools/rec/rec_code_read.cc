/*
 * Takes decoded pictures to their luma samples and compares the frame code found there with the
 * number each picture was fed under. Check sends one coded frame, stamped with its picture number,
 * and then Drain collects whatever the decoder has ready, which may belong to earlier frames. The
 * counter next_ ties the two together: it moves past each picture number once, whether that
 * picture read, misread or never came out. Open must succeed before the first Check, and a Check
 * with null data must come last to account for the pictures still held back.
 */
#include "rec_code_read.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include "rec_media.h"

namespace norv {

namespace {

// The luma plane of a decoded picture (for RGB pictures the green one, which
// tells black from white as well), or false when its layout is one the
// reader does not sample.
bool LumaOf(const AVFrame* frame, CodePlane* plane) {
  const AVPixFmtDescriptor* d =
      av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  if (d == nullptr ||
      (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM |
                   AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_FLOAT)) != 0) {
    return false;
  }
  const bool rgb = (d->flags & AV_PIX_FMT_FLAG_RGB) != 0 && d->nb_components >= 3;
  const AVComponentDescriptor& c = d->comp[rgb ? 1 : 0];
  // Samples reaching beyond bit 8 need a 16-bit read: 10 bits shifted by 6 end at bit 16, plain
  // 8-bit samples stay single bytes. Byte order matters only for the wide ones.
  const bool wide = c.shift + c.depth > 8;
  if (c.depth < 1 || c.shift + c.depth > 16 || (wide && c.step < 2) ||
      (wide && (d->flags & AV_PIX_FMT_FLAG_BE) != 0) ||
      frame->data[c.plane] == nullptr) {
    return false;
  }
  plane->data = frame->data[c.plane] + c.offset;
  plane->stride = frame->linesize[c.plane];
  plane->step = c.step;
  plane->wide = wide;
  plane->shift = c.shift;
  plane->depth = c.depth;
  plane->width = frame->width;
  plane->height = frame->height;
  return true;
}

}  // namespace

CodeReadResult CPictureCodeReader::Read(const AVFrame* picture,
                                        FrameCode* code) {
  CodePlane plane;
  if (!LumaOf(picture, &plane) || !CodeFits(plane.width, plane.height)) {
    return kCodeTooSmall;
  }
  // The size was checked above because MakeCodeSampler requires a picture the code fits; the
  // layout is rebuilt only when the size changes.
  if (sampler_ == nullptr || sampler_->width != plane.width ||
      sampler_->height != plane.height) {
    sampler_.reset(new CodeSampler);
    MakeCodeSampler(plane.width, plane.height, sampler_.get());
  }
  return ReadFrameCode(plane, *sampler_, code);
}

CCodeReadBack::CCodeReadBack()
    : decoder_(nullptr),
      frame_(av_frame_alloc()),
      packet_(av_packet_alloc()),
      camera_(0),
      sent_(0),
      next_(0),
      checked_(0) {}

CCodeReadBack::~CCodeReadBack() {
  avcodec_free_context(&decoder_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
}

int CCodeReadBack::Open(uint32_t camera, int threads, std::string* error) {
  camera_ = camera;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (codec == nullptr) {
    *error = "this FFmpeg cannot decode h264 to read the frame code back";
    return -1;
  }
  decoder_ = avcodec_alloc_context3(codec);
  // The constructor cannot report a failed allocation of the frame or packet, so it is caught
  // here.
  if (decoder_ == nullptr || frame_ == nullptr || packet_ == nullptr) {
    *error = "out of memory";
    return -1;
  }
  decoder_->thread_count = threads;
  int r = avcodec_open2(decoder_, codec, nullptr);
  if (r < 0) {
    *error = "h264 decoder: " + LibraryError(r);
    return -1;
  }
  return 0;
}

int CCodeReadBack::Check(const uint8_t* data, size_t size, uint32_t picture,
                         std::string* error) {
  int r = 0;
  if (data == nullptr) {
    r = avcodec_send_packet(decoder_, nullptr);
  } else {
    av_packet_unref(packet_);
    packet_->data = const_cast<uint8_t*>(data);
    packet_->size = static_cast<int>(size);
    // The picture number travels as the time stamp, which lets Drain tell which frame a delayed
    // picture came from.
    packet_->pts = packet_->dts = picture;
    r = avcodec_send_packet(decoder_, packet_);
    // The packet only borrows the caller's bytes, and libavcodec copies data that is not reference
    // counted, so the pointer is dropped at once.
    packet_->data = nullptr;
    packet_->size = 0;
    sent_ = static_cast<uint64_t>(picture) + 1;
  }
  // Other errors do not stop the run: a frame the decoder rejects yields no picture and is counted
  // as unreadable later.
  if (r == AVERROR(ENOMEM)) {
    *error = LibraryError(r);
    return -1;
  }
  // Emptying the decoder after every send keeps it ready to accept the next packet.
  if (Drain(error) != 0) return -1;
  // At the end every picture fed has come out or did not decode.
  while (data == nullptr && next_ < sent_) {
    unreadable_.push_back(static_cast<uint32_t>(next_++));
  }
  return 0;
}

int CCodeReadBack::Drain(std::string* error) {
  for (;;) {
    int r = avcodec_receive_frame(decoder_, frame_);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
    if (r == AVERROR(ENOMEM)) {
      *error = LibraryError(r);
      return -1;
    }
    if (r < 0) continue;  // its picture shows as not read below
    const int64_t at = frame_->best_effort_timestamp != AV_NOPTS_VALUE
                           ? frame_->best_effort_timestamp
                           : frame_->pts;
    // Numbers below next_ are already settled. A picture without a time stamp lands here too, as
    // AV_NOPTS_VALUE is the lowest 64-bit value.
    if (at < static_cast<int64_t>(next_)) {  // not a picture of this run
      av_frame_unref(frame_);
      continue;
    }
    // Pictures the decoder skipped did not decode.
    while (at > static_cast<int64_t>(next_) && next_ < sent_) {
      unreadable_.push_back(static_cast<uint32_t>(next_++));
    }
    FrameCode code;
    // Counts pictures that were decoded and looked at, so skipped ones appear in unreadable_ but
    // not here.
    ++checked_;
    // A code that reads well but names another camera or picture counts as a failure too.
    if (reader_.Read(frame_, &code) != kCodeRead || code.camera != camera_ ||
        code.picture != next_) {
      unreadable_.push_back(static_cast<uint32_t>(next_));
    }
    ++next_;
    av_frame_unref(frame_);
  }
}

}  // namespace norv
