// Conversion of one stream into a codec the recording format carries:
// decoding with libavcodec, resizing, frame-rate change, format conversion
// and optional burnt-in label text with libavfilter, and encoding with
// libavcodec (H.264 through libx264; AAC or G.711 audio).
//
// A CTranscoder takes coded frames on the input's clock (milliseconds) and
// hands out coded frames on the same clock, in elementary-stream form: H.264
// in start-code form with its parameter sets on every key frame, AAC with an
// ADTS header on every frame, G.711 as raw bytes.  One thread; frames handed
// out stay valid until the next call.
//
// Video frames carry the stream's own frame rate in their timing
// information (rec_h264_timing.h): exact for a constant rate, the average
// with the fixed-rate flag off for a variable one.  Coded pictures are read
// back as they are handed out (rec_code_read.h).
#ifndef QUORVANE_TOOLS_REC_REC_TRANSCODE_H_
#define QUORVANE_TOOLS_REC_REC_TRANSCODE_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "rec_media.h"

struct AVCodecContext;
struct AVCodecParameters;
struct AVFilterContext;
struct AVFilterGraph;
struct AVFrame;
struct AVPacket;

namespace norv {

class CCodeReadBack;

enum AudioTarget { kAudioAac, kAudioMulaw, kAudioAlaw };

// Encoder settings; 0 keeps what the input has (or the default named).
struct EncoderSettings {
  int width = 0;  // even; 0: the input's (made even)
  int height = 0;
  int fps = 0;          // 0: the input's timing, frame for frame
  int64_t bitrate = 0;  // bits per second; 0: constant quality (CRF 23)
  int gop = 0;          // frames from key frame to key frame; 0: 1 second
  AudioTarget audio = kAudioAac;
  // Threads of the decoder, the filters and the encoder, each; 0: as many as
  // the machine has.  The encoder's output depends on its thread count, so a
  // fixed count gives the same bytes on every machine.
  int threads = 0;
};

// The codec family a stream becomes when converted.
MediaCodec TargetCodec(bool video, AudioTarget audio);

// True when FFmpeg's libraries have a decoder for the stream.
bool CanDecode(const AVCodecParameters* par);
// True when this FFmpeg has the drawtext filter.
bool HaveLabelFilter();

class CTranscoder {
 public:
  CTranscoder();
  ~CTranscoder();
  CTranscoder(const CTranscoder&) = delete;
  CTranscoder& operator=(const CTranscoder&) = delete;

  // Prepares decoding of a demuxed stream (its parameters as the demuxer
  // gives them) or of frames of a codec family that the recording format
  // carries (H.264, H.265, MPEG-4 part 2; parameters in the frames
  // themselves), with `frameRate` the input's frame rate (0 when unknown).
  // `label`, for video only, is burnt into the top left corner of every
  // picture; in it %{pts:hms} and %{n} stand for the frame's time on the
  // output clock and its number (see FFmpeg's drawtext filter); `font` is a
  // font file, or empty to let fontconfig choose a monospaced font.  0, or
  // -1 with *error set.
  int Open(const AVCodecParameters* par, double frameRate,
           const EncoderSettings& settings, const std::string& label,
           const std::string& font, std::string* error);
  int OpenCodec(MediaCodec codec, double frameRate,
                const EncoderSettings& settings, const std::string& label,
                const std::string& font, std::string* error);

  // Before Open, video: the picture is turned clockwise by `degrees` (0,
  // 90, 180 or 270; others are not turned), as players turn it by its
  // display matrix; width() and height() are those of the turned picture.
  void SetTurn(int degrees) { turn_ = degrees; }
  // Before Open, video: the input's frames come at a variable rate, and
  // the frame rate given to Open is their average.  Without --fps the
  // output keeps their timing, so its timing information says the average
  // and that the rate is not fixed.
  void SetVariableRate(bool variable) { variableRate_ = variable; }
  // The output's frames come at a variable rate (frameRate() is their
  // average): SetVariableRate without --fps.
  bool variableRate() const { return variableRate_ && settings_.fps == 0; }

