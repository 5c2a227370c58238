// quorvane-rec fleet: many distinct cameras from one clip.  The clip is read
// once (rec_clip.h) into DIR/.clip.partial, then composed N times, each
// camera with its own names, its own starting point in the clip and, with
// --label, its own text in the picture.  DIR/fleet.xml is the configuration
// document that plays them, device k replaying camk.ps.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "rec_clip.h"
#include "rec_options.h"
#include "rec_tool.h"

namespace norv {

namespace {

// Device numbers above 255 share channel IDs with lower ones.
constexpr uint64_t kMaxCameras = 255;
constexpr size_t kNameBytes = 32;

std::vector<OptionRule> FleetOptions() {
  std::vector<OptionRule> options = kClipOptions;
  for (const char* name : {"count", "offset-step", "label-font"}) {
    options.push_back({name, true});
  }
  for (const char* name : {"label", "force"}) options.push_back({name, false});
  return options;
}

std::string CameraName(int k) {
  char text[16];
  std::snprintf(text, sizeof(text), "cam%03d", k);
  return text;
}

std::string XmlAttribute(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Writes the configuration document of the fleet to `path`.
bool WriteDocument(const std::string& path, const std::string& dir, int count,
                   int video, int audio, std::string* error) {
  CPartialOutput output(path, false);
  std::FILE* f = std::fopen(output.path().c_str(), "w");
  if (f == nullptr) {
    *error = "cannot create " + output.path() + ": " + std::strerror(errno);
    return false;
  }
  std::fprintf(f, "<Xarv Delta=\"1\">\n  <Devices ID=\"4718592\">\n");
  for (int k = 1; k <= count; ++k) {
    std::string address = dir + "/" + CameraName(k) + ".ps#1." +
                          std::to_string(video) + "." + std::to_string(audio);
    std::fprintf(f,
                 "    <Device Number=\"%d\" ipAddress=\"%s\" "
                 "Enabled=\"1\" />\n",
                 k, XmlAttribute(address).c_str());
  }
  std::fprintf(f, "  </Devices>\n</Xarv>\n");
  if (std::ferror(f) != 0 || std::fclose(f) != 0) {
    *error = "cannot write " + output.path() + ": " + std::strerror(errno);
    return false;
  }
  return output.Commit(error);
}

// What fleet's own options ask for.
struct FleetSettings {
  std::string dir;
  uint64_t count = 0;
  int64_t step = -1;  // --offset-step; -1: spread over the key frames
  std::string font;
  bool label = false;
  bool force = false;
};

// What the cameras made so far tell the ones after them and the summary.
struct FleetProgress {
  std::vector<int64_t> firsts;  // where each camera begins in the clip
  int sharing = 0;  // cameras that begin where an earlier one begins
  std::vector<int64_t> spread;  // without --offset-step: where each begins
  uint64_t bytes = 0;
};

// Reads the clip's, the composition's and fleet's own options.  -1 when all
// are well, else the exit code after the error line.
int ParseFleetSettings(const ParsedArgs& args, ClipSettings* settings,
                       ComposePlan* plan, FleetSettings* fleet) {
  settings->input = args.positional[0];
  fleet->dir = args.positional[1];
  int early = ParseClipSettings(args, "fleet", settings);
  if (early < 0) early = ParseComposeSettings(args, "fleet", plan);
  if (early >= 0) return early;
  if (!args.Has("count")) return UsageError("fleet", "--count is missing");
  if (!ParseUint(args.Get("count", ""), kMaxCameras, &fleet->count) ||
      fleet->count == 0) {
    return UsageError("fleet",
                      "--count needs a number from 1 to 255 (device "
                      "numbers above 255 share channel IDs)");
  }
  if (args.Has("offset-step") &&
      !ParseDuration(args.Get("offset-step", ""), &fleet->step)) {
    return UsageError("fleet",
                      "--offset-step needs a duration such as 2, "
                      "2.5s or 1m");
  }
  fleet->font = args.Get("label-font", "");
  fleet->label = args.Has("label");
  fleet->force = args.Has("force");
  if (args.Has("label-font") && !fleet->label) {
    return UsageError("fleet", "--label-font needs --label");
  }
  if (fleet->label && !HaveLabelFilter()) {
    return Fail(
        "--label needs FFmpeg's drawtext filter, which this FFmpeg "
        "lacks; leave --label out");
  }
  if (!fleet->font.empty()) {
    std::string problem = InputProblem(fleet->font);
    if (!problem.empty()) {
      return Fail("cannot open " + fleet->font + ": " + problem);
    }
  }
  return -1;
}

// Refuses, before anything is written, an input that cannot be read, a
// directory that is not one or not empty (without --force), and outputs
// that cannot be written or would overwrite the input.  -1, or the exit
// code after the error line.
int CheckFleetOutputs(const ClipSettings& settings,
                      const FleetSettings& fleet) {
  namespace fs = std::filesystem;
  const std::string& dir = fleet.dir;
  std::string error = InputProblem(settings.input);
  if (!error.empty()) {
    return Fail("cannot open " + settings.input + ": " + error);
  }
  std::error_code ec;
  if (fs::exists(dir, ec)) {
    if (!fs::is_directory(dir, ec)) {
      return Fail("cannot write into " + dir + ": not a directory");
    }
    if (!fleet.force && !fs::is_empty(dir, ec)) {
      return Fail(dir + " is not empty; give --force to write into it");
    }
  }
  std::vector<std::string> outputs = {
      dir + "/fleet.xml", dir + "/fleet.xml.partial", dir + "/.clip.partial",
      dir + "/.clip.partiali"};
  for (uint64_t k = 1; k <= fleet.count; ++k) {
    std::string path = dir + "/" + CameraName(static_cast<int>(k)) + ".ps";
    for (const char* suffix : {"", "i", ".partial", ".partiali"}) {
      outputs.push_back(path + suffix);
      if (!OutputPathUsable(path + suffix, &error)) return Fail(error);
    }
  }
  std::string problem = OverwriteProblem(settings.input, outputs);
  if (!problem.empty()) return Fail(problem);
  return -1;
}

// Makes `dir` if it is missing (*made says so) and finds its absolute
// path, which the document names.  -1, or the exit code after the error
// line.
int MakeFleetDirectory(const std::string& dir, std::string* absolute,
                       bool* made) {
  namespace fs = std::filesystem;
  std::error_code ec;
  *made = false;
  if (!fs::exists(dir, ec)) {
    if (!fs::create_directory(dir, ec)) {
      return Fail("cannot make " + dir + ": " + ec.message());
    }
    *made = true;
  }
  *absolute = fs::canonical(dir, ec).string();
  if (ec) return Fail("cannot find " + dir + ": " + ec.message());
  if (absolute->find('#') != std::string::npos) {
    Warn("the path " + *absolute +
         " holds a '#', where the plug-in ends a "
         "recording path; fleet.xml will not play");
  }
  return -1;
}

// Camera k's names, starting point and label.
void PlanCamera(int k, const FleetSettings& fleet, const ClipInfo& clip,
                const std::string& clipName, const FleetProgress& progress,
                ComposePlan* plan) {
  const std::string cam = CameraName(k);
  plan->recordingName = (cam + " " + clipName).substr(0, kNameBytes);
  plan->streamNames.assign(kPSStreamCount, "");
  for (const ClipStream& s : clip.streams) {
    plan->streamNames[static_cast<size_t>(s.index)] =
        (cam + "-" + s.name).substr(0, kNameBytes);
  }
  const size_t n = static_cast<size_t>(k - 1);
  plan->rotationMs = fleet.step >= 0 ? (k - 1) * fleet.step
                     : k == 1        ? 0
                                     : progress.spread[n];
  if (fleet.label) {
    char label[64];
    std::snprintf(label, sizeof(label), "CAM %03d %%{pts:hms} frame %%{n}", k);
    plan->label = label;
  }
  plan->what = cam;
}

// Notes where camera k begins: the first camera, without --offset-step,
// spreads the starts of all over the clip's key frames; a start an earlier
// camera has is counted as shared.
void NoteCameraStart(int k, const FleetSettings& fleet,
                     const ComposeResult& result, FleetProgress* progress) {
  if (k == 1 && fleet.step < 0) {
    // By default the cameras begin at key frames spread evenly over the
    // clip, as many different ones as it has.
    const std::vector<int64_t>& keys = result.keyMs;
    for (uint64_t j = 0; j < fleet.count; ++j) {
      progress->spread.push_back(keys[j * keys.size() / fleet.count]);
    }
  }
  for (int64_t first : progress->firsts) {
    if (first == result.firstMs) {
      ++progress->sharing;
      break;
    }
  }
  progress->firsts.push_back(result.firstMs);
}

// Composes and commits camera k's recording and prints its line unless
// quiet.  False with *error set (naming the camera) when it failed; then
// nothing of it is written.
bool MakeCamera(int k, const FleetSettings& fleet, const std::string& clipPath,
                const ClipInfo& clip, const ComposePlan& plan, bool quiet,
                FleetProgress* progress, std::string* error) {
  namespace fs = std::filesystem;
  const std::string path = fleet.dir + "/" + CameraName(k) + ".ps";
  CPartialOutput output(path, true);
  ComposeResult result;
  if (Compose(clipPath, clip, plan, output.path(), &result, error) != 0 ||
      !CommitRecording(&output, error)) {
    *error = path + ": " + *error;
    return false;
  }
  NoteCameraStart(k, fleet, result, progress);
  if (k == 1) WarnAboutMotion(plan, result);  // the same for every camera
  std::error_code ec;
  progress->bytes += fs::file_size(path, ec) + fs::file_size(path + "i", ec);
  if (!quiet) {
    std::printf("%s: %llu records, %s, from %s into the clip\n", path.c_str(),
                static_cast<unsigned long long>(result.records),
                SecondsText(result.durationMs).c_str(),
                SecondsText(result.firstMs).c_str());
  }
  return true;
}

// Removes what a fleet that failed wrote: the cameras it made (the first
// `made`) and, when it made it, the directory once empty.  Says so in a few
// words for the error line; "" when it had made none.
std::string RemoveFleet(const FleetSettings& fleet, int made, bool madeDir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  int left = 0;
  for (int k = 1; k <= made; ++k) {
    const std::string path = fleet.dir + "/" + CameraName(k) + ".ps";
    fs::remove(path + "i", ec);
    if (!fs::remove(path, ec) && fs::exists(path, ec)) ++left;
  }
  if (madeDir) fs::remove(fleet.dir, ec);  // only when empty
  if (made == 0) return "";
  const std::string cameras = made == 1 ? "the camera made so far"
                                        : "the " + std::to_string(made) +
                                              " cameras made so far";
  if (left == 0) return cameras + (made == 1 ? " was" : " were") + " removed";
  return std::to_string(left) + " of " + cameras + " could not be removed";
}

// `text` as one word for a POSIX shell: quoted when it holds anything but
// letters, digits and /._-+=:,@%.
std::string ShellWord(const std::string& text) {
  bool plain = !text.empty();
  for (char c : text) {
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) ||
                      std::strchr("/._-+=:,@%", c) != nullptr);
  }
  if (plain) return text;
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void WarnAboutSharedStarts(int sharing, bool stepGiven) {
  if (sharing == 0) return;
  Warn(std::to_string(sharing) +
       " cameras begin at the same key frame as an earlier one: the clip "
       "has fewer key frames than cameras" +
       (stepGiven ? " or they lie further apart than the offset step" : "") +
       "; convert it with --gop N" +
       (stepGiven ? " or choose a larger --offset-step" : ""));
}

// Writes DIR/fleet.xml and prints how to play the fleet.  The exit code.
int FinishFleet(const FleetSettings& fleet, const std::string& absolute,
                const ClipInfo& clip, uint64_t bytes) {
  int video = 0;
  int audio = 0;
  for (const ClipStream& s : clip.streams) (s.video ? video : audio) += 1;
  const std::string document = fleet.dir + "/fleet.xml";
  std::string error;
  if (!WriteDocument(document, absolute, static_cast<int>(fleet.count), video,
                     audio, &error)) {
    return Fail(error);
  }
  std::printf(
      "%s: %llu recordings, %.1f MB; play them with:\n"
      "  quorvane-host --config %s\n",
      fleet.dir.c_str(), static_cast<unsigned long long>(fleet.count),
      static_cast<double>(bytes) / 1e6, ShellWord(document).c_str());
  return kExitOk;
}

}  // namespace

const char* FleetHelp() {
  static const std::string help =
      std::string(
          "usage: quorvane-rec fleet CLIP DIR --count N [options]\n"
          "\n"
          "Makes N recordings DIR/cam001.ps ... from one clip, each a camera\n"
          "of its own: recording name \"cam017 CLIP\", stream names\n"
          "cam017-video0, cam017-audio0, ..., and its own starting point:\n"
          "camera k begins at a key frame of its own (at or after (k - 1)\n"
          "times --offset-step into the clip), plays to the clip's end and\n"
          "goes on from its start, so that every recording holds the whole\n"
          "clip (or --loop-to of it) and no two cameras are in step.  Writes\n"
          "DIR/fleet.xml, the configuration document that plays camera k as\n"
          "device k, and prints the quorvane-host command for it.  DIR is\n"
          "made if missing and must be empty unless --force is given.\n"
          "\n"
          "options:\n"
          "  --count N                  number of cameras, 1 to 255\n"
          "                             (required)\n"
          "  --offset-step DURATION     how much later in the clip each\n"
          "                             camera begins (seconds, or 90s, 2m\n"
          "                             ...); default: at key frames spread\n"
          "                             evenly over the clip\n"
          "  --label                    burn \"CAM 017 HH:MM:SS.mmm frame N\"\n"
          "                             into every picture: the camera, the\n"
          "                             picture's time from the start of the\n"
          "                             recording, and its number in it (the\n"
          "                             video is encoded anew as H.264)\n"
          "  --label-font FILE          font of the label (default: the\n"
          "                             monospaced font fontconfig finds, e.g.\n"
          "                             DejaVu Sans Mono)\n"
          "  --force                    write into a DIR that is not empty,\n"
          "                             replacing cameras of an earlier fleet\n") +
      ClipOptionsHelp() + "  --help                     this text\n";
  return help.c_str();
}

int RunFleet(int argc, char** argv) {
  ParsedArgs args;
  const std::vector<OptionRule> options = FleetOptions();
  int early = ParseCommand(
      argc, argv, {"fleet", options, FleetHelp, 2, "CLIP and DIR"}, &args);
  if (early >= 0) return early;
  ClipSettings settings;
  ComposePlan plan;
  FleetSettings fleet;
  early = ParseFleetSettings(args, &settings, &plan, &fleet);
  if (early < 0) early = CheckFleetOutputs(settings, fleet);
  std::string absolute;
  bool madeDir = false;
  if (early < 0) early = MakeFleetDirectory(fleet.dir, &absolute, &madeDir);
  if (early >= 0) return early;

  CPartialOutput clipFile(fleet.dir + "/.clip", true);
  ClipInfo clip;
  int code = ReadClip(settings, args, "fleet", clipFile.path(), &clip);
  std::string error;
  if (code < 0 && !fleet.force) {
    error = FreeSpaceProblem(
        fleet.count *
            EstimateRecordingBytes(clipFile.path(), plan.durationMs),
        fleet.dir + "/fleet.xml",
        "the " + std::to_string(fleet.count) + " cameras");
    if (!error.empty()) code = Fail(error);
  }
  if (code >= 0) {
    clipFile.Abandon();
    RemoveFleet(fleet, 0, madeDir);
    return code;
  }

  plan.startMs = settings.startMs;
  plan.startAtKey = true;
  plan.encoder = settings.encoder;
  plan.encoder.width = plan.encoder.height = plan.encoder.fps = 0;
  plan.font = fleet.font;
  const std::string clipName = BaseName(settings.input);
  FleetProgress progress;
  for (int k = 1; k <= static_cast<int>(fleet.count); ++k) {
    PlanCamera(k, fleet, clip, clipName, progress, &plan);
    if (!MakeCamera(k, fleet, clipFile.path(), clip, plan, settings.quiet,
                    &progress, &error)) {
      clipFile.Abandon();
      if (Interrupted()) {
        error = "interrupted while making " + CameraName(k) + "; nothing written";
      }
      const std::string removed = RemoveFleet(fleet, k - 1, madeDir);
      return Fail(removed.empty() ? error : error + "; " + removed);
    }
  }
  clipFile.Abandon();
  WarnAboutSharedStarts(progress.sharing, fleet.step >= 0);
  return FinishFleet(fleet, absolute, clip, progress.bytes);
}

}  // namespace norv
