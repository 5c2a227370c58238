// quorvane-rec fleet: many distinct cameras from one clip.  The clip is read
// once (rec_clip.h) into DIR/.clip.partial, then composed N times, each
// camera with its own names, its own starting point in the clip and, with
// --label, its own text in the picture.  DIR/fleet.xml is the configuration
// document that plays them, device k replaying camk.ps.  The cameras are
// composed side by side, one per thread (rec_jobs.h); each writes only its
// own files, and each encoder runs on one thread of its own, so the bytes
// of every camera are the same whatever the number of jobs and the order
// in which they end.
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "conditions/conditions.h"
#include "platform/console.h"
#include "rec_clip.h"
#include "rec_code_check.h"
#include "rec_jobs.h"
#include "rec_options.h"
#include "rec_tool.h"

namespace norv {

namespace {

// Device numbers above 255 share channel IDs with lower ones.
constexpr uint64_t kMaxCameras = 255;
constexpr size_t kNameBytes = 32;

std::vector<OptionRule> FleetOptions() {
  std::vector<OptionRule> options = kClipOptions;
  for (const char* name : {"count", "offset-step", "label-font", "jobs",
                           "conditions", "conditions-step"}) {
    options.push_back({name, true});
  }
  for (const char* name : {"label", "force", "code"}) {
    options.push_back({name, false});
  }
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
  bool code = false;
  uint64_t jobs = 0;  // --jobs; 0: one per core
  bool conditions = false;      // --conditions given
  std::string conditionsText;   // its file's text
  int64_t conditionsStep = 0;   // --conditions-step
};

// The conditions text with every condition `delayMs` later: "at" times
// move, repeating conditions begin later ("every P from T").  Lines
// without a condition stay as they are, comments stay with their lines.
std::string DelayedConditions(const std::string& text, int64_t delayMs) {
  std::istringstream lines(text);
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Condition c;
    bool empty = true;
    std::string problem;
    if (delayMs == 0 || !ParseConditionLine(line, &c, &empty, &problem) ||
        empty) {
      out += line + "\n";
      continue;
    }
    c.startMs += static_cast<uint64_t>(delayMs);
    out += FormatCondition(c);
    const size_t comment = line.find('#');
    if (comment != std::string::npos) out += "  " + line.substr(comment);
    out += "\n";
  }
  return out;
}

// Reads --conditions FILE, refusing a file with a line that does not
// parse.  -1, or the exit code after the error line.
int ReadFleetConditions(const ParsedArgs& args, FleetSettings* fleet) {
  if (args.Has("conditions-step") &&
      (!args.Has("conditions") ||
       !ParseDuration(args.Get("conditions-step", ""),
                      &fleet->conditionsStep))) {
    return UsageError("fleet",
                      "--conditions-step needs --conditions and a duration "
                      "such as 30, 30s or 2m");
  }
  if (!args.Has("conditions")) return -1;
  const std::string file = args.Get("conditions", "");
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) return Fail("cannot open " + file);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Fail("cannot read " + file);
  std::vector<std::string> problems;
  uint32_t unnamed = 0;
  ParseConditions(text.str(), &problems, &unnamed);
  if (!problems.empty()) return Fail(file + " " + problems[0]);
  fleet->conditions = true;
  fleet->conditionsText = text.str();
  return -1;
}

// Writes camera k's conditions beside its recording, or, without
// --conditions, removes one an earlier fleet left there.  Called once the
// cameras are made, on the thread that reports.  -1, or the exit code after
// the error line.
int WriteCameraConditions(int k, const FleetSettings& fleet) {
  const std::string path =
      fleet.dir + "/" + CameraName(k) + ".ps.conditions";
  if (!fleet.conditions) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return -1;
  }
  CPartialOutput output(path, false);
  std::ofstream out(output.path(), std::ios::binary);
  out << DelayedConditions(fleet.conditionsText,
                           static_cast<int64_t>(k - 1) * fleet.conditionsStep);
  out.close();
  std::string error;
  if (!out) return Fail("cannot write " + output.path());
  if (!output.Commit(&error)) return Fail(error);
  return -1;
}

