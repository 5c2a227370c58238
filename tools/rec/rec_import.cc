// quorvane-rec import: the input read into a clip (rec_clip.h), and the
// clip composed into OUTPUT: once as it is, or repeated up to --loop-to.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "rec_clip.h"
#include "rec_code.h"
#include "rec_code_check.h"
#include "rec_options.h"
#include "rec_tool.h"

namespace norv {

namespace {

// Turns one command line into a recording in two stages: ReadClip fills a working clip file named
// after the output, then Compose builds the recording from that clip under a second working name,
// and CommitRecording puts it in place. ClipSettings holds what is taken from the input,
// ComposePlan what is made of it. The path checks answer with an empty string for no objection,
// the parsers and ReadClip with a negative number to go on or an exit code to return. RunImport
// stops at the first objection, and its parsing and path checks come before the input is read.
std::vector<OptionRule> ImportOptions() {
  std::vector<OptionRule> options = kClipOptions;
  options.push_back({"video-name", true});
  options.push_back({"audio-name", true});
  options.push_back({"name", true});
  options.push_back({"code", false});
  options.push_back({"camera", true});
  options.push_back({"force", false});
  return options;
}

// Why the command cannot write `outPath` from `input`, before it looks at
// the files it writes on the way, or empty.
std::string ImportPathProblem(const std::string& input,
                              const std::string& outPath) {
  // The output is judged first, so when both paths are bad the message is about the output.
  std::string error;
  if (!OutputPathUsable(outPath, &error)) return error;
  if (IsDirectory(input)) return "cannot open " + input + ": is a directory";
  return "";
}

// The refusal to replace a recording that exists at `outPath` (its data
// file or its index), or empty.
std::string ExistingRecordingProblem(const std::string& outPath) {
  // Given an error_code, exists() answers false instead of throwing when a path cannot be
  // examined, so only files it can see are refused here.
  std::error_code ec;
  if (std::filesystem::exists(outPath, ec)) {
    return outPath + " exists; give --force to replace it";
  }
  // An index left without its data file also counts as a recording: for the output "a" a lone "ai"
  // is enough to refuse.
  if (std::filesystem::exists(outPath + "i", ec)) {
    return outPath + "i exists; give --force to replace the recording " +
           outPath;
  }
  return "";
}

// The warning about a --loop-to shorter than the clip, and unless --quiet
// the summary line: records per stream, and how often the clip repeats.
void ReportImport(const std::string& outPath, const ClipSettings& settings,
                  const ClipInfo& clip, const ComposePlan& plan,
                  const ComposeResult& result) {
  WarnAboutMotion(plan, result);
  // A duration of 0 means no --loop-to was given. A 4000 ms duration with a 10000 ms clip warns;
  // equal lengths do not.
  if (plan.durationMs > 0 && plan.durationMs < result.clipMs) {
    Warn("--loop-to " + SecondsText(plan.durationMs) + " is shorter than the " +
         SecondsText(result.clipMs) + " clip; the recording ends early");
  }
  // The warnings above come before this test, so --quiet silences only the summary.
  if (settings.quiet) return;
  std::printf("%s: %llu records", outPath.c_str(),
              static_cast<unsigned long long>(result.records));
  // The separator itself opens the bracket: the first stream prints " (" before its name, later
  // ones ", ".
  const char* sep = " (";
  for (const ClipStream& s : clip.streams) {
    // The counts are found by stream index, not by position in the list: the first audio stream is
    // at 16 even when it is second in clip.streams.
    std::printf("%s%s %llu", sep, s.name.c_str(),
                static_cast<unsigned long long>(
                    result.streamRecords[static_cast<size_t>(s.index)]));
    sep = ", ";
  }
  std::printf(")");
  if (plan.durationMs > 0) {
    // The factor need not be whole: 60000 ms made from an 8000 ms clip prints as 7.50 times.
    std::printf(", %s: the %s clip %.2f times",
                SecondsText(plan.durationMs).c_str(),
                SecondsText(result.clipMs).c_str(),
                static_cast<double>(plan.durationMs) /
                    static_cast<double>(result.clipMs));
  }
  std::printf("\n");
}

// --code and --camera.  -1, or the exit code after the usage error.
int ParseCodeSettings(const ParsedArgs& args, const ClipSettings* settings,
                      ComposePlan* plan) {
  // Needs the encoder settings already parsed, because it copies them into the plan. A camera
  // number without --code is refused rather than ignored, since nothing would carry it.
  if (args.Has("camera") && !args.Has("code")) {
    return UsageError("import", "--camera needs --code");
  }
  // Stays 1 when --camera is absent, because the && below then skips ParseUint.
  uint64_t camera = 1;
  if (args.Has("camera") &&
      !ParseUint(args.Get("camera", ""), kCodeMaxCamera, &camera)) {
    return UsageError("import", "--camera needs a number from 0 to 255");
  }
  plan->code = args.Has("code");
  plan->camera = static_cast<uint32_t>(camera);
  // The clip already has the size and rate asked for.
  plan->encoder = settings->encoder;
  // Only these three are cleared. The rest of the copy, the bitrate included, stays as parsed, and
  // RunImport uses that bitrate when codes turn out unreadable.
  plan->encoder.width = plan->encoder.height = plan->encoder.fps = 0;
  return -1;
}

}  // namespace

const char* ImportHelp() {
  // Static, so that the pointer returned stays valid after the call; the text is put together
  // once, on the first call.
  static const std::string help =
      std::string(
          "usage: quorvane-rec import INPUT OUTPUT [options]\n"
          "\n"
          "Reads any file FFmpeg can open (MP4, MKV, WebM, MPEG-TS, MPEG-PS,\n"
          "H.264 or H.265 elementary streams, ...) and writes the recording\n"
          "OUTPUT and its index OUTPUTi: one record per video and audio\n"
          "frame, in the input's order.  Codecs a recording carries (H.264,\n"
          "H.265, MPEG-4 part 2; MPEG audio, AAC, AC-3, G.711) are copied;\n"
          "any other is converted to H.264 or AAC, which is said in one line.\n"
          "The recording appears under OUTPUT only when complete; OUTPUT may\n"
          "not be the input or the input's index.\n"
          "\n"
          "options:\n") +
      ClipOptionsHelp() +
      "  --video-name NAME[,NAME...] stream names (at most 32 bytes each);\n"
      "                             default the input stream's title, else\n"
      "                             video0, video1, ...\n"
      "  --audio-name NAME[,NAME...] the same for audio (audio0, audio1, ...)\n"
      "  --name TEXT                recording name (default: the input's\n"
      "                             file name)\n"
      "  --code                     paint the frame code into every\n"
      "                             picture: a strip of black and white\n"
      "                             cells along the bottom edge that\n"
      "                             carries the camera number and the\n"
      "                             picture's number in the recording, for\n"
      "                             quorvane-rec audit (the video is\n"
      "                             encoded anew as H.264); every picture\n"
      "                             is read back, and a code that does not\n"
      "                             read fails the import, naming a\n"
      "                             --bitrate at which all do\n"
      "  --camera N                 the camera number the code carries,\n"
      "                             0 to 255 (default 1)\n"
      "  --force                    replace a recording at OUTPUT, and write\n"
      "                             one larger than the disk's free space\n"
      "                             (estimated from the clip)\n"
      "  --help                     this text\n"
      "\n"
      "Stream k of a kind becomes stream index k (video, stream_id 0xE0+k) or\n"
      "16+k (audio, stream_id 0xC0+k), with stream number k.  Key frames are\n"
      "frame type 0, other frames type 2.  H.264/H.265 are stored in\n"
      "start-code form, AAC with an ADTS header per frame, so that export\n"
      "gives streams FFmpeg decodes.  A frame may hold at most 4194240\n"
      "bytes.\n";
  return help.c_str();
}

// The order of steps matters: parse, check paths, read the clip, estimate the space, compose,
// commit, report. Each later step relies on what the earlier ones settled.
int RunImport(int argc, char** argv) {
  ParsedArgs args;
  const std::vector<OptionRule> options = ImportOptions();
  int early = ParseCommand(
      argc, argv, {"import", options, ImportHelp, 2, "INPUT and OUTPUT"},
      &args);
  if (early >= 0) return early;
  ClipSettings settings;
  settings.input = args.positional[0];
  const std::string& outPath = args.positional[1];
  ComposePlan plan;
  early = ParseClipSettings(args, "import", &settings);
  // Each parser runs only while the one before it returned a negative number, so one usage error
  // is reported at most.
  if (early < 0) early = ParseComposeSettings(args, "import", &plan);
  if (early < 0) early = ParseCodeSettings(args, &settings, &plan);
  if (early >= 0) return early;

  std::string error = ImportPathProblem(settings.input, outPath);
  if (!error.empty()) return Fail(error);
  // Both are made before the overwrite check because it needs their working names. They are given
  // true, where export, which writes no index, gives false.
  CPartialOutput output(outPath, true);
  CPartialOutput clipFile(outPath + ".clip", true);
  // ReadClip writes the clip file, so the input must be compared with all six names before that:
  // the output, the working recording and the working clip, each with its index.
  error = OverwriteProblem(settings.input,
                           {outPath, outPath + "i", output.path(),
                            output.path() + "i", clipFile.path(),
                            clipFile.path() + "i"});
  if (!error.empty()) return Fail(error);
  const bool force = args.Has("force");
  // With --force the error stays empty from the check above, and the test below passes.
  if (!force) error = ExistingRecordingProblem(outPath);
  if (!error.empty()) return Fail(error);

  ClipInfo clip;
  int code = ReadClip(settings, args, "import", clipFile.path(), &clip);
  if (code >= 0) return code;
  // The estimate needs the finished clip and the wanted duration, so it cannot be made any
  // earlier. --force skips this check too.
  if (!force) {
    error = FreeSpaceProblem(
        EstimateRecordingBytes(clipFile.path(), plan.durationMs), outPath,
        outPath);
  }
  if (!error.empty()) return Fail(error);
  // ParseComposeSettings is not handed the clip settings, so the start time is carried over here.
  plan.startMs = settings.startMs;
  plan.what = "writing";
  ComposeResult result;
  if (Compose(clipFile.path(), clip, plan, output.path(), &result, &error) !=
      0) {
    // An empty list means an ordinary failure, described by error. Otherwise the painted codes did
    // not read back, and the import still fails, but first looks for a bitrate to name in the
    // message.
    if (result.unreadable.empty()) return Fail(error);
    // The failed recording is given up before the search. The clip file is kept, because the
    // search composes from it.
    output.Abandon();
    const int64_t readable = FindReadableBitrate(
        settings, args, "import", clipFile.path(), clip, {plan},
        plan.encoder.bitrate, outPath + ".codecheck", 1);
    return Fail(UnreadableCodesText({{plan.camera, result.unreadable}},
                                    plan.encoder.bitrate, readable));
  }
  // Nothing reads the clip after a successful Compose, so it goes before the recording is
  // committed.
  clipFile.Abandon();
  if (!CommitRecording(&output, &error)) return Fail(error);
  // Comes after the commit, so the summary speaks only of a recording that is in place.
  ReportImport(outPath, settings, clip, plan, result);
  return kExitOk;
}

}  // namespace norv