  // What the output will be, known from Open on.
  bool video() const { return video_; }
  MediaCodec codec() const { return target_; }
  int width() const { return width_; }
  int height() const { return height_; }
  double frameRate() const { return outRate_; }
  int sampleRate() const { return sampleRate_; }
  int frameSize() const { return frameSamples_; }  // audio samples per frame

  // Every picture from now on carries the frame code (rec_code.h) of
  // `camera`, numbered from 0 in the order they are encoded.  Video only.
  void SetCode(uint32_t camera);

  // The next picture whose time is at or after `ms` (output clock) is
  // encoded as a key frame.  Calls must come in rising order.
  void ForceKeyAt(int64_t ms);

  // Feeds one coded frame, or null once at the end of the input.  Frames
  // the decoder refuses are skipped and counted (skipped()).  0, or -1 with
  // *error set.
  int Send(const MediaFrame* frame, std::string* error);
  // The next coded output frame: 1 and *frame filled, 0 when it needs more
  // input (or, after the end, when all is out), -1 with *error set.
  int Receive(MediaFrame* frame, std::string* error);

  uint64_t skipped() const { return skipped_; }
  // With SetCode: how many coded pictures were read back from the output,
  // and the numbers of those whose code did not read (complete once
  // Receive has given 0 after the end of the input).
  uint64_t codeChecked() const;
  std::vector<uint32_t> codeUnreadable() const;

 private:
  int OpenDecoder(const AVCodecParameters* par, int codecId,
                  std::string* error);
  int Setup(const AVFrame* first, std::string* error);
  int SetupVideo(const AVFrame* first, std::string* error);
  int SetupAudio(const AVFrame* first, std::string* error);
  int Decode(std::string* error);
  int64_t DecodedTime();
  int Filter(std::string* error);
  int Encode(AVFrame* frame, std::string* error);
  int PaintCode(AVFrame* frame, std::string* error);
  int TakePacket(MediaFrame* frame, std::string* error);
  int AddTurn(AVFilterContext** last, std::string* error);
  void ChooseSize(int inWidth, int inHeight);

  bool video_;
  EncoderSettings settings_;
  std::string label_;
  std::string font_;
  MediaCodec target_;
  double inRate_;
  double outRate_;
  int width_;
  int height_;
  int sampleRate_;
  int channels_;
  int frameSamples_;

  AVCodecContext* decoder_;
  AVCodecContext* encoder_;
  AVFilterGraph* graph_;
  AVFilterContext* source_;
  AVFilterContext* sink_;
  AVFrame* decoded_;
  AVFrame* filtered_;
  AVPacket* packet_;
  AVPacket* output_;
  std::deque<int64_t> forcedKeys_;
  std::vector<uint8_t> adtsConfig_;
  std::vector<uint8_t> bytes_;
  bool inputEnded_;    // Send(null) came
  bool graphEnded_;    // the filter graph has been flushed
  bool encoderEnded_;  // the encoder has been flushed
  bool hasLastPts_;
  int64_t lastPts_;       // decoded video: input clock (ms)
  int64_t audioStartMs_;  // decoded audio: input clock at audioSamples_ 0
  int64_t audioSamples_;
  uint64_t skipped_;
  bool code_;
  uint32_t codeCamera_;
  uint32_t codePicture_;  // the next picture's number
  int turn_;
  bool variableRate_;
  std::unique_ptr<CCodeReadBack> readBack_;  // with code_, once encoding
  uint32_t readBackNext_;                    // the next output's number
  bool readBackEnded_;
  std::vector<uint8_t> timed_;  // a key frame with its timing set
};

}  // namespace norv

#endif  // QUORVANE_TOOLS_REC_REC_TRANSCODE_H_
