// The input side of quorvane-rec: opens any file FFmpeg's libraries can
// demux and hands out the coded frames of the selected streams in the
// demuxer's packet order, already in the byte form an elementary stream file
// carries:
//   - H.264 and H.265 in start-code form (h264_mp4toannexb, hevc_mp4toannexb);
//   - MPEG-4 part 2 video with its sequence headers repeated on key frames
//     (dump_extra), since the container's copy is not recorded;
//   - AAC with a 7-byte ADTS header on every frame unless it has one.
// Other codecs pass through unchanged.  A stream selected for decoding
// (see Select) is handed out as the demuxer gives it, for CTranscoder
// (rec_transcode.h).
//
// Only rec_media.cc, rec_transcode.cc, rec_code_read.cc and rec_audit.cc
// include FFmpeg's headers; this header keeps them out of its users.  A CMediaSource is used
// by one thread; frames handed out stay valid until the next call.
#ifndef QUORVANE_TOOLS_REC_REC_MEDIA_H_
#define QUORVANE_TOOLS_REC_REC_MEDIA_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct AVBSFContext;
struct AVCodecParameters;
struct AVFormatContext;
struct AVPacket;

namespace norv {

// Codec families the recording tool distinguishes.
enum MediaCodec {
  kCodecOther = 0,
  kCodecH264,
  kCodecHevc,
  kCodecMpeg4,
  kCodecMpeg2Video,  // also MPEG-1 video; a recording cannot carry it
  kCodecAac,
  kCodecMpegAudio,   // MPEG-1/2 layer I, II, III
  kCodecAc3,         // also E-AC-3
  kCodecPcmMulaw,
  kCodecPcmAlaw,
};

struct MediaStreamInfo {
  int inputIndex = 0;      // stream number in the input file
  bool video = false;      // else audio
  MediaCodec codec = kCodecOther;
  std::string codecName;   // FFmpeg's short name, e.g. "h264"
  std::string title;       // the input's "title" tag, or empty
  int width = 0;           // video
  int height = 0;
  int sampleRate = 0;      // audio
  int frameSize = 0;       // audio: samples per frame, 0 when unknown
  double frameRate = 0;    // video: frames per second, 0 when unknown
  bool variableRate = false;  // video: the average rate differs from the
                              // rate that times every frame
  // Video: how far players turn the picture clockwise, by the stream's
  // display matrix: 0, 90, 180 or 270 degrees, or -1 for a matrix that
  // mirrors it or turns it by another angle.
  int turn = 0;
  bool selected = false;
};

// One coded frame.  Time stamps are in milliseconds on the input's own
// clock (possibly negative); hasDts/hasPts say which ones the input gave.
struct MediaFrame {
  int inputIndex = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool key = false;
  bool hasDts = false;
  bool hasPts = false;
  int64_t dtsMs = 0;
  int64_t ptsMs = 0;
  int64_t durationSamples = 0;  // audio: frame length in samples, or 0
};

class CMediaSource {
 public:
  CMediaSource();
  ~CMediaSource();
  CMediaSource(const CMediaSource&) = delete;
  CMediaSource& operator=(const CMediaSource&) = delete;

  // Opens `path` and reads its stream parameters.  0, or -1 with *error set
  // to a short reason.
  int Open(const std::string& path, std::string* error);

  // Video and audio streams of the input, in input order (other kinds and
  // attached cover pictures are left out).
  const std::vector<MediaStreamInfo>& Streams() const { return streams_; }

  // The demuxer's codec parameters of streams_[i].
  const AVCodecParameters* Parameters(size_t i) const;

  // Marks streams_[i] for reading and sets up its conversion to
  // elementary-stream form, or, with `forDecoding`, none.  Call before the
  // first Next.  0, or -1 with *error set.
  int Select(size_t i, bool forDecoding, std::string* error);

  // The next frame of a selected stream: 1 and *frame filled, 0 at the end
  // of the input, -1 with *error set when the input cannot be read further.
  int Next(MediaFrame* frame, std::string* error);

  // How far reading has got, 0 to 1, or -1 when the input size is unknown.
  double Progress() const;

 private:
  int Receive(int slot, MediaFrame* frame, std::string* error);
  int FillFrame(int slot, MediaFrame* frame, std::string* error);

  AVFormatContext* format_;
  AVPacket* in_;
  AVPacket* out_;
  std::vector<MediaStreamInfo> streams_;
  std::vector<int> slotOfInput_;        // input index -> streams_ slot or -1
  std::vector<AVBSFContext*> filters_;  // per slot, or null
  std::vector<std::vector<uint8_t>> adtsConfig_;  // per slot: AAC config
  std::vector<uint8_t> frameBuffer_;
  int draining_;       // slot whose filter is being drained, or -1
  bool inputEnded_;
  size_t flushSlot_;   // next filter to flush at the end of the input
  int64_t lastPos_;
  std::vector<uint64_t> packetsGiven_;  // per slot: frames handed out
};

// FFmpeg's error messages are not printed: error texts of CMediaSource and
// CTranscoder name the last one.  CaptureLibraryMessages sets that up (Open
// calls it); LibraryError gives the words of an FFmpeg error code followed
// by the library's last message since the previous call.
void CaptureLibraryMessages();
std::string LibraryError(int code);
// How many of the library's error messages came since the program
// started and, in *last (may be null), the last one.
uint64_t LibraryErrorCount(std::string* last);

// The 7-byte ADTS header for one AAC frame of `frameSize` bytes, built from
// the stream's AudioSpecificConfig.  False when the configuration cannot be
// expressed in ADTS or the frame is too long for it.
bool MakeAdtsHeader(const uint8_t* config, size_t configSize, size_t frameSize,
                    uint8_t out[7]);

}  // namespace norv

#endif  // QUORVANE_TOOLS_REC_REC_MEDIA_H_
