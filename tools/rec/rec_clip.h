// The two stages every recording quorvane-rec writes goes through.
//
// ReadClip reads an input file with FFmpeg's libraries and writes all its
// selected frames, once, as a recording of its own: the clip.  Streams whose
// codec the format carries (H.264, H.265, MPEG-4 part 2 video; MPEG audio,
// AAC, AC-3, G.711 audio) are copied; the others, and all when asked, are
// converted (rec_transcode.h).  Record times are the start time plus each
// frame's decoding time stamp counted from the earliest one, rising within
// each stream.
//
// Compose writes the recording asked for from a clip: the clip once as it
// is (import), or rotated to start at a later key frame and repeated with
// rising times up to a duration (loops and fleets), with motion flags, the
// names of the recording and its streams, and optionally a label burnt into
// every picture and the frame code painted into it.
//
// Both write through CPSFile to a path the caller chooses and removes or
// renames.  ReadClip runs on one thread; Compose calls may run at once on
// threads of their own, each with its own plan and output, over one clip.
#ifndef QUORVANE_TOOLS_REC_REC_CLIP_H_
#define QUORVANE_TOOLS_REC_REC_CLIP_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "rec_options.h"
#include "rec_transcode.h"
#include "recording/ps_file.h"

namespace norv {

// How to read the input (from the command line).
struct ClipSettings {
  std::string input;
  int64_t startMs = 0;  // date and time of the first frame
  bool quiet = false;
  bool again = false;            // the input read once more: nothing is said
  bool seamless = true;          // the seamless mark; --rest leaves it out
  bool transcodeAll = false;     // --transcode
  bool encodeVideo = false;      // --size, --fps, --bitrate or --gop given
  bool audioCodecGiven = false;  // --audio-codec given
  EncoderSettings encoder;
};

// Options every command that reads a clip accepts, and the help lines that
// explain them.
extern const std::vector<OptionRule> kClipOptions;
const char* ClipOptionsHelp();
// Reads the options of kClipOptions from `args`.  -1 when all are well,
// else the exit code after the usage error was printed.
int ParseClipSettings(const ParsedArgs& args, const std::string& command,
                      ClipSettings* settings);

// One stream of a clip.
struct ClipStream {
  int index = 0;  // stream index in the recording
  bool video = false;
  std::string name;
  int standard = 0;
  bool standardGiven = false;  // by --video-standard / --audio-standard
  double frameMs = 0;          // one frame's duration, 0 when unknown
  double frameRate = 0;        // video
  bool variableRate = false;   // video: frameRate is the average
  uint64_t records = 0;
};

struct ClipInfo {
  std::vector<ClipStream> streams;
  int64_t startMs = 0;
  std::string recordingName;
};

// Reads settings.input into a recording at `path` (and path + "i").  The
// streams and their names and standards come from `args` (--video, --audio,
// --video-standard, --audio-standard, --video-name, --audio-name, --name).
// Returns -1 on success, else the exit code after the error was printed;
// the caller removes what was written.
int ReadClip(const ClipSettings& settings, const ParsedArgs& args,
             const std::string& command, const std::string& path,
             ClipInfo* info);

// How far a Compose running on a thread of its own has come, for the thread
// that shows the progress of all: written by Compose, read by any thread.
struct ComposeProgress {
  std::atomic<double> fraction{0};  // 0..1
  std::atomic<uint64_t> done{0};    // pictures written, or without video
                                    // all records
};

struct ComposePlan;
// Reads --loop-to, --motion and --motion-absolute from `args` into *plan.
// -1 when all are well, else the exit code after the usage error.
int ParseComposeSettings(const ParsedArgs& args, const std::string& command,
                         ComposePlan* plan);

// What Compose writes.
struct ComposePlan {
  std::string recordingName;             // empty: the clip's
  std::vector<std::string> streamNames;  // by stream index; empty: clip's
  int64_t startMs = 0;     // date and time of the recording's start
  int64_t rotationMs = 0;  // begin at the first key frame this far in
  int64_t durationMs = 0;  // 0: the clip once
  // Loops and fleets leave out what comes before the clip's first video key
  // frame, so that every repeat begins with one.
  bool startAtKey = false;
  TimeRanges motion;            // seconds of the clip, repeated with it,
  bool motionAbsolute = false;  // or seconds of the whole recording
  std::string label;            // non-empty: burnt into every picture
  std::string font;
  bool code = false;        // the frame code (rec_code.h) in every picture
  uint32_t camera = 1;      // the camera number it carries
  EncoderSettings encoder;  // for the labelled or coded pictures
  bool quiet = false;
  std::string what;  // shown on the progress bar
  // For a recording composed beside others: when `progress` is set, Compose
  // draws no bar of its own but keeps *progress current; when `stop` is set
  // and becomes true, Compose gives up as on an interrupt.  Both outlive
  // the call.
  ComposeProgress* progress = nullptr;
  const std::atomic<bool>* stop = nullptr;
};

struct ComposeResult {
  uint64_t records = 0;
  std::vector<uint64_t> streamRecords;  // by stream index
  int64_t clipMs = 0;                   // one pass of the clip
  int64_t firstMs = 0;     // where in the clip the recording begins
  std::vector<int64_t> keyMs;  // where the leading stream's key frames lie
  int64_t durationMs = 0;  // of the recording
  // With plan.code: the pictures whose code did not read back from what
  // was written, by picture number (Compose then fails).
  std::vector<uint32_t> unreadable;
  uint64_t codesChecked = 0;
};

// Writes the recording `plan` asks for at `path` from the clip at
// `clipPath`.  0, or -1 with *error set.
int Compose(const std::string& clipPath, const ClipInfo& clip,
            const ComposePlan& plan, const std::string& path,
            ComposeResult* result, std::string* error);

// Warns about each --motion range that begins after the end of the clip
// (or with --motion-absolute, of the recording), so that it marks nothing,
// or that runs past that end.
void WarnAboutMotion(const ComposePlan& plan, const ComposeResult& result);

// About how many bytes a recording of `durationMs` (0: the clip once)
// composed from the clip at `clipPath` takes: the clip's own size for each
// pass of it.  0 when the clip cannot be read.
uint64_t EstimateRecordingBytes(const std::string& clipPath,
                                int64_t durationMs);

// Where the leading stream's key frames lie in one pass of the clip at
// `clipPath` laid out as `plan` asks (what Compose gives as keyMs, found
// without writing anything).  0, or -1 with *error set.
int FindClipKeyFrames(const std::string& clipPath, const ClipInfo& clip,
                      const ComposePlan& plan, std::vector<int64_t>* keyMs,
                      std::string* error);

// Fills the date and time fields of `d` with the moment `epochMs`
// (milliseconds since 1970, UTC).  False when it lies outside the years
// 2000 to 2127 that a recording holds.
bool SetRecordMoment(int64_t epochMs, PSRecordDescriptor* d);

}  // namespace norv

#endif  // QUORVANE_TOOLS_REC_REC_CLIP_H_