// What the job of one camera leaves for the thread that reports.  The job
// writes the fields before it sets `finished`, and the reporting thread reads
// them once it sees `finished` set, or after every job has ended;
// `progress` is read at any time.
struct CameraOutcome {
  ComposeResult result;
  uint64_t bytes = 0;
  std::string error;  // the failure, naming the camera's recording
  ComposeProgress progress;
  std::atomic<bool> finished{false};  // committed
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
  early = ReadFleetConditions(args, fleet);
  if (early >= 0) return early;
  fleet->font = args.Get("label-font", "");
  fleet->label = args.Has("label");
  fleet->force = args.Has("force");
  fleet->code = args.Has("code");
  if (args.Has("jobs") &&
      (!ParseUint(args.Get("jobs", ""), kMaxCameras, &fleet->jobs) ||
       fleet->jobs == 0)) {
    return UsageError("fleet", "--jobs needs a number from 1 to 255");
  }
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
    for (const char* suffix : {"", "i", ".partial", ".partiali",
                               ".conditions", ".conditions.partial"}) {
      outputs.push_back(path + suffix);
      if (!OutputPathUsable(path + suffix, &error)) return Fail(error);
    }
  }
  std::string problem = OverwriteProblem(settings.input, outputs);
  if (!problem.empty()) return Fail(problem);
  return -1;
}

// Makes `dir` if it is missing and finds its absolute path, which the
// document names.  -1, or the exit code after the error line.
int MakeFleetDirectory(const std::string& dir, std::string* absolute) {
  std::string reason;
  if (!platform::IsDirectory(dir) && !platform::MakeDirectory(dir, &reason)) {
    return Fail("cannot make " + dir + ": " + reason);
  }
  *absolute = platform::CanonicalPath(dir);
  if (absolute->empty()) return Fail("cannot find the directory " + dir);
  if (absolute->find('#') != std::string::npos) {
    Warn("the path " + *absolute +
         " holds a '#', where the plug-in ends a "
         "recording path; fleet.xml will not play");
  }
  return -1;
}

// Camera k's names, starting point and label; `spread` says where each
// camera begins without --offset-step.
void PlanCamera(int k, const FleetSettings& fleet, const ClipInfo& clip,
                const std::string& clipName,
                const std::vector<int64_t>& spread, ComposePlan* plan) {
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
                                     : spread[n];
  if (fleet.label) {
    char label[64];
    std::snprintf(label, sizeof(label), "CAM %03d %%{pts:hms} frame %%{n}", k);
    plan->label = label;
  }
  plan->code = fleet.code;
  plan->camera = static_cast<uint32_t>(k);
  plan->what = cam;
}

// Without --offset-step the cameras begin at key frames spread evenly over
// the clip, as many different ones as it has: where camera k begins, by
// k - 1.  Empty with --offset-step.  -1, or the exit code after the error
// line.
int SpreadStarts(const FleetSettings& fleet, const std::string& clipPath,
                 const ClipInfo& clip, const ComposePlan& plan,
                 std::vector<int64_t>* spread) {
  if (fleet.step >= 0) return -1;
  std::vector<int64_t> keys;
  std::string error;
  if (FindClipKeyFrames(clipPath, clip, plan, &keys, &error) != 0) {
    return Fail(error);
  }
  if (keys.empty()) return Fail(clipPath + ": the clip has no key frame");
  for (uint64_t j = 0; j < fleet.count; ++j) {
    spread->push_back(keys[j * keys.size() / fleet.count]);
  }
  return -1;
}

