// The frame code (rec_code.h) read from pictures FFmpeg's libraries
// decoded: for the audit, and for the read-back of every coded picture an
// encoder hands out, so that a recording never carries a code that does
// not read.
//
// Includes no FFmpeg header; rec_code_read.cc does.  Each object is used
// by one thread.
#ifndef QUORVANE_TOOLS_REC_REC_CODE_READ_H_
#define QUORVANE_TOOLS_REC_REC_CODE_READ_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rec_code.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace norv {

// Reads the code of decoded pictures, keeping the cell layout of the last
// picture size.
class CPictureCodeReader {
 public:
  // kCodeRead with *code filled, or why not; a picture whose layout the
  // reader does not sample (hardware, palette, bit-packed, float,
  // big-endian words) is kCodeTooSmall.
  CodeReadResult Read(const AVFrame* picture, FrameCode* code);

 private:
  std::unique_ptr<CodeSampler> sampler_;
};

// Decodes the H.264 frames an encoder hands out, in that order, and reads
// the code of every picture back: the k-th frame given must decode to a
// picture that carries `camera` and picture number `picture`.
class CCodeReadBack {
 public:
  CCodeReadBack();
  ~CCodeReadBack();
  CCodeReadBack(const CCodeReadBack&) = delete;
  CCodeReadBack& operator=(const CCodeReadBack&) = delete;

  // `threads` of the decoder, 0: as many as the machine has.  0, or -1
  // with *error set.
  int Open(uint32_t camera, int threads, std::string* error);
  // Feeds the coded frame of picture number `picture` (rising by one from
  // frame to frame), or null once at the end, and reads every picture the
  // decoder gives.  0, or -1 with *error set (out of memory).
  int Check(const uint8_t* data, size_t size, uint32_t picture,
            std::string* error);

  uint64_t checked() const { return checked_; }
  // Picture numbers whose code did not read (or read otherwise), rising;
  // a picture that did not decode is among them.
  const std::vector<uint32_t>& unreadable() const { return unreadable_; }

 private:
  int Drain(std::string* error);

  AVCodecContext* decoder_;
  AVFrame* frame_;
  AVPacket* packet_;
  CPictureCodeReader reader_;
  uint32_t camera_;
  uint64_t sent_;  // frames fed
  uint64_t next_;  // the picture number due next from the decoder
  uint64_t checked_;
  std::vector<uint32_t> unreadable_;
};

}  // namespace norv

#endif  // QUORVANE_TOOLS_REC_REC_CODE_READ_H_