// After a failure: the cameras made so far (by number) are removed when the
// fleet was interrupted, else kept.  Says which in a few words for the
// error line; "" when none was made.
std::string AfterFailure(const FleetSettings& fleet,
                         const std::vector<int>& made, bool interrupted) {
  namespace fs = std::filesystem;
  if (made.empty()) return "";
  const std::string cameras = made.size() == 1
                                  ? "the camera made so far"
                                  : "the " + std::to_string(made.size()) +
                                        " cameras made so far";
  const char* are = made.size() == 1 ? " is" : " are";
  if (!interrupted) return cameras + are + " kept";
  std::error_code ec;
  size_t left = 0;
  for (int k : made) {
    const std::string path = fleet.dir + "/" + CameraName(k) + ".ps";
    fs::remove(path + "i", ec);
    if (!fs::remove(path, ec) && fs::exists(path, ec)) ++left;
  }
  if (left == 0) {
    return cameras + (made.size() == 1 ? " was" : " were") + " removed";
  }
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

// Composes and commits camera k's recording into *outcome.  False with
// outcome->error set.  The first camera to fail claims *firstFailure (-1
// until then); those that fail because its failure stopped them come later
// and leave it.
bool MakeCamera(int k, const FleetSettings& fleet, const std::string& clipPath,
                const ClipInfo& clip, const ComposePlan& plan,
                std::atomic<int>* firstFailure, CameraOutcome* outcome) {
  namespace fs = std::filesystem;
  const std::string path = fleet.dir + "/" + CameraName(k) + ".ps";
  std::string error;
  bool ok = false;
  try {
    CPartialOutput output(path, true);
    ok = Compose(clipPath, clip, plan, output.path(), &outcome->result,
                 &error) == 0 &&
         CommitRecording(&output, &error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  // A camera whose codes do not all read back is not written, and the
  // others go on, so that the refusal can name every such camera.
  if (!ok && !outcome->result.unreadable.empty()) return true;
  if (!ok) {
    outcome->error = path + ": " + error;
    int none = -1;
    firstFailure->compare_exchange_strong(none, k);
    return false;
  }
  std::error_code ec;
  outcome->bytes = fs::file_size(path, ec) + fs::file_size(path + "i", ec);
  outcome->finished.store(true);
  return true;
}

// The line that tells what camera k's recording holds.
void PrintCamera(int k, const FleetSettings& fleet,
                 const CameraOutcome& outcome) {
  const std::string path = fleet.dir + "/" + CameraName(k) + ".ps";
  std::printf("%s: %llu records, %s, from %s into the clip\n", path.c_str(),
              static_cast<unsigned long long>(outcome.result.records),
              SecondsText(outcome.result.durationMs).c_str(),
              SecondsText(outcome.result.firstMs).c_str());
  std::fflush(stdout);
}

// Shows the progress of the whole fleet on one line, and the line of every
// camera done, in camera order, each once; `*printed` counts the cameras
// whose line is out.  Called on the thread that started the jobs.
void ShowFleet(const FleetSettings& fleet,
               const std::vector<CameraOutcome>& outcomes, size_t* printed,
               CProgressBar* bar) {
  while (*printed < outcomes.size() && outcomes[*printed].finished.load()) {
    bar->Finish();
    PrintCamera(static_cast<int>(*printed + 1), fleet, outcomes[*printed]);
    ++*printed;
  }
  double fraction = 0;
  uint64_t done = 0;
  for (const CameraOutcome& o : outcomes) {
    fraction += o.progress.fraction.load();
    done += o.progress.done.load();
  }
  bar->Update(fraction / static_cast<double>(outcomes.size()), done);
}

// Cameras that begin where an earlier one begins.
int SharedStarts(const std::vector<CameraOutcome>& outcomes) {
  int sharing = 0;
  for (size_t k = 1; k < outcomes.size(); ++k) {
    for (size_t j = 0; j < k; ++j) {
      if (outcomes[j].result.firstMs == outcomes[k].result.firstMs) {
        ++sharing;
        break;
      }
    }
  }
  return sharing;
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

// When the codes of some cameras did not all read back: the refusal, with
// the bit rate at which they do, and what became of the cameras made.  -1
// when every camera was made.
int RefuseUnreadableCodes(const FleetSettings& fleet,
                          const ClipSettings& settings, const ParsedArgs& args,
                          const std::string& clipPath, const ClipInfo& clip,
                          const std::vector<ComposePlan>& plans,
                          const std::vector<CameraOutcome>& outcomes) {
  std::vector<CodeFailure> failures;
  std::vector<ComposePlan> again;
  std::vector<int> made;
  for (size_t n = 0; n < outcomes.size(); ++n) {
    if (outcomes[n].finished.load()) {
      made.push_back(static_cast<int>(n + 1));
    } else if (!outcomes[n].result.unreadable.empty()) {
      failures.push_back({plans[n].camera, outcomes[n].result.unreadable});
      again.push_back(plans[n]);
    }
  }
  if (failures.empty()) return -1;
  const int64_t bitrate = plans[0].encoder.bitrate;
  const int64_t readable = FindReadableBitrate(
      settings, args, "fleet", clipPath, clip, again, bitrate,
      fleet.dir + "/.codecheck",
      fleet.jobs > 0 ? fleet.jobs : DefaultJobCount());
  const std::string text = UnreadableCodesText(failures, bitrate, readable);
  const std::string left = AfterFailure(fleet, made, Interrupted());
  return Fail(left.empty() ? text : text + "; " + left);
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
          "  --code                     paint the frame code into every\n"
          "                             picture: camera k's number and the\n"
          "                             picture's number in its recording,\n"
          "                             in black and white cells along the\n"
          "                             bottom edge, for quorvane-rec audit\n"
          "                             (the video is encoded anew as H.264);\n"
          "                             every picture is read back, and a\n"
          "                             camera whose code does not read is\n"
          "                             not written: the fleet fails, naming\n"
          "                             a --bitrate at which all do\n"
          "  --force                    write into a DIR that is not empty,\n"
          "                             replacing cameras of an earlier fleet\n"
          "  --conditions FILE          write FILE's conditions (offline,\n"
          "                             freeze, drop, jitter on a schedule)\n"
          "                             beside every camera, as\n"
          "                             camk.ps.conditions\n"
          "  --conditions-step DURATION camera k's conditions come (k - 1)\n"
          "                             times this much later, so that the\n"
          "                             cameras do not all fail at once\n"
          "  --jobs N                   cameras made side by side, 1 to 255\n"
          "                             (default: one per core); the files\n"
          "                             are the same whatever N is\n") +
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
  if (early < 0) early = MakeFleetDirectory(fleet.dir, &absolute);
  if (early >= 0) return early;

  CPartialOutput clipFile(fleet.dir + "/.clip", true);
  ClipInfo clip;
  // A clip converted on several threads comes out different from run to
  // run (the encoder's rate control with --bitrate); on one it is the same
  // every time, and so are the cameras made from it.
  settings.encoder.threads = 1;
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
  if (code >= 0) return code;

  plan.startMs = settings.startMs;
  plan.startAtKey = true;
  plan.encoder = settings.encoder;
  plan.encoder.width = plan.encoder.height = plan.encoder.fps = 0;
  // One thread per encoder: the cameras themselves run side by side, and
  // the bytes do not depend on the machine.
  plan.encoder.threads = 1;
  plan.font = fleet.font;
  std::vector<int64_t> spread;
  code = SpreadStarts(fleet, clipFile.path(), clip, plan, &spread);
  if (code >= 0) return code;

  const std::string clipName = BaseName(settings.input);
  const size_t count = static_cast<size_t>(fleet.count);
  std::vector<ComposePlan> plans(count, plan);
  std::vector<CameraOutcome> outcomes(count);
  std::atomic<bool> stop{false};
  std::atomic<int> firstFailure{-1};
  for (size_t n = 0; n < count; ++n) {
    PlanCamera(static_cast<int>(n + 1), fleet, clip, clipName, spread,
               &plans[n]);
    plans[n].progress = &outcomes[n].progress;
    plans[n].stop = &stop;
  }
  CProgressBar bar(!settings.quiet, fleet.dir);
  size_t printed = 0;
  const bool ok = RunJobs(
      count, fleet.jobs > 0 ? fleet.jobs : DefaultJobCount(),
      [&](size_t n) {
        return MakeCamera(static_cast<int>(n + 1), fleet, clipFile.path(),
                          clip, plans[n], &firstFailure, &outcomes[n]);
      },
      &stop, 100, [&] {
        if (!settings.quiet) ShowFleet(fleet, outcomes, &printed, &bar);
      });
  bar.Finish();
  if (!ok) {
    clipFile.Abandon();
    const int k = firstFailure.load();
    error = Interrupted() ? "interrupted; nothing written"
            : k > 0       ? outcomes[static_cast<size_t>(k - 1)].error
                          : "a camera could not be made";
    std::vector<int> made;
    for (size_t n = 0; n < count; ++n) {
      if (outcomes[n].finished.load()) made.push_back(static_cast<int>(n + 1));
    }
    const std::string left = AfterFailure(fleet, made, Interrupted());
    return Fail(left.empty() ? error : error + "; " + left);
  }
  code = RefuseUnreadableCodes(fleet, settings, args, clipFile.path(), clip,
                               plans, outcomes);
  if (code >= 0) return code;
  clipFile.Abandon();
  for (size_t n = 0; n < count; ++n) {
    code = WriteCameraConditions(static_cast<int>(n + 1), fleet);
    if (code >= 0) return code;
  }
  uint64_t bytes = 0;
  for (const CameraOutcome& o : outcomes) bytes += o.bytes;
  WarnAboutMotion(plans[0], outcomes[0].result);  // the same for every camera
  WarnAboutSharedStarts(SharedStarts(outcomes), fleet.step >= 0);
  return FinishFleet(fleet, absolute, clip, bytes);
}

}  // namespace norv
